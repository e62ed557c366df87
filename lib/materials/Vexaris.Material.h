#pragma once
// The material factory: turns a mesh's material reference into a material source, reusing the
// source already made for the same definition under the same owner.
#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Material.h"

namespace Vexaris {

class TVexarisMaterial : public TObject {
public:
  // nullptr without model or reference. A resolved reference finds the source whose TagObject is
  // the referenced definition among the components of the search root (pre-order), else makes
  // one; an unresolved one takes the model's material with the reference's Id.
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ADef);
  // A new source of the kind the definition asks for, owned by AOwner; nullptr without ADef.
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TMaterialDef* ADef);
};

// Where the factory searches for existing sources: the owner, or the model a mesh belongs to. The
// scene side sets it (meshes sit above the materials); unset, the owner is searched.
using TVexarisMaterialSearchRootProc = TComponent* (*)(TComponent* AOwner);
void SetVexarisMaterialSearchRootProc(TVexarisMaterialSearchRootProc AProc);

// Registers the source classes of the default material and its variants with the class registry;
// the finalisation unregisters them.
void InitializeMaterialUnits();
void FinalizeMaterialUnits();
// InitializeMaterialUnits once for the process: every source made registers its class, so a form
// that holds one reads back.
void RegisterMaterialClasses();
// The published properties of the sources, their pool entries, layers and behaviour items (part
// of InitializeMaterialUnits).
void RegisterMaterialReflection();

}  // namespace Vexaris
