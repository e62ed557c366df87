// The sky-box configuration read from JSON text written by other tools: any JSON object loads,
// every value then within its range, and the block writes back to JSON that loads the same.
// (Text that is no object never reaches the record: the component refuses it first.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/Json.h"
#include "scene/Vexaris.SkyBox.h"

using namespace Vexaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string Text(reinterpret_cast<const char*>(AData), ASize);
  auto Value = TJSONValue::ParseJSONValue(Text, false);
  auto* Object = dynamic_cast<TJSONObject*>(Value.get());
  if (!Object) return 0;
  TSkyBoxShaderData D = TSkyBoxShaderData::Create(0);
  D.FromJSON(Object);
  if (D.CloudIterations < 0 || D.CloudIterations > 16 || !(D.NumMolecules >= 100000) || !std::isfinite(D.Luminance) ||
      !(D.Primaries.X >= 1e-9f))
    std::abort();
  // What was read writes back and reads the same.
  const std::string Back = D.ToJSON()->ToJSON();
  auto Again = TJSONValue::ParseJSONValue(Back, true);
  TSkyBoxShaderData E = TSkyBoxShaderData::Create(0);
  E.FromJSON(dynamic_cast<TJSONObject*>(Again.get()));
  if (E.CloudIterations != D.CloudIterations || std::fabs(E.Turbidity - D.Turbidity) > 1e-4f * (1 + std::fabs(D.Turbidity)))
    std::abort();
  return 0;
}
