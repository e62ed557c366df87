#include <gtest/gtest.h>

#include <memory>

#include "models/SkinnedModelFixture.h"
#include "ui/Animations.h"

namespace Vexaris {
namespace {

using namespace Testing;

void ExpectDuplicateNear(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-4f) {
  EXPECT_NEAR(A.X, B.X, ATolerance);
  EXPECT_NEAR(A.Y, B.Y, ATolerance);
  EXPECT_NEAR(A.Z, B.Z, ATolerance);
}

// A skinned model in a form, duplicated the way a user does it (TVexarisControl::Duplicate).
class ModelDuplicationTest : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TComponent>(nullptr);
    Original = new TVexarisModel(Form.get());
    Original->SetName("Puppet");
    Original->LoadFromDefinition(BuildSkinnedModel(Spec));
  }
  TVexarisModel* Duplicate() {
    auto* C = dynamic_cast<TVexarisModel*>(Original->Duplicate(Form.get(), false));
    EXPECT_NE(C, nullptr);
    return C;
  }
  void Tick(std::uint64_t AMs) {
    Clock.AdvanceMs(AMs);
    TAnimationTimer::ProcessAnimations();
  }
  // AModel's Body skinned with the Wave animation at AMs ms matches the linear-blend formula.
  void ExpectWavePose(TVexarisModel& AModel, std::uint64_t AMs, double ADegrees) {
    ASSERT_NE(AModel.AnimationManager()->PlayAnimation("Wave"), nullptr);
    Tick(AMs);
    TVexarisArmature* Rig = FirstArmature(AModel);
    ASSERT_NE(Rig, nullptr);
    Rig->AnimateSkin(nullptr);
    TVexarisMesh* Body = MeshNamed(AModel, "Body");
    ASSERT_NE(Body, nullptr);
    const TReferenceSkin Ref = PuppetReference(ADegrees);
    for (std::size_t I = 0; I < Spec.Positions.size(); ++I) {
      SCOPED_TRACE(I);
      ExpectDuplicateNear(Body->MeshData()->VertexBuffer().Vertices(int(I)), Ref.Skin(Spec.Positions[I], Spec.Weights[I]));
    }
  }

  TManualClock Clock;
  TSkinnedModelSpec Spec;
  std::unique_ptr<TComponent> Form;
  TVexarisModel* Original = nullptr;
};

// The copy owns its own joints, armature, meshes, animation and tracks, all pointing at each
// other and none at the source's.
TEST_F(ModelDuplicationTest, TheCopyPointsAtItsOwnObjects) {
  TVexarisModel* Copy = Duplicate();
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy->Name(), Original->Name());
  EXPECT_EQ(Copy->Def(), Original->Def());
  TVexarisArmature* Rig = FirstArmature(*Copy);
  TVexarisArmature* SourceRig = FirstArmature(*Original);
  ASSERT_NE(Rig, nullptr);
  EXPECT_NE(Rig, SourceRig);
  ASSERT_EQ(Rig->Skeletons().size(), 1u);
  auto* Root = dynamic_cast<TVexarisJoint*>(Rig->Skeletons()[0]);
  ASSERT_NE(Root, nullptr);
  EXPECT_NE(Root, SourceRig->Skeletons()[0]);
  EXPECT_EQ(Root->Armature(), Rig);
  EXPECT_TRUE(Root->IsSkeletonRoot());
  ASSERT_EQ(Root->Joints().size(), 1u);
  TVexarisJoint* Arm = Root->Joints()[0];
  EXPECT_EQ(Rig->FindJoint(Arm->JointDef()), Arm);
  EXPECT_EQ(Root->FindJoint(Arm->JointDef()), Arm);
  ASSERT_EQ(Rig->Meshes().size(), 1u);
  EXPECT_EQ(Rig->Meshes()[0], MeshNamed(*Copy, "Body"));
  ASSERT_NE(Rig->Meshes()[0]->VertexJoints(), nullptr);
  EXPECT_EQ(Rig->Meshes()[0]->VertexJoints()->GetItem(1).JointsCount, 2);

  TVexarisAnimationManager* M = Copy->AnimationManager();
  ASSERT_NE(M, nullptr);
  EXPECT_NE(M, Original->AnimationManager());
  TVexarisAnimation* Wave = M->GetAnimation("Wave");
  ASSERT_NE(Wave, nullptr);
  EXPECT_NE(Wave, Original->AnimationManager()->GetAnimation("Wave"));
  EXPECT_EQ(Wave->Manager(), M);
  EXPECT_EQ(Wave->Skeleton()->Parent(), Copy);
  ASSERT_EQ(Wave->Skeleton()->Interpolators().size(), 1u);
  TPropertyKeyAnimation* Track = Wave->Skeleton()->Interpolators()[0];
  EXPECT_EQ(Track->Owner(), Wave);
  EXPECT_EQ(Track->Parent(), Arm);
  ASSERT_EQ(Track->Elements().Count(), 1);
  EXPECT_TRUE(Track->Elements().ContainsKey(Arm));
  EXPECT_EQ(Track->Keys()->Count(), 2);
  EXPECT_FLOAT_EQ(Track->Duration(), Spec.Duration);
}

// The copy keeps working after its source was renamed and freed, and the source after its copy
// was freed: neither frees what the other still uses (the sanitizers watch the rest).
TEST_F(ModelDuplicationTest, ACopyOutlivesItsRenamedAndFreedSource) {
  TVexarisModel* Copy = Duplicate();
  ASSERT_NE(Copy, nullptr);
  Original->SetName("Renamed");
  MeshNamed(*Original, "Body")->SetName("RenamedBody");
  delete Original;
  Original = nullptr;
  ExpectWavePose(*Copy, 1000, 45);
  Copy->Clear();
  EXPECT_EQ(Copy->Def(), nullptr);
}

TEST_F(ModelDuplicationTest, TheSourceOutlivesItsFreedCopy) {
  TVexarisModel* Copy = Duplicate();
  ASSERT_NE(Copy, nullptr);
  ASSERT_NE(Copy->AnimationManager()->PlayAnimation("Wave"), nullptr);
  delete Copy;
  ExpectWavePose(*Original, 500, 22.5);
}

// Both models play on their own: the copy's joints move only the copy's mesh.
TEST_F(ModelDuplicationTest, SourceAndCopyPlayIndependently) {
  TVexarisModel* Copy = Duplicate();
  ASSERT_NE(Copy, nullptr);
  ExpectWavePose(*Copy, 1000, 45);
  TVexarisMesh* SourceBody = MeshNamed(*Original, "Body");
  // The source never played: its mesh still shows the bind pose.
  ExpectDuplicateNear(SourceBody->MeshData()->VertexBuffer().Vertices(2), Spec.Positions[2]);
  EXPECT_FALSE(Original->AnimationManager()->GetAnimation("Wave")->IsRunning());
}

}  // namespace
}  // namespace Vexaris
