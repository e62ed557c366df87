/*
 * Plays keyframe tracks in hand-picked time steps and compares what they leave on a mesh node with
 * values worked out apart from them. An interpolator definition holds the keys, TTarget turns it
 * into a track bound to its own node, and ProcessCachingTick advances the track and writes the
 * blended value to that node. Most checks read the node back, so a wrong property binding shows up
 * as well as a wrong blend. The last test drives a track through a skeleton animation instead of
 * ticking it directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "models/SkinnedModelFixture.h"
#include "rtl/Exceptions.h"

namespace Vexaris {
namespace {

using namespace Testing;

// Lets one comparison check both that a call throws and what it says: a normal return gives "no
// error", which matches no expected message. Anything not derived from Exception passes on to the
// test framework.
std::string MessageOf(const std::function<void()>& A) {
  try {
    A();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

// The tolerance is absolute and applies to each of the 16 elements. EXPECT does not stop at the
// first miss, so a failure lists every wrong row and column.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float ATolerance = 1e-5f) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) EXPECT_NEAR(A(R, C), B(R, C), ATolerance) << R << "," << C;
}

// A mesh node the tracks animate; each track is parented to it and lists it as its element.
struct TTarget {
  // Tests declare the TTarget before the track, so the track is destroyed first, while the node it
  // is parented to still exists.
  TVexarisMesh Node{nullptr};
  template <class TTrack, class TDef>
  std::unique_ptr<TTrack> Track(TDef& ADef, const std::string& APath = std::string()) {
    auto T = std::make_unique<TTrack>(nullptr);
    // An empty path keeps the property the track type chooses itself, such as Position for point
    // tracks.
    if (!APath.empty()) T->SetPropertyName(APath);
    T->SetParent(&Node);
    T->AddElement(&Node, true);
    T->LoadFromInterpolatorDef(&ADef);
    // Puts the track at the start of a run; a test calls it again to replay a finished track.
    T->ResetCaching();
    return T;
  }
};

// Keys are (time, X) pairs, with time as a fraction of the duration. Y and Z stay 0, so X alone
// shows the blend.
std::unique_ptr<TPoint3DInterpolatorDef> PointDef(float ADuration, bool ALoop,
                                                  std::vector<std::pair<float, float>> AKeys) {
  auto D = std::make_unique<TPoint3DInterpolatorDef>(nullptr);
  D->Id = "Move";
  D->Duration = ADuration;
  D->Loop = ALoop;
  for (auto [T, X] : AKeys) D->AddKey(T, TPoint3D::Create(X, 0, 0), TInterpolationType::Linear);
  return D;
}

// Position X after stepping the track by each delta in turn, with the keys (0: 0) and (1: 10).
TEST(KeyAnimationTest, PointTrackTimingTable) {
  // X is ten times the played fraction: steps of 0.5, 0.5 and 0.25 make 1.25 of 2 s, so 6.25. A
  // looping run of 1.2 over 1 s continues at 0.2 and gives 2, but landing exactly on 1 shows the
  // last key instead of wrapping to 0. A negative duration starts from the end: 0.5 of 2 s leaves
  // 0.75, so 7.5.
  const struct {
    const char* Name;
    float Duration;
    bool Loop;
    std::vector<float> Steps;
    float X;
  } Cases[] = {
      {"quarter of 2 s", 2, false, {0.5f}, 2.5f},
      {"start", 2, false, {0}, 0},
      {"three steps", 2, false, {0.5f, 0.5f, 0.25f}, 6.25f},
      {"clamped at the end", 2, false, {1.5f, 1.5f}, 10},
      {"loop carries the overshoot", 1, true, {0.4f, 0.4f, 0.4f}, 2},
      {"loop landing on the end shows the end", 1, true, {0.5f, 0.5f}, 10},
      {"negative duration plays backwards", -2, false, {0.5f}, 7.5f},
      {"negative duration ends at the start", -2, false, {1.5f, 1.5f}, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTarget T;
    auto D = PointDef(C.Duration, C.Loop, {{0, 0}, {1, 10}});
    auto A = T.Track<TPoint3DKeyAnimation>(*D);
    EXPECT_EQ(A->Inverse(), C.Duration < 0);
    // The first argument stays 0 while the deltas add up, so the track must keep its own time
    // between calls.
    for (float S : C.Steps) A->ProcessCachingTick(0, S);
    EXPECT_NEAR(T.Node.Position().X(), C.X, 1e-4f);
  }
}

TEST(KeyAnimationTest, KeysThatGiveNoPairWriteNothing) {
  const struct {
    const char* Name;
    std::vector<std::pair<float, float>> Keys;
    // A blend needs two keys at different times. Two keys at 0.5 span no time, so there is no
    // fraction to compute between them.
    float Step;
  } Cases[] = {{"one key", {{0, 10}}, 0.5f}, {"two keys at one time", {{0.5f, 10}, {0.5f, 20}}, 0.5f}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTarget T;
    // 7 differs from the key values 10 and 20 and from 0, so any write to the node would be
    // noticed.
    T.Node.Position().SetPoint(TPoint3D::Create(7, 7, 7));
    auto D = PointDef(1, false, C.Keys);
    auto A = T.Track<TPoint3DKeyAnimation>(*D);
    A->ProcessCachingTick(0, C.Step);
    EXPECT_EQ(T.Node.Position().Point(), TPoint3D::Create(7, 7, 7));
  }
}

TEST(KeyAnimationTest, KeyTimesBeforeTheStartAreClampedAndLaterOnesKept) {
  TTarget T;
  auto D = PointDef(1, false, {{-0.2f, 0}, {1.7f, 17}});
  auto A = T.Track<TPoint3DKeyAnimation>(*D);
  ASSERT_EQ(A->Keys()->Count(), 2);
  EXPECT_EQ(A->Keys()->Items(0)->Key(), 0.0f);
  EXPECT_FLOAT_EQ(A->Keys()->Items(1)->Key(), 1.7f);
  // The end of the run lies inside the segment: 1.0 of 1.7.
  A->ProcessCachingTick(0, 1);
  // From 0 to 17 over 1.7, time 1 gives 17 / 1.7 = 10. Had the second key been clamped to 1, this
  // would read 17.
  EXPECT_NEAR(T.Node.Position().X(), 10, 1e-4f);
}

TEST(KeyAnimationTest, OnFinishFiresOnceWhenARunWithoutLoopEnds) {
  TTarget T;
  auto D = PointDef(1, false, {{0, 0}, {1, 10}});
  auto A = T.Track<TPoint3DKeyAnimation>(*D);
  int Finished = 0;
  A->OnFinish = [&](TObject*) { ++Finished; };
  // The third step passes the end (1.2 of 1); the fourth and fifth tick a finished track and must
  // not fire the event again.
  for (int I = 0; I < 5; ++I) A->ProcessCachingTick(0, 0.4f);
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(A->CurrentTime(), 1.0f);
  // The reset arms the event for a second run, which again ends on its third step.
  A->ResetCaching();
  for (int I = 0; I < 3; ++I) A->ProcessCachingTick(0, 0.4f);
  EXPECT_EQ(Finished, 2);
}

TEST(KeyAnimationTest, AnOnFinishThatFreesTheTrackIsSafe) {
  TTarget T;
  auto D = PointDef(1, false, {{0, 0}, {1, 10}});
  // The callback becomes the only owner, so the unique_ptr must let go or the track would be
  // deleted twice.
  auto* A = T.Track<TPoint3DKeyAnimation>(*D).release();
  A->OnFinish = [A](TObject*) { delete A; };
  // One step of 2 passes the duration of 1, so the track is deleted inside its own tick. The final
  // position must be written before OnFinish is called, and the tick may not touch the track
  // afterwards.
  A->ProcessCachingTick(0, 2);
  // The destroyed track has to remove itself from the node's children, or the node would keep a
  // dangling pointer.
  EXPECT_EQ(T.Node.ChildrenCount(), 0);
  EXPECT_NEAR(T.Node.Position().X(), 10, 1e-4f);
}

TEST(KeyAnimationTest, ReloadingReplacesTheKeysAndAWrongDefinitionIsRefused) {
  TTarget T;
  auto D = PointDef(1, false, {{0, 0}, {0.5f, 5}, {1, 10}});
  auto A = T.Track<TPoint3DKeyAnimation>(*D);
  // Loading the same definition twice must give 3 keys, not 6.
  A->LoadFromInterpolatorDef(D.get());
  EXPECT_EQ(A->Keys()->Count(), 3);
  TVector3DInterpolatorDef Other(nullptr);
  EXPECT_THROW(A->LoadFromInterpolatorDef(&Other), EInvalidCast);
  // The type check has to come before the old keys are dropped, so a refused definition leaves the
  // track as it was.
  EXPECT_EQ(A->Keys()->Count(), 3);
}

TEST(KeyAnimationTest, OnlyTheTransformationTrackTransformsItsKeys) {
  TTarget T;
  TTransformationInterpolatorDef D(nullptr);
  D.Id = "M";
  D.AddKey(0, Translation(1, 0, 0), TInterpolationType::Linear);
  D.AddKey(1, Translation(2, 0, 0), TInterpolationType::Linear);
  auto A = T.Track<TTransformationKeyAnimation>(D);
  // Each key is multiplied by the matrix: a translation of (1, 0, 0) becomes (1, 5, 0), and (2, 0,
  // 0) becomes (2, 5, 0). Both the value looked up for the node and the default value must change.
  A->Transform(Translation(0, 5, 0));
  for (int I = 0; I < 2; ++I) {
    auto* K = static_cast<TTransformationKey*>(A->Keys()->Items(I));
    ExpectMatrixNear(K->GetValue(&T.Node), Translation(float(I + 1), 5, 0));
    ExpectMatrixNear(K->GetDefaultValue(), Translation(float(I + 1), 5, 0));
  }
  TPoint3DInterpolatorDef P(nullptr);
  TVector3DInterpolatorDef V(nullptr);
  TQuaternion3DInterpolatorDef Q(nullptr);
  TMeshInterpolatorDef C(nullptr);
  // These definitions hold no keys, so the refusal depends on the track type alone and not on
  // having something to transform.
  EXPECT_EQ(MessageOf([&] { T.Track<TPoint3DKeyAnimation>(P)->Transform(TMatrix3D::Identity()); }),
            "TPoint3DKeyAnimation.Transform not supported yet");
  EXPECT_EQ(MessageOf([&] { T.Track<TVector3DKeyAnimation>(V)->Transform(TMatrix3D::Identity()); }),
            "TVector3DKeyAnimation.Transform not supported yet");
  EXPECT_EQ(MessageOf([&] { T.Track<TQuaternion3DKeyAnimation>(Q)->Transform(TMatrix3D::Identity()); }),
            "TQuaternion3DKeyAnimation.Transform not supported yet");
  EXPECT_EQ(MessageOf([&] { T.Track<TCoordinateKeyAnimation>(C)->Transform(TMatrix3D::Identity()); }),
            "TCoordinateKeyAnimation.Transform not supported yet");
}

TEST(KeyAnimationTest, MatrixKeysStayRigidBetweenRotations) {
  TTarget T;
  TTransformationInterpolatorDef D(nullptr);
  D.Id = "M";
  D.Duration = 1;
  D.AddKey(0, Translation(0, 0, 2), TInterpolationType::Linear);
  // The rotation comes first in the product, so the translation row stays (4, 0, 2) and its
  // midpoint with (0, 0, 2) is (2, 0, 2).
  D.AddKey(1, RotationZDegrees(90) * Translation(4, 0, 2), TInterpolationType::Linear);
  auto A = T.Track<TTransformationKeyAnimation>(D);
  A->ProcessCachingTick(0, 0.5f);
  // Halfway: 45 degrees, unit axes (an element-wise blend would shrink them to 0.707).
  ExpectMatrixNear(T.Node.TransformMatrix(), RotationZDegrees(45) * Translation(2, 0, 2));
}

// Mirrored keys stay mirrored and keep their size between rotations 170 degrees apart, against a
// double-precision oracle: signed scale and translation linear, rotation about the keys' common
// axis by the linear angle (the shorter arc). An element-wise blend shrinks the rows to 0.087.
TEST(KeyAnimationTest, MirroredMatrixKeysKeepMirrorAndSize) {
  // The three squares add up to 1, as the rotation formula below needs a unit axis. The axis is
  // tilted against all coordinate axes, so each matrix element takes part.
  const double Axis[3] = {1 / std::sqrt(3.0), -1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
  // Rows: diag(AScale) x rotation about Axis by ADegrees, then the translation row.
  const auto Key = [&](const double AScale[3], double ADegrees, const double ATranslation[3]) {
    const double A = ADegrees * 3.14159265358979323846 / 180, C = std::cos(A), S = std::sin(A);
    const double X = Axis[0], Y = Axis[1], Z = Axis[2];
    // Rodrigues' rotation formula. Keys and expected result both come from this function, so the
    // turning direction cancels out of the comparison.
    const double R[3][3] = {{C + X * X * (1 - C), X * Y * (1 - C) - Z * S, X * Z * (1 - C) + Y * S},
                            {Y * X * (1 - C) + Z * S, C + Y * Y * (1 - C), Y * Z * (1 - C) - X * S},
                            {Z * X * (1 - C) - Y * S, Z * Y * (1 - C) + X * S, C + Z * Z * (1 - C)}};
    TMatrix3D M = TMatrix3D::Identity();
    for (int Row = 0; Row < 3; ++Row) {
      for (int Col = 0; Col < 3; ++Col) M(Row, Col) = float(AScale[Row] * R[Row][Col]);
      M(3, Row) = float(ATranslation[Row]);
    }
    return M;
  };
  const struct {
    const char* Name;
    // Each scale has an odd number of negative factors, hence a negative determinant, which no
    // rotation can express. The sign must therefore travel with the scale.
    double ScaleA[3], ScaleB[3];
  } Cases[] = {
      {"mirrored in X", {-1, 1, 1}, {-1, 1, 1}},
      {"mirrored in Y, scaled", {2, -3, 4}, {2.5, -1, 0.5}},
      {"mirrored in Z", {1, 1, -2}, {1, 1, -2}},
      {"mirrored in all three", {-1, -2, -1}, {-3, -2, -1}},
  };
  const double TA[3] = {1, 2, 3}, TB[3] = {-4, 0, 5};
  for (const auto& C : Cases)
    for (const double U : {0.25, 0.5, 0.75}) {
      SCOPED_TRACE(std::string(C.Name) + " at " + std::to_string(U));
      TTarget T;
      TTransformationInterpolatorDef D(nullptr);
      D.Id = "M";
      D.Duration = 1;
      D.AddKey(0, Key(C.ScaleA, 20, TA), TInterpolationType::Linear);
      // 20 and 190 degrees lie 170 apart, just under half a turn, so the shorter arc runs forward
      // and the halfway angle is 105.
      D.AddKey(1, Key(C.ScaleB, 190, TB), TInterpolationType::Linear);
      auto A = T.Track<TTransformationKeyAnimation>(D);
      A->ProcessCachingTick(0, float(U));
      // Inside this loop the array hides the Translation() helper used by other tests.
      double Scale[3], Translation[3];
      for (int I = 0; I < 3; ++I) {
        // For the scaled Y mirror at 0.5 this gives (2.25, -2, 2.25): each signed factor is
        // blended on its own.
        Scale[I] = C.ScaleA[I] + (C.ScaleB[I] - C.ScaleA[I]) * U;
        Translation[I] = TA[I] + (TB[I] - TA[I]) * U;
      }
      ExpectMatrixNear(T.Node.TransformMatrix(), Key(Scale, 20 + 170 * U, Translation), 1e-4f);
    }
}

TEST(KeyAnimationTest, AnElementWithoutValuesAnimatesTheFallback) {
  TTarget T;
  // Starting away from the origin makes the written identity distinguishable from an untouched
  // node.
  T.Node.SetTransformMatrix(Translation(3, 3, 3));
  TTransformationKeyAnimation A(nullptr);
  A.SetParent(&T.Node);
  A.AddElement(&T.Node, true);
  A.SetDuration(1);
  // Keys added straight to the list carry no value for the element, so both ends of the blend use
  // the default value, the identity.
  A.Keys()->Add()->SetKey(0);
  A.Keys()->Add()->SetKey(1);
  A.ProcessCachingTick(0, 0.5f);
  ExpectMatrixNear(T.Node.TransformMatrix(), TMatrix3D::Identity());
}

// A track whose path goes through a child of its element ("Ch.…") binds to the child; the child
// freed (whoever owned it), the next steps neither read it nor move anything else.
TEST(KeyAnimationTest, AFreedChildOnTheTracksPathIsDropped) {
  enum TOwnedBy { None, Element, Other };
  for (const TOwnedBy By : {None, Element, Other}) {
    SCOPED_TRACE(By == None ? "owned by none" : By == Element ? "owned by the element" : "owned elsewhere");
    TTarget T;
    TComponent Elsewhere(nullptr);
    // The constructor argument sets the owner, while SetParent sets the place in the tree. An
    // owner must forget a child that is deleted directly, or it would free it again.
    auto* Child = new TVexarisMesh(By == Element ? &T.Node : By == Other ? &Elsewhere : nullptr);
    Child->SetName("Ch");
    Child->SetParent(&T.Node);
    const auto D = PointDef(1, true, {{0, 0}, {1, 10}});
    auto A = T.Track<TPoint3DKeyAnimation>(*D, "Ch.Position");
    // This step runs while the child is alive, so any pointer the track keeps from it would be
    // stale after the delete.
    A->ProcessCachingTick(0, 0.25f);
    TObject* Bound = nullptr;
    std::string Property;
    ASSERT_TRUE(A->FindElementProperty(&T.Node, Bound, Property));
    EXPECT_EQ(Bound, Child) << "the path does not reach the child";
    EXPECT_EQ(Property, "Position");
    delete Child;
    A->ProcessCachingTick(0, 0.25f);
    A->ProcessCachingTick(0, 0.25f);
    EXPECT_FALSE(A->FindElementProperty(&T.Node, Bound, Property));
    // The node has a Position of its own; a track that fell back to it once the child is gone
    // would move X away from 0.
    EXPECT_EQ(T.Node.Position().X(), 0.0f);
  }
}

// Packs the imaginary part into X, Y, Z and the real part into W. Scaling all four leaves the
// rotation unchanged, even with -1.
TVector3D Quat(const TPoint3D& AAxis, double ADegrees, float AScale = 1) {
  const TQuaternion3D Q = TQuaternion3D::Create(AAxis, ADegrees * std::numbers::pi / 180);
  return TVector3D::Create(Q.ImagPart.X * AScale, Q.ImagPart.Y * AScale, Q.ImagPart.Z * AScale, Q.RealPart * AScale);
}

// Rotation quaternions: unit results along the shorter arc, whatever the keys' lengths and signs.
TEST(KeyAnimationTest, QuaternionVectorsSlerpOnTheUnitSphere) {
  const TPoint3D Z = TPoint3D::Create(0, 0, 1);
  const struct {
    const char* Name;
    TVector3D From, To;
  } Cases[] = {
      {"unit keys", Quat(Z, 0), Quat(Z, 90)},
      {"scaled keys", Quat(Z, 0, 3), Quat(Z, 90, 0.5f)},
      {"opposite sign (same rotation)", Quat(Z, 0), Quat(Z, 90, -1)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTarget T;
    TVector3DInterpolatorDef D(nullptr);
    D.Id = "R";
    D.Duration = 1;
    D.AddKey(0, C.From, TInterpolationType::Linear);
    D.AddKey(1, C.To, TInterpolationType::Linear);
    // The path selects the quaternion property; without it this track type writes Euler angles, as
    // the next test shows.
    auto A = T.Track<TVector3DKeyAnimation>(D, "Rotation");
    A->ProcessCachingTick(0, 0.5f);
    const TVector3D R = T.Node.Rotation();
    const TVector3D E = Quat(Z, 45);
    // A quaternion and its negative are the same rotation. The expected W is cos 22.5 degrees,
    // about 0.924, so the result is flipped to a positive W first.
    const float Sign = R.W < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(R.X * Sign, E.X, 1e-4f);
    EXPECT_NEAR(R.Y * Sign, E.Y, 1e-4f);
    EXPECT_NEAR(R.Z * Sign, E.Z, 1e-4f);
    EXPECT_NEAR(R.W * Sign, E.W, 1e-4f);
  }
}

TEST(KeyAnimationTest, EulerAnglesAreInterpolatedAsAngles) {
  TTarget T;
  TVector3DInterpolatorDef D(nullptr);
  D.Id = "E";
  D.Duration = 1;
  D.AddKey(0, TVector3D::Create(0, 0, 0, 0), TInterpolationType::Linear);
  D.AddKey(1, TVector3D::Create(30, 0, 120, 0), TInterpolationType::Linear);
  auto A = T.Track<TVector3DKeyAnimation>(D);  // RotationAngle.Vector
  A->ProcessCachingTick(0, 0.25f);
  // Each component is blended alone: a quarter of 30 is 7.5 and a quarter of 120 is 30.
  // Normalising as for quaternions would spoil both.
  EXPECT_NEAR(T.Node.RotationAngle().X(), 7.5f, 1e-4f);
  EXPECT_NEAR(T.Node.RotationAngle().Z(), 30, 1e-4f);
}

TEST(KeyAnimationTest, QuaternionTrackReachesItsKeysNotTheirInverse) {
  TTarget T;
  TQuaternion3DInterpolatorDef D(nullptr);
  D.Id = "Q";
  D.Duration = 1;
  const TQuaternion3D To = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), std::numbers::pi / 2);
  D.AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  D.AddKey(1, To, TInterpolationType::Linear);
  auto A = T.Track<TQuaternion3DKeyAnimation>(D);
  // The step covers the whole duration and lands on the last key, so no blending can mask a
  // swapped direction.
  A->ProcessCachingTick(0, 1);
  // (1, 0, 0) turned by +90 degrees about Z.
  const TPoint3D P = TReferenceSkin::Apply(T.Node.TransformMatrix(), TPoint3D::Create(1, 0, 0));
  const TPoint3D E = TReferenceSkin::Apply(TMatrix3D(To), TPoint3D::Create(1, 0, 0));
  // An inverse rotation would send the point to the opposite side on Y.
  EXPECT_NEAR(P.X, E.X, 1e-4f);
  EXPECT_NEAR(P.Y, E.Y, 1e-4f);
}

TEST(KeyAnimationTest, CoordinateArraysOfUnequalLength) {
  TTarget T;
  auto* D = new TMeshDef(nullptr);
  T.Node.SetDef(D);
  std::vector<TVertexData> V(3);
  D->AddVertices(V, 0, 3);
  D->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  T.Node.LoadFromDefinition(D);
  TMeshInterpolatorDef C(nullptr);
  C.Id = "C";
  C.Duration = 1;
  C.AddKey(0, {TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 0, 0), TPoint3D::Create(2, 0, 0)},
           TInterpolationType::Linear);
  // Only vertex 0 has a partner here and blends from 0 to 10, giving 5 halfway. Vertices 1 and 2
  // keep the first key's values.
  C.AddKey(1, {TPoint3D::Create(10, 0, 0)}, TInterpolationType::Linear);
  auto A = T.Track<TCoordinateKeyAnimation>(C);
  A->ProcessCachingTick(0, 0.5f);
  const auto P = T.Node.Coordinates();
  ASSERT_GE(P.size(), 3u);
  EXPECT_NEAR(P[0].X, 5, 1e-4f);
  EXPECT_NEAR(P[1].X, 1, 1e-4f);
  EXPECT_NEAR(P[2].X, 2, 1e-4f);
}

TEST(SkeletonKeyAnimationTest, StepsSpeedAndReset) {
  TVexarisModel Model(nullptr);
  // No tracks: only the transition time moves, the parent is never asked for.
  TFmxObject NotAMesh(nullptr);
  TSkeletonKeyAnimation Empty(nullptr);
  Empty.SetParent(&NotAMesh);
  EXPECT_NO_THROW(Empty.ProcessAnimationRemote(0, 0.1f));

  TTarget T;
  auto D = PointDef(1, false, {{0, 0}, {1, 10}});
  auto Track = T.Track<TPoint3DKeyAnimation>(*D);
  TSkeletonKeyAnimation S(nullptr);
  S.SetParent(&Model);
  S.AddInterpolator(Track.get());
  S.SetSpeed(0.5f);
  EXPECT_FLOAT_EQ(Track->Duration(), 0.5f);
  EXPECT_FLOAT_EQ(S.Duration(), 2.0f);
  // The track now lasts 0.5, so this single step plays it to its last key.
  S.ProcessAnimationRemote(0, 0.5f);
  EXPECT_NEAR(T.Node.Position().X(), 10, 1e-4f);
  S.Reset();
  // Reset rewinds the time but does not write the first key back to the node.
  EXPECT_NEAR(T.Node.Position().X(), 10, 1e-4f);
  EXPECT_EQ(S.CurrentTime(), 0.0f);
  Empty.SetParent(&NotAMesh);
  // With a track to play, the animation does need its parent, and a parent of the wrong type is
  // now refused.
  Empty.AddInterpolator(Track.get());
  EXPECT_THROW(Empty.ProcessAnimationRemote(0, 0.1f), EInvalidCast);
}

}  // namespace
}  // namespace Vexaris
