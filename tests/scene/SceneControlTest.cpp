// The scene object base: names, the sub-control dictionary and its deep searches, boxes, local
// matrices, the component-tree routines and the text halves of streamed properties.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "scene/Vexaris.Control.h"
#include "scene/Vexaris.Mesh.h"
#include "utils/Vexaris.Utils.Math.h"

using namespace Vexaris;

namespace {

// A plain node to hang trees from (owns what it makes).
class TNode : public TVexarisControl {
public:
  using TVexarisControl::TVexarisControl;
  // Empty overrides keep definitions from changing a node, so the tests see the base class's own
  // behaviour.
  void LoadFromDefinition(TCustomDef*) override {}
  void StoreToDefinition(TCustomDef*) override {}
};

// Owns every node made through it and frees those still alive at the end of the test, including
// after a failed ASSERT. A test may delete a node earlier, since a destroyed component leaves its
// owner.
struct TRoot {
  TComponent Owner{nullptr};
  ~TRoot() { Owner.DestroyComponents(); }
  // The parent is set before the qualified name, so it is the naming that registers the node in
  // the parent's dictionary. Without a name the node is a child with no entry there.
  TNode* Node(TFmxObject* AParent = nullptr, const std::string& AQualified = "") {
    auto* N = new TNode(&Owner);
    if (AParent) N->SetParent(AParent);
    if (!AQualified.empty()) N->SetQualifiedName(AQualified);
    return N;
  }
};

// "<Prefix>_" and 32 lower-case hex digits.
bool IsGeneratedName(const std::string& AName, const std::string& APrefix) {
  // The 33 is the underscore plus 32 digits: for the prefix "Node" the whole name has 37
  // characters. The size is checked first, so the loop below covers exactly the digits.
  if (AName.size() != APrefix.size() + 33 || AName.compare(0, APrefix.size() + 1, APrefix + "_") != 0) return false;
  for (std::size_t I = APrefix.size() + 1; I < AName.size(); ++I)
    if (!std::isdigit(static_cast<unsigned char>(AName[I])) && (AName[I] < 'a' || AName[I] > 'f')) return false;
  return true;
}

// Reads each matrix as 16 consecutive floats starting at m11. The message turns the index back
// into row and column: index 7 gives 7 / 4 + 1 = 2 and 7 % 4 + 1 = 4, so "m24".
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float ATol = 1e-5f) {
  const float* PA = &A.m11;
  const float* PB = &B.m11;
  for (int I = 0; I < 16; ++I) EXPECT_NEAR(PA[I], PB[I], ATol) << "m" << I / 4 + 1 << I % 4 + 1;
}

TEST(SceneControl, ConstructionMakesOpaqueCullableControls) {
  TRoot R;
  TNode* N = R.Node();
  EXPECT_TRUE(N->Opaque());
  EXPECT_TRUE(N->FrustumCullingCheck());
  EXPECT_TRUE(N->QualifiedName().empty());
}

TEST(SceneControl, TakenNamesAreReplacedByClassNameAndGuid) {
  TRoot R;
  TNode* A = R.Node();
  TNode* B = R.Node();
  A->SetName("Wheel");
  EXPECT_EQ(A->Name(), "Wheel");
  B->SetName("Wheel");
  // The generated prefix is the class name without its leading T: TNode gives "Node". The clash
  // raises no error, unlike a clash of qualified names.
  EXPECT_TRUE(IsGeneratedName(B->Name(), "Node")) << B->Name();
  // Writing the name a control already carries keeps it.
  A->SetName("Wheel");
  EXPECT_EQ(A->Name(), "Wheel");
  // An invalid identifier still fails as the platform says.
  EXPECT_THROW(A->SetName("1x"), EComponentError);
  EXPECT_EQ(A->Name(), "Wheel");
}

TEST(SceneControl, QualifiedNamesRegisterInTheParent) {
  TRoot R;
  TNode* P = R.Node(nullptr, "Car");
  TNode* A = R.Node(P, "Wheel");
  // Node() parented A first and named it afterwards, so this single entry comes from
  // SetQualifiedName alone.
  EXPECT_EQ(P->Controls().Count(), 1u);
  EXPECT_EQ(P->GetControlName(A), "Wheel");

  TNode* B = R.Node(P);
  try {
    B->SetQualifiedName("Wheel");
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "control \"Wheel\" already exists in Car");
  }
  // The failed registration leaves the control's name and the dictionary as they were.
  EXPECT_TRUE(B->QualifiedName().empty());
  EXPECT_EQ(P->Controls().Count(), 1u);
  EXPECT_EQ(*P->Controls().Find("Wheel"), A);

  // Adding directly to the dictionary obeys the same rule as naming: a name held by one control is
  // refused to another.
  EXPECT_THROW(P->AddControl("Wheel", B), Exception);
  P->AddControl("Spare", A);
  // Removal by pointer must leave no entry for A, although it was added as "Wheel" and then as
  // "Spare".
  P->RemoveControl(A);
  EXPECT_TRUE(P->Controls().IsEmpty());
  // Removing a name that is not there does nothing and raises no error.
  P->RemoveControl("Nothing");
}

// The parent's dictionary holds a control under the name it has now, and a new parent learns it.
TEST(SceneControl, QualifiedNamesFollowRenamesAndNewParents) {
  TRoot R;
  TNode* P = R.Node(nullptr, "P");
  TNode* Q = R.Node(nullptr, "Q");
  TNode* A = R.Node(P, "a");
  A->SetQualifiedName("b");
  // A rename replaces the entry instead of adding one: the count stays 1 and the old key finds
  // nothing.
  EXPECT_EQ(P->Controls().Count(), 1u);
  EXPECT_EQ(P->Controls().Find("a"), nullptr);
  ASSERT_NE(P->Controls().Find("b"), nullptr);
  EXPECT_EQ(*P->Controls().Find("b"), A);

  A->SetParent(Q);
  EXPECT_TRUE(P->Controls().IsEmpty());
  ASSERT_NE(Q->Controls().Find("b"), nullptr);
  EXPECT_EQ(*Q->Controls().Find("b"), A);
  EXPECT_EQ(Q->FindControlByDeepSearch("b"), A);

  // A name the new parent holds for another control refuses the move; nothing changes.
  TNode* Other = R.Node(P, "b");
  try {
    Other->SetParent(Q);
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "control \"b\" already exists in Q");
  }
  // The refused move must leave parent and dictionaries in agreement: Other is still a child of P
  // and registered there, and Q's "b" is still A.
  EXPECT_EQ(Other->Parent(), P);
  EXPECT_EQ(*P->Controls().Find("b"), Other);
  EXPECT_EQ(*Q->Controls().Find("b"), A);

  // Cleared: the entry goes.
  A->SetQualifiedName("");
  EXPECT_TRUE(Q->Controls().IsEmpty());
  delete A;
  delete Other;
  EXPECT_TRUE(P->Controls().IsEmpty());
}

TEST(SceneControl, DestroyedOrMovedControlsLeaveTheDictionary) {
  TRoot R;
  TNode* P = R.Node(nullptr, "P");
  TNode* Q = R.Node(nullptr, "Q");
  TNode* A = R.Node(P, "A");
  // This child has no qualified name, so deleting it must not disturb the entry of its sibling A.
  TNode* Unregistered = R.Node(P);
  delete Unregistered;
  EXPECT_EQ(P->Controls().Count(), 1u);
  delete A;
  EXPECT_TRUE(P->Controls().IsEmpty());

  TNode* B = R.Node(P, "B");
  // MoveControlTo changes three things together: the dictionary entry, the parent and the owner.
  // From here on Q owns B, not R.Owner.
  P->MoveControlTo(B, Q);
  EXPECT_TRUE(P->Controls().IsEmpty());
  EXPECT_EQ(Q->Controls().Count(), 1u);
  EXPECT_EQ(B->Parent(), Q);
  EXPECT_EQ(B->Owner(), Q);
  // Leaving a parent by any other way takes the entry along too: no dangling pointer stays.
  B->SetParent(P);
  EXPECT_TRUE(Q->Controls().IsEmpty());
  delete B;
  EXPECT_TRUE(P->Controls().IsEmpty());
}

TEST(SceneControl, DeepSearchesWalkTheDictionaries) {
  TRoot R;
  // Wheel lies two levels down, under Body, so finding it from Root needs the search to descend.
  // The mesh is registered as "Rim" but refers to "Wheel", which gives the search by name a second
  // kind of match.
  TNode* Root = R.Node(nullptr, "Root");
  TNode* Body = R.Node(Root, "Body");
  TNode* Wheel = R.Node(Body, "Wheel");
  auto* Mesh = new TVexarisMesh(&R.Owner);
  Mesh->SetParent(Root);
  Mesh->SetQualifiedName("Rim");
  Mesh->SetReferencedName("Wheel");
  TTransformDef LDef(nullptr);
  Wheel->SetDef(&LDef);

  EXPECT_EQ(Root->FindControlByDeepSearch("Wheel"), Wheel);
  EXPECT_EQ(Root->FindControlByDeepSearch(""), nullptr);
  EXPECT_EQ(Root->FindControlByDeepSearch("Nope"), nullptr);
  EXPECT_EQ(Root->FindControlByDefDeepSearch(&LDef), Wheel);
  EXPECT_EQ(Root->FindControlByDefDeepSearch(nullptr), nullptr);

  TComponentFoundDictionary Found;
  Root->FindControlsByDeepSearch("Wheel", &Found);
  ASSERT_EQ(Found.Count(), 2u);
  // The stored flag tells how a control matched: false for its own qualified name, true for its
  // referenced name.
  EXPECT_EQ(*Found.Find(Wheel), false);
  EXPECT_EQ(*Found.Find(Mesh), true);
  try {
    // A null list is an error only when there is a name to look for; the empty name further down
    // returns without needing the list.
    Root->FindControlsByDeepSearch("Wheel", nullptr);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "result list not assigned");
  }
  Root->FindControlsByDeepSearch("", nullptr);  // nothing for an empty name
  // LDef is declared after R and so is destroyed before R frees Wheel. Clearing the link here
  // keeps Wheel from holding a pointer to a dead definition.
  Wheel->SetDef(nullptr);
}

// In the third case Y runs from 5 - 1.5 * 2 = 2 to 5 + 1.5 * 2 = 8. Applying the matrix a second
// time would move the 2 to 2 * 2 + 5 = 9.
TEST(SceneControl, AbsoluteBoxAppliesTheMatrixOnce) {
  struct TCase {
    TPoint3D Position, Scale;
    TBoundingBox Expected;
  };
  const TCase Cases[] = {
      {{0, 0, 0}, {1, 1, 1}, TBoundingBox::Create(-1, -1.5f, -0.5f, 1, 1.5f, 0.5f)},
      {{10, 0, 0}, {1, 1, 1}, TBoundingBox::Create(9, -1.5f, -0.5f, 11, 1.5f, 0.5f)},
      {{0, 5, 0}, {2, 2, 2}, TBoundingBox::Create(-2, 2, -1, 2, 8, 1)},
  };
  for (const TCase& C : Cases) {
    TRoot R;
    TNode* Parent = R.Node();
    Parent->Position().SetPoint(TPoint3D::Create(0, 0, 0));
    TNode* N = R.Node(Parent);
    N->SetWidth(2);
    N->SetHeight(3);
    N->SetDepth(1);
    N->Scale().SetPoint(C.Scale);
    N->Position().SetPoint(C.Position);
    // The local box depends on width, height and depth alone, centred on the origin; scale and
    // position must not show in it.
    EXPECT_EQ(N->GetBoundingBox(), TBoundingBox::Create(-1, -1.5f, -0.5f, 1, 1.5f, 0.5f));
    const TBoundingBox B = N->GetAbsoluteBoundingBox();
    EXPECT_NEAR(B.Left, C.Expected.Left, 1e-5);
    EXPECT_NEAR(B.Top, C.Expected.Top, 1e-5);
    EXPECT_NEAR(B.Near, C.Expected.Near, 1e-5);
    EXPECT_NEAR(B.Right, C.Expected.Right, 1e-5);
    EXPECT_NEAR(B.Bottom, C.Expected.Bottom, 1e-5);
    EXPECT_NEAR(B.Far, C.Expected.Far, 1e-5);
  }
}

// The cases lie on both sides of the cut-offs: a scale off by 0.00005 counts as 1 and one off by
// 0.0002 does not; a shift of 0.0005 counts as none and one of 0.002 does not.
TEST(SceneControl, RebuildLocalMatrixLeavesOutNearIdentityParts) {
  struct TCase {
    TPoint3D Scale, Position;
    bool Scaled, Translated;
  };
  const TCase Cases[] = {
      {{1, 1.00005f, 1}, {0, 0, 0}, false, false},
      {{1, 1.0002f, 1}, {0, 0, 0}, true, false},
      {{1, 1, 1}, {0.0005f, 0, 0}, false, false},
      {{1, 1, 1}, {0.002f, 0, 0}, false, true},
  };
  for (const TCase& C : Cases) {
    TRoot R;
    TNode* N = R.Node();
    N->Scale().SetPointNoChange(C.Scale);
    N->Position().SetPointNoChange(C.Position);
    N->RebuildLocalMatrix();
    const TMatrix3D& M = N->LocalMatrix();
    // Exact comparison is intended: a part that is left out leaves precisely 1 in m22 or 0 in m41,
    // not a value close to it.
    EXPECT_EQ(M.m22 != 1.0f, C.Scaled);
    EXPECT_EQ(M.m41 != 0.0f, C.Translated);
  }
}

TEST(SceneControl, RebuildLocalMatrixUsesTheStoredQuaternion) {
  TRoot R;
  TNode* N = R.Node();
  // Angles that disagree with the quaternion: the quaternion wins.
  N->RotationAngle().SetPointNoChange(TPoint3D::Create(0, 0, 0));
  const TQuaternion3D Q = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 2);
  N->SetQuaternion(Q);
  N->RebuildLocalMatrix();
  // Zero angles alone would give the identity, so a match with Q's matrix shows that the angles
  // were not used.
  ExpectMatrixNear(N->LocalMatrix(), TMatrix3D(Q));
}

TEST(SceneControl, ApplyLocalMatrixTakesThePartsAsAsked) {
  const TMatrix3D M = TMatrix3D::CreateScaling(TPoint3D::Create(2, 3, 4)) * TMatrix3D::CreateRotationY(M_PI / 3) *
                      TMatrix3D::CreateTranslation(TPoint3D::Create(5, 6, 7));
  TRoot R;
  TNode* A = R.Node();
  ApplyLocalMatrix(A, M, true, true, true, false);
  ExpectMatrixNear(A->LocalMatrix(), M);
  EXPECT_NEAR(A->Position().X(), 5, 1e-5);
  EXPECT_NEAR(A->Scale().Z(), 4, 1e-4);
  // The rotation of pi / 3 comes back as 60 degrees. Only its size is checked, not its sign.
  EXPECT_NEAR(std::fabs(A->RotationAngle().Y()), 60, 1e-3);

  TNode* B = R.Node();
  B->RotationAngle().SetPoint(TPoint3D::Create(10, 20, 30));
  // With the flags off the matrix is still taken whole, but position, angles and quaternion end at
  // their zero values. The angles set just before prove that they are reset, not merely left
  // alone.
  ApplyLocalMatrix(B, M, false, false, false, false);
  ExpectMatrixNear(B->LocalMatrix(), M);
  EXPECT_EQ(B->Position().Point(), TPoint3D::Zero());
  EXPECT_EQ(B->RotationAngle().Point(), TPoint3D::Zero());
  EXPECT_EQ(B->Quaternion(), EulerAnglesToQuaternion(TPoint3D::Zero(), 0));
}

TEST(SceneControl, ControlMatrixFollowsTheEulerConvention) {
  // Single axes come first, so a wrong sign shows by itself; the mixed angles then also depend on
  // the order of the rotations.
  const TPoint3D Angles[] = {{30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {-75, 130, 5}};
  for (const TPoint3D& A : Angles) {
    TRoot R;
    TNode* N = R.Node();
    N->RotationAngle().SetPoint(A);
    ExpectMatrixNear(N->LocalMatrix(), MatrixToMatrix3D(EulerAnglesToMatrix(A, 0)), 1e-5f);
  }
}

TEST(SceneControl, LogComponentHierarchyDoublesTheIndent) {
  TComponent Root(nullptr);
  Root.SetName("Root");
  auto* A = new TComponent(&Root);
  A->SetName("A");
  auto* B = new TComponent(A);
  B->SetName("B");
  // Each level doubles the indent it was given: two spaces become four, then eight. An empty
  // indent stays empty at every depth.
  struct TCase {
    std::string Indent, Expected;
  };
  const TCase Cases[] = {
      {"", "Root (TComponent)\r\nA (TComponent)\r\nB (TComponent)\r\n"},
      {"  ", "  Root (TComponent)\r\n    A (TComponent)\r\n        B (TComponent)\r\n"},
  };
  for (const TCase& C : Cases) {
    std::string Text;
    LogComponentHierarchy(&Root, Text, C.Indent);
    EXPECT_EQ(Text, C.Expected);
  }
  Root.DestroyComponents();
}

TEST(SceneControl, TreeSearches) {
  TRoot R;
  TNode* Top = R.Node();
  Top->SetName("Top");
  TNode* Mid = R.Node(Top);
  TNode* Leaf = R.Node(Mid);
  // The mesh is owned by Leaf but has no parent, so the downward searches can reach it only
  // through ownership.
  auto* Owned = new TVexarisMesh(Leaf);
  Owned->SetName("Deep");

  EXPECT_EQ(FindComponentDeepSearch(&R.Owner, "Deep"), Owned);
  EXPECT_EQ(FindComponentDeepSearch(&R.Owner, "None"), nullptr);
  EXPECT_EQ(FindComponentDeepSearchByClass<TVexarisMesh>(&R.Owner), Owned);
  EXPECT_EQ(FindComponentDeepSearchByFilter(&R.Owner, nullptr), nullptr);
  std::vector<TComponent*> All;
  FindAllComponentsByClass<TVexarisControl>(&R.Owner, All);
  // The three nodes and the mesh: a search by class also accepts descendants.
  EXPECT_EQ(All.size(), 4u);

  EXPECT_EQ(FindComponentUpwards<TNode>(Leaf), Mid);  // the object itself never matches
  EXPECT_EQ(FindComponentUpwards<TVexarisMesh>(Leaf), nullptr);
  // The answer is the topmost parent, not R.Owner, which owns Leaf directly. Top has nothing above
  // it and gives null.
  EXPECT_EQ(FindTopOwner(Leaf), Top);
  EXPECT_EQ(FindTopOwner(Top), nullptr);
  // Without a parent the walk starts at the owner, when that is a TFmxObject.
  EXPECT_EQ(FindComponentUpwards<TNode>(Owned), Leaf);
  TNode* Free = R.Node();
  // Free has no parent and its owner is a plain TComponent, so there is nowhere to climb.
  EXPECT_EQ(FindComponentUpwards<TVexarisControl>(Free), nullptr);
  EXPECT_EQ(FindComponentUpwards(Leaf, "Vexaris.Mesh.TVexarisMesh"), nullptr);
  // Lookup by class name takes the unit-qualified name and accepts descendants, as Mid is a TNode.
  // An unknown class name gives null, not an error.
  EXPECT_EQ(FindComponentUpwards(Leaf, "Vexaris.Control.TVexarisControl"), Mid);
  EXPECT_EQ(FindComponentUpwards(Leaf, "No.Such.TClass"), nullptr);
  EXPECT_EQ(FindViewport(Leaf), nullptr);
}

TEST(SceneControl, DestroyComponentsButIgnoreClassKeepsTheListed) {
  TRoot R;
  TNode* N = R.Node();
  new TVexarisMesh(N);
  new TComponent(N);
  new TNode(N);
  new TVexarisMesh(N);
  // Meshes stand first and last with the doomed components between them, so removal has to step
  // over a kept one and still reach the rest.
  N->DestroyComponentsButIgnoreClass({IsClass<TVexarisMesh>()});
  ASSERT_EQ(N->ComponentCount(), 2);
  for (int I = 0; I < 2; ++I) EXPECT_NE(dynamic_cast<TVexarisMesh*>(N->Components(I)), nullptr);
}

TEST(SceneControlFields, WritersUseFifteenDigitsOfTheWidenedSingle) {
  // The single nearest to 0.1 widens to 0.10000000149011611..., which 15 significant digits cut to
  // this text. -2 and 3.5 are exact in binary and stay short.
  EXPECT_EQ(WritePoint3DField(TPoint3D::Create(0.1f, -2, 3.5f)), "(0.100000001490116,-2,3.5)");
  EXPECT_EQ(WritePointField(TPoint(3, -4)), "(3,-4)");
  EXPECT_EQ(WritePointFField(TPointF(0.5f, 1)), "(0.5,1)");
  EXPECT_EQ(WriteSize3DField(TSize3D::Create(1, 2, 3)), "(1,2,3)");
  EXPECT_EQ(WriteVector3DField(TVector3D::Create(1, 2, 3, 4)), "(1,2,3,4)");
  // The imaginary X, Y and Z are written first and the real part last; the reader expects the same
  // order.
  EXPECT_EQ(WriteQuaternionField(TQuaternion3D::Create(TPoint3D::Create(1, 2, 3), 4.0f)), "(1,2,3,4)");
  EXPECT_EQ(WriteAlphaColorFField(TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1)), "(0.25,0.5,0.75,1)");
  EXPECT_EQ(WritePlaneFField(TPlaneF{0, 1, 0, -2}), "(0,1,0,-2)");
}

TEST(SceneControlFields, ReadersRoundTripAndRejectBadText) {
  TPoint3D P;
  ReadPoint3DField(WritePoint3DField(TPoint3D::Create(0.1f, -2, 3.5f)), P);
  EXPECT_EQ(P, TPoint3D::Create(0.1f, -2, 3.5f));
  TSize3D S;
  ReadSize3DField("(2.5,3.5,-1.5)", S);  // halves to even
  // 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2; rounding halves up would give 3, 4 and -1.
  EXPECT_EQ(S.Width, 2);
  EXPECT_EQ(S.Height, 4);
  EXPECT_EQ(S.Depth, -2);
  TQuaternion3D Q;
  ReadQuaternionField("(1,2,3,4)", Q);
  EXPECT_EQ(Q.RealPart, 4);
  EXPECT_EQ(Q.ImagPart.Z, 3.0f);

  // Conversion errors are reported and change nothing.
  const std::string Bad[] = {"(1,2,x)", "(1,2)", "", "(1;2;3)", "(4E103,1,1)", "(1,NAN,1)", "(1,1,INF)"};
  for (const std::string& T : Bad) {
    // The start value differs from every number in the texts, so a reader that stored the 1 and 2
    // of "(1,2,x)" before failing would be caught.
    TPoint3D V = TPoint3D::Create(7, 8, 9);
    EXPECT_THROW(ReadPoint3DField(T, V), EConvertError) << T;
    EXPECT_EQ(V, TPoint3D::Create(7, 8, 9)) << T;
  }
  TPoint IP(1, 1);
  // An integer point refuses a fraction, whereas the size reader above rounds it.
  EXPECT_THROW(ReadPointField("(1.5,2)", IP), EConvertError);
  EXPECT_EQ(IP, TPoint(1, 1));
}

}  // namespace
