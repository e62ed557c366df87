// What a copy of a model, of its joints and armatures and of its animations takes from the source.
// A copy shares the source's definitions (the last model holding a model definition frees it) and
// points at its own copies of everything the source points at inside the copied tree.
#include <algorithm>
#include <mutex>

#include "assets/Vexaris.AssetsManager.h"
#include "definitions/Vexaris.DefTypes.h"
#include "materials/Vexaris.Material.Default.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.Joint.h"
#include "models/Vexaris.Model.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "ui/Bitmap.h"

namespace Vexaris {

using D = TVexarisDuplicator;

struct TModelDuplication {
  // The copy of ASource made by this duplication; nil when there is none (or it is the source).
  template <class T>
  static T* CopyOf(D& ADup, T* ASource) {
    auto* C = dynamic_cast<T*>(ADup.CloneOf(ASource));
    return C == ASource ? nullptr : C;
  }

  static void Animation(TAnimation* C, TAnimation* S) {
    // The run state stays the source's: a copy starts stopped. Handlers are bound to the
    // source's user, so they are not copied either.
    C->SetDuration(S->Duration());
    C->SetDelay(S->Delay());
    C->SetInverse(S->Inverse());
    C->SetLoop(S->Loop());
    C->SetAutoReverse(S->AutoReverse());
    C->SetInterpolation(S->Interpolation());
    C->SetAnimationType(S->AnimationType());
  }

  static void KeyAnimation(TPropertyKeyAnimation* C, TPropertyKeyAnimation* S, D& Dup) {
    C->FQualifiedName = S->FQualifiedName;
    C->FDef = S->FDef;
    C->FStartFromCurrent = S->FStartFromCurrent;
    C->FTransitionTime = S->FTransitionTime;
    for (const auto& [E, V] : S->FElements) {
      const bool LValue = V;
      Dup.CopyReference<TComponent>(C, "FElements", E, [C, LValue](TComponent* X) {
        if (X) C->AddElement(X, LValue);
      });
    }
    C->CopyKeysFrom(*S, Dup);
  }

  static void Skeleton(TSkeletonKeyAnimation* C, TSkeletonKeyAnimation* S, D& Dup) {
    C->FAutoRepaint = S->FAutoRepaint;
    for (TPropertyKeyAnimation* T : S->FInterpolators)
      Dup.CopyReference<TPropertyKeyAnimation>(C, "FInterpolators", T, [C](TPropertyKeyAnimation* X) {
        if (X) C->AddInterpolator(X);
      });
  }

  static void ModelAnimation(TVexarisAnimation* C, TVexarisAnimation* S, D& Dup) {
    C->FDef = S->FDef;
    C->FDuration = S->FDuration;
    C->FFrameCount = S->FFrameCount;
    C->FFrameRate = S->FFrameRate;
    C->FFixedCacheFrame = S->FFixedCacheFrame;
    C->FUseTransform = S->FUseTransform;
    C->FTransformMatrix = S->FTransformMatrix;
    // The copy of the source's manager, else the manager the copy is made in.
    TVexarisAnimationManager* M = CopyOf(Dup, S->FManager);
    if (!M) M = dynamic_cast<TVexarisAnimationManager*>(C->Owner());
    C->FManager = M;
    C->DoDuplicate(S, &Dup);
  }

  static void Joint(TVexarisJoint* C, TVexarisJoint* S, D&) {
    C->FLocalBindTransform = S->FLocalBindTransform;
    C->FInverseBindTransform = S->FInverseBindTransform;
    C->FCurrentOffsetMatrix = S->FCurrentOffsetMatrix;
    C->FSkinned = S->FSkinned;
    C->FShowJoint = S->FShowJoint;
    C->FJointRenderColor = S->FJointRenderColor;
    C->FJointRenderSize = S->FJointRenderSize;
  }

  static void Model(TVexarisModel* C, TVexarisModel* S, D& Dup) {
    C->FWireframe = S->FWireframe;
    TMaterialSource* W = S->FWireframeMat;
    auto* LOwnColor = dynamic_cast<TVexarisDefaultMaterialSource*>(W);
    auto* LCopyColor = dynamic_cast<TVexarisDefaultMaterialSource*>(C->FWireframeMat);
    if (LOwnColor && !W->Owner() && LCopyColor && !C->FWireframeMat->Owner()) {
      // The model's own colour material: the copy keeps its own with the same colour.
      LCopyColor->SetDiffuseF(LOwnColor->DiffuseF());
    } else {
      C->FreeWireframeMaterial();
      Dup.CopyReference<TMaterialSource>(C, "FWireframeMat", W, [C](TMaterialSource* X) { C->SetWireframeMaterial(X); });
    }
    for (const auto& [K, V] : S->FInterpolators) {
      const std::string LName = K;
      Dup.CopyReference<TPropertyKeyAnimation>(C, "FInterpolators", V, [C, LName](TPropertyKeyAnimation* X) {
        if (X && !C->FInterpolators.ContainsKey(LName)) C->AddInterpolator(LName, X);
      });
    }
    C->FSource = S->FSource;
    if (S->FBinaryData) {
      const std::int64_t LPosition = S->FBinaryData->Position();
      C->FBinaryData = std::make_unique<TMemoryStream>();
      C->FBinaryData->CopyFrom(S->FBinaryData.get(), 0);
      C->FBinaryData->SetPosition(0);
      S->FBinaryData->SetPosition(LPosition);
    }
    if (S->FTextureCache) {
      C->FTextureCache = std::make_unique<TVexarisBitmapCache>(C);
      for (int I = 0; I < S->FTextureCache->Count(); ++I) {
        TVexarisBitmapCacheEntry* From = S->FTextureCache->Items(I);
        TVexarisBitmapCacheEntry* To = C->FTextureCache->Add();
        To->Filename = From->Filename;
        if (From->Bitmap()) To->SetBitmap(From->Bitmap());
      }
    }
  }

  // Points a copied armature at the copies of the source's roots and of those of its skinned
  // meshes that are copied by now; a mesh gets its own copy of the source mesh's joint weights.
  // Runs again when a mesh is copied later, and then adds only what is missing.
  static void BindArmature(TVexarisArmature* C, TVexarisArmature* S, D& Dup) {
    for (TVexarisTransform* R : S->FSkeletons)
      if (auto* X = CopyOf(Dup, R); X && std::find(C->FSkeletons.begin(), C->FSkeletons.end(), X) == C->FSkeletons.end())
        C->FSkeletons.push_back(X);
    for (TVexarisMesh* M : S->FMeshes) {
      TVexarisMesh* X = CopyOf(Dup, M);
      if (!X) continue;
      C->AddMesh(X);
      if (TVertexJointsList* L = M->VertexJoints(); L && !X->VertexJointsExist()) {
        X->GenerateVertexJoints(L->Controller(), TMatrix3D::Identity());
        if (TVertexJointsList* XL = X->VertexJoints()) {
          const int N = std::min(L->Count(), XL->Count());
          for (int I = 0; I < N; ++I) XL->SetItem(I, L->GetItem(I));
        }
      }
      // The controllers' slots carry over; the copy makes its table from its own joints.
      if (auto It = S->FBindings.find(M); It != S->FBindings.end() && !C->FBindings.count(X)) {
        TVexarisArmature::TMeshBinding& LTo = C->FBindings[X];
        LTo.Controllers = It->second.Controllers;
        LTo.FirstSlots = It->second.FirstSlots;
      }
    }
  }

  // Once the whole model is copied: its armatures bind the meshes copied after them, and the
  // manager's current animation is the copy of the source's.
  static void FinishModel(TVexarisModel* C, TVexarisModel* S, D& Dup) {
    for (int I = 0; I < S->ComponentCount(); ++I)
      if (auto* A = dynamic_cast<TVexarisArmature*>(S->Components(I)))
        if (auto* X = CopyOf(Dup, A)) BindArmature(X, A, Dup);
    TVexarisAnimationManager* LFrom = S->FAnimationManager;
    TVexarisAnimationManager* LTo = C->FAnimationManager;
    if (!LFrom || !LTo || !LFrom->FCurrent) return;
    TVexarisAnimation* A = CopyOf(Dup, LFrom->FCurrent);
    for (const auto& [K, V] : LTo->FAnimations)
      if (A && V == A) LTo->FCurrent = A;
  }
};

void TVexarisAnimation::DoDuplicate(TComponent* ASource, TVexarisDuplicator* ADuplicator) {
  auto* S = dynamic_cast<TVexarisAnimation*>(ASource);
  if (ADuplicator && S && S->FSkeleton && FSkeleton && !FSkeleton->Parent())
    if (TFmxObject* P = S->FSkeleton->Parent())
      if (auto* X = TModelDuplication::CopyOf(*ADuplicator, P)) FSkeleton->SetParent(X);
  if (!FManager) throw Exception("failed to duplicate animation - missing animation manager reference");
  if (FManager->AddAnimation(Id(), this))
    Log::d("<WARNING> animation \"%s\" exists in its manager already - the copy is not listed", {Id()});
}

void TVexarisArmature::DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) {
  TVexarisTransform::DoDuplicate(ASource, ADuplicator);
  if (auto* S = dynamic_cast<TVexarisArmature*>(ASource); S && ADuplicator)
    TModelDuplication::BindArmature(this, S, *ADuplicator);
}

void TVexarisModel::DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) {
  TVexarisMesh::DoDuplicate(ASource, ADuplicator);
  auto* S = dynamic_cast<TVexarisModel*>(ASource);
  if (!S) return;
  if (FAssetsManager != S->FAssetsManager) {
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = S->FAssetsManager;
    if (FAssetsManager) FAssetsManager->FreeNotification(this);
  }
  FPackage = S->FPackage;
  FPackageName = FPackage ? FPackage->DisplayName() : std::string();
  if (ADuplicator) TModelDuplication::FinishModel(this, S, *ADuplicator);
}

void RegisterModelDuplication() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    // The platform's and the scene's classes first: the classes below build on them.
    RegisterDuplicationFields();
    using M = TModelDuplication;
    TDuplicationFields::Register<TAnimation, TFmxObject>([](TAnimation* C, TAnimation* S, D&) { M::Animation(C, S); });
    TDuplicationFields::Register<TCustomPropertyAnimation, TAnimation>(
        [](TCustomPropertyAnimation* C, TCustomPropertyAnimation* S, D&) { C->SetPropertyName(S->PropertyName()); });
    TDuplicationFields::Register<TPropertyKeyAnimation, TCustomPropertyAnimation>(&M::KeyAnimation);
    TDuplicationFields::Register<TPoint3DKeyAnimation, TPropertyKeyAnimation>(nullptr);
    TDuplicationFields::Register<TVector3DKeyAnimation, TPropertyKeyAnimation>(nullptr);
    TDuplicationFields::Register<TQuaternion3DKeyAnimation, TPropertyKeyAnimation>(nullptr);
    TDuplicationFields::Register<TTransformationKeyAnimation, TPropertyKeyAnimation>(nullptr);
    TDuplicationFields::Register<TCoordinateKeyAnimation, TPropertyKeyAnimation>(nullptr);
    TDuplicationFields::Register<TSkeletonKeyAnimation, TPropertyKeyAnimation>(&M::Skeleton);
    TDuplicationFields::Register<TPoint3DAnimation, TCustomPropertyAnimation>(
        [](TPoint3DAnimation* C, TPoint3DAnimation* S, D&) {
          C->StartValue = S->StartValue;
          C->StopValue = S->StopValue;
          C->StartFromCurrent = S->StartFromCurrent;
        });
    TDuplicationFields::Register<TVexarisAnimation, TFmxObject>(
        &M::ModelAnimation, {[](TVexarisAnimation* A) -> TComponent* { return A->Skeleton(); }});
    TDuplicationFields::Register<TVexarisAnimationManager, TComponent>(nullptr);
    TDuplicationFields::Register<TVexarisJoint, TVexarisTransform>(&M::Joint);
    TDuplicationFields::Register<TVexarisArmature, TVexarisTransform>(nullptr);
    TDuplicationFields::Register<TVexarisModel, TVexarisMesh>(
        &M::Model, {[](TVexarisModel* X) -> TComponent* { return X->AnimationManager(); }});
  });
}

}  // namespace Vexaris
