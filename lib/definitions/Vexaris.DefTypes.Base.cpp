/*
 * Holds what the definition classes share when they are stored as JSON. Numbers are converted
 * strictly: a text that is no integer, or a float that cannot be written, raises EConvertError
 * instead of yielding a wrong value. TCustomDef writes its Type and Id first and derived classes
 * add their own pairs. Its ReadJSON helpers fall back to the caller's default when the object or
 * key is absent. An Id that changes reports its place to the records watching it, and
 * TIdPlaceIndex files places under the keys made from such Ids.
 */
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Vexaris {

namespace {

// A comma counts as well as a point. An exponent alone, as in "1E3", does not.
bool HasFractionMark(const std::string& AText) { return AText.find_first_of(".,") != std::string::npos; }

// Nearest integer, halves to even; a value outside the 32-bit range raises EConvertError.
std::int32_t RoundToInt32(double AValue, const std::string& AText) {
  // Under the default rounding mode, which nearbyint follows, 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(AValue);
  // The test is written as a negated "in range" so that NaN, which fails both comparisons, is
  // refused too. The range is checked after rounding: 2147483647.4 passes, while 2147483647.5
  // rounds to 2147483648 and raises.
  if (!(rounded >= double(std::numeric_limits<std::int32_t>::min()) &&
        rounded <= double(std::numeric_limits<std::int32_t>::max()))) {
    throw EConvertError("'" + AText + "' is not a valid integer value");
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

// A null value is treated as empty text and therefore raises, as does text that is neither an
// integer nor a number with a fraction mark.
std::int32_t JSONValueToInt(const TJSONValue* AValue) {
  // A number whose text has no fraction or exponent is a plain integer text; its conversion
  // needs no text (mesh indices come by the million).
  if (const auto* number = JSONCast<TJSONNumber>(AValue); number && !number->IsFloatText()) return number->AsInt();
  // The view in text points into one of these two buffers, so both are declared outside the
  // branches and must outlive it.
  TJSONNumber::TTextBuffer scratch;
  std::string other;
  std::string_view text;
  if (const auto* number = JSONCast<TJSONNumber>(AValue)) {
    text = number->Text(scratch);
  } else {
    if (AValue) other = AValue->Value();
    text = other;
  }
  // Text with a fraction mark is rounded to an integer rather than refused; the owned copy also
  // supplies the wording of the error.
  if (text.find_first_of(".,") != std::string_view::npos) {
    const std::string owned(text);
    return RoundToInt32(StrToFloat(owned, DefinitionFormatSettings()), owned);
  }
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first character it cannot use, so "12x" gives 12 with ptr before last
  // and is refused here. It accepts no leading blank or plus sign, and overflow shows up in ec.
  if (text.empty() || ec != std::errc() || ptr != last)
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Names a definition for error messages. Type "Vexaris.DefTypes.TJointDef" with Id "arm" gives
// TJointDef "arm", as the text up to the last dot is cut off; an object with neither pair is
// called "a key".
std::string DefinitionPlace(const TJSONObject& AObject) {
  const auto* type = AObject.Get<TJSONString>("Type");
  const auto* id = AObject.Get<TJSONString>("Id");
  if (!type && !id) return "a key";
  std::string name = type ? type->Value() : std::string("definition");
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return name + " \"" + (id ? id->Value() : std::string()) + "\"";
}

// The check comes before any pair is added, so a refused value leaves the object as it was.
void AddFloat(TJSONObject& AObject, const char* AName, float AValue) {
  if (!std::isfinite(AValue)) {
    throw EConvertError("Invalid floating point value for JSON: " + std::string(AName) + " of " + DefinitionPlace(AObject) +
                        " is " + (std::isnan(AValue) ? "nan" : AValue > 0 ? "inf" : "-inf"));
  }
  // Negative zero keeps its sign only as number text of its own: a double's text is "0".
  if (AValue == 0 && std::signbit(AValue)) AObject.AddPair(AName, TJSONNumber::FromText("-0"));
  else AObject.AddPair(AName, std::make_unique<TJSONNumber>(static_cast<double>(AValue)));
}

void CheckFixedText(const TJSONObject& AObject, const std::string& AMember, std::string_view AText) {
  // The writers give finite values as digits; NaN and the infinities as "nan", "inf".
  const std::size_t at = AText.find_first_of("aifnAIFN");
  if (at == std::string_view::npos) return;
  // Cuts out the whole blank-separated item around the letter found. In "1 nan 3" the letter is at
  // 2, the blank before it at 1, so from is 2 and to is 5, which reports "nan". For the last item
  // there is no blank after it and the text's end is used.
  std::size_t from = AText.find_last_of(' ', at);
  from = from == std::string_view::npos ? 0 : from + 1;
  const std::size_t to = std::min(AText.find(' ', at), AText.size());
  throw EConvertError("Invalid floating point value for a fixed-decimal text: " + AMember + " of " + DefinitionPlace(AObject) +
                      " holds " + std::string(AText.substr(from, to - from)) + ", which a reader takes for 0");
}

void AddFixedText(TJSONObject& AObject, const char* AName, std::string AText) {
  // Must precede the move in the next line, which gives the text away.
  CheckFixedText(AObject, AName, AText);
  AObject.AddPair(AName, std::move(AText));
}

const TJSONObject& ObjectElement(const TJSONElement& AElement) {
  const auto* object = dynamic_cast<const TJSONObject*>(AElement.get());
  // An element that is null or of another JSON kind ends here, so callers can use the reference
  // without a test.
  if (!object) RaiseInvalidCast();
  return *object;
}

float JSONNumberToSingle(const TJSONNumber& ANumber) {
  float value = 0;
  if (!TryDoubleToSingle(ANumber.AsDouble(), value)) {
    throw EConvertError("'" + ANumber.Value() + "' is not a valid floating point value");
  }
  return value;
}

TDefId& TDefId::operator=(const std::string& AValue) {
  // An unchanged text returns early, which spares the watching lists a change record they would
  // have to process for nothing.
  if (FText == AValue) return *this;
  FText = AValue;
  Changed();
  return *this;
}

TDefId& TDefId::operator=(std::string&& AValue) {
  if (FText == AValue) return *this;
  FText = std::move(AValue);
  Changed();
  return *this;
}

// Registers the place this Id has in a list. An earlier entry for the same record is removed
// first, so a list has one place per Id and the latest call wins.
void TDefId::Watch(const std::shared_ptr<TIdChanges>& AChanges, std::size_t APlace) const {
  // Lists that dropped their index are forgotten here.
  std::erase_if(FWatches, [&AChanges](const auto& AWatch) {
    const std::shared_ptr<TIdChanges> changes = AWatch.first.lock();
    return !changes || changes == AChanges;
  });
  FWatches.emplace_back(AChanges, APlace);
}

void TDefId::Changed() const {
  // The watches are weak, so an index may be dropped without telling its Ids; expired entries are
  // removed on the way. The place is pushed under the record's own lock, and repeated changes may
  // record it repeatedly.
  std::erase_if(FWatches, [](const auto& AWatch) {
    const std::shared_ptr<TIdChanges> changes = AWatch.first.lock();
    if (!changes) return true;
    std::lock_guard<std::mutex> lock(changes->Lock);
    changes->Places.push_back(AWatch.second);
    return false;
  });
}

// With FIgnoreCase set, "Arm" and "arm" get the same key and so count as the same Id.
std::string TIdPlaceIndex::KeyOf(const std::string& AId) const { return FIgnoreCase ? LowerCase(AId) : AId; }

// Refiles a place from its old key to AKey. Several places may share a key, so just this place
// leaves the old set, and a set left empty is removed with its key.
void TIdPlaceIndex::Move(std::size_t APlace, std::string AKey) const {
  std::string& key = FKeys[APlace];
  if (key == AKey) return;
  if (const auto it = FPlaces.find(key); it != FPlaces.end()) {
    it->second.erase(APlace);
    if (it->second.empty()) FPlaces.erase(it);
  }
  // AKey is used for the lookup here and moved from in the next line, so the two cannot be
  // swapped.
  FPlaces[AKey].insert(APlace);
  key = std::move(AKey);
}

// Takes no lock itself.
void TIdPlaceIndex::ResetLocked() const {
  FKeys.clear();
  FPlaces.clear();
  // Definitions indexed so far report to the old record, which is dropped.
  FChanges.reset();
}

TCustomDef::TCustomDef() : FAlive(std::make_shared<char>(0)) {}

std::int64_t TCustomDef::GetSize() const { return InstanceSize() + GetStringByteSize(Id); }

TObject* TCustomDef::GetAssetsPackage() const {
  // A class whose GetAssetsPackage is called must override it; the message names the class that
  // lacks the override.
  throw Exception("TODO: override TCustomDef.GetAssetsPackage() in " + ClassName());
}

std::string TCustomDef::DefTypeName() const { return "Vexaris.DefTypes." + ClassName(); }

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const {
  auto result = std::make_unique<TJSONObject>();
  // Type and Id go in before the derived classes' pairs because DefinitionPlace reads them back
  // when a float added later is refused.
  result->AddPair("Type", DefTypeName());
  result->AddPair("Id", Id);
  return result;
}

// An absent Id leaves the present one in place. A different Id notifies the watching indexes
// through TDefId's assignment.
void TCustomDef::FromJSON(TModelDef*, const TJSONObject* AValue) { Id = ReadJSONString(AValue, "Id", Id); }

// Second pass for references to other definitions by Id; the base has none to resolve, so it
// reports success.
bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONObject*) { return true; }

// Takes the text of whatever JSON value is stored, whereas ReadJSONString asks for a string value.
std::string TCustomDef::ReadJSONValueText(const TJSONObject* AValue, std::string_view AName,
                                          const std::string& ADefault) {
  const TJSONValue* value = AValue ? AValue->GetValue(AName) : nullptr;
  return value ? value->Value() : ADefault;
}

std::string TCustomDef::ReadJSONString(const TJSONObject* AValue, std::string_view AName,
                                       const std::string& ADefault) {
  const auto* value = AValue ? AValue->Get<TJSONString>(AName) : nullptr;
  return value ? value->Value() : ADefault;
}

double TCustomDef::ReadJSONFloat(const TJSONObject* AValue, std::string_view AName, double ADefault) {
  const auto* value = AValue ? AValue->Get<TJSONNumber>(AName) : nullptr;
  return value ? value->AsDouble() : ADefault;
}

float TCustomDef::ReadJSONSingle(const TJSONObject* AValue, std::string_view AName, float ADefault) {
  const auto* value = AValue ? AValue->Get<TJSONNumber>(AName) : nullptr;
  return value ? JSONNumberToSingle(*value) : ADefault;
}

std::int32_t TCustomDef::ReadJSONInteger(const TJSONObject* AValue, std::string_view AName, std::int32_t ADefault) {
  const auto* value = AValue ? AValue->Get<TJSONNumber>(AName) : nullptr;
  if (!value) return ADefault;
  // Rounds the number's own double, so no text has to be parsed again; the text serves as the
  // error message. Numbers without a fraction mark take the exact integer route.
  if (HasFractionMark(value->Value())) return RoundToInt32(value->AsDouble(), value->Value());
  return JSONValueToInt(value);
}

bool TCustomDef::ReadJSONBoolean(const TJSONObject* AValue, std::string_view AName, bool ADefault) {
  const auto* value = AValue ? AValue->Get<TJSONBool>(AName) : nullptr;
  return value ? value->AsBoolean() : ADefault;
}

TPoint3D TCustomDef::ReadJSONPoint3D(const TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault) {
  const std::string text = ReadJSONValueText(AValue, AName, std::string());
  // An empty text counts as absent and gives the default; the matrix, colour and GUID readers
  // below do the same.
  return text.empty() ? ADefault : StringToPoint3D(text);
}

TMatrix3D TCustomDef::ReadJSONMatrix3D(const TJSONObject* AValue, std::string_view AName,
                                       const TMatrix3D& ADefault) {
  const std::string text = ReadJSONValueText(AValue, AName, std::string());
  return text.empty() ? ADefault : StringToMatrix3D(text);
}

TAlphaColorF TCustomDef::ReadJSONColorF(const TJSONObject* AValue, std::string_view AName,
                                        const TAlphaColorF& ADefault) {
  const std::string text = ReadJSONValueText(AValue, AName, std::string());
  return text.empty() ? ADefault : StringToAlphaColorF(text);
}

TGUID TCustomDef::ReadJSONGUID(const TJSONObject* AValue, std::string_view AName, const TGUID& ADefault) {
  const std::string text = ReadJSONValueText(AValue, AName, std::string());
  return text.empty() ? ADefault : StringToGUID(text);
}

// Lets a caller tell an absent key from one holding empty text, which ReadJSONValueText with an
// empty default cannot.
bool TCustomDef::JSONKeyExists(const TJSONObject* AValue, std::string_view AName) {
  return AValue && AValue->GetValue(AName) != nullptr;
}

}  // namespace Vexaris
