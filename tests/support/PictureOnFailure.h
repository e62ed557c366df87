#pragma once
// Keeping the picture of a failed case: while a TPictureOnFailure lives (one case of a table), a
// failure recorded by the test makes it write the picture as <temp>/vexaris-frames/<name>.png when
// it goes, and say where.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "ui/Bitmap.h"

namespace Vexaris::Testing {

class TPictureOnFailure {
public:
  // APicture is asked only when a failure was recorded; nullptr writes nothing.
  TPictureOnFailure(std::function<const TBitmap*()> APicture, std::string AName)
      : FPicture(std::move(APicture)), FName(std::move(AName)), FParts(Result()->total_part_count()) {}
  ~TPictureOnFailure() {
    bool Failed = false;
    for (int I = FParts; I < Result()->total_part_count(); ++I) Failed = Failed || Result()->GetTestPartResult(I).failed();
    if (!Failed) return;
    std::string File = FName;
    for (char& C : File)
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-') C = '_';
    std::error_code Error;
    const std::filesystem::path Dir = std::filesystem::temp_directory_path(Error) / "vexaris-frames";
    std::filesystem::create_directories(Dir, Error);
    const std::filesystem::path Path = Dir / (File + ".png");
    // Nothing raised out of a destructor: a picture that cannot be written is only reported.
    try {
      const TBitmap* Picture = FPicture();
      if (!Picture) return;
      Picture->SaveToFile(Path.string());
      std::printf("  picture written to %s\n", Path.string().c_str());
    } catch (const std::exception& E) {
      std::printf("  picture not written to %s: %s\n", Path.string().c_str(), E.what());
    }
  }
  TPictureOnFailure(const TPictureOnFailure&) = delete;
  TPictureOnFailure& operator=(const TPictureOnFailure&) = delete;

private:
  static const ::testing::TestResult* Result() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result();
  }
  std::function<const TBitmap*()> FPicture;
  std::string FName;
  int FParts;
};

}  // namespace Vexaris::Testing
