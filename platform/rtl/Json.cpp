#include "rtl/Json.h"
#include "rtl/JsonStreams.h"

// RapidJSON's internal stack compares a null pointer plus an offset before its first allocation;
// harmless, but clang's pointer-overflow check reports it, so that check is off for its code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/Format.h"

namespace Vexaris {

namespace {

template <class T>
T IntegerOf(std::string_view AText) {
  T value{};
  const char* first = AText.data();
  const char* last = first + AText.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) {
    throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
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

void JSONQuoteString(std::string& AOut, std::string_view AText) { JSONQuoteString(AOut, AText, false); }

void JSONQuoteString(std::string& AOut, std::string_view AText, bool AASCIIOnly) {
  static const char* const Hex = "0123456789abcdef";
  auto escape16 = [&](std::uint32_t ACode) {
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) AOut += Hex[(ACode >> shift) & 15];
  };
  AOut += '"';
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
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
          escape16(u);
        } else if (u < 0x80 || !AASCIIOnly) {
          AOut += c;
        } else {
          // Decode one UTF-8 sequence; a malformed one stands for U+FFFD.
          const int length = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 0;
          std::uint32_t code = 0xFFFD;
          if (length > 0 && i + std::size_t(length) <= AText.size()) {
            std::uint32_t value = u & (0x7Fu >> length);
            bool valid = true;
            for (int k = 1; k < length; ++k) {
              const auto next = static_cast<unsigned char>(AText[i + std::size_t(k)]);
              if ((next & 0xC0) != 0x80) { valid = false; break; }
              value = (value << 6) | (next & 0x3F);
            }
            if (valid && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
              code = value;
              i += std::size_t(length - 1);
            }
          }
          if (code >= 0x10000) {
            code -= 0x10000;
            escape16(0xD800 + (code >> 10));
            escape16(0xDC00 + (code & 0x3FF));
          } else {
            escape16(code);
          }
        }
    }
  }
  AOut += '"';
}

namespace {

// One writer for both forms; containers are written through an explicit stack so deep trees
// (built in code, beyond the reader's cap) cannot exhaust the call stack.
void WriteJSONText(std::string& AOut, const TJSONValue& ARoot, int AIndentation, bool ABeautify, bool AASCIIOnly) {
  struct TFrame {
    const TJSONValue* Container;
    std::size_t Next;
  };
  auto newline = [&](std::size_t ALevel) {
    if (!ABeautify) return;
    AOut += '\n';
    AOut.append(ALevel * std::size_t(AIndentation), ' ');
  };
  // Writes a leaf, or opens a container and returns True.
  auto open = [&](const TJSONValue& AValue) -> bool {
    if (const auto* obj = dynamic_cast<const TJSONObject*>(&AValue)) {
      AOut += '{';
      if (obj->Count() == 0) { AOut += '}'; return false; }
      return true;
    }
    if (const auto* arr = dynamic_cast<const TJSONArray*>(&AValue)) {
      AOut += '[';
      if (arr->Count() == 0) { AOut += ']'; return false; }
      return true;
    }
    if (AASCIIOnly && dynamic_cast<const TJSONString*>(&AValue)) {
      JSONQuoteString(AOut, AValue.Value(), true);
    } else {
      AValue.WriteTo(AOut);
    }
    return false;
  };
  std::vector<TFrame> stack;
  if (open(ARoot)) stack.push_back({&ARoot, 0});
  while (!stack.empty()) {
    TFrame& top = stack.back();
    const auto* obj = dynamic_cast<const TJSONObject*>(top.Container);
    const std::size_t count = obj ? obj->Count() : static_cast<const TJSONArray*>(top.Container)->Count();
    if (top.Next == count) {
      const char close = obj ? '}' : ']';
      stack.pop_back();
      newline(stack.size());
      AOut += close;
      continue;
    }
    if (top.Next > 0) AOut += ',';
    newline(stack.size());
    const TJSONValue* child;
    if (obj) {
      const TJSONPair* pair = obj->Pairs(top.Next);
      JSONQuoteString(AOut, pair->JsonString(), AASCIIOnly);
      AOut += ABeautify ? ": " : ":";
      child = pair->JsonValue();
    } else {
      child = static_cast<const TJSONArray*>(top.Container)->Items(top.Next);
    }
    ++top.Next;
    if (open(*child)) stack.push_back({child, 0});
  }
}

bool HasOption(std::initializer_list<TJSONOutputOption> AOptions, TJSONOutputOption AOption) {
  for (TJSONOutputOption o : AOptions)
    if (o == AOption) return true;
  return false;
}

}  // namespace

std::string TJSONValue::ToJSON(std::initializer_list<TJSONOutputOption> AOptions) const {
  std::string out;
  WriteJSONText(out, *this, 0, false, HasOption(AOptions, TJSONOutputOption::EncodeAbove127));
  return out;
}

std::string TJSONValue::Format(int AIndentation) const { return Format(AIndentation, {}); }

std::string TJSONValue::Format(int AIndentation, std::initializer_list<TJSONOutputOption> AOptions) const {
  std::string out;
  WriteJSONText(out, *this, AIndentation < 0 ? 0 : AIndentation, true,
                HasOption(AOptions, TJSONOutputOption::EncodeAbove127));
  return out;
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
  // (find, not memchr: an empty view may hold no pointer at all.)
  if (const std::size_t nul = AData.find('\0'); nul != std::string_view::npos) {
    return fail("Invalid character in JSON text", nul);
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

TJSONValue* TJSONObject::GetLastValue(std::string_view AName) const {
  for (auto it = FPairs.rbegin(); it != FPairs.rend(); ++it) {
    if (it->JsonString() == AName) return it->JsonValue();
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
