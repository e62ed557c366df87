/*
 * Gives a fresh ShaderData record its non-zero starting values; the scalar members left unset here
 * keep the zero of their initializers in the header.
 */
#include "materials/Vexaris.Material.Default.ShaderData.h"

namespace Vexaris {

TVexarisShaderData TVexarisShaderData::Create() {
  TVexarisShaderData D;
  D.ShadingModel = 2;
  D.ShadingIntensity = 1.0f;
  D.Brightness = 1.0f;
  D.ViewSize = TVector3D::Create(0, 0, 1.0f, 1000.0f);
  D.Material = TVexarisShaderMaterial::Create();
  D.FogMode = 3;
  D.FogDensity = 0.001f;
  D.FogStart = 100.0f;
  D.FogEnd = 500.0f;
  D.FogColor = TAlphaColorF::Create(0, 0, 0, 1);
  return D;
}

}  // namespace Vexaris
