#include "materials/Vexaris.Material.Phong.h"

namespace Vexaris {

void TVexarisPhongMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  // Written into the block: the shading define follows at the next generation of the texts.
  ShaderData().ShadingModel = 1;
  SetShininess(50.0f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

}  // namespace Vexaris
