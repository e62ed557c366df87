// The diagnostics report, read-back failures, the extension list and the memory figures.
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Extension.OpenGL.h"
#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/opengl/Vexaris.Context.Memory.OpenGL.h"
#include "gl/GLTestSupport.h"
#include "rtl/Log.h"
#include "support/TestSupport.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

// Sends the diagnostics report to a folder below a temporary directory, so each test reads only
// what it caused itself. The folder is not created here; the report has to do that when it is
// written.
class GLReport : public GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    // One folder per test process: ctest runs the tests of this suite side by side.
    Dir = std::filesystem::path(Temp.Path()) / "vexaris-report";
    SetContextReportDirectory(Dir.string());
  }
  void TearDown() override {
    // The directory is set through a free function and would outlive this fixture, so it is reset
    // before the base class tears down.
    SetContextReportDirectory("");
    GLTest::TearDown();
  }
  Vexaris::Testing::TTempDir Temp;
  std::filesystem::path Dir;
};

TEST_F(GLReport, AFailedTextureCreationWritesTheThirteenLineReport) {
  auto texture = TVexarisTexture::Create();
  texture->SetComponents(TPixelFormatEx::BGRA);  // a transfer format: no internal format
  texture->SetFormat(TPixelFormatEx::BGRA);
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetSize(2, 2);
  EXPECT_THROW(texture->Initialize(), EContext3DException);
  EXPECT_EQ(texture->Handle(), 0u);

  // Binary mode keeps the CR LF pairs as they are in the file.
  std::ifstream in(Dir / "vexaris3d.context.log", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str(), line;
  // Collects only lines closed by CR LF, stepping 2 characters past each one: "a\r\nb\r\n" gives
  // "a" and "b". Text after the last pair would be dropped, which is why the ending is checked
  // separately below.
  for (std::size_t at = 0, next; (next = all.find("\r\n", at)) != std::string::npos; at = next + 2)
    lines.push_back(all.substr(at, next - at));
  // Has to be an ASSERT, since the checks below index up to lines[12].
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
  // Error 1281 is 0x501, GL_INVALID_VALUE. The message is compared byte by byte, so the umlaut
  // depends on this source file's encoding.
  EXPECT_EQ(lines[0],
            "Error: Textur für 'TContextOpenGLLinux (Error = 1281) internal-format=BGRA, format=BGRA, "
            "type=UnsignedByte' kann nicht erstellt werden.");
  // Driver-dependent lines are compared with live values, or by their prefix alone, so the test is
  // not tied to one driver.
  EXPECT_EQ(lines[1], "Vendor-Name: " + TVexarisContext::GetVendorName());
  EXPECT_EQ(lines[3].rfind("Version: ", 0), 0u);
  EXPECT_EQ(lines[5], "MaxTextureSize: " + std::to_string(GetInteger(GL_MAX_TEXTURE_SIZE)));
  EXPECT_EQ(lines[12], "MaxDrawBuffers: " + std::to_string(GetInteger(GL_MAX_DRAW_BUFFERS)));
}

TEST_F(GLReport, ATextureIsNeverCreatedOverSomeoneElsesPendingError) {
  auto texture = TVexarisTexture::Create();
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetSize(2, 2);
  // The error is already waiting when Initialize starts. Creation must refuse, leave the handle at
  // 0 and still write the report.
  TGLHooks::InjectError(GL_INVALID_ENUM);
  EXPECT_THROW(texture->Initialize(), EContext3DException);
  EXPECT_EQ(texture->Handle(), 0u);
  EXPECT_TRUE(std::filesystem::exists(Dir / "vexaris3d.context.log"));
  // A plain texture without pixel format is not made, silently.
  TTexture plain;
  plain.SetSize(2, 2);
  plain.Initialize();
  EXPECT_EQ(plain.Handle(), 0u);
}

TEST_F(GLReport, CopyToBitsOfAnotherSizeIsLoggedRaisedAndLeavesTheBitsAlone) {
  TTextureContext c(8, 8);
  // Room for 4x4 pixels of 4 bytes, which matches the pitch of 16 below. The 0xAB filling makes
  // any stray write visible.
  std::vector<std::uint8_t> bits(4 * 4 * 4, 0xAB);
  TLogCapture log;
  // The context is 8x8 and the rectangle 4x4. The sizes must be equal; nothing is cropped or
  // scaled.
  EXPECT_THROW(c->CopyToBits(bits.data(), 16, TRect::Create(0, 0, 4, 4)), EAbort);
  EXPECT_TRUE(log.Contains(
      "TVexarisContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to destination render "
      "size: width=8<>4, height=8<>4"));
  EXPECT_EQ(bits, std::vector<std::uint8_t>(4 * 4 * 4, 0xAB));
}

TEST_F(GLReport, ExtensionStringsSplitIntoADoubledSortedList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TOpenGLExtensions::SplitExtensionString("GL_B GL_A"), (V{"GL_A", "GL_A", "GL_B", "GL_B"}));
  // Two spaces enclose an empty piece, which is kept, doubled like the others and sorted to the
  // front.
  EXPECT_EQ(TOpenGLExtensions::SplitExtensionString("A  B"), (V{"", "", "A", "A", "B", "B"}));
  EXPECT_EQ(TOpenGLExtensions::SplitExtensionString(""), V{});

  TOpenGLExtensions read;
  read.ReadExtensions();
  // The lookup ignores case but needs the whole name; the shortened one below is not found.
  EXPECT_TRUE(read.GetExtension("gl_arb_texture_compression"));
  EXPECT_FALSE(read.GetExtension("GL_ARB_texture_compr"));
  std::string renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : renderer) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(read.Renderer(), renderer);

  TOpenGLExtensions hidden;
  // Hiding must come before ReadExtensions, which fills the list. The ARB name below checks that
  // only the exact name disappears.
  TGLHooks::HideExtension("GL_EXT_direct_state_access");
  hidden.ReadExtensions();
  EXPECT_FALSE(hidden.GetExtension("GL_EXT_direct_state_access"));
  EXPECT_TRUE(hidden.GetExtension("GL_ARB_direct_state_access"));

  TOpenGLExtensions afterError;
  // An error pending before the read leaves both the list and the renderer empty, not partly
  // filled.
  TGLHooks::InjectError(GL_INVALID_OPERATION);
  afterError.ReadExtensions();
  EXPECT_TRUE(afterError.Extensions().empty());
  EXPECT_TRUE(afterError.Renderer().empty());
}

TEST_F(GLReport, MemoryFiguresAreTheDriversWidenedWithTheirSign) {
  TOpenGLMemoryManager memory;
  TGLHooks::FakeInteger(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, INT_MAX);
  // A detour through an unsigned 32-bit value would turn -5 into 4294967291.
  TGLHooks::FakeInteger(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, -5);
  EXPECT_EQ(memory.GetPlatformTotalMemory(), static_cast<std::int64_t>(INT_MAX));
  EXPECT_EQ(memory.GetPlatformCurrentMemory(), -5);
  // Removes the faked figures, so that the next query reaches the driver.
  TGLHooks::Reset();
  // This driver has no memory figures: 0, and its error is left for the next check.
  EXPECT_EQ(memory.GetPlatformTotalMemory(), 0);
  // Draining also clears the error, so it does not leak into later checks.
  EXPECT_EQ(DrainGLErrors(), static_cast<std::uint32_t>(GL_INVALID_ENUM));
}

}  // namespace
