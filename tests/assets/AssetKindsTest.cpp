// Texture and stream assets: decoding, limits, import rules and the game components.
#include "AssetsTestSupport.h"
#include "formats/Vexaris.Imaging.DDS.h"
#include "formats/Vexaris.Imaging.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"

namespace Vexaris {
namespace {

// An uncompressed 32-bit Truevision image, top-left origin, filled with one BGRA colour.
std::string TgaBytes(int AW, int AH, TAlphaColor AColor) {
  // Header bytes not set below stay zero, so there is no image ID and no colour map, and the
  // pixels begin right after these 18 bytes.
  std::string S(18, '\0');
  S[2] = 2;
  // Sizes are 16-bit with the low byte first; a 4 x 2 image gives the bytes 4, 0, 2, 0.
  S[12] = char(AW);
  S[13] = char(AW >> 8);
  S[14] = char(AH);
  S[15] = char(AH >> 8);
  S[16] = 32;
  S[17] = 0x28;
  // Shifting from the low byte up writes blue, green, red, alpha: 0xFF445566 becomes 66 55 44 FF.
  for (int I = 0; I < AW * AH; ++I)
    for (int C = 0; C < 4; ++C) S += char(AColor >> (8 * C));
  return S;
}

// A DDS file of an ASize x ASize image with its full mipmap chain, each level in its own colour.
std::string DdsWithMipmaps(int ASize) {
  TDynImageDataArray Levels;
  // Halving 8 gives the levels 8, 4, 2 and 1; the next half is 0 and ends the loop.
  for (int S = ASize, L = 0; S >= 1; S /= 2, ++L) {
    TImageData Image;
    CreateImageData(S, S, TImageDataFormat::A8R8G8B8, Image);
    auto* P = static_cast<std::uint32_t*>(Image.Bits);
    // Only the largest level gets the dark colour, the smaller ones are white, so a decoder that
    // picks the wrong level shows up in the pixel check. The fill runs over S * S pixels at once
    // and so relies on rows without padding.
    std::fill(P, P + S * S, L == 0 ? 0xFF102030u : 0xFFFFFFFFu);
    Levels.push_back(Image);
  }
  TDDSFileFormat Dds;
  TMemoryStream Out;
  const bool Saved = Dds.SaveToStream(&Out, Levels);
  ReleaseImages(Levels);
  // This must be an EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_TRUE(Saved);
  return Testing::StreamText(Out);
}

class AssetKinds : public Testing::TAssetsFixture {
protected:
  // This initializer runs while the fixture is being constructed, so Manager has to be ready after
  // the base constructor; a manager made in SetUp would come too late.
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("kinds");
  // A load running on this thread with those texture limits: the record the loaders keep.
  void SetLoadLimits(int AX, int AY) {
    // The thread's record keeps only a pointer to this object, and that pointer is still in use
    // after the function returns, so the object must not be a plain local.
    static TObject Loader;
    TVexarisThreadLoad& Load = CurrentThreadLoad();
    Load.Loader = &Loader;
    Load.Options.TextureLimits = TPoint(AX, AY);
  }
  void TearDown() override {
    // The record belongs to the thread, not to the fixture. Without this reset the limits of one
    // test would still shrink the textures of the next test on the same thread.
    CurrentThreadLoad() = TVexarisThreadLoad();
    TAssetsFixture::TearDown();
  }
};

TEST_F(AssetKinds, TexturesDecodeByExtensionFromTheFileTheUserImported) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int W, H;
    TAlphaColor Pixel;
  };
  const TCase Cases[] = {{"tile.png", Testing::PngBytes(3, 5, 0xFF336699), 3, 5, 0xFF336699},
                         {"tile.tga", TgaBytes(4, 2, 0xFF445566), 4, 2, 0xFF445566},
                         {"mips.dds", DdsWithMipmaps(8), 8, 8, 0xFF102030}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVexarisTextureAsset T(nullptr);
    // The texture has no group and no package, so this covers import and decoding alone. The file
    // name has to carry the right extension, because that is what selects the decoder.
    T.ImportFromFile(WriteFile(C.Name, C.Bytes), {});
    TBitmap* B = T.GetBitmap();
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Width(), C.W);
    EXPECT_EQ(B->Height(), C.H);
    // The bottom right pixel is read, which also shows that the image was decoded to its last row
    // and column.
    EXPECT_EQ(Testing::PixelOf(*B, C.W - 1, C.H - 1), C.Pixel);
    EXPECT_TRUE(T.Cached());
  }
}

TEST_F(AssetKinds, TextureExtensionRules) {
  TVexarisAssetsGroup* G = P->GetGroup(1);
  const std::pair<const char*, const char*> Bad[] = {
      {"noext", "AssetsManager.TextureAsset exception - missing file extension ``"},
      {"dot.", "AssetsManager.TextureAsset exception - invalid file extension `.`"}};
  for (const auto& [Name, Message] : Bad) {
    // Adding an asset does not check its extension; the error comes only when GetBitmap has to
    // choose a decoder.
    auto* T = dynamic_cast<TVexarisTextureAsset*>(G->AddEmptyAsset(Name, false));
    try {
      T->GetBitmap();
      ADD_FAILURE() << Name;
    } catch (const EVexarisAssetsException& E) {
      EXPECT_EQ(E.Message(), Message);
    }
    G->RemoveAsset(T->Id());  // it could not be written with its group
  }
  TVexarisTextureAsset Webp(nullptr);
  // The import itself accepts the unsupported extension, and the refusal again waits for
  // GetBitmap. The message quotes the extension, so the four bytes of content need not be a real
  // image.
  Webp.ImportFromFile(WriteFile("pic.webp", "RIFF"), {});
  try {
    Webp.GetBitmap();
    ADD_FAILURE();
  } catch (const EVexarisAssetsException& E) {
    EXPECT_EQ(E.Message(), "AssetsManager.TextureAsset - unsupported file format \".webp\"");
  }
  auto* Upper = dynamic_cast<TVexarisTextureAsset*>(G->GetAssetFromFile(WriteFile("SHOT.PNG", Testing::PngBytes(1, 1, 0xFF000000)), false));
  ASSERT_NE(Upper, nullptr);
  // The extension is kept in lower case whatever the file name looks like. The class look-up by
  // extension compares exactly and needs that form.
  EXPECT_EQ(Upper->Extension(), ".png");
  // An empty name together with a null source has to end in the assets exception, not in a null
  // access.
  EXPECT_THROW(TVexarisTextureAsset(nullptr).ImportFromStream("", nullptr, {}), EVexarisAssetsException);
  EXPECT_THROW(TVexarisTextureAsset(nullptr).ImportFromCachedBitmap("", nullptr), EVexarisAssetsException);
}

TEST_F(AssetKinds, TextureLimitsShrinkDecodedFilesButNotArchivedImages) {
  const std::string Big = WriteFile("big.png", Testing::PngBytes(1024, 512, 0xFFAA0000));
  TVexarisTextureAsset* T = dynamic_cast<TVexarisTextureAsset*>(P->AddAssetFromFile(Big));
  ASSERT_NE(T, nullptr);
  const TGUID Id = T->Id();
  const std::string Out = Dir.File("big.zip");
  P->SaveToFile(Out);

  // The package was built and saved before any limit was set, so its entry holds the full 1024 x
  // 512 pixels. The limits then stay in force for both decodes below: the file shrinks by four to
  // 256 x 128, while the archived image keeps its width.
  SetLoadLimits(256, 256);
  TVexarisTextureAsset FromFile(nullptr);
  FromFile.ImportFromFile(Big, {});
  ASSERT_NE(FromFile.GetBitmap(), nullptr);
  EXPECT_EQ(FromFile.GetBitmap()->Width(), 256);
  EXPECT_EQ(FromFile.GetBitmap()->Height(), 128);
  auto* FromArchive = dynamic_cast<TVexarisTextureAsset*>(Reopen(Out)->GetAssetFromId(1, Id));
  ASSERT_NE(FromArchive, nullptr);
  ASSERT_NE(FromArchive->GetBitmap(), nullptr);
  EXPECT_EQ(FromArchive->GetBitmap()->Width(), 1024);
}

TEST_F(AssetKinds, TextureLimitsHoldOnBothSidesAndKeepTheAspect) {
  const std::string Big = WriteFile("wide.png", Testing::PngBytes(1024, 512, 0xFFAA0000));
  struct TCase {
    int LimitX, LimitY, W, H;
  };
  // The source is 1024 x 512. With 256 x 100, the width limit first gives 256 x 128; 128 is still
  // over 100, so the height becomes 100 and the width 256 * 100 / 128 = 200. With 1 x 1, the
  // height would come to half a pixel and is held at 1. A limit of 0 switches that side's check
  // off.
  const TCase Cases[] = {{256, 256, 256, 128},   // width limit, aspect kept
                         {256, 100, 200, 100},   // the height is compared again after the width
                         {1, 1, 1, 1},           // no side becomes 0
                         {2000, 100, 200, 100},  // width fits: the height limit
                         {0, 100, 200, 100},     // no width limit
                         {300, 0, 300, 150},     // no height limit
                         {2000, 2000, 1024, 512}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.LimitX << " x " << C.LimitY);
    SetLoadLimits(C.LimitX, C.LimitY);
    // A new texture for each case, since one that already holds its bitmap would not show the new
    // limits.
    TVexarisTextureAsset T(nullptr);
    T.ImportFromFile(Big, {});
    ASSERT_NE(T.GetBitmap(), nullptr);
    EXPECT_EQ(T.GetBitmap()->Width(), C.W);
    EXPECT_EQ(T.GetBitmap()->Height(), C.H);
  }
}

TEST_F(AssetKinds, TextureIsWrittenOnceUnlessReimported) {
  auto* T = dynamic_cast<TVexarisTextureAsset*>(P->AddAssetFromFile(WriteFile("once.png", Testing::PngBytes(2, 2, 0xFF00FF00))));
  ASSERT_NE(T, nullptr);
  TVexarisArchiveReference* Archive = P->CurrentArchive();
  // The list is taken after AddAssetFromFile has already stored the texture, so the explicit save
  // below is a second one.
  const std::vector<std::string> Before = Archive->FileNames();
  T->SaveToArchive(Archive, P->GetGroup(1)->GetArchivePath());
  EXPECT_EQ(Archive->FileNames(), Before);  // a rewrite would have moved the entries to the end
  EXPECT_EQ(T->State(), asStored);
  // A JPEG source is stored as PNG data under its own name.
  TBitmap Photo(4, 4);
  Photo.Clear(0xFF808080);
  const std::vector<std::uint8_t> Jpeg = Photo.SaveToBytes(".jpg");
  TVexarisAsset* J = P->AddAssetFromFile(WriteFile("photo.jpg", std::string(Jpeg.begin(), Jpeg.end())));
  TMemoryStream Entry;
  TZipHeader Header;
  Archive->ReadToStream(J->GetArchivePath() + "/photo.jpg", &Entry, Header);
  // A PNG signature starts with one non-text byte followed by the letters PNG, hence the offset of
  // 1. The entry is still found as photo.jpg although its content changed format.
  EXPECT_EQ(Testing::StreamText(Entry).substr(1, 3), "PNG");
}

TEST_F(AssetKinds, StreamImportRules) {
  struct TCase {
    const char* Name;
    TVexarisAssetClass Class;
    const char* Message;
  };
  // The extension .json belongs to the misc class, so data.json fails only because it is imported
  // as audio. Asset.JSON and group.json pass the misc extension check and are refused for the
  // whole name, in whatever case it is written.
  const TCase Cases[] = {
      {"", TVexarisAudioAsset::ClassInfo(), "AssetsManager.AudioAsset - filename empty"},
      {"noext", TVexarisAudioAsset::ClassInfo(), "AssetsManager.AudioAsset exception - invalid file extension"},
      {"dot.", TVexarisAudioAsset::ClassInfo(), "AssetsManager.AudioAsset exception - invalid file extension"},
      {"data.json", TVexarisAudioAsset::ClassInfo(), "AssetsManager.AudioAsset - unsupported file format \".json\""},
      // Every stream kind refuses with the same words, naming the extension.
      {"notes.bin", TVexarisMiscAsset::ClassInfo(), "AssetsManager.AudioAsset - unsupported file format \".bin\""},
      {"Asset.JSON", TVexarisMiscAsset::ClassInfo(), "invalid asset file name \"Asset.JSON\""},
      {"group.json", TVexarisMiscAsset::ClassInfo(), "invalid asset file name \"group.json\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TVexarisAsset> A(C.Class->Create(nullptr));
    TStringStream S("bytes");
    try {
      A->ImportFromStream(C.Name, &S, {});
      ADD_FAILURE();
    } catch (const EVexarisAssetsException& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused import must leave the asset without content, so none of the offered bytes may
    // remain in its stream.
    EXPECT_EQ(dynamic_cast<TVexarisStreamAsset*>(A.get())->Stream()->Size(), 0);
  }
  TStringStream Song("ID3");
  // The folder part is dropped and the name keeps its case, while the extension is lowered. Three
  // bytes are enough here, because the import does not check that they are playable audio.
  TVexarisAsset* A = P->GetAssetFromStream(2, "dir/SONG.MP3", &Song);
  EXPECT_EQ(A->Extension(), ".mp3");
  EXPECT_EQ(A->Filename(), "SONG.MP3");
  EXPECT_TRUE(A->Cached());
}

TEST_F(AssetKinds, GameComponentsAreBuiltOnceFromTheBytes) {
  TStringStream Empty("");
  auto* None = dynamic_cast<TVexarisDialogueAsset*>(P->GetAssetFromStream(5, "empty.dlg", &Empty));
  ASSERT_NE(None, nullptr);
  // Empty content gives a null component rather than an exception, so callers have to test the
  // result.
  EXPECT_EQ(None->DialogueSystem(), nullptr);

  const std::string Data = VEXARIS_TEST_DATA;
  TMemoryStream Dialogue, Inventory, Skills;
  Dialogue.LoadFromFile(Data + "/game/dialogue/rules.xml");
  Inventory.LoadFromFile(Data + "/game/inventory/handwritten.xml");
  Skills.LoadFromFile(Data + "/game/skills/handwritten.xml");
  auto* D = dynamic_cast<TVexarisDialogueAsset*>(P->GetAssetFromStream(5, "rules.dlg", &Dialogue));
  auto* I = dynamic_cast<TVexarisInventoryAsset*>(P->GetAssetFromStream(6, "bag.iff", &Inventory));
  auto* S = dynamic_cast<TVexarisSkillsAsset*>(P->GetAssetFromStream(9, "tree.ssf", &Skills));
  ASSERT_TRUE(D && I && S);
  TVexarisDialogueSystem* System = D->DialogueSystem();
  ASSERT_NE(System, nullptr);
  // The second call returns the same object: the asset keeps the component it built and does not
  // parse the bytes again.
  EXPECT_EQ(D->DialogueSystem(), System);
  EXPECT_NE(I->Inventory(), nullptr);
  EXPECT_NE(S->SkillSystem(), nullptr);

  // Read back from the package, the bytes are exactly the stored ones and not marked cached.
  const TGUID DialogueId = D->Id();
  const std::string Out = Dir.File("game.zip");
  P->SaveToFile(Out);
  auto* Back = dynamic_cast<TVexarisDialogueAsset*>(Reopen(Out)->GetAssetFromId(5, DialogueId));
  ASSERT_NE(Back, nullptr);
  EXPECT_FALSE(Back->Cached());
  // The bytes are compared before DialogueSystem() is called, so the check sees the stream as it
  // was loaded, before anything has parsed it.
  EXPECT_EQ(Testing::StreamText(*Back->Stream()), Testing::ReadFileBytes(Data + "/game/dialogue/rules.xml"));
  EXPECT_NE(Back->DialogueSystem(), nullptr);
}

}  // namespace
}  // namespace Vexaris
