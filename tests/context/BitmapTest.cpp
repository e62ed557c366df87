/*
 * Checks a bitmap's pixel access, its round trips through image files and its failure paths. Paint
 * writes a pattern that depends on position, and the cases read it back between Map and Unmap, so
 * a swapped row, column or channel changes a known value. Tests that need files create their own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {
namespace {

// Red is X * 40 and blue is Y * 60, so pixel (2, 1) becomes 0xFF50003C. Beyond 7 by 5 pixels a
// product would spill into the neighbouring channel.
void Paint(TBitmap& B) {
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Write, D));
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) D.SetPixel(X, Y, 0xFF000000u | std::uint32_t(X * 40) << 16 | std::uint32_t(Y * 60));
  B.Unmap(D);
}

TEST(Bitmap, MapGivesBgraRowsAndAssignCopies) {
  TBitmap B(3, 2);
  EXPECT_EQ(B.PixelFormat(), TPixelFormat::BGRA);
  Paint(B);
  TBitmapData D;
  ASSERT_TRUE(B.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.Pitch, 12);
  EXPECT_EQ(D.GetPixel(2, 1), 0xFF50003Cu);
  EXPECT_EQ(D.GetScanline(1)[8], 0x3C);  // blue first in memory
  EXPECT_EQ(D.GetPixel(5, 5), 0u);       // outside reads as nothing
  B.Unmap(D);
  TBitmap C;
  C.Assign(&B);
  ASSERT_TRUE(C.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(2, 1), 0xFF50003Cu);
  C.Unmap(D);
  C.FlipVertical();
  ASSERT_TRUE(C.Map(TMapAccess::Read, D));
  EXPECT_EQ(D.GetPixel(2, 0), 0xFF50003Cu);
  C.Unmap(D);
  TBitmap Empty;
  EXPECT_FALSE(Empty.Map(TMapAccess::Read, D));
  EXPECT_THROW(Empty.SetSize(TBitmap::MaxSize + 1, 1), EBitmapSizeTooBig);
}

TEST(Bitmap, PngRoundTripIsExactAndJpegIsClose) {
  TTempDir Dir;
  TBitmap B(5, 4);
  Paint(B);
  B.SaveToFile(Dir.File("a.png"));
  TBitmap P;
  P.LoadFromFile(Dir.File("a.png"));
  ASSERT_EQ(P.Width(), 5);
  TBitmapData D1, D2;
  B.Map(TMapAccess::Read, D1);
  P.Map(TMapAccess::Read, D2);
  // Comparing 80 bytes at once relies on both bitmaps having rows of 20 bytes without padding.
  EXPECT_EQ(std::memcmp(D1.Data, D2.Data, 5 * 4 * 4), 0);
  P.Unmap(D2);

  B.SaveToFile(Dir.File("a.JPG"));
  TBitmap J;
  J.LoadFromFile(Dir.File("a.JPG"));
  ASSERT_EQ(J.Height(), 4);
  J.Map(TMapAccess::Read, D2);
  const TAlphaColorRec Want(D1.GetPixel(4, 3)), Got(D2.GetPixel(4, 3));
  EXPECT_NEAR(Want.R, Got.R, 40);
  EXPECT_EQ(Got.A, 255);
  J.Unmap(D2);
  B.Unmap(D1);

  const auto Bmp = B.SaveToBytes(".bmp");
  // A BMP carries 14 bytes of file header and 40 of info header before the pixels, here 20 pixels
  // of 4 bytes.
  EXPECT_EQ(Bmp.size(), 54u + 5 * 4 * 4);
  EXPECT_EQ(Bmp[0], 'B');
}

TEST(Bitmap, BadInputFailsCleanlyAndAFailedSaveKeepsTheOldFile) {
  TTempDir Dir;
  // The signature is valid and the body is not, so the failure has to come from decoding; the
  // length 17 includes the closing zero byte.
  WriteFileBytes(Dir.File("bad.png"), std::string("\x89PNG\r\n\x1a\n garbage", 17));
  WriteFileBytes(Dir.File("bad.jpg"), std::string("\xFF\xD8\xFF\xE0 broken", 11));
  WriteFileBytes(Dir.File("text.png"), "hello");
  for (const char* Name : {"bad.png", "bad.jpg", "text.png", "missing.png"}) {
    TBitmap B(2, 2);
    EXPECT_THROW(B.LoadFromFile(Dir.File(Name)), EBitmapLoadingFailed) << Name;
  }
  TBitmap Good(2, 2);
  Paint(Good);
  Good.SaveToFile(Dir.File("keep.png"));
  const std::string Before = ReadFileBytes(Dir.File("keep.png"));
  TBitmap Empty;
  EXPECT_THROW(Empty.SaveToFile(Dir.File("keep.png")), EBitmapSavingFailed);
  EXPECT_THROW(Good.SaveToFile(Dir.File("keep.gif")), EBitmapSavingFailed);
  EXPECT_EQ(ReadFileBytes(Dir.File("keep.png")), Before);
}

}  // namespace
}  // namespace Vexaris::Testing
