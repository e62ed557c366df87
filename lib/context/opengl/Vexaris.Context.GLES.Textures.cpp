/*
 * Creates, updates and frees the GL objects behind framework textures, and copies the default
 * framebuffer into client memory. Creation and update both gather a texture's settings into one
 * description, bind it under guards that restore the active unit and binding, set wraps and
 * filters, and issue the image calls inside a pixel-store state. Creation stores the GL name
 * together with the current GL generation, and later calls reuse or delete that name only while
 * its generation is live. A failed creation also writes a driver report before the error goes on.
 * Read-back goes through one buffer shared by all contexts.
 */
#include "context/opengl/Vexaris.Context.GLES.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "context/opengl/Vexaris.Context.GLES.Internal.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/ContextConsts.h"
#include "rtl/AtomicFile.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

// Texture creation, upload and freeing, the diagnostics report of a failed creation, and the
// read-back of the default framebuffer.

namespace Vexaris {

using GLESDetail::I64;

namespace {

// Reused by DoCopyToBits; resized only when the frame size changes.
std::vector<std::uint8_t> ReadBackBuffer;
std::string ReportDirectory;

// What every texture operation needs to know of a texture.
struct TTextureDescription {
  // Null for a plain TTexture; the defaults below then stay in force: a 2D texture on unit 0 with
  // RGBA8 storage and BGRA bytes.
  TVexarisTexture* Framework = nullptr;
  int Unit = 0;
  TVexarisTextureKind Kind = TVexarisTextureKind::Texture2D;
  std::uint32_t Target = GL_TEXTURE_2D;
  std::uint32_t Binding = GL_TEXTURE_BINDING_2D;
  // Stays 0 for a plain texture, which never reaches the 3D image calls because its Kind remains
  // Texture2D.
  int Depth = 0;
  std::uint32_t WrapS = GL_REPEAT, WrapT = GL_REPEAT, WrapR = GL_REPEAT;
  TTextureStyles Styles;
  std::uint32_t InternalFormat = GL_RGBA8, Format = GL_BGRA, DataType = GL_UNSIGNED_BYTE;
  int BytesPerPixel = 4;

  // ATexture is dereferenced at once, so callers must rule out null first. The dynamic cast
  // decides whether the GL settings come from the texture itself or from the defaults.
  explicit TTextureDescription(TTexture* ATexture) {
    Styles = ATexture->Style();
    Framework = dynamic_cast<TVexarisTexture*>(ATexture);
    if (!Framework) {
      BytesPerPixel = PixelFormatExBytes[static_cast<int>(ATexture->PixelFormat())];
      return;
    }
    // A negative unit becomes 0, so -1 selects the first unit.
    Unit = std::max(Framework->TextureUnit(), 0);
    Kind = Framework->Kind();
    Target = GLTextureTarget(Kind);
    Binding = GLTextureBindingQuery(Kind);
    Depth = Framework->Depth();
    WrapS = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapS()));
    WrapT = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapT()));
    WrapR = static_cast<std::uint32_t>(TVexarisTextureWrapHelper::ToValue(Framework->WrapR()));
    // Both style sets are merged here, so EffectiveStyles sees a render-target or mipmap flag
    // whichever set it came from.
    Styles = Styles + Framework->StyleEx();
    Framework->GetFormatAndType(InternalFormat, Format, DataType);
    // Rows are measured in the pixels the caller hands over, which need not be the size of the
    // internal format.
    BytesPerPixel = GLPixelBytes(Format, DataType);
    // A zero size means the format and type pair gave no answer; the size of the component format
    // then stands in, so that rows are not measured as zero bytes.
    if (BytesPerPixel == 0) BytesPerPixel = PixelFormatExBytes[static_cast<int>(Framework->Components())];
  }

  // A 2D array counts as 3D because its storage also goes through glTexImage3D, with Depth as the
  // number of layers.
  bool Is3D() const {
    return Kind == TVexarisTextureKind::Texture3D || Kind == TVexarisTextureKind::ImageTexture3D ||
           Kind == TVexarisTextureKind::Array2D;
  }

  // The argument of the creation and upload messages.
  std::string Detail(const std::string& AClassName, std::uint32_t ACode) const {
    // A framework texture can name its formats; a plain one has only the raw GL numbers to show.
    if (Framework)
      return Vexaris::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
                    {AClassName, I64(ACode), TPixelFormatExHelper::ToString(Framework->Components()),
                     TPixelFormatExHelper::ToString(Framework->Format()),
                     TVexarisTextureDataTypeHelper::ToString(Framework->DataType())});
    return Vexaris::Format("%s (Error = %d) internal-format=%d, format=%d", {AClassName, I64(ACode), I64(InternalFormat),
                                                                    I64(Format)});
  }
};

// Acts on whatever is bound to the target of the active unit, so the texture must be bound first.
// The R wrap is sent only for kinds that have a third coordinate.
void SetWraps(const TTextureDescription& ADesc) {
  gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(ADesc.WrapS));
  gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(ADesc.WrapT));
  if (ADesc.Is3D()) gl.glTexParameteri(ADesc.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(ADesc.WrapR));
}

// Render targets other than cube maps get no mipmaps.
TTextureStyles EffectiveStyles(const TTextureDescription& ADesc) {
  // Works on a copy, and both the filter choice and glGenerateMipmap must use this result: a
  // mipmap filter on a texture without its levels would make it incomplete.
  TTextureStyles styles = ADesc.Styles;
  if (ADesc.Kind != TVexarisTextureKind::CubeMap && styles.Contains(TTextureStyle::RenderTarget) &&
      styles.Contains(TTextureStyle::MipMaps))
    styles.Exclude(TTextureStyle::MipMaps);
  return styles;
}

// The cube map must already be bound; AName serves only the message. GL errors stay recorded until
// they are read, so a failure of the wrap or filter calls before this can also surface here.
void SetCubeLevels(GLuint AName) {
  gl.glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
  gl.glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, CubeMapMaxLevel);
  if (const std::uint32_t code = PendingGLError())
    throw Exception(Vexaris::Format("failed to create texture storage for cubemap @%d (error = %d)", {I64(AName), I64(code)}));
}

// Runs ABody inside the pixel-store state of an upload; the state is popped on every way out.
template <class F>
void WithPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch, F ABody) {
  // Set before the protected part begins, so the pop runs only for a state whose setup has
  // returned.
  TVexarisContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  TryFinally(ABody, [] { TVexarisContext::UnsetPixelState(); });
}

// For a size of 20, level 3 gives 20 >> 3 = 2, and level 5 would give 0 and is raised to 1, the
// smallest size a mipmap level can have.
int MipSize(int ASize, int ALevel) { return std::max(1, ASize >> ALevel); }

std::string DefaultReportDirectory() {
  // The counterpart of the original's public folder: the user's "Public" share.
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls through to the temporary directory; otherwise /home/u gives
  // /home/u/Public.
  if (home && *home) return (std::filesystem::path(home) / "Public").string();
  return std::filesystem::temp_directory_path().string();
}

}  // namespace

// Clearing alone would keep the capacity, so the shrink asks for the memory back. The next
// read-back finds a size of 0 and allocates again.
void GLESDetail::ReleaseReadBackBuffer() {
  ReadBackBuffer.clear();
  ReadBackBuffer.shrink_to_fit();
}

void SetContextReportDirectory(const std::string& ADirectory) { ReportDirectory = ADirectory; }

// The default is worked out at each call and not stored, so ReportDirectory stays empty until a
// caller sets it.
std::string ContextReportDirectory() { return ReportDirectory.empty() ? DefaultReportDirectory() : ReportDirectory; }

// Runs while a creation failure is being handled. The driver's limits are gathered before any file
// work, and the lines end in CR LF on every platform.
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
    // The error code keeps a failed directory creation from throwing; the save that follows then
    // fails and its message reaches the log.
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The name is fixed and the text holds this failure alone, so reports do not pile up.
    SaveFileAtomically((dir / "vexaris3d.context.log").string(), text);
  } catch (const std::exception& E) {
    Log::d(std::string("TVexarisContextOpenGLES: diagnostics report not written: ") + E.what());
  }
}

// The handle is set as the very last step, so a failure leaves the texture with the handle it had
// before. A null texture or one without a pixel format is skipped without an error, while an
// invalid context is reported and thrown.
void TVexarisContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const {
  // Stays 0 when an existing name is reused, so the handler below deletes only a name made by this
  // call.
  GLuint generated = 0;
  try {
    if (!Valid()) throw Exception("TVexarisContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!TVexarisContext::IsContextAvailable() || !ATexture || ATexture->PixelFormat() == TPixelFormat::None) return;
    // An error left by someone else would be taken for this creation's: refuse instead of
    // making nothing and reporting success.
    if (const std::uint32_t pending = DrainGLErrors())
      RaiseContextException(nullptr, SCannotCreateTexture, {TTextureDescription(ATexture).Detail(ClassName(), pending)});
    const TTextureDescription desc(ATexture);
    // The order of the two guards matters. A binding belongs to a unit, so it is recorded after
    // the unit is switched; on leaving, the guards unwind in reverse and the binding is restored
    // while that unit is still active.
    TGLActiveTextureGuard restoreUnit;
    gl.glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(desc.Unit)));
    TGLTextureBindingGuard restoreBinding(desc.Target, desc.Binding);
    // A name that a closed context handed out means nothing now: make a new one.
    GLuint name = IsLiveGLName(ATexture->HandleOwner()) ? static_cast<GLuint>(ATexture->Handle()) : 0;
    if (name == 0) {
      gl.glGenTextures(1, &generated);
      name = generated;
    }
    gl.glBindTexture(desc.Target, name);
    SetWraps(desc);
    const TTextureStyles styles = EffectiveStyles(desc);
    // A plain texture has no border colour to send and keeps GL's default.
    if (desc.Framework) {
      const TAlphaColorF border = desc.Framework->BorderColor();
      const GLfloat color[4] = {border.R, border.G, border.B, border.A};
      gl.glTexParameterfv(desc.Target, GL_TEXTURE_BORDER_COLOR, color);
    }
    TVexarisContext::DoSetTextureFiltering(ATexture, styles, desc.Target, desc.InternalFormat);
    // Comes after the filtering, which can set a maximum level of its own for mipmapped textures;
    // the cube map's value has to be the last one written.
    if (desc.Kind == TVexarisTextureKind::CubeMap) SetCubeLevels(name);
    // The pitch is 0 because no pixels are handed over: the image calls below pass nullptr, which
    // reserves storage and leaves its contents undefined.
    WithPixelState(ATexture->Width(), ATexture->Height(), desc.Depth, desc.BytesPerPixel, 0, [&] {
      const GLint internal = static_cast<GLint>(desc.InternalFormat);
      if (desc.Is3D()) {
        gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 7681.0f);
        const int levels = desc.Framework ? desc.Framework->MipMapLevels() : 0;
        if (desc.Kind == TVexarisTextureKind::ImageTexture3D && levels > 1) {
          // Each level halves every dimension (down to 1), and the last level is levels - 1:
          // levels of the full size would leave the texture mipmap-incomplete.
          gl.glTexParameteri(desc.Target, GL_TEXTURE_BASE_LEVEL, 0);
          gl.glTexParameteri(desc.Target, GL_TEXTURE_MAX_LEVEL, levels - 1);
          // A 16 x 16 x 4 texture with 3 levels gets 16 x 16 x 4, 8 x 8 x 2 and 4 x 4 x 1,
          // matching a maximum level of 2.
          for (int level = 0; level < levels; ++level)
            gl.glTexImage3D(desc.Target, level, internal, MipSize(ATexture->Width(), level),
                            MipSize(ATexture->Height(), level), MipSize(desc.Depth, level), 0, desc.Format,
                            desc.DataType, nullptr);
        } else {
          gl.glTexImage3D(desc.Target, 0, internal, ATexture->Width(), ATexture->Height(), desc.Depth, 0, desc.Format,
                          desc.DataType, nullptr);
        }
      } else if (desc.Kind == TVexarisTextureKind::CubeMap) {
        // The six face targets are consecutive constants starting at positive X, so the face index
        // can simply be added.
        for (int face = 0; face < 6; ++face)
          gl.glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, ATexture->Width(), ATexture->Height(), 0,
                          desc.Format, desc.DataType, nullptr);
      } else {
        gl.glTexImage2D(desc.Target, 0, internal, ATexture->Width(), ATexture->Height(), 0, desc.Format,
                        desc.DataType, nullptr);
      }
      // Checked inside the body so that the error is raised with the formats in its message,
      // before the pop or the mipmap call can add errors of their own.
      if (const std::uint32_t code = PendingGLError())
        RaiseContextException(nullptr, SCannotCreateTexture, {desc.Detail(ClassName(), code)});
    });
    // Level 0 has no defined contents yet; the call matters here because it allocates the lower
    // levels that the mipmap filter needs.
    if (styles.Contains(TTextureStyle::MipMaps)) gl.glGenerateMipmap(desc.Target);
    if (const std::uint32_t code = PendingGLError())
      RaiseContextException(nullptr, SCannotCreateTexture, {Vexaris::Format("%s (Error = %d)", {ClassName(), I64(code)})});
    // The generation goes in with the name, so a later call can tell whether the name still
    // belongs to the living context.
    ATexture->SetHandle(name, GLGeneration());
  } catch (const std::exception& E) {
    // A name made here is not left behind with a texture that does not own it.
    if (generated != 0 && GLDispatchLoaded()) gl.glDeleteTextures(1, &generated);
    WriteReport(E.what());
    throw;
  }
}

// The handle is also cleared when nothing could be deleted, so a second call finds 0 and does no
// GL work.
void TVexarisContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const {
  if (!ATexture) return;
  // A name of an earlier context is not deleted: the context now current may have given the same
  // name to another texture.
  if (TVexarisContext::IsContextAvailable() && ATexture->Handle() != 0 && IsLiveGLName(ATexture->HandleOwner())) {
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    gl.glDeleteTextures(1, &name);
    if (TVexarisContext::HasAnyErrors())
      RaiseContextException(nullptr, SErrorInContextMethod, {std::string("DoFinalizeTexture")});
  }
  ATexture->SetHandle(0);
}

// Sends the wraps and filters again along with the pixels, so settings changed since creation take
// effect here. The texture should already have been through DoInitializeTexture, whose name is
// bound as it stands.
void TVexarisContextOpenGLESClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const {
  if (!ATexture || !TVexarisContext::IsContextAvailable()) return;
  TTextureDescription desc(ATexture);
  if (!desc.Framework) desc.InternalFormat = GL_RGBA8;
  // A framework texture's own buffer takes precedence over ABits. APitch describes the rows in
  // either case, so it must fit the buffer that is used.
  const void* data = desc.Framework && desc.Framework->Buffer() ? desc.Framework->Buffer() : ABits;
  {
    // The guards end with this block, so the last error check also covers the mipmap call and the
    // restoring of unit and binding.
    TGLActiveTextureGuard restoreUnit;
    gl.glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(desc.Unit)));
    TGLTextureBindingGuard restoreBinding(desc.Target, desc.Binding);
    gl.glBindTexture(desc.Target, static_cast<GLuint>(ATexture->Handle()));
    const TTextureStyles styles = EffectiveStyles(desc);
    SetWraps(desc);
    TVexarisContext::DoSetTextureFiltering(ATexture, styles, desc.Target, desc.InternalFormat);
    if (desc.Kind == TVexarisTextureKind::CubeMap) SetCubeLevels(static_cast<GLuint>(ATexture->Handle()));
    // A render target gets its contents from drawing, so only its parameters are refreshed and no
    // pixels are sent.
    if (!styles.Contains(TTextureStyle::RenderTarget)) {
      WithPixelState(ATexture->Width(), ATexture->Height(), desc.Depth, desc.BytesPerPixel, APitch, [&] {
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
            // Overwrites pixels inside the storage reserved at creation. If the texture has grown
            // since then, GL rejects the call and the check below raises it.
            gl.glTexSubImage2D(desc.Target, 0, 0, 0, ATexture->Width(), ATexture->Height(), desc.Format,
                               desc.DataType, data);
            break;
        }
      });
      if (const std::uint32_t code = PendingGLError())
        RaiseContextException(nullptr, SCannotUploadTexture, {desc.Detail(ClassName(), code)});
    }
    // Built anew after the upload, since the lower levels would otherwise still show the previous
    // image.
    if (styles.Contains(TTextureStyle::MipMaps)) gl.glGenerateMipmap(desc.Target);
  }
  if (TVexarisContext::HasAnyErrors()) RaiseContextException(nullptr, SCannotUploadTexture, {ClassName()});
}


// ---- read-back ---------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) {
  if (!TVexarisContext::Valid()) return;
  // Bitmaps live in client memory here: the read-back path serves them.
  TVexarisContext::DoCopyToBitmap(ADest, ARect);
}

// ARect gives only a size: the read starts at the framebuffer's origin whatever the rectangle's
// position. ABits must hold one row of APitch bytes for each row of the rectangle.
void TVexarisContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect) {
  try {
    // Without a valid context or a default framebuffer the call returns normally and leaves ABits
    // untouched.
    if (!TVexarisContext::Valid()) return;
    TFrameBufferObject* frame = DefaultFrameBuf();
    if (!frame) return;
    const TSize size = frame->Size();
    if (size.cx != FWidth || size.cy != FHeight)
      throw EAbort(Vexaris::Format("context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d",
                          {size.cx, FWidth, size.cy, FHeight}));
    // Equal sizes make a destination row exactly as long as a buffer row, which keeps the copy
    // loop inside the buffer.
    if (size.cx != ARect.Width() || size.cy != ARect.Height())
      throw EAbort(
          Vexaris::Format("context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d",
                 {size.cx, ARect.Width(), size.cy, ARect.Height()}));
    constexpr int bytesPerPixel = 4;
    // A frame of 100 x 50 has a stride of 400 bytes and a total of 20000. The widening comes
    // before the multiplication so large frames do not overflow int.
    const std::size_t stride = static_cast<std::size_t>(size.cx) * bytesPerPixel;
    const std::size_t total = stride * static_cast<std::size_t>(size.cy);
    if (ReadBackBuffer.size() != total) ReadBackBuffer.assign(total, 0);
    // Bound outside the protected part, so Unbind runs only after a Bind that has returned.
    frame->Bind(this);
    TryFinally(
        [&] {
          // The buffer has no padding between rows, so pack settings left by other code must not
          // apply to this read.
          TGLPixelStoreGuard tight;
          gl.glReadPixels(0, 0, size.cx, size.cy, GL_BGRA, GL_UNSIGNED_BYTE, ReadBackBuffer.data());
        },
        [&] { frame->Unbind(this); });
    // Rows come bottom-up from the driver.
    const int rows = ARect.Height();
    const std::size_t rowBytes = static_cast<std::size_t>(ARect.Width()) * bytesPerPixel;
    auto* dest = static_cast<std::uint8_t*>(ABits);
    // With 3 rows, buffer row 0 goes to destination row 2, row 1 stays in the middle and row 2
    // goes to the top. Where APitch exceeds the row's bytes, the padding is left alone.
    for (int i = 0; i < rows; ++i)
      std::memcpy(dest + static_cast<std::ptrdiff_t>(rows - i - 1) * APitch, ReadBackBuffer.data() + i * stride,
                  rowBytes);
    // Checked only after the copy, so ABits has already been written when this raises.
    if (HasAnyErrors()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoCopyToBits")});
  } catch (const std::exception& E) {
    Log::d(Vexaris::Format("TVexarisContextOpenGLES.DoCopyToBits: %s", {std::string(E.what())}));
    throw;
  }
}

}  // namespace Vexaris
