/*
 * Voxelises the scene around the viewer into one 3D texture that stacks eight cubes along z, each
 * covering a larger part of the world than the one before. The pass runs once per cube:
 * DoOnRenderPass picks the scale and the z offset, and the material's DoApply hands them to the
 * shaders with the centre, the lights and the image. The fragment shader writes lit colours with
 * image stores, not to the render target. The texture is cleared at the first cube, and its
 * contents count as valid once EndRenderPassRendering has issued the memory barrier. Size helpers
 * keep eight times the voxel size within the context's 3D texture limit.
 */
#include "passes/Vexaris.Controller.Passes.Voxelize.h"

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

// ---- programs ----------------------------------------------------------------------------------

namespace {

// Program texts end their lines in CR LF.
std::string ProgramLines(std::initializer_list<const char*> ALines) {
  std::string S;
  for (const char* L : ALines) (S += L) += "\r\n";
  return S;
}

}  // namespace

// The members are read from a std140 block that is filled from memory, so their order and types
// must match the structure on the C++ side. The leading int is padded to 16 bytes, the six vec4
// end at 112, seven floats follow up to 140 and the last int closes the light at 144 bytes.
std::string VoxelLightStruct() {
  return ProgramLines({"struct Light {", "  int _LightType;", "  vec4 _Position;", "  vec4 _Direction;", "  vec4 _Ambient;",
                "  vec4 _Diffuse;", "  vec4 _Specular;", "  vec4 _Scattering;", "  float _SpotCutOff;",
                "  float _SpotCosCutoff;", "  float _SpotExponent;", "  float _ConstantAttenuation;",
                "  float _LinearAttenuation;", "  float _QuadraticAttenuation;", "  float _Intensity;",
                "  int _Enabled;", "};"});
}

// Light type 0 takes the directional branch and 1 the point branch; other values are handled as a
// spot light. getAttenuation treats only type 2 as a cone: there halfVec is the unit vector from
// the point to the light, so its negation dotted with the spot direction is the cosine of the
// angle off the axis. With a cutoff cosine of 0.9, a point at cosine 0.8 gets nothing, while one
// at 0.95 gets 0.95 raised to the exponent.
std::string VoxelLightFunctions(bool ASpotFalloff) {
  std::string S = ProgramLines({
      "float GetDirLightDir(Light l, vec3 p, out vec4 dir){",
      "  dir = vec4(-l._Direction.xyz, 0.0);",
      "  return length(l._Position.xyz - p);",
      "}",
      "float GetPointLightDir(Light l, vec3 p, out vec4 dir, out vec3 halfVec){",
      "  vec3 V = l._Position.xyz - p;",
      "  dir = vec4(normalize(V), 0.0);",
      "  halfVec = normalize(V - p);",
      "  return length(V);",
      "}",
      "float GetSpotLightDir(Light l, vec3 p, out vec4 dir, out vec3 halfVec){",
      "  vec3 V = l._Position.xyz - p;",
      "  dir = vec4(-l._Direction.xyz, 0.0);",
      "  halfVec = normalize(V);",
      "  return length(V);",
      "}",
      "float GetLightDir(Light l, vec3 p, out vec4 dir, out vec3 halfVec){",
      "  if (l._LightType == 0) {",
      "    halfVec = vec3(0.0);",
      "    return GetDirLightDir(l, p, dir);",
      "  }",
      "  if (l._LightType == 1) return GetPointLightDir(l, p, dir, halfVec);",
      "  return GetSpotLightDir(l, p, dir, halfVec);",
      "}",
  });
  if (ASpotFalloff)
    S += ProgramLines({
        "float computeSpotFalloff(vec4 L, vec3 spotDir){",
        "  float inner = floor(L.w) * 0.001;",
        "  float outer = fract(L.w);",
        "  return clamp((dot(-L.xyz, spotDir) - outer) / (inner - outer), step(L.w, 0.001), 1.0);",
        "}",
    });
  S += ProgramLines({
      "float getAttenuation(Light l, float d, vec3 halfVec){",
      "  float a = 1.0 / (l._ConstantAttenuation + l._LinearAttenuation * d + l._QuadraticAttenuation * d * d);",
      "  if (l._LightType == 2) {",
      "    float c = dot(-halfVec, normalize(l._Direction.xyz));",
      "    a *= (c < l._SpotCosCutoff) ? 0.0 : pow(c, l._SpotExponent);",
      "  }",
      "  return a;",
      "}",
  });
  return S;
}

// The world position is made relative to the voxel centre and divided by the scale, so that the
// level's cube becomes -1 to 1 on each axis: with centre x 10 and scale 4, a vertex at x 12 gives
// 0.5. Normals go through the inverse transpose, which keeps them perpendicular to their surface
// under uneven scaling.
std::string TVoxelizeMaterial::VertexProgram() {
  return ProgramLines({"#version 430", "in vec3 a_Position;", "in vec3 a_Normal;", "in mat4 a_ModelMatrix;",
                "uniform mat4 _ModelViewProjectionMatrix;", "uniform float _SceneScale;", "uniform vec3 _VoxelCenter;",
                "out vec3 v_WorldPositionGeom;", "out vec3 v_NormalGeom;", "void main(){",
                "  vec4 p = vec4(a_Position, 1.0);",
                "  v_WorldPositionGeom = ((a_ModelMatrix * p).xyz - _VoxelCenter) / _SceneScale;",
                "  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;",
                "  gl_Position = _ModelViewProjectionMatrix * p;", "}"});
}

// Each triangle is projected along the axis its normal leans to most, so that it covers as many
// pixels as it can; seen edge-on it would cover few or none and leave holes in the voxels. The
// axes are only swapped for rasterising: v_WorldPositionFrag keeps the original order, from which
// the voxel is found. Triangles outside the -1 to 1 cube are clipped, which keeps the stores
// within the level.
std::string TVoxelizeMaterial::GeometryProgram() {
  return "#version 430\r\n\r\n\r\n\r\n" +
         ProgramLines({"layout(triangles) in;", "layout(triangle_strip, max_vertices = 3) out;",
                "in vec3 v_WorldPositionGeom[];", "in vec3 v_NormalGeom[];", "out vec3 v_WorldPositionFrag;",
                "out vec3 v_NormalFrag;", "void main(){",
                "  vec3 n = abs(cross(v_WorldPositionGeom[1] - v_WorldPositionGeom[0], "
                "v_WorldPositionGeom[2] - v_WorldPositionGeom[0]));",
                "  float m = max(n.x, max(n.y, n.z));", "  for (int i = 0; i < 3; i++) {",
                "    vec3 P = v_WorldPositionGeom[i];", "    v_WorldPositionFrag = P;",
                "    v_NormalFrag = v_NormalGeom[i];", "    if (m == n.x) gl_Position = vec4(P.zyx, 1.0);",
                "    else if (m == n.y) gl_Position = vec4(P.xzy, 1.0);", "    else gl_Position = vec4(P.xyz, 1.0);",
                "    EmitVertex();", "  }", "  EndPrimitive();", "}"});
}

// The scaled position is turned back into world space for the lighting, then mapped from -1..1 to
// a voxel. At size 64, x = 0.5 gives q = 0.75 and voxel 48. The image is eight cubes deep, so
// size.z is replaced by size.x before the multiplication, and the level's offset is added after
// it: voxel z 10 of level 3 lands at 10 + 192 = 202. MAX_LIGHTS must agree with the limit DoApply
// passes to CopyEnabledShaderLights.
std::string TVoxelizeMaterial::FragmentProgram() {
  return ProgramLines({"#version 430", "#define MAX_LIGHTS 8", "#define DIST_FACTOR 1.1f", "#define CONSTANT 1.0f",
                "#define LINEAR 0.0f", "#define QUADRATIC 1.0f"}) +
         VoxelLightStruct() +
         ProgramLines({"struct TVoxelMaterial {", "  vec4 _DiffuseColor;", "  vec4 _SpecularColor;",
                "  float _DiffuseReflectivity;", "  float _SpecularReflectivity;", "  float _Emissivity;",
                "  float _Transparency;", "};", "layout (binding=0, std140) uniform VoxelizeShaderData{",
                "  TVoxelMaterial _Material;", "  vec3 _TextureOffset;", "  int _NumberOfLights;",
                "  Light _Lights[MAX_LIGHTS];", "};", "layout (rgba8) writeonly restrict uniform image3D _Texture3D;",
                // The lights are evaluated in world space, where their positions are.
                "uniform float _SceneScale;", "uniform vec3 _VoxelCenter;", "in vec3 v_WorldPositionFrag;",
                "in vec3 v_NormalFrag;"}) +
         VoxelLightFunctions(true) +
         ProgramLines({"vec3 calculateLight(int i){", "  vec4 dir;", "  vec3 halfVec;",
                "  vec3 world = v_WorldPositionFrag * _SceneScale + _VoxelCenter;",
                "  float dist = GetLightDir(_Lights[i], world, dir, halfVec);",
                "  float d = max(dot(normalize(v_NormalFrag), dir.xyz), 0.0);",
                "  return d * getAttenuation(_Lights[i], dist, halfVec) * _Lights[i]._Diffuse.rgb;", "}",
                "void main(){", "  vec3 sum = vec3(0.0);",
                "  for (int i = 0; i < min(_NumberOfLights, MAX_LIGHTS); i++) sum += calculateLight(i);",
                "  vec3 color = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb + "
                "_Material._SpecularReflectivity * _Material._SpecularColor.rgb) * sum + "
                "clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;",
                "  ivec3 size = imageSize(_Texture3D);", "  size.z = size.x;",
                "  vec3 q = 0.5 * (v_WorldPositionFrag + vec3(1.0));",
                "  ivec3 location = ivec3(q * vec3(size)) + ivec3(_TextureOffset);",
                "  imageStore(_Texture3D, location, vec4(color, 1.0));", "}"});
}

// Takes the enabled lights in the context's order until AMax is reached and leaves out the rest.
// Entries past the returned count keep what they held before, so a reader must stop at the count.
// A context of another class yields 0.
int CopyEnabledShaderLights(TContext3D* AContext, TVexarisShaderLight* ALights, int AMax) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return 0;
  int N = 0;
  for (const TVexarisShaderLight& L : C->ShaderLights()) {
    if (N >= AMax) break;
    if (L.IsEnabled()) ALights[N++] = L;
  }
  return N;
}

// ---- material ----------------------------------------------------------------------------------

TVoxelizeMaterial::TVoxelizeMaterial(TVoxelizeMaterialSource* ASource) : TVexarisRenderPassMaterial(ASource) {}

void TVoxelizeMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("Voxelize-%d.fvs", TContextShaderKind::VertexShader, VertexProgram(),
                            {TContextShaderVariable("ModelViewProjectionMatrix", K::Matrix, 0, 4),
                             TContextShaderVariable("SceneScale", K::Float, 1, 1),
                             TContextShaderVariable("VoxelCenter", K::Float3, 2, 1)});
  FGeometryShader =
      AddShader("Voxelize-%d.fgs", static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader),
                GeometryProgram(), {});
  // The fragment shader also reads SceneScale and VoxelCenter, which are listed with the vertex
  // shader: stages linked into one program share uniforms of the same name.
  FPixelShader = AddShader("Voxelize-%d.fps", TContextShaderKind::PixelShader, FragmentProgram(),
                           {TContextShaderVariable("Texture3D", static_cast<K>(9), 1, 0)});
}

void TVoxelizeMaterial::DoApply(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) throw EInvalidCast("Invalid class typecast");
  C->SetShaders(FVertexShader, FGeometryShader, FTessEvalShader, nullptr, FPixelShader);
  // Asked for after SetShaders, so that it is the program of this material's shaders.
  TShaderProgram* Program = TVexarisContext::GetCurrentProgram();
  // Registered with the first program that exists (and again with a program made later): the
  // address, so that every later change reaches the GPU at the push.
  if (Program && Program != FParamsProgram) {
    Program->RegisterUniformBuffer("VoxelizeShaderData", &FVoxelizeParams, sizeof(FVoxelizeParams));
    FParamsProgram = Program;
  }
  // Without the depth test and face culling, surfaces hidden from the viewer reach the fragment
  // shader and are voxelised too. Colour writes are off because the result leaves through the
  // image store; EndRenderPassRendering turns them on again.
  C->SetContextStates(TContextStates{TContextState::csZTestOff, TContextState::csAlphaBlendOff,
                                     TContextState::csColorWriteOff, TContextState::csAllFace});
  C->SetShaderVariable("ModelViewProjectionMatrix", C->CurrentModelViewProjectionMatrix(), true);
  const TVexarisFrustum F = C->GetFrustum();
  // The centre lies ahead of the viewer by the focal length, but by no more than the viewer's
  // distance from the world origin. With a focal length of 10, a viewer 4 units from the origin
  // looks at a centre 4 units ahead; at the origin the centre is the viewer's own position.
  const float Focal = std::min(FFocalLength, F.FPos.Length());
  FVoxelCenter = F.FPos + F.FDir * double(Focal);
  C->SetShaderVariable("VoxelCenter", std::vector<TVector3D>{TVector3D::Create(FVoxelCenter, 1.0f)});
  C->SetShaderVariable("SceneScale", std::vector<TVector3D>{TVector3D::Create(FSceneScale, 0, 0, 0)});
  FVoxelizeParams.NumberOfLights = CopyEnabledShaderLights(C, FVoxelizeParams.Lights, 8);
  TVexarisRenderPassController* Owner = OwnerPass();
  // GetOutputTexture returns null without a viewport, and then no image is bound.
  if (Owner && Owner->GetOutputTexture())
    if (auto* V = dynamic_cast<TVexarisRenderPassVoxelize*>(Owner))
      if (auto* T = dynamic_cast<TVexarisTexture*>(V->GetTexture3D())) {
        T->SetImageAccessable(false);
        C->SetShaderVariable("Texture3D", T);
      }
  // Pushed last, after the light count and the lights have been written into the registered block.
  if (Program) Program->PushUniformBuffers();
}

std::unique_ptr<TMaterial> TVoxelizeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TVoxelizeMaterial>(this);
}

// ---- voxel sizes -------------------------------------------------------------------------------

namespace {

// Sizes per detail level, all multiples of 32; a level outside 1 to 7 gets the size of level 2.
int VoxelSizeOfLevel(int ADetail) {
  switch (ADetail) {
    case 1: return 32;
    case 2: return 64;
    case 3: return 128;
    case 4: return 192;
    case 5: return 256;
    case 6: return 384;
    case 7: return 512;
    default: return 64;
  }
}

// A result of 0 means that no limit is known, and the callers then skip the check against it.
int MaxTexture3DSizeOf(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  const TVexarisContextClass* K = C ? C->VexarisClass() : nullptr;
  return K ? K->PlatformMaxTexture3DSize() : 0;
}

}  // namespace

// Lowers ADetail, which the caller sees, until eight cubes of that size fit the limit. With a
// limit of 2048, level 7 needs 4096 and level 6 needs 3072, so level 5 is chosen: 256, with
// ADetail left at 5. When no level fits, the result is 32 and ADetail ends at 0. With no known
// limit, or a starting level of 0 or less, ADetail stays as it was.
int TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail) {
  int Size = VoxelSizeOfLevel(ADetail);
  if (AMaxTexture3DSize <= 0) return Size;
  while (ADetail > 0) {
    Size = VoxelSizeOfLevel(ADetail);
    if (8 * Size <= AMaxTexture3DSize) return Size;
    // Not even the smallest level fits: the smallest size it is.
    if (--ADetail == 0) return VoxelSizeOfLevel(1);
  }
  return Size;
}

int TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail) {
  return GetVoxelSizeFromDetail(AContext ? MaxTexture3DSizeOf(AContext) : 0, ADetail);
}

// 100 is cut to 96; under a limit of 512 it then drops to 64, since 8 * 96 = 768 is too deep and 8
// * 64 = 512 just fits. Zero and negative values end at the minimum, which is also where the loop
// stops when the limit is smaller still.
int TVexarisRenderPassVoxelize::ClampVoxelSize(int AValue, int AMaxTexture3DSize) {
  // Whole multiples of 32; a size below 32 (or negative) would make an empty or invalid texture.
  int Size = std::clamp(AValue - AValue % MinVoxelSize, MinVoxelSize, MaxVoxelSize);
  // The eight slabs stack along z, so 8 x size must fit the 3D texture limit.
  if (AMaxTexture3DSize > 0)
    while (Size > MinVoxelSize && 8 * Size > AMaxTexture3DSize) Size -= MinVoxelSize;
  return Size;
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassVoxelize::~TVexarisRenderPassVoxelize() {
  // The base keeps a plain pointer to the source: clear it before the source goes.
  FShader = nullptr;
  FSource.reset();
  FVoxels.reset();
}

void TVexarisRenderPassVoxelize::SetupDefaults() {
  // CreateRenderer and the projection both divide or size by this value, so it is set before the
  // base's defaults run.
  FVoxelSize = DefaultVoxelSize;
  TVexarisRenderPassController::SetupDefaults();
  // One iteration per cube: DoOnRenderPass takes the iteration number as the level.
  SetIterations(8);
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  // FShader points into what FSource owns, so it is cleared before the old source is freed and set
  // again from the new one.
  FShader = nullptr;
  FSource.reset();
  FShader = CreateMaterialSource();
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassVoxelize::CreateMaterialSource() {
  FSource = std::make_unique<TVoxelizeMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassVoxelize::CreateRenderer() {
  // The size follows the voxel size, but a read keeps the size it stored (written before it).
  if (!ComponentState().Contains(csLoading)) FViewportSize = TPoint(FVoxelSize, FVoxelSize);
  FOverwriteViewportSize = true;
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
  // The render targets can be chosen only once the base has made the renderer.
  if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

void TVexarisRenderPassVoxelize::DoOnCreateCompositeTexture(TObject*, const TPoint&, float AScale,
                                                            std::unique_ptr<TVexarisTextureBitmap>&) {
  // The renderer keeps its own composite texture; the voxels live in a 3D texture beside it.
  FVoxelsValid = false;
  // The old texture is let go first, and the new one is stored only after its setup has succeeded.
  // If the setup throws, FVoxels stays empty and GetTexture3D returns null.
  FVoxels.reset();
  auto B = TVexarisTextureBitmap::Create();
  B->BeginSetup();
  // EndSetup must match BeginSetup even when one of the setters throws.
  TryFinally(
      [&] {
        B->SetKind(TVexarisTextureKind::ImageTexture3D);
        B->SetStyle(TTextureStyles{});
        // Memory grows with the cube of the voxel size: 64 makes 64 x 64 x 512 voxels of four
        // bytes, 8 MiB, while 256 already takes 512 MiB.
        B->Set3DSize(FVoxelSize, FVoxelSize, 8 * FVoxelSize);
        B->SetBitmapScale(AScale);
        B->SetDataType(dtUnsignedByte);
        // Must agree with the rgba8 layout the fragment shader declares for its image.
        B->SetComponents(TPixelFormatEx::RGBA8);
        B->SetFormat(TPixelFormatEx::RGBA);
        B->SetMinFilter(TTextureFilter::Linear);
        B->SetMagFilter(TTextureFilter::Linear);
        B->SetWrapS(TVexarisTextureWrap::ClampToBorder);
        B->SetWrapT(TVexarisTextureWrap::ClampToBorder);
        B->SetWrapR(TVexarisTextureWrap::ClampToBorder);
      },
      [&] { B->EndSetup(); });
  if (TTexture* T = B->Texture()) T->SetTextureScale(AScale);
  FVoxels = std::move(B);
}

void TVexarisRenderPassVoxelize::SetupRenderPassInstance(TRenderPass* APass) {
  // Every object draws with the voxelisation material, whatever its own material.
  APass->SetOnApplyMaterial([](TMaterial*, TMaterial*) {});
}

// The stored size may be smaller than the one asked for. The renderer is made again because the
// viewport is one pixel per voxel, and the projection is marked as out of date because it is
// scaled by the size.
void TVexarisRenderPassVoxelize::SetVoxelSize(int Value) {
  FVoxelSize = ClampVoxelSize(Value, TVexarisContext::MaxTexture3DSize());
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  CreateRenderer();
}

float TVexarisRenderPassVoxelize::FocalLength() const {
  const TVoxelizeMaterial* M = Material();
  return M ? M->FocalLength() : 10.0f;
}

// Values are held between 1 and 50. The material owns the setting, so without a material the call
// changes nothing and the getter answers 10.
void TVexarisRenderPassVoxelize::SetFocalLength(float Value) {
  if (TVoxelizeMaterial* M = Material()) M->SetFocalLength(ClampFloat(Value, 1.0f, 50.0f));
}

TTexture* TVexarisRenderPassVoxelize::GetTexture3D() const { return FVoxels ? FVoxels->Texture() : nullptr; }

TPoint3D TVexarisRenderPassVoxelize::GetVoxelCenter() const {
  const TVoxelizeMaterial* M = Material();
  return M ? M->VoxelCenter() : TPoint3D{0, 0, 0};
}

// ---- drawing -------------------------------------------------------------------------------------

namespace {

// Half the side of a level's cube in world units. At voxel size 64, level 0 spans 4 units with
// voxels of 0.0625, and level 7 spans 256 units with voxels of 4. A level out of range gets the
// widest scale.
float LevelSceneScale(int ALevel) {
  static constexpr float Scales[8] = {2, 4, 8, 16, 32, 48, 64, 128};
  return Scales[(ALevel >= 0 && ALevel < 8) ? ALevel : 7];
}

}  // namespace

// The extension and size checks run once, at the first call with a framework context, and their
// answer then holds for all later contexts; the warning is thus logged once at most. A null or
// foreign context is refused without settling the answer.
bool TVexarisRenderPassVoxelize::SupportedBy(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return false;
  static const bool Supported = [] {
    const std::string Extensions = TVexarisContext::GetExtensionString();
    const bool Images = Extensions.find("GL_ARB_shader_image_load_store") != std::string::npos;
    const bool Slabs = TVexarisContext::MaxTexture3DSize() >= 8 * MinVoxelSize;
    if (!Images) Log::d("<WARNING> voxelization skipped - the context has no image load/store");
    else if (!Slabs) Log::d("<WARNING> voxelization skipped - the context has no 3D textures of the size needed");
    return Images && Slabs;
  }();
  return Supported;
}

// An orthographic projection with one unit per voxel: at size 64, x from -32 to 32 maps to -1 to
// 1. Depth runs from 0 at z = -0.1 to 1 at z = -1000.
TMatrix3D TVexarisRenderPassVoxelize::GetProjectionMatrix(TContext3D*) {
  TMatrix3D M = TMatrix3D::Identity();
  M.m11 = 2.0f / float(FVoxelSize);
  M.m22 = 2.0f / float(FVoxelSize);
  M.m33 = 1.0f / (0.1f - 1000.0f);
  // The near term is the z translation (row 4, column 3).
  M.m43 = 0.1f / (0.1f - 1000.0f);
  FProjMatrix = M;
  FRecalcProjMatrix = false;
  return M;
}

void TVexarisRenderPassVoxelize::SetupMatrices(TContext3D* AContext) {
  if (!AContext || !FRenderer || !FRenderer->SharedContext()) return;
  FProjMatrix = GetProjectionMatrix(AContext);
  // The base's view is used as it is, since the voxels are placed by the centre and the scale and
  // not by a light.
  FViewMatrix = TVexarisRenderPassController::GetViewMatrix(AContext);
  AContext->SetCameraMatrix(FViewMatrix);
  TMatrix3D M;
  float Angle = AContext->CurrentAngleOfView();
  // Only the angle is wanted here and the camera matrix is dropped. Without a viewport the
  // context's own angle is written back unchanged.
  if (FViewport) FViewport->CurrentCamera(M, Angle);
  AContext->SetCameraAngleOfView(Angle);
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

// Prepares one level before its objects are drawn. The offset moves the level's writes to its own
// cube in the stack: level 3 at size 64 starts at z 192.
void TVexarisRenderPassVoxelize::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  TVoxelizeMaterial* M = Material();
  if (!C || !M) return;
  M->SetSceneScale(LevelSceneScale(ACount));
  M->SetTextureOffset(TPoint3D::Create(0, 0, float(std::clamp(ACount, 0, 7) * FVoxelSize)));
  SetupMatrices(C);
  // All levels share one texture, so it is cleared at the first one only; a clear at a later level
  // would wipe the cubes already written. Until EndRenderPassRendering the voxels are marked as
  // not valid.
  if (ACount == 0) {
    FVoxelsValid = false;
    if (auto* T = dynamic_cast<TVexarisTexture*>(GetTexture3D())) {
      // Made on the GPU at its first use: image stores need the texture to exist.
      if (T->Handle() == 0) T->Initialize();
      T->Clear();
    }
  }
}

void TVexarisRenderPassVoxelize::EndRenderPassRendering(TContext3D* AContext) {
  TVexarisRenderPassController::EndRenderPassRendering(AContext);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  C->SetContextState(TContextState::csColorWriteOn);
  // Image stores are not ordered against later accesses by themselves; the barrier makes the
  // finished voxels visible to image accesses that follow. It is issued before the texture is
  // switched back and marked as valid.
  C->SetMemoryBarrierBit(TMemoryBarrierFlag::ShaderImageAccessBarrierBit);
  if (auto* T = dynamic_cast<TVexarisTexture*>(GetTexture3D())) T->SetImageAccessable(true);
  FVoxelsValid = GetTexture3D() != nullptr;
}

// While designing, one frame in 30 is voxelised, namely those whose count is a multiple of 30.
bool TVexarisRenderPassVoxelize::DoSkipRendering() const {
  // A skip mark set at the end of a frame would only skip the next one: the count decides
  // every frame instead.
  return TVexarisRenderPassController::DoSkipRendering() || (Designing() && FrameCount() % 30 != 0);
}

// The output is the 3D texture, not the renderer's own target. A missing viewport gives null
// silently, a missing texture gives null with a warning.
TTexture* TVexarisRenderPassVoxelize::GetOutputTexture() {
  if (!FViewport) return nullptr;
  TTexture* T = GetTexture3D();
  if (!T) Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
  return T;
}

}  // namespace Vexaris
