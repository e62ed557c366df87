/*
 * Writes dialogue systems as XML, reads them back and compares the two, and checks which files and
 * systems are refused. The comparison goes through one text dump of a whole system: a save to a
 * string stream, a load into a new system, then equal dumps and often equal bytes on a second
 * save. Refusal tests start with a marked target, a system with known contents or a stream holding
 * "old", and check that the failed call left it as it was. The hand-built systems cover named
 * rules, and the seeded generator at the end mixes them and predicts for each system whether its
 * save must succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"
#include "game/Vexaris.Utils.Dialogue.Reader.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Dialogue.Writer.h"
#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {
namespace {

using IK = TVexarisDialogueItemKind;
using EK = TVexarisDialogueEventKind;
using TR = TVexarisDialogueEventTrigger;

// VEXARIS_TEST_DATA is a macro the build must define as a string literal; the tests append file
// names straight to this path, so the slash at its end is needed.
const std::string DataDir = std::string(VEXARIS_TEST_DATA) + "/game/dialogue/";

// Everything a dialogue file stores, as text, so that two systems compare in one assertion.
void DumpParams(std::string& AOut, const TVexarisDialogueParameterizedItem* AObject) {
  // The type name goes into the dump next to the text, so an integer 123 and a string "123"
  // compare as different although both print 123.
  for (const auto& [name, value] : AObject->Parameters()) {
    // Floating-point values go through FloatToStrExact, so that the comparison does not depend on
    // what ToString does with them; an empty value gives an empty text without a call to ToString.
    const std::string text = value.Kind() == tkFloat ? FloatToStrExact(static_cast<double>(value.AsExtended()))
                                                     : value.IsEmpty() ? "" : value.ToString();
    AOut += " param " + name + "=" + value.TypeName() + ":" + text;
  }
}
// The part shared by dialogues, characters, items and events. "disabled" appears just for disabled
// objects, so a lost flag shows up as a missing word in the comparison.
void DumpCommon(std::string& AOut, const TVexarisDialogueParameterizedItem* AObject) {
  AOut += AObject->Ident() + (AObject->Enabled() ? "" : " disabled") + " at " + FloatToStrExact(AObject->Position().X) +
          ";" + FloatToStrExact(AObject->Position().Y);
  DumpParams(AOut, AObject);
}
// Entries come out in the map's own order, so two maps with the same texts in a different order
// give different dumps. An empty map adds nothing.
void DumpMap(std::string& AOut, const char* AWhat, const TVexarisLanguageMap& AMap) {
  for (const auto& [code, text] : AMap) AOut += std::string(" ") + AWhat + " " + code + "=" + text;
}
// Where an item stands in its dialogue ("/0/2"), "none" for no item.
std::string ItemPath(const TVexarisDialogueItem* AItem) {
  if (!AItem) return "none";
  std::string path;
  // Climbs from the item to its parents and puts each index in front. The dynamic_cast ends the
  // loop at the first parent that is not an item, such as the dialogue: the third child of the
  // first item gives "/2", then "/0/2".
  for (const TCollectionItem* at = AItem; const auto* item = dynamic_cast<const TVexarisDialogueItem*>(at); at = item->Parent())
    path = "/" + std::to_string(item->Index()) + path;
  return path;
}
// Writes one item, then its events, then its children one level deeper, two blanks per level. The
// indentation is part of the compared text, so an item that came back under another parent changes
// the dump.
void DumpItem(std::string& AOut, const TVexarisDialogueItem* AItem, int ADepth) {
  AOut += std::string(ADepth * 2, ' ') + "item ";
  DumpCommon(AOut, AItem);
  AOut += " kind " + DialogueItemKindToString(AItem->Kind()) + " name " + AItem->StoredDisplayName() + " char " +
          AItem->Character() + " ref " + AItem->Reference() + " time " + std::to_string(AItem->DisplayTime());
  // What the references land on: the speaker, and the item a jump starts.
  AOut += " speaker " + (AItem->CharacterRef() ? std::to_string(AItem->CharacterRef()->Index()) : std::string("none"));
  // The path is dumped beside the id because ids may repeat within a dialogue: the same reference
  // text could land on another item after reading, and just the path would show it. Only the path
  // is written, so a jump back to an ancestor does not loop.
  if (AItem->Kind() == IK::Reference) AOut += " lands " + ItemPath(AItem->Dialogue()->FindItem(AItem->Reference()));
  DumpMap(AOut, "text", AItem->Text());
  AOut += "\n";
  for (int i = 0; i < AItem->Events()->Count(); ++i) {
    const TVexarisDialogueItemEvent* e = AItem->Events()->Items(i);
    AOut += std::string(ADepth * 2 + 2, ' ') + "event ";
    DumpCommon(AOut, e);
    AOut += " owner " + e->OwnerEvent() + " kind " + DialogueEventKindToString(e->Kind()) + " trigger " +
            DialogueEventTriggerToString(e->Trigger()) + " scope " + e->Scope() + " iterations " +
            std::to_string(e->Iterations());
    DumpMap(AOut, "data", e->Data());
    AOut += "\n";
  }
  // Recursion follows the order of the collection, so swapped siblings also count as a difference.
  for (int i = 0; i < AItem->Items()->Count(); ++i) DumpItem(AOut, AItem->Items()->Items(i), ADepth + 1);
}
// Takes characters before items whatever their order in a file. Two systems are equal for these
// tests when these texts are equal, so a new stored property has to be added to the dump or its
// loss goes unnoticed.
std::string Dump(const TVexarisDialogueSystem& ASystem) {
  std::string out = "system " + ASystem.Id() + " " + ASystem.LanguageName() + "\n";
  for (int d = 0; d < ASystem.Dialogues()->Count(); ++d) {
    const TVexarisDialogue* dialogue = ASystem.Dialogues()->Items(d);
    out += "dialogue ";
    DumpCommon(out, dialogue);
    out += "\n";
    for (int c = 0; c < dialogue->Characters()->Count(); ++c) {
      out += "  character ";
      DumpCommon(out, dialogue->Characters()->Items(c));
      out += " name " + dialogue->Characters()->Items(c)->Name() + "\n";
    }
    for (int i = 0; i < dialogue->Items()->Count(); ++i) DumpItem(out, dialogue->Items()->Items(i), 1);
  }
  return out;
}

// Gives the bytes a save produces, without a file. Errors of the save pass through to the caller.
std::string SaveToText(const TVexarisDialogueSystem& ASystem) {
  TStringStream stream;
  ASystem.SaveToStream(&stream);
  return stream.DataString();
}

// Uses a reader of its own for each call and hands the caller a new system. This differs from
// LoadFromStream of a system, which adds to what that system already holds.
std::unique_ptr<TVexarisDialogueSystem> LoadText(const std::string& AText) {
  TStringStream stream(AText);
  TVexarisDialogueReader reader;
  return reader.LoadFromStream(&stream);
}

// A new item "j" of AKind in ADialogue.
TVexarisDialogueItem* Item(TVexarisDialogue& ADialogue, TVexarisDialogueItemKind AKind) {
  // Add returns a base type, hence the cast. The fixed id "j" is what the expected messages of the
  // refused saves name.
  auto* item = static_cast<TVexarisDialogueItem*>(ADialogue.Items()->Add());
  item->SetIdent("j");
  item->SetKind(AKind);
  return item;
}

// A system that uses every part of the file format.
void Fill(TVexarisDialogueSystem& ASystem) {
  // Quotes, an ampersand and angle brackets in an attribute have to be escaped on writing and
  // restored on reading.
  ASystem.SetId("quest \"one\" & <two>");
  ASystem.SetLanguage(LanguageCodeToIndex("de-at"));
  auto* dialogue = static_cast<TVexarisDialogue*>(ASystem.Dialogues()->Add());
  // An id that looks like a number must stay text: read as a number it would come back as "7".
  dialogue->SetIdent("007");
  dialogue->SetPosition(TPointF(12.5f, 0));
  dialogue->AddParameter("chapter", TValue(3));
  auto* anna = static_cast<TVexarisDialogueCharacter*>(dialogue->Characters()->Add());
  anna->SetIdent("c1");
  anna->SetName("Anna \"the Bold\"");
  // Disabled, while her name still has to serve as the display name of the item she speaks.
  anna->SetEnabled(false);
  anna->AddParameter("age", TValue(31));
  anna->AddParameter("mood", TValue(std::string("calm & happy")));

  auto* greet = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  greet->SetIdent("greet");
  greet->SetKind(IK::Question);
  greet->SetPosition(TPointF(0.1f, -3));
  greet->SetCharacter("c1");
  greet->SetDisplayTime(1500);
  // Three traps in one text: markup characters, a CR LF pair, which an XML parser turns into a
  // single LF when it stands literally, and "]]>", which would end a CDATA section early.
  greet->Text().AddOrSetValue("en-us", "Hi <b>&</b>\r\nsecond line ]]> done");
  greet->Text().AddOrSetValue("de-de", "Hallo");
  greet->AddParameter("weight", TValue(2.5));
  greet->AddParameter("shown", TValue(true));
  auto* e = static_cast<TVexarisDialogueItemEvent*>(greet->Events()->Add());
  e->SetIdent("e1");
  e->SetOwnerEvent("parent event");
  e->SetKind(EK::ObjProperty);
  e->SetTrigger(TR::OnTimeout);
  e->SetScope("ui");
  e->SetIterations(2);
  e->SetEnabled(false);
  e->AddParameter("Caption", TValue(std::string("Done")));
  e->Data().AddOrSetValue("*", "any");
  auto* plain = static_cast<TVexarisDialogueItemEvent*>(greet->Events()->Add());
  plain->SetIdent("e2");
  // Sets the undefined trigger explicitly, which the written text must show as an attribute of its
  // own rather than leave out.
  plain->SetTrigger(TR::Undefined);

  auto* yes = static_cast<TVexarisDialogueItem*>(greet->Items()->Add());
  yes->SetIdent("yes");
  yes->SetKind(IK::Answer);
  // The one explicit display name in this system. The "greet" item has none, so the two show the
  // difference between a stored name and the fallback.
  yes->SetDisplayName("Player");
  auto* jump = static_cast<TVexarisDialogueItem*>(yes->Items()->Add());
  jump->SetIdent("jump");
  jump->SetKind(IK::Reference);
  // Refers back to an item two levels above, so the saved tree holds a reference cycle while its
  // parent links stay a plain tree.
  jump->SetReference("greet");
  auto* none = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  none->SetIdent("none");
  none->SetKind(IK::None);
  none->SetEnabled(false);

  // A dialogue with an id and nothing else, to show that it survives without characters, items or
  // parameters.
  static_cast<TVexarisDialogue*>(ASystem.Dialogues()->Add())->SetIdent("empty");
}

// Checks the text itself in a few places first, because a writer and a reader that share a mistake
// would still agree with each other in a round trip.
TEST(DialogueFilesTest, WrittenFilesReadBackEverythingTheModelHolds) {
  TVexarisDialogueSystem system(nullptr);
  Fill(system);
  const std::string text = SaveToText(system);

  // rfind with position 0 can match at the start only, so this tests the beginning of the text,
  // line ends included.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues ", 0), 0u) << text;
  for (const char* part : {
           "\t<dialogue id=\"007\" position=\"12.5;0\">\r\n",
           " position=\"0.1;-3\"",
           "\t\t\t\t\t<![CDATA[Hallo]]>\r\n",
           " kind=\"property\"",
           " trigger=\"onTimeout\"",
           " trigger=\"undefined\"",
           "<param name=\"shown\">True</param>",
           "<param name=\"weight\">2.5</param>",
           " display-time=\"1500\"",
       }) {
    // The needles hold exact tabs and CR LF ends, so they fix the layout of the file as well as
    // its contents.
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Only an explicit display name is written; the fallback to the character stays a fallback.
  EXPECT_EQ(text.find("display-name=\"Anna"), std::string::npos);
  // An item without character and name must not have its class name written as if someone had
  // chosen it.
  EXPECT_EQ(text.find("display-name=\"TVexarisDialogueItem\""), std::string::npos);
  EXPECT_NE(text.find("display-name=\"Player\""), std::string::npos);

  auto back = LoadText(text);
  EXPECT_EQ(Dump(*back), Dump(system));
  // "greet" stores no name of its own, so this one is reached through its character "c1" in the
  // system read back.
  EXPECT_EQ(back->Dialogues()->Items(0)->FindItem("greet")->DisplayName(), "Anna \"the Bold\"");
  // Writing what was read gives the same bytes.
  EXPECT_EQ(SaveToText(*back), text);
}

TEST(DialogueFilesTest, ReadingRulesOfTheFileFormat) {
  // A comma-decimal locale must not change how numbers read.
  TVexarisDialogueSystem system(nullptr);
  {
    // The block limits the lifetime of the locale object to the load, so the expectations below
    // run outside it.
    Testing::TCommaDecimalLocale German;
    system.LoadFromFile(DataDir + "rules.xml");
  }

  EXPECT_EQ(system.Id(), "007");
  EXPECT_EQ(system.LanguageName(), "de-de");
  ASSERT_EQ(system.Dialogues()->Count(), 1);
  TVexarisDialogue* d = system.Dialogues()->Items(0);
  EXPECT_TRUE(d->Enabled());
  EXPECT_EQ(d->Position(), TPointF(2.5f, 7));
  ASSERT_EQ(d->Items()->Count(), 2);  // the second "items" of a dialogue is ignored
  EXPECT_EQ(d->FindItem("ignored"), nullptr);

  TVexarisDialogueItem* greet = d->FindItem("greet");
  EXPECT_EQ(greet->Kind(), IK::None);
  EXPECT_EQ(greet->Position(), TPointF(0, 0));
  EXPECT_EQ(greet->DisplayTime(), 0);
  // The character stands after the items in the file and resolves all the same.
  ASSERT_NE(greet->CharacterRef(), nullptr);
  // The id is checked as well as the pointer, so resolving to some other character would fail.
  EXPECT_EQ(greet->CharacterRef()->Ident(), "c1");
  EXPECT_EQ(greet->DisplayName(), "Anna");
  // The system's language is "de-de", so the current text is the German one although the same item
  // also has an "en-us" text, checked next.
  EXPECT_EQ(greet->GetCurrentText(), "Willkommen");
  EXPECT_EQ(*greet->Text().Find("en-us"), "Welcome & <sit> down");
  ASSERT_EQ(greet->Items()->Count(), 2);  // both "items" of an item count

  TVexarisDialogueItem* first = d->FindItem("first");
  EXPECT_EQ(first->Reference(), "");  // "ref" belongs to reference items only
  // A negative time is read as it stands and is not raised to 0.
  EXPECT_EQ(first->DisplayTime(), -5);
  TVexarisDialogueItem* second = d->FindItem("second");
  EXPECT_EQ(second->Kind(), IK::Reference);
  // A reference item may have no target; it is read with an empty reference instead of raising an
  // error.
  EXPECT_EQ(second->Reference(), "");
  EXPECT_EQ(second->Position(), TPointF(3, 0));
  EXPECT_EQ(d->FindItem("jump")->Reference(), "greet");
  EXPECT_EQ(d->FindItem("jump")->DisplayTime(), 1500);

  TVexarisDialogueItemEvent* e1 = greet->FindEventById("e1");
  EXPECT_EQ(e1->Kind(), EK::ObjProperty);
  EXPECT_EQ(e1->Trigger(), TR::Undefined);
  EXPECT_TRUE(e1->Enabled());
  EXPECT_EQ(e1->Iterations(), 2);
  EXPECT_EQ(e1->Scope(), "ui");
  EXPECT_EQ(e1->GetCurrentData(), "shown");
  // The kind is checked apart from the number: a parameter read as the string "42" could still
  // look right in a text comparison.
  EXPECT_EQ(e1->GetParameter("Caption").Kind(), tkInteger);
  EXPECT_EQ(e1->GetParameter("Caption").AsInteger(), 42);
  // 0.5 has an exact binary form, so plain equality is enough here.
  EXPECT_EQ(e1->GetParameter("ratio").AsExtended(), 0.5);
  EXPECT_EQ(e1->GetParameter("word").AsString(), "hello");
  EXPECT_FALSE(e1->GetParameter("flag").AsBoolean());  // the later duplicate wins
  // Looked up by index to check the order of the parameters: a repeated name has replaced the
  // value and still stands in second place.
  EXPECT_EQ(e1->Parameters().Items()[1].first, "flag");
  TVexarisDialogueItemEvent* e2 = greet->FindEventById("e2");
  EXPECT_FALSE(e2->Enabled());
  // The event is still read, with the kind Misc.
  EXPECT_EQ(e2->Kind(), EK::Misc);

  TVexarisDialogueCharacter* anna = d->FindCharacterById("c1");
  EXPECT_EQ(anna->Name(), "Anna");
  EXPECT_FALSE(anna->Enabled());
  EXPECT_EQ(anna->GetParameter("age").AsInteger(), 31);

  // Loading the same file again appends its dialogues.
  system.LoadFromFile(DataDir + "rules.xml");
  // The id of a dialogue does not matter here: a second load neither replaces nor merges the one
  // that is there, so the count goes from 1 to 2.
  EXPECT_EQ(system.Dialogues()->Count(), 2);
}

// Runs each bad text against a system that already has an id, a language and a dialogue, and
// expects the matching exception type with all three untouched.
TEST(DialogueFilesTest, MalformedFilesRaiseTheirErrorsAndChangeNothing) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  std::string deep = decl + "<dialogues><dialogue><items>";
  // The loop includes its upper bound, so it opens one item more than allowed. With a limit of
  // 100, i0 is level 1 and i100 is level 101, the one the expected message names.
  for (int i = 0; i <= TVexarisDialogueReader::MaxItemDepth; ++i) deep += "<item id=\"i" + std::to_string(i) + "\"><items>";
  for (int i = 0; i <= TVexarisDialogueReader::MaxItemDepth; ++i) deep += "</items></item>";
  deep += "</items></dialogue></dialogues>";
  struct TCase {
    std::string Text;
    const char* Message;  // a reader error, or nullptr for an XML error
  } const cases[] = {
      {decl + "<other/>", "invalid xml structure - \"dialogues\" tag expected"},
      {decl, "invalid xml structure - \"dialogues\" tag expected"},
      // Text where the dialogues would be.
      {decl + "<dialogues id=\"new\" default-lang=\"de-ch\">dialogue</dialogues>",
       "invalid xml structure - no child nodes inside of \"dialogues\" tag"},
      {decl + "<dialogues><dialogue id=\"a\"><items><item id=\"x\"></items></dialogue></dialogues>", nullptr},
      {decl + "<dialogues><dialogue id=\"a\"/></dialogues", nullptr},
      {deep, "failed to read dialogue file - items nested deeper than 100 levels at dialog item i100"},
      // The XML library makes up a root for a text without a declaration; the file format has none.
      {"<dialogues id=\"x\"><dialogue id=\"d\"/></dialogues>", "invalid xml structure - \"dialogues\" tag expected"},
  };
  for (const auto& c : cases) {
    // Cuts the text because the deeply nested case is thousands of characters long.
    SCOPED_TRACE(c.Text.substr(0, 120));
    TVexarisDialogueSystem system(nullptr);
    system.SetId("kept");
    // An index different from what the files give, so that a language taken from a refused file
    // would show.
    system.SetLanguage(2);
    auto* existing = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
    existing->SetIdent("existing");
    TStringStream stream(c.Text);
    try {
      system.LoadFromStream(&stream);
      ADD_FAILURE() << "no exception";
    } catch (const EVexarisDialogueReaderException& e) {
      // Stops here when an XML error was expected, since the string comparison below needs a
      // message to compare with.
      ASSERT_NE(c.Message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Message);
    } catch (const EVexarisXmlParseError& e) {
      // A parse error is right just for the cases without a message; its own wording is not
      // checked.
      EXPECT_EQ(c.Message, nullptr) << e.what();
    }
    // One of the bad roots carries the id "new" and the language "de-ch". This fails if a load
    // applies the attributes before it knows that the rest of the file is good.
    EXPECT_EQ(system.Id(), "kept");
    EXPECT_EQ(system.Language(), 2);
    ASSERT_EQ(system.Dialogues()->Count(), 1);
    // Compares pointers: the same object must still be there, not an equal one made again, as
    // callers may hold on to it.
    EXPECT_EQ(system.Dialogues()->Items(0), existing);
  }
}

// A system without dialogues is written as an empty "dialogues" element and reads back with its
// id and language, also into a system that holds dialogues already.
TEST(DialogueFilesTest, ASystemWithoutDialoguesReadsBack) {
  TVexarisDialogueSystem empty(nullptr);
  empty.SetId("quest 7");
  empty.SetLanguage(LanguageCodeToIndex("de-ch"));
  const std::string text = SaveToText(empty);
  EXPECT_NE(text.find("<dialogues id=\"quest 7\" default-lang=\"de-ch\" />"), std::string::npos) << text;
  const std::string decl = "<?xml version=\"1.0\"?>";
  // Three spellings of no dialogues: the writer's own short form, a pair of tags with nothing
  // between, and a pair with white space between. Text other than white space in that place is an
  // error in the test above.
  for (const std::string& file : {text, decl + "<dialogues id=\"quest 7\" default-lang=\"de-ch\"></dialogues>",
                                  decl + "<dialogues id=\"quest 7\" default-lang=\"de-ch\">\r\n\t</dialogues>"}) {
    SCOPED_TRACE(file);
    auto back = LoadText(file);
    EXPECT_EQ(back->Id(), "quest 7");
    EXPECT_EQ(back->LanguageName(), "de-ch");
    EXPECT_EQ(back->Dialogues()->Count(), 0);
    // Whatever spelling was read, the save returns to the short form.
    EXPECT_EQ(SaveToText(*back), text);
  }
  TVexarisDialogueSystem holding(nullptr);
  static_cast<TVexarisDialogue*>(holding.Dialogues()->Add())->SetIdent("kept");
  TStringStream stream(text);
  // Id and language are taken from the file, while the dialogue already held stays, because a load
  // adds dialogues and here there are none to add.
  holding.LoadFromStream(&stream);
  EXPECT_EQ(holding.Id(), "quest 7");
  ASSERT_EQ(holding.Dialogues()->Count(), 1);
  EXPECT_EQ(holding.Dialogues()->Items(0)->Ident(), "kept");
}

// Items nest as deep as the reader takes them, below a dialogue or below other items with
// events, texts and parameters (which nest the XML further); one level more is refused on
// saving, naming the item, and nothing reaches the stream.
TEST(DialogueFilesTest, ItemsNestAsDeepAsTheReaderTakesThemAndNoDeeper) {
  // The limit comes from the reader while the expected message below spells out 100, so a change
  // of the constant needs a change of that text too.
  const int limit = TVexarisDialogueReader::MaxItemDepth;
  for (const int depth : {limit, limit + 1}) {
    for (const bool dressed : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (dressed ? " dressed" : ""));
      TVexarisDialogueSystem system(nullptr);
      auto* dialogue = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
      // Dialogues and items share this base with an Items collection, which lets one pointer walk
      // down from the dialogue through each new item.
      TVexarisDialogueParentItem* at = dialogue;
      for (int level = 1; level <= depth; ++level) {
        auto* item = static_cast<TVexarisDialogueItem*>(at->Items()->Add());
        // The last item gets a name of its own, so the message must name the item at which the
        // limit is passed and not one of its parents.
        item->SetIdent(level == depth ? "deepest one" : "i" + std::to_string(level));
        if (dressed) {
          item->Text().AddOrSetValue("en-us", "line");
          item->AddParameter("p", TValue(level));
          auto* event = static_cast<TVexarisDialogueItemEvent*>(item->Events()->Add());
          event->Data().AddOrSetValue("*", "data");
          event->AddParameter("q", TValue(true));
        }
        at = item;
      }
      // "old" marks the stream: it must be gone after a successful save and intact after a refused
      // one.
      TStringStream stream("old");
      // Depth 100 must save and read back; depth 101 skips this branch and has to be refused
      // below.
      if (depth <= limit) {
        system.SaveToStream(&stream);
        auto back = LoadText(stream.DataString());
        EXPECT_EQ(Dump(*back), Dump(system));
        continue;
      }
      try {
        system.SaveToStream(&stream);
        ADD_FAILURE() << "saved";
      } catch (const EVexarisXmlStoringError& e) {
        EXPECT_NE(std::string(e.what()).find("items nested deeper than 100 levels at dialog item deepest one"),
                  std::string::npos)
            << e.what();
      }
      // The refusal comes before the first byte is written, although 100 levels above the
      // offending item are in order.
      EXPECT_EQ(stream.DataString(), "old");
    }
  }
}

// Saves a large system and then a small one to the same path. Were the file overwritten without
// being shortened, the end of the large text would remain after the small one.
TEST(DialogueFilesTest, SavingToAFileReplacesItWhole) {
  Testing::TTempDir dir;
  const std::string path = dir.File("dialogue.xml");
  TVexarisDialogueSystem big(nullptr);
  Fill(big);
  big.SaveToFile(path);
  TVexarisDialogueSystem small(nullptr);
  small.SetId("small");
  static_cast<TVexarisDialogue*>(small.Dialogues()->Add())->SetIdent("only");
  small.SaveToFile(path);
  EXPECT_EQ(Testing::ReadFileBytes(path), SaveToText(small));

  TVexarisDialogueReader reader;
  auto back = reader.LoadFromFile(path);
  EXPECT_EQ(Dump(*back), Dump(small));

  // A save that cannot be written leaves the old file as it was.
  EXPECT_ANY_THROW(small.SaveToFile(dir.File("missing/dialogue.xml")));
  // The path that failed lies in a directory that does not exist; this confirms that the earlier
  // file was not disturbed by the attempt.
  EXPECT_EQ(Testing::ReadFileBytes(path), SaveToText(small));
  EXPECT_THROW(reader.LoadFromFile(dir.File("absent.xml")), EFOpenError);
}

TEST(DialogueFilesTest, PositionsComeBackBitForBit) {
  // Limits and special values, and decimals that need all their digits. 16777217 is 2 to the 24th
  // plus 1, which a float cannot hold, so the literal itself already stands for 16777216.
  const float values[] = {FLT_MAX, -FLT_MAX, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::denorm_min(), FLT_MIN,
                          0.1f, 1.0f / 3, 16777217.0f, 3e38f};
  // Compares bits because -0.0 == 0.0 would hide a lost sign. NaN is let through with any bits, as
  // its text does not carry them.
  auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b)); };
  TVexarisDialogueSystem system(nullptr);
  auto* dialogue = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
  for (std::size_t i = 0; i < std::size(values); ++i) {
    auto* item = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
    item->SetIdent("i" + std::to_string(i));
    // Y takes the values from the other end, so the two halves of a position differ: item 3 pairs
    // minus infinity with 0.1. Mixed-up coordinates would therefore fail.
    item->SetPosition(TPointF(values[i], values[std::size(values) - 1 - i]));
  }
  TStringStream german;
  {
    // The process locale has no say in the digits.
    Testing::TCommaDecimalLocale German;
    // A writer that followed the locale would put a comma in the numbers here.
    system.SaveToStream(&german);
  }
  // The second save runs outside the block, so equal texts show that the locale made no
  // difference.
  EXPECT_EQ(german.DataString(), SaveToText(system));
  // 3.4028235E38 is short, yet it reads back as exactly FLT_MAX when rounded to a float.
  EXPECT_NE(german.DataString().find("position=\"3.4028235E38;"), std::string::npos) << german.DataString();
  auto back = LoadText(german.DataString());
  const TVexarisDialogue* read = back->Dialogues()->Items(0);
  ASSERT_EQ(read->Items()->Count(), static_cast<int>(std::size(values)));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const TPointF at = read->Items()->Items(static_cast<int>(i))->Position();
    EXPECT_TRUE(same(at.X, values[i])) << values[i] << " read as " << at.X;
    EXPECT_TRUE(same(at.Y, values[std::size(values) - 1 - i])) << at.Y;
  }
}

TEST(DialogueFilesTest, TypedParametersComeBackAsTheirType) {
  // Strings that look like other types, numbers at the ends of their ranges, and small values in
  // wide types. The position in this list is the number in the parameter's name, so the names in
  // the expected texts below depend on the order.
  const TValue values[] = {TValue::From(std::string("123")), TValue::From(std::string("true")), TValue::From(std::string("2.5")),
                           TValue::From(std::string("")), TValue::From(std::string(" padded ")), TValue::From(std::string("-0")),
                           TValue::From(2.0), TValue::From(1e20), TValue::From(DBL_MAX), TValue::From(-0.0), TValue::From(0.1),
                           TValue::From(std::numeric_limits<double>::quiet_NaN()), TValue::From(-std::numeric_limits<double>::infinity()),
                           TValue::From(std::int64_t(1) << 40), TValue::From(std::numeric_limits<std::int64_t>::max()),
                           TValue::From(std::int64_t(5)), TValue::From(std::numeric_limits<std::uint64_t>::max()),
                           TValue::From(0.1f), TValue::From(FLT_MAX), TValue::From(std::int32_t(-7)), TValue::From(true), TValue::From(false)};
  TVexarisDialogueSystem system(nullptr);
  auto* dialogue = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
  // Names the parameters p0 to p21 by their index, so that each can be looked up again without
  // relying on their order.
  for (std::size_t i = 0; i < std::size(values); ++i) dialogue->AddParameter("p" + std::to_string(i), values[i]);
  const std::string text = SaveToText(system);
  // Values whose text says what they are carry no type.
  EXPECT_NE(text.find("<param name=\"p19\">-7</param>"), std::string::npos) << text;
  EXPECT_NE(text.find("<param name=\"p20\">True</param>"), std::string::npos);
  // Without its type this text would read back as the integer 123.
  EXPECT_NE(text.find("<param name=\"p0\" type=\"string\">123</param>"), std::string::npos);
  auto back = LoadText(text);
  const TVexarisDialogue* read = back->Dialogues()->Items(0);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const TValue v = read->GetParameter("p" + std::to_string(i));
    // The type is part of the promise: a 64-bit 5 must not come back as a 32-bit one, nor the
    // float 0.1 as a double.
    EXPECT_EQ(v.TypeName(), values[i].TypeName()) << i << " " << text;
    if (values[i].Kind() == tkFloat) {
      const double a = values[i].AsExtended(), b = v.AsExtended();
      // Bits again, so that the sign of -0.0 counts; any NaN stands for any other.
      EXPECT_TRUE(std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b))) << i << " " << b;
    } else {
      EXPECT_EQ(v.ToString(), values[i].ToString()) << i;
    }
  }
  EXPECT_EQ(SaveToText(*back), text);
}

TEST(DialogueFilesTest, NegativeTimesAndIterationsAreKept) {
  TVexarisDialogueSystem system(nullptr);
  auto* dialogue = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
  auto* item = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  item->SetDisplayTime(-1);
  auto* event = static_cast<TVexarisDialogueItemEvent*>(item->Events()->Add());
  event->SetIterations(-1);
  // Its display time is left at the default, which gives the check for a missing attribute below
  // something to test.
  auto* zero = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  zero->SetIdent("zero");
  const std::string text = SaveToText(system);
  auto back = LoadText(text);
  // -1 differs from the default 0 and must be written, so leaving out everything not above 0 would
  // fail here.
  EXPECT_EQ(back->Dialogues()->Items(0)->Items()->Items(0)->DisplayTime(), -1);
  EXPECT_EQ(back->Dialogues()->Items(0)->Items()->Items(0)->Events()->Items(0)->Iterations(), -1);
  // 0, the default, is still left out.
  EXPECT_EQ(text.find("display-time=\"0\""), std::string::npos);
  EXPECT_EQ(Dump(*back), Dump(system));
}

// Hand-edited files have names and references read trimmed; a system holding one with blanks
// or control characters at its ends (which would come back as another text, a reference landing
// on another item) is refused at save, naming the object and attribute, and nothing is written.
TEST(DialogueFilesTest, NamesAndReferencesAreReadTrimmedAndUntrimmedOnesAreRefusedAtSave) {
  // The reference starts with a tab written as a character reference, since an XML parser turns a
  // literal tab in an attribute into a blank. Trimming has to remove both kinds.
  auto back = LoadText(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues id=\"q\">\r\n"
      "\t<dialogue id=\"d\">\r\n\t\t<characters>\r\n\t\t\t<character id=\" lead \" name=\" Anna  B \" />\r\n"
      "\t\t\t<character id=\"c\" />\r\n\t\t</characters>\r\n\t\t<items>\r\n"
      "\t\t\t<item id=\"j\" kind=\"reference\" ref=\"&#9;greet \" display-name=\" Player\" character=\" c\" />\r\n"
      "\t\t</items>\r\n\t</dialogue>\r\n</dialogues>\r\n");
  const TVexarisDialogue* read = back->Dialogues()->Items(0);
  EXPECT_EQ(read->Characters()->Items(0)->Ident(), " lead ");  // ids are not trimmed
  // Trimming works on the ends: the two blanks inside the name stay.
  EXPECT_EQ(read->Characters()->Items(0)->Name(), "Anna  B");
  EXPECT_EQ(read->Items()->Items(0)->Reference(), "greet");
  EXPECT_EQ(read->Items()->Items(0)->StoredDisplayName(), "Player");
  // The reference " c" is trimmed to "c" before the lookup and so lands on the second character.
  EXPECT_EQ(read->Items()->Items(0)->CharacterRef(), read->Characters()->Items(1));

  // Each case puts Text into one attribute through Set, and Place is how the refusal must name
  // that attribute and its object.
  const struct {
    const char* Text;
    std::function<void(TVexarisDialogue&, const std::string&)> Set;
    std::string Place;
  } Cases[] = {
      {" a", [](TVexarisDialogue& D, const std::string& T) { Item(D, IK::Reference)->SetReference(T); }, "\"ref\" of dialog item j"},
      {"a\t", [](TVexarisDialogue& D, const std::string& T) { Item(D, IK::Reference)->SetReference(T); }, "\"ref\" of dialog item j"},
      {" ", [](TVexarisDialogue& D, const std::string& T) { Item(D, IK::Flow)->SetDisplayName(T); }, "\"display-name\" of dialog item j"},
      {"Player\n", [](TVexarisDialogue& D, const std::string& T) { Item(D, IK::Flow)->SetDisplayName(T); }, "\"display-name\" of dialog item j"},
      {" lead ",
       [](TVexarisDialogue& D, const std::string& T) {
         // The character gets the same padded id, so the reference resolves in memory. After a
         // save it would be read as "lead" and miss " lead ", whose id is kept as written.
         static_cast<TVexarisDialogueCharacter*>(D.Characters()->Add())->SetIdent(T);
         Item(D, IK::Flow)->SetCharacter(T);
       },
       "\"character\" of dialog item j"},
      {" Anna", [](TVexarisDialogue& D, const std::string& T) {
         auto* c = static_cast<TVexarisDialogueCharacter*>(D.Characters()->Add());
         c->SetIdent("c");
         c->SetName(T);
       }, "\"name\" of dialog character c"},
  };
  for (const auto& C : Cases) {
    TVexarisDialogueSystem system(nullptr);
    // Each case gets a fresh dialogue, so the text under test is the one thing in it to refuse.
    C.Set(*static_cast<TVexarisDialogue*>(system.Dialogues()->Add()), C.Text);
    TStringStream stream("old");
    try {
      system.SaveToStream(&stream);
      ADD_FAILURE() << C.Place << " saved";
    } catch (const EVexarisXmlStoringError& E) {
      EXPECT_NE(E.Message().find(C.Place + " has blanks or control characters at its ends"), std::string::npos) << E.Message();
    }
    EXPECT_EQ(stream.DataString(), "old") << C.Place;
  }
}

TEST(DialogueFilesTest, FilesOfThePreviousWriterStillRead) {
  // As the writer before round-trip numbers and typed parameters wrote them: 15 digits, NAN
  // and INF, no types.
  const std::string previous =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues id=\"q\" default-lang=\"en-us\">\r\n"
      "\t<dialogue id=\"d\" position=\"3.40282346638529E38;-3.40282346638529E38\">\r\n"
      "\t\t<params>\r\n\t\t\t<param name=\"n\">123</param>\r\n\t\t\t<param name=\"f\">2.5</param>\r\n"
      "\t\t\t<param name=\"w\">1E20</param>\r\n\t\t\t<param name=\"b\">True</param>\r\n\t\t</params>\r\n"
      "\t\t<items>\r\n\t\t\t<item id=\"a\" position=\"0.100000001490116;-3\" kind=\"text\" display-time=\"1500\" />\r\n"
      "\t\t\t<item id=\"b\" position=\"NAN;INF\" kind=\"text\" />\r\n\t\t</items>\r\n\t</dialogue>\r\n</dialogues>\r\n";
  auto back = LoadText(previous);
  const TVexarisDialogue* d = back->Dialogues()->Items(0);
  // The 15-digit text lies slightly above FLT_MAX. It must round to the nearest float, which is
  // FLT_MAX, and not become infinity.
  EXPECT_EQ(d->Position(), TPointF(FLT_MAX, -FLT_MAX));
  EXPECT_EQ(d->GetParameter("n").Kind(), tkInteger);
  EXPECT_EQ(d->GetParameter("n").AsInteger(), 123);
  EXPECT_EQ(d->GetParameter("f").AsExtended(), 2.5);
  // Without a type, 1E20 is read as a string, unlike 2.5 above it. The newer typed form is what
  // brings such a value back as a number.
  EXPECT_EQ(d->GetParameter("w").AsString(), "1E20");
  EXPECT_TRUE(d->GetParameter("b").AsBoolean());
  // 0.100000001490116 is the float 0.1 at 15 digits and rounds back to the same float.
  EXPECT_EQ(d->Items()->Items(0)->Position(), TPointF(0.1f, -3));
  EXPECT_EQ(d->Items()->Items(0)->DisplayTime(), 1500);
  // Tested with isnan because NaN is unequal to itself, so a comparison of points could not
  // succeed.
  EXPECT_TRUE(std::isnan(d->Items()->Items(1)->Position().X));
  EXPECT_EQ(d->Items()->Items(1)->Position().Y, std::numeric_limits<float>::infinity());
  // The fixture of hand-written rules reads as it did.
  TVexarisDialogueSystem rules(nullptr);
  rules.LoadFromFile(DataDir + "rules.xml");
  EXPECT_EQ(rules.Dialogues()->Items(0)->Position(), TPointF(2.5f, 7));
}

// Random systems: every kind of item, event and parameter, texts of every class of character,
// positions and numbers at their limits, deep item chains; names, ids and references empty,
// repeated, differing in case, with blanks at their ends, and references to the dialogue's own
// items and characters. Each either saves and reads back as it was, every reference landing
// where it did, or holds a text no XML document can hold, or a name or reference a reader would
// trim, and the save says so (naming the object), leaving the stream.
class TRandomDialogues {
public:
  // The seed fixes the whole sequence of draws, so a failing seed gives the same system again with
  // the same standard library.
  explicit TRandomDialogues(std::uint32_t ASeed) : FRandom(ASeed) {}

  // Fills an empty system and returns whether its save must succeed. The answer is gathered on the
  // way: Text and the deep chain mark what cannot be written, and Named lists what a reader would
  // trim.
  bool Build(TVexarisDialogueSystem& ASystem) {
    FUnwritable = false;
    FUntrimmed.clear();
    ASystem.SetId(Text());
    const int dialogues = Pick(0, 3);
    for (int d = 0; d < dialogues; ++d) {
      auto* dialogue = static_cast<TVexarisDialogue*>(ASystem.Dialogues()->Add());
      Common(dialogue);
      // References resolve within one dialogue, so the ids on offer start afresh for each.
      FItemIds.clear();
      FCharacterIds.clear();
      const int characters = Pick(0, 2);
      for (int c = 0; c < characters; ++c) {
        auto* character = static_cast<TVexarisDialogueCharacter*>(dialogue->Characters()->Add());
        Common(character);
        // Replaces the free text from Common in half the cases by a name from the short list,
        // which makes repeated ids and ids differing in case likely.
        if (Pick(0, 1) == 0) character->SetIdent(Name());
        // Recorded after the last change of the id and before the items are made, so that items
        // can refer to every character of the dialogue.
        FCharacterIds.push_back(character->Ident());
        character->SetName(Named("name", "character", character->Ident(), Name()));
      }
      const int items = Pick(0, 3);
      for (int i = 0; i < items; ++i) Item(dialogue->Items(), 1);
      // One chance in 21 for each dialogue, as such chains are long.
      if (Pick(0, 20) == 0) {
        // A chain as deep as the files take, or one level deeper, which the save refuses.
        const bool deeper = Pick(0, 1) == 0;
        // Set before the chain is built: a chain one level too deep makes the whole system
        // unsavable whatever else it holds.
        FUnwritable |= deeper;
        TVexarisDialogueItemCollection* at = dialogue->Items();
        // The chain starts directly below the dialogue, so its length equals its depth: 100 items
        // are accepted and 101 are not.
        for (int i = 0; i < TVexarisDialogueReader::MaxItemDepth + (deeper ? 1 : 0); ++i) {
          auto* item = static_cast<TVexarisDialogueItem*>(at->Add());
          item->SetIdent(std::to_string(i));
          at = item->Items();
        }
      }
    }
    return !FUnwritable && FUntrimmed.empty();
  }

  // The attributes a reader would trim, as the save names them; empty when there are others
  // the save refuses (texts no document holds, chains too deep), which it may name first.
  std::vector<std::string> UntrimmedPlaces() const { return FUnwritable ? std::vector<std::string>() : FUntrimmed; }

private:
  // Both bounds are included: Pick(0, 3) == 0 holds once in four draws.
  int Pick(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRandom); }

  // Joins up to five pieces, so that awkward ones also meet each other, and records in FUnwritable
  // when it has used something no document can hold.
  std::string Text() {
    // Everything in this list must come back unchanged, the character \x01 included.
    static const char* const pieces[] = {"a", " ", "\t", "\r\n", "&", "<", ">", "\"", "'", "]]>", "--", "\x01", "\xC3\xA9",
                                         "\xE2\x80\xA8", "\xF0\x9F\x98\x80", ";", "123", "true", "-0", "1E20", "NAN"};
    // Sequences that no XML document may contain; one of them anywhere makes the save refuse the
    // system.
    static const char* const bad[] = {"\xFF", "\xC0\x80", "\x80", "\xED\xA0\x80", "\xEF\xBF\xBE"};
    std::string out;
    const int n = Pick(0, 5);
    for (int i = 0; i < n; ++i) {
      // One piece in 801 on average. A system holds many texts, so a higher rate would leave too
      // few systems that can be saved.
      if (Pick(0, 800) == 0) {
        if (Pick(0, 5) == 0) {
          // Added as a character because the list holds C strings, in which a zero byte would just
          // mean an empty text.
          out += '\0';
        } else {
          out += bad[Pick(0, static_cast<int>(std::size(bad)) - 1)];
        }
        FUnwritable = true;
      } else {
        out += pieces[Pick(0, static_cast<int>(std::size(pieces)) - 1)];
      }
    }
    return out;
  }

  // Names, ids and references: empty, repeated, differing in case, blanks at their ends.
  std::string Name() {
    static const char* const names[] = {"", "a", "a", "A", " a", "a ", "\ta", "greet", "Greet", "GREET", "greet\r\n"};
    // A quarter free text and the rest from the short list, whose few entries make equal names
    // frequent.
    return Pick(0, 3) == 0 ? Text() : names[Pick(0, static_cast<int>(std::size(names)) - 1)];
  }

  // AText as AAttribute of an object, noted where a reader would trim it.
  std::string Named(const char* AAttribute, const char* AKind, const std::string& AIdent, const std::string& AText) {
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
    // blanks. Zero is left out because Text has already marked it as unwritable.
    auto blank = [](char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; };
    if (!AText.empty() && (blank(AText.front()) || blank(AText.back())))
      FUntrimmed.push_back(std::string("\"") + AAttribute + "\" of dialog " + AKind + " " + AIdent);
    // Returns the text unchanged, padding included; only the expectation is recorded.
    return AText;
  }

  // A reference: mostly an id of the dialogue's items or characters made so far.
  std::string Target(const std::vector<std::string>& AIds) {
    if (AIds.empty() || Pick(0, 3) == 0) return Name();
    // The ids made so far may themselves have blanks at their ends. Such a reference resolves in
    // memory, and Named notes that the save must refuse it.
    return AIds[Pick(0, static_cast<int>(AIds.size()) - 1)];
  }

  float Single() {
    static const float edges[] = {0.0f, -0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), 0.1f, 1e-7f};
    // Half the values come from the edges, which random bits would hardly ever hit.
    if (Pick(0, 1) == 0) return edges[Pick(0, static_cast<int>(std::size(edges)) - 1)];
    // Takes any bit pattern as a float, so NaNs, infinities and denormal numbers can occur here
    // too.
    return std::bit_cast<float>(static_cast<std::uint32_t>(FRandom()));
  }

  // Mixes the kinds a parameter can hold. Whole numbers as doubles and strings such as "123" need
  // their type in the file, as their text alone would read as something else.
  TValue Value() {
    switch (Pick(0, 7)) {
      case 0: return TValue::From(Text());
      case 1: return TValue::From(static_cast<std::int32_t>(FRandom()));
      case 2: return TValue::From(static_cast<std::int64_t>((std::uint64_t(FRandom()) << 32) | FRandom()));
      case 3: return TValue::From(std::bit_cast<double>((std::uint64_t(FRandom()) << 32) | FRandom()));
      case 4: return TValue::From(Single());
      case 5: return TValue::From(Pick(0, 1) == 0);
      case 6: return TValue::From(static_cast<double>(Pick(-3, 3)));
      // The four highest unsigned values, none of which fits a signed 64-bit integer.
      default: return TValue::From(std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(Pick(0, 3)));
    }
  }

  void Common(TVexarisDialogueParameterizedItem* AObject) {
    // The id may have blanks at its ends without being noted, since ids are not trimmed on
    // reading.
    AObject->SetIdent(Text());
    AObject->SetPosition(TPointF(Single(), Single()));
    AObject->SetEnabled(Pick(0, 3) != 0);
    const int params = Pick(0, 3);
    // Names unique, so no value is replaced before it is written.
    for (int i = 0; i < params; ++i) AObject->AddParameter(std::to_string(i) + Text(), Value());
  }

  // Makes one item with its events and children. The id is settled first, because the noted places
  // have to name the item by the id it keeps.
  void Item(TVexarisDialogueItemCollection* AItems, int ADepth) {
    auto* item = static_cast<TVexarisDialogueItem*>(AItems->Add());
    Common(item);
    if (Pick(0, 1) == 0) item->SetIdent(Name());
    // Recorded before the reference is chosen, so an item may also refer to itself.
    FItemIds.push_back(item->Ident());
    // The range must follow the enumeration: 0 to 4 are cast straight to item kinds.
    item->SetKind(static_cast<TVexarisDialogueItemKind>(Pick(0, 4)));
    const std::string& id = item->Ident();
    if (Pick(0, 1) == 0) item->SetDisplayName(Named("display-name", "item", id, Name()));
    if (Pick(0, 1) == 0) item->SetCharacter(Named("character", "item", id, Target(FCharacterIds)));
    // The file keeps "ref" for reference items only, so a reference set on another kind would be
    // lost and the dumps would differ.
    if (item->Kind() == TVexarisDialogueItemKind::Reference) item->SetReference(Named("ref", "item", id, Target(FItemIds)));
    // A third are 0, the default that is left out of the file; the rest take any 32-bit value,
    // negative ones included.
    item->SetDisplayTime(Pick(0, 2) == 0 ? 0 : static_cast<std::int32_t>(FRandom()));
    if (Pick(0, 1) == 0) item->Text().AddOrSetValue("en-us", Text());
    const int events = Pick(0, 2);
    for (int e = 0; e < events; ++e) {
      auto* event = static_cast<TVexarisDialogueItemEvent*>(item->Events()->Add());
      Common(event);
      event->SetOwnerEvent(Text());
      event->SetScope(Text());
      event->SetIterations(Pick(0, 2) == 0 ? 0 : static_cast<std::int32_t>(FRandom()));
      if (Pick(0, 1) == 0) event->Data().AddOrSetValue("*", Text());
    }
    // Top items have depth 1 and those at depth 4 get no children, so one call makes at most 1 + 2
    // + 4 + 8 = 15 items.
    if (ADepth < 4) {
      const int children = Pick(0, 2);
      for (int i = 0; i < children; ++i) Item(item->Items(), ADepth + 1);
    }
  }

  std::mt19937 FRandom;
  // Covers forbidden texts and chains that are too deep. It is kept apart from FUntrimmed because
  // the save may report either first, and then the message cannot be foreseen.
  bool FUnwritable = false;
  std::vector<std::string> FUntrimmed;
  std::vector<std::string> FItemIds, FCharacterIds;
};

// Lets the generator predict the outcome for 400 seeds and holds the save to it: a refusal with
// the stream untouched, or a round trip with equal dumps and equal bytes.
TEST(DialogueFilesTest, RandomSystemsReadBackAsWritten) {
  int written = 0, refused = 0, untrimmed = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    TVexarisDialogueSystem system(nullptr);
    TRandomDialogues random(seed);
    const bool writable = random.Build(system);
    TStringStream stream("old");
    if (!writable) {
      try {
        system.SaveToStream(&stream);
        ADD_FAILURE() << "seed " << seed << " saved";
      } catch (const EVexarisXmlStoringError& e) {
        // Without a list of places the refusal itself is the whole check, as the message may then
        // be about a text or a depth.
        if (const std::vector<std::string> places = random.UntrimmedPlaces(); !places.empty()) {
          ++untrimmed;
          // One match is enough: the save stops at one object, and the order in which it looks
          // need not be the order in which the generator noted them.
          EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const std::string& p) {
            return e.Message().find(p + " has blanks or control characters at its ends, which a reader removes") != std::string::npos;
          })) << "seed " << seed << ": " << e.Message();
        }
      }
      EXPECT_EQ(stream.DataString(), "old");
      ++refused;
      continue;
    }
    system.SaveToStream(&stream);
    std::unique_ptr<TVexarisDialogueSystem> back;
    try {
      back = LoadText(stream.DataString());
    } catch (const Exception& e) {
      ADD_FAILURE() << "seed " << seed << ": " << e.Message();
      // Without a system read back there is nothing to compare, so the loop ends here.
      break;
    }
    EXPECT_EQ(Dump(*back), Dump(system)) << "seed " << seed;
    // Equal dumps are not enough: the bytes also catch differences the dump does not show.
    EXPECT_EQ(SaveToText(*back), stream.DataString()) << "seed " << seed;
    ++written;
    // Ends at the first failing seed, so the output holds one system to look into rather than
    // hundreds.
    if (HasFailure()) break;
  }
  // Guards the generator: if a change of its odds made nearly all systems fall on one side, the
  // checks of the other side would pass without having been used.
  EXPECT_GT(written, 100);
  EXPECT_GT(refused, 10);
  EXPECT_GT(untrimmed, 10);
}

}  // namespace
}  // namespace Vexaris
