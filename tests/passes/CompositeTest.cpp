/*
 * The tests run a renderer's composite step on a tiny hand-made G-buffer and compare the picture
 * with the same formula computed on the CPU. MakeGBuffer builds the input, TRig owns a fake
 * viewport with an applied renderer and uploads that input, and Reference supplies the expected
 * colour of a pixel. A test sets the renderer's options, calls Fill and then Composite, and
 * afterwards reads back the composite texture, counted GL calls or the passes' frame counts. The
 * last tests skip TRig to see which error is raised when a required pass does not exist.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Exceptions.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using CompositeTest = GLTest;

// MakeGBuffer divides by W - 1 and H - 1, so both must exceed 1. The emitted light test also reads
// column 3 of rows 1 and 2.
constexpr int W = 8, H = 4;

// Pixels are stored row by row, index Y * W + X. Accum holds translucent colour multiplied by its
// weight, with the weight in the fourth channel; Alpha uses its first channel only.
struct TGBuffer {
  std::vector<TRGBA> Albedo, Accum, Alpha, Emissive;
};

// Pixels with and without translucent fragments, varying across the image.
TGBuffer MakeGBuffer() {
  TGBuffer G;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const float Fx = float(X) / (W - 1), Fy = float(Y) / (H - 1);
      G.Albedo.push_back({Fx, 1.0f - Fx, Fy, 1});
      // Even columns get weight 0 and so take the opaque-only path. Odd columns get 0.5 in the top
      // row up to 1.5 in the last one, and dividing Accum by that weight gives (0.3, 0.6, 0.1) in
      // each of them.
      const float Weight = (X % 2 == 0) ? 0.0f : 0.5f + Fy;
      G.Accum.push_back({0.3f * Weight, 0.6f * Weight, 0.1f * Weight, Weight});
      G.Alpha.push_back({0.25f + 0.5f * Fy, 0, 0, 1});
      // Only rows 1 and 2 emit. Reference ignores these values, so a composition that added them
      // would differ from it there.
      G.Emissive.push_back({Y == 1 ? 0.2f : 0.0f, 0, Y == 2 ? 0.1f : 0.0f, 1});
    }
  return G;
}

std::array<float, 3> Saturate(std::array<float, 3> C, float S) {
  const float L = 0.2125f * C[0] + 0.7154f * C[1] + 0.0721f * C[2];
  for (float& V : C) V = L + (V - L) * S;
  return C;
}

// The composition as the composite program defines it.
std::array<float, 3> Reference(const TGBuffer& G, int I, const TPoint3D& ASat) {
  std::array<float, 3> Opaque{G.Albedo[I][0], G.Albedo[I][1], G.Albedo[I][2]};
  // A saturation of 0.001 or less means "leave the colour alone", not "make it grey". X applies to
  // the opaque colour, Y to the translucent one and Z to their mix.
  if (ASat.X > 0.001f) Opaque = Saturate(Opaque, ASat.X);
  std::array<float, 3> Out = Opaque;
  const float Weight = G.Accum[I][3];
  // The test keeps the division below from dividing by zero. Pixels without translucent fragments
  // stay opaque and also skip the Z saturation.
  if (Weight > 0.00000001f) {
    const float Alpha = G.Alpha[I][0];
    std::array<float, 3> T{G.Accum[I][0] / Weight, G.Accum[I][1] / Weight, G.Accum[I][2] / Weight};
    if (ASat.Y > 0.001f) T = Saturate(T, ASat.Y);
    // For x = 1, y = 0 without saturation, the opaque red 1/7 and translucent red 0.3 mix at alpha
    // 0.25 to 0.107 + 0.075 = 0.182.
    for (int C = 0; C < 3; ++C) Out[C] = Opaque[C] * (1 - Alpha) + T[C] * Alpha;
    if (ASat.Z > 0.001f) Out = Saturate(Out, ASat.Z);
  }
  // Without emissive blur the surface colours already hold the light they emit: it is not added.
  for (int C = 0; C < 3; ++C) Out[C] = std::clamp(Out[C], 0.0f, 1.0f);
  return Out;
}

// Every pixel of AOut is the reference composition of G (and opaque when AOpaque).
void ExpectTheReference(const std::vector<TRGBA>& AOut, const TGBuffer& G, const TPoint3D& ASat, bool AOpaque) {
  // The fatal assertions leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop their own test too.
  for (int I = 0; I < W * H; ++I) {
    const auto Ref = Reference(G, I, ASat);
    for (int C = 0; C < 3; ++C)
      ASSERT_NEAR(AOut[I][C], Ref[C], 3.0f / 255.0f)
          << "saturation (" << ASat.X << "," << ASat.Y << "," << ASat.Z << ") pixel " << I << " channel " << C;
    if (AOpaque) {
      ASSERT_NEAR(AOut[I][3], 1.0f, 1.0f / 255.0f) << "pixel " << I;
    }
  }
}

// A forward renderer that multisamples its frame, as a viewport's does.
class TMultisampledForwardRenderer : public TForwardRenderer {
public:
  TMultisampledForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                               TOnRendererCreateCompositeTexture AEvent)
      : TForwardRenderer(AId, AOwner, AFlags, std::move(AEvent)) {
    // Set in the constructor so that it is in place before TRig calls Apply.
    FMultisample = TMultisample::TwoSamples;
  }
};

struct TRig {
  // V is declared before R, so the viewport exists before the renderer that takes it as owner and
  // outlives it on destruction.
  explicit TRig(TRendererFlags AFlags = {TRendererFlag::IgnoreGlobalIllum}, bool AMultisampled = false) : V(W, H) {
    if (AMultisampled)
      R = TRenderer::New<TMultisampledForwardRenderer>("r", &V, AFlags);
    else
      R = TRenderer::New<TForwardRenderer>("r", &V, AFlags);
    R->Apply();
  }
  void Fill(const TGBuffer& G) {
    UploadRGBA(R->AlbedoTexture(), W, H, G.Albedo);
    UploadRGBA(R->TranslucentAlbedoTexture(), W, H, G.Accum);
    UploadRGBA(R->AlphaTexture(), W, H, G.Alpha);
    UploadRGBA(R->EmissiveTexture(), W, H, G.Emissive);
  }
  void Composite() {
    // A post pass attaches its renderer to the viewport's current one, so R has to be current
    // before it composes.
    V.Current = R.get();
    TRenderContext RC = EmptyRenderContext();
    R->Composite(&RC);
  }
  TFakeViewport V;
  std::unique_ptr<TForwardRenderer> R;
};

TEST_F(CompositeTest, ComposesTheGBufferLikeTheReference) {
  // The last case has X below the 0.001 threshold and Y and Z at 1, which changes nothing: it must
  // look like the case with all zeros.
  const TPoint3D Cases[] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 1.8f, 0}, {0, 0, 0.3f}, {0.0005f, 1.0f, 1.0f}};
  const TGBuffer G = MakeGBuffer();
  for (const TPoint3D& Sat : Cases) {
    TRig Rig;
    Rig.R->SetFXAA(0);
    Rig.R->SetSaturation(Sat);
    Rig.Fill(G);
    Rig.Composite();
    ASSERT_NO_FATAL_FAILURE(ExpectTheReference(ReadRGBA(Rig.R->CompositeTexture()->Texture()), G, Sat, true));
  }
}

TEST_F(CompositeTest, TheQuadsWriteEveryPixelSoOnlyTheDepthIsCleared) {
  const TGBuffer G = MakeGBuffer();
  for (int FXAA : {0, 1}) {
    TRig Rig;
    Rig.R->SetFXAA(FXAA);
    Rig.Fill(G);
    // Whatever the target held before must not show through.
    UploadRGBA(Rig.R->CompositeTexture()->Texture(), W, H, std::vector<TRGBA>(W * H, TRGBA{1, 0, 1, 0}));
    TGLHookScope Hooks;
    // Counting starts after the uploads, so the count covers the composition itself.
    TGLHooks::SetCounting(true);
    Rig.Composite();
    EXPECT_EQ(TGLHooks::Calls(TGLFunc::glClearBufferfv), 1u) << "the composite's depth only; FXAA " << FXAA;
    // FXAA smooths the picture, so the unsmoothed reference applies only when it is off.
    if (FXAA > 0) continue;
    // The last argument also demands alpha 1, which reveals any leftover of the alpha 0 written
    // beforehand.
    ASSERT_NO_FATAL_FAILURE(
        ExpectTheReference(ReadRGBA(Rig.R->CompositeTexture()->Texture()), G, TPoint3D{0, 0, 0}, true));
  }
}

// On a multisampled renderer the screen quads draw straight into the resolved targets: every
// sample of a pixel would be the same, so nothing is resolved and the picture is the reference.
TEST_F(CompositeTest, AMultisampledRendererComposesWithoutResolving) {
  const TGBuffer G = MakeGBuffer();
  for (int FXAA : {0, 1}) {
    TRig Rig({TRendererFlag::IgnoreGlobalIllum}, true);
    // Without a multisampled frame buffer, a count of zero blits would prove nothing.
    ASSERT_NE(Rig.R->VexarisContext()->DefaultMSFrameBuf(), nullptr);
    Rig.R->SetFXAA(FXAA);
    Rig.Fill(G);
    TGLHookScope Hooks;
    TGLHooks::SetCounting(true);
    Rig.Composite();
    EXPECT_EQ(TGLHooks::Calls(TGLFunc::glBlitFramebuffer), 0u) << "FXAA " << FXAA;
    if (FXAA > 0) continue;
    ASSERT_NO_FATAL_FAILURE(
        ExpectTheReference(ReadRGBA(Rig.R->CompositeTexture()->Texture()), G, TPoint3D{0, 0, 0}, false));
  }
}

TEST_F(CompositeTest, EmittedLightIsNotAddedAgainWithoutBlur) {
  TRig Rig(TRendererFlags{TRendererFlag::IgnoreGlobalIllum, TRendererFlag::IgnoreEmissiveBlur});
  Rig.R->SetFXAA(0);
  Rig.R->SetEmissiveBlur(0);
  TGBuffer G = MakeGBuffer();
  for (auto& P : G.Albedo) P = {0.3f, 0, 0, 1};
  // Zero weight removes the translucent layer, leaving the plain albedo to compare with.
  for (auto& P : G.Accum) P = {0, 0, 0, 0};
  Rig.Fill(G);
  Rig.Composite();
  // The albedo holds a surface's emitted light already (the material adds it): counted once.
  const auto Out = ReadRGBA(Rig.R->CompositeTexture()->Texture());
  // Row 1 emits red 0.2, so adding it again would give 0.5 here. Row 2 emits blue 0.1, which would
  // show in the next check.
  EXPECT_NEAR(Out[1 * W + 3][0], 0.3f, 2.0f / 255.0f);
  EXPECT_NEAR(Out[2 * W + 3][2], 0.0f, 2.0f / 255.0f);
}

// How often each embedded pass ran for the renderer's settings.
TEST_F(CompositeTest, RunsThePassesTheSettingsAskFor) {
  struct {
    const char* Name;
    int FXAA, EmissiveBlur;
    // The run counts do not grow with the settings: FXAA 2 and emissive blur 3 still expect one
    // run of their pass.
    std::uint64_t CompositeRuns, FXAARuns, BlurRuns;
  } const Cases[] = {
      {"plain", 0, 0, 1, 0, 0},
      {"fxaa", 2, 0, 1, 1, 0},
      {"emissive blur", 0, 3, 1, 0, 1},
      {"both", 1, 1, 1, 1, 1},
  };
  for (const auto& Case : Cases) {
    TRig Rig(TRendererFlags{TRendererFlag::IgnoreGlobalIllum});
    Rig.R->SetFXAA(Case.FXAA);
    Rig.R->SetEmissiveBlur(Case.EmissiveBlur);
    Rig.Fill(MakeGBuffer());
    Rig.Composite();
    EXPECT_EQ(Rig.R->DeferredCompositeCtrl()->FrameCount(), Case.CompositeRuns) << Case.Name;
    EXPECT_EQ(Rig.R->FXAACtrl()->FrameCount(), Case.FXAARuns) << Case.Name;
    EXPECT_EQ(Rig.R->EmissiveBlurCtrl()->FrameCount(), Case.BlurRuns) << Case.Name;
    // A post pass attaches its renderer to the one that was current.
    if (Case.FXAA > 0) {
      EXPECT_EQ(Rig.R->AttachedRenderer(), Rig.R->FXAACtrl()->Renderer()) << Case.Name;
    }
  }
}

// Each flag leaves its embedded passes out; what is left runs when the settings ask for it.
TEST_F(CompositeTest, TheFlagsLeaveOutTheirPasses) {
  using F = TRendererFlag;
  struct {
    const char* Name;
    TRendererFlags Flags;
    // Leaving out the composite controller takes the FXAA one with it, while the emissive blur
    // stays.
    bool Composite, FXAA, Blur;
  } const Cases[] = {
      {"no global illumination", {F::IgnoreGlobalIllum}, true, true, true},
      {"no emissive blur", {F::IgnoreGlobalIllum, F::IgnoreEmissiveBlur}, true, true, false},
      {"no composition", {F::IgnoreGlobalIllum, F::IgnoreCompositeCtrl}, false, false, true},
  };
  for (const auto& Case : Cases) {
    TRig Rig(Case.Flags);
    EXPECT_EQ(Rig.R->DeferredCompositeCtrl() != nullptr, Case.Composite) << Case.Name;
    EXPECT_EQ(Rig.R->FXAACtrl() != nullptr, Case.FXAA) << Case.Name;
    EXPECT_EQ(Rig.R->EmissiveBlurCtrl() != nullptr, Case.Blur) << Case.Name;
    EXPECT_EQ(Rig.R->VoxelizeCtrl(), nullptr) << Case.Name;
    // Composite throws when the composite controller is absent, so that case ends with the
    // presence checks.
    if (!Case.Composite) continue;
    Rig.R->SetFXAA(1);
    // This is set even where the flag left the blur out: composing must then work without it
    // instead of reporting a missing pass.
    Rig.R->SetEmissiveBlur(2);
    Rig.Fill(MakeGBuffer());
    Rig.Composite();
    EXPECT_EQ(Rig.R->DeferredCompositeCtrl()->FrameCount(), 1u) << Case.Name;
    EXPECT_EQ(Rig.R->FXAACtrl()->FrameCount(), 1u) << Case.Name;
    if (Case.Blur) {
      EXPECT_EQ(Rig.R->EmissiveBlurCtrl()->FrameCount(), 1u) << Case.Name;
    }
  }
}

TEST_F(CompositeTest, CompositePassKeepsItsEmissiveBlurInRange) {
  TRig Rig;
  auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(Rig.R->DeferredCompositeCtrl());
  ASSERT_NE(P, nullptr);
  // Values are clamped to 0 to 15: 99 is stored as 15, -3 as 0, and 7 unchanged.
  const std::pair<int, int> Cases[] = {{99, 15}, {-3, 0}, {7, 7}};
  for (const auto& [Set, Stored] : Cases) {
    P->SetEmissiveBlur(Set);
    EXPECT_EQ(P->EmissiveBlur(), Stored) << Set;
  }
}

// Leaves out the FXAA controller although the composite controller exists.
class TNoFXAARenderer : public TForwardRenderer {
public:
  using TForwardRenderer::TForwardRenderer;

protected:
  // The empty override leaves FXAACtrl null without using IgnoreCompositeCtrl, which would remove
  // the composite controller as well.
  void CreateFXAACtrl() override {}
};

TEST_F(CompositeTest, MissingPassesAreReported) {
  struct {
    const char* Expected;
    TRendererFlags Flags;
    std::function<void(TCompositeRenderer&)> Setup;
    bool NoFXAA = false;
  } const Cases[] = {
      {"renderer do not contain composite render-pass",
       {TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreGlobalIllum},
       [](TCompositeRenderer& R) { R.SetFXAA(0); }},
      {"renderer do not contain fxaa render-pass", {TRendererFlag::IgnoreGlobalIllum},
       [](TCompositeRenderer& R) { R.SetFXAA(1); }, true},
  };
  for (const auto& Case : Cases) {
    TFakeViewport V(W, H);
    std::unique_ptr<TCompositeRenderer> R;
    if (Case.NoFXAA)
      R = TRenderer::New<TNoFXAARenderer>("r", &V, Case.Flags);
    else
      R = TRenderer::New<TForwardRenderer>("r", &V, Case.Flags);
    R->Apply();
    // The first case turns FXAA off so that the composite pass is what is missed; the second turns
    // it on to require the absent controller.
    Case.Setup(*R);
    TRenderContext RC = EmptyRenderContext();
    try {
      R->Composite(&RC);
      ADD_FAILURE() << "no error for " << Case.Expected;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Case.Expected);
    }
  }
}

TEST_F(CompositeTest, EmissiveBlurMissingBeforeResourcesIsReported) {
  TFakeViewport V(W, H);
  // Apply is deliberately not called: the flags allow the emissive blur, but its controller does
  // not exist yet, so asking for blur must raise the error.
  auto R = TRenderer::New<TForwardRenderer>("r", &V, TRendererFlags{TRendererFlag::IgnoreGlobalIllum});
  R->SetEmissiveBlur(2);
  TRenderContext RC = EmptyRenderContext();
  try {
    R->Composite(&RC);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "renderer do not contain emissive blur render-pass");
  }
}

}  // namespace
}  // namespace VexarisTest
