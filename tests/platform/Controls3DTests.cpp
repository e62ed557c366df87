/*
 * Exercises the 3D controls without drawing anything: transforms, change events, update brackets,
 * the tree with its rendering lists, ray casts, cameras, lights and proxies. Controls hang under a
 * fake viewport where render requests or the viewport pointer matter, and stand alone or under a
 * plain parent elsewhere. Geometry goes through a comparison with a small tolerance, while
 * rendering lists are compared with a list gathered afresh from the children. The cost tests read
 * the shared WorkCount counters, which have to be reset right before the steps being measured, and
 * compare two problem sizes a factor of four apart instead of absolute counts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gfx/Controls3D.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

// A host that counts render requests.
class TFakeViewport : public TFmxObject, public IViewport3D {
public:
  TFakeViewport() : TFmxObject(nullptr) {}
  // No context and no current camera are on offer, so tests with this host can observe requests to
  // render but no drawing.
  TContext3D* GetContext() override { return nullptr; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override { ++Renders; }
  int Renders = 0;
};

// The tolerance is absolute and applies to each axis by itself; a quarter turn in floating point
// leaves a tiny remainder where zero is expected. Being EXPECT checks, they let the remaining axes
// and cases run after a mismatch.
void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const char* ACase) {
  EXPECT_NEAR(AActual.X, AExpected.X, 1e-4) << ACase;
  EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-4) << ACase;
  EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-4) << ACase;
}

// Expected points worked out by hand: scale first, then the rotations (for XYZ angles, Z acts
// first, then Y, then X), then the translation.
TEST(Control3DMatrix, LocalMatrixAppliesScaleRotationTranslationInThatOrder) {
  // In is a local point and Out the same point after the transform. In "scale rotate move",
  // (1,0,0) is scaled to (2,0,0), turned about Z to (0,2,0) and moved by (1,2,3) to (1,4,3). "y
  // then x" pins the order of rotations: Y takes (1,0,0) to (0,0,-1) and X takes that to (0,1,0),
  // whereas X first would end at (0,0,-1).
  struct TCase {
    const char* Name;
    TPoint3D Position, Scale, Angles, In, Out;
  } Cases[] = {
      {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
      {"z 90", {0, 0, 0}, {1, 1, 1}, {0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
      {"y 90", {0, 0, 0}, {1, 1, 1}, {0, 90, 0}, {1, 0, 0}, {0, 0, -1}},
      {"x 90", {0, 0, 0}, {1, 1, 1}, {90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"y then x", {0, 0, 0}, {1, 1, 1}, {90, 90, 0}, {1, 0, 0}, {0, 1, 0}},
      {"z then y", {0, 0, 0}, {1, 1, 1}, {0, 90, 90}, {1, 0, 0}, {0, 1, 0}},
      {"scale rotate move", {1, 2, 3}, {2, 2, 2}, {0, 0, 90}, {1, 0, 0}, {1, 4, 3}},
      {"non-uniform scale before rotation", {0, 0, 0}, {3, 1, 1}, {0, 0, 90}, {1, 0, 0}, {0, 3, 0}},
  };
  for (const TCase& C : Cases) {
    TControl3D Control(nullptr);
    Control.Position().SetPoint(C.Position);
    Control.Scale().SetPoint(C.Scale);
    Control.RotationAngle().SetPoint(C.Angles);
    ExpectNear(C.In * Control.LocalMatrix(), C.Out, C.Name);
    // The control has no parent, so its absolute space is its parent space and the same Out
    // applies. The way back needs an invertible matrix, which is why no case has a zero scale.
    ExpectNear(Control.LocalToAbsolute3D(C.In), C.Out, C.Name);
    ExpectNear(Control.AbsoluteToLocal3D(C.Out), C.In, C.Name);
  }
}

TEST(Control3DMatrix, TinyScaleAndPositionDeviationsAreLeftOut) {
  TControl3D Control(nullptr);
  // The deviation of 0.00005 in scale is dropped, while 0.0002 further down is kept, so the
  // cut-off for scale lies between the two. The comparison with identity is exact: a merely small
  // remainder would fail it.
  Control.Scale().SetPoint(TPoint3D::Create(1, 1.00005f, 1));
  Control.Position().SetPoint(TPoint3D::Create(0.0005f, 0, 0));
  EXPECT_EQ(Control.LocalMatrix(), TMatrix3D::Identity());
  Control.Scale().SetPoint(TPoint3D::Create(1, 1.0002f, 1));
  EXPECT_FLOAT_EQ(Control.LocalMatrix().m22, 1.0002f);
}

TEST(Control3DMatrix, AbsoluteMatrixFollowsAncestorChangesLazily) {
  TFakeViewport Host;
  auto* Parent = new TDummy(nullptr);
  auto* Child = new TDummy(nullptr);
  Parent->SetParent(&Host);
  Child->SetParent(Parent);
  Child->Position().SetPoint(TPoint3D::Create(1, 0, 0));
  // Reading the position here matters: it makes the child work out its absolute matrix once, so
  // the checks below would catch a stale result kept after an ancestor changes.
  ExpectNear(Child->AbsolutePosition(), TPoint3D::Create(1, 0, 0), "before");
  Parent->Position().SetX(10);
  ExpectNear(Child->AbsolutePosition(), TPoint3D::Create(11, 0, 0), "parent moved");
  Parent->RotationAngle().SetZ(90);
  // The child's offset (1,0,0) turns to (0,1,0) and the parent's (10,0,0) is added, giving
  // (10,1,0).
  ExpectNear(Child->AbsolutePosition(), TPoint3D::Create(10, 1, 0), "parent turned");
  // Moving the child elsewhere takes the new parent's transform.
  Child->SetParent(&Host);
  ExpectNear(Child->AbsolutePosition(), TPoint3D::Create(1, 0, 0), "reparented");
  Child->SetAbsolutePosition(TPoint3D::Create(5, 5, 5));
  Child->SetParent(Parent);
  // Worked backwards: (10,3,0) less the parent's (10,0,0) is (0,3,0), and undoing the 90 degree
  // turn about Z gives the local (3,0,0).
  Child->SetAbsolutePosition(TPoint3D::Create(10, 3, 0));
  ExpectNear(Child->Position().Point(), TPoint3D::Create(3, 0, 0), "absolute set under a turned parent");
}

TEST(Control3DMatrix, SetLocalMatrixKeepsTheMatrixAsGiven) {
  TControl3D Control(nullptr);
  const TMatrix3D M = TMatrix3D::CreateTranslation(TPoint3D::Create(4, 5, 6));
  Control.SetLocalMatrix(M);
  EXPECT_EQ(Control.LocalMatrix(), M);
  ExpectNear(Control.AbsolutePosition(), TPoint3D::Create(4, 5, 6), "local matrix");
  // The given matrix is not taken apart into the properties: Position stays at zero although the
  // control now sits at (4,5,6).
  EXPECT_EQ(Control.Position().Point(), TPoint3D::Zero());
}

TEST(Position3D, EventsFirePerAxisOrOnceForThePointAndNeverForTheSameValue) {
  TPosition3D P;
  std::string Log;
  // Each handler adds its own letter, so the log shows both which event fired and how often. SetX
  // gives "x" and not "xc": an axis handler takes the place of OnChange. The first SetPoint gives
  // a single "c", and SetPointNoChange stores its value without a letter.
  P.OnChange = [&](TObject*) { Log += "c"; };
  P.OnChangeX = [&](TObject*) { Log += "x"; };
  P.SetX(1);
  P.SetX(1);
  P.SetY(2);  // no OnChangeY: OnChange
  P.SetPoint(TPoint3D::Create(1, 2, 3));
  P.SetPoint(TPoint3D::Create(1, 2, 3));
  P.SetPointNoChange(TPoint3D::Create(7, 7, 7));
  EXPECT_EQ(Log, "xcc");
  EXPECT_EQ(P.Point(), TPoint3D::Create(7, 7, 7));
  TPosition3D Q(TPoint3D::Create(1, 1, 1));
  // A point of ones counts as empty here, so Empty is not a test for zero; it goes by the point
  // the position was constructed with.
  EXPECT_TRUE(Q.Empty());
  Q.Assign(&P);
  EXPECT_EQ(Q.Point(), P.Point());
  EXPECT_FALSE(Q.Empty());
}

TEST(Control3DUpdate, ChangesInsideUpdateBracketsRepaintOnceAtTheOutermostEnd) {
  TFakeViewport Host;
  auto* Parent = new TDummy(nullptr);
  auto* Child = new TDummy(nullptr);
  Parent->SetParent(&Host);
  Child->SetParent(Parent);
  EXPECT_EQ(Child->Viewport(), &Host);
  // Attaching the controls may already have asked for renders, so counting starts from here.
  Host.Renders = 0;
  Child->Position().SetX(1);
  EXPECT_EQ(Host.Renders, 1);
  Parent->BeginUpdate();
  Child->BeginUpdate();
  // Three changes on two controls fall inside the brackets, and together they may cost one
  // request, sent when the parent's bracket closes.
  Child->Position().SetX(2);
  Child->SetWidth(3);
  Parent->SetOpacity(0.5f);
  Child->EndUpdate();
  // The child's own bracket is closed, yet it still counts as updating because its parent's is
  // open. Asking for a render at this point would break the single repaint.
  EXPECT_TRUE(Child->IsUpdating());
  EXPECT_EQ(Host.Renders, 1);
  Parent->EndUpdate();
  EXPECT_EQ(Host.Renders, 2);
  // An unbalanced EndUpdate does nothing.
  Parent->EndUpdate();
  EXPECT_FALSE(Child->IsUpdating());
  EXPECT_EQ(Host.Renders, 2);
}

TEST(Control3DTree, ViewportReachesEveryDescendantAndLeavesWithTheParent) {
  TFakeViewport Host;
  auto* Parent = new TDummy(nullptr);
  auto* Child = new TDummy(nullptr);
  // The child joins while the parent has no viewport, so the pointer must travel down later, when
  // the parent itself is attached.
  Child->SetParent(Parent);
  EXPECT_EQ(Child->Viewport(), nullptr);
  Parent->SetParent(&Host);
  EXPECT_EQ(Child->Viewport(), &Host);
  Parent->SetParent(nullptr);
  EXPECT_EQ(Child->Viewport(), nullptr);
  delete Parent;
}

TEST(Control3DTree, RenderingListHoldsVisibleChildrenAndLosesDestroyedOnes) {
  TDummy Parent(nullptr);
  auto* A = new TDummy(nullptr);
  auto* B = new TDummy(nullptr);
  A->SetParent(&Parent);
  B->SetParent(&Parent);
  EXPECT_EQ(Parent.RenderingList(), (std::vector<TControl3D*>{A, B}));
  A->SetVisible(false);
  EXPECT_EQ(Parent.RenderingList(), (std::vector<TControl3D*>{B}));
  delete B;
  // A is still a child, but hidden; with B freed nothing visible is left.
  EXPECT_TRUE(Parent.RenderingList().empty());
  A->SetVisible(true);
  EXPECT_EQ(Parent.RenderingList(), (std::vector<TControl3D*>{A}));
}

// What a rebuild from scratch gives: the visible 3D children in child order.
std::vector<TControl3D*> VisibleChildren(const TControl3D& AParent) {
  std::vector<TControl3D*> L;
  // Plain objects take up a place among the children but fail the cast, so they are passed over
  // without disturbing the order of the rest.
  for (TFmxObject* C : AParent.ChildrenList())
    if (auto* C3 = dynamic_cast<TControl3D*>(C); C3 && C3->Visible()) L.push_back(C3);
  return L;
}

// Random inserts, removals, reorders, re-parenting, visibility changes, frees and cleared lists
// among 3D and plain objects: after each step every list equals a rebuild.
TEST(Control3DTree, RenderingListFollowsEveryChangeAsARebuildWould) {
  // Pool holds every live object, Nodes just the 3D ones among them. Both must change together
  // when an object is freed, or a later step would use a dead pointer.
  std::vector<TFmxObject*> Pool;
  std::vector<TControl3D*> Nodes;
  // One kind in four is a plain object, so the first 40 give 30 controls and 10 plain ones. A new
  // control is entered in Nodes here, but placing it in Pool is left to the caller.
  const auto Make = [&](int AKind) -> TFmxObject* {
    if (AKind % 4 == 3) return new TFmxObject(nullptr);
    auto* D = new TDummy(nullptr);
    Nodes.push_back(D);
    return D;
  };
  for (int I = 0; I < 40; ++I) Pool.push_back(Make(I));
  // The fixed seed makes every run take the same steps, so a failure named by its step number can
  // be repeated.
  std::mt19937 Rng(34);
  const auto Pick = [&](std::size_t ASize) { return std::size_t(Rng() % ASize); };
  const auto AnyNode = [&] { return Nodes[Pick(Nodes.size())]; };
  for (int Step = 0; Step < 3000; ++Step) {
    TFmxObject* X = Pool[Pick(Pool.size())];
    TControl3D* P = AnyNode();
    const int Op = int(Rng() % 7);
    std::string What = "step " + std::to_string(Step) + " op " + std::to_string(Op);
    try {
      switch (Op) {
        case 0: P->AddObject(X); break;
        // The count itself is a valid index, meaning behind the last child, hence the + 1; it also
        // keeps the modulus above zero for a childless parent.
        case 1: P->InsertObject(int(Rng() % unsigned(P->ChildrenCount() + 1)), X); break;
        case 2: X->SetParent(nullptr); break;
        case 3: X->SetIndex(int(Rng() % 12)); break;
        case 4:
          if (auto* C = dynamic_cast<TControl3D*>(X)) C->SetVisible(!C->Visible());
          break;
        case 5:
          // A leaf is freed and a new object takes its place in the pool.
          if (X->ChildrenCount() == 0) {
            // X leaves Nodes while it is still alive, as the cast has to inspect it. For a plain
            // object the cast gives null, which matches no entry. X is deleted last and may still
            // have a parent then, so the parent's list has to lose it through the destructor.
            std::erase(Nodes, dynamic_cast<TControl3D*>(X));
            std::replace(Pool.begin(), Pool.end(), X, Make(Step));
            delete X;
          }
          break;
        case 6:
          // Cleared, a list stays empty until the next change, which gives it whole again.
          P->ClearRenderingList();
          ASSERT_TRUE(P->RenderingList().empty()) << What;
          // The change has to be a real one: the first of several children goes last. A single
          // child has nowhere to go, so it is taken out and put back instead.
          if (P->ChildrenCount() > 1) {
            P->Children(0)->SetIndex(P->ChildrenCount() - 1);
          } else if (P->ChildrenCount() == 1) {
            TFmxObject* Only = P->Children(0);
            Only->SetParent(nullptr);
            Only->SetParent(P);
          } else {
            // Without children there is nothing to change, so the rebuild is asked for directly.
            P->RebuildRenderingList();
          }
          break;
      }
    } catch (const EInvalidOperation&) {
      // A cycle was refused; nothing changed.
    }
    // All controls are compared, not just P, because moving X also alters the list of the parent
    // it came from.
    for (TControl3D* N : Nodes) ASSERT_EQ(N->RenderingList(), VisibleChildren(*N)) << What;
  }
  // Everything is detached before anything is deleted, so no delete meets an object that still has
  // a parent or children.
  for (TFmxObject* O : Pool) O->SetParent(nullptr);
  for (TFmxObject* O : Pool) delete O;
}

// Children made one after another under one parent and freed by their owner (last first): each
// costs the same few steps however many siblings it has.
TEST(Control3DTree, ManyChildrenComeAndGoAtLinearCost) {
  const int Sizes[2] = {1000, 4000};
  std::uint64_t Made[2] = {}, Freed[2] = {}, Inserted[2] = {};
  for (int S = 0; S < 2; ++S) {
    auto Owner = std::make_unique<TComponent>(nullptr);
    auto* Parent = new TDummy(Owner.get());
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) (new TDummy(Owner.get()))->SetParent(Parent);
    Made[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    // Each one put first.
    TDummy Front(nullptr);
    WorkCount::Reset();
    // Inserting at the front is the hard case: all existing siblings move up by one, so
    // renumbering them each time would make the total grow with the square.
    for (int I = 0; I < Sizes[S]; ++I) Front.InsertObject(0, new TDummy(Owner.get()));
    Inserted[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    // These comparisons walk all children, so they sit between reading one count and resetting for
    // the next, outside what is measured.
    ASSERT_EQ(Parent->RenderingList(), VisibleChildren(*Parent));
    ASSERT_EQ(Front.RenderingList(), VisibleChildren(Front));
    WorkCount::Reset();
    Owner.reset();
    Freed[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    // Front has no owner and outlives the freed children, so its list can still be asked for.
    EXPECT_TRUE(Front.RenderingList().empty());
  }
  // Four times the children: about four times the work (sixteen when each change walks them all).
  EXPECT_LE(double(Made[1]) / double(std::max<std::uint64_t>(Made[0], 1)), 5.0) << Made[0] << " -> " << Made[1];
  // The max with 1 avoids dividing by zero when the smaller run counted nothing.
  EXPECT_LE(double(Inserted[1]) / double(std::max<std::uint64_t>(Inserted[0], 1)), 5.0) << Inserted[0] << " -> " << Inserted[1];
  EXPECT_LE(double(Freed[1]) / double(std::max<std::uint64_t>(Freed[0], 1)), 5.0) << Freed[0] << " -> " << Freed[1];
}

TEST(Control3DDefaults, PropertiesStartAsThePlatformHasThem) {
  TControl3D C(nullptr);
  EXPECT_TRUE(C.Visible());
  EXPECT_FALSE(C.Opaque());
  EXPECT_EQ(C.Opacity(), 1.0f);
  EXPECT_TRUE(C.ZWrite());
  EXPECT_FALSE(C.TwoSide());
  EXPECT_EQ(C.Projection(), TProjection::Camera);
  EXPECT_FALSE(C.Locked());
  EXPECT_TRUE(C.HitTest());
  EXPECT_TRUE(C.VisibleContextMenu());
  EXPECT_EQ(C.Width(), 1.0f);
  EXPECT_EQ(C.Height(), 1.0f);
  EXPECT_EQ(C.Depth(), 1.0f);
  EXPECT_EQ(C.Scale().Point(), TPoint3D::Create(1, 1, 1));
  // Opacity is clamped to 0..1. The value 2 alone would not show this, as 1 was already set; -1
  // ending at 0 proves that the value is limited and not ignored.
  C.SetOpacity(2);
  EXPECT_EQ(C.Opacity(), 1.0f);
  C.SetOpacity(-1);
  EXPECT_EQ(C.Opacity(), 0.0f);
}

TEST(Control3DRayCast, BoxOfTheControlsSizeInWorldSpace) {
  // The box has edge 2, so it reaches 1 to either side of its centre: at Z 5 it is entered at 4
  // from the front and at 6 from behind. A ray starting inside reports the face it leaves by.
  // Turned 45 degrees about Y, an edge faces the ray, half a diagonal (about 1.414) before the
  // centre.
  struct TCase {
    const char* Name;
    TPoint3D Position, Angles, RayPos, RayDir;
    bool Hit;
    TPoint3D Point;
  } Cases[] = {
      {"straight on", {0, 0, 5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, true, {0, 0, 4}},
      {"from behind", {0, 0, 5}, {0, 0, 0}, {0, 0, 10}, {0, 0, -1}, true, {0, 0, 6}},
      {"pointing away", {0, 0, 5}, {0, 0, 0}, {0, 0, 0}, {0, 0, -1}, false, {}},
      {"beside", {3, 0, 5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, false, {}},
      {"from inside", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, true, {1, 0, 0}},
      {"turned 45", {0, 0, 5}, {0, 45, 0}, {0, 0, 0}, {0, 0, 1}, true, {0, 0, 5 - 1.41421356f}},
  };
  for (const TCase& C : Cases) {
    TControl3D Control(nullptr);
    Control.SetWidth(2);
    Control.SetHeight(2);
    Control.SetDepth(2);
    Control.Position().SetPoint(C.Position);
    Control.RotationAngle().SetPoint(C.Angles);
    TPoint3D Hit;
    // Hit is compared only after a reported hit; for a miss the case holds no meaningful point.
    ASSERT_EQ(Control.RayCastIntersect(C.RayPos, C.RayDir, Hit), C.Hit) << C.Name;
    if (C.Hit) ExpectNear(Hit, C.Point, C.Name);
  }
}

TEST(Camera3D, TargetIsForgottenWhenFreed) {
  TCamera Camera(nullptr);
  auto* Target = new TDummy(nullptr);
  // Neither object has an owner, so the news of the free can reach the camera only through the
  // link made for the target.
  Camera.SetTarget(Target);
  EXPECT_EQ(Camera.Target(), Target);
  delete Target;
  EXPECT_EQ(Camera.Target(), nullptr);
  EXPECT_EQ(Camera.AngleOfView(), 45.0f);
}

// A camera that let go of its targets (retargeted, or a target gone from an owner it lies under)
// keeps no link to them: moving it afterwards costs the same whatever number it let go of.
TEST(Camera3D, MovesCostNothingForTargetsLetGo) {
  const int Sizes[2] = {500, 2000};
  std::uint64_t Work[2] = {};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    TComponent Root(nullptr), Elsewhere(nullptr);
    TComponent* Groups[2] = {new TComponent(&Root), new TComponent(&Root)};
    auto* Camera = new TCamera(Groups[0]);
    std::vector<TDummy*> Targets;
    for (int I = 0; I < Sizes[S]; ++I) {
      auto* D = new TDummy(&Root);
      Camera->SetTarget(D);
      // Every other one leaves the owner the camera lies under, and the camera lets it go then.
      if (I % 2 == 0) Elsewhere.InsertComponent(D);
      Targets.push_back(D);
    }
    // Both sizes are even, so the last index is odd and that target was not moved away.
    ASSERT_EQ(Camera->Target(), Targets.back()) << "the last target stayed in the camera's owner";
    Camera->SetTarget(nullptr);
    WorkCount::Reset();
    // The camera starts in Groups[0] and the loop begins with Groups[1], so all 200 insertions are
    // real moves between owners.
    for (int I = 1; I <= 200; ++I) Groups[I % 2]->InsertComponent(Camera);
    Work[S] = WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Notifications);
    // The targets still live; freed now, none reaches the camera.
    for (TDummy* D : Targets) delete D;
    EXPECT_EQ(Camera->Target(), nullptr);
  }
  // A zero here would mean the moves were not counted at all, and it would also spoil the division
  // below.
  EXPECT_GT(Work[0], 0u);
  // Four times the targets let go of: the same work (a walk of stale links would be four times it).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 1.2) << Work[0] << " -> " << Work[1];
}

TEST(Camera3D, CameraMatrixMapsTheWorldIntoViewSpace) {
  TCamera Camera(nullptr);
  Camera.Position().SetPoint(TPoint3D::Create(0, 0, -10));
  // Without a target the camera's own frame is the view.
  ExpectNear(TPoint3D::Create(0, 0, 0) * Camera.CameraMatrix(), TPoint3D::Create(0, 0, 10), "own frame");
  TDummy Target(nullptr);
  Target.Position().SetPoint(TPoint3D::Create(0, 0, 0));
  Camera.SetTarget(&Target);
  // Looking at the target puts it straight ahead, at the distance between the two.
  const TPoint3D V = TPoint3D::Create(0, 0, 0) * Camera.CameraMatrix();
  EXPECT_NEAR(V.X, 0, 1e-4);
  EXPECT_NEAR(V.Y, 0, 1e-4);
  // Only the distance is fixed here; the sign of Z is left open.
  EXPECT_NEAR(std::fabs(V.Z), 10, 1e-4);
  // Target is declared after the camera and so destroyed before it; the link is let go while both
  // are alive.
  Camera.SetTarget(nullptr);
}

TEST(Light3D, DescriptionCarriesTheAbsolutePlacement) {
  TDummy Parent(nullptr);
  Parent.Position().SetPoint(TPoint3D::Create(0, 5, 0));
  auto* Light = new TLight(nullptr);
  Light->SetParent(&Parent);
  Light->Position().SetPoint(TPoint3D::Create(1, 0, 0));
  Light->RotationAngle().SetY(90);
  Light->SetLightType(TLightType::Spot);
  Light->SetSpotCutOff(30);
  // The light's (1,0,0) is added to the parent's (0,5,0), so the description must report (1,5,0).
  // Enabled and Color were not set above and show their defaults.
  const TLightDescription D = Light->LightDescription();
  EXPECT_TRUE(D.Enabled);
  EXPECT_EQ(D.Color, 0xFFFFFFFFu);
  EXPECT_EQ(D.LightType, TLightType::Spot);
  EXPECT_EQ(D.SpotCutOff, 30.0f);
  ExpectNear(D.Position, TPoint3D::Create(1, 5, 0), "position");
  // The local Z axis turned 90 degrees about Y points along +X.
  ExpectNear(D.Direction, TPoint3D::Create(1, 0, 0), "direction");
}

TEST(ProxyObject3D, HitsTheSourcesShapeWithItsOwnTransformAndForgetsAFreedSource) {
  auto* Source = new TControl3D(nullptr);
  Source->SetWidth(4);
  Source->SetHeight(4);
  Source->SetDepth(4);
  TProxyObject Proxy(nullptr);
  Proxy.Position().SetPoint(TPoint3D::Create(0, 0, 10));
  Proxy.SetSourceObject(Source);
  TPoint3D Hit;
  ASSERT_TRUE(Proxy.RayCastIntersect(TPoint3D::Zero(), TPoint3D::Create(0, 0, 1), Hit));
  // The source's edge of 4 puts the near face 2 before the proxy's centre at Z 10, hence 8. The
  // source itself stays at the origin, around the start of the ray, so using its placement would
  // give a different point.
  ExpectNear(Hit, TPoint3D::Create(0, 0, 8), "proxy hit");
  delete Source;
  EXPECT_EQ(Proxy.SourceObject(), nullptr);
  EXPECT_FALSE(Proxy.RayCastIntersect(TPoint3D::Zero(), TPoint3D::Create(0, 0, 1), Hit));
}

TEST(ProxyObject3D, ProxiesOfEachOtherDoNotRecurse) {
  TProxyObject A(nullptr), B(nullptr);
  A.SetSourceObject(&B);
  B.SetSourceObject(&A);
  TPoint3D Hit;
  // Each proxy passes the question to the other and neither has a shape to offer, so the call must
  // end with no hit instead of going round for ever.
  EXPECT_FALSE(A.RayCastIntersect(TPoint3D::Zero(), TPoint3D::Create(0, 0, 1), Hit));
  // A proxy of itself is no proxy.
  A.SetSourceObject(&A);
  EXPECT_EQ(A.SourceObject(), nullptr);
}

}  // namespace
}  // namespace Vexaris
