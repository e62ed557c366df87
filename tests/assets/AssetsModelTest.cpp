// Assets, groups and packages in memory: names, look-ups, events, descriptors and path rules.
#include <fcntl.h>
#include <unistd.h>

#include "AssetsTestSupport.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

class AssetsModel : public Testing::TAssetsFixture {
protected:
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("model");
  // Each notification adds one entry here and one to Items; the flag is false for the handler
  // before the change and true for the one after it. Some tests clear only Events, after which the
  // indexes of the two lists no longer match.
  std::vector<std::pair<TVexarisPackageEvent, bool>> Events;
  std::vector<TObject*> Items;

  void Record() {
    P->SetOnModifyBefore([this](TObject*, TVexarisPackageEvent E, TObject* I) {
      Events.emplace_back(E, false);
      Items.push_back(I);
    });
    P->SetOnModifyAfter([this](TObject*, TVexarisPackageEvent E, TObject* I) {
      Events.emplace_back(E, true);
      Items.push_back(I);
    });
  }
};

TEST(AssetNames, UrlCodingOfDescriptorFileNames) {
  // Each pair is checked in both directions. Text is coded byte by byte, so the two UTF-8 bytes of
  // one letter become %C3%BC, and a space becomes a plus sign.
  const std::pair<std::string, std::string> Cases[] = {
      {"plain-name_1.png", "plain-name_1.png"},
      {"a b.txt", "a+b.txt"},
      {"keep!$'()*@.x", "keep!$'()*@.x"},
      {"\xC3\xBC~#/%", "%C3%BC%7E%23%2F%25"},
  };
  for (const auto& [Text, Coded] : Cases) {
    EXPECT_EQ(AssetUrlEncode(Text), Coded);
    EXPECT_EQ(AssetUrlDecode(Coded), Text);
  }
  // Decoding accepts more than encoding produces: %20 is a space just like the plus sign, and a
  // doubled percent sign is one percent sign, which the encoder would write as %25.
  EXPECT_EQ(AssetUrlDecode("a%20b+c%%d"), "a b c%d");
  // A digit that is not hexadecimal and a code cut off by the end of the text both throw instead
  // of being passed through.
  EXPECT_THROW(AssetUrlDecode("bad%G1"), EConvertError);
  EXPECT_THROW(AssetUrlDecode("end%4"), EConvertError);
}

TEST(AssetNames, SupportedClassIsLookedUpExactly) {
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".png"), TVexarisTextureAsset::ClassInfo());
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".json"), TVexarisMiscAsset::ClassInfo());
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".kmd"), TVexarisModelAsset::ClassInfo());
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".ssf"), TVexarisSkillsAsset::ClassInfo());
  // The look-up does not fold case, so a caller has to lower the extension first. An unknown
  // extension gives null, not an exception.
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".PNG"), nullptr);
  EXPECT_EQ(TVexarisAsset::GetSupportedAssetClass(".xyz"), nullptr);
  EXPECT_EQ(FindAssetClass("Vexaris.AssetsManager.TVexarisDialogueAsset"), TVexarisDialogueAsset::ClassInfo());
  EXPECT_EQ(FindAssetClass("Vexaris.Unknown.TThing"), nullptr);
}

TEST_F(AssetsModel, GroupFindsAssetsByFileNameCaseSensitively) {
  TVexarisAssetsGroup* G = P->GetGroup(4);
  // The flag decides which name is stored: false cuts the folders off, true keeps the path as part
  // of the name.
  TVexarisAsset* Short = G->AddEmptyAsset("dir/sub/Readme.txt", false);
  TVexarisAsset* Whole = G->AddEmptyAsset("other/notes.txt", true);
  EXPECT_EQ(Short->Filename(), "Readme.txt");
  EXPECT_EQ(Whole->Filename(), "other/notes.txt");
  EXPECT_EQ(G->FindAssetByFilename("x/Readme.txt", false), Short);
  EXPECT_EQ(G->FindAssetByFilename("y/notes.txt", false), Whole);  // by its name part
  EXPECT_EQ(G->FindAssetByFilename("other/notes.txt", true), Whole);
  EXPECT_EQ(G->FindAssetByFilename("notes.txt", true), nullptr);
  EXPECT_EQ(G->FindAssetByFilename("readme.txt", false), nullptr);
  EXPECT_EQ(P->FindAsset("q/Readme.txt", false), Short);
}

TEST_F(AssetsModel, GroupSendsItsEventsAndRefusesForeignAssets) {
  Record();
  TVexarisAssetsGroup* G = P->GetGroup(4);
  const std::string File = WriteFile("a.txt", "abc");
  TVexarisAsset* A = G->GetAssetFromFile(File, false);
  ASSERT_NE(A, nullptr);
  ASSERT_GE(Events.size(), 2u);
  EXPECT_EQ(Events.front(), std::make_pair(TVexarisPackageEvent::AssetAdd, false));
  // Before the addition there is no asset to hand over, so that handler gets null; only the one
  // after it receives the new asset.
  EXPECT_EQ(Items.front(), nullptr);
  EXPECT_EQ(Events.back(), std::make_pair(TVexarisPackageEvent::AssetAdd, true));
  EXPECT_EQ(Items.back(), A);
  Events.clear();
  // A file name the group already holds returns the existing asset and sends no events.
  EXPECT_EQ(G->GetAssetFromFile(File, false), A);
  EXPECT_TRUE(Events.empty());

  // This asset lives on the stack, so the refusal must come before the group takes it into its
  // list. The count of 1 further down confirms that neither this attempt nor the duplicate id left
  // anything behind.
  TVexarisAudioAsset Foreign(nullptr);
  try {
    G->AddAsset(&Foreign);
    ADD_FAILURE();
  } catch (const EVexarisAssetsException& E) {
    EXPECT_EQ(E.Message(), "failed to add existing asset - invalid group class Vexaris.AssetsManager.TVexarisMiscAsset "
                           "<> Vexaris.AssetsManager.TVexarisAudioAsset");
  }
  EXPECT_THROW(G->AddEmptyAsset(A->Id()), EListError);
  EXPECT_EQ(G->Assets().Count(), 1);

  Events.clear();
  G->Clear(false);
  // The events nest: the group's pair encloses the asset list's pair, which encloses the pair for
  // the single asset removed.
  const std::vector<std::pair<TVexarisPackageEvent, bool>> Expected = {
      {TVexarisPackageEvent::GroupClear, false}, {TVexarisPackageEvent::AssetClear, false},
      {TVexarisPackageEvent::AssetRemove, false}, {TVexarisPackageEvent::AssetRemove, true},
      {TVexarisPackageEvent::AssetClear, true},  {TVexarisPackageEvent::GroupClear, true}};
  EXPECT_EQ(Events, Expected);
}

TEST_F(AssetsModel, PackageEventsOfNamingAndAddingGroups) {
  Record();
  P->SetDisplayName("renamed");
  // For a group that already exists, the handler before the change runs but the one after it does
  // not, so a handler must not rely on the two coming in pairs.
  EXPECT_EQ(P->AddGroup(TVexarisMiscAsset::ClassInfo()), P->GetGroup(4));  // exists: before only
  const std::vector<std::pair<TVexarisPackageEvent, bool>> Expected = {{TVexarisPackageEvent::PackageName, false},
                                                                       {TVexarisPackageEvent::PackageName, true},
                                                                       {TVexarisPackageEvent::GroupAdd, false}};
  EXPECT_EQ(Events, Expected);
  EXPECT_EQ(Items, (std::vector<TObject*>{P, P, nullptr}));
  P->RemoveGroup("MISC");
  EXPECT_EQ(P->GetGroup("MISC"), nullptr);
  Events.clear();
  TVexarisAssetsGroup* Again = P->AddGroup(TVexarisMiscAsset::ClassInfo());
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Items.back(), Again);
  // The package starts with ten groups at 0 to 9. Removing MISC from 4 leaves nine, and the new
  // group goes to the end at 9, so an index is no lasting key for a group.
  EXPECT_EQ(P->GetGroupIndex(Again), 9);
}

TEST_F(AssetsModel, HandlerMayClearTheGroupFromItsOwnNotification) {
  TVexarisAssetsGroup* G = P->GetGroup(4);
  for (int I = 0; I < 3; ++I) G->AddEmptyAsset("f" + std::to_string(I) + ".txt", false);
  bool Inside = false;
  P->SetOnModifyAfter([&](TObject*, TVexarisPackageEvent E, TObject*) {
    // The flag stops the handler from answering the removals that its own Clear causes. After the
    // first of three removals the inner Clear takes the other two, so the outer Clear must cope
    // with a list that empties under it.
    if (E == TVexarisPackageEvent::AssetRemove && !Inside) {
      Inside = true;
      G->Clear(false);
    }
  });
  G->Clear(false);
  EXPECT_EQ(G->Assets().Count(), 0);
}

TEST_F(AssetsModel, GroupWithoutClassMakesNothing) {
  auto* G = new TVexarisAssetsGroup(P->Groups());
  G->SetDisplayName("LOOSE");
  // Without a class there is nothing to create, and all three ways of adding return null instead
  // of throwing.
  EXPECT_EQ(G->AddEmptyAsset("x.txt", false), nullptr);
  EXPECT_EQ(G->GetAssetFromFile("x.txt", false), nullptr);
  TStringStream S("x");
  EXPECT_EQ(G->GetAssetFromStream("x.txt", &S, false), nullptr);
  EXPECT_EQ(G->ToJSON()->GetValue("AssetClass"), nullptr);
  // The name falls back to the base class, while AssetClass() stays null and the JSON leaves the
  // field out.
  EXPECT_EQ(G->GetAssetClassName(), "TVexarisAsset");
  EXPECT_EQ(G->AssetClass(), nullptr);
  // A default group without class takes the class of its index.
  P->GetGroup(1)->SetAssetClass(nullptr);
  EXPECT_EQ(P->GetGroup(1)->GetAssetClassName(), "TVexarisTextureAsset");
  EXPECT_EQ(P->GetGroup(1)->AssetClass(), TVexarisTextureAsset::ClassInfo());
}

TEST_F(AssetsModel, ClearInArchiveRemovesTheEntriesOfTheGroup) {
  TStringStream A("a"), B("b");
  P->GetAssetFromStream(4, "a.txt", &A);
  P->GetAssetFromStream(2, "b.wav", &B);
  const auto Count = [&] { return P->CurrentArchive()->FileNames().size(); };
  EXPECT_EQ(Count(), 6u);  // two group descriptors, two asset descriptors, two contents
  // With true the entries go from the archive as well: six become three, and those left all lie
  // under AUDIO/. With false, as in other tests, only the objects in memory are asked to go.
  P->ClearGroup(4, true);
  std::vector<std::string> Names = P->CurrentArchive()->FileNames();
  ASSERT_EQ(Names.size(), 3u);
  for (const std::string& N : Names) EXPECT_EQ(N.substr(0, 6), "AUDIO/");
  EXPECT_EQ(P->GetGroup(4)->Assets().Count(), 0);
  P->Clear(true);
  EXPECT_TRUE(P->CurrentArchive()->FileNames().empty());
  // Clearing the whole package removes the groups themselves, including the default ones that
  // never held an asset.
  EXPECT_EQ(P->Groups()->Count(), 0);
}

TEST_F(AssetsModel, GroupIdsAreCorrectedByNameAndOlderNames) {
  const std::string Path = Dir.File("old.zip");
  const auto Group = [](const std::string& AName, const std::string& AClass) {
    return "{\"Id\":0,\"Descr\":\"" + AName + "\",\"AssetClass\":\"Vexaris.AssetsManager." + AClass + "\"}";
  };
  // Both descriptors claim id 0 and use plural names that match none of the default groups.
  // Loading therefore ends with the two read groups plus the ten defaults, at least 12.
  Testing::LibzipWrite(Path, {{"TEXTURES/group.json", Group("TEXTURES", "TVexarisTextureAsset")},
                              {"MODELS/group.json", Group("MODELS", "TVexarisModelAsset")}});
  TVexarisAssetsPackage* Q = Manager->LoadPackageFromFile(Path);
  ASSERT_GE(Q->Groups()->Count(), 12);
  EXPECT_EQ(Q->Groups()->Groups(0)->DisplayName(), "TEXTURES");
  TLogCapture Log;
  // Position 0 holds TEXTURES, as the direct list access above shows, but GetGroup(0) compares the
  // name with the one expected for that number, logs the mismatch and returns MODEL. The log
  // capture starts just before the call, so the message comes from this look-up.
  EXPECT_EQ(Q->GetGroup(0)->DisplayName(), "MODEL");
  EXPECT_TRUE(Log.Contains("invalid group id <> name correlation found for \"MODEL\""));
  EXPECT_EQ(Q->GetGroup(2)->DisplayName(), "AUDIO");
  // The plural folders are still found under their own names.
  EXPECT_EQ(Q->GetGroup("TEXTURES")->AssetClass(), TVexarisTextureAsset::ClassInfo());
}

TEST_F(AssetsModel, AssetFolderReadTwiceGivesTheFirstObject) {
  TStringStream S("x");
  TVexarisAsset* A = P->GetAssetFromStream(4, "x.txt", &S);
  TVexarisArchiveReference* Archive = P->CurrentArchive();
  TLogCapture Log;
  // The id in the folder is already present in the group, so the call returns the existing object
  // and logs it, rather than adding a second asset with the same id.
  EXPECT_EQ(TVexarisAsset::CreateFromArchive(Archive, P->GetGroup(4), A->GetArchivePath()), A);
  EXPECT_EQ(P->GetGroup(4)->Assets().Count(), 1);
  EXPECT_TRUE(Log.Contains("already exists in group \"MISC\""));
}

TEST_F(AssetsModel, SubAssetsLiveInTheirOwnersFolder) {
  TVexarisAsset* Model = P->GetGroup(0)->AddEmptyAsset("ship.kmd", false);
  ASSERT_EQ(Model->SubGroups()->Count(), 10);
  EXPECT_EQ(Model->GetSubGroup(1)->DisplayName(), "TEXTURE");
  // The extension alone picks the subgroup: .png belongs to the texture class, so the file lands
  // in TEXTURE below the model.
  TVexarisAsset* Tex = Model->AddSubAssetFromFile(WriteFile("hull.png", Testing::PngBytes(2, 2, 0xFF00FF00)));
  ASSERT_NE(Tex, nullptr);
  EXPECT_EQ(Tex->GetArchivePath(), "MODEL/" + Model->Id().ToString() + "/TEXTURE/" + Tex->Id().ToString());
  EXPECT_THROW(Model->AddSubAssetFromFile("x.unknown"), EVexarisAssetsException);
  // The ten subgroups are numbered 0 to 9, so 10 is the first invalid index; it throws rather than
  // returning null.
  EXPECT_THROW(Model->GetSubAssetFromId(10, Tex->Id()), EVexarisAssetsException);
  // The indent grows from 4 to 8 for the subgroups and to 16 for an asset inside one. The empty
  // parentheses show that an asset made by AddEmptyAsset has no extension yet; after reopening, it
  // is .kmd.
  EXPECT_EQ(Model->Log("    "), "    ship.kmd ()\r\n" + std::string(8, ' ') + "MODEL (TVexarisModelAsset)\r\n" +
                                      std::string(8, ' ') + "TEXTURE (TVexarisTextureAsset)\r\n" + std::string(16, ' ') +
                                      "hull.png (.png)\r\n" + [] {
                                        // The other eight subgroups are empty and print only their
                                        // heading, in index order.
                                        std::string Rest;
                                        for (const char* G : {"AUDIO (TVexarisAudioAsset)", "VIDEO (TVexarisVideoAsset)",
                                                              "MISC (TVexarisMiscAsset)", "DIALOGUE (TVexarisDialogueAsset)",
                                                              "INVENTORY (TVexarisInventoryAsset)",
                                                              "SCRIPT (TVexarisScriptAsset)", "PREFAB (TVexarisPrefabAsset)",
                                                              "SKILLS (TVexarisSkillsAsset)"})
                                          Rest += std::string(8, ' ') + G + "\r\n";
                                        return Rest;
                                      }());
  const std::string Out = Dir.File("model.zip");
  // The model came from AddEmptyAsset and not from an import, so it is written to the archive
  // explicitly before the package is saved.
  Model->UpdateInArchive();
  P->SaveToFile(Out);
  const TGUID ModelId = Model->Id(), TexId = Tex->Id();
  TVexarisAssetsPackage* Q = Reopen(Out);
  TVexarisAsset* Model2 = Q->GetAssetFromId(0, ModelId);
  ASSERT_NE(Model2, nullptr);
  EXPECT_EQ(Model2->Extension(), ".kmd");
  TVexarisAsset* Tex2 = Q->GetOwnerAssetFromId(Model2, 1, TexId);
  ASSERT_NE(Tex2, nullptr);
  // The path of a content entry leads to the innermost asset that owns it, here the texture and
  // not the model around it.
  EXPECT_EQ(Q->FindAssetByArchivePath("MODEL/" + ModelId.ToString() + "/TEXTURE/" + TexId.ToString() + "/hull.png"), Tex2);
  EXPECT_EQ(Testing::PixelOf(*dynamic_cast<TVexarisTextureAsset*>(Tex2)->GetBitmap(), 1, 1), 0xFF00FF00u);
}

TEST_F(AssetsModel, PathVariablesUseAsciiCaseAndKeepUnknownOnesAndSlashes) {
  setenv("XDG_DOCUMENTS_DIR", Dir.Path().c_str(), 1);
  // The value of the variable already ends in a slash, and a slash after the brace is kept too, so
  // the result has two.
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("{docs}/games/pkg.zip"), Dir.Path() + "//games/pkg.zip");
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("{DoCs}a.zip"), Dir.Path() + "/a.zip");
  // An unknown variable is left as written, and the search goes on behind it to expand the next
  // one.
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("/x/{nope}/{docs}b.zip"), "/x/{nope}/" + Dir.Path() + "/b.zip");
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("/x/{unclosed/a.zip"), "/x/{unclosed/a.zip");
  // Turkish dotted capital I has no ASCII lower case: the variable stays as written.
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("{\xC4\xB0MG}"), "{\xC4\xB0MG}");
  EXPECT_EQ(TVexarisAssetsPackage::ExpandPathVariables("{ASSETS}"),
            TVexarisAssetsPackage::ExpandPathVariables("{HOME}") + "assets/");
  // The environment is shared by the whole process, while the folder belongs to this test, so the
  // variable must not reach later tests.
  unsetenv("XDG_DOCUMENTS_DIR");
}

TEST_F(AssetsModel, AssigningAFileNameLoadsOrCreatesThePackage) {
  setenv("XDG_DOCUMENTS_DIR", Dir.Path().c_str(), 1);
  TVexarisAssetsPackage* Q = Manager->AddEmptyPackage("named");
  Q->SetFilename("{DOCS}fresh.zip");
  EXPECT_EQ(Q->Filename(), "{DOCS}fresh.zip");  // the package's own name keeps its variables
  // An empty zip archive is only its 22-byte end record, so this size shows that a valid archive
  // without entries was created.
  EXPECT_EQ(Testing::ReadFileBytes(Dir.File("fresh.zip")).size(), 22u);
  EXPECT_EQ(Q->Groups()->Count(), 10);

  // Creating needs write access: a folder holding the probe file fails the probe.
  const std::string Locked = Dir.File("locked");
  ASSERT_EQ(mkdir(Locked.c_str(), 0700), 0);
  // An existing probe file also blocks the superuser, whom the folder's mode bits would not stop.
  Testing::WriteFileBytes(Locked + "/chk.tmp", "");
  try {
    Manager->AddEmptyPackage("x")->SetFilename(Locked + "/new.zip");
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Failed to read/write package - missing write-access in folder: " + Locked + "/");
  }
  // After the failed assignment the package has no file name, so it does not point to an archive
  // that was never made.
  EXPECT_EQ(Manager->GetPackage("x")->Filename(), "");
  // An existing package there only needs to be read.
  TStringStream T("t");
  Q->GetAssetFromStream(4, "t.txt", &T);
  // Saving does not go through the probe, so it succeeds in the same folder and provides the
  // existing package that is assigned next.
  Q->SaveToFile(Locked + "/have.zip");
  TVexarisAssetsPackage* R = Manager->AddEmptyPackage("y");
  R->SetFilename(Locked + "/have.zip");
  EXPECT_EQ(R->GetGroup(4)->Assets().Count(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
}

TEST_F(AssetsModel, ManagerLooksPackagesUpAndCopiesThem) {
  // Two packages may share a name. The look-up returns the one added first, and removing by name
  // takes only that one, which leaves Twin; P is not used after that.
  TVexarisAssetsPackage* Twin = Manager->AddEmptyPackage("model");
  EXPECT_EQ(Manager->GetPackage("model"), P);
  Manager->RemovePackage("model");
  EXPECT_EQ(Manager->GetPackage("model"), Twin);
  TVexarisAssetsManager Other(nullptr);
  Other.SetPackages(Manager->Packages());
  // The copy keeps its GUID, so a package can be found in the other manager by the same key, with
  // its ten groups.
  ASSERT_NE(Other.GetPackage(Twin->GUID()), nullptr);
  EXPECT_EQ(Other.GetPackage(Twin->GUID())->Groups()->Count(), 10);
  EXPECT_GT(Manager->GetSize(), 0);
}

}  // namespace
}  // namespace Vexaris
