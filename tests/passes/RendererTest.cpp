/*
 * Drives the legacy and forward renderers through their frame stages and checks sizes, clears,
 * draw buffers and setting limits. A frame goes from BeginMainRenderPass through the opaque and
 * then the translucent stage to EndMainRenderPass, with Composite after it where the composition
 * is tested. The target tests fill textures with a known value, draw, and read them back: a clear
 * value means the target was drawn, the old value that it was left alone. Asking a forward
 * renderer for its position or normals texture makes later frames draw that target, so a check
 * that must not do so looks up the GL name instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Exceptions.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using RendererTest = GLTest;

// One step of an 8-bit channel, about 0.0039, plus a little room for float rounding.
constexpr float Tol = 1.0f / 255.0f + 1e-4f;

void ExpectColor(const TRGBA& APixel, const TRGBA& AExpected, const char* AWhat) {
  for (int I = 0; I < 4; ++I) EXPECT_NEAR(APixel[I], AExpected[I], Tol) << AWhat << " channel " << I;
}

TEST_F(RendererTest, WithoutOwnerItHasDefaultsAndNoContextUntilResized) {
  auto R = TRenderer::New<TLegacyRenderer>("r", nullptr);
  EXPECT_EQ(R->Size(), TPoint(64, 64));
  EXPECT_EQ(R->Scale(), 1.0f);
  EXPECT_EQ(R->SharedContext(), nullptr);
  // Without a context both stages refuse to start by returning false, and Apply has to be
  // harmless. The first Resize creates the context and the composite texture.
  EXPECT_FALSE(R->BeginOpaqueRendering());
  EXPECT_FALSE(R->BeginTranslucentRendering());
  R->Apply();
  R->Resize(TPoint(8, 4), 1.0f);
  ASSERT_NE(R->VexarisContext(), nullptr);
  EXPECT_EQ(R->CompositeTexture()->Width(), 8);
  EXPECT_EQ(R->CompositeTexture()->Height(), 4);
}

TEST_F(RendererTest, OwnerViewportSizesTheSharedContext) {
  TFakeViewport V(20.4f, 10.6f, 1.0f);
  auto R = TRenderer::New<TLegacyRenderer>("r", &V);
  // The viewport's fractional size is rounded to the nearest pixel: 20.4 becomes 20 and 10.6
  // becomes 11.
  EXPECT_EQ(R->Size(), TPoint(20, 11));
  ASSERT_NE(R->VexarisContext(), nullptr);
}

TEST_F(RendererTest, ResizeRebuildsOnlyOnChange) {
  auto R = TRenderer::New<TLegacyRenderer>("r", nullptr);
  R->Resize(TPoint(8, 8), 1.0f);
  TContext3D* First = R->SharedContext();
  R->Resize(TPoint(8, 8), 1.0f);
  // The pointer comparison shows that no new context was made. Callers that hold the shared
  // context rely on it staying valid through a repeated resize.
  EXPECT_EQ(R->SharedContext(), First) << "same size and scale must rebuild nothing";
  R->SetScale(1.0f);
  EXPECT_EQ(R->SharedContext(), First);
  R->SetScale(2.0f);
  EXPECT_EQ(R->Scale(), 2.0f);
  // Scale is kept apart from size: the renderer still reports 8 x 8, and the factor 2 shows up as
  // the composite texture's bitmap scale.
  EXPECT_EQ(R->Size(), TPoint(8, 8));
  EXPECT_NE(R->SharedContext(), nullptr);
  EXPECT_EQ(R->CompositeTexture()->BitmapScale(), 2.0f);
}

TEST_F(RendererTest, SuppliedCompositeTextureIsUsedAndAnEmptySupplyFallsBack) {
  TVexarisTextureBitmap* Supplied = nullptr;
  bool Supply = true;
  auto Event = [&](TObject*, const TPoint& ASize, float, std::unique_ptr<TVexarisTextureBitmap>& ATexture) {
    // Returning without touching ATexture leaves the pointer empty, and the renderer then makes
    // its own RGBA8 texture.
    if (!Supply) return;
    ATexture = TVexarisTextureBitmap::Create(ASize.X, ASize.Y);
    ATexture->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
    // Ownership goes to the renderer through ATexture, so this raw pointer is just for comparison.
    // It is not used again after the second resize, which brings in another texture.
    Supplied = ATexture.get();
  };
  auto R = TRenderer::New<TLegacyRenderer>("r", nullptr, {}, Event);
  R->Resize(TPoint(4, 4), 1.0f);
  EXPECT_EQ(R->CompositeTexture(), Supplied);
  Supply = false;
  R->Resize(TPoint(6, 6), 1.0f);
  ASSERT_NE(R->CompositeTexture(), nullptr);
  EXPECT_EQ(R->CompositeTexture()->Components(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(R->CompositeTexture()->Width(), 6);
}

TEST_F(RendererTest, LegacyFrameClearsItsOnlyAttachmentAndBracketsTranslucency) {
  auto R = TRenderer::New<TLegacyRenderer>("r", nullptr);
  R->Resize(TPoint(8, 4), 1.0f);
  R->SetColor(TAlphaColorF::Create(1, 0, 0, 1));
  R->Apply();
  auto* C = R->VexarisContext();
  R->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
  ASSERT_TRUE(R->BeginOpaqueRendering());
  R->EndOpaqueRendering();
  ASSERT_TRUE(R->BeginTranslucentRendering());
  // The context's translucent flag is on just between the Begin and End calls of that stage. A
  // flag left set would carry over into later drawing.
  EXPECT_TRUE(C->TranslucentRendering());
  R->EndTranslucentRendering();
  EXPECT_FALSE(C->TranslucentRendering());
  R->EndMainRenderPass();
  EXPECT_EQ(C->BeginSceneCount(), 0) << "scene brackets must be balanced";
  // The legacy renderer's only attachment is its composite texture.
  const auto Pixels = ReadRGBA(R->CompositeTexture()->Texture());
  // 8 x 4 pixels make 32. All of them are compared, so a clear that covered part of the texture
  // would fail.
  ASSERT_EQ(Pixels.size(), 32u);
  for (const TRGBA& P : Pixels) ExpectColor(P, {1, 0, 0, 1}, "composite");
}

// A caller who took the targets before a frame reads them filled after it: every target,
// position and normals included, holds the frame's clear and not what was in it before. The
// alpha target is the translucent stage's: that stage clears it.
TEST_F(RendererTest, CompositeOpaqueStageClearsGBufferTargets) {
  TFakeViewport V(8, 4);
  auto R = TRenderer::New<TForwardRenderer>("r", &V);
  R->SetColor(TAlphaColorF::Create(1, 0, 0, 1));
  R->Apply();
  auto* C = R->VexarisContext();
  ASSERT_NE(C, nullptr);
  struct {
    const char* Name;
    TTexture* Texture;
    TRGBA Expected;
    // A format without alpha reads back as 1 there whatever was drawn, so normals and emissive are
    // compared on their first three channels.
    int Channels;  // channels the format stores
  } const Cases[] = {
      {"albedo", R->AlbedoTexture(), {1, 0, 0, 1}, 4},
      {"position", R->PositionTexture(), {0, 0, 0, 0}, 4},
      {"normals", R->NormalsTexture(), {0, 0, 0, 1}, 3},
      {"emissive", R->EmissiveTexture(), {0, 0, 0, 1}, 3},
  };
  for (const auto& Case : Cases) {
    ASSERT_NE(Case.Texture, nullptr) << Case.Name;
    // 0.5 is far from both 0 and 1, the values a clear can leave here, so a target that was not
    // cleared cannot pass by chance.
    UploadRGBA(Case.Texture, 8, 4, std::vector<TRGBA>(32, TRGBA{0.5f, 0.5f, 0.5f, 0.5f}));
  }
  UploadRGBA(R->AlphaTexture(), 8, 4, std::vector<TRGBA>(32, TRGBA{0.5f, 0.5f, 0.5f, 0.5f}));
  R->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
  ASSERT_TRUE(R->BeginOpaqueRendering());
  R->EndOpaqueRendering();
  for (const auto& Case : Cases) {
    const auto Pixels = ReadRGBA(Case.Texture);
    // One pixel is enough because a clear is uniform. Index 5 lies in row 0 at column 5 of the
    // 8-pixel-wide texture.
    for (int Ch = 0; Ch < Case.Channels; ++Ch)
      EXPECT_NEAR(Pixels[5][Ch], Case.Expected[Ch], Tol) << Case.Name << " channel " << Ch;
  }
  // The translucent stage clears the translucency target again and brackets the flag.
  ASSERT_TRUE(R->BeginTranslucentRendering());
  EXPECT_TRUE(C->TranslucentRendering());
  R->EndTranslucentRendering();
  EXPECT_FALSE(C->TranslucentRendering());
  R->EndMainRenderPass();
  EXPECT_EQ(C->BeginSceneCount(), 0);
  // Alpha is read after the translucent stage, since the opaque stage leaves it alone; the 0.5
  // uploaded above must have become 0.
  EXPECT_NEAR(ReadRGBA(R->AlphaTexture())[5][0], 0.0f, Tol);
}

// Counts colour clears by the texture they reach (the attachment behind the cleared draw buffer).
std::map<GLuint, int> GClearsByTexture;

// Stands in for glClearBufferfv while the hook is installed. It turns the draw buffer index into
// an attachment, and the attachment into the name of the texture bound there. A draw buffer set to
// none leaves the name at 0, so that clear is counted under 0 and not against a real texture.
void APIENTRY CountingClearBufferfv(GLenum ABuffer, GLint ADrawBuffer, const GLfloat* AValue) {
  if (ABuffer == GL_COLOR) {
    GLint Attachment = GL_NONE, Name = 0;
    TGLHooks::Loaded().glGetIntegerv(GL_DRAW_BUFFER0 + GLenum(ADrawBuffer), &Attachment);
    if (Attachment != GL_NONE)
      TGLHooks::Loaded().glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GLenum(Attachment),
                                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &Name);
    ++GClearsByTexture[GLuint(Name)];
  }
  // The loaded entry point is called rather than the replaced one, so the clear still happens and
  // the hook does not call itself.
  TGLHooks::Loaded().glClearBufferfv(ABuffer, ADrawBuffer, AValue);
}

TEST_F(RendererTest, OpaqueStageClearsEachGBufferTargetOnce) {
  TFakeViewport V(8, 4);
  auto R = TRenderer::New<TForwardRenderer>("r", &V);
  R->Apply();
  // Taken before the frame: position and normals are then read, and so drawn. The alpha target
  // is left to the translucent stage, which clears it before it fills it.
  struct {
    const char* Name;
    TTexture* Texture;
    int Clears;
  } const Cases[] = {{"albedo", R->AlbedoTexture(), 1},     {"alpha", R->AlphaTexture(), 0},
                     {"position", R->PositionTexture(), 1}, {"normals", R->NormalsTexture(), 1},
                     {"emissive", R->EmissiveTexture(), 1}};
  TGLHookScope Hooks;
  // The map is global and would otherwise keep counts from an earlier run of this test in the same
  // process.
  GClearsByTexture.clear();
  TGLHooks::Replace(TGLFunc::glClearBufferfv, &CountingClearBufferfv);
  // Just the opaque stage runs inside the frame, which is why alpha is expected to have no clears
  // at all.
  R->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
  ASSERT_TRUE(R->BeginOpaqueRendering());
  R->EndOpaqueRendering();
  R->EndMainRenderPass();
  TGLHooks::Restore(TGLFunc::glClearBufferfv);
  for (const auto& Case : Cases) {
    ASSERT_NE(Case.Texture, nullptr) << Case.Name;
    // Looking up a texture that was never cleared adds an entry of 0, which is the count alpha
    // must have.
    EXPECT_EQ(GClearsByTexture[GLuint(Case.Texture->Handle())], Case.Clears) << Case.Name;
  }
}

// The GL name of colour attachment AColour of AFramebuffer: a probe that hands nothing out.
GLuint AttachedGLName(TFrameBufferObject* AFramebuffer, int AColour) {
  // The current binding is saved and put back, so the probe can be used in the middle of a test
  // without redirecting later drawing. With nothing attached the result is 0.
  GLint Bound = 0, Name = 0;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &Bound);
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, AFramebuffer->Handle());
  gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(AColour),
                                           GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &Name);
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, GLuint(Bound));
  return GLuint(Name);
}

// Works on a bare GL name, so a target can be filled without asking the renderer for its texture
// object. The storage must already exist in at least the given size.
void FillGLTexture(GLuint AName, int AWidth, int AHeight, const TRGBA& AValue) {
  const std::vector<TRGBA> Pixels(std::size_t(AWidth) * AHeight, AValue);
  gl.glBindTexture(GL_TEXTURE_2D, AName);
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AWidth, AHeight, GL_RGBA, GL_FLOAT, Pixels.data());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// The size must be the real size of the level: glGetTexImage writes all of it and would run past a
// smaller buffer.
float FirstRedOfGLTexture(GLuint AName, int AWidth, int AHeight) {
  std::vector<TRGBA> Pixels(std::size_t(AWidth) * AHeight);
  gl.glBindTexture(GL_TEXTURE_2D, AName);
  gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, Pixels.data());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return Pixels[0][0];
}

void DrawGBufferStages(TRenderer& R) {
  R.BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
  // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on
  // after the failure is recorded.
  ASSERT_TRUE(R.BeginOpaqueRendering());
  R.EndOpaqueRendering();
  ASSERT_TRUE(R.BeginTranslucentRendering());
  R.EndTranslucentRendering();
  R.EndMainRenderPass();
}

// A frame draws the G-buffer targets something reads: the composition reads albedo, alpha and
// emissive; global illumination, or a caller who took them, position and normals. A target
// nobody reads is neither a draw buffer nor cleared, and keeps what it held; the layout stays.
// Alpha is drawn in the translucent stage only (it clears what the opaque stage would leave).
TEST_F(RendererTest, AFrameDrawsOnlyTheGBufferTargetsSomethingReads) {
  const TRenderTargets Composed{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_4};
  const TRenderTargets Geometry{TRenderTarget::Color_2, TRenderTarget::Color_3};
  struct {
    const char* Name;
    std::function<void(TForwardRenderer&)> Reader;
    TRenderTargets Expected;
  } const Cases[] = {
      {"nobody reads position or normals", [](TForwardRenderer&) {}, Composed},
      {"caller took position", [](TForwardRenderer& R) { R.PositionTexture(); },
       Composed + TRenderTargets{TRenderTarget::Color_2}},
      {"caller took normals", [](TForwardRenderer& R) { R.NormalsTexture(); },
       Composed + TRenderTargets{TRenderTarget::Color_3}},
      {"global illumination on", [](TForwardRenderer& R) { R.SetGlobalIllumDetail(1); }, Composed + Geometry},
  };
  const TRGBA Old{0.25f, 0.5f, 0.75f, 1.0f};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeViewport V(8, 4);
    auto R = TRenderer::New<TForwardRenderer>("r", &V);
    R->Apply();
    auto* C = R->VexarisContext();
    ASSERT_NE(C, nullptr);
    TFrameBufferObject* F = C->DefaultFrameBuf();
    // The targets are filled before Reader runs and through their GL names, because the renderer's
    // getters would count as a reader and spoil the first case. The enumerator value is two above
    // the colour number: Color_2 is 4 and gives attachment 2.
    for (TRenderTarget T : Geometry) FillGLTexture(AttachedGLName(F, int(T) - 2), 8, 4, Old);
    Case.Reader(*R);
    R->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
    ASSERT_TRUE(R->BeginOpaqueRendering());
    // The opaque stage prepares the expected set without Color_1, the alpha target. With no reader
    // of position or normals that leaves colours 0 and 4; the translucent stage then prepares 0, 1
    // and 4.
    EXPECT_EQ(F->PreparedTargets(), Case.Expected - TRenderTargets{TRenderTarget::Color_1});
    R->EndOpaqueRendering();
    ASSERT_TRUE(R->BeginTranslucentRendering());
    EXPECT_EQ(C->TranslucentBuf()->PreparedTargets(), Case.Expected);
    R->EndTranslucentRendering();
    R->EndMainRenderPass();
    for (TRenderTarget T : Geometry) {
      const GLuint Name = AttachedGLName(F, int(T) - 2);
      ASSERT_NE(Name, 0u);
      const bool Drawn = Case.Expected.Contains(T);
      // A drawn target was cleared to 0, while one left out still holds the red value 0.25 written
      // before the frame.
      EXPECT_NEAR(FirstRedOfGLTexture(Name, 8, 4), Drawn ? 0.0f : Old[0], Tol) << "colour target " << int(T);
    }
    // Every target stays in place.
    EXPECT_EQ(AttachedGLName(F, 2), GLuint(R->PositionTexture()->Handle()));
    EXPECT_EQ(AttachedGLName(F, 3), GLuint(R->NormalsTexture()->Handle()));
  }
}

// Every public way to a position or normals target counts as asking for it: a texture taken
// through a framebuffer or from the composition is filled by the frame, never left stale.
TEST_F(RendererTest, AGBufferTargetTakenThroughAnyPathIsFilled) {
  const TRGBA Old{0.25f, 0.5f, 0.75f, 1.0f};
  struct {
    const char* Name;
    std::function<TTexture*(TForwardRenderer&)> Take;
  } const Cases[] = {
      {"default framebuffer, position",
       [](TForwardRenderer& R) { return R.DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_2); }},
      {"default framebuffer's textures, normals",
       [](TForwardRenderer& R) { return R.DefaultFrameBuf()->Textures()->GetTextureByTarget(TRenderTarget::Color_3); }},
      {"translucent framebuffer, normals",
       [](TForwardRenderer& R) { return R.TranslucentBuf()->GetTextureByRenderTarget(TRenderTarget::Color_3); }},
      {"composition, position",
       [](TForwardRenderer& R) {
         return static_cast<TVexarisRenderPassDeferredComposite*>(R.DeferredCompositeCtrl())->Position();
       }},
      {"composition, normals",
       [](TForwardRenderer& R) {
         return static_cast<TVexarisRenderPassDeferredComposite*>(R.DeferredCompositeCtrl())->Normals();
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeViewport V(8, 4);
    auto R = TRenderer::New<TForwardRenderer>("r", &V);
    R->Apply();
    TRenderContext RC = EmptyRenderContext();
    // A full frame and composition come first, so that the composition has its inputs set before a
    // case asks it for one.
    DrawGBufferStages(*R);
    R->Composite(&RC);
    TTexture* Taken = Case.Take(*R);
    // The composition holds no target the frame left alone.
    if (!Taken) continue;
    // The old content is written after the texture was taken, so its red of 0.25 survives unless
    // the second frame clears the target.
    UploadRGBA(Taken, 8, 4, std::vector<TRGBA>(32, Old));
    DrawGBufferStages(*R);
    R->Composite(&RC);
    EXPECT_NEAR(ReadRGBA(Taken)[5][0], 0.0f, Tol) << "the frame must clear a target a caller holds";
  }
}

// The framebuffer's draw buffers: each target drawn at its own colour number, the others at none,
// so a program's output n lands in colour target n whichever targets are left out.
TEST_F(RendererTest, PreparedTargetsKeepTheirColourNumbers) {
  TFakeViewport V(8, 4);
  auto R = TRenderer::New<TForwardRenderer>("r", &V);
  R->Apply();
  auto* C = R->VexarisContext();
  ASSERT_NE(C, nullptr);
  TFrameBufferObject* F = C->DefaultFrameBuf();
  const struct {
    TRenderTargets Targets;
    std::vector<GLenum> Expected;
  } Cases[] = {
      {{TRenderTarget::Color_0}, {GL_COLOR_ATTACHMENT0}},
      {{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_4},
       {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT4}},
      {{TRenderTarget::Color_3}, {GL_NONE, GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT3}},
  };
  // Draw buffers are state of the bound framebuffer, so it has to be bound before Prepare sets
  // them and while they are queried.
  F->Bind(C);
  for (const auto& Case : Cases) {
    F->Prepare(Case.Targets + TRenderTargets{TRenderTarget::Depth});
    // Depth is prepared as well, but PreparedTargets reports the colour targets alone.
    EXPECT_EQ(F->PreparedTargets(), Case.Targets);
    // Checking all eight buffers also catches leftovers: the second case uses buffer 4, and the
    // third must have set it back to none.
    for (std::size_t I = 0; I < 8; ++I) {
      // -1 is no valid draw buffer value, so a query that failed cannot be mistaken for GL_NONE,
      // which is 0.
      GLint Buffer = -1;
      gl.glGetIntegerv(GL_DRAW_BUFFER0 + GLenum(I), &Buffer);
      EXPECT_EQ(GLenum(Buffer), I < Case.Expected.size() ? Case.Expected[I] : GLenum(GL_NONE)) << "draw buffer " << I;
    }
  }
  F->Unbind(C);
}

TEST_F(RendererTest, CompositeSettersClamp) {
  auto R = TRenderer::New<TForwardRenderer>("r", nullptr);
  struct {
    const char* Name;
    std::function<void()> Set;
    // Getters go through double so that integer and float settings share one table. The expected
    // limits are whole numbers, which both types hold exactly.
    std::function<double()> Get;
    double Expected;
  } const Cases[] = {
      {"EmissiveBlur 20", [&] { R->SetEmissiveBlur(20); }, [&] { return R->EmissiveBlur(); }, 15},
      {"EmissiveBlur -1", [&] { R->SetEmissiveBlur(-1); }, [&] { return R->EmissiveBlur(); }, 0},
      {"FXAA 9", [&] { R->SetFXAA(9); }, [&] { return R->FXAA(); }, 8},
      {"FXAA -2", [&] { R->SetFXAA(-2); }, [&] { return R->FXAA(); }, 0},
      {"GlobalIllumSoftness 7.5", [&] { R->SetGlobalIllumSoftness(7.5f); }, [&] { return R->GlobalIllumSoftness(); }, 5},
      {"GlobalIllumDetail 9", [&] { R->SetGlobalIllumDetail(9); }, [&] { return R->GlobalIllumDetail(); }, 7},
      {"TranslucentDistance 0", [&] { R->SetTranslucentDistance(0); }, [&] { return R->TranslucentDistance(); }, 1},
      {"TranslucentDistance 1e6", [&] { R->SetTranslucentDistance(1e6f); }, [&] { return R->TranslucentDistance(); },
       10000},
      {"ShadowStrength 12", [&] { R->SetShadowStrength(12); }, [&] { return R->ShadowStrength(); }, 10},
      {"ReflectionStrength -1", [&] { R->SetReflectionStrength(-1); }, [&] { return R->ReflectionStrength(); }, 0},
  };
  for (const auto& Case : Cases) {
    Case.Set();
    EXPECT_DOUBLE_EQ(Case.Get(), Case.Expected) << Case.Name;
  }
}

TEST_F(RendererTest, FirstSharedContextGetsTheDefaultTranslucentDistance) {
  TFakeViewport V(8, 8);
  auto R = TRenderer::New<TForwardRenderer>("r", &V);
  ASSERT_NE(R->VexarisContext(), nullptr);
  EXPECT_EQ(R->VexarisContext()->TranslucentDistance(), 10.0f);
  R->SetTranslucentDistance(55);
  // 9 x 9 differs from the viewport's 8 x 8, so this resize rebuilds. The distance of 55 must
  // carry over to the resulting context instead of falling back to the default 10.
  R->Resize(TPoint(9, 9), 1.0f);
  EXPECT_EQ(R->VexarisContext()->TranslucentDistance(), 55.0f);
}

TEST_F(RendererTest, ForwardRendererWithoutTargetsDrawsIntoItsCompositeTexture) {
  TFakeViewport V(8, 4);
  auto R = TRenderer::New<TForwardRenderer>(
      "r", &V, TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl});
  R->Apply();
  EXPECT_EQ(R->AlbedoTexture(), nullptr);
  EXPECT_EQ(R->DeferredCompositeCtrl(), nullptr);
  TTexture* T = R->CompositeTexture()->Texture();
  // With render targets and composition both switched off, the two framebuffers share the
  // composite texture as colour 0. Translucent drawing therefore lands on top of the opaque
  // result, with no later step to merge them.
  EXPECT_EQ(R->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), T);
  EXPECT_EQ(R->TranslucentBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), T);
}

TEST_F(RendererTest, EmissiveTargetHasRendererSizeAndQuarterScale) {
  TFakeViewport V(8, 4, 2.0f);
  auto R = TRenderer::New<TForwardRenderer>("r", &V);
  R->Apply();
  ASSERT_NE(R->EmissiveTexture(), nullptr);
  EXPECT_EQ(R->EmissiveTexture()->Width(), 8);
  // The viewport scale is 2, yet the emissive scale is 0.25 and not 0.5: it does not follow the
  // viewport as albedo does. The width stays the unscaled 8.
  EXPECT_EQ(R->EmissiveTexture()->TextureScale(), 0.25f);
  EXPECT_EQ(R->AlbedoTexture()->TextureScale(), 2.0f);
}

}  // namespace
}  // namespace VexarisTest
