#pragma once
// Shared pieces of the asset-package tests: a temporary folder with a manager, small images and
// package files written by an independent tool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assets/Vexaris.AssetsManager.h"
#include "platform/ZipTestSupport.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {

// PNG bytes of an AW x AH image filled with AColor.
inline std::string PngBytes(int AW, int AH, TAlphaColor AColor) {
  TBitmap B(AW, AH);
  B.Clear(AColor);
  const std::vector<std::uint8_t> Bytes = B.SaveToBytes(".png");
  return std::string(Bytes.begin(), Bytes.end());
}

inline TAlphaColor PixelOf(TBitmap& ABitmap, int AX, int AY) {
  TBitmapData Data;
  if (!ABitmap.Map(TMapAccess::Read, Data)) return 0;
  const TAlphaColor C = Data.GetPixel(AX, AY);
  ABitmap.Unmap(Data);
  return C;
}

class TAssetsFixture : public ::testing::Test {
protected:
  TTempDir Dir;
  std::unique_ptr<TVexarisAssetsManager> Manager = std::make_unique<TVexarisAssetsManager>(nullptr);

  // The manager goes first: its packages may still call handlers that use the fixture.
  void TearDown() override { Manager.reset(); }

  std::string WriteFile(const std::string& AName, const std::string& ABytes) {
    const std::string Path = Dir.File(AName);
    WriteFileBytes(Path, ABytes);
    return Path;
  }

  // A fresh manager and package reading APath.
  TVexarisAssetsPackage* Reopen(const std::string& APath) {
    Manager = std::make_unique<TVexarisAssetsManager>(nullptr);
    return Manager->LoadPackageFromFile(APath);
  }
};

}  // namespace Vexaris::Testing
