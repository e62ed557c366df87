/*
 * Stores the frames of an animation per mesh so that they can be fetched again by index.
 * PrepareAnimationData sets the frame count, InitializeCaching creates a buffer for each mesh,
 * StartCaching hands one out, CacheFrame fills it, and FinalizeCaching makes the result readable
 * for GetNextCacheFrame. FBufferingState tracks this sequence under the animation's lock. Where a
 * buffer's lock is needed too, it is taken second.
 */
#include "context/Vexaris.Context.Buffers.h"
#include "context/Vexaris.DefTypes.Cache.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Locks.h"
#include "rtl/Log.h"

namespace Vexaris {

// ---- Frame buffers -------------------------------------------------------------------------------

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim) : FMesh(AMesh), FAnimation(AAnim) {
  if (AMesh) AMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() = default;

TMeshDef* TAnimationBuffer::Mesh() const { return static_cast<TMeshDef*>(FMesh.Get()); }

TAnimationDef* TAnimationBuffer::Animation() const { return static_cast<TAnimationDef*>(FAnimation.Get()); }

void TAnimationBuffer::SetFrameCount(std::int32_t AFrameCount) {
  const TMonitorLock lock(this);
  const std::size_t count = std::size_t(std::max<std::int32_t>(AFrameCount, 0));
  // An unchanged count keeps the frames already stored; any other count discards them.
  if (count == FFrames.size()) return;
  TMeshDef* mesh = Mesh();
  const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
  // Estimates one frame as the object plus a full copy of the mesh's vertices. The object size
  // keeps the divisor below above zero.
  const std::int64_t frameBytes = std::int64_t(sizeof(TMeshBufferObject)) + (vertices ? std::int64_t(vertices->Size()) : 0);
  // Dividing the byte limit avoids overflow in count times frame size. With a limit of 1000 bytes
  // and 300 per frame, 3 frames pass and 4 are refused. The test precedes the clearing, so a
  // refusal leaves the old frames intact.
  if (count > std::size_t(MaxAnimationFrameCount) || std::int64_t(count) > MaxAnimationCacheBytes / frameBytes) {
    throw Exception(Format("animation cache of %d frames for mesh \"%s\" exceeds %d frames or %d bytes",
                           {std::int64_t(count), mesh ? std::string(mesh->Id) : std::string(), MaxAnimationFrameCount,
                            MaxAnimationCacheBytes}));
  }
  IsBuffered = false;
  FBufferedFrames = 0;
  FFrames.clear();
  FFrames.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    FFrames.push_back(std::make_unique<TMeshBufferObject>(mesh ? mesh->BufferObject() : nullptr));
}

// ---- The animation's cache -------------------------------------------------------------------------

TAnimationBufferingState TAnimationDef::BufferingState() const {
  const TMonitorLock lock(this);
  return FBufferingState;
}

void TAnimationDef::ResetCache() {
  const TMonitorLock lock(this);
  FBuffers.reset();
  FBufferingState = TAnimationBufferingState::None;
}

void TAnimationDef::PrepareAnimationData() {
  const TMonitorLock lock(this);
  FDuration = GetDurationInSeconds();
  FFrameCount = ComputeFrameCount(FDuration);
  // Existing buffers must follow the new frame count.
  if (FBuffers)
    for (auto& [mesh, buffer] : *FBuffers) buffer->SetFrameCount(FFrameCount);
}

void TAnimationDef::Cache(TObject* ACache) {
  const TMonitorLock lock(this);
  auto* caching = dynamic_cast<IAnimationCaching*>(ACache);
  if (!caching) RaiseInvalidCast();
  // Stored before Execute runs, so the flags are in place while caching is under way.
  FCachingFlags = caching->Flags();
  caching->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh) {
  if (!AMesh) return;
  {
    // The traversal below calls this method again with the lock held, so the lock has to be
    // re-entrant.
    const TMonitorLock lock(this);
    if (!FBuffers) FBuffers = std::make_unique<TBufferMap>();
    // A model gets no buffer of its own, but its child meshes are still visited.
    if (!dynamic_cast<TModelDef*>(AMesh)) {
      if (FBuffers->contains(AMesh)) throw EListError("Duplicates not allowed");
      auto buffer = std::make_unique<TAnimationBuffer>(AMesh, this);
      buffer->FBufferedFrames = 0;
      buffer->SetFrameCount(FFrameCount);
      // Added only after SetFrameCount succeeded, so a count over the limit leaves no half-built
      // entry.
      FBuffers->emplace(AMesh, std::move(buffer));
    }
    // Only an unbroken chain of meshes gets buffers: other nodes are not entered.
    AMesh->Traverse(false, [this](TTransformDef*, int, TTransformDef* AChild) {
      if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) InitializeCaching(mesh);
      return true;
    });
    FBufferingState = TAnimationBufferingState::Started;
  }
}

TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh) {
  const TMonitorLock lock(this);
  // Null tells the caller there is nothing to record: the cache is complete, was not initialised,
  // or lacks this mesh. A returned buffer still belongs to FBuffers and ends with ResetCache.
  if (FBufferingState == TAnimationBufferingState::Ready || !FBuffers) return nullptr;
  const auto it = FBuffers->find(AMesh);
  return it == FBuffers->end() ? nullptr : it->second.get();
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, const TVertexBuffer* AVertices,
                               const TIndexBuffer* AIndices, TAnimationCachingFlags AFlags) {
  const TMonitorLock lock(this);
  if (!ABuffer || !AVertices || !AIndices) return;
  const TMonitorLock bufferLock(ABuffer);
  // A buffer sized for another frame count is as full as its frame list.
  if (ABuffer->FBufferedFrames >= FFrameCount || std::size_t(ABuffer->FBufferedFrames) >= ABuffer->FFrames.size()) {
    FBufferingState = TAnimationBufferingState::Cached;
    return;
  }
  FBufferingState = TAnimationBufferingState::Caching;
  TMeshBufferObject& frame = *ABuffer->FFrames[std::size_t(ABuffer->FBufferedFrames)];
  // Either the positions alone or the complete vertex data is kept, and each form can be stored
  // compressed or raw.
  const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
  if (AFlags.Contains(TAnimationCachingFlag::Compressed)) {
    if (positions) {
      frame.SetCompressed(TMeshBufferComponent::Vertex,
                          TAnimationFrameCompression::Compress(TVertexFormat::Vertex, AVertices));
    } else {
      frame.SetCompressed(TMeshBufferComponent::All,
                          TAnimationFrameCompression::Compress(AVertices->Buffer(), std::int64_t(AVertices->Size())));
    }
  } else if (positions) {
    frame.PushData(TMeshBufferComponent::Vertex, AVertices);
  } else {
    frame.PushData(TMeshBufferComponent::All, AVertices->Buffer(), std::int64_t(AVertices->Size()));
  }
  // Counted after the data is stored, so an exception leaves the slot to be filled by the next
  // call.
  ++ABuffer->FBufferedFrames;
  if (ABuffer->FBufferedFrames >= FFrameCount) FBufferingState = TAnimationBufferingState::Cached;
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer) {
  const TMonitorLock lock(this);
  if (ABuffer) ABuffer->IsBuffered = true;
}

void TAnimationDef::FinalizeCaching() {
  const TMonitorLock lock(this);
  bool stored = false;
  // A single stored frame in any buffer is enough for Ready; with none the state returns to None.
  if (FBuffers)
    for (const auto& [mesh, buffer] : *FBuffers) stored = stored || buffer->FBufferedFrames > 0;
  FBufferingState = stored ? TAnimationBufferingState::Ready : TAnimationBufferingState::None;
}

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(const TMeshDef* AMesh, std::int32_t AFrame) {
  const TMonitorLock lock(this);
  try {
    if (FBufferingState != TAnimationBufferingState::Ready || !FBuffers) return nullptr;
    const auto it = FBuffers->find(AMesh);
    if (it == FBuffers->end()) return nullptr;
    const auto& frames = it->second->FFrames;
    if (AFrame >= 0 && std::size_t(AFrame) < frames.size()) return frames[std::size_t(AFrame)].get();
    // An index outside the list falls back to the first frame, and an empty list gives null. The
    // frame remains owned by its buffer.
    return frames.empty() ? nullptr : frames.front().get();
  } catch (const std::exception& E) {
    Log::d("GetNextCacheFrame failed - " + std::string(E.what()));
    throw;
  }
}

}  // namespace Vexaris
