// Package files: written, checked by independent readers, reopened and compared; hostile
// package files refused without changing the package that tried to load them.
#include <unistd.h>

#include <set>

#include "AssetsTestSupport.h"
#include "rtl/Log.h"
#include "support/BitmapFixtures.h"

namespace Vexaris {
namespace {

using Testing::TZipEntries;

constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Blue = 0xFF0000FF;

// The text serves both as expected output and as input for hand-made archives, so it must match
// the written group.json byte for byte. The arguments are inserted without JSON escaping; the id
// is 1 for any group, MISC included.
std::string PackageGroupJson(const std::string& ADescr, const std::string& AClass) {
  return "{\"Id\":1,\"Descr\":\"" + ADescr + "\",\"Version\":\"1.3\",\"AssetClass\":\"Vexaris.AssetsManager." + AClass +
         "\",\"path\":\"" + ADescr + "/group.json\"}";
}

// AFilename goes in as given, so a caller passes it already percent-encoded: "%2Fetc%2Fpasswd"
// stands for "/etc/passwd". No "path" or "OriginalFilename" is written.
std::string AssetJson(const std::string& AClass, const std::string& AId, const std::string& AFilename,
                      const std::string& AExtension = "") {
  return "{\"Type\":\"Vexaris.AssetsManager." + AClass + "\",\"Id\":\"" + AId +
         "\",\"Version\":\"1.3\",\"Filename\":\"" + AFilename + "\",\"Extension\":\"" + AExtension + "\"}";
}

const std::string Id1 = "{11111111-2222-3333-4444-555555555555}";
const std::string Id2 = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

class PackageFiles : public Testing::TAssetsFixture {};

TEST_F(PackageFiles, WrittenPackageReopensWithTheSameGroupsAssetsAndBytes) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("demo");
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string. The 15 bytes are 4 escapes, 10 characters of text and the literal's closing zero, so
  // the content also ends in a zero byte.
  const std::string Binary("\x00\x01\xFF\x80 wave data", 15);
  auto* Tex = dynamic_cast<TVexarisTextureAsset*>(P->AddAssetFromFile(WriteFile("red.png", Testing::PngBytes(4, 2, Red))));
  auto* Txt = dynamic_cast<TVexarisStreamAsset*>(P->AddAssetFromFile(WriteFile("My notes \xC3\xBC.txt", "some text")));
  auto* Snd = dynamic_cast<TVexarisStreamAsset*>(P->AddAssetFromFile(WriteFile("Beep.WAV", Binary)));
  ASSERT_TRUE(Tex && Txt && Snd);
  // The extension is lowered, while the file name keeps its case: the entry is still found as
  // "Beep.WAV" below.
  EXPECT_EQ(Snd->Extension(), ".wav");
  const std::string Out = Dir.File("demo.zip");
  P->SaveToFile(Out);

  // Independent readers: libzip, unzip and Python accept it; the layout is the documented one.
  const auto Entries = Testing::LibzipReadAll(Out);
  std::string Output;
  EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Out + "'", &Output), 0) << Output;
  // testzip() returns None when every checksum fits, so the expression is False and Python exits
  // with 0; a damaged entry makes it exit with 1.
  EXPECT_EQ(Testing::RunCommand("python3 -c \"import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" '" + Out + "'", &Output), 0) << Output;
  // The list is in group index order: MODEL is 0, TEXTURE 1, AUDIO 2, MISC 4, SCRIPT 7. Groups
  // that received no file must have their descriptor too.
  for (const char* Group : {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"})
    EXPECT_TRUE(Entries.count(std::string(Group) + "/group.json")) << Group;
  const std::string TexFolder = "TEXTURE/" + Tex->Id().ToString();
  EXPECT_EQ(Entries.at("TEXTURE/group.json"), PackageGroupJson("TEXTURE", "TVexarisTextureAsset"));
  // The whole text is compared, so the order of the pairs counts. A texture is written with an
  // empty extension, unlike the stream asset checked below.
  EXPECT_EQ(Entries.at(TexFolder + "/asset.json"),
            "{\"Type\":\"Vexaris.AssetsManager.TVexarisTextureAsset\",\"Id\":\"" + Tex->Id().ToString() +
                "\",\"Version\":\"1.3\",\"Filename\":\"red.png\",\"Extension\":\"\",\"OriginalFilename\":\"red.png\","
                "\"path\":\"" + TexFolder + "/asset.json\"}");
  // A PNG begins with the byte 0x89, so the readable letters start at index 1.
  EXPECT_EQ(Entries.at(TexFolder + "/red.png").substr(1, 3), "PNG");
  const std::string TxtDescriptor = Entries.at("MISC/" + Txt->Id().ToString() + "/asset.json");
  // In the descriptor a space becomes "+" and the two UTF-8 bytes of the umlaut become %C3%BC. The
  // entry name in the archive keeps the raw bytes, so the two spellings of one name differ.
  EXPECT_NE(TxtDescriptor.find("\"Filename\":\"My+notes+%C3%BC.txt\",\"Extension\":\".txt\""), std::string::npos);
  EXPECT_EQ(Entries.at("MISC/" + Txt->Id().ToString() + "/My notes \xC3\xBC.txt"), "some text");
  EXPECT_EQ(Entries.at("AUDIO/" + Snd->Id().ToString() + "/Beep.WAV"), Binary);
  // Each entry once: rewriting deletes the old entry first.
  {
    TMemoryStream Stream;
    Stream.LoadFromFile(Out);
    TZipFile Zip;
    Zip.Open(&Stream, TZipMode::zmRead);
    const std::vector<std::string> Names = Zip.FileNames();
    // A set drops repeated names, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()).size(), Names.size());
  }

  // The ids are copied as values; from here on nothing uses the asset objects of the first
  // package.
  const TGUID TexId = Tex->Id(), TxtId = Txt->Id(), SndId = Snd->Id();
  TVexarisAssetsPackage* Q = Reopen(Out);
  ASSERT_EQ(Q->Groups()->Count(), 10);
  auto* Tex2 = dynamic_cast<TVexarisTextureAsset*>(Q->GetAssetFromId(1, TexId));
  auto* Txt2 = dynamic_cast<TVexarisStreamAsset*>(Q->GetAssetFromId(4, TxtId));
  auto* Snd2 = dynamic_cast<TVexarisStreamAsset*>(Q->GetAssetFromId(2, SndId));
  ASSERT_TRUE(Tex2 && Txt2 && Snd2);
  EXPECT_EQ(Tex2->Filename(), "red.png");
  EXPECT_EQ(Tex2->OriginalFilename(), "red.png");
  // This comes before GetBitmap on purpose: opening a package must not by itself leave the image
  // cached.
  EXPECT_FALSE(Tex2->Cached());
  TBitmap* B = Tex2->GetBitmap();
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Width(), 4);
  EXPECT_EQ(B->Height(), 2);
  // (3,1) is the last pixel of a 4 by 2 image, so a shortened picture would show here.
  EXPECT_EQ(Testing::PixelOf(*B, 3, 1), Red);
  EXPECT_EQ(Txt2->Filename(), "My notes \xC3\xBC.txt");
  EXPECT_EQ(Testing::StreamText(*Txt2->Stream()), "some text");
  EXPECT_FALSE(Txt2->Cached());
  EXPECT_EQ(Testing::StreamText(*Snd2->Stream()), Binary);
  EXPECT_EQ(Snd2->Extension(), ".wav");
  // The lookup wants the path of the content entry; the asset's folder alone finds nothing.
  EXPECT_EQ(Q->FindAssetByArchivePath(TexFolder + "/red.png"), Tex2);
  EXPECT_EQ(Q->FindAssetByArchivePath(TexFolder), nullptr);
}

// Files imported in any order are written under the group folders in that order; the package
// read back has its groups in the order they were saved, each at its id, with nothing to
// correct or report.
TEST_F(PackageFiles, AJustSavedPackageComesBackWithItsGroupsInOrder) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("order");
  // The files go in against the group order: notes.txt (group 4) comes before beep.wav (2), and
  // red.png (1) is last. If saving followed the order of import, the comparison of names below
  // would differ.
  for (const char* Name : {"tree.ssf", "a.prefab", "s.pas", "bag.iff", "talk.dlg", "notes.txt", "clip.mp4", "beep.wav"})
    ASSERT_NE(P->AddAssetFromFile(WriteFile(Name, "bytes")), nullptr) << Name;
  ASSERT_NE(P->AddAssetFromFile(WriteFile("red.png", Testing::PngBytes(2, 2, Red))), nullptr);
  const std::string Out = Dir.File("order.zip");
  P->SaveToFile(Out);
  std::vector<std::string> Saved;
  for (int I = 0; I < P->Groups()->Count(); ++I) Saved.push_back(P->Groups()->Groups(I)->DisplayName());

  // The capture has to exist before Reopen, because the lines of interest are logged during
  // loading.
  TLogCapture Log;
  TVexarisAssetsPackage* Q = Reopen(Out);
  std::vector<std::string> Read;
  for (int I = 0; I < Q->Groups()->Count(); ++I) Read.push_back(Q->Groups()->Groups(I)->DisplayName());
  EXPECT_EQ(Read, Saved);
  // The other tests look assets up by fixed group numbers, which works only while GetGroup and the
  // position in the list agree.
  for (int I = 0; I < Q->Groups()->Count(); ++I) EXPECT_EQ(Q->GetGroup(I), Q->Groups()->Groups(I)) << I;
  for (const std::string& Line : Log.Lines()) EXPECT_EQ(Line.find("correlation"), std::string::npos) << Line;
  // Of the nine files only notes.txt belongs to MISC; a higher count would mean that another one
  // landed there.
  EXPECT_EQ(Q->GetGroup(4)->Assets().Count(), 1);
}

TEST_F(PackageFiles, StreamRoundTripThroughMemory) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("mem");
  TStringStream Script("begin end.");
  TVexarisAsset* A = P->GetAssetFromStream(7, "tool.pas", &Script);
  ASSERT_NE(A, nullptr);
  TMemoryStream Saved;
  P->SaveToStream(&Saved);
  // The rewind makes loading independent of where saving left the position.
  Saved.SetPosition(0);
  TVexarisAssetsPackage* Q = Manager->AddEmptyPackage("mem");  // the same name loads its own archive
  Q->LoadFromStream(&Saved);
  auto* B = dynamic_cast<TVexarisScriptAsset*>(Q->GetAssetFromId(7, A->Id()));
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(Testing::StreamText(*B->Stream()), "begin end.");
  // Two packages of one name must still hold separate archives, or changing one would change the
  // other.
  EXPECT_NE(P->CurrentArchive(), Q->CurrentArchive());
}

TEST_F(PackageFiles, ReimportedImageReachesTheArchive) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("re");
  auto* Tex = dynamic_cast<TVexarisTextureAsset*>(P->AddAssetFromFile(WriteFile("tile.png", Testing::PngBytes(2, 2, Red))));
  ASSERT_NE(Tex, nullptr);
  TStringStream NewImage(Testing::PngBytes(3, 3, Blue));
  // The new image differs in both size and colour (2 by 2 red, then 3 by 3 blue), so the old bytes
  // cannot pass either check after reopening.
  Tex->ImportFromStream("tile.png", &NewImage, {TAssetImportFlag::Cached});
  const std::string Out = Dir.File("re.zip");
  P->SaveToFile(Out);
  const TGUID Id = Tex->Id();
  auto* Back = dynamic_cast<TVexarisTextureAsset*>(Reopen(Out)->GetAssetFromId(1, Id));
  ASSERT_NE(Back, nullptr);
  ASSERT_NE(Back->GetBitmap(), nullptr);
  EXPECT_EQ(Back->GetBitmap()->Width(), 3);
  EXPECT_EQ(Testing::PixelOf(*Back->GetBitmap(), 0, 0), Blue);
}

// The package stores textures as PNG, so what the decoder lost stays lost: a TIFF with straight
// alpha keeps the colour of its faint pixels (10,5,6 at alpha 13) through the package.
TEST_F(PackageFiles, StraightAlphaTiffKeepsItsColoursThroughThePackage) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("alpha");
  const std::string Tiff = Testing::ReadFileBytes(Testing::BitmapFixturePath("tif-rgba-straight.tif"));
  auto* Tex = dynamic_cast<TVexarisTextureAsset*>(P->AddAssetFromFile(WriteFile("faint.tif", Tiff)));
  ASSERT_NE(Tex, nullptr);
  const std::string Out = Dir.File("alpha.zip");
  P->SaveToFile(Out);
  const TGUID Id = Tex->Id();
  auto* Back = dynamic_cast<TVexarisTextureAsset*>(Reopen(Out)->GetAssetFromId(1, Id));
  ASSERT_NE(Back, nullptr);
  ASSERT_NE(Back->GetBitmap(), nullptr);
  // The value is alpha, red, green, blue: 0D is 13, 0A is 10. Had the colour been multiplied by
  // alpha on the way, red would be 10 * 13 / 255, about 0.5, stored as 0 or 1, and would come back
  // as 0 or about 20.
  EXPECT_EQ(Testing::PixelOf(*Back->GetBitmap(), 0, 0), 0x0D0A0506u);
  // PixelDifferences returns a description of what differs, so an empty string means that the
  // whole image matches.
  EXPECT_EQ(Testing::PixelDifferences(*Back->GetBitmap(), Testing::ExpectedPixels("tif-rgba-straight.tif")), "");
}

TEST_F(PackageFiles, PackageNeverReadsALocalFileNamedInside) {
  // The descriptor names a file that exists in the working folder, but the archive holds no image.
  const std::string Path = WriteFile("p.zip", "");
  Testing::LibzipWrite(Path, {{"TEXTURE/group.json", PackageGroupJson("TEXTURE", "TVexarisTextureAsset")},
                              {"TEXTURE/" + Id1 + "/asset.json",
                               "{\"Type\":\"Vexaris.AssetsManager.TVexarisTextureAsset\",\"Id\":\"" + Id1 +
                                   "\",\"Filename\":\"secret.png\",\"Extension\":\".png\","
                                   "\"OriginalFilename\":\"secret.png\"}"}});
  // This is a valid image, so a lookup by relative name would succeed and give a bitmap instead of
  // null.
  WriteFile("secret.png", Testing::PngBytes(1, 1, Red));
  char Cwd[4096];
  ASSERT_NE(getcwd(Cwd, sizeof(Cwd)), nullptr);
  ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Path);
  auto* Tex = dynamic_cast<TVexarisTextureAsset*>(P->GetAssetFromId(1, TGUID::Create(Id1)));
  // If the asset is not found, the pointer is set to a non-null marker that is never dereferenced.
  // Otherwise a missing asset would also give null and the test would pass without having asked
  // for the image.
  TBitmap* B = Tex ? Tex->GetBitmap() : reinterpret_cast<TBitmap*>(1);
  // The working folder belongs to the whole process, so it is restored before the result is
  // checked.
  EXPECT_EQ(chdir(Cwd), 0);
  EXPECT_EQ(B, nullptr);
}

// One refused archive: Name labels the failure output, and Entries is the full content to write.
struct THostile {
  const char* Name;
  TZipEntries Entries;
};

TEST_F(PackageFiles, HostilePackagesAreRefusedAndThePackageStaysAsItWas) {
  const TZipEntries Misc = {{"MISC/group.json", PackageGroupJson("MISC", "TVexarisMiscAsset")}};
  // Each case gets its own copy of a valid MISC group plus its own entries, so the added entries
  // are what causes the refusal. The two cases about group names do not use it, since the group
  // folder itself is what they test.
  auto With = [&](TZipEntries AMore) {
    TZipEntries E = Misc;
    E.insert(E.end(), AMore.begin(), AMore.end());
    return E;
  };
  const std::string MiscAsset = "MISC/" + Id2 + "/asset.json";
  // The asset names are harmful only once decoded: "..%2F..%2Fevil.txt" becomes "../../evil.txt"
  // and "a%5Cb.txt" contains a backslash. "Asset.json" would collide with the descriptor
  // "asset.json" where case is ignored.
  const std::vector<THostile> Cases = {
      {"parent folder entry", With({{"../evil.txt", "x"}})},
      {"parent folder inside", With({{"MISC/../../evil.txt", "x"}})},
      {"absolute entry", With({{"/etc/evil.txt", "x"}})},
      {"drive letter", With({{"C:/evil.txt", "x"}})},
      {"backslash", With({{"MISC\\evil.txt", "x"}})},
      {"asset name climbs", With({{MiscAsset, AssetJson("TVexarisMiscAsset", Id2, "..%2F..%2Fevil.txt", ".txt")}})},
      {"asset name absolute", With({{MiscAsset, AssetJson("TVexarisMiscAsset", Id2, "%2Fetc%2Fpasswd", ".txt")}})},
      {"asset name backslash", With({{MiscAsset, AssetJson("TVexarisMiscAsset", Id2, "a%5Cb.txt", ".txt")}})},
      {"asset named like its descriptor", With({{MiscAsset, AssetJson("TVexarisMiscAsset", Id2, "Asset.json", ".json")}})},
      {"group differs from a default only in case", {{"misc/group.json", PackageGroupJson("misc", "TVexarisMiscAsset")}}},
      {"groups differ only in case",
       {{"Extra/group.json", PackageGroupJson("Extra", "TVexarisMiscAsset")}, {"EXTRA/group.json", PackageGroupJson("EXTRA", "TVexarisMiscAsset")}}},
      {"asset without id", With({{MiscAsset, "{\"Type\":\"Vexaris.AssetsManager.TVexarisMiscAsset\"}"}})},
      {"content entry missing", With({{MiscAsset, AssetJson("TVexarisMiscAsset", Id2, "gone.txt", ".txt")}})},
  };
  const std::string Good = WriteFile("good.txt", "good bytes");
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("victim");
  const std::string GoodPackage = Dir.File("good.zip");
  TVexarisAsset* Kept = P->AddAssetFromFile(Good);
  // After the load below, the asset is looked up again by this id and not through Kept.
  const TGUID KeptId = Kept->Id();
  P->SaveToFile(GoodPackage);
  // Loading its own saved file gives the package a file name and an archive on disk, the state
  // that every refusal must preserve.
  P->LoadFromFile(GoodPackage);
  ASSERT_EQ(P->Filename(), GoodPackage);
  // One package goes through all thirteen cases, so damage left by one would also show in the
  // next.
  for (const THostile& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Bad = Dir.File("bad.zip");
    Testing::LibzipWrite(Bad, C.Entries);
    EXPECT_THROW(P->LoadFromFile(Bad), Exception);
    EXPECT_EQ(P->Filename(), GoodPackage);
    EXPECT_EQ(P->Groups()->Count(), 10);
    auto* Same = dynamic_cast<TVexarisMiscAsset*>(P->GetAssetFromId(4, KeptId));
    ASSERT_NE(Same, nullptr);
    // Reading the content, not just finding the asset, proves that the old archive is still open
    // and in use.
    EXPECT_EQ(Testing::StreamText(*Same->Stream()), "good bytes");
    EXPECT_TRUE(P->CurrentArchive()->FileExists("MISC/" + KeptId.ToString() + "/good.txt"));
  }
  // Only good.zip may still be referenced; a refused archive that kept its reference would raise
  // the count.
  EXPECT_EQ(Manager->ArchiveReferences()->Count(), 1);
}

TEST_F(PackageFiles, DamagedArchivesPropagateTheArchiveError) {
  // A descriptor whose stated size is too small would inflate beyond it; ZIP64 is refused.
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("victim");
  TStringStream Text("text");
  P->GetAssetFromStream(4, "a.txt", &Text);
  TMemoryStream Saved;
  P->SaveToStream(&Saved);
  const std::string Bytes = Testing::StreamText(Saved);
  // Without an archive comment the end record is the last 22 bytes, and the directory offset
  // stands 16 bytes into it, at size - 6, low byte first. Three of its four bytes are enough below
  // 16 MB. The casts keep bytes from 0x80 up from turning negative.
  const std::size_t Cd = std::uint8_t(Bytes[Bytes.size() - 6]) | std::uint8_t(Bytes[Bytes.size() - 5]) << 8 |
                         std::uint8_t(Bytes[Bytes.size() - 4]) << 16;
  std::string Understated = Bytes;
  // Bytes 24 to 27 of a directory header hold the uncompressed size; the first entry now claims a
  // single byte.
  Understated[Cd + 24] = 1;
  Understated[Cd + 25] = Understated[Cd + 26] = Understated[Cd + 27] = 0;
  std::string Zip64 = Bytes;
  // A directory offset of 0xFFFFFFFF is the sign that the real value is in a ZIP64 record.
  for (int I = 0; I < 4; ++I) Zip64[Zip64.size() - 6 + std::size_t(I)] = char(0xFF);
  for (const std::string& Damaged : {Understated, Zip64}) {
    TStringStream In(Damaged);
    EXPECT_THROW(Manager->AddEmptyPackage("damaged")->LoadFromStream(&In), EZipException);
  }
}

TEST_F(PackageFiles, MissingPackageIsAnErrorUnlessCreationIsAsked) {
  const std::string Missing = Dir.File("new.zip");
  EXPECT_THROW(Manager->LoadPackageFromFile(Missing), EFOpenError);
  // A failed load must not create the file either.
  EXPECT_NE(access(Missing.c_str(), F_OK), 0);
  EXPECT_EQ(Manager->Packages()->Count(), 0);  // the failed load leaves no package
  TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Missing, true);
  EXPECT_EQ(P->DisplayName(), "new.zip");
  EXPECT_EQ(P->Filename(), Missing);
  EXPECT_EQ(P->Groups()->Count(), 10);
  // 22 bytes is the end record alone: the ten groups exist in memory, but no group.json is in the
  // file yet.
  EXPECT_EQ(Testing::ReadFileBytes(Missing).size(), 22u);  // an empty archive
}

TEST_F(PackageFiles, SameFileUnderAnotherSpellingSharesOneReference) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("a");
  TStringStream Text("x");
  P->GetAssetFromStream(4, "x.txt", &Text);
  const std::string Path = Dir.File("shared.zip");
  P->SaveToFile(Path);
  ASSERT_EQ(symlink(Path.c_str(), Dir.File("link.zip").c_str()), 0);
  TVexarisAssetsPackage* A = Manager->LoadPackageFromFile(Path);
  // The path differs twice from the first one, by the "./" part and by the link, so comparing the
  // strings would not find the shared file.
  TVexarisAssetsPackage* B = Manager->LoadPackageFromFile(Dir.Path() + "/./link.zip");
  ASSERT_EQ(A->CurrentArchive(), B->CurrentArchive());
  // The references are those of A and B; P only saved to this path and does not count.
  EXPECT_EQ(A->CurrentArchive()->RefCount(), 2);
  Manager->RemovePackage(A->GUID());
  EXPECT_EQ(B->CurrentArchive()->RefCount(), 1);
  // The archive must stay readable for B after A is gone. The 12 names are ten group descriptors,
  // one asset descriptor and x.txt.
  EXPECT_EQ(B->CurrentArchive()->FileNames().size(), 12u);
}

}  // namespace
}  // namespace Vexaris
