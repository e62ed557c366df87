#include <gtest/gtest.h>

#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"

namespace Vexaris::Testing {
namespace {

int GErrorCalls = 0;
GLenum AlwaysError() {
  ++GErrorCalls;
  return GErrorCalls % 2 ? 0x500 : 0x502;
}
GLenum TwoErrors() {
  ++GErrorCalls;
  return GErrorCalls == 1 ? 0x501 : (GErrorCalls == 2 ? 0x505 : 0);
}

TEST(GLErrorDrain, DrainGLErrorsStopsAfterSixteenCodes) {
  const auto Saved = gl.glGetError;
  GErrorCalls = 0;
  gl.glGetError = &AlwaysError;
  EXPECT_EQ(DrainGLErrors(), 0x500u | 0x502u);
  EXPECT_EQ(GErrorCalls, 16);

  GErrorCalls = 0;
  gl.glGetError = &TwoErrors;
  EXPECT_EQ(DrainGLErrors(), 0x501u | 0x505u);
  EXPECT_EQ(GErrorCalls, 3);

  gl.glGetError = nullptr;
  EXPECT_FALSE(HasGLErrors());
  gl.glGetError = Saved;
}

}  // namespace
}  // namespace Vexaris::Testing
