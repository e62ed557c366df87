// The cost of each render pass at 640x480, and one forward-renderer frame of a cube measured
// against a raw OpenGL frame written here that does the same work with the same programs.
// Compare Vexaris_ForwardFrameCube with Raw_ForwardFrameCube (the ratio is printed at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.VSMBlur.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"

using namespace Vexaris;

namespace {

// Two groups of Google Benchmark functions run on the OpenGL context that main registers. The pass
// benchmarks hand a stub viewport, and in some cases a synthetic texture, to one pass and time its
// execution on its own. The cube pair draws the same geometry with the same shaders, once through
// TForwardRenderer and once through direct GL calls. The matrix travels from the first to the
// second in GCubeMVP, so the framework benchmark has to run before the raw one. Each benchmark
// draws once before timing and ends its iterations with glFinish, so the wall clock covers
// finished GPU work and not shader compilation.
constexpr int W = 640, H = 480;

// The least a pass or renderer needs from a viewport: a fixed size, scale 1 and a slot for the
// current renderer. It answers null for the context and the main renderer and reports no camera,
// and the registration callbacks are empty because the benchmarks drive the passes directly.
class TBenchViewport : public TComponent, public IRenderPassViewport {
public:
  TBenchViewport() : TComponent(nullptr) {}
  // Owned components are destroyed here, while this class's overrides are still in force. Once
  // this body has ended, a virtual call from a component back to the viewport would no longer
  // reach them. The benchmarks themselves do not delete the passes they create on a viewport.
  ~TBenchViewport() override { DestroyComponents(); }
  TComponent* ViewportComponent() override { return this; }
  float ViewportWidth() const override { return W; }
  float ViewportHeight() const override { return H; }
  float ViewportScale() const override { return 1; }
  TAlphaColor ViewportColor() const override { return 0xFF000000; }
  TContext3D* ViewportContext() const override { return nullptr; }
  TRenderer* CurrentRenderer() const override { return Current; }
  void SetCurrentRenderer(TRenderer* ARenderer) override { Current = ARenderer; }
  TRenderer* MainPassRenderer() const override { return nullptr; }
  bool CurrentCamera(TMatrix3D&, float&) const override { return false; }
  void AddRenderPass(TVexarisRenderPassController*) override {}
  void RemoveRenderPass(TVexarisRenderPassController*) override {}
  void UpdateRenderPasses() override {}
  void ApplyLightSettings(TContext3D*) override {}
  TRenderer* Current = nullptr;
};

// Both callbacks do nothing, so a pass or composition given this context draws no scene objects
// through them and the timing holds the pass's own work.
TRenderContext NoScene() {
  return TRenderContext::Create(nullptr, nullptr, [](PRenderContext) {}, [](PRenderContext) {});
}

// Makes a W x H texture and fills it with a repeatable pattern, so that runs sample the same
// input. Storage has to exist before the upload, because glTexSubImage2D replaces texels but
// allocates nothing; hence Initialize comes first. The caller owns the texture.
std::unique_ptr<TVexarisTexture> Picture() {
  auto T = TVexarisTexture::Create();
  T->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  T->SetComponents(TPixelFormatEx::RGBA8);
  T->SetFormat(TPixelFormatEx::BGRA);
  T->SetPixelFormat(TPixelFormat::BGRA);
  T->SetDataType(dtUnsignedByte);
  T->SetSize(W, H);
  T->Initialize();
  std::vector<std::uint8_t> Pixels(std::size_t(W) * H * 4);
  // The cast keeps the low eight bits: byte 1 is 7919 >> 5 = 247, and byte 2 is 15838 >> 5 = 494,
  // stored as 238. Neighbouring texels therefore differ, unlike in a flat picture.
  for (std::size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = std::uint8_t((I * 7919) >> 5);
  gl.glBindTexture(GL_TEXTURE_2D, GLuint(T->Handle()));
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return T;
}

// ---- each pass ---------------------------------------------------------------------------------

void RunPass(benchmark::State& AState, TVexarisRenderPassController* APass) {
  // One instance is made up front and reused, so creating it is not part of the measured time.
  auto Instance = APass->CreateRenderPassInstance(nullptr);
  TRenderContext RC = NoScene();
  auto* C = APass->Renderer()->VexarisContext();
  C->ExecuteRenderPass(Instance.get(), &RC);  // programs compiled before timing
  gl.glFinish();
  for (auto _ : AState) {
    C->ExecuteRenderPass(Instance.get(), &RC);
    // GL calls may return before the GPU has done the work; waiting inside the loop charges each
    // iteration with its own pass and lets no queue build up.
    gl.glFinish();
  }
}

void Pass_DeferredComposite(benchmark::State& AState) {
  TBenchViewport V;
  auto R = TRenderer::New<TForwardRenderer>("r", &V, TRendererFlags{TRendererFlag::IgnoreGlobalIllum});
  R->SetFXAA(0);
  R->Apply();
  TRenderContext RC = NoScene();
  // Composite is called here without BeginMainRenderPass, so the benchmark names the current
  // renderer itself.
  V.Current = R.get();
  R->Composite(&RC);
  gl.glFinish();
  for (auto _ : AState) {
    R->Composite(&RC);
    gl.glFinish();
  }
}

void Pass_FXAA(benchmark::State& AState) {
  TBenchViewport V;
  auto Input = Picture();
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa");
  // The benchmark argument is the iteration count, so the 1 and 3 registered below show how the
  // cost grows with it.
  P->SetIterations(int(AState.range(0)));
  P->SetCompositeInputTexture(Input.get());
  RunPass(AState, P);
}

void Pass_Blur(benchmark::State& AState) {
  TBenchViewport V;
  auto Input = Picture();
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "blur");
  // The argument is cast straight to the enum, so the registered values 0, 1 and 2 must stay in
  // step with TPassBlurType and with the label chosen below.
  P->SetBlurType(static_cast<TPassBlurType>(AState.range(0)));
  P->SetBlurAmount(3);
  P->SetEmissiveTexture(Input.get());
  AState.SetLabel(AState.range(0) == 0 ? "radial" : AState.range(0) == 1 ? "fast, 2 iterations" : "gaussian, 2 iterations");
  RunPass(AState, P);
}

void Pass_VSMBlur(benchmark::State& AState) {
  TBenchViewport V;
  // An emissive blur controller fills the role of the depth source. This function does not execute
  // it; RunPass is given the VSM blur alone.
  auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
  P->SetViewportSize(TPoint(W, H));
  P->SetVSMStoreDepth(Store);
  RunPass(AState, P);
}

// ---- one cube, framework against raw ------------------------------------------------------------

const char* const CubeVS =
    "#version 430\n"
    "in vec3 a_Position;\n"
    "uniform mat4 _MVP;\n"
    "out vec3 v_Position;\n"
    "void main() { v_Position = a_Position; gl_Position = _MVP * vec4(a_Position, 1.0); }\n";
// The output locations follow the attachment order of the G-buffer: albedo, alpha, position,
// normals, emissive. Both cube frames use this text, so reordering an output means reordering the
// raw frame's attachments too. Position doubles as colour: corner (1, -1, 1) becomes (1, 0, 1).
const char* const CubePS =
    "#version 430\n"
    "in vec3 v_Position;\n"
    "layout(location = 0) out vec4 o_Albedo;\n"
    "layout(location = 1) out vec4 o_Alpha;\n"
    "layout(location = 2) out vec4 o_Position;\n"
    "layout(location = 3) out vec4 o_Normals;\n"
    "layout(location = 4) out vec4 o_Emissive;\n"
    "void main() {\n"
    "  o_Albedo = vec4(v_Position * 0.5 + 0.5, 1.0);\n"
    "  o_Alpha = vec4(0.0);\n"
    "  o_Position = vec4(v_Position, 1.0);\n"
    "  o_Normals = vec4(normalize(v_Position), 0.0);\n"
    "  o_Emissive = vec4(0.0);\n"
    "}\n";

std::unique_ptr<TContextShader> Stage(const char* AName, TContextShaderKind AKind, const std::string& ACode,
                                      TContextShaderVariables AVars) {
  auto S = std::make_unique<TContextShader>(AName, AKind);
  S->LoadFromData(AName, AKind, ACode,
                  {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode),
                                        std::move(AVars))});
  return S;
}

// A plain material of its own: position-coloured, written to the five G-buffer outputs.
class TCubeMaterial : public TCustomMaterial {
public:
  TCubeMaterial() {
    // The variable is registered as MVP while the GLSL uniform is called _MVP; DoApply sets it by
    // the first name, and the raw frame looks up the second.
    FVS = Stage("cube.fvs", TContextShaderKind::VertexShader, CubeVS,
                {TContextShaderVariable("MVP", TContextShaderVariableKind::Matrix, 0, 4)});
    FPS = Stage("cube.fps", TContextShaderKind::PixelShader, CubePS, {});
    // The base class gets plain pointers; FVS and FPS keep the ownership, so they must not be
    // reset while the material is in use.
    FVertexShader = FVS.get();
    FPixelShader = FPS.get();
  }
  // The matrix of the latest draw with this material, kept so that the raw frame can place its
  // cube on the same pixels.
  TMatrix3D LastMVP;

protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    LastMVP = AContext->CurrentModelViewProjectionMatrix();
    if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) C->SetShaderVariable("MVP", LastMVP, true);
  }

private:
  std::unique_ptr<TContextShader> FVS, FPS;
};

// A cube with corners at -1 and +1, held twice: in the framework's buffers and as tightly packed
// floats for the raw frame. Both frames use the same index data.
struct TCube {
  TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex}, 8};
  TIndexBuffer Indices{36, TIndexFormat::UInt16};
  std::vector<float> Raw;
  TCube() {
    for (int I = 0; I < 8; ++I) {
      // Bits 0, 1 and 2 of the index choose the sign of X, Y and Z: corner 5 is binary 101 and
      // gives (1, -1, 1).
      const TPoint3D P{I & 1 ? 1.0f : -1.0f, I & 2 ? 1.0f : -1.0f, I & 4 ? 1.0f : -1.0f};
      Vertices.SetVertices(I, P);
      Raw.insert(Raw.end(), {P.X, P.Y, P.Z});
    }
    // Corners are listed around the edge of each face, so the split into (0, 1, 2) and (0, 2, 3)
    // covers it without overlap: {0, 2, 3, 1} gives triangles 0, 2, 3 and 0, 3, 1. Six faces of
    // six indices fill the 36 slots.
    const int Faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int N = 0;
    for (const auto& F : Faces)
      for (int K : {F[0], F[1], F[2], F[0], F[2], F[3]}) Indices.SetIndices(N++, K);
  }
};

const TMatrix3D Camera = TMatrix3D::CreateTranslation(TPoint3D{0, 0, -6});

// Everything the framework's frame needs, built once outside the timing. The viewport is declared
// before the renderer that points to it, so it is built first and destroyed after it.
struct TFrameworkFrame {
  TBenchViewport V;
  std::unique_ptr<TForwardRenderer> R;
  TCubeMaterial Material;
  TCube Cube;
  TRenderContext RC = NoScene();
  TFrameworkFrame() {
    R = TRenderer::New<TForwardRenderer>("r", &V, TRendererFlags{TRendererFlag::IgnoreGlobalIllum});
    // One FXAA step and this clear colour match the single FXAA quad and the Clear value of the
    // raw frame; a change here has to be made there as well.
    R->SetFXAA(1);
    R->SetColor(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 1));
    R->Apply();
    V.Current = R.get();
  }
  void Frame() {
    R->Apply();
    R->BeginMainRenderPass(Camera, 45.0f);
    if (R->BeginOpaqueRendering()) {
      // The rotation must be set before the draw, because the material reads the combined matrix
      // when it is applied.
      R->SharedContext()->SetMatrix(TMatrix3D::CreateRotationY(0.5f) * TMatrix3D::CreateRotationX(0.3f));
      R->SharedContext()->DrawTriangles(Cube.Vertices, Cube.Indices, &Material, 1);
      R->EndOpaqueRendering();
    }
    // Nothing translucent is drawn, but opening and closing the stage keeps its cost in the frame;
    // the raw frame repeats it as two clears.
    if (R->BeginTranslucentRendering()) R->EndTranslucentRendering();
    R->Composite(&RC);
    R->EndMainRenderPass();
  }
};

// Stays the identity until Vexaris_ForwardFrameCube has stored its matrix; the raw frame reads it
// at each draw.
TMatrix3D GCubeMVP = TMatrix3D::Identity();

void Vexaris_ForwardFrameCube(benchmark::State& AState) {
  TFrameworkFrame F;
  F.Frame();
  gl.glFinish();
  GCubeMVP = F.Material.LastMVP;
  for (auto _ : AState) {
    F.Frame();
    gl.glFinish();
  }
}

GLuint Compile(GLenum AKind, const std::string& ACode) {
  const GLuint S = gl.glCreateShader(AKind);
  const char* Text = ACode.c_str();
  gl.glShaderSource(S, 1, &Text, nullptr);
  gl.glCompileShader(S);
  return S;
}

GLuint Link(const std::string& AVS, const std::string& APS) {
  const GLuint P = gl.glCreateProgram();
  // Attribute locations take effect at link time, so they are bound before glLinkProgram. Slots 0
  // and 6 are the ones the draw code below feeds; a name the program lacks, such as a_TexCoord0 in
  // the cube's shaders, is ignored. Deleting the attached shaders merely marks them, and they go
  // with the program.
  const GLuint V = Compile(GL_VERTEX_SHADER, AVS), F = Compile(GL_FRAGMENT_SHADER, APS);
  gl.glAttachShader(P, V);
  gl.glAttachShader(P, F);
  gl.glBindAttribLocation(P, 0, "a_Position");
  gl.glBindAttribLocation(P, 6, "a_TexCoord0");
  gl.glLinkProgram(P);
  gl.glDeleteShader(V);
  gl.glDeleteShader(F);
  return P;
}

GLuint Texture(GLenum AInternal, GLenum AFormat, GLenum AType) {
  GLuint T = 0;
  gl.glGenTextures(1, &T);
  gl.glBindTexture(GL_TEXTURE_2D, T);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), W, H, 0, AFormat, AType, nullptr);
  // The default minifying filter expects mipmaps; with level 0 alone the texture would be
  // incomplete and could not be sampled properly.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return T;
}

// The same frame by hand: G-buffer stage with the cube, the (empty) translucent stage, the
// composition quad with its uniform block and six G-buffer samplers, one FXAA quad.
void Raw_ForwardFrameCube(benchmark::State& AState) {
  const GLuint Albedo = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE),
               Translucent = Texture(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT), Alpha = Texture(GL_R16F, GL_RED, GL_HALF_FLOAT),
               Position = Texture(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT), Normals = Texture(GL_RGB16F, GL_BGR, GL_HALF_FLOAT),
               Emissive = Texture(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE), Composite = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE),
               Smoothed = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
  GLuint Depth = 0;
  gl.glGenRenderbuffersEXT(1, &Depth);
  gl.glBindRenderbufferEXT(GL_RENDERBUFFER, Depth);
  gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  GLuint Fbo[4] = {};
  gl.glGenFramebuffersEXT(4, Fbo);
  // Textures go to attachments 0, 1, 2 and so on in list order, so the list must follow the
  // shader's output locations. The four framebuffers share one depth buffer.
  auto Attach = [&](GLuint AFbo, std::initializer_list<GLuint> ATextures) {
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, AFbo);
    GLenum N = GL_COLOR_ATTACHMENT0;
    for (GLuint T : ATextures) gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, N++, GL_TEXTURE_2D, T, 0);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
  };
  Attach(Fbo[0], {Albedo, Alpha, Position, Normals, Emissive});
  // Differs from the opaque framebuffer in attachment 0 alone; alpha, position, normals and
  // emissive are the same textures.
  Attach(Fbo[1], {Translucent, Alpha, Position, Normals, Emissive});
  Attach(Fbo[2], {Composite});
  Attach(Fbo[3], {Smoothed});
  const GLuint CubeProgram = Link(CubeVS, CubePS);
  const GLuint CompositeProgram =
      Link(TDeferredCompositeMaterial::VertexProgram(), TDeferredCompositeMaterial::FragmentProgram());
  const GLuint FXAAProgram = Link(TFXAAMaterial::VertexProgram(), TFXAAMaterial::FragmentProgram());
  GLuint Block = 0;
  gl.glGenBuffers(1, &Block);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, Block);
  // Zero bytes that are uploaded again in each frame, so the cost of filling the uniform block is
  // counted. The buffer must be at least as large as the block the program declares.
  std::vector<std::uint8_t> BlockData(1200);
  gl.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(BlockData.size()), nullptr, GL_DYNAMIC_DRAW);
  gl.glUniformBlockBinding(CompositeProgram, gl.glGetUniformBlockIndex(CompositeProgram, "CompositeShaderData"), 0);
  const char* const Samplers[] = {"_AlbedoTexture", "_TranslucentAlbedoTexture", "_AlphaTexture", "_PositionTexture",
                                  "_NormalsTexture", "_EmissiveTexture"};
  const GLuint SamplerTextures[] = {Albedo, Translucent, Alpha, Position, Normals, Emissive};
  const TCube Cube;
  const float Quad[] = {0, 0, 0, W, 0, 0, 0, H, 0, W, H, 0};
  const float QuadUV[] = {0, 1, 1, 1, 0, 0, 1, 0};
  const std::uint16_t QuadIndices[] = {0, 1, 2, 3};
  const TMatrix3D Ortho = TMatrix3D::CreateOrthoOffCenterRH(0, 0, W, H, -1, 1);
  const GLenum Five[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
                         GL_COLOR_ATTACHMENT4};
  // Draws a full-viewport quad with the program already in use. The strip's corners pair Y = 0
  // with V = 1 and Y = H with V = 0. The pointers lead to client memory, which works as long as no
  // array or element buffer is bound.
  auto DrawQuad = [&](GLuint AProgram) {
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(AProgram, "_ModelViewProjMatrix"), 1, GL_FALSE,
                          reinterpret_cast<const GLfloat*>(&Ortho));
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, Quad);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 8, QuadUV);
    gl.glEnableVertexAttribArray(6);
    gl.glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, QuadIndices);
    gl.glDisableVertexAttribArray(6);
    gl.glDisableVertexAttribArray(0);
  };
  auto Frame = [&] {
    gl.glViewport(0, 0, W, H);
    // Opaque stage.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, Fbo[0]);
    gl.glDrawBuffers(5, Five);
    gl.glEnable(GL_DEPTH_TEST);
    // Depth writes must be on before the depth clear, since glClearBufferfv obeys the depth mask
    // and the composition of the preceding frame left it off.
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    const GLfloat Clear[4] = {0.1f, 0.2f, 0.3f, 1}, Zero[4] = {0, 0, 0, 0};
    const GLfloat One = 1;
    // Albedo and alpha get the background colour; position, normals and emissive get zero.
    for (int I = 0; I < 5; ++I) gl.glClearBufferfv(GL_COLOR, I, I < 2 ? Clear : Zero);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
    gl.glUseProgram(CubeProgram);
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(CubeProgram, "_MVP"), 1, GL_FALSE,
                          reinterpret_cast<const GLfloat*>(&GCubeMVP));
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, Cube.Raw.data());
    gl.glEnableVertexAttribArray(0);
    gl.glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, Cube.Indices.Buffer());
    gl.glDisableVertexAttribArray(0);
    // Translucent stage: cleared, nothing translucent to draw.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, Fbo[1]);
    gl.glDrawBuffers(5, Five);
    gl.glClearBufferfv(GL_COLOR, 0, Zero);
    // Alpha is shared with the opaque stage, so this wipes what the cube wrote there before the
    // composition samples it.
    gl.glClearBufferfv(GL_COLOR, 1, Zero);
    // Composition.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, Fbo[2]);
    gl.glDrawBuffers(1, Five);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glClearBufferfv(GL_COLOR, 0, Clear);
    gl.glUseProgram(CompositeProgram);
    for (int I = 0; I < 6; ++I) {
      gl.glActiveTexture(GL_TEXTURE1 + I);
      gl.glBindTexture(GL_TEXTURE_2D, SamplerTextures[I]);
      gl.glUniform1i(gl.glGetUniformLocation(CompositeProgram, Samplers[I]), 1 + I);
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, Block);
    gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(BlockData.size()), BlockData.data());
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, Block);
    DrawQuad(CompositeProgram);
    // FXAA.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, Fbo[3]);
    // No glDrawBuffers call is needed here, as a framebuffer object draws to attachment 0 by
    // default.
    gl.glClearBufferfv(GL_COLOR, 0, Zero);
    gl.glUseProgram(FXAAProgram);
    gl.glActiveTexture(GL_TEXTURE1);
    // Composite can be sampled now because the bound framebuffer writes to Smoothed; reading a
    // texture that is also the target would be undefined.
    gl.glBindTexture(GL_TEXTURE_2D, Composite);
    gl.glUniform1i(gl.glGetUniformLocation(FXAAProgram, "_Input"), 1);
    DrawQuad(FXAAProgram);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    gl.glUseProgram(0);
    gl.glActiveTexture(GL_TEXTURE0);
  };
  Frame();
  gl.glFinish();
  for (auto _ : AState) {
    Frame();
    gl.glFinish();
  }
  // The library may call this function several times while it settles the iteration count, so each
  // call frees the GL objects it made.
  gl.glDeleteBuffers(1, &Block);
  for (GLuint P : {CubeProgram, CompositeProgram, FXAAProgram}) gl.glDeleteProgram(P);
  gl.glDeleteFramebuffers(4, Fbo);
  gl.glDeleteRenderbuffers(1, &Depth);
  for (GLuint T : {Albedo, Translucent, Alpha, Position, Normals, Emissive, Composite, Smoothed}) gl.glDeleteTextures(1, &T);
}

// The benchmarks are registered with real time because the thread mostly waits in glFinish, and
// its CPU time would miss the GPU's share.
BENCHMARK(Pass_DeferredComposite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pass_FXAA)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pass_Blur)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pass_VSMBlur)->UseRealTime()->Unit(benchmark::kMillisecond);
// Kept ahead of the raw benchmark, which needs the matrix this one stores.
BENCHMARK(Vexaris_ForwardFrameCube)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_ForwardFrameCube)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the framework frame's time over the raw frame's.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    // Stores the time per iteration in the benchmark's own unit; a later run with the same name
    // replaces the earlier one.
    for (const Run& R : AReports) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto V = Times.find("Vexaris_ForwardFrameCube"), Raw = Times.find("Raw_ForwardFrameCube");
    if (V != Times.end() && Raw != Times.end() && Raw->second > 0)
      std::printf("forward frame of one cube, framework / raw OpenGL: %.2fx\n", V->second / Raw->second);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  // Log messages are dropped, so they neither mix with the results table nor add console output to
  // the timing.
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  // Without a usable context no benchmark can draw, so the program ends with exit code 1 before
  // any is started.
  if (!TVexarisContext::Valid()) return 1;
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  // Benchmarks have finished and their local GL objects are gone by now; the context unit is
  // closed before its Linux implementation is unregistered, the reverse of the set-up.
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
