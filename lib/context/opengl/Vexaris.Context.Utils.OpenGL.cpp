/*
 * Supplies the small GL services the context's OpenGL code builds on. The queries first test
 * whether the GL entry is available, so they answer with an empty value when it is not; the guards
 * make no such test and need a loaded context. The guards save state in the constructor and
 * restore it in the destructor, so they must be created before the state is changed, and nested
 * ones unwind in reverse order.
 */
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"

#include "rtl/TryFinally.h"

namespace Vexaris {

std::uint32_t PendingGLError() { return GLEntryAvailable(TGLFunc::glGetError) ? gl.glGetError() : 0; }

std::string GLString(std::uint32_t AName) {
  try {
    if (!GLEntryAvailable(TGLFunc::glGetString)) return std::string();
    const GLubyte* text = gl.glGetString(AName);
    // glGetString returns null on failure, and a std::string must not be built from null.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  } catch (...) {
    return std::string();
  }
}

int GLInteger(std::uint32_t AName) {
  // Stays 0 if GL refuses the name, since a failed query writes nothing.
  GLint value = 0;
  if (GLEntryAvailable(TGLFunc::glGetIntegerv)) gl.glGetIntegerv(AName, &value);
  return value;
}

bool IsLiveGLName(std::uint64_t AGeneration) { return AGeneration == 0 || AGeneration == GLGeneration(); }

bool Is3DTextureKind(TVexarisTextureKind AKind) {
  return AKind == TVexarisTextureKind::Texture3D || AKind == TVexarisTextureKind::ImageTexture3D ||
         AKind == TVexarisTextureKind::Array2D;
}

std::uint32_t GLTextureTarget(TVexarisTextureKind AKind) {
  switch (AKind) {
    case TVexarisTextureKind::Texture2D: return GL_TEXTURE_2D;
    case TVexarisTextureKind::Texture3D:
    case TVexarisTextureKind::ImageTexture3D: return GL_TEXTURE_3D;
    case TVexarisTextureKind::CubeMap: return GL_TEXTURE_CUBE_MAP;
    case TVexarisTextureKind::Array2D: return GL_TEXTURE_2D_ARRAY;
  }
  return GL_TEXTURE_2D;
}

// Must stay in step with GLTextureTarget: a guard given a target and a query of different kinds
// would rebind the wrong texture.
std::uint32_t GLTextureBindingQuery(TVexarisTextureKind AKind) {
  switch (AKind) {
    case TVexarisTextureKind::Texture2D: return GL_TEXTURE_BINDING_2D;
    case TVexarisTextureKind::Texture3D:
    case TVexarisTextureKind::ImageTexture3D: return GL_TEXTURE_BINDING_3D;
    case TVexarisTextureKind::CubeMap: return GL_TEXTURE_BINDING_CUBE_MAP;
    case TVexarisTextureKind::Array2D: return GL_TEXTURE_BINDING_2D_ARRAY;
  }
  return GL_TEXTURE_BINDING_2D;
}

std::uint32_t GLCubeFaceTarget(TVexarisCubeMapFace AFace) {
  const int i = static_cast<int>(AFace);
  // Relies on GL numbering the faces consecutively from positive X, and on the enumeration using
  // the same order. Values outside 0..5 give positive X.
  return (i >= 0 && i < 6) ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
}

int GLPixelBytes(std::uint32_t AFormat, std::uint32_t AType) {
  // Packed types have to be handled before components are counted: GL_RGBA with
  // GL_UNSIGNED_SHORT_4_4_4_4 is 2 bytes in total, not four times 2.
  switch (AType) {
    // Packed types hold the whole pixel.
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV: return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: case GL_UNSIGNED_INT_24_8: case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: break;
  }
  int components = 0;
  switch (AFormat) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE: case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT: case GL_STENCIL_INDEX: components = 1; break;
    case GL_RG: case GL_RG_INTEGER: case GL_LUMINANCE_ALPHA: case GL_DEPTH_STENCIL: components = 2; break;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: case GL_BGR_INTEGER: components = 3; break;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER: case GL_BGRA_INTEGER: components = 4; break;
    default: return 0;
  }
  int size = 0;
  switch (AType) {
    case GL_BYTE: case GL_UNSIGNED_BYTE: size = 1; break;
    case GL_SHORT: case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: case GL_2_BYTES: size = 2; break;
    case GL_3_BYTES: size = 3; break;
    case GL_INT: case GL_UNSIGNED_INT: case GL_FLOAT: case GL_4_BYTES: size = 4; break;
    case GL_DOUBLE: size = 8; break;
    default: return 0;
  }
  // GL_RGBA with GL_FLOAT gives 4 * 4 = 16 bytes.
  return components * size;
}

TGLTextureBindingGuard::TGLTextureBindingGuard(std::uint32_t ATarget, std::uint32_t ABindingQuery)
    : FTarget(ATarget) {
  // Reads the binding of the active unit, so that unit must be active again when the destructor
  // runs.
  gl.glGetIntegerv(ABindingQuery, &FPrevious);
}

TGLTextureBindingGuard::~TGLTextureBindingGuard() {
  RunCleanupAfterError([this] { gl.glBindTexture(FTarget, static_cast<GLuint>(FPrevious)); });
}

TGLPixelStoreGuard::TGLPixelStoreGuard() {
  // The push comes first so that the pop brings back the values from before the changes below.
  gl.glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // GL's default alignment of 4 would pad a row of three RGB byte pixels from 9 to 12 bytes and
  // misread tightly packed data.
  for (GLenum name : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) gl.glPixelStorei(name, 1);
  for (GLenum name : {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT,
                      GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS,
                      GL_PACK_SKIP_IMAGES, GL_UNPACK_SKIP_IMAGES})
    gl.glPixelStorei(name, 0);
}

TGLPixelStoreGuard::~TGLPixelStoreGuard() {
  RunCleanupAfterError([] { gl.glPopClientAttrib(); });
}

// GL reports the unit as a GL_TEXTURE0-based constant, the form glActiveTexture expects back.
TGLActiveTextureGuard::TGLActiveTextureGuard() { gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &FPrevious); }

TGLActiveTextureGuard::~TGLActiveTextureGuard() {
  RunCleanupAfterError([this] { gl.glActiveTexture(static_cast<GLenum>(FPrevious)); });
}

}  // namespace Vexaris
