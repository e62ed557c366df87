#include "passes/Vexaris.Controller.Passes.VSMBlur.h"

namespace Vexaris {

TVSMBlurMaterial::TVSMBlurMaterial(TVSMBlurMaterialSource* ASource) : TBlurMaterial(ASource) { FBlurAmount = 5.0f; }

std::unique_ptr<TMaterial> TVSMBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TVSMBlurMaterial>(this);
}

void TVexarisRenderPassVSMBlur::SetupDefaults() {
  TVexarisRenderPassBlur::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RectToFBO;
  SetViewportSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
  // Stored directly: two iterations also for the radial blur.
  FIterations = 2;
  FPingPongMode = true;
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassVSMBlur::CreateMaterialSource() {
  FSource = std::make_unique<TVSMBlurMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassVSMBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  // The blur forgets a freed store pass together with the texture it took from it.
  TVexarisRenderPassBlur::Notification(AComponent, AOperation);
}

}  // namespace Vexaris
