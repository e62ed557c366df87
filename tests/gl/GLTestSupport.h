#pragma once
// The GL tests share the one OpenGL context of the process (EGL surfaceless, no display).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"

namespace Vexaris {
// Sizes in failure messages as "W x H".
inline void PrintTo(const TPoint& APoint, std::ostream* AOut) { *AOut << APoint.X << " x " << APoint.Y; }
}  // namespace Vexaris

namespace VexarisTest {

// Every test starts and ends with no GL error pending and no hook installed.
class GLTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

// A texture context of AWidth x AHeight drawing into a BGRA render-target texture.
struct TTextureContext {
  TTextureContext(int AWidth, int AHeight, bool ADepthStencil = true);
  ~TTextureContext();
  Vexaris::TVexarisContextOpenGLES* operator->() const { return Context; }
  // The image as BGRA rows, top row first.
  std::vector<std::uint8_t> ReadBack() const;
  std::uint32_t PixelAt(const std::vector<std::uint8_t>& AImage, int AX, int AY) const;

  std::unique_ptr<Vexaris::TTexture> Texture;
  std::unique_ptr<Vexaris::TContext3D> Owner;
  Vexaris::TVexarisContextOpenGLES* Context = nullptr;
  int Width, Height;
};

GLint GetInteger(GLenum AName);

// A stage of AKind from GLSL text, compiled on the process's context.
std::unique_ptr<Vexaris::TContextShader> CompiledStage(Vexaris::TContextShaderKind AKind, const std::string& ACode,
                                                       Vexaris::TContextShaderVariables AVars = {});

// Replaces glUseProgram (until the hooks are reset) with an entry that counts the calls reaching
// the driver: a switch to program 0 that a draw wanted goes past the table's counter.
void CountProgramSwitches();
int& ProgramSwitches();
bool IsEnabled(GLenum ACap);

// The GL objects alive in the process's context, by kind (names are small integers, reused, so
// the first 65535 of each kind are asked).
struct TGLObjectCounts {
  int Textures = 0, Buffers = 0, Framebuffers = 0, Renderbuffers = 0, Programs = 0, Shaders = 0;
  bool operator==(const TGLObjectCounts&) const = default;
};
TGLObjectCounts CountGLObjects();
std::ostream& operator<<(std::ostream& AOut, const TGLObjectCounts& ACounts);

}  // namespace VexarisTest
