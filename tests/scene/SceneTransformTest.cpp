// Transform nodes against their definitions, and their matrix, quaternion and angle views.
#include <gtest/gtest.h>

#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"
#include "utils/Vexaris.Utils.Math.h"

using namespace Vexaris;

namespace {

// Builds transform nodes, moves their state into and out of definition objects, and checks what
// arrives on the other side. A node's state travels two ways: as a named property list and as the
// definition's Transform matrix. Later tests set the rotation as a quaternion, a matrix or angles
// and read it back through the other views, then cover group data and the children a segment
// builds. Matrices are compared as 16 consecutive floats starting at m11, so index 6 is reported
// as m23.
void ExpectTransformNear(const TMatrix3D& A, const TMatrix3D& B, float ATol = 1e-4f) {
  const float* PA = &A.m11;
  const float* PB = &B.m11;
  for (int I = 0; I < 16; ++I) EXPECT_NEAR(PA[I], PB[I], ATol) << "m" << I / 4 + 1 << I % 4 + 1;
}

// Nodes are created with new and owned by this component. The destructor frees them even when an
// ASSERT leaves the test early, so no test deletes a node itself.
struct TTransformOwner {
  TComponent Owner{nullptr};
  ~TTransformOwner() { Owner.DestroyComponents(); }
};

TEST(SceneTransform, StoreThenLoadRestoresTheNode) {
  TTransformOwner O;
  auto* A = new TVexarisSegment(&O.Owner);
  EXPECT_FALSE(A->HitTest());
  A->Position().SetPoint(TPoint3D::Create(1, 2, 3));
  A->RotationAngle().SetPoint(TPoint3D::Create(0, 90, 0));
  A->Scale().SetPoint(TPoint3D::Create(2, 2, 2));
  A->SetOpacity(0.5f);
  A->SetVisible(false);
  A->SetProjection(TProjection::Screen);
  TTransformDef D(nullptr);
  A->StoreToDefinition(&D);
  TValue V;
  ASSERT_TRUE(D.Properties().TryGetValue("ExtendedClassName", V));
  EXPECT_EQ(V.AsString(), "Vexaris.Segment.TVexarisSegment");
  // The stored list is compared by index, so its order is part of the contract. A property newly
  // written by the store must be added here at the same place.
  const std::vector<std::string> Keys = {"ExtendedClassName", "FrustumCullingCheck", "HitTest", "Locked", "Opaque",
                                         "Opacity", "VisibleContextMenu", "TwoSide", "Visible", "ZWrite",
                                         "Projection", "Cursor", "DragMode", "Position", "Scale", "RotationAngle",
                                         "Width", "Height", "Depth"};
  // Fatal on a mismatch, because the loop below indexes Items() by the length of Keys and would
  // run past a shorter list.
  ASSERT_EQ(D.Properties().Count(), Keys.size());
  for (std::size_t I = 0; I < Keys.size(); ++I) EXPECT_EQ(D.Properties().Items()[I].first, Keys[I]);

  // A definition carrying another class name loads into the node's own class.
  D.Properties().AddOrSetValue("ExtendedClassName", TValue::From(std::string("Vexaris.Mesh.TVexarisMesh")));
  auto* B = new TVexarisGroup(&O.Owner);
  B->LoadFromDefinition(&D);
  EXPECT_EQ(B->Def(), &D);
  EXPECT_EQ(B->Position().Point(), TPoint3D::Create(1, 2, 3));
  EXPECT_NEAR(B->RotationAngle().Y(), 90, 1e-3);
  EXPECT_EQ(B->Scale().Point(), TPoint3D::Create(2, 2, 2));
  EXPECT_FLOAT_EQ(B->Opacity(), 0.5f);
  EXPECT_FALSE(B->Visible());
  EXPECT_EQ(B->Projection(), TProjection::Screen);
  // The test never writes D.Transform, so this also shows that the store filled in the matrix
  // along with the properties.
  ExpectTransformNear(B->LocalMatrix(), D.Transform);
}

TEST(SceneTransform, MissingKeysLeaveTheProperty) {
  TTransformOwner O;
  auto* N = new TVexarisGroup(&O.Owner);
  TTransformDef D(nullptr);
  D.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(4, 5, 6));
  // Locked is the only property listed. The position has to come from the Transform matrix, and
  // HitTest has to stay as the constructor left it.
  D.Properties().AddOrSetValue("Locked", TValue::From(true));
  N->LoadFromDefinition(&D);
  EXPECT_FALSE(N->HitTest());
  EXPECT_TRUE(N->Locked());
  EXPECT_EQ(N->Position().Point(), TPoint3D::Create(4, 5, 6));
}

TEST(SceneTransform, WrongDefinitionsAreRefusedOrIgnored) {
  TTransformOwner O;
  auto* N = new TVexarisSegment(&O.Owner);
  N->Position().SetPoint(TPoint3D::Create(1, 1, 1));
  TMaterialDef M;
  try {
    N->LoadFromDefinition(&M);
    // FAIL records the failure and returns from the test, so the handler below only sees what the
    // load threw.
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "unexpected definition - no transformdef submitted");
  }
  // The refusal has to come before any change: neither the definition pointer nor the position may
  // be touched.
  EXPECT_EQ(N->Def(), nullptr);
  EXPECT_EQ(N->Position().Point(), TPoint3D::Create(1, 1, 1));
  N->StoreToDefinition(&M);  // ignored
  // A value of the wrong type is skipped with a log line naming it; the rest loads.
  TSegmentDef D(nullptr);
  D.Properties().AddOrSetValue("Visible", TValue::From(std::string("yes")));
  D.Properties().AddOrSetValue("Opacity", TValue::From(0.25f));
  // Hides the node first, so that the check after the load shows the text "yes" was not turned
  // into true.
  N->SetVisible(false);
  TLogCapture Log;
  EXPECT_NO_THROW(N->LoadFromDefinition(&D));
  EXPECT_FALSE(N->Visible());
  EXPECT_EQ(N->Opacity(), 0.25f);
  EXPECT_TRUE(Log.Contains("property \"Visible\" skipped: a value of type")) << (Log.Lines().empty() ? "" : Log.Lines()[0]);
}

TEST(SceneTransform, RotationKeepsANonUnitQuaternionInTheMatrix) {
  TTransformOwner O;
  auto* N = new TVexarisSegment(&O.Owner);
  // A quarter turn about Z has sin 45° = 0.7071 in Z and cos 45° = 0.7071 in W. Doubled, both
  // become about 1.414 and the quaternion has length 2.
  const TQuaternion3D Unit = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 2);
  const TVector3D Doubled =
      TVector3D::Create(Unit.ImagPart.X * 2, Unit.ImagPart.Y * 2, Unit.ImagPart.Z * 2, Unit.RealPart * 2);
  N->SetRotation(Doubled);
  const TQuaternion3D Given = TQuaternion3D::Create(TPoint3D::Create(Doubled.X, Doubled.Y, Doubled.Z), Doubled.W);
  ExpectTransformNear(N->LocalMatrix(), TMatrix3D(Given));
  EXPECT_NEAR(N->RotationAngle().Z(), 90, 1e-3);
  EXPECT_EQ(N->SavedRotationAngle(), TPoint3D::Zero());
  // Reading gives the unit quaternion of the angles.
  const TVector3D R = N->Rotation();
  // Expects about 0.7071, not the 1.414 that was written: the getter does not hand back the stored
  // components.
  EXPECT_NEAR(R.Z, Unit.ImagPart.Z, 1e-5);
  EXPECT_NEAR(R.W, Unit.RealPart, 1e-5);
}

TEST(SceneTransform, TransformMatrixAndAngles) {
  TTransformOwner O;
  auto* N = new TVexarisSegment(&O.Owner);
  // Points multiply from the left, so the turn comes first and the offset stays (0, 3, 0). In the
  // other order the offset would be turned too, and Y would be 3 * cos 30° = 2.6.
  const TMatrix3D M = TMatrix3D::CreateRotationX(M_PI / 6) * TMatrix3D::CreateTranslation(TPoint3D::Create(0, 3, 0));
  N->SetTransformMatrix(M);
  ExpectTransformNear(N->TransformMatrix(), M);
  EXPECT_NEAR(N->Angles().X, 30, 1e-3);
  EXPECT_NEAR(N->Position().Y(), 3, 1e-5);
  // New angles replace the old turn and do not add to it: the 30 degrees about X are gone from the
  // expected matrix, while the translation stays.
  N->SetAngles(TPoint3D::Create(0, 0, 45));
  ExpectTransformNear(N->LocalMatrix(), MatrixToMatrix3D(EulerAnglesToMatrix(TPoint3D::Create(0, 0, 45), 0)) *
                                         TMatrix3D::CreateTranslation(TPoint3D::Create(0, 3, 0)));
}

TEST(SceneGroup, TimestampUsesTheFixedFormAndRejectsOtherText) {
  TTransformOwner O;
  auto* G = new TVexarisGroup(&O.Owner);
  // A new group holds the value 0, and day zero of this date type is 1899-12-30.
  EXPECT_EQ(G->Timestamp(), "1899-12-30 00:00:00");
  G->SetTimestamp("2024-02-29 13:45:07");
  EXPECT_EQ(G->Timestamp(), "2024-02-29 13:45:07");
  // Among these are a leap day in a common year, a date without a time, another field order, hour
  // 25 and a valid text with one character too many.
  const std::string Bad[] = {"2023-02-29 10:00:00", "2024-02-29", "29.02.2024 13:45:07", "2024-02-29 25:00:00",
                             "2024-02-29 13:45:07x", ""};
  for (const std::string& T : Bad) {
    EXPECT_THROW(G->SetTimestamp(T), EConvertError) << T;
    EXPECT_EQ(G->Timestamp(), "2024-02-29 13:45:07") << T;
  }
}

TEST(SceneGroup, LoadsAndStoresItsDescriptiveData) {
  TTransformOwner O;
  auto* G = new TVexarisGroup(&O.Owner);
  TGroupDef D(nullptr);
  D.Author = "Ann";
  D.Timestamp = 45000.5;
  D.Version = "1.2";
  D.License = "MIT";
  D.Link = "http://x";
  D.Descr = "crate";
  G->LoadFromDefinition(&D);
  EXPECT_EQ(G->Author(), "Ann");
  EXPECT_EQ(G->TimestampValue(), 45000.5);
  EXPECT_EQ(G->Descr(), "crate");
  TGroupDef E(nullptr);
  // Changed on the node after loading, so E must receive the node's present version while the
  // licence still comes from D.
  G->SetVersion("2");
  G->StoreToDefinition(&E);
  EXPECT_EQ(E.Version, "2");
  EXPECT_EQ(E.License, "MIT");
  // A plain transform definition sets the transform and keeps the data.
  TTransformDef P(nullptr);
  P.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0));
  G->LoadFromDefinition(&P);
  EXPECT_EQ(G->Author(), "Ann");
  EXPECT_EQ(G->Position().X(), 1);
}

TEST(SceneSegment, BuildsMeshesAndSegmentsButNoGroups) {
  TTransformOwner O;
  auto* S = new TVexarisSegment(&O.Owner);
  TSegmentDef D(nullptr);
  D.Id = "seg";
  auto* M = new TMeshDef(&D);
  M->Id = "part";
  D.AddChild(M);
  auto* Sub = new TSegmentDef(&D);
  Sub->Id = "sub";
  D.AddChild(Sub);
  S->LoadFromDefinition(&D);
  EXPECT_EQ(S->QualifiedName(), "seg");
  ASSERT_EQ(S->ChildrenCount(), 2);
  EXPECT_NE(dynamic_cast<TVexarisMesh*>(S->Children(0)), nullptr);
  EXPECT_NE(dynamic_cast<TVexarisSegment*>(S->Children(1)), nullptr);
  // Children built from a definition are marked as not stored, unlike controls that a form would
  // save itself.
  EXPECT_FALSE(static_cast<TVexarisControl*>(S->Children(0))->Stored());
  EXPECT_EQ(S->FindControlByDeepSearch("part"), S->Children(0));

  auto* T = new TVexarisSegment(&O.Owner);
  TSegmentDef E(nullptr);
  // The same kind of definition loads well into a group node of its own. It is refused only as a
  // child in a segment's hierarchy.
  E.AddChild(new TGroupDef(&E));
  try {
    T->LoadFromDefinition(&E);
    FAIL();
  } catch (const Exception& X) {
    EXPECT_STREQ(X.what(), "todo: TGroupDef type not supported yet in hierarchy");
  }
}

}  // namespace
