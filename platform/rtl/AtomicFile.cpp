#include "rtl/AtomicFile.h"

#include <fcntl.h>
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

void SaveFileAtomically(const std::string& AFileName, const std::function<void(TStream&)>& AWrite) {
  const std::string Temp = TempFileNameBeside(AFileName);
  try {
    {
      TFileStream File(Temp, fmCreate);
      AWrite(File);
      if (::fsync(File.Handle()) != 0) RaiseCreate(AFileName, errno);
    }
    if (std::rename(Temp.c_str(), AFileName.c_str()) != 0) RaiseCreate(AFileName, errno);
  } catch (...) {
    std::remove(Temp.c_str());
    throw;
  }
  SyncDirectoryOf(AFileName);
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
