// Keys and the key-frame tracks of each value type.
#include <algorithm>
#include <cmath>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Joint.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Reflection.h"
#include "rtl/Text.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "utils/Vexaris.Utils.Quaternions.h"

namespace Vexaris {

namespace {

// Plays key-frame tracks: it blends keyed values over time and writes the result through
// reflection into component properties. Loading turns an interpolator definition into keys, each
// holding a default value and one value for every element registered by then, so elements are
// added before loading. A frame finds the two keys around the current time, resolves the property
// path of an element and writes the blend, which each typed track computes in its own Interpolate.
// Resolved paths are kept in FCPIBuffer, which stopping, resetting and the removal of a component
// on a path clear again.
TVector3D NormalizedQuat(const TVector3D& A) {
  const double L = std::sqrt(double(A.X) * A.X + double(A.Y) * A.Y + double(A.Z) * A.Z + double(A.W) * A.W);
  if (!(L > 1e-30) || !std::isfinite(L)) return TVector3D::Create(0, 0, 0, 1);
  return TVector3D::Create(float(A.X / L), float(A.Y / L), float(A.Z / L), float(A.W / L));
}

// Spherical interpolation of unit quaternions along the shorter arc; the result is unit length.
TVector3D SlerpUnit(const TVector3D& A, const TVector3D& B, float U) {
  // Both inputs are normalised first, so a zero-length or non-finite one counts as the identity
  // (0, 0, 0, 1).
  return NormalizedQuat(QuaternionSlerp(U, NormalizedQuat(A), NormalizedQuat(B)));
}

// The difference is taken in double, so two large floats of opposite sign do not overflow. U is
// not clamped; 2 to 10 at U = 0.25 gives 4.
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, float U) {
  return TPoint3D::Create(float(A.X + (double(B.X) - A.X) * U), float(A.Y + (double(B.Y) - A.Y) * U),
                          float(A.Z + (double(B.Z) - A.Z) * U));
}

// Rows 0 to 2 hold the scaled axes, row 3 the translation.
TPoint3D RowOf(const TMatrix3D& M, int R) { return TPoint3D::Create(M(R, 0), M(R, 1), M(R, 2)); }

double LengthOf(const TPoint3D& P) { return std::sqrt(double(P.X) * P.X + double(P.Y) * P.Y + double(P.Z) * P.Z); }

// Splits an affine matrix into scale, rotation and translation; false for a singular 3x3 part.
// A mirroring part keeps its mirror in a negative X scale, so two mirrored keys blend as rotations
// with scale too.
bool Decompose(const TMatrix3D& M, TPoint3D& AScale, TQuaternion3D& ARotation, TPoint3D& ATranslation) {
  // The fourth column has to be exactly (0, 0, 0, 1); anything else is left to the element-wise
  // blend in the caller.
  if (M.m14 != 0 || M.m24 != 0 || M.m34 != 0 || M.m44 != 1) return false;
  double S[3];
  TMatrix3D R = TMatrix3D::Identity();
  for (int I = 0; I < 3; ++I) {
    S[I] = LengthOf(RowOf(M, I));
    // Written as a negated comparison so that NaN is refused along with a row too short to divide
    // by.
    if (!(S[I] > 1e-12)) return false;
    for (int C = 0; C < 3; ++C) R(I, C) = float(M(I, C) / S[I]);
  }
  // With unit rows the determinant is 1 for a rotation, negative for a mirroring part and 0 when
  // the rows lie in one plane.
  const float D = R.Determinant();
  if (!(D != 0) || !std::isfinite(D)) return false;
  // Negating both the scale and the row leaves their product unchanged but makes R a proper
  // rotation. The diagonal (1, -2, 1) first gives scale (1, 2, 1) and R (1, -1, 1); after the flip
  // it is scale (-1, 2, 1) and R (-1, -1, 1), a half turn about Z.
  if (D < 0) {
    S[0] = -S[0];
    for (int C = 0; C < 3; ++C) R(0, C) = -R(0, C);
  }
  AScale = TPoint3D::Create(float(S[0]), float(S[1]), float(S[2]));
  ARotation = TQuaternion3D::Create(R).Normalize();
  ATranslation = RowOf(M, 3);
  return true;
}

// The fallback for matrices that Decompose refuses: all sixteen elements are blended
// independently.
TMatrix3D LerpElements(const TMatrix3D& A, const TMatrix3D& B, float U) {
  TMatrix3D R;
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J) R(I, J) = float(A(I, J) + (double(B(I, J)) - A(I, J)) * U);
  return R;
}

}  // namespace

// ---- keys -------------------------------------------------------------------------------------

void TKey::SetKey(float AValue) {
  // Times before the start read as the start; later ones are kept, so that a key beyond the
  // end still shapes the segment that crosses it.
  FKey = (AValue > 0 && std::isfinite(AValue)) ? AValue : 0.0f;
}

// The list owns the key, and the returned pointer stays valid while the list grows, since only the
// smart pointers move. The order becomes unknown here because the caller sets the time afterwards.
TKey* TKeys::Add() {
  FItems.push_back(FFactory());
  FSortedKnown = false;
  return FItems.back().get();
}

// Yields two neighbouring keys with Key1 <= ATime <= Key2, or false with fewer than two keys or
// when no segment holds the time. On false the output pointers are left untouched.
bool TKeys::FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const {
  const std::size_t N = FItems.size();
  if (N < 2) return false;
  // The order is checked once and remembered, so a frame normally costs only the binary search.
  if (!FSortedKnown) {
    FSorted = std::is_sorted(FItems.begin(), FItems.end(),
                             [](const auto& A, const auto& B) { return A->Key() < B->Key(); });
    FSortedKnown = true;
  }
  if (FSorted) {
    // The first key not before ATime ends the segment. With keys at 0, 1 and 2, a time of 1.5
    // gives J = 2 and the pair 1 and 2; a time of 1 gives J = 1 and the pair 0 and 1.
    const auto It = std::lower_bound(FItems.begin(), FItems.end(), ATime,
                                     [](const auto& K, float T) { return K->Key() < T; });
    std::size_t J = std::size_t(It - FItems.begin());
    if (J == N) return false;
    if (J == 0) {
      // Nothing precedes the first key, so an earlier time has no segment, while a time exactly on
      // it takes the start of the first segment.
      if (FItems[0]->Key() != ATime) return false;
      J = 1;
    }
    AKey1 = FItems[J - 1].get();
    AKey2 = FItems[J].get();
    return true;
  }
  // Unsorted keys are scanned in list order and the first enclosing pair wins; a pair whose times
  // descend can never match.
  for (std::size_t I = 0; I + 1 < N; ++I)
    if (FItems[I]->Key() <= ATime && ATime <= FItems[I + 1]->Key()) {
      AKey1 = FItems[I].get();
      AKey2 = FItems[I + 1].get();
      return true;
    }
  return false;
}

// ---- TPropertyKeyAnimation --------------------------------------------------------------------

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}

// Elements may outlive the track, so its registrations are withdrawn before they could notify a
// destroyed object. Null entries are possible, see AddElement.
TPropertyKeyAnimation::~TPropertyKeyAnimation() {
  for (const auto& [E, V] : FElements)
    if (E) E->RemoveFreeNotification(this);
}

// The notification is requested only for a new element; adding it again just replaces its flag. A
// null element is stored too, which is why the loops over FElements test for it.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue) {
  if (AElement && !FElements.ContainsKey(AElement)) AElement->FreeNotification(this);
  FElements.AddOrSetValue(AElement, AValue);
}

void TPropertyKeyAnimation::AddElements(const TOrderedDictionary<TComponent*, bool>& AElements) {
  for (const auto& [E, V] : AElements) AddElement(E, V);
}

// A removed component may be an element, a step on another element's path, or both, so the element
// list and the cached bindings are cleaned separately.
void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
  TCustomPropertyAnimation::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (FElements.ContainsKey(AComponent)) {
    FElements.Remove(AComponent);
    // The keys hold values under the component's pointer as well, and these have to go with it.
    ForgetElement(AComponent);
  }
  FCPIBuffer.erase(AComponent);
  // Drops the bindings of other elements whose path runs through the component, since their
  // Instance may be that component or something it owns.
  for (auto It = FCPIBuffer.begin(); It != FCPIBuffer.end();) {
    const auto& Through = It->second.Through;
    It = std::find(Through.begin(), Through.end(), AComponent) != Through.end() ? FCPIBuffer.erase(It) : std::next(It);
  }
}

// typeid compares the exact type, so a class derived from one of the six does not count as one of
// them and gets true at once. For the six the answer is true only while a binding is cached.
bool TPropertyKeyAnimation::HearsOwner() const {
  const std::type_info& T = typeid(*this);
  const bool Library = T == typeid(TPoint3DKeyAnimation) || T == typeid(TVector3DKeyAnimation) ||
                       T == typeid(TQuaternion3DKeyAnimation) || T == typeid(TTransformationKeyAnimation) ||
                       T == typeid(TCoordinateKeyAnimation) || T == typeid(TSkeletonKeyAnimation);
  return !Library || !FCPIBuffer.empty();
}

// Returns the clock to its start and lets a finish be reported again. FirstFrame comes last, so
// that it captures start values with the state already reset.
void TPropertyKeyAnimation::ResetCaching() {
  FCPIBuffer.clear();
  FTime = StartTime();
  FDelayTime = 0;
  FTickCount = 0;
  FFinishedOnce = false;
  FirstFrame();
}

// Runs one frame on the caller's clock instead of advancing its own. A negative duration plays
// backwards: with a Length() of 2, a time of 0.5 becomes 1.5.
void TPropertyKeyAnimation::ProcessAnimationAt(int ATickCount, float ADelayTime, float ATime) {
  FTickCount = ATickCount;
  FDelayTime = ADelayTime;
  FTime = FDuration < 0 ? Length() - ATime : ATime;
  ProcessAnimation();
}

// Advances the track's own clock by the delta; the first argument is not used. DoFinish is called
// at the first end only, until ResetCaching clears the flag.
void TPropertyKeyAnimation::ProcessCachingTick(float, float ADeltaTime) {
  const TComponentState S = ComponentState();
  if (S.Contains(csDestroying) || S.Contains(csDesigning)) return;
  if (!IsParentVisible()) Stop();
  if (StepTime(ADeltaTime) == TStepResult::Ended && !FFinishedOnce) {
    FFinishedOnce = true;
    DoFinish();
  }
}

void TPropertyKeyAnimation::DoStop() {
  TCustomPropertyAnimation::DoStop();
  // The next run resolves its property paths afresh.
  FCPIBuffer.clear();
}

// Walks the dotted property name from the component to the object that holds the final property.
// "Position.Point" steps into the object behind Position and leaves "Point" as the property. On
// failure the instance is the component itself and the name is empty; a failure is not cached, so
// the next frame tries again.
bool TPropertyKeyAnimation::FindElementProperty(TComponent* AComponent, TObject*& AInstance, std::string& AProperty) {
  if (auto It = FCPIBuffer.find(AComponent); It != FCPIBuffer.end()) {
    AInstance = It->second.Instance;
    AProperty = It->second.Property;
    return true;
  }
  AInstance = AComponent;
  AProperty.clear();
  if (FPropertyName.empty() || !AComponent) return false;
  std::string LRest = FPropertyName;
  TObject* LInstance = AComponent;
  std::vector<TComponent*> LThrough;
  // Remembers the components stepped through, apart from the starting one, so that their removal
  // can invalidate the binding. Plain objects are not recorded, as they are not components.
  const auto Pass = [&](TObject* AObject) {
    LInstance = AObject;
    if (auto* C = dynamic_cast<TComponent*>(AObject); C && C != AComponent) LThrough.push_back(C);
  };
  for (std::size_t LDot = LRest.find('.'); LDot != std::string::npos; LDot = LRest.find('.')) {
    const std::string LSegment = LRest.substr(0, LDot);
    LRest = LRest.substr(LDot + 1);
    TValue V;
    // A property that is missing, not an object or null falls through to the search among the
    // children.
    if (TReflection::GetProperty(LInstance, LSegment, V) && V.IsObject() && V.AsObject()) {
      Pass(V.AsObject());
      continue;
    }
    TObject* LFound = nullptr;
    // A child has to match the segment by name, ignoring case, and also offer the rest of the
    // path. For "Arm.Position.Point" the child Arm becomes the instance and "Position.Point" stays
    // as the property.
    if (auto* F = dynamic_cast<TFmxObject*>(LInstance))
      for (TFmxObject* C : F->ChildrenList())
        if (SameText(C->Name(), LSegment) && TReflection::FindProperty(C, LRest)) {
          LFound = C;
          break;
        }
    if (!LFound) return false;
    // The child carries the whole remaining path.
    Pass(LFound);
    break;
  }
  // Checks the last part too, so that only a path that fully resolves enters the cache.
  if (!TReflection::FindProperty(LInstance, LRest)) return false;
  AInstance = LInstance;
  AProperty = LRest;
  // Told when a component on the path goes, so the binding never outlives it.
  for (TComponent* C : LThrough) C->FreeNotification(this);
  FCPIBuffer[AComponent] = {LInstance, LRest, std::move(LThrough)};
  // Follows the insert because HearsOwner turns true for the library tracks only once the buffer
  // has an entry.
  HearOwner();
  return true;
}

// Fills the track from a definition through two callbacks, one giving the time of a key and one
// storing its value. A qualified name set earlier is kept, and existing keys are replaced rather
// than extended.
void TPropertyKeyAnimation::LoadCommon(TCustomDef* ADef, float ADuration, bool ALoop, int AKeyCount,
                                       const std::function<float(int)>& AKeyTime,
                                       const std::function<void(TKey*, int)>& AApply) {
  if (FQualifiedName.empty()) FQualifiedName = ADef->Id;
  SetName(MakeUniqueComponentName(this, ADef->Id));
  SetDuration(ADuration);
  SetLoop(ALoop);
  SetEnabled(false);
  // A negative duration in the definition means reverse play; ProcessAnimationAt tests the same
  // sign.
  if (ADuration < 0) SetInverse(true);
  if (FKeys->Count() > 0) {
    Log::d("<WARNING> Keys already filled in %s - clearing now", {FQualifiedName});
    FKeys->Clear();
  }
  for (int I = 0; I < AKeyCount; ++I) {
    TKey* K = FKeys->Add();
    K->SetKey(AKeyTime(I));
    AApply(K, I);
  }
  // Called after the loop, when all key times are final.
  FKeys->Changed();
  SetEnabled(false);
}

// ---- typed tracks -----------------------------------------------------------------------------

template <class T, class TKeyClass>
TTypedKeyAnimation<T, TKeyClass>::TTypedKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
  // The factory fixes the key class, so each key that Add creates is of the type read back through
  // KeyOf.
  FKeys = std::make_unique<TKeys>([] { return std::make_unique<TKeyClass>(); });
}

// Called from Notification, so that no key keeps a value under the pointer of a removed component.
template <class T, class TKeyClass>
void TTypedKeyAnimation<T, TKeyClass>::ForgetElement(TComponent* AComponent) {
  for (int I = 0; I < FKeys->Count(); ++I) KeyOf(FKeys->Items(I))->Forget(AComponent);
}

// Keeps only what follows the last dot: "Position.Point" gives "Point", and a name without a dot
// comes back whole.
template <class T, class TKeyClass>
std::string TTypedKeyAnimation<T, TKeyClass>::StartProperty(TComponent*) const {
  const std::size_t LDot = FPropertyName.rfind('.');
  return LDot == std::string::npos ? FPropertyName : FPropertyName.substr(LDot + 1);
}

// With FStartFromCurrent, the first key takes each element's present value, so the motion begins
// where the element stands. A property that cannot be read or has another type leaves the loaded
// value in place.
template <class T, class TKeyClass>
void TTypedKeyAnimation<T, TKeyClass>::FirstFrame() {
  if (!FStartFromCurrent || FKeys->Count() == 0) return;
  auto* LFirst = KeyOf(FKeys->Items(0));
  for (const auto& [E, B] : FElements) {
    if (!E) continue;
    TValue V;
    T LValue{};
    if (TReflection::GetProperty(E, StartProperty(E), V) && V.TryAsType(LValue)) LFirst->SetValue(E, LValue);
  }
}

template <class T, class TKeyClass>
void TTypedKeyAnimation<T, TKeyClass>::ProcessAnimation() {
  const float LTime = NormalizedTime();
  TKey* K1 = nullptr;
  TKey* K2 = nullptr;
  // Two keys at the same time would make the division below divide by zero, so such a segment
  // writes nothing, as does a time outside the keys.
  if (!FKeys->FindKeys(LTime, K1, K2) || K1->Key() == K2->Key()) return;
  FTransitionTime = LTime;
  // The position inside the segment: keys at 1 and 3 with a time of 1.5 give U = 0.25.
  const float U = (LTime - K1->Key()) / (K2->Key() - K1->Key());
  // Registered elements each get the blend of their own values. Only a track with a parent and no
  // elements goes on to animate the single property found by FindProperty, using the default
  // values.
  if (!FElements.IsEmpty() || !Parent()) {
    // A copy: writing a property may notify code that changes the elements.
    const auto LElements = FElements.Items();
    for (const auto& [E, B] : LElements) {
      TObject* LInstance = nullptr;
      std::string LProperty;
      // Membership is tested again because writing to an earlier element may have removed this
      // one; its copied pointer must not be used then.
      if (!E || !FElements.ContainsKey(E) || !FindElementProperty(E, LInstance, LProperty)) continue;
      TValue V;
      T LCurrent{};
      // The current value is read only to prove that the property holds a T; the blend does not
      // use it.
      if (!TReflection::GetProperty(LInstance, LProperty, V) || !V.TryAsType(LCurrent)) continue;
      TReflection::SetProperty(LInstance, LProperty,
                               TValue::From(Interpolate(KeyOf(K1)->GetValue(E), KeyOf(K2)->GetValue(E), U)));
    }
    return;
  }
  if (!FInstance && !FindProperty()) return;
  TValue V;
  T LCurrent{};
  if (!TReflection::GetProperty(FInstance, FPath, V) || !V.TryAsType(LCurrent)) return;
  TReflection::SetProperty(FInstance, FPath,
                           TValue::From(Interpolate(KeyOf(K1)->GetDefaultValue(), KeyOf(K2)->GetDefaultValue(), U)));
}

// A null definition is ignored and one of the wrong class raises. An element added after loading
// gets no value of its own from here.
template <class T, class TKeyClass>
template <class TDef>
void TTypedKeyAnimation<T, TKeyClass>::LoadTyped(TCustomDef* ADef) {
  if (!ADef) return;
  FDef = ADef;
  auto* D = dynamic_cast<TDef*>(ADef);
  if (!D) throw EInvalidCast("Invalid class typecast");
  const auto& LKeys = D->Keys();
  LoadCommon(
      D, D->Duration, D->Loop, int(LKeys.size()), [&](int I) { return LKeys[std::size_t(I)]->Key; },
      [&](TKey* K, int I) {
        auto* LKey = KeyOf(K);
        const T& LValue = LKeys[std::size_t(I)]->Value;
        LKey->SetDefaultValue(LValue);
        for (const auto& [E, B] : FElements) LKey->SetValue(E, LValue);
      });
}

// ---- the five classes -------------------------------------------------------------------------

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {
  SetPropertyName("Position.Point");
}
void TPoint3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadTyped<TPoint3DInterpolatorDef>(ADef); }
void TPoint3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TPoint3DKeyAnimation.Transform not supported yet");
}
TPoint3D TPoint3DKeyAnimation::Interpolate(const TPoint3D& A, const TPoint3D& B, float U) const {
  return Lerp(A, B, U);
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {
  SetPropertyName("RotationAngle.Vector");
}
void TVector3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadTyped<TVector3DInterpolatorDef>(ADef); }
void TVector3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TVector3DKeyAnimation.Transform not supported yet");
}
TVector3D TVector3DKeyAnimation::Interpolate(const TVector3D& A, const TVector3D& B, float U) const {
  // Euler angles are angles, not a quaternion's components.
  if (StartsText("RotationAngle", FPropertyName)) {
    const TPoint3D P = Lerp(TPoint3D::Create(A.X, A.Y, A.Z), TPoint3D::Create(B.X, B.Y, B.Z), U);
    return TVector3D::Create(P, float(A.W + (double(B.W) - A.W) * U));
  }
  // Under another property name the four components are treated as a quaternion.
  return SlerpUnit(A, B, U);
}
std::string TVector3DKeyAnimation::StartProperty(TComponent* AElement) const {
  // A skinned joint's start value is read from "Rotation", whatever property name the track has.
  if (auto* J = dynamic_cast<TVexarisJoint*>(AElement); J && J->Skinned()) return "Rotation";
  return TTypedKeyAnimation::StartProperty(AElement);
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {
  SetPropertyName("Quaternion");
}
void TQuaternion3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
  LoadTyped<TQuaternion3DInterpolatorDef>(ADef);
}
void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}
TQuaternion3D TQuaternion3DKeyAnimation::Interpolate(const TQuaternion3D& A, const TQuaternion3D& B, float U) const {
  // The quaternions are repacked as X, Y, Z, W vectors to share the shorter-arc blend.
  const TVector3D R = SlerpUnit(TVector3D::Create(A.ImagPart, A.RealPart), TVector3D::Create(B.ImagPart, B.RealPart), U);
  return TQuaternion3D::Create(TPoint3D::Create(R.X, R.Y, R.Z), R.W);
}
std::string TQuaternion3DKeyAnimation::StartProperty(TComponent* AElement) const {
  if (auto* J = dynamic_cast<TVexarisJoint*>(AElement); J && J->Skinned()) return "Quaternion";
  return TTypedKeyAnimation::StartProperty(AElement);
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {
  SetPropertyName("TransformMatrix");
}
void TTransformationKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
  LoadTyped<TTransformationInterpolatorDef>(ADef);
}
// Changes the stored keys themselves, so calls accumulate. Values() also holds the default value,
// under a null component, so that is transformed too.
void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat) {
  for (int I = 0; I < FKeys->Count(); ++I)
    for (auto& [C, M] : KeyOf(FKeys->Items(I))->Values()) M = M * AMat;
}
TMatrix3D TTransformationKeyAnimation::Interpolate(const TMatrix3D& A, const TMatrix3D& B, float U) const {
  TPoint3D SA, SB, TA, TB;
  TQuaternion3D RA, RB;
  // Blending elements would shear and shrink a rotation; decomposed, the result stays rigid.
  if (!Decompose(A, SA, RA, TA) || !Decompose(B, SB, RB, TB)) return LerpElements(A, B, U);
  // Rotation is blended along the arc while scale and translation are blended linearly.
  const TVector3D Q = SlerpUnit(TVector3D::Create(RA.ImagPart, RA.RealPart), TVector3D::Create(RB.ImagPart, RB.RealPart), U);
  const TMatrix3D R = TQuaternion3D::Create(TPoint3D::Create(Q.X, Q.Y, Q.Z), Q.W);
  // Rebuilds what Decompose split: scale first, then rotation, with the translation written into
  // the fourth row. Unrotated keys with scale 1 and 3 and X offsets 0 and 4 give scale 2 and m41 =
  // 2 at U = 0.5.
  TMatrix3D M = TMatrix3D::CreateScaling(Lerp(SA, SB, U)) * R;
  const TPoint3D T = Lerp(TA, TB, U);
  M.m41 = T.X;
  M.m42 = T.Y;
  M.m43 = T.Z;
  return M;
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {
  SetPropertyName("Coordinates");
}
void TCoordinateKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) { LoadTyped<TMeshInterpolatorDef>(ADef); }
void TCoordinateKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TCoordinateKeyAnimation.Transform not supported yet");
}
std::vector<TPoint3D> TCoordinateKeyAnimation::Interpolate(const std::vector<TPoint3D>& A,
                                                           const std::vector<TPoint3D>& B, float U) const {
  // The result has as many points as A. Where B is shorter, the remaining points stay as in A;
  // surplus points of B are ignored.
  std::vector<TPoint3D> R(A.size());
  for (std::size_t I = 0; I < A.size(); ++I) R[I] = I < B.size() ? Lerp(A[I], B[I], U) : A[I];
  return R;
}

// ---- TPoint3DAnimation ------------------------------------------------------------------------

TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) { SetDuration(0.2f); }

// Needs the property to be bound already; without FInstance, or with a value of another type,
// StartValue stays as set.
void TPoint3DAnimation::FirstFrame() {
  if (!StartFromCurrent || !FInstance) return;
  TValue V;
  TPoint3D P;
  if (TReflection::GetProperty(FInstance, FPath, V) && V.TryAsType(P)) StartValue = P;
}

void TPoint3DAnimation::ProcessAnimation() {
  if (!FInstance) return;
  TValue V;
  TPoint3D P;
  // The read serves as a type check, so a property that does not hold a point is never written.
  if (!TReflection::GetProperty(FInstance, FPath, V) || !V.TryAsType(P)) return;
  TReflection::SetProperty(FInstance, FPath, TValue::From(Lerp(StartValue, StopValue, NormalizedTime())));
}

// Copies the settings but not the bound instance. A source of another class is handed to the base.
void TPoint3DAnimation::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TPoint3DAnimation*>(ASource)) {
    StartValue = S->StartValue;
    StopValue = S->StopValue;
    StartFromCurrent = S->StartFromCurrent;
    SetDuration(S->Duration());
    SetDelay(S->Delay());
    SetLoop(S->Loop());
    SetAutoReverse(S->AutoReverse());
    SetInverse(S->Inverse());
    SetInterpolation(S->Interpolation());
    SetAnimationType(S->AnimationType());
    SetPropertyName(S->PropertyName());
    return;
  }
  TCustomPropertyAnimation::Assign(ASource);
}

// Rebuilds the keys for a duplicated track. Values are stored under component pointers, so each
// pointer goes through the duplicator and the value is stored under the component it hands back.
template <class T, class TKeyClass>
void TTypedKeyAnimation<T, TKeyClass>::CopyKeysFrom(TPropertyKeyAnimation& ASource, TVexarisDuplicator& ADuplicator) {
  FKeys->Clear();
  const TKeys* S = ASource.Keys();
  for (int I = 0; S && I < S->Count(); ++I) {
    TKey* K = FKeys->Add();
    K->SetKey(S->Items(I)->Key());
    auto* From = dynamic_cast<TKeyClass*>(S->Items(I));
    // A key of another class contributes its time but no values.
    if (!From) continue;
    TKeyClass* To = KeyOf(K);
    for (const auto& [C, V] : From->Values()) {
      if (!C) {
        To->SetDefaultValue(V);
        continue;
      }
      // The callback captures the value by copy, so it does not depend on the source key. The
      // captured key pointer survives later Add calls.
      const T LValue = V;
      ADuplicator.CopyReference<TComponent>(this, "Keys", const_cast<TComponent*>(C), [To, LValue](TComponent* X) {
        if (X) To->SetValue(X, LValue);
      });
    }
  }
  FKeys->Changed();
}

// The template members are defined in this source file, so other units can link only to the types
// instantiated here; a new value type needs its own line.
template class TTypedKeyAnimation<TPoint3D, TPoint3DKey>;
template class TTypedKeyAnimation<TVector3D, TVector3DKey>;
template class TTypedKeyAnimation<TQuaternion3D, TQuaternion3DKey>;
template class TTypedKeyAnimation<TMatrix3D, TTransformationKey>;
template class TTypedKeyAnimation<std::vector<TPoint3D>, TCoordinateKey>;

}  // namespace Vexaris
