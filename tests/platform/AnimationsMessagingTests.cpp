/*
 * Checks interpolation curves, timed property animations and messages delivered by class. The
 * animation tests share a fixture with a manual clock and a target object: time moves only when a
 * test advances the clock, and values change only at the ProcessAnimations call that follows. Both
 * steps are therefore needed, in that order, before a value is read. The message test uses a
 * manager of its own, so its listeners stay apart from those of the default one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/Controls3D.h"
#include "rtl/Clock.h"
#include "ui/Animations.h"
#include "ui/Messaging.h"

namespace Vexaris {
namespace {

TEST(Interpolation, CurvesMeetTheirEndsAndShapeTheMiddle) {
  using enum TInterpolationType;
  const TInterpolationType All[] = {Linear, Quadratic, Cubic, Quartic, Quintic, Sinusoidal,
                                    Exponential, Circular, Elastic, Back, Bounce};
  // A start of 2 and a span of 8 would show up a curve that drops the start value or scales by the
  // end value.
  for (TInterpolationType K : All)
    for (TAnimationType A : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
      EXPECT_NEAR(InterpolateValue(2, 10, 0, K, A), 2, 1e-2) << int(K) << "/" << int(A);
      EXPECT_NEAR(InterpolateValue(2, 10, 1, K, A), 10, 1e-4) << int(K) << "/" << int(A);
    }
  // Worked values: quadratic Out at 0.5 is 1 - 0.5 * 0.5 = 0.75, quadratic InOut at 0.25 is 2 *
  // 0.25 * 0.25 = 0.125, sinusoidal Out at 0.5 is sin(45 degrees).
  struct TCase {
    TInterpolationType Kind;
    TAnimationType Type;
    float Time, Expected;
  } Cases[] = {
      {Linear, TAnimationType::In, 0.25f, 0.25f},
      {Quadratic, TAnimationType::In, 0.5f, 0.25f},
      {Quadratic, TAnimationType::Out, 0.5f, 0.75f},
      {Quadratic, TAnimationType::InOut, 0.25f, 0.125f},
      {Cubic, TAnimationType::InOut, 0.5f, 0.5f},
      {Sinusoidal, TAnimationType::Out, 0.5f, 0.70710678f},
      {Linear, TAnimationType::In, 2.0f, 1.0f},  // past the end stays at the end
  };
  for (const TCase& C : Cases)
    EXPECT_NEAR(InterpolateValue(0, 1, C.Time, C.Kind, C.Type), C.Expected, 1e-5) << int(C.Kind);
  // Back overshoots below the start when easing in.
  EXPECT_LT(InterpolateValue(0, 1, 0.2f, Back, TAnimationType::In), 0.0f);
}

struct AnimateFloatTest : ::testing::Test {
  // Declared before Target, so it is destroyed after it and outlives animations still attached to
  // the target.
  TManualClock Clock{1000};
  TDummy Target{nullptr};
};

TEST_F(AnimateFloatTest, MovesAPropertyPathOnTheInjectedClockAndFreesItself) {
  AnimateFloat(&Target, "Scale.X", 2, 0.5f, TAnimationType::InOut, TInterpolationType::Linear);
  ASSERT_EQ(Target.ChildrenCount(), 1);
  EXPECT_FALSE(Target.Children(0)->Stored());
  Clock.AdvanceMs(250);
  TFloatAnimation::ProcessAnimations();
  EXPECT_NEAR(Target.Scale().X(), 1.5f, 1e-5);
  EXPECT_NEAR(Target.LocalMatrix().m11, 1.5f, 1e-5);  // through the control's change handling
  // 250 + 300 = 550 ms is past the 500 ms duration: the last step lands exactly on 2 and the
  // animation leaves the target's children.
  Clock.AdvanceMs(300);
  TFloatAnimation::ProcessAnimations();
  EXPECT_EQ(Target.Scale().X(), 2.0f);
  EXPECT_EQ(Target.ChildrenCount(), 0);
  // Animating to the value it has keeps it there.
  AnimateFloat(&Target, "Scale.X", 2, 0.5f);
  Clock.AdvanceMs(600);
  TFloatAnimation::ProcessAnimations();
  EXPECT_EQ(Target.Scale().X(), 2.0f);
}

TEST_F(AnimateFloatTest, CaretAnimationsTakeEveryTwelfthTimerStep) {
  TAnimation Plain(&Target), Caret(&Target), Other(&Target);
  int Steps[3] = {0, 0, 0};
  TAnimation* All[3] = {&Plain, &Caret, &Other};
  Caret.SetStyleName("Caret");
  // Begins like the caret style's name but must still run at full rate.
  Other.SetStyleName("caretless");
  for (int I = 0; I < 3; ++I) {
    All[I]->SetParent(&Target);
    All[I]->SetDuration(100);
    All[I]->SetLoop(true);
    All[I]->OnProcess = [&Steps, I](TObject*) { ++Steps[I]; };
    All[I]->Start();
  }
  // Steps raised by Start itself are dropped, so only the timer's 24 passes count; the caret gets
  // 24 / 12 = 2.
  Steps[0] = Steps[1] = Steps[2] = 0;
  for (int N = 0; N < 24; ++N) {
    Clock.AdvanceMs(10);
    TAnimationTimer::ProcessAnimations();
  }
  EXPECT_EQ(Steps[0], 24);
  EXPECT_EQ(Steps[1], 2);
  EXPECT_EQ(Steps[2], 24);
}

TEST_F(AnimateFloatTest, UnknownPathsDoNothingAndANewAnimationStopsTheOld) {
  AnimateFloat(&Target, "Scale.W", 2, 0.5f);
  AnimateFloat(&Target, "Nothing.X", 2, 0.5f);
  AnimateFloat(&Target, "", 2, 0.5f);
  EXPECT_EQ(Target.ChildrenCount(), 0);
  AnimateFloat(&Target, "Width", 5, 1.0f);
  // Half of the way from 1 to 5 is 3.
  Clock.AdvanceMs(500);
  TFloatAnimation::ProcessAnimations();
  EXPECT_NEAR(Target.Width(), 3.0f, 1e-5);
  // The first animation has 500 ms left and would keep pulling Width towards 5 if it were not
  // stopped.
  AnimateFloat(&Target, "Width", 0, 1.0f);  // from 3 down to 0
  Clock.AdvanceMs(500);
  TFloatAnimation::ProcessAnimations();
  EXPECT_NEAR(Target.Width(), 1.5f, 1e-5);
  Clock.AdvanceMs(600);
  TFloatAnimation::ProcessAnimations();
  EXPECT_EQ(Target.Width(), 0.0f);
}

TEST_F(AnimateFloatTest, FreeingTheTargetMidwayIsSafe) {
  auto* Doomed = new TDummy(nullptr);
  AnimateFloat(Doomed, "Position.Y", 10, 1.0f);
  AnimateFloat(&Target, "Position.Y", 10, 1.0f);
  // The animation must go with its target, or the next pass would write to freed memory; the other
  // target's still reaches half of 10.
  delete Doomed;
  Clock.AdvanceMs(500);
  TFloatAnimation::ProcessAnimations();
  EXPECT_NEAR(Target.Position().Y(), 5.0f, 1e-5);
}

struct TPing : TMessageBase {};
struct TPong : TMessageBase {};

TEST(MessageManager, DeliversByExactClassInOrderAndSurvivesUnsubscribingDuringDelivery) {
  TMessageManager M;
  std::vector<std::string> Log;
  // Captured by reference, as the id is known only after the first listener is made; it is read at
  // delivery.
  int Second = 0;
  const int First = M.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) {
    Log.push_back("first");
    M.Unsubscribe(Second);  // the later listener is skipped from now on
  });
  Second = M.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) { Log.push_back("second"); });
  M.SubscribeToMessage<TPong>([&](TObject*, const TMessageBase&) { Log.push_back("pong"); });
  TObject Sender;
  M.SubscribeToMessage<TPing>([&](TObject* S, const TMessageBase& AM) {
    Log.push_back(S == &Sender && dynamic_cast<const TPing*>(&AM) ? "third" : "wrong");
  });
  M.SendMessage(&Sender, TPing{});
  EXPECT_EQ(Log, (std::vector<std::string>{"first", "third"}));
  Log.clear();
  M.Unsubscribe(First);
  // An id that was never given out is ignored.
  M.Unsubscribe(12345);
  M.SendMessage(nullptr, TPong{});
  M.SendMessage(&Sender, TPing{});
  EXPECT_EQ(Log, (std::vector<std::string>{"pong", "third"}));
  // The default manager is one object.
  EXPECT_EQ(&TMessageManager::DefaultManager(), &TMessageManager::DefaultManager());
}

}  // namespace
}  // namespace Vexaris
