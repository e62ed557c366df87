#pragma once
// Drives forms the way a person does: mouse presses at a control's place on its form, typed
// text and keys to the focused control, and steps run inside the next modal loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rtl/Threads.h"
#include "ui/Forms.h"
#include "ui/ListBox.h"

namespace Vexaris::Testing {

inline TForm* FormOf(TControl* AControl) { return dynamic_cast<TForm*>(AControl->Root()); }

// A left press and release at a point of the form.
inline void ClickAt(TForm& AForm, const TPointF& APoint) {
  AForm.MouseDown(TMouseButton::mbLeft, APoint.X, APoint.Y);
  AForm.MouseUp(TMouseButton::mbLeft, APoint.X, APoint.Y);
}

// A press in the middle of the control (wherever its form laid it out).
inline void Click(TControl* AControl) {
  TForm* F = FormOf(AControl);
  ASSERT_NE(F, nullptr) << "the control is on no form";
  const TRectF R = AControl->AbsoluteRect();
  ClickAt(*F, TPointF(R.Left + R.Width() / 2, R.Top + R.Height() / 2));
}

// A press on the row of item AIndex (scrolled into view first).
inline void ClickItem(TListBox* AList, int AIndex) {
  if (AIndex < AList->TopIndex() || AIndex >= AList->TopIndex() + int(AList->Height() / TListBox::ItemHeight))
    AList->SetTopIndex(AIndex);
  TForm* F = FormOf(AList);
  ASSERT_NE(F, nullptr);
  const float Y = (float(AIndex - AList->TopIndex()) + 0.5f) * TListBox::ItemHeight;
  ClickAt(*F, AList->LocalToAbsolute(TPointF(10, Y)));
}

// Drops the list down and clicks item AIndex.
inline void PickComboItem(TComboBox* ACombo, int AIndex) {
  Click(ACombo);
  ASSERT_TRUE(ACombo->DroppedDown());
  ClickItem(ACombo->ListBox(), AIndex);
}

// Clicks into the edit and types AText.
inline void TypeInto(TControl* AEdit, const std::string& AText) {
  Click(AEdit);
  FormOf(AEdit)->TextInput(AText);
}

// Runs AStep on the topmost modal form once the next modal loop (or one already running) takes
// its queued calls; steps queued in a row run in nested loops in turn.
inline void WhenModal(std::function<void(TForm&)> AStep) {
  TThread::ForceQueue(nullptr, [Step = std::move(AStep)] {
    TForm* F = TForm::TopModalForm();
    if (!F) {
      ADD_FAILURE() << "no modal form is showing";
      return;
    }
    Step(*F);
  });
}

// Closes AForm once the calls queued now have run, unless its modal loop ended by then: a step
// whose input went astray ends in a failed expectation instead of a loop that never ends.
inline void CloseIfStillModal(TForm& AForm) {
  TThread::ForceQueue(nullptr, [F = &AForm] {
    if (TForm::TopModalForm() == F) F->Close();
  });
}

// The first component of class T owned by AOwner, with AName when given.
template <class T>
T* FindOwned(TComponent* AOwner, const std::string& AName = {}) {
  for (int I = 0; I < AOwner->ComponentCount(); ++I)
    if (auto* C = dynamic_cast<T*>(AOwner->Components(I)); C && (AName.empty() || C->Name() == AName)) return C;
  return nullptr;
}

}  // namespace Vexaris::Testing
