// The buffered stream, the memory and stream I/O tables and the codec base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "ImagingTestSupport.h"
#include "formats/Vexaris.Imaging.DDS.h"
#include "formats/Vexaris.Imaging.IO.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "formats/Vexaris.Imaging.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace Vexaris::Testing;
using F = TImageDataFormat;

namespace {

// Multiplying by 7 alone would repeat every 256 bytes; adding I / 256 makes neighbouring runs
// differ, byte 0 being 0 and byte 256 being 1. Data fetched from a wrong window offset therefore
// fails the comparison.
std::vector<std::uint8_t> Counting(std::size_t N) {
  std::vector<std::uint8_t> V(N);
  for (std::size_t I = 0; I < N; ++I) V[I] = static_cast<std::uint8_t>(I * 7 + I / 256);
  return V;
}

// The bytes come straight from the stream's memory and not through Read, so its position stays
// where it was; PartialWriteKeepsTheRest checks that position after calling this.
std::vector<std::uint8_t> Contents(TMemoryStream& S) {
  auto P = static_cast<const std::uint8_t*>(S.Memory());
  return std::vector<std::uint8_t>(P, P + S.Size());
}

}  // namespace

TEST(ImagingBufferedStream, ReadsAcrossWindows) {
  auto Data = Counting(20000);
  TMemoryStream S;
  S.Write(Data.data(), 20000);
  TBufferedStream B(&S);
  EXPECT_EQ(B.Size(), 20000);
  EXPECT_EQ(B.Seek(16380, 0), 16380);
  std::uint8_t Got[10];
  // The window is 16384 bytes, so this read takes 4 bytes from the first window and 6 from the
  // second.
  EXPECT_EQ(B.Read(Got, 10), 10);
  EXPECT_EQ(std::memcmp(Got, &Data[16380], 10), 0);
  EXPECT_EQ(B.Position(), 16390);
  std::vector<std::uint8_t> Rest(5000);
  EXPECT_EQ(B.Read(Rest.data(), 5000), 3610);  // only up to the size
  EXPECT_EQ(std::memcmp(Rest.data(), &Data[16390], 3610), 0);
  EXPECT_EQ(B.Read(Got, 10), 0);
  EXPECT_EQ(B.Seek(-20, 2), 19980);
  EXPECT_EQ(B.Seek(-5, 1), 19975);
  EXPECT_EQ(B.Seek(-1, 0), -1);  // refused: a position cannot be negative
}

TEST(ImagingBufferedStream, PartialWriteKeepsTheRest) {
  auto Data = Counting(1000);
  TMemoryStream S;
  S.Write(Data.data(), 1000);
  {
    // The inner scope matters: the buffered stream writes its pending window back when destroyed,
    // and S may be examined only after that.
    TBufferedStream B(&S);
    B.Seek(100, 0);
    const std::uint8_t Five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(B.Write(Five, 5), 5);
  }
  auto After = Contents(S);
  std::memcpy(&Data[100], "\x01\x02\x03\x04\x05", 5);
  EXPECT_EQ(After, Data);
  EXPECT_EQ(S.Position(), 105);  // the stream ends where the buffered position was
}

TEST(ImagingBufferedStream, FullWindowFlushesAtOnce) {
  TMemoryStream S;
  auto Data = Counting(16384);
  {
    TBufferedStream B(&S);
    EXPECT_EQ(B.Write(Data.data(), 16384), 16384);
    // B is still alive here, so the bytes reached S because the window was filled exactly and not
    // through the destructor, which then has nothing to add.
    EXPECT_EQ(S.Size(), 16384);
    EXPECT_EQ(Contents(S), Data);
  }
  EXPECT_EQ(S.Size(), 16384);
}

TEST(ImagingBufferedStream, GapsAfterASeekAreZeros) {
  TMemoryStream S;
  std::vector<std::uint8_t> Junk(100, 0xEE);
  {
    TBufferedStream B(&S);
    B.Write(Junk.data(), 100);  // the window buffer holds 0xEE bytes
    // Seeking beyond the end is accepted. Writing at 20000 leaves bytes 100 to 19999 unwritten,
    // and they must become zeros and not whatever the window buffer last held. The later write at
    // 150 goes back into that gap.
    B.Seek(20000, 0);
    B.Write("abcd", 4);
    B.Seek(150, 0);
    B.Write("xy", 2);
  }
  auto C = Contents(S);
  ASSERT_EQ(C.size(), 20004u);
  for (std::size_t I = 100; I < 20000; ++I)
    if (I != 150 && I != 151) {
      ASSERT_EQ(C[I], 0) << I;
    }
  EXPECT_EQ(C[150], 'x');
  EXPECT_EQ(std::string(C.begin() + 20000, C.end()), "abcd");
}

TEST(ImagingBufferedStream, ReadingOnKeepsEarlierWrites) {
  auto Data = Counting(40000);
  TMemoryStream S;
  S.Write(Data.data(), 40000);
  {
    TBufferedStream B(&S);
    B.Seek(100, 0);
    B.Write("WXYZ", 4);
    std::vector<std::uint8_t> Buf(20000);
    // The read covers bytes 104 to 20103 and so passes the window edge at 16384. The changed first
    // window must be flushed before the next is loaded, or WXYZ would be lost.
    EXPECT_EQ(B.Read(Buf.data(), 20000), 20000);  // leaves the written window behind
    EXPECT_EQ(std::memcmp(Buf.data(), &Data[104], 20000), 0);
  }
  EXPECT_EQ(std::memcmp(static_cast<const char*>(S.Memory()) + 100, "WXYZ", 4), 0);
}

TEST(ImagingBufferedStream, InvalidOrigin) {
  TMemoryStream S;
  TBufferedStream B(&S);
  try {
    B.Seek(0, 3);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TBufferedStream.Seek: invalid origin");
  }
}

TEST(ImagingMemoryIO, CutsAtTheBlock) {
  std::vector<std::uint8_t> Block(100, 0);
  TMemoryIORec Rec = MakeMemoryIORec(Block.data(), 100);
  EXPECT_EQ(MemoryCallbacks.Seek(&Rec, 95, 0), 95);
  // Only 5 of the 10 bytes fit between 95 and 100. The write stores those, returns 5 and does not
  // grow the block, so a caller has to compare the result with the count it asked for.
  EXPECT_EQ(MemoryCallbacks.Write(&Rec, "0123456789", 10), 5);
  EXPECT_EQ(Rec.Position, 100);
  EXPECT_TRUE(MemoryCallbacks.Eof(&Rec));
  EXPECT_EQ(std::string(Block.begin() + 95, Block.end()), "01234");
  char Out[4];
  EXPECT_EQ(MemoryCallbacks.Read(&Rec, Out, 4), 0);
  // Seeks outside the block are refused and leave the position.
  EXPECT_EQ(MemoryCallbacks.Seek(&Rec, 101, 0), -1);
  EXPECT_EQ(MemoryCallbacks.Seek(&Rec, -1, 0), -1);
  EXPECT_EQ(MemoryCallbacks.Seek(&Rec, -200, 1), -1);
  EXPECT_EQ(Rec.Position, 100);
  EXPECT_EQ(MemoryCallbacks.Seek(&Rec, -10, 2), 90);
  EXPECT_EQ(MemoryCallbacks.Read(&Rec, Out, 4), 4);
  EXPECT_EQ(MemoryCallbacks.Tell(&Rec), 94);
}

namespace {

// A codec that can do nothing, to see the base's own behaviour.
class TMuteFormat : public TImageFileFormat {
public:
  // Quotes around a mask are stripped and keep its space intact. A mask such as *.mut also yields
  // an extension, while *.* yields none.
  TMuteFormat() { AddMasks("*.mut, \"*.two words\",*.*"); }
  bool Opened = false;
  bool TestFormat(TImageIOHandle) override {
    Opened = true;
    return true;
  }
};

}  // namespace

TEST(ImagingFileFormat, BaseBehaviour) {
  TMuteFormat Mute;
  TDynImageDataArray Images;
  // This codec refuses with false and never reaches TestFormat, whereas the Targa codec throws
  // EImagingError for a missing file.
  EXPECT_FALSE(Mute.LoadFromFile("/nonexistent/file.mut", Images));
  EXPECT_FALSE(Mute.Opened);
  EXPECT_EQ(Mute.Name(), "Unknown and unsupported format");
  EXPECT_EQ(Mute.Masks(), (std::vector<std::string>{"*.mut", "*.two words", "*.*"}));
  EXPECT_EQ(Mute.Extensions(), (std::vector<std::string>{"mut", "two words"}));
}

TEST(ImagingFileFormat, FileMasks) {
  TTargaFileFormat Tga;
  EXPECT_TRUE(Tga.TestFileName("/some/dir.x/Picture.TGA"));
  EXPECT_FALSE(Tga.TestFileName("/some/dir.tga/Picture.png"));
  // A ? also matches nothing at the end of the subject, so abc? accepts abc, and an empty mask
  // accepts it as well. With a?c*d the ? takes b and c matches, but no d is left, so the match
  // fails.
  struct {
    const char* Subject;
    const char* Mask;
    bool Match;
  } Cases[] = {{"abc", "abc?", true}, {"abc", "a?c*d", false}, {"abc", "", true},   {"abc", "*", true},
               {"abc", "a*c", true},  {"abc", "*b", false},    {"aXbYc", "a*b*c", true}, {"ab", "abc", false}};
  for (const auto& C : Cases) EXPECT_EQ(MatchFileMask(C.Subject, C.Mask, false), C.Match) << C.Subject << " " << C.Mask;
  EXPECT_FALSE(MatchFileMask("ABC", "abc", true));
  EXPECT_TRUE(MatchFileMask("ABC", "abc", false));
  EXPECT_EQ(GetFileExtension("a.b/c.tga"), "tga");
}

TEST(ImagingFileFormat, NotValidMessages) {
  TTargaFileFormat Tga;
  TTempDir Dir;
  WriteFileBytes(Dir.File("bad.tga"), std::string(10, 'x'));
  TDynImageDataArray Images;
  try {
    Tga.LoadFromFile(Dir.File("bad.tga"), Images);
    FAIL();
  } catch (const EImagingError& E) {
    std::string M = E.what();
    // Searching with rfind from position 0 tests for a prefix. The outer text names the file and
    // the format, and the inner exception's text follows after the words Exception Message.
    EXPECT_EQ(M.rfind("Error while loading images from file \"" + Dir.File("bad.tga") + "\" (file format: tga).", 0),
              0u)
        << M;
    EXPECT_NE(M.find("Exception Message: File \"" + Dir.File("bad.tga") +
                     "\" is not valid image in \"Truevision Targa Image\" format."),
              std::string::npos)
        << M;
  }
  EXPECT_THROW(Tga.LoadFromFile(Dir.File("missing.tga"), Images), EImagingError);
  std::uint8_t Bytes[4] = {};
  try {
    Tga.LoadFromMemory(Bytes, 4, Images);
    FAIL();
  } catch (const EImagingError& E) {
    EXPECT_NE(std::string(E.what()).find("(4 Bytes) does not contain valid image in \"Truevision Targa Image\" format."),
              std::string::npos);
  }
  // None of the three failed loads may leave images in the caller's array.
  EXPECT_TRUE(Images.empty());
}

TEST(ImagingFileFormat, SingleImageCodecSavesNumberedFiles) {
  TTargaFileFormat Tga;
  TTempDir Dir;
  TOwnedImages Three;
  for (int I = 0; I < 3; ++I) {
    Three.A.emplace_back();
    CreateImageData(I + 1, 1, F::Gray8, Three.A.back());
  }
  ASSERT_TRUE(Tga.SaveToFile(Dir.File("name.tga"), Three.A));
  for (const char* N : {"name000.tga", "name001.tga", "name002.tga"})
    EXPECT_TRUE(std::filesystem::exists(Dir.File(N))) << N;
  EXPECT_FALSE(std::filesystem::exists(Dir.File("name.tga")));
  // With the third argument true only the first image is saved, under the exact name given.
  // Together with the three numbered files the folder then holds 4.
  ASSERT_TRUE(Tga.SaveToFile(Dir.File("first.tga"), Three.A, true));
  TOwnedImages Back;
  ASSERT_TRUE(Tga.LoadFromFile(Dir.File("first.tga"), Back.A));
  EXPECT_EQ(Back.A[0].Width, 1);
  // No temporary files are left beside the targets.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 4);

  // Into a stream the images go one after another.
  TMemoryStream S;
  ASSERT_TRUE(Tga.SaveToStream(&S, Three.A));
  // Each image is an 18-byte header plus one byte per gray pixel, 54 + 6 = 60 in total, with
  // nothing in between. A load must therefore stop exactly at the end of its image for the next
  // one to start in the right place.
  EXPECT_EQ(S.Size(), 3 * 18 + 1 + 2 + 3);
  S.SetPosition(0);
  for (int I = 0; I < 3; ++I) {
    TOwnedImages One;
    ASSERT_TRUE(Tga.LoadFromStream(&S, One.A));
    EXPECT_EQ(One.A[0].Width, I + 1);
  }
}

TEST(ImagingFileFormat, MakeCompatibleAndOverrides) {
  TTargaFileFormat Tga;
  TOwnedImage I(2, 2, F::A8R8G8B8);
  TImageData C;
  // Starting from true shows that the call really sets the flag. A format the codec can store is
  // not copied: C shares I's pixels and must not be released, or they would be freed twice.
  bool MustBeFreed = true;
  ASSERT_TRUE(Tga.MakeCompatible(I.D, C, MustBeFreed));
  EXPECT_FALSE(MustBeFreed);
  EXPECT_EQ(C.Bits, I.D.Bits);

  TOwnedImage P(2, 2, F::X1R5G5B5);
  ASSERT_TRUE(Tga.MakeCompatible(P.D, C, MustBeFreed));
  EXPECT_TRUE(MustBeFreed);
  EXPECT_EQ(C.Format, F::A1R5G5B5);
  ReleaseImageData(C);
  // Six green bits do not fit A1R5G5B5's five.
  TOwnedImage Wide(2, 2, F::R5G6B5);
  ASSERT_TRUE(Tga.MakeCompatible(Wide.D, C, MustBeFreed));
  EXPECT_TRUE(MustBeFreed);
  EXPECT_EQ(C.Format, F::R8G8B8);
  ReleaseImageData(C);

  // Option 129 converts whatever is loaded.
  TMemoryStream S;
  TDynImageDataArray Arr{I.D};
  ASSERT_TRUE(Tga.SaveToStream(&S, Arr));
  LoadOverrideFormat = static_cast<std::int32_t>(F::Gray8);
  TOwnedImages Back;
  S.SetPosition(0);
  bool Ok = Tga.LoadFromStream(&S, Back.A);
  // The override is global, so it is reset before the assertion: ASSERT returns from the test on
  // failure and would leave the option on for the tests that follow.
  LoadOverrideFormat = 0;
  ASSERT_TRUE(Ok);
  EXPECT_EQ(Back.A[0].Format, F::Gray8);
}

TEST(ImagingFileFormat, FailedSaveKeepsTheOldFile) {
  TTargaFileFormat Tga;
  TTempDir Dir;
  WriteFileBytes(Dir.File("keep.tga"), "old");
  TDynImageDataArray Invalid(1);
  EXPECT_FALSE(Tga.SaveToFile(Dir.File("keep.tga"), Invalid));
  TOwnedImage Huge(70000, 1, F::Gray8);  // wider than the format's 16-bit header field
  TDynImageDataArray Arr{Huge.D};
  EXPECT_FALSE(Tga.SaveToFile(Dir.File("keep.tga"), Arr));
  EXPECT_EQ(ReadFileBytes(Dir.File("keep.tga")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

namespace {

// A program's own file table: files kept in memory under their names, as a virtual file system
// would keep them.
struct TVirtualFiles {
  // One open file. It works on its own copy of the content, and the stored file in Files changes
  // only when a handle opened for writing is closed.
  struct THandle {
    std::string Name;
    std::string Data;
    std::int32_t Position = 0;
    bool Writing = false;
  };
  // Both members are static since the callbacks are plain functions without an object. Their
  // content outlasts a test, so Calls is cleared before each step that compares it.
  static inline std::map<std::string, std::string> Files;
  static inline std::vector<std::string> Calls;

  // The source or target arrives as an untyped pointer to a std::string holding the file name.
  static const std::string& NameOf(const void* AName) { return *static_cast<const std::string*>(AName); }
  static THandle* H(TImageIOHandle AHandle) { return static_cast<THandle*>(AHandle); }
  static TImageIOHandle OpenRead(const void* ASource) {
    Calls.push_back("read " + NameOf(ASource));
    auto Found = Files.find(NameOf(ASource));
    if (Found == Files.end()) throw Exception("no such file");
    return new THandle{NameOf(ASource), Found->second, 0, false};
  }
  static TImageIOHandle OpenWrite(const void* ATarget) {
    Calls.push_back("write " + NameOf(ATarget));
    return new THandle{NameOf(ATarget), {}, 0, true};
  }
  static void Close(TImageIOHandle AHandle) {
    // Ownership of the handle ends here: the unique_ptr frees what OpenRead or OpenWrite
    // allocated, so a handle must be closed exactly once.
    std::unique_ptr<THandle> Handle(H(AHandle));
    Calls.push_back("close " + Handle->Name);
    if (Handle->Writing) Files[Handle->Name] = Handle->Data;
  }
  static bool Eof(TImageIOHandle AHandle) { return H(AHandle)->Position >= std::int32_t(H(AHandle)->Data.size()); }
  static std::int32_t Seek(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin) {
    // Origins other than 0 and 1 count from the end. A result below 0 gives -1 and leaves the
    // position alone, but one past the end is accepted.
    std::int64_t Base = AOrigin == 0 ? 0 : AOrigin == 1 ? H(AHandle)->Position : std::int64_t(H(AHandle)->Data.size());
    if (Base + AOffset < 0) return -1;
    return H(AHandle)->Position = static_cast<std::int32_t>(Base + AOffset);
  }
  static std::int32_t Tell(TImageIOHandle AHandle) { return H(AHandle)->Position; }
  static std::int32_t Read(TImageIOHandle AHandle, void* ABuffer, std::int32_t ACount) {
    THandle* Handle = H(AHandle);
    // The position may lie past the end, where size minus position is negative; the outer max
    // turns that into a read of 0 bytes.
    std::int32_t N = std::max(0, std::min(ACount, std::int32_t(Handle->Data.size()) - Handle->Position));
    std::memcpy(ABuffer, Handle->Data.data() + Handle->Position, static_cast<std::size_t>(N));
    Handle->Position += N;
    return N;
  }
  static std::int32_t Write(TImageIOHandle AHandle, const void* ABuffer, std::int32_t ACount) {
    THandle* Handle = H(AHandle);
    const std::size_t End = static_cast<std::size_t>(Handle->Position) + static_cast<std::size_t>(ACount);
    // Writing past the end grows the data first and fills a gap left by a seek with zeros; writing
    // inside it overwrites and keeps the length.
    if (Handle->Data.size() < End) Handle->Data.resize(End);
    std::memcpy(Handle->Data.data() + Handle->Position, ABuffer, static_cast<std::size_t>(ACount));
    Handle->Position += ACount;
    return ACount;
  }
  // The entries are filled by position, so their order has to follow the members of
  // TImageIOCallbacks.
  static constexpr TImageIOCallbacks Table = {OpenRead, OpenWrite, Close, Eof, Seek, Tell, Read, Write};
};

// Puts the library's file table back however the test ends.
struct TFileTableRestorer {
  ~TFileTableRestorer() { RestoreFileIO(); }
};

}  // namespace

// A file table the program installs opens files by the target's name and does all the I/O of a
// load or save through its own routines: nothing reaches the disk.
TEST(ImagingFileFormat, ProgramFileTableGetsTheTargetsName) {
  // Declared before the table is changed, so the library's table comes back even when an ASSERT
  // leaves the test early.
  TFileTableRestorer Restore;
  FileCallbacks = TVirtualFiles::Table;
  TOwnedImage Image(70, 80, F::A8R8G8B8);  // more than one 16 KiB window
  FillPattern(Image.D);
  TDynImageDataArray Arr{Image.D};
  const std::string Folder = "/nonexistent-vexaris-folder";
  std::unique_ptr<TImageFileFormat> Codecs[] = {std::make_unique<TTargaFileFormat>(),
                                               std::make_unique<TDDSFileFormat>()};
  for (auto& Codec : Codecs) {
    SCOPED_TRACE(Codec->Name());
    TMemoryStream Reference;
    ASSERT_TRUE(Codec->SaveToStream(&Reference, Arr));
    const std::string Name = Folder + "/picture." + Codec->Extensions()[0];
    TVirtualFiles::Calls.clear();
    ASSERT_TRUE(Codec->SaveToFile(Name, Arr));
    // The save makes one open and one close, both under the final name; no temporary name passes
    // through the program's table.
    EXPECT_EQ(TVirtualFiles::Calls, (std::vector<std::string>{"write " + Name, "close " + Name}));
    EXPECT_EQ(TVirtualFiles::Files[Name], std::string(static_cast<const char*>(Reference.Memory()),
                                                      static_cast<std::size_t>(Reference.Size())));
    TVirtualFiles::Calls.clear();
    TOwnedImages Back;
    ASSERT_TRUE(Codec->LoadFromFile(Name, Back.A));
    EXPECT_EQ(TVirtualFiles::Calls, (std::vector<std::string>{"read " + Name, "close " + Name}));
    ASSERT_EQ(Back.A.size(), 1u);
    EXPECT_EQ(std::memcmp(Back.A[0].Bits, Image.D.Bits, static_cast<std::size_t>(Image.D.Size)), 0);
  }
  // A single-image codec's numbered files are opened under their own names.
  TOwnedImages Three;
  for (int I = 0; I < 3; ++I) {
    Three.A.emplace_back();
    CreateImageData(I + 1, 1, F::Gray8, Three.A.back());
  }
  TVirtualFiles::Calls.clear();
  TTargaFileFormat Tga;
  ASSERT_TRUE(Tga.SaveToFile(Folder + "/name.tga", Three.A));
  std::vector<std::string> Expected;
  for (const char* N : {"name000.tga", "name001.tga", "name002.tga"})
    for (const char* Call : {"write ", "close "}) Expected.push_back(Call + Folder + "/" + N);
  EXPECT_EQ(TVirtualFiles::Calls, Expected);
  EXPECT_FALSE(std::filesystem::exists(Folder));
}

// A program's table that reaches the library's own file routines (here to log the names it is
// given) keeps the atomic save: a failed save leaves the old file and no temporary behind.
TEST(ImagingFileFormat, ProgramTableOverTheLibrarysFileRoutinesSavesAtomically) {
  // The vector is static so that the lambda can use it without a capture and still convert to a
  // function pointer. It keeps entries from an earlier run of the test, hence the clear.
  static std::vector<std::string> Names;
  Names.clear();
  TFileTableRestorer Restore;
  FileCallbacks.OpenWrite = [](const void* ATarget) {
    Names.push_back(*static_cast<const std::string*>(ATarget));
    // The other entries of the table stay the library's, and they receive this handle, so it has
    // to come from the library's own OpenWrite.
    return DefaultFileCallbacks.OpenWrite(ATarget);
  };
  TTargaFileFormat Tga;
  TTempDir Dir;
  const std::string Target = Dir.File("keep.tga");
  WriteFileBytes(Target, "old");
  // An explicit 0640 does not depend on the umask and lets the test see at the end that replacing
  // the file kept its mode.
  ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
  TOwnedImage Huge(70000, 1, F::Gray8);  // wider than the format's 16-bit header field
  TDynImageDataArray TooWide{Huge.D};
  EXPECT_FALSE(Tga.SaveToFile(Target, TooWide));
  EXPECT_EQ(Names, std::vector<std::string>{Target});
  EXPECT_EQ(ReadFileBytes(Target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);

  TOwnedImage Image(5, 3, F::A8R8G8B8);
  FillPattern(Image.D);
  TDynImageDataArray Arr{Image.D};
  TMemoryStream Reference;
  ASSERT_TRUE(Tga.SaveToStream(&Reference, Arr));
  ASSERT_TRUE(Tga.SaveToFile(Target, Arr));
  EXPECT_EQ(Names, (std::vector<std::string>{Target, Target}));
  EXPECT_EQ(ReadFileBytes(Target),
            std::string(static_cast<const char*>(Reference.Memory()), static_cast<std::size_t>(Reference.Size())));
  struct stat Info {};
  ASSERT_EQ(::stat(Target.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// The codecs' file saves take the one atomic save: never through a link planted at a temporary
// name, modes kept, and a FIFO written in place.
TEST(ImagingFileFormat, SavesNeverFollowAPlantedLinkAndWriteFifosInPlace) {
  TOwnedImage Image(5, 3, F::A8R8G8B8);
  FillPattern(Image.D);
  TDynImageDataArray Arr{Image.D};
  std::unique_ptr<TImageFileFormat> Codecs[] = {std::make_unique<TTargaFileFormat>(),
                                               std::make_unique<TDDSFileFormat>()};
  for (auto& Codec : Codecs) {
    SCOPED_TRACE(Codec->Name());
    TTempDir Dir;
    TMemoryStream Reference;
    ASSERT_TRUE(Codec->SaveToStream(&Reference, Arr));
    const std::string Expected(static_cast<const char*>(Reference.Memory()), std::size_t(Reference.Size()));

    const std::string Victim = Dir.File("victim");
    WriteFileBytes(Victim, "precious");
    ASSERT_EQ(::chmod(Victim.c_str(), 0600), 0);
    const std::string Target = Dir.File("image");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
    PlantLinksAtTempNames(Target, Victim, 4);
    ASSERT_TRUE(Codec->SaveToFile(Target, Arr));
    EXPECT_EQ(ReadFileBytes(Victim), "precious");
    struct stat Info {};
    // lstat reports on the name itself, so a target turned into a link would fail the S_ISREG
    // check and not be followed.
    ASSERT_EQ(::lstat(Target.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISREG(Info.st_mode));
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(Target), Expected);

    const std::string Fifo = Dir.File("fifo");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    // The reader starts before the save because opening a FIFO for writing normally blocks until
    // another side has it open for reading.
    TPipeReader Reader(Fifo);
    EXPECT_TRUE(Codec->SaveToFile(Fifo, Arr));
    EXPECT_EQ(Reader.Finish(), Expected);
    ASSERT_EQ(::lstat(Fifo.c_str(), &Info), 0);
    // Still being a FIFO shows that the data went into it and no regular file was renamed over it.
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));
  }
}
