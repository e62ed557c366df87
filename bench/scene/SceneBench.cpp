// One frame of the demo's scene at 640x480 measured against a raw OpenGL program written here that
// draws the same lit cube with the same multisampling, one FXAA pass and a read-back of the
// pixels. The framework side is the demo form itself (the viewport's own frame, and the whole
// form painted as the headless run does); the ratios are printed at the end, after the time from
// form creation to the first finished frame. Five repetitions, medians and the machine load come
// from the shared bench support.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Unit1.h"
#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "input/Vexaris.Controller.Input.Units.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "Vexaris.BenchSupport.h"

using namespace Vexaris;

namespace {

constexpr int W = 640, H = 480;

TForm1* GForm = nullptr;

// ---- the demo form --------------------------------------------------------------------------------

// The viewport's frame alone: scene, multisampled render, FXAA and the copy into its bitmap.
void Vexaris_DemoViewportFrame(benchmark::State& AState) {
  TCanvas& Cv = GForm->Canvas();
  auto Frame = [&] {
    if (!Cv.BeginScene()) return;
    GForm->VexarisViewport1->RenderFrame();
    Cv.EndScene();
  };
  Frame();
  for (auto _ : AState) Frame();
}

// The whole form as the headless run paints it: the viewport's frame plus the labels and check
// boxes drawn over it in software.
void Vexaris_DemoFormPaint(benchmark::State& AState) {
  GForm->PaintForm();
  for (auto _ : AState) GForm->PaintForm();
}

// ---- the same picture by hand ---------------------------------------------------------------------

const char* const LitVS =
    "#version 430\n"
    "in vec3 a_Position;\n"
    "in vec3 a_Normal;\n"
    "uniform mat4 u_MVP;\n"
    "out vec3 v_Normal;\n"
    "void main() { v_Normal = a_Normal; gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char* const LitPS =
    "#version 430\n"
    "in vec3 v_Normal;\n"
    "uniform vec3 u_LightDir;\n"
    "out vec4 o_Color;\n"
    "void main() {\n"
    "  float d = max(dot(normalize(v_Normal), -u_LightDir), 0.0);\n"
    "  o_Color = vec4(clamp(vec3(0.2) + vec3(0.7) * d, 0.0, 1.0), 1.0);\n"
    "}\n";

GLuint Compile(GLenum AKind, const std::string& ACode) {
  const GLuint S = gl.glCreateShader(AKind);
  const char* Text = ACode.c_str();
  gl.glShaderSource(S, 1, &Text, nullptr);
  gl.glCompileShader(S);
  return S;
}

GLuint Link(const std::string& AVS, const std::string& APS) {
  const GLuint P = gl.glCreateProgram();
  const GLuint V = Compile(GL_VERTEX_SHADER, AVS), F = Compile(GL_FRAGMENT_SHADER, APS);
  gl.glAttachShader(P, V);
  gl.glAttachShader(P, F);
  gl.glBindAttribLocation(P, 0, "a_Position");
  gl.glBindAttribLocation(P, 2, "a_Normal");
  gl.glBindAttribLocation(P, 6, "a_TexCoord0");
  gl.glLinkProgram(P);
  gl.glDeleteShader(V);
  gl.glDeleteShader(F);
  return P;
}

// A unit cube: 24 vertices (position, normal), 36 indices.
struct TRawCube {
  std::vector<float> Vertices;
  std::vector<std::uint16_t> Indices;
  TRawCube() {
    const float N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& F : N) {
      // Two axes spanning the face.
      const float U[3] = {F[1] != 0 || F[2] != 0 ? 1.0f : 0.0f, F[0] != 0 ? 1.0f : 0.0f, 0};
      const float V[3] = {F[1] * U[2] - F[2] * U[1], F[2] * U[0] - F[0] * U[2], F[0] * U[1] - F[1] * U[0]};
      const auto Base = std::uint16_t(Vertices.size() / 6);
      for (const auto& [A, B] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
        for (int K = 0; K < 3; ++K) Vertices.push_back(0.5f * (F[K] + A * U[K] + B * V[K]));
        Vertices.insert(Vertices.end(), {F[0], F[1], F[2]});
      }
      for (int K : {0, 1, 2, 0, 2, 3}) Indices.push_back(std::uint16_t(Base + K));
    }
  }
};

// The demo's view: the camera 5 units before the cube looking at it, 45 degrees, the form's near
// and far planes; column-major for glUniformMatrix4fv.
std::vector<float> DemoMVP() {
  const float Near = 0.1f, Far = 10000.0f, F = 1.0f / std::tan(45.0f * 3.14159265f / 360.0f);
  const float A = float(W) / float(H);
  const float P[16] = {F / A, 0, 0, 0, 0, F, 0, 0, 0, 0, (Far + Near) / (Near - Far), -1,
                       0,     0, 2 * Far * Near / (Near - Far), 0};
  // Eye at z = -5 looking along +Z: x and z turn round, then the eye's distance.
  const float V[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, -5, 1};
  std::vector<float> M(16);
  for (int C = 0; C < 4; ++C)
    for (int R = 0; R < 4; ++R) {
      float S = 0;
      for (int K = 0; K < 4; ++K) S += P[K * 4 + R] * V[C * 4 + K];
      M[C * 4 + R] = S;
    }
  return M;
}

// The samples the driver gave a renderbuffer (it may round the count asked for up).
int RenderbufferSamples(GLuint ABuffer) {
  GLint N = 0;
  gl.glBindRenderbufferEXT(GL_RENDERBUFFER, ABuffer);
  gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &N);
  gl.glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
  return N;
}

using TBlit = void (*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);

// State the raw frame changes and the framework may keep: taken before, put back after.
struct TSavedGL {
  GLint Fbo = 0, Program = 0, ArrayBuffer = 0, ElementBuffer = 0, Texture = 0, ActiveTexture = 0, Viewport[4] = {};
  TSavedGL() {
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &Fbo);
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &Program);
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &ArrayBuffer);
    gl.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &ElementBuffer);
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &ActiveTexture);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &Texture);
    gl.glActiveTexture(GLenum(ActiveTexture));
    gl.glGetIntegerv(GL_VIEWPORT, Viewport);
  }
  ~TSavedGL() {
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, GLuint(Fbo));
    gl.glUseProgram(GLuint(Program));
    gl.glBindBuffer(GL_ARRAY_BUFFER, GLuint(ArrayBuffer));
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(ElementBuffer));
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, GLuint(Texture));
    gl.glActiveTexture(GLenum(ActiveTexture));
    gl.glViewport(Viewport[0], Viewport[1], Viewport[2], Viewport[3]);
  }
};

// A hand-written frame of the demo's picture: the lit cube into a multisampled framebuffer with
// the viewport's sample count, resolved, one FXAA pass, and the pixels read back.
class TRawFrame {
public:
  explicit TRawFrame(int ASamples) {
    FBlit = reinterpret_cast<TBlit>(eglGetProcAddress("glBlitFramebuffer"));
    gl.glGenRenderbuffersEXT(2, FRenderbuffers);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderbuffers[0]);
    gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, ASamples, GL_RGBA8, W, H);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderbuffers[1]);
    gl.glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, ASamples, GL_DEPTH24_STENCIL8, W, H);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    gl.glGenTextures(2, FTextures);
    for (GLuint T : FTextures) {
      gl.glBindTexture(GL_TEXTURE_2D, T);
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glGenFramebuffersEXT(3, FFbo);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[0]);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderbuffers[0]);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FRenderbuffers[1]);
    for (int I = 0; I < 2; ++I) {
      gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[1 + I]);
      gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTextures[I], 0);
    }
    FLit = Link(LitVS, LitPS);
    FFXAA = Link(TFXAAMaterial::VertexProgram(), TFXAAMaterial::FragmentProgram());
    const TRawCube Cube;
    FIndexCount = GLsizei(Cube.Indices.size());
    gl.glGenBuffers(2, FBuffers);
    gl.glBindBuffer(GL_ARRAY_BUFFER, FBuffers[0]);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Cube.Vertices.size() * sizeof(float)), Cube.Vertices.data(),
                    GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[1]);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(Cube.Indices.size() * sizeof(std::uint16_t)),
                    Cube.Indices.data(), GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    FMVP = DemoMVP();
    Pixels.resize(std::size_t(W) * H * 4);
  }
  ~TRawFrame() {
    gl.glDeleteBuffers(2, FBuffers);
    gl.glDeleteProgram(FLit);
    gl.glDeleteProgram(FFXAA);
    gl.glDeleteFramebuffers(3, FFbo);
    gl.glDeleteRenderbuffers(2, FRenderbuffers);
    gl.glDeleteTextures(2, FTextures);
  }
  TRawFrame(const TRawFrame&) = delete;
  TRawFrame& operator=(const TRawFrame&) = delete;

  bool Usable() const { return FBlit != nullptr; }
  int Samples() const { return RenderbufferSamples(FRenderbuffers[0]); }

  void Frame() {
    gl.glViewport(0, 0, W, H);
    // The lit cube, multisampled.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[0]);
    const GLenum Draw0 = GL_COLOR_ATTACHMENT0;
    gl.glDrawBuffers(1, &Draw0);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_SCISSOR_TEST);
    const GLfloat Black[4] = {0, 0, 0, 1}, One = 1;
    gl.glClearBufferfv(GL_COLOR, 0, Black);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
    gl.glUseProgram(FLit);
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(FLit, "u_MVP"), 1, GL_FALSE, FMVP.data());
    gl.glUniform3f(gl.glGetUniformLocation(FLit, "u_LightDir"), 0, 0, 1);
    gl.glBindBuffer(GL_ARRAY_BUFFER, FBuffers[0]);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FBuffers[1]);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    gl.glEnableVertexAttribArray(2);
    gl.glDrawElements(GL_TRIANGLES, FIndexCount, GL_UNSIGNED_SHORT, nullptr);
    gl.glDisableVertexAttribArray(2);
    gl.glDisableVertexAttribArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Resolve the samples.
    gl.glBindFramebufferEXT(GL_READ_FRAMEBUFFER, FFbo[0]);
    gl.glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER, FFbo[1]);
    FBlit(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // FXAA into the output.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[2]);
    gl.glDrawBuffers(1, &Draw0);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glUseProgram(FFXAA);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, FTextures[0]);
    gl.glUniform1i(gl.glGetUniformLocation(FFXAA, "_Input"), 1);
    static const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(FFXAA, "_ModelViewProjMatrix"), 1, GL_FALSE, Identity);
    static const float Quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    static const float QuadUV[] = {0, 0, 1, 0, 0, 1, 1, 1};
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, Quad);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 8, QuadUV);
    gl.glEnableVertexAttribArray(6);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.glDisableVertexAttribArray(6);
    gl.glDisableVertexAttribArray(0);
    gl.glDepthMask(GL_TRUE);
    // Read back.
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
  }

  std::vector<std::uint8_t> Pixels;

private:
  TBlit FBlit = nullptr;
  GLuint FRenderbuffers[2] = {}, FTextures[2] = {}, FFbo[3] = {}, FBuffers[2] = {};
  GLuint FLit = 0, FFXAA = 0;
  GLsizei FIndexCount = 0;
  std::vector<float> FMVP;
};

int ViewportSamples() {
  switch (GForm->VexarisViewport1->Multisample()) {
    case TMultisample::TwoSamples: return 2;
    case TMultisample::FourSamples: return 4;
    default: return 0;
  }
}

double GRawFirstFrameMs = 0;
int GRawSamples = 0;
// Share of lit pixels in each picture, so a run shows both sides drew the same cube.
double GRawCoverage = -1;

double Coverage(const std::uint8_t* APixels, std::size_t ACount, std::size_t APixelBytes) {
  if (ACount == 0) return 0;
  std::size_t Lit = 0;
  for (std::size_t I = 0; I < ACount; ++I) {
    const std::uint8_t* P = APixels + I * APixelBytes;
    Lit += (P[0] > 16 || P[1] > 16 || P[2] > 16) ? 1 : 0;
  }
  return double(Lit) / double(ACount);
}

void Raw_DemoFrame(benchmark::State& AState) {
  const TSavedGL Saved;
  const auto Start = std::chrono::steady_clock::now();
  TRawFrame F(ViewportSamples());
  if (!F.Usable()) {
    AState.SkipWithError("glBlitFramebuffer is not available");
    return;
  }
  F.Frame();
  GRawFirstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  for (auto _ : AState) F.Frame();
  benchmark::DoNotOptimize(F.Pixels.data());
  GRawCoverage = Coverage(F.Pixels.data(), std::size_t(W) * H, 4);
  GRawSamples = F.Samples();
}

BENCHMARK(Vexaris_DemoViewportFrame)->Name("DemoFrame/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_DemoFrame)->Name("DemoFrame/raw")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_DemoFormPaint)->Name("DemoFormPaint/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  InitializeInputUnits();
  int Result = 0;
  {
    TApplication App;
    App.SetHeadless(true);
    App.Initialize();
    // Form creation to the first finished frame, as the headless run makes and paints it.
    const auto Start = std::chrono::steady_clock::now();
    App.CreateForm(GForm);
    GForm->Show();
    GForm->PaintForm();
    const double FirstFrameMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    if (!TVexarisContext::Valid() || GForm->ClientWidth() != W || GForm->ClientHeight() != H) {
      std::fprintf(stderr, "no OpenGL context for the demo form\n");
      Result = 1;
    } else {
      Vexaris::Bench::TPairReporter Reporter;
      Vexaris::Bench::Run(argc, argv, Reporter);
      std::printf("time to first frame (form creation to first finished frame): %.1f ms\n", FirstFrameMs);
      // The samples each side really draws with, read back from the framebuffers themselves.
      const TRenderer* R = GForm->VexarisViewport1->MainPassRenderer();
      const TVexarisContext* VC = R ? R->VexarisContext() : nullptr;
      const TFrameBufferObject* MS = VC ? VC->DefaultMSFrameBuf() : nullptr;
      std::printf("samples per pixel (asked / drawn): viewport %d / %d, raw %d / %d\n", MS ? MS->MSValue() : 0,
                  MS ? RenderbufferSamples(MS->DepthBuf()) : 0, ViewportSamples(), GRawSamples);
      if (GRawFirstFrameMs > 0)
        std::printf("raw OpenGL set-up to first frame (context already made): %.1f ms\n", GRawFirstFrameMs);
      // How much of the screen the last frame composed (the rest is one clear).
      const auto* CR = dynamic_cast<const TCompositeRenderer*>(R);
      const auto* P =
          CR ? dynamic_cast<const TVexarisRenderPassDeferredComposite*>(CR->DeferredCompositeCtrl()) : nullptr;
      if (P && VC) {
        const TRect& Box = P->Box();
        std::printf("composed: %s\n",
                    P->Limited() ? (std::to_string(Box.Right - Box.Left) + " x " + std::to_string(Box.Bottom - Box.Top) +
                                    " of " + std::to_string(VC->Width()) + " x " + std::to_string(VC->Height()))
                                       .c_str()
                                 : "the whole screen");
      }
      const TBitmap* B = GForm->VexarisViewport1->Bitmap();
      if (B && B->Width() > 0 && GRawCoverage >= 0)
        std::printf("lit pixels: viewport %.1f%%, raw %.1f%%\n",
                    100 * Coverage(B->Bits(), std::size_t(B->Width()) * B->Height(), B->BytesPerLine() / B->Width()),
                    100 * GRawCoverage);
    }
    delete GForm;
    GForm = nullptr;
  }
  FinalizeInputUnits();
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return Result;
}
