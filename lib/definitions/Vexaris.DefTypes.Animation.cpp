/*
 * Holds the stages of an animation and the tracks of each stage, measures their length and moves
 * them to and from JSON. An animation owns its stages and a stage owns its tracks, while each
 * child keeps a reference back to its parent. Lengths come from below: a stage takes its longest
 * track and an animation its longest stage, and milliseconds and frame counts are rounded up from
 * that. Loading goes the other way, and a stage needs its animation's model to resolve its
 * reference.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {

namespace {

// The length of a track of any of the five track classes; False for other definitions.
bool TrackDuration(const TCustomDef* ADef, float& ADuration) {
  // Each instantiation of the track template is a type of its own, so the value types are tried in
  // turn. On False ADuration is not written.
  if (const auto* t = dynamic_cast<const TInterpolatorDef<TPoint3D>*>(ADef)) ADuration = t->Duration;
  else if (const auto* v = dynamic_cast<const TInterpolatorDef<TVector3D>*>(ADef)) ADuration = v->Duration;
  else if (const auto* q = dynamic_cast<const TInterpolatorDef<TQuaternion3D>*>(ADef)) ADuration = q->Duration;
  else if (const auto* m = dynamic_cast<const TInterpolatorDef<TMatrix3D>*>(ADef)) ADuration = m->Duration;
  else if (const auto* p = dynamic_cast<const TInterpolatorDef<std::vector<TPoint3D>>*>(ADef)) ADuration = p->Duration;
  else return false;
  return true;
}

// The type name is accepted with or without the prefix, so "Vexaris.DefTypes.TMeshInterpolatorDef"
// and "TMeshInterpolatorDef" build the same class. A new track class needs a line here before it
// can be loaded.
std::unique_ptr<TCustomDef> CreateTrack(const std::string& AType, TAnimationStageDef* AStage) {
  static constexpr std::string_view Prefix = "Vexaris.DefTypes.";
  const std::string_view name = std::string_view(AType).starts_with(Prefix)
                                    ? std::string_view(AType).substr(Prefix.size())
                                    : std::string_view(AType);
  if (name == "TTransformationInterpolatorDef") return std::make_unique<TTransformationInterpolatorDef>(AStage);
  if (name == "TPoint3DInterpolatorDef") return std::make_unique<TPoint3DInterpolatorDef>(AStage);
  if (name == "TVector3DInterpolatorDef") return std::make_unique<TVector3DInterpolatorDef>(AStage);
  if (name == "TQuaternion3DInterpolatorDef") return std::make_unique<TQuaternion3DInterpolatorDef>(AStage);
  if (name == "TMeshInterpolatorDef") return std::make_unique<TMeshInterpolatorDef>(AStage);
  throw EAbort(Format("invalid interpolator type found: %s", {AType}));
}


const TJSONArray& ArrayOf(const TJSONValue* AValue) {
  const auto* array = dynamic_cast<const TJSONArray*>(AValue);
  if (!array) RaiseInvalidCast();
  return *array;
}

const TJSONObject& ObjectOf(const TJSONValue* AValue) {
  const auto* object = dynamic_cast<const TJSONObject*>(AValue);
  if (!object) RaiseInvalidCast();
  return *object;
}

// ⌈AValue⌉ within 0 .. the largest T: durations reach the float range, counts do not.
template <class T>
T CeilWithin(double AValue) {
  const double value = std::ceil(AValue);
  // The test is negated so that NaN gives 0 as well. Otherwise 37.5 becomes 38, -3 becomes 0, and
  // 3E9 becomes 2147483647 for a signed 32-bit T.
  if (!(value > 0)) return 0;
  // The largest T as a double may round up past it: compare against the next power of two.
  if (value >= std::ldexp(1.0, std::numeric_limits<T>::digits)) return std::numeric_limits<T>::max();
  return T(value);
}

}  // namespace

// ---- Stages ------------------------------------------------------------------------------------

TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation) : FAnimation(AAnimation) {}

TAnimationStageDef::~TAnimationStageDef() {
  FAnimation = nullptr;
  FInterpolators.clear();
}

TAnimationDef* TAnimationStageDef::Animation() const { return static_cast<TAnimationDef*>(FAnimation.Get()); }

// Takes ownership, so the track must not belong to another owner; null is ignored.
void TAnimationStageDef::AddInterpolator(TCustomDef* AInter) {
  if (AInter) FInterpolators.emplace_back(AInter);
}

// Erasing destroys the track and moves the later ones down a place, so the id index is reset. A
// pointer the stage does not hold changes nothing.
void TAnimationStageDef::RemoveInterpolator(TCustomDef* AInter) {
  if (std::erase_if(FInterpolators, [AInter](const auto& AItem) { return AItem.get() == AInter; }) > 0) FTrackIndex.Reset();
}

TCustomDef* TAnimationStageDef::FindInterpolatorById(const std::string& AName) const {
  return FTrackIndex.FindIn(FInterpolators, AName);
}

// The longest track counts, not the sum: durations 2 and -3 give 3. A stage without tracks gives
// 0.
float TAnimationStageDef::GetDurationInSeconds() const {
  float result = 0;
  for (const auto& track : FInterpolators) {
    float duration = 0;
    // A negative duration plays the track backwards over its length.
    if (TrackDuration(track.get(), duration)) result = std::max(result, std::fabs(duration));
  }
  return result;
}

std::int64_t TAnimationStageDef::GetSize() const {
  std::int64_t result = TCustomDef::GetSize() + std::int64_t(sizeof(FInterpolators));
  for (const auto& track : FInterpolators) result += track->GetSize();
  return result;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  const TAnimationDef* animation = Animation();
  result->AddPair("Animation", animation ? std::string(animation->Id) : std::string());
  if (const TCustomDef* reference = Reference()) result->AddPair("Reference", reference->Id);
  else result->AddPair("Reference", std::make_unique<TJSONNull>());
  auto* tracks = static_cast<TJSONArray*>(result->AddPair("Interpolators", std::make_unique<TJSONArray>()));
  for (const auto& track : FInterpolators) tracks->Add(track->ToJSON());
  return result;
}

// The reference is looked up in the model of the owning animation, not in AModel, so that model
// must already contain the referenced node. Without a "Reference" pair this step is skipped.
void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  try {
    // A stage written without a reference carries null: it reads back without one.
    const TJSONValue* referenceValue = AValue->GetValue("Reference");
    if (referenceValue && !referenceValue->Null()) {
      const std::string reference = ReadJSONString(AValue, "Reference", std::string());
      const TAnimationDef* animation = Animation();
      TModelDef* model = animation ? animation->Model.Get() : nullptr;
      if (!model) throw Exception(Format("transform with id \"%s\" not found", {reference}));
      SetReference(FindReference(model, reference, true));
    }
    const TJSONValue* tracks = AValue->GetValue("Interpolators");
    if (!tracks) return;
    for (const auto& element : ArrayOf(tracks)) {
      const TJSONObject& object = ObjectOf(element.get());
      std::unique_ptr<TCustomDef> track = CreateTrack(ReadJSONString(&object, "Type", std::string()), this);
      // The stage owns the track before it is filled, so a failing load leaves a partly read track
      // that is freed with the stage. The raw pointer is needed because release empties the unique
      // one.
      TCustomDef* raw = track.get();
      AddInterpolator(track.release());
      raw->FromJSON(AModel, &object);
    }
  } catch (const std::exception& E) {
    throw Exception(Format("failed to load animation stage %s - %s", {Id, std::string(E.what())}));
  }
}

// Armature nodes are searched first, so a joint hides a child with the same id. AThrowException is
// passed to the second search alone.
TCustomDef* TAnimationStageDef::FindReference(TModelDef* AModel, const std::string& AId, bool AThrowException) {
  if (TCustomDef* joint = AModel->FindArmatureNodeById(AId)) return joint;
  return AModel->FindChildById(AId, AThrowException);
}

// ---- Animations --------------------------------------------------------------------------------

TAnimationDef::TAnimationDef(TModelDef* AModel) : Model(AModel) {}

TAnimationDef::~TAnimationDef() { FStages.clear(); }


// Takes ownership on success and also on a duplicate id, where the stage is freed before the
// exception. After a throw the caller must not use the pointer, unless the animation already held
// that stage.
void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
  if (!AStage) return;
  // A stage held already finds at least itself.
  const bool held = AStage->FPlace < FStages.size() && FStages[AStage->FPlace].get() == AStage;
  if (held || FStageIndex.PlaceIn(FStages, AStage->Id) != TIdPlaceIndex::None) {
    // Copied because the message is built after the stage may have been deleted.
    const std::string id = AStage->Id;
    // The caller handed the stage over: one that cannot be added is freed here.
    if (!held) delete AStage;
    throw Exception(Format("TAnimationDef: Stage with id %s already exists", {id}));
  }
  FStages.emplace_back(AStage);
  // The place must be the index of the stage in FStages: it lets the check above recognise a held
  // stage without a search.
  AStage->FPlace = FStages.size() - 1;
}

TAnimationStageDef* TAnimationDef::FindStageById(const std::string& AId) const { return FStageIndex.FindIn(FStages, AId); }

double TAnimationDef::GetDurationInSeconds() const {
  double result = 0;
  for (const auto& stage : FStages) result = std::max(result, double(stage->GetDurationInSeconds()));
  return result;
}

std::int64_t TAnimationDef::GetDurationInMilliseconds() const {
  return CeilWithin<std::int64_t>(GetDurationInSeconds() * 1000.0);
}

// A started frame counts as a whole one: 1.25 seconds at a rate of 30 is 37.5 and gives 38.
std::int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const {
  return CeilWithin<std::int32_t>(ADurationInSeconds * double(FFrameRate));
}

// The argument type alone tells the units apart: 1250 as a 64-bit integer means 1.25 seconds, as a
// double 1250 seconds.
std::int32_t TAnimationDef::ComputeFrameCount(std::int64_t ADurationInMS) const {
  return ComputeFrameCount(double(ADurationInMS) / 1000.0);
}

std::int32_t TAnimationDef::ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }

void TAnimationDef::SetFrameRate(std::int32_t AValue) {
  if (AValue == FFrameRate) return;
  // The range is checked before ResetCache, so a refused rate leaves the baked frames and the old
  // rate in place.
  if (AValue < 1 || AValue > MaxAnimationFrameRate) throw EArgumentOutOfRangeException("Argument out of range");
  // Baked frames belong to the old rate: the animation can be baked again.
  ResetCache();
  FFrameRate = AValue;
  PrepareAnimationData();
}

std::int64_t TAnimationDef::GetSize() const {
  std::int64_t result = TCustomDef::GetSize() + std::int64_t(sizeof(FStages));
  for (const auto& stage : FStages) result += stage->GetSize();
  return result;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  auto* stages = static_cast<TJSONArray*>(result->AddPair("Stages", std::make_unique<TJSONArray>()));
  for (const auto& stage : FStages) stages->Add(stage->ToJSON());
  result->AddPair("FrameRate", std::make_unique<TJSONNumber>(FFrameRate));
  return result;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  // A missing, zero or negative rate keeps the current one, while one above the maximum throws.
  // The field is set directly, without the ResetCache and PrepareAnimationData calls of
  // SetFrameRate.
  const std::int32_t rate = ReadJSONInteger(AValue, "FrameRate", FFrameRate);
  if (rate > MaxAnimationFrameRate) throw Exception("invalid value for \"FrameRate\"");
  if (rate > 0) FFrameRate = rate;
  const TJSONValue* stages = AValue->GetValue("Stages");
  if (!stages) return;
  for (const auto& element : ArrayOf(stages)) {
    const TJSONObject& object = ObjectOf(element.get());
    auto stage = std::make_unique<TAnimationStageDef>(this);
    // The stage is loaded before it is added, so AddStage checks the id it has after loading.
    // Until release the unique pointer frees a stage whose loading throws; from then on AddStage
    // is responsible for it.
    stage->FromJSON(AModel, &object);
    AddStage(stage.release());
  }
}

}  // namespace Vexaris
