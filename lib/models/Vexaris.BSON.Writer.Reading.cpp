// Reading BSON through libbson: the reader walks the elements with libbson's bounds-checked
// iterator and builds the JSON object tree in one pass.
#include <bson/bson.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "models/Vexaris.BSON.Writer.h"
#include "rtl/Format.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

[[noreturn]] void Malformed(const std::string& AReason) { throw Exception("failed to read bson data: " + AReason); }

// One walk over the document builds the tree. Numbers of arrays gather in one list and go to their
// array at once (mesh data has millions). Texts and keys are checked by the one UTF-8 rule of the
// JSON reader and the writers (libbson's own check takes the overlong C0 80 for a zero byte).
class TBSONReader {
public:
  explicit TBSONReader(std::int64_t ALimit) : FLimit(ALimit) {}

  std::unique_ptr<TJSONObject> ReadRoot(const bson_t& ADoc) {
    bson_iter_t It;
    if (!bson_iter_init(&It, &ADoc)) Malformed("document invalid");
    Charge(TJSONCharge::Object);
    auto Root = std::make_unique<TJSONObject>();
    while (bson_iter_next(&It)) {
      NoteKey(It);
      ChargeMember(It);
      Root->AddPair(bson_iter_key(&It), ReadElement(It, 1));
    }
    if (It.err_off != 0) Malformed(Format("corrupt element at offset %d", {int(It.err_off)}));
    return Root;
  }
private:
  void Charge(std::int64_t ACost) {
    FCharged += ACost;
    if (FLimit >= 0 && FCharged > FLimit) throw EJSONLimitExceeded("values beyond the limit");
  }
  void ChargeMember(const bson_iter_t& AIter) { Charge(TJSONCharge::OfMember(bson_iter_key_len(&AIter))); }
  // The texts the list keeps on the heap for the numbers added since the last call.
  void ChargeNumberTexts() {
    Charge(FNumbers.TextCharge() - FTextsCharged);
    FTextsCharged = FNumbers.TextCharge();
  }

  static void NoteKey(const bson_iter_t& AIter) {
    if (!IsValidUtf8(std::string_view(bson_iter_key(&AIter), bson_iter_key_len(&AIter)))) Malformed("key is not valid UTF-8");
  }

  // Calls AVisit with each child element; ADepth is the children's depth.
  template <class TVisit>
  void ReadChildren(const bson_iter_t& AIter, int ADepth, TVisit&& AVisit) {
    if (ADepth > BSONMaxDepth) Malformed("nesting too deep");
    bson_iter_t Child;
    if (!bson_iter_recurse(&AIter, &Child)) Malformed("embedded document invalid");
    while (bson_iter_next(&Child)) {
      NoteKey(Child);
      AVisit(Child);
    }
    if (Child.err_off != 0) Malformed(Format("corrupt element at offset %d", {int(Child.err_off)}));
  }

  // AInArray: an array's element (not a document's member).
  std::unique_ptr<TJSONValue> ReadElement(const bson_iter_t& AIter, int ADepth, bool AInArray = false) {
    // Numbers are members here (an array's numbers are read below); any other element of an
    // array takes a slot in its list, and an object there may become a definition.
    const std::int64_t Slot = AInArray ? TJSONCharge::Element : 0;
    switch (bson_iter_type(&AIter)) {
      case BSON_TYPE_INT32: Charge(AInArray ? TJSONCharge::MixedNumber : TJSONCharge::Scalar); break;
      case BSON_TYPE_BOOL: case BSON_TYPE_NULL: Charge(TJSONCharge::Scalar + Slot); break;
      case BSON_TYPE_DOCUMENT: Charge(TJSONCharge::Object + (AInArray ? Slot + TJSONCharge::Definition : 0)); break;
      case BSON_TYPE_ARRAY: Charge(TJSONCharge::Array + Slot); break;
      default: break;
    }
    // A member's number (an array's come through FNumbers).
    const auto Number = [&](std::string_view AText) {
      Charge(TJSONCharge::Scalar + TJSONCharge::NumberText(AText));
      return TJSONNumber::FromText(AText);
    };
    switch (bson_iter_type(&AIter)) {
      case BSON_TYPE_DOUBLE: {
        char Buf[JSONDoubleTextSize];
        return Number(DoubleText(bson_iter_double(&AIter), Buf));
      }
      case BSON_TYPE_INT32: return std::make_unique<TJSONNumber>(std::int32_t(bson_iter_int32(&AIter)));
      case BSON_TYPE_DECIMAL128: {
        char Buf[BSON_DECIMAL128_STRING];
        return Number(Decimal128Text(AIter, Buf));
      }
      case BSON_TYPE_INT64: {
        char Buf[24];
        return Number(std::string_view(Buf, std::size_t(std::to_chars(Buf, Buf + sizeof(Buf), std::int64_t(bson_iter_int64(&AIter))).ptr - Buf)));
      }
      case BSON_TYPE_UTF8: {
        std::uint32_t Len = 0;
        const char* Text = bson_iter_utf8(&AIter, &Len);
        if (!Text || !IsValidUtf8(std::string_view(Text, Len))) Malformed("string is not valid UTF-8");
        Charge(TJSONCharge::OfText(Len) + Slot);
        return std::make_unique<TJSONString>(std::string(Text, Len));
      }
      case BSON_TYPE_BOOL: return std::make_unique<TJSONBool>(bson_iter_bool(&AIter));
      case BSON_TYPE_NULL: return std::make_unique<TJSONNull>();
      case BSON_TYPE_DOCUMENT: {
        auto O = std::make_unique<TJSONObject>();
        ReadChildren(AIter, ADepth + 1, [&](const bson_iter_t& C) {
          ChargeMember(C);
          O->AddPair(bson_iter_key(&C), ReadElement(C, ADepth + 1));
        });
        return O;
      }
      case BSON_TYPE_ARRAY: {
        auto A = std::make_unique<TJSONArray>();
        // This array's numbers follow From in the list; another kind of element takes them first.
        const std::size_t From = FNumbers.Count();
        if (ADepth + 1 <= BSONMaxDepth && ReadPlainNumbers(AIter)) {
          FNumbers.MoveTo(*A, From);
          return A;
        }
        // Numbers are charged as numbers alone until another element comes; then every number
        // of the array becomes an object.
        std::size_t Numbers = 0;
        bool Mixed = false;
        ReadChildren(AIter, ADepth + 1, [&](const bson_iter_t& C) {
          const bson_type_t Type = bson_iter_type(&C);
          const bool IsNumber =
              Type == BSON_TYPE_DOUBLE || Type == BSON_TYPE_INT32 || Type == BSON_TYPE_INT64 || Type == BSON_TYPE_DECIMAL128;
          if (IsNumber) {
            Charge(Mixed ? TJSONCharge::MixedNumber : TJSONCharge::ArrayNumber);
            ++Numbers;
          } else if (!Mixed) {
            Mixed = true;
            Charge(std::int64_t(Numbers) * (TJSONCharge::MixedNumber - TJSONCharge::ArrayNumber));
          }
          switch (Type) {
            case BSON_TYPE_DOUBLE:
              if (!FNumbers.AddDouble(bson_iter_double(&C))) Malformed("number is not finite");
              ChargeNumberTexts();
              break;
            case BSON_TYPE_INT32: FNumbers.AddInteger(bson_iter_int32(&C)); break;
            case BSON_TYPE_DECIMAL128: {
              char Buf[BSON_DECIMAL128_STRING];
              FNumbers.AddText(Decimal128Text(C, Buf));
              ChargeNumberTexts();
              break;
            }
            case BSON_TYPE_INT64:
              FNumbers.AddInteger(bson_iter_int64(&C));
              ChargeNumberTexts();
              break;
            default: {
              FNumbers.MoveTo(*A, From);
              A->Add(ReadElement(C, ADepth + 1, true));
              break;
            }
          }
        });
        FNumbers.MoveTo(*A, From);
        return A;
      }
      default: Malformed(Format("element type %d has no JSON form", {int(bson_iter_type(&AIter))}));
    }
  }

  // An array of numbers alone (mesh data) read straight from its bytes: libbson's iterator costs
  // more per element than the rest of the read. A first pass checks every element as the iterator
  // would; anything else (another type, a key beyond ASCII, a fault) leaves it to the iterator,
  // which then reports what it finds. False, having read nothing, in that case.
  bool ReadPlainNumbers(const bson_iter_t& AIter) {
    static_assert(std::endian::native == std::endian::little, "BSON values are little-endian");
    std::uint32_t Length = 0;
    const std::uint8_t* Data = nullptr;
    bson_iter_array(&AIter, &Length, &Data);
    if (!Data || Length < 5) return false;
    std::int32_t Stated;
    std::memcpy(&Stated, Data, sizeof(Stated));
    if (std::uint32_t(Stated) != Length || Data[Length - 1] != 0) return false;
    const std::size_t End = Length - 1;  // the terminating zero
    const auto Payload = [](std::uint8_t AType) -> std::size_t {
      return AType == BSON_TYPE_DOUBLE || AType == BSON_TYPE_INT64 ? 8 : AType == BSON_TYPE_INT32 ? 4 : 0;
    };
    std::size_t Count = 0;
    for (std::size_t At = 4; At < End; ++Count) {
      const std::size_t Size = Payload(Data[At]);
      if (Size == 0) return false;
      std::size_t Key = At + 1;
      while (Key < End && Data[Key] != 0) {
        if (Data[Key] > 127) return false;
        ++Key;
      }
      if (Key >= End || End - (Key + 1) < Size) return false;
      At = Key + 1 + Size;
    }
    Charge(std::int64_t(Count) * TJSONCharge::ArrayNumber);
    for (std::size_t At = 4; At < End;) {
      const std::uint8_t Type = Data[At];
      At += 1 + std::strlen(reinterpret_cast<const char*>(Data + At + 1)) + 1;
      if (Type == BSON_TYPE_DOUBLE) {
        double D;
        std::memcpy(&D, Data + At, sizeof(D));
        if (!FNumbers.AddDouble(D)) Malformed("number is not finite");
        ChargeNumberTexts();
      } else if (Type == BSON_TYPE_INT64) {
        std::int64_t I;
        std::memcpy(&I, Data + At, sizeof(I));
        FNumbers.AddInteger(I);
        ChargeNumberTexts();
      } else {
        std::int32_t I;
        std::memcpy(&I, Data + At, sizeof(I));
        FNumbers.AddInteger(I);
      }
      At += Payload(Type);
    }
    return true;
  }

  // The writers keep unsigned 64-bit integers beyond the signed range as decimal128: only integer
  // text within 64 bits is taken.
  static std::string_view Decimal128Text(const bson_iter_t& AIter, char (&ABuffer)[BSON_DECIMAL128_STRING]) {
    bson_decimal128_t Decimal;
    if (!bson_iter_decimal128(&AIter, &Decimal)) Malformed("decimal128 invalid");
    bson_decimal128_to_string(&Decimal, ABuffer);
    const std::string_view Text(ABuffer);
    std::uint64_t U = 0;
    const auto R = std::from_chars(Text.data(), Text.data() + Text.size(), U);
    if (R.ec != std::errc() || R.ptr != Text.data() + Text.size() || (Text.size() > 1 && Text[0] == '0'))
      Malformed("decimal128 " + std::string(Text) + " is no unsigned 64-bit integer");
    return Text;
  }

  // A BSON double as number text: whole numbers as integer text (6000000, not 6e+06), which the
  // definitions read as integers; others as the shortest text that gives the same double.
  static std::string_view DoubleText(double D, char (&ABuffer)[JSONDoubleTextSize]) {
    if (!std::isfinite(D)) Malformed("number is not finite");
    return std::string_view(ABuffer, JSONDoubleText(D, ABuffer));
  }

  TJSONNumberList FNumbers;
  const std::int64_t FLimit;  // below zero: none
  std::int64_t FCharged = 0;
  std::int64_t FTextsCharged = 0;  // of FNumbers.TextCharge()
};

}  // namespace

std::unique_ptr<TJSONObject> BSONToJSON(const std::uint8_t* AData, std::size_t ASize, std::int64_t ALimit) {
  if (!AData || ASize < 5) Malformed("document too short");
  if (ASize > std::size_t(std::numeric_limits<std::int32_t>::max())) Malformed("document too large");
  bson_t Doc;
  // Fails unless the stated size equals the bytes given and the document ends in a zero byte.
  if (!bson_init_static(&Doc, AData, ASize)) Malformed("document size does not match its bytes");
  TBSONReader Reader(ALimit);
  return Reader.ReadRoot(Doc);
}

}  // namespace Vexaris
