/*
 * Pairs a material, which carries the shader defines, with a source, through which its settings
 * are read, written and stored. The source makes its material in CreateMaterial, and the edge
 * setting passes straight through to it. Both classes also serve as bases for the physically based
 * pair, which overrides their virtual members.
 */
#pragma once
// The parallax-occlusion material: lit, textured, normal, displacement and parallax mapped.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisPOMMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisPOMMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  void AfterConstruction() override;
  // POM_DISCARD in the fragment builder; writing sets or clears it in both builders.
  virtual bool GetParallaxDiscardEdges() const;
  virtual void SetParallaxDiscardEdges(bool AValue);
  // A plain front for the virtual getter, so an override of GetParallaxDiscardEdges takes effect
  // here too.
  bool ParallaxDiscardEdges() const { return GetParallaxDiscardEdges(); }

protected:
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
  // Called right after the base class makes a builder; AFragment is true for the fragment builder
  // and false for the vertex builder.
  virtual void PinDefines(TVexarisNodeBuilder* ABuilder, bool AFragment);
};

class TVexarisPOMMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.POM.TVexarisPOMMaterialSource"; }
  TVexarisTextureBitmap* ParallaxOcclusionMap();
  void SetParallaxOcclusionMap(const TBitmap* AValue);
  bool ParallaxDiscardEdges();
  void SetParallaxDiscardEdges(bool AValue);
  // AIndex counts 0 x, 1 y, 2 z; any other value, negative ones included, means w.
  float GetDisplacementPart(int AIndex);
  void SetDisplacementPart(int AIndex, float AValue);
  float DisplacementX() { return GetDisplacementPart(0); }
  void SetDisplacementX(float AValue) { SetDisplacementPart(0, AValue); }
  float DisplacementY() { return GetDisplacementPart(1); }
  void SetDisplacementY(float AValue) { SetDisplacementPart(1, AValue); }
  float DisplacementZ() { return GetDisplacementPart(2); }
  void SetDisplacementZ(float AValue) { SetDisplacementPart(2, AValue); }
  // Index 3, the W component of the displacement vector.
  float DisplacementDir() { return GetDisplacementPart(3); }
  void SetDisplacementDir(float AValue) { SetDisplacementPart(3, AValue); }

  // The default load and store, then the extension "ParallaxOcclusionMapping".
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisPOMMaterial>(this); }
  // The standard entries, then "POMTexture".
  void DeclareDefaultBitmaps() override;
};

}  // namespace Vexaris
