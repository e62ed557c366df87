/*
 * Checks the pixel format tables and conversions, the texture wrap names and the texture bitmap.
 * The format and wrap cases are plain tests without a platform, and one of them relies on its
 * absence. The bitmap cases run in the ContextTest fixture, whose fake platform records calls as
 * text and counts live textures. In most of them settings go into a bitmap, its buffer is sized
 * from them, and the bitmap's texture then takes over both settings and buffer. Setup brackets and
 * canvas scenes delay some of these steps until they close.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "rtl/Log.h"

namespace Vexaris::Testing {
namespace {

using F = TPixelFormatEx;

TEST(PixelFormatEx, TablesFollowTheEnumeration) {
  EXPECT_EQ(TPixelFormatExHelper::ToString(F::RGBA32I), "RGBA32I");
  // The byte table is indexed by the number of the format, so these two must stay neighbours; a
  // value put between them would shift the entries that follow.
  EXPECT_EQ(int(F::RGBA32I) + 1, int(F::RGBA32UI));
  // 200 names no format, so the lookup has to answer with a placeholder instead of reading past
  // its names.
  EXPECT_EQ(TPixelFormatExHelper::ToString(static_cast<F>(200)), "?");
  struct TCase {
    F Format;
    // Bytes per pixel over all channels: RGB32F is 3 channels of 4 bytes, so 12, and
    // Depth32Stencil8 is 4 + 1 = 5.
    int Bytes;
    // The basis format keeps the kind of channels and drops their bit size, as RGB32F gives RGB.
    F Base;
    TVexarisTextureDataType Type;
  } Cases[] = {
      {F::BGRA, 4, F::BGRA, dtUnsignedByte},     {F::RGBA8, 4, F::BGRA, dtUnsignedByte},
      {F::RGB32F, 12, F::RGB, dtFloat},          {F::R16F, 2, F::R, dtHalfFloat},
      {F::RG16I, 4, F::RGInteger, dtShort},      {F::RGBA32I, 16, F::RGBAInteger, dtUnsignedInt},
      {F::RGBA32UI, 16, F::RGBAInteger, dtInt},  {F::Depth24, 3, F::Depth, dtUnsignedInt},
      {F::Depth32Stencil8, 5, F::DepthStencil, dtFloat}, {F::RGB8, 3, F::BGR, dtUnsignedByte},
      {F::R8_SNORM, 1, F::R, dtByte},            {F::L16, 2, F::L16, dtUnsignedShort},
  };
  for (const auto& C : Cases) {
    const auto Name = TPixelFormatExHelper::ToString(C.Format);
    EXPECT_EQ(PixelFormatExBytes[int(C.Format)], C.Bytes) << Name;
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(C.Format), C.Base) << Name;
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(C.Format), C.Type) << Name;
  }
  EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(F::RGBA32UI));
  // The test has to recognise basis formats such as RedInteger as well as sized ones.
  EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(F::RedInteger));
  EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(F::RGBA32F));
}

TEST(PixelFormatEx, ConversionToThePlatformFormat) {
  EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(F::RGBA32F), TPixelFormat::RGBA32F);
  try {
    TPixelFormatExHelper::ToPixelFormat(F::R8);
    // Reached only if the conversion returns. The try block is used instead of EXPECT_THROW
    // because the message is checked too.
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to convert to TPixelFormat: R8 is only valid in TPixelFormatEx");
  }
  // Without a platform helper the platform values are an abstract error.
  EXPECT_THROW(TPixelFormatExHelper::ToValue(F::RGBA8), EAbstractError);
}

TEST(PixelFormatEx, CompatibleFormat) {
  struct TCase {
    // Comp is the sized component format and Format the basis format asked for. RGB32F with BGR
    // gives RGB without a message, since only the channel order differs. Depth24 with BGRA is a
    // real mismatch: it is logged, and the given BGRA is returned all the same.
    F Comp, Format, Result;
    bool Logs;
  } Cases[] = {
      {F::RGBA8, F::BGRA, F::BGRA, false},
      {F::RGB32F, F::BGR, F::RGB, false},
      {F::Depth24, F::BGRA, F::BGRA, true},
      {F::R16F, F::R, F::R, false},
      {F::BGR_565, F::BGR, F::BGR, false},
  };
  for (const auto& C : Cases) {
    // A new capture for each case keeps the message of the Depth24 case from being found in the
    // cases after it.
    TLogCapture Log;
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(C.Comp, C.Format), C.Result);
    EXPECT_EQ(Log.Contains("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> Depth (expected) "
                           "(expected basis formats is different)"),
              C.Logs);
  }
}

// Names are trimmed and compared without regard to case. An unknown name such as "wrap" and an
// empty one both fall back to ClampToEdge instead of raising an error.
TEST(TextureWrap, FromName) {
  struct TCase {
    const char* Name;
    TVexarisTextureWrap Wrap;
  } Cases[] = {{"  Repeat ", TVexarisTextureWrap::Repeated},
               {"CLAMP", TVexarisTextureWrap::Clamp},
               {"clamp_to_border", TVexarisTextureWrap::ClampToBorder},
               {"Mirrored_Repeat", TVexarisTextureWrap::MirroredRepeat},
               {"wrap", TVexarisTextureWrap::ClampToEdge},
               {"", TVexarisTextureWrap::ClampToEdge}};
  for (const auto& C : Cases) EXPECT_EQ(TextureWrapFromName(C.Name), C.Wrap) << C.Name;
  EXPECT_EQ(TVexarisTextureDataTypeHelper::ToString(dt3Bytes), "3Bytes");
  EXPECT_EQ(TVexarisTextureDataTypeHelper::ToString(static_cast<TVexarisTextureDataType>(40)), "?");
}

TEST_F(ContextTest, ExtraBufferIsSizedByFormatAndDataType) {
  auto B = TVexarisTextureBitmap::Create(256, 256);
  struct TCase {
    F Format;
    TVexarisTextureDataType Type;
    // Width * height * channels * bytes per channel: RGBA with floats is 256 * 256 * 4 * 4 =
    // 1048576, RGB with shorts 256 * 256 * 3 * 2 = 393216. BGRA with unsigned bytes needs no extra
    // buffer, hence 0.
    std::int64_t Size;
  } Cases[] = {{F::BGRA, dtUnsignedByte, 0}, {F::RGBA, dtFloat, 1048576}, {F::R, dtFloat, 262144},
               {F::RGB, dtUnsignedShort, 393216}, {F::RG, dtDouble, 1048576}};
  for (const auto& C : Cases) {
    // A bitmap of its own for each case, so that no buffer is left over from the case before.
    auto Fresh = TVexarisTextureBitmap::Create(256, 256);
    Fresh->BeginSetup();
    Fresh->SetFormat(C.Format);
    Fresh->SetDataType(C.Type);
    Fresh->EndSetup();
    EXPECT_EQ(Fresh->BufferSize(), C.Size) << TPixelFormatExHelper::ToString(C.Format);
    EXPECT_EQ(Fresh->Buffer() != nullptr, C.Size > 0);
  }
  // 3D textures get their data slice by slice.
  B->SetFormat(F::RGBA);
  B->SetDataType(dtFloat);
  B->ValidateBuffer();
  EXPECT_EQ(B->BufferSize(), 1048576);
  // Changing the kind has to release the buffer that was just made, not merely stop a new one from
  // being allocated.
  B->SetKind(TVexarisTextureKind::Texture3D);
  B->ValidateBuffer();
  EXPECT_EQ(B->BufferSize(), 0);
  EXPECT_EQ(B->Buffer(), nullptr);
}

TEST_F(ContextTest, NestedSetupRecalculatesOnceAtTheOuterEnd) {
  auto B = TVexarisTextureBitmap::Create(16, 16);
  B->BeginSetup();
  B->BeginSetup();
  EXPECT_TRUE(B->BitmapStates().Contains(bsUpdating));
  B->SetFormat(F::R);
  B->SetDataType(dtFloat);
  B->EndSetup();
  // The inner end only lowers the nesting level, so there is still no buffer although format and
  // type are already set.
  EXPECT_EQ(B->BufferSize(), 0);
  B->EndSetup();
  EXPECT_EQ(B->BufferSize(), 16 * 16 * 4);
  EXPECT_FALSE(B->BitmapStates().Contains(bsUpdating));
  B->EndSetup();  // unbalanced: harmless
  try {
    // SetFormat takes basis formats such as R or RG; a sized format such as RGBA8 is refused here
    // and goes through SetComponents.
    B->SetFormat(F::RGBA8);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "invalid texture format");
  }
}

TEST_F(ContextTest, TexturesAndBitmapsShareSettingsByAssign) {
  auto B = TVexarisTextureBitmap::Create(32, 8);
  B->SetFormat(F::RG);
  B->SetComponents(F::RG32F);
  B->SetDataType(dtFloat);
  B->SetWrapS(TVexarisTextureWrap::MirroredRepeat);
  B->SetMagFilter(TTextureFilter::Nearest);
  B->ValidateBuffer();
  ASSERT_NE(B->Buffer(), nullptr);

  // The bitmap's own texture is a framework texture of the platform class that shares the buffer.
  TVexarisTexture* T = B->GetVexarisTexture();
  ASSERT_NE(T, nullptr);
  EXPECT_NE(dynamic_cast<TFakeTexture*>(T), nullptr);
  // The same pointer, not a copy, so the texture reads the very data that is written into the
  // bitmap's buffer.
  EXPECT_EQ(T->Buffer(), B->Buffer());
  EXPECT_EQ(T->BufferSize(), B->BufferSize());
  EXPECT_EQ(T->Components(), F::RG32F);
  EXPECT_EQ(T->WrapS(), TVexarisTextureWrap::MirroredRepeat);
  EXPECT_EQ(T->MagFilter(), TTextureFilter::Nearest);
  EXPECT_EQ(T->Width(), 32);
  std::uint32_t Comps = 0, Format = 0, Type = 0;
  T->GetFormatAndType(Comps, Format, Type);
  // The fake answers with 1000 plus the format and 3000 plus the data type, so swapped output
  // parameters show up as a wrong number.
  EXPECT_EQ(Comps, 1000u + unsigned(F::RG32F));
  EXPECT_EQ(Format, 1000u + unsigned(F::RG));
  EXPECT_EQ(Type, 3000u + unsigned(dtFloat));

  // Protected format settings survive an Assign.
  auto Other = TVexarisTextureBitmap::Create(4, 4);
  Other->SetProtectFormatSettings(true);
  Other->Assign(B.get());
  // The components stay at RGBA8 instead of taking RG32F from B, while wrap mode and size are
  // still copied.
  EXPECT_EQ(Other->Components(), F::RGBA8);
  EXPECT_EQ(Other->WrapS(), TVexarisTextureWrap::MirroredRepeat);
  EXPECT_EQ(Other->Width(), 32);
}

TEST_F(ContextTest, TextureReferenceIsNotOwned) {
  auto B = TVexarisTextureBitmap::Create(4, 4);
  EXPECT_EQ(B->TextureReference(), nullptr);
  TFakeTexture External;
  B->SetTextureReference(&External);
  // The reference is stored but reported only once the external texture has a handle, which
  // Initialize gives it.
  EXPECT_EQ(B->TextureReference(), nullptr);  // no handle yet
  External.Initialize();
  EXPECT_EQ(B->TextureReference(), &External);
  // While a canvas scene is open, resources stay.
  B->BeginCanvasScene();
  B->UnsetTextureReference();
  B->EndCanvasScene();
  B.reset();  // must not free External (ASan would report it)
  EXPECT_NE(External.Handle(), 0u);
}

TEST_F(ContextTest, AReferenceSetInsideASceneDoesNotLoseTheOwnedTexture) {
  // The counter is static and shared between tests, so the test compares with its starting value
  // instead of absolute numbers.
  const int Before = TFakeTexture::Alive;
  TFakeTexture External;
  {
    auto B = TVexarisTextureBitmap::Create(4, 4);
    // Asking for the texture creates it. With External that makes two more live textures than
    // before.
    ASSERT_NE(B->Texture(), nullptr);  // the bitmap's own texture
    ASSERT_EQ(TFakeTexture::Alive, Before + 2);
    B->BeginCanvasScene();
    B->SetTextureReference(&External);
    // Still there: the scene may draw with it.
    EXPECT_EQ(TFakeTexture::Alive, Before + 2);
    B->EndCanvasScene();
    B->UnsetTextureReference();
    // The bitmap's own texture, replaced by the reference inside the scene, must be gone now,
    // while the bitmap itself is still alive.
    EXPECT_EQ(TFakeTexture::Alive, Before + 1);
  }
  EXPECT_EQ(TFakeTexture::Alive, Before + 1);  // External only
}

TEST_F(ContextTest, CubeMapFacesUploadFromMappedBitmaps) {
  auto Cube = TVexarisTextureBitmap::Create(4, 4);
  TTextureBitmap Face(4, 4);
  ClearCalls();
  Cube->UpdateCubeMapFace(TVexarisCubeMapFace::NegativeY, &Face);
  // The bitmap is not a cube map yet, so the face is ignored without an error.
  EXPECT_TRUE(CallsStartingWith("UpdateCubeMapFace").empty());
  Cube->SetKind(TVexarisTextureKind::CubeMap);
  Cube->UpdateCubeMapFace(TVexarisCubeMapFace::NegativeY, &Face);
  EXPECT_THAT(CallsStartingWith("UpdateCubeMapFace"), ::testing::ElementsAre("UpdateCubeMapFace 3 bits 16"));
  // The upload maps the face to read its pixels and has to unmap it again, or the bitmap would
  // stay locked for its owner.
  EXPECT_FALSE(Face.IsMapped());
  // A plain TBitmap is not a texture bitmap, so it is skipped even though the target is now a cube
  // map.
  TBitmap Plain(4, 4);
  ClearCalls();
  Cube->UpdateCubeMapFace(TVexarisCubeMapFace::PositiveX, &Plain);
  EXPECT_TRUE(CallsStartingWith("UpdateCubeMapFace").empty());
}

}  // namespace
}  // namespace Vexaris::Testing
