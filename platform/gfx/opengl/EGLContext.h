#pragma once
// An OpenGL rendering context made through EGL without any window: on the GPU through EGL's
// device platform when one is present, otherwise on Mesa's surfaceless platform (software).
// The framework draws into framebuffer objects only, so no EGL surface is ever made.
#include <string>

#include "gfx/opengl/GLDispatch.h"

namespace Vexaris {

struct TEGLContextSettings {
  bool UseESProfile = false;
  int MajorVersion = 4;
  int MinorVersion = 3;
  bool ForwardCompatible = false;
  int ColorBits = 24;
  int DepthBits = 16;
  int StencilBits = 0;
};

class TEGLRenderingContext {
public:
  // Opens the display and creates the context; throws Exception (EAbort when the driver refuses
  // the requested version or profile). Nothing is current afterwards.
  explicit TEGLRenderingContext(const TEGLContextSettings& ASettings);
  ~TEGLRenderingContext();
  TEGLRenderingContext(const TEGLRenderingContext&) = delete;
  TEGLRenderingContext& operator=(const TEGLRenderingContext&) = delete;

  // Makes the context current on the calling thread (surfaceless); throws on failure.
  void MakeCurrent();
  void ReleaseCurrent();
  bool IsCurrent() const;

  EGLDisplay Display() const { return FDisplay; }
  EGLContext Handle() const { return FContext; }
  // "device" or "surfaceless".
  const std::string& PlatformName() const { return FPlatformName; }

private:
  void OpenDisplay();
  bool TryDeviceDisplay();

  EGLDisplay FDisplay = EGL_NO_DISPLAY;
  EGLContext FContext = EGL_NO_CONTEXT;
  std::string FPlatformName;
};

}  // namespace Vexaris
