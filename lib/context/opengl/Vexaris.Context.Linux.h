#pragma once
// Binds the OpenGL context to Linux: one OpenGL 4.3 compatibility-profile context per process,
// made through EGL without a window (the viewport copies its image into a bitmap and never swaps
// buffers), current on the thread that first needs it. TContextOpenGLLinux is the default 3D
// context class, so every 3D context of the program draws with that one rendering context.
#include <memory>
#include <string>

#include "context/opengl/Vexaris.Context.GLES.h"
#include "gfx/opengl/EGLContext.h"
#include "rtl/EnumSet.h"

namespace Vexaris {

// What EGL is asked for, plus fields kept for callers that set them; EGL has no use for those.
struct TRenderingContextSettings : TEGLContextSettings {
  int AccumBits = 0;
  int AuxBuffers = 0;
  int Layer = 0;
};
// OpenGL 4.3 compatibility profile, 24-bit colour, 16-bit depth, no stencil.
inline constexpr TRenderingContextSettings DefaultRenderingContextSettings{};

enum class TRenderingContextOption : std::uint8_t { DoubleBuffered, SupportGDI, Stereo };
using TRenderingContextOptions = TEnumSet<TRenderingContextOption, 3>;

class TCustomContextLinux;

class TCustomContextLinuxClass : public TVexarisContextOpenGLESClass {
public:
  std::string ClassName() const override { return "TCustomContextLinux"; }
  // Never to be asked of the base class.
  bool Valid() const override;
  void OpenSharedContext() const override;
  void CloseSharedContext() const override;
  void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) const override;
  bool PlatformIsContextAvailable() const override;
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  int PlatformMaxLightCount() const override { return 32; }
  TContextStyles PlatformStyle() const override { return TContextStyles{TContextStyle::RenderTargetFlipped}; }
  bool PlatformTextureCompressionAllowed() const override;

  // The window the shared context is made for (kept for the viewport; EGL needs none).
  static void SetWindowHandle(TWindowHandle AHandle);
  // Opens the shared context when needed; nullptr when there is none.
  static TEGLRenderingContext* SharedRenderingContext();
  // The EGL context made with ASettings (not current afterwards). AOptions has no meaning here:
  // no window surface is ever made.
  static std::unique_ptr<TEGLRenderingContext> CreateRenderingContext(TRenderingContextOptions AOptions,
                                                                      const TRenderingContextSettings& ASettings);
};

class TCustomContextLinux : public TVexarisContextOpenGLES {
public:
  explicit TCustomContextLinux(TContextClass AClass) : TVexarisContextOpenGLES(AClass) {}
  ~TCustomContextLinux() override;

  TEGLRenderingContext* RenderingContext() const { return FContext.get(); }

protected:
  void DoCreateBuffer() override {}
  void DoSetScissorRect(const TRect&) override {}

private:
  friend class TCustomContextLinuxClass;
  TWindowHandle FWindow = nullptr;
  std::unique_ptr<TEGLRenderingContext> FContext;
};

class TContextOpenGLLinux : public TCustomContextLinux {
public:
  using TCustomContextLinux::TCustomContextLinux;

  void CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                        bool ADepthStencil) override;
  // With AMultisample above None, drawing goes to a multisampled framebuffer that is resolved
  // into the texture.
  void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;

protected:
  // Texture contexts get their default framebuffer (the texture as colour 0, a depth buffer when
  // asked), a translucent framebuffer and, when multisampled, the multisampled framebuffer.
  void DoCreateBuffer() override;
};

class TContextOpenGLLinuxClass : public TContextClassOf<TContextOpenGLLinux, TCustomContextLinuxClass> {
public:
  std::string ClassName() const override { return "TContextOpenGLLinux"; }
  // Opens the shared context; True when it exists.
  bool Valid() const override;
};

// The class object registered with the context manager.
const TContextOpenGLLinuxClass* ContextOpenGLLinux();

// Entry points a driver may lack without the shared context being refused.
bool IsOptionalGLEntry(TGLFunc AEntry);

// Unit initialisation: sets the OpenGL classes of every context unit and registers
// TContextOpenGLLinux as the default context class. Finalisation undoes it, closing the shared
// context; no shared context is made after it.
void RegisterContextOpenGLLinux();
void UnregisterContextOpenGLLinux();

}  // namespace Vexaris
