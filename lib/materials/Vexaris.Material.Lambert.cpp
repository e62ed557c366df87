#include "materials/Vexaris.Material.Lambert.h"

namespace Vexaris {

void TVexarisLambertMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  // Written into the block: the shading define follows at the next generation of the texts.
  ShaderData().ShadingModel = 0;
  SetUseLighting(true);
  SetUseSpecular(false);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

}  // namespace Vexaris
