#pragma once
// The default material and its source. The material owns the two node builders of its programs;
// switches add and remove defines in them, and the programs are generated and registered again
// at the next draw after a change (several changes between two draws cost one generation). Each
// draw fills the uniform block "ShaderData" from the context, the render passes connected to the
// source and the material's own settings, binds the pool's textures and uploads the block once.
//
// The source is the component scene objects carry: it exposes the material's settings as
// properties, owns the bitmap pool with the material's images, keeps the named pass inputs and
// attaches behaviours. Both are made in two steps (C++ constructors cannot dispatch to a
// variant): the source makes its material on first use, and the material builds its trees in
// AfterConstruction, which TVexarisDefaultMaterial::New runs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Material.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.ShaderData.h"
#include "materials/Vexaris.Material.PassInput.h"
#include "materials/Vexaris.Material.Types.h"

namespace Vexaris {

class TBitmap;
class TVexarisContext;
struct TUniformBufferStruct;
class TVexarisDefaultMaterial;
class TVexarisDefaultMaterialSource;

// ---- sampler names ------------------------------------------------------------------------------

// The name under which a channel's texture is declared and bound.
const char* SamplerNameOfChannel(TColorChannelDef AChannel);
// The first channel whose sampler name equals AName; UserSpecific when none does.
TColorChannelDef ChannelOfSamplerName(const std::string& AName);
// The shininess a definition's specular power stands for: below 1 unchanged (the material clamps
// it), else rounded up into 1..100. Loading and the material factory map it the same way, and
// storing writes the shininess back, so a round trip keeps it.
float VexarisShininessFromSpecPow(float ASpecPow);

// ---- material -----------------------------------------------------------------------------------

class TVexarisDefaultMaterialRef : public TPersistent {
public:
  explicit TVexarisDefaultMaterialRef(TVexarisDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}
  TVexarisDefaultMaterial* Material() const { return FMaterial; }

private:
  TVexarisDefaultMaterial* FMaterial;
};

class TVexarisDefaultMaterial : public TCustomMaterial, public TVexarisBehaviourHost {
public:
  // Constructs and runs AfterConstruction.
  template <class T = TVexarisDefaultMaterial>
  static std::unique_ptr<T> New(TVexarisDefaultMaterialSource* ASource) {
    std::unique_ptr<T> M(new T(ASource));
    M->AfterConstruction();
    return M;
  }
  ~TVexarisDefaultMaterial() override;

  // Builds both trees and texts (PrepareShaders); variants then apply their presets.
  virtual void AfterConstruction();

  TVexarisDefaultMaterialSource* Source() const { return FSource; }
  TVexarisDefaultMaterialRef* Ref() const { return FRef.get(); }
  TVexarisTexturePool* Textures() const { return FTextures.get(); }
  TVexarisMaterialBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
  void SetBehaviours(const TVexarisMaterialBehaviourCollection* AValue);
  TVexarisGLSLVertexShader* VertexShaderNode() const { return FVSNode.get(); }
  TVexarisGLSLFragmentShader* FragmentShaderNode() const { return FFSNode.get(); }
  const TVexarisShaderData& ShaderData() const { return FBlock; }
  // For writing: the next draw compares the whole block with what the GPU holds.
  TVexarisShaderData& ShaderData() { return Block(); }
  // The generated programs (generated first when a change is pending).
  const TContextShaderSource& VertexShaderSource();
  const TContextShaderSource& FragmentShaderSource();
  // The registered stages; nullptr before the first draw.
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }
  bool UpdateShaderProgramPending() const { return FUpdateShaderProgram; }
  bool ErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
  // How many times each program text was generated, and how many times a pair was registered from
  // new texts (a pair drawn before and taken back from the material's kept pairs is not).
  long long GenerationCount() const { return FGenerationCount; }
  long long RegistrationCount() const { return FRegistrationCount; }
  // Pairs drawn before and not drawn now, which the material keeps compiled and linked: one per
  // distinct pair of texts it has drawn with, so each state is built once.
  std::size_t KeptProgramCount() const { return FKeptPrograms.size(); }

  // ---- TVexarisBehaviourHost ----
  TVexarisNodeBuilder* BehaviourBuilder(TContextShaderKind AKind) override;
  // Sets the program flag and MaterialChanged.
  void UpdateShaderProgram() override;
  TComponent* BehaviourLinkHolder() const override;

  // Regenerates both texts (at the next draw or read) and tells the OnChange listener.
  virtual void MaterialChanged();

  // ---- value properties ----
  TVexarisShadingModel ShadingModel() const { return static_cast<TVexarisShadingModel>(FBlock.ShadingModel); }
  virtual void SetShadingModel(TVexarisShadingModel AValue);
  float ShadingIntensity() const { return FBlock.ShadingIntensity; }
  virtual void SetShadingIntensity(float AValue);
  float Brightness() const { return FBlock.Brightness; }
  virtual void SetBrightness(float AValue);
  bool MeasureTime() const { return FMeasureTime; }
  virtual void SetMeasureTime(bool AValue);
  double StartTime() const { return FBlock.TimeInfo.X; }
  void SetStartTime(double AValue) { Block().TimeInfo.X = static_cast<float>(AValue); }
  double RenderTime() const { return FBlock.TimeInfo.Y; }
  void SetRenderTime(double AValue) { Block().TimeInfo.Y = static_cast<float>(AValue); }
  double LastTime() const { return FBlock.TimeInfo.Z; }
  void SetLastTime(double AValue) { Block().TimeInfo.Z = static_cast<float>(AValue); }
  double DeltaTime() const { return FBlock.TimeInfo.W; }
  TAlphaColorF Emissive() const;
  virtual void SetEmissive(const TAlphaColorF& AValue);
  TAlphaColorF Diffuse() const;
  virtual void SetDiffuse(const TAlphaColorF& AValue);
  TAlphaColorF Ambient() const;
  virtual void SetAmbient(const TAlphaColorF& AValue);
  TAlphaColorF Specular() const;
  virtual void SetSpecular(const TAlphaColorF& AValue);
  TAlphaColorF ClippingColor() const;
  virtual void SetClippingColor(const TAlphaColorF& AValue);
  float Shininess() const { return FBlock.Material._Shininess; }
  virtual void SetShininess(float AValue);
  float NormalIntensity() const { return FNormalIntensity; }
  virtual void SetNormalIntensity(float AValue);
  bool InverseNormalMapping() const { return FInverseNormalMapping; }
  virtual void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
  int ParallaxLevels() const { return FBlock.PassData.ParallaxLevels; }
  virtual void SetParallaxLevels(int AValue);
  float AlphaCutoff() const { return FBlock.Material._AlphaCutoff[1]; }
  virtual void SetAlphaCutoff(float AValue) { Block().Material._AlphaCutoff[1] = AValue; }
  float TonemappingExposure() const { return FBlock.Material._ToneMapExp; }
  virtual void SetTonemappingExposure(float AValue);
  float MetallicBias() const { return FBlock.PassData.PBRMetallic; }
  virtual void SetMetallicBias(float AValue);
  float RoughnessBias() const { return FBlock.PassData.PBRRoughness; }
  virtual void SetRoughnessBias(float AValue);
  float AOBias() const { return FBlock.PassData.PBRAO; }
  virtual void SetAOBias(float AValue);
  float NearLimit() const { return FBlock.ViewSize.Z; }
  void SetNearLimit(float AValue) { Block().ViewSize.Z = AValue; }
  float FarLimit() const { return FBlock.ViewSize.W; }
  void SetFarLimit(float AValue) { Block().ViewSize.W = AValue; }
  float ReflectionPower() const { return FBlock.PassData.ReflectionPower; }
  virtual void SetReflectionPower(float AValue) { Block().PassData.ReflectionPower = AValue; }
  float RefractionPower() const { return FBlock.PassData.RefractionPower; }
  virtual void SetRefractionPower(float AValue) { Block().PassData.RefractionPower = AValue; }
  TVector3D Displacement() const { return FBlock.Material._Displacement; }
  void SetDisplacement(const TVector3D& AValue) { Block().Material._Displacement = AValue; }

  // ---- switches (the define each one sets is tabled with the source) ----
  bool UseLighting() const;
  virtual void SetUseLighting(bool AValue);
  bool UseSpecular() const;
  virtual void SetUseSpecular(bool AValue);
  bool UseTexturing() const;
  virtual void SetUseTexturing(bool AValue);
  bool UseTexture0() const;
  virtual void SetUseTexture0(bool AValue);
  bool UseDisplacementMapping() const;
  virtual void SetUseDisplacementMapping(bool AValue);
  bool UseNormalMapping() const;
  virtual void SetUseNormalMapping(bool AValue);
  bool UseSpecularMapping() const;
  virtual void SetUseSpecularMapping(bool AValue);
  bool UseEmissiveTexture() const;
  virtual void SetUseEmissiveTexture(bool AValue);
  bool UseDepthMap() const;
  virtual void SetUseDepthMap(bool AValue);
  bool UseParallaxOcclusion() const;
  virtual void SetUseParallaxOcclusion(bool AValue);
  bool UsePBRAlbedoTexture() const;
  virtual void SetUsePBRAlbedoTexture(bool AValue);
  bool UsePBRMetallicTexture() const;
  virtual void SetUsePBRMetallicTexture(bool AValue);
  bool UsePBRRoughnessTexture() const;
  virtual void SetUsePBRRoughnessTexture(bool AValue);
  bool UsePBRAOTexture() const;
  virtual void SetUsePBRAOTexture(bool AValue);
  bool UsePBREmissiveTexture() const;
  virtual void SetUsePBREmissiveTexture(bool AValue);
  bool UsePBRSpecularTexture() const;
  virtual void SetUsePBRSpecularTexture(bool AValue);
  bool UseVertexColor() const;
  virtual void SetUseVertexColor(bool AValue);
  bool UseColorClipping() const;
  virtual void SetUseColorClipping(bool AValue);
  bool UseAlphaCutoff() const;
  virtual void SetUseAlphaCutoff(bool AValue);
  TVexarisTonemapping Tonemapping() const { return FTonemapping; }
  virtual void SetTonemapping(TVexarisTonemapping AValue);
  bool Shadows() const { return FShadows; }
  virtual void SetShadows(bool AValue);
  TVexarisShadowMethod ShadowMethod() const { return FShadowMethod; }
  virtual void SetShadowMethod(TVexarisShadowMethod AValue);
  bool DepthMapping() const { return FDepthMapping; }
  virtual void SetDepthMapping(bool AValue);
  bool Reflections() const { return FReflections; }
  virtual void SetReflections(bool AValue);
  bool Refractions() const { return FRefractions; }
  virtual void SetRefractions(bool AValue);
  bool Environment() const { return FEnvironment; }
  virtual void SetEnvironment(bool AValue);

  // ---- allowed standard pool entries (from the defines) ----
  virtual void UpdateAllowedTextures();
  bool AllowTexture0() const { return FAllowTexture0; }
  bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
  bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
  bool AllowDepthTexture() const { return FAllowDepthTexture; }
  bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
  bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
  bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
  bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }
  // The specular map (SPECULARMAP or the PBR specular-glossiness define) and the parallax depth
  // map (POM): the programs sample them, so the source declares them too.
  bool AllowSpecularMapTexture() const { return FAllowSpecularMapTexture; }
  bool AllowPOMTexture() const { return FAllowPOMTexture; }

  // ---- pools ----
  TVexarisTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;
  virtual void ResetTexturePool();
  virtual void LoadTexturePool(const TVexarisBitmapPool* ACollection);

  // ---- program generation and registration ----
  // AKind 0 (vertex) or 1 (fragment); rewrites the builder's sampler declarations.
  virtual TContextShaderVariables DoGetTextureShaderVariables(int AKind, int& AIndex);
  // Generates both texts now when a change is pending.
  void EnsureShaderSources();

protected:
  explicit TVexarisDefaultMaterial(TVexarisDefaultMaterialSource* ASource);

  // The draw step.
  void DoApply(TContext3D* AContext) override;
  virtual void ApplyShaders(TContext3D* AContext);

  virtual void PrepareShaders();
  virtual void CreateVertexShaderNode();
  virtual void CreateFragmentShaderNode();
  virtual void CreateVertexShaderSource();
  virtual void CreateFragmentShaderSource();
  virtual void UpdateVertexShader();
  virtual void UpdateFragmentShader();
  std::unique_ptr<TVexarisGLSLTextureUniformNode> CreateTextureUniformNode(TVexarisNodeBuilder* ABuilder,
                                                                           const TVexarisTexturePoolEntry* AEntry,
                                                                           const std::string& AName) const;
  // Frees the registered pair and every kept pair, with the programs linked from them.
  virtual void UnregisterShaderPrograms(TContext3D* AContext);
  virtual void RegisterShaderPrograms(TContext3D* AContext);
  virtual void RegisterUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram);

  virtual void ApplyBehaviours(TVexarisContext* AContext);
  virtual void ApplyTimeInfo(TVexarisContext* AContext);
  virtual void ApplyMatrices(TVexarisContext* AContext);
  virtual void ApplyPoolTextures(TVexarisContext* AContext);
  virtual void ApplyPassInputs(TVexarisContext* AContext);
  virtual void ApplyShadowMaps(TVexarisContext* AContext);
  virtual void ApplyReflection(TVexarisContext* AContext);
  virtual void ApplyRefraction(TVexarisContext* AContext);
  virtual void ApplyDepthPass(TVexarisContext* AContext);
  virtual void ApplyEnvironment(TVexarisContext* AContext);
  virtual void ApplyLights(TVexarisContext* AContext);
  virtual void ApplyFog(TVexarisContext* AContext);

  // Both builders: add or remove each define.
  void SetDefines(std::initializer_list<const char*> ANames, bool AOn);
  void SetFragmentDefines(std::initializer_list<const char*> ANames, bool AOn);
  // USE_TEXTURE into both builders unless both have it.
  void EnsureTexturing();
  // Texturing stays on while a switch that samples a texture is on: the sampling functions and
  // the texture coordinates exist only with it.
  void RequireTexturing();
  bool BothDefine(const char* AName) const;
  bool FragmentDefines(const char* AName) const;
  bool TexturedFragmentDefine(const char* AName) const;
  // The shading define from _ShadingModel in one builder.
  void ApplyShadingDefine(TVexarisNodeBuilder* ABuilder) const;

  std::unique_ptr<TVexarisGLSLVertexShader> FVSNode;
  std::unique_ptr<TVexarisGLSLFragmentShader> FFSNode;
  TContextShaderSource FVSShaderSource;
  TContextShaderSource FFSShaderSource;
  int FVSVarIndex = 0;
  int FFSVarIndex = 0;

private:
  static double NowSeconds();

  TVexarisDefaultMaterialSource* FSource;
  std::unique_ptr<TVexarisDefaultMaterialRef> FRef;
  // The CPU copy of the uniform block. Every write that may change it goes through Block() (or
  // Put, on the draw path, which compares first), so a draw knows which bytes may differ from
  // what it pushed last and the push compares only those, not the 6352 bytes.
  TVexarisShaderData FBlock;
  std::uint64_t FBlockVersion = 0;
  TVexarisShaderData& Block() {
    ++FBlockVersion;
    FChangedFirst = 0;
    FChangedEnd = sizeof(TVexarisShaderData);
    return FBlock;
  }
  template <class T>
  void Put(T& ADest, const T& AValue) {
    if (std::memcmp(&ADest, &AValue, sizeof(T)) == 0) return;
    ADest = AValue;
    ++FBlockVersion;
    const auto At = std::size_t(reinterpret_cast<const char*>(&ADest) - reinterpret_cast<const char*>(&FBlock));
    FChangedFirst = std::min(FChangedFirst, At);
    FChangedEnd = std::max(FChangedEnd, At + sizeof(T));
  }
  // The bytes written since the last push (empty: none).
  std::size_t FChangedFirst = sizeof(TVexarisShaderData), FChangedEnd = 0;
  // The block's entry on the program it was registered with, and the program pushed to last.
  TUniformBufferStruct* FBlockEntry = nullptr;
  TShaderProgram* FPushedProgram = nullptr;
  // What ApplyMatrices read last time beside the matrices and boundaries, which the context's
  // transform stamp stands for; and the block's version when it had written it.
  struct TMatrixInputs {
    TVector3D ViewSize, ClippingPlane;
    std::int32_t Options = 0;
    float NormalIntensity = 0;
  };
  // Compared as bytes: no padding that could hold anything.
  static_assert(sizeof(TMatrixInputs) == 2 * sizeof(TVector3D) + 8);
  struct TMatrixMemo {
    TMatrixInputs In;
    std::uint64_t Transform = 0;
    std::uint64_t BlockVersion = 0;
    bool Valid = false;
  } FMatrixMemo;
  // Whether the registered stages read _ModelViewProjectionMatrix (beyond declaring it in the
  // block). The generated ones never do: the matrix then stays in the CPU copy and is not sent
  // on every draw, which would make the driver take the whole block as new per object.
  bool FStagesReadMVP = true;
  float FNormalIntensity = 1.0f;
  bool FInverseNormalMapping = false;
  bool FErrorOnBuildingShader = false;
  bool FUpdateShaderProgram = false;
  // The texts are stale (a change since the last generation).
  bool FSourcesStale = false;
  bool FAllowTexture0 = false, FAllowNormalMapTexture = false, FAllowDisplacementMapTexture = false,
       FAllowDepthTexture = false, FAllowReflectionTexture = false, FAllowRefractionTexture = false,
       FAllowEnvironmentTexture = false, FAllowShadowMapTexture = false, FAllowSpecularMapTexture = false,
       FAllowPOMTexture = false;
  std::chrono::steady_clock::time_point FStopWatch;
  bool FMeasureTime = false;
  std::unique_ptr<TVexarisTexturePool> FTextures;
  // 1 x 1 textures sampled instead of a slot whose bitmap holds no pixels, by texel (white for
  // colours and heights, a flat normal for normal maps, black for specular maps): the material
  // then shows its colour.
  std::map<std::uint32_t, std::unique_ptr<TTexture>> FNeutralTextures;
  TTexture* NeutralTexture(const std::string& ASlot);
  std::unique_ptr<TVexarisMaterialBehaviourCollection> FBehaviours;
  bool FShadows = false, FReflections = false, FRefractions = false, FDepthMapping = false, FEnvironment = false;
  TVexarisShadowMethod FShadowMethod = TVexarisShadowMethod::ShadowMapping;
  TVexarisTonemapping FTonemapping = tmNone;
  // The registration name part: a per-instance number, never a reused address.
  std::uint64_t FInstanceNumber;
  // The program the block was registered with, and its blocks' version then.
  TShaderProgram* FRegisteredProgram = nullptr;
  std::uint64_t FRegisteredBlocksVersion = 0;
  // What the draw step looks up by name, resolved when the source's inputs or the fragment
  // defines change, so a draw compares no strings and casts nothing.
  struct TDrawInput {
    const std::string* Name;
    IVexarisMaterialPass* Pass;
    int ShadowIndex;  // -1: not a shadow-map input
  };
  struct TDrawLookups {
    std::uint64_t InputsVersion = 0, DefinesVersion = 0;
    const void* Builder = nullptr;
    bool Valid = false;
    std::vector<TDrawInput> Inputs;
    IVexarisMaterialPass *Reflection = nullptr, *Refraction = nullptr, *Depth = nullptr, *Environment = nullptr;
    bool DefReflection = false, DefRefraction = false, DefDepth = false, DefEnvironment = false;
  };
  TDrawLookups FDraw;
  void RefreshDrawLookups();
  // Gives the fragment builder the lights whose shadow map input is bound; true when that
  // changed what it writes. Looked at again only when the inputs or the builder change.
  bool RefreshShadowMapLights();
  std::uint64_t FShadowInputsVersion = 0;
  const void* FShadowInputsBuilder = nullptr;
  // Stages of pairs drawn before, out of the shader manager but still compiled, with their
  // programs still linked. Switching back to one of them costs no compile. Key: a hash of both
  // texts, so a registration compares whole texts only with a pair that likely matches.
  struct TKeptProgram {
    std::size_t Key = 0;
    std::unique_ptr<TContextShader> VS, PS;
  };
  std::vector<TKeptProgram> FKeptPrograms;
  // The key of the current texts (FVSShaderSource, FFSShaderSource).
  std::size_t SourcesKey() const;
  // The registered pair leaves the shader manager for the kept pairs.
  void KeepRegisteredPair();
  std::size_t FRegisteredKey = 0;
  long long FGenerationCount = 0;
  long long FRegistrationCount = 0;
};

// ---- source -------------------------------------------------------------------------------------

class TVexarisDefaultMaterialSource : public TMaterialSource {
public:
  explicit TVexarisDefaultMaterialSource(TComponent* AOwner);
  // What a source keeps as it is made (its material, shader nodes and bitmap pool): a form read
  // pays for it. Thousands of small blocks, so the allocator's headers and rounding count: glibc's
  // heap holds 324,000 bytes for the plainest source and 344,000 for the PBR source (the largest),
  // where the address sanitizer counts the sizes asked for, 287,000 to 305,000.
  static constexpr std::uint64_t MaterialBytes = std::uint64_t(352) << 10;
  std::uint64_t FormReadCharge() const override { return MaterialBytes; }
  ~TVexarisDefaultMaterialSource() override;

  // The unit-qualified class name stored in definitions.
  virtual std::string QualifiedClassName() const { return "Vexaris.Material.Default.TVexarisDefaultMaterialSource"; }
  // The material, made on first use (the standard entries are declared then, unless loading).
  TVexarisDefaultMaterial* DefaultMaterial();

  // ---- properties (forwarded to the material) ----
  TVexarisShadingModel ShadingModel() { return DefaultMaterial()->ShadingModel(); }
  void SetShadingModel(TVexarisShadingModel AValue) { DefaultMaterial()->SetShadingModel(AValue); }
  float ShadingIntensity() { return DefaultMaterial()->ShadingIntensity(); }
  void SetShadingIntensity(float AValue) { DefaultMaterial()->SetShadingIntensity(AValue); }
  float Brightness() { return DefaultMaterial()->Brightness(); }
  void SetBrightness(float AValue) { DefaultMaterial()->SetBrightness(AValue); }
  bool MeasureTime() { return DefaultMaterial()->MeasureTime(); }
  void SetMeasureTime(bool AValue) { DefaultMaterial()->SetMeasureTime(AValue); }
  TAlphaColorF DiffuseF() { return DefaultMaterial()->Diffuse(); }
  void SetDiffuseF(const TAlphaColorF& AValue) { DefaultMaterial()->SetDiffuse(AValue); }
  TAlphaColorF EmissiveF() { return DefaultMaterial()->Emissive(); }
  void SetEmissiveF(const TAlphaColorF& AValue) { DefaultMaterial()->SetEmissive(AValue); }
  TAlphaColorF AmbientF() { return DefaultMaterial()->Ambient(); }
  void SetAmbientF(const TAlphaColorF& AValue) { DefaultMaterial()->SetAmbient(AValue); }
  TAlphaColorF SpecularF() { return DefaultMaterial()->Specular(); }
  void SetSpecularF(const TAlphaColorF& AValue) { DefaultMaterial()->SetSpecular(AValue); }
  TAlphaColorF ClippingColorF() { return DefaultMaterial()->ClippingColor(); }
  void SetClippingColorF(const TAlphaColorF& AValue) { DefaultMaterial()->SetClippingColor(AValue); }
  TAlphaColor Color() { return DiffuseF().ToAlphaColor(); }
  void SetColor(TAlphaColor AValue) { SetDiffuseF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Diffuse() { return Color(); }
  void SetDiffuse(TAlphaColor AValue) { SetColor(AValue); }
  TAlphaColor Emissive() { return EmissiveF().ToAlphaColor(); }
  void SetEmissive(TAlphaColor AValue) { SetEmissiveF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Ambient() { return AmbientF().ToAlphaColor(); }
  void SetAmbient(TAlphaColor AValue) { SetAmbientF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Specular() { return SpecularF().ToAlphaColor(); }
  void SetSpecular(TAlphaColor AValue) { SetSpecularF(TAlphaColorF::Create(AValue)); }
  TAlphaColor ClippingColor() { return ClippingColorF().ToAlphaColor(); }
  void SetClippingColor(TAlphaColor AValue) { SetClippingColorF(TAlphaColorF::Create(AValue)); }
  float Shininess() { return DefaultMaterial()->Shininess(); }
  void SetShininess(float AValue) { DefaultMaterial()->SetShininess(AValue); }
  float NormalIntensity() { return DefaultMaterial()->NormalIntensity(); }
  void SetNormalIntensity(float AValue) { DefaultMaterial()->SetNormalIntensity(AValue); }
  bool InverseNormalMapping() { return DefaultMaterial()->InverseNormalMapping(); }
  void SetInverseNormalMapping(bool AValue) { DefaultMaterial()->SetInverseNormalMapping(AValue); }
  int ParallaxLevels() { return DefaultMaterial()->ParallaxLevels(); }
  void SetParallaxLevels(int AValue) { DefaultMaterial()->SetParallaxLevels(AValue); }
  float MetallicBias() { return DefaultMaterial()->MetallicBias(); }
  void SetMetallicBias(float AValue) { DefaultMaterial()->SetMetallicBias(AValue); }
  float RoughnessBias() { return DefaultMaterial()->RoughnessBias(); }
  void SetRoughnessBias(float AValue) { DefaultMaterial()->SetRoughnessBias(AValue); }
  float AOBias() { return DefaultMaterial()->AOBias(); }
  void SetAOBias(float AValue) { DefaultMaterial()->SetAOBias(AValue); }
  float AlphaCutoff() { return DefaultMaterial()->AlphaCutoff(); }
  void SetAlphaCutoff(float AValue) { DefaultMaterial()->SetAlphaCutoff(AValue); }
  TVexarisTonemapping Tonemapping() { return DefaultMaterial()->Tonemapping(); }
  void SetTonemapping(TVexarisTonemapping AValue) { DefaultMaterial()->SetTonemapping(AValue); }
  float TonemappingExposure() { return DefaultMaterial()->TonemappingExposure(); }
  void SetTonemappingExposure(float AValue) { DefaultMaterial()->SetTonemappingExposure(AValue); }
  float NearLimit() { return DefaultMaterial()->NearLimit(); }
  void SetNearLimit(float AValue) { DefaultMaterial()->SetNearLimit(AValue); }
  float FarLimit() { return DefaultMaterial()->FarLimit(); }
  void SetFarLimit(float AValue) { DefaultMaterial()->SetFarLimit(AValue); }
  float ReflectionPower() { return DefaultMaterial()->ReflectionPower(); }
  void SetReflectionPower(float AValue) { DefaultMaterial()->SetReflectionPower(AValue); }
  float RefractionPower() { return DefaultMaterial()->RefractionPower(); }
  void SetRefractionPower(float AValue) { DefaultMaterial()->SetRefractionPower(AValue); }
  TVector3D Displacement() { return DefaultMaterial()->Displacement(); }
  void SetDisplacement(const TVector3D& AValue) { DefaultMaterial()->SetDisplacement(AValue); }

#define VEXARIS_SOURCE_SWITCH(Name)                                     \
  bool Name() { return DefaultMaterial()->Name(); }                     \
  void Set##Name(bool AValue) { DefaultMaterial()->Set##Name(AValue); }
  VEXARIS_SOURCE_SWITCH(UseLighting)
  VEXARIS_SOURCE_SWITCH(UseSpecular)
  VEXARIS_SOURCE_SWITCH(UseEmissiveTexture)
  VEXARIS_SOURCE_SWITCH(UsePBRAlbedoTexture)
  VEXARIS_SOURCE_SWITCH(UsePBRMetallicTexture)
  VEXARIS_SOURCE_SWITCH(UsePBRRoughnessTexture)
  VEXARIS_SOURCE_SWITCH(UsePBRAOTexture)
  VEXARIS_SOURCE_SWITCH(UsePBREmissiveTexture)
  VEXARIS_SOURCE_SWITCH(UseVertexColor)
  VEXARIS_SOURCE_SWITCH(UseColorClipping)
  VEXARIS_SOURCE_SWITCH(UseAlphaCutoff)
#undef VEXARIS_SOURCE_SWITCH
  // Switches whose defines decide which samplers the programs use: the standard entries (and so
  // the sampler declarations) follow at once, whatever order the switches are set in.
#define VEXARIS_SOURCE_SAMPLER_SWITCH(Name)                             \
  bool Name() { return DefaultMaterial()->Name(); }                     \
  void Set##Name(bool AValue) {                                         \
    DefaultMaterial()->Set##Name(AValue);                               \
    RefreshDefaultBitmaps();                                            \
  }
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseTexturing)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseDisplacementMapping)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseNormalMapping)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseSpecularMapping)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseDepthMap)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UseParallaxOcclusion)
  VEXARIS_SOURCE_SAMPLER_SWITCH(UsePBRSpecularTexture)
#undef VEXARIS_SOURCE_SAMPLER_SWITCH
  // These change the allowed standard entries, so the source re-declares them.
  bool UseTexture0() { return DefaultMaterial()->UseTexture0(); }
  void SetUseTexture0(bool AValue);
  bool Shadows() { return DefaultMaterial()->Shadows(); }
  void SetShadows(bool AValue);
  TVexarisShadowMethod ShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
  void SetShadowMethod(TVexarisShadowMethod AValue);
  bool Reflections() { return DefaultMaterial()->Reflections(); }
  void SetReflections(bool AValue);
  bool Refractions() { return DefaultMaterial()->Refractions(); }
  void SetRefractions(bool AValue);
  bool Environment() { return DefaultMaterial()->Environment(); }
  void SetEnvironment(bool AValue);

  // ---- images ----
  // The bitmaps of the entries "Texture0", "NormalMapTexture", "DisplacementMapTexture". A missing
  // entry raises "<name> not activated in material" (nullptr while designing).
  TVexarisTextureBitmap* Texture();
  void SetTexture(const TBitmap* AValue);
  TVexarisTextureBitmap* NormalMap();
  void SetNormalMap(const TBitmap* AValue);
  TVexarisTextureBitmap* DisplacementMap();
  void SetDisplacementMap(const TBitmap* AValue);
  TPointF GetTextureTiling(int AIndex);
  void SetTextureTiling(int AIndex, const TPointF& AValue);

  // ---- pass inputs (keys are sampler names; controllers are not owned) ----
  // A connected component feeds the material when it implements IVexarisMaterialPass.
  TComponent* DepthPass() const { return GetInput("DepthTexture"); }
  void SetDepthPass(TComponent* AValue);
  TComponent* ReflectionPass() const { return GetInput("ReflectionTexture"); }
  void SetReflectionPass(TComponent* AValue) { SetInput("ReflectionTexture", AValue); }
  TComponent* RefractionPass() const { return GetInput("RefractionTexture"); }
  void SetRefractionPass(TComponent* AValue) { SetInput("RefractionTexture", AValue); }
  TComponent* EnvironmentPass() const { return GetInput("EnvironmentTexture"); }
  void SetEnvironmentPass(TComponent* AValue) { SetInput("EnvironmentTexture", AValue); }
  TComponent* GetShadowMapPass(int AIndex) const;
  void SetShadowMapPass(int AIndex, TComponent* AValue);
  TComponent* MainShadowMapPass() const { return GetShadowMapPass(0); }
  void SetMainShadowMapPass(TComponent* AValue) { SetShadowMapPass(0, AValue); }
  const std::map<std::string, TComponent*>& Inputs() const { return FInputs; }
  // Changes whenever an input is set or dropped.
  std::uint64_t InputsVersion() const { return FInputsVersion; }

  // ---- user code ----
  // The user lines of the vertex function and the surface function; writing regenerates.
  std::vector<std::string> VertexShader();
  void SetVertexShader(const std::vector<std::string>& ALines);
  std::vector<std::string> SurfaceShader();
  void SetSurfaceShader(const std::vector<std::string>& ALines);

  // The user code of both programs: streamed as lists of lines.
  void DefineProperties(TFiler& AFiler) override;

  // ---- behaviours ----
  TVexarisMaterialBehaviourCollection* Behaviours();
  void SetBehaviours(const TVexarisMaterialBehaviourCollection* AValue);
  bool MaterialBehaviourAttached(TVexarisMaterialBehaviour* ABehaviour);
  int IndexOfMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour);
  void AttachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour);
  void DetachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour);
  void ClearMaterialsBehaviours();

  // ---- bitmap pool ----
  TVexarisBitmapPool* Bitmaps();
  void SetBitmaps(const TVexarisBitmapPool* AValue);
  // The pool as form streaming reaches it: one a read fills is kept as read when the read ends
  // (Loaded declares the standard entries only for a text that holds no pool).
  TVexarisBitmapPool* StreamedBitmaps();
  TVexarisTextureBitmap* FindBitmapByName(const std::string& AName);
  TVexarisBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName);
  virtual TVexarisBitmapPoolEntry* AddBitmap(const std::string& AName, TPixelFormatEx AInternalFormat,
                                             TPixelFormatEx AFormat, TVexarisTextureDataType ADataType,
                                             bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
                                             TContextShaderKind AShaderKind, TVexarisTextureKind AKind);
  void RemoveBitmap(const std::string& AName);
  void UpdateDefaultBitmaps() { RefreshDefaultBitmaps(); }
  virtual void RefreshDefaultBitmaps();
  // Pushes the bitmap pool into the material's texture pool.
  virtual void DoBitmapPoolUpdate();

  // ---- definitions ----
  // nullptr unless ADef is a material definition.
  static TVexarisDefaultMaterialSource* CreateFromDefinition(TComponent* AOwner, TCustomDef* ADef);
  virtual void LoadFromDefinition(TCustomDef* ADef);
  virtual void StoreToDefinition(TCustomDef* ADef);
  // The nearest model up the owner chain; set by the model side (nullptr when none).
  virtual TComponent* FindModel();

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // What it refers to (pass inputs, behaviours) is linked; a class of a program's own hears.
  bool HearsOwner() const override;
  void Loaded() override;
  virtual void DeclareDefaultBitmaps();
  virtual void DoContextReset();
  void CreateBitmapPool();
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  // The bitmap of entry AName; a missing entry raises AMessage outside design time.
  TVexarisTextureBitmap* MapBitmap(const std::string& AName, const std::string& AMessage);
  // Copies AValue into that entry's bitmap; fails like MapBitmap (nothing at design time).
  void AssignMapBitmap(const std::string& AName, const std::string& AMessage, const TBitmap* AValue);

private:
  TComponent* GetInput(const std::string& AKey) const;
  void SetInput(const std::string& AKey, TComponent* AValue);
  // The standard entries stand in one fixed order among the places they hold (the user's and a
  // variant's own entries keep theirs), so the same switches declare the samplers in the same order whatever
  // order they were switched on in.
  void OrderDefaultBitmaps();

  std::unique_ptr<TVexarisBitmapPool> FBitmaps;
  // The specular and parallax maps the default declaration made itself (not a variant's own):
  // only those go when their switch goes off.
  bool FDeclaredSpecularMap = false, FDeclaredPOMMap = false;
  std::map<std::string, TComponent*> FInputs;
  std::uint64_t FInputsVersion = 0;
  int FContextResetOvrId = 0;
  bool FMaterialMade = false;
  bool FDestroying = false;
  bool FBitmapsRead = false;
};

// The model search the source uses when loading behaviour references. The model side sets it
// (scene objects sit above the materials); unset, sources find no model.
using TVexarisFindModelProc = TComponent* (*)(TComponent* ASource);
void SetVexarisFindModelProc(TVexarisFindModelProc AProc);

// Shows the text of a failed shader build in design mode (title, message) after it is logged.
// The log window of the utility dialogs sets it (it sits above the materials); unset, the error
// is only logged.
using TVexarisShaderErrorProc = void (*)(const std::string& ATitle, const std::string& AMessage);
void SetVexarisShaderErrorProc(TVexarisShaderErrorProc AProc);

// Registers the source class with the class registry; the finalisation unregisters it.
void InitializeDefaultMaterialUnit();
void FinalizeDefaultMaterialUnit();

}  // namespace Vexaris
