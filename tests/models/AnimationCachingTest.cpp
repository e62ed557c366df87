/*
 * Bakes the skinned "Wave" animation into per-frame vertex buffers and checks the frames, their
 * playback and the events raised on the way. A bake steps a model through the animation and stores
 * frames in the animation definition; playback then picks a frame by time and the model hands it
 * to the mesh for drawing. Expected positions come from PuppetReference, an independent skinning
 * of the same spec. Time moves only through the manual clock, and a step takes effect once
 * ProcessAnimations runs. The mesh's own vertices must keep their bind pose throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "context/Vexaris.Context.Buffers.h"
#include "models/SkinnedModelFixture.h"
#include "models/Vexaris.DefTypes.Cache.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace Vexaris {
namespace {

using namespace Testing;

using F = TAnimationCachingFlag;

// The default tolerance suits poses computed for the same moment; callers pass a wider one where a
// baked frame is compared with a slightly different time.
void ExpectNear(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-4f) {
  EXPECT_NEAR(A.X, B.X, ATolerance);
  EXPECT_NEAR(A.Y, B.Y, ATolerance);
  EXPECT_NEAR(A.Z, B.Z, ATolerance);
}

// The positions of one baked, compressed frame.
std::vector<TPoint3D> FramePositions(TMeshBufferObject* AFrame) {
  std::vector<TPoint3D> R;
  // A missing frame or component yields an empty list, so callers assert the size before they
  // index it.
  if (!AFrame) return R;
  auto S = AFrame->Decompress(TMeshBufferComponent::Vertex);
  if (!S) return R;
  // The stream is read as tightly packed points, so the count is its byte size divided by the size
  // of one point.
  R.resize(std::size_t(S->Size()) / sizeof(TPoint3D));
  std::memcpy(R.data(), S->Memory(), R.size() * sizeof(TPoint3D));
  return R;
}

// Gives each test a freshly loaded model, so a bake in one test leaves no frames behind for the
// next. Clock is declared before Model and is therefore destroyed after it.
class AnimationCachingTest : public ::testing::Test {
protected:
  void SetUp() override {
    Model = std::make_unique<TVexarisModel>(nullptr);
    Def = BuildSkinnedModel();
    Model->LoadFromDefinition(Def);
    Wave = Def->FindAnimationById("Wave");
    Body = dynamic_cast<TMeshDef*>(MeshNamed(*Model, "Body")->Def());
  }
  // Reads the mesh's own vertex buffer and not a cached frame, which is how the tests notice
  // skinning that leaked into the mesh.
  TPoint3D OwnVertex(int I) { return MeshNamed(*Model, "Body")->MeshData()->VertexBuffer().Vertices(I); }

  TManualClock Clock;
  // Serves as the expected bind pose and weights, so it has to describe the same shape as
  // BuildSkinnedModel() called without arguments.
  TSkinnedModelSpec Spec;
  std::unique_ptr<TVexarisModel> Model;
  TModelDef* Def = nullptr;
  TAnimationDef* Wave = nullptr;
  TMeshDef* Body = nullptr;
};

TEST_F(AnimationCachingTest, TwoSecondsBakeOneHundredTwentyFramesFromStartToEnd) {
  TAnimationCaching Baker(Def, {F::VertexPosition, F::Compressed}, Model.get());
  std::vector<int> Begun, Ended;
  int Cached = 0, Total = 0;
  // Callbacks record the frame numbers instead of just counting them, so the tests can check both
  // ends of the range, 0 and 119.
  Baker.OnBeginFrame = [&](TAnimationDef*, TObject*, int C, int T) { Begun.push_back(C), Total = T; };
  Baker.OnEndFrame = [&](TAnimationDef*, TObject*, int C, int) { Ended.push_back(C); };
  Baker.OnCached = [&](TAnimationDef*, TObject* A, int, TAnimationBuffer* B) {
    ++Cached;
    EXPECT_EQ(A, Model->AnimationManager()->GetAnimation(std::string("Wave")));
    EXPECT_EQ(B->Mesh(), Body);
  };
  Wave->Cache(&Baker);
  EXPECT_EQ(Total, 120);
  ASSERT_EQ(Begun.size(), 120u);
  ASSERT_EQ(Ended.size(), 120u);
  EXPECT_EQ(Begun.front(), 0);
  EXPECT_EQ(Ended.back(), 119);
  EXPECT_EQ(Cached, 120);
  // 120 frames that include both ends of the 2 seconds have 119 gaps between them, hence 2/119 and
  // not 1/60.
  EXPECT_DOUBLE_EQ(Baker.FrameTime(), 2.0 / 119.0);
  EXPECT_EQ(Wave->BufferingState(), TAnimationBufferingState::Ready);
  // Frame k shows the animation at k x 2/119 s: the first frame the start, the last the end.
  for (int K : {0, 1, 60, 118, 119}) {
    SCOPED_TRACE(K);
    const auto P = FramePositions(Wave->GetNextCacheFrame(Body, K));
    ASSERT_EQ(P.size(), Spec.Positions.size());
    // The arm turns 45 degrees a second and frame K lies at K * 2/119 s, which gives 90 * K / 119
    // degrees; frame 119 shows the full 90.
    const TReferenceSkin Ref = PuppetReference(90.0 * K / 119.0);
    for (std::size_t I = 0; I < P.size(); ++I) ExpectNear(P[I], Ref.Skin(Spec.Positions[I], Spec.Weights[I]));
  }
  // The bake skinned into its own copies: the mesh still holds its bind pose.
  ExpectNear(OwnVertex(2), Spec.Positions[2]);
}

TEST_F(AnimationCachingTest, PlaybackServesTheFrameOfItsTimeAndSkipsSkinning) {
  // The empty first argument does not mean "no animations": Wave is baked by this call.
  Def->CacheAnimations({}, {F::VertexPosition, F::Compressed}, Model.get());
  ASSERT_EQ(Wave->BufferingState(), TAnimationBufferingState::Ready);
  TVexarisAnimation* A = Model->AnimationManager()->PlayAnimation("Wave");
  ASSERT_NE(A, nullptr);
  // Steps add up, so the times are 0, 0.5, 1.0 and 1.7 s. Multiplied by 119/2 they give 0, 29.75,
  // 59.5 and 101.15, and the nearest frames are 0, 30, 60 and 101; truncation would give 29 and
  // 59.
  const struct {
    std::uint64_t StepMs;
    int Frame;
  } Cases[] = {{0, 0}, {500, 30}, {500, 60}, {700, 101}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Frame);
    if (C.StepMs) {
      Clock.AdvanceMs(C.StepMs);
      TAnimationTimer::ProcessAnimations();
    }
    EXPECT_EQ(A->CurrentFrameNumber(), C.Frame);
    TMeshBufferObject* Frame = A->GetCurrentCachedFrame(Body);
    EXPECT_EQ(Frame, Wave->GetNextCacheFrame(Body, C.Frame));
    // The model's mesh draws that frame.
    TMeshBufferObject* Drawn = nullptr;
    EXPECT_TRUE(Model->SelectModelFrameCache(Body, Drawn));
    EXPECT_EQ(Drawn, Frame);
    // The served frame holds the pose playback shows at this time.
    const auto P = FramePositions(Frame);
    ASSERT_EQ(P.size(), Spec.Positions.size());
    const double Seconds = A->Skeleton()->CurrentTime();
    // Half a frame gap is 1/119 s, or about 0.38 degrees of turn. At a distance of 2 from the arm
    // that moves a vertex by about 0.013, which 0.02 covers.
    ExpectNear(P[2], PuppetReference(45.0 * Seconds).Skin(Spec.Positions[2], Spec.Weights[2]), 0.02f);
  }
  // While a baked frame is being served, this call must leave the mesh's own vertices alone.
  FirstArmature(*Model)->AnimateSkin(nullptr);
  ExpectNear(OwnVertex(2), Spec.Positions[2]);
  A->Stop();
  EXPECT_EQ(A->GetCurrentCachedFrame(Body), nullptr);
  // A stopped animation draws the mesh's own data; a mesh of another document is not the
  // model's to decide.
  TMeshBufferObject* Drawn = Wave->GetNextCacheFrame(Body, 0);
  // Drawn starts out as a real frame, so the null seen afterwards was written by the call. True
  // with a null frame means the model has decided on the mesh's own data.
  EXPECT_TRUE(Model->SelectModelFrameCache(Body, Drawn));
  EXPECT_EQ(Drawn, nullptr);
  std::unique_ptr<TModelDef> Other(BuildSkinnedModel());
  EXPECT_FALSE(Model->SelectModelFrameCache(dynamic_cast<TMeshDef*>(Other->FindDefById("Body")), Drawn));
}

// At the definition's frame rate, forwards and backwards, playback serves the frame baked
// nearest its time: the pose differs from live skinning by at most half a frame's motion.
TEST_F(AnimationCachingTest, BakedPlaybackFollowsLiveSkinningAtEveryRate) {
  // A negative duration plays the animation backwards. The frame count still follows the length: 2
  // seconds at 24 frames a second give 48 frames.
  const struct {
    int Rate;
    float Duration;
  } Cases[] = {{60, 2}, {30, 2}, {24, 2}, {100, 2}, {30, -2}, {60, -2}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Rate << " fps, " << C.Duration << " s");
    TSkinnedModelSpec S;
    S.Duration = C.Duration;
    TModelDef* D = BuildSkinnedModel(S);
    // The rate has to be set before the bake, since it determines how many frames are stored.
    D->FindAnimationById("Wave")->SetFrameRate(C.Rate);
    TVexarisModel M(nullptr);
    M.LoadFromDefinition(D);
    D->CacheAnimations({}, {F::VertexPosition, F::Compressed}, &M);
    TAnimationDef* W = D->FindAnimationById("Wave");
    ASSERT_EQ(W->BufferingState(), TAnimationBufferingState::Ready);
    const int N = W->FrameCount();
    EXPECT_EQ(N, 2 * C.Rate);
    auto* BodyDef = dynamic_cast<TMeshDef*>(MeshNamed(M, "Body")->Def());
    TVexarisAnimation* A = M.AnimationManager()->PlayAnimation("Wave");
    ASSERT_NE(A, nullptr);
    // Arm turns by 45 degrees a second; the farthest vertex lies 2 from it.
    const double HalfFrame = 2.0 * (45.0 * std::numbers::pi / 180.0) * 0.5 * 2.0 / (N - 1);
    // The steps add up to 1.98 s, so playback stays just short of its end and the animation is
    // still running at each check.
    for (const std::uint64_t StepMs : {0, 250, 500, 400, 600, 230}) {
      Clock.AdvanceMs(StepMs);
      TAnimationTimer::ProcessAnimations();
      const double T = A->Skeleton()->CurrentTime();
      SCOPED_TRACE(T);
      TMeshBufferObject* Drawn = nullptr;
      ASSERT_TRUE(M.SelectModelFrameCache(BodyDef, Drawn));
      const auto P = FramePositions(Drawn);
      ASSERT_EQ(P.size(), S.Positions.size());
      // Time counts up in both directions, so a backwards run starts at 90 degrees; at T = 0.25 it
      // shows 45 * 1.75 = 78.75 degrees.
      const double Degrees = 45.0 * (C.Duration < 0 ? 2.0 - T : T);
      for (std::size_t I = 0; I < P.size(); ++I)
        ExpectNear(P[I], PuppetReference(Degrees).Skin(S.Positions[I], S.Weights[I]), float(HalfFrame) + 1e-4f);
    }
  }
}

// A render from a frame event shows the model's own pose, and so does every render after the
// bake: the stopped animation, and the model without animations.
TEST_F(AnimationCachingTest, ARenderInsideAFrameEventLeavesTheModelItsOwnPose) {
  TAnimationCaching Baker(Def, {F::VertexPosition, F::Compressed}, Model.get());
  int Renders = 0;
  // Rendering between two baked frames must neither disturb the frames that follow nor leave a
  // baked pose in the mesh.
  Baker.OnEndFrame = [&](TAnimationDef*, TObject*, int, int) {
    Model->Render();
    ++Renders;
  };
  Wave->Cache(&Baker);
  ASSERT_EQ(Renders, 120);
  // The order matters: Clear removes the animations for good, so the stopped animation has to be
  // checked first.
  for (const bool LAnimations : {true, false}) {
    SCOPED_TRACE(LAnimations ? "stopped animation" : "no animation");
    if (!LAnimations) Model->AnimationManager()->Clear();
    Model->Render();
    for (std::size_t I = 0; I < Spec.Positions.size(); ++I) {
      SCOPED_TRACE(I);
      ExpectNear(OwnVertex(int(I)), Spec.Positions[I]);
    }
  }
}

TEST_F(AnimationCachingTest, ATemporaryModelNeverFreesTheDocument) {
  std::unique_ptr<TModelDef> Own(BuildSkinnedModel());
  // Without a model the bake needs a temporary one. Own still holds the document, so that model
  // must not delete it when it goes; the lines below read from it, and Own frees it at the end.
  Own->CacheAnimations({}, {F::VertexPosition}, nullptr);
  TAnimationDef* A = Own->FindAnimationById("Wave");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_EQ(A->FrameCount(), 120);
}

TEST_F(AnimationCachingTest, OneFrameAndAllAttributes) {
  TSkinnedModelSpec S;
  // 0.01 s at 60 frames a second is 0.6 of a frame, yet one frame is stored. A single frame has no
  // gap to a neighbour, so dividing the duration by the frame count minus one would fail here.
  S.Duration = 0.01f;
  std::unique_ptr<TModelDef> Short(BuildSkinnedModel(S));
  Short->CacheAnimations({}, {F::Compressed}, nullptr);
  TAnimationDef* A = Short->FindAnimationById("Wave");
  EXPECT_EQ(A->FrameCount(), 1);
  EXPECT_EQ(A->BufferingState(), TAnimationBufferingState::Ready);
  const TMeshDef* Mesh = nullptr;
  for (const auto& C : *Short->Children())
    if (C->Id == "Body") Mesh = dynamic_cast<TMeshDef*>(C.get());
  TMeshBufferObject* Frame = A->GetNextCacheFrame(Mesh, 0);
  ASSERT_NE(Frame, nullptr);
  // Without VertexPosition the whole vertex memory is stored.
  auto All = Frame->Decompress(TMeshBufferComponent::All);
  ASSERT_NE(All, nullptr);
  EXPECT_EQ(All->Size(), std::int64_t(Mesh->VertexSource()->Size()));
}

TEST_F(AnimationCachingTest, RefusalsAndDefinitionsWithoutAnimation) {
  TFmxObject NotAModel(nullptr);
  try {
    TAnimationCaching Bad(Def, {F::VertexPosition}, &NotAModel);
    // Reached only if the constructor accepts the wrong object; the expected path jumps straight
    // to the handler.
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to cache model animations - model not a valid TVexarisModel");
  }
  // An animation the model has not loaded: nothing happens.
  TAnimationDef* Late = Def->AddEmptyAnimation("Late");
  TAnimationCaching Baker(Def, {F::VertexPosition}, Model.get());
  int Events = 0;
  Baker.OnBeginAnimation = [&](TAnimationDef*, TObject*, TAnimationCachingState) { ++Events; };
  Late->Cache(&Baker);
  EXPECT_EQ(Events, 0);
  EXPECT_EQ(Late->BufferingState(), TAnimationBufferingState::None);
  // A frame rate that would need too many frames is refused where it is set, before any bake.
  EXPECT_THROW(Wave->SetFrameRate(100000), Exception);
}

TEST_F(AnimationCachingTest, AFrameEventThatFreesTheModelEndsTheBake) {
  std::unique_ptr<TModelDef> Own(BuildSkinnedModel());
  auto* M = new TVexarisModel(nullptr);
  // The document is read again after M is gone, so it is marked standalone before M loads it.
  Own->IsStandalone = true;
  M->LoadFromDefinition(Own.get());
  TAnimationCaching Baker(Own.get(), {F::VertexPosition, F::Compressed}, M);
  int Frames = 0;
  Baker.OnEndFrame = [&](TAnimationDef*, TObject*, int C, int) {
    ++Frames;
    // Deletes the model while the bake is still on the call stack, so the bake must check that the
    // model still exists after each event. Frames 0 to 3 have raised their event by then, hence
    // the count of 4.
    if (C == 3) delete M;
  };
  Own->FindAnimationById("Wave")->Cache(&Baker);
  EXPECT_EQ(Frames, 4);
  EXPECT_EQ(Baker.Model(), nullptr);
  // A bake cut short still ends as Ready, so that state alone does not prove that every frame was
  // stored.
  EXPECT_EQ(Own->FindAnimationById("Wave")->BufferingState(), TAnimationBufferingState::Ready);
}

}  // namespace
}  // namespace Vexaris
