// The mesh component: opacity, placement of the geometry, boxes, ray casts, the vertex setters,
// the child-mesh list and weak references, loading from definitions, and instances.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Material.h"
#include "rtl/Exceptions.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"

using namespace Vexaris;

namespace {

struct TMeshOwner {
  TComponent Owner{nullptr};
  ~TMeshOwner() { Owner.DestroyComponents(); }
  TVexarisMesh* Mesh(TFmxObject* AParent = nullptr) {
    auto* M = new TVexarisMesh(&Owner);
    if (AParent) M->SetParent(AParent);
    return M;
  }
};

class TMeshNullSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return nullptr; }
};

// Two triangles as mesh data: a quad in the plane z = AZ from (x0, y0) to (x1, y1).
void AddQuad(TMeshData& AData, float AX0, float AY0, float AX1, float AY1, float AZ) {
  TVertexBuffer& V = AData.VertexBuffer();
  TIndexBuffer& I = AData.IndexBuffer();
  const int B = V.Length(), K = I.Length();
  V.SetLength(B + 4);
  V.SetVertices(B, TPoint3D::Create(AX0, AY0, AZ));
  V.SetVertices(B + 1, TPoint3D::Create(AX1, AY0, AZ));
  V.SetVertices(B + 2, TPoint3D::Create(AX1, AY1, AZ));
  V.SetVertices(B + 3, TPoint3D::Create(AX0, AY1, AZ));
  I.SetLength(K + 6);
  const int Q[6] = {0, 1, 2, 0, 2, 3};
  for (int J = 0; J < 6; ++J) I.SetIndices(K + J, B + Q[J]);
}

TPoint3D Apply(const TMatrix3D& M, const TPoint3D& P) { return P * M; }

void ExpectPointNear(const TPoint3D& A, const TPoint3D& B, float ATol = 1e-4f) {
  EXPECT_NEAR(A.X, B.X, ATol);
  EXPECT_NEAR(A.Y, B.Y, ATol);
  EXPECT_NEAR(A.Z, B.Z, ATol);
}

TEST(SceneMesh, OpacityOneIsOpaque) {
  struct TCase {
    float Value;
    bool Opaque;
    float Opacity;
  };
  const TCase Cases[] = {{1.5f, true, 1.0f}, {1.0f, true, 1.0f}, {0.5f, false, 0.5f}, {0.0f, false, 0.0f}};
  for (const TCase& C : Cases) {
    TMeshOwner O;
    TVexarisMesh* M = O.Mesh();
    TVexarisMesh* Child = O.Mesh(M);
    M->SetOpacityValue(C.Value);
    EXPECT_EQ(M->Opaque(), C.Opaque) << C.Value;
    EXPECT_FLOAT_EQ(M->Opacity(), C.Opacity) << C.Value;
    EXPECT_EQ(Child->Opaque(), C.Opaque) << C.Value;
  }
}

TEST(SceneMesh, MeshMatrixPlacesTheGeometryByWrapMode) {
  // Geometry from (0, 0, 0) to (2, 4, 1) in a size box of 2 x 3 x 4.
  struct TCase {
    TMeshWrapMode Mode;
    TPoint3D Min, Max;  // where the geometry's corners land
  };
  const TCase Cases[] = {
      {TMeshWrapMode::Resize, {0, 0, 0}, {2, 4, 1}},
      {TMeshWrapMode::Original, {0, 0, 0}, {4, 12, 4}},
      {TMeshWrapMode::Stretch, {-1, -1.5f, -2}, {1, 1.5f, 2}},
      // Fit keeps the proportions: the height decides (4 into 3), centred in the box.
      {TMeshWrapMode::Fit, {-0.75f, -1.5f, -0.375f}, {0.75f, 1.5f, 0.375f}},
  };
  for (const TCase& C : Cases) {
    TMeshOwner O;
    TVexarisMesh* M = O.Mesh();
    AddQuad(*M->MeshData(), 0, 0, 2, 4, 0);
    M->MeshData()->VertexBuffer().SetVertices(0, TPoint3D::Create(0, 0, 1));
    M->SetWidth(2);
    M->SetHeight(3);
    M->SetDepth(4);
    M->SetWrapMode(C.Mode);
    const TMatrix3D X = M->GetMeshMatrix();
    ExpectPointNear(Apply(X, TPoint3D::Create(0, 0, 0)), C.Min);
    ExpectPointNear(Apply(X, TPoint3D::Create(2, 4, 1)), C.Max);
  }
}

TEST(SceneMesh, StretchKeepsScaleOneOnAFlatAxis) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  AddQuad(*M->MeshData(), 0, 0, 2, 2, 5);
  M->SetWidth(4);
  M->SetHeight(4);
  M->SetDepth(8);
  M->SetWrapMode(TMeshWrapMode::Stretch);
  const TMatrix3D X = M->GetMeshMatrix();
  // z is only moved (to the box's near side), never scaled.
  ExpectPointNear(Apply(X, TPoint3D::Create(2, 2, 5)), TPoint3D::Create(2, 2, -4));
  ExpectPointNear(Apply(X, TPoint3D::Create(2, 2, 6)), TPoint3D::Create(2, 2, -3));
}

TEST(SceneMesh, BoxesIncludeChildrenWithTheirTransform) {
  TMeshOwner O;
  TVexarisMesh* Parent = O.Mesh();
  Parent->SetWrapMode(TMeshWrapMode::Resize);
  AddQuad(*Parent->MeshData(), -1, -1, 1, 1, 0);
  Parent->MeshData()->VertexBuffer().SetVertices(0, TPoint3D::Create(-1, -1, -1));
  TVexarisMesh* Child = O.Mesh(Parent);
  Child->SetWrapMode(TMeshWrapMode::Resize);
  AddQuad(*Child->MeshData(), -1, -1, 1, 1, 0);
  Child->MeshData()->VertexBuffer().SetVertices(0, TPoint3D::Create(-1, -1, 1));
  Child->Position().SetPoint(TPoint3D::Create(10, 0, 0));
  ASSERT_EQ(Parent->Meshes().size(), 1u);
  const TBoundingBox B = Parent->GetBoundingBox();
  EXPECT_EQ(B, TBoundingBox::Create(-1, -1, -1, 11, 1, 1));
  EXPECT_EQ(Parent->GetUnwrappedBoundingBox(), B);
  // An empty parent takes the child's box.
  TVexarisMesh* Empty = O.Mesh();
  TVexarisMesh* Only = O.Mesh(Empty);
  Only->SetWrapMode(TMeshWrapMode::Resize);
  AddQuad(*Only->MeshData(), 0, 0, 1, 1, 0);
  Only->MeshData()->VertexBuffer().SetVertices(0, TPoint3D::Create(0, 0, 1));
  Empty->SetWrapMode(TMeshWrapMode::Resize);
  EXPECT_EQ(Empty->GetBoundingBox(), TBoundingBox::Create(0, 0, 0, 1, 1, 1));
  // The absolute box transforms the mesh box once.
  Parent->Position().SetPoint(TPoint3D::Create(0, 5, 0));
  EXPECT_EQ(Parent->GetAbsoluteBoundingBox(), TBoundingBox::Create(-1, 4, -1, 11, 6, 1));
}

// A quad's two triangles share its diagonal: a ray through any point of it hits the quad.
TEST(SceneMesh, RayCastHitsAQuadOnItsDiagonal) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  M->SetWrapMode(TMeshWrapMode::Resize);
  AddQuad(*M->MeshData(), -1.3f, -0.7f, 1.9f, 2.3f, 0.4f);
  std::mt19937 Random(36);
  std::uniform_real_distribution<float> Along(0.02f, 0.98f), Aside(-4, 4), Away(1, 9);
  int Missed = 0;
  for (int I = 0; I < 2000; ++I) {
    const float T = Along(Random);
    const TPoint3D OnDiagonal = TPoint3D::Create(-1.3f + 3.2f * T, -0.7f + 3.0f * T, 0.4f);
    const TPoint3D Start = TPoint3D::Create(Aside(Random), Aside(Random), I % 2 ? -Away(Random) : Away(Random));
    TPoint3D Hit, Normal;
    if (!M->RayCastIntersect(Start, (OnDiagonal - Start).Normalize(), Hit, Normal)) ++Missed;
  }
  EXPECT_EQ(Missed, 0);
}

TEST(SceneMesh, RayCastFindsTheNearestHitWithItsNormal) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  M->SetWrapMode(TMeshWrapMode::Resize);
  // The far quad first: the nearest must win whatever the order.
  AddQuad(*M->MeshData(), -1, -1, 1, 1, 3);
  AddQuad(*M->MeshData(), -1, -1, 1, 1, 1);
  TPoint3D Hit, Normal;
  ASSERT_TRUE(M->RayCastIntersect(TPoint3D::Create(0.2f, 0.1f, -5), TPoint3D::Create(0, 0, 1), Hit, Normal));
  ExpectPointNear(Hit, TPoint3D::Create(0.2f, 0.1f, 1));
  ExpectPointNear(Normal, TPoint3D::Create(0, 0, -1));
  // From the other side.
  ASSERT_TRUE(M->RayCastIntersect(TPoint3D::Create(0, 0, 9), TPoint3D::Create(0, 0, -1), Hit, Normal));
  ExpectPointNear(Hit, TPoint3D::Create(0, 0, 3));
  ExpectPointNear(Normal, TPoint3D::Create(0, 0, 1));
  // A nearer child wins over the far parent geometry; the world position counts.
  TVexarisMesh* C = O.Mesh(M);
  C->SetWrapMode(TMeshWrapMode::Resize);
  AddQuad(*C->MeshData(), -1, -1, 1, 1, 0);
  C->Position().SetPoint(TPoint3D::Create(0, 0, -2));
  C->SetHitTest(true);
  ASSERT_TRUE(M->RayCastIntersect(TPoint3D::Create(0, 0, -5), TPoint3D::Create(0, 0, 1), Hit, Normal));
  ExpectPointNear(Hit, TPoint3D::Create(0, 0, -2));
  // No hit.
  EXPECT_FALSE(M->RayCastIntersect(TPoint3D::Create(5, 5, -5), TPoint3D::Create(0, 0, 1), Hit, Normal));
  EXPECT_EQ(Hit, TPoint3D::Zero());
  EXPECT_EQ(Normal, TPoint3D::Create(0, -1, 0));
}

TEST(SceneMesh, VertexSettersChangeNothingWhenTheyFail) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  AddQuad(*M->MeshData(), 0, 0, 1, 1, 0);
  TVexarisMeshVertices Bad;
  Bad[0].Position = TPoint3D::Create(9, 9, 9);
  Bad[4].Position = TPoint3D::Create(9, 9, 9);  // the vertex count
  try {
    M->SetVertices(Bad);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to set vertices in mesh - invalid index");
  }
  EXPECT_EQ(M->Coordinates()[0], TPoint3D::Zero());
  TVexarisMeshVertices Good;
  Good[3].Position = TPoint3D::Create(5, 6, 7);
  M->SetVertices(Good);
  EXPECT_EQ(M->Coordinates()[3], TPoint3D::Create(5, 6, 7));

  // Coordinates are written only with a definition, through its index map.
  M->SetCoordinates({TPoint3D::Create(1, 1, 1)});
  EXPECT_EQ(M->Coordinates()[0], TPoint3D::Zero());
  auto* D = new TMeshDef(nullptr);
  M->SetDef(D);
  AddQuad(*M->MeshData(), 0, 0, 1, 1, 0);  // 8 vertices now
  const std::vector<TPoint3D> Five(9, TPoint3D::Create(2, 2, 2));
  EXPECT_THROW(M->SetCoordinates(Five), EArgumentOutOfRangeException);
  EXPECT_EQ(M->Coordinates()[0], TPoint3D::Zero());
  M->SetCoordinates({TPoint3D::Create(3, 3, 3), TPoint3D::Create(4, 4, 4)});
  EXPECT_EQ(M->Coordinates()[1], TPoint3D::Create(4, 4, 4));
}

TEST(SceneMesh, ChildListAndWeakReferencesFollowLifetimes) {
  TMeshOwner O;
  TVexarisMesh* P = O.Mesh();
  TVexarisMesh* A = O.Mesh(P);
  TVexarisMesh* B = O.Mesh(P);
  ASSERT_EQ(P->Meshes().size(), 2u);
  delete A;
  ASSERT_EQ(P->Meshes().size(), 1u);
  EXPECT_EQ(P->Meshes()[0], B);
  B->SetParent(nullptr);
  EXPECT_TRUE(P->Meshes().empty());
  B->SetParent(P);
  EXPECT_EQ(P->Meshes().size(), 1u);
  EXPECT_EQ(B->GetModel(), nullptr);

  auto* S = new TMeshNullSource(&O.Owner);
  P->ApplyMaterialSource(S);
  EXPECT_EQ(B->MaterialSource(), S);
  P->UpdateMaterialCollection();
  ASSERT_EQ(P->Materials()->Count(), 1);
  delete S;
  EXPECT_EQ(P->MaterialSource(), nullptr);
  EXPECT_EQ(B->MaterialSource(), nullptr);
  EXPECT_EQ(P->Materials()->Count(), 0);
  P->UpdateMeshCollection();
  EXPECT_EQ(P->MeshCollection()->Count(), 1);
}

// N meshes under one mesh with a material: every component made is announced to the meshes of
// the owner, and the parent keeps its collections current on each; neither the announcements
// nor the parent's refresh may grow with the children already there.
TEST(SceneMesh, ChildMeshCollectionFollowsManyChildrenAtLinearCost) {
  std::uint64_t Work[2] = {}, Told[2] = {}, Walked[2] = {};
  const int Sizes[2] = {200, 800};
  for (int S = 0; S < 2; ++S) {
    TMeshOwner O;
    TVexarisMesh* P = O.Mesh();
    P->SetMaterialSource(new TMeshNullSource(&O.Owner));
    WorkCount::Reset();
    std::vector<TVexarisMesh*> Children;
    for (int I = 0; I < Sizes[S]; ++I) Children.push_back(O.Mesh(P));
    (void)O.Mesh();  // one more notification after the last child came
    Work[S] = WorkCount::Get(WorkCount::TWork::ItemsMade);
    Told[S] = WorkCount::Get(WorkCount::TWork::Notifications);
    Walked[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    ASSERT_EQ(P->Materials()->Count(), 1);
    EXPECT_EQ(P->Materials()->Items(0)->Material(), P->MaterialSource());
    const auto Expect = [&](const std::vector<TVexarisMesh*>& AMeshes) {
      ASSERT_EQ(P->MeshCollection()->Count(), int(AMeshes.size()));
      for (int I = 0; I < int(AMeshes.size()); ++I) ASSERT_EQ(P->MeshCollection()->Items(I)->Mesh(), AMeshes[std::size_t(I)]);
    };
    Expect(Children);
    // A child freed in the middle and one moved away leave it; one moved back comes last.
    delete Children[5];
    Children.erase(Children.begin() + 5);
    TVexarisMesh* Moved = Children[1];
    Moved->SetParent(nullptr);
    Children.erase(Children.begin() + 1);
    P->UpdateMeshCollection();
    Expect(Children);
    Moved->SetParent(P);
    Children.push_back(Moved);
    P->UpdateMeshCollection();
    Expect(Children);
  }
  // Four times the children: about four times the work (sixteen if remade or told each time).
  for (const auto& [Name, W] : {std::pair{"items made", Work}, std::pair{"notifications", Told}, std::pair{"walked", Walked}})
    EXPECT_LE(double(W[1]) / double(std::max<std::uint64_t>(W[0], 1)), 5.0) << Name << ": " << W[0] << " -> " << W[1];
}

// A scene of cameras with targets and meshes sharing one material source under one owner (what a
// read form holds): making it and freeing it take work that grows with its size, not its square,
// and a camera or mesh still drops a target or source that leaves the owner.
TEST(SceneMesh, CamerasWithTargetsAndASharedMaterialAreMadeAndFreedAtLinearCost) {
  const auto Work = [] {
    return WorkCount::Get(WorkCount::TWork::Notifications) + WorkCount::Get(WorkCount::TWork::NodesVisited) +
           WorkCount::Get(WorkCount::TWork::Comparisons) + WorkCount::Get(WorkCount::TWork::ItemsMade);
  };
  std::uint64_t Made[2] = {}, Freed[2] = {};
  const int Sizes[2] = {200, 800};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    auto O = std::make_unique<TMeshOwner>();
    TComponent Elsewhere(nullptr);
    auto* Shared = new TMeshNullSource(&O->Owner);
    std::vector<TVexarisCamera*> Cameras;
    std::vector<TVexarisMesh*> Meshes;
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) {
      auto* Target = new TVexarisGroup(&O->Owner);
      Cameras.push_back(new TVexarisCamera(&O->Owner));
      Cameras.back()->SetTarget(Target);
      Meshes.push_back(O->Mesh());
      Meshes.back()->SetMaterialSource(Shared);
    }
    Made[S] = Work();
    Elsewhere.InsertComponent(Cameras[0]->Target());
    EXPECT_EQ(Cameras[0]->Target(), nullptr);
    EXPECT_NE(Cameras[1]->Target(), nullptr);
    EXPECT_EQ(Meshes.back()->MaterialSource(), Shared);
    WorkCount::Reset();
    O.reset();
    Freed[S] = Work();
    // Moved away and back: every mesh drops it, as when it is freed.
    if (S == 0) {
      TMeshOwner Small;
      auto* Source = new TMeshNullSource(&Small.Owner);
      TVexarisMesh* M[2] = {Small.Mesh(), Small.Mesh()};
      for (TVexarisMesh* X : M) X->SetMaterialSource(Source);
      Elsewhere.InsertComponent(Source);
      for (TVexarisMesh* X : M) EXPECT_EQ(X->MaterialSource(), nullptr);
    }
  }
  // Four times the scene: about four times the work (sixteen when each is told of the rest).
  EXPECT_LE(double(Made[1]) / double(std::max<std::uint64_t>(Made[0], 1)), 5.0) << Made[0] << " -> " << Made[1];
  EXPECT_LE(double(Freed[1]) / double(std::max<std::uint64_t>(Freed[0], 1)), 5.0) << Freed[0] << " -> " << Freed[1];
}

// What a mesh's collections held after every notification it was told before meshes could stop
// hearing their owner: the subtree's distinct material sources in walk order and the child list,
// taken afresh on each notification. A class of its own always hears.
class TReferenceMesh : public TVexarisMesh {
public:
  using TVexarisMesh::TVexarisMesh;
  std::vector<TComponent*> Sources, Children;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TVexarisMesh::Notification(AComponent, AOperation);
    if (ComponentState().Contains(csDestroying)) return;
    Sources.clear();
    std::set<TComponent*> Seen;
    const auto Walk = [&](const auto& Self, const TVexarisMesh* M) -> void {
      if (TComponent* S = M->MaterialSource(); S && Seen.insert(S).second) Sources.push_back(S);
      for (const TVexarisMesh* C : M->Meshes()) Self(Self, C);
    };
    Walk(Walk, this);
    Children.assign(Meshes().begin(), Meshes().end());
  }
};

// The same random changes (meshes made, freed, moved, renamed; sources set, freed, made; plain
// components coming) to two scenes: one of plain meshes, one of meshes that hear everything and
// take their collections afresh each time. After every step each plain mesh holds what its twin
// took last.
TEST(SceneMesh, CollectionsHoldWhatAFreshRefillOnEveryNotificationWouldHold) {
  struct TScene {
    TMeshOwner O;
    std::vector<TVexarisMesh*> Meshes;
    std::vector<TComponent*> Sources;
  } Plain, Ref;
  std::mt19937 Rng(34);
  const auto Pick = [&](std::size_t N) { return std::size_t(Rng() % N); };
  const auto Live = [&](std::size_t I) { return Plain.Meshes[I] != nullptr; };
  // The twin of a plain scene's component, for comparing references across the scenes.
  std::map<const TComponent*, const TComponent*> Twin;
  const auto AddMesh = [&] {
    Plain.Meshes.push_back(Plain.O.Mesh());
    Ref.Meshes.push_back(new TReferenceMesh(&Ref.O.Owner));
    Twin[Plain.Meshes.back()] = Ref.Meshes.back();
  };
  const auto AddSource = [&] {
    Plain.Sources.push_back(new TMeshNullSource(&Plain.O.Owner));
    Ref.Sources.push_back(new TMeshNullSource(&Ref.O.Owner));
    Twin[Plain.Sources.back()] = Ref.Sources.back();
  };
  // Whether B lies in A's subtree (moving A under B would make a cycle).
  const auto Below = [](const TFmxObject* A, const TFmxObject* B) {
    for (; B; B = B->Parent())
      if (A == B) return true;
    return false;
  };
  for (int I = 0; I < 6; ++I) AddMesh();
  for (int I = 0; I < 3; ++I) AddSource();
  for (int Step = 0; Step < 1500; ++Step) {
    const std::size_t N = Plain.Meshes.size();
    const std::size_t A = Pick(N), B = Pick(N);
    switch (Pick(8)) {
      case 0:
        AddMesh();
        break;
      case 1:
      case 2:  // move A under B, or out
        if (Live(A) && (!Live(B) || !Below(Plain.Meshes[A], Plain.Meshes[B]))) {
          Plain.Meshes[A]->SetParent(Live(B) ? Plain.Meshes[B] : nullptr);
          Ref.Meshes[A]->SetParent(Live(B) ? Ref.Meshes[B] : nullptr);
        }
        break;
      case 3:  // free a mesh without children
        if (Live(A) && Plain.Meshes[A]->ChildrenCount() == 0) {
          delete Plain.Meshes[A];
          delete Ref.Meshes[A];
          Plain.Meshes[A] = Ref.Meshes[A] = nullptr;
        }
        break;
      case 4: {  // a source (or none) for A
        const std::size_t K = Pick(Plain.Sources.size() + 1);
        if (Live(A)) {
          Plain.Meshes[A]->SetMaterialSource(K < Plain.Sources.size() ? static_cast<TMaterialSource*>(Plain.Sources[K]) : nullptr);
          Ref.Meshes[A]->SetMaterialSource(K < Ref.Sources.size() ? static_cast<TMaterialSource*>(Ref.Sources[K]) : nullptr);
        }
        break;
      }
      case 5: {  // a source freed and another made
        const std::size_t K = Pick(Plain.Sources.size());
        delete Plain.Sources[K];
        delete Ref.Sources[K];
        Plain.Sources.erase(Plain.Sources.begin() + std::ptrdiff_t(K));
        Ref.Sources.erase(Ref.Sources.begin() + std::ptrdiff_t(K));
        AddSource();
        break;
      }
      case 6:  // a plain component comes (every hearing mesh is told)
        new TComponent(&Plain.O.Owner);
        new TComponent(&Ref.O.Owner);
        break;
      case 7:
        if (Live(A)) {
          Plain.Meshes[A]->SetName("M" + std::to_string(Step));
          Ref.Meshes[A]->SetName("M" + std::to_string(Step));
        }
        break;
    }
    for (std::size_t I = 0; I < Plain.Meshes.size(); ++I) {
      if (!Live(I)) continue;
      const auto* R = static_cast<const TReferenceMesh*>(Ref.Meshes[I]);
      const auto Same = [&](const char* AWhat, int ACount, const auto& AAt, const std::vector<TComponent*>& AExpected) {
        std::vector<const TComponent*> LGot;
        for (int K = 0; K < ACount; ++K) LGot.push_back(Twin[AAt(K)]);
        ASSERT_EQ(LGot, std::vector<const TComponent*>(AExpected.begin(), AExpected.end()))
            << AWhat << " of mesh " << I << " after step " << Step;
      };
      TVexarisMesh* M = Plain.Meshes[I];
      Same("materials", M->Materials()->Count(), [&](int K) { return M->Materials()->Items(K)->Material(); }, R->Sources);
      Same("child meshes", M->MeshCollection()->Count(), [&](int K) { return M->MeshCollection()->Items(K)->Mesh(); },
           R->Children);
      EXPECT_EQ(M->Behaviours()->Count(), 0);
    }
  }
}

TEST(SceneMesh, LoadsAHierarchyFromDefinitions) {
  TMeshOwner O;
  TTransformDef Root(nullptr);  // owns the tree below
  auto* D = new TMeshDef(&Root);
  Root.AddChild(D);
  D->Id = "body";
  D->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 2, 0));
  D->Properties().AddOrSetValue("WrapMode", TValue::From(TMeshWrapMode::Resize));
  D->Properties().AddOrSetValue("NormalsColor", TValue::From(TAlphaColorF::Create(0, 1, 0, 1)));
  auto* Part = new TMeshDef(D);
  Part->Id = "part";
  D->AddChild(Part);
  auto* Seg = new TSegmentDef(D);
  Seg->Id = "seg";
  D->AddChild(Seg);
  auto* Grp = new TGroupDef(D);
  Grp->Id = "grp";
  D->AddChild(Grp);

  TVexarisMesh* M = O.Mesh();
  M->LoadFromDefinition(D);
  EXPECT_EQ(M->Def(), D);
  EXPECT_EQ(M->QualifiedName(), "body");
  EXPECT_EQ(M->Name(), "body");
  EXPECT_EQ(M->WrapMode(), TMeshWrapMode::Resize);
  EXPECT_EQ(M->NormalsColor(), TAlphaColor(0xFF00FF00));
  EXPECT_EQ(M->Position().Y(), 2);
  ASSERT_EQ(M->ChildrenCount(), 3);
  EXPECT_NE(dynamic_cast<TVexarisMesh*>(M->Children(0)), nullptr);
  EXPECT_NE(dynamic_cast<TVexarisSegment*>(M->Children(1)), nullptr);
  EXPECT_NE(dynamic_cast<TVexarisGroup*>(M->Children(2)), nullptr);
  EXPECT_EQ(M->Meshes().size(), 1u);
  EXPECT_EQ(M->FindControlByDeepSearch("seg"), M->Children(1));
  EXPECT_EQ(M->FindControlByDeepSearch("part"), M->Children(0));
  EXPECT_EQ(M->MeshCollection()->Count(), 1);

  // The same definition again: the "_Copy" suffix and the copy count.
  TVexarisMesh* Second = O.Mesh();
  Second->LoadFromDefinition(D);
  EXPECT_EQ(Second->Name(), "body_Copy1");

  // A child of another class ends the load with the message of the hierarchy.
  auto* Bad = new TMeshDef(&Root);
  Root.AddChild(Bad);
  Bad->AddChild(new TLightDef(Bad, TAsChildNode{}));
  try {
    O.Mesh()->LoadFromDefinition(Bad);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisMesh.LoadFromDefinition(): todo: TLightDef type not supported yet in hierarchy");
  }
  O.Owner.DestroyComponents();
}

// Vertex groups draw their parent's vertices themselves: the vertices are kept once however many
// groups there are, an edit of the parent's vertices shows in every group, and a group that
// outlives its parent (moved away first) keeps valid vertices.
TEST(SceneMesh, VertexGroupsUseTheirParentsVerticesWithoutCopies) {
  TMeshOwner O;
  TTransformDef Root(nullptr);
  auto* D = new TMeshDef(&Root);
  Root.AddChild(D);
  D->Id = "body";
  constexpr int Count = 600;
  TVertexBuffer Vb(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, Count);
  for (int I = 0; I < Count; ++I) Vb.SetVertices(I, TPoint3D::Create(float(I % 10), float(I / 10), 0));
  TIndexBuffer Ib(Count, TIndexFormat::UInt32);
  for (int I = 0; I < Count; ++I) Ib.SetIndices(I, I);
  D->SetVertices(&Vb);
  D->SetIndices(&Ib);
  for (int G = 0; G < 3; ++G) {
    auto* Part = new TVertexGroupDef(D);
    Part->Id = "part" + std::to_string(G);
    TIndexBuffer Pi(3, TIndexFormat::UInt32);
    for (int I = 0; I < 3; ++I) Pi.SetIndices(I, 3 * G + I);
    Part->SetIndices(&Pi);
    D->AddChild(Part);
  }
  TVexarisMesh* M = O.Mesh();
  M->LoadFromDefinition(D);
  std::vector<TVexarisVertexGroup*> Groups;
  for (int I = 0; I < M->ChildrenCount(); ++I)
    if (auto* G = dynamic_cast<TVexarisVertexGroup*>(M->Children(I))) Groups.push_back(G);
  ASSERT_EQ(Groups.size(), 3u);

  // The bytes held in vertex buffers by the parent and its groups, each buffer counted once.
  auto VertexBytes = [&] {
    std::set<const TVertexBuffer*> Seen{&M->MeshData()->VertexBuffer()};
    for (auto* G : Groups) Seen.insert(&G->MeshData()->VertexBuffer());
    std::size_t Bytes = 0;
    for (const TVertexBuffer* B : Seen) Bytes += B->Size();
    return Bytes;
  };
  const std::size_t One = M->MeshData()->VertexBuffer().Size();
  ASSERT_GE(One, std::size_t(Count) * 32);
  EXPECT_EQ(VertexBytes(), One) << "three groups add no vertex bytes";
  for (auto* G : Groups) {
    EXPECT_EQ(G->MeshData()->IndexBuffer().Length(), 3) << "each group keeps its own indices";
    EXPECT_EQ(G->MeshData()->VertexBuffer().Length(), Count);
  }

  // An edit of the parent's vertices through the mesh shows in the groups.
  std::vector<TPoint3D> Moved(7, TPoint3D::Create(0, 0, 0));
  Moved[4] = TPoint3D::Create(40, 41, 42);
  M->SetCoordinates(Moved);
  const TPoint3D Seen = Groups[1]->MeshData()->VertexBuffer().Vertices(4);
  EXPECT_EQ(Seen.X, 40);
  EXPECT_EQ(Seen.Z, 42);
  EXPECT_EQ(Groups[1]->MeshData()->GetBoundingBox().Far, 42) << "the group's box follows too";

  // Loading the group again never writes into the parent's vertices, and the group shares them
  // again afterwards.
  Groups[2]->LoadFromDefinition(dynamic_cast<TMeshDef*>(Groups[2]->Def()));
  EXPECT_EQ(M->MeshData()->VertexBuffer().Length(), Count);
  EXPECT_EQ(M->MeshData()->VertexBuffer().Vertices(4).Y, 41);
  EXPECT_EQ(VertexBytes(), One);

  // A group moved out of its parent keeps the vertices alive after the parent is gone.
  TVexarisVertexGroup* Kept = Groups[1];
  Kept->SetParent(nullptr);
  M->RemoveComponent(Kept);
  O.Owner.InsertComponent(Kept);
  delete M;
  EXPECT_EQ(Kept->MeshData()->VertexBuffer().Vertices(4).Y, 41);
  EXPECT_EQ(Kept->MeshData()->VertexBuffer().Length(), Count);
}

// A tent of two slopes meeting at a ridge, each slope a vertex group over the parent's shared
// vertices: whichever shading is chosen, every vertex carries the normal the same triangles give
// as one mesh (the ridge vertices lean between both slopes), never a zero left by the other group.
TEST(SceneMesh, VertexGroupsKeepEveryNormalOfTheSharedVerticesWhenShadingChanges) {
  const TPoint3D Corners[6] = {{0, 0, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 0, 1}};
  const int Slopes[2][6] = {{0, 1, 3, 0, 3, 2}, {2, 3, 5, 2, 5, 4}};
  const TVertexFormats Format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
  // The whole tent in one mesh, or the parent's vertices (with or without indices of its own)
  // drawn by two groups.
  auto Tent = [&](TTransformDef& ARoot, bool AGroups, bool AParentIndices) {
    auto* D = new TMeshDef(&ARoot);
    ARoot.AddChild(D);
    TVertexBuffer Vb(Format, 6);
    for (int I = 0; I < 6; ++I) Vb.SetVertices(I, Corners[I]);
    D->SetVertices(&Vb);
    if (!AGroups || AParentIndices) {
      TIndexBuffer Ib(12, TIndexFormat::UInt32);
      for (int I = 0; I < 12; ++I) Ib.SetIndices(I, Slopes[I / 6][I % 6]);
      D->SetIndices(&Ib);
    }
    for (int G = 0; AGroups && G < 2; ++G) {
      auto* Part = new TVertexGroupDef(D);
      Part->Id = "slope" + std::to_string(G);
      TIndexBuffer Pi(6, TIndexFormat::UInt32);
      for (int I = 0; I < 6; ++I) Pi.SetIndices(I, Slopes[G][I]);
      Part->SetIndices(&Pi);
      D->AddChild(Part);
    }
    return D;
  };
  for (const bool ParentIndices : {false, true})
    for (const bool Flat : {true, false, true}) {
      SCOPED_TRACE(testing::Message() << "parent indices " << ParentIndices << ", flat " << Flat);
      TMeshOwner O;
      TTransformDef Root(nullptr);
      TVexarisMesh* Whole = O.Mesh();
      Whole->LoadFromDefinition(Tent(Root, false, false));
      TVexarisMesh* Grouped = O.Mesh();
      Grouped->LoadFromDefinition(Tent(Root, true, ParentIndices));
      ASSERT_EQ(Grouped->ChildrenCount(), 2);
      ASSERT_TRUE(dynamic_cast<TVexarisVertexGroup*>(Grouped->Children(1)));
      Whole->SetFlatShading(Flat);
      Grouped->SetFlatShading(Flat);
      const TVertexBuffer& Expected = Whole->MeshData()->VertexBuffer();
      const TVertexBuffer& Shared = dynamic_cast<TVexarisMesh*>(Grouped->Children(0))->MeshData()->VertexBuffer();
      ASSERT_EQ(&Shared, &Grouped->MeshData()->VertexBuffer());
      for (int I = 0; I < 6; ++I) {
        SCOPED_TRACE(I);
        EXPECT_NEAR(Expected.Normals(I).Length(), 1, 1e-5);
        ExpectPointNear(Shared.Normals(I), Expected.Normals(I));
      }
    }
}

TEST(SceneMesh, StandaloneDefinitionsAreFreedOnceByTheirLastMesh) {
  // Run under the address sanitizer: a double free or a leak fails the test.
  TMeshOwner O;
  auto* D = new TMeshDef(nullptr);
  D->Id = "shared";
  TVexarisMesh* A = O.Mesh();
  TVexarisMesh* B = O.Mesh();
  A->LoadFromDefinition(D);
  B->LoadFromDefinition(D);
  delete A;
  EXPECT_EQ(B->Def(), D);
  EXPECT_EQ(D->Id, "shared");  // still alive
  delete B;
}

TEST(SceneMesh, StoresItsKeysAndInstances) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  M->SetFlatShading(true);
  M->AddInstanceItem("first")->Position().SetPoint(TPoint3D::Create(1, 2, 3));
  TMeshDef D(nullptr);
  M->StoreToDefinition(&D);
  TValue V;
  ASSERT_TRUE(D.Properties().TryGetValue("FlatShading", V));
  EXPECT_TRUE(V.AsBoolean());
  ASSERT_TRUE(D.Properties().TryGetValue("NormalsColor", V));
  EXPECT_EQ(V.AsType<TAlphaColorF>().ToAlphaColor(), TAlphaColor(0xFFFF0000));
  ASSERT_EQ(D.Instances().size(), 1u);
  EXPECT_EQ(D.Instances()[0]->Id, "first");
  EXPECT_EQ(D.Instances()[0]->Position, TPoint3D::Create(1, 2, 3));

  TVexarisMesh* N = O.Mesh();
  N->LoadPropertiesFromDefinition(&D);
  ASSERT_EQ(N->Instances()->Count(), 1);
  EXPECT_EQ(N->Instances()->Items(0)->DisplayName(), "first");
  EXPECT_EQ(N->GetInstance(1).m41, 1);
  EXPECT_TRUE(N->FlatShading());
}

TEST(SceneMeshInstances, CacheHoldsTheMeshSlotAndTheItems) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  TVexarisMeshInstances* I = M->Instances();
  EXPECT_EQ(I->CachedInstancesCount(), 1);
  for (int K = 0; K < 3; ++K) M->AddInstanceItem("i", TMatrix3D::CreateTranslation(TPoint3D::Create(float(K + 1), 0, 0)));
  ASSERT_EQ(I->CachedInstancesCount(), 4);
  EXPECT_EQ(M->GetInstance(0), TMatrix3D::Identity());
  EXPECT_EQ(M->GetInstance(3).m41, 3);
  try {
    M->GetInstance(4);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to get instance transformation - invalid instance index");
  }
  try {
    M->SetInstance(-1, TMatrix3D::Identity());
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to set instance transformation - invalid instance index");
  }
  // A child mesh is drawn at every instance of its parent.
  TVexarisMesh* C = O.Mesh(M);
  M->Instances()->Items(0)->Position().SetX(7);
  ASSERT_EQ(C->Instances()->CachedInstancesCount(), 4);
  EXPECT_EQ(C->GetInstance(1).m41, 7);
  EXPECT_TRUE(M->DeleteInstance(0));
  EXPECT_EQ(I->CachedInstancesCount(), 3);
  EXPECT_FALSE(M->DeleteInstance(5));
  M->ClearInstances();
  EXPECT_EQ(I->CachedInstancesCount(), 1);
}

TEST(SceneMeshInstances, RawEntries) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  TVexarisMeshInstances* I = M->Instances();
  const TMatrix3D T = TMatrix3D::CreateTranslation(TPoint3D::Create(4, 0, 0));
  EXPECT_EQ(M->AddInstance(T), 1);
  ASSERT_EQ(I->CachedInstancesCount(), 2);
  EXPECT_EQ(I->GetInstance(1), T);
  I->SetInstance(0, T);
  EXPECT_TRUE(I->DeleteInstance(0));
  EXPECT_EQ(I->CachedInstancesCount(), 2);
  EXPECT_EQ(I->GetInstance(0), TMatrix3D::Identity());
  EXPECT_TRUE(I->DeleteInstance(1));
  EXPECT_EQ(I->CachedInstancesCount(), 1);
  EXPECT_TRUE(I->DeleteInstance(0));
  EXPECT_EQ(I->CachedInstancesCount(), 1);
  EXPECT_FALSE(I->DeleteInstance(1));
}

TEST(SceneMeshInstances, RotationAnglesWrapAndResetTheQuaternion) {
  TMeshOwner O;
  TVexarisMesh* M = O.Mesh();
  TVexarisMeshInstance* I = M->AddInstanceItem("r");
  I->RotationAngle().SetX(370);
  EXPECT_FLOAT_EQ(I->RotationAngle().X(), 10);
  const TQuaternion3D Ten = TQuaternion3D::Create(TPoint3D::Create(1, 0, 0), 10 * M_PI / 180);
  EXPECT_NEAR(I->Quaternion().ImagPart.X, Ten.ImagPart.X, 1e-5);
  EXPECT_NEAR(I->Quaternion().RealPart, Ten.RealPart, 1e-5);
  EXPECT_NEAR(M->GetInstance(1).m23, TMatrix3D(Ten).m23, 1e-5);
  I->RotationAngle().SetPoint(TPoint3D::Create(0, 0, 0));
  EXPECT_EQ(I->Quaternion(), TQuaternion3D::Identity());
  EXPECT_EQ(M->GetInstance(1), TMatrix3D::Identity());
  // A rotation centre moves the pivot.
  I->RotationCenter().SetPoint(TPoint3D::Create(1, 0, 0));
  I->RotationAngle().SetZ(180);
  const TPoint3D P = TPoint3D::Create(0, 0, 0) * M->GetInstance(1);
  EXPECT_NEAR(P.X, 2, 1e-4);
  EXPECT_NEAR(P.Y, 0, 1e-4);
}

}  // namespace
