#pragma once
// Stands in for the platform's application and forms. A form is an SDL2 window of its client
// size where a display exists, or an off-screen form without one (and always in headless mode).
// Either way its controls are painted in software into the form's bitmap, which a window then
// shows. The application loop takes SDL events (keyboard and mouse also go to the low-level
// hook source), runs queued main-thread calls and due timers, and paints forms that asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/EnumSet.h"
#include "ui/Bitmap.h"
#include "ui/Canvas.h"
#include "ui/Controls.h"

struct SDL_Window;
union SDL_Event;

namespace Vexaris {

class TApplication;

enum class TDeviceKind : std::uint8_t { Desktop, iPhone, iPad };
VEXARIS_ENUM_NAMES(TDeviceKind, "Desktop", "iPhone", "iPad");
using TDeviceKinds = TEnumSet<TDeviceKind, 3>;

// How a modal form ended: 0 while it runs.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// A form's frame: sizeable ones (and sizeable tool windows) can be resized by the user.
enum class TFmxFormBorderStyle : std::uint8_t { None, Single, Sizeable, ToolWindow, SizeToolWin };
VEXARIS_ENUM_NAMES(TFmxFormBorderStyle, "None", "Single", "Sizeable", "ToolWindow", "SizeToolWin");
enum class TBorderIcon : std::uint8_t { biSystemMenu, biMinimize, biMaximize };
VEXARIS_ENUM_NAMES(TBorderIcon, "biSystemMenu", "biMinimize", "biMaximize");
using TBorderIcons = TEnumSet<TBorderIcon, 3>;
// Where the window opens: at Left and Top, or centred on the screen.
enum class TFormPosition : std::uint8_t { Designed, ScreenCenter };
VEXARIS_ENUM_NAMES(TFormPosition, "Designed", "ScreenCenter");

// What closing does: nothing, hide the form, or free it once the current event is handled.
enum class TCloseAction : std::uint8_t { caNone, caHide, caFree };
using TCloseEvent = std::function<void(TObject* ASender, TCloseAction& AAction)>;

// The size and devices a form was designed for; kept for streaming, no effect on a desktop.
struct TFormFactor {
  int Width = 0;
  int Height = 0;
  TDeviceKinds Devices;
};

class TForm : public TFmxObject, public IRoot {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue);
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  void SetLeft(int AValue);
  void SetTop(int AValue);
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  // Clamped to 1..TBitmap::MaxSize; the window follows.
  void SetClientWidth(int AValue) { SetClientSize(AValue, FClientHeight); }
  void SetClientHeight(int AValue) { SetClientSize(FClientWidth, AValue); }
  void SetClientSize(int AWidth, int AHeight);
  // The window was resized from outside (by the user or the window manager): the form takes the
  // new client size, lays out its controls again and repaints.
  void WindowResized(int AWidth, int AHeight);
  // The background painted under the controls.
  TAlphaColor Fill() const { return FFill; }
  void SetFill(TAlphaColor AValue);

  TFormFactor& FormFactor() { return FFormFactor; }

  // Device pixels per unit of the form's coordinates; the form's own picture stays in its units,
  // while controls that render at device pixels (a viewport with HighRes) use the scale. A
  // change other than to the same value sends TScaleChangedMessage; values that are not finite
  // and positive are refused with EArgumentOutOfRangeException.
  float SceneScale() const override { return FSceneScale; }
  void SetSceneScale(float AValue);

  const TNotifyEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TNotifyEvent AValue) { FOnCreate = std::move(AValue); }
  // Runs each time the form is shown.
  const TNotifyEvent& OnShow() const { return FOnShow; }
  void SetOnShow(TNotifyEvent AValue) { FOnShow = std::move(AValue); }
  // Decides what Close does (the action starts as caHide).
  const TCloseEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TCloseEvent AValue) { FOnClose = std::move(AValue); }

  // Set before the window opens (a window open already follows the resizing flag and position).
  TFmxFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFmxFormBorderStyle AValue);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons AValue) { FBorderIcons = AValue; }
  TFormPosition Position() const { return FPosition; }
  void SetPosition(TFormPosition AValue) { FPosition = AValue; }

  // Showing opens the window (unless the application is headless or no display exists).
  void Show();
  void Hide();
  bool Visible() const { return FVisible; }
  // Raises the window above the others.
  void BringToFront();
  // Asks OnClose what to do; a modal form ends its loop with mrCancel instead (unless a result
  // is set already). Closing the main form ends the application loop.
  void Close();
  // Frees the form once the current event is handled (from the main-thread queue).
  void Release();

  // Shows the form and handles messages until ModalResult is set (a button with a modal result,
  // Close, or code); then hides it and returns the result. While it runs only the topmost
  // modal form takes mouse and keyboard input. A form freed meanwhile gives mrCancel.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
  bool IsModal() const { return FModal; }
  // The topmost form in ShowModal, nullptr when none.
  static TForm* TopModalForm();
  // True while the form shows in a real window.
  bool HasWindow() const { return FWindow != nullptr; }
  std::uint32_t WindowID() const;

  // Asks for a paint; the application loop paints (and shows) the form then.
  void Invalidate();
  bool NeedsPaint() const { return FNeedsPaint; }
  // Paints the form into its bitmap now and shows it in the window.
  void PaintForm();
  // The form's picture as last painted (ClientWidth x ClientHeight).
  const TBitmap& Bitmap() const { return Picture(); }
  TCanvas& Canvas() { return PictureCanvas(); }

  // Mouse input in client coordinates (from the window, or injected by tests): goes to the
  // control under the pointer; the control pressed keeps the mouse until release.
  void MouseDown(TMouseButton AButton, float AX, float AY);
  void MouseUp(TMouseButton AButton, float AX, float AY);
  void MouseMove(float AX, float AY);
  // At the last mouse position.
  void MouseWheel(float ADelta);
  // A double click at the point (sent after the second press and release).
  void DblClick(float AX, float AY);
  // Keyboard input (from the window, or injected by tests): goes to the focused control; an
  // unused Escape ends a modal form with mrCancel.
  void KeyDown(std::uint8_t AKey);
  void TextInput(const std::string& AText);

  // A drop-down shown above the other controls; a press outside it closes it (hides it) and
  // goes no further.
  void SetPopup(TControl* APopup);
  TControl* Popup() const { return FPopup; }

  // Lays out the aligned controls in the client area; waits while the form is being read.
  void Realign();

  // Called once the form is made and its reference set: runs OnCreate.
  virtual void DoCreate();

  TCanvas* RootCanvas() override { return &PictureCanvas(); }
  void InvalidateRoot() override { Invalidate(); }
  void RealignRoot() override { Realign(); }
  void FocusControl(TControl* AControl) override;
  TControl* FocusedControl() const override { return FFocused; }

protected:
  // Lays out once when reading ends.
  void Loaded() override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The controls it captures, focuses or shows as popup are linked (FreeNotification).
  bool HearsOwner() const override { return typeid(*this) != typeid(TForm); }

private:
  friend class TApplication;
  void CreateWindow();
  // Takes the clamped size for the form and its picture; false when nothing changed.
  bool ApplyClientSize(int AWidth, int AHeight);
  void DestroyWindow();
  void Present();
  void SetCaptured(TControl* AControl);
  // Holds AControl in ASlot with a free notification.
  void Track(TControl*& ASlot, TControl* AControl);
  // False while another form is modal above this one.
  bool TakesInput() const;
  // The picture and its canvas, made at the client size on first use: a form that is never
  // painted (one only read from a stream, say) never fills a picture.
  TBitmap& Picture() const;
  TCanvas& PictureCanvas() const;

  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  std::string FCaption;
  int FLeft = 0;
  int FTop = 0;
  int FClientWidth = 640;
  int FClientHeight = 480;
  TAlphaColor FFill = 0xFFFFFFFF;
  TFormFactor FFormFactor;
  float FSceneScale = 1.0f;
  TNotifyEvent FOnCreate;
  TNotifyEvent FOnShow;
  TCloseEvent FOnClose;
  TFmxFormBorderStyle FBorderStyle = TFmxFormBorderStyle::Sizeable;
  TBorderIcons FBorderIcons = {TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
  TFormPosition FPosition = TFormPosition::Designed;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FVisible = false;
  bool FNeedsPaint = true;
  bool FPainting = false;
  bool FAligning = false;
  mutable bool FPictureMade = false;
  mutable TBitmap FBitmap;
  mutable TCanvas FCanvas{FBitmap};
  SDL_Window* FWindow = nullptr;
  TControl* FCaptured = nullptr;
  TControl* FFocused = nullptr;
  TControl* FPopup = nullptr;
  TPointF FMousePos;
};

class TApplication : public TComponent {
public:
  // The new application becomes the global Application (one at a time).
  explicit TApplication(TComponent* AOwner = nullptr);
  ~TApplication() override;

  void Initialize() {}
  // Makes a form of class T owned by the application, sets AReference, then runs its OnCreate.
  // The first form made is the main form.
  template <class T>
  void CreateForm(T*& AReference) {
    AReference = new T(this);
    if (!FMainForm) FMainForm = AReference;
    AReference->DoCreate();
  }
  TForm* MainForm() const { return FMainForm; }

  // Headless: forms never open windows (set before showing any).
  bool Headless() const { return FHeadless; }
  void SetHeadless(bool AValue) { FHeadless = AValue; }

  // Shows the main form and runs the loop until Terminate (or the main form closes).
  void Run();
  // Handles everything pending (events, queued calls, due timers, running animations, paints)
  // without waiting.
  void ProcessMessages();
  // Waits up to AMaxWaitMs for something to do (less when a timer falls due), then
  // ProcessMessages.
  void HandleMessage(std::uint32_t AMaxWaitMs = 10);
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  // Opens SDL's video for windows; False when no display exists (or headless).
  bool VideoAvailable();

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  void DispatchEvent(const SDL_Event& AEvent);
  void PaintForms();

  TForm* FMainForm = nullptr;
  bool FHeadless = false;
  bool FTerminated = false;
  bool FProcessing = false;
  int FVideo = -1;  // -1 not tried, 0 none, 1 open
};

// The running application, nullptr when none exists.
extern TApplication* Application;

}  // namespace Vexaris
