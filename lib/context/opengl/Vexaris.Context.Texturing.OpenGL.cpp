/*
 * Connects the framework's texture classes to OpenGL: three maps turn its enumerations into GL
 * constants, a texture class clears, mipmaps and reads back GL textures, and a bitmap class
 * uploads client memory into them. InitializeContextTexturingOpenGL must run first, since it
 * publishes this file's constant objects through the framework's class variables. An upload takes
 * its texture from GetVexarisTexture, initialises it when it has no handle, asks it for target,
 * format and type, and then works on a temporary binding that guard objects undo. GL reports
 * failure only through its error state, so the uploads query that state after their calls and
 * throw.
 */
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

// These five objects have static storage, so the addresses published by
// InitializeContextTexturingOpenGL stay good without anyone owning or freeing them.
const TOpenGLPixelFormatExHelper OpenGLPixelFormatExHelper;
const TOpenGLVexarisTextureWrapHelper OpenGLTextureWrapHelper;
const TOpenGLVexarisTextureDataTypeHelper OpenGLTextureDataTypeHelper;
const TVexarisTextureClassOf<TOpenGLVexarisTexture> OpenGLTextureClass;
const TVexarisTextureBitmapClassOf<TOpenGLVexarisTextureBitmap> OpenGLTextureBitmapClass;

// Widens the unsigned code to a signed 64-bit argument, so it cannot turn negative under %d.
// GL_INVALID_OPERATION, 0x0502, appears in the message as 1282.
std::string ErrorText(const char* AFormat, std::uint32_t ACode) {
  return Vexaris::Format(AFormat, {static_cast<std::int64_t>(ACode)});
}

}  // namespace

// ---- maps --------------------------------------------------------------------------------------

int TOpenGLPixelFormatExHelper::PlatformToValue(TPixelFormatEx AFormat) const {
  using F = TPixelFormatEx;
  // Several inputs share one result, so the map cannot be inverted: BGR_565 and RGB565 both give
  // GL_RGB565, because an internal format does not record the channel order of the client data.
  // The switch has no default; an enumerator added without a case would fall through to the 0 at
  // the end.
  switch (AFormat) {
    case F::None: return 0;
    case F::RGB: return GL_RGB;
    case F::RGBA: return GL_RGBA;
    case F::BGR: return GL_BGR;
    case F::BGRA: return GL_BGRA;
    // 16-bit and packed formats map to the sized format that keeps them (a half-float or a
    // transfer format would lose data or be refused as an internal format); as transfer formats
    // they are never valid anyway.
    case F::RGBA16: return GL_RGBA16;
    case F::BGR_565: return GL_RGB565;
    case F::BGRA4: return GL_RGBA4;
    case F::BGR4: return GL_RGB4;
    case F::BGR5_A1: return GL_RGB5_A1;
    case F::BGR5: return GL_RGB5;
    // GL_BGRA is no internal format: the 10-bit packed formats are stored in 8 bits a channel.
    case F::BGR10_A2: return GL_RGBA;
    case F::RGB10_A2: return GL_RGBA;
    case F::L: return GL_LUMINANCE;
    case F::LA: return GL_LUMINANCE_ALPHA;
    case F::LA4: return GL_LUMINANCE_ALPHA;
    case F::L16: return GL_LUMINANCE;
    case F::Alpha: return GL_ALPHA;
    case F::R16F: return GL_R16F;
    case F::RG16F: return GL_RG16F;
    case F::RGBA16F: return GL_RGBA16F;
    case F::R32F: return GL_R32F;
    case F::RG32F: return GL_RG32F;
    case F::RGBA32F: return GL_RGBA32F;
    case F::R: return GL_RED;
    case F::R8: return GL_R8;
    case F::R8_SNORM: return GL_R8_SNORM;
    case F::RedInteger: return GL_RED_INTEGER;
    case F::R8UI: return GL_R8UI;
    case F::R8I: return GL_R8I;
    case F::R16UI: return GL_R16UI;
    case F::R16I: return GL_R16I;
    case F::R32UI: return GL_R32UI;
    case F::R32I: return GL_R32I;
    case F::RG: return GL_RG;
    case F::RG8: return GL_RG8;
    case F::RG8_SNORM: return GL_RG8_SNORM;
    case F::RGInteger: return GL_RG_INTEGER;
    case F::RG8UI: return GL_RG8UI;
    case F::RG8I: return GL_RG8I;
    case F::RG16UI: return GL_RG16UI;
    case F::RG16I: return GL_RG16I;
    case F::RG32UI: return GL_RG32UI;
    case F::RG32I: return GL_RG32I;
    case F::RGB8: return GL_RGB8;
    case F::SRGB8: return GL_SRGB8;
    case F::RGB565: return GL_RGB565;
    case F::RGB8_SNORM: return GL_RGB8_SNORM;
    case F::R11F_G11F_B10F: return GL_R11F_G11F_B10F;
    case F::RGB9_E5: return GL_RGB9_E5;
    case F::RGB16F: return GL_RGB16F;
    case F::RGB32F: return GL_RGB32F;
    case F::RGBInteger: return GL_RGB_INTEGER;
    case F::RGB8UI: return GL_RGB8UI;
    case F::RGB8I: return GL_RGB8I;
    case F::RGB16UI: return GL_RGB16UI;
    case F::RGB16I: return GL_RGB16I;
    case F::RGB32UI: return GL_RGB32UI;
    case F::RGB32I: return GL_RGB32I;
    case F::RGBA8: return GL_RGBA8;
    case F::SRGB8_ALPHA8: return GL_SRGB8_ALPHA8;
    case F::RGBA8_SNORM: return GL_RGBA8_SNORM;
    case F::RGB5_A1: return GL_RGB5_A1;
    case F::RGBA4: return GL_RGBA4;
    case F::RGBAInteger: return GL_RGBA_INTEGER;
    case F::RGBA8UI: return GL_RGBA8UI;
    case F::RGBA8I: return GL_RGBA8I;
    case F::RGB10_A2UI: return GL_RGB10_A2UI;
    case F::RGBA16UI: return GL_RGBA16UI;
    case F::RGBA16I: return GL_RGBA16I;
    case F::RGBA32I: return GL_RGBA32I;
    case F::RGBA32UI: return GL_RGBA32UI;
    case F::StencilIndex: return GL_STENCIL_INDEX;
    case F::Depth: return GL_DEPTH_COMPONENT;
    case F::Depth16: return GL_DEPTH_COMPONENT16;
    case F::Depth24: return GL_DEPTH_COMPONENT24;
    case F::Depth32: return GL_DEPTH_COMPONENT32;
    case F::Depth24Stencil8: return GL_DEPTH24_STENCIL8;
    // OpenGL combines 32-bit depth with stencil only in a floating-point format, hence the 32F
    // constant here while Depth32 above stays a plain depth component format.
    case F::Depth32Stencil8: return GL_DEPTH32F_STENCIL8;
    case F::DepthStencil: return GL_DEPTH_STENCIL;
  }
  // A value outside the enumeration gets the same 0 as None, so callers cannot tell the two apart.
  return 0;
}

// Expects a GL constant such as PlatformToValue returns, not a TPixelFormatEx. Both the
// unnormalised transfer formats and the sized integer formats count: GL_RGBA_INTEGER and
// GL_RGBA8UI give true, while GL_RGBA8 gives false because its bytes are sampled as fractions from
// 0 to 1.
bool TOpenGLPixelFormatExHelper::PlatformIsIntegerTexture(std::intptr_t AFormat) const {
  switch (AFormat) {
    case GL_RG_INTEGER: case GL_RED_INTEGER: case GL_RGB_INTEGER: case GL_RGBA_INTEGER:
    case GL_R8I: case GL_R8UI: case GL_R16I: case GL_R16UI: case GL_R32I: case GL_R32UI:
    case GL_RG8I: case GL_RG8UI: case GL_RG16I: case GL_RG16UI: case GL_RG32I: case GL_RG32UI:
    case GL_RGB8I: case GL_RGB8UI: case GL_RGB16I: case GL_RGB16UI: case GL_RGB32I: case GL_RGB32UI:
    case GL_RGBA8I: case GL_RGBA8UI: case GL_RGBA16I: case GL_RGBA16UI: case GL_RGBA32I: case GL_RGBA32UI:
    case GL_RGB10_A2UI:
      return true;
    default:
      return false;
  }
}

int TOpenGLVexarisTextureWrapHelper::PlatformToValue(TVexarisTextureWrap AType) const {
  switch (AType) {
    // GL_CLAMP differs from GL_CLAMP_TO_EDGE: it limits the coordinate to 0..1, so linear
    // filtering at the rim still mixes in the border colour.
    case TVexarisTextureWrap::Clamp: return GL_CLAMP;
    case TVexarisTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TVexarisTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TVexarisTextureWrap::Repeated: return GL_REPEAT;
    case TVexarisTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
  }
  // An unknown wrap value gets GL_REPEAT, which is also the mode a new GL texture starts with.
  return GL_REPEAT;
}

// GLPixelBytes has a size for every constant returned here. A data type added to this map needs a
// size there too, otherwise buffer sizes computed from it come out as 0.
int TOpenGLVexarisTextureDataTypeHelper::PlatformToValue(TVexarisTextureDataType AType) const {
  switch (AType) {
    case dtByte: return GL_BYTE;
    case dtUnsignedByte: return GL_UNSIGNED_BYTE;
    case dtShort: return GL_SHORT;
    case dtUnsignedShort: return GL_UNSIGNED_SHORT;
    case dtInt: return GL_INT;
    case dtUnsignedInt: return GL_UNSIGNED_INT;
    case dtFloat: return GL_FLOAT;
    case dtHalfFloat: return GL_HALF_FLOAT;
    case dt2Bytes: return GL_2_BYTES;
    case dt3Bytes: return GL_3_BYTES;
    case dt4Bytes: return GL_4_BYTES;
    case dtDouble: return GL_DOUBLE;
  }
  return GL_UNSIGNED_BYTE;
}

// ---- texture -----------------------------------------------------------------------------------

void TOpenGLVexarisTexture::GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) {
  // Both values derive from the same FKind, so the query fits the target. The binding query comes
  // first here but second in the TGLTextureBindingGuard constructor; both are plain 32-bit
  // integers, so a swap would compile unnoticed.
  ABinding = GLTextureBindingQuery(FKind);
  AKind = GLTextureTarget(FKind);
}

// Zeroes the texture in one of two ways: glClearTexImage works on the name directly and needs no
// binding, while the fallback binds the texture and uploads a block of zeros. Without a handle
// there is nothing to clear.
void TOpenGLVexarisTexture::Clear() {
  if (Handle() == 0) return;
  std::uint32_t comps = 0, format = 0, type = 0;
  GetFormatAndType(comps, format, type);
  const GLuint name = static_cast<GLuint>(Handle());
  if (GLEntryAvailable(TGLFunc::glClearTexImage)) {
    // A null data pointer tells GL to fill with zeros. The base level is cleared outside the loop,
    // so it is covered even when FMipMapLevels is 0; with 3 levels the loop adds levels 1 and 2.
    gl.glClearTexImage(name, 0, format, type, nullptr);
    for (int level = 1; level < FMipMapLevels; ++level) gl.glClearTexImage(name, level, format, type, nullptr);
    return;
  }
  std::uint32_t binding = 0, target = 0;
  GetBindingAndKind(binding, target);
  // The guard must exist before glBindTexture, because its constructor reads the binding it will
  // later restore.
  TGLTextureBindingGuard restore(target, binding);
  TGLPixelStoreGuard tight;
  gl.glBindTexture(target, name);
  const std::size_t pixel = static_cast<std::size_t>(GLPixelBytes(format, type));
  // The factors are widened to size_t before multiplying, so large textures do not overflow int. A
  // 256 x 256 RGBA texture of unsigned bytes needs 4 * 256 * 256 = 262144 bytes.
  const std::size_t plane = pixel * static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height());
  switch (FKind) {
    case TVexarisTextureKind::Texture2D: {
      std::vector<std::uint8_t> zeros(plane, 0);
      gl.glTexSubImage2D(target, FCurrentMipMapLevel, 0, 0, Width(), Height(), format, type, zeros.data());
      break;
    }
    case TVexarisTextureKind::CubeMap: {
      std::vector<std::uint8_t> zeros(plane, 0);
      // The six face targets are consecutive constants starting at positive X, and one zeroed
      // plane serves them all because the faces share one size.
      for (int face = 0; face < 6; ++face)
        gl.glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, Width(), Height(), format, type,
                           zeros.data());
      break;
    }
    case TVexarisTextureKind::Texture3D:
    case TVexarisTextureKind::ImageTexture3D:
    case TVexarisTextureKind::Array2D: {
      // All layers go up in a single call, so the block holds plane times depth. The clamp stops a
      // negative depth from becoming a huge unsigned size.
      std::vector<std::uint8_t> zeros(plane * static_cast<std::size_t>(std::max(FDepth, 0)), 0);
      gl.glTexSubImage3D(target, FCurrentMipMapLevel, 0, 0, 0, Width(), Height(), FDepth, format, type,
                         zeros.data());
      break;
    }
  }
}

// glGenerateMipmap acts on whatever is bound to the target, hence the temporary binding. It
// derives the smaller levels from the base level, so pixels have to be uploaded before this is
// called.
void TOpenGLVexarisTexture::GenerateMipMap() {
  if (Handle() != 0) {
    std::uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    TGLTextureBindingGuard restore(target, binding);
    gl.glBindTexture(target, static_cast<GLuint>(Handle()));
    gl.glGenerateMipmap(target);
  }
  if (const std::uint32_t code = PendingGLError()) throw Exception(ErrorText("failed to request texture data [error = %d]", code));
}

// Reads one mipmap level into ABytes, which is resized here. False means only that the texture has
// no handle, in which case both outputs are emptied; an unsupported kind or a GL error throws
// instead.
bool TOpenGLVexarisTexture::RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, int ALevel) {
  if (Handle() == 0) {
    ABytes.clear();
    ASize = 0;
    return false;
  }
  std::uint32_t comps = 0, format = 0, type = 0;
  GetFormatAndType(comps, format, type);
  // Sized by what the driver writes: the transfer format's components times the data type.
  ASize = static_cast<std::int64_t>(GLPixelBytes(format, type)) * Width() * Height();
  std::uint32_t target = 0, binding = 0, readTarget = 0;
  switch (FKind) {
    case TVexarisTextureKind::Texture2D:
      target = readTarget = GL_TEXTURE_2D;
      binding = GL_TEXTURE_BINDING_2D;
      break;
    case TVexarisTextureKind::CubeMap:
      // A cube map is bound as one and read at the face it is attached at.
      target = GL_TEXTURE_CUBE_MAP;
      binding = GL_TEXTURE_BINDING_CUBE_MAP;
      readTarget = GLCubeFaceTarget(FAttachedCubeMapFace);
      break;
    case TVexarisTextureKind::Texture3D:
    case TVexarisTextureKind::ImageTexture3D:
      target = readTarget = GL_TEXTURE_3D;
      binding = GL_TEXTURE_BINDING_3D;
      // Volumes and arrays are read back whole, so the plane size is multiplied by the depth: 8 x
      // 8 RGBA bytes with 3 layers make 4 * 8 * 8 * 3 = 768 bytes.
      ASize *= std::max(FDepth, 0);
      break;
    case TVexarisTextureKind::Array2D:
      target = readTarget = GL_TEXTURE_2D_ARRAY;
      binding = GL_TEXTURE_BINDING_2D_ARRAY;
      ASize *= std::max(FDepth, 0);
      break;
    default:
      throw Exception("failed to request texture data - unsupported texture kind");
  }
  // glGetTexImage receives no buffer length, so the memory must have its full size before the
  // call.
  ABytes.assign(static_cast<std::size_t>(ASize), 0);
  {
    TGLTextureBindingGuard restore(target, binding);
    TGLPixelStoreGuard tight;
    gl.glBindTexture(target, static_cast<GLuint>(Handle()));
    gl.glGetTexImage(readTarget, ALevel, format, type, ABytes.data());
  }
  // Checked after the inner scope has closed, so the previous binding and pixel-store state are
  // back before an exception leaves.
  if (const std::uint32_t code = PendingGLError()) throw Exception(ErrorText("failed to request texture data [error = %d]", code));
  return true;
}

// ---- texture bitmap ----------------------------------------------------------------------------

void TOpenGLVexarisTextureBitmap::UpdateCubeMapFace(TVexarisCubeMapFace ASide, TTexture* ATexture, const void* ABits,
                                                    int /*APitch*/) {
  // Other texture kinds and a missing source are ignored silently; only a face of the wrong size
  // is reported.
  if (FKind != TVexarisTextureKind::CubeMap || !ATexture) return;
  const int size = ATexture->Width();
  // The logarithm is a whole number only for powers of two: 256 gives 8 and passes, 300 gives
  // about 8.23 and fails. Sizes of 0 or less take 0.5, which avoids log2 of zero and fails the
  // whole-number test as well.
  const double exponent = size > 0 ? std::log2(static_cast<double>(size)) : 0.5;
  if (size <= 0 || ATexture->Height() != size || exponent != std::floor(exponent))
    throw Exception(
        "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a power of 2 "
        "(2^x).");
  // The bitmap takes over the size of the incoming face. Sending faces of different sizes
  // therefore resizes it in between, so a full set should share one size.
  if (Width() != ATexture->Width() || Height() != ATexture->Height()) SetSize(ATexture->Width(), ATexture->Height());
  TVexarisTexture* own = GetVexarisTexture();
  if (own->Handle() == 0) {
    own->SetTextureScale(ATexture->TextureScale());
    SetSize(ATexture->Width(), ATexture->Height());
    // The texture is fetched again because SetSize ran after the earlier pointer was obtained.
    own = GetVexarisTexture();
    if (own->Handle() == 0) own->Initialize();
  }
  const std::uint32_t face = GLCubeFaceTarget(ASide);
  std::uint32_t comps = 0, format = 0, type = 0;
  // Format and type come from the source texture, not from the cube map, because they describe the
  // client memory that GL is about to read.
  GetFormatAndType(ATexture, comps, format, type);
  const void* source = ABits;
  // The source texture's own buffer takes precedence over ABits when it has one.
  if (auto* vexaris = dynamic_cast<TVexarisTexture*>(ATexture); vexaris && vexaris->Buffer()) source = vexaris->Buffer();
  {
    TGLTextureBindingGuard restore(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP);
    // The pitch argument is not consulted: with this guard GL reads rows without padding, so the
    // source must be packed that way.
    TGLPixelStoreGuard tight;
    gl.glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(own->Handle()));
    gl.glTexSubImage2D(face, 0, 0, 0, ATexture->Width(), ATexture->Height(), format, type, source);
  }
  // HasGLErrors drains the queued codes, unlike PendingGLError, which takes one.
  if (HasGLErrors()) RaiseContextException(this, "Cannot upload texture for %s", {ClassName()});
}

// Replaces the content of the whole base level, then sets filtering and rebuilds mipmaps if the
// style asks for them. Cube maps are skipped because they are filled face by face through
// UpdateCubeMapFace.
void TOpenGLVexarisTextureBitmap::UpdateBuffer(const void* ABuffer, std::int64_t ASize) {
  if (FKind == TVexarisTextureKind::CubeMap) return;
  TVexarisTexture* tex = GetVexarisTexture();
  if (tex->Handle() == 0) tex->Initialize();
  std::uint32_t binding = 0, target = 0, comps = 0, format = 0, type = 0;
  tex->GetBindingAndKind(binding, target);
  tex->GetFormatAndType(comps, format, type);
  const int depth = Is3DTextureKind(FKind) ? tex->Depth() : 0;
  // A 2D texture has depth 0 here and counts as one layer: 4 x 4 RGBA bytes need 4 * 4 * 4 * 1 =
  // 64 bytes. A buffer of 63 is rejected before the unit or the binding is touched.
  const std::int64_t needed = static_cast<std::int64_t>(GLPixelBytes(format, type)) * tex->Width() * tex->Height() *
                              std::max(depth, 1);
  if (ABuffer && ASize < needed)
    throw EArgumentException(Vexaris::Format("buffer of %d bytes is too small for the texture (%d bytes needed)",
                                    {ASize, needed}));
  // The unit and the binding on it are both put back afterwards.
  TGLActiveTextureGuard activeRestore;
  // A negative texture unit falls back to unit 0. The switch has to precede the binding guard,
  // since GL keeps a separate binding for each unit.
  gl.glActiveTexture(TVexarisContextOpenGLES::GetTextureByTextureIndex(std::max(tex->TextureUnit(), 0)));
  // Declared after the unit guard, so it is destroyed before it: the old texture is bound again
  // while the unit used here is still active. In the other order it would land on the wrong unit.
  TGLTextureBindingGuard restore(target, binding);
  gl.glBindTexture(target, static_cast<GLuint>(tex->Handle()));
  int bytesPerPixel = GLPixelBytes(format, type);
  // GLPixelBytes answers 0 for pairs it does not know; the table entry for the texture's
  // components then supplies the pixel size.
  if (bytesPerPixel == 0) bytesPerPixel = PixelFormatExBytes[static_cast<int>(tex->Components())];
  TVexarisContext::SetPixelState(tex->Width(), tex->Height(), depth, bytesPerPixel, 0);
  // A destructor resets the pixel state, so this also happens when one of the error checks below
  // throws.
  struct TUnset {
    ~TUnset() { TVexarisContext::UnsetPixelState(); }
  } unset;
  // glTexImage3D defines the level anew, with comps as internal format, and accepts a null buffer
  // as allocation without data. glTexSubImage2D only overwrites storage that already exists.
  if (Is3DTextureKind(FKind))
    gl.glTexImage3D(target, 0, static_cast<GLint>(comps), tex->Width(), tex->Height(), depth, 0, format, type, ABuffer);
  else
    gl.glTexSubImage2D(target, 0, 0, 0, tex->Width(), tex->Height(), format, type, ABuffer);
  if (HasGLErrors()) RaiseContextException(this, "Cannot upload texture for %s", {ClassName()});
  const TTextureStyles styles = tex->Style() + tex->StyleEx();
  TVexarisContext::DoSetTextureFiltering(tex, styles, target, comps);
  // Runs last because the smaller levels are computed from the base level just uploaded, and while
  // the texture is still bound.
  if (styles.Contains(TTextureStyle::MipMaps)) {
    gl.glGenerateMipmap(target);
    if (const std::uint32_t code = PendingGLError())
      throw Exception(ErrorText("failed to generate mipmaps by UpdateBuffer (Error = %d)", code));
  }
}

void TOpenGLVexarisTextureBitmap::Update3DSlice(int ASlice, const void* ABuffer, std::int64_t ASize) {
  if (!Is3DTextureKind(FKind)) return;
  TVexarisTexture* tex = GetVexarisTexture();
  if (tex->Handle() == 0) tex->Initialize();
  std::uint32_t target = 0, binding = 0;
  switch (FKind) {
    case TVexarisTextureKind::Texture3D:
    case TVexarisTextureKind::ImageTexture3D:
      target = GL_TEXTURE_3D;
      binding = GL_TEXTURE_BINDING_3D;
      break;
    case TVexarisTextureKind::Array2D:
      target = GL_TEXTURE_2D_ARRAY;
      binding = GL_TEXTURE_BINDING_2D_ARRAY;
      break;
    // The cases above match the kinds Is3DTextureKind accepts. A kind added to that function but
    // not to this switch would end here.
    default:
      throw Exception("invalid texture type - 3D texture expected");
  }
  std::uint32_t comps = 0, format = 0, type = 0;
  tex->GetFormatAndType(comps, format, type);
  // For 16 x 16 RGBA bytes and 3 layers this is 4 * 16 * 16 * 3 = 3072 bytes. The clamp only keeps
  // the product from going negative; a negative count is refused by the next test.
  const std::int64_t needed =
      static_cast<std::int64_t>(GLPixelBytes(format, type)) * tex->Width() * tex->Height() * std::max(ASlice, 0);
  // ASlice is a count, not an index, so a value equal to the depth is valid and means every layer.
  if (ASlice < 0 || ASlice > tex->Depth())
    throw EArgumentOutOfRangeException(Vexaris::Format("slice count %d outside the texture depth %d", {ASlice, tex->Depth()}));
  if (!ABuffer || ASize < needed)
    throw EArgumentException(Vexaris::Format("buffer of %d bytes is too small for %d layers (%d bytes needed)",
                                    {ASize, ASlice, needed}));
  {
    TGLTextureBindingGuard restore(target, binding);
    // Layers are tightly packed whatever the row size.
    TGLPixelStoreGuard tight;
    gl.glBindTexture(target, static_cast<GLuint>(tex->Handle()));
    // Writing starts at layer 0, so layers from ASlice upwards keep their content.
    gl.glTexSubImage3D(target, 0, 0, 0, 0, tex->Width(), tex->Height(), ASlice, format, type, ABuffer);
    if (HasGLErrors()) RaiseContextException(this, "Cannot upload texture for %s", {ClassName()});
    if ((tex->Style() + tex->StyleEx()).Contains(TTextureStyle::MipMaps)) {
      gl.glGenerateMipmap(target);
      if (const std::uint32_t code = PendingGLError())
        throw Exception(ErrorText("failed to generate mipmaps by Update3DSlice (Error = %d)", code));
    }
  }
}

// The variables are plain pointers that the framework reads, so this has to run before textures
// are created through them.
void InitializeContextTexturingOpenGL() {
  PixelFormatExHelperClass = &OpenGLPixelFormatExHelper;
  TextureWrapHelperClass = &OpenGLTextureWrapHelper;
  TextureDataTypeHelperClass = &OpenGLTextureDataTypeHelper;
  TextureClass = &OpenGLTextureClass;
  TextureBitmapClass = &OpenGLTextureBitmapClass;
}

// Only the pointers are reset; the objects they named are static and are not destroyed here.
void FinalizeContextTexturingOpenGL() {
  PixelFormatExHelperClass = nullptr;
  TextureWrapHelperClass = nullptr;
  TextureDataTypeHelperClass = nullptr;
  TextureClass = nullptr;
  TextureBitmapClass = nullptr;
}

}  // namespace Vexaris
