/*
 * Gives a viewport's render pass its lifetime and its drawing: a controller finds or is handed a
 * viewport, makes a renderer for it, and registers a pass object under its id in the viewport's
 * context. That pass object calls back into the controller around an iteration, where the camera
 * is saved, the colour is set and the camera is put back. Beginning a pass makes its renderer the
 * viewport's current one and remembers the one before, which is where a material looks for its
 * input picture; ending it reverses the switch. The renderer is the shared state that most methods
 * test for null, because it exists only once a viewport is linked and is replaced on reset. View
 * and projection matrices are cached behind recalculation flags, so code that changes a size or
 * camera has to raise them.
 */
#include "passes/Vexaris.Controller.RenderPass.h"

#include <algorithm>
#include <cmath>
#include <typeindex>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumBlur.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/MathUtils.h"
#include "rtl/TryFinally.h"
#include "ui/Messaging.h"

namespace Vexaris {

namespace {

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3.
int RoundToInt(double AValue) { return int(std::lround(AValue)); }

// The size before scaling; the viewport's scale is kept apart in FViewportScale and multiplied in
// later.
TPoint RoundedSize(const IRenderPassViewport* V) {
  return TPoint(RoundToInt(V->ViewportWidth()), RoundToInt(V->ViewportHeight()));
}

}  // namespace

std::string PassSamplingFunctions(const char* AEol) {
  const std::string E = AEol;
  return "vec4 tex2D(sampler2D s, vec2 uv) {" + E +
         "  vec2 h = 0.5 / vec2(textureSize(s, 0));" + E +
         "  return texture(s, clamp(uv, h, 1.0 - h));" + E +
         "}" + E +
         "vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }" + E +
         "vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }" + E +
         "vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }" + E;
}

// ---- material and material source --------------------------------------------------------------

TTexture* TVexarisRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) {
  // Either link may be absent, as with a material used outside a pass; the texture bound in the
  // context is then the answer.
  TVexarisRenderPassController* Pass = FSource ? FSource->OwnerPass() : nullptr;
  if (Pass && Pass->Viewport()) {
    // BeginRenderPassRendering stores the renderer that was current before this pass. Without one,
    // the viewport's main renderer supplies the picture.
    TRenderer* R = Pass->PreviousRenderer() ? Pass->PreviousRenderer() : Pass->Viewport()->MainPassRenderer();
    if (R) {
      // A finished Post pass attaches its renderer to the one before it, so a following pass reads
      // that result and not the picture from before the effect.
      TRenderer* Shown = R->AttachedRenderer() ? R->AttachedRenderer() : R;
      // A renderer without a composite texture gives null here; the context's texture is not tried
      // in its place.
      return Shown->CompositeTexture() ? Shown->CompositeTexture()->Texture() : nullptr;
    }
  }
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  return C ? C->GetCurrentTexture() : nullptr;
}

// The material owns the shader through FShaders. The returned pointer is only borrowed and must
// not be freed or kept beyond the material.
TContextShader* TVexarisRenderPassMaterial::AddShader(const std::string& AName, TContextShaderKind AKind,
                                                     const std::string& AText, TContextShaderVariables AVariables) {
  std::string Name = AName;
  const auto At = Name.find("%d");
  // Only the first "%d" is replaced, by this object's address, so two live materials built from
  // the same name pattern get different shader names.
  if (At != std::string::npos) Name.replace(At, 2, std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  auto S = std::make_unique<TContextShader>(Name, AKind);
  S->LoadFromData(Name, AKind, AText,
                  {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(AText),
                                        std::move(AVariables))});
  FShaders.push_back(std::move(S));
  return FShaders.back().get();
}

TVexarisRenderPassController* TVexarisRenderPassMaterial::OwnerPass() const {
  return FSource ? FSource->OwnerPass() : nullptr;
}

void TVexarisRenderPassMaterialSource::SubscribeToContextReset() {
  // Id 0 means not subscribed, so repeated calls keep a single subscription. The handler captures
  // this and must be unsubscribed before the source goes away.
  if (FContextResetOvrId != 0) return;
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { ApplyInputPass(); });
}

void TVexarisRenderPassMaterialSource::UnsubscribeFromContextReset() {
  if (FContextResetOvrId == 0) return;
  TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
  // Back to 0, so that a second call does nothing and a later subscription is possible again.
  FContextResetOvrId = 0;
}

void TVexarisRenderPassMaterialSource::SetInputPass(TVexarisRenderPassController* Value) {
  // Setting the pass already held does not run ApplyInputPass again.
  if (Value == FInputPass) return;
  FInputPass = Value;
  ApplyInputPass();
}

// ---- managed controls --------------------------------------------------------------------------

void TVexarisManagedControl::Assign(const TPersistent* ASource) {
  // Only the reference to the control is taken over; a source of another kind is left to the base
  // class.
  if (auto* S = dynamic_cast<const TVexarisManagedControl*>(ASource)) {
    FControl = S->Control();
    return;
  }
  TCollectionItem::Assign(ASource);
}

TVexarisManagedControl* TVexarisManagedControls::GetManagedControl(TComponent* ACtrl) const {
  const int I = IndexOf(ACtrl);
  return I < 0 ? nullptr : ItemAs<TVexarisManagedControl>(I);
}

// A linear search by pointer, giving the first match or -1. GetManagedControl and Remove rely on
// -1 for a control that is not listed.
int TVexarisManagedControls::IndexOf(TComponent* ACtrl) const {
  for (int I = 0; I < Count(); ++I)
    if (ItemAs<TVexarisManagedControl>(I)->Control() == ACtrl) return I;
  return -1;
}

void TVexarisManagedControls::Remove(TComponent* ACtrl) {
  const int I = IndexOf(ACtrl);
  if (I >= 0) Delete(I);
}

void TVexarisManagedControls::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation != TOperation::opRemove) return;
  for (int I = 0; I < Count(); ++I) ItemAs<TVexarisManagedControl>(I)->Notification(AComponent, AOperation);
}

// ---- controller: construction ------------------------------------------------------------------

TVexarisRenderPassController::TVexarisRenderPassController(TComponent* AOwner, const std::string& AId)
    : TVexarisController(AOwner), FId(AId) {
  // No renderer is made here. SetupDefaults and CreateRenderer are virtual, and a call from this
  // constructor would not reach the overrides of a derived pass, so AfterConstruction makes those
  // calls.
  ChargeFormRead(PassBytes);
}

// The order matters: SetupDefaults finds the viewport and chooses the renderer type,
// CreateRenderer does nothing without a viewport, and ResetRenderer needs the renderer that was
// just made.
void TVexarisRenderPassController::AfterConstruction() {
  SetupDefaults();
  CreateRenderer();
  ResetRenderer();
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  FTextureMatrix = TMatrix3D::Identity();
  FBiasMatrix = TMatrix3D::Identity();
  // Scale by a half, then move by a half: this takes -1 .. 1 to 0 .. 1, for example -1 * 0.5 + 0.5
  // = 0 and 1 * 0.5 + 0.5 = 1. The offset sits in the fourth row because vectors are multiplied
  // from the left.
  FBiasMatrix.m11 = 0.5f;
  FBiasMatrix.m22 = 0.5f;
  FBiasMatrix.m33 = 0.5f;
  FBiasMatrix.m41 = 0.5f;
  FBiasMatrix.m42 = 0.5f;
  FBiasMatrix.m43 = 0.5f;
  CreateAllowedControls();
  CreateIgnoredControls();
}

void TVexarisRenderPassController::SetupDefaults() {
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FBlendings = TBlendSettings{};
  FRendererType = TRendererType::ForwardRenderer;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FIterations = 1;
  // The viewport is only remembered and held here. It is not told about the pass; SetViewport does
  // that through AddRenderPass.
  if (IRenderPassViewport* V = FindParentViewport()) {
    FViewport = V;
    HoldViewportComponent(V->ViewportComponent());
    FViewportSize = RoundedSize(V);
    FViewportScale = V->ViewportScale();
  }
}

// Climbs from the pass, taking the parent at each step and the owner only where there is no
// parent. The first ancestor that is a viewport wins, and null means there is none.
IRenderPassViewport* TVexarisRenderPassController::FindParentViewport() const {
  for (TComponent* C = GetParentComponent() ? GetParentComponent() : Owner(); C;
       C = C->GetParentComponent() ? C->GetParentComponent() : C->Owner())
    if (auto* V = dynamic_cast<IRenderPassViewport*>(C)) return V;
  return nullptr;
}

TVexarisRenderPassController::~TVexarisRenderPassController() {
  // Each step runs even when an earlier one raised; nothing escapes the destructor.
  auto Quiet = [](auto&& AStep) {
    try {
      AStep();
    } catch (...) {
    }
  };
  // Virtual calls from here on reach this class's versions, since the derived parts are already
  // destroyed.
  Quiet([this] { SetEnabled(false); });
  // The viewport is unlinked before the renderer is freed: this takes the registered pass, whose
  // callbacks capture this, out of the context. FreeRenderer then finds no viewport and has
  // nothing to unregister.
  Quiet([this] { SetViewport(nullptr); });
  FIgnoredControls.reset();
  FAllowedControls.reset();
  Quiet([this] { FreeRenderer(); });
  FRectVBuffer.reset();
  FRectIBuffer.reset();
  FScratchTexture.reset();
}

void TVexarisRenderPassController::SetEnabled(bool Value) { TVexarisController::SetEnabled(Value); }

// Null both when no shader is set and when the shader is a material source of another kind, so
// callers have to test the result.
TVexarisRenderPassMaterialSource* TVexarisRenderPassController::GetShader() const {
  return dynamic_cast<TVexarisRenderPassMaterialSource*>(FShader);
}

void TVexarisRenderPassController::CreateAllowedControls() {
  if (!FAllowedControls) FAllowedControls = std::make_unique<TVexarisManagedControls>(this);
}

void TVexarisRenderPassController::CreateIgnoredControls() {
  if (!FIgnoredControls) FIgnoredControls = std::make_unique<TVexarisManagedControls>(this);
}

TVexarisManagedControls* TVexarisRenderPassController::AllowedControls() {
  // The list is made on first use, so this accessor does not return null even before
  // AfterConstruction has run.
  CreateAllowedControls();
  return FAllowedControls.get();
}

void TVexarisRenderPassController::SetAllowedControls(const TVexarisManagedControls* Value) {
  CreateAllowedControls();
  FAllowedControls->Assign(Value);
}

TVexarisManagedControls* TVexarisRenderPassController::IgnoredControls() {
  CreateIgnoredControls();
  return FIgnoredControls.get();
}

void TVexarisRenderPassController::SetIgnoredControls(const TVexarisManagedControls* Value) {
  CreateIgnoredControls();
  FIgnoredControls->Assign(Value);
}

// ---- viewport link and registration ------------------------------------------------------------

void TVexarisRenderPassController::HoldViewportComponent(TComponent* AValue) {
  // The same viewport again takes no second hold, which letting go once would leave behind.
  if (AValue == FViewportComponent) return;
  // The old component is let go before the new one is stored, which leaves the pass with one hold
  // at a time.
  if (FViewportComponent) RemoveFreeNotification(FViewportComponent);
  FViewportComponent = AValue;
  if (AValue) FreeNotification(AValue);
}

void TVexarisRenderPassController::SetViewport(IRenderPassViewport* Value) {
  // The old viewport is told only when it really changes; setting the same viewport again goes on
  // to refresh the pass.
  if (FViewport && FViewport != Value) FViewport->RemoveRenderPass(this);
  // Must run while FViewport still points to the old viewport, because the entry is looked up in
  // that viewport's context.
  UnregisterRenderPass(FId, FId);
  FViewport = Value;
  HoldViewportComponent(Value ? Value->ViewportComponent() : nullptr);
  if (!Value) return;
  // A size or scale given earlier is kept; the viewport's own values are taken only where a part
  // of them is still zero.
  if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0) {
    FViewportSize = RoundedSize(Value);
    FViewportScale = Value->ViewportScale();
  }
  if (!FRenderer) CreateRenderer();
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
  // Replaces a renderer the pass owns by a new one, so pointers to it taken before this line are
  // stale.
  ResetRenderer();
  // Comes last, when the renderer and its size are in place: UpdateRenderPass registers nothing
  // without a renderer.
  Value->AddRenderPass(this);
}

// Stores the values and leaves the renderer at its present size. A null AViewport keeps the
// current link.
void TVexarisRenderPassController::SetViewportSizeAndScaleWithoutResize(IRenderPassViewport* AViewport,
                                                                      const TPoint& ASize, float AScale) {
  FViewportSize = ASize;
  FViewportScale = AScale;
  if (AViewport) {
    FViewport = AViewport;
    HoldViewportComponent(AViewport->ViewportComponent());
  }
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

// Copies the controller's settings to APass and hooks up its callbacks. Both callbacks capture
// this, so APass must not run once the controller is gone.
void TVexarisRenderPassController::ConfigurePass(TRenderPass* APass) {
  APass->SetId(FId);
  APass->Set_Type(FType);
  APass->SetMethod(FMethod);
  APass->SetOnBeginRendering(
      [this](TContext3D* AContext, int ACount, TRenderPass* P) { DoOnBeginRendering(AContext, ACount, P); });
  APass->SetOnEndRendering(
      [this](TContext3D* AContext, int ACount, TRenderPass* P) { DoOnEndRendering(AContext, ACount, P); });
}

void TVexarisRenderPassController::UpdateRenderPass() {
  // A pass without a viewport looks for one among its ancestors and links to it first, which also
  // makes the renderer tested below.
  if (!FViewport) {
    IRenderPassViewport* V = FindParentViewport();
    if (!V) return;
    SetViewport(V);
  }
  auto* C = dynamic_cast<TVexarisContext*>(FViewport->ViewportContext());
  if (!C || !C->RenderPasses() || !FRenderer || !FRenderer->SharedContext() || IsInternalRenderPass()) return;
  // The dictionary frees only passes with an id: a pass without one is registered once it is
  // given one (SetId updates the viewport's passes).
  if (FId.empty()) return;
  TRenderPass* Pass = nullptr;
  if (!C->RenderPasses()->TryGetValue(FId, Pass) || !Pass) {
    // The pass is bound to the context of the present renderer, which is why FreeRenderer takes it
    // out again together with that renderer.
    auto New = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
    New->SetId(FId);
    Pass = New.get();
    // The dictionary takes over ownership here; Pass stays valid as a plain pointer for the
    // configuration below.
    C->RenderPasses()->Add(FId, New.release());
    if (FType == TRenderPassType::Intermediate) C->AddIntermediatePass(Pass);
  }
  // Runs for an entry found in the dictionary as well, so a changed type or method reaches a pass
  // that is already registered.
  ConfigurePass(Pass);
  SetupRenderPassInstance(Pass);
}

// Makes a pass outside the dictionary, owned by the caller. The result is null while there is no
// renderer context, and SetupRenderPassInstance is not called for it.
std::unique_ptr<TRenderPass> TVexarisRenderPassController::CreateRenderPassInstance(TContext3D*) {
  if (!FRenderer || !FRenderer->SharedContext()) return nullptr;
  auto Pass = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
  ConfigurePass(Pass.get());
  return Pass;
}

void TVexarisRenderPassController::UnregisterRenderPassFromContext(TContext3D* AContext, const std::string& AOldId,
                                                                  const std::string& ANewId) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C || !C->RenderPasses()) return;
  // Both ids are cleared, so an entry already held under the new id makes way too. With equal ids
  // the second test finds nothing left to remove.
  if (C->RenderPasses()->ContainsKey(AOldId)) C->RenderPasses()->Remove(AOldId);
  if (C->RenderPasses()->ContainsKey(ANewId)) C->RenderPasses()->Remove(ANewId);
}

void TVexarisRenderPassController::UnregisterRenderPass(const std::string& AOldId, const std::string& ANewId) {
  if (FViewport) UnregisterRenderPassFromContext(FViewport->ViewportContext(), AOldId, ANewId);
}

void TVexarisRenderPassController::SetId(const std::string& Value) {
  // The old id is kept because its entry has to be removed after FId has changed. The viewport's
  // update then registers the pass under the new id; with an empty id it stays unregistered.
  const std::string Old = FId;
  FId = Value;
  FIdGiven = true;
  if (Old != Value) UnregisterRenderPass(Old, Value);
  if (!Value.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TVexarisRenderPassController::Set_Type(TRenderPassType Value) {
  FType = Value;
  // The viewport's update brings the new type to the registered pass by way of ConfigurePass.
  if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TVexarisRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisController::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove) return;
  // The component pointer is compared, since FViewport is an interface pointer and need not hold
  // the same address as the component.
  if (AComponent && AComponent == FViewportComponent) {
    // A viewport being freed is not called back (what it derives is gone already); it drops its
    // passes itself.
    if (ComponentState().Contains(csDestroying) || AComponent->ComponentState().Contains(csDestroying)) {
      FViewport = nullptr;
      FViewportComponent = nullptr;
    } else {
      SetViewport(nullptr);
    }
  }
  // Drops the link before the input pass is gone, so the material source is not left with a
  // dangling pointer.
  if (AComponent && AComponent == GetInputPass()) SetInputPass(nullptr);
  if (FAllowedControls) FAllowedControls->Notification(AComponent, AOperation);
  if (FIgnoredControls) FIgnoredControls->Notification(AComponent, AOperation);
}

// The library's passes link what they refer to (viewport, input pass, camera, light, target) by
// free notification, which keeps them hearing while the link lasts; the controls of their lists
// may come from a form without one. Referring to nothing, their owner's news are not for them, so
// N passes under one owner read in time proportional to N. A class of a program's own may do
// more when told: it hears. The passes a renderer makes for itself (not registered) link theirs too.
bool TVexarisRenderPassController::HearsOwner() const {
  static const std::type_index Internal[] = {
      typeid(TVexarisRenderPassFXAA), typeid(TVexarisRenderPassEmissiveBlur),
      typeid(TVexarisRenderPassGlobalIllumBlur), typeid(TVexarisRenderPassEmbeddedVoxelize),
      typeid(TVexarisRenderPassDeferredComposite), typeid(TVexarisRenderPassEmbeddedGlobalIllum)};
  // A class known to the registry is judged by its qualified name. One that is not registered is
  // compared with the list by exact type, so a class derived from a listed one does not match.
  const TClassInfo* LInfo = TClassRegistry::ClassOf(typeid(*this));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  const bool LLibrarys = LInfo ? LInfo->QualifiedName.rfind("Vexaris.Controller.Passes.", 0) == 0
                               : std::find(std::begin(Internal), std::end(Internal), std::type_index(typeid(*this))) !=
                                     std::end(Internal);
  if (!LLibrarys) return true;
  // The lists may hold controls that send no free notification of their own, so a pass with a
  // non-empty list still has to hear its owner.
  return (FAllowedControls && FAllowedControls->Count() > 0) || (FIgnoredControls && FIgnoredControls->Count() > 0);
}

// ---- renderer management -----------------------------------------------------------------------

void TVexarisRenderPassController::FreeRenderer() {
  TRenderer* R = FRenderer;
  // The registered pass draws into the renderer's context: it leaves the context's passes with
  // it and comes back with the next renderer.
  if (R && FOwnsRenderer && FViewport && !IsInternalRenderPass())
    if (auto* C = dynamic_cast<TVexarisContext*>(FViewport->ViewportContext()); C && C->RenderPasses()) {
      TRenderPass* Pass = nullptr;
      // Only a pass bound to this very renderer's context is removed; one registered for another
      // context stays. FReregister tells CreateRenderer to bring it back.
      if (C->RenderPasses()->TryGetValue(FId, Pass) && Pass && Pass->Context() == R->SharedContext()) {
        C->RenderPasses()->Remove(FId);
        FReregister = true;
      }
    }
  // The member is cleared before the delete, so code reached during destruction finds no renderer
  // instead of a half-destroyed one. A renderer that is not owned is merely forgotten.
  FRenderer = nullptr;
  if (FOwnsRenderer) delete R;
}

void TVexarisRenderPassController::CreateRenderer() {
  // Without a viewport nothing happens at all, and a renderer already present is kept.
  if (!FViewport) return;
  FreeRenderer();
  FOwnsRenderer = true;
  // Lets a derived pass supply its own target by overriding DoOnCreateCompositeTexture, as the
  // voxelize pass declares. The lambda captures this, so the renderer must not call it after the
  // controller is gone.
  auto Event = [this](TObject* ASender, const TPoint& ASize, float AScale,
                      std::unique_ptr<TVexarisTextureBitmap>& ATexture) {
    DoOnCreateCompositeTexture(ASender, ASize, AScale, ATexture);
  };
  switch (FRendererType) {
    case TRendererType::ForwardRenderer:
    case TRendererType::LegacyRenderer:
      FRenderer = CreateRendererOfType(FRendererType, FId, this, FRendererFlags, Event).release();
      // Set by FreeRenderer when it took the registered pass away. Registration has to wait until
      // here, because the new pass object needs the new renderer's context.
      if (FReregister) {
        FReregister = false;
        UpdateRenderPass();
      }
      return;
  }
  // Reached for a type without a case above. The old renderer is already freed by then, so the
  // pass is left without one.
  throw Exception("renderer type not supported in render-pass " + FId);
}

void TVexarisRenderPassController::SetRendererType(TRendererType Value) {
  FRendererType = Value;
  // Freed explicitly because CreateRenderer returns early without a viewport, which would leave a
  // renderer of the old type in use.
  FreeRenderer();
  CreateRenderer();
}

void TVexarisRenderPassController::ApplyRenderer() {
  if (FRenderer) FRenderer->Apply();
}

void TVexarisRenderPassController::ResizeRenderer(const TPoint& ASize, float AScale) {
  if (FRenderer) FRenderer->Resize(ASize, AScale);
}

void TVexarisRenderPassController::SetRendererColor(const TAlphaColorF& AColor) {
  if (FRenderer) FRenderer->SetColor(AColor);
}

void TVexarisRenderPassController::DoOnCreateCompositeTexture(TObject*, const TPoint&, float,
                                                              std::unique_ptr<TVexarisTextureBitmap>&) {}

void TVexarisRenderPassController::UpdateRenderer(TContext3D*, int, int) {
  // An owned or missing renderer is built anew with the current flags and type; a borrowed one is
  // kept and only applied.
  if (!FRenderer || FOwnsRenderer) {
    FreeRenderer();
    CreateRenderer();
  }
  ApplyRenderer();
}

void TVexarisRenderPassController::ResetRenderer() {
  if (!FViewport) return;
  if (!FRenderer) return;
  FRenderer->Reset();
  // The size handed over is in scaled pixels: a viewport 800 wide at scale 1.5 gives 1200. An
  // override of UpdateRenderer can use it, while the version above ignores it.
  UpdateRenderer(FRenderer->SharedContext(), RoundToInt(FViewport->ViewportWidth() * FViewport->ViewportScale()),
                 RoundToInt(FViewport->ViewportHeight() * FViewport->ViewportScale()));
}

void TVexarisRenderPassController::UpdateOnResize() {
  // The flags are raised even without a viewport, so the matrices are recomputed once one is
  // linked.
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (!FViewport) return;
  // A size of the pass's own (a map, a mirror of a set size) is kept; others follow the viewport.
  if (!FOverwriteViewportSize) FViewportSize = RoundedSize(FViewport);
  FViewportScale = FViewport->ViewportScale();
  ResetRenderer();
}

// The pass's own background colour comes first, then the viewport's colour, and opaque black when
// there is no viewport.
void TVexarisRenderPassController::UpdateRendererColor() {
  if (!FRenderer) return;
  if (FOverwriteColor)
    SetRendererColor(TAlphaColorF::Create(FBackgroundColor));
  else if (FViewport)
    SetRendererColor(TAlphaColorF::Create(FViewport->ViewportColor()));
  else
    SetRendererColor(TAlphaColorF::Create(0, 0, 0, 1));
}

void TVexarisRenderPassController::SetOverwriteColor(bool Value) {
  FOverwriteColor = Value;
  UpdateRendererColor();
}

void TVexarisRenderPassController::SetBackgroundColor(TAlphaColor Value) {
  FBackgroundColor = Value;
  UpdateRendererColor();
}

void TVexarisRenderPassController::BindRenderer() {
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  // A screen quad gives every sample of a pixel the same value: drawing the samples and
  // resolving them would only copy.
  if (FMethod == TRenderPassMethod::RectToFBO) C->DrawSingleSampled();
  // The buffer is bound before the scene begins; UnbindRenderer undoes the two in reverse order.
  C->BindDefaultBuffer();
  if (!C->BeginSceneRendering()) {
    // Keeps the bracket balanced: UnbindRenderer ends only a scene that began.
    C->UnbindDefaultBuffer();
    return;
  }
  FSceneOpen = true;
}

void TVexarisRenderPassController::UnbindRenderer() {
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C || !FSceneOpen) return;
  // Cleared before the scene is ended, so a second call after an exception does not end it twice.
  // The buffer is unbound even when ending the scene raises.
  FSceneOpen = false;
  TryFinally([C] { C->EndSceneRendering(); }, [C] { C->UnbindDefaultBuffer(); });
}

void TVexarisRenderPassController::BeginRenderPassRendering(TContext3D*, TAlphaColor, float, std::uint32_t) {
  if (!FViewport || !FRenderer || !FRenderer->SharedContext()) return;
  // Has to be read before the next line replaces it. GetPreviousRenderTexture uses it during the
  // pass, and EndRenderPassRendering restores it.
  FPreviousRenderer = FViewport->CurrentRenderer();
  FViewport->SetCurrentRenderer(FRenderer);
  FViewport->ApplyLightSettings(FRenderer->SharedContext());
  BindRenderer();
}

void TVexarisRenderPassController::EndRenderPassRendering(TContext3D*) {
  if (!FRenderer || !FRenderer->SharedContext()) return;
  // The scene is closed before the viewport is looked at, so it ends even if the viewport link was
  // lost during the pass.
  UnbindRenderer();
  if (!FViewport) return;
  FViewport->SetCurrentRenderer(FPreviousRenderer);
  // Makes this result the visible one for later readers: GetPreviousRenderTexture prefers the
  // attached renderer to the previous renderer itself.
  if (FType == TRenderPassType::Post && FPreviousRenderer) FPreviousRenderer->SetAttachedRenderer(FRenderer);
}

// ---- sizes -------------------------------------------------------------------------------------

void TVexarisRenderPassController::SetViewportSize(const TPoint& Value) {
  FViewportSize = Value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
}

// Not a plain getter: it raises both matrix flags and brings the renderer to the stored size. A
// caller in the middle of a pass therefore causes a resize call and a matrix recalculation.
int TVexarisRenderPassController::ViewportWidth() {
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
  return FViewportSize.X;
}

// Only stores the value. The renderer takes it over when a call such as ViewportWidth or
// SetViewportSize resizes it.
void TVexarisRenderPassController::SetViewportWidth(int Value) {
  FViewportSize.X = Value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

// Raises the matrix flags like ViewportWidth but does not resize the renderer.
int TVexarisRenderPassController::ViewportHeight() {
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  return FViewportSize.Y;
}

void TVexarisRenderPassController::SetViewportHeight(int Value) {
  FViewportSize.Y = Value;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

// Picks a base size, then applies the viewport scale if asked for, then the context's scale. With
// a width of 801, a viewport scale of 1.5 and a context scale of 2, 1201.5 becomes 1202 and the
// result is 2404. Rounding only at the end would give 2403.
TPoint TVexarisRenderPassController::ComputeRenderingSize(TContext3D*, int AWidth, int AHeight) {
  if (!FRenderer || !FRenderer->SharedContext()) return TPoint(0, 0);
  TContext3D* S = FRenderer->SharedContext();
  double W, H;
  // A size of the pass's own outranks the arguments. Otherwise one argument of zero or less is
  // enough to take both width and height from the context.
  if (FOverwriteViewportSize) {
    W = FViewportSize.X;
    H = FViewportSize.Y;
  } else if (AWidth <= 0 || AHeight <= 0) {
    W = S->Width();
    H = S->Height();
  } else {
    W = AWidth;
    H = AHeight;
  }
  if (FScaleViewportSize) {
    W = RoundToInt(W * FViewportScale);
    H = RoundToInt(H * FViewportScale);
  }
  return TPoint(RoundToInt(W * S->Scale()), RoundToInt(H * S->Scale()));
}

// ---- per-iteration hooks -----------------------------------------------------------------------

void TVexarisRenderPassController::DoOnBeginRendering(TContext3D*, int ACount, TRenderPass* APass) {
  // Runs before the camera is saved below, so a camera set in this handler counts as the one to
  // return to.
  if (FOnBeginRender && FRenderer) FOnBeginRender(this, FRenderer->SharedContext(), ACount, APass);
  DoOnRenderPass(ACount, APass);
}

void TVexarisRenderPassController::DoOnRenderPass(int ACount, TRenderPass* APass) {
  FRecalcViewMatrix = true;
  if (!FRenderer || !FRenderer->SharedContext()) return;
  TContext3D* S = FRenderer->SharedContext();
  // Saved before FOnBeginSetup, so camera changes made during the setup or the drawing are undone
  // by DoOnRenderPassEnd.
  FPrevViewMatrix = S->CurrentCameraMatrix();
  if (auto* C = FRenderer->VexarisContext())
    FPrevProjMatrix = C->CurrentProjectionMatrix();
  else
    FPrevProjMatrix = S->GetProjectionMatrix();
  UpdateRendererColor();
  if (FOnBeginSetup) FOnBeginSetup(this, S, ACount, APass);
}

void TVexarisRenderPassController::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  // The handler still sees the pass's camera; the saved one comes back only afterwards.
  if (FOnEndSetup && FRenderer) FOnEndSetup(this, FRenderer->SharedContext(), ACount, APass);
  // The cached view matrix belongs to the iteration that is ending, so the next request has to
  // compute it afresh.
  FRecalcViewMatrix = true;
  if (FRenderer && FRenderer->SharedContext()) FRenderer->SharedContext()->SetCameraMatrix(FPrevViewMatrix);
}

void TVexarisRenderPassController::DoOnEndRendering(TContext3D*, int ACount, TRenderPass* APass) {
  // The camera is restored first, so FOnEndRender already sees the camera from before the pass.
  DoOnRenderPassEnd(ACount, APass);
  if (FOnEndRender && FRenderer) FOnEndRender(this, FRenderer->SharedContext(), ACount, APass);
}

// ---- matrices and output -----------------------------------------------------------------------

TMatrix3D TVexarisRenderPassController::GetViewMatrix() {
  if (!FRenderer) return TMatrix3D::Identity();
  return GetViewMatrix(FRenderer->SharedContext());
}

TMatrix3D TVexarisRenderPassController::GetViewMatrix(TContext3D* AContext) {
  // Cached until a flag is raised, which DoOnRenderPass does in its iteration. The sources are
  // tried in order: the viewport's camera, the pass's own context, AContext, and at last the
  // identity matrix.
  if (FRecalcViewMatrix) {
    TMatrix3D M;
    float Angle = 0;
    if (FViewport && FViewport->CurrentCamera(M, Angle))
      FViewMatrix = M;
    else if (FRenderer && FRenderer->SharedContext())
      FViewMatrix = FRenderer->SharedContext()->CurrentCameraMatrix();
    else if (AContext)
      FViewMatrix = AContext->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcViewMatrix = false;
  }
  return FViewMatrix;
}

TMatrix3D TVexarisRenderPassController::GetProjectionMatrix() {
  if (!FRenderer) return TMatrix3D::Identity();
  return GetProjectionMatrix(FRenderer->SharedContext());
}

TMatrix3D TVexarisRenderPassController::GetProjectionMatrix(TContext3D*) {
  if (!FRecalcProjMatrix) return FProjMatrix;
  auto* S = FRenderer ? FRenderer->VexarisContext() : nullptr;
  // A pass with a size of its own cannot use the context's projection, which has another aspect
  // ratio, so a perspective is built from its own width and height.
  if (FOverwriteViewportSize) {
    const float Near = S ? S->NearPlane() : 0.1f;
    const float Far = S ? S->FarPlane() : 10000.0f;
    TMatrix3D M;
    float Angle = 45.0f;
    // A failed lookup may have written to Angle, so the default of 45 degrees is set again.
    if (FViewport && !FViewport->CurrentCamera(M, Angle)) Angle = 45.0f;
    // Divided as doubles: 1920 by 1080 gives about 1.78, where integers would give 1. A height of
    // zero falls back to 1.
    const double Aspect = FViewportSize.Y == 0 ? 1.0 : double(FViewportSize.X) / double(FViewportSize.Y);
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(DegToRad(Angle), Aspect, Near, Far);
    FRecalcProjMatrix = false;
  } else if (S) {
    FProjMatrix = S->CurrentProjectionMatrix();
    FRecalcProjMatrix = false;
  }
  // With neither a size of its own nor a framework context the flag stays raised: the last matrix
  // is returned and the next call tries again.
  return FProjMatrix;
}

TMatrix3D TVexarisRenderPassController::GetCurrentModelViewProjectionMatrix() {
  if (!FRenderer || !FRenderer->SharedContext()) return TMatrix3D::Identity();
  // A 2D scene (the screen quad) is laid out in pixels, top row first, and lands on the texture
  // unflipped: its top edge (texture v = 1) maps to the top of clip space.
  if (FDrawingQuad)
    return FRenderer->SharedContext()->CurrentMatrix() *
           TMatrix3D::CreateOrthoOffCenterRH(0, 0, std::max(1, FRectLastSize.X), std::max(1, FRectLastSize.Y), -1, 1);
  return FRenderer->SharedContext()->CurrentModelViewProjectionMatrix();
}

TMatrix3D TVexarisRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
  // The bias is the right-hand factor, so with row vectors it is applied after the texture matrix.
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TTexture* TVexarisRenderPassController::GetOutputTexture() {
  // A pass without a viewport gives null silently; a warning is logged only when a linked pass has
  // no texture.
  if (!FViewport) return nullptr;
  TTexture* T = (FRenderer && FRenderer->CompositeTexture()) ? FRenderer->CompositeTexture()->Texture() : nullptr;
  if (!T) Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
  return T;
}

void TVexarisRenderPassController::SetInputPass(TVexarisRenderPassController* APass) {
  // The input pass lives in the material source, so without a shader of the render-pass kind the
  // call has no effect.
  if (auto* S = GetShader()) {
    TVexarisRenderPassController* const LOld = S->InputPass();
    if (LOld == APass) return;
    if (LOld) LOld->RemoveFreeNotification(this);
    S->StoreInputPass(APass);
    // Makes the input pass announce its removal, upon which Notification clears the link. The
    // matching call above ends this for the old pass.
    if (APass) APass->FreeNotification(this);
  }
}

TVexarisRenderPassController* TVexarisRenderPassController::GetInputPass() const {
  auto* S = GetShader();
  return S ? S->InputPass() : nullptr;
}

// A second colour target as large as the output, made on first use. It is replaced when the output
// changes size, so the returned pointer should be fetched again and not stored.
TTexture* TVexarisRenderPassController::ScratchTexture() {
  TTexture* Out = (FRenderer && FRenderer->CompositeTexture()) ? FRenderer->CompositeTexture()->Texture() : nullptr;
  if (!Out) return nullptr;
  if (!FScratchTexture || FScratchTexture->Width() != Out->Width() || FScratchTexture->Height() != Out->Height()) {
    auto T = TVexarisTexture::Create();
    T->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
    T->SetComponents(TPixelFormatEx::RGBA8);
    T->SetFormat(TPixelFormatEx::BGRA);
    T->SetPixelFormat(TPixelFormat::BGRA);
    T->SetDataType(dtUnsignedByte);
    T->SetSize(Out->Width(), Out->Height());
    T->SetTextureScale(Out->TextureScale());
    FScratchTexture = std::move(T);
  }
  return FScratchTexture.get();
}

// Alternates the two targets so that the last iteration lands in the output. With a count of 3 the
// targets are output, scratch, output; with 4 they are scratch, output, scratch, output. An
// iteration can thus read what the one before wrote without reading its own target. A count below
// 1 is treated as 1.
TTexture* TVexarisRenderPassController::PingPongTarget(int AIteration, int ACount) {
  TTexture* Output = (FRenderer && FRenderer->CompositeTexture()) ? FRenderer->CompositeTexture()->Texture() : nullptr;
  return (std::max(1, ACount) - 1 - AIteration) % 2 == 0 ? Output : ScratchTexture();
}

void TVexarisRenderPassController::DrawInto(TTexture* ATarget) {
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C || !ATarget) return;
  // Redirects the renderer's own frame buffer to ATarget. When ATarget is null the earlier
  // attachment remains in force.
  C->AttachTextureToDefaultBuffer(ATarget, TRenderTarget::Color_0);
  C->DefaultFrameBuf()->Prepare(TRenderTargets{TRenderTarget::Color_0});
}

// ---- the screen quad ---------------------------------------------------------------------------

void TVexarisRenderPassController::RenderToContext(TContext3D*, TTexture* ATexture, const TRect& ARect,
                                                   const TPoint&) {
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  // At design time these conditions do not raise, which keeps a half-configured pass from breaking
  // the designer.
  if (!Designing()) {
    if (FMethod == TRenderPassMethod::RenderListToFBO)
      throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    if (FMethod != TRenderPassMethod::RectToFBO)
      throw Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
    if (!ATexture) throw Exception("RenderToContext failed - invalid destination texture");
  }
  // Returns before the guarded block, so EndSceneRendering is called only for a scene that did
  // begin.
  if (!C->BeginSceneRendering()) return;
  TryFinally(
      [&] {
        const TPoint Size(ARect.Width(), ARect.Height());
        // The quad is reused between draws. FRectLastSize is also the extent of the pixel
        // projection in GetCurrentModelViewProjectionMatrix, so it is updated together with the
        // vertices.
        if (!FRectVBuffer || !FRectIBuffer || Size.X != FRectLastSize.X || Size.Y != FRectLastSize.Y) {
          FRectLastSize = Size;
          auto V = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
          // Corners are in pixels. For a rectangle of 800 by 600 at the origin, the top left (0,
          // 0) gets texture coordinate (0, 1) and the bottom right (800, 600) gets (1, 0).
          const float L = float(ARect.Left), T = float(ARect.Top), R = float(ARect.Right), B = float(ARect.Bottom);
          // Top edge first: the strip winds clockwise on screen, which the context's csFrontFace
          // keeps (front faces are clockwise, back faces culled).
          V->SetVertices(0, TPoint3D{L, T, 0});
          V->SetTexCoord0(0, TPointF{0, 1});
          V->SetVertices(1, TPoint3D{R, T, 0});
          V->SetTexCoord0(1, TPointF{1, 1});
          V->SetVertices(2, TPoint3D{L, B, 0});
          V->SetTexCoord0(2, TPointF{0, 0});
          V->SetVertices(3, TPoint3D{R, B, 0});
          V->SetTexCoord0(3, TPointF{1, 0});
          // Stored only after its four corners are filled in, so an exception on the way leaves no
          // half-filled buffer behind.
          FRectVBuffer = std::move(V);
          // The context draws indexed batches only, so the strip gets its four indices.
          FRectIBuffer = std::make_unique<TIndexBuffer>(4, TIndexFormat::UInt16);
          for (int I = 0; I < 4; ++I) FRectIBuffer->SetIndices(I, I);
        }
        auto* M = dynamic_cast<TVexarisRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
        if (!M) {
          // At design time a missing material just skips the drawing; the scene is still ended by
          // the outer guard.
          if (!Designing()) throw Exception("pass-controller: failed to render to context - missing material shader");
          return;
        }
        // The vertices already hold pixel positions, so no model transform may be left over from
        // earlier drawing.
        C->SetMatrix(TMatrix3D::Identity());
        const bool Scissored = FLimited;
        // The scissor has to be off for the clear, or a box still active would keep the clear from
        // reaching the pixels outside it.
        if (Scissored) {
          // A limited quad leaves the rest of the target to one clear with the value it gives there.
          C->SetContextState(TContextState::csScissorOff);
          C->DefaultFrameBuf()->Clear(TRenderTargets{TRenderTarget::Color_0}, FOutside, 1.0f, 0, false);
        }
        C->SetContextStates(TContextStates{TContextState::cs2DScene, TContextState::csZTestOff,
                                           TContextState::csZWriteOff,
                                           Scissored ? TContextState::csScissorOn : TContextState::csScissorOff,
                                           TContextState::csFrontFace});
        if (Scissored) C->SetScissorBox(FBox);
        // The blend settings belong to the context and are shared with other drawing, so they are
        // put back even when the draw raises.
        const TBlendSettings Saved = C->Blendings();
        C->SetBlendings(FBlendings);
        // While set, GetCurrentModelViewProjectionMatrix returns the pixel projection of the quad.
        // It is raised before the material is bound, so a matrix requested during binding is
        // already the right one.
        FDrawingQuad = true;
        // While this pass is the context's current pass the context applies its material itself.
        const bool OwnBind = !C->CurrentPass() || C->CurrentPass()->Controller() != this;
        // Two nested guards: the inner one unbinds the material, the outer one then restores flag,
        // blending and scissor. Both run if the draw raises.
        TryFinally(
            [&] {
              if (OwnBind) C->BindMaterial(M);
              TryFinally(
                  [&] {
                    // Four vertices and four indices form a strip of two triangles.
                    C->DirectDrawPrimitives(TVexarisPrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(),
                                            FRectIBuffer->Buffer(), GetVertexDeclaration(*FRectVBuffer),
                                            FRectVBuffer->VertexSize(), 4, FRectIBuffer->IndexSize(),
                                            FRectIBuffer->Length());
                  },
                  [&] {
                    if (OwnBind) C->UnbindMaterial(M);
                  });
            },
            [&] {
              FDrawingQuad = false;
              C->SetBlendings(Saved);
              if (Scissored) C->SetContextState(TContextState::csScissorOff);
            });
      },
      [C] { C->EndSceneRendering(); });
}

// Takes effect with the next RenderToContext and stays for later ones, since drawing does not
// clear it. Another call replaces the box and the outside value.
void TVexarisRenderPassController::LimitToBox(const TRect& ABox, const TAlphaColorF& AOutside) {
  FLimited = true;
  FBox = ABox;
  FOutside = AOutside;
}

// ---- control filter ----------------------------------------------------------------------------

void TVexarisRenderPassController::AddManaged(TVexarisManagedControls* AList, TComponent* ACtrl) {
  // Null and listed controls end the recursion, so a control is entered once however often it is
  // reached.
  if (!ACtrl || AList->Contains(ACtrl)) return;
  static_cast<TVexarisManagedControl*>(AList->Add())->SetControl(ACtrl);
  // The pass is told when the control is freed, and Notification hands that on to the lists.
  FreeNotification(ACtrl);
  // The components ACtrl owns at this moment are added with it, down through their own components.
  // Those it gains later are not added by themselves.
  for (int I = 0; I < ACtrl->ComponentCount(); ++I) {
    TComponent* Child = ACtrl->Components(I);
    if (!AList->Contains(Child)) AddManaged(AList, Child);
  }
}

void TVexarisRenderPassController::AllowControl(TComponent* ACtrl) { AddManaged(AllowedControls(), ACtrl); }

void TVexarisRenderPassController::IgnoreControl(TComponent* ACtrl) { AddManaged(IgnoredControls(), ACtrl); }

// An empty allowed list lets everything through, and the ignored list wins over the allowed one.
// With A and B allowed and B ignored, only A is drawn; B and an unlisted C are skipped. With
// nothing allowed explicitly and B ignored, A and C are drawn.
bool TVexarisRenderPassController::IsControlIgnored(TComponent* ACtrl) {
  if (!ACtrl) return true;
  if (FAllowedControls && FAllowedControls->Count() > 0) {
    if (!FAllowedControls->Contains(ACtrl)) return true;
    return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
  }
  return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
}

}  // namespace Vexaris
