#pragma once
// Stands in for the platform's shader manager: the registry of named shader stages that materials
// build their programs from. The manager owns every registered stage until it is unregistered.
#include <memory>
#include <string>
#include <vector>

#include "gfx/ContextShader.h"

namespace Vexaris {

class TShaderManager {
public:
  // A new stage under AName; a stage already registered under that name is replaced (and freed),
  // so a name always means the latest code. The result stays valid until it is unregistered or
  // replaced.
  static TContextShader* RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                const std::string& AOriginalSource,
                                                std::vector<TContextShaderSource> ASources);
  // Takes over a stage made elsewhere (one taken out with ExtractShader) under its own name,
  // replacing what is registered under that name; nothing for nullptr.
  static TContextShader* RegisterShader(std::unique_ptr<TContextShader> AShader);
  // Frees the stage (and its platform handle); nothing for nullptr or a stage not registered here.
  static void UnregisterShader(TContextShader* AShader);
  // Takes the stage out without freeing it (its platform handle stays); nullptr when it is not
  // registered here.
  static std::unique_ptr<TContextShader> ExtractShader(TContextShader* AShader);
  // nullptr when no stage has that name.
  static TContextShader* FindShader(const std::string& AName);
  static int ShaderCount();
  // Stages registered since the process started (replacements included).
  static long long RegistrationCount();
};

}  // namespace Vexaris
