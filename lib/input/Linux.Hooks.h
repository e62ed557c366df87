#pragma once
// A low-level hook as an object: the hook procedure is a method, the event reaches the owner as
// a message record through a pre- and a post-execute notification, and the owner can swallow it.
// A hook is created, switched on, called back and freed on one thread: its procedure runs on
// the thread that switched it on, inside that thread's ProcessHookMessages.
#include <array>
#include <functional>
#include <string>
#include <thread>

#include "os/LowLevelHooks.h"
#include "rtl/Object.h"

namespace Vexaris {

class THook;

// The method form and the closure form of a notification; the method form wins when both are set.
using THookNotify = std::function<void(THook* Hook, TMessage& HookMsg)>;
using THookNotifyReference = std::function<void(THook* Hook, TMessage& HookMsg)>;

enum class TKeyState : std::uint8_t { ksKeyDown, ksKeyIsDown, ksKeyUp };

struct TLowLevelKeyStates {
  bool ExtendKey = false;
  bool InjectedKey = false;
  bool AltDown = false;
  bool CtrlDown = false;
  bool ShiftDown = false;
  TKeyState KeyState = TKeyState::ksKeyDown;
  TKeyboardStateArray KeyboardState{};
};

struct TKeyNames {
  int ScanCode = 0;  // holds the event's virtual-key code
  std::array<char16_t, 2> KeyChar{};
  std::string KeyExtName;
};

class TCustomHook : public TObject {
public:
  TCustomHook();
  ~TCustomHook() override;
  TCustomHook(const TCustomHook&) = delete;
  TCustomHook& operator=(const TCustomHook&) = delete;

protected:
  virtual int GetHookType() const = 0;
  virtual void PreExecute(TMessage& HookMsg, bool& Handled);
  virtual void PostExecute(TMessage& HookMsg);

  bool GetActive() const { return FActive; }
  // Installs or removes the hook; installing one the hook source refuses raises
  // "<class name> CREATION FAILED!" and leaves the hook inactive.
  void SetActive(bool Value);

  bool FActive = false;
  HHOOK FHook = 0;
  THookProc FHookProc;
  std::thread::id FThreadID;  // the default id: all threads
  THookNotify FOnPreExecute;
  THookNotify FOnPostExecute;
  THookNotifyReference FOnPostExecuteRef;
  THookNotifyReference FOnPreExecuteRef;

private:
  std::intptr_t HandleHookMessage(int ACode, std::uintptr_t AWParam, std::intptr_t ALParam);
};

class THook : public TCustomHook {
public:
  bool Active() const { return GetActive(); }
  void SetActive(bool Value) { TCustomHook::SetActive(Value); }
  void SetOnPreExecute(THookNotify AValue) { FOnPreExecute = std::move(AValue); }
  void SetOnPostExecute(THookNotify AValue) { FOnPostExecute = std::move(AValue); }
  void SetOnPreExecuteRef(THookNotifyReference AValue) { FOnPreExecuteRef = std::move(AValue); }
  void SetOnPostExecuteRef(THookNotifyReference AValue) { FOnPostExecuteRef = std::move(AValue); }
  std::thread::id ThreadID() const { return FThreadID; }
  void SetThreadID(std::thread::id AValue) { FThreadID = AValue; }
};

// A low-level keyboard hook that decodes each event into key states and a key name.
class TLowLevelKeyboardHook : public THook {
public:
  const KBDLLHOOKSTRUCT& HookStruct() const { return FHookStruct; }
  const TLowLevelKeyStates& LowLevelKeyStates() const { return FLowLevelKeyStates; }
  const TKeyNames& KeyName() const { return FKeyNames; }

protected:
  int GetHookType() const override { return WH_KEYBOARD_LL; }
  void PreExecute(TMessage& HookMsg, bool& Handled) override;
  void PostExecute(TMessage& HookMsg) override;

private:
  KBDLLHOOKSTRUCT FHookStruct;
  TLowLevelKeyStates FLowLevelKeyStates;
  TKeyNames FKeyNames;
};

class TLowLevelMouseHook : public THook {
public:
  const MSLLHOOKSTRUCT& HookStruct() const { return FHookStruct; }

protected:
  int GetHookType() const override { return WH_MOUSE_LL; }
  void PreExecute(TMessage& HookMsg, bool& Handled) override;
  void PostExecute(TMessage& HookMsg) override;

private:
  MSLLHOOKSTRUCT FHookStruct;
};

}  // namespace Vexaris
