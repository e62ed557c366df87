#include "models/Vexaris.JSON.h"

namespace Vexaris {

TJsonStringWriter::TJsonStringWriter() : TJsonStringWriter(std::make_unique<TOutput>()) {}

TJsonStringWriter::TJsonStringWriter(std::unique_ptr<TOutput> AOutput)
    : TJsonTextWriter(*(AOutput->Writer = std::make_unique<TStringWriter>(AOutput->Builder))),
      FOutput(std::move(AOutput)),
      FStringWriter(FOutput->Writer.get()) {}

TJsonStringWriter::~TJsonStringWriter() = default;

namespace Detail {

TJsonStreamInput::TJsonStreamInput(const TJSONObject* AJsonObject) {
  // The object's compact text; the reader owns the stream holding it.
  auto Stream = std::make_unique<TStringStream>(AJsonObject ? AJsonObject->ToJSON() : std::string("{}"));
  FStreamReader = std::make_unique<TStreamReader>(Stream.get(), true);
  Stream.release();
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
  return Writer.ToString();
}

}  // namespace Vexaris
