#pragma once
// The OpenGL implementation of the framework's render context: render states, clearing,
// blending, capabilities, textures and read-back, drawing, instancing and shader variables. All
// of it runs on the thread that owns the shared OpenGL context.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gfx/Material.h"

namespace Vexaris {

// Class-level operations of the OpenGL context classes (the window-system class adds the
// shared context, the pixel-store state and the platform's answers).
class TVexarisContextOpenGLESClass : public TVexarisContextClass {
public:
  std::string ClassName() const override { return "TVexarisContextOpenGLES"; }
  bool Valid() const override;

  int PlatformDirectStateAccess() const override;
  void PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, std::uint32_t ATextureKind,
                                   std::uint32_t AInternalFormat) const override;
  void PlatformSetPixelState(int, int, int, int, int) const override {}
  void PlatformUnsetPixelState() const override;
  std::string PlatformGetVendorName() const override;
  std::string PlatformGetRendererName() const override;
  std::string PlatformGetVersion() const override;
  std::string PlatformGetExtensionString() const override;
  bool PlatformHasAnyErrors() const override;
  bool PlatformHasAnyErrors(std::intptr_t& AError) const override;
  int PlatformMaxTextureSize() const override;
  int PlatformMaxTexture3DSize() const override;
  int PlatformTextureUnitCount() const override;
  int PlatformMaxTextureImageUnits() const override;
  int PlatformMaxVertexShaderUniformBlocks() const override;
  int PlatformMaxFragmentShaderUniformBlocks() const override;
  int PlatformMaxUniformBlockSize() const override;
  int PlatformMaxDrawBuffers() const override;
  int GetTextureByTextureIndex(int ATextureIndex) const override;
  TBlendSetting GetDefaultBlending() const override;
  // Int32, cached; the first call also makes sure the extension list exists.
  TIndexBufferSupport GetIndexBufferSupport() const override;

protected:
  void DoInitializeTexture(TTexture* ATexture) const override;
  void DoFinalizeTexture(TTexture* ATexture) const override;
  void DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const override;
  void DoInitializeShader(TContextShader* AShader) const override;
  void DoFinalizeShader(TContextShader* AShader) const override;

private:
  void WriteReport(const std::string& AMessage) const;
};

class TVexarisContextOpenGLES : public TVexarisContext {
public:
  explicit TVexarisContextOpenGLES(TContextClass AClass) : TVexarisContext(AClass) {}
  ~TVexarisContextOpenGLES() override;

  void CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                        bool ADepthStencil) override;
  void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;

  // 1 to 31 give that texture unit's constant; anything else unit 0.
  static int GetTextureByTextureIndex(int ATextureIndex);
  // The framebuffer on top of the context's stack (nullptr when none is bound through it).
  TFrameBufferObject* TopFBO() const { return FFBOStack.empty() ? nullptr : FFBOStack.back(); }

  std::uint32_t BarrierBitValue(TMemoryBarrierFlag ABit) override;
  void SetMemoryBarrierBits(TMemoryBarrierFlags ABits) override;
  void SetMemoryBarrierBit(TMemoryBarrierFlag ABit) override;
  void FetchMemoryBarrierBit() override;
  void SetFlatShading() override;
  void SetSmoothShading() override;

  void SetGlobalBlending(const TBlendSetting& AValue) override;
  void SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) override;
  void EnableBlendingBuffers() override;
  void DisableBlendingBuffers() override;

  void StorePreviousContextSize() override;
  void SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) override;
  void SetContextSize(const TVexarisContextSize& ASize) override;
  void GetContextSize(TVexarisContextSize& ASize) override;
  void DrawScreenRectangle(const TAlphaColorF& AColor) override;
  using TVexarisContext::DrawScreenRectangle;
  // The current matrix is saved here and comes back at EndOrtho.
  void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) override;
  void BeginOrtho(const TOrthographicData& AData) override;
  void EndOrtho() override;

protected:
  // A scene leaves program 0 current (the draws only ask for it, see TGLBindings::ReleaseProgram)
  // and no vertex attribute array on.
  void DoEndScene() override;
  // Turns every attribute array off (after a failed draw, and as a scene ends).
  void DisableVertexAttributes();
  void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
  void DoSetContextState(TContextState AState) override;
  void DoTakeOverSharedStates() override;
  void SetScissorBox(const TRect& ABox) override;
  void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) override;
  void DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) override;
  void DoApplyContextStates(TContextStates AStates) override;
  void DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
  void DoClearBufferFloat(int ABuf, const float* APtr) override;
  void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail, TStencilOpEx AFrontFaceZPass,
                              TStencilOpEx ABackFaceFail, TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                              std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask) override;
  void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
  void DoSetSmoothMode(TSmoothTargets ATargets) override;
  void DoSetPointSprites(bool AEnabled) override;
  void DoSetPointSpriteTextureMode() override;

  void DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) override;
  // Logs a failure and passes it on (a failed read-back is never silent).
  void DoCopyToBits(void* ABits, int APitch, const TRect& ARect) override;

  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                             const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                             int AIndexSize, int AIndexCount) override;
  // Through a one-colour program that writes the colour where a surface writes its albedo, so the
  // lines show in every renderer; render passes leave them out.
  void DoDrawColored(TPrimitivesKind AKind, const std::vector<TPoint3D>& APoints,
                     const std::vector<std::uint32_t>& AIndices, TAlphaColor AColor, float AOpacity) override;
  void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override;
  void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) override;
  using TVexarisContext::DoSetShaderVariable;
  void DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) override;
  void DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) override;

private:
  void DrawPass(std::uint32_t AMode, int AIndexSize, int ACount, const void* AIndices, int AVertexCount);
  // Runs ASet when a context is available and the current program has AName; raises the
  // variable error for anything the driver reports afterwards.
  template <class F>
  void SetVariable(const std::string& AName, F ASet);
  std::vector<std::uint32_t> FOrthoMatrixModes;
  // Made on the first coloured draw; frees its programs with the context.
  std::unique_ptr<TMaterial> FColorMaterial;
};

// Unit state shared by every context of the process.
extern int DirectStateAccessMode;  // cached answer of PlatformDirectStateAccess, 0 = not asked
extern int PixelStateDepth;        // client-attribute stack depth recorded by the pixel-state pair

// Where the diagnostics report of a failed texture creation is written ("vexaris3d.context.log"):
// the user's public folder unless set (an empty value restores that default).
void SetContextReportDirectory(const std::string& ADirectory);
std::string ContextReportDirectory();

}  // namespace Vexaris
