#pragma once
// Stands in for the platform's 2D control: a rectangle in its parent (a form or another
// control), laid out by Align with Margins, painted onto the form's canvas in tree order and
// hit by the mouse. Painting happens when the form paints; Repaint asks for that.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Types.h"
#include "ui/Canvas.h"
#include "ui/FmxObject.h"

namespace Vexaris {

class TControl;

// How a control sits in its parent. Top-aligned controls stack downwards from the parent's top
// edge in child order, above them the MostTop ones; Bottom-aligned controls stack upwards from
// the bottom edge, below them the MostBottom ones; Client takes what remains.
enum class TAlignLayout : std::uint8_t { None, Client, Bottom, MostBottom, Top, MostTop };
VEXARIS_ENUM_NAMES(TAlignLayout, "None", "Client", "Bottom", "MostBottom", "Top", "MostTop");

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

// Four distances (margins); a change tells the owner through OnChange.
class TBounds {
public:
  float Left() const { return FRect.Left; }
  float Top() const { return FRect.Top; }
  float Right() const { return FRect.Right; }
  float Bottom() const { return FRect.Bottom; }
  void SetLeft(float AValue) { Set(TRectF(AValue, FRect.Top, FRect.Right, FRect.Bottom)); }
  void SetTop(float AValue) { Set(TRectF(FRect.Left, AValue, FRect.Right, FRect.Bottom)); }
  void SetRight(float AValue) { Set(TRectF(FRect.Left, FRect.Top, AValue, FRect.Bottom)); }
  void SetBottom(float AValue) { Set(TRectF(FRect.Left, FRect.Top, FRect.Right, AValue)); }
  TRectF Rect() const { return FRect; }
  void SetRect(const TRectF& AValue) { Set(AValue); }
  void SetOnChange(std::function<void()> AValue) { FOnChange = std::move(AValue); }

private:
  void Set(const TRectF& AValue) {
    if (AValue == FRect) return;
    FRect = AValue;
    if (FOnChange) FOnChange();
  }
  TRectF FRect;
  std::function<void()> FOnChange;
};

// What a control needs of the form at the root of its tree.
class IRoot {
public:
  // The canvas controls paint on (a scene is open on it while the root paints).
  virtual TCanvas* RootCanvas() = 0;
  // Asks for the root to be painted again.
  virtual void InvalidateRoot() = 0;
  // Lays out the root's own aligned children again.
  virtual void RealignRoot() = 0;
  // Gives AControl the keyboard (nullptr: none); a root without a keyboard ignores it.
  virtual void FocusControl(TControl* AControl) { (void)AControl; }
  virtual TControl* FocusedControl() const { return nullptr; }
  // Device pixels per unit of the root's coordinates (2 on a display of double density).
  virtual float SceneScale() const { return 1.0f; }

protected:
  ~IRoot() = default;
};

// Lays out the aligned controls among AChildren inside AContent (in their parent's space).
void AlignControls(const std::vector<TFmxObject*>& AChildren, const TRectF& AContent);
// Paints the visible controls among AChildren and their subtrees on ACanvas; AOrigin is where
// the parent's (0, 0) lies on the canvas.
void PaintControls(TFmxObject* AParent, TCanvas& ACanvas, const TPointF& AOrigin);
// The topmost visible, hit-testable control under AParentPoint (in the parent's space) among
// AParent's children and their subtrees, or nullptr.
TControl* ControlAtPoint(const TFmxObject* AParent, const TPointF& AParentPoint);

class TControl : public TFmxObject {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TPointF Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { SetBounds(AValue.X, AValue.Y, FWidth, FHeight); }
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetWidth(float AValue) { SetBounds(FPosition.X, FPosition.Y, AValue, FHeight); }
  void SetHeight(float AValue) { SetBounds(FPosition.X, FPosition.Y, FWidth, AValue); }
  void SetSize(float AWidth, float AHeight) { SetBounds(FPosition.X, FPosition.Y, AWidth, AHeight); }
  // Negative or non-finite sizes become 0.
  virtual void SetBounds(float AX, float AY, float AWidth, float AHeight);

  TAlignLayout Align() const { return FAlign; }
  void SetAlign(TAlignLayout AValue);
  TBounds& Margins() { return FMargins; }
  const TBounds& Margins() const { return FMargins; }

  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  // Visible, and so is every control up to the root.
  bool ParentedVisible() const;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Enabled, and so is every control up to the root.
  bool AbsoluteEnabled() const;
  // Kept for streaming; there is no keyboard focus to move.
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int AValue) { FTabOrder = AValue; }
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  float Opacity() const { return FOpacity; }
  void SetOpacity(float AValue);
  // The product of the opacities up to the root.
  float AbsoluteOpacity() const;

  // (0, 0, Width, Height).
  TRectF LocalRect() const { return TRectF(0, 0, FWidth, FHeight); }
  // The control's rectangle in the root's space.
  TRectF AbsoluteRect() const;
  TPointF LocalToAbsolute(const TPointF& APoint) const;
  TPointF AbsoluteToLocal(const TPointF& APoint) const;

  // The parent when it is a control.
  TControl* ParentControl() const;
  // The form (or other root) the control sits in, nullptr when none.
  IRoot* Root() const;
  // The canvas to paint on: the one PaintTo draws on during PaintTo, else the root's;
  // nullptr outside a root.
  TCanvas* Canvas() const;
  // Paints this control and its children on ACanvas with the control's top-left corner at
  // AAt (canvas coordinates); the canvas needs no open scene. With enabled effects among its
  // children, the control and its children are painted into EffectBitmap, each effect processes
  // that picture in turn, and the result is drawn stretched over the control's rectangle.
  void PaintTo(TCanvas& ACanvas, const TPointF& AAt);
  // The picture of the last paint through effects; nullptr before it, or once dropped.
  TBitmap* EffectBitmap() const { return FEffectBitmap.get(); }

  // Asks the root to paint again; painting happens in the application loop.
  virtual void Repaint();
  // Lays out the aligned children again; waits while the control is being read.
  void Realign();

  // Brackets a batch of changes (this control and its children): layout and repaint wait for
  // the last EndUpdate.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const { return FUpdating > 0; }

  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent AValue) { FOnClick = std::move(AValue); }
  const TNotifyEvent& OnDblClick() const { return FOnDblClick; }
  void SetOnDblClick(TNotifyEvent AValue) { FOnDblClick = std::move(AValue); }

  // Mouse input in local coordinates, sent by the form. A click is a left press and release
  // both on the control.
  virtual void MouseDown(TMouseButton AButton, float AX, float AY);
  virtual void MouseUp(TMouseButton AButton, float AX, float AY);
  virtual void MouseMove(float AX, float AY);
  virtual void Click();
  // The second press of a double click, after its own press and release.
  virtual void DblClick();
  // A turn of the wheel (positive: away from the user); true when the control used it.
  virtual bool MouseWheel(float ADelta) { (void)ADelta; return false; }

  // Keyboard input, sent by the form to the focused control: a virtual key pressed, and text
  // typed (UTF-8). KeyDown returns true when the control used the key.
  virtual bool CanFocus() const { return false; }
  void SetFocus();
  bool IsFocused() const;
  virtual bool KeyDown(std::uint8_t AKey) { (void)AKey; return false; }
  virtual void TextInput(const std::string& AText) { (void)AText; }

  // Paints this control on Canvas(), whose origin is its top-left corner.
  virtual void Paint() {}

  // Set while the control is alive; a caller that runs handlers keeps a copy to notice when a
  // handler freed the control.
  std::weak_ptr<bool> AliveToken() const { return FAlive; }

protected:
  // After the size changed.
  virtual void Resize() {}
  // Lays out once when reading ends: nothing is laid out while properties are still arriving.
  void Loaded() override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  void ParentChanged() override;
  // The parent's aligned layout needs doing again.
  void ParentRealign();
  // The one-pixel frame round a field or list control.
  void PaintFrame(TCanvas* ACanvas, TAlphaColor AColor, float AOpacity) const;

  // Made again by the next paint through effects when dropped.
  std::unique_ptr<TBitmap> FEffectBitmap;

private:
  // The control and its children as they are, effects left out.
  void PaintPlain(TCanvas& ACanvas, const TPointF& AAt);
  // False when no enabled effect is a child (or one is being painted into already).
  bool PaintThroughEffects(TCanvas& ACanvas, const TPointF& AAt);
  bool FPaintingEffects = false;

  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  TPointF FPosition;
  float FWidth = 0;
  float FHeight = 0;
  TAlignLayout FAlign = TAlignLayout::None;
  TBounds FMargins;
  bool FVisible = true;
  bool FEnabled = true;
  bool FHitTest = true;
  float FOpacity = 1;
  int FTabOrder = -1;
  int FUpdating = 0;
  bool FAligning = false;
  bool FPressed = false;
  TNotifyEvent FOnClick;
  TNotifyEvent FOnDblClick;
};

}  // namespace Vexaris
