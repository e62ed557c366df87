// Reads any bytes as form text; whatever reads must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/FormStreaming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  std::unique_ptr<Vexaris::TFormObject> form;
  try {
    form = Vexaris::ReadFormText(text);
  } catch (const Vexaris::EParserError&) {
    return 0;
  }
  const std::string written = Vexaris::WriteFormText(*form);
  std::unique_ptr<Vexaris::TFormObject> again;
  try {
    again = Vexaris::ReadFormText(written);
  } catch (const Vexaris::EParserError&) {
    std::abort();
  }
  if (Vexaris::WriteFormText(*again) != written) std::abort();
  return 0;
}
