#include "passes/Vexaris.Controller.Passes.Voxelize.h"

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

// ---- material ----------------------------------------------------------------------------------

TVoxelizeMaterial::TVoxelizeMaterial(TVoxelizeMaterialSource* ASource) : TVexarisRenderPassMaterial(ASource) {}

std::unique_ptr<TMaterial> TVoxelizeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TVoxelizeMaterial>(this);
}

// ---- voxel sizes -------------------------------------------------------------------------------

namespace {

int VoxelSizeOfLevel(int ADetail) {
  switch (ADetail) {
    case 1: return 32;
    case 2: return 64;
    case 3: return 128;
    case 4: return 192;
    case 5: return 256;
    case 6: return 384;
    case 7: return 512;
    default: return 64;
  }
}

int MaxTexture3DSizeOf(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  const TVexarisContextClass* K = C ? C->VexarisClass() : nullptr;
  return K ? K->PlatformMaxTexture3DSize() : 0;
}

}  // namespace

int TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail) {
  int Size = VoxelSizeOfLevel(ADetail);
  if (AMaxTexture3DSize <= 0) return Size;
  while (ADetail > 0) {
    Size = VoxelSizeOfLevel(ADetail);
    if (8 * Size <= AMaxTexture3DSize) return Size;
    // Not even the smallest level fits: the smallest size it is.
    if (--ADetail == 0) return VoxelSizeOfLevel(1);
  }
  return Size;
}

int TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail) {
  return GetVoxelSizeFromDetail(AContext ? MaxTexture3DSizeOf(AContext) : 0, ADetail);
}

int TVexarisRenderPassVoxelize::ClampVoxelSize(int AValue, int AMaxTexture3DSize) {
  // Whole multiples of 32; a size below 32 (or negative) would make an empty or invalid texture.
  int Size = std::clamp(AValue - AValue % MinVoxelSize, MinVoxelSize, MaxVoxelSize);
  // The eight slabs stack along z, so 8 x size must fit the 3D texture limit.
  if (AMaxTexture3DSize > 0)
    while (Size > MinVoxelSize && 8 * Size > AMaxTexture3DSize) Size -= MinVoxelSize;
  return Size;
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassVoxelize::~TVexarisRenderPassVoxelize() {
  // The base keeps a plain pointer to the source: clear it before the source goes.
  FShader = nullptr;
  FSource.reset();
  FVoxels.reset();
}

void TVexarisRenderPassVoxelize::SetupDefaults() {
  FVoxelSize = DefaultVoxelSize;
  TVexarisRenderPassController::SetupDefaults();
  SetIterations(8);
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  FShader = nullptr;
  FSource.reset();
  FShader = CreateMaterialSource();
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassVoxelize::CreateMaterialSource() {
  FSource = std::make_unique<TVoxelizeMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassVoxelize::CreateRenderer() {
  FViewportSize = TPoint(FVoxelSize, FVoxelSize);
  FOverwriteViewportSize = true;
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
  if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

void TVexarisRenderPassVoxelize::DoOnCreateCompositeTexture(TObject*, const TPoint&, float AScale,
                                                            std::unique_ptr<TVexarisTextureBitmap>&) {
  // The renderer keeps its own composite texture; the voxels live in a 3D texture beside it.
  FVoxels.reset();
  auto B = TVexarisTextureBitmap::Create();
  B->BeginSetup();
  TryFinally(
      [&] {
        B->SetKind(TVexarisTextureKind::ImageTexture3D);
        B->SetStyle(TTextureStyles{});
        B->Set3DSize(FVoxelSize, FVoxelSize, 8 * FVoxelSize);
        B->SetBitmapScale(AScale);
        B->SetDataType(dtUnsignedByte);
        B->SetComponents(TPixelFormatEx::RGBA8);
        B->SetFormat(TPixelFormatEx::RGBA);
        B->SetMinFilter(TTextureFilter::Linear);
        B->SetMagFilter(TTextureFilter::Linear);
        B->SetWrapS(TVexarisTextureWrap::ClampToBorder);
        B->SetWrapT(TVexarisTextureWrap::ClampToBorder);
        B->SetWrapR(TVexarisTextureWrap::ClampToBorder);
      },
      [&] { B->EndSetup(); });
  if (TTexture* T = B->Texture()) T->SetTextureScale(AScale);
  FVoxels = std::move(B);
}

void TVexarisRenderPassVoxelize::SetupRenderPassInstance(TRenderPass* APass) {
  // Every object draws with the voxelisation material, whatever its own material.
  APass->SetOnApplyMaterial([](TMaterial*, TMaterial*) {});
}

void TVexarisRenderPassVoxelize::SetVoxelSize(int Value) {
  FVoxelSize = ClampVoxelSize(Value, TVexarisContext::MaxTexture3DSize());
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  CreateRenderer();
}

float TVexarisRenderPassVoxelize::FocalLength() const {
  const TVoxelizeMaterial* M = Material();
  return M ? M->FocalLength() : 10.0f;
}

void TVexarisRenderPassVoxelize::SetFocalLength(float Value) {
  if (TVoxelizeMaterial* M = Material()) M->SetFocalLength(ClampFloat(Value, 1.0f, 50.0f));
}

TTexture* TVexarisRenderPassVoxelize::GetTexture3D() const { return FVoxels ? FVoxels->Texture() : nullptr; }

TPoint3D TVexarisRenderPassVoxelize::GetVoxelCenter() const {
  const TVoxelizeMaterial* M = Material();
  return M ? M->VoxelCenter() : TPoint3D{0, 0, 0};
}

TTexture* TVexarisRenderPassVoxelize::GetOutputTexture() {
  if (!FViewport) return nullptr;
  TTexture* T = GetTexture3D();
  if (!T) Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
  return T;
}

}  // namespace Vexaris
