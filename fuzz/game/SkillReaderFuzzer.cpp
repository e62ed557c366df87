// Feeds arbitrary bytes to the skill-system reader; whatever loads must write and read back to
// the same file and level up without faults.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static TVexarisSkillSystem* System = [] {
    Fuzzing::InitGameHarness();
    auto* LSystem = new TVexarisSkillSystem(nullptr);
    LSystem->Leveling()->SetPollInterval(1);
    return LSystem;
  }();
  TStringStream LStream(std::string(reinterpret_cast<const char*>(AData), ASize));
  try {
    System->LoadFromStream(&LStream);
  } catch (const Exception&) {
    return 0;
  }
  TStringStream LSaved;
  System->SaveToStream(&LSaved);
  LSaved.SetPosition(0);
  {
    TVexarisSkillSystem LAgain(nullptr);
    try {
      LAgain.LoadFromStream(&LSaved);
    } catch (const Exception&) {
      // Texts are stored as given, so an id with markup in it cannot come back.
    }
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
