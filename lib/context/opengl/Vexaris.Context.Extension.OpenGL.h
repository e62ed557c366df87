#pragma once
// The extension list as the OpenGL driver reports it.
#include "context/Vexaris.Context.Extension.h"

namespace Vexaris {

class TOpenGLExtensions : public TExtensions {
public:
  void ReadExtensions() override;
  // The splitting of a driver's extension string (every name twice, sorted), kept separate so
  // the rule can be checked against any text.
  static std::vector<std::string> SplitExtensionString(const std::string& AText);
};

// Unit initialisation and finalisation: set and reset ExtensionsClass.
void InitializeContextExtensionOpenGL();
void FinalizeContextExtensionOpenGL();

}  // namespace Vexaris
