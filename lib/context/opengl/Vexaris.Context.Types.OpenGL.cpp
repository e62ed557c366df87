/*
 * Translates the blend enumerations into GL constants and empties GL's error queue. Values outside
 * an enumeration fall back to GL_ONE or GL_FUNC_ADD.
 */
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"

#include "gfx/opengl/GLDispatch.h"

namespace Vexaris {

std::uint32_t BlendFactorToGL(TBlendFactor AValue) {
  switch (AValue) {
    case bfZero: return GL_ZERO;
    case bfOne: return GL_ONE;
    case bfSrcColor: return GL_SRC_COLOR;
    case bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case bfSrcAlpha: return GL_SRC_ALPHA;
    case bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case bfDstAlpha: return GL_DST_ALPHA;
    case bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case bfDstColor: return GL_DST_COLOR;
    case bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
  }
  return GL_ONE;
}

std::uint32_t BlendEquationToGL(TBlendEquationFunc AValue) {
  switch (AValue) {
    case befAdd: return GL_FUNC_ADD;
    case befSubtract: return GL_FUNC_SUBTRACT;
    case befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case befMin: return GL_MIN;
    case befMax: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

std::uint32_t DrainGLErrors() {
  std::uint32_t Result = 0;
  if (!GLEntryAvailable(TGLFunc::glGetError)) return 0;
  // The limit ends the loop even if the driver keeps reporting an error, as can happen without a
  // current context.
  for (int I = 0; I < 16; ++I) {
    const std::uint32_t Code = gl.glGetError();
    if (Code == 0) break;
    // The combined value serves as a yes-or-no answer: 0x0500 and 0x0502 merge into 0x0502, hiding
    // the first.
    Result |= Code;
  }
  return Result;
}

}  // namespace Vexaris
