// A scene's material sources written as form text and read back draw as they drew: a coloured
// default source and a layered one, compared with the picture of the form they were written from
// and with the colours their values give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "materials/Vexaris.Material.Layered.h"
#include "passes/scene/SceneFixture.h"
#include "ui/FormStreaming.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using MaterialFormScene = SidePassScene;

// Unlit and untextured, a surface shows its diffuse colour and the light it emits, each channel
// at most full.
std::uint32_t UnlitColour(TAlphaColor ADiffuse, TAlphaColor AEmissive) {
  std::uint32_t R = 0xFF000000;
  for (const int Shift : {16, 8, 0})
    R |= std::uint32_t(std::min(255u, ((ADiffuse >> Shift) & 0xFF) + ((AEmissive >> Shift) & 0xFF))) << Shift;
  return R;
}

bool Near(std::uint32_t A, std::uint32_t B) {
  for (const int Shift : {16, 8, 0})
    if (std::abs(int((A >> Shift) & 0xFF) - int((B >> Shift) & 0xFF)) > 2) return false;
  return true;
}

// Pixels of the picture near AColour.
int CountNear(const TBitmap& APicture, std::uint32_t AColour) {
  int N = 0;
  for (int Y = 0; Y < APicture.Height(); ++Y)
    for (int X = 0; X < APicture.Width(); ++X) {
      const std::uint8_t* P = APicture.Bits() + std::size_t(Y) * APicture.BytesPerLine() + std::size_t(X) * 4;
      if (Near(std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0], AColour)) ++N;
    }
  return N;
}

TEST_F(MaterialFormScene, CubesReadBackFromTextDrawTheirMaterialsAsBefore) {
  RegisterSceneClasses();
  FForm->SetName("Scene");
  MakeViewport(TPoint3D::Create(0, 0, -6))->SetName("Viewport1");
  FCamera->SetName("Camera1");
  FLookAt->SetName("LookAt1");
  FLight->SetName("Light1");
  // A default source of the report's values, unlit.
  const TAlphaColor Orange = 0xFFFF8000, Glow = 0xFF102030;
  auto* Left = AddCube(TPoint3D::Create(-1.3f, 0, 0), TPoint3D::Create(1.6f, 1.6f, 1.6f), Orange);
  Left->SetName("Left");
  auto* Coloured = dynamic_cast<TVexarisDefaultMaterialSource*>(Left->MaterialSource());
  Coloured->SetName("Coloured");
  Coloured->SetEmissive(Glow);
  Coloured->SetShininess(77);
  // A layered source whose one layer is an unlit green source.
  const TAlphaColor Green = 0xFF20C040;
  auto* Right = AddCube(TPoint3D::Create(1.3f, 0, 0), TPoint3D::Create(1.6f, 1.6f, 1.6f), Green);
  Right->SetName("Right");
  auto* Layer = dynamic_cast<TVexarisDefaultMaterialSource*>(Right->MaterialSource());
  Layer->SetName("Layer");
  Layer->SetEmissive(0xFF000000);
  auto* Layered = new TVexarisLayeredMaterialSource(FForm);
  Layered->SetName("Layered");
  Layered->AddLayer("Paint", Layer);
  Right->SetMaterialSource(Layered);

  const TBitmap& Before = Paint();
  const std::vector<std::uint8_t> BeforePixels(Before.Bits(), Before.Bits() + Before.BytesPerLine() * Before.Height());
  const std::uint32_t LeftColour = UnlitColour(Orange, Glow), RightColour = UnlitColour(Green, 0xFF000000);
  // The form drew what its values give before it is written.
  ASSERT_GT(CountNear(Before, LeftColour), 100);
  ASSERT_GT(CountNear(Before, RightColour), 100);

  const std::string Text = WriteComponentText(FForm);
  auto* Copy = new TForm(FApp.get());
  LoadComponentFromText(Copy, Text);
  Copy->PaintForm();
  const TBitmap& After = Copy->Bitmap();
  ASSERT_EQ(After.Width(), Before.Width());
  ASSERT_EQ(After.Height(), Before.Height());
  EXPECT_GT(CountNear(After, LeftColour), 100) << Text;
  EXPECT_GT(CountNear(After, RightColour), 100) << Text;
  int Different = 0;
  for (std::size_t I = 0; I < BeforePixels.size(); ++I)
    if (BeforePixels[I] != After.Bits()[I]) ++Different;
  EXPECT_EQ(Different, 0) << Text;
}

}  // namespace
}  // namespace VexarisTest
