#pragma once
// The framework's GPU context: a 3D context with default and translucent framebuffers, a
// framebuffer stack, render passes, shader lights, per-draw-buffer blending, clip planes, scene
// boundary and frustum, instancing, a process-wide registry of linked programs and typed shader
// variables. Abstract: the platform context class fills every operation that talks to the API.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Buffers.h"
#include "context/Vexaris.Context.Extension.h"
#include "context/Vexaris.Context.Frustum.h"
#include "context/Vexaris.Context.Rendering.h"
#include "context/Vexaris.Context.Shader.h"
#include "context/Vexaris.Context.Texturing.h"
#include "context/Vexaris.Context.Types.h"
#include "gfx/Context3D.h"
#include "gfx/Material.h"
#include "rtl/CachedCast.h"
#include "rtl/RecordInfo.h"
#include "ui/Bitmap.h"

namespace Vexaris {

class TVexarisContext;

// What the draw path needs of a layered material: how many layers it has and the material
// source of each (nullptr when a layer has none or AIndex is out of range).
class ILayeredMaterial {
public:
  virtual ~ILayeredMaterial() = default;
  virtual int GetMaterialsCount() const = 0;
  virtual TMaterialSource* GetMaterialItem(TContext3D* AContext, int AIndex) const = 0;
};

// Class-level operations of a framework context class. The Platform operations are provided by
// the platform class; the inherited queries answer from them.
class TVexarisContextClass : public TContext3DClass {
public:
  virtual void OpenSharedContext() const = 0;
  virtual void CloseSharedContext() const = 0;
  virtual int PlatformDirectStateAccess() const = 0;
  virtual void PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, std::uint32_t ATextureKind,
                                           std::uint32_t AInternalFormat) const = 0;
  virtual void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) const = 0;
  virtual void PlatformUnsetPixelState() const = 0;
  virtual bool PlatformIsContextAvailable() const = 0;
  virtual std::string PlatformGetVendorName() const = 0;
  virtual std::string PlatformGetRendererName() const = 0;
  virtual std::string PlatformGetVersion() const = 0;
  virtual std::string PlatformGetExtensionString() const = 0;
  virtual bool PlatformHasAnyErrors() const = 0;
  virtual bool PlatformHasAnyErrors(std::intptr_t& AError) const = 0;
  virtual TContextShaderArch PlatformGetShaderArch() const = 0;
  virtual int PlatformMaxTextureSize() const = 0;
  virtual int PlatformMaxTexture3DSize() const = 0;
  virtual int PlatformTextureUnitCount() const = 0;
  virtual int PlatformMaxTextureImageUnits() const = 0;
  virtual int PlatformMaxVertexShaderUniformBlocks() const = 0;
  virtual int PlatformMaxFragmentShaderUniformBlocks() const = 0;
  virtual int PlatformMaxUniformBlockSize() const = 0;
  virtual int PlatformMaxDrawBuffers() const = 0;
  virtual int PlatformMaxLightCount() const = 0;
  virtual TContextStyles PlatformStyle() const = 0;
  virtual bool PlatformTextureCompressionAllowed() const = 0;
  // The platform's texture-unit constant of an index.
  virtual int GetTextureByTextureIndex(int ATextureIndex) const = 0;
  // The blending the platform starts from; the first call establishes DefaultBlending.
  virtual TBlendSetting GetDefaultBlending() const = 0;

  // Always BGRA and 8, whatever the platform reports.
  TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
  int TextureUnitCount() const override { return 8; }
  int MaxTextureSize() const override;
  int MaxLightCount() const override;
  TContextStyles Style() const override;
  // Int32; the first call also reads the extension list.
  TIndexBufferSupport GetIndexBufferSupport() const override;

protected:
  // A framework texture (TVexarisTexture::Create) that assigns the bitmap.
  std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap* ABitmap) const override;
};

class TVexarisContext : public TContext3D {
public:
  explicit TVexarisContext(TContextClass AClass) : TContext3D(AClass) {}
  ~TVexarisContext() override;

  void CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                        bool ADepthStencil) override;
  // Raises "TVexarisContext.CreateFromTexture failed - invalid context" when the class is not
  // Valid.
  void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;

  const TVexarisContextClass* VexarisClass() const { return CachedCast<const TVexarisContextClass>(FClass); }

  // ---- class-level queries (through the platform class) ----
  // The default context class as a framework class; nullptr when there is none.
  static const TVexarisContextClass* PlatformClass();
  static bool Valid();
  static TPixelFormat PixelFormat() { return TPixelFormat::BGRA; }
  static int TextureUnitCount() { return 8; }
  static int MaxTextureSize();
  static int MaxTexture3DSize();
  static int MaxTextureImageUnits();
  static int MaxVertexShaderUniformBlocks();
  static int MaxFragmentShaderUniformBlocks();
  static int MaxUniformBlockSize();
  static int MaxDrawBuffers();
  static int MaxLightCount();
  static TContextStyles Style();
  static bool TextureCompressionAllowed();
  static int DirectStateAccess();
  static bool IsContextAvailable();
  static std::string GetVendorName();
  static std::string GetRendererName();
  static std::string GetVersion();
  static std::string GetExtensionString();
  static bool HasAnyErrors();
  static bool HasAnyErrors(std::intptr_t& AError);
  static TContextShaderArch GetShaderArch();
  static void DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, std::uint32_t ATextureKind,
                                    std::uint32_t AInternalFormat);
  static void SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch);
  static void UnsetPixelState();
  static void ResetDrawCallDiagnostics();
  static TIndexBufferSupport GetIndexBufferSupport();

  // ---- properties ----
  TFrameBufferObject* DefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
  TFrameBufferObject* DefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
  TFrameBufferObject* TranslucentBuf() const { return FTranslucentBuf.get(); }
  bool TranslucentRendering() const { return FTranslucentRendering; }
  bool IsTranslucentRendering() const { return FTranslucentRendering; }
  void SetTranslucentRendering(bool AValue) { FTranslucentRendering = AValue; }
  float TranslucentDistance() const { return FTranslucentDistance; }
  void SetTranslucentDistance(float AValue) { FTranslucentDistance = AValue; }
  float NearPlane() const { return FNearPlane; }
  // Both planes take part in the current projection and screen matrices: a change recomputes them.
  void SetNearPlane(float AValue);
  float FarPlane() const { return FFarPlane; }
  void SetFarPlane(float AValue);
  TSmoothTargets SmoothTargets() const { return FSmoothTargets; }
  const TMatrix3D& OriginalCameraMatrix() const { return FOriginalCameraMatrix; }
  void SetOriginalCameraMatrix(const TMatrix3D& AValue) { FOriginalCameraMatrix = AValue; }
  const std::vector<TVexarisShaderLight>& ShaderLights() const { return FShaderLights; }
  const TVexarisFogSettings& Fog() const { return FFog; }
  void SetFog(const TVexarisFogSettings& AValue) { FFog = AValue; }
  TRenderPasses* RenderPasses() const { return FPasses.get(); }
  TRenderPass* CurrentPass() const { return FCurrentPass; }
  // The material an object draws with: AMaterial, or none while the current pass's material
  // alone draws every object.
  TMaterial* MaterialForDraw(TMaterial* AMaterial) const;
  // Whether the current pass's material alone draws every object.
  bool PassReplacesMaterials() const;
  const std::vector<TRenderPass*>* IntermediatePasses() const { return FIntermediatePasses.get(); }
  TMeshBufferObject* CurrentCache() const { return FCurrentCache; }
  void SetCurrentCache(TMeshBufferObject* AValue) { FCurrentCache = AValue; }
  int InstanceCount() const { return FInstanceCount; }
  TBufferObject* InstanceBuffer() const { return FInstanceVAO.get(); }
  ILayeredMaterial* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
  void SetCurrentLayeredMaterial(ILayeredMaterial* AValue) { FCurrentLayeredMaterial = AValue; }
  int FBOStackDepth() const { return int(FFBOStack.size()); }
  bool InsideMultipleSetContextState() const { return FMultipleSetContextState.load() > 0; }
  TMatrix3D CurrentProjectionMatrix() { return GetCurrentProjectionMatrix(); }
  TMatrix3D CurrentScreenMatrix() { return GetCurrentScreenMatrix(); }
  TBlendSetting GlobalBlending() const { return GetGlobalBlending(); }
  TBlendSettings Blendings() { return GetBlendings(); }

  // ---- textures ----
  // Colour texture of the bound framebuffer, or the texture the context was made from.
  TTexture* GetCurrentTexture() const;
  TTexture* GetDefaultTexture() const;

  // ---- programs (process-wide list) ----
  static TShaderProgram* AcquireProgram(const TVexarisContextClass* AClass, TContextShader* AVS, TContextShader* AGS,
                                        TContextShader* ATSE, TContextShader* ATSC, TContextShader* APS);
  static void ActivateProgram(const TVexarisContextClass* AClass, TContextShader* AVS, TContextShader* AGS,
                              TContextShader* ATSE, TContextShader* ATSC, TContextShader* APS);
  static std::intptr_t CompileStageSource(const TVexarisContextClass* AClass, int AKind,
                                          const std::vector<std::uint8_t>& ASource);
  static void ClearProgramList();
  // Frees every linked program that uses the stage in any slot. The context class runs it when it
  // finalises a stage, so whoever frees a stage also frees the programs linked from it (and the
  // uniform buffers registered on them); nothing while no context is current.
  static void RemoveProgramsOfStage(const TContextShader* AStage);
  static TShaderProgram* GetCurrentProgram();
  static int ProgramCount();
  int TextureIndexOfVariable(const std::string& AName) const;
  virtual void LogTextureBinding(const std::string& AName, const TObject* AProgram, const TObject* ATexture, int AIndex);
  virtual TShaderProgram* GetProgram(TContextShader* AVS, TContextShader* APS);
  virtual void RemoveProgram(TShaderProgram* AShaderProgram);
  virtual void RemoveProgram(TContextShader* AVS, TContextShader* APS);
  virtual void SetShaders(TContextShader* AVertexShader, TContextShader* AGeometryShader,
                          TContextShader* ATessEvalShader, TContextShader* ATessCtrlShader, TContextShader* APixelShader);
  using TContext3D::SetShaders;

  // ---- shader variables ----
  void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4);
  using TContext3D::SetShaderVariable;
  void SetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) {
    DoSetShaderVariableInt(AName, AValue);
  }
  // One uniform per field of each of ACount records at AData ("Name[k].Field").
  void SetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount, const void* AData);

  // ---- states and settings ----
  void SetContextStates(TContextStates AStates);
  void SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail, TStencilOpEx AFrontFaceZPass,
                            TStencilOpEx ABackFaceFail, TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                            std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) {
    DoSetTwoSidedRendering(AFrontFaceFail, AFrontFaceZFail, AFrontFaceZPass, ABackFaceFail, ABackFaceZFail,
                           ABackFaceZPass, AFrontStencilMask, ABackStencilMask);
  }
  void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
  }
  void SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting.Targets); }
  void SetPointSprites(bool AEnabled) { DoSetPointSprites(AEnabled); }
  void SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
  void ClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
    DoClearEx(ATarget, AColor, ADepth, AStencil);
  }
  void ClearBufferFloat(int ABuf, const float* APtr) { DoClearBufferFloat(ABuf, APtr); }
  virtual std::uint32_t BarrierBitValue(TMemoryBarrierFlag ABit) = 0;
  virtual std::uint32_t BarrierBitsValue(TMemoryBarrierFlags ABits);
  virtual void SetMemoryBarrierBits(TMemoryBarrierFlags ABits) = 0;
  virtual void SetMemoryBarrierBit(TMemoryBarrierFlag ABit) = 0;
  virtual void FetchMemoryBarrierBit() = 0;
  virtual void SetFlatShading() = 0;
  virtual void SetSmoothShading() = 0;

  // ---- blending ----
  virtual TBlendSetting GetGlobalBlending() const;
  virtual void SetGlobalBlending(const TBlendSetting& AValue) = 0;
  virtual TBlendSettings GetBlendings();
  virtual void SetBlendings(const TBlendSettings& AValue);
  // A disabled setting for an index at or beyond the platform's draw-buffer limit.
  virtual TBlendSetting GetBlendingByIndex(std::uint32_t AIndex) const;
  virtual void SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) = 0;
  virtual void EnableBlendingBuffers() = 0;
  virtual void DisableBlendingBuffers() = 0;

  // ---- clip planes (indices clamped to 0..7), boundary, frustum ----
  void ActivateClipPlane(int AIndex, const TPlaneF& APlane);
  void DeactivateClipPlane(int AIndex);
  PClipPlaneF GetClippingPlane(int AIndex);
  bool IsClippingPlaneActive(int AIndex) const;
  const TBoundingBox& GetSceneBoundary() const { return FBoundary; }
  void SetSceneBoundary(const TBoundingBox& ABounds) {
    FBoundary = ABounds;
    TransformChanged();
  }
  TVexarisFrustum GetFrustum() const { return FFrustum; }
  void SetFrustum(const TVexarisFrustum& AFrustum);
  const TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }

  // ---- lights (the context's light list and ShaderLights stay parallel) ----
  virtual int AddLight(const TLightDescription& ALight);
  virtual int AddLight(const TVexarisShaderLight& ALight);
  // An index outside the lists changes nothing.
  virtual void RemoveLight(int AIdx);
  virtual void ClearLights();

  // ---- instancing ----
  virtual void SetInstances(int AInstances, const void* AData);
  virtual void UnsetInstances() { FInstanceCount = 0; }
  virtual void AllocateInstanceBuffer();
  virtual void ReleaseInstanceBuffer() { FInstanceVAO.reset(); }

  // ---- matrices ----
  void SetProjectionMatrix(const TMatrix3D& AMat);
  virtual TMatrix3D GetCurrentProjectionMatrix();
  virtual TMatrix3D GetCurrentScreenMatrix();
  TPoint3D ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection);

  // ---- scenes, framebuffers ----
  // Holds the process-wide canvas lock from a True result to the matching EndSceneRendering.
  virtual bool BeginSceneRendering();
  virtual void EndSceneRendering();
  virtual void BindDefaultBuffer();
  // Resolves what was drawn into the multisampled buffer; without AResolveDepth its depth stays
  // due until something draws against the single-sampled depth (or ResolveDefaultDepth).
  virtual void UnbindDefaultBuffer(bool AResolveDepth = true);
  void ResolveDefaultDepth();
  // Screen passes draw one value per pixel, so on a multisampled context they draw straight into
  // the single-sampled default framebuffer. From then on that one is the default buffer, so
  // whatever is drawn later lands on their picture and no resolve covers it, until
  // ResumeMultisampling (a new picture begins in the multisampled buffer).
  void DrawSingleSampled();
  void ResumeMultisampling() { FSingleSampledAhead = false; }
  // The scissor box in pixels with the origin bottom-left, used while csScissorOn is set.
  virtual void SetScissorBox(const TRect&) {}
  bool SingleSampledAhead() const { return FSingleSampledAhead; }
  virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const;
  virtual void AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget);
  virtual void AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget);
  virtual void LinkDepthBufferToTranslucentBuffer();
  void PushFBO(TFrameBufferObject* AFBO) { FFBOStack.push_back(AFBO); }
  TFrameBufferObject* PopFBO();
  virtual void StorePreviousContextSize() = 0;
  virtual void SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) = 0;
  virtual void SetContextSize(const TVexarisContextSize& ASize) = 0;
  virtual void GetContextSize(TVexarisContextSize& ASize) = 0;
  virtual void DrawScreenRectangle(const TAlphaColorF& AColor) = 0;
  virtual void DrawScreenRectangle(TAlphaColor AColor) { DrawScreenRectangle(TAlphaColorF::Create(AColor)); }
  virtual void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) = 0;
  virtual void BeginOrtho(const TOrthographicData& AData) = 0;
  virtual void EndOrtho() = 0;
  virtual void DumpBitmapToFile(TBitmap* ABitmap, const std::string& AName);

  // ---- drawing ----
  void DirectDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                            const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                            int AIndexSize, int AIndexCount) {
    DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
  }
  void DirectDrawPrimitives(TVexarisPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                            const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                            int AIndexSize, int AIndexCount) {
    DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), AVertices, AIndices, AVertexDeclaration, AVertexSize,
                     AVertexCount, AIndexSize, AIndexCount);
  }
  virtual void InvokeDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                    const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                    int AIndexSize, int AIndexCount) {
    DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
  }
  virtual void BindMaterial(TMaterial* AMaterial);
  virtual void UnbindMaterial(TMaterial* AMaterial);
  // One-colour lines in the current matrix, APoints joined in pairs by AIndices: a whole set of
  // lines (a wireframe, a mesh's normals) in one draw instead of one per line.
  void DrawColoredLines(const std::vector<TPoint3D>& APoints, const std::vector<std::uint32_t>& AIndices,
                        float AOpacity, TAlphaColor AColor) {
    DoDrawColored(TPrimitivesKind::Lines, APoints, AIndices, AColor, AOpacity);
  }

  // ---- render passes ----
  void ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext);
  virtual bool RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext);
  virtual bool PreProcessing(PRenderContext ARenderContext) { return RunRenderPasses(TRenderPassType::Pre, ARenderContext); }
  virtual bool PostProcessing(PRenderContext ARenderContext) { return RunRenderPasses(TRenderPassType::Post, ARenderContext); }
  void BeginRenderPass(TRenderPass* APass);
  void EndRenderPass();
  void ResetRenderPasses() { FCurrentPass = nullptr; }
  TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
  void AddIntermediatePass(TRenderPass* APass);
  // Removes a pass from the intermediate list (a pass leaving the context must not stay there).
  void RemoveIntermediatePass(TRenderPass* APass);
  // Drops every reference to a pass that is being freed (intermediate list, pass stack, current).
  void ForgetRenderPass(TRenderPass* APass);

protected:
  void InitContext() override;
  void DoFreeBuffer() override;
  void DoResize() override;
  bool DoBeginScene() override;
  void DoEndScene() override;
  void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount, int AIndexSize,
                        int AIndexCount) override;
  void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) override;
  // The transposed matrix as four rows through the vector form.
  void DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) override;
  using TContext3D::DoSetShaderVariable;

  virtual bool MayBeginScene() { return true; }
  virtual void DoApplyContextStates(TContextStates AStates) = 0;
  virtual void DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) = 0;
  virtual void DoClearBufferFloat(int ABuf, const float* APtr) = 0;
  virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                      TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                      TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                      std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) = 0;
  virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) = 0;
  virtual void DoSetSmoothMode(TSmoothTargets ATargets) = 0;
  virtual void DoSetPointSprites(bool AEnabled) = 0;
  virtual void DoSetPointSpriteTextureMode() = 0;
  virtual void DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) = 0;
  virtual void DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) = 0;
  virtual void DoSetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount,
                                                const void*& AData);

  // Fields (defaults after construction).
  TPlatformPtr<TFrameBufferObject> FDefaultFrameBuf;
  TPlatformPtr<TFrameBufferObject> FDefaultMSFrameBuf;
  bool FSupportMS = false;
  TPlatformPtr<TFrameBufferObject> FTranslucentBuf;
  bool FTranslucentRendering = false;
  float FTranslucentDistance = 0;
  float FNearPlane = 0.1f;
  float FFarPlane = 10000.0f;
  TBlendSettings FBlendingBuffers{};
  TSmoothTargets FSmoothTargets;
  TVexarisContextSize FOldViewport{};
  TMatrix3D FOriginalCameraMatrix = TMatrix3D::Identity();
  TBoundingBox FBoundary;
  TBoundingBox FFrustumBox;
  TVexarisFrustum FFrustum;
  std::vector<TVexarisShaderLight> FShaderLights;
  TVexarisFogSettings FFog;
  std::unique_ptr<TRenderPasses> FPasses;
  TRenderPass* FCurrentPass = nullptr;
  std::unique_ptr<std::vector<TRenderPass*>> FIntermediatePasses;
  std::unique_ptr<std::vector<TRenderPass*>> FRenderPassStack;
  std::vector<TFrameBufferObject*> FFBOStack;
  bool FDefaultBufferFallbackBind = false;
  bool FSingleSampledAhead = false;
  bool FDepthResolveDue = false;
  TMeshBufferObject* FCurrentCache = nullptr;
  TPlatformPtr<TBufferObject> FInstanceVAO;
  std::vector<std::uint8_t> FInstancePushed;  // what FInstanceVAO holds since SetInstances wrote it
  int FInstanceCount = 0;
  TMatrix3D FSingleInstance;  // the one instance's matrix while FInstanceCount is 1
  ILayeredMaterial* FCurrentLayeredMaterial = nullptr;
  std::array<TClipPlaneF, 8> FClippingPlanes{};
  int FPointOrigin = 0;
  float FPointThreshold = 5.0f;
  float FPointSizeMin = 1.0f;
  float FPointSizeMax = 512.0f;
  std::atomic<int> FMultipleSetContextState{0};
  // The current projection and screen matrices, each valid while its stamp equals the base
  // context's count of changes (the base matrices keep their own cache).
  TMatrix3D FCurrentProjection = TMatrix3D::Identity();
  TMatrix3D FCurrentInvProjection = TMatrix3D::Identity();
  TMatrix3D FCurrentScreen = TMatrix3D::Identity();
  TMatrix3D FCurrentInvScreen = TMatrix3D::Identity();
  std::uint64_t FCurrentProjectionStamp = ~std::uint64_t(0);
  std::uint64_t FCurrentScreenStamp = ~std::uint64_t(0);

private:
  // The default framebuffer: the multisample one when it exists and holds the newest picture.
  TFrameBufferObject* DefaultBuffer() const {
    return FDefaultMSFrameBuf && !FSingleSampledAhead ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
  }
  TPoint CurrentRenderSize() const;
};

// The class object of a concrete framework context class T (its platform class object type
// TBase derives from TVexarisContextClass).
template <class T, class TBase>
using TVexarisContextClassOf = TContextClassOf<T, TBase>;

// ---- unit-level state (one per process) ----
extern float DefaultNearPlane;
extern float DefaultFarPlane;
extern bool IsInDesignTime;
extern TBlendSetting DefaultBlending;
extern bool DefaultBlendingReady;
extern int MaxDrawBuffersCache;
extern std::uint8_t IndexBufferSupportCache;
extern std::atomic<std::int64_t> DrawCallCount;
extern std::atomic<std::int64_t> DrawInstanceCount;
extern std::atomic<std::int64_t> DrawVertexCount;
extern std::atomic<std::int64_t> DrawIndexCount;

// The process-wide extension list, made on first call (a platform context must be current).
TExtensions* GetExtensions();
// Frees the programs and the extension list (the end of the unit's life; safe to call twice).
void FinalizeContextUnit();

}  // namespace Vexaris
