// Pointers components hold to other components (a camera's target, a proxy's source, a mesh's or a
// layer's material, a viewport's camera, a key track's bound child, a pass's target, a camera
// controller's viewport) against what a user may count on:
//   a holder's pointer is its target while the target lives, and nil once the target is freed,
//   whatever moves of owner, parent or name happened before to either side.
// The one exception a holder may take: a target that leaves an owner the holder lies under is gone
// from the holder's tree, and the holder may let it go then (nil, never anything else); not so a
// holder below the target, which moves with it. A camera rig may also let go of a camera placed
// elsewhere.
// Holds pointing back change nothing of it: two cameras aiming at each other, a camera and a
// proxy of it, a rig and its camera (which aims at the rig), a rig that switched cameras; whichever
// is freed, the other's pointer is nil at once.
// A component is never placed (owner or parent) in one it frees through owners and parents: that
// would free it twice, and is refused with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.Phong.h"
#include "models/SkinnedModelFixture.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "rtl/Exceptions.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

class HeldPointers : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(64, 48);
    FForm->SetFill(0xFF000000);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }

public:
  TVexarisViewport* NewViewport(TComponent* AOwner) {
    auto* V = new TVexarisViewport(AOwner);
    V->SetUseFixedFrameRate(false);
    V->SetSize(64, 48);
    V->SetParent(FForm);
    return V;
  }
  // Paints the form and returns the pixel at (X, Y) as 0xAARRGGBB.
  std::uint32_t PaintAndRead(int AX, int AY) {
    FForm->PaintForm();
    const TBitmap& B = FForm->Bitmap();
    const std::uint8_t* P = B.Bits() + std::size_t(AY) * B.BytesPerLine() + std::size_t(AX) * 4;
    return std::uint32_t(P[3]) << 24 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0];
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

std::unique_ptr<TPoint3DInterpolatorDef> MoveDef() {
  auto D = std::make_unique<TPoint3DInterpolatorDef>(nullptr);
  D->Id = "Move";
  D->Duration = 1;
  D->Loop = true;
  D->AddKey(0, TPoint3D::Create(0, 0, 0), TInterpolationType::Linear);
  D->AddKey(1, TPoint3D::Create(1, 0, 0), TInterpolationType::Linear);
  return D;
}

// A point track owned by AOwner, placed in and animating AElement through its child "Ch".
TPoint3DKeyAnimation* NewTrack(TComponent* AOwner, TFmxObject* AElement, const TPoint3DInterpolatorDef& ADef) {
  auto* A = new TPoint3DKeyAnimation(AOwner);
  A->SetPropertyName("Ch.Position");
  A->SetParent(AElement);
  A->AddElement(AElement, true);
  A->LoadFromInterpolatorDef(const_cast<TPoint3DInterpolatorDef*>(&ADef));
  A->ResetCaching();
  return A;
}

// The child a track is bound to for AElement, nullptr when none.
TObject* BoundChild(TPoint3DKeyAnimation* ATrack, TComponent* AElement) {
  TObject* Bound = nullptr;
  std::string Property;
  return ATrack->FindElementProperty(AElement, Bound, Property) ? Bound : nullptr;
}

// The cases of the report: a holder and its target owned by the form, the holder moved under
// another component below the form, the target freed, the holder used and the form painted.
TEST_F(HeldPointers, AHolderMovedToAnotherOwnerLetsGoOfItsFreedTarget) {
  const auto Def = MoveDef();
  struct TCase {
    const char* Name;
    // Makes holder and target under the form; returns the holder; ATarget gets the target.
    std::function<TComponent*(HeldPointers&, TVexarisViewport*, TComponent*&)> Make;
    // The holder's pointer now.
    std::function<const TObject*(TComponent*)> Held;
  };
  const TCase Cases[] = {
      {"camera target",
       [](HeldPointers& F, TVexarisViewport* V, TComponent*& T) {
         auto* C = new TCamera(F.FForm);
         C->SetParent(V);
         auto* D = new TDummy(F.FForm);
         D->SetParent(V);
         C->SetTarget(D);
         V->SetCamera(C);
         T = D;
         return C;
       },
       [](TComponent* H) -> const TObject* {
         auto* C = static_cast<TCamera*>(H);
         (void)C->CameraMatrix();
         return C->Target();
       }},
      {"proxy source",
       [](HeldPointers& F, TVexarisViewport* V, TComponent*& T) {
         auto* P = new TProxyObject(F.FForm);
         P->SetParent(V);
         auto* C = new TVexarisCube(F.FForm);
         C->SetParent(V);
         P->SetSourceObject(C);
         T = C;
         return P;
       },
       [](TComponent* H) -> const TObject* { return static_cast<TProxyObject*>(H)->SourceObject(); }},
      {"layer material",
       [](HeldPointers& F, TVexarisViewport*, TComponent*& T) {
         auto* L = new TVexarisLayeredMaterialSource(F.FForm);
         auto* S = new TVexarisLambertMaterialSource(F.FForm);
         S->SetName("S");
         L->AddLayer("a", S);
         T = S;
         return L;
       },
       [](TComponent* H) -> const TObject* {
         TMaterialSource* M = static_cast<TVexarisLayeredMaterialSource*>(H)->Materials()->Items(0)->Material();
         if (M) (void)M->Name();
         return M;
       }},
      {"cube material source",
       [](HeldPointers& F, TVexarisViewport* V, TComponent*& T) {
         auto* C = new TVexarisCube(F.FForm);
         C->SetParent(V);
         auto* S = new TVexarisPhongMaterialSource(F.FForm);
         C->SetMaterialSource(S);
         T = S;
         return C;
       },
       [](TComponent* H) -> const TObject* { return static_cast<TVexarisCube*>(H)->MaterialSource(); }},
      {"viewport camera (the viewport moves)",
       [](HeldPointers& F, TVexarisViewport*, TComponent*& T) {
         TVexarisViewport* W = F.NewViewport(F.FForm);
         auto* C = new TCamera(F.FForm);
         C->Position().SetZ(-5);
         C->SetParent(W);
         W->SetCamera(C);
         W->SetUsingDesignCamera(false);
         T = C;
         return W;
       },
       [](TComponent* H) -> const TObject* { return static_cast<TVexarisViewport*>(H)->Camera(); }},
      {"key track bound to Ch.Position",
       [&Def](HeldPointers& F, TVexarisViewport* V, TComponent*& T) {
         auto* Node = new TVexarisMesh(F.FForm);
         Node->SetName("Node");
         Node->SetParent(V);
         auto* Ch = new TVexarisMesh(F.FForm);
         Ch->SetName("Ch");
         Ch->SetParent(Node);
         TPoint3DKeyAnimation* A = NewTrack(F.FForm, Node, *Def);
         A->ProcessCachingTick(0, 0.25f);
         T = Ch;
         return A;
       },
       [](TComponent* H) -> const TObject* {
         auto* A = static_cast<TPoint3DKeyAnimation*>(H);
         A->ProcessCachingTick(0, 0.25f);
         return BoundChild(A, static_cast<TComponent*>(A->Parent()));
       }},
  };
  for (const bool DummyOwner : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (DummyOwner ? ", moved under a dummy" : ", moved under a component"));
      TVexarisViewport* V = NewViewport(FForm);
      auto* Cam = new TCamera(FForm);
      Cam->Position().SetZ(-5);
      Cam->SetParent(V);
      V->SetCamera(Cam);
      V->SetUsingDesignCamera(false);
      TComponent* O = DummyOwner ? new TDummy(FForm) : new TComponent(FForm);
      TComponent* Target = nullptr;
      TComponent* Holder = Case.Make(*this, V, Target);
      ASSERT_EQ(Case.Held(Holder), Target) << "the holder does not hold its target";
      FForm->PaintForm();
      O->InsertComponent(Holder);
      ASSERT_EQ(Holder->Owner(), O);
      EXPECT_EQ(Case.Held(Holder), Target) << "the move alone took the target away";
      delete Target;
      EXPECT_EQ(Case.Held(Holder), nullptr);
      EXPECT_NO_THROW(FForm->PaintForm());
      EXPECT_EQ(Case.Held(Holder), nullptr);
      FForm->DestroyComponents();
    }
  }
}

// Holds pointing back: two components that hold each other, and a camera rig that let go of a
// camera still aiming at it. Whichever is freed, the other's pointer to it is nil at once and the
// form paints.
TEST_F(HeldPointers, HoldsPointingBackLeaveNoFreedPointer) {
  // What a camera, a proxy or a rig points at, the pointer used.
  const auto Held = [](TComponent* H) -> const TObject* {
    if (auto* Rig = dynamic_cast<TVexarisSmoothCameraController*>(H)) return Rig->Camera();
    if (auto* C = dynamic_cast<TCamera*>(H)) {
      (void)C->CameraMatrix();
      return C->Target();
    }
    TControl3D* S = static_cast<TProxyObject*>(H)->SourceObject();
    if (S) (void)S->AbsolutePosition();
    return S;
  };
  const auto NewCamera = [](HeldPointers& F, TVexarisViewport* V) {
    auto* C = new TCamera(F.FForm);
    C->Position().SetZ(-5);
    C->SetParent(V);
    return C;
  };
  // A rig that took a camera and then another one (or none); the first is viewed.
  const auto Rig = [NewCamera](HeldPointers& F, TVexarisViewport* V, bool ASwitch, bool APlaceInViewport) {
    auto* Ctl = new TVexarisSmoothCameraController(F.FForm);
    Ctl->SetParent(V);
    Ctl->SetEnabled(false);
    TCamera* C1 = NewCamera(F, V);
    Ctl->SetCamera(C1);
    Ctl->SetCamera(ASwitch ? NewCamera(F, V) : nullptr);
    if (APlaceInViewport) C1->SetParent(V);
    V->SetCamera(C1);
    return std::pair<TComponent*, TComponent*>{Ctl, C1};
  };
  struct TCase {
    const char* Name;
    // Makes First and Second under the form, Second holding First; the viewport's camera set.
    std::function<std::pair<TComponent*, TComponent*>(HeldPointers&, TVexarisViewport*)> Make;
  };
  const TCase Cases[] = {
      {"two cameras aim at each other",
       [NewCamera](HeldPointers& F, TVexarisViewport* V) {
         TCamera* A = NewCamera(F, V);
         TCamera* B = NewCamera(F, V);
         A->SetTarget(B);
         B->SetTarget(A);
         V->SetCamera(B);
         return std::pair<TComponent*, TComponent*>{A, B};
       }},
      {"a camera aims at a proxy of itself",
       [NewCamera](HeldPointers& F, TVexarisViewport* V) {
         TCamera* C = NewCamera(F, V);
         auto* P = new TProxyObject(F.FForm);
         P->SetParent(V);
         P->SetSourceObject(C);
         C->SetTarget(P);
         V->SetCamera(C);
         return std::pair<TComponent*, TComponent*>{P, C};
       }},
      {"a rig switched cameras", [Rig](HeldPointers& F, TVexarisViewport* V) { return Rig(F, V, true, false); }},
      {"a rig switched cameras, the first placed in the viewport",
       [Rig](HeldPointers& F, TVexarisViewport* V) { return Rig(F, V, true, true); }},
      {"a rig let go of its camera, placed in the viewport",
       [Rig](HeldPointers& F, TVexarisViewport* V) { return Rig(F, V, false, true); }},
  };
  for (const TCase& Case : Cases) {
    for (const bool FreeFirst : {true, false}) {
      SCOPED_TRACE(std::string(Case.Name) + (FreeFirst ? ", the first freed" : ", the second freed"));
      TVexarisViewport* V = NewViewport(FForm);
      V->SetUsingDesignCamera(false);
      const auto [First, Second] = Case.Make(*this, V);
      ASSERT_EQ(Held(Second), First);
      TComponent* const Freed = FreeFirst ? First : Second;
      TComponent* const Holder = FreeFirst ? Second : First;
      EXPECT_NO_THROW(FForm->PaintForm());
      // The first held back, but not by a rig that switched to another camera or none.
      const bool HeldBack = Held(Holder) == Freed;
      const TComponentWatch Watch(Holder);
      delete Freed;
      // Freeing a rig frees the camera placed in it.
      if (!Watch.Freed()) {
        EXPECT_NE(Held(Holder), Freed) << "a freed component still held";
        EXPECT_TRUE(!HeldBack || Held(Holder) == nullptr) << "it held the freed one";
      }
      EXPECT_NO_THROW(FForm->PaintForm());
      FForm->DestroyComponents();
    }
  }
}

// A viewport moved under another component below the form still paints its scene, also after a
// light it listed was freed.
TEST_F(HeldPointers, AViewportMovedBelowTheFormStillPaints) {
  for (const bool FreeALight : {false, true}) {
    SCOPED_TRACE(FreeALight ? "after a listed light was freed" : "moved only");
    TVexarisViewport* V = NewViewport(FForm);
    V->SetColor(0xFF0000FF);
    auto* Cam = new TCamera(FForm);
    Cam->Position().SetZ(-5);
    Cam->SetParent(V);
    V->SetCamera(Cam);
    V->SetUsingDesignCamera(false);
    auto* Light = new TLight(FForm);
    Light->SetParent(Cam);
    auto* Spare = new TLight(FForm);
    Spare->SetParent(Cam);
    auto* Cube = new TVexarisCube(FForm);
    Cube->SetParent(V);
    const std::uint32_t Before = PaintAndRead(32, 24);
    ASSERT_EQ(PaintAndRead(2, 2) & 0xFFFFFF, 0x0000FFu) << "the background is not the viewport's colour";
    ASSERT_NE(Before & 0xFFFFFF, 0x0000FFu) << "the cube is not drawn";
    auto* O = new TDummy(FForm);
    auto* Deeper = new TComponent(O);
    Deeper->InsertComponent(V);
    ASSERT_EQ(V->Owner(), Deeper);
    if (FreeALight) delete Spare;
    std::uint32_t Center = 0, Corner = 0;
    EXPECT_NO_THROW(Center = PaintAndRead(32, 24));
    EXPECT_NO_THROW(Corner = PaintAndRead(2, 2));
    EXPECT_EQ(Corner & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Center, Before) << "the moved viewport draws another picture";
    FForm->DestroyComponents();
  }
}

// A loop through owners and parents would free its members twice: refused from either side.
TEST_F(HeldPointers, LoopsOfOwnersAndParentsAreRefused) {
  TVexarisViewport* V = NewViewport(FForm);
  auto* D = new TDummy(FForm);
  D->SetParent(V);
  try {
    D->InsertComponent(V);
    ADD_FAILURE() << "a viewport owned by its own child";
  } catch (const EComponentError& E) {
    EXPECT_EQ(E.Message().rfind("A component cannot own itself or one of its owners", 0), 0u) << E.Message();
  }
  EXPECT_EQ(V->Owner(), FForm);
  auto* E = new TDummy(FForm);
  E->SetParent(D);
  EXPECT_THROW(E->InsertComponent(V), EComponentError) << "a viewport owned by a child of its child";
  delete V;  // frees D and E with it, once each
  EXPECT_EQ(FForm->ComponentCount(), 0);
}

// Random trees of every holding class under the form and components below it: holders and targets
// made, linked, moved between owners at any depth, re-parented, renamed and freed; after each step
// every held pointer is used, the form is painted and the contract at the top is checked. With
// holds both ways, targets include the holding kinds, rigs take and switch cameras, and loops are
// tried through SetParent and AddObject. Without, the programs are those of earlier versions, and
// VEXARIS_HELD_TRACE names a file that gets what each holder held after each step, to compare
// versions (scripts/held-pointers-compare.sh).
class THeldPointersRun {
public:
  enum class TKind : std::uint8_t {
    Owner, Dummy, Cube, Camera, Proxy, Source, Layered, Viewport, Track, Pass, Controller, Node, Ch
  };

  THeldPointersRun(TForm* AForm, std::uint32_t ASeed, bool ABothWays, std::ostream* ATrace = nullptr)
      : FForm(AForm), FRandom(ASeed), FDef(MoveDef()), FBothWays(ABothWays), FTrace(ATrace) {}
  ~THeldPointersRun() { FForm->DestroyComponents(); }
  THeldPointersRun(const THeldPointersRun&) = delete;
  THeldPointersRun& operator=(const THeldPointersRun&) = delete;

  // The first break of the contract, or "".
  std::string Run(int ASteps) {
    for (int Step = 0; Step < ASteps; ++Step) {
      FLog.str("");
      Change();
      std::string Err = std::move(FBroken);
      if (Err.empty()) Err = UseAndCheck();
      if (!Err.empty()) return "step " + std::to_string(Step) + " (" + FLog.str() + "): " + Err;
      if (FTrace) *FTrace << FHeldTrace << '\n';
    }
    return "";
  }

  struct TReached {
    int HolderMoved = 0, TargetFreedAfterHolderMoved = 0, Depth = 0, Reparented = 0, Renamed = 0,
        ViewportMoved = 0, Dropped = 0, BackHolds = 0, Switches = 0, LoopsRefused = 0, HolderOfBackHoldFreed = 0;
    void Add(const TReached& R) {
      HolderMoved += R.HolderMoved;
      TargetFreedAfterHolderMoved += R.TargetFreedAfterHolderMoved;
      Depth = std::max(Depth, R.Depth);
      Reparented += R.Reparented;
      Renamed += R.Renamed;
      ViewportMoved += R.ViewportMoved;
      Dropped += R.Dropped;
      BackHolds += R.BackHolds;
      Switches += R.Switches;
      LoopsRefused += R.LoopsRefused;
      HolderOfBackHoldFreed += R.HolderOfBackHoldFreed;
    }
  } Reached;

private:
  struct TNode {
    TComponent* Object = nullptr;
    TKind Kind = TKind::Owner;
    std::unique_ptr<TComponentWatch> Watch;
    int Target = -1;       // a holder's target
    bool MayDrop = false;  // its target left an owner it lay under
    bool HolderMoved = false;
    int Element = -1;      // a track's element
    int Camera = -1;       // a rig's camera
    bool MayDropCamera = false;  // the camera moved or was placed elsewhere
  };

  std::uint32_t Below(std::uint32_t AN) { return FRandom() % AN; }
  bool Chance(int APercent) { return int(Below(100)) < APercent; }
  bool Alive(int AId) const { return !FNodes[std::size_t(AId)].Watch->Freed(); }
  TComponent* Obj(int AId) const { return FNodes[std::size_t(AId)].Object; }
  TKind Kind(int AId) const { return FNodes[std::size_t(AId)].Kind; }
  std::vector<int> Live(const std::function<bool(TKind)>& AWhich) const {
    std::vector<int> L;
    for (std::size_t I = 0; I < FNodes.size(); ++I)
      if (Alive(int(I)) && AWhich(FNodes[I].Kind)) L.push_back(int(I));
    return L;
  }
  int AnyOf(const std::vector<int>& AList) { return AList.empty() ? -1 : AList[Below(std::uint32_t(AList.size()))]; }
  static bool Is3D(TKind K) {
    return K == TKind::Dummy || K == TKind::Cube || K == TKind::Camera || K == TKind::Proxy ||
           K == TKind::Controller || K == TKind::Node || K == TKind::Ch;
  }
  // Kinds a camera, proxy or pass may point at: none of them holds a 3D object back.
  static bool Pointee3D(TKind K) { return K == TKind::Dummy || K == TKind::Cube || K == TKind::Node; }
  // The form or a plain component or dummy below it.
  TComponent* RandomOwner() {
    const int O = AnyOf(Live([](TKind K) { return K == TKind::Owner || K == TKind::Dummy; }));
    return O < 0 || Chance(25) ? static_cast<TComponent*>(FForm) : Obj(O);
  }
  // Whether AAbove is AComponent or above it through owners and parents.
  static bool Above(const TComponent* AComponent, const TComponent* AAbove) {
    std::vector<const TComponent*> Todo{AComponent};
    std::set<const TComponent*> Seen;
    while (!Todo.empty()) {
      const TComponent* C = Todo.back();
      Todo.pop_back();
      if (!C || !Seen.insert(C).second) continue;
      if (C == AAbove) return true;
      Todo.push_back(C->Owner());
      Todo.push_back(C->GetParentComponent());
    }
    return false;
  }
  // Not one below ANot through owners and parents: placing ANot in a component it frees would free
  // that one twice, and only an owner set so is refused.
  TFmxObject* RandomParent3D(TFmxObject* ANot = nullptr) {
    std::vector<TFmxObject*> L;
    for (int V : Live([](TKind K) { return K == TKind::Viewport || K == TKind::Dummy || K == TKind::Cube; })) {
      auto* P = static_cast<TFmxObject*>(Obj(V));
      if (!ANot || !Above(P, ANot)) L.push_back(P);
    }
    return L.empty() || Chance(10) ? nullptr : L[Below(std::uint32_t(L.size()))];
  }
  int Add(TComponent* AObject, TKind AKind) {
    TNode N;
    N.Object = AObject;
    N.Kind = AKind;
    N.Watch = std::make_unique<TComponentWatch>(AObject);
    FNodes.push_back(std::move(N));
    return int(FNodes.size()) - 1;
  }
  int Depth(const TComponent* C) const {
    int D = 0;
    for (; C && C != FForm; C = C->Owner()) ++D;
    return D;
  }

  void Change() {
    const int Roll = int(Below(100));
    if (Roll < 30) return Create();
    if (Roll < 45) return Link();
    if (Roll < 70) return Move();
    if (Roll < 78) return Reparent();
    if (Roll < 84) return Rename();
    return Free();
  }

  void Create() {
    TComponent* O = RandomOwner();
    const TKind K = TKind(Below(std::uint32_t(TKind::Node)));
    FLog << " create " << FNodes.size() << " kind " << int(K) << " under " << O->Name();
    TComponent* Made = nullptr;
    switch (K) {
      case TKind::Owner: Made = new TComponent(O); break;
      case TKind::Dummy: Made = new TDummy(O); break;
      case TKind::Cube: Made = new TVexarisCube(O); break;
      case TKind::Camera: Made = new TCamera(O); break;
      case TKind::Proxy: Made = new TProxyObject(O); break;
      case TKind::Source:
        Made = Chance(50) ? static_cast<TComponent*>(new TVexarisLambertMaterialSource(O))
                          : new TVexarisPhongMaterialSource(O);
        break;
      case TKind::Layered: Made = new TVexarisLayeredMaterialSource(O); break;
      case TKind::Viewport: {
        if (Live([](TKind K) { return K == TKind::Viewport; }).size() >= 2) return;
        auto* V = new TVexarisViewport(O);
        V->SetUseFixedFrameRate(false);
        V->SetSize(32, 24);
        V->SetParent(FForm);
        V->SetUsingDesignCamera(false);
        Made = V;
        break;
      }
      case TKind::Track: return CreateTrack(O);
      case TKind::Pass: Made = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(O, ""); break;
      case TKind::Controller: Made = new TVexarisSmoothCameraController(O); break;
      default: return;
    }
    if (auto* F = dynamic_cast<TControl3D*>(Made))
      if (TFmxObject* P = RandomParent3D()) F->SetParent(P);
    if (K == TKind::Layered) static_cast<TVexarisLayeredMaterialSource*>(Made)->AddLayer("a", nullptr);
    Add(Made, K);
  }
  // A track with its element and the child its path names, each under its own random owner; the
  // track is bound at once.
  void CreateTrack(TComponent* AOwner) {
    auto* Node = new TVexarisMesh(RandomOwner());
    if (TFmxObject* P = RandomParent3D()) Node->SetParent(P);
    auto* Ch = new TVexarisMesh(RandomOwner());
    Ch->SetParent(Node);
    const int NodeId = Add(Node, TKind::Node);
    const int ChId = Add(Ch, TKind::Ch);
    // A control takes another name where its owner has a "Ch" already: then an owner of its own.
    Ch->SetName("Ch");
    if (Ch->Name() != "Ch") {
      auto* Free = new TComponent(FForm);
      Add(Free, TKind::Owner);
      Free->InsertComponent(Ch);
      Ch->SetName("Ch");
    }
    TPoint3DKeyAnimation* A = NewTrack(AOwner, Node, *FDef);
    A->ProcessCachingTick(0, 0.1f);
    const int Id = Add(A, TKind::Track);
    FNodes[std::size_t(Id)].Target = ChId;
    FNodes[std::size_t(Id)].Element = NodeId;
    FLog << " track " << Id << " node " << NodeId << " ch " << ChId;
  }

  void Link() {
    const int H = AnyOf(Live([](TKind K) {
      return K == TKind::Camera || K == TKind::Proxy || K == TKind::Cube || K == TKind::Layered ||
             K == TKind::Viewport || K == TKind::Pass || K == TKind::Controller;
    }));
    if (H < 0) return;
    const TKind HK = Kind(H);
    std::function<bool(TKind)> Fits = Pointee3D;
    if (HK == TKind::Cube || HK == TKind::Layered) Fits = [](TKind K) { return K == TKind::Source; };
    if (HK == TKind::Viewport) Fits = [](TKind K) { return K == TKind::Camera; };
    if (HK == TKind::Controller) Fits = [](TKind K) { return K == TKind::Viewport; };
    if (FBothWays && (HK == TKind::Camera || HK == TKind::Proxy || HK == TKind::Pass))
      Fits = [](TKind K) { return Pointee3D(K) || K == TKind::Camera || K == TKind::Proxy || K == TKind::Controller; };
    if (FBothWays && HK == TKind::Controller && Chance(60)) return TakeCamera(H);
    std::vector<int> Targets = Live(Fits);
    std::erase(Targets, H);
    const int T = AnyOf(Targets);
    if (T < 0) return;
    FLog << " link " << H << "->" << T;
    TComponent* P = Obj(T);
    switch (HK) {
      case TKind::Camera: static_cast<TCamera*>(Obj(H))->SetTarget(static_cast<TControl3D*>(P)); break;
      case TKind::Proxy: static_cast<TProxyObject*>(Obj(H))->SetSourceObject(static_cast<TControl3D*>(P)); break;
      case TKind::Cube: static_cast<TVexarisCube*>(Obj(H))->SetMaterialSource(static_cast<TMaterialSource*>(P)); break;
      case TKind::Layered:
        static_cast<TVexarisLayeredMaterialSource*>(Obj(H))->Materials()->Items(0)->SetMaterial(static_cast<TMaterialSource*>(P));
        break;
      case TKind::Viewport: static_cast<TVexarisViewport*>(Obj(H))->SetCamera(static_cast<TCamera*>(P)); break;
      case TKind::Pass: static_cast<TVexarisRenderPassReflection*>(Obj(H))->SetTarget(static_cast<TControl3D*>(P)); break;
      case TKind::Controller: static_cast<TVexarisSmoothCameraController*>(Obj(H))->SetViewport(static_cast<TControl*>(P)); break;
      default: return;
    }
    TNode& N = FNodes[std::size_t(H)];
    N.Target = T;
    N.MayDrop = false;
    N.HolderMoved = false;
    if (HoldsBack(H, T)) ++Reached.BackHolds;
  }
  // Whether AHolder's target holds AHolder too.
  bool HoldsBack(int AHolder, int ATarget) const {
    const TNode& T = FNodes[std::size_t(ATarget)];
    return T.Target == AHolder || T.Camera == AHolder;
  }

  // A rig takes a camera, another one or none: the camera becomes its child aiming at it. A camera
  // the rig lies under is refused, and nothing changes.
  void TakeCamera(int ARig) {
    auto* Rig = static_cast<TVexarisSmoothCameraController*>(Obj(ARig));
    const int C = Chance(20) ? -1 : AnyOf(Live([](TKind K) { return K == TKind::Camera; }));
    auto* Camera = C < 0 ? nullptr : static_cast<TCamera*>(Obj(C));
    FLog << " rig " << ARig << " takes " << C;
    TNode& R = FNodes[std::size_t(ARig)];
    if (R.Camera >= 0 && Alive(R.Camera) && C != R.Camera) ++Reached.Switches;
    TCamera* const Before = Rig->Camera();
    TFmxObject* const ParentBefore = Camera ? Camera->Parent() : nullptr;
    try {
      Rig->SetCamera(Camera);
    } catch (const Exception&) {
      if (!Camera || !Above(Rig, Camera)) FBroken = "a camera refused though the rig does not lie under it";
      else if (Rig->Camera() != Before || Camera->Parent() != ParentBefore) FBroken = "a refused camera changed the rig";
      else ++Reached.LoopsRefused;
      return;
    }
    if (Camera && Above(Rig, Camera)) FBroken = "a rig placed in its own camera";
    if (Camera && Camera->Parent() != Rig) {
      FBroken = "the camera is not the rig's child";
      return;
    }
    for (TNode& N : FNodes)
      if (N.Camera == C && C >= 0) N.MayDropCamera = true;  // placed in this rig now
    R.Camera = C;
    R.MayDropCamera = false;
    if (C < 0) return;
    TNode& Cam = FNodes[std::size_t(C)];
    Cam.Target = ARig;
    Cam.MayDrop = false;
    Cam.HolderMoved = false;
  }

  // Any component to the form or to a plain component or dummy below it, not into itself.
  void Move() {
    const int M = AnyOf(Live([](TKind) { return true; }));
    if (M < 0) return;
    TComponent* C = Obj(M);
    TComponent* To = RandomOwner();
    for (const TComponent* A = To; A; A = A->Owner())
      if (A == C) return;
    TComponent* From = C->Owner();
    if (To == From) return;
    FLog << " move " << M << " to " << (To == FForm ? -1 : Index(To));
    // Holders below the owner the target leaves may let it go; not those below the target, which
    // leave with it.
    for (TNode& N : FNodes) {
      if (N.Target != M || N.Watch->Freed()) continue;
      for (const TComponent* A = N.Object->Owner(); A && A != C; A = A->Owner())
        if (A == From) N.MayDrop = true;
    }
    try {
      To->InsertComponent(C);
    } catch (const EComponentError&) {
      // A name a component there carries, or a loop through parents: nothing moved.
      if (C->Owner() != From) FLog << " (refused, yet moved)";
      return;
    }
    for (TNode& R : FNodes)
      if (R.Camera == M) R.MayDropCamera = true;
    TNode& N = FNodes[std::size_t(M)];
    if (N.Target >= 0) {
      N.HolderMoved = true;
      ++Reached.HolderMoved;
    }
    if (Kind(M) == TKind::Viewport) ++Reached.ViewportMoved;
    Reached.Depth = std::max(Reached.Depth, Depth(C));
  }
  int Index(const TComponent* C) const {
    for (std::size_t I = 0; I < FNodes.size(); ++I)
      if (FNodes[I].Object == C && !FNodes[I].Watch->Freed()) return int(I);
    return -2;
  }

  // The key track's element and child keep their places: the path names them.
  void Reparent() {
    const int M = AnyOf(Live([](TKind K) { return Is3D(K) && K != TKind::Ch; }));
    if (M < 0) return;
    auto* C = static_cast<TFmxObject*>(Obj(M));
    if (FBothWays && Chance(25)) return TryLoop(C);
    TFmxObject* P = RandomParent3D(C);
    if (P == C->Parent()) return;
    FLog << " reparent " << M;
    if (P) C->SetParent(P);
    else if (C->Parent()) C->Parent()->RemoveObject(C);
    for (TNode& R : FNodes)
      if (R.Camera == M) R.MayDropCamera = true;
    ++Reached.Reparented;
  }
  // AObject placed in one it frees (through owners and parents), with SetParent or AddObject: refused,
  // and nothing changes.
  void TryLoop(TFmxObject* AObject) {
    std::vector<TFmxObject*> Freed;
    for (int V : Live([](TKind K) { return Is3D(K) || K == TKind::Viewport; })) {
      auto* P = static_cast<TFmxObject*>(Obj(V));
      if (P != AObject && Above(P, AObject)) Freed.push_back(P);
    }
    if (Freed.empty()) return;
    TFmxObject* P = Freed[Below(std::uint32_t(Freed.size()))];
    const bool ByAdd = Chance(50);
    FLog << " loop " << Index(AObject) << " into " << Index(P) << (ByAdd ? " by AddObject" : " by SetParent");
    TFmxObject* const Before = AObject->Parent();
    try {
      if (ByAdd) P->AddObject(AObject);
      else AObject->SetParent(P);
    } catch (const EComponentError& E) {
      if (E.Message().rfind("A component cannot own itself or one of its owners (", 0) != 0) FBroken = "refused with " + E.Message();
    } catch (const EInvalidOperation&) {
      // A loop through parents alone keeps its own message.
      bool ThroughParents = false;
      for (const TFmxObject* A = P; A && !ThroughParents; A = A->Parent()) ThroughParents = A == AObject;
      if (!ThroughParents) FBroken = "a loop through owners refused as one through parents";
    }
    if (FBroken.empty() && AObject->Parent() != Before) FBroken = "a loop made or the object moved";
    else if (FBroken.empty()) ++Reached.LoopsRefused;
  }

  void Rename() {
    const int M = AnyOf(Live([](TKind K) { return K != TKind::Ch; }));
    if (M < 0) return;
    FLog << " rename " << M;
    Obj(M)->SetName(Chance(30) ? std::string() : "N" + std::to_string(++FNames));
    ++Reached.Renamed;
  }

  void Free() {
    const int M = AnyOf(Live([](TKind) { return true; }));
    if (M < 0) return;
    FLog << " free " << M;
    for (std::size_t I = 0; I < FNodes.size(); ++I) {
      const TNode& N = FNodes[I];
      if (N.Watch->Freed()) continue;
      if (N.Target == M && N.HolderMoved) ++Reached.TargetFreedAfterHolderMoved;
      if ((N.Target == M || N.Camera == M) && HoldsBack(M, int(I))) ++Reached.HolderOfBackHoldFreed;
    }
    delete Obj(M);
  }

  // Each held pointer used, then the form painted, then the contract.
  std::string UseAndCheck() {
    FHeldTrace.clear();
    for (std::size_t I = 0; I < FNodes.size(); ++I) {
      TNode& N = FNodes[I];
      if (N.Kind == TKind::Controller && N.Camera >= 0 && !N.Watch->Freed()) {
        TCamera* C = static_cast<TVexarisSmoothCameraController*>(N.Object)->Camera();
        if (C) (void)C->CameraMatrix();
        const bool Lives = Alive(N.Camera);
        if (!Lives && C) return "rig " + std::to_string(I) + " still holds its freed camera " + std::to_string(N.Camera);
        if (Lives && C != Obj(N.Camera) && (C || !N.MayDropCamera))
          return "rig " + std::to_string(I) + " lost its living camera " + std::to_string(N.Camera);
      }
      if (N.Target < 0 || N.Watch->Freed()) continue;
      const TObject* Held = Use(int(I));
      FHeldTrace += Held == Obj(N.Target) ? 'T' : Held ? 'O' : 'N';
      const bool TargetLives = Alive(N.Target);
      const TObject* Target = Obj(N.Target);
      const std::string Who = "holder " + std::to_string(I) + " (kind " + std::to_string(int(N.Kind)) + ")";
      if (!TargetLives && Held) return Who + " still holds its freed target " + std::to_string(N.Target);
      if (TargetLives && Held != Target && (Held || !N.MayDrop))
        return Who + " lost its living target " + std::to_string(N.Target) + Describe(int(I));
      if (TargetLives && !Held) ++Reached.Dropped;
    }
    try {
      FForm->PaintForm();
    } catch (const Exception& E) {
      return "painting: " + E.Message();
    }
    return "";
  }
  std::string Describe(int AId) const {
    const TNode& N = FNodes[std::size_t(AId)];
    if (N.Kind != TKind::Track) return "";
    auto* Ch = static_cast<TFmxObject*>(Obj(N.Target));
    return " [ch '" + Ch->Name() + "' parent " + (Ch->Parent() == Obj(N.Element) ? "element" : "other") + " element alive " +
           std::to_string(Alive(N.Element)) + "]";
  }
  const TObject* Use(int AId) {
    TComponent* H = Obj(AId);
    switch (Kind(AId)) {
      case TKind::Camera: {
        auto* C = static_cast<TCamera*>(H);
        (void)C->CameraMatrix();
        return C->Target();
      }
      case TKind::Proxy: {
        TControl3D* S = static_cast<TProxyObject*>(H)->SourceObject();
        if (S) (void)S->AbsolutePosition();
        return S;
      }
      case TKind::Cube: {
        TMaterialSource* S = static_cast<TVexarisCube*>(H)->MaterialSource();
        if (S) (void)S->Name();
        return S;
      }
      case TKind::Layered: {
        TMaterialSource* S = static_cast<TVexarisLayeredMaterialSource*>(H)->Materials()->Items(0)->Material();
        if (S) (void)S->Name();
        return S;
      }
      case TKind::Viewport: {
        TCamera* C = static_cast<TVexarisViewport*>(H)->Camera();
        if (C) (void)C->CameraMatrix();
        return C;
      }
      case TKind::Pass: {
        TControl3D* T = static_cast<TVexarisRenderPassReflection*>(H)->Target();
        if (T) (void)T->AbsolutePosition();
        return T;
      }
      case TKind::Controller: {
        TControl* V = static_cast<TVexarisSmoothCameraController*>(H)->Viewport();
        if (V) (void)V->Name();
        return V;
      }
      case TKind::Track: {
        auto* A = static_cast<TPoint3DKeyAnimation*>(H);
        A->ProcessCachingTick(0, 0.1f);
        const int E = FNodes[std::size_t(AId)].Element;
        return Alive(E) ? BoundChild(A, Obj(E)) : nullptr;
      }
      default: return nullptr;
    }
  }

  TForm* FForm;
  std::mt19937 FRandom;
  std::unique_ptr<TPoint3DInterpolatorDef> FDef;
  std::vector<TNode> FNodes;
  std::ostringstream FLog;
  int FNames = 0;
  const bool FBothWays;
  std::ostream* const FTrace;
  std::string FHeldTrace;
  // What a step found broken at once (a loop made), or "".
  std::string FBroken;
};

TEST_F(HeldPointers, RandomTreesKeepEachHeldPointerTrueToItsTarget) {
  const char* TracePath = std::getenv("VEXARIS_HELD_TRACE");
  std::ofstream Trace;
  if (TracePath) Trace.open(TracePath);
  for (const bool BothWays : {false, true}) {
    THeldPointersRun::TReached Total;
    for (const std::uint32_t Seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE("seed " + std::to_string(Seed) + (BothWays ? ", holds both ways" : ", holds one way"));
      THeldPointersRun Run(FForm, Seed, BothWays, TracePath && !BothWays ? &Trace : nullptr);
      ASSERT_EQ(Run.Run(300), "");
      Trace.flush();
      Total.Add(Run.Reached);
    }
    SCOPED_TRACE(BothWays ? "holds both ways" : "holds one way");
    // The runs went through what the contract is about.
    EXPECT_GT(Total.HolderMoved, 0);
    EXPECT_GT(Total.TargetFreedAfterHolderMoved, 0);
    EXPECT_GE(Total.Depth, 3);
    EXPECT_GT(Total.Reparented, 0);
    EXPECT_GT(Total.Renamed, 0);
    EXPECT_GT(Total.ViewportMoved, 0);
    if (!BothWays) continue;
    EXPECT_GT(Total.BackHolds, 0);
    EXPECT_GT(Total.HolderOfBackHoldFreed, 0);
    EXPECT_GT(Total.Switches, 0);
    EXPECT_GT(Total.LoopsRefused, 0);
  }
}

}  // namespace
}  // namespace Vexaris
