/*
 * Drives forms, controls and the file-open dialog as a user would, sending presses, keys and text
 * to a form and checking the state they leave. A modal call blocks until its loop ends, so such
 * tests first hand a step to WhenModal; the step runs inside the loop and has to bring it to an
 * end. Controls are reached through the pointer from Put or, inside a dialog, by owner and
 * component name through FindOwned. The fixture's application owns the 400 x 300 form, so
 * resetting the application frees both.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "os/VirtualKeys.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"
#include "support/UIDriving.h"
#include "ui/Dialogs.h"
#include "ui/Edit.h"
#include "ui/Forms.h"
#include "ui/ListBox.h"
#include "ui/StdCtrls.h"

namespace Vexaris {
namespace {

using namespace Vexaris::Testing;

// Owner and parent are separate: the owner goes to the constructor, while the parent decides where
// the control is laid out. A control can therefore sit inside another control and still belong to
// the form.
template <class T>
T* Put(TFmxObject* AParent, TComponent* AOwner) {
  auto* C = new T(AOwner);
  C->SetParent(AParent);
  return C;
}

// Headless unless a test asks for windows (the test main selects SDL's dummy video driver).
class DialogControls : public testing::Test {
protected:
  void SetUp() override {
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(400, 300);
  }
  // The application goes first, taking its forms with it. Pumping afterwards clears calls still
  // queued, so they do not run during the next test.
  void TearDown() override {
    FApp.reset();
    PumpPending();
  }
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

TEST_F(DialogControls, AlignedControlsStackFromBothEdgesAndClientTakesTheRest) {
  // Created in an order that differs from the layout order: each kind keeps child order.
  struct TCase {
    TAlignLayout Align;
    float Height;
    TRectF Expected;  // margins 2 on all sides
  };
  // Each control takes its height plus 2 above and below from its edge. From the top, MostTop uses
  // 0 to 34, the first Top 34 to 58 and the second 58 to 64; from the bottom, MostBottom uses 300
  // to 256 and Bottom 256 to 212. The client gets 64 to 212, which its margins shrink to 66 to
  // 210.
  const std::vector<TCase> Cases = {
      {TAlignLayout::Top, 20, TRectF(2, 36, 398, 56)},
      {TAlignLayout::MostTop, 30, TRectF(2, 2, 398, 32)},
      {TAlignLayout::Client, 0, TRectF(2, 66, 398, 210)},
      {TAlignLayout::Bottom, 40, TRectF(2, 214, 398, 254)},
      {TAlignLayout::MostBottom, 40, TRectF(2, 258, 398, 298)},
      {TAlignLayout::Top, 2, TRectF(2, 60, 398, 62)},
  };
  std::vector<TControl*> Controls;
  for (const TCase& C : Cases) {
    auto* Ctl = Put<TControl>(FForm, FForm);
    Ctl->SetHeight(C.Height);
    Ctl->Margins().SetRect(TRectF(2, 2, 2, 2));
    Ctl->SetAlign(C.Align);
    Controls.push_back(Ctl);
  }
  // Positions are checked only after the last control is in, because each new aligned control can
  // move the earlier ones.
  for (std::size_t I = 0; I < Cases.size(); ++I)
    EXPECT_EQ(Controls[I]->AbsoluteRect(), Cases[I].Expected) << "control " << I;
  // Inside a control the same rules hold in its own space.
  auto* Inner = Put<TControl>(Controls[2], FForm);
  Inner->SetHeight(10);
  // The parent is the client control at (2, 66) to (398, 210). Margins of 8, 32 and 8 put the left
  // edge at 10, the top at 98 and the right edge at 390; the height of 10 ends it at 108.
  Inner->Margins().SetRect(TRectF(8, 32, 8, 0));
  Inner->SetAlign(TAlignLayout::MostTop);
  EXPECT_EQ(Inner->AbsoluteRect(), TRectF(10, 98, 390, 108));
}

TEST_F(DialogControls, ListBoxSelectsByClickTogglesWithMultiSelectAndFollowsDeletions) {
  auto* L = Put<TListBox>(FForm, FForm);
  L->SetBounds(10, 10, 200, 100);  // five rows
  L->SetItems({"a", "b", "c", "d", "e", "f", "g"});
  int Changes = 0;
  L->SetOnChange([&](TObject*) { ++Changes; });
  ClickItem(L, 2);
  EXPECT_EQ(L->ItemIndex(), 2);
  ClickItem(L, 6);  // scrolled into view first
  EXPECT_EQ(L->ItemIndex(), 6);
  EXPECT_EQ(L->SelectedIndexes(), std::vector<int>{6});
  EXPECT_EQ(Changes, 2);
  // A press below the last row selects nothing.
  L->SetItems({"a", "b"});
  // Five rows fill 100 units, so Y 90 falls in the fifth row, while only two items exist.
  ClickAt(*FForm, L->LocalToAbsolute(TPointF(10, 90)));
  EXPECT_EQ(L->ItemIndex(), -1);

  L->SetItems({"a", "b", "c", "d"});
  L->SetMultiSelect(true);
  // With MultiSelect each click toggles its row. The second click on 2 takes it out again, which
  // leaves 0 and 3.
  for (int I : {0, 2, 3, 2}) ClickItem(L, I);
  EXPECT_EQ(L->SelectedIndexes(), (std::vector<int>{0, 3}));
  // Deleting before the selection shifts it; deleting the selected item clears ItemIndex.
  L->SetItemIndex(2);
  // Item "c" was selected at 2, and removing "a" moves it to 1. Deleting index 1 then removes "c"
  // itself, so no index is left to point at.
  L->DeleteItem(0);
  EXPECT_EQ(L->ItemIndex(), 1);
  EXPECT_EQ(L->Items(), (std::vector<std::string>{"b", "c", "d"}));
  L->DeleteItem(1);
  EXPECT_EQ(L->ItemIndex(), -1);
  L->DeleteItem(7);  // out of range: nothing
  EXPECT_EQ(L->Count(), 2);
  // The wheel scrolls within the items.
  L->SetItems(std::vector<std::string>(20, "x"));
  // MouseWheel carries no position, so the pointer must first be moved over the list for the form
  // to know which control to scroll.
  FForm->MouseMove(50, 50);
  FForm->MouseWheel(-2);
  // Two notches down move six rows, three to a notch. With 20 items and five visible rows the top
  // index stops at 15, and scrolling up stops at 0.
  EXPECT_EQ(L->TopIndex(), 6);
  FForm->MouseWheel(-100);
  EXPECT_EQ(L->TopIndex(), 15);
  FForm->MouseWheel(100);
  EXPECT_EQ(L->TopIndex(), 0);
}

TEST_F(DialogControls, ComboBoxDropsAListOverTheFormAndAPickClosesIt) {
  auto* C = Put<TComboBox>(FForm, FForm);
  C->SetBounds(10, 10, 150, 24);
  C->SetItems({"one", "two", "three"});
  C->SetItemIndex(0);
  // A control under where the list drops: the open list takes the press, not it.
  auto* Below = Put<TCheckBox>(FForm, FForm);
  Below->SetBounds(10, 40, 150, 19);
  int Changes = 0;
  // The handler is attached after the initial SetItemIndex, so the count covers only what follows:
  // one change for the pick and none for closing the list without a choice.
  C->SetOnChange([&](TObject*) { ++Changes; });

  PickComboItem(C, 1);
  EXPECT_EQ(C->ItemIndex(), 1);
  EXPECT_EQ(C->Selected(), "two");
  EXPECT_FALSE(C->DroppedDown());
  EXPECT_FALSE(Below->IsChecked());
  EXPECT_EQ(Changes, 1);

  // A press outside the open list closes it and goes nowhere else.
  Click(C);
  ASSERT_TRUE(C->DroppedDown());
  ClickAt(*FForm, TPointF(300, 250));
  EXPECT_FALSE(C->DroppedDown());
  Click(C);
  // This press must close the list and not open it again, as a press on the closed box would.
  Click(C);  // a second press on the box itself closes it too
  EXPECT_FALSE(C->DroppedDown());
  EXPECT_EQ(C->ItemIndex(), 1);
  EXPECT_EQ(Changes, 1);
  Click(Below);
  EXPECT_TRUE(Below->IsChecked());
  // Freed while open: the form forgets its list.
  Click(C);
  // The form holds a reference to the open list. It has to be dropped with the box, or the next
  // press would be routed to freed memory.
  delete C;
  ClickAt(*FForm, TPointF(300, 250));
  EXPECT_EQ(FForm->Popup(), nullptr);
}

TEST_F(DialogControls, EditTakesTypedTextAtTheCaretAndReadOnlyKeepsItsText) {
  auto* E = Put<TEdit>(FForm, FForm);
  E->SetBounds(10, 10, 200, 24);
  int Returns = 0;
  // OnChange of an edit fires on Return, not on each keystroke, so the count stays 0 through all
  // the typing and deleting below.
  E->SetOnChange([&](TObject*) { ++Returns; });
  TypeInto(E, "caf\xC3\xA9");  // é is two bytes
  EXPECT_TRUE(E->IsFocused());
  // The caret steps over both bytes of é at once. Stopping between them would make the inserted X
  // split the character and leave invalid UTF-8.
  FForm->KeyDown(VK_LEFT);
  FForm->TextInput("X");
  EXPECT_EQ(E->Text(), "cafX\xC3\xA9");
  FForm->KeyDown(VK_END);
  FForm->KeyDown(VK_BACK);  // removes the whole é
  EXPECT_EQ(E->Text(), "cafX");
  FForm->KeyDown(VK_HOME);
  FForm->KeyDown(VK_DELETE);
  EXPECT_EQ(E->Text(), "afX");
  EXPECT_EQ(Returns, 0);
  FForm->KeyDown(VK_RETURN);
  EXPECT_EQ(Returns, 1);

  auto* R = Put<TEdit>(FForm, FForm);
  R->SetBounds(10, 40, 200, 24);
  R->SetReadOnly(true);
  // ReadOnly blocks typing and deleting, but code can still set the text.
  R->SetText("fixed");
  TypeInto(R, "more");
  FForm->KeyDown(VK_BACK);
  EXPECT_EQ(R->Text(), "fixed");
  EXPECT_EQ(E->Text(), "afX") << "typing goes to the focused edit only";
}

TEST_F(DialogControls, APressInAnEditPutsTheCaretAtTheNearestCharacter) {
  auto* E = Put<TEdit>(FForm, FForm);
  E->SetBounds(10, 10, 300, 24);
  // The literal is split because a hex escape takes in every hex digit after it, so the d of "def"
  // would become part of \xA9.
  E->SetText("abc\xC3\xA9" "def");
  TCanvas& C = FForm->Canvas();
  // The canvas must measure with the edit's own font size, or the widths below would not match
  // where the characters are drawn.
  C.SetFontSize(E->ResultingFontSize());
  const float Left = 10 + 4;
  struct TCase {
    float X;
    std::size_t Caret;
  };
  // Caret positions are byte offsets: "abc" is 3, é adds two to make 5, and "def" ends at 8. A
  // press 1 unit past a boundary is nearest to that boundary; presses left of the text or beyond
  // its end go to 0 and 8.
  const TCase Cases[] = {
      {Left - 3, 0},
      {Left + C.TextWidth("abc") + 1, 3},
      {Left + C.TextWidth("abc\xC3\xA9") + 1, 5},  // after the two-byte character
      {290, 8},
  };
  for (const TCase& K : Cases) {
    ClickAt(*FForm, TPointF(K.X, 20));
    EXPECT_EQ(E->CaretPosition(), K.Caret) << K.X;
  }
  // The last case left the caret at the end, so the bar is appended there.
  FForm->TextInput("|");
  EXPECT_EQ(E->Text(), "abc\xC3\xA9" "def|");
}

TEST_F(DialogControls, MemoSplitsLinesAndOnlyAnEditableOneTakesTyping) {
  auto* M = Put<TMemo>(FForm, FForm);
  M->SetBounds(10, 10, 300, 100);
  M->SetText("first\r\nsecond\nthird");
  // Both \r\n and a bare \n end a line, and Text keeps each break as it was given. Return inserts
  // \r\n.
  EXPECT_EQ(M->Lines(), (std::vector<std::string>{"first", "second", "third"}));
  TypeInto(M, "!");
  FForm->KeyDown(VK_RETURN);
  FForm->TextInput("x");
  EXPECT_EQ(M->Text(), "first\r\nsecond\nthird!\r\nx");
  // The first press removes x, the second the whole \r\n. Removing one byte would leave a stray
  // \r.
  FForm->KeyDown(VK_BACK);
  FForm->KeyDown(VK_BACK);
  EXPECT_EQ(M->Text(), "first\r\nsecond\nthird!");
  M->SetReadOnly(true);
  FForm->TextInput("y");
  FForm->KeyDown(VK_BACK);
  EXPECT_EQ(M->Text(), "first\r\nsecond\nthird!");
  FForm->MouseMove(20, 20);
  FForm->MouseWheel(-1);
  EXPECT_EQ(M->TopLine(), 2) << "scrolled as far as the last line";
}

TEST_F(DialogControls, ShowModalEndsWithTheResultOfAButtonCloseOrEscape) {
  auto* OK = Put<TButton>(FForm, FForm);
  OK->SetBounds(10, 10, 80, 24);
  OK->SetModalResult(mrOk);
  auto* Plain = Put<TButton>(FForm, FForm);
  Plain->SetBounds(100, 10, 80, 24);
  int PlainClicks = 0;
  Plain->SetOnClick([&](TObject*) { ++PlainClicks; });
  struct TCase {
    const char* Name;
    std::function<void(TForm&)> Step;
    TModalResult Expected;
  };
  // The first case clicks Plain before OK: the loop must still be running after Plain for OK to
  // end it with mrOk.
  const std::vector<TCase> Cases = {
      {"button with a result", [&](TForm&) { Click(Plain); Click(OK); }, mrOk},
      {"close", [](TForm& F) { F.Close(); }, mrCancel},
      {"escape", [](TForm& F) { F.KeyDown(VK_ESCAPE); }, mrCancel},
      {"result set by code", [](TForm& F) { F.SetModalResult(mrYes); }, mrYes},
  };
  for (const TCase& C : Cases) {
    // The step is queued before ShowModal because that call does not return until the loop ends.
    // The same form serves every case, so a result left from the round before would show up in the
    // next check.
    WhenModal([&](TForm& F) {
      EXPECT_EQ(&F, FForm);
      EXPECT_TRUE(F.Visible());
      C.Step(F);
    });
    EXPECT_EQ(FForm->ShowModal(), C.Expected) << C.Name;
    EXPECT_FALSE(FForm->Visible()) << C.Name;
    EXPECT_FALSE(FForm->IsModal()) << C.Name;
    EXPECT_EQ(TForm::TopModalForm(), nullptr) << C.Name;
  }
  EXPECT_EQ(PlainClicks, 1) << "a button without a result leaves the loop running";
}

TEST_F(DialogControls, OnlyTheTopmostModalFormTakesInputAndAFreedOneEndsItsLoop) {
  auto* Under = Put<TCheckBox>(FForm, FForm);
  Under->SetBounds(10, 10, 100, 19);
  auto* Top = new TForm(FApp.get());
  auto* TopBox = Put<TCheckBox>(Top, Top);
  TopBox->SetBounds(10, 10, 100, 19);
  WhenModal([&](TForm&) {
    // The inner step is queued from inside the form's loop and runs once Top has opened its own
    // loop on top. Two loops are then nested, and each must end before the call that started it
    // returns.
    WhenModal([&](TForm& F) {
      EXPECT_EQ(&F, Top);
      Click(Under);
      Click(TopBox);
      // ShowModal of Top is still on the stack here. It must notice that its form is gone, leave
      // the loop without touching it and return mrCancel.
      delete Top;  // a handler frees the form in its own loop
    });
    EXPECT_EQ(Top->ShowModal(), mrCancel);
    EXPECT_FALSE(Under->IsChecked()) << "the form under a modal one ignored the press";
    // With Top gone, FForm is the topmost modal form again, so the same press now counts.
    Click(Under);
    FForm->SetModalResult(mrOk);
  });
  EXPECT_EQ(FForm->ShowModal(), mrOk);
  EXPECT_TRUE(Under->IsChecked());
}

TEST_F(DialogControls, ClosingAskWhatToDoAndAFreeingCloseFreesOnceTheEventIsDone) {
  for (TCloseAction Action : {TCloseAction::caNone, TCloseAction::caHide, TCloseAction::caFree}) {
    auto* F = new TForm(FApp.get());
    // The watch reports whether the form has been freed without reading the form itself, which may
    // no longer exist.
    TComponentWatch Watch(F);
    F->SetOnClose([&](TObject*, TCloseAction& A) { A = Action; });
    F->Show();
    F->Close();
    // caFree hides the form at once like caHide, but the freeing waits in the queue until the pump
    // below. Close can thus return into a form that still exists.
    EXPECT_EQ(F->Visible(), Action == TCloseAction::caNone);
    EXPECT_FALSE(Watch.Freed()) << "not freed inside Close";
    PumpPending();
    EXPECT_EQ(Watch.Freed(), Action == TCloseAction::caFree);
    if (Action == TCloseAction::caFree) continue;
    // Freed with a release still queued: the queued call goes with it.
    F->Release();
    // Deleting the form must also cancel its queued release; otherwise the pump would free it a
    // second time.
    delete F;
    PumpPending();
  }
}

TEST_F(DialogControls, ShowMessageWaitsForOKWhereSomeoneCanAnswerAndLogsElsewhere) {
  {
    TLogCapture Log;
    // Headless, nobody could press OK, so the call logs the text and returns without opening a
    // modal loop.
    ShowMessage("headless text");
    EXPECT_TRUE(Log.Contains("headless text"));
  }
  FApp->SetHeadless(false);
  if (!FApp->VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
  std::string Shown;
  WhenModal([&](TForm& F) {
    auto* Text = FindOwned<TLabel>(&F, "MessageLabel");
    ASSERT_NE(Text, nullptr);
    Shown = Text->Text();
    EXPECT_TRUE(F.HasWindow());
    Click(FindOwned<TButton>(&F, "OKButton"));
  });
  // This capture starts after the headless part, so it sees only what the windowed message logs.
  TLogCapture Log;
  ShowMessage("windowed text");
  EXPECT_EQ(Shown, "windowed text");
  EXPECT_FALSE(Log.Contains("windowed text"));
  EXPECT_EQ(TForm::TopModalForm(), nullptr);
}

// ---- the file-open dialog ----

TEST(FileMask, MatchesStarsAndQuestionMarksIgnoringCase) {
  struct TCase {
    const char* Name;
    const char* Pattern;
    bool Expected;
  };
  // A pattern must cover the whole name, so "*.dae" refuses "walk.dae.bak". The last row can fail
  // only at its end, after many possible splits between the stars; a matcher that retries all of
  // them would take extremely long.
  const TCase Cases[] = {
      {"walk.dae", "*.dae", true},   {"WALK.DAE", "*.dae", true},    {"walk.dae.bak", "*.dae", false},
      {"walk.da", "*.dae", false},   {"a.b.c", "*.c", true},         {"run1.dae", "run?.dae", true},
      {"run12.dae", "run?.dae", false}, {"", "*", true},             {"x", "", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(MatchesFileMask(C.Name, C.Pattern), C.Expected) << C.Name << " ~ " << C.Pattern;
}

class OpenDialogTest : public DialogControls {
protected:
  void SetUp() override {
    DialogControls::SetUp();
    namespace fs = std::filesystem;
    // create_directory makes one level at a time, so "sub" has to come before "sub/deeper".
    for (const char* D : {"sub", "sub/deeper", "empty"}) fs::create_directory(FDir.File(D));
    for (const char* F : {"walk.dae", "RUN.DAE", "model.kmd", "notes.txt", ".hidden.dae", "sub/inner.dae"})
      std::ofstream(FDir.File(F)) << "x";
  }
  std::vector<std::string> Listing(TForm& AForm) { return FindOwned<TListBox>(&AForm, "FileList")->Items(); }
  int IndexOf(TForm& AForm, const std::string& AItem) {
    const auto L = Listing(AForm);
    for (std::size_t I = 0; I < L.size(); ++I)
      if (L[I] == AItem) return int(I);
    ADD_FAILURE() << AItem << " is not listed";
    // ADD_FAILURE does not stop the test, so a valid row is still returned and the step can go on
    // to close its dialog.
    return 0;
  }
  // Picking only selects the row; Open then acts on the selection, entering a folder or taking
  // files.
  void Pick(TForm& AForm, const std::string& AItem) { ClickItem(FindOwned<TListBox>(&AForm, "FileList"), IndexOf(AForm, AItem)); }
  void Open(TForm& AForm) { Click(FindOwned<TButton>(&AForm, "OpenButton")); }
  TTempDir FDir;
};

TEST_F(OpenDialogTest, ListsFoldersThenMatchingFilesPerFilter) {
  TOpenDialog D(nullptr);
  D.SetInitialDir(FDir.Path());
  // The filter alternates labels and masks, separated by bars, and a semicolon joins several masks
  // for one label.
  D.SetFilter("Collada|*.dae|Models|*.kmd;*.dae|Everything|*.*");
  // FilterIndex counts from 1, so 2 selects Models, while the combo box items are numbered from 0.
  D.SetFilterIndex(2);
  const std::vector<std::string> Folders = {"..", "empty/", "sub/"};
  auto With = [&](std::vector<std::string> AFiles) {
    std::vector<std::string> R = Folders;
    R.insert(R.end(), AFiles.begin(), AFiles.end());
    return R;
  };
  WhenModal([&](TForm& F) {
    // The temporary folder may be reached through a symbolic link, so both sides are compared in
    // canonical form.
    EXPECT_EQ(FindOwned<TLabel>(&F, "FolderLabel")->Text(), std::filesystem::canonical(FDir.Path()).string());
    // Names are sorted with capitals first, which puts RUN.DAE before model.kmd, while the mask
    // itself ignores case. The file .hidden.dae stays out under every filter.
    EXPECT_EQ(Listing(F), With({"RUN.DAE", "model.kmd", "walk.dae"})) << "the filter index picks the pair";
    auto* Filter = FindOwned<TComboBox>(&F, "FilterCombo");
    ASSERT_NE(Filter, nullptr);
    EXPECT_EQ(Filter->Items(), (std::vector<std::string>{"Collada", "Models", "Everything"}));
    PickComboItem(Filter, 0);
    EXPECT_EQ(Listing(F), With({"RUN.DAE", "walk.dae"}));
    PickComboItem(Filter, 2);
    EXPECT_EQ(Listing(F), With({"RUN.DAE", "model.kmd", "notes.txt", "walk.dae"}));
    Click(FindOwned<TButton>(&F, "CancelButton"));
  });
  EXPECT_FALSE(D.Execute());
  EXPECT_TRUE(D.Files().empty());
  EXPECT_EQ(D.FileName(), "");
}

TEST_F(OpenDialogTest, FoldersAreEnteredAndLeftAndPickedFilesComeBackWithTheirFolder) {
  TOpenDialog D(nullptr);
  D.SetInitialDir(FDir.Path());
  D.SetOptions({TOpenOption::ofAllowMultiSelect, TOpenOption::ofFileMustExist});
  const std::string Root = std::filesystem::canonical(FDir.Path()).string();
  WhenModal([&](TForm& F) {
    Pick(F, "sub/");
    Open(F);
    EXPECT_EQ(Listing(F), (std::vector<std::string>{"..", "deeper/", "inner.dae"}));
    Pick(F, "..");
    Open(F);
    EXPECT_EQ(FindOwned<TLabel>(&F, "FolderLabel")->Text(), Root);
    Pick(F, "walk.dae");
    EXPECT_EQ(FindOwned<TEdit>(&F, "FileNameEdit")->Text(), "walk.dae");
    Pick(F, "model.kmd");
    Pick(F, "notes.txt");
    Pick(F, "notes.txt");  // ticked off again
    Open(F);
  });
  ASSERT_TRUE(D.Execute());
  // Files come back in listing order, not in the order picked: walk.dae was chosen first but is
  // second here. FileName is the first of them.
  EXPECT_EQ(D.Files(), (std::vector<std::string>{Root + "/model.kmd", Root + "/walk.dae"}));
  EXPECT_EQ(D.FileName(), Root + "/model.kmd");
}

TEST_F(OpenDialogTest, ATypedPathIsTakenAsTypedWithTheDefaultExtensionAndMustExistWhenAsked) {
  const std::string Root = std::filesystem::canonical(FDir.Path()).string();
  struct TCase {
    const char* Typed;
    TOpenOptions Options;
    std::string Expected;  // "" when refused (a message tells why)
  };
  // The default extension is added only to a name without one, so "walk" becomes walk.dae and
  // model.kmd stays as typed. The dots in "sub/../model.kmd" are resolved, and without an option
  // that demands it, missing.dae is returned although no such file exists.
  const std::vector<TCase> Cases = {
      {"walk", {TOpenOption::ofFileMustExist}, Root + "/walk.dae"},
      {"sub/inner.dae", {TOpenOption::ofFileMustExist}, Root + "/sub/inner.dae"},
      {"sub/../model.kmd", {TOpenOption::ofFileMustExist}, Root + "/model.kmd"},
      {"missing.dae", {TOpenOption::ofFileMustExist}, ""},
      {"missing.dae", {}, Root + "/missing.dae"},
      {"nofolder/x.dae", {TOpenOption::ofPathMustExist}, ""},
      {"$HOME/walk.dae", {TOpenOption::ofFileMustExist}, ""},  // nothing is expanded
      {"*.dae", {TOpenOption::ofFileMustExist}, ""},
  };
  for (const TCase& C : Cases) {
    TOpenDialog D(nullptr);
    D.SetInitialDir(FDir.Path());
    D.SetDefaultExt(".dae");
    D.SetOptions(C.Options);
    TLogCapture Log;  // headless: a refusal's message goes to the log
    WhenModal([&](TForm& F) {
      TypeInto(FindOwned<TEdit>(&F, "FileNameEdit"), C.Typed);
      F.KeyDown(VK_RETURN);
      // An accepted path has already ended the dialog. A refused one leaves it open, so the step
      // must close it or Execute would not return.
      if (!C.Expected.empty()) return;
      EXPECT_TRUE(F.IsModal()) << C.Typed << ": a refused path keeps the dialog open";
      F.Close();
    });
    const bool OK = D.Execute();
    EXPECT_EQ(OK, !C.Expected.empty()) << C.Typed;
    EXPECT_EQ(D.FileName(), C.Expected) << C.Typed;
    if (C.Expected.empty()) {
      EXPECT_TRUE(Log.Contains("not found")) << C.Typed;
    }
  }
  // A typed folder is entered instead of chosen.
  TOpenDialog D(nullptr);
  D.SetInitialDir(FDir.Path());
  WhenModal([&](TForm& F) {
    TypeInto(FindOwned<TEdit>(&F, "FileNameEdit"), "sub/deeper");
    Open(F);
    // Entering sub/deeper shows only the parent entry, because the folder is empty, and the typed
    // text is cleared.
    EXPECT_EQ(Listing(F), std::vector<std::string>{".."});
    EXPECT_EQ(FindOwned<TEdit>(&F, "FileNameEdit")->Text(), "");
    F.Close();
  });
  EXPECT_FALSE(D.Execute());
}

// In a window, a double click (two presses from SDL, the second counted as such) enters a folder
// and takes a file.
TEST_F(OpenDialogTest, DoubleClicksInTheWindowEnterFoldersAndTakeFiles) {
  FApp->SetHeadless(false);
  if (!FApp->VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
  auto DoubleClick = [](TForm& AForm, const std::string& AItem, const std::vector<std::string>& AListing) {
    auto* L = FindOwned<TListBox>(&AForm, "FileList");
    const auto It = std::find(AListing.begin(), AListing.end(), AItem);
    ASSERT_NE(It, AListing.end()) << AItem;
    // The press goes to the middle of the row: "sub/" is third, at index 2, so its Y is 2.5 row
    // heights. This holds only while the list is not scrolled.
    const TPointF P = L->LocalToAbsolute(TPointF(10, (float(It - AListing.begin()) + 0.5f) * TListBox::ItemHeight));
    for (Uint8 Clicks : {1, 2})
      for (Uint32 Type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event E{};
        E.type = Type;
        // Events pushed by hand name their window, since SDL reports presses per window and the
        // application has to find the form from the ID.
        E.button.windowID = AForm.WindowID();
        E.button.button = SDL_BUTTON_LEFT;
        E.button.state = Type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        E.button.clicks = Clicks;
        E.button.x = int(P.X);
        E.button.y = int(P.Y);
        ASSERT_EQ(SDL_PushEvent(&E), 1) << SDL_GetError();
      }
  };
  TOpenDialog D(nullptr);
  D.SetInitialDir(FDir.Path());
  D.SetOptions({TOpenOption::ofAllowMultiSelect});
  std::vector<std::string> Inside;
  WhenModal([&](TForm& F) {
    ASSERT_TRUE(F.HasWindow());
    DoubleClick(F, "sub/", Listing(F));
    // The events are taken before the next queued step runs.
    WhenModal([&](TForm& F2) {
      Inside = Listing(F2);
      DoubleClick(F2, "inner.dae", Inside);
      CloseIfStillModal(F2);
    });
  });
  ASSERT_TRUE(D.Execute());
  EXPECT_EQ(Inside, (std::vector<std::string>{"..", "deeper/", "inner.dae"}));
  EXPECT_EQ(D.Files(), std::vector<std::string>{std::filesystem::canonical(FDir.File("sub/inner.dae")).string()})
      << "the toggling second press of a multi-select list leaves the file chosen";
}

TEST_F(OpenDialogTest, AnUnreadableFolderListsEmpty) {
  TOpenDialog D(nullptr);
  // A folder that cannot be read still offers "..", so there is a way out of it.
  D.SetInitialDir(FDir.File("does-not-exist"));
  WhenModal([&](TForm& F) {
    EXPECT_EQ(Listing(F), std::vector<std::string>{".."});
    Open(F);  // nothing chosen: the dialog stays
    EXPECT_TRUE(F.IsModal());
    F.Close();
  });
  EXPECT_FALSE(D.Execute());
}

}  // namespace
}  // namespace Vexaris
