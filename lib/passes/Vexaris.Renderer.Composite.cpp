// The composite and forward renderers: G-buffer, embedded passes and the composition of a frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumBlur.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Exceptions.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

// Pixels added on each side of the drawn part: a triangle inside the projected box covers no
// pixel centre outside it, and the margin absorbs the rounding between this side and the GPU.
constexpr int DrawnRegionMargin = 2;

// BindRenderTargets in TForwardRenderer fixes what each slot holds: 0 albedo, 1 alpha, 2 position,
// 3 normals, 4 emissive. FrameTargets and OpaqueTargets pick slots by these numbers, so a change
// of order must be made in all three.
constexpr TRenderTargets GBufferTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                                        TRenderTarget::Color_3, TRenderTarget::Color_4};

// AFormat gives both the texture's format and, through the helper, its pixel format, while
// AComponents is passed on separately. The size goes in unscaled, with the scale set beside it as
// a value of its own. The caller owns the result.
std::unique_ptr<TVexarisTexture> MakeTarget(const TPoint& ASize, TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                            TVexarisTextureDataType AType, float ATextureScale,
                                            bool AClampToEdge = false) {
  auto T = TVexarisTexture::Create();
  T->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  T->SetComponents(AComponents);
  T->SetFormat(AFormat);
  T->SetPixelFormat(TPixelFormatExHelper::ToPixelFormat(AFormat));
  T->SetDataType(AType);
  T->SetSize(ASize.X, ASize.Y);
  T->SetTextureScale(ATextureScale);
  if (AClampToEdge) {
    T->SetWrapS(TVexarisTextureWrap::ClampToEdge);
    T->SetWrapT(TVexarisTextureWrap::ClampToEdge);
  }
  return T;
}

}  // namespace

// AEvent is moved into the renderer that is made, so it is spent after the call. A type outside
// the two cases gives nullptr, which the caller has to expect.
std::unique_ptr<TRenderer> CreateRendererOfType(TRendererType AType, const std::string& AId, TComponent* AOwner,
                                                TRendererFlags AFlags, TOnRendererCreateCompositeTexture AEvent) {
  switch (AType) {
    case TRendererType::ForwardRenderer:
      return TRenderer::New<TForwardRenderer>(AId, AOwner, AFlags, std::move(AEvent));
    case TRendererType::LegacyRenderer:
      return TRenderer::New<TLegacyRenderer>(AId, AOwner, AFlags, std::move(AEvent));
  }
  return nullptr;
}

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
  FRenderTargets = GBufferTargets;
}

TCompositeRenderer::~TCompositeRenderer() {
  // The controllers belong to the owner component: an owner that goes frees them itself. A
  // renderer freed while its owner stays (rebuilt for a new size or sample count) frees them
  // here, or each rebuild would leave a set behind until the owner goes.
  const bool OwnerGoes = FOwner && FOwner->ComponentState().Contains(csDestroying);
  // ReleaseResources raises the first failure once its steps have run. An exception leaving a
  // destructor would end the process through std::terminate, so it stops here.
  try {
    ReleaseResources(OwnerGoes);
  } catch (...) {
  }
}

// The object's address, in decimal, keeps the names of two renderers with the same id apart under
// one owner. For id "Main" and suffix "_FXAA_" at address 4096 the name is "Main_FXAA_4096".
std::string TCompositeRenderer::PassName(const char* ASuffix) const {
  return FId + ASuffix + std::to_string(reinterpret_cast<std::uintptr_t>(this));
}

// The owner may itself be the viewport, or a pass controller that knows its viewport. With another
// kind of owner, or none, the result is nullptr, and FreeCtrl then skips the removal from the
// viewport.
IRenderPassViewport* TCompositeRenderer::PassViewport() const {
  if (auto* V = dynamic_cast<IRenderPassViewport*>(FOwner)) return V;
  if (auto* P = dynamic_cast<TVexarisRenderPassController*>(FOwner)) return P->Viewport();
  return nullptr;
}

void TCompositeRenderer::DoResize(const TPoint& ASize, float AScale) { TRenderer::DoResize(ASize, AScale); }

// The translucent distance is kept in the context as well as here, so a context made after the
// setter ran has to be given the stored value.
void TCompositeRenderer::CreateSharedContext() {
  TRenderer::CreateSharedContext();
  if (auto* C = VexarisContext()) C->SetTranslucentDistance(FTranslucentDistance);
}

// The controllers come before the textures, since a renderer flagged to ignore render targets
// still needs its controllers. Each Create method frees its former controller and pass first, so
// passes set up with the old textures do not outlive the replacement of those textures.
void TCompositeRenderer::CreateResources() {
  // Made again on every resize: part of what the renderer's owner charges a form read once.
  const TFormReadUncharged LOwnParts;
  TRenderer::CreateResources();
  if (!FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) CreateDeferredCompositeCtrl();
  if (!FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) CreateEmissiveBlurCtrl();
  if (!FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) CreateGlobalIllumCtrls();
  // FXAA takes the composite controller as its input pass, so it is made after that one and left
  // out when there is none.
  if (FDeferredCompositeCtrl) CreateFXAACtrl();
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
  FAlbedoTexture = MakeTarget(FSize, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, FScale);
  FTranslucentAlbedoTexture = MakeTarget(FSize, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat, FScale);
  FAlphaTexture = MakeTarget(FSize, TPixelFormatEx::R16F, TPixelFormatEx::Alpha, dtHalfFloat, FScale);
  // Of the six targets this is the one made to clamp at its edges; the others keep the wrap mode a
  // new texture has.
  FPositionTexture = MakeTarget(FSize, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat, FScale, true);
  FNormalsTexture = MakeTarget(FSize, TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, dtHalfFloat, FScale);
  // The emissive target is given a fixed texture scale of 0.25, so unlike its neighbours it does
  // not follow FScale.
  FEmissiveTexture = MakeTarget(FSize, TPixelFormatEx::RGB8, TPixelFormatEx::BGR, dtUnsignedByte, 0.25f);
}

// Works out which slots a frame has to fill. Without a composite controller it is the whole set.
// With one, global illumination off and nothing asked for or handed out, it is 0, 1 and 4; global
// illumination adds 2 and 3. Composite uses the same answer to decide whether it may pass on the
// position and normals textures.
TRenderTargets TCompositeRenderer::FrameTargets() const {
  if (!FDeferredCompositeCtrl) return FRenderTargets;
  TRenderTargets Read{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_4};
  // The global-illumination pass keeps the geometry targets once it has them.
  if ((!FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) && FGlobalIllumDetail > 0) || FGlobalIllumPass)
    Read = Read + TRenderTargets{TRenderTarget::Color_2, TRenderTarget::Color_3};
  // A target handed out by either framebuffer may be read by whoever took it.
  for (TFrameBufferObject* F : {DefaultFrameBuf(), TranslucentBuf()})
    if (F && F->Textures()) Read = Read + F->Textures()->HandedOutTargets();
  // The intersection keeps a slot that was asked for or handed out from bringing in a target
  // outside this renderer's own set.
  return FRenderTargets * (Read + FAskedTargets);
}

// With a composite controller the opaque stage leaves out the alpha slot, which holds the weights
// of the translucent stage. Without one, both stages use the full set.
TRenderTargets TCompositeRenderer::OpaqueTargets() const {
  if (!FDeferredCompositeCtrl) return FrameTargets();
  return FrameTargets() - TRenderTargets{TRenderTarget::Color_1};
}

// The pass is released before the controller that created it. Both arguments are references to the
// renderer's fields, so the fields are already empty when the controller is removed from the
// viewport and deleted, and code reached from there finds no dangling pointer.
void TCompositeRenderer::FreeCtrl(TVexarisRenderPassController*& ACtrl, std::unique_ptr<TRenderPass>& APass,
                                  bool ADestroying) {
  APass.reset();
  TVexarisRenderPassController* C = ACtrl;
  ACtrl = nullptr;
  if (!C) return;
  if (ADestroying) {
    // The owner frees the controller later; it must not keep this renderer meanwhile.
    if (!C->OwnsRenderer() && C->Renderer() == this) C->SetRenderer(nullptr);
    return;
  }
  // The viewport has to drop the controller from its passes before the delete, or it would keep a
  // pointer to freed memory. A viewport that is itself being destroyed is left alone.
  if (IRenderPassViewport* V = PassViewport()) {
    TComponent* VC = V->ViewportComponent();
    if (!VC || !VC->ComponentState().Contains(csDestroying)) V->RemoveRenderPass(C);
  }
  delete C;
}

void TCompositeRenderer::ReleaseResources(bool ADestroying) {
  // Every step runs; the first failure is raised at the end.
  TryFinally(
      [&] {
        FreeDeferredCompositeCtrl(ADestroying);
        FreeEmissiveBlurCtrl(ADestroying);
        FreeGlobalIllumCtrls(ADestroying);
        FreeFXAACtrl(ADestroying);
      },
      [&] {
        // The textures go after the passes and controllers, because those were handed plain
        // pointers to them.
        FEmissiveTexture.reset();
        FNormalsTexture.reset();
        FPositionTexture.reset();
        FAlphaTexture.reset();
        FAlbedoTexture.reset();
        FTranslucentAlbedoTexture.reset();
      });
}

void TCompositeRenderer::CreateDeferredCompositeCtrl() {
  FreeDeferredCompositeCtrl(false);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassDeferredComposite>(FOwner,
                                                                                  PassName("_DeferredComposite_"));
  P->SetSubComponent(true);  // the renderer's own: made again, never written
  FDeferredCompositeCtrl = P;
  // The renderer refers to the controller and frees it, so the controller must not own the
  // renderer in return: freeing either one would then free the other a second time.
  P->SetOwnsRenderer(false);
  P->SetRenderer(this);
  P->SetSaturation(FSaturation);
  P->SetEmissiveBlur(FEmissiveBlur);
  P->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
}

void TCompositeRenderer::CreateEmissiveBlurCtrl() {
  FreeEmissiveBlurCtrl(false);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(FOwner, PassName("_EmissiveBlur_"));
  P->SetSubComponent(true);  // the renderer's own: made again, never written
  FEmissiveBlurCtrl = P;
  P->SetBlurAmount(float(FEmissiveBlur));
  P->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
}

int TCompositeRenderer::VoxelSizeForDetail() const {
  // A copy: the stored detail stays what the caller set, whatever the context can hold.
  int Detail = FGlobalIllumDetail;
  return TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(SharedContext(), Detail);
}

// All three controllers are made even at detail 0, just disabled, so that SetGlobalIllumDetail can
// switch them on later without building anything. The order follows their links: the illumination
// pass refers to the voxels, and the blur refers to the illumination pass.
void TCompositeRenderer::CreateGlobalIllumCtrls() {
  FreeGlobalIllumCtrls(false);
  const bool On = FGlobalIllumDetail > 0;
  IRenderPassViewport* V = PassViewport();
  auto* Vox = TVexarisRenderPassController::New<TVexarisRenderPassEmbeddedVoxelize>(FOwner, PassName("_Voxelize_"));
  Vox->SetSubComponent(true);  // the renderer's own: made again, never written
  FVoxelizeCtrl = Vox;
  Vox->SetEnabled(On);
  Vox->SetVoxelSize(VoxelSizeForDetail());
  Vox->SetViewport(V);

  auto* GI =
      TVexarisRenderPassController::New<TVexarisRenderPassEmbeddedGlobalIllum>(FOwner, PassName("_GlobalIllum_"));
  GI->SetSubComponent(true);  // the renderer's own: made again, never written
  FGlobalIllumCtrl = GI;
  GI->SetEnabled(On);
  GI->SetVoxelGeometry(Vox);
  GI->SetShadowStrength(FShadowStrength);
  GI->SetReflectionStrength(FReflectionStrength);
  GI->SetViewportSizeAndScaleWithoutResize(V, FSize, FScale);

  auto* Blur =
      TVexarisRenderPassController::New<TVexarisRenderPassGlobalIllumBlur>(FOwner, PassName("_GlobalIllumBlur_"));
  Blur->SetSubComponent(true);  // the renderer's own: made again, never written
  FGlobalIllumBlurCtrl = Blur;
  Blur->SetEnabled(On);
  Blur->SetBlurAmount(FGlobalIllumSoftness);
  Blur->SetGlobalIllumPass(GI);
  Blur->SetViewportSizeAndScaleWithoutResize(V, FSize, FScale);
}

void TCompositeRenderer::CreateFXAACtrl() {
  FreeFXAACtrl(false);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(FOwner, PassName("_FXAA_"));
  P->SetSubComponent(true);  // the renderer's own: made again, never written
  FFXAACtrl = P;
  P->SetIterations(FXAASteps);
  P->SetInputPass(FDeferredCompositeCtrl);
  P->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
}

void TCompositeRenderer::FreeDeferredCompositeCtrl(bool ADestroying) {
  FreeCtrl(FDeferredCompositeCtrl, FDeferredCompositePass, ADestroying);
}

void TCompositeRenderer::FreeEmissiveBlurCtrl(bool ADestroying) {
  FreeCtrl(FEmissiveBlurCtrl, FEmissiveBlurPass, ADestroying);
}

void TCompositeRenderer::FreeGlobalIllumCtrls(bool ADestroying) {
  FreeCtrl(FVoxelizeCtrl, FVoxelizePass, ADestroying);
  FreeCtrl(FGlobalIllumCtrl, FGlobalIllumPass, ADestroying);
  FreeCtrl(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass, ADestroying);
}

void TCompositeRenderer::FreeFXAACtrl(bool ADestroying) { FreeCtrl(FFXAACtrl, FFXAAPass, ADestroying); }

// ---- settings ----------------------------------------------------------------------------------

void TCompositeRenderer::SetTranslucentDistance(float Value) {
  FTranslucentDistance = std::clamp(Value, 1.0f, 10000.0f);
  if (auto* C = VexarisContext()) C->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const TPoint3D& Value) {
  // Stored without clamping, unlike the other settings. An X above 0.001 also makes
  // LimitComposition draw the whole screen.
  FSaturation = Value;
  if (auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(FDeferredCompositeCtrl)) P->SetSaturation(Value);
}

// The amount goes to two controllers, the composition and the blur itself. At 0 RenderEmissiveBlur
// skips the blur and hands the emissive target on as it is.
void TCompositeRenderer::SetEmissiveBlur(int Value) {
  FEmissiveBlur = std::clamp(Value, 0, 15);
  if (auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(FDeferredCompositeCtrl))
    P->SetEmissiveBlur(FEmissiveBlur);
  if (auto* P = dynamic_cast<TVexarisRenderPassBlur*>(FEmissiveBlurCtrl)) P->SetBlurAmount(float(FEmissiveBlur));
}

void TCompositeRenderer::SetGlobalIllumDetail(int Value) {
  // Values outside the range are pulled in, so 9 becomes 7 and -1 becomes 0. At 0 the three
  // controllers are disabled and the voxel size keeps its last value.
  FGlobalIllumDetail = std::clamp(Value, 0, 7);
  if (FGlobalIllumDetail >= 1)
    if (auto* Vox = dynamic_cast<TVexarisRenderPassVoxelize*>(FVoxelizeCtrl)) Vox->SetVoxelSize(VoxelSizeForDetail());
  for (TVexarisRenderPassController* P : {FVoxelizeCtrl, FGlobalIllumCtrl, FGlobalIllumBlurCtrl})
    if (P) P->SetEnabled(FGlobalIllumDetail >= 1);
}

void TCompositeRenderer::SetGlobalIllumSoftness(float Value) {
  // At 0 the blur pass is not run, and Composite reads the unblurred illumination controller
  // instead.
  FGlobalIllumSoftness = std::clamp(Value, 0.0f, 5.0f);
  if (auto* P = dynamic_cast<TVexarisRenderPassBlur*>(FGlobalIllumBlurCtrl)) P->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(float Value) {
  FShadowStrength = std::clamp(Value, 0.0f, 10.0f);
  if (auto* P = dynamic_cast<TVexarisRenderPassGlobalIllum*>(FGlobalIllumCtrl)) P->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float Value) {
  FReflectionStrength = std::clamp(Value, 0.0f, 10.0f);
  if (auto* P = dynamic_cast<TVexarisRenderPassGlobalIllum*>(FGlobalIllumCtrl))
    P->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(int Value) {
  FXAASteps = std::clamp(Value, 0, 8);
  if (FFXAACtrl) FFXAACtrl->SetIterations(FXAASteps);
}

// ---- stages and composition --------------------------------------------------------------------

bool TCompositeRenderer::BeginOpaqueRendering() {
  // Composite leaves the composite texture in this slot at the end of a frame, so the albedo
  // target has to be put back before the opaque stage clears and draws.
  if (auto* C = VexarisContext()) C->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
  // A new frame: a hint given for an earlier one no longer holds.
  FRegionHinted = FTranslucentCleared = false;
  FOpaqueCleared = TRenderer::BeginOpaqueRendering();
  return FOpaqueCleared;
}

bool TCompositeRenderer::BeginTranslucentRendering() {
  // The stage clears its colour and weight targets even when its scene does not begin.
  FTranslucentCleared = VexarisContext() != nullptr;
  return TRenderer::BeginTranslucentRendering();
}

// To be called between BeginOpaqueRendering, which drops an earlier hint, and Composite, which
// uses it up. The region is in device coordinates from -1 to 1, and an empty one means that
// nothing was drawn.
void TCompositeRenderer::SetDrawnRegionHint(const TRectF& ARegion) {
  FRegionHint = ARegion;
  FRegionHinted = true;
}

void TCompositeRenderer::EndOpaqueRendering() { TRenderer::EndOpaqueRendering(); }

// Makes the pass on first use and returns it; APass keeps the ownership. Callers with one-time
// setup test APass for null before calling, since afterwards they could not tell a new pass from
// an old one.
TRenderPass* TCompositeRenderer::Instance(TVexarisRenderPassController* ACtrl, std::unique_ptr<TRenderPass>& APass) {
  if (!APass) APass = ACtrl->CreateRenderPassInstance(SharedContext());
  return APass.get();
}

// Runs voxelising, illumination and, with softness above 0, the blur, each reading the result of
// the one before. The flag is cleared first and set at the very end, so every early return leaves
// it false and the composition goes without global illumination.
void TCompositeRenderer::RenderGlobalIllumination(PRenderContext ARenderContext) {
  FGlobalIllumRendered = false;
  if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0) return;
  if (!FVoxelizeCtrl) throw Exception("renderer do not contain global illumination voxelize render-pass");
  Instance(FVoxelizeCtrl, FVoxelizePass);
  auto* GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(FGlobalIllumCtrl);
  if (!GI) throw Exception("renderer do not contain global illumination render-pass");
  // The position and normals textures are handed over once per pass instance. CreateResources
  // drops the pass when it replaces them, so the next frame comes through here again with the new
  // ones.
  if (!FGlobalIllumPass) {
    Instance(GI, FGlobalIllumPass);
    GI->SetPosition(FPositionTexture.get());
    GI->SetNormals(FNormalsTexture.get());
    GI->SetVoxelGeometry(FVoxelizeCtrl);
  }
  auto* Blur = dynamic_cast<TVexarisRenderPassGlobalIllumBlur*>(FGlobalIllumBlurCtrl);
  if (!Blur) throw Exception("renderer do not contain global illumination blurring render-pass");
  if (!FGlobalIllumBlurPass) {
    Instance(Blur, FGlobalIllumBlurPass);
    Blur->SetGlobalIllumPass(GI);
  }
  auto* C = VexarisContext();
  auto* Vox = dynamic_cast<TVexarisRenderPassVoxelize*>(FVoxelizeCtrl);
  // A context that cannot voxelise skips the passes (said once in the log); the frame goes on
  // without global illumination.
  if (!C || !Vox || !TVexarisRenderPassVoxelize::SupportedBy(C)) return;
  C->ExecuteRenderPass(FVoxelizePass.get(), ARenderContext);
  // Without valid voxels the illumination has nothing to read, so both it and its blur are skipped
  // for this frame.
  if (!Vox->VoxelsValid()) return;
  C->ExecuteRenderPass(FGlobalIllumPass.get(), ARenderContext);
  if (FGlobalIllumSoftness > 0) C->ExecuteRenderPass(FGlobalIllumBlurPass.get(), ARenderContext);
  FGlobalIllumRendered = true;
}

// LimitComposition compares the returned pointer with the emissive target to learn whether a blur
// took part, so the unblurred case must return that very texture and not a copy.
TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext) {
  auto* C = VexarisContext();
  if (!C) return nullptr;
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1) return FEmissiveTexture.get();
  auto* Blur = dynamic_cast<TVexarisRenderPassEmissiveBlur*>(FEmissiveBlurCtrl);
  if (!Blur) throw Exception("renderer do not contain emissive blur render-pass");
  if (!FEmissiveBlurPass) {
    Instance(Blur, FEmissiveBlurPass);
    Blur->SetBlurAmount(float(FEmissiveBlur));
    Blur->SetEmissiveTexture(FEmissiveTexture.get());
  }
  C->ExecuteRenderPass(FEmissiveBlurPass.get(), ARenderContext);
  return Blur->GetFinalOutputTexture();
}

void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext) {
  auto* C = VexarisContext();
  if (!C || FXAASteps <= 0) return;
  auto* F = dynamic_cast<TVexarisRenderPassFXAA*>(FFXAACtrl);
  if (!F) throw Exception("renderer do not contain fxaa render-pass");
  if (!FFXAAPass) {
    Instance(F, FFXAAPass);
    F->SetIterations(FXAASteps);
    F->SetCompositeInputTexture(FDeferredCompositeCtrl ? FDeferredCompositeCtrl->GetOutputTexture() : nullptr);
  }
  // FXAA gives a uniform neighbourhood back unchanged and changes a pixel only next to a different
  // one, a pixel further with each iteration: outside the composed part so widened, its result is
  // the value the composition cleared there.
  F->DrawWholeTarget();
  // The composed box is in pixels of this context. It fits the FXAA pass only when the context of
  // that pass's renderer has the same size; otherwise the whole target is drawn.
  const TRenderer* Own = F->Renderer();
  const TContext3D* Target = Own ? Own->SharedContext() : nullptr;
  if (FDeferredCompositeCtrl && FDeferredCompositeCtrl->Limited() && Target && Target->Width() == C->Width() &&
      Target->Height() == C->Height()) {
    const TRect& B = FDeferredCompositeCtrl->Box();
    const int Reach = std::max(0, F->Iterations());
    // With a box from 100 to 200 and 4 iterations, the limits become 96 and 204, cut off at the
    // edges of the context.
    F->LimitToBox(TRect(std::max(0, B.Left - Reach), std::max(0, B.Top - Reach), std::min(C->Width(), B.Right + Reach),
                        std::min(C->Height(), B.Bottom + Reach)),
                  FDeferredCompositeCtrl->Outside());
  }
  C->ExecuteRenderPass(FFXAAPass.get(), ARenderContext);
}

void TCompositeRenderer::LimitComposition(TVexarisRenderPassController* APass, bool AHinted, TTexture* AEmissive) {
  APass->DrawWholeTarget();
  auto* C = VexarisContext();
  // Outside the drawn part the G-buffer holds its clear values, which compose to the renderer's
  // colour as the albedo target stores it, unless opaque saturation, blurred emitted light or
  // global illumination (which reach other pixels) take part.
  if (FComposeWholeScreen || !AHinted || !C || FGlobalIllumRendered || FSaturation.X > 0.001f ||
      AEmissive != FEmissiveTexture.get() || !FAlbedoTexture || !FTranslucentAlbedoTexture || !FEmissiveTexture)
    return;
  // Rounds a channel as an 8-bit target does, so the filled colour matches the cleared albedo with
  // no visible border. For example 0.5 times 255 is 127.5, rounds to 128 and comes back as about
  // 0.502.
  const auto Stored = [](float AValue) { return float(std::lround(std::clamp(AValue, 0.0f, 1.0f) * 255.0f)) / 255.0f; };
  const TAlphaColorF Outside = TAlphaColorF::Create(Stored(FColor.R), Stored(FColor.G), Stored(FColor.B), 1.0f);
  const TRectF& R = FRegionHint;
  // Written as a negation so that a region with NaN in it also counts as empty. The empty box then
  // gives the whole target the outside colour.
  if (!(R.Right > R.Left && R.Bottom > R.Top)) {
    APass->LimitToBox(TRect(0, 0, 0, 0), Outside);
    return;
  }
  // Whole pixels around the covered part (origin bottom-left, as device y runs up), and a
  // margin for the edges of rasterising and resolving.
  const int W = C->Width(), H = C->Height();
  // Maps -1..1 to 0..ASize, clamping what lies off screen. At a width of 1920, -0.5 gives 480 and
  // 0.25 gives 1200, so with the margin the box runs from 478 to 1202.
  const auto Px = [](float ANdc, int ASize) { return (double(std::clamp(ANdc, -1.0f, 1.0f)) + 1.0) * 0.5 * ASize; };
  const TRect Box(std::max(0, int(std::floor(Px(R.Left, W))) - DrawnRegionMargin),
                  std::max(0, int(std::floor(Px(R.Top, H))) - DrawnRegionMargin),
                  std::min(W, int(std::ceil(Px(R.Right, W))) + DrawnRegionMargin),
                  std::min(H, int(std::ceil(Px(R.Bottom, H))) + DrawnRegionMargin));
  APass->LimitToBox(Box, Outside);
}

void TCompositeRenderer::Composite(PRenderContext ARenderContext) {
  // The hint and the stages' clears count for this composition only, however it ends.
  const bool Hinted = std::exchange(FRegionHinted, false) && FOpaqueCleared && FTranslucentCleared;
  // Reset before the context test, so a frame that stops there cannot pass its state on to the
  // next.
  FOpaqueCleared = FTranslucentCleared = false;
  auto* C = VexarisContext();
  if (!C) return;
  C->SetMemoryBarrierBits(TMemoryBarrierFlags::All());
  RenderGlobalIllumination(ARenderContext);
  TTexture* Emissive = RenderEmissiveBlur(ARenderContext);
  auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(FDeferredCompositeCtrl);
  if (!P) throw Exception("renderer do not contain composite render-pass");
  Instance(P, FDeferredCompositePass);
  // Takes the albedo target out of the default buffer's slot before the composition reads it: in
  // OpenGL, sampling a texture attached to the framebuffer being drawn has undefined results.
  C->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr, TRenderTarget::Color_0);
  P->SetAlbedo(FAlbedoTexture.get());
  P->SetTranslucentAlbedo(FTranslucentAlbedoTexture.get());
  P->SetAlpha(FAlphaTexture.get());
  // The composition does not read the geometry targets; it holds only those this frame filled,
  // so it never hands out one that was left alone.
  const TRenderTargets Drawn = FrameTargets();
  P->SetPosition(Drawn.Contains(TRenderTarget::Color_2) ? FPositionTexture.get() : nullptr);
  P->SetNormals(Drawn.Contains(TRenderTarget::Color_3) ? FNormalsTexture.get() : nullptr);
  P->SetEmissive(Emissive);
  P->SetEmissiveBlur(FEmissiveBlur);
  if (!FGlobalIllumRendered)
    P->SetGlobalIllumPass(nullptr);
  else if (FGlobalIllumDetail > 0 && FGlobalIllumSoftness > 0)
    P->SetGlobalIllumPass(FGlobalIllumBlurCtrl);
  else if (FGlobalIllumDetail > 0)
    P->SetGlobalIllumPass(FGlobalIllumCtrl);
  else
    P->SetGlobalIllumPass(nullptr);
  // Has to follow the illumination and the emissive blur, since their outcome decides whether the
  // box may be used. RenderFXAA then widens the box set here.
  LimitComposition(P, Hinted, Emissive);
  C->ExecuteRenderPass(FDeferredCompositePass.get(), ARenderContext);
  RenderFXAA(ARenderContext);
}

// ---- forward renderer --------------------------------------------------------------------------

TForwardRenderer::TForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                   TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TCompositeRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
  FRenderTargets = GBufferTargets;
}

// Makes the context and the resources on demand, then attaches the textures to both framebuffers.
// The two share alpha, position, normals and emissive; slot 0 differs, so translucent colour
// gathers apart from the opaque albedo until Composite joins them.
void TForwardRenderer::BindRenderTargets() {
  if (!FSharedContext) CreateSharedContext();
  auto* C = VexarisContext();
  if (!C) return;
  const bool NoTargets = FFlags.Contains(TRendererFlag::IgnoreRenderTargets);
  if ((!NoTargets && (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture)) ||
      (!FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl) && !FDeferredCompositeCtrl))
    CreateResources();
  // With neither targets nor a composite controller there is nothing to join later, so both stages
  // draw straight into the composite texture.
  if (NoTargets && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
    TTexture* T = FCompositeTexture ? FCompositeTexture->Texture() : nullptr;
    C->AttachTextureToDefaultBuffer(T, TRenderTarget::Color_0);
    C->AttachTextureToTranslucentBuffer(T, TRenderTarget::Color_0);
    return;
  }
  C->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
  C->AttachTextureToDefaultBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
  C->AttachTextureToDefaultBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
  C->AttachTextureToDefaultBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
  C->AttachTextureToDefaultBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
  C->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
  C->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
  C->AttachTextureToTranslucentBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
  C->AttachTextureToTranslucentBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
  C->AttachTextureToTranslucentBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
}

}  // namespace Vexaris
