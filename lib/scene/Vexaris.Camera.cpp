/*
 * Gives the scene a camera set up from a definition, and a rig that steers a camera with the
 * mouse. The rig puts its own mouse handlers into a viewport; they add up impulses and then call
 * the handlers they replaced. A timer calls DoStep, which turns the impulses into motion through
 * ApplyImpulse: panning and turning move the rig, height and zoom move the camera inside it. The
 * camera is a child of the rig and also targets it, so it orbits as the rig turns. The handlers
 * point at the rig, so they have to leave the viewport before it dies.
 */
#include "scene/Vexaris.Camera.h"

#include <cmath>

#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Control.h"
#include "scene/Vexaris.Mesh.h"
#include "ui/FormStreaming.h"
#include "ui/Timer.h"

namespace Vexaris {

// ---- TVexarisCamera ---------------------------------------------------------------------------

TVexarisCamera::TVexarisCamera(TComponent* AOwner) : TCamera(AOwner) {
  RegisterSceneClasses();
  auto* M = dynamic_cast<TVexarisMesh*>(AOwner);
  // The definition hangs under the owner mesh's one if there is such an owner. The destructor
  // deletes it only when it reported no model here.
  FSelfDef = new TCameraDef(M ? dynamic_cast<TTransformDef*>(M->Def()) : nullptr);
  FDef = FSelfDef;
  FDefIsStandalone = FSelfDef->GetModel() == nullptr;
}

TVexarisCamera::~TVexarisCamera() {
  FDef = nullptr;
  if (FDefIsStandalone) delete FSelfDef;
  FSelfDef = nullptr;
}

bool TVexarisCamera::IsIgnoredStreamProperty(const std::string& AName) {
  return AName == "NearPlane" || AName == "FarPlane";
}

void TVexarisCamera::DefineProperties(TFiler& AFiler) {
  TCamera::DefineProperties(AFiler);
  // Forms that hold these values have them read and dropped, since an unread float would put the
  // reader out of step; the final false keeps them from being written.
  for (const char* LName : {"NearPlane", "FarPlane"})
    AFiler.DefineProperty(LName, [](TReader& R) { (void)R.ReadFloat(); }, [](TWriter&) {}, false);
}

TMatrix3D TVexarisCamera::PerspectiveMatrix() const {
  // Without a context, or with one of height 0, the aspect stays 1; 1920x1080 gives 1.78. The near
  // and far planes come from the context, not from the camera.
  float LAspect = 1;
  float LNear = 0.1f, LFar = 10000.0f;
  if (TContext3D* C = Context()) {
    if (C->Height() > 0) LAspect = float(C->Width()) / float(C->Height());
    if (auto* V = dynamic_cast<TVexarisContext*>(C)) {
      LNear = V->NearPlane();
      LFar = V->FarPlane();
    }
  }
  return TMatrix3D::CreatePerspectiveFovRH(AngleOfView() * M_PI / 180.0, LAspect, LNear, LFar);
}

void TVexarisCamera::LoadFromDefinition(TCameraDef* ADef) {
  if (!ADef) return;
  // The pointer is kept without taking ownership, so ADef has to outlive its use here; FSelfDef
  // stays behind for the destructor.
  FDef = ADef;
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  // A name that finds nothing, or something that is no 3D control, clears the target just as an
  // empty one does.
  SetTarget(ADef->Target.empty() ? nullptr : dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->Target)));
  SetFOV(ADef->FOV);
  ApplyLocalMatrix(this, ADef->Transform, true, true, true, true);
  FUpdateNeeded = true;
}

void TVexarisCamera::AssignFrom(const TPersistent* ASrc) {
  const auto* S = dynamic_cast<const TCamera*>(ASrc);
  if (!S) return;
  SetAbsolutePosition(S->AbsolutePosition());
  ResetRotationAngle();
  RotationAngle().SetPoint(S->RotationAngle().Point());
  SetTarget(S->Target());
  SetAngleOfView(S->AngleOfView());
  if (dynamic_cast<const TVexarisCamera*>(ASrc)) FUpdateNeeded = true;
}

void TVexarisCamera::MatrixChanged() {
  FUpdateNeeded = true;
  TCamera::MatrixChanged();
}

namespace {

constexpr std::intptr_t DesignCameraTag = 0xFFFE;

bool ContextValid(TContext3D* AContext) {
  return AContext && AContext->ContextClass() && AContext->ContextClass()->Valid();
}

// The camera's body and lens, in the context's current matrix.
void DrawCameraBody(TContext3D* AContext) {
  AContext->FillCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0.8f, 0.8f, 0.8f), 1, 0xFF60A799);
  // The lens spans z from 0.5 - 0.7 = -0.2 to 1.2 while the body ends at 0.4, so it sticks out
  // along +Z, the viewing direction.
  AContext->FillCube(TPoint3D::Create(0, 0, 0.5f), TPoint3D::Create(0.3f, 0.3f, 1.4f), 1, 0xFF9C60A7);
}

}  // namespace

void TVexarisCamera::Render() {
  // A design aid only, and never for the viewport's own design camera.
  if (!ComponentState().Contains(csDesigning) || Tag() == DesignCameraTag) return;
  TContext3D* C = Context();
  if (!ContextValid(C)) return;
  if (TControl3D* T = Target()) {
    const TPoint3D P = AbsolutePosition();
    // D runs from the target to the camera, so the sight line goes against it: from (0, 0, -10)
    // with the target at the origin, D is (0, 0, -1) and the line ends at (0, 0, 990), beyond the
    // target.
    const TPoint3D D = (P - T->AbsolutePosition()).Normalize();
    const TMatrix3D Saved = C->CurrentMatrix();
    TryFinally(
        [&] {
          // The inverse turns a view matrix into an orientation for the model; Saved then puts it
          // in the camera's place.
          C->SetMatrix(TMatrix3D::CreateLookAtDirRH(TPoint3D::Create(0, 0, 0), D * -1.0,
                                                     TPoint3D::Create(0, -1, 0))
                           .Inverse() *
                       Saved);
          DrawCameraBody(C);
          // P and D are absolute, so the line needs no local matrix. Saved returns afterwards for
          // whatever is drawn next.
          C->SetMatrix(TMatrix3D::Identity());
          C->DrawLine(P, P - D * 1000.0, 1, 0xFF9C60A7);
        },
        [&] { C->SetMatrix(Saved); });
    return;
  }
  DrawCameraBody(C);
  C->DrawLine(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 0, 1000), 1, 0xFF9C60A7);
}

// ---- TVexarisSmoothCameraController -----------------------------------------------------------

namespace {

// The controller's own handlers as put into a viewport: recognisable by their controller, so a
// handler someone else installed later is told apart.
struct TControllerDown {
  TVexarisSmoothCameraController* Owner;
  void operator()(TObject* S, TMouseButton B, TVexarisShiftState Sh, float X, float Y) const {
    Owner->InternalMouseDown(S, B, Sh, X, Y);
  }
};
struct TControllerUp {
  TVexarisSmoothCameraController* Owner;
  void operator()(TObject* S, TMouseButton B, TVexarisShiftState Sh, float X, float Y) const {
    Owner->InternalMouseUp(S, B, Sh, X, Y);
  }
};
struct TControllerMove {
  TVexarisSmoothCameraController* Owner;
  void operator()(TObject* S, TVexarisShiftState Sh, float X, float Y) const { Owner->InternalMouseMove(S, Sh, X, Y); }
};
struct TControllerWheel {
  TVexarisSmoothCameraController* Owner;
  void operator()(TObject* S, TVexarisShiftState Sh, int D, bool& H) const { Owner->InternalMouseWheel(S, Sh, D, H); }
};

template <class THandler, class TEvent>
bool IsHandlerOf(const TEvent& AEvent, const TVexarisSmoothCameraController* AOwner) {
  // The result is null unless the event holds exactly this handler type; the owner test then tells
  // apart two rigs on one viewport.
  const THandler* H = AEvent.template target<THandler>();
  return H && H->Owner == AOwner;
}

float SignOf(float A) { return A > 0 ? 1.0f : (A < 0 ? -1.0f : 0.0f); }

}  // namespace

TVexarisSmoothCameraController::TVexarisSmoothCameraController(TComponent* AOwner) : TDummy(AOwner) {
  RegisterSceneClasses();
  FTimer = new TTimer(this);
  FTimer->SetSubComponent(true);
  // 33 ms gives about 30 steps a second; DoStep measures the real time between them, so a late
  // tick makes a larger move.
  FTimer->SetInterval(33);
  FTimer->SetOnTimer([this](TObject* S) { DoStep(S); });
  FTimer->SetEnabled(true);
  FStopWatch = TStopwatch::StartNew();
}

TVexarisSmoothCameraController::~TVexarisSmoothCameraController() {
  Destroying();
  // Needs FViewport still set, as the handlers are put back through it.
  ReleaseViewport();
  if (FViewport) FViewport->RemoveFreeNotification(this);
  FViewport = nullptr;
  FCamera = nullptr;
  if (FTimer) {
    FTimer->SetEnabled(false);
    delete FTimer;
    FTimer = nullptr;
  }
}

void TVexarisSmoothCameraController::Notification(TComponent* AComponent, TOperation AOperation) {
  TDummy::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  LetGo(FCamera, AComponent);
  if (AComponent == FTimer) FTimer = nullptr;
  if (AComponent == FViewport) SetViewport(nullptr);
}

void TVexarisSmoothCameraController::DoRemoveObject(TFmxObject* AObject) {
  if (AObject) LetGo(FCamera, AObject);
  TDummy::DoRemoveObject(AObject);
}

void TVexarisSmoothCameraController::SetCamera(TCamera* AValue) {
  if (FCamera == AValue) return;
  // Placed first: a camera this rig lies under (a loop) is refused and the rig stays as it was.
  if (AValue) AValue->SetParent(this);
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = AValue;
  if (!FCamera) return;
  FCamera->SetTarget(this);
  // A hold of its own beside the camera's on this rig: a later change of the camera's target lets
  // go of that one only; leaving this rig (also when freed) is noticed in DoRemoveObject.
  FCamera->FreeNotification(this);
  const TPoint3D P = FCamera->Position().Point();
  // A camera at the rig's own origin would sit on its target with no direction to look in, so it
  // moves about 26.9 units away; an offset already set is kept.
  if (std::fabs(P.X) < 1e-7f && std::fabs(P.Y) < 1e-7f && std::fabs(P.Z) < 1e-7f)
    FCamera->Position().SetPoint(TPoint3D::Create(0, -10, -25));
}

void TVexarisSmoothCameraController::SetViewport(TControl* AValue) {
  if (AValue && !IsViewportObject(AValue)) return;
  if (AValue == FViewport) return;
  if (FViewport) {
    ReleaseViewport();
    FViewport->RemoveFreeNotification(this);
  }
  FViewport = AValue;
  if (FViewport) {
    FViewport->FreeNotification(this);
    TakeOverViewport();
  }
}

void TVexarisSmoothCameraController::TakeOverViewport() {
  auto* E = dynamic_cast<IVexarisMouseEvents*>(FViewport);
  if (!E) return;
  // The accessors give references to the viewport's own slots, so the old handlers are copied out
  // first; read after the assignments below, they would be this rig's handlers calling themselves
  // without end.
  FOnStoredMouseDown = E->MouseDownEvent();
  FOnStoredMouseUp = E->MouseUpEvent();
  FOnStoredMouseMove = E->MouseMoveEvent();
  FOnStoredMouseWheel = E->MouseWheelEvent();
  E->MouseDownEvent() = TControllerDown{this};
  E->MouseUpEvent() = TControllerUp{this};
  E->MouseMoveEvent() = TControllerMove{this};
  E->MouseWheelEvent() = TControllerWheel{this};
}

void TVexarisSmoothCameraController::ReleaseViewport() {
  if (auto* E = dynamic_cast<IVexarisMouseEvents*>(FViewport)) {
    // A slot is restored only while it still holds this rig's handler; one replaced later stays as
    // it is.
    if (IsHandlerOf<TControllerDown>(E->MouseDownEvent(), this)) E->MouseDownEvent() = FOnStoredMouseDown;
    if (IsHandlerOf<TControllerUp>(E->MouseUpEvent(), this)) E->MouseUpEvent() = FOnStoredMouseUp;
    if (IsHandlerOf<TControllerMove>(E->MouseMoveEvent(), this)) E->MouseMoveEvent() = FOnStoredMouseMove;
    if (IsHandlerOf<TControllerWheel>(E->MouseWheelEvent(), this)) E->MouseWheelEvent() = FOnStoredMouseWheel;
  }
  FOnStoredMouseDown = nullptr;
  FOnStoredMouseUp = nullptr;
  FOnStoredMouseMove = nullptr;
  FOnStoredMouseWheel = nullptr;
}

std::uint32_t TVexarisSmoothCameraController::GetInterval() const { return FTimer ? FTimer->Interval() : 0; }

void TVexarisSmoothCameraController::SetInterval(std::uint32_t AValue) {
  if (FTimer) FTimer->SetInterval(AValue);
}

bool TVexarisSmoothCameraController::GetEnabled() const { return FTimer && FTimer->Enabled(); }

void TVexarisSmoothCameraController::SetEnabled(bool AValue) {
  if (!FTimer) return;
  FTimer->SetEnabled(AValue);
  // Time spent disabled must not count: after a pause of ten seconds the first step would
  // otherwise use dt = 10 instead of about 0.033.
  if (AValue) FStopWatch.Restart();
}

void TVexarisSmoothCameraController::AddImpulse(const TPointF& AOfs) {
  FImpulse.X += AOfs.X;
  // Y enters with its sign turned: (3, 4) adds 3 to X and takes 4 from Y.
  FImpulse.Y -= AOfs.Y;
}

void TVexarisSmoothCameraController::AddXImpulse(float AAngle) { FImpulse.X += AAngle; }
void TVexarisSmoothCameraController::AddYImpulse(float AAngle) { FImpulse.Y -= AAngle; }
void TVexarisSmoothCameraController::Zoom(float AStrength) { FImpulse.Z += AStrength; }
void TVexarisSmoothCameraController::Shift(const TPoint3D& AOfs) { FShiftImpulse = FShiftImpulse + AOfs; }

float TVexarisSmoothCameraController::ApplyImpulse(TVexarisSmoothCameraControlType AType, float& AImpulse,
                                                   float AValue, float ALimit, float ADamping, float AIntensity,
                                                   float AMin, float AMax, bool AIsAngle) {
  if (FOnBeforeModify) FOnBeforeModify(this, AType, AValue);
  const float S = SignOf(AImpulse);
  if (std::fabs(AImpulse) > ALimit) AImpulse = S * ALimit;
  // The logarithm makes a strong impulse lose more per step, and the value moves by the root of
  // that loss. With impulse 20, damping 0.5, intensity 2 and value 10, the loss is ln 20 * 0.5 =
  // 1.50, the impulse drops to 18.50 and the value rises to 10 + 2 * 1.22 = 12.45.
  const float LDecay = std::fabs(AImpulse) > 0 ? S * std::log(std::fabs(AImpulse)) * ADamping : 0.0f;
  AImpulse -= LDecay;
  // Callers scale only AIntensity by the elapsed time. The loss is per step, so the timer interval
  // also changes how long a push lasts.
  float V = AValue + S * AIntensity * std::sqrt(std::fabs(LDecay));
  if (AIsAngle) {
    // Wrapped before the limits apply: 370 becomes 10 and -30 becomes 330, so limits for an angle
    // are compared with values from 0 up to 360.
    V = V - 360.0f * std::trunc(V / 360.0f);
    if (V < 0) V += 360.0f;
  }
  V = std::clamp(V, AMin, AMax);
  if (FOnAfterModify) FOnAfterModify(this, AType, V);
  return V;
}

void TVexarisSmoothCameraController::DoStep(TObject*) {
  // A modify event may let the timer fire during a step; FIsUpdating turns such a nested step
  // away.
  if (!FCamera || FIsUpdating) return;
  FViewport ? FViewport->BeginUpdate() : void();
  BeginUpdate();
  FIsUpdating = true;
  try {
    const float dt = float(FStopWatch.ElapsedMilliseconds()) / 1000.0f;
    FStopWatch.Restart();
    using T = TVexarisSmoothCameraControlType;
    float LAmount[3] = {0, 0, 0};
    const T LShiftTypes[3] = {T::scctShiftX, T::scctShiftY, T::scctShiftZ};
    for (int I = 0; I < 3; ++I) {
      if (!FTypes.Contains(LShiftTypes[I])) continue;
      // An impulse that has faded to about its damping moves nothing more and is left as it is,
      // which brings the motion to rest.
      if (std::fabs(FShiftImpulse[I]) < FShiftDamping + 0.01f) continue;
      LAmount[I] = ApplyImpulse(LShiftTypes[I], FShiftImpulse[I], 0, FShiftImpulseLimit, FShiftDamping,
                                FShiftIntensity * dt, -1000, 1000, false);
    }
    if (LAmount[0] != 0 || LAmount[1] != 0 || LAmount[2] != 0) {
      // The pan follows the camera's axes but moves the rig, so the camera and the point it looks
      // at travel together.
      const TPoint3D LMove = FCamera->AbsoluteLeft() * LAmount[0] + FCamera->AbsoluteDirection() * LAmount[2] +
                             FCamera->AbsoluteUp() * LAmount[1];
      Position().SetPoint(Position().Point() + LMove);
    }
    if (FTypes.Contains(T::scctRotateY) && std::fabs(FImpulse.X) >= 2 * FDamping.X + 0.01f) {
      const float A = ApplyImpulse(T::scctRotateY, FImpulse.X, RotationAngle().Y(), FImpulseLimit.X, FDamping.X,
                                   FIntensity.X * dt, FLimitX.X, FLimitX.Y, true);
      RotationAngle().SetY(A);
    }
    if (FTypes.Contains(T::scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f) {
      const float Y = ApplyImpulse(T::scctMoveY, FImpulse.Y, FCamera->Position().Y(), FImpulseLimit.Y, FDamping.Y,
                                   FIntensity.Y * dt, FLimitY.X, FLimitY.Y, false);
      FCamera->Position().SetY(Y);
    }
    if (FTypes.Contains(T::scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f) {
      // Z is measured inside the rig: from -25, a positive impulse brings the camera closer to the
      // centre.
      const float Z = ApplyImpulse(T::scctZoom, FImpulse.Z, FCamera->Position().Z(), FImpulseLimit.Z, FDamping.Z,
                                   FIntensity.Z * dt, FLimitZ.X, FLimitZ.Y, false);
      FCamera->Position().SetZ(Z);
    }
  } catch (...) {
    // Left set, the flag would make later steps return at once. The update brackets close in the
    // reverse order of their opening.
    FIsUpdating = false;
    EndUpdate();
    if (FViewport) FViewport->EndUpdate();
    throw;
  }
  FIsUpdating = false;
  EndUpdate();
  if (FViewport) FViewport->EndUpdate();
}

void TVexarisSmoothCameraController::InternalMouseDown(TObject* Sender, TMouseButton Button, TVexarisShiftState Shift,
                                                       float X, float Y) {
  FMouseMove = true;
  FLastMousePos = TPointF(X, Y);
  if (FOnStoredMouseDown) FOnStoredMouseDown(Sender, Button, Shift, X, Y);
}

void TVexarisSmoothCameraController::InternalMouseUp(TObject* Sender, TMouseButton Button, TVexarisShiftState Shift,
                                                     float X, float Y) {
  FMouseMove = false;
  if (FOnStoredMouseUp) FOnStoredMouseUp(Sender, Button, Shift, X, Y);
}

void TVexarisSmoothCameraController::InternalMouseMove(TObject* Sender, TVexarisShiftState Shift, float X, float Y) {
  if (FMouseMove) {
    const TPointF D(X - FLastMousePos.X, Y - FLastMousePos.Y);
    if (Shift.Contains(TVexarisShiftStateItem::ssLeft)) {
      AddImpulse(D);
    } else if (Shift.Contains(TVexarisShiftStateItem::ssRight)) {
      // The parameter hides the method of the same name, hence this->. With the Shift key the pan
      // stays in the camera's plane; without it, a drag of 5 right and 3 up, (5, -3), becomes (5,
      // 0, 3), sideways and forward.
      if (Shift.Contains(TVexarisShiftStateItem::ssShift)) this->Shift(TPoint3D::Create(D.X, D.Y, 0));
      else this->Shift(TPoint3D::Create(D.X, 0, -D.Y));
    }
    FLastMousePos = TPointF(X, Y);
  }
  if (FOnStoredMouseMove) FOnStoredMouseMove(Sender, Shift, X, Y);
}

void TVexarisSmoothCameraController::InternalMouseWheel(TObject* Sender, TVexarisShiftState Shift, int WheelDelta,
                                                        bool& Handled) {
  // A wheel delta of 120 adds 18 to the zoom impulse, or 240 with Shift; FImpulseLimit.Z caps the
  // total when DoStep applies it.
  Zoom(float(WheelDelta) * (Shift.Contains(TVexarisShiftStateItem::ssShift) ? 2.0f : 0.15f));
  // Set before the stored handler is called, so that one has the last word.
  Handled = true;
  if (FOnStoredMouseWheel) FOnStoredMouseWheel(Sender, Shift, WheelDelta, Handled);
}

void TVexarisSmoothCameraController::Render() {
  if (!FShowController && !ComponentState().Contains(csDesigning)) return;
  TContext3D* C = Context();
  if (!ContextValid(C)) return;
  // The rig is only a picture: a failed draw must not stop the frame.
  try {
    // For a rig of size 8 the white cube has side 1 and the red one side 2.
    C->DrawCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(Width() / 8, Height() / 8, Depth() / 8), 1, 0xFFFFFFFF);
    C->DrawCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(Width() / 4, Height() / 4, Depth() / 4), 1, 0xFFFF0000);
  } catch (const std::exception&) {
  }
}

}  // namespace Vexaris
