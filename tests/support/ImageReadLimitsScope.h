#pragma once
// The process's image read limit set for a scope, the earlier one back afterwards; and the image
// files that ship with the tests and the fuzz seeds, for checks that every one still reads.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/ImageReadLimits.h"

namespace Vexaris::Testing {

class TImageReadLimitsScope {
public:
  explicit TImageReadLimitsScope(std::uint64_t APixels) : FOld(ImageReadLimits()) {
    TImageReadLimits Limits;
    Limits.Pixels = APixels;
    SetImageReadLimits(Limits);
  }
  ~TImageReadLimitsScope() { SetImageReadLimits(FOld); }
  TImageReadLimitsScope(const TImageReadLimitsScope&) = delete;
  TImageReadLimitsScope& operator=(const TImageReadLimitsScope&) = delete;

private:
  TImageReadLimits FOld;
};

// Every file under the test data whose extension is one of AExtensions, and every seed of the
// named fuzz corpora, sorted.
inline std::vector<std::string> ImageFilesOf(const std::vector<std::string>& AExtensions,
                                             const std::vector<std::string>& ACorpora) {
  namespace fs = std::filesystem;
  std::vector<std::string> Files;
  const fs::path Data(VEXARIS_TEST_DATA);
  for (const auto& Entry : fs::recursive_directory_iterator(Data)) {
    std::string Ext = Entry.path().extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    if (Entry.is_regular_file() && std::find(AExtensions.begin(), AExtensions.end(), Ext) != AExtensions.end())
      Files.push_back(Entry.path().string());
  }
  for (const std::string& Corpus : ACorpora)
    for (const auto& Entry : fs::directory_iterator(Data / ".." / ".." / "fuzz" / "corpus" / Corpus))
      if (Entry.is_regular_file()) Files.push_back(Entry.path().string());
  std::sort(Files.begin(), Files.end());
  return Files;
}

}  // namespace Vexaris::Testing
