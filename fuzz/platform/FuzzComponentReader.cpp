// Loads any bytes as a form holding any streamable class of the framework; whatever loads must
// write out, load again into a fresh form and write out to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "assets/Vexaris.AssetsManager.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "gfx/Controls3D.h"
#include "input/Vexaris.Controller.Input.Units.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.h"
#include "models/Vexaris.Model.h"
#include "os/XInput.h"
#include "scene/Vexaris.Control.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace {

using namespace Vexaris;

// A form with the fields and handlers the demo's form and the tests' texts name.
class TFuzzForm : public TForm {
public:
  explicit TFuzzForm(TComponent* AOwner) : TForm(AOwner) {}
  TComponent* VexarisViewport1 = nullptr;
  TComponent* Dummy1 = nullptr;
  TComponent* Camera1 = nullptr;
  TComponent* Light1 = nullptr;
  TComponent* VexarisCube1 = nullptr;
  TComponent* Cube1 = nullptr;
  TComponent* VexarisInputController1 = nullptr;
  TComponent* Timer1 = nullptr;
  TComponent* Label1 = nullptr;
  TComponent* Label2 = nullptr;
  TComponent* CheckBox1 = nullptr;
  TComponent* CheckBox2 = nullptr;
  void Handler(TObject*) {}
};

void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    // The headless OpenGL context: cubes, sky boxes and viewports make their buffers and passes as
    // they are read, so without it every form that holds one stops at its read.
    RegisterContextOpenGLLinux();
    RegisterPlatformClasses();
    RegisterSceneClasses();
    RegisterModelClasses();
    InitializeMaterialUnits();
    InitializeMaterialBehaviourUnit();
    InitializeInputUnits();
    InitializeVexarisDialogueSystem();
    InitializeVexarisInventory();
    InitializeVexarisSkillSystem();
    InitializeAssetsManagerUnit();
    // Held for the process: every input controller read would otherwise start and stop the
    // platform's pad subsystem again.
    static const TXInputLibrary PadLibrary = XInputLoadLibrary();
    (void)PadLibrary;
    auto& Form = TReflection::RegisterClass<TFuzzForm, TForm>();
    using TField = TComponent* TFuzzForm::*;
    const std::pair<const char*, TField> Fields[] = {
        {"VexarisViewport1", &TFuzzForm::VexarisViewport1},
        {"Dummy1", &TFuzzForm::Dummy1},
        {"Camera1", &TFuzzForm::Camera1},
        {"Light1", &TFuzzForm::Light1},
        {"VexarisCube1", &TFuzzForm::VexarisCube1},
        {"Cube1", &TFuzzForm::Cube1},
        {"VexarisInputController1", &TFuzzForm::VexarisInputController1},
        {"Timer1", &TFuzzForm::Timer1},
        {"Label1", &TFuzzForm::Label1},
        {"Label2", &TFuzzForm::Label2},
        {"CheckBox1", &TFuzzForm::CheckBox1},
        {"CheckBox2", &TFuzzForm::CheckBox2}};
    for (const auto& [Name, Field] : Fields) Form.Field(Name, Field);
    for (const char* Name : {"Handler", "FormCreate", "Timer1Timer", "CheckBox1Change"})
      Form.Method(Name, &TFuzzForm::Handler);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Register();
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  // Read, write, read, write: whatever reads writes (no exception escapes the writer), the text
  // written reads back, and writing what was read back gives the same text.
  std::string written;
  {
    TFuzzForm form(nullptr);
    try {
      LoadComponentFromText(&form, text);
    } catch (const Exception&) {
      return 0;
    }
    written = WriteComponentText(&form);
  }
  TFuzzForm again(nullptr);
  try {
    LoadComponentFromText(&again, written);
  } catch (const Exception&) {
    std::abort();
  }
  if (WriteComponentText(&again) != written) std::abort();
  return 0;
}
