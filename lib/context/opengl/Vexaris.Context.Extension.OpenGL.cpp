#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Extension.OpenGL.h"

#include <algorithm>

#include "context/Vexaris.Context.Types.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

const TExtensionsClassOf<TOpenGLExtensions> OpenGLExtensionsClass;

}  // namespace

std::vector<std::string> TOpenGLExtensions::SplitExtensionString(const std::string& AText) {
  std::vector<std::string> names;
  // The list is filled by two runs of the same split, so every name is there twice.
  for (int run = 0; run < 2; ++run) {
    std::string rest = AText;
    while (true) {
      const std::size_t blank = rest.find(' ');
      if (blank != std::string::npos) {
        names.push_back(rest.substr(0, blank));
        rest.erase(0, blank + 1);
        continue;
      }
      if (!rest.empty()) names.push_back(rest);
      break;
    }
  }
  // Sorted without regard to case, like the case-insensitive list it fills.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& A, const std::string& B) { return LowerCase(A) < LowerCase(B); });
  return names;
}

void TOpenGLExtensions::ReadExtensions() {
  const std::string text = GLString(GL_EXTENSIONS);
  // A pending error means the string cannot be trusted: leave the list empty.
  if (HasGLErrors()) return;
  for (const std::string& name : SplitExtensionString(text)) AddExtension(name);
  FRenderer = GLString(GL_RENDERER);
  FRenderer = UpperCase(FRenderer);
}

void InitializeContextExtensionOpenGL() { ExtensionsClass = &OpenGLExtensionsClass; }
void FinalizeContextExtensionOpenGL() { ExtensionsClass = nullptr; }

}  // namespace Vexaris
