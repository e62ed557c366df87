/*
 * Pairs a lit, diffuse material, whose shading settings are fixed once in AfterConstruction, with
 * the source component that creates it; both inherit the rest from the default material.
 */
#pragma once
// The Lambert material: lit and textured, diffuse shading only.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisLambertMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisLambertMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  void AfterConstruction() override;

};

class TVexarisLambertMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  // The name is a literal, so renaming the class does not change it.
  std::string QualifiedClassName() const override { return "Vexaris.Material.Lambert.TVexarisLambertMaterialSource"; }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisLambertMaterial>(this); }
};

}  // namespace Vexaris
