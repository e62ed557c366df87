#pragma once
// The shadow-map pass: the custom depth pass rendered from a light into a 1024 x 1024 map that
// the default material samples as a shadow map. Also the light view and projection both light
// passes share.
#include <optional>
#include <vector>

#include "context/Vexaris.Context.Frustum.h"
#include "passes/Vexaris.Controller.Passes.CustomDepth.h"

namespace Vexaris {

// The view from a light whose absolute position is AEye: directional and spot lights look along
// their direction, other lights at the origin. With a frustum a directional light lies outside
// of, the eye moves along the light's ray onto the first plane it lies behind (when the ray meets
// it); other lights keep their eye, from which their maps' shadows are cast.
TMatrix3D ComputeLightViewMatrix(TLightType AType, const TPoint3D& AEye, const TPoint3D& ALightDirection,
                                 const TVexarisFrustum* AFrustum);

// A directional light's orthographic projections through AView, fitted to what the viewer sees:
// the receivers of AReceivers (every object, drawn into the map or not; ACasters when empty)
// inside AViewVolume (the camera's, cut at the shadow distance), every receiver without a view
// volume. The stored depth spans those receivers, from the nearest to the light to the farthest;
// the map is drawn reaching further towards the light over every caster whose box stands in the
// map's columns, so casters out of view still cast, flattened onto the map's near plane (nearer
// than anything it receives on). Its texels keep their place in the world as the view moves
// (AMapSize: the map's texels; a side below 2 is not snapped). False when no box is a box.
bool FitDirectionalLightProjection(const TMatrix3D& AView, const std::vector<TBoundingBox>& ACasters,
                                   const std::vector<TBoundingBox>& AReceivers, const TVexarisFrustum* AViewVolume,
                                   const TPoint& AMapSize, TLightProjection& AProjection);

// A light map's view with its projections.
struct TLightFrame {
  TMatrix3D View;
  TLightProjection Projection;
};

// The widest half angle one perspective map covers (degrees): a spot light's cone up to it, a
// point light's directions clamped to it.
constexpr float MaxLightMapHalfAngle = 80.0f;

// A point or spot light's perspective map from its own position AEye. With AConeAxis the map
// covers that cone (AConeHalfAngle degrees, at most MaxLightMapHalfAngle); without, the
// directions from the light to what the viewer sees of AReceivers (as for directional lights),
// where every caster that shadows it stands. Its depth runs from the nearest caster of ACasters
// (or receiver) inside the map to the farthest receiver seen. False when nothing seen lies in
// front of the light.
bool FitPerspectiveLightFrame(const TPoint3D& AEye, const TPoint3D* AConeAxis, float AConeHalfAngle,
                              const std::vector<TBoundingBox>& ACasters, const std::vector<TBoundingBox>& AReceivers,
                              const TVexarisFrustum* AViewVolume, TLightFrame& AFrame);

// The light passes' view and projections: ALight's against the viewport's current view, fitted
// to what APass draws (the casters) and to every object in view (the receivers); a directional
// light's view cut at AShadowDistance (its far plane when not above 0). APass's own view and
// projection without a light, and its projection without a viewport or anything to fit.
TLightFrame LightPassFrame(TLight* ALight, TVexarisRenderPassController* APass, float AShadowDistance,
                           const std::function<TMatrix3D()>& AInheritedView,
                           const std::function<TMatrix3D()>& AInheritedProjection);

// One light fit for the length of a scope: a pass's SetupMatrices asks for the view and the
// projections separately, and each fit walks every object's box.
class TLightFrameMemo {
public:
  class TScope {
  public:
    explicit TScope(TLightFrameMemo& AMemo) : FMemo(AMemo), FWasActive(AMemo.FActive) { AMemo.FActive = true; }
    ~TScope() {
      FMemo.FActive = FWasActive;
      if (!FWasActive) FMemo.FFrame.reset();
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

  private:
    TLightFrameMemo& FMemo;
    bool FWasActive;
  };
  // AFit's frame; inside a scope, the first one fitted there.
  template <class F>
  TLightFrame Get(F AFit) {
    if (!FActive) return AFit();
    if (!FFrame) FFrame = AFit();
    return *FFrame;
  }

private:
  bool FActive = false;
  std::optional<TLightFrame> FFrame;
};

class TVexarisRenderPassSMStoreDepth : public TVexarisRenderPassCustomDepth {
public:
  TVexarisRenderPassSMStoreDepth(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassCustomDepth(AOwner, AId) {}

  using TVexarisRenderPassCustomDepth::Light;
  using TVexarisRenderPassCustomDepth::SetLight;
  using TVexarisRenderPassCustomDepth::ShadowDistance;
  using TVexarisRenderPassCustomDepth::SetShadowDistance;
  void SetInputPass(TVexarisRenderPassController*) override {}
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::ShadowMap; }
  using TVexarisRenderPassCustomDepth::GetViewMatrix;
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  using TVexarisRenderPassCustomDepth::GetProjectionMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  TLightProjection GetLightProjection(TContext3D* AContext) override;
  void SetupMatrices(TContext3D* AContext) override;

protected:
  TLightFrame LightFrame(TContext3D* AContext);
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;

private:
  TLightFrameMemo FFrameMemo;
};

}  // namespace Vexaris
