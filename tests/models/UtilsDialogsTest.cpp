// The framework's utility dialogs, driven through their controls as a person would: the load
// options dialog (every option's control and what it writes back), the log window and the
// progress window, and the log window opened by a failed shader build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Default.Nodes.h"
#include "materials/Vexaris.Material.Default.h"
#include "models/Vexaris.Utils.Dialogs.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "support/TestSupport.h"
#include "support/UIDriving.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/StdCtrls.h"

namespace Vexaris {
namespace {

using namespace Vexaris::Testing;
using Flag = TAnimationCachingFlag;

// Fixture for the tests that need an application throughout. The progress test that also runs
// without one uses a plain TEST instead.
class UtilsDialogs : public testing::Test {
protected:
  void SetUp() override {
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
  }
  void TearDown() override {
    // The application goes first and the queue is pumped afterwards, so work left over from its
    // teardown is run here and not in the middle of the next test. Resetting is harmless when the
    // test body has already reset FApp, as the log window test does.
    FApp.reset();
    PumpPending();
  }
  std::unique_ptr<TApplication> FApp;
};

// ---- load options ----

// Runs the dialog on AOpts with AAct done on its form, then closed by OK (or by the window).
TVexarisLoadOptions RunLoadOptions(const TVexarisLoadOptions& AOpts, const std::function<void(TLoadOptionsForm&)>& AAct,
                                   bool ACloseByOK = true) {
  // Registered before Execute because Execute does not return until the dialog closes; the
  // callback runs inside that call. This is also why capturing AAct and ACloseByOK by reference is
  // sound.
  WhenModal([&](TForm& F) {
    auto* D = dynamic_cast<TLoadOptionsForm*>(&F);
    ASSERT_NE(D, nullptr);
    // An empty AAct stands for a user who changes nothing before closing.
    if (AAct) AAct(*D);
    if (ACloseByOK) Click(D->FOKButton);
    else D->Close();
  });
  return TLoadOptionsForm::Execute(AOpts);
}

TEST_F(UtilsDialogs, LoadOptionsDialogShowsItsControlsWithTheirTexts) {
  TVexarisLoadOptions O = TVexarisLoadOptions::Create("/models/hero.fbx");
  RunLoadOptions(O, [](TLoadOptionsForm& D) {
    EXPECT_EQ(D.Caption(), "Load Options ...");
    EXPECT_EQ(D.ClientWidth(), 640);
    EXPECT_EQ(D.ClientHeight(), 860);
    EXPECT_EQ(D.BorderStyle(), TFmxFormBorderStyle::Single);
    EXPECT_TRUE(D.BorderIcons().Empty());
    const std::vector<std::pair<TTextControl*, std::string>> Texts = {
        {D.FFileGroup, "File"},
        {D.FTexGroup, "Textures"},
        {D.FImportGroup, "Import"},
        {D.FImportLights, "Import Lights"},
        {D.FImportCameras, "Import Cameras"},
        {D.FAnimGroup, "Animations"},
        {D.FImportAnims, "Import Animations"},
        {D.FCompressedCache, "Compressed Cache"},
        {D.FAnimSubGroup, "Additional Animations"},
        {D.FRemAnimBtn, "Remove Animation"},
        {D.FAddAnimBtn, "Add Animation"},
        {D.FOKButton, "OK"},
    };
    // Control is a pointer to the common text base, so group boxes, check boxes and buttons share
    // one loop. The captured Text is the expected value.
    for (const auto& [Control, Text] : Texts) EXPECT_EQ(Control->Text(), Text);
    EXPECT_EQ(D.FTextureLimits->Items(),
              (std::vector<std::string>{"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
                                        "2048 x 2048 px", "4096 x 4096 px"}));
    EXPECT_EQ(D.FCaching->Items(), (std::vector<std::string>{"No Caching", "All Attributes", "VertexPosition Only"}));
    EXPECT_EQ(D.FFilename->Text(), "/models/hero.fbx");
    EXPECT_TRUE(D.FFilename->ReadOnly());
    // The groups stack from the top in the order File, Textures, Import, Animations, and the
    // OK button sits at the bottom; nothing overlaps.
    const std::vector<TControl*> Column = {D.FFileGroup, D.FTexGroup, D.FImportGroup, D.FAnimGroup, D.FOKButton};
    // Starts at 1 because each control is compared with the one before it. Touching edges are
    // accepted, and a failure prints the index of the lower control.
    for (std::size_t I = 1; I < Column.size(); ++I)
      EXPECT_LE(Column[I - 1]->AbsoluteRect().Bottom, Column[I]->AbsoluteRect().Top) << I;
    // The button's lower edge lies at 852, which leaves 8 pixels below it in the 860 pixel client
    // area.
    EXPECT_EQ(D.FOKButton->AbsoluteRect().Bottom, 860 - 8);
    EXPECT_EQ(D.FAnimationList->ParentControl(), D.FAnimSubGroup);
    // Typing into the read-only file name changes nothing.
    TypeInto(D.FFilename, "other");
    // Checked after the typing attempt, so an edit that ignored its read-only state would show
    // "other" in its text.
    EXPECT_EQ(D.FFilename->Text(), "/models/hero.fbx");
  });
}

TEST_F(UtilsDialogs, EveryOptionIsSetThroughItsControl) {
  // One round trip through the dialog: Given edits the options before it opens, Act works on the
  // open form and Expect judges what Execute returned. Given and Act may be null, but Expect is
  // called without a check, so a new case must supply it.
  struct TCase {
    const char* Name;
    std::function<void(TVexarisLoadOptions&)> Given;
    std::function<void(TLoadOptionsForm&)> Act;
    std::function<void(const TVexarisLoadOptions&)> Expect;
  };
  // Not const, since the texture limit cases are appended by the loop further down.
  std::vector<TCase> Cases = {
      {"untouched: texture limits always come back unlimited",
       [](TVexarisLoadOptions& O) { O.TextureLimits = TPoint(512, 512); },
       [](TLoadOptionsForm& D) {
         // The options came in with a 512 x 512 limit, yet the combo starts on item 0,
         // "Unlimited". The incoming limit is not shown, and so an untouched dialog hands back (0,
         // 0).
         EXPECT_EQ(D.FTextureLimits->ItemIndex(), 0);
         EXPECT_TRUE(D.FImportLights->IsChecked());
         EXPECT_TRUE(D.FImportCameras->IsChecked());
         EXPECT_TRUE(D.FImportAnims->IsChecked());
         EXPECT_EQ(D.FCaching->ItemIndex(), 0);
         EXPECT_FALSE(D.FCompressedCache->IsChecked());
       },
       [](const TVexarisLoadOptions& O) {
         EXPECT_EQ(O.TextureLimits, TPoint(0, 0));
         EXPECT_TRUE(O.ImportLights && O.ImportCameras && O.ImportAnimations);
         EXPECT_TRUE(O.Caching.Empty());
       }},
      {"lights unticked", nullptr, [](TLoadOptionsForm& D) { Click(D.FImportLights); },
       [](const TVexarisLoadOptions& O) {
         EXPECT_FALSE(O.ImportLights);
         EXPECT_TRUE(O.ImportCameras);
       }},
      {"cameras unticked", nullptr, [](TLoadOptionsForm& D) { Click(D.FImportCameras); },
       [](const TVexarisLoadOptions& O) {
         EXPECT_TRUE(O.ImportLights);
         EXPECT_FALSE(O.ImportCameras);
       }},
      {"boxes shown as given and ticked back on",
       [](TVexarisLoadOptions& O) { O.ImportLights = O.ImportCameras = O.ImportAnimations = false; },
       [](TLoadOptionsForm& D) {
         // Joined with "or" inside EXPECT_FALSE, so a single ticked box among the three fails the
         // check.
         EXPECT_FALSE(D.FImportLights->IsChecked() || D.FImportCameras->IsChecked() || D.FImportAnims->IsChecked());
         // A click toggles a box, so one click on each of the three unticked boxes turns it on.
         for (TCheckBox* B : {D.FImportLights, D.FImportCameras, D.FImportAnims}) Click(B);
       },
       [](const TVexarisLoadOptions& O) { EXPECT_TRUE(O.ImportLights && O.ImportCameras && O.ImportAnimations); }},
      {"animations unticked keep the additional animations",
       [](TVexarisLoadOptions& O) { O.AdditionalAnimations = {"keep.dae"}; },
       [](TLoadOptionsForm& D) { Click(D.FImportAnims); },
       [](const TVexarisLoadOptions& O) {
         EXPECT_FALSE(O.ImportAnimations);
         // The list box is written back just when animations are imported. With the box unticked
         // the caller's own list survives, while the next case, with it ticked, gets the empty
         // list box in place of "dropped.dae".
         EXPECT_EQ(O.AdditionalAnimations, std::vector<std::string>{"keep.dae"});
       }},
      {"animations ticked take the (empty) list",
       [](TVexarisLoadOptions& O) { O.AdditionalAnimations = {"dropped.dae"}; }, nullptr,
       [](const TVexarisLoadOptions& O) { EXPECT_TRUE(O.AdditionalAnimations.empty()); }},
      {"both caching flags show all attributes, which drops vertex position",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::AllAttributes, Flag::VertexPosition}; },
       [](TLoadOptionsForm& D) { EXPECT_EQ(D.FCaching->ItemIndex(), 1); },
       [](const TVexarisLoadOptions& O) { EXPECT_EQ(O.Caching, TAnimationCachingFlags{Flag::AllAttributes}); }},
      {"all attributes with the compressed box ticked",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::AllAttributes, Flag::VertexPosition}; },
       [](TLoadOptionsForm& D) { Click(D.FCompressedCache); },
       [](const TVexarisLoadOptions& O) {
         // The result is built from the two controls: item 1 gives AllAttributes and the ticked
         // box adds Compressed. VertexPosition was in the given set but has no place beside item
         // 1, so it is lost.
         EXPECT_EQ(O.Caching, (TAnimationCachingFlags{Flag::AllAttributes, Flag::Compressed}));
       }},
      {"vertex position shown with its compressed flag, switched to all attributes",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::VertexPosition, Flag::Compressed}; },
       [](TLoadOptionsForm& D) {
         EXPECT_EQ(D.FCaching->ItemIndex(), 2);
         EXPECT_TRUE(D.FCompressedCache->IsChecked());
         // Changing the combo replaces the attribute flag and leaves the box alone, which is why
         // Compressed is still expected in the result.
         PickComboItem(D.FCaching, 1);
       },
       [](const TVexarisLoadOptions& O) {
         EXPECT_EQ(O.Caching, (TAnimationCachingFlags{Flag::AllAttributes, Flag::Compressed}));
       }},
      {"all attributes switched to vertex position only",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::AllAttributes}; },
       [](TLoadOptionsForm& D) { PickComboItem(D.FCaching, 2); },
       [](const TVexarisLoadOptions& O) { EXPECT_EQ(O.Caching, TAnimationCachingFlags{Flag::VertexPosition}); }},
      {"no caching empties the set but compressed follows its box",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::AllAttributes, Flag::Compressed}; },
       [](TLoadOptionsForm& D) { PickComboItem(D.FCaching, 0); },
       [](const TVexarisLoadOptions& O) { EXPECT_EQ(O.Caching, TAnimationCachingFlags{Flag::Compressed}); }},
      {"compressed box unticked",
       [](TVexarisLoadOptions& O) { O.Caching = {Flag::VertexPosition, Flag::Compressed}; },
       [](TLoadOptionsForm& D) { Click(D.FCompressedCache); },
       [](const TVexarisLoadOptions& O) { EXPECT_EQ(O.Caching, TAnimationCachingFlags{Flag::VertexPosition}); }},
  };
  // Every texture limit item.
  const int Sizes[] = {0, 128, 256, 512, 1024, 2048, 4096};
  for (int I = 0; I < 7; ++I)
    Cases.push_back({"texture limit item", nullptr, [I](TLoadOptionsForm& D) { PickComboItem(D.FTextureLimits, I); },
                     [S = Sizes[I]](const TVexarisLoadOptions& O) { EXPECT_EQ(O.TextureLimits, TPoint(S, S)); }});

  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVexarisLoadOptions O = TVexarisLoadOptions::Create("model.dae");
    // An entry with a null second member is enough, as the test looks at whether the entry comes
    // back and at its name.
    O.Storage.push_back({"kept", nullptr});
    if (C.Given) C.Given(O);
    const TVexarisLoadOptions R = RunLoadOptions(O, C.Act);
    C.Expect(R);
    // What the dialog has no control for passes through.
    EXPECT_EQ(R.FileInfo.PathOrUID, "model.dae");
    // An ASSERT, because the next line indexes element 0 and must not run on an empty list.
    ASSERT_EQ(R.Storage.size(), 1u);
    EXPECT_EQ(R.Storage[0].Name, "kept");
    // No modal form may be left over, or the callback registered by the next case could be handed
    // the wrong window.
    EXPECT_EQ(TForm::TopModalForm(), nullptr);
  }
}

// The same write-back must happen when the form is closed by the window and not by the button.
// Item 3 stands for 512 x 512 and item 2 for vertex position, so losing the choices would show in
// three separate fields.
TEST_F(UtilsDialogs, ClosingTheDialogWithoutOKKeepsTheChoicesToo) {
  TVexarisLoadOptions O = TVexarisLoadOptions::Create("model.dae");
  const auto R = RunLoadOptions(
      O,
      [](TLoadOptionsForm& D) {
        Click(D.FImportCameras);
        PickComboItem(D.FTextureLimits, 3);
        PickComboItem(D.FCaching, 2);
      },
      false);
  EXPECT_FALSE(R.ImportCameras);
  EXPECT_EQ(R.TextureLimits, TPoint(512, 512));
  EXPECT_EQ(R.Caching, TAnimationCachingFlags{Flag::VertexPosition});
}

TEST_F(UtilsDialogs, AnimationsAreAddedThroughTheFileDialogAndRemovedBySelection) {
  TTempDir Dir;
  // The contents do not matter; the files have to exist so that the file dialog can list them.
  for (const char* F : {"walk.dae", "run.dae", "jump.dae"}) std::ofstream(Dir.File(F)) << "x";
  // The entries are compared as full strings, and a temporary directory may be reached through a
  // symbolic link, so the expected prefix uses the resolved path.
  const std::string Root = std::filesystem::canonical(Dir.Path()).string();
  // The working directory belongs to the whole process, so it is remembered here and put back once
  // the dialog has returned.
  const std::filesystem::path Saved = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());  // where the file dialog opens
  // Selects a file by name in the dialog's list. ClickItem wants a position, so the found iterator
  // is turned into an index, after the ASSERT has ruled out the end iterator.
  auto Pick = [](TForm& AFile, const std::string& AName) {
    auto* L = FindOwned<TListBox>(&AFile, "FileList");
    const auto& Items = L->Items();
    const auto It = std::find(Items.begin(), Items.end(), AName);
    ASSERT_NE(It, Items.end()) << AName;
    ClickItem(L, int(It - Items.begin()));
  };
  WhenModal([&](TForm& F) {
    auto& D = dynamic_cast<TLoadOptionsForm&>(F);
    // The file dialog's step, taken by the nested loop that Add Animation runs.
    WhenModal([&](TForm& File) {
      EXPECT_EQ(File.Caption(), "Select an animation file ...");
      Pick(File, "walk.dae");
      Pick(File, "run.dae");
      Click(FindOwned<TButton>(&File, "OpenButton"));
    });
    // The click returns after the nested file dialog has closed, so the list can be checked on the
    // next line. The callback for that dialog therefore has to be registered before the click.
    Click(D.FAddAnimBtn);
    // Both picks arrive from one visit to the file dialog. They come in the order run, walk,
    // although walk was clicked first, so the click order does not decide the list order.
    EXPECT_EQ(D.FAnimationList->Items(), (std::vector<std::string>{Root + "/run.dae", Root + "/walk.dae"}));
    // A cancelled file dialog adds nothing; a typed name gets ".dae".
    WhenModal([](TForm& File) { Click(FindOwned<TButton>(&File, "CancelButton")); });
    Click(D.FAddAnimBtn);
    WhenModal([](TForm& File) {
      TypeInto(FindOwned<TEdit>(&File, "FileNameEdit"), "jump");
      Click(FindOwned<TButton>(&File, "OpenButton"));
    });
    Click(D.FAddAnimBtn);
    // Two entries from the first visit, none from the cancelled one and one from the typed name
    // make three.
    EXPECT_EQ(D.FAnimationList->Count(), 3);
    // Remove with nothing selected does nothing; then the selected entry goes.
    Click(D.FRemAnimBtn);
    EXPECT_EQ(D.FAnimationList->Count(), 3);
    // Entry 0 is run.dae, so removing it leaves walk.dae and jump.dae in that order, as the final
    // check on the returned options expects.
    ClickItem(D.FAnimationList, 0);
    Click(D.FRemAnimBtn);
    Click(D.FOKButton);
  });
  const auto R = TLoadOptionsForm::Execute(TVexarisLoadOptions::Create("model.dae"));
  std::filesystem::current_path(Saved);
  EXPECT_EQ(R.AdditionalAnimations, (std::vector<std::string>{Root + "/walk.dae", Root + "/jump.dae"}));
}

// ---- log window ----

TEST_F(UtilsDialogs, LogWindowIsReusedOrMadeAfreshAndAFreshOneFreesItselfWhenClosed) {
  // The last argument asks for the shared window. The second call with true returns the same form
  // with its caption and text replaced.
  TLoggingForm* First = TLoggingForm::Open("first", "one", true);
  TLoggingForm* Second = TLoggingForm::Open("second", "two\r\nlines", true);
  EXPECT_EQ(First, Second);
  EXPECT_EQ(TLoggingForm::SharedForm(), First);
  EXPECT_EQ(Second->Caption(), "second");
  EXPECT_EQ(Second->Memo()->Text(), "two\r\nlines");
  EXPECT_TRUE(Second->Visible());
  EXPECT_TRUE(Second->Memo()->ReadOnly());
  EXPECT_EQ(Second->Memo()->TextSettings().FontFamily, "Consolas");
  EXPECT_EQ(Second->Memo()->ResultingFontSize(), 10);
  // The memo starts 4 pixels in from the left and top and measures 632 by 272.
  EXPECT_EQ(Second->Memo()->AbsoluteRect(), TRectF(4, 4, 636, 276));
  EXPECT_EQ(Second->BorderStyle(), TFmxFormBorderStyle::SizeToolWin);
  // Closed, the shared window is only hidden and comes back for the next call.
  {
    // The watch records whether the form has been freed, so the test can ask without touching a
    // pointer that may be dangling.
    TComponentWatch Watch(Second);
    Second->Close();
    // Freeing after Close is deferred until pending work runs. Without this pump the check that
    // the shared window survived would prove nothing.
    PumpPending();
    EXPECT_FALSE(Watch.Freed());
    EXPECT_FALSE(Second->Visible());
    EXPECT_EQ(TLoggingForm::Open("third", "three", true), Second);
    EXPECT_TRUE(Second->Visible());
  }

  // With false each call makes a window of its own, distinct from the other fresh one and from the
  // shared one.
  TLoggingForm* A = TLoggingForm::Open("a", "x", false);
  TLoggingForm* B = TLoggingForm::Open("b", "y", false);
  EXPECT_NE(A, B);
  EXPECT_NE(A, Second);
  TComponentWatch WatchA(A), WatchB(B);
  A->Close();
  PumpPending();
  EXPECT_TRUE(WatchA.Freed());
  // Closing A must not take B along; B was not closed and lives until the application goes.
  EXPECT_FALSE(WatchB.Freed());
  // The application takes the rest with it, and the shared window is forgotten.
  FApp.reset();
  // From here on B and the shared window's pointers may no longer be dereferenced; just the watch
  // and the static accessor are asked.
  EXPECT_TRUE(WatchB.Freed());
  EXPECT_EQ(TLoggingForm::SharedForm(), nullptr);
}

// ---- progress window ----

TEST(ProgressForm, TheStepRunsOnTheMainThreadASecondAfterShowingThenTheWindowCloses) {
  for (const bool WithApplication : {true, false}) {
    SCOPED_TRACE(WithApplication ? "with an application" : "without one");
    // Time moves when the test advances it, so the delay can be checked to the millisecond.
    // Declared before App, the clock is destroyed after it.
    TManualClock Clock;
    std::unique_ptr<TApplication> App;
    if (WithApplication) {
      App = std::make_unique<TApplication>();
      App->SetHeadless(true);
    }
    TProgressForm* Seen = nullptr;
    int Runs = 0;
    // Works in two steps within one modal loop. The first advances the clock to one millisecond
    // short of the delay, and the nested callback runs on a later turn, when a step that fired too
    // early would already have raised Runs. It then supplies the missing millisecond.
    WhenModal([&](TForm& F) {
      auto& P = dynamic_cast<TProgressForm&>(F);
      EXPECT_EQ(P.Caption(), "Loading model ...");
      EXPECT_EQ(P.Label()->Text(), "Loading model ...");
      EXPECT_EQ(P.ClientWidth(), 400);
      EXPECT_EQ(P.ClientHeight(), 168);
      Clock.AdvanceMs(TProgressForm::StepDelayMs - 1);
      WhenModal([&](TForm&) {
        EXPECT_EQ(Runs, 0) << "not before the delay";
        Clock.AdvanceMs(1);
      });
    });
    // Blocks until the step has run and the window has closed, so the counters can be read
    // straight after it. The captured locals stay valid for the same reason.
    TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
      ++Runs;
      Seen = AForm;
      EXPECT_TRUE(TThread::IsMainThread());
      EXPECT_TRUE(AForm->IsModal()) << "the window is open while the step runs";
      EXPECT_EQ(AForm->Label()->Text(), "Loading model ...");
    });
    EXPECT_EQ(Runs, 1);
    // Seen is compared with null and not dereferenced, since the window has closed by now.
    EXPECT_NE(Seen, nullptr);
    EXPECT_EQ(TForm::TopModalForm(), nullptr);
    // More time and another pump show that the step is not repeated by a timer left running.
    Clock.AdvanceMs(5000);
    PumpPending();
    EXPECT_EQ(Runs, 1);
  }
}

TEST_F(UtilsDialogs, AFailingStepIsLoggedAndShownAndTheProgressWindowStillCloses) {
  TManualClock Clock;
  auto Failing = [](TProgressForm*) { throw Exception("no such model"); };
  {
    TLogCapture Log;  // headless: the message box text goes to the log too
    WhenModal([&](TForm&) { Clock.AdvanceMs(TProgressForm::StepDelayMs); });
    // The exception must not escape from Open. It is caught on the way, logged with the "<ERROR>"
    // prefix, and the window closes as after a successful step.
    TProgressForm::Open("Loading model ...", Failing);
    EXPECT_TRUE(Log.Contains("<ERROR> no such model"));
    EXPECT_EQ(TForm::TopModalForm(), nullptr);
  }
  // The second half repeats the failure with a real message box, which needs a video driver. A
  // skip here comes after the headless checks have run.
  FApp->SetHeadless(false);
  if (!FApp->VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
  TLogCapture Log;
  std::string Shown;
  std::string LabelWhileShown;
  WhenModal([&](TForm& Progress) {
    auto* P = dynamic_cast<TProgressForm*>(&Progress);
    ASSERT_NE(P, nullptr);
    // Makes the step due. It throws inside the progress window's loop, and the message box then
    // runs a loop of its own, which picks up the callback registered below.
    Clock.AdvanceMs(TProgressForm::StepDelayMs);
    // Taken by the message box's loop.
    WhenModal([&, P](TForm& Box) {
      Shown = FindOwned<TLabel>(&Box, "MessageLabel")->Text();
      // Read while the box is open, which shows that the progress window still exists behind it
      // with its text unchanged.
      LabelWhileShown = P->Label()->Text();
      Click(FindOwned<TButton>(&Box, "OKButton"));
    });
  });
  TProgressForm::Open("Loading model ...", Failing);
  EXPECT_EQ(Shown, "<ERROR> no such model");
  EXPECT_EQ(LabelWhileShown, "Loading model ...");
  EXPECT_TRUE(Log.Contains("<ERROR> no such model"));
  EXPECT_EQ(TForm::TopModalForm(), nullptr);
}

TEST_F(UtilsDialogs, AProgressWindowClosedBeforeItsStepStillRunsTheStepOnce) {
  TManualClock Clock;
  int Runs = 0;
  // Closes the window on the first turn of its loop, with the clock not advanced, so the delay
  // cannot have elapsed.
  WhenModal([](TForm& F) { F.Close(); });
  TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
    ++Runs;
    // The modal loop is already over when the step runs, in contrast to the normal course, where
    // the step sees an open modal window.
    EXPECT_FALSE(AForm->IsModal());
  });
  // The clock has not moved yet, so this run came from Open itself after the early close and not
  // from the timer.
  EXPECT_EQ(Runs, 1);
  // Now the original delay elapses. A timer still armed would run the step a second time.
  Clock.AdvanceMs(TProgressForm::StepDelayMs);
  FApp->ProcessMessages();
  EXPECT_EQ(Runs, 1);
}

// ---- the shader-error window ----

// A behaviour whose fragment code does not compile.
class TBrokenBehaviour : public TVexarisMaterialBehaviour {
public:
  TBrokenBehaviour() : TVexarisMaterialBehaviour(nullptr) {}
  bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::uint8_t[]>&, int&) override { return false; }
  void DoOnCreateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    // Other shader kinds are left untouched. Globals may be null, so it is tested before the node
    // is added to its function list.
    if (AKind == TContextShaderKind::PixelShader && ABuilder->Globals())
      ABuilder->Globals()->Functions()->AddNode(std::make_unique<TBrokenNode>(ABuilder));
  }
  void DoOnUpdateShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TVexarisMaterialBehaviourItem*) override {}

private:
  // May be declared below its use, because member function bodies are compiled as if the class
  // were complete. The inherited constructor lets make_unique pass the builder.
  class TBrokenNode : public TVexarisNodeEntity {
  public:
    using TVexarisNodeEntity::TVexarisNodeEntity;
    // Appends to AOut and does not assign, as the string may already hold code printed by other
    // nodes.
    void Print(std::string& AOut) const override { AOut += "this is not a shader;\n"; }
  };
};

using ShaderErrorWindow = VexarisTest::GLTest;

// Runs on the OpenGL fixture and not on UtilsDialogs, so each pass creates its own application.
// Headless comes first, so its checks are done even if the second pass is skipped.
TEST_F(ShaderErrorWindow, AFailedBuildInTheDesignerOpensTheLogWindowWhereADisplayExists) {
  for (const bool Headless : {true, false}) {
    SCOPED_TRACE(Headless ? "headless" : "with a display");
    // Declared first and so destroyed last. It owns the log window, which goes with it, and a
    // later pass does not start with a shared window from this one.
    TApplication App;
    App.SetHeadless(Headless);
    if (!Headless && !App.VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
    // The source is given the bare address of this object, so it has to outlive Source; being
    // declared earlier and the explicit reset below ensure that.
    TBrokenBehaviour Broken;
    VexarisTest::TTextureContext C(4, 4);
    auto Source = std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
    Source->SetName("Skin");
    Source->AttachMaterialBehaviour(&Broken);
    Source->SetDesigning(true);
    TLogCapture Log;
    // Draws twice with the broken material, so the checks below also cover a repeated draw after
    // the failure.
    for (int Draw = 0; Draw < 2; ++Draw) {
      ASSERT_TRUE(C->BeginScene());
      Source->DefaultMaterial()->Apply(C.Context);
      C->EndScene();
    }
    // Put together from the component's name, its class in brackets and a fixed ending. The window
    // caption must equal it, and the log must contain it.
    const std::string Title = "Skin (TVexarisDefaultMaterialSource) - failed to compile shader ...";
    EXPECT_TRUE(Log.Contains(Title)) << "logged as before";
    TLoggingForm* Window = TLoggingForm::SharedForm();
    if (Headless) {
      EXPECT_EQ(Window, nullptr);
    } else {
      ASSERT_NE(Window, nullptr);
      EXPECT_EQ(Window->Caption(), Title);
      // The window shows the failure the log got.
      EXPECT_FALSE(Window->Memo()->Text().empty());
      // The log entry is the title, a colon and a space, then the memo's text, so both places must
      // carry the same message.
      EXPECT_TRUE(Log.Contains(Title + ": " + Window->Memo()->Text()));
      EXPECT_TRUE(Window->Visible());
      EXPECT_EQ(Window->Owner(), &App);
    }
    // Released while the context, the behaviour and the application still exist.
    Source.reset();
    glGetError();  // the failed build's error is the test's, not the next one's
  }
}

}  // namespace
}  // namespace Vexaris
