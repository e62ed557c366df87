/*
 * Checks how UnifyInterpolators folds the position, rotation and scale tracks of a stage into one
 * track of matrices. The Path of a track decides its role; tracks with a role are replaced by the
 * merged track at the end of the list, the others stay. For each key time the roles are combined
 * as scale, rotation, translation and then joined with the reference's transform as KeyUnifyFlags
 * demands. A callback may change each key, throw, or even delete the animation. Flags, reference
 * and tracks have to be in place before the call.
 */
#include <gtest/gtest.h>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {
namespace {

// Offsets reach about 100 in these tests, where one float step is near 8e-6, so the tolerance
// leaves about a dozen steps for the chained products.
void ExpectUnifiedMatrix(const TMatrix3D& A, const TMatrix3D& B, float ATol = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(A(r, c), B(r, c), ATol) << r << "," << c;
}

TMatrix3D UnifyTranslation(float X, float Y, float Z) { return TMatrix3D::CreateTranslation(TPoint3D::Create(X, Y, Z)); }
TMatrix3D Scaling(float S) { return TMatrix3D::CreateScaling(TPoint3D::Create(S, S, S)); }

// An animation of one stage whose reference is a node with a known transformation.
struct TUnifyFixture {
  // Holds the node and the animation with its stages; the pointers below refer into it and live no
  // longer than the fixture.
  TModelDef Model;
  TTransformDef* Node;
  TAnimationDef* Animation;
  TAnimationStageDef* Stage;

  // The default base scales by 2 and then moves by 100, so the offset itself is not doubled.
  // Scaling and moving do not commute, which makes a wrong order of factors visible.
  explicit TUnifyFixture(const TMatrix3D& ABase = Scaling(2) * UnifyTranslation(100, 0, 0)) {
    Node = new TTransformDef(&Model);
    Node->Id = "Node";
    Node->Transform = ABase;
    Model.AddChild(Node);
    Animation = Model.AddEmptyAnimation("A");
    Stage = AddStage("s");
  }
  // Every stage made here refers to the same Node, so two stages differ only in their tracks and
  // flags.
  TAnimationStageDef* AddStage(const std::string& AId) {
    auto* stage = new TAnimationStageDef(Animation);
    stage->Id = AId;
    stage->SetReference(Node);
    Animation->AddStage(stage);
    return stage;
  }
  // APath gives the track its role, so the same helper serves positions, scales and Euler angles.
  // The returned pointer should not be used after a successful unify, which removes the track from
  // its stage.
  TPoint3DInterpolatorDef* Points(TAnimationStageDef* AStage, const std::string& APath,
                                  std::vector<std::pair<float, TPoint3D>> AKeys, float ADuration = 1) {
    auto* track = new TPoint3DInterpolatorDef(AStage);
    track->Path = APath;
    track->Duration = ADuration;
    for (const auto& [time, value] : AKeys) track->AddKey(time, value, TInterpolationType::Linear);
    AStage->AddInterpolator(track);
    return track;
  }
  // Relies on the merged track being the last one. The result is null when the last track is of
  // another type, and the stage must hold at least one.
  const TTransformationInterpolatorDef* Merged(const TAnimationStageDef* AStage) const {
    return dynamic_cast<const TTransformationInterpolatorDef*>(AStage->Interpolators().back().get());
  }
};

// Each point lies on another axis at another distance, so mixed up keys or axes cannot go
// unnoticed.
const TPoint3D P0 = TPoint3D::Create(1, 0, 0);
const TPoint3D P1 = TPoint3D::Create(0, 2, 0);
const TPoint3D P2 = TPoint3D::Create(0, 0, 3);

// Without a flag each key is placed in front of the base: P1 = (0, 2, 0) is scaled by 2 and moved
// by 100, ending at (100, 4, 0). With AbsoluteKeyTransform the base is left out and P1 stays as it
// is.
TEST(AnimationUnifyTest, PositionTrackBecomesTransformationKeys) {
  struct TCase {
    TKeyUnifyFlags Flags;
    TMatrix3D Base;
  } cases[] = {{{}, Scaling(2) * UnifyTranslation(100, 0, 0)},
               {{TKeyUnifyFlag::AbsoluteKeyTransform}, TMatrix3D::Identity()}};
  for (const TCase& c : cases) {
    TUnifyFixture f;
    f.Stage->KeyUnifyFlags = c.Flags;
    auto* other = new TVector3DInterpolatorDef(f.Stage);  // another path: no role, stays
    other->Path = "Other";
    f.Stage->AddInterpolator(other);
    f.Points(f.Stage, "Position.Point", {{0, P0}, {0.5f, P1}, {1, P2}});
    f.Animation->UnifyInterpolators({}, nullptr);
    ASSERT_EQ(f.Stage->Interpolators().size(), 2u);
    EXPECT_EQ(f.Stage->Interpolators()[0].get(), other);
    const auto* merged = f.Merged(f.Stage);
    ASSERT_NE(merged, nullptr);
    // The id is built from the stage's id and a number, 2 for this stage with two tracks and 1 for
    // a stage with a single track, as in FailedStageKeepsItsTracks.
    EXPECT_EQ(merged->Id, "s_transform_merged_2");
    EXPECT_EQ(merged->Stage(), f.Stage);
    EXPECT_TRUE(merged->Path.empty());
    ASSERT_EQ(merged->Keys().size(), 3u);
    const TPoint3D points[] = {P0, P1, P2};
    const float times[] = {0, 0.5f, 1};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(merged->Keys()[k]->Key, times[k]);
      ExpectUnifiedMatrix(merged->Keys()[k]->Value, TMatrix3D::CreateTranslation(points[k]) * c.Base);
    }
  }
}

TEST(AnimationUnifyTest, TracksArePairedByTime) {
  TUnifyFixture f;
  f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
  // Times in seconds: position keys at 0, 1 and 2 s, scale keys at 0 and 2 s only.
  f.Points(f.Stage, "Position.Point", {{0, P0}, {1, P1}, {2, P2}}, 2);
  // At 1 s there is no scale key, so the scale is blended halfway from 1 to 3, giving 2. Pairing
  // keys by position in the list would wrongly combine the second point with scale 3.
  f.Points(f.Stage, "Scale.Point", {{0, TPoint3D::Create(1, 1, 1)}, {2, TPoint3D::Create(3, 3, 3)}}, 2);
  f.Animation->UnifyInterpolators({}, nullptr);
  ASSERT_EQ(f.Stage->Interpolators().size(), 1u);
  const auto* merged = f.Merged(f.Stage);
  ASSERT_EQ(merged->Keys().size(), 3u);
  EXPECT_EQ(merged->Duration, 2.0f);
  const float scales[] = {1, 2, 3};
  const TPoint3D points[] = {P0, P1, P2};
  for (int k = 0; k < 3; ++k) {
    // Merged keys keep their times in seconds, up to the Duration of 2, and are not reduced to
    // fractions.
    EXPECT_EQ(merged->Keys()[k]->Key, float(k));
    ExpectUnifiedMatrix(merged->Keys()[k]->Value, Scaling(scales[k]) * TMatrix3D::CreateTranslation(points[k]));
  }
}

// A rotation track with keys at the ends and a position track with a key between them: the
// merged track keeps the position key, it is not sampled away at the rotation's times.
TEST(AnimationUnifyTest, MergedTrackHoldsTheKeyTimesOfEveryRole) {
  TUnifyFixture f;
  f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
  auto* rotation = new TQuaternion3DInterpolatorDef(f.Stage);
  rotation->Path = "Quaternion";
  rotation->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  rotation->AddKey(1, TQuaternion3D::Identity(), TInterpolationType::Linear);
  f.Stage->AddInterpolator(rotation);
  f.Points(f.Stage, "Position.Point",
           {{0, TPoint3D::Zero()}, {0.5f, TPoint3D::Create(10, 0, 0)}, {1, TPoint3D::Zero()}});
  // A single key has no neighbour to blend with, so its scale of 2 applies at all times. Its time
  // still adds a key at 0.25 to the merged track.
  f.Points(f.Stage, "Scale.Point", {{0.25f, TPoint3D::Create(2, 2, 2)}});
  f.Animation->UnifyInterpolators({}, nullptr);
  const auto* merged = f.Merged(f.Stage);
  ASSERT_NE(merged, nullptr);
  const float times[] = {0, 0.25f, 0.5f, 1};
  // At 0.25 X is halfway from 0 to 10. Sampling only at the rotation's times 0 and 1 would give 0
  // twice and lose the movement.
  const float xs[] = {0, 5, 10, 0};
  ASSERT_EQ(merged->Keys().size(), std::size(times));
  for (std::size_t k = 0; k < std::size(times); ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(merged->Keys()[k]->Key, times[k]);
    ExpectUnifiedMatrix(merged->Keys()[k]->Value, Scaling(2) * UnifyTranslation(xs[k], 0, 0));
  }
}

// Three kinds of track can supply the rotation: Euler angles as points, quaternions, and vectors.
// When both order options are set, the result must match EulerAnglesToMatrix with order 3.
TEST(AnimationUnifyTest, RotationRolesAndEulerOrder) {
  const TQuaternion3D quarter = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 2);
  struct TCase {
    const char* Name;
    TUnifyInterpolatorOptions Options;
    TMatrix3D Expected;
  } cases[] = {
      {"euler", {}, MatrixToMatrix3D(EulerAnglesToMatrix(TPoint3D::Create(90, 0, 0), 0))},
      {"euler", {TUnifyInterpolatorOption::EulerZYX, TUnifyInterpolatorOption::EulerXZY},
       MatrixToMatrix3D(EulerAnglesToMatrix(TPoint3D::Create(90, 0, 0), 3))},
      {"quaternion", {}, TMatrix3D(quarter)},
      {"vector", {}, TMatrix3D(quarter)},
  };
  for (const TCase& c : cases) {
    TUnifyFixture f;
    f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::AbsoluteKeyTransform};
    // Held as std::string so that == compares the text and not the pointers.
    const std::string name = c.Name;
    if (name == "euler") {
      f.Points(f.Stage, "RotationAngle.Point", {{0, TPoint3D::Create(90, 0, 0)}});
    } else if (name == "quaternion") {
      auto* track = new TQuaternion3DInterpolatorDef(f.Stage);
      track->Path = "Quaternion";
      track->AddKey(0, quarter, TInterpolationType::Cubic);
      f.Stage->AddInterpolator(track);
    } else {
      auto* track = new TVector3DInterpolatorDef(f.Stage);
      track->Path = "RotationAngle.Vector";
      // In spite of its path the vector holds quaternion components, imaginary part first and real
      // part in W, and no angles.
      track->AddKey(0, TVector3D::Create(quarter.ImagPart, quarter.RealPart), TInterpolationType::Cubic);
      f.Stage->AddInterpolator(track);
    }
    f.Animation->UnifyInterpolators(c.Options, nullptr);
    const auto* merged = f.Merged(f.Stage);
    ASSERT_EQ(merged->Keys().size(), 1u) << c.Name;
    ExpectUnifiedMatrix(merged->Keys()[0]->Value, c.Expected);
  }
}

// The offset in X tells the rows apart: key then base gives 1 * 2 + 100 = 102, base then key gives
// 101, and with the key inverted they become 98 and 99. InverseBaseTransform thus swaps the order
// and does not invert the base. EvaluateGlobalTransform changes nothing for this node, which sits
// directly under the model.
TEST(AnimationUnifyTest, BaseTransformFlags) {
  const TMatrix3D base = Scaling(2) * UnifyTranslation(100, 0, 0);
  struct TCase {
    TKeyUnifyFlags Flags;
    TMatrix3D Expected;  // for the key translation (1, 0, 0)
  } cases[] = {
      {{}, UnifyTranslation(1, 0, 0) * base},
      {{TKeyUnifyFlag::InverseTransform}, UnifyTranslation(-1, 0, 0) * base},
      {{TKeyUnifyFlag::InverseBaseTransform}, base * UnifyTranslation(1, 0, 0)},
      {{TKeyUnifyFlag::InverseTransform, TKeyUnifyFlag::InverseBaseTransform}, base * UnifyTranslation(-1, 0, 0)},
      {{TKeyUnifyFlag::EvaluateGlobalTransform}, UnifyTranslation(1, 0, 0) * base},
  };
  for (const TCase& c : cases) {
    TUnifyFixture f(base);
    f.Stage->KeyUnifyFlags = c.Flags;
    f.Points(f.Stage, "Position.Point", {{0, P0}});
    f.Animation->UnifyInterpolators({}, nullptr);
    ExpectUnifiedMatrix(f.Merged(f.Stage)->Keys()[0]->Value, c.Expected);
  }
  // A first key equal to the base makes every key relative to the identity.
  TUnifyFixture f(UnifyTranslation(100, 0, 0));
  // Without this flag the base would be applied a second time: the first key would land at 200 and
  // P1 at (100, 2, 0).
  f.Stage->KeyUnifyFlags = {TKeyUnifyFlag::EqualBaseTransformCheck};
  f.Points(f.Stage, "Position.Point", {{0, TPoint3D::Create(100, 0, 0)}, {1, P1}});
  f.Animation->UnifyInterpolators({}, nullptr);
  ExpectUnifiedMatrix(f.Merged(f.Stage)->Keys()[0]->Value, UnifyTranslation(100, 0, 0));
  ExpectUnifiedMatrix(f.Merged(f.Stage)->Keys()[1]->Value, TMatrix3D::CreateTranslation(P1));
}

// The merged track takes the longer of the durations 0.4 and 0.5. The callback runs once for each
// merged key, and what it writes into its reference arguments ends up in the key, even a time of 2
// beyond the duration.
TEST(AnimationUnifyTest, DurationCallbackAndUntouchedStages) {
  TUnifyFixture f;
  f.Points(f.Stage, "Position.Point", {{0, P0}, {1, P1}}, 0.4f);
  f.Points(f.Stage, "Scale.Point", {{0, P0}, {1, P1}}, 0.5f);
  TAnimationStageDef* plain = f.AddStage("plain");
  // "Position" without ".Point" is not a role, so this stage has nothing to merge, keeps its track
  // and causes no callback.
  f.Points(plain, "Position", {{0, P0}});
  int calls = 0;
  f.Animation->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D&, TInterpolationType& AType) {
    EXPECT_EQ(AStage, f.Stage);
    ++calls;
    ATime = 2;
    AType = TInterpolationType::Back;
  });
  EXPECT_EQ(calls, 2);
  const auto* merged = f.Merged(f.Stage);
  EXPECT_EQ(merged->Duration, 0.5f);
  for (const auto& key : merged->Keys()) {
    EXPECT_EQ(key->Key, 2.0f);
    EXPECT_EQ(key->Interpolation, TInterpolationType::Back);
  }
  ASSERT_EQ(plain->Interpolators().size(), 1u);
  EXPECT_EQ(plain->Interpolators()[0]->ClassName(), "TPoint3DInterpolatorDef");
}

// An exception during one stage is logged, does not reach the caller and does not stop the
// following stages.
TEST(AnimationUnifyTest, FailedStageKeepsItsTracks) {
  TUnifyFixture f;
  TPoint3DInterpolatorDef* position = f.Points(f.Stage, "Position.Point", {{0, P0}, {1, P1}});
  TAnimationStageDef* next = f.AddStage("next");
  f.Points(next, "Position.Point", {{0, P0}});
  TLogCapture log;
  f.Animation->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D&, TInterpolationType&) {
    // Throws at the second key, when the first has already been merged. The old tracks may
    // therefore be removed only after every key has succeeded.
    if (AStage == f.Stage && ATime > 0.5f) throw Exception("boom");
  });
  ASSERT_EQ(f.Stage->Interpolators().size(), 1u);
  EXPECT_EQ(f.Stage->Interpolators()[0].get(), position);
  EXPECT_TRUE(log.Contains("failed to unify stage interpolators: s\r\nboom"));
  ASSERT_EQ(next->Interpolators().size(), 1u);
  EXPECT_EQ(next->Interpolators()[0]->Id, "next_transform_merged_1");
}

// Two stages with two keys each would give four callbacks. The first one deletes the animation, so
// after it returns nothing of the animation, its stages or its tracks may be touched, and the
// count must stay at 1.
TEST(AnimationUnifyTest, CallbackMayFreeTheAnimation) {
  // Created without a model, so no other owner deletes it again. The stages also have no
  // reference, which must not keep the callback from being reached.
  auto* animation = new TAnimationDef(nullptr);
  for (const char* id : {"first", "second"}) {
    auto* stage = new TAnimationStageDef(animation);
    stage->Id = id;
    auto* track = new TPoint3DInterpolatorDef(stage);
    track->Path = "Position.Point";
    track->AddKey(0, P0, TInterpolationType::Linear);
    track->AddKey(1, P1, TInterpolationType::Linear);
    stage->AddInterpolator(track);
    animation->AddStage(stage);
  }
  int calls = 0;
  animation->UnifyInterpolators({}, [&](TAnimationStageDef*, float&, TMatrix3D&, TInterpolationType&) {
    ++calls;
    delete animation;
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace Vexaris
