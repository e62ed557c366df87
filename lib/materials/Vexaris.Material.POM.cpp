/*
 * Builds the parallax-occlusion material and the source that exposes it. The base class makes each
 * shader builder and PinDefines then adds the mapping defines, through a virtual call that lets a
 * derived material extend the set. Discarding edges has no field of its own here: its state is the
 * POM_DISCARD define. The source keeps the parallax map in the bitmap pool and saves its settings
 * in a definition extension.
 */
#include "materials/Vexaris.Material.POM.h"

#include "materials/Vexaris.Material.NormalMap.h"

namespace Vexaris {

namespace {
constexpr const char* POMMessage = "TVexarisPOMMaterialSource.ParallaxOcclusionMap not activated in material";
}

void TVexarisPOMMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

// The unnamed flag tells the fragment builder from the vertex builder; this list is the same for
// both, but an override may need it.
void TVexarisPOMMaterial::PinDefines(TVexarisNodeBuilder* ABuilder, bool) {
  for (const char* D : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
    ABuilder->AddDefine(D);
}

void TVexarisPOMMaterial::CreateVertexShaderNode() {
  TVexarisDefaultMaterial::CreateVertexShaderNode();
  PinDefines(FVSNode.get(), false);
}

void TVexarisPOMMaterial::CreateFragmentShaderNode() {
  TVexarisDefaultMaterial::CreateFragmentShaderNode();
  PinDefines(FFSNode.get(), true);
}

// Also false while there is no fragment builder.
bool TVexarisPOMMaterial::GetParallaxDiscardEdges() const { return FFSNode && FFSNode->Defined("POM_DISCARD"); }

void TVexarisPOMMaterial::SetParallaxDiscardEdges(bool AValue) {
  SetDefines({"POM_DISCARD"}, AValue);
  MaterialChanged();
}

TVexarisTextureBitmap* TVexarisPOMMaterialSource::ParallaxOcclusionMap() { return MapBitmap("POMTexture", POMMessage); }

void TVexarisPOMMaterialSource::SetParallaxOcclusionMap(const TBitmap* AValue) {
  AssignMapBitmap("POMTexture", POMMessage, AValue);
}

bool TVexarisPOMMaterialSource::ParallaxDiscardEdges() {
  // The cast is unchecked: CreateMaterial, here and in a derived source, must make a
  // TVexarisPOMMaterial or a descendant.
  return static_cast<TVexarisPOMMaterial*>(DefaultMaterial())->ParallaxDiscardEdges();
}

void TVexarisPOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
  static_cast<TVexarisPOMMaterial*>(DefaultMaterial())->SetParallaxDiscardEdges(AValue);
}

float TVexarisPOMMaterialSource::GetDisplacementPart(int AIndex) { return VexarisVectorPart(Displacement(), AIndex); }

void TVexarisPOMMaterialSource::SetDisplacementPart(int AIndex, float AValue) {
  // The other three parts are read and written back as they were, so the parts can be set in any
  // order.
  TVector3D V = Displacement();
  VexarisSetVectorPart(V, AIndex, AValue);
  SetDisplacement(V);
}

void TVexarisPOMMaterialSource::DeclareDefaultBitmaps() {
  TVexarisDefaultMaterialSource::DeclareDefaultBitmaps();
  AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, false, true, true,
            TContextShaderKind::PixelShader, TVexarisTextureKind::Texture2D);
}

void TVexarisPOMMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TMaterialDef*>(ADef);
  // Checked before the base load, so a definition of the wrong kind is refused before the source
  // takes over anything from it.
  if (!D) RaiseInvalidCast();
  TVexarisDefaultMaterialSource::LoadFromDefinition(ADef);
  // A missing extension or key leaves the current setting as it is.
  if (const TExtensionDef* E = D->GetExtension("ParallaxOcclusionMapping")) {
    TValue V;
    if (E->Properties().TryGetValue("ParallaxLevels", V)) SetParallaxLevels(V.AsInteger());
    if (E->Properties().TryGetValue("UseParallaxOcclusion", V)) SetUseParallaxOcclusion(V.AsBoolean());
  }
}

void TVexarisPOMMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TMaterialDef*>(ADef);
  if (!D) RaiseInvalidCast();
  TVexarisDefaultMaterialSource::StoreToDefinition(ADef);
  TExtensionDef* E = D->GetExtension("ParallaxOcclusionMapping");
  if (!E) E = D->AddExtension("ParallaxOcclusionMapping");
  E->Properties().AddOrSetValue("UseParallaxOcclusion", TValue::From(UseParallaxOcclusion()));
  // Stored as a 32-bit integer, to be read back through AsInteger in LoadFromDefinition.
  E->Properties().AddOrSetValue("ParallaxLevels", TValue::From(static_cast<std::int32_t>(ParallaxLevels())));
  if (const TVexarisTextureBitmap* B = ParallaxOcclusionMap())
    E->Properties().AddOrSetValue("ParallaxOcclusionMap", TValue::From(!B->IsEmpty()));
}

}  // namespace Vexaris
