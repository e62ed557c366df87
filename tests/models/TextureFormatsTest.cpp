// Texture assets decode BMP, GIF and TIFF files that another tool (Pillow) wrote, pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assets/AssetsTestSupport.h"
#include "support/Launcher.h"

namespace Vexaris {
namespace {

constexpr int W = 5, H = 3;

// The colour of pixel (x, y) in every file: distinct, opaque.
TAlphaColor Expected(int AX, int AY) {
  return 0xFF000000u | (std::uint32_t(40 * AX + 10) << 16) | (std::uint32_t(70 * AY + 20) << 8) |
         std::uint32_t(13 * (AX + W * AY) + 5);
}

class TextureFormats : public Testing::TAssetsFixture {};

TEST_F(TextureFormats, BmpGifAndTiffFromPillowDecodeToTheSamePixels) {
  const std::string Script = Dir.File("make.py");
  Testing::WriteFileBytes(Script, R"(import sys
from PIL import Image
out = sys.argv[1]
w, h = 5, 3
img = Image.new("RGB", (w, h))
for y in range(h):
    for x in range(w):
        img.putpixel((x, y), (40 * x + 10, 70 * y + 20, 13 * (x + w * y) + 5))
img.save(out + "/rgb24.bmp")
img.convert("RGBA").save(out + "/rgba32.bmp")
img.quantize(colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE).save(out + "/palette.gif")
img.save(out + "/plain.tif")
img.convert("RGBA").save(out + "/lzw.tiff", compression="tiff_lzw")
img.save(out + "/deflate.tif", compression="tiff_adobe_deflate")
)");
  // Debian's interpreter, which has Pillow (python3-pil), before whatever else is on the path.
  const std::string Python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  ASSERT_EQ(Testing::RunProgram(Python + " " + Script + " " + Dir.Path()), 0) << "python3 with Pillow is needed";
  for (const char* Name : {"rgb24.bmp", "rgba32.bmp", "palette.gif", "plain.tif", "lzw.tiff", "deflate.tif"}) {
    SCOPED_TRACE(Name);
    TVexarisTextureAsset T(nullptr);
    T.ImportFromFile(Dir.File(Name), {});
    TBitmap* B = T.GetBitmap();
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(B->Width(), W);
    ASSERT_EQ(B->Height(), H);
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) EXPECT_EQ(Testing::PixelOf(*B, X, Y), Expected(X, Y)) << X << "," << Y;
  }
}

TEST_F(TextureFormats, DamagedFilesRaiseInsteadOfDecoding) {
  const std::string Cases[] = {"BM\x10\x00\x00\x00garbage", "GIF89a\x05\x00", "II*\x00\xff\xff\xff\x7f"};
  int I = 0;
  for (const std::string& Bytes : Cases) {
    TBitmap B;
    EXPECT_THROW(B.LoadFromBytes(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end())), Exception) << I++;
    EXPECT_TRUE(B.IsEmpty());
  }
}

// A header may declare sides that its bytes cannot describe: a 62-byte BMP of 1,000,000 x
// 1,000,000 pixels at 32 bits (4 TB), a 36-byte GIF with a 9,000 x 9,000 frame of two codes. Both
// are refused with a reason, and the bitmap stays empty.
TEST_F(TextureFormats, HeadersDeclaringHugeSidesAreRefused) {
  std::vector<std::uint8_t> Bytes;
  auto Put = [&](std::uint32_t AValue, int ACount) {
    for (int I = 0; I < ACount; ++I) Bytes.push_back(std::uint8_t(AValue >> (8 * I)));
  };
  Bytes = {'B', 'M'};
  Put(0, 4), Put(0, 4), Put(54, 4);                        // file header: data at 54
  Put(40, 4), Put(1000000, 4), Put(1000000, 4), Put(1, 2);  // info header: sides, planes
  Put(32, 2), Put(0, 4), Put(0, 4), Put(0, 4), Put(0, 4), Put(0, 4), Put(0, 4);  // 32 bits, plain
  Put(0xFF00FF00u, 4), Put(0xFF00FF00u, 4);                 // two pixels
  const std::vector<std::uint8_t> Bmp = Bytes;
  Bytes = {'G', 'I', 'F', '8', '9', 'a'};
  Put(9000, 2), Put(9000, 2), Put(0x80, 1), Put(0, 2);     // screen, two global colours
  Put(0x000000, 3), Put(0xFFFFFF, 3);
  Put(0x2C, 1), Put(0, 2), Put(0, 2), Put(9000, 2), Put(9000, 2), Put(0, 1);  // the frame
  Put(2, 1), Put(2, 1), Put(0x4C, 1), Put(0x01, 1), Put(0, 1), Put(0x3B, 1);  // two codes, end
  const std::vector<std::uint8_t> Gif = Bytes;
  const std::pair<const char*, const std::vector<std::uint8_t>*> Files[] = {{"BMP", &Bmp}, {"GIF", &Gif}};
  for (const auto& [Kind, File] : Files) {
    TBitmap B;
    try {
      B.LoadFromBytes(*File);
      ADD_FAILURE() << Kind << " loaded " << B.Width() << " x " << B.Height();
    } catch (const EBitmapLoadingFailed& E) {
      const std::string Message = E.Message();
      const std::size_t At = Message.find("): ");
      EXPECT_TRUE(At != std::string::npos && At + 3 < Message.size()) << Kind << ": " << Message;
    }
    EXPECT_TRUE(B.IsEmpty()) << Kind;
  }
}

}  // namespace
}  // namespace Vexaris
