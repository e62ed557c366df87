/*
 * Implements forms as software-drawn pictures shown through SDL windows, and the application loop
 * that drives them. SDL events are matched to a live form by window id, and the form passes mouse
 * and keyboard input on to its controls. Changes only mark a form for painting; the loop draws
 * marked visible forms into their bitmap at the end of a pass and copies that to the window.
 * Without a display the same path runs off-screen. Handlers may free the form that called them, so
 * code touching a form after a handler first checks that it still exists. All of it belongs to the
 * main thread.
 */
#include "ui/Forms.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>
#include <vector>

#include "os/SDLInput.h"
#include "os/VirtualKeys.h"
#include "os/XKeyCapture.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "rtl/WorkCount.h"
#include "ui/Animations.h"
#include "ui/Messaging.h"
#include "ui/Timer.h"

namespace Vexaris {

// Set by the TApplication constructor and cleared at the end of its destructor. Forms can exist
// without an application, so they test it for null before use.
TApplication* Application = nullptr;

namespace {

// Every live form in the order made, for the loop's event routing and painting (main thread
// only). Asking whether a form lives and taking one out cost the same however many there are,
// in whatever order they are freed.
class TLiveForms {
public:
  // Expects a form once, from its constructor: a second Add would leave an extra entry in FOrder
  // that FAt does not know.
  void Add(TForm* AForm) { FAt.emplace(AForm, FOrder.insert(FOrder.end(), AForm)); }
  // List iterators stay valid while other entries come and go, so the stored one erases the form
  // without a search. An unknown form is ignored.
  void Remove(const TForm* AForm) {
    WorkCount::Add(WorkCount::TWork::Comparisons);
    if (const auto It = FAt.find(AForm); It != FAt.end()) {
      FOrder.erase(It->second);
      FAt.erase(It);
    }
  }
  // Looks up the address without touching the form, so a pointer to a form already freed may be
  // asked about.
  bool Contains(const TForm* AForm) const {
    WorkCount::Add(WorkCount::TWork::Comparisons);
    return FAt.contains(AForm);
  }
  const std::list<TForm*>& InOrder() const { return FOrder; }

private:
  std::list<TForm*> FOrder;
  std::unordered_map<const TForm*, std::list<TForm*>::iterator> FAt;
};

TLiveForms& Forms() {
  static TLiveForms Instance;
  return Instance;
}

// The forms in ShowModal, innermost last (main thread only).
std::vector<TForm*>& ModalStack() {
  static std::vector<TForm*> Instance;
  return Instance;
}

bool IsLiveForm(const TForm* AForm) { return Forms().Contains(AForm); }

// Null when no live form has the window, as for an event still queued after its window was
// destroyed; DispatchEvent then drops the event.
TForm* FormOfWindow(std::uint32_t AWindowID) {
  for (TForm* F : Forms().InOrder())
    if (F->HasWindow() && F->WindowID() == AWindowID) return F;
  return nullptr;
}

// Anything that is not right or middle, extra side buttons included, counts as left.
TMouseButton ButtonOf(std::uint8_t AButton) {
  switch (AButton) {
    case SDL_BUTTON_RIGHT: return TMouseButton::mbRight;
    case SDL_BUTTON_MIDDLE: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
  }
}

// Clears the flag on every way out of the scope, exceptions too. It sets false rather than the
// earlier value, so a caller must return first if the flag is already set.
struct TFlagGuard {
  bool& Flag;
  explicit TFlagGuard(bool& AFlag) : Flag(AFlag) { Flag = true; }
  ~TFlagGuard() { Flag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;
};

}  // namespace

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TFmxObject(AOwner) {
  Forms().Add(this);
}

TForm::~TForm() {
  *FAlive = false;
  // Comes before the children are deleted: each one leaving calls Realign, which does nothing for
  // a form in csDestroying.
  Destroying();
  SetCaptured(nullptr);
  Track(FFocused, nullptr);
  Track(FPopup, nullptr);
  TThread::RemoveQueuedEvents(this);
  // A form freed while modal must leave the stack, or TakesInput would go on refusing input to the
  // other forms because of it.
  std::erase(ModalStack(), this);
  // The controls go while the form is still whole: they may ask for it on their way out.
  DeleteChildren();
  Forms().Remove(this);
  DestroyWindow();
}

void TForm::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  if (FWindow) SDL_SetWindowTitle(FWindow, FCaption.c_str());
}

void TForm::SetLeft(int AValue) {
  FLeft = AValue;
  if (FWindow) SDL_SetWindowPosition(FWindow, FLeft, FTop);
}

void TForm::SetTop(int AValue) {
  FTop = AValue;
  if (FWindow) SDL_SetWindowPosition(FWindow, FLeft, FTop);
}

// Resizing the window makes SDL report a size change, which comes back through WindowResized. The
// size then equals the stored one, so ApplyClientSize returns false and the round ends there.
void TForm::SetClientSize(int AWidth, int AHeight) {
  if (!ApplyClientSize(AWidth, AHeight)) return;
  if (FWindow) SDL_SetWindowSize(FWindow, FClientWidth, FClientHeight);
  Realign();
  Invalidate();
}

// Stores the size and returns whether it changed. Each side is held between 1 and
// TBitmap::MaxSize, so a width of 0 becomes 1. The bitmap is resized only if it is already in use;
// otherwise Picture sizes it later.
bool TForm::ApplyClientSize(int AWidth, int AHeight) {
  const int W = std::clamp(AWidth, 1, TBitmap::MaxSize), H = std::clamp(AHeight, 1, TBitmap::MaxSize);
  if (W == FClientWidth && H == FClientHeight) return false;
  FClientWidth = W;
  FClientHeight = H;
  if (FPictureMade) FBitmap.SetSize(W, H);
  return true;
}

// The bitmap gets its size on first use, so a form that is never drawn does not pay for one. From
// then on ApplyClientSize keeps it in step with the client size.
TBitmap& TForm::Picture() const {
  if (!FPictureMade) {
    FBitmap.SetSize(FClientWidth, FClientHeight);
    FCanvas.ResetClipRect();
    FPictureMade = true;
  }
  return FBitmap;
}

TCanvas& TForm::PictureCanvas() const {
  Picture();
  return FCanvas;
}

void TForm::WindowResized(int AWidth, int AHeight) {
  // The window has its size already (a user's drag, a maximise, full screen): the form follows
  // without sizing the window back.
  if (!ApplyClientSize(AWidth, AHeight)) return;
  Realign();
  Invalidate();
}

void TForm::SetSceneScale(float AValue) {
  // NaN compares false with everything, so "<= 0" alone would let it through; isfinite stops it
  // and infinity. The check comes before any change, so a refused value leaves the old scale.
  if (!std::isfinite(AValue) || AValue <= 0) throw EArgumentOutOfRangeException("scene scale must be positive");
  if (AValue == FSceneScale) return;
  FSceneScale = AValue;
  // Sent after the field is set, so a receiver that asks the form gets the new scale.
  TMessageManager::DefaultManager().SendMessage(this, TScaleChangedMessage());
  Invalidate();
}

void TForm::SetFill(TAlphaColor AValue) {
  FFill = AValue;
  Invalidate();
}

void TForm::SetBorderStyle(TFmxFormBorderStyle AValue) {
  FBorderStyle = AValue;
  if (FWindow)
    SDL_SetWindowResizable(FWindow, AValue == TFmxFormBorderStyle::Sizeable || AValue == TFmxFormBorderStyle::SizeToolWin
                                        ? SDL_TRUE
                                        : SDL_FALSE);
}

// A form already visible is left alone and FOnShow is not called again. Visible does not imply a
// window: without a display the form is still shown, but off-screen. The handler comes last, so
// nothing here touches the form after it.
void TForm::Show() {
  if (FVisible) return;
  FVisible = true;
  CreateWindow();
  Invalidate();
  if (FOnShow) FOnShow(this);
}

void TForm::BringToFront() {
  if (FWindow) SDL_RaiseWindow(FWindow);
}

// The window is destroyed, not just hidden; the next Show makes a new one from the stored caption,
// position, size and border style.
void TForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  DestroyWindow();
}

// A modal form only gets a result here, and one already set is kept; the loop in ShowModal sees it
// and hides the form. Otherwise FOnClose may change the action: caNone keeps the form open, and
// caFree hides it now and frees it later. Closing the main form also ends the application.
void TForm::Close() {
  if (FModal) {
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return;
  }
  TCloseAction Action = TCloseAction::caHide;
  const std::weak_ptr<bool> Alive = FAlive;
  if (FOnClose) FOnClose(this, Action);
  if (Alive.expired() || Action == TCloseAction::caNone) return;
  Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
  if (Action == TCloseAction::caFree) Release();
}

// The delete waits until queued calls are run, so a handler of the form can call this and still
// return into a living object.
void TForm::Release() {
  // Queued with the form as owner: a form freed earlier drops the call in its destructor.
  TThread::ForceQueue(this, [this] { delete this; });
}

TForm* TForm::TopModalForm() { return ModalStack().empty() ? nullptr : ModalStack().back(); }

// With no modal form every form takes input. If A is shown modally and then B, only B does, until
// B leaves and A is on top again.
bool TForm::TakesInput() const {
  const TForm* Top = TopModalForm();
  return !Top || Top == this;
}

// Runs a message loop of its own until FModalResult is set, so the caller waits while the program
// goes on working. Calls may nest, each with its own loop. A form freed during the loop gives
// mrCancel, and no member is read after that.
TModalResult TForm::ShowModal() {
  const std::weak_ptr<bool> Alive = FAlive;
  FModalResult = mrNone;
  FModal = true;
  ModalStack().push_back(this);
  // Shared by the normal and the failing way out. The form is erased by value, as it need not be
  // the last on the stack.
  auto Leave = [&] {
    if (Alive.expired()) return;
    std::erase(ModalStack(), this);
    FModal = false;
    Hide();
  };
  try {
    Show();
    while (!Alive.expired() && FModalResult == mrNone) {
      if (Application) {
        // Ends each nested modal loop in turn, so control can get back to TApplication::Run.
        if (Application->Terminated()) {
          FModalResult = mrCancel;
          break;
        }
        try {
          Application->HandleMessage();
        } catch (const std::exception& E) {
          // As the application loop does: report and keep the form running.
          if (!dynamic_cast<const EAbort*>(&E)) Log::d("<ERROR> %s", {std::string(E.what())});
        }
      } else {
        // No application: queued calls and timers still run, so the form can be answered.
        const std::int64_t Next = TTimer::MillisecondsToNextTimer();
        // Waits for queued calls until the next timer is due, but at most 10 ms: 3 ms to go waits
        // 3, 250 waits 10, and a negative value, meaning no timer, waits 10.
        TThread::CheckSynchronize(std::uint32_t(Next >= 0 ? std::min<std::int64_t>(Next, 10) : 10));
        TTimer::ProcessTimers();
      }
    }
  } catch (...) {
    Leave();
    throw;
  }
  if (Alive.expired()) return mrCancel;
  Leave();
  return FModalResult;
}

std::uint32_t TForm::WindowID() const { return FWindow ? SDL_GetWindowID(FWindow) : 0; }

// Does nothing when there is a window already, no application or no display. If SDL cannot make
// the window, the form goes on off-screen.
void TForm::CreateWindow() {
  if (FWindow || !Application || !Application->VideoAvailable()) return;
  FWindow = SDL_CreateWindow(FCaption.c_str(), FLeft, FTop, FClientWidth, FClientHeight,
                             SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (FWindow) {
    const bool Sizeable = FBorderStyle == TFmxFormBorderStyle::Sizeable || FBorderStyle == TFmxFormBorderStyle::SizeToolWin;
    SDL_SetWindowResizable(FWindow, Sizeable ? SDL_TRUE : SDL_FALSE);
    if (FBorderStyle == TFmxFormBorderStyle::None) SDL_SetWindowBordered(FWindow, SDL_FALSE);
    // Centres the window only; FLeft and FTop keep their values.
    if (FPosition == TFormPosition::ScreenCenter)
      SDL_SetWindowPosition(FWindow, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  if (!FWindow) Log::d("<WARNING> No window for the form, it stays off-screen: %s", {std::string(SDL_GetError())});
  StartXKeyCapture(FWindow);
}

void TForm::DestroyWindow() {
  if (!FWindow) return;
  // Key capture is given the window, so it must stop before SDL destroys it.
  StopXKeyCapture(FWindow);
  SDL_DestroyWindow(FWindow);
  FWindow = nullptr;
}

// Only sets a flag, so any number of calls before the next pass cost one paint. HandleMessage does
// not wait while a visible form has it set.
void TForm::Invalidate() { FNeedsPaint = true; }

void TForm::PaintForm() {
  // Refuses a paint started from inside a paint of the same form.
  if (FPainting || !PictureCanvas().BeginScene()) return;
  FPainting = true;
  // Cleared before drawing, so an Invalidate made by a paint handler survives and brings another
  // paint.
  FNeedsPaint = false;
  // A paint handler that frees the form leaves nothing to finish.
  const std::weak_ptr<bool> Alive = FAlive;
  // Must also run when painting throws: with FPainting left set the form would never paint again.
  // Returns false when the form is gone, and then Present is skipped.
  auto Finish = [&] {
    if (Alive.expired()) return false;
    FCanvas.EndScene();
    FPainting = false;
    return true;
  };
  try {
    FCanvas.Clear(FFill);
    PaintControls(this, FCanvas, TPointF());
  } catch (...) {
    Finish();
    throw;
  }
  if (Finish()) Present();
}

void TForm::Present() {
  if (!FWindow) return;
  // Asked for on every call, because SDL makes the old surface invalid when the window is resized.
  SDL_Surface* Target = SDL_GetWindowSurface(FWindow);
  if (!Target) return;
  // Wraps the bitmap's own memory without copying, so it is freed again before the bitmap can be
  // resized.
  SDL_Surface* Source = SDL_CreateRGBSurfaceWithFormatFrom(FBitmap.Bits(), FBitmap.Width(), FBitmap.Height(), 32,
                                                           int(FBitmap.BytesPerLine()), SDL_PIXELFORMAT_ARGB8888);
  if (!Source) return;
  // Pixels are copied as they are; blending would mix translucent ones with what the window showed
  // before.
  SDL_SetSurfaceBlendMode(Source, SDL_BLENDMODE_NONE);
  SDL_BlitSurface(Source, nullptr, Target, nullptr);
  SDL_FreeSurface(Source);
  SDL_UpdateWindowSurface(FWindow);
}

void TForm::SetCaptured(TControl* AControl) { Track(FCaptured, AControl); }

// Changes one of the three slots and keeps the free notification in step. If a control is both
// captured and focused, clearing FCaptured keeps the notification because FFocused still holds the
// control; clearing FFocused then removes it.
void TForm::Track(TControl*& ASlot, TControl* AControl) {
  if (ASlot == AControl) return;
  TControl* Old = ASlot;
  ASlot = AControl;
  // One notification serves several slots: only drop it when no slot holds the control.
  if (Old && Old != FCaptured && Old != FFocused && Old != FPopup) RemoveFreeNotification(Old);
  if (AControl) FreeNotification(AControl);
}

// A control being freed may sit in several slots, so each is checked and cleared, leaving no
// dangling pointer.
void TForm::Notification(TComponent* AComponent, TOperation AOperation) {
  TFmxObject::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FCaptured) FCaptured = nullptr;
  if (AComponent == FFocused) FFocused = nullptr;
  if (AComponent == FPopup) FPopup = nullptr;
}

// Null takes the focus away; a control that is not in this form is refused. The slot changes
// before the repaints, so both controls are drawn with the new state.
void TForm::FocusControl(TControl* AControl) {
  if (AControl && AControl->Root() != this) return;
  TControl* Old = FFocused;
  Track(FFocused, AControl);
  if (Old != AControl) {
    if (Old) Old->Repaint();
    if (AControl) AControl->Repaint();
  }
}

// A form has one popup at a time: the one before is hidden first. Setting the same popup again
// does not hide it.
void TForm::SetPopup(TControl* APopup) {
  if (FPopup && FPopup != APopup) FPopup->SetVisible(false);
  Track(FPopup, APopup);
}

void TForm::MouseDown(TMouseButton AButton, float AX, float AY) {
  if (!TakesInput()) return;
  FMousePos = TPointF(AX, AY);
  TControl* C = ControlAtPoint(this, TPointF(AX, AY));
  if (FPopup) {
    bool Inside = false;
    // Walks up from the control hit, so a press on anything inside the popup counts as inside. A
    // press elsewhere, or on no control, only closes the popup and goes no further.
    for (TControl* P = C; P && !Inside; P = P->ParentControl()) Inside = P == FPopup;
    if (!Inside) {
      SetPopup(nullptr);
      return;
    }
  }
  if (!C || !C->AbsoluteEnabled()) return;
  if (C->CanFocus()) FocusControl(C);
  // From here moves and the left release go to this control even outside its bounds. Focus and
  // capture are set before the control's handler, as the handler may free the form.
  if (AButton == TMouseButton::mbLeft) SetCaptured(C);
  const TPointF P = C->AbsoluteToLocal(TPointF(AX, AY));
  C->MouseDown(AButton, P.X, P.Y);
}

void TForm::MouseUp(TMouseButton AButton, float AX, float AY) {
  if (!TakesInput()) return;
  FMousePos = TPointF(AX, AY);
  TControl* C = nullptr;
  // Only a left release ends the capture. Another button released meanwhile goes to the control
  // under the pointer.
  if (AButton == TMouseButton::mbLeft && FCaptured) {
    C = FCaptured;
    SetCaptured(nullptr);
    // Moved out of this form since the press.
    if (C->Root() != this) return;
  } else {
    C = ControlAtPoint(this, TPointF(AX, AY));
  }
  if (!C || !C->AbsoluteEnabled()) return;
  const TPointF P = C->AbsoluteToLocal(TPointF(AX, AY));
  C->MouseUp(AButton, P.X, P.Y);
}

void TForm::MouseMove(float AX, float AY) {
  // Kept even while a modal form blocks input: MouseWheel gets no position and uses this one,
  // which is then right once the modal form is gone.
  FMousePos = TPointF(AX, AY);
  if (!TakesInput()) return;
  TControl* C = FCaptured ? FCaptured : ControlAtPoint(this, TPointF(AX, AY));
  if (!C || C->Root() != this) return;
  const TPointF P = C->AbsoluteToLocal(TPointF(AX, AY));
  C->MouseMove(P.X, P.Y);
}

void TForm::DblClick(float AX, float AY) {
  if (!TakesInput()) return;
  TControl* C = ControlAtPoint(this, TPointF(AX, AY));
  if (C && C->AbsoluteEnabled()) C->DblClick();
}

void TForm::MouseWheel(float ADelta) {
  if (!TakesInput()) return;
  // The innermost control that scrolls takes the turn.
  for (TControl* C = ControlAtPoint(this, FMousePos); C; C = C->ParentControl())
    if (C->AbsoluteEnabled() && C->MouseWheel(ADelta)) return;
}

void TForm::KeyDown(std::uint8_t AKey) {
  if (!TakesInput()) return;
  const std::weak_ptr<bool> Alive = FAlive;
  // The focused control comes first and stops the key by returning true. Its handler may free the
  // form, hence the check after it. Escape then closes an open popup, and only without one does it
  // cancel a modal form.
  if (FFocused && FFocused->AbsoluteEnabled() && FFocused->KeyDown(AKey)) return;
  if (Alive.expired()) return;
  if (AKey == VK_ESCAPE && FPopup) SetPopup(nullptr);
  else if (AKey == VK_ESCAPE && FModal) FModalResult = mrCancel;
}

void TForm::TextInput(const std::string& AText) {
  if (!TakesInput()) return;
  if (FFocused && FFocused->AbsoluteEnabled()) FFocused->TextInput(AText);
}

void TForm::Realign() {
  // Laying out controls can lead back here, which FAligning stops. While the form is loading
  // nothing is laid out; Loaded does it once at the end.
  if (FAligning || ComponentState().Contains(csDestroying) || ComponentState().Contains(csLoading)) return;
  TFlagGuard Aligning(FAligning);
  AlignControls(ChildrenList(), TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
}

void TForm::Loaded() {
  TFmxObject::Loaded();
  Realign();
}

void TForm::DoCreate() {
  if (FOnCreate) FOnCreate(this);
}

void TForm::DoAddObject(TFmxObject* AObject) {
  // The inherited call goes first so that the child list already holds the new control when
  // Realign reads it.
  TFmxObject::DoAddObject(AObject);
  Realign();
  Invalidate();
}

void TForm::DoInsertObject(int AIndex, TFmxObject* AObject) {
  TFmxObject::DoInsertObject(AIndex, AObject);
  Realign();
  Invalidate();
}

void TForm::DoRemoveObject(TFmxObject* AObject) {
  TFmxObject::DoRemoveObject(AObject);
  Realign();
  Invalidate();
}

// ---- TApplication ----

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  // The throw comes before the assignment, and an object whose constructor throws gets no
  // destructor call, so Application goes on pointing to the first one.
  if (Application) throw EInvalidOperation("An application already exists");
  Application = this;
}

TApplication::~TApplication() {
  Destroying();
  // Owned forms destroy their windows here, so this must come before the video subsystem is shut
  // down and while Application is still set.
  DestroyComponents();
  if (FVideo == 1) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  Application = nullptr;
}

void TApplication::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

bool TApplication::VideoAvailable() {
  if (FHeadless) return false;
  // Negative means not tried yet, 1 running and 0 failed. A failure is remembered, so SDL is
  // started and the notice logged at most once.
  if (FVideo < 0) {
    // Forms are drawn in software: the window's own framebuffer shows them. An accelerated
    // one would recreate the window for a GL renderer of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    FVideo = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0;
    if (FVideo == 0) Log::d("<NOTICE> No display, forms stay off-screen: %s", {std::string(SDL_GetError())});
  }
  return FVideo == 1;
}

void TApplication::DispatchEvent(const SDL_Event& AEvent) {
  TranslateSDLInputEvent(AEvent);
  switch (AEvent.type) {
    case SDL_QUIT:
      Terminate();
      break;
    case SDL_WINDOWEVENT:
      if (TForm* F = FormOfWindow(AEvent.window.windowID)) {
        if (AEvent.window.event == SDL_WINDOWEVENT_CLOSE) F->Close();
        else if (AEvent.window.event == SDL_WINDOWEVENT_EXPOSED) F->Invalidate();
        else if (AEvent.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          F->WindowResized(AEvent.window.data1, AEvent.window.data2);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // SDL also makes mouse events out of touches; those are skipped here, as they are for the
      // wheel and for moves.
      if (AEvent.button.which == SDL_TOUCH_MOUSEID) break;
      if (TForm* F = FormOfWindow(AEvent.button.windowID)) {
        const TMouseButton B = ButtonOf(AEvent.button.button);
        if (AEvent.type == SDL_MOUSEBUTTONDOWN) {
          F->MouseDown(B, float(AEvent.button.x), float(AEvent.button.y));
        } else {
          F->MouseUp(B, float(AEvent.button.x), float(AEvent.button.y));
          // The count is 2 only on the second click of a row, so a third brings no further
          // DblClick. The form is checked because its MouseUp handler may have freed it.
          if (B == TMouseButton::mbLeft && AEvent.button.clicks == 2 && IsLiveForm(F))
            F->DblClick(float(AEvent.button.x), float(AEvent.button.y));
        }
      }
      break;
    case SDL_MOUSEWHEEL:
      if (AEvent.wheel.which == SDL_TOUCH_MOUSEID) break;
      if (TForm* F = FormOfWindow(AEvent.wheel.windowID))
        F->MouseWheel(AEvent.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -float(AEvent.wheel.y) : float(AEvent.wheel.y));
      break;
    case SDL_KEYDOWN:
      // A key without a virtual key code gives 0 and is dropped.
      if (TForm* F = FormOfWindow(AEvent.key.windowID))
        if (const std::uint8_t Key = VirtualKeyFromScancode(AEvent.key.keysym.scancode)) F->KeyDown(Key);
      break;
    case SDL_TEXTINPUT:
      if (TForm* F = FormOfWindow(AEvent.text.windowID)) F->TextInput(AEvent.text.text);
      break;
    case SDL_MOUSEMOTION:
      if (AEvent.motion.which == SDL_TOUCH_MOUSEID) break;
      if (TForm* F = FormOfWindow(AEvent.motion.windowID)) F->MouseMove(float(AEvent.motion.x), float(AEvent.motion.y));
      break;
    default:
      break;
  }
}

void TApplication::PaintForms() {
  // A paint may free or create forms: work from a copy and skip the ones gone meanwhile.
  const std::vector<TForm*> L(Forms().InOrder().begin(), Forms().InOrder().end());
  for (TForm* F : L)
    if (IsLiveForm(F) && F->Visible() && F->NeedsPaint()) F->PaintForm();
}

// Input, queued calls, timers and animations come before painting, so what they change shows in
// the same pass.
void TApplication::ProcessMessages() {
  if (FVideo == 1) {
    SDL_Event E;
    while (SDL_PollEvent(&E)) DispatchEvent(E);
  }
  TThread::CheckSynchronize(0);
  TTimer::ProcessTimers();
  TFloatAnimation::ProcessAnimations();
  TAnimationTimer::ProcessAnimations();
  PaintForms();
}

void TApplication::HandleMessage(std::uint32_t AMaxWaitMs) {
  // The wait is the shorter of the limit and the time to the next timer: a limit of 100 with a
  // timer due in 30 waits 30, and with no timer waits 100. A visible form to paint makes it 0.
  std::int64_t Wait = AMaxWaitMs;
  const std::int64_t Next = TTimer::MillisecondsToNextTimer();
  if (Next >= 0) Wait = std::min(Wait, Next);
  bool NeedsPaint = false;
  for (TForm* F : Forms().InOrder()) NeedsPaint = NeedsPaint || (F->Visible() && F->NeedsPaint());
  if (NeedsPaint) Wait = 0;
  if (Wait > 0) {
    if (FVideo == 1) {
      // With a null event SDL leaves what arrived in the queue, for ProcessMessages to fetch.
      if (SDL_WaitEventTimeout(nullptr, int(Wait)) == 0) TThread::CheckSynchronize(0);
    } else {
      TThread::CheckSynchronize(std::uint32_t(Wait));
    }
  }
  ProcessMessages();
}

// An exception ends only the pass it came from, and EAbort is not even logged. Terminate takes
// effect when the current pass is over.
void TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  while (!FTerminated) {
    try {
      HandleMessage();
    } catch (const std::exception& E) {
      // Like the platform's default handler: report and keep the application running.
      if (!dynamic_cast<const EAbort*>(&E)) Log::d("<ERROR> %s", {std::string(E.what())});
    }
  }
}

}  // namespace Vexaris
