/*
 * Holds the state a draw depends on and recomputes derived values only when their inputs moved.
 * Setters raise FProjectionChanges or FScreenChanges, and the matrix getters compare these
 * counters with the stamp saved beside their cached result. Lights live in two parallel lists that
 * share one index. Instance matrices go either to a single field or to a buffer made on first
 * need, whose last contents are remembered to skip equal uploads. Blending gets its default on the
 * first read.
 */
#include "context/Vexaris.Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "rtl/TryFinally.h"

// States, blending, clip planes, lights, instancing and the current projection and screen
// matrices.

namespace Vexaris {

// ---- states ---------------------------------------------------------------------------------------

void TVexarisContext::SetContextStates(TContextStates AStates) {
  // A counter instead of a flag, so nested calls work. It is above zero while the single states
  // are set and drops again even if one of them throws; DoApplyContextStates runs after that with
  // the complete set.
  ++FMultipleSetContextState;
  TryFinally([&] { for (TContextState S : AStates) SetContextState(S); }, [this] { --FMultipleSetContextState; });
  DoApplyContextStates(AStates);
}

std::uint32_t TVexarisContext::BarrierBitsValue(TMemoryBarrierFlags ABits) {
  std::uint32_t Result = 0;
  // The flags are merged bitwise, so values 4 and 8 give 12 and an empty set gives 0.
  for (TMemoryBarrierFlag F : ABits) Result |= BarrierBitValue(F);
  return Result;
}

// ---- blending -------------------------------------------------------------------------------------

TBlendSetting TVexarisContext::GetGlobalBlending() const {
  const auto* C = PlatformClass();
  return C ? C->GetDefaultBlending() : TBlendSetting::Create(false);
}

TBlendSettings TVexarisContext::GetBlendings() {
  // Reading has a side effect the first time: the default blending is fetched and applied to index
  // 0. Later reads just return the record.
  if (!DefaultBlendingReady) {
    const auto* C = PlatformClass();
    const TBlendSetting B = C ? C->GetDefaultBlending() : TBlendSetting::CreateForFMX();
    // The platform normally establishes it; a platform that does not must not re-apply it on
    // every read.
    if (!DefaultBlendingReady) {
      // Ready is set before SetBlendingByIndex below, so a read of the blendings from inside that
      // call does not start the setup again.
      DefaultBlending = B;
      DefaultBlendingReady = true;
    }
    SetBlendingByIndex(0, B);
  }
  return FBlendingBuffers;
}

void TVexarisContext::SetBlendings(const TBlendSettings& AValue) {
  // The record is reset before the loop, so AValue must not refer to FBlendingBuffers itself or
  // its settings would be wiped before they are read.
  FBlendingBuffers.fill(TBlendSetting());
  for (std::uint32_t I = 0; I < std::uint32_t(BlendSettingCount); ++I) SetBlendingByIndex(I, AValue[I]);
}

TBlendSetting TVexarisContext::GetBlendingByIndex(std::uint32_t AIndex) const {
  // The limit is tested for being positive first, because a negative one would turn into a huge
  // number in the unsigned compare. With a limit of 4, index 5 gives the Create(false) setting
  // instead of an array entry.
  if (MaxDrawBuffersCache > 0 && AIndex < std::uint32_t(MaxDrawBuffersCache) && AIndex < std::uint32_t(BlendSettingCount))
    return FBlendingBuffers[AIndex];
  return TBlendSetting::Create(false);
}

// ---- clip planes ----------------------------------------------------------------------------------

namespace {
// An index out of range is moved to the nearest plane and not rejected: -1 addresses plane 0 and 9
// addresses plane 7. FClippingPlanes therefore needs at least eight entries.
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
  // The box is derived from the frustum, so both have to be replaced together.
  FFrustumBox = AFrustum.ToBoundingBox();
  TransformChanged();
}

// ---- lights ---------------------------------------------------------------------------------------

int TVexarisContext::AddLight(const TLightDescription& ALight) {
  // Both lists grow together, which is what makes the returned index valid for either. It holds
  // until a light with a lower index is removed.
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
  // Later lights move down by one: after removing index 1, the light at 2 is found at 1. An index
  // past the end changes nothing.
  if (AIdx < int(FLights.size())) FLights.erase(FLights.begin() + AIdx);
  if (AIdx < int(FShaderLights.size())) FShaderLights.erase(FShaderLights.begin() + AIdx);
}

void TVexarisContext::ClearLights() {
  FLights.clear();
  FShaderLights.clear();
}

// ---- instancing -----------------------------------------------------------------------------------

void TVexarisContext::SetInstances(int AInstances, const void* AData) {
  // The count is stored before the checks, so a value below 1 is recorded while the instance data
  // stays as it was.
  FInstanceCount = AInstances;
  if (AInstances < 1) return;
  if (!AData) throw EArgumentNilException("SetInstances: no instance data for " + std::to_string(AInstances) + " instances");
  // One instance (every plain draw) travels as the draw's constant attribute values: writing a
  // buffer per draw costs the driver far more than the draw itself.
  if (AInstances == 1) {
    // The buffer and FInstancePushed are left alone, so a later call with several instances can
    // still match what the buffer holds.
    std::memcpy(&FSingleInstance, AData, sizeof(TMatrix3D));
    return;
  }
  if (!FInstanceVAO) AllocateInstanceBuffer();
  // Most draws set the one model matrix the draw before set: the buffer holds it already.
  const std::size_t Bytes = std::size_t(AInstances) * sizeof(TMatrix3D);
  const auto* Data = static_cast<const std::uint8_t*>(AData);
  // The buffer's own size is compared too, so the upload is skipped only while it still has the
  // size of the remembered bytes.
  if (FInstancePushed.size() == Bytes && FInstanceVAO->Size() == std::int64_t(Bytes) &&
      std::memcmp(FInstancePushed.data(), Data, Bytes) == 0)
    return;
  // Forgotten before the push: if that throws, the empty record cannot match and the next call
  // uploads again.
  FInstancePushed.clear();
  FInstanceVAO->Bind();
  TryFinally([&] { FInstanceVAO->Push(AData, std::int64_t(Bytes)); }, [this] { FInstanceVAO->Unbind(); });
  FInstancePushed.assign(Data, Data + Bytes);
}

void TVexarisContext::AllocateInstanceBuffer() {
  if (FInstanceVAO) return;
  if (!BufferObjectClass) RaiseAbstractError();
  // A new buffer holds none of the remembered bytes, so the record must not survive its creation.
  FInstancePushed.clear();
  FInstanceVAO = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

// ---- matrices -------------------------------------------------------------------------------------

void TVexarisContext::SetProjectionMatrix(const TMatrix3D& AMat) {
  FProjectionMatrix = AMat;
  FRecalcProjectionMatrix = false;
  // The stamp below has to be taken after this call, so that a counter raised in here does not
  // outdate the matrix just set.
  TransformChanged();
  FCurrentProjection = AMat;
  FCurrentProjectionStamp = FProjectionChanges;
}

void TVexarisContext::SetNearPlane(float AValue) {
  FNearPlane = AValue;
  // The plane distances enter both the projection and the screen matrix, so both counters must
  // move.
  ++FProjectionChanges;
  TransformChanged();
  ++FScreenChanges;
}

void TVexarisContext::SetFarPlane(float AValue) {
  FFarPlane = AValue;
  ++FProjectionChanges;
  TransformChanged();
  ++FScreenChanges;
}

// The current matrices are cached apart from the base ones (near 1, far 1000), so neither can
// hand out the other.
TMatrix3D TVexarisContext::GetCurrentProjectionMatrix() {
  if (FCurrentProjectionStamp == FProjectionChanges) return FCurrentProjection;
  const double Fov = double(FCurrentAngleOfView) * std::numbers::pi / 180.0;
  // A height of 0 would divide by zero, so the aspect falls back to 1. A size of 1920 x 1080 gives
  // about 1.78.
  const double Aspect = FHeight == 0 ? 1.0 : double(FWidth) / double(FHeight);
  TMatrix3D M = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, FNearPlane, FFarPlane, false);
  if (!RenderToMatrixIsIdentity()) M = M * FRenderToMatrix;
  M = M * TMatrix3D::CreateTranslation(TPoint3D::Create(FCenterOffset.X, FCenterOffset.Y, 0));
  FCurrentProjection = M;
  // The inverse is computed under the same stamp, so it belongs to the matrix cached beside it.
  FCurrentInvProjection = M.Inverse();
  FCurrentProjectionStamp = FProjectionChanges;
  return M;
}

TMatrix3D TVexarisContext::GetCurrentScreenMatrix() {
  if (FCurrentScreenStamp == FScreenChanges) return FCurrentScreen;
  TMatrix3D Result;
  // A render-to matrix that is not the identity replaces the pixel mapping entirely.
  if (!RenderToMatrixIsIdentity()) {
    Result = FRenderToMatrix;
  } else {
    const TMatrix3D O = TMatrix3D::CreateOrthoOffCenterRH(0, FHeight, FWidth, 0, FNearPlane, FFarPlane);
    const TMatrix3D P = FHeight == 0
                            ? TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi / 6, 1, 1, 1000, false)
                            : TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi / 6, double(FWidth) / double(FHeight),
                                                                FNearPlane, FFarPlane, false);
    TMatrix3D M = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, -2)) * P;
    // Only the horizontal scale of the orthographic matrix is used. For 800 x 600, O.m11 is 2/800
    // = 0.0025 and M.m11 about 2.8, so F is about 0.00089. The factor 2 below makes up for the
    // perspective divide at camera distance 2: 400 pixels from the centre become about 0.714,
    // times 2.8 is 2, and divided by 2 gives 1, the right edge.
    const double F = double(O.m11) / double(M.m11);
    const TMatrix3D S = TMatrix3D::CreateScaling(TPoint3D::Create(float(2 * F), float(-2 * F), float(-2 * F)));
    M = S * M;
    // Moves the origin from the corner to the centre before scaling: at width 800, pixel 0 becomes
    // -400 and pixel 800 becomes 400.
    M = TMatrix3D::CreateTranslation(TPoint3D::Create(-float(FWidth) / 2, -float(FHeight) / 2, 0)) * M;
    Result = M;
  }
  FCurrentScreen = Result;
  FCurrentInvScreen = Result.Inverse();
  FCurrentScreenStamp = FScreenChanges;
  return Result;
}

TPoint3D TVexarisContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) {
  TVector3D P, D;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, P, D);
  // The point lies on the pick ray as far from its start as the start is from the world origin.
  // With P (0, 0, -10) and D (0, 0, 1) the length is 10 and the result is (0, 0, 0).
  const double Len = std::sqrt(double(P.X) * P.X + double(P.Y) * P.Y + double(P.Z) * P.Z);
  return TPoint3D::Create(float(P.X + D.X * Len), float(P.Y + D.Y * Len), float(P.Z + D.Z * Len));
}

}  // namespace Vexaris
