/*
 * Blurs a texture by drawing the pass's quad with GLSL programs that are assembled here as
 * strings. The pass owns a material source, the source creates the material, and the material
 * registers the programs and picks one for each draw from the blur type and direction. In
 * ping-pong mode the pass stores the iteration number in the source and hands the material its
 * input before the draw; the material reads that number back to choose between horizontal and
 * vertical. The emissive and global-illumination variants reuse this path with their own material,
 * starting amount and way of supplying the input.
 */
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"

#include <algorithm>
#include <cstdio>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumBlur.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

// GLSL accepts nothing but comments and white space ahead of the version directive, so each
// program text has to begin with this string.
const char* const Version = "#version 430\r\n\r\n\r\n";


// Shared by the fast and the Gaussian programs. Both divide tap offsets by _Width, so a smaller
// value spreads the taps further apart. The uniforms carry a leading underscore that the names in
// PrepareShaders and ApplyShaders leave out.
const char* const SeparableDeclarations =
    "uniform sampler2D _Input;\r\n"
    "uniform float _Width;\r\n"
    "in vec4 v_Position;\r\n"
    "in vec4 TEX0;\r\n"
    "layout(location = 0) out vec4 o_FragColor;\r\n";

// The fast blur's weights by distance from the centre (0 .. 9); the kernel is symmetric and the
// weights are normalised so that a flat image stays flat.
constexpr double FastWeights[10] = {0.0636955872, 0.0625268966, 0.0606265292, 0.0580626540, 0.0549249202,
                                    0.0513192490, 0.0473619401, 0.0431734808, 0.03887254,   0.03887254};

// Fixed notation keeps a fraction on whole numbers too, so -9 becomes -9.0000000000 and GLSL reads
// it as a float literal rather than an integer.
std::string Float(double AValue) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%.10f", AValue);
  return Buf;
}

}  // namespace

// ---- programs ----------------------------------------------------------------------------------

std::string TBlurMaterial::VertexProgram() {
  // Only the x and y of TEX0 are written, so the pixel programs must not read its z or w.
  // v_Position carries the untransformed position.
  return std::string(Version) +
         "in vec3 a_Position;\r\n"
         "in vec2 a_TexCoord0;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "out vec4 v_Position;\r\n"
         "out vec4 TEX0;\r\n"
         "void main() {\r\n"
         "  vec4 p = vec4(a_Position, 1.0);\r\n"
         "  v_Position = p;\r\n"
         "  TEX0.xy = a_TexCoord0;\r\n"
         "  gl_Position = _ModelViewProjMatrix * p;\r\n"
         "}\r\n";
}

// Averages the centre with rings of samples around it, then applies exposure, the Narkowicz curve
// and gamma 1/2.2 to the colour; alpha is averaged but not tone-mapped. The GLSL constant Pi holds
// a full turn, so one direction step is 6.28318 / 32, about 0.196 radians. The ring step of 1/8 is
// exact in binary, so the outermost ring at t = 1 is included. _Radius is a reach in texture
// coordinates, one value per axis.
std::string TBlurMaterial::RadialProgram() {
  return std::string(Version) +
         "uniform sampler2D _Input;\r\n"
         "uniform vec2 _Radius;\r\n"
         "uniform float _Exposure;\r\n"
         "in vec4 v_Position;\r\n"
         "in vec4 TEX0;\r\n"
         "layout(location = 0) out vec4 o_FragColor;\r\n" +
         PassSamplingFunctions("\r\n") +
         "const float GAMMA = 2.2;\r\n"
         "const float INV_GAMMA = 1.0 / GAMMA;\r\n"
         "const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, "
         "0.83777);\r\n"
         "const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, "
         "-0.00605, 1.07602);\r\n"
         "vec3 linearTosRGB(vec3 c) { return pow(c, vec3(INV_GAMMA)); }\r\n"
         "vec3 sRGBToLinear(vec3 c) { return pow(c, vec3(GAMMA)); }\r\n"
         "vec4 sRGBToLinear(vec4 c) { return vec4(pow(c.rgb, vec3(GAMMA)), c.a); }\r\n"
         "float sFloatToLinear(float x) { return pow(x, GAMMA); }\r\n"
         "vec3 toneMapACES_Narkowicz(vec3 c) {\r\n"
         "  return clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);\r\n"
         "}\r\n"
         "vec3 RRTAndODTFit(vec3 c) {\r\n"
         "  return (c * (c + 0.0245786) - 0.000090537) / (c * (0.983729 * c + 0.4329510) + 0.238081);\r\n"
         "}\r\n"
         "vec3 toneMapACES_Hill(vec3 c) {\r\n"
         "  c = ACESInputMat * c;\r\n"
         "  c = RRTAndODTFit(c);\r\n"
         "  c = ACESOutputMat * c;\r\n"
         "  return clamp(c, 0.0, 1.0);\r\n"
         "}\r\n"
         "vec3 toneMap(vec3 c, float exposure) { return linearTosRGB(toneMapACES_Narkowicz(c * exposure)); }\r\n"
         "void main() {\r\n"
         "  const float Pi = 6.28318530718;\r\n"
         "  const float Directions = 32.0;\r\n"
         "  const float Quality = 8.0;\r\n"
         "  vec2 uv = TEX0.xy;\r\n"
         "  vec4 colour = tex2D(_Input, uv);\r\n"
         "  for (float d = 0.0; d < Pi; d += Pi / Directions) {\r\n"
         "    for (float t = 1.0 / Quality; t <= 1.0; t += 1.0 / Quality) {\r\n"
         "      colour += tex2D(_Input, uv + vec2(cos(d), sin(d)) * _Radius * t);\r\n"
         "    }\r\n"
         "  }\r\n"
         // Every one of the 1 + 32 * 8 samples counts once, so the weights sum to 1.
         "  colour /= Quality * Directions + 1.0;\r\n"
         "  colour.rgb = toneMap(colour.rgb, _Exposure);\r\n"
         "  o_FragColor = colour;\r\n"
         "}\r\n";
}

// Emits the 19 taps as unrolled statements instead of a GLSL loop, with the offsets and weights
// written in as literals. Each tap starts again from TEX0.xy, so offsets do not accumulate, and
// clamps to 0 .. 1, so taps past an edge read the border.
std::string TBlurMaterial::FastProgram(bool AVertical) {
  // The centre counts once and the other nine weights twice, for both sides. That gives about
  // 0.97518, so the centre weight of 0.0636956 is written as about 0.06532.
  double Total = FastWeights[0];
  for (int K = 1; K <= 9; ++K) Total += 2 * FastWeights[K];
  std::string S = std::string(Version) + SeparableDeclarations + PassSamplingFunctions("\r\n") +
                  "void main() {\r\n"
                  "  vec4 sum = vec4(0.0);\r\n"
                  "  vec2 uv;\r\n";
  const char* Axis = AVertical ? "y" : "x";
  for (int K = -9; K <= 9; ++K) {
    S += "  uv = TEX0.xy; uv." + std::string(Axis) + " += " + Float(K) + " / _Width; uv = clamp(uv, 0.0, 1.0);\r\n";
    // The sign is dropped for the table lookup because both sides share a weight. K = -9 reads
    // entry 9, and 0.03887254 / 0.97518 is written as about 0.03986.
    S += "  sum += tex2D(_Input, uv) * " + Float(FastWeights[K < 0 ? -K : K] / Total) + ";\r\n";
  }
  S += "  o_FragColor = sum;\r\n}\r\n";
  return S;
}

// The kernel size of 35 halves to 17 in integer division, so the taps run from -17 to 17 with a
// sigma of 7. Dividing by the summed weights is what keeps the brightness, since the cut-off
// kernel does not add up to 1 by itself. Both texelSize components come from the one _Width, which
// works because the direction vector zeroes the axis that is not blurred.
std::string TBlurMaterial::GaussProgram(bool AVertical) {
  return std::string(Version) + SeparableDeclarations + PassSamplingFunctions("\r\n") +
         "#define PI 3.14159265\r\n"
         "#define KERNEL_SIZE 35\r\n"
         "float gauss(float x, float sigma) {\r\n"
         "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));\r\n"
         "}\r\n"
         "float gauss(float x, float y, float sigma) {\r\n"
         "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x + y * y) / (2.0 * sigma * sigma));\r\n"
         "}\r\n"
         "struct pixel_info {\r\n"
         "  vec2 uv;\r\n"
         "  vec2 texelSize;\r\n"
         "};\r\n"
         // Centred: each tap weighs by its own distance.
         "vec4 GaussianBlur(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir) {\r\n"
         "  vec4 colour = vec4(0.0);\r\n"
         "  float total = 0.0;\r\n"
         "  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; ++k) {\r\n"
         "    vec2 uv = pinfo.uv + vec2(float(k) * pinfo.texelSize.x * dir.x, float(k) * pinfo.texelSize.y * dir.y);\r\n"
         "    float w = gauss(float(k), sigma);\r\n"
         "    colour += tex2D(tex, uv) * w;\r\n"
         "    total += w;\r\n"
         "  }\r\n"
         "  return colour / total;\r\n"
         "}\r\n"
         "vec4 GaussianBlurLinearSampling(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir) {\r\n"
         "  vec4 colour = vec4(0.0);\r\n"
         "  float total = 0.0;\r\n"
         "  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; k += 2) {\r\n"
         "    float o = float(k) + 0.5;\r\n"
         "    vec2 uv = pinfo.uv + vec2(o * pinfo.texelSize.x * dir.x, o * pinfo.texelSize.y * dir.y);\r\n"
         "    float w = gauss(o, sigma);\r\n"
         "    colour += tex2D(tex, uv) * w;\r\n"
         "    total += w;\r\n"
         "  }\r\n"
         "  return colour / total;\r\n"
         "}\r\n"
         "void main() {\r\n"
         "  pixel_info info;\r\n"
         "  info.uv = TEX0.xy;\r\n"
         "  info.texelSize = 1.0 / vec2(_Width);\r\n"
         "  o_FragColor = GaussianBlur(_Input, info, 7.0, " +
         (AVertical ? "vec2(0.0, 1.0)" : "vec2(1.0, 0.0)") +
         ");\r\n"
         "}\r\n";
}

// ---- material ----------------------------------------------------------------------------------

TBlurMaterial::TBlurMaterial(TBlurMaterialSource* ASource) : TVexarisRenderPassMaterial(ASource) {
  FBlurAmount = 3.0f;
  FExposure = 1.0f;
}

// An amount of 0 is allowed: the radial reach then shrinks to nothing and each sample reads the
// centre.
void TBlurMaterial::SetBlurAmount(float Value) { FBlurAmount = std::clamp(Value, 0.0f, 15.0f); }

// Stores the bare pointer without taking ownership, so whoever supplies a texture must clear or
// replace it here before freeing it. The change is signalled even when the same texture is set
// again.
void TBlurMaterial::SetInputTexture(TTexture* Value) {
  FInputTexture = Value;
  DoChange();
}

// Gives nullptr when the owner is not a blur pass, so callers test the result before using it.
TVexarisRenderPassBlur* TBlurMaterial::BlurPass() const { return dynamic_cast<TVexarisRenderPassBlur*>(OwnerPass()); }

TTexture* TBlurMaterial::GetInputTexture(TContext3D* AContext) {
  // A material without a source has no pass to ask and uses the texture it was given.
  if (!FSource) return FInputTexture;
  // A later ping-pong iteration blurs what the previous one drew, which the pass handed in.
  TVexarisRenderPassBlur* Pass = BlurPass();
  // The constructor accepts only a TBlurMaterialSource, which is what this static cast relies on.
  auto* Source = static_cast<TBlurMaterialSource*>(FSource);
  if (Pass && Pass->PingPongMode() && Source->Iteration() > 0) return FInputTexture;
  // Outside later ping-pong iterations the input is looked up afresh and stored, replacing what
  // SetInputTexture left there. The result can be nullptr, which ApplyShaders checks for.
  if (FSource->InputPass())
    FInputTexture = FSource->InputPass()->GetOutputTexture();
  else
    FInputTexture = AContext ? AContext->Texture() : nullptr;
  return FInputTexture;
}

void TBlurMaterial::PrepareShaders() {
  using K = TContextShaderVariableKind;
  // The four separable programs declare the same uniforms and so share this list. The names must
  // stay in step with those ApplyShaders sets.
  const TContextShaderVariables Separable{TContextShaderVariable("Input", K::Texture, 0, 0),
                                          TContextShaderVariable("Width", K::Float, 1, 1)};
  FVertexShader = AddShader("CustomBlur-%d.fvs", TContextShaderKind::VertexShader, VertexProgram(),
                            {TContextShaderVariable("ModelViewProjMatrix", K::Matrix, 0, 4)});
  // The radial program takes the inherited pixel shader field, which ApplyShaders uses unless the
  // blur type selects one of the other four.
  FPixelShader = AddShader("CustomRadialBlurH-%d.fps", TContextShaderKind::PixelShader, RadialProgram(),
                           {TContextShaderVariable("Input", K::Texture, 0, 0),
                            TContextShaderVariable("Radius", K::Float2, 1, 1),
                            TContextShaderVariable("Exposure", K::Float, 2, 1)});
  FFastBlurH = AddShader("CustomFastBlurH-%d.fps", TContextShaderKind::PixelShader, FastProgram(false), Separable);
  FFastBlurV = AddShader("CustomFastBlurV-%d.fps", TContextShaderKind::PixelShader, FastProgram(true), Separable);
  FGaussBlurH = AddShader("CustomGaussBlurH-%d.fps", TContextShaderKind::PixelShader, GaussProgram(false), Separable);
  FGaussBlurV = AddShader("CustomGaussBlurV-%d.fps", TContextShaderKind::PixelShader, GaussProgram(true), Separable);
}

void TBlurMaterial::ApplyShaders(TContext3D* AContext) {
  TVexarisRenderPassBlur* Pass = BlurPass();
  auto* Source = static_cast<TBlurMaterialSource*>(FSource);
  bool Vertical = FBlurMode == TPassBlurMode::Vertical;
  // In ping-pong mode the iteration number overrides the blur mode: 0 is horizontal, 1 vertical, 2
  // horizontal again.
  if (Pass && Pass->PingPongMode() && Source) Vertical = Source->Iteration() % 2 == 1;
  TContextShader* PS = FPixelShader;
  if (FBlurType == TPassBlurType::FastBlur) PS = Vertical ? FFastBlurV : FFastBlurH;
  if (FBlurType == TPassBlurType::GaussianBlur) PS = Vertical ? FGaussBlurV : FGaussBlurH;
  AContext->SetShaders(FVertexShader, PS);
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  // Without a blur pass the identity matrix is sent, which leaves the quad's positions as they
  // are.
  if (C)
    C->SetShaderVariable("ModelViewProjMatrix",
                         Pass ? Pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
  TTexture* T = GetInputTexture(AContext);
  const bool Designing = FSource && FSource->ComponentState().Contains(csDesigning);
  // A missing texture is an error at run time but tolerated in the designer, which is why the code
  // below still tests T before reading its size.
  if (!T && !Designing) throw Exception("blur pass - input texture empty");
  AContext->SetShaderVariable("Input", T);
  // Only the radial program tone-maps, so exposure does not alter the separable blurs.
  AContext->SetShaderVariable("Exposure", std::vector<TVector3D>{TVector3D{FExposure, 0, 0, 0}});
  if (FBlurType == TPassBlurType::RadialBlur) {
    // The reach is four pixels per unit of blur amount. An amount of 3 gives 12 pixels, which on a
    // 1920 x 1080 texture is 0.00625 by about 0.0111. Dividing by each side separately keeps the
    // sampled disc round in pixels.
    const float S = FBlurAmount * 4.0f;
    TVector3D R;
    if (T && FBlurAmount > 0 && T->Width() > 0 && T->Height() > 0)
      R = TVector3D{S / float(T->Width()), S / float(T->Height()), 0, 0};
    else
      R = TVector3D{S / float(std::max(1, AContext->Width())), S / float(std::max(1, AContext->Height())), 0, 0};
    AContext->SetShaderVariable("Radius", std::vector<TVector3D>{R});
  } else {
    // The step follows the direction the chosen program blurs in.
    float W = 32.0f;
    // Spaces the taps by the blur amount in texels. With a width of 1920 and an amount of 3, W is
    // 640 and one step is 1/640, or 3 texels, so the fast blur reaches 27 texels to each side and
    // the Gaussian 51. A vertical blur needs the height here, or its spacing would be wrong on
    // textures that are not square.
    if (T && FBlurAmount > 0) W = float(Vertical ? T->Height() : T->Width()) / FBlurAmount;
    AContext->SetShaderVariable("Width", std::vector<TVector3D>{TVector3D{W, 0, 0, 0}});
  }
}

// ---- material source ---------------------------------------------------------------------------

TBlurMaterialSource::TBlurMaterialSource(TVexarisRenderPassController* AOwnerPass)
    : TVexarisRenderPassMaterialSource(AOwnerPass) {
  SubscribeToContextReset();
}

// Undoes the subscription made in the constructor, so that no context reset is reported to a freed
// source.
TBlurMaterialSource::~TBlurMaterialSource() { UnsubscribeFromContextReset(); }

std::unique_ptr<TMaterial> TBlurMaterialSource::CreateMaterial() {
  // The variants' overrides do not call this version, so each of them sets the flag itself.
  FHasMaterial = true;
  // BlurMaterial() casts statically, so an override must return a TBlurMaterial or a descendant.
  return std::make_unique<TBlurMaterial>(this);
}

// Without an input pass the material keeps the texture it already has.
void TBlurMaterialSource::ApplyInputPass() {
  if (FInputPass) BlurMaterial()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassBlur::~TVexarisRenderPassBlur() {
  // FShader points at the object FSource owns, so it is cleared before that object is destroyed.
  FShader = nullptr;
  FSource.reset();
}

void TVexarisRenderPassBlur::SetupDefaults() {
  // The inherited defaults come first because the lines below replace some of them.
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags::All();
  FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  // Running the defaults again must not leave FShader pointing at the old source, so the pointer
  // goes before its object does.
  FShader = nullptr;
  FSource.reset();
  // This call is virtual, which is how the emissive and global-illumination variants install their
  // own source and material.
  FShader = CreateMaterialSource();
  // One iteration fits the radial type a new material starts with; SetBlurType raises it for the
  // separable kinds.
  FIterations = 1;
  FPingPongMode = true;
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassBlur::CreateMaterialSource() {
  // FSource keeps ownership and the caller gets a plain pointer. Assigning here destroys any
  // earlier source together with the object the previous pointer referred to.
  FSource = std::make_unique<TBlurMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassBlur::CreateRenderer() {
  // Sets the flags again ahead of the inherited creation, overriding whatever was stored in them
  // since SetupDefaults.
  FRendererFlags = TRendererFlags::All();
  TVexarisRenderPassController::CreateRenderer();
}

// Gives nullptr while there is no source. The getters below then answer with fixed defaults and
// the setters do nothing.
TBlurMaterial* TVexarisRenderPassBlur::Material() const { return FSource ? FSource->BlurMaterial() : nullptr; }

TPassBlurType TVexarisRenderPassBlur::BlurType() const {
  return Material() ? Material()->BlurType() : TPassBlurType::RadialBlur;
}

void TVexarisRenderPassBlur::SetBlurType(TPassBlurType Value) {
  if (auto* M = Material()) M->SetBlurType(Value);
  // Has to follow the type change, because SetIterations reads the type back and forces radial to
  // 1. Two iterations give a separable blur its horizontal and its vertical half. This replaces
  // any count set earlier, so a different count must be set after the type.
  SetIterations(Value == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TVexarisRenderPassBlur::BlurMode() const {
  return Material() ? Material()->BlurMode() : TPassBlurMode::Horizontal;
}

// The mode matters only with ping-pong off; otherwise the iteration number decides the direction.
void TVexarisRenderPassBlur::SetBlurMode(TPassBlurMode Value) {
  if (auto* M = Material()) M->SetBlurMode(Value);
}

float TVexarisRenderPassBlur::BlurAmount() const { return Material() ? Material()->BlurAmount() : 0.0f; }

void TVexarisRenderPassBlur::SetBlurAmount(float Value) {
  if (auto* M = Material()) M->SetBlurAmount(Value);
}

float TVexarisRenderPassBlur::Exposure() const { return FSource ? FSource->Exposure() : 1.0f; }

void TVexarisRenderPassBlur::SetExposure(float Value) {
  if (FSource) FSource->SetExposure(Value);
}

void TVexarisRenderPassBlur::SetIterations(int Value) {
  // BlurType() answers radial while there is no material, so the count is also held at 1 then.
  FIterations = BlurType() == TPassBlurType::RadialBlur ? 1 : Value;
}

TTexture* TVexarisRenderPassBlur::GetFinalOutputTexture() {
  // With ping-pong on, the result is taken from the renderer's composite, or nullptr while that
  // does not exist. Before a renderer is created the pass's ordinary output is returned instead.
  if (FPingPongMode && FRenderer)
    return FRenderer->CompositeTexture() ? FRenderer->CompositeTexture()->Texture() : nullptr;
  return GetOutputTexture();
}

void TVexarisRenderPassBlur::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
  if (!C) return;
  C->SetMemoryBarrierBits(TMemoryBarrierFlags::All());
  // The quad covers the image regardless of depth, so it must neither be rejected by stored depth
  // values nor overwrite them.
  C->SetContextStates(TContextStates{TContextState::csZTestOff, TContextState::csZWriteOff,
                                     TContextState::csColorWriteOn, TContextState::csFrontFace});
  TMatrix3D Camera;
  float Angle = C->CurrentAngleOfView();
  // The camera is handed to the context only when the viewport supplies one; otherwise the context
  // keeps its own.
  if (FViewport && FViewport->CurrentCamera(Camera, Angle)) {
    C->SetCameraMatrix(Camera);
    C->SetCameraAngleOfView(Angle);
  }
  // Must be stored before the material is applied, since both the direction and the choice of
  // input depend on it.
  if (FSource) FSource->SetIteration(ACount);
  if (!FPingPongMode || !Material()) return;
  if (ACount > 0) {
    // Every later iteration blurs what the previous one drew (a horizontal pass is followed by
    // a vertical one of its result, and so on), never the texture it draws into.
    Material()->SetInputTexture(PingPongTarget(ACount - 1, FIterations));
  } else if (FBaseTexture) {
    // Later iterations left an intermediate target as the material's input. Putting the base back
    // makes each new round start from the original picture instead of blurring its own result
    // again.
    Material()->SetInputTexture(FBaseTexture);
  } else {
    // The first round remembers the input it finds. With two iterations and input A, iteration 0
    // stores A, iteration 1 reads target 0, and iteration 0 of the next round restores A. A null
    // input leaves the base empty, so the next round looks again.
    FBaseTexture = Material()->InputTexture();
  }
  DrawInto(PingPongTarget(ACount, FIterations));
  if (ACount % 2 == 0)
    C->DefaultFrameBuf()->Clear(TRenderTarget::Color_0, TAlphaColorF::Create(0, 0, 0, 0), 1.0f, 0, true);
}

void TVexarisRenderPassBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  // Decided before the inherited call, which may let go of the input pass and so make the
  // comparison fail afterwards.
  const bool InputGone = AOperation == TOperation::opRemove && AComponent && AComponent == GetInputPass();
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  if (!InputGone) return;
  // Both pointers have to go: a base left behind would be put back as input at the next iteration
  // 0.
  FBaseTexture = nullptr;
  if (auto* M = Material()) M->SetInputTexture(nullptr);
}

void TVexarisRenderPassBlur::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  if (auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr) {
    C->SetContextState(TContextState::csZTestOff);
    C->SetContextState(TContextState::csZWriteOff);
    C->SetContextState(TContextState::csFrontFace);
  }
  TVexarisRenderPassController::DoOnRenderPassEnd(ACount, APass);
}

// ---- emissive blur -----------------------------------------------------------------------------

TEmissiveBlurMaterial::TEmissiveBlurMaterial(TEmissiveBlurMaterialSource* ASource) : TBlurMaterial(ASource) {
  FBlurAmount = 3.0f;
}

std::unique_ptr<TMaterial> TEmissiveBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TEmissiveBlurMaterial>(this);
}

TVexarisRenderPassMaterialSource* TVexarisRenderPassEmissiveBlur::CreateMaterialSource() {
  // FSource is declared with the base type; the virtual destructor makes destroying the derived
  // source through it correct.
  FSource = std::make_unique<TEmissiveBlurMaterialSource>(this);
  return FSource.get();
}

TTexture* TVexarisRenderPassEmissiveBlur::EmissiveTexture() const {
  return Material() ? Material()->InputTexture() : nullptr;
}

void TVexarisRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* Value) {
  // Without forgetting the old base, the next iteration 0 would restore it over the texture set
  // here.
  FBaseTexture = nullptr;
  if (auto* M = Material()) M->SetInputTexture(Value);
}

// ---- global-illumination blur ------------------------------------------------------------------

TGlobalIllumBlurMaterial::TGlobalIllumBlurMaterial(TGlobalIllumBlurMaterialSource* ASource)
    : TBlurMaterial(ASource) {
  // At an amount of 1 the separable taps lie one texel apart, against three texels for the general
  // blur's starting amount.
  FBlurAmount = 1.0f;
}

std::unique_ptr<TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return std::make_unique<TGlobalIllumBlurMaterial>(this);
}

TVexarisRenderPassGlobalIllumBlur::~TVexarisRenderPassGlobalIllumBlur() = default;

TVexarisRenderPassMaterialSource* TVexarisRenderPassGlobalIllumBlur::CreateMaterialSource() {
  FSource = std::make_unique<TGlobalIllumBlurMaterialSource>(this);
  return FSource.get();
}

void TVexarisRenderPassGlobalIllumBlur::SetGlobalIllumPass(TVexarisRenderPassController* Value) {
  if (FGlobalIllumPass != Value) {
    // Registration follows the pointer: the old pass stops notifying this one and the new pass
    // starts, so that Notification hears when it is freed.
    if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
    FGlobalIllumPass = Value;
    if (Value) Value->FreeNotification(this);
  }
  // Runs even when the pass is unchanged, so setting the same pass again fetches its current
  // output texture.
  Rebind();
}

void TVexarisRenderPassGlobalIllumBlur::Rebind() {
  // Lowered before the check, so a request is used up even when there is no source or pass to
  // bind.
  FDoUpdateTexture = false;
  if (FSource && FGlobalIllumPass) {
    // An empty base makes iteration 0 store the new input instead of restoring the previous one.
    FBaseTexture = nullptr;
    Material()->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
  }
}

void TVexarisRenderPassGlobalIllumBlur::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassBlur::DoOnRenderPass(ACount, APass);
  if (FDoUpdateTexture) Rebind();
}

void TVexarisRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassBlur::Notification(AComponent, AOperation);
  // The inherited handler knows only the input pass, so the reference to the global-illumination
  // pass is dealt with separately here.
  if (AOperation == TOperation::opRemove) LetGo(FGlobalIllumPass, AComponent);
}

}  // namespace Vexaris
