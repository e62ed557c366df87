#pragma once
// Stands in for the platform's standard controls: a text label, a check box, a button and a
// group box.
#include <string>

#include "rtl/EnumSet.h"
#include "ui/Forms.h"

namespace Vexaris {

// The text settings that the style supplies instead of the control's own TextSettings.
enum class TStyledSetting : std::uint8_t { Family, Size, Style, FontColor, Other };
VEXARIS_ENUM_NAMES(TStyledSetting, "Family", "Size", "Style", "FontColor", "Other");
using TStyledSettings = TEnumSet<TStyledSetting, 5>;

struct TTextSettings {
  // Kept as given; every text is drawn with the canvas's one font.
  std::string FontFamily;
  TAlphaColor FontColor = 0xFF000000;
  float FontSize = 12;
  bool WordWrap = false;
  TTextAlign HorzAlign = TTextAlign::Leading;
  TTextAlign VertAlign = TTextAlign::Center;
};

// A control that shows a text with TextSettings unless the style supplies the setting.
class TTextControl : public TControl {
public:
  // What the style gives for a styled setting.
  static constexpr TAlphaColor StyleFontColor = 0xFF000000;
  static constexpr float StyleFontSize = 12;

  explicit TTextControl(TComponent* AOwner) : TControl(AOwner) {}

  const std::string& Text() const { return FText; }
  void SetText(const std::string& AValue);
  const TTextSettings& TextSettings() const { return FTextSettings; }
  void SetTextSettings(const TTextSettings& AValue);
  TStyledSettings StyledSettings() const { return FStyledSettings; }
  void SetStyledSettings(TStyledSettings AValue);

  // The settings in effect after the style's share.
  TAlphaColor ResultingFontColor() const;
  float ResultingFontSize() const;

protected:
  // Writes the text into ARect with the resulting settings.
  void PaintText(const TRectF& ARect);

private:
  std::string FText;
  TTextSettings FTextSettings;
  TStyledSettings FStyledSettings = {TStyledSetting::Family, TStyledSetting::Size, TStyledSetting::Style,
                                     TStyledSetting::FontColor, TStyledSetting::Other};
};

class TLabel : public TTextControl {
public:
  // A label wraps its text and takes no mouse input.
  explicit TLabel(TComponent* AOwner);
  void Paint() override;
};

// A box with a tick and a text to its right; a click toggles IsChecked.
class TCheckBox : public TTextControl {
public:
  static constexpr float BoxSize = 16;

  explicit TCheckBox(TComponent* AOwner);
  bool IsChecked() const { return FIsChecked; }
  // A change calls OnChange.
  void SetIsChecked(bool AValue);
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

  void Click() override;
  void Paint() override;

private:
  bool FIsChecked = false;
  TNotifyEvent FOnChange;
};

// A push button; a click runs OnClick and then, with a ModalResult, ends its form's modal loop
// with that result.
class TButton : public TTextControl {
public:
  explicit TButton(TComponent* AOwner);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }

  void Click() override;
  void Paint() override;

private:
  TModalResult FModalResult = mrNone;
};

// A frame with its Text as a caption at the top-left; the children sit inside it (their top
// margin keeps them below the caption).
class TGroupBox : public TTextControl {
public:
  explicit TGroupBox(TComponent* AOwner);
  void Paint() override;
};

}  // namespace Vexaris
