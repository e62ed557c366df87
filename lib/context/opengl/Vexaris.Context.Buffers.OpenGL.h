#pragma once
// OpenGL buffer objects, framebuffer objects and the detaching of framebuffer textures.
#include <array>
#include <cstdint>
#include <vector>

#include "context/Vexaris.Context.Buffers.h"

namespace Vexaris {

std::uint32_t BufferUsageToGL(TBufferUsage AValue);
std::uint32_t BufferBindingTargetToGL(TBufferBindingTarget AValue);
std::uint32_t BufferAccessModeToGL(TBufferAccessMode AValue);

class TOpenGLFBOTextureMap : public TFBOTextureMap {
public:
  using TFBOTextureMap::TFBOTextureMap;
  using TFBOTextureMap::RemoveTexture;
  // Detaches the target on the framebuffer bound now (depth and stencil included).
  void RemoveTexture(TRenderTarget ATarget) override;
};

// The attachments whose writes are counted: the five colour attachments, then depth and stencil.
constexpr int GLFramebufferAttachmentSlots = 6;
constexpr int GLAllDrawBuffers = -1, GLNoDrawBuffer = -2;
// Counts a draw or clear into the framebuffer bound for drawing now, whichever context makes it:
// into the attachment behind draw buffer ADrawBuffer (every draw buffer for GLAllDrawBuffers,
// none for GLNoDrawBuffer) and, with ADepthStencil, into depth and stencil. A multisampled
// framebuffer so tells which of its buffers changed since its last resolve.
void NoteGLFramebufferWrite(int ADrawBuffer = GLAllDrawBuffers, bool ADepthStencil = true);
// The draws and clears counted so far into attachment slot ASlot of framebuffer AHandle.
std::uint64_t GLFramebufferWrites(std::uint32_t AHandle, int ASlot);

class TOpenGLFrameBufferObject : public TFrameBufferObject {
public:
  using TFrameBufferObject::TFrameBufferObject;

  bool VerifyStatus() override;
  void AllocateHandle() override;
  void ReleaseHandle() override;
  void Reset() override;
  void CheckMaxAttachments(TRenderTarget ATarget) override;
  void AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) override;
  void CreateRenderBuffer(int AWidth, int AHeight) override;
  void DestroyRenderBuffer() override;
  void CreateDepthBuffer(int AWidth, int AHeight) override;
  void DestroyDepthBuffer() override;
  // Attaches another framebuffer's depth buffer as it is (its contents are kept).
  void AttachDepthBuffer(std::uint32_t ABufId, TPoint& ASize) override;
  // Detaches the depth and stencil renderbuffer from the framebuffer.
  void DetachDepthBuffer() override;
  void Bind(TContext3D* AContext) override;
  void Unbind(TContext3D* AContext) override;
  // Re-specifies the owned renderbuffers and resizes the attached textures, which stay attached.
  void Resize(int AWidth, int AHeight) override;
  void MatchColorTargets(TFrameBufferObject* ASource) override;
  void ResolveInto(TFrameBufferObject* ATarget, bool AColour = true, bool ADepth = true) override;
  void Prepare(TRenderTargets ATargets) override;
  using TFrameBufferObject::Clear;
  void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
             bool AForceDraw) override;

  static std::uint32_t RenderTargetToValue(TRenderTarget ATarget);

private:
  // The texture target a texture is attached through (a cube map: its attached face).
  static std::uint32_t AttachTarget(TTexture* ATexture);
  void AttachToGL(TRenderTarget ATarget, TTexture* ATexture);
  void DestroyColorBuffers();
  void DoBeforeDestruction() override;
  // The GL generation FHandle and the owned renderbuffers were made in.
  std::uint64_t FGeneration = 0;
  // The multisampled colour buffers made by MatchColorTargets, by colour number.
  struct TColorBuffer {
    std::uint32_t Buf = 0;
    std::int32_t Format = 0;
    int Width = 0, Height = 0;
  };
  std::array<TColorBuffer, 5> FColorBuffers{};
  // What the last resolve copied, per attachment slot: the writes counted into it by then and
  // the buffers on both sides. A buffer with nothing new to copy is not copied again.
  std::vector<std::uint64_t> ResolveKey(TFrameBufferObject* ATarget, int ASlot) const;
  std::array<std::vector<std::uint64_t>, GLFramebufferAttachmentSlots> FResolvedKeys;
};

class TOpenGLFrameBufferObjectClass : public TFrameBufferObjectClassOf<TOpenGLFrameBufferObject> {
public:
  std::uint32_t RenderTargetToValue(TRenderTarget ATarget) const override {
    return TOpenGLFrameBufferObject::RenderTargetToValue(ATarget);
  }
};

class TOpenGLBufferObject : public TBufferObject {
public:
  TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext);
  ~TOpenGLBufferObject() override;

  std::intptr_t Bind() override;
  void Unbind() override;
  // Uploads into whatever buffer is bound on the target: the caller binds first.
  void Push(const void* AData, std::int64_t ASize) override;
  void PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) override;
  void** SynchronizedMap(TBufferAccessMode AMode) override;
  void SynchronizedUnmap() override;
  // Empties the contents (zeroes) and forgets the program link.
  void Clear() override;
  void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) override;
  // AProgram is a linked TShaderProgram.
  void LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData, std::uint32_t ASize,
                             bool AErrorCheck) override;

private:
  std::uint32_t GLTarget() const { return BufferBindingTargetToGL(FTarget); }
  void CheckLinkError(bool AErrorCheck, const char* AWhat) const;
  void* FMapped = nullptr;
  std::uint64_t FGeneration = 0;  // the GL generation FHandle was made in
};

// Unit initialisation and finalisation: set and reset the buffer class variables.
void InitializeContextBuffersOpenGL();
void FinalizeContextBuffersOpenGL();

}  // namespace Vexaris
