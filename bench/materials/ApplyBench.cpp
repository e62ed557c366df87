// The default material's draw step (ApplyShaders: bind, fill the 6352-byte block from the context,
// upload it) against a raw OpenGL loop doing the least the same draw needs: use the program and
// upload the block. Each run prints the ratio. A second measurement toggles a switch 1000 times
// between draws and reports the programs built: changes are resolved at the next draw, so the
// count stays at one per draw, however many toggles came before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/ShaderManager.h"
#include "gfx/opengl/GLDispatch.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"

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

double Vexaris_NsPerApply = 0, Raw_NsPerApply = 0;

void Vexaris_ApplyShaders(benchmark::State& AState) {
  TFixture& f = *Fixture;
  TMaterial* M = f.Source->DefaultMaterial();
  f.Context->BeginScene();
  M->Apply(f.Context);  // the first draw registers and links
  f.Context->UnsetInstances();
  const auto Start = std::chrono::steady_clock::now();
  long long Count = 0;
  for (auto _ : AState) {
    for (int I = 0; I < DrawsPerIteration; ++I) {
      M->Apply(f.Context);
      f.Context->UnsetInstances();
    }
    gl.glFinish();
    Count += DrawsPerIteration;
  }
  Vexaris_NsPerApply = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / double(Count);
  f.Context->EndScene();
  AState.counters["applies/s"] = benchmark::Counter(double(Count), benchmark::Counter::kIsRate);
}

void Raw_UseProgramAndUploadBlock(benchmark::State& AState) {
  TFixture& f = *Fixture;
  auto* M = f.Source->DefaultMaterial();
  f.Context->BeginScene();
  M->Apply(f.Context);
  f.Context->UnsetInstances();
  const GLuint Program = static_cast<GLuint>(TVexarisContext::GetCurrentProgram()->Prog());
  GLuint Buffer = 0;
  gl.glGenBuffers(1, &Buffer);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, Buffer);
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(TVexarisShaderData), nullptr, GL_DYNAMIC_DRAW);
  TVexarisShaderData Data = M->ShaderData();
  const auto Start = std::chrono::steady_clock::now();
  long long Count = 0;
  for (auto _ : AState) {
    for (int I = 0; I < DrawsPerIteration; ++I) {
      gl.glUseProgram(Program);
      Data.ModelViewProjectionMatrix.m41 = float(I);
      gl.glBindBuffer(GL_UNIFORM_BUFFER, Buffer);
      gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Data), &Data);
      gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, Buffer);
    }
    gl.glFinish();
    Count += DrawsPerIteration;
  }
  Raw_NsPerApply = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / double(Count);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.glDeleteBuffers(1, &Buffer);
  f.Context->EndScene();
  AState.counters["applies/s"] = benchmark::Counter(double(Count), benchmark::Counter::kIsRate);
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

BENCHMARK(Vexaris_ApplyShaders);
BENCHMARK(Raw_UseProgramAndUploadBlock);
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fixture = nullptr;
  }
  if (Raw_NsPerApply > 0 && Vexaris_NsPerApply > 0)
    std::printf("ApplyShaders per draw: %.0f ns, raw use+upload: %.0f ns, ratio %.2f\n", Vexaris_NsPerApply,
                Raw_NsPerApply, Vexaris_NsPerApply / Raw_NsPerApply);
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
