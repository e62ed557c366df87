// Image loads and saves on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.DDS.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "formats/Vexaris.Imaging.h"
#include "rtl/Streams.h"
#include "ui/Bitmap.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

::testing::AssertionResult SameImages(const TDynImageDataArray& AGot, const TDynImageDataArray& AExpected) {
  if (AGot.size() != AExpected.size())
    return ::testing::AssertionFailure() << AGot.size() << " images against " << AExpected.size();
  for (std::size_t I = 0; I < AGot.size(); ++I) {
    const TImageData &G = AGot[I], &E = AExpected[I];
    if (G.Format != E.Format || G.Width != E.Width || G.Height != E.Height || G.Size != E.Size ||
        std::memcmp(G.Bits, E.Bits, static_cast<std::size_t>(E.Size)) != 0)
      return ::testing::AssertionFailure() << "image " << I << " differs: " << DescribeImage(G);
    const std::size_t Palette = static_cast<std::size_t>(FindFormatInfo(E.Format)->PaletteSize) * 4;
    if (Palette && std::memcmp(G.Palette, E.Palette, Palette) != 0)
      return ::testing::AssertionFailure() << "image " << I << " has another palette";
  }
  return ::testing::AssertionSuccess();
}

std::string StreamBytes(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<std::size_t>(AStream.Size()));
}

// One thread's work: its images (different on every thread, so that results crossing threads
// show), a codec made for each round, and the bytes that codec writes for them.
struct TThreadCase {
  std::string Ext;
  std::function<std::unique_ptr<TImageFileFormat>()> Make;
  TOwnedImages Images;
  std::string Encoded;
};

std::unique_ptr<TImageFileFormat> MakeTga() { return std::make_unique<TTargaFileFormat>(); }
std::unique_ptr<TImageFileFormat> MakeDds() {
  auto Dds = std::make_unique<TDDSFileFormat>();
  Dds->SetSaveMipMapCount(3);
  return Dds;
}

void AddImage(TOwnedImages& AImages, std::int32_t AWidth, std::int32_t AHeight, F AFormat, std::uint32_t ASeed) {
  AImages.A.emplace_back();
  CreateImageData(AWidth, AHeight, F::A8R8G8B8, AImages.A.back());
  auto& Image = AImages.A.back();
  FillPattern(Image, ASeed);
  if (AFormat == F::Index8) {
    // TGA keeps palettes without alpha. Index8 takes the colour reduction, whose work tables
    // each conversion fills.
    for (std::int32_t I = 0; I < Image.Width * Image.Height; ++I) static_cast<std::uint8_t*>(Image.Bits)[I * 4 + 3] = 0xFF;
    ConvertImageData(Image, AFormat);
  }
}

// Every way in and out for one case: what is read back equals what was saved, and what is
// written equals what the codec wrote alone.
void RunRound(TThreadCase& ACase, const std::string& AFile, std::string& AFailure) {
  auto Codec = ACase.Make();
  const auto& Images = ACase.Images.A;
  auto Fail = [&](const std::string& AWhat) {
    if (AFailure.empty()) AFailure = ACase.Ext + ": " + AWhat;
  };
  {
    if (!Codec->SaveToFile(AFile, Images)) Fail("SaveToFile false");
    if (ReadFileBytes(AFile) != ACase.Encoded) Fail("file bytes differ");
    TOwnedImages Back;
    if (!Codec->LoadFromFile(AFile, Back.A)) Fail("LoadFromFile false");
    if (auto R = SameImages(Back.A, Images); !R) Fail(std::string("file: ") + R.message());
  }
  {
    TMemoryStream Stream;
    Stream.Write("x", 1);  // the codec starts where the stream is
    if (!Codec->SaveToStream(&Stream, Images)) Fail("SaveToStream false");
    if (StreamBytes(Stream) != "x" + ACase.Encoded) Fail("stream bytes differ");
    Stream.SetPosition(1);
    TOwnedImages Back;
    if (!Codec->LoadFromStream(&Stream, Back.A)) Fail("LoadFromStream false");
    if (auto R = SameImages(Back.A, Images); !R) Fail(std::string("stream: ") + R.message());
  }
  {
    std::vector<char> Memory(ACase.Encoded.size() + 64, '\x55');
    std::int32_t Size = static_cast<std::int32_t>(Memory.size());
    if (!Codec->SaveToMemory(Memory.data(), Size, Images)) Fail("SaveToMemory false");
    if (std::string(Memory.data(), static_cast<std::size_t>(Size)) != ACase.Encoded) Fail("memory bytes differ");
    TOwnedImages Back;
    if (!Codec->LoadFromMemory(Memory.data(), Size, Back.A)) Fail("LoadFromMemory false");
    if (auto R = SameImages(Back.A, Images); !R) Fail(std::string("memory: ") + R.message());
  }
}

// PNG goes through the platform's bitmaps: to a file and to memory, read back equal, and the
// bytes equal to what one thread alone wrote.
struct TPngCase {
  std::unique_ptr<TBitmap> Bitmap;
  std::vector<std::uint8_t> Encoded;
};

TPngCase MakePngCase(int AWidth, std::uint32_t ASeed) {
  TPngCase Result{std::make_unique<TBitmap>(AWidth, 48), {}};
  TBitmapData Data;
  Result.Bitmap->Map(TMapAccess::Write, Data);
  for (int Y = 0; Y < Data.Height; ++Y)
    for (int X = 0; X < Data.Width; ++X)
      Data.SetPixel(X, Y, 0xFF000000u | ((std::uint32_t(X * 7 + Y * 13) * 2654435761u + ASeed) & 0xFFFFFFu));
  Result.Bitmap->Unmap(Data);
  Result.Encoded = Result.Bitmap->SaveToBytes(".png");
  return Result;
}

bool SamePixels(const TBitmap& AGot, const TBitmap& AExpected) {
  return AGot.Width() == AExpected.Width() && AGot.Height() == AExpected.Height() &&
         AGot.PixelFormat() == AExpected.PixelFormat() &&
         std::memcmp(AGot.Bits(), AExpected.Bits(), AExpected.BytesPerLine() * std::size_t(AExpected.Height())) == 0;
}

void RunPngRound(const TPngCase& ACase, const std::string& AFile, std::string& AFailure) {
  auto Fail = [&](const std::string& AWhat) {
    if (AFailure.empty()) AFailure = "png: " + AWhat;
  };
  ACase.Bitmap->SaveToFile(AFile);
  const std::string Bytes = ReadFileBytes(AFile);
  if (Bytes != std::string(ACase.Encoded.begin(), ACase.Encoded.end())) Fail("file bytes differ");
  TBitmap FromFile;
  FromFile.LoadFromFile(AFile);
  if (!SamePixels(FromFile, *ACase.Bitmap)) Fail("file read back differs");
  if (ACase.Bitmap->SaveToBytes(".png") != ACase.Encoded) Fail("memory bytes differ");
  TBitmap FromMemory;
  FromMemory.LoadFromBytes(ACase.Encoded);
  if (!SamePixels(FromMemory, *ACase.Bitmap)) Fail("memory read back differs");
}

}  // namespace

// Two threads load and save TGA (true colour and indexed) and DDS (a mip chain) through files,
// streams and memory, and PNG through files and memory, at once, each making its codecs as it goes; everything read back and
// written equals what one thread alone gets.
TEST(ImagingThreads, LoadsAndSavesOnTwoThreadsAtOnce) {
  TTempDir Dir;
  constexpr int ThreadCount = 2;
  std::vector<std::vector<TThreadCase>> Work(ThreadCount);
  for (int T = 0; T < ThreadCount; ++T) {
    const std::uint32_t Seed = 17u + static_cast<std::uint32_t>(T) * 1000u;
    auto& Cases = Work[static_cast<std::size_t>(T)];
    Cases.resize(3);
    Cases[0].Ext = "tga";
    Cases[0].Make = MakeTga;
    AddImage(Cases[0].Images, 90 + T, 60, F::A8R8G8B8, Seed);  // more than one 16 KiB window
    Cases[1].Ext = "indexed.tga";
    Cases[1].Make = MakeTga;
    AddImage(Cases[1].Images, 40, 30 + T, F::Index8, Seed + 1);
    Cases[2].Ext = "dds";
    Cases[2].Make = MakeDds;
    for (int Level = 0; Level < 3; ++Level)
      AddImage(Cases[2].Images, (80 + 2 * T) >> Level, 64 >> Level, F::A8R8G8B8, Seed + 2 + static_cast<std::uint32_t>(Level));
    for (auto& C : Cases) {
      TMemoryStream Alone;
      ASSERT_TRUE(C.Make()->SaveToStream(&Alone, C.Images.A));
      C.Encoded = StreamBytes(Alone);
    }
  }
  // The threads' indexed images differ from each other, so a palette taken from the other
  // thread's histogram would show.
  ASSERT_NE(Work[0][1].Encoded, Work[1][1].Encoded);
  std::vector<TPngCase> Pngs;
  for (int T = 0; T < ThreadCount; ++T) Pngs.push_back(MakePngCase(70 + T, 99u * static_cast<std::uint32_t>(T + 1)));
  ASSERT_NE(Pngs[0].Encoded, Pngs[1].Encoded);

  std::vector<std::string> Failures(ThreadCount);
  std::vector<int> Rounds(ThreadCount, 0);
  std::atomic<bool> Go{false};
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> Threads;
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      auto& Failure = Failures[static_cast<std::size_t>(T)];
      while (!Go) std::this_thread::yield();
      try {
        while (Failure.empty() && std::chrono::steady_clock::now() < Until) {
          for (auto& C : Work[static_cast<std::size_t>(T)]) {
            // Colour reduction in the open, beside the others' loads and saves.
            TOwnedImages Reduced;
            AddImage(Reduced, 40, 30 + T, F::Index8, 17u + static_cast<std::uint32_t>(T) * 1000u + 1);
            if (auto R = SameImages(Reduced.A, Work[static_cast<std::size_t>(T)][1].Images.A); !R)
              Failure = std::string("reduction: ") + R.message();
            RunRound(C, Dir.File("t" + std::to_string(T) + "." + C.Ext), Failure);
          }
          RunPngRound(Pngs[static_cast<std::size_t>(T)], Dir.File("t" + std::to_string(T) + ".png"), Failure);
          ++Rounds[static_cast<std::size_t>(T)];
        }
      } catch (const std::exception& E) {
        Failure = E.what();
      }
    });
  Go = true;
  for (auto& T : Threads) T.join();
  for (int T = 0; T < ThreadCount; ++T) {
    EXPECT_EQ(Failures[static_cast<std::size_t>(T)], "") << "thread " << T;
    EXPECT_GT(Rounds[static_cast<std::size_t>(T)], 0) << "thread " << T;
  }
}
