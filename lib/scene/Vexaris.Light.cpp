/*
 * Keeps a light's shader values, fills them from a light definition and packs them with the
 * platform light's description for the shaders. The light makes a definition of its own at
 * construction; LoadFromDefinition later points FDef at another one while FSelfDef keeps the
 * first, so the destructor knows which one it may free.
 */
#include "scene/Vexaris.Light.h"

#include <algorithm>
#include <cmath>

#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "scene/Vexaris.Control.h"
#include "scene/Vexaris.Mesh.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

namespace {
// The transform node a light or camera of AOwner belongs to: the owning mesh's definition.
TTransformDef* OwnerNodeDef(TComponent* AOwner) {
  // Null for an owner that is no mesh, which leaves the light's definition without a parent node.
  auto* M = dynamic_cast<TVexarisMesh*>(AOwner);
  return M ? dynamic_cast<TTransformDef*>(M->Def()) : nullptr;
}
}  // namespace

TVexarisLight::TVexarisLight(TComponent* AOwner) : TLight(AOwner) {
  RegisterSceneClasses();
  FSelfDef = new TLightDef(OwnerNodeDef(AOwner));
  FDef = FSelfDef;
  // A definition the model keeps is the model's; any other is the light's to free.
  FDefIsStandalone = FSelfDef->GetModel() == nullptr;
}

TVexarisLight::~TVexarisLight() {
  FDef = nullptr;
  // Only the definition made in the constructor is ever deleted, not one that LoadFromDefinition
  // put into FDef.
  if (FDefIsStandalone) delete FSelfDef;
  FSelfDef = nullptr;
}

void TVexarisLight::SetIntensity(float AValue) { FIntensity = std::clamp(AValue, 0.0f, 10.0f); }

float TVexarisLight::GetScattering(int AIndex) const {
  if (AIndex < 0 || AIndex > 3) return 0;
  return FScattering[AIndex];
}

void TVexarisLight::SetScattering(int AIndex, float AValue) {
  // Upper limits by index; the lower limit is 0 for all four.
  static const float Max[4] = {10, 1, 2, 10};
  if (AIndex < 0 || AIndex > 3) return;
  FScattering[AIndex] = std::clamp(AValue, 0.0f, Max[AIndex]);
}

TVexarisShaderLight TVexarisLight::GetLightDescriptionEx() const {
  TVexarisShaderLight L = TVexarisShaderLight::Create(LightDescription());
  L.Ambient = FAmbient;
  L.Specular = FSpecular;
  L.ConstantAttenuation = FConstantAttenuation;
  L.LinearAttenuation = FLinearAttenuation;
  L.QuadraticAttenuation = FQuadraticAttenuation;
  L.Intensity = FIntensity;
  L.Scattering = FScattering;
  return L;
}

void TVexarisLight::LoadFromDefinition(TLightDef* ADef) {
  if (!ADef) return;
  FDef = ADef;
  // A name the light already has is kept.
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  SetLightType(ADef->LightType);
  SetColor(ADef->Diffuse.ToAlphaColor());
  FAmbient = ADef->Ambient;
  FSpecular = ADef->Specular;
  SetIntensity(ADef->Intensity);
  FConstantAttenuation = ADef->ConstantAttenuation;
  FLinearAttenuation = ADef->LinearAttenuation;
  FQuadraticAttenuation = ADef->QuadraticAttenuation;
  SetScattering(0, ADef->ScatteringIntensity);
  SetScattering(1, ADef->ScatteringExposure);
  SetScattering(2, ADef->ScatteringDecay);
  SetScattering(3, ADef->ScatteringDensity);
  Position().SetPoint(GetMatrixTranslation(ADef->Transform));
  // The light shines along its local Z axis: turn that axis onto the definition's direction
  // (a direction is no set of angles).
  const TPoint3D LDir = ADef->Direction;
  // A direction of almost no length cannot be normalized, so the rotation stays as it was.
  if (LDir.Length() > 1e-6) {
    const TPoint3D D = LDir.Normalize();
    const TPoint3D Z = TPoint3D::Create(0, 0, 1);
    // Rounding can push the dot product just past 1, where acos would give NaN.
    const double LCos = std::clamp(double(Z.DotProduct(D)), -1.0, 1.0);
    TPoint3D LAxis = Z.CrossProduct(D);
    TQuaternion3D Q = TQuaternion3D::Identity();
    // Direction (1, 0, 0) gives axis (0, 1, 0) and acos(0), a quarter turn about Y. Parallel
    // vectors have no cross product to turn about: the same direction keeps the identity, the
    // opposite one takes a half turn about Y.
    if (LAxis.Length() > 1e-6) Q = TQuaternion3D::Create(LAxis.Normalize(), std::acos(LCos));
    else if (LCos < 0) Q = TQuaternion3D::Create(TPoint3D::Create(0, 1, 0), M_PI);
    RotationAngle().SetPoint(QuaternionToEulerAngles(Q, 0));
  }
}

// Draws nothing until there is a context whose class reports itself valid.
void TVexarisLight::Render() {
  TContext3D* C = Context();
  if (C && C->ContextClass() && C->ContextClass()->Valid()) TLight::Render();
}

}  // namespace Vexaris
