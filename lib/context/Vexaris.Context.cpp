#include "context/Vexaris.Context.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

#include "gfx/ContextConsts.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "ui/CanvasLock.h"

namespace Vexaris {

float DefaultNearPlane = 0.1f;
float DefaultFarPlane = 10000.0f;
bool RaiseShaderCompileErrors = true;
bool IsInDesignTime = false;
TBlendSetting DefaultBlending;
bool DefaultBlendingReady = false;
int MaxDrawBuffersCache = 0;
std::uint8_t IndexBufferSupportCache = 0;
std::atomic<std::int64_t> DrawCallCount{0};
std::atomic<std::int64_t> DrawInstanceCount{0};
std::atomic<std::int64_t> DrawVertexCount{0};
std::atomic<std::int64_t> DrawIndexCount{0};

namespace {

using TProgramList = std::vector<TPlatformPtr<TShaderProgram>>;
std::unique_ptr<TProgramList> ProgramList;
TShaderProgram* CurrentProgram = nullptr;
std::unique_ptr<TExtensions> ExtensionsInstance;

bool Usable(const TContextShader* AShader) { return AShader && AShader->Handle() != 0; }
std::uintptr_t HandleOf(const TContextShader* AShader) { return AShader ? AShader->Handle() : 0; }

std::string ClassNameOf(const TVexarisContextClass* AClass) {
  return AClass ? AClass->ClassName() : std::string("TVexarisContext");
}

// The scope guard of the original's try..finally blocks.
template <class F>
struct TFinally {
  F Fn;
  ~TFinally() { Fn(); }
};
template <class F>
TFinally(F) -> TFinally<F>;

}  // namespace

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
  IndexBufferSupportCache = 0;
}

// ---- class object ---------------------------------------------------------------------------------

int TVexarisContextClass::MaxTextureSize() const { return PlatformMaxTextureSize(); }
int TVexarisContextClass::MaxLightCount() const { return PlatformMaxLightCount(); }
TContextStyles TVexarisContextClass::Style() const { return PlatformStyle(); }

TIndexBufferSupport TVexarisContextClass::GetIndexBufferSupport() const { return TVexarisContext::GetIndexBufferSupport(); }

std::unique_ptr<TTexture> TVexarisContextClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  std::unique_ptr<TVexarisTexture> T = TVexarisTexture::Create();
  T->Assign(ABitmap);
  return T;
}

// ---- class-level queries --------------------------------------------------------------------------

const TVexarisContextClass* TVexarisContext::PlatformClass() {
  return dynamic_cast<const TVexarisContextClass*>(TContextManager::DefaultContextClass());
}

bool TVexarisContext::Valid() {
  const auto* C = PlatformClass();
  return C && C->Valid();
}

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

void TVexarisContext::ResetDrawCallDiagnostics() {
  DrawCallCount.exchange(0);
  DrawInstanceCount.exchange(0);
  DrawVertexCount.exchange(0);
  DrawIndexCount.exchange(0);
}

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
  if (!Valid()) throw Exception("TVexarisContext.CreateFromTexture failed - invalid context");
  FPointThreshold = 5.0f;
  FPointSizeMin = 1.0f;
  FPointSizeMax = 512.0f;
  FPasses = std::make_unique<TRenderPasses>(this);
  if (Valid()) CreateBuffer();
}

void TVexarisContext::InitContext() {
  TContext3D::InitContext();
  FNearPlane = DefaultNearPlane;
  FFarPlane = DefaultFarPlane;
  FShaderLights.clear();
}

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
  if (!FFBOStack.empty() && FFBOStack.back()) return FFBOStack.back()->GetTextureByRenderTarget(TRenderTarget::Color_0);
  return FTexture;
}

TTexture* TVexarisContext::GetDefaultTexture() const {
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

TPoint TVexarisContext::CurrentRenderSize() const {
  if (TTexture* T = GetCurrentTexture()) return TPoint(T->Width(), T->Height());
  return TPoint(std::int32_t(std::lround(double(FWidth) * FScale)), std::int32_t(std::lround(double(FHeight) * FScale)));
}

// ---- programs -------------------------------------------------------------------------------------

TShaderProgram* TVexarisContext::GetCurrentProgram() { return CurrentProgram; }

int TVexarisContext::ProgramCount() { return ProgramList ? int(ProgramList->size()) : 0; }

TShaderProgram* TVexarisContext::GetProgram(TContextShader* AVS, TContextShader* APS) {
  if (!Usable(AVS) || !Usable(APS) || !IsContextAvailable() || !ProgramList) return nullptr;
  for (const auto& P : *ProgramList)
    if (P->VS() == AVS->Handle() && P->PS() == APS->Handle() && P->GS() == 0 && P->TSE() == 0 && P->TSC() == 0)
      return P.get();
  return nullptr;
}

TShaderProgram* TVexarisContext::AcquireProgram(const TVexarisContextClass* AClass, TContextShader* AVS,
                                                TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                                TContextShader* APS) {
  if (!IsContextAvailable() || !Usable(AVS) || !Usable(APS)) return nullptr;
  // Every stage is part of the key, so programs that differ in any stage are never confused.
  if (ProgramList)
    for (const auto& P : *ProgramList)
      if (P->VS() == AVS->Handle() && P->PS() == APS->Handle() && P->GS() == HandleOf(AGS) &&
          P->TSE() == HandleOf(ATSE) && P->TSC() == HandleOf(ATSC))
        return P.get();
  if (!ShaderProgramClass) RaiseAbstractError();
  TPlatformPtr<TShaderProgram> Program = ShaderProgramClass->Create(AClass, AVS, AGS, ATSE, ATSC, APS);
  if (HasAnyErrors()) {
    // A program whose build failed is not kept.
    Program.reset();
    RaiseContextException(nullptr, SCannotActivateShaderProgram, {ClassNameOf(AClass)});
  }
  if (!ProgramList) ProgramList = std::make_unique<TProgramList>();
  ProgramList->push_back(std::move(Program));
  return ProgramList->back().get();
}

void TVexarisContext::ActivateProgram(const TVexarisContextClass* AClass, TContextShader* AVS, TContextShader* AGS,
                                      TContextShader* ATSE, TContextShader* ATSC, TContextShader* APS) {
  if (!IsContextAvailable() || !Usable(AVS) || !Usable(APS)) return;
  if (TShaderProgram* P = AcquireProgram(AClass, AVS, AGS, ATSE, ATSC, APS)) {
    CurrentProgram = P;
    P->Use();
  } else {
    CurrentProgram = nullptr;
    if (!ShaderProgramClass) RaiseAbstractError();
    ShaderProgramClass->ActivateDefault();
  }
}

void TVexarisContext::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  if (IsContextAvailable()) ActivateProgram(VexarisClass(), AVertexShader, nullptr, nullptr, nullptr, APixelShader);
}

void TVexarisContext::SetShaders(TContextShader* AVertexShader, TContextShader* AGeometryShader,
                                 TContextShader* ATessEvalShader, TContextShader* ATessCtrlShader,
                                 TContextShader* APixelShader) {
  if (!AVertexShader || !APixelShader) return;
  for (TContextShader* S : {AVertexShader, APixelShader, AGeometryShader, ATessEvalShader, ATessCtrlShader})
    if (S && S->Handle() == 0) TContextManager::InitializeShader(S);
  if (IsContextAvailable())
    ActivateProgram(VexarisClass(), AVertexShader, AGeometryShader, ATessEvalShader, ATessCtrlShader, APixelShader);
}

void TVexarisContext::RemoveProgram(TShaderProgram* AShaderProgram) {
  if (!AShaderProgram || !ProgramList) return;
  const auto It = std::find_if(ProgramList->begin(), ProgramList->end(),
                               [&](const auto& P) { return P.get() == AShaderProgram; });
  if (It == ProgramList->end()) return;
  if (CurrentProgram == AShaderProgram) CurrentProgram = nullptr;
  // Take it out of the list before freeing it, so the list never holds a dying program.
  TPlatformPtr<TShaderProgram> Doomed = std::move(*It);
  ProgramList->erase(It);
}

void TVexarisContext::RemoveProgram(TContextShader* AVS, TContextShader* APS) {
  if (TShaderProgram* P = GetProgram(AVS, APS)) RemoveProgram(P);
}

void TVexarisContext::ClearProgramList() {
  if (!ProgramList) return;
  CurrentProgram = nullptr;
  auto List = std::move(ProgramList);
  List->clear();
}

std::intptr_t TVexarisContext::CompileStageSource(const TVexarisContextClass* AClass, int AKind,
                                                  const std::vector<std::uint8_t>& ASource) {
  if (!Valid()) throw Exception("TVexarisContext.CreateFromTexture failed - invalid context");
  if (!IsContextAvailable()) return 0;
  if (!ShaderProgramClass) RaiseAbstractError();
  const std::intptr_t Result = ShaderProgramClass->BuildShader(AKind, ASource, IsInDesignTime);
  if (HasAnyErrors()) {
    // A failed compile is an error at run time too (RaiseShaderCompileErrors still decides).
    RaiseShaderCompileException(nullptr, true, SCannotCreateShader,
                                {ClassNameOf(AClass), std::string(), std::string(ASource.begin(), ASource.end())});
  }
  return Result;
}

int TVexarisContext::TextureIndexOfVariable(const std::string& AName) const {
  std::string N = AName;
  std::transform(N.begin(), N.end(), N.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  if (N.rfind("texture", 0) != 0) return 0;
  std::int32_t Index = 0;
  return TryStrToInt(N.substr(7), Index) ? Index : 0;
}

void TVexarisContext::LogTextureBinding(const std::string& AName, const TObject* AProgram, const TObject* ATexture,
                                        int AIndex) {
  auto Hash = [](const TObject* O) { return std::int32_t(reinterpret_cast<std::uintptr_t>(O) & 0x7FFFFFFF); };
  if (AProgram && ATexture)
    Log::d(Format("%s - Program = %d, Texture = %d, Index = %d", {AName, Hash(AProgram), Hash(ATexture), AIndex}));
  else if (AProgram)
    Log::d(Format("%s - Program = %d, Texture = ?, Index = %d", {AName, Hash(AProgram), AIndex}));
  else if (ATexture)
    Log::d(Format("%s - Program = ?, Texture = %d, Index = %d", {AName, Hash(ATexture), AIndex}));
  else
    Log::d(Format("%s - Program = ?, Texture = ?, Index = %d", {AName, AIndex}));
}

// ---- shader variables -----------------------------------------------------------------------------

void TVexarisContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  const TMatrix3D T = AMatrix.Transpose();
  DoSetShaderVariable(AName, std::vector<TVector3D>{T.Row(0), T.Row(1), T.Row(2), T.Row(3)});
}

void TVexarisContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
  if (AAsMat4)
    DoSetShaderVariableMatrix4(AName, AMatrix);
  else
    DoSetShaderVariable(AName, AMatrix);
}

void TVexarisContext::SetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount,
                                                     const void* AData) {
  const void* Local = AData;
  DoSetShaderVariableArrayOfStruct(AName, AType, ACount, Local);
}

namespace {

std::int64_t ReadOrdinal(const std::uint8_t* P, std::size_t ASize, bool ASigned) {
  switch (ASize) {
    case 1: { std::uint8_t V; std::memcpy(&V, P, 1); return ASigned ? std::int64_t(std::int8_t(V)) : std::int64_t(V); }
    case 2: { std::uint16_t V; std::memcpy(&V, P, 2); return ASigned ? std::int64_t(std::int16_t(V)) : std::int64_t(V); }
    case 4: { std::uint32_t V; std::memcpy(&V, P, 4); return ASigned ? std::int64_t(std::int32_t(V)) : std::int64_t(V); }
    default: { std::int64_t V; std::memcpy(&V, P, 8); return V; }
  }
}

template <class T>
T ReadAs(const std::uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof(T));
  return V;
}

}  // namespace

void TVexarisContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount,
                                                       const void*& AData) {
  if (!IsContextAvailable() || !CurrentProgram || ACount <= 0) return;
  if (!AType || AType->Kind != tkRecord)
    throw Exception("TVexarisContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  const TRecordTypeData* Record = TRecordTypes::RecordData(AType);
  if (!Record || Record->Fields.empty())
    throw Exception("TVexarisContext.DoSetShaderVariableArrayOfStruct - structure fields missing");

  for (int K = 0; K < ACount; ++K) {
    const auto* Element = static_cast<const std::uint8_t*>(AData);
    for (const TRecordField& Field : Record->Fields) {
      const std::string Name = AName + "[" + std::to_string(K) + "]." + Field.Name;
      const PTypeInfo FT = Field.FieldType;
      const std::uint8_t* P = Element + Field.Offset;
      const auto Unsupported = [&]() {
        throw Exception(Format("structure field \"%s\" - type not supported in shader language!", {Name}));
      };
      if (!FT) Unsupported();
      switch (FT->Kind) {
        case tkInteger:
        case tkInt64:
          DoSetShaderVariableInt(Name, {std::int32_t(ReadOrdinal(P, FT->Size, FT->Signed))});
          break;
        case tkEnumeration:
          if (FT->Name == "Boolean" || FT->Name == "LongBool")
            DoSetShaderVariableInt(Name, {ReadOrdinal(P, FT->Size, false) != 0 ? 1 : 0});
          else
            DoSetShaderVariableInt(Name, {std::int32_t(ReadOrdinal(P, FT->Size, FT->Signed))});
          break;
        case tkFloat: {
          const double V = FT->Size == 4 ? double(ReadAs<float>(P)) : ReadAs<double>(P);
          DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(float(V), 0, 0, 0)});
          break;
        }
        case tkArray: {
          const TArrayTypeData* A = TRecordTypes::ArrayData(FT);
          if (!A) Unsupported();
          const void* Inner = P;
          DoSetShaderVariableArrayOfStruct(Name, A->ElementType, A->ElementCount, Inner);
          break;
        }
        case tkRecord:
          if (FT == TypeInfo<TPointF>()) {
            const auto V = ReadAs<TPointF>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.X, V.Y, 0, 0)});
          } else if (FT == TypeInfo<TPoint3D>()) {
            const auto V = ReadAs<TPoint3D>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.X, V.Y, V.Z, 0)});
          } else if (FT == TypeInfo<TVector3D>()) {
            DoSetShaderVariable(Name, std::vector<TVector3D>{ReadAs<TVector3D>(P)});
          } else if (FT == TypeInfo<TAlphaColorF>()) {
            const auto V = ReadAs<TAlphaColorF>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.R, V.G, V.B, V.A)});
          } else if (FT == TypeInfo<TMatrix3D>()) {
            DoSetShaderVariableMatrix4(Name, ReadAs<TMatrix3D>(P));
          } else {
            Unsupported();
          }
          break;
        default:
          Unsupported();
      }
    }
    AData = static_cast<const std::uint8_t*>(AData) + Record->Size;
  }
  if (HasAnyErrors()) RaiseContextException(this, SCannotFindShaderVariable, {AName});
}

// ---- states ---------------------------------------------------------------------------------------

void TVexarisContext::SetContextStates(TContextStates AStates) {
  {
    ++FMultipleSetContextState;
    TFinally Done{[this] { --FMultipleSetContextState; }};
    for (TContextState S : AStates) SetContextState(S);
  }
  DoApplyContextStates(AStates);
}

std::uint32_t TVexarisContext::BarrierBitsValue(TMemoryBarrierFlags ABits) {
  std::uint32_t Result = 0;
  for (TMemoryBarrierFlag F : ABits) Result |= BarrierBitValue(F);
  return Result;
}

// ---- blending -------------------------------------------------------------------------------------

TBlendSetting TVexarisContext::GetGlobalBlending() const {
  const auto* C = PlatformClass();
  return C ? C->GetDefaultBlending() : TBlendSetting::Create(false);
}

TBlendSettings TVexarisContext::GetBlendings() {
  if (!DefaultBlendingReady) {
    const auto* C = PlatformClass();
    const TBlendSetting B = C ? C->GetDefaultBlending() : TBlendSetting::CreateForFMX();
    // The platform normally establishes it; a platform that does not must not re-apply it on
    // every read.
    if (!DefaultBlendingReady) {
      DefaultBlending = B;
      DefaultBlendingReady = true;
    }
    SetBlendingByIndex(0, B);
  }
  return FBlendingBuffers;
}

void TVexarisContext::SetBlendings(const TBlendSettings& AValue) {
  FBlendingBuffers.fill(TBlendSetting());
  for (std::uint32_t I = 0; I < std::uint32_t(BlendSettingCount); ++I) SetBlendingByIndex(I, AValue[I]);
}

TBlendSetting TVexarisContext::GetBlendingByIndex(std::uint32_t AIndex) const {
  if (MaxDrawBuffersCache > 0 && AIndex < std::uint32_t(MaxDrawBuffersCache) && AIndex < std::uint32_t(BlendSettingCount))
    return FBlendingBuffers[AIndex];
  return TBlendSetting::Create(false);
}

// ---- clip planes ----------------------------------------------------------------------------------

namespace {
std::size_t ClipIndex(int AIndex) { return std::size_t(std::clamp(AIndex, 0, 7)); }
}  // namespace

void TVexarisContext::ActivateClipPlane(int AIndex, const TPlaneF& APlane) {
  auto& E = FClippingPlanes[ClipIndex(AIndex)];
  E.Plane = APlane;
  E.Enabled = true;
}

void TVexarisContext::DeactivateClipPlane(int AIndex) {
  auto& E = FClippingPlanes[ClipIndex(AIndex)];
  E.Plane = TPlaneF{};
  E.Enabled = false;
}

PClipPlaneF TVexarisContext::GetClippingPlane(int AIndex) { return &FClippingPlanes[ClipIndex(AIndex)]; }

bool TVexarisContext::IsClippingPlaneActive(int AIndex) const { return FClippingPlanes[ClipIndex(AIndex)].Enabled; }

void TVexarisContext::SetFrustum(const TVexarisFrustum& AFrustum) {
  FFrustum = AFrustum;
  FFrustumBox = AFrustum.ToBoundingBox();
}

// ---- lights ---------------------------------------------------------------------------------------

int TVexarisContext::AddLight(const TLightDescription& ALight) {
  FLights.push_back(ALight);
  FShaderLights.push_back(TVexarisShaderLight::Create(ALight));
  return int(FShaderLights.size()) - 1;
}

int TVexarisContext::AddLight(const TVexarisShaderLight& ALight) {
  FLights.push_back(ALight.ToLightDescription());
  FShaderLights.push_back(ALight);
  return int(FShaderLights.size()) - 1;
}

void TVexarisContext::RemoveLight(int AIdx) {
  if (AIdx < 0) return;
  if (AIdx < int(FLights.size())) FLights.erase(FLights.begin() + AIdx);
  if (AIdx < int(FShaderLights.size())) FShaderLights.erase(FShaderLights.begin() + AIdx);
}

void TVexarisContext::ClearLights() {
  FLights.clear();
  FShaderLights.clear();
}

// ---- instancing -----------------------------------------------------------------------------------

void TVexarisContext::SetInstances(int AInstances, const void* AData) {
  FInstanceCount = AInstances;
  if (AInstances < 1) return;
  if (!AData) throw EArgumentNilException("SetInstances: no instance data for " + std::to_string(AInstances) + " instances");
  if (!FInstanceVAO) AllocateInstanceBuffer();
  FInstanceVAO->Bind();
  TFinally Unbind{[this] { FInstanceVAO->Unbind(); }};
  FInstanceVAO->Push(AData, std::int64_t(AInstances) * std::int64_t(sizeof(TMatrix3D)));
}

void TVexarisContext::AllocateInstanceBuffer() {
  if (FInstanceVAO) return;
  if (!BufferObjectClass) RaiseAbstractError();
  FInstanceVAO = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

// ---- matrices -------------------------------------------------------------------------------------

void TVexarisContext::SetProjectionMatrix(const TMatrix3D& AMat) {
  FProjectionMatrix = AMat;
  FRecalcProjectionMatrix = false;
}

TMatrix3D TVexarisContext::GetCurrentProjectionMatrix() {
  if (!FRecalcProjectionMatrix) return FProjectionMatrix;
  const double Fov = double(FCurrentAngleOfView) * std::numbers::pi / 180.0;
  const double Aspect = FHeight == 0 ? 1.0 : double(FWidth) / double(FHeight);
  TMatrix3D M = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, FNearPlane, FFarPlane, false);
  if (!RenderToMatrixIsIdentity()) M = M * FRenderToMatrix;
  M = M * TMatrix3D::CreateTranslation(TPoint3D::Create(FCenterOffset.X, FCenterOffset.Y, 0));
  FProjectionMatrix = M;
  FInvProjectionMatrix = M.Inverse();
  FRecalcProjectionMatrix = false;
  return M;
}

TMatrix3D TVexarisContext::GetCurrentScreenMatrix() {
  if (!FRecalcScreenMatrix) return FScreenMatrix;
  TMatrix3D Result;
  if (!RenderToMatrixIsIdentity()) {
    Result = FRenderToMatrix;
  } else {
    const TMatrix3D O = TMatrix3D::CreateOrthoOffCenterRH(0, FHeight, FWidth, 0, FNearPlane, FFarPlane);
    const TMatrix3D P = FHeight == 0
                            ? TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi / 6, 1, 1, 1000, false)
                            : TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi / 6, double(FWidth) / double(FHeight),
                                                                FNearPlane, FFarPlane, false);
    TMatrix3D M = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, -2)) * P;
    const double F = double(O.m11) / double(M.m11);
    const TMatrix3D S = TMatrix3D::CreateScaling(TPoint3D::Create(float(2 * F), float(-2 * F), float(-2 * F)));
    M = S * M;
    M = TMatrix3D::CreateTranslation(TPoint3D::Create(-float(FWidth) / 2, -float(FHeight) / 2, 0)) * M;
    Result = M;
  }
  FScreenMatrix = Result;
  FInvScreenMatrix = Result.Inverse();
  FRecalcScreenMatrix = false;
  return Result;
}

TPoint3D TVexarisContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) {
  TVector3D P, D;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, P, D);
  const double Len = std::sqrt(double(P.X) * P.X + double(P.Y) * P.Y + double(P.Z) * P.Z);
  return TPoint3D::Create(float(P.X + D.X * Len), float(P.Y + D.Y * Len), float(P.Z + D.Z * Len));
}

// ---- scenes ---------------------------------------------------------------------------------------

bool TVexarisContext::BeginSceneRendering() {
  TCanvasLock::Lock();
  try {
    if (FBeginSceneCount == 0) {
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
  TFinally Leave{[this] {
    if (FBeginSceneCount > 0) --FBeginSceneCount;
    TCanvasLock::Unlock();
  }};
  if (FBeginSceneCount == 1) DoEndScene();
}

bool TVexarisContext::DoBeginScene() {
  if (!Valid()) return false;
  StorePreviousContextSize();
  const TPoint Size = CurrentRenderSize();
  SetContextSize(0, 0, Size.X, Size.Y);
  std::intptr_t Error = 0;
  if (HasAnyErrors(Error))
    RaiseContextException(this, "cannot begin rendering scene for %s: %d", {ContextClassName(), std::int64_t(Error)});
  if (!MayBeginScene()) return false;
  const bool Result = TContext3D::DoBeginScene();
  if (Result && FFBOStack.empty()) {
    BindDefaultBuffer();
    if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
  }
  return Result;
}

void TVexarisContext::DoEndScene() {
  // The framebuffer and the saved states are restored even when the error check raises.
  TFinally Restore{[this] {
    if (FDefaultBufferFallbackBind) {
      if (!FFBOStack.empty()) UnbindDefaultBuffer();
      FDefaultBufferFallbackBind = false;
    }
    TContext3D::DoEndScene();
  }};
  if (Valid()) {
    SetContextSize(FOldViewport);
    std::intptr_t Error = 0;
    if (HasAnyErrors(Error))
      RaiseContextException(this, "cannot end rendering scene for %s: %d", {ContextClassName(), std::int64_t(Error)});
  }
}

// ---- framebuffers ---------------------------------------------------------------------------------

void TVexarisContext::BindDefaultBuffer() {
  if (TFrameBufferObject* F = DefaultBuffer()) F->Bind(this);
}

void TVexarisContext::UnbindDefaultBuffer() {
  if (TFrameBufferObject* F = DefaultBuffer()) F->Unbind(this);
}

TFrameBufferObject* TVexarisContext::GetCurrentlyBoundBuffer() const { return FFBOStack.empty() ? nullptr : FFBOStack.back(); }

TFrameBufferObject* TVexarisContext::PopFBO() {
  if (FFBOStack.empty()) return nullptr;
  TFrameBufferObject* F = FFBOStack.back();
  FFBOStack.pop_back();
  return F;
}

void TVexarisContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FDefaultFrameBuf) return;
  if (ATexture->Handle() == 0) ATexture->Initialize();
  FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TVexarisContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FTranslucentBuf) return;
  if (ATexture->Handle() == 0) ATexture->Initialize();
  FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

void TVexarisContext::LinkDepthBufferToTranslucentBuffer() {
  TFrameBufferObject* Default = DefaultBuffer();
  if (!FTranslucentBuf || !Default) return;
  TPoint Size = CurrentRenderSize();
  FTranslucentBuf->AttachDepthBuffer(Default->DepthBuf(), Size);
}

void TVexarisContext::DoResize() {
  if (!Valid()) return;
  // Both default buffers keep the context's size, so a later switch between them fits.
  if (FDefaultMSFrameBuf) FDefaultMSFrameBuf->Resize(FWidth, FHeight);
  if (FDefaultFrameBuf) FDefaultFrameBuf->Resize(FWidth, FHeight);
  if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

void TVexarisContext::DoFreeBuffer() {
  // A freed framebuffer must not stay on the stack.
  auto Drop = [this](TFrameBufferObject* F) {
    if (F) FFBOStack.erase(std::remove(FFBOStack.begin(), FFBOStack.end(), F), FFBOStack.end());
  };
  Drop(FDefaultMSFrameBuf.get());
  FDefaultMSFrameBuf.reset();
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
  gmtime_r(&T, &Tm);
  char Stamp[40];
  std::snprintf(Stamp, sizeof(Stamp), "_%04d%02d%02d_%02d%02d%02d%03d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday,
                Tm.tm_hour, Tm.tm_min, Tm.tm_sec, int(Ms));
  ABitmap->SaveToFile(AName + Stamp + ".bmp");
}

// ---- drawing --------------------------------------------------------------------------------------

void TVexarisContext::BindMaterial(TMaterial* AMaterial) {
  if (!AMaterial) return;
  AMaterial->Apply(this);
  const std::string MVP = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection);
  if (!MVP.empty()) SetShaderVariable(MVP, CurrentModelViewProjectionMatrix(), false);
  const std::string MV = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelView);
  if (!MV.empty()) SetShaderVariable(MV, CurrentModelViewMatrix(), false);
  const std::string MVIT = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewInverseTranspose);
  if (!MVIT.empty()) SetShaderVariable(MVIT, CurrentModelViewMatrix().Inverse().Transpose(), false);
}

void TVexarisContext::UnbindMaterial(TMaterial* AMaterial) {
  if (AMaterial) AMaterial->Reset(this);
}

void TVexarisContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                       int AIndexSize, int AIndexCount) {
  try {
    TMaterial* PassMaterial = nullptr;
    if (FCurrentPass) {
      if (!FCurrentPass->IsPrimitivesKindSupported(AKind)) return;
      if (TMaterialSource* Source = FCurrentPass->GetControllerShader()) {
        PassMaterial = TMaterialSource::ValidMaterial(Source);
        if (FCurrentPass->OnApplyMaterial()) FCurrentPass->OnApplyMaterial()(nullptr, PassMaterial);
        BindMaterial(PassMaterial);
      }
    }
    {
      TFinally Unbind{[&] { UnbindMaterial(PassMaterial); }};
      TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount,
                                   AIndexSize, AIndexCount);
      if (FIntermediatePasses)
        for (TRenderPass* Pass : *FIntermediatePasses) {
          TMaterialSource* Source = Pass ? Pass->GetControllerShader() : nullptr;
          if (!Source) continue;
          TMaterial* M = TMaterialSource::ValidMaterial(Source);
          BindMaterial(M);
          TFinally UnbindIntermediate{[&] { UnbindMaterial(M); }};
          TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount,
                                       AIndexSize, AIndexCount);
        }
    }
    if (HasAnyErrors()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoDrawPrimitives")});
    if (IsContextAvailable()) {
      if (!ShaderProgramClass) RaiseAbstractError();
      ShaderProgramClass->ActivateDefault();
      CurrentProgram = nullptr;
    }
  } catch (const Exception&) {
    if (!IsInDesignTime) throw;
  }
}

// ---- render passes --------------------------------------------------------------------------------

void TVexarisContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext) {
  if (!APass || !APass->OnBeginRendering() || !ARenderContext) return;
  IRenderPassController* C = APass->Controller();
  const TRenderListProc& Proc = (C && C->RenderProc() == TRenderPassRenderingProc::ListRendering)
                                    ? ARenderContext->ListRenderingProc
                                    : ARenderContext->DefaultRenderingProc;
  if (!APass->BeginScene()) return;
  TFinally End{[APass] { APass->EndScene(); }};
  const int Count = APass->GetIterations() == 0 ? 1 : APass->GetIterations();
  for (int I = 0; I < Count; ++I) {
    APass->OnBeginRendering()(this, I, APass);
    if (C->Method() == TRenderPassMethod::RenderListToFBO) {
      if (Proc) Proc(ARenderContext);
    } else {
      C->RenderToContext(this, C->GetOutputTexture(), TRect(0, 0, FWidth, FHeight), TPoint(0, 0));
    }
    if (APass->OnEndRendering()) APass->OnEndRendering()(this, I, APass);
  }
}

bool TVexarisContext::RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext) {
  if (!ARenderContext || !FPasses || FPasses->Count() == 0) return false;
  std::vector<TRenderPass*> Passes;
  if (AType == TRenderPassType::Pre) Passes = FPasses->GetPreProcessingPasses();
  else if (AType == TRenderPassType::Post) Passes = FPasses->GetPostProcessingPasses();
  for (TRenderPass* P : Passes) ExecuteRenderPass(P, ARenderContext);
  return true;
}

void TVexarisContext::BeginRenderPass(TRenderPass* APass) {
  if (!FRenderPassStack) FRenderPassStack = std::make_unique<std::vector<TRenderPass*>>();
  FRenderPassStack->push_back(APass);
  FCurrentPass = APass;
}

void TVexarisContext::EndRenderPass() {
  if (FRenderPassStack && !FRenderPassStack->empty()) FRenderPassStack->pop_back();
  FCurrentPass = (FRenderPassStack && !FRenderPassStack->empty()) ? FRenderPassStack->back() : nullptr;
}

void TVexarisContext::AddIntermediatePass(TRenderPass* APass) {
  if (!FIntermediatePasses) FIntermediatePasses = std::make_unique<std::vector<TRenderPass*>>();
  if (std::find(FIntermediatePasses->begin(), FIntermediatePasses->end(), APass) == FIntermediatePasses->end())
    FIntermediatePasses->push_back(APass);
}

void TVexarisContext::RemoveIntermediatePass(TRenderPass* APass) {
  if (!FIntermediatePasses) return;
  FIntermediatePasses->erase(std::remove(FIntermediatePasses->begin(), FIntermediatePasses->end(), APass),
                             FIntermediatePasses->end());
}

}  // namespace Vexaris

namespace Vexaris {

void TVexarisContext::ForgetRenderPass(TRenderPass* APass) {
  RemoveIntermediatePass(APass);
  if (FRenderPassStack)
    FRenderPassStack->erase(std::remove(FRenderPassStack->begin(), FRenderPassStack->end(), APass),
                            FRenderPassStack->end());
  if (FCurrentPass == APass)
    FCurrentPass = (FRenderPassStack && !FRenderPassStack->empty()) ? FRenderPassStack->back() : nullptr;
}

}  // namespace Vexaris
