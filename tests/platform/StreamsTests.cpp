/*
 * Pins down what the stream classes do with positions, sizes, short transfers and files on disk.
 * Read and Write report how many bytes they moved, while ReadBuffer and WriteBuffer throw when
 * they cannot move the full count. Contents are often checked through ReadAll, which moves the
 * stream's position, so the steps after it depend on that. Tests that touch disk work in their own
 * TTempDir and use inner scopes to close one stream before the file is read or opened again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "rtl/Streams.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Testing::ReadFileBytes;
using Testing::TTempDir;
using Testing::WriteFileBytes;

// Leaves the position at the end of the stream. Using ReadBuffer means a short read throws instead
// of returning text padded with NULs.
std::string ReadAll(TStream& S) {
  std::string L(std::size_t(S.Size()), '\0');
  S.SetPosition(0);
  S.ReadBuffer(L.data(), std::int64_t(L.size()));
  return L;
}

TEST(Streams, MemoryStreamPositioning) {
  TMemoryStream S;
  S.WriteBuffer("abcdef", 6);
  EXPECT_EQ(S.Position(), 6);
  // Seek returns the new absolute position: 6 - 2 = 4.
  EXPECT_EQ(S.Seek(-2, soEnd), 4);
  char LBuffer[8] = {};
  EXPECT_EQ(S.Read(LBuffer, 8), 2);  // only what is there
  EXPECT_EQ(std::string(LBuffer, 2), "ef");
  EXPECT_EQ(S.Read(LBuffer, 8), 0);
  EXPECT_THROW(S.ReadBuffer(LBuffer, 1), EReadError);

  // Past the end: reading gives nothing, writing grows and the gap reads as zeros.
  S.SetPosition(10);
  EXPECT_EQ(S.Read(LBuffer, 1), 0);
  S.WriteBuffer("Z", 1);
  EXPECT_EQ(S.Size(), 11);
  // The explicit length keeps the embedded NULs: six letters, four gap bytes and the Z make 11.
  EXPECT_EQ(ReadAll(S), std::string("abcdef\0\0\0\0Z", 11));

  // A negative position writes nothing.
  S.Seek(-20, soCurrent);
  // ReadAll left the position at 11, so the seek landed on 11 - 20 = -9.
  EXPECT_EQ(S.Write("x", 1), 0);
  try {
    S.WriteBuffer("x", 1);
    ADD_FAILURE();
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), "Stream write error");
  }

  S.SetSize(3);
  S.SetPosition(3);
  S.SetSize(5);  // grows with zeros
  EXPECT_EQ(ReadAll(S), std::string("abc\0\0", 5));
  S.SetPosition(5);
  // Shrinking below the position pulls it back to the new end, here from 5 to 2.
  S.SetSize(2);
  EXPECT_EQ(S.Position(), 2);
  S.Clear();
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Position(), 0);
}

TEST(Streams, CopyLoadAndSave) {
  TStringStream LSource("0123456789");
  LSource.SetPosition(7);
  TMemoryStream LTarget;
  EXPECT_EQ(LTarget.CopyFrom(&LSource), 10);  // 0 means all, from the start
  EXPECT_EQ(ReadAll(LTarget), "0123456789");

  LSource.SetPosition(2);
  TMemoryStream LPart;
  EXPECT_EQ(LPart.CopyFrom(&LSource, 3, 2), 3);
  EXPECT_EQ(ReadAll(LPart), "234");
  // Only the five bytes 56789 remain, so an explicit count of 100 throws rather than copying less.
  EXPECT_THROW(LPart.CopyFrom(&LSource, 100), EReadError);

  TMemoryStream LLoaded;
  // The source no longer stands at its start, yet all ten bytes are loaded.
  LLoaded.LoadFromStream(&LSource);
  EXPECT_EQ(ReadAll(LLoaded), "0123456789");
  TStringStream LSaved;
  LLoaded.SaveToStream(&LSaved);
  EXPECT_EQ(LSaved.DataString(), "0123456789");
}

TEST(Streams, BytesAndStringStreams) {
  TBytesStream LBytes(TBytes{1, 2, 3});
  LBytes.Seek(0, soEnd);
  const std::uint8_t LMore[] = {4, 5};
  LBytes.WriteBuffer(LMore, 2);
  EXPECT_EQ(LBytes.Size(), 5);
  // Bytes() may be longer than Size(), so only the first five are compared; the ASSERT stops the
  // test before the iterators could run past the end.
  ASSERT_GE(LBytes.Bytes().size(), 5u);
  EXPECT_EQ(TBytes(LBytes.Bytes().begin(), LBytes.Bytes().begin() + 5), (TBytes{1, 2, 3, 4, 5}));

  TStringStream LText("h\xC3\xA9llo");
  // The count is in bytes, not characters: one for h and two for the accented letter.
  EXPECT_EQ(LText.ReadString(3), "h\xC3\xA9");
  EXPECT_EQ(LText.ReadString(100), "llo");
  EXPECT_EQ(LText.ReadString(1), "");
  // The reads above reached the end, so this appends.
  LText.WriteString(" world");
  EXPECT_EQ(LText.DataString(), "h\xC3\xA9llo world");

  std::int32_t LValue = 0x01020304;
  TMemoryStream LData;
  LData.WriteData(LValue);
  LData.SetPosition(0);
  std::int32_t LRead = 0;
  LData.ReadData(LRead);
  EXPECT_EQ(LRead, LValue);
}

TEST(Streams, FileStreamModes) {
  TTempDir LDir;
  const std::string LFile = LDir.File("data.bin");
  {
    TFileStream S(LFile, fmCreate);
    S.WriteBuffer("hello world", 11);
    EXPECT_EQ(S.Size(), 11);
    S.SetSize(5);
    EXPECT_EQ(S.Position(), 5);
  }
  EXPECT_EQ(ReadFileBytes(LFile), "hello");
  {
    TFileStream S(LFile, fmOpenReadWrite);
    // Opening for read and write keeps the old content, and without this seek the write could land
    // on it.
    S.Seek(0, soEnd);
    S.WriteBuffer("!", 1);
  }
  {
    TFileStream S(LFile, fmOpenRead);
    EXPECT_EQ(ReadAll(S), "hello!");
    EXPECT_EQ(S.Write("x", 1), 0);
    EXPECT_THROW(S.WriteBuffer("x", 1), EWriteError);
    EXPECT_EQ(S.FileName(), LFile);
  }
  {
    TFileStream S(LFile, fmOpenWrite);
    char C;
    EXPECT_EQ(S.Read(&C, 1), 0);
  }
}

TEST(Streams, FileStreamErrorsCarryTheFileName) {
  TTempDir LDir;
  const std::string LMissing = LDir.File("missing.bin");
  try {
    TFileStream S(LMissing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& E) {
    // rfind with start 0 compares only the prefix, so the text after it may vary.
    EXPECT_EQ(E.Message().rfind("Cannot open file \"" + LMissing + "\". ", 0), 0u) << E.Message();
  }
  const std::string LNoDir = LDir.File("no/such/dir.bin");
  try {
    TFileStream S(LNoDir, fmCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message().rfind("Cannot create file \"" + LNoDir + "\". ", 0), 0u) << E.Message();
  }
  // POSIX lets a directory be opened read-only, so the stream has to reject it itself.
  EXPECT_THROW(TFileStream(LDir.Path(), fmOpenRead), EFOpenError);
}

TEST(Streams, ShareModesExcludeEachOther) {
  TTempDir LDir;
  const std::string LFile = LDir.File("shared.bin");
  WriteFileBytes(LFile, "x");
  {
    TFileStream LReader1(LFile, fmOpenRead | fmShareDenyWrite);
    EXPECT_NO_THROW(TFileStream(LFile, fmOpenRead | fmShareDenyWrite));
    EXPECT_THROW(TFileStream(LFile, fmOpenReadWrite | fmShareExclusive), EFOpenError);
  }
  // The reader's scope had to end first, or this exclusive open would be refused too.
  TFileStream LOwner(LFile, fmOpenReadWrite | fmShareExclusive);
  EXPECT_THROW(TFileStream(LFile, fmOpenRead | fmShareDenyWrite), EFOpenError);
  // Share modes bind only openers that ask for one: fmShareDenyNone gets in despite the exclusive
  // owner.
  EXPECT_NO_THROW(TFileStream(LFile, fmOpenRead | fmShareDenyNone));
}

TEST(Streams, SaveToFileReplacesTheTargetWhole) {
  TTempDir LDir;
  const std::string LFile = LDir.File("out.bin");
  WriteFileBytes(LFile, "old content that is longer");
  TStringStream S("new");
  S.SaveToFile(LFile);
  EXPECT_EQ(ReadFileBytes(LFile), "new");
  // A single entry means the save left no extra file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(LDir.Path()), std::filesystem::directory_iterator()), 1);

  TMemoryStream LLoaded;
  LLoaded.LoadFromFile(LFile);
  EXPECT_EQ(ReadAll(LLoaded), "new");

  // A save that cannot complete leaves the old file as it was.
  const std::string LLocked = LDir.File("locked");
  std::filesystem::create_directory(LLocked);
  WriteFileBytes(LLocked + "/keep.bin", "keep");
  ::chmod(LLocked.c_str(), 0500);
  // Mode 0500 forbids new entries in the directory, but root bypasses it, so the check is skipped
  // for root.
  if (::access((LLocked + "/probe").c_str(), F_OK) != 0 && ::geteuid() != 0) {
    EXPECT_THROW(S.SaveToFile(LLocked + "/keep.bin"), EFCreateError);
    EXPECT_EQ(ReadFileBytes(LLocked + "/keep.bin"), "keep");
  }
  ::chmod(LLocked.c_str(), 0700);
}

}  // namespace
}  // namespace Vexaris
