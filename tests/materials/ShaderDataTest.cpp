// The uniform block "ShaderData": the CPU record against GL's reflection of a linked program, and
// the record's defaults.
#include <EGL/egl.h>

#include <cstddef>
#include <string>

#include "gfx/opengl/GLDispatch.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.ShaderData.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using ShaderDataBlock = GLMaterialTest;

// The record is uploaded as raw bytes, so each field must sit exactly where the linked program
// reads it; one misplaced field would shift what follows without any GL error. The test links a
// program, then compares the block's size, a list of member offsets and the matrix layout with the
// C++ struct.
TEST_F(ShaderDataBlock, LinkedProgramReflectsTheRecordLayout) {
  auto LGetUniformIndices =
      reinterpret_cast<PFNGLGETUNIFORMINDICESPROC>(eglGetProcAddress("glGetUniformIndices"));
  auto LGetActiveUniformsiv =
      reinterpret_cast<PFNGLGETACTIVEUNIFORMSIVPROC>(eglGetProcAddress("glGetActiveUniformsiv"));
  // Both entry points are looked up at run time, so they are checked before the first call through
  // them.
  ASSERT_TRUE(LGetUniformIndices && LGetActiveUniformsiv);

  // Lit, shadowed and textured, so both programs use the block widely.
  TProgramPair LPair;
  LPair.Apply({"LIGHTING", "PHONG", "SHADOW", "SHADOWMAPPING", "USE_TEXTURE", "CLIPPINGPLANE", "REFLECTION"});
  unsigned LProgram = 0;
  const std::string LErrors = CompileAndLink(LPair.VertexText(), LPair.FragmentText(), &LProgram);
  ASSERT_TRUE(LErrors.empty()) << LErrors;

  const GLuint LBlock = gl.glGetUniformBlockIndex(LProgram, "ShaderData");
  ASSERT_NE(LBlock, GL_INVALID_INDEX);
  GLint LSize = 0;
  gl.glGetActiveUniformBlockiv(LProgram, LBlock, GL_UNIFORM_BLOCK_DATA_SIZE, &LSize);
  // The literal pins the layout itself: if the struct and the GLSL block grew together, the sizeof
  // check below would still pass and only this one would fail.
  EXPECT_EQ(LSize, 6352);
  EXPECT_EQ(static_cast<std::size_t>(LSize), sizeof(TVexarisShaderData));

  // GL reports offsets from the start of the block, so a nested member's offset is its struct's
  // base plus its place inside that struct. The GLSL side declares the material and pass data as
  // arrays, hence the [0] in the names.
  const std::size_t M = offsetof(TVexarisShaderData, Material), P = offsetof(TVexarisShaderData, PassData);
  const std::size_t L = offsetof(TVexarisShaderData, Lights);
  // For arrays the last element matters most, since it exposes a wrong stride: a light 4 bytes too
  // long would move light 31 by 124 bytes. Texture 15's tiling is expected 15 * 32 + 16 = 496
  // bytes into the texture array. Only listed members are compared, so a new field needs its own
  // entry.
  struct TMember {
    const char* Name;
    std::size_t Offset;
  } Members[] = {
      {"_ViewMatrix", offsetof(TVexarisShaderData, ViewMatrix)},
      {"_TimeInfo", offsetof(TVexarisShaderData, TimeInfo)},
      {"_ViewDir", offsetof(TVexarisShaderData, ViewDir)},
      {"_ShadingModel", offsetof(TVexarisShaderData, ShadingModel)},
      {"_Material[0]._Emissive", M + offsetof(TVexarisShaderMaterial, _Emissive)},
      {"_Material[0]._AlphaCutoff", M + offsetof(TVexarisShaderMaterial, _AlphaCutoff)},
      {"_Material[0]._ToneMapExp", M + offsetof(TVexarisShaderMaterial, _ToneMapExp)},
      {"_Material[0]._Displacement", M + offsetof(TVexarisShaderMaterial, _Displacement)},
      {"_Material[0]._Shininess", M + offsetof(TVexarisShaderMaterial, _Shininess)},
      {"_Material[0]._PoolTextures", M + offsetof(TVexarisShaderMaterial, _PoolTextures)},
      {"_Material[0]._Texture[0]._Tiling", M + offsetof(TVexarisShaderMaterial, _Texture) + 16},
      {"_Material[0]._Texture[15]._Tiling", M + offsetof(TVexarisShaderMaterial, _Texture) + 15 * 32 + 16},
      {"_Lights[0]._LightType", L + offsetof(TVexarisShaderLight, LightType)},
      {"_Lights[0]._Position", L + offsetof(TVexarisShaderLight, Position)},
      {"_Lights[31]._Intensity", L + 31 * sizeof(TVexarisShaderLight) + offsetof(TVexarisShaderLight, Intensity)},
      {"_Lights[31]._Enabled", L + 31 * sizeof(TVexarisShaderLight) + offsetof(TVexarisShaderLight, Enabled)},
      {"_LightsCount", offsetof(TVexarisShaderData, LightsCount)},
      {"_Options", offsetof(TVexarisShaderData, Options)},
      {"_Brightness", offsetof(TVexarisShaderData, Brightness)},
      {"_FogMode", offsetof(TVexarisShaderData, FogMode)},
      {"_FogEnd", offsetof(TVexarisShaderData, FogEnd)},
      {"_FogColor", offsetof(TVexarisShaderData, FogColor)},
      {"_BoundaryMax", offsetof(TVexarisShaderData, BoundaryMax)},
      {"_ViewSize", offsetof(TVexarisShaderData, ViewSize)},
      {"_ClippingPlane", offsetof(TVexarisShaderData, ClippingPlane)},
      {"_PassData[0]._ShadowMapMatrix[0]", P + offsetof(TVexarisShaderPassData, ShadowMapMatrix)},
      {"_PassData[0]._ReflectTextureMatrix", P + offsetof(TVexarisShaderPassData, ReflectTextureMatrix)},
      {"_PassData[0]._RefractTextureMatrix", P + offsetof(TVexarisShaderPassData, RefractTextureMatrix)},
      {"_PassData[0]._NormalIntensity", P + offsetof(TVexarisShaderPassData, NormalIntensity)},
      {"_PassData[0]._ParallaxLevels", P + offsetof(TVexarisShaderPassData, ParallaxLevels)},
      {"_PassData[0]._PBRAO", P + offsetof(TVexarisShaderPassData, PBRAO)},
  };
  for (const auto& LMember : Members) {
    GLuint LIndex = GL_INVALID_INDEX;
    LGetUniformIndices(LProgram, 1, &LMember.Name, &LIndex);
    // An unknown name ends the test, because the offset query below needs a valid index.
    ASSERT_NE(LIndex, GL_INVALID_INDEX) << LMember.Name;
    // GL also reports -1 for a uniform outside a named block; cast to size_t it becomes the
    // largest value and matches no offset. The comparison is an EXPECT, so one run lists every
    // wrong member.
    GLint LOffset = -1;
    LGetActiveUniformsiv(LProgram, 1, &LIndex, GL_UNIFORM_OFFSET, &LOffset);
    EXPECT_EQ(static_cast<std::size_t>(LOffset), LMember.Offset) << LMember.Name;
  }
  GLuint LMatrixIndex = GL_INVALID_INDEX;
  const char* LMatrixName = "_PassData[0]._ShadowMapMatrix[0]";
  // The loop above has already asserted that this name resolves.
  LGetUniformIndices(LProgram, 1, &LMatrixName, &LMatrixIndex);
  // Both start at values the checks reject, so a query that writes nothing fails.
  GLint LStride = 0, LRowMajor = 1;
  LGetActiveUniformsiv(LProgram, 1, &LMatrixIndex, GL_UNIFORM_ARRAY_STRIDE, &LStride);
  LGetActiveUniformsiv(LProgram, 1, &LMatrixIndex, GL_UNIFORM_IS_ROW_MAJOR, &LRowMajor);
  // Sixteen floats of 4 bytes, so the matrices follow each other without padding, as in the CPU
  // array.
  EXPECT_EQ(LStride, 64);
  EXPECT_EQ(LRowMajor, 0) << "matrices are uploaded unchanged: a CPU row is a GLSL column";
  DeleteProgram(LProgram);
}

// Needs no GL context, hence a plain TEST. The render tests start from this record and override
// only what they need.
TEST(ShaderDataRecord, DefaultsBeforeTheFirstDraw) {
  const TVexarisShaderData D = TVexarisShaderData::Create();
  EXPECT_EQ(D.ShadingModel, 2);
  // Mode 3 is linear fog: with the start and end below, a fragment 300 units away keeps (500 -
  // 300) / (500 - 100) = half its colour.
  EXPECT_EQ(D.FogMode, 3);
  EXPECT_FLOAT_EQ(D.FogDensity, 0.001f);
  EXPECT_FLOAT_EQ(D.FogStart, 100.0f);
  EXPECT_FLOAT_EQ(D.FogEnd, 500.0f);
  EXPECT_FLOAT_EQ(D.FogColor.A, 1.0f);
  EXPECT_FLOAT_EQ(D.ShadingIntensity, 1.0f);
  EXPECT_FLOAT_EQ(D.Brightness, 1.0f);
  EXPECT_FLOAT_EQ(D.ViewSize.X, 0.0f);
  EXPECT_FLOAT_EQ(D.ViewSize.Z, 1.0f);
  EXPECT_FLOAT_EQ(D.ViewSize.W, 1000.0f);
  EXPECT_FLOAT_EQ(D.Material._Shininess, 32.0f);
  EXPECT_FLOAT_EQ(D.Material._Ambient.X, 0.5f);
  // This component is the opacity, so materials start opaque.
  EXPECT_FLOAT_EQ(D.Material._Features.X, 1.0f);
  EXPECT_EQ(D.Material._Textures, 1);
  // The last texture slot shows that the defaults reach the end of the array.
  EXPECT_FLOAT_EQ(D.Material._Texture[15]._Tiling[1], 1.0f);
  // With no lights, a lit draw shows just the emissive colour.
  EXPECT_EQ(D.LightsCount, 0);
  EXPECT_EQ(D.Options, 0);
  EXPECT_FLOAT_EQ(D.ClippingPlane.W, 0.0f);
}

}  // namespace
}  // namespace VexarisTest
