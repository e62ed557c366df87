/*
 * Keeps controls laid out, painted and hit-tested as a tree of rectangles. A change of position or
 * size goes through SetBounds, which stores the values, lays out the children, asks the parent to
 * lay out when the control is aligned, and ends in Repaint. Repaint only invalidates the root;
 * drawing starts later from PaintControls or PaintTo, which walk down the tree and hand the
 * current canvas to Canvas() through GPaintToCanvas. Handlers can run in the middle of a walk, so
 * the walks hold alive tokens and test them before touching a control again.
 */
#include "ui/Controls.h"

#include <algorithm>
#include <cmath>

#include "rtl/TryFinally.h"
#include "ui/Bitmap.h"
#include "ui/Filter.h"

namespace Vexaris {
namespace {

// NaN must not reach the stored bounds: it never equals itself, so the unchanged test in SetBounds
// would fail on each call.
float Finite(float AValue) { return std::isfinite(AValue) ? AValue : 0.0f; }
float Size(float AValue) { return std::isfinite(AValue) && AValue > 0 ? AValue : 0.0f; }

// The canvas of the PaintTo under way (main thread only), nullptr when none.
TCanvas* GPaintToCanvas = nullptr;

// Restores the previous canvas rather than nullptr, because paints nest: a control painting into
// its effect picture sits inside an outer PaintTo, which goes on drawing afterwards. The
// destructor also does this when a paint handler throws.
class TPaintCanvasScope {
public:
  explicit TPaintCanvasScope(TCanvas& ACanvas) : FPrevious(GPaintToCanvas) { GPaintToCanvas = &ACanvas; }
  ~TPaintCanvasScope() { GPaintToCanvas = FPrevious; }
  TPaintCanvasScope(const TPaintCanvasScope&) = delete;
  TPaintCanvasScope& operator=(const TPaintCanvasScope&) = delete;

private:
  TCanvas* FPrevious;
};

}  // namespace

// R is the area still free, and each kind gets its own pass over the children. With content 100
// high, a Top control of height 20 and vertical margins of 5 lands at y 5 and moves R.Top to 30; a
// Bottom control of height 10 without margins lands at y 90; Client then gets the 60 between.
void AlignControls(const std::vector<TFmxObject*>& AChildren, const TRectF& AContent) {
  // Copied: laying out a child may run its handlers.
  std::vector<std::weak_ptr<bool>> Tokens;
  std::vector<TControl*> Controls;
  for (TFmxObject* O : AChildren)
    if (auto* C = dynamic_cast<TControl*>(O); C && C->Visible() && C->Align() != TAlignLayout::None) {
      Controls.push_back(C);
      Tokens.push_back(C->AliveToken());
    }
  TRectF R = AContent;
  for (TAlignLayout Kind : {TAlignLayout::MostTop, TAlignLayout::MostBottom, TAlignLayout::Top, TAlignLayout::Bottom,
                            TAlignLayout::Client}) {
    for (std::size_t I = 0; I < Controls.size(); ++I) {
      if (Tokens[I].expired()) continue;
      TControl* C = Controls[I];
      // Align is read again because an earlier SetBounds may have run a handler that changed it.
      if (C->Align() != Kind) continue;
      const TRectF M = C->Margins().Rect();
      const float W = std::max(0.0f, R.Width() - M.Left - M.Right);
      // Client takes nothing off R, so several Client controls get the same area and overlap.
      if (Kind == TAlignLayout::Client) {
        C->SetBounds(R.Left + M.Left, R.Top + M.Top, W, std::max(0.0f, R.Height() - M.Top - M.Bottom));
      } else if (Kind == TAlignLayout::Top || Kind == TAlignLayout::MostTop) {
        // Read before SetBounds, since C may be gone by the time the strip is taken off R.
        const float H = C->Height();
        C->SetBounds(R.Left + M.Left, R.Top + M.Top, W, H);
        // The clamp keeps R from turning inside out: with 30 left and a strip of 40, R ends with
        // height 0, and later controls get no negative sizes.
        R.Top = std::min(R.Bottom, R.Top + H + M.Top + M.Bottom);
      } else {
        const float H = C->Height();
        C->SetBounds(R.Left + M.Left, R.Bottom - M.Bottom - H, W, H);
        R.Bottom = std::max(R.Top, R.Bottom - (H + M.Top + M.Bottom));
      }
    }
  }
}

void PaintControls(TFmxObject* AParent, TCanvas& ACanvas, const TPointF& AOrigin) {
  std::vector<std::pair<TControl*, std::weak_ptr<bool>>> Children;
  for (TFmxObject* O : AParent->ChildrenList())
    if (auto* C = dynamic_cast<TControl*>(O)) Children.emplace_back(C, C->AliveToken());
  TPaintCanvasScope Scope(ACanvas);
  for (auto& [C, Token] : Children) {
    // A paint handler may have freed or moved a later sibling. The origin is set afresh for
    // each control, so nothing is restored afterwards.
    if (Token.expired() || C->Parent() != AParent || !C->Visible()) continue;
    C->PaintTo(ACanvas, AOrigin + C->Position());
  }
}

// Children are searched backwards because the last one is painted last and lies on top, and a
// control's subtree is asked before the control itself. The subtree is searched even when the
// control has HitTest off or the point is outside its rectangle, so a panel that ignores the mouse
// can still hold buttons that react.
TControl* ControlAtPoint(const TFmxObject* AParent, const TPointF& AParentPoint) {
  const auto& L = AParent->ChildrenList();
  for (auto It = L.rbegin(); It != L.rend(); ++It) {
    auto* C = dynamic_cast<TControl*>(*It);
    if (!C || !C->Visible()) continue;
    const TPointF Local = AParentPoint - C->Position();
    if (TControl* Inner = ControlAtPoint(C, Local)) return Inner;
    if (C->HitTest() && C->LocalRect().Contains(Local)) return C;
  }
  return nullptr;
}

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner) {
  FMargins.SetOnChange([this] {
    if (FAlign != TAlignLayout::None) ParentRealign();
  });
}

TControl::~TControl() {
  *FAlive = false;
  Destroying();
  DeleteChildren();
  // Leave the parent as a control, so it lays out and repaints without this one.
  if (Parent()) SetParent(nullptr);
}

// The values are cleaned before the comparison, so (5, NaN, -3, 20) is stored as position (5, 0)
// and size 0 by 20, and repeating that call changes nothing. The early return also ends the
// exchange between parent and child, as a layout that gives a child its present bounds goes no
// further.
void TControl::SetBounds(float AX, float AY, float AWidth, float AHeight) {
  const TPointF P(Finite(AX), Finite(AY));
  const float W = Size(AWidth), H = Size(AHeight);
  if (P == FPosition && W == FWidth && H == FHeight) return;
  const bool Resized = W != FWidth || H != FHeight;
  // Stored before Realign, which lays the children out in LocalRect and so needs the new size.
  FPosition = P;
  FWidth = W;
  FHeight = H;
  if (Resized) {
    Realign();
    Resize();
  }
  if (FAlign != TAlignLayout::None) ParentRealign();
  Repaint();
}

void TControl::SetAlign(TAlignLayout AValue) {
  if (AValue == FAlign) return;
  FAlign = AValue;
  // Asked for even when the new value is None, because the siblings must take up the strip this
  // control gives back.
  ParentRealign();
  Repaint();
}

void TControl::SetVisible(bool AValue) {
  if (AValue == FVisible) return;
  FVisible = AValue;
  if (FAlign != TAlignLayout::None) ParentRealign();
  // Hidden now: the root paints without it.
  if (IRoot* R = Root(); R && !IsUpdating()) R->InvalidateRoot();
}

bool TControl::ParentedVisible() const {
  for (const TControl* C = this; C; C = C->ParentControl())
    if (!C->FVisible) return false;
  return true;
}

void TControl::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  Repaint();
}

bool TControl::AbsoluteEnabled() const {
  for (const TControl* C = this; C; C = C->ParentControl())
    if (!C->FEnabled) return false;
  return true;
}

void TControl::SetOpacity(float AValue) {
  // A non-finite value counts as fully opaque; 1.5 becomes 1 and -0.2 becomes 0.
  const float V = std::isfinite(AValue) ? std::clamp(AValue, 0.0f, 1.0f) : 1.0f;
  if (V == FOpacity) return;
  FOpacity = V;
  Repaint();
}

float TControl::AbsoluteOpacity() const {
  float R = 1;
  for (const TControl* C = this; C; C = C->ParentControl()) R *= C->FOpacity;
  return R;
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const {
  TPointF P = APoint;
  // Adds up positions until the parent is no longer a control: a button at (10, 5) in a panel at
  // (100, 50) has its corner at (110, 55).
  for (const TControl* C = this; C; C = C->ParentControl()) P += C->FPosition;
  return P;
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const {
  // Controls are only shifted, never scaled, so subtracting the absolute corner undoes
  // LocalToAbsolute.
  return APoint - LocalToAbsolute(TPointF());
}

TRectF TControl::AbsoluteRect() const { return TRectF(LocalToAbsolute(TPointF()), FWidth, FHeight); }

TControl* TControl::ParentControl() const { return dynamic_cast<TControl*>(Parent()); }

IRoot* TControl::Root() const {
  for (TFmxObject* P = Parent(); P; P = P->Parent())
    if (auto* R = dynamic_cast<IRoot*>(P)) return R;
  return nullptr;
}

void TControl::PaintFrame(TCanvas* ACanvas, std::uint32_t AColor, float AOpacity) const {
  ACanvas->SetStrokeColor(AColor);
  ACanvas->SetStrokeThickness(1);
  // The stroke is centred on the edge, so the half-pixel inset makes a line of thickness 1 cover
  // exactly the outermost pixels, from 0 to 1.
  ACanvas->DrawRect(TRectF(0.5f, 0.5f, FWidth - 0.5f, FHeight - 0.5f), AOpacity);
}

TCanvas* TControl::Canvas() const {
  if (GPaintToCanvas) return GPaintToCanvas;
  IRoot* R = Root();
  return R ? R->RootCanvas() : nullptr;
}

void TControl::PaintTo(TCanvas& ACanvas, const TPointF& AAt) {
  // A true result means the paint is dealt with, even if nothing was drawn; only false leads to
  // the plain paint.
  if (!PaintThroughEffects(ACanvas, AAt)) PaintPlain(ACanvas, AAt);
}

void TControl::PaintPlain(TCanvas& ACanvas, const TPointF& AAt) {
  TPaintCanvasScope Scope(ACanvas);
  // Taken before Paint, whose handler may free this control; its children must not be walked then.
  const auto Alive = AliveToken();
  ACanvas.SetOrigin(AAt);
  Paint();
  if (!Alive.expired()) PaintControls(this, ACanvas, AAt);
}

bool TControl::PaintThroughEffects(TCanvas& ACanvas, const TPointF& AAt) {
  // A paint handler that calls PaintTo on this same control gets a plain paint here instead of
  // starting a second picture inside the first.
  if (FPaintingEffects) return false;
  std::vector<TEffect*> Effects;
  for (TFmxObject* O : ChildrenList())
    if (auto* E = dynamic_cast<TEffect*>(O); E && E->Enabled()) Effects.push_back(E);
  if (Effects.empty()) return false;
  // Whole pixels, within what a bitmap can hold.
  const int W = std::min(int(std::ceil(FWidth)), TBitmap::MaxSize);
  // Rounded up so that a fraction still gets its pixels: a height of 10.2 needs 11 rows, which are
  // squeezed back into LocalRect when the picture is drawn.
  const int H = std::min(int(std::ceil(FHeight)), TBitmap::MaxSize);
  if (W <= 0 || H <= 0) return true;
  // Held here while painting: a paint handler may drop the field or free the control.
  std::unique_ptr<TBitmap> Picture = std::move(FEffectBitmap);
  if (!Picture || Picture->Width() != W || Picture->Height() != H) Picture = std::make_unique<TBitmap>(W, H);
  const auto Alive = AliveToken();
  {
    TCanvas Cv(*Picture);
    if (!Cv.BeginScene()) return true;
    FPaintingEffects = true;
    TryFinally(
        [&] {
          // A reused picture still holds the last result with its effects applied, so it is
          // emptied to transparent first.
          Cv.Clear(0);
          PaintPlain(Cv, TPointF());
        },
        [&] {
          Cv.EndScene();
          if (!Alive.expired()) FPaintingEffects = false;
        });
  }
  // Only a current child is run: a handler may have freed an effect.
  for (TEffect* E : Effects) {
    // Tested before ChildrenList, which belongs to this control. E is only compared as a pointer
    // until it is found among the current children.
    if (Alive.expired()) return true;
    const auto& Now = ChildrenList();
    if (std::find(Now.begin(), Now.end(), E) != Now.end()) E->ProcessEffect(*Picture);
  }
  if (Alive.expired()) return true;
  // An effect may leave the picture empty or of another size, so the source rectangle below is
  // read from the picture and not from W and H.
  if (!Picture->IsEmpty()) {
    ACanvas.SetOrigin(AAt);
    // The picture carries the opacities of what was painted into it already.
    ACanvas.DrawBitmap(*Picture, TRectF(0, 0, float(Picture->Width()), float(Picture->Height())), LocalRect(), 1.0f,
                       false);
  }
  FEffectBitmap = std::move(Picture);
  return true;
}

void TControl::Repaint() {
  if (IsUpdating() || ComponentState().Contains(csDestroying)) return;
  if (IRoot* R = Root()) R->InvalidateRoot();
}

// FAligning stops the way back: placing a child calls SetBounds, whose ParentRealign would
// otherwise enter this layout again.
void TControl::Realign() {
  // While reading, Size may arrive before Align: laying out then would overwrite the stored size.
  if (FAligning || IsUpdating() || ComponentState().Contains(csDestroying) || ComponentState().Contains(csLoading))
    return;
  FAligning = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FAligning};
  AlignControls(ChildrenList(), LocalRect());
}

void TControl::ParentRealign() {
  if (ComponentState().Contains(csLoading)) return;  // the parent lays out when reading ends
  if (TControl* P = ParentControl()) P->Realign();
  else if (auto* R = dynamic_cast<IRoot*>(Parent())) R->RealignRoot();
}

void TControl::Loaded() {
  TFmxObject::Loaded();
  Realign();
}

void TControl::BeginUpdate() {
  ++FUpdating;
  for (TFmxObject* O : ChildrenList())
    if (auto* C = dynamic_cast<TControl*>(O)) C->BeginUpdate();
}

void TControl::EndUpdate() {
  if (FUpdating == 0) return;
  // Copied because ending a child's update can lay it out and run handlers that change the list.
  // The children end first, while this control still counts as updating, so their requests to it
  // are dropped and one layout follows. A child added during the batch has a count of 0 and
  // returns at the test above.
  const std::vector<TFmxObject*> Children = ChildrenList();
  for (TFmxObject* O : Children)
    if (auto* C = dynamic_cast<TControl*>(O)) C->EndUpdate();
  if (--FUpdating > 0) return;
  Realign();
  Repaint();
}

void TControl::MouseDown(TMouseButton AButton, float, float) {
  if (AButton == TMouseButton::mbLeft) FPressed = true;
}

void TControl::MouseUp(TMouseButton AButton, float AX, float AY) {
  if (AButton != TMouseButton::mbLeft) return;
  const bool WasPressed = FPressed;
  // Cleared before Click, whose handler may free the control; a release outside the rectangle also
  // uses up the press without a click.
  FPressed = false;
  if (WasPressed && LocalRect().Contains(TPointF(AX, AY))) Click();
}

void TControl::MouseMove(float, float) {}

void TControl::Click() {
  if (FOnClick) FOnClick(this);
}

void TControl::DblClick() {
  if (FOnDblClick) FOnDblClick(this);
}

void TControl::SetFocus() {
  if (IRoot* R = Root(); R && CanFocus()) R->FocusControl(this);
}

bool TControl::IsFocused() const {
  IRoot* R = Root();
  return R && R->FocusedControl() == this;
}

void TControl::DoAddObject(TFmxObject* AObject) {
  TFmxObject::DoAddObject(AObject);
  Realign();
  Repaint();
}

void TControl::DoInsertObject(int AIndex, TFmxObject* AObject) {
  TFmxObject::DoInsertObject(AIndex, AObject);
  Realign();
  Repaint();
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
  TFmxObject::DoRemoveObject(AObject);
  Realign();
  Repaint();
}

void TControl::ParentChanged() {
  if (FAlign != TAlignLayout::None) ParentRealign();
  Repaint();
}

}  // namespace Vexaris
