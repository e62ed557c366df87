// Every way a model is saved (the KMD exporter in its six body variants, to a stream and to a
// file, and the model's own JSON save) writes only what reads back: joint trees whole, and every
// reference on the definition it holds. What would not is refused naming its place, and nothing
// is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModelsTestSupport.h"
#include "models/SkinnedModelFixture.h"
#include "support/RandomModels.h"

using namespace Vexaris;

namespace {

struct TSavePath {
  std::string Name;
  bool Bson;
  const char* Prefix;  // of every refusal
  // The bytes AModel is saved as; raises as the save does.
  std::function<std::string(TModelDef&)> Save;
  std::function<std::unique_ptr<TModelDef>(const std::string&)> Load;
};

std::unique_ptr<TModelDef> LoadPlain(const std::string& ABytes) {
  auto Model = std::make_unique<TModelDef>();
  TStringStream S(ABytes);
  Model->LoadFromStream(&S, "model.kmd");
  return Model;
}

// A file save runs over an older file, which a refused save must leave as it was; a refused
// stream save must leave the stream empty.
std::string SaveOverOldFile(const std::function<void(const std::string&)>& ASave) {
  Testing::TTempDir Dir;
  const std::string File = Dir.File("model.out");
  const std::string Old = "the file before";
  {
    TFileStream S(File, fmCreate);
    S.WriteBuffer(Old.data(), std::int64_t(Old.size()));
  }
  try {
    ASave(File);
  } catch (const Exception&) {
    EXPECT_EQ(Testing::ReadFileBytes(File), Old) << "a refused save changed the file";
    throw;
  }
  return Testing::ReadFileBytes(File);
}

std::string SaveToEmptyStream(const std::function<void(TStream&)>& ASave) {
  TMemoryStream S;
  try {
    ASave(S);
  } catch (const Exception&) {
    EXPECT_EQ(S.Size(), 0) << "a refused save wrote";
    throw;
  }
  return Testing::StreamBytes(S);
}

const std::vector<TSavePath>& SavePaths() {
  static const std::vector<TSavePath> Paths = [] {
    std::vector<TSavePath> P;
    const auto Kmd = [](const std::string& ABytes) { return Testing::ReadKmd(ABytes); };
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      const auto Exporter = [V](TVexarisKMDExporter& AExporter) {
        AExporter.SetFormat(V.Format);
        AExporter.SetOptions(V.Options);
      };
      const bool Bson = V.Format == TVexarisKMDFormat::BSONFormat;
      P.push_back({std::string("KMD stream, ") + V.Name, Bson, "failed to write KMD file: ",
                   [Exporter](TModelDef& M) {
                     return SaveToEmptyStream([&](TStream& S) {
                       TVexarisKMDExporter E;
                       Exporter(E);
                       E.SaveToStream(&M, &S);
                     });
                   },
                   Kmd});
      P.push_back({std::string("KMD file, ") + V.Name, Bson, "failed to write KMD file: ",
                   [V](TModelDef& M) {
                     return SaveOverOldFile([&](const std::string& F) {
                       TVexarisKMDExporter::SaveModelDefToFile(&M, F, V.Format, V.Options);
                     });
                   },
                   Kmd});
    }
    P.push_back({"model stream", false, "failed to write model file: ",
                 [](TModelDef& M) { return SaveToEmptyStream([&](TStream& S) { M.SaveToStream(&S); }); }, LoadPlain});
    P.push_back({"model file", false, "failed to write model file: ",
                 [](TModelDef& M) { return SaveOverOldFile([&](const std::string& F) { M.SaveToFile(F); }); }, LoadPlain});
    return P;
  }();
  return Paths;
}

// Empty, with ABack read from the file, when the save went through; else its refusal without the
// path's prefix.
std::string SaveAndLoad(const TSavePath& APath, TModelDef& AModel, std::unique_ptr<TModelDef>& ABack) {
  std::string Bytes;
  try {
    Bytes = APath.Save(AModel);
  } catch (const Exception& E) {
    if (!E.Message().starts_with(APath.Prefix)) return "refused without the path's prefix: " + E.Message();
    return E.Message().substr(std::strlen(APath.Prefix));
  }
  ABack = APath.Load(Bytes);
  return {};
}

// Every joint of the model by its place, with its Id: a joint a reader dropped is missing here.
std::vector<std::string> Joints(const TModelDef& AModel) {
  std::vector<std::string> Out;
  Testing::ForEachJoint(AModel, [&](const TJointDef& AJoint, const std::string& APath) {
    Out.push_back(APath + " \"" + AJoint.Id.Text() + "\"");
  });
  return Out;
}

TJointDef* AddJoint(TArmatureDef& AArmature, TJointDef& AParent, const std::string& AId) {
  auto Joint = std::make_unique<TJointDef>(&AArmature);
  Joint->Id = AId;
  Joint->SetParent(&AParent);
  return AParent.AddJoint(std::move(Joint));
}

}  // namespace

// A joint renamed onto a sibling's Id (after it was added, or after a load) would lose itself and
// every joint below it in the reader, which keeps the first child of one Id: every save path
// refuses it, naming the joint and its parent, at the root's children, below them and at the foot
// of a deep chain. Joints sharing an Id with a cousin, or with a sibling's but for case, are no
// siblings of one Id to a reader: they come back whole on every path.
TEST(SavedReferences, JointsRenamedOntoASiblingsIdAreRefusedOrComeBackWhole) {
  // R with children A and B, B with child C; A with children A1 and A2; a chain D0 .. D7 below C
  // whose last joint has children E and F.
  const auto Build = [](TModelDef& AModel) {
    AModel.Id = "Joints";
    AModel.Filename = "model.kmd";
    auto* Arm = new TArmatureDef(&AModel);
    Arm->Id = "Arm";
    AModel.AddArmature(Arm);
    auto* R = new TJointDef(Arm);
    R->Id = "R";
    Arm->SetRoot(R);
    TJointDef* A = AddJoint(*Arm, *R, "A");
    TJointDef* B = AddJoint(*Arm, *R, "B");
    TJointDef* C = AddJoint(*Arm, *B, "C");
    AddJoint(*Arm, *A, "A1");
    AddJoint(*Arm, *A, "A2");
    TJointDef* Chain = C;
    for (int I = 0; I < 8; ++I) Chain = AddJoint(*Arm, *Chain, "D" + std::to_string(I));
    AddJoint(*Arm, *Chain, "E");
    AddJoint(*Arm, *Chain, "F");
  };
  const struct {
    const char* Name;
    const char* Joint;
    const char* NewId;
    const char* Refused;  // nil: comes back
  } Cases[] = {
      {"B onto A below the root", "B", "A", "joint \"A\" has the Id of an earlier child of joint \"R\", which a reader drops"},
      {"A2 onto A1 a level down", "A2", "A1", "joint \"A1\" has the Id of an earlier child of joint \"A\", which a reader drops"},
      {"F onto E at the foot of the chain", "F", "E", "joint \"E\" has the Id of an earlier child of joint \"D7\", which a reader drops"},
      {"C onto its uncle A", "C", "A", nullptr},
      {"A2 onto its cousin C", "A2", "C", nullptr},
      {"B onto A but for case", "B", "a", nullptr},
      {"E onto the root's Id", "E", "R", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TModelDef Built;
    Build(Built);
    const std::vector<std::string> Before = Joints(Built);
    ASSERT_EQ(Before.size(), 16u);
    // As built, and as loaded from a file written before the rename.
    std::unique_ptr<TModelDef> Loaded = LoadPlain(Built.ToJSON()->Format());
    ASSERT_EQ(Joints(*Loaded), Before);
    for (TModelDef* Def : {&Built, Loaded.get()}) {
      SCOPED_TRACE(Def == &Built ? "renamed as built" : "renamed after a load");
      Def->FindJointById(C.Joint)->Id = C.NewId;
      const std::vector<std::string> Want = Joints(*Def);
      for (const TSavePath& P : SavePaths()) {
        SCOPED_TRACE(P.Name);
        std::unique_ptr<TModelDef> Back;
        const std::string Refused = SaveAndLoad(P, *Def, Back);
        if (C.Refused) {
          EXPECT_EQ(Refused, C.Refused);
          continue;
        }
        ASSERT_EQ(Refused, "");
        EXPECT_EQ(Joints(*Back), Want);
      }
    }
  }
}

// A reference whose definition was freed names it by an Id alone, which a reader would take for
// whatever has that Id then, or for none (and a skin's reader refuses a skeleton it does not
// find): for every kind of reference, freed, and freed with its Id then taken by another
// definition, every save path refuses the model, naming the reference and the Id. A stage whose
// joint was freed is written without one (null) and reads back so, never on the new holder of the
// Id.
TEST(SavedReferences, ReferencesToFreedDefinitionsAreRefusedOrReadBackOnNothing) {
  struct TParts {
    TModelDef* Model;
    TArmatureDef* Spare;  // its root "Hip" is what the cases free
    TControllerDef* Ctrl;
  };
  const auto Build = [](TParts& P) {
    P.Model = Testing::BuildSkinnedModel();
    TModelDef& M = *P.Model;
    M.Filename = "model.kmd";
    P.Ctrl = M.FindControllerById("Ctrl", true);
    P.Spare = new TArmatureDef(&M);
    P.Spare->Id = "Spare";
    M.AddArmature(P.Spare);
    auto* Hip = new TJointDef(P.Spare);
    Hip->Id = "Hip";
    P.Spare->SetRoot(Hip);
    for (const char* Id : {"Glow", "Spark"}) M.AddNewMaterialBehaviour()->Id = Id;
    auto* Stone = new TMaterialDef(&M, "Stone");
    Stone->AddMaterialBehaviourRef("Shine", M.FindBehaviourById("Glow"));
    auto* Leg = new TGroupDef(&M);
    Leg->Id = "Leg";
    M.AddChild(Leg);
    auto* Mirror = new TSegmentDef(&M);
    Mirror->Id = "Mirror";
    M.AddChild(Mirror);
    Mirror->ReferenceId = "Leg";
    Mirror->Reference = Leg;
    auto* Cape = new TMeshDef(&M);
    Cape->Id = "Cape";
    M.AddChild(Cape);
    auto* Ctrl3 = new TControllerDef(Cape);
    M.AddController(Ctrl3);
    Ctrl3->Id = "Ctrl3";
    // A layer its layered material owns, which the model finds by its Id.
    auto* Layers = new TMaterialDef(&M, "Layers");
    Layers->Kind = mkLayered;
    auto* Loose = new TMaterialDef();
    Loose->Id = "Loose";
    Layers->AddLayeredMaterial(Loose);
    dynamic_cast<TMeshDef*>(M.FindChildById("Body", true))->SetMaterialReference(Loose);
  };
  const auto NewHip = [](const TParts& P, const char* AId) {
    auto* Root = new TJointDef(P.Spare);
    Root->Id = AId;
    P.Spare->SetRoot(Root);  // frees "Hip"
  };
  const auto NewGroup = [](TModelDef& M, const char* AId) {
    auto* Node = new TGroupDef(&M);
    Node->Id = AId;
    M.AddChild(Node);
  };
  const struct {
    const char* Name;
    std::function<void(TParts&)> Prepare;  // before the model is saved as it is first
    std::function<void(TParts&)> Free;
    std::function<void(TParts&)> Take;  // another definition given the freed Id
    const char* Refused;                // nil: comes back
  } Cases[] = {
      {"a material's behaviour", nullptr, [](TParts& P) { P.Model->RemoveBehaviourById("Glow"); },
       [](TParts& P) { P.Model->FindBehaviourById("Spark")->Id = "Glow"; },
       "material \"Stone\" refers to a behaviour as \"Glow\", which was freed"},
      {"a mesh's material", nullptr, [](TParts& P) { P.Model->GetMaterial("Layers")->ClearLayeredMaterials(); },
       [](TParts& P) { new TMaterialDef(P.Model, "Loose"); },
       "mesh \"Body\" refers to its material as \"Loose\", which was freed"},
      {"a segment's node", nullptr, [](TParts& P) { P.Model->RemoveChild(P.Model->FindChildById("Leg", true)); },
       [&](TParts& P) { NewGroup(*P.Model, "Leg"); }, "segment \"Mirror\" refers to its node as \"Leg\", which was freed"},
      {"a skin's skeleton",
       [](TParts& P) {
         P.Ctrl->Skin()->AddSkeleton(new TJointRefDef(P.Model->FindJointById("Hip"), P.Ctrl, true));
         P.Spare->AddController(P.Ctrl);  // as a reader hands it to the skeleton's armature
       },
       [&](TParts& P) { NewHip(P, "Pelvis"); }, [](TParts& P) { P.Model->FindJointById("Pelvis")->Id = "Hip"; },
       "controller \"Ctrl\" refers to its skeleton as \"Hip\", which was freed"},
      {"a controller's mesh", nullptr, [](TParts& P) { P.Model->RemoveChild(P.Model->FindChildById("Cape", true)); },
       [&](TParts& P) { NewGroup(*P.Model, "Cape"); }, "controller \"Ctrl3\" has no mesh"},
      {"a skin's joint", [](TParts& P) { P.Ctrl->Skin()->LinkJoint(P.Model->FindJointById("Hip")); },
       [&](TParts& P) { NewHip(P, "Pelvis"); }, [](TParts& P) { P.Model->FindJointById("Pelvis")->Id = "Hip"; },
       "controller \"Ctrl\" links the freed joint \"Hip\""},
      {"a stage's joint", [](TParts& P) { (*P.Model->Animations())[0]->Stages()[0]->SetReference(P.Model->FindJointById("Hip")); },
       [&](TParts& P) { NewHip(P, "Pelvis"); }, [](TParts& P) { P.Model->FindJointById("Pelvis")->Id = "Hip"; }, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const bool Taken : {false, true}) {
      SCOPED_TRACE(Taken ? "its Id taken by another" : "its Id free");
      TParts Parts;
      Build(Parts);
      const std::unique_ptr<TModelDef> Owned(Parts.Model);
      if (C.Prepare) C.Prepare(Parts);
      // Saved as it is first, every path takes it, every reference on its definition.
      {
        std::unique_ptr<TModelDef> Back;
        ASSERT_EQ(SaveAndLoad(SavePaths()[0], *Parts.Model, Back), "");
        EXPECT_EQ(Testing::References(*Back), Testing::References(*Parts.Model));
      }
      C.Free(Parts);
      if (Taken) C.Take(Parts);
      const std::vector<std::string> Want = Testing::References(*Parts.Model);
      for (const TSavePath& P : SavePaths()) {
        SCOPED_TRACE(P.Name);
        std::unique_ptr<TModelDef> Back;
        const std::string Refused = SaveAndLoad(P, *Parts.Model, Back);
        if (C.Refused) {
          EXPECT_EQ(Refused, C.Refused);
          continue;
        }
        ASSERT_EQ(Refused, "");
        EXPECT_EQ(Testing::References(*Back), Want);
        EXPECT_EQ((*Back->Animations())[0]->Stages()[0]->Reference(), nullptr);
      }
    }
  }
}

// References a document names by Ids that name nothing (a light's and a camera's owner, a mesh's
// material, a material's behaviour, a segment's node) stay unresolved with their Ids: every save
// path writes those Ids again, so the file reads back with the same references unresolved, and
// a second load and save changes nothing.
TEST(SavedReferences, ReferencesLoadedUnresolvedKeepTheirIdsThroughEverySave) {
  // Written by the model itself, then pointed at Ids nothing has.
  TModelDef Made;
  Made.Id = "Scene";
  Made.Filename = "model.kmd";
  auto* Lamp = new TGroupDef(&Made);
  Lamp->Id = "Lamp";
  Made.AddChild(Lamp);
  auto* Sun = new TLightDef(&Made);
  Sun->Id = "Sun";
  Sun->SetOwnerRef(Lamp);
  auto* Cam = new TCameraDef(&Made);
  Cam->Id = "Cam";
  Cam->SetOwnerRef(Lamp);
  auto* Body = new TMeshDef(&Made);
  Body->Id = "Body";
  Made.AddChild(Body);
  auto* Wood = new TMaterialDef(&Made, "Wood");
  Body->SetMaterialReference(Wood);
  Made.AddNewMaterialBehaviour()->Id = "Glow";
  Wood->AddMaterialBehaviourRef("Shine", Made.FindBehaviourById("Glow"));
  Made.RemoveBehaviourById("Glow");
  auto* Mirror = new TSegmentDef(&Made);
  Mirror->Id = "Mirror";
  Made.AddChild(Mirror);
  Mirror->ReferenceId = "Gone";
  std::string Text = Made.ToJSON()->ToJSON();
  for (const auto& [From, To] : std::vector<std::pair<std::string, std::string>>{
           {"\"Owner\":\"Lamp\"", "\"Owner\":\"Ghost\""}, {"\"Material\":\"Wood\"", "\"Material\":\"Nowhere\""}}) {
    std::size_t At = 0, Count = 0;
    while ((At = Text.find(From, At)) != std::string::npos) {
      Text.replace(At, From.size(), To);
      ++Count;
    }
    ASSERT_GT(Count, 0u) << From;
  }
  const std::unique_ptr<TModelDef> Loaded = LoadPlain(Text);
  // A material's behaviour references are not listed: their material is resolved.
  const std::vector<std::string> Unresolved = Loaded->UnresolvedReferences();
  ASSERT_EQ(Unresolved.size(), 4u);
  const auto Behaviour = [](const TModelDef& M) -> const TBehaviourRefDef& { return *(*M.Materials()[0]->BehaviourRefs())[0]; };
  ASSERT_EQ(Behaviour(*Loaded).Id, "Glow");
  ASSERT_EQ(Behaviour(*Loaded).Reference.Get(), nullptr);
  const auto Owners = [](const TModelDef& M) {
    return std::vector<std::string>{(*M.Lights())[0]->OwnerId(), (*M.Cameras())[0]->OwnerId()};
  };
  ASSERT_EQ(Owners(*Loaded), (std::vector<std::string>{"Ghost", "Ghost"}));
  const std::string Document = Loaded->ToJSON()->ToJSON();
  for (const TSavePath& P : SavePaths()) {
    SCOPED_TRACE(P.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_EQ(SaveAndLoad(P, *Loaded, Back), "");
    EXPECT_EQ(Back->UnresolvedReferences(), Unresolved);
    EXPECT_EQ(Owners(*Back), Owners(*Loaded));
    EXPECT_EQ((*Back->Lights())[0]->GetOwnerRef(), nullptr);
    EXPECT_EQ(Behaviour(*Back).Id, "Glow");
    EXPECT_EQ(Testing::References(*Back), Testing::References(*Loaded));
    if (!P.Bson) {
      EXPECT_EQ(Back->ToJSON()->ToJSON(), Document);
    }
  }
}

// The stored chair document loads, and every save path writes it so that it loads back as the
// same document.
TEST(SavedReferences, StoredDocumentsComeBackUnchangedFromEverySavePath) {
  const std::unique_ptr<TModelDef> Chair = Testing::LoadChair();
  Chair->Filename = "model.kmd";
  const std::vector<std::string> Want = Testing::ValuePairs(*Chair);
  for (const TSavePath& P : SavePaths()) {
    SCOPED_TRACE(P.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_EQ(SaveAndLoad(P, *Chair, Back), "");
    EXPECT_EQ(Testing::PairsDiff(Want, Testing::ValuePairs(*Back)), std::vector<std::string>());
  }
}

// Random models, loaded and then changed as a program may: joints renamed onto a sibling's Id,
// definitions renamed, behaviours removed, nodes and joint trees freed, and their Ids given to
// others. Each save path either refuses the model naming the place, the same on every path, or
// writes it so that it reads back with every reference on the same definition, every joint in
// its place and (from JSON) the same document.
TEST(SavedReferences, RandomModelsChangedAfterALoadComeBackOrAreRefusedOnEveryPath) {
  int Saved = 0, Refused = 0;
  for (std::uint64_t Seed = 1; Seed <= 60; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    Testing::TSeededChoices Choices(Seed);
    std::unique_ptr<TModelDef> Def = Testing::RandomModel(Choices);
    if (!Testing::UnwritablePlaces(*Def).empty()) continue;
    std::unique_ptr<TModelDef> Model;
    try {
      Model = Testing::ReadKmd(Testing::KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, {}));
    } catch (const Exception&) {
      continue;  // refused at save, as the round-trip suite takes
    }
    // Freed Ids, for others to take.
    std::vector<std::string> FreedIds;
    for (std::uint64_t N = 1 + Choices.Below(4); N > 0; --N) {
      switch (Choices.Below(4)) {
        case 0: {  // a joint onto a sibling's Id
          std::vector<TJointDef*> Parents;
          Testing::ForEachJoint(*Model, [&](const TJointDef& AJoint, const std::string&) {
            if (AJoint.Joints() && AJoint.Joints()->size() > 1) Parents.push_back(const_cast<TJointDef*>(&AJoint));
          });
          if (Parents.empty()) break;
          const auto& Children = *Parents[Choices.Below(Parents.size())]->Joints();
          const std::size_t From = Choices.Below(Children.size());
          const std::size_t To = (From + 1 + Choices.Below(Children.size() - 1)) % Children.size();
          Children[To]->Id = Children[From]->Id.Text();
          break;
        }
        case 1:  // a behaviour removed
          if (!Model->Behaviours().empty()) {
            const std::string Id = Model->Behaviours()[Choices.Below(Model->Behaviours().size())]->Id;
            FreedIds.push_back(Id);
            Model->RemoveBehaviourById(Id);
          }
          break;
        case 2: {  // a node freed with its subtree
          std::vector<std::pair<TTransformDef*, TTransformDef*>> Nodes;
          Model->Traverse(true, [&](TTransformDef* AParent, int, TTransformDef* AChild) {
            Nodes.emplace_back(AParent, AChild);
            return true;
          });
          if (Nodes.empty()) break;
          const auto [Parent, Child] = Nodes[Choices.Below(Nodes.size())];
          FreedIds.push_back(Child->Id);
          Parent->RemoveChild(Child);
          break;
        }
        default:  // an armature's joints freed for a new root
          if (const auto* Armatures = Model->Armatures(); Armatures && !Armatures->empty()) {
            TArmatureDef* Armature = (*Armatures)[Choices.Below(Armatures->size())].get();
            if (Armature->Root()) FreedIds.push_back(Armature->Root()->Id);
            auto* Root = new TJointDef(Armature);
            Root->Id = "NewRoot";
            Armature->SetRoot(Root);
            if (!FreedIds.empty() && Choices.Chance(50)) Root->Id = FreedIds.back();
          }
      }
    }
    Testing::RenameSome(Choices, *Model);
    // Freed Ids taken by new definitions.
    for (const std::string& Id : FreedIds) {
      if (Choices.Chance(25)) continue;
      if (Choices.Chance(50)) {
        Model->AddNewMaterialBehaviour()->Id = Id;
      } else {
        auto* Node = new TGroupDef(Model.get());
        Node->Id = Id;
        Model->AddChild(Node);
      }
    }
    const std::vector<std::string> Want = Testing::References(*Model);
    const std::vector<std::string> WantJoints = Joints(*Model);
    std::string First;  // the first path's outcome, which every path must share
    bool Any = false;
    for (const TSavePath& P : SavePaths()) {
      SCOPED_TRACE(P.Name);
      std::unique_ptr<TModelDef> Back;
      std::string Outcome;
      try {
        Outcome = SaveAndLoad(P, *Model, Back);
      } catch (const Exception& E) {
        ADD_FAILURE() << "saved but not read back: " << E.Message();
        continue;
      }
      if (!Any) First = Outcome;
      Any = true;
      EXPECT_EQ(Outcome, First);
      if (!Outcome.empty()) {
        // Named places: what refers to what, or what has whose Id.
        EXPECT_TRUE(Outcome.ends_with("which was freed") || Outcome.ends_with("which a reader takes for another or none") ||
                    Outcome.ends_with("which a reader refuses") || Outcome.ends_with("which a reader drops") ||
                    Outcome.find(" links the freed joint \"") != std::string::npos || Outcome.ends_with(" has no mesh"))
            << Outcome;
        continue;
      }
      EXPECT_EQ(Testing::FirstDifference(Want, Testing::References(*Back)), "");
      EXPECT_EQ(Testing::FirstDifference(WantJoints, Joints(*Back)), "");
      if (!P.Bson) {
        const std::vector<std::string> Diff = Testing::PairsDiff(Testing::Pairs(*Model), Testing::Pairs(*Back));
        EXPECT_TRUE(Diff.empty()) << Diff[0] << "\n" << Diff[1];
      }
    }
    (First.empty() ? Saved : Refused) += 1;
  }
  // Both sides of the contract were taken.
  EXPECT_GT(Saved, 5);
  EXPECT_GT(Refused, 5);
}
