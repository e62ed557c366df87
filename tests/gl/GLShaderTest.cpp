// Shader programs: linking, texture units, uniform blocks read by a shader, instanced draws and
// compile failures.
#include <cstring>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/opengl/Vexaris.Context.Shader.OpenGL.h"
#include "gl/GLTestSupport.h"
#include "rtl/Log.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using GLShader = GLTest;
using K = TContextShaderVariableKind;

// Positions pass straight through as clip coordinates, so TQuad's corners at -1 and 1 cover the
// whole render target without a matrix.
const char* const QuadVS = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

// Two counter-clockwise triangles, 0-1-2 and 0-2-3, share the diagonal from corner 0 to corner 2.
// A vertex is three floats, which is the 12 bytes passed to the draw.
struct TQuad {
  float V[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::uint16_t I[6] = {0, 1, 2, 0, 2, 3};
  TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}};
  void Draw(TVexarisContextOpenGLES* AContext) const {
    AContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, V, I, Declaration, 12, 4, 2, 6);
  }
};

// Unit numbers run on from one stage to the next: the vertex stage's Height gets 1, then Albedo
// and Detail of the pixel stage get 2 and 3. Numbering each stage by itself would put Height and
// Albedo on one unit. Scale is declared by both stages but is a single uniform once linked.
TEST_F(GLShader, SamplerUnitsAreUniqueAcrossStagesAndASharedVariableLinks) {
  auto vs = CompiledStage(TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
uniform sampler2D _Height;
uniform float _Scale;
out float vHeight;
void main() { vHeight = texture(_Height, vec2(0.5)).r * _Scale; gl_Position = vec4(a_Position, 1.0); }
)",
                  {TContextShaderVariable("Height", K::Texture, 0, 1), TContextShaderVariable("Scale", K::Float, 0, 1)});
  // The output depends on each uniform, because a linker may drop unused ones and their lookup
  // would then fail. Reading _Bones[2], the last element, keeps the array active at its full size
  // of three.
  auto ps = CompiledStage(TContextShaderKind::PixelShader, R"(#version 430
in float vHeight;
uniform sampler2D _Albedo;
uniform sampler2D _Detail;
uniform float _Scale;
uniform mat4 _Bones[3];
out vec4 FragColor;
void main() { FragColor = texture(_Albedo, vec2(0.5)) + texture(_Detail, vec2(0.5)) * _Scale * vHeight + _Bones[2][0]; }
)",
                  {TContextShaderVariable("Albedo", K::Texture, 0, 1), TContextShaderVariable("Detail", K::Texture, 0, 1),
                   TContextShaderVariable("Scale", K::Float, 0, 1), TContextShaderVariable("Bones", K::Matrix, 0, 1)});
  auto program = ShaderProgramClass->Create(TVexarisContext::PlatformClass(), vs.get(), ps.get());
  ASSERT_TRUE(program->Available());
  auto& vars = program->Variables();
  EXPECT_EQ(vars.at("Height").TextureUnit, 1);
  EXPECT_EQ(vars.at("Albedo").TextureUnit, 2);
  EXPECT_EQ(vars.at("Detail").TextureUnit, 3);
  EXPECT_GE(vars.at("Scale").Index, 0);
  // Bones was handed over with a size of 1, so the 3 has to come from the linked program.
  EXPECT_EQ(vars.at("Bones").Size, 3);  // found under its "[0]" name
  EXPECT_EQ(program->VS(), vs->Handle());
  EXPECT_EQ(program->PS(), ps->Handle());
}

// GL applies attribute locations at link time, so they have to be set before it. The expected
// numbers leave gaps, 0 then 6, 11 and 12, which a linker choosing freely would hardly give. As a
// mat4, a_ModelMatrix takes up 12 to 15.
TEST_F(GLShader, FixedAttributeLocationsAreBoundBeforeLinking) {
  auto vs = CompiledStage(TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
in vec3 a_Tangent;
in mat4 a_ModelMatrix;
out vec2 vUV;
void main() { vUV = a_TexCoord0 + a_Tangent.xy; gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)",
                  {});
  auto ps = CompiledStage(TContextShaderKind::PixelShader, "#version 430\nin vec2 vUV;\nout vec4 C;\nvoid main() { C = vec4(vUV, 0, 1); }\n", {});
  auto program = ShaderProgramClass->Create(TVexarisContext::PlatformClass(), vs.get(), ps.get());
  const GLuint prog = static_cast<GLuint>(program->Prog());
  const std::pair<const char*, GLint> expected[] = {{"a_Position", 0}, {"a_TexCoord0", 6}, {"a_Tangent", 11},
                                                    {"a_ModelMatrix", 12}};
  for (const auto& [name, location] : expected) {
    // glGetAttribLocation answers -1 both for an unknown name and for one the linker dropped, so
    // the name is first looked for among the active attributes. The index i only walks that list;
    // it is not a location.
    GLint active = 0;
    gl.glGetProgramiv(prog, GL_ACTIVE_ATTRIBUTES, &active);
    bool found = false;
    for (GLint i = 0; i < active; ++i) {
      char buffer[64] = {};
      GLint size = 0;
      GLenum type = 0;
      gl.glGetActiveAttrib(prog, static_cast<GLuint>(i), sizeof buffer, nullptr, &size, &type, buffer);
      if (std::string(buffer) == name) found = true;
    }
    EXPECT_TRUE(found) << name;
    EXPECT_EQ(gl.glGetAttribLocation(prog, name), location) << name;
  }
}

// Each stage compiles by itself; the clash between a vec4 x going out and a vec3 x coming in shows
// only at the link. Create then raises instead of returning a program.
TEST_F(GLShader, AFailedLinkRaisesAndTheProgramIsNeverUsed) {
  auto vs = CompiledStage(TContextShaderKind::VertexShader, "#version 430\nout vec4 x;\nvoid main() { x = vec4(1); gl_Position = x; }\n", {});
  auto ps = CompiledStage(TContextShaderKind::PixelShader, "#version 430\nin vec3 x;\nout vec4 C;\nvoid main() { C = vec4(x, 1); }\n", {});
  TLogCapture log;
  try {
    ShaderProgramClass->Create(TVexarisContext::PlatformClass(), vs.get(), ps.get());
    ADD_FAILURE() << "linked";
  } catch (const EContext3DException& E) {
    // rfind with position 0 matches at the start of the text only, so whatever follows the dash is
    // left free.
    EXPECT_EQ(std::string(E.what()).rfind("cannot create shader program: TOpenGLShaderProgram - ", 0), 0u) << E.what();
  }
  EXPECT_TRUE(log.Contains("[Context Exception]: cannot create shader program: TOpenGLShaderProgram - "));
}

// BuildShader does not raise here: it logs the failure and still returns a live shader name, so a
// nonzero result does not prove that the code compiled.
TEST_F(GLShader, ACompileErrorAtRunTimeIsLoggedAndReturnsTheStage) {
  TLogCapture log;
  const std::string code = "#version 430\nvoid main() {\n  gl_Position = undefinedThing;\n}\n";
  const std::intptr_t shader = ShaderProgramClass->BuildShader(GL_VERTEX_SHADER, TContextShaderCode(code.begin(), code.end()), false);
  EXPECT_NE(shader, 0);
  GLint compiled = 1;
  gl.glGetShaderiv(static_cast<GLuint>(shader), GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, 0);
  EXPECT_TRUE(log.Contains("[Shader Compile Exception]: Cannot create Vertex-Shader for 'TOpenGLShaderProgram':\r\n"));
  // The context is shared by the whole process, so a name left undeleted would outlast this test.
  gl.glDeleteShader(static_cast<GLuint>(shader));
}

TEST_F(GLShader, AUniformBlockIsReadByTheShader) {
  TTextureContext c(8, 8);
  auto vs = CompiledStage(TContextShaderKind::VertexShader, QuadVS, {});
  auto ps = CompiledStage(TContextShaderKind::PixelShader, R"(#version 430
layout(std140) uniform ShaderData { vec4 Tint; vec4 Scale; };
out vec4 FragColor;
void main() { FragColor = Tint * Scale.x; }
)",
                  {});
  ASSERT_TRUE(c->BeginScene());
  c->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
  TShaderProgram* program = TVexarisContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  // Matches the std140 layout of ShaderData: a vec4 takes 16 bytes, so Tint lies at offset 0 and
  // Scale at 16, 32 bytes in all without padding.
  struct {
    float Tint[4] = {0.25f, 0.5f, 1.0f, 1.0f};
    float Scale[4] = {1.0f, 0, 0, 0};
  } block;
  ASSERT_NE(program->RegisterUniformBuffer("ShaderData", &block, sizeof block), nullptr);
  EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", &block, sizeof block), program->GetUniformBufferByName("ShaderData"));
  program->PushUniformBuffers();
  TQuad().Draw(c.Context);
  c->EndScene();
  const auto image = c.ReadBack();
  const std::uint32_t pixel = c.PixelAt(image, 4, 4);
  // The shader gives Tint times 1. Red is 0.25 * 255 = 63.75, stored as 64; green is 0.5 * 255 =
  // 127.5 and may round either way, hence the tolerance of 1. Red sits in bits 16 to 23, green in
  // 8 to 15, blue in 0 to 7.
  EXPECT_NEAR((pixel >> 16) & 0xFF, 64, 1);
  EXPECT_NEAR((pixel >> 8) & 0xFF, 128, 1);
  EXPECT_EQ(pixel & 0xFF, 255u);
}

// A material hands its stages to the context through the two-stage call before they were ever
// compiled (the platform material does so): the call compiles them and the draw uses them.
TEST_F(GLShader, TheTwoStageCallCompilesStagesThatWereOnlyLoaded) {
  TTextureContext c(8, 8);
  // Does what CompiledStage does except for the InitializeShader call, so the stage has source
  // text but no GL shader yet.
  auto Loaded = [](TContextShaderKind AKind, const char* ACode) {
    auto s = std::make_unique<TContextShader>("loaded", AKind);
    s->LoadFromData("loaded", AKind, ACode,
                    {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode), {})});
    return s;
  };
  auto vs = Loaded(TContextShaderKind::VertexShader, QuadVS);
  auto ps = Loaded(TContextShaderKind::PixelShader,
                   "#version 430\nout vec4 FragColor;\nvoid main() { FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
  // Guards the premise: had loading already compiled the stage, the rest would prove nothing about
  // SetShaders.
  ASSERT_EQ(vs->Handle(), 0);
  ASSERT_TRUE(c->BeginScene());
  static_cast<TContext3D*>(c.Context)->SetShaders(vs.get(), ps.get());
  TShaderProgram* program = TVexarisContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->VS(), vs->Handle());
  EXPECT_EQ(program->PS(), ps->Handle());
  TQuad().Draw(c.Context);
  c->EndScene();
  const auto image = c.ReadBack();
  EXPECT_EQ(c.PixelAt(image, 4, 4) & 0x00FFFFFFu, 0x0000FF00u);
}

TEST_F(GLShader, InstancedDrawPlacesEveryInstanceCountsThemAndResetsTheCount) {
  TTextureContext c(12, 4, false);
  auto vs = CompiledStage(TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)",
                  {});
  auto ps = CompiledStage(TContextShaderKind::PixelShader, "#version 430\nout vec4 C;\nvoid main() { C = vec4(1, 1, 1, 1); }\n", {});
  // Three quads, each a third of the width, at x = -2/3, 0 and 2/3 (column-major for GL).
  std::vector<float> matrices;
  // i = 0 gives an x offset of -2/3 and i = 2 one of 2/3. Scaled to a third, the quads cover
  // columns 0 to 3 and 8 to 11 of the 12, and columns 4 to 7 keep the clear colour. The offset is
  // element 12, the start of the fourth matrix column.
  for (int i : {0, 2}) {
    const float m[16] = {1.0f / 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (i - 1) * 2.0f / 3, 0, 0, 1};
    matrices.insert(matrices.end(), m, m + 16);
  }
  // The counter is not tied to this context, so only its growth is checked.
  const std::int64_t instancesBefore = DrawInstanceCount.load();
  ASSERT_TRUE(c->BeginScene());
  c->Clear(0xFF000000u);
  c->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
  // Holds for the next draw only: it places one quad per matrix, and the count is back at 0
  // afterwards.
  c->SetInstances(2, matrices.data());
  TQuad().Draw(c.Context);
  EXPECT_EQ(c->InstanceCount(), 0);
  c->EndScene();
  EXPECT_EQ(DrawInstanceCount.load() - instancesBefore, 2);
  const auto image = c.ReadBack();
  EXPECT_EQ(c.PixelAt(image, 1, 2), 0xFFFFFFFFu);   // first instance
  EXPECT_EQ(c.PixelAt(image, 6, 2), 0xFF000000u);   // the middle was not drawn
  EXPECT_EQ(c.PixelAt(image, 10, 2), 0xFFFFFFFFu);  // second instance
  // The four columns of a_ModelMatrix sit at locations 12 to 15. A divisor left above 0 would make
  // a later plain draw step these attributes per instance instead of per vertex.
  for (GLuint location = 12; location <= 15; ++location) {
    GLint divisor = -1;
    gl.glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    EXPECT_EQ(divisor, 0);
  }
}

// Nothing is drawn: the values are read back from the program itself, which avoids rounding in
// colour storage and allows exact comparison.
TEST_F(GLShader, VariablesOfEveryKindReachTheirUniforms) {
  TTextureContext c(4, 4);
  auto vs = CompiledStage(TContextShaderKind::VertexShader, QuadVS, {});
  auto ps = CompiledStage(TContextShaderKind::PixelShader, R"(#version 430
uniform float _F;
uniform vec2 _F2;
uniform vec4 _V[2];
uniform int _Count;
uniform int _List[3];
uniform mat4 _M;
out vec4 C;
void main() { C = vec4(_F + _F2.x + _V[1].x + float(_Count + _List[2]) + _M[3][0]); }
)",
                  {TContextShaderVariable("F", K::Float, 0, 1), TContextShaderVariable("F2", K::Float2, 0, 1),
                   TContextShaderVariable("V", K::Vector, 0, 2), TContextShaderVariable("Count", static_cast<K>(6), 0, 1),
                   TContextShaderVariable("List", static_cast<K>(7), 0, 3), TContextShaderVariable("M", K::Matrix, 0, 1)});
  // Comes first, because the variables set below go to the current program.
  c->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
  c->SetShaderVariable("F", {TVector3D::Create(1.5f, 0, 0, 0)});
  c->SetShaderVariable("F2", {TVector3D::Create(2.5f, 3.5f, 0, 0)});
  // Five vectors for a two-element array: two are uploaded.
  c->SetShaderVariable("V", std::vector<TVector3D>(5, TVector3D::Create(7, 0, 0, 0)));
  c->SetShaderVariableInt("Count", {4});
  c->SetShaderVariableInt("List", {1, 2, 3});
  // A move of 9 along x sits in element 12 of the 16 floats, which GLSL reads as _M[3][0]; a
  // transposed upload would put it in element 3.
  c->SetShaderVariable("M", TMatrix3D::CreateTranslation(TPoint3D::Create(9, 0, 0)), true);
  c->SetShaderVariable("Missing", {TVector3D::Create(1, 0, 0, 0)});  // not found: nothing happens

  const GLuint prog = static_cast<GLuint>(TVexarisContext::GetCurrentProgram()->Prog());
  // Sixteen floats are room for a mat4, the largest uniform asked for; AIndex picks one of the
  // values GL writes. An unknown name gives location -1, a GL error and a value left at 0.
  auto floatOf = [&](const char* AName, int AIndex = 0) {
    GLfloat v[16] = {};
    gl.glGetUniformfv(prog, gl.glGetUniformLocation(prog, AName), v);
    return v[AIndex];
  };
  auto intOf = [&](const char* AName) {
    GLint v = 0;
    gl.glGetUniformiv(prog, gl.glGetUniformLocation(prog, AName), &v);
    return v;
  };
  EXPECT_EQ(floatOf("_F"), 1.5f);
  EXPECT_EQ(floatOf("_F2", 1), 3.5f);
  EXPECT_EQ(floatOf("_V[1]"), 7.0f);
  EXPECT_EQ(intOf("_Count"), 4);
  EXPECT_EQ(intOf("_List[2]"), 3);
  EXPECT_EQ(floatOf("_M", 12), 9.0f);  // the translation row of a row-vector matrix
}

}  // namespace
