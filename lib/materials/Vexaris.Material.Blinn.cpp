#include "materials/Vexaris.Material.Blinn.h"

namespace Vexaris {

void TVexarisBlinnMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  // Written into the block: the shading define follows at the next generation of the texts.
  ShaderData().ShadingModel = 2;
  SetShininess(50.0f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

}  // namespace Vexaris
