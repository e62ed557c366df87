#include <gtest/gtest.h>

#include "models/SkinnedModelFixture.h"
#include "rtl/Exceptions.h"
#include "ui/Animations.h"

namespace Vexaris {
namespace {

using namespace Testing;

void ExpectSkinnedNear(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-4f) {
  EXPECT_NEAR(A.X, B.X, ATolerance);
  EXPECT_NEAR(A.Y, B.Y, ATolerance);
  EXPECT_NEAR(A.Z, B.Z, ATolerance);
}

class SkinningTest : public ::testing::Test {
protected:
  void Load(const TSkinnedModelSpec& ASpec = TSkinnedModelSpec()) {
    Spec = ASpec;
    Model = std::make_unique<TVexarisModel>(nullptr);
    Model->LoadFromDefinition(BuildSkinnedModel(ASpec));
    Body = MeshNamed(*Model, "Body");
    ASSERT_NE(Body, nullptr);
    Rig = FirstArmature(*Model);
    ASSERT_NE(Rig, nullptr);
  }
  // Advances the global animation timer by AMs on the injected clock.
  void Tick(std::uint64_t AMs) {
    Clock.AdvanceMs(AMs);
    TAnimationTimer::ProcessAnimations();
  }
  TPoint3D Vertex(int I) const { return Body->MeshData()->VertexBuffer().Vertices(I); }

  TManualClock Clock;
  TSkinnedModelSpec Spec;
  std::unique_ptr<TVexarisModel> Model;
  TVexarisMesh* Body = nullptr;
  TVexarisArmature* Rig = nullptr;
};

TEST_F(SkinningTest, LoadingBuildsTheJointTreeAndBindsTheMesh) {
  Load();
  ASSERT_EQ(Rig->Skeletons().size(), 1u);
  auto* Root = dynamic_cast<TVexarisJoint*>(Rig->Skeletons()[0]);
  ASSERT_NE(Root, nullptr);
  EXPECT_TRUE(Root->IsSkeletonRoot());
  EXPECT_TRUE(Root->Skinned());
  ASSERT_EQ(Root->Joints().size(), 1u);
  TVexarisJoint* Arm = Root->Joints()[0];
  EXPECT_EQ(Arm->QualifiedName(), "Arm");
  EXPECT_FALSE(Arm->IsSkeletonRoot());
  EXPECT_EQ(Arm->Armature(), Rig);
  // Only descendants are searched.
  EXPECT_EQ(Arm->FindJoint(static_cast<TJointDef*>(Arm->Def())), nullptr);
  EXPECT_EQ(Root->FindJoint(static_cast<TJointDef*>(Arm->Def())), Arm);
  ASSERT_EQ(Rig->Meshes().size(), 1u);
  EXPECT_EQ(Rig->Meshes()[0], Body);
  ASSERT_NE(Body->VertexJoints(), nullptr);
  EXPECT_EQ(Body->VertexJoints()->Count(), 5);
  EXPECT_EQ(Body->VertexJoints()->GetItem(1).JointsCount, 2);
  // ShowJoint on the root reaches every joint; on a child only its sub-tree.
  Arm->SetShowJoint(true);
  EXPECT_FALSE(Root->ShowJoint());
  EXPECT_TRUE(Arm->Joints()[0]->ShowJoint());
  Model->SetShowJoints(true);
  EXPECT_TRUE(Root->ShowJoint());
  EXPECT_TRUE(Model->ShowJoints());
}

// The skinned positions follow the independent linear-blend formula at several times of a
// playing animation (weights that do not sum to one are normalised).
TEST_F(SkinningTest, PlaybackMatchesTheLinearBlendFormula) {
  Load();
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Wave"), nullptr);
  const struct {
    std::uint64_t StepMs;
    double Degrees;
  } Cases[] = {{0, 0}, {500, 22.5}, {500, 45}, {700, 76.5}, {300, 90}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Degrees);
    if (C.StepMs) Tick(C.StepMs);
    Rig->AnimateSkin(nullptr);
    const TReferenceSkin Ref = PuppetReference(C.Degrees);
    for (std::size_t I = 0; I < Spec.Positions.size(); ++I) {
      SCOPED_TRACE(I);
      ExpectSkinnedNear(Vertex(int(I)), Ref.Skin(Spec.Positions[I], Spec.Weights[I]));
    }
  }
  // A stopped, uncached animation leaves the last skinned pose, whatever the joints do.
  TVexarisAnimation* Wave = Model->AnimationManager()->GetCurrent();
  EXPECT_TRUE(Wave->IsRunning());  // the skeleton loops
  Wave->Stop();
  EXPECT_FALSE(Wave->IsRunning());
  const TPoint3D Last = Vertex(2);
  auto* Arm = static_cast<TVexarisJoint*>(Rig->FindJoint(static_cast<TJointDef*>(Rig->Skeletons()[0]->Def())->FindJointById("Arm")));
  Arm->SetTransformMatrix(Translation(5, 0, 0));
  Rig->AnimateSkin(nullptr);
  EXPECT_EQ(Vertex(2), Last);
}

// Two skin controllers on one mesh: the vertices of each follow the formula.
TEST_F(SkinningTest, EveryControllerOfAMeshApplies) {
  TSkinnedModelSpec S;
  S.SecondControllerFrom = 2;
  Load(S);
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Wave"), nullptr);
  Tick(1000);
  Rig->AnimateSkin(nullptr);
  const TReferenceSkin Ref = PuppetReference(45);
  for (std::size_t I = 0; I < Spec.Positions.size(); ++I) {
    SCOPED_TRACE(I);
    ExpectSkinnedNear(Vertex(int(I)), Ref.Skin(Spec.Positions[I], Spec.Weights[I]));
  }
}

// Two skin controllers on one mesh with binds of their own: the second's inverse binds place its
// vertices one unit lower. Each vertex moves with the matrices of the controller that bound it,
// also where both controllers reference the same joint.
TEST_F(SkinningTest, EachControllerSkinsWithItsOwnBinds) {
  TSkinnedModelSpec S;
  S.SecondControllerFrom = 2;
  TModelDef* D = BuildSkinnedModel(S);
  TSkinDef* Second = nullptr;
  for (const auto& C : *D->Controllers())
    if (C->Id == "Ctrl2") Second = C->Skin();
  ASSERT_NE(Second, nullptr);
  const TMatrix3D Down = Translation(0, -1, 0);
  const std::pair<const char*, TMatrix3D> Binds[] = {
      {"Root", TMatrix3D::Identity()}, {"Arm", Translation(1, 0, 0)}, {"Hand", Translation(2, 0, 0)}};
  for (const auto& R : Second->LinkedJoints())
    for (const auto& [Id, Bind] : Binds)
      if (R->Joint()->Id == Id) R->SetInvBindMatrix(Down * Bind.Inverse());
  Spec = S;
  Model = std::make_unique<TVexarisModel>(nullptr);
  Model->LoadFromDefinition(D);
  Body = MeshNamed(*Model, "Body");
  Rig = FirstArmature(*Model);
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Wave"), nullptr);
  for (const auto& [StepMs, Degrees] : {std::pair{0, 0.0}, {1000, 45.0}}) {
    SCOPED_TRACE(Degrees);
    Tick(std::uint64_t(StepMs));
    Rig->AnimateSkin(nullptr);
    const TReferenceSkin Ref = PuppetReference(Degrees);
    for (std::size_t I = 0; I < S.Positions.size(); ++I) {
      SCOPED_TRACE(I);
      const TPoint3D P = I >= S.SecondControllerFrom ? S.Positions[I] + TPoint3D::Create(0, -1, 0) : S.Positions[I];
      ExpectSkinnedNear(Vertex(int(I)), Ref.Skin(P, S.Weights[I]));
    }
  }
}

TEST_F(SkinningTest, SkinVertexEdgeCases) {
  Load();
  Rig->AnimateSkin(nullptr);  // bind pose: every offset is the identity
  TVertexJoints E;
  E.Position = TPoint3D::Create(1, 2, 3);
  auto* Root = static_cast<TJointDef*>(Rig->Skeletons()[0]->Def());
  auto* Arm = Root->FindJointById("Arm");
  // Two joints of weights 0.25 and 0.25 and identity offsets: the position itself.
  E.Add(Root, 0.25f);
  E.Add(Arm, 0.25f);
  ExpectSkinnedNear(Rig->SkinVertex(Body, E), TPoint3D::Create(1, 2, 3));
  // A joint the skeleton does not have is skipped; the others still apply.
  TJointDef Stranger(static_cast<TArmatureDef*>(nullptr));
  TVertexJoints F = E;
  F.Add(&Stranger, 5.0f);
  ExpectSkinnedNear(Rig->SkinVertex(Body, F), TPoint3D::Create(1, 2, 3));
  // No joint at all, or only zero and non-finite weights: the bind position.
  TVertexJoints G;
  G.Position = TPoint3D::Create(4, 5, 6);
  ExpectSkinnedNear(Rig->SkinVertex(Body, G), G.Position);
  G.Add(Root, 0.0f);
  G.Add(Arm, std::nanf(""));
  ExpectSkinnedNear(Rig->SkinVertex(Body, G), G.Position);
}

TEST_F(SkinningTest, AForeignJointInTheVertexListSkipsOnlyThatInfluence) {
  Load();
  TJointDef Stranger(static_cast<TArmatureDef*>(nullptr));
  Body->VertexJoints()->GetItemPtr(2)->Add(&Stranger, 1.0f);
  Model->AnimationManager()->PlayAnimation("Wave");
  Tick(1000);
  EXPECT_NO_THROW(Rig->AnimateSkin(nullptr));
  ExpectSkinnedNear(Vertex(2), PuppetReference(45).Skin(Spec.Positions[2], Spec.Weights[2]));
}

// Skinning keeps what it prepared from the vertex list between passes: a change to the list made
// after a pass shows in the next one.
TEST_F(SkinningTest, AVertexListChangedBetweenPassesSkinsAsChanged) {
  Load();
  Model->AnimationManager()->PlayAnimation("Wave");
  Tick(1000);
  Rig->AnimateSkin(nullptr);
  ExpectSkinnedNear(Vertex(2), PuppetReference(45).Skin(Spec.Positions[2], Spec.Weights[2]));
  // Vertex 2 moves with Root alone from now on.
  TVertexJoints* E = Body->VertexJoints()->GetItemPtr(2);
  E->JointsArray[0] = static_cast<TJointDef*>(Rig->Skeletons()[0]->Def());
  Rig->AnimateSkin(nullptr);
  ExpectSkinnedNear(Vertex(2), Spec.Positions[2]);
}

TEST_F(SkinningTest, ATranslatedJointMovesItsVertexByTheTranslation) {
  Load();
  Model->AnimationManager()->Clear();
  // Arm moved by (1, 0, 0) in armature space: vertex 2 (Arm only) moves by the same.
  auto* Arm = static_cast<TVexarisJoint*>(Rig->FindJoint(static_cast<TJointDef*>(Rig->Skeletons()[0]->Def())->FindJointById("Arm")));
  ASSERT_NE(Arm, nullptr);
  Arm->SetTransformMatrix(Translation(2, 0, 0));
  Rig->AnimateSkin(nullptr);
  ExpectSkinnedNear(Vertex(2), TPoint3D::Create(3, 0, 0));
  ExpectSkinnedNear(Vertex(0), TPoint3D::Create(0, 0, 0));
}

TEST_F(SkinningTest, ControllerIndexLimits) {
  Load();
  auto* Root = static_cast<TVexarisJoint*>(Rig->Skeletons()[0]);
  TControllerDef Ctrl(nullptr);
  Ctrl.Index = 16;
  EXPECT_EQ(Root->GetCurrentOffsetMatrix(&Ctrl), TMatrix3D::Identity());
  const auto MessageOf = [](const std::function<void()>& A) {
    try {
      A();
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(MessageOf([&] { Root->SetLocalBindTransformMatrix(&Ctrl, TMatrix3D::Identity()); }),
            "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
  EXPECT_EQ(MessageOf([&] { Root->PrepareSkinAnimationStep(&Ctrl); }),
            "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");
}

TEST_F(SkinningTest, AnIndexBeyondTheVertexCountIsReported) {
  TSkinnedModelSpec S;
  S.Weights.push_back({{"Arm", 1}});  // vertex 5 of a mesh of 5: Arm's fifth entry
  try {
    Load(S);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "invalid index on TVertexJointsList (4 / 5");
  }
}

TEST_F(SkinningTest, NoAnimationSkinsWithTheIdentity) {
  Load();
  Model->AnimationManager()->Clear();
  ASSERT_EQ(Model->AnimationManager()->GetCurrent(), nullptr);
  auto* Arm = static_cast<TVexarisJoint*>(Rig->FindJoint(static_cast<TJointDef*>(Rig->Skeletons()[0]->Def())->FindJointById("Arm")));
  Arm->SetTransformMatrix(RotationZDegrees(30) * Translation(1, 0, 0));
  Rig->AnimateSkin(nullptr);
  ExpectSkinnedNear(Vertex(2), PuppetReference(30).Skin(Spec.Positions[2], Spec.Weights[2]));
}

}  // namespace
}  // namespace Vexaris
