/*
 * Draws a sky around the scene as a textured cube, a procedurally shaded sky or a blank one, and
 * saves and restores its settings as JSON. The parameters live in one flat record that the
 * material hands to the shaders as a uniform block, so defaults, limits, JSON and shader input
 * share the same storage. Setters and loaders bring values into range before drawing; each apply
 * then refills matrices, time, eye and fog. Face bitmaps only raise a flag when they change, and
 * the next render copies them into the cube map before drawing.
 */
#include "scene/Vexaris.SkyBox.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "context/Vexaris.Context.h"
#include "gfx/ShaderManager.h"
#include "rtl/Format.h"
#include "rtl/TryFinally.h"
#include "ui/Messaging.h"

namespace Vexaris {

namespace SkyBoxShaders {
// Each function returns the GLSL text of one stage. PrepareShaders() registers all five, and
// DoApply() picks the pair to draw with; the blank fragment stage has no vertex stage of its own
// and runs with ProcVertex().
std::string CubeVertex();
std::string ProcVertex();
std::string CubeFragment();
std::string ProcFragment();
std::string BlankFragment();
}  // namespace SkyBoxShaders

// ---- the record --------------------------------------------------------------------------------

TSkyBoxShaderData TSkyBoxShaderData::Create(int AStyle) {
  TSkyBoxShaderData R;
  R.Reset(AStyle);
  return R;
}

// Writes a full set of defaults over whatever the record held. Clamp() and FromJSON() both start
// from style 0, so a change to a default here also changes what a NaN or a missing JSON entry
// turns into.
void TSkyBoxShaderData::Reset(int AStyle) {
  // Zeroes the fields that get no value below, such as the matrices and fog that DoApply() fills
  // in. This treats the record as raw bytes, so it must stay plain data: a member that owns
  // memory, such as a std::string, would be corrupted here.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  Emissive = TAlphaColorF::Create(0.2f, 0.2f, 1.0f, 0.0f);
  CrescentMoon = 0.03f;
  CrescentOfs = TPointF(-0.5f, 0.0f);
  MoonSurface = 0.5f;
  DepolarizationFactor = 0.01f;
  Luminance = 1.1735f;
  MieCoefficient = 0.0191f;
  MieDirectionalG = 0.793f;
  MieV = 4.042f;
  MieZenithLength = 1600;
  MieKCoefficient = TVector3D::Create(0.686f, 0.678f, 0.666f, 1.0f);
  Primaries = TPoint3D::Create(4.5e-7f, 5.5e-7f, 6.8e-7f);
  NumMolecules = 2.542e25f;
  Rayleigh = 6.77f;
  RayleighZenithLength = 1425;
  RefractiveIndex = 1.000633f;
  // The only default that depends on the style: 0.1 for style 0, 0.05 for any other number.
  SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
  SunIntensityFactor = 2069;
  SunIntensityFalloffSteepness = 2.26f;
  TonemapWeighting = 10;
  Turbidity = 4.75f;
  Inclination = 0.4f;
  Azimuth = 0.22f;
  StarDensity = 100;
  StarProbe = 32;
  StarSize = 120;
  StarSpark = 0.2f;
  StarBrightness = 3;
  StarColor = TAlphaColorF::Create(1, 1, 1, 1);
  CloudColor = TAlphaColorF::Create(1, 1, 1, 1);
  CloudIterations = 4;
  CloudFrequency = 0.02f;
  CloudAmplitude = 4;
}

namespace {

// Not a number keeps the default; anything else, however large, is clamped.
float Range(float AValue, float AMin, float AMax, float ADefault) {
  // NaN has to be caught first, because its comparisons are all false and std::clamp would hand it
  // back unchanged. Infinity needs no such test: with limits 0 and 10, +infinity becomes 10 and
  // -infinity becomes 0.
  if (std::isnan(AValue)) return ADefault;
  return std::clamp(AValue, AMin, AMax);
}

// For values without limits, such as colours and offsets. Unlike Range(), it replaces infinity as
// well as NaN, since there is no bound to pull it back to.
float Finite(float AValue, float ADefault) { return std::isfinite(AValue) ? AValue : ADefault; }

// Judges each channel alone, so one bad channel takes its fallback from D and the other three keep
// their values.
TAlphaColorF FiniteColor(const TAlphaColorF& C, const TAlphaColorF& D) {
  return TAlphaColorF::Create(Finite(C.R, D.R), Finite(C.G, D.G), Finite(C.B, D.B), Finite(C.A, D.A));
}

// Upper limit for NumMolecules, which in effect bounds it only against infinity.
constexpr float MaxSingle = std::numeric_limits<float>::max();

}  // namespace

// Brings the whole record into range after a bulk change, from JSON or SetShaderData(). NaN falls
// back to the style 0 default, not to the value held before. The limits are repeated in the
// single-value setters of the material, so change both together. Matrices, fog, time and
// resolution are left alone.
void TSkyBoxShaderData::Clamp() {
  const TSkyBoxShaderData D = Create(0);
  Diffuse = FiniteColor(Diffuse, D.Diffuse);
  Emissive = FiniteColor(Emissive, D.Emissive);
  StarColor = FiniteColor(StarColor, D.StarColor);
  CloudColor = FiniteColor(CloudColor, D.CloudColor);
  CrescentOfs = TPointF(Finite(CrescentOfs.X, D.CrescentOfs.X), Finite(CrescentOfs.Y, D.CrescentOfs.Y));
  // The sign of the moon phase selects the crescent side: only its magnitude is bounded.
  CrescentMoon = Range(CrescentMoon, -1, 1, D.CrescentMoon);
  MoonSurface = Range(MoonSurface, 0, 1, D.MoonSurface);
  DepolarizationFactor = Range(DepolarizationFactor, 0, 1, D.DepolarizationFactor);
  Luminance = Range(Luminance, 0, 10, D.Luminance);
  MieCoefficient = Range(MieCoefficient, 0, 1, D.MieCoefficient);
  MieDirectionalG = Range(MieDirectionalG, 0, 2, D.MieDirectionalG);
  MieV = Range(MieV, 0, 10, D.MieV);
  MieZenithLength = Range(MieZenithLength, 0, 10000, D.MieZenithLength);
  MieKCoefficient.X = Range(MieKCoefficient.X, 0, 1, D.MieKCoefficient.X);
  MieKCoefficient.Y = Range(MieKCoefficient.Y, 0, 1, D.MieKCoefficient.Y);
  MieKCoefficient.Z = Range(MieKCoefficient.Z, 0, 1, D.MieKCoefficient.Z);
  MieKCoefficient.W = Range(MieKCoefficient.W, 0, 1, D.MieKCoefficient.W);
  // The lower limit is above zero, so no component can end up as 0: an input of 0 or -1 becomes
  // 1e-9, while the defaults of a few 1e-7 pass unchanged.
  Primaries.X = Range(Primaries.X, 1e-9f, 1, D.Primaries.X);
  Primaries.Y = Range(Primaries.Y, 1e-9f, 1, D.Primaries.Y);
  Primaries.Z = Range(Primaries.Z, 1e-9f, 1, D.Primaries.Z);
  NumMolecules = Range(NumMolecules, 100000, MaxSingle, D.NumMolecules);
  Rayleigh = Range(Rayleigh, 0, 100, D.Rayleigh);
  RayleighZenithLength = Range(RayleighZenithLength, 0, 10000, D.RayleighZenithLength);
  RefractiveIndex = Range(RefractiveIndex, 0, 2, D.RefractiveIndex);
  SunAngularDiameterDegrees = Range(SunAngularDiameterDegrees, 0, 1, D.SunAngularDiameterDegrees);
  SunIntensityFactor = Range(SunIntensityFactor, 0, 10000, D.SunIntensityFactor);
  SunIntensityFalloffSteepness = Range(SunIntensityFalloffSteepness, 0, 10, D.SunIntensityFalloffSteepness);
  TonemapWeighting = Range(TonemapWeighting, 0, 100, D.TonemapWeighting);
  Turbidity = Range(Turbidity, 0, 100, D.Turbidity);
  Inclination = Range(Inclination, -1, 1, D.Inclination);
  Azimuth = Range(Azimuth, -1, 1, D.Azimuth);
  StarDensity = Range(StarDensity, 0, 1000, D.StarDensity);
  StarProbe = Range(StarProbe, 0, 100, D.StarProbe);
  StarSize = Range(StarSize, 0, 1000, D.StarSize);
  StarSpark = Range(StarSpark, 0, 1, D.StarSpark);
  StarBrightness = Range(StarBrightness, 0, 10, D.StarBrightness);
  // An integer cannot be NaN, so a plain clamp is enough here.
  CloudIterations = std::clamp(CloudIterations, 0, 16);
  CloudFrequency = Range(CloudFrequency, 0, 1, D.CloudFrequency);
  CloudAmplitude = Range(CloudAmplitude, -10, 10, D.CloudAmplitude);
}

namespace {

std::unique_ptr<TJSONValue> Number(float AValue) { return std::make_unique<TJSONNumber>(double(AValue)); }

std::unique_ptr<TJSONValue> Array(std::initializer_list<float> AValues) {
  auto A = std::make_unique<TJSONArray>();
  for (float V : AValues) A->Add(Number(V));
  return A;
}

std::unique_ptr<TJSONValue> Color(const TAlphaColorF& C) { return Array({C.R, C.G, C.B, C.A}); }

// Turns a failed conversion into false and leaves AValue untouched, so one unreadable number costs
// only its own field and does not abort the whole load.
bool NumberOf(const TJSONNumber* ANumber, double& AValue) {
  try {
    AValue = ANumber->AsDouble();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Narrowed to single precision, saturating at its largest values: a number beyond them clamps
// like any other large value instead of becoming no value at all.
bool FloatOf(const TJSONNumber* ANumber, float& AValue) {
  double V;
  if (!NumberOf(ANumber, V)) return false;
  constexpr double Max = std::numeric_limits<float>::max();
  // The clamp comes before the cast because converting a double outside the float range is
  // undefined. NaN is passed on as NaN so that Clamp() can later swap in the default. For example,
  // 1e300 becomes the largest float, and a field limited to 10 then ends up as 10.
  AValue = std::isnan(V) ? std::numeric_limits<float>::quiet_NaN() : float(std::clamp(V, -Max, Max));
  return true;
}

// An absent name, a value of another type or an unreadable number leaves AValue as it was.
// FromJSON() relies on this: it resets first, so whatever is not read keeps its default.
void ReadFloat(const TJSONObject* AJSON, const char* AName, float& AValue) {
  if (auto* N = AJSON->Get<TJSONNumber>(AName)) FloatOf(N, AValue);
}

// Fills by position and tolerates arrays of the wrong length: missing entries keep their old
// values and extra ones are ignored. An entry that is not a number is skipped without shifting the
// rest, so [0.1, "x", 0.3] sets the first and third values and keeps the second.
void ReadFloats(const TJSONObject* AJSON, const char* AName, float* AValues, std::size_t ACount) {
  auto* A = AJSON->Get<TJSONArray>(AName);
  if (!A) return;
  for (std::size_t I = 0; I < A->Count() && I < ACount; ++I)
    if (auto* N = dynamic_cast<TJSONNumber*>(A->Items(I))) FloatOf(N, AValues[I]);
}

// Starts from the current channels, so an array of three numbers changes red, green and blue and
// keeps the alpha already there.
void ReadColor(const TJSONObject* AJSON, const char* AName, TAlphaColorF& AValue) {
  float C[4] = {AValue.R, AValue.G, AValue.B, AValue.A};
  ReadFloats(AJSON, AName, C, 4);
  AValue = TAlphaColorF::Create(C[0], C[1], C[2], C[3]);
}

}  // namespace

// Writes only the adjustable sky parameters; matrices, resolution, time, eye and fog are omitted
// because DoApply() recomputes them. The names must match those in FromJSON() exactly: a name that
// differs is not reported there, and the field just loads as its default.
std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const {
  auto O = std::make_unique<TJSONObject>();
  O->AddPair("Diffuse", Color(Diffuse));
  O->AddPair("Emissive", Color(Emissive));
  O->AddPair("CrescentMoon", Number(CrescentMoon));
  O->AddPair("MoonSurface", Number(MoonSurface));
  O->AddPair("CrescentOfs", Array({CrescentOfs.X, CrescentOfs.Y}));
  O->AddPair("DepolarizationFactor", Number(DepolarizationFactor));
  O->AddPair("Luminance", Number(Luminance));
  O->AddPair("MieCoefficient", Number(MieCoefficient));
  O->AddPair("MieDirectionalG", Number(MieDirectionalG));
  O->AddPair("MieV", Number(MieV));
  O->AddPair("MieZenithLength", Number(MieZenithLength));
  O->AddPair("MieKCoefficient", Array({MieKCoefficient.X, MieKCoefficient.Y, MieKCoefficient.Z, MieKCoefficient.W}));
  O->AddPair("Primaries", Array({Primaries.X, Primaries.Y, Primaries.Z}));
  O->AddPair("NumMolecules", Number(NumMolecules));
  O->AddPair("Rayleigh", Number(Rayleigh));
  O->AddPair("RayleighZenithLength", Number(RayleighZenithLength));
  O->AddPair("RefractiveIndex", Number(RefractiveIndex));
  O->AddPair("SunAngularDiameterDegrees", Number(SunAngularDiameterDegrees));
  O->AddPair("SunIntensityFactor", Number(SunIntensityFactor));
  O->AddPair("SunIntensityFalloffSteepness", Number(SunIntensityFalloffSteepness));
  O->AddPair("TonemapWeighting", Number(TonemapWeighting));
  O->AddPair("Turbidity", Number(Turbidity));
  O->AddPair("Inclination", Number(Inclination));
  O->AddPair("Azimuth", Number(Azimuth));
  O->AddPair("StarDensity", Number(StarDensity));
  O->AddPair("StarProbe", Number(StarProbe));
  O->AddPair("StarSize", Number(StarSize));
  O->AddPair("StarSpark", Number(StarSpark));
  O->AddPair("StarBrightness", Number(StarBrightness));
  O->AddPair("StarColor", Color(StarColor));
  O->AddPair("CloudColor", Color(CloudColor));
  // Written as an integer, though FromJSON() also accepts a fraction.
  O->AddPair("CloudIterations", std::make_unique<TJSONNumber>(std::int32_t(CloudIterations)));
  O->AddPair("CloudFrequency", Number(CloudFrequency));
  O->AddPair("CloudAmplitude", Number(CloudAmplitude));
  return O;
}

// Replaces the record rather than merging into it: the reset also clears matrices and fog, and a
// null AJSON leaves plain defaults. To keep the live values of an existing block, read into a
// separate record first, as TVexarisSkyBox::FromJSON() does.
void TSkyBoxShaderData::FromJSON(const TJSONObject* AJSON) {
  Reset(0);
  if (!AJSON) return;
  ReadColor(AJSON, "Diffuse", Diffuse);
  ReadColor(AJSON, "Emissive", Emissive);
  // The offsets go through a flat array because ReadFloats() writes to consecutive floats;
  // starting from the defaults lets a short array keep the rest. MieKCoefficient and Primaries
  // below follow the same pattern.
  float Ofs[2] = {CrescentOfs.X, CrescentOfs.Y};
  ReadFloats(AJSON, "CrescentOfs", Ofs, 2);
  CrescentOfs = TPointF(Ofs[0], Ofs[1]);
  ReadFloat(AJSON, "CrescentMoon", CrescentMoon);
  ReadFloat(AJSON, "MoonSurface", MoonSurface);
  ReadFloat(AJSON, "DepolarizationFactor", DepolarizationFactor);
  ReadFloat(AJSON, "Luminance", Luminance);
  ReadFloat(AJSON, "MieCoefficient", MieCoefficient);
  ReadFloat(AJSON, "MieDirectionalG", MieDirectionalG);
  ReadFloat(AJSON, "MieV", MieV);
  ReadFloat(AJSON, "MieZenithLength", MieZenithLength);
  float K[4] = {MieKCoefficient.X, MieKCoefficient.Y, MieKCoefficient.Z, MieKCoefficient.W};
  ReadFloats(AJSON, "MieKCoefficient", K, 4);
  MieKCoefficient = TVector3D::Create(K[0], K[1], K[2], K[3]);
  float P[3] = {Primaries.X, Primaries.Y, Primaries.Z};
  ReadFloats(AJSON, "Primaries", P, 3);
  Primaries = TPoint3D::Create(P[0], P[1], P[2]);
  ReadFloat(AJSON, "NumMolecules", NumMolecules);
  ReadFloat(AJSON, "Rayleigh", Rayleigh);
  ReadFloat(AJSON, "RayleighZenithLength", RayleighZenithLength);
  ReadFloat(AJSON, "RefractiveIndex", RefractiveIndex);
  ReadFloat(AJSON, "SunAngularDiameterDegrees", SunAngularDiameterDegrees);
  ReadFloat(AJSON, "SunIntensityFactor", SunIntensityFactor);
  ReadFloat(AJSON, "SunIntensityFalloffSteepness", SunIntensityFalloffSteepness);
  ReadFloat(AJSON, "TonemapWeighting", TonemapWeighting);
  ReadFloat(AJSON, "Turbidity", Turbidity);
  ReadFloat(AJSON, "Inclination", Inclination);
  ReadFloat(AJSON, "Azimuth", Azimuth);
  ReadFloat(AJSON, "StarDensity", StarDensity);
  ReadFloat(AJSON, "StarProbe", StarProbe);
  ReadFloat(AJSON, "StarSize", StarSize);
  ReadFloat(AJSON, "StarSpark", StarSpark);
  ReadFloat(AJSON, "StarBrightness", StarBrightness);
  ReadColor(AJSON, "StarColor", StarColor);
  ReadColor(AJSON, "CloudColor", CloudColor);
  if (auto* N = AJSON->Get<TJSONNumber>("CloudIterations")) {
    // Any number: a fraction or a value beyond 32 bits is clamped, not refused.
    double V;
    // Clamped while still a double, since casting an out-of-range or NaN double to an integer is
    // undefined. The cast drops the fraction: 3.7 gives 3, 1e12 gives 16 and -2 gives 0. NaN keeps
    // the default of 4.
    if (NumberOf(N, V) && !std::isnan(V)) CloudIterations = static_cast<std::int32_t>(std::clamp(V, 0.0, 16.0));
  }
  ReadFloat(AJSON, "CloudFrequency", CloudFrequency);
  ReadFloat(AJSON, "CloudAmplitude", CloudAmplitude);
  // Must come last: the readers above store numbers without checking their limits.
  Clamp();
}

// ---- the material ------------------------------------------------------------------------------

TVexarisSkyBoxMaterial::TVexarisSkyBoxMaterial(TVexarisSkyBoxMaterialSource* ASource) : FSource(ASource) {
  PrepareShaders();
  FStopWatch.Start();
}

TVexarisSkyBoxMaterial::~TVexarisSkyBoxMaterial() {
  // Freeing a stage frees the programs linked from it.
  for (TContextShader* S : FShaders) TShaderManager::UnregisterShader(S);
}

// Puts the object's address into the name, so two materials alive at once register their stages
// under different names. The stages of a pair share the role and differ in the ending, "fvs" or
// "fps".
std::string TVexarisSkyBoxMaterial::ProgramName(const char* ARole, const char* AEnding) const {
  return Format("%s-%d.%s", {std::string(ARole), static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)),
                             std::string(AEnding)});
}

// Registers the five stages in fixed slots that DoApply() addresses by number: 0 and 1 are the
// cube map pair, 2 and 3 the procedural pair, and 4 the blank fragment stage, which is used with
// the vertex stage in slot 2. Reordering the slots means changing DoApply() too.
void TVexarisSkyBoxMaterial::PrepareShaders() {
  auto Make = [&](const char* ARole, const char* AEnding, TContextShaderKind AKind, const std::string& AText,
                  TContextShaderVariables AVariables) {
    return TShaderManager::RegisterShaderFromData(
        ProgramName(ARole, AEnding), AKind, "",
        {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(AText), std::move(AVariables))});
  };
  using K = TContextShaderKind;
  FShaders[0] = Make("SkyBox", "fvs", K::VertexShader, SkyBoxShaders::CubeVertex(), {});
  FShaders[1] = Make("SkyBox", "fps", K::PixelShader, SkyBoxShaders::CubeFragment(),
                     {TContextShaderVariable("CubeMap", TContextShaderVariableKind::Texture, 0, 0)});
  FShaders[2] = Make("SkyBoxProc", "fvs", K::VertexShader, SkyBoxShaders::ProcVertex(), {});
  FShaders[3] = Make("SkyBoxProc", "fps", K::PixelShader, SkyBoxShaders::ProcFragment(), {});
  FShaders[4] = Make("SkyBoxBlank", "fps", K::PixelShader, SkyBoxShaders::BlankFragment(), {});
  FVertexShader = FShaders[0];
  FPixelShader = FShaders[1];
}

// DoChange() runs even when the pointer is the one already stored, so a repeated call still
// signals a change.
void TVexarisSkyBoxMaterial::SetCubeMap(TTexture* AValue) {
  if (AValue != FCubeMap) FCubeMap = AValue;
  DoChange();
}

void TVexarisSkyBoxMaterial::SetCrescent(bool AValue) {
  const float M = std::fabs(FShaderData.CrescentMoon);
  // Zero has no sign to set: a stored 0 or -0 reads back as it was written.
  if (M == 0) return;
  FShaderData.CrescentMoon = AValue ? M : -M;
}

// Takes over the entire block, including matrices and fog, which the next DoApply() overwrites. A
// NaN in AValue becomes the default, whereas the single setters below keep the current value.
void TVexarisSkyBoxMaterial::SetShaderData(const TSkyBoxShaderData& AValue) {
  FShaderData = AValue;
  FShaderData.Clamp();
}

// Generates one setter per parameter. NaN leaves the current value in place and anything else is
// clamped. The limits equal those in Clamp() except for CrescentMoon, which is held to 0..1 here
// while Clamp() also admits negative phases; to get a negative phase through setters, call
// SetCrescent(false) after SetCrescentMoon().
#define VEXARIS_SKY_SETTER(Name, Min, Max) \
  void TVexarisSkyBoxMaterial::Set##Name(float AValue) { FShaderData.Name = Range(AValue, Min, Max, FShaderData.Name); }
VEXARIS_SKY_SETTER(CrescentMoon, 0, 1)
VEXARIS_SKY_SETTER(MoonSurface, 0, 1)
VEXARIS_SKY_SETTER(DepolarizationFactor, 0, 1)
VEXARIS_SKY_SETTER(Luminance, 0, 10)
VEXARIS_SKY_SETTER(MieCoefficient, 0, 1)
VEXARIS_SKY_SETTER(MieDirectionalG, 0, 2)
VEXARIS_SKY_SETTER(MieV, 0, 10)
VEXARIS_SKY_SETTER(MieZenithLength, 0, 10000)
VEXARIS_SKY_SETTER(NumMolecules, 100000, MaxSingle)
VEXARIS_SKY_SETTER(Rayleigh, 0, 100)
VEXARIS_SKY_SETTER(RayleighZenithLength, 0, 10000)
VEXARIS_SKY_SETTER(RefractiveIndex, 0, 2)
VEXARIS_SKY_SETTER(SunAngularDiameterDegrees, 0, 1)
VEXARIS_SKY_SETTER(SunIntensityFactor, 0, 10000)
VEXARIS_SKY_SETTER(SunIntensityFalloffSteepness, 0, 10)
VEXARIS_SKY_SETTER(TonemapWeighting, 0, 100)
VEXARIS_SKY_SETTER(Turbidity, 0, 100)
VEXARIS_SKY_SETTER(Inclination, -1, 1)
VEXARIS_SKY_SETTER(Azimuth, -1, 1)
VEXARIS_SKY_SETTER(StarDensity, 0, 1000)
VEXARIS_SKY_SETTER(StarProbe, 0, 100)
VEXARIS_SKY_SETTER(StarSize, 0, 1000)
VEXARIS_SKY_SETTER(StarSpark, 0, 1)
VEXARIS_SKY_SETTER(StarBrightness, 0, 10)
VEXARIS_SKY_SETTER(CloudFrequency, 0, 1)
VEXARIS_SKY_SETTER(CloudAmplitude, -10, 10)
#undef VEXARIS_SKY_SETTER

void TVexarisSkyBoxMaterial::SetCloudIterations(int AValue) { FShaderData.CloudIterations = std::clamp(AValue, 0, 16); }
// Like the other colour setters below, it keeps the current channel wherever the new one is NaN or
// infinite.
void TVexarisSkyBoxMaterial::SetDiffuse(const TAlphaColorF& AValue) { FShaderData.Diffuse = FiniteColor(AValue, FShaderData.Diffuse); }
void TVexarisSkyBoxMaterial::SetEmissive(const TAlphaColorF& AValue) { FShaderData.Emissive = FiniteColor(AValue, FShaderData.Emissive); }
void TVexarisSkyBoxMaterial::SetStarColor(const TAlphaColorF& AValue) { FShaderData.StarColor = FiniteColor(AValue, FShaderData.StarColor); }
void TVexarisSkyBoxMaterial::SetCloudColor(const TAlphaColorF& AValue) { FShaderData.CloudColor = FiniteColor(AValue, FShaderData.CloudColor); }
void TVexarisSkyBoxMaterial::SetCrescentOfs(const TPointF& AValue) {
  FShaderData.CrescentOfs = TPointF(Finite(AValue.X, FShaderData.CrescentOfs.X), Finite(AValue.Y, FShaderData.CrescentOfs.Y));
}
// Each component is clamped alone, and a NaN keeps the component stored now. K is a reference to
// the stored vector, but the new vector is complete before it is assigned, so all four fallbacks
// are old values.
void TVexarisSkyBoxMaterial::SetMieKCoefficient(const TVector3D& AValue) {
  auto& K = FShaderData.MieKCoefficient;
  K = TVector3D::Create(Range(AValue.X, 0, 1, K.X), Range(AValue.Y, 0, 1, K.Y), Range(AValue.Z, 0, 1, K.Z),
                        Range(AValue.W, 0, 1, K.W));
}
void TVexarisSkyBoxMaterial::SetPrimaries(const TPoint3D& AValue) {
  auto& P = FShaderData.Primaries;
  P = TPoint3D::Create(Range(AValue.X, 1e-9f, 1, P.X), Range(AValue.Y, 1e-9f, 1, P.Y), Range(AValue.Z, 1e-9f, 1, P.Z));
}

// Selects the stages for the mode, refreshes the per-frame part of the block and pushes it. The
// order matters: SetShaders() has to run before GetCurrentProgram() so that the program found is
// the sky's own, and the fields have to be filled before the push. With a context of another type,
// only the shaders are set.
void TVexarisSkyBoxMaterial::DoApply(TContext3D* AContext) {
  TContextShader* VS = FShaders[2];
  TContextShader* FS = FShaders[3];
  if (FMode == TVexarisSkyBoxMode::Blank) FS = FShaders[4];
  else if (FMode == TVexarisSkyBoxMode::CubeMapSkyBox) {
    VS = FShaders[0];
    FS = FShaders[1];
  }
  // A different pair means a different program, on which the block has not been registered under
  // the current flag. Clearing the flag makes the code below register it again.
  const bool PairChanged = VS != FPrevVS || FS != FPrevFS;
  if (PairChanged) {
    FShaderDataRegistered = false;
    FPrevVS = VS;
    FPrevFS = FS;
  }
  AContext->SetShaders(VS, FS);
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return;
  // Only the sky's own program (current now) forgets its blocks: the program drawn before the sky
  // belongs to another object.
  if (PairChanged)
    if (TShaderProgram* Own = TVexarisContext::GetCurrentProgram()) Own->ClearUniformBuffers();
  FShaderData.ModelViewProjMatrix = C->CurrentModelViewProjectionMatrix();
  FShaderData.ModelMatrix = C->CurrentMatrix();
  FShaderData.ViewMatrix = C->CurrentCameraMatrix();
  FShaderData.ProjMatrix = C->GetProjectionMatrix();
  FShaderData.Resolution = TVector3D::Create(float(C->Width()), float(C->Height()), 0, 0);
  // Seconds since the material was created, for example 2500 ms gives 2.5.
  FShaderData.TimeInfo = TVector3D::Create(float(FStopWatch.ElapsedMilliseconds()) / 1000.0f, 0, 0, 0);
  // Set only in this mode, because the cube fragment stage is the only one registered with a
  // CubeMap variable.
  if (FMode == TVexarisSkyBoxMode::CubeMapSkyBox) C->SetShaderVariable("CubeMap", FCubeMap);
  const TPoint3D Eye = C->CurrentCameraMatrix().EyePosition();
  FShaderData.EyePos = TVector3D::Create(Eye.X, Eye.Y, Eye.Z, 1);
  const TVexarisFogSettings& Fog = C->Fog();
  // Packs the enabled state into the lowest bit beside the mode bits: mode 2 gives 3 when fog is
  // enabled and 2 when it is not. If the sky does not allow fog, the whole value is 0.
  FShaderData.FogMode = FAllowFog ? ((Fog.Enabled ? 1 : 0) | Fog.Mode) : 0;
  FShaderData.FogDensity = Fog.Density;
  FShaderData.FogStart = std::clamp(Fog.FogStart, 0.01f, 1000.0f);
  FShaderData.FogEnd = std::clamp(Fog.FogEnd, 1.0f, 100000.0f);
  FShaderData.FogColor = Fog.Color;
  FShaderData.Settings = TVector3D::Create(FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0, 0);
  TShaderProgram* Program = TVexarisContext::GetCurrentProgram();
  if (!Program) return;
  // Registration happens once per shader pair, while the push below happens on every apply. If
  // there was no current program, the flag stays false and a later apply registers the block.
  if (!FShaderDataRegistered) {
    Program->RegisterUniformBuffer("SkyBoxShaderData", &FShaderData, sizeof(TSkyBoxShaderData));
    FShaderDataRegistered = true;
  }
  Program->PushUniformBuffers();
}

// ---- the material source ----------------------------------------------------------------------

TVexarisSkyBoxMaterialSource::TVexarisSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {
  // Called before the callbacks are hooked up, because CubeMapChanged() works on the material.
  Material();
  FCubeMap = TVexarisTextureBitmap::Create();
  // The bitmap becomes a cube map before SetOnChange() is attached, so this setup does not call
  // back into CubeMapChanged().
  FCubeMap->BeginSetup();
  FCubeMap->SetKind(TVexarisTextureKind::CubeMap);
  FCubeMap->EndSetup();
  FCubeMap->SetOnChange([this] { CubeMapChanged(); });
  // A context reset passes the texture to the material again, through the same path as a changed
  // bitmap.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { CubeMapChanged(); });
}

TVexarisSkyBoxMaterialSource::~TVexarisSkyBoxMaterialSource() {
  // Both callbacks capture this, so they are detached before the bitmap is released and the object
  // goes away.
  TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
  if (FCubeMap) FCubeMap->SetOnChange(nullptr);
  FCubeMap.reset();
}

std::unique_ptr<TMaterial> TVexarisSkyBoxMaterialSource::CreateMaterial() {
  return std::make_unique<TVexarisSkyBoxMaterial>(this);
}

void TVexarisSkyBoxMaterialSource::SetCubeMap(TVexarisTextureBitmap* ABitmap) { FCubeMap->Assign(ABitmap); }

// Gives the material the current texture, or null while there is no bitmap or it is empty.
void TVexarisSkyBoxMaterialSource::CubeMapChanged() {
  SkyMaterial()->SetCubeMap(!FCubeMap || FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}

// ---- the sky box -------------------------------------------------------------------------------

TVexarisSkyBox::TVexarisSkyBox(TComponent* AOwner) : TVexarisCube(AOwner) {
  ChargeFormRead(SkyBytes);
  SetSubdivisionsWidth(1);
  SetSubdivisionsHeight(1);
  SetSubdivisionsDepth(1);
  SetHitTest(false);
  SetOpaque(true);
  SetTwoSide(false);
  SetWidth(500);
  SetHeight(500);
  SetDepth(500);
  // The negative Y scale mirrors the cube, which also reverses the winding of its faces. Consider
  // it together with SetTwoSide(false) above when changing either one.
  Scale().SetPoint(TPoint3D::Create(1, -1, 1));
  Scale().SetDefaultValue(Scale().Point());
  SetFrustumCullingCheck(false);
  CreateFaceTextures();
  // Owned by the sky box alone: as a component of the sky box it would be streamed with it.
  FMaterial = new TVexarisSkyBoxMaterialSource(nullptr);
  SetMaterialSource(FMaterial);
}

// The material source is detached before it is deleted, so the base class is not left holding a
// dangling pointer while its own destructor runs.
TVexarisSkyBox::~TVexarisSkyBox() {
  FreeFaceTextures();
  SetMaterialSource(nullptr);
  delete FMaterial;
  FMaterial = nullptr;
}

void TVexarisSkyBox::SetMode(TVexarisSkyBoxMode AValue) {
  FMaterial->SetMode(AValue);
  RebuildMesh(true);
}

// Fills only empty slots, so a second call keeps existing bitmaps. The callback just raises a
// flag: loading all six faces leads to one update at the next Render() instead of six.
void TVexarisSkyBox::CreateFaceTextures() {
  for (auto& T : FTextures)
    if (!T) {
      T = TVexarisTextureBitmap::Create();
      T->SetOnChange([this] { FDoUpdateCubeMap = true; });
    }
}

void TVexarisSkyBox::FreeFaceTextures() {
  for (auto& T : FTextures) T.reset();
}

// Accepts only square bitmaps whose side is a power of two. A side of 512 passes because log2 is
// exactly 9; 300 gives about 8.23 and is refused.
void TVexarisSkyBox::SetTexture(TVexarisCubeMapFace AFace, const TBitmap* AValue) {
  const int W = AValue ? AValue->Width() : 0, H = AValue ? AValue->Height() : 0;
  // The 0.5 stands for "not a whole number" and makes a null or empty bitmap fail the test below,
  // without taking the logarithm of 0. A face therefore cannot be cleared by passing null.
  const double L = W > 0 ? std::log2(double(W)) : 0.5;
  if (W != H || L != std::floor(L))
    throw Exception(
        "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).");
  FTextures[static_cast<int>(AFace)]->Assign(AValue);
  FDoUpdateCubeMap = true;
}

// Checks that the filled faces agree in size and then copies all six into the cube map. Does
// nothing unless a face has changed since the last successful update.
void TVexarisSkyBox::UpdateCubeMap() {
  if (!FDoUpdateCubeMap || !FMaterial) return;
  int W = 0, H = 0;
  for (const auto& Face : FTextures) {
    // Empty faces have width 0 and are passed over, so 512, empty, 512 is accepted while 512, 256
    // throws. The throw leaves the flag set, so the next Render() checks again.
    if (W != 0 && Face->Width() != 0 && (Face->Width() != W || Face->Height() != H))
      throw Exception(Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                             {W, Face->Width(), H, Face->Height()}));
    if (Face->Width() > 0) {
      W = Face->Width();
      H = Face->Height();
    }
  }
  TVexarisTextureBitmap* Cube = FMaterial->CubeMap();
  for (int I = 0; I < 6; ++I) Cube->UpdateCubeMapFace(static_cast<TVexarisCubeMapFace>(I), FTextures[I].get());
  // Cleared only after every face was handed over, so an exception on the way leaves the update
  // pending.
  FDoUpdateCubeMap = false;
  FMaterial->CubeMapChanged();
}

// Reads the pair, changes one half and writes it back through the material's setter, so a NaN or
// infinite AValue leaves X as it was.
void TVexarisSkyBox::SetCrescentOfsX(float AValue) {
  TPointF P = SkyMaterial()->CrescentOfs();
  P.X = AValue;
  SkyMaterial()->SetCrescentOfs(P);
}

void TVexarisSkyBox::SetCrescentOfsY(float AValue) {
  TPointF P = SkyMaterial()->CrescentOfs();
  P.Y = AValue;
  SkyMaterial()->SetCrescentOfs(P);
}

// An index outside 0..3 is pulled to the nearest end: -1 reads X and 9 reads W. The setter below
// treats the index the same way.
float TVexarisSkyBox::MieKCoefficientComponent(int AIndex) const {
  TVector3D K = SkyMaterial()->MieKCoefficient();
  return K[std::clamp(AIndex, 0, 3)];
}

void TVexarisSkyBox::SetMieKCoefficientComponent(int AIndex, float AValue) {
  TVector3D K = SkyMaterial()->MieKCoefficient();
  K[std::clamp(AIndex, 0, 3)] = AValue;
  SkyMaterial()->SetMieKCoefficient(K);
}

// Any index of 0 or less means X, 1 means Y and anything higher means Z; the setter below follows
// the same rule.
float TVexarisSkyBox::PrimariesComponent(int AIndex) const {
  const TPoint3D P = SkyMaterial()->Primaries();
  return AIndex <= 0 ? P.X : (AIndex == 1 ? P.Y : P.Z);
}

void TVexarisSkyBox::SetPrimariesComponent(int AIndex, float AValue) {
  TPoint3D P = SkyMaterial()->Primaries();
  (AIndex <= 0 ? P.X : (AIndex == 1 ? P.Y : P.Z)) = AValue;
  SkyMaterial()->SetPrimaries(P);
}

void TVexarisSkyBox::RebuildMesh(bool AIsStatic) { TVexarisCube::RebuildMesh(AIsStatic); }

// The cube map is brought up to date first, so faces changed since the last frame already show in
// this one.
void TVexarisSkyBox::Render() {
  UpdateCubeMap();
  TVexarisCube::Render();
}

std::unique_ptr<TJSONObject> TVexarisSkyBox::ToJSON() const { return GetConfiguration().ToJSON(); }

void TVexarisSkyBox::FromJSON(const TJSONObject* AJSON) {
  TSkyBoxShaderData D = TSkyBoxShaderData::Create(0);
  D.FromJSON(AJSON);
  // Only the sky parameters come from the text; the rest of the block is the material's.
  TSkyBoxShaderData Current = GetConfiguration();
  // Copies the bytes from Diffuse up to, but not including, FogMode, so it depends on the
  // declaration order of the record. A new sky parameter must be declared between these two
  // fields, or loading will silently skip it.
  const std::size_t From = offsetof(TSkyBoxShaderData, Diffuse), To = offsetof(TSkyBoxShaderData, FogMode);
  std::memcpy(reinterpret_cast<char*>(&Current) + From, reinterpret_cast<const char*>(&D) + From, To - From);
  // Put back from the live block, because the resolution comes from the context and D holds only
  // zeros for it.
  Current.Resolution = GetConfiguration().Resolution;
  SetConfiguration(Current);
}

// The three parts are joined with nothing added, so the path needs its trailing separator and the
// extension its dot: "sky/" and ".png" load "sky/negz.png". Faces are replaced one by one, so an
// exception partway leaves the earlier ones changed.
void TVexarisSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
  const std::pair<const char*, TVexarisCubeMapFace> Faces[] = {
      {"negz", TVexarisCubeMapFace::NegativeZ}, {"posz", TVexarisCubeMapFace::PositiveZ},
      {"posy", TVexarisCubeMapFace::PositiveY}, {"negy", TVexarisCubeMapFace::NegativeY},
      {"negx", TVexarisCubeMapFace::NegativeX}, {"posx", TVexarisCubeMapFace::PositiveX}};
  TBitmap B;
  for (const auto& [Name, Face] : Faces) {
    B.LoadFromFile(APath + Name + AFileExt);
    SetTexture(Face, &B);
  }
}

// Writes the bare JSON text with no length or terminator; the reader finds the end by matching
// brackets.
void TVexarisSkyBox::SaveToStream(TStream& AStream) const {
  const std::string Text = ToJSON()->ToJSON();
  AStream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

namespace {

// Reads the one JSON object that starts at AStream's position (after blanks and a UTF-8
// byte-order mark, which are skipped) up to its closing brace, and leaves the stream just after
// it, so whatever follows (another sky, other data) stays for the next reader. Text that starts
// no object, or an object that never closes, is returned as it is for the parser to refuse.
std::string ReadJSONObject(TStream& AStream) {
  std::string Text;
  const std::int64_t Start = AStream.Position();
  // At and the string and depth state outlive each read, so an object, a string or an escape split
  // between two 4096-byte chunks is still followed correctly.
  std::size_t At = 0, Begin = std::string::npos;
  std::int64_t Depth = 0;
  bool InString = false, Escape = false;
  char Buffer[4096];
  for (;;) {
    const std::int64_t Got = AStream.Read(Buffer, sizeof Buffer);
    if (Got <= 0) return Text;
    Text.append(Buffer, std::size_t(Got));
    for (; At < Text.size(); ++At) {
      const char C = Text[At];
      if (Begin == std::string::npos) {
        if (At == 0 && Text.size() < 3) break;  // a byte-order mark needs three bytes to be seen
        if (At == 0 && Text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
          // The loop's own increment then moves to index 3, the first byte after the mark.
          At = 2;
          continue;
        }
        if (C == ' ' || C == '\t' || C == '\n' || C == '\r') continue;
        if (C != '{') return Text;
        // There is no continue here: the opening brace goes on to the counting below and raises
        // Depth to 1.
        Begin = At;
      }
      // Brackets inside a string do not count, and an escaped quote does not end it: in
      // {"a":"}\""} only the last brace closes the object.
      if (InString) {
        if (Escape) Escape = false;
        else if (C == '\\') Escape = true;
        else if (C == '"') InString = false;
      } else if (C == '"') {
        InString = true;
      } else if (C == '{' || C == '[') {
        ++Depth;
      } else if ((C == '}' || C == ']') && --Depth == 0) {
        Text.resize(At + 1);
        // Reads go ahead by up to a whole buffer, so the stream is moved back to just after the
        // closing brace. This needs a stream that can seek.
        AStream.SetPosition(Start + std::int64_t(At + 1));
        return Text;
      }
    }
  }
}

}  // namespace

// Loads one sky object from the current position, so several can be read one after another from
// the same stream. On text that is not an object, the position is restored and the sky keeps its
// settings, because FromJSON() is not reached.
void TVexarisSkyBox::LoadFromStream(TStream& AStream) {
  const std::int64_t Start = AStream.Position();
  std::string Text = ReadJSONObject(AStream);
  // ReadJSONObject() skips the byte-order mark while scanning but leaves it in the text, so it is
  // removed before parsing.
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Text.erase(0, 3);
  auto Value = TJSONValue::ParseJSONValue(Text, false);
  auto* Object = dynamic_cast<TJSONObject*>(Value.get());
  if (!Object) {
    AStream.SetPosition(Start);
    throw ESkyBoxConfiguration("sky box configuration is not a JSON object");
  }
  FromJSON(Object);
}

// The text is built in memory first, so an error while producing it occurs before the file is
// touched.
void TVexarisSkyBox::SaveToFile(const std::string& AFileName) const {
  TMemoryStream S;
  SaveToStream(S);
  S.SaveToFile(AFileName);
}

// Follows the same rules as LoadFromStream(); anything in the file after the first object is
// ignored.
void TVexarisSkyBox::LoadFromFile(const std::string& AFileName) {
  TMemoryStream S;
  S.LoadFromFile(AFileName);
  LoadFromStream(S);
}

}  // namespace Vexaris
