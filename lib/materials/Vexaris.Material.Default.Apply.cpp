/*
 * Runs the default material's work for one draw: settles which shader programs are needed, has
 * them bound, then fills the uniform block and binds the textures. ApplyShaders fixes the order,
 * and the steps after it rely on that order, since the pass steps read lookups refreshed just
 * before them and the block is pushed only after the last step. All steps write to one shared
 * block, FBlock, so a later step wins where two write the same field. Version numbers and stamps
 * let the rebuild, the lookups and the matrix step be skipped when nothing they depend on has
 * changed.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "context/Vexaris.Context.Texturing.h"
#include "context/Vexaris.Context.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/CachedCast.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

// The default material's draw step: registration when flagged, binding, and filling the block.

namespace Vexaris {

namespace {

IVexarisMaterialPass* PassOf(TComponent* AComponent) { return CachedCast<IVexarisMaterialPass>(AComponent); }

// n of "ShadowMapTexture<n>" when 0 <= n <= 7; -1 for another shadow name; -2 for other names.
int ShadowIndexOf(const std::string& AName) {
  // Searching backwards from position 0 can match only at the start, so this is a plain prefix
  // test.
  if (AName.rfind("ShadowMapTexture", 0) != 0) return -2;
  const std::string Rest = AName.substr(16);
  // Two digits at most keep atoi far from overflow: "ShadowMapTexture12" gets through here as 12
  // and becomes -1 at the range test, while "ShadowMapTexture07" gives 7.
  if (Rest.empty() || Rest.size() > 2 || !std::all_of(Rest.begin(), Rest.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return -1;
  const int N = std::atoi(Rest.c_str());
  return N <= 7 ? N : -1;
}

bool EnabledPass(IVexarisMaterialPass* APass, TVexarisMaterialPassKind AKind) {
  // A null pass counts as not enabled, so callers may hand in a lookup that found nothing.
  return APass && APass->MaterialPassEnabled() && APass->MaterialPassKind() == AKind;
}

TVector3D Corner(float AX, float AY, float AZ) { return TVector3D::Create(AX, AY, AZ, 1); }

// Shared by all materials. Null until a handler is set, which the failure path in ApplyShaders
// tests for.
TVexarisShaderErrorProc GShaderErrorProc = nullptr;

// GLSL identifiers are ASCII; no locale decides.
bool IdentifierChar(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}

// Whether a stage's text names AName anywhere but in its declaration ADeclaration (comments count
// as uses: the answer errs towards sending the member).
bool UsesBeyondDeclaration(const TContextShaderCode& ACode, std::string_view AName, std::string_view ADeclaration) {
  const std::string_view Text(reinterpret_cast<const char*>(ACode.data()), ACode.size());
  // Counts whole-word names and declarations apart; a name left over is a use. One "mat4
  // _ModelViewProjectionMatrix;" and one "_ModelViewProjectionMatrix * P" give 2 names against 1
  // declaration, so the answer is true. A declaration spaced differently counts as a name only,
  // which also gives true.
  std::size_t Names = 0, Declarations = 0;
  for (std::size_t At = Text.find(AName); At != std::string_view::npos; At = Text.find(AName, At + 1)) {
    const std::size_t End = At + AName.size();
    // The neighbours on both sides must not continue the identifier, so
    // "_ModelViewProjectionMatrixInverse" is not taken for the name. The bounds tests come first
    // because a match may touch either end of the text.
    if ((At > 0 && IdentifierChar(Text[At - 1])) || (End < Text.size() && IdentifierChar(Text[End])))
      continue;
    ++Names;
  }
  // Only the left side needs a test here: the declaration ends in a semicolon, so nothing can
  // prolong it.
  for (std::size_t At = Text.find(ADeclaration); At != std::string_view::npos; At = Text.find(ADeclaration, At + 1))
    if (At == 0 || !IdentifierChar(Text[At - 1])) ++Declarations;
  return Names > Declarations;
}

}  // namespace

void SetVexarisShaderErrorProc(TVexarisShaderErrorProc AProc) { GShaderErrorProc = AProc; }

// The inherited DoApply is called from inside ApplyShaders, once the programs are settled.
void TVexarisDefaultMaterial::DoApply(TContext3D* AContext) { ApplyShaders(AContext); }

// Returns true only when the set of shadow maps differs from the one the fragment builder has,
// which is the caller's sign to rebuild.
bool TVexarisDefaultMaterial::RefreshShadowMapLights() {
  if (!FFSNode) return false;
  const std::uint64_t Version = FSource ? FSource->InputsVersion() : 0;
  // The usual way out: same builder and same input version, so the inputs need no scan. A replaced
  // builder must be given its mask even if the inputs stayed the same.
  if (FShadowInputsBuilder == FFSNode.get() && FShadowInputsVersion == Version) return false;
  FShadowInputsBuilder = FFSNode.get();
  FShadowInputsVersion = Version;
  // The inputs ApplyShadowMaps binds: a material pass at a shadow name 0..7.
  std::uint8_t Lights = 0;
  if (FSource)
    for (const auto& [Name, Controller] : FSource->Inputs()) {
      // Each light sets the bit of its number: passes at ShadowMapTexture0 and ShadowMapTexture2
      // give 1 | 4 = 5.
      const int Shadow = ShadowIndexOf(Name);
      if (Shadow >= 0 && Controller && dynamic_cast<IVexarisMaterialPass*>(Controller))
        Lights = static_cast<std::uint8_t>(Lights | (1u << Shadow));
    }
  // Inputs may change without changing the mask, for instance when one pass replaces another under
  // the same name; the programs then stay as they are.
  if (Lights == FFSNode->ShadowMapLights()) return false;
  FFSNode->SetShadowMapLights(Lights);
  return true;
}

void TVexarisDefaultMaterial::ApplyShaders(TContext3D* AContext) {
  // A material first reached through its source's Material() (as a layer is) has its source's
  // standard textures declared before its programs are made: they sample them.
  if (FSource) FSource->DefaultMaterial();
  // A shadow map bound or unbound since the last draw changes the fragment program; a set of
  // maps drawn with before takes its program back from the recent pairs.
  if (RefreshShadowMapLights()) {
    // Both flags are raised before Register is worked out, so the rebuild happens in this draw and
    // not the next.
    FSourcesStale = true;
    FUpdateShaderProgram = true;
  }
  // Kept in a local because it is needed again after binding, where a fresh registration also
  // forces the block to be registered.
  const bool Register = FUpdateShaderProgram || FSourcesStale || !FVertexShader || !FPixelShader;
  if (Register) {
    RegisterShaderPrograms(AContext);
    // The registered stages are these texts.
    constexpr std::string_view MVP = "_ModelViewProjectionMatrix", Declared = "mat4 _ModelViewProjectionMatrix;";
    // Worked out only when the stages change. ApplyMatrices reads it to decide whether the
    // combined matrix counts as a changed part of the block.
    FStagesReadMVP = UsesBeyondDeclaration(FVSShaderSource.Code, MVP, Declared) ||
                     UsesBeyondDeclaration(FFSShaderSource.Code, MVP, Declared);
  }
  // While the flag is set a draw ends here, so the same build error is not reported at every
  // frame.
  if (FErrorOnBuildingShader) return;

  TShaderProgram* Program = nullptr;
  try {
    // Stages are compiled on first use by the platform.
    for (TContextShader* S : {FVertexShader, FPixelShader})
      if (S && S->Handle() == 0) TContextManager::InitializeShader(S);
    TCustomMaterial::DoApply(AContext);
    // Must follow the inherited apply: the program current at this point is the one that gets the
    // block registered and pushed below.
    Program = TVexarisContext::GetCurrentProgram();
  } catch (const std::exception& E) {
    // Only a source in design mode turns the failure into a log line and a callback. Otherwise,
    // and also without a source, the exception goes on to the caller.
    if (!FSource || !FSource->ComponentState().Contains(csDesigning)) throw;
    const std::string Name = FSource->Name().empty() ? std::string("?") : FSource->Name();
    const std::string Title =
        Format("%s - failed to compile shader ...", {Format("%s (%s)", {Name, std::string("TVexarisDefaultMaterialSource")})});
    Log::d(Title + ": " + E.what());
    FErrorOnBuildingShader = true;
    // Set first: the window may run the message loop, which may draw this material again.
    if (GShaderErrorProc) GShaderErrorProc(Title, E.what());
    return;
  }

  auto* Context = CachedCast<TVexarisContext>(AContext);
  // The block goes with the program: a newly linked program (also one the context made again, or
  // one that lost its blocks) gets it registered.
  if (Program && (Register || Program != FRegisteredProgram || Program->BlocksVersion() != FRegisteredBlocksVersion))
    RegisterUniformBuffers(AContext, Program);
  // With another kind of context the programs are bound and the block is registered, but nothing
  // is filled or pushed.
  if (!Context) return;
  RefreshDrawLookups();

  // Behaviours go first, so a field that both a behaviour and a later step write ends up with the
  // step's value.
  ApplyBehaviours(Context);
  if (FMeasureTime) ApplyTimeInfo(Context);
  ApplyMatrices(Context);
  ApplyPoolTextures(Context);
  ApplyPassInputs(Context);
  ApplyShadowMaps(Context);
  ApplyReflection(Context);
  ApplyRefraction(Context);
  ApplyDepthPass(Context);
  // Has to stay after ApplyReflection: both write ReflectTextureMatrix, and with both active the
  // environment's matrix is the one that remains.
  ApplyEnvironment(Context);
  ApplyLights(Context);
  ApplyFog(Context);
  if (Program) {
    // Pushed to this program last: outside the bytes written since, its GPU block is equal.
    if (FBlockEntry && Program == FPushedProgram && Program == FRegisteredProgram &&
        Program->BlocksVersion() == FRegisteredBlocksVersion) {
      // The span covers what was written since the last push. If another program was pushed in
      // between, this program's GPU copy is older than the span tells, and the test above fails.
      FBlockEntry->ChangedSpanKnown = true;
      FBlockEntry->ChangedFirst = FChangedFirst;
      FBlockEntry->ChangedEnd = FChangedEnd;
    }
    Program->PushUniformBuffers();
    FPushedProgram = Program;
    // An empty span, with its first byte beyond its end, ready to be widened by the next writes.
    // It is reset only after the push, as the push still needs the old one.
    FChangedFirst = sizeof(TVexarisShaderData);
    FChangedEnd = 0;
  }
}

void TVexarisDefaultMaterial::ApplyBehaviours(TVexarisContext* AContext) {
  if (!FBehaviours) return;
  // Runs in collection order, so of two behaviours that write the same field the later one wins.
  for (int I = 0; I < FBehaviours->Count(); ++I) FBehaviours->Items(I)->Apply(this, AContext);
}

void TVexarisDefaultMaterial::ApplyTimeInfo(TVexarisContext*) {
  TVector3D T = FBlock.TimeInfo;
  // The previous time must be saved before Y is overwritten: with Y at 10.00 and the clock at
  // 10.02, Z becomes 10.00 and Y 10.02. X is left alone, and W gets the seconds since FStopWatch.
  T.Z = T.Y;
  T.Y = static_cast<float>(NowSeconds());
  T.W = static_cast<float>(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStopWatch).count());
  Put(FBlock.TimeInfo, T);
}

void TVexarisDefaultMaterial::ApplyMatrices(TVexarisContext* AContext) {
  const TMatrix3D& M = AContext->CurrentMatrix();
  // A draw without instances gets one, placed by the current matrix. This comes before the early
  // return below, which would otherwise skip it.
  if (AContext->InstanceCount() <= 0) AContext->SetInstances(1, &M);
  // The scalars the step reads; the matrices and boundaries are known unchanged from the stamp.
  TMatrixInputs In{};
  In.ViewSize = TVector3D::Create(float(AContext->Width()), float(AContext->Height()), AContext->NearPlane(),
                                  AContext->FarPlane());
  if (AContext->IsClippingPlaneActive(0)) {
    // Options is a bit set: 1 for an active clipping plane, 2 for translucent rendering, 3 for
    // both.
    In.Options |= 1;
    In.ClippingPlane = AContext->GetClippingPlane(0)->Plane.AsVector3D();
  } else {
    // Zeros replace the plane an earlier draw may have left in the block.
    In.ClippingPlane = TVector3D::Create(0, 0, 0, 0);
  }
  if (AContext->IsTranslucentRendering()) In.Options |= 2;
  In.NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
  // The same inputs as last time, and nothing written to the block since: what the step wrote
  // then is still there.
  const std::uint64_t Transform = AContext->TransformStamp();
  TMatrixMemo& Memo = FMatrixMemo;
  // The bytes are compared, not the values, so 0.0 against -0.0 counts as a change; that costs one
  // needless refill and nothing else.
  if (Memo.Valid && Memo.Transform == Transform && Memo.BlockVersion == FBlockVersion &&
      std::memcmp(&Memo.In, &In, sizeof In) == 0)
    return;
  const TBoundingBox& S = AContext->GetSceneBoundary();
  const TBoundingBox& F = AContext->GetFrustumBoundary();
  const TMatrix3D& V = AContext->CurrentCameraMatrix();
  const TMatrix3D P = AContext->GetCurrentProjectionMatrix();
  Put(FBlock.SceneMin, Corner(S.Left, S.Top, S.Near));
  Put(FBlock.SceneMax, Corner(S.Right, S.Bottom, S.Far));
  Put(FBlock.FrustumMin, Corner(F.Left, F.Top, F.Near));
  Put(FBlock.FrustumMax, Corner(F.Right, F.Bottom, F.Far));
  // The overlap of scene and frustum: the larger of the minimums and the smaller of the maximums.
  // X from -10 to 10 against -4 to 30 gives -4 to 10. Boxes that do not meet leave a minimum above
  // the maximum.
  Put(FBlock.BoundaryMin, Corner(std::max(S.Left, F.Left), std::max(S.Top, F.Top), std::max(S.Near, F.Near)));
  Put(FBlock.BoundaryMax, Corner(std::min(S.Right, F.Right), std::min(S.Bottom, F.Bottom), std::min(S.Far, F.Far)));
  Put(FBlock.ViewSize, In.ViewSize);
  Put(FBlock.ClippingPlane, In.ClippingPlane);
  Put(FBlock.Options, In.Options);
  // Vectors are rows here, so the model matrix comes first and the projection last; the
  // translation sits in row 3, where the eye position below reads it.
  if (FStagesReadMVP) Put(FBlock.ModelViewProjectionMatrix, M * V * P);
  else FBlock.ModelViewProjectionMatrix = M * V * P;  // outside the bytes a draw sends
  Put(FBlock.ViewMatrix, V);
  Put(FBlock.ProjectionMatrix, P);
  float Eye[3];
  // Undoes the view transform for the origin: the translation row times the transposed rotation,
  // negated. This holds for a view matrix without scaling. With no rotation and a translation of
  // (0, 0, -5) the eye is at (0, 0, 5).
  for (int I = 0; I < 3; ++I) Eye[I] = -(V(I, 0) * V(3, 0) + V(I, 1) * V(3, 1) + V(I, 2) * V(3, 2));
  Put(FBlock.EyePos, TVector3D::Create(Eye[0], Eye[1], Eye[2], 1));
  // The negated third column; an unrotated camera looks along (0, 0, -1).
  Put(FBlock.ViewDir, TPoint3D::Create(-V(0, 2), -V(1, 2), -V(2, 2)));
  Put(FBlock.PassData.NormalIntensity, In.NormalIntensity);
  Memo.In = In;
  Memo.Transform = Transform;
  // Taken after this step's own writes, so they do not spoil the memo, while a later write that
  // raises the version makes the next draw run the step again.
  Memo.BlockVersion = FBlockVersion;
  Memo.Valid = true;
}

void TVexarisDefaultMaterial::ApplyPoolTextures(TVexarisContext* AContext) {
  // Opacity and distance are written before the pool is tested, so a material without textures
  // gets them too.
  Put(FBlock.Material._Features.X, AContext->CurrentOpacity());
  Put(FBlock.PassData.TranslucentDistance, AContext->TranslucentDistance());
  if (!FTextures) return;
  Put(FBlock.Material._Textures, std::int32_t(FTextures->Count()));
  int ArrayIndex = 0;
  for (int I = 0; I < FTextures->Count(); ++I) {
    TVexarisTexturePoolEntry* E = FTextures->Entries(I);
    // Tiling has room for 16 entries; textures past that are still bound, but without a tiling of
    // their own.
    if (I < 16) {
      Put(FBlock.Material._Texture[I]._Tiling[0], float(E->Tiling().X));
      Put(FBlock.Material._Texture[I]._Tiling[1], float(E->Tiling().Y));
    }
    // The tiling of a dynamic entry is written above, but its texture is not bound here.
    if (E->IsDynamic()) continue;
    TTexture* T = E->Texture();
    const TBitmap* Pixels = T ? T->Source() : nullptr;
    if (!T || (Pixels ? Pixels->IsEmpty() : T->IsEmpty())) T = NeutralTexture(E->DisplayName());
    // ArrayIndex advances only for textures that go into the array. With A, B and C, where B is
    // ignored in the array, A becomes PoolTexture[0], B is bound by its own name and C becomes
    // PoolTexture[1].
    if (FTextures->DeclareAsArray() && !E->IgnoreInArray())
      AContext->SetShaderVariable(Format("PoolTexture[%d]", {ArrayIndex++}), T);
    else
      AContext->SetShaderVariable(E->DisplayName(), T);
  }
}

TTexture* TVexarisDefaultMaterial::NeutralTexture(const std::string& ASlot) {
  // RGBA bytes, red first. A normal map's programs read the normal from its first channel (its
  // bitmaps' blue, uploaded in the order the slot names).
  std::uint32_t Texel = 0xFFFFFFFF;
  // The lowest byte is red: 0xFF8080FF is red 255, green 128, blue 128, alpha 255, and 0xFF000000
  // is opaque black. Other slots get white, which leaves a colour multiplied by it unchanged.
  if (ASlot == "NormalMapTexture") Texel = 0xFF8080FF;
  else if (ASlot == "SpecularMapTexture") Texel = 0xFF000000;
  // Kept by colour and not by slot, so all slots with the same neutral colour share one texture.
  // The material owns it; callers get a plain pointer.
  std::unique_ptr<TTexture>& T = FNeutralTextures[Texel];
  if (!T) {
    std::unique_ptr<TVexarisTexture> N = TVexarisTexture::Create();
    N->SetComponents(TPixelFormatEx::RGBA8);
    N->SetFormat(TPixelFormatEx::RGBA);
    N->SetPixelFormat(TPixelFormat::RGBA);
    N->SetStyle(TTextureStyles{});
    N->SetSize(1, 1);
    N->Initialize();
    // Split with shifts, so red comes first whatever the byte order of the machine. The 4 passed
    // with the bytes is the length of the single row.
    const std::uint8_t Bytes[4] = {std::uint8_t(Texel), std::uint8_t(Texel >> 8), std::uint8_t(Texel >> 16),
                                   std::uint8_t(Texel >> 24)};
    N->UpdateTexture(Bytes, 4);
    // Stored only once the upload is done, so an exception on the way leaves the slot empty and
    // the next call tries again.
    T = std::move(N);
  }
  return T.get();
}

void TVexarisDefaultMaterial::RefreshDrawLookups() {
  const std::uint64_t Inputs = FSource ? FSource->InputsVersion() : 0;
  const std::uint64_t Defines = FFSNode ? FFSNode->DefinesVersion() : 0;
  // The cached pass pointers hold only while these three match, so a change of the source's inputs
  // or passes must raise InputsVersion.
  if (FDraw.Valid && FDraw.InputsVersion == Inputs && FDraw.DefinesVersion == Defines && FDraw.Builder == FFSNode.get())
    return;
  FDraw = TDrawLookups{};
  FDraw.Valid = true;
  FDraw.InputsVersion = Inputs;
  FDraw.DefinesVersion = Defines;
  FDraw.Builder = FFSNode.get();
  if (FFSNode) {
    FDraw.DefReflection = FFSNode->Defined("REFLECTION");
    FDraw.DefRefraction = FFSNode->Defined("REFRACTION");
    FDraw.DefDepth = FFSNode->Defined("DEPTH");
    FDraw.DefEnvironment = FFSNode->Defined("ENVIRONMENT");
  }
  if (!FSource) return;
  for (const auto& [Name, Controller] : FSource->Inputs()) {
    const int Shadow = ShadowIndexOf(Name);
    // A shadow name outside 0..7 feeds nothing; a controller that is no pass neither.
    if (Shadow == -1 || !Controller) continue;
    // The name is kept by address and must outlive the cached entry. An ordinary input (-2) is
    // stored as -1, a shadow input keeps its number 0 to 7.
    if (IVexarisMaterialPass* Pass = dynamic_cast<IVexarisMaterialPass*>(Controller))
      FDraw.Inputs.push_back(TDrawInput{&Name, Pass, Shadow < 0 ? -1 : Shadow});
  }
  FDraw.Reflection = PassOf(FSource->ReflectionPass());
  FDraw.Refraction = PassOf(FSource->RefractionPass());
  FDraw.Depth = PassOf(FSource->DepthPass());
  FDraw.Environment = PassOf(FSource->EnvironmentPass());
}

void TVexarisDefaultMaterial::ApplyPassInputs(TVexarisContext* AContext) {
  if (!FSource) return;
  // Shadow inputs are left to ApplyShadowMaps, which sets a matrix along with each texture.
  for (const TDrawInput& I : FDraw.Inputs)
    if (I.ShadowIndex < 0) AContext->SetShaderVariable(*I.Name, I.Pass->MaterialPassOutputTexture());
}

void TVexarisDefaultMaterial::ApplyShadowMaps(TVexarisContext* AContext) {
  if (!FSource || !FShadows) return;
  for (const TDrawInput& I : FDraw.Inputs) {
    if (I.ShadowIndex < 0) continue;
    IVexarisMaterialPass* Pass = I.Pass;
    TMatrix3D Matrix;
    TTexture* Texture = nullptr;
    const auto Kind = Pass->MaterialPassKind();
    if (Kind == TVexarisMaterialPassKind::ShadowMap || Kind == TVexarisMaterialPassKind::VarianceShadowMap) {
      Matrix = Pass->MaterialPassTextureMatrix(AContext, true);
      Texture = Pass->MaterialPassOutputTexture();
    } else if (Kind == TVexarisMaterialPassKind::VarianceShadowMapBlur && Pass->MaterialPassInput() &&
               Pass->MaterialPassInput()->MaterialPassKind() == TVexarisMaterialPassKind::VarianceShadowMap) {
      // A blur pass has a texture of its own, but the light's matrix belongs to the variance pass
      // it takes its input from.
      Matrix = Pass->MaterialPassInput()->MaterialPassTextureMatrix(AContext, true);
      Texture = Pass->MaterialPassOutputTexture();
    } else {
      // A pass of another kind under a shadow name leaves both matrix and sampler untouched.
      continue;
    }
    // The number in the name picks the slot, so ShadowMapTexture3 goes with ShadowMapMatrix[3].
    Put(FBlock.PassData.ShadowMapMatrix[I.ShadowIndex], Matrix);
    AContext->SetShaderVariable(*I.Name, Texture);
  }
}

void TVexarisDefaultMaterial::ApplyReflection(TVexarisContext* AContext) {
  if (!FDraw.DefReflection || !FSource || !FReflections) return;
  IVexarisMaterialPass* Pass = FDraw.Reflection;
  if (!Pass || !Pass->MaterialPassEnabled() || FBlock.PassData.ReflectionPower <= 0) return;
  // A pass that works on a reflection, rather than being one, passes on the matrix of its input.
  // Only one level is followed.
  if (Pass->MaterialPassKind() == TVexarisMaterialPassKind::Reflection)
    Put(FBlock.PassData.ReflectTextureMatrix, Pass->MaterialPassTextureMatrix(AContext, true));
  else if (Pass->MaterialPassInput() && Pass->MaterialPassInput()->MaterialPassKind() == TVexarisMaterialPassKind::Reflection)
    Put(FBlock.PassData.ReflectTextureMatrix, Pass->MaterialPassInput()->MaterialPassTextureMatrix(AContext, true));
}

void TVexarisDefaultMaterial::ApplyRefraction(TVexarisContext* AContext) {
  if (!FDraw.DefRefraction || !FSource || !FRefractions) return;
  IVexarisMaterialPass* Pass = FDraw.Refraction;
  // Unlike the reflection, no input is followed: the pass itself must be of the refraction kind.
  if (!EnabledPass(Pass, TVexarisMaterialPassKind::Refraction) || FBlock.PassData.RefractionPower <= 0) return;
  Put(FBlock.PassData.RefractTextureMatrix, Pass->MaterialPassTextureMatrix(AContext, false));
}

void TVexarisDefaultMaterial::ApplyDepthPass(TVexarisContext* AContext) {
  if (!FDraw.DefDepth || !FSource) return;
  IVexarisMaterialPass* Pass = FDraw.Depth;
  if (!EnabledPass(Pass, TVexarisMaterialPassKind::CustomDepth)) return;
  if (TTexture* T = Pass->MaterialPassOutputTexture()) AContext->SetShaderVariable("DepthTexture", T);
}

void TVexarisDefaultMaterial::ApplyEnvironment(TVexarisContext*) {
  if (!FDraw.DefEnvironment || !FSource || !FEnvironment) return;
  if (!EnabledPass(FDraw.Environment, TVexarisMaterialPassKind::Environment)) return;
  // The map was taken around its centre: the lookup takes the fragment's place from there, so
  // where the scene stands in the world changes nothing.
  TMatrix3D B = TMatrix3D::Identity();
  const TPoint3D Centre = FDraw.Environment->MaterialPassCentre();
  // Moves the centre to the origin: with the centre at (2, 0, 5), a fragment at (3, 0, 5) is
  // looked up from (1, 0, 0).
  B.m41 = -Centre.X;
  B.m42 = -Centre.Y;
  B.m43 = -Centre.Z;
  Put(FBlock.PassData.ReflectTextureMatrix, B);
}

void TVexarisDefaultMaterial::ApplyLights(TVexarisContext* AContext) {
  int Count = 0;
  for (const TVexarisShaderLight& L : AContext->ShaderLights()) {
    if (Count >= 32) break;
    // Enabled lights are packed to the front: on, off, on fills slots 0 and 1 and gives a count of
    // 2. Slots past the count keep old data, so only the count tells which are valid.
    if (L.Enabled > 0) Put(FBlock.Lights[Count++], L);
  }
  Put(FBlock.LightsCount, std::int32_t(Count));
}

void TVexarisDefaultMaterial::ApplyFog(TVexarisContext* AContext) {
  const TVexarisFogSettings& F = AContext->Fog();
  // Bit 0 carries the enabled state on top of the mode: mode 2 becomes 3 when fog is on and stays
  // 2 when it is off.
  Put(FBlock.FogMode, std::int32_t((F.Enabled ? 1 : 0) | F.Mode));
  Put(FBlock.FogDensity, float(F.Density));
  // Start and end are each held within 0.1 to 1000, so 0 becomes 0.1 and 5000 becomes 1000. They
  // are not compared with each other.
  Put(FBlock.FogStart, std::max(0.1f, std::min(1000.0f, float(F.FogStart))));
  Put(FBlock.FogEnd, std::max(0.1f, std::min(1000.0f, float(F.FogEnd))));
  Put(FBlock.FogColor, F.Color);
}

}  // namespace Vexaris
