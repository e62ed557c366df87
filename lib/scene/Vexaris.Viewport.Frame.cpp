// One frame of the viewport: the rendering list, the renderer's stages, the copy into the
// bitmap and the paint of that bitmap with its overlays; the fixed-rate tick; the culling rule.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <typeinfo>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.RenderPass.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "rtl/WorkCount.h"
#include "materials/Vexaris.Material.Default.h"
#include "scene/Vexaris.Control.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"

#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.Material.h"
#include "ui/Forms.h"
#include "utils/Vexaris.Utils.Timer.h"

namespace Vexaris {

namespace {

double NowSeconds() { return double(Clock::NowNanoseconds()) / 1e9; }

// The platform's global bounds of a 3D control: its +-half-size box through the absolute matrix.
TBoundingBox GlobalBounds(const TControl3D* ACtrl) {
  // Half extents around the control's origin: a 2 x 4 x 6 control has corners at +-1, +-2 and +-3
  // before the matrix is applied.
  const float W = ACtrl->Width() / 2, H = ACtrl->Height() / 2, D = ACtrl->Depth() / 2;
  std::array<TPoint3D, 8> Corners;
  int I = 0;
  for (float X : {-W, W})
    for (float Y : {-H, H})
      for (float Z : {-D, D}) Corners[I++] = ACtrl->LocalToAbsolute3D(TPoint3D::Create(X, Y, Z));
  // The result is axis-aligned around the transformed corners, so for a rotated control it is
  // larger than the control itself.
  return TBoundingBox::Create(std::span<const TPoint3D>(Corners));
}

// The casts accept descendants too. These controls skip the frustum test and add nothing to the
// scene bounds, as they return before a box is computed.
bool AlwaysRenderable(const TControl3D* ACtrl) {
  return dynamic_cast<const TLight*>(ACtrl) || dynamic_cast<const TDummy*>(ACtrl) ||
         dynamic_cast<const TCamera*>(ACtrl);
}

// Invisible objects take part only at design time and while not locked.
bool PassesVisibility(const TControl3D* ACtrl, TComponentState AState) {
  return ACtrl->Visible() || (AState.Contains(csDesigning) && !ACtrl->Locked());
}

std::string FloatText(double AValue) { return Format("%n", {TValue(AValue)}); }

}  // namespace

// ---- culling rule -------------------------------------------------------------------------------

bool TVexarisRenderingHelper::Renderable(TControl3D* ACtrl, const TVexarisFrustum& AFrustum,
                                         TComponentState AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
  // The tests run from cheap to costly: null, visibility, class, and only then a box. ASceneBounds
  // grows only for an accepted object that has a box, so a rejected one leaves it as it was.
  if (!ACtrl) return false;
  if (ACheckVisibility && !PassesVisibility(ACtrl, AComponentState)) return false;
  if (AlwaysRenderable(ACtrl)) return true;
  TBoundingBox Box;
  if (auto* V = dynamic_cast<TVexarisControl*>(ACtrl)) {
    Box = V->GetAbsoluteBoundingBox();
    // At design time, with culling switched off, or when the control opts out, the frustum is not
    // consulted, but the box still counts towards the scene bounds.
    if (AComponentState.Contains(csDesigning) || !AFrustumCulling || !V->FrustumCullingCheck()) {
      ASceneBounds = ASceneBounds.Union(Box);
      return true;
    }
  } else {
    // Other 3D controls have no culling switch of their own and go on to the frustum test below.
    Box = GlobalBounds(ACtrl);
  }
  if (!AFrustum.IsAABBInFrustum(Box)) return false;
  ASceneBounds = ASceneBounds.Union(Box);
  return true;
}

// Grows the bounds by the same boxes as Renderable but without a frustum, so objects outside the
// view count as well.
void TVexarisRenderingHelper::UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState,
                                                TBoundingBox& ASceneBounds) {
  if (!ACtrl || !PassesVisibility(ACtrl, AComponentState) || AlwaysRenderable(ACtrl)) return;
  if (auto* V = dynamic_cast<TVexarisControl*>(ACtrl))
    ASceneBounds = ASceneBounds.Union(V->GetAbsoluteBoundingBox());
  else
    ASceneBounds = ASceneBounds.Union(GlobalBounds(ACtrl));
}

// Gives the boxes of the objects the pass draws, with no list of the rest. False means the pass
// has nothing to draw.
bool TVexarisViewport::PassSceneBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>& ABoxes) {
  WalkSceneBoxes(APass, &ABoxes, nullptr);
  return !ABoxes.empty();
}

// Receivers are all the walked objects, casters included, since an object the pass ignores can
// still receive. Without casters both lists come back empty, so a caller never sees receivers
// alone.
bool TVexarisViewport::PassCasterAndReceiverBoxes(TVexarisRenderPassController* APass,
                                                  std::vector<TBoundingBox>& ACasters,
                                                  std::vector<TBoundingBox>& AReceivers) {
  WalkSceneBoxes(APass, &ACasters, &AReceivers);
  if (!ACasters.empty()) return true;
  AReceivers.clear();
  return false;
}

void TVexarisViewport::WalkSceneBoxes(TVexarisRenderPassController* APass, std::vector<TBoundingBox>* ADrawn,
                                      std::vector<TBoundingBox>* AAll) {
  // FLock has to be recursive: RenderFrame holds it while the methods it calls on the same thread
  // take it again.
  std::lock_guard Guard(FLock);
  ADrawn->clear();
  if (AAll) AAll->clear();
  for (TControl3D* E : FRenderingList) {
    // Sky boxes are left out along with lights, cameras and dummies, as a box around the sky would
    // swamp those of the real objects.
    if (AlwaysRenderable(E) || dynamic_cast<TVexarisSkyBox*>(E) || !PassesVisibility(E, ComponentState())) continue;
    // Without a pass every object counts as drawn.
    const bool Drawn = !APass || !APass->IsControlIgnored(E);
    // Leaves before the box is computed when neither list would take it.
    if (!Drawn && !AAll) continue;
    auto* V = dynamic_cast<TVexarisControl*>(E);
    const TBoundingBox Box = V ? V->GetAbsoluteBoundingBox() : GlobalBounds(E);
    if (Drawn) ADrawn->push_back(Box);
    if (AAll) AAll->push_back(Box);
  }
}

// ---- rendering list -----------------------------------------------------------------------------

namespace {

// The sky lies behind everything: it is drawn before all other objects, in its own order.
void SkyBoxesFirst(std::vector<TControl3D*>& AList) {
  // The partition is stable, so both groups keep their order: A, Sky1, B, Sky2 becomes Sky1, Sky2,
  // A, B.
  std::stable_partition(AList.begin(), AList.end(), [](TControl3D* C) { return dynamic_cast<TVexarisSkyBox*>(C); });
}

}  // namespace

// Lists the tree depth first, each parent before its children. A child that is not a TControl3D is
// passed over together with everything below it, and so is the design camera's node.
void TVexarisViewport::CollectChildren(TFmxObject* AParent) {
  for (TFmxObject* O : AParent->ChildrenList()) {
    auto* C = dynamic_cast<TControl3D*>(O);
    if (!C || C == FDesignCameraX) continue;
    FRenderingList.push_back(C);
    // The viewport draws every listed object itself, so none draws its children.
    ClearChildRenderingList(C);
    // A hidden control is listed itself, because design time may still show it, but its children
    // are not.
    if (C->Visible()) CollectChildren(C);
  }
}

void TVexarisViewport::CollectRenderingList() {
  {
    std::lock_guard Guard(FLock);
    FRenderingList.clear();
    // The list now holds the whole tree rather than the direct children, so ListAppendedChild must
    // refuse to patch it.
    FDirectList = false;
    // During an update the list stays empty, and the drawing loops return at once.
    if (!IsUpdating()) {
      CollectChildren(this);
      SkyBoxesFirst(FRenderingList);
    }
  }
  // Called after this method's own guard is released; when RenderFrame is the caller, its outer
  // hold on FLock remains.
  SettleHearing();
}

// Lists the direct children only, unlike CollectRenderingList, which descends. FDirectList records
// which of the two forms the list has.
void TVexarisViewport::RebuildRenderingList() {
  {
    std::lock_guard Guard(FLock);
    if (ChildrenCount() == 0 || IsUpdating()) {
      FDirectList = false;
      return;
    }
    FRenderingList.clear();
    for (TFmxObject* O : ChildrenList()) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      if (auto* C = dynamic_cast<TControl3D*>(O); C && C != FDesignCameraX) FRenderingList.push_back(C);
    }
    SkyBoxesFirst(FRenderingList);
    FDirectList = true;
  }
  SettleHearing();
}

// Patches a direct list for one child just added at the end, with the result a full rebuild would
// give. False means the list was not touched and the caller needs another way to update it. The
// child must already be in ChildrenList, since back() needs a non-empty list.
bool TVexarisViewport::ListAppendedChild(TControl3D* AChild) {
  std::lock_guard Guard(FLock);
  if (!FDirectList || IsUpdating() || ChildrenList().back() != AChild) return false;
  // The design camera is kept out of the list, so there is nothing to insert and the list is
  // already right.
  if (AChild == FDesignCameraX) return true;
  auto At = FRenderingList.end();
  // A sky box goes after the sky boxes already at the front.
  if (dynamic_cast<TVexarisSkyBox*>(AChild))
    At = std::find_if(FRenderingList.begin(), FRenderingList.end(), [](TControl3D* C) { return !dynamic_cast<TVexarisSkyBox*>(C); });
  // With Sky1, A listed, a new Sky2 gives Sky1, Sky2, A, while a new B goes to the end.
  FRenderingList.insert(At, AChild);
  return true;
}

// ---- drawing the list ---------------------------------------------------------------------------

void TVexarisViewport::RenderScene(PRenderContext ARenderContext) {
  TRenderer* R = CurrentRenderer();
  if (!R) return;
  // Null for a renderer that does not composite; its stages still run, but no region is noted and
  // nothing is composited.
  auto* Composer = dynamic_cast<TCompositeRenderer*>(R);
  auto* VC = dynamic_cast<TVexarisContext*>(Context());
  // Only the main pass's picture is bounded: a pass draws with matrices and targets of its own.
  TDrawnRegion Region;
  // RenderScene can run inside another RenderScene's frame through the render context's callback,
  // so the outer region is saved and put back, also when drawing throws. FDrawnRegion points at a
  // local and must not outlive this call.
  TDrawnRegion* const Outer = FDrawnRegion;
  FDrawnRegion = Composer && VC && !VC->GetCurrentRenderPass() ? &Region : nullptr;
  // Remembered here because FDrawnRegion has been restored by the time the hint is decided.
  const bool Noting = FDrawnRegion != nullptr;
  bool Opaque = false, Translucent = false;
  TryFinally(
      [&] {
        // The end call is made only for a stage whose begin returned true, and then even when
        // drawing throws. The result is kept because the hint is valid only if both stages ran.
        if ((Opaque = R->BeginOpaqueRendering()))
          TryFinally([&] { RenderRenderListByMode(true); }, [&] { R->EndOpaqueRendering(); });
        if ((Translucent = R->BeginTranslucentRendering()))
          TryFinally([&] { RenderRenderListByMode(false); }, [&] { R->EndTranslucentRendering(); });
      },
      [&] { FDrawnRegion = Outer; });
  if (!Composer) return;
  // Both stages cleared their targets and every object said where it drew: the rest of the
  // screen holds the clear values.
  if (Noting && Opaque && Translucent && !Region.Whole)
    Composer->SetDrawnRegionHint(Region.Any ? TRectF(Region.MinX, Region.MinY, Region.MaxX, Region.MaxY)
                                            : TRectF(0, 0, 0, 0));
  // Comes after both stages, as it combines what they drew.
  Composer->Composite(ARenderContext);
}

namespace {

// Draws one listed object; a mesh without a material source of its own is drawn with AFallback.
// AAfter runs right after the render step, with that material still in place.
void DrawEntry(TControl3D* AEntry, TMaterialSource* AFallback, const std::function<void()>& AAfter = nullptr) {
  WithFallbackMaterial(AEntry, AFallback, [&] {
    AEntry->RenderInternal();
    if (AAfter) AAfter();
  });
}

// Platform lights, cameras and dummies draw nothing at run time (their own classes, not
// descendants, which may draw).
bool DrawsNothingAtRunTime(const TControl3D* AEntry) {
  // Compares exact types, and a platform object with an OnRender handler is excluded because the
  // handler may draw.
  const std::type_info& T = typeid(*AEntry);
  return !AEntry->OnRender && (T == typeid(TLight) || T == typeid(TCamera) || T == typeid(TDummy));
}

}  // namespace

void TVexarisViewport::NoteDrawnEntry(TControl3D* AEntry) {
  // Needs FDrawnRegion set and a TVexarisContext, which RenderRenderListByMode checks before
  // passing this as the after-draw step. Whole is final: once set, no later entry can narrow the
  // region again.
  TDrawnRegion& R = *FDrawnRegion;
  if (R.Whole || !AEntry->Visible()) return;
  auto* VC = static_cast<TVexarisContext*>(Context());
  // Design-time drawing and intermediate passes can put pixels outside an object's own bounds, so
  // the whole screen is assumed.
  if (ComponentState().Contains(csDesigning) || (VC->IntermediatePasses() && !VC->IntermediatePasses()->empty())) {
    R.Whole = true;
    return;
  }
  // Children the walk did not list (added since it was collected) drew through this entry.
  if (!AEntry->RenderingList().empty()) {
    R.Whole = true;
    return;
  }
  if (DrawsNothingAtRunTime(AEntry)) return;
  auto* V = dynamic_cast<TVexarisControl*>(AEntry);
  TBoundingBox B;
  // Without trustworthy bounds the only correct answer is the whole screen; too small a region
  // would lose drawn pixels.
  if (!V || !V->DrawnBounds(B)) {
    R.Whole = true;
    return;
  }
  // Eight corners through each projection: a fixed cost per object, whatever its vertex count.
  for (const TMatrix3D& M : R.ViewProjection)
    for (float X : {B.Left, B.Right})
      for (float Y : {B.Top, B.Bottom})
        for (float Z : {B.Near, B.Far}) {
          // Row vector times matrix, as the programs' product on the transposed upload.
          const double Cx = X * M.m11 + Y * M.m21 + Z * M.m31 + M.m41;
          // The depth column is not computed, because only the position on screen matters here.
          const double Cy = X * M.m12 + Y * M.m22 + Z * M.m32 + M.m42;
          // Cw is the divisor that turns the products into screen positions, and its sign tells
          // whether the corner lies in front of the eye.
          const double Cw = X * M.m14 + Y * M.m24 + Z * M.m34 + M.m44;
          // A corner at or behind the eye has no place on screen: the clipped draw may reach anywhere.
          if (!(Cw > 1e-6) || !std::isfinite(Cx) || !std::isfinite(Cy)) {
            R.Whole = true;
            return;
          }
          // Cx = 3 with Cw = 2 gives 1.5 and is clamped to 1; Cx = -1 gives -0.5. An object wholly
          // off one side therefore collapses onto that edge instead of stretching the region past
          // the screen.
          const float Nx = float(std::clamp(Cx / Cw, -1.0, 1.0)), Ny = float(std::clamp(Cy / Cw, -1.0, 1.0));
          // The first corner seeds all four limits; starting from zero would pull the centre of
          // the screen into every region.
          if (!R.Any) {
            R.MinX = R.MaxX = Nx;
            R.MinY = R.MaxY = Ny;
            R.Any = true;
          }
          R.MinX = std::min(R.MinX, Nx);
          R.MaxX = std::max(R.MaxX, Nx);
          R.MinY = std::min(R.MinY, Ny);
          R.MaxY = std::max(R.MaxY, Ny);
        }
}

bool TVexarisViewport::DrawsOpaque(TControl3D* AEntry) {
  // What lets light through blends in the translucent pass, whether or not Opaque is set: an
  // opacity below 1, or a material colour whose alpha is below 1.
  if (!AEntry->Opaque() || AEntry->Opacity() < 1) return false;
  // The material colour is examined only for a mesh with the default material source; anything
  // else is judged by Opaque and Opacity alone.
  const auto* Mesh = dynamic_cast<TVexarisMesh*>(AEntry);
  auto* Source = Mesh ? dynamic_cast<TVexarisDefaultMaterialSource*>(Mesh->MaterialSource()) : nullptr;
  // A diffuse alpha of 0.5 sends the mesh to the translucent stage, while a mesh without such a
  // source stays opaque.
  return !Source || Source->DefaultMaterial()->Diffuse().A >= 1;
}

// Draws the entries of one stage. DrawsOpaque gives one answer per entry, so calling this with
// true and then with false covers the list without drawing an entry in both.
void TVexarisViewport::RenderRenderListByMode(bool AOpaque) {
  std::lock_guard Guard(FLock);
  if (FRenderingList.empty()) return;
  TContext3D* Ctx = Context();
  TVexarisRenderPassController* PassCtrl = nullptr;
  auto* VC = dynamic_cast<TVexarisContext*>(Ctx);
  if (Ctx) {
    // A context of another class is an error here, whereas RenderRenderList accepts it.
    if (!VC) throw EInvalidCast("Invalid class typecast");
    const TMatrix3D Camera = Ctx->CurrentCameraMatrix();
    // Rebuilt on each call, because a pass may have installed another camera or projection since
    // the last one and culling must follow what is current.
    FFrustum = TVexarisFrustum::Create(VC->CurrentProjectionMatrix(), Camera, Camera.EyePosition());
    FUpdateFrustum = false;
    VC->SetFrustum(FFrustum);
    // Inside a pass its controller may exclude objects; in the main picture PassCtrl stays null
    // and none is excluded.
    if (TRenderPass* Pass = VC->GetCurrentRenderPass())
      PassCtrl = dynamic_cast<TVexarisRenderPassController*>(Pass->Controller());
    VC->SetSceneBoundary(FSceneBounds);
    if (FDrawnRegion) {
      // Both the current projection and the context's own are kept, and the noted region covers
      // the corners under each. The camera stands on the left because points are row vectors.
      FDrawnRegion->ViewProjection[0] = Camera * VC->CurrentProjectionMatrix();
      FDrawnRegion->ViewProjection[1] = Camera * VC->GetProjectionMatrix();
    }
  }
  // Receives the bounds that Renderable accumulates and is then dropped; FSceneBounds is not
  // changed by drawing.
  TBoundingBox Scratch;
  // Restarts with each call, so the figure covers the latest walk only.
  FDiagnostics.RenderedObjects = 0;
  TMaterialSource* Fallback = DefaultMaterialSource();
  // Taken before the loop, so an object appended while drawing waits for the next walk.
  const std::size_t Count = FRenderingList.size();
  // An object may leave the list while an earlier one draws: stop at the list's current end.
  for (std::size_t I = 0; I < Count && I < FRenderingList.size(); ++I) {
    TControl3D* E = FRenderingList[I];
    // The stage test precedes the others, so entries of the other stage never cost a frustum test.
    if (DrawsOpaque(E) != AOpaque) continue;
    if (PassCtrl && PassCtrl->IsControlIgnored(E)) continue;
    if (!TVexarisRenderingHelper::Renderable(E, FFrustum, ComponentState(), Scratch, FFrustumCulling, true)) continue;
    // The after-draw step is passed only while a region is being noted; otherwise the entry is
    // drawn without that cost.
    if (FDrawnRegion && VC) DrawEntry(E, Fallback, [this, E] { NoteDrawnEntry(E); });
    else DrawEntry(E, Fallback);
    ++FDiagnostics.RenderedObjects;
  }
}

// Draws the list in a single walk, with no split by opacity and no region noted. RenderFrame hands
// it to the render context as its second callback.
void TVexarisViewport::RenderRenderList(PRenderContext) {
  std::lock_guard Guard(FLock);
  if (FRenderingList.empty()) return;
  TContext3D* Ctx = Context();
  TVexarisRenderPassController* PassCtrl = nullptr;
  if (Ctx) {
    const TMatrix3D Camera = Ctx->CurrentCameraMatrix();
    auto* VC = dynamic_cast<TVexarisContext*>(Ctx);
    // A plain platform context has no current projection of its own kind, so its standard one is
    // used.
    const TMatrix3D Projection = VC ? VC->CurrentProjectionMatrix() : Ctx->GetProjectionMatrix();
    FFrustum = TVexarisFrustum::Create(Projection, Camera, Camera.EyePosition());
    FUpdateFrustum = false;
    if (VC) {
      VC->SetFrustum(FFrustum);
      if (TRenderPass* Pass = VC->GetCurrentRenderPass())
        PassCtrl = dynamic_cast<TVexarisRenderPassController*>(Pass->Controller());
      VC->SetSceneBoundary(FSceneBounds);
    }
  }
  TBoundingBox Scratch;
  FDiagnostics.RenderedObjects = 0;
  TMaterialSource* Fallback = DefaultMaterialSource();
  const std::size_t Count = FRenderingList.size();
  // Never past the end, even when drawing shortened the list.
  for (std::size_t I = 0; I < Count && I < FRenderingList.size(); ++I) {
    TControl3D* E = FRenderingList[I];
    if (PassCtrl && PassCtrl->IsControlIgnored(E)) continue;
    if (!TVexarisRenderingHelper::Renderable(E, FFrustum, ComponentState(), Scratch, FFrustumCulling, true)) continue;
    DrawEntry(E, Fallback);
    ++FDiagnostics.RenderedObjects;
  }
}

// ---- the frame ----------------------------------------------------------------------------------

void TVexarisViewport::RenderFrame() {
  TContext3D* Ctx = Context();
  if (!Ctx) {
    Log::d("rendering aborted - context not assigned");
    return;
  }
  // A locked viewport keeps the picture already in its bitmap.
  if (FLockRendering) return;
  std::lock_guard Guard(FLock);
  TCanvas* Cv = Canvas();
  // The frame needs a canvas scene that is already open; Paint's callers, RenderManual and
  // OnFixedInterval see to that before arriving here.
  if (!Cv || Cv->BeginSceneCount() <= 0) return;
  Cv->Flush();
  auto* VC = dynamic_cast<TVexarisContext*>(Ctx);
  // Passes are built on the first frame that finds none, so they need not exist before the context
  // does.
  if (VC && (!VC->RenderPasses() || VC->RenderPasses()->Count() == 0)) UpdateRenderPasses();
  if (!VC) return;
  TCamera* Cam = CurrentCamera();
  if (!Cam) return;
  // Passes and materials may change the global blending during the frame; it is put back even when
  // the frame throws.
  const TBlendSetting SavedBlending = VC->GlobalBlending();
  const double Start = NowSeconds();
  TryFinally(
      [&] {
        ApplyLightSettings(Ctx);
        VC->ResetRenderPasses();
        TVexarisContext::ResetDrawCallDiagnostics();
        // The context carries both ways of drawing the scene, and it lives on the stack, so it is
        // valid for this frame only.
        TRenderContext RC = TRenderContext::Create(
            Ctx, this, [this](PRenderContext A) { RenderScene(A); }, [this](PRenderContext A) { RenderRenderList(A); });
        // Collected before pre-processing, so that the passes and the main picture work from the
        // same list.
        CollectRenderingList();
        VC->SetOriginalCameraMatrix(ContextCameraMatrix(Cam));
        VC->PreProcessing(&RC);
        // RenderScene draws with CurrentRenderer, which a pass may have changed, so the viewport's
        // own renderer is set just before the main picture.
        SetCurrentRenderer(FRenderer.get());
        FRenderer->BeginMainRenderPass(ContextCameraMatrix(Cam), Cam->AngleOfView());
        TryFinally([&] { RenderScene(&RC); }, [&] { FRenderer->EndMainRenderPass(); });
        VC->PostProcessing(&RC);
        // Reached only when the whole frame succeeded; a frame that throws counts in neither the
        // time nor the cycles.
        FRenderTime += NowSeconds() - Start;
        ++FRenderCycles;
      },
      [&] { VC->SetGlobalBlending(SavedBlending); });
  // Only a window of real render time gives a rate; a simulated clock may give none.
  if (FRenderTime >= 0.05 && FRenderCycles > 0) {
    // Three frames taking 0.06 s together give 50 frames per second; then both counters restart
    // for the next window.
    FFPS = double(FRenderCycles) / FRenderTime;
    if (FDiagnostics.Enabled) {
      FDiagnostics.PaintingTime = FRenderTime;
      FDiagnostics.PaintingCycles = FRenderCycles;
      FDiagnostics.PaintingFPS = FFPS;
      FDiagnostics.DrawCalls = DrawCallCount.load();
      FDiagnostics.DrawInstances = DrawInstanceCount.load();
      FDiagnostics.TotalVertexCount = DrawVertexCount.load();
      FDiagnostics.TotalIndexCount = DrawIndexCount.load();
    }
    FRenderCycles = 0;
    FRenderTime = 0;
  }
  CopyRenderToBitmap();
}

// Moves the finished picture into FBitmap, from which PaintFrame paints. Without a renderer or
// bitmap the previous picture stays.
void TVexarisViewport::CopyRenderToBitmap() {
  TRenderer* R = CurrentRenderer();
  if (!R || !FBitmap) return;
  TContext3D* Source = nullptr;
  // An attached renderer's picture takes precedence for one copy and is then detached, so the next
  // copy reads the renderer's own context unless another is attached.
  if (TRenderer* A = R->AttachedRenderer()) {
    Source = A->SharedContext();
    R->SetAttachedRenderer(nullptr);
  } else {
    Source = R->SharedContext();
  }
  if (Source) Source->CopyToBitmap(FBitmap.get(), TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height()));
}

// ---- paint --------------------------------------------------------------------------------------

void TVexarisViewport::Paint() {
  // FDrawing turns away a paint that arrives while a frame is being drawn, which would otherwise
  // start a frame within a frame.
  if (!Visible() || !ParentedVisible() || FDrawing) return;
  if (!dynamic_cast<TVexarisContext*>(Context()) || !FRenderer || !FRenderer->SharedContext()) return;
  // DrawOverlays reads this watch, so the measured cycle runs from here to the overlays.
  if (FDiagnostics.Enabled) FDiagnostics.DrawCycleWatch.Restart();
  const bool Designing = ComponentState().Contains(csDesigning);
  if (FUseFixedFrameRate && !Designing) {
    // The timer is started by the first paint that finds it idle.
    if (FFixedInterval && !FFixedInterval->Active()) FFixedInterval->SetActive(true);
    // A tick is drawing at this moment; it asks for a repaint itself when it is done.
    if (FFixedRendering > 0) return;
    // With the timer running, ticks make the pictures and a paint only shows the latest one. If it
    // could not be started, the code below renders as without a fixed rate.
    if (FFixedInterval && FFixedInterval->Active()) {
      PaintFrame();
      return;
    }
  }
  TCanvas* Cv = Canvas();
  // In manual mode only a paint made from RenderManual gets through; the designer ignores the
  // mode.
  if (!Designing && FManualRendering && !FDoManualRender) return;
  // A locked or updating viewport shows its last picture: the form repaints everything, so
  // skipping the draw would blank it.
  if (!FLockRendering && !IsUpdating()) {
    FDrawing = true;
    TryFinally([&] { RenderFrame(); }, [&] { FDrawing = false; });
  }
  PaintFrame();
  // Over the picture: drawn before it, the picture would cover it.
  if (Designing && Cv) {
    Cv->SetStrokeThickness(1);
    const TRectF R = LocalRect();
    // Inset by half the stroke width, so a line one unit thick stays inside the control.
    Cv->DrawDashRect(TRectF(R.Left + 0.5f, R.Top + 0.5f, R.Right - 0.5f, R.Bottom - 0.5f), AbsoluteOpacity(),
                     0xA0909090);
  }
}

void TVexarisViewport::PaintFrame() {
  TCanvas* Cv = Canvas();
  if (!Cv || !FBitmap) return;
  // The whole bitmap is stretched over the local rectangle, so the two may differ in size.
  Cv->DrawBitmap(*FBitmap, TRectF(0, 0, float(FBitmap->Width()), float(FBitmap->Height())), LocalRect(),
                 AbsoluteOpacity(), true);
  DrawOverlays(*Cv);
}

std::string TRenderingDiagnostics::Text() const {
  const std::string Sep(39, '-');
  auto I = [](const char* AName, std::int64_t AValue) { return std::string(AName) + ": " + std::to_string(AValue); };
  auto F = [](const char* AName, double AValue) { return std::string(AName) + ": " + FloatText(AValue); };
  // Counters and separators in display order, 26 lines in all. DrawOverlays sizes its text area
  // for that number, so a line added here needs the area enlarged there.
  const std::string Lines[] = {
      I("TotalFrames", TotalFrames), I("TotalFrameTimeInMS", TotalFrameTimeInMS),
      I("TotalFrameTimeInTicks", TotalFrameTimeInTicks), Sep, I("MeasureFrameCount", MeasureFrameCount),
      F("AverageFrameTime", AverageFrameTime), F("AverageFrameTicks", AverageFrameTicks),
      F("AverageFramesPerSecond", AverageFramesPerSecond), Sep, I("MeasureDrawCycles", MeasureDrawCycles),
      F("AverageDrawCycleTime", AverageDrawCycleTime), F("AverageDrawCycleTicks", AverageDrawCycleTicks), Sep,
      I("DrawCalls", DrawCalls), I("DrawInstances", DrawInstances), I("TotalVertexCount", TotalVertexCount),
      I("TotalIndexCount", TotalIndexCount), Sep, I("RenderPasses", RenderPasses),
      I("RenderListSize", RenderListSize), I("RenderedObjects", RenderedObjects), Sep,
      F("PaintingTime", PaintingTime), I("PaintingCycles", PaintingCycles), F("PaintingFPS", PaintingFPS),
      I("DisplayRefreshRate", DisplayRefreshRate)};
  std::string Out;
  for (const std::string& L : Lines) {
    // The break goes between lines only, leaving none at the end.
    if (!Out.empty()) Out += "\r\n";
    Out += L;
  }
  return Out;
}

void TVexarisViewport::DrawOverlays(TCanvas& ACanvas) {
  if (FEditMode) {
    const TRectF R = LocalRect();
    ACanvas.SetStrokeColor(0xFFFFFF00);
    ACanvas.SetStrokeThickness(3);
    // The inset of 1.5 is half the stroke of 3, which keeps the frame inside the control.
    ACanvas.DrawRect(TRectF(R.Left + 1.5f, R.Top + 1.5f, R.Right - 1.5f, R.Bottom - 1.5f), AbsoluteOpacity());
    // The position is the design camera's, but the rotation is read from FDesignCameraX, the node
    // kept out of the rendering list.
    const TPoint3D P = FDesignCamera->AbsolutePosition();
    const TPoint3D A = FDesignCameraX->RotationAngle().Point();
    ACanvas.SetFillColor(0xFFFFFF00);
    ACanvas.FillText(LocalRect(),
                     Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)",
                            {TValue(double(P.X)), TValue(double(P.Y)), TValue(double(P.Z)), TValue(double(A.X)),
                             TValue(double(A.Y)), TValue(double(A.Z))}),
                     true, 0.5f, TTextAlign::Leading, TTextAlign::Center);
  }
  if (!FDiagnostics.Enabled) return;
  TRenderingDiagnostics& D = FDiagnostics;
  // Counted before the text is drawn, so the figures shown include the cycle up to this point.
  ++D.DrawCycles;
  ++D.MeasureDrawCycles;
  D.DrawCycleTimeInMS += D.DrawCycleWatch.ElapsedMilliseconds();
  D.DrawCycleTimeInTicks += D.DrawCycleWatch.ElapsedTicks();
  D.MeasureDrawCycleTimeInMS += D.DrawCycleWatch.ElapsedMilliseconds();
  D.MeasureDrawCycleTicks += D.DrawCycleWatch.ElapsedTicks();
  // Averages are refreshed once per AverageDrawCycleClip cycles, which must not be zero. With a
  // clip of 10 and 25 ms gathered, the average becomes 2.5 ms and the window starts again.
  if (D.DrawCycles % D.AverageDrawCycleClip == 0) {
    D.AverageDrawCycleTime = float(D.MeasureDrawCycleTimeInMS) / float(D.MeasureDrawCycles);
    D.AverageDrawCycleTicks = float(D.MeasureDrawCycleTicks) / float(D.MeasureDrawCycles);
    D.MeasureDrawCycles = D.MeasureDrawCycleTimeInMS = D.MeasureDrawCycleTicks = 0;
  }
  ACanvas.SetFillColor(0xFFFFFF00);
  // The height is 26 lines of 16 units, one for each line of Text().
  ACanvas.FillText(TRectF(16, 16, 240, 16 + 26 * 16), D.Text(), true, 1, TTextAlign::Leading, TTextAlign::Leading);
}

void TVexarisViewport::RenderManual() {
  // Lets Paint pass its manual-mode test, and is cleared again on every way out, including a scene
  // that could not be opened.
  FDoManualRender = true;
  TryFinally(
      [&] {
        TCanvas* Cv = Canvas();
        // RenderFrame refuses to work outside an open scene, and a direct call like this one has
        // none from the form.
        if (!Cv || !Cv->BeginScene()) return;
        TryFinally([&] { Paint(); }, [&] { Cv->EndScene(); });
      },
      [&] { FDoManualRender = false; });
}

// ---- fixed-rate tick ----------------------------------------------------------------------------

void TVexarisViewport::OnFixedInterval() {
  // A tick that arrives while another is still drawing is skipped rather than queued.
  if (ComponentState().Contains(csDestroying) || !Visible() || !ParentedVisible() || FFixedRendering > 0) return;
  if (FDiagnostics.Enabled) FDiagnostics.FrameTimeWatch.Restart();
  // While this is above zero, Paint returns early in fixed-rate mode, so a paint set off by the
  // tick cannot draw inside it.
  ++FFixedRendering;
  TryFinally(
      [&] {
        TCanvas* Cv = Canvas();
        if (!Cv || !Cv->BeginScene()) return;
        TryFinally(
            [&] {
              // The returns in these lambdas leave only the lambda, so the scene is still closed
              // and the counter still lowered.
              if (FDrawing) return;
              FDrawing = true;
              TryFinally([&] { RenderFrame(); }, [&] { FDrawing = false; });
              // The new picture reaches the screen with the form's next paint.
              Repaint();
            },
            [&] { Cv->EndScene(); });
      },
      [&] { --FFixedRendering; });
  if (!FDiagnostics.Enabled) return;
  TRenderingDiagnostics& D = FDiagnostics;
  ++D.TotalFrames;
  ++D.MeasureFrameCount;
  D.TotalFrameTimeInMS += D.FrameTimeWatch.ElapsedMilliseconds();
  D.TotalFrameTimeInTicks += D.FrameTimeWatch.ElapsedTicks();
  D.MeasureFrameTimeInMS += D.FrameTimeWatch.ElapsedMilliseconds();
  D.MeasureFrameTicks += D.FrameTimeWatch.ElapsedTicks();
  // The averages below are renewed once per AverageFrameTimeClip ticks, and that clip must not be
  // zero.
  if (D.TotalFrames % D.AverageFrameTimeClip != 0) return;
  // For example, 80 ms over 5 ticks gives 16 ms per frame, which is 62.5 frames per second.
  D.AverageFrameTime = float(D.MeasureFrameTimeInMS) / float(D.MeasureFrameCount);
  D.AverageFrameTicks = float(D.MeasureFrameTicks) / float(D.MeasureFrameCount);
  // A window of ticks shorter than a millisecond has no rate to report.
  D.AverageFramesPerSecond = D.AverageFrameTime > 0 ? 1000.0f / D.AverageFrameTime : 0.0f;
  // Worked out from the settings, not counted while drawing. A forward renderer with illumination
  // detail, softness, emissive blur and FXAA all above zero gives 2 + 2 + 1 + 1 + 1 = 7, to which
  // the registered passes are added.
  D.RenderPasses = 0;
  if (dynamic_cast<TForwardRenderer*>(FRenderer.get())) {
    D.RenderPasses += 2;
    if (FGlobalIllumDetail > 0) {
      D.RenderPasses += 2;
      // Softness counts only inside the detail test, since it adds a pass only when global
      // illumination is on.
      if (FGlobalIllumSoftness > 0) D.RenderPasses += 1;
    }
    if (FEmissiveBlur > 0) D.RenderPasses += 1;
    if (static_cast<TCompositeRenderer*>(FRenderer.get())->FXAA() > 0) D.RenderPasses += 1;
  }
  D.RenderPasses += int(FRenderPasses.size());
  D.RenderListSize = int(FRenderingList.size());
  // Only the window's sums restart; the totals keep growing, and the modulo test above depends on
  // that.
  D.MeasureFrameCount = D.MeasureFrameTimeInMS = D.MeasureFrameTicks = 0;
}

}  // namespace Vexaris
