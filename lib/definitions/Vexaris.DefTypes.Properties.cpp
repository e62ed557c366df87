/*
 * Converts typed values to JSON and back, and on top of that saves and loads a definition's named
 * properties. RttiValueToJSON picks a JSON form from the value's type. Types that plain JSON
 * cannot express become an object with a "RecordType" name and, as a rule, a "Value" array, which
 * JSONToRttiValue hands to ReadRecordForm. The type names, element counts and element order in the
 * writer and the reader must therefore agree. TProperties checks its whole set before it writes
 * anything, and empties itself before it reads.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <charconv>
#include <cmath>

#include "rtl/Log.h"
#include "rtl/Matrix.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

// A float's JSON number with a fraction, so it reads back as floating point ("3.0", "1.5E20").
// Fifteen digits where they give the value back, else the shortest text that does (a double of
// seventeen digits, a single's exact double).
std::unique_ptr<TJSONValue> FloatNumber(double AValue) {
  if (!std::isfinite(AValue)) return std::make_unique<TJSONNull>();
  // Negative zero keeps its sign, so that it reads back as itself.
  std::string text = AValue == 0 && std::signbit(AValue) ? std::string("-0") : FloatToStr(AValue);
  // The text is parsed again to see whether its digits were enough. The single 0.1 widened to a
  // double is 0.10000000149011612; fifteen digits give 0.100000001490116, which reads as another
  // double, so the shortest exact text replaces it.
  if (double back = 0; !(JSONTextToDouble(text, back) && back == AValue)) {
    char shortest[JSONDoubleTextSize];
    const auto end = std::to_chars(shortest, shortest + sizeof(shortest), AValue);
    text.assign(shortest, end.ptr);
  }
  const std::size_t exponent = text.find_first_of("eE");
  // The fraction goes in front of an exponent, so "3" becomes "3.0" and "1E20" becomes "1.0E20".
  // Without it NumberValue would take "3" for an integer.
  if (text.find('.') == std::string::npos) text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  return TJSONNumber::FromText(text);
}

// N is deduced from the braced list at the call and must equal the Length that ReadRecordForm
// holds for AName, or the object is refused on reading. A component that is not finite becomes
// null and so keeps its place in the array.
template <std::size_t N>
std::unique_ptr<TJSONValue> RecordForm(const char* AName, const float (&AValues)[N]) {
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("RecordType", AName);
  auto* array = static_cast<TJSONArray*>(object->AddPair("Value", std::make_unique<TJSONArray>()));
  for (float v : AValues) array->Add(FloatNumber(v));
  return object;
}

// The number text of a float, an integer that fits 32 bits, a 64-bit one, or an unsigned 64-bit
// one above the signed range (what a UInt64 property writes there).
TValue NumberValue(const TJSONNumber& ANumber) {
  const std::string& text = ANumber.Value();
  if (text.find_first_of(".,eE") != std::string::npos) return TValue(ANumber.AsDouble());
  // The largest signed 64-bit value, 9223372036854775807, has 19 digits, so a shorter text cannot
  // lie above the signed range and skips this parse.
  if (std::uint64_t unsignedValue = 0; text.size() >= 19 && text[0] != '-') {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), unsignedValue);
    // The whole text must be consumed and the result must lie above the signed range.
    // 9223372036854775808 returns here as unsigned, while 9223372036854775807 goes on to the
    // signed path.
    if (error == std::errc() && end == text.data() + text.size() &&
        unsignedValue > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return TValue(unsignedValue);
  }
  const std::int64_t value = ANumber.AsInt64();
  // The width comes from the number, not from the type once written: a 64-bit property holding 5
  // comes back as a 32-bit integer, and 2147483648 as a 64-bit one.
  if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
    return TValue(static_cast<std::int32_t>(value));
  return TValue(value);
}

float FloatElement(const TJSONValue* AElement) {
  // A NaN or infinite component is written as null (no JSON number holds it): it reads as NaN,
  // as in vertex data, rather than losing the whole document.
  if (AElement && AElement->Null()) return std::numeric_limits<float>::quiet_NaN();
  // dynamic_cast turns a null pointer into null, so a missing element raises the same cast error
  // as one that is not a number.
  const auto* number = dynamic_cast<const TJSONNumber*>(AElement);
  if (!number) RaiseInvalidCast();
  return JSONNumberToSingle(*number);
}

// Rebuilds the typed value from the object RttiValueToJSON wrote for it. AClassName serves only
// the error messages. The uniform is handled first because it stores named pairs and has no
// "Value" array, which the other forms require.
TValue ReadRecordForm(const std::string& AClassName, const TJSONObject& AObject, const std::string& AName) {
  if (AName == "TUBOUniformDef") {
    // A pair that Get does not deliver leaves its member as default construction set it, so a
    // partial uniform is accepted.
    TUBOUniformDef uniform;
    if (const auto* s = AObject.Get<TJSONString>("Name")) uniform.Name = s->Value();
    if (const auto* s = AObject.Get<TJSONString>("ValueAsString")) uniform.ValueAsString = s->Value();
    if (const auto* n = AObject.Get<TJSONNumber>("DataType")) uniform.DataType = JSONValueToInt(n);
    if (const auto* n = AObject.Get<TJSONNumber>("Layout")) uniform.Layout = JSONValueToInt(n);
    if (const auto* n = AObject.Get<TJSONNumber>("ArrayLength")) uniform.ArrayLength = JSONValueToInt(n);
    return TValue(uniform);
  }
  const TJSONValue* value = AObject.GetValue("Value");
  if (!value) {
    throw Exception(Format("Missing value in RecordType \"%s\" in JSONToRttiValue of %s", {AName, AClassName}));
  }
  struct TForm {
    const char* Name;
    std::size_t Length;
  };
  // Length is the exact number of array elements. A name added here also needs its own branch
  // below: the last return takes whatever is left as TAlphaColorF.
  static constexpr TForm Forms[] = {{"TPoint", 2},    {"TPointF", 2}, {"TPoint3D", 3},   {"TVector3D", 4},
                                    {"TMatrix", 9},   {"TMatrix3D", 16}, {"TAlphaColor", 4}, {"TAlphaColorF", 4}};
  const TForm* form = nullptr;
  for (const TForm& f : Forms)
    if (AName == f.Name) form = &f;
  if (!form) throw Exception(Format("Unsupported RecordType \"%s\" found in JSONToRttiValue of %s", {AName, AClassName}));
  const auto* array = dynamic_cast<const TJSONArray*>(value);
  // The exact count keeps the loops below inside ints[4] and f[16], and ensures that no component
  // is silently missing or dropped.
  if (!array || array->Count() != form->Length) {
    throw Exception(Format("Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s", {AName, AClassName}));
  }
  auto element = [&](std::size_t AIndex) { return array->Items(AIndex); };
  if (AName == "TPoint" || AName == "TAlphaColor") {
    const bool channels = AName == "TAlphaColor";
    std::int32_t ints[4] = {};
    // A failure on an element is replaced by one message that shows the whole array, since the
    // cast error alone would not tell which value was wrong.
    try {
      for (std::size_t i = 0; i < form->Length; ++i) {
        const auto* number = dynamic_cast<const TJSONNumber*>(element(i));
        if (!number) RaiseInvalidCast();
        ints[i] = JSONValueToInt(number);
        // A channel is a whole number from 0 to 255: one outside would lose its high bits, a
        // fraction would be rounded.
        if (channels && (ints[i] < 0 || ints[i] > 255 || number->AsDouble() != ints[i])) RaiseInvalidCast();
      }
    } catch (const std::exception&) {
      throw Exception(Format("TCustomDef.JSONToRttiValue(%s) - unexpected value found \"%s\"", {AName, array->ToJSON()}));
    }
    if (!channels) return TValue(TPoint(ints[0], ints[1]));
    const auto byte = [](std::int32_t AValue) { return static_cast<TAlphaColor>(AValue); };
    // The array holds red, green, blue, alpha, but alpha belongs in the top byte: [255, 128, 0,
    // 255] gives 0xFFFF8000. The cast to TAlphaColor comes before the shift because 255 << 24 does
    // not fit a signed 32-bit integer.
    const TAlphaColor color = (byte(ints[3]) << 24) | (byte(ints[0]) << 16) | (byte(ints[1]) << 8) | byte(ints[2]);
    return TValue(color);
  }
  float f[16] = {};
  for (std::size_t i = 0; i < form->Length; ++i) f[i] = FloatElement(element(i));
  if (AName == "TPointF") return TValue(TPointF(f[0], f[1]));
  if (AName == "TPoint3D") return TValue(TPoint3D::Create(f[0], f[1], f[2]));
  if (AName == "TVector3D") return TValue(TVector3D::Create(f[0], f[1], f[2], f[3]));
  if (AName == "TMatrix") return TValue(TMatrix::Create(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]));
  if (AName == "TMatrix3D") return TValue(TMatrix3D::Create(std::span<const float, 16>(f, 16)));
  return TValue(TAlphaColorF::Create(f[0], f[1], f[2], f[3]));
}

}  // namespace

// An empty value becomes null, which JSONToRttiValue turns back into an empty value. Enumerations
// other than bool, and kinds or records without a form of their own, are written as their text and
// come back as strings, so their type is not restored.
std::unique_ptr<TJSONValue> RttiValueToJSON(const TValue& AValue) {
  const TTypeInfo* type = AValue.TypeInfo();
  if (!type) return std::make_unique<TJSONNull>();
  switch (AValue.Kind()) {
    case tkInteger: {
      // An unsigned 32-bit value (a colour among them) as a plain number would read back as a
      // signed one, negative from 2^31 on: the colour record form brings back its type and bits.
      if (type->Size == 4 && !type->Signed) {
        const TAlphaColorRec color(static_cast<TAlphaColor>(AValue.AsOrdinal()));
        auto object = std::make_unique<TJSONObject>();
        object->AddPair("RecordType", "TAlphaColor");
        auto* array = static_cast<TJSONArray*>(object->AddPair("Value", std::make_unique<TJSONArray>()));
        // This is the channel order ReadRecordForm expects: 0xFF336699 is written as [51, 102,
        // 153, 255].
        for (const std::uint8_t channel : {color.R, color.G, color.B, color.A}) array->Add(std::make_unique<TJSONNumber>(std::int32_t(channel)));
        return object;
      }
      return std::make_unique<TJSONNumber>(static_cast<std::int32_t>(AValue.AsOrdinal()));
    }
    case tkInt64:
      // The digits are written as unsigned text, because a value from 2^63 on would turn negative
      // as a signed number. NumberValue recognises that range again.
      if (!type->Signed) return TJSONNumber::FromText(UIntToStr(AValue.AsUInt64()));
      return std::make_unique<TJSONNumber>(AValue.AsInt64());
    case tkFloat:
      return FloatNumber(AValue.AsExtended());
    case tkEnumeration:
      // Bool has the enumeration kind too, so it is tested first; as text it would read back as a
      // string instead of a boolean.
      if (type == TypeInfo<bool>()) return std::make_unique<TJSONBool>(AValue.AsBoolean());
      return std::make_unique<TJSONString>(AValue.ToString());
    case tkChar: case tkWChar: case tkString: case tkLString: case tkWString: case tkUString:
      return std::make_unique<TJSONString>(AValue.AsString());
    case tkRecord: {
      if (type == TypeInfo<TPoint>()) {
        const auto p = AValue.AsType<TPoint>();
        auto object = std::make_unique<TJSONObject>();
        object->AddPair("RecordType", "TPoint");
        auto* array = static_cast<TJSONArray*>(object->AddPair("Value", std::make_unique<TJSONArray>()));
        // The coordinates are added as integers and not through RecordForm, whose floats hold
        // whole numbers exactly only up to 2^24: 16777217 would become 16777216.
        array->Add(std::make_unique<TJSONNumber>(p.X));
        array->Add(std::make_unique<TJSONNumber>(p.Y));
        return object;
      }
      if (type == TypeInfo<TPointF>()) {
        const auto p = AValue.AsType<TPointF>();
        return RecordForm("TPointF", {p.X, p.Y});
      }
      if (type == TypeInfo<TPoint3D>()) {
        const auto p = AValue.AsType<TPoint3D>();
        return RecordForm("TPoint3D", {p.X, p.Y, p.Z});
      }
      if (type == TypeInfo<TVector3D>()) {
        const auto v = AValue.AsType<TVector3D>();
        return RecordForm("TVector3D", {v.X, v.Y, v.Z, v.W});
      }
      if (type == TypeInfo<TMatrix>()) {
        const auto m = AValue.AsType<TMatrix>();
        // The elements go out row by row, and ReadRecordForm passes them to TMatrix::Create in the
        // same order. A change to one side transposes or scrambles saved matrices.
        return RecordForm("TMatrix", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
      }
      if (type == TypeInfo<TMatrix3D>()) {
        const auto m = AValue.AsType<TMatrix3D>();
        return RecordForm("TMatrix3D", {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32, m.m33,
                                        m.m34, m.m41, m.m42, m.m43, m.m44});
      }
      if (type == TypeInfo<TAlphaColorF>()) {
        const auto c = AValue.AsType<TAlphaColorF>();
        return RecordForm("TAlphaColorF", {c.R, c.G, c.B, c.A});
      }
      if (type == TypeInfo<TUBOUniformDef>()) {
        const auto u = AValue.AsType<TUBOUniformDef>();
        auto object = std::make_unique<TJSONObject>();
        object->AddPair("RecordType", "TUBOUniformDef");
        object->AddPair("Name", u.Name);
        object->AddPair("DataType", std::make_unique<TJSONNumber>(u.DataType));
        object->AddPair("Layout", std::make_unique<TJSONNumber>(u.Layout));
        object->AddPair("ArrayLength", std::make_unique<TJSONNumber>(u.ArrayLength));
        object->AddPair("ValueAsString", u.ValueAsString);
        return object;
      }
      return std::make_unique<TJSONString>(AValue.ToString());
    }
    default:
      return std::make_unique<TJSONString>(AValue.ToString());
  }
}

// Chooses by the JSON type alone. An array, or an object without a "RecordType" string, is kept as
// its JSON text, so such data survives as a string value instead of being refused. A "RecordType"
// that ReadRecordForm does not know raises.
TValue JSONToRttiValue(const std::string& AClassName, const TJSONValue* AJSON) {
  if (!AJSON || AJSON->Null()) return TValue();
  if (const auto* number = dynamic_cast<const TJSONNumber*>(AJSON)) return NumberValue(*number);
  if (const auto* flag = dynamic_cast<const TJSONBool*>(AJSON)) return TValue(flag->AsBoolean());
  if (dynamic_cast<const TJSONArray*>(AJSON)) return TValue(AJSON->ToJSON());
  if (const auto* object = dynamic_cast<const TJSONObject*>(AJSON)) {
    if (const auto* name = object->Get<TJSONString>("RecordType")) return ReadRecordForm(AClassName, *object, name->Value());
    return TValue(AJSON->ToJSON());
  }
  return TValue(AJSON->Value());
}

// Does nothing when the name is not set, so the target keeps its current value. Only a cast error
// is caught and logged; other exceptions from AApply reach the caller, and whatever AApply changed
// before it raised stays changed.
void TProperties::Apply(const std::string& AName, const std::function<void(const TValue&)>& AApply) const {
  TValue value;
  if (!FItems.TryGetValue(AName, value)) return;
  try {
    AApply(value);
  } catch (const EInvalidCast&) {
    Log::d("property \"%s\" skipped: a value of type %s does not fit it", {AName, value.TypeInfo() ? value.TypeInfo()->Name : std::string("empty")});
  }
}

// An estimate with a flat amount for each item: the length of names and string values does not
// enter into it.
std::int64_t TProperties::GetSize() const {
  return static_cast<std::int64_t>(sizeof(*this)) + 44 * static_cast<std::int64_t>(FItems.Count());
}

void TProperties::ToJSON(TJSONObject& AJSON) const {
  // What a reader would change is refused: it trims names (so distinct names stay distinct only
  // when none has characters up to the blank at its ends), and no JSON number holds NaN or an
  // infinity (null is the empty value's).
  for (const auto& [name, value] : FItems) {
    if (Trim(name).size() != name.size())
      throw EConvertError("property \"" + name + "\" of " + DefinitionPlace(AJSON) +
                          " has blanks or control characters at its ends, which a reader removes");
    // Only a float that is itself the property's value is refused. A component inside a record is
    // written as null instead, and FloatElement reads it as NaN.
    if (value.Kind() == tkFloat && value.TypeInfo() && !std::isfinite(value.AsExtended())) {
      const double number = value.AsExtended();
      // NaN is tested first because it compares false with everything and would otherwise be
      // reported as "-inf".
      throw EConvertError("Invalid floating point value for JSON: property \"" + name + "\" of " + DefinitionPlace(AJSON) +
                          " is " + (std::isnan(number) ? "nan" : number > 0 ? "inf" : "-inf"));
    }
  }
  // Writing starts only after the loop above has passed every item, so a refused set leaves no
  // half-filled "Properties" array in AJSON. An empty set still writes an empty array.
  auto* array = static_cast<TJSONArray*>(AJSON.AddPair("Properties", std::make_unique<TJSONArray>()));
  for (const auto& [name, value] : FItems) {
    auto* entry = static_cast<TJSONObject*>(array->Add(std::make_unique<TJSONObject>()));
    entry->AddPair("Name", name);
    entry->AddPair("Value", RttiValueToJSON(value));
  }
}

// Replaces the current set: a null AValue or a missing array leaves it empty. Entries that are not
// objects, or lack a name or a value, are passed over, but a value that cannot be converted stops
// the load with the earlier properties already added.
void TProperties::FromJSON(const TJSONObject* AValue) {
  FItems.Clear();
  const auto* array = AValue ? AValue->Get<TJSONArray>("Properties") : nullptr;
  if (!array) return;
  for (const auto& element : *array) {
    const auto* entry = dynamic_cast<const TJSONObject*>(element.get());
    if (!entry) continue;
    const auto* name = entry->Get<TJSONString>("Name");
    if (!name) continue;
    const TJSONValue* value = entry->GetValue("Value");
    if (!value) continue;
    std::string trimmed(Trim(name->Value()));
    TValue read;
    try {
      read = JSONToRttiValue("TCustomDef", value);
    } catch (Exception& E) {
      // A document holds many properties: the message names the one refused.
      E.SetMessage(E.Message() + " in property \"" + trimmed + "\" of " + DefinitionPlace(*AValue));
      // Rethrows the same object, caught by reference, so the extended message travels with the
      // original exception type.
      throw;
    }
    // The name is moved only here, after the try block, because the handler above still needs it
    // for its message.
    FItems.Add(std::move(trimmed), read);
  }
}

}  // namespace Vexaris
