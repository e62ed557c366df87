/*
 * Creates an OpenGL or OpenGL ES context without a window or surface. The constructor fills the
 * shared egl table, opens a display and then creates the context on it. For the display, a
 * hardware device is tried first and the surfaceless platform is the fallback; either path sets
 * FDisplay and FPlatformName. Creation leaves the context unbound, so MakeCurrent has to run on
 * the drawing thread before any GL call. The destructor gives back the context but leaves the
 * display initialised.
 */
#include "gfx/opengl/EGLContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtl/Exceptions.h"

namespace Vexaris {

namespace {

// Finds AName as a whole word in a space-separated list; a null list holds nothing. A bare strstr
// would accept prefixes: "EGL_EXT_platform" occurs in "EGL_EXT_platform_device", but the character
// after it is '_', so the match is rejected and the search resumes behind it.
bool HasName(const char* AList, const char* AName) {
  if (!AList) return false;
  const std::size_t len = std::strlen(AName);
  for (const char* p = AList; (p = std::strstr(p, AName)) != nullptr; p += len) {
    const bool startOk = p == AList || p[-1] == ' ';
    const bool endOk = p[len] == '\0' || p[len] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

// An EGL display is one object per platform and native display, shared by everyone in the
// process (a window library may use the same one): it is initialised here and never terminated,
// since terminating it would pull it from under every other user.
bool InitializeDisplay(EGLDisplay ADisplay) {
  EGLint major = 0, minor = 0;
  return egl.eglInitialize(ADisplay, &major, &minor) == EGL_TRUE;
}

// eglGetError reports on the latest EGL call of this thread and resets the code, so call this
// before any other EGL function.
[[noreturn]] void RaiseEGLError(const char* ACall) {
  const EGLint code = egl.eglGetError ? egl.eglGetError() : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", ACall, static_cast<unsigned>(code));
  throw Exception(text);
}

}  // namespace

TEGLRenderingContext::TEGLRenderingContext(const TEGLContextSettings& ASettings) {
  LoadEGLDispatch();
  // Unlike gl, egl gets no throwing stubs: an entry that was not resolved stays null.
  if (!egl.eglInitialize || !egl.eglGetError || !egl.eglMakeCurrent || !egl.eglDestroyContext)
    throw Exception("EGL is not available");
  OpenDisplay();
  try {
    // Versioned contexts need EGL 1.5 or its create-context extension: the counterpart of the
    // attribute-taking context entry point of other window systems.
    const char* dispExt = egl.eglQueryString(FDisplay, EGL_EXTENSIONS);
    const char* version = egl.eglQueryString(FDisplay, EGL_VERSION);
    // Only the first three characters are compared: "1.4 ..." sorts below "1.5" and then needs the
    // extension.
    const bool versioned = HasName(dispExt, "EGL_KHR_create_context") ||
                           (version && std::strncmp(version, "1.5", 3) >= 0);
    if (!egl.eglCreateContext || !versioned)
      throw Exception(
          "Could not get function pointer adress for eglCreateContext - OpenGL 3.x and above not supported!");

    const EGLenum api = ASettings.UseESProfile ? EGL_OPENGL_ES_API : EGL_OPENGL_API;
    // The bound API is per-thread state that eglCreateContext reads, so this must come before it.
    if (!egl.eglBindAPI(api)) RaiseEGLError("eglBindAPI");

    // 24 and 32 bits give 8 per channel, 16 gives 16 / 3 = 5.
    const int channel = ASettings.ColorBits >= 24 ? 8 : ASettings.ColorBits / 3;
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                    ASettings.UseESProfile ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, channel, EGL_GREEN_SIZE, channel, EGL_BLUE_SIZE, channel,
                                    EGL_DEPTH_SIZE, ASettings.DepthBits, EGL_STENCIL_SIZE,
                                    ASettings.StencilBits, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, hence the separate test of count.
    if (!egl.eglChooseConfig(FDisplay, configAttribs, &config, 1, &count) || count < 1) {
      // Drawing goes to framebuffer objects only, so a context without a config serves as well.
      if (!HasName(dispExt, "EGL_KHR_no_config_context")) RaiseEGLError("eglChooseConfig");
      config = EGL_NO_CONFIG_KHR;
    }

    std::vector<EGLint> attribs = {EGL_CONTEXT_MAJOR_VERSION, ASettings.MajorVersion,
                                   EGL_CONTEXT_MINOR_VERSION, ASettings.MinorVersion};
    if (ASettings.UseESProfile) {
      // the version alone selects an ES context
    } else if (ASettings.ForwardCompatible) {
      // No profile mask is passed here, so EGL's default applies: the core profile from version
      // 3.2 on.
      attribs.insert(attribs.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
    } else {
      attribs.insert(attribs.end(),
                     {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
    }
    attribs.push_back(EGL_NONE);
    FContext = egl.eglCreateContext(FDisplay, config, EGL_NO_CONTEXT, attribs.data());
    if (FContext == EGL_NO_CONTEXT) throw EAbort("Could not create the desired OpenGL rendering context!");
  } catch (...) {
    // Creating the context is the last step of the block, so there is none to destroy here.
    FDisplay = EGL_NO_DISPLAY;
    throw;
  }
}

TEGLRenderingContext::~TEGLRenderingContext() {
  if (FDisplay == EGL_NO_DISPLAY) return;
  // EGL puts off destroying a context while it is current, so it is released first.
  if (IsCurrent()) egl.eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (FContext != EGL_NO_CONTEXT) egl.eglDestroyContext(FDisplay, FContext);
}

// Returns false instead of throwing, with FDisplay untouched, so that OpenDisplay can fall back.
bool TEGLRenderingContext::TryDeviceDisplay() {
  // The surfaceless platform is what the user asked for: no GPU probing then.
  const char* wanted = std::getenv("EGL_PLATFORM");
  if (wanted && std::strcmp(wanted, "surfaceless") == 0) return false;
  const char* clientExt = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasName(clientExt, "EGL_EXT_platform_device") || !egl.eglQueryDevicesEXT ||
      !egl.eglQueryDeviceStringEXT || !egl.eglGetPlatformDisplayEXT)
    return false;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!egl.eglQueryDevicesEXT(16, devices, &count)) return false;
  for (EGLint i = 0; i < count; ++i) {
    const char* devExt = egl.eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
    // Software devices and those without a DRM node are passed over.
    if (HasName(devExt, "EGL_MESA_device_software") || !HasName(devExt, "EGL_EXT_device_drm")) continue;
    EGLDisplay display = egl.eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    if (display == EGL_NO_DISPLAY) continue;
    if (!InitializeDisplay(display)) continue;
    FDisplay = display;
    FPlatformName = "device";
    return true;
  }
  return false;
}

void TEGLRenderingContext::OpenDisplay() {
  if (TryDeviceDisplay()) return;
  const char* clientExt = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasName(clientExt, "EGL_MESA_platform_surfaceless") || !egl.eglGetPlatformDisplayEXT)
    throw Exception("EGL surfaceless platform not available");
  FDisplay = egl.eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (FDisplay == EGL_NO_DISPLAY) RaiseEGLError("eglGetPlatformDisplayEXT");
  if (!InitializeDisplay(FDisplay)) {
    // No EGL call comes between, so the error raised is still that of eglInitialize.
    FDisplay = EGL_NO_DISPLAY;
    RaiseEGLError("eglInitialize");
  }
  FPlatformName = "surfaceless";
}

void TEGLRenderingContext::MakeCurrent() {
  if (!egl.eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext)) RaiseEGLError("eglMakeCurrent");
}

void TEGLRenderingContext::ReleaseCurrent() {
  // Another context current on this thread is left bound.
  if (IsCurrent()) egl.eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool TEGLRenderingContext::IsCurrent() const {
  return FContext != EGL_NO_CONTEXT && egl.eglGetCurrentContext && egl.eglGetCurrentContext() == FContext;
}

}  // namespace Vexaris
