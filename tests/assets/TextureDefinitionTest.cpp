// The package's texture assets behind the texture definitions of model documents, and the user
// load options a package keeps for its models.
#include <filesystem>

#include "AssetsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

constexpr TAlphaColor TexGreen = 0xFF00FF00;
constexpr TAlphaColor TexRed = 0xFFFF0000;

// Builds the part of a model document that describes one texture. Without AOriginal the pair is
// left out altogether, so the reader meets a missing value, not an empty one.
std::unique_ptr<TJSONObject> TextureJSON(const TGUID& AId, const std::string& AFilename,
                                         const std::string& AOriginal = std::string()) {
  auto Asset = std::make_unique<TJSONObject>();
  Asset->AddPair("Type", "Vexaris.AssetsManager.TVexarisTextureAsset");
  Asset->AddPair("Id", AId.ToString());
  Asset->AddPair("Filename", AFilename);
  if (!AOriginal.empty()) Asset->AddPair("OriginalFilename", AOriginal);
  auto Texture = std::make_unique<TJSONObject>();
  Texture->AddPair("Asset", std::move(Asset));
  return Texture;
}

// The tests share one model with one material. MakeModel has to run before ReadTexture, which uses
// both pointers unchecked.
class TextureDefinitions : public Testing::TAssetsFixture {
protected:
  // A model document "chair.kmd" in the test folder, bound to APackage and AOwner.
  void MakeModel(TVexarisAssetsPackage* APackage, TVexarisAsset* AOwner = nullptr) {
    Model = std::make_unique<TModelDef>(nullptr, APackage);
    Model->Asset = AOwner;
    // The model file itself is never written. Its path matters because textures not found in a
    // package are looked for in the same folder.
    Model->Filename = Dir.File("chair.kmd");
    Material = new TMaterialDef(Model.get(), "M");
  }
  TTextureDef* ReadTexture(const TJSONObject& AJSON) {
    TTextureDef* T = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    // The callers pass a temporary JSON object that is gone after the statement, so the definition
    // has to take all it needs during this call.
    T->FromJSON(Model.get(), &AJSON);
    return T;
  }
  // The model lists package assets without owning them: it goes before the packages.
  void TearDown() override {
    Model.reset();
    TAssetsFixture::TearDown();
  }

  std::unique_ptr<TModelDef> Model;
  TMaterialDef* Material = nullptr;
};

TEST_F(TextureDefinitions, ResolveTexturesOfAReopenedPackageAndAddMissingOnesToIt) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("defs");
  TVexarisAsset* Wood = P->AddAssetFromFile(WriteFile("wood.png", Testing::PngBytes(2, 2, TexGreen)));
  ASSERT_NE(Wood, nullptr);
  const TGUID WoodId = Wood->Id();
  const std::string First = Dir.File("first.zip");
  P->SaveToFile(First);

  TVexarisAssetsPackage* Q = Reopen(First);
  MakeModel(Q);
  // Taken before the texture is read and compared afterwards: resolving an asset the package
  // already has must add no entry.
  const std::vector<std::string> Names = Q->Archive()->FileNames();
  TTextureDef* Known = ReadTexture(*TextureJSON(WoodId, "wood.png"));
  EXPECT_EQ(Known->AssetRef(), Q->GetAssetFromId(1, WoodId));
  // The package owns the asset, so the definition must not free it.
  EXPECT_FALSE(Known->IsAssetOwner);
  TTextureBitmapInstance Instance = Known->GetAssetBitmapInstance(false);
  ASSERT_NE(Instance.Bitmap, nullptr);
  EXPECT_EQ(Testing::PixelOf(*Instance.Bitmap, 1, 1), TexGreen);
  EXPECT_EQ(Q->Archive()->FileNames(), Names);

  // An id the package lacks becomes a package asset taking the file beside the model; the path
  // another tool recorded keeps only its file-name part.
  WriteFile("bark.png", Testing::PngBytes(3, 3, TexRed));
  const TGUID BarkId = TGUID::NewGuid();
  TTextureDef* Added = ReadTexture(*TextureJSON(BarkId, "C:\\textures\\bark.png"));
  auto* Bark = dynamic_cast<TVexarisTextureAsset*>(Q->GetAssetFromId(1, BarkId));
  ASSERT_NE(Bark, nullptr);
  EXPECT_EQ(Added->AssetRef(), Bark);
  EXPECT_EQ(Bark->Filename(), "bark.png");
  EXPECT_FALSE(Bark->IsStandalone());

  // The model goes first, so the save and the later checks depend on the package alone.
  Model.reset();
  const std::string Second = Dir.File("second.zip");
  Q->SaveToFile(Second);
  TVexarisAssetsPackage* R = Reopen(Second);
  auto* Reread = dynamic_cast<TVexarisTextureAsset*>(R->GetAssetFromId(1, BarkId));
  ASSERT_NE(Reread, nullptr);
  ASSERT_NE(Reread->GetBitmap(), nullptr);
  // Bark is 3 by 3 and red, wood 2 by 2 and green, so a mix-up of the two assets would show here.
  EXPECT_EQ(Reread->GetBitmap()->Width(), 3);
  EXPECT_EQ(Testing::PixelOf(*Reread->GetBitmap(), 2, 2), TexRed);
  EXPECT_NE(R->GetAssetFromId(1, WoodId), nullptr);
}

TEST_F(TextureDefinitions, ModelTexturesComeFromTheModelAssetAndReadingWritesNothing) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("ships");
  TVexarisAsset* Ship = P->GetGroup(0)->AddEmptyAsset("ship.kmd", false);
  // The image becomes part of the ship asset and not of the package's own texture group; the
  // lookups below rely on this difference.
  TVexarisAsset* Hull = Ship->AddSubAssetFromFile(WriteFile("hull.png", Testing::PngBytes(2, 2, TexGreen)));
  ASSERT_NE(Hull, nullptr);
  const TGUID ShipId = Ship->Id(), HullId = Hull->Id();
  Ship->UpdateInArchive();
  const std::string Out = Dir.File("ships.zip");
  P->SaveToFile(Out);

  // No file beside the model: the texture comes from the package alone.
  std::filesystem::remove(Dir.File("hull.png"));
  TVexarisAssetsPackage* Q = Reopen(Out);
  TVexarisAsset* Ship2 = Q->GetAssetFromId(0, ShipId);
  ASSERT_NE(Ship2, nullptr);
  // As while the model asset is read: its texture definitions come before its sub-groups.
  Ship2->GetSubGroup(1)->RemoveAsset(HullId);
  MakeModel(Q, Ship2);
  // Both snapshots are taken after the removal, so the comparisons at the end cover only the
  // reading of the texture.
  const std::vector<std::string> Names = Q->Archive()->FileNames();
  const std::string Bytes = Testing::ReadFileBytes(Out);

  TTextureDef* T = ReadTexture(*TextureJSON(HullId, "hull.png"));
  // Sub-groups are numbered like the package's groups, so 1 is the texture group here too.
  TVexarisAsset* Found = Ship2->GetSubGroup(1)->GetAssetFromId(HullId);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(T->AssetRef(), Found);
  // The restored texture must not also appear at the top level of the package.
  EXPECT_EQ(Q->GetAssetFromId(1, HullId), nullptr);
  ASSERT_NE(dynamic_cast<TVexarisTextureAsset*>(Found)->GetBitmap(), nullptr);
  EXPECT_EQ(Testing::PixelOf(*dynamic_cast<TVexarisTextureAsset*>(Found)->GetBitmap(), 0, 0), TexGreen);
  EXPECT_EQ(Q->Archive()->FileNames(), Names);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole archives.
  EXPECT_TRUE(Testing::ReadFileBytes(Out) == Bytes);

  // A sub-group index the model asset lacks is the package's error.
  EXPECT_THROW(Q->AddEmptyAsset(Ship2, 12, TGUID::NewGuid()), EVexarisAssetsException);
  EXPECT_THROW(Q->GetOwnerAssetFromId(static_cast<TObject*>(Ship2), 12, HullId), EVexarisAssetsException);
}

TEST_F(TextureDefinitions, WithoutPackageTheFactoryMakesStandaloneTextureAssets) {
  std::unique_ptr<TObject> Made = CreateTextureAsset();
  EXPECT_NE(dynamic_cast<TVexarisTextureAsset*>(Made.get()), nullptr);
  Made.reset();

  WriteFile("leaf.png", Testing::PngBytes(4, 1, TexRed));
  MakeModel(nullptr);
  // The recorded original path points to another folder; the image expected below is the 4 by 1
  // file beside the model.
  TTextureDef* T = ReadTexture(*TextureJSON(TGUID::NewGuid(), "leaf.png", "/elsewhere/leaf.png"));
  auto* Leaf = dynamic_cast<TVexarisTextureAsset*>(T->AssetRef());
  ASSERT_NE(Leaf, nullptr);
  // With no package to hold the asset, the definition owns it, the reverse of the case with a
  // package.
  EXPECT_TRUE(T->IsAssetOwner);
  EXPECT_TRUE(Leaf->GetIsStandalone());
  EXPECT_EQ(Leaf->Group(), nullptr);
  ASSERT_NE(Leaf->GetBitmap(), nullptr);
  EXPECT_EQ(Leaf->GetBitmap()->Width(), 4);
  EXPECT_EQ(Testing::PixelOf(*Leaf->GetBitmap(), 3, 0), TexRed);
}

TEST_F(TextureDefinitions, CachedBitmapIsTakenOnlyWithAName) {
  TVexarisTextureAsset Asset(nullptr);
  IVexarisTextureAsset& Texture = Asset;
  auto Kept = std::make_unique<TBitmap>(2, 2);
  // Ownership stays with Kept here: the import throws, so it must not have taken or freed the
  // bitmap.
  EXPECT_THROW(Texture.ImportFromCachedBitmap("", Kept.get()), EVexarisAssetsException);
  EXPECT_FALSE(Texture.GetCached());
  // With a name the import succeeds and the texture takes over the bitmap, hence release(). The
  // path is only recorded: its last part becomes the file name and the whole of it the original
  // name.
  Texture.ImportFromCachedBitmap("/cache/stone.png", Kept.release());
  EXPECT_TRUE(Texture.GetCached());
  EXPECT_TRUE(Texture.GetIsStandalone());
  EXPECT_EQ(Texture.GetFilename(), "stone.png");
  EXPECT_EQ(Texture.GetOriginalFilename(), "/cache/stone.png");
  EXPECT_EQ(Texture.GetBitmap()->Width(), 2);
}

TEST_F(TextureDefinitions, PackageKeepsACopyOfUserLoadOptionsUntilUnset) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("opts");
  EXPECT_FALSE(P->UserLoadOptionsActive());
  TMemoryStream Extra;
  TVexarisLoadOptions Opts = TVexarisLoadOptions::Create("ship.kmd", ".kmd", P, nullptr);
  Opts.FileInfo.StrictFilename = true;
  Opts.AdditionalAnimations = {"walk.kmd"};
  Opts.ExtractDirectory = "/tmp/x";
  Opts.TextureLimits = TPoint(256, 128);
  Opts.OnStatus = [](TObject*) {};
  Opts.AddStorage("extra", &Extra);
  P->SetUserLoadOptions(Opts);
  // Changing the caller's object after the call shows whether the package copied the options or
  // still refers to them.
  Opts.FileInfo.PathOrUID = "changed";
  Opts.AdditionalAnimations.clear();

  EXPECT_TRUE(P->UserLoadOptionsActive());
  const TVexarisLoadOptions& Kept = P->UserLoadOptions();
  EXPECT_EQ(Kept.FileInfo.PathOrUID, "ship.kmd");
  EXPECT_EQ(Kept.FileInfo.Ext, ".kmd");
  EXPECT_EQ(Kept.AdditionalAnimations, std::vector<std::string>{"walk.kmd"});
  EXPECT_EQ(Kept.TextureLimits.X, 256);
  // The copy is not deep: the package pointer inside stays the same.
  EXPECT_EQ(Kept.Package, P);

  // Unsetting must put the fields back to their defaults as well as clear the active flag. Several
  // were given other values above, such as StrictFilename and the limits of 256 by 128, so a field
  // left over would be seen.
  P->UnsetUserLoadOptions();
  EXPECT_FALSE(P->UserLoadOptionsActive());
  const TVexarisLoadOptions& Cleared = P->UserLoadOptions();
  EXPECT_EQ(Cleared.FileInfo.PathOrUID, "");
  EXPECT_EQ(Cleared.FileInfo.Ext, "");
  EXPECT_FALSE(Cleared.FileInfo.StrictFilename);
  EXPECT_EQ(Cleared.Package, nullptr);
  EXPECT_FALSE(Cleared.ImportLights);
  EXPECT_FALSE(Cleared.ImportCameras);
  EXPECT_FALSE(Cleared.ImportAnimations);
  EXPECT_TRUE(Cleared.AdditionalAnimations.empty());
  EXPECT_EQ(Cleared.ExtractDirectory, "");
  EXPECT_EQ(Cleared.TextureLimits.X, 0);
  EXPECT_EQ(Cleared.TextureLimits.Y, 0);
  EXPECT_FALSE(bool(Cleared.OnStatus));
  // Extra is local to this test while the package lives on in the fixture, so the entry pointing
  // to it has to go.
  EXPECT_TRUE(Cleared.Storage.empty());
}

}  // namespace
}  // namespace Vexaris
