/*
 * Adds physically based shading on top of the parallax-occlusion material. Construction presets
 * the shading values and four of the six map switches, and the defines pinned into the fragment
 * builder name the same four maps. The source half reaches its maps by name in the bitmap pool,
 * where DeclareDefaultBitmaps puts them, and saves the switches under a definition extension.
 * Construction, pinning, declaring, loading and storing each run the parallax version first and
 * then add to it or override it.
 */
#include "materials/Vexaris.Material.PBR.h"

#include <functional>

namespace Vexaris {

namespace {

// The position in this list links key, setter and getter: LoadFromDefinition and StoreToDefinition
// index their own arrays with the same I, so the three must keep one order and stay at six.
const char* const PBRKeys[] = {"UsePBRAlbedoTexture", "UsePBRMetallicTexture", "UsePBRRoughnessTexture",
                               "UsePBRAOTexture",     "UsePBREmissiveTexture", "UsePBRSpecularTexture"};

std::string Missing(const char* AProperty) {
  return std::string("TVexarisPBRMaterialSource.") + AProperty + " not activated in material";
}

}  // namespace

void TVexarisPBRMaterial::AfterConstruction() {
  TVexarisPOMMaterial::AfterConstruction();
  ShaderData().Material._Ambient = TVector3D::Create(0.03f, 0.03f, 0.03f, 1.0f);
  // A reference into the shader block, so the assignment changes the material itself. All four
  // parts are halved from what the base construction left, for example 0.2 becomes 0.1, and a
  // second run would halve them again.
  TVector3D& D = ShaderData().Material._Displacement;
  D = TVector3D::Create(D.X * 0.5f, D.Y * 0.5f, D.Z * 0.5f, D.W * 0.5f);
  ShaderData().ShadingModel = 3;
  SetNormalIntensity(0.1f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
  SetUsePBRAlbedoTexture(true);
  SetUsePBRMetallicTexture(true);
  SetUsePBRRoughnessTexture(true);
  SetUsePBRAOTexture(true);
}

void TVexarisPBRMaterial::PinDefines(TVexarisNodeBuilder* ABuilder, bool AFragment) {
  TVexarisPOMMaterial::PinDefines(ABuilder, AFragment);
  for (const char* D : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"})
    ABuilder->AddDefine(D);
  // The map defines go to the fragment builder alone; the vertex builder gets PBR without them.
  if (AFragment)
    for (const char* D : {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
      ABuilder->AddDefine(D);
}

TVexarisTextureBitmap* TVexarisPBRMaterialSource::MetalnessTexture() {
  return MapBitmap("MetalnessTexture", Missing("MetalnessTexture"));
}
void TVexarisPBRMaterialSource::SetMetalnessTexture(const TBitmap* AValue) {
  AssignMapBitmap("MetalnessTexture", Missing("MetalnessTexture"), AValue);
}
TVexarisTextureBitmap* TVexarisPBRMaterialSource::RoughnessTexture() {
  return MapBitmap("RoughnessTexture", Missing("RoughnessTexture"));
}
void TVexarisPBRMaterialSource::SetRoughnessTexture(const TBitmap* AValue) {
  AssignMapBitmap("RoughnessTexture", Missing("RoughnessTexture"), AValue);
}
TVexarisTextureBitmap* TVexarisPBRMaterialSource::AmbientOcclusionTexture() {
  return MapBitmap("AmbientOcclusionTexture", Missing("AmbientOcclusionTexture"));
}
void TVexarisPBRMaterialSource::SetAmbientOcclusionTexture(const TBitmap* AValue) {
  AssignMapBitmap("AmbientOcclusionTexture", Missing("AmbientOcclusionTexture"), AValue);
}
TVexarisTextureBitmap* TVexarisPBRMaterialSource::EmissiveTexture() {
  return MapBitmap("EmissiveTexture", Missing("EmissiveTexture"));
}
void TVexarisPBRMaterialSource::SetEmissiveTexture(const TBitmap* AValue) {
  AssignMapBitmap("EmissiveTexture", Missing("EmissiveTexture"), AValue);
}
TVexarisTextureBitmap* TVexarisPBRMaterialSource::SpecularMap() {
  // The pool entry is SpecularMapTexture, while StoreToDefinition records the same map under the
  // key SpecularMap.
  return MapBitmap("SpecularMapTexture", Missing("GetSpecularMap"));
}
void TVexarisPBRMaterialSource::SetSpecularMap(const TBitmap* AValue) {
  AssignMapBitmap("SpecularMapTexture", Missing("GetSpecularMap"), AValue);
}

void TVexarisPBRMaterialSource::DeclareDefaultBitmaps() {
  TVexarisPOMMaterialSource::DeclareDefaultBitmaps();
  // These names are the ones the accessors above pass to MapBitmap and AssignMapBitmap, so an
  // entry renamed here must be renamed there too.
  for (const char* Name : {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture",
                           "SpecularMapTexture"})
    AddBitmap(Name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, false, true, false,
              TContextShaderKind::PixelShader, TVexarisTextureKind::Texture2D);
}

void TVexarisPBRMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  TVexarisPOMMaterialSource::LoadFromDefinition(ADef);
  // The static_cast relies on the parallax load just above, which raises an invalid cast for a
  // definition that is not a TMaterialDef.
  const TExtensionDef* E = static_cast<TMaterialDef*>(ADef)->GetExtension("PBR");
  if (!E) return;
  TValue V;
  const std::function<void(bool)> Setters[] = {
      [this](bool B) { SetUsePBRAlbedoTexture(B); },   [this](bool B) { SetUsePBRMetallicTexture(B); },
      [this](bool B) { SetUsePBRRoughnessTexture(B); }, [this](bool B) { SetUsePBRAOTexture(B); },
      [this](bool B) { SetUsePBREmissiveTexture(B); },  [this](bool B) { SetUsePBRSpecularTexture(B); }};
  // An absent key leaves its switch alone; for I = 1 a stored UsePBRMetallicTexture goes to
  // SetUsePBRMetallicTexture.
  for (int I = 0; I < 6; ++I)
    if (E->Properties().TryGetValue(PBRKeys[I], V)) Setters[I](V.AsBoolean());
}

void TVexarisPBRMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  TVexarisPOMMaterialSource::StoreToDefinition(ADef);
  auto* D = static_cast<TMaterialDef*>(ADef);
  TExtensionDef* E = D->GetExtension("PBR");
  // An existing extension is reused, so a repeated store updates it instead of adding a second
  // one.
  if (!E) E = D->AddExtension("PBR");
  const bool Values[] = {UsePBRAlbedoTexture(),    UsePBRMetallicTexture(), UsePBRRoughnessTexture(),
                         UsePBRAOTexture(),        UsePBREmissiveTexture(), UsePBRSpecularTexture()};
  for (int I = 0; I < 6; ++I) E->Properties().AddOrSetValue(PBRKeys[I], TValue::From(Values[I]));
  const std::pair<const char*, std::function<TVexarisTextureBitmap*()>> Maps[] = {
      {"NormalMap", [this] { return NormalMap(); }},
      {"SpecularMap", [this] { return SpecularMap(); }},
      {"MetalnessTexture", [this] { return MetalnessTexture(); }},
      {"RoughnessTexture", [this] { return RoughnessTexture(); }},
      {"AmbientOcclusionTexture", [this] { return AmbientOcclusionTexture(); }},
      {"EmissiveTexture", [this] { return EmissiveTexture(); }}};
  // Records only whether each map holds a picture, not its pixels; a null bitmap sets no key.
  for (const auto& [Key, Get] : Maps)
    if (const TVexarisTextureBitmap* B = Get()) E->Properties().AddOrSetValue(Key, TValue::From(!B->IsEmpty()));
}

}  // namespace Vexaris
