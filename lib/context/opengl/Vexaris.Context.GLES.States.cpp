/*
 * Turns the context's render settings into OpenGL calls, with small mapping functions translating
 * the enum values on the way. Single state changes and whole sets of them take separate paths that
 * drive the same GL switches. Blend settings are also remembered in FBlendingBuffers, one slot per
 * draw buffer, and slot 0 lets the context put its own blending back after another context has
 * used the shared GL state. The two scene clears share a helper that hands back the old depth
 * write mask, which they must restore. Ortho calls come in pairs, with a stack holding the matrix
 * mode of each begin until its matching end.
 */
#include "context/opengl/Vexaris.Context.GLES.h"

#include <algorithm>
#include <utility>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.GLES.Internal.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/ContextConsts.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

// Render states, stencil, clearing, barriers, blending, viewport and the orthographic routines.

namespace Vexaris {

using GLESDetail::I64;

namespace {

// GL_INCR and GL_DECR stop at the ends of the stencil range, so with 8 stencil bits 255 increased
// stays 255. A value outside the enum falls through to GL_INVERT.
std::uint32_t StencilOpToGL(TStencilOp AOp) {
  switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    case TStencilOp::Invert: return GL_INVERT;
  }
  return GL_INVERT;
}

// Adds the wrapping operations to the plain set: with 8 stencil bits GL_INCR_WRAP takes 255 to 0
// and GL_DECR_WRAP takes 0 to 255. Here a value outside the enum falls back to GL_KEEP, unlike in
// StencilOpToGL.
std::uint32_t StencilOpExToGL(TStencilOpEx AOp) {
  switch (AOp) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// A value outside the enum gives GL_ALWAYS, so the stencil test then rejects nothing.
std::uint32_t StencilFuncToGL(TStencilFunc AFunc) {
  switch (AFunc) {
    case TStencilFunc::Never: return GL_NEVER;
    case TStencilFunc::Less: return GL_LESS;
    case TStencilFunc::Lequal: return GL_LEQUAL;
    case TStencilFunc::Greater: return GL_GREATER;
    case TStencilFunc::Gequal: return GL_GEQUAL;
    case TStencilFunc::Equal: return GL_EQUAL;
    case TStencilFunc::NotEqual: return GL_NOTEQUAL;
    case TStencilFunc::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// Bounds the cached driver limit by the size of the setting array, so loops up to this count stay
// inside FBlendingBuffers. With 32 slots, a limit of 8 gives 8, 40 gives 32 and a negative one
// gives 0.
int DrawBufferCount() { return std::clamp(MaxDrawBuffersCache, 0, BlendSettingCount); }

// Sets the clear values of the chosen buffers and clears them, depth writes on for the depth
// buffer; returns the depth write mask from before, for the caller to restore.
GLboolean ClearBuffers(bool ADepth, bool AStencil, bool AColor, TAlphaColor AColorValue, float ADepthValue,
                       std::uint32_t AStencilValue) {
  GLbitfield mask = 0;
  // Stays GL_TRUE when depth is not cleared, because the mask is read only in the depth branch.
  // The result therefore means something only to a caller that asked for depth.
  GLboolean depthMask = GL_TRUE;
  if (ADepth) {
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    // glClear obeys the depth write mask, so with depth writes off the depth buffer would keep its
    // old contents.
    gl.glDepthMask(GL_TRUE);
    gl.glClearDepthf(ADepthValue);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (AStencil) {
    gl.glClearStencil(static_cast<GLint>(AStencilValue));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (AColor) {
    // The colour is packed as alpha, red, green, blue from the top byte down, while glClearColor
    // wants red, green, blue, alpha from 0 to 1. For example 0x80FF4000 gives red 1.0, green
    // 64/255 = 0.251, blue 0 and alpha 128/255 = 0.502.
    gl.glClearColor(((AColorValue >> 16) & 0xFF) / 255.0f, ((AColorValue >> 8) & 0xFF) / 255.0f,
                    (AColorValue & 0xFF) / 255.0f, ((AColorValue >> 24) & 0xFF) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  // One call clears all chosen buffers together, and an empty mask clears nothing. The scissor
  // box, colour mask and stencil mask still limit the clear, since only the depth mask is
  // overridden above.
  gl.glClear(mask);
  return depthMask;
}

}  // namespace

// ---- states ------------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DoSetContextState(TContextState AState) {
  // Does nothing while several states are being set as a group, so that single changes don't reach
  // GL one by one. DoApplyContextStates handles a whole set at once.
  if (InsideMultipleSetContextState() || !IsContextAvailable()) return;
  switch (AState) {
    case TContextState::cs2DScene:
    case TContextState::cs3DScene: break;
    case TContextState::csZTestOn:
      gl.glEnable(GL_DEPTH_TEST);
      // GL_LEQUAL lets a fragment of equal depth pass, so geometry drawn again at the same depth
      // still shows. GL's own default, GL_LESS, would reject it.
      gl.glDepthFunc(GL_LEQUAL);
      break;
    case TContextState::csZTestOff: gl.glDisable(GL_DEPTH_TEST); break;
    case TContextState::csZWriteOn: gl.glDepthMask(GL_TRUE); break;
    case TContextState::csZWriteOff: gl.glDepthMask(GL_FALSE); break;
    case TContextState::csAlphaBlendOn: gl.glEnable(GL_BLEND); break;
    case TContextState::csAlphaBlendOff: gl.glDisable(GL_BLEND); break;
    case TContextState::csStencilOn: gl.glEnable(GL_STENCIL_TEST); break;
    case TContextState::csStencilOff: gl.glDisable(GL_STENCIL_TEST); break;
    case TContextState::csColorWriteOn: gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
    case TContextState::csColorWriteOff: gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
    case TContextState::csScissorOn: gl.glEnable(GL_SCISSOR_TEST); break;
    case TContextState::csScissorOff: gl.glDisable(GL_SCISSOR_TEST); break;
    case TContextState::csFrontFace:
      // Clockwise triangles count as front faces, the reverse of GL's default. Both culling states
      // set the winding themselves, so neither depends on what was set before: this one drops back
      // faces, csBackFace drops front faces.
      gl.glFrontFace(GL_CW);
      gl.glCullFace(GL_BACK);
      gl.glEnable(GL_CULL_FACE);
      break;
    case TContextState::csBackFace:
      gl.glFrontFace(GL_CW);
      gl.glCullFace(GL_FRONT);
      gl.glEnable(GL_CULL_FACE);
      break;
    case TContextState::csAllFace: gl.glDisable(GL_CULL_FACE); break;
  }
}

void TVexarisContextOpenGLES::DoTakeOverSharedStates() {
  if (!IsContextAvailable()) return;
  // Alpha blending blends as this context last set it, else as the platform does by default,
  // not as whichever context drew last left it.
  const TBlendSetting Own = FBlendingBuffers[0];
  // Slot 0 counts as this context's own setting only if it is enabled; a disabled slot selects
  // GetGlobalBlending instead. Only equations and factors are set here, and GL_BLEND itself stays
  // as it is.
  const TBlendSetting B = Own.Enabled ? Own : GetGlobalBlending();
  gl.glBlendEquationSeparate(BlendEquationToGL(B.Func), BlendEquationToGL(B.AlphaFunc));
  gl.glBlendFuncSeparate(BlendFactorToGL(B.ColorSource), BlendFactorToGL(B.ColorDest), BlendFactorToGL(B.AlphaSource),
                         BlendFactorToGL(B.AlphaDest));
}

// Applies a set of states in one go. A state with neither its on nor its off member in the set is
// left untouched in GL, so the set may be partial.
void TVexarisContextOpenGLES::DoApplyContextStates(TContextStates AStates) {
  if (!IsContextAvailable()) return;
  using S = TContextState;
  // Off wins when a set holds both members of a pair. With csZWriteOn and csZWriteOff both
  // present, only glDepthMask(GL_FALSE) is called.
  auto pair = [&](S AOn, S AOff, auto AEnable, auto ADisable) {
    if (AStates.Contains(AOff)) ADisable();
    else if (AStates.Contains(AOn)) AEnable();
  };
  pair(S::csZWriteOn, S::csZWriteOff, [] { gl.glDepthMask(GL_TRUE); }, [] { gl.glDepthMask(GL_FALSE); });
  pair(
      S::csZTestOn, S::csZTestOff,
      [] {
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LEQUAL);
      },
      [] { gl.glDisable(GL_DEPTH_TEST); });
  pair(S::csAlphaBlendOn, S::csAlphaBlendOff, [] { gl.glEnable(GL_BLEND); }, [] { gl.glDisable(GL_BLEND); });
  pair(S::csStencilOn, S::csStencilOff, [] { gl.glEnable(GL_STENCIL_TEST); }, [] { gl.glDisable(GL_STENCIL_TEST); });
  pair(
      S::csColorWriteOn, S::csColorWriteOff, [] { gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); },
      [] { gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); });
  pair(S::csScissorOn, S::csScissorOff, [] { gl.glEnable(GL_SCISSOR_TEST); }, [] { gl.glDisable(GL_SCISSOR_TEST); });
  // Culling has three members instead of two, with a fixed order of precedence: csFrontFace beats
  // csBackFace, and either one beats csAllFace. The GL calls match those in DoSetContextState and
  // must stay in step with them.
  if (AStates.Contains(S::csFrontFace) || AStates.Contains(S::csBackFace)) {
    gl.glFrontFace(GL_CW);
    gl.glCullFace(AStates.Contains(S::csFrontFace) ? GL_BACK : GL_FRONT);
    gl.glEnable(GL_CULL_FACE);
  } else if (AStates.Contains(S::csAllFace)) {
    gl.glDisable(GL_CULL_FACE);
  }
}

void TVexarisContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  if (!TVexarisContext::Valid()) return;
  // The order is the one GL expects: stencil test failed, stencil passed but depth failed, both
  // passed. Swapping arguments would still compile, since all three have the same type.
  gl.glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
  if (PendingGLError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetStencilOp")});
}

void TVexarisContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
  if (!TVexarisContext::Valid()) return;
  // GL ANDs the mask with both the reference and the stored value before comparing. With mask
  // 0x0F, reference 0x13 and stored 0x23 both become 0x03, so Equal passes.
  gl.glStencilFunc(StencilFuncToGL(AFunc), static_cast<GLint>(ARef), AMask);
  if (PendingGLError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetStencilFunc")});
}

void TVexarisContextOpenGLES::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
  if (!TVexarisContext::Valid()) return;
  NoteGLFramebufferWrite();
  // Without a depth-stencil buffer on this context, the depth and stencil targets are dropped and
  // at most the colour is cleared. The same flag decides below whether there is a mask to restore.
  const bool depth = FDepthStencil && ATarget.Contains(TClearTarget::Depth);
  const GLboolean depthMask = ClearBuffers(depth, FDepthStencil && ATarget.Contains(TClearTarget::Stencil),
                                           ATarget.Contains(TClearTarget::Color), AColor, ADepth, AStencil);
  // The error is picked up before the mask is restored and raised only after it, so an exception
  // can't leave depth writes forced on. The second check runs only if the clear reported nothing,
  // which keeps the first error.
  std::uint32_t code = PendingGLError();
  // The depth write mask comes back also when the clear failed.
  if (depth) gl.glDepthMask(depthMask);
  if (code == 0) code = PendingGLError();
  if (code) RaiseContextException(this, SErrorInContextMethod, {Vexaris::Format("DoClear (Error = %d)", {I64(code)})});
}

// Works like DoClear but for the render target set, where Color_0 alone decides whether the colour
// bit is set. The error check comes once, after the mask is restored, so the reported code may
// stem from either step.
void TVexarisContextOpenGLES::DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth,
                                        std::uint32_t AStencil) {
  if (!TVexarisContext::Valid()) return;
  NoteGLFramebufferWrite();
  const bool depth = FDepthStencil && ATarget.Contains(TRenderTarget::Depth);
  const GLboolean depthMask = ClearBuffers(depth, FDepthStencil && ATarget.Contains(TRenderTarget::Stencil),
                                           ATarget.Contains(TRenderTarget::Color_0), AColor, ADepth, AStencil);
  if (depth) gl.glDepthMask(depthMask);
  if (const std::uint32_t code = PendingGLError())
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", {std::string("DoClearEx"), I64(code)});
}

// ABuf is a draw buffer index, not an attachment name, and APtr must point to four floats, since
// glClearBufferfv reads a full RGBA value for GL_COLOR. The values are used as given, without the
// byte unpacking done in ClearBuffers.
void TVexarisContextOpenGLES::DoClearBufferFloat(int ABuf, const float* APtr) {
  NoteGLFramebufferWrite(ABuf, false);
  gl.glClearBufferfv(GL_COLOR, ABuf, APtr);
}

// Gives one GL bit per flag, and 0 for a value outside the enum, which adds nothing when bits are
// combined.
std::uint32_t TVexarisContextOpenGLES::BarrierBitValue(TMemoryBarrierFlag ABit) {
  using B = TMemoryBarrierFlag;
  switch (ABit) {
    case B::VertexAttribArrayBarrierBit: return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case B::ElementArrayBarrierBit: return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case B::UniformBarrierBit: return GL_UNIFORM_BARRIER_BIT;
    case B::TextureFetchBarrierBit: return GL_TEXTURE_FETCH_BARRIER_BIT;
    case B::ShaderImageAccessBarrierBit: return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case B::CommandBarrierBit: return GL_COMMAND_BARRIER_BIT;
    case B::PixelBufferBarrierBit: return GL_PIXEL_BUFFER_BARRIER_BIT;
    case B::TextureUpdateBarrierBit: return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case B::BufferUpdateBarrierBit: return GL_BUFFER_UPDATE_BARRIER_BIT;
    case B::FrameBufferBarrierBit: return GL_FRAMEBUFFER_BARRIER_BIT;
    case B::TransformFeedbackBarrierBit: return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case B::AtomicCounterBarrierBit: return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case B::ShaderStorageBarrierBit: return GL_SHADER_STORAGE_BARRIER_BIT;
  }
  return 0;
}

// Issue the barrier after the shader writes and before the commands that use the results. The bits
// name how the data will be read afterwards, not how it was written.
void TVexarisContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags ABits) {
  gl.glMemoryBarrier(BarrierBitsValue(ABits));
}
void TVexarisContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag ABit) { gl.glMemoryBarrier(BarrierBitValue(ABit)); }
// Makes texture fetches issued after this call see what shaders wrote before it.
void TVexarisContextOpenGLES::FetchMemoryBarrierBit() { gl.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT); }
// Flat shading gives a whole primitive the colour of one of its vertices, while GL_SMOOTH
// interpolates between them. The setting stays until the other method is called.
void TVexarisContextOpenGLES::SetFlatShading() { gl.glShadeModel(GL_FLAT); }
void TVexarisContextOpenGLES::SetSmoothShading() { gl.glShadeModel(GL_SMOOTH); }

// ---- blending ----------------------------------------------------------------------------------

void TVexarisContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue) {
  // Has to come first: it resets every slot and turns blending off for each draw buffer, so run
  // later it would wipe the new setting in slot 0 and the enable below.
  DisableBlendingBuffers();
  // The form without an index switches blending for all draw buffers at once.
  if (AValue.Enabled) gl.glEnable(GL_BLEND);
  else gl.glDisable(GL_BLEND);
  // Only slot 0 records the global setting, and the others stay at their default.
  // DoTakeOverSharedStates reads this slot to restore the blending.
  FBlendingBuffers[0] = AValue;
  if (!IsContextAvailable()) return;
  gl.glBlendEquationSeparate(BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
  gl.glBlendFuncSeparate(BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                         BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  // A GL error is only logged here, not raised as in the stencil and clear methods, so the caller
  // carries on with the setting already stored.
  if (const std::uint32_t code = PendingGLError())
    Log::d(Vexaris::Format("(TVexarisContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                  {I64(BlendEquationToGL(AValue.Func)), I64(BlendEquationToGL(AValue.AlphaFunc)),
                   I64(BlendFactorToGL(AValue.ColorSource)), I64(BlendFactorToGL(AValue.ColorDest)),
                   I64(BlendFactorToGL(AValue.AlphaSource)), I64(BlendFactorToGL(AValue.AlphaDest)), I64(code)}));
}

void TVexarisContextOpenGLES::SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) {
  // The setting array has 32 slots whatever the driver reports.
  if (AIndex >= static_cast<std::uint32_t>(BlendSettingCount)) return;
  const int n = DrawBufferCount();
  // An index within the array but past the driver's limit is stored as disabled and never reaches
  // GL, where it would be an error. With 8 draw buffers, index 3 is applied, 10 is stored as off
  // and 40 has already been turned away above.
  if (n <= 0 || AIndex >= static_cast<std::uint32_t>(n)) {
    FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
    return;
  }
  FBlendingBuffers[AIndex] = AValue;
  if (AValue.Enabled) gl.glEnablei(GL_BLEND, AIndex);
  else gl.glDisablei(GL_BLEND, AIndex);
  // Equations and factors matter only while blending is on, so a disabled setting leaves the
  // buffer's old ones in GL.
  if (AValue.Enabled && IsContextAvailable()) {
    gl.glBlendEquationSeparatei(AIndex, BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    gl.glBlendFuncSeparatei(AIndex, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                            BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  }
}

void TVexarisContextOpenGLES::EnableBlendingBuffers() {
  // Resets the slots past the draw buffer count too, which the loop below doesn't reach.
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting s = TBlendSetting::Create(true);
  for (int i = 0; i < DrawBufferCount(); ++i) FBlendingBuffers[i] = s;
  // Calls without an index reach every draw buffer, so the GL side needs no loop, and all buffers
  // share the one default setting stored above.
  gl.glEnable(GL_BLEND);
  gl.glBlendEquationSeparate(BlendEquationToGL(s.Func), BlendEquationToGL(s.AlphaFunc));
  gl.glBlendFuncSeparate(BlendFactorToGL(s.ColorSource), BlendFactorToGL(s.ColorDest), BlendFactorToGL(s.AlphaSource),
                         BlendFactorToGL(s.AlphaDest));
}

void TVexarisContextOpenGLES::DisableBlendingBuffers() {
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting s = TBlendSetting::Create(false);
  // Goes through SetBlendingByIndex so that the slot and the GL switch of each buffer change
  // together. If the count is 0 the loop does nothing, and the glDisable below still turns
  // blending off.
  for (int i = 0; i < DrawBufferCount(); ++i) SetBlendingByIndex(static_cast<std::uint32_t>(i), s);
  gl.glDisable(GL_BLEND);
}

// ---- two-sided stencil, polygon offset, smoothing, point sprites -------------------------------

void TVexarisContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) {
  // The two-sided test stays enabled after this method. The comparison function is not set here,
  // only operations and write masks.
  gl.glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
  // With this extension, glStencilOp and glStencilMask act on the active face only, so each face
  // must be selected before its values are set.
  gl.glActiveStencilFaceEXT(GL_BACK);
  gl.glStencilOp(StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail), StencilOpExToGL(ABackFaceZPass));
  gl.glStencilMask(ABackStencilMask);
  // The front face comes last and so stays active, which means later plain stencil calls change
  // the front face.
  gl.glActiveStencilFaceEXT(GL_FRONT);
  gl.glStencilOp(StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail), StencilOpExToGL(AFrontFaceZPass));
  gl.glStencilMask(AFrontStencilMask);
  if (PendingGLError()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoSetTwoSidedRendering")});
}

void TVexarisContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  if (AMode == pofOffsetFillOn) {
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    // GL adds factor times the polygon's depth slope plus units times the smallest resolvable
    // depth step. For a polygon facing the viewer the slope is 0, so only AUnits shifts it;
    // positive values push it away.
    gl.glPolygonOffset(AFactor, AUnits);
  } else {
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

void TVexarisContextOpenGLES::DoSetSmoothMode(TSmoothTargets ATargets) {
  FSmoothTargets = ATargets;
  const std::pair<TSmoothTarget, GLenum> modes[] = {
      {stPoints, GL_POINT_SMOOTH}, {stLines, GL_LINE_SMOOTH}, {stPolygons, GL_POLYGON_SMOOTH}};
  // Goes through all three targets each time, so one missing from the set is switched off.
  // ATargets is the complete new state, not an addition to the old one.
  for (const auto& [target, cap] : modes) {
    if (ATargets.Contains(target)) gl.glEnable(cap);
    else gl.glDisable(cap);
  }
}

void TVexarisContextOpenGLES::DoSetPointSprites(bool AEnabled) {
  if (!AEnabled) {
    // Turns off only the sprite switch; the point parameters and the program point size stay as
    // they were.
    gl.glDisable(GL_POINT_SPRITE);
    return;
  }
  // Takes the point size from the vertex shader's output instead of glPointSize.
  gl.glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  // Replaces the texture coordinates across each point with generated ones, so the whole texture
  // spans the sprite. This applies to the active texture unit only.
  gl.glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  gl.glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  gl.glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  gl.glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  gl.glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  gl.glEnable(GL_POINT_SPRITE);
}

// Acts on the active texture unit and the 2D texture bound there, so select and bind the texture
// first. The filter and wrap values belong to that texture and stay with it after it is unbound.
void TVexarisContextOpenGLES::DoSetPointSpriteTextureMode() {
  gl.glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- viewport, screen rectangle, ortho ---------------------------------------------------------

void TVexarisContextOpenGLES::StorePreviousContextSize() { gl.glGetIntegerv(GL_VIEWPORT, FOldViewport.data()); }

void TVexarisContextOpenGLES::DoEndScene() {
  // The cleanup runs even if the inherited end of scene throws, so the bindings and vertex
  // attributes don't carry over into later drawing.
  TryFinally([this] { TVexarisContext::DoEndScene(); },
             [this] {
               // Without loaded GL functions there is nothing to call, so the cleanup is skipped.
               if (!GLDispatchLoaded()) return;
               TGLBindings::Settle();
               DisableVertexAttributes();
             });
}

void TVexarisContextOpenGLES::SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) {
  gl.glViewport(AXOfs, AYOfs, AWidth, AHeight);
}

// The four elements are x, y, width and height, the order GetContextSize fills in, so a size read
// there can be passed back unchanged.
void TVexarisContextOpenGLES::SetContextSize(const TVexarisContextSize& ASize) {
  gl.glViewport(ASize[0], ASize[1], ASize[2], ASize[3]);
}

void TVexarisContextOpenGLES::GetContextSize(TVexarisContextSize& ASize) { gl.glGetIntegerv(GL_VIEWPORT, ASize.data()); }

// Expects the modelview matrix to be current: the first push acts on whatever mode is active,
// while the last pop is always done on GL_MODELVIEW. The current colour is left changed.
void TVexarisContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
  gl.glPushMatrix();
  gl.glLoadIdentity();
  gl.glMatrixMode(GL_PROJECTION);
  gl.glPushMatrix();
  gl.glLoadIdentity();
  // Maps the unit square onto the whole viewport with y pointing down, so (0,0) is the top left
  // corner and (1,1) the bottom right. The vertices have z = 0, which lies on the near plane and
  // gives the nearest depth.
  gl.glOrtho(0, 1, 1, 0, 0, 1);
  gl.glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
  gl.glBegin(GL_QUADS);
  gl.glVertex2f(0, 0);
  gl.glVertex2f(0, 1);
  gl.glVertex2f(1, 1);
  gl.glVertex2f(1, 0);
  gl.glEnd();
  // The projection is still current here, so it is popped first; only then can the mode switch
  // back and the modelview matrix be popped.
  gl.glPopMatrix();
  gl.glMatrixMode(GL_MODELVIEW);
  gl.glPopMatrix();
}

void TVexarisContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
  GLint mode = GL_MODELVIEW;
  gl.glGetIntegerv(GL_MATRIX_MODE, &mode);
  // Remembers which matrix stack receives the push, so that EndOrtho pops the same one even if the
  // mode changes in between. Nested calls add one entry each.
  FOrthoMatrixModes.push_back(static_cast<std::uint32_t>(mode));
  gl.glPushMatrix();
  // glOrtho multiplies onto the current matrix, which is not reset first, so an existing transform
  // stays in effect. It takes bottom before top: over an identity matrix, ATop 0 and ABottom 600
  // put y = 0 at the upper edge.
  gl.glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TVexarisContextOpenGLES::BeginOrtho(const TOrthographicData& AData) {
  BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
}

void TVexarisContextOpenGLES::EndOrtho() {
  // An end without a begin is ignored, which avoids popping a matrix that BeginOrtho never pushed.
  if (FOrthoMatrixModes.empty()) return;
  const std::uint32_t mode = FOrthoMatrixModes.back();
  FOrthoMatrixModes.pop_back();
  // The mode current at this moment is put back after the pop, so the caller doesn't find it
  // changed to the one used by the begin.
  GLint current = GL_MODELVIEW;
  gl.glGetIntegerv(GL_MATRIX_MODE, &current);
  gl.glMatrixMode(mode);
  gl.glPopMatrix();
  gl.glMatrixMode(static_cast<GLenum>(current));
}

void TVexarisContextOpenGLES::SetScissorBox(const TRect& ABox) {
  if (!IsContextAvailable()) return;
  // GL rejects a negative width or height, so an inverted box becomes an empty one: Left 50 and
  // Right 20 give width 0, and no fragment passes while the scissor test is on. Top is passed
  // unchanged as GL's y, which counts up from the lower edge.
  gl.glScissor(ABox.Left, ABox.Top, std::max(0, ABox.Right - ABox.Left), std::max(0, ABox.Bottom - ABox.Top));
}

}  // namespace Vexaris
