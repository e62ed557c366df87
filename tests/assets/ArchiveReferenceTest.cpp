// Archive references and their map: sharing by count, closing after every operation, saving.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "AssetsTestSupport.h"

namespace Vexaris {
namespace {

class ArchiveReferences : public Testing::TAssetsFixture {};

TEST_F(ArchiveReferences, FileReferenceMakesItsFileOnFirstUseAndClosesAfterEveryOperation) {
  const std::string Path = Dir.File("a.zip");
  TVexarisArchiveReferences& Map = *Manager->ArchiveReferences();
  TVexarisArchiveReference* Ref = Map.CreateArchiveByFilename(Path);
  EXPECT_EQ(Ref->RefCount(), 1);
  EXPECT_NE(access(Path.c_str(), F_OK), 0);  // untouched until the first operation
  EXPECT_FALSE(Ref->FileExists("x"));
  EXPECT_EQ(Testing::ReadFileBytes(Path).size(), 22u);
  TStringStream Data("payload");
  Ref->AddFromStream(&Data, "dir/x.txt");
  EXPECT_FALSE(Ref->IsOpened());
  EXPECT_EQ(Ref->OpenCount(), 0);
  // Closed means complete on disk: another reader sees the entry at once.
  EXPECT_EQ(Testing::LibzipReadAll(Path).at("dir/x.txt"), "payload");
  TStringStream Out;
  TZipHeader Header;
  Ref->ReadToStream("DIR/X.TXT", &Out, Header);
  EXPECT_EQ(Out.DataString(), "payload");
  EXPECT_EQ(Out.Position(), 0);
  EXPECT_EQ(Header.FileName, "dir/x.txt");
  Ref->DeleteFile("dir/x.txt");
  EXPECT_TRUE(Ref->FileNames().empty());
  EXPECT_THROW(Ref->ReadToStream("dir/x.txt", &Out, Header), EZipException);
  EXPECT_EQ(Ref->OpenCount(), 0);
}

TEST_F(ArchiveReferences, MapSharesOneReferencePerIdAndFreesItWithTheLastHolder) {
  TVexarisArchiveReferences& Map = *Manager->ArchiveReferences();
  TStringStream First("not read"), Second("ignored");
  TVexarisArchiveReference* A = Map.CreateArchiveInMemory("mem");
  TVexarisArchiveReference* B = Map.CreateArchiveByStream("mem", &Second);
  EXPECT_EQ(A, B);
  EXPECT_EQ(A->RefCount(), 2);
  EXPECT_TRUE(A->FileNames().empty());  // the stream of the second call was not applied
  A->DecRef();
  EXPECT_TRUE(Map.ArchiveExists("mem"));
  B->DecRef();
  EXPECT_FALSE(Map.ArchiveExists("mem"));
  EXPECT_EQ(Map.Count(), 0);
}

TEST_F(ArchiveReferences, CountingIsRaceFree) {
  // Holders come and go on several threads; a reference is never handed out while being freed.
  const std::string Path = Dir.File("shared.zip");
  TVexarisArchiveReferences& Map = *Manager->ArchiveReferences();
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 2000; ++I) {
        TVexarisArchiveReference* R = Map.CreateArchiveByFilename(Path);
        if (R->RefCount() < 1 || R->Id() != Path) ++Failures;
        R->DecRef();
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures.load(), 0);
  EXPECT_EQ(Map.Count(), 0);
}

TEST_F(ArchiveReferences, SavingCopiesTheArchiveOnlyToAnotherFile) {
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("p");
  TStringStream Text("t");
  P->GetAssetFromStream(4, "t.txt", &Text);
  const std::string Own = Dir.File("own.zip");
  P->SaveToFile(Own);
  P->LoadFromFile(Own);
  P->SaveToFile(Own);  // its own file: the archive itself holds the result
  EXPECT_EQ(Testing::LibzipReadAll(Own).size(), 12u);
  const std::string Copy = Dir.File("copy.zip");
  Testing::WriteFileBytes(Copy, "old content");
  P->SaveToFile(Copy);
  EXPECT_EQ(Testing::ReadFileBytes(Copy), Testing::ReadFileBytes(Own));
  // The copy is written beside the target and renamed, so no temporary file stays.
  std::string Listing;
  Testing::RunCommand("ls '" + Dir.Path() + "'", &Listing);
  EXPECT_EQ(Listing, "copy.zip\nown.zip\n");
}

// "Save as" onto a link writes the file the link names and keeps the link; a file's mode stays;
// a read-only file is refused, also for the superuser, naming the file the caller gave.
TEST_F(ArchiveReferences, SavingAsWritesThroughALinkKeepsTheModeAndRefusesAReadOnlyFile) {
  for (const bool InMemory : {true, false}) {
    SCOPED_TRACE(InMemory ? "in memory" : "file");
    TVexarisAssetsPackage* P = Manager->AddEmptyPackage(InMemory ? "mem" : "file");
    TStringStream Text("t");
    P->GetAssetFromStream(4, "t.txt", &Text);
    const std::string Prefix = InMemory ? "m-" : "f-";
    const std::string Own = Dir.File(Prefix + "own.zip");
    P->SaveToFile(Own);
    if (!InMemory) P->LoadFromFile(Own);  // bound to an archive file of its own
    const auto Saved = Testing::LibzipReadAll(Own);
    ASSERT_EQ(Saved.size(), 12u);

    const std::string Target = Dir.File(Prefix + "target.zip"), Link = Dir.File(Prefix + "link.zip");
    Testing::WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(Target.c_str(), Link.c_str()), 0);
    P->SaveToFile(Link);
    struct stat Info {};
    ASSERT_EQ(::lstat(Link.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISLNK(Info.st_mode));
    EXPECT_EQ(Testing::LibzipReadAll(Target), Saved);
    ASSERT_EQ(::stat(Target.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0600u);

    const std::string Locked = Dir.File(Prefix + "locked.zip");
    Testing::WriteFileBytes(Locked, "old");
    ASSERT_EQ(::chmod(Locked.c_str(), 0444), 0);
    try {
      P->SaveToFile(Locked);
      ADD_FAILURE() << "a read-only file was replaced";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(E.Message(), "Cannot create file \"" + Locked + "\". Permission denied");
    }
    EXPECT_EQ(Testing::ReadFileBytes(Locked), "old");
  }
}

// A save while an operation is open (the caller's Open, then an addition inside it) gives a
// complete archive of what is there now, whichever way it is taken; the operation goes on after.
TEST_F(ArchiveReferences, SavesWhileAnOperationIsOpenGiveAWholeArchiveOfTheCurrentState) {
  using TTake = std::function<std::string(TVexarisArchiveReference&, const std::string& APath)>;
  const std::pair<const char*, TTake> Takes[] = {
      {"SaveToStream", [](TVexarisArchiveReference& ARef, const std::string&) {
         TMemoryStream Out;
         ARef.SaveToStream(nullptr, &Out);
         return Testing::StreamText(Out);
       }},
      {"SaveToFile", [](TVexarisArchiveReference& ARef, const std::string& APath) {
         ARef.SaveToFile(nullptr, APath);
         return Testing::ReadFileBytes(APath);
       }},
      {"Stream", [](TVexarisArchiveReference& ARef, const std::string&) {
         TStream* S = ARef.Stream();
         std::string Bytes(std::size_t(S->Size()), '\0');
         S->SetPosition(0);
         S->ReadBuffer(Bytes.data(), S->Size());
         return Bytes;
       }}};
  int Case = 0;
  for (const bool InMemory : {true, false})
    for (const auto& [How, Take] : Takes) {
      SCOPED_TRACE(std::string(InMemory ? "in memory, " : "file, ") + How);
      const std::string Name = "case" + std::to_string(++Case);
      TVexarisArchiveReferences& Map = *Manager->ArchiveReferences();
      TVexarisArchiveReference* Ref =
          InMemory ? Map.CreateArchiveInMemory(Name) : Map.CreateArchiveByFilename(Dir.File(Name + ".zip"));
      TStringStream First("first"), Second("second");
      Ref->AddFromStream(&First, "first.txt");
      Ref->Open();
      Ref->AddFromStream(&Second, "dir/second.txt");
      const std::string Saved = Dir.File(Name + "-saved.zip");
      Testing::WriteFileBytes(Saved, Take(*Ref, Saved));
      const std::map<std::string, std::string> Expected = {{"first.txt", "first"}, {"dir/second.txt", "second"}};
      std::map<std::string, std::string> Read;
      try {
        Read = Testing::LibzipReadAll(Saved);
      } catch (const std::exception& E) {
        ADD_FAILURE() << E.what();
      }
      EXPECT_EQ(Read, Expected);
      std::string Output;
      EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Saved + "'", &Output), 0) << Output;
      // The operation is still open and goes on.
      TStringStream Third("third");
      Ref->AddFromStream(&Third, "third.txt");
      Ref->Close();
      EXPECT_EQ(Ref->FileNames(), (std::vector<std::string>{"first.txt", "dir/second.txt", "third.txt"}));
      EXPECT_EQ(Ref->OpenCount(), 0);
      Ref->DecRef();
    }
}

TEST_F(ArchiveReferences, InMemoryReferenceWithoutBytesWritesNothing) {
  TVexarisArchiveReference* Ref = Manager->ArchiveReferences()->CreateArchiveInMemory("empty");
  TVexarisAssetsPackage* P = Manager->AddEmptyPackage("none");
  P->Groups()->Clear();
  const std::string Target = Dir.File("never.zip");
  Ref->SaveToFile(P, Target);
  EXPECT_NE(access(Target.c_str(), F_OK), 0);
  TMemoryStream Out;
  Ref->SaveToStream(P, &Out);
  EXPECT_EQ(Out.Size(), 0);
  Ref->DecRef();
}

TEST_F(ArchiveReferences, DamagedArchiveFailsEveryOperationWithoutWritingIt) {
  const std::string Path = WriteFile("bad.zip", "this is no zip archive at all, but long enough");
  TVexarisArchiveReference* Ref = Manager->ArchiveReferences()->CreateArchiveByFilename(Path);
  EXPECT_THROW(Ref->FileNames(), EZipException);
  TStringStream Data("x");
  EXPECT_THROW(Ref->AddFromStream(&Data, "x"), EZipException);
  EXPECT_EQ(Testing::ReadFileBytes(Path), "this is no zip archive at all, but long enough");
  Ref->DecRef();
}

}  // namespace
}  // namespace Vexaris
