#pragma once
// Helpers shared by the test suites.
#include <cstdint>
#include <functional>
#include <locale>
#include <string>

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

std::string ReadFileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, const std::string& ABytes);

}  // namespace Vexaris::Testing
