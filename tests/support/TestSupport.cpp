#include "support/TestSupport.h"

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rtl/Threads.h"

namespace Vexaris::Testing {

bool PumpUntil(const std::function<bool()>& APredicate, std::uint32_t ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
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
  std::locale::global(FPreviousCpp);
  std::setlocale(LC_ALL, FPreviousC.c_str());
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexaris-test-XXXXXX").string();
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

}  // namespace Vexaris::Testing
