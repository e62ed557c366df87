// The viewport while designing (the symbols of meshes, cameras, lights and camera rigs, the
// dashed frame, the refresh timer) against the same scene at run time, and the viewport on a
// scene whose scale is not 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "gl/GLTestSupport.h"
#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "ui/Timer.h"

namespace Vexaris {
namespace {

struct TRgb {
  int R, G, B;
};

TRgb PixelOf(const TBitmap& ABitmap, int AX, int AY) {
  const std::uint8_t* P = ABitmap.Bits() + std::size_t(AY) * ABitmap.BytesPerLine() + std::size_t(AX) * 4;
  return {P[2], P[1], P[0]};
}

bool Near(const TRgb& A, TAlphaColor AColor, int ATolerance = 24) {
  return std::abs(A.R - int((AColor >> 16) & 0xFF)) <= ATolerance &&
         std::abs(A.G - int((AColor >> 8) & 0xFF)) <= ATolerance && std::abs(A.B - int(AColor & 0xFF)) <= ATolerance;
}

// Pixels of AColor within ARadius of (AX, AY), or in the whole bitmap for a negative radius.
int CountNear(const TBitmap& ABitmap, TAlphaColor AColor, float AX = 0, float AY = 0, int ARadius = -1) {
  int N = 0;
  for (int Y = 0; Y < ABitmap.Height(); ++Y)
    for (int X = 0; X < ABitmap.Width(); ++X) {
      if (ARadius >= 0 && (std::abs(X - int(AX)) > ARadius || std::abs(Y - int(AY)) > ARadius)) continue;
      if (Near(PixelOf(ABitmap, X, Y), AColor)) ++N;
    }
  return N;
}

class ViewportDesignTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(160, 120);
    FForm->SetFill(0xFF000000);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

// Everything a designer sees of a scene that is otherwise empty: a mesh without definition (only
// its box), a camera, a light and a camera rig, each in its own corner of the design camera's
// view. The same scene at run time shows none of it.
TEST_F(ViewportDesignTest, SymbolsShowWhileDesigningAndNotAtRunTime) {
  FForm->SetDesigning(true);
  auto* V = new TVexarisViewport(FForm);
  V->SetUseFixedFrameRate(false);  // so that a run-time paint renders
  V->SetSize(160, 120);
  ASSERT_TRUE(V->ComponentState().Contains(csDesigning));
  V->SetFXAA(0);
  V->SetTranslucentSaturation(0);  // symbols keep their colours exactly

  auto* Mesh = new TVexarisMesh(FForm);
  Mesh->SetParent(V);
  TVertexBuffer& Vb = Mesh->MeshData()->VertexBuffer();
  Vb.SetLength(2);
  Vb.SetVertices(0, TPoint3D::Create(-0.6f, -0.6f, -0.6f));
  Vb.SetVertices(1, TPoint3D::Create(0.6f, 0.6f, 0.6f));
  Mesh->SetWrapMode(TMeshWrapMode::Resize);

  auto* Cam = new TVexarisCamera(FForm);
  Cam->Position().SetPoint(TPoint3D::Create(-1.8f, 1.2f, 0));
  Cam->SetParent(V);
  auto* Light = new TVexarisLight(FForm);
  Light->SetColor(0xFF00FF00);
  Light->Position().SetPoint(TPoint3D::Create(1.8f, 1.2f, 0));
  Light->SetParent(V);
  auto* Rig = new TVexarisSmoothCameraController(FForm);
  Rig->SetWidth(4);
  Rig->SetHeight(4);
  Rig->SetDepth(4);
  Rig->Position().SetPoint(TPoint3D::Create(1.6f, -1.2f, 0));
  Rig->SetParent(V);

  struct TSymbol {
    const char* Name;
    TControl3D* Object;
    TAlphaColor Color;
    int Radius;  // the window around the object's projection that holds the symbol
    int Least;   // pixels of its colour there while designing
  } const Symbols[] = {
      {"mesh box", Mesh, 0xFF6495ED, 20, 40},
      {"camera body", Cam, 0xFF60A799, 12, 100},
      {"light", Light, 0xFF00FF00, 6, 20},
      {"rig (red cube)", Rig, 0xFFFF0000, 20, 30},
      {"rig (white cube)", Rig, 0xFFFFFFFF, 12, 15},
  };

  FForm->PaintForm();
  const TBitmap& B = FForm->Bitmap();
  for (const TSymbol& S : Symbols) {
    const TPointF P = V->WorldToScreen(S.Object->AbsolutePosition());
    EXPECT_GE(CountNear(B, S.Color, P.X, P.Y, S.Radius), S.Least) << S.Name << " while designing";
  }
  // The camera's body covers its own position.
  const TPointF CamAt = V->WorldToScreen(Cam->AbsolutePosition());
  EXPECT_TRUE(Near(PixelOf(B, int(CamAt.X), int(CamAt.Y)), 0xFF60A799));
  // The dashed frame over the picture: grey dashes and gaps along the top row and left column.
  const TAlphaColor FrameGrey = 0xFF5A5A5A;  // 0xA0909090 over black
  int Dashes = 0, Gaps = 0;
  for (int X = 0; X < 160; ++X) (Near(PixelOf(B, X, 0), FrameGrey, 6) ? Dashes : Gaps)++;
  EXPECT_GT(Dashes, 60);
  EXPECT_GT(Gaps, 60);
  EXPECT_TRUE(Near(PixelOf(B, 0, 1), FrameGrey, 6)) << "the left edge";
  EXPECT_FALSE(Near(PixelOf(B, 3, 0), FrameGrey, 6)) << "a gap after three pixels";

  FForm->SetDesigning(false);
  FForm->PaintForm();
  for (const TSymbol& S : Symbols)
    EXPECT_EQ(CountNear(FForm->Bitmap(), S.Color), 0) << S.Name << " at run time";
  EXPECT_EQ(CountNear(FForm->Bitmap(), FrameGrey), 0) << "no frame at run time";

  // A rig asked to show itself also shows at run time; a camera or a light never does.
  Rig->SetShowController(true);
  FForm->PaintForm();
  const TPointF RigAt = V->WorldToScreen(Rig->AbsolutePosition());
  EXPECT_GE(CountNear(FForm->Bitmap(), 0xFFFF0000, RigAt.X, RigAt.Y, 20), 30);
  EXPECT_EQ(CountNear(FForm->Bitmap(), 0xFF60A799), 0);
}

// A camera with a target points its symbol's line at the target: the line's colour shows on the
// way from the camera to the target, and behind the camera (past its lens) it does not.
TEST_F(ViewportDesignTest, CameraSymbolLooksAtItsTarget) {
  FForm->SetDesigning(true);
  auto* V = new TVexarisViewport(FForm);
  V->SetSize(160, 120);
  V->SetFXAA(0);
  V->SetTranslucentSaturation(0);
  auto* Target = new TDummy(FForm);
  Target->Position().SetPoint(TPoint3D::Create(-2.2f, 0, 0));
  Target->SetParent(V);
  auto* Cam = new TVexarisCamera(FForm);
  Cam->Position().SetPoint(TPoint3D::Create(1.0f, 0, 0));
  Cam->SetTarget(Target);
  Cam->SetParent(V);
  FForm->PaintForm();
  const TBitmap& B = FForm->Bitmap();
  const TPointF C = V->WorldToScreen(Cam->AbsolutePosition());
  const TPointF T = V->WorldToScreen(Target->AbsolutePosition());
  ASSERT_LT(T.X, C.X - 40);
  const int Y = int(C.Y);
  auto LineAt = [&](int AX) {
    for (int Dy = -1; Dy <= 1; ++Dy)
      if (Near(PixelOf(B, AX, Y + Dy), 0xFF9C60A7)) return true;
    return false;
  };
  EXPECT_TRUE(LineAt(int((C.X + T.X) / 2))) << "between the camera and its target";
  EXPECT_TRUE(LineAt(int(T.X) + 2));
  EXPECT_FALSE(LineAt(int(C.X) + 45)) << "behind the camera";
  EXPECT_GE(CountNear(B, 0xFF60A799, C.X, C.Y, 14), 60) << "the body";
}

TEST_F(ViewportDesignTest, DesignTimerRefreshesTheViewWhileItShows) {
  TManualClock Clock;
  {
    auto* Run = new TVexarisViewport(FForm);
    EXPECT_EQ(Run->DesignTimer(), nullptr) << "no refresh timer at run time";
    delete Run;
  }
  FForm->SetDesigning(true);
  auto* V = new TVexarisViewport(FForm);
  V->SetSize(160, 120);
  // The design camera's rig repaints with every step of its own; only the refresh timer here.
  V->GetDesignCameraController()->SetEnabled(false);
  ASSERT_NE(V->DesignTimer(), nullptr);
  EXPECT_EQ(V->DesignTimer()->Interval(), 250u);
  EXPECT_TRUE(V->DesignTimer()->Enabled());
  struct {
    bool Visible;
    std::uint64_t AdvanceMs;
    bool Repaints;
  } const Cases[] = {{true, 249, false}, {true, 1, true}, {false, 250, false}, {true, 250, true}};
  for (const auto& C : Cases) {
    V->SetVisible(C.Visible);
    FForm->PaintForm();
    ASSERT_FALSE(FForm->NeedsPaint());
    Clock.AdvanceMs(C.AdvanceMs);
    TTimer::ProcessTimers();
    EXPECT_EQ(FForm->NeedsPaint(), C.Repaints) << "visible " << C.Visible << ", +" << C.AdvanceMs << " ms";
  }
}

// A scene of scale 2: with HighRes the viewport renders at twice the pixels; picking and the
// projection still work in the form's units, and a screenshot has the scene's pixels.
TEST_F(ViewportDesignTest, SceneScaleRendersAtDevicePixelsAndPicksInFormUnits) {
  FForm->SetClientSize(64, 48);
  auto* V = new TVexarisViewport(FForm);
  V->SetUseFixedFrameRate(false);
  V->SetSize(64, 48);
  auto* Camera = new TCamera(FForm);
  Camera->Position().SetZ(-5);
  Camera->SetParent(V);
  auto* Light = new TLight(FForm);
  Light->SetParent(Camera);
  V->SetCamera(Camera);
  V->SetUsingDesignCamera(false);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  FForm->PaintForm();
  const TPointF Edge1 = V->WorldToScreen(TPoint3D::Create(0.5f, 0, -0.5f));

  EXPECT_THROW(FForm->SetSceneScale(0), EArgumentOutOfRangeException);
  FForm->SetSceneScale(2);
  EXPECT_EQ(V->ViewportScale(), 1.0f) << "without HighRes the scene's scale is not used";
  EXPECT_EQ(V->MainPassRenderer()->Size(), TPoint(64, 48));
  V->SetHighRes(true);
  EXPECT_EQ(V->ViewportScale(), 2.0f);
  EXPECT_EQ(V->MainPassRenderer()->Size(), TPoint(128, 96));
  FForm->SetSceneScale(1.5f);
  EXPECT_EQ(V->MainPassRenderer()->Size(), TPoint(96, 72)) << "a change of the scene's scale resizes";
  FForm->SetSceneScale(2);
  FForm->PaintForm();

  // The cube shows where it did, and the projection gives form units.
  EXPECT_GT(int(PixelOf(FForm->Bitmap(), 32, 24).G), 200);
  const TPointF Edge2 = V->WorldToScreen(TPoint3D::Create(0.5f, 0, -0.5f));
  EXPECT_NEAR(Edge2.X, Edge1.X, 0.01f);
  EXPECT_NEAR(Edge2.Y, Edge1.Y, 0.01f);
  // A point inside the cube's right half is a hit (as pixels of the doubled picture, it would lie
  // in the left quarter of the view, outside the cube).
  EXPECT_EQ(V->RayCastIntersect(TPointF(Edge1.X - 2, 24)), Cube);
  EXPECT_EQ(V->RayCastIntersect(TPointF(Edge1.X + 3, 24)), nullptr);

  // The screenshot has the scene's pixels: the cube covers twice as many columns.
  const std::unique_ptr<TBitmap> Shot = V->MakeScreenshot();
  ASSERT_EQ(Shot->Width(), 128);
  ASSERT_EQ(Shot->Height(), 96);
  EXPECT_EQ(Shot->BitmapScale(), 2.0f);
  auto CubeColumns = [](const TBitmap& AB, int AY) {
    int N = 0;
    for (int X = 0; X < AB.Width(); ++X) N += PixelOf(AB, X, AY).G > 150;
    return N;
  };
  const int Form = CubeColumns(FForm->Bitmap(), 24), Doubled = CubeColumns(*Shot, 48);
  EXPECT_GT(Form, 5);
  EXPECT_NEAR(Doubled, 2 * Form, 2);
}

}  // namespace
}  // namespace Vexaris
