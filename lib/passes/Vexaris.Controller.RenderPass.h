#pragma once
// The render-pass controller: the component base of every render pass. It links itself to a
// viewport, owns a renderer whose composite texture is the pass's output, registers a TRenderPass
// under its Id in the viewport's context, and answers the events with which the context runs it.
// Also the bases of the pass materials and material sources, and the lists of scene objects a
// pass draws exclusively or leaves out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Rendering.h"
#include "context/Vexaris.Context.Types.h"
#include "gfx/Material.h"
#include "gfx/MeshData.h"
#include "materials/Vexaris.Material.PassInput.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Collections.h"
#include "rtl/Matrix.h"
#include "utils/Vexaris.Controller.h"

namespace Vexaris {

class TVexarisRenderPassController;
class TVexarisRenderPassMaterialSource;

// The sampling functions of the pass programs, each line ended by AEol. tex2D reads as clamp to
// edge whatever wrap the texture has, so a filter at the image's border never pulls in the
// opposite border.
std::string PassSamplingFunctions(const char* AEol);

using TRenderPassEvent =
    std::function<void(TObject* ASender, TContext3D* AContext, int ACount, TRenderPass* APass)>;

class TVexarisRenderPassMaterial : public TCustomMaterial {
public:
  explicit TVexarisRenderPassMaterial(TVexarisRenderPassMaterialSource* ASource) : FSource(ASource) {}
  TVexarisRenderPassMaterialSource* Source() const { return FSource; }
  // The image the viewport rendered before this pass: the previous (or main-pass) renderer's
  // attached renderer's composite texture, else its own; else what AContext renders into.
  virtual TTexture* GetPreviousRenderTexture(TContext3D* AContext);

protected:
  // A program stage owned by the material; "%d" in AName becomes the material's address.
  TContextShader* AddShader(const std::string& AName, TContextShaderKind AKind, const std::string& AText,
                            TContextShaderVariables AVariables);
  // The owner pass of the source, or nullptr.
  TVexarisRenderPassController* OwnerPass() const;

  TVexarisRenderPassMaterialSource* FSource;
  std::vector<std::unique_ptr<TContextShader>> FShaders;
};

class TVexarisRenderPassMaterialSource : public TMaterialSource {
public:
  explicit TVexarisRenderPassMaterialSource(TVexarisRenderPassController* AOwnerPass)
      : TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {}
  ~TVexarisRenderPassMaterialSource() override { UnsubscribeFromContextReset(); }

  TVexarisRenderPassController* OwnerPass() const { return FOwnerPass; }
  TVexarisRenderPassController* InputPass() const { return FInputPass; }
  virtual void SetInputPass(TVexarisRenderPassController* Value);
  // Written directly, without ApplyInputPass (the controller's SetInputPass does this).
  void StoreInputPass(TVexarisRenderPassController* Value) { FInputPass = Value; }
  bool HasMaterial() const { return FHasMaterial; }
  void PassesChanged(TObject*) { ApplyInputPass(); }

protected:
  // Hands the input pass's output texture to the material.
  virtual void ApplyInputPass() = 0;
  // After a context reset the input pass's texture is fetched again (ApplyInputPass). A source
  // that subscribes in its constructor unsubscribes in its destructor, before its members go.
  void SubscribeToContextReset();
  void UnsubscribeFromContextReset();

  int FContextResetOvrId = 0;

  TVexarisRenderPassController* FOwnerPass;
  TVexarisRenderPassController* FInputPass = nullptr;
  bool FHasMaterial = false;
};

class TVexarisManagedControl : public TCollectionItem {
public:
  explicit TVexarisManagedControl(TCollection* ACollection) : TCollectionItem(ACollection) {}
  TComponent* Control() const { return FControl; }
  void SetControl(TComponent* AValue) { FControl = AValue; }
  void Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == TOperation::opRemove && AComponent == FControl) FControl = nullptr;
  }
  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }

private:
  std::string FName;
  TComponent* FControl = nullptr;
};

class TVexarisManagedControls : public TOwnedCollection {
public:
  explicit TVexarisManagedControls(TPersistent* AOwner)
      : TOwnedCollection(AOwner, TCollection::ItemClassOf<TVexarisManagedControl>()) {}
  TVexarisManagedControl* GetManagedControl(TComponent* ACtrl) const;
  int IndexOf(TComponent* ACtrl) const;
  bool Contains(TComponent* ACtrl) const { return IndexOf(ACtrl) >= 0; }
  void Remove(TComponent* ACtrl);
  void Notification(TComponent* AComponent, TOperation AOperation);
};

// Like a streamed component, a controller is set up in two steps: the constructor stores the id,
// AfterConstruction runs the virtual set-up (defaults, renderer, lists). TVexarisRenderPassController::New
// does both; owners that construct a pass themselves must call AfterConstruction.
class TVexarisRenderPassController : public TVexarisController,
                                     public TRenderPassControllerBase,
                                     public IVexarisMaterialPass {
public:
  TVexarisRenderPassController(TComponent* AOwner, const std::string& AId);
  ~TVexarisRenderPassController() override;

  template <class T, class... A>
  static T* New(TComponent* AOwner, const std::string& AId, A&&... AArgs) {
    std::unique_ptr<T> P(new T(AOwner, AId, std::forward<A>(AArgs)...));
    P->AfterConstruction();
    return P.release();  // the owner component frees it (or the caller when there is none)
  }
  virtual void AfterConstruction();

  // ---- IRenderPassController (the settings live in TRenderPassControllerBase) ----
  bool Enabled() const override { return GetEnabled(); }
  void SetEnabled(bool Value) override;
  virtual void SetIterations(int Value) { FIterations = Value; }
  TVexarisRenderPassMaterialSource* GetShader() const;
  virtual void SetShader(TVexarisRenderPassMaterialSource* Value) { FShader = Value; }
  bool RenderingSkipped() const { return FDoSkipRendering; }
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth, std::uint32_t AStencil) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  TPoint ComputeRenderingSize(TContext3D* AContext, int AWidth, int AHeight) override;
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRect& ARect, const TPoint& ADstPos) override;
  TTexture* GetOutputTexture() override;
  // The renderer's shared context: a pass made once renders into the context the renderer has now.
  bool CurrentRenderingContext(TContext3D*& AContext) const override {
    AContext = FRenderer ? FRenderer->SharedContext() : nullptr;
    return true;
  }

  // ---- IVexarisMaterialPass: what a default material connected to this pass reads ----
  // Passes that a material treats specially override the kind.
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::Other; }
  bool MaterialPassEnabled() const override { return Enabled(); }
  TTexture* MaterialPassOutputTexture() override { return GetOutputTexture(); }
  TMatrix3D MaterialPassTextureMatrix(TContext3D* AContext, bool AUseBias) override {
    return GetTextureMatrix(AContext, AUseBias);
  }
  IVexarisMaterialPass* MaterialPassInput() const override { return GetInputPass(); }

  // ---- properties ----
  const std::string& Id() const { return FId; }
  virtual void SetId(const std::string& Value);
  // Whether an id was ever given through SetId (an empty one too).
  bool IdGiven() const { return FIdGiven; }
  TRenderPassType _Type() const { return FType; }
  virtual void Set_Type(TRenderPassType Value);
  IRenderPassViewport* Viewport() const { return FViewport; }
  virtual void SetViewport(IRenderPassViewport* Value);
  void SetViewportSizeAndScaleWithoutResize(IRenderPassViewport* AViewport, const TPoint& ASize, float AScale);
  bool OwnsRenderer() const { return FOwnsRenderer; }
  void SetOwnsRenderer(bool Value) { FOwnsRenderer = Value; }
  TRendererType RendererType() const { return FRendererType; }
  virtual void SetRendererType(TRendererType Value);
  TRendererFlags RendererFlags() const { return FRendererFlags; }
  void SetRendererFlags(TRendererFlags Value) { FRendererFlags = Value; }
  TRenderer* Renderer() const { return FRenderer; }
  // A renderer the controller does not own (OwnsRenderer must be False).
  void SetRenderer(TRenderer* Value) { FRenderer = Value; }
  TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
  TFrameBufferObject* FBO() const { return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr; }
  TVexarisTextureBitmap* FBOTexture() const { return FRenderer ? FRenderer->CompositeTexture() : nullptr; }
  bool OverwriteColor() const { return FOverwriteColor; }
  virtual void SetOverwriteColor(bool Value);
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  virtual void SetBackgroundColor(TAlphaColor Value);
  const TPoint& ViewportSize() const { return FViewportSize; }
  virtual void SetViewportSize(const TPoint& Value);
  int ViewportWidth();
  void SetViewportWidth(int Value);
  int ViewportHeight();
  void SetViewportHeight(int Value);
  bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
  void SetOverwriteViewportSize(bool Value) { FOverwriteViewportSize = Value; }
  bool ScaleViewportSize() const { return FScaleViewportSize; }
  void SetScaleViewportSize(bool Value) { FScaleViewportSize = Value; }
  float ViewportScale() const { return FViewportScale; }
  void SetViewportScale(float Value) { FViewportScale = Value; }
  const TBlendSettings& Blendings() const { return FBlendings; }
  TVexarisManagedControls* AllowedControls();
  void SetAllowedControls(const TVexarisManagedControls* Value);
  TVexarisManagedControls* IgnoredControls();
  void SetIgnoredControls(const TVexarisManagedControls* Value);
  const TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
  const TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }
  TMatrix3D ViewMatrix() { return GetViewMatrix(); }
  TMatrix3D ProjMatrix() { return GetProjectionMatrix(); }
  const TRenderPassEvent& OnBeginSetup() const { return FOnBeginSetup; }
  void SetOnBeginSetup(TRenderPassEvent A) { FOnBeginSetup = std::move(A); }
  const TRenderPassEvent& OnEndSetup() const { return FOnEndSetup; }
  void SetOnEndSetup(TRenderPassEvent A) { FOnEndSetup = std::move(A); }
  const TRenderPassEvent& OnBeginRender() const { return FOnBeginRender; }
  void SetOnBeginRender(TRenderPassEvent A) { FOnBeginRender = std::move(A); }
  const TRenderPassEvent& OnEndRender() const { return FOnEndRender; }
  void SetOnEndRender(TRenderPassEvent A) { FOnEndRender = std::move(A); }

  // ---- operations ----
  // Passes the composite renderer runs itself are never registered with a viewport's context.
  virtual bool IsInternalRenderPass() const { return false; }
  // After the viewport's resize or sample-count change: the renderer is made again, at the
  // viewport's new size unless OverwriteViewportSize keeps the pass's own.
  virtual void UpdateOnResize();
  virtual void UpdateRenderPass();
  // A pass instance registered nowhere; the caller owns it.
  virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(TContext3D* AContext);
  virtual void SetInputPass(TVexarisRenderPassController* APass);
  virtual TVexarisRenderPassController* GetInputPass() const;
  virtual TMatrix3D GetCurrentModelViewProjectionMatrix();
  virtual void AllowControl(TComponent* ACtrl);
  virtual void IgnoreControl(TComponent* ACtrl);
  virtual bool IsControlIgnored(TComponent* ACtrl);
  virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias);
  virtual void BindRenderer();
  virtual void UnbindRenderer();
  virtual TMatrix3D GetViewMatrix();
  virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
  virtual TMatrix3D GetProjectionMatrix();
  virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
  // The context's per-iteration events.
  virtual void DoOnBeginRendering(TContext3D* AContext, int ACount, TRenderPass* APass);
  virtual void DoOnEndRendering(TContext3D* AContext, int ACount, TRenderPass* APass);
  virtual void ResetRenderer();

  // The next screen quads draw only inside ABox (pixels, origin bottom-left); the rest of each
  // target takes AOutside by one clear: the value the quad gives where its input holds nothing
  // but the clear values. For a screen pass whose input outside ABox is known to be uniform.
  void LimitToBox(const TRect& ABox, const TAlphaColorF& AOutside);
  // The next screen quads cover the whole target.
  void DrawWholeTarget() { FLimited = false; }
  bool Limited() const { return FLimited; }
  const TRect& Box() const { return FBox; }
  const TAlphaColorF& Outside() const { return FOutside; }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  bool HearsOwner() const override;

public:
  // What a pass keeps beyond its size as it is made (renderer, lists, what it owns): a form read
  // pays for it.
  static constexpr std::uint64_t PassBytes = std::uint64_t(2) << 10;
  std::uint64_t FormReadCharge() const override { return PassBytes; }

protected:
  virtual void CreateRenderer();
  virtual void ApplyRenderer();
  virtual void ResizeRenderer(const TPoint& ASize, float AScale);
  virtual void SetRendererColor(const TAlphaColorF& AColor);
  virtual void DoOnCreateCompositeTexture(TObject* ASender, const TPoint& ASize, float AScale,
                                          std::unique_ptr<TVexarisTextureBitmap>& ATexture);
  virtual void UnregisterRenderPassFromContext(TContext3D* AContext, const std::string& AOldId,
                                               const std::string& ANewId);
  virtual void UnregisterRenderPass(const std::string& AOldId, const std::string& ANewId);
  virtual void UpdateRendererColor();
  virtual void DoOnRenderPass(int ACount, TRenderPass* APass);
  virtual void DoOnRenderPassEnd(int ACount, TRenderPass* APass);
  virtual void UpdateRenderer(TContext3D* AContext, int AWidth, int AHeight);
  virtual void SetupRenderPassInstance(TRenderPass*) {}
  virtual void CreateAllowedControls();
  virtual void CreateIgnoredControls();
  // The pass's material source, or nullptr for passes that draw with the objects' own materials.
  virtual TVexarisRenderPassMaterialSource* CreateMaterialSource() = 0;
  virtual void SetupDefaults();
  // Ping-pong: a second texture like the output texture, so that an iteration that reads the
  // previous one's result never samples the texture it draws into.
  TTexture* ScratchTexture();
  // Where iteration AIteration of ACount draws: the output and the scratch texture alternate so
  // that the last iteration lands in the output and each one reads where the previous one drew.
  TTexture* PingPongTarget(int AIteration, int ACount);
  // Makes ATarget colour target 0 of the renderer's default frame buffer.
  void DrawInto(TTexture* ATarget);
  // Sets the pass's events on APass.
  void ConfigurePass(TRenderPass* APass);
  void FreeRenderer();
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  // The first viewport up the owner chain.
  IRenderPassViewport* FindParentViewport() const;

  std::unique_ptr<TVertexBuffer> FRectVBuffer;
  std::unique_ptr<TIndexBuffer> FRectIBuffer;
  TPoint FRectLastSize;
  std::string FId;
  bool FIdGiven = false;
  TRenderPassType FType = TRenderPassType::Pre;
  IRenderPassViewport* FViewport = nullptr;
  TComponent* FViewportComponent = nullptr;
  // FViewportComponent becomes AValue, holding it (FreeNotification) once.
  void HoldViewportComponent(TComponent* AValue);
  bool FOwnsRenderer = true;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRendererFlags FRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  TRenderer* FRenderer = nullptr;
  TRenderer* FPreviousRenderer = nullptr;
  bool FOverwriteColor = false;
  TAlphaColor FBackgroundColor = 0;
  TBlendSettings FBlendings{};
  TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
  TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
  TMatrix3D FViewMatrix = TMatrix3D::Identity();
  bool FRecalcViewMatrix = true;
  TMatrix3D FProjMatrix = TMatrix3D::Identity();
  bool FRecalcProjMatrix = true;
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TMatrix3D FBiasMatrix = TMatrix3D::Identity();
  TPoint FViewportSize;
  bool FOverwriteViewportSize = false;
  bool FScaleViewportSize = false;
  float FViewportScale = 1.0f;
  std::unique_ptr<TVexarisTexture> FScratchTexture;
  std::unique_ptr<TVexarisManagedControls> FAllowedControls;
  std::unique_ptr<TVexarisManagedControls> FIgnoredControls;
  TRenderPassEvent FOnBeginSetup, FOnEndSetup, FOnBeginRender, FOnEndRender;

private:
  // Whether BindRenderer began a scene that UnbindRenderer must end.
  bool FSceneOpen = false;
  // Set while RenderToContext draws the screen quad.
  bool FDrawingQuad = false;
  bool FLimited = false;
  TRect FBox;
  TAlphaColorF FOutside{};
  // Whether freeing the renderer took the pass out of the context's passes.
  bool FReregister = false;
  void AddManaged(TVexarisManagedControls* AList, TComponent* ACtrl);
};

}  // namespace Vexaris
