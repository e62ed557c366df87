// A skinned model drawn through a headless viewport, posed by its animation, against a golden
// picture checked by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gl/GLTestSupport.h"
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
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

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

// A ribbon of quads facing the camera at z = 5, its lower half bound to joint Root, its upper half to
// Arm (at the ribbon's middle) and a blend between; "Bend" turns Arm about Z by 60 degrees over 2 s.
TModelDef* BuildRibbon() {
  auto* Model = new TModelDef();
  Model->Id = "Ribbon";
  auto* Strip = new TMeshDef(Model);
  Strip->Id = "Strip";
  Model->AddChild(Strip);
  constexpr int Rows = 13;
  std::vector<TVertexData> V(2 * Rows);
  std::vector<std::uint32_t> Idx;
  for (int R = 0; R < Rows; ++R) {
    const float Y = -1.5f + 3.0f * float(R) / float(Rows - 1);
    V[std::size_t(2 * R)].Position = TPoint3D::Create(-0.3f, Y, 5);
    V[std::size_t(2 * R + 1)].Position = TPoint3D::Create(0.3f, Y, 5);
    if (R + 1 < Rows) {
      const std::uint32_t A = std::uint32_t(2 * R), B = A + 1, C = A + 3, D = A + 2;
      Idx.insert(Idx.end(), {A, B, C, A, C, D});
    }
  }
  Strip->AddVertices(V, 0, int(V.size()));
  Strip->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);

  auto* Rig = new TArmatureDef(Model);
  Rig->Id = "Rig";
  Model->AddArmature(Rig);
  auto* Root = new TJointDef(Rig);
  Root->Id = "Root";
  Root->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(0, -1.5f, 5));
  Rig->SetRoot(Root);
  auto* Arm = new TJointDef(Rig);
  Arm->Id = "Arm";
  Arm->Transform = Translation(0, 1.5f, 0);
  Arm->SetParent(Root);
  Root->AddJoint(std::unique_ptr<TJointDef>(Arm));
  auto* Ctrl = new TControllerDef(Strip);
  Ctrl->Id = "Ctrl";
  Model->AddController(Ctrl);
  auto* Skin = new TSkinDef(Ctrl);
  Skin->Id = "Skin";
  Ctrl->SetSkin(Skin);
  Skin->AddSkeleton(new TJointRefDef(Root, Ctrl, true));
  TJointRefDef* RootRef = Skin->LinkJoint(Root);
  TJointRefDef* ArmRef = Skin->LinkJoint(Arm);
  for (std::size_t I = 0; I < V.size(); ++I) {
    const float ToArm = std::clamp((V[I].Position.Y + 0.5f) / 1.0f, 0.0f, 1.0f);
    for (auto [Ref, W] : {std::pair{RootRef, 1 - ToArm}, std::pair{ArmRef, ToArm}})
      if (W > 0) {
        Ref->Indices.push_back(std::int32_t(I));
        Ref->Weights.push_back(W);
      }
  }
  Rig->AddController(Ctrl);
  TAnimationDef* Bend = Model->AddEmptyAnimation("Bend");
  auto* Stage = new TAnimationStageDef(Bend);
  Stage->Id = "ArmStage";
  Stage->SetReference(Arm);
  Bend->AddStage(Stage);
  auto* Track = new TTransformationInterpolatorDef(Stage);
  Track->Id = "ArmTrack";
  Track->Duration = 2;
  Track->AddKey(0, Translation(0, 1.5f, 0), TInterpolationType::Linear);
  Track->AddKey(1, RotationZDegrees(60) * Translation(0, 1.5f, 0), TInterpolationType::Linear);
  Stage->AddInterpolator(Track);
  return Model;
}

// The ribbon played to 1.5 s (45 degrees) and drawn: the picture is the one checked by eye.
TEST_F(ModelRendering, ASkinnedModelPosedByItsAnimationMatchesItsGoldenPicture) {
  TManualClock Clock;
  TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
  auto* Model = new TVexarisModel(FForm);
  Model->SetParent(V);
  Model->LoadFromDefinition(BuildRibbon());
  TBitmap BindPose;
  BindPose.Assign(&Paint());
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Bend"), nullptr);
  Clock.AdvanceMs(1500);
  TAnimationTimer::ProcessAnimations();
  const TBitmap& Posed = Paint();
  // The upper half has turned away from where the bind pose showed it.
  int Changed = 0;
  for (int Y = 0; Y < Posed.Height(); ++Y)
    for (int X = 0; X < Posed.Width() * 4; ++X)
      Changed += Posed.Bits()[std::size_t(Y) * Posed.BytesPerLine() + std::size_t(X)] !=
                 BindPose.Bits()[std::size_t(Y) * BindPose.BytesPerLine() + std::size_t(X)];
  EXPECT_GT(Changed, 200);
  ExpectMatchesGolden(Posed, "ribbon_posed");
}

}  // namespace
}  // namespace Vexaris
