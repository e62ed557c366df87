#pragma once
// The base of every 3D scene object: a platform 3D control that registers itself under a
// qualified name in its parent, keeps a dictionary of named sub-controls with deep searches,
// links to the definition it was loaded from, and can copy itself. Also the shared routines over
// the component tree, the text halves of custom streamed properties, and helpers on any 3D
// control (local matrices, picking).
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "context/Vexaris.Context.Types.h"
#include "context/Vexaris.Control.Fields.h"
#include "gfx/Controls3D.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Matrix.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Types.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

class TCustomDef;
class TVexarisControl;
class TVexarisDuplicator;
void RegisterDuplicationFields();
// Registers the scene classes for streaming and with the class registry (idempotent).
void RegisterSceneClasses();

// A copy made by the duplicator rebuilds, from its source, the references only the
// duplicator's object map can resolve.
class IDuplicatable {
public:
  virtual ~IDuplicatable() = default;
  virtual void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) = 0;
};

using TComponentSearchFunc = std::function<bool(TComponent*)>;
// A class test: true for instances of T and of its descendants.
template <class T>
TComponentSearchFunc IsClass() {
  return [](TComponent* C) { return dynamic_cast<T*>(C) != nullptr; };
}
// Named sub-controls in insertion order; the controls are not owned.
using TVexarisControlDictionary = TOrderedDictionary<std::string, TVexarisControl*>;
// Deep-search results: found by its own name (false) or a mesh referring to the name (true).
using TComponentFoundDictionary = TOrderedDictionary<TComponent*, bool>;

class TVexarisControl : public TControl3D, public IDuplicatable {
public:
  explicit TVexarisControl(TComponent* AOwner);
  ~TVexarisControl() override;

  // Names: a taken name is replaced by the class name without "T", "_" and a fresh GUID.
  void SetName(const std::string& ANewName) override;
  const std::string& QualifiedName() const { return FQualifiedName; }
  void SetQualifiedName(const std::string& AValue);
  void SetParent(TFmxObject* AParent) override;

  const TVexarisControlDictionary& Controls() const { return FControls; }
  TCustomDef* Def() const { return FDef; }
  // Only stores the reference (meshes also track definitions they own).
  virtual void SetDef(TCustomDef* AValue) { FDef = AValue; }
  bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
  virtual void SetFrustumCullingCheck(bool AValue);

  virtual std::string GetControlName(TVexarisControl* AControl) const;
  // Raises Exception "control \"%s\" already exists in %s" for a key already present.
  virtual void AddControl(const std::string& AName, TVexarisControl* AControl);
  virtual void RemoveControl(const std::string& AName);
  virtual void RemoveControl(TVexarisControl* AControl);
  virtual void MoveControlTo(TVexarisControl* AControl, TVexarisControl* ANewOwner);
  // Frees every owned component for which none of AKeep answers true (see IsClass).
  void DestroyComponentsButIgnoreClass(const std::vector<TComponentSearchFunc>& AKeep);

  virtual TComponent* FindControlByDeepSearch(const std::string& AName) const;
  virtual TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const;
  // Raises Exception "result list not assigned" for a null AResult.
  virtual void FindControlsByDeepSearch(const std::string& AName, TComponentFoundDictionary* AResult) const;

  virtual TBoundingBox GetBoundingBox() const;
  virtual TBoundingBox GetAbsoluteBoundingBox() const;
  // Asked right after the control's render step: the world box around all that step drew, for
  // a control that knows it. False (the default) when it may have drawn anywhere on screen.
  virtual bool DrawnBounds(TBoundingBox& AWorld) {
    (void)AWorld;
    return false;
  }

  virtual void LoadFromDefinition(TCustomDef* ADef) = 0;
  virtual void StoreToDefinition(TCustomDef* ADef) = 0;

  // A proxy of this control, or a copy made by a duplicator (materials not copied).
  TComponent* Duplicate(TComponent* AOwner, bool AAsProxy);
  void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) override;

  // The local matrix rebuilt from Scale, the stored quaternion and Position.
  void RebuildLocalMatrix();

  // The render step; public so that the viewport can draw the control from its flat list.
  void Render() override;

  // A free name for AComponent in its owner and among the global components: ADesired when it is
  // free (or already AComponent's own), else the class name without "T", "_" and a fresh GUID
  // in 32 lower-case hex digits (11 tries); empty when nothing free was found.
  static std::string UniqueComponentName(const TComponent* AComponent, const std::string& ADesired);

protected:
  virtual void NotifyParent(TFmxObject* AParent);
  void SizeChanged3D() override;
  void DrawChildren() override {}

private:
  friend void RegisterDuplicationFields();
  std::string FQualifiedName;
  TVexarisControlDictionary FControls;
  TCustomDef* FDef = nullptr;
  bool FFrustumCullingCheck = true;
};

// Searches over a component and what it owns, pre-order (the component itself first).
TComponent* FindComponentDeepSearch(TComponent* AComponent, const std::string& AName);
TComponent* FindComponentDeepSearchByFilter(TComponent* AComponent, const TComponentSearchFunc& AFilter);
template <class T>
T* FindComponentDeepSearchByClass(TComponent* AComponent) {
  return static_cast<T*>(FindComponentDeepSearchByFilter(
      AComponent, [](TComponent* C) { return dynamic_cast<T*>(C) != nullptr; }));
}
void FindAllComponentsByFilter(TComponent* AComponent, const TComponentSearchFunc& AFilter,
                               std::vector<TComponent*>& AResult);
template <class T>
void FindAllComponentsByClass(TComponent* AComponent, std::vector<TComponent*>& AResult) {
  FindAllComponentsByFilter(AComponent, [](TComponent* C) { return dynamic_cast<T*>(C) != nullptr; },
                            AResult);
}
// One line "<indent><name> (<class>)" CR LF per component, the indent doubled per level.
void LogComponentHierarchy(TComponent* AComponent, std::string& AText, const std::string& AIndent);
void EnableDesigning(TComponent* AComponent);
void DisableDesigning(TComponent* AComponent);
// Walks up from AObject's parent (or its owner when it has no parent); AObject is never tested.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, const TComponentSearchFunc& AFilter);
template <class T>
T* FindComponentUpwards(TFmxObject* AObject) {
  return static_cast<T*>(
      FindComponentUpwards(AObject, [](TComponent* C) { return dynamic_cast<T*>(C) != nullptr; }));
}
// By registered class name; nullptr when the name names no class.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, const std::string& AQualifiedClassName);
// The enclosing viewport component: the nearest 2D control up the chain that hosts a 3D scene.
TFmxObject* FindViewport(TFmxObject* AObject);
// True for the component that hosts a 3D scene on a form (the viewport).
bool IsViewportObject(const TComponent* AObject);
// The last object of AObject's parent chain; nullptr without a parent.
TFmxObject* FindTopOwner(TFmxObject* AObject);


// Helpers on any platform 3D control.
void ApplyLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition, bool AUpdateScale,
                      bool AUpdateRotation, bool ARepaint);
void UpdateControlMatrix(TControl3D* AControl);
void ClearChildRenderingList(TControl3D* AControl);
// The control under APoint (children first, the last child first) with the world-space pick ray.
TControl3D* PickControlAtPoint(TControl3D* AControl, const TPointF& APoint, TVector3D& ARayPos,
                               TVector3D& ARayDir, TPoint3D& AHitPoint);

}  // namespace Vexaris
