// Parses any bytes as JSON; whatever parses must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtl/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  auto value = Vexaris::TJSONValue::ParseJSONValue(text);
  if (!value) return 0;
  const std::string written = value->ToJSON();
  auto again = Vexaris::TJSONValue::ParseJSONValue(written);
  if (!again || again->ToJSON() != written) std::abort();
  // The beautified and the pure-ASCII forms read back to the same value.
  auto beautified = Vexaris::TJSONValue::ParseJSONValue(value->Format());
  if (!beautified || beautified->ToJSON() != written) std::abort();
  auto ascii = Vexaris::TJSONValue::ParseJSONValue(value->ToJSON({Vexaris::TJSONOutputOption::EncodeAbove127}));
  if (!ascii || ascii->ToJSON() != written) std::abort();
  return 0;
}
