/*
 * Runs the rendering side of a context: platform queries, scene begin and end, the default
 * framebuffers, primitive draws and render passes. Class-level queries go to the current platform
 * class and fall back to neutral values without one. A scene holds the canvas lock, sets the
 * viewport and binds a default framebuffer if none is bound; ending it undoes this even after a
 * failure. Framebuffers and passes are tracked by raw pointers in stacks, so an object must leave
 * its stack before it is freed. Multisampled depth may be resolved late, just before a draw that
 * needs it.
 */
#include "context/Vexaris.Context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "context/Vexaris.Context.Internal.h"
#include "gfx/ContextConsts.h"
#include "rtl/CachedCast.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "ui/CanvasLock.h"

// Class-level queries, construction, scenes, framebuffers, drawing and render passes; the program
// registry and shader variables are in .Programs.cpp, states, blending, clip planes, lights,
// instancing and matrices in .States.cpp.

namespace Vexaris {

float DefaultNearPlane = 0.1f;
float DefaultFarPlane = 10000.0f;
// Read by RaiseShaderCompileException; when false, a failed compile is only logged, even if the
// caller asks for a raise.
bool RaiseShaderCompileErrors = true;
// When true, DoDrawPrimitives swallows an Exception instead of passing it on.
bool IsInDesignTime = false;
TBlendSetting DefaultBlending;
bool DefaultBlendingReady = false;
int MaxDrawBuffersCache = 0;
// 0 means the support has not been asked for since start or since FinalizeContextUnit.
std::uint8_t IndexBufferSupportCache = 0;
std::atomic<std::int64_t> DrawCallCount{0};
std::atomic<std::int64_t> DrawInstanceCount{0};
std::atomic<std::int64_t> DrawVertexCount{0};
std::atomic<std::int64_t> DrawIndexCount{0};

namespace {
std::unique_ptr<TExtensions> ExtensionsInstance;
}  // namespace

// Creates the shared instance on first use, which needs ExtensionsClass to be set by then. The
// result stays owned here and dangles after FinalizeContextUnit, so callers should ask again
// instead of keeping it.
TExtensions* GetExtensions() {
  if (!ExtensionsInstance) {
    if (!ExtensionsClass) RaiseAbstractError();
    ExtensionsInstance = ExtensionsClass->Create();
  }
  return ExtensionsInstance.get();
}

void FinalizeContextUnit() {
  TVexarisContext::ClearProgramList();
  ExtensionsInstance.reset();
  // Reset together with the instance, so the next support query goes through GetExtensions and
  // creates a new one.
  IndexBufferSupportCache = 0;
}

// ---- class object ---------------------------------------------------------------------------------

int TVexarisContextClass::MaxTextureSize() const { return PlatformMaxTextureSize(); }
int TVexarisContextClass::MaxLightCount() const { return PlatformMaxLightCount(); }
TContextStyles TVexarisContextClass::Style() const { return PlatformStyle(); }

TIndexBufferSupport TVexarisContextClass::GetIndexBufferSupport() const { return TVexarisContext::GetIndexBufferSupport(); }

// A null bitmap gives a null texture; otherwise the caller owns the new one.
std::unique_ptr<TTexture> TVexarisContextClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  std::unique_ptr<TVexarisTexture> T = TVexarisTexture::Create();
  T->Assign(ABitmap);
  return T;
}

// ---- class-level queries --------------------------------------------------------------------------

const TVexarisContextClass* TVexarisContext::PlatformClass() {
  // Looked up on each call, so a change of the default context class takes effect at once. Callers
  // treat null as having no platform.
  return CachedCast<const TVexarisContextClass>(TContextManager::DefaultContextClass());
}

bool TVexarisContext::Valid() {
  const auto* C = PlatformClass();
  return C && C->Valid();
}

// Each use defines one static query that forwards to the platform method of the same name with a
// Platform prefix: MaxTextureSize calls C->PlatformMaxTextureSize(). The last argument is the
// answer when there is no platform class.
#define VEXARIS_PLATFORM_QUERY(Type, Name, Default)  \
  Type TVexarisContext::Name() {                      \
    const auto* C = PlatformClass();                  \
    return C ? C->Platform##Name() : Default;         \
  }
VEXARIS_PLATFORM_QUERY(int, MaxTextureSize, 0)
VEXARIS_PLATFORM_QUERY(int, MaxTexture3DSize, 0)
VEXARIS_PLATFORM_QUERY(int, MaxTextureImageUnits, 0)
VEXARIS_PLATFORM_QUERY(int, MaxVertexShaderUniformBlocks, 0)
VEXARIS_PLATFORM_QUERY(int, MaxFragmentShaderUniformBlocks, 0)
VEXARIS_PLATFORM_QUERY(int, MaxUniformBlockSize, 0)
VEXARIS_PLATFORM_QUERY(int, MaxDrawBuffers, 0)
VEXARIS_PLATFORM_QUERY(int, MaxLightCount, 0)
VEXARIS_PLATFORM_QUERY(TContextStyles, Style, TContextStyles())
VEXARIS_PLATFORM_QUERY(bool, TextureCompressionAllowed, false)
VEXARIS_PLATFORM_QUERY(int, DirectStateAccess, 0)
VEXARIS_PLATFORM_QUERY(bool, IsContextAvailable, false)
VEXARIS_PLATFORM_QUERY(std::string, GetVendorName, std::string())
VEXARIS_PLATFORM_QUERY(std::string, GetRendererName, std::string())
VEXARIS_PLATFORM_QUERY(std::string, GetVersion, std::string())
VEXARIS_PLATFORM_QUERY(std::string, GetExtensionString, std::string())
VEXARIS_PLATFORM_QUERY(TContextShaderArch, GetShaderArch, TContextShaderArch::Undefined)
#undef VEXARIS_PLATFORM_QUERY

bool TVexarisContext::HasAnyErrors() {
  const auto* C = PlatformClass();
  return C && C->PlatformHasAnyErrors();
}

bool TVexarisContext::HasAnyErrors(std::intptr_t& AError) {
  // Cleared first, so the caller reads 0 and not an old code when there is no platform class.
  AError = 0;
  const auto* C = PlatformClass();
  return C && C->PlatformHasAnyErrors(AError);
}

void TVexarisContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, std::uint32_t ATextureKind,
                                            std::uint32_t AInternalFormat) {
  if (const auto* C = PlatformClass()) C->PlatformSetTextureFiltering(ATexture, AStyles, ATextureKind, AInternalFormat);
}

void TVexarisContext::SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) {
  if (const auto* C = PlatformClass()) C->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TVexarisContext::UnsetPixelState() {
  if (const auto* C = PlatformClass()) C->PlatformUnsetPixelState();
}

// Each counter is swapped on its own. A draw counted on another thread meanwhile can land in some
// counters before the reset and in others after it.
void TVexarisContext::ResetDrawCallDiagnostics() {
  DrawCallCount.exchange(0);
  DrawInstanceCount.exchange(0);
  DrawVertexCount.exchange(0);
  DrawIndexCount.exchange(0);
}

// The answer is always Int32; the cache only limits how often GetExtensions runs. The first call
// therefore has a side effect: it creates the extensions object and fails if no class is set.
TIndexBufferSupport TVexarisContext::GetIndexBufferSupport() {
  if (IndexBufferSupportCache == 0) {
    GetExtensions();
    IndexBufferSupportCache = static_cast<std::uint8_t>(TIndexBufferSupport::Int32);
  }
  return TIndexBufferSupport::Int32;
}

// ---- construction ---------------------------------------------------------------------------------

void TVexarisContext::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                       bool ADepthStencil) {
  FPointThreshold = 5.0f;
  FPointSizeMin = 1.0f;
  FPointSizeMax = 512.0f;
  TContext3D::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TVexarisContext::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  TContext3D::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
  FSmoothTargets = TSmoothTargets();
  // Checked after the inherited creation and before the passes and buffers are made, so neither is
  // set up for an invalid context.
  if (!Valid()) throw Exception("TVexarisContext.CreateFromTexture failed - invalid context");
  FPointThreshold = 5.0f;
  FPointSizeMin = 1.0f;
  FPointSizeMax = 512.0f;
  FPasses = std::make_unique<TRenderPasses>(this);
  if (Valid()) CreateBuffer();
}

void TVexarisContext::InitContext() {
  TContext3D::InitContext();
  // The defaults are copied here, so changing the globals later affects a context only when it is
  // initialized again. The planes are in place before TransformChanged is called.
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
  TransformChanged();
  FShaderLights.clear();
}

// The containers of raw pointers are emptied before their targets are destroyed: the framebuffer
// stack before the default buffers, and the pass stack, intermediate list and current pass before
// FPasses. Reversing this would leave dangling entries while the destructors run.
TVexarisContext::~TVexarisContext() {
  FFBOStack.clear();
  FRenderPassStack.reset();
  FIntermediatePasses.reset();
  FCurrentPass = nullptr;
  FPasses.reset();
  FInstanceVAO.reset();
  FShaderLights.clear();
  FDefaultMSFrameBuf.reset();
  FDefaultFrameBuf.reset();
  FTranslucentBuf.reset();
}

// ---- textures -------------------------------------------------------------------------------------

TTexture* TVexarisContext::GetCurrentTexture() const {
  // The framebuffer on top of the stack decides, even if it has no colour texture; FTexture counts
  // only when nothing is bound.
  if (!FFBOStack.empty() && FFBOStack.back()) return FFBOStack.back()->GetTextureByRenderTarget(TRenderTarget::Color_0);
  return FTexture;
}

TTexture* TVexarisContext::GetDefaultTexture() const {
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

TPoint TVexarisContext::CurrentRenderSize() const {
  // A texture already has its size in pixels, so FScale applies only to the context's own size. A
  // width of 101 at scale 1.5 is 151.5 and rounds to 152.
  if (TTexture* T = GetCurrentTexture()) return TPoint(T->Width(), T->Height());
  return TPoint(std::int32_t(std::lround(double(FWidth) * FScale)), std::int32_t(std::lround(double(FHeight) * FScale)));
}

// ---- scenes ---------------------------------------------------------------------------------------

bool TVexarisContext::BeginSceneRendering() {
  // Taken once for each call, nested ones included. On success it stays held until the matching
  // EndSceneRendering; the false return and the exception path each release it here. Call
  // EndSceneRendering only after a true result.
  TCanvasLock::Lock();
  try {
    // Only the outermost call starts the scene; nested calls just raise the count. The count goes
    // up after success, so a failed start leaves it at 0.
    if (FBeginSceneCount == 0) {
      // The states are saved when the global scene count is above 1, and popped again if this
      // scene fails to start, to keep pushes and pops paired.
      const bool Pushed = GlobalBeginSceneCount() > 1;
      if (Pushed) PushContextStates();
      bool Ok = false;
      try {
        Ok = DoBeginScene();
      } catch (...) {
        if (Pushed) PopContextStates();
        throw;
      }
      if (!Ok) {
        if (Pushed) PopContextStates();
        TCanvasLock::Unlock();
        return false;
      }
    }
    ++FBeginSceneCount;
    return true;
  } catch (...) {
    TCanvasLock::Unlock();
    throw;
  }
}

void TVexarisContext::EndSceneRendering() {
  TryFinally(
      [this] {
        // The inner scene ends only lower the count: from 2 to 1 nothing is finished, from 1 to 0
        // DoEndScene runs first. The count drops and the lock is released even if it throws.
        if (FBeginSceneCount == 1) DoEndScene();
      },
      [this] {
        if (FBeginSceneCount > 0) --FBeginSceneCount;
        TCanvasLock::Unlock();
      });
}

bool TVexarisContext::DoBeginScene() {
  if (!Valid()) return false;
  // The old viewport has to be stored before SetContextSize replaces it, because DoEndScene sets
  // it back.
  StorePreviousContextSize();
  const TPoint Size = CurrentRenderSize();
  SetContextSize(0, 0, Size.X, Size.Y);
  std::intptr_t Error = 0;
  if (HasAnyErrors(Error))
    RaiseContextException(this, "cannot begin rendering scene for %s: %d", {ContextClassName(), std::int64_t(Error)});
  if (!MayBeginScene()) return false;
  const bool Result = TContext3D::DoBeginScene();
  // A framebuffer the caller has already bound is left in place. The flag is set only if the bind
  // really put something on the stack, as BindDefaultBuffer does nothing without a buffer, so
  // DoEndScene unbinds only what was bound here.
  if (Result && FFBOStack.empty()) {
    BindDefaultBuffer();
    if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
  }
  return Result;
}

void TVexarisContext::DoEndScene() {
  // The framebuffer and the saved states are restored even when the error check raises.
  TryFinally(
      [this] {
        if (Valid()) {
          SetContextSize(FOldViewport);
          std::intptr_t Error = 0;
          if (HasAnyErrors(Error))
            RaiseContextException(this, "cannot end rendering scene for %s: %d",
                                  {ContextClassName(), std::int64_t(Error)});
        }
      },
      [this] {
        TryFinally(
            [this] {
              if (FDefaultBufferFallbackBind) {
                // Cleared before the unbind, so a failing unbind is not repeated at the end of the
                // next scene. The inherited end of scene runs either way.
                FDefaultBufferFallbackBind = false;
                if (!FFBOStack.empty()) UnbindDefaultBuffer();
              }
            },
            [this] { TContext3D::DoEndScene(); });
      });
}

// ---- framebuffers ---------------------------------------------------------------------------------

void TVexarisContext::BindDefaultBuffer() {
  // AttachTextureToDefaultBuffer changes only the single-sampled buffer, so the multisampled one
  // has to take over its colour targets before it is bound and drawn into.
  if (FDefaultMSFrameBuf && !FSingleSampledAhead) FDefaultMSFrameBuf->MatchColorTargets(FDefaultFrameBuf.get());
  if (TFrameBufferObject* F = DefaultBuffer()) F->Bind(this);
}

// Only the multisampled buffer needs a resolve; the single-sampled one is just unbound. With
// AResolveDepth false the depth stays behind, marked as due, until ResolveDefaultDepth or a later
// unbind brings it over.
void TVexarisContext::UnbindDefaultBuffer(bool AResolveDepth) {
  TFrameBufferObject* F = DefaultBuffer();
  if (!F) return;
  // What was drawn reaches the textures; the framebuffer is unbound whatever the resolve does.
  TryFinally(
      [this, F, AResolveDepth] {
        if (F != FDefaultMSFrameBuf.get()) return;
        FDepthResolveDue = FDepthResolveDue || !AResolveDepth;
        F->ResolveInto(FDefaultFrameBuf.get(), true, AResolveDepth);
        // Cleared only after the resolve returns, so if it throws, a depth resolve that was
        // already due stays due.
        if (AResolveDepth) FDepthResolveDue = false;
      },
      [this, F] { F->Unbind(this); });
}

void TVexarisContext::ResolveDefaultDepth() {
  if (!FDepthResolveDue) return;
  // Cleared before the resolve, so a failure here is not tried again on each following draw.
  FDepthResolveDue = false;
  if (FDefaultMSFrameBuf) FDefaultMSFrameBuf->ResolveInto(FDefaultFrameBuf.get(), false, true);
}

void TVexarisContext::DrawSingleSampled() {
  // Has no effect without a multisampled buffer. BindDefaultBuffer reads the flag at the next
  // bind; a buffer already bound is not switched. DoFreeBuffer clears it.
  if (FDefaultMSFrameBuf) FSingleSampledAhead = true;
}

TFrameBufferObject* TVexarisContext::GetCurrentlyBoundBuffer() const { return FFBOStack.empty() ? nullptr : FFBOStack.back(); }

// Only takes the entry off the stack and returns it, or null if the stack is empty; it does not
// call Unbind or hand over ownership.
TFrameBufferObject* TVexarisContext::PopFBO() {
  if (FFBOStack.empty()) return nullptr;
  TFrameBufferObject* F = FFBOStack.back();
  FFBOStack.pop_back();
  return F;
}

void TVexarisContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FDefaultFrameBuf) return;
  // A handle of 0 means the texture has not been created yet, so it is initialized before it is
  // attached.
  if (ATexture->Handle() == 0) ATexture->Initialize();
  FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TVexarisContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FTranslucentBuf) return;
  if (ATexture->Handle() == 0) ATexture->Initialize();
  FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

void TVexarisContext::LinkDepthBufferToTranslucentBuffer() {
  // The single-sampled depth, which a multisampled frame resolves into: the translucent
  // framebuffer's textures have one sample.
  TFrameBufferObject* Default = FDefaultFrameBuf.get();
  if (!FTranslucentBuf || !Default) return;
  TPoint Size = CurrentRenderSize();
  FTranslucentBuf->AttachDepthBuffer(Default->DepthBuf(), Size);
}

void TVexarisContext::DoResize() {
  // Without a valid context the buffers keep their old sizes.
  if (!Valid()) return;
  // Both default buffers keep the context's size, so a later switch between them fits.
  if (FDefaultMSFrameBuf) FDefaultMSFrameBuf->Resize(FWidth, FHeight);
  if (FDefaultFrameBuf) FDefaultFrameBuf->Resize(FWidth, FHeight);
  if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

void TVexarisContext::DoFreeBuffer() {
  // A freed framebuffer must not stay on the stack.
  auto Drop = [this](TFrameBufferObject* F) {
    // The same framebuffer may be on the stack more than once, so every entry for it is removed.
    // This must happen before the reset that destroys it.
    if (F) FFBOStack.erase(std::remove(FFBOStack.begin(), FFBOStack.end(), F), FFBOStack.end());
  };
  Drop(FDefaultMSFrameBuf.get());
  FDefaultMSFrameBuf.reset();
  // Both flags describe the multisampled buffer just freed; if they were kept, they would affect
  // the buffers created next.
  FSingleSampledAhead = false;
  FDepthResolveDue = false;
  Drop(FDefaultFrameBuf.get());
  FDefaultFrameBuf.reset();
  Drop(FTranslucentBuf.get());
  FTranslucentBuf.reset();
}

void TVexarisContext::DumpBitmapToFile(TBitmap* ABitmap, const std::string& AName) {
  if (!ABitmap) return;
  const auto Now = std::chrono::system_clock::now();
  const std::time_t T = std::chrono::system_clock::to_time_t(Now);
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
  std::tm Tm{};
  // The stamp is in UTC and ends in milliseconds: 07:08:09.045 gives "070809045". tm counts years
  // from 1900 and months from 0, hence the additions below. Two dumps with the same name within
  // one millisecond get the same file name.
  gmtime_r(&T, &Tm);
  char Stamp[40];
  std::snprintf(Stamp, sizeof(Stamp), "_%04d%02d%02d_%02d%02d%02d%03d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday,
                Tm.tm_hour, Tm.tm_min, Tm.tm_sec, int(Ms));
  ABitmap->SaveToFile(AName + Stamp + ".bmp");
}

// ---- drawing --------------------------------------------------------------------------------------

bool TVexarisContext::PassReplacesMaterials() const {
  // The controller must both ask for the replacement and have a shader. Without the shader check,
  // MaterialForDraw would drop the object's material with nothing to take its place.
  if (!FCurrentPass) return false;
  const IRenderPassController* C = FCurrentPass->Controller();
  return C && C->ReplacesObjectMaterials() && FCurrentPass->GetControllerShader();
}

TMaterial* TVexarisContext::MaterialForDraw(TMaterial* AMaterial) const {
  return PassReplacesMaterials() ? nullptr : AMaterial;
}

void TVexarisContext::BindMaterial(TMaterial* AMaterial) {
  if (!AMaterial) return;
  AMaterial->Apply(this);
  const std::string MVP = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection);
  // The material names the shader variable for each matrix; an empty name means it takes none, and
  // the matrix is not computed.
  if (!MVP.empty()) SetShaderVariable(MVP, CurrentModelViewProjectionMatrix(), false);
  const std::string MV = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelView);
  if (!MV.empty()) SetShaderVariable(MV, CurrentModelViewMatrix(), false);
  const std::string MVIT = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewInverseTranspose);
  // Normals need the inverse transpose to stay perpendicular to the surface under uneven scaling:
  // a scale of 2 along x turns into 0.5 for the normal's x.
  if (!MVIT.empty()) SetShaderVariable(MVIT, CurrentModelViewMatrix().Inverse().Transpose(), false);
}

void TVexarisContext::UnbindMaterial(TMaterial* AMaterial) {
  if (AMaterial) AMaterial->Reset(this);
}

void TVexarisContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                       int AIndexSize, int AIndexCount) {
  // One call can draw the same geometry several times: once with the current pass's material, or
  // with whatever is already applied if there is none, and once more for each intermediate pass
  // that has a shader.
  try {
    // The multisampled depth reaches the single-sampled one before the first draw there that
    // tests or writes depth (a screen quad does neither).
    if (FDepthResolveDue && GetCurrentlyBoundBuffer() != FDefaultMSFrameBuf.get() &&
        !(GetCurrentState(TContextState::csZTestOff) && GetCurrentState(TContextState::csZWriteOff)))
      ResolveDefaultDepth();
    TMaterial* PassMaterial = nullptr;
    if (FCurrentPass) {
      // An unsupported kind drops the whole call, the intermediate passes included.
      if (!FCurrentPass->IsPrimitivesKindSupported(AKind)) return;
      if (TMaterialSource* Source = FCurrentPass->GetControllerShader()) {
        PassMaterial = TMaterialSource::ValidMaterial(Source);
        // The handler runs before the material is bound, so values it sets on the material are
        // there when Apply is called.
        if (FCurrentPass->OnApplyMaterial()) FCurrentPass->OnApplyMaterial()(nullptr, PassMaterial);
        BindMaterial(PassMaterial);
      }
    }
    // Each material is unbound on every way out; a failing unbind after a good draw is reported.
    TryFinally(
        [&] {
          TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount,
                                       AIndexSize, AIndexCount);
          if (FIntermediatePasses)
            for (TRenderPass* Pass : *FIntermediatePasses) {
              // A null entry or a pass without a shader is skipped. Each pass's material is
              // unbound before the next one is bound, so they do not pile up.
              TMaterialSource* Source = Pass ? Pass->GetControllerShader() : nullptr;
              if (!Source) continue;
              TMaterial* M = TMaterialSource::ValidMaterial(Source);
              BindMaterial(M);
              TryFinally(
                  [&] {
                    TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize,
                                                 AVertexCount, AIndexSize, AIndexCount);
                  },
                  [&] { UnbindMaterial(M); });
            }
        },
        [&] { UnbindMaterial(PassMaterial); });
    // Checked after all materials are unbound, so an error raised by an unbind is reported here
    // too.
    if (HasAnyErrors()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoDrawPrimitives")});
    if (IsContextAvailable()) {
      ContextDetail::ActivateDefaultProgram();
    }
  } catch (const Exception&) {
    // Only Exception and its descendants are held back in design time; other types always
    // propagate.
    if (!IsInDesignTime) throw;
  }
}

// ---- render passes --------------------------------------------------------------------------------

void TVexarisContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext) {
  if (!APass || !APass->OnBeginRendering() || !ARenderContext) return;
  IRenderPassController* C = APass->Controller();
  // Both choices are members of the render context, so this binds a reference without copying the
  // callback; the context must outlive the pass.
  const TRenderListProc& Proc = (C && C->RenderProc() == TRenderPassRenderingProc::ListRendering)
                                    ? ARenderContext->ListRenderingProc
                                    : ARenderContext->DefaultRenderingProc;
  // EndScene is called only after a successful BeginScene, which is why this return comes before
  // the guarded block.
  if (!APass->BeginScene()) return;
  // The pass ends in every case; its own failure propagates (after the body's, which wins).
  TryFinally(
      [&] {
        // An iteration count of 0 still runs the pass once. The begin and end handlers surround
        // each iteration and receive its index from 0.
        const int Count = APass->GetIterations() == 0 ? 1 : APass->GetIterations();
        for (int I = 0; I < Count; ++I) {
          APass->OnBeginRendering()(this, I, APass);
          if (C->Method() == TRenderPassMethod::RenderListToFBO) {
            if (Proc) Proc(ARenderContext);
          } else {
            // Methods other than RenderListToFBO do not draw the list again; the controller gets
            // its own output texture and the context's full rectangle.
            C->RenderToContext(this, C->GetOutputTexture(), TRect(0, 0, FWidth, FHeight), TPoint(0, 0));
          }
          if (APass->OnEndRendering()) APass->OnEndRendering()(this, I, APass);
        }
      },
      [APass] { APass->EndScene(); });
}

bool TVexarisContext::RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext) {
  if (!ARenderContext || !FPasses || FPasses->Count() == 0) return false;
  // The passes to run are collected in a local list, so a handler that adds or removes passes does
  // not disturb the loop.
  std::vector<TRenderPass*> Passes;
  if (AType == TRenderPassType::Pre) Passes = FPasses->GetPreProcessingPasses();
  else if (AType == TRenderPassType::Post) Passes = FPasses->GetPostProcessingPasses();
  for (TRenderPass* P : Passes) ExecuteRenderPass(P, ARenderContext);
  // True means that the context has passes at all, not that one of the requested type ran.
  return true;
}

// The top of the stack and FCurrentPass move together. After begin A, begin B and end, A is
// current again. The stack holds plain pointers and does not own the passes.
void TVexarisContext::BeginRenderPass(TRenderPass* APass) {
  if (!FRenderPassStack) FRenderPassStack = std::make_unique<std::vector<TRenderPass*>>();
  FRenderPassStack->push_back(APass);
  FCurrentPass = APass;
}

void TVexarisContext::EndRenderPass() {
  if (FRenderPassStack && !FRenderPassStack->empty()) FRenderPassStack->pop_back();
  // Ending the last pass, or one that was never begun, leaves no current pass.
  FCurrentPass = (FRenderPassStack && !FRenderPassStack->empty()) ? FRenderPassStack->back() : nullptr;
}

void TVexarisContext::AddIntermediatePass(TRenderPass* APass) {
  if (!FIntermediatePasses) FIntermediatePasses = std::make_unique<std::vector<TRenderPass*>>();
  // A pass is listed once, however often it is added; a second entry would draw every primitive an
  // extra time with the same material.
  if (std::find(FIntermediatePasses->begin(), FIntermediatePasses->end(), APass) == FIntermediatePasses->end())
    FIntermediatePasses->push_back(APass);
}

void TVexarisContext::RemoveIntermediatePass(TRenderPass* APass) {
  if (!FIntermediatePasses) return;
  FIntermediatePasses->erase(std::remove(FIntermediatePasses->begin(), FIntermediatePasses->end(), APass),
                             FIntermediatePasses->end());
}

// Afterwards the intermediate list, the stack and FCurrentPass no longer refer to APass, so it can
// be destroyed without leaving dangling pointers in them. Every stack entry goes, as a pass may be
// nested in itself, and the current pass falls back to the new top or to null.
void TVexarisContext::ForgetRenderPass(TRenderPass* APass) {
  RemoveIntermediatePass(APass);
  if (FRenderPassStack)
    FRenderPassStack->erase(std::remove(FRenderPassStack->begin(), FRenderPassStack->end(), APass),
                            FRenderPassStack->end());
  if (FCurrentPass == APass)
    FCurrentPass = (FRenderPassStack && !FRenderPassStack->empty()) ? FRenderPassStack->back() : nullptr;
}

}  // namespace Vexaris
