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
  TJsonStreamReader Reader(AJsonObject);
  TJsonStringWriter Writer;
  Writer.SetFormatting(TJsonFormatting::Indented);
  Writer.WriteToken(Reader);
  return std::move(Writer.FOutput->Builder);
}

int JSONTextDepth(std::string_view AText) {
  int Depth = 0, Deepest = 0;
  bool InString = false;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (InString) {
      if (C == '\\') ++I;  // the escaped character cannot end the string
      else if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '{' || C == '[') {
      Deepest = std::max(Deepest, ++Depth);
    } else if (C == '}' || C == ']') {
      --Depth;
    }
  }
  return Deepest;
}

}  // namespace Vexaris
