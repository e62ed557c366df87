// A scene with every scene class written as form text and read back.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "rtl/ClassRegistry.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"
#include "ui/FormStreaming.h"
#include "ui/Forms.h"
#include "scene/PropertyCompare.h"

using namespace Vexaris;

namespace {

template <class T>
T* Child(TComponent* ARoot, const std::string& AName) {
  return dynamic_cast<T*>(ARoot->FindComponent(AName));
}

TEST(SceneStreaming, EveryClassRoundTripsThroughFormText) {
  RegisterSceneClasses();
  TComponent Owner(nullptr);
  auto* Root = new TVexarisGroup(&Owner);
  Root->SetName("Prefab");
  Root->SetAuthor("Ann");
  Root->SetTimestamp("2024-05-06 07:08:09");
  auto* Mesh = new TVexarisMesh(Root);
  Mesh->SetName("Hull");
  Mesh->SetParent(Root);
  Mesh->SetReferencedName("ship");
  Mesh->SetWrapMode(TMeshWrapMode::Stretch);
  Mesh->Position().SetPoint(TPoint3D::Create(1, 2, 3));
  auto* Cube = new TVexarisCube(Root);
  Cube->SetName("Crate");
  Cube->SetParent(Mesh);
  Cube->SetSubdivisionsWidth(3);
  Cube->SetWidth(2.5f);
  auto* Seg = new TVexarisSegment(Root);
  Seg->SetName("Arm");
  Seg->SetParent(Root);
  Seg->RotationAngle().SetPoint(TPoint3D::Create(0, 45, 0));
  auto* Lamp = new TVexarisLight(Root);
  Lamp->SetName("Lamp");
  Lamp->SetParent(Root);
  Lamp->SetIntensity(4);
  Lamp->SetScatteringDecay(1.5f);
  auto* Cam = new TVexarisCamera(Root);
  Cam->SetName("Cam");
  Cam->SetParent(Root);
  Cam->SetFOV(70);
  auto* Rig = new TVexarisSmoothCameraController(Root);
  Rig->SetName("Rig");
  Rig->SetParent(Root);
  Rig->SetShowController(true);
  Rig->SetInterval(50);
  // The rest of the classes, references between them, a collection, and floats set to 0 whose
  // new value is not 0.
  auto* Node = new TVexarisSegment(Root);
  Node->SetName("Node");
  Node->SetParent(Root);
  Node->Scale().SetPoint(TPoint3D::Create(0, 2, 1));
  Node->SetQualifiedName("prefab/node");
  auto* Base = new TVexarisGroup(Root);
  Base->SetName("Base");
  Base->SetParent(Node);
  Base->SetFrustumCullingCheck(false);
  Base->SetOpacity(0);
  auto* Part = new TVexarisVertexGroup(Root);
  Part->SetName("Part");
  Part->SetParent(Mesh);
  Part->SetFlatShading(true);
  Cube->SetDepth(0);
  Cube->SetSubdivisionsHeight(2);
  Cube->SetOpaque(true);
  auto* Inst = dynamic_cast<TVexarisMeshInstance*>(Cube->Instances()->Add());
  Inst->SetDisplayName("second");
  Inst->Position().SetPoint(TPoint3D::Create(4, 0, -1));
  Inst->Scale().SetX(0);
  Inst->RotationAngle().SetZ(30);
  Lamp->SetConstantAttenuation(0);
  Lamp->SetLinearAttenuation(0.5f);
  Lamp->SetScatteringDensity(0);
  Lamp->SetAmbient(TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 0));
  Lamp->SetSpecular(TAlphaColorF::Create(0, 1, 0, 1));
  Lamp->SetLightType(TLightType::Spot);
  Cam->SetFOV(0);
  Rig->SetCamera(Cam);
  Rig->SetTypes({TVexarisSmoothCameraControlType::scctZoom, TVexarisSmoothCameraControlType::scctShiftY});
  Rig->SetDampingRotate(0);
  Rig->SetLimitZoomMax(12);
  Root->SetVersion("1.2");
  Root->SetDescr("a 'quoted'\r\nline");

  const std::string Text = WriteComponentText(Root);
  SCOPED_TRACE(Text);
  std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
  auto* G = dynamic_cast<TVexarisGroup*>(Back.get());
  ASSERT_NE(G, nullptr);
  EXPECT_EQ(G->Author(), "Ann");
  EXPECT_EQ(G->Timestamp(), "2024-05-06 07:08:09");
  auto* M = Child<TVexarisMesh>(G, "Hull");
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->ReferencedName(), "ship");
  EXPECT_EQ(M->WrapMode(), TMeshWrapMode::Stretch);
  EXPECT_EQ(M->Position().Point(), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(M->Parent(), G);
  auto* C = Child<TVexarisCube>(G, "Crate");
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->SubdivisionsWidth(), 3);
  EXPECT_FLOAT_EQ(C->Width(), 2.5f);
  EXPECT_EQ(C->Parent(), M);
  EXPECT_EQ(M->Meshes().size(), 2u);  // the cube and the vertex group
  auto* S = Child<TVexarisSegment>(G, "Arm");
  ASSERT_NE(S, nullptr);
  EXPECT_NEAR(S->RotationAngle().Y(), 45, 1e-4);
  auto* L = Child<TVexarisLight>(G, "Lamp");
  ASSERT_NE(L, nullptr);
  EXPECT_FLOAT_EQ(L->Intensity(), 4);
  EXPECT_FLOAT_EQ(L->ScatteringDecay(), 1.5f);
  auto* K = Child<TVexarisCamera>(G, "Cam");
  ASSERT_NE(K, nullptr);
  auto* R = Child<TVexarisSmoothCameraController>(G, "Rig");
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(R->ShowController());
  EXPECT_EQ(R->Interval(), 50u);
  EXPECT_EQ(R->Camera(), K);
  EXPECT_EQ(Child<TVexarisVertexGroup>(G, "Part")->Parent(), M);
  EXPECT_EQ(Child<TVexarisGroup>(G, "Base")->Parent(), Child<TVexarisSegment>(G, "Node"));
  EXPECT_FLOAT_EQ(C->Depth(), 0);
  EXPECT_FLOAT_EQ(K->FOV(), 0);
  EXPECT_FLOAT_EQ(L->ConstantAttenuation(), 0);
  EXPECT_FLOAT_EQ(L->GetAmbient().A, 0);
  ASSERT_EQ(C->Instances()->Count(), 1);
  EXPECT_FLOAT_EQ(dynamic_cast<TVexarisMeshInstance*>(C->Instances()->Items(0))->Scale().X(), 0);
  VexarisTest::ExpectSameTree(Root, G);
  Owner.DestroyComponents();
}

// Each value a property can hold away from what a new object has must survive a write and a
// read: a stream default that is not the constructor's value (Opaque, HitTest) drops it.
void MoveEveryValueAwayFromNew(TObject* AObject) {
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(AObject)) {
    if (!P->Published || P->Kind != TPropertyKind::Value || !P->Getter || !P->Setter) continue;
    const TValue V = P->Getter(AObject);
    TValue LOther;
    if (V.Kind() == tkEnumeration) {
      const std::int64_t Count = std::int64_t(V.TypeInfo()->EnumNames.size());
      if (Count < 2) continue;
      LOther = TValue::FromOrdinal(V.TypeInfo(), (V.AsOrdinal() + 1) % Count);
    } else if (V.Kind() == tkInteger || V.Kind() == tkInt64) {
      LOther = TValue::FromOrdinal(V.TypeInfo(), V.AsOrdinal() + 1);
    } else if (V.Kind() == tkFloat) {
      LOther = TValue::From(V.AsExtended() + 0.5);
    } else {
      continue;
    }
    try {
      P->Setter(AObject, LOther);
    } catch (const Exception&) {
      // A value the property refuses stays as it was.
    }
  }
}

TEST(SceneStreaming, EveryPublishedValueAwayFromItsNewValueRoundTrips) {
  RegisterSceneClasses();
  // The classes a form text can make (the control and transform bases cannot be made alone).
  for (const char* Name : {"TVexarisMesh", "TVexarisVertexGroup",
                           "TVexarisCube", "TVexarisLight", "TVexarisCamera", "TVexarisSmoothCameraController",
                           "TVexarisSegment", "TVexarisGroup"}) {
    SCOPED_TRACE(Name);
    TComponent Owner(nullptr);
    auto* Root = new TVexarisGroup(&Owner);
    Root->SetName("Root");
    const TClassInfo& Info = TClassRegistry::FindClass(Name);
    ASSERT_TRUE(Info.CreateComponent);
    TComponent* Object = Info.CreateComponent(Root);
    Object->SetName("Item");
    if (auto* F = dynamic_cast<TFmxObject*>(Object)) F->SetParent(Root);
    MoveEveryValueAwayFromNew(Object);
    const std::string Text = WriteComponentText(Root);
    std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
    EXPECT_EQ(WriteComponentText(Back.get()), Text);
    VexarisTest::ExpectSameProperties(Object, Back->FindComponent("Item"), Name);
    Owner.DestroyComponents();
  }
}

// A form whose field names a cube.
class TCubeForm : public TForm {
public:
  explicit TCubeForm(TComponent* AOwner) : TForm(AOwner) {}
  TVexarisCube* Cube1 = nullptr;
};

void RegisterCubeForm() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterPlatformClasses();
    RegisterSceneClasses();
    TReflection::RegisterClass<TCubeForm, TForm>().Field("Cube1", &TCubeForm::Cube1);
  });
}

// A text naming a scene object twice: the second is renamed, and the field stays with the object
// that holds its name; whichever goes, the field never points at a freed object.
TEST(SceneStreaming, FieldsFollowTheObjectTheyNameAndClearWhenItGoes) {
  RegisterCubeForm();
  const std::string Twice = "object F: TCubeForm\n"
                            "  object Cube1: TVexarisCube\n  end\n"
                            "  object Cube1: TVexarisCube\n    SubdivisionsWidth = 2\n  end\n";
  {
    TCubeForm Form(nullptr);
    LoadComponentFromText(&Form, Twice + "end\n");
    ASSERT_NE(Form.Cube1, nullptr);
    EXPECT_EQ(Form.Cube1->Name(), "Cube1");
    EXPECT_EQ(Form.Cube1->SubdivisionsWidth(), 1);
    TVexarisCube* Renamed = nullptr;
    for (int I = 0; I < Form.ComponentCount(); ++I)
      if (auto* C = dynamic_cast<TVexarisCube*>(Form.Components(I)); C && C != Form.Cube1) Renamed = C;
    ASSERT_NE(Renamed, nullptr);
    EXPECT_NE(Renamed->Name(), "Cube1");
    TVexarisCube* First = Form.Cube1;
    delete Renamed;
    EXPECT_EQ(Form.Cube1, First);
    delete First;
    EXPECT_EQ(Form.Cube1, nullptr);
  }
  {
    // A later error frees what the read made: no field keeps any of it.
    TCubeForm Form(nullptr);
    EXPECT_THROW(LoadComponentFromText(&Form, Twice + "  object Bad: TNoSuchClass\n  end\nend\n"), EClassNotFound);
    EXPECT_EQ(Form.Cube1, nullptr);
    EXPECT_EQ(Form.ComponentCount(), 0);
  }
  {
    // The field holds the object even when it is renamed afterwards.
    TCubeForm Form(nullptr);
    LoadComponentFromText(&Form, "object F: TCubeForm\n  object Cube1: TVexarisCube\n  end\nend\n");
    ASSERT_NE(Form.Cube1, nullptr);
    Form.Cube1->SetName("Box");
    delete Form.FindComponent("Box");
    EXPECT_EQ(Form.Cube1, nullptr);
  }
}

TEST(SceneStreaming, CameraAcceptsAndDropsNearAndFarPlanes) {
  RegisterSceneClasses();  // what the program does at start, before reading any form
  const char* Text =
      "object Cam: TVexarisCamera\n"
      "  NearPlane = 0.1\n"
      "  FarPlane = 10000\n"
      "  FOV = 30\n"
      "end\n";
  std::unique_ptr<TComponent> C(CreateComponentFromText(Text, nullptr));
  auto* Cam = dynamic_cast<TVexarisCamera*>(C.get());
  ASSERT_NE(Cam, nullptr);
  EXPECT_FLOAT_EQ(Cam->FOV(), 30);
  EXPECT_EQ(WriteComponentText(Cam).find("NearPlane"), std::string::npos);
}

}  // namespace

namespace {

// A root owning a parent and N objects under it, as a scene file holds them.
template <class TParent, class TChild>
std::unique_ptr<TComponent> ManyUnderOne(int N) {
  auto Root = std::make_unique<TVexarisGroup>(nullptr);
  Root->SetName("Root");
  auto* Parent = new TParent(Root.get());
  Parent->SetName("Parent");
  Parent->SetParent(Root.get());
  for (int I = 0; I < N; ++I) {
    auto* C = new TChild(Root.get());
    C->SetName("Object" + std::to_string(I));
    C->SetParent(Parent);
  }
  return Root;
}

// Entries walked, keys compared, notifications delivered and collection items made.
std::uint64_t Walked() {
  return WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons) +
         WorkCount::Get(WorkCount::TWork::Notifications) + WorkCount::Get(WorkCount::TWork::ItemsMade);
}

// Made, read back from form text and freed: each object costs the same few steps however many
// siblings it has (the rendering list, the child list and the name look-ups all follow one
// object at a time).
template <class TParent, class TChild>
void ExpectLinear(const char* AWhat) {
  SCOPED_TRACE(AWhat);
  RegisterSceneClasses();
  const int Sizes[2] = {200, 800};
  std::uint64_t Made[2] = {}, Read[2] = {}, Freed[2] = {};
  for (int S = 0; S < 2; ++S) {
    WorkCount::Reset();
    auto Root = ManyUnderOne<TParent, TChild>(Sizes[S]);
    Made[S] = Walked();
    const std::string Text = WriteComponentText(Root.get());
    Root.reset();
    WorkCount::Reset();
    std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
    Read[S] = Walked();
    auto* Parent = dynamic_cast<TControl3D*>(Back->FindComponent("Parent"));
    ASSERT_NE(Parent, nullptr);
    ASSERT_EQ(Parent->ChildrenCount(), Sizes[S]);
    EXPECT_EQ(Parent->Children(Sizes[S] - 1)->Name(), "Object" + std::to_string(Sizes[S] - 1));
    WorkCount::Reset();
    Back.reset();
    Freed[S] = Walked();
  }
  // Four times the objects: about four times the work (sixteen when each one walks its siblings).
  for (const auto& [Name, Work] : {std::pair{"made", Made}, std::pair{"read", Read}, std::pair{"freed", Freed}})
    EXPECT_LE(double(Work[1]) / double(std::max<std::uint64_t>(Work[0], 1)), 5.0) << Name << ": " << Work[0] << " -> " << Work[1];
}

TEST(SceneStreaming, ManyObjectsUnderOneParentCostLinearWork) {
  ExpectLinear<TVexarisGroup, TVexarisGroup>("groups under a group");
  ExpectLinear<TVexarisMesh, TVexarisMesh>("meshes under a mesh");
}

}  // namespace
