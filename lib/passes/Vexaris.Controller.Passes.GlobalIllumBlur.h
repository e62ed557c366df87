#pragma once
// The blur of the voxel global illumination (internal to a composite renderer).
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"

namespace Vexaris {

class TGlobalIllumBlurMaterialSource;

class TGlobalIllumBlurMaterial : public TBlurMaterial {
public:
  explicit TGlobalIllumBlurMaterial(TGlobalIllumBlurMaterialSource* ASource);
  // The texture the pass handed in; the source's input pass is not consulted.
  TTexture* GetInputTexture(TContext3D*) override { return FInputTexture; }
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TVexarisRenderPassGlobalIllumBlur : public TVexarisRenderPassBlur {
public:
  using TVexarisRenderPassBlur::TVexarisRenderPassBlur;
  ~TVexarisRenderPassGlobalIllumBlur() override;
  TVexarisRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
  void SetGlobalIllumPass(TVexarisRenderPassController* Value);
  // Re-binds the global-illumination output at the next iteration.
  void UpdateTexture() { FDoUpdateTexture = true; }
  bool IsInternalRenderPass() const override { return true; }

protected:
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void Rebind();
  TVexarisRenderPassController* FGlobalIllumPass = nullptr;
  bool FDoUpdateTexture = false;
};

}  // namespace Vexaris
