#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "assets/Vexaris.AssetsManager.h"
#include "models/ModelsTestSupport.h"
#include "models/SkinnedModelFixture.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "ui/Animations.h"

namespace Vexaris {
namespace {

using namespace Testing;

// The puppet with extra child meshes of the given names.
TModelDef* PuppetWith(const std::vector<std::string>& AMeshes) {
  TModelDef* D = BuildSkinnedModel();
  for (const std::string& N : AMeshes) {
    auto* M = new TMeshDef(D);
    M->Id = N;
    D->AddChild(M);
  }
  return D;
}

std::set<std::string> ChildNames(TVexarisModel& AModel) {
  std::set<std::string> R;
  for (TFmxObject* C : AModel.ChildrenList())
    if (auto* V = dynamic_cast<TVexarisControl*>(C)) R.insert(V->QualifiedName());
  return R;
}

class ModelTest : public ::testing::Test {
protected:
  void Tick(std::uint64_t AMs) {
    Clock.AdvanceMs(AMs);
    TAnimationTimer::ProcessAnimations();
  }
  // Plays Wave for 1 s on AModel and checks the skinned Body against the formula.
  void ExpectWaveSkins(TVexarisModel& AModel) {
    TVexarisAnimation* Wave = AModel.AnimationManager()->GetAnimation(std::string("Wave"));
    ASSERT_NE(Wave, nullptr);
    Wave->Stop();
    ASSERT_EQ(AModel.AnimationManager()->PlayAnimation("Wave"), Wave);
    Tick(1000);
    FirstArmature(AModel)->AnimateSkin(nullptr);
    TVexarisMesh* Body = MeshNamed(AModel, "Body");
    ASSERT_NE(Body, nullptr);
    const TSkinnedModelSpec S;
    const TReferenceSkin Ref = PuppetReference(45);
    for (std::size_t I = 0; I < S.Positions.size(); ++I) {
      const TPoint3D Want = Ref.Skin(S.Positions[I], S.Weights[I]);
      const TPoint3D Got = Body->MeshData()->VertexBuffer().Vertices(int(I));
      EXPECT_NEAR(Got.X, Want.X, 1e-4f);
      EXPECT_NEAR(Got.Y, Want.Y, 1e-4f);
    }
  }
  TManualClock Clock;
};

// Models among siblings under one owner: what each refers to (its wireframe material, an
// interpolator, its assets manager) is dropped when it is freed, whether it shares the model's
// owner or lives elsewhere.
TEST_F(ModelTest, ModelsAmongSiblingsDropWhatTheyReferToWhenItIsFreed) {
  TComponent Owner(nullptr);
  TComponent Elsewhere(nullptr);
  auto* Model = new TVexarisModel(&Owner);
  new TVexarisModel(&Owner);
  auto* Wireframe = new TVexarisDefaultMaterialSource(&Owner);
  auto* Track = new TPoint3DKeyAnimation(&Elsewhere);
  auto* Assets = new TVexarisAssetsManager(&Owner);
  Model->FreeWireframeMaterial();
  Model->SetWireframeMaterial(Wireframe);
  Model->AddInterpolator("Track", Track);
  Model->SetAssetsManager(Assets);
  ASSERT_EQ(Model->AssetsManager(), Assets);
  // A sibling comes and goes: the owner decides again who hears it.
  delete new TComponent(&Owner);
  delete Wireframe;
  EXPECT_EQ(Model->WireframeMaterial(), nullptr);
  delete Track;
  EXPECT_EQ(Model->FindInterpolator("Track"), nullptr);
  EXPECT_EQ(Model->Interpolators().Count(), 0u);
  delete Assets;
  EXPECT_EQ(Model->AssetsManager(), nullptr);
}

// Models loaded from one definition share it: letting go of one (freeing or clearing it) leaves
// the definition to the others, and the last one frees it.
TEST_F(ModelTest, ModelsLoadedFromOneDefinitionShareIt) {
  const struct {
    const char* Name;
    std::function<void(std::unique_ptr<TVexarisModel>&)> LetGo;
  } Cases[] = {
      {"freed", [](std::unique_ptr<TVexarisModel>& M) { M.reset(); }},
      {"cleared", [](std::unique_ptr<TVexarisModel>& M) { M->Clear(); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TModelDef* Def = BuildSkinnedModel();
    const TDefRef<TModelDef> Alive(Def);
    std::unique_ptr<TVexarisModel> First(TVexarisModel::LoadNewModelFromDef(nullptr, Def, TAnimationCachingFlags{}));
    std::unique_ptr<TVexarisModel> Second(TVexarisModel::LoadNewModelFromDef(nullptr, Def, TAnimationCachingFlags{}));
    C.LetGo(First);
    ASSERT_TRUE(Alive) << "the definition was freed while a model still uses it";
    ExpectWaveSkins(*Second);
    Second.reset();
    if (First) First.reset();
    EXPECT_FALSE(Alive) << "the last model did not free the definition";
  }
}

// A second load into a model replaces what it showed; a load that fails leaves it as it was.
TEST_F(ModelTest, ALoadReplacesTheModelOrLeavesItAsItWas) {
  const std::string First = KmdBytes(*std::unique_ptr<TModelDef>(PuppetWith({"Eye"})), TVexarisKMDFormat::JSONFormat, {});
  const std::string Second =
      KmdBytes(*std::unique_ptr<TModelDef>(PuppetWith({"Eye", "Tail"})), TVexarisKMDFormat::BSONFormat, {});
  TVexarisModel Model(nullptr);
  TStringStream S1(First);
  Model.LoadFromStream(nullptr, &S1, "first.kmd", {});
  TModelDef* const FirstDef = Model.ModelDef();
  const TDefRef<TModelDef> FirstAlive(FirstDef);
  TStringStream S2(Second);
  ASSERT_NO_THROW(Model.LoadFromStream(nullptr, &S2, "second.kmd", {}));
  EXPECT_EQ(ChildNames(Model), (std::set<std::string>{"Body", "Eye", "Tail", "Rig"}));
  EXPECT_EQ(Model.AnimationManager()->Animations().Count(), 1);
  EXPECT_FALSE(FirstAlive) << "the definition the model let go of is kept";
  ExpectWaveSkins(Model);

  // Loads that fail: a file that does not read, and a definition whose build fails (its skin's
  // target is no mesh of the model).
  TMeshDef Ghost(nullptr);
  Ghost.Id = "Ghost";
  const struct {
    const char* Name;
    std::function<void()> Load;
  } Failures[] = {
      {"unreadable file",
       [&] {
         TStringStream S("not a model");
         Model.LoadFromStream(nullptr, &S, "broken.kmd", {});
       }},
      {"build fails",
       [&] {
         TModelDef* Bad = PuppetWith({"Fin"});
         (*Bad->Armatures())[0]->Controllers()[0]->Target = &Ghost;
         Model.LoadFromDefinition(Bad);
       }},
  };
  for (const auto& F : Failures) {
    SCOPED_TRACE(F.Name);
    TModelDef* const Before = Model.ModelDef();
    EXPECT_THROW(F.Load(), Exception);
    EXPECT_EQ(Model.ModelDef(), Before);
    EXPECT_EQ(ChildNames(Model), (std::set<std::string>{"Body", "Eye", "Tail", "Rig"}));
    ExpectWaveSkins(Model);
  }
}

// The project's chair document holds a property "Scale" = 2.0, a number where a model takes a
// point: loaded into a model, it is skipped with a log line naming it and its type, and the rest
// loads (its meshes, the properties that fit).
TEST_F(ModelTest, AStoredPropertyOfAnotherTypeIsSkippedAndTheRestLoads) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  TValue Scale;
  ASSERT_TRUE(Def->Properties().TryGetValue("Scale", Scale));
  ASSERT_EQ(Scale.Kind(), tkFloat);
  Def->Properties().AddOrSetValue("Opacity", TValue(0.5f));
  Def->Properties().AddOrSetValue("Visible", TValue(std::string("yes")));
  TLogCapture Log;
  std::unique_ptr<TVexarisModel> Model;
  ASSERT_NO_THROW(Model.reset(TVexarisModel::LoadNewModelFromDef(nullptr, Def.release(), TAnimationCachingFlags{})));
  EXPECT_EQ(Model->Scale().Point().X, 1.0f);
  EXPECT_EQ(Model->Opacity(), 0.5f);
  EXPECT_TRUE(Model->Visible());
  EXPECT_TRUE(ChildNames(*Model).count("Seat")) << "the chair's meshes did not load";
  EXPECT_TRUE(Log.Contains("property \"Scale\" skipped: a value of type " + Scale.TypeInfo()->Name + " does not fit it"));
  EXPECT_TRUE(Log.Contains("property \"Visible\" skipped"));
}

}  // namespace
}  // namespace Vexaris
