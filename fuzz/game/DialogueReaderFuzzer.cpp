// Feeds arbitrary bytes to the dialogue reader; whatever loads is written, read again, written
// again and run. The writer writes all the model holds, so the two written texts are the same
// exactly when the second read kept everything the first one found.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/Threads.h"
#include "GameFuzzing.h"
#include "game/Vexaris.Utils.Dialogue.Reader.h"
#include "game/Vexaris.Utils.Dialogue.System.h"

namespace {

using namespace Vexaris;

// Visits up to ABudget items in pre-order.
template <class F>
void ForItems(TVexarisDialogueParentItem* AParent, int& ABudget, const F& AVisit) {
  for (int i = 0; i < AParent->Items()->Count() && ABudget > 0; ++i) {
    TVexarisDialogueItem* LItem = AParent->Items()->Items(i);
    --ABudget;
    AVisit(LItem);
    ForItems(LItem, ABudget, AVisit);
  }
}

void Run(TVexarisDialogueSystem& ASystem) {
  for (int d = 0; d < ASystem.Dialogues()->Count(); ++d) {
    TVexarisDialogue* LDialogue = ASystem.Dialogues()->Items(d);
    try {
      LDialogue->Start();
      const TVexarisDialogueItemArray LTop = LDialogue->GetAvailableItems();
      if (!LTop.empty()) LDialogue->StartItem(LTop.front());
      LDialogue->Pause();
      LDialogue->Pause();
      LDialogue->Skip(false);
      // Let every display time run out once.
      int LBudget = 200;
      ForItems(LDialogue, LBudget, [&](TVexarisDialogueItem* AItem) {
        try {
          AItem->DoOnExecTimer();
          if (AItem->Kind() == TVexarisDialogueItemKind::Answer) LDialogue->SelectItem(AItem);
        } catch (const Exception&) {
        }
      });
      LDialogue->Stop();
    } catch (const Exception&) {
    }
  }
}

// The same with callbacks that free what called them, chosen by the data: an item whose id
// starts with "x" is freed when it ends, a dialogue whose id starts with "x" clears all the
// dialogues when it stops.
void RunFreeing(TVexarisDialogueSystem& ASystem) {
  ASystem.SetOnEndDialogueItem([](TVexarisDialogueItem* AItem) {
    // An item being freed is out of its collection already.
    if (AItem->Collection() && StartsText("x", AItem->Ident())) delete AItem;
  });
  ASystem.SetOnStopDialogue([&ASystem](TVexarisDialogue* ADialogue) {
    if (StartsText("x", ADialogue->Ident())) ASystem.ClearDialogues();
  });
  for (int d = 0; d < ASystem.Dialogues()->Count(); ++d) {
    TVexarisDialogue* LDialogue = ASystem.Dialogues()->Items(d);
    const std::weak_ptr<const bool> LLife = LDialogue->Life();
    try {
      LDialogue->Start();
      for (int LStep = 0; LStep < 50 && !LLife.expired(); ++LStep) {
        TVexarisDialogueItem* LCurrent = LDialogue->CurrentItem();
        if (!LCurrent) {
          const TVexarisDialogueItemArray LTop = LDialogue->GetAvailableItems();
          if (LTop.empty()) break;
          LDialogue->StartItem(LTop.front());
          continue;
        }
        LCurrent->DoOnExecTimer();
        if (!LLife.expired()) LDialogue->Skip(true);
      }
      if (!LLife.expired()) LDialogue->Stop();
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Fuzzing::InitGameHarness();
  TStringStream LStream(std::string(reinterpret_cast<const char*>(AData), ASize));
  TVexarisDialogueReader LReader;
  std::unique_ptr<TVexarisDialogueSystem> LSystem;
  try {
    LSystem = LReader.LoadFromStream(&LStream);
  } catch (const Exception&) {
    return 0;
  }
  // What was read must write and read back.
  TStringStream LSaved;
  LSystem->SaveToStream(&LSaved);
  LSaved.SetPosition(0);
  std::unique_ptr<TVexarisDialogueSystem> LAgain;
  try {
    LAgain = LReader.LoadFromStream(&LSaved);
  } catch (const Exception&) {
    __builtin_trap();
  }
  TStringStream LSavedAgain;
  LAgain->SaveToStream(&LSavedAgain);
  if (LSavedAgain.DataString() != LSaved.DataString()) __builtin_trap();
  Run(*LSystem);
  RunFreeing(*LAgain);
  return 0;
}
