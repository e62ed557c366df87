#pragma once
// OpenGL values of the context's blend enumerations and the error drain every GL unit uses.
#include <cstdint>

#include "context/Vexaris.Context.Types.h"

namespace Vexaris {

std::uint32_t BlendFactorToGL(TBlendFactor AValue);
std::uint32_t BlendEquationToGL(TBlendEquationFunc AValue);

// glGetError until it answers 0 or 16 codes were read; the OR of the codes read. 0 while no
// graphics context is loaded.
std::uint32_t DrainGLErrors();
inline bool HasGLErrors() { return DrainGLErrors() != 0; }

}  // namespace Vexaris
