#pragma once
// Writes trees of the JSON object model as BSON documents (through libbson), and reads BSON
// documents back into the object model.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Json.h"

namespace Vexaris {

class TStream;

class TVexarisBSONWriter {
public:
  explicit TVexarisBSONWriter(TStream* pStream);
  ~TVexarisBSONWriter();
  TVexarisBSONWriter(const TVexarisBSONWriter&) = delete;
  TVexarisBSONWriter& operator=(const TVexarisBSONWriter&) = delete;

  // At top level pObject is the document, written to the stream once complete; nested, it is an
  // embedded document under the pending element name.
  void WriteJsonObject(const TJSONObject* pObject);
  void WriteJsonArray(const TJSONArray* pArray);
  void WriteJsonValue(const TJSONValue* pValue);
  // A value's payload alone, without type byte and element name, straight to the stream.
  void WriteRawJsonValue(const TJSONValue* pValue);

private:
  struct TState;
  TStream* FStream;
  std::unique_ptr<TState> FState;
};

// Numbers: a floating-point text becomes a BSON double, except an integer text whose value lies
// beyond 2^53 (a double would change it) and fits 64 bits, which becomes an int64. An integer text
// beyond 64 bits that no double holds exactly is refused ("failed to write bson data: integer %s
// does not fit 64 bits").

// Deepest nesting of documents and arrays (the top-level document counts one) a BSON body may
// have, the same as for JSON text: the writer refuses deeper trees ("failed to write bson data:
// nesting too deep"), the reader deeper documents.
constexpr int BSONMaxDepth = TJSONValue::MaxDepth;

// The BSON document of ASize bytes as a JSON object tree. Malformed data (sizes that do not match
// the bytes, bad UTF-8, nesting beyond BSONMaxDepth, element types without JSON form) raises
// Exception "failed to read bson data" followed by the reason.
// With ALimit at zero or above, the values made are charged as the JSON reader charges them
// (JSONCharge), and beyond ALimit reading stops with EJSONLimitExceeded.
std::unique_ptr<TJSONObject> BSONToJSON(const std::uint8_t* AData, std::size_t ASize, std::int64_t ALimit = -1);

}  // namespace Vexaris
