// The game library's classes a form may hold: the dialogue, skill and inventory systems.
#include <mutex>

#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "rtl/ClassRegistry.h"

namespace Vexaris {

namespace {
// Once a process: a system finalised stays unregistered.
void RegisterGameClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    InitializeVexarisDialogueSystem();
    InitializeVexarisSkillSystem();
    InitializeVexarisInventory();
  });
}
}  // namespace

// A program that links the game library finds the systems' classes at its first look-up.
VEXARIS_CLASS_REGISTRAR(VexarisGameRegistrar, RegisterGameClasses)

}  // namespace Vexaris
