#pragma once
// A headless form with a viewport, a camera and a light, on which the side passes render small
// known scenes; pictures are compared with golden images in tests/data/passes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "passes/PassesTestSupport.h"
#include "support/PictureOnFailure.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

namespace VexarisTest {

class SidePassScene : public GLTest {
protected:
  static constexpr int Size = 64;
  void SetUp() override;
  void TearDown() override;
  // A new application and an empty form in place of the old ones (for each case of a table).
  void NewForm();

  // A viewport the size of the form (not aligned to it: a test's SetSize resizes it), a camera
  // at AEye looking at the origin and a directional light.
  Vexaris::TVexarisViewport* MakeViewport(const Vexaris::TPoint3D& AEye);
  // A cube of the given size at APos drawn with a default material of colour AColor.
  Vexaris::TVexarisCube* AddCube(const Vexaris::TPoint3D& APos, const Vexaris::TPoint3D& ASize,
                                 Vexaris::TAlphaColor AColor, bool ALit = false);
  Vexaris::TVexarisDefaultMaterialSource* AddMaterial(Vexaris::TAlphaColor AColor, bool ALit);
  // Paints one frame; the form's picture.
  const Vexaris::TBitmap& Paint();
  std::uint32_t Pixel(int AX, int AY) const;
  // The picture against tests/data/passes/<AName>.png: max per-channel difference <= 8, mean
  // <= 0.5. VEXARIS_UPDATE_GOLDEN=1 writes the picture as the new golden file.
  void ExpectGolden(const std::string& AName);
  static void ExpectGolden(const Vexaris::TBitmap& APicture, const std::string& AName);
  // Writes the form's picture when the case it lives for fails.
  Vexaris::Testing::TPictureOnFailure FrameOnFailure(const std::string& AName) const {
    return Vexaris::Testing::TPictureOnFailure([this] { return FForm ? &FForm->Bitmap() : nullptr; }, AName);
  }

  std::unique_ptr<Vexaris::TApplication> FApp;
  Vexaris::TForm* FForm = nullptr;
  Vexaris::TVexarisViewport* FViewport = nullptr;
  Vexaris::TCamera* FCamera = nullptr;
  Vexaris::TDummy* FLookAt = nullptr;
  Vexaris::TLight* FLight = nullptr;
};

// AWidth x AHeight RGBA float pixels read from GL (row 0 at the bottom) as a picture, top row
// first, each channel clamped to 0 .. 1.
std::unique_ptr<Vexaris::TBitmap> ToBitmap(const std::vector<TRGBA>& APixels, int AWidth, int AHeight);
// One face (GL order +X, -X, +Y, -Y, +Z, -Z) of a cube-map texture, read straight from GL.
std::vector<TRGBA> ReadCubeFace(Vexaris::TTexture* ATexture, int AFace);
// A 3D texture's level 0, read straight from GL (x fastest, then y, then z).
std::vector<TRGBA> Read3D(Vexaris::TTexture* ATexture);
// The mean column of the pixels in which channel AChannel (0 red, 1 green, 2 blue) is bright and
// the other two are dark; -1 when there are none.
double CentreColumn(const std::vector<TRGBA>& APixels, int AWidth, int AHeight, int AChannel);

int Red(std::uint32_t C);
int Green(std::uint32_t C);
int Blue(std::uint32_t C);
int Luma(std::uint32_t C);

}  // namespace VexarisTest
