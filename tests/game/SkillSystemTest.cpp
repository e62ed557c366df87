/*
 * Exercises a running skill system: names, look-ups, value curves and above all timed level-ups. A
 * level-up passes between two threads: StartLevelingUp queues a process, the levelling thread
 * starts it and watches the clock, and when its time is over the change is handed to the main
 * thread, where pumping the queue applies it. The clock is manual, so a test has to wait until a
 * process has started before it moves the time, and has to pump before it looks at the result. The
 * fixture's Level does both for tests that need only the outcome.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"
#include "game/Vexaris.Utils.SkillSystem.h"

namespace Vexaris {
namespace {

using I = TVexarisSkillLevelInterpolation;

// A skill system on a manual clock whose levelling thread polls quickly.
struct TSkills : ::testing::Test {
  TManualClock Clock{100000};
  std::unique_ptr<TVexarisSkillSystem> System = std::make_unique<TVexarisSkillSystem>(nullptr);

  void SetUp() override { System->Leveling()->SetPollInterval(5); }
  // Destroys the system while the clock it reads still exists.
  void TearDown() override { System.reset(); }

  // Lets the thread start what is pending, moves the clock, and waits for the level-ups.
  bool Level(std::uint32_t AMs) {
    // The wait has to come before the clock moves. A process started afterwards would count from
    // the later time, and since nothing moves the clock again it would never finish.
    if (!Testing::PumpUntil([&] {
          for (auto* p : System->Leveling()->Processes())
            if (!p->IsStarted()) return false;
          return true;
        }))
      return false;
    Clock.AdvanceMs(AMs);
    // An empty list means that the level-ups are done. False means a wait timed out, which the
    // callers turn into a failure with ASSERT_TRUE.
    return Testing::PumpUntil([&] { return System->Leveling()->Processes().empty(); });
  }
};

TEST_F(TSkills, NewEntitiesAndNames) {
  TVexarisSkillGroup* group = System->AddGroup();
  TVexarisSkill* skill = group->AddSkill();
  // rfind with position 0 looks only at the start, so this checks the prefix and leaves the rest
  // of the generated name open.
  EXPECT_EQ(skill->Name().rfind("Skill-", 0), 0u);
  EXPECT_EQ(group->Name().rfind("Group-", 0), 0u);
  EXPECT_EQ(skill->GetNames("de-de"), "");
  EXPECT_EQ(skill->Value(), 1.0f);
  EXPECT_EQ(skill->LevelingTime(), 1000);
  EXPECT_EQ(skill->Icon(), -1);
  EXPECT_TRUE(skill->Enabled());
  EXPECT_EQ(System->Name().rfind("SkillSystem_", 0), 0u);

  // Name reads and writes the entry of the current language. Language 2 has none yet, so the name
  // is empty, and what is set next is found again under "de-de".
  System->SetLanguage(2);
  EXPECT_EQ(skill->Name(), "");
  skill->SetName("Schwertkampf");
  System->SetLanguage(0);
  EXPECT_NE(skill->Name(), "Schwertkampf");
  EXPECT_EQ(skill->GetNames("de-de"), "Schwertkampf");
  skill->SetName("");
  EXPECT_TRUE(skill->NameMap().ContainsKey("en-us"));  // an empty Name keeps its entry
  // Unlike an empty SetName, an empty text given to SetNames removes the language's entry.
  skill->SetNames("de-de", "");
  EXPECT_FALSE(skill->NameMap().ContainsKey("de-de"));

  skill->SetDisplayName("fencing");
  EXPECT_EQ(group->FindSkillByName("fencing"), skill);
  EXPECT_EQ(group->FindSkillByName("Fencing"), nullptr);
}

TEST_F(TSkills, LookUpsByGuidDescendIntoSubSkills) {
  TVexarisSkillGroup* group = System->AddGroup();
  TVexarisSkill* top = group->AddSkill();
  // Lies two levels below top, so finding it takes a search that goes on through sub-skills of
  // sub-skills.
  TVexarisSkill* deep = top->AddSkill()->AddSkill();
  EXPECT_EQ(System->FindSkillByGUID(top->GUID()), top);
  EXPECT_EQ(System->FindSkillByGUID(deep->GUID()), deep);
  EXPECT_EQ(group->FindSkillByGUID(deep->GUID()), deep);
  EXPECT_EQ(System->FindSkillByGUID(TGUID::NewGuid()), nullptr);
}

TEST_F(TSkills, ActivatedSkillsAndGroupRemoval) {
  TVexarisSkillGroup* group = System->AddGroup();
  TVexarisSkill* a = group->AddSkill();
  TVexarisSkill* b = group->AddSkill();
  a->SetDisplayName("a");
  b->SetDisplayName("b");
  b->SetActivated(true);
  // Passed in empty, the pointer receives a new map; passed in filled, the map keeps its entries.
  // Skill a is not activated and gets in only by hand, as "other".
  std::unique_ptr<TVexarisActivatedSkills> map;
  group->GetActivatedSkills(map);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Count(), 1u);
  map->AddOrSetValue("other", a);
  group->GetActivatedSkills(map);
  EXPECT_EQ(map->Count(), 2u);  // added to, not cleared

  // RemoveGroup detaches the group without deleting it, so the test needs an owner for it. Its two
  // skills stay with it.
  std::unique_ptr<TVexarisSkillGroup> removed(group);
  System->RemoveGroup(group);
  EXPECT_EQ(System->Groups()->Count(), 0);
  EXPECT_EQ(removed->Skills()->Count(), 2);
}

TEST_F(TSkills, LevellingCurves) {
  struct TCase {
    I Curve;
    std::int32_t Level;
    float Value, Factor, Expected;
  };
  const float top = std::numeric_limits<float>::max();
  // Linear gives value plus level times factor: 7 + 3 * 0.5 = 8.5. The exponential rows ignore the
  // value, so 99 plays no part in exp(2 * 0.5). The logarithm is to base 2 of level times factor,
  // so 8 * 1 gives 3. The 1e-10 row would come out as 0 if the 1 were subtracted in single
  // precision.
  const TCase cases[] = {
      {I::LinearInterpolation, 0, 1, 1, 1},
      {I::LinearInterpolation, 1, 1, 1, 2},
      {I::LinearInterpolation, 3, 7, 0.5f, 8.5f},
      {I::ExponentialInterpolation, 2, 99, 0.5f, float(std::exp(1.0))},
      {I::ExponentialMinus1Interpolation, 1, 5, 1e-10f, 1e-10f},
      {I::LogarithmicInterpolation, 8, 0, 1, 3},
      {I::LogarithmicInterpolation, 0, 5, 1, 0},          // no logarithm at 0
      {I::LogarithmicInterpolation, 2, 5, -1, 0},         // nor below
      {I::ExponentialInterpolation, 1000, 0, 1, top},     // stays finite at the top
      {I::ExponentialMinus1Interpolation, -1000, 0, 1, -1},
      {I::LinearInterpolation, 1, top, top, top},
  };
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  for (const TCase& c : cases) {
    skill->SetInterpolation(c.Curve);
    const float v = skill->InterpolateValue(c.Level, c.Value, c.Factor);
    // Needed besides the comparison below, because EXPECT_FLOAT_EQ treats infinity and the largest
    // single as neighbours and would accept one for the other.
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(v, c.Expected) << SkillLevelInterpolationToString(c.Curve) << " level " << c.Level;
  }
}

TEST_F(TSkills, LevelsUpOnTheClockAndAppliesOnTheMainThread) {
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  TVexarisSkillProcess* p = skill->StartLevelingUp();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ToLevel(), 1);
  // The value fits the curve at the level being left: 1 + 0 * 1 = 1 for the first level-up and 1 +
  // 1 * 1 = 2 for the second.
  EXPECT_EQ(p->NewValue(), 1.0f);
  // Not before its time.
  ASSERT_TRUE(Testing::PumpUntil([&] { return p->IsStarted(); }));
  Clock.AdvanceMs(999);
  // Real time, enough for several polls, so a level-up that came one millisecond early would be
  // queued by now and applied by the pump.
  TThread::Sleep(30);
  Testing::PumpPending();
  EXPECT_EQ(skill->Level(), 0);
  Clock.AdvanceMs(1);
  ASSERT_TRUE(Testing::PumpUntil([&] { return skill->Level() == 1; }));
  EXPECT_EQ(skill->Value(), 1.0f);
  skill->StartLevelingUp();
  ASSERT_TRUE(Level(1000));
  EXPECT_EQ(skill->Level(), 2);
  EXPECT_EQ(skill->Value(), 2.0f);
}

TEST_F(TSkills, HandOverToTheDestination) {
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  // The tests below pass no destination, and activation still moves here, to the skill's own
  // sub-skill.
  TVexarisSkill* next = skill->AddSkill();
  skill->SetActivated(true);
  // MaxLevel 0 with an enabled destination: no level-up, activation moves at once.
  EXPECT_EQ(skill->StartLevelingUp(), nullptr);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());

  next->SetActivated(false);
  skill->SetActivated(true);
  // With a maximum of 3 and level 2 there is one level to go, so this time the hand-over has to
  // wait until the level-up is applied.
  skill->SetMaxLevel(3);
  skill->SetLevel(2);
  ASSERT_NE(skill->StartLevelingUp(), nullptr);
  ASSERT_TRUE(Level(1000));
  EXPECT_EQ(skill->Level(), 3);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());

  // A disabled destination never takes over: the skill levels on past its maximum.
  next->SetEnabled(false);
  ASSERT_NE(skill->StartLevelingUp(), nullptr);
  ASSERT_TRUE(Level(1000));
  EXPECT_EQ(skill->Level(), 4);
}

TEST_F(TSkills, RemovingASkillOrGroupCancelsItsLevelUps) {
  TVexarisSkillGroup* group = System->AddGroup();
  TVexarisSkill* a = group->AddSkill();
  TVexarisSkill* b = System->AddGroup()->AddSkill();
  a->StartLevelingUp();
  b->StartLevelingUp();
  EXPECT_EQ(System->Leveling()->Processes().size(), 2u);
  // Deleting a skill directly also takes its process off the list, leaving that of a.
  delete b;
  EXPECT_EQ(System->Leveling()->Processes().size(), 1u);
  // Keeps the group and skill a alive after the removal, so that the last call is made on a living
  // object.
  std::unique_ptr<TVexarisSkillGroup> removed(group);
  System->RemoveGroup(group);
  EXPECT_TRUE(System->Leveling()->Processes().empty());
  EXPECT_THROW(a->StartLevelingUp(), EInvalidCast);  // a detached skill reaches no system
}

TEST_F(TSkills, ClearProcessesChangesNoSkill) {
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  skill->StartLevelingUp();
  // A second level-up of the same skill is queued beside the first, so clearing has more than one
  // process to drop.
  skill->StartLevelingUp();
  System->Leveling()->ClearProcesses();
  // Well past the levelling time of 1000, so a process that survived the clearing would raise the
  // level during the sleep and the pump.
  Clock.AdvanceMs(5000);
  TThread::Sleep(20);
  Testing::PumpPending();
  EXPECT_EQ(skill->Level(), 0);
}

TEST_F(TSkills, DestroyingTheSystemWhileALevelUpWaitsForTheMainThread) {
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  skill->StartLevelingUp();
  // The time has to be counted from a started process, or the 2000 ms below would not be enough to
  // finish it.
  ASSERT_TRUE(Testing::PumpUntil([&] { return System->Leveling()->Processes()[0]->IsStarted(); }));
  Clock.AdvanceMs(2000);
  // Wait until the thread hands the level-up over, without running it.
  for (int i = 0; i < 500 && TThread::PendingCount() == 0; ++i) TThread::Sleep(2);
  EXPECT_GT(TThread::PendingCount(), 0u);
  // Goes away while its call still sits in the main thread's queue. The pump that follows must not
  // reach the destroyed system; there is no value to compare, so the test passes by getting
  // through.
  System.reset();
  Testing::PumpPending();
}

}  // namespace
}  // namespace Vexaris
