#pragma once
// The blur of a composite renderer's emitted light (internal to the renderer).
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"

namespace Vexaris {

class TEmissiveBlurMaterialSource;

class TEmissiveBlurMaterial : public TBlurMaterial {
public:
  explicit TEmissiveBlurMaterial(TEmissiveBlurMaterialSource* ASource);
  // The texture the pass handed in; the source's input pass is not consulted.
  TTexture* GetInputTexture(TContext3D*) override { return FInputTexture; }
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TVexarisRenderPassEmissiveBlur : public TVexarisRenderPassBlur {
public:
  using TVexarisRenderPassBlur::TVexarisRenderPassBlur;
  TTexture* EmissiveTexture() const;
  void SetEmissiveTexture(TTexture* Value);
  bool IsInternalRenderPass() const override { return true; }

protected:
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
};

}  // namespace Vexaris
