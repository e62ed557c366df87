/*
 * Renders the scene's depth into a colour texture, one value per pixel, which later passes and
 * materials can sample. The pass owns a material source, the source makes the material, and the
 * material picks a pair of shader stages by depth method whenever it is applied. On each run
 * DoOnRenderPass clears the targets and then has SetupMatrices store the texture matrix and the
 * depth reach; the material reads both back from the pass while objects are drawn. Light passes
 * follow the same path with a default pair of their own, whose drawn depth may reach further than
 * the depth it stores.
 */
#include "passes/Vexaris.Controller.Passes.CustomDepth.h"

#include <cmath>

#include "context/Vexaris.Context.h"
#include "gfx/ShaderManager.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

// GLSL accepts #version only ahead of all other statements, so each stage text below begins with
// this string.
const char* const DepthProgramVersion = "#version 430\r\n\r\n\r\n";

std::string DepthVS() {
  return std::string(DepthProgramVersion) +
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "void main() {\r\n"
         "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
         "}\r\n";
}

// View-space z cannot be recovered from the combined matrix alone, so model and view come in as
// separate uniforms. The output has the same name and type as in DepthMVPZVS, which lets one
// fragment stage serve both.
std::string DepthMVZVS() {
  return std::string(DepthProgramVersion) +
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "uniform mat4 _ModelMatrix;\r\n"
         "uniform mat4 _ViewMatrix;\r\n"
         "out vec4 v_Position;\r\n"
         "void main() {\r\n"
         "  vec4 p = vec4(a_Position, 1.0);\r\n"
         "  v_Position = (_ViewMatrix * _ModelMatrix) * p;\r\n"
         "  gl_Position = _ModelViewProjMatrix * p;\r\n"
         "}\r\n";
}

// The clip position is passed on before the division by w, so under a perspective projection the
// stored z is not confined to 0 .. 1.
std::string DepthMVPZVS() {
  return std::string(DepthProgramVersion) +
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "out vec4 v_Position;\r\n"
         "void main() {\r\n"
         "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
         "  gl_Position = v_Position;\r\n"
         "}\r\n";
}

// With the default depth range this is 0 at the near plane and 1 at the far plane: a normalized z
// of 0.5 is stored as 0.75.
std::string DepthFS() {
  return std::string(DepthProgramVersion) +
         "layout(location = 0) out float o_FragColor;\r\n"
         "void main() {\r\n"
         "  o_FragColor = gl_FragCoord.z;\r\n"
         "}\r\n";
}

std::string DepthZFS() {
  return std::string(DepthProgramVersion) +
         "in vec4 v_Position;\r\n"
         "layout(location = 0) out float o_FragColor;\r\n"
         "void main() {\r\n"
         "  o_FragColor = v_Position.z;\r\n"
         "}\r\n";
}

// The light passes' default pair: the clip position through the map's projection is stored, the
// clip z drawn with reaches further by _DepthReach (clipping nothing the map must cast from); the
// depth stored is the map's, and what lies nearer than its near plane is stored as 0.
std::string LightDepthVS() {
  // Example with _DepthReach (0.5, 0.5): a vertex at z = -3, w = 1 lies in front of the map's near
  // plane, but is drawn at -3 * 0.5 + 0.5 = -1, just inside the volume. v_Depth still carries the
  // map's own -3 and 1.
  return std::string(DepthProgramVersion) +
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "uniform vec4 _DepthReach;\r\n"
         "out vec2 v_Depth;\r\n"
         "void main() {\r\n"
         "  vec4 p = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
         "  v_Depth = p.zw;\r\n"
         "  gl_Position = vec4(p.xy, p.z * _DepthReach.x + p.w * _DepthReach.y, p.w);\r\n"
         "}\r\n";
}

// Dividing z by w per fragment gives the map's normalized depth, moved from -1 .. 1 to 0 .. 1. The
// caster at -3 comes out as -1 and is clamped to 0.
std::string LightDepthFS() {
  return std::string(DepthProgramVersion) +
         "in vec2 v_Depth;\r\n"
         "layout(location = 0) out float o_FragColor;\r\n"
         "void main() {\r\n"
         "  o_FragColor = clamp(v_Depth.x / v_Depth.y * 0.5 + 0.5, 0.0, 1.0);\r\n"
         "}\r\n";
}

// The shared stage is registered once: registering the name again would free the stage that
// other depth materials still draw with.
TContextShader* SharedZStage() {
  if (TContextShader* S = TShaderManager::FindShader(TCustomDepthMaterial::SharedZProgramName)) return S;
  const std::string Text = DepthZFS();
  return TShaderManager::RegisterShaderFromData(
      TCustomDepthMaterial::SharedZProgramName, TContextShaderKind::PixelShader, Text,
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(Text), {})});
}

}  // namespace

// ---- material ----------------------------------------------------------------------------------

TCustomDepthMaterial::TCustomDepthMaterial(TCustomDepthMaterialSource* ASource)
    : TVexarisRenderPassMaterial(ASource) {}

// The stages of all three methods are built together, so SetDepthMethod can switch later by
// changing just the enum.
void TCustomDepthMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // Variables are declared and set without the leading underscore that the GLSL uniforms carry; a
  // renamed uniform has to be changed in both places.
  const TContextShaderVariable MVP("ModelViewProjMatrix", K::Matrix, 0, 4);
  FVertexShader = AddShader("CustomDepth-%d.fvs", TContextShaderKind::VertexShader, DepthVS(), {MVP});
  FVertexShaderMVZ = AddShader("CustomDepthMVZ-%d.fvs", TContextShaderKind::VertexShader, DepthMVZVS(),
                               {MVP, TContextShaderVariable("ModelMatrix", K::Matrix, 1, 4),
                                TContextShaderVariable("ViewMatrix", K::Matrix, 2, 4)});
  FVertexShaderMVPZ = AddShader("CustomDepthMVPZ-%d.fvs", TContextShaderKind::VertexShader, DepthMVPZVS(), {MVP});
  FPixelShader = AddShader("CustomDepth-%d.fps", TContextShaderKind::PixelShader, DepthFS(), {});
  FPixelShaderZ = SharedZStage();
}

TContextShader* TCustomDepthMaterial::CurrentVertexShader() const {
  switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ: return FVertexShaderMVPZ;
    case TDepthMethod::dmModelViewPosZ: return FVertexShaderMVZ;
    default: return FVertexShader;
  }
}

// The choice must agree with CurrentVertexShader: FPixelShaderZ reads v_Position, which the
// default vertex stage does not write.
TContextShader* TCustomDepthMaterial::CurrentPixelShader() const {
  return FDepthMethod == TDepthMethod::dmDefault ? FPixelShader : FPixelShaderZ;
}

void TCustomDepthMaterial::DoApply(TContext3D* AContext) {
  AContext->SetShaders(CurrentVertexShader(), CurrentPixelShader());
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  // A context of another class gets the stages but neither the states nor the matrices below.
  if (!C) return;
  // A depth value is stored, never blended with what lies behind it.
  C->SetContextStates(TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn,
                                     TContextState::csAlphaBlendOff, TContextState::csFrontFace});
  TVexarisRenderPassController* Pass = OwnerPass();
  // The pass's matrix ends in the same view and projection as its texture matrix, so a depth lands
  // where a later lookup expects it. Without an owner pass the context's own matrix is used.
  C->SetShaderVariable("ModelViewProjMatrix",
                       Pass ? Pass->GetCurrentModelViewProjectionMatrix() : C->CurrentModelViewProjectionMatrix(), true);
  // Only the DepthMVZVS program declares these two uniforms.
  if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
    C->SetShaderVariable("ModelMatrix", C->CurrentMatrix(), true);
    C->SetShaderVariable("ViewMatrix", C->CurrentCameraMatrix(), true);
  }
}

// The base runs first: it fills the stages of the two z methods, which stay as they are, and then
// the default pair is replaced. In the opposite order the base would overwrite the light pair.
void TSMStoreDepthMaterial::DoInitialize() {
  TCustomDepthMaterial::DoInitialize();
  using K = TContextShaderVariableKind;
  FVertexShader = AddShader("SMStoreDepth-%d.fvs", TContextShaderKind::VertexShader, LightDepthVS(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4),
                             TContextShaderVariable("DepthReach", K::Vector, 4, 1)});
  FPixelShader = AddShader("SMStoreDepth-%d.fps", TContextShaderKind::PixelShader, LightDepthFS(), {});
}

// The base has already bound the stages here. The z methods' programs have no _DepthReach, so it
// is set for the default pair alone.
void TSMStoreDepthMaterial::DoApply(TContext3D* AContext) {
  TCustomDepthMaterial::DoApply(AContext);
  if (FDepthMethod == TDepthMethod::dmDefault) ApplyDepthReach(OwnerPass(), AContext);
}

// A null pass, or one that is not a depth pass, fails the cast and gets (1, 0), which keeps clip z
// unchanged: z * 1 + w * 0 = z.
void ApplyDepthReach(TVexarisRenderPassController* APass, TContext3D* AContext) {
  auto* P = dynamic_cast<TVexarisRenderPassCustomDepth*>(APass);
  AContext->SetShaderVariable("DepthReach",
                              std::vector<TVector3D>{P ? P->DepthReach() : TVector3D::Create(1, 0, 0, 0)});
}

// DepthMaterial() uses an unchecked static_cast on this result, so an override must return a
// TCustomDepthMaterial or a class derived from it.
std::unique_ptr<TMaterial> TCustomDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TCustomDepthMaterial>(this);
}

std::unique_ptr<TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TSMStoreDepthMaterial>(this);
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassCustomDepth::~TVexarisRenderPassCustomDepth() {
  // The light is stored in the source, so its free notification must be withdrawn while the source
  // exists; once FSource is empty, SetLight returns at once.
  SetLight(nullptr);
  // The base keeps a plain pointer to the source: clear it before the source goes.
  FShader = nullptr;
  FSource.reset();
}

void TVexarisRenderPassCustomDepth::SetupDefaults() {
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRendererFlags = TRendererFlags::All();
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  // DoOnRenderPass clears with these two: opaque black for the map and the far plane for the depth
  // buffer.
  FDefaultColor = 0xFF000000;
  FDefaultDepth = 1.0f;
  FShader = nullptr;
  FSource.reset();
  // CreateMaterialSource is virtual, so a derived pass can supply its own source and material
  // here.
  FShader = CreateMaterialSource();
}

// FSource keeps ownership and the caller gets a plain pointer. An override must fill FSource too,
// because the depth method and the light are reached through it.
TVexarisRenderPassMaterialSource* TVexarisRenderPassCustomDepth::CreateMaterialSource() {
  FSource = std::make_unique<TCustomDepthMaterialSource>(this);
  return FSource.get();
}

TDepthMethod TVexarisRenderPassCustomDepth::DepthMethod() const {
  return FSource ? FSource->DepthMethod() : TDepthMethod::dmDefault;
}

// The method lives in the material, not in the pass; without a source the value is dropped and
// DepthMethod() reports dmDefault.
void TVexarisRenderPassCustomDepth::SetDepthMethod(TDepthMethod Value) {
  if (FSource) FSource->SetDepthMethod(Value);
}

// The early return for an unchanged light keeps it from being registered twice. Null detaches the
// current light.
void TVexarisRenderPassCustomDepth::SetLight(TLight* Value) {
  if (!FSource || FSource->Light() == Value) return;
  if (FSource->Light()) FSource->Light()->RemoveFreeNotification(this);
  FSource->SetLight(Value);
  if (Value) Value->FreeNotification(this);
}

void TVexarisRenderPassCustomDepth::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  // The light is going away, so its pointer is simply cleared, without the calls back into it that
  // the pass's SetLight makes. The test on AComponent keeps null from matching an unset light.
  if (AOperation == TOperation::opRemove && FSource && AComponent && AComponent == FSource->Light())
    FSource->SetLight(nullptr);
}

void TVexarisRenderPassCustomDepth::SetShadowDistance(float Value) {
  // Not a number would make every fit fail: taken as no limit.
  FShadowDistance = std::isnan(Value) ? 0.0f : Value;
  FRecalcProjMatrix = true;
}

void TVexarisRenderPassCustomDepth::SetMapSize(const TPoint& Value) {
  SetViewportSize(Value);
  FRecalcProjMatrix = true;
}

void TVexarisRenderPassCustomDepth::CreateRenderer() {
  TVexarisRenderPassController::CreateRenderer();
  // The depth programs write a single output at location 0, so one colour target is enough.
  if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

// Creates the map texture and hands it over through ATexture once its setup is closed. EndSetup
// sits in the second block so that it also runs if a setter throws.
void TVexarisRenderPassCustomDepth::DoOnCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                               std::unique_ptr<TVexarisTextureBitmap>& ATexture) {
  auto B = TVexarisTextureBitmap::Create();
  B->BeginSetup();
  TryFinally(
      [&] {
        B->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
        B->SetSize(ASize.X, ASize.Y);
        B->SetBitmapScale(AScale);
        B->SetDataType(dtHalfFloat);
        // Format and channels come from virtual methods, so a derived pass can store more than one
        // value. With the default R16F, steps just below 1 are about 0.0005, and closer depths may
        // read as equal.
        B->SetComponents(MapComponents());
        B->SetFormat(MapFormat());
        // Lookups between texels blend the depths: halfway between 0.2 and 0.6 reads as 0.4.
        B->SetMinFilter(TTextureFilter::Linear);
        B->SetMagFilter(TTextureFilter::Linear);
        B->SetWrapS(TVexarisTextureWrap::ClampToBorder);
        B->SetWrapT(TVexarisTextureWrap::ClampToBorder);
        // Outside the map reads as the far depth.
        B->SetBorderColor(TAlphaColorF::Create(1, 1, 1, 1));
      },
      [&] { B->EndSetup(); });
  if (TTexture* T = B->Texture()) T->SetTextureScale(AScale);
  ATexture = std::move(B);
}

// With both projections the same, DepthReachOf yields (1, 0) and the map is drawn exactly as
// stored.
TLightProjection TVexarisRenderPassCustomDepth::GetLightProjection(TContext3D* AContext) {
  const TMatrix3D P = GetProjectionMatrix(AContext);
  return {P, P};
}

namespace {

// s and t of DepthReach for two projections that differ in depth only: orthographic ones (clip
// z = a z + b, w = 1, so s = a' / a and t = b' - s b); (1, 0) for any other pair.
TVector3D DepthReachOf(const TLightProjection& AProjection) {
  // Example: Map with a = 0.02, b = -1 and Draw with a' = 0.01, b' = 0 give s = 0.5 and t = 0 -
  // 0.5 * -1 = 0.5. A point at z = -100 has map depth -3 and is drawn at -1, which is also what
  // Draw gives directly.
  const TMatrix3D& M = AProjection.Map;
  const TMatrix3D& D = AProjection.Draw;
  const bool Ortho = M.m34 == 0 && D.m34 == 0 && M.m44 == 1 && D.m44 == 1;
  // Equal depth terms need no stretch, and a zero m33 in Map could not be divided by.
  if (!Ortho || M.m33 == 0 || (M.m33 == D.m33 && M.m43 == D.m43)) return TVector3D::Create(1, 0, 0, 0);
  // Worked out in double because the subtraction for t can cancel most of the leading digits.
  const double S = double(D.m33) / M.m33;
  return TVector3D::Create(float(S), float(D.m43 - S * M.m43), 0, 0);
}

}  // namespace

// Must run before the objects are drawn, since the material reads FTextureMatrix and FDepthReach
// from the pass.
void TVexarisRenderPassCustomDepth::SetupMatrices(TContext3D* AContext) {
  if (!AContext) return;
  const TMatrix3D View = GetViewMatrix(AContext);
  const TLightProjection Proj = GetLightProjection(AContext);
  // Built from Map, not Draw: lookups must use the projection the stored depth belongs to. The
  // vertex stage adds the further reach through FDepthReach.
  FTextureMatrix = View * Proj.Map;
  FDepthReach = DepthReachOf(Proj);
  AContext->SetCameraMatrix(View);
  TMatrix3D M;
  float Angle = AContext->CurrentAngleOfView();
  // Just the angle is wanted from the viewport's camera, as the view was set above. Without a
  // viewport the context's own angle is set again.
  if (FViewport) FViewport->CurrentCamera(M, Angle);
  AContext->SetCameraAngleOfView(Angle);
  // A light's map has a projection of its own: the scene is culled against the volume it is
  // drawn with.
  if (Light())
    if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) C->SetProjectionMatrix(Proj.Draw);
}

// Matrices multiply from left to right: object, then view, then projection. Without a renderer or
// shared context there is no object matrix to read, and identity is returned.
TMatrix3D TVexarisRenderPassCustomDepth::GetCurrentModelViewProjectionMatrix() {
  if (!FRenderer || !FRenderer->SharedContext()) return TMatrix3D::Identity();
  return FRenderer->SharedContext()->CurrentMatrix() * FTextureMatrix;
}

void TVexarisRenderPassCustomDepth::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  // Depth writing has to be on before the clear, because OpenGL's depth clear obeys the depth
  // write mask.
  C->SetContextStates(
      TContextStates{TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  C->ClearEx(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
  if (C->DefaultFrameBuf()) C->DefaultFrameBuf()->Prepare(TRenderTargets{TRenderTarget::Color_0});
  SetupMatrices(C);
}

}  // namespace Vexaris
