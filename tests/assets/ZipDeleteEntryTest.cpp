// In-place removal of archive entries, checked byte by byte and by libzip and unzip.
#include <gtest/gtest.h>

#include <map>

#include "assets/Vexaris.Utils.Zip.h"
#include "platform/ZipTestSupport.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Testing::SetStreamText;
using Testing::StreamText;

const Testing::TZipEntries Entries = {
    {"one.txt", std::string(300, '1')}, {"Two/two.bin", std::string(5000, '\2') + "tail"}, {"three.txt", "333"}};

std::string Build(const Testing::TZipEntries& AEntries) {
  TMemoryStream Stream;
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  for (const auto& [Name, Data] : AEntries) Zip.Add(Data.data(), Data.size(), Name);
  Zip.Close();
  return StreamText(Stream);
}

struct TLayout {
  std::vector<TZipHeader> Files;
  std::uint64_t EndData = 0;
};

TLayout LayoutOf(const std::string& ABytes) {
  TMemoryStream Stream;
  SetStreamText(Stream, ABytes);
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmRead);
  return {Zip.CentralDirectory(), Zip.EndFileData()};
}

// Removes AName and returns the new archive bytes.
std::string Remove(const std::string& ABytes, const std::string& AName) {
  TMemoryStream Stream;
  SetStreamText(Stream, ABytes);
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  ZipDeleteEntry(Zip, AName);
  Zip.Close();
  return StreamText(Stream);
}

void ExpectIndependentReadersAgree(const std::string& ABytes, const Testing::TZipEntries& AExpected) {
  Testing::TTempDir Dir;
  const std::string Path = Dir.File("a.zip");
  Testing::WriteFileBytes(Path, ABytes);
  const auto Read = Testing::LibzipReadAll(Path);
  ASSERT_EQ(Read.size(), AExpected.size());
  for (const auto& [Name, Data] : AExpected) EXPECT_EQ(Read.at(Name), Data) << Name;
  if (!AExpected.empty()) {
    std::string Output;
    EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Path + "'", &Output), 0) << Output;
  }
}

TEST(ZipDeleteEntry, RemovesTheEntrySpanAndLowersLaterOffsets) {
  const std::string Original = Build(Entries);
  const TLayout Before = LayoutOf(Original);
  for (std::size_t Victim = 0; Victim < Entries.size(); ++Victim) {
    SCOPED_TRACE(Entries[Victim].first);
    // Case of A-Z does not matter for the name.
    std::string Name = Entries[Victim].first;
    Name[0] = char(std::toupper(static_cast<unsigned char>(Name[0])));
    const std::string After = Remove(Original, Name);

    const std::uint32_t S = Before.Files[Victim].LocalHeaderOffset;
    const std::uint64_t E = Victim + 1 < Before.Files.size() ? Before.Files[Victim + 1].LocalHeaderOffset : Before.EndData;
    const TLayout Now = LayoutOf(After);
    // The file data is the old data with exactly [S, E) cut out.
    EXPECT_EQ(Now.EndData, Before.EndData - (E - S));
    EXPECT_EQ(After.substr(0, std::size_t(Now.EndData)),
              Original.substr(0, S) + Original.substr(std::size_t(E), std::size_t(Before.EndData - E)));
    // Entries before keep their offsets, entries behind move down by the span.
    ASSERT_EQ(Now.Files.size(), Before.Files.size() - 1);
    for (std::size_t I = 0, J = 0; I < Before.Files.size(); ++I) {
      if (I == Victim) continue;
      const std::uint32_t Expected = I < Victim ? Before.Files[I].LocalHeaderOffset
                                                : Before.Files[I].LocalHeaderOffset - std::uint32_t(E - S);
      EXPECT_EQ(Now.Files[J].FileName, Before.Files[I].FileName);
      EXPECT_EQ(Now.Files[J++].LocalHeaderOffset, Expected);
    }
    Testing::TZipEntries Rest = Entries;
    Rest.erase(Rest.begin() + std::ptrdiff_t(Victim));
    ExpectIndependentReadersAgree(After, Rest);
  }
}

TEST(ZipDeleteEntry, SpanFollowsFileOrderNotDirectoryOrder) {
  // The directory lists the entries in reverse; removing "one.txt" (first in the file, last in
  // the directory) must cut up to "Two/two.bin", the next local header in the file.
  TMemoryStream Stream;
  SetStreamText(Stream, Build(Entries));
  {
    TZipFile Zip;
    Zip.Open(&Stream, TZipMode::zmReadWrite);
    std::reverse(Zip.EditCentralDirectory().begin(), Zip.EditCentralDirectory().end());
    Zip.Close();
  }
  const std::string Reversed = StreamText(Stream);
  const std::string After = Remove(Reversed, "one.txt");
  const TLayout Now = LayoutOf(After);
  ASSERT_EQ(Now.Files.size(), 2u);
  EXPECT_EQ(Now.Files[0].FileName, "three.txt");
  EXPECT_EQ(Now.Files[1].FileName, "Two/two.bin");
  EXPECT_EQ(Now.Files[1].LocalHeaderOffset, 0u);
  ExpectIndependentReadersAgree(After, {Entries[1], Entries[2]});
}

TEST(ZipDeleteEntry, WorksOnArchivesOfOtherWritersAndOnFiles) {
  Testing::TTempDir Dir;
  const std::string Path = Dir.File("lib.zip");
  Testing::LibzipWrite(Path, Entries);
  {
    TFileStream File(Path, fmOpenReadWrite);
    TZipFile Zip;
    Zip.Open(&File, TZipMode::zmReadWrite);
    ZipDeleteEntry(Zip, "Two/two.bin");
    Zip.Close();
  }
  ExpectIndependentReadersAgree(Testing::ReadFileBytes(Path), {Entries[0], Entries[2]});
}

TEST(ZipDeleteEntry, AbsentNameChangesNothing) {
  const std::string Original = Build(Entries);
  EXPECT_EQ(Remove(Original, "four.txt"), Original);
  // Removing everything leaves an empty archive.
  std::string Bytes = Original;
  for (const auto& [Name, Data] : Entries) Bytes = Remove(Bytes, Name);
  EXPECT_EQ(Bytes.size(), 22u);
  ExpectIndependentReadersAgree(Bytes, {});
}

// The archive bytes with every modification time set to zero (entries added in two runs may
// get times a tick apart).
std::string WithoutTimes(std::string ABytes) {
  const TLayout L = LayoutOf(ABytes);
  for (const TZipHeader& H : L.Files) ABytes.replace(H.LocalHeaderOffset + 10, 4, 4, '\0');
  std::size_t Pos = std::size_t(L.EndData);
  for (const TZipHeader& H : L.Files) {
    ABytes.replace(Pos + 12, 4, 4, '\0');
    Pos += 46 + H.FileName.size() + H.ExtraField.size() + H.FileComment.size();
  }
  return ABytes;
}

// Steps on one archive: "-name" removes, "+name" adds (the name repeated as content), "?name"
// reads the entry and checks its content, "#" lists the entries by index (settling removals).
void Apply(TZipFile& AZip, const std::string& AStep, const std::map<std::string, std::string>& AContent) {
  const std::string Name = AStep.substr(1);
  if (AStep[0] == '-') {
    ZipDeleteEntry(AZip, Name);
  } else if (AStep[0] == '+') {
    const std::string Data = Name + Name + Name;
    AZip.Add(Data.data(), Data.size(), Name);
  } else if (AStep[0] == '?') {
    TMemoryStream Out;
    TZipHeader Header;
    AZip.Read(Name, Out, Header);
    EXPECT_EQ(StreamText(Out), AContent.at(Name)) << AStep;
  } else {
    for (int I = 0; I < AZip.FileCount(); ++I) {
      TMemoryStream Out;
      TZipHeader Header;
      AZip.Read(I, Out, Header);
      EXPECT_EQ(AZip.IndexOf(AZip.FileNames()[std::size_t(I)]) <= I, true);
    }
  }
}

// Many removals and additions in one opening give the bytes of doing each in an opening of its
// own (where every removal moves the data at once), whatever their order: neighbouring and
// repeated removals, entries added and removed again, duplicate names, reads in between.
TEST(ZipDeleteEntry, ManyStepsInOneOpeningGiveTheBytesOfOneStepPerOpening) {
  const Testing::TZipEntries Start = {{"a", std::string(700, 'a')}, {"B", std::string(40, 'b')},
                                      {"c", "c"},                   {"d", std::string(3000, 'd') + "x"},
                                      {"dup", "first"},             {"e", std::string(90, 'e')},
                                      {"dup", "second"},            {"f", std::string(5, 'f')}};
  const std::vector<std::vector<std::string>> Cases = {
      {"-c", "-B", "-d"},                                // neighbours, back to front
      {"-a", "-B", "-c", "-d", "-dup", "-e", "-dup", "-f"},  // everything, the first in front
      {"-f", "+g", "-e", "?g", "-g", "+h", "-a", "?d"},  // additions behind open holes
      {"-dup", "?dup", "+i", "-dup", "?i", "-dup"},      // the second of a name comes forward
      {"-B", "#", "-d", "+j", "#", "-a", "?j"},          // listed by index in between
      {"-missing", "-b", "?a"}};
  std::map<std::string, std::string> Content;
  for (const auto& [Name, Data] : Start)
    if (!Content.count(Name)) Content[Name] = Data;
  for (const char* Added : {"g", "h", "i", "j"}) Content[Added] = std::string(3, Added[0]);
  Content["dup"] = "first";
  for (const auto& Steps : Cases) {
    std::string Trace;
    for (const std::string& Step : Steps) Trace += Step + " ";
    SCOPED_TRACE(Trace);
    const std::string Original = Build(Start);
    std::string OneByOne = Original;
    auto Contents = Content;
    for (const std::string& Step : Steps) {
      if (Step.substr(1) == "dup" && Step[0] == '?') continue;  // checked in the run below
      TMemoryStream Stream;
      SetStreamText(Stream, OneByOne);
      TZipFile Zip;
      Zip.Open(&Stream, TZipMode::zmReadWrite);
      Apply(Zip, Step, Contents);
      Zip.Close();
      OneByOne = StreamText(Stream);
    }
    TMemoryStream Stream;
    SetStreamText(Stream, Original);
    TZipFile Zip;
    Zip.Open(&Stream, TZipMode::zmReadWrite);
    int Dups = 0;
    for (const std::string& Step : Steps) {
      if (Step == "-dup") ++Dups;
      Contents["dup"] = Dups == 1 ? "second" : "first";
      Apply(Zip, Step, Contents);
    }
    Zip.Close();
    const std::string Together = StreamText(Stream);
    EXPECT_EQ(WithoutTimes(Together), WithoutTimes(OneByOne));
    const TLayout L = LayoutOf(Together);
    std::string Output;
    Testing::TTempDir Dir;
    Testing::WriteFileBytes(Dir.File("t.zip"), Together);
    if (!L.Files.empty()) {
      EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Dir.File("t.zip") + "'", &Output), 0) << Output;
    }
  }
}

TEST(ZipDeleteEntry, UntrustedOffsetsAreCheckedBeforeAnyByteMoves) {
  const std::string Original = Build(Entries);
  TMemoryStream Stream;
  SetStreamText(Stream, Original);
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  Zip.EditCentralDirectory()[1].LocalHeaderOffset = 0x7FFFFFFF;
  EXPECT_THROW(ZipDeleteEntry(Zip, "Two/two.bin"), EZipException);
  EXPECT_EQ(StreamText(Stream), Original);
  EXPECT_EQ(Zip.FileCount(), 3);
  // An archive open for reading only is not changed.
  TZipFile Reader;
  TMemoryStream Other;
  SetStreamText(Other, Original);
  Reader.Open(&Other, TZipMode::zmRead);
  EXPECT_THROW(ZipDeleteEntry(Reader, "one.txt"), EZipException);
}

}  // namespace
}  // namespace Vexaris
