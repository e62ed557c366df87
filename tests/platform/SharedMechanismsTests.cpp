// try/finally, atomic saves and the ASCII text helpers.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "rtl/AtomicFile.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"
#include "support/Launcher.h"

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

// An access ACL as the kernel stores it (system.posix_acl_access): version 2, then entries of tag,
// permissions and id, sorted by tag and id.
std::string AclBytes(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& AEntries) {
  std::string Bytes;
  const auto Put = [&](auto AValue) { Bytes.append(reinterpret_cast<const char*>(&AValue), sizeof AValue); };
  Put(std::uint32_t(2));
  for (const auto& [Tag, Permissions, Id] : AEntries) {
    Put(Tag);
    Put(Permissions);
    Put(Id);
  }
  return Bytes;
}

std::string AttributeOf(const std::string& APath, const char* AName) {
  std::string Value(4096, '\0');
  const ssize_t N = ::getxattr(APath.c_str(), AName, Value.data(), Value.size());
  return N < 0 ? "<" + std::string(std::strerror(errno)) + ">" : Value.substr(0, std::size_t(N));
}

// A save keeps the file's access ACL byte for byte (a 0660 file whose ACL denies its owning group
// and grants one named user), its mode (whose group bits are the ACL's mask) and its user
// attributes, on the new file the rename puts in its place.
TEST(SaveFileAtomically, SaversKeepTheFilesAclAndExtendedAttributes) {
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Group = 8, Mask = 0x10, Other = 0x20 };
  const std::string Cases[] = {
      AclBytes({{UserObj, 6, ~0u}, {User, 6, 65534}, {GroupObj, 0, ~0u}, {Mask, 6, ~0u}, {Other, 0, ~0u}}),
      AclBytes({{UserObj, 6, ~0u}, {User, 4, 1234}, {GroupObj, 4, ~0u}, {Group, 6, 65534}, {Mask, 4, ~0u},
                {Other, 4, ~0u}}),
  };
  for (const TSaver& Saver : Savers()) {
    for (const std::string& Acl : Cases) {
      SCOPED_TRACE(Saver.Name);
      TTempDir Dir;
      const std::string Target = Dir.File("file.png");
      WriteFileBytes(Target, "old");
      ASSERT_EQ(::chmod(Target.c_str(), 0660), 0);
      if (::setxattr(Target.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0) != 0 &&
          (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "the file system under " << Dir.Path() << " has no ACLs";
      ASSERT_EQ(AttributeOf(Target, "system.posix_acl_access"), Acl);
      ASSERT_EQ(::setxattr(Target.c_str(), "user.origin", "camera 2", 8, 0), 0);
      struct stat Before {};
      ASSERT_EQ(::stat(Target.c_str(), &Before), 0);
      Saver.Save(Target);
      struct stat After {};
      ASSERT_EQ(::stat(Target.c_str(), &After), 0);
      EXPECT_NE(After.st_ino, Before.st_ino) << "written in place, not replaced";
      EXPECT_EQ(AttributeOf(Target, "system.posix_acl_access"), Acl);
      EXPECT_EQ(AttributeOf(Target, "user.origin"), "camera 2");
      EXPECT_EQ(After.st_mode, Before.st_mode);
      EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
    }
  }
}

// In a folder whose default ACL grants a named user read, a save leaves the file with the access it
// had: one without an ACL gets none (the default the temporary took would let that user read a
// 0640 file), one with an ACL of its own keeps it, byte for byte, with its mode.
TEST(SaveFileAtomically, SaversAddNoAccessFromTheFoldersDefaultAcl) {
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
  const std::string Default =
      AclBytes({{UserObj, 7, ~0u}, {User, 4, 65534}, {GroupObj, 5, ~0u}, {Mask, 5, ~0u}, {Other, 0, ~0u}});
  const std::string Own = AclBytes({{UserObj, 6, ~0u}, {User, 6, 1234}, {GroupObj, 4, ~0u}, {Mask, 6, ~0u}, {Other, 0, ~0u}});
  for (const TSaver& Saver : Savers()) {
    for (const bool HasOwn : {false, true}) {
      SCOPED_TRACE(std::string(Saver.Name) + (HasOwn ? ", a file with an ACL" : ", a file without"));
      TTempDir Dir;
      const std::string Target = Dir.File("file.png");
      WriteFileBytes(Target, "old");
      ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
      if (HasOwn) {
        ASSERT_EQ(::setxattr(Target.c_str(), "system.posix_acl_access", Own.data(), Own.size(), 0), 0);
      }
      if (::setxattr(Dir.Path().c_str(), "system.posix_acl_default", Default.data(), Default.size(), 0) != 0 &&
          (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "the file system under " << Dir.Path() << " has no ACLs";
      // The default reaches what is created in the folder.
      WriteFileBytes(Dir.File("probe"), "x");
      ASSERT_EQ(AttributeOf(Dir.File("probe"), "system.posix_acl_access").substr(0, 4), Default.substr(0, 4));
      std::filesystem::remove(Dir.File("probe"));
      const std::string AclBefore = AttributeOf(Target, "system.posix_acl_access");
      ASSERT_EQ(AclBefore, HasOwn ? Own : "<" + std::string(std::strerror(ENODATA)) + ">");
      const mode_t ModeBefore = ModeOf(Target);
      Saver.Save(Target);
      EXPECT_EQ(AttributeOf(Target, "system.posix_acl_access"), AclBefore);
      EXPECT_EQ(ModeOf(Target), ModeBefore);
      EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
    }
  }
}

// Another process's descriptor of a file deleted since: its /proc name is a link to
// "<name> (deleted)". The save is refused, naming the file, and no file of that name appears.
TEST(SaveFileAtomically, SaversRefuseAnotherProcesssDescriptorOfADeletedFile) {
  // Savers that need no file name extension.
  const std::vector<TSaver> ByName = {Savers()[0], {"writer", [](const std::string& AName) {
                                                      SaveFileAtomically(AName, [](TStream& S) { S.WriteBuffer("written", 7); });
                                                    }}};
  for (const TSaver& Saver : ByName) {
    SCOPED_TRACE(Saver.Name);
    TTempDir Dir;
    const std::string Gone = Dir.File("gone.txt");
    WriteFileBytes(Gone, "old");
    const pid_t Holder = Testing::StartProgram("exec 3<>'" + Gone + "'; exec sleep 60");
    ASSERT_GT(Holder, 0);
    const std::string Name = "/proc/" + std::to_string(Holder) + "/fd/3";
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code Error;
    while (std::filesystem::read_symlink(Name, Error) != Gone && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(std::filesystem::read_symlink(Name, Error), Gone) << "the other process did not open the file";
    ASSERT_EQ(::unlink(Gone.c_str()), 0);
    try {
      Saver.Save(Name);
      ADD_FAILURE() << "saved to a deleted file's descriptor";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(E.Message(), "Cannot create file \"" + Name + "\". The file it names was deleted");
    }
    EXPECT_EQ(EntriesIn(Dir.Path()), 0u);
    ::kill(Holder, SIGKILL);
    Testing::WaitProgram(Holder);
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

// Sets the process's umask for the object's lifetime.
class TUmask {
public:
  explicit TUmask(mode_t AMask) : FPrevious(::umask(AMask)) {}
  ~TUmask() { ::umask(FPrevious); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

private:
  mode_t FPrevious;
};

// The temporary files in a folder, as another user listing it sees them.
std::vector<std::string> TempFilesIn(const std::string& ADir) {
  std::vector<std::string> Result;
  for (const auto& Entry : std::filesystem::directory_iterator(ADir))
    if (Entry.path().extension() == ".tmp") Result.push_back(Entry.path().string());
  return Result;
}

// Runs ABody in a child process and returns its result as the child's exit code (100 when it
// threw); a child that has not ended after twenty seconds is killed and gives -2.
int ExitCodeOfChild(const std::function<int()>& ABody) {
  const pid_t Child = Testing::ForkAlone();
  if (Child < 0) return -1;
  if (Child == 0) {
    int Code = 100;
    try {
      Code = ABody();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(Code);
  }
  for (int I = 0; I < 2000; ++I) {
    int Status = 0;
    const pid_t Ended = ::waitpid(Child, &Status, WNOHANG);
    if (Ended == Child) return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    if (Ended < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(Child, SIGKILL);
  ::waitpid(Child, nullptr, 0);
  return -2;
}

// The files under ADir that this process holds open, with what fstat gives for them: an unnamed
// temporary file reads "<dir>/#<inode> (deleted)" there.
std::vector<std::pair<std::string, struct stat>> FilesOpenIn(const std::string& ADir) {
  std::vector<std::pair<std::string, struct stat>> Result;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Error)) {
    const std::string Path = std::filesystem::read_symlink(Entry.path(), Error).string();
    struct stat Info {};
    if (!Error && Path.compare(0, ADir.size() + 1, ADir + "/") == 0 &&
        ::fstat(std::stoi(Entry.path().filename().string()), &Info) == 0 && S_ISREG(Info.st_mode))
      Result.emplace_back(Path, Info);
  }
  return Result;
}

// While a file is saved, the temporary file is private from its creation, whatever the umask:
// another user listing the folder finds no file of it (at most a folder of the saver's own that
// only the saver may enter), and the file itself is the saver's, mode 0600. It takes the file's
// mode and owner (or for a new file what a plain create makes) only once its bytes are whole.
TEST(SaveFileAtomically, TheTemporaryFileIsPrivateUntilItTakesTheFilesModeAndOwner) {
  struct TCase {
    const char* Name;
    mode_t Umask;
    int Mode;  // of the existing file, -1 for a new one
  };
  const bool Root = ::geteuid() == 0;
  for (const TCase& Case : {TCase{"private file", 022, 0600}, TCase{"private file, no umask", 0, 0600},
                            TCase{"shared file", 022, 0664}, TCase{"new file", 022, -1},
                            TCase{"new file, no umask", 0, -1}, TCase{"new file, group umask", 027, -1},
                            TCase{"new file, strict umask", 077, -1}}) {
    SCOPED_TRACE(Case.Name);
    TTempDir Dir;
    const TUmask Mask(Case.Umask);
    const std::string Target = Dir.File("secret.txt");
    if (Case.Mode >= 0) {
      WriteFileBytes(Target, "old secret");
      ASSERT_EQ(::chmod(Target.c_str(), mode_t(Case.Mode)), 0);
      // Another owner, where the process may give the file away.
      if (Root) {
        ASSERT_EQ(::chown(Target.c_str(), 65534, 65534), 0);
      }
    }
    std::vector<struct stat> Temps, Listed;
    SaveFileAtomically(Target, [&](TStream& S) {
      S.WriteBuffer("new secret", 10);
      for (const auto& [Path, Info] : FilesOpenIn(Dir.Path()))
        if (Path != Target) Temps.push_back(Info);
      for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        if (struct stat Info {}; Entry.path() != Target && ::lstat(Entry.path().c_str(), &Info) == 0) Listed.push_back(Info);
    });
    ASSERT_EQ(Temps.size(), 1u) << "the temporary file was not found";
    EXPECT_EQ(Temps[0].st_mode & 07777, 0600u) << std::oct << (Temps[0].st_mode & 07777);
    EXPECT_EQ(Temps[0].st_uid, ::geteuid());
    for (const struct stat& Info : Listed) {
      EXPECT_TRUE(S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid() && (Info.st_mode & 077) == 0)
          << "another user may reach an entry of mode " << std::oct << Info.st_mode;
    }
    EXPECT_EQ(ReadFileBytes(Target), "new secret");
    const mode_t Expected = Case.Mode >= 0 ? mode_t(Case.Mode) : (0666 & ~Case.Umask);
    EXPECT_EQ(ModeOf(Target) & 07777, Expected) << std::oct << (ModeOf(Target) & 07777);
    struct stat After {};
    ASSERT_EQ(::stat(Target.c_str(), &After), 0);
    if (Case.Mode >= 0 && Root) {
      EXPECT_EQ(After.st_uid, 65534u);
      EXPECT_EQ(After.st_gid, 65534u);
    } else {
      EXPECT_EQ(After.st_uid, ::geteuid());
    }
    EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
  }
}

// A name that stands for an open descriptor is written through it, whatever it has open: the
// output of `prog > out` or `prog >> out` keeps what was there, then holds what the program printed
// before the save (through stdio too), the saved bytes and what it printed after. The file is
// never replaced.
TEST(SaveFileAtomically, ANameForAnOpenDescriptorIsWrittenThroughIt) {
  struct TName {
    const char* Name;  // "link": a link in the folder to /dev/stdout
    int Fd;
  };
  // Savers that need no file name extension.
  const std::vector<TSaver> ThroughDescriptors = {
      Savers()[0], {"writer", [](const std::string& AName) {
                      SaveFileAtomically(AName, [](TStream& S) { S.WriteBuffer("written", 7); });
                    }}};
  for (const TSaver& Saver : ThroughDescriptors) {
    TTempDir Dir;
    Saver.Save(Dir.File("reference"));
    const std::string Expected = ReadFileBytes(Dir.File("reference"));
    ASSERT_EQ(::symlink("/dev/stdout", Dir.File("link").c_str()), 0);
    const std::string Output = Dir.File("out.txt");
    // <pid> and <tid> stand for the saving process and thread.
    for (const TName& Name :
         {TName{"/dev/stdout", 1}, TName{"/dev/stderr", 2}, TName{"/dev/fd/7", 7}, TName{"/proc/self/fd/7", 7},
          TName{"link", 1}, TName{"/proc/<pid>/fd/1", 1}, TName{"/proc/thread-self/fd/1", 1},
          TName{"/proc/self/task/<tid>/fd/7", 7}, TName{"/proc/<pid>/task/<tid>/fd/1", 1},
          TName{"/proc/<tid>/fd/2", 2}, TName{"/proc/self/task/<pid>/../<tid>/./fd/7", 7}}) {
      for (const bool Append : {false, true}) {
        SCOPED_TRACE(std::string(Saver.Name) + " to " + Name.Name + (Append ? " appending" : " truncating"));
        WriteFileBytes(Output, "earlier\n");
        struct stat Before {};
        ASSERT_EQ(::stat(Output.c_str(), &Before), 0);
        const int Code = ExitCodeOfChild([&] {
          const int Fd = ::open(Output.c_str(), O_WRONLY | (Append ? O_APPEND : O_TRUNC));
          if (Fd < 0 || ::dup2(Fd, Name.Fd) < 0) return 2;
          ::close(Fd);
          // Through stdio where the descriptor has a stream of its own.
          FILE* Stream = Name.Fd == 1 ? stdout : Name.Fd == 2 ? stderr : nullptr;
          const auto Print = [&](const std::string& AText) {
            if (Stream) return std::fputs(AText.c_str(), Stream) >= 0;
            return ::write(Name.Fd, AText.data(), AText.size()) == ssize_t(AText.size());
          };
          if (!Print("before\n")) return 3;
          // On a thread of its own, so the thread's id is not the process's.
          std::thread([&] {
            std::string Path = std::string(Name.Name) == "link" ? Dir.File("link") : Name.Name;
            for (const auto& [Key, Id] : {std::pair<std::string, long>{"<pid>", long(::getpid())}, {"<tid>", long(::gettid())}})
              for (std::size_t At; (At = Path.find(Key)) != std::string::npos;) Path.replace(At, Key.size(), std::to_string(Id));
            Saver.Save(Path);
          }).join();
          if (!Print("after\n")) return 4;
          return std::fflush(nullptr) == 0 ? 0 : 5;
        });
        EXPECT_EQ(Code, 0);
        EXPECT_EQ(ReadFileBytes(Output), (Append ? "earlier\n" : "") + ("before\n" + Expected + "after\n"));
        struct stat After {};
        ASSERT_EQ(::stat(Output.c_str(), &After), 0);
        EXPECT_EQ(After.st_ino, Before.st_ino) << "the file was replaced";
        EXPECT_EQ(EntriesIn(Dir.Path()), 3u);
      }
    }
    // A descriptor that is closed or open for reading only refuses the save, naming the file.
    const int ReadOnly = ::open(Output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ReadOnly, 0);
    const std::string Name = "/dev/fd/" + std::to_string(ReadOnly);
    for (const bool Open : {true, false}) {
      if (!Open) ::close(ReadOnly);
      try {
        Saver.Save(Name);
        ADD_FAILURE() << "saved through a descriptor " << (Open ? "open for reading" : "that is closed");
      } catch (const EFCreateError& E) {
        EXPECT_EQ(E.Message(), "Cannot create file \"" + Name + "\". Bad file descriptor");
      }
    }
  }
}

// Runs a save in a child process after ASetUp (false: the set-up failed) and returns the message
// of the exception it raised, or what else happened.
std::string ErrorOfSaveInChild(const std::function<bool()>& ASetUp, const std::function<void()>& ASave) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return "no pipe";
  const int Code = ExitCodeOfChild([&] {
    if (!ASetUp()) return 2;
    try {
      ASave();
      return 1;
    } catch (const Exception& E) {
      return ::write(Pipe[1], E.Message().data(), E.Message().size()) == ssize_t(E.Message().size()) ? 0 : 3;
    }
  });
  ::close(Pipe[1]);
  std::string Message;
  char Buffer[512];
  for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Message.append(Buffer, std::size_t(N));
  ::close(Pipe[0]);
  return Code == 0 ? Message : Code == 1 ? "the save succeeded" : Code == 2 ? "set-up failed" : "child ended " + std::to_string(Code);
}

// Failures a save meets in the folder: a write of the temporary file that fails (here at a file
// size limit, as on a full disk) names the caller's file and the reason; a folder the process
// may not write refuses the save of a file it may write (a save creates a file there). Either
// way the old file stays and no temporary file is left.
TEST(SaveFileAtomically, SaversNameTheCallersFileWhenTheFolderRefusesThem) {
  for (const TSaver& Saver : Savers()) {
    for (const bool Limit : {true, false}) {
      SCOPED_TRACE(std::string(Saver.Name) + (Limit ? ", file size limit" : ", folder not writable"));
      TTempDir Dir;
      const std::string Target = Dir.File("limited.png");
      WriteFileBytes(Target, "old");
      ASSERT_EQ(::chmod(Target.c_str(), 0666), 0);
      if (!Limit) {
        ASSERT_EQ(::chmod(Dir.Path().c_str(), 0555), 0);
      }
      const std::string Error = ErrorOfSaveInChild(
          [&] {
            if (Limit) {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit Size{4, 4};
              return ::setrlimit(RLIMIT_FSIZE, &Size) == 0;
            }
            // The superuser may write any folder: the save runs as another user then.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
            const int InPlace = ::open(Target.c_str(), O_WRONLY);  // writing in place is allowed
            return InPlace >= 0 && ::close(InPlace) == 0;
          },
          [&] { Saver.Save(Target); });
      ::chmod(Dir.Path().c_str(), 0700);
      if (Limit) {
        EXPECT_EQ(Error, "Cannot write file \"" + Target + "\". " + std::strerror(EFBIG));
      } else {
        EXPECT_NE(Error.find("\"" + Target + "\""), std::string::npos) << Error;
        EXPECT_NE(Error.find(std::strerror(EACCES)), std::string::npos) << Error;
      }
      EXPECT_EQ(ReadFileBytes(Target), "old");
      EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
    }
  }
}

// A file another user owns, which the saver may write through its ACL, in a folder the saver may
// write: the saver cannot give a new file that owner, so the file is written in place and keeps
// its owner, group, mode, ACL and hard links; a writer that fails there leaves it untouched. The
// superuser saves it by replacing it, keeping the same. The saver is nobody (65534, group
// nogroup); the owner is daemon (1, group daemon), or nobody with daemon's group, which nobody is
// not in.
TEST(SaveFileAtomically, SaversKeepTheOwnerOfAFileTheyMayWriteButNotGiveAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file and to save as nobody";
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
  constexpr uid_t Nobody = 65534, Daemon = 1;
  const std::string FolderAcl =
      AclBytes({{UserObj, 7, ~0u}, {User, 7, Nobody}, {GroupObj, 0, ~0u}, {Mask, 7, ~0u}, {Other, 0, ~0u}});
  const std::string FileAcl =
      AclBytes({{UserObj, 6, ~0u}, {User, 6, Nobody}, {GroupObj, 4, ~0u}, {Mask, 6, ~0u}, {Other, 0, ~0u}});
  struct TCase {
    const char* Name;
    uid_t Owner;
    gid_t Group;
  };
  for (const TSaver& Saver : Savers()) {
    for (const TCase& Case : {TCase{"daemon's file", Daemon, Daemon}, TCase{"nobody's file in daemon's group", Nobody, Daemon}}) {
      for (const bool AsNobody : {true, false}) {
        SCOPED_TRACE(std::string(Saver.Name) + ", " + Case.Name + (AsNobody ? ", saved by nobody" : ", saved by root"));
        TTempDir Dir;
        if (::setxattr(Dir.Path().c_str(), "system.posix_acl_access", FolderAcl.data(), FolderAcl.size(), 0) != 0 &&
            (errno == ENOTSUP || errno == EOPNOTSUPP))
          GTEST_SKIP() << "the file system under " << Dir.Path() << " has no ACLs";
        Saver.Save(Dir.File("reference.png"));
        const std::string Expected = ReadFileBytes(Dir.File("reference.png"));
        std::filesystem::remove(Dir.File("reference.png"));
        const std::string Target = Dir.File("settings.png");
        const std::string Old(Expected.size() + 100, 'o');  // longer than the new bytes
        WriteFileBytes(Target, Old);
        ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
        ASSERT_EQ(::chown(Target.c_str(), Case.Owner, Case.Group), 0);
        ASSERT_EQ(::setxattr(Target.c_str(), "system.posix_acl_access", FileAcl.data(), FileAcl.size(), 0), 0);
        ASSERT_EQ(::link(Target.c_str(), Dir.File("alias.png").c_str()), 0);
        struct stat Before {};
        ASSERT_EQ(::stat(Target.c_str(), &Before), 0);
        if (AsNobody) {
          const std::string Error = ErrorOfSaveInChild(
              [&] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) return false;
                // Nobody may write the file and the folder, but cannot give a file its owner and group.
                const int Probe = ::open(Dir.File("probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                if (Probe < 0) return false;
                const bool GivesAway = ::fchown(Probe, Case.Owner, Case.Group) == 0;
                ::close(Probe);
                std::filesystem::remove(Dir.File("probe"));
                if (GivesAway || ::access(Target.c_str(), W_OK) != 0) return false;
                // A writer that fails leaves the file untouched.
                try {
                  SaveFileAtomically(Target, [](TStream& S) {
                    S.WriteBuffer("partial", 7);
                    throw std::runtime_error("writer failed");
                  });
                  return false;
                } catch (const std::runtime_error&) {
                }
                return ReadFileBytes(Target) == Old;
              },
              [&] { Saver.Save(Target); });
          EXPECT_EQ(Error, "the save succeeded");
        } else {
          Saver.Save(Target);
        }
        EXPECT_EQ(ReadFileBytes(Target), Expected);
        struct stat After {};
        ASSERT_EQ(::stat(Target.c_str(), &After), 0);
        EXPECT_EQ(After.st_uid, Case.Owner);
        EXPECT_EQ(After.st_gid, Case.Group);
        EXPECT_EQ(After.st_mode, Before.st_mode) << std::oct << After.st_mode;
        EXPECT_EQ(AttributeOf(Target, "system.posix_acl_access"), FileAcl);
        if (AsNobody) {
          // Written in place: the same file, under both its names.
          EXPECT_EQ(After.st_ino, Before.st_ino);
          EXPECT_EQ(After.st_nlink, 2u);
          EXPECT_EQ(ReadFileBytes(Dir.File("alias.png")), Expected);
        }
        EXPECT_EQ(EntriesIn(Dir.Path()), 2u);  // no temporary file left
      }
    }
  }
}

constexpr uid_t NobodyId = 65534;

// Makes a child process nobody (group nogroup, no other groups).
bool BecomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0; }

// A file capability (version 2, effective) granting CAP_NET_RAW.
std::string CapabilityBytes() {
  const std::uint32_t Words[5] = {0x02000001u, 1u << 13, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(Words), sizeof Words);
}

// The superuser saves a file of nobody's in a folder nobody may write. While the bytes are
// written, nobody tries to open for writing every name in the folder and every descriptor of the
// saver: the temporary file has no name nobody can reach and is the superuser's alone (0600) until
// it takes the file's place, so nobody's bytes never end up in the saved file.
TEST(SaveFileAtomically, AUserCannotWriteIntoTheSuperusersTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file";
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
  const std::string Target = Dir.File("tool");
  WriteFileBytes(Target, "old");
  ASSERT_EQ(::chmod(Target.c_str(), 0755), 0);
  ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
  int Code = -1;
  SaveFileAtomically(Target, [&](TStream& S) {
    S.WriteBuffer("root's bytes", 12);
    const pid_t Saver = ::getpid();
    Code = ExitCodeOfChild([&] {
      if (!BecomeNobody()) return 2;
      // Every name in the folder but the file's, what is inside any folder there, and the
      // saver's own descriptors.
      std::vector<std::string> Names;
      for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        if (Entry.path() != Target) Names.insert(Names.end(), {Entry.path().string(), Entry.path().string() + "/file"});
      for (int Fd = 0; Fd < 64; ++Fd) Names.push_back("/proc/" + std::to_string(Saver) + "/fd/" + std::to_string(Fd));
      for (const std::string& Name : Names) {
        const int Fd = ::open(Name.c_str(), O_WRONLY);
        if (Fd >= 0) return ::write(Fd, "nobody's", 8) == 8 ? 1 : 5;
      }
      return 0;
    });
  });
  EXPECT_EQ(Code, 0) << "1: nobody wrote into the temporary file";
  EXPECT_EQ(ReadFileBytes(Target), "root's bytes");
  EXPECT_EQ(ModeOf(Target) & 07777, 0755u);
  struct stat After {};
  ASSERT_EQ(::stat(Target.c_str(), &After), 0);
  EXPECT_EQ(After.st_uid, NobodyId);
  EXPECT_EQ(After.st_gid, NobodyId);
}

// The superuser saves nobody's set-group-ID program (nobody:games 02755, with many user
// attributes to copy) in nobody's own folder, thirty times. Nobody watches the folder and, for
// every name that appears there, renames it away, puts a file of its own at the name and keeps
// trying to open what it took for writing. The file has no name nobody can reach until it
// replaces the program: nobody never gets a file of the save to write, no set-ID file but the
// program is left, and the program holds the superuser's bytes after every save.
TEST(SaveFileAtomically, TheFoldersOwnerCannotTakeTheFileBeforeItReplacesTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file";
  constexpr gid_t Games = 60;
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  const std::string Home = Dir.File("home");
  ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(Home.c_str(), NobodyId, NobodyId), 0);
  const std::string Target = Home + "/tool";
  WriteFileBytes(Target, "old");
  ASSERT_EQ(::chown(Target.c_str(), NobodyId, Games), 0);
  ASSERT_EQ(::chmod(Target.c_str(), 02755), 0);
  for (int I = 0; I < 160; ++I) {
    const std::string Name = "user.a" + std::to_string(I);
    if (::setxattr(Target.c_str(), Name.c_str(), "value", 5, 0) != 0) break;
  }
  int Ready[2], Stop[2];
  ASSERT_EQ(::pipe(Ready), 0);
  ASSERT_EQ(::pipe(Stop), 0);
  const pid_t Child = Testing::ForkAlone();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(Stop[1]);
    const int Watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (!BecomeNobody() || Watch < 0 ||
        ::inotify_add_watch(Watch, Home.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE) < 0)
      ::_exit(2);
    if (::write(Ready[1], "r", 1) != 1) ::_exit(2);
    int Opened = 0, Taken = 0;
    std::vector<std::string> Stolen;
    std::set<std::string> Planted;
    alignas(inotify_event) char Events[4096];
    for (;;) {
      pollfd Wait[2] = {{Watch, POLLIN, 0}, {Stop[0], POLLIN, 0}};
      if (::poll(Wait, 2, Stolen.empty() ? 20000 : 0) < 0 || Wait[1].revents != 0) break;
      for (ssize_t N = ::read(Watch, Events, sizeof Events), At = 0; N > 0 && At < N;) {
        const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
        const std::string Name = Event->len > 0 ? Event->name : "";
        At += ssize_t(sizeof(inotify_event) + Event->len);
        if (Name.empty() || Name == "tool" || Name.compare(0, 6, "stolen") == 0 || Name.compare(0, 5, "mine.") == 0 ||
            Planted.count(Name) != 0)
          continue;
        const std::string Away = Home + "/stolen" + std::to_string(Taken++);
        if (::rename((Home + "/" + Name).c_str(), Away.c_str()) != 0) continue;
        Stolen.push_back(Away);
        Planted.insert(Name);
        WriteFileBytes(Home + "/mine." + Name, "nobody's");
        ::rename((Home + "/mine." + Name).c_str(), (Home + "/" + Name).c_str());
      }
      // What was taken, and a file inside it where it is a folder, opened for writing.
      for (const std::string& Away : Stolen)
        for (const std::string& Name : {Away, Away + "/file"}) {
          const int Fd = ::open(Name.c_str(), O_WRONLY | O_NOFOLLOW);
          if (Fd < 0) continue;
          Opened += ::pwrite(Fd, "nobody's", 8, 0) == 8;
          ::close(Fd);
        }
    }
    ::_exit(Opened > 0 ? 1 : 0);
  }
  ::close(Stop[0]);
  char Byte = 0;
  ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
  for (int I = 0; I < 30; ++I) {
    const std::string Bytes = "root's bytes " + std::to_string(I);
    SaveFileAtomically(Target, [&](TStream& S) {
      S.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(ReadFileBytes(Target), Bytes);
  }
  ::close(Stop[1]);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ::close(Ready[0]);
  ::close(Ready[1]);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "1: nobody opened a file of the save for writing";
  struct stat After {};
  ASSERT_EQ(::stat(Target.c_str(), &After), 0);
  EXPECT_EQ(After.st_mode & 07777, 02755u);
  EXPECT_EQ(After.st_uid, NobodyId);
  EXPECT_EQ(After.st_gid, Games);
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Home)) {
    struct stat Info {};
    ASSERT_EQ(::lstat(Entry.path().c_str(), &Info), 0);
    if (Entry.path() != Target) {
      EXPECT_FALSE(S_ISREG(Info.st_mode) && (Info.st_mode & (S_ISUID | S_ISGID)) != 0) << Entry.path();
    }
  }
}

// The superuser saves nobody's program; while it writes, a link to a root program with a file
// capability and a user attribute is put at the name (by nobody, and by the superuser). The save
// refuses: the link stays, the program it names keeps its bytes, and no file takes its attributes.
TEST(SaveFileAtomically, ALinkPlantedAtTheNameDuringTheSaveLendsItNoAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file and to set a capability";
  for (const bool ByNobody : {true, false}) {
    SCOPED_TRACE(ByNobody ? "planted by nobody" : "planted by root");
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
    const std::string Victim = Dir.File("privileged");
    WriteFileBytes(Victim, "root's program");
    ASSERT_EQ(::chmod(Victim.c_str(), 0755), 0);
    if (::setxattr(Victim.c_str(), "user.x", "root's", 6, 0) != 0) GTEST_SKIP() << "no user attributes under " << Dir.Path();
    const std::string Capability = CapabilityBytes();
    const bool HasCapability =
        ::setxattr(Victim.c_str(), "security.capability", Capability.data(), Capability.size(), 0) == 0;
    if (!HasCapability) std::printf("no file capabilities under %s: the user attribute is checked alone\n", Dir.Path().c_str());
    const std::string Target = Dir.File("tool");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
    std::string Error = "the save succeeded";
    try {
      SaveFileAtomically(Target, [&](TStream& S) {
        S.WriteBuffer("root's new bytes", 16);
        const auto Plant = [&] {
          return ::symlink(Victim.c_str(), Dir.File("tool.new").c_str()) == 0 &&
                 ::rename(Dir.File("tool.new").c_str(), Target.c_str()) == 0;
        };
        ASSERT_TRUE(ByNobody ? ExitCodeOfChild([&] { return BecomeNobody() && Plant() ? 0 : 2; }) == 0 : Plant());
      });
    } catch (const EFCreateError& E) {
      Error = E.Message();
    }
    EXPECT_NE(Error.find("\"" + Target + "\". The file was replaced"), std::string::npos) << Error;
    EXPECT_TRUE(S_ISLNK(ModeOf(Target)));
    EXPECT_EQ(ReadFileBytes(Victim), "root's program");
    EXPECT_EQ(EntriesIn(Dir.Path()), 2u);  // the link and the program, no temporary file
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) {
      if (Entry.path() == Victim) continue;
      EXPECT_EQ(::lgetxattr(Entry.path().c_str(), "user.x", nullptr, 0), -1) << Entry.path();
      EXPECT_EQ(::lgetxattr(Entry.path().c_str(), "security.capability", nullptr, 0), -1) << Entry.path();
    }
    EXPECT_EQ(AttributeOf(Victim, "user.x"), "root's");
    if (HasCapability) {
      EXPECT_EQ(AttributeOf(Victim, "security.capability"), Capability);
    }
  }
}

// The superuser saves nobody's home/x/passwd. While it writes, home/x is renamed away and a link
// to a folder of the superuser's takes its name (by nobody, and by the superuser): the save still
// goes to the folder it began in, and the superuser's passwd stays as it was.
TEST(SaveFileAtomically, SwappingTheFolderDuringTheSaveCannotRedirectIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file";
  for (const bool ByNobody : {true, false}) {
    SCOPED_TRACE(ByNobody ? "swapped by nobody" : "swapped by root");
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Dir.File("home").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Dir.File("home").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(Dir.File("home/x").c_str(), 0755), 0);
    ASSERT_EQ(::chown(Dir.File("home/x").c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(::mkdir(Dir.File("etc").c_str(), 0755), 0);
    const std::string Protected = Dir.File("etc/passwd");
    WriteFileBytes(Protected, "root's");
    ASSERT_EQ(::chmod(Protected.c_str(), 0644), 0);
    const std::string Target = Dir.File("home/x/passwd");
    WriteFileBytes(Target, "nobody's");
    ASSERT_EQ(::chmod(Target.c_str(), 0644), 0);
    ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
    struct stat Before {};
    ASSERT_EQ(::stat(Protected.c_str(), &Before), 0);
    SaveFileAtomically(Target, [&](TStream& S) {
      S.WriteBuffer("saved", 5);
      const auto Swap = [&] {
        return ::rename(Dir.File("home/x").c_str(), Dir.File("home/moved").c_str()) == 0 &&
               ::symlink(Dir.File("etc").c_str(), Dir.File("home/x").c_str()) == 0;
      };
      ASSERT_TRUE(ByNobody ? ExitCodeOfChild([&] { return BecomeNobody() && Swap() ? 0 : 2; }) == 0 : Swap());
    });
    struct stat After {};
    ASSERT_EQ(::stat(Protected.c_str(), &After), 0);
    EXPECT_EQ(ReadFileBytes(Protected), "root's");
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_EQ(After.st_uid, 0u);
    EXPECT_EQ(After.st_mode, Before.st_mode);
    EXPECT_EQ(EntriesIn(Dir.File("etc")), 1u);
    EXPECT_EQ(ReadFileBytes(Dir.File("home/moved/passwd")), "saved");
    ASSERT_EQ(::stat(Dir.File("home/moved/passwd").c_str(), &After), 0);
    EXPECT_EQ(After.st_uid, NobodyId);
    EXPECT_EQ(EntriesIn(Dir.File("home/moved")), 1u);
  }
}

// The file is deleted, or another file is renamed over it, after the save began and before it
// ends. Nobody, who may write daemon's file through its ACL but not replace it, writes it in place:
// that save refuses, and the name keeps what is there now (nothing, or the other file) while the
// old file, still reachable by its second hard link, keeps its bytes. The superuser's save replaces
// whatever is at the name then: its bytes are there.
TEST(SaveFileAtomically, AFileDeletedOrReplacedBeforeCommitIsNeverReportedSaved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file and to save as nobody";
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
  const std::string FolderAcl =
      AclBytes({{UserObj, 7, ~0u}, {User, 7, NobodyId}, {GroupObj, 0, ~0u}, {Mask, 7, ~0u}, {Other, 0, ~0u}});
  const std::string FileAcl =
      AclBytes({{UserObj, 6, ~0u}, {User, 6, NobodyId}, {GroupObj, 4, ~0u}, {Mask, 6, ~0u}, {Other, 0, ~0u}});
  for (const bool AsNobody : {true, false}) {
    for (const bool Deleted : {true, false}) {
      SCOPED_TRACE(std::string(Deleted ? "deleted" : "replaced") + (AsNobody ? ", saved by nobody" : ", saved by root"));
      TTempDir Dir;
      if (::setxattr(Dir.Path().c_str(), "system.posix_acl_access", FolderAcl.data(), FolderAcl.size(), 0) != 0)
        GTEST_SKIP() << "the file system under " << Dir.Path() << " has no ACLs";
      const std::string Target = Dir.File("settings");
      WriteFileBytes(Target, "old");
      ASSERT_EQ(::chown(Target.c_str(), 1, 1), 0);
      ASSERT_EQ(::setxattr(Target.c_str(), "system.posix_acl_access", FileAcl.data(), FileAcl.size(), 0), 0);
      ASSERT_EQ(::link(Target.c_str(), Dir.File("alias").c_str()), 0);
      const auto Save = [&] {
        SaveFileAtomically(Target, [&](TStream& S) {
          S.WriteBuffer("saved", 5);
          if (Deleted) {
            if (::unlink(Target.c_str()) != 0) throw std::runtime_error("cannot delete");
          } else {
            WriteFileBytes(Dir.File("other"), "other");
            if (::rename(Dir.File("other").c_str(), Target.c_str()) != 0) throw std::runtime_error("cannot replace");
          }
        });
      };
      const std::string Error = AsNobody ? ErrorOfSaveInChild(BecomeNobody, Save) : (Save(), "the save succeeded");
      if (AsNobody) {
        EXPECT_EQ(Error, "Cannot create file \"" + Target +
                             "\". The file was replaced, moved or deleted during the save; it was left as it is");
        if (Deleted) {
          EXPECT_FALSE(std::filesystem::exists(Target));
        } else {
          EXPECT_EQ(ReadFileBytes(Target), "other");
        }
      } else {
        EXPECT_EQ(Error, "the save succeeded");
        EXPECT_EQ(ReadFileBytes(Target), "saved");
      }
      EXPECT_EQ(ReadFileBytes(Dir.File("alias")), "old");
      EXPECT_TRUE(TempFilesIn(Dir.Path()).empty());
    }
  }
}

// A FIFO that no process reads: the save refuses at once, by the superuser and by nobody, instead
// of waiting for a reader (the child is killed after twenty seconds).
TEST(SaveFileAtomically, AFifoNobodyReadsIsRefusedWithoutWaiting) {
  for (const bool AsNobody : {true, false}) {
    SCOPED_TRACE(AsNobody ? "saved by nobody" : "saved by the process's user");
    if (AsNobody && ::geteuid() != 0) {
      std::printf("not root: the save as nobody is skipped\n");
      continue;
    }
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
    const std::string Fifo = Dir.File("fifo");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Fifo.c_str(), 0666), 0);
    const std::string Error =
        ErrorOfSaveInChild([&] { return !AsNobody || BecomeNobody(); }, [&] { SaveFileAtomically(Fifo, "bytes"); });
    EXPECT_EQ(Error, "Cannot create file \"" + Fifo + "\". No process reads the FIFO");
    EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo)));
    EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
  }
}

// In a sticky folder anyone may write, a save removes what killed saves of its own user left
// there (a folder of its own holding the file, named for the file, a process that is gone and 16
// hex digits, whatever mode the file system shows it with), and nothing else: not what a running
// process's save holds, not the saver's own entries that only look alike, and not another user's
// files and folders, whatever their names say.
TEST(SaveFileAtomically, SavesRemoveOnlyWhatTheirOwnKilledSavesLeft) {
  const bool Root = ::geteuid() == 0;
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 01777), 0);
  const pid_t Gone = Testing::ForkAlone();
  ASSERT_GE(Gone, 0);
  if (Gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(Gone, nullptr, 0), Gone);
  const std::string Dead = std::to_string(Gone);
  struct TEntry {
    std::string Name;
    bool Folder;    // a folder holding "file", else a file
    bool ByNobody;  // made by nobody, else by the saver's user
    bool Removed;
    mode_t Mode = 0700;
  };
  const std::string Random = "-9f3c2a17b04e5d68.tmp";
  const TEntry Entries[] = {
      {"tool.~" + Dead + Random, true, false, true},
      {"tool.~" + Dead + "-0123456789abcdef.tmp", true, false, true, 0755},  // shown so where modes are not kept
      {"tool.~1" + Random, true, false, false},  // init runs
      {"tool.~" + Dead + "-5e3c2a17b04e5d68.tmp", false, false, false},  // a file: saves make folders
      {"tool.~" + Dead + "-3.tmp", false, false, false},
      {"tool.~" + Dead + "-3d.tmp", true, false, false},
      {"tool.~4000000-my notes.tmp", false, false, false},
      {"tool.~4000000-notes.tmp", true, false, false},
      {"tool.~" + Dead + "-9F3C2A17B04E5D68.tmp", true, false, false},
      {"tool.~" + Dead + "-9f3c2a17b04e5d6.tmp", true, false, false},
      {"tool.~" + Dead + "-notes.tmp", false, true, false},
      {"tool.~" + Dead + "-work.tmp", true, true, false},
      {"tool.~" + Dead + "-1f3c2a17b04e5d68.tmp", true, true, false},
  };
  for (const TEntry& Entry : Entries) {
    if (Entry.ByNobody && !Root) continue;
    const std::string Path = Dir.File(Entry.Name);
    const auto Make = [&] {
      if (!Entry.Folder) return WriteFileBytes(Path, "half saved"), std::filesystem::exists(Path);
      if (::mkdir(Path.c_str(), 0700) != 0 || ::chmod(Path.c_str(), Entry.Mode) != 0) return false;
      WriteFileBytes(Path + "/file", "half saved");
      return std::filesystem::exists(Path + "/file");
    };
    ASSERT_TRUE(Entry.ByNobody ? ExitCodeOfChild([&] { return BecomeNobody() && Make() ? 0 : 2; }) == 0 : Make())
        << Entry.Name;
  }
  if (!Root) std::printf("not root: other users' entries are not made\n");
  SaveFileAtomically(Dir.File("tool"), "saved");
  for (const TEntry& Entry : Entries) {
    if (Entry.ByNobody && !Root) continue;
    const std::string Left = Dir.File(Entry.Name) + (Entry.Folder ? "/file" : "");
    EXPECT_EQ(std::filesystem::exists(Dir.File(Entry.Name)), !Entry.Removed) << Entry.Name;
    if (!Entry.Removed) {
      EXPECT_EQ(ReadFileBytes(Left), "half saved") << Entry.Name;
    }
  }
  EXPECT_EQ(ReadFileBytes(Dir.File("tool")), "saved");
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

// Separate processes save one file at once, many rounds each: every save succeeds, what each
// reads back right after its save is one save's bytes, whole, and the folder ends with the file
// alone. Savers: the superuser alone, and the superuser with nobody, the file's owner, in nobody's
// folder.
TEST(SaveFileAtomically, ConcurrentSavesBySeparateProcessesAllSucceed) {
  struct TCase {
    const char* Name;
    std::vector<bool> AsNobody;  // one process each
  };
  constexpr int Rounds = 200;
  const bool Root = ::geteuid() == 0;
  for (const TCase& Case : {TCase{"two processes", {false, false}},
                            TCase{"four processes, two of them the file's owner", {false, true, false, true}}}) {
    SCOPED_TRACE(Case.Name);
    const bool Nobody = std::find(Case.AsNobody.begin(), Case.AsNobody.end(), true) != Case.AsNobody.end();
    if (Nobody && !Root) {
      std::printf("not root: %s skipped\n", Case.Name);
      continue;
    }
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    const std::string Home = Dir.File("home");
    ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
    const std::string Target = Home + "/shared.txt";
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
    if (Root) {
      ASSERT_EQ(::chown(Home.c_str(), NobodyId, NobodyId), 0);
      ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
    }
    const std::size_t Savers = Case.AsNobody.size();
    // One save's bytes: a letter per process, 4 KiB and a multiple of 512 bytes more.
    const auto Whole = [&](const std::string& ABytes) {
      return ABytes.size() >= 4096 && (ABytes.size() - 4096) % 512 == 0 && ABytes[0] >= 'a' &&
             ABytes[0] < char('a' + Savers) && ABytes.find_first_not_of(ABytes[0]) == std::string::npos;
    };
    int Start[2], Errors[2];
    ASSERT_EQ(::pipe(Start), 0);
    ASSERT_EQ(::pipe(Errors), 0);
    std::vector<pid_t> Children;
    for (std::size_t P = 0; P < Savers; ++P) {
      const pid_t Child = Testing::ForkAlone();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::close(Start[1]);
        ::close(Errors[0]);
        char Go = 0;
        if ((Case.AsNobody[P] && !BecomeNobody()) || ::read(Start[0], &Go, 1) != 1) ::_exit(2);
        int Code = 0;
        const auto Tell = [&](const std::string& AWhat) {
          const std::string Line = AWhat.substr(0, 200) + "\n";
          if (Code == 0 && ::write(Errors[1], Line.data(), Line.size()) < 0) Code = 4;
        };
        for (int R = 0; R < Rounds; ++R) {
          try {
            SaveFileAtomically(Target, std::string(4096 + std::size_t(R % 7) * 512, char('a' + P)));
          } catch (const Exception& E) {
            Tell(E.Message());
            Code = 1;
            continue;
          }
          if (const std::string Read = ReadFileBytes(Target); !Whole(Read)) {
            Tell("read back " + std::to_string(Read.size()) + " bytes, not one save's");
            Code = 3;
          }
        }
        ::_exit(Code);
      }
      Children.push_back(Child);
    }
    ::close(Start[0]);
    ::close(Errors[1]);
    ASSERT_EQ(::write(Start[1], std::string(Savers, 'g').data(), Savers), ssize_t(Savers));
    ::close(Start[1]);
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    for (const pid_t Child : Children) {
      int Status = 0;
      pid_t Ended = 0;
      while ((Ended = ::waitpid(Child, &Status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (Ended == 0) {
        ::kill(Child, SIGKILL);
        ::waitpid(Child, &Status, 0);
      }
      EXPECT_TRUE(Ended == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
          << "a saver ended with " << Status << " (1: a save failed, 3: bytes read back not whole)";
    }
    std::string Told;
    char Buffer[512];
    for (ssize_t N; (N = ::read(Errors[0], Buffer, sizeof Buffer)) > 0;) Told.append(Buffer, std::size_t(N));
    ::close(Errors[0]);
    EXPECT_EQ(Told, "");
    EXPECT_TRUE(Whole(ReadFileBytes(Target)));
    struct stat After {};
    ASSERT_EQ(::stat(Target.c_str(), &After), 0);
    EXPECT_EQ(After.st_mode & 07777, 0640u);
    EXPECT_EQ(After.st_uid, Root ? NobodyId : ::geteuid());
    EXPECT_EQ(EntriesIn(Home), 1u);
  }
}

// The superuser saves nobody's notes (nobody's 0644 file with a user attribute and no ACL) in
// nobody's folder. While it writes, another process puts a hard link to another file at the
// name: the save replaces it with a file that has the notes' owner, mode and attributes, and the
// linked file keeps all of its own under its other name. Nobody links the files it may read and
// write; the superuser links the others, as fs.protected_hardlinks=0 lets any user.
TEST(SaveFileAtomically, AHardLinkPlantedAtTheNameLendsItNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file and to plant as nobody";
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
  const std::string Acl = AclBytes({{UserObj, 6, ~0u}, {User, 6, NobodyId}, {GroupObj, 6, ~0u}, {Mask, 6, ~0u}, {Other, 0, ~0u}});
  struct TCase {
    const char* Name;
    uid_t Owner;
    mode_t Mode;
    bool WithAcl, WithCapability, ByNobody;
  };
  for (const TCase& Case : {TCase{"daemon's 0660 file whose ACL grants nobody", 1, 0660, true, false, true},
                            TCase{"root's 0666 file with a capability", 0, 0666, false, true, true},
                            TCase{"root's 02660 file", 0, 02660, false, false, false},
                            TCase{"root's 04755 program", 0, 04755, false, false, false}}) {
    SCOPED_TRACE(Case.Name);
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    const std::string Home = Dir.File("home");
    ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Home.c_str(), NobodyId, NobodyId), 0);
    const std::string Target = Home + "/notes";
    WriteFileBytes(Target, "nobody's notes");
    ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(::chmod(Target.c_str(), 0644), 0);
    if (::setxattr(Target.c_str(), "user.origin", "nobody's", 8, 0) != 0) GTEST_SKIP() << "no user attributes here";
    const std::string Other = Dir.File("other");
    WriteFileBytes(Other, "other's bytes");
    ASSERT_EQ(::chown(Other.c_str(), Case.Owner, Case.Owner), 0);
    ASSERT_EQ(::chmod(Other.c_str(), Case.Mode), 0);
    ASSERT_EQ(::setxattr(Other.c_str(), "user.x", "other's", 7, 0), 0);
    if (Case.WithAcl && ::setxattr(Other.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0) != 0)
      GTEST_SKIP() << "no ACLs here";
    const std::string Capability = CapabilityBytes();
    if (Case.WithCapability &&
        ::setxattr(Other.c_str(), "security.capability", Capability.data(), Capability.size(), 0) != 0) {
      std::printf("no file capabilities here: %s checked without\n", Case.Name);
    }
    const std::string OtherAcl = AttributeOf(Other, "system.posix_acl_access");
    const std::string OtherCapability = AttributeOf(Other, "security.capability");
    struct stat OtherBefore {};
    ASSERT_EQ(::stat(Other.c_str(), &OtherBefore), 0);
    std::string Error = "the save succeeded";
    try {
      SaveFileAtomically(Target, [&](TStream& S) {
        S.WriteBuffer("root's bytes", 12);
        const auto Plant = [&] {
          return ::link(Other.c_str(), (Home + "/planted").c_str()) == 0 &&
                 ::rename((Home + "/planted").c_str(), Target.c_str()) == 0;
        };
        ASSERT_EQ(ExitCodeOfChild([&] { return (!Case.ByNobody || BecomeNobody()) && Plant() ? 0 : 2; }), 0);
      });
    } catch (const Exception& E) {
      Error = E.Message();
    }
    EXPECT_EQ(Error, "the save succeeded");
    EXPECT_EQ(ReadFileBytes(Target), "root's bytes");
    struct stat After {};
    ASSERT_EQ(::stat(Target.c_str(), &After), 0);
    EXPECT_NE(After.st_ino, OtherBefore.st_ino);
    EXPECT_EQ(After.st_uid, NobodyId);
    EXPECT_EQ(After.st_gid, NobodyId);
    EXPECT_EQ(After.st_mode & 07777, 0644u) << std::oct << (After.st_mode & 07777);
    EXPECT_EQ(AttributeOf(Target, "system.posix_acl_access"), "<" + std::string(std::strerror(ENODATA)) + ">");
    EXPECT_EQ(AttributeOf(Target, "security.capability"), "<" + std::string(std::strerror(ENODATA)) + ">");
    EXPECT_EQ(AttributeOf(Target, "user.origin"), "nobody's");
    EXPECT_EQ(AttributeOf(Target, "user.x"), "<" + std::string(std::strerror(ENODATA)) + ">");
    // The linked file, under its other name, as it was.
    struct stat OtherAfter {};
    ASSERT_EQ(::stat(Other.c_str(), &OtherAfter), 0);
    EXPECT_EQ(ReadFileBytes(Other), "other's bytes");
    EXPECT_EQ(OtherAfter.st_mode, OtherBefore.st_mode);
    EXPECT_EQ(OtherAfter.st_uid, Case.Owner);
    EXPECT_EQ(OtherAfter.st_nlink, 1u);
    EXPECT_EQ(AttributeOf(Other, "user.x"), "other's");
    EXPECT_EQ(AttributeOf(Other, "system.posix_acl_access"), OtherAcl);
    EXPECT_EQ(AttributeOf(Other, "security.capability"), OtherCapability);
    EXPECT_EQ(EntriesIn(Home), 1u);
  }
}

// Links in a folder anyone may write are followed only as the kernel's rule for sticky shared
// folders allows, whatever this machine sets: another user's link there is refused with a clear
// error, and the superuser's 0600 secret it names stays; the saver's own link, and a link of the
// folder's owner, are followed, as is another user's link in a folder that is not sticky.
TEST(SaveFileAtomically, LinksInSharedFoldersAreFollowedOnlyAsTheKernelAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links as another user";
  struct TCase {
    const char* Name;
    mode_t FolderMode;
    bool FolderByNobody, LinkByNobody, Followed;
  };
  for (const TCase& Case : {TCase{"another user's link in a sticky folder", 01777, false, true, false},
                            TCase{"the saver's own link in a sticky folder", 01777, false, false, true},
                            TCase{"the folder owner's link in a sticky folder", 01777, true, true, true},
                            TCase{"another user's link in a folder that is not sticky", 0777, false, true, true}}) {
    SCOPED_TRACE(Case.Name);
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    const std::string Shared = Dir.File("shared");
    ASSERT_EQ(::mkdir(Shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), Case.FolderMode), 0);
    if (Case.FolderByNobody) {
      ASSERT_EQ(::chown(Shared.c_str(), NobodyId, NobodyId), 0);
    }
    const std::string Secret = Dir.File("secret");
    WriteFileBytes(Secret, "root's secret");
    ASSERT_EQ(::chmod(Secret.c_str(), 0600), 0);
    const std::string Link = Shared + "/y";
    const auto Make = [&] { return ::symlink(Secret.c_str(), Link.c_str()) == 0; };
    ASSERT_TRUE(Case.LinkByNobody ? ExitCodeOfChild([&] { return BecomeNobody() && Make() ? 0 : 2; }) == 0 : Make());
    std::string Error = "the save succeeded";
    try {
      SaveFileAtomically(Link, "saved");
    } catch (const Exception& E) {
      Error = E.Message();
    }
    if (Case.Followed) {
      EXPECT_EQ(Error, "the save succeeded");
      EXPECT_EQ(ReadFileBytes(Secret), "saved");
    } else {
      EXPECT_EQ(Error, "Cannot create file \"" + Link + "\". The link \"" + Link +
                           "\" belongs to another user in a folder anyone may write; it is not followed");
      EXPECT_EQ(ReadFileBytes(Secret), "root's secret");
    }
    EXPECT_EQ(ModeOf(Secret) & 07777, 0600u);
    EXPECT_TRUE(S_ISLNK(ModeOf(Link)));
    EXPECT_EQ(EntriesIn(Shared), 1u);
    EXPECT_EQ(EntriesIn(Dir.Path()), 2u);
  }
}

// In a sticky folder anyone may write, nobody plants folders and links at the names the
// superuser's saves would take for their temporary files and folders if those names counted up:
// every save succeeds, and the planted entries and the file they name stay as they were.
TEST(SaveFileAtomically, NamesPlantedInAdvanceNeverBlockASave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant names as another user";
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 01777), 0);
  const std::string Victim = Dir.File("victim");
  WriteFileBytes(Victim, "precious");
  const std::string Target = Dir.File("x");
  WriteFileBytes(Target, "old");
  const std::string Head = Target + ".~" + std::to_string(::getpid()) + "-";
  constexpr int Count = 2000;
  ASSERT_EQ(ExitCodeOfChild([&] {
              if (!BecomeNobody()) return 2;
              for (int N = 0; N < Count; ++N)
                if (::mkdir((Head + std::to_string(N) + "d.tmp").c_str(), 0777) != 0 ||
                    ::symlink(Victim.c_str(), (Head + std::to_string(N) + ".tmp").c_str()) != 0)
                  return 3;
              return 0;
            }),
            0);
  for (int I = 0; I < 20; ++I) {
    const std::string Bytes = "saved " + std::to_string(I);
    try {
      SaveFileAtomically(Target, Bytes);
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
    }
    EXPECT_EQ(ReadFileBytes(Target), Bytes);
  }
  EXPECT_EQ(ReadFileBytes(Victim), "precious");
  EXPECT_EQ(EntriesIn(Dir.Path()), 2u + 2 * Count);
}

// A FIFO whose reader reads a little and leaves: the save fails ("Broken pipe") and the program
// goes on, whether it leaves SIGPIPE to its default action (which ends it) or blocks it; its
// thread's signal mask is as it was, and no SIGPIPE is left waiting. The reader is another process.
TEST(SaveFileAtomically, AFifoWhoseReaderLeavesFailsTheSaveWithoutEndingTheProgram) {
  for (const bool Blocked : {false, true}) {
    SCOPED_TRACE(Blocked ? "SIGPIPE blocked" : "SIGPIPE at its default action");
    TTempDir Dir;
    const std::string Fifo = Dir.File("fifo");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    const pid_t Reader = Testing::ForkAlone();
    ASSERT_GE(Reader, 0);
    if (Reader == 0) {
      // Open for writing too, so the open does not wait and the read waits for the saver's bytes.
      const int Fd = ::open(Fifo.c_str(), O_RDWR);
      char Some[16];
      if (Fd < 0 || ::write(Ready[1], "r", 1) != 1 || ::read(Fd, Some, sizeof Some) <= 0) ::_exit(2);
      ::_exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
    ::close(Ready[0]);
    ::close(Ready[1]);
    const int Code = ExitCodeOfChild([&] {
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t Pipe, Mask, Pending;
      sigemptyset(&Pipe);
      sigaddset(&Pipe, SIGPIPE);
      ::pthread_sigmask(Blocked ? SIG_BLOCK : SIG_UNBLOCK, &Pipe, nullptr);
      try {
        SaveFileAtomically(Fifo, std::string(std::size_t(1) << 20, 'b'));
        return 3;
      } catch (const EFCreateError& E) {
        if (E.Message() != "Cannot create file \"" + Fifo + "\". Broken pipe") return 4;
      }
      ::pthread_sigmask(SIG_BLOCK, nullptr, &Mask);
      if (sigismember(&Mask, SIGPIPE) != int(Blocked)) return 5;
      ::sigpending(&Pending);
      return sigismember(&Pending, SIGPIPE) ? 6 : 0;
    });
    EXPECT_EQ(Code, 0) << "141: ended by SIGPIPE; 3: the save succeeded; 4: another error; 5: mask changed; "
                          "6: SIGPIPE left waiting";
    int Status = 0;
    ASSERT_EQ(::waitpid(Reader, &Status, 0), Reader);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo)));
    EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
  }
}

// What a file system without Unix modes (FAT, exFAT) does, made by the kernel for this process:
// a new folder shows the mount's mode (0755) whatever mkdir asks, and a chmod is refused
// (EPERM) or, mounted "quiet", ignored. A mkdir asking for 0700 is trapped and made 0755.
struct TNoModes {
  bool FolderShown0755 = false;
  int ChmodResult = -1;  // the errno a chmod gives (0: success without effect), or -1 to keep it
};

void MakeFolderShown0755(int, siginfo_t*, void* AContext) {
  auto& Registers = static_cast<ucontext_t*>(AContext)->uc_mcontext.gregs;
  const long Result = ::syscall(SYS_mkdirat, int(Registers[REG_RDI]), reinterpret_cast<const char*>(Registers[REG_RSI]), 0755);
  Registers[REG_RAX] = Result < 0 ? -errno : Result;
}

// Makes the kernel refuse to create unnamed files in this process (EOPNOTSUPP, as a file system
// without them does), and do what ANoModes asks; false where that cannot be done.
bool RefuseUnnamedFiles(const std::string& AFolder, const TNoModes& ANoModes = {}) {
#if defined(__x86_64__)
  const std::uint32_t Unnamed = O_TMPFILE & ~O_DIRECTORY;
  const auto Load = [](std::size_t AOffset) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(AOffset)); };
  const sock_filter Call = Load(offsetof(seccomp_data, nr)), Mode = Load(offsetof(seccomp_data, args[2]));
  std::vector<sock_filter> Filter = {
      Load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      Call,
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      Mode,
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, Unnamed, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
  };
  if (ANoModes.FolderShown0755)
    Filter.insert(Filter.end(), {Call, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdirat, 0, 3), Mode,
                                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0700, 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP)});
  if (ANoModes.ChmodResult >= 0)
    Filter.insert(Filter.end(), {Call, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 2, 0),
                                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
                                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 0, 1),
                                 BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | std::uint32_t(ANoModes.ChmodResult))});
  Filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sigaction Trap {};
  Trap.sa_sigaction = MakeFolderShown0755;
  Trap.sa_flags = SA_SIGINFO;
  const sock_fprog Program{static_cast<unsigned short>(Filter.size()), Filter.data()};
  if (::sigaction(SIGSYS, &Trap, nullptr) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0)
    return false;
  const int Probe = ::open(AFolder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (Probe >= 0) ::close(Probe);
  return Probe < 0 && errno == EOPNOTSUPP;
#else
  (void)AFolder;
  (void)ANoModes;
  return false;
#endif
}

// On a file system that cannot make unnamed files, the temporary file is made inside a folder
// of the saver's own (0700): while it is written, that folder is all another user finds, and it
// holds the file (0600); the superuser's save of nobody's set-user-ID program still ends with the
// program's owner, mode and attributes, and leaves no folder behind.
TEST(SaveFileAtomically, WithoutUnnamedFilesTheFileIsMadeInAFolderOfTheSaversOwn) {
  const bool Root = ::geteuid() == 0;
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
  const std::string Target = Dir.File("tool");
  WriteFileBytes(Target, "old");
  ASSERT_EQ(::chmod(Target.c_str(), Root ? 04755 : 0755), 0);
  if (Root) {
    ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(::chmod(Target.c_str(), 04755), 0);
  }
  const bool Attributes = ::setxattr(Target.c_str(), "user.origin", "kept", 4, 0) == 0;
  const int Code = ExitCodeOfChild([&] {
    if (!RefuseUnnamedFiles(Dir.Path())) return 10;
    int Seen = -1;
    SaveFileAtomically(Target, [&](TStream& S) {
      S.WriteBuffer("saved", 5);
      std::vector<std::string> Others;
      for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        if (Entry.path() != Target) Others.push_back(Entry.path().string());
      struct stat Folder {}, File {};
      Seen = Others.size() != 1 || ::lstat(Others[0].c_str(), &Folder) != 0 || !S_ISDIR(Folder.st_mode) ||
                     (Folder.st_mode & 077) != 0 || Folder.st_uid != ::geteuid()                     ? 3
             : ::lstat((Others[0] + "/file").c_str(), &File) != 0 || (File.st_mode & 07777) != 0600 ? 4
                                                                                                    : 0;
    });
    return Seen;
  });
  if (Code == 10) GTEST_SKIP() << "cannot make this process refuse unnamed files";
  EXPECT_EQ(Code, 0) << "3: no private folder while the file is written; 4: its file is not 0600";
  EXPECT_EQ(ReadFileBytes(Target), "saved");
  struct stat After {};
  ASSERT_EQ(::stat(Target.c_str(), &After), 0);
  EXPECT_EQ(After.st_mode & 07777, Root ? 04755u : 0755u);
  EXPECT_EQ(After.st_uid, Root ? NobodyId : ::geteuid());
  if (Attributes) {
    EXPECT_EQ(AttributeOf(Target, "user.origin"), "kept");
  }
  EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
}

// File systems that make no unnamed files and keep no Unix modes or owners, as the kernel shows
// them to this process: FAT or exFAT (a new folder shows 0755; a chmod refused, or ignored when
// mounted "quiet"), and NFS with root squashed (root's files and folders are nobody's). Saves of
// an existing and of a new file work there and leave nothing behind; where modes are kept, the
// folder the file is written in is the saver's alone (0700) even when it was first shown wider.
TEST(SaveFileAtomically, SavesWorkWhereTheFileSystemKeepsNoModesOrOwners) {
  const bool Root = ::geteuid() == 0;
  struct TCase {
    const char* Name;
    TNoModes NoModes;
    bool Squashed;     // root acts as nobody, as on NFS with root squashed
    mode_t FolderSeen;  // the mode of the folder the file is written in
  };
  const TCase Cases[] = {
      {"FAT: chmod refused", {true, EPERM}, false, 0755},
      {"FAT mounted quiet: chmod ignored", {true, 0}, false, 0755},
      {"modes kept, a new folder first shown 0755", {true, -1}, false, 0700},
      {"NFS, root squashed to nobody", {}, true, 0700},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Squashed && !Root) {
      std::printf("not root: %s is not tried\n", Case.Name);
      continue;
    }
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
    const std::string Target = Dir.File("notes.txt"), Added = Dir.File("added.txt");
    WriteFileBytes(Target, "old");
    ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
    const uid_t Owner = Case.Squashed ? NobodyId : ::geteuid();
    ASSERT_EQ(::chown(Target.c_str(), Owner, Case.Squashed ? NobodyId : ::getegid()), 0);
    const int Code = ExitCodeOfChild([&] {
      if (!RefuseUnnamedFiles(Dir.Path(), Case.NoModes)) return 10;
      if (Case.Squashed) {
        ::setfsgid(NobodyId);
        ::setfsuid(NobodyId);
        if (::setfsuid(uid_t(-1)) != NobodyId) return 2;
      }
      int Seen = 0;
      for (const std::string& Name : {Target, Added})
        SaveFileAtomically(Name, [&](TStream& S) {
          S.WriteBuffer("saved", 5);
          // The file is written in one folder of the saver's: its mode is what it asked, or
          // where modes are not kept, what the file system shows.
          int Folders = 0;
          for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) {
            struct stat Info {};
            if (::lstat(Entry.path().c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) continue;
            ++Folders;
            if ((Info.st_mode & 07777) != Case.FolderSeen || !std::filesystem::exists(Entry.path() / "file")) Seen = 3;
          }
          if (Folders != 1) Seen = 4;
        });
      return Seen;
    });
    if (Code == 10) GTEST_SKIP() << "cannot make this process refuse unnamed files";
    EXPECT_EQ(Code, 0) << "3: the folder the file is written in shows another mode; 4: not one such folder";
    for (const std::string& Name : {Target, Added}) EXPECT_EQ(ReadFileBytes(Name), "saved") << Name;
    struct stat After {}, New {};
    ASSERT_EQ(::stat(Target.c_str(), &After), 0);
    EXPECT_EQ(After.st_mode & 07777, 0640u);
    EXPECT_EQ(After.st_uid, Owner);
    ASSERT_EQ(::stat(Added.c_str(), &New), 0);
    EXPECT_EQ(New.st_uid, Owner);
    EXPECT_EQ(New.st_mode & 07777, 0666 & ~CurrentUmask());
    EXPECT_EQ(EntriesIn(Dir.Path()), 2u) << "a folder left behind";
  }
}

// A new file takes what a plain open(O_CREAT, 0666) makes in its folder: under a default ACL
// that ACL limited by 0666 whatever the umask (the named user keeps write, others get nothing),
// without one 0666 less the umask; with the file made unnamed or in a folder of the saver's own.
TEST(SaveFileAtomically, ANewFileTakesWhatCreatingItInTheFolderMakes) {
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Group = 8, Mask = 0x10, Other = 0x20 };
  struct TCase {
    const char* Name;
    std::string Default;  // the folder's default ACL, or none
  };
  const TCase Cases[] = {
      {"a named user, others nothing",
       AclBytes({{UserObj, 7, ~0u}, {User, 7, 2}, {GroupObj, 5, ~0u}, {Mask, 7, ~0u}, {Other, 0, ~0u}})},
      {"a named group, a narrow mask",
       AclBytes({{UserObj, 6, ~0u}, {GroupObj, 6, ~0u}, {Group, 7, 60}, {Mask, 4, ~0u}, {Other, 4, ~0u}})},
      {"no named entries", AclBytes({{UserObj, 7, ~0u}, {GroupObj, 2, ~0u}, {Other, 5, ~0u}})},
      {"no default ACL", ""},
  };
  for (const TSaver& Saver : Savers())
    for (const TCase& Case : Cases)
      for (const mode_t Umask : {mode_t(022), mode_t(077)})
        for (const bool Unnamed : {true, false}) {
          SCOPED_TRACE(std::string(Saver.Name) + ", " + Case.Name + ", umask 0" + std::to_string(Umask >> 3) +
                       std::to_string(Umask & 7) + (Unnamed ? ", unnamed" : ", in a folder of the saver's"));
          TTempDir Dir;
          if (!Case.Default.empty() &&
              ::setxattr(Dir.Path().c_str(), "system.posix_acl_default", Case.Default.data(), Case.Default.size(), 0) != 0 &&
              (errno == ENOTSUP || errno == EOPNOTSUPP))
            GTEST_SKIP() << "the file system under " << Dir.Path() << " has no ACLs";
          const std::string Reference = Dir.File("reference.png"), Saved = Dir.File("saved.png");
          const int Code = ExitCodeOfChild([&] {
            ::umask(Umask);
            if (!Unnamed && !RefuseUnnamedFiles(Dir.Path())) return 10;
            const int Fd = ::open(Reference.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (Fd < 0 || ::close(Fd) != 0) return 2;
            Saver.Save(Saved);
            return 0;
          });
          if (Code == 10) GTEST_SKIP() << "cannot make this process refuse unnamed files";
          ASSERT_EQ(Code, 0);
          EXPECT_EQ(ModeOf(Saved), ModeOf(Reference)) << std::oct << ModeOf(Saved) << " " << ModeOf(Reference);
          EXPECT_EQ(AttributeOf(Saved, "system.posix_acl_access"), AttributeOf(Reference, "system.posix_acl_access"));
          EXPECT_EQ(EntriesIn(Dir.Path()), 2u);
        }
}

// A save of root's removes the folder of its own it named the file in only while that name is
// still the folder: nobody, owning the folder the file is in, moves root's folder away during the
// save and puts an empty one of its own at the name; nobody's folder stays.
TEST(SaveFileAtomically, ASaveRemovesOnlyTheFolderItMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save in nobody's folder as another user";
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  const std::string Home = Dir.File("home");
  ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(Home.c_str(), NobodyId, NobodyId), 0);
  const std::string Target = Home + "/notes.txt";
  WriteFileBytes(Target, "old");
  ASSERT_EQ(::chown(Target.c_str(), NobodyId, NobodyId), 0);
  const int Code = ExitCodeOfChild([&] {
    if (!RefuseUnnamedFiles(Home)) return 10;
    int Swapped = -1;
    SaveFileAtomically(Target, [&](TStream& S) {
      S.WriteBuffer("saved", 5);
      Swapped = ExitCodeOfChild([&] {
        if (!BecomeNobody()) return 2;
        for (const auto& Entry : std::filesystem::directory_iterator(Home))
          if (Entry.is_directory())
            return ::rename(Entry.path().c_str(), (Home + "/moved").c_str()) == 0 && ::mkdir(Entry.path().c_str(), 0755) == 0
                       ? 0
                       : 3;
        return 4;
      });
    });
    return Swapped;
  });
  if (Code == 10) GTEST_SKIP() << "cannot make this process refuse unnamed files";
  ASSERT_EQ(Code, 0) << "nobody could not swap the folder";
  EXPECT_EQ(ReadFileBytes(Target), "saved");
  std::vector<std::string> Left;
  for (const auto& Entry : std::filesystem::directory_iterator(Home)) {
    const std::string Name = Entry.path().filename().string();
    if (Name == "notes.txt" || Name == "moved") continue;
    Left.push_back(Name);
    struct stat Info {};
    ASSERT_EQ(::lstat(Entry.path().c_str(), &Info), 0);
    EXPECT_TRUE(S_ISDIR(Info.st_mode) && Info.st_uid == NobodyId) << Name;
  }
  EXPECT_EQ(Left.size(), 1u) << "nobody's folder at the name was removed";
}

// nobody, in a folder of its own, keeps putting a link and a file in turn at the name the
// superuser saves: a link replaced by a file while the save looks it up is looked at again, so
// every save either succeeds or refuses naming the file and the cause, never a bare error.
TEST(SaveFileAtomically, ALinkSwappedForAFileDuringTheLookUpIsLookedAtAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to swap the name as another user";
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  const std::string Home = Dir.File("home");
  ASSERT_EQ(::mkdir(Home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(Home.c_str(), NobodyId, NobodyId), 0);
  const std::string Target = Home + "/doc";
  int Stop[2];
  ASSERT_EQ(::pipe(Stop), 0);
  const pid_t Swapper = Testing::ForkAlone();
  ASSERT_GE(Swapper, 0);
  if (Swapper == 0) {
    ::close(Stop[1]);
    if (!BecomeNobody()) ::_exit(2);
    const std::string Link = Home + "/link.new", File = Home + "/file.new";
    WriteFileBytes(Home + "/real", "real");
    for (pollfd Wait{Stop[0], POLLIN, 0}; ::poll(&Wait, 1, 0) == 0;) {
      ::symlink("real", Link.c_str());
      ::rename(Link.c_str(), Target.c_str());
      WriteFileBytes(File, "file");
      ::rename(File.c_str(), Target.c_str());
    }
    ::_exit(0);
  }
  ::close(Stop[0]);
  const std::string Changed =
      "Cannot create file \"" + Target + "\". The file was replaced, moved or deleted during the save; it was left as it is";
  int Saved = 0;
  std::vector<std::string> Others;
  for (int I = 0; I < 500; ++I) try {
      SaveFileAtomically(Target, "saved");
      ++Saved;
    } catch (const EFCreateError& E) {
      if (E.Message() != Changed) Others.push_back(E.Message());
    }
  ::close(Stop[1]);
  int Status = 0;
  ASSERT_EQ(::waitpid(Swapper, &Status, 0), Swapper);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_GT(Saved, 0);
  EXPECT_TRUE(Others.empty()) << Others.size() << " other errors, the first: " << Others.front();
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
