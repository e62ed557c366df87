// A model drawn through a headless viewport: its wireframe and normal display as a user switches
// them on, and a skinned model of another tool posed by its animation, against a golden picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gl/GLTestSupport.h"
#include "models/RealSkinFixture.h"
#include "models/SkinnedModelFixture.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Bitmap.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

class ModelRendering : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  // A viewport of ASize x ASize whose camera sits at AEye looking along +Z.
  TVexarisViewport* MakeScene(int ASize, const TPoint3D& AEye) {
    FForm->SetClientSize(ASize, ASize);
    auto* V = new TVexarisViewport(FForm);
    V->SetUseFixedFrameRate(false);
    V->SetSize(ASize, ASize);
    V->SetColor(0xFF000000);
    auto* Camera = new TCamera(FForm);
    Camera->SetParent(V);
    Camera->Position().SetPoint(AEye);
    V->SetCamera(Camera);
    V->SetUsingDesignCamera(false);
    return V;
  }
  const TBitmap& Paint() {
    FForm->PaintForm();
    return FForm->Bitmap();
  }
  // Pixels whose channels are each within 24 of AColor's.
  static int CountNear(const TBitmap& B, TAlphaColor AColor) {
    int N = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) {
        const std::uint8_t* P = B.Bits() + std::size_t(Y) * B.BytesPerLine() + std::size_t(X) * 4;
        const int R = int((AColor >> 16) & 0xFF), G = int((AColor >> 8) & 0xFF), Bl = int(AColor & 0xFF);
        if (std::abs(P[2] - R) <= 24 && std::abs(P[1] - G) <= 24 && std::abs(P[0] - Bl) <= 24) ++N;
      }
    return N;
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

// A square of two triangles at z = 5 whose normals point along +X (so their lines show from the
// front); the model that loads it owns it.
TModelDef* BuildSquare() {
  auto* Model = new TModelDef();
  Model->Id = "Tile";
  auto* Square = new TMeshDef(Model);
  Square->Id = "Square";
  Model->AddChild(Square);
  const TPoint3D Corners[] = {TPoint3D::Create(-1, -1, 5), TPoint3D::Create(1, -1, 5), TPoint3D::Create(1, 1, 5),
                              TPoint3D::Create(-1, 1, 5)};
  std::vector<TVertexData> V(4);
  for (std::size_t I = 0; I < 4; ++I) {
    V[I].Position = Corners[I];
    V[I].Normal = TPoint3D::Create(1, 0, 0);
  }
  Square->AddVertices(V, 0, 4);
  const std::uint32_t Idx[] = {0, 1, 2, 0, 2, 3};
  Square->AddIndices(std::span<const std::uint32_t>(Idx), 0, 6, 0);
  return Model;
}

TEST_F(ModelRendering, WireframeAndNormalsShowOnceSwitchedOn) {
  TVexarisViewport* V = MakeScene(96, TPoint3D::Zero());
  auto* Model = new TVexarisModel(FForm);
  Model->SetParent(V);
  Model->LoadFromDefinition(BuildSquare());
  constexpr TAlphaColor Wire = 0xFFFFFF00;  // the model's wireframe colour
  constexpr TAlphaColor Normals = 0xFFFF00FF;
  Model->SetNormalsColor(Normals);
  const TBitmap& Plain = Paint();
  const int PlainWire = CountNear(Plain, Wire), PlainNormals = CountNear(Plain, Normals);

  Model->SetWireframe(true);
  const TBitmap& Wired = Paint();
  const int WiredWire = CountNear(Wired, Wire);
  EXPECT_GT(WiredWire, PlainWire + 40) << "the square's edges are drawn in the wireframe colour";
  EXPECT_EQ(CountNear(Wired, Normals), PlainNormals);

  Model->SetShowNormals(true);
  const TBitmap& WithNormals = Paint();
  EXPECT_GT(CountNear(WithNormals, Normals), PlainNormals + 4) << "a short line at each corner";

  Model->SetWireframe(false);
  Model->SetShowNormals(false);
  const TBitmap& Off = Paint();
  EXPECT_EQ(CountNear(Off, Wire), PlainWire);
  EXPECT_EQ(CountNear(Off, Normals), PlainNormals);
}

// ---- golden picture ---------------------------------------------------------------------------

fs::path Golden(const std::string& AName) { return fs::path(VEXARIS_TEST_DATA) / "models" / (AName + ".png"); }

// Max per-channel difference <= 8 and mean <= 0.5 over B, G, R; VEXARIS_UPDATE_GOLDEN=1 writes the
// picture as the new golden file (look at it before committing it).
void ExpectMatchesGolden(const TBitmap& AImage, const std::string& AName) {
  if (std::getenv("VEXARIS_UPDATE_GOLDEN")) {
    fs::create_directories(Golden(AName).parent_path());
    AImage.SaveToFile(Golden(AName).string());
  }
  TBitmap Expected;
  Expected.LoadFromFile(Golden(AName).string());
  ASSERT_EQ(Expected.Width(), AImage.Width());
  ASSERT_EQ(Expected.Height(), AImage.Height());
  int Max = 0;
  double Sum = 0;
  for (int Y = 0; Y < AImage.Height(); ++Y) {
    const std::uint8_t* A = AImage.Bits() + std::size_t(Y) * AImage.BytesPerLine();
    const std::uint8_t* B = Expected.Bits() + std::size_t(Y) * Expected.BytesPerLine();
    for (int I = 0; I < AImage.Width() * 4; ++I) {
      if (I % 4 == 3) continue;
      const int D = std::abs(int(A[I]) - int(B[I]));
      Max = std::max(Max, D);
      Sum += D;
    }
  }
  EXPECT_LE(Max, 8) << AName;
  EXPECT_LE(Sum / (3.0 * AImage.Width() * AImage.Height()), 0.5) << AName;
}

// assimp's glTF2 "simple_skin" converted, its clip played to 40 % of its run and drawn.
TEST_F(ModelRendering, ASkinnedModelPosedByItsAnimationMatchesItsGoldenPicture) {
  const std::string Path = std::string(VEXARIS_ASSIMP_MODELS) + "/glTF2/simple_skin/simple_skin.gltf";
  if (!fs::exists(Path)) GTEST_SKIP() << "assimp test models not installed";
  TRealSkin R(Path);
  ASSERT_GT(R.Seconds, 0);
  TManualClock Clock;
  TVexarisViewport* V = MakeScene(128, TPoint3D::Create(0.5f, 1.0f, -4.0f));
  auto* Model = new TVexarisModel(FForm);
  Model->SetParent(V);
  R.Def->IsStandalone = true;
  Model->LoadFromDefinition(R.Def.get());
  Model->SetWireframe(true);
  const TBitmap& Bind = Paint();
  TBitmap BindPose;
  BindPose.Assign(&Bind);
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Clip"), nullptr);
  Clock.AdvanceNs(std::uint64_t(0.4 * R.Seconds * 1e9));
  TAnimationTimer::ProcessAnimations();
  const TBitmap& Posed = Paint();
  // The pose differs from the bind pose where the mesh bends.
  int Changed = 0;
  for (int Y = 0; Y < Posed.Height(); ++Y)
    for (int X = 0; X < Posed.Width() * 4; ++X)
      Changed += Posed.Bits()[std::size_t(Y) * Posed.BytesPerLine() + std::size_t(X)] !=
                 BindPose.Bits()[std::size_t(Y) * BindPose.BytesPerLine() + std::size_t(X)];
  EXPECT_GT(Changed, 40);
  ExpectMatchesGolden(Posed, "simple_skin_posed");
  Model->Clear();  // before the definition the test owns goes
}

}  // namespace
}  // namespace Vexaris
