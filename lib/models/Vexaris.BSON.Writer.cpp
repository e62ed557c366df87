// BSON through libbson: the writer builds nested documents on a stack of open documents and
// writes the finished top-level document at once (the reader is in Vexaris.BSON.Writer.Reading.cpp).
#include "models/Vexaris.BSON.Writer.h"

#include <bson/bson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "rtl/Format.h"
#include "rtl/LargePages.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

namespace Vexaris {
namespace {

// Unsigned 64-bit integers beyond the signed range have no BSON integer: a decimal128 keeps them.
enum class TNumberKind { Double, Int32, Int64, Decimal128 };
struct TNumber {
  TNumberKind Kind;
  double D = 0;
  std::int64_t I = 0;
};

bool ParseInteger(std::string_view AText, std::int64_t& AValue) {
  const char* B = AText.data();
  const char* E = B + AText.size();
  bool Negative = false;
  if (B < E && (*B == '-' || *B == '+')) Negative = *B++ == '-';
  int Base = 10;
  if (E - B > 2 && B[0] == '0' && (B[1] == 'x' || B[1] == 'X')) B += 2, Base = 16;
  else if (E - B > 1 && B[0] == '$') B += 1, Base = 16;
  std::uint64_t U = 0;
  const auto R = std::from_chars(B, E, U, Base);
  if (R.ec != std::errc() || R.ptr != E || B == E) return false;
  if (Negative) {
    if (U > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    AValue = std::int64_t(0 - U);
  } else {
    if (U > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
    AValue = std::int64_t(U);
  }
  return true;
}

// Whether ADouble, read from the decimal integer text AText, holds that integer exactly.
bool HoldsDecimalInteger(std::string_view AText, double ADouble) {
  std::size_t I = 0;
  if (I < AText.size() && (AText[I] == '-' || AText[I] == '+')) ++I;
  while (I + 1 < AText.size() && AText[I] == '0') ++I;
  char Buffer[400];
  const auto R = std::to_chars(Buffer, Buffer + sizeof(Buffer), std::fabs(ADouble), std::chars_format::fixed);
  return R.ec == std::errc() && std::string_view(Buffer, std::size_t(R.ptr - Buffer)) == AText.substr(I);
}

bool IsDecimalIntegerText(std::string_view AText) {
  std::size_t I = 0;
  if (I < AText.size() && (AText[I] == '-' || AText[I] == '+')) ++I;
  if (I == AText.size()) return false;
  for (; I < AText.size(); ++I)
    if (AText[I] < '0' || AText[I] > '9') return false;
  return true;
}

// An integer text above the signed 64-bit range and within the unsigned one.
bool IsUnsigned64Beyond63Bits(std::string_view AText) {
  std::uint64_t U = 0;
  const auto R = std::from_chars(AText.data(), AText.data() + AText.size(), U);
  return R.ec == std::errc() && R.ptr == AText.data() + AText.size() && U > std::uint64_t(std::numeric_limits<std::int64_t>::max());
}

TNumber NumberOf(const TJSONNumber& ANumber) {
  TJSONNumber::TTextBuffer Scratch;
  const std::string_view Text = ANumber.Text(Scratch);
  if (IsUnsigned64Beyond63Bits(Text)) return {TNumberKind::Decimal128, 0, 0};
  double D = 0;
  // As the readers take number text: the 15-digit form of the largest double is that double.
  const bool IsDouble = JSONTextToDouble(Text, D);
  std::int64_t I = 0;
  const bool IsInteger = ParseInteger(Text, I);
  if (IsDouble && std::isfinite(D)) {
    // A double keeps every integer up to 2^53; beyond that the integer form keeps the value.
    constexpr std::int64_t Exact = std::int64_t(1) << 53;
    if (IsInteger && (I > Exact || I < -Exact)) return {TNumberKind::Int64, 0, I};
    // Beyond 64 bits no BSON integer holds it: a double that would round it is refused.
    if (!IsInteger && IsDecimalIntegerText(Text) && !HoldsDecimalInteger(Text, D))
      throw Exception(Format("failed to write bson data: integer %s does not fit 64 bits", {std::string(Text)}));
    return {TNumberKind::Double, D, 0};
  }
  if (IsInteger) {
    if (I >= std::numeric_limits<std::int32_t>::min() && I <= std::numeric_limits<std::int32_t>::max())
      return {TNumberKind::Int32, 0, I};
    return {TNumberKind::Int64, 0, I};
  }
  throw Exception("failed to read number value");
}

// The bytes of the element names "0" .. "ACount - 1" with their terminators.
std::size_t IndexNamesSize(std::size_t ACount) {
  std::size_t Size = ACount;  // terminators
  for (std::size_t From = 0, To = 10, Digits = 1; From < ACount; From = To, To *= 10, ++Digits)
    Size += (std::min(To, ACount) - From) * Digits;
  return Size;
}

// About the bytes AValue takes as an element's value, a document or array whole (exact for the
// numbers of mesh data); walked no deeper than a document may nest.
std::size_t BSONSizeEstimate(const TJSONValue* AValue, int ADepth = 1) {
  constexpr std::size_t Frame = 5;  // size and terminator of a document
  if (!AValue) return 0;
  switch (AValue->Kind()) {
    case TJSONKind::Number: return 8;
    case TJSONKind::Bool: return 1;
    case TJSONKind::String: return 5 + static_cast<const TJSONString*>(AValue)->Value().size();
    case TJSONKind::Object: {
      std::size_t Size = Frame;
      if (ADepth > BSONMaxDepth) return Size;
      for (const TJSONPair& P : *static_cast<const TJSONObject*>(AValue))
        Size += 2 + P.JsonString().size() + BSONSizeEstimate(P.JsonValue(), ADepth + 1);
      return Size;
    }
    case TJSONKind::Array: {
      const auto* A = static_cast<const TJSONArray*>(AValue);
      const std::size_t Count = A->Count();
      std::size_t Size = Frame + Count + IndexNamesSize(Count);  // type bytes and names
      if (ADepth > BSONMaxDepth) return Size;
      double First;
      if (Count > 0 && A->ReadDoubles(0, 1, &First) == 1) return Size + 8 * Count;  // numbers alone, packed
      for (std::size_t I = 0; I < Count; ++I) Size += BSONSizeEstimate(A->Items(I), ADepth + 1);
      return Size;
    }
    default: return 0;
  }
}

[[noreturn]] void UnexpectedType(const TJSONValue* AValue) {
  // Every value class of the object model is handled; only a missing value gets here.
  throw Exception(Format("unexpected json value type \"%s\" found", {AValue ? "TJSONValue" : "nil"}));
}

}  // namespace

// libbson's document type carries an alignment attribute that templates drop: wrap it.
struct TBsonDoc {
  bson_t B;
};

struct TVexarisBSONWriter::TState {
  bson_t* Root = nullptr;
  bool RootOpen = false;
  // Documents opened below the root; each is ended into the one before it.
  std::vector<std::unique_ptr<TBsonDoc>> Open;
  // Element name of the next value; arrays name their elements by index.
  std::string Key;
  std::vector<std::uint32_t> ArrayIndex;
  std::vector<bool> IsArray;

  bson_t* Current() { return Open.empty() ? Root : &Open.back()->B; }
  // The top-level document in room for about its whole size, so that libbson does not grow it
  // (and copy it) step by step: mesh documents run to hundreds of MB.
  // The buffer is ours, so that it comes in large pages (a page fault per 4 KiB cost more than
  // the elements written into it); libbson grows it through Grow when the estimate falls short.
  void OpenRoot(std::size_t AEstimate) {
    BufferSize = std::clamp<std::size_t>(AEstimate, 5, std::numeric_limits<std::int32_t>::max());
    Buffer = static_cast<std::uint8_t*>(std::malloc(BufferSize));
    if (!Buffer) throw std::bad_alloc();
    if (BufferSize >= 4 * LargePage) AdviseLargePages(Buffer, BufferSize);
    static constexpr std::uint8_t Empty[5] = {5, 0, 0, 0, 0};
    std::memcpy(Buffer, Empty, sizeof(Empty));
    Root = bson_new_from_buffer(&Buffer, &BufferSize, Grow, nullptr);
    RootOpen = true;
  }
  // The finished document to AStream (when there is one), then closed whatever the write does.
  void FinishRoot(TStream* AStream) {
    try {
      if (AStream) AStream->WriteBuffer(bson_get_data(Root), Root->len);
    } catch (...) {
      CloseRoot();
      throw;
    }
    CloseRoot();
  }
  void CloseRoot() {
    bson_destroy(Root);
    std::free(Buffer);
    Root = nullptr;
    Buffer = nullptr;
    RootOpen = false;
  }
  // As libbson's own allocator: out of memory ends the process (libbson does not check).
  static void* Grow(void* AMemory, std::size_t ASize, void*) {
    void* Memory = std::realloc(AMemory, ASize);
    if (!Memory) std::abort();
    return Memory;
  }
  std::uint8_t* Buffer = nullptr;
  std::size_t BufferSize = 0;
  std::vector<std::uint8_t> RunBytes;
  std::string NextKey() {
    if (!IsArray.empty() && IsArray.back()) return std::to_string(ArrayIndex.back()++);
    return Key;
  }
  // The elements of an array: runs of numbers read straight from the array's packed values (as
  // doubles whose value is exact and finite, the form NumberOf gives them), any other element,
  // one by one, through AWriter.
  void WriteElements(TVexarisBSONWriter& AWriter, const TJSONArray& AArray) {
    constexpr double Exact = double(std::int64_t(1) << 53);
    constexpr std::size_t Run = 1024;
    // Each run's elements (type, index name, little-endian double) are made here and appended
    // through libbson as one block: a library call per element cost more than its bytes.
    static_assert(std::endian::native == std::endian::little, "BSON doubles are little-endian");
    constexpr std::size_t MaxElement = 1 + 20 + 1 + sizeof(double);
    double Values[Run];
    RunBytes.resize(4 + Run * MaxElement + 1);
    const std::size_t Count = AArray.Count();
    for (std::size_t I = 0; I < Count;) {
      const std::size_t Asked = std::min(Run, Count - I);
      std::size_t Read = AArray.ReadDoubles(I, Asked, Values);
      char* Out = reinterpret_cast<char*>(RunBytes.data()) + 4;
      for (std::size_t K = 0; K < Read; ++K) {
        if (!(std::fabs(Values[K]) <= Exact)) {
          Read = K;
          break;
        }
        *Out++ = char(BSON_TYPE_DOUBLE);
        Out = std::to_chars(Out, Out + 20, ArrayIndex.back()++).ptr;
        *Out++ = '\0';
        std::memcpy(Out, &Values[K], sizeof(double));
        Out += sizeof(double);
      }
      if (Read > 0) {
        *Out++ = '\0';
        const auto Size = std::uint32_t(Out - reinterpret_cast<char*>(RunBytes.data()));
        std::memcpy(RunBytes.data(), &Size, sizeof(Size));
        bson_t Elements;
        Check(bson_init_static(&Elements, RunBytes.data(), Size));
        Check(bson_concat(Current(), &Elements));
      }
      I += Read;
      if (Read < Asked) AWriter.WriteJsonValue(AArray.Items(I++));
    }
  }
  void Check(bool AOk) {
    if (!AOk) throw Exception("failed to write bson data: document too large or name invalid");
  }
  // Before a document or array is opened below the top level: the depth it would have.
  void CheckDepth() {
    if (int(Open.size()) + 2 > BSONMaxDepth) throw Exception("failed to write bson data: nesting too deep");
  }
  ~TState() {
    if (RootOpen) CloseRoot();
  }
};

TVexarisBSONWriter::TVexarisBSONWriter(TStream* pStream) : FStream(pStream), FState(std::make_unique<TState>()) {}

TVexarisBSONWriter::~TVexarisBSONWriter() = default;

void TVexarisBSONWriter::WriteJsonObject(const TJSONObject* pObject) {
  TState& S = *FState;
  const bool TopLevel = !S.RootOpen;
  std::string Key;
  if (TopLevel) {
    S.OpenRoot(BSONSizeEstimate(pObject));
  } else {
    S.CheckDepth();
    Key = S.NextKey();
    auto Child = std::make_unique<TBsonDoc>();
    S.Check(bson_append_document_begin(S.Current(), Key.data(), int(Key.size()), &Child->B));
    S.Open.push_back(std::move(Child));
  }
  S.IsArray.push_back(false);
  S.ArrayIndex.push_back(0);
  auto Close = [&] {
    S.IsArray.pop_back();
    S.ArrayIndex.pop_back();
    if (TopLevel) return;
    std::unique_ptr<TBsonDoc> Child = std::move(S.Open.back());
    S.Open.pop_back();
    bson_append_document_end(S.Current(), &Child->B);
  };
  try {
    if (pObject) {
      for (const TJSONPair& P : *pObject) {
        if (P.JsonString().find('\0') != std::string::npos)
          throw Exception("failed to write bson data: member name holds a zero byte");
        if (!IsValidUtf8(P.JsonString())) throw Exception("failed to write bson data: member name is not valid UTF-8");
        S.Key = P.JsonString();
        WriteJsonValue(P.JsonValue());
      }
    }
  } catch (...) {
    Close();
    if (TopLevel) S.CloseRoot();
    throw;
  }
  Close();
  if (TopLevel) S.FinishRoot(FStream);
}

void TVexarisBSONWriter::WriteJsonArray(const TJSONArray* pArray) {
  TState& S = *FState;
  if (!S.RootOpen) {
    // A BSON array is a document whose names are the indices.
    S.OpenRoot(BSONSizeEstimate(pArray));
    S.IsArray.push_back(true);
    S.ArrayIndex.push_back(0);
    try {
      if (pArray) S.WriteElements(*this, *pArray);
    } catch (...) {
      S.IsArray.pop_back();
      S.ArrayIndex.pop_back();
      S.CloseRoot();
      throw;
    }
    S.IsArray.pop_back();
    S.ArrayIndex.pop_back();
    S.FinishRoot(FStream);
    return;
  }
  S.CheckDepth();
  const std::string Key = S.NextKey();
  auto Child = std::make_unique<TBsonDoc>();
  S.Check(bson_append_array_begin(S.Current(), Key.data(), int(Key.size()), &Child->B));
  S.Open.push_back(std::move(Child));
  S.IsArray.push_back(true);
  S.ArrayIndex.push_back(0);
  auto Close = [&] {
    S.IsArray.pop_back();
    S.ArrayIndex.pop_back();
    std::unique_ptr<TBsonDoc> Done = std::move(S.Open.back());
    S.Open.pop_back();
    bson_append_array_end(S.Current(), &Done->B);
  };
  try {
    if (pArray) S.WriteElements(*this, *pArray);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TVexarisBSONWriter::WriteJsonValue(const TJSONValue* pValue) {
  TState& S = *FState;
  if (!pValue) UnexpectedType(pValue);
  if (pValue->Kind() == TJSONKind::Object) return WriteJsonObject(static_cast<const TJSONObject*>(pValue));
  if (!S.RootOpen) UnexpectedType(pValue);
  switch (pValue->Kind()) {
    case TJSONKind::Null: {
      const std::string Key = S.NextKey();
      return S.Check(bson_append_null(S.Current(), Key.data(), int(Key.size())));
    }
    case TJSONKind::Array: return WriteJsonArray(static_cast<const TJSONArray*>(pValue));
    case TJSONKind::Number: {
      const TNumber V = NumberOf(*static_cast<const TJSONNumber*>(pValue));
      const std::string Key = S.NextKey();
      switch (V.Kind) {
        case TNumberKind::Double: return S.Check(bson_append_double(S.Current(), Key.data(), int(Key.size()), V.D));
        case TNumberKind::Int32:
          return S.Check(bson_append_int32(S.Current(), Key.data(), int(Key.size()), std::int32_t(V.I)));
        case TNumberKind::Int64: return S.Check(bson_append_int64(S.Current(), Key.data(), int(Key.size()), V.I));
        case TNumberKind::Decimal128: {
          const std::string Text = pValue->Value();
          bson_decimal128_t Decimal;
          S.Check(bson_decimal128_from_string(Text.c_str(), &Decimal));
          return S.Check(bson_append_decimal128(S.Current(), Key.data(), int(Key.size()), &Decimal));
        }
      }
      break;
    }
    case TJSONKind::Bool: {
      const std::string Key = S.NextKey();
      return S.Check(bson_append_bool(S.Current(), Key.data(), int(Key.size()), static_cast<const TJSONBool*>(pValue)->AsBoolean()));
    }
    case TJSONKind::String: {
      const std::string Key = S.NextKey();
      const std::string Text = pValue->Value();
      // What the reader takes, no more.
      if (!IsValidUtf8(Text)) throw Exception("failed to write bson data: text is not valid UTF-8");
      return S.Check(bson_append_utf8(S.Current(), Key.data(), int(Key.size()), Text.data(), int(Text.size())));
    }
    default: break;
  }
  UnexpectedType(pValue);
}

void TVexarisBSONWriter::WriteRawJsonValue(const TJSONValue* pValue) {
  if (dynamic_cast<const TJSONObject*>(pValue)) throw Exception("raw bson for json-object not supported");
  if (dynamic_cast<const TJSONNull*>(pValue)) return;
  if (dynamic_cast<const TJSONArray*>(pValue)) throw Exception("raw bson for json-array not supported");
  if (auto* N = dynamic_cast<const TJSONNumber*>(pValue)) {
    const TNumber V = NumberOf(*N);
    if (V.Kind == TNumberKind::Decimal128) throw Exception("raw bson for a 64-bit unsigned integer not supported");
    if (V.Kind == TNumberKind::Double) return FStream->WriteData(V.D);
    if (V.Kind == TNumberKind::Int32) return FStream->WriteData(std::int32_t(V.I));
    return FStream->WriteData(V.I);
  }
  if (auto* B = dynamic_cast<const TJSONBool*>(pValue)) return FStream->WriteData(std::uint8_t(B->AsBoolean() ? 1 : 0));
  if (auto* Str = dynamic_cast<const TJSONString*>(pValue)) {
    const std::string Text = Str->Value();
    FStream->WriteData(std::int32_t(Text.size() + 1));
    FStream->WriteBuffer(Text.data(), std::int64_t(Text.size()));
    return FStream->WriteData(std::uint8_t(0));
  }
  UnexpectedType(pValue);
}

}  // namespace Vexaris
