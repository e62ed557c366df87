#pragma once
// The 2D control that hosts a 3D scene on a form: its 3D children are the scene, it owns the
// renderer that draws them into an offscreen texture, copies each frame into a bitmap and draws
// that bitmap when the form paints. Frames come from the paint, or from a timer thread at a
// fixed rate. It also relates screen points to the scene (picking, projection, screenshots).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Frustum.h"
#include "context/Vexaris.Context.Rendering.h"
#include "gfx/Controls3D.h"
#include "gfx/Material.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Clock.h"
#include "scene/Vexaris.Camera.h"
#include "ui/Controls.h"
#include "ui/Timer.h"

namespace Vexaris {

class TVexarisTimer;

// Frame and paint counters of a viewport.
struct TRenderingDiagnostics {
  TStopwatch FrameTimeWatch;
  TStopwatch DrawCycleWatch;
  bool Enabled = false;
  std::int64_t TotalFrames = 0;
  std::int64_t TotalFrameTimeInMS = 0;
  std::int64_t TotalFrameTimeInTicks = 0;
  std::int64_t MeasureFrameCount = 0;
  std::int64_t MeasureFrameTimeInMS = 0;
  std::int64_t MeasureFrameTicks = 0;
  std::int64_t AverageFrameTimeClip = 30;
  float AverageFrameTime = 0;
  float AverageFrameTicks = 0;
  float AverageFramesPerSecond = 0;
  std::int64_t DrawCycles = 0;
  std::int64_t DrawCycleTimeInMS = 0;
  std::int64_t DrawCycleTimeInTicks = 0;
  std::int64_t MeasureDrawCycles = 0;
  std::int64_t MeasureDrawCycleTimeInMS = 0;
  std::int64_t MeasureDrawCycleTicks = 0;
  std::int64_t AverageDrawCycleClip = 1000;
  float AverageDrawCycleTime = 0;
  float AverageDrawCycleTicks = 0;
  std::int64_t DrawCalls = 0;
  std::int64_t DrawInstances = 0;
  std::int64_t TotalVertexCount = 0;
  std::int64_t TotalIndexCount = 0;
  int RenderPasses = 0;
  int RenderListSize = 0;
  int RenderedObjects = 0;
  double PaintingTime = 0;
  int PaintingCycles = 0;
  double PaintingFPS = 0;
  int DisplayRefreshRate = 0;

  static TRenderingDiagnostics Create(bool AEnabled);
  // The overlay text: one "Name: value" line per counter, CR LF between lines.
  std::string Text() const;
};

// The one culling rule of the frame.
class TVexarisRenderingHelper {
public:
  static bool Renderable(TControl3D* ACtrl, const TVexarisFrustum& AFrustum, TComponentState AComponentState,
                         TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility);
  static void UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState, TBoundingBox& ASceneBounds);
};

class TVexarisViewport : public TControl, public IViewport3D, public IRenderPassViewport, public IVexarisMouseEvents {
public:
  // Raises "owner component not set" without owner.
  explicit TVexarisViewport(TComponent* AOwner);
  ~TVexarisViewport() override;
  // What a new viewport makes beyond its size (its camera controller, render passes and their
  // targets), charged to a form read that makes one.
  static constexpr std::uint64_t ViewportBytes = std::uint64_t(2) << 20;
  std::uint64_t FormReadCharge() const override { return ViewportBytes; }

  // The display frequency in Hz that the frame-rate step uses with VSync (0 when unknown).
  // Linux has no single display mode to ask; SDL's desktop mode is used where video runs.
  static std::function<int()> DisplayFrequencyQuery;

  // ---- published properties ----
  TPosition3D& DesignPosition() { return *FDesignPosition; }
  TPosition3D& DesignRotationAngle() { return *FDesignRotationAngle; }
  TRendererType RendererType() const { return FRendererType; }
  void SetRendererType(TRendererType AValue);
  bool ManualRendering() const { return FManualRendering; }
  void SetManualRendering(bool AValue) { FManualRendering = AValue; }
  bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
  virtual void SetUseFixedFrameRate(bool AValue);
  int FixedFrameRate() const { return FFixedFrameRate; }
  // Raises "fixed frame rate must be positive" for 0 or less.
  void SetFixedFrameRate(int AValue);
  int FrameRateStep() const { return FFrameRateStep; }
  bool FrustumCulling() const { return FFrustumCulling; }
  void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
  bool HighRes() const { return FHighRes; }
  void SetHighRes(bool AValue);
  bool VSync() const { return FVSync; }
  void SetVSync(bool AValue);
  float NearPlane() const { return FNearPlane; }
  void SetNearPlane(float AValue);
  float FarPlane() const { return FFarPlane; }
  void SetFarPlane(float AValue);
  virtual bool GetFog() const { return FFog.Enabled; }
  virtual void SetFog(bool AValue);
  virtual std::uint8_t GetFogMode() const { return FFog.Mode; }
  virtual void SetFogMode(std::uint8_t AValue);
  virtual float GetFogDensity() const { return FFog.Density; }
  virtual void SetFogDensity(float AValue);
  virtual float GetFogStart() const { return FFog.FogStart; }
  virtual void SetFogStart(float AValue);
  virtual float GetFogEnd() const { return FFog.FogEnd; }
  virtual void SetFogEnd(float AValue);
  virtual TAlphaColor GetFogColor() const;
  virtual void SetFogColor(TAlphaColor AValue);
  virtual TAlphaColorF GetFogColorF() const { return FFog.Color; }
  virtual void SetFogColorF(const TAlphaColorF& AValue);
  virtual TPoint3D GetSaturation() const { return FSaturation; }
  virtual void SetSaturation(const TPoint3D& AValue);
  virtual float GetSaturationByIndex(int AIndex) const;
  virtual void SetSaturationByIndex(int AIndex, float AValue);
  float OpaqueSaturation() const { return GetSaturationByIndex(0); }
  void SetOpaqueSaturation(float AValue) { SetSaturationByIndex(0, AValue); }
  float TranslucentSaturation() const { return GetSaturationByIndex(1); }
  void SetTranslucentSaturation(float AValue) { SetSaturationByIndex(1, AValue); }
  float CompositeSaturation() const { return GetSaturationByIndex(2); }
  void SetCompositeSaturation(float AValue) { SetSaturationByIndex(2, AValue); }
  virtual int GetEmissiveBlur() const { return FEmissiveBlur; }
  virtual void SetEmissiveBlur(int AValue);
  virtual int GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
  virtual void SetGlobalIllumDetail(int AValue);
  virtual float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  virtual void SetGlobalIllumSoftness(float AValue);
  virtual float GetShadowStrength() const { return FShadowStrength; }
  virtual void SetShadowStrength(float AValue);
  virtual float GetReflectionStrength() const { return FReflectionStrength; }
  virtual void SetReflectionStrength(float AValue);
  virtual int GetFXAA() const { return FXAASteps; }
  virtual void SetFXAA(int AValue);
  bool DiagnosticsActive() const { return FDiagnostics.Enabled; }
  void SetDiagnosticsActive(bool AValue) { FDiagnostics.Enabled = AValue; }
  TCamera* Camera() const { return FCamera; }
  void SetCamera(TCamera* AValue);
  TAlphaColor Color() const { return FFill; }
  void SetColor(TAlphaColor AValue);
  TMultisample Multisample() const { return FMultisample; }
  // Takes effect on the next renderer: the renderer is made again with the new sample count.
  void SetMultisample(TMultisample AValue);
  bool UsingDesignCamera() const { return FUsingDesignCamera; }
  void SetUsingDesignCamera(bool AValue);

  // ---- public properties ----
  TContext3D* Context() const;
  TCamera* CurrentCamera() const;
  double FPS() const;
  float ViewportScale() const override;
  bool Smooth() const;
  // True switches smoothing of points, lines and polygons on, False off.
  void SetSmooth(bool AValue);
  const TBoundingBox& SceneBounds() const { return FSceneBounds; }
  void SetSceneBounds(const TBoundingBox& AValue) { FSceneBounds = AValue; }
  const TVexarisFrustum& CurrentFrustum() const { return FFrustum; }
  bool LockRendering() const { return FLockRendering; }
  void SetLockRendering(bool AValue) { FLockRendering = AValue; }
  bool EditMode() const { return FEditMode; }
  void SetEditMode(bool AValue);
  TRenderer* CurrentRenderer() const override;
  void SetCurrentRenderer(TRenderer* AValue) override;
  TRenderer* MainPassRenderer() const override { return FRenderer.get(); }
  const TRenderingDiagnostics& Diagnostics() const { return FDiagnostics; }
  TRenderingDiagnostics& Diagnostics() { return FDiagnostics; }
  // The picture of the last frame (nullptr before the first resize).
  TBitmap* Bitmap() const { return FBitmap.get(); }
  const std::vector<TControl3D*>& RenderingList() const { return FRenderingList; }
  const std::vector<TLight*>& Lights() const { return FLights; }
  TVexarisTimer* FixedIntervalTimer() const { return FFixedInterval.get(); }

  // The material source meshes without one of their own are drawn with (lit, white).
  TMaterialSource* DefaultMaterialSource();

  // ---- operations ----
  virtual void UpdateRenderSettings();
  virtual void UpdateRendererSettings();
  virtual void UpdateContextLights();
  virtual void CollectRenderingList();
  virtual void RenderScene(PRenderContext ARenderContext);
  virtual void RenderFrame();
  // Drops the control's effect bitmap (the next paint through effects makes it again) and sizes
  // the filter manager's context to the current renderer's composite texture (0 x 0 without one).
  virtual void UpdateEffectsContext();
  virtual void ToggleEditMode();
  virtual void ResetDesignCamera();
  virtual void RequestResize();
  virtual void EndUpdateWithoutInvalidate();
  virtual void Lock() { FLock.lock(); }
  virtual void Unlock() { FLock.unlock(); }
  virtual void UpdateDisplayRefreshRate();
  virtual void Invalidate();
  virtual void ForceUpdateEffects();
  virtual void RenderManual();
  virtual void RebuildRenderingList();
  void AddRenderPass(TVexarisRenderPassController* APass) override;
  void RemoveRenderPass(TVexarisRenderPassController* APass) override;
  virtual void UpdateRenderPassesOnResize();
  void UpdateRenderPasses() override;
  virtual void CleanupRenderPasses(TComponent* AController);
  virtual TPoint3D ScreenToWorld(const TPointF& APoint2D);
  virtual TPointF WorldToScreen(const TPoint3D& APoint3D);
  virtual TControl3D* RayCastIntersect(const TPointF& P);
  virtual TCamera* GetDesignCamera() const { return FDesignCamera; }
  // The smooth controller the design camera orbits and looks at.
  virtual TVexarisSmoothCameraController* GetDesignCameraController() const { return FDesignCameraX; }
  // The refresh timer of a viewport made while designing (nullptr otherwise).
  TTimer* DesignTimer() const { return FDesignTimer.get(); }
  virtual void ApplyRenderSettings(TContext3D* AContext);
  void ApplyLightSettings(TContext3D* AContext) override;
  bool PassSceneBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>& ABoxes) override;
  bool PassCasterAndReceiverBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>& ACasters,
                                  std::vector<TBoundingBox>& AReceivers) override;

  void RenderRenderListByMode(bool AOpaque);
  // Whether an entry draws in the opaque pass (else it blends in the translucent one).
  static bool DrawsOpaque(TControl3D* AEntry);
  void RenderRenderList(PRenderContext ARenderContext);
  void CopyRenderToBitmap();
  // The 3D object under P (viewport coordinates), else the 2D control there, else nullptr
  // when P lies outside the viewport.
  TFmxObject* ObjectAtPoint(const TPointF& P);
  // A bitmap of the last frame at the viewport's size; the caller owns it.
  std::unique_ptr<TBitmap> MakeScreenshot();

  void BeginUpdate() override;
  void EndUpdate() override;
  void Paint() override;
  void Repaint() override;

  // ---- IVexarisMouseEvents: the design camera's controller takes these over ----
  TVexarisMouseEvent& MouseDownEvent() override { return FOnMouseDown; }
  TVexarisMouseEvent& MouseUpEvent() override { return FOnMouseUp; }
  TVexarisMouseMoveEvent& MouseMoveEvent() override { return FOnMouseMove; }
  TVexarisMouseWheelEvent& MouseWheelEvent() override { return FOnMouseWheel; }
  // The platform's handling, then the event with the buttons held as shift state.
  void MouseDown(TMouseButton AButton, float AX, float AY) override;
  void MouseUp(TMouseButton AButton, float AX, float AY) override;
  void MouseMove(float AX, float AY) override;
  // Wheel input; true when a handler took it.
  bool MouseWheel(TVexarisShiftState AShift, int AWheelDelta);
  // A turn in notches as the form hands it on: the event above with WHEEL_DELTA a notch, the
  // buttons and the modifier keys held.
  bool MouseWheel(float ADelta) override;

  // ---- IViewport3D ----
  TContext3D* GetContext() override { return Context(); }
  TCamera* GetCurrentCamera() override { return CurrentCamera(); }
  void NeedRender() override;
  // Lights register here; removal takes the lock.
  void AddLight(TLight* ALight);
  void RemoveLight(TLight* ALight);

  // The view matrix handed to the context for ACamera. The context projects right-handed
  // (looking down -Z with Y up) while a camera looks along its own +Z through a world whose Y
  // runs down the screen: the camera's matrix is turned half a turn so both agree.
  static TMatrix3D ContextCameraMatrix(const TCamera* ACamera);

  // ---- IRenderPassViewport ----
  TComponent* ViewportComponent() override { return this; }
  // In pixels (the scene's scale applied, as for the main renderer): the renderers and passes
  // made for this viewport size their targets by it.
  float ViewportWidth() const override { return Width() * ViewportScale(); }
  float ViewportHeight() const override { return Height() * ViewportScale(); }
  TAlphaColor ViewportColor() const override { return FFill; }
  TContext3D* ViewportContext() const override { return Context(); }
  bool CurrentCamera(TMatrix3D& AMatrix, float& AAngleOfView) const override;
  const TComponent* OwnDesignCamera() const override { return FDesignCamera; }

  // The fixed-rate tick, run on the main thread by the timer thread.
  void OnFixedInterval();

protected:
  void Resize() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Its camera, material source and passes are linked; only objects its lists hold (what lies
  // under it) are dropped through what its owner is told. A class of a program's own hears.
  bool HearsOwner() const override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;

private:
  // The boxes of the visible objects APass draws into ADrawn and, with AAll, of all visible ones,
  // each made once.
  void WalkSceneBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>* ADrawn,
                      std::vector<TBoundingBox>* AAll);
  void CreateRenderer();
  // The constructor's steps, and what the destructor frees (also when a step raises).
  void Construct();
  void FreeParts() noexcept;
  void RecalcFrameRateStep();
  void ForwardToComposite();
  void ChildAdded(TFmxObject* AObject);
  // Places a child just appended in the list as RebuildRenderingList would; false when only a
  // rebuild can tell.
  bool ListAppendedChild(TControl3D* AChild);
  // Hears its owner while its lists hold something, and stops when they are empty.
  void SettleHearing();
  void CollectChildren(TFmxObject* AParent);
  void PaintFrame();
  void DrawOverlays(TCanvas& ACanvas);
  void DesignPositionChanged(TObject* Sender);
  // The design controller takes the mouse and runs exactly while the design camera is in use.
  void ApplyDesignCameraInput();
  void DesignRotationChanged(TObject* Sender);

  std::unique_ptr<TBitmap> FBitmap;
  bool FEditMode = false;
  bool FStoredUsingDesignCamera = false;
  bool FStoredFrustumCulling = false;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  std::unique_ptr<TRenderer> FRenderer;
  mutable TRenderer* FCurrentRenderer = nullptr;
  TCamera* FCamera = nullptr;
  TCamera* FDesignCamera = nullptr;                     // owned by the controller below
  TVexarisSmoothCameraController* FDesignCameraX = nullptr;  // owned by the viewport
  // Not a component of the viewport: one that is designed does not tick, and this one must.
  std::unique_ptr<TTimer> FDesignTimer;
  int FScaleChangedId = 0;
  TVexarisMouseEvent FOnMouseDown;
  TVexarisMouseEvent FOnMouseUp;
  TVexarisMouseMoveEvent FOnMouseMove;
  TVexarisMouseWheelEvent FOnMouseWheel;
  // The mouse buttons held down, handed to the mouse events.
  TVexarisShiftState FMouseButtons;
  std::unique_ptr<TPosition3D> FDesignPosition;
  std::unique_ptr<TPosition3D> FDesignRotationAngle;
  TAlphaColor FFill = 0xFF000000;
  TMultisample FMultisample = TMultisample::TwoSamples;
  bool FUsingDesignCamera = true;
  bool FDrawing = false;
  std::vector<TControl3D*> FRenderingList;
  // FRenderingList is what RebuildRenderingList gives, so a child added or removed can be
  // placed or dropped alone.
  bool FDirectList = false;
  // Where the main pass's stages drew, in device coordinates, gathered one box per drawn object
  // while RenderScene runs for the main pass (nullptr otherwise), for the renderer's composition.
  struct TDrawnRegion {
    bool Whole = false;
    bool Any = false;
    float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    // The camera times each projection a program may place vertices with: the context's own and
    // the platform's (the model-view-projection product).
    TMatrix3D ViewProjection[2];
  };
  TDrawnRegion* FDrawnRegion = nullptr;
  void NoteDrawnEntry(TControl3D* AEntry);
  std::vector<TLight*> FLights;
  // The component each of FLights is, in step with it: a freed light's news come when it is no
  // longer a light, so it is found by this.
  std::vector<const TComponent*> FLightComponents;
  // Lists a light and links it, wherever it is owned.
  void ListLight(TLight* ALight);
  void UnlistLight(const TComponent* AComponent);
  std::vector<TComponent*> FRenderPasses;
  double FRenderTime = 0;
  int FRenderCycles = 0;
  double FFPS = 0;
  bool FUseFixedFrameRate = true;
  int FFixedFrameRate = 60;
  std::unique_ptr<TVexarisTimer> FFixedInterval;
  int FFrameRateStep = 16;
  std::atomic<int> FFixedRendering{0};
  bool FManualRendering = false;
  bool FDoManualRender = false;
  bool FHighRes = false;
  bool FVSync = false;
  float FNearPlane = 0.1f;
  float FFarPlane = 10000.0f;
  bool FLockRendering = false;
  std::recursive_mutex FLock;
  TBoundingBox FSceneBounds;
  TVexarisFrustum FFrustum;
  bool FFrustumCulling = true;
  bool FUpdateFrustum = true;
  TVexarisFogSettings FFog;
  TPoint3D FSaturation{0, 1.5f, 0};
  int FEmissiveBlur = 0;
  int FGlobalIllumDetail = 0;
  float FGlobalIllumSoftness = 1;
  float FShadowStrength = 0.4f;
  float FReflectionStrength = 0;
  int FXAASteps = 1;
  TRenderingDiagnostics FDiagnostics;
  TMaterialSource* FDefaultMaterialSource = nullptr;  // owned by the viewport
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace Vexaris
