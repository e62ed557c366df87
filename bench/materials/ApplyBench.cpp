// The default material's draw step (ApplyShaders: bind, fill the 6352-byte block from the context,
// bring the GPU block up to date) against a raw OpenGL loop doing the least the same draw needs:
// use the program, upload what changed, bind the block. Two cases: a draw that repeats the one
// before, and a draw whose model matrix moves. A third measurement toggles a switch 1000 times
// between draws and reports the programs built: changes are resolved at the next draw, so the
// count stays at one per draw, however many toggles came before.
#include <cstddef>
#include <memory>
#include <vector>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/ShaderManager.h"
#include "gfx/opengl/GLDispatch.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "Vexaris.BenchSupport.h"

using namespace Vexaris;

namespace {

constexpr int W = 64, H = 64;
constexpr int DrawsPerIteration = 100;

struct TFixture {
  std::unique_ptr<TTexture> Target;
  std::unique_ptr<TContext3D> Owner;
  TVexarisContextOpenGLES* Context = nullptr;
  std::unique_ptr<TVexarisDefaultMaterialSource> Source;

  TFixture() {
    Target = std::make_unique<TTexture>();
    Target->SetSize(W, H);
    Target->SetPixelFormat(TPixelFormat::BGRA);
    Target->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
    Owner = TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true);
    Context = dynamic_cast<TVexarisContextOpenGLES*>(Owner.get());
    Source = std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
    Source->SetUseLighting(true);
    Source->SetUseSpecular(true);
    TVexarisShaderLight L;
    L.Direction = TVector3D::Create(0, 0, -1, 0);
    L.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
    L.Intensity = 1;
    L.Enabled = 1;
    for (int I = 0; I < 4; ++I) Context->AddLight(L);
  }
  ~TFixture() {
    Source.reset();
    Context->ClearLights();
  }
};

TFixture* Fixture = nullptr;

TMatrix3D Moved(int AStep) { return TMatrix3D::CreateTranslation(TPoint3D::Create(float(AStep % 7), 0, 0)); }

// Our draw step. With AMoving the model matrix changes every draw, so the block's matrix and the
// instance matrix change; without it every draw repeats the one before.
void Ours(benchmark::State& AState, bool AMoving) {
  TFixture& f = *Fixture;
  TMaterial* M = f.Source->DefaultMaterial();
  f.Context->BeginScene();
  f.Context->SetMatrix(TMatrix3D::Identity());
  M->Apply(f.Context);  // the first draw registers and links
  f.Context->UnsetInstances();
  int Step = 0;
  for (auto _ : AState) {
    for (int I = 0; I < DrawsPerIteration; ++I) {
      if (AMoving) f.Context->SetMatrix(Moved(++Step));
      M->Apply(f.Context);
      f.Context->UnsetInstances();
    }
    gl.glFinish();
  }
  f.Context->SetMatrix(TMatrix3D::Identity());
  f.Context->EndScene();
  AState.SetItemsProcessed(AState.iterations() * DrawsPerIteration);
}

// The least a hand-written loop does for the same draw: use the program, bring the block up to
// date (whole on the first draw, then the model-view-projection matrix when it moved), bind it,
// and with AMoving upload the model matrix the vertex program reads per instance.
void Raw(benchmark::State& AState, bool AMoving) {
  TFixture& f = *Fixture;
  auto* M = f.Source->DefaultMaterial();
  f.Context->BeginScene();
  f.Context->SetMatrix(TMatrix3D::Identity());
  M->Apply(f.Context);
  f.Context->UnsetInstances();
  const GLuint Program = static_cast<GLuint>(TVexarisContext::GetCurrentProgram()->Prog());
  GLuint Buffers[2] = {};
  gl.glGenBuffers(2, Buffers);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, Buffers[0]);
  TVexarisShaderData Data = M->ShaderData();
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(TVexarisShaderData), &Data, GL_DYNAMIC_DRAW);
  gl.glBindBuffer(GL_ARRAY_BUFFER, Buffers[1]);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof(TMatrix3D), nullptr, GL_STATIC_DRAW);
  const TMatrix3D VP = f.Context->CurrentCameraMatrix() * f.Context->GetCurrentProjectionMatrix();
  const GLintptr MatrixOffset = GLintptr(offsetof(TVexarisShaderData, ModelViewProjectionMatrix));
  int Step = 0;
  for (auto _ : AState) {
    for (int I = 0; I < DrawsPerIteration; ++I) {
      gl.glUseProgram(Program);
      if (AMoving) {
        const TMatrix3D Model = Moved(++Step);
        Data.ModelViewProjectionMatrix = Model * VP;
        gl.glBindBuffer(GL_UNIFORM_BUFFER, Buffers[0]);
        gl.glBufferSubData(GL_UNIFORM_BUFFER, MatrixOffset, sizeof(TMatrix3D), &Data.ModelViewProjectionMatrix);
        gl.glBindBuffer(GL_ARRAY_BUFFER, Buffers[1]);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(TMatrix3D), &Model, GL_STATIC_DRAW);
      }
      gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, Buffers[0]);
    }
    gl.glFinish();
  }
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl.glDeleteBuffers(2, Buffers);
  f.Context->EndScene();
  AState.SetItemsProcessed(AState.iterations() * DrawsPerIteration);
}

// 1000 toggles of a switch, then one draw; the programs built per round must stay at one.
void Vexaris_ThousandTogglesThenDraw(benchmark::State& AState) {
  TFixture& f = *Fixture;
  TVexarisDefaultMaterial* M = f.Source->DefaultMaterial();
  f.Context->BeginScene();
  long long Rounds = 0;
  const long long Registered = M->RegistrationCount();
  const long long Generated = M->GenerationCount();
  const long long Stages = TShaderManager::RegistrationCount();
  for (auto _ : AState) {
    for (int I = 0; I < 1000; ++I) f.Source->SetUseVertexColor(I % 2 == 0);
    M->Apply(f.Context);
    f.Context->UnsetInstances();
    ++Rounds;
  }
  f.Context->EndScene();
  AState.counters["programs/round"] = double(M->RegistrationCount() - Registered) / double(Rounds);
  AState.counters["texts/round"] = double(M->GenerationCount() - Generated) / double(Rounds);
  AState.counters["stages/round"] = double(TShaderManager::RegistrationCount() - Stages) / double(Rounds);
  AState.counters["linked programs"] = double(TVexarisContext::ProgramCount());
}

BENCHMARK_CAPTURE(Ours, same, false)->Name("ApplyShadersSameDraw/ours");
BENCHMARK_CAPTURE(Raw, same, false)->Name("ApplyShadersSameDraw/raw");
BENCHMARK_CAPTURE(Ours, moving, true)->Name("ApplyShadersMovingDraw/ours");
BENCHMARK_CAPTURE(Raw, moving, true)->Name("ApplyShadersMovingDraw/raw");
BENCHMARK(Vexaris_ThousandTogglesThenDraw)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  {
    TFixture fixture;
    Fixture = &fixture;
    Vexaris::Bench::TPairReporter Reporter;
    Vexaris::Bench::Run(argc, argv, Reporter);
    Fixture = nullptr;
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
