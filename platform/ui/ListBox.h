#pragma once
// Stands in for the platform's list and combo boxes: a scrolling list of text items that a
// click selects, and a box showing one of its items that drops a list down when clicked.
#include <algorithm>
#include <string>
#include <vector>

#include "ui/StdCtrls.h"

namespace Vexaris {

class TListBox : public TControl {
public:
  static constexpr float ItemHeight = 20;

  explicit TListBox(TComponent* AOwner);

  const std::vector<std::string>& Items() const { return FItems; }
  int Count() const { return int(FItems.size()); }
  // Replaces the items; nothing stays selected.
  void SetItems(const std::vector<std::string>& AItems);
  // Appends; returns the new item's index.
  int AddItem(const std::string& AItem);
  // Removes the item (a bad index does nothing); the selection follows the items.
  void DeleteItem(int AIndex);
  void Clear() { SetItems({}); }

  // The item selected last, -1 when none. Setting it (out of range gives -1) selects only that
  // item; a change runs OnChange.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int AValue);
  // With MultiSelect a click toggles the clicked item and leaves the others as they are.
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue) { FMultiSelect = AValue; }
  bool Selected(int AIndex) const;
  void SetSelected(int AIndex, bool AValue);
  // The selected items in list order.
  std::vector<int> SelectedIndexes() const;

  // The first item shown; the wheel scrolls it. A selection by code scrolls it into view.
  int TopIndex() const { return FTopIndex; }
  void SetTopIndex(int AValue);
  // The item shown at the local point, -1 where there is none.
  int ItemAt(float AY) const;

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

  void MouseDown(TMouseButton AButton, float AX, float AY) override;
  void Click() override;
  // Leaves the item clicked selected (a toggling second click does not clear it), then runs
  // OnDblClick.
  void DblClick() override;
  bool MouseWheel(float ADelta) override;
  void Paint() override;

private:
  int VisibleRows() const { return std::max(1, int(Height() / ItemHeight)); }
  void Changed();

  std::vector<std::string> FItems;
  std::vector<bool> FSelected;
  int FItemIndex = -1;
  bool FMultiSelect = false;
  int FTopIndex = 0;
  int FPressedItem = -1;
  int FClickedItem = -1;
  TNotifyEvent FOnChange;
};

// Shows the selected item; a click drops down a list of all items over the form, and a click
// on one of them selects it and closes the list.
class TComboBox : public TControl {
public:
  // Most rows the drop-down shows at once (it scrolls beyond).
  static constexpr int DropDownCount = 8;

  explicit TComboBox(TComponent* AOwner);

  const std::vector<std::string>& Items() const { return FItems; }
  int Count() const { return int(FItems.size()); }
  void SetItems(const std::vector<std::string>& AItems);
  int AddItem(const std::string& AItem);
  // -1 for none; out of range gives -1. A change runs OnChange.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int AValue);
  // The selected item's text, empty when none.
  std::string Selected() const;

  // Opens (closes) the list; only inside a form.
  void DropDown();
  void CloseDropDown();
  bool DroppedDown() const;
  // The drop-down list while it exists (made at the first DropDown).
  TListBox* ListBox() const { return FList; }

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

  void Click() override;
  void Paint() override;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::vector<std::string> FItems;
  int FItemIndex = -1;
  TListBox* FList = nullptr;
  TNotifyEvent FOnChange;
};

}  // namespace Vexaris
