/*
 * Manages the textures attached to a framebuffer and the GPU buffers that hold mesh data. A
 * framebuffer is built through its class object, which gives it a texture map before its handle is
 * allocated. A mesh buffer object creates its component buffers on first use, fills them through
 * PushData, and can hold compressed streams beside them. It may also borrow buffers and streams
 * from another mesh buffer object, so ownership flags next to the pointers decide what gets freed.
 * Its component and stream methods take a recursive lock, because they call one another while
 * holding it.
 */
#include "context/Vexaris.Context.Buffers.h"

#include <algorithm>
#include <cmath>

#include "context/Vexaris.DefTypes.Cache.h"
#include "context/Vexaris.Context.Texturing.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

// These must point at concrete classes before a framebuffer or component buffer is created, since
// creation goes through them.
const TBufferObjectClass* BufferObjectClass = nullptr;
const TFBOTextureMapClass* FBOTextureMapClass = nullptr;
const TFrameBufferObjectClass* FrameBufferObjectClass = nullptr;


// ---- texture map ----------------------------------------------------------------------------------

void TFBOTextureMap::AddTexture(TTexture* ATexture, TRenderTarget ATarget) { FTargets[std::size_t(ATarget)] = ATexture; }

// Clears only the first slot that holds the texture; the same texture under a later target stays
// attached. The slot is emptied through the overload that takes a target.
void TFBOTextureMap::RemoveTexture(TTexture* ATexture) {
  if (!ATexture) return;
  for (int I = 0; I < RenderTargetCount; ++I)
    if (FTargets[std::size_t(I)] == ATexture) {
      RemoveTexture(static_cast<TRenderTarget>(I));
      return;
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, TTexture* ATexture) const {
  return FTargets[std::size_t(ATarget)] == ATexture;
}

// Records the target in FHandedOut when a texture is returned, so even this const lookup changes
// state. An empty slot leaves no record.
TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
  TTexture* T = FTargets[std::size_t(ATarget)];
  if (T) FHandedOut.Include(ATarget);
  return T;
}

int TFBOTextureMap::Count() const {
  int C = 0;
  for (TTexture* T : FTargets)
    if (T) ++C;
  return C;
}

void TFBOTextureMap::RemoveAll() {
  for (int I = 0; I < RenderTargetCount; ++I)
    if (FTargets[std::size_t(I)]) RemoveTexture(static_cast<TRenderTarget>(I));
}

// ---- framebuffer ----------------------------------------------------------------------------------

TFrameBufferObject::TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                       void* AOwnerContext)
    : FOwnerContext(AContext), FContext(AContext), FIsMultisampleBuffer(AIsMultisampleBuffer) {
  (void)AOwnerContext;
  // Turns the enumerator into a sample count: FourSamples stores 4, and None stores 0.
  switch (AMultisample) {
    case TMultisample::None: FMSValue = 0; break;
    case TMultisample::TwoSamples: FMSValue = 2; break;
    case TMultisample::FourSamples: FMSValue = 4; break;
  }
}

// The framebuffer is bound while the map drops the texture, and the unbind runs even if the
// removal throws.
void TFrameBufferObject::DetachTexture(TTexture* ATexture) {
  Bind(FContext);
  TryFinally(
      [&] {
        if (FTextures) FTextures->RemoveTexture(ATexture);
      },
      [this] { Unbind(FContext); });
}

TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const {
  return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}

// Reads the slot directly instead of calling GetTextureByTarget, so the target is not marked as
// handed out. A null framebuffer or a missing map gives null.
TTexture* TFrameBufferObject::AttachedTexture(const TFrameBufferObject* AFBO, TRenderTarget ATarget) {
  return AFBO && AFBO->FTextures ? AFBO->FTextures->FTargets[std::size_t(ATarget)] : nullptr;
}

void TFrameBufferObject::DoBeforeDestruction() {
  DestroyRenderBuffer();
  DestroyDepthBuffer();
  ReleaseHandle();
}

// The map needs the framebuffer's pointer, so the instance comes first. The smart pointer holds it
// throughout, so an exception from a later step still disposes of it.
TPlatformPtr<TFrameBufferObject> TFrameBufferObjectClass::Create(TContext3D* AContext, bool AIsMultisampleBuffer,
                                                                 TMultisample AMultisample, void* AOwnerContext) const {
  TPlatformPtr<TFrameBufferObject> F(NewInstance(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext));
  F->FTextures = RequireClass(FBOTextureMapClass).Create(F.get());
  F->AllocateHandle();
  return F;
}

// ---- mesh buffer object ---------------------------------------------------------------------------

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

// ClearAll leaves the scratch stream alone, so it is deleted here, and only when it is not
// borrowed from another object.
TMeshBufferObject::~TMeshBufferObject() {
  ClearAll();
  FStaticBuffer = nullptr;
  if (FOwnsTempMemStream) delete FTempMemStream;
}

// Creates the buffer on first request and marks it as owned, so the result is never a borrowed
// slot overwritten. Indices bind to the element array target, the other components to the plain
// array target.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  const int I = Idx(AIndex);
  if (!FComponents[std::size_t(I)]) {
    const auto Target =
        AIndex == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray : TBufferBindingTarget::_Array;
    FComponents[std::size_t(I)] = RequireClass(BufferObjectClass).Create(TBufferUsage::StaticDraw, Target, nullptr).release();
    FOwnsComponent[std::size_t(I)] = true;
  }
  return FComponents[std::size_t(I)];
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FComponents[std::size_t(Idx(AIndex))] != nullptr;
}

// GetComponent takes the same lock again, which works because the mutex is recursive. The buffer
// is unbound even when the push throws.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, std::int64_t ASize) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Raw bytes in the position buffer: where the vertices lie is no longer known here.
  if (AIndex == TMeshBufferComponent::Vertex || AIndex == TMeshBufferComponent::All) FPositionBoundsKnown = false;
  TBufferObject* B = GetComponent(AIndex);
  B->Bind();
  TryFinally([&] { B->Push(AData, ASize); }, [B] { B->Unbind(); });
}

TMemoryStream* TMeshBufferObject::ScratchStream() {
  if (!FTempMemStream) {
    FTempMemStream = new TMemoryStream();
    FOwnsTempMemStream = true;
  }
  return FTempMemStream;
}

// Vertex and All upload the buffer's memory as it is; other components are first extracted into
// the scratch stream. Indices are refused with an exception, and a null buffer is ignored.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!ABuffer) return;
  if (AIndex == TMeshBufferComponent::Indices) throw Exception("failed to push index data to mesh buffer object");
  if (AIndex == TMeshBufferComponent::Vertex || AIndex == TMeshBufferComponent::All) {
    // Must run before the scan below, because the raw overload resets FPositionBoundsKnown. An
    // empty buffer, or one without positions, therefore ends with unknown bounds.
    PushData(AIndex, ABuffer->Buffer(), std::int64_t(ABuffer->Size()));
    // One pass over the positions as they go up, so that a frame can bound the draw by a box
    // instead of reading vertices.
    const int N = ABuffer->Length();
    if (N > 0 && ABuffer->Format().Contains(TVertexFormat::Vertex)) {
      TPoint3D Lo = ABuffer->Vertices(0), Hi = Lo;
      bool Finite = true;
      // Positions (0, 0, 0) and (2, -1, 3) give Lo (0, -1, 0) and Hi (2, 0, 3). A single NaN or
      // infinite coordinate makes Finite false for good, and the box is then not reported.
      for (int I = 0; I < N; ++I) {
        const TPoint3D P = ABuffer->Vertices(I);
        Finite = Finite && std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z);
        Lo = TPoint3D::Create(std::min(Lo.X, P.X), std::min(Lo.Y, P.Y), std::min(Lo.Z, P.Z));
        Hi = TPoint3D::Create(std::max(Hi.X, P.X), std::max(Hi.Y, P.Y), std::max(Hi.Z, P.Z));
      }
      FPositionBounds = TBoundingBox::Create(Lo.X, Lo.Y, Lo.Z, Hi.X, Hi.Y, Hi.Z);
      FPositionBoundsKnown = Finite;
    }
    return;
  }
  TMemoryStream* S = ScratchStream();
  // The stream is reused between pushes, so old content has to go before new data is written.
  S->Clear();
  // The cast relies on the component and vertex format enumerators sharing the same values.
  TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(AIndex), ABuffer, S);
  PushData(AIndex, S->Memory(), S->Size());
}

bool TMeshBufferObject::IsCompressed(TMeshBufferComponent AIndex) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FCompressed[std::size_t(Idx(AIndex))] != nullptr;
}

TMemoryStream* TMeshBufferObject::Compressed(TMeshBufferComponent AIndex) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FCompressed[std::size_t(Idx(AIndex))];
}

// Takes ownership of the stream and frees the previous one only if it was owned. Passing null
// empties the slot.
void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<TMemoryStream> AStream) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  const auto I = std::size_t(Idx(AIndex));
  // The stream is already stored here, so the unique_ptr must let go of it or it would delete the
  // stored one.
  if (FCompressed[I] == AStream.get()) {
    AStream.release();
    return;
  }
  if (FOwnsCompressed[I]) delete FCompressed[I];
  FCompressed[I] = AStream.release();
  FOwnsCompressed[I] = FCompressed[I] != nullptr;
}

// Rewinds the stored stream so that decoding starts at its beginning. The caller owns the result,
// which is null when nothing compressed is stored.
std::unique_ptr<TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  TMemoryStream* S = FCompressed[std::size_t(Idx(AIndex))];
  if (!S) return nullptr;
  S->SetPosition(0);
  return TAnimationFrameCompression::Decompress(S);
}

// Static vertices live in the All component of the static buffer, which GetComponent creates if it
// is not there yet. Each bind needs the matching UnbindStaticVertices.
std::intptr_t TMeshBufferObject::BindStaticVertices() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!FStaticBuffer) throw Exception("failed to bind vertices - static buffer not assigned");
  return FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!FStaticBuffer) throw Exception("failed to unbind vertices - static buffer not assigned");
  FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Unbind();
}

std::intptr_t TMeshBufferObject::BindStaticIndices() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!FStaticBuffer) throw Exception("failed to bind indices - static buffer not assigned");
  return FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!FStaticBuffer) throw Exception("failed to unbind indices - static buffer not assigned");
  FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Unbind();
}

// Borrows the other object's buffers and streams without copying data, so that object must outlive
// the borrowing or ClearAssignedBufferObject must be called first. Position bounds are not carried
// over and stay unknown.
void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* ABuffer) {
  if (!ABuffer || ABuffer == this) return;
  // Takes both locks together, so two objects assigning each other from different threads cannot
  // deadlock.
  std::scoped_lock G(FLock, ABuffer->FLock);
  // Frees what this object owns while the ownership flags still describe the old pointers.
  ClearAll();
  FKind = ABuffer->FKind;
  FLineWidth = ABuffer->FLineWidth;
  FComponents = ABuffer->FComponents;
  FOwnsComponent.fill(false);
  FCompressed = ABuffer->FCompressed;
  FOwnsCompressed.fill(false);
  FStaticBuffer = ABuffer->FStaticBuffer;
  if (FOwnsTempMemStream) delete FTempMemStream;
  FTempMemStream = ABuffer->FTempMemStream;
  FOwnsTempMemStream = false;
}

// Drops only borrowed pointers. A component created here after the assignment is owned and
// survives.
void TMeshBufferObject::ClearAssignedBufferObject() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  for (std::size_t I = 0; I < FComponents.size(); ++I) {
    if (!FOwnsComponent[I]) FComponents[I] = nullptr;
    if (!FOwnsCompressed[I]) FCompressed[I] = nullptr;
  }
  FStaticBuffer = nullptr;
  if (!FOwnsTempMemStream) {
    FTempMemStream = nullptr;
    FOwnsTempMemStream = true;
  }
}

// Deletes owned entries, merely forgets borrowed ones, and leaves every slot null and unowned, so
// a repeated call is harmless. The static buffer and scratch stream are kept.
void TMeshBufferObject::ClearAll() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  for (std::size_t I = 0; I < FComponents.size(); ++I) {
    if (FOwnsComponent[I] && FComponents[I]) TPlatformDeleter()(FComponents[I]);
    FComponents[I] = nullptr;
    FOwnsComponent[I] = false;
  }
  for (std::size_t I = 0; I < FCompressed.size(); ++I) {
    if (FOwnsCompressed[I]) delete FCompressed[I];
    FCompressed[I] = nullptr;
    FOwnsCompressed[I] = false;
  }
  FPositions.clear();
  // Clearing alone would keep the vector's capacity; this asks for the memory back.
  FPositions.shrink_to_fit();
  FPositionBoundsKnown = false;
}

// Leaves ABox untouched when it returns false, so the result must be checked before the box is
// used.
bool TMeshBufferObject::PositionBounds(TBoundingBox& ABox) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Compressed positions are what a draw unpacks, not what was pushed.
  if (!FPositionBoundsKnown || FCompressed[std::size_t(Idx(TMeshBufferComponent::Vertex))] ||
      FCompressed[std::size_t(Idx(TMeshBufferComponent::All))])
    return false;
  ABox = FPositionBounds;
  return true;
}

// Takes over the vector without touching the pushed bounds, which come from PushData alone.
void TMeshBufferObject::SetPositions(std::vector<TPoint3D> AValue) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FPositions = std::move(AValue);
}

}  // namespace Vexaris
