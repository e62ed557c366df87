/*
 * Checks the dialogue tree as data: what new objects look like and how they are found, cloned,
 * turned into text and cleared. Each test gets a fresh system holding one dialogue, and two
 * helpers grow the tree by adding to a parent's collection and casting the result. Lookups are
 * compared by pointer, so a twin with the same ident cannot pass for the right object. The clone
 * test alone starts a dialogue, to show that a copy takes over no running state.
 */
#include "game/Vexaris.Utils.Dialogue.System.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/Json.h"

namespace Vexaris {
namespace {

using IK = TVexarisDialogueItemKind;

TVexarisDialogueItem* AddItem(TVexarisDialogueParentItem* AParent, const std::string& AId, IK AKind = IK::Flow) {
  auto* LItem = static_cast<TVexarisDialogueItem*>(AParent->Items()->Add());
  LItem->SetIdent(AId);
  LItem->SetKind(AKind);
  return LItem;
}

TVexarisDialogueCharacter* AddCharacter(TVexarisDialogue* ADialogue, const std::string& AId, const std::string& AName) {
  auto* LCharacter = static_cast<TVexarisDialogueCharacter*>(ADialogue->Characters()->Add());
  LCharacter->SetIdent(AId);
  LCharacter->SetName(AName);
  return LCharacter;
}

// System must stay above Dialogue: members are initialised in the order they are declared, and the
// second is added to the first. The pointer is borrowed from the system's collection, so it
// dangles once a test deletes the dialogue or clears the system.
struct TModelFixture : testing::Test {
  TVexarisDialogueSystem System{nullptr};
  TVexarisDialogue* Dialogue = static_cast<TVexarisDialogue*>(System.Dialogues()->Add());
};

TEST_F(TModelFixture, NewObjectsHaveTheirDefaultsAndRandomIds) {
  TVexarisDialogueItem* item = static_cast<TVexarisDialogueItem*>(Dialogue->Items()->Add());
  auto* event = static_cast<TVexarisDialogueItemEvent*>(item->Events()->Add());
  EXPECT_EQ(item->Kind(), IK::Flow);
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(item->DisplayTime(), 0);
  EXPECT_EQ(event->Kind(), TVexarisDialogueEventKind::Misc);
  EXPECT_EQ(event->Trigger(), TVexarisDialogueEventTrigger::OnBegin);
  EXPECT_EQ(event->Iterations(), 0);
  // The class name, "_" and a number from 0 to 9999.
  auto numberAfter = [](const std::string& AIdent, const std::string& APrefix) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The result -1 marks a malformed ident and fails the check below.
    if (AIdent.rfind(APrefix, 0) != 0) return -1;
    const std::string digits = AIdent.substr(APrefix.size());
    // At most four digits keep the number within 9999 and std::stoi within its range.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  };
  for (const auto& [ident, prefix] : {std::pair{item->Ident(), "TVexarisDialogueItem_"},
                                      std::pair{event->Ident(), "TVexarisDialogueItemEvent_"},
                                      std::pair{Dialogue->Ident(), "TVexarisDialogue_"},
                                      std::pair{System.Id(), "TVexarisDialogueSystem_"}}) {
    EXPECT_GE(numberAfter(ident, prefix), 0) << ident;
  }
  EXPECT_EQ(item->Dialogue(), Dialogue);
  EXPECT_EQ(item->Parent(), Dialogue);
  EXPECT_EQ(item->DialogueSystem(), &System);
  EXPECT_EQ(event->DialogueItem(), item);
  EXPECT_EQ(event->DialogueSystem(), &System);
}

TEST_F(TModelFixture, ItemsRefuseCollectionsOfOtherClasses) {
  // The item class is right and the collection class is wrong, so the refusal must come from a
  // check on the collection. The count of 0 afterwards shows that the refused item does not stay
  // behind.
  TCollection plain(TCollection::ItemClassOf<TVexarisDialogueItem>());
  try {
    plain.Add();
    FAIL() << "expected an exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "invalid collection type - TVexarisDialogueSystemCollection expected, but TCollection found");
  }
  EXPECT_EQ(plain.Count(), 0);
  // A dialogue collection is a system collection but not a custom one.
  TVexarisDialogueCollection dialogues(&System, TCollection::ItemClassOf<TVexarisDialogueItem>());
  try {
    dialogues.Add();
    FAIL() << "expected an exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "invalid collection type - TVexarisDialogueCustomCollection expected, but TVexarisDialogueCollection found");
  }
  EXPECT_EQ(dialogues.Count(), 0);
}

TEST_F(TModelFixture, LookupsReturnTheFirstMatchInPreOrder) {
  // The tree is a(b(deep, twin), c) followed by a second top-level twin. Pre-order visits a, b,
  // deep, the nested twin, c and then the outer twin, so the nested one is found first; a search
  // level by level would return the outer one.
  TVexarisDialogueItem* a = AddItem(Dialogue, "a");
  TVexarisDialogueItem* b = AddItem(a, "b");
  TVexarisDialogueItem* deep = AddItem(b, "deep");
  deep->SetEnabled(false);
  TVexarisDialogueItem* twin1 = AddItem(b, "twin");
  TVexarisDialogueItem* twin2 = AddItem(Dialogue, "twin");
  AddItem(a, "c");

  EXPECT_EQ(Dialogue->FindItem("deep"), deep);  // three levels down, disabled
  EXPECT_EQ(Dialogue->FindItem("twin"), twin1);
  EXPECT_NE(Dialogue->FindItem("twin"), twin2);
  EXPECT_EQ(b->FindItem("b"), b);
  EXPECT_EQ(Dialogue->FindItem("none"), nullptr);
  // The index search looks at direct children only. Among them a is 0 and the outer twin 1, while
  // deep lies further down and gives -1.
  EXPECT_EQ(Dialogue->FindItemIndex("twin"), 1);
  EXPECT_EQ(Dialogue->FindItemIndex("deep"), -1);
  EXPECT_EQ(deep->Parent(), b);
  EXPECT_EQ(deep->Dialogue(), Dialogue);

  TVexarisDialogueItem* x = AddItem(twin2, "x");
  AddItem(twin2, "y")->SetEnabled(false);
  TVexarisDialogueItem* z = AddItem(twin2, "z");
  EXPECT_EQ(twin2->GetAvailableItems(), (TVexarisDialogueItemArray{x, z}));

  auto* e1 = static_cast<TVexarisDialogueItemEvent*>(x->Events()->Add());
  auto* e2 = static_cast<TVexarisDialogueItemEvent*>(x->Events()->Add());
  auto* e3 = static_cast<TVexarisDialogueItemEvent*>(x->Events()->Add());
  // e1 keeps the default trigger OnBegin, e2 drops out as disabled and e3 through its trigger. As
  // e1 and e3 share an ident, the search by ident shows that the first one wins.
  e2->SetEnabled(false);
  e3->SetTrigger(TVexarisDialogueEventTrigger::OnEnd);
  e1->SetIdent("e");
  e3->SetIdent("e");
  EXPECT_EQ(x->GetAvailableEvents(TVexarisDialogueEventTrigger::OnBegin), TVexarisDialogueItemEventArray{e1});
  EXPECT_EQ(x->FindEventById("e"), e1);
  EXPECT_EQ(System.FindDialogue(Dialogue->Ident()), Dialogue);
}

TEST_F(TModelFixture, CharactersResolveByIdOrNameAndAreReleasedWhenFreed) {
  TVexarisDialogueCharacter* anna = AddCharacter(Dialogue, "c1", "Anna");
  TVexarisDialogueCharacter* ben = AddCharacter(Dialogue, "c2", "Ben");
  TVexarisDialogueItem* byId = AddItem(Dialogue, "i1");
  TVexarisDialogueItem* byName = AddItem(byId, "i2");
  TVexarisDialogueItem* nobody = AddItem(Dialogue, "i3");
  TVexarisDialogueItem* named = AddItem(Dialogue, "i4");

  // The text may be an ident, like "c1", or a name, like "Ben". "Carl" fits neither, which leaves
  // the reference null instead of raising an error.
  byId->SetCharacter("c1");
  byName->SetCharacter("Ben");
  nobody->SetCharacter("Carl");
  named->SetDisplayName("Narrator");
  EXPECT_EQ(byId->CharacterRef(), anna);
  EXPECT_EQ(byName->CharacterRef(), ben);
  EXPECT_EQ(nobody->CharacterRef(), nullptr);
  EXPECT_EQ(byId->DisplayName(), "Anna");
  EXPECT_EQ(nobody->DisplayName(), "TVexarisDialogueItem");
  EXPECT_EQ(named->DisplayName(), "Narrator");

  // Naming another character drops the old reference.
  byName->SetCharacter("c1");
  EXPECT_EQ(byName->CharacterRef(), anna);
  // Setting the reference writes the character's ident back as text, so "c2" appears here and not
  // "Ben". It also moves this item away from anna before that character is deleted.
  byName->SetCharacterRef(ben);
  EXPECT_EQ(byName->Character(), "c2");

  delete anna;
  EXPECT_EQ(byId->CharacterRef(), nullptr);
  EXPECT_EQ(byId->Character(), "");
  EXPECT_EQ(byName->CharacterRef(), ben);
  EXPECT_EQ(nobody->Character(), "Carl");  // never resolved: keeps its text

  // Deleting a whole dialogue with characters leaves the others alone.
  auto* other = static_cast<TVexarisDialogue*>(System.Dialogues()->Add());
  AddCharacter(other, "o1", "Olga");
  TVexarisDialogueItem* keep = AddItem(other, "k");
  keep->SetCharacter("o1");
  EXPECT_NO_THROW(delete Dialogue);
  EXPECT_EQ(System.Dialogues()->Count(), 1);
  EXPECT_EQ(keep->DisplayName(), "Olga");
}

TEST_F(TModelFixture, CurrentTextFallsBackToStarThenEnglish) {
  TVexarisDialogueItem* item = AddItem(Dialogue, "i");
  // Texts are added from the weakest fallback to the exact language, so each new one must win over
  // those before it.
  System.SetLanguage(LanguageCodeToIndex("de-de"));
  EXPECT_EQ(item->GetCurrentText(), "");
  item->Text().AddOrSetValue("en-us", "Hello");
  EXPECT_EQ(item->GetCurrentText(), "Hello");
  item->Text().AddOrSetValue("*", "Any");
  EXPECT_EQ(item->GetCurrentText(), "Any");
  item->Text().AddOrSetValue("de-de", "Hallo");
  EXPECT_EQ(item->GetCurrentText(), "Hallo");
}

TEST_F(TModelFixture, CloneCopiesContentButNoRunState) {
  Dialogue->SetIdent("d");
  Dialogue->AddParameter("mood", TValue(3));
  AddCharacter(Dialogue, "c1", "Anna");
  TVexarisDialogueItem* item = AddItem(Dialogue, "i", IK::Question);
  item->SetCharacter("c1");
  item->SetDisplayTime(500);
  item->SetPosition(TPointF(1.5f, 2));
  item->Text().AddOrSetValue("en-us", "Why?");
  auto* event = static_cast<TVexarisDialogueItemEvent*>(item->Events()->Add());
  event->SetIdent("e");
  event->Data().AddOrSetValue("*", "target");
  AddItem(item, "answer", IK::Answer);
  // Gives the source a current item and a running countdown of 500, so the checks on the copy
  // would fail if any of it were carried over.
  Dialogue->Start();
  Dialogue->StartItem(item);

  TVexarisDialogue* copy = Dialogue->Clone(System.Dialogues());
  EXPECT_EQ(copy->Ident(), "d");
  EXPECT_EQ(copy->GetParameter("mood").AsInteger(), 3);
  EXPECT_EQ(copy->CurrentItem(), nullptr);
  EXPECT_FALSE(copy->Started());
  EXPECT_FALSE(copy->Paused());
  TVexarisDialogueItem* copied = copy->FindItem("i");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, item);
  EXPECT_FALSE(copied->Started());
  EXPECT_FALSE(copied->Counting());
  EXPECT_EQ(copied->DisplayTime(), 500);
  EXPECT_EQ(copied->Position(), TPointF(1.5f, 2));
  EXPECT_EQ(*copied->Text().Find("en-us"), "Why?");
  // The character resolves within the copy.
  ASSERT_NE(copied->CharacterRef(), nullptr);
  EXPECT_EQ(copied->CharacterRef(), copy->FindCharacterById("c1"));
  EXPECT_EQ(copied->FindEventById("e")->GetCurrentData(), "target");
  EXPECT_NE(copy->FindItem("answer"), nullptr);

  // Copying into a destination that holds the same parameter raises the duplicate error.
  auto* clash = static_cast<TVexarisDialogue*>(System.Dialogues()->Add());
  clash->AddParameter("mood", TValue(1));
  EXPECT_THROW(clash->Assign(Dialogue), EListError);

  TVexarisDialogueSystem* systemCopy = System.Clone(nullptr);
  // The copy was made without an owner, so the smart pointer takes it at once. Both systems hold
  // three dialogues here: the source, its copy and clash.
  std::unique_ptr<TVexarisDialogueSystem> owned(systemCopy);
  EXPECT_EQ(owned->Dialogues()->Count(), System.Dialogues()->Count());
  EXPECT_EQ(owned->Id(), System.Id());
}

TEST_F(TModelFixture, StreamingPropertiesReadTheirTexts) {
  TVexarisDialogueItem* item = AddItem(Dialogue, "i");
  item->SetPosition(TPointF(0.1f, -2));
  // 0.1 has no exact float value. Widened to double and written with 15 significant digits it
  // becomes 0.100000001490116.
  EXPECT_EQ(item->WritePositionProperty(), "(0.100000001490116,-2)");
  struct TCase {
    const char* Text;
    TPointF Expected;
  } const cases[] = {{"(1.5,-2)", TPointF(1.5f, -2)}, {"(abc,2)", TPointF(9, 9)}, {"(4,x)", TPointF(4, 9)},
                     {"junk(3,4)", TPointF(3, 4)}, {"", TPointF(9, 9)}};
  for (const auto& c : cases) {
    // 9 marks a coordinate that was not written. X is stored before Y is read, so "(4,x)" still
    // changes X, while the bad X in "(abc,2)" leaves both alone. Text ahead of the bracket is
    // ignored.
    item->SetPosition(TPointF(9, 9));
    item->ReadPositionProperty(c.Text);
    EXPECT_EQ(item->Position(), c.Expected) << c.Text;
  }

  item->AddParameter("n", TValue(1));
  item->Text().AddOrSetValue("en-us", "Hi");
  const std::string params = item->WriteParameterMapProperty();
  const std::string text = item->WriteTextMapProperty();
  TVexarisDialogueItem* other = AddItem(Dialogue, "o");
  // Reading replaces the whole map, so this entry must be gone afterwards and the count be 1.
  other->AddParameter("stale", TValue(2));
  other->ReadParameterMapProperty(params);
  other->ReadTextMapProperty(text);
  EXPECT_EQ(other->Parameters().Count(), 1u);
  EXPECT_EQ(other->GetParameter("n").AsInteger(), 1);
  EXPECT_EQ(other->GetCurrentText(), "Hi");
  // "[1]" is valid JSON but an array where an object is needed, and "not json" does not parse;
  // both end in the same error type.
  EXPECT_THROW(other->ReadParameterMapProperty("[1]"), EInvalidCast);
  EXPECT_THROW(other->ReadTextMapProperty("not json"), EInvalidCast);
}

TEST_F(TModelFixture, VariablesAndClearing) {
  TObject target;
  // The system must not free what a variable points to: target lives on the stack of this test.
  // Names are matched with their case, and an unknown one gives null.
  System.AddVariable("door", &target);
  EXPECT_EQ(System.GetVariable("door"), &target);
  EXPECT_EQ(System.GetVariable("Door"), nullptr);
  System.RemoveVariable("door");
  EXPECT_EQ(System.GetVariable("door"), nullptr);
  System.AddVariable("door", &target);
  System.SetLanguage(2);
  AddItem(Dialogue, "i");
  System.ClearAll();
  // Clearing empties the id instead of drawing a new random one, and keeps the language.
  EXPECT_EQ(System.Id(), "");
  EXPECT_EQ(System.Dialogues()->Count(), 0);
  EXPECT_TRUE(System.Variables().IsEmpty());
  EXPECT_EQ(System.Language(), 2);
}

}  // namespace
}  // namespace Vexaris
