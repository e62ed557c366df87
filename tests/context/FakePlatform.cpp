/*
 * Replaces the graphics platform with classes that draw nothing: they keep a little state in
 * memory and append text lines to one call log that tests compare. The fixture resets the settings
 * and the log, points the global class pointers at the instances defined here, and clears those
 * pointers again afterwards. Handles for textures, shaders, buffers, framebuffers and programs all
 * come from one counter. Failures are simulated by queueing error codes in the settings, which
 * PlatformHasAnyErrors hands out one at a time. None of the shared state is locked, so tests have
 * to stay on one thread.
 */
#include "FakePlatform.h"

#include <cstdio>
#include <cstring>


namespace Vexaris::Testing {

namespace {
TFakeSettings GSettings;
std::vector<std::string> GCalls;
// Incremented before use, so the first handle is 1 and 0 stays free to mean "no handle". SetUp
// does not reset it, so tests must not expect fixed numbers in lines such as "Buffer7.Bind".
int GNextId = 0;

// The global class pointers refer to these instances, so they need static lifetime; a local one
// would leave a dangling pointer between SetUp and TearDown.
const TFakeContextClass FakeContextClass;
const TBufferObjectClassOf<TFakeBufferObject> FakeBufferObjectClass;
const TFBOTextureMapClassOf<TFakeFBOTextureMap> FakeFBOTextureMapClass;
const TFakeFrameBufferObjectClass FakeFrameBufferObjectClass;
const TFakeShaderProgramClass FakeShaderProgramClass;
const TVexarisTextureClassOf<TFakeTexture> FakeTextureClass;
const TVexarisTextureBitmapClassOf<TFakeTextureBitmap> FakeTextureBitmapClass;
const TFakePixelFormatExHelper FakePixelFormatExHelper;
const TFakeWrapHelper FakeWrapHelper;
const TFakeDataTypeHelper FakeDataTypeHelper;
const TExtensionsClassOf<TFakeExtensions> FakeExtensionsClass;
const TFakeMemoryManager FakeMemoryManager;

// The %g format drops trailing zeros, so 1 is logged as "1" and 0.5 as "0.5", where std::to_string
// would give "1.000000". It keeps six significant digits, so closer values look alike in the log.
std::string Num(float AValue) {
  char B[32];
  std::snprintf(B, sizeof(B), "%g", double(AValue));
  return B;
}
}  // namespace

TFakeSettings& Fake() { return GSettings; }
// This is a reference to the live log: later calls extend it and ClearCalls empties it, so copy it
// to keep a snapshot.
std::vector<std::string>& Calls() { return GCalls; }
void ClearCalls() { GCalls.clear(); }
void Record(const std::string& ALine) { GCalls.push_back(ALine); }

std::vector<std::string> CallsStartingWith(const std::string& APrefix) {
  std::vector<std::string> R;
  // Searching backwards from position 0 can match only at the start of a line; an empty prefix
  // selects every line.
  for (const auto& C : GCalls)
    if (C.rfind(APrefix, 0) == 0) R.push_back(C);
  return R;
}

// ---- context ----------------------------------------------------------------------------------

void TFakeContext::SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue) {
  // The call is logged even for an index past the buffers; the value is then dropped by the check
  // below.
  Record("SetBlendingByIndex " + std::to_string(AIndex));
  if (AIndex < FBlendingBuffers.size()) FBlendingBuffers[AIndex] = AValue;
}

void TFakeContext::StorePreviousContextSize() {
  // There is one saved size, so a second store without a restore in between overwrites the first.
  FOldViewport = FViewport;
  Record("StorePreviousContextSize");
}

void TFakeContext::SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight) {
  FViewport = {AXOfs, AYOfs, AWidth, AHeight};
  Record("SetContextSize " + std::to_string(AXOfs) + "," + std::to_string(AYOfs) + "," + std::to_string(AWidth) + "," +
         std::to_string(AHeight));
}

void TFakeContext::SetContextSize(const TVexarisContextSize& ASize) { SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]); }

void TFakeContext::DoCreateBuffer() {
  // Creation goes through the global class pointer, so the class that SetUp registered must still
  // be set.
  FDefaultFrameBuf = FrameBufferObjectClass->Create(this, false, TMultisample::None, nullptr);
  if (FTexture) FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
  Record("DoCreateBuffer");
}

// Only the kind and the counts reach the log; the vertex and index data are never read, so tests
// may pass any pointers.
void TFakeContext::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*, const TVertexDeclaration&, int,
                                         int AVertexCount, int, int AIndexCount) {
  Record("Draw " + std::to_string(int(AKind)) + " v=" + std::to_string(AVertexCount) + " i=" + std::to_string(AIndexCount));
}

void TFakeContext::DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  std::string S = "Vector " + AName + " =";
  for (const auto& V : AData) S += " (" + Num(V.X) + "," + Num(V.Y) + "," + Num(V.Z) + "," + Num(V.W) + ")";
  Record(S);
}

// The "inside" flag tells whether the states were applied within a grouped state change or by
// themselves.
void TFakeContext::DoApplyContextStates(TContextStates AStates) {
  Record("DoApplyContextStates " + std::to_string(AStates.Count()) + " inside=" +
         std::to_string(InsideMultipleSetContextState()));
}

void TFakeContext::DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
  char B[96];
  std::snprintf(B, sizeof(B), "DoClearEx %llx %08X %g %u", static_cast<unsigned long long>(ATarget.Bits()), AColor,
                double(ADepth), AStencil);
  Record(B);
}

// A null pointer is logged as -1, and of a real array only the first float is read.
void TFakeContext::DoClearBufferFloat(int ABuf, const float* APtr) {
  Record("DoClearBufferFloat " + std::to_string(ABuf) + " " + Num(APtr ? APtr[0] : -1));
}

// Of the six operations the first and the last are logged, which is enough to notice swapped front
// and back arguments.
void TFakeContext::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                                          TStencilOpEx, TStencilOpEx ABackFaceZPass, std::uint32_t AFrontStencilMask,
                                          std::uint32_t ABackStencilMask) {
  Record("DoSetTwoSidedRendering " + std::to_string(int(AFrontFaceFail)) + " " + std::to_string(int(ABackFaceZPass)) +
         " " + std::to_string(AFrontStencilMask) + " " + std::to_string(ABackStencilMask));
}

void TFakeContext::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  Record("DoSetPolygonOffsetFill " + std::to_string(int(AMode)) + " " + Num(AFactor) + " " + Num(AUnits));
}

void TFakeContext::DoSetSmoothMode(TSmoothTargets ATargets) { Record("DoSetSmoothMode " + std::to_string(ATargets.Bits())); }

void TFakeContext::DoSetPointSprites(bool AEnabled) { Record("DoSetPointSprites " + std::to_string(AEnabled)); }

// Two diagonal elements identify the matrix in the log; a difference elsewhere in it does not
// show.
void TFakeContext::DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) {
  Record("Matrix4 " + AName + " m11=" + Num(AMatrix.m11) + " m44=" + Num(AMatrix.m44));
}

void TFakeContext::DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) {
  std::string S = "Int " + AName + " =";
  for (auto V : AValue) S += " " + std::to_string(V);
  Record(S);
}

// Each call consumes one queued code. A queued 0 is consumed too but reports no error, which
// delays the next one: with 0 and 0x502 queued, the first call returns false and the second
// returns true.
bool TFakeContextClass::PlatformHasAnyErrors(std::intptr_t& AError) const {
  AError = 0;
  if (Fake().Errors.empty()) return false;
  AError = Fake().Errors.front();
  Fake().Errors.pop_front();
  return AError != 0;
}

// The value is built once and kept until DefaultBlendingReady is cleared, but the log line is
// written on every call, cached or not.
TBlendSetting TFakeContextClass::GetDefaultBlending() const {
  if (!DefaultBlendingReady) {
    DefaultBlending = TBlendSetting::CreateForFMX();
    DefaultBlendingReady = true;
  }
  Record("GetDefaultBlending");
  return DefaultBlending;
}

void TFakeContextClass::DoInitializeTexture(TTexture* ATexture) const {
  ATexture->SetHandle(THandle(++GNextId));
  Record("DoInitializeTexture");
}

void TFakeContextClass::DoFinalizeTexture(TTexture* ATexture) const { ATexture->SetHandle(0); }

void TFakeContextClass::DoInitializeShader(TContextShader* AShader) const {
  AShader->SetHandle(THandle(++GNextId));
  Record("DoInitializeShader " + AShader->Name());
}

// ---- buffers ----------------------------------------------------------------------------------

TFakeBufferObject::~TFakeBufferObject() { Record("Buffer" + std::to_string(Id) + ".Free"); }

// The handle is created on the first bind and Id copies it, so lines logged before that bind carry
// the initial Id. Later binds keep the same number.
std::intptr_t TFakeBufferObject::Bind() {
  if (FHandle == 0) {
    FHandle = std::uint32_t(++GNextId);
    Id = int(FHandle);
  }
  FBinded = true;
  Record("Buffer" + std::to_string(Id) + ".Bind");
  return 0;
}

void TFakeBufferObject::Unbind() {
  FBinded = false;
  Record("Buffer" + std::to_string(Id) + ".Unbind");
}

// AData must hold ASize readable bytes. The old contents are replaced, not extended, and the
// buffer need not be bound.
void TFakeBufferObject::Push(const void* AData, std::int64_t ASize) {
  const auto* P = static_cast<const std::uint8_t*>(AData);
  Contents.assign(P, P + ASize);
  FSize = ASize;
  Record("Buffer" + std::to_string(Id) + ".Push " + std::to_string(ASize));
}

void TFakeBufferObject::PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) {
  const auto* P = static_cast<const std::uint8_t*>(AData);
  // Writing past the end grows the buffer and fills the gap with zeros: 4 bytes at offset 8 of a
  // 4-byte buffer give 12 bytes, with bytes 4 to 7 zero.
  if (Contents.size() < std::size_t(AOffset + ASize)) Contents.resize(std::size_t(AOffset + ASize));
  std::copy(P, P + ASize, Contents.begin() + AOffset);
  Record("Buffer" + std::to_string(Id) + ".PushRange " + std::to_string(AOffset) + " " + std::to_string(ASize));
}

void TFakeBufferObject::LinkWithBindingPoint(std::uint32_t ABindingPoint, bool) {
  FBindingPoint = ABindingPoint;
  FLinked = true;
  Record("Buffer" + std::to_string(Id) + ".LinkPoint " + std::to_string(ABindingPoint));
}

void TFakeBufferObject::LinkWithShaderProgram(TObject*, const std::string& ABlockName, const void*, std::uint32_t, bool) {
  Record("Buffer" + std::to_string(Id) + ".LinkProgram " + ABlockName);
}

void TFakeBufferObject::Unlink() {
  // The base class drops the link state first; this override only adds the log line.
  TBufferObject::Unlink();
  Record("Buffer" + std::to_string(Id) + ".Unlink");
}

// The ordinal of the target is both the logged number and the index into FTargets, so it must be
// within range. The line is written even if nothing was attached there.
void TFakeFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
  Record("Detach " + std::to_string(int(ATarget)));
  FTargets[std::size_t(ATarget)] = nullptr;
}

void TFakeFrameBufferObject::AllocateHandle() { FHandle = std::uint32_t(++GNextId); }

void TFakeFrameBufferObject::ReleaseHandle() {
  Record("FBO.Release");
  FHandle = 0;
}

// With a null context or one of another type the cast gives null, and the call is only logged.
// Unbind pops without naming a buffer, so binds and unbinds must be paired on the same context.
void TFakeFrameBufferObject::Bind(TContext3D* AContext) {
  if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) C->PushFBO(this);
  Record("FBO.Bind");
}

void TFakeFrameBufferObject::Unbind(TContext3D* AContext) {
  if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) C->PopFBO();
  Record("FBO.Unbind");
}

// ---- programs ---------------------------------------------------------------------------------

TFakeShaderProgram::~TFakeShaderProgram() { Record("Program.Free"); }

void TFakeShaderProgram::LinkStages(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                    TContextShader* APS) {
  // Absent stages count as handle 0, so callers may pass null for those they do not use.
  auto H = [](TContextShader* S) { return S ? S->Handle() : 0; };
  FVS = H(AVS);
  FGS = H(AGS);
  FTSE = H(ATSE);
  FTSC = H(ATSC);
  FPS = H(APS);
  FProg = std::uintptr_t(++GNextId);
  // A test makes linking fail by setting FailLinkForVS to the handle of a vertex shader; 0 turns
  // this off. The program still gets a handle, and the failure shows only when the error queue is
  // read.
  if (Fake().FailLinkForVS != 0 && Fake().FailLinkForVS == FVS) Fake().Errors.push_back(0x502);
  Record("Program.Link");
}

void TFakeShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AStruct) {
  // Logged first because the name is cleared below; if the reset frees the buffer, its Free line
  // follows this one.
  Record("Release " + AStruct.Name);
  AStruct.Buffer.reset();
  AStruct.Name.clear();
  AStruct.Data = nullptr;
  AStruct.Size = 0;
}

// Any shader text containing "bad", even inside a longer word, queues an error. A handle is
// returned all the same, so callers learn of the failure from the error queue alone.
std::intptr_t TFakeShaderProgramClass::BuildShader(int AType, const TContextShaderCode& ACode, bool) const {
  const std::string Text(ACode.begin(), ACode.end());
  if (Text.find("bad") != std::string::npos) Fake().Errors.push_back(0x501);
  Record("BuildShader " + std::to_string(AType));
  return ++GNextId;
}

// The pixels are not read; the log only tells whether there were any.
void TFakeTextureBitmap::UpdateCubeMapFace(TVexarisCubeMapFace ASide, TTexture*, const void* ABits, int APitch) {
  Record("UpdateCubeMapFace " + std::to_string(int(ASide)) + (ABits ? " bits" : " nil") + " " + std::to_string(APitch));
}

void TFakeExtensions::ReadExtensions() {
  AddExtension("GL_ARB_uniform_buffer_object");
  AddExtension("GL_EXT_texture_filter_anisotropic");
  FRenderer = "Fake renderer";
}

// ---- fixture ----------------------------------------------------------------------------------

void ContextTest::SetUp() {
  // Assigning a fresh object also empties the error queue, so an error left over from one test
  // cannot fail the next.
  GSettings = TFakeSettings();
  ClearCalls();
  TContextManager::RegisterContext(&FakeContextClass, true);
  BufferObjectClass = &FakeBufferObjectClass;
  FBOTextureMapClass = &FakeFBOTextureMapClass;
  FrameBufferObjectClass = &FakeFrameBufferObjectClass;
  ShaderProgramClass = &FakeShaderProgramClass;
  TextureClass = &FakeTextureClass;
  TextureBitmapClass = &FakeTextureBitmapClass;
  PixelFormatExHelperClass = &FakePixelFormatExHelper;
  TextureWrapHelperClass = &FakeWrapHelper;
  TextureDataTypeHelperClass = &FakeDataTypeHelper;
  ExtensionsClass = &FakeExtensionsClass;
  MemoryManagerClass = &FakeMemoryManager;
  // These globals cache values across contexts. Without the reset, a test would see what an
  // earlier one had computed.
  DefaultBlendingReady = false;
  MaxDrawBuffersCache = 0;
  IsInDesignTime = false;
  RaiseShaderCompileErrors = true;
  TVexarisContext::ResetDrawCallDiagnostics();
}

void ContextTest::TearDown() {
  // Clean-up runs first, while the context class is registered and the class pointers are still
  // set, as it may need them. The target texture goes next, and the pointers are cleared last.
  FinalizeContextUnit();
  FTargetTexture.reset();
  TContextManager::UnregisterContext(&FakeContextClass);
  BufferObjectClass = nullptr;
  FBOTextureMapClass = nullptr;
  FrameBufferObjectClass = nullptr;
  ShaderProgramClass = nullptr;
  TextureClass = nullptr;
  TextureBitmapClass = nullptr;
  PixelFormatExHelperClass = nullptr;
  TextureWrapHelperClass = nullptr;
  TextureDataTypeHelperClass = nullptr;
  ExtensionsClass = nullptr;
  MemoryManagerClass = nullptr;
  IsInDesignTime = false;
}

// The fixture owns the texture and the context only refers to it. A second call frees the first
// texture, so an earlier context must be destroyed before that; one held in a test body is gone
// before TearDown.
std::unique_ptr<TFakeContext> ContextTest::MakeTextureContext(int AWidth, int AHeight) {
  FTargetTexture = std::make_unique<TFakeTexture>();
  FTargetTexture->SetSize(AWidth, AHeight);
  auto C = FakeContextClass.CreateFromTexture(FTargetTexture.get(), TMultisample::None, true);
  // Ownership moves straight from one smart pointer to the other. The unchecked cast relies on
  // FakeContextClass creating TFakeContext objects.
  return std::unique_ptr<TFakeContext>(static_cast<TFakeContext*>(C.release()));
}

std::unique_ptr<TFakeContext> ContextTest::MakeWindowContext(int AWidth, int AHeight) {
  // There is no window behind this context, so its size comes entirely from the arguments.
  auto C = FakeContextClass.CreateFromWindow(nullptr, AWidth, AHeight, TMultisample::None, true);
  return std::unique_ptr<TFakeContext>(static_cast<TFakeContext*>(C.release()));
}

}  // namespace Vexaris::Testing
