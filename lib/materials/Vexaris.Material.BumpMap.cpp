/*
 * Extends the normal-map material with a specular map: the material adds one more define, and the
 * source declares the bitmap entry that its accessors look up by name.
 */
#include "materials/Vexaris.Material.BumpMap.h"

namespace Vexaris {

namespace {
constexpr const char* SpecularMessage = "TVexarisBumpMapMaterialSource.GetSpecularMap not activated in material";
}

void TVexarisBumpMapMaterial::PinDefines(TVexarisNodeBuilder* ABuilder) {
  TVexarisNormalMapMaterial::PinDefines(ABuilder);
  ABuilder->AddDefine("SPECULARMAP");
}

TVexarisTextureBitmap* TVexarisBumpMapMaterialSource::SpecularMap() { return MapBitmap("SpecularMapTexture", SpecularMessage); }

void TVexarisBumpMapMaterialSource::SetSpecularMap(const TBitmap* AValue) {
  AssignMapBitmap("SpecularMapTexture", SpecularMessage, AValue);
}

void TVexarisBumpMapMaterialSource::DeclareDefaultBitmaps() {
  // The name must equal the one used by SpecularMap and SetSpecularMap, which address the entry by
  // it.
  AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, false, true, true,
            TContextShaderKind::PixelShader, TVexarisTextureKind::Texture2D);
  TVexarisNormalMapMaterialSource::DeclareDefaultBitmaps();
}

}  // namespace Vexaris
