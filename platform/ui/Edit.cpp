/*
 * Handles editing and drawing for a one-line text box and a multi-line one, both holding UTF-8
 * text. Positions are byte offsets, and the two offset helpers step over whole characters so that
 * an edit does not cut one in half. In the one-line box, key presses and typed text end in one
 * private routine that stores the text, places the caret and then notifies. The text can also be
 * replaced without the caret being told, so the handlers limit the caret to the text length before
 * using it. The memo has no caret: it changes only the end of its text and splits it into lines
 * whenever it needs them.
 */
#include "ui/Edit.h"

#include <algorithm>
#include <cmath>

#include "os/VirtualKeys.h"

namespace Vexaris {

namespace {
// In UTF-8 the second and later bytes of a character have the bit form 10xxxxxx, so masking with
// 0xC0 leaves 0x80 for them alone.
bool IsContinuation(char AChar) { return (static_cast<unsigned char>(AChar) & 0xC0) == 0x80; }
}  // namespace

// Steps back one byte, then over continuation bytes to the lead byte. With the bytes 61 C3 A9,
// offset 3 moves to 2, sees A9 and ends at 1. Offsets past the end count as the end, and 0 stays
// 0.
std::size_t PreviousCharOffset(const std::string& AText, std::size_t AOffset) {
  std::size_t I = std::min(AOffset, AText.size());
  if (I == 0) return 0;
  --I;
  while (I > 0 && IsContinuation(AText[I])) --I;
  return I;
}

// With the bytes 61 C3 A9, offset 1 moves to 2, skips A9 and ends at 3. The end of the text
// returns itself, so callers looping on this must test for the end.
std::size_t NextCharOffset(const std::string& AText, std::size_t AOffset) {
  std::size_t I = std::min(AOffset, AText.size());
  if (I == AText.size()) return I;
  ++I;
  while (I < AText.size() && IsContinuation(AText[I])) ++I;
  return I;
}

// ---- TEdit ----

TEdit::TEdit(TComponent* AOwner) : TTextControl(AOwner) { SetSize(100, 22); }

void TEdit::SetCaretPosition(std::size_t AValue) {
  // Onto the boundary of the character it falls in.
  std::size_t I = std::min(AValue, Text().size());
  while (I > 0 && I < Text().size() && IsContinuation(Text()[I])) --I;
  FCaret = I;
  Repaint();
}

// The text is stored before the caret is limited to its length, and the event runs last so that
// its handler sees both already updated.
void TEdit::Edit(const std::string& AText, std::size_t ACaret) {
  SetText(AText);
  FCaret = std::min(ACaret, Text().size());
  if (FOnChangeTracking) FOnChangeTracking(this);
}

void TEdit::MouseDown(TMouseButton AButton, float AX, float AY) {
  TTextControl::MouseDown(AButton, AX, AY);
  TCanvas* C = Canvas();
  if (!C) {
    // Without a canvas nothing can be measured, so the press puts the caret at the end.
    SetCaretPosition(Text().size());
    return;
  }
  C->SetFontSize(ResultingFontSize());
  // Character widths summed: one measure per character, however long the text.
  const std::string& T = Text();
  // Offset 0 is the first candidate, at the left margin of 4 that Paint also uses. With two
  // characters 10 wide and a press at 12, the boundaries 4, 14 and 24 are 8, 2 and 12 away, so the
  // caret goes between them.
  std::size_t Best = 0;
  float X = 4, BestDistance = std::abs(AX - X);
  for (std::size_t I = 0; I < T.size();) {
    const std::size_t Next = NextCharOffset(T, I);
    X += C->TextWidth(T.substr(I, Next - I));
    I = Next;
    // The strict comparison leaves a press exactly halfway at the earlier boundary.
    if (std::abs(AX - X) < BestDistance) {
      BestDistance = std::abs(AX - X);
      Best = I;
    }
  }
  SetCaretPosition(Best);
}

bool TEdit::KeyDown(std::uint8_t AKey) {
  FCaret = std::min(FCaret, Text().size());
  const std::string& T = Text();
  switch (AKey) {
    case VK_LEFT: SetCaretPosition(PreviousCharOffset(T, FCaret)); return true;
    case VK_RIGHT: SetCaretPosition(NextCharOffset(T, FCaret)); return true;
    case VK_HOME: SetCaretPosition(0); return true;
    case VK_END: SetCaretPosition(T.size()); return true;
    case VK_BACK:
      // A read-only box, or a caret at the start, still reports the key as handled.
      if (FReadOnly || FCaret == 0) return true;
      {
        const std::size_t From = PreviousCharOffset(T, FCaret);
        // Both halves are joined into a new string before Edit replaces the text that T refers to.
        Edit(T.substr(0, From) + T.substr(FCaret), From);
      }
      return true;
    case VK_DELETE:
      if (FReadOnly || FCaret == T.size()) return true;
      Edit(T.substr(0, FCaret) + T.substr(NextCharOffset(T, FCaret)), FCaret);
      return true;
    case VK_RETURN:
      if (FOnChange) FOnChange(this);
      return true;
    default:
      return false;
  }
}

void TEdit::TextInput(const std::string& AText) {
  if (FReadOnly || AText.empty()) return;
  FCaret = std::min(FCaret, Text().size());
  // The caret moves by the byte length of the inserted text, which puts it just behind it.
  Edit(Text().substr(0, FCaret) + AText + Text().substr(FCaret), FCaret + AText.size());
}

void TEdit::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  C->SetFillColor(FReadOnly ? 0xFFF0F0F0 : 0xFFFFFFFF);
  C->FillRect(LocalRect(), Opacity);
  PaintFrame(C, IsFocused() ? 0xFF2060C0 : 0xFF909090, Opacity);
  PaintText(TRectF(4, 0, Width() - 4, Height()));
  if (IsFocused() && !FReadOnly) {
    C->SetFontSize(ResultingFontSize());
    // The caret is placed by measuring the text before it, after setting the same font size that
    // MouseDown measures with.
    const float X = 4 + C->TextWidth(Text().substr(0, std::min(FCaret, Text().size())));
    C->SetFillColor(ResultingFontColor());
    C->FillRect(TRectF(X, 4, X + 1, Height() - 4), Opacity);
  }
}

// ---- TMemo ----

TMemo::TMemo(TComponent* AOwner) : TTextControl(AOwner) {
  TTextSettings S = TextSettings();
  S.VertAlign = TTextAlign::Leading;
  SetTextSettings(S);
  SetSize(200, 100);
}

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> Result;
  const std::string& T = Text();
  std::size_t Start = 0;
  // Each pass takes one line, and the text after the last break is also a line, even when empty:
  // "a\r\nb\n" gives "a", "b" and "".
  for (;;) {
    const std::size_t End = T.find('\n', Start);
    std::string Line = T.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Result.push_back(std::move(Line));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  // The loop yields one empty line for an empty text, but an empty memo has no lines.
  if (T.empty()) Result.clear();
  return Result;
}

void TMemo::SetTopLine(int AValue) {
  // An empty memo has no lines, so the lower bound of 0 keeps the range given to clamp valid.
  const int Last = std::max(0, int(Lines().size()) - 1);
  const int V = std::clamp(AValue, 0, Last);
  if (V == FTopLine) return;
  FTopLine = V;
  Repaint();
}

bool TMemo::KeyDown(std::uint8_t AKey) {
  if (AKey == VK_RETURN) {
    if (!FReadOnly) SetText(Text() + "\r\n");
    return true;
  }
  if (AKey == VK_BACK) {
    if (!FReadOnly) {
      std::string T = Text();
      // A line break goes as one character.
      if (T.size() >= 2 && T.compare(T.size() - 2, 2, "\r\n") == 0) T.resize(T.size() - 2);
      else T.resize(PreviousCharOffset(T, T.size()));
      SetText(T);
    }
    return true;
  }
  return false;
}

void TMemo::TextInput(const std::string& AText) {
  if (!FReadOnly) SetText(Text() + AText);
}

bool TMemo::MouseWheel(float ADelta) {
  // One unit of wheel movement is three lines, and a positive delta scrolls towards the start. The
  // cast drops fractions, so a delta of 0.5 moves one line and 0.3 none.
  SetTopLine(FTopLine - int(ADelta * 3));
  return true;
}

void TMemo::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  C->SetFillColor(0xFFFFFFFF);
  C->FillRect(LocalRect(), Opacity);
  PaintFrame(C, 0xFF909090, Opacity);
  const std::vector<std::string> L = Lines();
  C->SetFillColor(ResultingFontColor());
  C->SetFontSize(ResultingFontSize());
  const float H = LineHeight();
  float Y = 2;
  for (std::size_t I = std::size_t(FTopLine); I < L.size() && Y < Height(); ++I, Y += H)
    C->FillText(TRectF(4, Y, Width() - 4, std::min(Y + H, Height())), L[I], false, Opacity, TTextAlign::Leading,
                TTextAlign::Leading);
}

}  // namespace Vexaris
