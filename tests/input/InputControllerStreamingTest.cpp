// The controller stored with a form and read back: its published properties, hot keys,
// sequences and handlers bound by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "rtl/ClassRegistry.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;

class TInputForm : public TForm {
public:
  explicit TInputForm(TComponent* AOwner) : TForm(AOwner) {}
  TVexarisInputController* Input1 = nullptr;
  std::vector<std::string> Calls;
  void DoKey(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, TVexarisInputMode) {
    Calls.push_back("key:" + AItem->Name());
  }
  void DoSequence(TVexarisInputSequenceItem* ASequence) { Calls.push_back("sequence:" + ASequence->Name()); }
  void DoKeyDown(TObject*, int AKey) { Calls.push_back("down:" + std::to_string(AKey)); }
};

class ControllerStreaming : public Testing::InputTest {
protected:
  void SetUp() override {
    InputTest::SetUp();
    InitializeVexarisControllerInput();
    RegisterPlatformClasses();
    TReflection::RegisterClass<TInputForm, TForm>()
        .Field("Input1", &TInputForm::Input1)
        .Method("DoKey", &TInputForm::DoKey)
        .Method("DoSequence", &TInputForm::DoSequence)
        .Method("DoKeyDown", &TInputForm::DoKeyDown);
  }
};

TEST_F(ControllerStreaming, StreamedEnabledThenSupportedLeavesTheControllerDisabled) {
  TInputForm Form(nullptr);
  LoadComponentFromText(&Form, R"(object Form1: TInputForm
  object Input1: TVexarisInputController
    Enabled = True
    Supported = [Keyboard, GamePad]
    HotKeys = <>
    Sequences = <>
  end
end)");
  ASSERT_NE(Form.Input1, nullptr);
  EXPECT_EQ(Form.Input1->Supported(), (TVexarisInputDeviceTypes{Kind::Keyboard, Kind::GamePad}));
  EXPECT_FALSE(Form.Input1->Enabled());
  std::vector<Kind> Kinds;
  for (TVexarisInputHandler* H : Form.Input1->Handlers()) Kinds.push_back(H->Kind());
  EXPECT_EQ(Kinds, (std::vector<Kind>{Kind::Keyboard, Kind::GamePad}));
  // The form enables it afterwards, as the demo's create handler does.
  Form.Input1->SetEnabled(true);
  EXPECT_TRUE(Form.Input1->Enabled());
}

TEST_F(ControllerStreaming, HotKeysAndSequencesSurviveARoundTrip) {
  TInputForm Source(nullptr);
  Source.SetName("Form1");
  auto* Input = new TVexarisInputController(&Source);
  Input->SetName("Input1");
  Input->SetSupported({Kind::Keyboard});
  TVexarisHotKeyItem* A = Input->AddHotKey("KEY_A");
  A->AddInput(Kind::Keyboard, 65);
  A->AddInput(Kind::GamePad, 0x20000E);
  A->SetOnTriggered(TMethodBinding{&Source, "DoKey"});
  TVexarisHotKeyItem* D = Input->AddHotKey("KEY_D");
  D->AddInput(Kind::Keyboard, 68);
  D->SetLockTime(250);
  D->SetTriggerOnDeactivate(true);
  D->SetEnabled(false);
  TVexarisInputSequenceItem* S = Input->AddSequence("SEQUENCE_KEYS", {A, D, A});
  S->SetSensitivity(700);
  S->SetOnTriggered(TMethodBinding{&Source, "DoSequence"});
  Input->SetOnKeyDown(TMethodBinding{&Source, "DoKeyDown"});
  const std::string Text = WriteComponentText(&Source);

  TInputForm Copy(nullptr);
  LoadComponentFromText(&Copy, Text);
  TVexarisInputController* C = Copy.Input1;
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Supported(), TVexarisInputDeviceTypes{Kind::Keyboard});
  ASSERT_EQ(C->HotKeys()->Count(), 2);
  TVexarisHotKeyItem* CA = C->HotKeys()->Items(0);
  TVexarisHotKeyItem* CD = C->HotKeys()->Items(1);
  EXPECT_EQ(CA->Name(), "KEY_A");
  EXPECT_EQ(CA->GetRawKey(), A->GetRawKey());
  EXPECT_EQ(CD->GetRawKey(), D->GetRawKey());
  EXPECT_EQ(CD->LockTime(), 250u);
  EXPECT_TRUE(CD->TriggerOnDeactivate());
  EXPECT_FALSE(CD->Enabled());
  EXPECT_TRUE(CA->Enabled());
  ASSERT_EQ(C->Sequences()->Count(), 1);
  TVexarisInputSequenceItem* CS = C->Sequences()->Items(0);
  EXPECT_EQ(CS->Name(), "SEQUENCE_KEYS");
  EXPECT_EQ(CS->Sensitivity(), 700);
  ASSERT_EQ(CS->HotKeys()->Count(), 3);
  EXPECT_EQ(CS->HotKeys()->Items(0)->HotKey(), CA);
  EXPECT_EQ(CS->HotKeys()->Items(1)->HotKey(), CD);
  EXPECT_EQ(CS->HotKeys()->Items(2)->HotKey(), CA);

  // The handlers call the copy's methods.
  CA->Trigger(CA->GetRawKey(), TVexarisInputMode::Activated);
  CS->Trigger();
  C->OnKeyDown()(C, 65);
  EXPECT_EQ(Copy.Calls, (std::vector<std::string>{"key:KEY_A", "sequence:SEQUENCE_KEYS", "down:65"}));
  EXPECT_EQ(WriteComponentText(&Copy), Text);
}

TEST_F(ControllerStreaming, SequenceEntriesFindHotKeysReadAfterThem) {
  TInputForm Form(nullptr);
  LoadComponentFromText(&Form, R"(object Form1: TInputForm
  object Input1: TVexarisInputController
    Enabled = False
    Sequences = < item DisplayName = 'S' HotKeys = < item HotKey = 'LATE' end item HotKey = 'NONE' end > end >
    HotKeys = < item Name = 'LATE' end >
  end
end)");
  TVexarisInputSequenceItem* S = Form.Input1->Sequences()->Items(0);
  ASSERT_EQ(S->HotKeys()->Count(), 2);
  EXPECT_EQ(S->HotKeys()->Items(0)->HotKey(), Form.Input1->HotKeys()->Items(0));
  EXPECT_EQ(S->HotKeys()->Items(1)->HotKey(), nullptr);  // no such hot key
}

}  // namespace
}  // namespace Vexaris
