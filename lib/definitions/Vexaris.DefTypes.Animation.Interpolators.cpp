/*
 * Holds timed keys on animation tracks and works out the value between two keys for points,
 * vectors, quaternions and transformation matrices. A track owns its keys in the order they were
 * added, and the search walks neighbouring pairs, so it needs them in ascending time. The blends
 * start from that search, which yields two keys and a factor from 0 to 1. The constructor of each
 * concrete class sets two text converters, and the shared JSON code uses them for the key values.
 */
#include <algorithm>
#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "utils/Vexaris.Utils.Math.h"
#include "utils/Vexaris.Utils.Quaternions.h"

namespace Vexaris {

namespace {

// The cast yields null for a missing pair as well as for one that is not a number, so both raise
// the same exception.
const TJSONNumber& NumberPair(const TJSONObject* AValue, std::string_view AName) {
  const auto* number = dynamic_cast<const TJSONNumber*>(AValue->GetValue(AName));
  if (!number) RaiseInvalidCast();
  return *number;
}

std::unique_ptr<TJSONValue> TextValue(std::string AText) { return std::make_unique<TJSONString>(std::move(AText)); }

// The value text of a key; a missing value has no text to read.
std::string ValueText(const TJSONValue* AValue) { return AValue ? AValue->Value() : std::string(); }

// The rotation of a platform (row-vector) matrix as a quaternion. QuaternionFromMatrix reads a
// column-vector matrix, so the transposed matrix is handed over to get the rotation itself.
TQuat RotationOf(const TMatrix3D& AMatrix) { return QuaternionFromMatrix(AMatrix.Transpose()); }

// The rotation part of a transformation: its scale divided out of the rows, so a scaled key
// still yields a unit rotation.
TMatrix3D Unscaled(const TMatrix3D& AMatrix, const TPoint3D& AScale) {
  // The loop leaves the fourth row and column at the identity, so the translation of AMatrix is
  // dropped.
  TMatrix3D result = TMatrix3D::Identity();
  for (int r = 0; r < 3; ++r) {
    const double scale = AScale[r];
    // A row with zero scale is copied as it is to avoid dividing by zero. With a scale of 2 the
    // row (0, 2, 0) becomes (0, 1, 0).
    for (int c = 0; c < 3; ++c) result(r, c) = scale != 0 ? float(AMatrix(r, c) / scale) : AMatrix(r, c);
  }
  return result;
}

// The row lengths, the first one negative for a mirroring matrix: what is left without them is a
// rotation, so the mirror passes through the interpolation.
TPoint3D SignedScale(const TMatrix3D& AMatrix) {
  TPoint3D scale = GetMatrixScale(AMatrix);
  // Lengths (2, 3, 4) of a mirroring matrix become (-2, 3, 4). Dividing the first row by -2 in
  // Unscaled then flips it, which makes the determinant positive again.
  if (AMatrix.ToMatrix().Determinant() < 0) scale.X = -scale.X;
  return scale;
}

}  // namespace

// ---- Keys ----------------------------------------------------------------------------------------

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorKeyDef<T>::ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const {
  auto result = std::make_unique<TJSONObject>();
  AddFloat(*result, "Key", Key);
  result->AddPair("Interpolation", std::make_unique<TJSONNumber>(std::int32_t(Interpolation)));
  std::unique_ptr<TJSONValue> value = ASerializeFunc(Value);
  if (value->Kind() == TJSONKind::String) CheckFixedText(*result, "Value", static_cast<const TJSONString&>(*value).Value());
  result->AddPair("Value", std::move(value));
  return result;
}

// Reads time, interpolation and value in that order and throws at the first one that is absent, so
// fields read before the failure are already changed.
template <class T>
void TInterpolatorKeyDef<T>::FromJSON(TModelDef*, const TJSONObject* AValue,
                                      const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc) {
  if (!TCustomDef::JSONKeyExists(AValue, "Key")) throw Exception("failed to load interpolator key - key value not found");
  Key = JSONNumberToSingle(NumberPair(AValue, "Key"));
  const TJSONValue* interpolation = AValue->GetValue("Interpolation");
  if (!interpolation) throw Exception("failed to load interpolator key - key interpolation method not found");
  Interpolation = TInterpolationType(JSONValueToInt(interpolation));
  const TJSONValue* value = AValue->GetValue("Value");
  if (!value) throw Exception("failed to load interpolator key - key data value not found");
  Value = AUnserializeFunc(value);
}

// ---- Tracks --------------------------------------------------------------------------------------

template <class T>
TInterpolatorDef<T>::TInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) {}

template <class T>
TInterpolatorDef<T>::~TInterpolatorDef() {
  FStage = nullptr;
}

// The static cast holds because the constructor stores a TAnimationStageDef. The result can be
// null, which ToJSON writes as a JSON null.
template <class T>
TAnimationStageDef* TInterpolatorDef<T>::Stage() const {
  return static_cast<TAnimationStageDef*>(FStage.Get());
}

// Appends without sorting, so the caller has to add keys in ascending time for FindKeys to work.
// The track owns the key. Each key is allocated separately, so the returned pointer stays valid
// while the vector grows.
template <class T>
TInterpolatorKeyDef<T>* TInterpolatorDef<T>::AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation) {
  FKeys.push_back(std::make_unique<TKey>(AKey, AValue, AInterpolation));
  return FKeys.back().get();
}

template <class T>
TInterpolatorKeyDef<T>* TInterpolatorDef<T>::AddEmptyKey() {
  FKeys.push_back(std::make_unique<TKey>());
  return FKeys.back().get();
}

// Adds one key per time. With fewer values than times the last value is repeated: times 0, 1, 2
// with values a, b give a, b, b. Surplus values are ignored, and times without a single value
// throw. Times beyond the interpolation list get Linear.
template <class T>
void TInterpolatorDef<T>::AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                                  const TAnimationKeyInterpolationDynArray& AIntVals) {
  if (AKeyTimes.size() != AKeyValues.size() && AKeyValues.empty())
    throw Exception("failed to add multiple interpolator keys - array length differs");
  std::size_t last = 0;
  for (std::size_t i = 0; i < AKeyTimes.size(); ++i) {
    const TInterpolationType interpolation = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
    if (i < AKeyValues.size()) last = i;
    AddKey(AKeyTimes[i], AKeyValues[last], interpolation);
  }
}

template <class T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues() {
  if (FKeys.empty()) return;
  if (FKeys.size() == 1) {
    const TKey& first = *FKeys.front();
    // A second key with the same value gives FindKeys the pair it needs. The reference to the
    // first key survives the growing vector, because the vector holds pointers and the key itself
    // does not move.
    AddKey(1.0f, first.Value, first.Interpolation);
    if (!(Duration > 0)) Duration = 1.0f;
    return;
  }
  // The latest time, not the last key's: with keys out of order no time may end up beyond 1.
  float last = FKeys.front()->Key;
  for (const auto& key : FKeys) last = std::max(last, key->Key);
  // With no time above zero there is no length to divide by, so the keys stay as they are.
  if (!(last > 0)) return;
  // Times that already end at 1 are fractions: the stored length in seconds stays, so a second
  // call changes nothing.
  if (std::fabs(double(last) - 1.0) <= 1E-6) {
    if (!(Duration > 0)) Duration = last;
    return;
  }
  // Keys at 0, 1 and 4 seconds give a Duration of 4 and times 0, 0.25 and 1.
  Duration = last;
  for (const auto& key : FKeys) key->Key = float(double(key->Key) / double(last));
}

template <class T>
bool TInterpolatorDef<T>::FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const {
  AKeyStart = nullptr;
  AKeyStop = nullptr;
  if (FKeys.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < FKeys.size(); ++i) {
    if (double(ADelta) >= double(FKeys[i]->Key) && double(FKeys[i + 1]->Key) >= double(ADelta)) {
      AKeyStart = FKeys[i].get();
      AKeyStop = FKeys[i + 1].get();
      return true;
    }
  }
  return false;
}

template <class T>
bool TInterpolatorDef<T>::FindBlend(float ADelta, TKey*& AStart, TKey*& AStop, double& AFactor) const {
  if (!FindKeys(ADelta, AStart, AStop)) return false;
  const double span = double(AStop->Key) - double(AStart->Key);
  // Two keys at one time have no blend between them.
  if (!(span > 0)) return false;
  AFactor = (double(ADelta) - double(AStart->Key)) / span;
  return true;
}

template <class T>
std::int64_t TInterpolatorDef<T>::GetSize() const {
  std::int64_t result = TCustomDef::GetSize() + GetStringByteSize(Path) + std::int64_t(sizeof(FKeys));
  for (const auto& key : FKeys) result += key->GetSize();
  return result;
}

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  // TAnimationStageDef::FromJSON reads this name back and passes it to CreateTrack to choose the
  // class to build.
  result->AddPair("Type", ClassName());
  if (const TAnimationStageDef* stage = Stage()) result->AddPair("Stage", stage->Id);
  else result->AddPair("Stage", std::make_unique<TJSONNull>());
  AddFloat(*result, "Duration", Duration);
  result->AddPair("Loop", std::make_unique<TJSONBool>(Loop));
  result->AddPair("Path", Path);
  auto* keys = static_cast<TJSONArray*>(result->AddPair("Keys", std::make_unique<TJSONArray>()));
  for (std::size_t i = 0; i < FKeys.size(); ++i) {
    // A conversion error is thrown again with the index of the key and the place of the track
    // added; exceptions of other types pass through unchanged.
    try {
      keys->Add(FKeys[i]->ToJSON(Serialize));
    } catch (const EConvertError& E) {
      throw EConvertError(E.Message() + " (key " + std::to_string(i) + " of " + DefinitionPlace(*result) + ")");
    }
  }
  return result;
}

// Duration and Loop have defaults, but Path must be present as a string. Keys are optional and are
// appended to those the track already has, so loading belongs on a fresh track.
template <class T>
void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  Duration = ReadJSONSingle(AValue, "Duration", 1.0f);
  Loop = ReadJSONBoolean(AValue, "Loop", false);
  if (!JSONKeyIsClass<TJSONString>(AValue, "Path"))
    throw Exception("failed to load interpolator path - property path value not found");
  Path = ReadJSONString(AValue, "Path", std::string());
  const TJSONValue* keys = AValue->GetValue("Keys");
  if (!keys) return;
  const auto* array = dynamic_cast<const TJSONArray*>(keys);
  if (!array) RaiseInvalidCast();
  for (const auto& element : *array) {
    const auto* object = dynamic_cast<const TJSONObject*>(element.get());
    if (!object) RaiseInvalidCast();
    AddEmptyKey()->FromJSON(AModel, object, Unserialize);
  }
}

// The template members are defined in this source file, so other sources can link only to the
// value types instantiated here. A new value type needs both a key line and a track line.
template class TInterpolatorKeyDef<TPoint3D>;
template class TInterpolatorKeyDef<TVector3D>;
template class TInterpolatorKeyDef<TQuaternion3D>;
template class TInterpolatorKeyDef<TMatrix3D>;
template class TInterpolatorKeyDef<std::vector<TPoint3D>>;
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<std::vector<TPoint3D>>;

// ---- The five track classes ------------------------------------------------------------------------

TPoint3DInterpolatorDef::TPoint3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
  // The two converters must stay inverse to each other, or saved tracks will not load with the
  // same values.
  Serialize = [](const TPoint3D& AValue) { return TextValue(Point3DToString(AValue)); };
  Unserialize = [](const TJSONValue* AValue) { return StringToPoint3D(ValueText(AValue)); };
}

// Blends each coordinate linearly: from X 0 to X 10 a factor of 0.25 gives 2.5. The interpolation
// type stored in the keys is not consulted, and the result is reported as Linear. On False the
// output parameters are left as they were, which SampleRole relies on.
bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) {
  TKey* start;
  TKey* stop;
  double f;
  if (!FindBlend(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  AValue = start->Value + (stop->Value - start->Value) * f;
  return true;
}

TVector3DInterpolatorDef::TVector3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
  Serialize = [](const TVector3D& AValue) { return TextValue(Vector3DToString(AValue)); };
  Unserialize = [](const TJSONValue* AValue) { return StringToVector3D(ValueText(AValue)); };
}

// The four components are treated as a quaternion, so the blend follows the arc between the keys
// and not the straight line.
bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                      TVector3D& AValue) {
  TKey* start;
  TKey* stop;
  double f;
  if (!FindBlend(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  AValue = QuaternionSlerp(float(f), start->Value, stop->Value);
  return true;
}

TQuaternion3DInterpolatorDef::TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
  Serialize = [](const TQuaternion3D& AValue) { return TextValue(Quaternion3DToString(AValue)); };
  Unserialize = [](const TJSONValue* AValue) { return StringToQuaternion3D(ValueText(AValue)); };
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                          TInterpolationType& AInterpolation, TQuaternion3D& AValue) {
  TKey* start;
  TKey* stop;
  double f;
  if (!FindBlend(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // Through rotation matrices, which normalise the keys.
  const TQuat a = RotationOf(TMatrix3D(start->Value));
  const TQuat b = RotationOf(TMatrix3D(stop->Value));
  const TVector3D q = QuaternionSlerp(float(f), a.ToVector3D(), b.ToVector3D());
  AValue = TQuaternion3D::Create(TPoint3D::Create(q.X, q.Y, q.Z), q.W);
  return true;
}

TTransformationInterpolatorDef::TTransformationInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef(AStage) {
  Serialize = [](const TMatrix3D& AValue) { return TextValue(Matrix3DToString(AValue)); };
  Unserialize = [](const TJSONValue* AValue) { return StringToMatrix3D(ValueText(AValue)); };
}

// Blends translation, scale and rotation apart and joins them again, because mixing two rotation
// matrices element by element does not in general give a rotation.
bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                            TInterpolationType& AInterpolation, TMatrix3D& AValue) {
  TKey* start;
  TKey* stop;
  double f;
  if (!FindBlend(ADelta, start, stop, f)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  const TMatrix3D& A = start->Value;
  const TMatrix3D& B = stop->Value;
  const TPoint3D tA = GetMatrixTranslation(A);
  const TPoint3D t = tA + (GetMatrixTranslation(B) - tA) * f;
  const TPoint3D sA = SignedScale(A);
  const TPoint3D sB = SignedScale(B);
  // Signed scales keep a mirror that both keys share: X scales of -1 and -3 give -2 at a factor of
  // 0.5.
  const TPoint3D s = sA + (sB - sA) * f;
  const TVector3D q = QuaternionSlerp(float(f), QuaternionFromMatrix(Unscaled(A, sA)).ToVector3D(),
                                      QuaternionFromMatrix(Unscaled(B, sB)).ToVector3D());
  // QuaternionFromMatrix read the row-vector matrices transposed; transposing back restores them.
  const TMatrix3D R = TMatrix3D(TQuaternion3D::Create(TPoint3D::Create(q.X, q.Y, q.Z), q.W)).Transpose();
  // With row vectors the leftmost factor acts first: scale, then rotate, then translate.
  // UnifyInterpolators composes its matrices in the same order.
  AValue = TMatrix3D::CreateScaling(s) * R * TMatrix3D::CreateTranslation(t);
  return true;
}

TMeshInterpolatorDef::TMeshInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
  Serialize = [](const std::vector<TPoint3D>& AValue) { return TextValue(Point3DArrayToString(AValue)); };
  Unserialize = [](const TJSONValue* AValue) { return StringToPoint3DArray(ValueText(AValue)); };
}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&, std::vector<TPoint3D>&) {
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

}  // namespace Vexaris
