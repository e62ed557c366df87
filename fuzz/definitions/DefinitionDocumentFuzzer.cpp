// Reads any bytes as a definition document. Malformed content may raise the framework's
// exceptions, nothing else; whatever was read must write out, and the written text must parse
// and read again without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace {

void ReadDocument(std::string_view AText, std::string* AWritten) {
  auto value = Vexaris::TJSONValue::ParseJSONValue(AText);
  const auto* object = dynamic_cast<const Vexaris::TJSONObject*>(value.get());
  if (!object) return;
  Vexaris::TModelDef model;
  try {
    model.FromJSON(object);
  } catch (const Vexaris::Exception&) {
    // Refused content: what was read so far must still write out below.
  }
  const std::string written = model.ToJSON()->Format();
  if (!Vexaris::TJSONValue::ParseJSONValue(written)) std::abort();
  model.GetSize();
  if (AWritten) *AWritten = written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Vexaris::Log::SetSink([](const std::string&) {});
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  std::string written;
  ReadDocument(text, &written);
  if (!written.empty()) ReadDocument(written, nullptr);
  return 0;
}
