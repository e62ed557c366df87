// Model animations built from animation definitions and the animation manager of a model.
#include "models/Vexaris.Animation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.Loader.h"
#include "models/Vexaris.Model.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Control.h"

namespace Vexaris {

namespace {
// Turns animation definitions into key-frame tracks bound to a model's controls, and lets a
// manager decide which animation plays. Loading makes a track for each supported interpolator and
// hands it to the animation's skeleton, whose clock then drives them together. A start passes
// through the manager, if there is one, which stops the other animations before the skeleton is
// enabled. Animation and manager point at each other, so code that frees either one has to break
// the link first. Stopping can run handlers that free objects, so the start path watches for that
// before it touches a member again.
double LastForcedTick = 0;
}  // namespace

// ---- TVexarisAnimation ------------------------------------------------------------------------

TVexarisAnimation::TVexarisAnimation(TComponent* AOwner) : TFmxObject(AOwner) {
  RegisterModelDuplication();
  SetStored(false);
  FSkeleton = new TSkeletonKeyAnimation(this);
  FSkeleton->SetStored(false);
}

// Only the back pointer is set here. FAnimations gets no entry, so lookups by key do not find the
// animation until AddAnimation, SetManager or SetSource registers it.
TVexarisAnimation* TVexarisAnimation::CreateEx(TVexarisAnimationManager* AManager) {
  auto* A = new TVexarisAnimation(static_cast<TComponent*>(AManager));
  A->FManager = AManager;
  return A;
}

TVexarisAnimation::~TVexarisAnimation() {
  Destroying();
  // Extract drops the manager's entries and its FCurrent, so no dangling pointer stays behind.
  // When the manager itself does the freeing it sets FManager to null beforehand, and this step is
  // skipped.
  if (FManager) FManager->Extract(this);
  // The skeleton stops ticking before the tracks it drives go.
  if (FSkeleton) FSkeleton->SetPause(true);
}

void TVexarisAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
  TFmxObject::Notification(AComponent, AOperation);
  // The skeleton can go before this object does; clearing the pointer is what makes the FSkeleton
  // null checks in the other methods work.
  if (AOperation == opRemove && static_cast<TComponent*>(FSkeleton) == AComponent) FSkeleton = nullptr;
}

// The exact type is compared, so a derived class answers true and hears its owner.
bool TVexarisAnimation::HearsOwner() const { return typeid(*this) != typeid(TVexarisAnimation); }

std::string TVexarisAnimation::Id() const { return FDef ? std::string(FDef->Id) : std::string(); }

bool TVexarisAnimation::IsRunning() const { return FSkeleton && FSkeleton->Running(); }
bool TVexarisAnimation::IsPaused() const { return FSkeleton && FSkeleton->Pause(); }

// No parent gives null, which callers treat as not attached yet, while a parent of another class
// raises.
TVexarisModel* TVexarisAnimation::ParentModel() const {
  if (!Parent()) return nullptr;
  auto* M = dynamic_cast<TVexarisModel*>(Parent());
  if (!M) throw EInvalidCast("Invalid class typecast");
  return M;
}

void TVexarisAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
  if (!ADef) return;
  // Definition and name are set before the model is looked up. Without a parent the animation
  // therefore has an Id but no tracks, duration or frame count from this call.
  FDef = ADef;
  SetName(MakeUniqueComponentName(this, ADef->Id));
  TVexarisModel* LModel = ParentModel();
  if (!LModel) return;
  for (const auto& LStage : ADef->Stages()) {
    if (!LStage) continue;
    for (const auto& LInterDef : LStage->Interpolators()) {
      TCustomDef* I = LInterDef.get();
      TCustomDef* LRef = LStage->Reference();
      TPropertyKeyAnimation* LTrack = nullptr;
      TComponent* LTarget = nullptr;
      // The check runs inside the branches for known types, so an unsupported interpolator in a
      // stage without a reference is skipped rather than raising.
      const auto NeedReference = [&](const char* AFormat) {
        if (!LRef) throw Exception(Format(AFormat, {LStage->Id}));
      };
      // Reads LRef without a check of its own, so NeedReference has to run first.
      const auto FindByName = [&](const char* AMissing) {
        LTarget = LModel->FindControlByDeepSearch(LRef->Id);
        if (!LTarget) throw Exception(Format(AMissing, {LRef->Id}));
      };
      std::string LPath;
      if (auto* T = dynamic_cast<TTransformationInterpolatorDef*>(I)) {
        NeedReference("transformation interpolator definition %s reference not set");
        // This target is searched by its definition instead of by Id, and a missing one only skips
        // the track. The other kinds raise through FindByName. No track exists yet at this point,
        // so the continue leaves nothing to free.
        LTarget = LModel->FindControlByDefDeepSearch(LRef);
        if (!LTarget) {
          Log::d("%s interpolator - target %s not found", {Name(), LRef->Id});
          continue;
        }
        LTrack = new TTransformationKeyAnimation(this);
        LPath = T->Path;
      } else if (auto* P = dynamic_cast<TPoint3DInterpolatorDef*>(I)) {
        NeedReference("point3d interpolator definition %s reference not set");
        FindByName("position interpolator - target %s not found");
        LTrack = new TPoint3DKeyAnimation(this);
        LPath = P->Path;
      } else if (auto* V = dynamic_cast<TVector3DInterpolatorDef*>(I)) {
        NeedReference("vector3D interpolator definition %s reference not set");
        FindByName("orientation interpolator - target %s not found");
        LTrack = new TVector3DKeyAnimation(this);
        LPath = V->Path;
      } else if (auto* Q = dynamic_cast<TQuaternion3DInterpolatorDef*>(I)) {
        NeedReference("Quaternion3D interpolator definition %s reference not set");
        FindByName("orientation interpolator - target %s not found");
        LTrack = new TQuaternion3DKeyAnimation(this);
        LPath = Q->Path;
      } else if (auto* M = dynamic_cast<TMeshInterpolatorDef*>(I)) {
        NeedReference("mesh interpolator definition %s reference not set");
        FindByName("vertex interpolator - target %s not found");
        LTrack = new TCoordinateKeyAnimation(this);
        LPath = M->Path;
      } else {
        continue;
      }
      auto* LControl = dynamic_cast<TVexarisControl*>(LTarget);
      if (!LControl) {
        // The skeleton does not know the track yet, so it can be deleted directly; otherwise it
        // would stay as an unused component of this animation.
        delete LTrack;
        throw EInvalidCast("Invalid class typecast");
      }
      LTrack->SetStored(false);
      if (!LPath.empty()) LTrack->SetPropertyName(LPath);
      LTrack->SetParent(LControl);
      FSkeleton->AddInterpolator(LTrack);
      LTrack->AddElement(LControl, true);
      LTrack->LoadFromInterpolatorDef(I);
    }
  }
  // Frames are counted at the rate the definition bakes at. The skeleton's clock runs forward
  // over the longest track; a track of negative duration plays itself backwards on it.
  FDuration = ADef->GetDurationInSeconds();
  FFrameRate = ADef->FrameRate();
  // Kept as the count CurrentFrameNumber falls back on while the definition's buffer is not ready,
  // and as the bound in SetFixedCacheFrame.
  FFrameCount = ADef->ComputeFrameCount(FDuration);
  FSkeleton->SetParent(LModel);
  FSkeleton->SetDuration(float(FDuration));
}

void TVexarisAnimation::Start() {
  // Only one animation of a manager plays: the others are stopped first. Their OnFinish may
  // free this animation (with its model).
  const TComponentWatch LWatch(this);
  // A false result can mean that this object is gone, so the method returns without reading any
  // member. Without a manager nothing else is stopped.
  if (FManager && !FManager->TakeOver(this)) return;
  // The watch has to be asked first, because FSkeleton may not be read once the object is freed.
  if (!LWatch.Freed() && FSkeleton) FSkeleton->SetEnabled(true);
}

// The manager's FCurrent is left alone, so playing a stopped current animation again takes the
// restart path in PlayAnimation.
void TVexarisAnimation::Stop() {
  if (FSkeleton) FSkeleton->SetEnabled(false);
}

void TVexarisAnimation::Reset() {
  if (FSkeleton) FSkeleton->Reset();
}

void TVexarisAnimation::SetSpeed(float ASpeed) {
  if (FSkeleton) FSkeleton->SetSpeed(ASpeed);
}

// Negative numbers are ignored; only UnsetFixedCacheFrame lifts the fixed frame. A number past the
// end becomes 0: with 60 frames, 59 is kept and 60 gives 0.
void TVexarisAnimation::SetFixedCacheFrame(std::int32_t AFrameNr) {
  if (AFrameNr < 0) return;
  FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

// A fixed frame wins over the clock. Otherwise the clamped time is spread over N - 1 steps: with
// 61 frames, time 0.25 gives 60 x 0.25 = frame 15, and time 1 gives frame 60.
std::int32_t TVexarisAnimation::CurrentFrameNumber() const {
  if (FFixedCacheFrame >= 0) return FFixedCacheFrame;
  // The frames the definition holds (its rate may have changed since this loaded).
  const std::int32_t N = FDef && FDef->BufferingState() == TAnimationBufferingState::Ready ? FDef->FrameCount() : FFrameCount;
  // Besides answering for a single frame, this keeps N - 1 from going negative, since std::clamp
  // requires an upper bound not below the lower one.
  if (N <= 1 || !FSkeleton) return 0;
  // Frame k was baked at k / (N - 1) of the run: first frame at the start, last at the end.
  const double F = std::nearbyint(double(N - 1) * std::clamp(double(FSkeleton->TransitionTime()), 0.0, 1.0));
  return std::int32_t(std::clamp(F, 0.0, double(N - 1)));
}

// Gives null unless the skeleton runs, even when a fixed frame is set.
TMeshBufferObject* TVexarisAnimation::GetCurrentCachedFrame(const TMeshDef* AMeshDef) const {
  if (ComponentState().Contains(csDestroying) || !AMeshDef || !IsRunning() || !FDef || !FSkeleton) return nullptr;
  return FDef->GetNextCacheFrame(AMeshDef, CurrentFrameNumber());
}

void TVexarisAnimation::SetManager(TVexarisAnimationManager* AValue) {
  std::string LKey = Source();
  // Done even when the manager stays the same, so entries under earlier keys vanish before the new
  // one is added.
  if (FManager) FManager->Extract(this);
  FManager = AValue;
  if (!AValue) return;
  if (LKey.empty()) {
    // Without a definition the animation still needs a key of its own.
    LKey = "Animation";
    // Tries Animation_1, Animation_2 and so on until a key is free; with Animation and Animation_1
    // taken, the result is Animation_2.
    for (int N = 1; AValue->FAnimations.ContainsKey(LKey); ++N) LKey = "Animation_" + std::to_string(N);
  }
  if (TVexarisAnimation* const* LOld = AValue->FAnimations.Find(LKey); LOld && *LOld != this) {
    // LOld points into the dictionary, so the animation is copied out before Remove drops the
    // entry. A different animation holding this key is freed, not just displaced.
    TVexarisAnimation* LPrevious = *LOld;
    AValue->FAnimations.Remove(LKey);
    if (AValue->FCurrent == LPrevious) AValue->FCurrent = nullptr;
    LPrevious->FManager = nullptr;
    delete LPrevious;
  }
  AValue->FAnimations.AddOrSetValue(LKey, this);
  // Has the manager told when this animation is freed, so its Notification can drop the entry.
  AValue->FreeNotification(this);
}

void TVexarisAnimation::SetSource(const std::string& AValue) {
  // A source can be set only while no definition is loaded.
  if (FDef) {
    Log::d("<WARNING> Existing TVexarisAnimation \"%s\" cannot be replaced with \"%s\"", {Source(), AValue});
    return;
  }
  TVexarisModel* LModel = ParentModel();
  if (!LModel) {
    Log::d("<WARNING> Owner of TVexarisAnimation \"%s\" not a TVexarisModel", {AValue});
    return;
  }
  TVexarisAnimationManager* M = LModel->AnimationManager();
  if (!M) {
    Log::d("<WARNING> Missing AnimationManager in TVexarisModel \"%s\"", {AValue});
    return;
  }
  if (M->GetAnimation(AValue)) {
    Log::d("<WARNING> Animation \"%s\" already exists in TVexarisModel", {AValue});
    return;
  }
  if (!FManager) FManager = M;
  FManager->FAnimations.AddOrSetValue(AValue, this);
  FManager->FreeNotification(this);
  TModelDef* LModelDef = LModel->ModelDef();
  if (!LModelDef) {
    Log::d("<WARNING> TVexarisModel definition of animation \"%s\" not assigned", {AValue});
    return;
  }
  // The file lies in the model file's folder: a name that is absolute or climbs out of it keeps
  // only its file-name part there.
  const std::string LFolder = std::filesystem::path(LModelDef->Filename).parent_path().string();
  std::string LFile = ConfinedFileName(LFolder, AValue, true);
  try {
    if (LFile.empty()) {
      // Gives the log line below a name to show, since LFile is empty here.
      LFile = AValue;
      throw Exception("no usable file name");
    }
    TAnimationDef* LDef = TVexarisLoader::LoadUndefinedAnimationDefFromFile(LModelDef, LFile);
    // A null result is turned into an exception so that it reaches the same log lines as a loader
    // error or a missing target.
    if (!LDef) throw Exception("the loader gives no animation for this file");
    LoadFromAnimationDef(LDef);
  } catch (const std::exception& E) {
    // The animation stays registered; the reason follows on a line of its own.
    Log::d("<ERROR> failed to auto-load TVexarisAnimation \"%s\" from \"%s\"", {AValue, LFile});
    // The text goes in as an argument, not as the format, so a percent sign in it is not
    // interpreted.
    Log::d("%s", {std::string(E.what())});
  }
}

// The qualified name reaches the free function; unqualified, the call would find this member
// instead.
TFmxObject* TVexarisAnimation::FindViewport() { return Vexaris::FindViewport(this); }
TFmxObject* TVexarisAnimation::FindTopOwner() { return Vexaris::FindTopOwner(this); }

// ---- TVexarisAnimationManager -----------------------------------------------------------------

TVexarisAnimationManager::TVexarisAnimationManager(TComponent* AOwner) : TComponent(AOwner) {
  if (AOwner) {
    FMesh = dynamic_cast<TVexarisMesh*>(AOwner);
    if (!FMesh) throw EInvalidCast("Invalid class typecast");
  }
}

TVexarisAnimationManager::~TVexarisAnimationManager() {
  Destroying();
  FCurrent = nullptr;
  // Clear is virtual, but during destruction this class's version runs, not an override.
  Clear();
  // Animations the manager owns without listing them must not reach back into it.
  for (int I = 0; I < ComponentCount(); ++I)
    if (auto* A = dynamic_cast<TVexarisAnimation*>(Components(I))) A->FManager = nullptr;
}

void TVexarisAnimationManager::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (static_cast<TComponent*>(FCurrent) == AComponent) FCurrent = nullptr;
  std::vector<std::string> LKeys;
  // Keys are collected first because removing an entry while iterating would disturb the loop.
  // Pointers are only compared, as the component is already being destroyed.
  for (const auto& [K, V] : FAnimations)
    if (static_cast<TComponent*>(V) == AComponent) LKeys.push_back(K);
  for (const auto& K : LKeys) FAnimations.Remove(K);
}

// Asking for the name can change state: GetCurrent makes the first animation current when there is
// none.
std::string TVexarisAnimationManager::CurrentAnimationName() {
  TVexarisAnimation* C = GetCurrent();
  return C && C->Def() ? std::string(C->Def()->Id) : std::string();
}

// The picked animation becomes current without being started. With A, B and C listed and no
// current one, PlayNextAnimation plays A, but after this call it plays B.
TVexarisAnimation* TVexarisAnimationManager::GetCurrent() {
  if (!FCurrent) FCurrent = GetFirstAnimation();
  return FCurrent;
}

void TVexarisAnimationManager::SetCurrent(TVexarisAnimation* AValue) {
  TVexarisAnimation* LOld = FCurrent;
  // Set before the old animation stops, so its handlers already see the new one. The stop comes
  // last because a handler may free this manager.
  FCurrent = AValue;
  if (AValue) FreeNotification(AValue);
  if (LOld && LOld != AValue) LOld->Stop();
}

void TVexarisAnimationManager::Clear() {
  FCurrent = nullptr;
  while (!FAnimations.IsEmpty()) {
    // Key and pointer are copied, since Remove destroys the entry. The list is read afresh each
    // round because deleting an animation can change it.
    const auto [K, A] = FAnimations.Items().back();
    FAnimations.Remove(K);
    A->FManager = nullptr;
    delete A;
  }
}

TVexarisAnimation* TVexarisAnimationManager::GetAnimation(const std::string& AId) const {
  TVexarisAnimation* A = nullptr;
  FAnimations.TryGetValue(AId, A);
  return A;
}

TVexarisAnimation* TVexarisAnimationManager::GetAnimation(const TAnimationDef* ADef) const {
  return ADef ? GetAnimation(ADef->Id) : nullptr;
}

TVexarisAnimation* TVexarisAnimationManager::AddAnimation(const std::string& AId, TVexarisAnimation* AAnimation) {
  if (TVexarisAnimation* E = GetAnimation(AId)) return E;
  // Null thus also covers a null AAnimation. A non-null result means AAnimation was not added and
  // its FManager is unchanged.
  if (!AAnimation) return nullptr;
  FAnimations.Add(AId, AAnimation);
  AAnimation->FManager = this;
  AAnimation->FreeNotification(this);
  return nullptr;
}

// AAnimation's own FManager is not reset here; a caller that keeps or frees the animation handles
// that, as Remove does.
void TVexarisAnimationManager::Extract(TVexarisAnimation* AAnimation) {
  if (FCurrent == AAnimation) FCurrent = nullptr;
  std::vector<std::string> LKeys;
  for (const auto& [K, V] : FAnimations)
    if (V == AAnimation) LKeys.push_back(K);
  for (const auto& K : LKeys) FAnimations.Remove(K);
}

void TVexarisAnimationManager::Remove(const std::string& AId) {
  TVexarisAnimation* A = GetAnimation(AId);
  if (!A) return;
  Extract(A);
  A->FManager = nullptr;
  delete A;
}

TVexarisAnimation* TVexarisAnimationManager::GetFirstAnimation() const {
  return FAnimations.IsEmpty() ? nullptr : FAnimations.Items().front().second;
}

TVexarisAnimation* TVexarisAnimationManager::GetLastAnimation() const {
  return FAnimations.IsEmpty() ? nullptr : FAnimations.Items().back().second;
}

bool TVexarisAnimationManager::TakeOver(TVexarisAnimation* AAnim) {
  // A start in progress wins over the starts that handlers of the stops below ask for.
  if (FStarting && FStarting != AAnim) return false;
  // A nested call for the same animation must leave FStarting set; only the outermost call clears
  // it.
  const bool LOuter = !FStarting;
  const TComponentWatch LSelf(this);
  const TComponentWatch LAnim(AAnim);
  FStarting = AAnim;
  // The second function clears FStarting even when a handler throws; otherwise later starts of
  // other animations would be refused.
  TryFinally(
      [&] {
        TVexarisAnimation* LOld = FCurrent;
        FCurrent = AAnim;
        if (LOld && LOld != AAnim) LOld->Stop();
        // Whatever else runs now (a handler may have started it) stops as well. Starts through
        // the manager are dropped above; a handler that restarts a skeleton by hand on every
        // stop is given up on after a few rounds.
        int LRounds = 0;
        // Each round stops one animation and then searches again, because its handlers may have
        // changed the list. With three others running, three rounds stop them and a fourth finds
        // none and ends the loop.
        for (bool LStopped = true; LStopped && ++LRounds <= 16 && !LSelf.Freed() && !LAnim.Freed();) {
          LStopped = false;
          for (const auto& [K, V] : FAnimations.Items())
            if (V != AAnim && V->IsRunning()) {
              // V may be freed by its own handlers, so after this call only the local flag is
              // written and the loop is left.
              V->Stop();
              LStopped = true;
              break;
            }
        }
      },
      [&] {
        if (LOuter && !LSelf.Freed()) FStarting = nullptr;
      });
  if (LSelf.Freed() || LAnim.Freed()) return false;
  // Handlers may have made another animation current through SetCurrent, so the choice is set
  // again.
  FCurrent = AAnim;
  return true;
}

// Restarts or starts AAnim; handlers run on the way may free it or this manager, and then
// nothing of either is touched again.
TVexarisAnimation* TVexarisAnimationManager::StartAnimation(TVexarisAnimation* AAnim, bool ARestart) {
  // Asked for by a handler while another start is under way: that start wins.
  if (FStarting) return nullptr;
  const TComponentWatch LSelf(this);
  const TComponentWatch LAnim(AAnim);
  if (ARestart) {
    FStarting = AAnim;
    TryFinally([&] { AAnim->Stop(); },
               [&] {
                 // Has to be cleared before Start below: TakeOver would otherwise take itself for
                 // a nested call and leave FStarting set for good.
                 if (!LSelf.Freed()) FStarting = nullptr;
               });
    if (LSelf.Freed() || LAnim.Freed()) return nullptr;
  }
  AAnim->Start();
  // A non-null result says that the animation still exists, not that it is running.
  return LAnim.Freed() ? nullptr : AAnim;
}

// The current animation is matched by its definition's Id, others by their key. One that already
// runs is returned untouched, without rewinding.
TVexarisAnimation* TVexarisAnimationManager::PlayAnimation(const std::string& AId) {
  if (FCurrent && FCurrent->Def() && FCurrent->Def()->Id == AId)
    return FCurrent->IsRunning() ? FCurrent : StartAnimation(FCurrent, true);
  TVexarisAnimation* A = GetAnimation(AId);
  return A ? StartAnimation(A, false) : nullptr;
}

TVexarisAnimation* TVexarisAnimationManager::PlayAnimation(TVexarisAnimation* AAnim) {
  if (!AAnim) return nullptr;
  if (AAnim == FCurrent) return AAnim->IsRunning() ? AAnim : StartAnimation(AAnim, true);
  return StartAnimation(AAnim, false);
}

// Wraps from the last entry to the first. A lone animation is its own successor: returned if
// running, restarted if not. A current animation that is not listed gives null. The list is not
// read again after PlayAnimation, whose handlers may change it.
TVexarisAnimation* TVexarisAnimationManager::PlayNextAnimation() {
  if (FAnimations.IsEmpty()) return nullptr;
  if (!FCurrent) return PlayAnimation(GetFirstAnimation());
  const auto& L = FAnimations.Items();
  for (std::size_t I = 0; I < L.size(); ++I)
    if (L[I].second == FCurrent) return PlayAnimation(I + 1 < L.size() ? L[I + 1].second : L.front().second);
  return nullptr;
}

TVexarisAnimation* TVexarisAnimationManager::PlayPreviousAnimation() {
  if (FAnimations.IsEmpty()) return nullptr;
  if (!FCurrent) return PlayAnimation(GetLastAnimation());
  const auto& L = FAnimations.Items();
  for (std::size_t I = 0; I < L.size(); ++I)
    if (L[I].second == FCurrent) return PlayAnimation(I > 0 ? L[I - 1].second : L.back().second);
  return nullptr;
}

// The last tick is shared by all managers. With a minimum of 0.02 and a last step at 10.00, a call
// at 10.01 is refused and one at 10.03 steps. Without a timer the result is true although nothing
// advances.
bool TVexarisAnimationManager::ForceStep(double AMinDeltaTime) {
  TAnimationTimer* T = TAnimationTimer::Instance();
  if (!T) return true;
  const double LTick = TAnimationTimer::CurrentTick();
  if (AMinDeltaTime > std::fabs(LTick - LastForcedTick)) return false;
  T->Step();
  // LTick was read before the step, so the time the step takes counts towards the next interval.
  LastForcedTick = LTick;
  return true;
}

// ---- registration -----------------------------------------------------------------------------

void RegisterAnimationClasses() {
  // The static initialiser runs once, so repeated calls do not register the classes again.
  static const bool Done = [] {
    TClassRegistry::RegisterClass<TVexarisAnimation>("Vexaris.Animation.TVexarisAnimation");
    TClassRegistry::RegisterClass<TPoint3DKeyAnimation>("Vexaris.Animation.TPoint3DKeyAnimation");
    TClassRegistry::RegisterClass<TVector3DKeyAnimation>("Vexaris.Animation.TVector3DKeyAnimation");
    TClassRegistry::RegisterClass<TQuaternion3DKeyAnimation>("Vexaris.Animation.TQuaternion3DKeyAnimation");
    TClassRegistry::RegisterClass<TCoordinateKeyAnimation>("Vexaris.Animation.TCoordinateKeyAnimation");
    TClassRegistry::RegisterClass<TSkeletonKeyAnimation>("Vexaris.Animation.TSkeletonKeyAnimation");
    TClassRegistry::RegisterClass<TTransformationKeyAnimation>("Vexaris.Animation.TTransformationKeyAnimation");
    TClassRegistry::RegisterClass<TPoint3DAnimation>("Vexaris.Animation.TPoint3DAnimation");
    RegisterModelDuplication();
    return true;
  }();
  (void)Done;
}

}  // namespace Vexaris
