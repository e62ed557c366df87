/*
 * Implements the device-independent half of 3D drawing, leaving the real work to Do... methods
 * that a backend can override. A context remembers its states, shaders, scissor, camera and
 * lights, brackets drawing between BeginScene and EndScene, and funnels the public draw calls into
 * DrawPrimitives or DoDrawColored. Setters only mark the projection and screen matrices stale; the
 * getters rebuild them on the next request, and Pick and WorldToScreen build on those getters.
 * Contexts share one process-wide scene count, which decides whether a scene saves its states or
 * sets them afresh. The manager at the end keeps a locked list of context classes and forwards
 * creation and shader work to the default one.
 */
#include "gfx/Context3D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include "gfx/ContextConsts.h"
#include "gfx/Material.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "ui/Bitmap.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

// Number of contexts with an open scene, over the whole process. A context adds 1 for its
// outermost scene however deeply it nests its own BeginScene calls.
std::atomic<int> TContext3D::FGlobalBeginSceneCount{0};

// ---- shaders ----------------------------------------------------------------------------------

TContextShader::~TContextShader() {
  // A zero handle means there is nothing to release, so the manager is not asked.
  if (Handle() == 0) return;
  try {
    // Destructors are noexcept, so an exception leaving this one would terminate the process; it
    // is logged instead.
    TContextManager::FinalizeShader(this);
  } catch (const std::exception& E) {
    Log::d(std::string("TContextShader: ") + E.what());
  }
}

// Replaces name, kind and sources together. The handle is not touched and InitializeShader is not
// called here. ASources is taken by value and moved, so a caller passing a temporary pays for no
// copy.
void TContextShader::LoadFromData(const std::string& AName, TContextShaderKind AKind, const std::string& AOriginalSource,
                                  std::vector<TContextShaderSource> ASources) {
  FName = AName;
  FKind = AKind;
  FOriginalSource = AOriginalSource;
  FSources = std::move(ASources);
}

// Returns a copy of the first source for the architecture. With no match the result is a
// default-constructed source, not an error, so the caller has to tell the two apart.
TContextShaderSource TContextShader::GetSourceByArch(TContextShaderArch AArch) const {
  for (const auto& S : FSources)
    if (S.Arch == AArch) return S;
  return TContextShaderSource();
}

// ---- vertex declarations ----------------------------------------------------------------------

TVertexDeclaration GetVertexDeclaration(const TVertexBuffer& ABuffer) {
  // Lists the formats the buffer really holds. They are collected in enum order, which need not be
  // the order in memory, hence the sort by offset at the end.
  TVertexDeclaration D;
  for (int I = 0; I < VertexFormatCount; ++I) {
    const auto F = static_cast<TVertexFormat>(I);
    const int Offset = ABuffer.GetOffset(F);
    // A negative offset marks a format the buffer does not contain; 0 is a valid offset, that of
    // the first element.
    if (Offset >= 0) D.push_back(TVertexElement{F, Offset});
  }
  std::sort(D.begin(), D.end(), [](const TVertexElement& A, const TVertexElement& B) { return A.Offset < B.Offset; });
  return D;
}

// ---- class objects ----------------------------------------------------------------------------

std::unique_ptr<TTexture> TContext3DClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  // A null bitmap gives a null texture. Otherwise the caller owns the new texture.
  if (!ABitmap) return nullptr;
  auto T = std::make_unique<TTexture>();
  T->Assign(ABitmap);
  return T;
}

// ---- context ----------------------------------------------------------------------------------

TContext3D::~TContext3D() {
  // A context destroyed inside its scene must not leave the process-wide count raised.
  if (FCountedInGlobal) --FGlobalBeginSceneCount;
}

// Stores the target's properties before InitContext, which marks the matrices stale so that their
// first use computes them from this size.
void TContext3D::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                  bool ADepthStencil) {
  FParent = AParent;
  FWidth = AWidth;
  FHeight = AHeight;
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
  InitContext();
}

void TContext3D::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  FTexture = ATexture;
  // Without a texture the size is 0 x 0; the matrix code then falls back to an aspect of 1 and a
  // logical size of 1 x 1.
  FWidth = ATexture ? ATexture->Width() : 0;
  FHeight = ATexture ? ATexture->Height() : 0;
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
  InitContext();
}

// Resets matrices, view angle and opacity. The state set, lights, scissor rectangle and centre
// offset are not reset here. The derived matrices are only flagged, as nothing needs them yet.
void TContext3D::InitContext() {
  FCurrentMatrix = TMatrix3D::Identity();
  FCurrentCameraMatrix = TMatrix3D::Identity();
  FCurrentCameraInvMatrix = TMatrix3D::Identity();
  FRenderToMatrix = TMatrix3D::Identity();
  FCurrentAngleOfView = 45.0f;
  FRecalcProjectionMatrix = true;
  // The flag is cleared by GetProjectionMatrix when it rebuilds, whereas the counter keeps rising,
  // so a change remains visible after the rebuild. Code that makes the projection stale has to
  // update both.
  ++FProjectionChanges;
  TransformChanged();
  FRecalcScreenMatrix = true;
  ++FScreenChanges;
  FCurrentOpacity = 1.0f;
}

void TContext3D::SetSize(int AWidth, int AHeight) {
  // An unchanged size returns before DoResize, so a backend is not told to resize for nothing.
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  FRecalcProjectionMatrix = true;
  ++FProjectionChanges;
  TransformChanged();
  FRecalcScreenMatrix = true;
  ++FScreenChanges;
  // Called last, so an override that asks for a matrix here already gets one for the new size.
  DoResize();
}

// Scenes nest: only the outermost call reaches DoBeginScene, inner ones just raise
// FBeginSceneCount. On false or an exception that count is still 0, so no EndScene is due and a
// later BeginScene starts from scratch.
bool TContext3D::BeginScene() {
  if (FBeginSceneCount == 0) {
    const int Global = ++FGlobalBeginSceneCount;
    // Above 1 means another context's scene is already open. This context then saves its states so
    // that they can be restored when its scene ends.
    const bool Pushed = Global > 1;
    if (Pushed) PushContextStates();
    bool Ok = false;
    try {
      Ok = DoBeginScene();
      if (Ok && !Pushed) {
        // Every context draws through the one GL context of the process, where another
        // context's scene may have left its states: the scene starts from the states this context
        // set, and GL's defaults where it set none.
        DoTakeOverSharedStates();
        using S = TContextState;
        // A set of mutually exclusive states, with the one to use when this context has chosen
        // none of them.
        struct TGroup {
          S Default;
          TContextStates Members;
        };
        const TGroup Groups[] = {{S::csZTestOff, {S::csZTestOn, S::csZTestOff}},
                                 {S::csZWriteOn, {S::csZWriteOn, S::csZWriteOff}},
                                 {S::csAlphaBlendOff, {S::csAlphaBlendOn, S::csAlphaBlendOff}},
                                 {S::csStencilOff, {S::csStencilOn, S::csStencilOff}},
                                 {S::csColorWriteOn, {S::csColorWriteOn, S::csColorWriteOff}},
                                 {S::csScissorOff, {S::csScissorOn, S::csScissorOff}},
                                 {S::csAllFace, {S::csFrontFace, S::csBackFace, S::csAllFace}}};
        // SetContextState keeps at most one member of a group in the set, so the inner loop finds
        // one or none. With csZTestOn set, the first group sends csZTestOn; with neither member
        // set it sends csZTestOff. DoSetContextState is called directly, so defaults reach the
        // device without being recorded as this context's choice.
        for (const TGroup& G : Groups) {
          S State = G.Default;
          for (S Set : FCurrentStates * G.Members) State = Set;
          DoSetContextState(State);
        }
      }
    } catch (...) {
      // Undoes the push and the count in reverse order. FCountedInGlobal is still false here, so
      // the destructor will not subtract this scene a second time.
      if (Pushed) PopContextStates();
      --FGlobalBeginSceneCount;
      throw;
    }
    if (!Ok) {
      if (Pushed) PopContextStates();
      --FGlobalBeginSceneCount;
      return false;
    }
    // Set only once the scene has really begun; from here on EndScene or the destructor owes the
    // decrement.
    FCountedInGlobal = true;
  }
  ++FBeginSceneCount;
  return true;
}

void TContext3D::EndScene() {
  // A surplus EndScene is ignored, which keeps the count from going negative.
  if (FBeginSceneCount <= 0) return;
  if (FBeginSceneCount == 1) {
    // DoEndScene has to run before the decrement because it reads the global count. With two
    // contexts' scenes open it sees 2 and pops the saved states; after the decrement it would see
    // 1 and leave them on the stack.
    TryFinally([this] { DoEndScene(); },
               [this] {
                 if (FCountedInGlobal) {
                   --FGlobalBeginSceneCount;
                   FCountedInGlobal = false;
                 }
                 --FBeginSceneCount;
               });
    return;
  }
  --FBeginSceneCount;
}

bool TContext3D::DoBeginScene() { return true; }

void TContext3D::DoEndScene() {
  // The count still includes the scene being ended, so a value above 1 means another context's
  // scene is open as well.
  if (FGlobalBeginSceneCount.load() > 1) PopContextStates();
}

void TContext3D::SetContextState(TContextState AState) {
  // Each state has an opposite; setting one clears the other.
  using S = TContextState;
  auto Opposites = [](S A) -> TContextStates {
    switch (A) {
      case S::cs2DScene: return {S::cs3DScene};
      case S::cs3DScene: return {S::cs2DScene};
      case S::csZTestOn: return {S::csZTestOff};
      case S::csZTestOff: return {S::csZTestOn};
      case S::csZWriteOn: return {S::csZWriteOff};
      case S::csZWriteOff: return {S::csZWriteOn};
      case S::csAlphaBlendOn: return {S::csAlphaBlendOff};
      case S::csAlphaBlendOff: return {S::csAlphaBlendOn};
      case S::csStencilOn: return {S::csStencilOff};
      case S::csStencilOff: return {S::csStencilOn};
      case S::csColorWriteOn: return {S::csColorWriteOff};
      case S::csColorWriteOff: return {S::csColorWriteOn};
      case S::csScissorOn: return {S::csScissorOff};
      case S::csScissorOff: return {S::csScissorOn};
      case S::csFrontFace: return {S::csBackFace, S::csAllFace};
      case S::csBackFace: return {S::csFrontFace, S::csAllFace};
      case S::csAllFace: return {S::csFrontFace, S::csBackFace};
    }
    return {};
  };
  // Removing the opposites first keeps each group to a single member: with csAllFace in the set,
  // csFrontFace replaces it. The backend is called even when the state was already set, which
  // PopContextStates relies on to bring the device back in line.
  FCurrentStates = (FCurrentStates - Opposites(AState)).Include(AState);
  DoSetContextState(AState);
}

// Saves states, both shaders and the scissor rectangle. Camera, view angle, lights and opacity are
// not part of it and survive a pop unchanged.
void TContext3D::PushContextStates() {
  FStatesStack.push_back(TSavedStates{FCurrentStates, FCurrentVertexShader, FCurrentPixelShader, FScissorRect});
}

// Copies states, scissor, camera, view angle and lights, but neither shaders nor size. Going
// through the setters also refreshes the inverse camera matrix and marks the projection stale.
void TContext3D::SetStateFromContext(const TContext3D* AContext) {
  if (!AContext || AContext == this) return;
  for (TContextState S : AContext->FCurrentStates) SetContextState(S);
  // The loop replaces only states whose group the source has set. Assigning the whole set also
  // drops those of this context for which the source has no counterpart.
  FCurrentStates = AContext->FCurrentStates;
  SetScissorRect(AContext->FScissorRect);
  SetCameraMatrix(AContext->FCurrentCameraMatrix);
  SetCameraAngleOfView(AContext->FCurrentAngleOfView);
  FLights = AContext->FLights;
}

void TContext3D::PopContextStates() {
  if (FStatesStack.empty()) return;
  // Must be a copy: a reference into the stack would dangle after pop_back.
  const TSavedStates Saved = FStatesStack.back();
  FStatesStack.pop_back();
  for (TContextState S : Saved.States) SetContextState(S);
  FCurrentStates = Saved.States;
  SetScissorRect(Saved.ScissorRect);
  // Shaders are restored only as a pair. If either was null when saved, the current pair stays in
  // place.
  if (Saved.VertexShader && Saved.PixelShader) SetShaders(Saved.VertexShader, Saved.PixelShader);
}

void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  FCurrentVertexShader = AVertexShader;
  FCurrentPixelShader = APixelShader;
  DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, TAlphaColor AColor) {
  const TAlphaColorF C = TAlphaColorF::Create(AColor);
  // The colour travels as one four-component vector, with alpha in W.
  DoSetShaderVariable(AName, std::vector<TVector3D>{TVector3D::Create(C.R, C.G, C.B, C.A)});
}

void TContext3D::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  // Passes the matrix as four vectors, row 0 first.
  DoSetShaderVariable(AName, std::vector<TVector3D>{AMatrix.Row(0), AMatrix.Row(1), AMatrix.Row(2), AMatrix.Row(3)});
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                int AIndexSize, int AIndexCount, TMaterial* AMaterial, float AOpacity) {
  // Stored before Apply, so a material that reads the context's opacity gets the value for this
  // draw.
  FCurrentOpacity = AOpacity;
  // Apply runs outside the guarded part: if it throws, neither the draw nor Reset is reached.
  if (AMaterial) AMaterial->Apply(this);
  TryFinally(
      [&] {
        DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                         AIndexCount);
      },
      [&] {
        if (AMaterial) AMaterial->Reset(this);
      });
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                  int AIndexSize, int AIndexCount) {
  // Empty input is skipped silently, as are index sizes other than 2 and 4 bytes. The material has
  // already been applied by then and is still reset by DrawPrimitives.
  if (AVertexCount <= 0 || AVertexSize <= 0 || AIndexCount <= 0) return;
  if (AIndexSize != 2 && AIndexSize != 4) return;
  DoDrawPrimitivesBatch(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                        AIndexCount);
}

namespace {
// Common path of the three buffer draws. The vertex declaration is derived from the buffer anew on
// each call.
void DrawBuffers(TContext3D* AContext, TPrimitivesKind AKind, const TVertexBuffer& AVertices,
                 const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity) {
  AContext->DrawPrimitives(AKind, AVertices.Buffer(), AIndices.Buffer(), GetVertexDeclaration(AVertices),
                           AVertices.VertexSize(), AVertices.Length(), AIndices.IndexSize(), AIndices.Length(),
                           AMaterial, AOpacity);
}
}  // namespace

void TContext3D::DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                               float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Triangles, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                           float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Lines, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                            float AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Points, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, float AOpacity,
                          TAlphaColor AColor) {
  DoDrawColored(TPrimitivesKind::Lines, {AStartPoint, AEndPoint}, {0, 1}, AColor, AOpacity);
}

void TContext3D::DrawPolyline(const std::vector<TPoint3D>& APoints, float AOpacity, TAlphaColor AColor) {
  // A single point has no segment, and for an empty list the size() - 1 below would wrap around to
  // a huge reservation.
  if (APoints.size() < 2) return;
  std::vector<std::uint32_t> Indices;
  Indices.reserve(2 * (APoints.size() - 1));
  // Each segment repeats the end of the previous one: 4 points give the indices 0 1, 1 2, 2 3.
  for (std::uint32_t I = 1; I < APoints.size(); ++I) {
    Indices.push_back(I - 1);
    Indices.push_back(I);
  }
  DoDrawColored(TPrimitivesKind::Lines, APoints, Indices, AColor, AOpacity);
}

namespace {
// The corners of a box: bit 0 picks +X, bit 1 +Y, bit 2 +Z.
std::vector<TPoint3D> BoxCorners(const TPoint3D& ACenter, const TPoint3D& ASize) {
  // The index and face tables below depend on this numbering. Corner 5 is binary 101, so it lies
  // at +X, -Y, +Z; for size 2 around the origin that is (1, -1, 1).
  std::vector<TPoint3D> R(8);
  for (int I = 0; I < 8; ++I)
    R[I] = TPoint3D::Create(ACenter.X + ASize.X * ((I & 1) ? 0.5f : -0.5f),
                            ACenter.Y + ASize.Y * ((I & 2) ? 0.5f : -0.5f),
                            ACenter.Z + ASize.Z * ((I & 4) ? 0.5f : -0.5f));
  return R;
}
}  // namespace

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
  // Twelve index pairs whose corners differ in a single bit: four edges along X, then four along
  // Y, then four along Z.
  static const std::vector<std::uint32_t> Edges = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                                   4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  DoDrawColored(TPrimitivesKind::Lines, BoxCorners(ACenter, ASize), Edges, AColor, AOpacity);
}

// The faces come in the order -Z, +Z, -Y, +Y, -X, +X. With positive sizes and right-handed axes
// each triangle runs counterclockwise seen from outside; a changed index must keep that winding,
// or face culling treats the triangle differently.
void TContext3D::FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
  // Two triangles per face.
  static const std::vector<std::uint32_t> Faces = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  DoDrawColored(TPrimitivesKind::Triangles, BoxCorners(ACenter, ASize), Faces, AColor, AOpacity);
}

void TContext3D::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) {
  if (!ADest) return;
  TBitmapData Data;
  // If the bitmap cannot be mapped, nothing is copied and the caller gets no error.
  if (!ADest->Map(TMapAccess::Write, Data)) return;
  TryFinally([&] { DoCopyToBits(Data.Data, Data.Pitch, ARect); }, [&] { ADest->Unmap(Data); });
}

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
  FCurrentCameraMatrix = AMatrix;
  // The inverse is computed at once because Pick takes the eye position from it. The projection
  // does not depend on the camera, so it is not marked stale.
  FCurrentCameraInvMatrix = AMatrix.Inverse();
  TransformChanged();
}

// Hands out numbers starting at 1, shared by all contexts, so two contexts never get the same
// stamp. Relaxed ordering is enough, since only the uniqueness of the number matters, not the
// visibility of other data.
std::uint64_t TContext3D::NextTransformStamp() {
  static std::atomic<std::uint64_t> Counter{0};
  return Counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TContext3D::SetCameraAngleOfView(float AAngle) {
  FCurrentAngleOfView = AAngle;
  FRecalcProjectionMatrix = true;
  ++FProjectionChanges;
  TransformChanged();
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& AMatrix) {
  FRenderToMatrix = AMatrix;
  FRecalcProjectionMatrix = true;
  ++FProjectionChanges;
  TransformChanged();
  FRecalcScreenMatrix = true;
  ++FScreenChanges;
}

void TContext3D::SetCenterOffset(const TPointF& AOffset) {
  FCenterOffset = AOffset;
  FRecalcProjectionMatrix = true;
  ++FProjectionChanges;
  TransformChanged();
}

// Rebuilds the matrix and its inverse together, so the cached pair always matches. Between changes
// it just returns the cached copy.
TMatrix3D TContext3D::GetProjectionMatrix() {
  if (FRecalcProjectionMatrix) {
    const double Fov = double(FCurrentAngleOfView) * std::numbers::pi / 180.0;
    // A height of 0 would divide by zero, so the aspect becomes 1. For 800 x 400 it is 2.
    const double Aspect = FHeight == 0 ? 1.0 : double(FWidth) / double(FHeight);
    TMatrix3D M = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, 1.0, 1000.0);
    // Vectors are multiplied from the left, so the render-to matrix acts after the projection.
    if (!RenderToMatrixIsIdentity()) M = M * FRenderToMatrix;
    FProjectionMatrix = M;
    FInvProjectionMatrix = M.Inverse();
    FRecalcProjectionMatrix = false;
  }
  return FProjectionMatrix;
}

TMatrix3D TContext3D::GetScreenMatrix() {
  if (FRecalcScreenMatrix) {
    // Spans the logical size, not the pixel size: 800 pixels at a scale of 2 give a width of 400.
    FScreenMatrix = TMatrix3D::CreateOrthoOffCenterRH(0, LogicalHeight(), LogicalWidth(), 0, 1.0, 1000.0);
    FInvScreenMatrix = FScreenMatrix.Inverse();
    FRecalcScreenMatrix = false;
  }
  return FScreenMatrix;
}

float TContext3D::PixelsPerUnit() const {
  // A zero, negative, infinite or NaN scale counts as 1, so the logical sizes never divide by such
  // a value.
  return std::isfinite(FScale) && FScale > 0 ? FScale : 1.0f;
}
// An empty target counts as 1 unit wide, which keeps the division by the width in Pick valid.
float TContext3D::LogicalWidth() const { return FWidth > 0 ? float(FWidth) / PixelsPerUnit() : 1.0f; }
float TContext3D::LogicalHeight() const { return FHeight > 0 ? float(FHeight) / PixelsPerUnit() : 1.0f; }

// Turns a point in logical units into a ray by mapping two depths back through the inverse of the
// view and projection. AY grows downwards: with a width of 400 and a height of 200, (0, 0) becomes
// (-1, 1) and (400, 200) becomes (1, -1).
void TContext3D::Pick(float AX, float AY, TProjection AProj, TVector3D& ARayPos, TVector3D& ARayDir) {
  const float W = LogicalWidth();
  const float H = LogicalHeight();
  const float NX = 2.0f * AX / W - 1.0f;
  const float NY = 1.0f - 2.0f * AY / H;
  const TMatrix3D ViewProj =
      AProj == TProjection::Camera ? FCurrentCameraMatrix * GetProjectionMatrix() : GetScreenMatrix();
  const TMatrix3D Inv = ViewProj.Inverse();
  auto Unproject = [&](float AZ) {
    TVector3D V = TVector3D::Create(NX, NY, AZ, 1.0f) * Inv;
    // Perspective divide; a W of practically zero is left undivided to avoid infinite coordinates.
    if (std::fabs(V.W) > 1e-12f) V = TVector3D::Create(V.X / V.W, V.Y / V.W, V.Z / V.W, 1.0f);
    return V;
  };
  const TVector3D Near = Unproject(-1.0f);
  const TVector3D Far = Unproject(1.0f);
  TPoint3D Dir = TPoint3D::Create(Far.X - Near.X, Far.Y - Near.Y, Far.Z - Near.Z);
  const double Len = std::sqrt(double(Dir.X) * Dir.X + double(Dir.Y) * Dir.Y + double(Dir.Z) * Dir.Z);
  // Normalises to length 1. If both points coincide, the direction stays zero instead of becoming
  // NaN.
  if (Len > 0) Dir = TPoint3D::Create(float(Dir.X / Len), float(Dir.Y / Len), float(Dir.Z / Len));
  if (AProj == TProjection::Camera) {
    const TMatrix3D& CI = FCurrentCameraInvMatrix;
    // The translation row of the inverse camera matrix is the eye, from which all perspective rays
    // start. In the screen projection each ray starts at its own near point instead.
    ARayPos = TVector3D::Create(CI.m41, CI.m42, CI.m43, 1.0f);
  } else {
    ARayPos = Near;
  }
  // W is 0 for a direction, so translations do not affect it; the position above has W 1.
  ARayDir = TVector3D::Create(Dir.X, Dir.Y, Dir.Z, 0.0f);
}

TPoint3D TContext3D::WorldToScreen(TProjection AProj, const TPoint3D& APoint) {
  const TMatrix3D M = AProj == TProjection::Camera ? FCurrentCameraMatrix * GetProjectionMatrix() : GetScreenMatrix();
  TVector3D V = TVector3D::Create(APoint.X, APoint.Y, APoint.Z, 1.0f) * M;
  if (std::fabs(V.W) > 1e-12f) V = TVector3D::Create(V.X / V.W, V.Y / V.W, V.Z / V.W, 1.0f);
  // Reverses the mapping in Pick: X from -1 to 1 becomes 0 to the logical width, and Y is flipped
  // so that 1 lands at the top, 0. Z stays the depth after the divide.
  return TPoint3D::Create((V.X + 1.0f) * 0.5f * LogicalWidth(), (1.0f - V.Y) * 0.5f * LogicalHeight(), V.Z);
}

// ---- manager ----------------------------------------------------------------------------------

namespace {
struct TRegistry {
  std::mutex Lock;
  std::vector<TContextClass> Classes;
  // Written under Lock; read without it on every draw.
  std::atomic<TContextClass> Default{nullptr};
};
TRegistry& Registry() {
  // Built on first use, so a class can register during static initialisation of another source
  // file without depending on the order.
  static TRegistry R;
  return R;
}
}  // namespace

void TContextManager::RegisterContext(TContextClass AClass, bool ADefault) {
  if (!AClass) return;
  auto& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  // Registering a class twice keeps a single entry, but the repeat can still make it the default.
  if (std::find(R.Classes.begin(), R.Classes.end(), AClass) == R.Classes.end()) R.Classes.push_back(AClass);
  // The first class registered becomes the default even without ADefault; later ones replace it
  // only on request.
  if (ADefault || !R.Default) R.Default = AClass;
}

void TContextManager::UnregisterContext(TContextClass AClass) {
  auto& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  R.Classes.erase(std::remove(R.Classes.begin(), R.Classes.end(), AClass), R.Classes.end());
  // When the default goes, the earliest registered class still in the list takes over, or none if
  // the list is empty.
  if (R.Default.load() == AClass) R.Default = R.Classes.empty() ? nullptr : R.Classes.front();
}

void TContextManager::UnregisterContextClasses() {
  auto& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  R.Classes.clear();
  R.Default = nullptr;
}

TContextClass TContextManager::DefaultContextClass() {
  // Acquire pairs with the store made on registration, so the caller also sees what the
  // registering thread wrote before it.
  return Registry().Default.load(std::memory_order_acquire);
}

int TContextManager::ContextClassCount() {
  auto& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  return int(R.Classes.size());
}

namespace {
TContextClass RequireDefault() {
  TContextClass C = TContextManager::DefaultContextClass();
  // Creating a context needs a class, so a missing one raises here, while the shader calls below
  // quietly do nothing.
  if (!C) throw EContext3DException(SNoContextClassRegistered);
  return C;
}
}  // namespace

std::unique_ptr<TContext3D> TContextManager::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                              TMultisample AMultisample, bool ADepthStencil) {
  return RequireDefault()->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

std::unique_ptr<TContext3D> TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                               bool ADepthStencil) {
  return RequireDefault()->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextManager::InitializeShader(TContextShader* AShader) {
  if (!AShader) return;
  if (TContextClass C = DefaultContextClass()) C->InitializeShader(AShader);
}

void TContextManager::FinalizeShader(TContextShader* AShader) {
  if (!AShader) return;
  // With no class registered this is a no-op, so shaders destroyed after UnregisterContextClasses
  // do not raise from here.
  if (TContextClass C = DefaultContextClass()) C->FinalizeShader(AShader);
}

}  // namespace Vexaris
