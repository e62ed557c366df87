#pragma once
// The scene light: the platform light with what the framework's shaders need besides (ambient
// and specular colours, attenuation, intensity, light scattering) and a light definition.
#include "context/Vexaris.Context.Types.h"
#include "gfx/Controls3D.h"
#include "rtl/Colors.h"

namespace Vexaris {

class TLightDef;

class TVexarisLight : public TLight {
public:
  // Makes the light's own definition: registered with the owning mesh's model definition when
  // the owner is a mesh, else standalone (freed by the light).
  explicit TVexarisLight(TComponent* AOwner);
  ~TVexarisLight() override;

  TLightDef* Def() const { return FDef; }
  TVexarisShaderLight LightDescriptionEx() const { return GetLightDescriptionEx(); }

  virtual TVexarisShaderLight GetLightDescriptionEx() const;
  virtual TAlphaColorF GetAmbient() const { return FAmbient; }
  virtual void SetAmbient(const TAlphaColorF& AValue) { FAmbient = AValue; }
  virtual TAlphaColorF GetSpecular() const { return FSpecular; }
  virtual void SetSpecular(const TAlphaColorF& AValue) { FSpecular = AValue; }
  TAlphaColorF Ambient() const { return GetAmbient(); }
  TAlphaColorF Specular() const { return GetSpecular(); }
  float Intensity() const { return FIntensity; }
  // Clamped to 0..10.
  void SetIntensity(float AValue);
  float ConstantAttenuation() const { return FConstantAttenuation; }
  virtual void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
  float LinearAttenuation() const { return FLinearAttenuation; }
  virtual void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  virtual void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }
  // 0 intensity (0..10), 1 exposure (0..1), 2 decay (0..2), 3 density (0..10); each clamped,
  // other indices ignored (read as 0).
  virtual float GetScattering(int AIndex) const;
  virtual void SetScattering(int AIndex, float AValue);
  float ScatteringIntensity() const { return GetScattering(0); }
  void SetScatteringIntensity(float AValue) { SetScattering(0, AValue); }
  float ScatteringExposure() const { return GetScattering(1); }
  void SetScatteringExposure(float AValue) { SetScattering(1, AValue); }
  float ScatteringDecay() const { return GetScattering(2); }
  void SetScatteringDecay(float AValue) { SetScattering(2, AValue); }
  float ScatteringDensity() const { return GetScattering(3); }
  void SetScatteringDensity(float AValue) { SetScattering(3, AValue); }

  // Points Def at ADef and takes its values; the light shines along the definition's direction.
  virtual void LoadFromDefinition(TLightDef* ADef);

protected:
  void Render() override;

private:
  friend void RegisterDuplicationFields();
  TLightDef* FDef = nullptr;
  TLightDef* FSelfDef = nullptr;
  bool FDefIsStandalone = false;
  TAlphaColorF FAmbient = TAlphaColorF::Create(0, 0, 0, 1);
  TAlphaColorF FSpecular = TAlphaColorF::Create(1, 1, 1, 1);
  float FIntensity = 1;
  float FConstantAttenuation = 1;
  float FLinearAttenuation = 0;
  float FQuadraticAttenuation = 0;
  TVector3D FScattering = TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
};

}  // namespace Vexaris
