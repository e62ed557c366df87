// try/finally, atomic saves and the ASCII text helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtl/AtomicFile.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {
namespace {

TEST(TryFinally, CleanupRunsOnceOnEveryExitAndItsErrorPropagatesWhenTheBodySucceeded) {
  int Cleanups = 0;
  EXPECT_EQ(TryFinally([] { return 7; }, [&] { ++Cleanups; }), 7);
  EXPECT_EQ(Cleanups, 1);

  // A failing cleanup after a good body: its exception reaches the caller, the cleanup ran once.
  Cleanups = 0;
  EXPECT_THROW(TryFinally([] {}, [&] { ++Cleanups; throw std::runtime_error("end failed"); }), std::runtime_error);
  EXPECT_EQ(Cleanups, 1);
  Cleanups = 0;
  EXPECT_THROW(TryFinally([] { return 1; }, [&] { ++Cleanups; throw std::runtime_error("end failed"); }),
               std::runtime_error);
  EXPECT_EQ(Cleanups, 1);

  // Both fail: the body's exception wins, the cleanup's is logged, nothing terminates.
  TLogCapture Capture;
  Cleanups = 0;
  try {
    TryFinally([] { throw std::logic_error("body failed"); },
               [&] { ++Cleanups; throw std::runtime_error("end failed"); });
    FAIL() << "no exception";
  } catch (const std::logic_error& E) {
    EXPECT_STREQ(E.what(), "body failed");
  }
  EXPECT_EQ(Cleanups, 1);
  EXPECT_TRUE(Capture.Contains("end failed"));
}

TEST(SaveFileAtomically, ReplacesTheTargetOnlyWhenTheWriteSucceeds) {
  TTempDir Dir;
  const std::string Target = Dir.File("data.bin");
  SaveFileAtomically(Target, std::string("old"));
  EXPECT_EQ(ReadFileBytes(Target), "old");

  EXPECT_THROW(SaveFileAtomically(Target,
                                  [](TStream& S) {
                                    S.WriteBuffer("partial", 7);
                                    throw std::runtime_error("writer failed");
                                  }),
               std::runtime_error);
  EXPECT_EQ(ReadFileBytes(Target), "old");

  // Missing folder: a clear error naming the caller's file, nothing left behind.
  const std::string Missing = Dir.File("no/such/dir.bin");
  try {
    SaveFileAtomically(Missing, std::string("x"));
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), "Cannot create file \"" + Missing + "\". No such file or directory");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// A save spanning several calls replaces the file only on Commit; freed before, it leaves nothing.
TEST(SaveFileAtomically, ASaveFreedWithoutCommitKeepsTheOldFile) {
  TTempDir Dir;
  const std::string Target = Dir.File("data.bin");
  SaveFileAtomically(Target, std::string("old"));
  {
    TAtomicFile File(Target);
    File.Stream().WriteBuffer("abandoned", 9);
  }
  EXPECT_EQ(ReadFileBytes(Target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);

  TAtomicFile File(Target);
  File.Stream().WriteBuffer("new", 3);
  File.Commit();
  EXPECT_EQ(ReadFileBytes(Target), "new");
  EXPECT_THROW(File.Commit(), EFCreateError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// The savers users call behave as writing the file in place would: links, modes, refusals and
// long names as the file system has them; errors name the caller's file.
struct TSaver {
  const char* Name;
  std::function<void(const std::string&)> Save;
};

std::vector<TSaver> Savers() {
  return {
      {"memory stream",
       [](const std::string& AName) {
         TMemoryStream S;
         S.WriteBuffer("new bytes", 9);
         S.SaveToFile(AName);
       }},
      {"bitmap",
       [](const std::string& AName) {
         TBitmap B(3, 2);
         B.Clear(0xFF336699);
         B.SaveToFile(AName);
       }},
  };
}

mode_t CurrentUmask() {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  return Mask;
}

mode_t ModeOf(const std::string& APath) {
  struct stat Info {};
  EXPECT_EQ(::lstat(APath.c_str(), &Info), 0) << APath;
  return Info.st_mode;
}

std::size_t EntriesIn(const std::string& ADir) {
  return std::size_t(std::distance(std::filesystem::directory_iterator(ADir), {}));
}

TEST(SaveFileAtomically, SaversWriteThroughLinksAndKeepTheFilesMode) {
  for (const TSaver& Saver : Savers()) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    std::filesystem::create_directory(Dir.File("data"));
    std::filesystem::create_directory(Dir.File("links"));
    Saver.Save(Dir.File("reference.png"));
    const std::string Expected = ReadFileBytes(Dir.File("reference.png"));

    // A relative link in another folder, a link to a link, and a link whose file does not exist yet.
    const std::string Target = Dir.File("data/file.png");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::symlink("../data/file.png", Dir.File("links/one.png").c_str()), 0);
    ASSERT_EQ(::symlink("one.png", Dir.File("links/two.png").c_str()), 0);
    ASSERT_EQ(::symlink("../data/later.png", Dir.File("links/dangling.png").c_str()), 0);
    for (const char* Link : {"links/one.png", "links/two.png"}) {
      WriteFileBytes(Target, "old");
      Saver.Save(Dir.File(Link));
      EXPECT_TRUE(S_ISLNK(ModeOf(Dir.File(Link)))) << Link;
      EXPECT_EQ(ReadFileBytes(Target), Expected) << Link;
    }
    Saver.Save(Dir.File("links/dangling.png"));
    EXPECT_TRUE(S_ISLNK(ModeOf(Dir.File("links/dangling.png"))));
    EXPECT_EQ(ReadFileBytes(Dir.File("data/later.png")), Expected);

    // Modes stay; a new file gets what creating it makes.
    for (const mode_t Mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
      ASSERT_EQ(::chmod(Target.c_str(), Mode), 0);
      Saver.Save(Target);
      EXPECT_EQ(ModeOf(Target) & 07777, Mode) << std::oct << Mode;
    }
    Saver.Save(Dir.File("data/new.png"));
    EXPECT_EQ(ModeOf(Dir.File("data/new.png")) & 07777, 0666 & ~CurrentUmask());
    EXPECT_EQ(EntriesIn(Dir.File("data")), 3u);  // no temporary file left
  }
}

// Someone who may write the folder plants links at the temporary names a save tries: the save
// opens none of them, the files they name stay as they were, the user's file gets its bytes.
TEST(SaveFileAtomically, SaversNeverOpenALinkPlantedAtTheTemporaryName) {
  for (const TSaver& Saver : Savers()) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    Saver.Save(Dir.File("reference.png"));
    const std::string Expected = ReadFileBytes(Dir.File("reference.png"));
    const std::string Victim = Dir.File("victim");
    WriteFileBytes(Victim, "precious");
    ASSERT_EQ(::chmod(Victim.c_str(), 0600), 0);
    const std::string Target = Dir.File("file.png");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);

    const std::vector<std::string> Links = PlantLinksAtTempNames(Target, Victim, 8);
    Saver.Save(Target);
    EXPECT_EQ(ReadFileBytes(Victim), "precious");
    EXPECT_EQ(ModeOf(Victim) & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(ModeOf(Target)));
    EXPECT_EQ(ModeOf(Target) & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(Target), Expected);
    for (const std::string& Link : Links) EXPECT_TRUE(S_ISLNK(ModeOf(Link))) << Link;
  }
}

// A FIFO or a pipe (as /dev/stdout is one when output is piped) cannot be replaced: the save
// writes into it, the reader gets the whole file and the FIFO stays a FIFO.
TEST(SaveFileAtomically, SaversWriteFifosAndPipesInPlace) {
  for (const TSaver& Saver : Savers()) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    Saver.Save(Dir.File("reference.png"));
    const std::string Expected = ReadFileBytes(Dir.File("reference.png"));
    const std::string Fifo = Dir.File("fifo.png");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    // Like /dev/stdout: a link to the pipe's /proc/self/fd entry.
    const std::string Stdout = Dir.File("stdout.png");
    for (const bool Named : {true, false}) {
      SCOPED_TRACE(Named ? "named FIFO" : "link to a pipe");
      TPipeReader Reader(Named ? Fifo : std::string());
      ASSERT_TRUE(Named || ::symlink(Reader.Path().c_str(), Stdout.c_str()) == 0);
      try {
        Saver.Save(Named ? Fifo : Stdout);
      } catch (const Exception& E) {
        ADD_FAILURE() << E.Message();
      }
      EXPECT_EQ(Reader.Finish(), Expected);
    }
    EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo)));
    EXPECT_TRUE(S_ISLNK(ModeOf(Stdout)));
    EXPECT_EQ(EntriesIn(Dir.Path()), 3u);
  }
}

// A character device (copies of /dev/null's and /dev/full's numbers; making them needs the
// superuser) is written, not replaced by a regular file, and a write it refuses fails the save.
TEST(SaveFileAtomically, SaversWriteACharacterDeviceInPlace) {
  TTempDir Dir;
  struct TDevice {
    const char* Name;
    unsigned Minor;
    const char* Error;  // nullptr: the save succeeds
  };
  for (const TDevice& Device : {TDevice{"null.png", 3, nullptr}, TDevice{"full.png", 7, "No space left on device"}}) {
    const std::string Path = Dir.File(Device.Name);
    if (::mknod(Path.c_str(), S_IFCHR | 0666, ::makedev(1, Device.Minor)) != 0)
      GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    for (const TSaver& Saver : Savers()) {
      SCOPED_TRACE(std::string(Saver.Name) + " to " + Device.Name);
      try {
        Saver.Save(Path);
        EXPECT_EQ(Device.Error, nullptr) << "the save reported success";
      } catch (const Exception& E) {
        ASSERT_NE(Device.Error, nullptr) << E.Message();
        EXPECT_NE(E.Message().find(Device.Error), std::string::npos) << E.Message();
        EXPECT_NE(E.Message().find("\"" + Path + "\""), std::string::npos) << E.Message();
      }
      struct stat Info {};
      ASSERT_EQ(::lstat(Path.c_str(), &Info), 0);
      EXPECT_TRUE(S_ISCHR(Info.st_mode));
      EXPECT_EQ(Info.st_rdev, ::makedev(1, Device.Minor));
    }
  }
  EXPECT_EQ(EntriesIn(Dir.Path()), 2u);
}

// A read-only file is refused by its mode bits, so the superuser (who passes every access check)
// is refused too; the error names the caller's file and the old bytes stay.
TEST(SaveFileAtomically, SaversRefuseAReadOnlyFileAndNameTheCallersFileInErrors) {
  for (const TSaver& Saver : Savers()) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    const std::string Target = Dir.File("locked.png");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0444), 0);
    ASSERT_EQ(::symlink("locked.png", Dir.File("link.png").c_str()), 0);
    for (const std::string& Name : {Target, Dir.File("link.png")}) {
      try {
        Saver.Save(Name);
        ADD_FAILURE() << Name << " was replaced";
      } catch (const Exception& E) {
        EXPECT_NE(E.Message().find("\"" + Name + "\""), std::string::npos) << E.Message();
        EXPECT_NE(E.Message().find("Permission denied"), std::string::npos) << E.Message();
        EXPECT_EQ(E.Message().find(".tmp"), std::string::npos) << E.Message();
      }
      EXPECT_EQ(ReadFileBytes(Target), "old");
      EXPECT_EQ(ModeOf(Target) & 07777, 0444u);
    }
    EXPECT_EQ(EntriesIn(Dir.Path()), 2u);
  }
}

// Every legal name saves, up to the file system's limit of 255 bytes, multi-byte characters too.
TEST(SaveFileAtomically, SaversTakeNamesUpToTheFileSystemsLimit) {
  for (const TSaver& Saver : Savers()) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    const std::string Umlaut = "\xC3\xBC";
    for (const std::string& Base :
         {std::string(246, 'a'), std::string(251, 'b'), std::string(125, 'c') + [&] {
            std::string U;
            for (int I = 0; I < 63; ++I) U += Umlaut;
            return U;
          }()}) {
      const std::string Name = Dir.File(Base + ".png");
      ASSERT_LE(Base.size() + 4, 255u);
      Saver.Save(Name);
      Saver.Save(Name);  // replacing it too
      EXPECT_FALSE(ReadFileBytes(Name).empty()) << Base.size();
    }
    EXPECT_EQ(EntriesIn(Dir.Path()), 3u);
  }
}

TEST(SaveFileAtomically, ConcurrentSavesOfOneTargetNeverCollideOnTheTemporaryName) {
  TTempDir Dir;
  const std::string Target = Dir.File("shared.txt");
  std::vector<std::thread> Threads;
  std::atomic<int> Failures{0};
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      const std::string Bytes(1000, static_cast<char>('a' + T));
      for (int I = 0; I < 20; ++I) try {
          SaveFileAtomically(Target, Bytes);
        } catch (...) {
          ++Failures;
        }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Failures.load(), 0);
  const std::string Final = ReadFileBytes(Target);
  ASSERT_EQ(Final.size(), 1000u);
  EXPECT_EQ(Final, std::string(1000, Final[0]));  // one writer's bytes, never a mix
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

TEST(Text, CaseFoldingIsAsciiOnlyWhateverTheLocale) {
  EXPECT_EQ(LowerCase("Ab-Z\xC3\x84"), "ab-z\xC3\x84");  // UTF-8 bytes pass through unchanged
  EXPECT_EQ(UpperCase("ab-z\xC3\xA4"), "AB-Z\xC3\xA4");
  EXPECT_TRUE(SameText("Texture.DDS", "texture.dds"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("abc", "ab"));
  EXPECT_TRUE(StartsText("GL_ARB", "gl_arb_shader"));
  EXPECT_FALSE(StartsText("GL_ARB_x", "GL_ARB"));
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC3\xA4 "), "\xC3\xA4");  // bytes above 127 are text, not blanks
}

}  // namespace
}  // namespace Vexaris::Testing
