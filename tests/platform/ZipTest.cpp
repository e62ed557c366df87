// The ZIP archive class against libzip, unzip and Python's zipfile, and against damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <zlib.h>

#include "platform/ZipTestSupport.h"
#include "rtl/Zip.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Testing::SetStreamText;
using Testing::StreamText;

// The generator has no outside state, so the same size and seed give the same bytes. Tests rely on
// this and call it again for the expected data instead of keeping a copy.
std::string Pattern(std::size_t ASize, unsigned ASeed) {
  std::string S(ASize, '\0');
  unsigned X = ASeed;
  for (char& C : S) {
    X = X * 1103515245u + 12345u;
    // Bits 16 to 21 are taken because the low bits of such a generator repeat quickly; bit 0
    // simply alternates. Only 64 byte values occur, so deflate can save about a quarter through
    // its codes even where no strings repeat.
    C = char((X >> 16) & 0x3F);  // compressible, but not trivially
  }
  return S;
}

struct TEntry {
  std::string Name;
  std::string Data;
  TZipCompression Method;
};

// The order and the count are part of the contract: tests look up positions 0, 3 and 4, expect
// five entries from Python, and count on four after one is dropped. The names must stay distinct,
// since readers collect entries in maps keyed by name.
std::vector<TEntry> SampleEntries() {
  return {{"a.txt", "hello", TZipCompression::zcDeflate},
          {"dir/empty.bin", "", TZipCompression::zcDeflate},
          {"dir/stored.bin", Pattern(1000, 1), TZipCompression::zcStored},
          {"dir/big.bin", Pattern(300000, 2), TZipCompression::zcDeflate},
          {"\xC3\xBC" "mlaut/\xC3\x9F.txt", "x", TZipCompression::zcDeflate}};
}

// An archive of AEntries written by our class into a memory stream.
std::string WriteArchive(const std::vector<TEntry>& AEntries) {
  // The stream is declared before the archive object that works on it, so it is destroyed after
  // it. The text may be taken only after Close, which writes the directory and end record.
  TMemoryStream Stream;
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  for (const TEntry& E : AEntries) Zip.Add(E.Data.data(), E.Data.size(), E.Name, E.Method);
  Zip.Close();
  return StreamText(Stream);
}

// The result is keyed by name, so entries with equal names collapse into one, the later index
// winning. Errors from Open or Read pass through to the caller, which the tests on damage and
// limits depend on.
std::map<std::string, std::string> ReadAll(const std::string& ABytes, TZipLimits ALimits = {}) {
  TMemoryStream Stream;
  SetStreamText(Stream, ABytes);
  TZipFile Zip;
  Zip.Limits() = ALimits;
  Zip.Open(&Stream, TZipMode::zmRead);
  std::map<std::string, std::string> Result;
  for (int I = 0; I < Zip.FileCount(); ++I) {
    TMemoryStream Out;
    TZipHeader Header;
    Zip.Read(I, Out, Header);
    Result[Zip.CentralDirectory()[std::size_t(I)].FileName] = StreamText(Out);
  }
  return Result;
}

// Reads a little-endian value, as ZIP stores its numbers. Each char goes through uint8_t first,
// because a signed char of 0xFF would otherwise widen to 0xFFFFFFFF and swamp the higher bytes.
// The caller must make sure that P + 3 lies inside the string.
std::uint32_t Get32(const std::string& S, std::size_t P) {
  return std::uint32_t(std::uint8_t(S[P])) | std::uint32_t(std::uint8_t(S[P + 1])) << 8 |
         std::uint32_t(std::uint8_t(S[P + 2])) << 16 | std::uint32_t(std::uint8_t(S[P + 3])) << 24;
}
// Overwrites four bytes in place, lowest first, so the length and every other offset in the
// archive stay valid.
void Put32(std::string& S, std::size_t P, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) S[P + std::size_t(I)] = char(V >> (8 * I));
}
void Put16(std::string& S, std::size_t P, std::uint16_t V) {
  S[P] = char(V);
  S[P + 1] = char(V >> 8);
}
// Holds only for an archive without a trailing comment, where the end record is exactly the last
// 22 bytes. A shorter string would make the unsigned subtraction wrap.
std::size_t EndRecord(const std::string& S) { return S.size() - 22; }
// Offset 16 of the end record holds where the central directory starts.
std::size_t CentralDirectory(const std::string& S) { return Get32(S, EndRecord(S) + 16); }
// Offset of central header AIndex.
std::size_t CentralHeader(const std::string& S, int AIndex) {
  // Headers vary in length, so the walk starts at the directory and skips AIndex of them: 46 fixed
  // bytes plus the name, extra field and comment, whose 16-bit lengths stand at 28, 30 and 32. A
  // header with a 9-byte name and nothing else is 55 bytes long. AIndex is not checked against the
  // entry count.
  std::size_t P = CentralDirectory(S);
  for (int I = 0; I < AIndex; ++I)
    P += 46 + std::uint8_t(S[P + 28]) + (std::uint8_t(S[P + 29]) << 8) + std::uint8_t(S[P + 30]) +
         (std::uint8_t(S[P + 31]) << 8) + std::uint8_t(S[P + 32]) + (std::uint8_t(S[P + 33]) << 8);
  return P;
}

TEST(ZipFile, WrittenArchiveIsReadByLibzipUnzipAndPython) {
  Testing::TTempDir Dir;
  const std::vector<TEntry> Entries = SampleEntries();
  const std::string Path = Dir.File("ours.zip");
  Testing::WriteFileBytes(Path, WriteArchive(Entries));

  const auto ByLibzip = Testing::LibzipReadAll(Path);
  // Equal counts together with a match for every expected name rule out both missing and surplus
  // entries.
  ASSERT_EQ(ByLibzip.size(), Entries.size());
  for (const TEntry& E : Entries) EXPECT_EQ(ByLibzip.at(E.Name), E.Data) << E.Name;

  std::string Output;
  EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Path + "'", &Output), 0) << Output;
  // testzip reads every entry and returns None when all checksums agree. The 5 is the length of
  // SampleEntries and has to change with it.
  EXPECT_EQ(Testing::RunCommand("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                "sys.exit(0 if z.testzip() is None and len(z.namelist())==5 else 1)\" '" + Path + "'",
                                &Output),
            0)
      << Output;
}

TEST(ZipFile, ReadsArchivesOfOtherWriters) {
  Testing::TTempDir Dir;
  const Testing::TZipEntries Entries = {{"Readme.TXT", "text"}, {"sub/data.bin", Pattern(70000, 3)}, {"zero", ""}};
  // The same entries are read once through the inflating path and once through the stored one.
  for (bool Store : {false, true}) {
    SCOPED_TRACE(Store ? "stored" : "deflated");
    const std::string Path = Dir.File(Store ? "stored.zip" : "deflated.zip");
    Testing::LibzipWrite(Path, Entries, Store);
    const auto Read = ReadAll(Testing::ReadFileBytes(Path));
    ASSERT_EQ(Read.size(), Entries.size());
    for (const auto& [Name, Data] : Entries) EXPECT_EQ(Read.at(Name), Data);
  }
  // The zip tool writes data descriptors and extra fields of its own.
  Testing::WriteFileBytes(Dir.File("one.txt"), Pattern(5000, 4));
  std::string Output;
  // The dash makes zip take the entry from standard input and name it "-". Its size is unknown
  // when the local header is written, which is what brings in the data descriptor.
  ASSERT_EQ(Testing::RunCommand("cd '" + Dir.Path() + "' && zip -q tool.zip one.txt && printf abc | zip -q tool.zip -",
                                &Output),
            0)
      << Output;
  const auto Read = ReadAll(Testing::ReadFileBytes(Dir.File("tool.zip")));
  EXPECT_EQ(Read.at("one.txt"), Pattern(5000, 4));
  EXPECT_EQ(Read.at("-"), "abc");
}

TEST(ZipFile, ReadingInReadWriteModeLeavesTheArchiveAsItWas) {
  // Another writer's layout (here the zip tool's ZIP64 end records of a streamed entry, which a
  // rewrite would drop) stays untouched when nothing changed.
  Testing::TTempDir Dir;
  const std::string Path = Dir.File("tool.zip");
  Testing::WriteFileBytes(Dir.File("a.txt"), "alpha");
  ASSERT_EQ(Testing::RunCommand("cd '" + Dir.Path() + "' && zip -q tool.zip a.txt && printf beta | zip -q tool.zip -"), 0);
  const std::string Before = Testing::ReadFileBytes(Path);
  TMemoryStream Stream;
  SetStreamText(Stream, Before);
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  TMemoryStream Out;
  TZipHeader Header;
  // An entry is really read before closing, so the comparison below also covers what a read does
  // to the stream and to the archive's state, not just opening and closing.
  Zip.Read("-", Out, Header);
  EXPECT_EQ(StreamText(Out), "beta");
  Zip.Close();
  EXPECT_EQ(StreamText(Stream), Before);
}

TEST(ZipFile, LooksNamesUpIgnoringCaseOfAsciiLettersOnly) {
  TMemoryStream Stream;
  SetStreamText(Stream, WriteArchive(SampleEntries()));
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmRead);
  EXPECT_EQ(Zip.IndexOf("A.TXT"), 0);
  EXPECT_EQ(Zip.IndexOf("DIR/Big.Bin"), 3);
  EXPECT_EQ(Zip.IndexOf("\xC3\xBC" "MLAUT/\xC3\x9F.TXT"), 4);
  // Letters outside A-Z keep their case: U+00DC is not U+00FC.
  EXPECT_EQ(Zip.IndexOf("\xC3\x9C" "mlaut/\xC3\x9F.txt"), -1);
  EXPECT_EQ(Zip.IndexOf("missing"), -1);
}

TEST(ZipFile, EmptyStreamIsAnEmptyArchiveAndCloseWritesTheEndRecord) {
  TMemoryStream Stream;
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  EXPECT_EQ(Zip.FileCount(), 0);
  // Although no entry was added, Close has to write here: an end record alone, 22 bytes, is the
  // smallest valid archive.
  Zip.Close();
  const std::string Bytes = StreamText(Stream);
  ASSERT_EQ(Bytes.size(), 22u);
  EXPECT_EQ(Get32(Bytes, 0), 0x06054b50u);
  EXPECT_TRUE(ReadAll(Bytes).empty());
}

TEST(ZipFile, CloseCutsTheStreamBehindTheDirectory) {
  // A directory rewritten shorter must not leave stale bytes behind the new end record.
  TMemoryStream Stream;
  SetStreamText(Stream, WriteArchive(SampleEntries()));
  const std::int64_t OldSize = Stream.Size();
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  // The change goes straight into the directory rather than through Remove, and Close must still
  // notice it and write the shorter directory. Four of the five entries remain.
  Zip.EditCentralDirectory().pop_back();
  Zip.Close();
  const std::string Bytes = StreamText(Stream);
  EXPECT_LT(Stream.Size(), OldSize);
  EXPECT_EQ(Get32(Bytes, Bytes.size() - 22), 0x06054b50u);
  // Directory offset, directory size (offset 12 of the end record) and the 22 bytes of the end
  // record must add up to the whole stream, which leaves no room for a gap or a tail.
  EXPECT_EQ(CentralDirectory(Bytes) + Get32(Bytes, EndRecord(Bytes) + 12) + 22, Bytes.size());
  EXPECT_EQ(ReadAll(Bytes).size(), 4u);
}

// Raw deflate of AData in one call from a freshly made state: what each entry must hold.
std::string FreshDeflate(const std::string& AData) {
  z_stream Z{};
  // Negative window bits select raw deflate without the zlib header and checksum, the form ZIP
  // entries hold. The byte-for-byte comparison works only while these settings match those
  // TZipFile compresses with.
  EXPECT_EQ(deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is asked after the initialisation, so it knows the settings. A buffer of that
  // size lets a single Z_FINISH call complete, which the check for Z_STREAM_END needs.
  std::string Out(deflateBound(&Z, uLong(AData.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  Z.avail_in = uInt(AData.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = uInt(Out.size());
  EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
  Out.erase(std::min<std::size_t>(Z.total_out, Out.size()));
  deflateEnd(&Z);
  return Out;
}

// Gives the first ALimit bytes of its text, then reports the end: an entry source that breaks
// off half-way.
class TBrokenOffStream : public TMemoryStream {
public:
  explicit TBrokenOffStream(std::int64_t ALimit) : FLimit(ALimit) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    // The limit is an absolute position. With a limit of 100000, a read of 65536 at position 90000
    // gives 10000 bytes, and the next gives 0. Size is not overridden and still reports the full
    // text, so a caller sees the data end sooner than announced.
    const std::int64_t N = std::min(ACount, std::max<std::int64_t>(FLimit - Position(), 0));
    return N > 0 ? TMemoryStream::Read(ABuffer, N) : 0;
  }

private:
  std::int64_t FLimit;
};

TEST(ZipFile, EveryDeflatedEntryHoldsWhatAFreshDeflateGives) {
  // Entries in one archive share a deflate state: none may carry anything over from the one
  // before, also not from one that broke off half-way through its data.
  TMemoryStream Stream;
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  std::vector<TEntry> Entries = SampleEntries();
  Entries.push_back({"again.txt", "hello", TZipCompression::zcDeflate});
  Entries.push_back({"big2.bin", Pattern(200000, 5), TZipCompression::zcDeflate});
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const TEntry& E = Entries[I];
    // The failure falls between big.bin and entry 4, which is itself deflated, so the very next
    // compression runs on the state the broken entry left. At most 100000 of the 250000 bytes are
    // delivered before the read error.
    if (I == 4) {
      TBrokenOffStream Broken(100000);
      SetStreamText(Broken, Pattern(250000, 6));
      EXPECT_THROW(Zip.Add(&Broken, "broken.bin"), EReadError);
    }
    Zip.Add(E.Data.data(), E.Data.size(), E.Name, E.Method);
  }
  Zip.Close();
  const std::string Bytes = StreamText(Stream);
  ASSERT_EQ(ReadAll(Bytes).size(), Entries.size()) << "the broken entry left nothing behind";
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const TEntry& E = Entries[I];
    if (E.Method != TZipCompression::zcDeflate) continue;
    SCOPED_TRACE(E.Name);
    const std::size_t Central = CentralHeader(Bytes, int(I));
    const std::size_t Local = Get32(Bytes, Central + 42);
    // The data start is computed from the local header's own name and extra lengths, at 26 and 28,
    // because the extra field there may differ from the one in the central header.
    const std::size_t Data = Local + 30 + std::uint8_t(Bytes[Local + 26]) + (std::uint8_t(Bytes[Local + 27]) << 8) +
                             std::uint8_t(Bytes[Local + 28]) + (std::uint8_t(Bytes[Local + 29]) << 8);
    // Offset 20 of the central header is the compressed size, so exactly the entry's deflate
    // stream is compared.
    EXPECT_EQ(Bytes.substr(Data, Get32(Bytes, Central + 20)), FreshDeflate(E.Data));
  }
  Testing::TTempDir Dir;
  Testing::WriteFileBytes(Dir.File("shared.zip"), Bytes);
  std::string Output;
  EXPECT_EQ(Testing::RunCommand("unzip -tq '" + Dir.File("shared.zip") + "'", &Output), 0) << Output;
}

// Apply changes a copy of a good archive in place. FailsOnOpen demands that Open itself refuses
// the result; otherwise the error may come as late as the reading of an entry. Fragment must occur
// in the message, which ties each case to its own check.
struct TDamage {
  const char* Name;
  std::function<void(std::string&)> Apply;
  bool FailsOnOpen;
  const char* Fragment;
};

TEST(ZipFile, DamagedOrUnsupportedArchivesAreRefused) {
  // The cases below have these names and sizes built in. Local headers take 30 bytes, so the first
  // data begins at 30 + 9 = 39, and the second local header at 39 + 400 = 439. The first entry is
  // stored so that a flipped data byte reaches the CRC check instead of upsetting the inflater.
  const std::vector<TEntry> Entries = {{"first.txt", std::string(400, 'A'), TZipCompression::zcStored},
                                       {"second.bin", Pattern(20000, 5), TZipCompression::zcDeflate}};
  const std::string Good = WriteArchive(Entries);
  // Some numbers are chosen against the layout. A count of 400 needs at least 400 * 46 = 18400
  // directory bytes, where two headers take about a hundred. A local extra length of 500 moves the
  // first data to 539, beyond the next local header at 439. The size 20001 is one more than the
  // second entry inflates to.
  const std::vector<TDamage> Cases = {
      {"truncated", [](std::string& S) { S.resize(10); }, true, "too short"},
      {"no end record", [](std::string& S) { S.resize(S.size() - 22); }, true, "not found"},
      {"directory outside", [](std::string& S) { Put32(S, EndRecord(S) + 16, std::uint32_t(S.size())); }, true,
       "outside"},
      {"entry count too large", [](std::string& S) { Put16(S, EndRecord(S) + 10, 400); Put16(S, EndRecord(S) + 8, 400); },
       true, "too small"},
      {"zip64 records in use",
       [](std::string& S) {
         // A ZIP64 end record and its locator before the classic end record, which points to them.
         const std::size_t End = EndRecord(S);
         // The ZIP64 end record takes 56 bytes and its locator 20; the locator must stand directly
         // before the classic end record to be found.
         std::string Records(56 + 20, '\0');
         Put32(Records, 0, 0x06064b50);
         Put32(Records, 56, 0x07064b50);
         // The locator gives the offset of the ZIP64 end record, which is End because the records
         // are inserted just there.
         Put32(Records, 56 + 8, std::uint32_t(End));
         Put32(Records, 56 + 16, 1);
         S.insert(End, Records);
         // EndRecord is asked again because the insertion moved the classic record 76 bytes back
         // and End no longer points to it. All bits set in the offset field refer the reader to
         // the ZIP64 record; the next case sets the same value without such records, where it
         // counts as a plain offset.
         Put32(S, EndRecord(S) + 16, 0xFFFFFFFF);
       },
       true, "ZIP64"},
      {"largest offset without zip64 records", [](std::string& S) { Put32(S, EndRecord(S) + 16, 0xFFFFFFFF); }, true,
       "outside"},
      {"split archive", [](std::string& S) { Put16(S, EndRecord(S) + 4, 1); }, true, "Split"},
      {"entries overlap",
       [](std::string& S) { Put32(S, CentralHeader(S, 1) + 42, Get32(S, CentralHeader(S, 0) + 42)); }, true, "overlap"},
      {"data beyond directory", [](std::string& S) { Put32(S, CentralHeader(S, 1) + 20, 0x00FFFFFF); }, true,
       "outside"},
      {"stored data changed", [](std::string& S) { S[30 + 9 + 5] ^= 1; }, false, "CRC32 mismatch"},
      {"deflate data changed", [](std::string& S) { S[Get32(S, CentralHeader(S, 1) + 42) + 30 + 10 + 7] ^= 0x55; },
       false, ""},
      {"encrypted", [](std::string& S) { Put16(S, CentralHeader(S, 1) + 8, 1); }, false, "Encrypted"},
      {"unknown method", [](std::string& S) { Put16(S, CentralHeader(S, 1) + 10, 12); }, false, "method 12"},
      {"bad local header", [](std::string& S) { S[Get32(S, CentralHeader(S, 1) + 42)] = 'X'; }, false, "local header"},
      {"local extra field runs into next entry", [](std::string& S) { Put16(S, 28, 500); }, false, "overlaps"},
      {"size understated", [](std::string& S) { Put32(S, CentralHeader(S, 1) + 24, 100); }, false, "larger than"},
      {"size overstated", [](std::string& S) { Put32(S, CentralHeader(S, 1) + 24, 20001); }, false, "smaller than"},
  };
  for (const TDamage& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case starts from the undamaged bytes, so the changes do not add up.
    std::string Bytes = Good;
    C.Apply(Bytes);
    TMemoryStream Stream;
    SetStreamText(Stream, Bytes);
    TZipFile Zip;
    try {
      Zip.Open(&Stream, TZipMode::zmRead);
      // Reached only when Open succeeded. A failed assertion leaves the whole test, so later cases
      // do not run then.
      ASSERT_FALSE(C.FailsOnOpen) << "opened";
      // Every entry is read, since the damage may sit in either one.
      for (int I = 0; I < Zip.FileCount(); ++I) {
        TMemoryStream Out;
        TZipHeader Header;
        Zip.Read(I, Out, Header);
      }
      ADD_FAILURE() << "no error";
    } catch (const EZipException& E) {
      EXPECT_NE(E.Message().find(C.Fragment), std::string::npos) << E.Message();
    }
  }
}

TEST(ZipFile, InflationIsCappedBeforeTheDataIsProduced) {
  // Two MiB of zeros deflate at roughly 1000 to 1: below the ratio of 1100 used in the first two
  // cases, far above the 100 of the third.
  const std::string Zeros(2 * 1024 * 1024, '\0');
  const std::string Bytes = WriteArchive({{"zeros", Zeros, TZipCompression::zcDeflate}});
  // The same archive passes under the default limits, so the errors below come from the lowered
  // ones.
  EXPECT_EQ(ReadAll(Bytes).at("zeros"), Zeros);
  struct TCase {
    const char* Name;
    TZipLimits Limits;
    const char* Fragment;
  };
  // Each case lowers one limit, in the order entry size, total size, ratio, and leaves the other
  // two wide enough not to trigger. The cast comes before the shift because 4 << 30 does not fit
  // in an int.
  const TCase Cases[] = {{"entry size", {1024 * 1024, std::uint64_t(4) << 30, 1100}, "allowed size"},
                         {"total size", {std::uint64_t(1) << 30, 1024 * 1024, 1100}, "allowed total size"},
                         {"ratio", {std::uint64_t(1) << 30, std::uint64_t(4) << 30, 100}, "ratio"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      ReadAll(Bytes, C.Limits);
      ADD_FAILURE() << "no error";
    } catch (const EZipException& E) {
      EXPECT_NE(E.Message().find(C.Fragment), std::string::npos) << E.Message();
    }
  }
}

TEST(ZipFile, WritingNeedsReadWriteModeAndAValidName) {
  TMemoryStream Stream;
  SetStreamText(Stream, WriteArchive(SampleEntries()));
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmRead);
  EXPECT_THROW(Zip.Add("x", 1, "new.txt"), EZipException);
  // The same object and stream are opened again in the other mode, so Close has to leave both
  // reusable.
  Zip.Close();
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  EXPECT_THROW(Zip.Add("x", 1, ""), EZipException);
  // A name added twice stays twice; look-ups find the first.
  Zip.Add("1", 1, "twice.txt");
  Zip.Add("2", 1, "twice.txt");
  TMemoryStream Out;
  TZipHeader Header;
  Zip.Read("TWICE.txt", Out, Header);
  EXPECT_EQ(StreamText(Out), "1");
  // The header carries the stored spelling, not the one asked for.
  EXPECT_EQ(Header.FileName, "twice.txt");
  Zip.Close();
  // The archive holds 5 + 2 = 7 entries, but ReadAll keys by name and the two equal names count
  // once.
  EXPECT_EQ(ReadAll(StreamText(Stream)).size(), 6u);
}

// Reading every entry by index, with its name from the directory, visits each directory entry a
// bounded number of times at 1,000 and at 8,000 entries, and a read-write archive only read stays
// as it was.
TEST(ZipFile, ReadingEveryEntryByIndexCostsInProportionToTheArchive) {
  for (const TZipMode Mode : {TZipMode::zmRead, TZipMode::zmReadWrite}) {
    double PerEntry[2] = {};
    // The sizes differ by a factor of eight, so a cost that grows with the archive shows clearly
    // in the figure per entry.
    const std::size_t Sizes[2] = {1000, 8000};
    for (int S = 0; S < 2; ++S) {
      std::vector<TEntry> Entries;
      for (std::size_t I = 0; I < Sizes[S]; ++I)
        Entries.push_back({"dir/e" + std::to_string(I), std::to_string(I), TZipCompression::zcStored});
      const std::string Bytes = WriteArchive(Entries);
      TMemoryStream Stream;
      SetStreamText(Stream, Bytes);
      TZipFile Zip;
      // The counters are running totals shared by all archives, so only differences mean anything.
      // The snapshot comes after WriteArchive to keep the visits made while writing out of the
      // measurement.
      const TZipCounters Before = TZipFile::Counters();
      Zip.Open(&Stream, Mode);
      for (int I = 0; I < Zip.FileCount(); ++I) {
        TMemoryStream Out;
        TZipHeader Header;
        Zip.Read(I, Out, Header);
        // Name and data both carry the entry's number, so an index that leads to the wrong data
        // shows at once.
        ASSERT_EQ(Zip.CentralDirectory()[std::size_t(I)].FileName, "dir/e" + StreamText(Out));
      }
      Zip.Close();
      // Taken after Close, so the cost of closing is included.
      PerEntry[S] = double(TZipFile::Counters().EntriesVisited - Before.EntriesVisited) / double(Sizes[S]);
      EXPECT_EQ(StreamText(Stream), Bytes);
    }
    EXPECT_LE(PerEntry[0], 4.0);
    // Searching from the start on each read would visit about 500 entries on average at the small
    // size and 4000 at the large one. The factor 1.5 allows for some variation but not for that
    // eightfold growth.
    EXPECT_LE(PerEntry[1], PerEntry[0] * 1.5) << "visits per entry grow with the archive";
  }
}

// Removing every other entry one at a time, each removal followed by a look-up of the entry
// behind it (by name, through the directory, or read by index), visits each directory entry a
// bounded number of times at 2,000 and at 8,000 entries, and the lookups see the removals.
TEST(ZipFile, RemovalsWithLookUpsBetweenThemCostInProportionToTheArchive) {
  using TLookUp = std::function<void(TZipFile&, std::size_t ALive, const std::string& AName)>;
  // Each look-up gets the position the entry should now have among the live ones and its name. An
  // assertion that fails inside a lambda leaves only the lambda, so the removal loop goes on after
  // it.
  const std::pair<const char*, TLookUp> LookUps[] = {
      {"IndexOf", [](TZipFile& AZip, std::size_t ALive, const std::string& AName) {
         ASSERT_EQ(AZip.IndexOf(AName), int(ALive));
       }},
      {"CentralDirectory", [](TZipFile& AZip, std::size_t ALive, const std::string& AName) {
         ASSERT_EQ(AZip.CentralDirectory()[ALive].FileName, AName);
       }},
      {"Read by index", [](TZipFile& AZip, std::size_t ALive, const std::string& AName) {
         TMemoryStream Out;
         TZipHeader Header;
         AZip.Read(int(ALive), Out, Header);
         ASSERT_EQ(Header.FileName, AName);
       }}};
  for (const auto& [What, LookUp] : LookUps) {
    SCOPED_TRACE(What);
    double PerRemoval[2] = {};
    const std::size_t Sizes[2] = {2000, 8000};
    for (int S = 0; S < 2; ++S) {
      const std::size_t N = Sizes[S];
      std::vector<TEntry> Entries;
      for (std::size_t I = 0; I < N; ++I) Entries.push_back({"dir/e" + std::to_string(I), "", TZipCompression::zcStored});
      TMemoryStream Stream;
      SetStreamText(Stream, WriteArchive(Entries));
      TZipFile Zip;
      Zip.Open(&Stream, TZipMode::zmReadWrite);
      const TZipCounters Before = TZipFile::Counters();
      // Even entries go and odd ones stay. At I = 4, entries 0, 2 and 4 are gone, and 1 and 3
      // stand before entry 5, which gives position 4 / 2 = 2.
      for (std::size_t I = 0; I + 1 < N; I += 2) {
        ASSERT_TRUE(Zip.Remove("dir/e" + std::to_string(I)));
        // Entry I + 1 now has I / 2 live entries before it (additions go behind every entry).
        LookUp(Zip, I / 2, "dir/e" + std::to_string(I + 1));
        // Every hundredth removal is followed by an addition, so the positions must also stay
        // right when entries are appended between removals.
        if (I % 200 == 0) Zip.Add("", 0, "added" + std::to_string(I), TZipCompression::zcStored);
      }
      // N / 2 is the number of removals; the visits counted include those of the look-ups and
      // additions between them. The full check below comes later and is not counted.
      PerRemoval[S] = double(TZipFile::Counters().EntriesVisited - Before.EntriesVisited) / double(N / 2);
      // Every live entry by position and by name, the added ones behind the rest.
      const std::vector<std::string> Names = Zip.FileNames();
      // The additions are N / 2 divided by 100, rounded up. For N = 2000 that is 1000 odd entries
      // plus 10 added ones, the last named for 999 / 100 * 200 = 1800.
      ASSERT_EQ(Names.size(), N / 2 + (N / 2 + 99) / 100);
      ASSERT_EQ(Names.back(), "added" + std::to_string((N / 2 - 1) / 100 * 200));
      for (std::size_t K = 0; K < Names.size(); ++K) {
        ASSERT_EQ(Zip.CentralDirectory()[K].FileName, Names[K]);
        ASSERT_EQ(Zip.IndexOf(Names[K]), int(K));
      }
      Zip.Close();
      // Reading the closed archive afresh shows that the removals reached the written directory
      // and not just the one in memory.
      const auto Left = ReadAll(StreamText(Stream));
      ASSERT_EQ(Left.size(), Names.size());
      EXPECT_EQ(Left.count("dir/e0"), 0u);
      EXPECT_EQ(Left.count("dir/e1"), 1u);
    }
    EXPECT_LE(PerRemoval[0], 8.0);
    EXPECT_LE(PerRemoval[1], PerRemoval[0] * 1.5) << "visits per removal grow with the archive";
  }
}

// 65,535 entries is the most a classic archive holds: its count field then reads 0xFFFF, which is
// a ZIP64 marker only when ZIP64 records stand before the end record.
TEST(ZipFile, ReadAndWriteAgreeUpToTheLargestEntryCount) {
  TMemoryStream Stream;
  TZipFile Zip;
  Zip.Open(&Stream, TZipMode::zmReadWrite);
  // Fills the archive to exactly its limit, so the next Add is the first that must fail.
  for (std::size_t I = 0; I < TZipFile::MaxEntries; ++I)
    Zip.Add("", 0, "e" + std::to_string(I), TZipCompression::zcStored);
  try {
    Zip.Add("", 0, "one too many", TZipCompression::zcStored);
    ADD_FAILURE() << "a 65,536th entry was taken";
  } catch (const EZipException& E) {
    EXPECT_EQ(E.Message(), "Zip archive cannot hold more than 65535 entries");
  }
  Zip.Close();
  const std::string Bytes = StreamText(Stream);
  // The end record keeps two 16-bit counts side by side at 8 and 10, entries on this disk and in
  // total, so one 32-bit read covers both.
  EXPECT_EQ(Get32(Bytes, EndRecord(Bytes) + 8), 0xFFFFFFFFu) << "both counts 0xFFFF";

  Zip.Open(&Stream, TZipMode::zmReadWrite);
  ASSERT_EQ(Zip.FileCount(), 65535);
  EXPECT_EQ(Zip.IndexOf("E65534"), 65534);
  // The refused Add must not mark the archive as changed, or Close would write it again; the
  // comparison below relies on that.
  EXPECT_THROW(Zip.Add("", 0, "again too many", TZipCompression::zcStored), EZipException);
  Zip.Close();
  EXPECT_EQ(StreamText(Stream), Bytes) << "a full archive only read stays as it was";

  // Another reader takes it as it is.
  Testing::TTempDir Dir;
  const std::string Path = Dir.File("full.zip");
  Testing::WriteFileBytes(Path, Bytes);
  int Error = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks and refuse an archive that fails
  // them.
  zip_t* Other = zip_open(Path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &Error);
  ASSERT_NE(Other, nullptr) << "libzip error " << Error;
  EXPECT_EQ(zip_get_num_entries(Other, 0), 65535);
  // Without flags libzip compares names case-sensitively, unlike IndexOf above, so the exact
  // spelling is needed.
  EXPECT_EQ(zip_name_locate(Other, "e65534", 0), 65534);
  zip_close(Other);
}

}  // namespace
}  // namespace Vexaris
