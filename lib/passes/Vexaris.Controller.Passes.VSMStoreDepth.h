#pragma once
// The variance-shadow-map pass: renders from a light into a two-channel half-float map holding
// the first two moments of the depth, which the VSM blur pass can smooth.
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"

namespace Vexaris {

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
  using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
  void DoInitialize() override;
  // Raises the platform's invalid-cast exception on a context that is not a framework context.
  void DoApply(TContext3D* AContext) override;
};

class TVSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
public:
  using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TVexarisRenderPassVSMStoreDepth : public TVexarisRenderPassCustomDepth {
public:
  TVexarisRenderPassVSMStoreDepth(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassCustomDepth(AOwner, AId) {}

  using TVexarisRenderPassCustomDepth::Light;
  using TVexarisRenderPassCustomDepth::SetLight;
  using TVexarisRenderPassCustomDepth::ShadowDistance;
  using TVexarisRenderPassCustomDepth::SetShadowDistance;
  void SetInputPass(TVexarisRenderPassController*) override {}
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::VarianceShadowMap; }
  using TVexarisRenderPassCustomDepth::GetViewMatrix;
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  using TVexarisRenderPassCustomDepth::GetProjectionMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  TLightProjection GetLightProjection(TContext3D* AContext) override;
  void SetupMatrices(TContext3D* AContext) override;

protected:
  TLightFrame LightFrame(TContext3D* AContext);
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;
  TPixelFormatEx MapComponents() const override { return TPixelFormatEx::RG16F; }
  TPixelFormatEx MapFormat() const override { return TPixelFormatEx::RG; }

private:
  TLightFrameMemo FFrameMemo;
};

}  // namespace Vexaris
