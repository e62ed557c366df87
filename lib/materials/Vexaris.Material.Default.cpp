/*
 * Turns a material's settings into a pair of GLSL shader texts and keeps the compiled programs for
 * them. Switches add or remove preprocessor defines on a vertex and a fragment builder, then mark
 * the texts stale; the texts are made later, when a source is read or programs are registered.
 * Registration compares the new texts with the registered pair and with pairs kept from earlier,
 * and compiles only when neither matches. Plain values such as colours and intensities go into a
 * uniform block instead and leave the texts alone. AfterConstruction must run before the switches
 * have builders to act on.
 */
#include "materials/Vexaris.Material.Default.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string_view>

#include "context/Vexaris.Context.h"
#include "gfx/ShaderManager.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

// The default material: construction, switches and defines, program generation and registration.

namespace Vexaris {

namespace {

// Pre-incremented by the constructor, so the first material gets number 1. Being atomic, it gives
// two materials built on different threads different numbers, which matters because the number
// forms the registered shader names.
std::atomic<std::uint64_t> GMaterialNumber{0};

float Clamp(float AValue, float ALow, float AHigh) { return std::min(std::max(AValue, ALow), AHigh); }

TVector3D ToVector(const TAlphaColorF& A) { return TVector3D::Create(A.R, A.G, A.B, A.A); }
TAlphaColorF ToColor(const TVector3D& V) { return TAlphaColorF::Create(V.X, V.Y, V.Z, V.W); }

// Compares the code and the variable list, since two sources with equal text can still bind their
// samplers to different indices. The size check comes first so that the loop can index both lists
// with one counter.
bool SameSource(const TContextShaderSource& A, const TContextShaderSource& B) {
  if (A.Arch != B.Arch || A.Code != B.Code || A.Variables.size() != B.Variables.size()) return false;
  for (std::size_t I = 0; I < A.Variables.size(); ++I) {
    const auto& X = A.Variables[I];
    const auto& Y = B.Variables[I];
    if (X.Name != Y.Name || X.Kind != Y.Kind || X.Index != Y.Index || X.Size != Y.Size) return false;
  }
  return true;
}

}  // namespace

// These strings are the sampler names that ChannelOfSamplerName searches, so a change here changes
// both directions. A value outside the listed cases falls through to "UserTexture".
const char* SamplerNameOfChannel(TColorChannelDef AChannel) {
  switch (AChannel) {
    case TColorChannelDef::Diffuse: return "Texture0";
    case TColorChannelDef::Ambient: return "AmbientTexture";
    case TColorChannelDef::Emissive: return "EmissiveTexture";
    case TColorChannelDef::Specular: return "SpecularMapTexture";
    case TColorChannelDef::Normal: return "NormalMapTexture";
    case TColorChannelDef::Opacity: return "OpacityTexture";
    case TColorChannelDef::Reflection: return "ReflectionTexture";
    case TColorChannelDef::Refraction: return "RefractionTexture";
    case TColorChannelDef::Environment: return "EnvironmentTexture";
    case TColorChannelDef::Lightmap: return "LightMap";
    case TColorChannelDef::Displacement: return "DisplacementMapTexture";
    case TColorChannelDef::Metalness: return "MetalnessTexture";
    case TColorChannelDef::Roughness: return "RoughnessTexture";
    case TColorChannelDef::AO: return "AmbientOcclusionTexture";
    case TColorChannelDef::HeightMap: return "HeightMap";
    case TColorChannelDef::POM: return "POMTexture";
    case TColorChannelDef::Depth: return "DepthTexture";
    case TColorChannelDef::UserSpecific: return "UserTexture";
  }
  return "UserTexture";
}

// Inverts SamplerNameOfChannel by trying the channels in numeric order, which keeps the names in
// one place. The match is exact and case-sensitive: "Texture0" gives Diffuse, while "texture0", an
// empty string or an unknown name gives UserSpecific.
TColorChannelDef ChannelOfSamplerName(const std::string& AName) {
  for (int I = 0; I < ColorChannelDefCount; ++I) {
    const auto C = static_cast<TColorChannelDef>(I);
    if (AName == SamplerNameOfChannel(C)) return C;
  }
  return TColorChannelDef::UserSpecific;
}

// ---- construction ------------------------------------------------------------------------------

TVexarisDefaultMaterial::TVexarisDefaultMaterial(TVexarisDefaultMaterialSource* ASource)
    : FSource(ASource), FBlock(TVexarisShaderData::Create()), FInstanceNumber(++GMaterialNumber) {
  // The texture pool is later built on this reference object, so it has to exist before
  // ResetTexturePool first runs.
  FRef = std::make_unique<TVexarisDefaultMaterialRef>(this);
  FStopWatch = std::chrono::steady_clock::now();
  const double Now = NowSeconds();
  Block().TimeInfo = TVector3D::Create(float(Now), float(Now), float(Now), 0);
  FNormalIntensity = 1.0f;
  FInverseNormalMapping = false;
  Block().PassData.NormalIntensity = 1.0f;
  Block().PassData.ParallaxLevels = 16;
  Block().PassData.PBRMetallic = 0.25f;
  Block().PassData.PBRRoughness = 0.75f;
  Block().PassData.PBRAO = 1.0f;
}

TVexarisDefaultMaterial::~TVexarisDefaultMaterial() {
  // The stages and the programs linked from them go with the material: a program left behind
  // would keep the address of this material's block.
  try {
    // The context argument is ignored by the callee, so null will do. This runs before FBehaviours
    // is reset because the behaviours still have to be told that the program is going. Exceptions
    // are swallowed, as one leaving a destructor would end the process.
    UnregisterShaderPrograms(nullptr);
  } catch (const std::exception&) {
  }
  FBehaviours.reset();
  FTextures.reset();
  FVSNode.reset();
  FFSNode.reset();
}

// The constructor creates no builders, pool or behaviour collection; they come from here, so this
// has to be called once the object is built.
void TVexarisDefaultMaterial::AfterConstruction() { PrepareShaders(); }

// Steady clock seconds only ever move forward but count from an arbitrary start, so they are good
// for differences and not for the time of day.
double TVexarisDefaultMaterial::NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The pool and the behaviour collection come first because generating the texts reads both. A
// repeated call empties the pool and replaces both builders, but keeps the existing behaviours.
// While the vertex text is made for the first time the fragment builder is still null, which is
// why the define helpers skip a missing builder.
void TVexarisDefaultMaterial::PrepareShaders() {
  ResetTexturePool();
  if (!FBehaviours) FBehaviours = std::make_unique<TVexarisMaterialBehaviourCollection>(this);
  CreateVertexShaderNode();
  UpdateVertexShader();
  CreateFragmentShaderNode();
  UpdateFragmentShader();
}

void TVexarisDefaultMaterial::CreateVertexShaderNode() {
  // This flag asks for programs to be registered again; RegisterShaderPrograms clears it.
  FUpdateShaderProgram = true;
  FVSNode = std::make_unique<TVexarisGLSLVertexShader>(this);
}

void TVexarisDefaultMaterial::CreateFragmentShaderNode() {
  FUpdateShaderProgram = true;
  FFSNode = std::make_unique<TVexarisGLSLFragmentShader>(this);
}

// ---- generation --------------------------------------------------------------------------------

void TVexarisDefaultMaterial::ApplyShadingDefine(TVexarisNodeBuilder* ABuilder) const {
  // A null builder is allowed because MaterialChanged passes both builders on unchecked.
  if (!ABuilder) return;
  // Leaves at most one of the three defines set. For model 2, PHONG is removed, BLINNPHONG added
  // and PBR removed; for model 0 the null argument removes all three. A model outside 0 to 3
  // leaves the defines as they were.
  auto Only = [&](const char* AOn) {
    for (const char* D : {"PHONG", "BLINNPHONG", "PBR"})
      if (AOn && std::string(D) == AOn) ABuilder->AddDefine(D);
      else ABuilder->RemoveDefine(D);
  };
  switch (FBlock.ShadingModel) {
    case 0: Only(nullptr); break;
    case 1: Only("PHONG"); break;
    case 2: Only("BLINNPHONG"); break;
    case 3: Only("PBR"); break;
    default: break;
  }
}

void TVexarisDefaultMaterial::CreateVertexShaderSource() {
  // Sampler indices restart at 0 for each generation; the call below advances this field, leaving
  // it at the number of variables listed.
  FVSVarIndex = 0;
  RequireTexturing();
  FVSNode->AddDefine("CLIPPINGPLANE");
  ApplyShadingDefine(FVSNode.get());
  // Must come before ToString: it refills the builder's texture uniform section, which has to be
  // up to date when the text is taken. The same holds for the defines set above.
  TContextShaderVariables Vars = DoGetTextureShaderVariables(0, FVSVarIndex);
  FVSShaderSource = TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(FVSNode->ToString()),
                                         std::move(Vars));
}

void TVexarisDefaultMaterial::CreateFragmentShaderSource() {
  FFSVarIndex = 0;
  // PrepareShaders gets here without passing through EnsureShaderSources, so the shadow lights are
  // refreshed here as well, before the text is taken.
  RefreshShadowMapLights();
  RequireTexturing();
  FFSNode->AddDefine("CLIPPINGPLANE");
  ApplyShadingDefine(FFSNode.get());
  TContextShaderVariables Vars = DoGetTextureShaderVariables(1, FFSVarIndex);
  FFSShaderSource = TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(FFSNode->ToString()),
                                         std::move(Vars));
}

void TVexarisDefaultMaterial::UpdateVertexShader() {
  // Without a builder there is nothing to generate, and the earlier source stays as it is.
  if (!FVSNode) return;
  CreateVertexShaderSource();
  if (FBehaviours)
    for (int I = 0; I < FBehaviours->Count(); ++I)
      FBehaviours->Items(I)->OnUpdateShader(FVSNode.get(), TContextShaderKind::VertexShader);
  // Behaviours may change the tree they are handed in ways it cannot show: with any, unknown.
  SetKeepsVerticesInPlace(FVSNode->PlacesVerticesAsBuilt() && (!FBehaviours || FBehaviours->Count() == 0));
  FUpdateShaderProgram = true;
}

void TVexarisDefaultMaterial::UpdateFragmentShader() {
  if (!FFSNode) return;
  CreateFragmentShaderSource();
  if (FBehaviours)
    for (int I = 0; I < FBehaviours->Count(); ++I)
      FBehaviours->Items(I)->OnUpdateShader(FFSNode.get(), TContextShaderKind::PixelShader);
  FUpdateShaderProgram = true;
}

void TVexarisDefaultMaterial::EnsureShaderSources() {
  // Shadow lights can change without a setter of this material being called, so they are polled on
  // each request, and a reported change makes the texts stale.
  if (RefreshShadowMapLights()) FSourcesStale = true;
  if (!FSourcesStale) return;
  // Cleared before generating, not after: if a behaviour calls MaterialChanged during the update,
  // the flag is set again and the next request generates once more instead of losing the change.
  FSourcesStale = false;
  ++FGenerationCount;
  UpdateVertexShader();
  UpdateFragmentShader();
}

// The reference is to a member that the next generation overwrites, so copy the source if it must
// outlast a later change.
const TContextShaderSource& TVexarisDefaultMaterial::VertexShaderSource() {
  EnsureShaderSources();
  return FVSShaderSource;
}

const TContextShaderSource& TVexarisDefaultMaterial::FragmentShaderSource() {
  EnsureShaderSources();
  return FFSShaderSource;
}

void TVexarisDefaultMaterial::MaterialChanged() {
  // Coalesced: the texts are generated once, at the next draw or read. The shading define is
  // set at once, so the builders' defines always tell the current model.
  ApplyShadingDefine(FVSNode.get());
  ApplyShadingDefine(FFSNode.get());
  // Done now and not only at generation, so that UseTexturing and the textured switches already
  // answer correctly when DoChange notifies others.
  RequireTexturing();
  FSourcesStale = true;
  FUpdateShaderProgram = true;
  DoChange();
}

void TVexarisDefaultMaterial::UpdateShaderProgram() {
  FUpdateShaderProgram = true;
  MaterialChanged();
}

TComponent* TVexarisDefaultMaterial::BehaviourLinkHolder() const { return FSource; }

// Kinds other than VertexShader get the fragment builder. The result is null until the builders
// are created and dangles once PrepareShaders replaces them.
TVexarisNodeBuilder* TVexarisDefaultMaterial::BehaviourBuilder(TContextShaderKind AKind) {
  if (AKind == TContextShaderKind::VertexShader) return FVSNode.get();
  return FFSNode.get();
}

void TVexarisDefaultMaterial::SetBehaviours(const TVexarisMaterialBehaviourCollection* AValue) {
  // The material keeps its own collection object and only takes over the contents. Passing null
  // changes nothing; it does not clear the list.
  if (FBehaviours && AValue) FBehaviours->Assign(AValue);
}

// An explicit name wins over the entry's display name. The pool array passes no entry, since it
// stands for several textures, and then the node keeps its default texture kind.
std::unique_ptr<TVexarisGLSLTextureUniformNode> TVexarisDefaultMaterial::CreateTextureUniformNode(
    TVexarisNodeBuilder* ABuilder, const TVexarisTexturePoolEntry* AEntry, const std::string& AName) const {
  auto Node = std::make_unique<TVexarisGLSLTextureUniformNode>(ABuilder);
  if (AEntry) Node->TextureKind = AEntry->TextureKind();
  if (!AName.empty()) Node->SetId(AName);
  else if (AEntry) Node->SetId(AEntry->DisplayName());
  return Node;
}

// Rebuilds one stage's sampler declarations and returns the matching variables, numbered from
// AIndex. Say the pool declares as an array and the stage has a plain entry, a dynamic one named
// "Noise" and another plain one. The variables are PoolTexture[0] at 0, Noise at 1 and
// PoolTexture[1] at 2, while the section gets two nodes: Noise and PoolTexture[2].
TContextShaderVariables TVexarisDefaultMaterial::DoGetTextureShaderVariables(int AKind, int& AIndex) {
  if (AKind != 0 && AKind != 1)
    throw Exception("TVexarisDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
  TVexarisNodeBuilder* Builder = AKind == 0 ? static_cast<TVexarisNodeBuilder*>(FVSNode.get()) : FFSNode.get();
  TVexarisCompositeNode* Section = nullptr;
  if (Builder && Builder->Globals() && Builder->Globals()->Uniforms())
    Section = Builder->Globals()->Uniforms()->Textures();
  if (!Section) throw Exception("texture node not found in uniform globals");
  // Each generation starts from an empty section, otherwise samplers from the previous run would
  // be declared twice.
  Section->Clear();
  TContextShaderVariables Result;
  if (!FTextures) return Result;
  // The cast relies on the vertex stage being 0 and the pixel stage 1 in TContextShaderKind, in
  // line with the builder choice above.
  const auto Kind = static_cast<TContextShaderKind>(AKind);
  const bool AsArray = FTextures->DeclareAsArray();
  int J = 0;
  for (int I = 0; I < FTextures->Count(); ++I) {
    TVexarisTexturePoolEntry* E = FTextures->Entries(I);
    if (E->ShaderKind() != Kind) continue;
    if (!AsArray || E->IsDynamic() || E->IgnoreInArray()) {
      // A sampler cannot be declared without a name, so such an entry is left out and uses up no
      // index. Array entries need no name, as they are addressed by position.
      if (E->DisplayName().empty()) continue;
      Section->Add(CreateTextureUniformNode(Builder, E, std::string()));
      Result.emplace_back(E->DisplayName(), TContextShaderVariableKind::Texture, AIndex, 0);
      ++AIndex;
    } else {
      Result.emplace_back(Format("PoolTexture[%d]", {J}), TContextShaderVariableKind::Texture, AIndex, 0);
      ++AIndex;
      ++J;
    }
  }
  if (AsArray) {
    // One declaration covers all J array entries. GLSL has no zero-length arrays, so a fragment
    // stage without array entries declares a length of 1; no variable is listed for it and the
    // count below stays 0.
    if (J > 0) Section->Add(CreateTextureUniformNode(Builder, nullptr, Format("PoolTexture[%d]", {J})));
    else if (AKind == 1) Section->Add(CreateTextureUniformNode(Builder, nullptr, "PoolTexture[1]"));
    Block().Material._PoolTextures = J;
  } else {
    Block().Material._PoolTextures = 0;
  }
  return Result;
}

// ---- registration ------------------------------------------------------------------------------

void TVexarisDefaultMaterial::UnregisterShaderPrograms(TContext3D*) {
  // Freeing a stage frees the programs linked from it (the context sees to that); the behaviours'
  // blocks can only sit on the program the block was registered with last.
  if (FRegisteredProgram && FBehaviours) FBehaviours->ProgramReleased(FRegisteredProgram);
  // These three refer to the program that goes away with the stages, so they are cleared before
  // the stages are unregistered.
  FRegisteredProgram = nullptr;
  FBlockEntry = nullptr;
  FPushedProgram = nullptr;
  // The members are nulled before the calls, so code reached during unregistering cannot find a
  // stage that is being freed through this material.
  TContextShader* VS = FVertexShader;
  TContextShader* PS = FPixelShader;
  FVertexShader = FPixelShader = nullptr;
  TShaderManager::UnregisterShader(VS);
  TShaderManager::UnregisterShader(PS);
  // Kept pairs own their stages and are no longer held by the shader manager, so dropping the list
  // is what releases them.
  FKeptPrograms.clear();
}

// A quick filter over the code bytes of both texts. The factor 31 makes the order count, so
// swapped texts normally give another key, and overflow simply wraps. Variables are not included
// and different texts may collide, so an equal key is always confirmed with SameSource.
std::size_t TVexarisDefaultMaterial::SourcesKey() const {
  const auto Of = [](const TContextShaderCode& ACode) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(ACode.data()), ACode.size()));
  };
  return Of(FVSShaderSource.Code) * 31 + Of(FFSShaderSource.Code);
}

// Takes the current pair out of the shader manager and files it under FRegisteredKey, so it must
// run before that key is overwritten. If only one stage can be extracted, it is released on
// return, since half a pair cannot be reused.
void TVexarisDefaultMaterial::KeepRegisteredPair() {
  if (!FVertexShader || !FPixelShader) return;
  TKeptProgram R{FRegisteredKey, TShaderManager::ExtractShader(FVertexShader), TShaderManager::ExtractShader(FPixelShader)};
  FVertexShader = FPixelShader = nullptr;
  if (!R.VS || !R.PS) return;  // not ours any more: nothing to keep
  FKeptPrograms.push_back(std::move(R));
}

// Suppose lighting is switched on and off again with a registration each time. Text A is compiled,
// then A is kept and B compiled, then B is kept and A taken back from the list. FRegistrationCount
// ends at 2, not 3.
void TVexarisDefaultMaterial::RegisterShaderPrograms(TContext3D*) {
  FErrorOnBuildingShader = false;
  EnsureShaderSources();
  const std::size_t Key = SourcesKey();
  // The cheap key comparison runs first and the full one settles it. The null checks matter
  // because FRegisteredKey keeps its old value after UnregisterShaderPrograms has cleared the
  // stages.
  auto Same = [&](std::size_t AKey, const TContextShader* AVS, const TContextShader* APS) {
    return AKey == Key && AVS && APS && SameSource(AVS->GetSourceByArch(TContextShaderArch::GLSL), FVSShaderSource) &&
           SameSource(APS->GetSourceByArch(TContextShaderArch::GLSL), FFSShaderSource);
  };
  // Texts that came out as registered (a pool refresh that changed nothing) keep their programs.
  if (Same(FRegisteredKey, FVertexShader, FPixelShader)) {
    FUpdateShaderProgram = false;
    return;
  }
  KeepRegisteredPair();
  FRegisteredKey = Key;
  // Texts drawn before take back their compiled stages and linked programs.
  for (auto It = FKeptPrograms.begin(); It != FKeptPrograms.end(); ++It) {
    if (!Same(It->Key, It->VS.get(), It->PS.get())) continue;
    // Moved out before the erase, which would otherwise destroy the stages. The erase also
    // invalidates the iterator, so the loop must be left by the return below and not continued.
    TKeptProgram R = std::move(*It);
    FKeptPrograms.erase(It);
    FVertexShader = TShaderManager::RegisterShader(std::move(R.VS));
    FPixelShader = TShaderManager::RegisterShader(std::move(R.PS));
    FUpdateShaderProgram = false;
    return;
  }
  char Name[32];
  // Sixteen hex digits and the terminator fit well within the 32 bytes. Material 1 registers
  // "default-0000000000000001.fvs" and the same name with ".fps"; later texts of this material
  // reuse these names, the earlier pair having been extracted first.
  std::snprintf(Name, sizeof Name, "%016llX", static_cast<unsigned long long>(FInstanceNumber));
  FVertexShader = TShaderManager::RegisterShaderFromData(Format("default-%s.fvs", {std::string(Name)}),
                                                         TContextShaderKind::VertexShader, "", {FVSShaderSource});
  FPixelShader = TShaderManager::RegisterShaderFromData(Format("default-%s.fps", {std::string(Name)}),
                                                        TContextShaderKind::PixelShader, "", {FFSShaderSource});
  ++FRegistrationCount;
  FUpdateShaderProgram = false;
}

void TVexarisDefaultMaterial::RegisterUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram) {
  if (!AProgram) return;
  // The program gets the address of FBlock, not a copy made here, so the block must stay where it
  // is for as long as the program can use it.
  FBlockEntry = AProgram->RegisterUniformBuffer("ShaderData", &FBlock, sizeof(TVexarisShaderData));
  FRegisteredProgram = AProgram;
  if (FBehaviours)
    for (int I = 0; I < FBehaviours->Count(); ++I) FBehaviours->Items(I)->OnRegisterUniformBuffer(this, AContext, AProgram);
  // Read last, so that the version already covers the blocks the behaviours have just registered.
  FRegisteredBlocksVersion = AProgram->BlocksVersion();
}

// ---- value properties --------------------------------------------------------------------------

void TVexarisDefaultMaterial::SetShadingModel(TVexarisShadingModel AValue) {
  // Written first because ApplyShadingDefine takes the model from the block. The enum values must
  // stay 0 to 3 in the order that function expects.
  Block().ShadingModel = static_cast<std::int32_t>(AValue);
  ApplyShadingDefine(FVSNode.get());
  ApplyShadingDefine(FFSNode.get());
  MaterialChanged();
}

// The value setters from here to the end of this section do not call MaterialChanged: they alter
// numbers, not shader text, so nothing is regenerated. Out-of-range input is clamped without an
// error; a brightness of 12 is stored as 10 and -1 as 0.
void TVexarisDefaultMaterial::SetShadingIntensity(float AValue) { Block().ShadingIntensity = Clamp(AValue, 0, 10); }
void TVexarisDefaultMaterial::SetBrightness(float AValue) { Block().Brightness = Clamp(AValue, 0, 10); }

void TVexarisDefaultMaterial::SetMeasureTime(bool AValue) {
  FMeasureTime = AValue;
  // Switching on brings the time up to the present at once. Switching off leaves the last values
  // in the block.
  if (AValue) {
    const double Now = NowSeconds();
    Block().TimeInfo = TVector3D::Create(float(Now), float(Now), float(Now), 0);
  }
}

TAlphaColorF TVexarisDefaultMaterial::Emissive() const { return ToColor(FBlock.Material._Emissive); }
void TVexarisDefaultMaterial::SetEmissive(const TAlphaColorF& AValue) { Block().Material._Emissive = ToVector(AValue); }
TAlphaColorF TVexarisDefaultMaterial::Diffuse() const { return ToColor(FBlock.Material._Diffuse); }
void TVexarisDefaultMaterial::SetDiffuse(const TAlphaColorF& AValue) { Block().Material._Diffuse = ToVector(AValue); }
TAlphaColorF TVexarisDefaultMaterial::Ambient() const { return ToColor(FBlock.Material._Ambient); }
void TVexarisDefaultMaterial::SetAmbient(const TAlphaColorF& AValue) { Block().Material._Ambient = ToVector(AValue); }
TAlphaColorF TVexarisDefaultMaterial::Specular() const { return ToColor(FBlock.Material._Specular); }
void TVexarisDefaultMaterial::SetSpecular(const TAlphaColorF& AValue) { Block().Material._Specular = ToVector(AValue); }
TAlphaColorF TVexarisDefaultMaterial::ClippingColor() const { return ToColor(FBlock.Material._Clipping); }
void TVexarisDefaultMaterial::SetClippingColor(const TAlphaColorF& AValue) {
  Block().Material._Clipping = ToVector(AValue);
}
void TVexarisDefaultMaterial::SetShininess(float AValue) { Block().Material._Shininess = Clamp(AValue, 0, 100); }
void TVexarisDefaultMaterial::SetNormalIntensity(float AValue) { FNormalIntensity = Clamp(AValue, 0, 10); }
void TVexarisDefaultMaterial::SetParallaxLevels(int AValue) {
  // Keeps the level count between 4 and 256, so 0 or a negative number becomes 4.
  Block().PassData.ParallaxLevels = std::min(std::max(AValue, 4), 256);
}
void TVexarisDefaultMaterial::SetTonemappingExposure(float AValue) {
  Block().Material._ToneMapExp = Clamp(AValue, 0, 10);
}
void TVexarisDefaultMaterial::SetMetallicBias(float AValue) { Block().PassData.PBRMetallic = Clamp(AValue, 0, 1); }
void TVexarisDefaultMaterial::SetRoughnessBias(float AValue) { Block().PassData.PBRRoughness = Clamp(AValue, 0, 1); }
void TVexarisDefaultMaterial::SetAOBias(float AValue) { Block().PassData.PBRAO = Clamp(AValue, 0, 1); }

// ---- switches ----------------------------------------------------------------------------------

void TVexarisDefaultMaterial::SetDefines(std::initializer_list<const char*> ANames, bool AOn) {
  for (TVexarisNodeBuilder* B : {static_cast<TVexarisNodeBuilder*>(FVSNode.get()), static_cast<TVexarisNodeBuilder*>(FFSNode.get())}) {
    if (!B) continue;
    for (const char* N : ANames)
      if (AOn) B->AddDefine(N);
      else B->RemoveDefine(N);
  }
}

void TVexarisDefaultMaterial::SetFragmentDefines(std::initializer_list<const char*> ANames, bool AOn) {
  if (!FFSNode) return;
  for (const char* N : ANames)
    if (AOn) FFSNode->AddDefine(N);
    else FFSNode->RemoveDefine(N);
}

// False while either builder is missing, so getters built on it report off before
// AfterConstruction has run.
bool TVexarisDefaultMaterial::BothDefine(const char* AName) const {
  return FVSNode && FFSNode && FVSNode->Defined(AName) && FFSNode->Defined(AName);
}

bool TVexarisDefaultMaterial::FragmentDefines(const char* AName) const { return FFSNode && FFSNode->Defined(AName); }

// A sampling feature counts as on only when texturing is on in both stages as well.
bool TVexarisDefaultMaterial::TexturedFragmentDefine(const char* AName) const {
  return BothDefine("USE_TEXTURE") && FragmentDefines(AName);
}

void TVexarisDefaultMaterial::EnsureTexturing() {
  if (!BothDefine("USE_TEXTURE")) SetDefines({"USE_TEXTURE"}, true);
}

// Keeps the rule that a define which samples a texture never stands without USE_TEXTURE. A hit in
// either builder is enough, and the first one ends the search because EnsureTexturing sets both
// stages.
void TVexarisDefaultMaterial::RequireTexturing() {
  static const char* const Sampling[] = {"DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP", "SpecularMapTexture",
                                         "EMISSIVEMAP", "DEPTH", "POM", "PBR_TEX", "SHADOW", "REFLECTION",
                                         "REFRACTION", "ENVIRONMENT"};
  for (const TVexarisNodeBuilder* B : {static_cast<TVexarisNodeBuilder*>(FVSNode.get()), static_cast<TVexarisNodeBuilder*>(FFSNode.get())})
    for (const char* D : Sampling)
      if (B && B->Defined(D)) {
        EnsureTexturing();
        return;
      }
}

bool TVexarisDefaultMaterial::UseLighting() const { return BothDefine("LIGHTING"); }
void TVexarisDefaultMaterial::SetUseLighting(bool AValue) {
  FUpdateShaderProgram = true;
  SetDefines({"LIGHTING"}, AValue);
  MaterialChanged();
}

bool TVexarisDefaultMaterial::UseSpecular() const { return BothDefine("USE_SPECULAR"); }
void TVexarisDefaultMaterial::SetUseSpecular(bool AValue) {
  FUpdateShaderProgram = true;
  SetDefines({"USE_SPECULAR"}, AValue);
  MaterialChanged();
}

bool TVexarisDefaultMaterial::UseTexturing() const { return BothDefine("USE_TEXTURE"); }
void TVexarisDefaultMaterial::SetUseTexturing(bool AValue) {
  SetDefines({"USE_TEXTURE"}, AValue);
  // USE_TEXTURE0 is not in RequireTexturing's list, so it has to be removed here by hand. If a
  // listed define such as NORMALMAP is still set, MaterialChanged turns USE_TEXTURE straight back
  // on.
  if (!AValue) SetFragmentDefines({"USE_TEXTURE0"}, false);
  MaterialChanged();
}

bool TVexarisDefaultMaterial::UseTexture0() const { return TexturedFragmentDefine("USE_TEXTURE0"); }
void TVexarisDefaultMaterial::SetUseTexture0(bool AValue) {
  SetFragmentDefines({"USE_TEXTURE0"}, AValue);
  // Switching on brings texturing along, but switching off leaves USE_TEXTURE set, as other maps
  // may still need it.
  if (AValue) EnsureTexturing();
  MaterialChanged();
}

// The getter tests only the first define, while the setter switches the whole list in both stages:
// normal mapping sets NORMALMAP and BUMP but reads NORMALMAP. __VA_OPT__ drops the comma when
// there is just one define.
#define VEXARIS_TEXTURED_SWITCH(Name, First, ...)                                        \
  bool TVexarisDefaultMaterial::Name() const { return TexturedFragmentDefine(First); }   \
  void TVexarisDefaultMaterial::Set##Name(bool AValue) {                                 \
    SetDefines({First __VA_OPT__(, ) __VA_ARGS__}, AValue);                              \
    if (AValue) EnsureTexturing();                                     \
    MaterialChanged();                                                 \
  }
VEXARIS_TEXTURED_SWITCH(UseDisplacementMapping, "DISPLACEMENT")
VEXARIS_TEXTURED_SWITCH(UseNormalMapping, "NORMALMAP", "BUMP")
VEXARIS_TEXTURED_SWITCH(UseSpecularMapping, "SPECULARMAP")
VEXARIS_TEXTURED_SWITCH(UseEmissiveTexture, "EMISSIVEMAP")
VEXARIS_TEXTURED_SWITCH(UseDepthMap, "DEPTH")
#undef VEXARIS_TEXTURED_SWITCH

bool TVexarisDefaultMaterial::UseParallaxOcclusion() const { return FragmentDefines("POM"); }
// Needs no EnsureTexturing call, since POM is in RequireTexturing's list and MaterialChanged runs
// that check.
void TVexarisDefaultMaterial::SetUseParallaxOcclusion(bool AValue) {
  SetDefines({"POM"}, AValue);
  MaterialChanged();
}

// For features that concern the fragment stage alone; the vertex builder is not touched.
// SpecularMapTexture is the one define used here that RequireTexturing knows, so switching it on
// also brings in USE_TEXTURE.
#define VEXARIS_FRAGMENT_SWITCH(Name, Define)                                            \
  bool TVexarisDefaultMaterial::Name() const { return FragmentDefines(Define); }         \
  void TVexarisDefaultMaterial::Set##Name(bool AValue) {                                 \
    SetFragmentDefines({Define}, AValue);                                                \
    MaterialChanged();                                                                   \
  }
VEXARIS_FRAGMENT_SWITCH(UsePBRAlbedoTexture, "PBR_TEX_ALBEDO")
VEXARIS_FRAGMENT_SWITCH(UsePBRMetallicTexture, "PBR_TEX_METALLIC")
VEXARIS_FRAGMENT_SWITCH(UsePBRRoughnessTexture, "PBR_TEX_ROUGHNESS")
VEXARIS_FRAGMENT_SWITCH(UsePBRAOTexture, "PBR_TEX_AO")
VEXARIS_FRAGMENT_SWITCH(UsePBREmissiveTexture, "PBR_TEX_EMISSIVE")
VEXARIS_FRAGMENT_SWITCH(UsePBRSpecularTexture, "SpecularMapTexture")
VEXARIS_FRAGMENT_SWITCH(UseColorClipping, "USE_COLORCLIP")
#undef VEXARIS_FRAGMENT_SWITCH

bool TVexarisDefaultMaterial::UseVertexColor() const { return BothDefine("USE_VERTEXCOLOR"); }
void TVexarisDefaultMaterial::SetUseVertexColor(bool AValue) {
  SetDefines({"USE_VERTEXCOLOR"}, AValue);
  MaterialChanged();
}

bool TVexarisDefaultMaterial::UseAlphaCutoff() const { return FragmentDefines("USE_ALPHACUTOFF"); }
void TVexarisDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
  SetFragmentDefines({"USE_ALPHACUTOFF"}, AValue);
  // The block carries the on/off state as 1 or 0 next to the define, so both must change together.
  Block().Material._AlphaCutoff[0] = AValue ? 1.0f : 0.0f;
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetTonemapping(TVexarisTonemapping AValue) {
  FTonemapping = AValue;
  if (FFSNode) {
    // All tone mapping defines are removed first, so at most one remains. Values 1 to 10 map to
    // elements 0 to 9, so value 3 adds element 2; other values leave none set.
    for (const char* D : VexarisToneMappingDefines) FFSNode->RemoveDefine(D);
    const int I = static_cast<int>(AValue);
    if (I >= 1 && I <= 10) FFSNode->AddDefine(VexarisToneMappingDefines[I - 1]);
  }
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetShadows(bool AValue) {
  FShadows = AValue;
  if (AValue) {
    // The two method defines exclude each other, so one is set and the other removed each time.
    // This lets a change of method go through the same path.
    const bool Variance = FShadowMethod == TVexarisShadowMethod::VarianceShadowMapping;
    SetDefines({"SHADOW"}, true);
    SetDefines({"SHADOWMAPPING"}, !Variance);
    SetDefines({"VARIANCESHADOWMAPPING"}, Variance);
    if (!UseTexturing()) SetDefines({"USE_TEXTURE"}, true);
  } else {
    SetDefines({"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}, false);
  }
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetShadowMethod(TVexarisShadowMethod AValue) {
  FShadowMethod = AValue;
  // Reapplies the defines for the new method. With shadows off they stay cleared, and the method
  // is only remembered for the next time shadows are enabled.
  SetShadows(FShadows);
}

void TVexarisDefaultMaterial::SetDepthMapping(bool AValue) {
  FDepthMapping = AValue;
  SetDefines({"DEPTH"}, AValue);
  if (AValue && !UseTexturing()) SetDefines({"USE_TEXTURE"}, true);
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetReflections(bool AValue) {
  FReflections = AValue;
  SetDefines({"REFLECTION"}, AValue);
  if (AValue) {
    // Reflection and environment mapping exclude each other, so the field and the define are both
    // reset. Reflections and refractions may be on together. Switching reflections off does not
    // bring the environment back.
    FEnvironment = false;
    SetDefines({"ENVIRONMENT"}, false);
    if (!UseTexturing()) SetDefines({"USE_TEXTURE"}, true);
  }
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetRefractions(bool AValue) {
  FRefractions = AValue;
  SetDefines({"REFRACTION"}, AValue);
  if (AValue) {
    FEnvironment = false;
    SetDefines({"ENVIRONMENT"}, false);
    if (!UseTexturing()) SetDefines({"USE_TEXTURE"}, true);
  }
  MaterialChanged();
}

void TVexarisDefaultMaterial::SetEnvironment(bool AValue) {
  FEnvironment = AValue;
  SetDefines({"ENVIRONMENT"}, AValue);
  if (AValue) {
    // The reverse of the rule in SetReflections and SetRefractions: enabling the environment
    // clears both, fields and defines alike.
    FReflections = false;
    FRefractions = false;
    SetDefines({"REFLECTION", "REFRACTION"}, false);
    if (!UseTexturing()) SetDefines({"USE_TEXTURE"}, true);
  }
  MaterialChanged();
}

// Takes a snapshot of the defines, so a later switch shows in these flags only after another call.
// Displacement is read from the vertex builder and the rest from the fragment one; a missing
// builder leaves its flags unchanged.
void TVexarisDefaultMaterial::UpdateAllowedTextures() {
  if (FVSNode) FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
  if (FFSNode) {
    FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
    FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
    FAllowDepthTexture = FFSNode->Defined("DEPTH");
    FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
    FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
    FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
    // SHADOW alone is not enough; one of the two method defines must be set too, as SetShadows
    // does.
    FAllowShadowMapTexture =
        FFSNode->Defined("SHADOW") && (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
    FAllowSpecularMapTexture = FFSNode->Defined("SPECULARMAP") || FFSNode->Defined("SpecularMapTexture");
    FAllowPOMTexture = FFSNode->Defined("POM");
  }
}

// ---- pools -------------------------------------------------------------------------------------

TVexarisTexturePoolEntry* TVexarisDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
  if (!FTextures) return nullptr;
  for (int I = 0; I < FTextures->Count(); ++I)
    if (FTextures->Entries(I)->DisplayName() == AName) return FTextures->Entries(I);
  return nullptr;
}

void TVexarisDefaultMaterial::ResetTexturePool() {
  // An existing pool object is emptied and reused, so pointers to the pool itself stay valid.
  if (!FTextures) FTextures = std::make_unique<TVexarisTexturePool>(FRef.get());
  FTextures->Clear();
}

void TVexarisDefaultMaterial::LoadTexturePool(const TVexarisBitmapPool* ACollection) {
  // A missing source leaves the current entries alone, whereas an empty one clears them. The new
  // entries reach the shader declarations at the next generation, which this call does not
  // request.
  if (!ACollection || !FTextures) return;
  FTextures->Clear();
  for (int I = 0; I < ACollection->Count(); ++I) FTextures->Add()->Assign(ACollection->Entries(I));
}

}  // namespace Vexaris
