// A program whose first form call reads a form, in a process of its own so that nothing made or
// registered a class before: the platform's form, then a scene's material sources and camera, whose
// classes the material and scene libraries register and no object made so far did. Exits non-zero
// on a failed check, naming it.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/Exceptions.h"
#include "materials/Vexaris.Material.Layered.h"
#include "scene/Vexaris.Camera.h"
#include "ui/FormStreaming.h"
#include "ui/Forms.h"

namespace {

int Failures = 0;

void Check(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "failed: %s\n", AWhat);
  ++Failures;
}

}  // namespace

int main() {
  using namespace Vexaris;
  try {
    // What the program's start does before any form: the OpenGL unit's initialisation, which sets
    // the graphics classes a material source's images are made with. It registers no form class.
    RegisterContextOpenGLLinux();
    std::unique_ptr<TComponent> LForm(CreateComponentFromText("object F: TForm\nend", nullptr));
    Check(dynamic_cast<TForm*>(LForm.get()) != nullptr, "the first form read is a TForm");
    Check(LForm && LForm->Name() == "F", "the first form read keeps its name");

    std::unique_ptr<TComponent> LScene(CreateComponentFromText(R"(object G: TForm
  object Layers: TVexarisLayeredMaterialSource
    Materials = <
      item
        DisplayName = 'Coat'
        Material = Paint
      end>
  end
  object Paint: TVexarisDefaultMaterialSource
    Color = claRed
  end
  object Camera1: TVexarisCamera
    FOV = 60.0
  end
end
)",
                                                               nullptr));
    auto* LLayers = dynamic_cast<TVexarisLayeredMaterialSource*>(LScene->FindComponent("Layers"));
    auto* LPaint = dynamic_cast<TVexarisDefaultMaterialSource*>(LScene->FindComponent("Paint"));
    Check(LPaint != nullptr && LPaint->Color() == 0xFFFF0000, "the scene's material source is read with its colour");
    Check(LLayers != nullptr && LLayers->Materials()->Count() == 1 && LLayers->Materials()->Items(0)->Material() == LPaint,
          "the layered source's layer is read and finds its material");
    auto* LCamera = dynamic_cast<TVexarisCamera*>(LScene->FindComponent("Camera1"));
    Check(LCamera != nullptr && LCamera->FOV() == 60.0f, "the scene's camera is read");
  } catch (const Exception& E) {
    std::fprintf(stderr, "failed: %s\n", E.Message().c_str());
    return 1;
  }
  if (Failures == 0) std::printf("the first form calls read their forms\n");
  return Failures == 0 ? 0 : 1;
}
