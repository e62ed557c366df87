/*
 * Builds lights and cameras as transform nodes and carries them to and from JSON. The constructor
 * that takes a transform owner also enters the node in its model's light or camera list, while the
 * child-node constructor leaves that list alone. Reading goes in two stages: FromJSON fills the
 * fields and looks for the owner by Id, and an owner not found is kept as an unresolved Id.
 * LateResolveFromJSON looks for that Id again, so it should run once the rest of the model has
 * been read.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <cstdint>

namespace Vexaris {

namespace {

const char* LightTypeName(TLightType AType) {
  switch (AType) {
    case TLightType::Directional: return "Directional";
    case TLightType::Spot: return "Spot";
    // Also catches a value outside the enum. The reading side agrees: text other than
    // "Directional" or "Spot" becomes Point.
    default: return "Point";
  }
}

// The Id as a component name, or APrefix and a number unique to the object.
std::string NodeComponentName(const TCustomDef* ADef, const char* APrefix) {
  std::string name = SanitizeIdentifier(ADef->Id);
  // An Id that sanitizes to nothing falls back to the object's address in decimal, so such a name
  // can differ from one run to the next.
  if (name.empty()) name = APrefix + std::to_string(reinterpret_cast<std::uintptr_t>(ADef));
  return name;
}

// The second "Owner": the owner's Id, the Id an unresolved owner was read under, else empty.
std::string WrittenOwnerId(const TTransformDef& ANode) {
  if (const TCustomDef* owner = ANode.GetOwnerRef()) return owner->Id;
  return ANode.OwnerUnresolved() ? ANode.OwnerId() : std::string();
}

}  // namespace

// ---- TLightDef -----------------------------------------------------------------------------------

TLightDef::TLightDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
  if (TModelDef* model = GetModel()) model->AddLight(this);
}

TLightDef::TLightDef(TCustomDef* AOwner, TAsChildNode) : TTransformDef(AOwner) {}

std::string TLightDef::GetQualifiedComponentName() const { return NodeComponentName(this, "Light_"); }

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  result->AddPair("Owner", WrittenOwnerId(*this));
  result->AddPair("LightType", LightTypeName(LightType));
  AddFixedText(*result, "Direction", Point3DToString(Direction));
  AddFixedText(*result, "Diffuse", AlphaColorFToString(Diffuse));
  AddFixedText(*result, "Ambient", AlphaColorFToString(Ambient));
  AddFixedText(*result, "Specular", AlphaColorFToString(Specular));
  AddFloat(*result, "Intensity", Intensity);
  AddFloat(*result, "ConstantAttenuation", ConstantAttenuation);
  AddFloat(*result, "LinearAttenuation", LinearAttenuation);
  AddFloat(*result, "QuadraticAttenuation", QuadraticAttenuation);
  AddFloat(*result, "ScatteringIntensity", ScatteringIntensity);
  AddFloat(*result, "ScatteringExposure", ScatteringExposure);
  AddFloat(*result, "ScatteringDecay", ScatteringDecay);
  AddFloat(*result, "ScatteringDensity", ScatteringDensity);
  AddFloat(*result, "SpotCutOff", SpotCutOff);
  AddFloat(*result, "SpotExponent", SpotExponent);
  return result;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  // A light of the model's list belongs to the model but may hang on a node of the tree; that
  // node comes back from the first "Owner" rather than being replaced by the model.
  const TCustomDef* owner = GetOwnerRef();
  const std::string ownerId = ReadJSONString(AValue, "Owner", std::string());
  // Applies when the base call left an owner but the document names another. For a light built
  // under model "M" with "Owner" set to "Node1", M is given up and Node1 is looked up; if it is
  // not there yet, the light waits with the Id "Node1".
  if (owner && !ownerId.empty() && ownerId != owner->Id) {
    SetUnresolvedOwner(ownerId);
    if (AModel) SetOwnerRef(AModel->FindDefById(ownerId));
    // A failed lookup handed null to SetOwnerRef, so the Id is recorded once more for
    // LateResolveFromJSON to try again.
    if (!GetOwnerRef()) SetUnresolvedOwner(ownerId);
  }
  const std::string type = ReadJSONString(AValue, "LightType", std::string());
  // Missing or unknown text gives Point, whatever the light was before, while the fields below
  // pass their current value as the fallback.
  LightType = type == "Directional" ? TLightType::Directional : type == "Spot" ? TLightType::Spot : TLightType::Point;
  Direction = ReadJSONPoint3D(AValue, "Direction", Direction);
  Diffuse = ReadJSONColorF(AValue, "Diffuse", Diffuse);
  Ambient = ReadJSONColorF(AValue, "Ambient", Ambient);
  Specular = ReadJSONColorF(AValue, "Specular", Specular);
  const auto readFloat = [&](const char* AName, float& AField) {
    AField = ReadJSONSingle(AValue, AName, AField);
  };
  readFloat("Intensity", Intensity);
  readFloat("ConstantAttenuation", ConstantAttenuation);
  readFloat("LinearAttenuation", LinearAttenuation);
  readFloat("QuadraticAttenuation", QuadraticAttenuation);
  readFloat("ScatteringIntensity", ScatteringIntensity);
  readFloat("ScatteringExposure", ScatteringExposure);
  readFloat("ScatteringDecay", ScatteringDecay);
  readFloat("ScatteringDensity", ScatteringDensity);
  readFloat("SpotCutOff", SpotCutOff);
  readFloat("SpotExponent", SpotExponent);
}

// The base class runs in either case and the owner is checked after it, so true means that the
// base part succeeded and that the light either names no owner or has found it.
bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!OwnerId().empty() && !GetOwnerRef() && AModel) {
    const std::string ownerId = OwnerId();
    if (TCustomDef* owner = AModel->FindDefById(ownerId)) SetOwnerRef(owner);
  }
  return TTransformDef::LateResolveFromJSON(AModel, AValue) && (OwnerId().empty() || GetOwnerRef());
}

// ---- TCameraDef ----------------------------------------------------------------------------------

TCameraDef::TCameraDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
  if (TModelDef* model = GetModel()) model->AddCamera(this);
}

TCameraDef::TCameraDef(TCustomDef* AOwner, TAsChildNode) : TTransformDef(AOwner) {}

std::string TCameraDef::GetQualifiedComponentName() const { return NodeComponentName(this, "Camera_"); }

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  result->AddPair("Owner", WrittenOwnerId(*this));
  result->AddPair("Type", Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
  result->AddPair("Target", Target);
  AddFloat(*result, "FOV", FOV);
  AddFloat(*result, "AspectRatio", AspectRatio);
  AddFloat(*result, "NearPlane", NearPlane);
  AddFloat(*result, "FarPlane", FarPlane);
  return result;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  // The first "Owner" names the camera's owner: kept when it is the current one (a camera read
  // as a child of its node), else looked up now and, in the model's list, again after the
  // document.
  const std::string ownerId = ReadJSONString(AValue, "Owner", std::string());
  const TCustomDef* owner = GetOwnerRef();
  // Unlike a light, a camera that has no owner yet, or whose document names none, comes in here
  // too. An empty name is recorded as well, but it is not looked up.
  if (!owner || ownerId.empty() || ownerId != owner->Id) {
    SetUnresolvedOwner(ownerId);
    if (AModel && !ownerId.empty()) {
      // SetOwnerRef is called just for a hit, so a miss leaves the unresolved Id in place and it
      // need not be recorded twice as for a light.
      if (TCustomDef* found = AModel->FindDefById(ownerId)) SetOwnerRef(found);
    }
  }
  // The last pair of this name decides, so an earlier "Type" in the object has no say. A missing
  // pair, a value that is not a string, or text other than "Orthographic" gives a perspective
  // camera.
  const auto* type = AValue ? dynamic_cast<const TJSONString*>(AValue->GetLastValue("Type")) : nullptr;
  Type = type && type->Value() == "Orthographic" ? TCameraType::OrthographicCamera : TCameraType::PerspectiveCamera;
  Target = ReadJSONString(AValue, "Target", Target);
  const auto readFloat = [&](const char* AName, float& AField) {
    AField = ReadJSONSingle(AValue, AName, AField);
  };
  readFloat("FOV", FOV);
  readFloat("AspectRatio", AspectRatio);
  readFloat("NearPlane", NearPlane);
  readFloat("FarPlane", FarPlane);
}

// False means that the camera's owner is still not found or that the base class could not finish
// its part.
bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!OwnerId().empty() && !GetOwnerRef() && AModel) {
    const std::string ownerId = OwnerId();
    if (TCustomDef* owner = AModel->FindDefById(ownerId)) SetOwnerRef(owner);
  }
  return TTransformDef::LateResolveFromJSON(AModel, AValue) && (OwnerId().empty() || GetOwnerRef());
}

}  // namespace Vexaris

