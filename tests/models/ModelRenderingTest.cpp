// Models drawn through a headless viewport: a skinned model posed by its animation against a golden
// picture checked by eye; the wireframe and normal lines where the geometry is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "models/RealSkinFixture.h"
#include "models/SkinnedModelFixture.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "rtl/Threads.h"
#include "scene/Vexaris.Viewport.h"
#include "support/PictureLines.h"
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
  // A user's own model class.
  class TOwnModel : public TVexarisModel {
  public:
    using TVexarisModel::TVexarisModel;
  };
  // A model in AView loaded from ADef; ADerived: of a class derived from the model.
  TVexarisModel* AddModel(TVexarisViewport* AView, TModelDef* ADef, bool ADerived = false) {
    TVexarisModel* M = ADerived ? new TOwnModel(FForm) : new TVexarisModel(FForm);
    M->SetParent(AView);
    M->LoadFromDefinition(ADef);
    return M;
  }
  const TBitmap& Paint() {
    FForm->PaintForm();
    return FForm->Bitmap();
  }
  std::unique_ptr<TBitmap> PaintCopy() {
    auto B = std::make_unique<TBitmap>();
    B->Assign(&Paint());
    return B;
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

// How many bytes of two pictures of one size differ.
int ChangedBytes(const TBitmap& A, const TBitmap& B) {
  int Changed = 0;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width() * 4; ++X)
      Changed += A.Bits()[std::size_t(Y) * A.BytesPerLine() + std::size_t(X)] !=
                 B.Bits()[std::size_t(Y) * B.BytesPerLine() + std::size_t(X)];
  return Changed;
}

// A ribbon of quads facing the camera at z = 5, its lower half bound to joint Root, its upper half to
// Arm (at the ribbon's middle) and a blend between; "Bend" turns Arm about Z by 60 degrees over 2 s.
constexpr int RibbonRows = 13;
float RibbonWeightToArm(float AY) { return std::clamp((AY + 0.5f) / 1.0f, 0.0f, 1.0f); }

TModelDef* BuildRibbon(const TPoint3D& ATangent = TPoint3D::Zero()) {
  auto* Model = new TModelDef();
  Model->Id = "Ribbon";
  auto* Strip = new TMeshDef(Model);
  Strip->Id = "Strip";
  Model->AddChild(Strip);
  constexpr int Rows = RibbonRows;
  std::vector<TVertexData> V(2 * Rows);
  std::vector<std::uint32_t> Idx;
  for (int R = 0; R < Rows; ++R) {
    const float Y = -1.5f + 3.0f * float(R) / float(Rows - 1);
    V[std::size_t(2 * R)].Position = TPoint3D::Create(-0.3f, Y, 5);
    V[std::size_t(2 * R + 1)].Position = TPoint3D::Create(0.3f, Y, 5);
    V[std::size_t(2 * R)].Tangent = V[std::size_t(2 * R + 1)].Tangent = ATangent;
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
    const float ToArm = RibbonWeightToArm(V[I].Position.Y);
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
  TVexarisModel* Model = AddModel(V, BuildRibbon());
  TBitmap BindPose;
  BindPose.Assign(&Paint());
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Bend"), nullptr);
  Clock.AdvanceMs(1500);
  TAnimationTimer::ProcessAnimations();
  const TBitmap& Posed = Paint();
  // The upper half has turned away from where the bind pose showed it.
  EXPECT_GT(ChangedBytes(Posed, BindPose), 200);
  ExpectMatchesGolden(Posed, "ribbon_posed");
}

// A skinned model of another tool (assimp's glTF2 "simple_skin": a bar bent at its middle joint)
// converted into a definition, played to 40 % of its clip (between two keys, the bar bent by about
// 27 degrees) and drawn through the viewport.
// Its surface gets a material of its own, so the picture shows the pose whatever colours the
// conversion takes over.
TEST_F(ModelRendering, AConvertedSkinnedModelPosedMidAnimationMatchesItsGoldenPicture) {
  const std::string Path = std::string(VEXARIS_ASSIMP_MODELS) + "/glTF2/simple_skin/simple_skin.gltf";
  if (!fs::exists(Path)) GTEST_SKIP() << "assimp test models not installed";
  TRealSkin R(Path);
  ASSERT_NE(R.Anim, nullptr);
  R.Def->IsStandalone = true;
  TManualClock Clock;
  TVexarisViewport* V = MakeScene(128, TPoint3D::Create(0.5f, 1, -4));
  TVexarisModel* Model = AddModel(V, R.Def.get());
  TVexarisMesh* Bar = MeshNamed(*Model, "Mesh0");
  ASSERT_NE(Bar, nullptr);
  auto* Look = new TVexarisDefaultMaterialSource(FForm);
  Look->SetColor(0xFF3080E0);
  Bar->SetMaterialSource(Look);
  Bar->SetTwoSide(true);
  TBitmap BindPose;
  BindPose.Assign(&Paint());
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Clip"), nullptr);
  Clock.AdvanceNs(std::uint64_t(R.Seconds * 0.4 * 1e9));
  TAnimationTimer::ProcessAnimations();
  const TBitmap& Posed = Paint();
  EXPECT_GT(ChangedBytes(Posed, BindPose), 200);
  ExpectMatchesGolden(Posed, "simple_skin_posed");
  // The document is the test's: the model goes first.
  delete Model;
}

// A posed model draws where its bind-pose boxes do not say: its frame is composed over the whole
// screen and equals, byte for byte, the frame composed that way on request, static or not.
TEST_F(ModelRendering, APosedModelIsComposedOverTheWholeScreen) {
  for (bool Static : {false, true}) {
    SCOPED_TRACE(Static ? "static" : "drawn from its own buffers");
    TManualClock Clock;
    FForm = new TForm(FApp.get());
    TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
    TModelDef* Def = BuildRibbon();
    if (auto* Strip = dynamic_cast<TMeshDef*>(Def->FindDefById("Strip")); Strip && Static) Strip->SetIsStatic(true);
    TVexarisModel* Model = AddModel(V, Def);
    TThread::CheckSynchronize(0);
    Paint();
    ASSERT_NE(Model->AnimationManager()->PlayAnimation("Bend"), nullptr);
    Clock.AdvanceMs(1500);
    TAnimationTimer::ProcessAnimations();
    auto* R = dynamic_cast<TCompositeRenderer*>(V->MainPassRenderer());
    ASSERT_NE(R, nullptr);
    const std::unique_ptr<TBitmap> Posed = PaintCopy();
    auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(R->DeferredCompositeCtrl());
    ASSERT_NE(P, nullptr);
    EXPECT_FALSE(P->Limited());
    R->SetComposeWholeScreen(true);
    const TBitmap& Whole = Paint();
    ASSERT_EQ(Posed->Height(), Whole.Height());
    EXPECT_EQ(0, std::memcmp(Posed->Bits(), Whole.Bits(), std::size_t(Whole.Height()) * Whole.BytesPerLine()));
  }
}

// ---- wireframe and normal lines -----------------------------------------------------------------

// A square of side 2 at z = 4 facing the camera at the origin (normals towards it, tangents along
// +X), as two triangles split along the diagonal from corner 0 to corner 2.
const TPoint3D SquareCorners[4] = {TPoint3D::Create(-1, -1, 4), TPoint3D::Create(1, -1, 4), TPoint3D::Create(1, 1, 4),
                                   TPoint3D::Create(-1, 1, 4)};
const TPoint3D SquareNormal = TPoint3D::Create(0, 0, -1);
const TPoint3D SquareTangent = TPoint3D::Create(1, 0, 0);

TModelDef* BuildSquare(bool AStatic) {
  auto* Model = new TModelDef();
  Model->Id = "Square";
  auto* Quad = new TMeshDef(Model);
  Quad->Id = "Quad";
  Model->AddChild(Quad);
  std::vector<TVertexData> V(4);
  for (int I = 0; I < 4; ++I) {
    V[std::size_t(I)].Position = SquareCorners[I];
    V[std::size_t(I)].Normal = SquareNormal;
    V[std::size_t(I)].Tangent = SquareTangent;
    V[std::size_t(I)].Binormal = TPoint3D::Create(0, 1, 0);
  }
  const std::vector<std::uint32_t> Idx = {0, 1, 2, 0, 2, 3};
  Quad->AddVertices(V, 0, 4);
  Quad->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);
  if (AStatic) Quad->SetIsStatic(true);
  return Model;
}

TScreenSegment Project(TVexarisViewport* AView, const TMatrix3D& AWorld, const TPoint3D& A, const TPoint3D& B) {
  return {AView->WorldToScreen(A * AWorld), AView->WorldToScreen(B * AWorld)};
}

// The square's four sides and its diagonal as the viewport shows them.
std::vector<TScreenSegment> SquareEdges(TVexarisViewport* AView, const TMatrix3D& AWorld) {
  std::vector<TScreenSegment> R;
  for (int I = 0; I < 4; ++I) R.push_back(Project(AView, AWorld, SquareCorners[I], SquareCorners[(I + 1) % 4]));
  R.push_back(Project(AView, AWorld, SquareCorners[0], SquareCorners[2]));
  return R;
}

// The lines run along the triangles' edges wherever the model and the camera stand, in the
// wireframe material's colour, whether the mesh draws from its own buffers or from static geometry.
TEST_F(ModelRendering, TheWireframeLiesOnTheTrianglesEdgesWhereverModelAndCameraStand) {
  struct TCase {
    const char* Name;
    TPoint3D ModelAt;
    float TurnY;
    TPoint3D CameraAt;
    TAlphaColor MaterialColor;  // 0: the model's own wireframe material
    bool Static;
  };
  const TCase Cases[] = {
      {"in front of the camera", TPoint3D::Zero(), 0, TPoint3D::Zero(), 0, false},
      {"model moved", TPoint3D::Create(0.7f, -0.5f, 1.5f), 0, TPoint3D::Zero(), 0, false},
      {"model turned", TPoint3D::Zero(), 35, TPoint3D::Zero(), 0, false},
      {"camera moved", TPoint3D::Zero(), 0, TPoint3D::Create(-0.8f, 0.6f, -1), 0, false},
      {"static geometry, model moved", TPoint3D::Create(-0.6f, 0.4f, 0), 0, TPoint3D::Zero(), 0, true},
      {"a material of the model's", TPoint3D::Create(0.3f, 0, 0), 20, TPoint3D::Zero(), 0xFF00FFFF, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    FForm = new TForm(FApp.get());
    TVexarisViewport* V = MakeScene(128, C.CameraAt);
    TVexarisModel* Model = AddModel(V, BuildSquare(C.Static));
    // Turned about the square's centre, then moved.
    const TPoint3D Centre = TPoint3D::Create(0, 0, 4);
    Model->RotationAngle().SetY(C.TurnY);
    Model->Position().SetPoint(C.ModelAt + Centre - Centre * Model->AbsoluteMatrix());
    TAlphaColor Color = 0xFFFFFF00;
    if (C.MaterialColor) {
      auto* M = new TVexarisDefaultMaterialSource(Model);
      M->SetColor(C.MaterialColor);
      Model->SetWireframeMaterial(M);
      Color = C.MaterialColor;
    }
    const std::unique_ptr<TBitmap> PlainCopy = PaintCopy();
    const TBitmap& Plain = *PlainCopy;
    const std::vector<TScreenSegment> Edges = SquareEdges(V, Model->AbsoluteMatrix());
    // The square itself is where the projection puts it (it fills the centre of its diagonal).
    const TPointF Mid((Edges[4].A.X + Edges[4].B.X) / 2, (Edges[4].A.Y + Edges[4].B.Y) / 2);
    ASSERT_FALSE(PixelIsBlack(Plain, int(Mid.X), int(Mid.Y)));
    EXPECT_EQ(PixelsOfColor(Plain, Color).size(), 0u) << "no lines while the wireframe is off";

    Model->SetWireframe(true);
    const TLineMatch M = MatchLines(Paint(), Color, Edges);
    EXPECT_EQ(M.Stray, 0) << M.Pixels << " line pixels";
    EXPECT_GE(M.LeastCovered(), 0.9f);
  }
}

// Normal lines leave each vertex along its normal in the model's normals colour, tangent lines along
// its tangent; the model's switch decides, not its mesh's.
TEST_F(ModelRendering, NormalLinesLeaveTheSurfaceAlongNormalsAndTangents) {
  TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
  TVexarisModel* Model = AddModel(V, BuildSquare(false));
  // Turned about the square's centre, so the normals (towards the camera) show as lines.
  const TPoint3D Centre = TPoint3D::Create(0, 0, 4);
  Model->RotationAngle().SetY(40);
  Model->Position().SetPoint(Centre - Centre * Model->AbsoluteMatrix());
  Model->SetNormalsColor(0xFFFF8000);
  // The tangents take the drawing mesh's own colour (red by default) with red and blue exchanged.
  const TAlphaColor TangentColor = 0xFF0000FF;
  EXPECT_EQ(PixelsOfColor(*PaintCopy(), Model->NormalsColor()).size(), 0u);

  Model->SetShowNormals(true);
  const TBitmap& B = Paint();
  const TMatrix3D W = Model->AbsoluteMatrix();
  std::vector<TScreenSegment> Normals, Tangents;
  for (const TPoint3D& P : SquareCorners) {
    Normals.push_back(Project(V, W, P, P + SquareNormal * 0.25));
    Tangents.push_back(Project(V, W, P, P + SquareTangent * 0.25));
  }
  const TLineMatch N = MatchLines(B, Model->NormalsColor(), Normals);
  EXPECT_EQ(N.Stray, 0) << N.Pixels << " normal pixels";
  EXPECT_GE(N.LeastCovered(), 0.6f);
  const TLineMatch T = MatchLines(B, TangentColor, Tangents);
  EXPECT_EQ(T.Stray, 0) << T.Pixels << " tangent pixels";
  EXPECT_GE(T.LeastCovered(), 0.6f);

  // The model's mesh has its own switch; only the model's counts.
  Model->SetShowNormals(false);
  for (TVexarisMesh* M : Model->Meshes()) M->SetShowNormals(true);
  EXPECT_EQ(PixelsOfColor(Paint(), Model->NormalsColor()).size(), 0u);
}

// A skinned model's wireframe shows the pose its triangles show: every line pixel lies on the
// posed ribbon, none where only the bind pose was.
TEST_F(ModelRendering, TheWireframeOfASkinnedModelFollowsItsPose) {
  TManualClock Clock;
  TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
  TVexarisModel* Model = AddModel(V, BuildRibbon());
  const std::unique_ptr<TBitmap> BindCopy = PaintCopy();
  const TBitmap& Bind = *BindCopy;
  ASSERT_NE(Model->AnimationManager()->PlayAnimation("Bend"), nullptr);
  Clock.AdvanceMs(1500);
  TAnimationTimer::ProcessAnimations();
  const std::unique_ptr<TBitmap> PosedCopy = PaintCopy();
  const TBitmap& Posed = *PosedCopy;
  Model->SetWireframe(true);
  const TBitmap& Lines = Paint();
  const auto OnRibbon = [&](const TBitmap& AB, int AX, int AY, int AReach) {
    for (int Y = std::max(0, AY - AReach); Y <= std::min(AB.Height() - 1, AY + AReach); ++Y)
      for (int X = std::max(0, AX - AReach); X <= std::min(AB.Width() - 1, AX + AReach); ++X)
        if (!PixelIsBlack(AB, X, Y)) return true;
    return false;
  };
  int Total = 0, OffPose = 0, OnBindOnly = 0;
  for (const TPointF& P : PixelsOfColor(Lines, 0xFFFFFF00)) {
    const int X = int(P.X), Y = int(P.Y);
    ++Total;
    OffPose += !OnRibbon(Posed, X, Y, 1);
    OnBindOnly += !OnRibbon(Posed, X, Y, 4) && OnRibbon(Bind, X, Y, 0);
  }
  EXPECT_GT(Total, 100);
  EXPECT_EQ(OffPose, 0);
  EXPECT_EQ(OnBindOnly, 0);
}

// The ribbon's vertices with Arm turned by ADegrees, blended linearly as the weights say (Arm
// turns about its origin, the ribbon's middle).
std::vector<TPoint3D> RibbonPosed(double ADegrees) {
  std::vector<TPoint3D> R;
  const TPoint3D Pivot = TPoint3D::Create(0, 0, 5);
  for (int Row = 0; Row < RibbonRows; ++Row)
    for (float X : {-0.3f, 0.3f}) {
      const TPoint3D P = TPoint3D::Create(X, -1.5f + 3.0f * float(Row) / float(RibbonRows - 1), 5);
      const TPoint3D Turned = (P - Pivot) * RotationZDegrees(ADegrees) + Pivot;
      const float W = RibbonWeightToArm(P.Y);
      R.push_back(P * (1 - W) + Turned * W);
    }
  return R;
}

// The edges of the ribbon's triangles through APoints, as the viewport shows them.
std::vector<TScreenSegment> RibbonEdges(TVexarisViewport* AView, const std::vector<TPoint3D>& APoints) {
  std::vector<TScreenSegment> R;
  const TMatrix3D I = TMatrix3D::Identity();
  for (int Row = 0; Row + 1 < RibbonRows; ++Row) {
    const std::size_t A = std::size_t(2 * Row), B = A + 1, C = A + 3, D = A + 2;
    for (auto [From, To] : {std::pair{A, B}, std::pair{B, C}, std::pair{C, A}, std::pair{C, D}, std::pair{D, A}})
      R.push_back(Project(AView, I, APoints[From], APoints[To]));
  }
  return R;
}

// A model playing a baked animation draws the baked frame, and its wireframe and tangent lines
// lie on that frame's pose, not on the pose its CPU buffers hold (the bind pose: a bake skins
// into copies), however the frames are stored and also for a class derived from the model.
TEST_F(ModelRendering, TheLinesOfABakedAnimationFollowTheFrameDrawn) {
  using F = TAnimationCachingFlag;
  const struct {
    const char* Name;
    TAnimationCachingFlags Flags;
    bool Derived;
  } Cases[] = {
      {"positions", {F::VertexPosition}, false},
      {"positions compressed", {F::VertexPosition, F::Compressed}, false},
      {"whole vertices compressed", {F::Compressed}, false},
      {"whole vertices", {F::AllAttributes}, false},
      {"a class derived from the model", {F::VertexPosition}, true},
  };
  const TAlphaColor Yellow = 0xFFFFFF00, Blue = 0xFF0000FF;  // the tangents: red with red and blue exchanged
  const TPoint3D Tangent = TPoint3D::Create(1, 0, 0);
  TManualClock Clock;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FForm = new TForm(FApp.get());
    TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
    TVexarisModel* Model = AddModel(V, BuildRibbon(Tangent), C.Derived);
    // Its meshes know it as their model.
    ASSERT_FALSE(Model->Meshes().empty());
    for (TVexarisMesh* M : Model->Meshes()) EXPECT_EQ(M->Model(), Model);
    const std::unique_ptr<TBitmap> BindCopy = PaintCopy();
    Model->ModelDef()->CacheAnimations({}, C.Flags, Model);
    TVexarisAnimation* A = Model->AnimationManager()->PlayAnimation("Bend");
    ASSERT_NE(A, nullptr);
    ASSERT_EQ(A->Def()->BufferingState(), TAnimationBufferingState::Ready);
    Clock.AdvanceMs(1500);
    TAnimationTimer::ProcessAnimations();
    // Frame k of 120 shows the animation at k x 2/119 s; about 1.5 s have passed.
    const int K = A->CurrentFrameNumber();
    ASSERT_NEAR(K, 90, 2);
    const std::vector<TPoint3D> Posed = RibbonPosed(60.0 * K / 119.0);
    // The triangles show the frame: the ribbon's tip has left where the bind pose had it.
    const TPointF BindTip = V->WorldToScreen(TPoint3D::Create(0, 1.4f, 5));
    const TPointF PosedTip = V->WorldToScreen((Posed[24] + Posed[25]) * 0.5);
    const std::unique_ptr<TBitmap> Frame = PaintCopy();
    ASSERT_FALSE(PixelIsBlack(*BindCopy, int(BindTip.X), int(BindTip.Y)));
    ASSERT_TRUE(PixelIsBlack(*Frame, int(BindTip.X), int(BindTip.Y)));
    ASSERT_FALSE(PixelIsBlack(*Frame, int(PosedTip.X), int(PosedTip.Y)));
    for (std::size_t Row = 0; Row + 1 < RibbonRows; ++Row) {
      const TPointF Middle = V->WorldToScreen((Posed[2 * Row] + Posed[2 * Row + 3]) * 0.5);
      EXPECT_FALSE(PixelIsBlack(*Frame, int(Middle.X), int(Middle.Y))) << "row " << Row;
    }
    // Where only the bind pose has lines: its top edge.
    const std::vector<TScreenSegment> BindTop = {
        Project(V, TMatrix3D::Identity(), TPoint3D::Create(-0.3f, 1.5f, 5), TPoint3D::Create(0.3f, 1.5f, 5))};

    Model->SetWireframe(true);
    const std::unique_ptr<TBitmap> Wire = PaintCopy();
    const TLineMatch W = MatchLines(*Wire, Yellow, RibbonEdges(V, Posed));
    EXPECT_EQ(W.Stray, 0) << W.Pixels << " wireframe pixels";
    EXPECT_GE(W.LeastCovered(), 0.8f);
    EXPECT_EQ(MatchLines(*Wire, Yellow, BindTop).Covered[0], 0.0f);

    Model->SetWireframe(false);
    Model->SetShowNormals(true);
    std::vector<TScreenSegment> Tangents;
    for (const TPoint3D& P : Posed) Tangents.push_back(Project(V, TMatrix3D::Identity(), P, P + Tangent * 0.25));
    // The ribbon's silhouette pixels next to the lines take a tint of their colour, a few
    // pixels from any line: a wider tolerance than the wireframe's, still far below how far
    // the turned half has moved.
    const TLineMatch T = MatchLines(Paint(), Blue, Tangents, 4.0f);
    EXPECT_EQ(T.Stray, 0) << T.Pixels << " tangent pixels";
    EXPECT_GE(T.LeastCovered(), 0.6f);
  }
}

// Shown joints are boxes of the joints' colour where the joints stand: the ribbon's Root at its
// foot and Arm at its middle, and nowhere else.
TEST_F(ModelRendering, ShownJointsAreBoxesAtTheJoints) {
  TVexarisViewport* V = MakeScene(128, TPoint3D::Zero());
  TVexarisModel* Model = AddModel(V, BuildRibbon());
  Model->SetJointsColor(0xFF00FF00);
  EXPECT_EQ(PixelsOfColor(*PaintCopy(), 0xFF00FF00).size(), 0u);
  Model->SetShowJoints(true);
  const TBitmap& B = Paint();
  const TPointF Root = V->WorldToScreen(TPoint3D::Create(0, -1.5f, 5));
  const TPointF Arm = V->WorldToScreen(TPoint3D::Create(0, 0, 5));
  const float Half = 0.125f * (V->WorldToScreen(TPoint3D::Create(1, 0, 5)).X - Arm.X) + 2;
  int NearRoot = 0, NearArm = 0, Elsewhere = 0;
  for (const TPointF& P : PixelsOfColor(B, 0xFF00FF00)) {
    const auto Within = [&](const TPointF& J) {
      return std::fabs(P.X - J.X) <= Half && std::fabs(P.Y - J.Y) <= Half;
    };
    Within(Root) ? ++NearRoot : Within(Arm) ? ++NearArm : ++Elsewhere;
  }
  EXPECT_GT(NearRoot, 6);
  EXPECT_GT(NearArm, 6);
  EXPECT_EQ(Elsewhere, 0);
}

}  // namespace
}  // namespace Vexaris
