/*
 * Checks how animations, stages, tracks and a model work together: timing, lookup by id, and JSON
 * in both directions. Tracks are created with new and handed to a stage, and stages to an
 * animation, which hold them from then on while the tests keep plain pointers. Durations are
 * computed from the tracks on request, but the stored Duration and FrameCount change only when the
 * frame rate does. A stage refers to a transform by pointer in memory and by id in JSON, so
 * reading one needs a model that already contains that transform.
 */
#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Success yields a text too, so the table in StageReading can list "no error" next to real
// messages. Only Exception is turned into text.
std::string StageError(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

// Adds no keys, since the timing tests depend on the Duration field alone. The returned pointer
// stays usable as long as the stage holds the track.
TPoint3DInterpolatorDef* AddTrack(TAnimationStageDef& AStage, float ADuration) {
  auto* track = new TPoint3DInterpolatorDef(&AStage);
  track->Duration = ADuration;
  AStage.AddInterpolator(track);
  return track;
}

// A model with a node "Arm" and an armature whose joint is also called "Arm".
struct TModelFixture {
  // Holds the transforms; Node and Joint only point into it and are valid as long as the fixture
  // lives.
  TModelDef Model;
  TTransformDef* Node = nullptr;
  TTransformDef* Joint = nullptr;
  TModelFixture() {
    Node = new TTransformDef(&Model);
    Node->Id = "Arm";
    Model.AddChild(Node);
    // The second child, which the tests reach with Children()->at(1). Its id is unique in the
    // model, so a reference to it is unambiguous, unlike one to "Arm".
    auto* hip = new TTransformDef(&Model);
    hip->Id = "Hip";
    Model.AddChild(hip);
    auto* armature = new TArmatureDef(&Model);
    armature->Id = "Skeleton";
    Joint = new TTransformDef(armature);
    Joint->Id = "Arm";
    armature->AddChild(Joint);
    Model.AddArmature(armature);
  }
};

// The longest track sets the length of a stage, and the longest stage that of the animation:
// tracks of 2 s and 0.5 s beside a stage of 0.5 s give 2 s.
TEST(AnimationStageTest, TimingFromTheLongestTrack) {
  TAnimationDef animation(nullptr);
  EXPECT_EQ(animation.GetDurationInSeconds(), 0);
  EXPECT_EQ(animation.ComputeFrameCount(), 0);
  EXPECT_EQ(animation.GetDurationInMilliseconds(), 0);
  EXPECT_FALSE(animation.IsCached());
  EXPECT_FALSE(animation.IsCacheable());

  auto* first = new TAnimationStageDef(&animation);
  first->Id = "a";
  AddTrack(*first, 2.0f);
  AddTrack(*first, 0.5f);
  animation.AddStage(first);
  auto* second = new TAnimationStageDef(&animation);
  second->Id = "b";
  AddTrack(*second, 0.5f);
  second->AddInterpolator(new TTransformDef(nullptr));  // not a track: no duration
  animation.AddStage(second);
  EXPECT_EQ(second->GetDurationInSeconds(), 0.5f);
  EXPECT_EQ(animation.GetDurationInSeconds(), 2.0);
  EXPECT_EQ(animation.Duration(), 0);  // stored values change only when prepared
  // Differs from the initial rate of 60, so the stored values are computed: 2 s at 30 frames per
  // second are 60 frames.
  animation.SetFrameRate(30);
  EXPECT_EQ(animation.Duration(), 2.0);
  EXPECT_EQ(animation.FrameCount(), 60);
  AddTrack(*second, 3.0f);
  animation.SetFrameRate(30);  // unchanged rate: nothing recomputed
  EXPECT_EQ(animation.FrameCount(), 60);
  // The 3 s track added above counts only now, when the rate really changes: 3 * 60 = 180.
  animation.SetFrameRate(60);
  EXPECT_EQ(animation.FrameCount(), 180);

  // At 60 frames per second 1.51 s make 90.6 frames, which must become 91 and not be cut to 90.
  // For 1e12 s the product does not fit 32 bits and is held at the largest std::int32_t.
  struct TCase {
    double Seconds;
    std::int32_t Frames;
  } cases[] = {{1.5, 90}, {1.51, 91}, {0, 0}, {1e12, 2147483647}};
  for (const TCase& c : cases) EXPECT_EQ(animation.ComputeFrameCount(c.Seconds), c.Frames) << c.Seconds;
  // The integer overload takes milliseconds, so 1500 means 1.5 s. The cast selects it; a double
  // would be read as seconds.
  EXPECT_EQ(animation.ComputeFrameCount(std::int64_t(1500)), 90);

  TAnimationDef shortOne(nullptr);
  auto* stage = new TAnimationStageDef(&shortOne);
  AddTrack(*stage, 0.0015f);
  // 0.0015 s are 1.5 ms, which must not be truncated to 1.
  shortOne.AddStage(stage);
  EXPECT_EQ(shortOne.GetDurationInMilliseconds(), 2);
}

// Ids are compared with regard to case, and a stage id may occur once per animation. Adding the
// very same stage again is refused by the same check.
TEST(AnimationStageTest, StagesAndTracksAreFoundByExactId) {
  TAnimationDef animation(nullptr);
  auto* stage = new TAnimationStageDef(&animation);
  stage->Id = "Walk";
  AddTrack(*stage, 1)->Id = "Pos";
  animation.AddStage(stage);
  // A null stage is ignored without an error; the final count of 1 confirms that no empty entry
  // was stored.
  animation.AddStage(nullptr);
  EXPECT_EQ(animation.FindStageById("Walk"), stage);
  EXPECT_EQ(animation.FindStageById("walk"), nullptr);
  EXPECT_NE(stage->FindInterpolatorById("Pos"), nullptr);
  EXPECT_EQ(stage->FindInterpolatorById("pos"), nullptr);
  auto* twin = new TAnimationStageDef(&animation);
  twin->Id = "Walk";
  EXPECT_EQ(StageError([&] { animation.AddStage(twin); }), "TAnimationDef: Stage with id Walk already exists");
  EXPECT_EQ(StageError([&] { animation.AddStage(stage); }), "TAnimationDef: Stage with id Walk already exists");
  EXPECT_EQ(animation.Stages().size(), 1u);
}

// Compares the second animation with the first at three levels: the JSON names and their order,
// the rebuilt objects, and finally the text written again.
TEST(AnimationStageTest, AnimationRoundTripsWithReferencesAndFrameRate) {
  TModelFixture fixture;
  TAnimationDef animation(&fixture.Model);
  animation.Id = "Run";
  // Unlike the default of 60, this rate can come back only if it was really written and read.
  animation.SetFrameRate(24);
  auto* stage = new TAnimationStageDef(&animation);
  stage->Id = "s1";
  stage->SetReference(fixture.Model.Children()->at(1).get());
  auto* track = AddTrack(*stage, 1.5f);
  track->Id = "p";
  track->Path = "Position.Point";
  track->AddKey(0, TPoint3D::Create(1, 2, 3), TInterpolationType::Linear);
  auto* quaternions = new TQuaternion3DInterpolatorDef(stage);
  quaternions->Path = "Quaternion";
  stage->AddInterpolator(quaternions);
  animation.AddStage(stage);
  // Has no reference, which must be written as null and read back as null instead of failing as an
  // unknown id.
  auto* loose = new TAnimationStageDef(&animation);
  loose->Id = "s2";
  animation.AddStage(loose);

  const auto json = animation.ToJSON();
  std::vector<std::string> names;
  for (const TJSONPair& pair : *json) names.push_back(pair.JsonString());
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Stages", "FrameRate"}));
  const auto* stages = json->Get<TJSONArray>("Stages");
  const auto* first = dynamic_cast<const TJSONObject*>(stages->Items(0));
  names.clear();
  for (const TJSONPair& pair : *first) names.push_back(pair.JsonString());
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Animation", "Reference", "Interpolators"}));
  // Links to other objects are written as ids: the owning animation by its own id, the transform
  // by "Hip".
  EXPECT_EQ(first->GetValue("Animation")->Value(), "Run");
  EXPECT_EQ(first->GetValue("Reference")->Value(), "Hip");
  EXPECT_TRUE(dynamic_cast<const TJSONObject*>(stages->Items(1))->GetValue("Reference")->Null());

  const auto reparsed = ParseObject(json->ToJSON());
  // Uses the same model as the first animation, so the id "Hip" must lead back to the identical
  // transform object.
  TAnimationDef back(&fixture.Model);
  back.FromJSON(&fixture.Model, reparsed.get());
  EXPECT_EQ(back.Id, "Run");
  EXPECT_EQ(back.FrameRate(), 24);
  ASSERT_EQ(back.Stages().size(), 2u);
  const TAnimationStageDef& s1 = *back.Stages()[0];
  // The links to the owner must point to the newly built objects, not to those that were written.
  EXPECT_EQ(s1.Animation(), &back);
  EXPECT_EQ(s1.Reference(), fixture.Model.Children()->at(1).get());
  ASSERT_EQ(s1.Interpolators().size(), 2u);
  const auto* p = dynamic_cast<const TPoint3DInterpolatorDef*>(s1.Interpolators()[0].get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Stage(), &s1);
  EXPECT_EQ(p->Keys()[0]->Value, TPoint3D::Create(1, 2, 3));
  EXPECT_NE(dynamic_cast<const TQuaternion3DInterpolatorDef*>(s1.Interpolators()[1].get()), nullptr);
  EXPECT_EQ(back.Stages()[1]->Reference(), nullptr);
  EXPECT_EQ(back.ToJSON()->ToJSON(), json->ToJSON());
}

// Interpolator types are accepted with or without the unit name, but a class that is no
// interpolator is refused. Errors from inside a track come out with the stage's id in front, so
// the message tells which stage failed.
TEST(AnimationStageTest, StageReading) {
  TModelFixture fixture;
  TAnimationDef animation(&fixture.Model);
  animation.Id = "A";
  struct TCase {
    const char* Json;
    const char* Message;
  } cases[] = {
      {R"({"Id": "s", "Reference": "Hip", "Interpolators": [{"Type": "Vexaris.DefTypes.TQuaternion3DInterpolatorDef", "Path": "Quaternion"}, {"Type": "TQuaternion3DInterpolatorDef", "Path": "Quaternion"}]})",
       "no error"},
      {R"({"Id": "s", "Reference": "Hip", "Interpolators": [{"Type": "Vexaris.DefTypes.TMeshDef", "Path": ""}]})",
       "failed to load animation stage s - invalid interpolator type found: Vexaris.DefTypes.TMeshDef"},
      {R"({"Id": "s", "Reference": "Nowhere"})",
       "failed to load animation stage s - transform with id \"Nowhere\" not found"},
      {R"({"Id": "s", "Reference": "Hip", "Interpolators": [{"Type": "TPoint3DInterpolatorDef"}]})",
       "failed to load animation stage s - failed to load interpolator path - property path value not found"},
      {R"({"Id": "s", "Reference": "Hip", "Interpolators": {}})",
       "failed to load animation stage s - Invalid class typecast"},
  };
  for (const TCase& c : cases) {
    TAnimationStageDef stage(&animation);
    const auto json = ParseObject(c.Json);
    EXPECT_EQ(StageError([&] { stage.FromJSON(&fixture.Model, json.get()); }), c.Message) << c.Json;
  }
  TAnimationStageDef both(&animation);
  // Both a node and a joint are called "Arm"; the joint of the armature takes precedence.
  both.FromJSON(&fixture.Model, ParseObject(R"({"Id": "s", "Reference": "Arm"})").get());
  EXPECT_EQ(both.Reference(), fixture.Joint);
  // The first track is complete before the unknown type ends the reading, so it stays in the
  // stage. The wording of the error is left open here.
  TAnimationStageDef partial(&animation);
  EXPECT_NE(StageError([&] {
              partial.FromJSON(&fixture.Model, ParseObject(R"({"Id": "s", "Reference": "Hip", "Interpolators": [
                {"Type": "TPoint3DInterpolatorDef", "Path": "a"}, {"Type": "TBogus"}]})").get());
            }),
            "no error");
  EXPECT_EQ(partial.Interpolators().size(), 1u);
}

// The second "x" ends the reading: "x" and "y" remain and "z" is not reached. The frame rate is
// still the default of 60 and no frame count has been computed.
TEST(AnimationStageTest, DuplicateStageStopsReading) {
  TModelFixture fixture;
  TAnimationDef animation(&fixture.Model);
  const auto json = ParseObject(R"({"Id": "A", "Stages": [{"Id": "x", "Reference": "Hip"}, {"Id": "y", "Reference": "Hip"},
      {"Id": "x", "Reference": "Hip"}, {"Id": "z", "Reference": "Hip"}]})");
  EXPECT_EQ(StageError([&] { animation.FromJSON(&fixture.Model, json.get()); }),
            "TAnimationDef: Stage with id x already exists");
  ASSERT_EQ(animation.Stages().size(), 2u);
  EXPECT_EQ(animation.Stages()[1]->Id, "y");
  EXPECT_EQ(animation.FrameRate(), 60);
  EXPECT_EQ(animation.FrameCount(), 0);
}

// Writes a whole model and reads it into an empty one, so the stage's reference has to be resolved
// among the transforms of the new model.
TEST(AnimationStageTest, ModelDocumentKeepsItsAnimations) {
  TModelFixture fixture;
  TAnimationDef* animation = fixture.Model.AddEmptyAnimation("Idle");
  auto* stage = new TAnimationStageDef(animation);
  stage->Id = "st";
  stage->SetReference(fixture.Node);
  AddTrack(*stage, 2)->Path = "Scale.Point";
  animation->AddStage(stage);
  const std::string text = fixture.Model.ToJSON()->ToJSON();
  TModelDef back;
  back.FromJSON(ParseObject(text).get());
  ASSERT_NE(back.FindAnimationById("Idle"), nullptr);
  const TAnimationStageDef* read = back.FindAnimationById("Idle")->FindStageById("st");
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->Reference(), nullptr);
  // Compares the id only, since "Arm" names two transforms. The next check makes sure that the
  // pointer does not lead into the old model.
  EXPECT_EQ(read->Reference()->Id, "Arm");
  EXPECT_NE(read->Reference(), fixture.Node);
  EXPECT_EQ(back.FindAnimationById("Idle")->GetDurationInSeconds(), 2.0);
}

}  // namespace
}  // namespace Vexaris
