// A model keeps a zipped binary copy of what it loaded and its texture bitmaps with its form,
// names where it comes from (file, or package of an assets manager), stores its display
// switches in its definition, and loads through the loader registry.
#include <gtest/gtest.h>

#include <filesystem>

#include "materials/Vexaris.Material.Default.h"
#include "models/ModelAssetsFixture.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Model.h"
#include "gfx/Controls3D.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

using Testing::StreamBytes;

// The document's pairs; a texture made from the stored bitmaps is a new stand-alone asset with
// an id of its own, so asset ids are left out (the pixels are compared apart).
std::vector<std::string> PairsWithoutAssetIds(const TModelDef& ADef) {
  std::vector<std::string> L = Testing::ValuePairs(ADef);
  std::erase_if(L, [](const std::string& P) { return P.find("/Asset/Id = ") != std::string::npos; });
  return L;
}

class ModelPersistence : public Testing::TModelAssetsFixture {
protected:
  // File name and the colour of pixel (3, 1) of each texture bitmap of ADef.
  static std::vector<std::pair<std::string, TAlphaColor>> Textures(TModelDef& ADef) {
    TVexarisBitmapCache C(nullptr);
    ADef.RequestBitmapCache(&C);
    std::vector<std::pair<std::string, TAlphaColor>> R;
    for (int I = 0; I < C.Count(); ++I)
      R.emplace_back(std::filesystem::path(C.Items(I)->Filename).filename().string(),
                     C.Items(I)->Bitmap() ? Testing::PixelOf(*C.Items(I)->Bitmap(), 3, 1) : 0);
    return R;
  }
};

TEST_F(ModelPersistence, ABinaryCopyInAFormTextLoadsBackEqualWithoutTheFile) {
  const std::string Path = WriteChairWithTexture();
  // A model inside a form: the root holds it as a child.
  auto Root = std::make_unique<TDummy>(nullptr);
  Root->SetName("Root");
  auto* Model = new TVexarisModel(Root.get());
  Model->SetParent(Root.get());
  Model->SetSource(Path);
  ASSERT_NE(Model->ModelDef(), nullptr);
  ASSERT_NE(Model->GetBinaryData(), nullptr);
  const std::vector<std::string> Want = PairsWithoutAssetIds(*Model->ModelDef());
  const auto WantTextures = Textures(*Model->ModelDef());
  ASSERT_EQ(WantTextures, (std::vector<std::pair<std::string, TAlphaColor>>{{"wood.png", Brown}}));
  // The copy is a zipped BSON KMD stream of the loaded definition.
  const std::string Copy = StreamBytes(*Model->GetBinaryData());
  ASSERT_GT(Copy.size(), 32u);
  EXPECT_EQ(Copy[28], 2) << "format byte: BSON";
  EXPECT_EQ(PairsWithoutAssetIds(*Testing::ReadKmd(Copy, Path)), Want);

  // A wireframe source the model owns is its definition's ("Default"), made again from there: not
  // written beside it as a component of its own.
  Model->SetWireframeMaterial(new TVexarisDefaultMaterialSource(Model));
  const std::string Text = WriteComponentText(Root.get());
  EXPECT_EQ(Text.find("TVexarisDefaultMaterialSource"), std::string::npos) << Text.substr(0, 2000);
  EXPECT_NE(Text.find("BinaryData = {"), std::string::npos);
  EXPECT_NE(Text.find("TextureCache = <"), std::string::npos);
  std::filesystem::remove(Path);
  std::filesystem::remove(Dir.File("wood.png"));

  std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
  ASSERT_EQ(Back->ComponentCount(), 1);
  auto* M = dynamic_cast<TVexarisModel*>(Back->Components(0));
  ASSERT_NE(M, nullptr);
  ASSERT_NE(M->ModelDef(), nullptr);
  EXPECT_EQ(M->Source(), Path);
  EXPECT_EQ(Testing::PairsDiff(Want, PairsWithoutAssetIds(*M->ModelDef())), std::vector<std::string>());
  EXPECT_EQ(Textures(*M->ModelDef()), WantTextures);
  EXPECT_EQ(StreamBytes(*M->GetBinaryData()), Copy);
  // The scene nodes come from the copy alone: none of them was stored with the form.
  EXPECT_EQ(M->ChildrenList().size(), Model->ChildrenList().size());

  // The same source again reloads from the copy (the file is gone); the texture cache still
  // owns its bitmaps after the definition that used them was freed.
  M->SetSource(Path);
  ASSERT_NE(M->ModelDef(), nullptr);
  EXPECT_EQ(Testing::PairsDiff(Want, PairsWithoutAssetIds(*M->ModelDef())), std::vector<std::string>());
  EXPECT_EQ(Textures(*M->ModelDef()), WantTextures);
}

TEST_F(ModelPersistence, ANewSourceReplacesTheCopyAndLoadFailuresReachTheCaller) {
  const std::string A = WriteChairWithTexture("a.kmd");
  std::unique_ptr<TModelDef> Other = Testing::LoadSceneChair();
  Other->Properties().AddOrSetValue("Marker", TValue::From(std::string("table")));
  const std::string B = Dir.File("b.kmd");
  TVexarisKMDExporter::SaveModelDefToFile(Other.get(), B, TVexarisKMDFormat::JSONFormat, {});

  TVexarisModel Model(nullptr);
  Model.SetSource(A);
  const std::string CopyA = StreamBytes(*Model.GetBinaryData());
  Model.SetSource(B);
  ASSERT_NE(Model.ModelDef(), nullptr);
  EXPECT_TRUE(Model.ModelDef()->Properties().ContainsKey("Marker"));
  ASSERT_NE(Model.GetBinaryData(), nullptr);
  EXPECT_NE(StreamBytes(*Model.GetBinaryData()), CopyA);
  EXPECT_EQ(Model.TextureCache()->Count(), 0);

  try {
    Model.SetSource(Dir.File("missing.kmd"));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Failed to load model data: ", 0), 0u) << E.what();
  }
  EXPECT_EQ(Model.ModelDef(), nullptr);
  EXPECT_EQ(Model.GetBinaryData(), nullptr);
}

TEST_F(ModelPersistence, AssetsManagerAndPackageNameDecideWhatTheModelShows) {
  const std::string Path = WriteChairWithTexture();
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  auto* Asset = dynamic_cast<TVexarisModelAsset*>(P->AddAssetFromFile(Path));
  ASSERT_NE(Asset, nullptr);

  // A model from its own binary copy names no package: a manager changes nothing for it.
  TVexarisModel FromFile(nullptr);
  FromFile.SetSource(Path);
  TModelDef* Own = FromFile.ModelDef();
  ASSERT_NE(Own, nullptr);
  FromFile.SetAssetsManager(Manager.get());
  EXPECT_EQ(FromFile.ModelDef(), Own);

  // Package name and source first, as a form sets them: the manager then loads the asset's
  // definition, which the model never frees.
  TVexarisModel Packaged(nullptr);
  Packaged.SetPackageName("models");
  Packaged.SetSource(Asset->Filename());
  EXPECT_EQ(Packaged.ModelDef(), nullptr);
  Packaged.SetAssetsManager(Manager.get());
  EXPECT_EQ(Packaged.ModelDef(), Asset->Model());
  EXPECT_EQ(Packaged.Package(), P);
  Packaged.SetPackageName("");
  EXPECT_EQ(Packaged.ModelDef(), nullptr);
  ASSERT_NE(Asset->Model(), nullptr);
  EXPECT_FALSE(Testing::Pairs(*Asset->Model()).empty());

  Packaged.SetPackageName("models");
  EXPECT_EQ(Packaged.ModelDef(), Asset->Model());
  Packaged.SetAssetsManager(nullptr);
  EXPECT_EQ(Packaged.ModelDef(), nullptr);
  EXPECT_EQ(Packaged.PackageName(), "");

  // A manager that goes is forgotten by the models that name it.
  Packaged.SetPackageName("models");
  Packaged.SetAssetsManager(Manager.get());
  FromFile.SetAssetsManager(Manager.get());
  Manager.reset();
  EXPECT_EQ(Packaged.AssetsManager(), nullptr);
  EXPECT_EQ(Packaged.ModelDef(), nullptr);
  EXPECT_EQ(FromFile.AssetsManager(), nullptr);
}

struct TWireframeCase {
  const char* Name;
  bool Wireframe;
  int Material;  // 0 none, 1 the model's own colour material, 2 a default material source child
  bool WantMaterial;
};

TEST_F(ModelPersistence, DisplayKeysGoThroughTheDefinition) {
  constexpr TAlphaColor Green = 0xFF20C040;
  const TWireframeCase Cases[] = {
      {"wireframe off drops the material", false, 1, false},
      {"colour material", true, 1, true},
      {"default material source", true, 2, true},
      {"no material", true, 0, false},
  };
  for (const TWireframeCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TVexarisModel> Model(TVexarisModel::LoadNewModelFromDef(nullptr, Testing::LoadSceneChair().release(), TAnimationCachingFlags{}));
    ASSERT_NE(Model, nullptr);
    Model->SetWireframe(C.Wireframe);
    Model->FreeWireframeMaterial();
    if (C.Material == 1) Model->InitWireframeMaterial();
    if (C.Material == 2) Model->SetWireframeMaterial(new TVexarisDefaultMaterialSource(Model.get()));
    if (auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Model->WireframeMaterial())) M->SetColor(Green);
    Model->StoreToDefinition(Model->ModelDef());

    TVexarisModel Back(nullptr);
    Back.LoadPropertiesFromDefinition(Model->ModelDef());
    EXPECT_EQ(Back.Wireframe(), C.Wireframe);
    auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(Back.WireframeMaterial());
    ASSERT_EQ(M != nullptr, C.WantMaterial);
    if (!M) continue;
    EXPECT_EQ(M->Color(), Green);
    EXPECT_EQ(M->Owner(), C.Material == 2 ? static_cast<TComponent*>(&Back) : nullptr);
  }
  // Keys of a definition that is not a model's are refused.
  TVexarisModel Model(nullptr);
  TMeshDef Mesh(nullptr);
  EXPECT_THROW(Model.LoadPropertiesFromDefinition(&Mesh), EInvalidCast);
}

// Reads KMD files under another extension and leaves packages alone, as a format that knows
// nothing of assets does.
class TPlainLoader : public TVexarisLoader {
public:
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) override {
    TVexarisLoadOptions O = AOptions;
    O.Package = nullptr;
    O.Asset = nullptr;
    TVexarisLoaderKMD KMD;
    return KMD.LoadModelDefFromStream(AStream, O);
  }
};

TEST_F(ModelPersistence, AnEmptyAssetGetsTheDefinitionOfTheModelBuiltForIt) {
  TPlainLoader Plain;
  TVexarisLoader::RegisterLoader(".plain", &Plain);
  std::unique_ptr<TModelDef> Doc = Testing::LoadSceneChair();
  const std::string Bytes = Testing::KmdBytes(*Doc, TVexarisKMDFormat::JSONFormat, {});
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  const std::vector<std::string> Want = Testing::Pairs(*Testing::ReadKmd(Bytes));
  for (bool Existing : {false, true}) {
    SCOPED_TRACE(Existing ? "existing model" : "new model");
    const std::string Name = Existing ? "desk.plain" : "table.plain";
    auto* Asset = dynamic_cast<TVexarisModelAsset*>(P->GetGroup(0)->AddEmptyAsset(Name, true));
    ASSERT_NE(Asset, nullptr);
    ASSERT_EQ(Asset->Model(), nullptr);
    TStringStream S(Bytes);
    const TVexarisLoadOptions O = TVexarisLoadOptions::Create(Name, TAnimationCachingFlags{}, P, Asset);
    std::unique_ptr<TVexarisModel> Model;
    if (Existing) {
      Model = std::make_unique<TVexarisModel>(nullptr);
      Model->LoadFromStream(&S, O);
    } else {
      Model.reset(TVexarisModel::LoadNewModelFromStream(nullptr, &S, O));
    }
    ASSERT_NE(Model, nullptr);
    ASSERT_NE(Model->ModelDef(), nullptr);
    EXPECT_EQ(Asset->Model(), Model->ModelDef());
    // The asset owns it now: neither clearing nor freeing the model frees it.
    Model->Clear();
    Model.reset();
    ASSERT_NE(Asset->Model(), nullptr);
    std::vector<std::string> Got = Testing::Pairs(*Asset->Model());
    EXPECT_EQ(Got.size(), Want.size());
  }
  TVexarisLoader::UnregisterLoader(".plain");
}

TEST_F(ModelPersistence, AddingAnimationsNeedsADefinitionAndALoaderThatGivesOne) {
  TVexarisModel Empty(nullptr);
  const std::string File = WriteFile("walk.kmd", "not read");
  EXPECT_THROW(Empty.AddAnimationFromFile(File, {}), Exception);
  TStringStream S("x");
  EXPECT_THROW(Empty.AddAnimationFromStream(&S, "walk.kmd", {}), Exception);

  std::unique_ptr<TVexarisModel> Model(TVexarisModel::LoadNewModelFromDef(nullptr, Testing::LoadSceneChair().release(), TAnimationCachingFlags{}));
  const std::size_t Before = Model->AnimationManager()->Animations().Count();
  // The model file's format keeps no separate animation files.
  EXPECT_EQ(Model->AddAnimationFromFile(File, {}), nullptr);
  EXPECT_EQ(Model->AnimationManager()->Animations().Count(), Before);
  EXPECT_THROW(Model->AddAnimationFromFile(Dir.File("walk.unknown"), {}), EVexarisLoaderException);
}

}  // namespace
}  // namespace Vexaris
