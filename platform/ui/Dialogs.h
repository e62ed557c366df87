#pragma once
// Stands in for the platform's message box and file-open dialog. Both are forms of this layer
// shown modally. The file dialog lists one folder at a time through the file system (no shell,
// no command runs): names picked from the list are joined to the folder shown, a typed path is
// taken as typed (relative to that folder), and nothing is expanded.
#include <string>
#include <vector>

#include "rtl/EnumSet.h"
#include "ui/Forms.h"

namespace Vexaris {

class TButton;
class TComboBox;
class TEdit;
class TLabel;
class TListBox;

// Shows AMessage with an OK button and waits for it. Where no one can answer (no application,
// headless, no display) the text goes to the log instead and the call returns at once.
void ShowMessage(const std::string& AMessage);

enum class TOpenOption : std::uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
VEXARIS_ENUM_NAMES(TOpenOption, "ofAllowMultiSelect", "ofPathMustExist", "ofFileMustExist");
using TOpenOptions = TEnumSet<TOpenOption, 3>;

// The texts the file dialog shows on its own.
inline constexpr const char* SFileNotFound = "File not found: %s";
inline constexpr const char* SPathNotFound = "Folder not found: %s";

class TOpenDialog : public TComponent {
public:
  explicit TOpenDialog(TComponent* AOwner);
  ~TOpenDialog() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  // Added to a typed name without extension (with or without its leading dot).
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& AValue) { FDefaultExt = AValue; }
  // "Description|*.a;*.b|Other|*.*": pairs of a description and name patterns (* and ?, case
  // ignored). Empty: every file.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& AValue) { FFilter = AValue; }
  // 1-based index of the pair in use.
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int AValue) { FFilterIndex = AValue; }
  // The folder listed first; empty: the current folder.
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& AValue) { FInitialDir = AValue; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions AValue) { FOptions = AValue; }

  // After Execute: the first file chosen, and all of them (absolute paths).
  const std::string& FileName() const { return FFileName; }
  const std::vector<std::string>& Files() const { return FFiles; }

  // Shows the dialog modally; true when files were chosen.
  bool Execute();

  // While Execute runs, the form's controls carry these names: "FolderLabel", "FileList",
  // "FileNameEdit", "FilterCombo" (with a filter), "OpenButton", "CancelButton".

private:
  struct TEntry {
    std::string Name;
    bool Folder = false;
  };
  void BuildForm();
  // Lists AFolder (an unreadable one lists as empty).
  void ListFolder(const std::string& AFolder);
  // Lists the entry AName of the folder shown ("..": the folder above).
  void EnterFolder(const std::string& AName);
  // The Open button: enters a folder, or takes the files chosen.
  void OpenClick();
  // True when the files could be taken (FFiles set).
  bool Accept(const std::vector<std::string>& APaths);
  std::vector<std::string> Patterns() const;

  std::string FTitle;
  std::string FDefaultExt;
  std::string FFilter;
  int FFilterIndex = 1;
  std::string FInitialDir;
  TOpenOptions FOptions;
  std::string FFileName;
  std::vector<std::string> FFiles;

  TForm* FForm = nullptr;
  TLabel* FFolderLabel = nullptr;
  TListBox* FFileList = nullptr;
  TEdit* FFileNameEdit = nullptr;
  TComboBox* FFilterCombo = nullptr;
  TButton* FOpenButton = nullptr;
  TButton* FCancelButton = nullptr;
  std::string FFolder;
  std::vector<TEntry> FEntries;
};

// Whether AName matches APattern (* any run, ? one character, ASCII case ignored).
bool MatchesFileMask(const std::string& AName, const std::string& APattern);

}  // namespace Vexaris
