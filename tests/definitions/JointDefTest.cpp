/*
 * Checks how joint trees are read, searched, evaluated and freed, and how skins, controllers and
 * animation stages get bound to joints by Id. Most tests build an armature in code or read it from
 * JSON text, then compare the resulting pointers, indices and matrices. The order of construction
 * matters: joints have to be in the armature's tree before a skin can look them up and link them,
 * and link order then decides which bind pose belongs to which joint. TSkinnedModel is the shared
 * starting point for the tests that need a whole rig. The linear-time test also relies on the
 * global work counters, which have to be reset just before the step being measured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Offsets sit in the fourth row (m41, m42, m43), so in the sixteen-number text form they are the
// 13th to 15th numbers: "1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1" equals JointTranslation(1, 0, 0).
TMatrix3D JointTranslation(float X, float Y, float Z) { return TMatrix3D::CreateTranslation(TPoint3D::Create(X, Y, Z)); }

// The Ids of a joint's children in their order.
std::vector<std::string> ChildIds(const TJointDef* AJoint) {
  std::vector<std::string> ids;
  // Joints() may be null for a joint without children, so a null joint and a leaf both give an
  // empty list.
  if (AJoint && AJoint->Joints())
    for (const auto& child : *AJoint->Joints()) ids.push_back(child->Id);
  return ids;
}

// Indices start at 1 and follow the depth-first order of the document: Neck, below Spine, gets 3
// before its parent's sibling LegL gets 4. A breadth-first read would swap those two.
TEST(JointDefTest, ArmatureReadsItsJointTreeDepthFirst) {
  TModelDef model;
  TArmatureDef armature(&model);
  EXPECT_EQ(armature.Id, "default");
  EXPECT_EQ(armature.Model(), &model);
  armature.FromJSON(&model, ParseObject(R"({"Id": "Rig", "Root": {"Id": "Hips", "Joints": [
      {"Id": "Spine", "Joints": [{"Id": "Neck"}]}, {"Id": "LegL"}]}})").get());
  EXPECT_EQ(armature.Id, "Rig");
  TJointDef* hips = armature.Root();
  ASSERT_NE(hips, nullptr);
  // The count covers all descendants but not the joint itself: Spine, Neck and LegL make 3, while
  // the armature has created 4 joints.
  EXPECT_EQ(hips->JointsCount(), 3);
  struct TCase {
    const char* Id;
    int Index;
    const char* Parent;
  };
  for (const TCase& c : {TCase{"Hips", 1, nullptr}, TCase{"Spine", 2, "Hips"}, TCase{"Neck", 3, "Spine"},
                         TCase{"LegL", 4, "Hips"}}) {
    SCOPED_TRACE(c.Id);
    TJointDef* joint = armature.FindJointById(c.Id);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->ArmatureIndex(), c.Index);
    // Both sides map "no parent" to "-" because building a std::string from a null pointer is
    // undefined behaviour.
    EXPECT_EQ(joint->Parent() ? joint->Parent()->Id : std::string("-"), std::string(c.Parent ? c.Parent : "-"));
    EXPECT_EQ(joint->Armature(), &armature);
    EXPECT_EQ(joint->Model(), &model);
  }
  EXPECT_EQ(armature.FindJointById("hips"), nullptr);  // exact Ids
  EXPECT_EQ(hips->FindJointById("Hips"), nullptr);     // a joint does not find itself
  EXPECT_EQ(armature.CreatedJointsCount(), 4);
}

// The first child with an Id wins. The second Spine is dropped together with its subtree, so the
// surviving transform is the offset 1, not 2, and Lost cannot be found. Creation still counted all
// four joints (Hips, both Spines and Lost), so the number of created joints can exceed the number
// in the tree.
TEST(JointDefTest, DuplicateChildJointIsReportedAndFreed) {
  TArmatureDef armature(static_cast<TModelDef*>(nullptr));
  TLogCapture log;
  armature.FromJSON(nullptr, ParseObject(R"({"Root": {"Id": "Hips", "Joints": [
      {"Id": "Spine", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1"},
      {"Id": "Spine", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 2 0 0 1", "Joints": [{"Id": "Lost"}]}]}})")
                                  .get());
  EXPECT_EQ(ChildIds(armature.Root()), std::vector<std::string>{"Spine"});
  EXPECT_EQ(armature.FindJointById("Spine")->Transform, JointTranslation(1, 0, 0));
  EXPECT_EQ(armature.FindJointById("Lost"), nullptr);
  EXPECT_TRUE(log.Contains("\"Hips\" already has a child joint \"Spine\"")) << "the clash is not reported";
  // Indices handed out stay used.
  EXPECT_EQ(armature.CreatedJointsCount(), 4);
  // AddJoint takes ownership and returns a plain pointer to the stored joint. A null result means
  // nothing was added, which happens both for an Id already present among the children and for a
  // null argument.
  TJointDef* added = armature.Root()->AddJoint(std::make_unique<TJointDef>(&armature));
  ASSERT_NE(added, nullptr) << "a new Id is added";
  EXPECT_EQ(armature.Root()->Joints()->at(1).get(), added);
  auto twin = std::make_unique<TJointDef>(&armature);
  twin->Id = "Spine";
  EXPECT_EQ(armature.Root()->AddJoint(std::move(twin)), nullptr);
  EXPECT_EQ(armature.Root()->AddJoint(nullptr), nullptr);
}

TEST(JointDefTest, GlobalTransformationAppliesTheJointBeforeItsParent) {
  TArmatureDef armature(static_cast<TModelDef*>(nullptr));
  auto* root = new TJointDef(&armature);
  armature.SetRoot(root);
  root->Transform = TMatrix3D::CreateRotationZ(3.14159265358979 / 2);
  auto child = std::make_unique<TJointDef>(&armature);
  child->Id = "Hand";
  child->SetParent(root);
  child->Transform = JointTranslation(1, 0, 0);
  TJointDef* hand = root->AddJoint(std::move(child));
  // Row vectors: the joint's offset is turned by its parent's rotation.
  const TMatrix3D global = hand->EvaluateGlobalTransformation();
  // A quarter turn about Z sends the local offset (1, 0, 0) to (0, 1, 0). With the factors swapped
  // the offset would stay unturned, giving m41 = 1 and m42 = 0. The tolerance absorbs the rounding
  // of the cosine near zero.
  EXPECT_NEAR(global.m41, 0, 1e-6);
  EXPECT_NEAR(global.m42, 1, 1e-6);

  // Changing the parent after an evaluation must show in the next one, so no stale result may be
  // kept. Two translations simply add: (1, 0, 0) and (0, 2, 0) give (1, 2, 0).
  root->Transform = JointTranslation(0, 2, 0);
  EXPECT_EQ(hand->EvaluateGlobalTransformation(), JointTranslation(1, 2, 0));
  EXPECT_EQ(root->EvaluateGlobalTransformation(), JointTranslation(0, 2, 0));
}

TEST(JointDefTest, JointReferenceJSON) {
  TArmatureDef armature(static_cast<TModelDef*>(nullptr));
  TJointDef joint(&armature);
  joint.Id = "Arm";
  TControllerDef controller(nullptr);
  controller.Id = "Ctrl";
  EXPECT_THROW(TJointRefDef(nullptr, &controller, false), EArgumentNilException);

  // The reference takes its Id from the joint. It was not made through a skin's LinkJoint, so its
  // link index stays -1.
  TJointRefDef ref(&joint, &controller, false);
  EXPECT_EQ(ref.Id, "Arm");
  EXPECT_EQ(ref.LinkIndex(), -1);
  EXPECT_FALSE(ref.InvBindMatAvail());
  ref.Weights = {0.25f, 1};
  ref.Indices = {0, 7};
  ref.LowerLimit = {-1};
  // Setting the matrix from code also marks it available. Reading one from JSON does not, as the
  // cases further down show.
  ref.SetInvBindMatrix(JointTranslation(1, 2, 3));
  EXPECT_TRUE(ref.IsInvBindMatrixAvailable());
  const auto written = ref.ToJSON();
  EXPECT_EQ(written->ToJSON(), "{\"Type\":\"Vexaris.DefTypes.TJointRefDef\",\"Id\":\"Arm\",\"Joint\":\"Arm\","
                                 "\"Controller\":\"Ctrl\",\"Weights\":\"0.2500000 1.0000000\",\"Indices\":\"0 7\","
                                 "\"LowerLimit\":\"-1.0000000\",\"UpperLimit\":\"\",\"InvBindMatrix\":\"1.0000000 "
                                 "0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 "
                                 "0.0000000 1.0000000 0.0000000 1.0000000 2.0000000 3.0000000 1.0000000\","
                                 "\"InvBindMatAvail\":true}");
  // The joint comes from the constructor and there is no model or controller here, so only the
  // plain values are compared. The empty UpperLimit text has to come back as an empty list, not as
  // a list holding one zero.
  TJointRefDef read(&joint, nullptr, false);
  read.FromJSON(nullptr, written.get());
  EXPECT_EQ(read.Weights, ref.Weights);
  EXPECT_EQ(read.Indices, ref.Indices);
  EXPECT_EQ(read.LowerLimit, ref.LowerLimit);
  EXPECT_TRUE(read.UpperLimit.empty());
  EXPECT_EQ(read.InvBindMatrix(), JointTranslation(1, 2, 3));
  EXPECT_TRUE(read.InvBindMatAvail());

  struct TCase {
    const char* Json;
    bool Avail;
    std::vector<float> Weights;
  };
  // Availability follows only a JSON boolean: the string "true" counts as false, and a missing key
  // clears the flag set beforehand. Weights accept a bare number as a list of one. Blanks separate
  // list entries, so "1,2" is a single entry that does not parse as a number and becomes 0.
  for (const TCase& c : {
           // A matrix alone does not make it available.
           TCase{R"({"InvBindMatrix": "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"})", false, {0.25f, 1}},
           TCase{R"({"InvBindMatAvail": "true", "Weights": 0.5})", false, {0.5f}},
           TCase{R"({"InvBindMatAvail": false, "Weights": ""})", false, {}},
           TCase{R"({"InvBindMatAvail": true, "Weights": "1,2"})", true, {0}},
       }) {
    SCOPED_TRACE(c.Json);
    TJointRefDef other(&joint, nullptr, false);
    // Starting from filled values tells a missing key from an empty one: without "Weights" the old
    // list {0.25, 1} stays, while an empty text clears it.
    other.Weights = {0.25f, 1};
    other.SetInvBindMatrix(JointTranslation(1, 2, 3));
    other.FromJSON(nullptr, ParseObject(c.Json).get());
    EXPECT_EQ(other.InvBindMatAvail(), c.Avail);
    EXPECT_EQ(other.Weights, c.Weights);
  }
  // The matrix itself is still read when the flag is absent; only its availability is off.
  TJointRefDef scaled(&joint, nullptr, false);
  scaled.FromJSON(nullptr, ParseObject(R"({"InvBindMatrix": "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"})").get());
  EXPECT_EQ(scaled.InvBindMatrix(), TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)));

  // Growing from two entries to three keeps the old values and pads both lists with zero. Clearing
  // to a length leaves that many zeros instead of empty lists, and it empties the lower limits as
  // well.
  ref.AdjustLengthOfWeightsAndIndices(3);
  EXPECT_EQ(ref.Weights, (std::vector<float>{0.25f, 1, 0}));
  EXPECT_EQ(ref.Indices, (std::vector<std::int32_t>{0, 7, 0}));
  ref.ClearWeightsAndIndices(2);
  EXPECT_EQ(ref.Weights, (std::vector<float>{0, 0}));
  EXPECT_TRUE(ref.LowerLimit.empty());
}

// Applying a bind pose takes two steps: find the joint among the skin's links, then take the pose
// at that link's position. Arm is link 0 and has a pose, Leg is link 1 and has none, and Head is
// not linked, so each step fails once with its own log message and leaves the matrix unavailable.
TEST(JointDefTest, BindPoseIsTakenOnlyFromAPoseTheSkinHas) {
  TArmatureDef armature(static_cast<TModelDef*>(nullptr));
  TJointDef arm(&armature), leg(&armature), head(&armature);
  arm.Id = "Arm";
  leg.Id = "Leg";
  head.Id = "Head";
  TControllerDef controller(nullptr);
  auto* skin = new TSkinDef(&controller);
  controller.SetSkin(skin);
  TJointRefDef* armRef = skin->LinkJoint(&arm);
  TJointRefDef* legRef = skin->LinkJoint(&leg);
  skin->SetBindPose(0, JointTranslation(5, 0, 0));  // none for the leg

  TLogCapture log;
  armRef->ApplyBindPose(skin);
  EXPECT_EQ(armRef->InvBindMatrix(), JointTranslation(5, 0, 0));
  EXPECT_TRUE(armRef->InvBindMatAvail());
  legRef->ApplyBindPose(skin);
  EXPECT_FALSE(legRef->InvBindMatAvail());
  EXPECT_TRUE(log.Contains("failed to apply bind pose - joint Leg has no bind pose"));

  TJointRefDef stranger(&head, &controller, false);
  stranger.ApplyBindPose(skin);
  EXPECT_TRUE(log.Contains("failed to apply bind pose - joint Head in linked list not found"));
  EXPECT_FALSE(stranger.InvBindMatAvail());

  // A null skin is not an error here: it resets the reference to the identity matrix and marks it
  // unavailable, undoing the pose applied above. IsSkeletonRoot, in contrast, throws on null.
  armRef->ApplyBindPose(nullptr);
  EXPECT_EQ(armRef->InvBindMatrix(), TMatrix3D::Identity());
  EXPECT_FALSE(armRef->InvBindMatAvail());

  try {
    armRef->IsSkeletonRoot(nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "armature parameter expected - parameter is empty");
  }
  EXPECT_FALSE(armRef->IsSkeletonRoot(skin));
  // The skeleton holds a new reference object for the same joint, so the answer for armRef cannot
  // depend on comparing the reference objects themselves.
  skin->AddSkeleton(new TJointRefDef(&arm, &controller, true));
  EXPECT_TRUE(armRef->IsSkeletonRoot(skin));
  EXPECT_FALSE(legRef->IsSkeletonRoot(skin));
}

TEST(JointDefTest, ControllerJSON) {
  TControllerDef lone(nullptr);
  lone.Id = "Lone";
  EXPECT_EQ(lone.Index, -1);
  EXPECT_EQ(lone.ToJSON()->ToJSON(),
            R"({"Type":"Vexaris.DefTypes.TControllerDef","Id":"Lone","Target":"","Skin":null})");
  // Without a skin there are no links to search, and the lookup answers null instead of failing.
  EXPECT_EQ(lone.GetJointRef("x"), nullptr);
}

TEST(JointDefTest, NodesReadAsChildrenGetOnlyNodeDefaults) {
  TModelDef model;
  TTransformDef node(&model);
  node.FromJSON(&model, ParseObject(R"({"Children": [
      {"Type": "Vexaris.DefTypes.TJointDef", "Id": "J", "Joints": [{"Id": "K"}]},
      {"Type": "Vexaris.DefTypes.TSkinDef", "Id": "S", "BindPoses": [""]},
      {"Type": "Vexaris.DefTypes.TArmatureDef", "Id": "A", "Root": {"Id": "R"}}]})")
                               .get());
  ASSERT_NE(node.Children(), nullptr);
  ASSERT_EQ(node.Children()->size(), 3u);
  auto* joint = dynamic_cast<TJointDef*>((*node.Children())[0].get());
  ASSERT_NE(joint, nullptr);
  // A joint read as an ordinary child does not build its own joint list, so K is missing, and it
  // keeps index 0, whereas joints read through an armature are numbered from 1.
  EXPECT_EQ(joint->Joints(), nullptr);
  EXPECT_EQ(joint->ArmatureIndex(), 0);
  // The typed owner accessors cast the owner and throw when it has another type; they do not
  // return null. Code that may meet such detached joints, skins or armatures must not call them
  // unguarded.
  EXPECT_THROW(joint->Armature(), EInvalidCast);
  auto* skin = dynamic_cast<TSkinDef*>((*node.Children())[1].get());
  ASSERT_NE(skin, nullptr);
  EXPECT_THROW(skin->Controller(), EInvalidCast);
  EXPECT_EQ(skin->Target(), nullptr);
  EXPECT_EQ(skin->BindPoses().size(), 1u);
  EXPECT_EQ(skin->BindShapeMatrix, TMatrix3D::Identity());
  auto* armature = dynamic_cast<TArmatureDef*>((*node.Children())[2].get());
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->Id, "A");
  EXPECT_THROW(armature->Model(), EInvalidCast);
  EXPECT_TRUE(armature->Controllers().empty());
}

// A model with a mesh bound to a three-joint skeleton, as importers build it.
struct TSkinnedModel {
  // The model's lists hold the parts in smart pointers, so the raw pointers below are only views
  // and must not be deleted or used after the model is gone.
  TModelDef Model;
  TMeshDef* Body = nullptr;
  TArmatureDef* Rig = nullptr;
  TControllerDef* Controller = nullptr;

  TSkinnedModel() {
    Model.Id = "Doll";
    Body = new TMeshDef(&Model);
    Body->Id = "Body";
    Model.AddChild(Body);
    Rig = new TArmatureDef(&Model);
    Rig->Id = "Rig";
    Model.AddArmature(Rig);
    auto* root = new TJointDef(Rig);
    root->Id = "Root";
    Rig->SetRoot(root);
    // Added out of alphabetical order: the order must survive.
    for (const char* id : {"Zeta", "Alpha", "Mid"}) {
      auto joint = std::make_unique<TJointDef>(Rig);
      joint->Id = id;
      joint->SetParent(root);
      joint->Transform = JointTranslation(1, 0, 0);
      root->AddJoint(std::move(joint));
    }
    Controller = new TControllerDef(Body);
    Controller->Id = "Skin";
    Model.AddController(Controller);
    // The controller is registered twice: the model holds it, while the armature keeps a plain
    // pointer, which is written to JSON as the controller's Id.
    Rig->AddController(Controller);
    auto* skin = new TSkinDef(Controller);
    skin->Id = "BodySkin";
    Controller->SetSkin(skin);
    // The skeleton root is a standalone reference, kept apart from the linked joints, so it takes
    // no link index.
    skin->AddSkeleton(new TJointRefDef(root, Controller, true));
    // Link order differs from tree order because Alpha is left out: Zeta is link 0 and Mid, the
    // third child, is link 1. Mixing up the two orders would therefore show.
    TJointRefDef* zeta = skin->LinkJoint(Rig->FindJointById("Zeta"));
    // Weights pair with Indices by position. Index 0 belongs to Zeta alone with weight 1, and
    // index 1 is shared, 0.5 from Zeta and 0.5 from Mid, so each sums to 1.
    zeta->Indices = {0, 1};
    zeta->Weights = {1, 0.5f};
    TJointRefDef* mid = skin->LinkJoint(Rig->FindJointById("Mid"));
    mid->Indices = {1};
    mid->Weights = {0.5f};
    // Poses are stored by link index, with different offsets so that a swap between Zeta and Mid
    // would be noticed.
    skin->SetBindPose(0, JointTranslation(0, 1, 0));
    skin->SetBindPose(1, JointTranslation(0, 2, 0));
    skin->BindShapeMatrix = JointTranslation(0, 0, 3);
  }
};

TEST(JointDefTest, SkinnedModelRoundTripsWithJointOrderAndLinks) {
  TSkinnedModel source;
  const auto written = source.Model.ToJSON();
  TModelDef read;
  // Going through text instead of the JSON objects makes number formatting and parsing part of the
  // round trip.
  read.FromJSON(ParseObject(written->ToJSON()).get());
  EXPECT_TRUE(read.UnresolvedReferences().empty());
  const auto rewritten = read.ToJSON();
  for (const char* pair : {"Armatures", "Controllers"}) {
    SCOPED_TRACE(pair);
    ASSERT_NE(rewritten->GetValue(pair), nullptr);
    EXPECT_EQ(rewritten->GetValue(pair)->ToJSON(), written->GetValue(pair)->ToJSON());
  }

  ASSERT_NE(read.Armatures(), nullptr);
  TArmatureDef* rig = (*read.Armatures())[0].get();
  EXPECT_EQ(ChildIds(rig->Root()), (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
  ASSERT_NE(read.Controllers(), nullptr);
  TControllerDef* controller = (*read.Controllers())[0].get();
  // The names in the document must lead back to the very object the model holds, not to a second
  // controller with the same Id.
  EXPECT_EQ(rig->Controllers(), std::vector<TControllerDef*>{controller});
  EXPECT_EQ(rig->FindControllerByTransform(read.FindChildById("Body", false)), controller);
  TSkinDef* skin = controller->Skin();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->Controller(), controller);
  EXPECT_EQ(skin->Target(), read.FindChildById("Body", false));
  EXPECT_EQ(skin->LinkedJointsToString(), "Zeta, Mid");
  ASSERT_EQ(skin->LinkedJoints().size(), 2u);
  EXPECT_EQ(skin->LinkedJoints()[1]->Joint(), rig->FindJointById("Mid"));
  EXPECT_EQ(skin->LinkedJoints()[1]->LinkIndex(), 1);
  EXPECT_EQ(skin->LinkedJoints()[1]->Controller(), controller);
  // Lookup by joint Id returns the skin's own reference, so changes made through it affect the
  // skin.
  EXPECT_EQ(controller->GetJointRef("Mid"), skin->LinkedJoints()[1].get());
  ASSERT_EQ(skin->Skeletons().size(), 1u);
  EXPECT_EQ(skin->Skeletons()[0]->Joint(), rig->Root());
  EXPECT_TRUE(skin->Skeletons()[0]->IsStandalone());
  EXPECT_EQ(skin->BindPoses(), (std::vector<TMatrix3D>{JointTranslation(0, 1, 0), JointTranslation(0, 2, 0)}));
  EXPECT_EQ(skin->BindShapeMatrix, JointTranslation(0, 0, 3));
}

TEST(JointDefTest, AnimationStagesResolveJointsOfArmatureTrees) {
  TSkinnedModel source;
  auto* node = new TTransformDef(&source.Model);
  node->Id = "Mid";  // a node of the same Id loses to the joint
  // This node hangs directly below the model, outside any armature. A node below an armature is
  // treated differently by stages, as the test on repeated Ids shows.
  source.Model.AddChild(node);
  EXPECT_EQ(source.Model.FindJointById("Mid"), source.Rig->FindJointById("Mid"));
  TAnimationDef animation(&source.Model);
  TAnimationStageDef stage(&animation);
  stage.FromJSON(&source.Model, ParseObject(R"({"Id": "s", "Reference": "Mid"})").get());
  EXPECT_EQ(stage.Reference(), source.Rig->FindJointById("Mid"));
}

TEST(JointDefTest, ArmatureNamingAnUnknownControllerFailsTheRead) {
  TSkinnedModel source;
  auto document = source.Model.ToJSON();
  std::string text = document->ToJSON();
  // In the compact text this pattern matches the armature's list of controller names; the model's
  // own "Controllers" list holds objects, so it does not match. The assertion guards the
  // replacement, since std::string::replace throws when given npos as its position.
  const std::string listed = "\"Controllers\":[\"Skin\"]";
  ASSERT_NE(text.find(listed), std::string::npos);
  text.replace(text.find(listed), listed.size(), "\"Controllers\":[\"Ghost\"]");
  TModelDef read;
  try {
    read.FromJSON(ParseObject(text).get());
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    // An unknown controller name ends the read with an exception; it is not left in the list of
    // unresolved references.
    EXPECT_STREQ(e.what(), "controller with id \"Ghost\" not found");
  }
}

// The dropped twin holds a segment whose reference waits for the end of the document: the read
// must not reach it once it is freed, and a live segment elsewhere still resolves.
TEST(JointDefTest, DroppedDuplicateJointLeavesNoLateReferenceBehind) {
  TModelDef model;
  // Kept names Late before Late has been read, so its reference has to wait. Gone names an Id that
  // exists nowhere, so if its waiting entry outlived the dropped twin, the unresolved list checked
  // at the end would not be empty.
  model.FromJSON(ParseObject(R"({"Id": "M",
      "Children": [{"Type": "Vexaris.DefTypes.TSegmentDef", "Id": "Kept", "Reference": "Late"},
                   {"Type": "Vexaris.DefTypes.TTransformDef", "Id": "Late"}],
      "Armatures": [{"Id": "Rig", "Root": {"Id": "Hips", "Joints": [
        {"Id": "Spine"},
        {"Id": "Spine", "Children": [
          {"Type": "Vexaris.DefTypes.TSegmentDef", "Id": "Gone", "Reference": "Nowhere"}]}]}}]})")
                     .get());
  ASSERT_NE(model.FindJointById("Spine"), nullptr);
  auto* kept = dynamic_cast<TSegmentDef*>(model.FindChildById("Kept", false));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Reference.Get(), model.FindChildById("Late", false));
  EXPECT_TRUE(model.UnresolvedReferences().empty());
}


// Joint trees follow the node depth limit when written and read, and a chain built in code far
// deeper than any document is searched, counted, evaluated and freed without recursion.
TEST(JointDefTest, DeepJointChains) {
  // Builds J0, J1 and so on as a single line, each child shifted by 1 along X from its parent, and
  // returns the last joint. The pointer returned by AddJoint is needed to go on, because the
  // unique_ptr has been moved from.
  const auto chain = [](TArmatureDef& AArmature, int AJoints) {
    auto* joint = new TJointDef(&AArmature);
    joint->Id = "J0";
    AArmature.SetRoot(joint);
    for (int i = 1; i < AJoints; ++i) {
      auto child = std::make_unique<TJointDef>(&AArmature);
      child->Id = "J" + std::to_string(i);
      child->SetParent(joint);
      child->Transform = JointTranslation(1, 0, 0);
      joint = joint->AddJoint(std::move(child));
    }
    return joint;
  };
  // J250 is written out and has to follow MaxNodeDepth when that changes. The 300 in the loop must
  // also stay above the limit, or the failing branch is never reached.
  const std::string tooDeep = Format("node tree too deep: more than %d levels at TJointDef \"J250\"", {TTransformDef::MaxNodeDepth});
  for (const int joints : {TTransformDef::MaxNodeDepth, 300}) {
    SCOPED_TRACE(joints);
    TArmatureDef armature(static_cast<TModelDef*>(nullptr));
    chain(armature, joints);
    if (joints > TTransformDef::MaxNodeDepth) {
      // The placeholder makes a missing exception show up as a readable mismatch.
      std::string message = "no error";
      try {
        armature.ToJSON();
      } catch (const Exception& E) {
        message = E.Message();
      }
      EXPECT_EQ(message, tooDeep);
      continue;
    }
    const std::string text = armature.ToJSON()->ToJSON();
    TArmatureDef read(static_cast<TModelDef*>(nullptr));
    read.FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(read.ToJSON()->ToJSON(), text);
  }

  constexpr int deep = 100000;
  // Held by pointer so that reset() can run the destruction of the whole chain inside the test,
  // where a recursive destructor could exhaust the stack.
  auto armature = std::make_unique<TArmatureDef>(static_cast<TModelDef*>(nullptr));
  TJointDef* last = chain(*armature, deep);
  EXPECT_EQ(armature->FindJointById("J99999"), last);
  EXPECT_EQ(armature->Root()->JointsCount(), deep - 1);
  // J1 to J99999 each add 1, giving 99999. Whole numbers up to 2^24 are exact in a float, so the
  // sum can be compared without a tolerance.
  EXPECT_EQ(last->EvaluateGlobalTransformation().m41, float(deep - 1));
  armature.reset();
}

// A rig of N joints, a skin linking each of them and an animation with a stage on each, read from
// its document: every reference lands on its joint, and reading twice the joints costs about twice
// the work (a walk of all joints for each reference would cost four times).
TEST(JointDefTest, SkinLinksAndStagesFindTheirJointsInTimeLinearInTheirCount) {
  std::uint64_t work[2] = {};
  for (int round = 0; round < 2; ++round) {
    // The first round uses 1500 joints and the second 3000.
    const int count = 1500 << round;
    TModelDef source;
    source.Id = "Crowd";
    auto* body = new TMeshDef(&source);
    body->Id = "Body";
    source.AddChild(body);
    const auto addArmature = [&](const char* AId, const char* ARootId) {
      auto* armature = new TArmatureDef(&source);
      armature->Id = AId;
      source.AddArmature(armature);
      auto* root = new TJointDef(armature);
      root->Id = ARootId;
      armature->SetRoot(root);
      return armature;
    };
    // Another armature first, with nodes below it that stages move: the joints are looked for
    // past it.
    TArmatureDef* decoy = addArmature("Decoy", "DecoyRoot");
    TArmatureDef* rig = addArmature("Rig", "Root");
    TJointDef* root = rig->Root();
    auto* controller = new TControllerDef(body);
    controller->Id = "Skin";
    source.AddController(controller);
    rig->AddController(controller);
    auto* skin = new TSkinDef(controller);
    skin->Id = "BodySkin";
    controller->SetSkin(skin);
    auto* animation = new TAnimationDef(&source);
    animation->Id = "Wave";
    for (int i = 0; i < count; ++i) {
      auto joint = std::make_unique<TJointDef>(rig);
      joint->Id = "J" + std::to_string(i);
      joint->SetParent(root);
      TJointDef* raw = root->AddJoint(std::move(joint));
      // Links are made in creation order, so link i belongs to joint "J" + i, which the checks
      // after the read rely on.
      skin->LinkJoint(raw);
      auto* stage = new TAnimationStageDef(animation);
      stage->Id = "S" + std::to_string(i);
      stage->SetReference(raw);
      animation->AddStage(stage);
      auto* node = new TTransformDef(decoy);
      node->Id = "N" + std::to_string(i);
      decoy->AddChild(node);
      auto* nodeStage = new TAnimationStageDef(animation);
      nodeStage->Id = "T" + std::to_string(i);
      nodeStage->SetReference(node);
      // Each pass adds a joint stage and then a node stage, so stage 2 * i refers to joint i and
      // stage 2 * i + 1 to node i.
      animation->AddStage(nodeStage);
    }
    source.AddAnimation(animation);
    const std::string text = source.ToJSON()->ToJSON();

    TModelDef read;
    // The counter is global. Resetting it here leaves out the building and writing of the source,
    // and its value is taken before the lookups below, which could add to it.
    WorkCount::Reset();
    read.FromJSON(ParseObject(text).get());
    work[round] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    ASSERT_TRUE(read.UnresolvedReferences().empty());
    TArmatureDef* readRig = read.FindArmatureById("Rig");
    ASSERT_NE(readRig, nullptr);
    const TSkinDef* readSkin = (*read.Controllers())[0]->Skin();
    ASSERT_NE(readSkin, nullptr);
    ASSERT_EQ(readSkin->LinkedJoints().size(), std::size_t(count));
    const auto& stages = read.FindAnimationById("Wave")->Stages();
    ASSERT_EQ(stages.size(), std::size_t(2 * count));
    const TArmatureDef* readDecoy = read.FindArmatureById("Decoy");
    ASSERT_NE(readDecoy, nullptr);
    // Samples eight positions over the whole range: steps of 214 up to 1498 in the first round,
    // and steps of 428 up to 2996 in the second.
    for (int i = 0; i < count; i += count / 7) {
      SCOPED_TRACE(i);
      const TJointDef* joint = readRig->FindJointById("J" + std::to_string(i));
      ASSERT_NE(joint, nullptr);
      EXPECT_EQ(readSkin->LinkedJoints()[std::size_t(i)]->Joint(), joint);
      EXPECT_EQ(stages[std::size_t(2 * i)]->Reference(), joint);
      const TCustomDef* node = stages[std::size_t(2 * i + 1)]->Reference();
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Id, "N" + std::to_string(i));
      // Comparing the pointer as well as the Id proves that the stage refers to the decoy's own
      // child and not to another object with the same name.
      EXPECT_EQ(node, (*readDecoy->Children())[std::size_t(i)].get());
    }
  }
  // Guards the division below and catches a counter that never moved, which would make the ratio
  // meaningless.
  ASSERT_GT(work[0], 0u);
  // Doubling the joints gives a ratio near 2 for linear work and near 4 for a full walk per
  // reference; 2.5 leaves room for fixed costs.
  EXPECT_LE(double(work[1]) / double(work[0]), 2.5) << work[0] << " -> " << work[1];
}

// Stages and skins name joints by Id: with the same Id in two armatures, or on a node below an
// earlier armature (which a stage takes, a skin does not), the reader's index answers as a walk of
// the armatures in order would.
TEST(JointDefTest, RepeatedJointIdsResolveAsAWalkInArmatureOrder) {
  // Twin is a joint in A and the root joint of B, so A's comes first for skins and stages alike.
  // OnlyB is a plain node below A and a joint in B: a skin passes over the node and takes B's
  // joint, while a stage stops at A's node.
  const char* text = R"({"Id": "M", "Children": [{"Id": "Body"}], "Armatures": [
      {"Id": "A", "Children": [{"Id": "OnlyB"}], "Root": {"Type": "Vexaris.DefTypes.TJointDef", "Id": "RootA",
        "Joints": [{"Type": "Vexaris.DefTypes.TJointDef", "Id": "Twin", "Parent": "RootA"}]}},
      {"Id": "B", "Root": {"Type": "Vexaris.DefTypes.TJointDef", "Id": "Twin",
        "Joints": [{"Type": "Vexaris.DefTypes.TJointDef", "Id": "OnlyB", "Parent": "Twin"}]}}],
    "Controllers": [{"Id": "C", "Target": "Body", "Skin": {"Id": "S", "LinkedJoints": [{"Joint": "Twin"}, {"Joint": "OnlyB"}]}}],
    "Animations": [{"Id": "Go", "Stages": [{"Id": "s1", "Reference": "Twin"}, {"Id": "s2", "Reference": "OnlyB"}]}]})";
  TModelDef read;
  read.FromJSON(ParseObject(text).get());
  const TJointDef* twinA = read.FindArmatureById("A")->FindJointById("Twin");
  const TJointDef* onlyB = read.FindArmatureById("B")->FindJointById("OnlyB");
  ASSERT_NE(twinA, nullptr);
  ASSERT_NE(onlyB, nullptr);
  // Makes sure there really are two different Twin joints; otherwise the checks below would pass
  // whichever armature was chosen.
  ASSERT_NE(twinA, read.FindArmatureById("B")->Root());
  // Children() may be null, and passing that on as a null node lets the next assertion fail
  // cleanly instead of crashing the test.
  const TTransformDef* nodeA = read.FindArmatureById("A")->Children() ? read.FindArmatureById("A")->Children()->front().get() : nullptr;
  ASSERT_NE(nodeA, nullptr);
  ASSERT_EQ(nodeA->Id, "OnlyB");
  const TSkinDef* skin = (*read.Controllers())[0]->Skin();
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->LinkedJoints().size(), 2u);
  EXPECT_EQ(skin->LinkedJoints()[0]->Joint(), twinA);
  EXPECT_EQ(skin->LinkedJoints()[1]->Joint(), onlyB);
  const auto& stages = read.FindAnimationById("Go")->Stages();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0]->Reference(), twinA);
  EXPECT_EQ(stages[1]->Reference(), nodeA);
  // After the read, without the index, the same answers.
  EXPECT_EQ(read.FindJointById("Twin"), twinA);
  // A search for joints skips the node of the same name, as the skin does, while the armature node
  // search finds it first, as the stage does.
  EXPECT_EQ(read.FindJointById("OnlyB"), onlyB);
  EXPECT_EQ(read.FindArmatureNodeById("OnlyB"), nodeA);
}

}  // namespace
}  // namespace Vexaris
