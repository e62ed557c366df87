/*
 * Brings up the process's OpenGL context once for the whole run and gives the GL tests their tools
 * for drawing, reading back and counting. The environment registers the context before the first
 * test; GLTest then checks around each test that no GL error is pending and resets the hooks at
 * its end. A TTextureContext draws into its own texture, ReadBack copies the image into bytes and
 * PixelAt picks one pixel from them. The counter behind ProgramSwitches outlives a hook reset, so
 * a test must zero it or compare two readings.
 */
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "gl/GLTestSupport.h"

#include "context/Vexaris.Context.h"
#include "context/Vexaris.Context.Types.h"

using namespace Vexaris;

namespace VexarisTest {

namespace {

class TGLEnvironment : public testing::Environment {
public:
  void SetUp() override {
    RegisterContextOpenGLLinux();
    ASSERT_TRUE(TVexarisContext::Valid()) << "no OpenGL context";
  }
  void TearDown() override {
    FinalizeContextUnit();
    UnregisterContextOpenGLLinux();
  }
};

// googletest owns and deletes the environment; it is registered during static initialisation,
// before the tests start.
testing::Environment* const GEnvironment = testing::AddGlobalTestEnvironment(new TGLEnvironment);

}  // namespace

void GLTest::SetUp() {
  ASSERT_TRUE(TVexarisContext::IsContextAvailable());
  ASSERT_EQ(DrainGLErrors(), 0u) << "an earlier test left a GL error pending";
}

void GLTest::TearDown() {
  // The hooks go first, so that the drain sees the driver's real errors and not injected ones.
  TGLHooks::Reset();
  EXPECT_EQ(DrainGLErrors(), 0u) << "the test left a GL error pending";
}

TTextureContext::TTextureContext(int AWidth, int AHeight, bool ADepthStencil) : Width(AWidth), Height(AHeight) {
  Texture = std::make_unique<TTexture>();
  Texture->SetSize(AWidth, AHeight);
  Texture->SetPixelFormat(TPixelFormat::BGRA);
  Texture->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  Owner = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, ADepthStencil);
  Context = dynamic_cast<TVexarisContextOpenGLES*>(Owner.get());
}

TTextureContext::~TTextureContext() {
  // The context draws into the texture, so it has to go first.
  Owner.reset();
  Texture.reset();
}

std::vector<std::uint8_t> TTextureContext::ReadBack() const {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(Width) * Height * 4, 0);
  Context->CopyToBits(image.data(), Width * 4, TRect::Create(0, 0, Width, Height));
  return image;
}

std::uint32_t TTextureContext::PixelAt(const std::vector<std::uint8_t>& AImage, int AX, int AY) const {
  // In an image 8 wide, pixel (4, 4) starts at byte (4 * 8 + 4) * 4 = 144. Blue comes first and
  // becomes the lowest byte, giving 0xAARRGGBB.
  const std::size_t i = (static_cast<std::size_t>(AY) * Width + AX) * 4;
  return std::uint32_t(AImage[i]) | std::uint32_t(AImage[i + 1]) << 8 | std::uint32_t(AImage[i + 2]) << 16 |
         std::uint32_t(AImage[i + 3]) << 24;
}

GLint GetInteger(GLenum AName) {
  GLint value = 0;
  gl.glGetIntegerv(AName, &value);
  return value;
}

bool IsEnabled(GLenum ACap) { return gl.glIsEnabled(ACap) == GL_TRUE; }

std::unique_ptr<TContextShader> CompiledStage(TContextShaderKind AKind, const std::string& ACode,
                                              TContextShaderVariables AVars) {
  auto s = std::make_unique<TContextShader>("test", AKind);
  s->LoadFromData("test", AKind, ACode,
                  {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode),
                                        std::move(AVars))});
  TContextManager::InitializeShader(s.get());
  return s;
}

int& ProgramSwitches() {
  static int Sent = 0;
  return Sent;
}

namespace {
void APIENTRY CountedUseProgram(GLuint AProgram) {
  ++ProgramSwitches();
  // Goes through the loaded table, because gl.glUseProgram leads back to this function while the
  // hook is in place.
  TGLHooks::Loaded().glUseProgram(AProgram);
}
}  // namespace

void CountProgramSwitches() { TGLHooks::Replace(TGLFunc::glUseProgram, &CountedUseProgram); }

namespace {

// Counting starts at 1 because GL never gives the name 0 to an object. A texture or buffer name
// that was generated but never bound is not counted.
int LiveNames(GLboolean (*AIs)(GLuint)) {
  int Count = 0;
  for (GLuint N = 1; N < 1u << 16; ++N)
    if (AIs(N)) ++Count;
  return Count;
}

}  // namespace

TGLObjectCounts CountGLObjects() {
  TGLObjectCounts C;
  C.Textures = LiveNames([](GLuint N) { return gl.glIsTexture(N); });
  C.Buffers = LiveNames([](GLuint N) { return gl.glIsBuffer(N); });
  C.Framebuffers = LiveNames([](GLuint N) { return gl.glIsFramebuffer(N); });
  C.Renderbuffers = LiveNames([](GLuint N) { return gl.glIsRenderbuffer(N); });
  C.Programs = LiveNames([](GLuint N) { return gl.glIsProgram(N); });
  // A deleted shader still counts while it is attached to a program.
  C.Shaders = LiveNames([](GLuint N) { return gl.glIsShader(N); });
  return C;
}

std::ostream& operator<<(std::ostream& AOut, const TGLObjectCounts& C) {
  return AOut << "textures " << C.Textures << ", buffers " << C.Buffers << ", framebuffers " << C.Framebuffers
              << ", renderbuffers " << C.Renderbuffers << ", programs " << C.Programs << ", shaders " << C.Shaders;
}

}  // namespace VexarisTest
