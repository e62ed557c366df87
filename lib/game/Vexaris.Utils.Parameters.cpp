/*
 * Converts typed parameter values to and from JSON and XML while trying to keep their type. In
 * JSON, scalars map to the matching JSON kind, and known records become an object with a class
 * name and an array of floats, driven by one table used in both directions. In XML, the value is
 * written as text and a "type" attribute is added only where reading that text back would give
 * another type or value. The map's own methods apply the JSON conversion entry by entry.
 */
#include "game/Vexaris.Utils.Parameters.h"

#include <charconv>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Format.h"
#include "rtl/Json.h"
#include "rtl/Matrix.h"
#include "rtl/Types.h"
#include "game/Vexaris.Utils.OrderedMapIO.h"
#include "rtl/Text.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

bool IsTextKind(TTypeKind AKind) {
  return AKind == tkChar || AKind == tkWChar || AKind == tkString || AKind == tkLString || AKind == tkWString ||
         AKind == tkUString;
}

// A record with a JSON form: its components as singles, in memory order.
struct TRecordForm {
  // Written as "Class" and compared exactly when reading, so changing it makes stored records
  // unreadable.
  const char* ClassName;
  // The fewest array elements a stored record may have; further ones are ignored.
  std::size_t Count;
  // Returns false without appending anything when the value isn't this record, because
  // RecordToJSON passes the same vector to one form after another.
  std::function<bool(const TValue&, std::vector<float>&)> ToFloats;
  // Indexes its input unchecked, so it needs at least Count components; RecordFromJSON makes sure
  // of that.
  std::function<TValue(const std::vector<float>&)> FromFloats;
};

// Builds both directions from one list of member pointers, so writing and reading can't disagree
// on the order. The order of AFields is the order in the stored array.
template <class T, std::size_t N>
TRecordForm FloatRecord(const char* AName, std::array<float T::*, N> AFields) {
  return TRecordForm{
      AName, N,
      [AFields](const TValue& AValue, std::vector<float>& AOut) {
        T LRecord;
        if (!AValue.TryAsType(LRecord) || AValue.IsEmpty()) return false;
        for (auto LField : AFields) AOut.push_back(LRecord.*LField);
        return true;
      },
      [AFields](const std::vector<float>& AIn) {
        T LRecord;
        for (std::size_t i = 0; i < N; ++i) LRecord.*AFields[i] = AIn[i];
        return TValue::From(LRecord);
      }};
}

// Halves go to the even neighbour; a value outside the integer range has no point.
std::int32_t RoundToInt32(float AValue) {
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4. The work is done in double because
  // it holds both int32 limits exactly, which float doesn't.
  const double LRounded = std::nearbyint(static_cast<double>(AValue));
  // Checked before the cast, since converting NaN or an out-of-range value to an integer is
  // undefined. The float 2147483648 is one above the maximum and raises.
  if (!std::isfinite(LRounded) || LRounded < std::numeric_limits<std::int32_t>::min() ||
      LRounded > std::numeric_limits<std::int32_t>::max()) {
    throw EConvertError("'" + FloatToStr(AValue) + "' is not a valid integer value");
  }
  return static_cast<std::int32_t>(LRounded);
}

const std::vector<TRecordForm>& RecordForms() {
  // Tried in this order when writing, and the first form that accepts the value wins.
  static const std::vector<TRecordForm> Forms = [] {
    std::vector<TRecordForm> LForms;
    LForms.push_back(TRecordForm{
        "TPoint", 2,
        [](const TValue& AValue, std::vector<float>& AOut) {
          TPoint LPoint;
          if (AValue.IsEmpty() || !AValue.TryAsType(LPoint)) return false;
          AOut.push_back(static_cast<float>(LPoint.X));
          AOut.push_back(static_cast<float>(LPoint.Y));
          return true;
        },
        [](const std::vector<float>& AIn) {
          return TValue::From(TPoint(RoundToInt32(AIn[0]), RoundToInt32(AIn[1])));
        }});
    LForms.push_back(FloatRecord<TPointF, 2>("TPointF", {&TPointF::X, &TPointF::Y}));
    LForms.push_back(FloatRecord<TPoint3D, 3>("TPoint3D", {&TPoint3D::X, &TPoint3D::Y, &TPoint3D::Z}));
    LForms.push_back(
        FloatRecord<TVector3D, 4>("TVector3D", {&TVector3D::X, &TVector3D::Y, &TVector3D::Z, &TVector3D::W}));
    LForms.push_back(TRecordForm{
        "TQuaternion3D", 4,
        [](const TValue& AValue, std::vector<float>& AOut) {
          TQuaternion3D LQuat;
          if (AValue.IsEmpty() || !AValue.TryAsType(LQuat)) return false;
          // The imaginary part comes first and the real part last, the order FromFloats expects.
          AOut.insert(AOut.end(), {LQuat.ImagPart.X, LQuat.ImagPart.Y, LQuat.ImagPart.Z, LQuat.RealPart});
          return true;
        },
        [](const std::vector<float>& AIn) {
          return TValue::From(TQuaternion3D::Create(TPoint3D::Create(AIn[0], AIn[1], AIn[2]), AIn[3]));
        }});
    LForms.push_back(FloatRecord<TMatrix, 9>(
        "TMatrix", {&TMatrix::m11, &TMatrix::m12, &TMatrix::m13, &TMatrix::m21, &TMatrix::m22, &TMatrix::m23,
                    &TMatrix::m31, &TMatrix::m32, &TMatrix::m33}));
    LForms.push_back(FloatRecord<TMatrix3D, 16>(
        "TMatrix3D", {&TMatrix3D::m11, &TMatrix3D::m12, &TMatrix3D::m13, &TMatrix3D::m14, &TMatrix3D::m21,
                      &TMatrix3D::m22, &TMatrix3D::m23, &TMatrix3D::m24, &TMatrix3D::m31, &TMatrix3D::m32,
                      &TMatrix3D::m33, &TMatrix3D::m34, &TMatrix3D::m41, &TMatrix3D::m42, &TMatrix3D::m43,
                      &TMatrix3D::m44}));
    LForms.push_back(FloatRecord<TAlphaColorF, 4>(
        "TAlphaColorF", {&TAlphaColorF::R, &TAlphaColorF::G, &TAlphaColorF::B, &TAlphaColorF::A}));
    return LForms;
  }();
  return Forms;
}

std::unique_ptr<TJSONValue> RecordToJSON(const TValue& AValue) {
  std::vector<float> LFloats;
  for (const TRecordForm& LForm : RecordForms()) {
    if (!LForm.ToFloats(AValue, LFloats)) continue;
    auto LObject = std::make_unique<TJSONObject>();
    LObject->AddPair("Class", LForm.ClassName);
    auto* LArray = static_cast<TJSONArray*>(LObject->AddPair("FloatArrayValue", std::make_unique<TJSONArray>()));
    for (float LComponent : LFloats) {
      const double LWide = static_cast<double>(LComponent);
      // JSON has no number for NaN or infinity, so one such component turns the whole record into
      // null, which reads back as an empty value.
      if (!std::isfinite(LWide)) return std::make_unique<TJSONNull>();
      LArray->Add(std::make_unique<TJSONNumber>(LWide));
    }
    return LObject;
  }
  return std::make_unique<TJSONNull>();
}

TValue RecordFromJSON(const TJSONObject& AObject) {
  const auto* LClass = AObject.Get<TJSONString>("Class");
  const auto* LArray = AObject.Get<TJSONArray>("FloatArrayValue");
  // An object without a text "Class" or an array gives an empty value, whereas a known class with
  // bad components raises.
  if (!LClass || !LArray) return TValue();
  for (const TRecordForm& LForm : RecordForms()) {
    if (LClass->Value() != LForm.ClassName) continue;
    // For TPoint3D, two numbers raise, and of five the first three are used.
    if (LArray->Count() < LForm.Count) {
      throw EConvertError("Invalid FloatArrayValue for " + LClass->Value() + ": " + std::to_string(LForm.Count) +
                          " components expected, " + std::to_string(LArray->Count()) + " found");
    }
    std::vector<float> LFloats;
    for (std::size_t i = 0; i < LForm.Count; ++i) {
      const auto* LNumber = dynamic_cast<const TJSONNumber*>(LArray->Items(i));
      if (!LNumber) RaiseInvalidCast();
      LFloats.push_back(static_cast<float>(LNumber->AsDouble()));
    }
    return LForm.FromFloats(LFloats);
  }
  // A class not in the table reads as an empty value.
  return TValue();
}

}  // namespace

// Picks the JSON kind by the value's type kind. Kinds without a form here become null, so they
// come back empty.
std::unique_ptr<TJSONValue> TVexarisParametersMap::ValueToJSON(const TValue& AValue) {
  if (AValue.IsEmpty()) return std::make_unique<TJSONNull>();
  if (IsTextKind(AValue.Kind())) return std::make_unique<TJSONString>(AValue.AsString());
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64: {
      std::int64_t LSigned = 0;
      // Signed is tried first; a value that doesn't fit is written from its unsigned digits, for
      // example 18446744073709551615.
      if (AValue.TryAsType(LSigned)) return std::make_unique<TJSONNumber>(LSigned);
      return TJSONNumber::FromText(UIntToStr(AValue.AsUInt64()));
    }
    case tkEnumeration:
      // Booleans are of the enumeration kind too and must be caught first. Other enumerations are
      // stored as their ordinal, so they come back as plain integers.
      if (AValue.TypeInfo() == Vexaris::TypeInfo<bool>()) return std::make_unique<TJSONBool>(AValue.AsBoolean());
      return std::make_unique<TJSONNumber>(AValue.AsOrdinal());
    case tkFloat: {
      const double LFloat = AValue.AsExtended();
      if (!std::isfinite(LFloat)) return std::make_unique<TJSONNull>();
      std::string LText = FloatToStr(LFloat);
      // A whole number gets a fraction, so it reads back as a float and not as an integer.
      if (LText.find_first_of(".eE") == std::string::npos) LText += ".0";
      return TJSONNumber::FromText(LText);
    }
    case tkRecord:
      return RecordToJSON(AValue);
    default:
      return std::make_unique<TJSONNull>();
  }
}

// The inverse of ValueToJSON, choosing the type from the JSON text alone. An integer takes the
// narrowest fit: 7 gives int32, 2147483648 gives int64 and 9223372036854775808 gives uint64. A
// 64-bit 7 therefore returns as int32, and a single as a double.
TValue TVexarisParametersMap::JSONToValue(const TJSONValue* AValue) {
  if (const auto* LNumber = dynamic_cast<const TJSONNumber*>(AValue)) {
    // Settled before the integer parsing, which is for whole-number text only.
    if (LNumber->IsFloatText()) return TValue::From(LNumber->AsDouble());
    // An unsigned 64-bit value above the signed range is written in full; it reads back as one.
    std::uint64_t LUnsigned = 0;
    const std::string LText = LNumber->Value();
    const auto [LEnd, LError] = std::from_chars(LText.data(), LText.data() + LText.size(), LUnsigned);
    // The whole text must be consumed. A negative number fails the unsigned parse and goes on to
    // the signed path.
    if (LError == std::errc() && LEnd == LText.data() + LText.size() &&
        LUnsigned > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return TValue::From(LUnsigned);
    }
    const std::int64_t LWide = LNumber->AsInt64();
    if (LWide >= std::numeric_limits<std::int32_t>::min() && LWide <= std::numeric_limits<std::int32_t>::max()) {
      return TValue::From(static_cast<std::int32_t>(LWide));
    }
    return TValue::From(LWide);
  }
  if (const auto* LBool = dynamic_cast<const TJSONBool*>(AValue)) return TValue::From(LBool->AsBoolean());
  if (const auto* LObject = dynamic_cast<const TJSONObject*>(AValue)) return RecordFromJSON(*LObject);
  if (const auto* LString = dynamic_cast<const TJSONString*>(AValue)) return TValue::From(LString->Value());
  // JSON null, an array or a null pointer ends up here as an empty value.
  return TValue();
}

namespace {

// The type names of the "type" attribute, or nullptr for a value the guess is left to.
const char* TypeName(const TValue& AValue) {
  // All character and string kinds share one name, so a single character is restored as a string.
  if (IsTextKind(AValue.Kind())) return "string";
  switch (AValue.Kind()) {
    case tkInteger:
      return "integer";
    case tkInt64:
      return AValue.TypeInfo()->Signed ? "int64" : "uint64";
    case tkFloat:
      // A date-time gets no name, so no "type" attribute is written for it.
      if (AValue.IsDateTime()) return nullptr;
      return AValue.TypeInfo() == TypeInfo<float>() ? "single" : "double";
    case tkEnumeration:
      return AValue.TypeInfo() == TypeInfo<bool>() ? "boolean" : nullptr;
    default:
      return nullptr;
  }
}

// Whether the guess is the value itself: same type, same value (floats bit for bit, so -0
// stays -0).
bool SameTypedValue(const TValue& AValue, const TValue& AGuess) {
  if (AValue.TypeInfo() != AGuess.TypeInfo()) return false;
  if (AValue.Kind() == tkFloat) {
    const double A = AValue.AsExtended(), B = AGuess.AsExtended();
    // Comparing signs tells -0 from 0, which == treats as equal. Two NaNs of the same sign count
    // as the same although == says otherwise.
    return std::signbit(A) == std::signbit(B) && (A == B || (std::isnan(A) && std::isnan(B)));
  }
  return AValue.ToString() == AGuess.ToString();
}

// Parses the text strictly as the named type. On false AValue is left as it was, and the caller
// falls back to the element's own guess.
bool TypedFromText(std::string_view AType, const std::string& AText, const TFormatSettings& AFormat, TValue& AValue) {
  if (AType == "string") {
    AValue = TValue::From(AText);
    return true;
  }
  if (AType == "integer" || AType == "int64") {
    std::int64_t LValue = 0;
    if (!TryStrToInt64(AText, LValue)) return false;
    if (AType == "int64") {
      AValue = TValue::From(LValue);
      return true;
    }
    // "3000000000" marked "integer" is refused here rather than cut down to 32 bits.
    if (LValue < std::numeric_limits<std::int32_t>::min() || LValue > std::numeric_limits<std::int32_t>::max()) return false;
    AValue = TValue::From(static_cast<std::int32_t>(LValue));
    return true;
  }
  if (AType == "uint64") {
    std::uint64_t LValue = 0;
    const auto [LEnd, LError] = std::from_chars(AText.data(), AText.data() + AText.size(), LValue);
    // The whole text must be digits in range, so "12x", "-1" and an empty text are refused.
    if (LError != std::errc() || LEnd != AText.data() + AText.size()) return false;
    AValue = TValue::From(LValue);
    return true;
  }
  if (AType == "double") {
    double LValue = 0;
    // Ordinary numbers follow the separators in AFormat; the text for NaN or infinity is only
    // tried after that fails.
    if (!TryStrToFloat(AText, LValue, AFormat) && !TryNonFiniteFloatText(AText, LValue)) return false;
    AValue = TValue::From(LValue);
    return true;
  }
  if (AType == "single") {
    float LValue = 0;
    double LSpecial = 0;
    // The special texts are parsed into a double and narrowed, which keeps NaN and infinity;
    // anything else is parsed directly as a single.
    if (TryNonFiniteFloatText(AText, LSpecial))
      LValue = static_cast<float>(LSpecial);
    else if (!TryStrToFloat(AText, LValue, AFormat))
      return false;
    AValue = TValue::From(LValue);
    return true;
  }
  if (AType == "boolean") {
    if (!SameText(AText, "true") && !SameText(AText, "false")) return false;
    // The text is known to be one of the two words by now, so anything but "true" means false.
    // Case doesn't matter.
    AValue = TValue::From(SameText(AText, "true"));
    return true;
  }
  // An unknown type name is refused.
  return false;
}

}  // namespace

// Writes the value first, then reads the element back to see what a reader would guess. If a
// string "5" came back as a number, the element would get type "string"; when the guess already
// matches, no attribute is added.
void TypedValueToXml(const TValue& AValue, TVexarisXmlElement* AElement) {
  AElement->setValue(AValue);
  const char* LType = TypeName(AValue);
  if (LType && !SameTypedValue(AValue, AElement->value())) AElement->addAttribute("type", std::string(LType));
}

TValue TypedValueFromXml(const TVexarisXmlElement* AElement) {
  if (const TVexarisXmlAttribute* LType = AElement->findAttribute("type")) {
    const TVexarisXmlDocument* LDocument = AElement->document();
    // The number format comes from the element's document, so its decimal separator applies; an
    // element outside a document uses the default format.
    const TFormatSettings LFormat = LDocument ? LDocument->format() : TFormatSettings::Create();
    TValue LValue;
    if (TypedFromText(LType->rawView(), std::string(AElement->rawView()), LFormat, LValue)) return LValue;
  }
  // Reached without a "type" attribute, and also when the named type is unknown or the text
  // doesn't fit it.
  return AElement->value();
}

void TVexarisParametersMap::Assign(const TVexarisParametersMap* ASource) { AssignOrderedMap(*this, ASource); }

std::unique_ptr<TJSONObject> TVexarisParametersMap::ToJSON() const { return OrderedMapToJSON(*this, ValueToJSON); }

void TVexarisParametersMap::FromJSON(const TJSONObject* AData) {
  OrderedMapFromJSON(*this, AData, [this](const std::string& AName, const TJSONValue& AValue) {
    // A value that can't be converted still adds its name with an empty value, but a malformed
    // record of a known class raises and leaves the map with just the entries before it.
    AddOrSetValue(AName, JSONToValue(&AValue));
  });
}

}  // namespace Vexaris
