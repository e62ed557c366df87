#pragma once
// The custom depth pass: renders the scene from the viewport's camera into a one-channel
// half-float map holding one depth value per pixel, by one of three methods. Also the depth
// material and its source, which the shadow-map passes build on.
#include <memory>

#include "gfx/Controls3D.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TCustomDepthMaterialSource;

// dmDefault: the fragment's window depth; dmMVPPosZ: z of the clip-space position (not divided
// by w); dmModelViewPosZ: z of the view-space position.
enum class TDepthMethod : std::uint8_t { dmDefault, dmMVPPosZ, dmModelViewPosZ };
VEXARIS_ENUM_NAMES(TDepthMethod, "dmDefault", "dmMVPPosZ", "dmModelViewPosZ");

class TCustomDepthMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TCustomDepthMaterial(TCustomDepthMaterialSource* ASource);
  TDepthMethod DepthMethod() const { return FDepthMethod; }
  void SetDepthMethod(TDepthMethod Value) { FDepthMethod = Value; }
  // The stage pair the current method draws with (after the first Apply).
  TContextShader* CurrentVertexShader() const;
  TContextShader* CurrentPixelShader() const;

  // The one fragment stage every depth material shares.
  static constexpr const char* SharedZProgramName = "CustomDepthZ.fps";

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

  TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
  TContextShader* FVertexShaderMVZ = nullptr;
  TContextShader* FVertexShaderMVPZ = nullptr;
  TContextShader* FPixelShaderZ = nullptr;
};

// The light passes' depth: by default the depth of the map's own projection, clamped to 0 .. 1,
// while the map is drawn with a projection that reaches further towards the light (the pass's
// DepthReach), so casters beyond the map's near plane are drawn flattened onto it, not clipped.
class TSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
  using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
};

// Sets "DepthReach" for a light pass's depth programs: APass's, (1, 0) without a depth pass.
void ApplyDepthReach(TVexarisRenderPassController* APass, TContext3D* AContext);

class TCustomDepthMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  using TVexarisRenderPassMaterialSource::TVexarisRenderPassMaterialSource;
  TCustomDepthMaterial* DepthMaterial() { return static_cast<TCustomDepthMaterial*>(Material()); }
  TDepthMethod DepthMethod() { return DepthMaterial()->DepthMethod(); }
  void SetDepthMethod(TDepthMethod Value) { DepthMaterial()->SetDepthMethod(Value); }
  // The light the shadow-map passes render from (not owned); none for the plain depth pass.
  TLight* Light() const { return FLight; }
  void SetLight(TLight* Value) { FLight = Value; }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void ApplyInputPass() override {}

  TLight* FLight = nullptr;
};

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
public:
  using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
};

// A light map's projections: Map, the one its depth is stored and looked up with, and Draw, the
// one it is drawn and its scene culled with. Draw differs from Map only in depth, reaching
// further towards the light, where casters only need to read as nearer than any receiver.
struct TLightProjection {
  TMatrix3D Map, Draw;
};

// How far from the camera a directional light's map covers the view, unless a pass sets its own.
constexpr float DefaultShadowDistance = 100.0f;

class TVexarisRenderPassCustomDepth : public TVexarisRenderPassController {
public:
  TVexarisRenderPassCustomDepth(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassCustomDepth() override;

  TCustomDepthMaterialSource* DepthSource() const { return FSource.get(); }
  TDepthMethod DepthMethod() const;
  void SetDepthMethod(TDepthMethod Value);
  TPoint MapSize() const { return FViewportSize; }
  void SetMapSize(const TPoint& Value);
  const TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
  float DefaultDepth() const { return FDefaultDepth; }
  void SetDefaultDepth(float Value) { FDefaultDepth = Value; }
  TAlphaColor DefaultColor() const { return FDefaultColor; }
  void SetDefaultColor(TAlphaColor Value) { FDefaultColor = Value; }
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::CustomDepth; }
  // The depth material draws every object alone.
  bool ReplacesObjectMaterials() const override { return true; }

  virtual void SetupMatrices(TContext3D* AContext);
  // The projections SetupMatrices uses: the pass's projection for both, unless a light pass
  // draws its map reaching further than it stores.
  virtual TLightProjection GetLightProjection(TContext3D* AContext);
  // (s, t, 0, 0): the clip z the map is drawn with is s z + t w of the clip position (z, w) the
  // map stores; (1, 0) when both projections are the same. Set by SetupMatrices.
  const TVector3D& DepthReach() const { return FDepthReach; }
  // The object's matrix times the view and projection the map is drawn with: the same matrix as
  // the texture matrix materials sample the map through.
  TMatrix3D GetCurrentModelViewProjectionMatrix() override;

protected:
  // The light of the shadow-map passes, kept in the material source (none without a source).
  TLight* Light() const { return FSource ? FSource->Light() : nullptr; }
  void SetLight(TLight* Value);
  // How far from the camera the view is covered by a directional light's map; 0 or less covers
  // the view up to its far plane.
  float ShadowDistance() const { return FShadowDistance; }
  void SetShadowDistance(float Value);
  // A freed light is forgotten.
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetupDefaults() override;
  void CreateRenderer() override;
  void DoOnCreateCompositeTexture(TObject* ASender, const TPoint& ASize, float AScale,
                                  std::unique_ptr<TVexarisTextureBitmap>& ATexture) override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  // The map's texture: one half-float channel.
  virtual TPixelFormatEx MapComponents() const { return TPixelFormatEx::R16F; }
  virtual TPixelFormatEx MapFormat() const { return TPixelFormatEx::R; }

  std::unique_ptr<TCustomDepthMaterialSource> FSource;
  TAlphaColor FDefaultColor = 0xFF000000;
  float FDefaultDepth = 1.0f;
  float FShadowDistance = DefaultShadowDistance;
  TVector3D FDepthReach = TVector3D::Create(1, 0, 0, 0);
};

}  // namespace Vexaris
