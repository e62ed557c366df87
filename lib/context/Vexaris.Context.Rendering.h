#pragma once
// Render passes: one scheduled extra rendering of the scene or of a screen rectangle into a
// pass's own target, configured by a render-pass controller; the context's passes by id; and the
// small records handed around with them.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "context/Vexaris.Context.Types.h"
#include "gfx/Context3D.h"
#include "gfx/Material.h"
#include "rtl/Types.h"
#include "rtl/Value.h"

namespace Vexaris {

enum class TRenderPassType : std::uint8_t { Pre, Intermediate, Post };
VEXARIS_ENUM_NAMES(TRenderPassType, "Pre", "Intermediate", "Post");
enum class TRenderPassMethod : std::uint8_t { RenderListToFBO, RectToFBO };
VEXARIS_ENUM_NAMES(TRenderPassMethod, "RenderListToFBO", "RectToFBO");
enum class TRenderPassRenderingProc : std::uint8_t { DefaultRendering, ListRendering };
VEXARIS_ENUM_NAMES(TRenderPassRenderingProc, "DefaultRendering", "ListRendering");

class TRenderPass;
struct TRenderContext;
using PRenderContext = TRenderContext*;

// ACount is the iteration index.
using TOnRenderingPass = std::function<void(TContext3D* AContext, int ACount, TRenderPass* APass)>;
using TOnRenderPassApplyMaterial = std::function<void(TMaterial* AOriginal, TMaterial* ANew)>;
using TRenderListProc = std::function<void(PRenderContext ARenderContext)>;

struct TRenderContext {
  TObject* Viewport = nullptr;
  TRenderListProc DefaultRenderingProc;
  TRenderListProc ListRenderingProc;

  // AContext is not stored.
  static TRenderContext Create(TContext3D* AContext, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                               TRenderListProc AListRenderingProc);
};

struct TVexarisFogSettings {
  bool Enabled = false;
  std::uint8_t Mode = 0;
  float Density = 0;
  float FogStart = 0;
  float FogEnd = 0;
  TAlphaColorF Color;

  // The colour is opaque black.
  static TVexarisFogSettings Create(bool AEnabled, std::uint8_t AMode, float ADensity, float AFogStart, float AFogEnd);
};

// What a pass needs of the component that configures it.
class IRenderPassController {
public:
  virtual ~IRenderPassController() = default;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool AValue) = 0;
  // How many times the pass renders per frame (0 counts as 1).
  virtual int Iterations() const = 0;
  virtual TRenderPassRenderingProc RenderProc() const = 0;
  virtual TRenderPassMethod Method() const = 0;
  // The pass's material source, or nullptr.
  virtual TMaterialSource* Shader() const = 0;
  // Whether the pass's material alone draws every object (a depth pass): the objects' own
  // materials are then not applied for its draws.
  virtual bool ReplacesObjectMaterials() const { return false; }
  virtual bool DoSkipRendering() const = 0;
  virtual std::uint64_t FrameCount() const = 0;
  virtual void IncFrameCount() = 0;
  virtual void SkipRendering() = 0;
  virtual void ResetSkippedRendering() = 0;
  virtual void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth, std::uint32_t AStencil) = 0;
  virtual void EndRenderPassRendering(TContext3D* AContext) = 0;
  virtual TPoint ComputeRenderingSize(TContext3D* AContext, int AWidth, int AHeight) = 0;
  virtual void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRect& ARect, const TPoint& ADstPos) = 0;
  virtual TTexture* GetOutputTexture() = 0;
  virtual bool IsPrimitivesKindSupported(TPrimitivesKind AKind) = 0;
  // The context the controller's passes render into now, for a controller that makes its
  // context again (a renderer resized or rebuilt), so a pass never keeps a freed one; nullptr
  // while it has none. False: each pass keeps the context it was made with.
  virtual bool CurrentRenderingContext(TContext3D*& AContext) const {
    (void)AContext;
    return false;
  }
};

// The settings and base behaviour every render-pass controller shares while it has no viewport
// and no renderer: it counts frames, skips on request, renders nothing and has no output.
class TRenderPassControllerBase : public IRenderPassController {
public:
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }
  int Iterations() const override { return FIterations; }
  void SetIterations(int AValue) { FIterations = AValue; }
  TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
  TRenderPassMethod Method() const override { return FMethod; }
  void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
  TMaterialSource* Shader() const override { return FShader; }
  void SetShader(TMaterialSource* AValue) { FShader = AValue; }
  bool DoSkipRendering() const override { return FDoSkipRendering; }
  std::uint64_t FrameCount() const override { return FFrameCount; }
  void IncFrameCount() override { ++FFrameCount; }
  void SkipRendering() override { FDoSkipRendering = true; }
  void ResetSkippedRendering() override { FDoSkipRendering = false; }
  void BeginRenderPassRendering(TContext3D*, TAlphaColor, float, std::uint32_t) override {}
  void EndRenderPassRendering(TContext3D*) override {}
  TPoint ComputeRenderingSize(TContext3D*, int, int) override { return TPoint(0, 0); }
  // Outside the designer: a nil texture and the RenderListToFBO method are errors.
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRect& ARect, const TPoint& ADstPos) override;
  TTexture* GetOutputTexture() override { return nullptr; }
  bool IsPrimitivesKindSupported(TPrimitivesKind) override { return true; }

protected:
  bool FEnabled = true;
  int FIterations = 1;
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TMaterialSource* FShader = nullptr;
  bool FDoSkipRendering = false;
  std::uint64_t FFrameCount = 0;
};

class TRenderPass : public TObject {
public:
  TRenderPass(TContext3D* AContext, IRenderPassController* AController) : FContext(AContext), FController(AController) {}

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  TRenderPassType _Type() const { return FType; }
  void Set_Type(TRenderPassType AValue) { FType = AValue; }
  TRenderPassMethod Method() const { return FMethod; }
  void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
  // The controller's current context when it follows one, else the context the pass was made with.
  TContext3D* Context() const {
    TContext3D* C = nullptr;
    return FController && FController->CurrentRenderingContext(C) ? C : FContext;
  }
  IRenderPassController* Controller() const { return FController; }
  const TVexarisContextSize& OldViewport() const { return FOldViewport; }
  const TOnRenderingPass& OnBeginRendering() const { return FOnBeginRendering; }
  void SetOnBeginRendering(TOnRenderingPass AValue) { FOnBeginRendering = std::move(AValue); }
  const TOnRenderingPass& OnEndRendering() const { return FOnEndRendering; }
  void SetOnEndRendering(TOnRenderingPass AValue) { FOnEndRendering = std::move(AValue); }
  const TOnRenderPassApplyMaterial& OnApplyMaterial() const { return FOnApplyMaterial; }
  void SetOnApplyMaterial(TOnRenderPassApplyMaterial AValue) { FOnApplyMaterial = std::move(AValue); }

  bool Enabled() const { return FController && FController->Enabled(); }
  void SetEnabled(bool AValue) {
    if (FController) FController->SetEnabled(AValue);
  }
  TMaterialSource* GetControllerShader() const { return FController ? FController->Shader() : nullptr; }
  bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const {
    return !FController || FController->IsPrimitivesKindSupported(AKind);
  }
  int GetIterations() const { return FController ? FController->Iterations() : 0; }

  // True when the pass renders this frame; it is then the context's current pass until EndScene.
  bool BeginScene();
  void EndScene();

private:
  std::string FId;
  TRenderPassType FType = TRenderPassType::Pre;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TContext3D* FContext;
  IRenderPassController* FController;
  TVexarisContextSize FOldViewport{};
  TOnRenderingPass FOnBeginRendering;
  TOnRenderingPass FOnEndRendering;
  TOnRenderPassApplyMaterial FOnApplyMaterial;
};

// The context's passes by id, in registration order. A pass with a non-empty Id is freed when it
// leaves the dictionary (remove, replace, clear); extracting hands it back without freeing.
class TRenderPasses {
public:
  explicit TRenderPasses(TContext3D* AContext) : FContext(AContext) {}
  ~TRenderPasses();
  TRenderPasses(const TRenderPasses&) = delete;
  TRenderPasses& operator=(const TRenderPasses&) = delete;

  TContext3D* Context() const { return FContext; }
  void Add(const std::string& AKey, TRenderPass* APass);
  // Adds or replaces.
  void AddOrSetValue(const std::string& AKey, TRenderPass* APass);
  void Remove(const std::string& AKey);
  TRenderPass* Extract(const std::string& AKey);
  void Clear();
  bool ContainsKey(const std::string& AKey) const;
  bool TryGetValue(const std::string& AKey, TRenderPass*& APass) const;
  int Count() const { return int(FItems.size()); }

  // Enabled passes of type Pre (or Post), in registration order.
  std::vector<TRenderPass*> GetPreProcessingPasses() const { return PassesOf(TRenderPassType::Pre); }
  std::vector<TRenderPass*> GetPostProcessingPasses() const { return PassesOf(TRenderPassType::Post); }

private:
  std::vector<TRenderPass*> PassesOf(TRenderPassType AType) const;
  // Frees a pass that leaves the dictionary (when it has an Id) after the context forgot it.
  void ValueRemoved(TRenderPass* APass);

  TContext3D* FContext;
  std::vector<std::pair<std::string, TRenderPass*>> FItems;
};

}  // namespace Vexaris
