/*
 * Merges the channels of a deferred renderer into one image by drawing a rectangle: opaque colour,
 * weighted translucent colour, emissive glow and, if a global illumination pass is attached, its
 * light and shadowing. The pass owns a source whose material holds the input textures and the data
 * of a uniform block; the pass's properties forward to that material and have no effect without
 * it. DoOnRenderPass prepares the target and camera, while DoApply binds the stages, refills the
 * block, sets the textures and pushes the block last. The block is described both in the shader
 * text and by FShaderData, so the two must change together.
 */
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"

#include <algorithm>

#include "context/Vexaris.Context.Shader.h"
#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumBlur.h"

namespace Vexaris {

// ---- material ----------------------------------------------------------------------------------

std::string TDeferredCompositeMaterial::VertexProgram() {
  return "#version 430\n\n\n"
         "in vec3 a_Position;\n"
         "in vec2 a_TexCoord0;\n"
         "uniform mat4 _ModelViewProjMatrix;\n"
         "out vec4 TEX0;\n"
         "void main() {\n"
         "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
         "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\n"
         "}\n";
}

std::string TDeferredCompositeMaterial::FragmentProgram() {
  // Under std140 each leading vec3 takes 12 bytes and the int after it fills the slot to 16, so
  // _Saturation starts at 16, _VoxelSize at 32 and _Lights at 48. A Light takes 144 bytes, because
  // the int before _Position is padded to 16; the block is 48 + 8 * 144 = 1200 bytes. tex2D is not
  // built into this GLSL version, so PassSamplingFunctions has to come before the code that calls
  // it.
  return std::string("#version 430\n\n\n") +
         "struct Light {\n"
         "  int _LightType;\n"
         "  vec4 _Position;\n"
         "  vec4 _Direction;\n"
         "  vec4 _Ambient;\n"
         "  vec4 _Diffuse;\n"
         "  vec4 _Specular;\n"
         "  vec4 _Scattering;\n"
         "  float _SpotCutOff;\n"
         "  float _SpotCosCutoff;\n"
         "  float _SpotExponent;\n"
         "  float _ConstantAttenuation;\n"
         "  float _LinearAttenuation;\n"
         "  float _QuadraticAttenuation;\n"
         "  float _Intensity;\n"
         "  int _Enabled;\n"
         "};\n"
         "#define MAX_LIGHTS 8\n"
         "layout(binding = 0, std140) uniform CompositeShaderData {\n"
         "  vec3 _VoxelCenter;\n"
         "  int _GlobalIllum;\n"
         "  vec3 _Saturation;\n"
         "  int _EmissiveBlur;\n"
         "  int _VoxelSize;\n"
         "  float _ShadowLimit;\n"
         "  float _Reflection;\n"
         "  int _NumberOfLights;\n"
         "  Light _Lights[MAX_LIGHTS];\n"
         "};\n"
         "uniform sampler2D _AlbedoTexture;\n"
         "uniform sampler2D _TranslucentAlbedoTexture;\n"
         "uniform sampler2D _AlphaTexture;\n"
         "uniform sampler2D _PositionTexture;\n"
         "uniform sampler2D _NormalsTexture;\n"
         "uniform sampler2D _EmissiveTexture;\n"
         "uniform sampler2D _GlobalIllumination;\n"
         "in vec4 TEX0;\n"
         "layout(location = 0) out vec4 o_FragColor;\n" +
         PassSamplingFunctions("\n") +
         "const vec3 W = vec3(0.2125, 0.7154, 0.0721);\n"
         "vec3 saturate(vec3 c, vec3 w, float s) { return mix(vec3(dot(c, w)), c, s); }\n"
         "vec3 mergeRenderingChannels(vec2 uv) {\n"
         "  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);\n"
         "  float weight = accum.a;\n"
         "  vec3 opaque = tex2D(_AlbedoTexture, uv).rgb;\n"
         "  if (_Saturation.x > 0.001) opaque = saturate(opaque, W, _Saturation.x);\n"
         "  if (weight <= 0.00000001) return opaque;\n"
         "  float alpha = tex2D(_AlphaTexture, uv).r;\n"
         "  accum.rgb = accum.rgb / weight;\n"
         "  if (_Saturation.y > 0.001) accum.rgb = saturate(accum.rgb, W, _Saturation.y);\n"
         "  vec3 colour = opaque * (1.0 - alpha) + accum.rgb * alpha;\n"
         "  if (_Saturation.z > 0.001) colour = saturate(colour, W, _Saturation.z);\n"
         "  return colour;\n"
         "}\n"
         "void main() {\n"
         "  vec2 uv = TEX0.xy;\n"
         "  vec3 merged = mergeRenderingChannels(uv);\n"
         // A surface's colour holds the light it emits; blurred, that light also glows around it.
         "  if (_EmissiveBlur > 0) merged += tex2D(_EmissiveTexture, uv).rgb;\n"
         "  if (_GlobalIllum > 0) {\n"
         "    vec4 gi = tex2D(_GlobalIllumination, uv);\n"
         "    merged += gi.rgb * _Reflection;\n"
         "    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);\n"
         "  }\n"
         "  o_FragColor = vec4(merged, 1.0);\n"
         "}\n";
}

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TDeferredCompositeMaterialSource* ASource)
    : TVexarisRenderPassMaterial(ASource) {
  // Gives the fields defined values before the block is first pushed.
  FShaderData = TCompositeShaderData{};
}

TDeferredCompositeMaterial::~TDeferredCompositeMaterial() = default;

// AField is a reference to one of the material's pointers, so the texture setters can share this
// code. The texture is neither copied nor freed here, and DoChange runs even if the value is the
// same.
void TDeferredCompositeMaterial::SetTexture(TTexture*& AField, TTexture* Value) {
  AField = Value;
  DoChange();
}

void TDeferredCompositeMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("deferred.composite-%d.fvs", TContextShaderKind::VertexShader, VertexProgram(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4)});
  TContextShaderVariables Vars;
  int I = 0;
  // The position in this list becomes the variable's index, 0 to 6. Each name must match a sampler
  // in FragmentProgram, less the underscore, and the name DoApply sets it by.
  for (const char* N : {"AlbedoTexture", "TranslucentAlbedoTexture", "AlphaTexture", "PositionTexture",
                        "NormalsTexture", "EmissiveTexture", "GlobalIllumination"})
    Vars.emplace_back(N, K::Texture, I++, 0);
  FPixelShader = AddShader("deferred.composite-%d.fps", TContextShaderKind::PixelShader, FragmentProgram(),
                           std::move(Vars));
}

void TDeferredCompositeMaterial::DoApply(TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return;
  C->SetShaders(FVertexShader, FPixelShader);
  // Asked for after SetShaders, so that it is the program of the pair just bound.
  TShaderProgram* Program = TVexarisContext::GetCurrentProgram();
  // The block is registered by address, once per material, so FShaderData must stay in place while
  // the program uses it. If there was no program yet, the flag stays false and the next apply
  // tries again.
  if (Program && !FShaderDataRegistered) {
    Program->RegisterUniformBuffer("CompositeShaderData", &FShaderData, sizeof(FShaderData));
    FShaderDataRegistered = true;
  }
  auto* Pass = dynamic_cast<TVexarisRenderPassDeferredComposite*>(OwnerPass());
  // Without a composite pass as owner the stages stay bound, but no texture is set and the block
  // is not pushed.
  if (!Pass) return;
  // Enabled lights are packed to the front: if the first and third of three are enabled, they take
  // slots 0 and 1 and the count is 2. Slots past the count keep their earlier contents, so the
  // count must be respected.
  int N = 0;
  for (const TVexarisShaderLight& L : C->ShaderLights()) {
    if (!L.IsEnabled()) continue;
    // Tested before the write, so further enabled lights are dropped rather than stored past the
    // limit. CompositeMaxLights has to agree with MAX_LIGHTS in the shader text.
    if (N >= CompositeMaxLights) break;
    FShaderData.Lights[N++] = L;
  }
  FShaderData.NumberOfLights = N;
  C->SetShaderVariable("ModelViewProjMatrix", Pass->GetCurrentModelViewProjectionMatrix(), true);
  C->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
  C->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
  C->SetShaderVariable("AlphaTexture", FAlphaTexture);
  C->SetShaderVariable("PositionTexture", FPositionTexture);
  C->SetShaderVariable("NormalsTexture", FNormalsTexture);
  C->SetShaderVariable("EmissiveTexture", FEmissiveTexture);
  if (TVexarisRenderPassController* GI = Pass->GlobalIllumPass()) {
    FShaderData.GlobalIllum = 1;
    // A blur pass is asked for its final output, other passes for their ordinary output texture.
    auto* Blur = dynamic_cast<TVexarisRenderPassGlobalIllumBlur*>(GI);
    C->SetShaderVariable("GlobalIllumination", Blur ? Blur->GetFinalOutputTexture() : GI->GetOutputTexture());
  } else {
    FShaderData.VoxelCenter = TPoint3D{0, 0, 0};
    // With 0 the shader skips its global illumination branch, so the sampler that was not set here
    // is not read.
    FShaderData.GlobalIllum = 0;
  }
  // Comes last, because the light count and the GlobalIllum flag are written above.
  if (Program) Program->PushUniformBuffers();
}

// The pass's Material() casts this result with static_cast, so the type made here must stay a
// TDeferredCompositeMaterial.
std::unique_ptr<TMaterial> TDeferredCompositeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TDeferredCompositeMaterial>(this);
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassDeferredComposite::~TVexarisRenderPassDeferredComposite() {
  // FShader points at the object FSource owns, so it is cleared before that object is freed.
  FShader = nullptr;
  FSource.reset();
}

void TVexarisRenderPassDeferredComposite::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FBlendings = TBlendSettings{};
  FRenderer = nullptr;
  // The pass draws a rectangle instead of the scene's objects; its inputs are textures filled
  // beforehand.
  FMethod = TRenderPassMethod::RectToFBO;
  FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  FSource = std::make_unique<TDeferredCompositeMaterialSource>(this);
  FShader = FSource.get();
}

// Null without a source. The accessors below test for that, so getters then return null or zero
// and setters do nothing.
TDeferredCompositeMaterial* TVexarisRenderPassDeferredComposite::Material() const {
  return FSource ? static_cast<TDeferredCompositeMaterial*>(FSource->Material()) : nullptr;
}

// Each use defines a getter and a setter on the pass. For (Albedo, AlbedoTexture) these are
// Albedo(), which calls the material's AlbedoTexture(), and SetAlbedo(), which calls
// SetAlbedoTexture().
#define VEXARIS_COMPOSITE_TEXTURE(Prop, Field)                                                  \
  TTexture* TVexarisRenderPassDeferredComposite::Prop() const {                                  \
    return Material() ? Material()->Field() : nullptr;                                            \
  }                                                                                               \
  void TVexarisRenderPassDeferredComposite::Set##Prop(TTexture* Value) {                          \
    if (auto* M = Material()) M->Set##Field(Value);                                               \
  }
// Another input texture needs a line here, a sampler in FragmentProgram, a name in DoInitialize
// and a SetShaderVariable call in DoApply.
VEXARIS_COMPOSITE_TEXTURE(Albedo, AlbedoTexture)
VEXARIS_COMPOSITE_TEXTURE(TranslucentAlbedo, TranslucentAlbedoTexture)
VEXARIS_COMPOSITE_TEXTURE(Alpha, AlphaTexture)
VEXARIS_COMPOSITE_TEXTURE(Position, PositionTexture)
VEXARIS_COMPOSITE_TEXTURE(Normals, NormalsTexture)
VEXARIS_COMPOSITE_TEXTURE(Emissive, EmissiveTexture)
#undef VEXARIS_COMPOSITE_TEXTURE

TPoint3D TVexarisRenderPassDeferredComposite::Saturation() const {
  return Material() ? Material()->Saturation() : TPoint3D{0, 0, 0};
}

// x acts on the opaque colour, y on the translucent one and z on their mix, so z has no effect on
// pixels without translucent weight. Values up to 0.001 switch the step off instead of giving
// grey; 0.5 goes halfway to grey and 1 changes nothing.
void TVexarisRenderPassDeferredComposite::SetSaturation(const TPoint3D& Value) {
  if (auto* M = Material()) M->SetSaturation(Value);
}

int TVexarisRenderPassDeferredComposite::EmissiveBlur() const { return Material() ? Material()->EmissiveBlur() : 0; }

// Out-of-range values are pulled to the nearest end: -3 becomes 0 and 20 becomes 15. The composite
// shader tests just for more than 0, and then adds the emissive texture.
void TVexarisRenderPassDeferredComposite::SetEmissiveBlur(int Value) {
  if (auto* M = Material()) M->SetEmissiveBlur(std::clamp(Value, 0, 15));
}

// Null detaches the pass. The early return keeps the same pass from being registered for
// notification twice.
void TVexarisRenderPassDeferredComposite::SetGlobalIllumPass(TVexarisRenderPassController* Value) {
  if (FGlobalIllumPass == Value) return;
  if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
  FGlobalIllumPass = Value;
  if (Value) Value->FreeNotification(this);
}

void TVexarisRenderPassDeferredComposite::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  TFrameBufferObject* F = C->DefaultFrameBuf();
  // The quad writes every pixel it covers, opaque and unblended: only the depth is cleared.
  F->Clear(TRenderTargets{TRenderTarget::Depth}, TAlphaColorF::Create(0, 0, 0, 1), 1.0f, 0, false);
  F->Prepare(TRenderTargets{TRenderTarget::Color_0});
  // The rectangle is not part of the scene, so the view is identity; the viewport's camera
  // supplies just the angle.
  C->SetCameraMatrix(TMatrix3D::Identity());
  TMatrix3D M;
  float Angle = C->CurrentAngleOfView();
  if (FViewport) FViewport->CurrentCamera(M, Angle);
  C->SetCameraAngleOfView(Angle);
}

void TVexarisRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  // Once the removed pass is let go, DoApply takes its branch without global illumination.
  if (AOperation == TOperation::opRemove) LetGo(FGlobalIllumPass, AComponent);
}

}  // namespace Vexaris
