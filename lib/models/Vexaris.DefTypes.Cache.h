#pragma once
// Bakes a model's animations: plays one animation definition frame by frame at a fixed step,
// lets the armatures skin into private copies of the meshes' vertex buffers and stores every
// frame in the definition's per-mesh frame cache. Installed as the definitions' caching factory,
// so TModelDef.CacheAnimations bakes through it.
#include <functional>
#include <memory>
#include <unordered_map>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Components.h"

namespace Vexaris {

class TMeshBufferObject;
class TVertexBuffer;
class TVexarisAnimation;
class TVexarisMesh;
class TVexarisModel;

enum class TAnimationCachingState : std::uint8_t { Started, Finished };

using TOnAnimationNotify = std::function<void(TAnimationDef* ADef, TObject* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy =
    std::function<void(TAnimationDef* ADef, TObject* AInstance, int ACurrent, int ATotal)>;
using TOnAnimationCachedNotify =
    std::function<void(TAnimationDef* ADef, TObject* AInstance, int AFrame, TAnimationBuffer* ABuffer)>;

class TAnimationCaching : public TComponent, public IAnimationCaching {
public:
  // The most frames one animation bakes (ten minutes at 60 frames per second): a longer one,
  // or a frame rate read from a file that would exceed it, is refused.
  static constexpr std::int32_t MaxFrameCount = 36000;

  // A given model must be a TVexarisModel ("failed to cache model animations - model not a
  // valid TVexarisModel"); without one a temporary model is built from ADef.
  TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel);
  ~TAnimationCaching() override;

  TAnimationCachingFlags Flags() const override { return FFlags; }
  // Frame k shows the animation at k / (FrameCount - 1) of its duration: the first frame at its
  // start, the last at its end.
  void Execute(TAnimationDef* AAnimDef) override;
  void BeginFrame(int ACurrent, int ATotal);
  void EndFrame(int ACurrent, int ATotal);

  TComponent* Model() const { return FModel; }
  bool IsModelTemp() const { return FIsModelTemp; }
  double FrameTime() const { return FFrameTime; }

  TOnAnimationNotify OnBeginAnimation;
  TOnAnimationNotify OnEndAnimation;
  TOnAnimationFrameNotifiy OnBeginFrame;
  TOnAnimationFrameNotifiy OnEndFrame;
  TOnAnimationCachedNotify OnCached;

  // Makes TModelDef.CacheAnimations bake through this class (idempotent).
  static void Install();

  // A copy of AMeshVertices with the positions of one baked frame of that mesh, read on the CPU
  // (the copy kept by the bake, or the frame's compressed data); nullptr when the frame holds no
  // CPU-side positions or they do not fit the mesh's vertices.
  static std::unique_ptr<TVertexBuffer> FrameVertices(TMeshBufferObject& AFrame, const TVertexBuffer& AMeshVertices);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void PrepareCaching(TVexarisModel* AModel);
  void FinishCaching();
  void KeepFramePositions(TAnimationBuffer* ABuffer, std::int32_t AFrame, const TVertexBuffer* AVertices);
  void CollectMeshes(TVexarisMesh* AMesh, std::vector<TVexarisMesh*>& AResult) const;

  TModelDef* FModelDef = nullptr;
  TAnimationDef* FAnimDef = nullptr;
  TAnimationCachingFlags FFlags;
  TComponent* FModel = nullptr;
  bool FIsModelTemp = false;
  TComponent* FAnimation = nullptr;
  double FLastTime = 0;
  double FTotalTime = 0;
  double FFrameTime = 0;
  std::unordered_map<const TMeshDef*, std::unique_ptr<TVertexBuffer>> FMeshBuffers;
};

}  // namespace Vexaris
