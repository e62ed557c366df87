/*
 * Draws one screen quad whose shader traces voxels for reflection and shadow and adds light
 * scattering. The pass owns a material source, through which its setters reach the material; the
 * material keeps its block uniforms in one CPU struct. For a frame, DoOnRenderPass sets states,
 * target and camera angle for the draw, and DoApply binds the shaders, fills the struct from the
 * context and the voxelize pass, and pushes it. The voxelize pass has to deliver its voxels before
 * that, or only scattering is produced. The textures and the voxelize pass are borrowed, not
 * owned.
 */
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"

#include "context/Vexaris.Context.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

namespace {

// Ends every piece with a line break, which the preprocessor lines (#version, #define) need: each
// must stand on a line of its own.
std::string Lines(std::initializer_list<const char*> ALines) {
  std::string S;
  for (const char* L : ALines) (S += L) += "\r\n";
  return S;
}

}  // namespace

// ---- programs ----------------------------------------------------------------------------------

std::string TGlobalIllumMaterial::VertexProgram() {
  return Lines({"#version 430", "in vec3 a_Position;", "in vec2 a_TexCoord0;", "uniform mat4 _ModelViewProjMatrix;",
                "out vec4 TEX0;", "void main(){", "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);",
                "  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);", "}"});
}

// Each cone marches from 0.1 off the surface until it leaves the grid, reaches its range or has
// gathered enough occlusion. The level follows the distance from the voxel centre: a point 5 units
// out along x takes level 2 with scaling 8, so x becomes (5 / 8 + 1) / 2 = 0.8125. The eight
// levels are stacked in z, level 2 starting at 2 / 8 = 0.25. The lower bound on the steps keeps
// dist growing, so the loops end.
std::string TGlobalIllumMaterial::FragmentProgram() {
  // #version has to come first, and the Light struct before the block that uses it. The block's
  // order must match TGlobalIllumShaderData: _GlobalIllum fills the last 4 bytes of the 16 that
  // _VoxelCenter starts, so 64 + 64 + 16 + 16 + 16 = 176 bytes precede the lights and 1152 of the
  // 1328 remain, 144 for each of the 8. Shadow adds up over the lights before the clamp: two full
  // occlusions at strength 0.4 give 0.8, three give 1.
  return Lines({"#version 430"}) + VoxelLightStruct() +
         Lines({"#define MAX_LIGHTS 8", "layout (binding=0, std140) uniform GlobalIllumShaderData{",
                "  mat4 _ViewMatrix;", "  mat4 _ProjMatrix;", "  vec4 _CanvasSize;", "  vec3 _VoxelCenter;",
                "  int _GlobalIllum;", "  int _VoxelSize;", "  float _ShadowStrength;", "  float _Reflection;",
                "  int _NumberOfLights;", "  Light _Lights[MAX_LIGHTS];", "};", "uniform sampler2D _PositionTexture;",
                "uniform sampler2D _NormalsTexture;", "uniform sampler3D _VoxelGeometry;", "in vec4 TEX0;",
                "layout(location = 0) out vec4 o_FragColor;",
                "vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }",
                "vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }",
                "vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }",
                "vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }"}) +
         VoxelLightFunctions(false) +
         Lines({"#define VOXEL_LEVEL_HARDCAP 7", "const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);",
                "const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);",
                // The biased coordinate of a voxel look-up lies in 0 .. 1 on every axis.
                "bool isInsideOfVoxel(vec3 p){",
                "  return all(greaterThanEqual(p, vec3(0.0))) && all(lessThanEqual(p, vec3(1.0)));", "}",
                "vec3 scaleAndBias(vec3 p, int level){ return (p / SCALINGS[level] + vec3(1.0)) / 2.0; }",
                "int getLevelOfDetail(vec3 p){", "  float d = length(p);", "  if (d > 64.0) return 7;",
                "  if (d > 48.0) return 6;", "  if (d > 32.0) return 5;", "  if (d > 16.0) return 4;",
                "  if (d > 8.0) return 3;", "  if (d > 4.0) return 2;", "  if (d > 2.0) return 1;", "  return 0;", "}",
                "float getVoxel(int level, vec3 p){",
                "  return tex3D(_VoxelGeometry, p * VOXEL_SIZE + vec3(0.0, 0.0, VOXEL_SIZE.z * float(level))).a;", "}",
                "vec4 getVoxelDiffuse(int level, vec3 p){",
                "  return tex3D(_VoxelGeometry, p * VOXEL_SIZE + vec3(0.0, 0.0, VOXEL_SIZE.z * float(level)));", "}",
                "float traceShadowCone(vec3 origin, vec3 dir, float maxDist){", "  dir = normalize(dir);",
                "  float occlusion = 0.0;", "  float dist = 0.1;",
                "  maxDist = min(SCALINGS[VOXEL_LEVEL_HARDCAP], maxDist);", "  origin = origin - _VoxelCenter;",
                "  float coneDiameter = tan(0.75 * 0.5);", "  float steps[8];",
                "  for (int i = 0; i < 8; i++) steps[i] = max(0.015, SCALINGS[i] / float(_VoxelSize));",
                "  while (dist < maxDist && occlusion < 0.95) {", "    vec3 p = origin + dir * dist;",
                "    int level = getLevelOfDetail(p);", "    vec3 s = scaleAndBias(p, level);",
                "    if (!isInsideOfVoxel(s)) break;",
                "    float read = getVoxel(level, s) * smoothstep(0.0, maxDist, sqrt(dist) * 8.0);",
                "    occlusion += (1.0 - occlusion) * read;",
                "    dist += max(steps[level], steps[level] * dist * coneDiameter);", "  }",
                "  return occlusion * _ShadowStrength;", "}",
                "vec3 traceReflectionCone(vec3 origin, vec3 dir){", "  dir = normalize(dir);",
                "  vec3 color = vec3(0.0);", "  float dist = 0.1;", "  float maxDist = SCALINGS[7];",
                "  origin = origin - _VoxelCenter;", "  float coneDiameter = tan(0.65 * 0.5);", "  float steps[8];",
                "  for (int i = 0; i < 8; i++) steps[i] = max(0.025, SCALINGS[i] / float(_VoxelSize));",
                "  float occlusion = 0.0;", "  while (dist < maxDist && occlusion < 1.0) {",
                "    vec3 p = origin + dir * dist;", "    int level = getLevelOfDetail(p);",
                "    float d = 0.5 * dist * coneDiameter;", "    vec3 s = scaleAndBias(p, level);",
                "    if (!isInsideOfVoxel(s)) break;",
                "    vec4 v = getVoxelDiffuse(level, s) * smoothstep(0.0, maxDist, sqrt(dist) * 4.0);",
                "    color += v.rgb;", "    occlusion += v.a;", "    dist += max(steps[level], steps[level] * d);", "  }",
                "  return clamp(color, vec3(0.0), vec3(1.0));", "}",
                "vec3 desaturate(vec3 c, float f){ return mix(c, vec3(dot(vec3(0.299, 0.587, 0.114), c)), f); }",
                "vec2 computeScreenPos(vec3 p){", "  vec4 clip = vec4(p, 1.0) * (_ProjMatrix * _ViewMatrix);",
                "  vec3 ndc = clip.xyz / clip.w;", "  return clamp(ndc.xy * 0.5 + 0.5, 0.0, 1.0);", "}",
                "vec2 computeLightScreenDir(Light l, vec4 dir){",
                "  if (l._LightType == 1) return TEX0.xy - computeScreenPos(l._Position.xyz);",
                "  vec4 L = -dir;", "  return (L * (_ProjMatrix * _ViewMatrix)).xy;", "}",
                "vec3 lightScattering(Light l, vec4 dir, float dist, float attenuation){",
                "  float intensity = l._Scattering.x;", "  if (intensity < 0.0001) return vec3(0.0);",
                "  float exposure = l._Scattering.y;", "  float decay = l._Scattering.z;",
                "  float density = l._Scattering.w;",
                "  vec2 delta = computeLightScreenDir(l, dir) * (1.0 / 100.0) * density;", "  vec2 t = TEX0.xy;",
                "  float illumination = 1.0;", "  vec3 sum = vec3(0.0);", "  for (int i = 0; i < 100; i++) {",
                "    t -= delta;", "    sum += abs(tex2D(_NormalsTexture, t).rgb) * illumination * 5.56;",
                "    illumination *= decay;", "  }", "  vec3 o = vec3(1.0) - desaturate(sum, 1.0) * exposure;",
                "  o = o * l._Diffuse.rgb * l._Intensity * attenuation;", "  return o * intensity;", "}",
                "void main(){", "  o_FragColor = vec4(0.0);",
                // Without voxels there is nothing to trace (no stale texture is read); the light
                // scattering, read from the normals, still is.
                "  bool voxels = _GlobalIllum != 0;", "  vec3 P = texture(_PositionTexture, TEX0.xy).xyz;",
                "  if (voxels && _Reflection > 0.0001) {", "    vec3 N = tex2D(_NormalsTexture, TEX0.xy).xyz;",
                "    o_FragColor.xyz += traceReflectionCone(P, N) * _Reflection;", "  }", "  float shadow = 0.0;",
                "  vec3 scatter = vec3(0.0);", "  for (int i = 0; i < min(_NumberOfLights, MAX_LIGHTS); i++) {",
                "    vec4 dir;", "    vec3 halfVec;", "    float dist = GetLightDir(_Lights[i], P, dir, halfVec);",
                "    float a = getAttenuation(_Lights[i], dist, halfVec);",
                "    if (voxels) shadow += traceShadowCone(P, dir.xyz, dist);",
                "    scatter += lightScattering(_Lights[i], dir, dist, a);", "  }", "  o_FragColor.xyz += scatter;",
                // The shadow strength is applied once, in the cone.
                "  o_FragColor.a = clamp(shadow, 0.0, 1.0);", "}"});
}

// ---- material ----------------------------------------------------------------------------------

TGlobalIllumMaterial::TGlobalIllumMaterial(TGlobalIllumMaterialSource* ASource)
    : TVexarisRenderPassMaterial(ASource) {}

// Variables are named without the underscore they carry in the shader text, and DoApply sets them
// by the same names, so a rename has to touch all three places. Members of the uniform block are
// not listed, as they travel with the buffer.
void TGlobalIllumMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("global.illum-%d.fvs", TContextShaderKind::VertexShader, VertexProgram(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4)});
  FPixelShader = AddShader("global.illum-%d.fps", TContextShaderKind::PixelShader, FragmentProgram(),
                           {TContextShaderVariable("PositionTexture", K::Texture, 1, 0),
                            TContextShaderVariable("NormalsTexture", K::Texture, 2, 0),
                            TContextShaderVariable("VoxelGeometry", K::Texture, 3, 0)});
}

// The shaders are set first because the current program is asked for right after. A null context
// fails the cast too and raises the same exception.
void TGlobalIllumMaterial::DoApply(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) throw EInvalidCast("Invalid class typecast");
  C->SetShaders(FVertexShader, FPixelShader);
  TShaderProgram* Program = TVexarisContext::GetCurrentProgram();
  if (Program && Program != FShaderDataProgram) {
    // Registration hands over the address of FShaderData and the later push takes no data, so
    // values must be written into this same struct. Comparing program pointers avoids registering
    // again on each apply.
    Program->RegisterUniformBuffer("GlobalIllumShaderData", &FShaderData, sizeof(FShaderData));
    FShaderDataProgram = Program;
  }
  auto* Pass = dynamic_cast<TVexarisRenderPassGlobalIllum*>(OwnerPass());
  if (!Pass) return;
  // The limit of 8 is the length of Lights and MAX_LIGHTS in the shader; the three have to change
  // together.
  FShaderData.NumberOfLights = CopyEnabledShaderLights(C, FShaderData.Lights, 8);
  C->SetShaderVariable("ModelViewProjMatrix", Pass->GetCurrentModelViewProjectionMatrix(), true);
  FShaderData.CanvasSize = TVector3D::Create(float(C->Width()), float(C->Height()), 0, 0);
  C->SetShaderVariable("PositionTexture", FPositionTexture);
  C->SetShaderVariable("NormalsTexture", FNormalsTexture);
  TVexarisRenderPassVoxelize* V = Pass->VoxelGeometry();
  // Only voxels of this frame are traced: a skipped or unsupported voxelisation leaves none.
  if (V && V->VoxelsValid() && V->GetTexture3D()) {
    // The scene's view comes from the voxelize pass, because DoOnRenderPass has set this context's
    // camera to identity for the quad.
    FShaderData.GlobalIllum = 1;
    C->SetShaderVariable("VoxelGeometry", V->GetTexture3D());
    FShaderData.VoxelCenter = V->GetVoxelCenter();
    FShaderData.VoxelSize = V->VoxelSize();
    FShaderData.ViewMatrix = V->StoredViewMatrix();
  } else {
    // With the flag at 0 the shader skips both cones, so the VoxelGeometry binding and VoxelSize
    // may keep their earlier values without being used.
    FShaderData.GlobalIllum = 0;
    FShaderData.ViewMatrix = C->CurrentCameraMatrix();
    FShaderData.VoxelCenter = TPoint3D::Zero();
  }
  FShaderData.ProjMatrix = C->CurrentProjectionMatrix();
  // Comes last, so that the buffer carries the lights, matrices and voxel data written above.
  if (Program) Program->PushUniformBuffers();
}

TGlobalIllumMaterial::~TGlobalIllumMaterial() {
  FPositionTexture = nullptr;
  FNormalsTexture = nullptr;
}

// DoChange runs even when the same texture is set again.
void TGlobalIllumMaterial::SetPositionTexture(TTexture* Value) {
  if (FPositionTexture != Value) FPositionTexture = Value;
  DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* Value) {
  if (FNormalsTexture != Value) FNormalsTexture = Value;
  DoChange();
}

std::unique_ptr<TMaterial> TGlobalIllumMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TGlobalIllumMaterial>(this);
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassGlobalIllum::~TVexarisRenderPassGlobalIllum() {
  // Unsubscribes from the voxelize pass, which would otherwise keep a notification entry for a
  // destroyed object. FShader points at the object FSource owns, so it is cleared before the
  // source is freed.
  SetVoxelGeometry(nullptr);
  FShader = nullptr;
  FSource.reset();
}

// Runs the base defaults first and then overrides them. A repeated call replaces the material
// source, so textures and strengths set before are lost.
void TVexarisRenderPassGlobalIllum::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FBlendings = TBlendSettings{};
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags::All();
  FShader = nullptr;
  FSource.reset();
  FShader = CreateMaterialSource();
}

void TVexarisRenderPassGlobalIllum::CreateRenderer() {
  // Set again before the base creates the renderer, so a change to the flags since SetupDefaults
  // has no effect on it.
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
}

// Creates the source on the first call and returns the same one until SetupDefaults drops it; the
// caller gets a pointer it does not own.
TVexarisRenderPassMaterialSource* TVexarisRenderPassGlobalIllum::CreateMaterialSource() {
  if (!FSource) FSource = std::make_unique<TGlobalIllumMaterialSource>(this);
  return FSource.get();
}

TTexture* TVexarisRenderPassGlobalIllum::Position() const {
  return Material() ? Material()->PositionTexture() : nullptr;
}

void TVexarisRenderPassGlobalIllum::SetPosition(TTexture* Value) {
  // Without a material source the value is dropped silently; the other setters that go through
  // Material() do the same.
  if (auto* M = Material()) M->SetPositionTexture(Value);
}

TTexture* TVexarisRenderPassGlobalIllum::Normals() const {
  return Material() ? Material()->NormalsTexture() : nullptr;
}

void TVexarisRenderPassGlobalIllum::SetNormals(TTexture* Value) {
  if (auto* M = Material()) M->SetNormalsTexture(Value);
}

// A pass of another type casts to null and so clears the current one. The early return for an
// unchanged pass keeps the subscription from being made twice, and the old pass is unsubscribed
// before the pointer changes.
void TVexarisRenderPassGlobalIllum::SetVoxelGeometry(TVexarisRenderPassController* Value) {
  auto* V = dynamic_cast<TVexarisRenderPassVoxelize*>(Value);
  if (V == FVoxelGeometryPass) return;
  if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
  FVoxelGeometryPass = V;
  if (V) V->FreeNotification(this);
}

void TVexarisRenderPassGlobalIllum::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  // Blending has to be off: the shader's alpha is a shadow factor, not an opacity, and must
  // replace the cleared value rather than weigh the colour.
  C->SetContextStates(TContextStates{TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                                     TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                                     TContextState::csScissorOff, TContextState::csFrontFace});
  if (TFrameBufferObject* B = C->DefaultFrameBuf()) {
    B->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF::Create(0, 0, 0, 1), 1.0f, 0,
             false);
    // The fragment program writes location 0 only, so one colour target is enough.
    B->Prepare(TRenderTargets{TRenderTarget::Color_0});
  }
  C->SetCameraMatrix(TMatrix3D::Identity());
  TMatrix3D M;
  // Angle starts at the context's own value and is applied only if the viewport supplies a camera.
  // Just the angle is taken over, as the quad is drawn with the identity camera; DoApply reads the
  // projection afterwards for the shader.
  float Angle = C->CurrentAngleOfView();
  if (FViewport && FViewport->CurrentCamera(M, Angle)) C->SetCameraAngleOfView(Angle);
}

void TVexarisRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  // The pointer must go when the voxelize pass is removed, or DoApply would call into a freed
  // object.
  if (AOperation == TOperation::opRemove && AComponent) LetGo(FVoxelGeometryPass, AComponent);
}

// The fallback equals the default in TGlobalIllumShaderData, so the answer is the same with or
// without a fresh material.
float TVexarisRenderPassGlobalIllum::ShadowStrength() const {
  return Material() ? Material()->ShadowStrength() : 0.4f;
}

// Writes only the CPU struct; the shader sees the new value after the next DoApply pushes it.
void TVexarisRenderPassGlobalIllum::SetShadowStrength(float Value) {
  if (auto* M = Material()) M->SetShadowStrength(Value);
}

float TVexarisRenderPassGlobalIllum::ReflectionStrength() const {
  return Material() ? Material()->Reflection() : 0.0f;
}

// Values up to 0.0001 make the shader skip the reflection cone altogether, so the default of 0
// saves its cost.
void TVexarisRenderPassGlobalIllum::SetReflectionStrength(float Value) {
  if (auto* M = Material()) M->SetReflection(Value);
}

}  // namespace Vexaris
