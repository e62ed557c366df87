#pragma once
// JSON helpers of the model files: adapters of the streaming JSON reader and writer, and the
// indented form of a JSON object.
#include <memory>
#include <string>

#include "rtl/Json.h"
#include "rtl/JsonStreams.h"

namespace Vexaris {

// A streaming JSON writer into a string of its own (member names quoted, four blanks per level
// when formatting is on).
class TJsonStringWriter : public TJsonTextWriter {
public:
  TJsonStringWriter();
  ~TJsonStringWriter() override;
  // The text written so far.
  std::string ToString() const { return FStringWriter->ToString(); }

private:
  friend std::string BeautifyJSON(const TJSONObject* AJsonObject);
  // Made before the base writer, which writes into them.
  struct TOutput {
    std::string Builder;
    std::unique_ptr<TStringWriter> Writer;
  };
  explicit TJsonStringWriter(std::unique_ptr<TOutput> AOutput);
  std::unique_ptr<TOutput> FOutput;
  TStringWriter* FStringWriter;
};

namespace Detail {
// The reader's in-memory copy of the object's text, made before the base reader reads it.
struct TJsonStreamInput {
  explicit TJsonStreamInput(const TJSONObject* AJsonObject);
  std::unique_ptr<TStringReader> FStreamReader;
};
}  // namespace Detail

// A streaming JSON reader over the text of one object (a nil object reads as {}).
class TJsonStreamReader : private Detail::TJsonStreamInput, public TJsonTextReader {
public:
  explicit TJsonStreamReader(const TJSONObject* AJsonObject);
  ~TJsonStreamReader() override;
};

// AJsonObject as indented text: four blanks per level, one member or element per line (nil
// gives {}).
std::string BeautifyJSON(const TJSONObject* AJsonObject);

}  // namespace Vexaris
