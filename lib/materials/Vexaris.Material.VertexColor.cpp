/*
 * Presets a default material to lit, specular, untextured and vertex-coloured, and forces the
 * matching shader defines whenever either shader source is created.
 */
#include "materials/Vexaris.Material.VertexColor.h"

namespace Vexaris {

void TVexarisVertexColorMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(false);
  SetUseTexture0(false);
  SetUseVertexColor(true);
}

void TVexarisVertexColorMaterial::CreateVertexShaderSource() {
  TVexarisDefaultMaterial::CreateVertexShaderSource();
  // Follows the base call so that these defines win over the ones set there.
  SetDefines({"USE_VERTEXCOLOR", "LIGHTING"}, true);
  SetDefines({"USE_TEXTURE", "USE_TEXTURE0"}, false);
}

void TVexarisVertexColorMaterial::CreateFragmentShaderSource() {
  TVexarisDefaultMaterial::CreateFragmentShaderSource();
  SetDefines({"USE_VERTEXCOLOR", "LIGHTING"}, true);
  SetDefines({"USE_TEXTURE", "USE_TEXTURE0"}, false);
}

}  // namespace Vexaris
