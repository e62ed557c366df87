// Image operations, options and errors.
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

TEST(ImagingOperations, CreateImageData) {
  // DXT1 stores 4 x 4 blocks, so 5 x 3 is rounded up to 8 x 4. That is two blocks of 8 bytes,
  // hence the size of 16.
  TOwnedImage Dxt(5, 3, F::DXT1);
  EXPECT_EQ(Dxt.D.Width, 8);
  EXPECT_EQ(Dxt.D.Height, 4);
  EXPECT_EQ(Dxt.D.Size, 16);

  TOwnedImage Def(2, 2, F::Default);
  EXPECT_EQ(Def.D.Format, F::A8R8G8B8);
  EXPECT_EQ(Def.D.Size, 16);
  EXPECT_EQ(Def.Pixels32()[3], 0u);  // zero-filled

  TOwnedImage Indexed(2, 2, F::Index8);
  ASSERT_NE(Indexed.D.Palette, nullptr);
  EXPECT_TRUE(IsImageDataValid(Indexed.D));
}

TEST(ImagingOperations, CreateImageDataPreconditionsAndLimits) {
  TImageData I;
  // Bad arguments raise EImagingAssertion, unlike the oversized image below, whose arguments are
  // valid one by one and which fails with EImagingError.
  EXPECT_THROW(CreateImageData(0, 5, F::A8R8G8B8, I), EImagingAssertion);
  EXPECT_THROW(CreateImageData(5, -1, F::A8R8G8B8, I), EImagingAssertion);
  EXPECT_THROW(CreateImageData(5, 5, F::Unknown, I), EImagingAssertion);
  EXPECT_THROW(CreateImageData(5, 5, static_cast<F>(2), I), EImagingAssertion);
  try {
    // 65536 x 65536 pixels of 16 bytes make 2^36 bytes, so the size must be refused before any
    // memory is requested.
    CreateImageData(65536, 65536, F::A32B32G32R32F, I);
    FAIL() << "a 64 GiB image was created";
  } catch (const EImagingError& E) {
    EXPECT_STREQ(E.what(),
                 "Error while creating image data with params: Width=65536 Height=65536 Format=A32B32G32R32F. "
                 "Exception Message: Image is too large");
  }
  // After all these failures the record is still empty, so the caller has nothing to release.
  EXPECT_EQ(I.Bits, nullptr);
  EXPECT_EQ(I.Format, F::Unknown);
}

TEST(ImagingOperations, ValidityAndRelease) {
  TImageData Empty;
  EXPECT_FALSE(IsImageDataValid(Empty));
  ReleaseImageData(Empty);  // an empty record is fine to release

  TOwnedImage I(4, 4, F::R8G8B8);
  EXPECT_TRUE(IsImageDataValid(I.D));
  TImageData Wrong = I.D;
  Wrong.Size = 47;
  EXPECT_FALSE(IsImageDataValid(Wrong));

  TDynImageDataArray None;
  EXPECT_FALSE(AreImagesValid(None));
  TOwnedImages Two;
  Two.A.resize(2);
  CreateImageData(1, 1, F::Gray8, Two.A[0]);
  // One empty record is enough to make the whole array invalid.
  EXPECT_FALSE(AreImagesValid(Two.A));
  CreateImageData(1, 1, F::Gray8, Two.A[1]);
  EXPECT_TRUE(AreImagesValid(Two.A));
}

TEST(ImagingOperations, CloneIsIndependent) {
  TOwnedImage Src(3, 2, F::Index8);
  FillPattern(Src.D);
  Src.D.Palette[5].Color = 0x11223344;
  TOwnedImage Copy;
  ASSERT_TRUE(CloneImageData(Src.D, Copy.D));
  EXPECT_NE(Copy.D.Bits, Src.D.Bits);
  EXPECT_NE(Copy.D.Palette, Src.D.Palette);
  EXPECT_EQ(std::memcmp(Copy.D.Bits, Src.D.Bits, 6), 0);
  EXPECT_EQ(Copy.D.Palette[5].Color, 0x11223344u);
  // A copy of the record shares the memory: cloning onto it must not free the source.
  TImageData Shared = Src.D;
  // Shared still holds the pointers of Src here. The clone must replace them with new memory, or
  // the release below would free what Src still uses.
  ASSERT_TRUE(CloneImageData(Src.D, Shared));
  EXPECT_NE(Shared.Bits, Src.D.Bits);
  ReleaseImageData(Shared);
  TImageData Invalid;
  EXPECT_FALSE(CloneImageData(Invalid, Shared));
}

TEST(ImagingOperations, ConvertSpecialCases) {
  TOwnedImage I(2, 2, F::A8R8G8B8);
  FillPattern(I.D);
  void* Bits = I.D.Bits;
  // Default stands for A8R8G8B8, which the image already has, so the pixel memory must stay at the
  // same address.
  EXPECT_TRUE(ConvertImageData(I.D, F::Default));  // the same format: nothing happens
  EXPECT_EQ(I.D.Bits, Bits);
  EXPECT_THROW(ConvertImageData(I.D, F::Unknown), EImagingAssertion);
  TImageData Invalid;
  // An invalid image is reported by returning false, whereas an unknown target format throws.
  EXPECT_FALSE(ConvertImageData(Invalid, F::Gray8));
}

TEST(ImagingOperations, FlipReversesRows) {
  TOwnedImage I(2, 3, F::Gray8);
  // Three rows of two pixels: the outer rows trade places and the middle row, 3 4, stays.
  std::uint8_t Rows[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(I.D.Bits, Rows, 6);
  ASSERT_TRUE(FlipImageData(I.D));
  const std::uint8_t Expected[6] = {5, 6, 3, 4, 1, 2};
  EXPECT_EQ(std::memcmp(I.D.Bits, Expected, 6), 0);

  TOwnedImage One(3, 1, F::R8G8B8);
  FillPattern(One.D);
  std::vector<std::uint8_t> Before(One.Bytes(), One.Bytes() + 9);
  ASSERT_TRUE(FlipImageData(One.D));
  EXPECT_EQ(std::vector<std::uint8_t>(One.Bytes(), One.Bytes() + 9), Before);

  // Compressed images flip through their decoded format.
  TOwnedImage Block(4, 8, F::A8R8G8B8);
  // White fills the upper four rows and black the lower four, so each 4 x 4 block has a single
  // colour and survives DXT1 without loss. That lets the checks after the flip compare exact
  // values.
  for (int Y = 0; Y < 8; ++Y)
    for (int X = 0; X < 4; ++X) Block.Pixels32()[Y * 4 + X] = Y < 4 ? 0xFFFFFFFF : 0xFF000000;
  ASSERT_TRUE(ConvertImageData(Block.D, F::DXT1));
  ASSERT_TRUE(FlipImageData(Block.D));
  EXPECT_EQ(Block.D.Format, F::DXT1);
  ASSERT_TRUE(ConvertImageData(Block.D, F::A8R8G8B8));
  EXPECT_EQ(Block.Pixels32()[0], 0xFF000000u);
  EXPECT_EQ(Block.Pixels32()[31], 0xFFFFFFFFu);
}

TEST(ImagingOperations, Resize) {
  TOwnedImage I(4, 4, F::A8R8G8B8);
  // Asking for the size the image already has returns false, so false here does not mean that the
  // image is damaged.
  EXPECT_FALSE(ResizeImageData(I.D, 4, 4, TStretchFilter::Linear));
  EXPECT_THROW(ResizeImageData(I.D, 0, 4, TStretchFilter::Linear), EImagingAssertion);

  // An indexed image keeps its palette and is sampled, not filtered.
  TOwnedImage P(2, 1, F::Index8);
  P.Bytes()[0] = 3;
  P.Bytes()[1] = 9;
  P.D.Palette[9].Color = 0xFF00FF00;
  TColor32Rec* Palette = P.D.Palette;
  // Filtering would blend the indices themselves: 3 and 9 could give 6, an unrelated palette
  // entry. Each index is repeated instead, even though a cubic filter is asked for.
  ASSERT_TRUE(ResizeImageData(P.D, 4, 1, TStretchFilter::CatmullRom));
  EXPECT_EQ(P.D.Palette, Palette);
  EXPECT_EQ(std::vector<std::uint8_t>(P.Bytes(), P.Bytes() + 4), (std::vector<std::uint8_t>{3, 3, 9, 9}));
}

TEST(ImagingOperations, SwapChannels) {
  // A and B are channel numbers: 0 is blue, 1 green, 2 red and 3 alpha. In the R5G6B5 case 0x001F,
  // full blue, becomes 0xF800, full red.
  struct {
    F Format;
    std::vector<std::uint8_t> Bytes;
    int A, B;
    std::vector<std::uint8_t> Expected;
  } Cases[] = {
      {F::A8R8G8B8, {1, 2, 3, 4}, 0, 2, {3, 2, 1, 4}},
      {F::R8G8B8, {1, 2, 3}, 2, 3, {1, 2, 255}},  // R8G8B8 has no alpha: red becomes 255
      {F::A8Gray8, {10, 200}, 0, 3, {200, 10}},
      {F::R5G6B5, {0x1F, 0x00}, 0, 2, {0x00, 0xF8}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(GetFormatName(C.Format));
    TOwnedImage I(1, 1, C.Format);
    std::memcpy(I.D.Bits, C.Bytes.data(), C.Bytes.size());
    ASSERT_TRUE(SwapImageChannels(I.D, C.A, C.B));
    EXPECT_EQ(std::vector<std::uint8_t>(I.Bytes(), I.Bytes() + I.D.Size), C.Expected);
  }
  TOwnedImage Pal(1, 1, F::Index8);
  // For an indexed image the swap works on the palette colours: blue 0x01 and alpha 0x04 change
  // places.
  Pal.D.Palette[0].Color = 0x04030201;
  ASSERT_TRUE(SwapImageChannels(Pal.D, 0, 3));
  EXPECT_EQ(Pal.D.Palette[0].Color, 0x01030204u);
  EXPECT_FALSE(SwapImageChannels(Pal.D, 1, 1));
  EXPECT_THROW(SwapImageChannels(Pal.D, 0, 4), EImagingAssertion);
}

TEST(ImagingOperations, DescribeImage) {
  TOwnedImage Big(64, 64, F::A8R8G8B8);
  std::string Text = DescribeImage(Big.D);
  // 64 x 64 x 4 bytes are 16,384, shown as 16 KiB, while the 4,096 bytes of the smaller image
  // below are still written out in bytes.
  EXPECT_NE(Text.find("Width = 64px, Height = 64px, Format = A8R8G8B8, Size = 16 KiB, Bits @"), std::string::npos)
      << Text;
  TOwnedImage Small(32, 32, F::A8R8G8B8);
  EXPECT_NE(DescribeImage(Small.D).find("Size = 4,096 B,"), std::string::npos);
  TImageData Invalid;
  // The address differs from run to run, so only the start of the text is compared.
  EXPECT_EQ(DescribeImage(Invalid).rfind("Access violation encountered when getting info on image at address ", 0), 0u);
}

TEST(ImagingOperations, Counting) {
  // The longer side decides: 256 halves down to 1 in nine levels, counting the first.
  EXPECT_EQ(CountMipLevels(256, 64), 9);
  EXPECT_EQ(CountMipLevels(1, 1), 1);
  EXPECT_EQ(CountMipLevels(0, 8), 0);
  // Slices halve from level to level but never drop below one: 4 + 2 + 1 = 7 for three levels, and
  // two more single slices make 9 for five.
  EXPECT_EQ(CountVolumeLevels(4, 3), 7);
  EXPECT_EQ(CountVolumeLevels(4, 5), 9);
  EXPECT_EQ(ChooseInt(true, 1, 2), 1);
  std::uint16_t Words[3] = {1, 0x7FFF, 0x8000};
  // The count comes first, so 0x8000 in the third word is not looked at until the count is 3.
  EXPECT_FALSE(AnyTopBitSet(2, Words));
  EXPECT_TRUE(AnyTopBitSet(3, Words));
  const std::uint8_t Rows[8] = {1, 2, 9, 9, 3, 4, 9, 9};
  std::uint8_t Packed[4] = {};
  // Two rows of two bytes are taken from a pitch of four, which leaves out the padding bytes of 9.
  CopyPitchedRows(Rows, Packed, 1, 2, 2, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(Packed, Packed + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ImagingOptions, Registry) {
  EXPECT_EQ(GetImageOption(ImagingColorReductionMask), 255);
  EXPECT_EQ(GetImageOption(ImagingLoadOverrideFormat), 0);
  EXPECT_EQ(GetImageOption(ImagingMipMapFilter), 1);
  // An id without an option yields -2147483647, and so do negative ids and ids past the end of the
  // table.
  EXPECT_EQ(GetImageOption(5), -2147483647);
  EXPECT_EQ(GetImageOption(-1), -2147483647);
  EXPECT_EQ(GetImageOption(100000), -2147483647);
  EXPECT_THROW(RegisterImageOption(7, nullptr), EImagingAssertion);
  // The option is registered by address, so the variable is static and outlives the registration.
  static std::int32_t Variable = 42;
  EXPECT_FALSE(RegisterImageOption(-3, &Variable));
  ASSERT_TRUE(RegisterImageOption(300, &Variable));
  // 556 is 300 + 256: the count covers the slots of the table, not just the options registered.
  EXPECT_EQ(ImageOptionCount(), 556u);
  EXPECT_EQ(GetImageOption(300), 42);
  UnregisterImageOption(300, &Variable);
  EXPECT_EQ(GetImageOption(300), -2147483647);
}

TEST(ImagingOptions, OptionStack) {
  TOptionStack Stack;
  EXPECT_FALSE(Stack.Pop());
  ColorReductionMask = 0xF0;
  EXPECT_TRUE(Stack.Push());
  ColorReductionMask = 0x0F;
  EXPECT_TRUE(Stack.Pop());
  EXPECT_EQ(ColorReductionMask, 0xF0);
  // The mask is global, so its default is put back for other tests, such as the registry test that
  // expects 255.
  ColorReductionMask = 255;
  // The stack is empty again at this point, so exactly eight pushes fit and the ninth is refused.
  for (int I = 0; I < 8; ++I) EXPECT_TRUE(Stack.Push()) << I;
  EXPECT_FALSE(Stack.Push());
}

TEST(ImagingErrors, HandledMessageIsAppended) {
  try {
    try {
      throw Exception("inner trouble");
    } catch (...) {
      // Raised inside a handler, the error adds the message of the exception being handled. The
      // call below has no such exception, so its text stays as given.
      RaiseImagingError("Outer %d.", {7});
    }
  } catch (const EImagingError& E) {
    EXPECT_STREQ(E.what(), "Outer 7. Exception Message: inner trouble");
  }
  try {
    RaiseImagingError("Plain");
  } catch (const EImagingError& E) {
    EXPECT_STREQ(E.what(), "Plain");
  }
}
