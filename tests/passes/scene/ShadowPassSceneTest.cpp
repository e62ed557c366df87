// The depth and shadow-map passes in real scenes: a plane at a known distance in the depth map by
// each method, the moments of a flat plane, and a lit cube casting a shadow on a floor through
// the default material, on small and very large floors, beside far objects, tall towers and
// casters high above, up to the shadow distance, with the map's texels fixed in the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using DepthPassScene = SidePassScene;

// Window depth 0 .. 1 of a point at view distance ADistance under a right-handed perspective
// with planes ANear and AFar: ndc z = ((f + n) / (n - f) * -d + 2 f n / (n - f)) / d.
double WindowDepth(double ADistance, double ANear, double AFar) {
  const double A = (AFar + ANear) / (ANear - AFar), B = 2 * AFar * ANear / (ANear - AFar);
  return 0.5 * ((-A * ADistance + B) / ADistance) + 0.5;
}

TEST_F(DepthPassScene, CustomDepthStoresAPlaneAtAKnownDistanceByEachMethod) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  // A wall facing the camera; its front face lies 4.9 units away.
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  auto* D = TVexarisRenderPassController::New<TVexarisRenderPassCustomDepth>(FViewport, "depth");
  D->SetViewport(FViewport);
  EXPECT_EQ(D->MaterialPassKind(), TVexarisMaterialPassKind::CustomDepth);
  const double Dist = 4.9;
  for (TDepthMethod M : {TDepthMethod::dmModelViewPosZ, TDepthMethod::dmMVPPosZ, TDepthMethod::dmDefault}) {
    D->SetDepthMethod(M);
    Paint();
    auto* C = D->Renderer()->VexarisContext();
    ASSERT_NE(C, nullptr);
    const double N = C->NearPlane(), F = C->FarPlane();
    const auto Px = ReadRGBA(D->GetOutputTexture());
    const int W = D->GetOutputTexture()->Width(), H = D->GetOutputTexture()->Height();
    const float Centre = Px[std::size_t(H / 2) * W + W / 2][0];
    double Expected = 0, Tolerance = 0;
    switch (M) {
      case TDepthMethod::dmModelViewPosZ: Expected = -Dist, Tolerance = 0.01; break;
      case TDepthMethod::dmMVPPosZ:
        Expected = (F + N) / (N - F) * -Dist + 2 * F * N / (N - F), Tolerance = 0.01;
        break;
      case TDepthMethod::dmDefault: Expected = WindowDepth(Dist, N, F), Tolerance = 1e-3; break;
    }
    EXPECT_NEAR(Centre, Expected, Tolerance) << int(M);
  }
}

// The depth a material compares with the light map's at the world point AAt: through the pass's
// texture matrix (with the bias into texture space).
double MapDepth(TVexarisRenderPassController* APass, const TPoint3D& AAt) {
  const TVector3D V = TVector3D::Create(AAt, 1) * APass->GetTextureMatrix(nullptr, true);
  return double(V.Z) / V.W;
}

TEST_F(DepthPassScene, VarianceMapOfAFlatPlaneHoldsDepthAndItsSquare) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  // The light 3 units in front of a wall, looking straight at it (a light's default direction).
  FLight->Position().SetPoint(TPoint3D::Create(0, 0, -3));
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "vsm");
  V->SetLight(FLight);
  V->SetMapSize(TPoint(64, 64));
  V->SetViewport(FViewport);
  EXPECT_EQ(V->MaterialPassKind(), TVexarisMaterialPassKind::VarianceShadowMap);
  Paint();
  const auto Px = ReadRGBA(V->GetOutputTexture());
  const int W = V->GetOutputTexture()->Width();
  ASSERT_EQ(W, 64);
  // The depth the map holds for the wall's face is the one materials look it up with.
  const double Expected = MapDepth(V, TPoint3D::Create(0, 0, -0.1f));
  EXPECT_GT(Expected, 0.01);
  EXPECT_LT(Expected, 0.99);
  for (int Y : {16, 32, 48})
    for (int X : {16, 32, 48}) {
      const TRGBA& P = Px[std::size_t(Y) * W + X];
      EXPECT_NEAR(P[0], Expected, 1e-3) << X << "," << Y;
      EXPECT_NEAR(P[1], double(P[0]) * P[0], 2e-3) << X << "," << Y;
    }
  // Freeing the light leaves the pass rendering from the viewport camera, not a dangling light.
  delete FLight;
  FLight = nullptr;
  EXPECT_EQ(V->Light(), nullptr);
  Paint();
}

// The maps themselves as pictures: each channel v drawn as (v - lo) / (hi - lo), with lo and hi
// the depths of two distances that bracket the scene (window depths of the camera's perspective,
// and for the light maps the depths their texture matrix gives points at those distances from
// the light), so the 8-bit picture resolves the depth steps of the scene.
TEST_F(DepthPassScene, MapsMatchTheirGoldenPictures) {
  MakeViewport(TPoint3D::Create(0, 0, -5));
  FLight->Position().SetPoint(TPoint3D::Create(0, 0, -3));
  // A wall 4.9 units from the camera and 2.9 from the light, a cube before it and a slab
  // turned about y, so that each map shows three depths and a slope.
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(20, 20, 0.2f), 0xFF808080);
  AddCube(TPoint3D::Create(0.6f, 0.4f, -1), TPoint3D::Create(0.8f, 0.8f, 0.8f), 0xFFFF0000);
  auto* Slab = AddCube(TPoint3D::Create(-0.8f, -0.3f, -0.8f), TPoint3D::Create(1.2f, 0.6f, 0.1f), 0xFF00FF00);
  Slab->RotationAngle().SetY(40);
  auto* D = TVexarisRenderPassController::New<TVexarisRenderPassCustomDepth>(FViewport, "depth");
  D->SetDepthMethod(TDepthMethod::dmDefault);
  D->SetViewport(FViewport);
  auto* SM = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  SM->SetLight(FLight);
  SM->SetMapSize(TPoint(64, 64));
  SM->SetViewport(FViewport);
  auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "vsm");
  V->SetLight(FLight);
  V->SetMapSize(TPoint(64, 64));
  V->SetViewport(FViewport);
  Paint();
  struct {
    TVexarisRenderPassCustomDepth* Pass;
    const char* Golden;
    double Near, Far;  // distances from the eye of the pass that bracket the scene
    bool Moments, FromLight;
  } const Maps[] = {
      {D, "custom_depth_map", 3.0, 5.0, false, false},
      {SM, "shadow_map_depth", 1.0, 3.0, false, true},
      {V, "variance_shadow_map", 1.0, 3.0, true, true},
  };
  for (const auto& M : Maps) {
    SCOPED_TRACE(M.Golden);
    auto* C = M.Pass->Renderer()->VexarisContext();
    ASSERT_NE(C, nullptr);
    TTexture* Out = M.Pass->GetOutputTexture();
    ASSERT_NE(Out, nullptr);
    const int W = Out->Width(), H = Out->Height();
    // The light at z = -3 looks along +z.
    const double Lo = M.FromLight ? MapDepth(M.Pass, TPoint3D::Create(0, 0, float(-3 + M.Near)))
                                  : WindowDepth(M.Near, C->NearPlane(), C->FarPlane());
    const double Hi = M.FromLight ? MapDepth(M.Pass, TPoint3D::Create(0, 0, float(-3 + M.Far)))
                                  : WindowDepth(M.Far, C->NearPlane(), C->FarPlane());
    std::vector<TRGBA> Picture = ReadRGBA(Out);
    int Steps = 0;
    for (TRGBA& P : Picture) {
      const double Depth = P[0];
      P[0] = float((Depth - Lo) / (Hi - Lo));
      P[1] = M.Moments ? float((double(P[1]) - Lo * Lo) / (Hi * Hi - Lo * Lo)) : P[0];
      P[2] = M.Moments ? 0.0f : P[0];
      P[3] = 1;
      if (P[0] > 0.02f && P[0] < 0.98f) ++Steps;
    }
    // The scene lies inside the bracket: most of the map is neither black nor white.
    EXPECT_GT(Steps, W * H / 2);
    ExpectGolden(*ToBitmap(Picture, W, H), M.Golden);
  }
}

// A unit cube 0.5 above a floor (y points down: the floor's top is y = 0.5, the cube spans
// y = -1 .. 0), lit by a directional light; each pixel of the floor is shaded where a ray cast
// from its point towards the light meets a caster. The floor is a small plate, a large ground, or
// a long slab; or the plate with a second cube far away; or the ground with a second cube
// Height above the floor towards the light, out of the camera's view, whose shadow falls into
// it; or the ground seen by a camera straight above the cube; or the ground with a tower Height
// tall, 4 x 4 and 565 units away (out of view, its shadow never reaching it) or 1 x 1 beside the
// cube in view.
// Low: the ground seen by a camera low over it, looking nearly level at the cube, whose view
// reaches high above the ground far behind the cube.
// Distant: the ground with a second cube Height units away along x.
enum class TShadowScene { Plate, Ground, Slab, FarCube, Overhead, TopDown, Tower, TowerInView, Low, Distant };

// How the floor is left out of the shadow pass: not at all, ignored, or by allowing only the
// casters.
enum class TFloorOut { None, Ignored, CastersAllowed };

struct TShadowCase {
  const char* Name;
  bool Variance;
  float Tilt;      // degrees off straight down
  float Turn;      // degrees about the vertical
  float Distance;  // of the light from the cube's centre
  TShadowScene Scene = TShadowScene::Plate;
  float Height = 0;  // of the tower, or of the cube above the floor
  TLightType Type = TLightType::Directional;
  float CutOff = 180;  // a spot light's
  float Aim = 0;       // degrees a spot light's axis leans past the cube
  TFloorOut FloorOut = TFloorOut::None;
  TPoint3D Offset = TPoint3D::Zero();  // where the floor's centre stands, beside the origin
  // The light's kind and cut-off for a first frame drawn with the map, before Type and CutOff
  // are set (when ChangedAfterFirstFrame).
  bool ChangedAfterFirstFrame = false;
  TLightType FirstType = TLightType::Directional;
  float FirstCutOff = 180;
};

// Whether the ray from AOrigin along ADirection meets the box before the ray parameter AUpTo.
bool RayHitsBox(const TPoint3D& AOrigin, const TPoint3D& ADirection, const TBoundingBox& ABox, double AUpTo = 1e30) {
  double Enter = 0, Leave = AUpTo;
  const double O[3] = {AOrigin.X, AOrigin.Y, AOrigin.Z}, D[3] = {ADirection.X, ADirection.Y, ADirection.Z};
  const double Lo[3] = {ABox.Left, ABox.Top, ABox.Near}, Hi[3] = {ABox.Right, ABox.Bottom, ABox.Far};
  for (int A = 0; A < 3; ++A) {
    if (std::fabs(D[A]) < 1e-12) {
      if (O[A] < Lo[A] || O[A] > Hi[A]) return false;
      continue;
    }
    double T1 = (Lo[A] - O[A]) / D[A], T2 = (Hi[A] - O[A]) / D[A];
    if (T1 > T2) std::swap(T1, T2);
    Enter = std::max(Enter, T1);
    Leave = std::min(Leave, T2);
  }
  return Enter <= Leave;
}

// How the floor's pixels away from edges compare with the ray cast: Dark of the InShadow pixels
// it shades are drawn dark, Bright of the Lit pixels it leaves lit are drawn lit.
struct TShadowCount {
  int Compared = 0, InShadow = 0, Dark = 0, Lit = 0, Bright = 0;
  double DarkShare() const { return InShadow ? double(Dark) / InShadow : 0; }
  double LitShare() const { return Lit ? double(Bright) / Lit : 0; }
};

class ShadowScene : public SidePassScene {
protected:
  static constexpr float FarCubeX = 400;

  // Builds the scene of ACase with its pass (its ShadowDistance set when AShadowDistance is
  // above 0), paints it with and without the shadow, and counts.
  TShadowCount Render(const TShadowCase& ACase, float AShadowDistance = 0) {
    // The scene stands at Offset: the map must follow it, wherever the world's origin lies.
    const TPoint3D O = ACase.Offset;
    MakeViewport(O + (ACase.Scene == TShadowScene::TopDown ? TPoint3D::Create(0, -8, 0)
                      : ACase.Scene == TShadowScene::Low   ? TPoint3D::Create(0, -1, 9)
                                                           : TPoint3D::Create(0, -6, 4)));
    FLookAt->Position().SetPoint(O + TPoint3D::Create(0, ACase.Scene == TShadowScene::Low ? -1.5f : 0, 0));
    TPoint3D Floor = TPoint3D::Create(6, 0.1f, 6);
    if (ACase.Scene == TShadowScene::Ground || ACase.Scene == TShadowScene::Overhead ||
        ACase.Scene == TShadowScene::TopDown || ACase.Scene == TShadowScene::Tower ||
        ACase.Scene == TShadowScene::TowerInView || ACase.Scene == TShadowScene::Low ||
        ACase.Scene == TShadowScene::Distant)
      Floor = TPoint3D::Create(1000, 0.1f, 1000);
    if (ACase.Scene == TShadowScene::Slab) Floor = TPoint3D::Create(3000, 0.1f, 40);
    const TPoint3D Unit = TPoint3D::Create(1, 1, 1);
    std::vector<TVexarisCube*> Cubes{AddCube(O + TPoint3D::Create(0, 0.55f, 0), Floor, 0xFF808080, true),
                                     AddCube(O + TPoint3D::Create(0, -0.5f, 0), Unit, 0xFFFF0000, true)};
    std::vector<TBoundingBox> Casters{TBoundingBox::Create(O.X - 0.5f, O.Y - 1, O.Z - 0.5f, O.X + 0.5f, O.Y, O.Z + 0.5f)};
    if (ACase.Scene == TShadowScene::FarCube || ACase.Scene == TShadowScene::Distant) {
      const float X = ACase.Scene == TShadowScene::FarCube ? FarCubeX : ACase.Height;
      Cubes.push_back(AddCube(TPoint3D::Create(X, -0.5f, 0), Unit, 0xFF00FF00, true));
      Casters.push_back(TBoundingBox::Create(X - 0.5f, -1, -0.5f, X + 0.5f, 0, 0.5f));
    }
    // Straight down is a turn of -90 about x; the tilt leans it towards +z (the camera's side), and
    // a holder turned about the vertical swings that.
    auto* Holder = new TDummy(FForm);
    Holder->SetParent(FViewport);
    Holder->RotationAngle().SetY(ACase.Turn);
    FLight->SetParent(Holder);
    FLight->RotationAngle().SetX(-90 + ACase.Tilt);
    const TPoint3D ToLight = (FLight->AbsoluteDirection() * -1.0f).Normalize();
    EXPECT_NEAR(std::acos(-ToLight.Y) * 180 / 3.14159265, ACase.Tilt, 0.5);
    const TPoint3D LightAt = O + TPoint3D::Create(0, -0.5f, 0) + ToLight * ACase.Distance;
    FLight->SetAbsolutePosition(LightAt);
    FLight->SetLightType(ACase.Type);
    FLight->SetSpotCutOff(ACase.CutOff);
    FLight->RotationAngle().SetX(-90 + ACase.Tilt + ACase.Aim);
    const bool FromPoint = ACase.Type != TLightType::Directional;
    if ((ACase.Scene == TShadowScene::Tower || ACase.Scene == TShadowScene::TowerInView) && ACase.Height > 0) {
      const bool InView = ACase.Scene == TShadowScene::TowerInView;
      const float Side = InView ? 1.0f : 4.0f, X = InView ? -2.5f : 400, Z = InView ? -3.0f : 400;
      const TPoint3D At = TPoint3D::Create(X, 0.5f - ACase.Height / 2, Z);
      Cubes.push_back(AddCube(At, TPoint3D::Create(Side, ACase.Height, Side), 0xFF0000FF, true));
      Casters.push_back(TBoundingBox::Create(X - Side / 2, 0.5f - ACase.Height, Z - Side / 2, X + Side / 2, 0.5f,
                                             Z + Side / 2));
    }
    if (ACase.Scene == TShadowScene::Overhead) {
      // Height above the floor point (1.5, 0.5, 1) towards the light: higher than the camera,
      // which looks down, so out of its view.
      const TPoint3D At = TPoint3D::Create(1.5f, 0.5f, 1) + ToLight * (ACase.Height / -ToLight.Y);
      Cubes.push_back(AddCube(At, Unit, 0xFF0000FF, true));
      Casters.push_back(
          TBoundingBox::Create(At.X - 0.5f, At.Y - 0.5f, At.Z - 0.5f, At.X + 0.5f, At.Y + 0.5f, At.Z + 0.5f));
    }
    TVexarisRenderPassCustomDepth* Map;
    if (ACase.Variance) {
      auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "shadow");
      V->SetLight(FLight);
      if (AShadowDistance > 0) V->SetShadowDistance(AShadowDistance);
      Map = V;
    } else {
      auto* S = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
      S->SetLight(FLight);
      if (AShadowDistance > 0) S->SetShadowDistance(AShadowDistance);
      Map = S;
    }
    Map->SetViewport(FViewport);
    if (ACase.FloorOut == TFloorOut::Ignored) Map->IgnoreControl(Cubes[0]);
    if (ACase.FloorOut == TFloorOut::CastersAllowed)
      for (std::size_t I = 1; I < Cubes.size(); ++I) Map->AllowControl(Cubes[I]);
    auto Material = [](TVexarisCube* C) { return dynamic_cast<TVexarisDefaultMaterialSource*>(C->MaterialSource()); };
    for (auto* C : Cubes) {
      Material(C)->SetShadows(true);
      Material(C)->SetShadowMethod(ACase.Variance ? TVexarisShadowMethod::VarianceShadowMapping
                                                  : TVexarisShadowMethod::ShadowMapping);
    }
    if (ACase.ChangedAfterFirstFrame) {
      // A frame with the first kind of light, then the light changed: the next frames follow it.
      FLight->SetLightType(ACase.FirstType);
      FLight->SetSpotCutOff(ACase.FirstCutOff);
      for (auto* C : Cubes) Material(C)->SetMainShadowMapPass(Map);
      Paint();
      FLight->SetLightType(ACase.Type);
      FLight->SetSpotCutOff(ACase.CutOff);
    }
    // The floor as lit without shadows: the reference each pixel is compared with.
    for (auto* C : Cubes) Material(C)->SetShadowMapPass(0, nullptr);
    Paint();
    std::vector<int> Lit(std::size_t(Size) * Size);
    for (int Y = 0; Y < Size; ++Y)
      for (int X = 0; X < Size; ++X) Lit[std::size_t(Y) * Size + X] = Luma(Pixel(X, Y));
    for (auto* C : Cubes) Material(C)->SetMainShadowMapPass(Map);
    Paint();

    TShadowCount Count;
    auto* Ctx = FViewport->MainPassRenderer()->VexarisContext();
    EXPECT_NE(Ctx, nullptr);
    if (!Ctx) return Count;
    const TMatrix3D ViewProjection = TVexarisViewport::ContextCameraMatrix(FCamera) * Ctx->CurrentProjectionMatrix();
    const TMatrix3D Unproject = ViewProjection.Inverse();
    if (FromPoint) {
      // The low camera sees the light; the others do not.
      const TVector3D L = TVector3D::Create(LightAt, 1) * ViewProjection;
      const bool Seen = L.W > 0 && std::fabs(L.X) < L.W && std::fabs(L.Y) < L.W && std::fabs(L.Z) < L.W;
      EXPECT_EQ(Seen, ACase.Scene == TShadowScene::Low)
          << "the light in the camera's view: " << L.X / L.W << ", " << L.Y / L.W << ", " << L.Z / L.W << " at " << LightAt.X << ", " << LightAt.Y << ", " << LightAt.Z;
    }
    auto World = [&](double ANdcX, double ANdcY, double ANdcZ) {
      const TVector3D V = TVector3D::Create(float(ANdcX), float(ANdcY), float(ANdcZ), 1) * Unproject;
      return TPoint3D::Create(V.X / V.W, V.Y / V.W, V.Z / V.W);
    };
    auto Blocked = [&](const TPoint3D& AFrom, const TPoint3D& ADir, double AUpTo = 1e30) {
      return std::any_of(Casters.begin(), Casters.end(),
                         [&](const TBoundingBox& B) { return RayHitsBox(AFrom, ADir, B, AUpTo); });
    };
    // A floor point is in shadow when the ray to the light meets a caster: towards a directional
    // light without end, towards a point or spot light up to it.
    auto InShadow = [&](const TPoint3D& P) {
      if (!FromPoint) return Blocked(P, ToLight);
      const TPoint3D To = LightAt - P;
      return Blocked(P, To.Normalize(), To.Length());
    };
    // Where the view ray through a point of the screen meets the floor's top; false when a cube
    // is in front of it or the floor is missed.
    auto OnFloor = [&](double AX, double AY, TPoint3D& AAt) {
      const double NdcX = 2 * AX / Size - 1, NdcY = 1 - 2 * AY / Size;
      const TPoint3D From = World(NdcX, NdcY, -1), Dir = (World(NdcX, NdcY, 1) - From).Normalize();
      if (std::fabs(Dir.Y) < 1e-6) return false;
      AAt = From + Dir * ((0.5 - From.Y) / Dir.Y);
      return std::fabs(AAt.X - O.X) < Floor.X / 2 - 0.1f && std::fabs(AAt.Z - O.Z) < Floor.Z / 2 - 0.1f &&
             !Blocked(From, Dir);
    };
    for (int Y = 0; Y < Size; ++Y)
      for (int X = 0; X < Size; ++X) {
        // A pixel whose corners disagree lies on an edge (of the shadow, a cube or the floor).
        int Shadowed = 0, Corners = 0;
        for (double DX : {0.1, 0.9})
          for (double DY : {0.1, 0.9}) {
            TPoint3D P;
            if (!OnFloor(X + DX, Y + DY, P)) continue;
            ++Corners;
            if (InShadow(P)) ++Shadowed;
          }
        if (Corners < 4 || (Shadowed != 0 && Shadowed != 4)) continue;
        const int Reference = Lit[std::size_t(Y) * Size + X];
        if (Reference < 24) continue;
        ++Count.Compared;
        const bool Expected = Shadowed == 4, Dark = Luma(Pixel(X, Y)) < 0.8 * Reference;
        (Expected ? Count.InShadow : Count.Lit) += 1;
        if (Expected && Dark) ++Count.Dark;
        if (!Expected && !Dark) ++Count.Bright;
      }
    return Count;
  }
};

// A shadowed frame of many objects sharing one material sends the driver no change of program,
// texture, block or attribute array per object, in the map's pass or the main one: per draw it
// gets the draw, its vertex source and its matrix. (A driver may take each such change for new
// fragment state and copy it whole.)
class ShadowStateScene : public ShadowScene, public testing::WithParamInterface<bool> {};

TEST_P(ShadowStateScene, AShadowedFrameSendsNoStateChangePerObject) {
  const bool Variance = GetParam();
  MakeViewport(TPoint3D::Create(0, -6, 4));
  TVexarisRenderPassCustomDepth* Map;
  if (Variance) {
    auto* V = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "shadow");
    V->SetLight(FLight);
    Map = V;
  } else {
    auto* D = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
    D->SetLight(FLight);
    Map = D;
  }
  Map->SetViewport(FViewport);
  auto Shadowed = [&](TVexarisDefaultMaterialSource* M) {
    M->SetShadows(true);
    M->SetShadowMethod(Variance ? TVexarisShadowMethod::VarianceShadowMapping : TVexarisShadowMethod::ShadowMapping);
    M->SetMainShadowMapPass(Map);
  };
  TVexarisCube* Floor = AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFF808080, true);
  Shadowed(dynamic_cast<TVexarisDefaultMaterialSource*>(Floor->MaterialSource()));
  TVexarisDefaultMaterialSource* Shared = AddMaterial(0xFFFF0000, true);
  Shadowed(Shared);
  int Cubes = 0;
  auto AddCubes = [&](int ACount) {
    for (int I = 0; I < ACount; ++I, ++Cubes) {
      auto* C = new TVexarisCube(FForm);
      C->Position().SetPoint(TPoint3D::Create(-2.5f + 0.6f * float(Cubes % 9), 0.4f, -2.5f + 0.6f * float(Cubes / 9)));
      C->SetWidth(0.2f);
      C->SetHeight(0.2f);
      C->SetDepth(0.2f);
      C->SetMaterialSource(Shared);
      C->SetParent(FViewport);
    }
  };
  const TGLFunc Changes[] = {TGLFunc::glActiveTexture, TGLFunc::glBindTexture, TGLFunc::glBufferData,
                             TGLFunc::glBufferSubData, TGLFunc::glBindBufferBase,
                             TGLFunc::glEnableVertexAttribArray, TGLFunc::glDisableVertexAttribArray};
  struct TFrame {
    std::map<TGLFunc, std::uint64_t> Calls;
    int Switches = 0;
    std::uint64_t Draws = 0;
  };
  auto Frame = [&] {
    Paint();
    TGLHookScope Hooks;
    CountProgramSwitches();
    TGLHooks::SetCounting(true);
    ProgramSwitches() = 0;
    Paint();
    TFrame F;
    for (TGLFunc G : Changes) F.Calls[G] = TGLHooks::Calls(G);
    F.Switches = ProgramSwitches();
    F.Draws = TGLHooks::Calls(TGLFunc::glDrawElements) + TGLHooks::Calls(TGLFunc::glDrawArrays) +
              TGLHooks::Calls(TGLFunc::glDrawElementsInstanced);
    return F;
  };
  AddCubes(4);
  const TFrame Few = Frame();
  AddCubes(32);
  const TFrame Many = Frame();
  // Every new cube is drawn into the map and into the picture.
  ASSERT_GE(Many.Draws, Few.Draws + 2 * 32);
  for (TGLFunc G : Changes) EXPECT_EQ(Many.Calls.at(G), Few.Calls.at(G)) << GLFuncName(G) << " grows with the objects";
  EXPECT_EQ(Many.Switches, Few.Switches) << "program switches grow with the objects";
}

INSTANTIATE_TEST_SUITE_P(MapKinds, ShadowStateScene, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Variance" : "Depth"; });

class ShadowPassScene : public ShadowScene, public testing::WithParamInterface<TShadowCase> {};

// Each share on its own: a small caster's whole shadow is a small part of the floor.
TEST_P(ShadowPassScene, DarkWhereARayToTheLightMeetsACasterLitElsewhere) {
  const TShadowCount N = Render(GetParam());
  ASSERT_GT(N.Compared, Size * Size / 4);
  ASSERT_GT(N.InShadow, 12) << "the scene has a shadow to find";
  ASSERT_GT(N.Lit, 12) << "the scene has lit floor to find";
  RecordProperty("DarkShare", std::to_string(N.DarkShare()));
  RecordProperty("LitShare", std::to_string(N.LitShare()));
  EXPECT_GE(N.DarkShare(), 0.95) << N.Dark << " of " << N.InShadow << " shadowed pixels dark";
  EXPECT_GE(N.LitShare(), 0.95) << N.Bright << " of " << N.Lit << " lit pixels lit";
}

// Beyond the shadow distance nothing is shadowed: the cube, 7 units from the camera, casts no
// shadow from a map that covers the first 3 units of the view.
class ShadowDistanceScene : public ShadowScene, public testing::WithParamInterface<bool> {};

TEST_P(ShadowDistanceScene, NoShadowBeyondTheShadowDistance) {
  const TShadowCount N = Render({"", GetParam(), 0, 0, 10, TShadowScene::Ground}, 3);
  ASSERT_GT(N.InShadow, 12);
  EXPECT_LE(N.Dark, 0.1 * N.InShadow) << N.Dark << " of " << N.InShadow << " shadowed pixels dark";
}

INSTANTIATE_TEST_SUITE_P(MapKinds, ShadowDistanceScene, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Variance" : "Depth"; });

// The map's texels stay where they are in the world while the camera pans by less than a
// texel, so the shadow's edges do not crawl: a fixed point keeps its place within its texel.
TEST_F(ShadowScene, TheMapsTexelsStayPutAsTheCameraPans) {
  MakeViewport(TPoint3D::Create(0, -6, 4));
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(1000, 0.1f, 1000), 0xFF808080, true);
  AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  FLight->RotationAngle().SetX(-60);
  auto* S = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  S->SetLight(FLight);
  S->SetViewport(FViewport);
  const TPoint3D Fixed = TPoint3D::Create(0.3f, 0.5f, 0.2f);
  // Where a world point falls on the map, in texels.
  auto OnMap = [&](const TPoint3D& AAt) {
    const TVector3D V = TVector3D::Create(AAt, 1) * S->GetTextureMatrix(nullptr, true);
    return std::pair{double(V.X) / V.W * S->MapSize().X, double(V.Y) / V.W * S->MapSize().Y};
  };
  double Texel = 0, FracX = 0, FracY = 0;
  for (float Pan : {0.0f, 0.0013f, 0.0029f, 0.0051f, 0.0107f}) {
    SCOPED_TRACE(Pan);
    FCamera->Position().SetX(Pan);
    FLookAt->Position().SetX(Pan);
    Paint();
    const auto [X, Y] = OnMap(Fixed);
    const double Step = OnMap(Fixed + TPoint3D::Create(1, 0, 0)).first - X;
    ASSERT_GT(std::fabs(Step), 10) << "a world unit spans many texels";
    if (Pan == 0) {
      Texel = Step, FracX = X - std::floor(X), FracY = Y - std::floor(Y);
      continue;
    }
    EXPECT_NEAR(Step, Texel, 1e-3 * std::fabs(Texel));
    EXPECT_NEAR(X - std::floor(X), FracX, 2e-3);
    EXPECT_NEAR(Y - std::floor(Y), FracY, 2e-3);
  }
}

TShadowCase ShadowCase(bool AVariance, float ATilt, float ATurn, float ADistance,
                       TShadowScene AScene = TShadowScene::Plate, float AHeight = 0) {
  static const char* const SceneNames[] = {"", "Ground", "Slab", "FarCube", "Overhead", "TopDown", "Tower",
                                           "TowerInView", "Low", "Distant"};
  // A deque keeps the names' texts where they are as it grows.
  static std::deque<std::string> Names;
  Names.push_back(std::string(SceneNames[int(AScene)]) + (AHeight > 0 ? std::to_string(int(AHeight)) : "") +
                  (AVariance ? "Variance" : "Depth") + "Tilt" + std::to_string(int(ATilt)) + "Turn" +
                  std::to_string(int(ATurn)) + "At" + std::to_string(int(ADistance)));
  return {Names.back().c_str(), AVariance, ATilt, ATurn, ADistance, AScene, AHeight};
}

std::vector<TShadowCase> ShadowCases() {
  std::vector<TShadowCase> Cases;
  for (bool Variance : {false, true})
    for (float Tilt : {0.0f, 25.0f, 35.0f, 50.0f})
      for (float Distance : {3.0f, 7.0f, 10.0f}) Cases.push_back(ShadowCase(Variance, Tilt, 0, Distance));
  // Leaning to either side.
  for (bool Variance : {false, true}) {
    Cases.push_back(ShadowCase(Variance, 40, 90, 5));
    Cases.push_back(ShadowCase(Variance, 45, 270, 4));
  }
  // A floor far larger than the view, and a cube far out of it: the map covers what the camera
  // sees. The slab's length runs along x, which the light leans along.
  for (bool Variance : {false, true})
    for (float Tilt : {0.0f, 30.0f, 60.0f}) {
      Cases.push_back(ShadowCase(Variance, Tilt, 0, 10, TShadowScene::Ground));
      Cases.push_back(ShadowCase(Variance, Tilt, 90, 10, TShadowScene::Slab));
      Cases.push_back(ShadowCase(Variance, Tilt, 0, 10, TShadowScene::FarCube));
      Cases.push_back(ShadowCase(Variance, Tilt, 0, 10, TShadowScene::Overhead, 10));
    }
  // One tall or high object elsewhere takes nothing from the small cube's shadow: a tower out of
  // view and one in it (none for height 0), and a cube far up towards the light.
  for (bool Variance : {false, true}) {
    for (float Height : {0.0f, 100.0f, 200.0f, 1000.0f, 5000.0f}) {
      Cases.push_back(ShadowCase(Variance, 40, 0, 10, TShadowScene::Tower, Height));
      if (Height > 0) Cases.push_back(ShadowCase(Variance, 40, 0, 10, TShadowScene::TowerInView, Height));
    }
    for (float Height : {500.0f, 2000.0f})
      Cases.push_back(ShadowCase(Variance, 40, 0, 10, TShadowScene::Overhead, Height));
    // Nor does one object very far away.
    for (float Distance : {1e7f, 1e9f}) Cases.push_back(ShadowCase(Variance, 40, 0, 10, TShadowScene::Distant, Distance));
  }
  // A camera looking straight down: its view and the map fitted to it stay defined.
  for (bool Variance : {false, true})
    for (float Tilt : {30.0f, 60.0f}) Cases.push_back(ShadowCase(Variance, Tilt, 0, 10, TShadowScene::TopDown));
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Lights, ShadowPassScene, testing::ValuesIn(ShadowCases()),
                         [](const testing::TestParamInfo<TShadowCase>& AInfo) { return AInfo.param.Name; });

// Point and spot lights, and floors the shadow pass does not draw, against the ray cast: most of
// the shadow dark, hardly any lit floor dark. The reference frame without the map is lit where
// the shadow falls (pixels it leaves dark are not compared), so a lost map fails.
class LightShadowScene : public ShadowScene, public testing::WithParamInterface<TShadowCase> {};

TEST_P(LightShadowScene, DarkWhereARayToTheLightMeetsACasterAndLitElsewhere) {
  const TShadowCount N = Render(GetParam());
  ASSERT_GT(N.InShadow, 12) << "the scene has a lit shadow to find (" << N.Compared << " floor pixels compared)";
  ASSERT_GT(N.Lit, 12) << "the scene has lit floor to find (" << N.Compared << " floor pixels compared)";
  RecordProperty("DarkShare", std::to_string(N.DarkShare()));
  RecordProperty("WronglyDark", std::to_string(double(N.Lit - N.Bright) / N.Compared));
  EXPECT_GE(N.DarkShare(), 0.9) << N.Dark << " of " << N.InShadow << " shadowed pixels dark";
  EXPECT_LE(N.Lit - N.Bright, 0.01 * N.Compared)
      << N.Lit - N.Bright << " of " << N.Compared << " floor pixels dark where lit";
}

std::vector<TShadowCase> LightShadowCases() {
  static std::deque<std::string> Names;
  std::vector<TShadowCase> Cases;
  auto Add = [&](std::string AName, TShadowCase ACase) {
    Names.push_back(AName + (ACase.Variance ? "Variance" : "Depth"));
    ACase.Name = Names.back().c_str();
    Cases.push_back(ACase);
  };
  for (bool Variance : {false, true}) {
    // The floor left out of the pass, by ignoring it or by allowing only the cube.
    for (TFloorOut Out : {TFloorOut::Ignored, TFloorOut::CastersAllowed}) {
      const std::string How = Out == TFloorOut::Ignored ? "FloorIgnored" : "CastersAllowed";
      for (TShadowScene Scene : {TShadowScene::Plate, TShadowScene::Ground}) {
        TShadowCase C{"", Variance, 30, 0, 10, Scene};
        C.FloorOut = Out;
        Add(How + (Scene == TShadowScene::Plate ? "Plate" : "Ground"), C);
      }
      TShadowCase C{"", Variance, 30, 90, 10, TShadowScene::Ground};
      C.Type = TLightType::Point;
      C.FloorOut = Out;
      Add(How + "Point", C);
    }
    // Point and spot lights (a cone of 120 degrees, aimed at the cube or leaning 40 degrees past
    // it) out of the camera's view, leaning sideways over the ground, and in its view, low
    // behind the cube seen by a low camera.
    for (float Distance : {4.0f, 10.0f, 30.0f})
      for (bool InView : {false, true})
        for (int Light = 0; Light < 3; ++Light) {
          TShadowCase C{"", Variance, InView ? 65.0f : 30.0f, InView ? 0.0f : 90.0f, Distance,
                        InView ? TShadowScene::Low : TShadowScene::Ground};
          C.Type = Light == 0 ? TLightType::Point : TLightType::Spot;
          C.CutOff = 60;
          C.Aim = Light == 2 ? (InView ? -40.0f : 40.0f) : 0.0f;
          // The scene off the origin: a point light's map looks where its shadows fall.
          if (Light == 0) C.Offset = TPoint3D::Create(15, 0, -10);
          Add(std::string(Light == 0 ? "Point" : Light == 1 ? "Spot" : "SpotLeaning") + (InView ? "InView" : "OutOfView") +
                  "At" + std::to_string(int(Distance)),
              C);
        }
    // A cut-off wider than one map covers (85 degrees): the light is mapped as a point light.
    for (bool InView : {false, true}) {
      TShadowCase C{"", Variance, InView ? 65.0f : 30.0f, InView ? 0.0f : 90.0f, 10,
                    InView ? TShadowScene::Low : TShadowScene::Ground};
      C.Type = TLightType::Spot;
      C.CutOff = 85;
      C.Aim = InView ? -40.0f : 40.0f;
      Add(std::string("SpotWide") + (InView ? "InView" : "OutOfView"), C);
    }
    // The light's kind or cut-off changed after a first frame drawn with the map.
    struct TChange {
      const char* Name;
      TLightType From;
      float FromCutOff;
      TLightType To;
      float ToCutOff;
      float Aim;
    };
    for (const TChange& K : {TChange{"SpotAfterDirectional", TLightType::Directional, 180, TLightType::Spot, 60, 40},
                             TChange{"PointAfterSpot", TLightType::Spot, 20, TLightType::Point, 180, 40},
                             TChange{"SpotAfterPoint", TLightType::Point, 180, TLightType::Spot, 60, 40},
                             TChange{"SpotWidened", TLightType::Spot, 20, TLightType::Spot, 60, 40}}) {
      TShadowCase C{"", Variance, 30, 90, 10, TShadowScene::Ground};
      C.ChangedAfterFirstFrame = true;
      C.FirstType = K.From;
      C.FirstCutOff = K.FromCutOff;
      C.Type = K.To;
      C.CutOff = K.ToCutOff;
      C.Aim = K.Aim;
      Add(K.Name, C);
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Lights, LightShadowScene, testing::ValuesIn(LightShadowCases()),
                         [](const testing::TestParamInfo<TShadowCase>& AInfo) { return AInfo.param.Name; });

}  // namespace
}  // namespace VexarisTest
