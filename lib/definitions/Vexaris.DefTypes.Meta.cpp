/*
 * Keeps named tags as typed values and carries them, together with behaviours, extensions,
 * reference definitions and mesh instances, to and from JSON objects. Reading a tag object sorts
 * its pairs by JSON kind and passes the usable values through SetTag, which refuses kinds that
 * have no JSON form here; writing switches on the same kinds. Most writers extend the object their
 * base produced, while the two reference definitions build a fresh one. A reference carries its
 * target's Id and is bound to the target by look-up, with LateResolveFromJSON returning false
 * while that target is not found.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <cmath>

#include "rtl/Text.h"

namespace Vexaris {

namespace {

// tkEnumeration covers every enum, so the type info is compared as well and bool alone gets
// through; an ordinary enum is refused like any other kind that is not listed.
bool IsAcceptedTagKind(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger: case tkInt64: case tkFloat: case tkChar: case tkWChar:
    case tkString: case tkLString: case tkWString: case tkUString:
      return true;
    case tkEnumeration:
      return AValue.TypeInfo() == TypeInfo<bool>();
    default:
      return false;
  }
}

bool IsStringTag(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkChar: case tkWChar: case tkString: case tkLString: case tkWString: case tkUString:
      return true;
    default:
      return false;
  }
}

// Quotes are tested before blanks are trimmed, and one pair at most is removed: "\" Mass \"" gives
// "Mass". A lone quote mark stays as it is, being too short to hold a pair.
std::string TagName(std::string AName) {
  if (AName.size() >= 2 && AName.front() == '"' && AName.back() == '"') AName = AName.substr(1, AName.size() - 2);
  return std::string(Trim(AName));
}

// A float's JSON number with a fraction, so it reads back as floating point.
std::unique_ptr<TJSONValue> FloatTag(double AValue) { return RttiValueToJSON(TValue(AValue)); }

}  // namespace

// ---- TMetaDef -----------------------------------------------------------------------------------

TValue TMetaDef::GetTag(const std::string& AIndex) const {
  const TValue* value = FTags.Find(AIndex);
  return value ? *value : TValue();
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue) {
  // The check comes before the store, so a refused value leaves an earlier tag of that name
  // untouched, while an accepted one replaces it.
  if (!IsAcceptedTagKind(AValue)) {
    throw Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  }
  FTags.AddOrSetValue(AIndex, AValue);
}

// A missing tag reads as empty text here and as 0, 0.0 or false in the getters below. GetTag
// returns an empty TValue instead, so it is the one to use where a missing tag must be told from a
// stored zero.
std::string TMetaDef::GetTagAsString(const std::string& AIndex) const {
  const TValue* value = FTags.Find(AIndex);
  return value ? value->AsString() : std::string();
}

std::int64_t TMetaDef::GetTagAsInt(const std::string& AIndex) const {
  const TValue* value = FTags.Find(AIndex);
  return value ? value->AsInt64() : 0;
}

double TMetaDef::GetTagAsFloat(const std::string& AIndex) const {
  const TValue* value = FTags.Find(AIndex);
  return value ? value->AsExtended() : 0.0;
}

bool TMetaDef::GetTagAsBool(const std::string& AIndex) const {
  const TValue* value = FTags.Find(AIndex);
  return value ? value->AsBoolean() : false;
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  const std::string type = DefTypeName();
  for (const auto& [name, value] : FTags) {
    // The reader keeps the object's own "Type" and "Id" as tags; written again behind the base's
    // pairs, a document read and saved would gain a second "Type" and "Id". Only a tag that says
    // something else than those pairs is written a second time.
    if (IsStringTag(value) && ((name == "Type" && value.AsString() == type) || (name == "Id" && value.AsString() == Id)))
      continue;
    switch (value.Kind()) {
      case tkInteger: case tkInt64:
        // Both integer kinds leave as 64-bit numbers, which is also how FromJSON reads whole
        // numbers back.
        result->AddPair(name, RttiValueToJSON(value.Kind() == tkInteger ? TValue(value.AsInt64()) : value));
        break;
      case tkFloat:
        result->AddPair(name, FloatTag(value.AsExtended()));
        break;
      case tkEnumeration:
        if (value.TypeInfo() == TypeInfo<bool>()) result->AddPair(name, std::make_unique<TJSONBool>(value.AsBoolean()));
        break;
      case tkChar: case tkWChar: case tkString: case tkLString: case tkWString: case tkUString:
        result->AddPair(name, value.AsString());
        break;
      default:
        break;
    }
  }
  return result;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // Runs ahead of the null check below, so it takes effect even when no object is given.
  Clear();
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  for (const TJSONPair& pair : *AValue) {
    const std::string name = TagName(pair.JsonString());
    const TJSONValue* json = pair.JsonValue();
    TValue value;
    if (const auto* number = dynamic_cast<const TJSONNumber*>(json)) {
      const std::string text(Trim(number->Value()));
      // The spelling decides the type, not the value: "12" becomes a 64-bit integer, "12.0" and
      // "1e3" become floating point. This is why floats must be written with a fraction.
      // Whole-number text that cannot be converted becomes 0 rather than an error.
      if (text.find_first_of(".,eE") != std::string::npos) {
        value = TValue(StrToFloat(text, DefinitionFormatSettings()));
      } else {
        value = TValue(StrToInt64Def(text, 0));
      }
    } else if (const auto* flag = dynamic_cast<const TJSONBool*>(json)) {
      value = TValue(flag->AsBoolean());
    } else if (const auto* text = dynamic_cast<const TJSONString*>(json)) {
      value = TValue(text->Value());
    } else {
      // Nulls, arrays and nested objects are passed over, because handing SetTag an empty value
      // would end the whole read with an exception.
      continue;
    }
    SetTag(name, value);
  }
}

// ---- TBehaviourDef -------------------------------------------------------------------------------

TBehaviourDef::TBehaviourDef() { Id = TGUID::NewGuid().ToString(); }

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  // Added behind the base's pairs. The model's reader takes the last "Type" of a behaviour object
  // and compares it with the class name, so this pair has to come last of that name.
  result->AddPair("Type", ClassName());
  result->AddPair("PrefabClass", PrefabClass);
  FProperties.ToJSON(*result);
  return result;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  PrefabClass = ReadJSONString(AValue, "PrefabClass", std::string());
  FProperties.FromJSON(AValue);
}

// ---- TExtensionDef -------------------------------------------------------------------------------

std::int64_t TExtensionDef::GetSize() const { return TCustomDef::GetSize() + FProperties.GetSize(); }

std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  FProperties.ToJSON(*result);
  return result;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FProperties.FromJSON(AValue);
}

// Walks the list in order, so the first of several extensions with one Id wins; null when none
// matches.
TExtensionDef* TExtensionDefList::FindExtensionById(const std::string& AId) const {
  for (const auto& extension : *this)
    if (extension->Id == AId) return extension.get();
  return nullptr;
}

// ---- References ----------------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const {
  // A reader finds the behaviour by the reference's "Id".
  auto result = std::make_unique<TJSONObject>();
  result->AddPair("Type", DefTypeName());
  result->AddPair("Id", TargetId());
  result->AddPair("Name", DisplayName);
  if (const TBehaviourDef* behaviour = Reference.Get()) result->AddPair("Reference", behaviour->Id);
  return result;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  DisplayName = ReadJSONString(AValue, "Name", std::string());
  // The base has read Id by now, and that Id is the target's. Without a model the reference stays
  // empty until the late resolution tries again.
  Reference = AModel ? AModel->FindBehaviourById(Id) : nullptr;
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!Reference && AModel) Reference = AModel->FindBehaviourById(Id);
  // The base call stands on the left of && so that it runs even when the behaviour is still
  // missing.
  return TCustomDef::LateResolveFromJSON(AModel, AValue) && Reference;
}

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const {
  auto result = std::make_unique<TJSONObject>();
  result->AddPair("Type", DefTypeName());
  result->AddPair("Id", TargetId());
  if (const TMaterialDef* material = Reference.Get()) result->AddPair("Reference", material->Id);
  return result;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // A reference bound earlier is kept; the look-up by Id is made only for one that is still empty.
  if (!Reference && AModel) Reference = AModel->FindMaterialById(Id);
  return TCustomDef::LateResolveFromJSON(AModel, AValue) && Reference;
}

// ---- TMeshInstanceDef ----------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TMeshInstanceDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  if (const TCustomMeshDef* mesh = MeshRef.Get()) result->AddPair("MeshRef", mesh->Id);
  AddFixedText(*result, "Position", Point3DToString(Position));
  AddFixedText(*result, "Scale", Point3DToString(Scale));
  AddFixedText(*result, "RotationAngle", Point3DToString(RotationAngle));
  AddFixedText(*result, "RotationCenter", Point3DToString(RotationCenter));
  return result;
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  Position = ReadJSONPoint3D(AValue, "Position", TPoint3D::Zero());
  // A missing scale reads as one on each axis, since zero would collapse the mesh to a point; the
  // other three vectors are neutral at zero.
  Scale = ReadJSONPoint3D(AValue, "Scale", TPoint3D::Create(1, 1, 1));
  RotationAngle = ReadJSONPoint3D(AValue, "RotationAngle", TPoint3D::Zero());
  RotationCenter = ReadJSONPoint3D(AValue, "RotationCenter", TPoint3D::Zero());
}

}  // namespace Vexaris
