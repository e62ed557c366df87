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
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

namespace VexarisTest {

class SidePassScene : public GLTest {
protected:
  static constexpr int Size = 64;
  void SetUp() override;
  void TearDown() override;

  // A viewport filling the form, a camera at AEye looking at the origin and a directional light.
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

  std::unique_ptr<Vexaris::TApplication> FApp;
  Vexaris::TForm* FForm = nullptr;
  Vexaris::TVexarisViewport* FViewport = nullptr;
  Vexaris::TCamera* FCamera = nullptr;
  Vexaris::TDummy* FLookAt = nullptr;
  Vexaris::TLight* FLight = nullptr;
};

int Red(std::uint32_t C);
int Green(std::uint32_t C);
int Blue(std::uint32_t C);
int Luma(std::uint32_t C);

}  // namespace VexarisTest
