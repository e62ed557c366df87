#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

std::uint64_t CountedWork() {
  return WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons);
}

std::string Numbered(const char* APrefix, int AIndex) { return APrefix + std::to_string(AIndex); }

// A model of one mesh "Body" and an armature "Rig" with the root joint "Root".
struct TRig {
  TMeshDef* Body;
  TArmatureDef* Armature;
  TJointDef* Root;
};

TRig AddRig(TModelDef& AModel) {
  auto* body = new TMeshDef(&AModel);
  body->Id = "Body";
  AModel.AddChild(body);
  auto* armature = new TArmatureDef(&AModel);
  armature->Id = "Rig";
  AModel.AddArmature(armature);
  auto* root = new TJointDef(armature);
  root->Id = "Root";
  armature->SetRoot(root);
  return {body, armature, root};
}

TControllerDef* AddSkinnedController(TModelDef& AModel, const TRig& ARig, const std::string& AId) {
  auto* controller = new TControllerDef(ARig.Body);
  controller->Id = AId;
  AModel.AddController(controller);
  auto* skin = new TSkinDef(controller);
  skin->Id = AId + "Skin";
  controller->SetSkin(skin);
  skin->AddSkeleton(new TJointRefDef(ARig.Root, controller, true));
  return controller;
}

// One repeated element: Build adds ACount of it in code (each add also asks for what it adds, as
// a builder checking for duplicates would), Check looks at the model read back.
struct TCase {
  const char* Name;
  std::function<void(TModelDef&, int)> Build;
  std::function<void(TModelDef&, int)> Check;
};

// A model with ACount of one element, built in code and read from its document, costs about
// twice the work for twice the count: every look-up an add or a read makes (a stage's or track's
// Id, a skin's joint, a controller of an armature, a behaviour or sub-material a reference names,
// a child or armature already held) goes through an index instead of a walk of what is there.
TEST(LookUpCost, BuildingAndReadingGrowLinearlyWithOneRepeatedElement) {
  const TCase Cases[] = {
      {"stages of one animation",
       [](TModelDef& M, int N) {
         auto* animation = M.AddEmptyAnimation("Walk");
         for (int i = 0; i < N; ++i) {
           auto* stage = new TAnimationStageDef(animation);
           stage->Id = Numbered("S", i);
           animation->AddStage(stage);
           ASSERT_EQ(animation->FindStageById(stage->Id), stage);
         }
       },
       [](TModelDef& M, int N) {
         TAnimationDef* animation = M.FindAnimationById("Walk");
         ASSERT_NE(animation, nullptr);
         ASSERT_EQ(animation->Stages().size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(animation->FindStageById(Numbered("S", i)), animation->Stages()[std::size_t(i)].get());
         auto* twin = new TAnimationStageDef(animation);
         twin->Id = "S0";
         try {
           animation->AddStage(twin);
           ADD_FAILURE() << "a second S0 was added";
         } catch (const Exception& E) {
           EXPECT_EQ(E.Message(), "TAnimationDef: Stage with id S0 already exists");
         }
       }},
      {"links of one skin",
       [](TModelDef& M, int N) {
         const TRig rig = AddRig(M);
         TSkinDef* skin = AddSkinnedController(M, rig, "Ctrl")->Skin();
         for (int i = 0; i < N; ++i) {
           auto joint = std::make_unique<TJointDef>(rig.Armature);
           joint->Id = Numbered("J", i);
           joint->SetParent(rig.Root);
           TJointDef* raw = rig.Root->AddJoint(std::move(joint));
           TJointRefDef* ref = skin->LinkJoint(raw);
           ASSERT_EQ(skin->LinkJoint(raw), ref);
           ASSERT_EQ(skin->LinkJoint(ref), ref);
         }
       },
       [](TModelDef& M, int N) {
         const TSkinDef* skin = M.FindControllerById("Ctrl", true)->Skin();
         ASSERT_EQ(skin->LinkedJoints().size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) {
           const TJointDef* joint = M.FindJointById(Numbered("J", i));
           ASSERT_NE(joint, nullptr);
           EXPECT_EQ(skin->GetJointRef(joint), skin->LinkedJoints()[std::size_t(i)].get());
           EXPECT_EQ(skin->GetJointIndex(Numbered("J", i)), i);
         }
       }},
      {"tracks of one stage",
       [](TModelDef& M, int N) {
         auto* animation = M.AddEmptyAnimation("Walk");
         auto* stage = new TAnimationStageDef(animation);
         stage->Id = "Stage";
         animation->AddStage(stage);
         for (int i = 0; i < N; ++i) {
           auto* track = new TPoint3DInterpolatorDef(stage);
           track->Id = Numbered("T", i);
           track->AddKey(0, TPoint3D::Create(float(i), 0, 0), TInterpolationType::Linear);
           stage->AddInterpolator(track);
           ASSERT_EQ(stage->FindInterpolatorById(track->Id), track);
         }
       },
       [](TModelDef& M, int N) {
         const TAnimationStageDef* stage = M.FindAnimationById("Walk")->FindStageById("Stage");
         ASSERT_NE(stage, nullptr);
         ASSERT_EQ(stage->Interpolators().size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(stage->FindInterpolatorById(Numbered("T", i)), stage->Interpolators()[std::size_t(i)].get());
       }},
      {"behaviour references of one material",
       [](TModelDef& M, int N) {
         auto* material = new TMaterialDef(&M, "Wood");
         for (int i = 0; i < N; ++i) {
           TMaterialBehaviourDef* behaviour = M.AddNewMaterialBehaviour();
           behaviour->Id = Numbered("B", i);
           material->AddMaterialBehaviourRef(Numbered("Name", i), behaviour);
         }
       },
       [](TModelDef& M, int N) {
         const TMaterialDef* material = M.GetMaterial("Wood");
         ASSERT_NE(material, nullptr);
         ASSERT_NE(material->BehaviourRefs(), nullptr);
         ASSERT_EQ(material->BehaviourRefs()->size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7)
           EXPECT_EQ((*material->BehaviourRefs())[std::size_t(i)]->Reference.Get(), M.Behaviours()[std::size_t(i)].get());
       }},
      {"mesh references to sub-materials",
       [](TModelDef& M, int N) {
         TMaterialDef* layers[2] = {new TMaterialDef(&M, "Layers0"), new TMaterialDef(&M, "Layers1")};
         for (TMaterialDef* layered : layers) layered->Kind = mkLayered;
         for (int i = 0; i < N; ++i) {
           auto* layer = new TMaterialDef();
           layer->Id = Numbered("L", i);
           layers[i % 2]->AddLayeredMaterial(layer);
           auto* mesh = new TMeshDef(&M);
           mesh->Id = Numbered("M", i);
           mesh->SetMaterialReference(layer);
           ASSERT_EQ(M.AddChild(mesh), i);
         }
       },
       [](TModelDef& M, int N) {
         ASSERT_TRUE(M.UnresolvedReferences().empty());
         ASSERT_EQ(M.Children()->size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) {
           const auto* mesh = dynamic_cast<const TMeshDef*>((*M.Children())[std::size_t(i)].get());
           ASSERT_NE(mesh, nullptr);
           ASSERT_NE(mesh->Material(), nullptr);
           const TMaterialDef* layer = mesh->Material()->Reference.Get();
           ASSERT_NE(layer, nullptr);
           EXPECT_EQ(layer->Id, Numbered("L", i));
           EXPECT_EQ(layer, M.GetMaterial(Numbered("Layers", i % 2))->GetLayeredMaterial(layer->Id));
         }
       }},
      {"controllers of one armature",
       [](TModelDef& M, int N) {
         const TRig rig = AddRig(M);
         for (int i = 0; i < N; ++i) {
           TControllerDef* controller = AddSkinnedController(M, rig, Numbered("C", i));
           rig.Armature->AddController(controller);
           rig.Armature->AddController(controller);
         }
       },
       [](TModelDef& M, int N) {
         const TArmatureDef* armature = M.FindArmatureById("Rig");
         ASSERT_NE(armature, nullptr);
         const std::vector<TControllerDef*> controllers = armature->Controllers();
         ASSERT_EQ(controllers.size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(controllers[std::size_t(i)], M.FindControllerById(Numbered("c", i), false));
       }},
      {"armatures of one model",
       [](TModelDef& M, int N) {
         for (int i = 0; i < N; ++i) {
           auto* armature = new TArmatureDef(&M);
           armature->Id = Numbered("A", i);
           M.AddArmature(armature);
           M.AddArmature(armature);
         }
       },
       [](TModelDef& M, int N) {
         ASSERT_EQ(M.Armatures()->size(), std::size_t(N));
         EXPECT_EQ(M.FindArmatureById(Numbered("A", N - 1)), (*M.Armatures())[std::size_t(N - 1)].get());
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::uint64_t built[2] = {}, read[2] = {};
    for (int round = 0; round < 2; ++round) {
      const int count = 1500 << round;
      TModelDef source;
      source.Id = "Crowd";
      WorkCount::Reset();
      C.Build(source, count);
      built[round] = CountedWork();
      if (HasFatalFailure()) break;
      const std::string text = source.ToJSON()->ToJSON();
      TModelDef back;
      WorkCount::Reset();
      back.FromJSON(ParseObject(text).get());
      read[round] = CountedWork();
      C.Check(back, count);
      if (HasFatalFailure()) break;
    }
    EXPECT_GT(built[0], 0u);
    EXPECT_GT(read[0], 0u);
    EXPECT_LE(double(built[1]) / double(built[0]), 2.5) << "built: " << built[0] << " -> " << built[1];
    EXPECT_LE(double(read[1]) / double(read[0]), 2.5) << "read: " << read[0] << " -> " << read[1];
  }
}

// Ids are plain fields: a definition renamed or freed after it was indexed is never answered for
// a name it no longer has, the name it gave up is free again, and the definitions added since are
// found too.
TEST(LookUpCost, RenamedAndFreedDefinitionsAreFoundAsAScanFindsThem) {
  TModelDef model;
  auto* animation = model.AddEmptyAnimation("Walk");
  TAnimationStageDef* stages[3];
  for (int i = 0; i < 3; ++i) {
    stages[i] = new TAnimationStageDef(animation);
    stages[i]->Id = Numbered("S", i);
    animation->AddStage(stages[i]);
  }
  auto* late = new TAnimationStageDef(animation);
  late->Id = "S3";
  animation->AddStage(late);
  stages[1]->Id = "Renamed";
  EXPECT_EQ(animation->FindStageById("S1"), nullptr);
  auto* again = new TAnimationStageDef(animation);
  again->Id = "S1";
  animation->AddStage(again);
  EXPECT_EQ(animation->FindStageById("S1"), again);
  EXPECT_EQ(animation->FindStageById("Renamed"), stages[1]);
  EXPECT_EQ(animation->FindStageById("S3"), late);
  // A stage added twice is refused, also under a new name.
  stages[2]->Id = "Fresh";
  try {
    animation->AddStage(stages[2]);
    ADD_FAILURE() << "added twice";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TAnimationDef: Stage with id Fresh already exists");
  }
  EXPECT_EQ(animation->Stages().size(), 5u);

  // A skin linking a joint that is freed, and a new joint (perhaps at its address) linked after.
  TRig rig = AddRig(model);
  TSkinDef* skin = AddSkinnedController(model, rig, "Ctrl")->Skin();
  auto first = std::make_unique<TJointDef>(rig.Armature);
  first->Id = "Gone";
  TJointRefDef* gone = skin->LinkJoint(first.get());
  EXPECT_EQ(skin->GetJointRef(first.get()), gone);
  first.reset();
  EXPECT_EQ(gone->Joint(), nullptr);
  auto second = std::make_unique<TJointDef>(rig.Armature);
  second->Id = "New";
  EXPECT_EQ(skin->GetJointRef(second.get()), nullptr);
  TJointRefDef* added = skin->LinkJoint(second.get());
  EXPECT_NE(added, gone);
  EXPECT_EQ(skin->GetJointRef(second.get()), added);
  EXPECT_EQ(skin->GetJointIndex(second.get()), 1);
  added->Id = "Again";
  EXPECT_EQ(skin->GetJointIndex("Again"), 1);
  EXPECT_EQ(skin->GetJointIndex("New"), -1);

  // Behaviours removed and renamed.
  TMaterialBehaviourDef* behaviours[3];
  for (int i = 0; i < 3; ++i) {
    behaviours[i] = model.AddNewMaterialBehaviour();
    behaviours[i]->Id = Numbered("B", i);
  }
  EXPECT_EQ(model.FindBehaviourById("B2"), behaviours[2]);
  model.RemoveBehaviourById("B0");
  EXPECT_EQ(model.IndexOfBehaviourById("B2"), 1);
  behaviours[2]->Id = "B1";
  EXPECT_EQ(model.FindBehaviourById("B1"), behaviours[1]);
  behaviours[1]->Id = "X";
  EXPECT_EQ(model.FindBehaviourById("B1"), behaviours[2]);
}

}  // namespace
}  // namespace Vexaris
