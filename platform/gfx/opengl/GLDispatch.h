#pragma once
// Our own OpenGL/EGL dispatch table. Every entry point the framework calls is looked up through
// eglGetProcAddress once a context is current and called through `gl` / `egl`, never through the
// system library's exported symbols. Tests hook the table (TGLHooks) to count calls, inject error
// codes and fake limits, strings or missing entry points.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
#define VEXARIS_GL_FUNCTIONS(X) \
  X(glGetError, decltype(&::glGetError)) \
  X(glGetIntegerv, decltype(&::glGetIntegerv)) \
  X(glGetFloatv, decltype(&::glGetFloatv)) \
  X(glGetBooleanv, decltype(&::glGetBooleanv)) \
  X(glGetDoublev, decltype(&::glGetDoublev)) \
  X(glGetString, decltype(&::glGetString)) \
  X(glEnable, decltype(&::glEnable)) \
  X(glDisable, decltype(&::glDisable)) \
  X(glIsEnabled, decltype(&::glIsEnabled)) \
  X(glDepthFunc, decltype(&::glDepthFunc)) \
  X(glDepthMask, decltype(&::glDepthMask)) \
  X(glColorMask, decltype(&::glColorMask)) \
  X(glFrontFace, decltype(&::glFrontFace)) \
  X(glCullFace, decltype(&::glCullFace)) \
  X(glStencilOp, decltype(&::glStencilOp)) \
  X(glStencilFunc, decltype(&::glStencilFunc)) \
  X(glStencilMask, decltype(&::glStencilMask)) \
  X(glClear, decltype(&::glClear)) \
  X(glClearColor, decltype(&::glClearColor)) \
  X(glClearDepth, decltype(&::glClearDepth)) \
  X(glClearStencil, decltype(&::glClearStencil)) \
  X(glPolygonOffset, decltype(&::glPolygonOffset)) \
  X(glTexEnvi, decltype(&::glTexEnvi)) \
  X(glTexEnvf, decltype(&::glTexEnvf)) \
  X(glGetTexEnviv, decltype(&::glGetTexEnviv)) \
  X(glShadeModel, decltype(&::glShadeModel)) \
  X(glPushMatrix, decltype(&::glPushMatrix)) \
  X(glPopMatrix, decltype(&::glPopMatrix)) \
  X(glLoadIdentity, decltype(&::glLoadIdentity)) \
  X(glMatrixMode, decltype(&::glMatrixMode)) \
  X(glOrtho, decltype(&::glOrtho)) \
  X(glColor4f, decltype(&::glColor4f)) \
  X(glBegin, decltype(&::glBegin)) \
  X(glEnd, decltype(&::glEnd)) \
  X(glVertex2f, decltype(&::glVertex2f)) \
  X(glViewport, decltype(&::glViewport)) \
  X(glScissor, decltype(&::glScissor)) \
  X(glLineWidth, decltype(&::glLineWidth)) \
  X(glPointSize, decltype(&::glPointSize)) \
  X(glDrawElements, decltype(&::glDrawElements)) \
  X(glDrawArrays, decltype(&::glDrawArrays)) \
  X(glBindTexture, decltype(&::glBindTexture)) \
  X(glGenTextures, decltype(&::glGenTextures)) \
  X(glDeleteTextures, decltype(&::glDeleteTextures)) \
  X(glIsTexture, decltype(&::glIsTexture)) \
  X(glTexParameteri, decltype(&::glTexParameteri)) \
  X(glTexParameterfv, decltype(&::glTexParameterfv)) \
  X(glGetTexParameteriv, decltype(&::glGetTexParameteriv)) \
  X(glGetTexParameterfv, decltype(&::glGetTexParameterfv)) \
  X(glGetTexLevelParameteriv, decltype(&::glGetTexLevelParameteriv)) \
  X(glTexImage2D, decltype(&::glTexImage2D)) \
  X(glTexSubImage2D, decltype(&::glTexSubImage2D)) \
  X(glGetTexImage, decltype(&::glGetTexImage)) \
  X(glPushClientAttrib, decltype(&::glPushClientAttrib)) \
  X(glPopClientAttrib, decltype(&::glPopClientAttrib)) \
  X(glPixelStorei, decltype(&::glPixelStorei)) \
  X(glCopyTexSubImage2D, decltype(&::glCopyTexSubImage2D)) \
  X(glReadPixels, decltype(&::glReadPixels)) \
  X(glFinish, decltype(&::glFinish)) \
  X(glFlush, decltype(&::glFlush)) \
  X(glDrawBuffer, decltype(&::glDrawBuffer)) \
  X(glReadBuffer, decltype(&::glReadBuffer)) \
  X(glLoadMatrixf, decltype(&::glLoadMatrixf)) \
  X(glGetStringi, PFNGLGETSTRINGIPROC) \
  X(glGetIntegeri_v, PFNGLGETINTEGERI_VPROC) \
  X(glIsEnabledi, PFNGLISENABLEDIPROC) \
  X(glEnablei, PFNGLENABLEIPROC) \
  X(glDisablei, PFNGLDISABLEIPROC) \
  X(glClearDepthf, PFNGLCLEARDEPTHFPROC) \
  X(glClearBufferfv, PFNGLCLEARBUFFERFVPROC) \
  X(glClearBufferiv, PFNGLCLEARBUFFERIVPROC) \
  X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC) \
  X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) \
  X(glBlendEquationSeparatei, PFNGLBLENDEQUATIONSEPARATEIPROC) \
  X(glBlendFuncSeparatei, PFNGLBLENDFUNCSEPARATEIPROC) \
  X(glActiveStencilFaceEXT, PFNGLACTIVESTENCILFACEEXTPROC) \
  X(glPointParameterf, PFNGLPOINTPARAMETERFPROC) \
  X(glPointParameteri, PFNGLPOINTPARAMETERIPROC) \
  X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC) \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
  X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) \
  X(glVertexAttribDivisor, PFNGLVERTEXATTRIBDIVISORPROC) \
  X(glVertexAttrib4fv, PFNGLVERTEXATTRIB4FVPROC) \
  X(glDrawElementsInstanced, PFNGLDRAWELEMENTSINSTANCEDPROC) \
  X(glUniform1f, PFNGLUNIFORM1FPROC) \
  X(glUniform2f, PFNGLUNIFORM2FPROC) \
  X(glUniform3f, PFNGLUNIFORM3FPROC) \
  X(glUniform4fv, PFNGLUNIFORM4FVPROC) \
  X(glUniform1i, PFNGLUNIFORM1IPROC) \
  X(glProgramUniform1i, PFNGLPROGRAMUNIFORM1IPROC) \
  X(glUniform1iv, PFNGLUNIFORM1IVPROC) \
  X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC) \
  X(glGetUniformfv, PFNGLGETUNIFORMFVPROC) \
  X(glGetUniformiv, PFNGLGETUNIFORMIVPROC) \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
  X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC) \
  X(glCreateShader, PFNGLCREATESHADERPROC) \
  X(glShaderSource, PFNGLSHADERSOURCEPROC) \
  X(glCompileShader, PFNGLCOMPILESHADERPROC) \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
  X(glDeleteShader, PFNGLDELETESHADERPROC) \
  X(glIsShader, PFNGLISSHADERPROC) \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
  X(glAttachShader, PFNGLATTACHSHADERPROC) \
  X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
  X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC) \
  X(glIsProgram, PFNGLISPROGRAMPROC) \
  X(glUseProgram, PFNGLUSEPROGRAMPROC) \
  X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC) \
  X(glTexImage3D, PFNGLTEXIMAGE3DPROC) \
  X(glTexSubImage3D, PFNGLTEXSUBIMAGE3DPROC) \
  X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC) \
  X(glClearTexImage, PFNGLCLEARTEXIMAGEPROC) \
  X(glPushClientAttribDefaultEXT, PFNGLPUSHCLIENTATTRIBDEFAULTEXTPROC) \
  X(glGenFramebuffersEXT, PFNGLGENFRAMEBUFFERSEXTPROC) \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
  X(glBindFramebufferEXT, PFNGLBINDFRAMEBUFFEREXTPROC) \
  X(glCheckFramebufferStatusEXT, PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC) \
  X(glFramebufferTexture2DEXT, PFNGLFRAMEBUFFERTEXTURE2DEXTPROC) \
  X(glGenRenderbuffersEXT, PFNGLGENRENDERBUFFERSEXTPROC) \
  X(glBindRenderbufferEXT, PFNGLBINDRENDERBUFFEREXTPROC) \
  X(glRenderbufferStorageEXT, PFNGLRENDERBUFFERSTORAGEEXTPROC) \
  X(glRenderbufferStorageMultisampleEXT, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC) \
  X(glFramebufferRenderbufferEXT, PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC) \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC) \
  X(glIsFramebuffer, PFNGLISFRAMEBUFFERPROC) \
  X(glIsRenderbuffer, PFNGLISRENDERBUFFERPROC) \
  X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC) \
  X(glGetRenderbufferParameteriv, PFNGLGETRENDERBUFFERPARAMETERIVPROC) \
  X(glDrawBuffers, PFNGLDRAWBUFFERSPROC) \
  X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC) \
  X(glGenBuffers, PFNGLGENBUFFERSPROC) \
  X(glBindBuffer, PFNGLBINDBUFFERPROC) \
  X(glBufferData, PFNGLBUFFERDATAPROC) \
  X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) \
  X(glGetBufferSubData, PFNGLGETBUFFERSUBDATAPROC) \
  X(glGetBufferParameteriv, PFNGLGETBUFFERPARAMETERIVPROC) \
  X(glMapBuffer, PFNGLMAPBUFFERPROC) \
  X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC) \
  X(glClearBufferData, PFNGLCLEARBUFFERDATAPROC) \
  X(glInvalidateBufferData, PFNGLINVALIDATEBUFFERDATAPROC) \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
  X(glIsBuffer, PFNGLISBUFFERPROC) \
  X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC) \
  X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC) \
  X(glGetActiveUniformBlockiv, PFNGLGETACTIVEUNIFORMBLOCKIVPROC) \
  X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC) \
  X(glGetActiveAttrib, PFNGLGETACTIVEATTRIBPROC) \
  X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)

#define VEXARIS_EGL_FUNCTIONS(X) \
  X(eglGetError, PFNEGLGETERRORPROC) \
  X(eglQueryString, PFNEGLQUERYSTRINGPROC) \
  X(eglGetPlatformDisplayEXT, PFNEGLGETPLATFORMDISPLAYEXTPROC) \
  X(eglQueryDevicesEXT, PFNEGLQUERYDEVICESEXTPROC) \
  X(eglQueryDeviceStringEXT, PFNEGLQUERYDEVICESTRINGEXTPROC) \
  X(eglInitialize, PFNEGLINITIALIZEPROC) \
  X(eglTerminate, PFNEGLTERMINATEPROC) \
  X(eglBindAPI, PFNEGLBINDAPIPROC) \
  X(eglChooseConfig, PFNEGLCHOOSECONFIGPROC) \
  X(eglCreateContext, PFNEGLCREATECONTEXTPROC) \
  X(eglDestroyContext, PFNEGLDESTROYCONTEXTPROC) \
  X(eglMakeCurrent, PFNEGLMAKECURRENTPROC) \
  X(eglGetCurrentContext, PFNEGLGETCURRENTCONTEXTPROC) \
  X(eglReleaseThread, PFNEGLRELEASETHREADPROC)

// clang-format on

namespace Vexaris {

// Index of every table entry, in list order.
enum class TGLFunc : int {
#define VEXARIS_GL_ENUM(name, type) name,
  VEXARIS_GL_FUNCTIONS(VEXARIS_GL_ENUM)
#undef VEXARIS_GL_ENUM
  Count
};

struct TGLDispatch {
#define VEXARIS_GL_MEMBER(name, type) type name = nullptr;
  VEXARIS_GL_FUNCTIONS(VEXARIS_GL_MEMBER)
#undef VEXARIS_GL_MEMBER
};

struct TEGLDispatch {
#define VEXARIS_EGL_MEMBER(name, type) type name = nullptr;
  VEXARIS_EGL_FUNCTIONS(VEXARIS_EGL_MEMBER)
#undef VEXARIS_EGL_MEMBER
};

// The tables in use. `gl` is valid only while the shared context is current on this thread.
extern TGLDispatch gl;
extern TEGLDispatch egl;

// Fills `egl` (needs no context). Returns the number of entry points the library lacks.
int LoadEGLDispatch();
// Fills `gl` from the context current on the calling thread; resets every test hook and starts a
// new GL generation. Returns the number of entry points the driver lacks: their slots call a stub
// that raises EContext3DException naming the entry point, never a null pointer.
int LoadGLDispatch();
// Clears `gl` (after the context is gone): every slot then raises instead of calling a stale
// driver function.
void UnloadGLDispatch();
bool GLDispatchLoaded();
// True when the slot calls a real entry point (loaded, not missing, not hooked away).
bool GLEntryAvailable(TGLFunc AFunc);
// The entry points the last LoadGLDispatch did not find.
std::vector<TGLFunc> MissingGLEntries();
// Counts the loads of the table: GL names made under one generation mean nothing under another
// (a closed and reopened context hands out the same names again). 0 before the first load.
std::uint64_t GLGeneration();

const char* GLFuncName(TGLFunc AFunc);

// The program, the uniform-buffer binding points, the array and element buffers and the texture
// units last made current through these helpers, so a draw that repeats them sends nothing to
// the driver (a driver may take a repeated binding for a change of state and rebuild its fragment
// state). The record assumes that every GL call of the framework goes through `gl`: the table's
// glUseProgram, glBindBufferBase, glBindBuffer, glDeleteProgram, glDeleteBuffers,
// glActiveTexture, glBindTexture, glDeleteTextures, glEnableVertexAttribArray and
// glDisableVertexAttribArray keep the record true (or forget) as they forward, so a direct call through `gl` (a pass's, a hand-written loop's)
// never leaves a stale record. The framework binds whole buffers only and textures one at a
// time: glBindBufferRange, glBindBuffersBase, glBindBuffersRange, glBindTextures and
// glBindTextureUnit are not in the table. Code that calls the driver without `gl` (its exported
// symbols, another loader's pointers) calls TGLBindings::Settle() before (so a wanted program 0
// is current and no array a draw left on is on) and, when it used or deleted a program, bound a
// buffer or a texture (by any of the calls above), changed the active texture unit,
// turned an attribute array on or off, bound a vertex array object or deleted a buffer or a
// texture, TGLBindings::Forget() after, before the framework draws again (the framework draws
// with the default vertex array object only). Loading, unloading or hooking the table forgets
// everything. GL thread only.
class TGLBindings {
public:
  // glUseProgram (AProgram) unless it is known to be current.
  static void UseProgram(GLuint AProgram);
  static bool ProgramCurrent(GLuint AProgram);
  // Program 0 is wanted. The switch is sent only when something needs it: a draw or a
  // GL_CURRENT_PROGRAM query through `gl`, a link or deletion of the program, Settle, or a
  // change of the table; a program used before that which the driver still has is kept without
  // any call. A driver takes every switch of programs for new fragment state, so a run of draws
  // with one program costs no switch per draw this way.
  static void ReleaseProgram();
  // Sends a pending switch to program 0 and turns off the arrays wanted off (before code calls
  // the driver without `gl`).
  static void Settle();
  // glBindBufferBase (GL_UNIFORM_BUFFER, AIndex, ABuffer) unless the point is known to hold it.
  static void BindUniformBuffer(GLuint AIndex, GLuint ABuffer);
  // glBindBuffer (ATarget, ABuffer) unless GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER is known to
  // hold it (other targets are always sent). A draw from client memory binds 0 to both first:
  // code through `gl` may leave its own buffers bound there.
  static void BindBuffer(GLenum ATarget, GLuint ABuffer);
  // glActiveTexture (GL_TEXTURE0 + AUnit) and glBindTexture (ATarget, ATexture) unless the unit
  // is known to hold that texture on that target. The active unit is then unspecified.
  static void BindTexture(GLuint AUnit, GLenum ATarget, GLuint ATexture);
  // Within the attribute locations of ARange (bit l: location l < 32): arrays of AOn on, the
  // others off, each sent only when not known to be so already.
  static void SetVertexAttribArrays(std::uint32_t AOn, std::uint32_t ARange);
  // The arrays of ARange that are on are wanted off, as after a draw: a later draw through `gl`
  // (or a GL_VERTEX_ATTRIB_ARRAY_ENABLED query, Settle, a change of the table) turns them off
  // unless something turned them on before, so a draw that does not turn an array on never
  // reads another draw's vertices, and a run of alike draws changes no array.
  static void ReleaseVertexAttribArrays(std::uint32_t ARange);
  static void Forget();
};

// Test hooks over `gl`. All of them act on the GL thread only and are undone by Reset (and by
// every LoadGLDispatch).
class TGLHooks {
public:
  // Restores the loaded table and drops every fake, injected error and counter.
  static void Reset();

  // Call counting: while on, every call through `gl` is counted per entry point.
  static void SetCounting(bool AOn);
  static std::uint64_t Calls(TGLFunc AFunc);
  static std::uint64_t Calls(std::string_view AName);
  static void ResetCalls();

  // Queues an error code that glGetError answers before asking the driver.
  static void InjectError(GLenum ACode);
  // glGetIntegerv (APName) answers AValue (in its first element).
  static void FakeInteger(GLenum APName, GLint AValue);
  // glGetString (AName) answers AValue.
  static void FakeString(GLenum AName, std::string AValue);
  // GL_EXTENSIONS (from glGetString) no longer lists AName.
  static void HideExtension(const std::string& AName);
  // Replaces one entry (nullptr makes the driver look as if it lacked the entry point).
  template <typename F>
  static void Replace(TGLFunc AFunc, F AFn) {
    ReplaceRaw(AFunc, reinterpret_cast<void (*)()>(AFn));
  }
  static void Replace(TGLFunc AFunc, std::nullptr_t) { ReplaceRaw(AFunc, nullptr); }
  static void Restore(TGLFunc AFunc);

  // The table as loaded from the driver, for fakes that forward to the real entry point.
  static const TGLDispatch& Loaded();
  // Makes the next LoadGLDispatch behave as if the driver lacked AName ("" forgets every name).
  // Unlike the other hooks it outlives Reset and loads, until cleared.
  static void HideEntryAtLoad(const std::string& AName);

private:
  static void ReplaceRaw(TGLFunc AFunc, void (*AFn)());
};

// Resets the hooks when it goes out of scope.
class TGLHookScope {
public:
  TGLHookScope() = default;
  ~TGLHookScope() { TGLHooks::Reset(); }
  TGLHookScope(const TGLHookScope&) = delete;
  TGLHookScope& operator=(const TGLHookScope&) = delete;
};

}  // namespace Vexaris
