/*
 * Renders six views from one centre into a cube map and prepares its smaller mip levels. At the
 * start of an execution the camera position is saved, the centre is fixed and the embedded light
 * is added; each iteration then moves the camera, builds a view matrix, selects the cube face and
 * hands the matrices to the context. The end of the execution puts the camera and light back and
 * generates the mipmaps. A static map disables the pass after its sixth face, and
 * InvalidateEnvironment enables it again. The face order is shared by EnvironmentFace, FaceEye and
 * the centre offsets, so it has to change in all of them together.
 */
#include "passes/Vexaris.Controller.Passes.Environment.h"

#include "context/Vexaris.Control.Fields.h"
#include "context/Vexaris.Context.h"
#include "rtl/MathUtils.h"
#include "rtl/TryFinally.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

TEnvironmentFace EnvironmentFace(int ACount) {
  using F = TVexarisCubeMapFace;
  auto P = [](float X, float Y, float Z) { return TPoint3D::Create(X, Y, Z); };
  switch (ACount) {
    case 0: return {F::NegativeZ, P(0, 0, -1), P(0, -1, 0)};
    case 1: return {F::PositiveZ, P(0, 0, 1), P(0, -1, 0)};
    case 2: return {F::NegativeX, P(-1, 0, 0), P(0, -1, 0)};
    case 3: return {F::PositiveX, P(1, 0, 0), P(0, -1, 0)};
    // Looking along Y, the up vector of the other faces would be parallel to the view direction
    // and the look-at matrix would have no defined sideways axis, so the two Y faces use Z as up.
    case 4: return {F::NegativeY, P(0, -1, 0), P(0, 0, -1)};
    default: return {F::PositiveY, P(0, 1, 0), P(0, 0, 1)};
  }
}

// Doubles P until it reaches AValue: 100 gives 128, and 128 stays 128. The bound of 1 << 30 stops
// the shift before it overflows a signed int, so larger values also give 1 << 30.
int NextPowerOfTwo(int AValue) {
  int P = 1;
  while (P < AValue && P < (1 << 30)) P <<= 1;
  return P;
}

// Counts the full-size level plus one for each halving: 128 takes seven halvings to reach 1 and
// gives 8 levels. The loop condition caps the result at CubeMapMaxLevel + 1.
int CubeMapMipLevels(int ASize) {
  int Levels = 1;
  while (ASize > 1 && Levels <= CubeMapMaxLevel) {
    ASize >>= 1;
    ++Levels;
  }
  return Levels;
}

// ---- pass --------------------------------------------------------------------------------------

TVexarisRenderPassEnvironment::TVexarisRenderPassEnvironment(TComponent* AOwner, const std::string& AId)
    : TVexarisRenderPassController(AOwner, AId) {}

void TVexarisRenderPassEnvironment::AfterConstruction() {
  // Set ahead of the inherited call so that anything it runs already finds a valid edge length.
  FMapSize = 128;
  TVexarisRenderPassController::AfterConstruction();
  FIsDynamic = true;
  FUseEmbeddedLight = true;
}

TVexarisRenderPassEnvironment::~TVexarisRenderPassEnvironment() {
  // Goes through Notification, which releases the hold on the target and clears FTarget while this
  // object is still whole.
  SetTarget(nullptr);
  // The camera (and with it the light) belong to this component; the cube map to the renderer.
  FLight = nullptr;
  FCamera = nullptr;
  FCubeMap = nullptr;
}

void TVexarisRenderPassEnvironment::SetupDefaults() {
  FMapSize = 128;
  TVexarisRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  // One iteration per cube face; DoOnRenderPassEnd relies on 5 being the last index.
  FIterations = 6;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  FShader = nullptr;
  // Running the defaults again keeps the existing camera and light instead of creating a second
  // pair.
  if (!FCamera) {
    FCamera = new TCamera(this);
    FCamera->SetSubComponent(true);  // made again when the pass is read
    // Six square views of 90 degrees meet exactly at their edges and cover every direction without
    // overlap.
    FCamera->SetAngleOfView(90);
    // Owned by the camera, so the light goes when the camera goes; Notification therefore clears
    // both pointers together.
    FLight = new TLight(FCamera);
    FLight->SetParent(FCamera);
    // Stays off outside the pass; BeginRenderPassRendering switches it on and
    // EndRenderPassRendering off again.
    FLight->SetEnabled(false);
    FLight->SetLightType(TLightType::Point);
  }
}

void TVexarisRenderPassEnvironment::CreateRenderer() {
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  // The square size and the override flag are in place before the inherited call creates the
  // renderer. The flag also makes GetProjectionMatrix build its own projection rather than take
  // the context's.
  FViewportSize = TPoint(FMapSize, FMapSize);
  FOverwriteViewportSize = true;
  TVexarisRenderPassController::CreateRenderer();
  // A static pass may already have switched itself off, and a new renderer's map has not been
  // drawn yet.
  if (!FIsDynamic) InvalidateEnvironment();
}

void TVexarisRenderPassEnvironment::ResizeRenderer(const TPoint& ASize, float AScale) {
  TVexarisRenderPassController::ResizeRenderer(ASize, AScale);
  if (!FIsDynamic) InvalidateEnvironment();
}

void TVexarisRenderPassEnvironment::DoOnCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                               std::unique_ptr<TVexarisTextureBitmap>& ATexture) {
  auto B = TVexarisTextureBitmap::Create();
  B->BeginSetup();
  // EndSetup runs even if one of the setters throws, so the setup bracket is closed either way.
  TryFinally(
      [&] {
        B->SetKind(TVexarisTextureKind::CubeMap);
        B->SetSize(ASize.X, ASize.Y);
        // As many levels as the map has, down to 1 x 1.
        B->SetMipMapLevels(CubeMapMipLevels(std::max(ASize.X, ASize.Y)));
        B->SetStyle(TTextureStyles{TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
        B->SetMinFilter(TTextureFilter::Linear);
        B->SetMagFilter(TTextureFilter::Linear);
        B->SetBitmapScale(AScale);
      },
      [&] { B->EndSetup(); });
  if (TTexture* T = B->Texture()) T->SetTextureScale(AScale);
  // Kept as a plain pointer for later face selection; it must be read before the move below, which
  // leaves B empty and gives ownership to the caller.
  FCubeMap = B.get();
  ATexture = std::move(B);
}

void TVexarisRenderPassEnvironment::SetMapSize(int Value) {
  FMapSize = NextPowerOfTwo(Value);
  SetViewportSize(TPoint(FMapSize, FMapSize));
  FRecalcProjMatrix = true;
}

// Cube faces are square, so the larger side decides and is rounded up: 300 x 200 becomes 512 x
// 512. FMapSize is updated here too, which keeps it in step whichever setter was called.
void TVexarisRenderPassEnvironment::SetViewportSize(const TPoint& Value) {
  const int S = NextPowerOfTwo(std::max(Value.X, Value.Y));
  FMapSize = S;
  TVexarisRenderPassController::SetViewportSize(TPoint(S, S));
}

TPoint3D TVexarisRenderPassEnvironment::Position() const {
  return FCamera ? FCamera->AbsolutePosition() : TPoint3D::Zero();
}

// Moving the centre makes a static map outdated, hence the request for another rendering. Without
// a camera the value is not kept.
void TVexarisRenderPassEnvironment::SetPosition(const TPoint3D& Value) {
  if (FCamera) FCamera->SetAbsolutePosition(Value);
  InvalidateEnvironment();
}

void TVexarisRenderPassEnvironment::DefineProperties(TFiler& AFiler) {
  TVexarisRenderPassController::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "PositionPoint",
      [this](TReader& R) {
        TPoint3D P = Position();
        ReadPoint3DField(R.ReadString(), P);
        // Reading goes through the setter, so a loaded position also invalidates a static map.
        SetPosition(P);
      },
      [this](TWriter& W) { W.WriteString(WritePoint3DField(Position())); }, true);
}

void TVexarisRenderPassEnvironment::SetTarget(TControl3D* Value) {
  const bool LChanged = FTarget != Value;
  // Releases the old target by the same route as its destruction, so there is one place that drops
  // the hold and clears the field.
  if (FTarget && LChanged) Notification(FTarget, TOperation::opRemove);
  FTarget = Value;
  if (!Value) return;
  // One hold per target held: the same target again takes none more.
  if (LChanged) FreeNotification(Value);
  IgnoreControl(Value);
}

void TVexarisRenderPassEnvironment::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisRenderPassController::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove || !AComponent) return;
  if (AComponent == FTarget) {
    // Held from this side (SetTarget): let go, so a target that moved away leaves no link.
    RemoveFreeNotification(FTarget);
    FTarget = nullptr;
  }
  if (AComponent == FCamera) {
    // The light is owned by the camera and cannot outlive it.
    FCamera = nullptr;
    FLight = nullptr;
  }
  if (AComponent == FLight) FLight = nullptr;
}

void TVexarisRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom) {
  // Stored in face order: front belongs to -Z, back to +Z, left to -X, right to +X, top to -Y and
  // bottom to +Y.
  FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TVexarisRenderPassEnvironment::InvalidateEnvironment() {
  // Does nothing before a renderer and viewport exist, or while the pass is enabled and will
  // render anyway.
  if (FRenderer && FViewport && !Enabled()) SetEnabled(true);
}

TTexture* TVexarisRenderPassEnvironment::GetOutputTexture() { return FCubeMap ? FCubeMap->Texture() : nullptr; }

// A positive offset pushes the eye from the stored centre along the view direction of its face.
// With the centre at (1, 0, 0) and a right offset of 2, face 3 is seen from (3, 0, 0).
TPoint3D TVexarisRenderPassEnvironment::FaceEye(int ACount) const {
  const auto& O = FCenterOffset;
  TPoint3D Offset;
  switch (ACount) {
    case 0: Offset = TPoint3D::Create(0, 0, -O[0]); break;
    case 1: Offset = TPoint3D::Create(0, 0, O[1]); break;
    case 2: Offset = TPoint3D::Create(-O[2], 0, 0); break;
    case 3: Offset = TPoint3D::Create(O[3], 0, 0); break;
    case 4: Offset = TPoint3D::Create(0, -O[4], 0); break;
    default: Offset = TPoint3D::Create(0, O[5], 0); break;
  }
  return FStoredTargetPos + Offset;
}

void TVexarisRenderPassEnvironment::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth,
                                                             std::uint32_t AStencil) {
  if (!FRenderer || !FRenderer->SharedContext()) return;
  // Each face moves the camera, so its own position is saved here for EndRenderPassRendering to
  // restore.
  FStoredCameraPos = FCamera ? FCamera->Position().Point() : TPoint3D::Zero();
  // With a target, the camera position acts as an offset from it: a target at (10, 0, 0) and a
  // camera at (0, 2, 0) give the centre (10, 2, 0).
  FStoredTargetPos = FTarget ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
  TVexarisRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
  // After the inherited part, which fills the context's lights from the viewport's.
  if (FUseEmbeddedLight && FLight)
    if (auto* C = FRenderer->VexarisContext()) {
      FLight->SetEnabled(true);
      FLight->SetAbsolutePosition(FStoredTargetPos);
      // The description is taken after the light was enabled and moved to the centre. The index is
      // kept so that the same entry can be removed at the end.
      FLightIndex = C->AddLight(FLight->LightDescription());
    }
}

void TVexarisRenderPassEnvironment::DoOnRenderPass(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPass(ACount, APass);
  const TEnvironmentFace F = EnvironmentFace(ACount);
  const TPoint3D Eye = FaceEye(ACount);
  if (FCamera) {
    FCamera->BeginUpdate();
    TryFinally([&] { FCamera->Position().SetPoint(Eye); }, [&] { FCamera->EndUpdate(); });
  }
  // The camera is moved but not turned here; the orientation of the face comes from this matrix
  // alone, with a look-at point one unit ahead of the eye.
  FViewMatrix = TMatrix3D::CreateLookAtRH(Eye, Eye + F.Direction, F.Up);
  if (FCubeMap) {
    FCubeMap->SetAttachedCubeMapFace(F.Face);
    // The frame buffer attaches a face when the texture is attached: the old face goes first.
    if (auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr)
      if (C->DefaultFrameBuf() && FCubeMap->Texture()) C->DefaultFrameBuf()->DetachTexture(FCubeMap->Texture());
  }
  // Must follow the assignment of FViewMatrix, which SetupMatrices sends to the context.
  if (FRenderer && FRenderer->SharedContext()) SetupMatrices(FRenderer->SharedContext());
}

TMatrix3D TVexarisRenderPassEnvironment::GetProjectionMatrix(TContext3D* AContext) {
  // The matrix is cached, so code that changes what it depends on has to set FRecalcProjMatrix, as
  // SetMapSize does.
  if (!FRecalcProjMatrix) return FProjMatrix;
  const float Angle = FCamera ? FCamera->AngleOfView() : 90.0f;
  if (FOverwriteViewportSize || !AContext) {
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(DegToRad(Angle), 1.0, 0.1, 1000.0);
  } else if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) {
    FProjMatrix = C->CurrentProjectionMatrix();
  }
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

void TVexarisRenderPassEnvironment::SetupMatrices(TContext3D* AContext) {
  if (!AContext || !FRenderer || !FRenderer->SharedContext()) return;
  const TMatrix3D Proj = GetProjectionMatrix(AContext);
  AContext->SetCameraMatrix(FViewMatrix);
  AContext->SetCameraAngleOfView(FCamera ? FCamera->AngleOfView() : 90.0f);
  if (auto* C = dynamic_cast<TVexarisContext*>(AContext)) C->SetProjectionMatrix(Proj);
  // View comes first in the product, so a point is taken into camera space and then projected.
  FTextureMatrix = FViewMatrix * Proj;
}

void TVexarisRenderPassEnvironment::DoOnRenderPassEnd(int ACount, TRenderPass* APass) {
  TVexarisRenderPassController::DoOnRenderPassEnd(ACount, APass);
  // Waits for the last face: switching off earlier would leave the remaining faces without a new
  // image.
  if (!FIsDynamic && ACount == 5) SetEnabled(false);
}

void TVexarisRenderPassEnvironment::EndRenderPassRendering(TContext3D* AContext) {
  // The cleanup runs even if the inherited end throws, so the moved camera and the added light do
  // not leak into later rendering.
  TryFinally([&] { TVexarisRenderPassController::EndRenderPassRendering(AContext); },
             [&] {
               if (FCamera) FCamera->Position().SetPoint(FStoredCameraPos);
               auto* C = FRenderer ? FRenderer->VexarisContext() : nullptr;
               if (FUseEmbeddedLight && FLight) {
                 if (C && FLightIndex >= 0) C->RemoveLight(FLightIndex);
                 FLightIndex = -1;
                 FLight->SetEnabled(false);
               }
               if (C) C->SetMemoryBarrierBits(TMemoryBarrierFlags::All());
               // The smaller levels are computed from the full-size one, so this waits until the
               // faces are drawn instead of running per face.
               if (FCubeMap)
                 if (auto* T = dynamic_cast<TVexarisTexture*>(FCubeMap->Texture())) T->GenerateMipMap();
             });
}

}  // namespace Vexaris
