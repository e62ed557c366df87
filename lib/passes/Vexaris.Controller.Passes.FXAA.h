#pragma once
// The FXAA pass: fast approximate anti-aliasing of a composite renderer's composed image, drawn as
// one screen quad into the pass's own output texture, once per iteration.
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TFXAAMaterialSource;

class TFXAAMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TFXAAMaterial(TFXAAMaterialSource* ASource);
  TTexture* InputTexture() const { return FInputTexture; }
  void SetInputTexture(TTexture* Value);
  // FInputTexture, else the input pass's output, else what AContext renders into.
  virtual TTexture* GetInputTexture(TContext3D* AContext);

  static std::string VertexProgram();
  static std::string FragmentProgram();

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

  TTexture* FInputTexture = nullptr;
};

class TFXAAMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  explicit TFXAAMaterialSource(TVexarisRenderPassController* AOwnerPass);
  ~TFXAAMaterialSource() override;
  TFXAAMaterial* FXAAMaterial() { return static_cast<TFXAAMaterial*>(Material()); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void ApplyInputPass() override;
};

class TVexarisRenderPassFXAA : public TVexarisRenderPassController {
public:
  TVexarisRenderPassFXAA(TComponent* AOwner, const std::string& AId) : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassFXAA() override;

  TFXAAMaterial* Material() const { return FSource ? FSource->FXAAMaterial() : nullptr; }
  // The image the first iteration smooths (the composite pass's output).
  void SetCompositeInputTexture(TTexture* ATexture);
  virtual TTexture* GetFinalOutputTexture();
  bool IsInternalRenderPass() const override { return true; }

protected:
  // A freed input pass takes its texture along: neither the input nor the base keeps it.
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetupDefaults() override;
  void CreateRenderer() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;

private:
  std::unique_ptr<TFXAAMaterialSource> FSource;
  TTexture* FBaseTexture = nullptr;
};

}  // namespace Vexaris
