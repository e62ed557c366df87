/*
 * Stands in for a real graphics backend, so the platform-neutral base classes can run without a
 * device. The overrides follow three patterns: some append a line through Record, some answer from
 * constants or from the settings behind Fake(), and some do nothing. A test built on ContextTest
 * adjusts Fake(), makes a context, drives base-class methods and then reads the log. Contexts,
 * buffers, framebuffers and shader programs share that one log, so the order of its lines shows
 * the order of calls across objects, not just within one. The silent overrides leave no trace, so
 * a missing line proves nothing about them.
 */
#pragma once
// A recording platform for the neutral context units: every platform operation appends a line to
// one call log, limits and errors are set per test, and the fixture installs and removes all
// platform classes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "context/Vexaris.Context.h"
#include "context/Vexaris.Context.Memory.h"

namespace Vexaris::Testing {

// Knobs for one test. TFakeContextClass reads them again on each query instead of copying them, so
// a change made in the middle of a test affects the next query. The defaults describe a valid,
// available context.
struct TFakeSettings {
  bool Valid = true;
  bool ContextAvailable = true;
  int MaxVertexUniformBlocks = 14;
  int MaxFragmentUniformBlocks = 14;
  int MaxUniformBlockSize = 16384;
  int MaxDrawBuffers = 8;
  // Each HasAnyErrors query takes the next code (0 = no error) until the queue is empty.
  std::deque<std::intptr_t> Errors;
  // Shader stages whose build reports an error (by handle of the program's vertex stage).
  std::uintptr_t FailLinkForVS = 0;
};

// Gives a mutable reference, so a test's assignment such as Fake().MaxDrawBuffers = 2 is what
// PlatformMaxDrawBuffers returns from then on.
TFakeSettings& Fake();
std::vector<std::string>& Calls();
// The calls logged since the last ClearCalls, filtered to those starting with APrefix.
std::vector<std::string> CallsStartingWith(const std::string& APrefix);
// Call it after building contexts and resources, so that lines logged during setup don't mix with
// those of the operation under test.
void ClearCalls();
void Record(const std::string& ALine);

// The using-declarations do two jobs. Some let tests call inherited Do methods directly. Those for
// DrawScreenRectangle and DoSetShaderVariable keep the base overloads visible, because overriding
// one overload in a derived class hides the others of that name.
class TFakeContext : public TVexarisContext {
public:
  using TVexarisContext::TVexarisContext;
  using TVexarisContext::DoDrawPrimitives;
  using TVexarisContext::DoSetShaderVariableArrayOfStruct;

  // Turns the flag's ordinal into a bit of its own: ordinal 3 gives 1u << 3, which is 8. Flags
  // therefore combine without overlap, provided ordinals stay below 32.
  std::uint32_t BarrierBitValue(TMemoryBarrierFlag ABit) override { return 1u << unsigned(ABit); }
  // Only the name is logged here and in the similar one-line overrides, so a test can check that
  // and when the call happened, but not its arguments.
  void SetMemoryBarrierBits(TMemoryBarrierFlags) override { Record("SetMemoryBarrierBits"); }
  void SetMemoryBarrierBit(TMemoryBarrierFlag) override { Record("SetMemoryBarrierBit"); }
  void FetchMemoryBarrierBit() override { Record("FetchMemoryBarrierBit"); }
  void SetFlatShading() override { Record("SetFlatShading"); }
  void SetSmoothShading() override { Record("SetSmoothShading"); }
  void SetGlobalBlending(const TBlendSetting&) override { Record("SetGlobalBlending"); }
  void SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) override;
  void EnableBlendingBuffers() override { Record("EnableBlendingBuffers"); }
  void DisableBlendingBuffers() override { Record("DisableBlendingBuffers"); }
  void StorePreviousContextSize() override;
  void SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) override;
  void SetContextSize(const TVexarisContextSize& ASize) override;
  // Answers from FViewport without logging, so reading the size doesn't disturb a test that
  // compares the log.
  void GetContextSize(TVexarisContextSize& ASize) override { ASize = FViewport; }
  void DrawScreenRectangle(const TAlphaColorF&) override { Record("DrawScreenRectangle"); }
  using TVexarisContext::DrawScreenRectangle;
  void BeginOrtho(float, float, float, float, float, float) override { Record("BeginOrtho"); }
  void BeginOrtho(const TOrthographicData&) override { Record("BeginOrtho"); }
  void EndOrtho() override { Record("EndOrtho"); }

  // Public so that a test can set or inspect the viewport directly. It is all zeros on a new
  // context.
  TVexarisContextSize FViewport{0, 0, 0, 0};

protected:
  void DoCreateBuffer() override;
  void DoClear(TClearTargets, TAlphaColor, float, std::uint32_t) override { Record("DoClear"); }
  // Logs the state as its ordinal, so a state with ordinal 3 gives "DoSetContextState 3".
  // Reordering the enumeration changes the expected text.
  void DoSetContextState(TContextState AState) override { Record("DoSetContextState " + std::to_string(int(AState))); }
  void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) override { Record("DoSetStencilOp"); }
  void DoSetStencilFunc(TStencilFunc, std::uint32_t, std::uint32_t) override { Record("DoSetStencilFunc"); }
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*, const TVertexDeclaration&, int, int AVertexCount,
                             int, int AIndexCount) override;
  void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override;
  // The word "texture" before the variable name tells this overload apart in the log, and
  // "DoSetShaderVariable texture " works as a prefix for CallsStartingWith. The texture pointer is
  // not logged.
  void DoSetShaderVariable(const std::string& AName, TTexture*) override { Record("DoSetShaderVariable texture " + AName); }
  using TVexarisContext::DoSetShaderVariable;
  void DoCopyToBits(void*, int, const TRect&) override { Record("DoCopyToBits"); }
  void DoApplyContextStates(TContextStates AStates) override;
  void DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
  void DoClearBufferFloat(int ABuf, const float* APtr) override;
  void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                              TStencilOpEx ABackFaceZPass, std::uint32_t AFrontStencilMask,
                              std::uint32_t ABackStencilMask) override;
  void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
  void DoSetSmoothMode(TSmoothTargets ATargets) override;
  void DoSetPointSprites(bool AEnabled) override;
  void DoSetPointSpriteTextureMode() override { Record("DoSetPointSpriteTextureMode"); }
  void DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) override;
  void DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) override;
};

// Describes the fake device to the neutral code. Validity, availability, errors, the uniform block
// limits and the draw buffer limit come from Fake() and can vary per test; the other limits and
// the names are constants that tests may rely on.
class TFakeContextClass : public TVexarisContextClassOf<TFakeContext, TVexarisContextClass> {
public:
  std::string ClassName() const override { return "TFakeContext"; }
  bool Valid() const override { return Fake().Valid; }
  void OpenSharedContext() const override {}
  void CloseSharedContext() const override {}
  int PlatformDirectStateAccess() const override { return 0; }
  void PlatformSetTextureFiltering(TTexture*, TTextureStyles, std::uint32_t, std::uint32_t) const override {}
  void PlatformSetPixelState(int, int, int, int, int) const override {}
  void PlatformUnsetPixelState() const override {}
  bool PlatformIsContextAvailable() const override { return Fake().ContextAvailable; }
  std::string PlatformGetVendorName() const override { return "Fake"; }
  std::string PlatformGetRendererName() const override { return "Fake renderer"; }
  std::string PlatformGetVersion() const override { return "4.3"; }
  std::string PlatformGetExtensionString() const override { return "GL_ARB_one GL_ARB_two"; }
  // Goes through the overload below and drops the code, so this form also uses up one entry of
  // Fake().Errors. A test must queue a code for each query of either form, in the order the
  // queries happen.
  bool PlatformHasAnyErrors() const override {
    std::intptr_t E;
    return PlatformHasAnyErrors(E);
  }
  bool PlatformHasAnyErrors(std::intptr_t& AError) const override;
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  int PlatformMaxTextureSize() const override { return 4096; }
  int PlatformMaxTexture3DSize() const override { return 512; }
  int PlatformTextureUnitCount() const override { return 32; }
  int PlatformMaxTextureImageUnits() const override { return 16; }
  int PlatformMaxVertexShaderUniformBlocks() const override { return Fake().MaxVertexUniformBlocks; }
  int PlatformMaxFragmentShaderUniformBlocks() const override { return Fake().MaxFragmentUniformBlocks; }
  int PlatformMaxUniformBlockSize() const override { return Fake().MaxUniformBlockSize; }
  int PlatformMaxDrawBuffers() const override { return Fake().MaxDrawBuffers; }
  int PlatformMaxLightCount() const override { return 8; }
  TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
  bool PlatformTextureCompressionAllowed() const override { return false; }
  // Consecutive values from a fixed base: index 2 gives 0x84C2. The index is not checked against
  // PlatformTextureUnitCount.
  int GetTextureByTextureIndex(int ATextureIndex) const override { return 0x84C0 + ATextureIndex; }
  TBlendSetting GetDefaultBlending() const override;

protected:
  void DoInitializeTexture(TTexture* ATexture) const override;
  void DoFinalizeTexture(TTexture* ATexture) const override;
  void DoUpdateTexture(TTexture*, const void*, int) const override { Record("DoUpdateTexture"); }
  void DoInitializeShader(TContextShader* AShader) const override;
  // Zeroes the handle, so a finalized shader can be recognised by it; no line is logged.
  void DoFinalizeShader(TContextShader* AShader) const override { AShader->SetHandle(0); }
};

// A buffer object without device memory behind it. Contents is public so that tests can look at
// bytes directly rather than through the log.
class TFakeBufferObject : public TBufferObject {
public:
  using TBufferObject::TBufferObject;
  ~TFakeBufferObject() override;
  std::intptr_t Bind() override;
  void Unbind() override;
  void Push(const void* AData, std::int64_t ASize) override;
  void PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) override;
  // Returns the address of the FMapped member, so the result itself is not null, but the pointer
  // it leads to stays null until something sets FMapped. The access mode is ignored, and the
  // address is valid only while this object lives.
  void** SynchronizedMap(TBufferAccessMode) override { return &FMapped; }
  void SynchronizedUnmap() override {}
  void Clear() override { Record("Buffer.Clear"); }
  void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool) override;
  void LinkWithShaderProgram(TObject*, const std::string& ABlockName, const void*, std::uint32_t, bool) override;
  void Unlink() override;

  std::vector<std::uint8_t> Contents;
  void* FMapped = nullptr;
  int Id;
};

// The using-declaration keeps the other RemoveTexture overloads callable, which the override would
// otherwise hide.
class TFakeFBOTextureMap : public TFBOTextureMap {
public:
  using TFBOTextureMap::TFBOTextureMap;
  void RemoveTexture(TRenderTarget ATarget) override;
  using TFBOTextureMap::RemoveTexture;
};

// Keeps the bookkeeping of a framebuffer (texture map, depth buffer id, size) and leaves out the
// device work. Render and depth buffer creation are no-ops, so no handle comes from them.
class TFakeFrameBufferObject : public TFrameBufferObject {
public:
  using TFrameBufferObject::TFrameBufferObject;
  // Reports a complete framebuffer whatever is attached, so the failure path of a status check
  // can't be reached through this fake.
  bool VerifyStatus() override { return true; }
  void AllocateHandle() override;
  void ReleaseHandle() override;
  void Reset() override {}
  void CheckMaxAttachments(TRenderTarget) override {}
  // Only registers the texture under its target in FTextures, which must already exist. The
  // context is ignored and nothing is logged.
  void AttachTexture(TContext3D*, TTexture* ATexture, TRenderTarget ATarget) override { FTextures->AddTexture(ATexture, ATarget); }
  void CreateRenderBuffer(int, int) override {}
  void DestroyRenderBuffer() override {}
  void CreateDepthBuffer(int, int) override {}
  void DestroyDepthBuffer() override {}
  void AttachDepthBuffer(std::uint32_t ABufId, TPoint&) override { FDepthBuf = ABufId; }
  void Bind(TContext3D* AContext) override;
  void Unbind(TContext3D* AContext) override;
  // Changes the stored size only; attached textures keep theirs.
  void Resize(int AWidth, int AHeight) override { FSize = TSize(AWidth, AHeight); }
  void Prepare(TRenderTargets) override {}
  void Clear(TRenderTargets, const TAlphaColorF&, float, std::uint32_t, bool) override { Record("FBO.Clear"); }
  using TFrameBufferObject::Clear;
};

class TFakeFrameBufferObjectClass : public TFrameBufferObjectClassOf<TFakeFrameBufferObject> {
public:
  // Maps targets to distinct values by ordinal: ordinal 1 gives 0x8CE1.
  std::uint32_t RenderTargetToValue(TRenderTarget ATarget) const override { return 0x8CE0 + std::uint32_t(ATarget); }
};

class TFakeShaderProgram : public TShaderProgram {
public:
  using TShaderProgram::TShaderProgram;
  ~TFakeShaderProgram() override;
  void LinkStages(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                  TContextShader* APS) override;
  void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) override;
  // A program counts as available exactly while FProg is nonzero, so code that links or releases
  // one must keep that field up to date.
  bool Available() override { return FProg != 0; }
  void Use() override { Record("Program.Use"); }
  using TShaderProgram::ClearUniformBuffers;
};

class TFakeShaderProgramClass : public TShaderProgramClassOf<TFakeShaderProgram> {
public:
  std::intptr_t BuildShader(int AType, const TContextShaderCode&, bool) const override;
  void ActivateDefault() const override { Record("ActivateDefault"); }
};

class TFakeTexture : public TVexarisTexture {
public:
  // Alive is static and so outlasts a single test. Compare it with a value taken beforehand, or a
  // texture leaked earlier will shift the result.
  TFakeTexture() { ++Alive; }
  ~TFakeTexture() override { --Alive; }
  // How many fake textures exist now (a texture that is never freed stays counted).
  static inline int Alive = 0;
  void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) override { ABinding = 0; AKind = 0; }
  void Clear() override {}
  void GenerateMipMap() override {}
  // Refuses the request and leaves the output arguments untouched, so callers take their no-data
  // path.
  bool RequestTextureData(std::vector<std::uint8_t>&, std::int64_t&, int) override { return false; }
};

class TFakeTextureBitmap : public TVexarisTextureBitmap {
public:
  void UpdateCubeMapFace(TVexarisCubeMapFace ASide, TTexture*, const void* ABits, int APitch) override;
  void UpdateBuffer(const void*, std::int64_t) override {}
  void Update3DSlice(int, const void*, std::int64_t) override {}
  using TVexarisTextureBitmap::UpdateCubeMapFace;
  using TVexarisTextureBitmap::CalculateBufferSize;
};

class TFakePixelFormatExHelper : public TPixelFormatExHelper {
public:
  // The offset makes platform values differ from enum ordinals, so code that forgets to convert
  // shows up. PlatformIsIntegerTexture subtracts the same 1000: ordinal 5 becomes 1005 and then 5
  // again. Change both together.
  int PlatformToValue(TPixelFormatEx AFormat) const override { return 1000 + int(AFormat); }
  bool PlatformIsIntegerTexture(std::intptr_t AFormat) const override {
    return IsIntegerTexture(static_cast<TPixelFormatEx>(AFormat - 1000));
  }
};
class TFakeWrapHelper : public TVexarisTextureWrapHelper {
public:
  // Wrap modes start at 2000 and data types at 3000, apart from the pixel formats at 1000, so a
  // value that went through the wrong helper is easy to spot.
  int PlatformToValue(TVexarisTextureWrap AType) const override { return 2000 + int(AType); }
};
class TFakeDataTypeHelper : public TVexarisTextureDataTypeHelper {
public:
  int PlatformToValue(TVexarisTextureDataType AType) const override { return 3000 + int(AType); }
};

class TFakeExtensions : public TExtensions {
public:
  void ReadExtensions() override;
};

class TFakeMemoryManager : public TVexarisMemoryManager {
public:
  std::int64_t GetPlatformTotalMemory() const override { return 1024; }
  std::int64_t GetPlatformCurrentMemory() const override { return 512; }
};

// Installs the fake platform for one test and removes every trace of it afterwards.
class ContextTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // A texture context of AWidth x AHeight on a fake texture.
  std::unique_ptr<TFakeContext> MakeTextureContext(int AWidth = 64, int AHeight = 32);
  std::unique_ptr<TFakeContext> MakeWindowContext(int AWidth = 64, int AHeight = 32);

  // Belongs to the fixture rather than the test body, so it outlives a context held in a local
  // variable of the test.
  std::unique_ptr<TFakeTexture> FTargetTexture;
};

}  // namespace Vexaris::Testing
