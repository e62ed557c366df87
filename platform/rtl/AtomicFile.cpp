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

std::string FolderOf(const std::string& APath) {
  const std::string Dir = std::filesystem::path(APath).parent_path().string();
  return Dir.empty() ? "." : Dir;
}

// Room kept for ".~<pid>-<counter>.tmp" behind the file name (two 10-digit numbers).
constexpr std::size_t TempSuffixRoom = 32;

// The file name part a temporary name starts with: the whole name, or for names near the file
// system's limit a prefix cut at a character boundary, so every legal name can be saved.
std::string TempPrefixOf(const std::string& APath) {
  std::string Base = std::filesystem::path(APath).filename().string();
  long Limit = ::pathconf(FolderOf(APath).c_str(), _PC_NAME_MAX);
  if (Limit <= 0) Limit = NAME_MAX;
  const std::size_t Keep = std::size_t(Limit) > TempSuffixRoom ? std::size_t(Limit) - TempSuffixRoom : 1;
  if (Base.size() > Keep) {
    std::size_t Cut = Keep;
    while (Cut > 1 && (static_cast<unsigned char>(Base[Cut]) & 0xC0) == 0x80) --Cut;
    Base.resize(Cut);
  }
  return Base;
}

std::string TempNameFor(const std::string& APath) {
  static std::atomic<unsigned> Counter{0};
  const std::filesystem::path Dir = std::filesystem::path(APath).parent_path();
  const std::string Name =
      TempPrefixOf(APath) + ".~" + std::to_string(::getpid()) + "-" + std::to_string(Counter++) + ".tmp";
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

// The old file's extended attributes (its access ACL among them, as system.posix_acl_access)
// onto the temporary. A file system without them, or a name the process may not set (security.*,
// trusted.* without the privilege), is skipped; any other failure fails the save.
void CopyAttributes(int AFd, const std::string& AFrom, const std::string& AFileName) {
  std::vector<char> Names;
  for (;;) {
    const ssize_t Size = ::listxattr(AFrom.c_str(), nullptr, 0);
    if (Size < 0 && (errno == ENOTSUP || errno == ENOENT)) return;
    if (Size < 0) RaiseCreate(AFileName, errno);
    Names.resize(std::size_t(Size));
    const ssize_t Got = Size == 0 ? 0 : ::listxattr(AFrom.c_str(), Names.data(), Names.size());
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
      const ssize_t Size = ::getxattr(AFrom.c_str(), Attribute, nullptr, 0);
      if (Size < 0) break;
      Value.resize(std::size_t(Size));
      Got = Size == 0 ? 0 : ::getxattr(AFrom.c_str(), Attribute, Value.data(), Value.size());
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

bool HasAccessAcl(const std::string& APath) { return ::getxattr(APath.c_str(), AccessAclName, nullptr, 0) >= 0; }

}  // namespace

// The file a save replaces: a symbolic link is followed to the file it names (also when that file
// does not exist yet), so the link stays and its target gets the new bytes.
struct TSaveTarget {
  std::string Path;
  bool Exists = false;
  bool InPlace = false;  // not a regular file: written through, never replaced
  int Descriptor = -1;   // the name stands for this open descriptor: written through it
  struct stat Info {};
};

namespace {

// True for a name on /proc, whose links name what a process has open rather than a path.
bool OnProcFs(const std::string& APath) {
  struct statfs Info {};
  return ::statfs(FolderOf(APath).c_str(), &Info) == 0 && Info.f_type == PROC_SUPER_MAGIC;
}

TSaveTarget ResolveTarget(const std::string& AFileName) {
  TSaveTarget Result;
  Result.Path = AFileName;
  bool FromProc = false;
  for (int Hops = 0;; ++Hops) {
    if (::lstat(Result.Path.c_str(), &Result.Info) != 0) {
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
    const ssize_t N = ::readlink(Result.Path.c_str(), Link.data(), Link.size());
    if (N < 0) RaiseCreate(AFileName, errno);
    FromProc = OnProcFs(Result.Path);
    Link.resize(std::size_t(N));
    const std::filesystem::path Next(Link);
    Result.Path = Next.is_absolute() ? Link : (std::filesystem::path(Result.Path).parent_path() / Next).string();
    // A link to /dev/stdout: the descriptor, never the file it has open.
    Result.Descriptor = DescriptorNamed(Result.Path);
    if (Result.Descriptor >= 0) {
      Result.Exists = Result.InPlace = true;
      return Result;
    }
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
  if (::faccessat(AT_FDCWD, ATarget.Path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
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
    CheckWritable(Target, AFileName);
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
// was looked at: that one is replaced like any other.
int OpenInPlace(const std::string& AFileName) {
  const int Fd = ::open(AFileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) RaiseCreate(AFileName, errno);
  struct stat Info {};
  if (::fstat(Fd, &Info) == 0 && !S_ISREG(Info.st_mode)) return Fd;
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

// Creates the temporary file exclusively and private to its owner (the target's mode comes at
// Commit, once the bytes are whole): a name that exists, a planted link among them, is never
// opened but skipped for the next one.
int CreateTemp(const std::string& ATargetPath, std::string& ATempName, const std::string& AFileName) {
  for (int Tries = 1;; ++Tries) {
    ATempName = TempNameFor(ATargetPath);
    const int Fd = ::open(ATempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd >= 0) return Fd;
    if (errno != EEXIST || Tries >= 1000) RaiseCreate(AFileName, errno);
  }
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

// The new file takes the old one's extended attributes (its ACL among them) and mode (its owner
// and group it took when it was made); a new name gets what creating the file would make (0666
// less the umask; the file stays private when the mask cannot be read). Both are set before the
// rename, so the file is never open to others while it is not whole. Then its bytes reach the disk.
void FinishTemp(int AFd, const TSaveTarget& ATarget, const std::string& AFileName) {
  if (ATarget.Exists) {
    // The ACL sets the group bits to its mask; the old mode, set after it, holds the same mask.
    CopyAttributes(AFd, ATarget.Path, AFileName);
    // A file without an ACL keeps none: the one the folder's default gave the temporary would
    // grant its named users what the group bits allow once the old mode is set.
    if (!HasAccessAcl(ATarget.Path) && ::fremovexattr(AFd, AccessAclName) != 0 && errno != ENODATA &&
        errno != ENOTSUP)
      RaiseCreate(AFileName, errno);
    if (::fchmod(AFd, ATarget.Info.st_mode & 07777) != 0) RaiseCreate(AFileName, errno);
  } else if (mode_t Mask = 0; ReadUmask(Mask)) {
    if (::fchmod(AFd, 0666 & ~Mask) != 0) RaiseCreate(AFileName, errno);
  }
  if (::fsync(AFd) != 0) RaiseCreate(AFileName, errno);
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

// Flushes the directory entry of the rename too, so a crash right after the save keeps one of the
// two files whole.
void SyncDirectoryOf(const std::string& APath) {
  const int Fd = ::open(FolderOf(APath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

void ReplaceTarget(const std::string& ATemp, const TSaveTarget& ATarget, const std::string& AFileName) {
  if (std::rename(ATemp.c_str(), ATarget.Path.c_str()) != 0) RaiseCreate(AFileName, errno);
  SyncDirectoryOf(ATarget.Path);
}

// The old file opened to be written over in place, when the new one could not be given its owner
// and group: the same file, so they stay, and its mode, ACL, other attributes and hard links too.
// Returns -1 (and sets errno) when it cannot be opened for writing; a file other than the one
// looked at (replaced meanwhile, or a link planted at its name) is refused.
int OpenToWriteOver(const TSaveTarget& ATarget, const std::string& AFileName) {
  const int Fd = ::open(ATarget.Path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
// Space is reserved first where the file system can, so a full disk refuses the save before the
// old bytes are touched. Saves of this process never mix their bytes in one file.
void WriteOver(int ATemp, int ATarget, const std::string& AFileName) {
  static std::mutex Writing;
  const std::lock_guard Guard(Writing);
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

}  // namespace

std::string TempFileNameBeside(const std::string& AFileName) { return TempNameFor(AFileName); }

void RemoveStaleTempFiles(const std::string& AFileName) {
  std::string Path = AFileName;
  try {
    Path = ResolveTarget(AFileName).Path;
  } catch (const EFCreateError&) {
  }
  const std::string Dir = FolderOf(Path);
  const std::string Prefix = TempPrefixOf(Path) + ".~";
  DIR* D = ::opendir(Dir.c_str());
  if (!D) return;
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
    ::unlink((Dir + "/" + Name).c_str());
  }
  ::closedir(D);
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
  RemoveStaleTempFiles(FTarget->Path);
  // Made here, so a failure names the user's file; the stream keeps the descriptor it was made on
  // and names the user's file in its errors too.
  const int Fd = CreateTemp(FTarget->Path, FTempName, FFileName);
  FStream = std::make_unique<TSaveStream>(Fd, FFileName);
  // A file that the new one could not be given the owner and group of (a saver who may write
  // the file but is not its owner, nor the superuser) is written over in place at Commit: the
  // temporary file then only holds the bytes until they are whole.
  if (FTarget->Exists && ::fchown(Fd, FTarget->Info.st_uid, FTarget->Info.st_gid) != 0) try {
      FOverwrite = OpenToWriteOver(*FTarget, FFileName);
    } catch (...) {
      FStream.reset();
      std::remove(FTempName.c_str());
      throw;
    }
}

TAtomicFile::~TAtomicFile() {
  if (FInPlace >= 0) ::close(FInPlace);
  if (FOverwrite >= 0) ::close(FOverwrite);
  if (FDone) return;
  FStream.reset();
  if (!FTempName.empty()) std::remove(FTempName.c_str());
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
  if (FOverwrite >= 0) {
    const int Target = std::exchange(FOverwrite, -1);
    try {
      WriteOver(static_cast<TFileStream&>(*FStream).Handle(), Target, FFileName);
    } catch (...) {
      ::close(Target);
      FStream.reset();
      std::remove(FTempName.c_str());
      throw;
    }
    FStream.reset();
    std::remove(FTempName.c_str());
    if (::close(Target) != 0 && errno != EINTR) RaiseCreate(FFileName, errno);
    return;
  }
  try {
    FinishTemp(static_cast<TFileStream&>(*FStream).Handle(), *FTarget, FFileName);
    FStream.reset();
    ReplaceTarget(FTempName, *FTarget, FFileName);
  } catch (...) {
    FStream.reset();
    std::remove(FTempName.c_str());
    throw;
  }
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
