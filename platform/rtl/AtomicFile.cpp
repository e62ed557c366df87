#include "rtl/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace Vexaris {

namespace {

[[noreturn]] void RaiseCreate(const std::string& AFileName, int AError) {
  throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(AError));
}

[[noreturn]] void RaiseChanged(const std::string& AFileName) {
  throw EFCreateError("Cannot create file \"" + AFileName +
                      "\". The file was replaced, moved or deleted during the save; it was left as it is");
}

std::string FolderOf(const std::string& APath) {
  const std::string Dir = std::filesystem::path(APath).parent_path().string();
  return Dir.empty() ? "." : Dir;
}

// The last part of a path, the name looked up in its folder ("." for a path ending in "/").
std::string NameIn(const std::string& APath) {
  const std::string Name = std::filesystem::path(APath).filename().string();
  return Name.empty() ? "." : Name;
}


// Room kept for ".~<pid>-<16 hex digits>.tmp" behind the file name.
constexpr std::size_t TempSuffixRoom = 40;

// The file name part a temporary name starts with: the whole name, or for names near the file
// system's limit a prefix cut at a character boundary, so every legal name can be saved.
std::string TempPrefixOf(const std::string& AName, long ALimit) {
  std::string Base = AName;
  long Limit = ALimit;
  if (Limit <= 0) Limit = NAME_MAX;
  const std::size_t Keep = std::size_t(Limit) > TempSuffixRoom ? std::size_t(Limit) - TempSuffixRoom : 1;
  if (Base.size() > Keep) {
    std::size_t Cut = Keep;
    while (Cut > 1 && (static_cast<unsigned char>(Base[Cut]) & 0xC0) == 0x80) --Cut;
    Base.resize(Cut);
  }
  return Base;
}

// 64 random bits as hex: names that no other user can foresee and take first.
std::string RandomHex() {
  std::uint64_t Bits = 0;
  if (::getrandom(&Bits, sizeof Bits, GRND_NONBLOCK) != ssize_t(sizeof Bits)) {
    static std::atomic<std::uint64_t> Counter{0};
    Bits = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull ^
           (Counter++ << 32) ^ std::uint64_t(::getpid());
  }
  char Text[17];
  std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Bits));
  return Text;
}

// A fresh name for a file of the prefix: "<prefix>.~<pid>-<random>.tmp".
std::string TempNameWith(const std::string& APrefix) {
  return APrefix + ".~" + std::to_string(::getpid()) + "-" + RandomHex() + ".tmp";
}

// A decimal number of at most nine digits, or -1.
long NumberIn(const std::string& AText) {
  if (AText.empty() || AText.size() > 9 || AText.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(AText);
}

// True when ATask is a thread of this process (its main thread too).
bool OwnTask(long ATask) {
  return ATask > 0 && ::syscall(SYS_tgkill, ::getpid(), pid_t(ATask), 0) == 0;
}

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, and every
// name /proc gives this process's descriptors (/proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<pid>/fd/N and /proc/<pid>/task/<tid>/fd/N of this process's own threads, with "self"
// for the pid) reach an open descriptor of this process, whatever file it has open; -1 for any
// other name.
int DescriptorNamed(const std::string& APath) {
  const std::filesystem::path Name = std::filesystem::path(APath).lexically_normal();
  static const char* const Standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int Fd = 0; Fd < 3; ++Fd)
    if (Name == Standard[Fd]) return Fd;
  std::vector<std::string> Parts;
  for (const auto& Part : Name) Parts.push_back(Part.string());
  // "/", then the rest; a name ends in "fd/<N>".
  if (Parts.size() < 4 || Parts[0] != "/" || Parts[Parts.size() - 2] != "fd") return -1;
  const long Fd = NumberIn(Parts.back());
  if (Fd < 0 || Fd > INT_MAX) return -1;
  const std::vector<std::string> Where(Parts.begin() + 1, Parts.end() - 2);
  if (Where == std::vector<std::string>{"dev"}) return int(Fd);
  if (Where.empty() || Where[0] != "proc") return -1;
  // /proc/thread-self/fd/N; /proc/<process>/fd/N; /proc/<process>/task/<thread>/fd/N.
  if (Where.size() == 2 && Where[1] == "thread-self") return int(Fd);
  if (Where.size() != 2 && Where.size() != 4) return -1;
  // /proc/<tid> reaches a thread by its own id as well.
  if (Where[1] != "self" && !OwnTask(NumberIn(Where[1]))) return -1;
  if (Where.size() == 4 && (Where[2] != "task" || !OwnTask(NumberIn(Where[3])))) return -1;
  return int(Fd);
}

}  // namespace

// A descriptor owned by one holder.
class TSaveFd {
public:
  explicit TSaveFd(int AFd = -1) : FFd(AFd) {}
  TSaveFd(TSaveFd&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TSaveFd& operator=(TSaveFd&& AOther) noexcept {
    if (this != &AOther) Reset(std::exchange(AOther.FFd, -1));
    return *this;
  }
  ~TSaveFd() { Reset(); }
  int Get() const { return FFd; }
  void Reset(int AFd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = AFd;
  }

private:
  int FFd;
};

// The file the save began with, held open from then on: the new file takes its owner, mode and
// attributes from this descriptor, never from whatever is at the name later. A file the saver may
// not read is held by an O_PATH descriptor, whose attributes are read through its /proc entry
// (which reaches that very file).
class TReplaced {
public:
  TReplaced(TSaveFd AFd, bool AReadable) : FFd(std::move(AFd)), FReadable(AReadable) {
    if (!FReadable) FProcPath = "/proc/self/fd/" + std::to_string(FFd.Get());
  }
  int Fd() const { return FFd.Get(); }
  ssize_t List(char* ABuffer, std::size_t ASize) const {
    return FReadable ? ::flistxattr(Fd(), ABuffer, ASize) : ::listxattr(FProcPath.c_str(), ABuffer, ASize);
  }
  ssize_t Get(const char* AName, void* ABuffer, std::size_t ASize) const {
    return FReadable ? ::fgetxattr(Fd(), AName, ABuffer, ASize) : ::getxattr(FProcPath.c_str(), AName, ABuffer, ASize);
  }

private:
  TSaveFd FFd;
  bool FReadable;
  std::string FProcPath;
};

namespace {

// The old file's extended attributes (its access ACL among them, as system.posix_acl_access)
// onto the temporary. A file system without them, or a name the process may not set (security.*,
// trusted.* without the privilege), is skipped; any other failure fails the save.
void CopyAttributes(int AFd, const TReplaced& AFrom, const std::string& AFileName) {
  std::vector<char> Names;
  for (;;) {
    const ssize_t Size = AFrom.List(nullptr, 0);
    if (Size < 0 && errno == ENOTSUP) return;
    if (Size < 0) RaiseCreate(AFileName, errno);
    Names.resize(std::size_t(Size));
    const ssize_t Got = Size == 0 ? 0 : AFrom.List(Names.data(), Names.size());
    if (Got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (Got < 0) RaiseCreate(AFileName, errno);
    Names.resize(std::size_t(Got));
    break;
  }
  std::vector<char> Value;
  for (std::size_t At = 0; At < Names.size(); At += std::strlen(Names.data() + At) + 1) {
    const char* Attribute = Names.data() + At;
    ssize_t Got = -1;
    for (;;) {
      const ssize_t Size = AFrom.Get(Attribute, nullptr, 0);
      if (Size < 0) break;
      Value.resize(std::size_t(Size));
      Got = Size == 0 ? 0 : AFrom.Get(Attribute, Value.data(), Value.size());
      if (Got >= 0 || errno != ERANGE) break;
    }
    if (Got < 0) {
      if (errno == ENODATA || errno == ENOTSUP || errno == EPERM || errno == EACCES) continue;
      RaiseCreate(AFileName, errno);
    }
    if (::fsetxattr(AFd, Attribute, Value.data(), std::size_t(Got), 0) != 0) {
      if (errno == ENOTSUP || errno == EPERM || errno == EACCES) continue;
      RaiseCreate(AFileName, errno);
    }
  }
}

constexpr const char* AccessAclName = "system.posix_acl_access";

}  // namespace

// The file a save replaces: a symbolic link is followed to the file it names (also when that file
// does not exist yet), so the link stays and its target gets the new bytes. The folder it is in is
// opened once and held: every later step is done relative to it, so a rename of the folder or of
// one above it, or a link put in its place, cannot move the save elsewhere.
struct TSaveTarget {
  std::string Path;
  bool Exists = false;
  bool InPlace = false;  // not a regular file: written through, never replaced
  bool Magic = false;    // a /proc link to a pipe or socket: opened by Path, as the kernel follows it
  int Descriptor = -1;   // the name stands for this open descriptor: written through it
  struct stat Info {};
  TSaveFd Folder;    // the folder the file is in (an O_PATH descriptor)
  std::string Name;  // its name there
  std::unique_ptr<TReplaced> Original;  // the file at the name when the save began
  bool Unnamed = false;    // the temporary file has no name (O_TMPFILE)
  std::string Private;     // the saver's own folder (0700) in Folder that the file is named in, if made
  TSaveFd PrivateFolder;   // that folder
  dev_t PrivateDevice = 0;  // and its identity, to remove it only while its name is still it
  ino_t PrivateInode = 0;
};

namespace {

// The temporary file's name in the saver's own folder.
constexpr const char* PrivateEntry = "file";

TSaveFd OpenFolder(int AAt, const std::string& APath, const std::string& AFileName) {
  TSaveFd Folder(::openat(AAt, APath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Folder.Get() < 0) RaiseCreate(AFileName, errno);
  return Folder;
}

// The kernel's rule for links in shared folders (fs.protected_symlinks), applied whatever this
// machine sets: in a sticky folder anyone may write, only a link of the follower's own or of the
// folder's owner is followed.
bool MayFollow(int AFolder, const struct stat& ALink) {
  struct stat Folder {};
  if (::fstat(AFolder, &Folder) != 0) return false;
  if ((Folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return ALink.st_uid == ::geteuid() || ALink.st_uid == Folder.st_uid;
}

TSaveTarget ResolveTarget(const std::string& AFileName) {
  TSaveTarget Result;
  Result.Path = AFileName;
  Result.Folder = OpenFolder(AT_FDCWD, FolderOf(AFileName), AFileName);
  Result.Name = NameIn(AFileName);
  bool FromProc = false, Relative = false;
  int Relooks = 0;
  std::string LinkPath;
  for (int Hops = 0;; ++Hops) {
    if (::fstatat(Result.Folder.Get(), Result.Name.c_str(), &Result.Info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) RaiseCreate(AFileName, errno);
      if (FromProc && Relative) {
        // "pipe:[N]", "socket:[N]": what a process has open, reached only as the kernel follows
        // the /proc link itself.
        Result.Path = LinkPath;
        Result.Exists = Result.InPlace = Result.Magic = true;
        Result.Folder.Reset();
        return Result;
      }
      // Another process's descriptor (/proc/<pid>/fd/N) of a deleted file reads as
      // "<old name> (deleted)": the file is gone, and a new one of that name would be a stray.
      if (FromProc)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". The file it names was deleted");
      return Result;
    }
    if (!S_ISLNK(Result.Info.st_mode)) break;
    if (Hops >= 40) RaiseCreate(AFileName, ELOOP);
    if (!MayFollow(Result.Folder.Get(), Result.Info))
      throw EFCreateError("Cannot create file \"" + AFileName + "\". The link \"" + Result.Path +
                          "\" belongs to another user in a folder anyone may write; it is not followed");
    std::string Link(std::size_t(Result.Info.st_size > 0 ? Result.Info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t N = ::readlinkat(Result.Folder.Get(), Result.Name.c_str(), Link.data(), Link.size());
    if (N < 0 && errno == EINVAL) {
      // The link was replaced by a file meanwhile: the name is looked at again.
      if (++Relooks >= 100) RaiseChanged(AFileName);
      --Hops;
      continue;
    }
    if (N < 0) RaiseCreate(AFileName, errno);
    struct statfs Fs {};
    FromProc = ::fstatfs(Result.Folder.Get(), &Fs) == 0 && Fs.f_type == PROC_SUPER_MAGIC;
    Link.resize(std::size_t(N));
    const std::filesystem::path Next(Link);
    Relative = !Next.is_absolute();
    LinkPath = Result.Path;
    Result.Path = Next.is_absolute() ? Link : (std::filesystem::path(Result.Path).parent_path() / Next).string();
    // A link to /dev/stdout: the descriptor, never the file it has open.
    Result.Descriptor = DescriptorNamed(Result.Path);
    if (Result.Descriptor >= 0) {
      Result.Exists = Result.InPlace = true;
      Result.Folder.Reset();
      return Result;
    }
    // A relative link is looked up from the folder it is in, as the kernel does.
    Result.Folder = OpenFolder(Next.is_absolute() ? AT_FDCWD : Result.Folder.Get(), FolderOf(Link), AFileName);
    Result.Name = NameIn(Link);
  }
  if (S_ISDIR(Result.Info.st_mode)) RaiseCreate(AFileName, EISDIR);
  Result.Exists = true;
  return Result;
}

// Refuses what writing the file in place would refuse. The superuser passes every permission
// check, so for it a file without any write bit counts as one it must not change.
void CheckWritable(const TSaveTarget& ATarget, const std::string& AFileName) {
  if (!ATarget.Exists) return;
  if (::geteuid() == 0) {
    if ((ATarget.Info.st_mode & 0222) == 0) RaiseCreate(AFileName, EACCES);
    return;
  }
  if (::faccessat(ATarget.Folder.Get(), ATarget.Name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    RaiseCreate(AFileName, errno);
}

// The file at the target's name, opened without following a link and checked to be the file the
// name showed: the file the save began with. Empty when the name changed meanwhile.
std::unique_ptr<TReplaced> OpenOriginal(TSaveTarget& ATarget) {
  TSaveFd Fd(::openat(ATarget.Folder.Get(), ATarget.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat Opened {};
  if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Opened) != 0 || !S_ISREG(Opened.st_mode) ||
      Opened.st_dev != ATarget.Info.st_dev || Opened.st_ino != ATarget.Info.st_ino)
    return nullptr;
  ATarget.Info = Opened;
  // The same file opened for reading through its descriptor, where the process may read it (by
  // its name where /proc is missing, checked to be the same file again).
  TSaveFd Readable(::open(("/proc/self/fd/" + std::to_string(Fd.Get())).c_str(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (Readable.Get() < 0 && errno == ENOENT)
    Readable.Reset(::openat(ATarget.Folder.Get(), ATarget.Name.c_str(),
                            O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (Readable.Get() >= 0 && ::fstat(Readable.Get(), &Opened) == 0 && Opened.st_dev == ATarget.Info.st_dev &&
      Opened.st_ino == ATarget.Info.st_ino)
    return std::make_unique<TReplaced>(std::move(Readable), true);
  return std::make_unique<TReplaced>(std::move(Fd), false);
}

// A name for an open descriptor is known by its text (the kernel's lookup would reach the file the
// descriptor has open). Links are followed by the save itself, under the kernel's rule for shared
// folders; what they lead to decides: a regular file (or none) is replaced and held open from
// now on, a device or FIFO is written in place. A name that another save replaces while it is
// looked at is looked at again.
TSaveTarget PrepareTarget(const std::string& AFileName) {
  TSaveTarget Target;
  Target.Descriptor = DescriptorNamed(AFileName);
  if (Target.Descriptor >= 0) {
    Target.Path = AFileName;
    Target.Exists = Target.InPlace = true;
    return Target;
  }
  for (int Tries = 1;; ++Tries) {
    Target = ResolveTarget(AFileName);
    if (Target.Descriptor >= 0 || Target.Magic || !Target.Exists || !S_ISREG(Target.Info.st_mode)) break;
    Target.Original = OpenOriginal(Target);
    if (Target.Original) break;
    if (Tries >= 100) RaiseChanged(AFileName);
  }
  if (Target.Descriptor >= 0) return Target;
  if (Target.Magic && ::stat(Target.Path.c_str(), &Target.Info) != 0) RaiseCreate(AFileName, errno);
  if (Target.Magic || (Target.Exists && !S_ISREG(Target.Info.st_mode))) {
    Target.InPlace = true;
    if (::geteuid() == 0 && (Target.Info.st_mode & 0222) == 0) RaiseCreate(AFileName, EACCES);
    return Target;
  }
  CheckWritable(Target, AFileName);
  return Target;
}

// A copy of the descriptor a name stands for. Opening the name again would make a file of a new
// offset (writing over what the program printed) and no O_APPEND; the copy shares both.
int DuplicateForWriting(int ADescriptor, const std::string& AFileName) {
  const int Flags = ::fcntl(ADescriptor, F_GETFL);
  if (Flags < 0) RaiseCreate(AFileName, errno);
  if ((Flags & O_ACCMODE) == O_RDONLY || (Flags & O_PATH) != 0) RaiseCreate(AFileName, EBADF);
  const int Fd = ::fcntl(ADescriptor, F_DUPFD_CLOEXEC, 0);
  if (Fd < 0) RaiseCreate(AFileName, errno);
  return Fd;
}

// What the program printed through stdio to the descriptor before the save comes before it.
void FlushStdioOn(int ADescriptor) {
  for (FILE* Stream : {stdout, stderr})
    if (::fileno(Stream) == ADescriptor) std::fflush(Stream);
}

// Opens a target that is written in place: the entry the links led to, never a link put at its
// name since. Returns -1 when a regular file took its place since it was looked at: that one is
// replaced like any other. The open does not wait: a FIFO that no process reads is refused at
// once instead of blocking the save until one does.
int OpenInPlace(const TSaveTarget& ATarget, const std::string& AFileName) {
  constexpr int Flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const int Fd = ATarget.Magic ? ::open(ATarget.Path.c_str(), Flags)
                               : ::openat(ATarget.Folder.Get(), ATarget.Name.c_str(), Flags | O_NOFOLLOW);
  if (Fd < 0 && errno == ENXIO) {
    struct stat Info {};
    if ((ATarget.Magic ? ::stat(ATarget.Path.c_str(), &Info)
                       : ::fstatat(ATarget.Folder.Get(), ATarget.Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW)) == 0 &&
        S_ISFIFO(Info.st_mode))
      throw EFCreateError("Cannot create file \"" + AFileName + "\". No process reads the FIFO");
    errno = ENXIO;
  }
  if (Fd < 0 && errno == ELOOP) RaiseChanged(AFileName);  // a link put at the name since
  if (Fd < 0) RaiseCreate(AFileName, errno);
  struct stat Info {};
  if (::fstat(Fd, &Info) == 0 && !S_ISREG(Info.st_mode)) {
    // Writes wait as they would through a plain open.
    const int Now = ::fcntl(Fd, F_GETFL);
    if (Now < 0 || ::fcntl(Fd, F_SETFL, Now & ~O_NONBLOCK) != 0) {
      const int Error = errno;
      ::close(Fd);
      RaiseCreate(AFileName, Error);
    }
    return Fd;
  }
  ::close(Fd);
  return -1;
}

// SIGPIPE held back from this thread while it writes to a pipe: a reader that leaves makes the
// write fail with EPIPE instead of ending the program. The signal the write raised is taken
// (unless one was already waiting) and the thread's mask restored; process-wide handlers are
// never touched.
class TPipeSignalHeld {
public:
  TPipeSignalHeld() {
    ::sigemptyset(&FPipe);
    ::sigaddset(&FPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &FPipe, &FBefore);
    sigset_t Pending;
    FWasPending = ::sigpending(&Pending) == 0 && ::sigismember(&Pending, SIGPIPE) == 1;
  }
  ~TPipeSignalHeld() { ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr); }
  TPipeSignalHeld(const TPipeSignalHeld&) = delete;
  TPipeSignalHeld& operator=(const TPipeSignalHeld&) = delete;
  void TakeRaised() {
    if (FWasPending) return;
    const timespec Now{0, 0};
    while (::sigtimedwait(&FPipe, nullptr, &Now) < 0 && errno == EINTR) {
    }
  }

private:
  sigset_t FPipe, FBefore;
  bool FWasPending = false;
};

void WriteInPlace(int AFd, TMemoryStream& ABytes, const std::string& AFileName) {
  const auto* Bytes = static_cast<const char*>(ABytes.Memory());
  std::size_t Done = 0;
  const auto Size = std::size_t(ABytes.Size());
  TPipeSignalHeld Held;
  while (Done < Size) {
    const ssize_t N = ::write(AFd, Bytes + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && errno == EPIPE) {
      Held.TakeRaised();
      RaiseCreate(AFileName, EPIPE);
    }
    if (N <= 0) RaiseCreate(AFileName, N < 0 ? errno : EIO);
    Done += std::size_t(N);
  }
}

// Whether a folder just made for the saver, held open, may hold the temporary file.
enum class TPrivacy { Private, NoModesKept, Foreign };

// A new folder that does not show the saver as owner and mode 0700, as asked, either is another
// entry put at its name, or sits on a file system that keeps no Unix owners or modes (FAT and
// exFAT show the mount's owner and mode, NFS shows a squashed root's folders as nobody's). They
// are told apart by what the held folder does, not by the file system's type, which no list
// covers (FUSE, SMB and NFS each differ by mount): where owners are kept a file the saver
// creates in it is the saver's, and where modes are kept the saver's own folder takes a chmod.
// Where they are not kept, they keep no other user out anyway.
TPrivacy PrivacyOf(int AFolder, struct stat& AInfo) {
  if (AInfo.st_uid != ::geteuid()) {
    const TSaveFd Probe(::openat(AFolder, PrivateEntry, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat Made {};
    const bool OwnerNotKept = Probe.Get() >= 0 && ::fstat(Probe.Get(), &Made) == 0 && Made.st_uid == AInfo.st_uid;
    if (Probe.Get() >= 0) ::unlinkat(AFolder, PrivateEntry, 0);
    if (!OwnerNotKept) return TPrivacy::Foreign;
  }
  if ((AInfo.st_mode & 077) == 0) return TPrivacy::Private;
  // The held folder itself, through its /proc entry, whatever is at its name now.
  if (::chmod(("/proc/self/fd/" + std::to_string(AFolder)).c_str(), 0700) != 0 && errno != EPERM)
    return TPrivacy::Foreign;  // cannot be tried (no /proc): not used
  if (::fstat(AFolder, &AInfo) != 0) return TPrivacy::Foreign;
  return (AInfo.st_mode & 077) == 0 ? TPrivacy::Private : TPrivacy::NoModesKept;
}

// Makes a folder of the saver's own (0700) under a fresh name in the held folder, where no other
// user can reach what is in it. A name taken already, or another user's entry put at it, is
// never used but skipped for another (and left to whoever put it there).
void MakePrivateFolder(TSaveTarget& ATarget, const std::string& AFileName) {
  const std::string Prefix = TempPrefixOf(ATarget.Name, ::fpathconf(ATarget.Folder.Get(), _PC_NAME_MAX));
  for (int Tries = 1;; ++Tries) {
    const std::string Name = TempNameWith(Prefix);
    if (::mkdirat(ATarget.Folder.Get(), Name.c_str(), 0700) != 0) {
      if (errno == EEXIST && Tries < 100) continue;
      RaiseCreate(AFileName, errno);
    }
    TSaveFd Folder(::openat(ATarget.Folder.Get(), Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat Info {};
    if (Folder.Get() < 0 || ::fstat(Folder.Get(), &Info) != 0 || PrivacyOf(Folder.Get(), Info) == TPrivacy::Foreign) {
      // One of the saver's own that cannot be used is not left behind.
      struct stat Now {};
      if (Folder.Get() >= 0 && Info.st_uid == ::geteuid() &&
          ::fstatat(ATarget.Folder.Get(), Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 && Now.st_dev == Info.st_dev &&
          Now.st_ino == Info.st_ino)
        ::unlinkat(ATarget.Folder.Get(), Name.c_str(), AT_REMOVEDIR);
      if (Tries < 100) continue;
      RaiseChanged(AFileName);
    }
    ATarget.Private = Name;
    ATarget.PrivateFolder = std::move(Folder);
    ATarget.PrivateDevice = Info.st_dev;
    ATarget.PrivateInode = Info.st_ino;
    return;
  }
}

// Creates the temporary file, private to the saver from the start: without any name (O_TMPFILE in
// the held folder), or where the file system cannot make such files, in a folder of the saver's
// own made first. No other user can reach it until it replaces the file.
int CreateTemp(TSaveTarget& ATarget, const std::string& AFileName) {
  // An unnamed file is named later through its /proc entry (or, with the privilege, directly).
  if (::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0) {
    const int Fd = ::openat(ATarget.Folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (Fd >= 0) {
      ATarget.Unnamed = true;
      return Fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) RaiseCreate(AFileName, errno);
  }
  MakePrivateFolder(ATarget, AFileName);
  const int Fd = ::openat(ATarget.PrivateFolder.Get(), PrivateEntry, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) RaiseCreate(AFileName, errno);
  return Fd;
}

// Removes the temporary file's name and the folder it is in, if it has them.
void RemoveTempOf(TSaveTarget& ATarget) {
  if (ATarget.Private.empty()) return;
  ::unlinkat(ATarget.PrivateFolder.Get(), PrivateEntry, 0);
  // Another user may have moved the folder away and put an empty one of theirs at its name.
  struct stat Now {};
  if (::fstatat(ATarget.Folder.Get(), ATarget.Private.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 &&
      Now.st_dev == ATarget.PrivateDevice && Now.st_ino == ATarget.PrivateInode)
    ::unlinkat(ATarget.Folder.Get(), ATarget.Private.c_str(), AT_REMOVEDIR);
  ATarget.Private.clear();
  ATarget.PrivateFolder.Reset();
}

// True when the process can give a new file in the folder the owner and group given. The
// superuser tries on a file without a name, which no other process can reach; another user can
// only keep a file of its own and give it one of its groups, which it tries on its still private
// temporary file.
bool CanGiveOwner(const TSaveTarget& ATarget, int ATemp) {
  const uid_t Owner = ATarget.Info.st_uid;
  const gid_t Group = ATarget.Info.st_gid;
  if (::geteuid() != 0) return Owner == ::geteuid() && ::fchown(ATemp, uid_t(-1), Group) == 0;
  const TSaveFd Probe(::openat(ATarget.Folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (Probe.Get() < 0) return true;  // no such files here: the superuser may give any owner
  return ::fchown(Probe.Get(), Owner, Group) == 0;
}

// The process's file mode creation mask, read without changing it: umask() reads it only by
// setting it, which races with other threads creating files.
bool ReadUmask(mode_t& AMask) {
  const int Fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::string Status(8192, '\0');
  std::size_t Size = 0;
  for (ssize_t N; Size < Status.size() && (N = ::read(Fd, Status.data() + Size, Status.size() - Size)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) break;
    Size += std::size_t(N);
  }
  ::close(Fd);
  Status.resize(Size);
  const std::size_t At = Status.find("\nUmask:");
  if (At == std::string::npos) return false;
  AMask = mode_t(std::strtoul(Status.c_str() + At + 7, nullptr, 8) & 0777);
  return true;
}

// True while the name in the held folder is the file AInfo describes.
bool StillAtName(const TSaveTarget& ATarget, const struct stat& AInfo) {
  struct stat Now {};
  return ::fstatat(ATarget.Folder.Get(), ATarget.Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 &&
         Now.st_dev == AInfo.st_dev && Now.st_ino == AInfo.st_ino;
}

// Flushes the directory entry of the rename too, so a crash right after the save keeps one of the
// two files whole.
void SyncFolder(const TSaveTarget& ATarget) {
  const TSaveFd Fd(::openat(ATarget.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Fd.Get() >= 0) ::fsync(Fd.Get());
}

constexpr const char* DefaultAclName = "system.posix_acl_default";

// The held folder's default ACL as stored, read through its /proc entry (or, where /proc is
// missing, the folder opened for reading). False where it has none.
bool ReadDefaultAcl(int AFolder, std::string& AAcl, const std::string& AFileName) {
  const std::string Proc = "/proc/self/fd/" + std::to_string(AFolder);
  TSaveFd Opened;
  const auto Get = [&](void* ABuffer, std::size_t ASize) {
    return Opened.Get() >= 0 ? ::fgetxattr(Opened.Get(), DefaultAclName, ABuffer, ASize)
                             : ::getxattr(Proc.c_str(), DefaultAclName, ABuffer, ASize);
  };
  for (;;) {
    ssize_t Size = Get(nullptr, 0);
    if (Size < 0 && errno == ENOENT && Opened.Get() < 0) {
      Opened.Reset(::openat(AFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (Opened.Get() < 0) RaiseCreate(AFileName, errno);
      continue;
    }
    if (Size >= 0) {
      AAcl.resize(std::size_t(Size));
      Size = Size == 0 ? 0 : Get(AAcl.data(), AAcl.size());
      if (Size < 0 && errno == ERANGE) continue;  // changed meanwhile
    }
    if (Size < 0 && (errno == ENODATA || errno == ENOTSUP)) return false;
    if (Size < 0) RaiseCreate(AFileName, errno);
    AAcl.resize(std::size_t(Size));
    return true;
  }
}

// What creating a file with mode 0666 under the default ACL makes, as the kernel does it: each
// of the owner's, the other users' and the mask's (or without a mask the owning group's)
// permissions limited by the mode, and the mode limited by them. Returns the file's access ACL,
// or empty where it amounts to the mode alone; AMode gets the mode.
std::string AclOfNewFile(const std::string& ADefault, mode_t& AMode) {
  enum : std::uint16_t { UserObj = 1, User = 2, GroupObj = 4, Group = 8, Mask = 0x10, Other = 0x20 };
  constexpr std::size_t Header = 4, Entry = 8;
  std::string Acl = ADefault;
  mode_t Mode = 0666;
  bool Extended = false;
  std::size_t GroupAt = 0, MaskAt = 0;
  const auto Perm = [&](std::size_t AAt) {
    std::uint16_t Value = 0;
    std::memcpy(&Value, Acl.data() + AAt + 2, 2);
    return mode_t(Value);
  };
  const auto SetPerm = [&](std::size_t AAt, mode_t AValue) {
    const auto Value = std::uint16_t(AValue);
    std::memcpy(Acl.data() + AAt + 2, &Value, 2);
  };
  for (std::size_t At = Header; At + Entry <= Acl.size(); At += Entry) {
    std::uint16_t Tag = 0;
    std::memcpy(&Tag, Acl.data() + At, 2);
    if (Tag == UserObj) {
      SetPerm(At, Perm(At) & ((Mode >> 6) | ~mode_t(S_IRWXO)));
      Mode &= (Perm(At) << 6) | ~mode_t(S_IRWXU);
    } else if (Tag == Other) {
      SetPerm(At, Perm(At) & (Mode | ~mode_t(S_IRWXO)));
      Mode &= Perm(At) | ~mode_t(S_IRWXO);
    } else if (Tag == GroupObj) {
      GroupAt = At;
    } else if (Tag == Mask) {
      MaskAt = At;
      Extended = true;
    } else if (Tag == User || Tag == Group) {
      Extended = true;
    }
  }
  if (const std::size_t At = MaskAt != 0 ? MaskAt : GroupAt; At != 0) {
    SetPerm(At, Perm(At) & ((Mode >> 3) | ~mode_t(S_IRWXO)));
    Mode &= (Perm(At) << 3) | ~mode_t(S_IRWXG);
  }
  AMode = Mode & 0777;
  return Extended ? Acl : std::string();
}

// A new file gets what creating it in the folder makes: under a default ACL that ACL limited by
// 0666 (the umask does not apply there), otherwise 0666 less the umask (it stays private when
// the mask cannot be read).
void GiveNewFileAccess(int AFd, const TSaveTarget& ATarget, const std::string& AFileName) {
  std::string Default;
  if (ReadDefaultAcl(ATarget.Folder.Get(), Default, AFileName)) {
    mode_t Mode = 0;
    const std::string Acl = AclOfNewFile(Default, Mode);
    if (!Acl.empty() ? ::fsetxattr(AFd, AccessAclName, Acl.data(), Acl.size(), 0) != 0
                     : ::fremovexattr(AFd, AccessAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
      RaiseCreate(AFileName, errno);
    if (::fchmod(AFd, Mode) != 0) RaiseCreate(AFileName, errno);
  } else if (mode_t Mask = 0; ReadUmask(Mask)) {
    if (::fchmod(AFd, 0666 & ~Mask) != 0) RaiseCreate(AFileName, errno);
  }
}

// Gives the still private temporary file, whose bytes are whole, what the file the save began
// with has now: owner and group, then its extended attributes (its ACL among them; the owner
// change drops file capabilities, so they come after it) and mode, all read from its held
// descriptor, whatever is at the name meanwhile. A new file gets what creating it would make.
// All of it reaches the disk before the file is named.
void GiveAttributes(int AFd, const TSaveTarget& ATarget, const std::string& AFileName) {
  if (ATarget.Original) {
    struct stat Info {};
    if (::fstat(ATarget.Original->Fd(), &Info) != 0) RaiseCreate(AFileName, errno);
    if (::fchown(AFd, Info.st_uid, Info.st_gid) != 0) RaiseCreate(AFileName, errno);
    // The ACL sets the group bits to its mask; the old mode, set after it, holds the same mask.
    CopyAttributes(AFd, *ATarget.Original, AFileName);
    // A file without an ACL keeps none: the one the folder's default gave the temporary would
    // grant its named users what the group bits allow once the old mode is set.
    if (ATarget.Original->Get(AccessAclName, nullptr, 0) < 0 && ::fremovexattr(AFd, AccessAclName) != 0 &&
        errno != ENODATA && errno != ENOTSUP)
      RaiseCreate(AFileName, errno);
    if (::fchmod(AFd, Info.st_mode & 07777) != 0) RaiseCreate(AFileName, errno);
  } else {
    GiveNewFileAccess(AFd, ATarget, AFileName);
  }
  if (::fsync(AFd) != 0) RaiseCreate(AFileName, errno);
}

// Puts the whole, finished temporary file at the target's name. An unnamed file is first named in
// a folder of the saver's own, so its only names are one no other user can reach and the
// target's. The name is replaced whatever regular file holds it now (another save's, say: the
// last rename wins); a link, folder or special file put there refuses the save and stays.
void ReplaceTarget(int AFd, TSaveTarget& ATarget, const std::string& AFileName) {
  if (ATarget.Unnamed) {
    MakePrivateFolder(ATarget, AFileName);
    // With the privilege to look up any file, directly; otherwise through the /proc entry.
    if (::linkat(AFd, "", ATarget.PrivateFolder.Get(), PrivateEntry, AT_EMPTY_PATH) != 0 &&
        ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(AFd)).c_str(), ATarget.PrivateFolder.Get(),
                 PrivateEntry, AT_SYMLINK_FOLLOW) != 0)
      RaiseCreate(AFileName, errno);
  }
  struct stat Temp {}, Named {};
  if (::fstat(AFd, &Temp) != 0) RaiseCreate(AFileName, errno);
  if (::fstatat(ATarget.PrivateFolder.Get(), PrivateEntry, &Named, AT_SYMLINK_NOFOLLOW) != 0 ||
      Named.st_dev != Temp.st_dev || Named.st_ino != Temp.st_ino)
    RaiseChanged(AFileName);
  struct stat Now {};
  if (::fstatat(ATarget.Folder.Get(), ATarget.Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(Now.st_mode)) RaiseChanged(AFileName);
  } else if (errno != ENOENT) {
    RaiseCreate(AFileName, errno);
  }
  if (::renameat(ATarget.PrivateFolder.Get(), PrivateEntry, ATarget.Folder.Get(), ATarget.Name.c_str()) != 0)
    RaiseCreate(AFileName, errno);
  RemoveTempOf(ATarget);
}

// The old file opened to be written over in place, when the new one could not be given its owner
// and group: the same file, so they stay, and its mode, ACL, other attributes and hard links too.
// A file other than the one looked at (replaced meanwhile, or a link planted at its name) is
// refused.
int OpenToWriteOver(const TSaveTarget& ATarget, const std::string& AFileName) {
  const int Fd = ::openat(ATarget.Folder.Get(), ATarget.Name.c_str(),
                          O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) RaiseCreate(AFileName, errno);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_dev != ATarget.Info.st_dev ||
      Info.st_ino != ATarget.Info.st_ino) {
    ::close(Fd);
    RaiseCreate(AFileName, EAGAIN);
  }
  return Fd;
}

// Writes the whole temporary file over the old one, cuts what is left of the old bytes and syncs.
// The name must still be that file, linked: bytes written into a file deleted or replaced
// meanwhile would be lost while the save reports success. Space is reserved first where the file
// system can, so a full disk refuses the save before the old bytes are touched. Saves of this
// process never mix their bytes in one file.
void WriteOver(int ATemp, int ATarget, const TSaveTarget& ASaved, const std::string& AFileName) {
  static std::mutex Writing;
  const std::lock_guard Guard(Writing);
  struct stat Old {};
  if (::fstat(ATarget, &Old) != 0) RaiseCreate(AFileName, errno);
  if (Old.st_nlink == 0 || !StillAtName(ASaved, Old)) RaiseChanged(AFileName);
  struct stat Staged {};
  if (::fstat(ATemp, &Staged) != 0) RaiseCreate(AFileName, errno);
  const off_t Size = Staged.st_size;
  if (Size > 0 && ::fallocate(ATarget, FALLOC_FL_KEEP_SIZE, 0, Size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    RaiseCreate(AFileName, errno);
  std::vector<char> Buffer(std::size_t(1) << 20);
  for (off_t At = 0; At < Size;) {
    const ssize_t Got = ::pread(ATemp, Buffer.data(), Buffer.size(), At);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) RaiseCreate(AFileName, Got < 0 ? errno : EIO);
    for (ssize_t Done = 0; Done < Got;) {
      const ssize_t N = ::pwrite(ATarget, Buffer.data() + Done, std::size_t(Got - Done), At + Done);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) RaiseCreate(AFileName, N < 0 ? errno : EIO);
      Done += N;
    }
    At += Got;
  }
  if (::ftruncate(ATarget, Size) != 0 || ::fsync(ATarget) != 0) RaiseCreate(AFileName, errno);
}

// The temporary file's stream: a write that fails names the caller's file and the reason (a full
// disk, a file size limit) instead of a bare stream error.
class TSaveStream : public TFileStream {
public:
  using TFileStream::TFileStream;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    errno = 0;
    const std::int64_t Done = TFileStream::Write(ABuffer, ACount);
    if (Done < ACount)
      throw EWriteError("Cannot write file \"" + FileName() + "\". " + std::strerror(errno != 0 ? errno : EIO));
    return Done;
  }
};

// The process id in a name a save gives its folder, "<prefix>.~<pid>-<16 hex digits>.tmp", or -1
// for any other name.
long SaverOf(const std::string& AName, const std::string& APrefix) {
  const std::string Start = APrefix + ".~", End = ".tmp";
  constexpr std::size_t Random = 16;
  if (AName.size() <= Start.size() + 1 + Random + End.size() || AName.compare(0, Start.size(), Start) != 0 ||
      AName.compare(AName.size() - End.size(), End.size(), End) != 0)
    return -1;
  const std::size_t Dash = AName.size() - End.size() - Random - 1;
  if (AName[Dash] != '-' ||
      AName.find_first_not_of("0123456789abcdef", Dash + 1) != AName.size() - End.size())
    return -1;
  return NumberIn(AName.substr(Start.size(), Dash - Start.size()));
}

// Removes what saves of a file of the prefix left in the folder when their process was killed:
// only folders of the saver's own under the names saves give them, of a process that no longer
// runs, and the temporary file in them. The saver's files that only look alike, and other
// users' entries, stay. The folder's mode is not asked: where the file system keeps none, it
// shows the mount's.
void RemoveStaleTempFilesIn(int AFolder, const std::string& APrefix) {
  const int Fd = ::openat(AFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  DIR* D = ::fdopendir(Fd);
  if (!D) {
    ::close(Fd);
    return;
  }
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    const long Id = SaverOf(Name, APrefix);
    if (Id <= 0 || Id == ::getpid()) continue;
    if (::kill(pid_t(Id), 0) == 0 || errno != ESRCH) continue;
    const TSaveFd Private(::openat(AFolder, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat Opened {};
    if (Private.Get() < 0 || ::fstat(Private.Get(), &Opened) != 0 || Opened.st_uid != ::geteuid()) continue;
    ::unlinkat(Private.Get(), PrivateEntry, 0);
    struct stat Now {};
    if (::fstatat(AFolder, Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 && Now.st_dev == Opened.st_dev &&
        Now.st_ino == Opened.st_ino)
      ::unlinkat(AFolder, Name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(D);
}

}  // namespace

void RemoveStaleTempFiles(const std::string& AFileName) {
  try {
    const TSaveTarget Target = ResolveTarget(AFileName);
    if (Target.Folder.Get() < 0) return;
    RemoveStaleTempFilesIn(Target.Folder.Get(), TempPrefixOf(Target.Name, ::fpathconf(Target.Folder.Get(), _PC_NAME_MAX)));
  } catch (const EFCreateError&) {
  }
}

TAtomicFile::TAtomicFile(const std::string& AFileName) : FFileName(AFileName) {
  FTarget = std::make_unique<TSaveTarget>(PrepareTarget(AFileName));
  if (FTarget->Descriptor >= 0) {
    FInPlace = DuplicateForWriting(FTarget->Descriptor, AFileName);
    FStream = std::make_unique<TMemoryStream>();
    return;
  }
  if (FTarget->InPlace) {
    FInPlace = OpenInPlace(*FTarget, AFileName);
    if (FInPlace >= 0) {
      FStream = std::make_unique<TMemoryStream>();
      return;
    }
    *FTarget = PrepareTarget(AFileName);
    if (FTarget->InPlace) RaiseCreate(AFileName, EAGAIN);
  }
  RemoveStaleTempFilesIn(FTarget->Folder.Get(),
                         TempPrefixOf(FTarget->Name, ::fpathconf(FTarget->Folder.Get(), _PC_NAME_MAX)));
  // Made here, so a failure names the user's file; the stream keeps the descriptor it was made on
  // and names the user's file in its errors too.
  const int Fd = CreateTemp(*FTarget, FFileName);
  FStream = std::make_unique<TSaveStream>(Fd, FFileName);
  // A file that the new one could not be given the owner and group of (a saver who may write
  // the file but is not its owner, nor the superuser) is written over in place at Commit: the
  // temporary file then only holds the bytes until they are whole.
  if (FTarget->Exists && !CanGiveOwner(*FTarget, Fd)) try {
      FOverwrite = OpenToWriteOver(*FTarget, FFileName);
    } catch (...) {
      FStream.reset();
      RemoveTemp();
      throw;
    }
}

void TAtomicFile::RemoveTemp() {
  if (FTarget) RemoveTempOf(*FTarget);
}

TAtomicFile::~TAtomicFile() {
  if (FInPlace >= 0) ::close(FInPlace);
  if (FOverwrite >= 0) ::close(FOverwrite);
  if (FDone) return;
  FStream.reset();
  RemoveTemp();
}

void TAtomicFile::Commit() {
  if (FDone || !FStream) throw EFCreateError("Cannot create file \"" + FFileName + "\". The save was already ended");
  FDone = true;
  if (FInPlace >= 0) {
    const int Fd = std::exchange(FInPlace, -1);
    const std::unique_ptr<TStream> Bytes = std::move(FStream);
    if (FTarget->Descriptor >= 0) FlushStdioOn(FTarget->Descriptor);
    try {
      WriteInPlace(Fd, static_cast<TMemoryStream&>(*Bytes), FFileName);
    } catch (...) {
      ::close(Fd);
      throw;
    }
    if (::close(Fd) != 0 && errno != EINTR) RaiseCreate(FFileName, errno);
    return;
  }
  const int Temp = static_cast<TFileStream&>(*FStream).Handle();
  if (FOverwrite >= 0) {
    const int Target = std::exchange(FOverwrite, -1);
    try {
      WriteOver(Temp, Target, *FTarget, FFileName);
    } catch (...) {
      ::close(Target);
      FStream.reset();
      RemoveTemp();
      throw;
    }
    FStream.reset();
    RemoveTemp();
    if (::close(Target) != 0 && errno != EINTR) RaiseCreate(FFileName, errno);
    return;
  }
  try {
    GiveAttributes(Temp, *FTarget, FFileName);
    ReplaceTarget(Temp, *FTarget, FFileName);
  } catch (...) {
    FStream.reset();
    RemoveTemp();
    throw;
  }
  FStream.reset();
  SyncFolder(*FTarget);
}

void SaveFileAtomically(const std::string& AFileName, const std::function<void(TStream&)>& AWrite) {
  TAtomicFile File(AFileName);
  AWrite(File.Stream());
  File.Commit();
}

void SaveFileAtomically(const std::string& AFileName, const std::string& ABytes) {
  SaveFileAtomically(AFileName, [&](TStream& S) {
    if (!ABytes.empty()) S.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
  });
}

}  // namespace Vexaris
