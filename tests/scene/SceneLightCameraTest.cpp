// The scene light, the camera and the smooth camera controller (its impulse maths on a manual
// clock, the mouse take-over).
#include <gtest/gtest.h>

#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Clock.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "ui/Timer.h"

using namespace Vexaris;

namespace {

// Exercises the light, the camera and the smooth camera controller on components made under a
// TLightOwner, whose destructor destroys what it still owns; tests delete by hand only where an
// object going away is the point. The controller tests mostly go through TControllerRig: an
// impulse is added, Step moves the manual clock and calls DoStep, and the result is read from the
// impulses, the controller's rotation and position, or the camera's position. Because time moves
// only when a test says so, the expected values can be worked out beforehand.
struct TLightOwner {
  TComponent Owner{nullptr};
  ~TLightOwner() { Owner.DestroyComponents(); }
};

TEST(SceneLight, ValuesAreClampedToTheirRanges) {
  struct TCase {
    int Index;  // -1: intensity
    float Value, Stored;
  };
  // Intensity is held in 0..10, so 12 is stored as 10 and -1 as 0. Scattering values have their
  // own upper limits by index: 10 for index 0, 1 for index 1 and 2 for index 2. Setting index 7
  // must do no harm, and reading it gives 0.
  const TCase Cases[] = {{-1, 12, 10}, {-1, -1, 0}, {-1, 3, 3},   {0, 11, 10},  {1, 1.5f, 1},
                         {2, 3, 2},    {3, -2, 0},  {2, 0.5f, 0.5f}, {7, 5, 0}};
  for (const TCase& C : Cases) {
    TLightOwner O;
    auto* L = new TVexarisLight(&O.Owner);
    if (C.Index < 0) {
      L->SetIntensity(C.Value);
      EXPECT_FLOAT_EQ(L->Intensity(), C.Stored);
    } else {
      L->SetScattering(C.Index, C.Value);
      EXPECT_FLOAT_EQ(L->GetScattering(C.Index), C.Stored) << C.Index;
    }
  }
}

TEST(SceneLight, DescriptionCarriesTheFrameworkValues) {
  TLightOwner O;
  auto* L = new TVexarisLight(&O.Owner);
  ASSERT_NE(L->Def(), nullptr);
  const TVexarisShaderLight D = L->LightDescriptionEx();
  EXPECT_EQ(D.Ambient, TAlphaColorF::Create(0, 0, 0, 1));
  EXPECT_EQ(D.Specular, TAlphaColorF::Create(1, 1, 1, 1));
  EXPECT_FLOAT_EQ(D.ConstantAttenuation, 1);
  EXPECT_FLOAT_EQ(D.LinearAttenuation, 0);
  EXPECT_FLOAT_EQ(D.QuadraticAttenuation, 0);
  EXPECT_FLOAT_EQ(D.Intensity, 1);
  EXPECT_FLOAT_EQ(D.Scattering.X, 0.1f);
  EXPECT_FLOAT_EQ(D.Scattering.Y, 0.0034f);
  EXPECT_FLOAT_EQ(D.Scattering.Z, 1.0f);
  EXPECT_FLOAT_EQ(D.Scattering.W, 0.84f);
  L->SetAmbient(TAlphaColorF::Create(0.2f, 0.2f, 0.2f, 1));
  L->SetLinearAttenuation(0.5f);
  // D is a copy taken before the setters ran, so the description has to be asked for again to show
  // the new values.
  EXPECT_FLOAT_EQ(L->LightDescriptionEx().Ambient.R, 0.2f);
  EXPECT_FLOAT_EQ(L->LightDescriptionEx().LinearAttenuation, 0.5f);
}

TEST(SceneLight, LoadedLightShinesAlongTheDefinitionsDirection) {
  // The last direction is not of unit length: {1, -1, 0.5} has length 1.5, so the light must
  // report about (0.667, -0.667, 0.333).
  const TPoint3D Directions[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {1, -1, 0.5f}};
  for (const TPoint3D& Dir : Directions) {
    TLightOwner O;
    auto* L = new TVexarisLight(&O.Owner);
    TLightDef D(nullptr);
    D.Id = "sun";
    D.Direction = Dir;
    D.Intensity = 50;
    D.Diffuse = TAlphaColorF::Create(1, 0, 0, 1);
    D.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(1, 2, 3));
    L->LoadFromDefinition(&D);
    EXPECT_EQ(L->Def(), &D);
    // Loading goes through the same limit as the setter: 50 becomes 10.
    EXPECT_FLOAT_EQ(L->Intensity(), 10);
    EXPECT_EQ(L->Color(), TAlphaColor(0xFFFF0000));
    EXPECT_EQ(L->Position().Point(), TPoint3D::Create(1, 2, 3));
    const TPoint3D Got = L->LightDescription().Direction;
    const TPoint3D Want = Dir.Normalize();
    EXPECT_NEAR(Got.X, Want.X, 1e-3);
    EXPECT_NEAR(Got.Y, Want.Y, 1e-3);
    EXPECT_NEAR(Got.Z, Want.Z, 1e-3);
  }
}

TEST(SceneLight, OwnDefinitionBelongsToTheMeshsModel) {
  TModelDef Model;
  TLightOwner O;
  auto* Mesh = new TVexarisMesh(&O.Owner);
  Mesh->SetDef(&Model);
  // The mesh must have its model before this line, because the light, made with the mesh as its
  // owner, adds its own definition to that model's list.
  auto* L = new TVexarisLight(Mesh);
  ASSERT_NE(Model.Lights(), nullptr);
  ASSERT_EQ(Model.Lights()->size(), 1u);
  EXPECT_EQ((*Model.Lights())[0].get(), L->Def());
  delete L;  // the model keeps and frees it
  EXPECT_EQ(Model.Lights()->size(), 1u);
  Mesh->SetDef(nullptr);
}

TEST(SceneCamera, DefinitionAndMatrices) {
  TLightOwner O;
  auto* Target = new TVexarisMesh(&O.Owner);
  Target->SetName("LookHere");
  // The definition holds its target only as a name. This lookup turns "LookHere" into the mesh, so
  // it has to be registered before LoadFromDefinition.
  RegisterFindGlobalComponentProc([&](const std::string& N) -> TComponent* {
    return N == "LookHere" ? static_cast<TComponent*>(Target) : nullptr;
  });
  auto* Cam = new TVexarisCamera(&O.Owner);
  ASSERT_NE(Cam->Def(), nullptr);
  TCameraDef D(nullptr);
  D.Target = "LookHere";
  D.FOV = 60;
  D.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 10));
  Cam->LoadFromDefinition(&D);
  EXPECT_EQ(Cam->Def(), &D);
  EXPECT_EQ(Cam->Target(), Target);
  EXPECT_FLOAT_EQ(Cam->FOV(), 60);
  EXPECT_EQ(Cam->Position().Z(), 10);
  EXPECT_TRUE(Cam->UpdateNeeded());
  // Readable: the perspective of its angle of view.
  const TMatrix3D P = Cam->PerspectiveMatrix();
  // The matrix uses half the angle of view: 60 degrees gives 1 / tan(30), about 1.732.
  EXPECT_NEAR(P.m22, 1 / std::tan(30 * M_PI / 180), 1e-4);

  auto* Copy = new TVexarisCamera(&O.Owner);
  Copy->AssignFrom(Cam);
  EXPECT_EQ(Copy->AbsolutePosition(), Cam->AbsolutePosition());
  EXPECT_EQ(Copy->Target(), Target);
  EXPECT_FLOAT_EQ(Copy->AngleOfView(), 60);
  EXPECT_TRUE(TVexarisCamera::IsIgnoredStreamProperty("NearPlane"));
  EXPECT_TRUE(TVexarisCamera::IsIgnoredStreamProperty("FarPlane"));
  EXPECT_FALSE(TVexarisCamera::IsIgnoredStreamProperty("FOV"));
  delete Target;
  EXPECT_EQ(Cam->Target(), nullptr);
}

// ---- smooth camera controller ----------------------------------------------------------------

struct TControllerRig {
  // Declared first so that it exists before the controller is made and outlives it: members are
  // destroyed in reverse order.
  TManualClock Clock;
  TLightOwner O;
  TVexarisSmoothCameraController* X = new TVexarisSmoothCameraController(&O.Owner);
  TVexarisCamera* Cam = new TVexarisCamera(&O.Owner);
  TControllerRig() {
    X->SetEnabled(true);  // restarts the stopwatch on the manual clock
    X->SetCamera(Cam);
  }
  void Step(std::uint64_t AMs) {
    Clock.AdvanceMs(AMs);
    X->DoStep(nullptr);
  }
};

TEST(SceneCameraController, DefaultsAndCameraPlacement) {
  TControllerRig R;
  EXPECT_EQ(R.X->Interval(), 33u);
  EXPECT_TRUE(R.X->Enabled());
  EXPECT_EQ(R.Cam->Parent(), R.X);
  EXPECT_EQ(R.Cam->Target(), R.X);
  // A new camera that was never positioned is moved to this starting place, while the one below,
  // already at (0, 0, -5), stays where it is.
  EXPECT_EQ(R.Cam->Position().Point(), TPoint3D::Create(0, -10, -25));
  auto* Other = new TVexarisCamera(&R.O.Owner);
  Other->Position().SetPoint(TPoint3D::Create(0, 0, -5));
  R.X->SetCamera(Other);
  EXPECT_EQ(Other->Position().Point(), TPoint3D::Create(0, 0, -5));
  delete Other;
  EXPECT_EQ(R.X->Camera(), nullptr);
  R.X->DoStep(nullptr);  // nothing without a camera
}

TEST(SceneCameraController, OrbitImpulseIsLimitedThenDecays) {
  TControllerRig R;
  R.X->AddXImpulse(100);
  R.Step(100);
  // The impulse of 100 is first cut to 75, then loses ln(75) * 1.5, about 6.48, which leaves about
  // 68.52. The turn is 15 * 0.1 s * sqrt(6.48), about 3.82 degrees.
  const float Decay = std::log(75.0f) * 1.5f;
  EXPECT_NEAR(R.X->Impulse().X, 75 - Decay, 1e-3);
  EXPECT_NEAR(R.X->RotationAngle().Y(), 15 * 0.1f * std::sqrt(Decay), 1e-3);
  // Below the threshold (2 x damping + 0.01) nothing moves and the impulse stays.
  TControllerRig S;
  S.X->AddXImpulse(3.0f);
  S.Step(100);
  EXPECT_FLOAT_EQ(S.X->Impulse().X, 3.0f);
  EXPECT_FLOAT_EQ(S.X->RotationAngle().Y(), 0);
}

TEST(SceneCameraController, ValuesStayInTheirRanges) {
  TControllerRig R;
  // Negative orbit wraps into 0..360.
  R.X->AddXImpulse(-50);
  R.Step(1000);
  EXPECT_GE(R.X->RotationAngle().Y(), 0);
  EXPECT_LT(R.X->RotationAngle().Y(), 360);
  // Turning back from 0 must end just below 360, so a value above 300 shows a wrap and not a clamp
  // to 0.
  EXPECT_GT(R.X->RotationAngle().Y(), 300);
  // Height and distance are clamped.
  R.X->AddYImpulse(-500);  // Impulse.Y += 500
  R.X->Zoom(-500);
  // Each step works off only part of an impulse, so many long steps are run to push height and
  // distance up against their limits.
  for (int I = 0; I < 20; ++I) R.Step(10000);
  EXPECT_FLOAT_EQ(R.Cam->Position().Y(), 10);
  EXPECT_FLOAT_EQ(R.Cam->Position().Z(), -100);
  // The hooks see and may change the value.
  R.X->SetOnAfterModify([](TObject*, TVexarisSmoothCameraControlType T, float& V) {
    if (T == TVexarisSmoothCameraControlType::scctZoom) V = -42;
  });
  R.X->Zoom(50);
  R.Step(100);
  // The camera takes what the hook left in V, whatever distance the zoom step had worked out.
  EXPECT_FLOAT_EQ(R.Cam->Position().Z(), -42);
}

TEST(SceneCameraController, ShiftMovesTheRigAlongTheCameraAxes) {
  TControllerRig R;
  R.X->Shift(TPoint3D::Create(40, 0, 0));
  R.Step(500);
  const TPoint3D P = R.X->Position().Point();
  EXPECT_GT(P.Length(), 0.01);
  // Only the shift types that are enabled move.
  TControllerRig S;
  S.X->SetTypes(TVexarisSmoothCameraControlTypes{TVexarisSmoothCameraControlType::scctRotateY});
  S.X->Shift(TPoint3D::Create(40, 40, 40));
  S.Step(500);
  EXPECT_EQ(S.X->Position().Point(), TPoint3D::Zero());
  // A shift whose types are switched off is not used up either: the impulse keeps its full 40.
  EXPECT_FLOAT_EQ(S.X->ShiftImpulse().X, 40);
}

// A viewport stand-in with mouse events to take over.
class TMouseViewport : public TControl, public IViewport3D, public IVexarisMouseEvents {
public:
  using TControl::TControl;
  TContext3D* GetContext() override { return nullptr; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  // The four events are handed out by reference, so the controller can put its own handler in
  // place of the stored one and later put the old one back.
  TVexarisMouseEvent& MouseDownEvent() override { return Down; }
  TVexarisMouseEvent& MouseUpEvent() override { return Up; }
  TVexarisMouseMoveEvent& MouseMoveEvent() override { return Move; }
  TVexarisMouseWheelEvent& MouseWheelEvent() override { return Wheel; }
  TVexarisMouseEvent Down, Up;
  TVexarisMouseMoveEvent Move;
  TVexarisMouseWheelEvent Wheel;
};

TEST(SceneCameraController, TakesOverAndGivesBackTheMouse) {
  TControllerRig R;
  auto* V = new TMouseViewport(&R.O.Owner);
  int OwnDowns = 0;
  // Set before the controller takes over, so that this is the handler it stores, calls along with
  // its own and restores at the end.
  V->Down = [&](TObject*, TMouseButton, TVexarisShiftState, float, float) { ++OwnDowns; };
  R.X->SetViewport(V);
  EXPECT_EQ(R.X->Viewport(), V);
  // A plain control is no viewport.
  auto* Plain = new TControl(&R.O.Owner);
  R.X->SetViewport(Plain);
  EXPECT_EQ(R.X->Viewport(), V);

  using S = TVexarisShiftStateItem;
  V->Down(V, TMouseButton::mbLeft, TVexarisShiftState{S::ssLeft}, 10, 10);
  EXPECT_EQ(OwnDowns, 1);  // the stored handler still runs
  V->Move(V, TVexarisShiftState{S::ssLeft}, 30, 5);
  // Movement counts from the last mouse position: x goes from 10 to 30, giving 20, and y from 10
  // to 5, giving 5 because moving up is positive. The right-button move then goes from y 5 to 15
  // and shifts by -10 in Z.
  EXPECT_FLOAT_EQ(R.X->Impulse().X, 20);
  EXPECT_FLOAT_EQ(R.X->Impulse().Y, 5);
  V->Move(V, TVexarisShiftState{S::ssRight}, 30, 15);
  EXPECT_EQ(R.X->ShiftImpulse(), TPoint3D::Create(0, 0, -10));
  V->Up(V, TMouseButton::mbLeft, TVexarisShiftState{}, 30, 15);
  V->Move(V, TVexarisShiftState{S::ssLeft}, 90, 90);
  // After the button-up the move to (90, 90) is ignored, even though its shift state still says
  // left.
  EXPECT_FLOAT_EQ(R.X->Impulse().X, 20);
  bool Handled = false;
  V->Wheel(V, TVexarisShiftState{}, 120, Handled);
  EXPECT_TRUE(Handled);
  EXPECT_FLOAT_EQ(R.X->Impulse().Z, 18);
  V->Wheel(V, TVexarisShiftState{S::ssShift}, 120, Handled);
  // The plain notch of 120 gave 18; with shift held the same notch adds 240, so the sum is 258.
  EXPECT_FLOAT_EQ(R.X->Impulse().Z, 258);

  // Someone else replaces the move handler meanwhile: letting go keeps theirs.
  int Theirs = 0;
  V->Move = [&](TObject*, TVexarisShiftState, float, float) { ++Theirs; };
  R.X->SetViewport(nullptr);
  V->Move(V, TVexarisShiftState{}, 0, 0);
  EXPECT_EQ(Theirs, 1);
  V->Down(V, TMouseButton::mbLeft, TVexarisShiftState{}, 0, 0);
  EXPECT_EQ(OwnDowns, 2);
  // There was no wheel handler before the take-over, so giving back means leaving it empty again.
  EXPECT_FALSE(static_cast<bool>(V->Wheel));

  // A viewport that goes away is let go.
  R.X->SetViewport(V);
  delete V;
  EXPECT_EQ(R.X->Viewport(), nullptr);
}

TEST(SceneCameraController, RunsOnItsTimer) {
  TControllerRig R;
  R.X->AddXImpulse(100);
  // 40 ms is past the controller's 33 ms interval, so the timer is due. DoStep is not called here;
  // an impulse below 75 shows that the timer ran it.
  R.Clock.AdvanceMs(40);
  TTimer::ProcessTimers();
  EXPECT_LT(R.X->Impulse().X, 75);
}

}  // namespace
