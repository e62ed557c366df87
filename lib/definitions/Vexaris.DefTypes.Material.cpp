/*
 * Holds a material's colors, factors, textures, shaders, behaviour references, extensions and
 * layers, and converts them to and from JSON. The lists are created on first use; an absent one is
 * not written, an empty one is written as an empty array. A material built with a model registers
 * there under its Id, at once or when FromJSON has read the Id. A layer either links to a material
 * the model holds or owns its material, which decides who frees it and who searches it. Kind must
 * be mkLayered before layers are added or fetched by Id or index.
 */
#include <algorithm>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/WorkCount.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

void AddBool(TJSONObject& AObject, const char* AName, bool AValue) {
  AObject.AddPair(AName, std::make_unique<TJSONBool>(AValue));
}

void AddColor(TJSONObject& AObject, const char* AName, const TAlphaColorF& AValue) {
  AddFixedText(AObject, AName, AlphaColorFToString(AValue, true, ' '));
}

// A missing key reads as 0 and so selects the first value; ACurrent is kept just for a number out
// of range. With a count of 5, the number 4 is taken, while 5 and -1 leave the current value.
template <class E>
E ReadOrdinal(const TJSONObject* AValue, std::string_view AName, int ACount, E ACurrent) {
  const std::int32_t ordinal = TCustomDef::ReadJSONInteger(AValue, AName, 0);
  return ordinal >= 0 && ordinal < ACount ? static_cast<E>(ordinal) : ACurrent;
}

template <class T>
void AddListJSON(TJSONObject& AObject, const char* AName, const std::unique_ptr<TDefList<T>>& AList) {
  if (!AList) return;
  // AddPair hands back the array it has just taken over, so the cast holds and the items are added
  // in place.
  auto* array = static_cast<TJSONArray*>(AObject.AddPair(AName, std::make_unique<TJSONArray>()));
  for (const auto& item : *AList) array->Add(item->ToJSON());
}

template <class T>
std::int64_t ListSize(const std::unique_ptr<T>& AList) {
  if (!AList) return 0;
  std::int64_t size = static_cast<std::int64_t>(sizeof(*AList));
  for (const auto& item : *AList) size += item->GetSize();
  return size;
}

// Removes all matches in one pass and keeps the order of the rest. The removed objects are
// destroyed, so pointers to them from an earlier add or get call must not be used afterwards.
template <class T, class P>
void RemoveAll(const std::unique_ptr<T>& AList, P APredicate) {
  if (!AList) return;
  AList->erase(std::remove_if(AList->begin(), AList->end(), [&](const auto& AItem) { return APredicate(*AItem); }),
               AList->end());
}

// Searches from the back, so of several matches the one added last wins. Textures, shaders and
// layers are searched from the front instead.
template <class T, class P>
auto FindLast(const std::unique_ptr<T>& AList, P APredicate) -> decltype(AList->back().get()) {
  if (!AList) return nullptr;
  for (auto it = AList->rbegin(); it != AList->rend(); ++it)
    if (APredicate(**it)) return it->get();
  return nullptr;
}

const char* const NotLayeredAdd =
    "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";
const char* const NotLayeredGet =
    "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";

}  // namespace

// FSelfRegistering remembers that a model was passed. With an empty Id there is nothing to
// register under yet, so that step is left to FromJSON.
TMaterialDef::TMaterialDef(TModelDef* AModel, const std::string& AId) : FModel(AModel), FSelfRegistering(AModel) {
  Id = AId;
  if (AModel && !AId.empty()) RegisterInModel();
}

// The lists go while the rest of the material still stands, since textures can be made with a
// pointer to it. Clearing the layers frees the materials they own.
TMaterialDef::~TMaterialDef() {
  FTextures.reset();
  FShaders.reset();
  FBehaviourRefs.reset();
  FExtensions.reset();
  ClearLayeredMaterials();
}

// Needs a model and an Id that is not empty, which both callers check. FRegistered is set last, so
// a material that was refused does not count as held.
void TMaterialDef::RegisterInModel() {
  TModelDef* model = FModel.Get();
  // Checked first: the model frees a material it refuses, which must not happen to one that
  // is still being made or read.
  if (model->GetMaterial(Id)) throw EListError("Duplicates not allowed");
  model->AddMaterial(Id, this);
  FRegistered = true;
}

// The flag covers a material that registered itself, the lookup one that was put into the model by
// other means. The lookup compares objects, because a different material may be listed under the
// same Id.
bool TMaterialDef::IsHeldByModel() const {
  const TModelDef* model = FModel.Get();
  return FRegistered || (model && model->GetMaterial(Id) == this);
}

// ---- Textures ---------------------------------------------------------------------------------------

TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
  // Ownership is taken at once, so the texture is freed if the list cannot grow. The caller must
  // not delete it or add it a second time.
  std::unique_ptr<TTextureDef> texture(ATexDef);
  if (!texture) return nullptr;
  if (!FTextures) FTextures = std::make_unique<TDefList<TTextureDef>>();
  FTextures->push_back(std::move(texture));
  return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner) {
  return AddTexture(new TTextureDef(this, AChannel, AAsset, AIsAssetOwner));
}

// The first texture of a channel wins; a later one for the same channel is kept and written to
// JSON but not returned here.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
  if (!FTextures) return nullptr;
  for (const auto& texture : *FTextures)
    if (texture->Channel == AChannel) return texture.get();
  return nullptr;
}

// Destroys the textures, so pointers from AddTexture and GetTexture end here, but keeps the list
// itself, and ToJSON still writes its key.
void TMaterialDef::ClearTextures() {
  if (FTextures) FTextures->clear();
}

// ---- Shaders ----------------------------------------------------------------------------------------

TShaderDef* TMaterialDef::AddShader(const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                                    TShaderLanguage ALanguage) {
  // Neither Id nor Kind is checked for duplicates. The list holds owning pointers, so the returned
  // address stays valid while the list grows, until this shader is removed.
  auto shader = std::make_unique<TShaderDef>();
  shader->Id = AId;
  shader->Kind = AKind;
  shader->Language = ALanguage;
  shader->SetSourceText(ASourceCode);
  if (!FShaders) FShaders = std::make_unique<TDefList<TShaderDef>>();
  FShaders->push_back(std::move(shader));
  return FShaders->back().get();
}

TShaderDef* TMaterialDef::GetShader(const std::string& AId) const {
  if (!FShaders) return nullptr;
  for (const auto& shader : *FShaders)
    if (shader->Id == AId) return shader.get();
  return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const {
  if (!FShaders) return nullptr;
  for (const auto& shader : *FShaders)
    if (shader->Kind == AKind) return shader.get();
  return nullptr;
}

// Takes out all shaders with this Id, although GetShader returns just the first of them.
void TMaterialDef::RemoveShader(const std::string& AId) {
  RemoveAll(FShaders, [&](const TShaderDef& AShader) { return AShader.Id == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind) {
  RemoveAll(FShaders, [&](const TShaderDef& AShader) { return AShader.Kind == AKind; });
}

void TMaterialDef::ClearShaders() {
  if (FShaders) FShaders->clear();
}

// ---- Behaviour references -----------------------------------------------------------------------------

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour) {
  if (ADisplayName.empty() || !ABehaviour) return nullptr;
  auto ref = std::make_unique<TBehaviourRefDef>();
  ref->Id = ABehaviour->Id;
  ref->DisplayName = ADisplayName;
  ref->Reference = ABehaviour;
  if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<TDefList<TBehaviourRefDef>>();
  FBehaviourRefs->push_back(std::move(ref));
  return FBehaviourRefs->back().get();
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const std::string& AUniqueID) const {
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ARef) { return ARef.TargetId() == AUniqueID; });
}

// Compares the linked object and not its Id, so null finds a reference whose link is empty.
TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const {
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ARef) { return ARef.Reference.Get() == ABehaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(const std::string& ADisplayName) const {
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ARef) { return ARef.DisplayName == ADisplayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const std::string& AId) {
  RemoveAll(FBehaviourRefs, [&](const TBehaviourRefDef& ARef) { return ARef.TargetId() == AId; });
}

// Null is not ignored: it removes the references whose link is empty.
void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour) {
  RemoveAll(FBehaviourRefs, [&](const TBehaviourRefDef& ARef) { return ARef.Reference.Get() == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs() {
  if (FBehaviourRefs) FBehaviourRefs->clear();
}

// ---- Extensions -------------------------------------------------------------------------------------

TExtensionDef* TMaterialDef::AddExtension(const std::string& AId) {
  if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
  auto extension = std::make_unique<TExtensionDef>();
  extension->Id = AId;
  FExtensions->push_back(std::move(extension));
  return FExtensions->back().get();
}

// AddExtension accepts an Id twice; this then returns the newer extension, while RemoveExtension
// takes out both.
TExtensionDef* TMaterialDef::GetExtension(const std::string& AId) const {
  return FindLast(FExtensions, [&](const TExtensionDef& AExtension) { return AExtension.Id == AId; });
}

void TMaterialDef::RemoveExtension(const std::string& AId) {
  RemoveAll(FExtensions, [&](const TExtensionDef& AExtension) { return AExtension.Id == AId; });
}

void TMaterialDef::ClearExtensions() {
  if (FExtensions) FExtensions->clear();
}

// ---- Layered materials ------------------------------------------------------------------------------

std::vector<TMaterialDef*> TMaterialDef::Materials() const {
  std::vector<TMaterialDef*> result;
  // A layer with an empty link gives a null entry, which keeps the positions equal to those of
  // GetLayeredMaterialByIndex. Kind is not checked here.
  if (FMaterials)
    for (const TLayer& layer : *FMaterials) result.push_back(layer.Ref.Get());
  return result;
}

void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial) {
  if (Kind != mkLayered) throw Exception(NotLayeredAdd);
  if (!FMaterials) FMaterials = std::make_unique<std::vector<TLayer>>();
  // The layer is added before ownership is taken, so if this throws, the material still belongs to
  // the caller.
  FMaterials->push_back(TLayer{AMaterial, nullptr});
  // A material the model holds is just linked. One it does not hold now belongs to the layer and
  // is freed with it, so the caller must let go of it. Null leaves an empty layer.
  if (AMaterial && !AMaterial->IsHeldByModel()) FMaterials->back().Owned.reset(AMaterial);
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(const std::string& AId) const {
  if (Kind != mkLayered) throw Exception(NotLayeredGet);
  if (!FMaterials) return nullptr;
  for (const TLayer& layer : *FMaterials) {
    TMaterialDef* material = layer.Ref.Get();
    if (material && material->Id == AId) return material;
  }
  return nullptr;
}

// A wrong Kind raises, but an index out of range, negative ones included, gives null, as does a
// layer with an empty link.
TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int AIdx) const {
  if (Kind != mkLayered) throw Exception(NotLayeredGet);
  if (!FMaterials || AIdx < 0 || static_cast<std::size_t>(AIdx) >= FMaterials->size()) return nullptr;
  return (*FMaterials)[static_cast<std::size_t>(AIdx)].Ref.Get();
}

// Frees the materials the layers own and leaves linked ones alone. Kind is not tested, so this
// also works after Kind has been changed.
void TMaterialDef::ClearLayeredMaterials() { FMaterials.reset(); }

// Searches the materials owned by layers, here and further down, depth first. If "Base" owns a
// layer "Dirt" and is followed by "Coat", the order is Base, Dirt, Coat. The material it is called
// on is not compared.
TMaterialDef* TMaterialDef::FindOwnedLayerById(const std::string& AId) const {
  if (!FMaterials) return nullptr;
  for (const TLayer& layer : *FMaterials) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (!layer.Owned) continue;  // held by the model, which searches it itself
    if (layer.Owned->Id == AId) return layer.Owned.get();
    if (TMaterialDef* found = layer.Owned->FindOwnedLayerById(AId)) return found;
  }
  return nullptr;
}

// ---- JSON -------------------------------------------------------------------------------------------

std::int64_t TMaterialDef::GetSize() const {
  std::int64_t size = TCustomDef::GetSize();
  size += ListSize(FTextures) + ListSize(FShaders) + ListSize(FBehaviourRefs) + ListSize(FExtensions);
  // Linked layers count in full like owned ones, so a material used by two layered materials adds
  // to the size of each.
  if (FMaterials) {
    size += static_cast<std::int64_t>(sizeof(*FMaterials));
    for (const TLayer& layer : *FMaterials)
      if (const TMaterialDef* material = layer.Ref.Get()) size += material->GetSize();
  }
  return size;
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  TJSONObject& json = *result;
  json.AddPair("Type", TypeName);
  const TModelDef* model = FModel.Get();
  json.AddPair("Model", model ? std::string(model->Id) : std::string());
  json.AddPair("Kind", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(Kind)));
  // These settings are stored just for mkCustom, and FromJSON tests Kind in the same way before it
  // reads them.
  if (Kind == mkCustom) {
    json.AddPair("ShadingModel", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(ShadingModel)));
    AddBool(json, "UseTexturing", UseTexturing);
    AddBool(json, "UseTexture0", UseTexture0);
    AddBool(json, "UseLighting", UseLighting);
    AddBool(json, "UseVertexColor", UseVertexColor);
    AddBool(json, "UseSpecular", UseSpecular);
  }
  AddBool(json, "UseOpacity", UseOpacity);
  AddFloat(json, "Opacity", Opacity);
  AddBool(json, "DoubleSided", DoubleSided);
  AddColor(json, "Diffuse", Diffuse);
  AddColor(json, "Ambient", Ambient);
  AddColor(json, "Emissive", Emissive);
  AddColor(json, "Specular", Specular);
  AddFloat(json, "SpecPow", SpecPow);
  AddFloat(json, "Brightness", Brightness);
  AddColor(json, "ReflectionColor", ReflectionColor);
  AddFloat(json, "ReflectionPower", ReflectionPower);
  AddBool(json, "UseReflection", UseReflection);
  AddColor(json, "RefractionColor", RefractionColor);
  AddFloat(json, "RefractionPower", RefractionPower);
  AddBool(json, "UseRefraction", UseRefraction);
  AddFloat(json, "Metallic", Metallic);
  AddFloat(json, "Roughness", Roughness);
  AddFloat(json, "AO", AO);
  AddBool(json, "UseClipping", UseClipping);
  AddColor(json, "Clipping", Clipping);
  AddBool(json, "UseAlphaCutoff", UseAlphaCutoff);
  AddFloat(json, "AlphaCutoff", AlphaCutoff);
  AddBool(json, "ParallaxOcclusionMapping", ParallaxOcclusionMapping);
  json.AddPair("ParallaxLevels", std::make_unique<TJSONNumber>(ParallaxLevels));
  AddFloat(json, "NormalIntensity", NormalIntensity);
  json.AddPair("Tonemapping", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(Tonemapping)));
  AddFloat(json, "TonemappingExposure", TonemappingExposure);
  AddListJSON(json, "Textures", FTextures);
  AddListJSON(json, "Shaders", FShaders);
  AddListJSON(json, "BehaviourRefs", FBehaviourRefs);
  if (FExtensions) {
    auto* array = static_cast<TJSONArray*>(json.AddPair("Extensions", std::make_unique<TJSONArray>()));
    for (const auto& extension : *FExtensions) array->Add(extension->ToJSON());
  }
  if (FMaterials) {
    auto* array = static_cast<TJSONArray*>(json.AddPair("Materials", std::make_unique<TJSONArray>()));
    // Linked materials are written out in full too. Empty links are left out, so the array can be
    // shorter than the layer list.
    for (const TLayer& layer : *FMaterials)
      if (const TMaterialDef* material = layer.Ref.Get()) array->Add(material->ToJSON());
  }
  return result;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  const auto* typeName = AValue ? dynamic_cast<const TJSONString*>(AValue->GetLastValue("Type")) : nullptr;
  TypeName = typeName ? typeName->Value() : std::string();
  if (!FModel && AModel) FModel = AModel;
  // Serves a material that was built with a model but had no Id until now. It comes before the
  // lists are read, so a duplicate Id raises with nothing appended to them.
  if (FSelfRegistering && FModel && !Id.empty() && !IsHeldByModel()) RegisterInModel();

  // The limit accepts ordinals up to mkPBR, so a kind added behind it must move the limit. Kind
  // has to be set before "Materials" is read, because AddLayeredMaterial refuses a material that
  // is not layered.
  Kind = ReadOrdinal(AValue, "Kind", mkPBR + 1, Kind);
  if (Kind == mkCustom) {
    ShadingModel = ReadOrdinal(AValue, "ShadingModel", smPBR + 1, ShadingModel);
    UseTexturing = ReadJSONBoolean(AValue, "UseTexturing", false);
    UseTexture0 = ReadJSONBoolean(AValue, "UseTexture0", false);
    UseLighting = ReadJSONBoolean(AValue, "UseLighting", false);
    UseVertexColor = ReadJSONBoolean(AValue, "UseVertexColor", false);
    UseSpecular = ReadJSONBoolean(AValue, "UseSpecular", false);
  }
  // ADefault is what a missing number becomes: Opacity falls back to 1, AlphaCutoff,
  // NormalIntensity and TonemappingExposure to 0, and the other floats keep their value.
  const auto readFloat = [&](const char* AName, float& AField, float ADefault) {
    AField = ReadJSONSingle(AValue, AName, ADefault);
  };
  UseOpacity = ReadJSONBoolean(AValue, "UseOpacity", false);
  readFloat("Opacity", Opacity, 1);
  DoubleSided = ReadJSONBoolean(AValue, "DoubleSided", false);
  Diffuse = ReadJSONColorF(AValue, "Diffuse", Diffuse);
  Ambient = ReadJSONColorF(AValue, "Ambient", Ambient);
  Emissive = ReadJSONColorF(AValue, "Emissive", Emissive);
  Specular = ReadJSONColorF(AValue, "Specular", Specular);
  readFloat("SpecPow", SpecPow, SpecPow);
  readFloat("Brightness", Brightness, Brightness);
  ReflectionColor = ReadJSONColorF(AValue, "ReflectionColor", ReflectionColor);
  readFloat("ReflectionPower", ReflectionPower, ReflectionPower);
  UseReflection = ReadJSONBoolean(AValue, "UseReflection", false);
  RefractionColor = ReadJSONColorF(AValue, "RefractionColor", RefractionColor);
  readFloat("RefractionPower", RefractionPower, RefractionPower);
  UseRefraction = ReadJSONBoolean(AValue, "UseRefraction", false);
  readFloat("Metallic", Metallic, Metallic);
  readFloat("Roughness", Roughness, Roughness);
  readFloat("AO", AO, AO);
  Clipping = ReadJSONColorF(AValue, "Clipping", Clipping);
  // Clipping is read first because its alpha decides when the key is missing: 0.5 switches
  // clipping on, 0 leaves it off. A key that is present wins over the alpha.
  UseClipping = JSONKeyExists(AValue, "UseClipping") ? ReadJSONBoolean(AValue, "UseClipping", false) : Clipping.A > 0;
  readFloat("AlphaCutoff", AlphaCutoff, 0);
  UseAlphaCutoff = ReadJSONBoolean(AValue, "UseAlphaCutoff", false);
  ParallaxOcclusionMapping = ReadJSONBoolean(AValue, "ParallaxOcclusionMapping", false);
  ParallaxLevels = ReadJSONInteger(AValue, "ParallaxLevels", 16);
  readFloat("NormalIntensity", NormalIntensity, 0);
  Tonemapping = ReadOrdinal(AValue, "Tonemapping", tmUncharted2 + 1, Tonemapping);
  readFloat("TonemappingExposure", TonemappingExposure, 0);
  // The readers above are given a null object as it is, but the lists below call a method on it.
  if (!AValue) return;

  if (const auto* textures = AValue->Get<TJSONArray>("Textures")) {
    // Items are added to those already there, here and in the lists below, so a second read into
    // the same material doubles them.
    if (!FTextures) FTextures = std::make_unique<TDefList<TTextureDef>>();
    for (const auto& element : *textures) {
      const TJSONObject& object = ObjectElement(element);
      // Diffuse and no asset are a starting state for FromJSON to work on. The texture joins the
      // list after it has been read, so one that raises is freed and not listed.
      auto texture = std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false);
      texture->FromJSON(AModel, &object);
      FTextures->push_back(std::move(texture));
    }
  }
  if (const auto* shaders = AValue->Get<TJSONArray>("Shaders")) {
    if (!FShaders) FShaders = std::make_unique<TDefList<TShaderDef>>();
    for (const auto& element : *shaders) {
      const TJSONObject& object = ObjectElement(element);
      auto shader = std::make_unique<TShaderDef>();
      shader->FromJSON(AModel, &object);
      FShaders->push_back(std::move(shader));
    }
  }
  if (const auto* refs = AValue->Get<TJSONArray>("BehaviourRefs")) {
    if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<TDefList<TBehaviourRefDef>>();
    for (const auto& element : *refs) {
      const TJSONObject& object = ObjectElement(element);
      auto ref = std::make_unique<TBehaviourRefDef>();
      ref->FromJSON(AModel, &object);
      FBehaviourRefs->push_back(std::move(ref));
    }
  }
  if (const auto* extensions = AValue->Get<TJSONArray>("Extensions")) {
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    for (const auto& element : *extensions) {
      const TJSONObject& object = ObjectElement(element);
      auto extension = std::make_unique<TExtensionDef>();
      extension->FromJSON(AModel, &object);
      FExtensions->push_back(std::move(extension));
    }
  }
  if (const auto* materials = AValue->Get<TJSONArray>("Materials")) {
    for (const auto& element : *materials) {
      const TJSONObject& object = ObjectElement(element);
      // Made without a model, so it never registers: the model writes every material it holds at
      // the top level, and a nested copy registered as well would collide when read back.
      auto material = std::make_unique<TMaterialDef>();
      // Setting the field directly leaves FSelfRegistering false, so FromJSON does not register
      // the material, while IsHeldByModel can still ask the model about its Id.
      material->FModel = FModel.Get();
      material->FromJSON(AModel, &object);
      // A model entry with the same Id is a different object, so the layer takes ownership and
      // release follows. If this material is not layered the call raises first, and the unique_ptr
      // still frees the nested one.
      AddLayeredMaterial(material.get());
      material.release();
    }
  }
}

}  // namespace Vexaris
