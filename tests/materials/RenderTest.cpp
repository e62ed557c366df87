// Generated programs drawn on the GL context with the CPU block uploaded unchanged: what a
// fragment writes with several lights and shadow maps, beyond a map's far plane, and in the
// translucent pass with the eye at z = 0.
#include <EGL/egl.h>

#include <array>
#include <cmath>
#include <functional>

#include "gfx/opengl/GLDispatch.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.ShaderData.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

constexpr int RenderSize = 4;

TMatrix3D Identity() {
  TMatrix3D M;
  M.m11 = M.m22 = M.m33 = M.m44 = 1;
  return M;
}

// A one-texel float texture holding AValue in red and green.
GLuint Texel(float AValue) {
  GLuint LTexture = 0;
  gl.glGenTextures(1, &LTexture);
  gl.glBindTexture(GL_TEXTURE_2D, LTexture);
  const float LData[4] = {AValue, AValue * AValue, 0, 1};
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, LData);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return LTexture;
}

// Draws a screen-filling triangle at depth AZ with the programs of the defines and the block
// AData into a float target; returns the colour written to output 0 at the centre.
std::array<float, 4> Draw(const std::vector<std::string>& ADefines, const TVexarisShaderData& AData, float AZ,
                          const std::vector<float>& AShadowTexels = {}) {
  auto LAttrib4f = reinterpret_cast<PFNGLVERTEXATTRIB4FPROC>(eglGetProcAddress("glVertexAttrib4f"));
  std::array<float, 4> LResult{-1, -1, -1, -1};
  if (!LAttrib4f) {
    ADD_FAILURE() << "glVertexAttrib4f missing";
    return LResult;
  }
  TProgramPair LPair;
  LPair.Apply(ADefines);
  unsigned LProgram = 0;
  const std::string LErrors = CompileAndLink(LPair.VertexText(), LPair.FragmentText(), &LProgram);
  if (!LErrors.empty()) {
    ADD_FAILURE() << LErrors;
    return LResult;
  }

  GLuint LTarget = 0, LFramebuffer = 0, LBlock = 0, LVertices = 0;
  gl.glGenTextures(1, &LTarget);
  gl.glBindTexture(GL_TEXTURE_2D, LTarget);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, RenderSize, RenderSize, 0, GL_RGBA, GL_FLOAT, nullptr);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glGenFramebuffersEXT(1, &LFramebuffer);
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, LFramebuffer);
  gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, LTarget, 0);
  const GLenum LBuffers[1] = {GL_COLOR_ATTACHMENT0};
  gl.glDrawBuffers(1, LBuffers);
  EXPECT_EQ(gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  gl.glViewport(0, 0, RenderSize, RenderSize);
  gl.glClearColor(42, 42, 42, 42);  // what a discarded fragment leaves
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glClearColor(0, 0, 0, 0);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_CULL_FACE);

  gl.glGenBuffers(1, &LBlock);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, LBlock);
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(AData), &AData, GL_STATIC_DRAW);
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, LBlock);

  gl.glUseProgram(LProgram);
  // Map n on unit n; maps beyond the given texels are empty (depth 1).
  std::vector<GLuint> LTexels;
  for (std::size_t N = 0; N < 8; ++N) LTexels.push_back(Texel(N < AShadowTexels.size() ? AShadowTexels[N] : 1.0f));
  for (std::size_t N = 0; N < 8; ++N) {
    const GLint LLocation = gl.glGetUniformLocation(LProgram, ("_ShadowMapTexture" + std::to_string(N)).c_str());
    if (LLocation < 0) continue;
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(N));
    gl.glBindTexture(GL_TEXTURE_2D, LTexels[N]);
    gl.glUniform1i(LLocation, static_cast<GLint>(N));
  }
  gl.glActiveTexture(GL_TEXTURE0);

  const float LTriangle[] = {-1, -1, AZ, 3, -1, AZ, -1, 3, AZ};
  gl.glGenBuffers(1, &LVertices);
  gl.glBindBuffer(GL_ARRAY_BUFFER, LVertices);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof(LTriangle), LTriangle, GL_STATIC_DRAW);
  const GLint LPosition = gl.glGetAttribLocation(LProgram, "a_Position");
  gl.glEnableVertexAttribArray(static_cast<GLuint>(LPosition));
  gl.glVertexAttribPointer(static_cast<GLuint>(LPosition), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  auto Constant = [&](const char* AName, float X, float Y, float Z, float W) {
    const GLint L = gl.glGetAttribLocation(LProgram, AName);
    if (L >= 0) LAttrib4f(static_cast<GLuint>(L), X, Y, Z, W);
  };
  Constant("a_Normal", 0, 0, 1, 0);
  Constant("a_Tangent", 1, 0, 0, 0);
  Constant("a_Color", 1, 1, 1, 1);
  const GLint LModel = gl.glGetAttribLocation(LProgram, "a_ModelMatrix");
  for (int C = 0; C < 4; ++C)
    if (LModel >= 0) LAttrib4f(static_cast<GLuint>(LModel + C), C == 0, C == 1, C == 2, C == 3);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  gl.glDisableVertexAttribArray(static_cast<GLuint>(LPosition));

  std::vector<float> LPixels(RenderSize * RenderSize * 4, -1);
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.glReadPixels(0, 0, RenderSize, RenderSize, GL_RGBA, GL_FLOAT, LPixels.data());
  const std::size_t LCentre = (RenderSize / 2 * RenderSize + RenderSize / 2) * 4;
  LResult = {LPixels[LCentre], LPixels[LCentre + 1], LPixels[LCentre + 2], LPixels[LCentre + 3]};

  gl.glUseProgram(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
  for (std::size_t N = 0; N < 8; ++N) {
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(N));
    gl.glBindTexture(GL_TEXTURE_2D, 0);
  }
  gl.glActiveTexture(GL_TEXTURE0);
  for (GLuint T : LTexels) gl.glDeleteTextures(1, &T);
  gl.glDeleteTextures(1, &LTarget);
  gl.glDeleteFramebuffers(1, &LFramebuffer);
  gl.glDeleteBuffers(1, &LBlock);
  gl.glDeleteBuffers(1, &LVertices);
  DeleteProgram(LProgram);
  return LResult;
}

// A block for a lit draw seen straight on: identity matrices, no fog, ALights white directional
// lights shining along -z.
TVexarisShaderData LitBlock(int ALights) {
  TVexarisShaderData D = TVexarisShaderData::Create();
  D.ViewMatrix = D.ProjectionMatrix = D.ModelViewProjectionMatrix = Identity();
  D.FogMode = 0;
  D.EyePos = TVector3D::Create(0, 0, 5, 1);
  D.Material._Diffuse = TVector3D::Create(1, 1, 1, 1);
  D.Material._Ambient = TVector3D::Create(0, 0, 0, 1);
  for (int I = 0; I < ALights; ++I) {
    auto& L = D.Lights[I];
    L.LightType = 0;
    L.Direction = TVector3D::Create(0, 0, -1, 0);
    L.Diffuse = TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1);
    L.Intensity = 1;
    L.ConstantAttenuation = 1;
    L.Enabled = 1;
  }
  D.LightsCount = ALights;
  // The maps' one texel spans a thousandth of a world unit, as a real map's texels are small.
  for (auto& M : D.PassData.ShadowMapMatrix) {
    M = Identity();
    M.m11 = M.m22 = 1000;
  }
  return D;
}

using RenderedPrograms = GLMaterialTest;

// The main paths of the fragment program, one draw each, against the block's values.
TEST_F(RenderedPrograms, ColourMergeFogCutOffAndOpacity) {
  auto Plain = [] {
    TVexarisShaderData D = LitBlock(0);
    D.Material = TVexarisShaderMaterial::Create();
    return D;
  };
  // The fragment at the centre pixel of the 4 x 4 target, in world space.
  const double LDistance = std::sqrt(0.25 * 0.25 * 2 + 4.5 * 4.5);
  struct TCase {
    const char* Name;
    std::vector<std::string> Defines;
    std::function<void(TVexarisShaderData&)> Setup;
    std::array<float, 4> Expected;
  } Cases[] = {
      // Unlit: the base colour (the diffuse colour, 1 by default) and the emitted light (none).
      {"unlit defaults", {}, [](TVexarisShaderData&) {}, {1, 1, 1, 1}},
      {"brightness", {}, [](TVexarisShaderData& D) { D.Brightness = 2; }, {2, 2, 2, 1}},
      {"opacity", {}, [](TVexarisShaderData& D) { D.Material._Features.X = 0.5f; }, {1, 1, 1, 0.5f}},
      {"lit without lights keeps the emissive colour", {"LIGHTING"},
       [](TVexarisShaderData& D) { D.Material._Emissive = TVector3D::Create(0.2f, 0.4f, 0.6f, 1); },
       {0.2f, 0.4f, 0.6f, 1}},
      {"linear fog", {},
       [](TVexarisShaderData& D) {
         D.FogMode = 3;
         D.FogStart = 0;
         D.FogEnd = 10;
       },
       {float((10 - LDistance) / 10), float((10 - LDistance) / 10), float((10 - LDistance) / 10), 1}},
      {"alpha cut-off discards", {"USE_ALPHACUTOFF"},
       [](TVexarisShaderData& D) {
         D.Material._AlphaCutoff[0] = 1;
         D.Material._AlphaCutoff[1] = 0.6f;
         D.Material._Diffuse.W = 0.5f;
       },
       {42, 42, 42, 42}},
      {"alpha cut-off switched off by x", {"USE_ALPHACUTOFF"},
       [](TVexarisShaderData& D) {
         D.Material._AlphaCutoff[1] = 0.6f;
         D.Material._Diffuse.W = 0.5f;
       },
       {1, 1, 1, 0.5f}},
  };
  for (const auto& C : Cases) {
    TVexarisShaderData D = Plain();
    C.Setup(D);
    const auto LColor = Draw(C.Defines, D, 0.5f);
    for (int K = 0; K < 4; ++K) EXPECT_NEAR(LColor[K], C.Expected[K], 1e-4f) << C.Name << " channel " << K;
  }
}

TEST_F(RenderedPrograms, SpecularNeedsAShininessAboveOneThousandth) {
  TVexarisShaderData D = LitBlock(1);
  D.Lights[0].Specular = TAlphaColorF::Create(1, 1, 1, 1);
  D.Material._Specular = TVector3D::Create(1, 1, 1, 1);
  const auto LLambert = Draw({"LIGHTING", "USE_SPECULAR"}, D, 0.5f);
  for (const char* LModel : {"PHONG", "BLINNPHONG"}) {
    D.Material._Shininess = 0.0005f;
    EXPECT_NEAR(Draw({"LIGHTING", "USE_SPECULAR", LModel}, D, 0.5f)[0], LLambert[0], 1e-5f) << LModel;
    D.Material._Shininess = 32;
    EXPECT_GT(Draw({"LIGHTING", "USE_SPECULAR", LModel}, D, 0.5f)[0], LLambert[0] + 0.1f) << LModel;
  }
  EXPECT_NEAR(LLambert[0], 0.5f, 1e-4f);
}

const std::vector<std::string> Shadowed = {"LIGHTING", "SHADOW", "SHADOWMAPPING", "USE_TEXTURE"};

TEST_F(RenderedPrograms, EachLightDarkensByItsOwnShadowMap) {
  // Two lights of 0.5 each: 1.0 lit. Map 0 holds an occluder at depth 0, map 1 nothing (depth 1).
  const auto LLit = Draw(Shadowed, LitBlock(2), 0.5f, {1.0f, 1.0f});
  const auto LHalf = Draw(Shadowed, LitBlock(2), 0.5f, {0.0f, 1.0f});
  const auto LBoth = Draw(Shadowed, LitBlock(2), 0.5f, {0.0f, 0.0f});
  const auto LOne = Draw(Shadowed, LitBlock(1), 0.5f, {0.0f});
  EXPECT_NEAR(LLit[0], 1.0f, 1e-4f);
  EXPECT_NEAR(LHalf[0], 0.75f, 1e-4f) << "one light of two in shadow: its half of the light is halved";
  EXPECT_NEAR(LBoth[0], 0.5f, 1e-4f);
  EXPECT_NEAR(LOne[0], 0.25f, 1e-4f) << "one light shadowed: its 0.5 halved";
  EXPECT_NEAR(LLit[3], 1.0f, 1e-4f);
}

// The comparison's margin is a length in the world, not a share of the map's depth range: an
// occluder a twentieth of a unit in front of the fragment (world z 0.5) shadows it whether the
// map's depth spans 10 or 100 units; one at the fragment's own depth or behind it does not.
TEST_F(RenderedPrograms, TheComparisonsMarginIsALengthInTheWorld) {
  const std::vector<std::string> LVariance = {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE"};
  struct {
    float Range, Gap;
    bool Shadowed;
  } const Cases[] = {{10, 0.05f, true}, {100, 0.05f, true}, {10, 0, false}, {100, 0, false}, {100, -0.05f, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Range << " units deep, occluder " << C.Gap << " in front");
    TVexarisShaderData D = LitBlock(1);
    auto& M = D.PassData.ShadowMapMatrix[0];
    M.m33 = 1 / C.Range;  // map depth 0.5 + z / Range
    M.m43 = 0.5f;
    const float Occluder = 0.5f + (0.5f - C.Gap) / C.Range;
    // Depth maps halve a shadowed light; variance maps take nearly all of it.
    EXPECT_NEAR(Draw(Shadowed, D, 0.5f, {Occluder})[0], C.Shadowed ? 0.25f : 0.5f, 1e-4f);
    const float LVarianceLit = Draw(LVariance, D, 0.5f, {Occluder})[0];
    if (C.Shadowed)
      EXPECT_LT(LVarianceLit, 0.05f);
    else
      EXPECT_NEAR(LVarianceLit, 0.5f, 1e-4f);
  }
}

TEST_F(RenderedPrograms, FragmentsBeyondTheMapsFarPlaneAreLit) {
  TVexarisShaderData D = LitBlock(1);
  D.PassData.ShadowMapMatrix[0].m33 = 4;  // depth 0.5 maps to 2.0, beyond the map
  EXPECT_NEAR(Draw(Shadowed, D, 0.5f, {0.0f})[0], 0.5f, 1e-4f);
  const std::vector<std::string> LVariance = {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE"};
  EXPECT_NEAR(Draw(LVariance, D, 0.5f, {0.0f})[0], 0.5f, 1e-4f);
  EXPECT_NEAR(Draw(LVariance, LitBlock(1), 0.5f, {0.5f})[0], 0.5f, 1e-4f) << "depth equal to the first moment: lit";
}

TEST_F(RenderedPrograms, TranslucentWeightStaysFiniteWithTheEyeAtZeroZ) {
  // The weight at eye z = 0 is the limit of the weights next to it, not what a NaN clamps to.
  TVexarisShaderData D = LitBlock(0);
  D.Options = 2;
  D.Material._Diffuse = TVector3D::Create(1, 1, 1, 0.5f);
  D.EyePos = TVector3D::Create(0, 0, 0.00001f, 1);
  const auto LNear = Draw({}, D, 0.0f);
  D.EyePos = TVector3D::Create(0, 0, 0, 1);
  const auto LAtZero = Draw({}, D, 0.0f);
  for (int C = 0; C < 4; ++C) {
    EXPECT_TRUE(std::isfinite(LAtZero[C])) << C;
    EXPECT_FLOAT_EQ(LAtZero[C], LNear[C]) << C;
  }
  EXPECT_GT(LAtZero[3], 0.0f);
}

}  // namespace
}  // namespace VexarisTest
