#pragma once
// Registers every component class the libraries can put in a form, as a program linking them all
// has them registered.

#include "assets/Vexaris.AssetsManager.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "input/Vexaris.Controller.Input.h"
#include "models/Vexaris.Model.h"
#include "ui/FormStreaming.h"

namespace Vexaris::Testing {

inline void RegisterEveryFormClass() {
  RegisterModelClasses();
  InitializeVexarisDialogueSystem();
  InitializeVexarisSkillSystem();
  InitializeVexarisInventory();
  InitializeVexarisControllerInput();
  InitializeAssetsManagerUnit();
  RegisterPlatformClasses();
}

}  // namespace Vexaris::Testing
