/*
 * Exercises how a model's animations are loaded, played, switched and freed. Loading a definition
 * creates the animations, and the model's manager then finds them by id and tracks which one is
 * current. Time comes from a manual clock: a test advances it and then steps the animations,
 * through the timer or a forced step, so positions can be checked exactly. Stopping an animation
 * runs its finish handler inside the same call, so several tests re-enter the manager, or free it,
 * in the middle of a switch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "models/SkinnedModelFixture.h"
#include "models/Vexaris.Loader.h"
#include "rtl/Exceptions.h"
#include "rtl/Json.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using namespace Testing;

// The puppet with three animations in the order Wave, Idle, Run.
class AnimationManagerTest : public ::testing::Test {
protected:
  // The definition is completed before LoadFromDefinition, because the animations are made from
  // what it holds at that moment. Idle and Run each get one stage on Hand with one 2.5 s track,
  // from x = 1 to x = 2.
  void SetUp() override {
    TModelDef* D = BuildSkinnedModel();
    for (const char* Id : {"Idle", "Run"}) {
      TAnimationDef* A = D->AddEmptyAnimation(Id);
      auto* Stage = new TAnimationStageDef(A);
      Stage->Id = std::string(Id) + "Stage";
      Stage->SetReference(D->FindJointById("Hand"));
      A->AddStage(Stage);
      auto* Track = new TTransformationInterpolatorDef(Stage);
      Track->Id = std::string(Id) + "Track";
      Track->Duration = 2.5f;
      Track->AddKey(0, Translation(1, 0, 0), TInterpolationType::Linear);
      Track->AddKey(1, Translation(2, 0, 0), TInterpolationType::Linear);
      Stage->AddInterpolator(Track);
    }
    Model = std::make_unique<TVexarisModel>(nullptr);
    Model->LoadFromDefinition(D);
    Manager = Model->AnimationManager();
  }
  TVexarisAnimation* Anim(const char* AId) { return Manager->GetAnimation(std::string(AId)); }
  // Advancing the clock alone moves nothing; ProcessAnimations then applies the elapsed time.
  // Tick(0) therefore shows the position at the current time.
  void Tick(std::uint64_t AMs) {
    Clock.AdvanceMs(AMs);
    TAnimationTimer::ProcessAnimations();
  }

  // Declared before Model so that it is destroyed after it: members go in reverse order, and the
  // clock outlasts the animations.
  TManualClock Clock;
  std::unique_ptr<TVexarisModel> Model;
  // Borrowed from Model, so it dangles once Model is reset.
  TVexarisAnimationManager* Manager = nullptr;
};

TEST_F(AnimationManagerTest, LoadingMakesOneAnimationPerDefinition) {
  ASSERT_EQ(Manager->Animations().Count(), 3u);
  TVexarisAnimation* Idle = Anim("Idle");
  ASSERT_NE(Idle, nullptr);
  EXPECT_EQ(Idle->FrameRate(), 60);
  // 2.5 s at 60 frames per second gives 150 frames.
  EXPECT_EQ(Idle->FrameCount(), 150);
  EXPECT_EQ(Idle->Skeleton()->Interpolators().size(), 1u);
  EXPECT_FLOAT_EQ(Idle->Skeleton()->Duration(), 2.5f);
  // The first animation becomes current lazily, without starting.
  EXPECT_EQ(Manager->CurrentOrNil(), nullptr);
  // This call is what makes Wave current, so the check for no current animation has to come before
  // it.
  EXPECT_EQ(Model->GetCurrentAnimation(), "Wave");
  EXPECT_FALSE(Anim("Wave")->IsRunning());
}

// Frames and milliseconds of long, short and backwards animations stay within their types and
// a pinned frame stays pinned.
TEST_F(AnimationManagerTest, FrameCountsOfLongAndBackwardsAnimations) {
  // The sign of the duration drops out, and results too large for their type stop at its maximum.
  // For 1e9 s, 60 frames per second would give 6e10 frames, beyond 32 bits, while the 1e12 ms
  // still fit in 64 bits; for 1e30 s both reach their limit.
  const struct {
    float Duration;
    double Seconds;
    std::int32_t Frames;
    std::int64_t Milliseconds;
  } Cases[] = {
      {2.5f, 2.5, 150, 2500},
      {-2.5f, 2.5, 150, 2500},
      {1e9f, 1e9, 2147483647, 1000000000000},
      {-1e9f, 1e9, 2147483647, 1000000000000},
      {1e30f, 1e30, 2147483647, 9223372036854775807},
      {0, 0, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Duration);
    TSkinnedModelSpec S;
    S.Duration = C.Duration;
    TVexarisModel M(nullptr);
    M.LoadFromDefinition(BuildSkinnedModel(S));
    TVexarisAnimation* Wave = M.AnimationManager()->GetAnimation(std::string("Wave"));
    ASSERT_NE(Wave, nullptr);
    // The definition stores a float, so the expected seconds are rounded through float too; 1e30
    // as a double is a different number.
    EXPECT_EQ(Wave->Duration(), double(float(C.Seconds)));
    EXPECT_EQ(Wave->FrameCount(), C.Frames);
    EXPECT_EQ(Wave->Def()->GetDurationInMilliseconds(), C.Milliseconds);
    Wave->SetFixedCacheFrame(5);
    // Frame 5 can be pinned only if the animation has more than five frames. The zero-length case
    // has none, so its pinned frame stays 0.
    EXPECT_EQ(Wave->FixedCacheFrame(), C.Frames > 5 ? 5 : 0);
  }
}

// A track of negative duration plays backwards: the model animation runs over its length and
// shows the track's end first.
TEST_F(AnimationManagerTest, ANegativeDurationPlaysBackwards) {
  TSkinnedModelSpec S;
  S.Duration = -2;
  TVexarisModel M(nullptr);
  M.LoadFromDefinition(BuildSkinnedModel(S));
  TVexarisAnimation* Wave = M.AnimationManager()->PlayAnimation("Wave");
  ASSERT_NE(Wave, nullptr);
  auto* Arm = dynamic_cast<TVexarisJoint*>(M.FindControlByDeepSearch("Arm"));
  ASSERT_NE(Arm, nullptr);
  // The steps add up: the poses are taken at 0, 500 and 1500 ms of a 2 s track. Backwards from 90
  // degrees that is 90 * (1 - 0.5 / 2) = 67.5 and 90 * (1 - 1.5 / 2) = 22.5.
  for (const auto& [StepMs, Degrees] : {std::pair{0, 90.0}, {500, 67.5}, {1000, 22.5}}) {
    SCOPED_TRACE(Degrees);
    Tick(std::uint64_t(StepMs));
    EXPECT_TRUE(Wave->IsRunning());
    const TMatrix3D Want = RotationZDegrees(Degrees) * Translation(1, 0, 0);
    for (int I = 0; I < 4; ++I)
      for (int J = 0; J < 4; ++J) EXPECT_NEAR(Arm->TransformMatrix()(I, J), Want(I, J), 1e-4f);
  }
}

TEST_F(AnimationManagerTest, PlayNextPreviousAndWrapAround) {
  // With nothing current, the first "next" gives Wave rather than skipping to Idle. Going on from
  // Run wraps to Wave, and going back from Wave wraps to Run.
  const struct {
    const char* Action;
    const char* Expected;
  } Steps[] = {{"next", "Wave"}, {"next", "Idle"}, {"next", "Run"}, {"next", "Wave"},
               {"previous", "Run"}, {"previous", "Idle"}, {"previous", "Wave"}, {"previous", "Run"}};
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Action);
    TVexarisAnimation* A = std::string(S.Action) == "next" ? Manager->PlayNextAnimation() : Manager->PlayPreviousAnimation();
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->Id(), S.Expected);
    EXPECT_TRUE(A->IsRunning());
    // Only one animation plays at a time.
    int Running = 0;
    // Each running animation adds 1, so one that was left playing by the switch would raise the
    // sum to 2.
    for (const auto& [K, V] : Manager->Animations()) Running += V->IsRunning();
    EXPECT_EQ(Running, 1);
  }
}

TEST_F(AnimationManagerTest, PlayingTheCurrentAnimationRestartsOnlyWhenStopped) {
  TVexarisAnimation* Wave = Manager->PlayAnimation("Wave");
  ASSERT_NE(Wave, nullptr);
  Tick(500);
  EXPECT_FLOAT_EQ(Wave->Skeleton()->CurrentTime(), 0.5f);
  EXPECT_EQ(Manager->PlayAnimation("Wave"), Wave);
  // Playing the animation that is already running returns it without rewinding, so it stays at 0.5
  // s. After the Stop below, the same call starts again from 0.
  EXPECT_FLOAT_EQ(Wave->Skeleton()->CurrentTime(), 0.5f);
  Wave->Stop();
  EXPECT_EQ(Manager->PlayAnimation("Wave"), Wave);
  EXPECT_TRUE(Wave->IsRunning());
  EXPECT_FLOAT_EQ(Wave->Skeleton()->CurrentTime(), 0.0f);
  // An unknown id returns null and leaves the current animation as it was.
  EXPECT_EQ(Manager->PlayAnimation("Nope"), nullptr);
  EXPECT_EQ(Manager->CurrentOrNil(), Wave);
}

TEST_F(AnimationManagerTest, StartingAnAnimationStopsTheCurrentOne) {
  // Start is called on the animations themselves here, not through the manager, yet the manager
  // still has to follow the change.
  Anim("Wave")->Start();
  Anim("Idle")->Start();
  EXPECT_FALSE(Anim("Wave")->IsRunning());
  EXPECT_TRUE(Anim("Idle")->IsRunning());
  EXPECT_EQ(Manager->CurrentOrNil(), Anim("Idle"));
}

// A handler that starts its animation again when it finishes does not outlast a later start:
// whatever the handler does, the animation started last is the only one that plays.
TEST_F(AnimationManagerTest, AStartStopsTheCurrentAnimationWhateverItsHandlerDoes) {
  // The same switch from Wave to Idle, made in three ways. PlayNextAnimation reaches Idle because
  // it follows Wave in load order.
  const struct {
    const char* Name;
    std::function<void()> StartIdle;
  } Starts[] = {
      {"PlayAnimation", [&] { Manager->PlayAnimation("Idle"); }},
      {"Start", [&] { Anim("Idle")->Start(); }},
      {"PlayNextAnimation", [&] { Manager->PlayNextAnimation(); }},
  };
  for (const auto& S : Starts) {
    SCOPED_TRACE(S.Name);
    TVexarisAnimation* Wave = Anim("Wave");
    int Replays = 0;
    // Runs while the switch is stopping Wave, so it calls back into the manager before Idle has
    // taken over.
    Wave->Skeleton()->OnFinish = [&](TObject*) {
      ++Replays;
      Manager->PlayAnimation("Wave");
    };
    ASSERT_EQ(Manager->PlayAnimation("Wave"), Wave);
    Tick(300);
    S.StartIdle();
    // At least one, not exactly one: a replayed Wave may have to be stopped again, which can run
    // the handler once more.
    EXPECT_GE(Replays, 1);
    EXPECT_FALSE(Wave->IsRunning());
    EXPECT_TRUE(Anim("Idle")->IsRunning());
    EXPECT_EQ(Manager->CurrentOrNil(), Anim("Idle"));
    // The handler holds a reference to Replays, which ends with this round, so it is removed
    // before anything can call it again.
    Wave->Skeleton()->OnFinish = nullptr;
    Anim("Idle")->Stop();
  }
  // Outside a start the handler still replays its animation.
  TVexarisAnimation* Wave = Anim("Wave");
  Manager->PlayAnimation("Wave");
  Wave->Skeleton()->OnFinish = [&](TObject*) { Manager->PlayAnimation("Wave"); };
  // Stop runs the handler before it returns, and the handler plays Wave again, so Wave is running
  // on the next line.
  Wave->Stop();
  EXPECT_TRUE(Wave->IsRunning());
  Wave->Skeleton()->OnFinish = nullptr;
}

// Reads animation files: one animation definition in JSON, added to the model's document.
class TAnimationFileLoader : public TVexarisLoader {
public:
  // Only animation files are read through this loader, so it yields no model.
  TModelDef* LoadModelDefFromStream(TStream*, const TVexarisLoadOptions&) override { return nullptr; }
  // The id is read first because the definition is created under it; FromJSON then fills in the
  // rest. The parsed tree is freed on return, while the definition stays with AModel. Text that is
  // not a JSON object raises an exception.
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream, const std::string&) override {
    std::string Text(std::size_t(AStream->Size()), '\0');
    AStream->ReadBuffer(Text.data(), std::int64_t(Text.size()));
    std::unique_ptr<TJSONValue> V = TJSONValue::ParseJSONValue(Text, true);
    auto* O = dynamic_cast<TJSONObject*>(V.get());
    if (!O) throw Exception("not an animation file");
    TAnimationDef* A = AModel->AddEmptyAnimation(TCustomDef::ReadJSONString(O, "Id", std::string()));
    A->FromJSON(AModel, O);
    return A;
  }
};

// Setting Source loads the animation file of that name from the model file's folder; a file
// that is not there (or a name that would leave the folder) is logged and nothing loads.
TEST_F(AnimationManagerTest, SourceLoadsAnAnimationFileBesideTheModel) {
  TAnimationFileLoader Loader;
  // Registered by address in a registry shared by all models, so Loader must stay alive until it
  // is unregistered at the end of the test.
  TVexarisLoader::RegisterLoader(".anim", &Loader);
  TTempDir Dir;
  std::filesystem::create_directory(Dir.File("models"));
  // Only the folder of this name matters; puppet.kmd itself is never written.
  Model->ModelDef()->Filename = Dir.File("models/puppet.kmd");
  // "Walk" swings Hand from (1, 0, 0) to (1, 2, 0) over 1 s; written from a document of its own.
  std::unique_ptr<TModelDef> Other(BuildSkinnedModel());
  TAnimationDef* Template = Other->AddEmptyAnimation("Walk");
  auto* Stage = new TAnimationStageDef(Template);
  Stage->Id = "WalkStage";
  Stage->SetReference(Other->FindJointById("Hand"));
  Template->AddStage(Stage);
  auto* Track = new TTransformationInterpolatorDef(Stage);
  Track->Id = "WalkTrack";
  Track->Duration = 1;
  Track->AddKey(0, Translation(1, 0, 0), TInterpolationType::Linear);
  Track->AddKey(1, Translation(1, 2, 0), TInterpolationType::Linear);
  Stage->AddInterpolator(Track);
  // The first ToJSON builds the JSON tree, the second turns it into text.
  const std::string Walk = Template->ToJSON()->ToJSON();
  WriteFileBytes(Dir.File("models/walk.anim"), Walk);
  // The same valid content one folder up, so that the "../outside.anim" case cannot fail merely
  // because that file is absent or broken.
  WriteFileBytes(Dir.File("outside.anim"), Walk);

  const struct {
    const char* Source;
    // For "../outside.anim" the expected path is models/outside.anim: the folder part of the name
    // is dropped and the rest is looked up beside the model.
    const char* From;  // the file named in the error; nullptr: it loads
  } Cases[] = {
      {"walk.anim", nullptr},
      {"missing.anim", "models/missing.anim"},
      {"../outside.anim", "models/outside.anim"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Source);
    TLogCapture Log;
    auto* A = new TVexarisAnimation(Model.get());
    A->SetParent(Model.get());
    A->SetSource(C.Source);
    // The animation is registered under its source name even when loading fails.
    EXPECT_EQ(Manager->GetAnimation(std::string(C.Source)), A);
    if (C.From) {
      EXPECT_TRUE(Log.Contains(std::string("<ERROR> failed to auto-load TVexarisAnimation \"") + C.Source + "\" from \"" +
                               Dir.File(C.From) + "\""));
      EXPECT_EQ(A->Def(), nullptr);
      continue;
    }
    ASSERT_NE(A->Def(), nullptr);
    // After a successful load Source gives the id from the file, not the file name that was set.
    EXPECT_EQ(A->Source(), "Walk");
    EXPECT_EQ(A->Skeleton()->Interpolators().size(), 1u);
    ASSERT_EQ(Manager->PlayAnimation(A), A);
    Tick(500);
    auto* Hand = dynamic_cast<TVexarisJoint*>(Model->FindControlByDeepSearch("Hand"));
    ASSERT_NE(Hand, nullptr);
    // Halfway through the 1 s track, y lies midway between 0 and 2, so the translation in m42 is
    // 1.
    EXPECT_NEAR(Hand->TransformMatrix().m42, 1.0f, 1e-4f);
  }
  TVexarisLoader::UnregisterLoader(".anim");
}

TEST_F(AnimationManagerTest, RegistrationRemovalAndClear) {
  auto* Extra = TVexarisAnimation::CreateEx(Manager);
  // The id is taken, so the manager returns the animation it already has and does not adopt Extra,
  // which the test must delete itself.
  EXPECT_EQ(Manager->AddAnimation("Idle", Extra), Anim("Idle"));
  EXPECT_EQ(Manager->Animations().Count(), 3u);
  delete Extra;
  // Animations without a definition still get keys of their own.
  auto* A = new TVexarisAnimation(nullptr);
  auto* B = new TVexarisAnimation(nullptr);
  A->SetManager(Manager);
  B->SetManager(Manager);
  EXPECT_EQ(Manager->Animations().Count(), 5u);
  Manager->PlayAnimation("Run");
  // Removing the animation that is playing also clears the current one; no other takes its place.
  Manager->Remove("Run");
  EXPECT_EQ(Manager->Animations().Count(), 4u);
  EXPECT_EQ(Manager->CurrentOrNil(), nullptr);
  delete A;  // freed from outside: the manager forgets it
  EXPECT_EQ(Manager->Animations().Count(), 3u);
  Manager->Clear();
  EXPECT_EQ(Manager->Animations().Count(), 0u);
  // With no animations left, asking for the current one has nothing to pick and gives null.
  EXPECT_EQ(Manager->GetCurrent(), nullptr);
  EXPECT_EQ(Manager->PlayNextAnimation(), nullptr);
}

// Two load failures and the names their messages carry: a stage with no reference is named by its
// own id, and a reference that the model cannot resolve by the id of the joint.
TEST_F(AnimationManagerTest, LoadErrorsName) {
  TModelDef* D = BuildSkinnedModel();
  TAnimationDef* A = D->AddEmptyAnimation("Broken");
  auto* Stage = new TAnimationStageDef(A);
  Stage->Id = "Lost";
  A->AddStage(Stage);
  auto* Track = new TPoint3DInterpolatorDef(Stage);
  Track->Id = "P";
  Stage->AddInterpolator(Track);
  TVexarisModel M(nullptr);
  try {
    M.LoadFromDefinition(D);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "point3d interpolator definition Lost reference not set");
  }
  // Belongs to no armature, so the reference is set but the model has no joint to match it.
  TJointDef Elsewhere(static_cast<TArmatureDef*>(nullptr));
  Elsewhere.Id = "Elsewhere";
  Stage->SetReference(&Elsewhere);
  // The failed load still leaves the animation registered, and the definition usable for the
  // second attempt.
  TVexarisAnimation* Broken = M.AnimationManager()->GetAnimation(std::string("Broken"));
  ASSERT_NE(Broken, nullptr);
  try {
    TVexarisAnimation* Again = TVexarisAnimation::CreateEx(M.AnimationManager());
    Again->SetParent(&M);
    Again->LoadFromAnimationDef(A);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "position interpolator - target Elsewhere not found");
  }
}

// A handler that frees the whole model while the manager switches animations.
TEST_F(AnimationManagerTest, AnOnFinishThatFreesTheModelIsSafe) {
  TVexarisAnimation* Wave = Manager->PlayAnimation("Wave");
  ASSERT_NE(Wave, nullptr);
  // Destroys the manager and Wave while both are still in the middle of a call. PlayAnimation must
  // notice this and return null; from then on Manager dangles, so only Model is checked.
  Wave->Skeleton()->OnFinish = [this](TObject*) { Model.reset(); };
  EXPECT_EQ(Manager->PlayAnimation("Idle"), nullptr);
  EXPECT_EQ(Model, nullptr);
}

TEST_F(AnimationManagerTest, AnOnFinishThatStartsAnotherAnimation) {
  TVexarisAnimation* Wave = Manager->PlayAnimation("Wave");
  Wave->Skeleton()->OnFinish = [this](TObject*) { Manager->PlayAnimation("Run"); };
  // Run is started from within this Stop, and finishing the stop must not clear it as the current
  // animation.
  Wave->Stop();
  EXPECT_TRUE(Anim("Run")->IsRunning());
  EXPECT_EQ(Manager->CurrentOrNil(), Anim("Run"));
}

TEST_F(AnimationManagerTest, FixedCacheFrameAndFrameNumbers) {
  TVexarisAnimation* Idle = Anim("Idle");
  // Valid frames run from 0 to FrameCount() - 1, so 150 is refused, as is -5 below. A refused
  // value leaves the earlier one in place.
  Idle->SetFixedCacheFrame(Idle->FrameCount());
  EXPECT_EQ(Idle->FixedCacheFrame(), 0);
  Idle->SetFixedCacheFrame(7);
  EXPECT_EQ(Idle->CurrentFrameNumber(), 7);
  Idle->SetFixedCacheFrame(-5);
  EXPECT_EQ(Idle->FixedCacheFrame(), 7);
  // While a frame is pinned it is reported as the current one, so the pin has to go before
  // playback can be measured.
  Idle->UnsetFixedCacheFrame();
  Manager->PlayAnimation(Idle);
  Tick(1250);  // half of 2.5 s: frame 149 x 0.5 = 74.5, to the even neighbour
  EXPECT_EQ(Idle->CurrentFrameNumber(), 74);
}

// The first step comes after 100 ms, above the 50 ms limit, and runs. The second comes 20 ms later
// and is refused, so the animation stays at 0.1 s.
TEST(AnimationForceStepTest, RateLimited) {
  TManualClock Clock;
  TVexarisModel M(nullptr);
  M.LoadFromDefinition(BuildSkinnedModel());
  M.AnimationManager()->PlayAnimation("Wave");
  Clock.AdvanceMs(100);
  EXPECT_TRUE(TVexarisAnimationManager::ForceStep(0.05));
  Clock.AdvanceMs(20);
  EXPECT_FALSE(TVexarisAnimationManager::ForceStep(0.05));
  EXPECT_NEAR(M.AnimationManager()->GetCurrent()->Skeleton()->CurrentTime(), 0.1f, 1e-4f);
}

}  // namespace
}  // namespace Vexaris

namespace Vexaris {
namespace {

// A document that names one animation id twice keeps the first; the later one is reported and
// gets no animation of its own.
TEST(ModelAnimations, AnIdUsedTwiceKeepsTheFirstAnimation) {
  TModelDef* D = Testing::BuildSkinnedModel();
  TAnimationDef* First = D->FindAnimationById("Wave");
  // Adding does not check for a duplicate id: this is a second definition, distinct from the one
  // already there.
  TAnimationDef* Second = D->AddEmptyAnimation("Wave");
  ASSERT_NE(First, Second);
  TVexarisModel Model(nullptr);
  Model.LoadFromDefinition(D);
  ASSERT_EQ(Model.AnimationManager()->Animations().Count(), 1u);
  TVexarisAnimation* A = Model.AnimationManager()->GetAnimation(std::string("Wave"));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->Def(), First);
  int Animations = 0;
  // Counts the model's children as well, since a surplus animation could hang there without being
  // registered in the manager.
  for (TFmxObject* C : Model.ChildrenList()) Animations += dynamic_cast<TVexarisAnimation*>(C) != nullptr;
  EXPECT_EQ(Animations, 1);
}

}  // namespace
}  // namespace Vexaris
