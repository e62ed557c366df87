#pragma once
// The scene component that shows a loaded model: the mesh hierarchy of its definition, cameras,
// lights, one armature per skeleton and one animation per animation definition under its
// animation manager. It keeps its key-frame tracks by name and decides who frees the definition.
#include <memory>
#include <string>

#include "gfx/Material.h"
#include "rtl/OrderedDictionary.h"
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

class TModelDef;
class TModelMetaDef;
class TPropertyKeyAnimation;
class TVexarisAnimationManager;
class TVexarisArmature;

void RegisterModelClasses();

class TVexarisModel : public TVexarisMesh {
public:
  explicit TVexarisModel(TComponent* AOwner);
  ~TVexarisModel() override;

  bool Wireframe() const { return FWireframe; }
  void SetWireframe(bool AValue) { FWireframe = AValue; }
  TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
  void SetWireframeMaterial(TMaterialSource* AValue);
  const TOrderedDictionary<std::string, TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
  TVexarisAnimationManager* AnimationManager() const { return FAnimationManager; }
  TModelMetaDef* MetaData() const;
  TModelDef* ModelDef() const;
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  TAlphaColor JointsColor() const;
  void SetJointsColor(TAlphaColor AValue);

  virtual void DetachWireframeMaterial() { FWireframeMat = nullptr; }
  virtual void DetachInterpolators() { FInterpolators.Clear(); }
  virtual void DetachAnimationManager() { FAnimationManager = nullptr; }
  virtual void FreeAnimationManager();
  virtual void FreeInterpolators() { FInterpolators.Clear(); }
  virtual void FreeWireframeMaterial();
  virtual void InitAnimationManager();
  virtual void InitInterpolators() { FInterpolators.Clear(); }
  virtual void InitWireframeMaterial();
  virtual void InitModelObjects();
  // Back to the empty state; a definition owned elsewhere (an assets package, or marked
  // stand-alone) is never freed.
  virtual void Clear();
  void LoadFromDefinition(TCustomDef* ADef) override;
  // Drops the definition links of the model and its nodes without freeing the definition.
  void DetachDefinition();

  // Raises "interpolator %s already exists in %s" for a taken name.
  void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
  TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
  TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
  TComponent* FindControlByDeepSearch(const std::string& AName) const override;
  TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const override;
  void FindControlsByDeepSearch(const std::string& AName, TComponentFoundDictionary* AResult) const override;

  // Moves the content of a placeholder segment "<AId>_Seg" onto AObj.
  void ResolvingSegment(const std::string& AId, TVexarisTransform* AObj);
  TComponent* GetFirstArmature() const;
  std::string GetCurrentAnimation() const;
  void SetCurrentAnimation(const std::string& AId);
  void DebugOut(bool ACompHierarchy) const;

  void Render() override;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  // Drops the definition links of the model and its meshes; frees the definition when the
  // model owns it.
  void ReleaseModelDef(bool ASpareStandalone);

  bool FWireframe = false;
  TMaterialSource* FWireframeMat = nullptr;
  TOrderedDictionary<std::string, TPropertyKeyAnimation*> FInterpolators;
  TVexarisAnimationManager* FAnimationManager = nullptr;
};

}  // namespace Vexaris
