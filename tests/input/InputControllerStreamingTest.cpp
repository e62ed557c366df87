// The controller stored with a form and read back: its published properties, hot keys,
// sequences and handlers bound by name.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "support/EdgeValues.h"
#include "rtl/ClassRegistry.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;

// Stands in for an application's form: it has a field for the controller and methods that handlers
// can be bound to by name. Each method logs its call, so a test can see which form instance was
// reached and in what order.
class TInputForm : public TForm {
public:
  explicit TInputForm(TComponent* AOwner) : TForm(AOwner) {}
  // Set by the loader when it reads a component named Input1, and null until then. A controller
  // built by hand with the form as its owner is not put here by the tests.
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
  // The registrations come before any form is read, since the text names classes, fields and
  // methods that the loader has to look up. GoogleTest runs this before each test, so they are
  // repeated.
  void SetUp() override {
    InputTest::SetUp();
    InitializeVexarisControllerInput();
    RegisterPlatformClasses();
    // The strings must match the names used in the form texts and in the TMethodBinding values;
    // renaming a member here means changing those as well.
    TReflection::RegisterClass<TInputForm, TForm>()
        .Field("Input1", &TInputForm::Input1)
        .Method("DoKey", &TInputForm::DoKey)
        .Method("DoSequence", &TInputForm::DoSequence)
        .Method("DoKeyDown", &TInputForm::DoKeyDown);
  }
};

// Enabled is written before Supported, whose handlers replace the old ones: the controller
// still comes back as it was written, and an enabled one detects input without further calls.
TEST_F(ControllerStreaming, StreamedEnabledHoldsAfterSupportedReplacesTheHandlers) {
  for (const bool LEnabled : {true, false}) {
    SCOPED_TRACE(LEnabled ? "enabled" : "disabled");
    TInputForm Form(nullptr);
    LoadComponentFromText(&Form, std::string(R"(object Form1: TInputForm
  object Input1: TVexarisInputController
    Enabled = )") + (LEnabled ? "True" : "False") + R"(
    Supported = [Keyboard, GamePad]
    HotKeys = <>
    Sequences = <>
  end
end)");
    ASSERT_NE(Form.Input1, nullptr);
    EXPECT_EQ(Form.Input1->Supported(), (TVexarisInputDeviceTypes{Kind::Keyboard, Kind::GamePad}));
    EXPECT_EQ(Form.Input1->Enabled(), LEnabled);
    std::vector<Kind> Kinds;
    for (TVexarisInputHandler* H : Form.Input1->Handlers()) Kinds.push_back(H->Kind());
    // One handler for each supported kind, in the order of the kinds, with none left over from
    // before Supported was read.
    EXPECT_EQ(Kinds, (std::vector<Kind>{Kind::Keyboard, Kind::GamePad}));
    // What is read is what is written.
    EXPECT_NE(WriteComponentText(&Form).find(LEnabled ? "Enabled = True" : "Enabled = False"), std::string::npos);
    // The disabled controller is done here; only the enabled one has to prove that it detects a
    // key.
    if (!LEnabled) continue;
    int LFired = 0;
    TVexarisHotKeyItem* LKey = Form.Input1->AddHotKey("KEY_A");
    LKey->AddInput(Kind::Keyboard, 65);
    LKey->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, TVexarisInputMode) { ++LFired; });
    // The hook is installed by another thread, so the tap has to wait for it; a key sent earlier
    // could be missed.
    ASSERT_TRUE(Testing::PumpUntil([] { return LowLevelHookCount(WH_KEYBOARD_LL) == 1; }));
    Tap('A');
    EXPECT_TRUE(Testing::PumpUntil([&] { return LFired == 1; }));
  }
}

TEST_F(ControllerStreaming, HotKeysAndSequencesSurviveARoundTrip) {
  TInputForm Source(nullptr);
  Source.SetName("Form1");
  auto* Input = new TVexarisInputController(&Source);
  Input->SetName("Input1");
  Input->SetSupported({Kind::Keyboard});
  TVexarisHotKeyItem* A = Input->AddHotKey("KEY_A");
  A->AddInput(Kind::Keyboard, 65);
  // A hot key may hold an input of a kind the controller does not support, and it has to survive
  // the trip too.
  A->AddInput(Kind::GamePad, 0x20000E);
  // Bound to a form and a method name instead of a lambda, because a name can be written to the
  // text and found again on the form that reads it.
  A->SetOnTriggered(TMethodBinding{&Source, "DoKey"});
  TVexarisHotKeyItem* D = Input->AddHotKey("KEY_D");
  D->AddInput(Kind::Keyboard, 68);
  // KEY_D gets settings that differ from those of KEY_A, so a property lost on the way or applied
  // to the wrong item is noticed.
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
  // Raw keys compare by their inputs, so those of two separate controllers can be equal.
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
  // The entries must point to the copy's own hot keys, not to the source's, and the repeated key
  // must come back as the same item twice.
  EXPECT_EQ(CS->HotKeys()->Items(0)->HotKey(), CA);
  EXPECT_EQ(CS->HotKeys()->Items(1)->HotKey(), CD);
  EXPECT_EQ(CS->HotKeys()->Items(2)->HotKey(), CA);

  // The handlers call the copy's methods.
  CA->Trigger(CA->GetRawKey(), TVexarisInputMode::Activated);
  CS->Trigger();
  C->OnKeyDown()(C, 65);
  // The bindings were made to Source, yet the calls are logged by Copy: the names were resolved on
  // the form that was read.
  EXPECT_EQ(Copy.Calls, (std::vector<std::string>{"key:KEY_A", "sequence:SEQUENCE_KEYS", "down:65"}));
  // Writing the copy again must give the same text, which also covers written properties that are
  // not compared one by one above.
  EXPECT_EQ(WriteComponentText(&Copy), Text);
}

TEST_F(ControllerStreaming, SequenceEntriesFindHotKeysReadAfterThem) {
  TInputForm Form(nullptr);
  // The sequence is read while the hot key list is still empty, so an entry has to remember the
  // name and be linked once LATE exists.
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
  // An entry whose name finds nothing stays in the sequence with a null hot key, so code that
  // walks entries has to allow for that.
  EXPECT_EQ(S->HotKeys()->Items(1)->HotKey(), nullptr);  // no such hot key
}

// Each hot key with its inputs, and each sequence entry as the index of its hot key: two
// controllers whose dumps agree have their sequences linked the same way.
std::string Dump(const TVexarisInputController& AController) {
  std::string out;
  for (int i = 0; i < AController.HotKeys()->Count(); ++i) {
    const TVexarisHotKeyItem* k = AController.HotKeys()->Items(i);
    // Flags are printed only when they differ from the plain case or are set, so two dumps agree
    // only if the flags agree.
    out += "key [" + k->Name() + "]" + (k->Enabled() ? "" : " disabled") + (k->TriggerOnActivate() ? " on" : "") +
           (k->TriggerOnDeactivate() ? " off" : "") + " lock " + std::to_string(k->LockTime());
    for (int j = 0; j < k->Combinations()->Count(); ++j) {
      const TVexarisHotKeyInputItem* input = k->Combinations()->Items(j);
      out += " input [" + input->DisplayName() + "] " + std::to_string(int(input->Kind())) + ":" +
             std::to_string(input->Code());
    }
    out += "\n";
  }
  for (int i = 0; i < AController.Sequences()->Count(); ++i) {
    const TVexarisInputSequenceItem* s = AController.Sequences()->Items(i);
    out += "sequence [" + s->Name() + "]" + (s->Enabled() ? "" : " disabled") + " sensitivity " +
           std::to_string(s->Sensitivity());
    // Positions are printed because names may repeat: with two hot keys both named A, a sequence
    // in reverse order shows 1 0, where names would show A A either way.
    for (int j = 0; j < s->HotKeys()->Count(); ++j)
      out += " " + std::to_string(AController.IndexOfHotKey(s->HotKeys()->Items(j)->HotKey()));
    out += "\n";
  }
  return out;
}

// Names need not be unique, so an empty name or one an earlier hot key has does not identify
// the hot key: its sequences still come back linked to it.
TEST_F(ControllerStreaming, SequencesFindHotKeysWhoseNamesDoNotIdentifyThem) {
  const std::vector<std::vector<std::string>> cases = {
      {""}, {"", ""}, {"A", "A"}, {"A", "", "A", ""}, {"B", "A", "A", "A"}};
  for (const auto& names : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    TInputForm source(nullptr);
    source.SetName("Form1");
    auto* input = new TVexarisInputController(&source);
    input->SetName("Input1");
    std::vector<TVexarisHotKeyItem*> keys;
    for (std::size_t i = 0; i < names.size(); ++i) {
      keys.push_back(input->AddHotKey(names[i]));
      // Each hot key gets a different code, 65, 66 and so on, so hot keys with equal names can
      // still be told apart in the dump.
      keys.back()->AddInput(Kind::Keyboard, 65 + std::int64_t(i));
    }
    // The same hot keys in the opposite order. Linking to the first hot key with a matching name
    // would turn both sequences of the case A, A into 0, 0 instead of 0, 1 and 1, 0.
    std::vector<TVexarisHotKeyItem*> reversed(keys.rbegin(), keys.rend());
    input->AddSequence("forward", keys);
    input->AddSequence("backward", reversed);
    const std::string text = WriteComponentText(&source);

    TInputForm copy(nullptr);
    LoadComponentFromText(&copy, text);
    ASSERT_NE(copy.Input1, nullptr);
    TVexarisInputController* c = copy.Input1;
    ASSERT_EQ(c->Sequences()->Count(), 2);
    for (int s = 0; s < 2; ++s) {
      const TVexarisInputSequenceHotKeyCollection* entries = c->Sequences()->Items(s)->HotKeys();
      ASSERT_EQ(entries->Count(), int(names.size()));
      for (int j = 0; j < entries->Count(); ++j) {
        // The forward sequence maps entry j to hot key j; in the backward one with four names,
        // entry 0 belongs to hot key 3 and entry 3 to hot key 0.
        const int expected = s == 0 ? j : int(names.size()) - 1 - j;
        EXPECT_EQ(entries->Items(j)->HotKey(), c->HotKeys()->Items(expected)) << "sequence " << s << " entry " << j;
      }
    }
    EXPECT_EQ(Dump(*c), Dump(*input));
    EXPECT_EQ(WriteComponentText(&copy), text);
  }
}

// Forms of the previous release name the hot key only; a name, empty or not, finds the first
// hot key that has it, in whichever order the lists come.
TEST_F(ControllerStreaming, FormsThatLinkByNameOnlyStillRead) {
  for (const bool sequencesFirst : {false, true}) {
    SCOPED_TRACE(sequencesFirst ? "sequences first" : "hot keys first");
    // The unnamed hot key is at index 0 and B at index 1, while the sequence lists B first, so a
    // link made by position instead of by name would fail.
    const std::string keys = "    HotKeys = < item Name = '' end item Name = 'B' end >\n";
    const std::string sequences =
        "    Sequences = < item DisplayName = 'S' HotKeys = < item HotKey = 'B' end item HotKey = '' end > end >\n";
    TInputForm form(nullptr);
    LoadComponentFromText(&form, "object Form1: TInputForm\n  object Input1: TVexarisInputController\n" +
                                     (sequencesFirst ? sequences + keys : keys + sequences) + "  end\nend\n");
    const TVexarisInputSequenceHotKeyCollection* entries = form.Input1->Sequences()->Items(0)->HotKeys();
    ASSERT_EQ(entries->Count(), 2);
    EXPECT_EQ(entries->Items(0)->HotKey(), form.Input1->HotKeys()->Items(1));
    EXPECT_EQ(entries->Items(1)->HotKey(), form.Input1->HotKeys()->Items(0));
    EXPECT_EQ(entries->Items(1)->PendingHotKey(), "");
  }
}

// Random controllers through a form and back: names of every class, repeated and empty,
// numbers at their edges, sequences over any hot keys.
TEST_F(ControllerStreaming, RandomControllersRoundTrip) {
  Testing::TEdgeValues edge(70102);
  // The codes reach both ends of the 64-bit range and include negative values, so reading or
  // writing them through a narrower type would show.
  const std::int64_t codes[] = {0, 1, -1, 65, 0x20000E, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::max()};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TInputForm source(nullptr);
    source.SetName("Form1");
    auto* input = new TVexarisInputController(&source);
    input->SetName("Input1");
    std::vector<TVexarisHotKeyItem*> keys;
    for (int i = edge.Below(6); i > 0; --i) {
      // The check for an empty list comes first, since there is no earlier name to repeat for the
      // first hot key.
      const std::string name = !keys.empty() && edge.Chance(30) ? keys[std::size_t(edge.Below(int(keys.size())))]->Name()
                                                                 : edge.Text(3);
      TVexarisHotKeyItem* key = input->AddHotKey(name);
      key->SetEnabled(edge.Chance(70));
      key->SetTriggerOnActivate(edge.Chance(50));
      key->SetTriggerOnDeactivate(edge.Chance(50));
      // The cast turns negative numbers into large lock times, -1 into 4294967295, so the upper
      // half of the unsigned range is tried as well.
      key->SetLockTime(std::uint32_t(edge.Int32()));
      for (int j = edge.Below(4); j > 0; --j)
        key->AddInput(Kind(edge.Below(3)), codes[edge.Below(int(std::size(codes)))])->SetDisplayName(edge.Text(2));
      keys.push_back(key);
    }
    // Without hot keys there is nothing to pick from, so no sequence is made in that case.
    for (int i = keys.empty() ? 0 : edge.Below(4); i > 0; --i) {
      std::vector<TVexarisHotKeyItem*> picked;
      // One to five picks, with repeats allowed. That is never zero and stays under the limit of
      // 16, so AddSequence returns an item that can be used without a null check.
      for (int j = 1 + edge.Below(5); j > 0; --j) picked.push_back(keys[std::size_t(edge.Below(int(keys.size())))]);
      TVexarisInputSequenceItem* sequence = input->AddSequence(edge.Text(3), picked);
      sequence->SetEnabled(edge.Chance(70));
      sequence->SetSensitivity(edge.Int32());
    }
    const std::string text = WriteComponentText(&source);
    TInputForm copy(nullptr);
    // These are assertions, not expectations: the test stops at the first round that fails, and
    // the form text is printed to reproduce it.
    ASSERT_NO_THROW(LoadComponentFromText(&copy, text)) << text;
    ASSERT_NE(copy.Input1, nullptr);
    ASSERT_EQ(Dump(*copy.Input1), Dump(*input)) << text;
    // The dump compares the objects and this compares the texts, so a written property that Dump
    // leaves out is covered as well.
    ASSERT_EQ(WriteComponentText(&copy), text);
  }
}

}  // namespace
}  // namespace Vexaris
