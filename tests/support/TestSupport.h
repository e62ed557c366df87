#pragma once
// Helpers shared by the test suites.
#include <cstdint>
#include <functional>
#include <string>

namespace Vexaris::Testing {

// Drains the main-thread queue until APredicate holds or ATimeoutMs passes (real time).
bool PumpUntil(const std::function<bool()>& APredicate, std::uint32_t ATimeoutMs = 5000);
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

std::string ReadFileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, const std::string& ABytes);

}  // namespace Vexaris::Testing
