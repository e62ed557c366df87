/*
 * Checks vertex joint records, their list, and the skin that ties a controller to an armature's
 * joints. The skin tests start from TSkinFixture, which supplies a model with three joints; joints
 * then reach the skin through direct calls or JSON and are held there as reference objects. The
 * position of a linked reference selects its bind pose, so link order matters throughout. Failure
 * tests compare the full message text, so rewording a message breaks them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

// Joints are only compared by address here.
TJointDef* Joint(std::uintptr_t AIndex) { return reinterpret_cast<TJointDef*>(AIndex * 16); }

TEST(VertexJointsTest, AddKeepsTheFirstWeightAndStopsAtSixteen) {
  TVertexJoints joints = TVertexJoints::Create(7);
  EXPECT_EQ(joints.JointsCount, 0);
  // A free slot holds nil, so a nil joint counts as present and is not added.
  EXPECT_TRUE(joints.JointExists(nullptr));
  joints.Add(nullptr, 1);
  EXPECT_EQ(joints.JointsCount, 0);

  // These joints are invented addresses, 16 and 32 here, so nothing may dereference them.
  joints.Add(Joint(1), 0.5f);
  joints.Add(Joint(2), 0.5f);
  // Adding a joint that is already present changes nothing: the count stays at 2 and slot 0 keeps
  // 0.5, not 0.9.
  joints.Add(Joint(1), 0.9f);
  ASSERT_EQ(joints.JointsCount, 2);
  EXPECT_EQ(joints.JointsArray[0], Joint(1));
  EXPECT_EQ(joints.WeightsArray[0], 0.5f);
  EXPECT_EQ(joints.WeightsArray[1], 0.5f);

  // Two slots are taken, so joints 3 to 16 fill exactly the remaining fourteen.
  for (std::uintptr_t i = 3; i <= 16; ++i) joints.Add(Joint(i), 0.1f);
  EXPECT_EQ(joints.JointsCount, 16);
  // With no free slot left, the search for nil finds nothing, the reverse of the result on the
  // empty record.
  EXPECT_FALSE(joints.JointExists(nullptr));
  joints.Add(Joint(16), 0.3f);  // present: nothing to do
  try {
    // A seventeenth distinct joint must throw; the next line is reached only if Add returns
    // normally.
    joints.Add(Joint(17), 0.1f);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single "
                 "vertex");
  }
  EXPECT_EQ(joints.JointsCount, 16);
  joints.Free();
  EXPECT_EQ(joints.JointsCount, 0);
  // Free must also clear the slots, not just the count; index 15 is the last one and was filled
  // above.
  EXPECT_EQ(joints.JointsArray[15], nullptr);
}

TEST(VertexJointsTest, ListRecordsAreRangeChecked) {
  TControllerDef controller(nullptr);
  TVertexJointsList list(&controller, 3);
  EXPECT_EQ(list.Controller(), &controller);
  ASSERT_EQ(list.Count(), 3);
  // The pointer refers to the record inside the list, so the joint added through it shows up in
  // the next GetItem.
  list.GetItemPtr(1)->Add(Joint(1), 0.25f);
  EXPECT_EQ(list.GetItem(1).JointsCount, 1);
  TVertexJoints other;
  other.Position = TPoint3D::Create(1, 2, 3);
  // SetItem replaces the whole record: the joint added above is gone and the count drops from 1 to
  // 0.
  list.SetItem(1, other);
  EXPECT_EQ(list.GetItem(1).JointsCount, 0);
  EXPECT_EQ(list.GetItem(1).Position.Y, 2);
  // The nearest invalid indices on either side of a list with three records, 0 to 2.
  for (int index : {-1, 3}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(list.GetItem(index), EListError);
    EXPECT_THROW(list.GetItemPtr(index), EListError);
    EXPECT_THROW(list.SetItem(index, other), EListError);
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // A negative count gives an empty list instead of a failure, and a null controller is accepted.
  EXPECT_EQ(TVertexJointsList(nullptr, -5).Count(), 0);
}

TMatrix3D SkinTranslation(float X, float Y, float Z) { return TMatrix3D::CreateTranslation(TPoint3D::Create(X, Y, Z)); }

// A model with one armature Root -> (Arm, Leg) and a controller whose skin is read in the tests.
struct TSkinFixture {
  TModelDef Model;
  TArmatureDef* Rig = nullptr;
  TControllerDef* Controller = nullptr;

  TSkinFixture() {
    Rig = new TArmatureDef(&Model);
    Model.AddArmature(Rig);
    // Arm is moved by (1, 0, 0) relative to Root, while Root and Leg give no transform. The
    // expected matrices below depend on these values.
    Rig->FromJSON(&Model, Testing::ParseObject(R"({"Id": "Rig", "Root": {"Id": "Root", "Joints": [
        {"Id": "Arm", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1"}, {"Id": "Leg"}]}})")
                              .get());
    Controller = new TControllerDef(nullptr);
    Controller->Id = "Ctrl";
    Model.AddController(Controller);
  }
  // Attaches the skin to the controller before parsing, so it is already held there if FromJSON
  // throws and no pointer is returned. The Id is set first because the failure messages quote it.
  // AModel may be null, which the failure cases use.
  TSkinDef* ReadSkin(const std::string& AJson, TModelDef* AModel) {
    auto* skin = new TSkinDef(Controller);
    skin->Id = "S";
    Controller->SetSkin(skin);
    skin->FromJSON(AModel, Testing::ParseObject(AJson).get());
    return skin;
  }
};

TEST(SkinDefTest, LinkingKeepsOneReferencePerJointAndItsPosition) {
  TSkinFixture f;
  TSkinDef* skin = f.ReadSkin("{}", &f.Model);
  TJointDef* arm = f.Rig->FindJointById("Arm");
  TJointDef* leg = f.Rig->FindJointById("Leg");
  TJointRefDef* armRef = skin->LinkJoint(arm);
  EXPECT_EQ(armRef->LinkIndex(), 0);
  EXPECT_EQ(armRef->Controller(), f.Controller);
  // Linking a joint a second time hands back the reference made the first time.
  EXPECT_EQ(skin->LinkJoint(arm), armRef);
  auto* legRef = new TJointRefDef(leg, f.Controller, false);
  legRef->Id = "LegRef";
  EXPECT_EQ(skin->LinkJoint(legRef), legRef);
  EXPECT_EQ(skin->LinkJoint(legRef), legRef);  // the same object is never owned twice
  EXPECT_EQ(legRef->LinkIndex(), 1);
  EXPECT_EQ(skin->LinkedJoints().size(), 2u);
  // LinkJoint accepts both joints and references, so the cast picks the overload. Null adds no
  // entry, which is why the root below still gets index 2.
  EXPECT_EQ(skin->LinkJoint(static_cast<TJointRefDef*>(nullptr)), nullptr);

  // Found by the joint's Id, positioned by its own Id.
  EXPECT_EQ(skin->GetJointRef("Leg"), legRef);
  EXPECT_EQ(skin->GetJointRef("LegRef"), nullptr);
  EXPECT_EQ(skin->GetJointIndex("LegRef"), 1);
  EXPECT_EQ(skin->GetJointIndex("Leg"), -1);
  // Given the joint itself rather than a text, the lookup goes by the referenced joint and finds
  // position 1.
  EXPECT_EQ(skin->GetJointIndex(leg), 1);
  EXPECT_EQ(skin->LinkedJointsToString(), "Arm, LegRef");

  int made = 0;
  // The callback builds the reference in place of the default creation. It runs once, as Root is
  // not linked yet, and its result is appended after Arm and LegRef.
  TJointRefDef* rootRef = skin->LinkJoint(f.Rig->Root(), [&made](TJointDef* AJoint, TControllerDef* AController) {
    ++made;
    return std::make_unique<TJointRefDef>(AJoint, AController, false);
  });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(rootRef->LinkIndex(), 2);
}

TEST(SkinDefTest, SkeletonTransformationsNeedABindPosePerLinkedJoint) {
  TSkinFixture f;
  TSkinDef* skin = f.ReadSkin("{}", &f.Model);
  skin->LinkJoint(f.Rig->FindJointById("Arm"));
  skin->LinkJoint(f.Rig->FindJointById("Leg"));
  skin->SetBindPosesArrayLength(2);
  // A new entry equals a default-constructed matrix, so both poses are set explicitly before any
  // transformation is computed.
  EXPECT_EQ(skin->BindPoses()[1], TMatrix3D());
  skin->SetBindPose(0, TMatrix3D::Identity());
  skin->SetBindPose(1, TMatrix3D::Identity());
  std::vector<TMatrix3D> result;
  skin->GetSkeletonJointTransformations(result, TMatrix3D::Identity());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], SkinTranslation(1, 0, 0));
  EXPECT_EQ(result[1], TMatrix3D::Identity());

  // Local transform times the inverse bind pose, then the given transformation.
  skin->SetBindPose(0, SkinTranslation(0, 4, 0));
  skin->GetSkeletonJointTransformations(result, TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)));
  // The inverse of the bind pose moves by (0, -4, 0); combined with Arm's own (1, 0, 0) that gives
  // (1, -4, 0). The elements are compared with a tolerance because the result goes through
  // floating-point inversion and multiplication.
  const TMatrix3D expected = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)) * SkinTranslation(1, -4, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(result[0](r, c), expected(r, c), 1e-5) << r << c;

  // Leg has link index 1, so cutting the array to one pose leaves it without a bind pose while Arm
  // still has one.
  skin->SetBindPosesArrayLength(1);
  try {
    skin->GetSkeletonJointTransformations(result, TMatrix3D::Identity());
    ADD_FAILURE() << "no failure";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "skin S has no bind pose for joint Leg (1 bind poses)");
  }
  EXPECT_THROW(skin->SetBindPose(-1, TMatrix3D()), EArgumentOutOfRangeException);
  // The argument is an index that must fit, not a length: 3 grows the array from one entry to
  // four, and the later call with 1 does not shrink it.
  skin->AdjustBindPosesArrayLength(3);
  EXPECT_EQ(skin->BindPoses().size(), 4u);
  skin->AdjustBindPosesArrayLength(1);
  EXPECT_EQ(skin->BindPoses().size(), 4u);

  EXPECT_TRUE(skin->BindShapeMatrixIsIdentity());
  // Even a deviation of 1e-6 in a single element must count as not identity.
  skin->BindShapeMatrix.m42 = 1e-6f;
  EXPECT_FALSE(skin->BindShapeMatrixIsIdentity());
  try {
    skin->CalculateInverseBindTransformMatrix(TMatrix3D::Identity());
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TODO: not working yet!");
  }
}

TEST(SkinDefTest, ReadingBindsToTheModelsJoints) {
  TSkinFixture f;
  TSkinDef* skin = f.ReadSkin(R"({"LinkedJoints": [{"Joint": "Leg", "Id": "LegRef", "Indices": "3", "Weights": "1"},
      {"Joint": "Arm"}], "Skeleton": "Root", "Skeletons": ["Arm", 5],
      "BindShapeMatrix": "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1", "BindPoses": ["1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1", ""]})",
                              &f.Model);
  ASSERT_EQ(skin->LinkedJoints().size(), 2u);
  EXPECT_EQ(skin->LinkedJoints()[0]->Id, "LegRef");
  EXPECT_EQ(skin->LinkedJoints()[0]->Joint(), f.Rig->FindJointById("Leg"));
  EXPECT_EQ(skin->LinkedJoints()[0]->Indices, std::vector<std::int32_t>{3});
  EXPECT_EQ(skin->LinkedJoints()[1]->LinkIndex(), 1);
  // "Skeleton" contributes Root first, then "Skeletons" adds Arm. The number 5 is skipped without
  // a failure, so there are two entries, not three.
  ASSERT_EQ(skin->Skeletons().size(), 2u);
  EXPECT_EQ(skin->Skeletons()[0]->Joint(), f.Rig->Root());
  EXPECT_EQ(skin->Skeletons()[1]->Joint(), f.Rig->FindJointById("Arm"));
  EXPECT_EQ(skin->BindShapeMatrix, TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)));
  // Two texts, two poses, whatever the number of links; an empty text is the identity.
  EXPECT_EQ(skin->BindPoses(), (std::vector<TMatrix3D>{SkinTranslation(0, 1, 0), TMatrix3D::Identity()}));
  // The controller hands itself to the armature of its skeletons.
  f.Controller->FromJSON(&f.Model, Testing::ParseObject(R"({"Skin": {"Skeletons": ["Root"]}})").get());
  // The controller is listed exactly once, although the skin read earlier also had skeletons in
  // this armature.
  EXPECT_EQ(f.Rig->Controllers(), std::vector<TControllerDef*>{f.Controller});
}

TEST(SkinDefTest, ReadFailuresNameTheSkinAndTheCause) {
  struct TCase {
    const char* Json;
    bool WithModel;
    const char* Message;
  };
  for (const TCase& c : {
           // A number among the linked joints is an error, unlike a number in "Skeletons", which
           // is skipped.
           TCase{R"({"LinkedJoints": [3]})", true, "failed to load skin definition S - invalid json value"},
           TCase{R"({"LinkedJoints": [{"Joint": "Arm"}]})", false,
                 "failed to load skin definition S - model not assigned in controller-mesh"},
           TCase{R"({"LinkedJoints": [{"Joint": 4}]})", true,
                 "failed to load skin definition S - invalid json value for \"Joint\""},
           TCase{R"({"LinkedJoints": [{"Joint": "Tail"}]})", true,
                 "failed to load skin definition S - joint Tail not found in model"},
           TCase{R"({"Skeleton": "Tail"})", true,
                 "failed to load skin definition S - skeleton joint Tail not found in model"},
           TCase{R"({"Skeletons": ["Root"]})", false,
                 "failed to load skin definition S - model not assigned in controller-mesh"},
       }) {
    SCOPED_TRACE(c.Json);
    // Each case gets its own model and controller, so nothing left by a failed read reaches the
    // next one.
    TSkinFixture f;
    try {
      f.ReadSkin(c.Json, c.WithModel ? &f.Model : nullptr);
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(SkinDefTest, StandaloneSkeletonReferencesBelongToTheSkin) {
  TSkinFixture f;
  TJointRefDef shared(f.Rig->Root(), f.Controller, false);
  {
    // The inner scope destroys the controller, and its skin with it, before the shared reference
    // is inspected.
    TControllerDef controller(nullptr);
    auto* skin = new TSkinDef(&controller);
    controller.SetSkin(skin);
    skin->AddSkeleton(&shared);
    // Duplicates are judged by reference object, not by joint: this repeat is ignored, but the
    // next reference to the same Root counts, giving two.
    skin->AddSkeleton(&shared);
    skin->AddSkeleton(new TJointRefDef(f.Rig->Root(), &controller, true));  // freed by the skin
    EXPECT_EQ(skin->Skeletons().size(), 2u);
  }
  EXPECT_EQ(shared.Joint(), f.Rig->Root());  // still ours, still whole
  TControllerDef target(nullptr);
  TMeshDef mesh(nullptr);
  target.Target = &mesh;
  auto* skin = new TSkinDef(&target);
  target.SetSkin(skin);
  // The skin reads and writes its controller's target: the mesh set on the controller is visible
  // here, and clearing it through the skin clears it there.
  EXPECT_EQ(skin->Target(), &mesh);
  skin->SetTarget(nullptr);
  EXPECT_EQ(target.Target.Get(), nullptr);
}

}  // namespace
}  // namespace Vexaris
