#pragma once
// The global-illumination pass: one screen quad that reads the G-buffer's positions and normals
// and the voxelize pass's voxels, and writes reflection and light scattering (rgb) and a shadow
// factor (alpha) for the deferred composite.
//
// Only construction and settings are here; the pass does not draw yet.
#include <memory>

#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TGlobalIllumMaterialSource;
class TVexarisRenderPassVoxelize;

class TGlobalIllumMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TGlobalIllumMaterial(TGlobalIllumMaterialSource* ASource);
  ~TGlobalIllumMaterial() override;
  TTexture* PositionTexture() const { return FPositionTexture; }
  virtual void SetPositionTexture(TTexture* Value);
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  virtual void SetNormalsTexture(TTexture* Value);
  float ShadowStrength() const { return FShadowStrength; }
  void SetShadowStrength(float Value) { FShadowStrength = Value; }
  float Reflection() const { return FReflection; }
  void SetReflection(float Value) { FReflection = Value; }

protected:
  // Draws nothing until the global-illumination programs exist.
  void DoApply(TContext3D*) override {}

private:
  TTexture* FPositionTexture = nullptr;
  TTexture* FNormalsTexture = nullptr;
  float FShadowStrength = 0.4f;
  float FReflection = 0.0f;
};

class TGlobalIllumMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  using TVexarisRenderPassMaterialSource::TVexarisRenderPassMaterialSource;
  TGlobalIllumMaterial* GlobalIllumMaterial() { return static_cast<TGlobalIllumMaterial*>(Material()); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void ApplyInputPass() override {}
};

class TVexarisRenderPassGlobalIllum : public TVexarisRenderPassController {
public:
  TVexarisRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassGlobalIllum() override;

  TGlobalIllumMaterial* Material() const { return FSource ? FSource->GlobalIllumMaterial() : nullptr; }
  TTexture* Position() const;
  void SetPosition(TTexture* Value);
  TTexture* Normals() const;
  void SetNormals(TTexture* Value);
  TVexarisRenderPassVoxelize* VoxelGeometry() const { return FVoxelGeometryPass; }
  // Keeps only a voxelize pass; anything else stores none.
  void SetVoxelGeometry(TVexarisRenderPassController* Value);
  // Stored as given (no clamping; the composite renderer clamps its own settings).
  float ShadowStrength() const;
  void SetShadowStrength(float Value);
  float ReflectionStrength() const;
  void SetReflectionStrength(float Value);
  bool IsInternalRenderPass() const override { return true; }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetupDefaults() override;
  void CreateRenderer() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;

private:
  std::unique_ptr<TGlobalIllumMaterialSource> FSource;
  TVexarisRenderPassVoxelize* FVoxelGeometryPass = nullptr;
};

// The global-illumination pass a composite renderer runs itself.
class TVexarisRenderPassEmbeddedGlobalIllum : public TVexarisRenderPassGlobalIllum {
public:
  using TVexarisRenderPassGlobalIllum::TVexarisRenderPassGlobalIllum;
};

}  // namespace Vexaris
