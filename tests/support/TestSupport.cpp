/*
 * Gives tests timed draining of the main-thread queue, scoped changes to the locale and the file
 * system, whole-file reads and writes, and a pipe emptied by its own thread. The scoped types make
 * their change in the constructor, which raises when it cannot, and undo it in the destructor.
 */
#include "support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "rtl/Threads.h"

namespace Vexaris::Testing {

bool PumpUntil(const std::function<bool()>& APredicate, std::uint32_t ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  // The predicate is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0, and the last drain's effect is still seen.
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    TThread::CheckSynchronize(1);
  }
  return true;
}

void PumpFor(std::uint32_t AMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (std::chrono::steady_clock::now() < end) TThread::CheckSynchronize(1);
}

void PumpPending() { TThread::CheckSynchronize(0); }

TCommaDecimalLocale::TCommaDecimalLocale() {
  // A null name only asks. The answer is copied at once because a later setlocale may overwrite
  // it.
  const char* Previous = std::setlocale(LC_ALL, nullptr);
  FPreviousC = Previous ? Previous : "C";
  const char* Name = nullptr;
  for (const char* Candidate : {"de_DE.UTF-8", "de_DE.utf8"})
    if (std::setlocale(LC_ALL, Candidate)) {
      Name = Candidate;
      break;
    }
  if (!Name || std::localeconv()->decimal_point[0] != ',')
    throw std::runtime_error("the locale de_DE.UTF-8 is missing (scripts/deps.sh generates it)");
  FPreviousCpp = std::locale::global(std::locale(Name));
}

TCommaDecimalLocale::~TCommaDecimalLocale() {
  // Setting a named global C++ locale sets the C locale too, so the saved C name has to be
  // restored last.
  std::locale::global(FPreviousCpp);
  std::setlocale(LC_ALL, FPreviousC.c_str());
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexaris-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::string ReadFileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

std::vector<std::string> PlantLinksAtTempNames(const std::string& ATarget, const std::string& AVictim, int ACount) {
  // "<name>.~<pid>-<n>.tmp", and "<name>.~<pid>-<n>d.tmp" for a folder the file may wait in.
  const std::string Head = ATarget + ".~" + std::to_string(::getpid()) + "-";
  std::vector<std::string> Links;
  for (int I = 0; I < ACount; ++I)
    for (const char* End : {".tmp", "d.tmp"}) {
      // For target "a.xml", process 42 and count 0 the links are "a.xml.~42-0.tmp" and
      // "a.xml.~42-0d.tmp".
      Links.push_back(Head + std::to_string(I) + End);
      if (::symlink(AVictim.c_str(), Links.back().c_str()) != 0) throw std::runtime_error("cannot plant " + Links.back());
    }
  return Links;
}

TPipeReader::TPipeReader(const std::string& AFifo) : FPath(AFifo) {
  if (AFifo.empty()) {
    int Ends[2];
    if (::pipe2(Ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    FRead = Ends[0];
    FWrite = Ends[1];
    FPath = "/proc/self/fd/" + std::to_string(FWrite);
  } else {
    // A non-blocking open for reading returns without a writer, and the write open then finds a
    // reader. Blocking mode comes back afterwards so that read waits for data.
    FRead = ::open(AFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FWrite = FRead < 0 ? -1 : ::open(AFifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (FWrite < 0) throw std::runtime_error("cannot open the FIFO " + AFifo);
    ::fcntl(FRead, F_SETFL, ::fcntl(FRead, F_GETFL) & ~O_NONBLOCK);
  }
  FThread = std::thread([this] {
    char Buffer[4096];
    for (;;) {
      const ssize_t N = ::read(FRead, Buffer, sizeof Buffer);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      FBytes.append(Buffer, std::size_t(N));
    }
  });
}

std::string TPipeReader::Finish() {
  // Our write end must close before the join: read reports the end only when no write end is left.
  // The -1 lets the destructor call this again.
  if (FWrite >= 0) ::close(std::exchange(FWrite, -1));
  if (FThread.joinable()) FThread.join();
  return FBytes;
}

TPipeReader::~TPipeReader() {
  Finish();
  if (FRead >= 0) ::close(FRead);
}

}  // namespace Vexaris::Testing
