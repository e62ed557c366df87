// Each measurement runs twice in one process: through the framework and through a raw OpenGL
// loop written here that does the same work. Compare the pairs (Vexaris/... against Raw/...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"

using namespace Vexaris;

namespace {

// The GLSL uniform is _Offset, which is also what the raw loop looks up, while the framework side
// declares and sets it as Offset; a rename has to touch all of these. The 0.05 scale shrinks the
// mesh, which spans 0 to 1, below the 0.2 step between draws, so the copies do not overlap.
const char* const VS = R"(#version 430
in vec3 a_Position;
uniform vec4 _Offset;
void main() { gl_Position = vec4(a_Position * 0.05 + _Offset.xyz, 1.0); }
)";
const char* const PS = R"(#version 430
out vec4 C;
void main() { C = vec4(1.0, 0.5, 0.25, 1.0); }
)";

constexpr int W = 640, H = 480;

// The grid has 9 x 5 = 45 vertices of three floats, and 8 x 4 cells of two triangles give 192
// indices. Both draw benchmarks hand out pointers into these vectors, so they must not be resized
// while a benchmark runs.
struct TMesh {
  std::vector<float> Vertices;  // a small mesh: 64 triangles of a grid
  std::vector<std::uint16_t> Indices;
  TMesh() {
    for (int y = 0; y <= 4; ++y)
      for (int x = 0; x <= 8; ++x) Vertices.insert(Vertices.end(), {x / 8.0f, y / 4.0f, 0.0f});
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        // A row holds nine vertices, so i + 9 is the same column one row further. The first cell
        // gives triangles 0, 1, 10 and 0, 10, 9; the last one starts at 3 * 9 + 7 = 34 and reaches
        // vertex 44, the end of the list.
        const auto i = static_cast<std::uint16_t>(y * 9 + x);
        Indices.insert(Indices.end(), {i, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 10), i,
                                       static_cast<std::uint16_t>(i + 10), static_cast<std::uint16_t>(i + 9)});
      }
  }
};

// Members are destroyed in reverse order of declaration: the shaders first, then the context, then
// the texture it was created from. Keep that order when adding members. Context does not own
// anything; it points at the object held by Owner.
struct TFixture {
  std::unique_ptr<TTexture> Target;
  std::unique_ptr<TContext3D> Owner;
  TVexarisContextOpenGLES* Context = nullptr;
  std::unique_ptr<TContextShader> Vertex, Pixel;
  TMesh Mesh;

  TFixture() {
    Target = std::make_unique<TTexture>();
    Target->SetSize(W, H);
    Target->SetPixelFormat(TPixelFormat::BGRA);
    Target->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
    Owner = TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true);
    Context = dynamic_cast<TVexarisContextOpenGLES*>(Owner.get());
    Vertex = Stage(TContextShaderKind::VertexShader, VS,
                   {TContextShaderVariable("Offset", TContextShaderVariableKind::Vector, 0, 1)});
    Pixel = Stage(TContextShaderKind::PixelShader, PS, {});
  }
  static std::unique_ptr<TContextShader> Stage(TContextShaderKind AKind, const char* ACode, TContextShaderVariables AVars) {
    auto s = std::make_unique<TContextShader>("bench", AKind);
    s->LoadFromData("bench", AKind, ACode,
                    {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode),
                                          std::move(AVars))});
    TContextManager::InitializeShader(s.get());
    return s;
  }
};

// Points at the local fixture in main and is null outside its lifetime. Benchmark functions
// receive only the state, so this is how they reach the shared context, shaders and mesh.
TFixture* Fixture = nullptr;
constexpr int DrawsPerIteration = 100;

void Vexaris_SmallMeshDraws(benchmark::State& AState) {
  TFixture& f = *Fixture;
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  f.Context->BeginScene();
  for (auto _ : AState) {
    for (int i = 0; i < DrawsPerIteration; ++i) {
      // As a material does for every draw: the context drops the program after each one.
      f.Context->SetShaders(f.Vertex.get(), nullptr, nullptr, nullptr, f.Pixel.get());
      // The draws form a 10 x 10 grid: i = 37 gives x = 7 * 0.2 - 1 = 0.4 and, by integer
      // division, y = 3 * 0.2 - 1 = -0.4. The raw loop uses the same formula and must stay in
      // step.
      f.Context->SetShaderVariable("Offset", {TVector3D::Create((i % 10) * 0.2f - 1, (i / 10) * 0.2f - 1, 0, 0)});
      f.Context->DirectDrawPrimitives(TPrimitivesKind::Triangles, f.Mesh.Vertices.data(), f.Mesh.Indices.data(),
                                      declaration, 12, static_cast<int>(f.Mesh.Vertices.size() / 3), 2,
                                      static_cast<int>(f.Mesh.Indices.size()));
    }
    // Waits until the GL has completed all the draws; without it the loop would mostly time the
    // queueing of commands.
    gl.glFinish();
  }
  f.Context->EndScene();
  AState.counters["draws/s"] =
      benchmark::Counter(double(AState.iterations()) * DrawsPerIteration, benchmark::Counter::kIsRate);
}

void Raw_SmallMeshDraws(benchmark::State& AState) {
  TFixture& f = *Fixture;
  f.Context->BeginScene();
  // This must precede GetCurrentProgram: the raw loop borrows the program that the framework
  // selects for these two stages, so both sides run the same shaders. It happens once, outside the
  // timed loop.
  f.Context->SetShaders(f.Vertex.get(), nullptr, nullptr, nullptr, f.Pixel.get());
  const GLuint program = static_cast<GLuint>(TVexarisContext::GetCurrentProgram()->Prog());
  const GLint offset = gl.glGetUniformLocation(program, "_Offset");
  for (auto _ : AState) {
    for (int i = 0; i < DrawsPerIteration; ++i) {
      gl.glUseProgram(program);
      const GLfloat o[4] = {(i % 10) * 0.2f - 1, (i / 10) * 0.2f - 1, 0, 0};
      gl.glUniform4fv(offset, 1, o);
      // The pointer is client memory, as is the index pointer below, which GL accepts only while
      // no buffer object is bound to the matching target. The stride of 12 is three packed floats.
      gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, f.Mesh.Vertices.data());
      gl.glEnableVertexAttribArray(0);
      gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(f.Mesh.Indices.size()), GL_UNSIGNED_SHORT,
                        f.Mesh.Indices.data());
      gl.glDisableVertexAttribArray(0);
    }
    gl.glFinish();
  }
  f.Context->EndScene();
  AState.counters["draws/s"] =
      benchmark::Counter(double(AState.iterations()) * DrawsPerIteration, benchmark::Counter::kIsRate);
}

void Vexaris_TextureUpload(benchmark::State& AState) {
  TTexture texture;
  texture.SetSize(1024, 1024);
  texture.SetPixelFormat(TPixelFormat::BGRA);
  texture.SetStyle(TTextureStyles{});
  texture.Initialize();
  std::vector<std::uint8_t> pixels(1024 * 1024 * 4, 0x7F);
  for (auto _ : AState) {
    texture.UpdateTexture(pixels.data(), 1024 * 4);
    gl.glFinish();
  }
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * static_cast<std::int64_t>(pixels.size()));
}

void Raw_TextureUpload(benchmark::State& AState) {
  GLuint name = 0;
  gl.glGenTextures(1, &name);
  gl.glBindTexture(GL_TEXTURE_2D, name);
  // The null pointer allocates storage without filling it, so the timed loop only replaces the
  // contents, 4 MiB in each pass.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  std::vector<std::uint8_t> pixels(1024 * 1024 * 4, 0x7F);
  for (auto _ : AState) {
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glFinish();
  }
  gl.glDeleteTextures(1, &name);
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * static_cast<std::int64_t>(pixels.size()));
}

void Vexaris_ReadBack640x480(benchmark::State& AState) {
  std::vector<std::uint8_t> bits(W * H * 4);
  for (auto _ : AState) {
    Fixture->Context->CopyToBits(bits.data(), W * 4, TRect::Create(0, 0, W, H));
    benchmark::DoNotOptimize(bits.data());
  }
}

void Raw_ReadBack640x480(benchmark::State& AState) {
  std::vector<std::uint8_t> bits(W * H * 4), flipped(W * H * 4);
  TFrameBufferObject* frame = Fixture->Context->DefaultFrameBuf();
  for (auto _ : AState) {
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, frame->Handle());
    gl.glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, bits.data());
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    // glReadPixels returns the bottom row first, so the rows are reversed: row 0 lands in row 479.
    // This copy is part of the timed work.
    for (int y = 0; y < H; ++y)
      std::copy_n(bits.data() + y * W * 4, W * 4, flipped.data() + (H - 1 - y) * W * 4);
    benchmark::DoNotOptimize(flipped.data());
  }
}

BENCHMARK(Vexaris_SmallMeshDraws);
BENCHMARK(Raw_SmallMeshDraws);
BENCHMARK(Vexaris_TextureUpload);
BENCHMARK(Raw_TextureUpload);
BENCHMARK(Vexaris_ReadBack640x480);
BENCHMARK(Raw_ReadBack640x480);

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  int result = 0;
  {
    // The inner block ends the fixture's life, and with it the context, shaders and texture,
    // before the context unit is finalized and unregistered below.
    TFixture fixture;
    Fixture = &fixture;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fixture = nullptr;
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return result;
}
