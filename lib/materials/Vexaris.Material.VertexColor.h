#pragma once
// The vertex-colour material: lit, untextured, coloured by its vertices.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisVertexColorMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisVertexColorMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  void AfterConstruction() override;

protected:
  // The vertex colour stays on and texturing off, whatever was switched since.
  void CreateVertexShaderSource() override;
  void CreateFragmentShaderSource() override;
};

class TVexarisVertexColorMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.VertexColor.TVexarisVertexColorMaterialSource"; }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisVertexColorMaterial>(this); }
};

}  // namespace Vexaris
