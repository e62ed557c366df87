#pragma once
// The global-illumination pass: one screen quad that reads the G-buffer's positions and normals
// and the voxelize pass's voxels, and writes reflection and light scattering (rgb) and a shadow
// factor (alpha) for the deferred composite.
#include <cstdint>
#include <memory>
#include <string>

#include "passes/Vexaris.Controller.Passes.Voxelize.h"

namespace Vexaris {

class TGlobalIllumMaterialSource;
class TVexarisRenderPassVoxelize;

// The CPU copy of the uniform block "GlobalIllumShaderData", byte for byte (std140).
struct TGlobalIllumShaderData {
  TMatrix3D ViewMatrix;
  TMatrix3D ProjMatrix;
  TVector3D CanvasSize;
  TPoint3D VoxelCenter;
  std::int32_t GlobalIllum = 0;
  std::int32_t VoxelSize = 0;
  float ShadowStrength = 0.4f;
  float Reflection = 0.0f;
  std::int32_t NumberOfLights = 0;
  TVexarisShaderLight Lights[8];
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);

class TGlobalIllumMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TGlobalIllumMaterial(TGlobalIllumMaterialSource* ASource);
  ~TGlobalIllumMaterial() override;
  TTexture* PositionTexture() const { return FPositionTexture; }
  virtual void SetPositionTexture(TTexture* Value);
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  virtual void SetNormalsTexture(TTexture* Value);
  float ShadowStrength() const { return FShaderData.ShadowStrength; }
  void SetShadowStrength(float Value) { FShaderData.ShadowStrength = Value; }
  float Reflection() const { return FShaderData.Reflection; }
  void SetReflection(float Value) { FShaderData.Reflection = Value; }
  const TGlobalIllumShaderData& ShaderData() const { return FShaderData; }

  static std::string VertexProgram();
  static std::string FragmentProgram();

protected:
  void DoInitialize() override;
  // Raises the platform's invalid-cast exception on a context that is not a framework context.
  void DoApply(TContext3D* AContext) override;

private:
  TTexture* FPositionTexture = nullptr;
  TTexture* FNormalsTexture = nullptr;
  TGlobalIllumShaderData FShaderData;
  // The program the block was registered with: a program made later registers it again.
  TShaderProgram* FShaderDataProgram = nullptr;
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
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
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
