// The shared EGL context, our dispatch table and its test hooks, and a first clear through a
// texture context.
#include <string>

#include "context/Vexaris.Context.h"
#include "gl/GLTestSupport.h"
#include "rtl/Exceptions.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using GLSmoke = GLTest;

TEST_F(GLSmoke, SharedContextIsACompatibilityProfileOfAtLeastTheRequestedVersion) {
  // Packs 4.3 as 43, so versions compare as one number as long as the minor part stays below 10.
  const int version = GetInteger(GL_MAJOR_VERSION) * 10 + GetInteger(GL_MINOR_VERSION);
  EXPECT_GE(version, 43);
  EXPECT_TRUE(GetInteger(GL_CONTEXT_PROFILE_MASK) & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
  ASSERT_NE(TCustomContextLinuxClass::SharedRenderingContext(), nullptr);
  EXPECT_TRUE(TCustomContextLinuxClass::SharedRenderingContext()->IsCurrent());
  EXPECT_EQ(TContextManager::DefaultContextClass(), ContextOpenGLLinux());
  EXPECT_EQ(MaxDrawBuffersCache, GetInteger(GL_MAX_DRAW_BUFFERS));
}

// The sides differ, so a mix-up of width and height would show, and the four bytes of the colour
// differ, so swapped channels would too.
TEST_F(GLSmoke, ClearsATextureContextAndReadsItBack) {
  TTextureContext c(4, 3);
  ASSERT_NE(c.Context, nullptr);
  ASSERT_TRUE(c->BeginScene());
  c->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, 0xFF20A0F0u, 1.0f, 0);
  c->EndScene();
  const auto image = c.ReadBack();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.PixelAt(image, x, y), 0xFF20A0F0u) << x << "," << y;
}

TEST_F(GLSmoke, HooksCountCallsInjectErrorsAndFakeAnswers) {
  TGLHooks::SetCounting(true);
  gl.glFlush();
  gl.glFlush();
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glFlush), 2u);
  EXPECT_EQ(TGLHooks::Calls("glFlush"), 2u);

  // Injected errors wait in a queue: each glGetError takes the oldest, and GL_NO_ERROR follows
  // once they are used up.
  TGLHooks::InjectError(GL_INVALID_VALUE);
  TGLHooks::InjectError(GL_OUT_OF_MEMORY);
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_OUT_OF_MEMORY));
  EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const GLint real = GetInteger(GL_MAX_TEXTURE_SIZE);
  TGLHooks::FakeInteger(GL_MAX_TEXTURE_SIZE, 64);
  EXPECT_EQ(GetInteger(GL_MAX_TEXTURE_SIZE), 64);
  // Two reads: the one for real and the faked one, which is counted as well.
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glGetIntegerv), 2u);  // counting survives later fakes

  TGLHooks::HideExtension("GL_ARB_texture_compression");
  const std::string after = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
  // Spaces on both sides make this a whole-word search, since names such as
  // GL_ARB_texture_compression_bptc begin with the hidden one.
  EXPECT_EQ((" " + after + " ").find(" GL_ARB_texture_compression "), std::string::npos);
  EXPECT_NE(after.find("GL_ARB_texture_compression_"), std::string::npos);  // longer names stay

  // A missing entry point is reported as missing, and calling it raises instead of jumping to null.
  TGLHooks::Replace(TGLFunc::glClearTexImage, nullptr);
  EXPECT_FALSE(GLEntryAvailable(TGLFunc::glClearTexImage));
  try {
    gl.glClearTexImage(0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    FAIL() << "a missing entry point was called";
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "OpenGL entry point not available: glClearTexImage");
  }
  // Done here and not left to TearDown, so that the return of the real entry point and limit can
  // be checked.
  TGLHooks::Reset();
  EXPECT_TRUE(GLEntryAvailable(TGLFunc::glClearTexImage));
  EXPECT_EQ(GetInteger(GL_MAX_TEXTURE_SIZE), real);
}

// No driver offers version 9.9, so the constructor must raise. The failed attempt has to leave the
// shared context current, because later tests go on using it.
TEST_F(GLSmoke, RefusedContextVersionRaisesTheCreationTextWithoutDisturbingTheSharedContext) {
  TEGLContextSettings settings;
  settings.MajorVersion = 9;
  settings.MinorVersion = 9;
  try {
    TEGLRenderingContext failing(settings);
    FAIL() << "a 9.9 context was made";
  } catch (const EAbort& E) {
    EXPECT_STREQ(E.what(), "Could not create the desired OpenGL rendering context!");
  }
  EXPECT_TRUE(TCustomContextLinuxClass::SharedRenderingContext()->IsCurrent());
  // A plain call after the failure; a GL error it leaves pending would be reported by TearDown.
  gl.glFlush();
}

}  // namespace
