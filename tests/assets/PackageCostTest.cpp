// What loading and saving a package costs: the archive's directory is read and indexed once per
// load, a stream asset is held in memory once, and a save killed at any moment leaves the old
// package or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "AssetsTestSupport.h"
#include "rtl/Format.h"
#include "rtl/WorkCount.h"
#include "support/HeapPeak.h"
#include "support/Launcher.h"

namespace Vexaris {
namespace {

#ifdef VEXARIS_HEAP_HOOKS
using Testing::PeakHeapOf;
#endif

std::string GroupJson(const std::string& ADescr, const std::string& AClass) {
  return "{\"Id\":1,\"Descr\":\"" + ADescr + "\",\"Version\":\"1.3\",\"AssetClass\":\"Vexaris.AssetsManager." + AClass +
         "\"}";
}

std::string AssetId(int AIndex) { return Format("{%.8X-0000-0000-0000-000000000000}", {AIndex}); }

class PackageCost : public Testing::TAssetsFixture {};

// 3,000 entries in folders of their own and 300 assets: a load opens the archive once and looks
// each entry up a bounded number of times.
TEST_F(PackageCost, ALoadReadsTheDirectoryOnceAndVisitsEachEntryABoundedNumberOfTimes) {
  Testing::TZipEntries Entries;
  for (int I = 0; I < 3000; ++I) Entries.push_back({Format("folder%.4d/empty.txt", {I}), ""});
  Entries.push_back({"MISC/group.json", GroupJson("MISC", "TVexarisMiscAsset")});
  for (int I = 0; I < 300; ++I) {
    const std::string Id = AssetId(I);
    Entries.push_back({"MISC/" + Id + "/asset.json",
                       "{\"Type\":\"Vexaris.AssetsManager.TVexarisMiscAsset\",\"Id\":\"" + Id +
                           "\",\"Filename\":\"n.txt\",\"Extension\":\".txt\"}"});
    Entries.push_back({"MISC/" + Id + "/n.txt", "note " + std::to_string(I)});
  }
  const std::string Path = Dir.File("many.zip");
  Testing::LibzipWrite(Path, Entries, true);

  const TZipCounters Before = TZipFile::Counters();
  TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Path);
  const TZipCounters After = TZipFile::Counters();
  EXPECT_EQ(After.DirectoryReads - Before.DirectoryReads, 1u);
  EXPECT_LE(After.EntriesVisited - Before.EntriesVisited, 4 * Entries.size());

  TVexarisAssetsGroup* Misc = P->GetGroup("MISC");
  ASSERT_NE(Misc, nullptr);
  EXPECT_EQ(Misc->Assets().Count(), 300);
  auto* Last = dynamic_cast<TVexarisMiscAsset*>(Misc->GetAssetFromId(TGUID::Create(AssetId(299))));
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Testing::StreamText(*Last->Stream()), "note 299");
}


// A large stream asset is read into its own stream and nowhere else, and written to the archive
// from there in pieces.
TEST_F(PackageCost, AStreamAssetIsHeldOnceWhileItIsImportedSavedAndLoaded) {
#ifndef VEXARIS_HEAP_HOOKS
  GTEST_SKIP() << "needs the address sanitizer's heap hooks";
#else
  constexpr std::int64_t Size = 48 << 20;
  constexpr std::int64_t Slack = 4 << 20;
  TMemoryStream Source;
  Source.SetSize(Size);
  auto* Bytes = static_cast<std::uint8_t*>(Source.Memory());
  std::uint32_t X = 7;
  for (std::int64_t I = 0; I < Size; ++I) {
    X = X * 1103515245u + 12345u;
    Bytes[I] = std::uint8_t('a' + (X >> 16) % 16);  // compressible, but not trivially
  }
  const std::string Path = Dir.File("big.zip");
  TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Path, true);
  TVexarisAsset* A = nullptr;
  const std::int64_t Import = PeakHeapOf([&] {
    Source.SetPosition(0);
    A = P->GetAssetFromStream(4, "big.txt", &Source);
  });
  ASSERT_NE(A, nullptr);
  EXPECT_LE(Import, Size + Size / 4 + Slack) << "import and its save into the package file";
  const TGUID Id = A->Id();
  const std::int64_t Save = PeakHeapOf([&] { P->SaveToFile(Path); });
  EXPECT_LE(Save, Size / 4 + Slack) << "saving holds no copy of the content";

  Manager = std::make_unique<TVexarisAssetsManager>(nullptr);
  TVexarisAssetsPackage* Q = nullptr;
  const std::int64_t Load = PeakHeapOf([&] { Q = Manager->LoadPackageFromFile(Path); });
  EXPECT_LE(Load, Size + Size / 4 + Slack) << "loading holds the content once";
  auto* Back = dynamic_cast<TVexarisMiscAsset*>(Q->GetAssetFromId(4, Id));
  ASSERT_NE(Back, nullptr);
  ASSERT_EQ(Back->Stream()->Size(), Size);
  EXPECT_EQ(std::memcmp(Back->Stream()->Memory(), Source.Memory(), std::size_t(Size)), 0);
#endif
}

// Saving rewrites every descriptor (remove, then add at the end). The bytes written and moved
// for a save stay within a few times the package's size, at 100 and at 400 assets: removals
// leave holes that are closed in one pass when the save ends, not one tail move per removal.
TEST_F(PackageCost, ASaveWritesAndMovesBytesInProportionToThePackage) {
  const int Sizes[] = {100, 400};
  std::uint64_t Moved[2] = {}, FileSize[2] = {};
  for (int S = 0; S < 2; ++S) {
    const std::string Path = Dir.File("linear" + std::to_string(S) + ".zip");
    TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Path, true);
    std::vector<TGUID> Ids;
    for (int I = 0; I < Sizes[S]; ++I) {
      TStringStream In("note " + std::to_string(I));
      Ids.push_back(P->GetAssetFromStream(4, "n" + std::to_string(I) + ".txt", &In)->Id());
    }
    P->SaveToFile(Path);
    WorkCount::Reset();
    P->SaveToFile(Path);
    Moved[S] = WorkCount::Get(WorkCount::TWork::BytesMoved);
    FileSize[S] = std::uint64_t(Testing::ReadFileBytes(Path).size());
    EXPECT_LE(Moved[S], 3 * FileSize[S]) << Sizes[S] << " assets, package of " << FileSize[S] << " bytes";

    // Every asset is still there with its content, and the archive is sound for other readers.
    auto* Back = dynamic_cast<TVexarisMiscAsset*>(Reopen(Path)->GetAssetFromId(4, Ids.back()));
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(Testing::StreamText(*Back->Stream()), "note " + std::to_string(Sizes[S] - 1));
    const auto Read = Testing::LibzipReadAll(Path);
    EXPECT_GE(Read.size(), std::size_t(2 * Sizes[S]));
    EXPECT_EQ(Read.count("MISC/" + Ids.back().ToString() + "/n" + std::to_string(Sizes[S] - 1) + ".txt"), 1u);
  }
  EXPECT_LE(double(Moved[1]) / double(Moved[0]), 1.5 * double(FileSize[1]) / double(FileSize[0]));
}

// Importing assets one at a time into a package in memory: the work per import (directory
// entries visited, bytes written and moved, names compared) does not grow with the package, at
// 200 and at 800 assets; the archive is read once, and everything imported is saved.
TEST_F(PackageCost, ImportingAssetsOneAtATimeCostsTheSameWorkPerAssetAtEverySize) {
  const int Sizes[] = {200, 800};
  double PerAsset[2] = {};
  for (int S = 0; S < 2; ++S) {
    TVexarisAssetsPackage* P = Manager->AddEmptyPackage("imports" + std::to_string(S));
    P->GetArchive();
    WorkCount::Reset();
    const TZipCounters Before = TZipFile::Counters();
    TGUID Last;
    for (int I = 0; I < Sizes[S]; ++I) {
      TStringStream In("note " + std::to_string(I));
      Last = P->GetAssetFromStream(4, "n" + std::to_string(I) + ".txt", &In)->Id();
    }
    const TZipCounters After = TZipFile::Counters();
    EXPECT_LE(After.DirectoryReads - Before.DirectoryReads, 1u) << Sizes[S] << " assets";
    const std::uint64_t Work = After.EntriesVisited - Before.EntriesVisited +
                               WorkCount::Get(WorkCount::TWork::BytesMoved) +
                               WorkCount::Get(WorkCount::TWork::Comparisons);
    PerAsset[S] = double(Work) / Sizes[S];

    // The same name again finds the asset imported first.
    TStringStream Again("other");
    EXPECT_EQ(P->GetAssetFromStream(4, "n0.txt", &Again)->Id(), P->GetGroup(4)->Assets().Values().front()->Id());
    const std::string Path = Dir.File("imports" + std::to_string(S) + ".zip");
    P->SaveToFile(Path);
    const auto Read = Testing::LibzipReadAll(Path);
    EXPECT_EQ(Read.size(), std::size_t(2 * Sizes[S] + 10));
    EXPECT_EQ(Read.at("MISC/" + Last.ToString() + "/n" + std::to_string(Sizes[S] - 1) + ".txt"),
              "note " + std::to_string(Sizes[S] - 1));
  }
  EXPECT_LE(PerAsset[1], 1.5 * PerAsset[0]) << "work per import: " << PerAsset[0] << " then " << PerAsset[1];
}

// The content of asset AIndex in save generation AGeneration.
std::string Content(int AGeneration, int AIndex) {
  std::string Text = "generation " + std::to_string(AGeneration) + " asset " + std::to_string(AIndex) + "\n";
  Text.reserve(96 * 1024);
  std::uint32_t X = std::uint32_t(AGeneration * 31 + AIndex);
  while (Text.size() < 96 * 1024) {
    X = X * 1103515245u + 12345u;
    Text += char('a' + (X >> 16) % 20);
  }
  return Text;
}

void SetContent(TVexarisStreamAsset& AAsset, const std::string& AText) {
  AAsset.Stream()->Clear();
  AAsset.Stream()->WriteBuffer(AText.data(), std::int64_t(AText.size()));
  AAsset.Stream()->SetPosition(0);
}

// A child saves the package onto its own file over and over; it is killed at varied moments.
// Every time the file loads whole, with every asset of one and the same generation, and the
// temporary files of the killed saves do not stay.
TEST_F(PackageCost, ASaveKilledAtAnyMomentLeavesTheOldPackageOrTheNewOne) {
  constexpr int Assets = 8;
  constexpr int Rounds = 40;
  const std::string Path = Dir.File("saved.zip");
  TVexarisAssetsPackage* P = Manager->LoadPackageFromFile(Path, true);
  std::vector<TGUID> Ids;
  for (int I = 0; I < Assets; ++I) {
    const std::string Text = Content(0, I);
    TStringStream In(Text);
    Ids.push_back(P->GetAssetFromStream(4, "a" + std::to_string(I) + ".txt", &In)->Id());
  }
  // What one save of the child costs on this machine right now (it is shared and its load
  // varies), so the kills spread over the saves whatever their speed.
  const auto Start = std::chrono::steady_clock::now();
  for (int I = 0; I < Assets; ++I)
    SetContent(*dynamic_cast<TVexarisStreamAsset*>(P->GetAssetFromId(4, Ids[std::size_t(I)])), Content(0, I));
  P->SaveToFile(Path);
  const auto Save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);

  int Seen = 0;
  int Advanced = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    // The child reports each save it got through, so three rounds in four kill it after its first
    // save whatever the machine's load; the fourth kills it during that save.
    int Saved[2];
    ASSERT_EQ(pipe(Saved), 0);
    const pid_t Child = Testing::ForkAlone();
    ASSERT_GE(Child, 0) << "a thread still runs beside the test";
    if (Child == 0) {
      close(Saved[0]);
      try {
        for (int Generation = (Round + 1) * 1000;; ++Generation) {
          for (int I = 0; I < Assets; ++I)
            SetContent(*dynamic_cast<TVexarisStreamAsset*>(P->GetAssetFromId(4, Ids[std::size_t(I)])),
                       Content(Generation, I));
          P->SaveToFile(Path);
          const char Done = 1;
          if (write(Saved[1], &Done, 1) != 1) _exit(4);
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(Saved[1]);
    char Done = 0;
    const bool FirstSaveThrough = Round % 4 == 0 || read(Saved[0], &Done, 1) == 1;
    // Then somewhere within the next save or the one after.
    const double Fraction = 0.05 + 1.5 * ((Round * 61803) % 100000) / 100000.0;
    usleep(useconds_t(double(Save.count()) * Fraction));
    kill(Child, SIGKILL);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    close(Saved[0]);
    ASSERT_TRUE(FirstSaveThrough) << "the saving child ended before its first save: " << Status;
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the saving child ended by itself: " << Status;

    TVexarisAssetsManager Reader(nullptr);
    TVexarisAssetsPackage* Q = nullptr;
    ASSERT_NO_THROW(Q = Reader.LoadPackageFromFile(Path));
    int Generation = -1;
    for (int I = 0; I < Assets; ++I) {
      auto* A = dynamic_cast<TVexarisStreamAsset*>(Q->GetAssetFromId(4, Ids[std::size_t(I)]));
      ASSERT_NE(A, nullptr) << "asset " << I << " missing";
      const std::string Text = Testing::StreamText(*A->Stream());
      const int G = std::atoi(Text.c_str() + std::strlen("generation "));
      if (I == 0) Generation = G;
      EXPECT_EQ(G, Generation) << "asset " << I << " of another save";
      EXPECT_EQ(Text, Content(G, I));
    }
    if (Generation != Seen) ++Advanced;
    Seen = Generation;
    // The reader's opening removed what the killed saves left beside the file.
    std::string Listing;
    Testing::RunCommand("ls '" + Dir.Path() + "'", &Listing);
    EXPECT_EQ(Listing, "saved.zip\n");
  }
  EXPECT_GE(Advanced, Rounds * 3 / 4) << "the child must get saves through for the test to mean something";
}

}  // namespace
}  // namespace Vexaris
