#pragma once
// Helpers shared by the test suites.
#include <cstdint>
#include <functional>
#include <locale>
#include <string>
#include <thread>
#include <vector>

// A test that pushes bodies of a gibibyte or a million vertices through one thread checks sizes
// and bounds, not threads: under the thread sanitizer it takes minutes and shows nothing that
// sanitizer looks for, so it runs in the address build only.
#if defined(__SANITIZE_THREAD__)
#define VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN() GTEST_SKIP() << "one thread's bulk work: run in the address build"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN() GTEST_SKIP() << "one thread's bulk work: run in the address build"
#endif
#endif
#ifndef VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN
#define VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN() (void)0
#endif

namespace Vexaris::Testing {

// Drains the main-thread queue until APredicate holds or ATimeoutMs passes (real time).
bool PumpUntil(const std::function<bool()>& APredicate, std::uint32_t ATimeoutMs = 5000);
// Drains the main-thread queue for AMs milliseconds (real time), letting worker threads run a
// few rounds meanwhile.
void PumpFor(std::uint32_t AMs);
// Drains whatever is queued now.
void PumpPending();

// A fresh empty directory under the system's temporary folder, removed with the object.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

// Switches the process (C and C++ locales) to German, whose decimal separator is a comma, for the
// object's lifetime. Raises when the machine lacks the locale (scripts/deps.sh generates it), so a
// test that relies on it fails instead of silently testing nothing.
class TCommaDecimalLocale {
public:
  TCommaDecimalLocale();
  ~TCommaDecimalLocale();
  TCommaDecimalLocale(const TCommaDecimalLocale&) = delete;
  TCommaDecimalLocale& operator=(const TCommaDecimalLocale&) = delete;

private:
  std::string FPreviousC;
  std::locale FPreviousCpp;
};

// Symbolic links to AVictim at the temporary names of ATarget that this process's saves would
// take if their names counted up (counts 0 to ACount-1, files and the folders they may wait in),
// as someone who may write the folder could plant them.
std::vector<std::string> PlantLinksAtTempNames(const std::string& ATarget, const std::string& AVictim, int ACount);

// A reader draining a named FIFO (AFifo) or, without a name, an anonymous pipe whose write end is
// reached through Path() (/proc/self/fd/N, as /dev/stdout names a pipe). The reader holds a write
// end of its own until Finish, so it neither blocks a writer's open nor waits forever when no
// writer ever comes; Finish returns everything written.
class TPipeReader {
public:
  explicit TPipeReader(const std::string& AFifo = {});
  ~TPipeReader();
  TPipeReader(const TPipeReader&) = delete;
  TPipeReader& operator=(const TPipeReader&) = delete;
  const std::string& Path() const { return FPath; }
  std::string Finish();

private:
  std::string FPath;
  int FRead = -1;
  int FWrite = -1;
  std::string FBytes;
  std::thread FThread;
};

std::string ReadFileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, const std::string& ABytes);

}  // namespace Vexaris::Testing
