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
  FIsChecked = AValue;
  Repaint();
  if (FOnChange) FOnChange(this);
}

void TCheckBox::Click() {
  // The click handler may free the box; OnChange runs last and nothing touches it afterwards.
  const auto Alive = AliveToken();
  TTextControl::Click();
  if (!Alive.expired()) SetIsChecked(!FIsChecked);
}

void TCheckBox::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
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

}  // namespace Vexaris
