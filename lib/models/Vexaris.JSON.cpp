#include "models/Vexaris.JSON.h"

#include <algorithm>

namespace Vexaris {

TJsonStringWriter::TJsonStringWriter() : TJsonStringWriter(std::make_unique<TOutput>()) {}

TJsonStringWriter::TJsonStringWriter(std::unique_ptr<TOutput> AOutput)
    : TJsonTextWriter(*(AOutput->Writer = std::make_unique<TStringWriter>(AOutput->Builder))),
      FOutput(std::move(AOutput)),
      FStringWriter(FOutput->Writer.get()) {}

TJsonStringWriter::~TJsonStringWriter() = default;

namespace Detail {

TJsonStreamInput::TJsonStreamInput(const TJSONObject* AJsonObject) {
  // The object's compact text, owned by the text reader (documents run to hundreds of MB: no
  // further copy).
  FStreamReader = std::make_unique<TStringReader>(AJsonObject ? AJsonObject->ToJSON() : std::string("{}"));
}

}  // namespace Detail

TJsonStreamReader::TJsonStreamReader(const TJSONObject* AJsonObject)
    : Detail::TJsonStreamInput(AJsonObject), TJsonTextReader(*FStreamReader) {}

TJsonStreamReader::~TJsonStreamReader() = default;

std::string BeautifyJSON(const TJSONObject* AJsonObject) {
  // Straight from the tree (the token writer's layout); nesting beyond what the token reader
  // allows goes the token path, which reports it.
  if (AJsonObject && JSONDepth(*AJsonObject) <= TJSONValue::MaxDepth) return AJsonObject->Format(4);
  TJsonStreamReader Reader(AJsonObject);
  TJsonStringWriter Writer;
  Writer.SetFormatting(TJsonFormatting::Indented);
  Writer.WriteToken(Reader);
  return std::move(Writer.FOutput->Builder);
}

}  // namespace Vexaris
