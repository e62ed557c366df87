/*
 * Keeps the state of a 3D viewport control and pushes it into the renderer and the contexts that
 * draw the scene. Resize is the hub: it makes the renderer when there is none, sizes it, hands it
 * lights, planes and fog, then renews the bitmap and informs the render passes. Setters store
 * their value and forward it if a renderer exists; CreateRenderer hands the stored values to a new
 * one. Cameras, lights, passes and listed controls are held by plain pointer, so Notification has
 * to drop them when they are freed. The mouse methods at the end track pressed buttons and pass
 * events on.
 */
#include "scene/Vexaris.Viewport.h"

#include "passes/Vexaris.Filter.Custom.h"
#include "scene/Vexaris.Light.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "context/Vexaris.Context.h"
#include "os/LowLevelHooks.h"
#include "passes/Vexaris.Controller.RenderPass.h"
#include "rtl/Exceptions.h"
#include "rtl/ListSearch.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "ui/Messaging.h"
#include "utils/Vexaris.Utils.Timer.h"

namespace Vexaris {

namespace {

// Marks the controller and the camera that Construct makes for the design view.
constexpr int DesignTag = 0xFFFE;

// A renderer of kind B that draws with the viewport's sample count.
template <class B>
class TViewportRenderer : public B {
public:
  TViewportRenderer(const std::string& AId, TComponent* AOwner, TMultisample AMultisample)
      : B(AId, AOwner, TRendererFlags{}, nullptr) {
    this->FMultisample = AMultisample;
  }
};

template <class B>
std::unique_ptr<TRenderer> MakeRenderer(const std::string& AId, TComponent* AOwner, TMultisample AMultisample) {
  // The constructor has already set the sample count when AfterConstruction runs. Should that call
  // throw, the unique_ptr frees the renderer.
  std::unique_ptr<TRenderer> R(new TViewportRenderer<B>(AId, AOwner, AMultisample));
  R->AfterConstruction();
  return R;
}

// Answers 0 when the rate is unknown: SDL video is not started, the query fails, or SDL itself
// reports 0. RecalcFrameRateStep then falls back to the fixed rate.
int QueryDisplayFrequency() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  SDL_DisplayMode Mode;
  if (SDL_GetDesktopDisplayMode(0, &Mode) != 0) return 0;
  return Mode.refresh_rate;
}

}  // namespace

// Shared by all viewports and replaceable. An empty function is allowed and counts as an unknown
// rate.
std::function<int()> TVexarisViewport::DisplayFrequencyQuery = QueryDisplayFrequency;

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled) {
  TRenderingDiagnostics D;
  D.Enabled = AEnabled;
  return D;
}

TVexarisViewport::TVexarisViewport(TComponent* AOwner) : TControl(AOwner) {
  if (!AOwner) throw Exception("owner component not set");
  // What is made before a step raises (a form read's bound reached by what a pass charges) goes
  // as the destructor frees it: the renderer leaves the pass list before the list goes.
  try {
    Construct();
  } catch (...) {
    // C++ does not run the destructor of an object whose constructor threw, hence the call here.
    FreeParts();
    throw;
  }
}

void TVexarisViewport::Construct() {
  // Charged before the parts are made, so a read that passes its bound stops here with little to
  // undo.
  ChargeFormRead(ViewportBytes);
  // What it makes below is what ViewportBytes pays for.
  const TFormReadUncharged LOwnParts;
  EnsureCustomFilters();
  IsInDesignTime = ComponentState().Contains(csDesigning);
  FDiagnostics = TRenderingDiagnostics::Create(false);
  FFog = TVexarisFogSettings::Create(false, 2, 0.001f, 100, 500);
  FFog.Color = TAlphaColorF::Create(0, 0, 0, 1);
  FSceneBounds = TBoundingBox::Create(0, 0, 0, 128, 128, 128);
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
  SetSize(100, 100);

  // These two points are the settable side of the design camera: a change runs the handler, which
  // copies the point to the controller made below.
  FDesignPosition = std::make_unique<TPosition3D>();
  FDesignPosition->OnChange = [this](TObject* S) { DesignPositionChanged(S); };
  FDesignRotationAngle = std::make_unique<TPosition3D>();
  FDesignRotationAngle->OnChange = [this](TObject* S) { DesignRotationChanged(S); };

  auto* Target = new TVexarisSmoothCameraController(this);
  Target->SetEnabled(false);
  Target->SetName("DesignCameraTarget");
  Target->SetTag(DesignTag);
  Target->SetStored(false);
  Target->SetLocked(true);
  // The handlers run on changes only, so the starting values are copied by hand.
  Target->Position().SetPoint(FDesignPosition->Point());
  Target->RotationAngle().SetPoint(FDesignRotationAngle->Point());
  FDesignCameraX = Target;
  auto* Cam = new TCamera(Target);
  Cam->SetName("DesignCamera");
  Cam->SetTag(DesignTag);
  Cam->SetStored(false);
  Cam->SetLocked(true);
  // Placed before the controller takes it, so it keeps this distance.
  Cam->Position().SetPoint(TPoint3D::Create(0, 0, -5));
  Target->SetCamera(Cam);
  FDesignCamera = Cam;
  // Parented last, so the controller joins the children with its camera already in place.
  Target->SetParent(this);

  if (ComponentState().Contains(csDesigning)) {
    // The designer's view refreshes itself while it shows.
    FDesignTimer = std::make_unique<TTimer>(nullptr);
    // A quarter of a second, so about four repaints a second.
    FDesignTimer->SetInterval(250);
    FDesignTimer->SetOnTimer([this](TObject*) {
      if (Visible() && ParentedVisible()) Invalidate();
    });
    FDesignTimer->SetEnabled(true);
  }
  // The handler holds the plain this pointer; FreeParts must unsubscribe with this id before the
  // viewport goes. A new scale changes the pixel size, which takes a full Resize.
  FScaleChangedId =
      TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>([this](TObject*, const TMessageBase&) {
        RequestResize();
      });
  SetAlign(TAlignLayout::Client);
  // An owner that can hold children becomes the parent too, so the viewport shows without a
  // separate SetParent.
  if (auto* P = dynamic_cast<TFmxObject*>(Owner())) SetParent(P);
  SetColor(0xFF000000);
  FUseFixedFrameRate = true;
  // Has to come before the timer is made, as it computes the step the timer is given: 1000 / 60 =
  // 16 ms in whole numbers.
  SetFixedFrameRate(60);

  FFixedInterval = std::make_unique<TVexarisTimer>();
  FFixedInterval->SetMode(TVexarisTimerMode::Synchronized);
  FFixedInterval->SetInterval(FFrameRateStep);
  // The tick runs on the main thread; once the viewport is going, a tick still queued does nothing.
  std::weak_ptr<bool> Alive = FAlive;
  FFixedInterval->SetOnTimer([this, Alive](TVexarisTimer*) {
    if (!Alive.expired()) OnFixedInterval();
  });
  // Run once the timer exists, so a step changed by the display's rate reaches it at once.
  UpdateDisplayRefreshRate();
  ApplyDesignCameraInput();
  Invalidate();
}

// The controller knows the viewport and is enabled only while the design camera is in use;
// otherwise this call detaches it.
void TVexarisViewport::ApplyDesignCameraInput() {
  if (!FDesignCameraX) return;
  FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
  FDesignCameraX->SetEnabled(FUsingDesignCamera);
}

TVexarisViewport::~TVexarisViewport() { FreeParts(); }

// Runs from the destructor and after a failed Construct, so any part may be missing here. Being
// noexcept, it ends the program if a step lets an exception out.
void TVexarisViewport::FreeParts() noexcept {
  // First silence the tick, then stop the thread: a wait drains the main-thread queue, so a
  // tick that is already queued runs into the expired token instead of a half-freed viewport.
  FAlive.reset();
  if (FFixedInterval) {
    FFixedInterval->Terminate();
    // Only a timer that was started has a thread to wait for.
    if (FFixedInterval->Started()) FFixedInterval->WaitFor();
    FFixedInterval.reset();
  }
  FRenderPasses.clear();
  TMessageManager::DefaultManager().Unsubscribe(FScaleChangedId);
  FDesignTimer.reset();
  DeleteChildren();
  // These are forgotten, not deleted: the controller is a child of the viewport and the camera is
  // owned by the controller.
  FDesignCamera = nullptr;
  FDesignCameraX = nullptr;
  FCamera = nullptr;
  FCurrentRenderer = nullptr;
  FRenderer.reset();
  FBitmap.reset();
  FLights.clear();
  FLightComponents.clear();
  FRenderingList.clear();
}

// ---- renderer -----------------------------------------------------------------------------------

void TVexarisViewport::CreateRenderer() {
  // The renderer and its passes, made again when the renderer changes: within ViewportBytes.
  const TFormReadUncharged LOwnParts;
  // Cleared before the renderer is freed, so that CurrentRenderer cannot hand out a dead pointer.
  FCurrentRenderer = nullptr;
  FRenderer.reset();
  // Built from the viewport's address, so a later renderer of this viewport gets the same id as
  // the one just freed.
  const std::string Id = "Viewport@" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  switch (FRendererType) {
    case TRendererType::ForwardRenderer:
      FRenderer = MakeRenderer<TForwardRenderer>(Id, this, FMultisample);
      break;
    case TRendererType::LegacyRenderer:
      FRenderer = MakeRenderer<TLegacyRenderer>(Id, this, FMultisample);
      break;
    default:
      // The old renderer is already gone at this point, so after this exception the viewport has
      // none.
      throw Exception("unsupported renderer type set");
  }
  // A new renderer knows nothing of earlier setter calls: colour, planes, fog, lights and
  // composite settings are all handed over here. Its size comes from Resize.
  FRenderer->SetColor(TAlphaColorF::Create(FFill));
  UpdateRendererSettings();
  UpdateContextLights();
  ForwardToComposite();
  SetCurrentRenderer(FRenderer.get());
}

void TVexarisViewport::ForwardToComposite() {
  auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get());
  // Other kinds of renderer have no such settings; the values stay stored for a later composite
  // one.
  if (!C) return;
  C->SetSaturation(FSaturation);
  C->SetEmissiveBlur(FEmissiveBlur);
  C->SetGlobalIllumDetail(FGlobalIllumDetail);
  C->SetGlobalIllumSoftness(FGlobalIllumSoftness);
  C->SetShadowStrength(FShadowStrength);
  C->SetReflectionStrength(FReflectionStrength);
  C->SetFXAA(FXAASteps);
}

TRenderer* TVexarisViewport::CurrentRenderer() const {
  // Null stands for the viewport's own renderer. Code that clears the field therefore switches
  // back to that one at the next call.
  if (!FCurrentRenderer) FCurrentRenderer = FRenderer.get();
  return FCurrentRenderer;
}

void TVexarisViewport::SetCurrentRenderer(TRenderer* AValue) {
  if (AValue == FCurrentRenderer) return;
  FCurrentRenderer = AValue;
  // Going back to the own renderer lists the lights anew. A foreign renderer with another context
  // takes over the state of the own context instead. Planes and fog follow in both cases.
  if (AValue == FRenderer.get()) UpdateContextLights();
  else if (AValue && FRenderer && AValue->SharedContext() && AValue->SharedContext() != FRenderer->SharedContext())
    AValue->SharedContext()->SetStateFromContext(FRenderer->SharedContext());
  UpdateRenderSettings();
}

// The filter context belongs to the filter manager, not to this viewport. Its old contexts are
// dropped first, then it takes the size of the current composite texture, or 0 by 0 when there is
// none.
void TVexarisViewport::UpdateEffectsContext() {
  FEffectBitmap.reset();
  TFilterContext& C = TFilterManager::FilterContext();
  C.SetCurrentContext(0);
  C.SetContextCount(0);
  TRenderer* R = CurrentRenderer();
  const TBitmap* T = R ? R->CompositeTexture() : nullptr;
  C.Resize(T ? T->Width() : 0, T ? T->Height() : 0);
}

void TVexarisViewport::SetRendererType(TRendererType AValue) {
  FRendererType = AValue;
  CreateRenderer();
  Invalidate();
}

TContext3D* TVexarisViewport::Context() const {
  TRenderer* R = CurrentRenderer();
  // Null as long as no renderer exists, so callers have to check.
  return R ? R->SharedContext() : nullptr;
}

// ---- settings pushed into contexts --------------------------------------------------------------

void TVexarisViewport::ApplyRenderSettings(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  // A null context ends here too, since the cast of a null pointer gives null.
  if (!C) return;
  C->SetNearPlane(FNearPlane);
  C->SetFarPlane(FFarPlane);
  C->SetFog(FFog);
}

void TVexarisViewport::UpdateRenderSettings() {
  TContext3D* C = Context();
  ApplyRenderSettings(C);
  // While a foreign renderer is current, the own context gets the values as well and is up to date
  // when the viewport switches back.
  if (FRenderer && FRenderer->SharedContext() != C) ApplyRenderSettings(FRenderer->SharedContext());
}

void TVexarisViewport::UpdateRendererSettings() {
  if (FRenderer && FRenderer->SharedContext()) ApplyRenderSettings(FRenderer->SharedContext());
}

void TVexarisViewport::ApplyLightSettings(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return;
  // Lights are found in the tree rather than registered, so a freed light is never applied.
  FLights.clear();
  FLightComponents.clear();
  // Walks depth first, a parent before its children, and so finds lights nested at any level. The
  // order counts: the fallback material uses the first enabled light of the context.
  std::function<void(TFmxObject*)> Walk = [&](TFmxObject* AParent) {
    for (TFmxObject* O : AParent->ChildrenList()) {
      if (auto* L = dynamic_cast<TLight*>(O)) ListLight(L);
      Walk(O);
    }
  };
  Walk(this);
  // The lists were just refilled, so whether the viewport must listen for freed components is
  // decided anew.
  SettleHearing();
  C->ClearLights();
  // The framework's lights carry what the platform light lacks (ambient, specular, attenuation,
  // intensity, scattering).
  for (TLight* L : FLights) {
    if (auto* VL = dynamic_cast<TVexarisLight*>(L)) C->AddLight(VL->LightDescriptionEx());
    else C->AddLight(L->LightDescription());
  }
}

void TVexarisViewport::UpdateContextLights() {
  if (FRenderer && FRenderer->SharedContext()) ApplyLightSettings(FRenderer->SharedContext());
}

void TVexarisViewport::AddLight(TLight* ALight) {
  // Null and lights already listed are ignored. The entry lasts until ApplyLightSettings next
  // refills the list from the tree, and the context learns of lights only there.
  if (ALight && std::find(FLights.begin(), FLights.end(), ALight) == FLights.end()) ListLight(ALight);
  SettleHearing();
}

void TVexarisViewport::RemoveLight(TLight* ALight) {
  {
    std::lock_guard Guard(FLock);
    UnlistLight(ALight);
  }
  SettleHearing();
}

void TVexarisViewport::ListLight(TLight* ALight) {
  // The list lasts from one frame to the next: a light freed between them, moved out from under
  // this viewport first or not, must not stay in it.
  FLights.push_back(ALight);
  // Both lists hold the same light at the same index, which UnlistLight relies on; they may only
  // change together.
  FLightComponents.push_back(ALight);
  FreeNotification(ALight);
}

// Takes a plain component because the light may be half destroyed: a cast to TLight fails once
// that part of the object is gone, while comparing component pointers still works.
void TVexarisViewport::UnlistLight(const TComponent* AComponent) {
  const auto It = std::find(FLightComponents.begin(), FLightComponents.end(), AComponent);
  if (It == FLightComponents.end()) return;
  // The index found in one list serves for the other: a match at 2 erases entry 2 in both. FLights
  // goes first, because It is no longer valid after its own erase.
  FLights.erase(FLights.begin() + (It - FLightComponents.begin()));
  FLightComponents.erase(It);
}

// ---- resize -------------------------------------------------------------------------------------

void TVexarisViewport::Resize() {
  TControl::Resize();
  const float Scale = ViewportScale();
  const double W = double(Width()) * Scale, H = double(Height()) * Scale;
  // Round half to even, the default rounding mode.
  const long PixelWidth = std::isfinite(W) ? std::lrint(W) : 0;
  // A size that is not finite counts as 0 and is refused below. At scale 1.5, 33 units give 49.5
  // and round to 50, while 35 units give 52.5 and round to 52.
  const long PixelHeight = std::isfinite(H) ? std::lrint(H) : 0;
  // A refused size leaves the earlier renderer and bitmap as they were.
  if (PixelWidth < 1 || PixelHeight < 1) {
    Log::d("ERROR: Illegal viewport resize(%d, %d)", {TValue(int(PixelWidth)), TValue(int(PixelHeight))});
    return;
  }
  // A resize returns the viewport to its own renderer, whichever was current before.
  FCurrentRenderer = nullptr;
  if (!FRenderer) CreateRenderer();
  // Where long has 64 bits a huge size would not fit an int, so it is capped before the cast.
  FRenderer->Resize(TPoint(int(std::min<long>(PixelWidth, INT32_MAX)), int(std::min<long>(PixelHeight, INT32_MAX))),
                    Scale);
  // Lights, planes and fog are in the context before Apply runs.
  UpdateContextLights();
  ApplyRenderSettings(FRenderer->SharedContext());
  FRenderer->Apply();
  // The renderer may render smaller than asked (its size cap): the picture is drawn stretched.
  FBitmap = std::make_unique<TBitmap>(FRenderer->Size().X, FRenderer->Size().Y);
  // The passes hear of the new size once renderer and bitmap have it; the effects context follows,
  // as it reads the composite texture's size.
  UpdateRenderPassesOnResize();
  UpdateEffectsContext();
  Invalidate();
}

void TVexarisViewport::RequestResize() { Resize(); }

void TVexarisViewport::ForceUpdateEffects() { Resize(); }

float TVexarisViewport::ViewportScale() const {
  // Without HighRes, or outside a scene, one unit is one pixel. At a scene scale of 2, 100 units
  // make 200 pixels with HighRes and 100 without.
  const IRoot* R = FHighRes ? Root() : nullptr;
  return R ? R->SceneScale() : 1.0f;
}

// ---- render passes ------------------------------------------------------------------------------

void TVexarisViewport::AddRenderPass(TVexarisRenderPassController* APass) {
  {
    std::lock_guard Guard(FLock);
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), APass) == FRenderPasses.end()) {
      FRenderPasses.push_back(APass);
      // Taken once per listed pass, as duplicates never get here, and given back once in
      // CleanupRenderPasses.
      APass->FreeNotification(this);
    }
  }
  UpdateRenderPasses();
}

void TVexarisViewport::RemoveRenderPass(TVexarisRenderPassController* APass) {
  CleanupRenderPasses(APass);
}

void TVexarisViewport::UpdateRenderPasses() {
  std::lock_guard Guard(FLock);
  // The loop runs over a copy, so a pass that changes the list while it is updated does not
  // invalidate the iterator.
  const std::vector<TComponent*> Passes = FRenderPasses;
  for (TComponent* P : Passes)
    if (auto* C = dynamic_cast<TVexarisRenderPassController*>(P)) C->UpdateRenderPass();
}

void TVexarisViewport::UpdateRenderPassesOnResize() {
  std::lock_guard Guard(FLock);
  const std::vector<TComponent*> Passes = FRenderPasses;
  for (TComponent* P : Passes)
    if (auto* C = dynamic_cast<TVexarisRenderPassController*>(P)) C->UpdateOnResize();
}

// Notification sends any freed component through here. Only one that was in the list gets its hold
// released.
void TVexarisViewport::CleanupRenderPasses(TComponent* AController) {
  bool Listed = false;
  {
    std::lock_guard Guard(FLock);
    Listed = std::erase(FRenderPasses, AController) > 0;
  }
  // The hold AddRenderPass took goes with the entry.
  if (Listed) AController->RemoveFreeNotification(this);
}

void TVexarisViewport::Notification(TComponent* AComponent, TOperation AOperation) {
  TControl::Notification(AComponent, AOperation);
  // The component is going away, so each pointer kept to it is dropped below: camera, default
  // material source, render pass, listed control and light.
  if (AOperation != opRemove) return;
  LetGo(FCamera, AComponent);
  if (AComponent == FDefaultMaterialSource) FDefaultMaterialSource = nullptr;
  CleanupRenderPasses(AComponent);
  {
    std::lock_guard Guard(FLock);
    // Only a 3D control can be listed (one being freed has left its parent, and the list, already).
    if (auto* C = dynamic_cast<TControl3D*>(AComponent))
      if (const std::ptrdiff_t At = FindFromBothEnds(FRenderingList, C); At >= 0) FRenderingList.erase(FRenderingList.begin() + At);
    UnlistLight(AComponent);
  }
  SettleHearing();
}

bool TVexarisViewport::HearsOwner() const {
  // A derived viewport listens at all times, the plain class only while it lists a control or a
  // light. During this class's own constructor and destructor typeid names TVexarisViewport even
  // for a derived object, so there the lists alone decide.
  return typeid(*this) != typeid(TVexarisViewport) || !FRenderingList.empty() || !FLights.empty();
}

// To be called after each change to the rendering or light list, since its answer depends on
// whether they are empty.
void TVexarisViewport::SettleHearing() {
  if (HearsOwner()) HearOwner();
  else MayStopHearingOwner();
}

// ---- children -----------------------------------------------------------------------------------

void TVexarisViewport::ChildAdded(TFmxObject* AObject) {
  if (auto* C = dynamic_cast<TControl3D*>(AObject)) {
    C->SetNewViewport(this);
    // Tries the cheap append first; when that is not possible, the whole list is built again.
    if (!ListAppendedChild(C)) RebuildRenderingList();
    SettleHearing();
  }
}

void TVexarisViewport::DoAddObject(TFmxObject* AObject) {
  TControl::DoAddObject(AObject);
  ChildAdded(AObject);
}

void TVexarisViewport::DoInsertObject(int AIndex, TFmxObject* AObject) {
  TControl::DoInsertObject(AIndex, AObject);
  ChildAdded(AObject);
}

void TVexarisViewport::DoRemoveObject(TFmxObject* AObject) {
  TControl::DoRemoveObject(AObject);
  if (auto* C = dynamic_cast<TControl3D*>(AObject)) {
    C->SetNewViewport(nullptr);
    // A child leaving mid-frame must not stay in the list the frame walks.
    bool LRebuild = true;
    {
      std::lock_guard Guard(FLock);
      // The short way needs a list of direct children only and no update in progress; otherwise
      // the subtree is dropped and the list rebuilt.
      if (FDirectList && !IsUpdating()) {
        // Only direct children are listed: dropping this one is what a rebuild gives.
        if (const std::ptrdiff_t At = FindFromBothEnds(FRenderingList, C); At >= 0)
          FRenderingList.erase(FRenderingList.begin() + At);
        LRebuild = false;
      } else {
        // Descendants may be listed too, so the whole subtree goes. An object that is not a 3D
        // control is still walked through for its children.
        std::function<void(TFmxObject*)> Drop = [&](TFmxObject* O) {
          std::erase(FRenderingList, static_cast<TControl3D*>(dynamic_cast<TControl3D*>(O)));
          for (TFmxObject* Child : O->ChildrenList()) Drop(Child);
        };
        Drop(C);
      }
    }
    // The dropped entries are out before the rebuild starts, and the lock is free again.
    if (LRebuild) RebuildRenderingList();
    SettleHearing();
    Repaint();
  }
}

// ---- cameras and edit mode ----------------------------------------------------------------------

TCamera* TVexarisViewport::CurrentCamera() const {
  // The viewport's own camera counts only outside the designer and while the design camera is not
  // asked for.
  if (!FCamera || FUsingDesignCamera || ComponentState().Contains(csDesigning)) return FDesignCamera;
  return FCamera;
}

TMatrix3D TVexarisViewport::ContextCameraMatrix(const TCamera* ACamera) {
  // Without a target the camera's matrix is its inverse placement (+Z ahead, +Y down): half a
  // turn about X. With one it already looks down -Z, but with +Y up: half a turn about Z.
  const TMatrix3D Turn = ACamera->Target() ? TMatrix3D::CreateScaling(TPoint3D::Create(-1, -1, 1))
                                           : TMatrix3D::CreateScaling(TPoint3D::Create(1, -1, -1));
  // Negating two axes is a rotation, not a mirroring. For a camera without target, a point 5 ahead
  // and 1 down, (0, 1, 5), becomes (0, -1, -5): ahead along -Z with +Y up.
  return ACamera->CameraMatrix() * Turn;
}

bool TVexarisViewport::CurrentCamera(TMatrix3D& AMatrix, float& AAngleOfView) const {
  TCamera* C = CurrentCamera();
  // On false, both output arguments keep what they held.
  if (!C) return false;
  AMatrix = ContextCameraMatrix(C);
  AAngleOfView = C->AngleOfView();
  return true;
}

void TVexarisViewport::SetCamera(TCamera* AValue) {
  // The design camera is stored as null, since CurrentCamera falls back to it anyway. FCamera thus
  // never holds it.
  TCamera* Stored = AValue == FDesignCamera ? nullptr : AValue;
  if (Stored == FCamera) return;
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = Stored;
  if (FCamera) FCamera->FreeNotification(this);
  FUpdateFrustum = true;
  // A repaint is due only if this camera is the one in view.
  if (Context() && !FUsingDesignCamera && !ComponentState().Contains(csDesigning)) NeedRender();
}

void TVexarisViewport::SetUsingDesignCamera(bool AValue) {
  if (AValue == FUsingDesignCamera) return;
  FUsingDesignCamera = AValue;
  ApplyDesignCameraInput();
  if (Context()) NeedRender();
}

void TVexarisViewport::SetEditMode(bool AValue) {
  if (FEditMode) {
    FUsingDesignCamera = FStoredUsingDesignCamera;
    FFrustumCulling = FStoredFrustumCulling;
  } else {
    // Saved before the two lines below overwrite them, so that the branch above can bring them
    // back.
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    FUsingDesignCamera = true;
    FFrustumCulling = false;
  }
  FEditMode = AValue;
  FDesignCameraX->SetLocked(!FEditMode);
  FDesignCamera->SetLocked(!FEditMode);
  FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
  FDesignCameraX->SetEnabled(true);
  Invalidate();
}

void TVexarisViewport::ToggleEditMode() {
  SetEditMode(!FEditMode);
  Invalidate();
}

void TVexarisViewport::ResetDesignCamera() {
  if (!FEditMode) return;
  BeginUpdate();
  TryFinally(
      [&] {
        FDesignCameraX->SetAbsolutePosition(TPoint3D::Zero());
        FDesignCameraX->ResetRotationAngle();
        FDesignCameraX->RotationAngle().SetPoint(TPoint3D::Zero());
        FDesignCamera->ResetRotationAngle();
        FDesignCamera->RotationAngle().SetPoint(TPoint3D::Zero());
        // With +Z ahead and +Y down this is 20 units back and 5 up, farther off than the 5 units
        // back set in Construct.
        FDesignCamera->Position().SetPoint(TPoint3D::Create(0, -5, -20));
      },
      [&] { EndUpdate(); });
  Invalidate();
}

void TVexarisViewport::DesignPositionChanged(TObject*) {
  if (FDesignCameraX) FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
}

void TVexarisViewport::DesignRotationChanged(TObject*) {
  if (!FDesignCameraX) return;
  // The reset comes first, so the new angles start from an unturned controller and do not add to
  // the previous turn.
  FDesignCameraX->ResetRotationAngle();
  FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
}

// ---- updates ------------------------------------------------------------------------------------

void TVexarisViewport::BeginUpdate() { TControl::BeginUpdate(); }

void TVexarisViewport::EndUpdate() {
  TControl::EndUpdate();
  Invalidate();
}

// For callers that want the update closed without the extra repaint EndUpdate asks for.
void TVexarisViewport::EndUpdateWithoutInvalidate() { TControl::EndUpdate(); }

void TVexarisViewport::Invalidate() { Repaint(); }

void TVexarisViewport::Repaint() { TControl::Repaint(); }

void TVexarisViewport::NeedRender() {
  Repaint();
  // Beyond a repaint, this drops the effect bitmap and fits the filter context to the current
  // composite texture.
  UpdateEffectsContext();
}

// ---- frame rate ---------------------------------------------------------------------------------

void TVexarisViewport::SetUseFixedFrameRate(bool AValue) {
  FUseFixedFrameRate = AValue;
  // In the designer the flag is stored, but the timer is left as it is.
  if (FFixedInterval && !ComponentState().Contains(csDesigning)) FFixedInterval->SetActive(AValue);
}

void TVexarisViewport::SetFixedFrameRate(int AValue) {
  // The step divides by the rate.
  if (AValue <= 0) throw EArgumentOutOfRangeException("fixed frame rate must be positive");
  FFixedFrameRate = AValue;
  RecalcFrameRateStep();
}

void TVexarisViewport::SetVSync(bool AValue) {
  FVSync = AValue;
  RecalcFrameRateStep();
}

void TVexarisViewport::RecalcFrameRateStep() {
  int Rate = FFixedFrameRate;
  // The display can only lower the rate: with VSync, 60 fixed on a 50 Hz display gives 50 and a
  // step of 20 ms. An unknown rate of 0 falls back to 1000 / 60 = 16 ms. The designer ignores
  // VSync.
  if (!ComponentState().Contains(csDesigning) && FVSync) Rate = std::min(FFixedFrameRate, FDiagnostics.DisplayRefreshRate);
  FFrameRateStep = Rate > 0 ? 1000 / Rate : 1000 / FFixedFrameRate;
  if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TVexarisViewport::UpdateDisplayRefreshRate() {
  FDiagnostics.DisplayRefreshRate = DisplayFrequencyQuery ? DisplayFrequencyQuery() : 0;
  RecalcFrameRateStep();
}

double TVexarisViewport::FPS() const {
  if (!Context()) return 0;
  // With a fixed rate the timer's own count is the answer, otherwise the viewport's FFPS.
  if (!FUseFixedFrameRate || !FFixedInterval) return FFPS;
  return FFixedInterval->FPS();
}

// ---- plain settings -----------------------------------------------------------------------------

void TVexarisViewport::SetHighRes(bool AValue) {
  FHighRes = AValue;
  Resize();
}

void TVexarisViewport::SetNearPlane(float AValue) {
  FNearPlane = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFarPlane(float AValue) {
  FFarPlane = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFog(bool AValue) {
  FFog.Enabled = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFogMode(std::uint8_t AValue) {
  FFog.Mode = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFogDensity(float AValue) {
  FFog.Density = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFogStart(float AValue) {
  FFog.FogStart = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetFogEnd(float AValue) {
  FFog.FogEnd = AValue;
  UpdateRenderSettings();
}

TAlphaColor TVexarisViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }

void TVexarisViewport::SetFogColor(TAlphaColor AValue) { SetFogColorF(TAlphaColorF::Create(AValue)); }

void TVexarisViewport::SetFogColorF(const TAlphaColorF& AValue) {
  FFog.Color = AValue;
  UpdateRenderSettings();
}

void TVexarisViewport::SetSaturation(const TPoint3D& AValue) {
  FSaturation = AValue;
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetSaturation(FSaturation);
}

float TVexarisViewport::GetSaturationByIndex(int AIndex) const {
  // Any index other than 0 and 1 means Z; SetSaturationByIndex maps the same way.
  return AIndex == 0 ? FSaturation.X : AIndex == 1 ? FSaturation.Y : FSaturation.Z;
}

void TVexarisViewport::SetSaturationByIndex(int AIndex, float AValue) {
  // Changes one component of a copy and stores it through SetSaturation, so the renderer gets the
  // new value too.
  TPoint3D S = FSaturation;
  (AIndex == 0 ? S.X : AIndex == 1 ? S.Y : S.Z) = AValue;
  SetSaturation(S);
}

void TVexarisViewport::SetEmissiveBlur(int AValue) {
  // Out-of-range values are pulled to the nearest bound, 20 to 15 and -3 to 0. The clamped value
  // is also what a later renderer receives.
  FEmissiveBlur = std::clamp(AValue, 0, 15);
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetEmissiveBlur(FEmissiveBlur);
}

void TVexarisViewport::SetGlobalIllumDetail(int AValue) {
  FGlobalIllumDetail = AValue;
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TVexarisViewport::SetGlobalIllumSoftness(float AValue) {
  FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TVexarisViewport::SetShadowStrength(float AValue) {
  FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetShadowStrength(FShadowStrength);
}

void TVexarisViewport::SetReflectionStrength(float AValue) {
  FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetReflectionStrength(FReflectionStrength);
}

void TVexarisViewport::SetFXAA(int AValue) {
  FXAASteps = std::clamp(AValue, 0, 8);
  if (auto* C = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) C->SetFXAA(FXAASteps);
}

void TVexarisViewport::SetColor(TAlphaColor AValue) {
  FFill = AValue;
  // Construct calls this before any renderer exists; CreateRenderer picks the colour up from
  // FFill.
  if (FRenderer) FRenderer->SetColor(TAlphaColorF::Create(AValue));
  Repaint();
}

void TVexarisViewport::SetMultisample(TMultisample AValue) {
  if (AValue == FMultisample) return;
  FMultisample = AValue;
  // The sample count is fixed when a renderer's context is made: make it again.
  if (FRenderer) {
    // CreateRenderer gives no size, so Resize has to follow; it also renews the bitmap.
    CreateRenderer();
    Resize();
  }
}

bool TVexarisViewport::Smooth() const {
  auto* C = dynamic_cast<TVexarisContext*>(Context());
  if (!C) return false;
  const TBlendSettings B = C->Blendings();
  // The answer comes from the first blending entry of the context; no entry means not smooth.
  if (B.empty()) return false;
  return B.front().Enabled;
}

void TVexarisViewport::SetSmooth(bool AValue) {
  auto* C = dynamic_cast<TVexarisContext*>(Context());
  // The setting lives in the context and no copy is kept here, so without a context the call
  // changes nothing.
  if (!C) return;
  C->SetSmoothMode(AValue ? TSmoothSetting::Create() : TSmoothSetting{});
}

}  // namespace Vexaris

namespace Vexaris {

namespace {

TVexarisShiftStateItem ButtonItem(TMouseButton AButton) {
  switch (AButton) {
    case TMouseButton::mbRight: return TVexarisShiftStateItem::ssRight;
    case TMouseButton::mbMiddle: return TVexarisShiftStateItem::ssMiddle;
    // Any button other than right and middle counts as left.
    default: return TVexarisShiftStateItem::ssLeft;
  }
}

}  // namespace

// Each event runs from a copy: a handler may replace the event (a controller letting go) or free
// the viewport, so nothing of the viewport is touched after it returns.
void TVexarisViewport::MouseDown(TMouseButton AButton, float AX, float AY) {
  // Taken before the base call, which may itself lead to the viewport being freed. Once the token
  // has expired, no member may be read.
  const std::weak_ptr<bool> LAlive = AliveToken();
  TControl::MouseDown(AButton, AX, AY);
  if (LAlive.expired()) return;
  // Added before the event, so the handler sees the new button as pressed: right pressed while
  // left is held reports both.
  FMouseButtons.Include(ButtonItem(AButton));
  if (TVexarisMouseEvent H = FOnMouseDown) H(this, AButton, FMouseButtons, AX, AY);
}

void TVexarisViewport::MouseUp(TMouseButton AButton, float AX, float AY) {
  const std::weak_ptr<bool> LAlive = AliveToken();
  TControl::MouseUp(AButton, AX, AY);
  if (LAlive.expired()) return;
  // Removed before the event, so the handler sees the buttons still down: releasing left while
  // right is held reports right alone.
  FMouseButtons.Exclude(ButtonItem(AButton));
  if (TVexarisMouseEvent H = FOnMouseUp) H(this, AButton, FMouseButtons, AX, AY);
}

void TVexarisViewport::MouseMove(float AX, float AY) {
  const std::weak_ptr<bool> LAlive = AliveToken();
  TControl::MouseMove(AX, AY);
  if (LAlive.expired()) return;
  if (TVexarisMouseMoveEvent H = FOnMouseMove) H(this, FMouseButtons, AX, AY);
}

bool TVexarisViewport::MouseWheel(TVexarisShiftState AShift, int AWheelDelta) {
  bool LHandled = false;
  // The result sits in a local variable, so it can be returned even if the handler frees the
  // viewport. Without a handler the wheel counts as not handled.
  if (TVexarisMouseWheelEvent H = FOnMouseWheel) H(this, AShift, AWheelDelta, LHandled);
  return LHandled;
}

bool TVexarisViewport::MouseWheel(float ADelta) {
  TVexarisShiftState LShift = FMouseButtons;
  // GetKeyState sets the top bit of its short result while a key is down, which makes the value
  // negative.
  if (GetKeyState(VK_SHIFT) < 0) LShift.Include(TVexarisShiftStateItem::ssShift);
  if (GetKeyState(VK_CONTROL) < 0) LShift.Include(TVexarisShiftStateItem::ssCtrl);
  if (GetKeyState(VK_MENU) < 0) LShift.Include(TVexarisShiftStateItem::ssAlt);
  // Turns wheel notches into the platform's units of 120 per notch: 1.5 becomes 180 and -0.5
  // becomes -60.
  return MouseWheel(LShift, int(std::lround(ADelta * float(WHEEL_DELTA))));
}

}  // namespace Vexaris
