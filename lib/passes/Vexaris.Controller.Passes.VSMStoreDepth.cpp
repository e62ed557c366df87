/*
 * Renders the scene from a light and stores, per texel, the depth and its square, so that a later
 * blur can average them. The pass gets its view and projection from one light frame, fitted
 * through the frame memo and shared by the matrix getters, while the material supplies the shaders
 * and takes its matrix from the pass that owns it. DoOnRenderPass sets the context states and
 * matrices before the drawing, and DoOnRenderPassEnd turns depth testing and writing off again.
 */
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"

#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"

#include "context/Vexaris.Context.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

namespace {

// Drawn like the shadow-map pass's depth: the map's clip position kept, the clip z drawn with
// reaching further towards the light by _DepthReach.
std::string VSMVertexProgram() {
  // v_Position carries the unchanged clip position to the fragment stage, and gl_Position alone
  // gets the stretched z. Casters between the light and the map's near plane thus survive
  // clipping, while the stored depth keeps the map's own range.
  return "#version 430\r\n\r\n\r\n"
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "uniform vec4 _DepthReach;\r\n"
         "out vec4 v_Position;\r\n"
         "void main() {\r\n"
         "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
         "  gl_Position = vec4(v_Position.xy, v_Position.z * _DepthReach.x + v_Position.w * _DepthReach.y, "
         "v_Position.w);\r\n"
         "}\r\n";
}

std::string VSMFragmentProgram() {
  // A caster nearer than the map's near plane is flattened to 0 by the clamp: z / w = -1.4 gives
  // -0.2, stored as 0. The derivative term widens the second moment by the depth's slope within a
  // texel: depth 0.5 with dx 0.02 and dy 0 stores 0.25 + 0.25 * 0.0004 = 0.2501.
  return "#version 430\r\n\r\n\r\n"
         "in vec4 v_Position;\r\n"
         "layout(location = 0) out vec2 o_FragColor;\r\n"
         "void main() {\r\n"
         "  float depth = v_Position.z / v_Position.w;\r\n"
         "  depth = clamp(depth * 0.5 + 0.5, 0.0, 1.0);\r\n"
         "  float moment1 = depth;\r\n"
         "  float moment2 = depth * depth;\r\n"
         "  float dx = dFdx(depth);\r\n"
         "  float dy = dFdy(depth);\r\n"
         "  moment2 += 0.25 * (dx * dx + dy * dy);\r\n"
         "  o_FragColor = vec2(moment1, moment2);\r\n"
         "}\r\n";
}

}  // namespace

void TVSMStoreDepthMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("VSMStoreDepth-%d.fvs", TContextShaderKind::VertexShader, VSMVertexProgram(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4),
                             TContextShaderVariable("DepthReach", K::Vector, 4, 1)});
  FPixelShader = AddShader("VSMStoreDepth-%d.fps", TContextShaderKind::PixelShader, VSMFragmentProgram(), {});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D* AContext) {
  AContext->SetShaders(FVertexShader, FPixelShader);
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) throw EInvalidCast("Invalid class typecast");
  // A depth value is stored, never blended with what lies behind it.
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn,
                                     TContextState::csAlphaBlendOff, TContextState::csFrontFace});
  // A material without an owner pass draws with the context's current matrix instead of the
  // light's.
  TVexarisRenderPassController* Pass = OwnerPass();
  C->SetShaderVariable("ModelViewProjMatrix",
                       Pass ? Pass->GetCurrentModelViewProjectionMatrix() : C->CurrentModelViewProjectionMatrix(), true);
  ApplyDepthReach(Pass, C);
}

std::unique_ptr<TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TVSMStoreDepthMaterial>(this);
}

// ---- pass --------------------------------------------------------------------------------------

void TVexarisRenderPassVSMStoreDepth::SetupDefaults() {
  // The base's defaults come first, since the lines below replace some of them.
  TVexarisRenderPassCustomDepth::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRendererFlags = TRendererFlags::All();
  SetViewportSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
  // Where nothing is drawn the map holds the far depth: nothing there casts a shadow.
  FDefaultColor = 0xFFFFFFFF;
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassVSMStoreDepth::CreateMaterialSource() {
  FSource = std::make_unique<TVSMStoreDepthMaterialSource>(this);
  return FSource.get();
}

TMatrix3D TVexarisRenderPassVSMStoreDepth::GetViewMatrix(TContext3D* AContext) { return LightFrame(AContext).View; }

TMatrix3D TVexarisRenderPassVSMStoreDepth::GetProjectionMatrix(TContext3D* AContext) {
  return GetLightProjection(AContext).Map;
}

TLightProjection TVexarisRenderPassVSMStoreDepth::GetLightProjection(TContext3D* AContext) {
  return LightFrame(AContext).Projection;
}

TLightFrame TVexarisRenderPassVSMStoreDepth::LightFrame(TContext3D* AContext) {
  // Within SetupMatrices the first fit is reused, whichever getter asks for it; outside, each call
  // fits anew. The two fallbacks name the base class explicitly: an unqualified call would reach
  // this class's override and come back here without end.
  return FFrameMemo.Get([&] {
    return LightPassFrame(
        Light(), this, ShadowDistance(), [&] { return TVexarisRenderPassCustomDepth::GetViewMatrix(AContext); },
        [&] { return TVexarisRenderPassCustomDepth::GetProjectionMatrix(AContext); });
  });
}

void TVexarisRenderPassVSMStoreDepth::SetupMatrices(TContext3D* AContext) {
  // The scope must enclose the base call, which may ask for view and projection separately. When
  // it ends the frame is dropped, so a moved light or camera is picked up by the next setup.
  const TLightFrameMemo::TScope OneFit(FFrameMemo);
  TVexarisRenderPassCustomDepth::SetupMatrices(AContext);
}

void TVexarisRenderPassVSMStoreDepth::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassCustomDepth::DoOnRenderPass(ACount, APass);
  // The light or the viewer may have moved since the last pass, so the view is marked as out of
  // date before the matrices are set up.
  FRecalcViewMatrix = true;
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn,
                                     TContextState::csColorWriteOn, TContextState::csFrontFace});
  SetupMatrices(C);
}

void TVexarisRenderPassVSMStoreDepth::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  // The depth states are undone before the base ends the pass, so its closing work runs without
  // depth testing.
  if (auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr)
    C->SetContextStates(
        TContextStates{TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
  TVexarisRenderPassCustomDepth::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Vexaris
