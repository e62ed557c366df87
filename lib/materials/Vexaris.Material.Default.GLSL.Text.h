#pragma once
// Private to the GLSL unit: how its nodes write text.
#include <string>
#include <string_view>

#include "materials/Vexaris.Material.Default.Nodes.h"

namespace Vexaris::GLSLText {

// Appends AText with every line feed written as CR LF (the programs' line end).
inline void Append(std::string& AOut, std::string_view AText) {
  std::size_t LStart = 0;
  for (std::size_t LPos = AText.find('\n'); LPos != std::string_view::npos; LPos = AText.find('\n', LStart)) {
    AOut.append(AText.data() + LStart, LPos - LStart);
    AOut += "\r\n";
    LStart = LPos + 1;
  }
  AOut.append(AText.data() + LStart, AText.size() - LStart);
}

// The texture coordinate a fragment samples with: the tiled local when texturing declares it,
// else the interpolated one.
inline const char* FragmentUV(const TVexarisNodeBuilder* ABuilder) {
  return ABuilder && ABuilder->Defined("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

// One of the ten tone-mapping defines is set.
bool AnyToneMapping(const TVexarisNodeBuilder* ABuilder);

// The shadow factor of the lit merges: the mean of the lights' shadow terms, so that each light
// darkens its share (the sum of several lights would always clamp to fully lit).
inline void AppendShadowMerge(std::string& AOut) {
  Append(AOut,
         "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum / max(float(_LightsCount), 1.0), 0.0, 1.0);\n"
         "  LOCALS.SumColor *= LOCALS.ShadowSum;\n");
}

}  // namespace Vexaris::GLSLText
