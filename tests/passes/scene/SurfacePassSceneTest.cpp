// What a user sees on surfaces that show the scene through a side pass: a cube reflecting its
// room through the environment pass, and water showing what lies beneath it through the
// refraction pass. Each frame is compared with rays traced here through every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using SurfacePassScene = SidePassScene;

struct TBox {
  TPoint3D Min, Max;
  TAlphaColor Colour;
};

struct TRayHit {
  double T = 0;
  TPoint3D Normal;  // of the face the ray enters by
  TPoint3D Point;
};

// Where a ray enters an axis-aligned box (slabs); nothing when it misses or starts inside.
std::optional<TRayHit> EnterBox(const TPoint3D& AFrom, const TPoint3D& ADir, const TPoint3D& AMin, const TPoint3D& AMax) {
  double Near = -std::numeric_limits<double>::infinity(), Far = std::numeric_limits<double>::infinity();
  int Axis = -1;
  for (int A = 0; A < 3; ++A) {
    const double O = A == 0 ? AFrom.X : A == 1 ? AFrom.Y : AFrom.Z;
    const double D = A == 0 ? ADir.X : A == 1 ? ADir.Y : ADir.Z;
    const double Lo = A == 0 ? AMin.X : A == 1 ? AMin.Y : AMin.Z;
    const double Hi = A == 0 ? AMax.X : A == 1 ? AMax.Y : AMax.Z;
    if (std::fabs(D) < 1e-12) {
      if (O < Lo || O > Hi) return std::nullopt;
      continue;
    }
    double T0 = (Lo - O) / D, T1 = (Hi - O) / D;
    if (T0 > T1) std::swap(T0, T1);
    if (T0 > Near) Near = T0, Axis = A;
    Far = std::min(Far, T1);
  }
  if (Axis < 0 || Near > Far || Near <= 0) return std::nullopt;
  TRayHit H;
  H.T = Near;
  const double D = Axis == 0 ? ADir.X : Axis == 1 ? ADir.Y : ADir.Z;
  const float S = D > 0 ? -1.0f : 1.0f;
  H.Normal = TPoint3D::Create(Axis == 0 ? S : 0, Axis == 1 ? S : 0, Axis == 2 ? S : 0);
  H.Point = AFrom + ADir * float(Near);
  return H;
}

// The nearest box a ray enters, or -1.
int Nearest(const std::vector<TBox>& ABoxes, const TPoint3D& AFrom, const TPoint3D& ADir) {
  int Best = -1;
  double BestT = std::numeric_limits<double>::infinity();
  for (std::size_t I = 0; I < ABoxes.size(); ++I)
    if (auto H = EnterBox(AFrom, ADir, ABoxes[I].Min, ABoxes[I].Max); H && H->T < BestT) BestT = H->T, Best = int(I);
  return Best;
}

// The rays through the pixel centres of the viewport, from the camera's matrices as the frame
// was drawn.
class TPixelRays {
public:
  TPixelRays(TVexarisViewport* AViewport, TCamera* ACamera, int ASize) : FSize(ASize) {
    auto* Ctx = AViewport->MainPassRenderer()->VexarisContext();
    FInverse = (TVexarisViewport::ContextCameraMatrix(ACamera) * Ctx->CurrentProjectionMatrix()).Inverse();
    FEye = ACamera->AbsolutePosition();
  }
  TPoint3D Eye() const { return FEye; }
  TPoint3D Dir(int AX, int AY) const {
    const float NX = (AX + 0.5f) / FSize * 2 - 1, NY = 1 - (AY + 0.5f) / FSize * 2;
    const TPoint3D P = (TVector3D::Create(NX, NY, 0.5f, 1) * FInverse).ToPoint3D();
    return (P - FEye).Normalize();
  }

private:
  int FSize;
  TMatrix3D FInverse;
  TPoint3D FEye;
};

// The colour of the boxes' list nearest to a pixel, or -1 when none is near (an edge, a blend).
int Classify(std::uint32_t APixel, const std::vector<TBox>& ABoxes) {
  int Best = -1, BestD = 180;
  for (std::size_t I = 0; I < ABoxes.size(); ++I) {
    const TAlphaColor C = ABoxes[I].Colour;
    const int D = std::abs(Red(APixel) - Red(C)) + std::abs(Green(APixel) - Green(C)) + std::abs(Blue(APixel) - Blue(C));
    if (D < BestD) BestD = D, Best = int(I);
  }
  return Best;
}

// A room of six coloured walls around a mirror-like cube, the environment pass centred on the
// cube, the camera inside the room. Each pixel of the cube should show the wall that the view ray,
// reflected at the cube's face, meets. The lookup of the map is taken from its centre, so moving
// the whole scene (camera too) changes nothing; without the pass the cube shows its own colour.
TEST_F(SurfacePassScene, AReflectiveCubeShowsItsRoomWhereverTheSceneStands) {
  constexpr float Room = 4, Half = 0.8f;
  struct {
    const char* Name;
    TPoint3D Offset;
    bool Pass;
  } const Cases[] = {
      {"at the origin", TPoint3D::Create(0, 0, 0), true},
      {"20 units along x", TPoint3D::Create(20, 0, 0), true},
      {"moved along every axis", TPoint3D::Create(-13, 7, 21), true},
      {"without the pass", TPoint3D::Create(0, 0, 0), false},
  };
  double AtOrigin = -1;
  std::vector<int> OriginClasses;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewForm();
    const TPoint3D O = C.Offset;
    const auto Frame = FrameOnFailure(std::string("reflective-cube-") + C.Name);
    MakeViewport(O + TPoint3D::Create(1.8f, -1.5f, -3.0f));
    FLookAt->Position().SetPoint(O);
    // +X red, -X green, +Y blue, -Y yellow, +Z magenta, -Z cyan.
    std::vector<TBox> Walls;
    const TAlphaColor Colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
    for (int W = 0; W < 6; ++W) {
      const int Axis = W / 2;
      const float Sign = W % 2 ? -1.0f : 1.0f;
      TPoint3D Size = TPoint3D::Create(2 * Room + 2, 2 * Room + 2, 2 * Room + 2);
      TPoint3D Centre = O;
      (Axis == 0 ? Size.X : Axis == 1 ? Size.Y : Size.Z) = 1;
      (Axis == 0 ? Centre.X : Axis == 1 ? Centre.Y : Centre.Z) += Sign * (Room + 0.5f);
      AddCube(Centre, Size, Colours[W]);
      Walls.push_back({Centre - Size * 0.5f, Centre + Size * 0.5f, Colours[W]});
    }
    auto* Mirror = AddCube(O, TPoint3D::Create(2 * Half, 2 * Half, 2 * Half), 0xFF000000);
    auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
    E->SetMapSize(128);
    E->SetTarget(Mirror);  // the map is taken from the cube's centre, without the cube
    E->SetViewport(FViewport);
    auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Mirror->MaterialSource());
    M->SetEnvironment(true);
    M->SetEnvironmentPass(E);
    M->SetReflectionPower(C.Pass ? 1.0f : 0.0f);
    Paint();
    Paint();
    const TPixelRays Rays(FViewport, FCamera, Size);
    int Compared = 0, Agree = 0, Marked = 0;
    std::vector<int> Classes;
    for (int Y = 0; Y < Size; ++Y)
      for (int X = 0; X < Size; ++X) {
        const TPoint3D D = Rays.Dir(X, Y);
        auto Hit = EnterBox(Rays.Eye(), D, O - TPoint3D::Create(Half, Half, Half), O + TPoint3D::Create(Half, Half, Half));
        if (!Hit) continue;
        // Away from the cube's edges, where a pixel covers two faces or the background.
        const TPoint3D L = Hit->Point - O;
        int NearEdge = 0;
        for (float V : {L.X, L.Y, L.Z}) NearEdge += std::fabs(std::fabs(V) - Half) < 0.06f;
        if (NearEdge > 1) continue;
        const TPoint3D R = D - Hit->Normal * (2 * D.DotProduct(Hit->Normal));
        const int Want = Nearest(Walls, Hit->Point, R);
        const int Got = Classify(Pixel(X, Y), Walls);
        ++Compared;
        if (Got == Want) ++Agree;
        if (Got >= 0) ++Marked;
        Classes.push_back(Got);
      }
    ASSERT_GT(Compared, 500);
    const double Share = double(Agree) / Compared;
    std::printf("  %s: %d cube pixels, %.1f %% agree with the reflected ray\n", C.Name, Compared, 100 * Share);
    if (!C.Pass) {
      // The set-up takes effect only through the pass: without it the cube shows no wall.
      EXPECT_LT(double(Marked) / Compared, 0.05);
      continue;
    }
    EXPECT_GT(Share, 0.6);
    if (AtOrigin < 0) {
      AtOrigin = Share;
      OriginClasses = Classes;
      continue;
    }
    // The same picture as at the origin, pixel for pixel but for a few on the walls' seams.
    EXPECT_NEAR(Share, AtOrigin, 0.02);
    ASSERT_EQ(Classes.size(), OriginClasses.size());
    int Same = 0;
    for (std::size_t I = 0; I < Classes.size(); ++I) Same += Classes[I] == OriginClasses[I];
    EXPECT_GT(double(Same) / Classes.size(), 0.98);
  }
}

// Water seen from above, the refraction pass drawing what lies beneath it. Each water pixel
// should show what the view ray meets below the surface; without the pass it shows the water's
// own colour.
TEST_F(SurfacePassScene, WaterShowsWhatLiesBeneathIt) {
  // y points down: beneath the surface y = 0 is y > 0.
  const std::vector<TBox> Below = {
      {TPoint3D::Create(-3, 1.5f, -3), TPoint3D::Create(3, 1.7f, 3), 0xFF00FF00},          // the floor
      {TPoint3D::Create(-1.6f, 0.6f, -1.2f), TPoint3D::Create(-0.6f, 1.5f, -0.2f), 0xFFFF0000},
      {TPoint3D::Create(0.5f, 0.9f, 0.4f), TPoint3D::Create(1.4f, 1.5f, 1.6f), 0xFF0000FF},
      {TPoint3D::Create(0.2f, 1.1f, -1.8f), TPoint3D::Create(0.7f, 1.5f, -1.3f), 0xFFFFFF00},
  };
  constexpr float Water = 2.2f;  // half the width of the water
  struct {
    const char* Name;
    TPoint3D Eye;
    bool Pass;
  } const Cases[] = {
      {"seen from above at a slant", TPoint3D::Create(0.5f, -4.5f, -3.5f), true},
      {"seen from a corner", TPoint3D::Create(-3.0f, -3.5f, 2.5f), true},
      {"without the pass", TPoint3D::Create(0.5f, -4.5f, -3.5f), false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewForm();
    const auto Frame = FrameOnFailure(std::string("water-") + C.Name);
    MakeViewport(C.Eye);
    for (const TBox& B : Below) AddCube((B.Min + B.Max) * 0.5f, B.Max - B.Min, B.Colour);
    auto* Surface = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2 * Water, 0.02f, 2 * Water), 0xFF404040);
    auto* R = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(FViewport, "water");
    R->IgnoreControl(Surface);
    R->SetViewport(FViewport);
    auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Surface->MaterialSource());
    M->SetRefractions(true);
    M->SetRefractionPass(R);
    M->SetRefractionPower(C.Pass ? 1.0f : 0.0f);
    Paint();
    Paint();
    const TPixelRays Rays(FViewport, FCamera, Size);
    int Compared = 0, Agree = 0;
    for (int Y = 0; Y < Size; ++Y)
      for (int X = 0; X < Size; ++X) {
        const TPoint3D D = Rays.Dir(X, Y);
        if (D.Y <= 0) continue;
        // Where the ray crosses the surface (its top at y = -0.01), away from the water's rim.
        const float T = (-0.01f - Rays.Eye().Y) / D.Y;
        const TPoint3D P = Rays.Eye() + D * T;
        if (std::fabs(P.X) > Water - 0.1f || std::fabs(P.Z) > Water - 0.1f) continue;
        const int Want = Nearest(Below, P, D);
        if (Want < 0) continue;
        // Away from the outlines of what lies beneath: the ray a pixel's width aside meets the same.
        bool Edge = false;
        for (auto [DX, DY] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
          if (X + DX >= 0 && X + DX < Size && Y + DY >= 0 && Y + DY < Size &&
              Nearest(Below, Rays.Eye(), Rays.Dir(X + DX, Y + DY)) != Want)
            Edge = true;
        if (Edge) continue;
        ++Compared;
        if (Classify(Pixel(X, Y), Below) == Want) ++Agree;
      }
    ASSERT_GT(Compared, 500);
    const double Share = double(Agree) / Compared;
    std::printf("  %s: %d water pixels, %.1f %% show what lies beneath\n", C.Name, Compared, 100 * Share);
    if (C.Pass)
      EXPECT_GT(Share, 0.98);
    else
      EXPECT_LT(Share, 0.05);
  }
}

}  // namespace
}  // namespace VexarisTest
