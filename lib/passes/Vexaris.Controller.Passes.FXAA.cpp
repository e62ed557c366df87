/*
 * Smooths jagged edges by blurring each pixel along the local edge direction, with the strength
 * taken from brightness differences. The pass owns a material source, which creates the material
 * holding the shader pair and the current input texture. For every iteration the pass first
 * chooses the material's input and then draws into a target, and applying the material binds both
 * shaders and that input. FBaseTexture remembers the original image, because later iterations
 * replace the material's input with intermediate results.
 */
#include "passes/Vexaris.Controller.Passes.FXAA.h"

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

// The uniforms have a leading underscore that the registered names leave out: _ModelViewProjMatrix
// is addressed as "ModelViewProjMatrix" in DoInitialize and DoApply.
std::string TFXAAMaterial::VertexProgram() {
  return "#version 430\n\n\n"
         "in vec3 a_Position;\n"
         "in vec2 a_TexCoord0;\n"
         "uniform mat4 _ModelViewProjMatrix;\n"
         "out vec4 v_Position;\n"
         "out vec4 TEX0;\n"
         "void main() {\n"
         "  v_Position = vec4(a_Position, 1.0);\n"
         "  TEX0.xy = a_TexCoord0;\n"
         "  gl_Position = _ModelViewProjMatrix * v_Position;\n"
         "}\n";
}

std::string TFXAAMaterial::FragmentProgram() {
  return std::string("#version 430\n\n\n") +
         "uniform sampler2D _Input;\n"
         "in vec4 v_Position;\n"
         "in vec4 TEX0;\n"
         "layout(location = 0) out vec4 o_FragColor;\n" +
         PassSamplingFunctions("\n") +
         "#define FXAA_REDUCE_MIN (1.0 / 128.0)\n"
         "#define FXAA_REDUCE_MUL (1.0 / 8.0)\n"
         "#define FXAA_SPAN_MAX 8.0\n"
         "vec4 fxaa(sampler2D tex, vec2 uv) {\n"
         "  vec2 inv = 1.0 / vec2(textureSize(tex, 0));\n"
         "  const vec3 luma = vec3(0.299, 0.587, 0.114);\n"
         "  float lumaNW = dot(tex2D(tex, uv + vec2(-1.0, -1.0) * inv).rgb, luma);\n"
         "  float lumaNE = dot(tex2D(tex, uv + vec2(1.0, -1.0) * inv).rgb, luma);\n"
         "  float lumaSW = dot(tex2D(tex, uv + vec2(-1.0, 1.0) * inv).rgb, luma);\n"
         "  float lumaSE = dot(tex2D(tex, uv + vec2(1.0, 1.0) * inv).rgb, luma);\n"
         "  float lumaM = dot(tex2D(tex, uv).rgb, luma);\n"
         "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\n"
         "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\n"
         "  vec2 dir;\n"
         "  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));\n"
         "  dir.y = ((lumaNW + lumaSW) - (lumaNE + lumaSE));\n"
         "  float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);\n"
         "  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);\n"
         "  dir = clamp(dir * rcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * inv;\n"
         "  vec4 rgbA = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));\n"
         "  vec4 rgbB = rgbA * 0.5 + 0.25 * (tex2D(tex, uv + dir * (0.0 / 3.0 - 0.5)) + "
         "tex2D(tex, uv + dir * (3.0 / 3.0 - 0.5)));\n"
         "  float lumaB = dot(rgbB.rgb, luma);\n"
         "  if (lumaB < lumaMin || lumaB > lumaMax) return rgbA;\n"
         "  return rgbB;\n"
         "}\n"
         "void main() { o_FragColor = fxaa(_Input, TEX0.xy); }\n";
}

TFXAAMaterial::TFXAAMaterial(TFXAAMaterialSource* ASource) : TVexarisRenderPassMaterial(ASource) {}

void TFXAAMaterial::SetInputTexture(TTexture* Value) {
  FInputTexture = Value;
  DoChange();
}

// The first texture found is stored in FInputTexture and returned from then on, so a changed input
// pass output is noticed only after SetInputTexture. Setting null there makes the next call search
// again.
TTexture* TFXAAMaterial::GetInputTexture(TContext3D* AContext) {
  if (FInputTexture) return FInputTexture;
  if (!FSource) return nullptr;
  if (FSource->InputPass())
    FInputTexture = FSource->InputPass()->GetOutputTexture();
  else
    FInputTexture = AContext ? AContext->Texture() : nullptr;
  return FInputTexture;
}

void TFXAAMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("FXAA-%d.fvs", TContextShaderKind::VertexShader, VertexProgram(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4)});
  FPixelShader = AddShader("FXAA-%d.fps", TContextShaderKind::PixelShader, FragmentProgram(),
                           {TContextShaderVariable("Input", K::Texture, 0, 0)});
}

void TFXAAMaterial::DoApply(TContext3D* AContext) {
  AContext->SetShaders(FVertexShader, FPixelShader);
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return;
  TVexarisRenderPassController* Pass = OwnerPass();
  // Without an owning pass the identity matrix leaves the quad's vertex positions unchanged.
  C->SetShaderVariable("ModelViewProjMatrix", Pass ? Pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(),
                       true);
  TTexture* T = GetInputTexture(AContext);
  // A form being designed may lack an input, so null is tolerated there; at run time it raises an
  // exception instead of drawing from nothing.
  const bool Designing = FSource && FSource->ComponentState().Contains(csDesigning);
  if (!T && !Designing) throw Exception("fxaa pass - input texture empty");
  C->SetShaderVariable("Input", T);
}

TFXAAMaterialSource::TFXAAMaterialSource(TVexarisRenderPassController* AOwnerPass)
    : TVexarisRenderPassMaterialSource(AOwnerPass) {
  // Paired with the unsubscription in the destructor, so a context reset does not reach a source
  // that is already gone.
  SubscribeToContextReset();
}

TFXAAMaterialSource::~TFXAAMaterialSource() { UnsubscribeFromContextReset(); }

std::unique_ptr<TMaterial> TFXAAMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TFXAAMaterial>(this);
}

void TFXAAMaterialSource::ApplyInputPass() {
  // Pushes the input pass's current output into the material, replacing a texture that
  // GetInputTexture had stored earlier.
  if (FInputPass) FXAAMaterial()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassFXAA::~TVexarisRenderPassFXAA() {
  // FShader points to the object FSource owns, so it is cleared first and the base destructor
  // finds no dangling pointer.
  FShader = nullptr;
  FSource.reset();
}

void TVexarisRenderPassFXAA::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags::All();
  // Blending is off, so each quad replaces the target's contents rather than adding to them.
  FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  FIterations = 1;
  // The old source is dropped before a new one is made, and FShader is cleared ahead of it because
  // it refers to that source.
  FShader = nullptr;
  FSource.reset();
  FShader = CreateMaterialSource();
}

void TVexarisRenderPassFXAA::CreateRenderer() {
  // Set ahead of the inherited call so that the flags are in place while it creates the renderer.
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassFXAA::CreateMaterialSource() {
  // Assigning destroys any earlier source, so pointers obtained from a previous call, or to its
  // material, are no longer valid.
  FSource = std::make_unique<TFXAAMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture) {
  if (!FSource) return;
  // Forgets the remembered image; otherwise iteration 0 would put the old texture back over the
  // new one.
  FBaseTexture = nullptr;
  Material()->SetInputTexture(ATexture);
}

TTexture* TVexarisRenderPassFXAA::GetFinalOutputTexture() {
  // Once there is a renderer its composite texture is the only answer, and a missing one gives
  // null rather than falling back to the pass's output.
  if (FRenderer) return FRenderer->CompositeTexture() ? FRenderer->CompositeTexture()->Texture() : nullptr;
  return GetOutputTexture();
}

void TVexarisRenderPassFXAA::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C || !Material()) return;
  // With depth testing and depth writing off, the quad is neither hidden by existing depth values
  // nor leaves its own behind.
  C->SetContextStates(TContextStates{TContextState::csZTestOff, TContextState::csZWriteOff,
                                     TContextState::csColorWriteOn, TContextState::csFrontFace});
  TMatrix3D Camera;
  float Angle = C->CurrentAngleOfView();
  if (FViewport && FViewport->CurrentCamera(Camera, Angle)) {
    C->SetCameraMatrix(Camera);
    C->SetCameraAngleOfView(Angle);
  }
  // Iterations alternate between the output and a scratch texture so that each one reads the
  // previous result without sampling what it draws; the last one lands in the output.
  if (ACount > 0) {
    // With three iterations, iteration 1 reads target 0 and draws into target 1, then iteration 2
    // reads target 1 and draws into target 2.
    Material()->SetInputTexture(PingPongTarget(ACount - 1, FIterations));
    DrawInto(PingPongTarget(ACount, FIterations));
    return;
  }
  // After several iterations the material's input is still an intermediate texture from the
  // previous execution, so iteration 0 restores the original. On the first execution nothing is
  // remembered yet and the material's input is adopted instead.
  if (FBaseTexture)
    Material()->SetInputTexture(FBaseTexture);
  else
    FBaseTexture = Material()->InputTexture();
  // The unblended screen quad writes every pixel: the target needs no clear.
  DrawInto(PingPongTarget(0, FIterations));
}

void TVexarisRenderPassFXAA::Notification(TComponent* AComponent, TOperation AOperation) {
  // Decided before the inherited call, which may clear the input pass and make the comparison fail
  // afterwards.
  const bool InputGone = AOperation == TOperation::opRemove && AComponent && AComponent == GetInputPass();
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  if (!InputGone) return;
  // Both references have to go: a remaining base texture would be handed back to the material at
  // the next iteration 0.
  FBaseTexture = nullptr;
  if (auto* M = Material()) M->SetInputTexture(nullptr);
}

void TVexarisRenderPassFXAA::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  if (auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr) {
    C->SetContextState(TContextState::csZTestOff);
    C->SetContextState(TContextState::csZWriteOff);
    C->SetContextState(TContextState::csFrontFace);
  }
  TVexarisRenderPassController::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Vexaris
