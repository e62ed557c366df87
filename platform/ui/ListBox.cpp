/*
 * Keeps a scrolling list of text rows with one selection flag per row, and builds a drop-down box
 * on top of it. A left press remembers the row under the mouse, and the click that follows selects
 * or toggles it. Each change brings flags, index and scroll position up to date first and calls
 * the change handler last, so a handler finds consistent state. The combo box holds its own items
 * and index, copies both into a list it owns at each DropDown, and reads the picked row back in
 * that list's OnClick.
 */
#include "ui/ListBox.h"

#include <algorithm>

namespace Vexaris {

// ---- TListBox ----

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner) { SetSize(200, 200); }

void TListBox::SetItems(const std::vector<std::string>& AItems) {
  const bool HadSelection = FItemIndex >= 0;
  FItems = AItems;
  // One flag per item: code that indexes FSelected checks only against Count(), so the two vectors
  // must keep the same length.
  FSelected.assign(FItems.size(), false);
  FItemIndex = -1;
  FTopIndex = 0;
  FPressedItem = -1;
  FClickedItem = -1;
  Repaint();
  if (HadSelection) Changed();
}

int TListBox::AddItem(const std::string& AItem) {
  FItems.push_back(AItem);
  FSelected.push_back(false);
  Repaint();
  return Count() - 1;
}

void TListBox::DeleteItem(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) return;
  const bool WasSelected = FSelected[std::size_t(AIndex)];
  FItems.erase(FItems.begin() + AIndex);
  FSelected.erase(FSelected.begin() + AIndex);
  FPressedItem = -1;
  FClickedItem = -1;
  // The top row stays an existing one: deleting the last of 6 rows while it is on top turns 5 into
  // 4, and an emptied list gives 0.
  FTopIndex = std::clamp(FTopIndex, 0, std::max(0, Count() - 1));
  Repaint();
  if (FItemIndex == AIndex) {
    FItemIndex = -1;
    Changed();
  } else if (FItemIndex > AIndex) {
    // The same item stays current under its new number: with item 5 current, deleting item 2 makes
    // it 4.
    --FItemIndex;
  } else if (WasSelected) {
    Changed();
  }
}

void TListBox::SetItemIndex(int AValue) {
  const int V = AValue >= 0 && AValue < Count() ? AValue : -1;
  // The index alone does not show that other rows are selected too. With rows 1 and 3 selected and
  // index 3, setting 3 again must still go on and clear row 1.
  const bool Only = std::count(FSelected.begin(), FSelected.end(), true) == (V >= 0 ? 1 : 0);
  if (V == FItemIndex && Only) return;
  FSelected.assign(FItems.size(), false);
  if (V >= 0) FSelected[std::size_t(V)] = true;
  FItemIndex = V;
  // A row already in view does not move the list. Otherwise it goes to the top as far as
  // SetTopIndex allows: with 30 items and 10 visible rows, selecting 25 shows rows 20 to 29.
  if (V >= 0 && (V < FTopIndex || V >= FTopIndex + VisibleRows())) SetTopIndex(V);
  Repaint();
  Changed();
}

bool TListBox::Selected(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() && FSelected[std::size_t(AIndex)];
}

void TListBox::SetSelected(int AIndex, bool AValue) {
  if (AIndex < 0 || AIndex >= Count() || FSelected[std::size_t(AIndex)] == AValue) return;
  // In single selection the previous row's flag must be cleared as well, which SetItemIndex does.
  if (!FMultiSelect && AValue) {
    SetItemIndex(AIndex);
    return;
  }
  FSelected[std::size_t(AIndex)] = AValue;
  // An index of 0 or more names a selected row, so clearing that row takes the index to -1.
  if (AValue) FItemIndex = AIndex;
  else if (FItemIndex == AIndex) FItemIndex = -1;
  Repaint();
  Changed();
}

std::vector<int> TListBox::SelectedIndexes() const {
  std::vector<int> Result;
  for (int I = 0; I < Count(); ++I)
    if (FSelected[std::size_t(I)]) Result.push_back(I);
  return Result;
}

void TListBox::SetTopIndex(int AValue) {
  // The last page stays full: 30 items with 10 visible rows stop at 20, and a list that fits stays
  // at 0.
  const int V = std::clamp(AValue, 0, std::max(0, Count() - VisibleRows()));
  if (V == FTopIndex) return;
  FTopIndex = V;
  Repaint();
}

int TListBox::ItemAt(float AY) const {
  if (AY < 0 || AY >= Height()) return -1;
  // With row 5 on top, a point at 45 gives 5 + 2 = 7. The space below the last item gives -1.
  const int I = FTopIndex + int(AY / ItemHeight);
  return I < Count() ? I : -1;
}

void TListBox::MouseDown(TMouseButton AButton, float AX, float AY) {
  TControl::MouseDown(AButton, AX, AY);
  if (AButton == TMouseButton::mbLeft) FPressedItem = ItemAt(AY);
}

void TListBox::Click() {
  // The item pressed is selected before OnClick runs, which then sees the new selection.
  const int I = FPressedItem;
  // Used up before any handler runs, so a Click without a new press selects nothing. FClickedItem
  // keeps the row for DblClick.
  FPressedItem = -1;
  FClickedItem = I;
  // OnChange may free the list box, after which no member may be touched.
  const auto Alive = AliveToken();
  if (I >= 0 && I < Count()) {
    if (FMultiSelect) SetSelected(I, !Selected(I));
    else SetItemIndex(I);
  }
  if (!Alive.expired()) TControl::Click();
}

void TListBox::DblClick() {
  if (FClickedItem >= 0 && FClickedItem < Count() && !Selected(FClickedItem)) SetSelected(FClickedItem, true);
  TControl::DblClick();
}

bool TListBox::MouseWheel(float ADelta) {
  // A delta of 1 moves three rows towards the start; SetTopIndex stops it at both ends.
  SetTopIndex(FTopIndex - int(ADelta * 3));
  return true;
}

void TListBox::Changed() {
  if (FOnChange) FOnChange(this);
}

void TListBox::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  C->SetFillColor(0xFFFFFFFF);
  C->FillRect(LocalRect(), Opacity);
  C->SetFontSize(12);
  for (int I = FTopIndex; I < Count(); ++I) {
    const float Y = float(I - FTopIndex) * ItemHeight;
    if (Y >= Height()) break;
    // A row cut off by the bottom edge is shortened: at height 50 the third row spans 40 to 50.
    const TRectF Row(1, Y, Width() - 1, std::min(Y + ItemHeight, Height()));
    if (FSelected[std::size_t(I)]) {
      C->SetFillColor(0xFF2060C0);
      C->FillRect(Row, Opacity);
    }
    C->SetFillColor(FSelected[std::size_t(I)] ? 0xFFFFFFFF : 0xFF000000);
    C->FillText(TRectF(Row.Left + 4, Row.Top, Row.Right - 4, Row.Bottom), FItems[std::size_t(I)], false, Opacity,
                TTextAlign::Leading, TTextAlign::Center);
  }
  PaintFrame(C, 0xFF909090, Opacity);
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner) { SetSize(120, 22); }

void TComboBox::SetItems(const std::vector<std::string>& AItems) {
  // An open list shows a copy of the old items, so it closes before they change.
  CloseDropDown();
  const bool HadSelection = FItemIndex >= 0;
  FItems = AItems;
  FItemIndex = -1;
  Repaint();
  if (HadSelection && FOnChange) FOnChange(this);
}

int TComboBox::AddItem(const std::string& AItem) {
  CloseDropDown();
  FItems.push_back(AItem);
  return Count() - 1;
}

void TComboBox::SetItemIndex(int AValue) {
  const int V = AValue >= 0 && AValue < Count() ? AValue : -1;
  if (V == FItemIndex) return;
  FItemIndex = V;
  Repaint();
  if (FOnChange) FOnChange(this);
}

std::string TComboBox::Selected() const { return FItemIndex >= 0 ? FItems[std::size_t(FItemIndex)] : std::string(); }

void TComboBox::DropDown() {
  auto* F = dynamic_cast<TForm*>(Root());
  if (!F || DroppedDown()) return;
  if (!FList) {
    // Owned by the combo box, so it goes with it; it sits on the form above every control.
    FList = new TListBox(this);
    FList->SetStored(false);
    // Notification then clears FList when the list is freed, so no stale pointer remains.
    FreeNotification(FList);
  }
  // Filling the list may count as a change, so a handler set through ListBox() is removed first.
  FList->SetOnChange(nullptr);
  FList->SetItems(FItems);
  FList->SetItemIndex(FItemIndex);
  const TRectF R = AbsoluteRect();
  // At least one row, even when empty, and at most 8: 3 items give a height of 62, 20 items give
  // 162.
  const int Rows = std::clamp(Count(), 1, DropDownCount);
  FList->SetParent(nullptr);
  FList->SetVisible(true);
  FList->SetBounds(R.Left, R.Bottom, R.Width(), float(Rows) * TListBox::ItemHeight + 2);
  FList->SetParent(F);
  FList->SetOnClick([this](TObject*) {
    // A click on a row picks it; the list then closes.
    const int I = FList->ItemIndex();
    // The row is read and the list closed before SetItemIndex, because its OnChange may free the
    // combo box.
    CloseDropDown();
    if (I >= 0) SetItemIndex(I);
  });
  F->SetPopup(FList);
}

void TComboBox::CloseDropDown() {
  if (!DroppedDown()) return;
  // The form's popup is cleared only while it is still this list; the list itself is hidden and
  // kept for the next DropDown.
  if (auto* F = dynamic_cast<TForm*>(FList->Parent()); F && F->Popup() == FList) F->SetPopup(nullptr);
  FList->SetVisible(false);
}

bool TComboBox::DroppedDown() const { return FList && FList->Parent() && FList->Visible(); }

void TComboBox::Click() {
  const auto Alive = AliveToken();
  TControl::Click();
  if (Alive.expired()) return;
  if (DroppedDown()) CloseDropDown();
  else DropDown();
}

void TComboBox::Notification(TComponent* AComponent, TOperation AOperation) {
  TControl::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FList) FList = nullptr;
}

void TComboBox::Paint() {
  TCanvas* C = Canvas();
  if (!C) return;
  const float Opacity = AbsoluteOpacity();
  C->SetFillColor(0xFFFFFFFF);
  C->FillRect(LocalRect(), Opacity);
  PaintFrame(C, 0xFF909090, Opacity);
  C->SetFillColor(0xFF000000);
  C->SetFontSize(12);
  C->FillText(TRectF(4, 0, Width() - 20, Height()), Selected(), false, Opacity, TTextAlign::Leading,
              TTextAlign::Center);
  // The drop-down mark.
  C->FillRect(TRectF(Width() - 14, Height() / 2 - 2, Width() - 6, Height() / 2 + 2), Opacity);
}

}  // namespace Vexaris
