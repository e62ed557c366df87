// The GLSL builders: define seeding, the two serialisers, the declaration nodes, the text of the
// programs for chosen switch combinations (golden files) and the switches' documented effects.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "context/Vexaris.Context.h"
#include "gfx/opengl/GLDispatch.h"
#include "materials/MaterialsTestSupport.h"
#include "rtl/Colors.h"
#include "rtl/Matrix.h"
#include "rtl/Types.h"
#include "support/TestSupport.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using VT = TVexarisShaderNodeVariableType;

// Turns a failure into text, so a test can compare the whole message with EXPECT_EQ. An action
// that returns normally gives "(no error)", and a thrown object that is not an Exception passes
// through and fails the test.
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// The text between the first line equal to AFrom and the next line that starts with AUntil.
std::string Section(const std::string& AText, const std::string& AFrom, const std::string& AUntil) {
  // Both marks are plain substrings. The result starts with AFrom itself and stops just before
  // AUntil; without AFrom it is empty, so every later search for a statement in it fails.
  const auto LStart = AText.find(AFrom);
  if (LStart == std::string::npos) return {};
  // The search for the end starts behind AFrom, so an AUntil that also occurs inside AFrom cannot
  // close the section at once. Without an end mark the rest of the text is taken.
  const auto LEnd = AText.find(AUntil, LStart + AFrom.size());
  return AText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
}

TEST(GLSLSerialisers, Constants) {
  TMatrix3D LM;
  // Setting just the first and the last element shows the order in the text: m11 comes first, m44
  // last, and the fourteen between them are 0.00.
  LM.m11 = 1;
  LM.m44 = 0.5f;
  struct TCase {
    TValue Value;
    const char* Expected;
  } Cases[] = {
      {TValue(2), "2"},
      {TValue(std::int64_t(-5000000000LL)), "-5000000000"},
      {TValue(2.0), "2.0"},
      {TValue(0.5), "0.5"},
      {TValue(2.0f), "2.0"},
      {TValue(0.1f), "0.1"},
      {TValue(0.002), "0.002"},
      {TValue(1.0 / 3.0), "0.3333333333333333"},  // 15 digits would lose the value
      {TValue(true), "true"},
      {TValue(false), "false"},
      {TValue(TPoint::Create(3, 4)), "ivec2(3, 4)"},
      {TValue(TPointF::Create(1, 0.25f)), "vec2(1.00, 0.25)"},
      {TValue(TPoint3D::Create(0, 0, 0)), "vec3(0.00, 0.00, 0.00)"},
      {TValue(TPoint3D::Create(0.005f, -1.5f, 100)), "vec3(0.005, -1.50, 100.00)"},
      {TValue(TVector3D::Create(1, 2, 3, 4)), "vec4(1.00, 2.00, 3.00, 4.00)"},
      {TValue(TAlphaColorF::Create(1, 1, 1, 1)), "vec4(1.00, 1.00, 1.00, 1.00)"},
      {TValue(TMatrix::Identity()), "mat3(1.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
      {TValue(LM), "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.50)"},
  };
  for (const auto& C : Cases) EXPECT_EQ(SerializeConstantValue(C.Value), C.Expected) << C.Value.TypeName();

  // A refused string is named in the message, while the record and the enumeration below get the
  // shorter text without a type name.
  EXPECT_EQ(ErrorOf([] { SerializeConstantValue(TValue(std::string("x"))); }),
            "failed to serialize constant value: invalid constant value type \"string\" [18]");
  EXPECT_EQ(ErrorOf([] { SerializeConstantValue(TValue(TRect())); }),
            "failed to serialize constant value: invalid constant value type");
  EXPECT_EQ(ErrorOf([] { SerializeConstantValue(TValue(TVexarisDefOp::doLess)); }),
            "failed to serialize constant value: invalid constant value type");
  // GLSL has no literal for infinity, so the value has to be refused. The wording of the message
  // is left open here.
  EXPECT_NE(ErrorOf([] { SerializeConstantValue(TValue(std::numeric_limits<double>::infinity())); }), "(no error)");
}

TEST(GLSLSerialisers, ConstantsIgnoreTheProcessLocale) {
  // A decimal comma would change the meaning of the GLSL, not just its look: vec2(1,50, 2,00) has
  // four arguments instead of two.
  Testing::TCommaDecimalLocale LGerman;
  EXPECT_EQ(SerializeConstantValue(TValue(0.25)), "0.25");
  EXPECT_EQ(SerializeConstantValue(TValue(TPointF::Create(1.5f, 2))), "vec2(1.50, 2.00)");
}

TEST(GLSLSerialisers, Declarations) {
  // One variable serves all rows. Its name stays "v", and the loop sets the other fields anew.
  TVexarisShaderNodeVariable D;
  D.Name = "v";
  struct TCase {
    VT Type;
    const char* TypeName;
    bool IsArray;
    int Count;
    // Own is the value stored in the variable, Given the one passed to the call. Given wins when
    // both are set: 1.0 and 2.0 write "float v = 2.0". An empty TValue counts as no value.
    TValue Own;
    TValue Given;
    // The two flags switch the parts around the name. Without WithType just "v" is left; without
    // WithValue the initialiser is dropped even though the variable holds 1.0.
    bool WithType, WithValue;
    const char* Expected;
  } Cases[] = {
      {VT::stInt, "", false, 0, {}, {}, true, true, "int v"},
      {VT::stFloat, "", false, 0, TValue(1.0), {}, true, true, "float v = 1.0"},
      {VT::stFloat, "", false, 0, TValue(1.0), TValue(2.0), true, true, "float v = 2.0"},
      {VT::stFloat, "", false, 0, TValue(1.0), {}, true, false, "float v"},
      {VT::stVec3, "", false, 0, {}, {}, false, true, "v"},
      {VT::stCustom, "Light", true, 32, {}, {}, true, false, "Light v[32]"},
      {VT::stStruct, "", false, 0, {}, {}, true, false, "struct v{}"},
      {VT::stMat33, "", false, 0, {}, {}, true, false, "mat3 v"},
      {VT::stSamplerCube, "", false, 0, {}, {}, true, false, "samplerCube v"},
      {VT::stUVec4, "", false, 0, {}, {}, true, false, "uvec4 v"},
  };
  for (const auto& C : Cases) {
    // Every field is written in each round, because a leftover would spoil the next row: the array
    // count 32 of the Light row must not reach the struct row after it.
    D._Type = C.Type;
    D.TypeName = C.TypeName;
    D.IsArray = C.IsArray;
    D.ArrayCount = C.Count;
    D.Value = C.Own;
    EXPECT_EQ(SerializeVariableDeclaration(D, C.Given, C.WithType, C.WithValue), C.Expected);
  }
  // The cast makes a value that has no GLSL type name. The call asks for the type, so the
  // serialiser must raise an error instead of writing a declaration without a usable type.
  D._Type = static_cast<VT>(40);
  EXPECT_EQ(ErrorOf([&] { SerializeVariableDeclaration(D, {}, true, false); }),
            "failed to serialize variable type - invalid variable type");
}

// Adds nothing to GLMaterialTest; it gives the tests that read the driver's strings a suite name
// of their own.
class GLSLBuilders : public GLMaterialTest {};

TEST_F(GLSLBuilders, DefinesAreSeededFromTheContext) {
  TVexarisGLSLVertexShader V(nullptr);
  TVexarisGLSLFragmentShader F(nullptr);
  const std::string LVendor = TVexarisContext::GetVendorName();
  // The checks below compare with this name, and an empty one would make them say nothing, so the
  // test stops here.
  ASSERT_FALSE(LVendor.empty());
  // Both builders carry the platform and varying defines. The stage define differs between them,
  // and USE_EMISSIVE is seeded for the fragment program alone.
  for (const char* D : {"LINUX", "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS"}) EXPECT_TRUE(V.Defined(D)) << D;
  EXPECT_FALSE(V.Defined("FRAGMENTSHADER"));
  EXPECT_FALSE(V.Defined("USE_EMISSIVE"));
  for (const char* D : {"LINUX", "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"})
    EXPECT_TRUE(F.Defined(D)) << D;
  EXPECT_FALSE(F.Defined("VERTEXSHADER"));
  EXPECT_EQ(V.Vendor(), LVendor);
  // Written as "defined, or another vendor", so the exact name is demanded on this driver and the
  // check passes on others. The next line does the same for the renderer, with rfind at position 0
  // as a prefix test.
  EXPECT_TRUE(V.Defined("MESA/X.ORG") || LVendor != "Mesa/X.org") << "the upper-cased vendor, punctuation kept";
  EXPECT_TRUE(V.Defined("LLVMPIPE (LLVM 15.0.6, 256 BITS)") || V.Renderer().rfind("llvmpipe (LLVM 15.0.6", 0) != 0);
  ASSERT_FALSE(V.Extensions().empty());
  for (const auto& E : V.Extensions()) {
    std::string U = E;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the step through unsigned char.
    for (auto& C : U) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    EXPECT_TRUE(V.Defined(U)) << U;
  }
  // A version string such as "4.5 (Core Profile)" gives the define "4.5". Unlike the vendor and
  // renderer checks this one has no alternative, so the test needs a driver that reports 4.5.
  EXPECT_TRUE(V.Defined("4.5")) << "the first word of the version string: " << V.Version();
}

TEST_F(GLSLBuilders, AnEmptyVersionAddsNoVersionDefine) {
  TGLHookScope LHooks;
  // The fake strings must be in place before the builder is constructed, since the defines are
  // seeded from the context at that point.
  TGLHooks::FakeString(GL_VERSION, "");
  // The blank shows that the vendor becomes one define as a whole, "VEN DOR", whereas the version
  // is cut at its first word.
  TGLHooks::FakeString(GL_VENDOR, "Ven dor");
  TVexarisGLSLFragmentShader F(nullptr);
  EXPECT_EQ(F.Version(), "");
  EXPECT_TRUE(F.Defined("VEN DOR"));
  EXPECT_FALSE(F.Defined(""));
  // Were the driver's own version still read in spite of the fake, this define could appear.
  EXPECT_FALSE(F.Defined("4.5"));
}

TEST(GLSLNodes, DeclarationTexts) {
  TVexarisGLSLFragmentShader F(nullptr);
  TVexarisGLSLLayoutLocation LLayout(&F);
  // The node has nothing to declare until SetVariable is called, so asking for its text first is
  // an error and not an empty line.
  EXPECT_EQ(ErrorOf([&] { LLayout.ToString(); }), "layout location, missing variable declaration");
  LLayout.SetVariable(TVexarisGLSLVariable::Build(&F, "a_Position", VT::stVec3));
  LLayout.Index = 2;
  EXPECT_EQ(LLayout.ToString(), "layout (location = 2) in vec3 a_Position;\r\n\r\n");
  // Without the layout prefix the index, still 2, no longer shows. Kind alone now decides between
  // "in" and "out".
  LLayout.IsLayout = false;
  LLayout.Kind = TVexarisGLSLLayoutKind::LayoutOutput;
  EXPECT_EQ(LLayout.ToString(), "out vec3 a_Position;\r\n\r\n");
  // A kind that is neither input nor output must fail, because a silent default would declare the
  // variable in the wrong direction.
  LLayout.Kind = static_cast<TVexarisGLSLLayoutKind>(5);
  EXPECT_EQ(ErrorOf([&] { LLayout.ToString(); }), "invalid kind of layout location");

  TVexarisGLSLTextureUniformNode LSampler(&F);
  struct TCase {
    TVexarisTextureKind Kind;
    // Selects the unsigned form: usampler3D for a sampler, uimage3D together with the format
    // rgba8ui for an image. The image texts end at the semicolon, without the CR LF that the
    // sampler texts have.
    bool Unsigned;
    const char* Expected;
  } Cases[] = {
      {TVexarisTextureKind::Texture2D, false, "uniform sampler2D _Texture0;\r\n"},
      {TVexarisTextureKind::Texture3D, false, "uniform sampler3D _Texture0;\r\n"},
      {TVexarisTextureKind::Texture3D, true, "uniform usampler3D _Texture0;\r\n"},
      {TVexarisTextureKind::CubeMap, false, "uniform samplerCube _Texture0;\r\n"},
      {TVexarisTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _Texture0;"},
      {TVexarisTextureKind::ImageTexture3D, true, "layout(rgba8ui) uniform uimage3D _Texture0;"},
      {TVexarisTextureKind::Array2D, false, "uniform sampler2DArray _Texture0;\r\n"},
  };
  for (const auto& C : Cases) {
    // No name is given to the node, so the expected texts carry its default, _Texture0.
    LSampler.TextureKind = C.Kind;
    LSampler.IsUnsigned = C.Unsigned;
    EXPECT_EQ(LSampler.ToString(), C.Expected);
  }

  // A struct skips members whose define is absent; a locals node only initialises members with
  // a value, preferring the conditional one.
  TVexarisGLSLStructType LStruct(&F);
  LStruct.SetId("S");
  LStruct.AddDeclaration("a", VT::stFloat);
  // F has no define XX, so this member is missing from the struct text below, value and all.
  LStruct.AddDeclaration("b", VT::stVec2, "", false, 0, TValue(TPointF::Create(1, 2)))->AddDefine("XX");
  // GLSL does not allow initialisers inside a struct, so the 3 does not show in the struct text.
  // The locals node writes such values as assignments instead.
  LStruct.AddDeclaration("c", VT::stInt, "", false, 0, TValue(3))->SetConditionalValue("YY", TValue(4));
  EXPECT_EQ(LStruct.ToString(), "struct S{\r\n  float a;\r\n  int c;\r\n};\r\n\r\n");
  TVexarisGLSLLocalsNode LLocals(&F);
  // The test owns the struct node and the locals node merely refers to it, which lets the test
  // free the struct first further down.
  auto LStructNode = std::make_unique<TVexarisGLSLLocalsStructNode>(&F);
  LStructNode->AddDeclaration("a", VT::stFloat);
  LStructNode->AddDeclaration("c", VT::stInt, "", false, 0, TValue(3))->SetConditionalValue("YY", TValue(4));
  LLocals.SetStruct(LStructNode.get());
  EXPECT_EQ(LLocals.ToString(), "  LOCALS.c = 3;\r\n");
  // The condition is looked up each time the text is made: the same nodes now write 4 instead of 3
  // without being built again.
  F.AddDefine("YY");
  EXPECT_EQ(LLocals.ToString(), "  LOCALS.c = 4;\r\n");
  LStructNode.reset();
  EXPECT_EQ(LLocals.ToString(), "") << "a freed struct leaves nothing to initialise";
}

TEST(GLSLNodes, VaryingsRefuseAnUnknownMode) {
  TVexarisGLSLVertexShader V(nullptr);
  TVexarisGLSLInOutNode LNode(&V);
  // The bad mode can be assigned freely; the error comes when the text is made.
  LNode.Mode = static_cast<TVexarisGLSLInOutMode>(7);
  EXPECT_EQ(ErrorOf([&] { LNode.ToString(); }), "invalid output/input indicator");
}

// ---- program texts ------------------------------------------------------------------------------

struct TGolden {
  // Serves as the stem of both golden files and as the suffix of the test name. It must therefore
  // be unique and consist of letters, digits and underscores, as GoogleTest demands of parameter
  // names.
  const char* Name;
  // The switches to set for the row; an empty list stands for the program without any.
  std::vector<std::string> Defines;
};

// A new row needs two files in the golden directory, name.fvs and name.fps. Running once with
// VEXARIS_UPDATE_GOLDEN set writes them.
const TGolden Goldens[] = {
    {"default", {}},
    {"material", {"CLIPPINGPLANE"}},
    {"phong_textured", {"CLIPPINGPLANE", "LIGHTING", "PHONG", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0",
                        "USE_VERTEXCOLOR", "USE_ALPHACUTOFF", "TONEMAP_REINHARD"}},
    {"blinn_shadow_normalmap", {"CLIPPINGPLANE", "LIGHTING", "BLINNPHONG", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING",
                                "NORMALMAP", "BUMP", "POM", "POM_DISCARD", "REFLECTION"}},
    {"pbr_textures", {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE", "USE_TEXTURE0", "PBR_TEX", "PBR_TEX_ALBEDO",
                      "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE", "ENVIRONMENT",
                      "TONEMAP_ACES_HILL", "SHADOW", "VARIANCESHADOWMAPPING"}},
    {"deferred_sprites", {"LIGHTING", "DEFERRED", "USE_TEXTURE", "USE_TEXCOORD1", "USE_POINTSPRITE",
                          "USE_TEXTURE_ATLAS", "DISPLACEMENT", "DISPLACE_VAR", "USE_COLORCLIP", "TONEMAP_UNCHARTED2"}},
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// TGolden. Without it a failure would print the struct as raw bytes.
void PrintTo(const TGolden& AGolden, std::ostream* AOut) { *AOut << AGolden.Name; }

std::filesystem::path GoldenDir() { return std::filesystem::path(VEXARIS_TEST_DATA) / "materials" / "golden"; }

class GLSLGolden : public testing::TestWithParam<TGolden> {};

TEST_P(GLSLGolden, ProgramTextsMatch) {
  TProgramPair LPair;
  LPair.Apply(GetParam().Defines);
  const std::string LTexts[2] = {LPair.VertexText(), LPair.FragmentText()};
  // Runs parallel to LTexts: index 0 is the vertex program, index 1 the fragment program.
  const char* LEndings[2] = {".fvs", ".fps"};
  for (int I = 0; I < 2; ++I) {
    const auto LPath = GoldenDir() / (std::string(GetParam().Name) + LEndings[I]);
    // Any value of the variable counts, even an empty one, since just its presence is tested. The
    // file is written before the comparison reads it back, so an update run still goes through the
    // line-ending checks below.
    if (std::getenv("VEXARIS_UPDATE_GOLDEN")) Testing::WriteFileBytes(LPath.string(), LTexts[I]);
    ASSERT_TRUE(std::filesystem::exists(LPath)) << LPath;
    EXPECT_EQ(LTexts[I], Testing::ReadFileBytes(LPath.string())) << LPath;
    // CR LF everywhere, never a bare line feed or carriage return.
    for (std::size_t P = 0; P < LTexts[I].size(); ++P) {
      // P > 0 is tested first, because P is unsigned and P - 1 would wrap round for a line feed at
      // the very start.
      if (LTexts[I][P] == '\n') {
        ASSERT_TRUE(P > 0 && LTexts[I][P - 1] == '\r') << "bare LF at " << P;
      }
      // The bound check makes a carriage return at the very end fail, as no line feed can follow
      // it.
      if (LTexts[I][P] == '\r') {
        ASSERT_TRUE(P + 1 < LTexts[I].size() && LTexts[I][P + 1] == '\n') << "bare CR at " << P;
      }
    }
    // rfind with position 0 can match at the start alone. GLSL allows nothing but blanks and
    // comments before #version, so the directive has to lead the text.
    EXPECT_EQ(LTexts[I].rfind("#version 430\r\n\r\n\r\n", 0), 0u);
    EXPECT_FALSE(Contains(LTexts[I], "#define LIGHTING")) << "switches never reach the GLSL";
  }
}

// Names each instance after its row instead of its index, as in
// Materials/GLSLGolden.ProgramTextsMatch/default.
INSTANTIATE_TEST_SUITE_P(Materials, GLSLGolden, testing::ValuesIn(Goldens),
                         [](const testing::TestParamInfo<TGolden>& AInfo) { return std::string(AInfo.param.Name); });

TEST(GLSLPrograms, DefaultMainFunctionsInOrder) {
  TProgramPair LPair;
  const std::string V = LPair.VertexText();
  // The end mark is a closing brace in the first column. The brace of an inner block is indented,
  // so it does not cut the section short.
  const std::string LVertexMain = Section(V, "void main(){", "\r\n}\r\n");
  // The order matters to the program: the locals are filled, VertexShader gets them, and after
  // that the varyings and gl_Position are written from them.
  const char* LVertexOrder[] = {"  TLocals LOCALS;\r\n\r\n  LOCALS.Position = vec4(a_Position, 1.0);",
                                "  LOCALS.TransfVertexPos = a_ModelMatrix * LOCALS.Position;",
                                "  LOCALS.TexCoord0 = a_TexCoord0;",
                                "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));",
                                "  VertexShader(LOCALS);",
                                "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);",
                                "  vars.v_TexCoord0 = LOCALS.TexCoord0;",
                                "  gl_Position = LOCALS.WorldViewProjVertPos;",
                                "  vars.v_ModelMatrix = a_ModelMatrix;"};
  std::size_t LAt = 0;
  for (const char* P : LVertexOrder) {
    // Each search begins at the previous hit. A statement that moved ahead of its predecessor is
    // therefore not found, and the test stops with its text.
    const auto LFound = LVertexMain.find(P, LAt);
    ASSERT_NE(LFound, std::string::npos) << P;
    LAt = LFound;
  }
  EXPECT_FALSE(Contains(V, "LOCALS.Displace")) << "no DISPLACEMENT";

  const std::string F = LPair.FragmentText();
  const std::string LFragmentMain = Section(F, "void main(){", "\r\n}\r\n");
  // The adjacent literals form one entry, so these five initialisers must stand together. Emissive
  // is first set to zero here and gets the material's value in the next entry.
  const char* LFragmentOrder[] = {"  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"
                                  "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                                  "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
                                  "  LOCALS.Alpha = 1.0;\r\n"
                                  "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n",
                                  "  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;",
                                  "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;",
                                  "  LOCALS.Normal = vars.v_TBN[2];",
                                  "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);",
                                  "  LOCALS.BaseColor = _Material[0]._Diffuse;",
                                  "  SurfaceShader(LOCALS);",
                                  "  LOCALS.SumColor = LOCALS.BaseColor.rgb + LOCALS.Emissive;",
                                  "  LOCALS.SumColor *= _Brightness;",
                                  "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);",
                                  "  o_Albedo = mix(o_Albedo, _FogColor",
                                  "  const int c_IsTranslucent = 0x02;"};
  // The position still points into the vertex text and has to start again for the fragment text.
  LAt = 0;
  for (const char* P : LFragmentOrder) {
    const auto LFound = LFragmentMain.find(P, LAt);
    ASSERT_NE(LFound, std::string::npos) << P;
    LAt = LFound;
  }
  // Outputs 0 to 4 only, after every global section.
  EXPECT_TRUE(Contains(F, "layout (location = 4) out vec3 o_Emissive;\r\n\r\nvoid main(){"));
  EXPECT_FALSE(Contains(F, "location = 5"));
  EXPECT_FALSE(Contains(F, "for(int i"));
  // The text runs across the line break and so also pins the matrix as the first member, which
  // std140 places at offset 0.
  EXPECT_TRUE(Contains(F, "layout (binding=0, std140) uniform ShaderData{\r\n  mat4 _ModelViewProjectionMatrix;"));
}

TEST(GLSLPrograms, SwitchEffects) {
  TProgramPair P;
  // The texts without any switch are the baseline for the comparisons below and for the last check
  // of the test.
  const std::string V0 = P.VertexText(), F0 = P.FragmentText();

  P.Apply({"SHADOW"});
  const std::string VShadow = P.VertexText();
  // The empty line is one CR LF, hence two characters more.
  EXPECT_EQ(VShadow.size(), V0.size() + 2) << "SHADOW adds one empty line to the vertex program";
  P.Apply({"DISPLACE_VAR"});
  // Equality with V0 also shows that Apply replaces the earlier switches: the empty line from
  // SHADOW is gone again.
  EXPECT_EQ(P.VertexText(), V0) << "DISPLACE_VAR alone adds nothing";
  P.Apply({"REFLECTION"});
  // The varying has to appear in both programs, since the vertex outputs and the fragment inputs
  // must match for the two to link.
  EXPECT_TRUE(Contains(P.VertexText(), "  vec4 v_ReflProjTextureCoords;\r\n"));
  EXPECT_TRUE(Contains(P.FragmentText(), "  vec4 v_ReflProjTextureCoords;\r\n"));
  EXPECT_TRUE(Contains(P.VertexText(), "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix"));

  P.Apply({"LIGHTING", "TONEMAP_REINHARD", "TONEMAP_FILMIC"});
  std::string F = P.FragmentText();
  // Two tone maps are switched on, but one is written: the Reinhard line is there and the filmic
  // factor 6.2 is not.
  EXPECT_TRUE(Contains(F, "l_Exposure = max(exposure * 1.5"));
  EXPECT_FALSE(Contains(F, "6.2 * color"));
  // The first and the last hit at the same position leave no room for a second call.
  EXPECT_EQ(F.find("toneMap(LOCALS.SumColor"), F.rfind("toneMap(LOCALS.SumColor")) << "the call is written once";

  P.Apply({"LIGHTING", "DEFERRED"});
  F = P.FragmentText();
  EXPECT_FALSE(Contains(F, "for(int i")) << "no lights loop under DEFERRED";
  EXPECT_TRUE(Contains(F, "  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"));
  EXPECT_TRUE(Contains(F, "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"));
  // The default program stops at output 4; under DEFERRED the numbering goes on at least to 7.
  EXPECT_TRUE(Contains(F, "layout (location = 7) out vec3 o_Specular;"));

  P.Apply({"LIGHTING"});
  F = P.FragmentText();
  EXPECT_TRUE(Contains(F, "  for(int i = 0; i < _LightsCount; i++){\r\n"));
  EXPECT_TRUE(Contains(F, "float lightComputeDiffuse("));
  EXPECT_FALSE(Contains(F, "lightComputeSpecular")) << "Lambert has no specular function";
  P.Apply({"LIGHTING", "PHONG", "BLINNPHONG"});
  F = P.FragmentText();
  EXPECT_TRUE(Contains(F, "float lightComputeSpecularPhong("));
  // The opening bracket matters: without it the text would also match lightComputeSpecularPhong.
  // The Lambert check above leaves it out in order to exclude both functions.
  EXPECT_FALSE(Contains(F, "float lightComputeSpecular(")) << "PHONG wins";

  P.Apply({"USE_TEXCOORD1"});
  F = P.FragmentText();
  EXPECT_FALSE(Contains(F, "  vec2 TexCoord1;")) << "no TexCoord1 local without USE_TEXTURE";
  // The prefix v_ separates the varying from the local of the same name, so one can be present
  // while the other is absent.
  EXPECT_TRUE(Contains(F, "  vec2 v_TexCoord1;"));
  EXPECT_FALSE(Contains(F, "l_Tiling1"));
  // Coordinate set 2 is left out on purpose: set 3 must still read _Texture[3], which shows that
  // the slot follows the number of the set and not a running count.
  P.Apply({"USE_TEXTURE", "USE_TEXCOORD1", "USE_TEXCOORD3"});
  F = P.FragmentText();
  EXPECT_TRUE(Contains(F, "  vec2 l_Tiling1 = _Material[0]._Texture[1]._Tiling;")) << "slot n for coordinates n";
  EXPECT_TRUE(Contains(F, "  vec2 l_Tiling3 = _Material[0]._Texture[3]._Tiling;"));

  P.Apply({"SPECULARMAP"});
  // The comma limits the search to the name used as a call argument; a declaration would end in a
  // semicolon.
  EXPECT_FALSE(Contains(P.FragmentText(), "_SpecularMapTexture,")) << "SPECULARMAP without LIGHTING writes nothing";
  P.Apply({"SHADOW", "SHADOWMAPPING"});
  F = P.FragmentText();
  EXPECT_TRUE(Contains(F, "float ShadowCalculation(")) << "the function is written without lighting";
  EXPECT_FALSE(Contains(F, "LOCALS.ShadowSum")) << "but nothing in main";
  EXPECT_TRUE(Contains(F, "vec4 tex2D(")) << "shadows sample even with texturing off";

  P.Apply({"LIGHTING", "PBR", "ENVIRONMENT"});
  F = P.FragmentText();
  EXPECT_TRUE(Contains(F, "l_ReflViewDir = l_EnvPos + reflect(l_InvFragViewDir, l_EnvNormal);"));
  P.Apply({"PBR", "ENVIRONMENT"});
  EXPECT_FALSE(Contains(P.FragmentText(), "l_InvFragViewDir")) << "PBR environment needs lighting";
  // Without PBR the same reflection line is written even though lighting is off, so the need for
  // LIGHTING belongs to the combination with PBR.
  P.Apply({"ENVIRONMENT"});
  EXPECT_TRUE(Contains(P.FragmentText(), "l_ReflViewDir = l_EnvPos + reflect(l_InvFragViewDir, l_EnvNormal);"));

  P.Apply({"POM", "USE_TEXTURE"});
  F = P.FragmentText();
  const auto LPom = F.find("  LOCALS.TexCoord0 = ParallaxOcclusionMapping(");
  // A missing call must stop the test here, because the next check uses the position as the start
  // of a search.
  ASSERT_NE(LPom, std::string::npos);
  // Adding 2 steps over the CR LF that ends the call, so the flip must be the very next line. As
  // the left side searches from the start, no earlier flip may exist either.
  EXPECT_EQ(F.find("  LOCALS.TexCoord0.y = 1.0 - LOCALS.TexCoord0.y;\r\n"), F.find("\r\n", LPom) + 2)
      << "the flip of the depth-map lookup is undone right after it";

  P.Apply({"LIGHTING", "PBR"});
  F = P.FragmentText();
  // Both lines must follow each other directly. With white and a bias of 0.5 the product is 2.25 *
  // 0.5 = 1.125, which the clamp cuts to 1.0; a bias of 0 gives PBR_Epsilon.
  EXPECT_TRUE(Contains(F, "  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;\r\n"
                          "  l_Roughness = clamp(l_Roughness, PBR_Epsilon, 1.0);\r\n"))
      << "the grey level of white (2.25) times the bias stays within 0..1";

  P.Apply({});
  EXPECT_EQ(P.VertexText(), V0);
  EXPECT_EQ(P.FragmentText(), F0) << "removing the defines restores the program";
}

TEST(GLSLPrograms, ShadowsUseEachLightsMapAndTheirMean) {
  TProgramPair P;
  P.Apply({"LIGHTING", "SHADOW", "SHADOWMAPPING", "USE_TEXTURE"});
  const std::string F = P.FragmentText();
  for (int N = 0; N < 8; ++N) {
    const std::string I = std::to_string(N);
    // Each map is a sampler with a name of its own, which the loop variable i cannot select at run
    // time, so the number is written out. Map and matrix must carry the same number, 0 to 7.
    EXPECT_TRUE(Contains(F, "ShadowCalculation(_ShadowMapTexture" + I + ", _PassData[0]._ShadowMapMatrix[" + I + "]"))
        << N;
  }
  EXPECT_TRUE(Contains(F, "    LOCALS.ShadowSum += ShadowCalculationOfLight(i, vars.v_ModelMatrix, LOCALS.LightDir);"));
  // A sum of 1.0 over four lights gives 0.25. The max keeps the divisor at 1.0 when there are no
  // lights, which avoids a division by zero.
  EXPECT_TRUE(Contains(F, "LOCALS.ShadowSum = clamp(LOCALS.ShadowSum / max(float(_LightsCount), 1.0), 0.0, 1.0);"));
}

}  // namespace
}  // namespace VexarisTest
