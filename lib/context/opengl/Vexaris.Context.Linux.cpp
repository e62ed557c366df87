/*
 * Keeps the process on one shared EGL rendering context and builds the framebuffers that texture
 * contexts draw into. Opening is lazy: Valid, SharedRenderingContext and CreateFromWindow call
 * OpenSharedContext, which creates one TCustomContextLinux, hands it to the owning list, makes its
 * EGL context current and loads the GL entry points. TContextOpenGLLinux objects hold no EGL
 * context of their own and rely on the shared one. Closing takes the shared object out of the
 * list, and its destructor releases the context and unloads the entry points. Registration comes
 * first, as it sets the class objects of the other context units.
 */
#include "context/opengl/Vexaris.Context.Linux.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.Extension.OpenGL.h"
#include "context/opengl/Vexaris.Context.Memory.OpenGL.h"
#include "context/opengl/Vexaris.Context.Shader.OpenGL.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {

namespace {

const TContextOpenGLLinuxClass OpenGLLinuxClass;

// Owns the shared context objects; every change takes the lock.
std::mutex LinuxContextListLock;
// Closing a context leaves an empty entry behind, so a loop over the list must expect null
// pointers; they go away with the whole list in FreeContextList.
std::unique_ptr<std::vector<std::unique_ptr<TCustomContextLinux>>> LinuxContextList;
// Borrowed pointer: the list owns the object. The object's destructor sets this back to nullptr,
// which is what allows OpenSharedContext to open a new one.
TCustomContextLinux* SharedLinuxContext = nullptr;
TWindowHandle SharedContextWindow = nullptr;
// While true, OpenSharedContext returns at once, so a late caller during unregistration cannot
// bring the context back.
bool LinuxContextTeardown = false;

void AddToContextList(std::unique_ptr<TCustomContextLinux> AContext) {
  std::lock_guard lock(LinuxContextListLock);
  if (!LinuxContextList) LinuxContextList = std::make_unique<std::vector<std::unique_ptr<TCustomContextLinux>>>();
  LinuxContextList->push_back(std::move(AContext));
}

void RemoveFromContextList(TCustomContextLinux* AContext) {
  // Declared outside the locked block so that the object dies after the lock is released: its
  // destructor releases the EGL context and unloads the entry points, which should not happen with
  // the list locked.
  std::unique_ptr<TCustomContextLinux> removed;
  {
    std::lock_guard lock(LinuxContextListLock);
    if (!LinuxContextList) return;
    for (auto& entry : *LinuxContextList)
      if (entry.get() == AContext) {
        removed = std::move(entry);  // the entry stays, empty
        break;
      }
  }
}

void FreeContextList() {
  // Detached under the lock and freed after it, for the same reason as in RemoveFromContextList.
  // LinuxContextList is null afterwards, and AddToContextList makes a new list when one is needed.
  std::unique_ptr<std::vector<std::unique_ptr<TCustomContextLinux>>> list;
  {
    std::lock_guard lock(LinuxContextListLock);
    list = std::move(LinuxContextList);
  }
}

}  // namespace

const TContextOpenGLLinuxClass* ContextOpenGLLinux() { return &OpenGLLinuxClass; }

// Consulted for the names reported missing after loading. A function added here needs a guard at
// its callers, as glPushClientAttribDefaultEXT has in the DirectStateAccess test of
// PlatformSetPixelState.
bool IsOptionalGLEntry(TGLFunc AEntry) {
  // Extensions and later versions that the callers ask for before use.
  switch (AEntry) {
    case TGLFunc::glActiveStencilFaceEXT:
    case TGLFunc::glPushClientAttribDefaultEXT:
    case TGLFunc::glClearTexImage:
      return true;
    default:
      return false;
  }
}

// ---- class-level operations ----------------------------------------------------------------------

bool TCustomContextLinuxClass::Valid() const { throw Exception("Missing method: TCustomContextLinux.Valid()"); }

// Takes effect at the next opening, when the handle is copied into the shared object; a context
// already open keeps the window it had.
void TCustomContextLinuxClass::SetWindowHandle(TWindowHandle AHandle) { SharedContextWindow = AHandle; }

std::unique_ptr<TEGLRenderingContext> TCustomContextLinuxClass::CreateRenderingContext(
    TRenderingContextOptions /*AOptions*/, const TRenderingContextSettings& ASettings) {
  // Only the TEGLContextSettings part is passed on; AccumBits, AuxBuffers and Layer stop here.
  return std::make_unique<TEGLRenderingContext>(static_cast<const TEGLContextSettings&>(ASettings));
}

void TCustomContextLinuxClass::OpenSharedContext() const {
  if (LinuxContextTeardown || SharedLinuxContext) return;
  auto owned = std::make_unique<TCustomContextLinux>(&OpenGLLinuxClass);
  TCustomContextLinux* shared = owned.get();
  // Published before the context is made, so a nested call to OpenSharedContext returns at once
  // instead of recursing. The raw pointer stays good after the move below, since the list then
  // owns the same object.
  SharedLinuxContext = shared;
  AddToContextList(std::move(owned));
  try {
    shared->FWindow = SharedContextWindow;
    auto context = CreateRenderingContext(TRenderingContextOptions{TRenderingContextOption::DoubleBuffered},
                                          DefaultRenderingContextSettings);
    // Still held by the local pointer: if this throws, unwinding destroys the context and the
    // shared object's FContext stays null, which the handler below checks for.
    context->MakeCurrent();
    shared->FContext = std::move(context);
    if (LoadGLDispatch() > 0) {
      // An entry point the framework calls is missing: refuse the context instead of failing
      // later inside some unrelated call.
      std::string names;
      for (TGLFunc entry : MissingGLEntries()) {
        if (IsOptionalGLEntry(entry)) continue;
        names += (names.empty() ? "" : ", ") + std::string(GLFuncName(entry));
      }
      if (!names.empty()) throw EContext3DException("missing OpenGL entry points: " + names);
    }
    Log::d("OpenGL vendor: " + TVexarisContext::GetVendorName());
    Log::d("OpenGL renderer: " + TVexarisContext::GetRendererName());
    Log::d("OpenGL version: " + TVexarisContext::GetVersion());
    Log::d("OpenGL extensions: " + TVexarisContext::GetExtensionString());
    // Starts at 0 so that a failed query caches 0 and not an undefined value.
    GLint drawBuffers = 0;
    gl.glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    MaxDrawBuffersCache = drawBuffers;
  } catch (const std::exception& E) {
    // Nothing half-made stays current; the shared object stays without a context (so Valid is
    // False), as a failed opening is not retried until the shared context is closed.
    if (shared->FContext) shared->FContext->ReleaseCurrent();
    shared->FContext.reset();
    UnloadGLDispatch();
    RaiseInitializationException(shared, "Failed to initialize context: %s", {std::string(E.what())});
  }
}

void TCustomContextLinuxClass::CloseSharedContext() const {
  TCustomContextLinux* shared = SharedLinuxContext;
  if (!shared) return;
  // Programs belong to the context: they go while it is still current.
  if (shared->FContext && shared->FContext->IsCurrent()) TVexarisContext::ClearProgramList();
  // Runs the shared object's destructor, which clears SharedLinuxContext; a later
  // OpenSharedContext then starts afresh unless teardown has begun.
  RemoveFromContextList(shared);
}

void TCustomContextLinuxClass::PlatformSetPixelState(int AWidth, int /*AHeight*/, int ADepth, int ABytesPerPixel,
                                                     int APitch) const {
  if (TVexarisContext::DirectStateAccess() == 1000 || TVexarisContext::DirectStateAccess() == 2000)
    gl.glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
  else
    gl.glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  // Read after the push, so the recorded depth counts the entry just pushed.
  GLint depth = 0;
  gl.glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
  PixelStateDepth = depth;
  if (ADepth > 0 || APitch == AWidth * ABytesPerPixel || ABytesPerPixel != 4) {
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, not bytes: with a width of 100 and a pitch of 512 bytes
    // at 4 bytes per pixel, rows are 128 pixels apart. A pitch of 400 would be tightly packed and
    // take the branch above, where 0 means the width itself.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, APitch / ABytesPerPixel);
  }
}

bool TCustomContextLinuxClass::PlatformIsContextAvailable() const { return SharedRenderingContext() != nullptr; }

bool TCustomContextLinuxClass::PlatformTextureCompressionAllowed() const {
  TExtensions* extensions = GetExtensions();
  return extensions && extensions->GetExtension("GL_ARB_texture_compression");
}

TEGLRenderingContext* TCustomContextLinuxClass::SharedRenderingContext() {
  OpenGLLinuxClass.OpenSharedContext();
  return SharedLinuxContext ? SharedLinuxContext->FContext.get() : nullptr;
}

bool TContextOpenGLLinuxClass::Valid() const {
  OpenSharedContext();
  // A shared object whose opening failed has no context: nothing can be made with it.
  return SharedLinuxContext != nullptr && SharedLinuxContext->RenderingContext() != nullptr;
}

// ---- contexts ----------------------------------------------------------------------------------

TCustomContextLinux::~TCustomContextLinux() {
  // Window and texture contexts share this destructor; only the shared object may take down the
  // rendering context that the others still draw with.
  if (this != SharedLinuxContext) return;
  SharedLinuxContext = nullptr;
  if (FContext) {
    FContext->ReleaseCurrent();
    FContext.reset();
  }
  UnloadGLDispatch();
}

void TContextOpenGLLinux::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                           bool ADepthStencil) {
  FSupportMS = false;
  // Must be set before OpenSharedContext below, which copies it into the shared object if it has
  // to create one.
  SharedContextWindow = AParent;
  TCustomContextLinux::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
  OpenGLLinuxClass.OpenSharedContext();
}

void TContextOpenGLLinux::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  // The setting is honoured: a multisampled framebuffer is drawn into and resolved into the
  // texture (see DoCreateBuffer), where the driver has the samples.
  FSupportMS = AMultisample != TMultisample::None;
  TCustomContextLinux::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextOpenGLLinux::DoCreateBuffer() {
  // Without a shared rendering context or a texture there is nothing to attach, so no framebuffers
  // are made and no error is raised.
  if (!SharedLinuxContext || !SharedLinuxContext->RenderingContext() || !Texture()) return;
  FDefaultFrameBuf = FrameBufferObjectClass->Create(this, false, TMultisample::None, nullptr);
  FDefaultFrameBuf->AttachTexture(this, Texture(), TRenderTarget::Color_0);
  if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(Width(), Height());
  FTranslucentBuf = FrameBufferObjectClass->Create(this, false, TMultisample::None, nullptr);
  GLint maxSamples = 0;
  gl.glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const int samples = Multisample() == TMultisample::FourSamples ? 4 : Multisample() == TMultisample::TwoSamples ? 2 : 0;
  // A count above the driver's limit is not lowered: FourSamples with a maximum of 2 gives no
  // multisampled framebuffer, and drawing stays single-sampled.
  if (FSupportMS && samples > 0 && samples <= maxSamples) {
    // Drawn in place of the default framebuffer; its colour buffers follow the textures attached
    // there and are resolved into them when the drawing ends.
    FDefaultMSFrameBuf = FrameBufferObjectClass->Create(this, true, Multisample(), nullptr);
    if (FDepthStencil) FDefaultMSFrameBuf->CreateDepthBuffer(Width(), Height());
  }
  if (HasAnyErrors())
    throw EContext3DException(Format("error: cannot create render buffers %s", {ContextClassName()}));
}

// ---- unit initialisation -----------------------------------------------------------------------

void RegisterContextOpenGLLinux() {
  InitializeContextMemoryOpenGL();
  InitializeContextExtensionOpenGL();
  InitializeContextShaderOpenGL();
  InitializeContextTexturingOpenGL();
  InitializeContextBuffersOpenGL();
  // Allows opening again after an earlier unregistration set the flag.
  LinuxContextTeardown = false;
  Log::d("Registering Vexaris3D TContextOpenGLLinux context ...");
  TContextManager::RegisterContext(&OpenGLLinuxClass, true);
  Log::d("Vexaris3D TContextOpenGLLinux context registered");
}

void UnregisterContextOpenGLLinux() {
  Log::d("Unregistering Vexaris3D TContextOpenGLLinux context...");
  // Comes before the finalizers below, because clearing the program list needs the context and its
  // entry points still in place.
  OpenGLLinuxClass.CloseSharedContext();
  Log::d("Vexaris3D TContextOpenGLLinux context unregistered");
  // Set only after closing; from here on Valid and SharedRenderingContext can no longer create a
  // context.
  LinuxContextTeardown = true;
  TContextManager::UnregisterContext(&OpenGLLinuxClass);
  FreeContextList();
  // The units are finalized in the reverse of their initialization order.
  FinalizeContextBuffersOpenGL();
  FinalizeContextTexturingOpenGL();
  FinalizeContextShaderOpenGL();
  FinalizeContextExtensionOpenGL();
  FinalizeContextMemoryOpenGL();
}

}  // namespace Vexaris
