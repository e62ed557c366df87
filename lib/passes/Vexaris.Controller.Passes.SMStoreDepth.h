#pragma once
// The shadow-map pass: the custom depth pass rendered from a light into a 1024 x 1024 map that
// the default material samples as a shadow map. Also the light view and projection both light
// passes share.
#include <vector>

#include "context/Vexaris.Context.Frustum.h"
#include "passes/Vexaris.Controller.Passes.CustomDepth.h"

namespace Vexaris {

// The view from a light whose absolute position is AEye: directional and spot lights look along
// their direction, other lights at the origin. With a frustum the light lies outside of, the
// eye moves along the light's ray onto the first plane it lies behind (when the ray meets it).
TMatrix3D ComputeLightViewMatrix(TLightType AType, const TPoint3D& AEye, const TPoint3D& ALightDirection,
                                 const TVexarisFrustum* AFrustum);

// The light passes' view: ALight's view against AViewport's current view frustum; the base view
// of APass without a light.
TMatrix3D LightPassViewMatrix(TLight* ALight, IRenderPassViewport* AViewport,
                              const std::function<TMatrix3D()>& AInherited);

// A light's projections fitted to ABoxes (world space, one per object) seen through AView: for a
// directional light orthographic boxes around them (FitDirectionalLightProjection without a
// view); for the other lights APerspective with its near and far planes moved around the part of
// their union in front of the light, drawn as stored. False when nothing lies in front of a
// perspective light.
bool FitLightProjection(TLightType AType, const TMatrix3D& AView, const std::vector<TBoundingBox>& ABoxes,
                        const TMatrix3D& APerspective, TLightProjection& AProjection);

// A directional light's orthographic projections through AView, fitted to what the viewer sees:
// the objects of ABoxes inside AViewVolume (the camera's, cut at the shadow distance), every
// object without a view volume. The stored depth spans those receivers, from the nearest to the
// light to the farthest; the map is drawn reaching further towards the light over every object
// whose box stands in the map's columns, so casters out of view still cast, flattened onto the
// map's near plane (nearer than anything it receives on). Its texels keep their place in the
// world as the view moves (AMapSize: the map's texels; a side below 2 is not snapped). False
// when no box is a box.
bool FitDirectionalLightProjection(const TMatrix3D& AView, const std::vector<TBoundingBox>& ABoxes,
                                   const TVexarisFrustum* AViewVolume, const TPoint& AMapSize,
                                   TLightProjection& AProjection);

// The light passes' projections: a directional light's fitted to the viewport's view up to
// AShadowDistance (its far plane when not above 0) and to the boxes of what APass draws, other
// lights' to those boxes; the base projection of APass without a light, a viewport or anything
// to fit.
TLightProjection LightPassProjection(TLight* ALight, TVexarisRenderPassController* APass, const TMatrix3D& AView,
                                     float AShadowDistance, const std::function<TMatrix3D()>& AInherited);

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

protected:
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
};

}  // namespace Vexaris
