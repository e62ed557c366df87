/*
 * Builds three windows: a log window, a modal progress window that runs a caller's step, and the
 * load-options dialog. At program start it also registers a handler that shows shader build errors
 * in the log window. The options dialog exchanges data through one static options record: Execute
 * fills it before building the form, the controls are initialised from it, and StoreChoices writes
 * the choices back after the modal loop. The log window is shared through a file-level pointer
 * when the caller asks for reuse.
 */
#include "models/Vexaris.Utils.Dialogs.h"

#include <memory>

#include "materials/Vexaris.Material.Default.h"
#include "rtl/Log.h"
#include "ui/Dialogs.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

namespace Vexaris {

namespace {

// Does not own the form: Open sets it for a reusable window and the form's destructor clears it,
// so it never points at a freed form.
TLoggingForm* GSharedLogForm = nullptr;

// The options while the load-options dialog runs.
TVexarisLoadOptions& DialogOptions() {
  // One record serves the whole process, so a form built without going through Execute shows
  // whatever the last run left here.
  static TVexarisLoadOptions Instance;
  return Instance;
}

// AOwner frees the control, while AParent decides where it is shown. A height of 0 leaves the
// control's own height alone, as client-aligned controls take the remaining space anyway.
template <class T>
T* MakeControl(TComponent* AOwner, TFmxObject* AParent, TAlignLayout AAlign, float AHeight, const TRectF& AMargins) {
  auto* C = new T(AOwner);
  C->SetAlign(AAlign);
  if (AHeight > 0) C->SetHeight(AHeight);
  C->Margins().SetRect(AMargins);
  C->SetParent(AParent);
  return C;
}

// The shader build error of the default material, where a display shows the window.
void ShowShaderError(const std::string& ATitle, const std::string& AMessage) {
  if (!DialogsCanShow()) return;
  try {
    // Asks for the reusable window, so a series of shader errors replaces the text of one window
    // instead of opening one for each error.
    TLoggingForm::Open(ATitle, AMessage, true);
  } catch (const std::exception& E) {
    // The error is logged already; a window that cannot open must not stop the draw.
    Log::d("<WARNING> No log window: %s", {std::string(E.what())});
  }
}

// Indexed by the item chosen in the texture combo box, so both lists must keep the same order and
// length. 0 stands for no limit.
constexpr int TextureLimitSizes[] = {0, 128, 256, 512, 1024, 2048, 4096};

}  // namespace

// ---- TLoggingForm ----

TLoggingForm::TLoggingForm(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(TFmxFormBorderStyle::SizeToolWin);
  SetClientSize(640, 280);
  SetPosition(TFormPosition::ScreenCenter);
  FMemo = MakeControl<TMemo>(this, this, TAlignLayout::Client, 0, TRectF(4, 4, 4, 4));
  FMemo->SetReadOnly(true);
  TTextSettings S = FMemo->TextSettings();
  S.FontFamily = "Consolas";
  S.FontSize = 10;
  FMemo->SetTextSettings(S);
  // A family or size still listed as styled would be taken from the style, and the font set above
  // would have no effect.
  FMemo->SetStyledSettings(FMemo->StyledSettings() - TStyledSettings{TStyledSetting::Family, TStyledSetting::Size});
  SetOnClose([this](TObject*, TCloseAction& AAction) {
    // FReuse is read at closing time because Open sets it only after construction. Hiding keeps
    // the shared form valid for the next Open; other log windows free themselves.
    AAction = FReuse ? TCloseAction::caHide : TCloseAction::caFree;
  });
}

TLoggingForm::~TLoggingForm() {
  // Windows opened without reuse also end here and must leave the shared pointer alone.
  if (GSharedLogForm == this) GSharedLogForm = nullptr;
}

TLoggingForm* TLoggingForm::SharedForm() { return GSharedLogForm; }

TLoggingForm* TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
  TLoggingForm* Form = AReuse ? GSharedLogForm : nullptr;
  if (!Form) {
    // Owned by the application so that no window outlives it.
    Form = new TLoggingForm(Application);
    Form->FReuse = AReuse;
    if (AReuse) GSharedLogForm = Form;
  }
  Form->SetCaption(ATitle);
  Form->FMemo->SetText(AMessage);
  // A reused window may still be scrolled down from its previous text.
  Form->FMemo->SetTopLine(0);
  Form->Show();
  Form->BringToFront();
  return Form;
}

// ---- TProgressForm ----

TProgressForm::TProgressForm(TComponent* AOwner) : TForm(AOwner) {
  SetClientSize(400, 168);
  SetBorderStyle(TFmxFormBorderStyle::Single);
  SetBorderIcons({});
  SetPosition(TFormPosition::ScreenCenter);
  FLabel = MakeControl<TLabel>(this, this, TAlignLayout::Client, 0, TRectF());
  TTextSettings S = FLabel->TextSettings();
  S.HorzAlign = TTextAlign::Center;
  S.VertAlign = TTextAlign::Center;
  FLabel->SetTextSettings(S);
  SetOnShow([this](TObject*) { DoOnShowProgress(); });
}

void TProgressForm::DoOnShowProgress() {
  // The form can be shown more than once; one timer is enough, and none is needed once the step
  // has run.
  if (FStepDone || FTimer) return;
  // The step waits on the main thread's timer: it runs inside the modal loop, and a form freed
  // first takes its timer with it, so the step never reaches a freed form.
  FTimer = new TTimer(this);
  FTimer->SetInterval(StepDelayMs);
  FTimer->SetOnTimer([this](TObject*) {
    // Stopped before the step runs, since a step or its error message that pumps messages would
    // let the timer fire again.
    FTimer->SetEnabled(false);
    RunStep();
  });
}

void TProgressForm::RunStep() {
  if (FStepDone) return;
  // Set before the call, so a nested call returns at once and a failed step is not repeated.
  FStepDone = true;
  if (FProc) {
    try {
      FProc(this);
    } catch (const std::exception& E) {
      // A std::exception ends here: it is logged and shown, and the caller of Open does not
      // receive it. The form then finishes as after a success.
      const std::string Text = std::string("<ERROR> ") + E.what();
      Log::d(Text);
      ShowMessage(Text);
    }
  }
  FLabel->SetText("Done");
  SetModalResult(mrOk);
}

void TProgressForm::Open(const std::string& AText, TProgressProc AProc) {
  const std::unique_ptr<TProgressForm> Form = std::make_unique<TProgressForm>(nullptr);
  Form->SetCaption(AText);
  Form->FLabel->SetText(AText);
  Form->FProc = std::move(AProc);
  Form->BringToFront();
  Form->ShowModal();
  // Closed before the step was due (or the application ended): the caller still gets its step.
  Form->RunStep();
}

// ---- TLoadOptionsForm ----

TLoadOptionsForm::TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Load Options ...");
  SetClientSize(640, 860);
  SetBorderStyle(TFmxFormBorderStyle::Single);
  SetBorderIcons({});
  SetPosition(TFormPosition::ScreenCenter);
  CreateControls();
  SetOnShow([](TObject*) {
    if (Application) Application->ProcessMessages();
  });
}

void TLoadOptionsForm::CreateControls() {
  const TVexarisLoadOptions& O = DialogOptions();
  using A = TAlignLayout;
  auto Group = [this](TFmxObject* AParent, A AAlign, float AHeight, const TRectF& AMargins, const char* AText) {
    auto* G = MakeControl<TGroupBox>(this, AParent, AAlign, AHeight, AMargins);
    G->SetText(AText);
    return G;
  };
  auto Check = [this](TFmxObject* AParent, A AAlign, const TRectF& AMargins, const char* AText, bool AValue) {
    auto* C = MakeControl<TCheckBox>(this, AParent, AAlign, 32, AMargins);
    C->SetText(AText);
    C->SetIsChecked(AValue);
    return C;
  };
  auto Button = [this](TFmxObject* AParent, A AAlign, const TRectF& AMargins, const char* AText) {
    auto* B = MakeControl<TButton>(this, AParent, AAlign, 32, AMargins);
    B->SetText(AText);
    return B;
  };

  FFileGroup = Group(this, A::MostTop, 80, TRectF(8, 8, 8, 8), "File");
  FFilename = MakeControl<TEdit>(this, FFileGroup, A::MostTop, 32, TRectF(8, 32, 8, 0));
  FFilename->SetReadOnly(true);
  FFilename->SetText(O.FileInfo.PathOrUID);

  FTexGroup = Group(this, A::Top, 80, TRectF(8, 8, 8, 8), "Textures");
  FTextureLimits = MakeControl<TComboBox>(this, FTexGroup, A::Top, 32, TRectF(8, 32, 8, 0));
  FTextureLimits->SetItems({"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
                            "2048 x 2048 px", "4096 x 4096 px"});
  FTextureLimits->SetItemIndex(0);

  FImportGroup = Group(this, A::Top, 128, TRectF(8, 8, 8, 8), "Import");
  FImportLights = Check(FImportGroup, A::MostTop, TRectF(8, 32, 8, 0), "Import Lights", O.ImportLights);
  FImportCameras = Check(FImportGroup, A::Top, TRectF(8, 8, 8, 0), "Import Cameras", O.ImportCameras);

  FAnimGroup = Group(this, A::Top, 420, TRectF(8, 8, 8, 8), "Animations");
  FImportAnims = Check(FAnimGroup, A::MostTop, TRectF(8, 32, 8, 0), "Import Animations", O.ImportAnimations);
  FCaching = MakeControl<TComboBox>(this, FAnimGroup, A::Top, 32, TRectF(8, 8, 8, 0));
  FCaching->SetItems({"No Caching", "All Attributes", "VertexPosition Only"});
  // AllAttributes wins if both flags are set. For example, AllAttributes with Compressed selects
  // item 1 and ticks the box below.
  FCaching->SetItemIndex(O.Caching.Contains(TAnimationCachingFlag::AllAttributes)    ? 1
                         : O.Caching.Contains(TAnimationCachingFlag::VertexPosition) ? 2
                                                                                     : 0);
  FCompressedCache = Check(FAnimGroup, A::Top, TRectF(8, 8, 8, 0), "Compressed Cache",
                           O.Caching.Contains(TAnimationCachingFlag::Compressed));
  FAnimSubGroup = Group(FAnimGroup, A::MostBottom, 256, TRectF(8, 8, 8, 8), "Additional Animations");
  FAnimationList = MakeControl<TListBox>(this, FAnimSubGroup, A::Client, 0, TRectF(8, 32, 8, 8));
  FRemAnimBtn = Button(FAnimSubGroup, A::Bottom, TRectF(8, 8, 8, 8), "Remove Animation");
  FRemAnimBtn->SetOnClick([this](TObject*) { RemoveAnimationClick(); });
  FAddAnimBtn = Button(FAnimSubGroup, A::Bottom, TRectF(8, 0, 8, 0), "Add Animation");
  FAddAnimBtn->SetOnClick([this](TObject*) { AddAnimationClick(); });

  FOKButton = Button(this, A::MostBottom, TRectF(8, 16, 8, 8), "OK");
  // The button only ends the modal loop; Execute collects the choices afterwards.
  FOKButton->SetModalResult(mrOk);
}

void TLoadOptionsForm::AddAnimationClick() {
  TOpenDialog Dialog(nullptr);
  Dialog.SetTitle("Select an animation file ...");
  Dialog.SetDefaultExt(".dae");
  Dialog.SetOptions({TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist});
  if (!Dialog.Execute()) return;
  for (const std::string& F : Dialog.Files()) FAnimationList->AddItem(F);
}

void TLoadOptionsForm::RemoveAnimationClick() {
  // The index is negative while nothing is selected.
  if (FAnimationList->ItemIndex() >= 0) FAnimationList->DeleteItem(FAnimationList->ItemIndex());
}

void TLoadOptionsForm::StoreChoices() {
  TVexarisLoadOptions& O = DialogOptions();
  const int Limit = FTextureLimits->ItemIndex();
  // An index outside the table falls back to 0, no limit. Item 3, "512 x 512 px", gives 512 and so
  // a limit of 512 by 512.
  const int Size = Limit >= 0 && Limit < int(std::size(TextureLimitSizes)) ? TextureLimitSizes[Limit] : 0;
  O.TextureLimits = TPoint(Size, Size);
  O.ImportLights = FImportLights->IsChecked();
  O.ImportCameras = FImportCameras->IsChecked();
  O.ImportAnimations = FImportAnims->IsChecked();
  switch (FCaching->ItemIndex()) {
    case 1:
      // The two attribute modes exclude each other, so choosing one removes the other; remaining
      // flags stay as they were.
      O.Caching.Include(TAnimationCachingFlag::AllAttributes).Exclude(TAnimationCachingFlag::VertexPosition);
      break;
    case 2:
      O.Caching.Include(TAnimationCachingFlag::VertexPosition).Exclude(TAnimationCachingFlag::AllAttributes);
      break;
    default:
      // Empties the whole set, including flags that have no control here. The compression box is
      // applied after the switch so that this reset cannot undo it.
      O.Caching = {};
      break;
  }
  if (FCompressedCache->IsChecked()) O.Caching.Include(TAnimationCachingFlag::Compressed);
  else O.Caching.Exclude(TAnimationCachingFlag::Compressed);
  // With animation import off, the list that came in with the options is kept.
  if (O.ImportAnimations) O.AdditionalAnimations = FAnimationList->Items();
  SetModalResult(mrOk);
}

TVexarisLoadOptions TLoadOptionsForm::Execute(const TVexarisLoadOptions& AOpts) {
  // Must come before the form is made, because its constructor reads these options into the
  // controls.
  DialogOptions() = AOpts;
  {
    const std::unique_ptr<TLoadOptionsForm> Form = std::make_unique<TLoadOptionsForm>(nullptr);
    Form->BringToFront();
    Form->ShowModal();
    // Runs whatever the modal result was, and while the form still exists, since it reads the
    // controls.
    Form->StoreChoices();
  }
  return DialogOptions();
}

// Tests Application first, so it can be called before an application object exists.
bool DialogsCanShow() { return Application && Application->VideoAvailable(); }

// Reached from the static initialiser and from the exported function below; a repeated call passes
// the same handler again.
void InitializeUtilsDialogsUnit() { SetVexarisShaderErrorProc(&ShowShaderError); }

namespace {
// The comma expression runs the registration during static initialisation; the constant itself is
// never read.
[[maybe_unused]] const bool GUnitInitialized = (InitializeUtilsDialogsUnit(), true);
}

}  // namespace Vexaris

// Referenced by the library's link options so the unit's initialisation is always linked in.
extern "C" void VexarisUtilsDialogsUnitInit() { Vexaris::InitializeUtilsDialogsUnit(); }
