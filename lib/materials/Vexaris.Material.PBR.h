#pragma once
// The physically based material: the parallax-occlusion material with PBR shading and its maps.
#include "materials/Vexaris.Material.POM.h"

namespace Vexaris {

class TVexarisPBRMaterial : public TVexarisPOMMaterial {
public:
  using TVexarisPOMMaterial::TVexarisPOMMaterial;
  void AfterConstruction() override;

protected:
  void PinDefines(TVexarisNodeBuilder* ABuilder, bool AFragment) override;
};

class TVexarisPBRMaterialSource : public TVexarisPOMMaterialSource {
public:
  using TVexarisPOMMaterialSource::TVexarisPOMMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.PBR.TVexarisPBRMaterialSource"; }
  TVexarisTextureBitmap* MetalnessTexture();
  void SetMetalnessTexture(const TBitmap* AValue);
  TVexarisTextureBitmap* RoughnessTexture();
  void SetRoughnessTexture(const TBitmap* AValue);
  TVexarisTextureBitmap* AmbientOcclusionTexture();
  void SetAmbientOcclusionTexture(const TBitmap* AValue);
  TVexarisTextureBitmap* EmissiveTexture();
  void SetEmissiveTexture(const TBitmap* AValue);
  TVexarisTextureBitmap* SpecularMap();
  void SetSpecularMap(const TBitmap* AValue);

  // The parallax load and store, then the extension "PBR".
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisPBRMaterial>(this); }
  // The parallax entries, then the five PBR maps.
  void DeclareDefaultBitmaps() override;
};

}  // namespace Vexaris
