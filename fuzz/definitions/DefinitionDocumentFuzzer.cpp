// Reads any bytes as a definition document. Malformed content may raise the framework's
// exceptions, nothing else; whatever was read must write out, and the written text must parse
// and read again without crashing. Its metadata repeats no pair and writes the same pairs again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace {

// The written text, the metadata's pairs, and whether the read took the whole document.
struct TWritten {
  std::string Document;
  std::string MetaData;
  bool Complete = false;
};

void ReadDocument(std::string_view AText, TWritten* AWritten) {
  auto value = Vexaris::TJSONValue::ParseJSONValue(AText);
  const auto* object = dynamic_cast<const Vexaris::TJSONObject*>(value.get());
  if (!object) return;
  Vexaris::TModelDef model;
  bool complete = true;
  try {
    model.FromJSON(object);
  } catch (const Vexaris::Exception&) {
    // Refused content: what was read so far must still write out below.
    complete = false;
  }
  const auto json = model.ToJSON();
  const std::string written = json->Format();
  if (!Vexaris::TJSONValue::ParseJSONValue(written)) std::abort();
  model.GetSize();
  const auto* meta = json->Get<Vexaris::TJSONObject>("MetaData");
  if (!meta) std::abort();
  // Tags are unique by name, so a pair written twice with the same value can only be the
  // object's own "Type" or "Id" repeated from its tags.
  for (std::size_t i = 0; i < meta->Count(); ++i)
    for (std::size_t k = i + 1; k < meta->Count(); ++k)
      if (meta->Pairs(i)->JsonString() == meta->Pairs(k)->JsonString() &&
          meta->Pairs(i)->JsonValue()->ToJSON() == meta->Pairs(k)->JsonValue()->ToJSON())
        std::abort();
  // The pairs in name order: a tag named "Type" or "Id" that follows other tags moves up to the
  // base pair's place when read, so only the order of the pairs may change.
  std::vector<std::string> pairs;
  for (const auto& pair : *meta) pairs.push_back(pair.JsonString() + '\n' + pair.JsonValue()->ToJSON());
  std::stable_sort(pairs.begin(), pairs.end());
  std::string sorted;
  for (const std::string& pair : pairs) sorted += pair + '\n';
  *AWritten = {written, sorted, complete};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Vexaris::Log::SetSink([](const std::string&) {});
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  TWritten written;
  ReadDocument(text, &written);
  if (written.Document.empty()) return 0;
  TWritten again;
  ReadDocument(written.Document, &again);
  if (again.Complete && again.MetaData != written.MetaData) std::abort();
  return 0;
}
