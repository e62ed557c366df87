// Feeds arbitrary bytes to the skill-system reader; whatever loads must write, read back without
// an error to the same file, and level up without faults.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Threads.h"
#include "GameFuzzing.h"
#include "game/Vexaris.Utils.SkillSystem.h"

using namespace Vexaris;

namespace {

// The text up to its pending processes: they run on the levelling threads of both systems,
// which may finish one between the two saves.
std::string WithoutProcesses(const std::string& AText) { return AText.substr(0, AText.rfind("<processes")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static TVexarisSkillSystem* System = [] {
    Fuzzing::InitGameHarness();
    auto* LSystem = new TVexarisSkillSystem(nullptr);
    LSystem->Leveling()->SetPollInterval(1);
    return LSystem;
  }();
  // A fresh content per input: loading adds to what is there.
  System->Leveling()->ClearProcesses();
  while (System->Groups()->Count() > 0) {
    std::unique_ptr<TVexarisSkillGroup> LRemoved(System->Groups()->Items(0));
    System->RemoveGroup(LRemoved.get());
  }
  TStringStream LStream(std::string(reinterpret_cast<const char*>(AData), ASize));
  try {
    System->LoadFromStream(&LStream);
  } catch (const Exception&) {
    return 0;
  }
  // Read, write, read: what was read is written in a form that reads back as written, or the
  // write refuses it; the second load never fails and writes the same text.
  TStringStream LSaved;
  try {
    System->SaveToStream(&LSaved);
  } catch (const Exception&) {
    return 0;
  }
  LSaved.SetPosition(0);
  {
    TVexarisSkillSystem LAgain(nullptr);
    try {
      LAgain.LoadFromStream(&LSaved);
    } catch (const Exception&) {
      __builtin_trap();
    }
    TStringStream LResaved;
    LAgain.SaveToStream(&LResaved);
    if (WithoutProcesses(LResaved.DataString()) != WithoutProcesses(LSaved.DataString())) __builtin_trap();
    LAgain.Leveling()->ClearProcesses();
  }
  System->Leveling()->ClearProcesses();

  int LBudget = 100;
  for (int g = 0; g < System->Groups()->Count(); ++g)
    System->Groups()->Items(g)->ForEachSkill([&](TVexarisSkill* ASkill) {
      if (LBudget-- > 0) ASkill->StartLevelingUp();
    });
  // Let the levelling thread apply what is due now.
  TThread::CheckSynchronize(5);
  if (System->Groups()->Count() > 0) {
    // A removed group belongs to the caller.
    std::unique_ptr<TVexarisSkillGroup> LRemoved(System->Groups()->Items(0));
    System->RemoveGroup(LRemoved.get());
  }
  return 0;
}
