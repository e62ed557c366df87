/*
 * Merges the separate scale, rotation and position tracks of each animation stage into one track
 * of transformation matrices. For each stage it finds the track of each role, collects their key
 * times, samples the roles at those times and multiplies the results into one matrix per time. A
 * callback then receives the matrix, the stage's flags combine it with a base transform, and the
 * finished track replaces the ones it was made from. When a stage fails, the error is logged and
 * the next stage is tried.
 */
#include <algorithm>
#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

namespace {

// Roles may store the same moment with slightly different rounding: 0.5 and 0.5000005 count as one
// key.
constexpr double KeyTimeTolerance = 1E-6;

// The tracks of one stage that take part in the merge; a later track of a role replaces an
// earlier one.
struct TRoles {
  // These pointers are borrowed: the stage owns the tracks, and the pointers dangle once
  // UnifyInterpolators has removed them. Null means the stage has no such track.
  TVector3DInterpolatorDef* RotationVector = nullptr;
  TQuaternion3DInterpolatorDef* RotationQuaternion = nullptr;
  TPoint3DInterpolatorDef* Scale = nullptr;
  TPoint3DInterpolatorDef* Position = nullptr;
  TPoint3DInterpolatorDef* RotationEuler = nullptr;

  bool Any() const { return RotationVector || RotationQuaternion || Scale || Position || RotationEuler; }
};

// A track takes a role when both its class and its Path fit. Others leave duration at -1, which
// cannot raise a maximum that starts at 0. Matching tracks of 2 and 3 beside an unrelated one of 9
// give an ADuration of 3.
TRoles FindRoles(const TAnimationStageDef& AStage, float& ADuration) {
  TRoles roles;
  ADuration = 0;
  for (const auto& def : AStage.Interpolators()) {
    float duration = -1;
    if (auto* v = dynamic_cast<TVector3DInterpolatorDef*>(def.get())) {
      if (v->Path == "RotationAngle.Vector") roles.RotationVector = v, duration = v->Duration;
    } else if (auto* q = dynamic_cast<TQuaternion3DInterpolatorDef*>(def.get())) {
      if (q->Path == "Quaternion") roles.RotationQuaternion = q, duration = q->Duration;
    } else if (auto* p = dynamic_cast<TPoint3DInterpolatorDef*>(def.get())) {
      if (p->Path == "Scale.Point") roles.Scale = p, duration = p->Duration;
      else if (p->Path == "Position.Point") roles.Position = p, duration = p->Duration;
      else if (p->Path == "RotationAngle.Point") roles.RotationEuler = p, duration = p->Duration;
    }
    ADuration = std::max(ADuration, duration);
  }
  return roles;
}

// The value of a role's track at the merged key's time ATime: its key at that time when it has
// one, else the track interpolated there; a time outside its keys takes the nearest end key.
template <class TTrack, class T>
void SampleRole(TTrack& ATrack, float ATime, T& AValue, float& AKeyTime, TInterpolationType& AInterpolation) {
  const auto& keys = ATrack.Keys();
  AKeyTime = ATime;
  for (const auto& key : keys) {
    if (std::fabs(double(key->Key) - double(ATime)) <= KeyTimeTolerance) {
      // A hit keeps the key's own interpolation, while a value computed between keys is reported
      // as Linear.
      AValue = key->Value;
      AKeyTime = key->Key;
      AInterpolation = key->Interpolation;
      return;
    }
  }
  if (ATrack.ComputeInterpolatedKey(ATime, AKeyTime, AInterpolation, AValue)) return;
  // Without keys AValue keeps what the caller put in, which is the neutral value of the role.
  if (keys.empty()) return;
  // A track with a single key also ends up here, so its value holds for the whole stage. Front and
  // back are the earliest and latest keys as long as the track is in ascending order.
  const auto& end = ATime < keys.front()->Key ? keys.front() : keys.back();
  AValue = end->Value;
  AInterpolation = end->Interpolation;
}

template <class TTrack>
void AddKeyTimes(const TTrack* ATrack, std::vector<float>& ATimes) {
  if (!ATrack) return;
  for (const auto& key : ATrack->Keys()) ATimes.push_back(key->Key);
}

// Every key time of every role, ascending; times within the tolerance count once.
std::vector<float> MergedKeyTimes(const TRoles& ARoles) {
  std::vector<float> times;
  AddKeyTimes(ARoles.RotationVector, times);
  AddKeyTimes(ARoles.RotationQuaternion, times);
  AddKeyTimes(ARoles.RotationEuler, times);
  AddKeyTimes(ARoles.Position, times);
  AddKeyTimes(ARoles.Scale, times);
  std::sort(times.begin(), times.end());
  // Each time is compared with the last one kept: 0, 0, 0.5, 0.5000005, 1 becomes 0, 0.5, 1.
  std::vector<float> result;
  for (float time : times)
    if (result.empty() || double(time) - double(result.back()) > KeyTimeTolerance) result.push_back(time);
  return result;
}

bool NearlyEqual(const TMatrix3D& A, const TMatrix3D& B) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(double(A(r, c)) - double(B(r, c))) > 0.0001) return false;
  return true;
}

// Option values 0 to 5 double as the order number handed to EulerAnglesToMatrix, so renumbering
// them would change the rotations. When several are set the lowest wins, and none gives 0.
int EulerOrder(TUnifyInterpolatorOptions AOptions) {
  for (int order = 0; order < 6; ++order)
    if (AOptions.Contains(TUnifyInterpolatorOption(order))) return order;
  return 0;
}

// A stage whose reference is missing or is not a transform has the identity as its base.
// AbsoluteKeyTransform is tested first and so overrides EvaluateGlobalTransform.
TMatrix3D BaseTransform(const TAnimationStageDef& AStage) {
  const auto* reference = dynamic_cast<const TTransformDef*>(AStage.Reference());
  if (!reference || AStage.KeyUnifyFlags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform)) return TMatrix3D::Identity();
  if (AStage.KeyUnifyFlags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform))
    return reference->EvaluateGlobalTransformation();
  return reference->Transform;
}

}  // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
  const int order = EulerOrder(AOptions);
  // The callback may free this animation or change its stages: both are checked after each call.
  const TDefRef<TCustomDef> self(this);
  for (std::size_t s = 0; s < FStages.size(); ++s) {
    TAnimationStageDef* stage = FStages[s].get();
    const TDefRef<TCustomDef> stageAlive(stage);
    TMatrix3D B = BaseTransform(*stage);
    float duration = 0;
    const TRoles roles = FindRoles(*stage, duration);
    if (!roles.Any()) continue;

    // The merged track is built apart and only handed to the stage when it is complete, so a
    // failed stage keeps exactly the tracks it had.
    auto merged = std::make_unique<TTransformationInterpolatorDef>(stage);
    try {
      merged->Id = Format("%s_transform_merged_%d", {stage->Id, std::int32_t(stage->Interpolators().size())});
      merged->Duration = duration;
      // Each role keeps its keys: the merged track has a key wherever any role has one.
      const std::vector<float> times = MergedKeyTimes(roles);
      for (std::size_t k = 0; k < times.size(); ++k) {
        const float at = times[k];
        TMatrix3D T = TMatrix3D::CreateTranslation(TPoint3D::Zero());
        TMatrix3D R = TMatrix3D::Identity();
        TMatrix3D S = TMatrix3D::CreateScaling(TPoint3D::Create(1, 1, 1));
        float time = -1.0f;
        TInterpolationType interpolation = TInterpolationType::Linear;
        // The latest time wins, but for the interpolation the last call does. The calls run
        // rotation, position, scale, so a scale track decides the type when there is one.
        auto take = [&](float ARoleTime, TInterpolationType ARoleInterpolation) {
          time = std::max(time, ARoleTime);
          interpolation = ARoleInterpolation;
        };
        float scaleTime = 0;
        TInterpolationType scaleInterpolation = TInterpolationType::Linear;
        if (roles.Scale) {
          TPoint3D v = TPoint3D::Create(1, 1, 1);
          SampleRole(*roles.Scale, at, v, scaleTime, scaleInterpolation);
          S = TMatrix3D::CreateScaling(v);
        }
        float roleTime = 0;
        TInterpolationType roleInterpolation = TInterpolationType::Linear;
        // One rotation is used: vector before quaternion before Euler angles. A rotation track
        // that is passed over still adds its key times and is removed at the end with the others.
        if (roles.RotationVector) {
          TVector3D v = TVector3D::Create(0, 0, 0, 0);
          SampleRole(*roles.RotationVector, at, v, roleTime, roleInterpolation);
          // The components go straight into a quaternion, with no conversion from an axis and an
          // angle.
          R = TMatrix3D(TQuaternion3D::Create(TPoint3D::Create(v.X, v.Y, v.Z), v.W));
          take(roleTime, roleInterpolation);
        } else if (roles.RotationQuaternion) {
          TQuaternion3D v = TQuaternion3D::Identity();
          SampleRole(*roles.RotationQuaternion, at, v, roleTime, roleInterpolation);
          R = TMatrix3D(v);
          take(roleTime, roleInterpolation);
        } else if (roles.RotationEuler) {
          TPoint3D v = TPoint3D::Zero();
          SampleRole(*roles.RotationEuler, at, v, roleTime, roleInterpolation);
          R = MatrixToMatrix3D(EulerAnglesToMatrix(v, order));
          take(roleTime, roleInterpolation);
        }
        if (roles.Position) {
          TPoint3D v = TPoint3D::Zero();
          SampleRole(*roles.Position, at, v, roleTime, roleInterpolation);
          T = TMatrix3D::CreateTranslation(v);
          take(roleTime, roleInterpolation);
        }
        if (roles.Scale) take(scaleTime, scaleInterpolation);

        TMatrix3D M = S * R * T;
        if (ACallback) {
          ACallback(stage, time, M, interpolation);
          // Once the animation is gone no member may be touched, so the method just returns. A
          // freed stage goes through the handler below instead.
          if (!self) return;
          if (!stageAlive) throw Exception("stage freed while its tracks were merged");
        }
        if (stage->KeyUnifyFlags.Contains(TKeyUnifyFlag::InverseTransform)) M = M.Inverse();
        // If the first key, inverted where asked, already equals the base, B becomes the identity
        // for the rest of this stage, so the base is not applied twice.
        if (stage->KeyUnifyFlags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && k == 0 && NearlyEqual(M, B))
          B = TMatrix3D::Identity();
        // With row vectors M * B applies the key first and the base after it; B * M does the
        // reverse.
        M = stage->KeyUnifyFlags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? B * M : M * B;
        merged->AddKey(time, M, interpolation);
      }
    } catch (const std::exception& E) {
      if (!self) return;
      Log::d("failed to unify stage interpolators: %s\r\n%s", {stage && stageAlive ? std::string(stage->Id) : std::string(), std::string(E.what())});
      // With the stage freed, FStages has changed under the loop, so the whole run ends; a living
      // stage just gives way to the next.
      if (!stageAlive) return;
      continue;
    }
    // The roles' tracks are replaced by the merged one.
    for (TCustomDef* track : std::initializer_list<TCustomDef*>{roles.Scale, roles.Position, roles.RotationVector,
                                                               roles.RotationQuaternion, roles.RotationEuler})
      if (track) stage->RemoveInterpolator(track);
    stage->AddInterpolator(merged.release());
  }
}

}  // namespace Vexaris
