// What a run of draws leaves with the driver, which sends only what changed: the texture a unit
// holds when something rebinds it between draws, program 0 wherever a user could see the
// program between draws and after a scene, attribute arrays a later draw does not use, and the
// matrix of one instance given as constant attribute values.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "context/opengl/Vexaris.Context.Shader.OpenGL.h"
#include "gl/GLTestSupport.h"

using namespace Vexaris;

namespace VexarisTest::DrawState {
namespace {

using GLDrawState = GLTest;
using K = TContextShaderVariableKind;

constexpr std::uint32_t Red = 0xFFFF0000u, Green = 0xFF00FF00u, Blue = 0xFF0000FFu, Black = 0xFF000000u;

struct TProgram {
  std::unique_ptr<TContextShader> VS, PS;
  void Set(TTextureContext& AContext) const { AContext->SetShaders(VS.get(), nullptr, nullptr, nullptr, PS.get()); }
};

const char* const PositionVS =
    "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n";

TProgram Solid(float AR, float AG, float AB) {
  return {CompiledStage(TContextShaderKind::VertexShader, PositionVS),
          CompiledStage(TContextShaderKind::PixelShader, "#version 430\nout vec4 C;\nvoid main() { C = vec4(" +
                                                             std::to_string(AR) + ", " + std::to_string(AG) + ", " +
                                                             std::to_string(AB) + ", 1.0); }\n")};
}

TProgram Textured() {
  return {CompiledStage(TContextShaderKind::VertexShader, PositionVS),
          CompiledStage(
              TContextShaderKind::PixelShader,
              "#version 430\nuniform sampler2D _Tex;\nout vec4 C;\nvoid main() { C = texture(_Tex, vec2(0.5)); }\n",
              {TContextShaderVariable("Tex", K::Texture, 0, 1)})};
}

// A 1 x 1 texture of one BGRA colour.
std::unique_ptr<TTexture> Filled(std::uint32_t AColor) {
  auto t = std::make_unique<TTexture>();
  t->SetSize(1, 1);
  t->SetPixelFormat(TPixelFormat::BGRA);
  t->SetStyle(TTextureStyles{});
  t->Initialize();
  t->UpdateTexture(&AColor, 4);
  return t;
}

// A quad over the whole target.
const float QuadVertices[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
const std::uint16_t QuadIndices[6] = {0, 1, 2, 0, 2, 3};
void DrawQuad(TTextureContext& AContext) {
  AContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, QuadVertices, QuadIndices,
                                 TVertexDeclaration{{TVertexFormat::Vertex, 0}}, 12, 4, 2, 6);
}

GLuint TextureOnUnit(GLuint AUnit) {
  gl.glActiveTexture(GL_TEXTURE0 + AUnit);
  return GLuint(GetInteger(GL_TEXTURE_BINDING_2D));
}

// Whether the array is on, asked through the table or past it (as code that calls the driver
// directly).
bool ArrayOn(GLuint ALocation, const TGLDispatch& ATable = TGLHooks::Loaded()) {
  GLint on = 0;
  ATable.glGetVertexAttribiv(ALocation, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
  return on != 0;
}

// What the driver has current, asked past the table.
GLuint DriverProgram() {
  GLint p = -1;
  TGLHooks::Loaded().glGetIntegerv(GL_CURRENT_PROGRAM, &p);
  return GLuint(p);
}

// ---- texture units -------------------------------------------------------------------------------

TEST_F(GLDrawState, ARepeatedTexturedDrawSendsNoBindingProgramOrArrayAgain) {
  TTextureContext c(4, 4);
  const TProgram program = Textured();
  auto red = Filled(Red);
  TGLHookScope hooks;
  CountProgramSwitches();
  TGLHooks::SetCounting(true);
  const TGLFunc entries[] = {TGLFunc::glActiveTexture, TGLFunc::glBindTexture, TGLFunc::glEnableVertexAttribArray,
                             TGLFunc::glDisableVertexAttribArray};
  auto Draw = [&] {
    ProgramSwitches() = 0;
    TGLHooks::ResetCalls();
    program.Set(c);
    c->SetShaderVariable("Tex", red.get());
    DrawQuad(c);
  };
  ASSERT_TRUE(c->BeginScene());
  Draw();
  EXPECT_EQ(ProgramSwitches(), 1);
  for (TGLFunc f : entries) EXPECT_GE(TGLHooks::Calls(f), 1u) << GLFuncName(f) << ": the first draw binds";
  for (int i = 0; i < 3; ++i) {
    Draw();
    EXPECT_EQ(ProgramSwitches(), 0) << "draw " << i + 2;
    for (TGLFunc f : entries) EXPECT_EQ(TGLHooks::Calls(f), 0u) << GLFuncName(f) << ", draw " << i + 2;
  }
  c->EndScene();
  EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Red);
}

TEST_F(GLDrawState, WhateverRebindsTheUnitBetweenTwoDrawsLeavesTheSecondSamplingItsTexture) {
  TTextureContext c(4, 4);
  const TProgram program = Textured();
  auto red = Filled(Red), blue = Filled(Blue);
  program.Set(c);
  const GLuint unit = GLuint(TVexarisContext::GetCurrentProgram()->Variables().at("Tex").TextureUnit);
  auto Draw = [&](TTexture* ATexture) {
    program.Set(c);
    c->SetShaderVariable("Tex", ATexture);
    DrawQuad(c);
  };
  const GLuint other = unit + 1;
  struct TCase {
    const char* What;
    std::function<void()> Between;
  };
  const TCase cases[] = {
      {"another texture bound on the active unit", [&] { gl.glBindTexture(GL_TEXTURE_2D, GLuint(blue->Handle())); }},
      {"the unit bound, another unit left active",
       [&] {
         gl.glActiveTexture(GL_TEXTURE0 + unit);
         gl.glBindTexture(GL_TEXTURE_2D, GLuint(blue->Handle()));
         gl.glActiveTexture(GL_TEXTURE0 + other);
       }},
      {"another unit made active, then a bind there",
       [&] {
         gl.glActiveTexture(GL_TEXTURE0 + other);
         gl.glBindTexture(GL_TEXTURE_2D, GLuint(blue->Handle()));
       }},
      {"a texture made and filled on the active unit", [&] { Filled(Green); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    ASSERT_TRUE(c->BeginScene());
    Draw(red.get());
    ASSERT_EQ(TextureOnUnit(unit), red->Handle()) << "the first draw binds its texture";
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    k.Between();
    Draw(red.get());
    EXPECT_EQ(TextureOnUnit(unit), red->Handle());
    c->EndScene();
    EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Red);
  }

  // The drawn texture deleted and its name taken by another one (made on another unit): the unit
  // holds nothing now, whatever the name says.
  ASSERT_TRUE(c->BeginScene());
  Draw(red.get());
  const GLuint name = GLuint(red->Handle());
  red.reset();
  ASSERT_FALSE(gl.glIsTexture(name));
  gl.glActiveTexture(GL_TEXTURE0 + other);
  gl.glBindTexture(GL_TEXTURE_2D, name);  // a name bound is a texture made under it
  const std::uint32_t greenPixel = Green;
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &greenPixel);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  TTexture reused;
  reused.SetSize(1, 1);
  reused.SetPixelFormat(TPixelFormat::BGRA);
  reused.SetHandle(name, GLGeneration());
  Draw(&reused);
  EXPECT_EQ(TextureOnUnit(unit), name);
  c->EndScene();
  EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Green);
}

// ---- program 0 between draws and after a scene -----------------------------------------------------

TEST_F(GLDrawState, BetweenDrawsAndAfterASceneTheDriverSeesProgramZero) {
  TTextureContext c(4, 4);
  const TProgram green = Solid(0, 1, 0);
  auto DrawGreen = [&] {
    green.Set(c);
    const GLuint p = GLuint(TVexarisContext::GetCurrentProgram()->Prog());
    DrawQuad(c);
    return p;
  };
  // A scene: program 0 and no array on, as seen by code calling the driver without the table.
  ASSERT_TRUE(c->BeginScene());
  ASSERT_NE(DrawGreen(), 0u);
  c->EndScene();
  EXPECT_EQ(DriverProgram(), 0u) << "after a scene";
  for (GLuint location = 0; location < 16; ++location) EXPECT_FALSE(ArrayOn(location)) << "array " << location;
  EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Green);

  // Between two draws of a scene.
  struct TCase {
    const char* What;
    std::function<void(GLuint)> Check;  // given the program of the draw before
  };
  const TCase cases[] = {
      {"a fixed-function rectangle draws its own colour",
       [&](GLuint) {
         c->DrawScreenRectangle(TAlphaColorF::Create(1, 0, 0, 1));
         EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Red);
       }},
      {"the current program asked", [&](GLuint) { EXPECT_EQ(GLuint(GetInteger(GL_CURRENT_PROGRAM)), 0u); }},
      {"the current program asked as a float",
       [&](GLuint) {
         GLfloat p = -1;
         gl.glGetFloatv(GL_CURRENT_PROGRAM, &p);
         EXPECT_EQ(p, 0.0f);
       }},
      {"the current program asked as a boolean",
       [&](GLuint) {
         GLboolean p = GL_TRUE;
         gl.glGetBooleanv(GL_CURRENT_PROGRAM, &p);
         EXPECT_EQ(p, GL_FALSE);
       }},
      {"the program deleted goes at once",
       [&](GLuint AProgram) {
         c->RemoveProgram(c->GetProgram(green.VS.get(), green.PS.get()));
         EXPECT_FALSE(gl.glIsProgram(AProgram));
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    ASSERT_TRUE(c->BeginScene());
    const GLuint p = DrawGreen();
    k.Check(p);
    // A draw after it still draws with its own program.
    c->Clear(Black);
    DrawGreen();
    c->EndScene();
    EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Green);
    EXPECT_EQ(DriverProgram(), 0u);
  }
}

// ---- attribute arrays a later draw does not use -----------------------------------------------------

struct TAttributeVertex {
  float X, Y, Z;
  float F[4];
  std::uint8_t B[4];
};

TEST_F(GLDrawState, ADrawWithoutAnAttributeTheDrawBeforeUsedReadsItsConstantValue) {
  TTextureContext c(4, 4);
  // Every vertex carries red in each format; the constant value set is blue.
  std::vector<TAttributeVertex> quad;
  for (const auto& v : QuadVertices) quad.push_back({v[0], v[1], v[2], {1, 0, 0, 1}, {255, 0, 0, 255}});
  const GLfloat constant[4] = {0, 0, 1, 1};
  struct TCase {
    const char* Name;  // the attribute the vertex stage reads
    GLuint Location;
    TVertexElement Element;
  };
  const TCase cases[] = {
      {"a_Normal", 1, {TVertexFormat::Normal, 12}},       {"a_Color", 2, {TVertexFormat::ColorF0, 12}},
      {"a_Color", 2, {TVertexFormat::Color0, 28}},        {"a_Color1", 3, {TVertexFormat::ColorF1, 12}},
      {"a_TexCoord0", 6, {TVertexFormat::TexCoord0, 12}}, {"a_Binormal", 10, {TVertexFormat::BiNormal, 12}},
      {"a_Tangent", 11, {TVertexFormat::Tangent, 12}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name + std::string(" at ") + std::to_string(k.Element.Offset));
    const TProgram program{
        CompiledStage(TContextShaderKind::VertexShader, std::string("#version 430\nin vec3 a_Position;\nin vec4 ") +
                                                            k.Name + ";\nout vec4 v;\nvoid main() { v = " + k.Name +
                                                            "; gl_Position = vec4(a_Position, 1.0); }\n"),
        CompiledStage(TContextShaderKind::PixelShader,
                      "#version 430\nin vec4 v;\nout vec4 C;\nvoid main() { C = vec4(v.rgb, 1.0); }\n")};
    auto Draw = [&](const TVertexDeclaration& ADeclaration) {
      program.Set(c);
      c->DirectDrawPrimitives(TPrimitivesKind::Triangles, quad.data(), QuadIndices, ADeclaration,
                              sizeof(TAttributeVertex), 4, 2, 6);
    };
    ASSERT_TRUE(c->BeginScene());
    Draw({{TVertexFormat::Vertex, 0}, k.Element});
    c->EndScene();
    ASSERT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Red) << "the array is read";

    ASSERT_TRUE(c->BeginScene());
    Draw({{TVertexFormat::Vertex, 0}, k.Element});
    gl.glVertexAttrib4fv(k.Location, constant);
    Draw({{TVertexFormat::Vertex, 0}});
    EXPECT_FALSE(ArrayOn(k.Location)) << "during the scene";
    c->EndScene();
    EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Blue);
  }
}

// A loop drawing through the table between two draws of a scene sees the arrays as the default
// state has them: off unless it turns them on. So does a question about an array.
TEST_F(GLDrawState, BetweenDrawsNoArrayIsOnThatAHandWrittenLoopDidNotTurnOn) {
  TTextureContext c(4, 4);
  std::vector<TAttributeVertex> quad;
  for (const auto& v : QuadVertices) quad.push_back({v[0], v[1], v[2], {1, 0, 0, 1}, {255, 0, 0, 255}});
  const TProgram program{
      CompiledStage(TContextShaderKind::VertexShader,
                    "#version 430\nin vec3 a_Position;\nin vec4 a_Normal;\nout vec4 v;\n"
                    "void main() { v = a_Normal; gl_Position = vec4(a_Position, 1.0); }\n"),
      CompiledStage(TContextShaderKind::PixelShader,
                    "#version 430\nin vec4 v;\nout vec4 C;\nvoid main() { C = vec4(v.rgb, 1.0); }\n")};
  auto DrawWithNormals = [&] {
    program.Set(c);
    c->DirectDrawPrimitives(TPrimitivesKind::Triangles, quad.data(), QuadIndices,
                            TVertexDeclaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}},
                            sizeof(TAttributeVertex), 4, 2, 6);
  };
  ASSERT_TRUE(c->BeginScene());
  DrawWithNormals();
  // The hand-written draw: its program, its positions, a constant normal.
  program.Set(c);
  const GLfloat constant[4] = {0, 0, 1, 1};
  gl.glVertexAttrib4fv(1, constant);
  gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, QuadVertices);
  gl.glEnableVertexAttribArray(0);
  gl.glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, QuadIndices);
  gl.glDisableVertexAttribArray(0);
  ShaderProgramClass->ActivateDefault();
  c->EndScene();
  EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Blue);

  ASSERT_TRUE(c->BeginScene());
  DrawWithNormals();
  EXPECT_FALSE(ArrayOn(1, gl)) << "asked through the table";
  EXPECT_FALSE(ArrayOn(1)) << "the driver after the question";
  c->EndScene();
  EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Red);
}

// Buffers a hand-written loop made, filled and left bound through the table (its vertices far
// away, its indices pointing at nothing of ours) change nothing in a draw from client memory
// after it; nor does a bound buffer deleted, whose name may come back.
TEST_F(GLDrawState, BuffersAHandWrittenLoopLeftBoundDoNotChangeTheNextDraw) {
  TTextureContext c(4, 4);
  const TProgram green = Solid(0, 1, 0);
  const float far[4][3] = {{5, 5, 0}, {6, 5, 0}, {6, 6, 0}, {5, 6, 0}};
  const std::uint16_t none[6] = {0, 0, 0, 0, 0, 0};
  GLuint buffers[2] = {0, 0};
  auto Fill = [&](GLenum ATarget, GLuint ABuffer, const void* AData, GLsizeiptr ASize) {
    gl.glBindBuffer(ATarget, ABuffer);
    gl.glBufferData(ATarget, ASize, AData, GL_STATIC_DRAW);
  };
  struct TCase {
    const char* What;
    std::function<void()> Loop;
  };
  const TCase cases[] = {
      {"its vertex buffer", [&] { Fill(GL_ARRAY_BUFFER, buffers[0], far, sizeof far); }},
      {"its index buffer", [&] { Fill(GL_ELEMENT_ARRAY_BUFFER, buffers[1], none, sizeof none); }},
      {"both", [&] {
         Fill(GL_ARRAY_BUFFER, buffers[0], far, sizeof far);
         Fill(GL_ELEMENT_ARRAY_BUFFER, buffers[1], none, sizeof none);
       }},
      {"both, deleted while bound", [&] {
         Fill(GL_ARRAY_BUFFER, buffers[0], far, sizeof far);
         Fill(GL_ELEMENT_ARRAY_BUFFER, buffers[1], none, sizeof none);
         gl.glDeleteBuffers(2, buffers);
         gl.glGenBuffers(2, buffers);
       }},
  };
  gl.glGenBuffers(2, buffers);
  for (const TCase& C : cases) {
    SCOPED_TRACE(C.What);
    ASSERT_TRUE(c->BeginScene());
    c->Clear(Black);
    green.Set(c);
    DrawQuad(c);  // the framework's draw before: the record knows what is bound
    C.Loop();
    c->Clear(Black);
    green.Set(c);
    DrawQuad(c);
    c->EndScene();
    EXPECT_EQ(c.PixelAt(c.ReadBack(), 2, 2), Green);
  }
  gl.glDeleteBuffers(2, buffers);
}

// ---- one instance as constant attributes -------------------------------------------------------------

TEST_F(GLDrawState, OneInstanceDrawsAtItsMatrixAfterSeveralAndSeveralAtTheirs) {
  constexpr int W = 12, H = 4;
  TTextureContext c(W, H, false);
  const TProgram program{
      CompiledStage(TContextShaderKind::VertexShader,
                    "#version 430\nin vec3 a_Position;\nin mat4 a_ModelMatrix;\n"
                    "void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }\n"),
      CompiledStage(TContextShaderKind::PixelShader, "#version 430\nout vec4 C;\nvoid main() { C = vec4(1.0); }\n")};
  // A third of the width, at column i of three (row vectors: the translation is the last row).
  auto At = [](int AColumn) {
    TMatrix3D m = TMatrix3D::CreateScaling(TPoint3D::Create(1.0f / 3, 1, 1));
    m.m41 = (AColumn - 1) * 2.0f / 3;
    return m;
  };
  const int columnX[3] = {2, 6, 10};
  auto Drawn = [&] {
    const auto image = c.ReadBack();
    std::vector<bool> on;
    for (int x : columnX) on.push_back(c.PixelAt(image, x, 2) == 0xFFFFFFFFu);
    return on;
  };
  struct TCase {
    const char* What;
    std::vector<int> Before;  // the columns of an instanced draw before, in the same scene
    std::vector<int> Columns;
  };
  const TCase cases[] = {
      {"one alone", {}, {2}},         {"one after two", {0, 2}, {1}},         {"one after three", {0, 1, 2}, {0}},
      {"two after one", {1}, {0, 2}}, {"three after two", {0, 1}, {0, 1, 2}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    auto Draw = [&](const std::vector<int>& AColumns) {
      std::vector<TMatrix3D> matrices;
      for (int column : AColumns) matrices.push_back(At(column));
      program.Set(c);
      c->SetInstances(int(matrices.size()), matrices.data());
      DrawQuad(c);
      EXPECT_EQ(c->InstanceCount(), 0);
    };
    ASSERT_TRUE(c->BeginScene());
    c->Clear(Black);
    if (!k.Before.empty()) {
      Draw(k.Before);
      c->Clear(Black);
    }
    Draw(k.Columns);
    c->EndScene();
    std::vector<bool> expected(3, false);
    for (int column : k.Columns) expected[column] = true;
    EXPECT_EQ(Drawn(), expected);
    for (GLuint location = 12; location <= 15; ++location) EXPECT_FALSE(ArrayOn(location)) << location;
  }
}

}  // namespace
}  // namespace VexarisTest::DrawState
