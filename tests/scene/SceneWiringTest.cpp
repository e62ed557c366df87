// Where the scene reaches into the layers below: material sources made for meshes loaded from a
// model definition, the model a source belongs to, skin weights of a mesh, and the design
// camera's smooth controller driven by the viewport's mouse.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Phong.h"
#include "os/LowLevelHooks.h"
#include "rtl/Clock.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// The model class lives above the scene library; the scene knows a model by its answer to IsModel.
class TStandInModel : public TVexarisMesh {
public:
  using TVexarisMesh::TVexarisMesh;
  bool IsModel() const override { return true; }
};

// A model definition with materials and meshes; the components go before the definitions.
struct TModelScene {
  TModelDef Model;
  TComponent Owner{nullptr};
  ~TModelScene() { Owner.DestroyComponents(); }

  TMaterialDef* Material(const std::string& AId, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse) {
    auto* M = new TMaterialDef(&Model, AId);
    M->Kind = AKind;
    M->Diffuse = ADiffuse;
    return M;
  }
  TMeshDef* MeshDef(const std::string& AId, TMaterialDef* AMaterial) {
    auto* D = new TMeshDef(&Model);
    D->Id = AId;
    Model.AddChild(D);
    D->SetMaterialReference(AMaterial);
    return D;
  }
};

using SceneWiring = GLTest;

TEST_F(SceneWiring, MeshLoadedFromADefinitionGetsTheSourceOfItsMaterialKind) {
  struct TCase {
    TMaterialDefKind Kind;
    bool (*IsExpectedClass)(TMaterialSource*);
  };
  const TCase Cases[] = {
      {mkColor, [](TMaterialSource* S) { return dynamic_cast<TVexarisLambertMaterialSource*>(S) != nullptr; }},
      {mkLambert, [](TMaterialSource* S) { return dynamic_cast<TVexarisLambertMaterialSource*>(S) != nullptr; }},
      {mkPhong, [](TMaterialSource* S) { return dynamic_cast<TVexarisPhongMaterialSource*>(S) != nullptr; }},
      {mkBlinnPhong, [](TMaterialSource* S) { return dynamic_cast<TVexarisBlinnMaterialSource*>(S) != nullptr; }},
  };
  for (const TCase& C : Cases) {
    TModelScene Scene;
    TMaterialDef* Red = Scene.Material("red", C.Kind, TAlphaColorF::Create(0.75f, 0.25f, 0.125f, 1));
    Red->UseOpacity = true;
    Red->Opacity = 0.5f;
    auto* Mesh = new TVexarisMesh(&Scene.Owner);
    Mesh->LoadFromDefinition(Scene.MeshDef("body", Red));
    TMaterialSource* S = Mesh->MaterialSource();
    ASSERT_NE(S, nullptr) << int(C.Kind);
    EXPECT_TRUE(C.IsExpectedClass(S)) << int(C.Kind);
    EXPECT_EQ(S->TagObject(), Red) << int(C.Kind);
    EXPECT_EQ(S->Owner(), Mesh) << int(C.Kind);
    auto* D = dynamic_cast<TVexarisDefaultMaterialSource*>(S);
    ASSERT_NE(D, nullptr);
    const TAlphaColorF Diffuse = D->DiffuseF();
    EXPECT_FLOAT_EQ(Diffuse.R, 0.75f) << int(C.Kind);
    EXPECT_FLOAT_EQ(Diffuse.G, 0.25f) << int(C.Kind);
    EXPECT_FLOAT_EQ(Diffuse.B, 0.125f) << int(C.Kind);
    EXPECT_FALSE(Mesh->Opaque()) << "the definition's opacity";
  }
}

TEST_F(SceneWiring, MeshesOfOneModelShareASourceThatFindsTheModel) {
  TModelScene Scene;
  TMaterialDef* Shared = Scene.Material("shared", mkPhong, TAlphaColorF::Create(0, 1, 0, 1));
  auto* Model = new TStandInModel(&Scene.Owner);
  auto* A = new TVexarisMesh(Model);
  A->SetParent(Model);
  auto* B = new TVexarisMesh(Model);
  B->SetParent(Model);
  A->LoadFromDefinition(Scene.MeshDef("a", Shared));
  B->LoadFromDefinition(Scene.MeshDef("b", Shared));
  ASSERT_NE(A->MaterialSource(), nullptr);
  EXPECT_EQ(B->MaterialSource(), A->MaterialSource()) << "searched from the model, not only the mesh";

  auto* Source = dynamic_cast<TVexarisDefaultMaterialSource*>(A->MaterialSource());
  ASSERT_NE(Source, nullptr);
  EXPECT_EQ(Source->FindModel(), Model);

  // A mesh of no model searches itself and its source finds no model.
  auto* Free = new TVexarisMesh(&Scene.Owner);
  Free->LoadFromDefinition(Scene.MeshDef("free", Shared));
  ASSERT_NE(Free->MaterialSource(), nullptr);
  EXPECT_NE(Free->MaterialSource(), A->MaterialSource());
  EXPECT_EQ(dynamic_cast<TVexarisDefaultMaterialSource*>(Free->MaterialSource())->FindModel(), nullptr);
}

TEST_F(SceneWiring, SkinnedMeshGetsOneJointRecordPerVertex) {
  TModelDef Model;
  auto* Body = new TMeshDef(&Model);
  Body->Id = "Body";
  Model.AddChild(Body);
  Body->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex});
  Body->VertexSource()->SetLength(3);
  for (int I = 0; I < 3; ++I) Body->VertexSource()->SetVertices(I, TPoint3D::Create(float(I), 1, 2));
  Body->CreateIndexSource(TIndexFormat::UInt32);
  Body->IndexSource()->SetLength(3);
  auto* Controller = new TControllerDef(Body);
  Controller->Id = "Ctrl";
  Model.AddController(Controller);

  TComponent Owner(nullptr);
  auto* Mesh = new TVexarisMesh(&Owner);
  Mesh->SetDef(Body);
  Mesh->GenerateVertexJoints(Controller, TMatrix3D::Identity());
  EXPECT_FALSE(Mesh->VertexJointsExist()) << "a controller without skin gives nothing";

  auto* Skin = new TSkinDef(Controller);
  Skin->Id = "Skin";
  Controller->SetSkin(Skin);
  Mesh->GenerateVertexJoints(Controller, TMatrix3D::Identity());
  ASSERT_TRUE(Mesh->VertexJointsExist());
  ASSERT_EQ(Mesh->VertexJoints()->Count(), 3);
  EXPECT_EQ(Mesh->VertexJoints()->GetItem(2).Position, TPoint3D::Create(2, 1, 2));
  EXPECT_EQ(Mesh->VertexJoints()->Controller(), Controller);
  Owner.DestroyComponents();
}

class SceneWiringViewport : public GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(64, 48);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

// A wheel turn in the window goes to the form, which hands it to the control under the pointer:
// the design camera zooms, and without it the viewport's own event sees the platform's delta
// (WHEEL_DELTA a notch) with the modifier keys held.
TEST_F(SceneWiringViewport, WheelTurnsInTheFormReachTheViewport) {
  auto* V = new TVexarisViewport(FForm);
  V->SetUseFixedFrameRate(false);
  TVexarisSmoothCameraController* X = V->GetDesignCameraController();
  ASSERT_NE(X, nullptr);
  FForm->MouseMove(20, 20);
  FForm->MouseWheel(1);
  EXPECT_FLOAT_EQ(X->Impulse().Z, 120 * 0.15f);

  V->SetUsingDesignCamera(false);
  std::vector<std::pair<int, bool>> Seen;  // delta, Shift held
  V->MouseWheelEvent() = [&](TObject*, TVexarisShiftState AShift, int ADelta, bool& AHandled) {
    Seen.emplace_back(ADelta, AShift.Contains(TVexarisShiftStateItem::ssShift));
    AHandled = true;
  };
  FForm->MouseWheel(-2);
  InjectKeyEvent(VK_SHIFT, true);
  FForm->MouseWheel(1);
  InjectKeyEvent(VK_SHIFT, false);
  EXPECT_EQ(Seen, (std::vector<std::pair<int, bool>>{{-240, false}, {120, true}}));
}

TEST_F(SceneWiringViewport, DesignCameraOrbitsWithTheViewportsMouse) {
  TManualClock Clock;
  auto* V = new TVexarisViewport(FForm);
  V->SetUseFixedFrameRate(false);
  TVexarisSmoothCameraController* X = V->GetDesignCameraController();
  ASSERT_NE(X, nullptr);
  EXPECT_EQ(X->Name(), "DesignCameraTarget");
  EXPECT_EQ(X->Camera(), V->GetDesignCamera());
  EXPECT_EQ(V->GetDesignCamera()->Position().Point(), TPoint3D::Create(0, 0, -5));
  EXPECT_EQ(X->Viewport(), V);
  EXPECT_TRUE(X->Enabled());

  // A left drag gives the controller an impulse that turns the design camera's rig.
  V->MouseDown(TMouseButton::mbLeft, 10, 10);
  V->MouseMove(30, 5);
  EXPECT_FLOAT_EQ(X->Impulse().X, 20);
  EXPECT_FLOAT_EQ(X->Impulse().Y, 5);
  V->MouseUp(TMouseButton::mbLeft, 30, 5);
  V->MouseMove(90, 90);
  EXPECT_FLOAT_EQ(X->Impulse().X, 20) << "no drag after the button is up";
  // A right drag shifts.
  V->MouseDown(TMouseButton::mbRight, 0, 0);
  V->MouseMove(0, 10);
  V->MouseUp(TMouseButton::mbRight, 0, 10);
  EXPECT_EQ(X->ShiftImpulse(), TPoint3D::Create(0, 0, -10));
  EXPECT_TRUE(V->MouseWheel(TVexarisShiftState{}, 10));
  EXPECT_FLOAT_EQ(X->Impulse().Z, 1.5f);
  Clock.AdvanceMs(100);
  X->DoStep(nullptr);
  EXPECT_NE(X->RotationAngle().Y(), 0.0f) << "the rig turned";

  // Without the design camera the viewport's own handlers are back and the controller rests.
  int OwnDowns = 0;
  V->SetUsingDesignCamera(false);
  EXPECT_EQ(X->Viewport(), nullptr);
  EXPECT_FALSE(X->Enabled());
  EXPECT_FALSE(V->MouseWheel(TVexarisShiftState{}, 10));
  V->MouseDownEvent() = [&](TObject*, TMouseButton, TVexarisShiftState, float, float) { ++OwnDowns; };
  V->MouseDown(TMouseButton::mbLeft, 0, 0);
  V->MouseMove(50, 0);
  V->MouseUp(TMouseButton::mbLeft, 50, 0);
  EXPECT_EQ(OwnDowns, 1);
  const float Before = X->Impulse().X;
  V->MouseDown(TMouseButton::mbLeft, 0, 0);
  V->MouseMove(50, 0);
  V->MouseUp(TMouseButton::mbLeft, 50, 0);
  EXPECT_FLOAT_EQ(X->Impulse().X, Before);
  EXPECT_EQ(OwnDowns, 2);

  // Edit mode uses the design camera: the controller takes the mouse again and chains to the
  // viewport's own handler.
  V->SetEditMode(true);
  EXPECT_EQ(X->Viewport(), V);
  EXPECT_TRUE(X->Enabled());
  V->MouseDown(TMouseButton::mbLeft, 0, 0);
  V->MouseMove(10, 0);
  V->MouseUp(TMouseButton::mbLeft, 10, 0);
  EXPECT_EQ(OwnDowns, 3);
  EXPECT_FLOAT_EQ(X->Impulse().X, Before + 10);
  V->SetEditMode(false);
  EXPECT_EQ(X->Viewport(), nullptr);
  delete V;  // the controller gives the events back while the viewport goes
}

}  // namespace
}  // namespace VexarisTest
