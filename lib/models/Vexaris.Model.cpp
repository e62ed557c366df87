#include "models/Vexaris.Model.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "assets/Vexaris.AssetsManager.h"
#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "materials/Vexaris.Material.Default.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.DefTypes.Cache.h"
#include "models/Vexaris.Joint.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Segment.h"

namespace Vexaris {

namespace {

// Drops the definition links of AControl and every scene control below it.
void ClearDefinitionLinks(TFmxObject* AObject) {
  for (TFmxObject* C : AObject->ChildrenList()) ClearDefinitionLinks(C);
  if (auto* V = dynamic_cast<TVexarisControl*>(AObject)) V->SetDef(nullptr);
}

void DebugLines(const TComponent* C, const std::string& AIndent, bool AComponents) {
  const auto* F = dynamic_cast<const TFmxObject*>(C);
  const auto* C3 = dynamic_cast<const TControl3D*>(C);
  if (!AComponents && C3)
    Log::d("%s[%d]%s (%s) [%s]", {AIndent, std::int64_t(reinterpret_cast<std::intptr_t>(C)), C->Name(), C->ClassName(),
                                  Matrix3DToString(C3->AbsoluteMatrix(), nullptr, ' ')});
  else
    Log::d("%s[%d]%s (%s)", {AIndent, std::int64_t(reinterpret_cast<std::intptr_t>(C)), C->Name(), C->ClassName()});
  if (AComponents) {
    for (int I = 0; I < C->ComponentCount(); ++I) DebugLines(C->Components(I), AIndent + "    ", true);
  } else if (F) {
    for (TFmxObject* X : F->ChildrenList()) DebugLines(X, AIndent + "    ", false);
  }
}

// Models may bake before any model exists (a loader caching what it read).
const bool CachingInstalled = (TAnimationCaching::Install(), true);

// Per definition, how many models hold it: models loaded from one definition and copies of a
// model share it, and only the last of them may free it.
struct TDefinitionUsers {
  std::mutex Lock;
  std::unordered_map<const TModelDef*, int> Count;
};
TDefinitionUsers& DefinitionUsers() {
  static TDefinitionUsers Instance;
  return Instance;
}

}  // namespace

TVexarisModel::TVexarisModel(TComponent* AOwner) : TVexarisMesh(AOwner) {
  RegisterModelClasses();
  ChargeFormRead(ConstructionBytes);
  FWireframe = false;
  InitModelObjects();
  SetHitTest(false);
}

TVexarisModel::~TVexarisModel() {
  Destroying();
  FreeAnimationManager();
  FreeInterpolators();
  FreeWireframeMaterial();
  ReleaseModelDef(true);
}

TModelDef* TVexarisModel::ModelDef() const { return dynamic_cast<TModelDef*>(Def()); }

TModelMetaDef* TVexarisModel::MetaData() const {
  TModelDef* D = ModelDef();
  return D ? D->MetaData() : nullptr;
}

void TVexarisModel::ReleaseModelDef(bool ASpareStandalone) {
  TModelDef* D = ModelDef();
  if (!D) return;
  // Dropping the links counts this model off the definition.
  ClearDefinitionLinks(this);
  SetDef(nullptr);
  FreeUnusedDefinition(D, ASpareStandalone);
}

void TVexarisModel::FreeUnusedDefinition(TModelDef* ADef, bool ASpareStandalone) {
  // A package's model asset owns its definition (also one just handed to an asset, which has no
  // package yet); a stand-alone one belongs to its maker; another model may still use it.
  if (!ADef || DefinitionUsed(ADef) || ADef->Package || ADef->Asset || (ASpareStandalone && ADef->IsStandalone)) return;
  delete ADef;
}

void TVexarisModel::CountDefinitionUser(const TModelDef* ADef, int ADelta) {
  if (!ADef) return;
  std::lock_guard<std::mutex> L(DefinitionUsers().Lock);
  auto& M = DefinitionUsers().Count;
  if ((M[ADef] += ADelta) <= 0) M.erase(ADef);
}

bool TVexarisModel::DefinitionUsed(const TModelDef* ADef) {
  std::lock_guard<std::mutex> L(DefinitionUsers().Lock);
  return DefinitionUsers().Count.contains(ADef);
}

void TVexarisModel::SetDef(TCustomDef* AValue) {
  TModelDef* LOld = ModelDef();
  if (AValue == Def()) return;
  TVexarisMesh::SetDef(AValue);
  CountDefinitionUser(dynamic_cast<TModelDef*>(AValue), 1);
  CountDefinitionUser(LOld, -1);
}

void TVexarisModel::DetachDefinition() {
  if (FAnimationManager) FAnimationManager->Clear();
  ClearDefinitionLinks(this);
  SetDef(nullptr);
}

void TVexarisModel::SetWireframeMaterial(TMaterialSource* AValue) {
  if (FWireframeMat == AValue) return;
  if (FWireframeMat) FWireframeMat->RemoveFreeNotification(this);
  FWireframeMat = AValue;
  if (FWireframeMat) FWireframeMat->FreeNotification(this);
  // One the model owns its definition records ("Default"), and a read makes it again from there:
  // a part of the model, not written with it as a component of its own.
  if (FWireframeMat && FWireframeMat->Owner() == this) FWireframeMat->SetSubComponent(true);
}

void TVexarisModel::FreeAnimationManager() {
  TVexarisAnimationManager* M = FAnimationManager;
  FAnimationManager = nullptr;
  delete M;
}

void TVexarisModel::FreeWireframeMaterial() {
  TMaterialSource* M = FWireframeMat;
  SetWireframeMaterial(nullptr);
  // The default colour material has no owner: the model frees it; a child is freed with the
  // model's components.
  if (M && !M->Owner()) delete M;
}

void TVexarisModel::InitAnimationManager() {
  if (FAnimationManager) {
    FAnimationManager->Clear();
    return;
  }
  FAnimationManager = new TVexarisAnimationManager(this);
  FAnimationManager->SetName("AnimationManager");
  FAnimationManager->SetSubComponent(true);
}

void TVexarisModel::InitWireframeMaterial() {
  if (FWireframeMat) return;
  auto* M = new TVexarisDefaultMaterialSource(nullptr);
  M->SetDiffuseF(TAlphaColorF::Create(TAlphaColor(0xFFFFFF00)));
  SetWireframeMaterial(M);
}

void TVexarisModel::InitModelObjects() {
  InitInterpolators();
  InitAnimationManager();
  InitWireframeMaterial();
}

void TVexarisModel::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisMesh::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (static_cast<TComponent*>(FWireframeMat) == AComponent) FWireframeMat = nullptr;
  if (static_cast<TComponent*>(FAnimationManager) == AComponent) DetachAnimationManager();
  std::vector<std::string> LGone;
  for (const auto& [K, V] : FInterpolators)
    if (static_cast<TComponent*>(V) == AComponent) LGone.push_back(K);
  for (const auto& K : LGone) FInterpolators.Remove(K);
  if (static_cast<TComponent*>(FAssetsManager) == AComponent) {
    FPackage = nullptr;
    FPackageName.clear();
    SetAssetsManager(nullptr);
  }
}

void TVexarisModel::Clear() {
  // The animations go first: their tracks sit on the scene nodes freed below.
  if (FAnimationManager) FAnimationManager->Clear();
  ReleaseModelDef(true);
  FInterpolators.Clear();
  DeleteChildren();
  DestroyComponentsButIgnoreClass({IsClass<TVexarisAnimationManager>(), IsClass<TVexarisAnimation>()});
  InitModelObjects();
}

void TVexarisModel::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  auto* D = dynamic_cast<TModelDef*>(ADef);
  if (!D) throw EInvalidCast("Invalid class typecast");
  TModelDef* LOld = ModelDef();
  if (!LOld) {
    BuildFromDefinition(D);
    return;
  }
  // A load replaces what the model shows. The definition it held stays alive until the new one
  // stands, so that a failed build can put the model back as it was.
  CountDefinitionUser(LOld, 1);
  try {
    Clear();
    BuildFromDefinition(D);
  } catch (...) {
    try {
      Clear();
      BuildFromDefinition(LOld);
    } catch (...) {
      // The model stays empty; the first failure is the one to report.
    }
    CountDefinitionUser(LOld, -1);
    throw;
  }
  CountDefinitionUser(LOld, -1);
  FreeUnusedDefinition(LOld, true);
}

void TVexarisModel::BuildFromDefinition(TModelDef* D) {
  RegisterModelClasses();
  SetDef(D);
  if (QualifiedName().empty()) SetQualifiedName(D->Id);
  if (Name().empty()) SetName(D->GetQualifiedComponentName());
  D->IncCopyCount();
  std::vector<std::pair<TControl3D*, TTransformDef*>> LPlaced;
  // Cameras and lights made with an owner that carries a model definition add a definition of
  // their own to it: they are made without owner (their own definition stays theirs) and then
  // owned by the model, so loading never changes the document it loads.
  const auto LPlace = [&](auto* X, auto* ADef) {
    InsertComponent(X);
    X->SetStored(false);
    X->SetParent(this);
    X->LoadFromDefinition(ADef);
    LPlaced.emplace_back(X, ADef);
  };
  if (const auto* L = D->Cameras())
    for (const auto& C : *L) LPlace(new TVexarisCamera(nullptr), C.get());
  if (const auto* L = D->Lights())
    for (const auto& C : *L) LPlace(new TVexarisLight(nullptr), C.get());
  LoadHierarchyFromDefinition(D);
  if (const auto* L = D->Armatures())
    for (const auto& A : *L) {
      auto* X = new TVexarisArmature(this);
      X->SetStored(false);
      X->SetParent(this);
      X->LoadFromDefinition(A.get());
    }
  // Cameras and lights inside the hierarchy move under their owner node of this model.
  for (auto [X, LDef] : LPlaced) {
    TTransformDef* LOwner = LDef->GetOwner();
    if (!LOwner || LOwner == D) continue;
    if (auto* P = dynamic_cast<TControl3D*>(FindControlByDefDeepSearch(LOwner)); P && P != X) X->SetParent(P);
  }
  if (const auto* L = D->Animations(); L && FAnimationManager)
    for (const auto& A : *L) AddAnimationDef(A.get(), {});
  LoadPropertiesFromDefinition(D);
}

TVexarisAnimation* TVexarisModel::AddAnimationDef(TAnimationDef* ADef, TAnimationCachingFlags ACaching) {
  if (!ADef || !FAnimationManager) return nullptr;
  auto* X = TVexarisAnimation::CreateEx(FAnimationManager);
  X->SetParent(this);
  if (FAnimationManager->AddAnimation(ADef->Id, X)) {
    Log::d("<WARNING> animation id \"%s\" used twice in model %s - the later one is ignored",
           {ADef->Id, QualifiedName()});
    delete X;
    return nullptr;
  }
  X->LoadFromAnimationDef(ADef);
  if (!ACaching.Empty() && ADef->BufferingState() == TAnimationBufferingState::None)
    if (TModelDef* M = ModelDef()) M->CacheAnimations({TValue::From(ADef->Id)}, ACaching, this);
  return X;
}

void TVexarisModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator) {
  if (FInterpolators.ContainsKey(AName))
    throw Exception(Format("interpolator %s already exists in %s", {AName, QualifiedName()}));
  FInterpolators.Add(AName, AInterpolator);
  if (AInterpolator) AInterpolator->FreeNotification(this);
}

TPropertyKeyAnimation* TVexarisModel::FindInterpolator(const std::string& AName) const {
  TPropertyKeyAnimation* R = nullptr;
  FInterpolators.TryGetValue(AName, R);
  return R;
}

TPropertyKeyAnimation* TVexarisModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
  for (const auto& [K, V] : FInterpolators)
    if (V && V->Def() == ADef) return V;
  return nullptr;
}

TComponent* TVexarisModel::FindControlByDeepSearch(const std::string& AName) const {
  if (TPropertyKeyAnimation* I = FindInterpolator(AName)) return I;
  return TVexarisMesh::FindControlByDeepSearch(AName);
}

TComponent* TVexarisModel::FindControlByDefDeepSearch(const TCustomDef* ADef) const {
  if (TPropertyKeyAnimation* I = FindInterpolatorByDef(ADef)) return I;
  return TVexarisMesh::FindControlByDefDeepSearch(ADef);
}

void TVexarisModel::FindControlsByDeepSearch(const std::string& AName, TComponentFoundDictionary* AResult) const {
  if (AName.empty()) return;
  if (!AResult) throw Exception("result list not assigned");
  if (TPropertyKeyAnimation* I = FindInterpolator(AName)) AResult->AddOrSetValue(I, false);
  TVexarisMesh::FindControlsByDeepSearch(AName, AResult);
}

void TVexarisModel::ResolvingSegment(const std::string& AId, TVexarisTransform* AObj) {
  auto* S = dynamic_cast<TVexarisSegment*>(FindControlByDeepSearch(Format("%s_Seg", {AId})));
  if (!S || !AObj) return;
  for (int I = S->ComponentCount() - 1; I >= 0; --I) {
    TComponent* C = S->Components(I);
    if (auto* V = dynamic_cast<TVexarisControl*>(C)) {
      S->MoveControlTo(V, AObj);
    } else {
      AObj->InsertComponent(C);
      if (auto* F = dynamic_cast<TFmxObject*>(C)) F->SetParent(AObj);
    }
  }
  if (auto* P = dynamic_cast<TVexarisControl*>(S->Parent())) P->RemoveControl(S);
  delete S;
}

TComponent* TVexarisModel::GetFirstArmature() const {
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* A = dynamic_cast<TVexarisArmature*>(Components(I))) return A;
  return nullptr;
}

bool TVexarisModel::ShowJoints() const {
  auto* A = static_cast<TVexarisArmature*>(GetFirstArmature());
  return A && A->ShowJoints();
}

void TVexarisModel::SetShowJoints(bool AValue) {
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* A = dynamic_cast<TVexarisArmature*>(Components(I))) A->SetShowJoints(AValue);
}

TAlphaColor TVexarisModel::JointsColor() const {
  auto* A = static_cast<TVexarisArmature*>(GetFirstArmature());
  return A ? A->JointsRenderColor() : TAlphaColor(0);
}

void TVexarisModel::SetJointsColor(TAlphaColor AValue) {
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* A = dynamic_cast<TVexarisArmature*>(Components(I))) A->SetJointsRenderColor(AValue);
}

std::string TVexarisModel::GetCurrentAnimation() const {
  if (!FAnimationManager) return std::string();
  TVexarisAnimation* C = FAnimationManager->GetCurrent();
  return C ? C->Id() : std::string();
}

void TVexarisModel::SetCurrentAnimation(const std::string& AId) {
  if (FAnimationManager && !FAnimationManager->Animations().IsEmpty()) FAnimationManager->PlayAnimation(AId);
}

void TVexarisModel::DebugOut(bool ACompHierarchy) const { DebugLines(this, "", ACompHierarchy); }

void TVexarisModel::Render() {
  // The armatures skin before the meshes below draw, so a frame shows the pose of its own time.
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* A = dynamic_cast<TVexarisArmature*>(Components(I))) A->AnimateSkin(nullptr);
  TVexarisMesh::Render();
}

bool TVexarisModel::SelectModelFrameCache(const TMeshDef* AMeshDef, TMeshBufferObject*& ACache) {
  TModelDef* D = ModelDef();
  if (!D || !AMeshDef || !FAnimationManager || AMeshDef->GetModel() != D) return false;
  TVexarisAnimation* A = FAnimationManager->GetCurrent();
  if (!A) return false;
  ACache = A->GetCurrentCachedFrame(AMeshDef);
  return true;
}

TAlphaColor TVexarisModel::WireframeColor() const {
  if (auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(FWireframeMat)) return M->Color();
  return TAlphaColor(0xFFFFFF00);
}

// Unlit lines in one colour: a lit material would shade lines that have no surface to light.
void TVexarisModel::RenderModelLines(TVexarisContext* AContext, const TMeshDef* AMeshDef, const TVertexBuffer& AVertices,
                                     const TIndexBuffer& AIndices, TAlphaColor ATangentColor) {
  if (!AContext || (!FWireframe && !ShowNormals())) return;
  // A baked frame's positions are not in the CPU buffers; with no CPU copy of them, lines of
  // another pose would be wrong, so none are drawn.
  std::unique_ptr<TVertexBuffer> LFrameVertices;
  TMeshBufferObject* LFrame = nullptr;
  if (SelectModelFrameCache(AMeshDef, LFrame) && LFrame) {
    LFrameVertices = TAnimationCaching::FrameVertices(*LFrame, AVertices);
    if (!LFrameVertices) return;
  }
  const TVertexBuffer& V = LFrameVertices ? *LFrameVertices : AVertices;
  if (FWireframe) DrawWireframeLines(AContext, V, AIndices, WireframeColor());
  if (ShowNormals()) DrawNormalLines(AContext, V, NormalsColor(), ATangentColor);
}

void RegisterModelClasses() {
  static const bool Done = [] {
    RegisterSceneClasses();
    RegisterAnimationClasses();
    TClassRegistry::RegisterClass<TVexarisModel>("Vexaris.Model.TVexarisModel");
    TClassRegistry::RegisterClass<TVexarisJoint>("Vexaris.Joint.TVexarisJoint");
    TClassRegistry::RegisterClass<TVexarisArmature>("Vexaris.Armature.TVexarisArmature");
    // The manager is a reference resolved after the read, so the stored copy (streamed after
    // the published properties) loads before a package reload may replace it.
    TReflection::RegisterClass<TVexarisModel, TVexarisMesh>()
        .Published("AssetsManager", &TVexarisModel::SetAssetsManager, &TVexarisModel::GetAssetsManager)
        .Published("PackageName", &TVexarisModel::SetPackageName, &TVexarisModel::GetPackageName)
        .Default(std::string())
        .Published("Source", &TVexarisModel::SetSource, &TVexarisModel::GetSource)
        .Default(std::string());
    // Joints and armatures are never culled unless told so.
    for (TRttiClass* LClass : {&TReflection::RegisterClass<TVexarisJoint, TVexarisTransform>(),
                               &TReflection::RegisterClass<TVexarisArmature, TVexarisTransform>()})
      LClass->Published("FrustumCullingCheck", &TVexarisControl::SetFrustumCullingCheck,
                        &TVexarisControl::FrustumCullingCheck)
          .Default(false);
    TAnimationCaching::Install();
    return true;
  }();
  (void)Done;
}

// A program that links the models finds their classes at its first look-up.
VEXARIS_CLASS_REGISTRAR(VexarisModelsRegistrar, RegisterModelClasses)

}  // namespace Vexaris
