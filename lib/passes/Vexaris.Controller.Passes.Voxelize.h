#pragma once
// The voxelize pass: renders the scene's triangles into a lit voxel grid of eight levels of
// detail (one z slab of a 3D texture per level) for the global-illumination pass.
//
// Only construction, settings and the voxel texture are here; the pass does not draw yet.
#include <memory>

#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TVoxelizeMaterialSource;

class TVoxelizeMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TVoxelizeMaterial(TVoxelizeMaterialSource* ASource);
  float SceneScale() const { return FSceneScale; }
  void SetSceneScale(float Value) { FSceneScale = Value; }
  const TPoint3D& TextureOffset() const { return FTextureOffset; }
  void SetTextureOffset(const TPoint3D& Value) { FTextureOffset = Value; }
  const TPoint3D& VoxelCenter() const { return FVoxelCenter; }
  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float Value) { FFocalLength = Value; }

protected:
  // Draws nothing until the voxelisation programs exist.
  void DoApply(TContext3D*) override {}

private:
  float FSceneScale = 64.0f;
  TPoint3D FVoxelCenter{0, 0, 0};
  float FFocalLength = 10.0f;
  TPoint3D FTextureOffset{0, 0, 0};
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

  std::unique_ptr<TVoxelizeMaterialSource> FSource;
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
