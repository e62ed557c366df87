#include "rtl/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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


// Room kept for ".~<pid>-<counter>.tmp" behind the file name (two 10-digit numbers).
constexpr std::size_t TempSuffixRoom = 32;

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

std::string TempPrefixOf(const std::string& APath) {
  return TempPrefixOf(NameIn(APath), ::pathconf(FolderOf(APath).c_str(), _PC_NAME_MAX));
}

// The name of a temporary file for a file of the prefix, unique per process and call.
std::string TempNameWith(const std::string& APrefix) {
  static std::atomic<unsigned> Counter{0};
  return APrefix + ".~" + std::to_string(::getpid()) + "-" + std::to_string(Counter++) + ".tmp";
}

std::string TempNameFor(const std::string& APath) {
  const std::filesystem::path Dir = std::filesystem::path(APath).parent_path();
  const std::string Name = TempNameWith(TempPrefixOf(APath));
  return Dir.empty() ? Name : (Dir / Name).string();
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

namespace {

// The file a save replaces, held open: its mode, owner and attributes are read from this
// descriptor, never by its name again. A file the saver may not read is held by an O_PATH
// descriptor, whose attributes are read through its /proc entry (which reaches that very file).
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
  int Descriptor = -1;   // the name stands for this open descriptor: written through it
  struct stat Info {};
  TSaveFd Folder;    // the folder the file is in (an O_PATH descriptor)
  std::string Name;  // its name there
  std::string Temp;  // the temporary file's name there
  std::string Aside;      // the saver's own folder there that the temporary file waits in, if any
  TSaveFd AsideFolder;    // that folder
};

namespace {

constexpr const char* AsideEntry = "file";

// Where the temporary file is now: its folder and its name there.
int TempFolderOf(const TSaveTarget& ATarget) {
  return ATarget.AsideFolder.Get() >= 0 ? ATarget.AsideFolder.Get() : ATarget.Folder.Get();
}
const char* TempEntryOf(const TSaveTarget& ATarget) {
  return ATarget.AsideFolder.Get() >= 0 ? AsideEntry : ATarget.Temp.c_str();
}

// Removes the temporary file, and the folder it waits in.
void RemoveTempOf(const TSaveTarget& ATarget) {
  if (ATarget.Temp.empty()) return;
  ::unlinkat(TempFolderOf(ATarget), TempEntryOf(ATarget), 0);
  if (!ATarget.Aside.empty()) ::unlinkat(ATarget.Folder.Get(), ATarget.Aside.c_str(), AT_REMOVEDIR);
}

// Moves the temporary file into a folder of the saver's own (0700) beside it: a file another
// user is to own waits there for its owner, attributes and mode, out of that user's reach. Given
// its owner in the open folder, the user could open it before its file capability or set-ID bits
// are set and write bytes of its own under them; once it has replaced the file, a write by its
// owner drops them (the kernel's rule).
void MoveTempAside(TSaveTarget& ATarget, const std::string& AFileName) {
  std::string Aside = ATarget.Temp;
  Aside.insert(Aside.size() - 4, "d");  // "<name>.~<pid>-<n>d.tmp": cleaned up like the file
  if (::mkdirat(ATarget.Folder.Get(), Aside.c_str(), 0700) != 0) RaiseCreate(AFileName, errno);
  ATarget.Aside = Aside;
  TSaveFd Folder(::openat(ATarget.Folder.Get(), Aside.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat Info {};
  // Another user's folder put in its place is never used.
  if (Folder.Get() < 0 || ::fstat(Folder.Get(), &Info) != 0 || Info.st_uid != ::geteuid() || (Info.st_mode & 077) != 0)
    RaiseChanged(AFileName);
  if (::renameat(ATarget.Folder.Get(), ATarget.Temp.c_str(), Folder.Get(), AsideEntry) != 0)
    RaiseCreate(AFileName, errno);
  ATarget.AsideFolder = std::move(Folder);
}

}  // namespace

namespace {


TSaveFd OpenFolder(int AAt, const std::string& APath, const std::string& AFileName) {
  TSaveFd Folder(::openat(AAt, APath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Folder.Get() < 0) RaiseCreate(AFileName, errno);
  return Folder;
}

TSaveTarget ResolveTarget(const std::string& AFileName) {
  TSaveTarget Result;
  Result.Path = AFileName;
  Result.Folder = OpenFolder(AT_FDCWD, FolderOf(AFileName), AFileName);
  Result.Name = NameIn(AFileName);
  bool FromProc = false;
  for (int Hops = 0;; ++Hops) {
    if (::fstatat(Result.Folder.Get(), Result.Name.c_str(), &Result.Info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) RaiseCreate(AFileName, errno);
      // Another process's descriptor (/proc/<pid>/fd/N) of a deleted file reads as
      // "<old name> (deleted)": the file is gone, and a new one of that name would be a stray.
      if (FromProc)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". The file it names was deleted");
      return Result;
    }
    if (!S_ISLNK(Result.Info.st_mode)) break;
    if (Hops >= 40) RaiseCreate(AFileName, ELOOP);
    std::string Link(std::size_t(Result.Info.st_size > 0 ? Result.Info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t N = ::readlinkat(Result.Folder.Get(), Result.Name.c_str(), Link.data(), Link.size());
    if (N < 0) RaiseCreate(AFileName, errno);
    struct statfs Fs {};
    FromProc = ::fstatfs(Result.Folder.Get(), &Fs) == 0 && Fs.f_type == PROC_SUPER_MAGIC;
    Link.resize(std::size_t(N));
    const std::filesystem::path Next(Link);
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

// A name for an open descriptor is known by its text (the kernel's lookup would reach the file the
// descriptor has open). A device or FIFO is asked for through the kernel's own lookup, which also
// follows links to the entries under /proc/self/fd that name pipes.
TSaveTarget PrepareTarget(const std::string& AFileName) {
  TSaveTarget Target;
  Target.Descriptor = DescriptorNamed(AFileName);
  if (Target.Descriptor >= 0) {
    Target.Path = AFileName;
    Target.Exists = Target.InPlace = true;
    return Target;
  }
  if (::stat(AFileName.c_str(), &Target.Info) == 0 && !S_ISREG(Target.Info.st_mode) && !S_ISDIR(Target.Info.st_mode)) {
    Target.Path = AFileName;
    Target.Exists = Target.InPlace = true;
    if (::geteuid() == 0 && (Target.Info.st_mode & 0222) == 0) RaiseCreate(AFileName, EACCES);
    return Target;
  }
  Target = ResolveTarget(AFileName);
  if (Target.Descriptor < 0) CheckWritable(Target, AFileName);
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

// Opens a target that is written in place. Returns -1 when a regular file took its place since it
// was looked at: that one is replaced like any other. The open does not wait: a FIFO that no
// process reads is refused at once instead of blocking the save until one does.
int OpenInPlace(const std::string& AFileName) {
  const int Fd = ::open(AFileName.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0 && errno == ENXIO) {
    struct stat Info {};
    if (::stat(AFileName.c_str(), &Info) == 0 && S_ISFIFO(Info.st_mode))
      throw EFCreateError("Cannot create file \"" + AFileName + "\". No process reads the FIFO");
  }
  if (Fd < 0) RaiseCreate(AFileName, errno);
  struct stat Info {};
  if (::fstat(Fd, &Info) == 0 && !S_ISREG(Info.st_mode)) {
    // Writes wait as they would through a plain open.
    const int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
      const int Error = errno;
      ::close(Fd);
      RaiseCreate(AFileName, Error);
    }
    return Fd;
  }
  ::close(Fd);
  return -1;
}

void WriteInPlace(int AFd, TMemoryStream& ABytes, const std::string& AFileName) {
  const auto* Bytes = static_cast<const char*>(ABytes.Memory());
  std::size_t Done = 0;
  const auto Size = std::size_t(ABytes.Size());
  while (Done < Size) {
    const ssize_t N = ::write(AFd, Bytes + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) RaiseCreate(AFileName, N < 0 ? errno : EIO);
    Done += std::size_t(N);
  }
}

// Creates the temporary file in the held folder, exclusively and private to the saver: it keeps
// the saver's owner and mode 0600 until its bytes are whole, so no other user can open it while
// it is written. A name that exists, a planted link among them, is never opened but skipped for
// the next one.
int CreateTemp(TSaveTarget& ATarget, const std::string& AFileName) {
  const std::string Prefix = TempPrefixOf(ATarget.Name, ::fpathconf(ATarget.Folder.Get(), _PC_NAME_MAX));
  for (int Tries = 1;; ++Tries) {
    ATarget.Temp = TempNameWith(Prefix);
    const int Fd = ::openat(ATarget.Folder.Get(), ATarget.Temp.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd >= 0) return Fd;
    if (errno != EEXIST || Tries >= 1000) RaiseCreate(AFileName, errno);
  }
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

// The file now at the target's name in the held folder, opened without following a link; its
// identity is checked against what the name showed. Empty when no file has the name; a name that
// is no longer a regular file (a link planted there, a folder) refuses the save.
std::unique_ptr<TReplaced> OpenReplaced(const TSaveTarget& ATarget, struct stat& AInfo, const std::string& AFileName) {
  if (::fstatat(ATarget.Folder.Get(), ATarget.Name.c_str(), &AInfo, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return nullptr;
    RaiseCreate(AFileName, errno);
  }
  if (!S_ISREG(AInfo.st_mode)) RaiseChanged(AFileName);
  TSaveFd Fd(::openat(ATarget.Folder.Get(), ATarget.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat Opened {};
  if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Opened) != 0 || !S_ISREG(Opened.st_mode) || Opened.st_dev != AInfo.st_dev ||
      Opened.st_ino != AInfo.st_ino)
    RaiseChanged(AFileName);
  AInfo = Opened;
  // The same file opened for reading through its descriptor, where the process may read it (by
  // its name where /proc is missing, checked to be the same file again).
  TSaveFd Readable(::open(("/proc/self/fd/" + std::to_string(Fd.Get())).c_str(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (Readable.Get() < 0 && errno == ENOENT)
    Readable.Reset(::openat(ATarget.Folder.Get(), ATarget.Name.c_str(),
                            O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (Readable.Get() >= 0 && ::fstat(Readable.Get(), &Opened) == 0 && Opened.st_dev == AInfo.st_dev &&
      Opened.st_ino == AInfo.st_ino)
    return std::make_unique<TReplaced>(std::move(Readable), true);
  return std::make_unique<TReplaced>(std::move(Fd), false);
}

// True while the name in the held folder is the file AInfo describes (or, for none, no file).
bool StillAtName(const TSaveTarget& ATarget, const struct stat* AInfo) {
  struct stat Now {};
  if (::fstatat(ATarget.Folder.Get(), ATarget.Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && AInfo == nullptr;
  return AInfo != nullptr && Now.st_dev == AInfo->st_dev && Now.st_ino == AInfo->st_ino;
}

// Flushes the directory entry of the rename too, so a crash right after the save keeps one of the
// two files whole.
void SyncFolder(const TSaveTarget& ATarget) {
  const TSaveFd Fd(::openat(ATarget.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Fd.Get() >= 0) ::fsync(Fd.Get());
}

// Replaces the file at the name with the temporary file, whose bytes are whole and synced. The
// file found at the name now gives the new one its owner and group, then its extended attributes
// (its ACL among them; the owner change drops file capabilities, so they come after it) and mode,
// all read from its descriptor; a new name gets what creating the file would make (0666 less the
// umask; the file stays private when the mask cannot be read). Only then does the temporary file
// stop being the saver's alone, and these reach the disk too. The name is checked to still be that file (or none) right before
// the rename; saves of this process take turns here.
void ReplaceTarget(int AFd, TSaveTarget& ATarget, const std::string& AFileName) {
  static std::mutex Replacing;
  const std::lock_guard Guard(Replacing);
  struct stat Info {};
  const std::unique_ptr<TReplaced> Old = OpenReplaced(ATarget, Info, AFileName);
  if (Old) {
    if (::geteuid() == 0 && (Info.st_mode & 0222) == 0) RaiseCreate(AFileName, EACCES);
    if (Info.st_uid != ::geteuid()) MoveTempAside(ATarget, AFileName);
    if (::fchown(AFd, Info.st_uid, Info.st_gid) != 0) RaiseCreate(AFileName, errno);
    // The ACL sets the group bits to its mask; the old mode, set after it, holds the same mask.
    CopyAttributes(AFd, *Old, AFileName);
    // A file without an ACL keeps none: the one the folder's default gave the temporary would
    // grant its named users what the group bits allow once the old mode is set.
    if (Old->Get(AccessAclName, nullptr, 0) < 0 && ::fremovexattr(AFd, AccessAclName) != 0 && errno != ENODATA &&
        errno != ENOTSUP)
      RaiseCreate(AFileName, errno);
    if (::fchmod(AFd, Info.st_mode & 07777) != 0) RaiseCreate(AFileName, errno);
  } else if (mode_t Mask = 0; ReadUmask(Mask)) {
    if (::fchmod(AFd, 0666 & ~Mask) != 0) RaiseCreate(AFileName, errno);
  }
  if (::fsync(AFd) != 0) RaiseCreate(AFileName, errno);
  if (!StillAtName(ATarget, Old ? &Info : nullptr)) RaiseChanged(AFileName);
  const int Folder = ATarget.Folder.Get(), FromFolder = TempFolderOf(ATarget);
  const char* From = TempEntryOf(ATarget);
  const char* To = ATarget.Name.c_str();
  // A new name is never taken from a file made there meanwhile.
  int Renamed = Old ? ::renameat(FromFolder, From, Folder, To)
                    : ::renameat2(FromFolder, From, Folder, To, RENAME_NOREPLACE);
  if (Renamed != 0 && !Old && errno == EINVAL) {  // a file system that cannot refuse an existing name
    if (!StillAtName(ATarget, nullptr)) RaiseChanged(AFileName);
    Renamed = ::renameat(FromFolder, From, Folder, To);
  }
  if (Renamed != 0 && !Old && errno == EEXIST) RaiseChanged(AFileName);
  if (Renamed != 0) RaiseCreate(AFileName, errno);
  ATarget.Temp.clear();
  if (!ATarget.Aside.empty()) ::unlinkat(Folder, ATarget.Aside.c_str(), AT_REMOVEDIR);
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
  if (Old.st_nlink == 0 || !StillAtName(ASaved, &Old)) RaiseChanged(AFileName);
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

// Removes the temporary files of a file of the prefix in the folder that processes no longer
// running left behind.
void RemoveStaleTempFilesIn(int AFolder, const std::string& APrefix) {
  const int Fd = ::openat(AFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  DIR* D = ::fdopendir(Fd);
  if (!D) {
    ::close(Fd);
    return;
  }
  const std::string Prefix = APrefix + ".~";
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.size() <= Prefix.size() + 4 || Name.compare(0, Prefix.size(), Prefix) != 0 ||
        Name.compare(Name.size() - 4, 4, ".tmp") != 0)
      continue;
    // "<name>.~<pid>-<n>.tmp": only a process that is gone leaves its file for good.
    const std::size_t Dash = Name.find('-', Prefix.size());
    if (Dash == std::string::npos || Dash == Prefix.size()) continue;
    const std::string Pid = Name.substr(Prefix.size(), Dash - Prefix.size());
    if (Pid.size() > 9 || Pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const long Id = std::stol(Pid);
    if (Id <= 0 || Id == ::getpid()) continue;
    if (::kill(pid_t(Id), 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(AFolder, Name.c_str(), 0) == 0 || errno != EISDIR) continue;
    // A folder the file waited in.
    const TSaveFd Aside(::openat(AFolder, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (Aside.Get() >= 0) ::unlinkat(Aside.Get(), AsideEntry, 0);
    ::unlinkat(AFolder, Name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(D);
}

}  // namespace

std::string TempFileNameBeside(const std::string& AFileName) { return TempNameFor(AFileName); }

void RemoveStaleTempFiles(const std::string& AFileName) {
  try {
    const TSaveTarget Target = ResolveTarget(AFileName);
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
    FInPlace = OpenInPlace(AFileName);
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
  const std::filesystem::path Folder = std::filesystem::path(FTarget->Path).parent_path();
  FTempName = Folder.empty() ? FTarget->Temp : (Folder / FTarget->Temp).string();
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
    // The bytes reach the disk before the file takes the name.
    if (::fsync(Temp) != 0) RaiseCreate(FFileName, errno);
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
