// Texture formats, uploads and read-back: every mapped format round-trips through 2D, cube-map,
// 3D and array textures, or is refused by the driver with the creation message.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "gfx/ContextConsts.h"
#include "gl/GLTestSupport.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using F = TPixelFormatEx;

// Components the driver cannot hold as an internal format (transfer formats, or depth-stencil
// formats whose data type has no packed form here).
const std::set<F> RefusedEverywhere = {F::BGR,         F::BGRA,          F::RedInteger,     F::RGInteger,
                                       F::RGBInteger,  F::RGBAInteger,   F::Depth24Stencil8, F::Depth32Stencil8,
                                       F::DepthStencil};
// Depth and stencil images exist only as 2D, array and cube textures.
const std::set<F> NotVolumetric = {F::StencilIndex, F::Depth, F::Depth16, F::Depth24, F::Depth32};

// Formats whose storage is narrower than the data handed to them: they keep 0 and the type's
// "one" exactly, nothing in between.
const std::set<F> NarrowStorage = {F::BGR_565, F::BGRA4,  F::BGR4,           F::BGR5_A1, F::BGR5,
                                   F::BGR10_A2, F::RGB10_A2, F::LA4,         F::RGB565,  F::R11F_G11F_B10F,
                                   F::RGB9_E5,  F::RGB5_A1,  F::RGBA4,       F::RGB10_A2UI, F::Depth24};

// A value pattern: 0 in every third component, otherwise a value that only storage of the
// type's full precision keeps (0x1357 for 16-bit data is 0x1313 after 8 bits and 0x1358 through a half
// float; 1/3 as a float moves in a half float; a half float of 1/3 moves in 8 bits). Narrow
// formats get the type's "one" (1.0, the largest normalised value, a small integer) instead.
std::vector<std::uint8_t> Pattern(std::uint32_t AFormat, std::uint32_t AType, int APixels, int ASeed, bool AInteger,
                                  bool ANarrow) {
  const int bytes = GLPixelBytes(AFormat, AType);
  int components = 4;
  switch (AFormat) {
    case GL_RED: case GL_ALPHA: case GL_LUMINANCE: case GL_RED_INTEGER: case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX: components = 1; break;
    case GL_RG: case GL_RG_INTEGER: case GL_LUMINANCE_ALPHA: components = 2; break;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: components = 3; break;
    default: break;
  }
  // Bytes per component follow from the pixel size: GL_RGB with GL_UNSIGNED_SHORT has 6 bytes and
  // 3 components, so 2 bytes each. Formats not listed in the switch above count as four
  // components.
  const int size = bytes / components;
  const bool wide = !ANarrow;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes) * APixels, 0);
  for (int p = 0; p < APixels; ++p)
    for (int c = 0; c < components; ++c) {
      // Skipped components stay 0. With seed 1, pixel 0 leaves out component 2 and pixel 1 leaves
      // out component 1, so the zeros move along and a shifted or swapped component shows up.
      if ((p + c + ASeed) % 3 == 0) continue;
      std::uint8_t* at = data.data() + (static_cast<std::size_t>(p) * components + c) * size;
      switch (AType) {
        // An integer format gets 0x5A whether narrow or not; a narrow normalised one gets 0xFF,
        // which means 1.0.
        case GL_UNSIGNED_BYTE: *at = AInteger ? 0x5A : (wide ? 0x5A : 0xFF); break;
        case GL_BYTE: *at = AInteger ? 45 : (wide ? 45 : 127); break;
        case GL_UNSIGNED_SHORT: {
          std::uint16_t v = wide ? 0x1357 : 0xFFFF;
          std::memcpy(at, &v, 2);
          break;
        }
        case GL_SHORT: { std::int16_t v = wide ? 0x1357 : 32767; std::memcpy(at, &v, 2); break; }
        case GL_HALF_FLOAT: { std::uint16_t v = wide ? 0x3555 : 0x3C00; std::memcpy(at, &v, 2); break; }
        case GL_UNSIGNED_INT: {
          // A narrow integer format gets 3, the largest value that still fits the 2-bit alpha of
          // RGB10_A2UI. Normalised data is all ones, meaning 1.0, even for wide formats.
          std::uint32_t v = AInteger ? (wide ? 0x12345678u : 3u) : 0xFFFFFFFFu;
          std::memcpy(at, &v, 4);
          break;
        }
        case GL_INT: { std::int32_t v = AInteger ? 0x12345678 : 0x7FFFFFFF; std::memcpy(at, &v, 4); break; }
        case GL_FLOAT: { float v = wide ? 1.0f / 3.0f : 1.0f; std::memcpy(at, &v, 4); break; }
        default: break;
      }
    }
  return data;
}

// What one round trip needs to know: Components is the storage asked of the driver, while format
// and data type describe the bytes handed over and read back.
struct TFormatCase {
  F Components;
  TPixelFormatEx Format;
  TVexarisTextureDataType DataType;
  std::uint32_t GLFormat, GLType;
  bool Integer;
  bool Narrow;
};

// Derives the whole case from the components alone. The two GL numbers start at 0 and are filled
// in afterwards, because CompatibleFormat needs c.Format first; Pattern and GLPixelBytes work with
// these raw numbers.
TFormatCase CaseOf(F AComponents) {
  TFormatCase c{AComponents, TPixelFormatExHelper::GetCorrespondingFormat(AComponents),
                TPixelFormatExHelper::GetCorrespondingDataType(AComponents), 0, 0,
                TPixelFormatExHelper::IsIntegerTexture(AComponents), NarrowStorage.count(AComponents) > 0};
  c.GLFormat = static_cast<std::uint32_t>(
      TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(AComponents, c.Format)));
  c.GLType = static_cast<std::uint32_t>(TVexarisTextureDataTypeHelper::ToValue(c.DataType));
  return c;
}

// Only describes the texture; the driver gets to accept or refuse it when Create calls Initialize.
std::unique_ptr<TVexarisTexture> NewTexture(const TFormatCase& ACase, TVexarisTextureKind AKind, int AW, int AH,
                                            int ADepth) {
  auto t = TVexarisTexture::Create();
  t->SetKind(AKind);
  t->SetComponents(ACase.Components);
  t->SetFormat(ACase.Format);
  t->SetDataType(ACase.DataType);
  t->SetPixelFormat(TPixelFormat::RGBA);
  t->SetStyle(TTextureStyles{});
  t->SetDepth(ADepth);
  t->SetSize(AW, AH);
  return t;
}

// Only the start of the text is compared, so the error code that follows may be any.
bool IsCreationRefusal(const std::exception& E) {
  return std::string(E.what()).rfind("Textur für 'TContextOpenGLLinux (Error = ", 0) == 0;
}

// Creates the texture and checks that exactly the expected formats are refused.
bool Create(TVexarisTexture& ATexture, bool AExpectRefusal) {
  try {
    ATexture.Initialize();
  } catch (const EContext3DException& E) {
    EXPECT_TRUE(AExpectRefusal) << E.what();
    EXPECT_TRUE(IsCreationRefusal(E)) << E.what();
    EXPECT_EQ(ATexture.Handle(), 0u);
    return false;
  }
  EXPECT_FALSE(AExpectRefusal) << "the driver took it";
  EXPECT_NE(ATexture.Handle(), 0u);
  // False as well when the driver took a format that should be refused: the test has failed by
  // then and the round trip is skipped.
  return !AExpectRefusal;
}

// Points the context report directory at a temporary one for the length of each test, around the
// set-up and checks of GLTest.
class GLTextureFormats : public GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    SetContextReportDirectory(ReportDir.Path());
  }
  void TearDown() override {
    // Changed while ReportDir still exists; the member is destroyed with the fixture, after
    // TearDown.
    SetContextReportDirectory("");
    GLTest::TearDown();
  }
  Vexaris::Testing::TTempDir ReportDir;
};

// Width 3 keeps rows of 1-, 2- and 3-byte pixels off any 4-byte alignment.
constexpr int W = 3, H = 2, D = 2;

TEST_F(GLTextureFormats, WideFormatsKeepTheirBits) {
  // What the driver stores: 16 normalised bits for RGBA16 (not a half float, not 8 bits).
  struct TCase {
    F Components;
    GLint RedBits;
    GLenum RedType;
  };
  // RGBA16 and RGBA16F both have 16 red bits, so only the component type tells normalised storage
  // from half floats.
  for (const TCase& expected : {TCase{F::RGBA16, 16, GL_UNSIGNED_NORMALIZED}, TCase{F::RGBA16F, 16, GL_FLOAT},
                                TCase{F::RGBA8, 8, GL_UNSIGNED_NORMALIZED}}) {
    SCOPED_TRACE(TPixelFormatExHelper::ToString(expected.Components));
    auto t = NewTexture(CaseOf(expected.Components), TVexarisTextureKind::Texture2D, W, H, 0);
    ASSERT_TRUE(Create(*t, false));
    GLint previous = 0, bits = 0, type = 0;
    // The texture is bound here directly and not through the context, so the binding found before
    // is put back after the two queries.
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->Handle()));
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &bits);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_TYPE, &type);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    EXPECT_EQ(bits, expected.RedBits);
    EXPECT_EQ(static_cast<GLenum>(type), expected.RedType);
  }
}

TEST_F(GLTextureFormats, EveryFormatRoundTripsThrough2D) {
  // Walks the enum from 1, so the value 0 is not tried. The loop number also seeds the pattern,
  // and SCOPED_TRACE names the format in a failure.
  for (int i = 1; i < PixelFormatExCount; ++i) {
    const TFormatCase c = CaseOf(static_cast<F>(i));
    SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Components));
    auto t = NewTexture(c, TVexarisTextureKind::Texture2D, W, H, 0);
    // Refused formats end here, after Create has checked the exception.
    if (!Create(*t, RefusedEverywhere.count(c.Components) > 0)) continue;
    const auto data = Pattern(c.GLFormat, c.GLType, W * H, i, c.Integer, c.Narrow);
    // The pitch is a tight row: 3 pixels of 3 bytes are 9 bytes, where GL's default alignment of 4
    // would expect 12. An upload or read-back with the wrong alignment would shift the second row.
    t->UpdateTexture(data.data(), W * GLPixelBytes(c.GLFormat, c.GLType));
    std::vector<std::uint8_t> back;
    std::int64_t size = 0;
    EXPECT_TRUE(t->RequestTextureData(back, size, 0));
    EXPECT_EQ(size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(back, data);
  }
}

TEST_F(GLTextureFormats, EveryFormatRoundTripsThroughCubeFaces) {
  for (int i = 1; i < PixelFormatExCount; ++i) {
    const TFormatCase c = CaseOf(static_cast<F>(i));
    SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Components));
    // The bitmap's properties are set before its texture is fetched, and the texture pointer is
    // used only while the bitmap of this iteration lives.
    TOpenGLVexarisTextureBitmap bitmap;
    bitmap.SetKind(TVexarisTextureKind::CubeMap);
    bitmap.SetComponents(c.Components);
    bitmap.SetDataType(c.DataType);
    // Cube faces must be square, hence 4 x 4 and not W x H.
    bitmap.SetSize(4, 4);
    TVexarisTexture* cube = bitmap.GetVexarisTexture();
    cube->SetFormat(c.Format);
    cube->SetPixelFormat(TPixelFormat::RGBA);
    cube->SetStyle(TTextureStyles{});
    if (!Create(*cube, RefusedEverywhere.count(c.Components) > 0)) continue;
    auto face = NewTexture(c, TVexarisTextureKind::Texture2D, 4, 4, 0);  // only carries size and format
    std::vector<std::vector<std::uint8_t>> faces;
    // All six faces are uploaded before the first is read, so an upload that lands on a
    // neighbouring face is found. The seed i + f gives neighbouring faces different bytes.
    for (int f = 0; f < 6; ++f) {
      faces.push_back(Pattern(c.GLFormat, c.GLType, 16, i + f, c.Integer, c.Narrow));
      bitmap.UpdateCubeMapFace(static_cast<TVexarisCubeMapFace>(f), face.get(), faces.back().data(), 0);
    }
    for (int f = 0; f < 6; ++f) {
      // Selects the face that RequestTextureData reads next.
      cube->SetAttachedCubeMapFace(static_cast<TVexarisCubeMapFace>(f));
      std::vector<std::uint8_t> back;
      std::int64_t size = 0;
      cube->RequestTextureData(back, size, 0);
      EXPECT_EQ(back, faces[f]) << "face " << f;
    }
  }
}

// Shared by 3D and array textures: W x H x D is 3 * 2 * 2 = 12 pixels in either case. Only the set
// of refused formats depends on the kind.
void RoundTripVolumes(TVexarisTextureKind AKind) {
  for (int i = 1; i < PixelFormatExCount; ++i) {
    const TFormatCase c = CaseOf(static_cast<F>(i));
    SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Components));
    TOpenGLVexarisTextureBitmap bitmap;
    bitmap.SetKind(AKind);
    bitmap.SetComponents(c.Components);
    bitmap.SetDataType(c.DataType);
    bitmap.Set3DSize(W, H, D);
    TVexarisTexture* volume = bitmap.GetVexarisTexture();
    volume->SetFormat(c.Format);
    volume->SetPixelFormat(TPixelFormat::RGBA);
    volume->SetStyle(TTextureStyles{});
    // The formats in NotVolumetric are refused as 3D textures but must work as arrays; those in
    // RefusedEverywhere fail for both.
    const bool refused = RefusedEverywhere.count(c.Components) > 0 ||
                         (AKind == TVexarisTextureKind::Texture3D && NotVolumetric.count(c.Components) > 0);
    if (!Create(*volume, refused)) continue;
    const auto data = Pattern(c.GLFormat, c.GLType, W * H * D, i, c.Integer, c.Narrow);
    // One call takes the data of both slices, packed one after the other.
    bitmap.Update3DSlice(D, data.data(), static_cast<std::int64_t>(data.size()));
    std::vector<std::uint8_t> back;
    std::int64_t size = 0;
    volume->RequestTextureData(back, size, 0);
    EXPECT_EQ(back, data);
  }
}

TEST_F(GLTextureFormats, EveryFormatRoundTripsThrough3D) { RoundTripVolumes(TVexarisTextureKind::Texture3D); }
TEST_F(GLTextureFormats, EveryFormatRoundTripsThroughArrays) { RoundTripVolumes(TVexarisTextureKind::Array2D); }

}  // namespace
