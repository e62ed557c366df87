/*
 * Exercises the load options, the bitmap cache and a model's texture asset registry, with most
 * weight on who frees an asset or a bitmap. A fake asset counts its live instances, and the
 * fixture demands a count of zero after each test. The registry frees assets that call themselves
 * standalone and merely points at the others. A cache carries pictures between models: the source
 * fills it with references to its bitmaps, then the target makes new assets through the factory
 * set by the fixture and imports each entry into them.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"

namespace Vexaris {
namespace {

// A texture asset as the asset packages provide one, counting the live instances.
class TFakeTextureAsset : public TObject, public IVexarisTextureAsset {
public:
  TFakeTextureAsset(std::string AOriginal, std::string AFilename, bool AStandalone)
      : Original(std::move(AOriginal)), Filename(std::move(AFilename)), Standalone(AStandalone) {
    ++Alive;
  }
  ~TFakeTextureAsset() override { --Alive; }
  std::string GetOriginalFilename() const override { return Original; }
  std::string GetFilename() const override { return Filename; }
  bool GetIsStandalone() const override { return Standalone; }
  TBitmap* GetBitmap() override { return Bitmap.get(); }
  // Takes ownership of ABitmap on success. The name is checked first, so when this throws the
  // bitmap still belongs to the caller and the asset is unchanged.
  void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) override {
    if (AFilename.empty()) throw Exception("AssetsManager.TextureAsset - filename empty");
    Bitmap.reset(ABitmap);
    Original = AFilename;
    // Keeps what follows the last slash of either kind: "a/wood.png" gives "wood.png", and a name
    // without a slash is kept whole.
    Filename = AFilename.substr(AFilename.find_last_of("/\\") == std::string::npos ? 0 : AFilename.find_last_of("/\\") + 1);
    // Marks the asset as one the model's registry has to free.
    Standalone = true;
  }

  std::string Original;
  std::string Filename;
  bool Standalone;
  std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>(2, 2);
  // Shared by the tests of this fixture, so a leaked asset would also upset the counts of later
  // ones.
  static inline int Alive = 0;
};

// An object without the texture interface, used to provoke a failing cast.
class TNotAnAsset : public TObject {};

class DefTypesLoadOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetTextureAssetFactory([] { return std::make_unique<TFakeTextureAsset>("", "", false); });
  }
  void TearDown() override {
    // Takes the fake factory away again so that it doesn't outlast the test. The count is read
    // after the test body has ended, when its local models and assets are already gone.
    SetTextureAssetFactory(nullptr);
    EXPECT_EQ(TFakeTextureAsset::Alive, 0);
  }
};

TEST_F(DefTypesLoadOptionsTest, OptionRecords) {
  const TVexarisLoadOptions plain = TVexarisLoadOptions::Create("models\\chair.kmd");
  const TVexarisLoadOptions withExt = TVexarisLoadOptions::Create("models\\chair.kmd", ".obj", nullptr, nullptr);
  TObject package;
  const TVexarisLoadOptions cached = TVexarisLoadOptions::Create(
      "a", TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, &package, nullptr);
  bool called = false;
  const TVexarisLoadOptions withStatus = TVexarisLoadOptions::Create(
      "a", TAnimationCachingFlags{}, [&](TObject*) { called = true; }, nullptr, &package);
  // The Create overloads differ in their arguments but must agree on the untouched defaults:
  // imports on, everything else empty.
  for (const TVexarisLoadOptions* options : {&plain, &withExt, &cached, &withStatus}) {
    EXPECT_TRUE(options->ImportLights);
    EXPECT_TRUE(options->ImportCameras);
    EXPECT_TRUE(options->ImportAnimations);
    EXPECT_TRUE(options->AdditionalAnimations.empty());
    EXPECT_TRUE(options->Storage.empty());
    EXPECT_TRUE(options->ExtractDirectory.empty());
    EXPECT_EQ(options->TextureLimits, TPoint());
    EXPECT_EQ(options->BitmapCache, nullptr);
  }
  EXPECT_EQ(plain.GetExtension(), ".kmd");
  // An extension passed in wins over the one in the file name. In "dir.d/noext" the dot belongs to
  // the folder, so the result is empty.
  EXPECT_EQ(withExt.GetExtension(), ".obj");
  EXPECT_EQ(TVexarisLoadOptions::Create("dir.d/noext").GetExtension(), "");
  EXPECT_EQ(cached.Package, &package);
  EXPECT_TRUE(cached.Caching.Contains(TAnimationCachingFlag::Compressed));
  withStatus.OnStatus(nullptr);
  EXPECT_TRUE(called);
  EXPECT_EQ(withStatus.Asset, &package);
}

TEST_F(DefTypesLoadOptionsTest, AnimationsAndStorage) {
  Testing::TTempDir dir;
  std::ofstream(dir.File("walk.kmd")) << "x";
  std::ofstream(dir.File("run.kmd")) << "x";
  TVexarisLoadOptions options = TVexarisLoadOptions::Create("m.kmd");
  // Switched off first to show that a refused file leaves the flag alone, while the first accepted
  // one turns it on again.
  options.ImportAnimations = false;
  EXPECT_EQ(options.AddAnimation(dir.File("missing.kmd")), -1);
  EXPECT_EQ(options.AddAnimation(dir.Path()), -1);  // a folder is no file
  EXPECT_FALSE(options.ImportAnimations);
  EXPECT_EQ(options.AddAnimation(dir.File("walk.kmd")), 0);
  EXPECT_TRUE(options.ImportAnimations);
  EXPECT_EQ(options.AddAnimation(dir.File("run.kmd")), 1);

  TMemoryStream first, second;
  EXPECT_EQ(options.AddStorage("tex", nullptr), -1);
  EXPECT_EQ(options.AddStorage("tex", &first), 0);
  // A repeated name is accepted and gets its own index, but a lookup returns the first match.
  // Names are compared with case.
  EXPECT_EQ(options.AddStorage("tex", &second), 1);
  EXPECT_EQ(options.GetStorage("tex"), &first);
  EXPECT_EQ(options.GetStorage("TEX"), nullptr);
}

TEST_F(DefTypesLoadOptionsTest, BitmapCacheEntries) {
  TVexarisBitmapCache cache(nullptr);
  TVexarisBitmapCacheEntry* own = cache.Add();
  own->Filename = "wood.png";
  EXPECT_FALSE(own->IsOnlyRef());
  TBitmap source(3, 4);
  // The entry makes its own copy, so source stays with the test and the two pointers differ.
  own->SetBitmap(&source);
  EXPECT_EQ(own->Bitmap()->Width(), 3);
  EXPECT_NE(own->Bitmap(), &source);

  TBitmap shared(5, 5);
  TVexarisBitmapCacheEntry* ref = cache.Add();
  // Stores the given pointer together with its name; the bitmap stays with the test, which has it
  // on the stack.
  ref->SetBitmapReference("textures\\stone.png", &shared);
  EXPECT_TRUE(ref->IsOnlyRef());
  EXPECT_EQ(ref->Bitmap(), &shared);
  ref->SetBitmap(&source);  // only a reference: nothing happens
  EXPECT_EQ(shared.Width(), 5);
  own->Assign(ref);         // copies the picture, not the name
  EXPECT_EQ(own->Bitmap()->Width(), 5);
  EXPECT_EQ(own->Filename, "wood.png");

  EXPECT_EQ(cache.FindBitmap("wood.png"), own);
  // Only the part after the last slash, backslash or drive colon is compared, on both sides:
  // "other/stone.png" finds the entry named "textures\stone.png".
  EXPECT_EQ(cache.FindBitmap("textures\\wood.png"), own);
  EXPECT_EQ(cache.FindBitmap("other/stone.png"), ref);
  EXPECT_EQ(cache.FindBitmap("c:stone.png"), ref);
  EXPECT_EQ(cache.FindBitmap("nothing.png"), nullptr);
  TBitmap unrelated;
  EXPECT_ANY_THROW(unrelated.Assign(own));  // an entry assigns only to another entry
}

TEST_F(DefTypesLoadOptionsTest, TextureAssetRegistryNormalisesEveryLookup) {
  TModelDef model;
  // Allocated with new because the model will free a standalone asset; the packaged one may live
  // on the stack since the model never deletes it.
  auto* wood = new TFakeTextureAsset("C:\\tex\\wood.png", "wood.png", true);
  TFakeTextureAsset packaged("C:/tex/stone.png", "stone.png", false);
  model.RegisterTextureAsset(wood);
  model.RegisterTextureAsset(&packaged);
  model.RegisterTextureAsset(nullptr);
  TNotAnAsset notAnAsset;
  // Registering a foreign object throws, whereas looking one up further down just gives null.
  EXPECT_THROW(model.RegisterTextureAsset(&notAnAsset), EInvalidCast);
  ASSERT_EQ(model.TextureAssets()->size(), 2u);

  struct TCase {
    const char* Original;
    const char* Filename;
    TObject* Expected;
  };
  const TCase cases[] = {
      {"C:/tex/wood.png", "", wood},           // slashes either way
      {"C:\\\\tex\\wood.png", "", wood},       // doubled backslashes
      {"c:\\tex\\wood.png", "x.png", nullptr}, // case matters
      {"elsewhere", "stone.png", &packaged},   // by file name
      {"elsewhere", "sub/stone.png", &packaged},
      {"elsewhere", "none.png", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Original);
    TFakeTextureAsset probe(c.Original, c.Filename, false);
    EXPECT_EQ(model.TryGetTextureAsset(&probe), c.Expected);
    EXPECT_EQ(model.TextureAssetExists(&probe), c.Expected != nullptr);
    const std::size_t before = model.TextureAssets()->size();
    // Registering an asset that matches a known one adds nothing. The probe must not be kept, as
    // it dies at the end of this pass.
    if (c.Expected) model.RegisterTextureAsset(&probe);
    EXPECT_EQ(model.TextureAssets()->size(), before);
  }
  EXPECT_EQ(model.TryGetTextureAsset(wood), wood);
  EXPECT_EQ(model.TryGetTextureAsset(nullptr), nullptr);
  EXPECT_EQ(model.TryGetTextureAsset(&notAnAsset), nullptr);
  model.ClearTextureAssets();  // frees the standalone one, leaves the packaged one
  // Clearing drops the list itself, so the accessor gives null and not an empty list.
  EXPECT_EQ(model.TextureAssets(), nullptr);
  EXPECT_EQ(TFakeTextureAsset::Alive, 1);
}

TEST_F(DefTypesLoadOptionsTest, BitmapCacheNeverGivesABitmapTwoOwners) {
  // Declared outside the block so that it outlives both models. Its entries are only references by
  // then, and destroying the cache must not free their bitmaps again.
  auto cache = std::make_unique<TVexarisBitmapCache>(nullptr);
  {
    TModelDef source;
    source.RegisterTextureAsset(new TFakeTextureAsset("a/wood.png", "wood.png", true));
    source.RegisterTextureAsset(new TFakeTextureAsset("b/stone.png", "stone.png", true));
    cache->Add();  // emptied by the request
    source.RequestBitmapCache(cache.get());
    ASSERT_EQ(cache->Count(), 2);
    EXPECT_TRUE(cache->Items(0)->IsOnlyRef());
    // The entry carries the asset's original path, not its short file name.
    EXPECT_EQ(cache->Items(0)->Filename, "a/wood.png");

    // Applied while the source assets still live: the new assets get copies.
    TModelDef target;
    target.ApplyBitmapCache(cache.get());
    ASSERT_EQ(target.TextureAssets()->size(), 2u);
    auto* copy = dynamic_cast<TFakeTextureAsset*>((*target.TextureAssets())[0]);
    auto* original = dynamic_cast<TFakeTextureAsset*>((*source.TextureAssets())[0]);
    EXPECT_NE(copy->Bitmap.get(), original->Bitmap.get());
    EXPECT_EQ(copy->Original, "a/wood.png");
    // After applying, the entry refers to the target's copy and no longer to the source's bitmap.
    EXPECT_EQ(cache->Items(0)->Bitmap(), copy->Bitmap.get());
  }  // both models free their assets; every bitmap exactly once (ASan checks)

  TVexarisBitmapCache owning(nullptr);
  owning.Add()->Filename = "x/one.png";
  // The temporary bitmap is freed at the end of this statement, which works because SetBitmap
  // copies it.
  owning.Items(0)->SetBitmap(std::make_unique<TBitmap>(7, 7).get());
  TBitmap* picture = owning.Items(0)->Bitmap();
  {
    TModelDef target;
    target.ApplyBitmapCache(&owning);
    // An entry that owns its picture hands it over without a copy: the asset holds the same
    // pointer, and the entry is left as a mere reference.
    EXPECT_TRUE(owning.Items(0)->IsOnlyRef());
    EXPECT_EQ(dynamic_cast<TFakeTextureAsset*>((*target.TextureAssets())[0])->Bitmap.get(), picture);
  }

  TVexarisBitmapCache unnamed(nullptr);
  unnamed.Add()->Filename = "ok.png";
  // Left without a name, so the fake asset's import throws when its turn comes, after "ok.png" has
  // been applied.
  unnamed.Add();
  TModelDef target;
  try {
    target.ApplyBitmapCache(&unnamed);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "AssetsManager.TextureAsset - filename empty");
  }
  EXPECT_EQ(target.TextureAssets()->size(), 1u);  // the first entry's asset stays
  // Ownership may pass only after a successful import. The teardown count also shows that the
  // asset made for this entry was freed.
  EXPECT_FALSE(unnamed.Items(1)->IsOnlyRef());     // the failed entry still owns its bitmap
}

}  // namespace
}  // namespace Vexaris
