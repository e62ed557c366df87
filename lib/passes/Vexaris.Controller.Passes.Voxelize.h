#pragma once
// The voxelize pass: renders the scene's triangles into a lit voxel grid of eight levels of
// detail (one z slab of a 3D texture per level) for the global-illumination pass.
#include <cstdint>
#include <memory>
#include <string>

#include "context/Vexaris.Context.Shader.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TVoxelizeMaterialSource;

// The material of a voxel, laid out as the GLSL struct of the same name (std140).
struct TVoxelMaterial {
  TVector3D DiffuseColor = TVector3D::Create(1, 1, 1, 1);
  TVector3D SpecularColor = TVector3D::Create(0.5f, 0.5f, 0.5f, 1);
  float DiffuseReflectivity = 0.75f;
  float SpecularReflectivity = 0.5f;
  float Emissivity = 0.1f;
  float Transparency = 0.0f;  // not read by the program
};
static_assert(sizeof(TVoxelMaterial) == 48);

// The CPU copy of the uniform block "VoxelizeShaderData", byte for byte.
struct TVoxelizeShaderData {
  TVoxelMaterial Material;
  TPoint3D TextureOffset;
  std::int32_t NumberOfLights = 0;
  TVexarisShaderLight Lights[8];
};
static_assert(sizeof(TVexarisShaderLight) == 144);
static_assert(sizeof(TVoxelizeShaderData) == 1216);

// The GLSL struct Light and the light functions the voxel programs share (the spot fall-off
// only where asked for).
std::string VoxelLightStruct();
std::string VoxelLightFunctions(bool ASpotFalloff);

// The lights a pass program evaluates: the enabled ones of AContext in list order, at most
// AMax of them, copied into ALights; returns how many.
int CopyEnabledShaderLights(TContext3D* AContext, TVexarisShaderLight* ALights, int AMax);

class TVoxelizeMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TVoxelizeMaterial(TVoxelizeMaterialSource* ASource);
  float SceneScale() const { return FSceneScale; }
  void SetSceneScale(float Value) { FSceneScale = Value; }
  const TPoint3D& TextureOffset() const { return FVoxelizeParams.TextureOffset; }
  void SetTextureOffset(const TPoint3D& Value) { FVoxelizeParams.TextureOffset = Value; }
  const TPoint3D& VoxelCenter() const { return FVoxelCenter; }
  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float Value) { FFocalLength = Value; }
  const TVoxelizeShaderData& VoxelizeParams() const { return FVoxelizeParams; }
  TVoxelMaterial& VoxelMaterial() { return FVoxelizeParams.Material; }

  static std::string VertexProgram();
  static std::string GeometryProgram();
  static std::string FragmentProgram();

protected:
  void DoInitialize() override;
  // Raises the platform's invalid-cast exception on a context that is not a framework context.
  void DoApply(TContext3D* AContext) override;

private:
  TContextShader* FGeometryShader = nullptr;
  TContextShader* FTessEvalShader = nullptr;
  float FSceneScale = 64.0f;
  TPoint3D FVoxelCenter{0, 0, 0};
  float FFocalLength = 10.0f;
  // The program the block was registered with: a program made later registers it again.
  TShaderProgram* FParamsProgram = nullptr;
  TVoxelizeShaderData FVoxelizeParams;
};

class TVoxelizeMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  using TVexarisRenderPassMaterialSource::TVexarisRenderPassMaterialSource;
  TVoxelizeMaterial* VoxelizeMaterial() { return static_cast<TVoxelizeMaterial*>(Material()); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void ApplyInputPass() override {}
};

class TVexarisRenderPassVoxelize : public TVexarisRenderPassController {
public:
  static constexpr int DefaultVoxelSize = 128;
  static constexpr int MinVoxelSize = 32;
  static constexpr int MaxVoxelSize = 512;

  TVexarisRenderPassVoxelize(TComponent* AOwner, const std::string& AId) : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassVoxelize() override;

  int VoxelSize() const { return FVoxelSize; }
  // Rounds down to a multiple of 32 within 32 .. 512 and the context's 3D texture limit, then
  // rebuilds the renderer and with it the voxel texture.
  virtual void SetVoxelSize(int Value);
  float FocalLength() const;
  // Clamped into 1 .. 50.
  void SetFocalLength(float Value);
  TVoxelizeMaterial* Material() const { return FSource ? FSource->VoxelizeMaterial() : nullptr; }
  TTexture* GetTexture3D() const;
  TVexarisTextureBitmap* Voxels() const { return FVoxels.get(); }
  TPoint3D GetVoxelCenter() const;
  TTexture* GetOutputTexture() override;
  // Only triangles are voxelised.
  bool IsPrimitivesKindSupported(TPrimitivesKind AKind) override { return AKind == TPrimitivesKind::Triangles; }
  // Whether AContext can voxelise: image load/store and a 3D texture of eight slabs of the
  // smallest size. When it cannot, the reason is logged once per process and the pass is skipped.
  static bool SupportedBy(TContext3D* AContext);
  // The orthographic projection of one level: width and height VoxelSize, planes 0.1 and 1000.
  using TVexarisRenderPassController::GetProjectionMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  virtual void SetupMatrices(TContext3D* AContext);
  void EndRenderPassRendering(TContext3D* AContext) override;
  // At design time the voxels are rebuilt on every 30th frame only (a frame count that is a
  // multiple of 30); the frames between keep the last voxels.
  bool DoSkipRendering() const override;
  // Whether the voxel texture holds this frame's voxels (the last execution drew all levels).
  bool VoxelsValid() const { return FVoxelsValid; }
  // The view matrix the last level was set up with (the global-illumination pass reads it).
  const TMatrix3D& StoredViewMatrix() const { return FViewMatrix; }
  void InvalidateVoxels() { FVoxelsValid = false; }

  // The voxel size of a detail level (1 .. 7; anything else gives 64). With a 3D texture limit
  // above 0 the detail is lowered (in ADetail) until all eight slabs fit the limit.
  static int GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail);
  // The same with the limit of AContext's class (no limit without a framework context).
  static int GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail);
  // What SetVoxelSize stores for AValue under a 3D texture limit (0 = none).
  static int ClampVoxelSize(int AValue, int AMaxTexture3DSize);

protected:
  void SetupDefaults() override;
  void CreateRenderer() override;
  void DoOnCreateCompositeTexture(TObject* ASender, const TPoint& ASize, float AScale,
                                  std::unique_ptr<TVexarisTextureBitmap>& ATexture) override;
  void SetupRenderPassInstance(TRenderPass* APass) override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;

  std::unique_ptr<TVoxelizeMaterialSource> FSource;
  bool FVoxelsValid = false;
  std::unique_ptr<TVexarisTextureBitmap> FVoxels;
  int FVoxelSize = DefaultVoxelSize;
};

// The voxelize pass a composite renderer runs itself.
class TVexarisRenderPassEmbeddedVoxelize : public TVexarisRenderPassVoxelize {
public:
  using TVexarisRenderPassVoxelize::TVexarisRenderPassVoxelize;
  bool IsInternalRenderPass() const override { return true; }
};

}  // namespace Vexaris
