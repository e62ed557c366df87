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

namespace {

// The compact text of a tree indented as the token writer indents it (four spaces a level, ": "
// after a name, empty containers as "{}" and "[]"), in one pass over the text: the text comes from
// the tree's own writer, so its strings and numbers are copied as they stand. False when the
// nesting goes deeper than the token reader allows (that path then reports it).
bool IndentCompactText(std::string_view AText, std::string& AOut) {
  AOut.reserve(AText.size() + AText.size() / 2);
  int Depth = 0;
  const std::size_t Size = AText.size();
  auto NewLine = [&](int ALevel) {
    AOut += '\n';
    AOut.append(std::size_t(ALevel) * 4, ' ');
  };
  for (std::size_t I = 0; I < Size; ++I) {
    const char C = AText[I];
    switch (C) {
      case '"': {
        std::size_t J = I + 1;
        while (J < Size && AText[J] != '"') J += AText[J] == '\\' ? 2 : 1;
        J = std::min(J, Size - 1);
        AOut.append(AText.data() + I, J + 1 - I);
        I = J;
        break;
      }
      case '{':
      case '[':
        if (Depth >= TJSONValue::MaxDepth) return false;
        AOut += C;
        if (I + 1 < Size && (AText[I + 1] == '}' || AText[I + 1] == ']')) {
          AOut += AText[++I];
        } else {
          NewLine(++Depth);
        }
        break;
      case '}':
      case ']':
        NewLine(--Depth);
        AOut += C;
        break;
      case ',':
        AOut += ',';
        NewLine(Depth);
        break;
      case ':': AOut += ": "; break;
      default: {
        // A number or a literal, up to the next delimiter.
        std::size_t J = I + 1;
        while (J < Size && AText[J] != ',' && AText[J] != ']' && AText[J] != '}' && AText[J] != ':') ++J;
        AOut.append(AText.data() + I, J - I);
        I = J - 1;
        break;
      }
    }
  }
  return true;
}

}  // namespace

std::string BeautifyJSON(const TJSONObject* AJsonObject) {
  if (AJsonObject) {
    std::string Indented;
    if (IndentCompactText(AJsonObject->ToJSON(), Indented)) return Indented;
  }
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
