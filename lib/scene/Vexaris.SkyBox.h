#pragma once
// The sky around a scene: a cube of 500 units mirrored in Y, drawn from the inside with a
// material of its own that shows a cube map, a procedural daylight sky (scattering, sun or moon,
// stars, clouds) or one plain colour. Its parameters have a JSON form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "context/Vexaris.Context.Texturing.h"
#include "gfx/Material.h"
#include "rtl/Clock.h"
#include "rtl/Json.h"
#include "rtl/Streams.h"
#include "rtl/Value.h"
#include "scene/Vexaris.Cube.h"

namespace Vexaris {

class TVexarisSkyBoxMaterialSource;

// The CPU copy of the std140 block "SkyBoxShaderData" (576 bytes, uploaded as it is).
struct TSkyBoxShaderData {
  TMatrix3D ModelViewProjMatrix;
  TMatrix3D ModelMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjMatrix;
  TVector3D TimeInfo;
  TVector3D EyePos;
  TAlphaColorF Diffuse;
  TAlphaColorF Emissive;
  TVector3D Resolution;
  TPointF CrescentOfs;
  float CrescentMoon;
  float MoonSurface;
  float DepolarizationFactor;
  float Luminance;
  float MieCoefficient;
  float MieDirectionalG;
  float MieV;
  float MieZenithLength;
  float Reserve1[2];
  TVector3D MieKCoefficient;
  TPoint3D Primaries;
  float NumMolecules;
  float Rayleigh;
  float RayleighZenithLength;
  float RefractiveIndex;
  float SunAngularDiameterDegrees;
  float SunIntensityFactor;
  float SunIntensityFalloffSteepness;
  float TonemapWeighting;
  float Turbidity;
  float Inclination;
  float Azimuth;
  float StarDensity;
  float StarProbe;
  float StarSize;
  float StarSpark;
  float StarBrightness;
  float Reserve2;
  TAlphaColorF StarColor;
  TAlphaColorF CloudColor;
  std::int32_t CloudIterations;
  float CloudFrequency;
  float CloudAmplitude;
  std::int32_t FogMode;
  float FogDensity;
  float FogStart;
  float FogEnd;
  float Reserve3;
  TAlphaColorF FogColor;
  TVector3D Settings;

  static TSkyBoxShaderData Create(int AStyle);
  // Zeros, then the defaults; only the sun's size depends on the style (0.1 for 0, else 0.05).
  void Reset(int AStyle);
  // Every sky parameter within the range its material property allows; a value that is not a
  // finite number takes its default.
  void Clamp();
  // The 34 parameters; the caller owns the object.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // The defaults, then every member of AJSON that is a number (or an array of numbers) of a known
  // key; the result is clamped like the material's properties.
  void FromJSON(const TJSONObject* AJSON);
};
static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

enum class TVexarisSkyBoxMode : std::uint8_t { CubeMapSkyBox, ProceduralSkyBox, Blank };
VEXARIS_ENUM_NAMES(TVexarisSkyBoxMode, "CubeMapSkyBox", "ProceduralSkyBox", "Blank");

class TVexarisSkyBoxMaterial : public TCustomMaterial {
public:
  explicit TVexarisSkyBoxMaterial(TVexarisSkyBoxMaterialSource* ASource);
  // Frees the material's programs, and the context's programs linked from them, which hold the
  // address of its block.
  ~TVexarisSkyBoxMaterial() override;

  TVexarisSkyBoxMode Mode() const { return FMode; }
  void SetMode(TVexarisSkyBoxMode AValue) { FMode = AValue; }
  bool AllowFog() const { return FAllowFog; }
  void SetAllowFog(bool AValue) { FAllowFog = AValue; }
  bool StarsEnabled() const { return FStarsEnabled; }
  void SetStarsEnabled(bool AValue) { FStarsEnabled = AValue; }
  bool CloudsEnabled() const { return FCloudsEnabled; }
  void SetCloudsEnabled(bool AValue) { FCloudsEnabled = AValue; }
  TTexture* CubeMap() const { return FCubeMap; }
  // Stores the reference and then always notifies a change.
  void SetCubeMap(TTexture* AValue);
  bool Crescent() const { return FShaderData.CrescentMoon > 0; }
  // Keeps the magnitude of CrescentMoon and sets its sign.
  void SetCrescent(bool AValue);
  const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
  // The whole block; the sky parameters are clamped as by their setters.
  void SetShaderData(const TSkyBoxShaderData& AValue);

  // The program names ("SkyBox-%d.fvs", …), by the material's identity.
  std::string ProgramName(const char* ARole, const char* AEnding) const;
  TContextShader* Shader(int AIndex) const { return FShaders[AIndex]; }

#define VEXARIS_SKY_FLOAT(Name)                          \
  float Name() const { return FShaderData.Name; }         \
  void Set##Name(float AValue);
  VEXARIS_SKY_FLOAT(CrescentMoon)
  VEXARIS_SKY_FLOAT(MoonSurface)
  VEXARIS_SKY_FLOAT(DepolarizationFactor)
  VEXARIS_SKY_FLOAT(Luminance)
  VEXARIS_SKY_FLOAT(MieCoefficient)
  VEXARIS_SKY_FLOAT(MieDirectionalG)
  VEXARIS_SKY_FLOAT(MieV)
  VEXARIS_SKY_FLOAT(MieZenithLength)
  VEXARIS_SKY_FLOAT(NumMolecules)
  VEXARIS_SKY_FLOAT(Rayleigh)
  VEXARIS_SKY_FLOAT(RayleighZenithLength)
  VEXARIS_SKY_FLOAT(RefractiveIndex)
  VEXARIS_SKY_FLOAT(SunAngularDiameterDegrees)
  VEXARIS_SKY_FLOAT(SunIntensityFactor)
  VEXARIS_SKY_FLOAT(SunIntensityFalloffSteepness)
  VEXARIS_SKY_FLOAT(TonemapWeighting)
  VEXARIS_SKY_FLOAT(Turbidity)
  VEXARIS_SKY_FLOAT(Inclination)
  VEXARIS_SKY_FLOAT(Azimuth)
  VEXARIS_SKY_FLOAT(StarDensity)
  VEXARIS_SKY_FLOAT(StarProbe)
  VEXARIS_SKY_FLOAT(StarSize)
  VEXARIS_SKY_FLOAT(StarSpark)
  VEXARIS_SKY_FLOAT(StarBrightness)
  VEXARIS_SKY_FLOAT(CloudFrequency)
  VEXARIS_SKY_FLOAT(CloudAmplitude)
#undef VEXARIS_SKY_FLOAT
  int CloudIterations() const { return FShaderData.CloudIterations; }
  void SetCloudIterations(int AValue);
  TAlphaColorF Diffuse() const { return FShaderData.Diffuse; }
  void SetDiffuse(const TAlphaColorF& AValue);
  TAlphaColorF Emissive() const { return FShaderData.Emissive; }
  void SetEmissive(const TAlphaColorF& AValue);
  TAlphaColorF StarColor() const { return FShaderData.StarColor; }
  void SetStarColor(const TAlphaColorF& AValue);
  TAlphaColorF CloudColor() const { return FShaderData.CloudColor; }
  void SetCloudColor(const TAlphaColorF& AValue);
  TPointF CrescentOfs() const { return FShaderData.CrescentOfs; }
  void SetCrescentOfs(const TPointF& AValue);
  TVector3D MieKCoefficient() const { return FShaderData.MieKCoefficient; }
  void SetMieKCoefficient(const TVector3D& AValue);
  TPoint3D Primaries() const { return FShaderData.Primaries; }
  void SetPrimaries(const TPoint3D& AValue);

protected:
  void DoInitialize() override {}
  void DoApply(TContext3D* AContext) override;
  void PrepareShaders();

private:
  TVexarisSkyBoxMaterialSource* FSource;
  TVexarisSkyBoxMode FMode = TVexarisSkyBoxMode::ProceduralSkyBox;
  TTexture* FCubeMap = nullptr;
  bool FAllowFog = true;
  bool FStarsEnabled = true;
  bool FCloudsEnabled = true;
  TStopwatch FStopWatch;
  TSkyBoxShaderData FShaderData = TSkyBoxShaderData::Create(0);
  bool FShaderDataRegistered = false;
  TContextShader* FPrevVS = nullptr;
  TContextShader* FPrevFS = nullptr;
  // "SkyBox" vertex and fragment, "SkyBoxProc" vertex and fragment, "SkyBoxBlank" fragment.
  std::array<TContextShader*, 5> FShaders{};
};

class TVexarisSkyBoxMaterialSource : public TMaterialSource {
public:
  explicit TVexarisSkyBoxMaterialSource(TComponent* AOwner);
  ~TVexarisSkyBoxMaterialSource() override;

  TVexarisSkyBoxMaterial* SkyMaterial() { return static_cast<TVexarisSkyBoxMaterial*>(Material()); }
  TVexarisSkyBoxMode Mode() { return SkyMaterial()->Mode(); }
  void SetMode(TVexarisSkyBoxMode AValue) { SkyMaterial()->SetMode(AValue); }
  bool AllowFog() { return SkyMaterial()->AllowFog(); }
  void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
  TAlphaColorF Diffuse() { return SkyMaterial()->Diffuse(); }
  void SetDiffuse(const TAlphaColorF& AValue) { SkyMaterial()->SetDiffuse(AValue); }
  TAlphaColorF Emissive() { return SkyMaterial()->Emissive(); }
  void SetEmissive(const TAlphaColorF& AValue) { SkyMaterial()->SetEmissive(AValue); }
  TVexarisTextureBitmap* CubeMap() const { return FCubeMap.get(); }
  // Copies ABitmap into the owned cube-map bitmap.
  void SetCubeMap(TVexarisTextureBitmap* ABitmap);
  // Hands the cube map's GPU texture to the material (nil while the cube map is empty).
  void CubeMapChanged();

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;

private:
  std::unique_ptr<TVexarisTextureBitmap> FCubeMap;
  int FContextResetOvrId = 0;
};

class TVexarisSkyBox : public TVexarisCube {
public:
  explicit TVexarisSkyBox(TComponent* AOwner);
  ~TVexarisSkyBox() override;
  // What a new sky box makes beyond its size and its cube's: its material source, material and
  // their shaders, charged to a form read that makes one.
  static constexpr std::uint64_t SkyBytes = std::uint64_t(64) << 10;
  std::uint64_t FormReadCharge() const override { return SkyBytes + TVexarisCube::FormReadCharge(); }

  TVexarisSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }
  TVexarisSkyBoxMaterial* SkyMaterial() const { return FMaterial->SkyMaterial(); }
  TVexarisSkyBoxMode Mode() const { return FMaterial->Mode(); }
  void SetMode(TVexarisSkyBoxMode AValue);

  // The face bitmap itself; SetTexture accepts only square bitmaps whose side is a power of 2.
  TBitmap* Textures(TVexarisCubeMapFace AFace) const { return FTextures[static_cast<int>(AFace)].get(); }
  void SetTexture(TVexarisCubeMapFace AFace, const TBitmap* AValue);
  bool CubeMapPending() const { return FDoUpdateCubeMap; }

  TSkyBoxShaderData GetConfiguration() const { return SkyMaterial()->ShaderData(); }
  // All of it, the sky parameters clamped to their ranges.
  void SetConfiguration(const TSkyBoxShaderData& AProps) { SkyMaterial()->SetShaderData(AProps); }
  std::unique_ptr<TJSONObject> ToJSON() const;
  void FromJSON(const TJSONObject* AJSON);
  // APath + face name + AFileExt, in the order negz, posz, posy, negy, negx, posx.
  void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);
  void SaveToStream(TStream& AStream) const;
  // Reads the stream's remaining bytes; text that is not a JSON object raises
  // ESkyBoxConfiguration and leaves the configuration as it was.
  void LoadFromStream(TStream& AStream);
  void SaveToFile(const std::string& AFileName) const;
  void LoadFromFile(const std::string& AFileName);

  // ---- the sky parameters as the component publishes them (the material holds them) ----
  bool AllowFog() const { return SkyMaterial()->AllowFog(); }
  void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
  bool StarsEnabled() const { return SkyMaterial()->StarsEnabled(); }
  void SetStarsEnabled(bool AValue) { SkyMaterial()->SetStarsEnabled(AValue); }
  bool CloudsEnabled() const { return SkyMaterial()->CloudsEnabled(); }
  void SetCloudsEnabled(bool AValue) { SkyMaterial()->SetCloudsEnabled(AValue); }
  bool Crescent() const { return SkyMaterial()->Crescent(); }
  void SetCrescent(bool AValue) { SkyMaterial()->SetCrescent(AValue); }
  TBitmap* FrontSide() const { return Textures(TVexarisCubeMapFace::NegativeZ); }
  void SetFrontSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::NegativeZ, AValue); }
  TBitmap* BackSide() const { return Textures(TVexarisCubeMapFace::PositiveZ); }
  void SetBackSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::PositiveZ, AValue); }
  TBitmap* TopSide() const { return Textures(TVexarisCubeMapFace::PositiveY); }
  void SetTopSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::PositiveY, AValue); }
  TBitmap* BottomSide() const { return Textures(TVexarisCubeMapFace::NegativeY); }
  void SetBottomSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::NegativeY, AValue); }
  TBitmap* LeftSide() const { return Textures(TVexarisCubeMapFace::NegativeX); }
  void SetLeftSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::NegativeX, AValue); }
  TBitmap* RightSide() const { return Textures(TVexarisCubeMapFace::PositiveX); }
  void SetRightSide(const TBitmap* AValue) { SetTexture(TVexarisCubeMapFace::PositiveX, AValue); }
#define VEXARIS_SKY_FORWARD(Name)                              \
  float Name() const { return SkyMaterial()->Name(); }          \
  void Set##Name(float AValue) { SkyMaterial()->Set##Name(AValue); }
  VEXARIS_SKY_FORWARD(CrescentMoon)
  VEXARIS_SKY_FORWARD(MoonSurface)
  VEXARIS_SKY_FORWARD(DepolarizationFactor)
  VEXARIS_SKY_FORWARD(Luminance)
  VEXARIS_SKY_FORWARD(MieCoefficient)
  VEXARIS_SKY_FORWARD(MieDirectionalG)
  VEXARIS_SKY_FORWARD(MieV)
  VEXARIS_SKY_FORWARD(MieZenithLength)
  VEXARIS_SKY_FORWARD(NumMolecules)
  VEXARIS_SKY_FORWARD(Rayleigh)
  VEXARIS_SKY_FORWARD(RayleighZenithLength)
  VEXARIS_SKY_FORWARD(RefractiveIndex)
  VEXARIS_SKY_FORWARD(SunAngularDiameterDegrees)
  VEXARIS_SKY_FORWARD(SunIntensityFactor)
  VEXARIS_SKY_FORWARD(SunIntensityFalloffSteepness)
  VEXARIS_SKY_FORWARD(TonemapWeighting)
  VEXARIS_SKY_FORWARD(Turbidity)
  VEXARIS_SKY_FORWARD(Inclination)
  VEXARIS_SKY_FORWARD(Azimuth)
  VEXARIS_SKY_FORWARD(StarDensity)
  VEXARIS_SKY_FORWARD(StarProbe)
  VEXARIS_SKY_FORWARD(StarSize)
  VEXARIS_SKY_FORWARD(StarSpark)
  VEXARIS_SKY_FORWARD(StarBrightness)
  VEXARIS_SKY_FORWARD(CloudFrequency)
  VEXARIS_SKY_FORWARD(CloudAmplitude)
#undef VEXARIS_SKY_FORWARD
  int CloudIterations() const { return SkyMaterial()->CloudIterations(); }
  void SetCloudIterations(int AValue) { SkyMaterial()->SetCloudIterations(AValue); }
  // Colours converted to and from the material's float colours.
  TAlphaColor Diffuse() const { return SkyMaterial()->Diffuse().ToAlphaColor(); }
  void SetDiffuse(TAlphaColor AValue) { SkyMaterial()->SetDiffuse(TAlphaColorF::Create(AValue)); }
  TAlphaColor Emissive() const { return SkyMaterial()->Emissive().ToAlphaColor(); }
  void SetEmissive(TAlphaColor AValue) { SkyMaterial()->SetEmissive(TAlphaColorF::Create(AValue)); }
  TAlphaColor StarColor() const { return SkyMaterial()->StarColor().ToAlphaColor(); }
  void SetStarColor(TAlphaColor AValue) { SkyMaterial()->SetStarColor(TAlphaColorF::Create(AValue)); }
  TAlphaColor CloudColor() const { return SkyMaterial()->CloudColor().ToAlphaColor(); }
  void SetCloudColor(TAlphaColor AValue) { SkyMaterial()->SetCloudColor(TAlphaColorF::Create(AValue)); }
  // One coordinate of a vector parameter: read the vector, replace it, write it back (clamped).
  float CrescentOfsX() const { return SkyMaterial()->CrescentOfs().X; }
  void SetCrescentOfsX(float AValue);
  float CrescentOfsY() const { return SkyMaterial()->CrescentOfs().Y; }
  void SetCrescentOfsY(float AValue);
  float MieKCoefficientComponent(int AIndex) const;
  void SetMieKCoefficientComponent(int AIndex, float AValue);
  float MieKCoefficientX() const { return MieKCoefficientComponent(0); }
  void SetMieKCoefficientX(float AValue) { SetMieKCoefficientComponent(0, AValue); }
  float MieKCoefficientY() const { return MieKCoefficientComponent(1); }
  void SetMieKCoefficientY(float AValue) { SetMieKCoefficientComponent(1, AValue); }
  float MieKCoefficientZ() const { return MieKCoefficientComponent(2); }
  void SetMieKCoefficientZ(float AValue) { SetMieKCoefficientComponent(2, AValue); }
  float MieKCoefficientW() const { return MieKCoefficientComponent(3); }
  void SetMieKCoefficientW(float AValue) { SetMieKCoefficientComponent(3, AValue); }
  float PrimariesComponent(int AIndex) const;
  void SetPrimariesComponent(int AIndex, float AValue);
  float PrimariesA() const { return PrimariesComponent(0); }
  void SetPrimariesA(float AValue) { SetPrimariesComponent(0, AValue); }
  float PrimariesB() const { return PrimariesComponent(1); }
  void SetPrimariesB(float AValue) { SetPrimariesComponent(1, AValue); }
  float PrimariesC() const { return PrimariesComponent(2); }
  void SetPrimariesC(float AValue) { SetPrimariesComponent(2, AValue); }

  void RebuildMesh(bool AIsStatic) override;
  void Render() override;

protected:
  virtual void CreateFaceTextures();
  virtual void FreeFaceTextures();
  // Checks every face first: on a size mismatch it raises and stays pending, so the next render
  // tries again once the faces agree.
  virtual void UpdateCubeMap();

private:
  std::array<std::unique_ptr<TVexarisTextureBitmap>, 6> FTextures;
  bool FDoUpdateCubeMap = false;
  TVexarisSkyBoxMaterialSource* FMaterial = nullptr;
};

VEXARIS_DECLARE_EXCEPTION(ESkyBoxConfiguration, Exception);

}  // namespace Vexaris
