#pragma once
// Stands in for the platform's text boxes: a one-line edit and a multi-line memo. Both take the
// keyboard when clicked; read-only ones keep their text.
#include <string>
#include <vector>

#include "ui/StdCtrls.h"

namespace Vexaris {

// One line of text with a caret. Typing inserts at the caret; Backspace, Delete, Left, Right,
// Home and End edit and move it; Return runs OnChange. Every edit runs OnChangeTracking.
class TEdit : public TTextControl {
public:
  explicit TEdit(TComponent* AOwner);

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  // The caret as a byte offset into Text, always on a character boundary.
  std::size_t CaretPosition() const { return FCaret; }
  void SetCaretPosition(std::size_t AValue);
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }
  const TNotifyEvent& OnChangeTracking() const { return FOnChangeTracking; }
  void SetOnChangeTracking(TNotifyEvent AValue) { FOnChangeTracking = std::move(AValue); }

  bool CanFocus() const override { return true; }
  // A press puts the caret at the nearest character boundary.
  void MouseDown(TMouseButton AButton, float AX, float AY) override;
  bool KeyDown(std::uint8_t AKey) override;
  void TextInput(const std::string& AText) override;
  void Paint() override;

private:
  // Replaces the text typed or deleted, keeping the caret at ACaret.
  void Edit(const std::string& AText, std::size_t ACaret);

  bool FReadOnly = false;
  std::size_t FCaret = 0;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChangeTracking;
};

// Lines of text (CR LF or LF between them), scrolled by the wheel. Typing appends to the end,
// Return starts a new line and Backspace deletes the last character, unless read-only.
class TMemo : public TTextControl {
public:
  explicit TMemo(TComponent* AOwner);

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  // The text split at its line breaks.
  std::vector<std::string> Lines() const;
  // The first line shown.
  int TopLine() const { return FTopLine; }
  void SetTopLine(int AValue);

  bool CanFocus() const override { return true; }
  bool KeyDown(std::uint8_t AKey) override;
  void TextInput(const std::string& AText) override;
  bool MouseWheel(float ADelta) override;
  void Paint() override;

private:
  float LineHeight() const { return ResultingFontSize() * 1.4f; }

  bool FReadOnly = false;
  int FTopLine = 0;
};

// The byte offset of the character before (after) AOffset in the UTF-8 text AText.
std::size_t PreviousCharOffset(const std::string& AText, std::size_t AOffset);
std::size_t NextCharOffset(const std::string& AText, std::size_t AOffset);

}  // namespace Vexaris
