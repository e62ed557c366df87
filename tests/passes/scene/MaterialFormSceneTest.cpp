// A scene's material sources written as form text and read back draw as they drew: a coloured
// default source and a layered one, compared with the picture of the form they were written from
// and with the colours their values give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.PBR.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/scene/SceneFixture.h"
#include "rtl/Log.h"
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

  const std::string Unpainted = WriteComponentText(FForm);
  const TBitmap& Before = Paint();
  const std::vector<std::uint8_t> BeforePixels(Before.Bits(), Before.Bits() + Before.BytesPerLine() * Before.Height());
  const std::uint32_t LeftColour = UnlitColour(Orange, Glow), RightColour = UnlitColour(Green, 0xFF000000);
  // The form drew what its values give before it is written.
  ASSERT_GT(CountNear(Before, LeftColour), 100);
  ASSERT_GT(CountNear(Before, RightColour), 100);

  const std::string Text = WriteComponentText(FForm);
  // What a draw sets is not written: the first paint leaves the text as it was.
  EXPECT_EQ(Text, Unpainted);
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


// The bytes of a picture, to compare two frames.
std::vector<std::uint8_t> BytesOf(const TBitmap& APicture) {
  return std::vector<std::uint8_t>(APicture.Bits(), APicture.Bits() + APicture.BytesPerLine() * APicture.Height());
}

int BytesDiffering(const std::vector<std::uint8_t>& A, const TBitmap& B) {
  const std::vector<std::uint8_t> LB = BytesOf(B);
  if (A.size() != LB.size()) return -1;
  int N = 0;
  for (std::size_t I = 0; I < A.size(); ++I) N += A[I] != LB[I];
  return N;
}

// Components owned below the form, not by their parents, and outside the scene: each is written
// under its owner, read back there into a fresh form, and the form draws what it drew; so does a
// source whose state no published value holds exactly.
TEST_F(MaterialFormScene, ComponentsOwnedBelowTheFormAndExactColoursReadBackAndDrawAsBefore) {
  RegisterSceneClasses();
  const TAlphaColor Orange = 0xFFFF8000, Blue = 0xFF2040C0;
  struct TCase {
    const char* Name;
    // Builds on the form's viewport; returns the colour the unlit cube must show (0: none to check).
    std::function<std::uint32_t()> Build;
    // Where the read finds what matters, checked on the read form: owner path, component name.
    const char* Owner;
    const char* Owned;
  };
  const std::vector<TCase> LCases = {
      {"a material source owned by the cube it colours",
       [&] {
         auto* C = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 2, 2), Orange);
         C->SetName("C1");
         auto* M = new TVexarisDefaultMaterialSource(C);
         M->SetName("OwnM");
         M->SetColor(Orange);
         M->SetEmissive(0xFF102030);
         M->SetUseLighting(false);
         C->SetMaterialSource(M);
         return UnlitColour(Orange, 0xFF102030);
       },
       "C1", "OwnM"},
      {"a material source three owners deep, the owners not its users' parents, its name used at the root too",
       [&] {
         auto* C = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 2, 2), Orange);
         C->SetName("Box");
         auto* Holder = new TDummy(FForm);
         Holder->SetName("Holder");
         Holder->SetParent(FViewport);
         auto* Mid = new TVexarisDefaultMaterialSource(Holder);
         Mid->SetName("Mid");
         auto* M = new TVexarisDefaultMaterialSource(Mid);
         M->SetName("Paint");
         M->SetColor(Blue);
         M->SetEmissive(0xFF000000);
         M->SetUseLighting(false);
         C->SetMaterialSource(M);
         AddMaterial(Orange, false)->SetName("Paint");
         return UnlitColour(Blue, 0xFF000000);
       },
       "Holder.Mid", "Paint"},
      {"a shadow pass owned by the viewport, as programs make it, named",
       [&] {
         FLight->RotationAngle().SetX(-60);
         AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(8, 0.1f, 8), 0xFF808080, true)->SetName("Floor");
         AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true)->SetName("Block");
         auto* S = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
         S->SetName("Shadow");
         S->SetLight(FLight);
         S->SetViewport(FViewport);
         const TBitmap& LUnshadowed = Paint();
         const std::vector<std::uint8_t> LBytes = BytesOf(LUnshadowed);
         for (const char* N : {"Floor", "Block"}) {
           auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(
               dynamic_cast<TVexarisCube*>(FForm->FindComponent(N))->MaterialSource());
           M->SetShadows(true);
           M->SetMainShadowMapPass(S);
         }
         // The shadow shows: the frame differs from the one without it.
         EXPECT_GT(BytesDiffering(LBytes, Paint()), 100);
         return 0u;
       },
       "Viewport1", "Shadow"},
      {"an untouched PBR source, lit, whose ambient of 0.03 no 8-bit colour holds",
       [&] {
         auto* C = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 2, 2), Orange, true);
         C->SetName("P1");
         auto* M = new TVexarisPBRMaterialSource(FForm);
         M->SetName("Pbr");
         C->SetMaterialSource(M);
         return 0u;
       },
       "", "Pbr"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    NewForm();
    FForm->SetName("Scene");
    MakeViewport(TPoint3D::Create(0, -6, 4))->SetName("Viewport1");
    FCamera->SetName("Camera1");
    FLookAt->SetName("LookAt1");
    FLight->SetName("Light1");
    const std::uint32_t LColour = C.Build();
    int I = 0;
    for (int K = 0; K < FForm->ComponentCount(); ++K)
      if (FForm->Components(K)->Name().empty()) FForm->Components(K)->SetName("M" + std::to_string(++I));
    const std::vector<std::uint8_t> LBefore = BytesOf(Paint());
    if (LColour) {
      ASSERT_GT(CountNear(FForm->Bitmap(), LColour), 100);
    }

    const std::string LText = WriteComponentText(FForm);
    auto* LCopy = new TForm(FApp.get());
    LoadComponentFromText(LCopy, LText);
    TComponent* LOwner = LCopy;
    for (std::string LPath = C.Owner; !LPath.empty();) {
      const std::size_t LDot = LPath.find('.');
      LOwner = LOwner ? LOwner->FindComponent(LPath.substr(0, LDot)) : nullptr;
      LPath = LDot == std::string::npos ? std::string() : LPath.substr(LDot + 1);
    }
    ASSERT_NE(LOwner, nullptr) << LText;
    EXPECT_NE(LOwner->FindComponent(C.Owned), nullptr) << LText;
    LCopy->PaintForm();
    if (LColour) {
      EXPECT_GT(CountNear(LCopy->Bitmap(), LColour), 100) << LText;
    }
    EXPECT_EQ(BytesDiffering(LBefore, LCopy->Bitmap()), 0) << LText;
    // Written again, the same text (but for the root's name, which the first form keeps).
    const std::string LAgain = WriteComponentText(LCopy);
    EXPECT_EQ(LAgain.substr(LAgain.find('\n')), LText.substr(LText.find('\n')));
  }
}

// A reference the text could not name is refused at write, naming the referrer, the property and
// the component; one to nothing a read finds reads nil, logged with the object and the property.
TEST_F(MaterialFormScene, ReferencesTheTextCannotNameAreRefusedAndUnresolvedOnesLogged) {
  RegisterSceneClasses();
  FForm->SetName("Scene");
  MakeViewport(TPoint3D::Create(0, 0, -6))->SetName("Viewport1");
  FCamera->SetName("Camera1");
  FLookAt->SetName("LookAt1");
  FLight->SetName("Light1");
  auto* C = AddCube(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 2, 2), 0xFFFF8000);
  C->SetName("C1");
  auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(C->MaterialSource());
  try {
    WriteComponentText(FForm);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), "The reference to an unnamed TVexarisDefaultMaterialSource in property MaterialSource of "
                           "TVexarisCube 'C1' cannot be written: it has no name");
  }
  auto* S = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "shadow");
  S->SetViewport(FViewport);
  M->SetName("Look");
  M->SetMainShadowMapPass(S);
  try {
    WriteComponentText(FForm);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), "The reference to an unnamed TVexarisRenderPassSMStoreDepth in property MainShadowMapPass "
                           "of TVexarisDefaultMaterialSource 'Look' cannot be written: it has no name");
  }
  M->SetMainShadowMapPass(nullptr);
  std::string LText = WriteComponentText(FForm);
  const std::size_t At = LText.find("MaterialSource = Look");
  ASSERT_NE(At, std::string::npos) << LText;
  LText.replace(At, std::string("MaterialSource = Look").size(), "MaterialSource = NoSuchMat");
  TLogCapture LLog;
  auto* LCopy = new TForm(FApp.get());
  LoadComponentFromText(LCopy, LText);
  auto* LCube = dynamic_cast<TVexarisCube*>(LCopy->FindComponent("C1"));
  ASSERT_NE(LCube, nullptr);
  EXPECT_EQ(LCube->MaterialSource(), nullptr);
  EXPECT_TRUE(LLog.Contains("left nil: TVexarisCube 'C1'.MaterialSource = NoSuchMat"))
      << (LLog.Lines().empty() ? std::string() : LLog.Lines().back());
}

}  // namespace
}  // namespace VexarisTest
