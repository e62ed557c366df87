#pragma once
// The reflection pass: renders the scene as seen in a planar mirror into its renderer's
// composite texture before the main pass. A camera of its own copies the viewer's camera, moves
// to the mirror image of the viewer's eye, narrows its field of view to the mirror's size and
// clips away what lies behind the mirror.
#include <memory>

#include "gfx/Controls3D.h"
#include "passes/Vexaris.Controller.Passes.Normal.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

struct TMirrorView {
  TMatrix3D View = TMatrix3D::Identity();
  TPoint3D MirroredEye;
  TPoint3D Hit;
  float AngleOfView = 0;  // degrees
};

// The mirrored view of an eye at AEye looking along ADirection into the mirror plane through
// AMirrorPoint with normal AMirrorNormal, of size AMirrorSize. False when the eye looks along or
// at the back of the mirror, or sits on it.
bool ComputeMirrorView(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirrorPoint,
                       const TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AResult);

class TVexarisRenderPassReflection : public TVexarisRenderPassController {
public:
  static constexpr const char* MirrorNormalMessage = "TVexarisRenderPassReflection: the mirror normal must not be zero";

  TVexarisRenderPassReflection(TComponent* AOwner, const std::string& AId);
  ~TVexarisRenderPassReflection() override;

  TCamera* PassCamera() const { return FPassCamera.get(); }
  TCamera* Camera() const { return FOrigCamera; }
  void SetCamera(TCamera* Value);
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* Value);
  float AngleOfView() const { return FAngleOfView; }
  const TPosition3D& MirrorPosition() const { return FMirrorPosition; }
  // The pass's own objects, which a form text fills coordinate by coordinate.
  TPosition3D& MirrorPositionObject() { return FMirrorPosition; }
  TPosition3D& MirrorNormalObject() { return FMirrorNormal; }
  // Copies the point; the caller's object is left as it is.
  void SetMirrorPosition(const TPosition3D& Value) { SetMirrorPositionPoint(Value.Point()); }
  void SetMirrorPositionPoint(const TPoint3D& Value) { FMirrorPosition.SetPoint(Value); }
  const TPosition3D& MirrorNormal() const { return FMirrorNormal; }
  // Stores the normalised copy; the caller's object is left as it is. A zero normal raises and
  // keeps the previous one.
  void SetMirrorNormal(const TPosition3D& Value) { SetMirrorNormalVector(Value.Point()); }
  void SetMirrorNormalVector(const TPoint3D& Value);
  // Where the last view computation placed the mirrored eye (the pass camera stays where the
  // viewer is, so that computing the view again gives the same view).
  const TPoint3D& MirroredEye() const { return FMirroredEye; }
  float MirrorSize() const { return FMirrorSize; }
  void SetMirrorSize(float Value) { FMirrorSize = Value; }
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::Reflection; }

  virtual void SetupMatrices(TContext3D* AContext);
  using TVexarisRenderPassController::GetViewMatrix;
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  using TVexarisRenderPassController::GetProjectionMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D*) override { return FProjMatrix; }

protected:
  void SetupDefaults() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void Loaded() override;
  // "MirrorPositionPoint" and "MirrorNormalVector": points read (never written) with a form.
  void DefineProperties(TFiler& AFiler) override;

private:
  // The viewport's current camera, or nullptr.
  TCamera* ViewportCamera() const;
  // The view of the context's camera mirrored about y = 0, with the viewer's angle of view.
  TMatrix3D FlippedView(TContext3D* AContext);

  std::unique_ptr<TCamera> FPassCamera;
  TCamera* FOrigCamera = nullptr;
  TControl3D* FTarget = nullptr;
  float FAngleOfView = 45.0f;
  TPosition3D FMirrorPosition{TPoint3D::Create(0, 0, 0)};
  TPosition3D FMirrorNormal{TPoint3D::Create(0, -1, 0)};
  TPassNormalGuard FMirrorNormalGuard{*this, FMirrorNormal, "MirrorNormal", MirrorNormalMessage};
  float FMirrorSize = 10.0f;
  TPoint3D FMirroredEye;
};

}  // namespace Vexaris
