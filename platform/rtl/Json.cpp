#include "rtl/Json.h"
#include "rtl/JsonStreams.h"

#include "rtl/RapidJsonReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/FloatDigits.h"
#include "rtl/Format.h"
#include "rtl/LargePages.h"
#include "rtl/Text.h"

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

bool JSONTextToDouble(std::string_view AText, double& AValue) {
  const char* const first = AText.data();
  const char* const last = first + AText.size();
  const auto [ptr, ec] = std::from_chars(first, last, AValue);
  if (ptr != last || AText.empty()) return false;
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: where the first significant digit stands decides which way.
  const char* p = first;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::string digits;  // significant digits, leading zeros dropped
  std::int64_t point = 0;  // the decimal exponent of the digits read as 0.ddd
  bool seenPoint = false;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seenPoint = true;
      continue;
    }
    if (digits.empty() && *p == '0') {
      if (seenPoint) --point;
      continue;
    }
    digits += *p;
    if (!seenPoint) ++point;
  }
  std::int64_t exponent = 0;
  if (p < last) {
    ++p;
    const bool down = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < last; ++p) exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), std::int64_t(1) << 40);
    if (down) exponent = -exponent;
  }
  const std::int64_t magnitude = point + exponent;  // the value is 0.digits * 10^magnitude
  // 0.179769313486232 * 10^309: the largest double as the writers write it.
  constexpr std::string_view largest = "179769313486232";
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (magnitude != 309 || digits > largest) return false;
  AValue = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return true;
}

// Builds the tree from the SAX events; containers wait on a stack so nothing recurses. Numbers
// are made in place in their arrays, and an array of numbers alone is packed into one block
// when it closes.
class TJSONTreeBuilder {
public:
  explicit TJSONTreeBuilder(std::int64_t ALimit) : FLimit(ALimit) {}
  bool Null() { return Charge(TJSONCharge::Scalar + Slot()) && Put(std::make_unique<TJSONNull>()); }
  bool Bool(bool b) { return Charge(TJSONCharge::Scalar + Slot()) && Put(std::make_unique<TJSONBool>(b)); }
  bool Int(int) { return false; }  // numbers arrive as raw text
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* AStr, rapidjson::SizeType ALength, bool) {
    const std::string_view text(AStr, ALength);
    if (InArray()) {
      // This reader makes every number's object while it reads (packed when the array closes);
      // it charges them as the text reader does, so both take the same bodies.
      TFrame& top = FStack.back();
      if (!Charge((top.Mixed ? TJSONCharge::MixedNumber : TJSONCharge::ArrayNumber) + TJSONCharge::ArrayNumberText(text)))
        return false;
      ++top.Numbers;
      static_cast<TJSONArray*>(top.Container.get())->AddNumberText(text);
      return true;
    }
    return Charge(TJSONCharge::Scalar + TJSONCharge::NumberText(text)) && Put(TJSONNumber::FromText(text));
  }
  bool String(const char* AStr, rapidjson::SizeType ALength, bool) {
    if (!CheckUnicode(AStr, ALength) || !Charge(TJSONCharge::OfText(ALength) + Slot())) return false;
    return Put(std::make_unique<TJSONString>(std::string(AStr, ALength)));
  }
  bool StartObject() {
    return Charge(TJSONCharge::Object + (InArray() ? Slot() + TJSONCharge::Definition : 0)) &&
           Open(std::make_unique<TJSONObject>());
  }
  bool Key(const char* AStr, rapidjson::SizeType ALength, bool) {
    if (!CheckUnicode(AStr, ALength) || !Charge(TJSONCharge::OfMember(ALength))) return false;
    FStack.back().Key.assign(AStr, ALength);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() {
    if (!Charge(TJSONCharge::Array + Slot())) return false;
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
  bool BadEncoding() const { return FBadEncoding; }
  bool OverLimit() const { return FOverLimit; }
  std::unique_ptr<TJSONValue> TakeResult() { return std::move(FResult); }

private:
  struct TFrame {
    std::unique_ptr<TJSONValue> Container;
    std::string Key;
    std::size_t LastNumbers = 0;  // numbers of the array that closed last inside this one
    std::size_t Numbers = 0;      // numbers of this array so far
    bool Mixed = false;           // this array holds another kind of element
  };

  bool InArray() const { return !FStack.empty() && FStack.back().Container->Kind() == TJSONKind::Array; }
  // An array's slot for a value other than a number; the first such value makes the numbers
  // before it cost what numbers of a mixed array cost.
  std::int64_t Slot() {
    if (!InArray()) return 0;
    TFrame& top = FStack.back();
    std::int64_t cost = TJSONCharge::Element;
    if (!top.Mixed) cost += std::int64_t(top.Numbers) * (TJSONCharge::MixedNumber - TJSONCharge::ArrayNumber);
    top.Mixed = true;
    return cost;
  }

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
    FStack.push_back({std::move(AContainer), {}, 0, 0, false});
    return true;
  }
  bool Close() {
    std::unique_ptr<TJSONValue> done = std::move(FStack.back().Container);
    FStack.pop_back();
    return Put(std::move(done));
  }

  // The one UTF-8 rule of every reader and writer: a \uD800..\uDFFF escape without its partner
  // decodes to a surrogate, which no UTF-8 text may hold, and the reference reader's own check
  // of raw bytes is not ours.
  bool CheckUnicode(const char* AStr, rapidjson::SizeType ALength) {
    if (IsValidUtf8(std::string_view(AStr, ALength))) return true;
    for (rapidjson::SizeType i = 0; i + 1 < ALength; ++i)
      if (static_cast<unsigned char>(AStr[i]) == 0xED && static_cast<unsigned char>(AStr[i + 1]) >= 0xA0) FLoneSurrogate = true;
    FBadEncoding = !FLoneSurrogate;
    return false;
  }

  std::vector<TFrame> FStack;
  std::unique_ptr<TJSONValue> FResult;
  bool FDepthExceeded = false;
  bool FLoneSurrogate = false;
  bool FBadEncoding = false;
  bool FOverLimit = false;
  const std::int64_t FLimit;  // below zero: none
  std::int64_t FCharged = 0;

  bool Charge(std::int64_t ACost) {
    FCharged += ACost;
    if (FLimit >= 0 && FCharged > FLimit) FOverLimit = true;
    return !FOverLimit;
  }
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

// "00" to "99", so that digits are made two a step.
constexpr std::array<char, 200> MakeDecimalPairs() {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = char('0' + i / 10);
    pairs[2 * i + 1] = char('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> DecimalPairs = MakeDecimalPairs();

// The eight digits of AValue (below 10^8) before AEnd, leading zeros included: four independent
// pairs instead of a chain of divisions.
void PutEightDigits(std::uint32_t AValue, char* AEnd) {
  const std::uint32_t high = AValue / 10000;
  const std::uint32_t low = AValue % 10000;
  std::memcpy(AEnd - 8, &DecimalPairs[2 * (high / 100)], 2);
  std::memcpy(AEnd - 6, &DecimalPairs[2 * (high % 100)], 2);
  std::memcpy(AEnd - 4, &DecimalPairs[2 * (low / 100)], 2);
  std::memcpy(AEnd - 2, &DecimalPairs[2 * (low % 100)], 2);
}

constexpr std::array<std::uint64_t, 20> MakeDecimalPowers() {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}
constexpr std::array<std::uint64_t, 20> DecimalPowers = MakeDecimalPowers();

// The count of decimal digits of AValue (1 for zero).
int DecimalDigitCount(std::uint64_t AValue) {
  const int estimate = (std::bit_width(AValue | 1) * 1233) >> 12;  // log10, or one less
  return estimate + ((AValue | 1) >= DecimalPowers[std::size_t(estimate)] ? 1 : 0);
}

// The digits of ADigits right-aligned before AEnd, in blocks of eight (zeros in front of the
// first digit, at least eight characters written); returns where the digits start.
char* PutDigits(std::uint64_t ADigits, char* AEnd) {
  const int count = DecimalDigitCount(ADigits);
  if (ADigits < 100000000) {
    PutEightDigits(std::uint32_t(ADigits), AEnd);
  } else {
    PutEightDigits(std::uint32_t(ADigits % 100000000), AEnd);
    const std::uint64_t high = ADigits / 100000000;
    if (high < 100000000) {
      PutEightDigits(std::uint32_t(high), AEnd - 8);
    } else {
      PutEightDigits(std::uint32_t(high % 100000000), AEnd - 8);
      PutEightDigits(std::uint32_t(high / 100000000), AEnd - 16);
    }
  }
  return AEnd - count;
}

// At most a sign, 19 digits and the point.
std::size_t DecimalToText(const TNumberDecimal& ADecimal, char* AOut) {
  // The digits end at the buffer's end, zeros before them up to its start.
  char digits[24];
  std::memset(digits, '0', sizeof(digits));
  char* const last = digits + sizeof(digits);
  char* first = PutDigits(ADecimal.Digits, last);
  // The zeros after the point before the first digit, and the integer zero.
  if (last - first < ADecimal.Fraction + 1) first = last - (ADecimal.Fraction + 1);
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

// Division by 10^f (f up to 16) as a multiplication, for values below 2^57 (packed digits):
// M = floor(2^k / 10^f) + 1 with 2^k >= 2^57 * 2 * 10^f keeps the quotient exact.
struct TPowerDivisor {
  std::uint64_t Multiplier;
  int Shift;
};
constexpr std::array<TPowerDivisor, 17> MakePowerDivisors() {
  std::array<TPowerDivisor, 17> divisors{};
  std::uint64_t power = 1;
  for (std::size_t f = 0; f < divisors.size(); ++f, power *= 10) {
    const int shift = 58 + int(std::bit_width(power));
    const unsigned __int128 one = 1;
    divisors[f] = {std::uint64_t((one << shift) / power + 1), shift};
  }
  return divisors;
}
constexpr std::array<TPowerDivisor, 17> PowerDivisors = MakePowerDivisors();

// Decimals of at most 17 digits of text (the zero before the point counted), as packed ones
// are: DecimalTextBefore writes them, and each text with its comma takes at most 20 bytes.
bool FitsTextBefore(const TNumberDecimal& ADecimal) {
  return ADecimal.Digits < DecimalPowers[17] && ADecimal.Fraction < 17;
}

// Bytes DecimalTextBefore may write before the text it makes.
constexpr std::size_t TextBeforeSpill = 8;

// A packed decimal's text ending at AEnd, made backwards: the fraction and the integer part
// are split by a multiplication, and each is written in blocks of eight digits straight into
// place (the digits a block has in front of a number's first one land before its text, where
// the text before it goes next). Returns the text's start.
char* DecimalTextBefore(const TNumberDecimal& ADecimal, char* AEnd) {
  char* p = AEnd;
  std::uint64_t integer = ADecimal.Digits;
  if (const std::size_t fraction = ADecimal.Fraction; fraction > 0) {
    const TPowerDivisor& divisor = PowerDivisors[fraction];
    integer = std::uint64_t((static_cast<unsigned __int128>(ADecimal.Digits) * divisor.Multiplier) >> divisor.Shift);
    const std::uint64_t digits = ADecimal.Digits - integer * DecimalPowers[fraction];
    PutEightDigits(std::uint32_t(digits % 100000000), p);
    if (fraction > 8) PutEightDigits(std::uint32_t(digits / 100000000), p - 8);
    p -= fraction;
    *--p = '.';
  }
  p = PutDigits(integer, p);
  if (ADecimal.Negative) *--p = '-';
  return p;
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

// A plain decimal the packed form keeps in eight bytes: at most 17 significant digits (zeros
// after the point before the first digit do not count), so the digits take 57 bits.
namespace {
bool PackableDecimal(TNumberScan AScan, const TNumberDecimal& ADecimal) {
  constexpr std::uint64_t Limit = 100000000000000000ull;  // 10^17
  return AScan == TNumberScan::Decimal && ADecimal.Digits < Limit;
}
}  // namespace

std::int64_t TJSONCharge::NumberText(std::string_view AText) {
  // Up to PackedLength characters (every decimal the reader takes apart among them) stay inside.
  return AText.size() <= TJSONNumber::PackedLength ? 0 : Block(std::int64_t(AText.size()));
}

std::int64_t TJSONCharge::ArrayNumberText(std::string_view AText) {
  TNumberDecimal decimal;
  // Kept in eight bytes as a plain decimal (see TJSONPackedNumber), else as text on the heap.
  if (PackableDecimal(ScanNumber(AText, decimal), decimal)) return 0;
  // At least the longest text a binary body gives a number (a double's shortest text, 24
  // characters), so that what a body is charged does not depend on the variant that wrote it.
  return Block(4 + std::max<std::int64_t>(std::int64_t(AText.size()), 24));
}

bool IsJSONNumberText(std::string_view AText) {
  TNumberDecimal decimal;
  return ScanNumber(AText, decimal) != TNumberScan::Invalid;
}

// A number in eight bytes, as arrays the reader fills keep them: a plain decimal of at most 17
// significant digits (no exponent, see PackableDecimal) as digits << 7 | fraction digits << 2 | sign << 1 | 1; any other text on
// the heap (a 32-bit length, then the characters), by its pointer, whose lowest bit is clear.
struct TJSONPackedNumber {
  static constexpr int MaxDigits = 17;
  static constexpr std::uint64_t Powers[MaxDigits + 1] = {
      1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
      10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
      1000000000000000ull, 10000000000000000ull, 100000000000000000ull};

  static bool IsDecimal(std::uint64_t APacked) { return (APacked & 1) != 0; }
  static std::uint64_t OfDecimal(std::uint64_t ADigits, int AFraction, bool ANegative) {
    return ADigits << 7 | std::uint64_t(AFraction) << 2 | std::uint64_t(ANegative) << 1 | 1;
  }
  static TNumberDecimal Decimal(std::uint64_t APacked) {
    TNumberDecimal decimal;
    decimal.Digits = APacked >> 7;
    decimal.Fraction = std::uint8_t((APacked >> 2) & 31);
    decimal.Negative = (APacked & 2) != 0;
    return decimal;
  }
  static std::uint64_t OfText(std::string_view AText) {
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 2);
    const auto size = static_cast<std::uint32_t>(AText.size());
    char* heap = static_cast<char*>(::operator new(sizeof(size) + AText.size()));
    std::memcpy(heap, &size, sizeof(size));
    std::memcpy(heap + sizeof(size), AText.data(), AText.size());
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(heap));
  }
  // A number text as the reader packs it; false when the text is no number.
  static bool OfNumberText(std::string_view AText, std::uint64_t& APacked) {
    TNumberDecimal decimal;
    const TNumberScan scan = ScanNumber(AText, decimal);
    if (scan == TNumberScan::Invalid) return false;
    APacked = PackableDecimal(scan, decimal) ? OfDecimal(decimal.Digits, decimal.Fraction, decimal.Negative) : OfText(AText);
    return true;
  }
  static std::uint64_t OfInteger(std::int64_t AValue) {
    const std::uint64_t magnitude = AValue < 0 ? 0 - std::uint64_t(AValue) : std::uint64_t(AValue);
    if (magnitude < Powers[MaxDigits]) return OfDecimal(magnitude, 0, AValue < 0);
    char text[24];
    return OfText(std::string_view(text, std::size_t(std::to_chars(text, text + sizeof(text), AValue).ptr - text)));
  }
  // A finite double as the number of its JSONDoubleText.
  static std::uint64_t OfDouble(double AValue) {
    const double magnitude = std::fabs(AValue);
    const bool negative = std::signbit(AValue);
    // Negative zero as -0.0, as JSONDoubleText writes it.
    if (magnitude == 0 && negative) return OfDecimal(0, 1, true);
    if (magnitude < 1e17 && magnitude == std::trunc(magnitude)) return OfDecimal(std::uint64_t(magnitude), 0, negative);
    std::uint64_t packed = 0;
    if (OfShortDouble(magnitude, negative, packed)) return packed;
    char text[JSONDoubleTextSize];
    OfNumberText(std::string_view(text, JSONDoubleText(AValue, text)), packed);
    if (IsDecimal(packed) || magnitude >= 1) return packed;
    // The shortest text of a small value may take an exponent ("1e-04") where the fixed form of
    // the same digits packs, as the writers give it ("0.0001"): that one is kept.
    const auto fixed = std::to_chars(text, text + sizeof(text), AValue, std::chars_format::fixed);
    TNumberDecimal decimal;
    if (fixed.ec == std::errc() &&
        PackableDecimal(ScanNumber(std::string_view(text, std::size_t(fixed.ptr - text)), decimal), decimal)) {
      Free(packed);
      packed = OfDecimal(decimal.Digits, decimal.Fraction, decimal.Negative);
    }
    return packed;
  }
  // Mesh data is mostly values written with at most 15 significant digits: such a value is the one
  // decimal of at most 15 digits that gives it back, so scaling it to 15 digits and checking that
  // the digits divide back to it finds its shortest text without the general search. Only where
  // that text is fixed-point (0.01 up to 1e15, which has no shorter exponent form) and packs.
  static bool OfShortDouble(double AMagnitude, bool ANegative, std::uint64_t& APacked) {
    static constexpr double Scales[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    if (!(AMagnitude >= 0.01 && AMagnitude < 1e15)) return false;
    // The power of ten at or below the value, from its binary exponent (off by one at most).
    std::uint64_t bits;
    std::memcpy(&bits, &AMagnitude, sizeof(bits));
    int exponent10 = ((int((bits >> 52) & 0x7FF) - 1023) * 1233) >> 12;
    const auto power = [](int AExponent) { return AExponent >= 0 ? Scales[AExponent] : 1 / Scales[-AExponent]; };
    if (AMagnitude < power(exponent10)) --exponent10;
    else if (AMagnitude >= power(exponent10 + 1)) ++exponent10;
    const int fraction = 14 - exponent10;  // the digits after the point of fifteen significant ones
    if (fraction < 0 || fraction > 17) return false;
    const double digits = std::nearbyint(AMagnitude * Scales[fraction]);
    if (digits / Scales[fraction] != AMagnitude) return false;
    TNumberDecimal decimal{std::uint64_t(digits), std::uint8_t(fraction), ANegative};
    while (decimal.Fraction > 0 && decimal.Digits % 10 == 0) {
      decimal.Digits /= 10;
      --decimal.Fraction;
    }
    if (std::max(DecimalDigitCount(decimal.Digits), decimal.Fraction + 1) > MaxDigits) return false;
    APacked = OfDecimal(decimal.Digits, decimal.Fraction, decimal.Negative);
    return true;
  }
  static bool FitsNarrow(std::uint64_t APacked) { return IsDecimal(APacked) && APacked <= UINT32_MAX; }
  static std::string_view HeapText(std::uint64_t APacked) {
    const char* heap = reinterpret_cast<const char*>(std::uintptr_t(APacked));
    std::uint32_t size;
    std::memcpy(&size, heap, sizeof(size));
    return std::string_view(heap + sizeof(size), size);
  }
  // Packed number AIndex of an array that holds them.
  static std::uint64_t At(const TJSONArray& AArray, std::size_t AIndex) {
    return AArray.FNarrow ? static_cast<const std::uint32_t*>(AArray.FPacked)[AIndex]
                          : static_cast<const std::uint64_t*>(AArray.FPacked)[AIndex];
  }
  // Frees the kept texts and the list of a packed array.
  static void FreeList(TJSONArray& AArray) noexcept {
    if (!AArray.FNarrow)
      for (std::size_t i = 0; i < AArray.FCount; ++i) Free(static_cast<const std::uint64_t*>(AArray.FPacked)[i]);
    if (AArray.FPacked != &AArray.FOnePacked) ::operator delete(AArray.FPacked);
    AArray.FPacked = nullptr;
    AArray.FNarrow = false;
    AArray.FFirstCapacity = 0;
  }
  static void Free(std::uint64_t APacked) noexcept {
    if (!IsDecimal(APacked)) ::operator delete(reinterpret_cast<char*>(std::uintptr_t(APacked)));
  }
  static std::uint64_t Copy(std::uint64_t APacked) { return IsDecimal(APacked) ? APacked : OfText(HeapText(APacked)); }
  // The length of Text without making it (the writer measures millions of numbers).
  static std::size_t TextLength(std::uint64_t APacked) {
    if (!IsDecimal(APacked)) return HeapText(APacked).size();
    const TNumberDecimal decimal = Decimal(APacked);
    const auto digits = std::size_t(DecimalDigitCount(decimal.Digits));
    return std::max<std::size_t>(digits, decimal.Fraction + 1u) + (decimal.Negative ? 1 : 0) + (decimal.Fraction > 0 ? 1 : 0);
  }
  static std::string_view Text(std::uint64_t APacked, TJSONNumber::TTextBuffer& AScratch) {
    if (IsDecimal(APacked)) return std::string_view(AScratch, DecimalToText(Decimal(APacked), AScratch));
    return HeapText(APacked);
  }
  // The number's object in ASlot, as AddNumberText makes it from the same text.
  static TJSONNumber* Make(void* ASlot, std::uint64_t APacked) {
    auto* number = new (ASlot) TJSONNumber(TJSONNumber::TTextTag{}, std::string_view());
    TNumberDecimal decimal;
    if (IsDecimal(APacked)) {
      decimal = Decimal(APacked);
    } else if (ScanNumber(HeapText(APacked), decimal) != TNumberScan::Decimal) {
      number->SetText(HeapText(APacked));  // empty until then, so a failure leaves nothing to free
      return number;
    }
    number->FSize = DecimalText;
    PutDecimal(number->FData, decimal);
    return number;
  }
};

namespace {

// Bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> MakePlainStringBytes() {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> PlainStringBytes = MakePlainStringBytes();

}  // namespace

// The text reader: one pass over the text builds the tree, containers wait on a stack so
// nothing recurses. Numbers of an array that holds numbers alone are packed into one list for
// every open array and handed to the array when it closes; an array that gets another kind of
// element turns them into objects then.
class TJSONTextReader {
public:
  TJSONTextReader(std::string_view AText, std::int64_t ALimit)
      : FPos(AText.data()), FEnd(AText.data() + AText.size()), FLimit(ALimit) {}
  // Reading stopped where the values went beyond the limit.
  bool OverLimit() const { return FOverLimit; }
  std::size_t Offset(const char* AStart) const { return std::size_t(FPos - AStart); }
  ~TJSONTextReader() {
    for (const std::uint64_t number : FNumbers) TJSONPackedNumber::Free(number);
  }
  TJSONTextReader(const TJSONTextReader&) = delete;
  TJSONTextReader& operator=(const TJSONTextReader&) = delete;

  // The tree, or nullptr for text this reader does not take: malformed text, and numbers at the
  // edge of the double range, which the reference reader refuses by rules of its own.
  std::unique_ptr<TJSONValue> Read() {
    std::unique_ptr<TJSONValue> result;
    SkipBlanks();
    for (;;) {
      // A value starts here.
      if (FPos == FEnd) return nullptr;
      std::unique_ptr<TJSONValue> value;
      const char c = *FPos;
      if (c == '{' || c == '[') {
        if (static_cast<int>(FStack.size()) >= TJSONValue::MaxDepth) return nullptr;
        const bool inArray = !FStack.empty() && !FStack.back().IsObject;
        if (!Charge(c == '{' ? TJSONCharge::Object + (inArray ? TJSONCharge::Element + TJSONCharge::Definition : 0)
                             : TJSONCharge::Array + (inArray ? TJSONCharge::Element : 0)))
          return nullptr;
        ++FPos;
        if (c == '{') FStack.push_back({std::make_unique<TJSONObject>(), true, false, 0, {}});
        else FStack.push_back({std::make_unique<TJSONArray>(), false, true, FNumbers.size(), {}});
        SkipBlanks();
        if (FPos == FEnd) return nullptr;
        if (*FPos == (c == '{' ? '}' : ']')) {
          ++FPos;
          value = Close();
        } else if (c == '{') {
          if (!ReadKey()) return nullptr;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        std::string text;
        if (!ReadString(text) || !Charge(TJSONCharge::OfText(text.size()) + Slot())) return nullptr;
        value = std::make_unique<TJSONString>(std::move(text));
      } else if (c == '-' || IsDigit(c)) {
        if (!FStack.empty() && FStack.back().NumbersOnly) {
          // Numbers alone in an array (mesh data): packed one after another.
          const int done = ReadPackedNumbers();
          if (done < 0) return nullptr;
          if (done == 0) continue;  // after a comma: the next value
          value = Close();
        } else {
          const char* const start = FPos;
          if (!SkipNumber()) return nullptr;
          const std::string_view text(start, std::size_t(FPos - start));
          const bool inArray = !FStack.empty() && !FStack.back().IsObject;
          if (!Charge(inArray ? TJSONCharge::MixedNumber + TJSONCharge::ArrayNumberText(text)
                              : TJSONCharge::Scalar + TJSONCharge::NumberText(text)))
            return nullptr;
          if (inArray) {
            static_cast<TJSONArray*>(FStack.back().Container.get())->AddNumberText(text);
          } else {
            value = TJSONNumber::FromText(text);
          }
        }
      } else if ((c == 't' || c == 'f' || c == 'n') && !Charge(TJSONCharge::Scalar + Slot())) {
        return nullptr;
      } else if (Literal("true")) {
        value = std::make_unique<TJSONBool>(true);
      } else if (Literal("false")) {
        value = std::make_unique<TJSONBool>(false);
      } else if (Literal("null")) {
        value = std::make_unique<TJSONNull>();
      } else {
        return nullptr;
      }
      // The value is complete: place it, then close what ends after it.
      for (;;) {
        if (value) {
          if (FStack.empty()) result = std::move(value);
          else Put(std::move(value));
        }
        SkipBlanks();
        if (FStack.empty()) return FPos == FEnd ? std::move(result) : nullptr;
        if (FPos == FEnd) return nullptr;
        TFrame& top = FStack.back();
        if (*FPos == ',') {
          ++FPos;
          SkipBlanks();
          if (top.IsObject && !ReadKey()) return nullptr;
          break;
        }
        if (*FPos != (top.IsObject ? '}' : ']')) return nullptr;
        ++FPos;
        value = Close();
      }
    }
  }

private:
  struct TFrame {
    std::unique_ptr<TJSONValue> Container;
    bool IsObject;
    bool NumbersOnly;   // an array whose elements so far are numbers, packed in FNumbers
    std::size_t Start;  // where they begin there
    std::string Key;    // the name of the object's pair being read
  };

  static bool IsDigit(char AChar) { return static_cast<unsigned char>(AChar - '0') <= 9; }

  void SkipBlanks() {
    while (FPos != FEnd && (*FPos == ' ' || *FPos == '\n' || *FPos == '\r' || *FPos == '\t')) ++FPos;
  }

  bool Literal(std::string_view AWord) {
    if (std::size_t(FEnd - FPos) < AWord.size() || std::memcmp(FPos, AWord.data(), AWord.size()) != 0) return false;
    FPos += AWord.size();
    return true;
  }

  bool Charge(std::int64_t ACost) {
    FCharged += ACost;
    if (FLimit >= 0 && FCharged > FLimit) FOverLimit = true;
    return !FOverLimit;
  }
  // An array's slot for a value other than a number.
  std::int64_t Slot() const { return !FStack.empty() && !FStack.back().IsObject ? TJSONCharge::Element : 0; }

  // A name, its colon and the blanks after it.
  bool ReadKey() {
    if (FPos == FEnd || *FPos != '"' || !ReadString(FStack.back().Key)) return false;
    if (!Charge(TJSONCharge::OfMember(FStack.back().Key.size()))) return false;
    SkipBlanks();
    if (FPos == FEnd || *FPos != ':') return false;
    ++FPos;
    SkipBlanks();
    return true;
  }

  void Put(std::unique_ptr<TJSONValue> AValue) {
    TFrame& top = FStack.back();
    if (top.IsObject) {
      static_cast<TJSONObject*>(top.Container.get())->AddPair(std::move(top.Key), std::move(AValue));
      return;
    }
    auto* array = static_cast<TJSONArray*>(top.Container.get());
    if (top.NumbersOnly) {
      // Another kind of element: the numbers so far become objects, in order. The list keeps
      // its texts until every one is made (a failure frees them once).
      FCharged += std::int64_t(FNumbers.size() - top.Start) * (TJSONCharge::MixedNumber - TJSONCharge::ArrayNumber);
      if (FLimit >= 0 && FCharged > FLimit) FOverLimit = true;
      for (std::size_t i = top.Start; i < FNumbers.size(); ++i) {
        TJSONNumber* number = TJSONPackedNumber::Make(array->NewNumberSlot(), FNumbers[i]);
        array->Added(number);
      }
      for (std::size_t i = top.Start; i < FNumbers.size(); ++i) TJSONPackedNumber::Free(FNumbers[i]);
      FNumbers.resize(top.Start);
      top.NumbersOnly = false;
    }
    array->Add(std::move(AValue));
  }

  std::unique_ptr<TJSONValue> Close() {
    TFrame& top = FStack.back();
    if (top.NumbersOnly && FNumbers.size() > top.Start) {
      static_cast<TJSONArray*>(top.Container.get())->AppendPacked(FNumbers.data() + top.Start, FNumbers.size() - top.Start);
      FNumbers.resize(top.Start);
    }
    std::unique_ptr<TJSONValue> done = std::move(top.Container);
    FStack.pop_back();
    return done;
  }

  // The number grammar; false when the text breaks it or the number is one the reference reader
  // may refuse (an integer part of over 300 digits, a positive exponent of three digits or more
  // beyond the double range).
  bool SkipNumber() {
    TNumberDecimal decimal;
    int digits = 0;
    bool exponent = false;
    return ScanNumberAt(decimal, digits, exponent);
  }

  bool ScanNumberAt(TNumberDecimal& ADecimal, int& ADigits, bool& AExponent) {
    const char* p = FPos;
    ADecimal = {};
    if (*p == '-') {
      ADecimal.Negative = true;
      ++p;
    }
    if (p == FEnd || !IsDigit(*p)) return false;
    std::uint64_t digits = 0;  // wraps beyond 19 digits; such numbers are kept as text
    const char* const integer = p;
    if (*p == '0') {
      ++p;
    } else {
      for (; p != FEnd && IsDigit(*p); ++p) digits = digits * 10 + std::uint64_t(*p - '0');
      if (p - integer > 300) return false;
    }
    int count = int(p - integer);
    if (p != FEnd && *p == '.') {
      ++p;
      const char* const fraction = p;
      for (; p != FEnd && IsDigit(*p); ++p) digits = digits * 10 + std::uint64_t(*p - '0');
      if (p == fraction) return false;
      const std::ptrdiff_t length = p - fraction;
      ADecimal.Fraction = std::uint8_t(std::min<std::ptrdiff_t>(length, 255));
      count += int(std::min<std::ptrdiff_t>(length, 1 << 20));
    }
    AExponent = false;
    if (p != FEnd && (*p == 'e' || *p == 'E')) {
      ++p;
      bool negative = false;
      if (p != FEnd && (*p == '+' || *p == '-')) negative = *p++ == '-';
      const char* const first = p;
      while (p != FEnd && IsDigit(*p)) ++p;
      if (p == first) return false;
      // A long positive exponent is taken where the value is a double (the largest ones as the
      // writers give them among them); beyond, the reference reader decides.
      if (double value = 0; !negative && p - first > 2 && !JSONTextToDouble(std::string_view(FPos, std::size_t(p - FPos)), value))
        return false;
      AExponent = true;
    }
    ADecimal.Digits = digits;
    ADigits = count;
    FPos = p;
    return true;
  }

  // Numbers of a numbers-only array, from the one at FPos on: -1 on failure, 0 when a comma
  // came before something other than a number, 1 when the closing bracket was read.
  int ReadPackedNumbers() {
    for (;;) {
      const char* const start = FPos;
      TNumberDecimal decimal;
      int digits = 0;
      bool exponent = false;
      if (!ScanNumberAt(decimal, digits, exponent)) return -1;
      const bool kept =
          PackableDecimal(exponent || digits > MaxDecimalDigits ? TNumberScan::Other : TNumberScan::Decimal, decimal);
      if (!Charge(TJSONCharge::ArrayNumber +
                  (kept ? 0 : TJSONCharge::ArrayNumberText(std::string_view(start, std::size_t(FPos - start))))))
        return -1;
      if (FNumbers.size() == FNumbers.capacity()) FNumbers.reserve(std::max<std::size_t>(1024, FNumbers.size() * 2));
      if (kept) {
        FNumbers.push_back(TJSONPackedNumber::OfDecimal(decimal.Digits, decimal.Fraction, decimal.Negative));
      } else {
        FNumbers.push_back(TJSONPackedNumber::OfText(std::string_view(start, std::size_t(FPos - start))));
      }
      SkipBlanks();
      if (FPos == FEnd) return -1;
      if (*FPos == ']') {
        ++FPos;
        return 1;
      }
      if (*FPos != ',') return -1;
      ++FPos;
      SkipBlanks();
      if (FPos == FEnd || !(*FPos == '-' || IsDigit(*FPos))) return 0;
    }
  }

  // A string from its opening quote on, escapes decoded and UTF-8 checked.
  bool ReadString(std::string& AOut) {
    AOut.clear();
    ++FPos;
    for (;;) {
      const char* const run = FPos;
      while (FPos != FEnd && PlainStringBytes[static_cast<unsigned char>(*FPos)]) ++FPos;
      AOut.append(run, std::size_t(FPos - run));
      if (FPos == FEnd) return false;
      const auto c = static_cast<unsigned char>(*FPos);
      if (c == '"') {
        ++FPos;
        return true;
      }
      if (c == '\\') {
        if (!ReadEscape(AOut)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const std::size_t length = Utf8SequenceLength(FPos, FEnd);
        if (length == 0) return false;
        AOut.append(FPos, length);
        FPos += length;
      }
    }
  }

  bool ReadHex4(std::uint32_t& ACode) {
    if (FEnd - FPos < 4) return false;
    ACode = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *FPos++;
      const int digit = IsDigit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (digit < 0) return false;
      ACode = ACode << 4 | std::uint32_t(digit);
    }
    return true;
  }

  bool ReadEscape(std::string& AOut) {
    ++FPos;
    if (FPos == FEnd) return false;
    const char c = *FPos++;
    switch (c) {
      case '"': AOut += '"'; return true;
      case '\\': AOut += '\\'; return true;
      case '/': AOut += '/'; return true;
      case 'b': AOut += '\b'; return true;
      case 'f': AOut += '\f'; return true;
      case 'n': AOut += '\n'; return true;
      case 'r': AOut += '\r'; return true;
      case 't': AOut += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t code = 0;
    if (!ReadHex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A surrogate pair is one character; a surrogate alone is none (UTF-8 cannot hold it).
      std::uint32_t low = 0;
      if (FEnd - FPos < 2 || FPos[0] != '\\' || FPos[1] != 'u') return false;
      FPos += 2;
      if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    char bytes[4];
    std::size_t length;
    if (code < 0x80) {
      bytes[0] = char(code);
      length = 1;
    } else if (code < 0x800) {
      bytes[0] = char(0xC0 | code >> 6);
      bytes[1] = char(0x80 | (code & 0x3F));
      length = 2;
    } else if (code < 0x10000) {
      bytes[0] = char(0xE0 | code >> 12);
      bytes[1] = char(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = char(0x80 | (code & 0x3F));
      length = 3;
    } else {
      bytes[0] = char(0xF0 | code >> 18);
      bytes[1] = char(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = char(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = char(0x80 | (code & 0x3F));
      length = 4;
    }
    AOut.append(bytes, length);
    return true;
  }

  const char* FPos;
  const char* const FEnd;
  const std::int64_t FLimit;  // below zero: none
  std::int64_t FCharged = 0;
  bool FOverLimit = false;
  std::vector<TFrame> FStack;
  // Packed numbers of the open numbers-only arrays, innermost last; their texts are owned here
  // until an array takes them.
  std::vector<std::uint64_t> FNumbers;
};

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

namespace {

// A text written piece by piece is handed on whenever it reaches this size, so a writer holds
// about one piece instead of a document of a GiB.
constexpr std::size_t TextPiece = std::size_t(1) << 20;

void FlushPiece(std::string& AOut, const TJSONTextFlush* AFlush) {
  if (!AFlush || AOut.size() < TextPiece) return;
  (*AFlush)(AOut);
  AOut.clear();
}

}  // namespace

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

  // Numbers alone, kept packed or in blocks (mesh data): written without their objects.
  static bool NumbersAlone(const TJSONArray& AArray) {
    return AArray.FMixed.empty() && AArray.FNumberCount > 0;
  }
  // Deepest nesting of arrays and objects below ARoot (ARoot's own level counts one), without
  // visiting the numbers of arrays that hold numbers alone.
  static int Depth(const TJSONValue& ARoot);
  // The elements of an array of numbers alone, each after ASeparator but the first, which goes
  // after AFirst (the indented writer's line breaks).
  // AFlush, where given, takes the text written so far whenever it grows past a piece.
  static void WriteNumbers(const TJSONArray& AArray, std::string& AOut, std::string_view AFirst, std::string_view ASeparator,
                           const TJSONTextFlush* AFlush = nullptr);

  // Every value under ARoot, depth first and without recursion (trees built in code may be deep):
  // AVisit(value, level) says whether to go into a container's members, where level counts the
  // containers above the value; AKey sees the pair of each object member before its value.
  template <class TVisit, class TKey>
  static void Walk(const TJSONValue& ARoot, TVisit AVisit, TKey AKey) {
    struct TFrame {
      const TJSONValue* Container;
      std::size_t Next;
    };
    std::vector<TFrame> stack;
    if (AVisit(ARoot, std::size_t(0))) stack.push_back({&ARoot, 0});
    while (!stack.empty()) {
      TFrame& top = stack.back();
      const TJSONValue* child = nullptr;
      if (top.Container->Kind() == TJSONKind::Object) {
        const auto& object = static_cast<const TJSONObject&>(*top.Container);
        if (top.Next < object.Count()) {
          const TJSONPair* pair = object.Pairs(top.Next);
          AKey(*pair);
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
      // may grow the stack: top is not used after this
      if (AVisit(*child, stack.size())) stack.push_back({child, 0});
    }
  }

  // What a reader given a limit charges for the tree under ARoot.
  static std::int64_t Charge(const TJSONValue& ARoot) {
    std::int64_t charge = 0;
    bool member = true;  // the value visited next is an object's member (or the root)
    const auto add = [&](const TJSONValue& AValue, std::size_t) {
      const bool isMember = member;
      member = false;
      // An array's slot for a value other than a number.
      const std::int64_t slot = isMember ? 0 : TJSONCharge::Element;
      switch (AValue.Kind()) {
        case TJSONKind::Null: case TJSONKind::Bool: charge += TJSONCharge::Scalar + slot; return false;
        case TJSONKind::String:
          charge += TJSONCharge::OfText(static_cast<const TJSONString&>(AValue).FValue.size()) + slot;
          return false;
        case TJSONKind::Number: {
          TJSONNumber::TTextBuffer scratch;
          const std::string_view text = static_cast<const TJSONNumber&>(AValue).Text(scratch);
          charge += isMember ? TJSONCharge::Scalar + TJSONCharge::NumberText(text)
                             : TJSONCharge::MixedNumber + TJSONCharge::ArrayNumberText(text);
          return false;
        }
        case TJSONKind::Array: {
          const auto& array = static_cast<const TJSONArray&>(AValue);
          charge += TJSONCharge::Array + slot;
          if (NumbersAlone(array)) {
            charge += std::int64_t(array.Count()) * TJSONCharge::ArrayNumber + OfArrayNumberTexts(array);
            return false;
          }
          return array.Count() > 0;
        }
        case TJSONKind::Object:
          charge += TJSONCharge::Object + (isMember ? 0 : TJSONCharge::Element + TJSONCharge::Definition);
          return true;
      }
      return false;
    };
    Walk(ARoot, add, [&](const TJSONPair& APair) {
      charge += TJSONCharge::OfMember(APair.JsonString().size());
      member = true;
    });
    return charge;
  }
  // The heap texts of the numbers of an array of numbers alone, as a reader charges them.
  static std::int64_t OfArrayNumberTexts(const TJSONArray& AArray);

  // With AIndentation >= 0, the length of the indented text Format writes.
  static std::size_t Of(const TJSONValue& ARoot, int AIndentation = -1) {
    std::size_t length = 0;
    const bool indented = AIndentation >= 0;
    const auto indent = std::size_t(indented ? AIndentation : 0);
    // A non-empty container of ACount children at ALevel: a line break and indentation before
    // each child and before the closing bracket.
    const auto lines = [&](std::size_t ACount, std::size_t ALevel) {
      if (indented) length += ACount * (1 + indent * (ALevel + 1)) + 1 + indent * ALevel;
    };
    // A leaf's length, or a container's brackets and commas (then it is walked).
    const auto add = [&](const TJSONValue& AValue, std::size_t ALevel) {
      switch (AValue.Kind()) {
        case TJSONKind::Null: length += 4; return false;
        case TJSONKind::Bool: length += static_cast<const TJSONBool&>(AValue).AsBoolean() ? 4 : 5; return false;
        case TJSONKind::String: length += QuotedLength(static_cast<const TJSONString&>(AValue).FValue); return false;
        case TJSONKind::Number: {
          TJSONNumber::TTextBuffer scratch;
          length += static_cast<const TJSONNumber&>(AValue).Text(scratch).size();
          return false;
        }
        case TJSONKind::Array: {
          const auto& array = static_cast<const TJSONArray&>(AValue);
          if (NumbersAlone(array)) {
            length += 1 + OfArrayNumbers(array);
            lines(array.Count(), ALevel);
            return false;
          }
          length += array.Count() == 0 ? 2 : array.Count() + 1;
          if (array.Count() > 0) lines(array.Count(), ALevel);
          return array.Count() > 0;
        }
        case TJSONKind::Object: {
          const std::size_t count = static_cast<const TJSONObject&>(AValue).Count();
          length += count == 0 ? 2 : count + 1;
          if (count > 0) lines(count, ALevel);
          return count > 0;
        }
      }
      return false;
    };
    Walk(ARoot, add, [&](const TJSONPair& APair) { length += QuotedLength(APair.JsonString()) + (indented ? 2 : 1); });
    return length;
  }
};

namespace {

// One writer for both forms; containers are written through an explicit stack so deep trees
// (built in code, beyond the reader's cap) cannot exhaust the call stack.
void WriteJSONText(std::string& AOut, const TJSONValue& ARoot, int AIndentation, bool ABeautify, bool AASCIIOnly,
                   const TJSONTextFlush* AFlush = nullptr) {
  struct TFrame {
    const TJSONValue* Container;
    std::size_t Next;
  };
  auto newline = [&](std::size_t ALevel) {
    if (!ABeautify) return;
    AOut += '\n';
    AOut.append(ALevel * std::size_t(AIndentation), ' ');
  };
  std::vector<TFrame> stack;
  // Writes a leaf, or opens a container and returns True.
  auto open = [&](const TJSONValue& AValue) -> bool {
    switch (AValue.Kind()) {
      case TJSONKind::Object:
        AOut += '{';
        if (static_cast<const TJSONObject&>(AValue).Count() == 0) { AOut += '}'; return false; }
        return true;
      case TJSONKind::Array: {
        AOut += '[';
        const auto& array = static_cast<const TJSONArray&>(AValue);
        if (array.Count() == 0) { AOut += ']'; return false; }
        if (!ABeautify || !TJSONTextLength::NumbersAlone(array)) return true;
        // Mesh data: millions of numbers, one a line, written without their objects.
        const std::size_t level = stack.size();
        std::string separator = ",\n";
        separator.append((level + 1) * std::size_t(AIndentation), ' ');
        TJSONTextLength::WriteNumbers(array, AOut, std::string_view(separator).substr(1), separator, AFlush);
        newline(level);
        AOut += ']';
        return false;
      }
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
    FlushPiece(AOut, AFlush);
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
  const int indentation = AIndentation < 0 ? 0 : AIndentation;
  const bool ascii = HasOption(AOptions, TJSONOutputOption::EncodeAbove127);
  if (!ascii) {
    // Measured first, as ToJSON measures: an indented document of millions of numbers is
    // several times its compact size.
    const std::size_t length = TJSONTextLength::Of(*this, indentation);
    out.reserve(length);
    if (length >= 4 * LargePage) AdviseLargePages(out.data(), length);
  }
  WriteJSONText(out, *this, indentation, true, ascii);
  return out;
}

void TJSONValue::FormatTo(int AIndentation, const TJSONTextFlush& AWrite) const {
  std::string piece;
  piece.reserve(2 * TextPiece);
  WriteJSONText(piece, *this, AIndentation < 0 ? 0 : AIndentation, true, false, &AWrite);
  if (!piece.empty()) AWrite(piece);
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
  return ParseJSONValue(AData, ARaiseExc, -1);
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view AData, bool ARaiseExc, std::int64_t ALimit) {
  const auto overLimit = [](std::size_t AOffset) {
    return EJSONLimitExceeded("values beyond the limit at offset " + std::to_string(AOffset));
  };
  auto fail = [&](const std::string& AReason, std::size_t AOffset) -> std::unique_ptr<TJSONValue> {
    if (ARaiseExc) {
      throw EJSONParseException(AReason, AOffset);
    }
    return nullptr;
  };
  {
    TJSONTextReader reader(AData, ALimit);
    if (std::unique_ptr<TJSONValue> value = reader.Read()) return value;
    if (reader.OverLimit()) throw overLimit(reader.Offset(AData.data()));
  }
  // Malformed text, or a number at the edge of the double range: the reference reader decides,
  // and gives the reason and the offset.
  // RapidJSON reads a NUL byte as the end of the text; JSON text never holds one.
  // (find, not memchr: an empty view may hold no pointer at all.)
  if (const std::size_t nul = AData.find('\0'); nul != std::string_view::npos) {
    return fail("Invalid character in JSON text", nul);
  }
  TJSONTreeBuilder builder(ALimit);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(AData.data(), AData.size());
  constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                             rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
  if (result.IsError()) {
    if (builder.OverLimit()) throw overLimit(result.Offset());
    if (builder.DepthExceeded()) {
      return fail("JSON nesting too deep", result.Offset());
    }
    if (builder.LoneSurrogate()) {
      return fail("Invalid surrogate in \\u escape", result.Offset());
    }
    if (builder.BadEncoding()) {
      return fail("Invalid encoding in string.", result.Offset());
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
  if (!JSONTextToDouble(text, value)) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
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

TJSONNumber* NewBlock(std::size_t ACount) { return static_cast<TJSONNumber*>(::operator new(ACount * sizeof(TJSONNumber))); }

void FreeBlock(TJSONNumber* ABlock) { ::operator delete(ABlock); }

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
  if (FPacked) {
    if (TJSONNumber* made = FMade.load(std::memory_order_acquire)) {
      for (std::size_t i = 0; i < FCount; ++i) made[i].~TJSONNumber();
      FreeBlock(made);
      FMade.store(nullptr, std::memory_order_relaxed);
    }
    TJSONPackedNumber::FreeList(*this);
    FCount = FNumberCount = 0;
    return;
  }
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
    FFirstCapacity = FFirstCapacity == 0 ? FirstBlock : std::min(FFirstCapacity, LargestBlock);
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
  if (FCount > 0 || !FBlocks.empty() || FPacked) return;
  // Only noted: the first block of objects, or the list of numbers kept packed, is made that
  // large when the first number comes.
  FFirstCapacity = ACount;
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

void TJSONArray::AppendPacked(const std::uint64_t* ANumbers, std::size_t ACount) {
  if (ACount == 0) return;
  const std::size_t count = FCount + ACount;
  const bool narrow = (FCount == 0 || FNarrow) && std::all_of(ANumbers, ANumbers + ACount, TJSONPackedNumber::FitsNarrow);
  if (count == 1 && FFirstCapacity <= 1) {
    // One number stays inline: no list of its own (an index map has a million such lists).
    FOnePacked = ANumbers[0];
    FPacked = &FOnePacked;
    FNarrow = false;
    FCount = FNumberCount = 1;
    return;
  }
  // While there is a list, FFirstCapacity is its room; before, the room asked for.
  const bool list = FPacked && FPacked != &FOnePacked;
  if (!list || count > FFirstCapacity || narrow != FNarrow) {
    const std::size_t room = std::max({count, FFirstCapacity, 2 * FCount});
    const std::size_t bytes = room * (narrow ? sizeof(std::uint32_t) : sizeof(std::uint64_t));
    void* grown = ::operator new(bytes);
    // Mesh data fills lists of tens of MB front to back.
    if (bytes >= 4 * LargePage) AdviseLargePages(grown, bytes);
    for (std::size_t i = 0; i < FCount; ++i) {
      const std::uint64_t number = TJSONPackedNumber::At(*this, i);
      if (narrow) static_cast<std::uint32_t*>(grown)[i] = std::uint32_t(number);
      else static_cast<std::uint64_t*>(grown)[i] = number;
    }
    if (list) ::operator delete(FPacked);
    FPacked = grown;
    FNarrow = narrow;
    FFirstCapacity = room;
  }
  if (FNarrow) {
    auto* to = static_cast<std::uint32_t*>(FPacked) + FCount;
    for (std::size_t i = 0; i < ACount; ++i) to[i] = std::uint32_t(ANumbers[i]);
  } else {
    std::memcpy(static_cast<std::uint64_t*>(FPacked) + FCount, ANumbers, ACount * sizeof(std::uint64_t));
  }
  FCount = FNumberCount = count;
}

TJSONNumber* TJSONArray::MadeNumbers() const {
  if (TJSONNumber* made = FMade.load(std::memory_order_acquire)) return made;
  TJSONNumber* block = NewBlock(FCount);
  std::size_t done = 0;
  try {
    for (; done < FCount; ++done) TJSONPackedNumber::Make(block + done, TJSONPackedNumber::At(*this, done));
  } catch (...) {
    for (std::size_t i = 0; i < done; ++i) block[i].~TJSONNumber();
    FreeBlock(block);
    throw;
  }
  // Another thread may have made them meanwhile: the first made stay, pointers to them are out.
  TJSONNumber* expected = nullptr;
  if (FMade.compare_exchange_strong(expected, block, std::memory_order_acq_rel, std::memory_order_acquire)) return block;
  for (std::size_t i = 0; i < FCount; ++i) block[i].~TJSONNumber();
  FreeBlock(block);
  return expected;
}

void TJSONArray::Unpack() {
  if (!FPacked) return;
  if (FBlocks.capacity() == 0) FBlocks.reserve(4);
  TJSONNumber* made = MadeNumbers();
  TJSONPackedNumber::FreeList(*this);
  FMade.store(nullptr, std::memory_order_relaxed);
  // The one block of exactly the count, as a packed array of objects has it.
  FBlocks.assign(1, made);
  FFirstCapacity = FNumberCount;
}

namespace {

// The runs of ReadDoubles and ReadIntegers over either width of packed numbers.
template <class T>
std::size_t ReadPackedDoubles(const T* ANumbers, std::size_t ACount, double* AOut) {
  for (std::size_t i = 0; i < ACount; ++i) {
    const std::uint64_t number = ANumbers[i];
    if (TJSONPackedNumber::IsDecimal(number)) {
      if (!DecimalToDouble(TJSONPackedNumber::Decimal(number), AOut[i])) return i;
      continue;
    }
    // Kept texts convert as AsDouble converts them (both round correctly), so one such number
    // among millions does not make the objects of all.
    if (!JSONTextToDouble(TJSONPackedNumber::HeapText(number), AOut[i])) return i;
  }
  return ACount;
}

template <class T>
std::size_t ReadPackedIntegers(const T* ANumbers, std::size_t ACount, std::int64_t* AOut) {
  for (std::size_t i = 0; i < ACount; ++i) {
    const std::uint64_t number = ANumbers[i];
    if (!TJSONPackedNumber::IsDecimal(number)) {
      const std::string_view text = TJSONPackedNumber::HeapText(number);
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), AOut[i]);
      if (error != std::errc() || end != text.data() + text.size()) return i;
      continue;
    }
    const TNumberDecimal decimal = TJSONPackedNumber::Decimal(number);
    if (decimal.Fraction > 0) return i;
    AOut[i] = decimal.Negative ? -std::int64_t(decimal.Digits) : std::int64_t(decimal.Digits);
  }
  return ACount;
}

}  // namespace

std::size_t TJSONArray::ReadDoubles(std::size_t AFirst, std::size_t ACount, double* AOut) const {
  if (!FPacked || AFirst >= FCount) return 0;
  const std::size_t count = std::min(ACount, FCount - AFirst);
  if (FNarrow) return ReadPackedDoubles(static_cast<const std::uint32_t*>(FPacked) + AFirst, count, AOut);
  return ReadPackedDoubles(static_cast<const std::uint64_t*>(FPacked) + AFirst, count, AOut);
}

std::size_t TJSONArray::ReadIntegers(std::size_t AFirst, std::size_t ACount, std::int64_t* AOut) const {
  if (!FPacked || AFirst >= FCount) return 0;
  const std::size_t count = std::min(ACount, FCount - AFirst);
  if (FNarrow) return ReadPackedIntegers(static_cast<const std::uint32_t*>(FPacked) + AFirst, count, AOut);
  return ReadPackedIntegers(static_cast<const std::uint64_t*>(FPacked) + AFirst, count, AOut);
}

TJSONNumber* TJSONArray::AddNumber(std::int32_t AValue) {
  Unpack();
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(AValue);
  Added(number);
  return number;
}

TJSONNumber* TJSONArray::AddNumber(std::int64_t AValue) {
  Unpack();
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(AValue);
  Added(number);
  return number;
}

TJSONNumber* TJSONArray::AddNumber(double AValue) {
  Unpack();
  char buffer[FloatToStrBufferSize];
  const std::string_view text = FloatText(AValue, buffer);
  TJSONNumber* number = new (NewNumberSlot()) TJSONNumber(TJSONNumber::TTextTag{}, text);
  Added(number);
  return number;
}

// Numbers of a run are packed as the reader packs them, and kept so while the array holds numbers
// alone and none of their objects was asked for; else each gets its object as AddNumberText
// makes it.
void TJSONArray::TakePacked(const std::uint64_t* ANumbers, std::size_t ACount) {
  if (FMixed.empty() && FBlocks.empty() && FMade.load(std::memory_order_acquire) == nullptr) {
    AppendPacked(ANumbers, ACount);
    return;
  }
  TJSONNumber::TTextBuffer scratch;
  for (std::size_t i = 0; i < ACount; ++i) AddNumberText(TJSONPackedNumber::Text(ANumbers[i], scratch));
  for (std::size_t i = 0; i < ACount; ++i) TJSONPackedNumber::Free(ANumbers[i]);
}

template <class T, class F>
std::size_t TJSONArray::AddRun(const T* AValues, std::size_t ACount, F&& APack) {
  std::uint64_t numbers[256];
  std::size_t made = 0;  // of numbers, owned here (their kept texts)
  struct TGuard {
    std::uint64_t* Numbers;
    std::size_t& Made;
    ~TGuard() {
      for (std::size_t i = 0; i < Made; ++i) TJSONPackedNumber::Free(Numbers[i]);
    }
  } guard{numbers, made};
  std::size_t done = 0;
  while (done < ACount) {
    const std::size_t count = std::min(std::size(numbers), ACount - done);
    while (made < count && APack(AValues[done + made], numbers[made])) ++made;
    TakePacked(numbers, made);
    done += made;
    const bool stopped = made < count;
    made = 0;
    if (stopped) break;
  }
  return done;
}

std::size_t TJSONArray::AddSingles(const float* AValues, std::size_t ACount) {
  const TFormatSettings& settings = FormatSettings();
  return AddRun(AValues, ACount, [&settings](float AValue, std::uint64_t& APacked) {
    if (!std::isfinite(AValue)) return false;
    // Packed straight from the digits of the text where the text is a plain decimal the packed
    // form keeps (nearly every value of mesh data); else from the text itself.
    TFloatToStrDigits digits;
    if (AValue == 0) {
      APacked = TJSONPackedNumber::OfDecimal(0, 0, false);
      return true;
    }
    if (FloatToStrDigits(double(AValue), digits) && digits.Exponent >= -3 && digits.Exponent <= 15) {
      // The text's digits: "0" and the zeros after the point before the first digit, or the
      // integer digits (with zeros up to the point) and the fraction.
      const int fraction = std::max(digits.Count - digits.Exponent, 0);
      const int textDigits = digits.Exponent <= 0 ? 1 - digits.Exponent + digits.Count : std::max(digits.Exponent, digits.Count);
      if (textDigits <= TJSONPackedNumber::MaxDigits) {
        const std::uint64_t value = digits.Exponent > digits.Count
                                        ? digits.Digits * TJSONPackedNumber::Powers[digits.Exponent - digits.Count]
                                        : digits.Digits;
        APacked = TJSONPackedNumber::OfDecimal(value, fraction, digits.Negative);
        return true;
      }
    }
    char text[FloatToStrBufferSize];
    return TJSONPackedNumber::OfNumberText(std::string_view(text, FloatToStrBuffer(double(AValue), text, settings)), APacked);
  });
}

std::size_t TJSONArray::AddNumberTexts(const std::string_view* ATexts, std::size_t ACount) {
  return AddRun(ATexts, ACount, [](std::string_view AText, std::uint64_t& APacked) {
    return TJSONPackedNumber::OfNumberText(AText, APacked);
  });
}

std::size_t TJSONArray::AddIntegers(const std::int64_t* AValues, std::size_t ACount) {
  return AddRun(AValues, ACount, [](std::int64_t AValue, std::uint64_t& APacked) {
    APacked = TJSONPackedNumber::OfInteger(AValue);
    return true;
  });
}

std::size_t JSONDoubleText(double AValue, char (&ABuffer)[JSONDoubleTextSize]) {
  // Integer text only where every reader of integers takes it: within 64 bits, and not for
  // negative zero, whose sign an integer cannot keep.
  constexpr double Beyond64Bits = 9223372036854775808.0;
  if (AValue == 0 && std::signbit(AValue)) {
    std::memcpy(ABuffer, "-0.0", 4);
    return 4;
  }
  const bool whole = AValue == std::trunc(AValue) && std::fabs(AValue) < Beyond64Bits;
  // Beyond 64 bits the shortest text may be an integer one (9300000300729370624): an exponent
  // keeps it floating point.
  const auto result = whole ? std::to_chars(ABuffer, ABuffer + JSONDoubleTextSize, AValue, std::chars_format::fixed)
                      : std::fabs(AValue) >= Beyond64Bits
                          ? std::to_chars(ABuffer, ABuffer + JSONDoubleTextSize, AValue, std::chars_format::scientific)
                          : std::to_chars(ABuffer, ABuffer + JSONDoubleTextSize, AValue);
  return std::size_t(result.ptr - ABuffer);
}

TJSONNumberList::~TJSONNumberList() {
  for (const std::uint64_t number : FNumbers) TJSONPackedNumber::Free(number);
}

void TJSONNumberList::Room() {
  // Before a number is made, so that a made text cannot be lost; doubling keeps it linear.
  FNumbers.reserve(std::max<std::size_t>(64, 2 * FNumbers.capacity()));
}

bool TJSONNumberList::AddDouble(double AValue) {
  if (!std::isfinite(AValue)) return false;
  if (FNumbers.size() == FNumbers.capacity()) Room();
  FNumbers.push_back(TJSONPackedNumber::OfDouble(AValue));
  Added();
  return true;
}

void TJSONNumberList::Added() {
  if (!TJSONPackedNumber::IsDecimal(FNumbers.back()))
    FTextCharge += TJSONCharge::ArrayNumberText(TJSONPackedNumber::HeapText(FNumbers.back()));
}

void TJSONNumberList::AddInteger(std::int64_t AValue) {
  if (FNumbers.size() == FNumbers.capacity()) Room();
  FNumbers.push_back(TJSONPackedNumber::OfInteger(AValue));
  Added();
}

void TJSONNumberList::AddText(std::string_view AText) {
  if (FNumbers.size() == FNumbers.capacity()) Room();
  std::uint64_t packed = 0;
  if (!TJSONPackedNumber::OfNumberText(AText, packed)) RaiseNoNumber(AText);
  FNumbers.push_back(packed);
  Added();
}

void TJSONNumberList::MoveTo(TJSONArray& AArray, std::size_t AFrom) {
  if (AFrom >= FNumbers.size()) return;
  AArray.TakePacked(FNumbers.data() + AFrom, FNumbers.size() - AFrom);
  FNumbers.resize(AFrom);
}

TJSONNumber* TJSONArray::AddNumberText(std::string_view AText) {
  Unpack();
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
  Unpack();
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
  if (FPacked) return MadeNumbers() + AIndex;
  return FMixed.empty() ? NumberSlot(AIndex) : FMixed[AIndex];
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
  auto copy = std::make_unique<TJSONArray>();
  if (FPacked) {
    std::vector<std::uint64_t> numbers;
    numbers.reserve(FCount);
    try {
      for (std::size_t i = 0; i < FCount; ++i) numbers.push_back(TJSONPackedNumber::Copy(TJSONPackedNumber::At(*this, i)));
      copy->AppendPacked(numbers.data(), numbers.size());
    } catch (...) {
      for (const std::uint64_t number : numbers) TJSONPackedNumber::Free(number);
      throw;
    }
    return copy;
  }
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

// The longest text of a packed decimal (a sign, 17 digits and the point) with its comma.
constexpr std::size_t MaxPackedDecimalText = TJSONPackedNumber::MaxDigits + 3;

// Writes numbers with their commas into room measured for them.
template <class T>
char* WritePackedNumbers(const T* ANumbers, std::size_t ACount, char* AOut) {
  for (std::size_t i = 0; i < ACount; ++i) {
    const std::uint64_t number = ANumbers[i];
    if (TJSONPackedNumber::IsDecimal(number)) {
      AOut += DecimalToText(TJSONPackedNumber::Decimal(number), AOut);
    } else {
      const std::string_view text = TJSONPackedNumber::HeapText(number);
      std::memcpy(AOut, text.data(), text.size());
      AOut += text.size();
    }
    *AOut++ = ',';
  }
  return AOut;
}

// ACount numbers written backwards from the end of room for their longest texts, then moved
// to the front of it; false (nothing written) when the string's room cannot hold that much.
template <class T>
bool WritePackedBackwards(const T* ANumbers, std::size_t ACount, std::string& AOut) {
  std::size_t room = TextBeforeSpill;
  for (std::size_t i = 0; i < ACount; ++i) {
    if (!TJSONPackedNumber::IsDecimal(ANumbers[i])) room += TJSONPackedNumber::HeapText(ANumbers[i]).size() + 1;
    else if (FitsTextBefore(TJSONPackedNumber::Decimal(ANumbers[i]))) room += MaxPackedDecimalText;
    else return false;
  }
  if (AOut.capacity() - AOut.size() < room) return false;
  const std::size_t size = AOut.size();
  char* const start = AppendRoom(AOut, room);
  char* text = start + room;
  for (std::size_t i = ACount; i-- > 0;) {
    *--text = ',';
    const std::uint64_t number = ANumbers[i];
    if (TJSONPackedNumber::IsDecimal(number)) {
      text = DecimalTextBefore(TJSONPackedNumber::Decimal(number), text);
    } else {
      const std::string_view kept = TJSONPackedNumber::HeapText(number);
      text -= kept.size();
      std::memcpy(text, kept.data(), kept.size());
    }
  }
  const auto length = std::size_t(start + room - text);
  std::memmove(start, text, length);
  AOut.resize(size + length);
  return true;
}

template <class T>
std::size_t PackedTextLength(const T* ANumbers, std::size_t ACount) {
  std::size_t length = ACount;
  for (std::size_t i = 0; i < ACount; ++i) length += TJSONPackedNumber::TextLength(ANumbers[i]);
  return length;
}

}  // namespace

std::int64_t TJSONTextLength::OfArrayNumberTexts(const TJSONArray& AArray) {
  std::int64_t charge = 0;
  TJSONNumber::TTextBuffer scratch;
  if (AArray.FPacked) {
    if (AArray.FNarrow) return 0;  // small integers alone
    const auto* numbers = static_cast<const std::uint64_t*>(AArray.FPacked);
    for (std::size_t i = 0; i < AArray.FCount; ++i)
      if (!TJSONPackedNumber::IsDecimal(numbers[i])) charge += TJSONCharge::ArrayNumberText(TJSONPackedNumber::HeapText(numbers[i]));
    return charge;
  }
  const TBlockLayout layout = LayoutFor(AArray.FFirstCapacity);
  for (std::size_t block = 0, done = 0; done < AArray.FNumberCount; ++block) {
    const std::size_t count = std::min(BlockSize(layout, block), AArray.FNumberCount - done);
    for (std::size_t i = 0; i < count; ++i) charge += TJSONCharge::ArrayNumberText(AArray.FBlocks[block][i].Text(scratch));
    done += count;
  }
  return charge;
}

std::size_t TJSONTextLength::OfArrayNumbers(const TJSONArray& AArray) {
  if (AArray.FPacked) {
    if (AArray.FNarrow) return PackedTextLength(static_cast<const std::uint32_t*>(AArray.FPacked), AArray.FCount);
    return PackedTextLength(static_cast<const std::uint64_t*>(AArray.FPacked), AArray.FCount);
  }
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
  if (FPacked) {
    // Written part by part (the comma after each, the bracket last) straight into room for the
    // longest texts: the text written whole was measured once already. Where the room the caller
    // made runs out, a part is measured and written into exactly its room.
    AOut += '[';
    const auto write = [&](const auto* ANumbers) {
      constexpr std::size_t PartLength = 4096;
      for (std::size_t done = 0; done < FCount; done += PartLength) {
        const std::size_t count = std::min(PartLength, FCount - done);
        if (WritePackedBackwards(ANumbers + done, count, AOut)) continue;
        WritePackedNumbers(ANumbers + done, count, AppendRoom(AOut, PackedTextLength(ANumbers + done, count)));
      }
    };
    if (FNarrow) write(static_cast<const std::uint32_t*>(FPacked));
    else write(static_cast<const std::uint64_t*>(FPacked));
    AOut.back() = ']';
    return;
  }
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

int TJSONTextLength::Depth(const TJSONValue& ARoot) {
  int deepest = 0;
  const auto open = [&](const TJSONValue& AValue, std::size_t ALevel) {
    if (AValue.Kind() != TJSONKind::Object && AValue.Kind() != TJSONKind::Array) return false;
    deepest = std::max(deepest, int(ALevel) + 1);
    return AValue.Kind() == TJSONKind::Object || !NumbersAlone(static_cast<const TJSONArray&>(AValue));
  };
  Walk(ARoot, open, [](const TJSONPair&) {});
  return deepest;
}

void TJSONTextLength::WriteNumbers(const TJSONArray& AArray, std::string& AOut, std::string_view AFirst,
                                   std::string_view ASeparator, const TJSONTextFlush* AFlush) {
  if (!AArray.FPacked) {
    for (std::size_t i = 0; i < AArray.FCount; ++i) {
      AOut += i == 0 ? AFirst : ASeparator;
      AArray.Items(i)->WriteTo(AOut);
      FlushPiece(AOut, AFlush);
    }
    return;
  }
  // Part by part into room measured for it, the separator copied before each text.
  const auto write = [&](const auto* ANumbers) {
    constexpr std::size_t PartLength = 4096;
    for (std::size_t done = 0; done < AArray.FCount; done += PartLength) {
      const std::size_t count = std::min(PartLength, AArray.FCount - done);
      std::size_t room = count * ASeparator.size();
      if (done == 0) room += AFirst.size() - ASeparator.size();
      for (std::size_t i = 0; i < count; ++i) room += TJSONPackedNumber::TextLength(ANumbers[done + i]);
      char* out = AppendRoom(AOut, room);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view separator = done + i == 0 ? AFirst : ASeparator;
        std::memcpy(out, separator.data(), separator.size());
        out += separator.size();
        const std::uint64_t number = ANumbers[done + i];
        if (TJSONPackedNumber::IsDecimal(number)) {
          out += DecimalToText(TJSONPackedNumber::Decimal(number), out);
        } else {
          const std::string_view text = TJSONPackedNumber::HeapText(number);
          std::memcpy(out, text.data(), text.size());
          out += text.size();
        }
      }
      FlushPiece(AOut, AFlush);
    }
  };
  if (AArray.FNarrow) write(static_cast<const std::uint32_t*>(AArray.FPacked));
  else write(static_cast<const std::uint64_t*>(AArray.FPacked));
}

int JSONDepth(const TJSONValue& AValue) { return TJSONTextLength::Depth(AValue); }

std::int64_t JSONCharge(const TJSONValue& AValue) { return TJSONTextLength::Charge(AValue); }

void JSONForEachObject(const TJSONValue& AValue, const std::function<void(const TJSONObject&)>& AVisit) {
  TJSONTextLength::Walk(
      AValue,
      [&](const TJSONValue& AChild, std::size_t) {
        if (AChild.Kind() == TJSONKind::Object) {
          AVisit(static_cast<const TJSONObject&>(AChild));
          return true;
        }
        if (AChild.Kind() != TJSONKind::Array) return false;
        const auto& array = static_cast<const TJSONArray&>(AChild);
        return array.Count() > 0 && !TJSONTextLength::NumbersAlone(array);
      },
      [](const TJSONPair&) {});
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
