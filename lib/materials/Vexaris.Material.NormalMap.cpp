/*
 * Fills in the normal-map material: construction switches on Blinn-Phong lighting and texturing,
 * and each shader builder gets the mapping defines as soon as the base class has made it. The
 * source half edits single displacement components through two index helpers, which the parallax
 * material source uses as well.
 */
#include "materials/Vexaris.Material.NormalMap.h"

namespace Vexaris {

float VexarisVectorPart(const TVector3D& AVector, int AIndex) {
  switch (AIndex) {
    case 0: return AVector.X;
    case 1: return AVector.Y;
    case 2: return AVector.Z;
    default: return AVector.W;
  }
}

void VexarisSetVectorPart(TVector3D& AVector, int AIndex, float AValue) {
  switch (AIndex) {
    case 0: AVector.X = AValue; break;
    case 1: AVector.Y = AValue; break;
    case 2: AVector.Z = AValue; break;
    default: AVector.W = AValue; break;
  }
}

void TVexarisNormalMapMaterial::AfterConstruction() {
  TVexarisDefaultMaterial::AfterConstruction();
  SetShadingModel(smBlinnPhong);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TVexarisNormalMapMaterial::PinDefines(TVexarisNodeBuilder* ABuilder) {
  for (const char* D : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"}) ABuilder->AddDefine(D);
}

void TVexarisNormalMapMaterial::CreateVertexShaderNode() {
  TVexarisDefaultMaterial::CreateVertexShaderNode();
  // The base call comes first because it makes FVSNode, the builder the defines are pinned into.
  PinDefines(FVSNode.get());
}

void TVexarisNormalMapMaterial::CreateFragmentShaderNode() {
  TVexarisDefaultMaterial::CreateFragmentShaderNode();
  PinDefines(FFSNode.get());
}

float TVexarisNormalMapMaterialSource::GetDisplacementPart(int AIndex) { return VexarisVectorPart(Displacement(), AIndex); }

void TVexarisNormalMapMaterialSource::SetDisplacementPart(int AIndex, float AValue) {
  // Reads the whole vector, changes one part and writes it back: (1, 2, 3, 4) with index 1 and
  // value 9 becomes (1, 9, 3, 4).
  TVector3D V = Displacement();
  VexarisSetVectorPart(V, AIndex, AValue);
  SetDisplacement(V);
}

}  // namespace Vexaris
