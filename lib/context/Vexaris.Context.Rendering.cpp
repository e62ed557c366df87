/*
 * Runs render passes and keeps a context's passes by key. BeginScene counts the frame, honours a
 * skip request, saves the viewport, lets the controller prepare its target and makes the pass
 * current; when it returns true, EndScene must follow to restore the viewport and end the pass.
 * The dictionary preserves registration order, which is also the order of the pass lists it hands
 * out.
 */
#include "context/Vexaris.Context.Rendering.h"

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc) {
  TRenderContext R;
  R.Viewport = AViewport;
  R.DefaultRenderingProc = std::move(ADefaultRenderingProc);
  R.ListRenderingProc = std::move(AListRenderingProc);
  return R;
}

TVexarisFogSettings TVexarisFogSettings::Create(bool AEnabled, std::uint8_t AMode, float ADensity, float AFogStart,
                                                float AFogEnd) {
  TVexarisFogSettings F;
  F.Enabled = AEnabled;
  F.Mode = AMode;
  F.Density = ADensity;
  F.FogStart = AFogStart;
  F.FogEnd = AFogEnd;
  F.Color = TAlphaColorF::Create(0, 0, 0, 1);
  return F;
}

void TRenderPassControllerBase::RenderToContext(TContext3D*, TTexture* ATexture, const TRect&, const TPoint&) {
  if (IsInDesignTime) return;
  if (!ATexture) throw Exception("RenderToContext failed - invalid destination texture");
  // RenderListToFBO is the default method, so a controller must be switched to RectToFBO before
  // this call gets through.
  if (FMethod == TRenderPassMethod::RenderListToFBO)
    throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
  // Without a renderer there is nothing to draw into.
}

// ---- pass -----------------------------------------------------------------------------------------

bool TRenderPass::BeginScene() {
  TContext3D* Target = Context();
  if (!Target) RaiseContextException(this, "Cannot begin with rendering scene: %s", {ClassName()});
  auto* C = dynamic_cast<TVexarisContext*>(Target);
  if (!C || !Enabled()) return false;
  // Counted before the skip test, so skipped frames are included in FrameCount.
  FController->IncFrameCount();
  if (FController->DoSkipRendering()) {
    // A skip request is used up here and costs one frame; the next BeginScene renders again unless
    // SkipRendering is called anew.
    FController->ResetSkippedRendering();
    return false;
  }
  // Must be saved before the controller and SetContextSize change the size, because EndScene
  // restores this value.
  C->GetContextSize(FOldViewport);
  FController->BeginRenderPassRendering(C, 0xFF0000FF, 1.0f, 0);
  const TPoint Size = FController->ComputeRenderingSize(C, C->Width(), C->Height());
  C->SetContextSize(0, 0, Size.X, Size.Y);
  if (TVexarisContext::HasAnyErrors()) RaiseContextException(this, "Cannot begin with rendering scene: %s", {ClassName()});
  C->BeginRenderPass(this);
  return true;
}

void TRenderPass::EndScene() {
  auto* C = dynamic_cast<TVexarisContext*>(Context());
  if (!C || !Enabled()) return;
  // The error is the frame's; the pass is still ended before it is raised, so a failure never
  // leaves the pass current with its controller's rendering begun and the viewport changed.
  const bool Failed = TVexarisContext::HasAnyErrors();
  // The nesting makes each of the three steps run even if an earlier one throws.
  TryFinally([&] { FController->EndRenderPassRendering(C); },
             [&] { TryFinally([&] { C->SetContextSize(FOldViewport); }, [&] { C->EndRenderPass(); }); });
  if (Failed) RaiseContextException(this, "Failed to end rendering scene: %s", {ClassName()});
}

// ---- dictionary -----------------------------------------------------------------------------------

TRenderPasses::~TRenderPasses() { Clear(); }

void TRenderPasses::ValueRemoved(TRenderPass* APass) {
  if (!APass || APass->Id().empty()) return;
  // The context must not keep drawing with a pass that is gone.
  if (auto* C = dynamic_cast<TVexarisContext*>(FContext)) C->ForgetRenderPass(APass);
  delete APass;
}

void TRenderPasses::Add(const std::string& AKey, TRenderPass* APass) {
  // On a duplicate key the throw comes before anything is stored, so APass stays with the caller.
  if (ContainsKey(AKey)) throw EListError("Duplicates not allowed");
  FItems.emplace_back(AKey, APass);
}

void TRenderPasses::AddOrSetValue(const std::string& AKey, TRenderPass* APass) {
  for (auto& Item : FItems)
    if (Item.first == AKey) {
      TRenderPass* Old = Item.second;
      // The new pass is stored before the old one is freed, so the entry never points at a freed
      // pass. It keeps its place in the order, and setting the same pass again frees nothing.
      Item.second = APass;
      if (Old != APass) ValueRemoved(Old);
      return;
    }
  FItems.emplace_back(AKey, APass);
}

void TRenderPasses::Remove(const std::string& AKey) {
  if (TRenderPass* P = Extract(AKey)) ValueRemoved(P);
}

// Gives the pass back without freeing it or telling the context to forget it; Remove does both
// through ValueRemoved.
TRenderPass* TRenderPasses::Extract(const std::string& AKey) {
  const auto It = std::find_if(FItems.begin(), FItems.end(), [&](const auto& I) { return I.first == AKey; });
  if (It == FItems.end()) return nullptr;
  TRenderPass* P = It->second;
  FItems.erase(It);
  return P;
}

void TRenderPasses::Clear() {
  // The entries are moved out first, so the dictionary is already empty while passes are being
  // freed.
  auto Items = std::move(FItems);
  FItems.clear();
  for (auto& Item : Items) ValueRemoved(Item.second);
}

bool TRenderPasses::ContainsKey(const std::string& AKey) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const auto& I) { return I.first == AKey; });
}

// A miss sets APass to null, but a hit can yield null too if null was stored, so the return value
// decides.
bool TRenderPasses::TryGetValue(const std::string& AKey, TRenderPass*& APass) const {
  for (const auto& Item : FItems)
    if (Item.first == AKey) {
      APass = Item.second;
      return true;
    }
  APass = nullptr;
  return false;
}

// The result is a snapshot of borrowed pointers: a pass enabled later is not in it, and removing a
// pass from the dictionary can leave a dangling entry.
std::vector<TRenderPass*> TRenderPasses::PassesOf(TRenderPassType AType) const {
  std::vector<TRenderPass*> Result;
  for (const auto& Item : FItems)
    if (Item.second && Item.second->Enabled() && Item.second->_Type() == AType) Result.push_back(Item.second);
  return Result;
}

}  // namespace Vexaris
