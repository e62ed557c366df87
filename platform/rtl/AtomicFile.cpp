#include "rtl/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace Vexaris {

namespace {

[[noreturn]] void RaiseCreate(const std::string& AFileName, int AError) {
  throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(AError));
}

// Flushes the directory entry of the rename too, so a crash right after the save keeps one of the
// two files whole.
void SyncDirectoryOf(const std::string& AFileName) {
  std::filesystem::path Dir = std::filesystem::path(AFileName).parent_path();
  if (Dir.empty()) Dir = ".";
  const int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

}  // namespace

std::string TempFileNameBeside(const std::string& AFileName) {
  static std::atomic<unsigned> Counter{0};
  return AFileName + ".~" + std::to_string(::getpid()) + "-" + std::to_string(Counter++) + ".tmp";
}

void RemoveStaleTempFiles(const std::string& AFileName) {
  const std::filesystem::path Path(AFileName);
  std::string Dir = Path.parent_path().string();
  if (Dir.empty()) Dir = ".";
  const std::string Prefix = Path.filename().string() + ".~";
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
  RemoveStaleTempFiles(AFileName);
  FTempName = TempFileNameBeside(AFileName);
  FStream = std::make_unique<TFileStream>(FTempName, fmCreate);
}

TAtomicFile::~TAtomicFile() {
  if (FDone) return;
  FStream.reset();
  std::remove(FTempName.c_str());
}

void TAtomicFile::SetMode(unsigned AMode) {
  if (FStream) ::fchmod(FStream->Handle(), mode_t(AMode & 07777));
}

void TAtomicFile::Commit() {
  if (FDone || !FStream) throw EFCreateError("Cannot create file \"" + FFileName + "\". The save was already ended");
  try {
    if (::fsync(FStream->Handle()) != 0) RaiseCreate(FFileName, errno);
    FStream.reset();
    if (std::rename(FTempName.c_str(), FFileName.c_str()) != 0) RaiseCreate(FFileName, errno);
  } catch (...) {
    FStream.reset();
    std::remove(FTempName.c_str());
    FDone = true;
    throw;
  }
  FDone = true;
  SyncDirectoryOf(FFileName);
}

void SaveFileAtomically(const std::string& AFileName, const std::function<void(TStream&)>& AWrite) {
  TAtomicFile File(AFileName);
  AWrite(File.Stream());
  File.Commit();
}

bool SaveFileAtomicallyByName(const std::string& AFileName,
                              const std::function<bool(const std::string& ATempName)>& AWrite) {
  const std::string Temp = TempFileNameBeside(AFileName);
  try {
    if (!AWrite(Temp)) {
      std::remove(Temp.c_str());
      return false;
    }
    // fsync reaches the file's data through any descriptor of it.
    const int Fd = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) RaiseCreate(AFileName, errno);
    const int Synced = ::fsync(Fd);
    const int Error = errno;
    ::close(Fd);
    if (Synced != 0) RaiseCreate(AFileName, Error);
    if (std::rename(Temp.c_str(), AFileName.c_str()) != 0) RaiseCreate(AFileName, errno);
  } catch (...) {
    std::remove(Temp.c_str());
    throw;
  }
  SyncDirectoryOf(AFileName);
  return true;
}

void SaveFileAtomically(const std::string& AFileName, const std::string& ABytes) {
  SaveFileAtomically(AFileName, [&](TStream& S) {
    if (!ABytes.empty()) S.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
  });
}

}  // namespace Vexaris
