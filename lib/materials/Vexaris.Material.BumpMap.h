#pragma once
// The bump-map material: the normal-map material with a specular map.
#include "materials/Vexaris.Material.NormalMap.h"

namespace Vexaris {

class TVexarisBumpMapMaterial : public TVexarisNormalMapMaterial {
public:
  using TVexarisNormalMapMaterial::TVexarisNormalMapMaterial;

protected:
  void PinDefines(TVexarisNodeBuilder* ABuilder) override;
};

class TVexarisBumpMapMaterialSource : public TVexarisNormalMapMaterialSource {
public:
  using TVexarisNormalMapMaterialSource::TVexarisNormalMapMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.BumpMap.TVexarisBumpMapMaterialSource"; }
  TVexarisTextureBitmap* SpecularMap();
  void SetSpecularMap(const TBitmap* AValue);

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisBumpMapMaterial>(this); }
  // "SpecularMapTexture" first, then the standard entries.
  void DeclareDefaultBitmaps() override;
};

}  // namespace Vexaris
