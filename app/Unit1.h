#pragma once
// The demo's main form: a viewport with a lit cube that the keys A, D, W, S or the gamepad
// buttons A, B, X, Y turn, a 100 ms timer that turns it by the left thumb stick, two labels and
// two check boxes that choose the device kinds the input controller listens to.
#include <cstdint>

#include "gfx/Controls3D.h"
#include "input/Vexaris.Controller.Input.h"
#include "rtl/Types.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

namespace Vexaris {

class TVexarisViewport;
class TVexarisCube;

// The stick turn per timer tick: degrees about X and Z for a stick position (X right, Y up).
// Inside a radial dead zone nothing turns; beyond it the turn grows linearly with the
// deflection up to MaxStickTurn at full deflection. Non-finite input turns nothing.
constexpr float StickDeadZone = 0.2f;
constexpr float MaxStickTurn = 5.0f;
TPoint3D StickTurn(const TPointF& AStick);

// Lock times of the demo's hot keys. A held key fires again on every poll once its lock time
// is over: 300 ms is longer than a person's tap (about 100 ms, slow ones up to 250 ms), so a tap
// fires once and enters the sequence buffer once, while a held key still repeats. The gamepad's
// buttons keep their 250 ms.
constexpr std::uint32_t KeyLockTime = 300;
constexpr std::uint32_t GamePadLockTime = 250;

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  // published
  TVexarisViewport* VexarisViewport1 = nullptr;
  TDummy* Dummy1 = nullptr;
  TCamera* Camera1 = nullptr;
  TLight* Light1 = nullptr;
  TVexarisCube* VexarisCube1 = nullptr;
  TVexarisInputController* VexarisInputController1 = nullptr;
  TTimer* Timer1 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  TCheckBox* CheckBox2 = nullptr;
  void FormCreate(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void CheckBox1Change(TObject* Sender);

  // Hot keys and sequences fired so far (the headless runner waits on these).
  std::uint64_t TriggerCount() const { return FTriggerCount; }
  std::uint64_t SequenceCount() const { return FSequenceCount; }

  // The form's stored text, as built into the program.
  static const char* FormText();

private:
  void SetupKeyboardHotKeys();
  void SetupGamePadHotKeys();
  void DoRotateYMinus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);
  void DoRotateYPlus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);
  void DoRotateXMinus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);
  void DoRotateXPlus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);
  void DoSequenceTriggered(TVexarisInputSequenceItem* ASequence);
  void Rotate(TVexarisHotKeyItem* AItem, const TPoint3D& ADelta);
  // Reads the built-in form text: its components, their properties, fields and handlers.
  void LoadForm();

  std::uint64_t FTriggerCount = 0;
  std::uint64_t FSequenceCount = 0;
};

}  // namespace Vexaris
