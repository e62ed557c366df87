/*
 * Declares a default material with its own starting values, and the source that creates it.
 */
#pragma once
// The Blinn-Phong material: lit and textured with Blinn-Phong highlights.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisBlinnMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisBlinnMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  // Runs the inherited version first, so the values set here override its choices.
  void AfterConstruction() override;

};

class TVexarisBlinnMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.Blinn.TVexarisBlinnMaterialSource"; }

protected:
  // Passes this source to the new material as its ASource.
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisBlinnMaterial>(this); }
};

}  // namespace Vexaris
