// Model assets: a model file imported into a package is stored as compact JSON KMD in its own
// folder with its textures in its sub-group, and read back by the KMD loader.
#include <gtest/gtest.h>

#include <cstring>

#include "models/ModelAssetsFixture.h"

namespace Vexaris {
namespace {

class ModelAssets : public Testing::TModelAssetsFixture {};

TEST_F(ModelAssets, ImportedModelIsStoredAsCompactJsonKmdAndReadBack) {
  const std::string Source = WriteChairWithTexture();
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  auto* A = dynamic_cast<TVexarisModelAsset*>(P->AddAssetFromFile(Source));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(P->GetGroup(0)->Assets().Count(), 1);
  ASSERT_NE(A->Model(), nullptr);
  EXPECT_EQ(A->Model()->Asset, A);
  EXPECT_EQ(A->Model()->Package, P);
  EXPECT_EQ(A->Extension(), ".kmd");
  ASSERT_EQ(A->SubGroups()->Count(), 10);
  EXPECT_EQ(A->GetSubGroup("MODEL"), A->GetSubGroup(0));
  EXPECT_EQ(A->GetSubGroup("TEXTURE"), A->GetSubGroup(1));
  auto* Wood = dynamic_cast<TVexarisTextureAsset*>(A->GetSubGroup(1)->GetAssetFromId(TextureId));
  ASSERT_NE(Wood, nullptr);
  // The stored document names the file the model came from; read back, the asset's file name.
  auto WithoutFilename = [](std::vector<std::string> ALines) {
    std::erase_if(ALines, [](const std::string& L) { return L.rfind("/Filename = ", 0) == 0; });
    return ALines;
  };
  const std::vector<std::string> Want = WithoutFilename(Testing::Pairs(*A->Model()));
  const TGUID ModelId = A->Id();

  const std::string Out = Dir.File("models.zip");
  P->SaveToFile(Out);
  std::filesystem::remove(Dir.File("wood.png"));

  // Read by an independent ZIP reader: the model's entry is a KMD file of compact JSON.
  const std::map<std::string, std::string> Entries = Testing::LibzipReadAll(Out);
  const std::string Folder = A->GetArchivePath();
  const auto Kmd = Entries.find(Folder + "/chair.kmd");
  ASSERT_NE(Kmd, Entries.end());
  std::int32_t Format = -1;
  std::memcpy(&Format, Kmd->second.data() + 24, 4);
  EXPECT_EQ(Format, 1);
  EXPECT_EQ(Kmd->second[28], 0);
  EXPECT_EQ(Kmd->second.substr(32), A->Model()->ToJSON()->ToJSON());
  EXPECT_NE(Entries.find(Folder + "/TEXTURE/group.json"), Entries.end());

  TVexarisAssetsPackage* Q = Reopen(Out);
  auto* B = dynamic_cast<TVexarisModelAsset*>(Q->GetAssetFromId(0, ModelId));
  ASSERT_NE(B, nullptr);
  ASSERT_NE(B->Model(), nullptr);
  EXPECT_EQ(B->Model()->Asset, B);
  EXPECT_EQ(B->Model()->Package, Q);
  EXPECT_EQ(Testing::PairsDiff(Want, WithoutFilename(Testing::Pairs(*B->Model()))), std::vector<std::string>());
  EXPECT_EQ(B->Model()->Filename, "chair.kmd");
  auto* Wood2 = dynamic_cast<TVexarisTextureAsset*>(B->GetSubGroup(1)->GetAssetFromId(TextureId));
  ASSERT_NE(Wood2, nullptr);
  ASSERT_NE(Wood2->GetBitmap(), nullptr);
  EXPECT_EQ(Wood2->GetBitmap()->Width(), 4);
  EXPECT_EQ(Testing::PixelOf(*Wood2->GetBitmap(), 3, 1), Brown);
}

TEST_F(ModelAssets, LoadsThroughAPackageReuseTheAssetsDefinition) {
  const std::string Source = WriteChairWithTexture();
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  auto* A = dynamic_cast<TVexarisModelAsset*>(P->AddAssetFromFile(Source));
  ASSERT_NE(A, nullptr);
  const std::int32_t Counter = TVexarisLoaderKMD::ModelCounter();
  TStringStream Untouched("not a KMD file");
  Untouched.SetPosition(3);
  TModelDef* Def = TVexarisLoader::LoadUndefinedModelDefFromStream(&Untouched, P, "chair.kmd", "");
  EXPECT_EQ(Def, A->Model());
  EXPECT_EQ(Untouched.Position(), 3);
  EXPECT_EQ(TVexarisLoaderKMD::ModelCounter(), Counter);
}

TEST_F(ModelAssets, ALoadForAFileThePackageLacksMakesItsAssetInGroupZero) {
  std::unique_ptr<TModelDef> Doc = Testing::LoadChair();
  const std::string Bytes = Testing::KmdBytes(*Doc, TVexarisKMDFormat::JSONFormat, {});
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  TStringStream S(Bytes);
  TModelDef* Def = TVexarisLoader::LoadUndefinedModelDefFromStream(&S, P, "dir/table.kmd", "");
  ASSERT_NE(Def, nullptr);
  auto* A = dynamic_cast<TVexarisModelAsset*>(P->GetGroup(0)->FindAssetByFilename("table.kmd", false));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->Model(), Def);
  EXPECT_EQ(Def->Package, P);

  // A file that fails to read leaves no asset behind, also when it fails after its asset was
  // made (a document that parses but names a mesh it lacks).
  const int Before = P->GetGroup(0)->Assets().Count();
  TStringStream Bad(Bytes.substr(0, 32) +
                    R"({"Type":"Vexaris.DefTypes.TModelDef","Controllers":[{"Id":"C","Target":"Nowhere"}]})");
  try {
    TVexarisLoader::LoadUndefinedModelDefFromStream(&Bad, P, "broken.kmd", "");
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to load controller C - mesh Nowhere not found");
  }
  EXPECT_EQ(P->GetGroup(0)->Assets().Count(), Before);
  EXPECT_EQ(P->GetGroup(0)->FindAssetByFilename("broken.kmd", false), nullptr);
}

// A model file imported from a stream, into a package group or into an asset's own sub-group:
// the asset made for the import takes the definition, no other asset shares it, and the manager
// frees it once.
TEST_F(ModelAssets, AModelImportedFromAStreamIsOwnedByTheImportedAssetAlone) {
  std::unique_ptr<TModelDef> Doc = Testing::LoadChair();
  const std::string Bytes = Testing::KmdBytes(*Doc, TVexarisKMDFormat::JSONFormat, {});
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  TStringStream S(Bytes);
  auto* A = dynamic_cast<TVexarisModelAsset*>(P->GetAssetFromStream(0, "chair.kmd", &S));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(P->GetGroup(0)->Assets().Count(), 1);
  ASSERT_NE(A->Model(), nullptr);
  EXPECT_EQ(A->Model()->Asset, A);

  // A name group 0 lacks, and the name of the owner itself.
  for (const char* Name : {"table.kmd", "chair.kmd"}) {
    SCOPED_TRACE(Name);
    TStringStream T(Bytes);
    const int Before = A->GetSubGroup(0)->Assets().Count();
    auto* B = dynamic_cast<TVexarisModelAsset*>(P->GetOwnerAssetFromStream(A, 0, Name, &T));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Group(), A->GetSubGroup(0));
    EXPECT_EQ(A->GetSubGroup(0)->Assets().Count(), Before + 1);
    EXPECT_EQ(P->GetGroup(0)->Assets().Count(), 1);
    ASSERT_NE(B->Model(), nullptr);
    EXPECT_NE(B->Model(), A->Model());
    EXPECT_EQ(B->Model()->Asset, B);
    EXPECT_EQ(A->Model()->Asset, A);
  }
  Manager.reset();
}

// A package whose model entry is corrupt fails to load and leaves nothing in the manager.
TEST_F(ModelAssets, APackageWithACorruptModelEntryLeavesNoPackage) {
  std::unique_ptr<TModelDef> Doc = Testing::LoadChair();
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  TStringStream S(Testing::KmdBytes(*Doc, TVexarisKMDFormat::JSONFormat, {}));
  TVexarisAsset* A = P->GetAssetFromStream(0, "chair.kmd", &S);
  ASSERT_NE(A, nullptr);
  const std::string Entry = A->GetArchivePath() + "/chair.kmd";
  const std::string Good = Dir.File("good.zip");
  P->SaveToFile(Good);
  std::map<std::string, std::string> Entries = Testing::LibzipReadAll(Good);
  ASSERT_EQ(Entries.count(Entry), 1u);
  Entries[Entry] = Entries[Entry].substr(0, 32) + "{\"Type\":";
  const std::string Bad = Dir.File("bad.zip");
  Testing::LibzipWrite(Bad, Testing::TZipEntries(Entries.begin(), Entries.end()));

  Manager = std::make_unique<TVexarisAssetsManager>(nullptr);
  EXPECT_THROW(Manager->LoadPackageFromFile(Bad), Exception);
  EXPECT_EQ(Manager->Packages()->Count(), 0);
  TVexarisAssetsPackage* Q = Manager->LoadPackageFromFile(Good);
  EXPECT_EQ(Manager->Packages()->Count(), 1);
  auto* B = dynamic_cast<TVexarisModelAsset*>(Q->GetGroup(0)->FindAssetByFilename("chair.kmd", false));
  ASSERT_NE(B, nullptr);
  EXPECT_NE(B->Model(), nullptr);
}

TEST_F(ModelAssets, PackageUserOptionsReachTheLoaderOfItsModels) {
  const std::string Source = WriteChairWithTexture();
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("models");
  auto* A = dynamic_cast<TVexarisModelAsset*>(P->AddAssetFromFile(Source));
  ASSERT_NE(A, nullptr);
  TVexarisLoadOptions User;
  User.TextureLimits = TPoint(2, 2);
  P->SetUserLoadOptions(User);
  const TVexarisLoadOptions O = A->LoadOptions();
  EXPECT_EQ(O.TextureLimits, TPoint(2, 2));
  EXPECT_EQ(O.FileInfo.PathOrUID, "chair.kmd");
  EXPECT_EQ(O.FileInfo.Ext, ".kmd");
  EXPECT_EQ(O.Asset, A);
}

}  // namespace
}  // namespace Vexaris
