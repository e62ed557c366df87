// The reflection, refraction and environment passes in real scenes, read back from their outputs
// and compared with golden pictures; plus checks that need no golden picture: a mirrored object
// on the mirrored side, and each cube face showing what lies in its direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Renderer.h"
#include "passes/scene/SceneFixture.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_do_recoverable_leak_check();
#endif

using namespace Vexaris;

namespace VexarisTest {
namespace {

using MirrorPassScene = SidePassScene;

TEST_F(MirrorPassScene, ReflectionShowsTheSceneMirrored) {
  MakeViewport(TPoint3D::Create(0, 0, -6));
  AddCube(TPoint3D::Create(1.5f, 0, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000);
  AddCube(TPoint3D::Create(-1.5f, 0, 0), TPoint3D::Create(1, 1, 1), 0xFF0000FF);
  auto* R = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(FViewport, "mirror");
  // A wall mirror at z = 2 facing the viewer.
  R->SetMirrorPositionPoint(TPoint3D::Create(0, 0, 2));
  R->SetMirrorNormalVector(TPoint3D::Create(0, 0, -3));
  R->SetViewport(FViewport);
  Paint();
  EXPECT_EQ(R->Camera(), FCamera);
  EXPECT_EQ(FViewport->Camera(), FCamera);
  EXPECT_NEAR(R->MirroredEye().Z, 10.0f, 1e-3f);
  // 2 atan(10 / 2 / 8): the mirror of size 10 seen from 8 units.
  EXPECT_NEAR(R->AngleOfView(), 64.01f, 0.01f);

  TTexture* Out = R->GetOutputTexture();
  ASSERT_NE(Out, nullptr);
  const auto Mirror = ReadRGBA(Out);
  // The red cube's mirror image (1.5, 0, 4) is seen from the eye (0, 0, -6) where the line
  // between them crosses the mirror: at (1.2, 0, 2); the blue one's at (-1.2, 0, 2). Sampled there
  // through the pass's texture matrix, as a reflecting material does, the output shows each cube.
  const int W = Out->Width(), H = Out->Height();
  auto Sample = [&](const TPoint3D& AOnMirror) {
    const TVector3D V = TVector3D::Create(AOnMirror, 1) * R->GetTextureMatrix(nullptr, true);
    const int X = std::clamp(int(V.X / V.W * W), 0, W - 1), Y = std::clamp(int(V.Y / V.W * H), 0, H - 1);
    return Mirror[std::size_t(Y) * W + X];
  };
  const TRGBA AtRed = Sample(TPoint3D::Create(1.2f, 0, 2)), AtBlue = Sample(TPoint3D::Create(-1.2f, 0, 2));
  EXPECT_GT(AtRed[0], 0.8f);
  EXPECT_LT(AtRed[2], 0.2f);
  EXPECT_GT(AtBlue[2], 0.8f);
  EXPECT_LT(AtBlue[0], 0.2f);
  ExpectGolden(*ToBitmap(Mirror, Out->Width(), Out->Height()), "reflection");
  // Clip plane 0 is off again after the pass.
  EXPECT_FALSE(R->Renderer()->VexarisContext()->IsClippingPlaneActive(0));
}

// What a user sees: a mirror drawn with a default material that reflects through the pass shows
// each cube's image on the cube's own side, where the line from the eye to the image crosses it.
TEST_F(MirrorPassScene, AReflectingMaterialShowsEachImageWhereItsLineOfSightMeetsTheMirror) {
  MakeViewport(TPoint3D::Create(0, 0, -6));
  AddCube(TPoint3D::Create(1.5f, 0, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000);
  AddCube(TPoint3D::Create(-1.5f, 0, 0), TPoint3D::Create(1, 1, 1), 0xFF0000FF);
  auto* Mirror = AddCube(TPoint3D::Create(0, 0, 2), TPoint3D::Create(8, 8, 0.02f), 0xFF000000);
  auto* R = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(FViewport, "mirror");
  R->SetMirrorPositionPoint(TPoint3D::Create(0, 0, 2));
  R->SetMirrorNormalVector(TPoint3D::Create(0, 0, -1));
  R->IgnoreControl(Mirror);
  R->SetViewport(FViewport);
  auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Mirror->MaterialSource());
  M->SetReflections(true);
  M->SetReflectionPass(R);
  M->SetReflectionPower(1);
  Paint();
  auto* Ctx = FViewport->MainPassRenderer()->VexarisContext();
  ASSERT_NE(Ctx, nullptr);
  const TMatrix3D ViewProj = TVexarisViewport::ContextCameraMatrix(FCamera) * Ctx->CurrentProjectionMatrix();
  auto At = [&](const TPoint3D& AWorld) {
    const TVector3D V = TVector3D::Create(AWorld, 1) * ViewProj;
    const int X = std::clamp(int((V.X / V.W + 1) / 2 * Size), 0, Size - 1);
    const int Y = std::clamp(int((1 - V.Y / V.W) / 2 * Size), 0, Size - 1);
    return Pixel(X, Y);
  };
  // The red image (1.5, 0, 4) is seen through (1.2, 0, 2); the blue one through (-1.2, 0, 2).
  const std::uint32_t AtRed = At(TPoint3D::Create(1.2f, 0, 2)), AtBlue = At(TPoint3D::Create(-1.2f, 0, 2));
  EXPECT_GT(Red(AtRed), 160);
  EXPECT_LT(Blue(AtRed), 80);
  EXPECT_GT(Blue(AtBlue), 160);
  EXPECT_LT(Red(AtBlue), 80);
  // Between the images the mirror shows the background.
  const std::uint32_t Between = At(TPoint3D::Create(0, 0, 2));
  EXPECT_LT(Red(Between) + Blue(Between), 60);
}

TEST_F(MirrorPassScene, RefractionClipsTheNearSideOfTheSurface) {
  MakeViewport(TPoint3D::Create(0, -4, -4));
  // Water surface y = 0 (y points down): the red cube lies beneath it, the blue one above.
  AddCube(TPoint3D::Create(0, 1, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000);
  AddCube(TPoint3D::Create(0, -1.2f, 0), TPoint3D::Create(1, 1, 1), 0xFF0000FF);
  auto* R = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(FViewport, "water");
  R->SetViewport(FViewport);
  Paint();
  TTexture* Out = R->GetOutputTexture();
  ASSERT_NE(Out, nullptr);
  ASSERT_NE(R->OutputDepthTexture(), nullptr);
  auto Pixels = ReadRGBA(Out);
  EXPECT_GE(CentreColumn(Pixels, Out->Width(), Out->Height(), 0), 0) << "beneath the surface";
  EXPECT_LT(CentreColumn(Pixels, Out->Width(), Out->Height(), 2), 0) << "above the surface";
  ExpectGolden(*ToBitmap(Pixels, Out->Width(), Out->Height()), "refraction");
  R->SetClippingEnabled(false);
  Paint();
  Pixels = ReadRGBA(Out);
  EXPECT_GE(CentreColumn(Pixels, Out->Width(), Out->Height(), 2), 0) << "without clipping";
  EXPECT_FALSE(R->Renderer()->VexarisContext()->IsClippingPlaneActive(0));
}

TEST_F(MirrorPassScene, EachCubeFaceShowsWhatLiesInItsDirection) {
  MakeViewport(TPoint3D::Create(0, 0, -8));
  // GL face order +X, -X, +Y, -Y, +Z, -Z; one colour per direction.
  const TPoint3D Dirs[6] = {{3, 0, 0}, {-3, 0, 0}, {0, 3, 0}, {0, -3, 0}, {0, 0, 3}, {0, 0, -3}};
  const TAlphaColor Colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  for (int I = 0; I < 6; ++I) AddCube(Dirs[I], TPoint3D::Create(1.5f, 1.5f, 1.5f), Colours[I]);
  // A marker beside each face's cube, off its centre along one of the face's other axes: where
  // it lands fixes the face's orientation.
  const TPoint3D Markers[6] = {{3, -1.6f, 0}, {-3, 0, 1.6f}, {1.6f, 3, 0}, {0, -3, -1.6f}, {0, 1.6f, 3}, {-1.6f, 0, -3}};
  for (const TPoint3D& M : Markers) AddCube(M, TPoint3D::Create(0.5f, 0.5f, 0.5f), 0xFFFFFFFF);
  auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
  E->SetMapSize(32);
  E->SetViewport(FViewport);
  Paint();
  auto* Cube = E->CubeMap();
  ASSERT_NE(Cube, nullptr);
  ASSERT_EQ(Cube->MipMapLevels(), 6);
  TTexture* T = E->GetOutputTexture();
  ASSERT_EQ(T->Width(), 32);
  EXPECT_EQ(E->LightIndex(), -1);
  EXPECT_FALSE(E->EmbeddedLight()->Enabled());
  std::unique_ptr<TBitmap> Strip = std::make_unique<TBitmap>(32 * 6, 32);
  for (int F = 0; F < 6; ++F) {
    const auto Face = ReadCubeFace(T, F);
    const TRGBA& Centre = Face[16 * 32 + 16];
    const TAlphaColorF Want = TAlphaColorF::Create(Colours[F]);
    EXPECT_NEAR(Centre[0], Want.R, 0.05f) << "face " << F;
    EXPECT_NEAR(Centre[1], Want.G, 0.05f) << "face " << F;
    EXPECT_NEAR(Centre[2], Want.B, 0.05f) << "face " << F;
    const auto B = ToBitmap(Face, 32, 32);
    for (int Y = 0; Y < 32; ++Y)
      std::memcpy(Strip->Bits() + std::size_t(Y) * Strip->BytesPerLine() + std::size_t(F) * 32 * 4,
                  B->Bits() + std::size_t(Y) * B->BytesPerLine(), 32 * 4);
  }
  // Where a direction lands on a face, by GL's cube-map rules: (s, t) in 0 .. 1, t along the rows.
  auto FaceST = [](int AFace, const TPoint3D& R) {
    double Sc = 0, Tc = 0, Ma = 0;
    switch (AFace) {
      case 0: Sc = -R.Z, Tc = -R.Y, Ma = R.X; break;
      case 1: Sc = R.Z, Tc = -R.Y, Ma = R.X; break;
      case 2: Sc = R.X, Tc = R.Z, Ma = R.Y; break;
      case 3: Sc = R.X, Tc = -R.Z, Ma = R.Y; break;
      case 4: Sc = R.X, Tc = -R.Y, Ma = R.Z; break;
      default: Sc = -R.X, Tc = -R.Y, Ma = R.Z; break;
    }
    return std::pair<double, double>((Sc / std::fabs(Ma) + 1) / 2, (Tc / std::fabs(Ma) + 1) / 2);
  };
  auto White = [](const TRGBA& P) { return P[0] > 0.9f && P[1] > 0.9f && P[2] > 0.9f; };
  for (int F = 0; F < 6; ++F) {
    const auto Face = ReadCubeFace(T, F);
    const auto [S, U] = FaceST(F, Markers[F]);
    // White texels around the marker's place, and around its place mirrored in s and in t.
    auto WhiteNear = [&](double AS, double AT) {
      int Count = 0;
      for (int Y = 0; Y < 32; ++Y)
        for (int X = 0; X < 32; ++X)
          if (std::fabs(X + 0.5 - AS * 32) < 4 && std::fabs(Y + 0.5 - AT * 32) < 4 && White(Face[std::size_t(Y) * 32 + X]))
            ++Count;
      return Count;
    };
    EXPECT_GT(WhiteNear(S, U), 0) << "face " << F;
    // Mirrored along the axis it lies off the centre on: nothing there.
    if (std::fabs(S - 0.5) > 0.1) {
      EXPECT_EQ(WhiteNear(1 - S, U), 0) << "face " << F;
    }
    if (std::fabs(U - 0.5) > 0.1) {
      EXPECT_EQ(WhiteNear(S, 1 - U), 0) << "face " << F;
    }
  }
  ExpectGolden(*Strip, "environment");
}

// The levels the cube map reports are those its texture has, however large the map.
TEST_F(MirrorPassScene, ACubeMapReportsTheMipLevelsItsTextureHas) {
  MakeViewport(TPoint3D::Create(0, 0, -8));
  AddCube(TPoint3D::Create(3, 0, 0), TPoint3D::Create(1.5f, 1.5f, 1.5f), 0xFFFF0000);
  auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
  E->SetViewport(FViewport);
  for (int Size : {32, 1024}) {
    E->SetMapSize(Size);
    Paint();
    ASSERT_NE(E->CubeMap(), nullptr);
    TTexture* T = E->GetOutputTexture();
    gl.glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(T->Handle()));
    GLint MaxLevel = 0;
    gl.glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &MaxLevel);
    int Levels = 0;
    for (int Level = 0; Level <= MaxLevel; ++Level) {
      GLint Width = 0;
      gl.glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, Level, GL_TEXTURE_WIDTH, &Width);
      if (Width > 0) ++Levels;
    }
    gl.glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(E->CubeMap()->MipMapLevels(), Levels) << Size;
    EXPECT_GT(Levels, 1) << Size;
  }
}

TEST_F(MirrorPassScene, StaticEnvironmentRendersOnceUntilInvalidated) {
  MakeViewport(TPoint3D::Create(0, 0, -8));
  AddCube(TPoint3D::Create(3, 0, 0), TPoint3D::Create(1.5f, 1.5f, 1.5f), 0xFFFF0000);
  auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
  E->SetMapSize(16);
  E->SetIsDynamic(false);
  E->SetViewport(FViewport);
  int Faces = 0;
  E->SetOnBeginRender([&](TObject*, TContext3D*, int, TRenderPass*) { ++Faces; });
  Paint();
  EXPECT_EQ(Faces, 6);
  EXPECT_FALSE(E->Enabled());
  Paint();
  EXPECT_EQ(Faces, 6);
  E->SetPosition(TPoint3D::Create(0, 0, 0));
  EXPECT_TRUE(E->Enabled());
  Paint();
  EXPECT_EQ(Faces, 12);
  EXPECT_FALSE(E->Enabled());
}

// The default material refracting its environment: a slab turned 60 degrees about y shows, at
// each pixel P, the environment in the direction P + T, T the view ray bent at the surface by
// Snell's law (sin t = sin i / 1.52). Everything beyond x = 0.9 is red, beyond x = -0.9 blue, so
// the colour flips where the x of P + T changes sign: computed here from the angles, for each
// pixel of the slab from its position in the G-buffer, and compared with the frame.
TEST_F(MirrorPassScene, RefractedEdgeShiftsTheWaySnellsLawSays) {
  const TPoint3D Eye = TPoint3D::Create(0, 0, -6);
  MakeViewport(Eye);
  AddCube(TPoint3D::Create(50.5f, 0, 0), TPoint3D::Create(99, 200, 200), 0xFFFF0000);
  AddCube(TPoint3D::Create(-50.5f, 0, 0), TPoint3D::Create(99, 200, 200), 0xFF0000FF);
  auto* Slab = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(3.6f, 3.6f, 0.02f), 0xFF000000);
  Slab->RotationAngle().SetY(60);
  auto* E = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
  E->SetMapSize(128);
  E->SetTarget(Slab);  // the map is seen from the slab's centre, without the slab
  E->SetViewport(FViewport);
  auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Slab->MaterialSource());
  M->SetEnvironment(true);
  M->SetEnvironmentPass(E);
  M->SetRefractionPower(1);
  Paint();
  auto* R = dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer());
  ASSERT_NE(R, nullptr);
  // Taking the position target asks for it: the next frame fills it.
  TTexture* Position = R->PositionTexture();
  ASSERT_NE(Position, nullptr);
  Paint();
  const auto World = ReadRGBA(Position);
  ASSERT_EQ(World.size(), std::size_t(Size) * Size);
  // The slab's face towards the eye.
  TPoint3D Normal = Slab->AbsoluteDirection().Normalize();
  if (Normal.DotProduct(Eye - Slab->AbsolutePosition()) < 0) Normal = Normal * -1.0f;
  // Positive where the environment is red at P for a view ray bent with the index AIndex.
  auto FlipSideAt = [&](const TPoint3D& P, double AIndex) {
    const TPoint3D I = (P - Eye).Normalize();
    const double CosI = -I.DotProduct(Normal), SinI = std::sqrt(std::max(0.0, 1 - CosI * CosI));
    const double SinT = SinI / AIndex, CosT = std::sqrt(1 - SinT * SinT);
    const TPoint3D Along = (I + Normal * float(CosI)).Normalize();
    const TPoint3D T = Along * float(SinT) - Normal * float(CosT);
    return P.X + T.X;
  };
  int Compared = 0, Snell = 0, Straight = 0;
  for (int Y = 8; Y < Size - 8; ++Y)
    for (int X = 0; X < Size; ++X) {
      const TRGBA& W = World[std::size_t(Size - 1 - Y) * Size + X];
      const TPoint3D P = TPoint3D::Create(W[0], W[1], W[2]);
      // Only pixels of the slab's face, away from its rim.
      if (std::fabs((P - Slab->AbsolutePosition()).DotProduct(Normal) - 0.01f) > 0.005f || P.Length() > 1.6f) continue;
      const std::uint32_t C = Pixel(X, Y);
      const bool IsRed = Red(C) > 128 && Blue(C) < 64, IsBlue = Blue(C) > 128 && Red(C) < 64;
      if (!IsRed && !IsBlue) continue;
      const float Bent = FlipSideAt(P, 1.52), Unbent = FlipSideAt(P, 1.0);
      // The cube map's texels blur the flip over a fraction of a pixel (a pixel spans about 0.08
      // units here).
      if (std::fabs(Bent) < 0.02f) continue;
      ++Compared;
      if ((Bent > 0) == IsRed) ++Snell;
      if ((Unbent > 0) == IsRed) ++Straight;
    }
  ASSERT_GT(Compared, 200);
  EXPECT_EQ(Snell, Compared);
  // The bend matters: a straight view would put the flip a few pixels away on every row. (An
  // index of 1.33 in the material moves it by about a pixel on some rows, which fails above.)
  EXPECT_GT(Compared - Straight, 2 * (Size - 16));
}

// A pass given a viewport before it has an id (as a program or a form's reader makes it) draws
// nothing of the context's until it is given one, then registers under it; freed either way, it
// leaves nothing behind for the leak checker.
TEST_F(MirrorPassScene, APassWithoutAnIdLeavesNothingBehind) {
  MakeViewport(TPoint3D::Create(0, 0, -6));
  AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000);
  Paint();
  auto* Context = dynamic_cast<TVexarisContext*>(FViewport->ViewportContext());
  ASSERT_NE(Context, nullptr);
  ASSERT_NE(Context->RenderPasses(), nullptr);
  const int Registered = Context->RenderPasses()->Count();
  for (const bool Named : {false, true}) {
    SCOPED_TRACE(Named ? "given an id later" : "never given an id");
    auto* R = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(FForm, "");
    auto* F = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(FForm, "");
    R->SetViewport(FViewport);
    F->SetViewport(FViewport);
    Paint();
    EXPECT_EQ(Context->RenderPasses()->Count(), Registered);
    if (Named) {
      R->SetId("mirror");
      F->SetId("glass");
      Paint();
      EXPECT_TRUE(Context->RenderPasses()->ContainsKey("mirror"));
      EXPECT_TRUE(Context->RenderPasses()->ContainsKey("glass"));
    }
    delete R;
    delete F;
    Paint();
    EXPECT_EQ(Context->RenderPasses()->Count(), Registered);
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the passes left memory behind";
#endif
}

}  // namespace
}  // namespace VexarisTest
