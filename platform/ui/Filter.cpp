/*
 * Runs image filters as shader passes that draw into textures, and keeps the list of filter
 * classes that can be created by name. A filter takes an input and named values; applying it works
 * out the output size, checks it against the limits and draws one or two passes, the second
 * reading the result of the first. The filters draw through one shared context, so a later filter
 * can overwrite an earlier one's output. Each pass therefore gets a picture number, and a filter
 * hands out its output only while the target still holds that number. Effects sit on top: they
 * find a filter by name, run a bitmap through it and copy the result back.
 */
#include "ui/Filter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "gfx/Context3D.h"
#include "gfx/ShaderManager.h"
#include "rtl/Format.h"
#include "rtl/Text.h"
#include "ui/Bitmap.h"
#include "ui/Controls.h"

namespace Vexaris {

// ---- value records ----------------------------------------------------------------------------

TFilterValueRec TFilterValueRec::Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax) {
  // The default is stored as given; the range is applied only when a value is set later.
  TFilterValueRec R;
  R.Name = std::move(AName);
  R.Desc = std::move(ADesc);
  R.ValueType = TFilterValueType::Float;
  R.Value.Float = ADefault;
  R.Min.Float = AMin;
  R.Max.Float = AMax;
  return R;
}

TFilterValueRec TFilterValueRec::Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin,
                                       TPointF AMax) {
  TFilterValueRec R;
  R.Name = std::move(AName);
  R.Desc = std::move(ADesc);
  R.ValueType = TFilterValueType::Point;
  R.Value.Point = ADefault;
  R.Min.Point = AMin;
  R.Max.Point = AMax;
  return R;
}

// Colors get no minimum or maximum, and setting one stores it without limiting it.
TFilterValueRec TFilterValueRec::Color(std::string AName, std::string ADesc, TAlphaColor ADefault) {
  TFilterValueRec R;
  R.Name = std::move(AName);
  R.Desc = std::move(ADesc);
  R.ValueType = TFilterValueType::Color;
  R.Value.Color = ADefault;
  return R;
}

TFilterValueRec TFilterValueRec::Bitmap(std::string AName, std::string ADesc) {
  TFilterValueRec R;
  R.Name = std::move(AName);
  R.Desc = std::move(ADesc);
  R.ValueType = TFilterValueType::Bitmap;
  return R;
}

// ---- the filter context -----------------------------------------------------------------------

namespace {

// Shared by every filter context, so that a context made after UnInitialize never reuses one.
std::uint64_t GLastPicture = 0;

// A static inside the function is built on first use, so a factory can be set whatever the order
// of static initialization.
TFilterContext::TTextureFactory& Factory() {
  static TFilterContext::TTextureFactory F;
  return F;
}

// Position (x, y, z) and texture coordinate (u, v) of one quad corner.
struct TQuadVertex {
  // DrawQuad hands this layout to the context by byte offset: the position at 0, the texture
  // coordinate at 12 after three floats, and a stride of the whole struct. Changing the fields
  // means changing that declaration too.
  float X, Y, Z, U, V;
};

}  // namespace

TFilterContext::~TFilterContext() { DropTargets(0); }

void TFilterContext::DropTargets(std::size_t AKeep) {
  // Each context goes before its texture: it draws into it.
  while (FTargets.size() > AKeep) {
    FTargets.back().Context.reset();
    FTargets.pop_back();
  }
}

// Negative sizes count as 0. An unchanged size keeps the targets for reuse; a new one drops them
// all, and with them any output a filter has not yet read back.
void TFilterContext::Resize(int AWidth, int AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  DropTargets(0);
}

// This only shrinks the list. BeginPass adds the targets it needs, so asking for more has no
// effect here.
void TFilterContext::SetContextCount(int AValue) {
  if (AValue < ContextCount()) DropTargets(static_cast<std::size_t>(std::max(AValue, 0)));
}

void TFilterContext::SetTextureFactory(TTextureFactory AFactory) { Factory() = std::move(AFactory); }

// An installed factory replaces the built-in creation entirely, for render targets and upload
// textures alike.
std::unique_ptr<TTexture> TFilterContext::MakeTexture(int AWidth, int AHeight, bool ARenderTarget) {
  if (Factory()) return Factory()(AWidth, AHeight, ARenderTarget);
  auto T = std::make_unique<TTexture>();
  T->SetPixelFormat(TPixelFormat::BGRA);
  T->SetStyle(ARenderTarget ? TTextureStyles{TTextureStyle::RenderTarget} : TTextureStyles{TTextureStyle::Dynamic});
  T->SetSize(AWidth, AHeight);
  return T;
}

void TFilterContext::UploadBitmap(TTexture* ATexture, const TBitmap& ABitmap) {
  if (!ATexture || ABitmap.IsEmpty()) return;
  // The size is settled before the texture is initialized, so a reused texture follows a bitmap
  // whose size has changed.
  if (ATexture->Width() != ABitmap.Width() || ATexture->Height() != ABitmap.Height())
    ATexture->SetSize(ABitmap.Width(), ABitmap.Height());
  if (ATexture->Handle() == 0) ATexture->Initialize();
  // Bottom row first: texture row 0 is the bottom of the image.
  const std::size_t Line = ABitmap.BytesPerLine();
  // The rows are flipped in a copy, leaving the bitmap as it is. For a height of 3, image row 0
  // goes to row 2, row 1 stays and row 2 goes to row 0.
  std::vector<std::uint8_t> Rows(Line * static_cast<std::size_t>(ABitmap.Height()));
  for (int Y = 0; Y < ABitmap.Height(); ++Y)
    std::memcpy(Rows.data() + Line * static_cast<std::size_t>(ABitmap.Height() - 1 - Y),
                ABitmap.Bits() + Line * static_cast<std::size_t>(Y), Line);
  ATexture->UpdateTexture(Rows.data(), static_cast<int>(Line));
}

// Opens the current target for drawing, creating its texture and context on first use. The calls
// that set shaders and draw do nothing until this has succeeded, and EndPass must follow it.
void TFilterContext::BeginPass() {
  if (FWidth <= 0 || FHeight <= 0) throw EFilterException("filter context has no size");
  while (ContextCount() <= FCurrent) FTargets.emplace_back();
  TTarget& T = FTargets[static_cast<std::size_t>(FCurrent)];
  if (!T.Texture) {
    T.Texture = MakeTexture(FWidth, FHeight, true);
    if (T.Texture->Handle() == 0) T.Texture->Initialize();
  }
  if (!T.Context) T.Context = TContextManager::CreateFromTexture(T.Texture.get(), TMultisample::None, false);
  if (!T.Context->BeginScene()) throw EFilterException("filter context cannot begin a scene");
  // Set only once the scene has begun, so that EndPass does not end a scene that failed to start.
  FDrawing = T.Context.get();
  // From here on the target's former picture is gone, and a filter still holding the old number
  // gets no texture for it.
  T.Picture = ++GLastPicture;
  FDrawing->SetContextState(TContextState::csZTestOff);
  FDrawing->SetContextState(TContextState::csZWriteOff);
  // With blending off, the shader's output replaces the target's pixels, alpha included, rather
  // than being mixed with the cleared background.
  FDrawing->SetContextState(TContextState::csAlphaBlendOff);
  FDrawing->SetContextState(TContextState::csAllFace);
  FDrawing->SetContextState(TContextState::csScissorOff);
  FDrawing->Clear(TClearTargets{TClearTarget::Color}, 0x00000000, 1.0f, 0);
}

void TFilterContext::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  if (FDrawing) FDrawing->SetShaders(AVertexShader, APixelShader);
}

void TFilterContext::SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  if (FDrawing) FDrawing->SetShaderVariable(AName, AData);
}

void TFilterContext::SetShaderVariable(const std::string& AName, TTexture* ATexture) {
  // A missing texture is skipped, so callers can pass on null for an unset bitmap.
  if (FDrawing && ATexture) FDrawing->SetShaderVariable(AName, ATexture);
}

// Draws a rectangle over the whole target, or one pixel beyond it on each side when enlarged.
void TFilterContext::DrawQuad(bool AEnlarged) {
  if (!FDrawing) return;
  // One pixel in clip space and in texture space on each side.
  const float PX = AEnlarged ? 2.0f / static_cast<float>(FWidth) : 0.0f;
  // Clip space is 2 wide and texture space 1, hence the halving below. For a target 200 wide, the
  // edge moves out by 0.01 in clip space and 0.005 in texture space, which is one pixel in both.
  // As both grow together, the image itself is neither shifted nor scaled.
  const float PY = AEnlarged ? 2.0f / static_cast<float>(FHeight) : 0.0f;
  const float TX = PX / 2, TY = PY / 2;
  const TQuadVertex V[4] = {{-1 - PX, -1 - PY, 0, -TX, -TY},
                            {1 + PX, -1 - PY, 0, 1 + TX, -TY},
                            {1 + PX, 1 + PY, 0, 1 + TX, 1 + TY},
                            {-1 - PX, 1 + PY, 0, -TX, 1 + TY}};
  // Two triangles share the diagonal from corner 0 to corner 2, so four corners serve six indices.
  const std::uint16_t I[6] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration Decl{{TVertexFormat::Vertex, 0}, {TVertexFormat::TexCoord0, 12}};
  FDrawing->DrawPrimitives(TPrimitivesKind::Triangles, V, I, Decl, sizeof(TQuadVertex), 4, 2, 6, nullptr, 1.0f);
}

void TFilterContext::EndPass() {
  if (!FDrawing) return;
  TContext3D* C = FDrawing;
  // Cleared before the scene ends, so the pass counts as closed even if EndScene throws.
  FDrawing = nullptr;
  C->EndScene();
}

TTexture* TFilterContext::CurrentTexture() const {
  if (FCurrent >= ContextCount()) return nullptr;
  return FTargets[static_cast<std::size_t>(FCurrent)].Texture.get();
}

std::uint64_t TFilterContext::CurrentPicture() const {
  return FCurrent < ContextCount() ? FTargets[static_cast<std::size_t>(FCurrent)].Picture : 0;
}

// Returns the texture only while it still holds the picture asked for. If one filter drew picture
// 5 into target 0 and another then drew picture 6 there, asking for 5 gives null. The counter is
// raised before use, so 0 is free to mean no picture.
TTexture* TFilterContext::PictureTexture(int AIndex, std::uint64_t APicture) const {
  if (APicture == 0 || AIndex < 0 || AIndex >= ContextCount()) return nullptr;
  const TTarget& T = FTargets[static_cast<std::size_t>(AIndex)];
  return T.Picture == APicture ? T.Texture.get() : nullptr;
}

// ---- the filter -------------------------------------------------------------------------------

namespace {

const char* const FilterVertexName = "filter.fvs";

// Old-style GLSL like the filters' fragment programs, so that both stages link together.
const char* const FilterVertexCode =
    "attribute vec3 a_Position;\r\n"
    "attribute vec2 a_TexCoord0;\r\n"
    "varying vec4 TEX0;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  TEX0 = vec4(a_TexCoord0, 0.0, 0.0);\r\n"
    "  gl_Position = vec4(a_Position, 1.0);\r\n"
    "}\r\n";

// Compares the architecture, the code and the variables of each source. Order counts: the same
// variables listed differently are taken as different sources.
bool SameSources(const TContextShader& AShader, const std::vector<TContextShaderSource>& ASources) {
  const auto& Have = AShader.Sources();
  if (Have.size() != ASources.size()) return false;
  for (std::size_t I = 0; I < Have.size(); ++I) {
    if (Have[I].Arch != ASources[I].Arch || Have[I].Code != ASources[I].Code) return false;
    if (Have[I].Variables.size() != ASources[I].Variables.size()) return false;
    for (std::size_t J = 0; J < Have[I].Variables.size(); ++J) {
      const auto& A = Have[I].Variables[J];
      const auto& B = ASources[I].Variables[J];
      if (A.Name != B.Name || A.Kind != B.Kind || A.Index != B.Index || A.Size != B.Size) return false;
    }
  }
  return true;
}

}  // namespace

TFilter::~TFilter() = default;

// A program already registered under this name is reused only if it is a pixel shader with the
// same sources; otherwise the name is registered anew.
TContextShader* TFilter::RegisterShader(const std::string& AName, std::vector<TContextShaderSource> ASources) {
  // Registering again would free the program other filters of the class still point at.
  if (TContextShader* Found = TShaderManager::FindShader(AName))
    if (Found->Kind() == TContextShaderKind::PixelShader && SameSources(*Found, ASources)) return Found;
  return TShaderManager::RegisterShaderFromData(AName, TContextShaderKind::PixelShader, "", std::move(ASources));
}

// One vertex program serves the filters' passes. It is registered on first need and found by name
// afterwards.
TContextShader* TFilter::FilterVertexShader() {
  if (TContextShader* Found = TShaderManager::FindShader(FilterVertexName)) return Found;
  return TShaderManager::RegisterShaderFromData(
      FilterVertexName, TContextShaderKind::VertexShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(FilterVertexCode), {})});
}

// Copies the declared values on first use. After that FValues holds this filter's own settings,
// and the flag keeps a second copy from resetting them to the defaults.
void TFilter::EnsureValues() const {
  if (FValuesReady) return;
  FValues = Attr().Values;
  FValuesReady = true;
}

// Names match without regard to case. An unknown name and a value of another type both throw, so
// the getters and setters need no checks of their own.
const TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType) const {
  EnsureValues();
  for (const auto& V : FValues)
    if (SameText(V.Name, AName)) {
      if (V.ValueType != AType) throw EFilterException(Format("filter value %s has another type", {AName}));
      return V;
    }
  throw EFilterException(Format("filter %s has no value %s", {Attr().Name, AName}));
}

TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType) {
  // The const search does the work; casting the result back is allowed because this object is
  // itself not const.
  return const_cast<TFilterValueRec&>(std::as_const(*this).Find(AName, AType));
}

float TFilter::GetFilterValuesAsFloat(const std::string& AName) const {
  return Find(AName, TFilterValueType::Float).Value.Float;
}
TPointF TFilter::GetFilterValuesAsPoint(const std::string& AName) const {
  return Find(AName, TFilterValueType::Point).Value.Point;
}
TAlphaColor TFilter::GetFilterValuesAsColor(const std::string& AName) const {
  return Find(AName, TFilterValueType::Color).Value.Color;
}
TBitmap* TFilter::GetFilterValuesAsBitmap(const std::string& AName) const {
  return Find(AName, TFilterValueType::Bitmap).Value.Bitmap;
}

namespace {
// Limits a value to its range, but only when the minimum is below the maximum; equal bounds mean
// no limit. In a range of 0 to 1, 1.5 becomes 1, while with both bounds 0 a 7 stays 7. NaN would
// pass through clamp, so it is turned into the minimum first.
float Within(float AValue, float AMin, float AMax) {
  if (!(AValue == AValue)) return AMin;  // NaN
  return AMin < AMax ? std::clamp(AValue, AMin, AMax) : AValue;
}
}  // namespace

void TFilter::SetFilterValuesAsFloat(const std::string& AName, float AValue) {
  TFilterValueRec& V = Find(AName, TFilterValueType::Float);
  V.Value.Float = Within(AValue, V.Min.Float, V.Max.Float);
}
void TFilter::SetFilterValuesAsPoint(const std::string& AName, TPointF AValue) {
  TFilterValueRec& V = Find(AName, TFilterValueType::Point);
  // Each coordinate is limited by its own bounds, so a point can be held back on one axis and free
  // on the other.
  V.Value.Point = TPointF(Within(AValue.X, V.Min.Point.X, V.Max.Point.X), Within(AValue.Y, V.Min.Point.Y, V.Max.Point.Y));
}
void TFilter::SetFilterValuesAsColor(const std::string& AName, TAlphaColor AValue) {
  Find(AName, TFilterValueType::Color).Value.Color = AValue;
}
// Only the pointer is kept, and its pixels are read again on each pass. The bitmap must outlive
// its use here or be replaced with null first.
void TFilter::SetFilterValuesAsBitmap(const std::string& AName, TBitmap* AValue) {
  Find(AName, TFilterValueType::Bitmap).Value.Bitmap = AValue;
}

// Uploads the bitmap into a texture the filter owns. An empty or null bitmap clears the input but
// keeps that texture for the next upload.
void TFilter::SetInput(const TBitmap* ABitmap) {
  if (!ABitmap || ABitmap->IsEmpty()) {
    FInputTexture = nullptr;
    FInputWidth = FInputHeight = 0;
    return;
  }
  if (!FOwnedInput) FOwnedInput = TFilterContext::MakeTexture(ABitmap->Width(), ABitmap->Height(), false);
  TFilterContext::UploadBitmap(FOwnedInput.get(), *ABitmap);
  FInputTexture = FOwnedInput.get();
  FInputWidth = ABitmap->Width();
  FInputHeight = ABitmap->Height();
}

// The texture stays the caller's and must live until the filter has been applied or given another
// input. Its size is read now, so a later resize is not noticed.
void TFilter::SetInputTexture(TTexture* ATexture) {
  FInputTexture = ATexture;
  FInputWidth = ATexture ? ATexture->Width() : 0;
  FInputHeight = ATexture ? ATexture->Height() : 0;
}

void TFilter::SetTarget(const TBitmap* ABitmap) {
  if (!ABitmap || ABitmap->IsEmpty()) {
    // The texture itself is released, since LoadTextures takes its presence as the sign that a
    // target is set.
    FTargetTexture.reset();
    return;
  }
  if (!FTargetTexture) FTargetTexture = TFilterContext::MakeTexture(ABitmap->Width(), ABitmap->Height(), false);
  TFilterContext::UploadBitmap(FTargetTexture.get(), *ABitmap);
}

// Keeps one texture per value name and reuses it, but uploads the pixels each time, so changes
// made to the bitmap between runs show up.
TTexture* TFilter::BitmapTexture(const std::string& AName, TBitmap* ABitmap) {
  if (!ABitmap || ABitmap->IsEmpty()) return nullptr;
  auto It = std::find_if(FBitmapTextures.begin(), FBitmapTextures.end(), [&](const auto& P) { return P.first == AName; });
  if (It == FBitmapTextures.end()) {
    FBitmapTextures.emplace_back(AName, TFilterContext::MakeTexture(ABitmap->Width(), ABitmap->Height(), false));
    It = std::prev(FBitmapTextures.end());
  }
  TFilterContext::UploadBitmap(It->second.get(), *ABitmap);
  return It->second.get();
}

TFilterContext& TFilter::FilterContext() const { return TFilterManager::FilterContext(); }

void TFilter::CalcSize(int& AWidth, int& AHeight) {
  AWidth = FInputWidth;
  AHeight = FInputHeight;
}

// Selects the program of the current pass, then hands it the filter's values. Bitmaps are left to
// LoadTextures.
void TFilter::LoadShaders() {
  TFilterContext& C = FilterContext();
  C.SetShaders(FilterVertexShader(), FShaders[FPass]);
  EnsureValues();
  // A missing size counts as 1 to keep the point division below defined.
  const float W = FInputWidth > 0 ? static_cast<float>(FInputWidth) : 1.0f;
  const float H = FInputHeight > 0 ? static_cast<float>(FInputHeight) : 1.0f;
  for (const auto& V : FValues) {
    switch (V.ValueType) {
      case TFilterValueType::Float: C.SetShaderVariable(V.Name, {TVector3D::Create(V.Value.Float, 0, 0, 0)}); break;
      case TFilterValueType::Point:
        // Points are set in input pixels, while the shader gets fractions of the input: (50, 20)
        // on a 200 by 100 input becomes (0.25, 0.2).
        C.SetShaderVariable(V.Name, {TVector3D::Create(V.Value.Point.X / W, V.Value.Point.Y / H, 0, 0)});
        break;
      case TFilterValueType::Color: {
        const TAlphaColorF F = TAlphaColorF::Create(V.Value.Color);
        C.SetShaderVariable(V.Name, {TVector3D::Create(F.R, F.G, F.B, F.A)});
        break;
      }
      case TFilterValueType::Bitmap: break;
    }
  }
}

void TFilter::LoadTextures() {
  TFilterContext& C = FilterContext();
  // The first pass reads the filter's input, the second the texture the first has just drawn.
  C.SetShaderVariable(FInputName, FPass == 0 ? FInputTexture : FPrevious);
  if (FTargetTexture) C.SetShaderVariable("Target", FTargetTexture.get());
  EnsureValues();
  for (const auto& V : FValues)
    if (V.ValueType == TFilterValueType::Bitmap) C.SetShaderVariable(V.Name, BitmapTexture(V.Name, V.Value.Bitmap));
}

// Draws each pass into the target of the same number, so the second pass reads target 0 while
// drawing into target 1 and does not read the texture it writes. Whatever FPassCount says, one or
// two passes run.
void TFilter::Render(int AWidth, int AHeight) {
  TFilterContext& C = FilterContext();
  C.Resize(AWidth, AHeight);
  FPrevious = nullptr;
  for (FPass = 0; FPass < std::clamp(FPassCount, 1, 2); ++FPass) {
    C.SetCurrentContext(FPass);
    C.BeginPass();
    try {
      LoadShaders();
      LoadTextures();
      C.DrawQuad(FAntiAlise);
    } catch (...) {
      // The context is shared, so a scene left open here would also disturb the next filter.
      C.EndPass();
      throw;
    }
    C.EndPass();
    FPrevious = C.CurrentTexture();
  }
  FPass = 0;
  // Target number and picture number are kept together; OutputTexture needs both to tell whether
  // the result is still there.
  FOutputTarget = C.CurrentContext();
  FOutputPicture = C.CurrentPicture();
}

// Throws before any target is made if the output is too large to hold.
void TFilter::CheckOutputSize(int AWidth, int AHeight) {
  const TContextClass Class = TContextManager::DefaultContextClass();
  // A limit of 0 means that the context gives none, and the check by side is skipped.
  const int MaxSide = Class && Class->Valid() ? Class->MaxTextureSize() : 0;
  if (MaxSide > 0 && (AWidth > MaxSide || AHeight > MaxSide))
    throw EFilterException(Format("filter output of %dx%d exceeds the largest texture the context supports (%d per side)",
                                  {AWidth, AHeight, MaxSide}));
  // Four bytes per pixel and two targets, counted even for a single pass: 4000 by 4000 needs
  // 128,000,000 bytes. The 64-bit product matters, since 20000 by 20000 would come to 3.2 billion
  // and overflow an int.
  if (std::int64_t(AWidth) * AHeight * 4 * 2 > FilterMemoryBudget)
    throw EFilterException(Format("filter output of %dx%d exceeds the filter memory budget (%d MB)",
                                  {AWidth, AHeight, int(FilterMemoryBudget >> 20)}));
}

// The old result is forgotten first, so an early return or an exception leaves no output rather
// than a stale one. Without an input it returns quietly.
void TFilter::Apply() {
  FOutputPicture = 0;
  FOutputWidth = FOutputHeight = 0;
  if (!FInputTexture || FInputWidth <= 0 || FInputHeight <= 0) return;
  int W = 0, H = 0;
  CalcSize(W, H);
  // An empty output draws nothing: there is no target to draw into.
  if (W <= 0 || H <= 0) return;
  CheckOutputSize(W, H);
  FOutputWidth = W;
  FOutputHeight = H;
  Render(W, H);
}

// The texture belongs to the shared context and holds this output only until another filter draws
// into the same target. Read it back or use it before then.
TTexture* TFilter::OutputTexture() const {
  return FOutputPicture != 0 ? FilterContext().PictureTexture(FOutputTarget, FOutputPicture) : nullptr;
}

// Returns an empty bitmap, not null, when there is no output or it has been overwritten, so
// callers test IsEmpty.
std::unique_ptr<TBitmap> TFilter::OutputBitmap() const {
  auto B = std::make_unique<TBitmap>();
  TTexture* Output = OutputTexture();
  if (!Output || FOutputWidth <= 0 || FOutputHeight <= 0) return B;
  B->SetSize(FOutputWidth, FOutputHeight);
  // The context of the target reads it back top row first.
  auto Reader = TContextManager::CreateFromTexture(Output, TMultisample::None, false);
  Reader->CopyToBitmap(B.get(), TRect::Create(0, 0, FOutputWidth, FOutputHeight));
  return B;
}

// ---- the manager ------------------------------------------------------------------------------

namespace {

// The name is copied from the class's attributes at registration, so lookups need not ask the
// class again.
struct TRegistered {
  std::string Category;
  TFilterClass Class;
  std::string Name;
};

struct TManagerState {
  std::vector<TRegistered> Filters;
  // Freed by UnInitialize only: at process exit its GL objects may outlive their context.
  TFilterContext* Context = nullptr;
};

TManagerState& Manager() {
  static TManagerState S;
  return S;
}

}  // namespace

// Filters must be registered again after this. The next use of the context makes a new one, and
// since picture numbers run on, outputs from before are not mistaken for new ones.
void TFilterManager::UnInitialize() {
  TManagerState& S = Manager();
  S.Filters.clear();
  delete S.Context;
  S.Context = nullptr;
  // The vertex program stays registered: contexts may keep programs linked from it.
}

void TFilterManager::RegisterFilter(const std::string& ACategory, TFilterClass AClass) {
  // Both functions are checked here because the name is read at once and Create is called later
  // without another test.
  if (!AClass || !AClass->FilterAttr || !AClass->Create) throw EFilterException("filter class is not set");
  TRegistered R{ACategory, AClass, AClass->FilterAttr().Name};
  auto& Filters = Manager().Filters;
  const auto It = std::find_if(Filters.begin(), Filters.end(), [&](const TRegistered& E) { return SameText(E.Name, R.Name); });
  // A class whose name differs at most in case replaces the earlier one in its place, which keeps
  // the listing order.
  if (It != Filters.end()) *It = std::move(R);
  else Filters.push_back(std::move(R));
}

void TFilterManager::UnregisterFilter(const std::string& AName) {
  std::erase_if(Manager().Filters, [&](const TRegistered& E) { return SameText(E.Name, AName); });
}

TFilterClass TFilterManager::FilterClassByName(const std::string& AName) {
  for (const auto& E : Manager().Filters)
    if (SameText(E.Name, AName)) return E.Class;
  return nullptr;
}

// Each call creates a new filter owned by the caller; an unknown name gives null.
std::unique_ptr<TFilter> TFilterManager::FilterByName(const std::string& AName) {
  TFilterClass C = FilterClassByName(AName);
  return C ? C->Create() : nullptr;
}

// Categories come out once each, in the order in which they first appear among the registered
// filters.
std::vector<std::string> TFilterManager::FilterCategories() {
  std::vector<std::string> Result;
  for (const auto& E : Manager().Filters)
    if (std::none_of(Result.begin(), Result.end(), [&](const std::string& C) { return C == E.Category; }))
      Result.push_back(E.Category);
  return Result;
}

// Categories must match exactly, case included, unlike filter names.
std::vector<std::string> TFilterManager::FiltersByCategory(const std::string& ACategory) {
  std::vector<std::string> Result;
  for (const auto& E : Manager().Filters)
    if (E.Category == ACategory) Result.push_back(E.Name);
  return Result;
}

int TFilterManager::FilterCount() { return static_cast<int>(Manager().Filters.size()); }

// Made on first use and owned by the manager. A reference must not be kept across UnInitialize,
// which deletes the context.
TFilterContext& TFilterManager::FilterContext() {
  auto& C = Manager().Context;
  if (!C) C = new TFilterContext();
  return *C;
}

// ---- effects ----------------------------------------------------------------------------------

void TEffect::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  RepaintParent();
}

void TEffect::ParentChanged() { RepaintParent(); }

void TEffect::RepaintParent() {
  // A parent that is not a control, or no parent at all, makes the cast give null, and nothing is
  // repainted.
  if (auto* C = dynamic_cast<TControl*>(Parent())) C->Repaint();
}

TFilter* TFilterEffect::Filter() {
  // The flag also remembers a failed search, so an unknown name is not looked up again on every
  // call while it is set.
  if (!FLookedUp) {
    FFilter = TFilterManager::FilterByName(FFilterName);
    FLookedUp = true;
  }
  return FFilter.get();
}

// Replaces the bitmap with its filtered version. False means that there was no filter, input or
// output, and the bitmap is unchanged.
bool TFilterEffect::ProcessEffect(TBitmap& ABitmap) {
  TFilter* F = Filter();
  if (!F || ABitmap.IsEmpty()) return false;
  F->SetInput(&ABitmap);
  F->Apply();
  // The pixels are read back at once, before another filter can draw over the shared target.
  auto Result = F->OutputBitmap();
  F->SetInput(nullptr);
  if (Result->IsEmpty()) return false;
  ABitmap.Assign(Result.get());
  return true;
}

}  // namespace Vexaris
