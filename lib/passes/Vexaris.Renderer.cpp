/*
 * Shrinks a requested frame size to the limits, builds the composite texture and the offscreen
 * context that renders into it, and opens and closes the stages of a frame on that context. A
 * changed size or scale tears all of this down and repeats it. The main pass and the opaque and
 * translucent stages each record in a flag whether their scene bracket is open, so ending a
 * refused one leaves the scene alone. The legacy renderer draws both stages into the default
 * buffer instead of a separate translucent one.
 */
#include "passes/Vexaris.Renderer.h"

#include <algorithm>
#include <cmath>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.RenderPass.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

// Runs AStep; an exception from it is raised again with APrefix before its message.
template <class F>
void Rethrown(const char* APrefix, F&& AStep) {
  try {
    AStep();
  } catch (const Exception& E) {
    throw Exception(std::string(APrefix) + E.Message());
  } catch (const std::exception& E) {
    throw Exception(std::string(APrefix) + E.what());
  }
}

TBlendSetting Blend(TBlendFactor AColorSource, TBlendFactor AColorDest, TBlendFactor AAlphaSource,
                    TBlendFactor AAlphaDest) {
  return TBlendSetting::Create(true, befAdd, AColorSource, AColorDest, AAlphaSource, AAlphaDest);
}

const TAlphaColorF TransparentBlack = TAlphaColorF::Create(0, 0, 0, 0);

int SampleCount(TMultisample AMultisample) {
  switch (AMultisample) {
    case TMultisample::TwoSamples: return 2;
    case TMultisample::FourSamples: return 4;
    default: return 0;
  }
}

}  // namespace

TPoint CapRendererSize(const TPoint& ASize, TMultisample AMultisample, const std::string& AWho) {
  const TContextClass Class = TContextManager::DefaultContextClass();
  // 0 stands for an unknown limit; the memory budget alone then holds the size down.
  const int MaxSide = Class && Class->Valid() ? Class->MaxTextureSize() : 0;
  const double W = std::max(1, ASize.X), H = std::max(1, ASize.Y);
  const double PixelBytes = RendererBytesPerPixel + RendererBytesPerSample * SampleCount(AMultisample);
  // Both sides shrink by one factor, the square root turning a ratio of areas into one of sides.
  // If the side limit allows 8192x8192, then without multisampling 2^31 / (2^26 * 72) is 0.444 and
  // the factor 0.667, giving 5461x5461; with four samples a pixel takes 72 + 34 * 4 = 208 bytes
  // and the result is 3213x3213.
  double Factor = std::min(1.0, std::sqrt(double(RendererMemoryBudget) / (W * H * PixelBytes)));
  if (MaxSide > 0) Factor = std::min({Factor, MaxSide / W, MaxSide / H});
  // A size that fits comes back exactly as given; raising the sides to 1 above serves the
  // arithmetic only.
  if (Factor >= 1.0) return ASize;
  const TPoint Capped(std::max(1, int(W * Factor)), std::max(1, int(H * Factor)));
  Log::d("<WARNING> %s: a frame of %dx%d exceeds what the context supports (%d per side) or the memory budget "
         "(%d MB); it renders at %dx%d",
         {AWho, ASize.X, ASize.Y, MaxSide, int(RendererMemoryBudget >> 20), Capped.X, Capped.Y});
  return Capped;
}

TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : FId(AId), FFlags(AFlags), FOwner(AOwner), FOnCreateCompositeTexture(std::move(ACompositeTextureEvent)) {}

// The size is set first because CreateSharedContext makes the texture from FSize and FScale. With
// any other kind of owner there is no context until a resize makes one.
void TRenderer::AfterConstruction() {
  if (auto* V = dynamic_cast<IRenderPassViewport*>(FOwner)) {
    const double W = std::clamp(double(V->ViewportWidth()), 1.0, double(INT32_MAX));
    const double H = std::clamp(double(V->ViewportHeight()), 1.0, double(INT32_MAX));
    FSize = CapRendererSize(TPoint(std::int32_t(std::lround(W)), std::int32_t(std::lround(H))), FMultisample, FId);
    FScale = V->ViewportScale();
    CreateSharedContext();
  } else if (auto* C = dynamic_cast<TVexarisRenderPassController*>(FOwner)) {
    FSize = CapRendererSize(C->ViewportSize(), FMultisample, FId);
    FScale = C->ViewportScale();
    CreateSharedContext();
  }
}

TRenderer::~TRenderer() {
  // Nothing may escape a destructor: a failed release still frees what it can.
  try {
    // Inside this destructor the call reaches TRenderer's own empty version, since the derived
    // part is already gone; a class that overrides ReleaseResources has to free its resources in
    // its own destructor.
    ReleaseResources(true);
  } catch (...) {
  }
  FreeSharedContextAndTexture();
}

void TRenderer::FreeSharedContextAndTexture() {
  // The context refers to the texture it renders into, so it goes first.
  TryFinally([this] { FSharedContext.reset(); }, [this] { FCompositeTexture.reset(); });
}

TFrameBufferObject* TRenderer::DefaultFrameBuf() const {
  auto* C = VexarisContext();
  return C ? C->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const {
  auto* C = VexarisContext();
  return C ? C->TranslucentBuf() : nullptr;
}

// Gives nullptr both without a context and with one of another class; the stage methods treat the
// two alike.
TVexarisContext* TRenderer::VexarisContext() const { return dynamic_cast<TVexarisContext*>(FSharedContext.get()); }

void TRenderer::SetSize(const TPoint& Value) {
  if (Value.X != FSize.X || Value.Y != FSize.Y) DoResize(Value, FScale);
}

void TRenderer::SetScale(float Value) {
  if (Value != FScale) DoResize(FSize, Value);
}

void TRenderer::SetColor(const TAlphaColorF& Value) { FColor = Value; }

void TRenderer::DoResize(const TPoint& ARequested, float AScale) {
  // FSize holds the shrunk size, so asking again for the same oversized frame gets past the test
  // in SetSize; shrinking it here first lets the comparison with the existing context avoid a
  // rebuild.
  const TPoint ASize = CapRendererSize(ARequested, FMultisample, FId);
  if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
      FSharedContext->Scale() == AScale)
    return;
  FSize = ASize;
  FScale = AScale;
  CreateSharedContext();
  CreateResources();
}

void TRenderer::CreateSharedContext() {
  Rethrown("Failed to destroy renderer context, before creating a new one - ", [this] {
    // Resources go while their context still exists, and context and texture are freed even when
    // that release throws.
    TryFinally([this] { ReleaseResources(false); }, [this] { FreeSharedContextAndTexture(); });
  });
  TTexture* Texture = nullptr;
  Rethrown("Failed to create renderer composite texture - ", [&] { Texture = CreateCompositeTexture(); });
  std::unique_ptr<TContext3D> Context;
  // FSharedContext is assigned only on success. After a failure it stays empty, so the stages do
  // not begin and the next DoResize tries again.
  Rethrown("Failed to create renderer context - ",
           [&] { Context = TContextManager::CreateFromTexture(Texture, FMultisample, true); });
  FSharedContext = std::move(Context);
}

TTexture* TRenderer::CreateCompositeTexture() {
  FCompositeTexture.reset();
  if (FOnCreateCompositeTexture) {
    std::unique_ptr<TVexarisTextureBitmap> Supplied;
    FOnCreateCompositeTexture(this, FSize, FScale, Supplied);
    // A handler that leaves Supplied empty falls through to the default bitmap below.
    if (Supplied) {
      FCompositeTexture = std::move(Supplied);
      return FCompositeTexture->Texture();
    }
  }
  auto B = TVexarisTextureBitmap::Create();
  B->BeginSetup();
  TryFinally(
      [&] {
        B->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
        B->SetComponents(TPixelFormatEx::RGBA8);
        B->SetFormat(TPixelFormatEx::BGRA);
        B->SetDataType(dtUnsignedByte);
        B->SetSize(FSize.X, FSize.Y);
        B->SetBitmapScale(FScale);
      },
      [&] { B->EndSetup(); });
  FCompositeTexture = std::move(B);
  TTexture* T = FCompositeTexture->Texture();
  if (T) T->SetTextureScale(FScale);
  return T;
}

void TRenderer::CreateResources() { ReleaseResources(false); }

void TRenderer::ReleaseResources(bool) {}

void TRenderer::Apply() {
  auto* C = VexarisContext();
  if (!C) return;
  BindRenderTargets();
  C->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset() {
  auto* C = VexarisContext();
  if (!C) return;
  if (C->DefaultFrameBuf()) C->DefaultFrameBuf()->Reset();
  if (C->TranslucentBuf()) C->TranslucentBuf()->Reset();
}

bool TRenderer::BeginScene(bool& AOpen) {
  auto* C = VexarisContext();
  // A bracket left open by a failed frame is closed before a new one begins.
  if (AOpen) EndScene(AOpen);
  AOpen = C->BeginSceneRendering();
  return AOpen;
}

void TRenderer::EndScene(bool& AOpen) {
  if (!AOpen) return;
  // Cleared before the call, so an exception from it cannot lead to the same scene being ended
  // twice.
  AOpen = false;
  VexarisContext()->EndSceneRendering();
}

void TRenderer::BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView) {
  auto* C = VexarisContext();
  if (!C) return;
  // The result is not needed: after a refused begin FMainOpen stays false and EndMainRenderPass
  // ends nothing.
  BeginScene(FMainOpen);
  C->SetContextState(TContextState::csScissorOff);
  C->SetCameraMatrix(ACamera);
  C->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
  if (!VexarisContext()) return;
  EndScene(FMainOpen);
}

bool TRenderer::BeginOpaqueRendering() {
  auto* C = VexarisContext();
  if (!C) return false;
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  // A new picture: drawn in the multisampled buffer again.
  C->ResumeMultisampling();
  C->BindDefaultBuffer();
  if (!BeginScene(FOpaqueOpen)) {
    // The caller ends no stage that did not begin, so nothing stays bound.
    C->UnbindDefaultBuffer();
    return false;
  }
  C->DisableBlendingBuffers();
  TFrameBufferObject* F = C->DefaultFrameBuf();
  // Only the targets this frame reads are drawn and cleared, each once and in place (draw
  // buffer n is colour target n). The geometry targets start transparent black, the others in
  // the renderer's colour.
  const TRenderTargets Geometry{TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
  const TRenderTargets Drawn = OpaqueTargets();
  F->Prepare(Drawn);
  // With Drawn = {Color_0, Color_2}, this call clears Color_0 and the depth, and the next one
  // Color_2.
  F->Clear(Drawn - Geometry + TRenderTargets{TRenderTarget::Depth}, FColor, 1.0f, 0, false);
  F->Clear(Drawn * Geometry, TransparentBlack, 1.0f, 0, false);
  return true;
}

void TRenderer::EndOpaqueRendering() {
  auto* C = VexarisContext();
  if (!C) return;
  // The depth is resolved only once something draws against it (a translucent object).
  TryFinally([C] { C->UnbindDefaultBuffer(false); }, [this] { EndScene(FOpaqueOpen); });
}

bool TRenderer::BeginTranslucentRendering() {
  auto* C = VexarisContext();
  if (!C) return false;
  C->SetTranslucentRendering(true);
  C->SetContextState(TContextState::csZTestOn);
  TFrameBufferObject* F = C->TranslucentBuf();
  F->Bind(C);
  // The depth is not cleared: Apply linked the opaque stage's depth to this buffer, so translucent
  // objects behind opaque ones fail the test.
  F->Clear(TRenderTarget::Color_0, TransparentBlack, 1.0f, 0, true);
  F->Clear(TRenderTarget::Color_1, TransparentBlack, 1.0f, 0, true);
  if (!BeginScene(FTranslucentOpen)) {
    F->Unbind(C);
    C->SetTranslucentRendering(false);
    return false;
  }
  C->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
  C->EnableBlendingBuffers();
  C->SetBlendingByIndex(0, Blend(bfOne, bfOne, bfOne, bfOne));
  // Target 0 adds up its layers, while here each layer covers part of what is left. Two layers of
  // 0.5 give 0.5 and then 0.5 + 0.5 * 0.5 = 0.75, so neither target depends on the draw order.
  C->SetBlendingByIndex(1, Blend(bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
  for (std::uint32_t I = 2; I <= 4; ++I) C->SetBlendingByIndex(I, Blend(bfOne, bfOne, bfOne, bfOne));
  // FrameTargets rather than OpaqueTargets, since a derived class may leave a target to this stage
  // alone.
  F->Prepare(FrameTargets());
  return true;
}

void TRenderer::EndTranslucentRendering() {
  auto* C = VexarisContext();
  if (!C) return;
  // The buffer and the translucent mode are put back even when ending the scene throws; otherwise
  // the next stage would start in the wrong mode.
  TryFinally([this] { EndScene(FTranslucentOpen); },
             [C] {
               C->TranslucentBuf()->Unbind(C);
               C->SetTranslucentRendering(false);
               C->FetchMemoryBarrierBit();
               C->SetContextState(TContextState::csAlphaBlendOff);
             });
}

// ---- legacy renderer ---------------------------------------------------------------------------

bool TLegacyRenderer::BeginOpaqueRendering() {
  auto* C = VexarisContext();
  if (!C) return false;
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  C->ResumeMultisampling();
  C->BindDefaultBuffer();
  if (!BeginScene(FOpaqueOpen)) {
    C->UnbindDefaultBuffer();
    return false;
  }
  C->DisableBlendingBuffers();
  TFrameBufferObject* F = C->DefaultFrameBuf();
  F->Clear(FRenderTargets + TRenderTargets{TRenderTarget::Depth}, FColor, 1.0f, 0, false);
  C->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr, TRenderTarget::Color_0);
  F->Prepare(FRenderTargets);
  return true;
}

void TLegacyRenderer::EndOpaqueRendering() { TRenderer::EndOpaqueRendering(); }

bool TLegacyRenderer::BeginTranslucentRendering() {
  auto* C = VexarisContext();
  if (!C) return false;
  C->SetTranslucentRendering(true);
  // Nothing is cleared, as translucent objects go on top of the opaque picture and its depth.
  // Depth writes are on, so a near object drawn first hides a farther one drawn later: the draw
  // order matters here.
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  C->BindDefaultBuffer();
  if (!BeginScene(FTranslucentOpen)) {
    C->UnbindDefaultBuffer();
    C->SetTranslucentRendering(false);
    return false;
  }
  C->EnableBlendingBuffers();
  // The source is added whole and the destination dimmed per colour channel: 0.25 over 0.8 gives
  // 0.25 + 0.8 * 0.75 = 0.85.
  C->SetBlendingByIndex(0, Blend(bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
  C->DefaultFrameBuf()->Prepare(FRenderTargets);
  return true;
}

void TLegacyRenderer::EndTranslucentRendering() {
  auto* C = VexarisContext();
  if (!C) return;
  // The nesting makes each step run whatever the one before it does: unbind, end the scene, leave
  // translucent mode.
  TryFinally([C] { C->UnbindDefaultBuffer(); },
             [this, C] {
               TryFinally([this] { EndScene(FTranslucentOpen); }, [C] { C->SetTranslucentRendering(false); });
             });
}

}  // namespace Vexaris
