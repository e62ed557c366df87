/*
 * Implements framebuffers, their texture maps and buffer objects on OpenGL;
 * InitializeContextBuffersOpenGL publishes the class objects through which they are created. Most
 * framebuffer changes run inside WithBound, and the OpenGL context keeps a stack of bound
 * framebuffers so that nested use returns to the outer one. For multisampling, MatchColorTargets
 * shapes the colour buffers after the target's textures, NoteGLFramebufferWrite counts draws and
 * clears per attachment, and ResolveInto compares those counts to copy only what changed. GL names
 * are kept with the generation they were made in, and a name of an earlier generation is
 * forgotten, not deleted.
 */
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"

#include <vector>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/Vexaris.Context.Shader.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

// The global class pointers refer to these objects between InitializeContextBuffersOpenGL and
// FinalizeContextBuffersOpenGL, so they need static lifetime.
const TFBOTextureMapClassOf<TOpenGLFBOTextureMap> OpenGLFBOTextureMapClass;
const TOpenGLFrameBufferObjectClass OpenGLFrameBufferObjectClass;
const TBufferObjectClassOf<TOpenGLBufferObject> OpenGLBufferObjectClass;

const char* const SContextMethodError = "Error in context method \"%s\".";

// Decides by exclusion, so a value beyond the enumeration also counts as a colour; AttachTexture
// checks the range itself.
bool IsColor(TRenderTarget ATarget) { return ATarget != TRenderTarget::Depth && ATarget != TRenderTarget::Stencil; }

// The colour number of a colour target (Color_n has ordinal n + 2 for n > 0).
int ColorNumber(TRenderTarget ATarget) {
  // Ordinal 3 gives colour 1 and ordinal 6 gives colour 4. Depth and stencil, ordinals 1 and 2,
  // would give -1 and 0, so callers must sort them out first with IsColor or a switch.
  const int ordinal = static_cast<int>(ATarget);
  return ordinal == 0 ? 0 : ordinal - 2;
}

// The colour target of colour number ANumber (depth and stencil sit between colours 0 and 1).
TRenderTarget ColorTarget(int ANumber) {
  // The inverse of ColorNumber: 0 stays 0, 1 becomes ordinal 3 and 4 becomes ordinal 6.
  return static_cast<TRenderTarget>(ANumber == 0 ? 0 : ANumber + 2);
}

// Runs ABody with the framebuffer bound through AContext; it is unbound on every way out, and a
// failing unbind is reported instead of ending the process.
template <class F>
void WithBound(TFrameBufferObject* AFBO, TContext3D* AContext, F ABody) {
  // The framebuffer must already have a handle: Bind does nothing without one, while Unbind pops
  // the context's stack regardless. Bind stands outside the guarded part, so a Bind that throws is
  // not followed by an Unbind.
  AFBO->Bind(AContext);
  TryFinally(ABody, [&] { AFBO->Unbind(AContext); });
}

// Asks about the framebuffer bound at the moment. The result stays GL_NONE when nothing is
// attached or the query fails.
GLint AttachmentObjectType(GLenum AAttachment) {
  GLint type = GL_NONE;
  gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  return type;
}

}  // namespace

// A value outside the enumeration yields 0, which GL does not accept as a usage.
std::uint32_t BufferUsageToGL(TBufferUsage AValue) {
  switch (AValue) {
    case TBufferUsage::StreamDraw: return GL_STREAM_DRAW;
    case TBufferUsage::StreamRead: return GL_STREAM_READ;
    case TBufferUsage::StreamCopy: return GL_STREAM_COPY;
    case TBufferUsage::StaticDraw: return GL_STATIC_DRAW;
    case TBufferUsage::StaticRead: return GL_STATIC_READ;
    case TBufferUsage::StaticCopy: return GL_STATIC_COPY;
    case TBufferUsage::DynamicDraw: return GL_DYNAMIC_DRAW;
    case TBufferUsage::DynamicRead: return GL_DYNAMIC_READ;
    case TBufferUsage::DynamicCopy: return GL_DYNAMIC_COPY;
  }
  return 0;
}

std::uint32_t BufferBindingTargetToGL(TBufferBindingTarget AValue) {
  switch (AValue) {
    case TBufferBindingTarget::_Array: return GL_ARRAY_BUFFER;
    case TBufferBindingTarget::CopyRead: return GL_COPY_READ_BUFFER;
    case TBufferBindingTarget::CopyWrite: return GL_COPY_WRITE_BUFFER;
    case TBufferBindingTarget::DrawIndirect: return GL_DRAW_INDIRECT_BUFFER;
    case TBufferBindingTarget::ElementArray: return GL_ELEMENT_ARRAY_BUFFER;
    case TBufferBindingTarget::PixelPack: return GL_PIXEL_PACK_BUFFER;
    case TBufferBindingTarget::PixelUnpack: return GL_PIXEL_UNPACK_BUFFER;
    case TBufferBindingTarget::Texture: return GL_TEXTURE_BUFFER;
    case TBufferBindingTarget::TransformFeedback: return GL_TRANSFORM_FEEDBACK_BUFFER;
    case TBufferBindingTarget::Uniform: return GL_UNIFORM_BUFFER;
  }
  return 0;
}

std::uint32_t BufferAccessModeToGL(TBufferAccessMode AValue) {
  switch (AValue) {
    case TBufferAccessMode::ReadOnly: return GL_READ_ONLY;
    case TBufferAccessMode::WriteOnly: return GL_WRITE_ONLY;
    case TBufferAccessMode::ReadWrite: return GL_READ_WRITE;
  }
  return 0;
}

// ---- texture map -------------------------------------------------------------------------------

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
  // Detaching acts on whichever framebuffer is bound, so the caller binds the owning one first, as
  // Reset does. Without a loaded GL the entry is only forgotten; the texture itself is not
  // destroyed in either case.
  TTexture* texture = FTargets[static_cast<int>(ATarget)];
  if (texture && GLDispatchLoaded()) {
    std::uint32_t target = GL_TEXTURE_2D;
    if (auto* vexaris = dynamic_cast<TVexarisTexture*>(texture)) {
      if (vexaris->Kind() == TVexarisTextureKind::CubeMap) target = GLCubeFaceTarget(vexaris->AttachedCubeMapFace());
      else if (vexaris->Kind() == TVexarisTextureKind::Texture2D) target = GL_TEXTURE_2D;
    }
    // Depth and stencil attachments are detached as well, so the framebuffer never keeps using a
    // texture the map no longer knows.
    gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, TOpenGLFrameBufferObject::RenderTargetToValue(ATarget), target, 0, 0);
  }
  FTargets[static_cast<int>(ATarget)] = nullptr;
}

// ---- framebuffer -------------------------------------------------------------------------------

std::uint32_t TOpenGLFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) {
  // Colour targets go through ColorNumber because their ordinals have a gap: ordinal 4 is colour 2
  // and becomes GL_COLOR_ATTACHMENT0 + 2.
  switch (ATarget) {
    case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
    case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
    default: return GL_COLOR_ATTACHMENT0 + static_cast<std::uint32_t>(ColorNumber(ATarget));
  }
}

// Has three outcomes: true for a complete framebuffer, false for one that is incomplete while no
// texture is attached, as during set-up, and an exception for the rest. It checks the bound
// framebuffer, not FHandle, which only appears in the message, so the caller must have bound this
// one.
bool TOpenGLFrameBufferObject::VerifyStatus() {
  const GLenum status = gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  const bool hasTextures = FTextures && FTextures->Count() > 0;
  const char* reason = nullptr;
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      if (!hasTextures) return false;
      reason =
          "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least one "
          "attachment point with a renderbuffer or texture attached has its attached object no longer in existence "
          "or has an attached image with a width or height of zero, or the color attachment point has a "
          "non-color-renderable image attached, or the depth attachment point has a non-depth-renderable image "
          "attached, or the stencil attachment point has a non-stencil-renderable image attached.";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      if (!hasTextures) return false;
      reason = "Not all attached images have the same width and height.";
      break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
      reason =
          "The combination of internal formats of the attached images violates an implementation-dependent set of "
          "restrictions.";
      break;
    default:
      reason = "unexpected error";
      break;
  }
  // The reason becomes part of the format string, so none of the texts above may contain a percent
  // sign.
  throw Exception(Format(std::string("error #%d: failed to use framebuffer-object #%d\r\n") + reason,
                         {static_cast<std::int64_t>(status), static_cast<std::int64_t>(FHandle)}));
}

void TOpenGLFrameBufferObject::AllocateHandle() {
  // A name from an earlier generation went away with its context. It is dropped without a delete
  // call, because the same number may now belong to another object.
  if (HasHandle() && !IsLiveGLName(FGeneration)) FHandle = 0;
  if (!HasHandle()) {
    gl.glGenFramebuffersEXT(1, &FHandle);
    FGeneration = GLGeneration();
  }
}

// The handle is 0 afterwards in every case, but GL is asked to delete it only while the name is
// still live.
void TOpenGLFrameBufferObject::ReleaseHandle() {
  if (HasHandle() && GLDispatchLoaded() && IsLiveGLName(FGeneration)) gl.glDeleteFramebuffers(1, &FHandle);
  FHandle = 0;
}

void TOpenGLFrameBufferObject::Reset() {
  if (!HasHandle() || !FTextures || FTextures->Count() == 0) return;
  // Bound for the whole body, since removing a texture from the map detaches it from the bound
  // framebuffer.
  WithBound(this, FContext, [&] {
    FTextures->RemoveAll();
    // Attaching name 0 clears the attachment point whatever sits on it, so a depth or stencil
    // renderbuffer, which the texture map does not know, comes off too.
    gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures->Clear();
  });
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
  // Colour 0 needs no query because GL guarantees at least one colour attachment; depth and
  // stencil have points of their own.
  if (!IsColor(ATarget) || ATarget == TRenderTarget::Color_0) return;
  GLint available = 0;
  gl.glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
  // Numbers start at 0, so colour 4 needs five attachments: with 4 available, 4 + 1 > 4 throws.
  if (ColorNumber(ATarget) + 1 > available)
    throw Exception("failed to attach texture to FBO - not enough attachments available");
}

// GL attaches a single face of a cube map, never the cube map as a whole, so the face's own target
// is returned. A texture that is no TVexarisTexture is taken as two-dimensional.
std::uint32_t TOpenGLFrameBufferObject::AttachTarget(TTexture* ATexture) {
  auto* vexaris = dynamic_cast<TVexarisTexture*>(ATexture);
  if (!vexaris) return GL_TEXTURE_2D;
  if (vexaris->Kind() == TVexarisTextureKind::CubeMap) return GLCubeFaceTarget(vexaris->AttachedCubeMapFace());
  return GLTextureTarget(vexaris->Kind());
}

// Attaches mip level 0 to the bound framebuffer; callers bind first, and the texture must have its
// GL name by then.
void TOpenGLFrameBufferObject::AttachToGL(TRenderTarget ATarget, TTexture* ATexture) {
  gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, RenderTargetToValue(ATarget), AttachTarget(ATexture),
                               static_cast<GLuint>(ATexture->Handle()), 0);
}

void TOpenGLFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture) return;
  CheckMaxAttachments(ATarget);
  // A texture needs a GL name before it can be attached, so one without is initialized here,
  // through the context's class where there is one.
  if (ATexture->Handle() == 0) {
    if (AContext && AContext->ContextClass()) AContext->ContextClass()->InitializeTexture(ATexture);
    else ATexture->Initialize();
  }
  if (FTextures->TextureExists(ATarget, ATexture)) return;
  // The first context given is kept and used for later binding; a different AContext in a later
  // call does not replace it.
  if (!FContext) FContext = AContext;
  // A cube map is bound as one and attached through its face.
  std::uint32_t bindTarget = GL_TEXTURE_2D, bindingQuery = GL_TEXTURE_BINDING_2D;
  if (auto* vexaris = dynamic_cast<TVexarisTexture*>(ATexture)) {
    bindTarget = GLTextureTarget(vexaris->Kind());
    bindingQuery = GLTextureBindingQuery(vexaris->Kind());
  }
  TGLTextureBindingGuard restoreTexture(bindTarget, bindingQuery);
  gl.glBindTexture(bindTarget, static_cast<GLuint>(ATexture->Handle()));
  WithBound(this, FContext, [&] {
    if (static_cast<int>(ATarget) >= RenderTargetCount) throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
    AttachToGL(ATarget, ATexture);
    FTextures->AddTexture(ATexture, ATarget);
    FSize = TSize::Create(ATexture->Width(), ATexture->Height());
    // Comes after AddTexture because VerifyStatus counts the textures in the map: with this one
    // entered, an incomplete attachment raises an exception instead of returning false. The
    // texture stays in the map after such a throw, though the framebuffer is unbound.
    VerifyStatus();
  });
}

// Makes a multisampled colour renderbuffer for attachment 0 and overwrites FRenderBuf, so no owned
// buffer may be held there on entry; Resize calls it only when the field is 0.
void TOpenGLFrameBufferObject::CreateRenderBuffer(int AWidth, int AHeight) {
  WithBound(this, FContext, [&] {
    gl.glGenRenderbuffersEXT(1, &FRenderBuf);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderBuf);
    gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
    // Set before the status check, so that a buffer whose check throws is still known as owned and
    // DestroyRenderBuffer can delete it.
    FOwnsRenderBuf = true;
    VerifyStatus();
    FSize = TSize::Create(AWidth, AHeight);
  });
}

// Deletes only a buffer this object owns. A borrowed name stays in the field, and a second call
// does nothing.
void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
  if (FOwnsRenderBuf && FRenderBuf != 0 && GLDispatchLoaded() && IsLiveGLName(FGeneration))
    gl.glDeleteRenderbuffers(1, &FRenderBuf);
  if (FOwnsRenderBuf) FRenderBuf = 0;
  FOwnsRenderBuf = false;
}

// One packed buffer serves both depth and stencil. Its sample count has to agree with that of the
// colour attachments, otherwise GL reports the framebuffer as incomplete and VerifyStatus throws.
void TOpenGLFrameBufferObject::CreateDepthBuffer(int AWidth, int AHeight) {
  WithBound(this, FContext, [&] {
    gl.glGenRenderbuffersEXT(1, &FDepthBuf);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
    if (FIsMultisampleBuffer)
      gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    else
      gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    FOwnsDepthBuf = true;
    VerifyStatus();
    FSize = TSize::Create(AWidth, AHeight);
  });
}

// Same ownership rule as DestroyRenderBuffer: a depth buffer that is not owned is neither deleted
// nor forgotten.
void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
  if (FOwnsDepthBuf && FDepthBuf != 0 && GLDispatchLoaded() && IsLiveGLName(FGeneration))
    gl.glDeleteRenderbuffers(1, &FDepthBuf);
  if (FOwnsDepthBuf) FDepthBuf = 0;
  FOwnsDepthBuf = false;
}

void TOpenGLFrameBufferObject::AttachDepthBuffer(std::uint32_t ABufId, TPoint& /*ASize*/) {
  // The buffer belongs to another framebuffer: attach it as it is, never re-specify its storage
  // (that would erase the depth the other framebuffer rendered).
  WithBound(this, FContext, [&] {
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    // FDepthBuf and FOwnsDepthBuf are left alone, so ABufId is neither remembered nor deleted by
    // this object and must outlive its use here.
    VerifyStatus();
  });
}

void TOpenGLFrameBufferObject::DetachDepthBuffer() {
  if (!HasHandle()) return;
  WithBound(this, FContext, [&] {
    // Taken off both points before any deletion; DestroyDepthBuffer then frees the buffer only if
    // it is owned, so a shared one survives for its owner.
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    DestroyDepthBuffer();
  });
}

void TOpenGLFrameBufferObject::Bind(TContext3D* AContext) {
  if (!HasHandle()) return;
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FHandle);
  // Only an OpenGL context keeps the stack. With any other context, or null, the matching Unbind
  // goes back to framebuffer 0.
  if (auto* context = dynamic_cast<TVexarisContextOpenGLES*>(AContext)) context->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* AContext) {
  if (auto* context = dynamic_cast<TVexarisContextOpenGLES*>(AContext)) {
    // Back to the framebuffer bound before this one.
    context->PopFBO();
    // Read after the pop, so it is the enclosing framebuffer: with A and then B bound, unbinding B
    // binds A again, and unbinding A binds 0.
    TFrameBufferObject* previous = context->TopFBO();
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, previous ? previous->Handle() : 0);
    return;
  }
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
}

void TOpenGLFrameBufferObject::Resize(int AWidth, int AHeight) {
  FSize = TSize::Create(AWidth, AHeight);
  // CreateRenderBuffer and CreateDepthBuffer bind this framebuffer a second time within this body;
  // the context's stack makes their Unbind return here and not to 0.
  WithBound(this, FContext, [&] {
    // A sample count of 0 makes the multisample storage call allocate ordinary single-sampled
    // storage, so one call covers both kinds.
    const GLsizei samples = FIsMultisampleBuffer ? FMSValue : 0;
    // Attached textures keep their attachment point at the new size.
    for (int i = 0; i < RenderTargetCount; ++i) {
      const auto target = static_cast<TRenderTarget>(i);
      TTexture* texture = AttachedTexture(this, target);
      if (!texture || (texture->Width() == AWidth && texture->Height() == AHeight)) continue;
      texture->SetSize(AWidth, AHeight);
      // A texture left without a GL name after the size change gets one here, since the attachment
      // below needs it.
      if (texture->Handle() == 0) texture->Initialize();
      AttachToGL(target, texture);
    }
    if (FRenderBuf != 0) {
      // New storage under the same name keeps the attachment but loses the old contents, so the
      // framebuffer has to be drawn again after a resize.
      gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderBuf);
      gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, samples, GL_RGBA, AWidth, AHeight);
    } else if (!AttachedTexture(this, TRenderTarget::Color_0) && FColorBuffers[0].Buf == 0) {
      // A multisampled framebuffer's colour buffers follow their textures (MatchColorTargets).
      CreateRenderBuffer(AWidth, AHeight);
    }
    if (FDepthBuf != 0 && FOwnsDepthBuf) {
      gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
      gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    } else if (FDepthBuf == 0 && AttachmentObjectType(GL_DEPTH_ATTACHMENT) == GL_NONE) {
      // A shared or texture depth attachment stays; only a framebuffer without one gets its own.
      CreateDepthBuffer(AWidth, AHeight);
    }
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    VerifyStatus();
  });
}

void TOpenGLFrameBufferObject::MatchColorTargets(TFrameBufferObject* ASource) {
  // Does nothing unless this framebuffer is multisampled and has a handle. Call it before drawing,
  // since a buffer made anew has undefined contents.
  if (!FIsMultisampleBuffer || FMSValue <= 0 || !ASource || !HasHandle()) return;
  // Made anew only where the source's texture changed its format or size.
  TGLTextureBindingGuard restoreTexture(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
  WithBound(this, FContext, [&] {
    for (int I = 0; I < int(FColorBuffers.size()); ++I) {
      TTexture* Texture = AttachedTexture(ASource, ColorTarget(I));
      TColorBuffer& B = FColorBuffers[std::size_t(I)];
      // 0 stands for no usable source: no texture, a texture without a GL name, or one for which
      // GL reported no format.
      GLint Format = 0;
      if (Texture && Texture->Handle() != 0) {
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(Texture->Handle()));
        gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &Format);
      }
      if (Format == 0) {
        // The source no longer has this colour, so the buffer is detached, deleted and its record
        // emptied; the next match starts afresh.
        if (B.Buf != 0) {
          gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(I), GL_RENDERBUFFER, 0);
          gl.glDeleteRenderbuffers(1, &B.Buf);
          B = TColorBuffer{};
        }
        continue;
      }
      // Format, width and height must all agree to keep the buffer. After a change from 800x600 to
      // 1024x768 the same name gets new storage.
      if (B.Buf != 0 && B.Format == Format && B.Width == Texture->Width() && B.Height == Texture->Height()) continue;
      if (B.Buf == 0) gl.glGenRenderbuffersEXT(1, &B.Buf);
      gl.glBindRenderbufferEXT(GL_RENDERBUFFER, B.Buf);
      gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GLenum(Format), Texture->Width(),
                                             Texture->Height());
      gl.glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
      gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(I), GL_RENDERBUFFER, B.Buf);
      B.Format = Format;
      B.Width = Texture->Width();
      B.Height = Texture->Height();
    }
    // Checked once for the whole loop, so the message does not tell which colour failed.
    if (HasGLErrors())
      RaiseContextException(FContext, SContextMethodError, {std::string("TFrameBufferObject.MatchColorTargets()")});
  });
}

namespace {

// Draws and clears per framebuffer name and attachment (the five colour attachments, then depth
// and stencil); names are small and reused, so a vector holds them. GL runs on one thread only.
using TAttachmentWrites = std::array<std::uint64_t, GLFramebufferAttachmentSlots>;

// Indexed directly by framebuffer name. Entry 0 stays unused, because writes to the default
// framebuffer are not counted.
std::vector<TAttachmentWrites>& FramebufferWrites() {
  static std::vector<TAttachmentWrites> Writes;
  return Writes;
}

// The limit belongs to the context, so it is queried again only when the generation has changed.
int MaxDrawBuffers() {
  static std::uint64_t Generation = 0;
  static GLint Max = 0;
  if (Generation != GLGeneration()) {
    Max = 0;
    gl.glGetIntegerv(GL_MAX_DRAW_BUFFERS, &Max);
    Generation = GLGeneration();
  }
  return Max;
}

}  // namespace

// Must run while the framebuffer written to is bound for drawing and its draw buffers are set,
// because both are read back from GL. A write that is not reported here looks to ResolveInto as if
// nothing had changed.
void NoteGLFramebufferWrite(int ADrawBuffer, bool ADepthStencil) {
  GLint Bound = 0;
  gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &Bound);
  if (Bound <= 0) return;
  std::vector<TAttachmentWrites>& Writes = FramebufferWrites();
  // Grows just far enough for the name and keeps the earlier counts: name 7 with 5 entries resizes
  // to 8, the new ones at zero.
  if (std::size_t(Bound) >= Writes.size()) Writes.resize(std::size_t(Bound) + 1, TAttachmentWrites{});
  TAttachmentWrites& W = Writes[std::size_t(Bound)];
  // Depth and stencil share the last slot, so a write to either makes both due for copying.
  if (ADepthStencil) ++W[GLFramebufferAttachmentSlots - 1];
  if (ADrawBuffer == GLNoDrawBuffer) return;
  const int First = ADrawBuffer == GLAllDrawBuffers ? 0 : ADrawBuffer;
  const int Last = ADrawBuffer == GLAllDrawBuffers ? MaxDrawBuffers() - 1 : ADrawBuffer;
  for (int I = First; I <= Last; ++I) {
    GLint Attachment = GL_NONE;
    // A draw buffer index is not an attachment number: if draw buffer 1 points at
    // GL_COLOR_ATTACHMENT3, slot 3 is counted. GL_NONE gives a negative number and is skipped.
    gl.glGetIntegerv(GL_DRAW_BUFFER0 + GLenum(I), &Attachment);
    const int Colour = Attachment - GL_COLOR_ATTACHMENT0;
    if (Colour >= 0 && Colour < GLFramebufferAttachmentSlots - 1) ++W[std::size_t(Colour)];
  }
}

std::uint64_t GLFramebufferWrites(std::uint32_t AHandle, int ASlot) {
  const std::vector<TAttachmentWrites>& Writes = FramebufferWrites();
  // A name without recorded writes, or a slot out of range, reads as 0.
  if (AHandle >= Writes.size() || ASlot < 0 || ASlot >= GLFramebufferAttachmentSlots) return 0;
  return Writes[AHandle][std::size_t(ASlot)];
}

// Lists what the last copy of one slot depended on: generation, both framebuffers, the write count
// and the buffers involved. Any difference makes the slot due; one more draw raises the count from
// 4 to 5, say, and the keys no longer match.
std::vector<std::uint64_t> TOpenGLFrameBufferObject::ResolveKey(TFrameBufferObject* ATarget, int ASlot) const {
  std::vector<std::uint64_t> Key{GLGeneration(), FHandle, GLFramebufferWrites(FHandle, ASlot), ATarget->Handle()};
  if (ASlot == GLFramebufferAttachmentSlots - 1) {
    Key.insert(Key.end(), {FDepthBuf, std::uint64_t(FSize.Width()), std::uint64_t(FSize.Height()),
                           ATarget->DepthBuf()});
    return Key;
  }
  const TColorBuffer& B = FColorBuffers[std::size_t(ASlot)];
  TTexture* T = AttachedTexture(ATarget, ColorTarget(ASlot));
  // Address and GL name of the target's texture are both included, so a new texture at a reused
  // address, or a new name in the same object, is noticed.
  Key.insert(Key.end(), {B.Buf, std::uint64_t(std::uint32_t(B.Format)), std::uint64_t(B.Width),
                         std::uint64_t(B.Height), std::uint64_t(reinterpret_cast<std::uintptr_t>(T)),
                         T ? std::uint64_t(T->Handle()) : 0, T ? std::uint64_t(T->Width()) : 0,
                         T ? std::uint64_t(T->Height()) : 0});
  return Key;
}

void TOpenGLFrameBufferObject::ResolveInto(TFrameBufferObject* ATarget, bool AColour, bool ADepth) {
  if (!FIsMultisampleBuffer || FMSValue <= 0 || !ATarget || !HasHandle() || !ATarget->HasHandle()) return;
  // A buffer that nothing was drawn or cleared into since it was last resolved into the same
  // target is not copied again: the target already holds its samples. A part not asked for
  // keeps its old key, so it stays due.
  const std::size_t Depth = GLFramebufferAttachmentSlots - 1;
  // Starts as a copy of the old keys, so a part not asked for compares equal below and its copy is
  // skipped.
  std::array<std::vector<std::uint64_t>, GLFramebufferAttachmentSlots> Keys = FResolvedKeys;
  bool Any = false;
  for (int I = 0; I < GLFramebufferAttachmentSlots; ++I) {
    if (!(std::size_t(I) == Depth ? ADepth : AColour)) continue;
    Keys[std::size_t(I)] = ResolveKey(ATarget, I);
    Any = Any || Keys[std::size_t(I)] != FResolvedKeys[std::size_t(I)];
  }
  // Leaves before the first binding change, so a call with nothing due touches no framebuffer
  // state.
  if (!Any) return;
  GLint Read = 0, Draw = 0, ReadBuffer = 0;
  gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &Read);
  gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &Draw);
  gl.glBindFramebufferEXT(GL_READ_FRAMEBUFFER, FHandle);
  gl.glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER, ATarget->Handle());
  // The read buffer is a setting of the framebuffer, not of the context, so it can be saved only
  // after FHandle is bound for reading.
  gl.glGetIntegerv(GL_READ_BUFFER, &ReadBuffer);
  // Each colour target alone: a blit writes its one read buffer to every draw buffer.
  for (int I = 0; I < int(FColorBuffers.size()); ++I) {
    const TColorBuffer& B = FColorBuffers[std::size_t(I)];
    // A colour without a buffer is passed over, yet its key is stored; creating the buffer later
    // changes the key and makes it due.
    if (B.Buf == 0 || Keys[std::size_t(I)] == FResolvedKeys[std::size_t(I)]) continue;
    const GLenum Attachment = GL_COLOR_ATTACHMENT0 + GLenum(I);
    gl.glReadBuffer(Attachment);
    gl.glDrawBuffers(1, &Attachment);
    // Source and destination rectangles are equal because GL does not scale while resolving
    // samples.
    gl.glBlitFramebuffer(0, 0, B.Width, B.Height, 0, 0, B.Width, B.Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  // The depth too, so a later stage that tests against it (translucent objects) sees it.
  if (FDepthBuf != 0 && ATarget->DepthBuf() != 0 && Keys[Depth] != FResolvedKeys[Depth])
    gl.glBlitFramebuffer(0, 0, FSize.Width(), FSize.Height(), 0, 0, FSize.Width(), FSize.Height(),
                         GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  // Put back while FHandle is still the read framebuffer; after the next line it would change
  // another framebuffer's setting.
  gl.glReadBuffer(GLenum(ReadBuffer));
  gl.glBindFramebufferEXT(GL_READ_FRAMEBUFFER, GLuint(Read));
  gl.glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER, GLuint(Draw));
  if (HasGLErrors()) {
    // Some copies may have failed, so every key is dropped and the next call copies all that is
    // asked for. The bindings are already restored when the exception leaves.
    FResolvedKeys = {};
    RaiseContextException(FContext, SContextMethodError, {std::string("TFrameBufferObject.ResolveInto()")});
  }
  // Stored only after the copies went through without a GL error.
  FResolvedKeys = std::move(Keys);
}

void TOpenGLFrameBufferObject::DestroyColorBuffers() {
  // Each record is emptied even when its name is no longer live, so a repeated call finds nothing
  // to delete.
  for (TColorBuffer& B : FColorBuffers) {
    if (B.Buf != 0 && GLDispatchLoaded() && IsLiveGLName(FGeneration)) gl.glDeleteRenderbuffers(1, &B.Buf);
    B = TColorBuffer{};
  }
}

void TOpenGLFrameBufferObject::DoBeforeDestruction() {
  DestroyColorBuffers();
  TFrameBufferObject::DoBeforeDestruction();
}

// Needs this framebuffer bound, since both the status check and glDrawBuffers act on the bound
// one.
void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets) {
  if (!VerifyStatus()) return;
  // Up to the highest colour asked for; a colour left out is GL_NONE in its place, so the
  // outputs of a program still reach the targets of their own numbers.
  std::vector<GLenum> buffers;
  TRenderTargets prepared;
  for (int i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    if (!IsColor(target) || ColorNumber(target) < 0) continue;
    const auto n = std::size_t(ColorNumber(target));
    // Asking for colours 0 and 2 fills attachment 0, GL_NONE, attachment 2, GL_NONE, GL_NONE; the
    // trailing entries are cut off afterwards, which leaves three.
    if (buffers.size() <= n) buffers.resize(n + 1, GL_NONE);
    if (!ATargets.Contains(target)) continue;
    buffers[n] = RenderTargetToValue(target);
    prepared.Include(target);
  }
  while (!buffers.empty() && buffers.back() == GL_NONE) buffers.pop_back();
  // With no colour asked for, the draw buffers stay as they were and the prepared set becomes
  // empty.
  if (!buffers.empty()) gl.glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  FPreparedTargets = prepared;
  if (HasGLErrors()) RaiseContextException(FContext, SContextMethodError, {std::string("TFrameBufferObject.Prepare()")});
}

// Works on the bound framebuffer. Without AForceDraw a colour is cleared only if the current draw
// buffers, normally set by Prepare, include it at its own number.
void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth,
                                     std::uint32_t AStencil, bool AForceDraw) {
  if (!VerifyStatus()) return;
  const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
  for (int i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    if (!ATargets.Contains(target)) continue;
    const char* what = nullptr;
    if (target == TRenderTarget::Depth) {
      NoteGLFramebufferWrite(GLNoDrawBuffer, true);
      gl.glClearBufferfv(GL_DEPTH, 0, &ADepth);
      what = "TFrameBufferObject.Clear() - clearing depth";
    } else if (target == TRenderTarget::Stencil) {
      const GLint stencil = static_cast<GLint>(AStencil);
      NoteGLFramebufferWrite(GLNoDrawBuffer, true);
      gl.glClearBufferiv(GL_STENCIL, 0, &stencil);
      what = "TFrameBufferObject.Clear() - clearing stencil";
    } else {
      // A forced draw buffer is the only one, at index 0; otherwise the colour number selects it.
      GLint drawBuffer = ColorNumber(target);
      if (AForceDraw) {
        const GLenum buffer = RenderTargetToValue(target);
        // This remains in force after the call, so Prepare has to run again before drawing into
        // several targets.
        gl.glDrawBuffers(1, &buffer);
        drawBuffer = 0;
      }
      // Follows glDrawBuffers because the count is booked on the attachment that the draw buffer
      // points at just now.
      NoteGLFramebufferWrite(drawBuffer, false);
      gl.glClearBufferfv(GL_COLOR, drawBuffer, color);
      what = "TFrameBufferObject.Clear() - activating render target";
    }
    // Checked after each target, so the message names the step that failed; the targets after it
    // are not cleared.
    if (HasGLErrors()) RaiseContextException(FContext, SContextMethodError, {std::string(what)});
  }
}

// ---- buffer object -----------------------------------------------------------------------------

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : TBufferObject(AUsage, ATarget, AContext) {
  // Needs a current context. Only a name is made here; storage comes with the first Push.
  gl.glGenBuffers(1, &FHandle);
  FGeneration = GLGeneration();
}

TOpenGLBufferObject::~TOpenGLBufferObject() {
  // After the shared context is gone its objects went with it; a reopened context hands out the
  // same names again, so a name of an earlier generation is not ours to delete.
  if (FHandle == 0 || !GLDispatchLoaded() || !IsLiveGLName(FGeneration)) return;
  // An exception leaving a destructor would end the program, so errors from the GL calls are
  // logged and go no further.
  try {
    // A name that was never bound is no buffer yet: invalidating it would leave GL_INVALID_VALUE
    // pending for an unrelated later check.
    if (GLEntryAvailable(TGLFunc::glInvalidateBufferData) && gl.glIsBuffer(FHandle) == GL_TRUE)
      gl.glInvalidateBufferData(FHandle);
    gl.glDeleteBuffers(1, &FHandle);
  } catch (const std::exception& E) {
    Log::d(std::string("TOpenGLBufferObject: ") + E.what());
  }
}

// Returns the size in bytes set by the last Push. The flag knows only this object: binding another
// buffer to the same target replaces this one in GL without changing FBinded.
std::intptr_t TOpenGLBufferObject::Bind() {
  if (FBinded) throw Exception("failed to bind - buffer object already bound");
  gl.glBindBuffer(GLTarget(), FHandle);
  FBinded = true;
  return static_cast<std::intptr_t>(FSize);
}

void TOpenGLBufferObject::Unbind() {
  if (!FBinded) throw Exception("failed to unbind - buffer object not bound");
  FBinded = false;
  gl.glBindBuffer(GLTarget(), 0);
}

// Acts on whatever is bound to the target, so this buffer must be bound. A DynamicDraw buffer of
// 256 bytes takes another 256 in place, while 512 bytes bring new storage. Null data always goes
// to glBufferData, which reserves storage with undefined contents.
void TOpenGLBufferObject::Push(const void* AData, std::int64_t ASize) {
  // Same size: overwrite in place; new storage costs an allocation in the driver every time.
  // Static buffers take new storage, as the driver expects of them.
  if (ASize == FSize && ASize > 0 && AData && FUsage == TBufferUsage::DynamicDraw)
    gl.glBufferSubData(GLTarget(), 0, static_cast<GLsizeiptr>(ASize), AData);
  else
    gl.glBufferData(GLTarget(), static_cast<GLsizeiptr>(ASize), AData, BufferUsageToGL(FUsage));
  FSize = ASize;
}

// The buffer must be bound, and AOffset + ASize must lie within the storage of the last Push, as
// GL rejects a write beyond it. The size does not change.
void TOpenGLBufferObject::PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) {
  if (ASize <= 0) return;
  gl.glBufferSubData(GLTarget(), static_cast<GLintptr>(AOffset), static_cast<GLsizeiptr>(ASize), AData);
}

// Returns the address of the field, never null, so a failed mapping shows only as a null pointer
// inside it. The same address reads null again after SynchronizedUnmap.
void** TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode) {
  FMapped = gl.glMapBuffer(GLTarget(), BufferAccessModeToGL(AMode));
  return &FMapped;
}

void TOpenGLBufferObject::SynchronizedUnmap() {
  gl.glUnmapBuffer(GLTarget());
  FMapped = nullptr;
}

void TOpenGLBufferObject::Clear() {
  // The GL storage stays, but with size 0 the next Push cannot match and allocates anew.
  FSize = 0;
  Unlink();
  // A real format, so clearing leaves no error behind for the next check.
  const bool wasBound = FBinded;
  if (!wasBound) gl.glBindBuffer(GLTarget(), FHandle);
  // Null data fills the storage with zeros. The buffer has to be bound for this, so one that was
  // not is bound just for the call.
  gl.glClearBufferData(GLTarget(), GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  if (!wasBound) gl.glBindBuffer(GLTarget(), 0);
}

void TOpenGLBufferObject::CheckLinkError(bool AErrorCheck, const char* AWhat) const {
  // Without the check, a pending GL error stays in place for whoever asks next.
  if (!AErrorCheck) return;
  if (const std::uint32_t code = PendingGLError()) {
    const std::string detail = Format("%s (Error = %d)", {ClassName(), static_cast<std::int64_t>(code)});
    throw Exception(Format(std::string(AWhat) + " failed: %s", {detail}));
  }
}

// Call this before LinkWithShaderProgram, which ties the program's block to the binding point
// stored here.
void TOpenGLBufferObject::LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) {
  FBindingPoint = ABindingPoint;
  TGLBindings::BindUniformBuffer(ABindingPoint, FHandle);
  CheckLinkError(AErrorCheck, "TBufferObject.LinkWithBindingPoint");
}

void TOpenGLBufferObject::LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData,
                                                std::uint32_t ASize, bool AErrorCheck) {
  auto* program = dynamic_cast<TShaderProgram*>(AProgram);
  // An object that is no shader program gives handle 0; the block lookup then fails and ends in
  // the exception below.
  const GLuint handle = program ? static_cast<GLuint>(program->Prog()) : 0;
  // The block is looked up once and its index kept while FLinked is set. An index is valid for one
  // program only, so the same program must be passed until then.
  if (!FLinked) {
    FBlockIndex = gl.glGetUniformBlockIndex(handle, ABlockName.c_str());
    // The unsigned GL_INVALID_INDEX is shown as -1 in the message because of the 32-bit signed
    // cast.
    if (FBlockIndex == GL_INVALID_INDEX)
      throw Exception(Format(
          "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=%d, name=%s)",
          {static_cast<std::int64_t>(handle), static_cast<std::int64_t>(static_cast<std::int32_t>(FBlockIndex)),
           ABlockName}));
    CheckLinkError(AErrorCheck, "TBufferObject.LinkWithShaderProgram");
    FLinked = true;
  }
  gl.glUniformBlockBinding(handle, FBlockIndex, FBindingPoint);
  CheckLinkError(AErrorCheck, "TBufferObject.LinkWithShaderProgram");
  // Data is uploaded only between Bind and Unbind; otherwise the call just links, and AData and
  // ASize are ignored.
  if (FBinded) {
    gl.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
    CheckLinkError(AErrorCheck, "TBufferObject.LinkWithShaderProgram");
  }
}

// Must run before anything creates framebuffers, texture maps or buffers through the global class
// pointers.
void InitializeContextBuffersOpenGL() {
  FBOTextureMapClass = &OpenGLFBOTextureMapClass;
  FrameBufferObjectClass = &OpenGLFrameBufferObjectClass;
  BufferObjectClass = &OpenGLBufferObjectClass;
}

// Clears only the pointers; the class objects are static, and objects created earlier are not
// touched.
void FinalizeContextBuffersOpenGL() {
  FBOTextureMapClass = nullptr;
  FrameBufferObjectClass = nullptr;
  BufferObjectClass = nullptr;
}

}  // namespace Vexaris
