#pragma once
// Renderers: the object through which a viewport or a render-pass controller draws a frame into
// an offscreen "shared" context that renders into the renderer's own composite texture.
//
// Construction has two steps, because the owner-dependent part (making the shared context) must
// dispatch to the most derived class: the C++ constructor only sets the defaults, then
// AfterConstruction makes the shared context when the owner is a viewport or a pass controller.
// TRenderer::New does both.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Buffers.h"
#include "context/Vexaris.Context.Rendering.h"
#include "context/Vexaris.Context.Texturing.h"
#include "gfx/Context3D.h"
#include "rtl/Colors.h"
#include "rtl/Components.h"
#include "rtl/EnumSet.h"
#include "rtl/Matrix.h"
#include "rtl/Types.h"

namespace Vexaris {

class TRenderer;
class TVexarisContext;
class TVexarisRenderPassController;

enum class TRendererType : std::uint8_t { ForwardRenderer, LegacyRenderer };
VEXARIS_ENUM_NAMES(TRendererType, "ForwardRenderer", "LegacyRenderer");
enum class TRendererFlag : std::uint8_t { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };
using TRendererFlags = TEnumSet<TRendererFlag, 4>;

// Supplies a composite texture of the caller's own kind; leaving ATexture empty keeps the default.
using TOnRendererCreateCompositeTexture =
    std::function<void(TObject* ASender, const TPoint& ASize, float AScale, std::unique_ptr<TVexarisTextureBitmap>& ATexture)>;

// The most memory a viewport's frame targets may take, and the bytes one pixel of them takes:
// the G-buffer, depth, the composite, FXAA and read-back images (72) and, per sample of a
// multisampled frame, its colour targets and depth (34).
constexpr std::int64_t RendererMemoryBudget = std::int64_t(2) << 30;
constexpr int RendererBytesPerPixel = 72;
constexpr int RendererBytesPerSample = 34;

// ASize made to fit what the default context supports per side and RendererMemoryBudget for a
// frame of AMultisample, keeping its proportions; a size that has to shrink is logged (AWho
// names the caller) and the smaller one returned, so the frame goes on.
TPoint CapRendererSize(const TPoint& ASize, TMultisample AMultisample, const std::string& AWho);

// What renderers and render passes need of the viewport that shows them. The viewport component
// implements it; renderers and pass controllers find it by casting their owner or parent.
class IRenderPassViewport {
public:
  virtual ~IRenderPassViewport() = default;
  virtual TComponent* ViewportComponent() = 0;
  virtual float ViewportWidth() const = 0;
  virtual float ViewportHeight() const = 0;
  virtual float ViewportScale() const = 0;
  virtual TAlphaColor ViewportColor() const = 0;
  // The context the viewport draws its frame with (nullptr before it has one).
  virtual TContext3D* ViewportContext() const = 0;
  virtual TRenderer* CurrentRenderer() const = 0;
  virtual void SetCurrentRenderer(TRenderer* ARenderer) = 0;
  virtual TRenderer* MainPassRenderer() const = 0;
  // The current camera: its view matrix and vertical angle of view in degrees; false without one.
  virtual bool CurrentCamera(TMatrix3D& AMatrix, float& AAngleOfView) const = 0;
  // The design camera the viewport makes for itself (a viewport read from a form makes its own);
  // nullptr when it has none.
  virtual const TComponent* OwnDesignCamera() const { return nullptr; }
  virtual void AddRenderPass(TVexarisRenderPassController* APass) = 0;
  virtual void RemoveRenderPass(TVexarisRenderPassController* APass) = 0;
  virtual void UpdateRenderPasses() = 0;
  virtual void ApplyLightSettings(TContext3D* AContext) = 0;
  // The world boxes of what APass draws of the scene, one per object: the visible objects of the
  // rendering list it does not leave out, sky boxes, lights, cameras and dummies not counted.
  // False when there is nothing, or the viewport cannot tell.
  virtual bool PassSceneBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>& ABoxes) {
    (void)APass;
    (void)ABoxes;
    return false;
  }
  // What APass draws (ACasters, as PassSceneBoxes) and every visible object (AReceivers, as
  // PassSceneBoxes without a pass) in one walk; false, with both empty, when APass draws nothing.
  virtual bool PassCasterAndReceiverBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>& ACasters,
                                          std::vector<TBoundingBox>& AReceivers) {
    AReceivers.clear();
    if (!PassSceneBoxes(APass, ACasters)) {
      ACasters.clear();
      return false;
    }
    PassSceneBoxes(nullptr, AReceivers);
    return true;
  }
};

class TRenderer : public TObject {
public:
  TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
            TOnRendererCreateCompositeTexture ACompositeTextureEvent);
  ~TRenderer() override;
  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  // The two construction steps in one.
  template <class T>
  static std::unique_ptr<T> New(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags = {},
                                TOnRendererCreateCompositeTexture AEvent = nullptr) {
    std::unique_ptr<T> R(new T(AId, AOwner, AFlags, std::move(AEvent)));
    R->AfterConstruction();
    return R;
  }
  // Makes the shared context when the owner is a viewport or a render-pass controller.
  virtual void AfterConstruction();

  const std::string& Id() const { return FId; }
  TRendererFlags Flags() const { return FFlags; }
  TMultisample Multisample() const { return FMultisample; }
  TContext3D* SharedContext() const { return FSharedContext.get(); }
  TVexarisTextureBitmap* CompositeTexture() const { return FCompositeTexture.get(); }
  TRenderTargets RenderTargets() const { return FRenderTargets; }
  void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
  TComponent* Owner() const { return FOwner; }
  void SetOwner(TComponent* AValue) { FOwner = AValue; }
  TRenderer* AttachedRenderer() const { return FAttachedRenderer; }
  void SetAttachedRenderer(TRenderer* AValue) { FAttachedRenderer = AValue; }
  const TOnRendererCreateCompositeTexture& OnCreateCompositeTexture() const { return FOnCreateCompositeTexture; }
  void SetOnCreateCompositeTexture(TOnRendererCreateCompositeTexture AValue) { FOnCreateCompositeTexture = std::move(AValue); }
  const TPoint& Size() const { return FSize; }
  float Scale() const { return FScale; }
  const TAlphaColorF& Color() const { return FColor; }
  TFrameBufferObject* DefaultFrameBuf() const;
  TFrameBufferObject* TranslucentBuf() const;
  // The shared context as a framework context, or nullptr.
  TVexarisContext* VexarisContext() const;

  void Resize(const TPoint& ASize, float AScale) { DoResize(ASize, AScale); }
  virtual void SetSize(const TPoint& Value);
  virtual void SetScale(float Value);
  virtual void SetColor(const TAlphaColorF& Value);

  virtual void Apply();
  virtual void Reset();
  virtual void BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView);
  virtual void EndMainRenderPass();
  virtual bool BeginOpaqueRendering();
  virtual void EndOpaqueRendering();
  virtual bool BeginTranslucentRendering();
  virtual void EndTranslucentRendering();

protected:
  virtual void DoResize(const TPoint& ASize, float AScale);
  virtual void CreateSharedContext();
  // Returns the platform texture of the composite texture.
  virtual TTexture* CreateCompositeTexture();
  virtual void CreateResources();
  virtual void ReleaseResources(bool ADestroying);
  virtual void BindRenderTargets() {}
  // The render targets this frame draws: those something reads.
  virtual TRenderTargets FrameTargets() const { return FRenderTargets; }
  // Those of them the opaque stage draws.
  virtual TRenderTargets OpaqueTargets() const { return FrameTargets(); }
  // Frees the shared context before the texture it renders into.
  void FreeSharedContextAndTexture();
  // Begin/End pairs of the context's scene bracket, recorded so that an End after a failed Begin
  // does not end a scene it never began.
  bool BeginScene(bool& AOpen);
  void EndScene(bool& AOpen);

  std::string FId;
  TRendererFlags FFlags;
  // Only a viewport's renderer multisamples (it sets its own); a pass draws screen quads.
  TMultisample FMultisample = TMultisample::None;
  std::unique_ptr<TContext3D> FSharedContext;
  TRenderTargets FRenderTargets{TRenderTarget::Color_0};
  std::unique_ptr<TVexarisTextureBitmap> FCompositeTexture;
  TComponent* FOwner = nullptr;
  TPoint FSize{64, 64};
  float FScale = 1.0f;
  TAlphaColorF FColor{};
  TRenderer* FAttachedRenderer = nullptr;
  TOnRendererCreateCompositeTexture FOnCreateCompositeTexture;
  bool FMainOpen = false;
  bool FOpaqueOpen = false;
  bool FTranslucentOpen = false;
};

// Draws opaque and translucent objects straight into the composite texture (one colour target).
class TLegacyRenderer : public TRenderer {
public:
  using TRenderer::TRenderer;
  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;
};

// Renders deferred into a G-buffer of five colour targets and composes the frame with render
// passes of its own (emissive blur, deferred composite, FXAA; voxel global illumination).
class TCompositeRenderer : public TRenderer {
public:
  TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent);
  ~TCompositeRenderer() override;

  TTexture* AlbedoTexture() const { return FAlbedoTexture.get(); }
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture.get(); }
  TTexture* AlphaTexture() const { return FAlphaTexture.get(); }
  // Taking the position or normals target asks for it: from then on every frame fills it, whether
  // or not global illumination reads it.
  TTexture* PositionTexture() const {
    FAskedTargets.Include(TRenderTarget::Color_2);
    return FPositionTexture.get();
  }
  TTexture* NormalsTexture() const {
    FAskedTargets.Include(TRenderTarget::Color_3);
    return FNormalsTexture.get();
  }
  TTexture* EmissiveTexture() const { return FEmissiveTexture.get(); }
  TVexarisRenderPassController* EmissiveBlurCtrl() const { return FEmissiveBlurCtrl; }
  TVexarisRenderPassController* GlobalIllumCtrl() const { return FGlobalIllumCtrl; }
  TVexarisRenderPassController* GlobalIllumBlurCtrl() const { return FGlobalIllumBlurCtrl; }
  TVexarisRenderPassController* VoxelizeCtrl() const { return FVoxelizeCtrl; }
  TVexarisRenderPassController* DeferredCompositeCtrl() const { return FDeferredCompositeCtrl; }
  TVexarisRenderPassController* FXAACtrl() const { return FFXAACtrl; }

  float TranslucentDistance() const { return FTranslucentDistance; }
  virtual void SetTranslucentDistance(float Value);
  const TPoint3D& Saturation() const { return FSaturation; }
  virtual void SetSaturation(const TPoint3D& Value);
  int EmissiveBlur() const { return FEmissiveBlur; }
  virtual void SetEmissiveBlur(int Value);
  int GlobalIllumDetail() const { return FGlobalIllumDetail; }
  virtual void SetGlobalIllumDetail(int Value);
  float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  virtual void SetGlobalIllumSoftness(float Value);
  float ShadowStrength() const { return FShadowStrength; }
  virtual void SetShadowStrength(float Value);
  float ReflectionStrength() const { return FReflectionStrength; }
  virtual void SetReflectionStrength(float Value);
  int FXAA() const { return FXAASteps; }
  virtual void SetFXAA(int Value);

  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;

  // The part of the screen this frame's stages drew, in device coordinates (-1 .. 1, y up, Top
  // the lower edge), from a caller that drew every object itself and knows where each went; empty
  // when nothing was drawn. It serves the next composition only, which then composes that part
  // and fills the rest with the value an untouched pixel composes to. Without it the whole screen
  // is composed.
  void SetDrawnRegionHint(const TRectF& ARegion);
  // On: every frame is composed over the whole screen, whatever the hint.
  bool ComposeWholeScreen() const { return FComposeWholeScreen; }
  void SetComposeWholeScreen(bool Value) { FComposeWholeScreen = Value; }

  // Composes the frame after the translucent stage.
  virtual void Composite(PRenderContext ARenderContext);
  virtual TTexture* RenderEmissiveBlur(PRenderContext ARenderContext);
  virtual void RenderGlobalIllumination(PRenderContext ARenderContext);
  virtual void RenderFXAA(PRenderContext ARenderContext);

protected:
  void DoResize(const TPoint& ASize, float AScale) override;
  void CreateSharedContext() override;
  void CreateResources() override;
  void ReleaseResources(bool ADestroying) override;
  // The G-buffer targets read this frame: albedo, alpha and emissive by the composition, position
  // and normals by global illumination or a caller who took them. Without a composition the
  // caller reads them all.
  TRenderTargets FrameTargets() const override;
  // Not the alpha target: the translucent stage clears it before it fills it, so nothing ever
  // reads what the opaque stage would leave there.
  TRenderTargets OpaqueTargets() const override;
  virtual void CreateDeferredCompositeCtrl();
  virtual void CreateEmissiveBlurCtrl();
  virtual void CreateGlobalIllumCtrls();
  virtual void CreateFXAACtrl();
  virtual void FreeDeferredCompositeCtrl(bool ADestroying);
  virtual void FreeEmissiveBlurCtrl(bool ADestroying);
  virtual void FreeGlobalIllumCtrls(bool ADestroying);
  virtual void FreeFXAACtrl(bool ADestroying);

  // The viewport the embedded passes render for: the owner, or the owner pass's viewport.
  IRenderPassViewport* PassViewport() const;
  // Frees a pass instance, then (unless ADestroying) unlinks and frees its controller.
  void FreeCtrl(TVexarisRenderPassController*& ACtrl, std::unique_ptr<TRenderPass>& APass, bool ADestroying);
  TRenderPass* Instance(TVexarisRenderPassController* ACtrl, std::unique_ptr<TRenderPass>& APass);
  std::string PassName(const char* ASuffix) const;
  // The voxel size of the current detail level under the shared context's 3D texture limit.
  int VoxelSizeForDetail() const;

  std::unique_ptr<TVexarisTexture> FAlbedoTexture;
  std::unique_ptr<TVexarisTexture> FTranslucentAlbedoTexture;
  std::unique_ptr<TVexarisTexture> FAlphaTexture;
  std::unique_ptr<TVexarisTexture> FPositionTexture;
  std::unique_ptr<TVexarisTexture> FNormalsTexture;
  std::unique_ptr<TVexarisTexture> FEmissiveTexture;
  TVexarisRenderPassController* FVoxelizeCtrl = nullptr;
  std::unique_ptr<TRenderPass> FVoxelizePass;
  TVexarisRenderPassController* FGlobalIllumCtrl = nullptr;
  std::unique_ptr<TRenderPass> FGlobalIllumPass;
  TVexarisRenderPassController* FGlobalIllumBlurCtrl = nullptr;
  std::unique_ptr<TRenderPass> FGlobalIllumBlurPass;
  TVexarisRenderPassController* FEmissiveBlurCtrl = nullptr;
  std::unique_ptr<TRenderPass> FEmissiveBlurPass;
  TVexarisRenderPassController* FDeferredCompositeCtrl = nullptr;
  std::unique_ptr<TRenderPass> FDeferredCompositePass;
  TVexarisRenderPassController* FFXAACtrl = nullptr;
  std::unique_ptr<TRenderPass> FFXAAPass;
  float FTranslucentDistance = 10.0f;
  TPoint3D FSaturation{0, 0, 0};
  int FEmissiveBlur = 0;
  int FGlobalIllumDetail = 0;
  float FGlobalIllumSoftness = 1.0f;
  float FShadowStrength = 0.4f;
  float FReflectionStrength = 0.0f;
  int FXAASteps = 1;
  // Whether this frame's global-illumination passes drew, so that the composite may read them.
  bool FGlobalIllumRendered = false;
  // Position and normals targets a caller took through their accessors.
  mutable TRenderTargets FAskedTargets;
  bool FComposeWholeScreen = false;
  // The hint for the next composition, and whether both stages cleared their targets since the
  // last one (only then does an untouched pixel hold the clear values).
  bool FRegionHinted = false;
  TRectF FRegionHint;
  bool FOpaqueCleared = false;
  bool FTranslucentCleared = false;
  // Limits the composition to the hinted part of the screen when the rest composes to one value.
  void LimitComposition(TVexarisRenderPassController* APass, bool AHinted, TTexture* AEmissive);
};

class TForwardRenderer : public TCompositeRenderer {
public:
  TForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                   TOnRendererCreateCompositeTexture ACompositeTextureEvent);

protected:
  void BindRenderTargets() override;
};

// A renderer of the given kind, made in both construction steps; nullptr for an unknown kind.
std::unique_ptr<TRenderer> CreateRendererOfType(TRendererType AType, const std::string& AId, TComponent* AOwner,
                                                TRendererFlags AFlags, TOnRendererCreateCompositeTexture AEvent);

}  // namespace Vexaris
