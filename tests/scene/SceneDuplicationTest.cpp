// Deep copies of small scene trees: fields, shared and own definitions, material sources,
// dictionaries, parents, names, and the source left as it was.
#include <gtest/gtest.h>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Material.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "ui/Timer.h"

using namespace Vexaris;

namespace {

struct TDupOwner {
  TComponent Owner{nullptr};
  ~TDupOwner() { Owner.DestroyComponents(); }
};

class TDupNullSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return nullptr; }
};

// A mesh with two registered children (a cube and a group) and a material source it owns.
struct TTree {
  TDupOwner O;
  TVexarisMesh* Root = new TVexarisMesh(&O.Owner);
  TVexarisCube* Cube = nullptr;
  TVexarisGroup* Group = nullptr;
  TDupNullSource* Source = nullptr;
  TTree() {
    Root->SetName("Body");
    Root->SetQualifiedName("body");
    Root->Position().SetPoint(TPoint3D::Create(1, 2, 3));
    Root->SetReferencedName("ref");
    Source = new TDupNullSource(Root);
    Root->SetMaterialSource(Source);
    Cube = new TVexarisCube(Root);
    Cube->SetParent(Root);
    Cube->SetQualifiedName("box");
    Cube->SetSubdivisionsWidth(2);
    Cube->SetMaterialSource(Source);
    Cube->RotationAngle().SetPoint(TPoint3D::Create(0, 30, 0));
    Group = new TVexarisGroup(Root);
    Group->SetParent(Root);
    Group->SetQualifiedName("info");
    Group->SetAuthor("Ann");
  }
};

TEST(SceneDuplication, CopiesASmallTree) {
  TTree T;
  TLogCapture Log;
  auto* Copy = dynamic_cast<TVexarisMesh*>(T.Root->Duplicate(&T.O.Owner, false));
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, T.Root);
  // A unique name next to the source, the fields copied.
  EXPECT_NE(Copy->Name(), T.Root->Name());
  EXPECT_FALSE(Copy->Name().empty());
  EXPECT_EQ(Copy->QualifiedName(), "body");
  EXPECT_EQ(Copy->Position().Point(), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(Copy->ReferencedName(), "ref");
  // The top clone has no parent; its children are copies parented to it.
  EXPECT_EQ(Copy->Parent(), nullptr);
  ASSERT_EQ(Copy->ChildrenCount(), 2);
  auto* CubeCopy = dynamic_cast<TVexarisCube*>(Copy->Children(0));
  auto* GroupCopy = dynamic_cast<TVexarisGroup*>(Copy->Children(1));
  ASSERT_NE(CubeCopy, nullptr);
  ASSERT_NE(GroupCopy, nullptr);
  EXPECT_NE(CubeCopy, T.Cube);
  EXPECT_EQ(CubeCopy->Owner(), Copy);
  EXPECT_EQ(CubeCopy->SubdivisionsWidth(), 2);
  EXPECT_NEAR(CubeCopy->RotationAngle().Y(), 30, 1e-4);
  EXPECT_EQ(GroupCopy->Author(), "Ann");
  // The dictionary of the copy names the copies.
  EXPECT_EQ(Copy->FindControlByDeepSearch("box"), CubeCopy);
  EXPECT_EQ(Copy->FindControlByDeepSearch("info"), GroupCopy);
  EXPECT_EQ(Copy->Meshes().size(), 1u);
  EXPECT_EQ(Copy->Meshes()[0], CubeCopy);
  // Material sources are shared, not copied.
  EXPECT_EQ(Copy->MaterialSource(), T.Source);
  EXPECT_EQ(CubeCopy->MaterialSource(), T.Source);
  // The cube's own definition stays its own; the copy owns another with the same geometry.
  EXPECT_NE(CubeCopy->Def(), T.Cube->Def());
  EXPECT_EQ(dynamic_cast<TMeshDef*>(CubeCopy->Def())->VertexSource()->Length(),
            dynamic_cast<TMeshDef*>(T.Cube->Def())->VertexSource()->Length());
  EXPECT_TRUE(Log.Contains("<WARNING> failed to resolve parent object") == false);

  // The source is left as it was.
  EXPECT_EQ(T.Root->Name(), "Body");
  EXPECT_EQ(T.Root->ChildrenCount(), 2);
  EXPECT_EQ(T.Root->FindControlByDeepSearch("box"), T.Cube);
  EXPECT_EQ(T.Root->Meshes().size(), 1u);
  EXPECT_EQ(T.Cube->Owner(), T.Root);

  // Freeing one tree leaves the other whole (no shared definition freed twice).
  delete T.Root;
  EXPECT_EQ(dynamic_cast<TMeshDef*>(CubeCopy->Def())->VertexSource()->Length(), 40);
}

TEST(SceneDuplication, TopCloneOfAParentedNodeIsLeftForTheCaller) {
  TTree T;
  TLogCapture Log;
  auto* Copy = dynamic_cast<TVexarisCube*>(T.Cube->Duplicate(&T.O.Owner, false));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->Parent(), nullptr);
  EXPECT_TRUE(Log.Contains("<WARNING> failed to resolve parent object - duplicated object not found for TVexarisCube."));
  // A parent holds one control per qualified name: the caller names the copy before parenting it.
  EXPECT_THROW(Copy->SetParent(T.Root), Exception);
  EXPECT_EQ(Copy->Parent(), nullptr);
  Copy->SetQualifiedName("box copy");
  Copy->SetParent(T.Root);
  EXPECT_EQ(T.Root->Meshes().size(), 2u);
}

TEST(SceneDuplication, SharedDefinitionsStayShared) {
  TModelDef Model;
  auto* Part = new TMeshDef(&Model);
  Model.AddChild(Part);
  Part->Id = "part";
  TDupOwner O;
  auto* M = new TVexarisMesh(&O.Owner);
  M->LoadFromDefinition(Part);
  auto* Copy = dynamic_cast<TVexarisMesh*>(M->Duplicate(&O.Owner, false));
  EXPECT_EQ(Copy->Def(), Part);
  O.Owner.DestroyComponents();
}

TEST(SceneDuplication, ProxiesReferToTheSource) {
  TTree T;
  auto* P = dynamic_cast<TProxyObject*>(T.Cube->Duplicate(&T.O.Owner, true));
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->SourceObject(), T.Cube);
  delete T.Cube;
  EXPECT_EQ(P->SourceObject(), nullptr);
}

TEST(SceneDuplication, ReferencesInsideTheTreePointAtTheCopies) {
  TDupOwner O;
  auto* Rig = new TVexarisSmoothCameraController(&O.Owner);
  auto* Cam = new TVexarisCamera(Rig);
  Rig->SetCamera(Cam);
  Rig->SetDampingZoom(3);
  auto* Lamp = new TVexarisLight(Rig);
  Lamp->SetParent(Rig);
  Lamp->SetIntensity(4);
  TVexarisDuplicator D;
  auto* Copy = dynamic_cast<TVexarisSmoothCameraController*>(D.Duplicate(Rig, &O.Owner, {}));
  ASSERT_NE(Copy, nullptr);
  EXPECT_FLOAT_EQ(Copy->DampingZoom(), 3);
  ASSERT_NE(Copy->Camera(), nullptr);
  EXPECT_NE(Copy->Camera(), Cam);
  EXPECT_EQ(Copy->Camera()->Owner(), Copy);
  EXPECT_EQ(Copy->Camera()->Parent(), Copy);
  EXPECT_EQ(Copy->Camera()->Target(), Copy);
  // The constructor's own timer took the source's settings instead of a second timer.
  EXPECT_NE(Copy->Timer(), Rig->Timer());
  int Timers = 0;
  for (int I = 0; I < Copy->ComponentCount(); ++I)
    if (dynamic_cast<TTimer*>(Copy->Components(I))) ++Timers;
  EXPECT_EQ(Timers, 1);
  auto* LampCopy = dynamic_cast<TVexarisLight*>(D.CloneOf(Lamp));
  ASSERT_NE(LampCopy, nullptr);
  EXPECT_FLOAT_EQ(LampCopy->Intensity(), 4);
  EXPECT_NE(LampCopy->Def(), Lamp->Def());
  // Copying again into the same map is refused as already done.
  TLogCapture Log;
  EXPECT_EQ(D.Duplicate(Rig, &O.Owner, {}), Copy);
  EXPECT_TRUE(Log.Contains("<WARNING> [RawDuplicate] Component already duplicated"));
}

TEST(SceneDuplication, FindComponentByExactClass) {
  TTree T;
  EXPECT_EQ(FindComponentByExactClass(&T.O.Owner, typeid(TVexarisCube)), T.Cube);
  EXPECT_EQ(FindComponentByExactClass(&T.O.Owner, typeid(TVexarisMesh)), T.Root);
  EXPECT_EQ(FindComponentByExactClass(T.Cube, typeid(TVexarisMesh)), nullptr);
}

}  // namespace
