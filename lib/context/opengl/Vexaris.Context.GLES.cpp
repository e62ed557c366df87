#include "context/opengl/Vexaris.Context.GLES.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "gfx/ContextConsts.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {

int DirectStateAccessMode = 0;
int PixelStateDepth = 0;

namespace {

// Reused by DoCopyToBits; resized only when the frame size changes.
std::vector<std::uint8_t> ReadBackBuffer;
std::string ReportDirectory;

std::int64_t I64(std::uint64_t AValue) { return static_cast<std::int64_t>(AValue); }

std::uint32_t StencilOpToGL(TStencilOp AOp) {
  switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    case TStencilOp::Invert: return GL_INVERT;
  }
  return GL_INVERT;
}

std::uint32_t StencilOpExToGL(TStencilOpEx AOp) {
  switch (AOp) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

std::uint32_t StencilFuncToGL(TStencilFunc AFunc) {
  switch (AFunc) {
    case TStencilFunc::Never: return GL_NEVER;
    case TStencilFunc::Less: return GL_LESS;
    case TStencilFunc::Lequal: return GL_LEQUAL;
    case TStencilFunc::Greater: return GL_GREATER;
    case TStencilFunc::Gequal: return GL_GEQUAL;
    case TStencilFunc::Equal: return GL_EQUAL;
    case TStencilFunc::NotEqual: return GL_NOTEQUAL;
    case TStencilFunc::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

std::uint32_t PendingError() { return GLDispatchLoaded() && gl.glGetError ? gl.glGetError() : 0; }

int DrawBufferCount() { return std::clamp(MaxDrawBuffersCache, 0, BlendSettingCount); }

std::string GLString(GLenum AName) {
  try {
    if (!GLDispatchLoaded() || !gl.glGetString) return std::string();
    const GLubyte* text = gl.glGetString(AName);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  } catch (...) {
    return std::string();
  }
}

int GLInteger(GLenum AName) {
  GLint value = 0;
  if (GLDispatchLoaded() && gl.glGetIntegerv) gl.glGetIntegerv(AName, &value);
  return value;
}

// What every texture operation needs to know of a texture.
struct TTextureDescription {
  TVexarisTexture* Framework = nullptr;
  int Unit = 0;
  TVexarisTextureKind Kind = TVexarisTextureKind::Texture2D;
  std::uint32_t Target = GL_TEXTURE_2D;
  std::uint32_t Binding = GL_TEXTURE_BINDING_2D;
  int Depth = 0;
  std::uint32_t WrapS = GL_REPEAT, WrapT = GL_REPEAT, WrapR = GL_REPEAT;
  TTextureStyles Styles;
  std::uint32_t InternalFormat = GL_RGBA8, Format = GL_BGRA, DataType = GL_UNSIGNED_BYTE;
  int BytesPerPixel = 4;

  explicit TTextureDescription(TTexture* ATexture) {
    Styles = ATexture->Style();
    Framework = dynamic_cast<TVexarisTexture*>(ATexture);
    if (!Framework) {
      BytesPerPixel = PixelFormatExBytes[static_cast<int>(ATexture->PixelFormat())];
      return;
    }
    Unit = std::max(Framework->TextureUnit(), 0);
    Kind = Framework->Kind();
    Target = GLTextureTarget(Kind);
    Binding = GLTextureBindingQuery(Kind);
    Depth = Framework->Depth();
    WrapS = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapS()));
    WrapT = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapT()));
    WrapR = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapR()));
    Styles = Styles + Framework->StyleEx();
    Framework->GetFormatAndType(InternalFormat, Format, DataType);
    // Rows are measured in the pixels the caller hands over, which need not be the size of the
    // internal format.
    BytesPerPixel = GLPixelBytes(Format, DataType);
    if (BytesPerPixel == 0) BytesPerPixel = PixelFormatExBytes[static_cast<int>(Framework->Components())];
  }

  bool Is3D() const {
    return Kind == TVexarisTextureKind::Texture3D || Kind == TVexarisTextureKind::ImageTexture3D ||
           Kind == TVexarisTextureKind::Array2D;
  }

  // The argument of the creation and upload messages.
  std::string Detail(const std::string& AClassName, std::uint32_t ACode) const {
    if (Framework)
      return Vexaris::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
                    {AClassName, I64(ACode), TPixelFormatExHelper::ToString(Framework->Components()),
                     TPixelFormatExHelper::ToString(Framework->Format()),
                     TVexarisTextureDataTypeHelper::ToString(Framework->DataType())});
    return Vexaris::Format("%s (Error = %d) internal-format=%d, format=%d", {AClassName, I64(ACode), I64(InternalFormat),
                                                                    I64(Format)});
  }
};

void SetWraps(const TTextureDescription& ADesc) {
  gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(ADesc.WrapS));
  gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(ADesc.WrapT));
  if (ADesc.Is3D()) gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(ADesc.WrapR));
}

// Render targets other than cube maps get no mipmaps.
TTextureStyles EffectiveStyles(const TTextureDescription& ADesc) {
  TTextureStyles styles = ADesc.Styles;
  if (ADesc.Kind != TVexarisTextureKind::CubeMap && styles.Contains(TTextureStyle::RenderTarget) &&
      styles.Contains(TTextureStyle::MipMaps))
    styles.Exclude(TTextureStyle::MipMaps);
  return styles;
}

void SetCubeLevels(GLuint AName) {
  gl.glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
  gl.glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
  if (const std::uint32_t code = PendingError())
    throw Exception(Vexaris::Format("failed to create texture storage for cubemap @%d (error = %d)", {I64(AName), I64(code)}));
}

struct TPixelStateScope {
  TPixelStateScope(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) {
    TVexarisContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  }
  ~TPixelStateScope() { TVexarisContext::UnsetPixelState(); }
  TPixelStateScope(const TPixelStateScope&) = delete;
  TPixelStateScope& operator=(const TPixelStateScope&) = delete;
};

std::string DefaultReportDirectory() {
  // The counterpart of the original's public folder: the user's "Public" share.
  const char* home = std::getenv("HOME");
  if (home && *home) return (std::filesystem::path(home) / "Public").string();
  return std::filesystem::temp_directory_path().string();
}

}  // namespace

void SetContextReportDirectory(const std::string& ADirectory) { ReportDirectory = ADirectory; }

std::string ContextReportDirectory() { return ReportDirectory.empty() ? DefaultReportDirectory() : ReportDirectory; }

// ---- class-level operations ----------------------------------------------------------------------

bool TVexarisContextOpenGLESClass::Valid() const { return TVexarisContext::IsContextAvailable(); }

int TVexarisContextOpenGLESClass::PlatformDirectStateAccess() const {
  if (DirectStateAccessMode <= 0) {
    TExtensions* extensions = GetExtensions();
    if (extensions && extensions->GetExtension("GL_EXT_direct_state_access")) DirectStateAccessMode = 2000;
    else if (extensions && extensions->GetExtension("GL_ARB_direct_state_access")) DirectStateAccessMode = 1000;
    else DirectStateAccessMode = 1;
  }
  return DirectStateAccessMode;
}

void TVexarisContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               std::uint32_t ATextureKind,
                                                               std::uint32_t AInternalFormat) const {
  const bool mipmaps = AStyles.Contains(TTextureStyle::MipMaps);
  if (TPixelFormatExHelper::IsIntegerTexture(static_cast<std::intptr_t>(AInternalFormat))) {
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else {
    const bool magLinear = ATexture && ATexture->MagFilter() == TTextureFilter::Linear;
    const bool minLinear = ATexture && ATexture->MinFilter() == TTextureFilter::Linear;
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mipmaps) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MIN_FILTER, minFilter);
  }
  if (mipmaps) {
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(ATextureKind, GL_TEXTURE_MAX_LEVEL, 16);
  }
}

void TVexarisContextOpenGLESClass::PlatformUnsetPixelState() const {
  if (PixelStateDepth > 0) {
    gl.glPopClientAttrib();
    PixelStateDepth = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
  }
}

std::string TVexarisContextOpenGLESClass::PlatformGetVendorName() const { return GLString(GL_VENDOR); }
std::string TVexarisContextOpenGLESClass::PlatformGetRendererName() const { return GLString(GL_RENDERER); }
std::string TVexarisContextOpenGLESClass::PlatformGetVersion() const { return GLString(GL_VERSION); }
std::string TVexarisContextOpenGLESClass::PlatformGetExtensionString() const { return GLString(GL_EXTENSIONS); }

bool TVexarisContextOpenGLESClass::PlatformHasAnyErrors() const { return DrainGLErrors() != 0; }

bool TVexarisContextOpenGLESClass::PlatformHasAnyErrors(std::intptr_t& AError) const {
  AError = static_cast<std::intptr_t>(DrainGLErrors());
  return AError != 0;
}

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

int TVexarisContextOpenGLESClass::GetTextureByTextureIndex(int ATextureIndex) const {
  return TVexarisContextOpenGLES::GetTextureByTextureIndex(ATextureIndex);
}

TBlendSetting TVexarisContextOpenGLESClass::GetDefaultBlending() const {
  if (!DefaultBlendingReady) {
    try {
      DefaultBlending = TBlendSetting::CreateForFMX();
      DefaultBlendingReady = true;
    } catch (...) {
    }
  }
  return DefaultBlending;
}

void TVexarisContextOpenGLESClass::WriteReport(const std::string& AMessage) const {
  const std::string lines[] = {
      Vexaris::Format("Error: %s", {AMessage}),
      Vexaris::Format("Vendor-Name: %s", {PlatformGetVendorName()}),
      Vexaris::Format("Renderer-Name: %s", {PlatformGetRendererName()}),
      Vexaris::Format("Version: %s", {PlatformGetVersion()}),
      Vexaris::Format("Extensions: %s", {PlatformGetExtensionString()}),
      Vexaris::Format("MaxTextureSize: %d", {PlatformMaxTextureSize()}),
      Vexaris::Format("MaxTexture3DSize: %d", {PlatformMaxTexture3DSize()}),
      Vexaris::Format("TextureUnitCount: %d", {PlatformTextureUnitCount()}),
      Vexaris::Format("MaxTextureImageUnits: %d", {PlatformMaxTextureImageUnits()}),
      Vexaris::Format("MaxVertexShaderUniformBlocks: %d", {PlatformMaxVertexShaderUniformBlocks()}),
      Vexaris::Format("MaxFragmentShaderUniformBlocks: %d", {PlatformMaxFragmentShaderUniformBlocks()}),
      Vexaris::Format("MaxUniformBlockSize: %d", {PlatformMaxUniformBlockSize()}),
      Vexaris::Format("MaxDrawBuffers: %d", {PlatformMaxDrawBuffers()}),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // The report is a diagnostic: failing to write it must not hide the original error.
  try {
    namespace fs = std::filesystem;
    const fs::path dir = ContextReportDirectory();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path target = dir / "vexaris3d.context.log";
    const fs::path temp = dir / "vexaris3d.context.log.tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw Exception("cannot write " + temp.string());
    }
    fs::rename(temp, target);
  } catch (const std::exception& E) {
    Log::d(std::string("TVexarisContextOpenGLES: diagnostics report not written: ") + E.what());
  }
}

void TVexarisContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const {
  GLuint generated = 0;
  try {
    if (!Valid()) throw Exception("TVexarisContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!TVexarisContext::IsContextAvailable() || !ATexture || ATexture->PixelFormat() == TPixelFormat::None) return;
    // An error left by someone else would be taken for this creation's: refuse instead of
    // making nothing and reporting success.
    if (const std::uint32_t pending = DrainGLErrors())
      RaiseContextException(nullptr, SCannotCreateTexture, {TTextureDescription(ATexture).Detail(ClassName(), pending)});
    const TTextureDescription desc(ATexture);
    TGLActiveTextureGuard restoreUnit;
    gl.glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(desc.Unit)));
    TGLTextureBindingGuard restoreBinding(desc.Target, desc.Binding);
    GLuint name = static_cast<GLuint>(ATexture->Handle());
    if (name == 0) {
      gl.glGenTextures(1, &generated);
      name = generated;
    }
    gl.glBindTexture(desc.Target, name);
    SetWraps(desc);
    const TTextureStyles styles = EffectiveStyles(desc);
    if (desc.Framework) {
      const TAlphaColorF border = desc.Framework->BorderColor();
      const GLfloat color[4] = {border.R, border.G, border.B, border.A};
      gl.glTexParameterfv(desc.Target, GL_TEXTURE_BORDER_COLOR, color);
    }
    TVexarisContext::DoSetTextureFiltering(ATexture, styles, desc.Target, desc.InternalFormat);
    if (desc.Kind == TVexarisTextureKind::CubeMap) SetCubeLevels(name);
    {
      TPixelStateScope pixelState(ATexture->Width(), ATexture->Height(), desc.Depth, desc.BytesPerPixel, 0);
      const GLint internal = static_cast<GLint>(desc.InternalFormat);
      if (desc.Is3D()) {
        gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 7681.0f);
        const int levels = desc.Framework ? desc.Framework->MipMapLevels() : 0;
        if (desc.Kind == TVexarisTextureKind::ImageTexture3D && levels > 1) {
          gl.glTexParameteri(desc.Target, GL_TEXTURE_BASE_LEVEL, 0);
          gl.glTexParameteri(desc.Target, GL_TEXTURE_MAX_LEVEL, levels);
          for (int level = 0; level < levels; ++level)
            gl.glTexImage3D(desc.Target, level, internal, ATexture->Width(), ATexture->Height(), desc.Depth, 0,
                            desc.Format, desc.DataType, nullptr);
        } else {
          gl.glTexImage3D(desc.Target, 0, internal, ATexture->Width(), ATexture->Height(), desc.Depth, 0, desc.Format,
                          desc.DataType, nullptr);
        }
      } else if (desc.Kind == TVexarisTextureKind::CubeMap) {
        for (int face = 0; face < 6; ++face)
          gl.glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, ATexture->Width(), ATexture->Height(), 0,
                          desc.Format, desc.DataType, nullptr);
      } else {
        gl.glTexImage2D(desc.Target, 0, internal, ATexture->Width(), ATexture->Height(), 0, desc.Format,
                        desc.DataType, nullptr);
      }
      if (const std::uint32_t code = PendingError())
        RaiseContextException(nullptr, SCannotCreateTexture, {desc.Detail(ClassName(), code)});
    }
    if (styles.Contains(TTextureStyle::MipMaps)) gl.glGenerateMipmap(desc.Target);
    if (const std::uint32_t code = PendingError())
      RaiseContextException(nullptr, SCannotCreateTexture, {Vexaris::Format("%s (Error = %d)", {ClassName(), I64(code)})});
    ATexture->SetHandle(name);
  } catch (const std::exception& E) {
    // A name made here is not left behind with a texture that does not own it.
    if (generated != 0 && GLDispatchLoaded()) gl.glDeleteTextures(1, &generated);
    WriteReport(E.what());
    throw;
  }
}

void TVexarisContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const {
  if (!ATexture) return;
  if (TVexarisContext::IsContextAvailable() && ATexture->Handle() != 0) {
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    gl.glDeleteTextures(1, &name);
    if (TVexarisContext::HasAnyErrors())
      RaiseContextException(nullptr, SErrorInContextMethod, {std::string("DoFinalizeTexture")});
  }
  ATexture->SetHandle(0);
}

void TVexarisContextOpenGLESClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const {
  if (!ATexture || !TVexarisContext::IsContextAvailable()) return;
  TTextureDescription desc(ATexture);
  if (!desc.Framework) desc.InternalFormat = GL_RGBA8;
  const void* data = desc.Framework && desc.Framework->Buffer() ? desc.Framework->Buffer() : ABits;
  {
    TGLActiveTextureGuard restoreUnit;
    gl.glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(desc.Unit)));
    TGLTextureBindingGuard restoreBinding(desc.Target, desc.Binding);
    gl.glBindTexture(desc.Target, static_cast<GLuint>(ATexture->Handle()));
    const TTextureStyles styles = EffectiveStyles(desc);
    SetWraps(desc);
    TVexarisContext::DoSetTextureFiltering(ATexture, styles, desc.Target, desc.InternalFormat);
    if (desc.Kind == TVexarisTextureKind::CubeMap) SetCubeLevels(static_cast<GLuint>(ATexture->Handle()));
    if (!styles.Contains(TTextureStyle::RenderTarget)) {
      {
        TPixelStateScope pixelState(ATexture->Width(), ATexture->Height(), desc.Depth, desc.BytesPerPixel, APitch);
        switch (desc.Kind) {
          case TVexarisTextureKind::Texture3D:
          case TVexarisTextureKind::Array2D:
            gl.glTexImage3D(desc.Target, 0, static_cast<GLint>(desc.InternalFormat), ATexture->Width(),
                            ATexture->Height(), desc.Depth, 0, desc.Format, desc.DataType, nullptr);
            break;
          case TVexarisTextureKind::ImageTexture3D:
            break;
          case TVexarisTextureKind::CubeMap:
            for (int face = 0; face < 6; ++face)
              gl.glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, ATexture->Width(), ATexture->Height(),
                                 desc.Format, desc.DataType, data);
            break;
          case TVexarisTextureKind::Texture2D:
            gl.glTexSubImage2D(desc.Target, 0, 0, 0, ATexture->Width(), ATexture->Height(), desc.Format,
                               desc.DataType, data);
            break;
        }
      }
      if (const std::uint32_t code = PendingError())
        RaiseContextException(nullptr, SCannotUploadTexture, {desc.Detail(ClassName(), code)});
    }
    if (styles.Contains(TTextureStyle::MipMaps)) gl.glGenerateMipmap(desc.Target);
  }
  if (TVexarisContext::HasAnyErrors()) RaiseContextException(nullptr, SCannotUploadTexture, {ClassName()});
}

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
    default: break;
  }
  AShader->SetHandle(static_cast<THandle>(TVexarisContext::CompileStageSource(this, static_cast<int>(stage),
                                                                              source.Code)));
}

void TVexarisContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const {
  if (!AShader) return;
  if (TVexarisContext::IsContextAvailable() && AShader->Handle() != 0) {
    gl.glDeleteShader(static_cast<GLuint>(AShader->Handle()));
    if (TVexarisContext::HasAnyErrors())
      RaiseContextException(nullptr, SErrorInContextMethod, {std::string("DoFinalizeShader")});
  }
  AShader->SetHandle(0);
}

// ---- construction ------------------------------------------------------------------------------

TVexarisContextOpenGLES::~TVexarisContextOpenGLES() {
  // The buffer is shared by every context; a new frame size reallocates it anyway.
  ReadBackBuffer.clear();
  ReadBackBuffer.shrink_to_fit();
}

void TVexarisContextOpenGLES::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                               TMultisample AMultisample, bool ADepthStencil) {
  FPointOrigin = GL_LOWER_LEFT;
  ReadBackBuffer.clear();
  TVexarisContext::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TVexarisContextOpenGLES::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  if (IsContextAvailable()) {
    gl.glEnable(GL_TEXTURE_3D);
    gl.glEnable(GL_TEXTURE_CUBE_MAP);
  }
  FPointOrigin = GL_LOWER_LEFT;
  ReadBackBuffer.clear();
  TVexarisContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

int TVexarisContextOpenGLES::GetTextureByTextureIndex(int ATextureIndex) {
  return (ATextureIndex >= 1 && ATextureIndex <= 31) ? GL_TEXTURE0 + ATextureIndex : GL_TEXTURE0;
}

// ---- states ------------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DoSetContextState(TContextState AState) {
  if (InsideMultipleSetContextState() || !IsContextAvailable()) return;
  switch (AState) {
    case TContextState::cs2DScene:
    case TContextState::cs3DScene: break;
    case TContextState::csZTestOn:
      gl.glEnable(GL_DEPTH_TEST);
      gl.glDepthFunc(GL_LEQUAL);
      break;
    case TContextState::csZTestOff: gl.glDisable(GL_DEPTH_TEST); break;
    case TContextState::csZWriteOn: gl.glDepthMask(GL_TRUE); break;
    case TContextState::csZWriteOff: gl.glDepthMask(GL_FALSE); break;
    case TContextState::csAlphaBlendOn: gl.glEnable(GL_BLEND); break;
    case TContextState::csAlphaBlendOff: gl.glDisable(GL_BLEND); break;
    case TContextState::csStencilOn: gl.glEnable(GL_STENCIL_TEST); break;
    case TContextState::csStencilOff: gl.glDisable(GL_STENCIL_TEST); break;
    case TContextState::csColorWriteOn: gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
    case TContextState::csColorWriteOff: gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
    case TContextState::csScissorOn: gl.glEnable(GL_SCISSOR_TEST); break;
    case TContextState::csScissorOff: gl.glDisable(GL_SCISSOR_TEST); break;
    case TContextState::csFrontFace:
      gl.glFrontFace(GL_CW);
      gl.glCullFace(GL_BACK);
      gl.glEnable(GL_CULL_FACE);
      break;
    case TContextState::csBackFace:
      gl.glFrontFace(GL_CW);
      gl.glCullFace(GL_FRONT);
      gl.glEnable(GL_CULL_FACE);
      break;
    case TContextState::csAllFace: gl.glDisable(GL_CULL_FACE); break;
  }
}

void TVexarisContextOpenGLES::DoApplyContextStates(TContextStates AStates) {
  if (!IsContextAvailable()) return;
  using S = TContextState;
  auto pair = [&](S AOn, S AOff, auto AEnable, auto ADisable) {
    if (AStates.Contains(AOff)) ADisable();
    else if (AStates.Contains(AOn)) AEnable();
  };
  pair(S::csZWriteOn, S::csZWriteOff, [] { gl.glDepthMask(GL_TRUE); }, [] { gl.glDepthMask(GL_FALSE); });
  pair(
      S::csZTestOn, S::csZTestOff,
      [] {
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LEQUAL);
      },
      [] { gl.glDisable(GL_DEPTH_TEST); });
  pair(S::csAlphaBlendOn, S::csAlphaBlendOff, [] { gl.glEnable(GL_BLEND); }, [] { gl.glDisable(GL_BLEND); });
  pair(S::csStencilOn, S::csStencilOff, [] { gl.glEnable(GL_STENCIL_TEST); }, [] { gl.glDisable(GL_STENCIL_TEST); });
  pair(
      S::csColorWriteOn, S::csColorWriteOff, [] { gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); },
      [] { gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); });
  pair(S::csScissorOn, S::csScissorOff, [] { gl.glEnable(GL_SCISSOR_TEST); }, [] { gl.glDisable(GL_SCISSOR_TEST); });
  if (AStates.Contains(S::csFrontFace) || AStates.Contains(S::csBackFace)) {
    gl.glFrontFace(GL_CW);
    gl.glCullFace(AStates.Contains(S::csFrontFace) ? GL_BACK : GL_FRONT);
    gl.glEnable(GL_CULL_FACE);
  } else if (AStates.Contains(S::csAllFace)) {
    gl.glDisable(GL_CULL_FACE);
  }
}

void TVexarisContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  if (!TVexarisContext::Valid()) return;
  gl.glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
  if (PendingError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetStencilOp")});
}

void TVexarisContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
  if (!TVexarisContext::Valid()) return;
  gl.glStencilFunc(StencilFuncToGL(AFunc), static_cast<GLint>(ARef), AMask);
  if (PendingError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetStencilFunc")});
}

void TVexarisContextOpenGLES::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
  if (!TVexarisContext::Valid()) return;
  GLbitfield mask = 0;
  GLboolean depthMask = GL_TRUE;
  const bool depth = FDepthStencil && ATarget.Contains(TClearTarget::Depth);
  if (depth) {
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    gl.glDepthMask(GL_TRUE);
    gl.glClearDepthf(ADepth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (FDepthStencil && ATarget.Contains(TClearTarget::Stencil)) {
    gl.glClearStencil(static_cast<GLint>(AStencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (ATarget.Contains(TClearTarget::Color)) {
    gl.glClearColor(((AColor >> 16) & 0xFF) / 255.0f, ((AColor >> 8) & 0xFF) / 255.0f, (AColor & 0xFF) / 255.0f,
                    ((AColor >> 24) & 0xFF) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  gl.glClear(mask);
  std::uint32_t code = PendingError();
  // The depth write mask comes back also when the clear failed.
  if (depth) gl.glDepthMask(depthMask);
  if (code == 0) code = PendingError();
  if (code) RaiseContextException(this, SErrorInContextMethod, {Vexaris::Format("DoClear (Error = %d)", {I64(code)})});
}

void TVexarisContextOpenGLES::DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth,
                                        std::uint32_t AStencil) {
  if (!TVexarisContext::Valid()) return;
  GLbitfield mask = 0;
  GLboolean depthMask = GL_TRUE;
  const bool depth = FDepthStencil && ATarget.Contains(TRenderTarget::Depth);
  if (depth) {
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    gl.glDepthMask(GL_TRUE);
    gl.glClearDepthf(ADepth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (FDepthStencil && ATarget.Contains(TRenderTarget::Stencil)) {
    gl.glClearStencil(static_cast<GLint>(AStencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (ATarget.Contains(TRenderTarget::Color_0)) {
    gl.glClearColor(((AColor >> 16) & 0xFF) / 255.0f, ((AColor >> 8) & 0xFF) / 255.0f, (AColor & 0xFF) / 255.0f,
                    ((AColor >> 24) & 0xFF) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  gl.glClear(mask);
  if (depth) gl.glDepthMask(depthMask);
  if (const std::uint32_t code = PendingError())
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", {std::string("DoClearEx"), I64(code)});
}

void TVexarisContextOpenGLES::DoClearBufferFloat(int ABuf, const float* APtr) {
  gl.glClearBufferfv(GL_COLOR, ABuf, APtr);
}

std::uint32_t TVexarisContextOpenGLES::BarrierBitValue(TMemoryBarrierFlag ABit) {
  using B = TMemoryBarrierFlag;
  switch (ABit) {
    case B::VertexAttribArrayBarrierBit: return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case B::ElementArrayBarrierBit: return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case B::UniformBarrierBit: return GL_UNIFORM_BARRIER_BIT;
    case B::TextureFetchBarrierBit: return GL_TEXTURE_FETCH_BARRIER_BIT;
    case B::ShaderImageAccessBarrierBit: return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case B::CommandBarrierBit: return GL_COMMAND_BARRIER_BIT;
    case B::PixelBufferBarrierBit: return GL_PIXEL_BUFFER_BARRIER_BIT;
    case B::TextureUpdateBarrierBit: return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case B::BufferUpdateBarrierBit: return GL_BUFFER_UPDATE_BARRIER_BIT;
    case B::FrameBufferBarrierBit: return GL_FRAMEBUFFER_BARRIER_BIT;
    case B::TransformFeedbackBarrierBit: return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case B::AtomicCounterBarrierBit: return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case B::ShaderStorageBarrierBit: return GL_SHADER_STORAGE_BARRIER_BIT;
  }
  return 0;
}

void TVexarisContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags ABits) {
  gl.glMemoryBarrier(BarrierBitsValue(ABits));
}
void TVexarisContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag ABit) { gl.glMemoryBarrier(BarrierBitValue(ABit)); }
void TVexarisContextOpenGLES::FetchMemoryBarrierBit() { gl.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT); }
void TVexarisContextOpenGLES::SetFlatShading() { gl.glShadeModel(GL_FLAT); }
void TVexarisContextOpenGLES::SetSmoothShading() { gl.glShadeModel(GL_SMOOTH); }

// ---- blending ----------------------------------------------------------------------------------

void TVexarisContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue) {
  DisableBlendingBuffers();
  if (AValue.Enabled) gl.glEnable(GL_BLEND);
  else gl.glDisable(GL_BLEND);
  FBlendingBuffers[0] = AValue;
  if (!IsContextAvailable()) return;
  gl.glBlendEquationSeparate(BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
  gl.glBlendFuncSeparate(BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                         BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  if (const std::uint32_t code = PendingError())
    Log::d(Vexaris::Format("(TVexarisContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                  {I64(BlendEquationToGL(AValue.Func)), I64(BlendEquationToGL(AValue.AlphaFunc)),
                   I64(BlendFactorToGL(AValue.ColorSource)), I64(BlendFactorToGL(AValue.ColorDest)),
                   I64(BlendFactorToGL(AValue.AlphaSource)), I64(BlendFactorToGL(AValue.AlphaDest)), I64(code)}));
}

void TVexarisContextOpenGLES::SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) {
  // The setting array has 32 slots whatever the driver reports.
  if (AIndex >= static_cast<std::uint32_t>(BlendSettingCount)) return;
  const int n = DrawBufferCount();
  if (n <= 0 || AIndex >= static_cast<std::uint32_t>(n)) {
    FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
    return;
  }
  FBlendingBuffers[AIndex] = AValue;
  if (AValue.Enabled) gl.glEnablei(GL_BLEND, AIndex);
  else gl.glDisablei(GL_BLEND, AIndex);
  if (AValue.Enabled && IsContextAvailable()) {
    gl.glBlendEquationSeparatei(AIndex, BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    gl.glBlendFuncSeparatei(AIndex, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                            BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  }
}

void TVexarisContextOpenGLES::EnableBlendingBuffers() {
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting s = TBlendSetting::Create(true);
  for (int i = 0; i < DrawBufferCount(); ++i) FBlendingBuffers[i] = s;
  gl.glEnable(GL_BLEND);
  gl.glBlendEquationSeparate(BlendEquationToGL(s.Func), BlendEquationToGL(s.AlphaFunc));
  gl.glBlendFuncSeparate(BlendFactorToGL(s.ColorSource), BlendFactorToGL(s.ColorDest), BlendFactorToGL(s.AlphaSource),
                         BlendFactorToGL(s.AlphaDest));
}

void TVexarisContextOpenGLES::DisableBlendingBuffers() {
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting s = TBlendSetting::Create(false);
  for (int i = 0; i < DrawBufferCount(); ++i) SetBlendingByIndex(static_cast<std::uint32_t>(i), s);
  gl.glDisable(GL_BLEND);
}

// ---- two-sided stencil, polygon offset, smoothing, point sprites -------------------------------

void TVexarisContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) {
  gl.glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
  gl.glActiveStencilFaceEXT(GL_BACK);
  gl.glStencilOp(StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail), StencilOpExToGL(ABackFaceZPass));
  gl.glStencilMask(ABackStencilMask);
  gl.glActiveStencilFaceEXT(GL_FRONT);
  gl.glStencilOp(StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail), StencilOpExToGL(AFrontFaceZPass));
  gl.glStencilMask(AFrontStencilMask);
  if (PendingError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetTwoSidedRendering")});
}

void TVexarisContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  if (AMode == pofOffsetFillOn) {
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    gl.glPolygonOffset(AFactor, AUnits);
  } else {
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

void TVexarisContextOpenGLES::DoSetSmoothMode(TSmoothTargets ATargets) {
  FSmoothTargets = ATargets;
  const std::pair<TSmoothTarget, GLenum> modes[] = {
      {stPoints, GL_POINT_SMOOTH}, {stLines, GL_LINE_SMOOTH}, {stPolygons, GL_POLYGON_SMOOTH}};
  for (const auto& [target, cap] : modes) {
    if (ATargets.Contains(target)) gl.glEnable(cap);
    else gl.glDisable(cap);
  }
}

void TVexarisContextOpenGLES::DoSetPointSprites(bool AEnabled) {
  if (!AEnabled) {
    gl.glDisable(GL_POINT_SPRITE);
    return;
  }
  gl.glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  gl.glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  gl.glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  gl.glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  gl.glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  gl.glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  gl.glEnable(GL_POINT_SPRITE);
}

void TVexarisContextOpenGLES::DoSetPointSpriteTextureMode() {
  gl.glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- viewport, screen rectangle, ortho ---------------------------------------------------------

void TVexarisContextOpenGLES::StorePreviousContextSize() { gl.glGetIntegerv(GL_VIEWPORT, FOldViewport.data()); }

void TVexarisContextOpenGLES::SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) {
  gl.glViewport(AXOfs, AYOfs, AWidth, AHeight);
}

void TVexarisContextOpenGLES::SetContextSize(const TVexarisContextSize& ASize) {
  gl.glViewport(ASize[0], ASize[1], ASize[2], ASize[3]);
}

void TVexarisContextOpenGLES::GetContextSize(TVexarisContextSize& ASize) { gl.glGetIntegerv(GL_VIEWPORT, ASize.data()); }

void TVexarisContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
  gl.glPushMatrix();
  gl.glLoadIdentity();
  gl.glMatrixMode(GL_PROJECTION);
  gl.glPushMatrix();
  gl.glLoadIdentity();
  gl.glOrtho(0, 1, 1, 0, 0, 1);
  gl.glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
  gl.glBegin(GL_QUADS);
  gl.glVertex2f(0, 0);
  gl.glVertex2f(0, 1);
  gl.glVertex2f(1, 1);
  gl.glVertex2f(1, 0);
  gl.glEnd();
  gl.glPopMatrix();
  gl.glMatrixMode(GL_MODELVIEW);
  gl.glPopMatrix();
}

void TVexarisContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
  GLint mode = GL_MODELVIEW;
  gl.glGetIntegerv(GL_MATRIX_MODE, &mode);
  FOrthoMatrixModes.push_back(static_cast<std::uint32_t>(mode));
  gl.glPushMatrix();
  gl.glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TVexarisContextOpenGLES::BeginOrtho(const TOrthographicData& AData) {
  BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
}

void TVexarisContextOpenGLES::EndOrtho() {
  if (FOrthoMatrixModes.empty()) return;
  const std::uint32_t mode = FOrthoMatrixModes.back();
  FOrthoMatrixModes.pop_back();
  GLint current = GL_MODELVIEW;
  gl.glGetIntegerv(GL_MATRIX_MODE, &current);
  gl.glMatrixMode(mode);
  gl.glPopMatrix();
  gl.glMatrixMode(static_cast<GLenum>(current));
}

// ---- read-back ---------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) {
  if (!TVexarisContext::Valid()) return;
  // Bitmaps live in client memory here: the read-back path serves them.
  TVexarisContext::DoCopyToBitmap(ADest, ARect);
}

void TVexarisContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect) {
  try {
    if (!TVexarisContext::Valid()) return;
    TFrameBufferObject* frame = DefaultFrameBuf();
    if (!frame) return;
    const TSize size = frame->Size();
    if (size.cx != FWidth || size.cy != FHeight)
      throw EAbort(Vexaris::Format("context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d",
                          {size.cx, FWidth, size.cy, FHeight}));
    if (size.cx != ARect.Width() || size.cy != ARect.Height())
      throw EAbort(
          Vexaris::Format("context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d",
                 {size.cx, ARect.Width(), size.cy, ARect.Height()}));
    constexpr int bytesPerPixel = 4;
    const std::size_t stride = static_cast<std::size_t>(size.cx) * bytesPerPixel;
    const std::size_t total = stride * static_cast<std::size_t>(size.cy);
    if (ReadBackBuffer.size() != total) ReadBackBuffer.assign(total, 0);
    {
      frame->Bind(this);
      struct TUnbind {
        TFrameBufferObject* F;
        TVexarisContextOpenGLES* C;
        ~TUnbind() { F->Unbind(C); }
      } unbind{frame, this};
      TGLPixelStoreGuard tight;
      gl.glReadPixels(0, 0, size.cx, size.cy, GL_BGRA, GL_UNSIGNED_BYTE, ReadBackBuffer.data());
    }
    // Rows come bottom-up from the driver.
    const int rows = ARect.Height();
    const std::size_t rowBytes = static_cast<std::size_t>(ARect.Width()) * bytesPerPixel;
    auto* dest = static_cast<std::uint8_t*>(ABits);
    for (int i = 0; i < rows; ++i)
      std::memcpy(dest + static_cast<std::ptrdiff_t>(rows - i - 1) * APitch, ReadBackBuffer.data() + i * stride,
                  rowBytes);
    if (HasAnyErrors()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoCopyToBits")});
  } catch (const std::exception& E) {
    Log::d(Vexaris::Format("TVexarisContextOpenGLES.DoCopyToBits: %s", {std::string(E.what())}));
    throw;
  }
}

// ---- drawing -----------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DrawPass(std::uint32_t AMode, int AIndexSize, int ACount, const void* AIndices,
                                       int AVertexCount) {
  DrawCallCount.fetch_add(1);
  const std::int64_t instances = FInstanceCount > 0 ? FInstanceCount : 1;
  DrawVertexCount.fetch_add(static_cast<std::int64_t>(AVertexCount) * instances);
  DrawIndexCount.fetch_add(static_cast<std::int64_t>(ACount) * instances);
  DrawInstanceCount.fetch_add(instances);
  if (FInstanceCount <= 0) {
    if (AIndexSize == 2) {
      if (ACount > 0) gl.glDrawElements(AMode, ACount, GL_UNSIGNED_SHORT, AIndices);
      else gl.glDrawArrays(AMode, 0, AVertexCount);
    } else if (AIndexSize == 4) {
      gl.glDrawElements(AMode, ACount, GL_UNSIGNED_INT, AIndices);
    } else {
      throw Exception("DrawElements(2): invalid index size");
    }
    return;
  }
  if (!FInstanceVAO) AllocateInstanceBuffer();
  struct TInstanceScope {
    TVexarisContextOpenGLES* C;
    bool Bound = false;
    ~TInstanceScope() {
      for (GLuint location = 12; location <= 15; ++location) gl.glVertexAttribDivisor(location, 0);
      try {
        if (Bound) C->FInstanceVAO->Unbind();
      } catch (const std::exception& E) {
        Log::d(E.what());
      }
      C->UnsetInstances();
    }
  } scope{this};
  FInstanceVAO->Bind();
  scope.Bound = true;
  for (GLuint column = 0; column < 4; ++column) {
    const GLuint location = 12 + column;
    gl.glEnableVertexAttribArray(location);
    gl.glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void*>(std::uintptr_t(column * 16)));
    gl.glVertexAttribDivisor(location, 1);
  }
  // Indices live in client memory (or the bound element buffer), not in the instance buffer.
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (AIndexSize == 2)
    gl.glDrawElementsInstanced(AMode, ACount, GL_UNSIGNED_SHORT, AIndices, FInstanceCount);
  else if (AIndexSize == 4)
    gl.glDrawElementsInstanced(AMode, ACount, GL_UNSIGNED_INT, AIndices, FInstanceCount);
  else
    throw Exception("DrawElements(1): invalid index size");
  gl.glBindBuffer(GL_ARRAY_BUFFER, FInstanceVAO->Handle());
}

void TVexarisContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices, const TVertexDeclaration& AVertexDeclaration,
                                                    int AVertexSize, int AVertexCount, int AIndexSize,
                                                    int AIndexCount) {
  try {
    const TBlendSettings savedBlendings = GetBlendings();
    auto kind = static_cast<TVexarisPrimitivesKind>(AKind);
    float lineWidth = 1.0f;
    if (!TVexarisContext::Valid()) return;

    TMeshBufferObject* cache = FCurrentCache;
    std::unique_ptr<TMemoryStream> stream;
    TBufferObject* positionBuffer = nullptr;
    bool staticBound = false;
    bool layered = false;
    bool blendWasOn = false;
    bool depthWasOn = false;
    // Everything this draw changes goes back on every way out, failures included.
    struct TRestore {
      TVexarisContextOpenGLES* C;
      TMeshBufferObject* Cache;
      TBufferObject*& PositionBuffer;
      bool& StaticBound;
      bool& Layered;
      bool& BlendWasOn;
      bool& DepthWasOn;
      const TBlendSettings& Saved;
      ~TRestore() {
        for (GLuint location = 0; location < 16; ++location) gl.glDisableVertexAttribArray(location);
        gl.glLineWidth(1.0f);
        try {
          if (Layered) {
            if (!BlendWasOn) C->SetContextState(TContextState::csAlphaBlendOff);
            if (DepthWasOn) C->SetContextState(TContextState::csZTestOn);
            C->SetBlendings(Saved);
          }
          if (StaticBound) Cache->UnbindStaticVertices();
          if (PositionBuffer && PositionBuffer->Binded()) PositionBuffer->Unbind();
        } catch (const std::exception& E) {
          Log::d(E.what());
        }
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        C->FCurrentCache = nullptr;
        C->FCurrentLayeredMaterial = nullptr;
      }
    } restore{this, cache, positionBuffer, staticBound, layered, blendWasOn, depthWasOn, savedBlendings};

    int positionStride = AVertexSize;
    int positionOffset = 0;
    for (const TVertexElement& element : AVertexDeclaration)
      if (element.Format == TVertexFormat::Vertex) {
        positionOffset = element.Offset;
        break;
      }
    const std::uint8_t* positionBase = static_cast<const std::uint8_t*>(AVertices);
    const std::uint8_t* attributeBase = static_cast<const std::uint8_t*>(AVertices);
    bool attributesFromStatic = false;

    if (cache) {
      kind = cache->Kind();
      lineWidth = cache->LineWidth();
      if (cache->IsCompressed(TMeshBufferComponent::Vertex)) {
        stream = cache->Decompress(TMeshBufferComponent::Vertex);
        positionBase = stream ? static_cast<const std::uint8_t*>(stream->Memory()) : nullptr;
        positionStride = 12;
        positionOffset = 0;
        attributesFromStatic = cache->IsStaticBufferAvailable();
      } else if (cache->IsCompressed(TMeshBufferComponent::All)) {
        stream = cache->Decompress(TMeshBufferComponent::All);
        positionBase = attributeBase = stream ? static_cast<const std::uint8_t*>(stream->Memory()) : nullptr;
      } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        positionBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (!positionBuffer) throw Exception("uncompressed vertex position framebuffer not available");
        positionStride = 12;
        if (positionBuffer->Bind() <= 0) throw Exception("failed to draw buffer - buffer object empty");
        positionBase = nullptr;
        attributesFromStatic = cache->IsStaticBufferAvailable();
      } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        attributesFromStatic = cache->IsStaticBufferAvailable();
        if (attributesFromStatic) positionBase = attributeBase = nullptr;
      } else {
        throw Exception("cache used, but no meshbuffer object found ...");
      }
    } else if (!AVertices) {
      return;
    }

    // Client arrays need client memory.
    if ((positionBase == nullptr && !positionBuffer && !attributesFromStatic) ||
        (attributeBase == nullptr && !attributesFromStatic && AVertexDeclaration.size() > 1))
      throw Exception("failed to draw buffer - no vertex data");
    // Positions are pointed at while their source is bound; the other attributes may come from
    // another buffer.
    if (attributesFromStatic && !positionBuffer && positionBase == nullptr) {
      cache->BindStaticVertices();
      staticBound = true;
    }
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, positionStride, positionBase + positionOffset);
    gl.glEnableVertexAttribArray(0);
    if (positionBuffer) {
      positionBuffer->Unbind();
      if (attributesFromStatic) attributeBase = nullptr;
    } else if (stream && attributesFromStatic) {
      attributeBase = nullptr;
    }
    if (attributesFromStatic && !staticBound) {
      cache->BindStaticVertices();
      staticBound = true;
    }
    for (const TVertexElement& element : AVertexDeclaration) {
      GLuint location = 0;
      GLint components = 0;
      GLenum type = GL_FLOAT;
      GLboolean normalized = GL_FALSE;
      switch (element.Format) {
        case TVertexFormat::Vertex: continue;
        case TVertexFormat::Normal: location = 1; components = 3; break;
        case TVertexFormat::Color0: case TVertexFormat::Color1: case TVertexFormat::Color2: case TVertexFormat::Color3:
          location = 2 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::Color0));
          components = 4;
          type = GL_UNSIGNED_BYTE;
          normalized = GL_TRUE;
          break;
        case TVertexFormat::ColorF0: case TVertexFormat::ColorF1: case TVertexFormat::ColorF2: case TVertexFormat::ColorF3:
          location = 2 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::ColorF0));
          components = 4;
          break;
        case TVertexFormat::TexCoord0: case TVertexFormat::TexCoord1: case TVertexFormat::TexCoord2:
        case TVertexFormat::TexCoord3:
          location = 6 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::TexCoord0));
          components = 2;
          break;
        case TVertexFormat::BiNormal: location = 10; components = 3; break;
        case TVertexFormat::Tangent: location = 11; components = 3; break;
        default: continue;
      }
      gl.glVertexAttribPointer(location, components, type, normalized, AVertexSize, attributeBase + element.Offset);
      gl.glEnableVertexAttribArray(location);
    }

    GLenum mode = GL_TRIANGLES;
    switch (kind) {
      case TVexarisPrimitivesKind::Points: mode = GL_POINTS; break;
      case TVexarisPrimitivesKind::Lines: mode = GL_LINES; break;
      case TVexarisPrimitivesKind::LineLoop: mode = GL_LINE_LOOP; break;
      case TVexarisPrimitivesKind::LineStrip: mode = GL_LINE_STRIP; break;
      case TVexarisPrimitivesKind::TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
      case TVexarisPrimitivesKind::TriangleFan: mode = GL_TRIANGLE_FAN; break;
      default: mode = GL_TRIANGLES; break;
    }
    if (mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP) gl.glLineWidth(lineWidth);

    ILayeredMaterial* layers = FCurrentLayeredMaterial;
    const int passes = layers ? layers->GetMaterialsCount() + 1 : 1;
    if (layers) {
      layered = true;
      blendWasOn = GetCurrentState(TContextState::csAlphaBlendOn);
      depthWasOn = gl.glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
      if (!blendWasOn) SetContextState(TContextState::csAlphaBlendOff);
      TBlendSettings zero{};
      SetBlendings(zero);
    }
    for (int pass = 0; pass < passes; ++pass) {
      TMaterial* material = nullptr;
      if (pass > 0) {
        if (!blendWasOn) SetContextState(TContextState::csAlphaBlendOn);
        if (pass == 1) {
          SetContextState(TContextState::csZTestOff);
          TBlendSettings layeredBlend;
          layeredBlend.fill(TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
          SetBlendings(layeredBlend);
        }
        TMaterialSource* layer = layers->GetMaterialItem(this, pass - 1);
        material = TMaterialSource::ValidMaterial(layer);
        if (!material) continue;
        BindMaterial(material);
      }
      if (cache) {
        const std::intptr_t bytes = cache->BindStaticIndices();
        struct TUnbindIndices {
          TMeshBufferObject* C;
          ~TUnbindIndices() {
            try {
              C->UnbindStaticIndices();
            } catch (const std::exception& E) {
              Log::d(E.what());
            }
          }
        } unbindIndices{cache};
        if (bytes > 0 && AIndexSize > 0)
          DrawPass(mode, AIndexSize, static_cast<int>(bytes / AIndexSize), nullptr, AVertexCount);
      } else {
        DrawPass(mode, AIndexSize, AIndexCount, AIndices, AVertexCount);
      }
      if (material) UnbindMaterial(material);
    }
    // An error of the draw is this draw's, not the next caller's.
    if (const std::uint32_t code = PendingError())
      RaiseContextException(this, SErrorInContextMethod, {Vexaris::Format("DoDrawPrimitivesBatch: Error = %d", {I64(code)})});
  } catch (const std::exception& E) {
    throw Exception(std::string("Exception in TVexarisContextOpenGLES.DoDrawPrimitivesBatch(): ") + E.what());
  }
}

// ---- shader variables --------------------------------------------------------------------------

template <class F>
void TVexarisContextOpenGLES::SetVariable(const std::string& AName, F ASet) {
  try {
    TShaderProgram* program = GetCurrentProgram();
    if (IsContextAvailable() && program) {
      const auto& variables = program->Variables();
      const auto it = variables.find(AName);
      if (it != variables.end()) ASet(it->second);
    }
    if (HasAnyErrors()) RaiseContextException(this, SCannotFindShaderVariable, {AName});
  } catch (...) {
    if (!IsInDesignTime) throw;
  }
}

void TVexarisContextOpenGLES::DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    if (AData.empty()) return;
    const TVector3D& v = AData.front();
    switch (AVar.Kind) {
      case TContextShaderVariableKind::Float: gl.glUniform1f(AVar.Index, v.X); break;
      case TContextShaderVariableKind::Float2: gl.glUniform2f(AVar.Index, v.X, v.Y); break;
      case TContextShaderVariableKind::Float3: gl.glUniform3f(AVar.Index, v.X, v.Y, v.Z); break;
      default: {
        const auto count = static_cast<GLsizei>(std::min<std::size_t>(AData.size(), std::max(AVar.Size, 0)));
        static_assert(sizeof(TVector3D) == 4 * sizeof(float));
        if (count > 0) gl.glUniform4fv(AVar.Index, count, &AData.front().X);
        break;
      }
    }
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    if (!ATexture) return;
    try {
      const int unit = AVar.TextureUnit;
      auto* vexaris = dynamic_cast<TVexarisTexture*>(ATexture);
      if (vexaris) vexaris->SetTextureUnit(unit);
      gl.glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(unit)));
      GLenum target = GL_TEXTURE_2D;
      if (vexaris) {
        switch (vexaris->Kind()) {
          case TVexarisTextureKind::Texture3D:
          case TVexarisTextureKind::ImageTexture3D: target = GL_TEXTURE_3D; break;
          case TVexarisTextureKind::Array2D: target = GL_TEXTURE_2D_ARRAY; break;
          case TVexarisTextureKind::CubeMap: target = GL_TEXTURE_CUBE_MAP; break;
          default: break;
        }
      }
      gl.glBindTexture(target, static_cast<GLuint>(ATexture->Handle()));
      gl.glUniform1i(AVar.Index, unit);
      if (vexaris && vexaris->Kind() == TVexarisTextureKind::ImageTexture3D && !vexaris->ImageAccessable())
        gl.glBindImageTexture(0, static_cast<GLuint>(ATexture->Handle()), vexaris->CurrentMipMapLevel(), GL_TRUE, 0,
                              GL_WRITE_ONLY, GL_RGBA8);
    } catch (const std::exception& E) {
      RaiseContextException(this, "Failed to initialize texture: %s", {std::string(E.what())});
    }
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    // One matrix is given: never read past it, whatever size the uniform has.
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(float));
    gl.glUniformMatrix4fv(AVar.Index, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&AMatrix));
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    const int kind = static_cast<int>(AVar.Kind);
    if (kind == 6 && !AValue.empty()) gl.glUniform1i(AVar.Index, AValue.front());
    else if (kind == 7 && !AValue.empty())
      gl.glUniform1iv(AVar.Index, static_cast<GLsizei>(AValue.size()), AValue.data());
  });
}

}  // namespace Vexaris
