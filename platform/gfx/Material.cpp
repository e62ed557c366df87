/*
 * Wraps overridable hooks in the fixed steps of using a material, and creates a source's material
 * on demand.
 */
#include "gfx/Material.h"

#include "gfx/Context3D.h"

namespace Vexaris {

void TMaterial::Apply(TContext3D* AContext) {
  if (!FInitialized) {
    DoInitialize();
    // Set only once DoInitialize has returned, so after an exception the next Apply tries again.
    FInitialized = true;
  }
  DoApply(AContext);
}

void TMaterial::Reset(TContext3D* AContext) { DoReset(AContext); }

void TMaterial::DoChange() {
  if (FOnChange) FOnChange(this);
}

void TCustomMaterial::DoApply(TContext3D* AContext) {
  if (AContext) AContext->SetShaders(FVertexShader, FPixelShader);
}

TMaterialSource::~TMaterialSource() = default;

TMaterial* TMaterialSource::Material() {
  if (!FMaterial) FMaterial = CreateMaterial();
  return FMaterial.get();
}

}  // namespace Vexaris
