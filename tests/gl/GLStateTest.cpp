// Render states, stencil, blending, clearing and the ortho bracket, read back with glGet*.
#include <array>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "gl/GLTestSupport.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using GLState = GLTest;
using S = TContextState;

TEST_F(GLState, EachContextStateSetsItsGLState) {
  TTextureContext c(8, 8);
  struct TCase {
    S State;
    GLenum Cap;
    bool Enabled;
  };
  // Each On entry stands before its Off entry, so an Off check starts from an enabled capability
  // and cannot pass just because it was off before. For culling, csFrontFace switches it on and
  // csAllFace off.
  const TCase cases[] = {
      {S::csZTestOn, GL_DEPTH_TEST, true},     {S::csZTestOff, GL_DEPTH_TEST, false},
      {S::csAlphaBlendOn, GL_BLEND, true},     {S::csAlphaBlendOff, GL_BLEND, false},
      {S::csStencilOn, GL_STENCIL_TEST, true}, {S::csStencilOff, GL_STENCIL_TEST, false},
      {S::csScissorOn, GL_SCISSOR_TEST, true}, {S::csScissorOff, GL_SCISSOR_TEST, false},
      {S::csFrontFace, GL_CULL_FACE, true},    {S::csAllFace, GL_CULL_FACE, false},
  };
  for (const TCase& t : cases) {
    c->SetContextState(t.State);
    EXPECT_EQ(IsEnabled(t.Cap), t.Enabled) << static_cast<int>(t.State);
  }
  c->SetContextState(S::csZTestOn);
  EXPECT_EQ(GetInteger(GL_DEPTH_FUNC), GL_LEQUAL);
  c->SetContextState(S::csZWriteOff);
  EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_FALSE);
  c->SetContextState(S::csZWriteOn);
  EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_TRUE);
  c->SetContextState(S::csColorWriteOff);
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  gl.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  // The OR is GL_FALSE only if all four channels are off; the array starts as GL_TRUE, so a query
  // that wrote nothing would fail.
  EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], GL_FALSE);
  c->SetContextState(S::csColorWriteOn);
  // The state names the face that stays visible, so GL is told to cull the other: csBackFace culls
  // GL_FRONT, csFrontFace culls GL_BACK.
  c->SetContextState(S::csBackFace);
  EXPECT_EQ(GetInteger(GL_CULL_FACE_MODE), GL_FRONT);
  EXPECT_EQ(GetInteger(GL_FRONT_FACE), GL_CW);
  c->SetContextState(S::csFrontFace);
  EXPECT_EQ(GetInteger(GL_CULL_FACE_MODE), GL_BACK);
  // Leaves culling off, as the GL context is shared with other tests.
  c->SetContextState(S::csAllFace);
}

TEST_F(GLState, ABatchOfStatesLetsTheOffMemberWinAndFrontFaceCullBack) {
  TTextureContext c(8, 8);
  c->SetContextStates(TContextStates{S::csZTestOn, S::csZTestOff, S::csAlphaBlendOn, S::csFrontFace, S::csBackFace});
  EXPECT_FALSE(IsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(IsEnabled(GL_BLEND));
  EXPECT_TRUE(IsEnabled(GL_CULL_FACE));
  EXPECT_EQ(GetInteger(GL_CULL_FACE_MODE), GL_BACK);
  c->SetContextStates(TContextStates{S::csAlphaBlendOff, S::csAllFace});
  EXPECT_FALSE(IsEnabled(GL_BLEND));
  EXPECT_FALSE(IsEnabled(GL_CULL_FACE));
}

TEST_F(GLState, StencilOperationsAndFunctionsMapToTheirGLValues) {
  TTextureContext c(8, 8);
  ASSERT_TRUE(c->BeginScene());  // the reference is read against the bound stencil buffer
  // Three different operations would show a swapped argument: the order is stencil fail, depth
  // fail, both pass.
  c->SetStencilOp(TStencilOp::Zero, TStencilOp::Invert, TStencilOp::Increase);
  EXPECT_EQ(GetInteger(GL_STENCIL_FAIL), GL_ZERO);
  EXPECT_EQ(GetInteger(GL_STENCIL_PASS_DEPTH_FAIL), GL_INVERT);
  EXPECT_EQ(GetInteger(GL_STENCIL_PASS_DEPTH_PASS), GL_INCR);
  const std::pair<TStencilFunc, GLenum> funcs[] = {
      {TStencilFunc::Never, GL_NEVER},     {TStencilFunc::Less, GL_LESS},      {TStencilFunc::Lequal, GL_LEQUAL},
      {TStencilFunc::Greater, GL_GREATER}, {TStencilFunc::Gequal, GL_GEQUAL},  {TStencilFunc::Equal, GL_EQUAL},
      {TStencilFunc::NotEqual, GL_NOTEQUAL}, {TStencilFunc::Always, GL_ALWAYS}};
  for (const auto& [func, value] : funcs) {
    c->SetStencilFunc(func, 3, 0xF0);
    EXPECT_EQ(GetInteger(GL_STENCIL_FUNC), static_cast<GLint>(value));
  }
  EXPECT_EQ(GetInteger(GL_STENCIL_VALUE_MASK), 0xF0);
  // Keep leaves stored stencil values alone, so later draws on the shared context do not inherit
  // the operations set above.
  c->SetStencilOp(TStencilOp::Keep, TStencilOp::Keep, TStencilOp::Keep);
  c->EndScene();
}

TEST_F(GLState, GlobalBlendingAndPerBufferBlendingReachGL) {
  TTextureContext c(8, 8);
  // The factors come in the order source, destination, source alpha, destination alpha. All four
  // differ, so a swapped pair would show.
  c->SetGlobalBlending(TBlendSetting::Create(true, befSubtract, bfSrcAlpha, bfOne, bfDstColor, bfZero));
  EXPECT_TRUE(IsEnabled(GL_BLEND));
  EXPECT_EQ(GetInteger(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
  EXPECT_EQ(GetInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
  EXPECT_EQ(GetInteger(GL_BLEND_DST_RGB), GL_ONE);
  EXPECT_EQ(GetInteger(GL_BLEND_SRC_ALPHA), GL_DST_COLOR);
  EXPECT_EQ(GetInteger(GL_BLEND_DST_ALPHA), GL_ZERO);

  c->SetBlendingByIndex(1, TBlendSetting::Create(true, befMax, bfOne, bfOneMinusSrcAlpha));
  GLint equation = 0;
  // The state of a single draw buffer has to be read by index, as the plain query answers for
  // buffer 0.
  gl.glGetIntegeri_v(GL_BLEND_EQUATION_RGB, 1, &equation);
  EXPECT_EQ(equation, GL_MAX);
  EXPECT_EQ(gl.glIsEnabledi(GL_BLEND, 1), GL_TRUE);
  c->DisableBlendingBuffers();
  EXPECT_FALSE(IsEnabled(GL_BLEND));
}

TEST_F(GLState, BlendingBeyondTheDriversDrawBuffersIsStoredDisabledWithoutGLCalls) {
  TTextureContext c(8, 8);
  // The limit is a global that a GLSmoke test compares with the driver, so it has to be put back
  // at the end.
  const int saved = MaxDrawBuffersCache;
  MaxDrawBuffersCache = 4;
  TGLHooks::SetCounting(true);
  // Index 5 lies beyond the limit of 4: the setting is stored, but with Enabled turned to false
  // although true was passed.
  c->SetBlendingByIndex(5, TBlendSetting::Create(true));
  c->SetBlendingByIndex(40, TBlendSetting::Create(true));  // beyond the 32 slots: ignored
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glEnablei) + TGLHooks::Calls(TGLFunc::glDisablei), 0u);
  EXPECT_FALSE(c->Blendings()[5].Enabled);
  MaxDrawBuffersCache = saved;
}

TEST_F(GLState, ClearingDepthWithoutDepthBufferClearsNothingAndKeepsTheWriteMask) {
  TTextureContext c(8, 8, false);
  ASSERT_TRUE(c->BeginScene());
  c->SetContextState(S::csZWriteOff);
  TGLHooks::SetCounting(true);
  c->Clear(TClearTargets{TClearTarget::Depth}, 0, 1.0f, 0);
  // With no depth buffer to clear, the depth value is not even sent, while glClear is still called
  // once.
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glClearDepthf), 0u);
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glClear), 1u);
  TGLHooks::SetCounting(false);
  c->EndScene();

  TTextureContext d(8, 8, true);
  ASSERT_TRUE(d->BeginScene());
  d->SetContextState(S::csZWriteOff);
  // GL's depth mask also blocks glClear, so the clear has to open the mask and then set it back to
  // off.
  d->Clear(TClearTargets{TClearTarget::Depth}, 0, 0.5f, 0);
  EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_FALSE);  // written for the clear only
  d->SetContextState(S::csZWriteOn);
  d->EndScene();
}

TEST_F(GLState, AClearErrorRaisesWithTheOperationAndCode) {
  TTextureContext c(8, 8);
  ASSERT_TRUE(c->BeginScene());
  // The clear asks for errors afterwards and finds this one; its code 0x0502 appears in the
  // message as decimal 1282.
  TGLHooks::InjectError(GL_INVALID_OPERATION);
  try {
    c->Clear(0xFF000000u);
    ADD_FAILURE() << "no error";
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Fehler im Kontext: Methode='DoClear (Error = 1282)'.");
  }
  // The exception leaves the scene open, so it is closed here before the context goes.
  c->EndScene();
}

TEST_F(GLState, OrthoBracketLeavesTheMatricesAsItFoundThem) {
  TTextureContext c(8, 8);
  std::array<GLfloat, 16> before{}, inside{}, after{};
  gl.glMatrixMode(GL_MODELVIEW);
  gl.glGetFloatv(GL_MODELVIEW_MATRIX, before.data());
  c->BeginOrtho(0, 0, 8, 8, -1, 1);
  gl.glGetFloatv(GL_MODELVIEW_MATRIX, inside.data());
  // Without this check the test would also pass if BeginOrtho changed nothing.
  EXPECT_NE(inside, before);
  c->EndOrtho();
  gl.glGetFloatv(GL_MODELVIEW_MATRIX, after.data());
  EXPECT_EQ(after, before);
}

TEST_F(GLState, TextureIndicesMapToUnitsAndOutOfRangeToUnitZero) {
  // Indices 0 to 31 have their own units; 32 and -1 are the nearest values outside on either side
  // and fall back to unit 0.
  const std::pair<int, int> cases[] = {{0, GL_TEXTURE0}, {1, GL_TEXTURE1}, {31, GL_TEXTURE0 + 31},
                                       {32, GL_TEXTURE0}, {-1, GL_TEXTURE0}};
  for (const auto& [index, unit] : cases) EXPECT_EQ(TVexarisContextOpenGLES::GetTextureByTextureIndex(index), unit);
}

TEST_F(GLState, CapabilitiesAnswerTheDriverOrItsFakedLimits) {
  EXPECT_EQ(TVexarisContext::MaxTextureSize(), GetInteger(GL_MAX_TEXTURE_SIZE));
  // With the fake in place the answer must be 16384, whatever the driver's own limit; the hook
  // reset in TearDown removes the fake.
  TGLHooks::FakeInteger(GL_MAX_UNIFORM_BLOCK_SIZE, 16384);
  EXPECT_EQ(TVexarisContext::MaxUniformBlockSize(), 16384);
  EXPECT_EQ(TVexarisContext::MaxLightCount(), 32);
  EXPECT_TRUE(TVexarisContext::Style().Contains(TContextStyle::RenderTargetFlipped));
  EXPECT_EQ(TVexarisContext::GetShaderArch(), TContextShaderArch::GLSL);
  EXPECT_TRUE(TVexarisContext::TextureCompressionAllowed());
}

}  // namespace
