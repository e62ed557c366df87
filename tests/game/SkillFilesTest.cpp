/*
 * Saves skill systems as XML, loads them into other systems and compares the two, and also reads
 * prepared files, both good and malformed. Most comparisons go through Dump, which flattens a
 * system, its nested skills and its levelling processes into one string, so a mismatch shows up as
 * differing text. The fixture supplies a manual clock and a system whose levelling thread is idle,
 * and Fill gives a system content that differs from the defaults. A process is dumped with the
 * time it has run, so two dumps can match only while the clock stands still between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "support/EdgeValues.h"
#include "support/TestSupport.h"
#include "game/Vexaris.Utils.SkillSystem.h"

namespace Vexaris {
namespace {

const std::string SkillDataDir = std::string(VEXARIS_TEST_DATA) + "/game/skills/";

// Declared ahead because DumpSkills and DumpEntity call each other to walk down the tree.
void DumpEntity(std::string& AOut, const TVexarisCustomSkillEntity* AEntity, int ADepth);

// The deeper indent makes the parent part of the text, so a skill that ends up under the wrong
// parent changes the dump even if the order of lines stays the same.
void DumpSkills(std::string& AOut, const TVexarisSkillGroup* AGroup, int ADepth) {
  for (int i = 0; i < AGroup->Skills()->Count(); ++i) DumpEntity(AOut, AGroup->Skills()->Items(i), ADepth + 1);
}

// Everything a skill file carries, as text, so two systems compare in one assertion.
void DumpEntity(std::string& AOut, const TVexarisCustomSkillEntity* AEntity, int ADepth) {
  // Numbers are compared as text, which lets two NaNs match where == on the floats would report a
  // difference.
  AOut += std::string(std::size_t(ADepth) * 2, ' ') + AEntity->GetIdentifier() + " " + AEntity->DisplayName() + " " +
          AEntity->GUID().ToString() + (AEntity->Enabled() ? "" : " disabled") + " icon " +
          std::to_string(AEntity->Icon()) + " at " + FloatToStr(AEntity->Position().X) + ";" +
          FloatToStr(AEntity->Position().Y);
  // Entries appear in the map's own order, so a load that reordered the languages would count as a
  // difference.
  for (const auto& [code, text] : AEntity->NameMap()) AOut += " name " + code + "=" + text;
  // The cast gives null for a plain group, which then contributes just the fields that groups and
  // skills share.
  if (const auto* s = dynamic_cast<const TVexarisSkill*>(AEntity)) {
    // The type name stands beside the data's text, so the integer 42 and the string "42" give
    // different dumps. ToString is called only when there is data.
    AOut += std::string(s->Activated() ? " active" : "") + " value " + FloatToStr(s->Value()) + " factor " +
            FloatToStr(s->Factor()) + " " + SkillLevelInterpolationToString(s->Interpolation()) + " level " +
            std::to_string(s->Level()) + "/" + std::to_string(s->MaxLevel()) + " time " +
            std::to_string(s->LevelingTime()) + " data " + s->Data().TypeName() + ":" +
            (s->Data().IsEmpty() ? "" : s->Data().ToString());
  }
  AOut += "\n";
  // Holds because the entities passed in are groups or skills, and a skill is itself a group. An
  // entity class outside that family would make this cast undefined.
  DumpSkills(AOut, static_cast<const TVexarisSkillGroup*>(AEntity), ADepth);
}

std::string Dump(const TVexarisSkillSystem& ASystem) {
  std::string out = "system " + ASystem.Name() + " language " + std::to_string(ASystem.Language()) + " at " +
                    FloatToStr(ASystem.Position().X) + ";" + FloatToStr(ASystem.Position().Y) + "\n";
  for (int i = 0; i < ASystem.Groups()->Count(); ++i) DumpEntity(out, ASystem.Groups()->Items(i), 0);
  for (const TVexarisSkillProcess* p : ASystem.Leveling()->Processes()) {
    out += "process " + (p->Skill() ? p->Skill()->DisplayName() : std::string("-")) + " -> " +
           (p->Destination() ? p->Destination()->DisplayName() : std::string("-")) + " level " +
           std::to_string(p->ToLevel()) + " value " + FloatToStr(p->NewValue()) + " total " +
           std::to_string(p->TotalTime()) + " ran " + std::to_string(p->IsStarted() ? std::int64_t(Clock::TickCount64()) - p->StartTime() : 0) +
           "\n";
  }
  return out;
}

std::string SaveToText(TVexarisSkillSystem& ASystem) {
  TStringStream stream;
  ASystem.SaveToStream(&stream);
  return stream.DataString();
}

void LoadText(TVexarisSkillSystem& ASystem, const std::string& AText) {
  // A new stream over the text is read from its beginning, so no rewind is needed here.
  TStringStream stream(AText);
  ASystem.LoadFromStream(&stream);
}

struct TSkillFiles : ::testing::Test {
  // Declared before System so that it is built first and destroyed last: the levelling thread must
  // not outlive the clock it reads.
  TManualClock Clock{100000};
  // The levelling thread stays idle: the tests below look at stored processes only.
  std::unique_ptr<TVexarisSkillSystem> System = MakeSystem();

  // Static, because it initialises the member above and also makes the second system that a test
  // loads into.
  static std::unique_ptr<TVexarisSkillSystem> MakeSystem() {
    auto s = std::make_unique<TVexarisSkillSystem>(nullptr);
    s->Leveling()->SetPollInterval(60000);
    return s;
  }

  void Fill(TVexarisSkillSystem& ASystem) {
    ASystem.SetName("Hero");
    ASystem.SetLanguage(3);
    ASystem.SetPosition(TPointF(0.1f, -2));
    TVexarisSkillGroup* group = ASystem.AddGroup();
    group->SetDisplayName("combat");
    group->SetIcon(7);
    // The markup characters and quotes have to be escaped in the file and come back unchanged.
    group->SetNames("de-de", "Kampf <&> \"alles\"");
    TVexarisSkill* sword = group->AddSkill();
    sword->SetDisplayName("sword");
    sword->SetActivated(true);
    // One third has no exact decimal form, so this shows whether the written digits are enough to
    // restore the single.
    sword->SetValue(1.0f / 3.0f);
    sword->SetFactor(2.5f);
    sword->SetInterpolation(TVexarisSkillLevelInterpolation::ExponentialMinus1Interpolation);
    sword->SetLevel(4);
    sword->SetMaxLevel(-1);
    sword->SetLevelingTime(250);
    sword->SetData(TValue::From(std::string("notes")));
    TVexarisSkill* master = sword->AddSkill();
    master->SetDisplayName("master");
    master->SetEnabled(false);
    master->SetPosition(TPointF(3, 4.5f));
    master->SetData(TValue::From(1.5));
    ASystem.AddGroup()->SetDisplayName("empty");
    // The two processes differ in what a file must hold: this one has a destination and has not
    // started, while the next has no destination and is running.
    sword->StartLevelingUp(master);
    TVexarisSkillProcess* started = master->StartLevelingUp(nullptr);
    // Started by hand, because the idle thread will not do it. Advancing the clock afterwards
    // gives the process 120 ms of progress to save.
    started->Start();
    Clock.AdvanceMs(120);
  }
};

TEST_F(TSkillFiles, EverythingSurvivesAFile) {
  Testing::TTempDir dir;
  Fill(*System);
  System->SaveToFile(dir.File("hero.ssf"));
  auto loaded = MakeSystem();
  loaded->LoadFromFile(dir.File("hero.ssf"));
  // Both dumps read the same unmoving clock, so the restored progress has to match to the
  // millisecond.
  EXPECT_EQ(Dump(*loaded), Dump(*System));
  // Without this check, progress lost in both dumps alike would go unnoticed.
  EXPECT_NE(Dump(*loaded).find("ran 120"), std::string::npos);
  // Comparing the saved text as well catches differences in anything the dump leaves out.
  EXPECT_EQ(SaveToText(*loaded), SaveToText(*System));
}

TEST_F(TSkillFiles, WrittenShape) {
  // Saved before anything is added, so it shows what a system without groups or processes looks
  // like: both lists are still written, as empty elements.
  const std::string empty = SaveToText(*System);
  for (const char* fragment : {"<skillsystem id=\"" , "position=\"0;0\"", "<language>0</language>", "<groups />",
                               "<processes />"})
    EXPECT_NE(empty.find(fragment), std::string::npos) << fragment << "\n" << empty;
  TVexarisSkill* skill = System->AddGroup()->AddSkill();
  const std::string text = SaveToText(*System);
  // Fixes the defaults of a new skill together with their spelling, such as capitalised booleans
  // and the interpolation by name. Changing either alters what existing files mean or how they
  // read.
  for (const char* fragment : {"<activated>False</activated>", "<value>1</value>", "<factor>1</factor>",
                               "<interpolation>LinearInterpolation</interpolation>", "<level>0</level>",
                               "<max-level>0</max-level>", "<leveling-time>1000</leveling-time>", "<data />",
                               "enabled=\"True\"", "icon=\"-1\""})
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  EXPECT_NE(text.find("guid=\"" + skill->GUID().ToString() + "\""), std::string::npos);
}

TEST_F(TSkillFiles, LoadingReplacesTheContent) {
  Fill(*System);
  const std::string text = SaveToText(*System);
  // The text goes back into the system it came from, twice. If loading added to the content, the
  // two groups would become six.
  LoadText(*System, text);
  LoadText(*System, text);
  EXPECT_EQ(System->Groups()->Count(), 2);
  EXPECT_EQ(System->Leveling()->Processes().size(), 2u);
}

TEST_F(TSkillFiles, HandwrittenFile) {
  // The fixture's system polls too rarely for this test, whose last step needs the levelling
  // thread to finish a process. It is replaced by one that polls often.
  System = std::make_unique<TVexarisSkillSystem>(nullptr);
  System->Leveling()->SetPollInterval(5);
  System->LoadFromFile(SkillDataDir + "handwritten.xml");
  EXPECT_EQ(System->Name(), "Hero");
  EXPECT_EQ(System->Language(), 2);
  EXPECT_EQ(System->Position(), TPointF(1.5f, 2));
  TVexarisSkillGroup* group = System->Groups()->Items(0);
  EXPECT_EQ(group->Position(), TPointF(0, 2));  // a part that is no number reads as 0
  EXPECT_EQ(group->Name(), "Kampf");
  TVexarisSkill* sword = group->FindSkillByName("sword");
  ASSERT_NE(sword, nullptr);
  EXPECT_EQ(sword->Position(), TPointF(0, 0));  // three parts
  EXPECT_TRUE(sword->Activated());
  EXPECT_FLOAT_EQ(sword->Value(), 3.25f);
  EXPECT_EQ(sword->Interpolation(), TVexarisSkillLevelInterpolation::ExponentialInterpolation);
  EXPECT_EQ(sword->Level(), 4);
  EXPECT_EQ(sword->MaxLevel(), 9);
  EXPECT_EQ(sword->LevelingTime(), 250);
  EXPECT_EQ(sword->Data().AsInteger(), 42);
  TVexarisSkill* master = sword->FindSkillByName("master");
  ASSERT_NE(master, nullptr);
  EXPECT_FLOAT_EQ(master->Value(), 2.5f);
  EXPECT_FALSE(master->Enabled());
  // The process of a skill below a skill is found; the one without a skill is dropped.
  ASSERT_EQ(System->Leveling()->Processes().size(), 1u);
  EXPECT_EQ(System->Leveling()->Processes()[0]->Skill(), master);

  // Its saved progress lies far before the clock's origin: it finishes on the next pass.
  ASSERT_TRUE(Testing::PumpUntil([&] { return master->Level() == 1; }));
  EXPECT_FLOAT_EQ(master->Value(), 7.5f);
}

TEST_F(TSkillFiles, MalformedFilesFailAndLeaveTheSystemAsItWas) {
  struct TCase {
    const char* File;
    const char* Message;
  };
  const TCase cases[] = {
      {"not-skillsystem.xml", "root node \"skillsystem\" not found!"},
      // Without a declaration the document has no root to look in.
      {"no-declaration.xml", "root node \"skillsystem\" not found!"},
      {"no-groups.xml", "skill groups not found!"},
      {"unknown-skill.xml", "failed to load leveling process - skill not found"},
      {"unknown-dest.xml", "failed to load leveling process - destination not found"},
      {"bad-guid.xml", "'nope' is not a valid GUID value"},
      {"bad-level.xml", "Invalid class typecast"},
      {"bad-name.xml", "'not a name' is not a valid component name"},
  };
  // Gives the system groups, nested skills and two processes, so that a load which clears before
  // it checks would be noticed.
  Fill(*System);
  const std::string before = Dump(*System);
  for (const TCase& c : cases) {
    try {
      System->LoadFromFile(SkillDataDir + c.File);
      // Reached only when no exception was raised. It records the failure and lets the loop go on
      // to the other files.
      ADD_FAILURE() << c.File << " loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.File;
    }
    // Compared after each file, so damage is reported against the file that did it. The failing
    // GUIDs, levels and processes sit inside the content, which means loading must not touch the
    // system until everything has been read.
    EXPECT_EQ(Dump(*System), before) << c.File;
  }
  EXPECT_THROW(System->LoadFromFile(SkillDataDir + "missing.xml"), EFOpenError);
}

// A value or factor that is no finite number comes back as it was, and the rest of the file
// with it; before, one such value made the whole file unreadable.
TEST_F(TSkillFiles, NonFiniteValuesAndFactorsSurviveAFile) {
  using L = std::numeric_limits<float>;
  // Value and factor are tried in separate systems, so a failure in one cannot hide behind the
  // other.
  for (bool factor : {false, true}) {
    for (float value : {L::quiet_NaN(), L::infinity(), -L::infinity(), L::max(), -L::max(), L::denorm_min()}) {
      SCOPED_TRACE(std::string(factor ? "factor " : "value ") + FloatToStr(value));
      auto source = MakeSystem();
      TVexarisSkill* skill = source->AddGroup()->AddSkill();
      if (factor)
        skill->SetFactor(value);
      else
        skill->SetValue(value);
      // A second group follows the extreme number, to show that reading carries on past it.
      source->AddGroup()->SetDisplayName("after");
      auto loaded = MakeSystem();
      // Stops the test if loading throws, because the lines below index into what was loaded.
      ASSERT_NO_THROW(LoadText(*loaded, SaveToText(*source)));
      ASSERT_EQ(loaded->Groups()->Count(), 2);
      const TVexarisSkill* back = loaded->Groups()->Items(0)->Skills()->Items(0);
      const float got = factor ? back->Factor() : back->Value();
      // A NaN is unequal even to itself, so it needs its own check; the other values must come
      // back exactly.
      if (std::isnan(value))
        EXPECT_TRUE(std::isnan(got)) << got;
      else
        EXPECT_EQ(got, value);
      EXPECT_EQ(Dump(*loaded), Dump(*source));
    }
  }
}

// Written by the previous release: NaN and infinite values in its text for them.
TEST_F(TSkillFiles, FilesOfThePreviousReleaseWithNonFiniteValuesRead) {
  System->LoadFromFile(SkillDataDir + "nonfinite-previous.xml");
  ASSERT_EQ(System->Groups()->Count(), 1);
  const TVexarisSkillCollection* skills = System->Groups()->Items(0)->Skills();
  // The two skills complement each other: the first has a NaN value and an infinite factor, the
  // second a value of minus infinity and a NaN factor.
  ASSERT_EQ(skills->Count(), 2);
  EXPECT_TRUE(std::isnan(skills->Items(0)->Value()));
  EXPECT_EQ(skills->Items(0)->Factor(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(skills->Items(1)->Value(), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(skills->Items(1)->Factor()));
}

// Names in random languages; now and then none at all, not even the one it was made with.
void NameRandomly(TVexarisCustomSkillEntity* AEntity, Testing::TEdgeValues& AEdge) {
  if (AEdge.Chance(20)) {
    // The codes are collected first because SetNames with an empty text removes the entry, and
    // removing while iterating over the map would upset the loop.
    std::vector<std::string> codes;
    for (const auto& [code, text] : AEntity->NameMap()) codes.push_back(code);
    for (const std::string& code : codes) AEntity->SetNames(code, "");
  }
  for (int k = AEdge.Below(3); k > 0; --k) AEntity->SetNames(AEdge.Text(2), AEdge.Text());
}

void AddRandomSkills(TVexarisSkillGroup* AGroup, Testing::TEdgeValues& AEdge, int ADepth) {
  // Groups start at depth 0 and nothing is added beyond depth 2, so skills nest at most three deep
  // and the recursion ends.
  for (int i = ADepth > 2 ? 0 : AEdge.Below(3); i > 0; --i) {
    TVexarisSkill* s = AGroup->AddSkill();
    s->SetDisplayName(AEdge.Text(3));
    s->SetEnabled(AEdge.Chance(50));
    s->SetIcon(AEdge.Int32());
    NameRandomly(s, AEdge);
    s->SetActivated(AEdge.Chance(50));
    s->SetValue(AEdge.Single());
    s->SetFactor(AEdge.Single());
    // The cast relies on the curves being numbered from 0 without gaps. A curve added to the
    // enumeration is not drawn here until the bound is raised.
    s->SetInterpolation(TVexarisSkillLevelInterpolation(AEdge.Below(4)));
    s->SetLevel(AEdge.Int32());
    s->SetMaxLevel(AEdge.Int32());
    s->SetLevelingTime(AEdge.Int32());
    // Data of the kinds the reader takes back as they were written.
    switch (AEdge.Below(4)) {
      case 0: s->SetData(TValue()); break;
      case 1: s->SetData(TValue::From(AEdge.Int32())); break;
      case 2: s->SetData(TValue::From(AEdge.Chance(50))); break;
      default: s->SetData(TValue::From(AEdge.Word())); break;
    }
    AddRandomSkills(s, AEdge, ADepth + 1);
  }
}

// Random skill systems written, read and compared; a second write is the same text. Positions
// stay ordinary numbers here: their text is the position helper's, tested with it.
TEST_F(TSkillFiles, RandomSystemsRoundTrip) {
  // One generator serves the hundred rounds, so what a round draws depends on the rounds before
  // it. Adding a draw anywhere changes the systems that follow.
  Testing::TEdgeValues edge(70162);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto source = MakeSystem();
    // Built from a letter and the round number because a system's name must be a valid component
    // name, which random text need not be.
    source->SetName("S" + std::to_string(round));
    source->SetLanguage(edge.Int32());
    for (int i = edge.Below(4); i > 0; --i) {
      TVexarisSkillGroup* g = source->AddGroup();
      g->SetDisplayName(edge.Text(3));
      g->SetEnabled(edge.Chance(50));
      g->SetIcon(edge.Int32());
      // Quarters and eighths are exact in binary and short in decimal, so these positions cannot
      // lose digits in the text.
      g->SetPosition(TPointF(float(edge.Below(2001) - 1000) / 4, float(edge.Below(2001) - 1000) / 8));
      NameRandomly(g, edge);
      AddRandomSkills(g, edge, 0);
    }
    const std::string text = SaveToText(*source);
    auto loaded = MakeSystem();
    // The text is cut to 4000 characters to keep the failure message readable.
    ASSERT_NO_THROW(LoadText(*loaded, text)) << text.substr(0, 4000);
    // Ends the test at the first round that differs, and the trace above names that round.
    ASSERT_EQ(Dump(*loaded), Dump(*source)) << text.substr(0, 4000);
    ASSERT_EQ(SaveToText(*loaded), text);
  }
}

}  // namespace
}  // namespace Vexaris
