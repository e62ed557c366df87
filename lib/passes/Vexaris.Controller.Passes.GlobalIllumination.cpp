#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"

#include "passes/Vexaris.Controller.Passes.Voxelize.h"

namespace Vexaris {

// ---- material ----------------------------------------------------------------------------------

TGlobalIllumMaterial::TGlobalIllumMaterial(TGlobalIllumMaterialSource* ASource)
    : TVexarisRenderPassMaterial(ASource) {}

TGlobalIllumMaterial::~TGlobalIllumMaterial() {
  FPositionTexture = nullptr;
  FNormalsTexture = nullptr;
}

void TGlobalIllumMaterial::SetPositionTexture(TTexture* Value) {
  if (FPositionTexture != Value) FPositionTexture = Value;
  DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* Value) {
  if (FNormalsTexture != Value) FNormalsTexture = Value;
  DoChange();
}

std::unique_ptr<TMaterial> TGlobalIllumMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TGlobalIllumMaterial>(this);
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassGlobalIllum::~TVexarisRenderPassGlobalIllum() {
  SetVoxelGeometry(nullptr);
  FShader = nullptr;
  FSource.reset();
}

void TVexarisRenderPassGlobalIllum::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FBlendings = TBlendSettings{};
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags::All();
  FShader = nullptr;
  FSource.reset();
  FShader = CreateMaterialSource();
}

void TVexarisRenderPassGlobalIllum::CreateRenderer() {
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassGlobalIllum::CreateMaterialSource() {
  if (!FSource) FSource = std::make_unique<TGlobalIllumMaterialSource>(this);
  return FSource.get();
}

TTexture* TVexarisRenderPassGlobalIllum::Position() const {
  return Material() ? Material()->PositionTexture() : nullptr;
}

void TVexarisRenderPassGlobalIllum::SetPosition(TTexture* Value) {
  if (auto* M = Material()) M->SetPositionTexture(Value);
}

TTexture* TVexarisRenderPassGlobalIllum::Normals() const {
  return Material() ? Material()->NormalsTexture() : nullptr;
}

void TVexarisRenderPassGlobalIllum::SetNormals(TTexture* Value) {
  if (auto* M = Material()) M->SetNormalsTexture(Value);
}

void TVexarisRenderPassGlobalIllum::SetVoxelGeometry(TVexarisRenderPassController* Value) {
  auto* V = dynamic_cast<TVexarisRenderPassVoxelize*>(Value);
  if (V == FVoxelGeometryPass) return;
  if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
  FVoxelGeometryPass = V;
  if (V) V->FreeNotification(this);
}

void TVexarisRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent && AComponent == FVoxelGeometryPass)
    FVoxelGeometryPass = nullptr;
}

float TVexarisRenderPassGlobalIllum::ShadowStrength() const {
  return Material() ? Material()->ShadowStrength() : 0.4f;
}

void TVexarisRenderPassGlobalIllum::SetShadowStrength(float Value) {
  if (auto* M = Material()) M->SetShadowStrength(Value);
}

float TVexarisRenderPassGlobalIllum::ReflectionStrength() const {
  return Material() ? Material()->Reflection() : 0.0f;
}

void TVexarisRenderPassGlobalIllum::SetReflectionStrength(float Value) {
  if (auto* M = Material()) M->SetReflection(Value);
}

}  // namespace Vexaris
