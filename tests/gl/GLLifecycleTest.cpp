// The shared context's life: a failed opening, a closed and reopened context, the time after the
// OpenGL classes are unregistered; and GL results that depend on what came before (the first
// draw of a process, a buffer that was never bound, the mip chain of an image texture).
#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "gl/GLTestSupport.h"
#include "rtl/Exceptions.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using GLLifecycle = GLTest;

std::unique_ptr<TVexarisTexture> MakeTexture(TVexarisTextureKind AKind, int ASize, int ADepth, int ALevels) {
  auto texture = TVexarisTexture::Create();
  texture->SetKind(AKind);
  texture->SetComponents(TPixelFormatEx::RGBA8);
  texture->SetFormat(TPixelFormatEx::RGBA);
  texture->SetDataType(dtUnsignedByte);
  texture->SetPixelFormat(TPixelFormat::RGBA);
  texture->SetStyle(TTextureStyles{});
  texture->SetDepth(ADepth);
  texture->SetMipMapLevels(ALevels);
  texture->SetSize(ASize, ASize);
  return texture;
}

// Closes the shared context; the next question about it opens a new one.
void Reopen() {
  ContextOpenGLLinux()->CloseSharedContext();
  ASSERT_TRUE(TVexarisContext::Valid());
}

TEST_F(GLLifecycle, AContextLackingAnEntryPointIsRefusedAndNothingIsMadeWithIt) {
  ContextOpenGLLinux()->CloseSharedContext();
  TGLHooks::HideEntryAtLoad("glGenBuffers");
  try {
    TVexarisContext::Valid();
    FAIL() << "a context without glGenBuffers was taken";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Failed to initialize context: missing OpenGL entry points: glGenBuffers");
  }
  // The failed opening is not retried, and what is left of it is not a context.
  EXPECT_FALSE(TVexarisContext::Valid());
  EXPECT_FALSE(TVexarisContext::IsContextAvailable());
  EXPECT_FALSE(GLDispatchLoaded());
  TTexture target;
  target.SetSize(4, 4);
  target.SetPixelFormat(TPixelFormat::BGRA);
  target.SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  try {
    TContextManager::CreateFromTexture(&target, TMultisample::None, true);
    FAIL() << "a texture context was made without an OpenGL context";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisContext.CreateFromTexture failed - invalid context");
  }

  TGLHooks::HideEntryAtLoad("");
  Reopen();
  EXPECT_TRUE(GLEntryAvailable(TGLFunc::glGenBuffers));
  TTextureContext working(4, 4);
  EXPECT_NE(working.Context, nullptr);
}

TEST_F(GLLifecycle, StateCallsWithoutTheOpenGLClassesRaiseInsteadOfJumpingToNull) {
  {
    TTextureContext c(8, 8);
    UnregisterContextOpenGLLinux();
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"SetGlobalBlending", [&] { c->SetGlobalBlending(TBlendSetting::Create(true)); }},
        {"SetPolygonOffsetFill", [&] { c->SetPolygonOffsetFill(pofOffsetFillOn, 1, 1); }},
        {"SetContextSize", [&] { c->SetContextSize(0, 0, 4, 4); }},
        {"SetSmoothMode", [&] { c->SetSmoothMode(TSmoothSetting::Create()); }},
        {"SetTwoSidedRendering",
         [&] {
           c->SetTwoSidedRendering(TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::Keep,
                                   TStencilOpEx::Keep, TStencilOpEx::Keep, 0xFF, 0xFF);
         }},
    };
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      try {
        call();
        FAIL() << "no error";
      } catch (const EContext3DException& E) {
        EXPECT_THAT(E.what(), ::testing::StartsWith("OpenGL call without an OpenGL context: gl"));
      }
    }
    // The context and its texture go without a context to free them in.
  }
  RegisterContextOpenGLLinux();
  ASSERT_TRUE(TVexarisContext::Valid());
}

TEST_F(GLLifecycle, FreeingObjectsOfAClosedContextLeavesTheNewContextsObjectsAlone) {
  // Texture names.
  auto oldTexture = MakeTexture(TVexarisTextureKind::Texture2D, 4, 0, 0);
  oldTexture->Initialize();
  const THandle name = oldTexture->Handle();
  ASSERT_NE(name, 0u);
  // Buffer names.
  TPlatformPtr<TBufferObject> oldBuffer =
      BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
  const std::uint32_t bufferName = oldBuffer->Handle();

  Reopen();
  // The new context hands out the same names again.
  std::vector<std::unique_ptr<TVexarisTexture>> newTextures;
  while (newTextures.empty() || newTextures.back()->Handle() < name) {
    newTextures.push_back(MakeTexture(TVexarisTextureKind::Texture2D, 4, 0, 0));
    newTextures.back()->Initialize();
  }
  ASSERT_EQ(newTextures.back()->Handle(), name);
  std::vector<TPlatformPtr<TBufferObject>> newBuffers;
  while (newBuffers.empty() || newBuffers.back()->Handle() < bufferName) {
    newBuffers.push_back(BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr));
    newBuffers.back()->Bind();
    newBuffers.back()->Unbind();
  }
  ASSERT_EQ(newBuffers.back()->Handle(), bufferName);

  oldTexture.reset();
  oldBuffer.reset();
  EXPECT_EQ(gl.glIsTexture(static_cast<GLuint>(name)), GL_TRUE);
  EXPECT_EQ(gl.glIsBuffer(bufferName), GL_TRUE);

  // A texture of the closed context that is made again gets a name of the new context.
  auto stale = MakeTexture(TVexarisTextureKind::Texture2D, 4, 0, 0);
  stale->Initialize();
  Reopen();
  stale->Initialize();
  EXPECT_EQ(gl.glIsTexture(static_cast<GLuint>(stale->Handle())), GL_TRUE);
  EXPECT_EQ(stale->HandleOwner(), GLGeneration());
}

TEST_F(GLLifecycle, DestroyingABufferThatWasNeverBoundLeavesNoErrorBehind) {
  {
    TPlatformPtr<TBufferObject> unused =
        BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
  }
  EXPECT_EQ(DrainGLErrors(), 0u);
}

TEST_F(GLLifecycle, TheFirstDrawOfTheProcessKeepsTheCallersBlending) {
  DefaultBlendingReady = false;  // as in a process that never read the blending
  TTextureContext c(4, 4);
  c->SetBlendingByIndex(0, TBlendSetting::Create(false));
  const float vertices[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
  const std::uint16_t indices[] = {0, 1, 2};
  ASSERT_TRUE(c->BeginScene());
  c->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, {{TVertexFormat::Vertex, 0}}, 12, 3, 2, 3);
  c->EndScene();
  EXPECT_EQ(gl.glIsEnabledi(GL_BLEND, 0), GL_FALSE);
  EXPECT_FALSE(c->GetBlendingByIndex(0).Enabled);
}

TEST_F(GLLifecycle, AnImageTextureWithMipLevelsHalvesEachLevel) {
  auto texture = MakeTexture(TVexarisTextureKind::ImageTexture3D, 8, 8, 4);
  texture->Initialize();
  GLint previous = 0;
  gl.glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  gl.glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(texture->Handle()));
  GLint maxLevel = 0;
  gl.glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  EXPECT_EQ(maxLevel, 3);
  for (int level = 0; level < 4; ++level) {
    GLint width = 0, height = 0, depth = 0;
    gl.glGetTexLevelParameteriv(GL_TEXTURE_3D, level, GL_TEXTURE_WIDTH, &width);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_3D, level, GL_TEXTURE_HEIGHT, &height);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_3D, level, GL_TEXTURE_DEPTH, &depth);
    EXPECT_EQ(width, 8 >> level) << "level " << level;
    EXPECT_EQ(height, 8 >> level) << "level " << level;
    EXPECT_EQ(depth, 8 >> level) << "level " << level;
  }
  gl.glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(previous));
}

// A program that ends without unregistering its context: exit() frees the shared context, its
// programs and the GL table in static destruction, in whatever order the units' statics go.
TContextShader* GExitStages[2] = {};

void DrawThenExitWithoutUnregistering(bool AHooked) {
  TTextureContext c(4, 4);
  const float vertices[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
  const std::uint16_t indices[] = {0, 1, 2};
  // A linked program with a uniform block stays in the context's list.
  auto stage = [](TContextShaderKind AKind, const char* ACode) {
    auto s = std::make_unique<TContextShader>("exit", AKind);
    s->LoadFromData("exit", AKind, ACode,
                    {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode), {})});
    return s;
  };
  // Held as an application's would be when it calls exit(): never freed.
  GExitStages[0] = stage(TContextShaderKind::VertexShader,
                         "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n")
                       .release();
  GExitStages[1] = stage(TContextShaderKind::PixelShader,
                         "#version 430\nlayout(std140) uniform ShaderData { vec4 Tint; };\nout vec4 FragColor;\n"
                         "void main() { FragColor = Tint; }\n")
                       .release();
  static const float tint[4] = {1, 0, 0, 1};
  if (!c->BeginScene()) std::_Exit(3);
  c->SetShaders(GExitStages[0], nullptr, nullptr, nullptr, GExitStages[1]);
  TShaderProgram* program = TVexarisContext::GetCurrentProgram();
  if (!program || !program->RegisterUniformBuffer("ShaderData", tint, sizeof tint)) std::_Exit(4);
  program->PushUniformBuffers();
  c->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, {{TVertexFormat::Vertex, 0}}, 12, 3, 2, 3);
  c->EndScene();
  if (AHooked) {
    // Hooks hold containers of their own: they must outlive whatever unloads the table.
    TGLHooks::SetCounting(true);
    TGLHooks::FakeString(GL_RENDERER, "fake");
    TGLHooks::HideExtension("GL_ARB_texture_compression");
    TGLHooks::InjectError(GL_INVALID_VALUE);
  }
  std::exit(0);
}

TEST(GLTeardown, ExitWithoutUnregisteringTheContextEndsCleanly) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process of its own
  // The child checks use after free only: the leak check at exit walks the dynamic TLS of the
  // driver's threads, which LeakSanitizer cannot always do ("Tracer caught signal 11").
  const char* const options = std::getenv("ASAN_OPTIONS");
  const std::string saved = options ? options : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? std::string() : saved + ":").append("detect_leaks=0").c_str(), 1);
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "hooks installed" : "no hooks");
    EXPECT_EXIT(DrawThenExitWithoutUnregistering(hooked), ::testing::ExitedWithCode(0), "");
  }
  if (options) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
