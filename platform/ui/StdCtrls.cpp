/*
 * Draws the simple text controls and turns their clicks into state changes. The shared base
 * resolves colour and size from the style or the control's own settings and writes the text, while
 * each control paints its box or frame first and then calls PaintText over it. Clicks run the
 * inherited handler before the control's own effect, which needs a check that the control still
 * exists.
 */
#include "ui/StdCtrls.h"

namespace Vexaris {

void TTextControl::SetText(const std::string& AValue) {
  if (AValue == FText) return;
  FText = AValue;
  Repaint();
}

void TTextControl::SetTextSettings(const TTextSettings& AValue) {
  FTextSettings = AValue;
  Repaint();
}

void TTextControl::SetStyledSettings(TStyledSettings AValue) {
  if (AValue == FStyledSettings) return;
  FStyledSettings = AValue;
  Repaint();
}

// A setting listed in StyledSettings comes from the style; all are listed at first, so an own
// FontColor shows only once FontColor is taken out. ResultingFontSize follows the same rule.
TAlphaColor TTextControl::ResultingFontColor() const {
  return FStyledSettings.Contains(TStyledSetting::FontColor) ? StyleFontColor : FTextSettings.FontColor;
}

float TTextControl::ResultingFontSize() const {
  return FStyledSettings.Contains(TStyledSetting::Size) ? StyleFontSize : FTextSettings.FontSize;
}

void TTextControl::PaintText(const TRectF& ARect) {
  TCanvas* C = Canvas();
  if (!C || FText.empty()) return;
  C->SetFillColor(ResultingFontColor());
  C->SetFontSize(ResultingFontSize());
  C->FillText(ARect, FText, FTextSettings.WordWrap, AbsoluteOpacity(), FTextSettings.HorzAlign,
              FTextSettings.VertAlign);
}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner) {
  TTextSettings S = TextSettings();
  S.WordWrap = true;
  SetTextSettings(S);
  SetHitTest(false);
  SetSize(120, 17);
}

void TLabel::Paint() { PaintText(LocalRect()); }

TCheckBox::TCheckBox(TComponent* AOwner) : TTextControl(AOwner) { SetSize(120, 19); }

void TCheckBox::SetIsChecked(bool AValue) {
  if (AValue == FIsChecked) return;
  // Stored before OnChange runs, so the handler reads the new value and setting it again ends at
  // the check above.
  FIsChecked = AValue;
  Repaint();
  if (FOnChange) FOnChange(this);
}

void TCheckBox::Click() {
  // The click handler may free the box; OnChange runs last and nothing touches it afterwards.
  const auto Alive = AliveToken();
  // OnClick still sees the old tick; the toggle comes after it.
  TTextControl::Click();
  if (!Alive.expired()) SetIsChecked(!FIsChecked);
}

void TCheckBox::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  // Centres the box: at height 19 Top is 1.5, the frame spans 2.5 to 16.5, and the tick is an 8 x
  // 8 square inside it.
  const float Top = (Height() - BoxSize) / 2;
  const TRectF Box(1, Top + 1, BoxSize - 1, Top + BoxSize - 1);
  C->SetFillColor(0xFFFFFFFF);
  C->FillRect(Box, Opacity);
  C->SetStrokeColor(0xFF707070);
  C->SetStrokeThickness(1);
  C->DrawRect(Box, Opacity);
  if (FIsChecked) {
    C->SetFillColor(0xFF2060C0);
    C->FillRect(TRectF(Box.Left + 3, Box.Top + 3, Box.Right - 3, Box.Bottom - 3), Opacity);
  }
  PaintText(TRectF(BoxSize + 4, 0, Width(), Height()));
}

TButton::TButton(TComponent* AOwner) : TTextControl(AOwner) {
  TTextSettings S = TextSettings();
  S.HorzAlign = TTextAlign::Center;
  SetTextSettings(S);
  SetSize(80, 22);
}

void TButton::Click() {
  // OnClick may free the button or its form: the modal result goes only to a form still there.
  const auto Alive = AliveToken();
  TTextControl::Click();
  // The token is tested first because FModalResult is itself a member of a button that may be
  // gone.
  if (Alive.expired() || FModalResult == mrNone) return;
  if (auto* F = dynamic_cast<TForm*>(Root())) F->SetModalResult(FModalResult);
}

void TButton::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity() * (AbsoluteEnabled() ? 1.0f : 0.5f);
  C->SetFillColor(0xFFE8E8E8);
  C->FillRect(LocalRect(), Opacity);
  C->SetStrokeColor(0xFF808080);
  C->SetStrokeThickness(1);
  // Inset by half the stroke's thickness, so the line lies wholly inside the control.
  C->DrawRect(TRectF(0.5f, 0.5f, Width() - 0.5f, Height() - 0.5f), Opacity);
  PaintText(TRectF(4, 0, Width() - 4, Height()));
}

TGroupBox::TGroupBox(TComponent* AOwner) : TTextControl(AOwner) {
  SetHitTest(false);
  SetSize(120, 100);
}

void TGroupBox::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  C->SetStrokeColor(0xFFB0B0B0);
  C->SetStrokeThickness(1);
  // The top edge runs at 10.5, about the middle of the 20 high band that holds the caption.
  C->DrawRect(TRectF(0.5f, 10.5f, Width() - 0.5f, Height() - 0.5f), Opacity);
  PaintText(TRectF(8, 0, Width() - 8, 20));
}

}  // namespace Vexaris
