/*
 * Sets up small headless scenes for the render pass tests and turns what they draw into numbers
 * and pictures to check. SetUp builds an application and a form; a test then calls MakeViewport,
 * adds cubes and calls Paint, after which Pixel and ExpectGolden read the form's bitmap.
 * MakeViewport has to come before AddCube, which parents its cube to FViewport. The free functions
 * work on float pixels read straight from GL textures, so they need a current GL context only
 * where they call gl.
 */
#include "passes/scene/SceneFixture.h"

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "gfx/opengl/GLDispatch.h"

using namespace Vexaris;

namespace VexarisTest {

namespace fs = std::filesystem;

int Red(std::uint32_t C) { return int((C >> 16) & 0xFF); }
int Green(std::uint32_t C) { return int((C >> 8) & 0xFF); }
int Blue(std::uint32_t C) { return int(C & 0xFF); }
// Integer weights that add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000 = 76,
// rounded down.
int Luma(std::uint32_t C) { return (Red(C) * 299 + Green(C) * 587 + Blue(C) * 114) / 1000; }

void SidePassScene::SetUp() {
  GLTest::SetUp();
  NewForm();
}

void SidePassScene::NewForm() {
  // The old application goes before a new one is made, and the scene pointers are cleared because
  // they would otherwise still refer to the previous scene.
  FApp.reset();
  FViewport = nullptr;
  FCamera = nullptr;
  FLookAt = nullptr;
  FLight = nullptr;
  FApp = std::make_unique<TApplication>();
  FApp->SetHeadless(true);
  FForm = new TForm(FApp.get());
  FForm->SetClientSize(Size, Size);
  FForm->SetFill(0xFF000000);
}

void SidePassScene::TearDown() {
  // Reverse order of SetUp: the application is destroyed before the GL base fixture is torn down.
  FApp.reset();
  GLTest::TearDown();
}

TVexarisViewport* SidePassScene::MakeViewport(const TPoint3D& AEye) {
  auto* V = new TVexarisViewport(FForm);
  V->SetUseFixedFrameRate(false);
  V->SetAlign(TAlignLayout::None);  // sized by the tests, not by the form
  V->SetSize(Size, Size);
  V->SetFXAA(0);
  V->SetMultisample(TMultisample::None);
  FLookAt = new TDummy(FForm);
  FLookAt->SetParent(V);
  FCamera = new TCamera(FForm);
  FCamera->Position().SetPoint(AEye);
  FCamera->SetTarget(FLookAt);
  FCamera->SetParent(V);
  FLight = new TLight(FForm);
  FLight->SetParent(V);
  V->SetCamera(FCamera);
  V->SetUsingDesignCamera(false);
  FViewport = V;
  return V;
}

TVexarisDefaultMaterialSource* SidePassScene::AddMaterial(TAlphaColor AColor, bool ALit) {
  auto* M = new TVexarisDefaultMaterialSource(FForm);
  M->SetColor(AColor);
  M->SetUseLighting(ALit);
  // An unlit material carries its colour as emissive over black ambient, so the light does not
  // shade it.
  if (!ALit) {
    M->SetEmissive(AColor);
    M->SetAmbient(0xFF000000);
  }
  return M;
}

TVexarisCube* SidePassScene::AddCube(const TPoint3D& APos, const TPoint3D& ASize, TAlphaColor AColor, bool ALit) {
  auto* C = new TVexarisCube(FForm);
  C->Position().SetPoint(APos);
  C->SetWidth(ASize.X);
  C->SetHeight(ASize.Y);
  C->SetDepth(ASize.Z);
  C->SetMaterialSource(AddMaterial(AColor, ALit));
  C->SetParent(FViewport);
  return C;
}

const TBitmap& SidePassScene::Paint() {
  FForm->PaintForm();
  return FForm->Bitmap();
}

// Reads the last painted frame, so call Paint first; AX and AY are not range-checked. Bytes lie in
// memory as blue, green, red, alpha: 00 00 FF FF comes back as 0xFFFF0000.
std::uint32_t SidePassScene::Pixel(int AX, int AY) const {
  const TBitmap& B = FForm->Bitmap();
  const std::uint8_t* P = B.Bits() + std::size_t(AY) * B.BytesPerLine() + std::size_t(AX) * 4;
  return std::uint32_t(P[3]) << 24 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0];
}

void SidePassScene::ExpectGolden(const std::string& AName) { ExpectGolden(FForm->Bitmap(), AName); }

void SidePassScene::ExpectGolden(const TBitmap& Picture, const std::string& AName) {
  const fs::path Golden = fs::path(VEXARIS_TEST_DATA) / "passes" / (AName + ".png");
  // Refreshing a golden file is a deliberate act: look at each one before committing it.
  if (std::getenv("VEXARIS_UPDATE_GOLDEN")) {
    fs::create_directories(Golden.parent_path());
    Picture.SaveToFile(Golden.string());
  }
  TBitmap Expected;
  Expected.LoadFromFile(Golden.string());
  // Sizes must match before the loops start, since both bitmaps are indexed with the picture's
  // dimensions.
  ASSERT_EQ(Expected.Width(), Picture.Width());
  ASSERT_EQ(Expected.Height(), Picture.Height());
  int Max = 0;
  double Sum = 0;
  for (int Y = 0; Y < Picture.Height(); ++Y) {
    const auto* A = Picture.Bits() + std::size_t(Y) * Picture.BytesPerLine();
    const auto* B = Expected.Bits() + std::size_t(Y) * Expected.BytesPerLine();
    for (int X = 0; X < Picture.Width() * 4; ++X) {
      // Alpha is left out, which is why the mean below divides by three channels: a 64 x 64
      // picture has 12288 samples.
      if (X % 4 == 3) continue;
      const int D = std::abs(int(A[X]) - int(B[X]));
      Max = std::max(Max, D);
      Sum += D;
    }
  }
  const double Mean = Sum / double(Picture.Width() * Picture.Height() * 3);
  EXPECT_LE(Max, 8) << AName;
  EXPECT_LE(Mean, 0.5) << AName;
}

std::unique_ptr<TBitmap> ToBitmap(const std::vector<TRGBA>& APixels, int AWidth, int AHeight) {
  auto B = std::make_unique<TBitmap>(AWidth, AHeight);
  for (int Y = 0; Y < AHeight; ++Y) {
    std::uint8_t* Row = B->Bits() + std::size_t(Y) * B->BytesPerLine();
    // GL's bottom row comes first, so rows are flipped: with a height of 64, bitmap row 0 takes
    // source row 63.
    const TRGBA* Src = APixels.data() + std::size_t(AHeight - 1 - Y) * AWidth;
    for (int X = 0; X < AWidth; ++X) {
      // Clamping precedes the conversion so that out-of-range floats cannot wrap in a byte; 0.5
      // becomes 127.5 and rounds to 128.
      auto Byte = [](float V) { return std::uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); };
      Row[X * 4 + 0] = Byte(Src[X][2]);
      Row[X * 4 + 1] = Byte(Src[X][1]);
      Row[X * 4 + 2] = Byte(Src[X][0]);
      Row[X * 4 + 3] = 255;
    }
  }
  return B;
}

std::vector<TRGBA> ReadCubeFace(TTexture* ATexture, int AFace) {
  std::vector<TRGBA> Out(std::size_t(ATexture->Width()) * ATexture->Height());
  gl.glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(ATexture->Handle()));
  // The six face targets are consecutive GL values, so AFace must be 0 to 5.
  gl.glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace), 0, GL_RGBA, GL_FLOAT, Out.data());
  gl.glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return Out;
}

std::vector<TRGBA> Read3D(TTexture* ATexture) {
  auto* V = dynamic_cast<TVexarisTexture*>(ATexture);
  // A texture of another class, or one with depth 0, is sized as a single layer.
  const int Depth = V ? V->Depth() : 1;
  std::vector<TRGBA> Out(std::size_t(ATexture->Width()) * ATexture->Height() * std::size_t(std::max(Depth, 1)));
  gl.glBindTexture(GL_TEXTURE_3D, GLuint(ATexture->Handle()));
  gl.glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_FLOAT, Out.data());
  gl.glBindTexture(GL_TEXTURE_3D, 0);
  return Out;
}

double CentreColumn(const std::vector<TRGBA>& APixels, int AWidth, int AHeight, int AChannel) {
  double Sum = 0;
  int Count = 0;
  for (int Y = 0; Y < AHeight; ++Y)
    for (int X = 0; X < AWidth; ++X) {
      const TRGBA& P = APixels[std::size_t(Y) * AWidth + X];
      // White or mixed pixels fail the test on the other channels. Matches at columns 10, 11 and
      // 12 of one row average to 11.
      bool Dominant = P[AChannel] > 0.5f;
      for (int C = 0; C < 3; ++C)
        if (C != AChannel && P[C] > 0.3f) Dominant = false;
      if (!Dominant) continue;
      Sum += X;
      ++Count;
    }
  return Count ? Sum / Count : -1;
}

}  // namespace VexarisTest
