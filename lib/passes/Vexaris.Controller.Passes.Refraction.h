#pragma once
// The refraction pass: renders what lies beneath a refracting surface (such as water) from the
// viewer's camera into its renderer's composite texture before the main pass, cutting away what
// lies on the near side of the surface plane when clipping is on.
#include "gfx/Controls3D.h"
#include "passes/Vexaris.Controller.Passes.Normal.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TVexarisRenderPassRefraction : public TVexarisRenderPassController {
public:
  static constexpr const char* SurfaceNormalMessage = "TVexarisRenderPassRefraction: the surface normal must not be zero";

  TVexarisRenderPassRefraction(TComponent* AOwner, const std::string& AId)
      : TVexarisRenderPassController(AOwner, AId) {}

  bool ClippingEnabled() const { return FClippingEnabled; }
  void SetClippingEnabled(bool Value) { FClippingEnabled = Value; }
  const TPosition3D& SurfacePosition() const { return FSurfacePosition; }
  // The pass's own objects, which a form text fills coordinate by coordinate.
  TPosition3D& SurfacePositionObject() { return FSurfacePosition; }
  TPosition3D& SurfaceNormalObject() { return FSurfaceNormal; }
  // Copies the point; the caller's object is left as it is.
  void SetSurfacePosition(const TPosition3D& Value) { SetSurfacePositionPoint(Value.Point()); }
  void SetSurfacePositionPoint(const TPoint3D& Value) { FSurfacePosition.SetPoint(Value); }
  const TPosition3D& SurfaceNormal() const { return FSurfaceNormal; }
  // Stores the normalised copy; the caller's object is left as it is. A zero normal raises and
  // keeps the previous one.
  void SetSurfaceNormal(const TPosition3D& Value) { SetSurfaceNormalVector(Value.Point()); }
  void SetSurfaceNormalVector(const TPoint3D& Value);
  float SurfaceCutOff() const { return FSurfaceCutOff; }
  void SetSurfaceCutOff(float Value) { FSurfaceCutOff = Value; }
  // The clip plane the pass cuts with: the surface's normal and -(p . n) + cut-off.
  TPlaneF ClipPlane() const;
  // The position texture of the pass's composite renderer; none without a renderer.
  virtual TTexture* GetOutputDepthTexture() const;
  TTexture* OutputDepthTexture() const { return GetOutputDepthTexture(); }
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::Refraction; }
  // The bias matrix in every case: materials combine it with their own projection.
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override;

  virtual void SetupMatrices(TContext3D* AContext);

protected:
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;
  void Loaded() override;
  // "SurfacePositionPoint" and "SurfaceNormalVector": points read (never written) with a form.
  void DefineProperties(TFiler& AFiler) override;

private:
  bool FClippingEnabled = true;
  TPosition3D FSurfacePosition{TPoint3D::Create(0, 0, 0)};
  TPosition3D FSurfaceNormal{TPoint3D::Create(0, 1, 0)};
  TPassNormalGuard FSurfaceNormalGuard{*this, FSurfaceNormal, "SurfaceNormal", SurfaceNormalMessage};
  float FSurfaceCutOff = 0.0f;
  // A failing frame is reported once, not on every frame.
  bool FErrorLogged = false;
};

}  // namespace Vexaris
