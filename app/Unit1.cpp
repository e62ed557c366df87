#include "Unit1.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "input/Vexaris.Controller.Input.Consts.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Animations.h"

namespace Vexaris {

namespace {

// The form text, generated from Unit1.fmx at build time.
const char FormResource[] =
#include "Unit1.fmx.inc"
    ;

void SetupLabel(TLabel* ALabel, TAlignLayout AAlign, float AY, const std::string& AText, int ATabOrder) {
  ALabel->SetAlign(AAlign);
  ALabel->SetStyledSettings({TStyledSetting::Family, TStyledSetting::Size, TStyledSetting::Style});
  ALabel->Margins().SetRect(TRectF(8, 0, 8, 8));
  ALabel->SetBounds(8, AY, 624, 17);
  TTextSettings Text = ALabel->TextSettings();
  Text.FontColor = 0xFFFFFFFF;
  ALabel->SetTextSettings(Text);
  ALabel->SetText(AText);
  ALabel->SetTabOrder(ATabOrder);
}

void SetupCheckBox(TCheckBox* ABox, float AX, int ATabOrder, const std::string& AText) {
  ABox->SetStyledSettings({TStyledSetting::Family, TStyledSetting::Size, TStyledSetting::Style});
  ABox->SetIsChecked(true);
  ABox->SetPosition(TPointF(AX, 8));
  ABox->SetTabOrder(ATabOrder);
  ABox->SetText(AText);
  TTextSettings Text = ABox->TextSettings();
  Text.FontColor = 0xFFFFFFFF;
  ABox->SetTextSettings(Text);
}

}  // namespace

TPoint3D StickTurn(const TPointF& AStick) {
  if (!std::isfinite(AStick.X) || !std::isfinite(AStick.Y)) return TPoint3D::Zero();
  const float X = std::clamp(AStick.X, -1.0f, 1.0f), Y = std::clamp(AStick.Y, -1.0f, 1.0f);
  const float Length = std::sqrt(X * X + Y * Y);
  if (Length <= StickDeadZone) return TPoint3D::Zero();
  // Scaled so the turn starts at 0 on the dead zone's edge and reaches the maximum at full
  // deflection (a diagonal beyond the unit circle counts as full).
  const float Share = std::min(1.0f, (Length - StickDeadZone) / (1.0f - StickDeadZone)) / Length;
  // Pushing up tips the cube's top away (about X); pushing right rolls it (about Z).
  return TPoint3D::Create(Y * Share * MaxStickTurn, 0, -X * Share * MaxStickTurn);
}

const char* TForm1::FormText() { return FormResource; }

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) { LoadForm(); }

TForm1::~TForm1() {
  // The controller delivers on the main thread; stop it before the controls it writes to go.
  if (VexarisInputController1) VexarisInputController1->SetEnabled(false);
  if (Timer1) Timer1->SetEnabled(false);
}

// The components and properties of Unit1.fmx.
void TForm1::LoadForm() {
  SetLeft(0);
  SetTop(0);
  SetCaption("Form1");
  SetClientSize(640, 480);
  FormFactor().Width = 320;
  FormFactor().Height = 480;
  FormFactor().Devices = TDeviceKinds{TDeviceKind::Desktop};
  SetOnCreate([this](TObject* S) { FormCreate(S); });

  VexarisViewport1 = new TVexarisViewport(this);
  VexarisViewport1->SetName("VexarisViewport1");
  VexarisViewport1->SetRendererType(TRendererType::ForwardRenderer);
  VexarisViewport1->SetManualRendering(false);
  VexarisViewport1->SetUseFixedFrameRate(false);
  VexarisViewport1->SetFixedFrameRate(60);
  VexarisViewport1->SetFrustumCulling(true);
  VexarisViewport1->SetHighRes(false);
  VexarisViewport1->SetVSync(false);
  VexarisViewport1->SetNearPlane(0.1f);
  VexarisViewport1->SetFarPlane(10000);
  VexarisViewport1->SetFog(false);
  VexarisViewport1->SetFogDensity(0.001f);
  VexarisViewport1->SetFogStart(100);
  VexarisViewport1->SetFogEnd(500);
  VexarisViewport1->SetFogColor(0xFF000000);
  VexarisViewport1->SetTranslucentSaturation(1.5f);
  VexarisViewport1->SetEmissiveBlur(0);
  VexarisViewport1->SetGlobalIllumDetail(0);
  VexarisViewport1->SetGlobalIllumSoftness(1);
  VexarisViewport1->SetShadowStrength(0.4f);
  VexarisViewport1->SetFXAA(1);
  VexarisViewport1->SetDiagnosticsActive(false);
  VexarisViewport1->SetAlign(TAlignLayout::Client);
  VexarisViewport1->SetColor(0xFF000000);
  VexarisViewport1->SetMultisample(TMultisample::TwoSamples);
  VexarisViewport1->SetSize(640, 480);
  VexarisViewport1->SetUsingDesignCamera(false);

  Dummy1 = new TDummy(this);
  Dummy1->SetName("Dummy1");
  Dummy1->SetParent(VexarisViewport1);
  Camera1 = new TCamera(this);
  Camera1->SetName("Camera1");
  Camera1->SetAngleOfView(45);
  Camera1->Position().SetZ(-5);
  Camera1->SetParent(Dummy1);
  Light1 = new TLight(this);
  Light1->SetName("Light1");
  Light1->SetColor(0xFFFFFFFF);
  Light1->SetLightType(TLightType::Directional);
  Light1->SetSpotCutOff(180);
  Light1->SetParent(Camera1);
  VexarisCube1 = new TVexarisCube(this);
  VexarisCube1->SetName("VexarisCube1");
  VexarisCube1->SetHitTest(false);
  VexarisCube1->SetOpaque(true);
  VexarisCube1->SetFrustumCullingCheck(true);
  VexarisCube1->SetWrapMode(TMeshWrapMode::Original);
  VexarisCube1->SetParent(VexarisViewport1);
  VexarisViewport1->SetCamera(Camera1);

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  SetupLabel(Label1, TAlignLayout::MostBottom, 455, "Control: KEYBOARD [W-A-S-D] or GAMEPAD [A-B-X-Y]", 1);
  Label1->SetParent(VexarisViewport1);
  Label2 = new TLabel(this);
  Label2->SetName("Label2");
  SetupLabel(Label2, TAlignLayout::Bottom, 430, "...", 0);
  Label2->SetParent(VexarisViewport1);
  CheckBox1 = new TCheckBox(this);
  CheckBox1->SetName("CheckBox1");
  SetupCheckBox(CheckBox1, 8, 3, "Keyboard");
  CheckBox1->SetOnChange([this](TObject* S) { CheckBox1Change(S); });
  CheckBox1->SetParent(VexarisViewport1);
  CheckBox2 = new TCheckBox(this);
  CheckBox2->SetName("CheckBox2");
  SetupCheckBox(CheckBox2, 112, 2, "Gamepad");
  CheckBox2->SetOnChange([this](TObject* S) { CheckBox1Change(S); });
  CheckBox2->SetParent(VexarisViewport1);

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  Timer1->SetEnabled(false);
  Timer1->SetInterval(100);
  Timer1->SetOnTimer([this](TObject* S) { Timer1Timer(S); });

  VexarisInputController1 = new TVexarisInputController(this);
  VexarisInputController1->SetName("VexarisInputController1");
  VexarisInputController1->SetSupported({TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::GamePad});
  VexarisInputController1->SetEnabled(true);

  VexarisViewport1->SetParent(this);
  Realign();
}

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
  const TRow Rows[] = {{"KEY_A", 65, &TForm1::DoRotateYMinus},
                       {"KEY_D", 68, &TForm1::DoRotateYPlus},
                       {"KEY_W", 87, &TForm1::DoRotateXMinus},
                       {"KEY_S", 83, &TForm1::DoRotateXPlus}};
  std::vector<TVexarisHotKeyItem*> Keys;
  for (const TRow& R : Rows) {
    TVexarisHotKeyItem* Key = VexarisInputController1->AddHotKey(R.Name);
    Key->AddInput(TVexarisInputDeviceType::Keyboard, R.Code);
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
  const TRow Rows[] = {{"GAMEPAD_A", INPUT_GAMEPAD_BUTTON_A, &TForm1::DoRotateYMinus},
                       {"GAMEPAD_B", INPUT_GAMEPAD_BUTTON_B, &TForm1::DoRotateYPlus},
                       {"GAMEPAD_X", INPUT_GAMEPAD_BUTTON_X, &TForm1::DoRotateXMinus},
                       {"GAMEPAD_Y", INPUT_GAMEPAD_BUTTON_Y, &TForm1::DoRotateXPlus}};
  std::vector<TVexarisHotKeyItem*> Keys;
  for (const TRow& R : Rows) {
    TVexarisHotKeyItem* Key = VexarisInputController1->AddHotKey(R.Name);
    Key->AddInput(TVexarisInputDeviceType::GamePad, R.Code);
    Key->SetLockTime(250);
    Key->SetOnTriggered(std::bind(R.Handler, this, _1, _2, _3));
    Keys.push_back(Key);
  }
  TVexarisInputSequenceItem* Sequence = VexarisInputController1->AddSequence("SEQUENCE_GAMEPAD", Keys);
  Sequence->SetSensitivity(500);
  Sequence->SetOnTriggered([this](TVexarisInputSequenceItem* S) { DoSequenceTriggered(S); });
}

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

void TForm1::DoSequenceTriggered(TVexarisInputSequenceItem*) {
  ++FSequenceCount;
  for (const char* Path : {"Scale.X", "Scale.Y", "Scale.Z"})
    AnimateFloat(VexarisCube1, Path, 2, 0.5f, TAnimationType::InOut, TInterpolationType::Linear);
}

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

void TForm1::CheckBox1Change(TObject*) {
  TVexarisInputDeviceTypes Kinds;
  if (CheckBox1->IsChecked()) Kinds.Include(TVexarisInputDeviceType::Keyboard);
  if (CheckBox2->IsChecked()) Kinds.Include(TVexarisInputDeviceType::GamePad);
  VexarisInputController1->SetSupported(Kinds);
  // Rebuilding the handlers leaves the controller disabled; the boxes mean "listen to these".
  VexarisInputController1->SetEnabled(true);
}

}  // namespace Vexaris
