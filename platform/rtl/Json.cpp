#include "rtl/Json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/Format.h"

namespace Vexaris {

namespace {

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumberText(std::string_view AText) {
  std::size_t i = 0;
  const std::size_t n = AText.size();
  auto digit = [&](std::size_t k) { return k < n && AText[k] >= '0' && AText[k] <= '9'; };
  if (i < n && AText[i] == '-') ++i;
  if (!digit(i)) return false;
  if (AText[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && AText[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (AText[i] == 'e' || AText[i] == 'E')) {
    ++i;
    if (i < n && (AText[i] == '+' || AText[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

template <class T>
T IntegerOf(const std::string& AText) {
  T value{};
  const char* first = AText.data();
  const char* last = first + AText.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) {
    throw EConvertError("'" + AText + "' is not a valid integer value");
  }
  return value;
}

// Builds the tree from the SAX events; containers wait on a stack so nothing recurses.
class TTreeBuilder {
public:
  bool Null() { return Put(std::make_unique<TJSONNull>()); }
  bool Bool(bool b) { return Put(std::make_unique<TJSONBool>(b)); }
  bool Int(int) { return false; }  // numbers arrive as raw text
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* AStr, rapidjson::SizeType ALength, bool) {
    return Put(TJSONNumber::FromText(std::string_view(AStr, ALength)));
  }
  bool String(const char* AStr, rapidjson::SizeType ALength, bool) {
    if (!CheckUnicode(AStr, ALength)) return false;
    return Put(std::make_unique<TJSONString>(std::string(AStr, ALength)));
  }
  bool StartObject() { return Open(std::make_unique<TJSONObject>()); }
  bool Key(const char* AStr, rapidjson::SizeType ALength, bool) {
    if (!CheckUnicode(AStr, ALength)) return false;
    FStack.back().Key.assign(AStr, ALength);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(std::make_unique<TJSONArray>()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool DepthExceeded() const { return FDepthExceeded; }
  bool LoneSurrogate() const { return FLoneSurrogate; }
  std::unique_ptr<TJSONValue> TakeResult() { return std::move(FResult); }

private:
  struct TFrame {
    std::unique_ptr<TJSONValue> Container;
    std::string Key;
  };

  bool Put(std::unique_ptr<TJSONValue> AValue) {
    if (FStack.empty()) {
      FResult = std::move(AValue);
      return true;
    }
    TFrame& top = FStack.back();
    if (auto* obj = dynamic_cast<TJSONObject*>(top.Container.get())) {
      obj->AddPair(std::move(top.Key), std::move(AValue));
      top.Key.clear();
    } else {
      static_cast<TJSONArray*>(top.Container.get())->Add(std::move(AValue));
    }
    return true;
  }
  bool Open(std::unique_ptr<TJSONValue> AContainer) {
    if (static_cast<int>(FStack.size()) >= TJSONValue::MaxDepth) {
      FDepthExceeded = true;
      return false;
    }
    FStack.push_back({std::move(AContainer), {}});
    return true;
  }
  bool Close() {
    std::unique_ptr<TJSONValue> done = std::move(FStack.back().Container);
    FStack.pop_back();
    return Put(std::move(done));
  }

  // The text itself is validated UTF-8, but a \uD800..\uDFFF escape without its partner decodes
  // to a surrogate, which no UTF-8 text may hold (our own writer could not read it back).
  bool CheckUnicode(const char* AStr, rapidjson::SizeType ALength) {
    for (rapidjson::SizeType i = 0; i + 1 < ALength; ++i) {
      if (static_cast<unsigned char>(AStr[i]) == 0xED && static_cast<unsigned char>(AStr[i + 1]) >= 0xA0) {
        FLoneSurrogate = true;
        return false;
      }
    }
    return true;
  }

  std::vector<TFrame> FStack;
  std::unique_ptr<TJSONValue> FResult;
  bool FDepthExceeded = false;
  bool FLoneSurrogate = false;
};

}  // namespace

void JSONQuoteString(std::string& AOut, std::string_view AText) {
  static const char* const Hex = "0123456789abcdef";
  AOut += '"';
  for (char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': AOut += "\\\""; break;
      case '\\': AOut += "\\\\"; break;
      case '\b': AOut += "\\b"; break;
      case '\f': AOut += "\\f"; break;
      case '\n': AOut += "\\n"; break;
      case '\r': AOut += "\\r"; break;
      case '\t': AOut += "\\t"; break;
      default:
        if (u < 0x20) {
          AOut += "\\u00";
          AOut += Hex[u >> 4];
          AOut += Hex[u & 15];
        } else {
          AOut += c;
        }
    }
  }
  AOut += '"';
}

std::string TJSONValue::ToJSON() const {
  std::string out;
  WriteTo(out);
  return out;
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view AData, bool ARaiseExc) {
  auto fail = [&](const std::string& AReason, std::size_t AOffset) -> std::unique_ptr<TJSONValue> {
    if (ARaiseExc) {
      throw EJSONParseException(AReason + " at offset " + std::to_string(AOffset));
    }
    return nullptr;
  };
  // RapidJSON reads a NUL byte as the end of the text; JSON text never holds one.
  if (const void* nul = std::memchr(AData.data(), 0, AData.size())) {
    return fail("Invalid character in JSON text",
                static_cast<std::size_t>(static_cast<const char*>(nul) - AData.data()));
  }
  TTreeBuilder builder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(AData.data(), AData.size());
  constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                             rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
  if (result.IsError()) {
    if (builder.DepthExceeded()) {
      return fail("JSON nesting too deep", result.Offset());
    }
    if (builder.LoneSurrogate()) {
      return fail("Invalid surrogate in \\u escape", result.Offset());
    }
    return fail(rapidjson::GetParseError_En(result.Code()), result.Offset());
  }
  return builder.TakeResult();
}

void TJSONNull::WriteTo(std::string& AOut) const { AOut += "null"; }

void TJSONBool::WriteTo(std::string& AOut) const { AOut += FValue ? "true" : "false"; }

void TJSONString::WriteTo(std::string& AOut) const { JSONQuoteString(AOut, FValue); }

TJSONNumber::TJSONNumber(std::int32_t AValue) : FText(std::to_string(AValue)) {}

TJSONNumber::TJSONNumber(std::int64_t AValue) : FText(std::to_string(AValue)) {}

TJSONNumber::TJSONNumber(double AValue) {
  if (!std::isfinite(AValue)) {
    throw EConvertError("Invalid floating point value for JSON");
  }
  FText = FloatToStr(AValue);
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string_view AText) {
  if (!IsJSONNumberText(AText)) {
    throw EConvertError("'" + std::string(AText) + "' is not a valid JSON number");
  }
  return std::unique_ptr<TJSONNumber>(new TJSONNumber(TTextTag{}, std::string(AText)));
}

std::int32_t TJSONNumber::AsInt() const { return IntegerOf<std::int32_t>(FText); }

std::int64_t TJSONNumber::AsInt64() const { return IntegerOf<std::int64_t>(FText); }

double TJSONNumber::AsDouble() const {
  double value = 0;
  const char* first = FText.data();
  const char* last = first + FText.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) {
    throw EConvertError("'" + FText + "' is not a valid floating point value");
  }
  return value;
}

bool TJSONNumber::IsFloatText() const { return FText.find_first_of(".eE") != std::string::npos; }

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const {
  return std::unique_ptr<TJSONValue>(new TJSONNumber(TTextTag{}, FText));
}

void TJSONNumber::WriteTo(std::string& AOut) const { AOut += FText; }

TJSONValue* TJSONArray::Add(std::unique_ptr<TJSONValue> AElement) {
  FItems.push_back(std::move(AElement));
  return FItems.back().get();
}

TJSONValue* TJSONArray::Items(std::size_t AIndex) const {
  return AIndex < FItems.size() ? FItems[AIndex].get() : nullptr;
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
  auto copy = std::make_unique<TJSONArray>();
  for (const auto& item : FItems) copy->Add(item->Clone());
  return copy;
}

void TJSONArray::WriteTo(std::string& AOut) const {
  AOut += '[';
  bool first = true;
  for (const auto& item : FItems) {
    if (!first) AOut += ',';
    first = false;
    item->WriteTo(AOut);
  }
  AOut += ']';
}

TJSONValue* TJSONObject::AddPair(std::string AName, std::unique_ptr<TJSONValue> AValue) {
  if (!AValue) AValue = std::make_unique<TJSONNull>();
  FPairs.emplace_back(std::move(AName), std::move(AValue));
  return FPairs.back().JsonValue();
}

TJSONValue* TJSONObject::AddPair(std::string AName, std::string AText) {
  return AddPair(std::move(AName), std::make_unique<TJSONString>(std::move(AText)));
}

const TJSONPair* TJSONObject::Pairs(std::size_t AIndex) const {
  return AIndex < FPairs.size() ? &FPairs[AIndex] : nullptr;
}

TJSONValue* TJSONObject::GetValue(std::string_view AName) const {
  for (const auto& pair : FPairs) {
    if (pair.JsonString() == AName) return pair.JsonValue();
  }
  return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const {
  auto copy = std::make_unique<TJSONObject>();
  for (const auto& pair : FPairs) copy->AddPair(pair.JsonString(), pair.JsonValue()->Clone());
  return copy;
}

void TJSONObject::WriteTo(std::string& AOut) const {
  AOut += '{';
  bool first = true;
  for (const auto& pair : FPairs) {
    if (!first) AOut += ',';
    first = false;
    JSONQuoteString(AOut, pair.JsonString());
    AOut += ':';
    pair.JsonValue()->WriteTo(AOut);
  }
  AOut += '}';
}

}  // namespace Vexaris
