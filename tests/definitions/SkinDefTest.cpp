#include <gtest/gtest.h>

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

  joints.Add(Joint(1), 0.5f);
  joints.Add(Joint(2), 0.5f);
  joints.Add(Joint(1), 0.9f);
  ASSERT_EQ(joints.JointsCount, 2);
  EXPECT_EQ(joints.JointsArray[0], Joint(1));
  EXPECT_EQ(joints.WeightsArray[0], 0.5f);
  EXPECT_EQ(joints.WeightsArray[1], 0.5f);

  for (std::uintptr_t i = 3; i <= 16; ++i) joints.Add(Joint(i), 0.1f);
  EXPECT_EQ(joints.JointsCount, 16);
  EXPECT_FALSE(joints.JointExists(nullptr));
  joints.Add(Joint(16), 0.3f);  // present: nothing to do
  try {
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
  EXPECT_EQ(joints.JointsArray[15], nullptr);
}

TEST(VertexJointsTest, ListRecordsAreRangeChecked) {
  TControllerDef controller(nullptr);
  TVertexJointsList list(&controller, 3);
  EXPECT_EQ(list.Controller(), &controller);
  ASSERT_EQ(list.Count(), 3);
  list.GetItemPtr(1)->Add(Joint(1), 0.25f);
  EXPECT_EQ(list.GetItem(1).JointsCount, 1);
  TVertexJoints other;
  other.Position = TPoint3D::Create(1, 2, 3);
  list.SetItem(1, other);
  EXPECT_EQ(list.GetItem(1).JointsCount, 0);
  EXPECT_EQ(list.GetItem(1).Position.Y, 2);
  for (int index : {-1, 3}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(list.GetItem(index), EListError);
    EXPECT_THROW(list.GetItemPtr(index), EListError);
    EXPECT_THROW(list.SetItem(index, other), EListError);
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(TVertexJointsList(nullptr, -5).Count(), 0);
}

}  // namespace
}  // namespace Vexaris
