#pragma once
// The blur of a variance shadow map's moments: a pre-pass on its own 1024 x 1024 target that
// runs two ping-pong iterations over the output of the pass that stored the depth moments.
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"

namespace Vexaris {

class TVSMBlurMaterialSource;

class TVSMBlurMaterial : public TBlurMaterial {
public:
  explicit TVSMBlurMaterial(TVSMBlurMaterialSource* ASource);
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TVexarisRenderPassVSMBlur : public TVexarisRenderPassBlur {
public:
  using TVexarisRenderPassBlur::TVexarisRenderPassBlur;
  // The pass whose output holds the depth moments (the material source's input pass).
  TVexarisRenderPassController* VSMStoreDepth() const { return GetInputPass(); }
  void SetVSMStoreDepth(TVexarisRenderPassController* Value) { SetInputPass(Value); }
  // A default material samples this blur's output as a shadow map when its input is a variance
  // shadow-map pass.
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::VarianceShadowMapBlur; }

protected:
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
};

}  // namespace Vexaris
