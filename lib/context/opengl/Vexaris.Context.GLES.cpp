/*
 * Answers capability, string and error queries from the GL driver, chooses texture filters,
 * compiles and frees shader stages, and starts and ends contexts. Answers that need work, such as
 * the direct-state-access mode and the default blending, are kept after the first success. A
 * shader stage is stored with the GL generation it was made in, and freeing it depends on that
 * generation still being live. Both ways of creating a context set the origin and drop the shared
 * read-back buffer before control passes to the base class.
 */
#include "context/opengl/Vexaris.Context.GLES.h"

#include "context/opengl/Vexaris.Context.GLES.Internal.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/ContextConsts.h"

// Class-level operations (capabilities, strings, errors, shader stages) and construction; the
// render states are in .States.cpp, textures, read-back and the report in .Textures.cpp, drawing
// and shader variables in .Drawing.cpp.

namespace Vexaris {

// Once asked, holds 2000 for the EXT extension, 1000 for the ARB one and 1 for neither.
int DirectStateAccessMode = 0;
// Above 0 while a pushed client-attribute state is waiting to be popped.
int PixelStateDepth = 0;

// ---- class-level operations ----------------------------------------------------------------------

bool TVexarisContextOpenGLESClass::Valid() const { return TVexarisContext::IsContextAvailable(); }

// The EXT extension is tested first, so a driver offering both answers 2000. The answer is above 0
// in each case, so the extension list is searched only once unless the global is reset.
int TVexarisContextOpenGLESClass::PlatformDirectStateAccess() const {
  if (DirectStateAccessMode <= 0) {
    TExtensions* extensions = GetExtensions();
    if (extensions && extensions->GetExtension("GL_EXT_direct_state_access")) DirectStateAccessMode = 2000;
    else if (extensions && extensions->GetExtension("GL_ARB_direct_state_access")) DirectStateAccessMode = 1000;
    else DirectStateAccessMode = 1;
  }
  return DirectStateAccessMode;
}

// ATextureKind is the GL target itself, and the texture must be bound to it. A null ATexture is
// allowed and gives nearest filtering.
void TVexarisContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               std::uint32_t ATextureKind,
                                                               std::uint32_t AInternalFormat) const {
  const bool mipmaps = AStyles.Contains(TTextureStyle::MipMaps);
  // GL treats an integer texture with linear filters as incomplete, so the texture's own filter
  // settings are passed over here.
  if (TPixelFormatExHelper::IsIntegerTexture(static_cast<std::intptr_t>(AInternalFormat))) {
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else {
    const bool magLinear = ATexture && ATexture->MagFilter() == TTextureFilter::Linear;
    const bool minLinear = ATexture && ATexture->MinFilter() == TTextureFilter::Linear;
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    // Only minification has mipmap modes. A linear setting becomes GL_LINEAR_MIPMAP_LINEAR,
    // blending between two levels, while nearest picks one texel from one level.
    if (mipmaps) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MIN_FILTER, minFilter);
  }
  if (mipmaps) {
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_BASE_LEVEL, 0);
    // An upper bound and not a count: the chain ends at the 1 x 1 level, which for a 1024 texture
    // is level 10. Level 16 would be reached only at a size of 65536.
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAX_LEVEL, 16);
  }
}

void TVexarisContextOpenGLESClass::PlatformUnsetPixelState() const {
  // Popping an empty client-attribute stack is a GL error, so an unset without an outstanding push
  // does nothing.
  if (PixelStateDepth > 0) {
    gl.glPopClientAttrib();
    // The depth is read back from the driver and not counted down, so it stays above 0 while outer
    // pushes remain.
    PixelStateDepth = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
  }
}

std::string TVexarisContextOpenGLESClass::PlatformGetVendorName() const { return GLString(GL_VENDOR); }
std::string TVexarisContextOpenGLESClass::PlatformGetRendererName() const { return GLString(GL_RENDERER); }
std::string TVexarisContextOpenGLESClass::PlatformGetVersion() const { return GLString(GL_VERSION); }
std::string TVexarisContextOpenGLESClass::PlatformGetExtensionString() const { return GLString(GL_EXTENSIONS); }

// Asking empties the recorded errors: a second call straight after a true answer gives false
// unless something failed in between.
bool TVexarisContextOpenGLESClass::PlatformHasAnyErrors() const { return DrainGLErrors() != 0; }

// AError is written in both cases and is 0 when nothing was recorded. This drains the errors as
// well, so the code must be taken from here.
bool TVexarisContextOpenGLESClass::PlatformHasAnyErrors(std::intptr_t& AError) const {
  AError = static_cast<std::intptr_t>(DrainGLErrors());
  return AError != 0;
}

// A size of 0 means that no context was there to ask.
int TVexarisContextOpenGLESClass::PlatformMaxTextureSize() const {
  return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}
int TVexarisContextOpenGLESClass::PlatformMaxTexture3DSize() const {
  return Valid() ? GLInteger(GL_MAX_3D_TEXTURE_SIZE) : 0;
}
int TVexarisContextOpenGLESClass::PlatformTextureUnitCount() const {
  return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}
int TVexarisContextOpenGLESClass::PlatformMaxTextureImageUnits() const { return GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS); }
int TVexarisContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const {
  return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}
int TVexarisContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const {
  return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}
int TVexarisContextOpenGLESClass::PlatformMaxUniformBlockSize() const { return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE); }
int TVexarisContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GLInteger(GL_MAX_DRAW_BUFFERS); }

// Forwards to the static function so that the class object and the contexts share one mapping.
int TVexarisContextOpenGLESClass::GetTextureByTextureIndex(int ATextureIndex) const {
  return TVexarisContextOpenGLES::GetTextureByTextureIndex(ATextureIndex);
}

TBlendSetting TVexarisContextOpenGLESClass::GetDefaultBlending() const {
  // The flag is set only after the value is built. If building it throws, the exception is
  // swallowed, the value held so far is returned and the next call tries again.
  if (!DefaultBlendingReady) {
    try {
      DefaultBlending = TBlendSetting::CreateForFMX();
      DefaultBlendingReady = true;
    } catch (...) {
    }
  }
  return DefaultBlending;
}

TIndexBufferSupport TVexarisContextOpenGLESClass::GetIndexBufferSupport() const {
  if (IndexBufferSupportCache == 0) {
    GetExtensions();
    IndexBufferSupportCache = static_cast<std::uint8_t>(TIndexBufferSupport::Int32);
  }
  return TIndexBufferSupport::Int32;
}


// Looks for source in the current architecture first and falls back to GLSL. With neither defined
// it returns without setting a handle, while an invalid context throws.
void TVexarisContextOpenGLESClass::DoInitializeShader(TContextShader* AShader) const {
  if (!Valid()) throw Exception("TVexarisContextOpenGLES.CreateFromTexture failed - invalid context");
  if (!AShader || !TVexarisContext::IsContextAvailable()) return;
  TContextShaderSource source = AShader->GetSourceByArch(TVexarisContext::GetShaderArch());
  if (!source.IsDefined()) source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
  if (!source.IsDefined()) return;
  // Stage kinds beyond vertex and pixel are stored by their raw values.
  GLenum stage = GL_FRAGMENT_SHADER;
  switch (static_cast<TContextShaderKindEx>(AShader->Kind())) {
    case TContextShaderKindEx::VertexShader: stage = GL_VERTEX_SHADER; break;
    case TContextShaderKindEx::GeometryShader: stage = GL_GEOMETRY_SHADER; break;
    case TContextShaderKindEx::TessEvalShader: stage = GL_TESS_EVALUATION_SHADER; break;
    case TContextShaderKindEx::TessCtrlShader: stage = GL_TESS_CONTROL_SHADER; break;
    // Pixel shaders, and any kind not listed above, keep the fragment stage chosen at the start.
    default: break;
  }
  // Stored with the generation, which DoFinalizeShader needs to recognise a stage from an earlier
  // context.
  AShader->SetHandle(
      static_cast<THandle>(TVexarisContext::CompileStageSource(this, static_cast<int>(stage), source.Code)),
      GLGeneration());
}

void TVexarisContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const {
  if (!AShader) return;
  // A stage of an earlier context is not deleted: its name may belong to another stage now.
  if (TVexarisContext::IsContextAvailable() && AShader->Handle() != 0 && IsLiveGLName(AShader->HandleOwner())) {
    // A program linked from the stage dies with it: it would keep the stage's GL objects (and the
    // buffers registered on it) alive, and its stage name could later match a new stage.
    TVexarisContext::RemoveProgramsOfStage(AShader);
    gl.glDeleteShader(static_cast<GLuint>(AShader->Handle()));
    if (TVexarisContext::HasAnyErrors())
      RaiseContextException(nullptr, SErrorInContextMethod, {std::string("DoFinalizeShader")});
  }
  // Cleared even when the delete was skipped, so an outdated name cannot be used by a later call.
  AShader->SetHandle(0);
}

// ---- construction ------------------------------------------------------------------------------

TVexarisContextOpenGLES::~TVexarisContextOpenGLES() {
  // The buffer is shared by every context; a new frame size reallocates it anyway.
  GLESDetail::ReleaseReadBackBuffer();
}

void TVexarisContextOpenGLES::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                               TMultisample AMultisample, bool ADepthStencil) {
  // Set before the base class creates the context, so the value is in place for whatever that step
  // runs.
  FPointOrigin = GL_LOWER_LEFT;
  GLESDetail::ReleaseReadBackBuffer();
  TVexarisContext::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TVexarisContextOpenGLES::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  // The enables need a current context; without one they are skipped and creation goes on.
  if (IsContextAvailable()) {
    gl.glEnable(GL_TEXTURE_3D);
    gl.glEnable(GL_TEXTURE_CUBE_MAP);
  }
  FPointOrigin = GL_LOWER_LEFT;
  GLESDetail::ReleaseReadBackBuffer();
  TVexarisContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

int TVexarisContextOpenGLES::GetTextureByTextureIndex(int ATextureIndex) {
  // The unit constants are consecutive, so index 5 gives GL_TEXTURE5. Indices 0, -1 and 32 all
  // take the fallback and give GL_TEXTURE0, so an index out of range raises no error.
  return (ATextureIndex >= 1 && ATextureIndex <= 31) ? GL_TEXTURE0 + ATextureIndex : GL_TEXTURE0;
}

}  // namespace Vexaris
