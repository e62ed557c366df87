/*
 * Bakes an animation into per-frame vertex buffers by posing the model's skeleton at evenly spaced
 * times and skinning into private copies of the meshes' vertices. Execute drives a run:
 * PrepareCaching makes the copies, each frame is posed and skinned between BeginFrame and
 * EndFrame, EndFrame hands the results to the animation definition, and FinishCaching drops the
 * copies. The copies are keyed by mesh definition, which is how skinning and EndFrame meet on the
 * same buffer. Handlers run in between and may free the model or animation, so Notification clears
 * those pointers and the steps test them again.
 */
#include "models/Vexaris.DefTypes.Cache.h"

#include <algorithm>
#include <cstring>

#include "context/Vexaris.Context.Buffers.h"
#include "gfx/MeshData.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.Model.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Transform.h"

namespace Vexaris {

// A model passed in is used as it is and stays the caller's; only without one is a temporary model
// loaded from ADef. With neither, FModel stays null and Execute returns without doing anything.
TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel)
    : TComponent(nullptr), FModelDef(ADef), FFlags(AFlags) {
  if (AModel) {
    if (!dynamic_cast<TVexarisModel*>(AModel))
      throw Exception("failed to cache model animations - model not a valid TVexarisModel");
    FModel = AModel;
  } else if (ADef) {
    auto* M = new TVexarisModel(nullptr);
    try {
      M->LoadFromDefinition(ADef);
    } catch (...) {
      // The document belongs to the caller, never to the temporary model.
      M->DetachDefinition();
      delete M;
      throw;
    }
    FModel = M;
    FIsModelTemp = true;
  }
  if (FModel) FModel->FreeNotification(this);
}

// FModel is null here if the model was freed earlier, which leaves nothing to unregister or
// delete. A temporary model must let go of the definition before it is deleted, because the
// definition belongs to the caller.
TAnimationCaching::~TAnimationCaching() {
  if (FAnimation) FAnimation->RemoveFreeNotification(this);
  if (!FModel) return;
  FModel->RemoveFreeNotification(this);
  if (FIsModelTemp) {
    auto* M = static_cast<TVexarisModel*>(FModel);
    FModel = nullptr;
    M->DetachDefinition();
    delete M;
  }
}

void TAnimationCaching::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FModel) FModel = nullptr;
  if (AComponent == FAnimation) FAnimation = nullptr;
}

// The function-local static runs the registration once, however often Install is called.
void TAnimationCaching::Install() {
  static const bool Done = [] {
    SetAnimationCachingFactory([](TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel) {
      return std::unique_ptr<TObject>(new TAnimationCaching(ADef, AFlags, AModel));
    });
    return true;
  }();
  (void)Done;
}

void TAnimationCaching::CollectMeshes(TVexarisMesh* AMesh, std::vector<TVexarisMesh*>& AResult) const {
  AResult.push_back(AMesh);
  for (TVexarisMesh* C : AMesh->Meshes()) CollectMeshes(C, AResult);
}

void TAnimationCaching::PrepareCaching(TVexarisModel* AModel) {
  FMeshBuffers.clear();
  std::vector<TVexarisMesh*> LMeshes;
  CollectMeshes(AModel, LMeshes);
  const bool LPositions = FFlags.Contains(TAnimationCachingFlag::VertexPosition);
  for (TVexarisMesh* M : LMeshes) {
    auto* D = dynamic_cast<TMeshDef*>(M->Def());
    // Meshes that share a definition share one copy: the first mesh found with data supplies it
    // and later ones are skipped.
    if (!D || !M->MeshData() || FMeshBuffers.count(D)) continue;
    const TVertexBuffer& S = M->MeshData()->VertexBuffer();
    if (S.Length() < 1) continue;
    // The bake skins into its own copies: the meshes' buffers stay the renderer's alone.
    std::unique_ptr<TVertexBuffer> B;
    // With VertexPosition the copy holds positions alone, so skinning and the cached frame work on
    // that format; otherwise the vertices are copied byte for byte in the mesh's full format.
    if (LPositions) {
      B = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, S.Length());
      for (int I = 0; I < S.Length(); ++I) B->SetVertices(I, S.Vertices(I));
    } else {
      B = std::make_unique<TVertexBuffer>(S.Format(), S.Length());
      if (S.Size()) std::memcpy(B->Buffer(), S.Buffer(), S.Size());
    }
    FMeshBuffers.emplace(D, std::move(B));
  }
  // FModelDef is null when only a model was passed in, hence the fallback to the model's own
  // definition.
  FAnimDef->InitializeCaching(FModelDef ? FModelDef : AModel->ModelDef());
}

void TAnimationCaching::FinishCaching() {
  if (auto* A = dynamic_cast<TVexarisAnimation*>(FAnimation))
    for (TPropertyKeyAnimation* T : A->Skeleton()->Interpolators()) T->ResetCaching();
  FMeshBuffers.clear();
  if (FAnimDef) FAnimDef->FinalizeCaching();
}

// An uncompressed frame lives on the GPU only: its positions stay on the CPU as well, so that
// whatever draws over the frame (its lines) needs no read-back. A compressed frame is read from
// its own CPU-side data.
void TAnimationCaching::KeepFramePositions(TAnimationBuffer* ABuffer, std::int32_t AFrame, const TVertexBuffer* AVertices) {
  if (!ABuffer || !AVertices || FFlags.Contains(TAnimationCachingFlag::Compressed)) return;
  // AFrame is the frame count taken before CacheFrame ran, so it is the index of a frame just
  // added. With 3 frames stored before and 4 after, index 3 is valid; if none was added, 3 >= 3
  // returns here.
  if (AFrame < 0 || AFrame >= ABuffer->BufferedFrames() || std::size_t(AFrame) >= ABuffer->Frames().size()) return;
  std::vector<TPoint3D> LPositions(std::size_t(AVertices->Length()));
  for (int I = 0; I < AVertices->Length(); ++I) LPositions[std::size_t(I)] = AVertices->Vertices(I);
  ABuffer->Frames()[std::size_t(AFrame)]->SetPositions(std::move(LPositions));
}

// Rebuilds a cached frame as a full vertex buffer. It starts from the mesh's own vertices, so
// whatever the frame does not store keeps the mesh's values. Returns null when the mesh has no
// positions or the frame's data does not match its vertex count.
std::unique_ptr<TVertexBuffer> TAnimationCaching::FrameVertices(TMeshBufferObject& AFrame,
                                                                const TVertexBuffer& AMeshVertices) {
  const int N = AMeshVertices.Length();
  if (N < 1 || !AMeshVertices.Format().Contains(TVertexFormat::Vertex)) return nullptr;
  auto R = std::make_unique<TVertexBuffer>(AMeshVertices.Format(), N);
  if (AMeshVertices.Size()) std::memcpy(R->Buffer(), AMeshVertices.Buffer(), AMeshVertices.Size());
  if (AFrame.IsCompressed(TMeshBufferComponent::Vertex)) {
    // Packed X, Y, Z triples.
    const std::unique_ptr<TMemoryStream> S = AFrame.Decompress(TMeshBufferComponent::Vertex);
    // Three 4-byte floats per vertex: 100 vertices need exactly 1200 bytes.
    if (!S || S->Size() != std::int64_t(N) * 12) return nullptr;
    const auto* F = static_cast<const std::uint8_t*>(S->Memory());
    for (int I = 0; I < N; ++I) {
      float P[3];
      std::memcpy(P, F + std::size_t(I) * 12, sizeof P);
      R->SetVertices(I, TPoint3D::Create(P[0], P[1], P[2]));
    }
  } else if (AFrame.IsCompressed(TMeshBufferComponent::All)) {
    // The whole vertex buffer as the mesh holds it.
    const std::unique_ptr<TMemoryStream> S = AFrame.Decompress(TMeshBufferComponent::All);
    if (!S || S->Size() != std::int64_t(R->Size())) return nullptr;
    if (R->Size()) std::memcpy(R->Buffer(), S->Memory(), R->Size());
  } else {
    // These are the positions KeepFramePositions stored for an uncompressed frame; a frame without
    // them fails the count check.
    const std::vector<TPoint3D>& P = AFrame.Positions();
    if (P.size() != std::size_t(N)) return nullptr;
    for (int I = 0; I < N; ++I) R->SetVertices(I, P[std::size_t(I)]);
  }
  return R;
}

void TAnimationCaching::BeginFrame(int ACurrent, int ATotal) {
  if (OnBeginFrame) OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(int ACurrent, int ATotal) {
  if (auto* M = dynamic_cast<TVexarisModel*>(FModel)) {
    std::vector<TVexarisMesh*> LMeshes;
    CollectMeshes(M, LMeshes);
    for (TVexarisMesh* Mesh : LMeshes) {
      auto* D = dynamic_cast<TMeshDef*>(Mesh->Def());
      TAnimationBuffer* LBuffer = D ? FAnimDef->StartCaching(D) : nullptr;
      if (!LBuffer) continue;
      TryFinally(
          [&] {
            const TVertexBuffer* V = nullptr;
            // The skinned copy comes first; a mesh that got none in PrepareCaching is cached from
            // its own buffer.
            if (auto It = FMeshBuffers.find(D); It != FMeshBuffers.end()) V = It->second.get();
            else if (Mesh->MeshData()) V = &Mesh->MeshData()->VertexBuffer();
            const TIndexBuffer* X = Mesh->MeshData() ? &Mesh->MeshData()->IndexBuffer() : nullptr;
            // Must be read before CacheFrame, which may raise the count; KeepFramePositions uses
            // it as the new frame's index.
            const std::int32_t LStored = LBuffer->BufferedFrames();
            FAnimDef->CacheFrame(LBuffer, V, X, FFlags);
            KeepFramePositions(LBuffer, LStored, V);
            if (OnCached) OnCached(FAnimDef, FAnimation, ACurrent, LBuffer);
          },
          [&] {
            if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(LBuffer);
          });
      // A handler may have freed the model.
      if (!FModel) break;
    }
  }
  FTotalTime += FFrameTime;
  if (OnEndFrame) OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
  auto* LModel = dynamic_cast<TVexarisModel*>(FModel);
  if (!LModel || !AAnimDef) return;
  FAnimDef = AAnimDef;
  AAnimDef->PrepareAnimationData();
  TVexarisAnimation* LAnimation =
      LModel->AnimationManager() ? LModel->AnimationManager()->GetAnimation(AAnimDef) : nullptr;
  const std::int32_t N = AAnimDef->FrameCount();
  if (!LAnimation || N < 1) return;
  if (N > MaxFrameCount)
    throw Exception(Format("failed to cache animation %s - %d frames exceed the limit of %d",
                           {AAnimDef->Id, int(N), int(MaxFrameCount)}));
  // The same object can bake several animations in turn, so the previous one's notification is
  // dropped before the pointer is replaced.
  if (FAnimation) FAnimation->RemoveFreeNotification(this);
  FAnimation = LAnimation;
  FAnimation->FreeNotification(this);
  FTotalTime = 0;
  FLastTime = 0;
  const double D = AAnimDef->Duration();
  // N frames span N - 1 intervals, so the first lies at 0 and the last at the full duration: 5
  // frames over 2 seconds give 0.5. A single frame would divide by zero.
  FFrameTime = N > 1 ? D / double(N - 1) : 0.0;
  // Nothing is started and the global timer keeps running: the bake steps the tracks itself and
  // skins for this animation, whatever plays elsewhere. The nodes the tracks move get their
  // transforms back afterwards, so the model keeps showing its own pose.
  std::unordered_map<TComponent*, TMatrix3D> LPoses;
  // Only transforms enter the map, which is what makes the static_cast on restoring valid. A node
  // moved by several tracks is stored once.
  for (TPropertyKeyAnimation* T : LAnimation->Skeleton()->Interpolators())
    for (const auto& [E, B] : T->Elements())
      if (auto* X = dynamic_cast<TVexarisTransform*>(E)) LPoses.emplace(E, X->TransformMatrix());
  ++LModel->FBakes;
  if (OnBeginAnimation) OnBeginAnimation(FAnimDef, FAnimation, TAnimationCachingState::Started);
  TryFinally(
      [&] {
        PrepareCaching(LModel);
        if (auto* A = dynamic_cast<TVexarisAnimation*>(FAnimation))
          for (TPropertyKeyAnimation* T : A->Skeleton()->Interpolators()) T->ResetCaching();
        double LPrevious = 0;
        for (int K = 0; K < N; ++K) {
          if (!FModel || !FAnimation) break;
          TryFinally(
              [&] {
                BeginFrame(K, N);
                auto* A = dynamic_cast<TVexarisAnimation*>(FAnimation);
                auto* M = dynamic_cast<TVexarisModel*>(FModel);
                if (!A || !M) return;
                // The last frame takes the duration itself, so rounding in K * FFrameTime cannot
                // miss the end. For 5 frames over 2 seconds, T runs 0, 0.5, 1, 1.5, 2 and the step
                // passed on is 0, then 0.5 each time.
                const double T = K == N - 1 ? D : K * FFrameTime;
                A->Skeleton()->ProcessAnimationRemote(float(FLastTime), float(T - LPrevious));
                LPrevious = T;
                TVexarisMeshBuffers LBuffers;
                // The skinning gets borrowed pointers; FMeshBuffers keeps ownership, and EndFrame
                // reads the skinned vertices from there.
                for (auto& [Def, B] : FMeshBuffers) LBuffers.emplace(Def, B.get());
                for (int I = 0; I < M->ComponentCount(); ++I)
                  if (auto* R = dynamic_cast<TVexarisArmature*>(M->Components(I))) R->AnimateSkinFor(A, &LBuffers, true);
                FLastTime += FFrameTime;
              },
              [&] {
                if (FModel && FAnimation) EndFrame(K, N);
              });
        }
      },
      [&] {
        FinishCaching();
        // A handler may have freed the model, the animation or nodes: only those still reached
        // through the animation's tracks are put back.
        if (auto* M = dynamic_cast<TVexarisModel*>(FModel)) --M->FBakes;
        if (auto* A = dynamic_cast<TVexarisAnimation*>(FAnimation); A && FModel)
          for (TPropertyKeyAnimation* T : A->Skeleton()->Interpolators())
            for (const auto& [E, B] : T->Elements())
              if (auto It = LPoses.find(E); It != LPoses.end())
                static_cast<TVexarisTransform*>(E)->SetTransformMatrix(It->second);
      });
  // Also reached when the loop stopped early because a handler freed something; FAnimation is then
  // null if it was the animation.
  if (OnEndAnimation) OnEndAnimation(FAnimDef, FAnimation, TAnimationCachingState::Finished);
}

}  // namespace Vexaris
