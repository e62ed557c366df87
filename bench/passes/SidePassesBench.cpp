// The side passes at 640x480: a viewport frame of a lit cube over a plane without any pass, then
// with each pass in turn (the difference is the pass's time per frame). And the frame with a
// shadow map against a raw OpenGL frame written here that renders the same depth map and the same
// shadowed scene and reads the pixels back; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "materials/Vexaris.Material.Default.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "Vexaris.BenchSupport.h"

using namespace Vexaris;

namespace {

constexpr int W = 640, H = 480;

struct TScene {
  TForm* Form = nullptr;
  TVexarisViewport* Viewport = nullptr;
  TLight* Light = nullptr;
  std::vector<TVexarisDefaultMaterialSource*> Materials;
};
TScene* GScene = nullptr;

void BuildScene(TApplication& AApp) {
  GScene = new TScene;
  TForm* F = new TForm(&AApp);
  F->SetClientSize(W, H);
  auto* V = new TVexarisViewport(F);
  V->SetUseFixedFrameRate(false);
  V->SetSize(W, H);
  V->SetFXAA(0);
  V->SetMultisample(TMultisample::None);
  auto* Target = new TDummy(F);
  Target->SetParent(V);
  auto* Cam = new TCamera(F);
  Cam->Position().SetPoint(TPoint3D::Create(0, -5, 5));
  Cam->SetTarget(Target);
  Cam->SetParent(V);
  auto* L = new TLight(F);
  L->RotationAngle().SetX(-90);
  L->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  L->SetParent(V);
  V->SetCamera(Cam);
  V->SetUsingDesignCamera(false);
  auto AddCube = [&](TPoint3D APos, TPoint3D ASize, TAlphaColor AColor) {
    auto* M = new TVexarisDefaultMaterialSource(F);
    M->SetColor(AColor);
    M->SetUseLighting(true);
    GScene->Materials.push_back(M);
    auto* C = new TVexarisCube(F);
    C->Position().SetPoint(APos);
    C->SetWidth(ASize.X);
    C->SetHeight(ASize.Y);
    C->SetDepth(ASize.Z);
    C->SetMaterialSource(M);
    C->SetParent(V);
  };
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), 0xFFC0C0C0);
  AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), 0xFFFF0000);
  GScene->Form = F;
  GScene->Viewport = V;
  GScene->Light = L;
}

// The viewport's own frame (the scene, its passes, composition and the read-back into its bitmap),
// as the raw frame does it; the form's software paint around it is no part of the work compared.
void Frames(benchmark::State& AState) {
  TCanvas& Cv = GScene->Form->Canvas();
  auto Frame = [&] {
    if (!Cv.BeginScene()) return;
    GScene->Viewport->RenderFrame();
    Cv.EndScene();
  };
  Frame();
  for (auto _ : AState) Frame();
}

// A frame with a pass made by AMake, which is freed afterwards.
void WithPass(benchmark::State& AState, const std::function<TVexarisRenderPassController*()>& AMake) {
  TVexarisRenderPassController* P = AMake();
  P->SetViewport(GScene->Viewport);
  Frames(AState);
  for (auto* M : GScene->Materials) M->SetShadowMapPass(0, nullptr);
  delete P;
}

template <class T>
T* Make(const char* AId) {
  return TVexarisRenderPassController::New<T>(GScene->Viewport, AId);
}

void Vexaris_Frame(benchmark::State& AState) { Frames(AState); }
void Vexaris_Frame_Reflection(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassReflection>("reflection"); });
}
void Vexaris_Frame_Refraction(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassRefraction>("refraction"); });
}
void Vexaris_Frame_Environment(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassEnvironment>("environment"); });
}
void Vexaris_Frame_CustomDepth(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassCustomDepth>("depth"); });
}
void Vexaris_Frame_VarianceShadowMap(benchmark::State& AState) {
  WithPass(AState, [] {
    auto* P = Make<TVexarisRenderPassVSMStoreDepth>("vsm");
    P->SetLight(GScene->Light);
    return P;
  });
}
void Vexaris_Frame_ShadowMap(benchmark::State& AState) {
  WithPass(AState, [] {
    auto* P = Make<TVexarisRenderPassSMStoreDepth>("shadow");
    P->SetLight(GScene->Light);
    for (auto* M : GScene->Materials) {
      M->SetShadows(true);
      M->SetMainShadowMapPass(P);
    }
    return P;
  });
  for (auto* M : GScene->Materials) M->SetShadows(false);
}
// The same depth pass with no material reading it: the rest of the shadow frame's cost is the
// materials' shadow evaluation.
void Vexaris_Frame_ShadowMapUnread(benchmark::State& AState) {
  WithPass(AState, [] {
    auto* P = Make<TVexarisRenderPassSMStoreDepth>("shadow");
    P->SetLight(GScene->Light);
    return P;
  });
}
void Vexaris_Frame_GlobalIllumination(benchmark::State& AState) {
  GScene->Viewport->SetGlobalIllumDetail(1);
  GScene->Viewport->SetGlobalIllumSoftness(0);
  Frames(AState);
  GScene->Viewport->SetGlobalIllumDetail(0);
}

// ---- the shadowed frame by hand -------------------------------------------------------------------

const char* const DepthVS =
    "#version 430\nin vec3 a_Position;\nuniform mat4 u_MVP;\n"
    "void main() { gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char* const DepthPS = "#version 430\nlayout(location = 0) out float o_Depth;\nvoid main() { o_Depth = gl_FragCoord.z; }\n";
const char* const ShadeVS =
    "#version 430\nin vec3 a_Position;\nin vec3 a_Normal;\nuniform mat4 u_MVP;\nuniform mat4 u_Model;\n"
    "uniform mat4 u_Light;\nout vec3 v_Normal;\nout vec4 v_LightPos;\n"
    "void main() { v_Normal = a_Normal; v_LightPos = u_Light * (u_Model * vec4(a_Position, 1.0));\n"
    "  gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char* const ShadePS =
    "#version 430\nin vec3 v_Normal;\nin vec4 v_LightPos;\nuniform sampler2D u_Map;\nuniform vec3 u_Color;\n"
    "out vec4 o_Color;\nvoid main() {\n  vec3 p = v_LightPos.xyz / v_LightPos.w;\n"
    "  float lit = (p.z - 0.005 > texture(u_Map, p.xy).r) ? 0.5 : 1.0;\n"
    "  float d = max(dot(normalize(v_Normal), vec3(0.0, -1.0, 0.0)), 0.0);\n"
    "  o_Color = vec4(u_Color * (0.2 + 0.8 * d) * lit, 1.0);\n}\n";

GLuint Link(const char* AVS, const char* APS) {
  auto Stage = [](GLenum AKind, const char* AText) {
    const GLuint S = gl.glCreateShader(AKind);
    gl.glShaderSource(S, 1, &AText, nullptr);
    gl.glCompileShader(S);
    return S;
  };
  const GLuint P = gl.glCreateProgram(), V = Stage(GL_VERTEX_SHADER, AVS), F = Stage(GL_FRAGMENT_SHADER, APS);
  gl.glAttachShader(P, V);
  gl.glAttachShader(P, F);
  gl.glBindAttribLocation(P, 0, "a_Position");
  gl.glBindAttribLocation(P, 2, "a_Normal");
  gl.glLinkProgram(P);
  gl.glDeleteShader(V);
  gl.glDeleteShader(F);
  return P;
}

// Column-major 4x4 helpers.
using TM = std::array<float, 16>;
TM Mul(const TM& A, const TM& B) {
  TM R{};
  for (int C = 0; C < 4; ++C)
    for (int Row = 0; Row < 4; ++Row)
      for (int K = 0; K < 4; ++K) R[C * 4 + Row] += A[K * 4 + Row] * B[C * 4 + K];
  return R;
}
TM Perspective(float AFovDeg, float AAspect, float ANear, float AFar) {
  const float F = 1.0f / std::tan(AFovDeg * 3.14159265f / 360.0f);
  return {F / AAspect, 0, 0, 0, 0, F, 0, 0, 0, 0, (AFar + ANear) / (ANear - AFar), -1, 0, 0,
          2 * AFar * ANear / (ANear - AFar), 0};
}
TM LookAt(const float E[3], const float T[3], const float U[3]) {
  float Z[3] = {E[0] - T[0], E[1] - T[1], E[2] - T[2]};
  auto Norm = [](float* V) {
    const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    for (int I = 0; I < 3; ++I) V[I] /= L;
  };
  Norm(Z);
  float X[3] = {U[1] * Z[2] - U[2] * Z[1], U[2] * Z[0] - U[0] * Z[2], U[0] * Z[1] - U[1] * Z[0]};
  Norm(X);
  const float Y[3] = {Z[1] * X[2] - Z[2] * X[1], Z[2] * X[0] - Z[0] * X[2], Z[0] * X[1] - Z[1] * X[0]};
  auto Dot = [](const float* A, const float* B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; };
  return {X[0], Y[0], Z[0], 0, X[1], Y[1], Z[1], 0, X[2], Y[2], Z[2], 0, -Dot(X, E), -Dot(Y, E), -Dot(Z, E), 1};
}
TM Box(float X, float Y, float Z, float SX, float SY, float SZ) {
  return {SX, 0, 0, 0, 0, SY, 0, 0, 0, 0, SZ, 0, X, Y, Z, 1};
}

class TRawShadowFrame {
public:
  TRawShadowFrame() {
    // A unit cube: 24 vertices (position, normal), 36 indices.
    const float N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<float> Vertices;
    std::vector<std::uint16_t> Indices;
    for (const auto& F : N) {
      const float U[3] = {F[1] != 0 || F[2] != 0 ? 1.0f : 0.0f, F[0] != 0 ? 1.0f : 0.0f, 0};
      const float V[3] = {F[1] * U[2] - F[2] * U[1], F[2] * U[0] - F[0] * U[2], F[0] * U[1] - F[1] * U[0]};
      const auto Base = std::uint16_t(Vertices.size() / 6);
      for (const auto& [A, B] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
        for (int K = 0; K < 3; ++K) Vertices.push_back(0.5f * (F[K] + A * U[K] + B * V[K]));
        Vertices.insert(Vertices.end(), {F[0], F[1], F[2]});
      }
      for (int K : {0, 1, 2, 0, 2, 3}) Indices.push_back(std::uint16_t(Base + K));
    }
    FCount = GLsizei(Indices.size());
    gl.glGenBuffers(2, FBuffers);
    gl.glBindBuffer(GL_ARRAY_BUFFER, FBuffers[0]);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Vertices.size() * 4), Vertices.data(), GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[1]);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(Indices.size() * 2), Indices.data(), GL_STATIC_DRAW);
    gl.glGenTextures(2, FTextures);
    gl.glBindTexture(GL_TEXTURE_2D, FTextures[0]);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R16F, 1024, 1024, 0, GL_RED, GL_HALF_FLOAT, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glBindTexture(GL_TEXTURE_2D, FTextures[1]);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glGenRenderbuffersEXT(2, FDepth);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepth[0]);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024, 1024);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepth[1]);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    gl.glGenFramebuffersEXT(2, FFbo);
    for (int I = 0; I < 2; ++I) {
      gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[I]);
      gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTextures[I], 0);
      gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth[I]);
    }
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    FDepthProgram = Link(DepthVS, DepthPS);
    FShadeProgram = Link(ShadeVS, ShadePS);
    const float LightEye[3] = {0, -3, 0}, Origin[3] = {0, 0, 0}, LightUp[3] = {0, 0, 1};
    const float Eye[3] = {0, -5, 5}, Up[3] = {0, -1, 0};
    FLight = Mul(Perspective(45, 1, 0.1f, 10000), LookAt(LightEye, Origin, LightUp));
    FView = Mul(Perspective(45, float(W) / H, 0.1f, 10000), LookAt(Eye, Origin, Up));
    FModels = {Box(0, 0.55f, 0, 6, 0.1f, 6), Box(0, -0.5f, 0, 1, 1, 1)};
    Pixels.resize(std::size_t(W) * H * 4);
  }
  ~TRawShadowFrame() {
    gl.glDeleteBuffers(2, FBuffers);
    gl.glDeleteTextures(2, FTextures);
    gl.glDeleteRenderbuffers(2, FDepth);
    gl.glDeleteFramebuffers(2, FFbo);
    gl.glDeleteProgram(FDepthProgram);
    gl.glDeleteProgram(FShadeProgram);
  }
  TRawShadowFrame(const TRawShadowFrame&) = delete;
  TRawShadowFrame& operator=(const TRawShadowFrame&) = delete;

  void Frame() {
    const GLenum Draw0 = GL_COLOR_ATTACHMENT0;
    const GLfloat Clear[4] = {0, 0, 0, 1}, One = 1;
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_CULL_FACE);
    gl.glBindBuffer(GL_ARRAY_BUFFER, FBuffers[0]);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[1]);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    gl.glEnableVertexAttribArray(2);
    // The depth map from the light.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[0]);
    gl.glDrawBuffers(1, &Draw0);
    gl.glViewport(0, 0, 1024, 1024);
    gl.glClearBufferfv(GL_COLOR, 0, Clear);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
    gl.glUseProgram(FDepthProgram);
    for (const TM& M : FModels) {
      const TM MVP = Mul(FLight, M);
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FDepthProgram, "u_MVP"), 1, GL_FALSE, MVP.data());
      gl.glDrawElements(GL_TRIANGLES, FCount, GL_UNSIGNED_SHORT, nullptr);
    }
    // The scene, shadowed through the map.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[1]);
    gl.glDrawBuffers(1, &Draw0);
    gl.glViewport(0, 0, W, H);
    gl.glClearBufferfv(GL_COLOR, 0, Clear);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
    gl.glUseProgram(FShadeProgram);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, FTextures[0]);
    gl.glUniform1i(gl.glGetUniformLocation(FShadeProgram, "u_Map"), 1);
    static const TM Bias = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
    const TM LightTex = Mul(Bias, FLight);
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_Light"), 1, GL_FALSE, LightTex.data());
    const float Colours[2][3] = {{0.75f, 0.75f, 0.75f}, {1, 0, 0}};
    for (int I = 0; I < 2; ++I) {
      const TM MVP = Mul(FView, FModels[std::size_t(I)]);
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_MVP"), 1, GL_FALSE, MVP.data());
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_Model"), 1, GL_FALSE,
                            FModels[std::size_t(I)].data());
      gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_Color"), Colours[I][0], Colours[I][1], Colours[I][2]);
      gl.glDrawElements(GL_TRIANGLES, FCount, GL_UNSIGNED_SHORT, nullptr);
    }
    gl.glDisableVertexAttribArray(2);
    gl.glDisableVertexAttribArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
  }

  std::vector<std::uint8_t> Pixels;

private:
  GLuint FBuffers[2] = {}, FTextures[2] = {}, FDepth[2] = {}, FFbo[2] = {};
  GLuint FDepthProgram = 0, FShadeProgram = 0;
  GLsizei FCount = 0;
  TM FLight{}, FView{};
  std::vector<TM> FModels;
};

void Raw_Frame_ShadowMap(benchmark::State& AState) {
  TRawShadowFrame F;
  F.Frame();
  for (auto _ : AState) F.Frame();
  benchmark::DoNotOptimize(F.Pixels.data());
}

BENCHMARK(Vexaris_Frame)->Name("Frame/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Reflection)->Name("FrameReflection/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Refraction)->Name("FrameRefraction/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Environment)->Name("FrameEnvironment/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_CustomDepth)->Name("FrameCustomDepth/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_VarianceShadowMap)->Name("FrameVarianceShadowMap/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_GlobalIllumination)->Name("FrameGlobalIllumination/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMapUnread)->Name("FrameShadowMapUnread/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMap)->Name("FrameShadowMap/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_Frame_ShadowMap)->Name("FrameShadowMap/raw")->Unit(benchmark::kMillisecond);

// Each pass's share of a frame: its frame's median less the plain frame's.
void PrintPassShares(const Vexaris::Bench::TPairReporter& AReporter) {
  const double Base = AReporter.Seconds("Frame/ours");
  if (Base <= 0) return;
  for (const char* Pass : {"Reflection", "Refraction", "Environment", "CustomDepth", "VarianceShadowMap",
                           "GlobalIllumination", "ShadowMapUnread", "ShadowMap"}) {
    const double T = AReporter.Seconds(std::string("Frame") + Pass + "/ours");
    if (T > 0) std::printf("%s: %.2f ms per frame\n", Pass, 1000 * (T - Base));
  }
}

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  int Result = 0;
  {
    TApplication App;
    App.SetHeadless(true);
    App.Initialize();
    BuildScene(App);
    GScene->Form->PaintForm();
    if (!TVexarisContext::Valid()) {
      std::fprintf(stderr, "no OpenGL context\n");
      Result = 1;
    } else {
      Vexaris::Bench::TPairReporter Reporter;
      Vexaris::Bench::Run(argc, argv, Reporter);
      PrintPassShares(Reporter);
    }
    delete GScene;
    GScene = nullptr;
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return Result;
}
