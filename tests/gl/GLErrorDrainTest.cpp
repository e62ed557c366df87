/*
 * Swaps the glGetError entry for counting functions to show how DrainGLErrors combines the codes
 * it reads and when it stops.
 */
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
  TGLHookScope Hooks;
  GErrorCalls = 0;
  TGLHooks::Replace(TGLFunc::glGetError, &AlwaysError);
  // The codes are joined with OR: 0x500 | 0x502 is 0x502. AlwaysError returns no 0, so the limit
  // of 16 ends the loop.
  EXPECT_EQ(DrainGLErrors(), 0x500u | 0x502u);
  EXPECT_EQ(GErrorCalls, 16);

  GErrorCalls = 0;
  TGLHooks::Replace(TGLFunc::glGetError, &TwoErrors);
  EXPECT_EQ(DrainGLErrors(), 0x501u | 0x505u);
  // Two codes, then the 0 that ends the drain.
  EXPECT_EQ(GErrorCalls, 3);

  // Without the entry point there is nothing to drain, and nothing is called.
  TGLHooks::Replace(TGLFunc::glGetError, nullptr);
  EXPECT_FALSE(HasGLErrors());
}

}  // namespace
}  // namespace Vexaris::Testing
