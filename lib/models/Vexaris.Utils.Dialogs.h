#pragma once
// The framework's three small forms, built in code: a log window that shows a text, a progress
// window that runs one step modally under a short message, and the dialog that edits a model's
// load options. The log window also shows the default material's shader build errors where a
// display exists (this unit installs itself for that when it initialises).
#include <functional>
#include <string>

#include "definitions/Vexaris.DefTypes.h"
#include "ui/Forms.h"

namespace Vexaris {

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TGroupBox;
class TLabel;
class TListBox;
class TMemo;
class TTimer;

class TLoggingForm : public TForm {
public:
  explicit TLoggingForm(TComponent* AOwner);
  ~TLoggingForm() override;

  // Shows AMessage under the caption ATitle (not modal). With AReuse one shared window takes
  // every such call; without, each call gets a window of its own that frees itself when closed.
  // The windows are owned by the application while one exists.
  static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
  // The shared window, nullptr until the first call with AReuse (and after it is freed).
  static TLoggingForm* SharedForm();

  TMemo* Memo() const { return FMemo; }

private:
  TMemo* FMemo = nullptr;
  bool FReuse = false;
};

class TProgressForm : public TForm {
public:
  using TProgressProc = std::function<void(TProgressForm* AForm)>;
  // The wait before the step runs.
  static constexpr std::uint32_t StepDelayMs = 1000;

  explicit TProgressForm(TComponent* AOwner);

  // Shows AText modally, runs AProc on the main thread StepDelayMs after the window shows,
  // then closes. An exception of AProc is logged and shown as "<ERROR> " and its message. The
  // step runs once even when the window is closed before it is due.
  static void Open(const std::string& AText, TProgressProc AProc);

  TLabel* Label() const { return FLabel; }

protected:
  // Arms the step when the form shows.
  void DoOnShowProgress();

private:
  void RunStep();

  TLabel* FLabel = nullptr;
  TProgressProc FProc;
  TTimer* FTimer = nullptr;
  bool FStepDone = false;
};

class TLoadOptionsForm : public TForm {
public:
  explicit TLoadOptionsForm(TComponent* AOwner);

  // Shows the options of AOpts modally and returns them with the choices made (whether the
  // form was closed with OK or otherwise).
  static TVexarisLoadOptions Execute(const TVexarisLoadOptions& AOpts);

  TGroupBox* FFileGroup = nullptr;
  TEdit* FFilename = nullptr;
  TGroupBox* FImportGroup = nullptr;
  TCheckBox* FImportLights = nullptr;
  TCheckBox* FImportCameras = nullptr;
  TGroupBox* FTexGroup = nullptr;
  TComboBox* FTextureLimits = nullptr;
  TGroupBox* FAnimGroup = nullptr;
  TCheckBox* FImportAnims = nullptr;
  TComboBox* FCaching = nullptr;
  TCheckBox* FCompressedCache = nullptr;
  TGroupBox* FAnimSubGroup = nullptr;
  TListBox* FAnimationList = nullptr;
  TButton* FRemAnimBtn = nullptr;
  TButton* FAddAnimBtn = nullptr;
  TButton* FOKButton = nullptr;

private:
  // Builds the controls from the class-wide options.
  void CreateControls();
  // Writes the choices into the class-wide options.
  void StoreChoices();
  void AddAnimationClick();
  void RemoveAnimationClick();
};

// Whether these windows can show and someone answer them: an application with a display.
bool DialogsCanShow();

// Installs the log window as the default material's shader-error window.
void InitializeUtilsDialogsUnit();

}  // namespace Vexaris
