// Relating screen points to the scene: picking, projection and screenshots.
#include <algorithm>
#include <cmath>
#include <limits>

#include "context/Vexaris.Context.h"
#include "scene/Vexaris.Control.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Canvas.h"

namespace Vexaris {

namespace {

// A box test that treats touching boxes as intersecting.
bool BoxesIntersect(const TBoundingBox& A, const TBoundingBox& B) {
  return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom && A.Near <= B.Far &&
         B.Near <= A.Far;
}

TBoundingBox AbsoluteBox(TControl3D* ACtrl) {
  if (auto* V = dynamic_cast<TVexarisControl*>(ACtrl)) return V->GetAbsoluteBoundingBox();
  std::array<TPoint3D, 8> Corners;
  const float W = ACtrl->Width() / 2, H = ACtrl->Height() / 2, D = ACtrl->Depth() / 2;
  int I = 0;
  for (float X : {-W, W})
    for (float Y : {-H, H})
      for (float Z : {-D, D}) Corners[I++] = ACtrl->LocalToAbsolute3D(TPoint3D::Create(X, Y, Z));
  return TBoundingBox::Create(std::span<const TPoint3D>(Corners));
}

bool NeverCulled(const TControl3D* ACtrl) {
  return dynamic_cast<const TLight*>(ACtrl) || dynamic_cast<const TDummy*>(ACtrl) ||
         dynamic_cast<const TCamera*>(ACtrl);
}

}  // namespace

TControl3D* TVexarisViewport::RayCastIntersect(const TPointF& P) {
  std::lock_guard Guard(FLock);
  // Walk the scene as it is now: an object freed since the last frame must not be asked.
  CollectRenderingList();
  const bool Designing = ComponentState().Contains(csDesigning);
  const TBoundingBox FrustumBox = FFrustum.ToBoundingBox();
  // Each query starts afresh: a distance left by an earlier pick must not hide this one's hits.
  GlobalDistance = 65535;
  GlobalProjection = TProjection::Camera;
  // Every accepted hit competes; the nearest to the ray's origin wins.
  TControl3D* Best = nullptr;
  double BestDistance = std::numeric_limits<double>::infinity();
  const std::size_t Count = FRenderingList.size();
  for (std::size_t I = 0; I < Count && I < FRenderingList.size(); ++I) {
    TControl3D* E = FRenderingList[I];
    if (!E->Visible() && !(Designing && !E->Locked())) continue;
    // Platform 3D controls carry no mouse events, so what the pick may return is what draws:
    // lights, dummies and cameras never answer.
    if (!E->HitTest() || NeverCulled(E)) continue;
    if (!BoxesIntersect(AbsoluteBox(E), FrustumBox)) continue;
    TVector3D RayPos, RayDir;
    TPoint3D Hit;
    // The context has the scene's pixels; P is in the viewport's units.
    if (!PickControlAtPoint(E, P * ViewportScale(), RayPos, RayDir, Hit)) continue;
    const TPoint3D Origin = TPoint3D::Create(RayPos.X, RayPos.Y, RayPos.Z);
    const double Distance = (Hit - Origin).Length();
    if (Distance < BestDistance) {
      BestDistance = Distance;
      Best = E;
    }
  }
  return Best;
}

TFmxObject* TVexarisViewport::ObjectAtPoint(const TPointF& P) {
  if (!LocalRect().Contains(P)) return nullptr;
  if (TControl3D* Hit = RayCastIntersect(P)) return Hit;
  if (TControl* C = ControlAtPoint(this, P)) return C;
  return this;
}

TPoint3D TVexarisViewport::ScreenToWorld(const TPointF& APoint2D) {
  TCamera* Cam = FUsingDesignCamera ? FDesignCamera : FCamera;
  auto* C = dynamic_cast<TVexarisContext*>(Context());
  if (!Cam || !C) return TPoint3D::Zero();
  return C->ScreenToWorld(APoint2D * ViewportScale(), Cam->Projection());
}

TPointF TVexarisViewport::WorldToScreen(const TPoint3D& APoint3D) {
  TCamera* Cam = FUsingDesignCamera ? FDesignCamera : FCamera;
  auto* C = dynamic_cast<TVexarisContext*>(Context());
  if (!Cam || !C) return TPointF(0, 0);
  const TPoint3D S = C->WorldToScreen(Cam->Projection(), APoint3D);
  const float Scale = ViewportScale();
  return TPointF(S.X / Scale, S.Y / Scale);
}

std::unique_ptr<TBitmap> TVexarisViewport::MakeScreenshot() {
  std::lock_guard Guard(FLock);
  // The scene's scale whatever HighRes says: the shot has the scene's device pixels.
  const IRoot* Scene = Root();
  const float Scale = Scene ? Scene->SceneScale() : 1.0f;
  const float M = float(TCanvas::MaxBitmapSize());
  float W = Width() * Scale, H = Height() * Scale;
  // A larger picture shrinks to fit the largest bitmap, keeping its proportions.
  if (W > M || H > M) {
    const float Ratio = std::max(W / M, H / M);
    W /= Ratio;
    H /= Ratio;
  }
  auto Out = std::make_unique<TBitmap>(std::max(0, int(std::lrint(W))), std::max(0, int(std::lrint(H))));
  Out->SetBitmapScale(Scale);
  if (Out->Width() == 0 || Out->Height() == 0) return Out;
  TCanvas Canvas(*Out);
  Canvas.Clear(0x00000000);
  if (Canvas.BeginScene()) {
    if (FBitmap)
      Canvas.DrawBitmap(*FBitmap, TRectF(0, 0, float(FBitmap->Width()), float(FBitmap->Height())),
                        TRectF(0, 0, float(Out->Width()), float(Out->Height())), 1, false);
    Canvas.EndScene();
  }
  return Out;
}

}  // namespace Vexaris
