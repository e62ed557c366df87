// The dialogue system, the inventory and the skill system stored with a form (component
// streaming) and read back.
#include <gtest/gtest.h>

#include <string>

#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// Gives each test the three registered systems and a way to send a component tree through text and
// back. The returned root must outlive every pointer looked up in it.
class GameStreaming : public ::testing::Test {
protected:
  // Runs before each test, so the three initializers are called again for every test in the same
  // process and have to bear repeated calls.
  void SetUp() override {
    InitializeVexarisDialogueSystem();
    InitializeVexarisInventory();
    InitializeVexarisSkillSystem();
  }
  // A copy of ASource's tree read into a fresh root.
  static std::unique_ptr<TComponent> RoundTrip(const TComponent& ASource, std::string* AText = nullptr) {
    // The text is handed out on request so that a test can write the copy again and compare both
    // texts.
    const std::string LText = WriteComponentText(&ASource);
    if (AText) *AText = LText;
    auto LCopy = std::make_unique<TComponent>(nullptr);
    LoadComponentFromText(LCopy.get(), LText);
    return LCopy;
  }
};

TEST_F(GameStreaming, DialogueSystemKeepsItsTreeAndTheFourTextProperties) {
  TComponent Root(nullptr);
  Root.SetName("Root");
  // Root is passed as the owner, and the test never deletes the system itself.
  auto* System = new TVexarisDialogueSystem(&Root);
  System->SetName("Dialogues1");
  System->SetId("sys");
  System->SetLanguage(2);
  auto* D = static_cast<TVexarisDialogue*>(System->Dialogues()->Add());
  // The idents set here matter later: the copy's entries are looked up by them, and the item names
  // its character by "anna".
  D->SetIdent("d1");
  D->SetPosition(TPointF(1.5f, -2));
  auto* Anna = static_cast<TVexarisDialogueCharacter*>(D->Characters()->Add());
  Anna->SetIdent("anna");
  Anna->SetName("Anna");
  auto* Greet = static_cast<TVexarisDialogueItem*>(D->Items()->Add());
  Greet->SetIdent("greet");
  Greet->SetKind(TVexarisDialogueItemKind::Question);
  Greet->SetDisplayTime(1500);
  Greet->SetCharacter("anna");  // the display name falls back to the character's name
  Greet->Text().AddOrSetValue("en-us", "Hello");
  Greet->Text().AddOrSetValue("de-de", "Hallo");
  Greet->AddParameter("mood", TValue::From(std::int64_t(3)));
  auto* Answer = static_cast<TVexarisDialogueItem*>(Greet->Items()->Add());
  Answer->SetIdent("answer");
  Answer->SetDisplayName("Yes");
  Answer->SetEnabled(false);
  auto* E = static_cast<TVexarisDialogueItemEvent*>(Greet->Events()->Add());
  E->SetIdent("e1");
  E->SetKind(TVexarisDialogueEventKind::Method);
  E->SetTrigger(TVexarisDialogueEventTrigger::OnEnd);
  // This is the only data entry of the event. With the language at 2, GetCurrentData on the copy
  // still comes back with it.
  E->Data().AddOrSetValue("*", "DoIt");
  E->SetIterations(2);

  std::string Text;
  const auto Copy = RoundTrip(Root, &Text);
  // The cast gives null both when the name is not found and when the component has another class,
  // so one check covers both.
  auto* C = dynamic_cast<TVexarisDialogueSystem*>(Copy->FindComponent("Dialogues1"));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Id(), "sys");
  EXPECT_EQ(C->Language(), 2);
  ASSERT_EQ(C->Dialogues()->Count(), 1);
  TVexarisDialogue* CD = C->Dialogues()->Items(0);
  EXPECT_EQ(CD->Ident(), "d1");
  EXPECT_EQ(CD->Position().X, 1.5f);
  EXPECT_EQ(CD->Position().Y, -2.0f);
  ASSERT_EQ(CD->Characters()->Count(), 1);
  EXPECT_EQ(CD->Characters()->Items(0)->Name(), "Anna");
  TVexarisDialogueItem* CG = CD->FindItem("greet");
  ASSERT_NE(CG, nullptr);
  EXPECT_EQ(CG->Kind(), TVexarisDialogueItemKind::Question);
  EXPECT_EQ(CG->DisplayTime(), 1500);
  // Compared by address with the copy's own character. A reference still pointing into the source
  // tree would fail here.
  EXPECT_EQ(CG->CharacterRef(), CD->Characters()->Items(0));
  EXPECT_EQ(CG->StoredDisplayName(), "");  // the fallback did not become its own name
  ASSERT_NE(CG->Text().Find("de-de"), nullptr);
  EXPECT_EQ(*CG->Text().Find("de-de"), "Hallo");
  EXPECT_EQ(CG->GetParameter("mood").ToString(), "3");
  // The answer sits below "greet", not directly in the dialogue, so FindItem has to search nested
  // items as well.
  TVexarisDialogueItem* CA = CD->FindItem("answer");
  ASSERT_NE(CA, nullptr);
  EXPECT_EQ(CA->DisplayName(), "Yes");
  EXPECT_FALSE(CA->Enabled());
  ASSERT_EQ(CG->Events()->Count(), 1);
  TVexarisDialogueItemEvent* CE = CG->Events()->Items(0);
  EXPECT_EQ(CE->Kind(), TVexarisDialogueEventKind::Method);
  EXPECT_EQ(CE->Trigger(), TVexarisDialogueEventTrigger::OnEnd);
  EXPECT_EQ(CE->GetCurrentData(), "DoIt");
  EXPECT_EQ(CE->Iterations(), 2);
  // Writing the copy must give the same text again, which also covers properties not checked
  // above. It cannot notice something the writer leaves out both times, so the values are compared
  // one by one too.
  EXPECT_EQ(WriteComponentText(Copy.get()), Text);
}

// One property of a dialogue item with the text to read for it. Value goes into the stream as it
// stands and so brings its own quotes: 'not json' arrives as a string, 12 as a number.
struct TDialogueText {
  const char* Property;
  const char* Value;
  const char* Message;  // empty: read without error
};

TEST_F(GameStreaming, DialogueTextPropertiesOnBadInput) {
  const TDialogueText Cases[] = {
      // A position that does not parse keeps what was read before it, silently.
      {"Position", "'(abc,2)'", ""},
      {"Position", "'(1.5,x)'", ""},
      {"ParameterMap", "'[1]'", "Error reading Dialogues1.Dialogues: Invalid class typecast"},
      {"TextMap", "'not json'", "Error reading Dialogues1.Dialogues: Invalid class typecast"},
      {"TextMap", "12", "Error reading Dialogues1.Dialogues: Invalid property value"},
  };
  for (const TDialogueText& T : Cases) {
    SCOPED_TRACE(std::string(T.Property) + " = " + T.Value);
    // Builds a root with one system, one dialogue "d" and one item "i" that carries the property
    // under test. The errors name Dialogues1.Dialogues, the streamed property of the component,
    // and not the nested one.
    const std::string Text = std::string("object Root: TComponent\n  object Dialogues1: TVexarisDialogueSystem\n") +
                             "    Dialogues = < item Ident = 'd' Items = < item Ident = 'i' " + T.Property + " = " +
                             T.Value + " end > end >\n  end\nend\n";
    TComponent Root(nullptr);
    try {
      LoadComponentFromText(&Root, Text);
      // Reached only when loading did not throw. A case that expects a message fails here, because
      // its text is not empty.
      EXPECT_STREQ(T.Message, "");
      auto* S = dynamic_cast<TVexarisDialogueSystem*>(Root.FindComponent("Dialogues1"));
      ASSERT_NE(S, nullptr);
      TVexarisDialogueItem* I = S->Dialogues()->Items(0)->FindItem("i");
      ASSERT_NE(I, nullptr);
      // In '(1.5,x)' the X is read before the Y fails, which leaves 1.5 and 0. In '(abc,2)' the X
      // fails first, so the 2 is never taken and both stay 0.
      if (std::string(T.Value) == "'(1.5,x)'") EXPECT_EQ(I->Position().X, 1.5f);
      else EXPECT_EQ(I->Position().X, 0.0f);
      EXPECT_EQ(I->Position().Y, 0.0f);
    } catch (const Exception& E) {
      // The whole message must match. A case that should load silently has an empty message and
      // therefore fails here if it throws.
      EXPECT_EQ(E.Message(), T.Message);
      // A failed load must not leave the half-read system behind in the root.
      EXPECT_EQ(Root.ComponentCount(), 0);
    }
  }
}

TEST_F(GameStreaming, InventoryResolvesItsReferencesAfterTheWholeComponent) {
  TComponent Root(nullptr);
  Root.SetName("Root");
  auto* Inv = new TVexarisInventory(&Root);
  Inv->SetName("Inventory1");
  Inv->SetLanguage(1);
  TVexarisInventoryGroup* Weapons = Inv->AddGroup("weapons");
  Weapons->SetMaxQuantity(4);
  Weapons->Name().AddOrSetValue("en-us", "Weapons");
  TVexarisInventoryItemTemplate* Sword = Inv->AddItemTemplate("sword");
  TVexarisInventoryItemTemplate* Blade = Inv->AddItemTemplate("blade");
  Sword->SetGroup(Weapons);  // groups are streamed after the templates
  // The two templates point at each other, so in either order one of the references names an entry
  // that has not been read yet. It can only be resolved once the list is complete.
  Sword->SetUpgradeItem(Blade);
  Blade->SetDowngradeItem(Sword);
  Sword->SetMaxQuantity(3);
  Sword->SetWeight(2.5f);
  Sword->Name().AddOrSetValue("en-us", "Sword");
  Sword->Parameters().AddOrSetValue("damage", TValue::From(std::int64_t(7)));
  TVexarisInventoryCollectState State{};
  // Two swords stay below both limits set above, 3 for the template and 4 for the group.
  TVexarisInventoryCollectable* Held = Inv->Collect(Sword, 2, State);
  ASSERT_NE(Held, nullptr);

  std::string Text;
  const auto Copy = RoundTrip(Root, &Text);
  auto* C = dynamic_cast<TVexarisInventory*>(Copy->FindComponent("Inventory1"));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Language(), 1);
  TVexarisInventoryItemTemplate* CS = C->FindItemTemplate("sword");
  TVexarisInventoryItemTemplate* CB = C->FindItemTemplate("blade");
  TVexarisInventoryGroup* CW = C->FindGroup("weapons");
  ASSERT_TRUE(CS && CB && CW);
  // These compare addresses within the copy, so the ids must have been resolved to the copy's own
  // entries and not merely kept as text.
  EXPECT_EQ(CS->Group(), CW);
  EXPECT_EQ(CS->UpgradeItem(), CB);
  EXPECT_EQ(CB->DowngradeItem(), CS);
  // Blade was never given a group, and resolving the others must not give it one.
  EXPECT_EQ(CB->Group(), nullptr);
  EXPECT_EQ(CS->MaxQuantity(), 3);
  EXPECT_EQ(CS->Weight(), 2.5f);
  EXPECT_EQ(CW->MaxQuantity(), 4);
  ASSERT_NE(CS->Name().Find("en-us"), nullptr);
  EXPECT_EQ(*CS->Name().Find("en-us"), "Sword");
  EXPECT_EQ(*CW->Name().Find("en-us"), "Weapons");
  ASSERT_NE(CS->Parameters().Find("damage"), nullptr);
  EXPECT_EQ(CS->Parameters().Find("damage")->ToString(), "7");
  ASSERT_EQ(C->CollectedItems()->Count(), 1);
  // The collected item has to find its way back to the copied template, not to the source's sword.
  EXPECT_EQ(C->CollectedItems()->Items(0)->Template(), CS);
  EXPECT_EQ(C->CollectedItems()->Items(0)->Quantity(), 2);
  EXPECT_EQ(WriteComponentText(Copy.get()), Text);
}

TEST_F(GameStreaming, InventoryIdsOfReplacedOrUnknownEntriesAreDropped) {
  // The first template list is replaced by the second while the component is read: its
  // recorded ids must not reach the entries that are gone. An unknown id sets nothing.
  TComponent Root(nullptr);
  // The group 'g' named by 'old' does exist in the end, so a record left over from the first list
  // would be resolved on an entry that is gone. 'new' names a group that is never defined and
  // stays without one. 'kept' gets 'g' although Groups comes last.
  LoadComponentFromText(&Root, R"(object Root: TComponent
  object Inventory1: TVexarisInventory
    ItemTemplates = < item Id = 'old' GroupID = 'g' end >
    ItemTemplates = < item Id = 'new' GroupID = 'nothing' end item Id = 'kept' GroupID = 'g' end >
    Groups = < item Id = 'g' end >
  end
end)");
  auto* Inv = dynamic_cast<TVexarisInventory*>(Root.FindComponent("Inventory1"));
  ASSERT_NE(Inv, nullptr);
  ASSERT_EQ(Inv->ItemTemplates()->Count(), 2);
  EXPECT_EQ(Inv->FindItemTemplate("new")->Group(), nullptr);
  EXPECT_EQ(Inv->FindItemTemplate("kept")->Group(), Inv->FindGroup("g"));
  // A second Loaded finds nothing left to resolve.
  Inv->FindItemTemplate("kept")->SetGroup(nullptr);
  // If the record for 'kept' had outlived the load, this call would put the group 'g' back.
  Inv->LateResolve();
  EXPECT_EQ(Inv->FindItemTemplate("kept")->Group(), nullptr);
}

// Streams three levels: a group, a skill in it and a skill below that skill. Each level is reached
// by index in the copy, after its count has been checked.
TEST_F(GameStreaming, SkillSystemKeepsItsTreeAndNames) {
  TComponent Root(nullptr);
  Root.SetName("Root");
  auto* Skills = new TVexarisSkillSystem(&Root);
  Skills->SetName("Skills1");
  Skills->SetLanguage(1);
  TVexarisSkillGroup* Combat = Skills->AddGroup();
  Combat->SetNames("en-us", "Combat");
  Combat->SetIcon(4);
  Combat->SetPosition(TPointF(10, 20));
  TVexarisSkill* Sword = Combat->AddSkill();
  Sword->SetNames("en-us", "Sword");
  Sword->SetNames("de-de", "Schwert");
  Sword->SetValue(2.5f);
  // The level is set before its maximum. The copy has to end up with both, 3 and 9.
  Sword->SetLevel(3);
  Sword->SetMaxLevel(9);
  Sword->SetInterpolation(TVexarisSkillLevelInterpolation::ExponentialInterpolation);
  Sword->SetEnabled(false);
  TVexarisSkill* Master = Sword->AddSkill();
  Master->SetNames("en-us", "Master");

  std::string Text;
  const auto Copy = RoundTrip(Root, &Text);
  auto* C = dynamic_cast<TVexarisSkillSystem*>(Copy->FindComponent("Skills1"));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Language(), 1);
  ASSERT_EQ(C->Groups()->Count(), 1);
  auto* CG = static_cast<TVexarisSkillGroup*>(C->Groups()->Items(0));
  EXPECT_EQ(CG->GetNames("en-us"), "Combat");
  EXPECT_EQ(CG->Icon(), 4);
  // Only Y is compared directly. X takes part in the text comparison at the end.
  EXPECT_EQ(CG->Position().Y, 20.0f);
  ASSERT_EQ(CG->Skills()->Count(), 1);
  auto* CS = static_cast<TVexarisSkill*>(CG->Skills()->Items(0));
  // The second of two names, so a reader that kept only the first language would fail here.
  EXPECT_EQ(CS->GetNames("de-de"), "Schwert");
  EXPECT_EQ(CS->Value(), 2.5f);
  EXPECT_EQ(CS->Level(), 3);
  EXPECT_EQ(CS->MaxLevel(), 9);
  EXPECT_EQ(CS->Interpolation(), TVexarisSkillLevelInterpolation::ExponentialInterpolation);
  EXPECT_FALSE(CS->Enabled());
  ASSERT_EQ(CS->Skills()->Count(), 1);
  EXPECT_EQ(static_cast<TVexarisSkill*>(CS->Skills()->Items(0))->GetNames("en-us"), "Master");
  EXPECT_EQ(WriteComponentText(Copy.get()), Text);
}

}  // namespace
}  // namespace Vexaris
