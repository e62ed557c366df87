/*
 * Builds two modal windows in code: a message box and a file chooser. Execute creates the
 * chooser's form, fills it through ListFolder and waits in ShowModal, while clicks either list
 * another folder or go through OpenClick to Accept, which stores the chosen paths before the form
 * is closed with mrOk. FEntries runs parallel to the rows of the file list, so the two must be
 * replaced together. The pointers to the form and its controls are set only while Execute runs.
 */
#include "ui/Dialogs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "rtl/Format.h"
#include "rtl/Log.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/StdCtrls.h"

namespace Vexaris {

namespace fs = std::filesystem;

namespace {

// Whether a person can see and answer a modal form.
bool CanAsk() { return Application && Application->VideoAvailable(); }

// The cast matters because tolower is undefined for negative values, which bytes above 127 can be
// where char is signed.
char Lower(char AChar) { return char(std::tolower(static_cast<unsigned char>(AChar))); }

// Owner and parent are separate because the chooser's buttons are owned by the form but sit in a
// panel inside it.
TButton* MakeButton(TComponent* AOwner, TFmxObject* AParent, const std::string& AName, const std::string& AText) {
  auto* B = new TButton(AOwner);
  B->SetName(AName);
  B->SetText(AText);
  B->SetParent(AParent);
  return B;
}

}  // namespace

// Without a display it logs the text and returns at once, so a caller is never left waiting for an
// answer nobody can give.
void ShowMessage(const std::string& AMessage) {
  if (!CanAsk()) {
    Log::d(AMessage);
    return;
  }
  const std::unique_ptr<TForm> Form = std::make_unique<TForm>(nullptr);
  Form->SetCaption(Application->MainForm() ? Application->MainForm()->Caption() : std::string());
  Form->SetBorderStyle(TFmxFormBorderStyle::Single);
  Form->SetPosition(TFormPosition::ScreenCenter);
  Form->SetClientSize(360, 140);
  auto* Text = new TLabel(Form.get());
  Text->SetName("MessageLabel");
  Text->SetText(AMessage);
  Text->SetAlign(TAlignLayout::Client);
  Text->Margins().SetRect(TRectF(12, 12, 12, 8));
  Text->SetParent(Form.get());
  TButton* OK = MakeButton(Form.get(), Form.get(), "OKButton", "OK");
  OK->SetModalResult(mrOk);
  OK->SetAlign(TAlignLayout::MostBottom);
  // Margins of 140 on both sides of a form 360 wide leave a button 80 wide in the middle.
  OK->Margins().SetRect(TRectF(140, 8, 140, 12));
  Form->ShowModal();
}

bool MatchesFileMask(const std::string& AName, const std::string& APattern) {
  // Iterative matching with one back-track point: linear in practice, never exponential.
  std::size_t N = 0, P = 0, Star = std::string::npos, Mark = 0;
  while (N < AName.size()) {
    if (P < APattern.size() && (APattern[P] == '?' || Lower(APattern[P]) == Lower(AName[N]))) {
      ++N;
      ++P;
    } else if (P < APattern.size() && APattern[P] == '*') {
      Star = P++;
      Mark = N;
    } else if (Star != std::string::npos) {
      // The last star takes in one more character and matching restarts behind it. For "a.txt.txt"
      // against "*.txt" the pattern runs out after the first ".txt" with characters left, so the
      // star grows until it covers "a.txt" and the second ".txt" matches to the end.
      P = Star + 1;
      N = ++Mark;
    } else {
      return false;
    }
  }
  while (P < APattern.size() && APattern[P] == '*') ++P;
  // The name is used up here, so whatever is left of the pattern fails: "a" does not match "a?".
  return P == APattern.size();
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

TOpenDialog::~TOpenDialog() {
  Destroying();
  delete FForm;
}

// Splits the filter at '|' into description and mask pairs, then the masks of one pair at ';'.
// "Text|*.txt;*.md|All|*.*" gives "*.txt" and "*.md" for the first pair and "*" for the second. An
// empty result means no restriction, and ListFolder shows every regular file that is not hidden.
std::vector<std::string> TOpenDialog::Patterns() const {
  std::vector<std::string> Parts;
  std::size_t Start = 0;
  while (Start <= FFilter.size() && !FFilter.empty()) {
    const std::size_t End = FFilter.find('|', Start);
    Parts.push_back(FFilter.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  // The combo box counts from 0 and FFilterIndex from 1; while the box exists, its choice decides.
  std::size_t Pair = std::size_t(FFilterCombo ? std::max(0, FFilterCombo->ItemIndex()) : std::max(0, FFilterIndex - 1));
  // A pair beyond the filter falls back to the first: pair 5 of a filter with 4 parts would need
  // part 11.
  if (2 * Pair + 1 >= Parts.size()) Pair = 0;
  std::vector<std::string> Result;
  if (Parts.size() < 2) return Result;
  const std::string& Masks = Parts[2 * Pair + 1];
  Start = 0;
  for (;;) {
    const std::size_t End = Masks.find(';', Start);
    std::string M = Masks.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    // For a mask of blanks only, the search finds nothing and the whole string is erased, so it is
    // skipped below.
    M.erase(0, M.find_first_not_of(' '));
    // Taken literally, "*.*" needs a dot and would hide names such as "Makefile".
    if (!M.empty()) Result.push_back(M == "*.*" ? "*" : M);
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Result;
}

void TOpenDialog::ListFolder(const std::string& AFolder) {
  std::error_code EC;
  fs::path Folder = fs::weakly_canonical(fs::absolute(fs::path(AFolder), EC), EC);
  // When the path cannot be resolved it is only tidied as text, so the dialog still has a folder
  // to show.
  if (EC) Folder = fs::path(AFolder).lexically_normal();
  FFolder = Folder.string();
  const std::vector<std::string> Masks = Patterns();
  std::vector<TEntry> Folders, Files;
  // The loop stops at the first read error and keeps what it has; a folder that cannot be opened
  // simply lists no entries of its own.
  for (fs::directory_iterator It(Folder, fs::directory_options::skip_permission_denied, EC), End; !EC && It != End;
       It.increment(EC)) {
    const std::string Name = It->path().filename().string();
    // Hidden entries stay hidden; a name is never more than one step below the folder.
    if (Name.empty() || Name[0] == '.' || Name.find('/') != std::string::npos) continue;
    // Kept apart from EC, which the loop tests: an entry whose type cannot be read, such as a
    // dangling link, is left out without ending the listing.
    std::error_code TypeError;
    if (It->is_directory(TypeError)) {
      // Folders are listed whatever the masks say, or there would be no way down to the matching
      // files.
      Folders.push_back({Name, true});
    } else if (It->is_regular_file(TypeError)) {
      const bool Shown = Masks.empty() || std::any_of(Masks.begin(), Masks.end(), [&](const std::string& M) {
                           return MatchesFileMask(Name, M);
                         });
      if (Shown) Files.push_back({Name, false});
    }
  }
  // Compares bytes, so upper case sorts before lower case: "Zoo" comes before "apple".
  auto ByName = [](const TEntry& A, const TEntry& B) { return A.Name < B.Name; };
  std::sort(Folders.begin(), Folders.end(), ByName);
  std::sort(Files.begin(), Files.end(), ByName);
  FEntries.clear();
  if (Folder.has_parent_path() && Folder != Folder.root_path()) FEntries.push_back({"..", true});
  FEntries.insert(FEntries.end(), Folders.begin(), Folders.end());
  FEntries.insert(FEntries.end(), Files.begin(), Files.end());
  if (!FForm) return;
  std::vector<std::string> Items;
  // The slash is for display only. FEntries keeps the bare name, which OpenClick compares with the
  // name box and joins to the folder.
  for (const TEntry& E : FEntries) Items.push_back(E.Folder && E.Name != ".." ? E.Name + "/" : E.Name);
  FFileList->SetItems(Items);
  FFolderLabel->SetText(FFolder);
  FFileNameEdit->SetText("");
}

void TOpenDialog::BuildForm() {
  FForm = new TForm(nullptr);
  FForm->SetCaption(FTitle.empty() ? std::string("Open") : FTitle);
  FForm->SetBorderStyle(TFmxFormBorderStyle::Sizeable);
  FForm->SetPosition(TFormPosition::ScreenCenter);
  FForm->SetClientSize(560, 420);

  FFolderLabel = new TLabel(FForm);
  FFolderLabel->SetName("FolderLabel");
  FFolderLabel->SetAlign(TAlignLayout::MostTop);
  FFolderLabel->SetHeight(24);
  FFolderLabel->Margins().SetRect(TRectF(8, 8, 8, 0));
  FFolderLabel->SetParent(FForm);

  auto* Buttons = new TControl(FForm);
  Buttons->SetAlign(TAlignLayout::MostBottom);
  Buttons->SetHeight(24);
  Buttons->Margins().SetRect(TRectF(8, 4, 8, 8));
  // The panel itself ignores the mouse, but its buttons are still found, since ControlAtPoint
  // searches the children first.
  Buttons->SetHitTest(false);
  Buttons->SetParent(FForm);
  FCancelButton = MakeButton(FForm, Buttons, "CancelButton", "Cancel");
  FCancelButton->SetModalResult(mrCancel);
  FOpenButton = MakeButton(FForm, Buttons, "OpenButton", "Open");
  // Unlike Cancel, this button has no modal result of its own: OpenClick closes the form only once
  // the paths are accepted.
  FOpenButton->SetOnClick([this](TObject*) { OpenClick(); });
  // The buttons keep to the right edge as the form is resized.
  auto PlaceButtons = [this, Buttons] {
    // In a panel 544 wide (560 less two margins of 8), Cancel spans 464 to 544 and Open 376 to
    // 456, with a gap of 8.
    FCancelButton->SetBounds(Buttons->Width() - 80, 0, 80, 24);
    FOpenButton->SetBounds(Buttons->Width() - 168, 0, 80, 24);
  };

  if (!FFilter.empty()) {
    FFilterCombo = new TComboBox(FForm);
    FFilterCombo->SetName("FilterCombo");
    FFilterCombo->SetAlign(TAlignLayout::Bottom);
    FFilterCombo->SetHeight(24);
    FFilterCombo->Margins().SetRect(TRectF(8, 4, 8, 0));
    std::vector<std::string> Descriptions;
    std::size_t Start = 0;
    // Takes every second part, so "Text|*.txt|All|*.*" yields "Text" and "All", and an item's
    // index is the pair number that Patterns looks up.
    for (bool Description = true;; Description = !Description) {
      const std::size_t End = FFilter.find('|', Start);
      if (Description) Descriptions.push_back(FFilter.substr(Start, End == std::string::npos ? End : End - Start));
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    FFilterCombo->SetItems(Descriptions);
    FFilterCombo->SetItemIndex(FFilterIndex >= 1 && FFilterIndex <= int(Descriptions.size()) ? FFilterIndex - 1 : 0);
    // Attached after the items and the index are set, so filling the box cannot start ListFolder,
    // which needs the label, name box and list; the latter two are made further down.
    FFilterCombo->SetOnChange([this](TObject*) { ListFolder(FFolder); });
  }

  FFileNameEdit = new TEdit(FForm);
  FFileNameEdit->SetName("FileNameEdit");
  FFileNameEdit->SetAlign(TAlignLayout::Bottom);
  FFileNameEdit->SetHeight(24);
  FFileNameEdit->Margins().SetRect(TRectF(8, 4, 8, 0));
  FFileNameEdit->SetOnChange([this](TObject*) { OpenClick(); });

  FFileList = new TListBox(FForm);
  FFileList->SetName("FileList");
  FFileList->SetAlign(TAlignLayout::Client);
  FFileList->Margins().SetRect(TRectF(8, 4, 8, 0));
  FFileList->SetMultiSelect(FOptions.Contains(TOpenOption::ofAllowMultiSelect));
  FFileList->SetOnClick([this](TObject*) {
    // The file clicked shows in the name box; a folder leaves it empty.
    const int I = FFileList->ItemIndex();
    const bool File = I >= 0 && I < int(FEntries.size()) && !FEntries[std::size_t(I)].Folder;
    // With multiple selection a click can also deselect the row, and then the name box is emptied.
    FFileNameEdit->SetText(File && FFileList->Selected(I) ? FEntries[std::size_t(I)].Name : std::string());
  });

  // A double click enters a folder or takes the file, as Open would.
  FFileList->SetOnDblClick([this](TObject*) {
    const int I = FFileList->ItemIndex();
    if (I >= 0 && I < int(FEntries.size()) && FEntries[std::size_t(I)].Folder)
      EnterFolder(FEntries[std::size_t(I)].Name);
    else
      OpenClick();
  });

  // Parented in the order the layout takes them: the list fills what the rows leave.
  FFileNameEdit->SetParent(FForm);
  if (FFilterCombo) FFilterCombo->SetParent(FForm);
  FFileList->SetParent(FForm);
  PlaceButtons();
  FForm->SetOnShow([PlaceButtons](TObject*) { PlaceButtons(); });
}

void TOpenDialog::EnterFolder(const std::string& AName) {
  // Normalising folds the ".." entry away, so from "/a/b" it leads to "/a".
  ListFolder((fs::path(FFolder) / AName).lexically_normal().string());
}

// All paths pass or none is taken: the first failure shows its message and returns before FFiles
// is touched, and the form stays open for another try.
bool TOpenDialog::Accept(const std::vector<std::string>& APaths) {
  std::vector<std::string> Files;
  for (const std::string& P : APaths) {
    std::error_code EC;
    const fs::path Path(P);
    // The overload with EC reports a missing or unreadable path as false instead of throwing.
    if (FOptions.Contains(TOpenOption::ofPathMustExist) && !fs::is_directory(Path.parent_path(), EC)) {
      ShowMessage(Format(SPathNotFound, {Path.parent_path().string()}));
      return false;
    }
    if (FOptions.Contains(TOpenOption::ofFileMustExist) && !fs::is_regular_file(Path, EC)) {
      ShowMessage(Format(SFileNotFound, {P}));
      return false;
    }
    Files.push_back(P);
  }
  if (Files.empty()) return false;
  FFiles = std::move(Files);
  FFileName = FFiles.front();
  return true;
}

void TOpenDialog::OpenClick() {
  const fs::path Folder(FFolder);
  const std::string Typed = FFileNameEdit->Text();
  const std::vector<int> Chosen = FFileList->SelectedIndexes();
  // The name box shows one name even when several rows are selected. If it matches a selected row,
  // the whole selection counts: with a.txt and b.txt selected and "b.txt" in the box, both are
  // returned. A name that matches none was typed and takes precedence over the list.
  const bool TypedIsChosen = std::any_of(Chosen.begin(), Chosen.end(), [&](int I) {
    return I < int(FEntries.size()) && FEntries[std::size_t(I)].Name == Typed;
  });
  std::vector<std::string> Paths;
  if (!Typed.empty() && !TypedIsChosen) {
    // Taken as typed: relative to the folder shown unless absolute; nothing is expanded.
    fs::path Path = (Folder / fs::path(Typed)).lexically_normal();
    std::error_code EC;
    if (fs::is_directory(Path, EC)) {
      ListFolder(Path.string());
      return;
    }
    // A default extension of "txt" or ".txt" turns "notes" into "notes.txt"; "notes.md" stays as
    // it is.
    if (!Path.has_extension() && !FDefaultExt.empty())
      Path += FDefaultExt.front() == '.' ? FDefaultExt : "." + FDefaultExt;
    Paths.push_back(Path.string());
  } else {
    for (int I : Chosen) {
      if (I >= int(FEntries.size())) continue;
      const TEntry& E = FEntries[std::size_t(I)];
      if (E.Folder) {
        // One folder chosen alone is entered.
        if (Chosen.size() == 1) EnterFolder(E.Name);
        // Folders in a larger selection are passed over. After EnterFolder, E must not be used,
        // because ListFolder has replaced FEntries.
        continue;
      }
      Paths.push_back((Folder / E.Name).string());
    }
  }
  if (!Paths.empty() && Accept(Paths)) FForm->SetModalResult(mrOk);
}

bool TOpenDialog::Execute() {
  if (FForm) return false;  // already running
  FFiles.clear();
  FFileName.clear();
  BuildForm();
  // Runs on every way out, including an exception. Resetting the pointers matters as much as
  // freeing the form: Execute takes a set FForm for a running dialog, and Patterns would read the
  // choice from a freed combo box.
  struct TFormGuard {
    TOpenDialog& Dialog;
    ~TFormGuard() {
      delete Dialog.FForm;
      Dialog.FForm = nullptr;
      Dialog.FFolderLabel = nullptr;
      Dialog.FFileList = nullptr;
      Dialog.FFileNameEdit = nullptr;
      Dialog.FFilterCombo = nullptr;
      Dialog.FOpenButton = nullptr;
      Dialog.FCancelButton = nullptr;
    }
  } Guard{*this};
  std::error_code EC;
  ListFolder(FInitialDir.empty() ? fs::current_path(EC).string() : FInitialDir);
  // The form has to close with mrOk and Accept must have stored files; otherwise both results are
  // cleared, so a failed call leaves no paths behind.
  const bool OK = FForm->ShowModal() == mrOk && !FFiles.empty();
  if (!OK) {
    FFiles.clear();
    FFileName.clear();
  }
  return OK;
}

}  // namespace Vexaris
