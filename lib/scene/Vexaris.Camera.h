#pragma once
// The framework's camera (the platform camera with a camera definition and its design-time
// symbol) and the smooth camera controller: an invisible rig that carries a camera as its child
// and turns mouse input on a viewport into smoothly decaying movements (orbit about its vertical
// axis, camera up and down, zoom, shifting of the whole rig).
#include <cstdint>
#include <functional>
#include <string>

#include "gfx/Controls3D.h"
#include "rtl/Clock.h"
#include "rtl/EnumSet.h"
#include "rtl/Types.h"
#include "ui/Controls.h"

namespace Vexaris {

class TCameraDef;
class TTimer;

class TVexarisCamera : public TCamera {
public:
  // Makes the camera's own definition: registered with the owning mesh's model definition when
  // the owner is a mesh, else standalone (freed by the camera).
  explicit TVexarisCamera(TComponent* AOwner);
  ~TVexarisCamera() override;

  TCameraDef* Def() const { return FDef; }
  bool UpdateNeeded() const { return FUpdateNeeded; }
  float FOV() const { return AngleOfView(); }
  void SetFOV(float AValue) { SetAngleOfView(AValue); }
  // The perspective projection of the camera's angle of view for its viewport's size (aspect 1
  // without one) and the context's near and far planes (0.1 and 10000 without a context).
  TMatrix3D PerspectiveMatrix() const;

  virtual void LoadFromDefinition(TCameraDef* ADef);
  // Does nothing (the viewport calls it while an update is pending).
  virtual void Update() {}
  // Position, rotation, target and angle of view of another camera.
  void AssignFrom(const TPersistent* ASrc);

  // Form files may carry "NearPlane" and "FarPlane" for a camera: read and dropped.
  static bool IsIgnoredStreamProperty(const std::string& AName);

  // Accepts "NearPlane" and "FarPlane" when reading; never writes them.
  void DefineProperties(TFiler& AFiler) override;

protected:
  void MatrixChanged() override;
  void Render() override;
  // As the platform's camera: only its linked target concerns it.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisCamera); }

private:
  friend void RegisterDuplicationFields();
  TCameraDef* FDef = nullptr;
  TCameraDef* FSelfDef = nullptr;
  bool FDefIsStandalone = false;
  bool FUpdateNeeded = false;
};

enum class TVexarisSmoothCameraControlType : std::uint8_t { scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ };
VEXARIS_ENUM_NAMES(TVexarisSmoothCameraControlType, "scctRotateY", "scctMoveY", "scctZoom", "scctShiftX",
                   "scctShiftY", "scctShiftZ");
using TVexarisSmoothCameraControlTypes = TEnumSet<TVexarisSmoothCameraControlType, 6>;
using TOnCameraControllerEvent =
    std::function<void(TObject* ASender, TVexarisSmoothCameraControlType AType, float& AValue)>;

// Mouse input as the controller receives it.
enum class TVexarisShiftStateItem : std::uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };
using TVexarisShiftState = TEnumSet<TVexarisShiftStateItem, 6>;
using TVexarisMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TVexarisShiftState Shift, float X, float Y)>;
using TVexarisMouseMoveEvent = std::function<void(TObject* Sender, TVexarisShiftState Shift, float X, float Y)>;
using TVexarisMouseWheelEvent =
    std::function<void(TObject* Sender, TVexarisShiftState Shift, int WheelDelta, bool& Handled)>;

// The mouse events of a viewport that a controller can take over.
class IVexarisMouseEvents {
public:
  virtual ~IVexarisMouseEvents() = default;
  virtual TVexarisMouseEvent& MouseDownEvent() = 0;
  virtual TVexarisMouseEvent& MouseUpEvent() = 0;
  virtual TVexarisMouseMoveEvent& MouseMoveEvent() = 0;
  virtual TVexarisMouseWheelEvent& MouseWheelEvent() = 0;
};

class TVexarisSmoothCameraController : public TDummy {
public:
  explicit TVexarisSmoothCameraController(TComponent* AOwner);
  ~TVexarisSmoothCameraController() override;

  TPoint3D& Impulse() { return FImpulse; }
  TPoint3D& ShiftImpulse() { return FShiftImpulse; }
  TVexarisSmoothCameraControlTypes Types() const { return FTypes; }
  void SetTypes(TVexarisSmoothCameraControlTypes AValue) { FTypes = AValue; }
  float ImpulseLimitRotate() const { return FImpulseLimit.X; }
  void SetImpulseLimitRotate(float AValue) { FImpulseLimit.X = AValue; }
  float ImpulseLimitUpAndDown() const { return FImpulseLimit.Y; }
  void SetImpulseLimitUpAndDown(float AValue) { FImpulseLimit.Y = AValue; }
  float ImpulseLimitZoom() const { return FImpulseLimit.Z; }
  void SetImpulseLimitZoom(float AValue) { FImpulseLimit.Z = AValue; }
  float IntensityRotate() const { return FIntensity.X; }
  void SetIntensityRotate(float AValue) { FIntensity.X = AValue; }
  float IntensityUpAndDown() const { return FIntensity.Y; }
  void SetIntensityUpAndDown(float AValue) { FIntensity.Y = AValue; }
  float IntensityZoom() const { return FIntensity.Z; }
  void SetIntensityZoom(float AValue) { FIntensity.Z = AValue; }
  float DampingRotate() const { return FDamping.X; }
  void SetDampingRotate(float AValue) { FDamping.X = AValue; }
  float DampingUpAndDown() const { return FDamping.Y; }
  void SetDampingUpAndDown(float AValue) { FDamping.Y = AValue; }
  float DampingZoom() const { return FDamping.Z; }
  void SetDampingZoom(float AValue) { FDamping.Z = AValue; }
  float LimitRotationMin() const { return FLimitX.X; }
  void SetLimitRotationMin(float AValue) { FLimitX.X = AValue; }
  float LimitRotationMax() const { return FLimitX.Y; }
  void SetLimitRotationMax(float AValue) { FLimitX.Y = AValue; }
  float LimitUpAndDownMin() const { return FLimitY.X; }
  void SetLimitUpAndDownMin(float AValue) { FLimitY.X = AValue; }
  float LimitUpAndDownMax() const { return FLimitY.Y; }
  void SetLimitUpAndDownMax(float AValue) { FLimitY.Y = AValue; }
  float LimitZoomMin() const { return FLimitZ.X; }
  void SetLimitZoomMin(float AValue) { FLimitZ.X = AValue; }
  float LimitZoomMax() const { return FLimitZ.Y; }
  void SetLimitZoomMax(float AValue) { FLimitZ.Y = AValue; }
  float ShiftImpulseLimit() const { return FShiftImpulseLimit; }
  void SetShiftImpulseLimit(float AValue) { FShiftImpulseLimit = AValue; }
  float ShiftDamping() const { return FShiftDamping; }
  void SetShiftDamping(float AValue) { FShiftDamping = AValue; }
  float ShiftIntensity() const { return FShiftIntensity; }
  void SetShiftIntensity(float AValue) { FShiftIntensity = AValue; }
  bool ShowController() const { return FShowController; }
  void SetShowController(bool AValue) { FShowController = AValue; }
  const TOnCameraControllerEvent& OnBeforeModify() const { return FOnBeforeModify; }
  void SetOnBeforeModify(TOnCameraControllerEvent AValue) { FOnBeforeModify = std::move(AValue); }
  const TOnCameraControllerEvent& OnAfterModify() const { return FOnAfterModify; }
  void SetOnAfterModify(TOnCameraControllerEvent AValue) { FOnAfterModify = std::move(AValue); }
  TCamera* Camera() const { return FCamera; }
  TControl* Viewport() const { return FViewport; }
  TTimer* Timer() const { return FTimer; }

  virtual void DoStep(TObject* Sender);
  // A camera becomes the controller's child looking at it; one at the origin moves to
  // (0, -10, -25).
  virtual void SetCamera(TCamera* AValue);
  // Only a viewport (or nullptr) is taken; its mouse events are taken over.
  virtual void SetViewport(TControl* AValue);
  virtual std::uint32_t GetInterval() const;
  virtual void SetInterval(std::uint32_t AValue);
  virtual bool GetEnabled() const;
  virtual void SetEnabled(bool AValue);
  virtual void AddImpulse(const TPointF& AOfs);
  virtual void AddXImpulse(float AAngle);
  virtual void AddYImpulse(float AAngle);
  virtual void Zoom(float AStrength);
  virtual void Shift(const TPoint3D& AOfs);
  std::uint32_t Interval() const { return GetInterval(); }
  bool Enabled() const { return GetEnabled(); }

  // One impulse component applied to AValue over one step; AImpulse decays.
  float ApplyImpulse(TVexarisSmoothCameraControlType AType, float& AImpulse, float AValue, float ALimit,
                     float ADamping, float AIntensity, float AMin, float AMax, bool AIsAngle);

  // The controller's own mouse handlers (what it puts into the viewport).
  void InternalMouseDown(TObject* Sender, TMouseButton Button, TVexarisShiftState Shift, float X, float Y);
  void InternalMouseUp(TObject* Sender, TMouseButton Button, TVexarisShiftState Shift, float X, float Y);
  void InternalMouseMove(TObject* Sender, TVexarisShiftState Shift, float X, float Y);
  void InternalMouseWheel(TObject* Sender, TVexarisShiftState Shift, int WheelDelta, bool& Handled);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Its camera and viewport are linked (FreeNotification) and its timer its own.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisSmoothCameraController); }
  void DoRemoveObject(TFmxObject* AObject) override;
  void Render() override;

private:
  friend void RegisterDuplicationFields();
  void TakeOverViewport();
  void ReleaseViewport();

  TCamera* FCamera = nullptr;
  TControl* FViewport = nullptr;
  TTimer* FTimer = nullptr;
  TStopwatch FStopWatch;
  bool FShowController = false;
  TVexarisSmoothCameraControlTypes FTypes{
      TVexarisSmoothCameraControlType::scctRotateY, TVexarisSmoothCameraControlType::scctMoveY,
      TVexarisSmoothCameraControlType::scctZoom,    TVexarisSmoothCameraControlType::scctShiftX,
      TVexarisSmoothCameraControlType::scctShiftY,  TVexarisSmoothCameraControlType::scctShiftZ};
  TPoint3D FImpulse;
  TPoint3D FImpulseLimit = TPoint3D::Create(75, 50, 50);
  TPoint3D FIntensity = TPoint3D::Create(15, 1, 1);
  TPoint3D FDamping = TPoint3D::Create(1.5f, 1.5f, 1);
  TPointF FLimitX{0, 360};
  TPointF FLimitY{-10, 10};
  TPointF FLimitZ{-100, -1};
  TPoint3D FShiftImpulse;
  float FShiftImpulseLimit = 65;
  float FShiftDamping = 1.5f;
  float FShiftIntensity = 0.5f;
  bool FIsUpdating = false;
  TOnCameraControllerEvent FOnBeforeModify;
  TOnCameraControllerEvent FOnAfterModify;
  bool FMouseMove = false;
  TPointF FLastMousePos;
  TVexarisMouseEvent FOnStoredMouseUp;
  TVexarisMouseEvent FOnStoredMouseDown;
  TVexarisMouseMoveEvent FOnStoredMouseMove;
  TVexarisMouseWheelEvent FOnStoredMouseWheel;
};

}  // namespace Vexaris
