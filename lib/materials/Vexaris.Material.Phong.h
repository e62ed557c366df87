/*
 * Declares a material whose construction presets Phong shading, and a source that creates it and
 * otherwise behaves as the default source.
 */
#pragma once
// The Phong material: lit and textured with Phong highlights.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisPhongMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisPhongMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  // Runs the base construction first, so the Phong presets, such as a shininess of 50, replace the
  // base values.
  void AfterConstruction() override;

};

class TVexarisPhongMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.Phong.TVexarisPhongMaterialSource"; }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisPhongMaterial>(this); }
};

}  // namespace Vexaris
