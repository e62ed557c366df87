#pragma once
// Helpers of the image tests: owned images, pixel access and the independent decoders that
// read what we write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "formats/Vexaris.Imaging.h"
#include "support/Launcher.h"

namespace Vexaris::Testing {

// An image released at the end of the test.
struct TOwnedImage {
  TImageData D;
  TOwnedImage() = default;
  TOwnedImage(std::int32_t W, std::int32_t H, TImageDataFormat F) { CreateImageData(W, H, F, D); }
  ~TOwnedImage() { ReleaseImageData(D); }
  TOwnedImage(const TOwnedImage&) = delete;
  TOwnedImage& operator=(const TOwnedImage&) = delete;
  std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(D.Bits); }
  std::uint32_t* Pixels32() { return static_cast<std::uint32_t*>(D.Bits); }
};

struct TOwnedImages {
  TDynImageDataArray A;
  ~TOwnedImages() { ReleaseImages(A); }
};

inline std::uint32_t Pixel32(const TImageData& AImage, std::int32_t X, std::int32_t Y) {
  const TImageDataFormatInfo* Info = FindFormatInfo(AImage.Format);
  auto P = static_cast<const std::uint8_t*>(AImage.Bits) + (std::int64_t(Y) * AImage.Width + X) * Info->BytesPerPixel;
  return Info->ReadPixel32(P, Info, AImage.Palette);
}

// A deterministic image of varied colours and alphas.
inline void FillPattern(TImageData& AImage, std::uint32_t ASeed = 1) {
  auto P = static_cast<std::uint8_t*>(AImage.Bits);
  std::uint32_t S = ASeed;
  for (std::int32_t I = 0; I < AImage.Size; ++I) {
    S = S * 1103515245u + 12345u;
    P[I] = static_cast<std::uint8_t>(S >> 16);
  }
}

// A smooth A8R8G8B8 picture (gradients compress well and resample predictably).
inline void FillGradient(TImageData& AImage) {
  auto P = static_cast<std::uint32_t*>(AImage.Bits);
  for (std::int32_t Y = 0; Y < AImage.Height; ++Y)
    for (std::int32_t X = 0; X < AImage.Width; ++X) {
      std::uint32_t R = static_cast<std::uint32_t>(X * 255 / std::max(AImage.Width - 1, 1));
      std::uint32_t G = static_cast<std::uint32_t>(Y * 255 / std::max(AImage.Height - 1, 1));
      std::uint32_t B = (R + G) / 2;
      std::uint32_t A = 255 - B / 2;
      P[Y * AImage.Width + X] = (A << 24) | (R << 16) | (G << 8) | B;
    }
}

// The Debian interpreter that has Pillow, or empty when Pillow is not installed.
inline std::string PillowPython() {
  static const std::string Found = [] {
    for (const char* Candidate : {"/usr/bin/python3", "python3"}) {
      std::string Cmd = std::string(Candidate) + " -c 'import PIL' >/dev/null 2>&1";
      if (Testing::RunProgram(Cmd) == 0) return std::string(Candidate);
    }
    return std::string();
  }();
  return Found;
}

// Runs a Pillow script with the folder ADir as its argument (it writes the files another tool
// would). False when Pillow is missing or the script fails.
inline bool RunPillowScript(const std::string& AScript, const std::string& ADir) {
  std::string Python = PillowPython();
  if (Python.empty()) return false;
  std::string Cmd = Python + " -c '" + AScript + "' '" + ADir + "'";
  return Testing::RunProgram(Cmd) == 0;
}

struct TDecoded {
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> RGBA;  // 4 bytes per pixel, rows top to bottom
};

// Decodes every file with Pillow in one run of the interpreter (starting it once per file
// would dominate the test's time). False when Pillow fails on any of them.
inline bool PillowDecodeRGBA(const std::vector<std::string>& AFiles, std::vector<TDecoded>& AOut) {
  std::string Python = PillowPython();
  if (Python.empty()) return false;
  std::string Cmd = Python +
                    " -c 'import sys; from PIL import Image\n"
                    "for f in sys.argv[1:]:\n"
                    "  im = Image.open(f); im.load(); rgba = im.convert(\"RGBA\")\n"
                    "  open(f + \".rgba\", \"wb\").write(rgba.tobytes()); print(\"%d %d\" % rgba.size)'";
  for (const auto& F : AFiles) Cmd += " '" + F + "'";
  int Status = -1;
  std::istringstream Sizes(Testing::ProgramOutput(Cmd, &Status));
  AOut.assign(AFiles.size(), TDecoded{});
  std::size_t Read = 0;
  for (auto& D : AOut) {
    int W = 0, H = 0;
    if (!(Sizes >> W >> H)) break;
    D.Width = W;
    D.Height = H;
    ++Read;
  }
  if (Status != 0 || Read != AFiles.size()) return false;
  for (std::size_t I = 0; I < AFiles.size(); ++I) {
    std::string Out = AFiles[I] + ".rgba";
    FILE* F = std::fopen(Out.c_str(), "rb");
    if (!F) return false;
    auto& D = AOut[I];
    D.RGBA.assign(static_cast<std::size_t>(D.Width) * static_cast<std::size_t>(D.Height) * 4, 0);
    std::size_t Got = std::fread(D.RGBA.data(), 1, D.RGBA.size(), F);
    std::fclose(F);
    std::remove(Out.c_str());
    if (Got != D.RGBA.size()) return false;
  }
  return true;
}

// True when every pixel of AImage, read as 32 bits, matches the RGBA that another reader decoded
// (colour channels within ATolerance, alpha exactly); says where it does not.
inline ::testing::AssertionResult SamePixels(const TImageData& AImage, const TDecoded& AOther, int ATolerance) {
  if (AImage.Width != AOther.Width || AImage.Height != AOther.Height)
    return ::testing::AssertionFailure() << "size " << AImage.Width << "x" << AImage.Height << " against "
                                         << AOther.Width << "x" << AOther.Height;
  for (int P = 0; P < AImage.Width * AImage.Height; ++P) {
    TColor32Rec O;
    O.Color = Pixel32(AImage, P % AImage.Width, P / AImage.Width);
    const std::uint8_t* T = &AOther.RGBA[static_cast<std::size_t>(P) * 4];
    if (std::abs(O.R - T[0]) > ATolerance || std::abs(O.G - T[1]) > ATolerance ||
        std::abs(O.B - T[2]) > ATolerance || O.A != T[3])
      return ::testing::AssertionFailure() << "pixel " << P << ": ours " << int(O.R) << "," << int(O.G) << ","
                                           << int(O.B) << "," << int(O.A) << " against " << int(T[0]) << ","
                                           << int(T[1]) << "," << int(T[2]) << "," << int(T[3]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace Vexaris::Testing
