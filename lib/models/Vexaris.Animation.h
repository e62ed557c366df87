#pragma once
// Key-frame tracks (one per animated property and value type), the skeleton key animation that
// ticks the tracks of one animation together, the model animation built from an animation
// definition, and the animation manager of a model.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "gfx/Types3D.h"
#include "rtl/OrderedDictionary.h"
#include "ui/Animations.h"

namespace Vexaris {

class TAnimationDef;
class TCustomDef;
class TMeshBufferObject;
class TMeshDef;
class TVexarisAnimationManager;
class TVexarisControl;
class TVexarisDuplicator;
class TVexarisModel;
struct TModelDuplication;

void RegisterAnimationClasses();

// ---- keys -------------------------------------------------------------------------------------

// One key of a track: its time (a share of the track's duration; below 0 reads as 0, beyond 1
// is kept) and a value per animated component, the entry under nullptr being the default.
class TKey {
public:
  virtual ~TKey() = default;
  float Key() const { return FKey; }
  void SetKey(float AValue);

private:
  float FKey = 0;
};

template <class T>
class TTypedKey : public TKey {
public:
  explicit TTypedKey(T AFallback) : FFallback(std::move(AFallback)) {}
  const T& GetValue(const TComponent* AComponent) const {
    if (auto It = FValue.find(AComponent); It != FValue.end()) return It->second;
    if (auto It = FValue.find(nullptr); It != FValue.end()) return It->second;
    return FFallback;
  }
  void SetValue(const TComponent* AComponent, const T& AValue) { FValue[AComponent] = AValue; }
  void SetDefaultValue(const T& AValue) { SetValue(nullptr, AValue); }
  const T& GetDefaultValue() const { return GetValue(nullptr); }
  void Forget(const TComponent* AComponent) { FValue.erase(AComponent); }
  std::unordered_map<const TComponent*, T>& Values() { return FValue; }

private:
  std::unordered_map<const TComponent*, T> FValue;
  T FFallback;
};

class TPoint3DKey : public TTypedKey<TPoint3D> {
public:
  TPoint3DKey() : TTypedKey(TPoint3D::Zero()) {}
};
class TVector3DKey : public TTypedKey<TVector3D> {
public:
  TVector3DKey() : TTypedKey(TVector3D::Create(0, 0, 0, 0)) {}
};
class TQuaternion3DKey : public TTypedKey<TQuaternion3D> {
public:
  TQuaternion3DKey() : TTypedKey(TQuaternion3D::Create(TPoint3D::Zero(), 0.0f)) {}
};
class TTransformationKey : public TTypedKey<TMatrix3D> {
public:
  TTransformationKey() : TTypedKey(TMatrix3D::Identity()) {}
};
class TCoordinateKey : public TTypedKey<std::vector<TPoint3D>> {
public:
  TCoordinateKey() : TTypedKey(std::vector<TPoint3D>()) {}
  const std::vector<TPoint3D>& GetVertices(const TComponent* C) const { return GetValue(C); }
  void SetVertices(const TComponent* C, const std::vector<TPoint3D>& V) { SetValue(C, V); }
};

// The keys of one track in the order added.
class TKeys {
public:
  explicit TKeys(std::function<std::unique_ptr<TKey>()> AFactory) : FFactory(std::move(AFactory)) {}
  int Count() const { return int(FItems.size()); }
  TKey* Items(int AIndex) const { return FItems.at(std::size_t(AIndex)).get(); }
  TKey* Add();
  void Clear() { FItems.clear(); FSortedKnown = false; }
  // The first adjacent pair with Key(i) <= ATime <= Key(i + 1); false with fewer than two keys.
  // Sorted keys are searched by bisection.
  bool FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const;
  void Changed() { FSortedKnown = false; }

private:
  std::function<std::unique_ptr<TKey>()> FFactory;
  std::vector<std::unique_ptr<TKey>> FItems;
  mutable bool FSortedKnown = false;
  mutable bool FSorted = false;
};

// ---- key animations ---------------------------------------------------------------------------

class TPropertyKeyAnimation : public TCustomPropertyAnimation {
public:
  explicit TPropertyKeyAnimation(TComponent* AOwner);
  ~TPropertyKeyAnimation() override;

  const std::string& QualifiedName() const { return FQualifiedName; }
  void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
  const TOrderedDictionary<TComponent*, bool>& Elements() const { return FElements; }
  TCustomDef* Def() const { return FDef; }
  TKeys* Keys() const { return FKeys.get(); }
  bool StartFromCurrent() const { return FStartFromCurrent; }
  void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }
  float TransitionTime() const { return FTransitionTime; }

  void AddElement(TComponent* AElement, bool AValue);
  void AddElements(const TOrderedDictionary<TComponent*, bool>& AElements);
  virtual void DoDuplicate(TComponent*, TVexarisDuplicator*) {}
  virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
  virtual void Transform(const TMatrix3D& AMat) = 0;
  // Time, delay and tick count 0, binding cache emptied, then FirstFrame.
  void ResetCaching();
  // One timer-free step of ADeltaTime seconds (ATime is not used). OnFinish fires once, when a
  // run without Loop reaches its end.
  void ProcessCachingTick(float ATime, float ADeltaTime);
  // Applies the track at the given time, tick count and delay (the skeleton's step). A track
  // with a negative duration runs backwards over the same time.
  void ProcessAnimationAt(int ATickCount, float ADelayTime, float ATime);
  // The object and property name an element's path binds to (cached).
  bool FindElementProperty(TComponent* AComponent, TObject*& AInstance, std::string& AProperty);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The library's tracks forget elements they were told of by their links; they hear their owner
  // only while a cached binding may name what it loses.
  bool HearsOwner() const override;
  void DoStop() override;
  // Loads duration, loop and key times; AApply sets one key's values.
  void LoadCommon(TCustomDef* ADef, float ADuration, bool ALoop, int AKeyCount,
                  const std::function<float(int)>& AKeyTime, const std::function<void(TKey*, int)>& AApply);
  virtual void ForgetElement(TComponent* AComponent) { (void)AComponent; }
  // The source's keys; values of its elements go to the elements' copies once they exist.
  virtual void CopyKeysFrom(TPropertyKeyAnimation& ASource, TVexarisDuplicator& ADuplicator) {
    (void)ASource;
    (void)ADuplicator;
  }

  std::string FQualifiedName;
  TOrderedDictionary<TComponent*, bool> FElements;
  TCustomDef* FDef = nullptr;
  std::unique_ptr<TKeys> FKeys;
  bool FStartFromCurrent = false;
  float FTransitionTime = 0;
  struct TPropertyInstanceBuffer {
    TObject* Instance;
    std::string Property;
    // The components other than the element the path went through (a child, a referenced
    // component): the binding goes when one of them is freed.
    std::vector<TComponent*> Through;
  };
  std::unordered_map<TComponent*, TPropertyInstanceBuffer> FCPIBuffer;

private:
  friend struct TModelDuplication;
  bool FFinishedOnce = false;
};

// The shared body of the five typed tracks.
template <class T, class TKeyClass>
class TTypedKeyAnimation : public TPropertyKeyAnimation {
public:
  explicit TTypedKeyAnimation(TComponent* AOwner);

protected:
  void ProcessAnimation() override;
  void FirstFrame() override;
  void ForgetElement(TComponent* AComponent) override;
  void CopyKeysFrom(TPropertyKeyAnimation& ASource, TVexarisDuplicator& ADuplicator) override;
  virtual T Interpolate(const T& A, const T& B, float U) const = 0;
  // The property a start-from-current copy reads on an element.
  virtual std::string StartProperty(TComponent* AElement) const;
  static TKeyClass* KeyOf(TKey* AKey) { return static_cast<TKeyClass*>(AKey); }
  template <class TDef>
  void LoadTyped(TCustomDef* ADef);
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3D, TPoint3DKey> {
public:
  explicit TPoint3DKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void Transform(const TMatrix3D& AMat) override;

protected:
  TPoint3D Interpolate(const TPoint3D& A, const TPoint3D& B, float U) const override;
};

// Rotation quaternions (X, Y, Z, W) by spherical interpolation of unit quaternions; Euler angles
// (a path through RotationAngle) are interpolated as angles.
class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3D, TVector3DKey> {
public:
  explicit TVector3DKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void Transform(const TMatrix3D& AMat) override;

protected:
  TVector3D Interpolate(const TVector3D& A, const TVector3D& B, float U) const override;
  std::string StartProperty(TComponent* AElement) const override;
};

class TQuaternion3DKeyAnimation : public TTypedKeyAnimation<TQuaternion3D, TQuaternion3DKey> {
public:
  explicit TQuaternion3DKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void Transform(const TMatrix3D& AMat) override;

protected:
  TQuaternion3D Interpolate(const TQuaternion3D& A, const TQuaternion3D& B, float U) const override;
  std::string StartProperty(TComponent* AElement) const override;
};

// Matrices: translation and scale linear, rotation spherical, so the result stays a rigid
// transform with scale. A mirrored key (negative determinant) carries its mirror as a negative X
// scale: between two mirrored keys the node stays mirrored and keeps its size; between a mirrored
// and an unmirrored key the X scale passes through 0. Singular or projective keys are blended
// element by element.
class TTransformationKeyAnimation : public TTypedKeyAnimation<TMatrix3D, TTransformationKey> {
public:
  explicit TTransformationKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  // Every stored matrix M becomes M x AMat.
  void Transform(const TMatrix3D& AMat) override;

protected:
  TMatrix3D Interpolate(const TMatrix3D& A, const TMatrix3D& B, float U) const override;
};

class TCoordinateKeyAnimation : public TTypedKeyAnimation<std::vector<TPoint3D>, TCoordinateKey> {
public:
  explicit TCoordinateKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void Transform(const TMatrix3D& AMat) override;

protected:
  std::vector<TPoint3D> Interpolate(const std::vector<TPoint3D>& A, const std::vector<TPoint3D>& B,
                                    float U) const override;
};

// A plain from/to animation of a TPoint3D property.
class TPoint3DAnimation : public TCustomPropertyAnimation {
public:
  explicit TPoint3DAnimation(TComponent* AOwner);
  TPoint3D StartValue = TPoint3D::Zero();
  TPoint3D StopValue = TPoint3D::Zero();
  bool StartFromCurrent = false;
  void Assign(const TPersistent* ASource) override;

protected:
  void FirstFrame() override;
  void ProcessAnimation() override;
};

// ---- skeleton ---------------------------------------------------------------------------------

class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
public:
  explicit TSkeletonKeyAnimation(TComponent* AOwner);
  ~TSkeletonKeyAnimation() override;

  bool AutoRepaint() const { return FAutoRepaint; }
  void SetAutoRepaint(bool AValue) { FAutoRepaint = AValue; }
  const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }

  void AddInterpolator(TPropertyKeyAnimation* AInter);
  // One baking step: every track advances by ADeltaTime.
  void ProcessAnimationRemote(float ATime, float ADeltaTime);
  void Reset();
  void SetSpeed(float ASpeed);
  void Start() override;
  void LoadFromInterpolatorDef(TCustomDef*) override {}
  void Transform(const TMatrix3D& AMat) override;

protected:
  void ProcessAnimation() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend struct TModelDuplication;
  bool FAutoRepaint = true;
  std::vector<TPropertyKeyAnimation*> FInterpolators;
};

// ---- model animation and manager --------------------------------------------------------------

class TVexarisAnimation : public TFmxObject {
public:
  explicit TVexarisAnimation(TComponent* AOwner);
  // Owned by AManager and registered with it as its manager.
  static TVexarisAnimation* CreateEx(TVexarisAnimationManager* AManager);
  ~TVexarisAnimation() override;

  TAnimationDef* Def() const { return FDef; }
  std::string Id() const;
  TVexarisAnimationManager* Manager() const { return FManager; }
  void SetManager(TVexarisAnimationManager* AValue);
  std::string Source() const { return Id(); }
  // Registers this animation under AValue with its model's manager and loads the animation file
  // AValue from the model file's folder through the loader of its extension. Problems are
  // logged (a file that does not load: "<ERROR> failed to auto-load TVexarisAnimation ..."); a
  // parent that is no model raises EInvalidCast.
  void SetSource(const std::string& AValue);
  TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
  bool IsRunning() const;
  bool IsPaused() const;
  std::int32_t FrameCount() const { return FFrameCount; }
  std::int32_t FrameRate() const { return FFrameRate; }
  double Duration() const { return FDuration; }
  bool UseTransform() const { return FUseTransform; }
  void SetUseTransform(bool AValue) { FUseTransform = AValue; }
  const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
  void SetTransformMatrix(const TMatrix3D& AValue) { FTransformMatrix = AValue; }
  std::int32_t FixedCacheFrame() const { return FFixedCacheFrame; }

  // Finishes a copy: the skeleton's parent becomes the copy of the source skeleton's parent, and
  // the copy registers with its manager ("failed to duplicate animation - missing animation
  // manager reference" without one).
  virtual void DoDuplicate(TComponent* ASource, TVexarisDuplicator* ADuplicator);
  virtual void LoadFromAnimationDef(TAnimationDef* ADef);
  // Starts the skeleton and makes this the manager's current animation, stopping the one
  // that played before.
  virtual void Start();
  virtual void Stop();
  virtual void Reset();
  void SetSpeed(float ASpeed);
  void SetFixedCacheFrame(std::int32_t AFrameNr);
  void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
  // The baked frame number for the skeleton's current normalised time (0 .. FrameCount - 1).
  std::int32_t CurrentFrameNumber() const;
  TMeshBufferObject* GetCurrentCachedFrame(const TMeshDef* AMeshDef) const;

  TFmxObject* FindViewport();
  TFmxObject* FindTopOwner();

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // It listens for its own skeleton only, which it owns: its owner's news are not for it.
  bool HearsOwner() const override;

private:
  friend class TVexarisAnimationManager;
  friend struct TModelDuplication;
  TVexarisModel* ParentModel() const;

  TAnimationDef* FDef = nullptr;
  TVexarisAnimationManager* FManager = nullptr;
  TSkeletonKeyAnimation* FSkeleton = nullptr;
  double FDuration = 0;
  std::int32_t FFrameCount = 0;
  std::int32_t FFrameRate = 60;
  std::int32_t FFixedCacheFrame = -1;
  bool FUseTransform = false;
  TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

class TVexarisAnimationManager : public TComponent {
public:
  explicit TVexarisAnimationManager(TComponent* AOwner);
  ~TVexarisAnimationManager() override;

  TComponent* Mesh() const { return FMesh; }
  void SetMesh(TComponent* AValue) { FMesh = AValue; }
  // The animations by the definition's Id; the manager owns them.
  const TOrderedDictionary<std::string, TVexarisAnimation*>& Animations() const { return FAnimations; }
  std::string CurrentAnimationName();
  void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }
  TVexarisAnimation* GetCurrent();
  // Stops the previous current animation when it differs.
  void SetCurrent(TVexarisAnimation* AValue);
  // The current animation as it is, without picking one.
  TVexarisAnimation* CurrentOrNil() const { return FCurrent; }

  virtual void DoDuplicate(TComponent*, TVexarisDuplicator*) {}
  virtual void Clear();
  TVexarisAnimation* GetAnimation(const std::string& AId) const;
  TVexarisAnimation* GetAnimation(const TAnimationDef* ADef) const;
  // The animation registered under AId already (nothing added), else nullptr after adding.
  TVexarisAnimation* AddAnimation(const std::string& AId, TVexarisAnimation* AAnimation);
  // Takes AAnimation out without freeing it.
  void Extract(TVexarisAnimation* AAnimation);
  // Frees the animation registered under AId.
  void Remove(const std::string& AId);
  TVexarisAnimation* GetFirstAnimation() const;
  TVexarisAnimation* GetLastAnimation() const;
  TVexarisAnimation* PlayAnimation(const std::string& AId);
  TVexarisAnimation* PlayAnimation(TVexarisAnimation* AAnim);
  TVexarisAnimation* PlayNextAnimation();
  TVexarisAnimation* PlayPreviousAnimation();
  // Advances the global animation timer once unless less than AMinDeltaTime passed since the
  // last forced step.
  static bool ForceStep(double AMinDeltaTime);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Its animations and current one are linked (FreeNotification); a class of a program's own hears.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisAnimationManager); }

private:
  friend class TVexarisAnimation;
  friend struct TModelDuplication;
  TVexarisAnimation* StartAnimation(TVexarisAnimation* AAnim, bool ARestart);
  // Makes AAnim current and stops every other animation that runs, also those that handlers of
  // the stops start; false when AAnim or the manager was freed on the way, or another start is
  // under way.
  bool TakeOver(TVexarisAnimation* AAnim);
  TComponent* FMesh = nullptr;
  TVexarisAnimation* FStarting = nullptr;
  TVexarisAnimation* FCurrent = nullptr;
  TOrderedDictionary<std::string, TVexarisAnimation*> FAnimations;
};

}  // namespace Vexaris
