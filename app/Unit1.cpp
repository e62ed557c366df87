/*
 * Builds the demo form from text compiled into the program and turns input into cube movement. The
 * constructor loads the components and refuses an incomplete form; FormCreate then adds the hot
 * keys and sequences before it switches on the controller and the timer. Hot key handlers all end
 * in Rotate, sequence handlers scale the cube, and the timer adds a turn from the stick's last
 * known position. Rotate and the sequence handler also raise the two counters that the headless
 * runner reads.
 */
#include "Unit1.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "input/Vexaris.Controller.Input.Consts.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Animations.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

// The form text, generated from Unit1.fmx at build time.
const char FormResource[] =
#include "Unit1.fmx.inc"
    ;

}  // namespace

// The length gives the size of the turn and the axes give its direction. A stick at (0.6, 0) has
// length 0.6, half way from 0.2 to 1, so it turns half of 5 degrees: (0, 0, -2.5). At (1, 1) the
// share is capped at 1 and each axis gets about 3.54 degrees.
TPoint3D StickTurn(const TPointF& AStick) {
  // NaN passes through clamp and fails the dead zone test, so without this check it would be added
  // to the cube's angle and stay there.
  if (!std::isfinite(AStick.X) || !std::isfinite(AStick.Y)) return TPoint3D::Zero();
  const float X = std::clamp(AStick.X, -1.0f, 1.0f), Y = std::clamp(AStick.Y, -1.0f, 1.0f);
  const float Length = std::sqrt(X * X + Y * Y);
  // This also keeps the division by Length below away from zero.
  if (Length <= StickDeadZone) return TPoint3D::Zero();
  // Scaled so the turn starts at 0 on the dead zone's edge and reaches the maximum at full
  // deflection (a diagonal beyond the unit circle counts as full).
  const float Share = std::min(1.0f, (Length - StickDeadZone) / (1.0f - StickDeadZone)) / Length;
  // Pushing up tips the cube's top away (about X); pushing right rolls it (about Z).
  return TPoint3D::Create(Y * Share * MaxStickTurn, 0, -X * Share * MaxStickTurn);
}

const char* TForm1::FormText() { return FormResource; }

// If LoadForm throws, ~TForm1 does not run; only the TForm base is destroyed.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) { LoadForm(); }

TForm1::~TForm1() {
  // The controller delivers on the main thread; stop it before the controls it writes to go.
  if (VexarisInputController1) VexarisInputController1->SetEnabled(false);
  // Each tick reads the controller and turns the cube, so ticks have to end as well.
  if (Timer1) Timer1->SetEnabled(false);
}

namespace {

// The form's published fields and handlers, which the form text binds by name.
void RegisterForm1() {
  // Each form constructed comes through here, but the registration happens once per process.
  static std::once_flag Once;
  std::call_once(Once, [] {
    TClassRegistry::RegisterClass<TForm1>("Unit1.TForm1");
    // The names are matched as strings, so a component or handler added to the form text or
    // renamed there needs the same spelling here. Fields left unbound stay null and are caught in
    // LoadForm.
    TReflection::RegisterClass<TForm1, TForm>()
        .Field("VexarisViewport1", &TForm1::VexarisViewport1)
        .Field("Dummy1", &TForm1::Dummy1)
        .Field("Camera1", &TForm1::Camera1)
        .Field("Light1", &TForm1::Light1)
        .Field("VexarisCube1", &TForm1::VexarisCube1)
        .Field("VexarisInputController1", &TForm1::VexarisInputController1)
        .Field("Timer1", &TForm1::Timer1)
        .Field("Label1", &TForm1::Label1)
        .Field("Label2", &TForm1::Label2)
        .Field("CheckBox1", &TForm1::CheckBox1)
        .Field("CheckBox2", &TForm1::CheckBox2)
        .Method("FormCreate", &TForm1::FormCreate)
        .Method("Timer1Timer", &TForm1::Timer1Timer)
        .Method("CheckBox1Change", &TForm1::CheckBox1Change);
  });
}

}  // namespace

void TForm1::LoadForm() {
  // Both registrations come before the text is read, because it refers to classes, fields and
  // handlers by name.
  RegisterSceneClasses();
  RegisterForm1();
  LoadComponentFromText(this, FormResource);
  // Every component the handlers use must have come from the text.
  const bool Complete = VexarisViewport1 && Dummy1 && Camera1 && Light1 && VexarisCube1 && VexarisInputController1 &&
                        Timer1 && Label1 && Label2 && CheckBox1 && CheckBox2;
  // The handlers use these pointers without null checks, so an incomplete form must not come to
  // life.
  if (!Complete) throw EReadError("Form1: a component of the form is missing");
  Realign();
}

// The hot keys and sequences exist before the controller starts to deliver input.
void TForm1::FormCreate(TObject*) {
  SetupKeyboardHotKeys();
  SetupGamePadHotKeys();
  VexarisInputController1->SetEnabled(true);
  Timer1->SetEnabled(true);
}

void TForm1::SetupKeyboardHotKeys() {
  using namespace std::placeholders;
  struct TRow {
    const char* Name;
    std::int64_t Code;
    void (TForm1::*Handler)(TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, TVexarisInputMode);
  };
  // The codes are the ASCII values of the capital letters, the same values the headless runner
  // injects for a "key" event.
  const TRow Rows[] = {{"KEY_A", 65, &TForm1::DoRotateYMinus},
                       {"KEY_D", 68, &TForm1::DoRotateYPlus},
                       {"KEY_W", 87, &TForm1::DoRotateXMinus},
                       {"KEY_S", 83, &TForm1::DoRotateXPlus}};
  // Filled in row order, so the sequence is given A, D, W, S in that order.
  std::vector<TVexarisHotKeyItem*> Keys;
  for (const TRow& R : Rows) {
    TVexarisHotKeyItem* Key = VexarisInputController1->AddHotKey(R.Name);
    Key->AddInput(TVexarisInputDeviceType::Keyboard, R.Code);
    // The default 10 ms would fire a held key on nearly every poll: a tap would turn the cube
    // many degrees and fill the sequence buffer with repeats.
    Key->SetLockTime(KeyLockTime);
    // The bound handler holds a bare pointer to the form, which is why the destructor disables the
    // controller first.
    Key->SetOnTriggered(std::bind(R.Handler, this, _1, _2, _3));
    Keys.push_back(Key);
  }
  TVexarisInputSequenceItem* Sequence = VexarisInputController1->AddSequence("SEQUENCE_KEYS", Keys);
  Sequence->SetSensitivity(500);
  Sequence->SetOnTriggered([this](TVexarisInputSequenceItem* S) { DoSequenceTriggered(S); });
}

void TForm1::SetupGamePadHotKeys() {
  using namespace std::placeholders;
  struct TRow {
    const char* Name;
    std::int64_t Code;
    void (TForm1::*Handler)(TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, TVexarisInputMode);
  };
  // The directions follow the keyboard rows: -Y, +Y, -X, +X.
  const TRow Rows[] = {{"GAMEPAD_A", INPUT_GAMEPAD_BUTTON_A, &TForm1::DoRotateYMinus},
                       {"GAMEPAD_B", INPUT_GAMEPAD_BUTTON_B, &TForm1::DoRotateYPlus},
                       {"GAMEPAD_X", INPUT_GAMEPAD_BUTTON_X, &TForm1::DoRotateXMinus},
                       {"GAMEPAD_Y", INPUT_GAMEPAD_BUTTON_Y, &TForm1::DoRotateXPlus}};
  std::vector<TVexarisHotKeyItem*> Keys;
  for (const TRow& R : Rows) {
    TVexarisHotKeyItem* Key = VexarisInputController1->AddHotKey(R.Name);
    Key->AddInput(TVexarisInputDeviceType::GamePad, R.Code);
    // In a headless run at 16 ms a frame, the same button can fire again 16 frames later (256 ms)
    // but not 15 (240 ms).
    Key->SetLockTime(GamePadLockTime);
    Key->SetOnTriggered(std::bind(R.Handler, this, _1, _2, _3));
    Keys.push_back(Key);
  }
  TVexarisInputSequenceItem* Sequence = VexarisInputController1->AddSequence("SEQUENCE_GAMEPAD", Keys);
  Sequence->SetSensitivity(500);
  Sequence->SetOnTriggered([this](TVexarisInputSequenceItem* S) { DoSequenceTriggered(S); });
}

// The count goes up first, once per trigger. The label and the angle change inside one viewport
// update, and EndUpdate runs even if a setter throws, so the update nesting stays balanced.
void TForm1::Rotate(TVexarisHotKeyItem* AItem, const TPoint3D& ADelta) {
  ++FTriggerCount;
  VexarisViewport1->BeginUpdate();
  TryFinally(
      [&] {
        Label2->SetText(AItem->Name());
        VexarisCube1->RotationAngle().SetPoint(VexarisCube1->RotationAngle().Point() + ADelta);
      },
      [&] { VexarisViewport1->EndUpdate(); });
}

// The four handlers differ only in axis and sign. They ignore the raw input and the mode, so each
// trigger, first or repeated, turns the cube by the same one degree.
void TForm1::DoRotateYMinus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, TVexarisInputMode) {
  Rotate(AItem, TPoint3D::Create(0, -1, 0));
}

void TForm1::DoRotateYPlus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, TVexarisInputMode) {
  Rotate(AItem, TPoint3D::Create(0, 1, 0));
}

void TForm1::DoRotateXMinus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, TVexarisInputMode) {
  Rotate(AItem, TPoint3D::Create(-1, 0, 0));
}

void TForm1::DoRotateXPlus(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, TVexarisInputMode) {
  Rotate(AItem, TPoint3D::Create(1, 0, 0));
}

// Keyboard and gamepad sequences share this handler. All three scale axes get the same target and
// duration, so they change together.
void TForm1::DoSequenceTriggered(TVexarisInputSequenceItem*) {
  ++FSequenceCount;
  for (const char* Path : {"Scale.X", "Scale.Y", "Scale.Z"})
    AnimateFloat(VexarisCube1, Path, 2, 0.5f, TAnimationType::InOut, TInterpolationType::Linear);
}

// Works from the stored stick state rather than from events: a stick held still keeps turning the
// cube, and ten ticks at full right add -50 degrees about Z. These turns do not raise the trigger
// count.
void TForm1::Timer1Timer(TObject*) {
  TVexarisInputMessage Message;
  if (!VexarisInputController1->GetPersistentMessage(TVexarisInputDeviceType::GamePad, INPUT_GAMEPAD_LEFT_THUMBSTICK,
                                                     Message))
    return;
  TPointF Stick;
  if (!Message.Data.TryAsType(Stick)) return;
  const TPoint3D Turn = StickTurn(Stick);
  VexarisCube1->BeginUpdate();
  TryFinally([&] { VexarisCube1->RotationAngle().SetPoint(VexarisCube1->RotationAngle().Point() + Turn); },
             [&] { VexarisCube1->EndUpdate(); });
}

// Rebuilds the whole set from both boxes, whichever one changed. With both clear the set is empty.
void TForm1::CheckBox1Change(TObject*) {
  TVexarisInputDeviceTypes Kinds;
  if (CheckBox1->IsChecked()) Kinds.Include(TVexarisInputDeviceType::Keyboard);
  if (CheckBox2->IsChecked()) Kinds.Include(TVexarisInputDeviceType::GamePad);
  VexarisInputController1->SetSupported(Kinds);
  // Rebuilding the handlers leaves the controller disabled; the boxes mean "listen to these".
  VexarisInputController1->SetEnabled(true);
}

}  // namespace Vexaris
