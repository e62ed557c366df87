// The viewport on a headless form: its settings, its frame through the forward renderer into the
// form's picture, the culling rule, and its life with the fixed-rate timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "gfx/opengl/GLDispatch.h"
#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.h"
#include "support/PictureOnFailure.h"
#include "ui/Forms.h"
#include "utils/Vexaris.Utils.Timer.h"

namespace Vexaris {
namespace {

class ViewportTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(64, 48);
    FForm->SetFill(0xFF000000);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  // A viewport with a camera at -5 looking at the origin and a light along its view.
  TVexarisViewport* MakeScene() {
    auto* V = new TVexarisViewport(FForm);
    V->SetUseFixedFrameRate(false);
    V->SetSize(64, 48);
    FCamera = new TCamera(FForm);
    FCamera->Position().SetZ(-5);
    FCamera->SetParent(V);
    FLight = new TLight(FForm);
    FLight->SetParent(FCamera);
    V->SetCamera(FCamera);
    V->SetUsingDesignCamera(false);
    return V;
  }
  // Paints the form and returns the pixel at (X, Y) as 0xAARRGGBB.
  std::uint32_t PaintAndRead(int AX, int AY) {
    FForm->PaintForm();
    const TBitmap& B = FForm->Bitmap();
    const std::uint8_t* P = B.Bits() + std::size_t(AY) * B.BytesPerLine() + std::size_t(AX) * 4;
    return std::uint32_t(P[3]) << 24 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0];
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TCamera* FCamera = nullptr;
  TLight* FLight = nullptr;
};

int Green(std::uint32_t AColor) { return int((AColor >> 8) & 0xFF); }

TEST_F(ViewportTest, ClampsTheSettingsAndKeepsThemAcrossRenderers) {
  auto* V = MakeScene();
  V->SetEmissiveBlur(20);
  V->SetFXAA(-1);
  V->SetShadowStrength(12);
  V->SetGlobalIllumSoftness(-1);
  V->SetGlobalIllumDetail(9);
  V->SetReflectionStrength(3);
  V->SetTranslucentSaturation(0.75f);
  for (TRendererType T : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) V->SetRendererType(T);
  auto* R = dynamic_cast<TCompositeRenderer*>(V->MainPassRenderer());
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->EmissiveBlur(), 15);
  EXPECT_EQ(R->FXAA(), 0);
  EXPECT_EQ(R->ShadowStrength(), 10.0f);
  EXPECT_EQ(R->GlobalIllumSoftness(), 0.0f);
  EXPECT_EQ(V->GetGlobalIllumDetail(), 9);
  EXPECT_EQ(R->ReflectionStrength(), 3.0f);
  EXPECT_EQ(R->Saturation().Y, 0.75f);
}

TEST_F(ViewportTest, FrameRateStepFollowsTheDisplayWithVSync) {
  struct {
    int Display;
    bool VSync;
    int Step;
  } const Cases[] = {{50, true, 20}, {0, true, 16}, {50, false, 16}, {144, true, 16}};
  const auto Saved = TVexarisViewport::DisplayFrequencyQuery;
  for (const auto& C : Cases) {
    TVexarisViewport::DisplayFrequencyQuery = [&] { return C.Display; };
    TVexarisViewport V(FForm);
    V.SetVSync(C.VSync);
    V.SetFixedFrameRate(60);
    EXPECT_EQ(V.FrameRateStep(), C.Step) << C.Display << " Hz, vsync " << C.VSync;
    EXPECT_EQ(V.FixedIntervalTimer()->Interval(), C.Step);
  }
  TVexarisViewport::DisplayFrequencyQuery = Saved;
  TVexarisViewport V(FForm);
  for (int Bad : {0, -5}) EXPECT_THROW(V.SetFixedFrameRate(Bad), EArgumentOutOfRangeException);
  EXPECT_EQ(V.FixedFrameRate(), 60);
}

TEST_F(ViewportTest, NoOwnerAndIllegalSizeAreRefused) {
  try {
    TVexarisViewport V(nullptr);
    FAIL() << "made without owner";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "owner component not set");
  }
  auto* V = MakeScene();
  V->SetAlign(TAlignLayout::None);  // sized by the test, not by the form
  const TPoint Before = V->MainPassRenderer()->Size();
  TLogCapture Log;
  V->SetSize(0.4f, 48);
  ASSERT_EQ(V->Width(), 0.4f);
  EXPECT_TRUE(Log.Contains("ERROR: Illegal viewport resize(0, 48)"));
  EXPECT_EQ(V->MainPassRenderer()->Size().X, Before.X);
}

// A size beyond what the context supports per side renders smaller in the same proportions,
// with a warning, and the frame goes on; a size beyond the memory budget is capped the same way.
TEST_F(ViewportTest, OversizedViewportsRenderCappedAndTheFrameGoesOn) {
  auto* V = MakeScene();
  V->SetAlign(TAlignLayout::None);  // sized by the test, not by the form
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  const int MaxSide = TContextManager::DefaultContextClass()->MaxTextureSize();
  ASSERT_GT(MaxSide, 0);
  {
    TLogCapture Log;
    EXPECT_NO_THROW(V->SetSize(float(MaxSide) + 3616, 16));
    const TPoint S = V->MainPassRenderer()->Size();
    EXPECT_EQ(S.X, MaxSide);
    EXPECT_EQ(S.Y, int(16.0 * MaxSide / (MaxSide + 3616)));
    EXPECT_TRUE(Log.Contains("<WARNING> ")) << "the cap is logged";
    EXPECT_TRUE(Log.Contains(std::to_string(MaxSide + 3616) + "x16"));
    EXPECT_NO_THROW(FForm->PaintForm());
  }
  {
    TLogCapture Log;
    V->SetSize(64, 48);
    EXPECT_EQ(V->MainPassRenderer()->Size(), TPoint(64, 48));
    EXPECT_FALSE(Log.Contains("<WARNING> "));
    EXPECT_GT(Green(PaintAndRead(32, 24)), 200) << "the cube is drawn again at the small size";
  }
  struct {
    TMultisample Samples;
    int PerSample;
  } const Budgets[] = {{TMultisample::None, 0}, {TMultisample::TwoSamples, 2}, {TMultisample::FourSamples, 4}};
  for (const auto& B : Budgets) {
    TLogCapture Log;
    const TPoint S = CapRendererSize(TPoint(10000, 10000), B.Samples, "test");
    const std::int64_t Bytes =
        std::int64_t(S.X) * S.Y * (RendererBytesPerPixel + RendererBytesPerSample * B.PerSample);
    EXPECT_LE(Bytes, RendererMemoryBudget);
    EXPECT_GT(Bytes, RendererMemoryBudget * 9 / 10) << "capped no further than the budget asks";
    EXPECT_EQ(S.X, S.Y);
    EXPECT_TRUE(Log.Contains("<WARNING> test: a frame of 10000x10000"));
  }
}

TEST_F(ViewportTest, DesignCameraStoredAsNoCamera) {
  auto* V = MakeScene();
  EXPECT_EQ(V->CurrentCamera(), FCamera);
  V->SetCamera(V->GetDesignCamera());
  EXPECT_EQ(V->Camera(), nullptr);
  EXPECT_EQ(V->CurrentCamera(), V->GetDesignCamera());
  V->SetCamera(FCamera);
  delete FCamera;
  EXPECT_EQ(V->Camera(), nullptr) << "a freed camera is forgotten";
}

// Viewports among siblings under one form: an empty one is still told when its camera is freed
// (linked, wherever the camera lives), and one that draws objects keeps drawing after it.
TEST_F(ViewportTest, ViewportsAmongSiblingsDropWhatTheyReferToWhenItIsFreed) {
  auto* Empty = new TVexarisViewport(FForm);
  auto* Cam = new TCamera(FForm);
  Empty->SetCamera(Cam);
  auto* V = MakeScene();
  FForm->PaintForm();
  ASSERT_EQ(V->Lights(), std::vector<TLight*>{FLight});
  ASSERT_EQ(Empty->Camera(), Cam);
  // A sibling comes and goes: the form decides again who hears it.
  delete new TComponent(FForm);
  delete Cam;
  EXPECT_EQ(Empty->Camera(), nullptr);
  EXPECT_EQ(V->Camera(), FCamera);
  EXPECT_NO_THROW(FForm->PaintForm());
}

// The light list lasts from one frame to the next: a light freed between them leaves it, whether it
// was still under the viewport, moved out first, or owned by a component the viewport does not hear.
TEST_F(ViewportTest, AFreedLightLeavesTheLightListAtOnce) {
  struct TCase {
    const char* Name;
    bool MoveOutFirst;
    bool OwnedElsewhere;
  };
  for (const TCase& Case : {TCase{"under the viewport", false, false}, TCase{"moved out first", true, false},
                            TCase{"owned elsewhere", false, true}}) {
    SCOPED_TRACE(Case.Name);
    auto* V = MakeScene();
    auto Elsewhere = std::make_unique<TComponent>(nullptr);
    auto* L = new TLight(Case.OwnedElsewhere ? Elsewhere.get() : static_cast<TComponent*>(FForm));
    L->SetParent(FCamera);
    FForm->PaintForm();
    const std::vector<TLight*> Before = V->Lights();
    ASSERT_EQ(Before.size(), 2u);
    ASSERT_NE(std::find(Before.begin(), Before.end(), L), Before.end());
    const auto Gone = reinterpret_cast<std::uintptr_t>(L);
    if (Case.MoveOutFirst) L->SetParent(nullptr);
    delete L;
    // Compared as addresses: the light is gone.
    std::vector<std::uintptr_t> After;
    for (TLight* Each : V->Lights()) After.push_back(reinterpret_cast<std::uintptr_t>(Each));
    EXPECT_EQ(std::count(After.begin(), After.end(), Gone), 0);
    EXPECT_EQ(V->Lights(), std::vector<TLight*>{FLight});
    EXPECT_NO_THROW(FForm->PaintForm());
    EXPECT_EQ(V->Lights(), std::vector<TLight*>{FLight});
    delete V;
  }
}

TEST_F(ViewportTest, MultisampleWritesReachTheRenderer) {
  auto* V = MakeScene();
  EXPECT_EQ(V->Multisample(), TMultisample::TwoSamples);
  for (TMultisample M : {TMultisample::FourSamples, TMultisample::None}) {
    V->SetMultisample(M);
    EXPECT_EQ(V->Multisample(), M);
    EXPECT_EQ(V->MainPassRenderer()->Multisample(), M);
    EXPECT_EQ(V->MainPassRenderer()->SharedContext()->Multisample(), M);
  }
}

TEST_F(ViewportTest, RendersTheLitCubeIntoTheForm) {
  auto* V = MakeScene();
  V->SetColor(0xFF0000FF);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  const std::uint32_t Center = PaintAndRead(32, 24);
  const std::uint32_t Corner = PaintAndRead(2, 2);
  EXPECT_EQ(Corner & 0xFFFFFF, 0x0000FFu) << "the background is the viewport's colour";
  // The face towards the light: ambient plus full diffuse of a white light, grey not colour.
  EXPECT_GT(Green(Center), 200);
  EXPECT_EQ((Center >> 16) & 0xFF, Center & 0xFF);
  // With the light across the face, the face shows its ambient share only.
  FLight->RotationAngle().SetY(90);
  EXPECT_GT(Green(PaintAndRead(32, 24)), 30);
  EXPECT_LT(Green(PaintAndRead(32, 24)), 120);
}

// Multisampling as the setting says, FXAA off: a cube face turned about the view axis against a
// black background. Single-sampled, every pixel is the face's colour or the background; with
// samples the pixels its edges cross partly take a share of both (a driver may give more samples
// than asked: llvmpipe makes four of two, so only four is checked for quarter levels).
TEST_F(ViewportTest, MultisampleGivesPartlyCoveredEdgePixels) {
  FForm->SetClientSize(160, 120);
  auto* V = MakeScene();
  V->SetSize(160, 120);
  V->SetFXAA(0);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  Cube->RotationAngle().SetZ(30);
  struct TCount {
    int Partial = 0;   // neither background nor face
    int Quarters = 0;  // partial, and clearly off half the face's colour
    int Face = 0;
  };
  auto Count = [&](TMultisample AMultisample) {
    V->SetMultisample(AMultisample);
    FForm->PaintForm();
    const TBitmap& B = FForm->Bitmap();
    int FaceGreen = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) FaceGreen = std::max(FaceGreen, int(B.Bits()[Y * B.BytesPerLine() + X * 4 + 1]));
    TCount C;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) {
        const int G = B.Bits()[Y * B.BytesPerLine() + X * 4 + 1];
        if (G > 12 && G < FaceGreen - 12) {
          ++C.Partial;
          if (std::abs(G - FaceGreen / 2) > FaceGreen / 8) ++C.Quarters;
        }
        if (G >= FaceGreen - 2) ++C.Face;
      }
    return C;
  };
  const TCount None = Count(TMultisample::None), Two = Count(TMultisample::TwoSamples),
               Four = Count(TMultisample::FourSamples);
  ASSERT_GT(None.Face, 200) << "the face is in the picture";
  EXPECT_EQ(None.Partial, 0) << "one sample covers a pixel or not";
  EXPECT_GT(Two.Partial, 20) << "two samples";
  EXPECT_GT(Four.Partial, 20) << "four samples";
  EXPECT_GT(Four.Quarters, 10) << "four samples also cover a quarter or three quarters";
  // The resolve keeps the face where it was: its inner pixels stay the face's colour.
  EXPECT_GT(Four.Face, None.Face * 8 / 10);
}

int GDepthBlits = 0;

void APIENTRY CountingBlitFramebuffer(GLint ASrcX0, GLint ASrcY0, GLint ASrcX1, GLint ASrcY1, GLint ADstX0,
                                      GLint ADstY0, GLint ADstX1, GLint ADstY1, GLbitfield AMask, GLenum AFilter) {
  if (AMask & GL_DEPTH_BUFFER_BIT) ++GDepthBlits;
  TGLHooks::Loaded().glBlitFramebuffer(ASrcX0, ASrcY0, ASrcX1, ASrcY1, ADstX0, ADstY0, ADstX1, ADstY1,
                                                    AMask, AFilter);
}

// A multisampled frame hands its depth to the single-sampled targets only when a translucent
// object draws against it: an opaque scene resolves no depth, and a translucent cube behind an
// opaque one is still hidden where the opaque one covers it and shows beside it.
TEST_F(ViewportTest, DepthReachesTranslucentObjectsOnlyWhenOneDraws) {
  auto* V = MakeScene();
  ASSERT_NE(V->Multisample(), TMultisample::None);
  V->SetColor(0xFF0000FF);
  V->SetFXAA(0);
  auto* Front = new TVexarisCube(FForm);
  Front->SetParent(V);
  Front->Position().SetZ(-1);
  auto* Behind = new TVexarisCube(FForm);
  Behind->SetOpaque(false);
  Behind->SetWidth(3);
  Behind->SetHeight(3);
  Behind->Position().SetZ(1);
  struct {
    const char* Name;
    bool Translucent;
    int DepthBlits;
  } const Cases[] = {{"opaque only", false, 0}, {"a translucent cube behind", true, 1}};
  std::uint32_t OpaqueCentre = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Behind->SetParent(Case.Translucent ? V : nullptr);
    FForm->PaintForm();  // the first frame after a change may set up its targets
    TGLHookScope Hooks;
    GDepthBlits = 0;
    TGLHooks::Replace(TGLFunc::glBlitFramebuffer, &CountingBlitFramebuffer);
    const std::uint32_t Centre = PaintAndRead(32, 24);
    const std::uint32_t Beside = PaintAndRead(32, 12);
    TGLHooks::Restore(TGLFunc::glBlitFramebuffer);
    EXPECT_EQ(GDepthBlits, Case.DepthBlits * 2) << "two frames";
    ASSERT_GT(Green(Centre), 100) << "the opaque cube";
    if (!Case.Translucent) {
      OpaqueCentre = Centre;
      EXPECT_EQ(Beside & 0xFFFFFF, 0x0000FFu) << "the background";
      continue;
    }
    EXPECT_EQ(Centre, OpaqueCentre) << "the translucent cube is behind the opaque one";
    EXPECT_NE(Beside & 0xFFFFFF, 0x0000FFu) << "the translucent cube shows beside the opaque one";
  }
}

// Where nothing was drawn the picture is composed by one clear: each frame must equal the frame
// composed over the whole screen, byte for byte. Whatever may draw outside the boxes of the
// objects drawn (blurred emitted light, global illumination, saturation, a program or a handler
// that moves or adds geometry, a corner behind the eye) keeps the whole-screen composition, and
// the bound follows the vertices the GPU really holds (a refresh still queued draws the old ones).
TEST_F(ViewportTest, AFrameComposedWhereObjectsDrewEqualsTheWholeScreenComposition) {
  const auto Cube = [this](TVexarisViewport* AV, float AX, float AY, float ASize) {
    auto* C = new TVexarisCube(FForm);
    C->SetWidth(ASize);
    C->SetHeight(ASize);
    C->SetDepth(ASize);
    C->Position().SetX(AX);
    C->Position().SetY(AY);
    C->SetParent(AV);
    return C;
  };
  const auto Material = [this](TVexarisMesh* AMesh) {
    auto* M = new TVexarisDefaultMaterialSource(FForm);
    AMesh->SetMaterialSource(M);
    return M;
  };
  const auto Emissive = [Cube, Material](TVexarisViewport* AV) {
    Material(Cube(AV, 1.2f, -0.8f, 0.6f))->SetEmissive(0xFFFF4000);
  };
  // Moves every vertex of the cube's definition by ADx and uploads them again.
  const auto MoveVertices = [](TVexarisCube* ACube, float ADx, bool ATellBox, bool AQueued) {
    auto* D = dynamic_cast<TMeshDef*>(ACube->Def());
    ASSERT_NE(D, nullptr);
    TVertexBuffer* VB = D->VertexSource();
    for (int I = 0; I < VB->Length(); ++I) VB->SetVertices(I, VB->Vertices(I) + TPoint3D::Create(ADx, 0, 0));
    if (ATellBox) D->BoundingBoxChanged();
    // Asked for from another thread, the upload waits for the main thread's queue.
    if (AQueued) std::thread([D] { D->RefreshMeshBuffer(true); }).join();
    else D->RefreshMeshBuffer(false);
  };
  TVexarisCube* Moved = nullptr;
  struct {
    const char* Name;
    std::function<void(TVexarisViewport*)> Make;
    int Limited;  // 1: composed where drawn, 0: over the whole screen, -1: either
    // Run once the scene has been drawn; the pictures are compared before and after the main
    // thread's queue runs again.
    std::function<void()> Change;
    // The change shows only once the queue has run.
    bool Queued = false;
  } const Cases[] = {
      {"objects at the edges",
       [&](TVexarisViewport* V) {
         Cube(V, 2.6f, 1.9f, 1.0f);
         Cube(V, -2.9f, -0.4f, 0.8f);
       },
       1, nullptr},
      {"a translucent object",
       [&](TVexarisViewport* V) {
         Cube(V, -0.5f, 0, 1.0f);
         Cube(V, 1.0f, 0.6f, 1.4f)->SetOpaque(false);
       },
       1, nullptr},
      {"an emissive object", [&](TVexarisViewport* V) { V->SetEmissiveBlur(0), Emissive(V); }, 1, nullptr},
      {"an emissive object, blurred", [&](TVexarisViewport* V) { V->SetEmissiveBlur(3), Emissive(V); }, 0, nullptr},
      {"another background colour",
       [&](TVexarisViewport* V) {
         V->SetColor(0xFF336699);
         Cube(V, 0.3f, 0.2f, 1.0f);
       },
       1, nullptr},
      {"nothing drawn", [&](TVexarisViewport* V) { V->SetColor(0xFF80C040); }, 1, nullptr},
      {"four smoothing steps",
       [&](TVexarisViewport* V) {
         V->SetFXAA(4);
         Cube(V, 0.4f, -0.3f, 1.2f)->RotationAngle().SetZ(30);
       },
       1, nullptr},
      {"no smoothing", [&](TVexarisViewport* V) { V->SetFXAA(0), Cube(V, 0.4f, -0.3f, 1.2f); }, 1, nullptr},
      {"a displacement-mapped material",
       [&](TVexarisViewport* V) { Material(Cube(V, 0, 0, 1.0f))->SetUseDisplacementMapping(true); }, 0, nullptr},
      {"the user's vertex code moving the picture",
       [&](TVexarisViewport* V) {
         Material(Cube(V, 0, 0, 1.0f))
             ->SetVertexShader({"void VertexShader(inout TLocals DATA){",
                                "  DATA.WorldViewProjVertPos.x += 0.6 * DATA.WorldViewProjVertPos.w;", "}"});
       },
       0, nullptr},
      {"the user's drawing in a render handler",
       [&](TVexarisViewport* V) {
         Cube(V, -1.5f, 0, 0.5f)->OnRender = [](TObject*, TContext3D* AContext) {
           AContext->FillCube(TPoint3D::Create(5, 0, 0), TPoint3D::Create(1, 1, 1), 1, 0xFF00FF00);
         };
       },
       0, nullptr},
      {"an object reaching behind the eye", [&](TVexarisViewport* V) { Cube(V, 0, 0, 12.0f); }, 0, nullptr},
      {"saturation", [&](TVexarisViewport* V) { V->SetOpaqueSaturation(0.5f), Cube(V, 0, 0, 1.0f); }, 0, nullptr},
      {"global illumination", [&](TVexarisViewport* V) { V->SetGlobalIllumDetail(1), Cube(V, 0, 0, 1.0f); }, -1,
       nullptr},
      {"vertices moved without telling the box",
       [&](TVexarisViewport* V) { Moved = Cube(V, -1.0f, 0, 1.0f); }, 1,
       [&] { MoveVertices(Moved, 1.8f, false, false); }},
      {"vertices moved, their upload still queued",
       [&](TVexarisViewport* V) { Moved = Cube(V, -1.0f, 0, 1.0f); }, 1,
       [&] { MoveVertices(Moved, 1.8f, true, true); }, true},
  };
  const auto Picture = [this] {
    FForm->PaintForm();
    FForm->PaintForm();  // the first frame after a change may set up its targets
    const TBitmap& B = FForm->Bitmap();
    return std::vector<std::uint8_t>(B.Bits(), B.Bits() + std::size_t(B.Height()) * B.BytesPerLine());
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(64, 48);
    FForm->SetFill(0xFF000000);
    auto* V = MakeScene();
    V->SetEmissiveBlur(0);
    Case.Make(V);
    // As the application's loop does between frames: the static geometry reaches the GPU.
    TThread::CheckSynchronize(0);
    auto* R = dynamic_cast<TCompositeRenderer*>(V->MainPassRenderer());
    ASSERT_NE(R, nullptr);
    const auto Compare = [&] {
      R->SetComposeWholeScreen(false);
      const std::vector<std::uint8_t> Fast = Picture();
      // The smoothing after the composition is limited with it.
      auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(R->DeferredCompositeCtrl());
      TVexarisRenderPassController* F = R->FXAA() > 0 ? R->FXAACtrl() : nullptr;
      EXPECT_TRUE(P && (Case.Limited < 0 || P->Limited() == (Case.Limited == 1)));
      EXPECT_TRUE(!F || F->Limited() == P->Limited());
      R->SetComposeWholeScreen(true);
      const std::vector<std::uint8_t> Whole = Picture();
      EXPECT_TRUE(P && !P->Limited());
      EXPECT_TRUE(!F || !F->Limited());
      EXPECT_EQ(Fast.size(), Whole.size());
      std::size_t Differ = 0;
      for (std::size_t I = 0; I < std::min(Fast.size(), Whole.size()); ++I) Differ += Fast[I] != Whole[I];
      EXPECT_EQ(Differ, 0u) << "bytes that differ from the whole-screen composition";
      return Fast;
    };
    const std::vector<std::uint8_t> First = Compare();
    if (!Case.Change) continue;
    Case.Change();
    const std::vector<std::uint8_t> Changed = Compare();
    TThread::CheckSynchronize(0);
    const std::vector<std::uint8_t> Settled = Compare();
    // The cube moved; a queued upload drew the old vertices until it ran.
    EXPECT_NE(First, Settled);
    EXPECT_EQ(Case.Queued, Changed != Settled);
  }
}

TEST_F(ViewportTest, FramesWhileUpdatingKeepTheLastPicture) {
  auto* V = MakeScene();
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  const std::uint32_t Before = PaintAndRead(32, 24);
  ASSERT_GT(Green(Before), 200);
  V->BeginUpdate();
  EXPECT_EQ(PaintAndRead(32, 24), Before) << "a frame during an update is not drawn empty";
  V->EndUpdate();
  EXPECT_EQ(PaintAndRead(32, 24), Before);
}

TEST_F(ViewportTest, CullingRule) {
  auto* V = MakeScene();
  V->SetFrustumCulling(false);
  // Behind the camera: a framework object opting out of culling is drawn, a platform one is not.
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetOpaque(false);
  Cube->SetFrustumCullingCheck(false);
  Cube->Position().SetZ(-20);
  Cube->SetParent(V);
  auto* Plain = new TDummy(FForm);
  auto* Box = new TControl3D(FForm);
  Box->Position().SetZ(-20);
  Box->SetParent(V);
  Plain->SetParent(V);
  FForm->PaintForm();
  // Translucent walk (the last): camera, light, the opted-out cube and the dummy; not the box.
  EXPECT_EQ(V->Diagnostics().RenderedObjects, 4);
  const auto& L = V->RenderingList();
  EXPECT_NE(std::find(L.begin(), L.end(), Box), L.end()) << "listed, then culled";
  Box->Position().SetZ(0);
  FForm->PaintForm();
  EXPECT_EQ(V->Diagnostics().RenderedObjects, 5);
}

TEST_F(ViewportTest, InvisibleParentHidesItsSubtree) {
  auto* V = MakeScene();
  auto* Group = new TDummy(FForm);
  Group->SetParent(V);
  auto* Child = new TVexarisCube(FForm);
  Child->SetParent(Group);
  V->CollectRenderingList();
  auto Listed = [&](TControl3D* C) {
    const auto& L = V->RenderingList();
    return std::find(L.begin(), L.end(), C) != L.end();
  };
  EXPECT_TRUE(Listed(Group));
  EXPECT_TRUE(Listed(Child));
  Group->SetVisible(false);
  V->CollectRenderingList();
  EXPECT_TRUE(Listed(Group));
  EXPECT_FALSE(Listed(Child));
}

TEST_F(ViewportTest, ScreenshotIsTheLastFrame) {
  auto* V = MakeScene();
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  FForm->PaintForm();
  const std::unique_ptr<TBitmap> Shot = V->MakeScreenshot();
  ASSERT_EQ(Shot->Width(), 64);
  ASSERT_EQ(Shot->Height(), 48);
  const TBitmap& Form = FForm->Bitmap();
  for (int Y : {2, 24})
    for (int X : {2, 32})
      EXPECT_EQ(0, std::memcmp(Shot->Bits() + std::size_t(Y) * Shot->BytesPerLine() + X * 4,
                               Form.Bits() + std::size_t(Y) * Form.BytesPerLine() + X * 4, 3))
          << X << "," << Y;
}

// Hand-written GL through `gl` in a render handler that makes, binds, fills, points at, draws
// from or deletes its own vertex and index buffers: the framework's objects draw after it exactly
// as without it, on this frame and the next ones.
TEST_F(ViewportTest, HandWrittenBufferBindingsLeaveTheSceneAsItWas) {
  GLuint Buffers[2] = {0, 0};
  GLint LeftArray = -1, LeftElements = -1;
  const float Triangle[9] = {0, 0, 2, 1, 0, 2, 0, 1, 2};  // beyond the far plane: it draws nothing
  const std::uint16_t Indices[3] = {0, 1, 2};
  auto Fill = [&](GLenum ATarget, GLuint ABuffer, const void* AData, GLsizeiptr ASize) {
    gl.glBindBuffer(ATarget, ABuffer);
    gl.glBufferData(ATarget, ASize, AData, GL_STATIC_DRAW);
  };
  struct {
    const char* Name;
    std::function<void()> Code;
    bool LeavesArray, LeavesElements;  // bound when the code ends
  } const Cases[] = {
      {"an array buffer left bound", [&] { Fill(GL_ARRAY_BUFFER, Buffers[0], Triangle, sizeof Triangle); }, true, false},
      {"an element buffer left bound", [&] { Fill(GL_ELEMENT_ARRAY_BUFFER, Buffers[1], Indices, sizeof Indices); },
       false, true},
      {"an attribute array pointing into its buffer",
       [&] {
         Fill(GL_ARRAY_BUFFER, Buffers[0], Triangle, sizeof Triangle);
         gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
         gl.glEnableVertexAttribArray(0);
       },
       true, false},
      {"a draw from both buffers, everything left as it was",
       [&] {
         Fill(GL_ARRAY_BUFFER, Buffers[0], Triangle, sizeof Triangle);
         Fill(GL_ELEMENT_ARRAY_BUFFER, Buffers[1], Indices, sizeof Indices);
         gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
         gl.glEnableVertexAttribArray(0);
         gl.glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
       },
       true, true},
      {"both buffers bound, then unbound",
       [&] {
         Fill(GL_ARRAY_BUFFER, Buffers[0], Triangle, sizeof Triangle);
         Fill(GL_ELEMENT_ARRAY_BUFFER, Buffers[1], Indices, sizeof Indices);
         gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
         gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
       },
       false, false},
  };
  const char* Current = nullptr;  // the case whose code the handler runs
  auto* V = MakeScene();
  auto* Hand = new TDummy(FForm);
  Hand->OnRender = [&](TObject*, TContext3D*) {
    if (!Current) return;
    if (!Buffers[0]) gl.glGenBuffers(2, Buffers);
    for (const auto& C : Cases)
      if (C.Name == Current) C.Code();
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &LeftArray);
    gl.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &LeftElements);
  };
  const TAlphaColor Colours[3] = {0xFFE04020, 0xFF20A0E0, 0xFF60E060};
  for (int I = 0; I < 3; ++I) {
    auto* Cube = new TVexarisCube(FForm);
    Cube->Position().SetPoint(TPoint3D::Create(-1.6f + 1.6f * I, 0.3f * I - 0.3f, 0));
    Cube->RotationAngle().SetPoint(TPoint3D::Create(20.0f * I + 10, 35, 0));
    auto* M = new TVexarisDefaultMaterialSource(FForm);
    M->SetColor(Colours[I]);
    Cube->SetMaterialSource(M);
    Cube->SetParent(V);
  }
  // Drawn after the cubes, and followed by the framework's drawing from client memory (a box
  // filled by another handler).
  Hand->SetParent(V);
  auto* After = new TDummy(FForm);
  After->OnRender = [](TObject*, TContext3D* AContext) {
    AContext->FillCube(TPoint3D::Create(0, -1.2f, 0), TPoint3D::Create(0.8f, 0.5f, 0.8f), 1, 0xFFFFC000);
  };
  After->SetParent(V);
  const auto Frame = [this] {
    FForm->PaintForm();
    // As the application's loop does between frames: the static geometry reaches the GPU.
    TThread::CheckSynchronize(0);
    const TBitmap& B = FForm->Bitmap();
    return std::vector<std::uint8_t>(B.Bits(), B.Bits() + std::size_t(B.Height()) * B.BytesPerLine());
  };
  Frame();
  const std::vector<std::uint8_t> Reference = Frame();
  int Lit = 0;
  for (std::size_t I = 0; I + 3 < Reference.size(); I += 4) Lit += Reference[I] + Reference[I + 1] + Reference[I + 2] > 60;
  ASSERT_GT(Lit, 300) << "the cubes show";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Current = C.Name;
    for (int Round = 0; Round < 3; ++Round) {
      const Testing::TPictureOnFailure Keep([&] { return &FForm->Bitmap(); },
                                            std::string("hand-written-gl-") + C.Name + "-" + std::to_string(Round));
      LeftArray = LeftElements = -1;
      const std::vector<std::uint8_t> Picture = Frame();
      // The hand-written code ran and left what it bound.
      EXPECT_EQ(LeftArray, GLint(C.LeavesArray ? Buffers[0] : 0)) << "round " << Round;
      EXPECT_EQ(LeftElements, GLint(C.LeavesElements ? Buffers[1] : 0)) << "round " << Round;
      int Differ = 0;
      for (std::size_t I = 0; I < Picture.size(); ++I) Differ += Picture[I] != Reference[I];
      EXPECT_EQ(Differ, 0) << "round " << Round;
    }
    Current = nullptr;
    Frame();
  }
  gl.glDeleteBuffers(2, Buffers);
}

// A click on a face picks that face wherever it lands, the diagonal its two triangles share
// included: a face is convex, so a point whose four neighbours pick the cube picks it too. The
// camera looks at the face's centre, so the rays of the pixels on the view's diagonals run
// exactly along the face's.
TEST_F(ViewportTest, PickingHitsAFaceOnItsDiagonals) {
  struct {
    const char* Name;
    TPoint3D Rotation;
    TPoint3D Scale;
  } const Cases[] = {
      {"front face", TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 1, 1)},
      {"side face", TPoint3D::Create(0, 90, 0), TPoint3D::Create(1, 1, 1)},
      {"top face", TPoint3D::Create(90, 0, 0), TPoint3D::Create(1, 1, 1)},
      {"back face", TPoint3D::Create(0, 180, 0), TPoint3D::Create(1.5f, 1.5f, 1.5f)},
  };
  constexpr int N = 66;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(N, N);
    auto* V = MakeScene();
    V->SetSize(N, N);
    auto* Behind = new TVexarisCube(FForm);
    Behind->Position().SetZ(4);
    Behind->SetWidth(20), Behind->SetHeight(20);
    Behind->SetParent(V);
    auto* Cube = new TVexarisCube(FForm);
    Cube->RotationAngle().SetPoint(C.Rotation);
    Cube->Scale().SetPoint(C.Scale);
    Cube->SetParent(V);
    FForm->PaintForm();
    std::vector<TControl3D*> Picked(N * N);
    int OnCube = 0;
    for (int Y = 0; Y < N; ++Y)
      for (int X = 0; X < N; ++X) {
        Picked[Y * N + X] = V->RayCastIntersect(TPointF(X + 0.5f, Y + 0.5f));
        OnCube += Picked[Y * N + X] == Cube;
      }
    ASSERT_GT(OnCube, 100);
    int Missed = 0;
    for (int Y = 1; Y + 1 < N; ++Y)
      for (int X = 1; X + 1 < N; ++X) {
        const auto At = [&](int AX, int AY) { return Picked[AY * N + AX]; };
        if (At(X - 1, Y) == Cube && At(X + 1, Y) == Cube && At(X, Y - 1) == Cube && At(X, Y + 1) == Cube &&
            At(X, Y) != Cube) {
          ++Missed;
          ADD_FAILURE() << "pixel " << X << "," << Y << " picks " << (At(X, Y) == Behind ? "the cube behind" : "nothing");
        }
      }
    EXPECT_EQ(Missed, 0);
  }
}

TEST_F(ViewportTest, PickingReturnsTheNearestHitEveryTime) {
  auto* V = MakeScene();
  auto* Far = new TVexarisCube(FForm);
  Far->SetParent(V);
  auto* Near = new TVexarisCube(FForm);
  Near->Position().SetZ(-2);
  Near->SetParent(V);
  auto* Aside = new TVexarisCube(FForm);
  Aside->Position().SetX(30);
  Aside->SetParent(V);
  FForm->PaintForm();
  for (int Round = 0; Round < 2; ++Round) {
    EXPECT_EQ(V->RayCastIntersect(TPointF(32, 24)), Near) << "round " << Round;
    EXPECT_EQ(V->ObjectAtPoint(TPointF(32, 24)), Near) << "round " << Round;
  }
  EXPECT_EQ(V->RayCastIntersect(TPointF(2, 2)), nullptr);
  EXPECT_EQ(V->ObjectAtPoint(TPointF(2, 2)), V) << "no 3D hit: the viewport itself";
  EXPECT_EQ(V->ObjectAtPoint(TPointF(100, 24)), nullptr) << "outside the viewport";
  Near->SetHitTest(false);
  EXPECT_EQ(V->RayCastIntersect(TPointF(32, 24)), Far);
}

TEST_F(ViewportTest, DestroyingWithARunningTimerDoesNotDeadlock) {
  for (int Round = 0; Round < 3; ++Round) {
    auto* V = MakeScene();
    new TVexarisCube(FForm);
    V->SetUseFixedFrameRate(true);
    FForm->PaintForm();  // the paint starts the timer
    ASSERT_TRUE(V->FixedIntervalTimer()->Active());
    // Let ticks queue up on the main thread, unserved, then free the viewport.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const auto Start = std::chrono::steady_clock::now();
    delete V;
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
    FApp->ProcessMessages();
  }
}

}  // namespace
}  // namespace Vexaris

namespace Vexaris {
namespace {

// What a rebuild gives: the direct 3D children but the design camera, sky boxes first.
std::vector<TControl3D*> DirectList(TVexarisViewport* V) {
  std::vector<TControl3D*> L;
  for (TFmxObject* O : V->ChildrenList())
    if (auto* C = dynamic_cast<TControl3D*>(O); C && C != V->GetDesignCameraController()) L.push_back(C);
  std::stable_partition(L.begin(), L.end(), [](TControl3D* C) { return dynamic_cast<TVexarisSkyBox*>(C) != nullptr; });
  return L;
}

// Children added (last or in between), removed, freed and moved under another parent, sky boxes
// among them, with a frame's flat list in between: after each change the list is a rebuild's.
TEST_F(ViewportTest, RenderingListFollowsAddedAndRemovedChildrenAsARebuildWould) {
  auto* V = MakeScene();
  auto* Elsewhere = new TDummy(FForm);
  std::mt19937 Rng(34);
  std::vector<TControl3D*> Made;
  bool Flat = false;  // a frame's list stands until the viewport's children change
  for (int Step = 0; Step < 400; ++Step) {
    const int Op = int(Rng() % 6);
    const std::string What = "step " + std::to_string(Step) + " op " + std::to_string(Op);
    const auto Any = [&]() -> TControl3D* { return Made.empty() ? nullptr : Made[Rng() % Made.size()]; };
    switch (Op) {
      case 0:
      case 1: {
        TControl3D* C = Rng() % 4 == 0 ? static_cast<TControl3D*>(new TVexarisSkyBox(FForm)) : new TDummy(FForm);
        Made.push_back(C);
        if (Op == 0) C->SetParent(V);
        else V->InsertObject(int(Rng() % unsigned(V->ChildrenCount() + 1)), C);
        Flat = false;
        break;
      }
      case 2:
        if (TControl3D* C = Any()) {
          Flat = Flat && C->Parent() != V;
          C->SetParent(Rng() % 2 ? nullptr : Elsewhere);
        }
        break;
      case 3:
        if (TControl3D* C = Any()) {
          Flat = Flat && C->Parent() != V;
          std::erase(Made, C);
          delete C;
        }
        break;
      case 4:
        if (TControl3D* C = Any()) {
          Flat = Flat && C->Parent() == V;
          C->SetParent(V);
        }
        break;
      case 5:
        V->CollectRenderingList();
        Flat = true;
        break;
    }
    if (!Flat) {
      ASSERT_EQ(V->RenderingList(), DirectList(V)) << What;
    }
  }
}

// Objects added to the viewport one by one and freed with the form: each costs the same few
// steps however many siblings it has.
TEST_F(ViewportTest, ManyChildrenComeAndGoAtLinearCost) {
  const int Sizes[2] = {200, 800};
  std::uint64_t Work[2] = {};
  for (int S = 0; S < 2; ++S) {
    auto* V = MakeScene();
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) (new TDummy(FForm))->SetParent(V);
    ASSERT_EQ(V->RenderingList(), DirectList(V));
    while (V->ChildrenCount() > 0) delete V->Children(V->ChildrenCount() - 1);
    Work[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    EXPECT_TRUE(V->RenderingList().empty());
    delete V;
  }
  // Four times the children: about four times the work (sixteen when each change walks them all).
  EXPECT_LE(double(Work[1]) / double(std::max<std::uint64_t>(Work[0], 1)), 5.0) << Work[0] << " -> " << Work[1];
}

}  // namespace
}  // namespace Vexaris
