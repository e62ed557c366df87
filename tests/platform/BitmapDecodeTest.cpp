// BMP, GIF and TIFF files read through TBitmap::LoadFromFile: every variant as Pillow reads it,
// cut files refused with the decoder's own reason, and hostile files refused cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/BitmapFixtures.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {
namespace {

TEST(BitmapDecode, EveryVariantReadsAsPillowReadsIt) {
  const std::vector<TBitmapFixture> Fixtures = BitmapFixtures();
  ASSERT_FALSE(Fixtures.empty()) << "tests/data/bitmaps/bitmaps.list is missing";
  for (const TBitmapFixture& F : Fixtures) {
    SCOPED_TRACE(F.Name);
    TBitmap B;
    try {
      B.LoadFromFile(BitmapFixturePath(F.Name));
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
      continue;
    }
    EXPECT_EQ(PixelDifferences(B, ExpectedPixels(F.Name)), "");
  }
}

// What each decoder says when the file ends early, by the fixture's first letters.
struct TTruncationReason {
  const char* Prefix;
  std::vector<std::string> Reasons;  // any of them
};

TEST(BitmapDecode, CutFilesAreRefusedWithTheDecodersReasonAndLeaveTheBitmapAsItWas) {
  const TTruncationReason Table[] = {
      {"bmp-", {"Error reading from datastream"}},
      {"gif-", {"Failed to read from given file"}},
      {"tif-", {"Read error on strip", "Can not read TIFF directory"}},
  };
  TTempDir Dir;
  for (const TBitmapFixture& F : BitmapFixtures()) {
    SCOPED_TRACE(F.Name);
    const std::string Path = Dir.File(F.Name);
    WriteFileBytes(Path, ReadFileBytes(BitmapFixturePath(F.Name)).substr(0, F.TruncatedLength));
    TBitmap B(2, 1);
    B.Clear(0xFF102030u);
    try {
      B.LoadFromFile(Path);
      ADD_FAILURE() << "loaded " << B.Width() << " x " << B.Height();
      continue;
    } catch (const EBitmapLoadingFailed& E) {
      const std::string Message = E.Message();
      const std::string Lead = "Loading bitmap failed (" + Path + "): ";
      ASSERT_EQ(Message.compare(0, Lead.size(), Lead), 0) << Message;
      const std::string Reason = Message.substr(Lead.size());
      bool Known = false;
      for (const TTruncationReason& R : Table)
        if (F.Name.rfind(R.Prefix, 0) == 0)
          for (const std::string& Text : R.Reasons) Known = Known || Reason.find(Text) != std::string::npos;
      EXPECT_TRUE(Known) << "reason: \"" << Reason << "\"";
    }
    EXPECT_EQ(B.Width(), 2);
    EXPECT_EQ(B.Height(), 1);
    TBitmapData D;
    ASSERT_TRUE(B.Map(TMapAccess::Read, D));
    EXPECT_EQ(D.GetPixel(1, 0), 0xFF102030u);
    B.Unmap(D);
  }
}

// Eight-bit run-length data may skip the rest of the image at once; what it skips takes colour 0.
TEST(BitmapDecode, RunLengthBmpThatEndsAtOnceLoadsWhateverItsSides) {
  std::vector<std::uint8_t> Bytes;
  auto Put = [&](std::uint32_t AValue, int ACount) {
    for (int I = 0; I < ACount; ++I) Bytes.push_back(std::uint8_t(AValue >> (8 * I)));
  };
  constexpr int Side = 16000;
  Bytes = {'B', 'M'};
  Put(14 + 40 + 8 + 2, 4), Put(0, 4), Put(14 + 40 + 8, 4);
  Put(40, 4), Put(Side, 4), Put(Side, 4), Put(1, 2), Put(8, 2), Put(1, 4), Put(2, 4);  // RLE8, 2 data bytes
  Put(2835, 4), Put(2835, 4), Put(2, 4), Put(0, 4);
  Put(0x00302010, 4), Put(0x00FFFFFF, 4);  // colours, blue first: (48, 32, 16) and white
  Put(0x0100, 2);                          // end of bitmap
  TTempDir Dir;
  WriteFileBytes(Dir.File("skip.bmp"), std::string(Bytes.begin(), Bytes.end()));
  TBitmap B;
  B.LoadFromFile(Dir.File("skip.bmp"));
  ASSERT_EQ(B.Width(), Side);
  ASSERT_EQ(B.Height(), Side);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(0, 0), 0xFF302010u);
  EXPECT_EQ(D.GetPixel(Side - 1, Side / 2), 0xFF302010u);
  B.Unmap(D);
}

// Inputs found by fuzzing that once broke the decoders' memory; they are refused or read, nothing
// else (the sanitizers see the rest).
TEST(BitmapDecode, HostileFilesFromFuzzingAreHandledCleanly) {
  for (const char* Name : {"hostile-gif-bad-free.gif"}) {
    SCOPED_TRACE(Name);
    TBitmap B;
    try {
      B.LoadFromFile(BitmapFixturePath(Name));
    } catch (const EBitmapLoadingFailed& E) {
      EXPECT_TRUE(B.IsEmpty());
      EXPECT_NE(std::string(E.Message()).find("): "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace Vexaris::Testing
