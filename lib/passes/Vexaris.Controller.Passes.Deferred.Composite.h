/*
 * Splits the pass into three cooperating classes. The pass holds the material source in a
 * unique_ptr, the source creates the material, and the material keeps the input texture pointers
 * together with a CPU copy of the shader's uniform block. Saturation and blur values live inside
 * that block, so their setters change the data that belongs to the shader rather than separate
 * fields. The block's memory layout is a contract with the GLSL side and is guarded by
 * compile-time size checks.
 */
#pragma once
// The deferred composite pass: turns a composite renderer's G-buffer into the final colour image
// (opaque and weighted translucent colour, saturation, emitted light, global illumination) by
// drawing one screen quad into the renderer's composite texture.
#include <cstdint>

#include "context/Vexaris.Context.Types.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TDeferredCompositeMaterialSource;

// Part of the block's layout: 9 lights would make it 48 + 9 * 144 = 1344 bytes and stop the build
// at the size check below.
constexpr int CompositeMaxLights = 8;

// The CPU copy of the std140 block "CompositeShaderData".
struct TCompositeShaderData {
  // In std140 a vec3 starts on a 16-byte boundary and a following 4-byte scalar fills its last
  // slot, which is why each point here is paired with an integer. Reordering fields would shift
  // offsets although the total size, and so the assertion, could stay the same.
  TPoint3D VoxelCenter{0, 0, 0};
  std::int32_t GlobalIllum = 0;
  TPoint3D Saturation{0, 0, 0};
  std::int32_t EmissiveBlur = 0;
  // These four scalars fill bytes 32 to 47, so Lights starts at 48, a multiple of 16 as std140
  // asks of an array of structures.
  std::int32_t VoxelSize = 0;
  float ShadowLimit = 0.1f;
  float Reflection = 1.0f;
  std::int32_t NumberOfLights = 0;
  TVexarisShaderLight Lights[CompositeMaxLights];
};
// 144 is 9 * 16, so consecutive lights need no padding between them.
static_assert(sizeof(TVexarisShaderLight) == 144);
// 48 bytes of leading fields plus 8 * 144 bytes of lights.
static_assert(sizeof(TCompositeShaderData) == 1200);

class TDeferredCompositeMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TDeferredCompositeMaterial(TDeferredCompositeMaterialSource* ASource);
  ~TDeferredCompositeMaterial() override;

  TTexture* AlbedoTexture() const { return FAlbedoTexture; }
  virtual void SetAlbedoTexture(TTexture* Value) { SetTexture(FAlbedoTexture, Value); }
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
  virtual void SetTranslucentAlbedoTexture(TTexture* Value) { SetTexture(FTranslucentAlbedoTexture, Value); }
  TTexture* AlphaTexture() const { return FAlphaTexture; }
  virtual void SetAlphaTexture(TTexture* Value) { SetTexture(FAlphaTexture, Value); }
  TTexture* PositionTexture() const { return FPositionTexture; }
  virtual void SetPositionTexture(TTexture* Value) { SetTexture(FPositionTexture, Value); }
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  virtual void SetNormalsTexture(TTexture* Value) { SetTexture(FNormalsTexture, Value); }
  TTexture* EmissiveTexture() const { return FEmissiveTexture; }
  virtual void SetEmissiveTexture(TTexture* Value) { SetTexture(FEmissiveTexture, Value); }
  const TPoint3D& Saturation() const { return FShaderData.Saturation; }
  void SetSaturation(const TPoint3D& Value) { FShaderData.Saturation = Value; }
  int EmissiveBlur() const { return FShaderData.EmissiveBlur; }
  // Stores the value as given; the limit to 0 .. 15 belongs to the setter of the pass.
  void SetEmissiveBlur(int Value) { FShaderData.EmissiveBlur = Value; }
  const TCompositeShaderData& ShaderData() const { return FShaderData; }

  // The program texts, as registered.
  static std::string VertexProgram();
  static std::string FragmentProgram();

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

private:
  // Takes the field by reference so that the six texture setters share one path.
  void SetTexture(TTexture*& AField, TTexture* Value);

  TTexture* FAlbedoTexture = nullptr;
  TTexture* FTranslucentAlbedoTexture = nullptr;
  TTexture* FAlphaTexture = nullptr;
  TTexture* FPositionTexture = nullptr;
  TTexture* FNormalsTexture = nullptr;
  TTexture* FEmissiveTexture = nullptr;
  TCompositeShaderData FShaderData;
  bool FShaderDataRegistered = false;
};

class TDeferredCompositeMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  using TVexarisRenderPassMaterialSource::TVexarisRenderPassMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  // Left empty because this material has six separately set textures, not one input that an input
  // pass's output could fill.
  void ApplyInputPass() override {}
};

class TVexarisRenderPassDeferredComposite : public TVexarisRenderPassController {
public:
  TVexarisRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassDeferredComposite() override;

  TDeferredCompositeMaterial* Material() const;
  TTexture* Albedo() const;
  void SetAlbedo(TTexture* Value);
  TTexture* TranslucentAlbedo() const;
  void SetTranslucentAlbedo(TTexture* Value);
  TTexture* Alpha() const;
  void SetAlpha(TTexture* Value);
  TTexture* Position() const;
  void SetPosition(TTexture* Value);
  TTexture* Normals() const;
  void SetNormals(TTexture* Value);
  TTexture* Emissive() const;
  void SetEmissive(TTexture* Value);
  TPoint3D Saturation() const;
  void SetSaturation(const TPoint3D& Value);
  int EmissiveBlur() const;
  // Kept within 0 .. 15.
  void SetEmissiveBlur(int Value);
  TVexarisRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
  void SetGlobalIllumPass(TVexarisRenderPassController* Value);

  bool IsInternalRenderPass() const override { return true; }

protected:
  void SetupDefaults() override;
  // Makes no renderer and records that the pass owns none, since it draws into the texture of one
  // that already exists.
  void CreateRenderer() override { FOwnsRenderer = false; }
  // Builds nothing itself but passes on what GetShader returns.
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override { return GetShader(); }
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::unique_ptr<TDeferredCompositeMaterialSource> FSource;
  TVexarisRenderPassController* FGlobalIllumPass = nullptr;
};

}  // namespace Vexaris
