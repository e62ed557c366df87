// Loads any bytes as a form of the platform's classes; whatever loads must write out and load
// again into a fresh form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gfx/Controls3D.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace {

// A form whose handlers the text may name.
class TFuzzForm : public Vexaris::TForm {
public:
  explicit TFuzzForm(Vexaris::TComponent* AOwner) : TForm(AOwner) {}
  Vexaris::TCamera* Camera1 = nullptr;
  void Handler(Vexaris::TObject*) {}
};

void Register() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  Vexaris::RegisterPlatformClasses();
  Vexaris::TReflection::RegisterClass<TFuzzForm, Vexaris::TForm>()
      .Field("Camera1", &TFuzzForm::Camera1)
      .Method("Handler", &TFuzzForm::Handler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Register();
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  std::string written;
  {
    TFuzzForm form(nullptr);
    try {
      Vexaris::LoadComponentFromText(&form, text);
    } catch (const Vexaris::Exception&) {
      return 0;
    }
    written = Vexaris::WriteComponentText(&form);
  }
  TFuzzForm again(nullptr);
  try {
    Vexaris::LoadComponentFromText(&again, written);
  } catch (const Vexaris::Exception&) {
    std::abort();
  }
  return 0;
}
