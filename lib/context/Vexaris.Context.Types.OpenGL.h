#pragma once
// OpenGL values of the context's blend enumerations and the error drain every GL unit uses.
#include <cstdint>

#include "context/Vexaris.Context.Types.h"

namespace Vexaris {

std::uint32_t BlendFactorToGL(TBlendFactor AValue);
std::uint32_t BlendEquationToGL(TBlendEquationFunc AValue);

}  // namespace Vexaris
