#include "rtl/Json.h"
#include "rtl/JsonBlockPool.h"
#include "rtl/JsonStreams.h"

#include <sys/mman.h>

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

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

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

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VEXARIS_JSON_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARIS_JSON_POISON 1
#endif
#endif

#ifdef VEXARIS_JSON_POISON
extern "C" void __asan_poison_memory_region(void const volatile* AAddress, std::size_t ASize);
extern "C" void __asan_unpoison_memory_region(void const volatile* AAddress, std::size_t ASize);
// A block given back stays poisoned until it is taken again, so a use after free is still seen.
void JSONPoison(const void* AAddress, std::size_t ASize) { __asan_poison_memory_region(AAddress, ASize); }
void JSONUnpoison(const void* AAddress, std::size_t ASize) { __asan_unpoison_memory_region(AAddress, ASize); }
#else
void JSONPoison(const void*, std::size_t) {}
void JSONUnpoison(const void*, std::size_t) {}
#endif

constexpr std::size_t LargePage = std::size_t(2) << 20;
// Address space only: nothing is backed before it is used.
constexpr std::size_t PoolAreaBytes = std::size_t(16) << 30;

// Groups are whole large pages, so giving one back never splits a page a neighbour still uses.
constexpr std::size_t GroupStrideOf(std::size_t ABlockBytes) {
  return (TJSONBlockPool::GroupBlocks * ABlockBytes + LargePage - 1) & ~(LargePage - 1);
}

// Advises large pages for the whole large pages inside [AStart, AStart + ASize).
void AdviseLargePages(void* AStart, std::size_t ASize) {
  const auto first = (reinterpret_cast<std::uintptr_t>(AStart) + LargePage - 1) & ~(LargePage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(AStart) + ASize) & ~(LargePage - 1);
  // Only a hint: where the kernel has no large pages, pages come as before.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

// Builds the tree from the SAX events; containers wait on a stack so nothing recurses. Numbers
// are made in place in their arrays, and an array of numbers alone is packed into one block
// when it closes.
class TJSONTreeBuilder {
public:
  bool Null() { return Put(std::make_unique<TJSONNull>()); }
  bool Bool(bool b) { return Put(std::make_unique<TJSONBool>(b)); }
  bool Int(int) { return false; }  // numbers arrive as raw text
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* AStr, rapidjson::SizeType ALength, bool) {
    const std::string_view text(AStr, ALength);
    if (!FStack.empty() && FStack.back().Container->Kind() == TJSONKind::Array) {
      static_cast<TJSONArray*>(FStack.back().Container.get())->AddNumberText(text);
      return true;
    }
    return Put(TJSONNumber::FromText(text));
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
  bool StartArray() {
    auto array = std::make_unique<TJSONArray>();
    // Arrays side by side tend to hold as many numbers as the one before (the lists of an index
    // map, one number each): room for that many saves packing them again when they close.
    if (!FStack.empty() && FStack.back().LastNumbers > 0) array->Reserve(FStack.back().LastNumbers);
    return Open(std::move(array));
  }
  bool EndArray(rapidjson::SizeType) {
    auto* array = static_cast<TJSONArray*>(FStack.back().Container.get());
    array->Pack();
    const std::size_t numbers = array->FMixed.empty() ? array->FNumberCount : 0;
    const bool done = Close();
    if (!FStack.empty()) FStack.back().LastNumbers = numbers;
    return done;
  }

  bool DepthExceeded() const { return FDepthExceeded; }
  bool LoneSurrogate() const { return FLoneSurrogate; }
  std::unique_ptr<TJSONValue> TakeResult() { return std::move(FResult); }

private:
  struct TFrame {
    std::unique_ptr<TJSONValue> Container;
    std::string Key;
    std::size_t LastNumbers = 0;  // numbers of the array that closed last inside this one
  };

  bool Put(std::unique_ptr<TJSONValue> AValue) {
    if (FStack.empty()) {
      FResult = std::move(AValue);
      return true;
    }
    TFrame& top = FStack.back();
    if (top.Container->Kind() == TJSONKind::Object) {
      static_cast<TJSONObject*>(top.Container.get())->AddPair(std::move(top.Key), std::move(AValue));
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
    FStack.push_back({std::move(AContainer), {}, 0});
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

namespace {

// The fifteen characters of JSON number text, four bits each.
constexpr char PackedChars[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '-', '+', 'e', 'E', '?'};

constexpr std::array<std::uint8_t, 256> MakePackedCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 15;
  for (std::uint8_t i = 0; i < 15; ++i) codes[static_cast<unsigned char>(PackedChars[i])] = i;
  return codes;
}
constexpr std::array<std::uint8_t, 256> PackedCodes = MakePackedCodes();

// Both characters of one packed byte, so that a number unpacks two characters a step.
constexpr std::array<std::array<char, 2>, 256> MakePackedPairs() {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t i = 0; i < 256; ++i) pairs[i] = {PackedChars[i & 15], PackedChars[i >> 4]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 256> PackedPairs = MakePackedPairs();

}  // namespace

namespace {

// Parsed numbers without an exponent and of at most 19 digits keep their digits as one integer
// and the count of digits after the point: their values come without scanning text, and their
// text comes back exactly (JSON allows no zero before other integer digits).
constexpr std::uint8_t DecimalText = 0xFE;
constexpr int MaxDecimalDigits = 19;

struct TNumberDecimal {
  std::uint64_t Digits = 0;
  std::uint8_t Fraction = 0;  // digits after the point
  bool Negative = false;
};

enum class TNumberScan : std::uint8_t { Decimal, Other, Invalid };

// Checks AText against the number grammar and, in the same pass, takes a plain decimal apart.
TNumberScan ScanNumber(std::string_view AText, TNumberDecimal& ADecimal) {
  const char* p = AText.data();
  const char* const end = p + AText.size();
  const auto digit = [&] { return p < end && static_cast<unsigned char>(*p - '0') <= 9; };
  ADecimal = {};
  if (p < end && *p == '-') {
    ADecimal.Negative = true;
    ++p;
  }
  if (!digit()) return TNumberScan::Invalid;
  std::uint64_t digits = 0;  // wraps beyond 19 digits; such texts are not kept as decimals
  int count = 0;
  if (*p == '0') {
    ++p;
    ++count;
  } else {
    for (; digit(); ++p, ++count) digits = digits * 10 + std::uint64_t(*p - '0');
  }
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    if (!digit()) return TNumberScan::Invalid;
    for (; digit(); ++p, ++fraction) digits = digits * 10 + std::uint64_t(*p - '0');
  }
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digit()) return TNumberScan::Invalid;
    while (digit()) ++p;
    exponent = true;
  }
  if (p != end) return TNumberScan::Invalid;
  if (exponent || count + fraction > MaxDecimalDigits) return TNumberScan::Other;
  ADecimal.Digits = digits;
  ADecimal.Fraction = std::uint8_t(fraction);
  return TNumberScan::Decimal;
}

void PutDecimal(unsigned char* AData, const TNumberDecimal& ADecimal) {
  std::memcpy(AData, &ADecimal.Digits, sizeof(ADecimal.Digits));
  AData[8] = ADecimal.Fraction;
  AData[9] = ADecimal.Negative ? 1 : 0;
}

TNumberDecimal GetDecimal(const unsigned char* AData) {
  TNumberDecimal decimal;
  std::memcpy(&decimal.Digits, AData, sizeof(decimal.Digits));
  decimal.Fraction = AData[8];
  decimal.Negative = AData[9] != 0;
  return decimal;
}

// At most a sign, 19 digits and the point.
std::size_t DecimalToText(const TNumberDecimal& ADecimal, char* AOut) {
  char digits[MaxDecimalDigits];
  char* const last = digits + MaxDecimalDigits;
  char* first = last;
  std::uint64_t rest = ADecimal.Digits;
  do {
    *--first = char('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  // The zeros after the point before the first digit, and the integer zero.
  while (last - first < ADecimal.Fraction + 1) *--first = '0';
  char* out = AOut;
  if (ADecimal.Negative) *out++ = '-';
  const std::size_t integer = std::size_t(last - first) - ADecimal.Fraction;
  std::memcpy(out, first, integer);
  out += integer;
  if (ADecimal.Fraction > 0) {
    *out++ = '.';
    std::memcpy(out, first + integer, ADecimal.Fraction);
    out += ADecimal.Fraction;
  }
  return std::size_t(out - AOut);
}

// Both operands exact doubles, so the one division rounds as a conversion of the text would.
bool DecimalToDouble(const TNumberDecimal& ADecimal, double& AValue) {
  static constexpr double PowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  static_assert(std::size(PowersOf10) == MaxDecimalDigits);
  if (ADecimal.Digits > (std::uint64_t(1) << 53) || ADecimal.Fraction >= MaxDecimalDigits) return false;
  const double value = double(ADecimal.Digits) / PowersOf10[ADecimal.Fraction];
  AValue = ADecimal.Negative ? -value : value;
  return true;
}

[[noreturn]] void RaiseNoNumber(std::string_view AText) {
  throw EConvertError("'" + std::string(AText) + "' is not a valid JSON number");
}

}  // namespace

bool IsJSONNumberText(std::string_view AText) {
  TNumberDecimal decimal;
  return ScanNumber(AText, decimal) != TNumberScan::Invalid;
}

namespace {

// Characters JSONQuoteString writes for each byte (the ASCII-only form aside): the byte itself,
// a two-character escape, or \u00XX. The measurer and the writer share it, so a document
// measured before it is written fits its room exactly.
constexpr std::array<std::uint8_t, 256> MakeQuotedLengths() {
  std::array<std::uint8_t, 256> lengths{};
  for (std::size_t c = 0; c < 256; ++c) lengths[c] = c < 0x20 ? 6 : 1;
  for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) lengths[static_cast<unsigned char>(c)] = 2;
  return lengths;
}
constexpr std::array<std::uint8_t, 256> QuotedLengths = MakeQuotedLengths();

std::size_t QuotedLength(std::string_view AText) {
  std::size_t length = 2;
  for (const char c : AText) length += QuotedLengths[static_cast<unsigned char>(c)];
  return length;
}

}  // namespace

void JSONQuoteString(std::string& AOut, std::string_view AText) { JSONQuoteString(AOut, AText, false); }

void JSONQuoteString(std::string& AOut, std::string_view AText, bool AASCIIOnly) {
  static const char* const Hex = "0123456789abcdef";
  auto escape16 = [&](std::uint32_t ACode) {
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) AOut += Hex[(ACode >> shift) & 15];
  };
  AOut += '"';
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // Bytes written as they are go in runs (names and ids are mostly such runs).
    std::size_t run = i;
    while (run < AText.size() && QuotedLengths[static_cast<unsigned char>(AText[run])] == 1 &&
           (!AASCIIOnly || static_cast<unsigned char>(AText[run]) < 0x80))
      ++run;
    if (run > i) {
      AOut.append(AText.data() + i, run - i);
      i = run;
      if (i == AText.size()) break;
    }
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
        } else {
          // Above 127 in the ASCII-only form: decode one UTF-8 sequence; a malformed one stands
          // for U+FFFD.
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

// The exact length of a value's compact text, walked as the writer walks it (without recursion,
// as deep trees built in code may be).
class TJSONTextLength {
public:
  // ACount numbers of one block, each with the comma (or bracket) after it.
  static std::size_t OfNumbers(const TJSONNumber* ANumbers, std::size_t ACount) {
    std::size_t length = ACount;
    for (std::size_t i = 0; i < ACount; ++i) {
      if (ANumbers[i].FSize <= TJSONNumber::PackedLength) {
        length += ANumbers[i].FSize;
      } else {
        TJSONNumber::TTextBuffer scratch;
        length += ANumbers[i].Text(scratch).size();
      }
    }
    return length;
  }
  // Every block of an array of numbers alone (without its opening bracket).
  static std::size_t OfArrayNumbers(const TJSONArray& AArray);

  static std::size_t Of(const TJSONValue& ARoot) {
    struct TFrame {
      const TJSONValue* Container;
      std::size_t Next;
    };
    std::vector<TFrame> stack;
    std::size_t length = 0;
    // A leaf's length, or a container's brackets and commas (then it is walked).
    const auto add = [&](const TJSONValue& AValue) {
      switch (AValue.Kind()) {
        case TJSONKind::Null: length += 4; break;
        case TJSONKind::Bool: length += static_cast<const TJSONBool&>(AValue).AsBoolean() ? 4 : 5; break;
        case TJSONKind::String: length += QuotedLength(static_cast<const TJSONString&>(AValue).FValue); break;
        case TJSONKind::Number: {
          TJSONNumber::TTextBuffer scratch;
          length += static_cast<const TJSONNumber&>(AValue).Text(scratch).size();
          break;
        }
        case TJSONKind::Array: {
          const auto& array = static_cast<const TJSONArray&>(AValue);
          if (array.FMixed.empty() && array.FNumberCount > 0) {
            length += 1 + OfArrayNumbers(array);
          } else {
            length += array.Count() == 0 ? 2 : array.Count() + 1;
            if (array.Count() > 0) stack.push_back({&AValue, 0});
          }
          break;
        }
        case TJSONKind::Object: {
          const std::size_t count = static_cast<const TJSONObject&>(AValue).Count();
          length += count == 0 ? 2 : count + 1;
          if (count > 0) stack.push_back({&AValue, 0});
          break;
        }
      }
    };
    add(ARoot);
    while (!stack.empty()) {
      TFrame& top = stack.back();
      const TJSONValue* child = nullptr;
      if (top.Container->Kind() == TJSONKind::Object) {
        const auto& object = static_cast<const TJSONObject&>(*top.Container);
        if (top.Next < object.Count()) {
          const TJSONPair* pair = object.Pairs(top.Next);
          length += QuotedLength(pair->JsonString()) + 1;
          child = pair->JsonValue();
        }
      } else {
        child = static_cast<const TJSONArray&>(*top.Container).Items(top.Next);
      }
      if (!child) {
        stack.pop_back();
        continue;
      }
      ++top.Next;
      add(*child);  // may grow the stack: top is not used after this
    }
    return length;
  }
};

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
    switch (AValue.Kind()) {
      case TJSONKind::Object:
        AOut += '{';
        if (static_cast<const TJSONObject&>(AValue).Count() == 0) { AOut += '}'; return false; }
        return true;
      case TJSONKind::Array:
        AOut += '[';
        if (static_cast<const TJSONArray&>(AValue).Count() == 0) { AOut += ']'; return false; }
        return true;
      case TJSONKind::String:
        if (AASCIIOnly) {
          JSONQuoteString(AOut, AValue.Value(), true);
          return false;
        }
        break;
      default: break;
    }
    AValue.WriteTo(AOut);
    return false;
  };
  std::vector<TFrame> stack;
  if (open(ARoot)) stack.push_back({&ARoot, 0});
  while (!stack.empty()) {
    TFrame& top = stack.back();
    const bool isObject = top.Container->Kind() == TJSONKind::Object;
    const auto* obj = isObject ? static_cast<const TJSONObject*>(top.Container) : nullptr;
    const auto* arr = isObject ? nullptr : static_cast<const TJSONArray*>(top.Container);
    const std::size_t count = isObject ? obj->Count() : arr->Count();
    if (top.Next == count) {
      const char close = isObject ? '}' : ']';
      stack.pop_back();
      newline(stack.size());
      AOut += close;
      continue;
    }
    if (top.Next > 0) AOut += ',';
    newline(stack.size());
    const TJSONValue* child;
    if (isObject) {
      const TJSONPair* pair = obj->Pairs(top.Next);
      JSONQuoteString(AOut, pair->JsonString(), AASCIIOnly);
      AOut += ABeautify ? ": " : ":";
      child = pair->JsonValue();
    } else {
      child = arr->Items(top.Next);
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
  // Measured first, so that a document of millions of numbers is written into one allocation
  // instead of being grown, and copied, step by step.
  std::string out;
  const std::size_t length = TJSONTextLength::Of(*this);
  out.reserve(length);
  // A text of many MB is written once, front to back: large pages spare most of its faults.
  if (length >= 4 * LargePage) AdviseLargePages(out.data(), length);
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
  TJSONTreeBuilder builder;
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

// ---- Numbers ---------------------------------------------------------------------------------

static_assert(sizeof(TJSONNumber) <= 24, "a number stays within three words");

namespace {

template <class T>
std::string_view IntegerText(T AValue, char (&ABuffer)[24]) {
  const auto [end, ec] = std::to_chars(ABuffer, ABuffer + sizeof(ABuffer), AValue);
  return std::string_view(ABuffer, std::size_t(end - ABuffer));
}

std::string_view FloatText(double AValue, char (&ABuffer)[FloatToStrBufferSize]) {
  if (!std::isfinite(AValue)) {
    throw EConvertError("Invalid floating point value for JSON");
  }
  return std::string_view(ABuffer, FloatToStrBuffer(AValue, ABuffer));
}

}  // namespace

TJSONNumber::TJSONNumber(std::int32_t AValue) : TJSONValue(ClassKind) {
  char buffer[24];
  SetText(IntegerText(AValue, buffer));
}

TJSONNumber::TJSONNumber(std::int64_t AValue) : TJSONValue(ClassKind) {
  char buffer[24];
  SetText(IntegerText(AValue, buffer));
}

TJSONNumber::TJSONNumber(double AValue) : TJSONValue(ClassKind) {
  char buffer[FloatToStrBufferSize];
  SetText(FloatText(AValue, buffer));
}

TJSONNumber::TJSONNumber(TTextTag, std::string_view AText) : TJSONValue(ClassKind) { SetText(AText); }

TJSONNumber::~TJSONNumber() {
  if (FSize == LongText) {
    char* heap;
    std::memcpy(&heap, FData, sizeof(heap));
    delete[] heap;
  }
}

void TJSONNumber::SetText(std::string_view AText) {
  // Numbers made empty take their content over next (parsed decimals, packing arrays).
  if (AText.empty()) {
    FSize = 0;
    return;
  }
  if (AText.size() <= PackedLength) {
    // Texts made here are number texts; the packing keeps nothing else. Packed in a local
    // buffer: writes through FData would be reloaded for every character (char aliasing).
    // Two characters a step.
    unsigned char packed[sizeof(FData)] = {};
    const auto code = [&](std::size_t AIndex) { return PackedCodes[static_cast<unsigned char>(AText[AIndex])]; };
    const std::size_t pairs = AText.size() / 2;
    for (std::size_t k = 0; k < pairs; ++k) packed[k] = std::uint8_t(code(2 * k) | code(2 * k + 1) << 4);
    if (AText.size() & 1) packed[pairs] = code(AText.size() - 1);
    std::memcpy(FData, packed, sizeof(FData));
    FSize = std::uint8_t(AText.size());
    return;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(AText.size());
  char* heap = new char[size];
  std::memcpy(heap, AText.data(), size);
  std::memcpy(FData, &heap, sizeof(heap));
  std::memcpy(FData + sizeof(heap), &size, sizeof(size));
  FSize = LongText;
}

void TJSONNumber::TakeText(TJSONNumber& AOther) noexcept {
  std::memcpy(FData, AOther.FData, sizeof(FData));
  FSize = AOther.FSize;
  AOther.FSize = 0;
}

std::string_view TJSONNumber::Text(TTextBuffer& AScratch) const {
  if (FSize == DecimalText) return std::string_view(AScratch, DecimalToText(GetDecimal(FData), AScratch));
  if (FSize == LongText) {
    const char* heap;
    std::uint32_t size;
    std::memcpy(&heap, FData, sizeof(heap));
    std::memcpy(&size, FData + sizeof(heap), sizeof(size));
    return std::string_view(heap, size);
  }
  // Two characters a step; an odd length fills one character more, within the scratch.
  static_assert(PackedLength % 2 == 0);
  const std::size_t size = FSize;
  for (std::size_t i = 0; i < (size + 1) / 2; ++i) std::memcpy(AScratch + 2 * i, PackedPairs[FData[i]].data(), 2);
  return std::string_view(AScratch, size);
}

std::string TJSONNumber::Value() const {
  TTextBuffer scratch;
  return std::string(Text(scratch));
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string_view AText) {
  TNumberDecimal decimal;
  const TNumberScan scan = ScanNumber(AText, decimal);
  if (scan == TNumberScan::Invalid) RaiseNoNumber(AText);
  std::unique_ptr<TJSONNumber> number(new TJSONNumber(TTextTag{}, scan == TNumberScan::Decimal ? std::string_view() : AText));
  if (scan == TNumberScan::Decimal) {
    number->FSize = DecimalText;
    PutDecimal(number->FData, decimal);
  }
  return number;
}

std::int32_t TJSONNumber::AsInt() const {
  if (FSize == DecimalText) {
    const TNumberDecimal decimal = GetDecimal(FData);
    if (decimal.Fraction == 0 && decimal.Digits <= std::uint64_t(INT32_MAX) + (decimal.Negative ? 1 : 0))
      return std::int32_t(decimal.Negative ? -std::int64_t(decimal.Digits) : std::int64_t(decimal.Digits));
  }
  TTextBuffer scratch;
  return IntegerOf<std::int32_t>(Text(scratch));
}

std::int64_t TJSONNumber::AsInt64() const {
  if (FSize == DecimalText) {
    const TNumberDecimal decimal = GetDecimal(FData);
    if (decimal.Fraction == 0 && decimal.Digits <= std::uint64_t(INT64_MAX) + (decimal.Negative ? 1 : 0))
      return decimal.Negative ? std::int64_t(0 - decimal.Digits) : std::int64_t(decimal.Digits);
  }
  TTextBuffer scratch;
  return IntegerOf<std::int64_t>(Text(scratch));
}

double TJSONNumber::AsDouble() const {
  double value = 0;
  if (FSize == DecimalText && DecimalToDouble(GetDecimal(FData), value)) return value;
  TTextBuffer scratch;
  const std::string_view text = Text(scratch);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

bool TJSONNumber::IsFloatText() const {
  if (FSize == DecimalText) return GetDecimal(FData).Fraction > 0;
  TTextBuffer scratch;
  return Text(scratch).find_first_of(".eE") != std::string_view::npos;
}

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const {
  TTextBuffer scratch;
  return std::unique_ptr<TJSONValue>(new TJSONNumber(TTextTag{}, Text(scratch)));
}

void TJSONNumber::WriteTo(std::string& AOut) const {
  TTextBuffer scratch;
  AOut += Text(scratch);
}

// ---- Arrays ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t FirstBlock = 4;
// 4096 numbers: 96 KiB, below the allocator's default mapping threshold (128 KiB).
constexpr std::size_t LargestBlock = 4096;

static_assert(alignof(TJSONNumber) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

}  // namespace

TJSONBlockPool& TJSONBlockPool::Instance() {
  // Never destroyed: trees freed during static teardown still give their blocks back.
  static TJSONBlockPool* const Pool = [] {
    constexpr std::size_t block = LargestBlock * sizeof(TJSONNumber);
    return new TJSONBlockPool(block, KeptBytes / GroupStrideOf(block));
  }();
  return *Pool;
}

TJSONBlockPool::TJSONBlockPool(std::size_t ABlockBytes, std::size_t AKeptGroups)
    : FBlockBytes(ABlockBytes), FKeptGroups(AKeptGroups) {
  FGroupStride = GroupStrideOf(FBlockBytes);
  FMappingBytes = PoolAreaBytes + LargePage;
  void* mapping = mmap(nullptr, FMappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;  // every block then comes from the heap
  FMapping = mapping;
  const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + LargePage - 1) & ~(LargePage - 1);
  FArea = reinterpret_cast<unsigned char*>(start);
  FGroupCount = PoolAreaBytes / FGroupStride;
  AdviseLargePages(FArea, FGroupCount * FGroupStride);
}

TJSONBlockPool::~TJSONBlockPool() {
  if (FMapping) munmap(FMapping, FMappingBytes);
}

void* TJSONBlockPool::Take() {
  if (!FArea) return nullptr;
  std::lock_guard lock(FLock);
  // The lowest group with room first, so that live blocks stay together and groups empty out.
  std::size_t group = FFirstFree;
  while (group < FGroups.size() && FGroups[group].Used == ~std::uint64_t(0)) ++group;
  if (group == FGroups.size()) {
    if (group == FGroupCount) return nullptr;
    FGroups.emplace_back();
  }
  TGroup& g = FGroups[group];
  if (g.Used == 0 && g.Backed) --FEmptyBacked;
  const int slot = std::countr_one(g.Used);
  g.Used |= std::uint64_t(1) << slot;
  g.Backed = true;
  FFirstFree = group;
  ++FTaken;
  void* block = FArea + group * FGroupStride + std::size_t(slot) * FBlockBytes;
  JSONUnpoison(block, FBlockBytes);
  return block;
}

bool TJSONBlockPool::Give(void* ABlock) noexcept {
  const auto* block = static_cast<unsigned char*>(ABlock);
  if (!FArea || block < FArea || block >= FArea + FGroupCount * FGroupStride) return false;
  const std::size_t offset = std::size_t(block - FArea);
  const std::size_t group = offset / FGroupStride;
  const std::size_t slot = (offset % FGroupStride) / FBlockBytes;
  JSONPoison(block, FBlockBytes);
  std::lock_guard lock(FLock);
  TGroup& g = FGroups[group];
  g.Used &= ~(std::uint64_t(1) << slot);
  --FTaken;
  FFirstFree = std::min(FFirstFree, group);
  if (g.Used == 0) {
    if (FEmptyBacked < FKeptGroups) {
      ++FEmptyBacked;
    } else {
      madvise(FArea + group * FGroupStride, FGroupStride, MADV_DONTNEED);
      g.Backed = false;
    }
  }
  return true;
}

TJSONBlockPool::TUse TJSONBlockPool::Use() const {
  std::lock_guard lock(FLock);
  std::size_t backed = 0;
  for (const TGroup& g : FGroups) backed += g.Backed ? 1 : 0;
  return {FTaken, backed * FGroupStride};
}

namespace {

TJSONNumber* NewBlock(std::size_t ACount) {
  if (ACount == LargestBlock)
    if (void* block = TJSONBlockPool::Instance().Take()) return static_cast<TJSONNumber*>(block);
  return static_cast<TJSONNumber*>(::operator new(ACount * sizeof(TJSONNumber)));
}

void FreeBlock(TJSONNumber* ABlock) {
  if (!TJSONBlockPool::Instance().Give(ABlock)) ::operator delete(ABlock);
}

}  // namespace

TJSONArray::~TJSONArray() { FreeAll(); }

// Blocks double from the first one up to LargestBlock numbers, then stay at that size: blocks
// below the allocator's mapping threshold are reused from load to load instead of being mapped
// (and faulted in page by page) afresh.
namespace {

struct TBlockLayout {
  std::size_t First;      // numbers in block 0
  std::size_t Doubling;   // blocks that double (block 0 included)
  std::size_t DoubledTo;  // numbers held by those blocks
};

constexpr TBlockLayout LayoutOf(std::size_t AFirst) {
  // The fewest doublings (at least one block) that reach LargestBlock.
  const std::size_t ratio = (LargestBlock + AFirst - 1) / AFirst;
  const std::size_t doubling = std::max<std::size_t>(1, std::size_t(std::bit_width(ratio - 1)));
  return {AFirst, doubling, AFirst * ((std::size_t(1) << doubling) - 1)};
}

// The layout of arrays that start at the first block's size (every parsed one) and of those
// reserved for a large count are known without a division.
TBlockLayout LayoutFor(std::size_t AFirst) {
  static constexpr TBlockLayout Parsed = LayoutOf(FirstBlock);
  static constexpr TBlockLayout Reserved = LayoutOf(LargestBlock);
  return AFirst == FirstBlock ? Parsed : AFirst == LargestBlock ? Reserved : LayoutOf(AFirst);
}

std::size_t BlockSize(const TBlockLayout& ALayout, std::size_t ABlock) {
  return ABlock < ALayout.Doubling ? ALayout.First << ABlock : LargestBlock;
}

std::size_t CapacityOf(const TBlockLayout& ALayout, std::size_t ABlocks) {
  if (ABlocks <= ALayout.Doubling) return ALayout.First * ((std::size_t(1) << ABlocks) - 1);
  return ALayout.DoubledTo + (ABlocks - ALayout.Doubling) * LargestBlock;
}

}  // namespace

void TJSONArray::FreeAll() noexcept {
  if (!FMixed.empty()) {
    for (TJSONValue* item : FMixed)
      if (item->Kind() != TJSONKind::Number) delete item;
  }
  // Block by block: a mesh document frees millions of numbers.
  if (FNumberCount > 0) {
    const TBlockLayout layout = LayoutFor(FFirstCapacity);
    for (std::size_t block = 0, done = 0; done < FNumberCount; ++block) {
      const std::size_t count = std::min(BlockSize(layout, block), FNumberCount - done);
      TJSONNumber* numbers = FBlocks[block];
      for (std::size_t i = 0; i < count; ++i) numbers[i].~TJSONNumber();
      done += count;
    }
  }
  for (TJSONNumber* block : FBlocks) FreeBlock(block);
  FBlocks.clear();
  FMixed.clear();
  FCount = FNumberCount = FFirstCapacity = 0;
}

TJSONNumber* TJSONArray::NumberSlot(std::size_t ANumberIndex) const {
  if (ANumberIndex < FFirstCapacity) return FBlocks[0] + ANumberIndex;
  const TBlockLayout layout = LayoutFor(FFirstCapacity);
  if (ANumberIndex >= layout.DoubledTo) {
    const std::size_t past = ANumberIndex - layout.DoubledTo;
    return FBlocks[layout.Doubling + past / LargestBlock] + past % LargestBlock;
  }
  const std::size_t unit = ANumberIndex / FFirstCapacity + 1;
  const int block = std::bit_width(unit) - 1;
  const std::size_t start = FFirstCapacity * ((std::size_t(1) << block) - 1);
  return FBlocks[std::size_t(block)] + (ANumberIndex - start);
}

TJSONNumber* TJSONArray::NewNumberSlot() {
  // Room in the lists first, so that nothing can fail once the number is made.
  if (!FMixed.empty() && FMixed.size() == FMixed.capacity()) FMixed.reserve(FMixed.capacity() * 2);
  if (FBlocks.empty()) {
    FFirstCapacity = FirstBlock;
    FBlocks.push_back(NewBlock(FFirstCapacity));
  } else if (FBlocks.size() > 1 || FNumberCount == FFirstCapacity) {
    const TBlockLayout layout = LayoutFor(FFirstCapacity);
    if (FNumberCount == CapacityOf(layout, FBlocks.size())) {
      if (FBlocks.size() == FBlocks.capacity()) FBlocks.reserve(FBlocks.capacity() * 2);
      FBlocks.push_back(NewBlock(BlockSize(layout, FBlocks.size())));
    }
  }
  return NumberSlot(FNumberCount);
}

void TJSONArray::Added(TJSONNumber* ANumber) {
  if (!FMixed.empty()) FMixed.push_back(ANumber);
  ++FNumberCount;
  ++FCount;
}

void TJSONArray::Reserve(std::size_t ACount) {
  if (FCount > 0 || !FBlocks.empty() || ACount == 0) return;
  FFirstCapacity = std::min(ACount, LargestBlock);
  FBlocks.push_back(NewBlock(FFirstCapacity));
}

void TJSONArray::Pack() {
  if (FNumberCount == 0) {
    // Room made for numbers that never came.
    for (TJSONNumber* old : FBlocks) FreeBlock(old);
    std::vector<TJSONNumber*>().swap(FBlocks);
    FFirstCapacity = 0;
    return;
  }
  // Beyond one largest block the slack is at most part of the last block.
  if (!FMixed.empty() || FNumberCount > LargestBlock) return;
  if (FBlocks.size() == 1 && FFirstCapacity == FNumberCount) return;
  TJSONNumber* block = NewBlock(FNumberCount);
  for (std::size_t i = 0; i < FNumberCount; ++i) {
    TJSONNumber* from = NumberSlot(i);
    TJSONNumber* to = new (block + i) TJSONNumber(TJSONNumber::TTextTag{}, std::string_view());
    to->TakeText(*from);
    from->~TJSONNumber();
  }
  for (TJSONNumber* old : FBlocks) FreeBlock(old);
  FBlocks.assign(1, block);
  FFirstCapacity = FNumberCount;
}

TJSONNumber* TJSONArray::AddNumber(std::int32_t AValue) {
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(AValue);
  Added(number);
  return number;
}

TJSONNumber* TJSONArray::AddNumber(std::int64_t AValue) {
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(AValue);
  Added(number);
  return number;
}

TJSONNumber* TJSONArray::AddNumber(double AValue) {
  char buffer[FloatToStrBufferSize];
  const std::string_view text = FloatText(AValue, buffer);
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(TJSONNumber::TTextTag{}, text);
  Added(number);
  return number;
}

namespace {

// The nibble codes of a number text of at most 32 characters, two a byte, as SetText packs them
// (the codes past the text are zero). AText must have 32 readable bytes.
void PackNumberText(const char* AText, std::size_t ALength, unsigned char* AOut) {
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const auto codes = [&](const char* AChunk, int ALeft) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AChunk));
    __m128i code = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    for (int k = 10; k < 15; ++k) {
      const __m128i is = _mm_cmpeq_epi8(c, _mm_set1_epi8(PackedChars[k]));
      code = _mm_or_si128(_mm_andnot_si128(is, code), _mm_and_si128(is, _mm_set1_epi8(char(k))));
    }
    code = _mm_and_si128(code, _mm_cmpgt_epi8(_mm_set1_epi8(char(std::max(0, std::min(ALeft, 16)))), index));
    // Two codes a byte: the first in the low nibble.
    const __m128i pairs = _mm_or_si128(_mm_and_si128(code, _mm_set1_epi16(0x000F)),
                                       _mm_and_si128(_mm_srli_epi16(code, 4), _mm_set1_epi16(0x00F0)));
    return _mm_packus_epi16(pairs, pairs);
  };
  alignas(16) unsigned char packed[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(packed), codes(AText, int(ALength)));
  // Most texts (indices, whole numbers) end within the first sixteen characters.
  if (ALength > 16) _mm_store_si128(reinterpret_cast<__m128i*>(packed + 16), codes(AText + 16, int(ALength) - 16));
  else std::memset(packed + 16, 0, 8);
  std::memcpy(AOut, packed, 8);
  std::memcpy(AOut + 8, packed + 16, 8);
}

}  // namespace

// Numbers made straight into the blocks: the room of the current block is found once for a run,
// and each text is packed as it is formatted.
template <class T, class F>
std::size_t TJSONArray::AddRun(const T* AValues, std::size_t ACount, F&& AFormat) {
  if (!FMixed.empty()) {
    for (std::size_t i = 0; i < ACount; ++i) {
      char text[32];
      const std::size_t length = AFormat(AValues[i], text);
      if (length == 0) return i;
      AddNumberText(std::string_view(text, length));
    }
    return ACount;
  }
  std::size_t done = 0;
  while (done < ACount) {
    TJSONNumber* slot = NewNumberSlot();
    const std::size_t room = CapacityOf(LayoutFor(FFirstCapacity), FBlocks.size()) - FNumberCount;
    const std::size_t count = std::min(room, ACount - done);
    // Each text is formatted one number ahead of its packing: read back at once, the sixteen
    // bytes just written a character at a time stall the load that packs them.
    alignas(16) char texts[2][32] = {};
    std::size_t lengths[2] = {AFormat(AValues[done], texts[0]), 0};
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count) lengths[(i + 1) & 1] = AFormat(AValues[done + i + 1], texts[(i + 1) & 1]);
      const char* text = texts[i & 1];
      const std::size_t length = lengths[i & 1];
      if (length == 0) return done + i;
      TJSONNumber* number = new (slot + i) TJSONNumber(TJSONNumber::TTextTag{}, std::string_view());
      if (length <= TJSONNumber::PackedLength) {
        unsigned char packed[16];
        PackNumberText(text, length, packed);
        std::memcpy(number->FData, packed, sizeof(number->FData));
        number->FSize = std::uint8_t(length);
      } else {
        number->SetText(std::string_view(text, length));
      }
      ++FNumberCount;
      ++FCount;
    }
    done += count;
  }
  return done;
}

std::size_t TJSONArray::AddSingles(const float* AValues, std::size_t ACount) {
  const TFormatSettings& settings = FormatSettings();
  return AddRun(AValues, ACount, [&settings](float AValue, char* AText) -> std::size_t {
    if (!std::isfinite(AValue)) return 0;
    return FloatToStrBuffer(double(AValue), AText, settings);
  });
}

std::size_t TJSONArray::AddIntegers(const std::int64_t* AValues, std::size_t ACount) {
  return AddRun(AValues, ACount, [](std::int64_t AValue, char* AText) -> std::size_t {
    return std::size_t(std::to_chars(AText, AText + 32, AValue).ptr - AText);
  });
}

TJSONNumber* TJSONArray::AddNumberText(std::string_view AText) {
  TNumberDecimal decimal;
  const TNumberScan scan = ScanNumber(AText, decimal);
  if (scan == TNumberScan::Invalid) RaiseNoNumber(AText);
  TJSONNumber* number = new (NewNumberSlot())
      TJSONNumber(TJSONNumber::TTextTag{}, scan == TNumberScan::Decimal ? std::string_view() : AText);
  if (scan == TNumberScan::Decimal) {
    number->FSize = DecimalText;
    PutDecimal(number->FData, decimal);
  }
  Added(number);
  return number;
}

TJSONValue* TJSONArray::Add(std::unique_ptr<TJSONValue> AElement) {
  if (AElement && AElement->Kind() == TJSONKind::Number) {
    // Numbers live in the blocks: the heap object gives its text up and goes.
    TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(TJSONNumber::TTextTag{}, std::string_view());
    number->TakeText(static_cast<TJSONNumber&>(*AElement));
    Added(number);
    return number;
  }
  if (!AElement) AElement = std::make_unique<TJSONNull>();
  if (FMixed.empty()) {
    std::vector<TJSONValue*> all;
    all.reserve(FCount + 1);
    for (std::size_t i = 0; i < FNumberCount; ++i) all.push_back(NumberSlot(i));
    all.push_back(AElement.get());
    FMixed = std::move(all);
  } else {
    FMixed.push_back(AElement.get());
  }
  ++FCount;
  return AElement.release();
}

TJSONValue* TJSONArray::Items(std::size_t AIndex) const {
  if (AIndex >= FCount) return nullptr;
  return FMixed.empty() ? NumberSlot(AIndex) : FMixed[AIndex];
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
  auto copy = std::make_unique<TJSONArray>();
  if (FMixed.empty()) copy->Reserve(FCount);
  TJSONNumber::TTextBuffer scratch;
  for (std::size_t i = 0; i < FCount; ++i) {
    const TJSONValue* item = Items(i);
    if (item->Kind() == TJSONKind::Number) copy->AddNumberText(static_cast<const TJSONNumber*>(item)->Text(scratch));
    else copy->Add(item->Clone());
  }
  return copy;
}

namespace {

// Room for AMore characters; growth stays geometric, so many arrays written one after another
// still copy the text only a bounded number of times.
char* AppendRoom(std::string& AOut, std::size_t AMore) {
  const std::size_t size = AOut.size();
  if (AOut.capacity() - size < AMore) AOut.reserve(std::max(size + AMore, AOut.capacity() * 2));
  AOut.resize(size + AMore);
  return AOut.data() + size;
}

}  // namespace

std::size_t TJSONTextLength::OfArrayNumbers(const TJSONArray& AArray) {
  const TBlockLayout layout = LayoutFor(AArray.FFirstCapacity);
  std::size_t length = 0;
  for (std::size_t block = 0, done = 0; done < AArray.FNumberCount; ++block) {
    const std::size_t count = std::min(BlockSize(layout, block), AArray.FNumberCount - done);
    length += OfNumbers(AArray.FBlocks[block], count);
    done += count;
  }
  return length;
}

void TJSONArray::WriteTo(std::string& AOut) const {
  if (FMixed.empty() && FNumberCount > 0) {
    // Numbers alone (mesh data): block by block, the text is measured, then unpacked straight
    // into place while the room just made is still in the cache.
    const TBlockLayout layout = LayoutFor(FFirstCapacity);
    AOut += '[';
    for (std::size_t block = 0, done = 0; done < FNumberCount; ++block) {
      const std::size_t count = std::min(BlockSize(layout, block), FNumberCount - done);
      const TJSONNumber* numbers = FBlocks[block];
      char* out = AppendRoom(AOut, TJSONTextLength::OfNumbers(numbers, count));
      for (std::size_t i = 0; i < count; ++i) {
        const TJSONNumber& number = numbers[i];
        if (number.FSize <= TJSONNumber::PackedLength) {
          // Two characters a step; an odd length writes one past the text, where the comma or
          // the closing bracket goes next.
          for (std::size_t k = 0; k < (number.FSize + 1u) / 2; ++k)
            std::memcpy(out + 2 * k, PackedPairs[number.FData[k]].data(), 2);
          out += number.FSize;
        } else {
          TJSONNumber::TTextBuffer scratch;
          const std::string_view text = number.Text(scratch);
          std::memcpy(out, text.data(), text.size());
          out += text.size();
        }
        *out++ = ',';
      }
      done += count;
    }
    AOut.back() = ']';
    return;
  }
  AOut += '[';
  for (std::size_t i = 0; i < FCount; ++i) {
    if (i > 0) AOut += ',';
    Items(i)->WriteTo(AOut);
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
