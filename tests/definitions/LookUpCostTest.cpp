/*
 * Checks two sides of the look-ups a model definition makes by Id or by pointer: what they cost
 * and what they answer. The cost tests do the same job at a count and at double that count, read a
 * global work counter after each, and bound the ratio, so a look-up that walks a list shows up as
 * growth near four instead of two. The answer tests rename, swap, free and remove definitions
 * behind the back of whatever index exists, then compare each look-up with the result expected
 * from the current Ids in list order. The counter is shared state, so it has to be reset directly
 * before the measured step and read directly after it. Definitions are made with plain new and
 * handed to the model, and the tests keep raw pointers only to compare identities.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Text.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Adds both counters, so work counts whether a look-up steps through nodes or compares keys. The
// value runs on from the last WorkCount::Reset, which makes it meaningful only when the caller
// reset just before the measured step. Counting work instead of time keeps the ratios independent
// of machine speed and load.
std::uint64_t CountedWork() {
  return WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons);
}

// Gives the Ids that Build and Check must agree on: Numbered("S", 3) is "S3", so Check can
// recompute the Id of the element at position 3 without any list passed between them.
std::string Numbered(const char* APrefix, int AIndex) { return APrefix + std::to_string(AIndex); }

// A model of one mesh "Body" and an armature "Rig" with the root joint "Root".
struct TRig {
  TMeshDef* Body;
  TArmatureDef* Armature;
  TJointDef* Root;
};

// Each part gets its Id before it is attached. The returned pointers are plain ones into AModel,
// so they may be used only while that model lives.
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

// The skin is attached to its controller before the skeleton reference is added, and that
// reference points at the rig's root joint. The skin's Id is derived from the controller's: "C7"
// gets the skin "C7Skin", which keeps the numbered controllers and their skins distinct.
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
  // An ASSERT inside Build or Check leaves only that function, not the test, so the caller has to
  // look at HasFatalFailure after each call.
  std::function<void(TModelDef&, int)> Build;
  std::function<void(TModelDef&, int)> Check;
};

// A model with ACount of one element, built in code and read from its document, costs about
// twice the work for twice the count: every look-up an add or a read makes (a stage's or track's
// Id, a skin's joint, a controller of an armature, a behaviour or sub-material a reference names,
// a child or armature already held) goes through an index instead of a walk of what is there.
TEST(LookUpCost, BuildingAndReadingGrowLinearlyWithOneRepeatedElement) {
  // Each case works at any count of 7 or more. The checks step by N / 7, which is 0 for a smaller
  // N and would loop without end.
  const TCase Cases[] = {
      {"stages of one animation",
       [](TModelDef& M, int N) {
         auto* animation = M.AddEmptyAnimation("Walk");
         for (int i = 0; i < N; ++i) {
           auto* stage = new TAnimationStageDef(animation);
           stage->Id = Numbered("S", i);
           animation->AddStage(stage);
           // Asking after each add is what makes a walk visible: with N stages, look-ups that walk
           // to the newest one take about N * N / 2 steps in total. The index therefore has to
           // take in each new stage without starting over.
           ASSERT_EQ(animation->FindStageById(stage->Id), stage);
         }
       },
       [](TModelDef& M, int N) {
         TAnimationDef* animation = M.FindAnimationById("Walk");
         ASSERT_NE(animation, nullptr);
         ASSERT_EQ(animation->Stages().size(), std::size_t(N));
         // Samples positions spread over the list instead of each one. For N = 1500 the step is
         // 214, giving the eight positions 0, 214, up to 1498. Comparing pointers with the list
         // entry also proves that the order survived the round trip.
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(animation->FindStageById(Numbered("S", i)), animation->Stages()[std::size_t(i)].get());
         auto* twin = new TAnimationStageDef(animation);
         // The stages in this model came from the document, not from calls in the test, so the
         // refusal shows that stages read back count as taken names too.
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
           // AddJoint takes ownership and leaves the unique_ptr empty, so the raw pointer it
           // returns is what the later calls have to use.
           TJointDef* raw = rig.Root->AddJoint(std::move(joint));
           TJointRefDef* ref = skin->LinkJoint(raw);
           // Linking is idempotent: asking again with the joint, or with its own reference, must
           // return the reference made first. Three calls for each joint therefore leave N links,
           // which the check counts.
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
           // Build gave the references no Id of their own, yet after reading they answer to the Id
           // of the joint they link, at the position in which they were linked.
           EXPECT_EQ(skin->GetJointIndex(Numbered("J", i)), i);
         }
       }},
      {"tracks of one stage",
       [](TModelDef& M, int N) {
         auto* animation = M.AddEmptyAnimation("Walk");
         auto* stage = new TAnimationStageDef(animation);
         stage->Id = "Stage";
         // The stage joins the animation while it is still empty, so the tracks are added to a
         // stage already in place.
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
         // Both look-ups are chained, so "Walk" has to be there for this line to run; only the
         // stage is checked for null afterwards.
         const TAnimationStageDef* stage = M.FindAnimationById("Walk")->FindStageById("Stage");
         ASSERT_NE(stage, nullptr);
         ASSERT_EQ(stage->Interpolators().size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(stage->FindInterpolatorById(Numbered("T", i)), stage->Interpolators()[std::size_t(i)].get());
       }},
      {"behaviour references of one material",
       [](TModelDef& M, int N) {
         // No add call follows. The constructor that takes the model and a name registers the
         // material itself, which is why the check can get it by "Wood".
         auto* material = new TMaterialDef(&M, "Wood");
         for (int i = 0; i < N; ++i) {
           // The behaviour enters the model before it has a name and gets its Id on the next line.
           // The look-up has to notice that later naming, and do so N times without scanning the
           // list again each time.
           TMaterialBehaviourDef* behaviour = M.AddNewMaterialBehaviour();
           behaviour->Id = Numbered("B", i);
           ASSERT_EQ(M.FindBehaviourById(behaviour->Id), behaviour);
           material->AddMaterialBehaviourRef(Numbered("Name", i), behaviour);
         }
       },
       [](TModelDef& M, int N) {
         const TMaterialDef* material = M.GetMaterial("Wood");
         ASSERT_NE(material, nullptr);
         ASSERT_NE(material->BehaviourRefs(), nullptr);
         ASSERT_EQ(material->BehaviourRefs()->size(), std::size_t(N));
         // Compares addresses: the reference at position i must have been resolved to the
         // behaviour object at position i of the model just read, not merely to one with equal
         // contents.
         for (int i = 0; i < N; i += N / 7)
           EXPECT_EQ((*material->BehaviourRefs())[std::size_t(i)]->Reference.Get(), M.Behaviours()[std::size_t(i)].get());
       }},
      {"mesh references to sub-materials",
       [](TModelDef& M, int N) {
         // The sub-materials are dealt out in turn to two layered parents, so L4 goes to Layers0
         // and L5 to Layers1. Finding the target of a mesh reference then means looking inside the
         // parents and not only at the model's own list.
         TMaterialDef* layers[2] = {new TMaterialDef(&M, "Layers0"), new TMaterialDef(&M, "Layers1")};
         for (TMaterialDef* layered : layers) layered->Kind = mkLayered;
         for (int i = 0; i < N; ++i) {
           // Made without a model, so it is not registered as a material of its own; it is
           // reachable only through its layered parent.
           auto* layer = new TMaterialDef();
           layer->Id = Numbered("L", i);
           layers[i % 2]->AddLayeredMaterial(layer);
           auto* mesh = new TMeshDef(&M);
           mesh->Id = Numbered("M", i);
           mesh->SetMaterialReference(layer);
           // AddChild returns the position of the added child, so the i-th mesh must report i.
           ASSERT_EQ(M.AddChild(mesh), i);
         }
       },
       [](TModelDef& M, int N) {
         // A reference whose target was not found while reading would be listed here, so an empty
         // list means that each mesh found its sub-material.
         ASSERT_TRUE(M.UnresolvedReferences().empty());
         ASSERT_EQ(M.Children()->size(), std::size_t(N));
         for (int i = 0; i < N; i += N / 7) {
           const auto* mesh = dynamic_cast<const TMeshDef*>((*M.Children())[std::size_t(i)].get());
           ASSERT_NE(mesh, nullptr);
           ASSERT_NE(mesh->Material(), nullptr);
           const TMaterialDef* layer = mesh->Material()->Reference.Get();
           ASSERT_NE(layer, nullptr);
           EXPECT_EQ(layer->Id, Numbered("L", i));
           // Looks the layer up again by way of its parent and expects the same object, which
           // rules out a copy made for the mesh reference.
           EXPECT_EQ(layer, M.GetMaterial(Numbered("Layers", i % 2))->GetLayeredMaterial(layer->Id));
         }
       }},
      {"controllers of one armature",
       [](TModelDef& M, int N) {
         const TRig rig = AddRig(M);
         for (int i = 0; i < N; ++i) {
           TControllerDef* controller = AddSkinnedController(M, rig, Numbered("C", i));
           // Adding the same controller twice must leave one entry. The check expects exactly N
           // controllers, so a duplicate test that fails shows up as a wrong size, and one that
           // walks the list shows up in the cost.
           rig.Armature->AddController(controller);
           rig.Armature->AddController(controller);
         }
       },
       [](TModelDef& M, int N) {
         const TArmatureDef* armature = M.FindArmatureById("Rig");
         ASSERT_NE(armature, nullptr);
         const std::vector<TControllerDef*> controllers = armature->Controllers();
         ASSERT_EQ(controllers.size(), std::size_t(N));
         // The controllers were built as "C0", "C1" and so on but are asked for as "c0", "c1":
         // false as the second argument makes the look-up ignore case.
         for (int i = 0; i < N; i += N / 7) EXPECT_EQ(controllers[std::size_t(i)], M.FindControllerById(Numbered("c", i), false));
       }},
      {"armatures of one model",
       [](TModelDef& M, int N) {
         for (int i = 0; i < N; ++i) {
           auto* armature = new TArmatureDef(&M);
           armature->Id = Numbered("A", i);
           // The second add of the same armature has to be ignored, because the check expects N
           // armatures and not 2 * N.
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
    // Slot 0 holds the work for the base count and slot 1 the work for its double. Both start at
    // zero, so a round cut short leaves a defined value for the checks below.
    std::uint64_t built[2] = {}, read[2] = {};
    for (int round = 0; round < 2; ++round) {
      // Gives 1500 in the first round and 3000 in the second.
      const int count = 1500 << round;
      TModelDef source;
      source.Id = "Crowd";
      // Must come after the model is set up and right before Build, so that only the building is
      // counted.
      WorkCount::Reset();
      C.Build(source, count);
      built[round] = CountedWork();
      if (HasFatalFailure()) break;
      // Writing the document happens before the next reset, so its work falls into neither
      // measurement.
      const std::string text = source.ToJSON()->ToJSON();
      TModelDef back;
      WorkCount::Reset();
      // The parsed document is a temporary that lives until the end of this statement, which is
      // long enough for FromJSON to read it. Parsing starts after the reset, so any work it counts
      // belongs to the read figure.
      back.FromJSON(ParseObject(text).get());
      read[round] = CountedWork();
      C.Check(back, count);
      if (HasFatalFailure()) break;
    }
    // A count of zero would mean that nothing was measured and would leave the ratio below without
    // a usable divisor, so each case has to show some work.
    EXPECT_GT(built[0], 0u);
    EXPECT_GT(read[0], 0u);
    // Linear growth gives 2 and quadratic growth 4. The limit of 2.5 leaves room for fixed costs
    // and for a sorted index: N log N from 1500 to 3000 gives about 2.19.
    EXPECT_LE(double(built[1]) / double(built[0]), 2.5) << "built: " << built[0] << " -> " << built[1];
    EXPECT_LE(double(read[1]) / double(read[0]), 2.5) << "read: " << read[0] << " -> " << read[1];
  }
}

// A definition renamed or freed after it was indexed is never answered for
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
  // Assigns the Id directly, with no call on the animation, after the stage was already added
  // under "S1". The look-ups below have to find this out for themselves.
  stages[1]->Id = "Renamed";
  EXPECT_EQ(animation->FindStageById("S1"), nullptr);
  auto* again = new TAnimationStageDef(animation);
  again->Id = "S1";
  // Accepted only if the name given up by the rename is really free; a stale entry for "S1" would
  // refuse it.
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
  // The five are S0, Renamed, Fresh, S3 and the new S1. The refused second add must not have left
  // an entry behind.
  EXPECT_EQ(animation->Stages().size(), 5u);

  // A skin linking a joint that is freed, and a new joint (perhaps at its address) linked after.
  TRig rig = AddRig(model);
  TSkinDef* skin = AddSkinnedController(model, rig, "Ctrl")->Skin();
  // The joint stays owned by the test and is not added under the rig's root, so it can be freed
  // while the skin still links it.
  auto first = std::make_unique<TJointDef>(rig.Armature);
  first->Id = "Gone";
  TJointRefDef* gone = skin->LinkJoint(first.get());
  EXPECT_EQ(skin->GetJointRef(first.get()), gone);
  first.reset();
  // The reference outlives its joint and is told of the joint's end, so it reads as null instead
  // of keeping a dangling pointer.
  EXPECT_EQ(gone->Joint(), nullptr);
  auto second = std::make_unique<TJointDef>(rig.Armature);
  second->Id = "New";
  // If the allocator hands out the freed joint's address again, an index keyed by address would
  // answer with the old reference. Only a joint that was itself linked may be found.
  EXPECT_EQ(skin->GetJointRef(second.get()), nullptr);
  TJointRefDef* added = skin->LinkJoint(second.get());
  EXPECT_NE(added, gone);
  EXPECT_EQ(skin->GetJointRef(second.get()), added);
  // The reference to the freed joint keeps position 0, so the new one comes second.
  EXPECT_EQ(skin->GetJointIndex(second.get()), 1);
  added->Id = "Again";
  EXPECT_EQ(skin->GetJointIndex("Again"), 1);
  // The look-up by Id goes by the reference's own Id, not the joint's: the joint is still called
  // "New", but its reference is now "Again".
  EXPECT_EQ(skin->GetJointIndex("New"), -1);

  // Behaviours removed and renamed.
  TMaterialBehaviourDef* behaviours[3];
  for (int i = 0; i < 3; ++i) {
    behaviours[i] = model.AddNewMaterialBehaviour();
    behaviours[i]->Id = Numbered("B", i);
  }
  EXPECT_EQ(model.FindBehaviourById("B2"), behaviours[2]);
  model.RemoveBehaviourById("B0");
  // Removing B0 moves the rest forward, so B2 goes from position 2 to 1. An index that remembers
  // positions has to follow.
  EXPECT_EQ(model.IndexOfBehaviourById("B2"), 1);
  // Two behaviours now share "B1". The earlier one in the list answers, and once it is renamed to
  // "X" the later one has to take over, although nothing was added or removed in between.
  behaviours[2]->Id = "B1";
  EXPECT_EQ(model.FindBehaviourById("B1"), behaviours[1]);
  behaviours[1]->Id = "X";
  EXPECT_EQ(model.FindBehaviourById("B1"), behaviours[2]);
}


// Every list a look-up by Id serves, driven through its public calls. A look-up finds the first
// definition whose Id is the one asked for now: the contract is a plain scan of the list.
struct TIdWorld {
  // Declared first and therefore destroyed last: the joints held further down are freed while the
  // skin that links them still exists.
  TModelDef Model;
  TAnimationDef* Animation = nullptr;
  TAnimationStageDef* Stage = nullptr;
  TRig Rig{};
  TSkinDef* Skin = nullptr;
  // Owns the joints made for the skin links, which belong to no parent joint. A joint has to stay
  // alive here, because a freed one would empty its reference.
  std::vector<std::unique_ptr<TJointDef>> Joints;

  // Starts each list with known neighbours. "Walk" and "Stage" are also in the pool of Ids the
  // random test draws from, so even a first add can collide: a stage called "Stage" is refused at
  // once.
  TIdWorld() {
    Animation = Model.AddEmptyAnimation("Walk");
    Stage = new TAnimationStageDef(Animation);
    Stage->Id = "Stage";
    Animation->AddStage(Stage);
    Rig = AddRig(Model);
    Skin = AddSkinnedController(Model, Rig, "Ctrl")->Skin();
  }
};

struct TIdList {
  const char* Name;
  // Nil when the add is refused (stages refuse a second of one Id).
  std::function<TCustomDef*(TIdWorld&, const std::string&)> Add;
  // Has to return the list in its own order and read it afresh at each call, since the expected
  // answer is the first match in that order.
  std::function<std::vector<TCustomDef*>(TIdWorld&)> Items;
  std::function<TCustomDef*(TIdWorld&, const std::string&)> Find;
  std::function<void(TIdWorld&, TCustomDef*)> Remove;  // none where the list has no removal
  // These three flags describe how a list departs from a plain exact scan. FirstByScan applies the
  // first two, while the last one decides when Add is expected to return null.
  bool IgnoresCase = false;
  bool EmptyFindsNone = false;
  bool RefusesDuplicates = false;
};

template <class T>
std::vector<TCustomDef*> ItemsOf(const TDefList<T>* AList) {
  std::vector<TCustomDef*> result;
  // Some lists are handed over as pointers, and a null one counts as empty here.
  if (AList)
    for (const auto& item : *AList) result.push_back(item.get());
  return result;
}

// The entries are filled by position: name, Add, Items, Find, Remove, then the flags in the order
// of their declaration. An entry ending in nullptr, false, false, true thus has no removal,
// matches exactly, allows the empty Id and refuses duplicates.
std::vector<TIdList> IdLists() {
  return {
      {"stages",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* stage = new TAnimationStageDef(W.Animation);
         // Named before it is added, because AddStage checks the Id at that moment.
         stage->Id = AId;
         try {
           W.Animation->AddStage(stage);
           return stage;
         } catch (const Exception& E) {
           EXPECT_EQ(E.Message(), "TAnimationDef: Stage with id " + AId + " already exists");
           return nullptr;
         }
       },
       [](TIdWorld& W) { return ItemsOf(&W.Animation->Stages()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Animation->FindStageById(AId); }, nullptr, false,
       false, true},
      {"tracks",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* track = new TPoint3DInterpolatorDef(W.Stage);
         W.Stage->AddInterpolator(track);
         track->Id = AId;  // named after it was added
         return track;
       },
       [](TIdWorld& W) { return ItemsOf(&W.Stage->Interpolators()); },
       [](TIdWorld& W, const std::string& AId) { return W.Stage->FindInterpolatorById(AId); },
       [](TIdWorld& W, TCustomDef* ADef) { W.Stage->RemoveInterpolator(ADef); }},
      {"behaviours",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         TMaterialBehaviourDef* behaviour = W.Model.AddNewMaterialBehaviour();
         behaviour->Id = AId;
         return behaviour;
       },
       [](TIdWorld& W) { return ItemsOf(&W.Model.Behaviours()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindBehaviourById(AId); },
       [](TIdWorld& W, TCustomDef* ADef) {
         // Removes the first of its Id: the scan after tells whether the right one went.
         W.Model.RemoveBehaviourById(ADef->Id);
       }},
      {"controllers",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* controller = new TControllerDef(W.Rig.Body);
         // Added while unnamed and named afterwards, so the look-up has to pick up an Id set after
         // the add.
         W.Model.AddController(controller);
         controller->Id = AId;
         return controller;
       },
       [](TIdWorld& W) { return ItemsOf(W.Model.Controllers()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindControllerById(AId, false); }, nullptr,
       true},
      {"lights",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         // Relies on the constructor to put the light into the model's list, as no add call
         // follows; the cameras work the same way.
         auto* light = new TLightDef(&W.Model);
         light->Id = AId;
         return light;
       },
       [](TIdWorld& W) { return ItemsOf(W.Model.Lights()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindLightById(AId); }, nullptr},
      {"cameras",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* camera = new TCameraDef(&W.Model);
         camera->Id = AId;
         return camera;
       },
       [](TIdWorld& W) { return ItemsOf(W.Model.Cameras()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindCameraById(AId); }, nullptr},
      {"animations",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* animation = new TAnimationDef(&W.Model);
         W.Model.AddAnimation(animation);
         animation->Id = AId;
         return animation;
       },
       [](TIdWorld& W) { return ItemsOf(W.Model.Animations()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindAnimationById(AId); }, nullptr},
      {"armatures",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* armature = new TArmatureDef(&W.Model);
         W.Model.AddArmature(armature);
         armature->Id = AId;
         return armature;
       },
       [](TIdWorld& W) { return ItemsOf(W.Model.Armatures()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.FindArmatureById(AId); }, nullptr, false,
       true},
      {"materials",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto* material = new TMaterialDef();
         try {
           // The name passed here becomes the material's Id, so none is set beforehand.
           W.Model.AddMaterial(AId, material);
           return material;
         } catch (const EListError& E) {
           EXPECT_EQ(E.Message(), "Duplicates not allowed");
           return nullptr;
         }
       },
       [](TIdWorld& W) { return ItemsOf(&W.Model.Materials()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Model.GetMaterial(AId); }, nullptr, false, false,
       true},
      {"child joints",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         auto joint = std::make_unique<TJointDef>(W.Rig.Armature);
         joint->Id = AId;
         // A refused joint is reported by a null return, not by an exception as with stages and
         // materials, so the result can be passed on as it is.
         return W.Rig.Root->AddJoint(std::move(joint));
       },
       [](TIdWorld& W) {
         std::vector<TCustomDef*> result;
         if (const TJointDef::TJointList* joints = W.Rig.Root->Joints())
           for (const auto& joint : *joints) result.push_back(joint.get());
         return result;
       },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* { return W.Rig.Root->FindJointById(AId); }, nullptr, false,
       false, true},
      {"links of a skin",
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         // Each link needs a fresh joint, since linking a known one returns the existing reference
         // and would add nothing. The Id under test is that of the reference; the joint stays
         // unnamed.
         W.Joints.push_back(std::make_unique<TJointDef>(W.Rig.Armature));
         TJointRefDef* ref = W.Skin->LinkJoint(W.Joints.back().get());
         ref->Id = AId;
         return ref;
       },
       [](TIdWorld& W) { return ItemsOf(&W.Skin->LinkedJoints()); },
       [](TIdWorld& W, const std::string& AId) -> TCustomDef* {
         // Turns the position into the definition at that position, and -1 into null, so that the
         // answer can be compared with the scan like that of the other lists.
         const int index = W.Skin->GetJointIndex(AId);
         return index < 0 ? nullptr : W.Skin->LinkedJoints()[std::size_t(index)].get();
       },
       nullptr},
  };
}

// Supplies the expected answer. It reads the current Ids on each call and keeps nothing between
// calls, so no rename can make it stale.
TCustomDef* FirstByScan(const TIdList& AList, TIdWorld& AWorld, const std::string& AId) {
  if (AList.EmptyFindsNone && AId.empty()) return nullptr;
  for (TCustomDef* def : AList.Items(AWorld))
    if (AList.IgnoresCase ? SameText(def->Id, AId) : def->Id == AId) return def;
  return nullptr;
}

// Random adds, renames (to another's Id, to empty, in another case, back), two definitions
// swapping Ids through a third, chains (one renamed onto another's Id, which then moves on) and
// removals, with no look-up between the renames of a swap or chain: after each, a look-up by Id
// returns the first definition in list order whose Id is the one asked for now, and none when no
// definition has it, as a plain scan from the front finds it.
TEST(IdLookUps, FindTheFirstDefinitionWithTheIdItHasNowAfterAnyRenames) {
  // The pool is small so that collisions are frequent. It holds two spellings that differ only in
  // case, the empty Id, one with a leading space and two names the world already uses.
  const std::vector<std::string> ids = {"a", "A", "b", "c", "q", "q2", "", " a", "Stage", "Walk"};
  for (const TIdList& list : IdLists()) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(list.Name) + " seed " + std::to_string(seed));
      TIdWorld world;
      // Fixed seeds and a plain remainder make each run repeat the same steps: the output of
      // mt19937 is set by the C++ standard, while that of the library's distributions is not.
      std::mt19937 random(seed);
      const auto pick = [&random](std::size_t ACount) { return std::size_t(random() % ACount); };
      std::string done;
      // Stops after the first failing step, so the recorded history in done ends with the
      // operation that broke the look-up.
      for (int step = 0; step < 400 && !HasFailure(); ++step) {
        const std::vector<TCustomDef*> items = list.Items(world);
        const std::string id = ids[pick(ids.size())];
        // Of the ten values, 0 to 3 add, 4 and 5 rename, 6 and 8 chain, 7 swaps and 9 removes. A
        // list without removal renames on 9 instead.
        const unsigned op = random() % 10;
        // An empty list must get an add whatever was drawn, because the other branches pick an
        // item and would take a remainder by zero.
        if (op < 4 || items.empty()) {
          // Has to be asked before the add, as afterwards the new definition would itself be found
          // under this Id.
          TCustomDef* before = FirstByScan(list, world, id);
          TCustomDef* added = list.Add(world, id);
          // Checks both directions: a refusal is expected exactly when the list refuses duplicates
          // and the Id is held, and a list that allows duplicates must accept the add.
          EXPECT_EQ(added == nullptr, list.RefusesDuplicates && before != nullptr) << done;
          done += " add:" + id;
        } else if (op < 6 || (op == 9 && !list.Remove)) {
          TCustomDef* item = items[pick(items.size())];
          done += " rename:" + item->Id + "->" + id;
          item->Id = id;
        } else if (op == 7) {
          TCustomDef* first = items[pick(items.size())];
          TCustomDef* second = items[pick(items.size())];
          done += " swap:" + first->Id + "<->" + second->Id;
          // With "a" and "b", the first goes to "t" and then "b", and the second goes to "a"; for
          // a moment both are "b". If both picks are the same definition, the saved Id restores it
          // at the end.
          const std::string was = first->Id;
          first->Id = "t";
          first->Id = second->Id;
          second->Id = was;
        } else if (op == 8 || op == 6) {
          // Onto the Id another has, which then moves on.
          TCustomDef* item = items[pick(items.size())];
          TCustomDef* holder = items[pick(items.size())];
          const std::string next = ids[pick(ids.size())];
          done += " chain:" + item->Id + "->" + holder->Id + "->" + next;
          item->Id = std::string(holder->Id);
          // With item "a", holder "b" and next "c", the item ends as "b" and the holder as "c", so
          // "b" must now lead to the item. When both picks are the same definition nothing moves
          // on.
          if (holder != item) holder->Id = next;
        } else {
          TCustomDef* item = items[pick(items.size())];
          done += " remove:" + item->Id;
          list.Remove(world, item);
        }
        // Asks for each Id in the pool, not only those just touched, so a rename that disturbs
        // some other entry is caught too. These look-ups also leave any index filled before the
        // next step changes Ids.
        for (const std::string& asked : ids) EXPECT_EQ(list.Find(world, asked), FirstByScan(list, world, asked)) << "\"" << asked << "\" after" << done;
      }
    }
  }
}

// The cases that went wrong: a stage renamed after the next was added is found under its new Id
// and its old Id is free; a second stage of a renamed one's Id is refused; definitions named
// after they were added are found.
TEST(IdLookUps, DefinitionsNamedOrRenamedAfterOthersWereAddedAreFound) {
  TModelDef model;
  TAnimationDef* animation = model.AddEmptyAnimation("Walk");
  const auto add = [animation](const std::string& AId) {
    auto* stage = new TAnimationStageDef(animation);
    stage->Id = AId;
    animation->AddStage(stage);
    return stage;
  };
  TAnimationStageDef* a = add("a");
  add("b");
  a->Id = "c";
  EXPECT_EQ(animation->FindStageById("c"), a);
  EXPECT_EQ(animation->FindStageById("a"), nullptr);
  EXPECT_THROW(add("c"), Exception);
  // The refused stage must not have entered the list.
  EXPECT_EQ(animation->Stages().size(), 2u);
  EXPECT_NO_THROW(add("a"));

  TAnimationDef* second = model.AddEmptyAnimation("Run");
  std::vector<TAnimationStageDef*> stages;
  for (const char* id : {"a", "b", "c"}) {
    stages.push_back(new TAnimationStageDef(second));
    stages.back()->Id = id;
    second->AddStage(stages.back());
  }
  // Renames the first and last stage after the list is complete, with no look-up in between, so
  // that the refusal below has to rest on the current Ids.
  stages[0]->Id = "q";
  stages[2]->Id = "q2";
  auto* q = new TAnimationStageDef(second);
  q->Id = "q";
  EXPECT_THROW(second->AddStage(q), Exception);
  EXPECT_EQ(second->FindStageById("q"), stages[0]);
  EXPECT_EQ(second->FindStageById("q2"), stages[2]);

  TMaterialBehaviourDef* glow = model.AddNewMaterialBehaviour();
  TMaterialBehaviourDef* other = model.AddNewMaterialBehaviour();
  glow->Id = "Glow";
  other->Id = "Other";
  EXPECT_EQ(model.FindBehaviourById("Glow"), glow);
  EXPECT_EQ(model.FindBehaviourById("Other"), other);

  const TRig rig = AddRig(model);
  auto* body = new TControllerDef(rig.Body);
  auto* spare = new TControllerDef(rig.Body);
  model.AddController(body);
  model.AddController(spare);
  body->Id = "CtrlBody";
  EXPECT_EQ(model.FindControllerById("ctrlbody", false), body);

  auto* stage = add("Tracks");
  auto* position = new TPoint3DInterpolatorDef(stage);
  stage->AddInterpolator(position);
  // A second track that stays unnamed, so the named one has to be found beside a neighbour with an
  // empty Id.
  stage->AddInterpolator(new TPoint3DInterpolatorDef(stage));
  position->Id = "Position";
  EXPECT_EQ(stage->FindInterpolatorById("Position"), position);

  // Materials are found by the Id each has now: a renamed one under its new Id only, the first
  // of two with one Id under it, and an Id that frees up goes to the one that has it.
  auto* wood = new TMaterialDef(&model, "Wood");
  auto* iron = new TMaterialDef(&model, "Iron");
  wood->Id = "Oak";
  EXPECT_EQ(model.GetMaterial("Oak"), wood);
  EXPECT_EQ(model.GetMaterial("Wood"), nullptr);
  // Renaming onto a taken Id is allowed and leaves two materials called "Oak"; only adding one is
  // refused. Until wood moves on, iron cannot be reached by its Id.
  iron->Id = "Oak";
  EXPECT_EQ(model.GetMaterial("Oak"), wood);
  EXPECT_EQ(model.GetMaterial("Iron"), nullptr);
  EXPECT_THROW(new TMaterialDef(&model, "Oak"), Exception);
  EXPECT_NO_THROW(new TMaterialDef(&model, "Wood"));
  EXPECT_NO_THROW(new TMaterialDef(&model, "Iron"));
  wood->Id = "Elm";
  EXPECT_EQ(model.GetMaterial("Oak"), iron);
  EXPECT_EQ(model.GetMaterial("Elm"), wood);
  // Two swapping Ids through a third, with no look-up in between.
  auto* x = new TMaterialDef(&model, "x");
  auto* y = new TMaterialDef(&model, "y");
  // After these three assignments x is called "y", y is called "x", and "t" belongs to nobody. An
  // index that drops the entry for an old Id without checking whose it is would lose one of the
  // two.
  x->Id = "t";
  y->Id = "x";
  x->Id = "y";
  EXPECT_EQ(model.GetMaterial("x"), y);
  EXPECT_EQ(model.GetMaterial("y"), x);
  EXPECT_EQ(model.GetMaterial("t"), nullptr);
  // Renamed onto an Id another has, which then moves on.
  auto* z = new TMaterialDef(&model, "z1");
  // For a moment both z and y are called "x". When y then becomes "z", the entry for "x" has to
  // pass to z instead of vanishing with y.
  z->Id = "x";
  y->Id = "z";
  EXPECT_EQ(model.GetMaterial("x"), z);
  EXPECT_EQ(model.GetMaterial("z"), y);
  EXPECT_EQ(model.GetMaterial("z1"), nullptr);
  // A material added under a name takes it as its Id.
  auto* keyed = new TMaterialDef();
  keyed->Id = "Own";
  model.AddMaterial("Key", keyed);
  EXPECT_EQ(keyed->Id, "Key");
  EXPECT_EQ(model.GetMaterial("Key"), keyed);
  EXPECT_EQ(model.GetMaterial("Own"), nullptr);
}


// A document of one element repeated, of each kind a document holds (numbered where Ids must
// differ; references to what is there and to what is not), costs about twice the work read at
// twice the count: every look-up by Id a read makes goes through an index.
TEST(LookUpCost, ReadingAnyOneRepeatedElementGrowsLinearly) {
  // Shared opening for the kinds that need a mesh to target and a skeleton with the root joint
  // "R"; it ends in a comma because the controllers follow it.
  const std::string rig = R"("Children":[{"Id":"Body"}],"Armatures":[{"Id":"Rig","Root":{"Id":"R"}}],)";
  // A document is Head, then the pieces joined by commas, then Tail, so Head must open the
  // brackets that Tail closes.
  struct TKind {
    const char* Name;
    std::string Head;
    std::function<std::string(int)> Piece;
    std::string Tail;
  };
  // Both helpers capture plain character pointers, which is sound because they are given string
  // literals that live as long as the program.
  const auto same = [](const char* APiece) { return [APiece](int) { return std::string(APiece); }; };
  // Puts the number between the two parts: for the cameras, index 7 gives an object whose Id is
  // "C7".
  const auto numbered = [](const char* ABefore, const char* AAfter) {
    return [ABefore, AAfter](int I) { return ABefore + std::to_string(I) + AAfter; };
  };
  const TKind kinds[] = {
      {"lights naming an owner there is not", R"({"Lights":[)", same(R"({"Owner":"Z"})"), "]}"},
      {"cameras naming an owner there is not", R"({"Cameras":[)", same(R"({"Owner":"Z"})"), "]}"},
      {"lights naming their owner", R"({"Children":[{"Id":"Body"}],"Lights":[)", same(R"({"Owner":"Body"})"), "]}"},
      {"lights, numbered, owned by the one before", R"({"Lights":[)", [](int I) {
         // Light 5 names L4 as its owner, which forms one long chain. Light 0 names "L-1", which
         // does not exist, so the chain starts with an owner that cannot be found.
         return R"({"Id":"L)" + std::to_string(I) + R"(","Owner":"L)" + std::to_string(I - 1) + R"("})";
       }, "]}"},
      {"cameras, numbered", R"({"Cameras":[)", numbered(R"({"Id":"C)", R"("})"), "]}"},
      {"animations, numbered", R"({"Animations":[)", numbered(R"({"Id":"A)", R"("})"), "]}"},
      {"stages of one animation", R"({"Animations":[{"Id":"A","Stages":[)", numbered(R"({"Id":"S)", R"("})"), "]}]}"},
      {"stages moving one node", R"({"Children":[{"Id":"Body"}],"Animations":[{"Id":"A","Stages":[)",
       numbered(R"({"Reference":"Body","Id":"S)", R"("})"), "]}]}"},
      {"tracks of one stage", R"({"Animations":[{"Id":"A","Stages":[{"Id":"S","Interpolators":[)",
       same(R"({"Type":"TPoint3DInterpolatorDef","Path":"P"})"), "]}]}]}"},
      {"behaviours", R"({"Behaviours":[)", numbered(R"({"Id":"B)", R"("})"), "]}"},
      {"behaviour references of one material", R"({"Behaviours":[{"Id":"B"}],"Materials":[{"Id":"W","BehaviourRefs":[)",
       same(R"({"Id":"B"})"), "]}]}"},
      {"behaviour references to none", R"({"Materials":[{"Id":"W","BehaviourRefs":[)", same(R"({"Id":"B"})"), "]}]}"},
      {"materials", R"({"Materials":[)", numbered(R"({"Id":"M)", R"("})"), "]}"},
      {"meshes naming a material there is not", R"({"Children":[)", same(R"({"Material":"M"})"), "]}"},
      {"group nodes, numbered", R"({"Children":[)", numbered(R"({"Type":"Vexaris.DefTypes.TGroupDef","Id":"G)", R"("})"), "]}"},
      {"segments naming a node there is not", R"({"Children":[)",
       same(R"({"Type":"Vexaris.DefTypes.TSegmentDef","Reference":"Q"})"), "]}"},
      {"armatures", R"({"Armatures":[)", same("{}"), "]}"},
      {"joints of one root", R"({"Armatures":[{"Id":"Rig","Root":{"Id":"R","Joints":[)", numbered(R"({"Id":"J)", R"("})"),
       "]}}]}"},
      {"controllers of one skeleton", "{" + rig + R"("Controllers":[)", same(R"({"Target":"Body","Skin":{"Skeletons":["R"]}})"),
       "]}"},
      {"links of one skin", "{" + rig + R"("Controllers":[{"Id":"C","Target":"Body","Skin":{"LinkedJoints":[)",
       same(R"({"Joint":"R"})"), "]}}]}"},
      {"controllers an armature lists", R"({"Children":[{"Id":"Body"}],"Armatures":[{"Id":"Rig","Controllers":[)", same(R"("C")"),
       R"(]}],"Controllers":[{"Id":"C","Target":"Body"}]})"},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    std::uint64_t read[2] = {};
    for (int round = 0; round < 2; ++round) {
      // Gives 2000 elements in the first round and 4000 in the second.
      const int count = 2000 << round;
      std::string text = kind.Head;
      // Puts a comma before each piece except the first, so the list is valid without trimming.
      for (int i = 0; i < count; ++i) text += (i ? "," : "") + kind.Piece(i);
      text += kind.Tail;
      // Parsed before the reset, so only the reading by the model is counted. The variable also
      // keeps the document alive during that reading.
      const std::unique_ptr<TJSONObject> document = ParseObject(text);
      TModelDef model;
      WorkCount::Reset();
      try {
        model.FromJSON(document.get());
      } catch (const Exception&) {
        // A refusal costs no more than a load.
      }
      // Read after the try block, so a document that is refused still gets the work done up to the
      // refusal.
      read[round] = CountedWork();
    }
    // A kind may count no work at all, so the divisor is raised to at least 1. The type is spelled
    // out for std::max because the counter and the literal 1 differ in type.
    EXPECT_LE(double(read[1]) / double(std::max<std::uint64_t>(read[0], 1)), 2.5) << "read: " << read[0] << " -> " << read[1];
  }
}

}  // namespace
}  // namespace Vexaris
