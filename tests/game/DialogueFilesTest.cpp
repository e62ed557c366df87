#include <gtest/gtest.h>

#include <clocale>
#include <string>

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

const std::string DataDir = std::string(VEXARIS_TEST_DATA) + "/game/dialogue/";

// Everything a dialogue file stores, as text, so that two systems compare in one assertion.
void DumpParams(std::string& AOut, const TVexarisDialogueParameterizedItem* AObject) {
  for (const auto& [name, value] : AObject->Parameters()) {
    AOut += " param " + name + "=" + value.TypeName() + ":" + (value.IsEmpty() ? "" : value.ToString());
  }
}
void DumpCommon(std::string& AOut, const TVexarisDialogueParameterizedItem* AObject) {
  AOut += AObject->Ident() + (AObject->Enabled() ? "" : " disabled") + " at " + FloatToStr(AObject->Position().X) +
          ";" + FloatToStr(AObject->Position().Y);
  DumpParams(AOut, AObject);
}
void DumpMap(std::string& AOut, const char* AWhat, const TVexarisLanguageMap& AMap) {
  for (const auto& [code, text] : AMap) AOut += std::string(" ") + AWhat + " " + code + "=" + text;
}
void DumpItem(std::string& AOut, const TVexarisDialogueItem* AItem, int ADepth) {
  AOut += std::string(ADepth * 2, ' ') + "item ";
  DumpCommon(AOut, AItem);
  AOut += " kind " + DialogueItemKindToString(AItem->Kind()) + " name " + AItem->StoredDisplayName() + " char " +
          AItem->Character() + " ref " + AItem->Reference() + " time " + std::to_string(AItem->DisplayTime());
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
  for (int i = 0; i < AItem->Items()->Count(); ++i) DumpItem(AOut, AItem->Items()->Items(i), ADepth + 1);
}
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

std::string SaveToText(const TVexarisDialogueSystem& ASystem) {
  TStringStream stream;
  ASystem.SaveToStream(&stream);
  return stream.DataString();
}

std::unique_ptr<TVexarisDialogueSystem> LoadText(const std::string& AText) {
  TStringStream stream(AText);
  TVexarisDialogueReader reader;
  return reader.LoadFromStream(&stream);
}

// A system that uses every part of the file format.
void Fill(TVexarisDialogueSystem& ASystem) {
  ASystem.SetId("quest \"one\" & <two>");
  ASystem.SetLanguage(LanguageCodeToIndex("de-at"));
  auto* dialogue = static_cast<TVexarisDialogue*>(ASystem.Dialogues()->Add());
  dialogue->SetIdent("007");
  dialogue->SetPosition(TPointF(12.5f, 0));
  dialogue->AddParameter("chapter", TValue(3));
  auto* anna = static_cast<TVexarisDialogueCharacter*>(dialogue->Characters()->Add());
  anna->SetIdent("c1");
  anna->SetName("Anna \"the Bold\"");
  anna->SetEnabled(false);
  anna->AddParameter("age", TValue(31));
  anna->AddParameter("mood", TValue(std::string("calm & happy")));

  auto* greet = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  greet->SetIdent("greet");
  greet->SetKind(IK::Question);
  greet->SetPosition(TPointF(0.1f, -3));
  greet->SetCharacter("c1");
  greet->SetDisplayTime(1500);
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
  plain->SetTrigger(TR::Undefined);

  auto* yes = static_cast<TVexarisDialogueItem*>(greet->Items()->Add());
  yes->SetIdent("yes");
  yes->SetKind(IK::Answer);
  yes->SetDisplayName("Player");
  auto* jump = static_cast<TVexarisDialogueItem*>(yes->Items()->Add());
  jump->SetIdent("jump");
  jump->SetKind(IK::Reference);
  jump->SetReference("greet");
  auto* none = static_cast<TVexarisDialogueItem*>(dialogue->Items()->Add());
  none->SetIdent("none");
  none->SetKind(IK::None);
  none->SetEnabled(false);

  static_cast<TVexarisDialogue*>(ASystem.Dialogues()->Add())->SetIdent("empty");
}

TEST(DialogueFilesTest, WrittenFilesReadBackEverythingTheModelHolds) {
  TVexarisDialogueSystem system(nullptr);
  Fill(system);
  const std::string text = SaveToText(system);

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
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Only an explicit display name is written; the fallback to the character stays a fallback.
  EXPECT_EQ(text.find("display-name=\"Anna"), std::string::npos);
  EXPECT_EQ(text.find("display-name=\"TVexarisDialogueItem\""), std::string::npos);
  EXPECT_NE(text.find("display-name=\"Player\""), std::string::npos);

  auto back = LoadText(text);
  EXPECT_EQ(Dump(*back), Dump(system));
  EXPECT_EQ(back->Dialogues()->Items(0)->FindItem("greet")->DisplayName(), "Anna \"the Bold\"");
  // Writing what was read gives the same bytes.
  EXPECT_EQ(SaveToText(*back), text);
}

TEST(DialogueFilesTest, ReadingRulesOfTheFileFormat) {
  // A comma-decimal locale must not change how numbers read.
  TVexarisDialogueSystem system(nullptr);
  {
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
  EXPECT_EQ(greet->CharacterRef()->Ident(), "c1");
  EXPECT_EQ(greet->DisplayName(), "Anna");
  EXPECT_EQ(greet->GetCurrentText(), "Willkommen");
  EXPECT_EQ(*greet->Text().Find("en-us"), "Welcome & <sit> down");
  ASSERT_EQ(greet->Items()->Count(), 2);  // both "items" of an item count

  TVexarisDialogueItem* first = d->FindItem("first");
  EXPECT_EQ(first->Reference(), "");  // "ref" belongs to reference items only
  EXPECT_EQ(first->DisplayTime(), -5);
  TVexarisDialogueItem* second = d->FindItem("second");
  EXPECT_EQ(second->Kind(), IK::Reference);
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
  EXPECT_EQ(e1->GetParameter("Caption").Kind(), tkInteger);
  EXPECT_EQ(e1->GetParameter("Caption").AsInteger(), 42);
  EXPECT_EQ(e1->GetParameter("ratio").AsExtended(), 0.5);
  EXPECT_EQ(e1->GetParameter("word").AsString(), "hello");
  EXPECT_FALSE(e1->GetParameter("flag").AsBoolean());  // the later duplicate wins
  EXPECT_EQ(e1->Parameters().Items()[1].first, "flag");
  TVexarisDialogueItemEvent* e2 = greet->FindEventById("e2");
  EXPECT_FALSE(e2->Enabled());
  EXPECT_EQ(e2->Kind(), EK::Misc);

  TVexarisDialogueCharacter* anna = d->FindCharacterById("c1");
  EXPECT_EQ(anna->Name(), "Anna");
  EXPECT_FALSE(anna->Enabled());
  EXPECT_EQ(anna->GetParameter("age").AsInteger(), 31);

  // Loading the same file again appends its dialogues.
  system.LoadFromFile(DataDir + "rules.xml");
  EXPECT_EQ(system.Dialogues()->Count(), 2);
}

TEST(DialogueFilesTest, MalformedFilesRaiseTheirErrorsAndChangeNothing) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  std::string deep = decl + "<dialogues><dialogue><items>";
  for (int i = 0; i <= TVexarisDialogueReader::MaxItemDepth; ++i) deep += "<item id=\"i" + std::to_string(i) + "\"><items>";
  for (int i = 0; i <= TVexarisDialogueReader::MaxItemDepth; ++i) deep += "</items></item>";
  deep += "</items></dialogue></dialogues>";
  struct TCase {
    std::string Text;
    const char* Message;  // a reader error, or nullptr for an XML error
  } const cases[] = {
      {decl + "<other/>", "invalid xml structure - \"dialogues\" tag expected"},
      {decl, "invalid xml structure - \"dialogues\" tag expected"},
      {decl + "<dialogues id=\"new\" default-lang=\"de-ch\"/>",
       "invalid xml structure - no child nodes inside of \"dialogues\" tag"},
      {decl + "<dialogues><dialogue id=\"a\"><items><item id=\"x\"></items></dialogue></dialogues>", nullptr},
      {decl + "<dialogues><dialogue id=\"a\"/></dialogues", nullptr},
      {deep, "failed to read dialogue file - items nested deeper than 100 levels at dialog item i100"},
      // The XML library makes up a root for a text without a declaration; the file format has none.
      {"<dialogues id=\"x\"><dialogue id=\"d\"/></dialogues>", "invalid xml structure - \"dialogues\" tag expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 120));
    TVexarisDialogueSystem system(nullptr);
    system.SetId("kept");
    system.SetLanguage(2);
    auto* existing = static_cast<TVexarisDialogue*>(system.Dialogues()->Add());
    existing->SetIdent("existing");
    TStringStream stream(c.Text);
    try {
      system.LoadFromStream(&stream);
      ADD_FAILURE() << "no exception";
    } catch (const EVexarisDialogueReaderException& e) {
      ASSERT_NE(c.Message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Message);
    } catch (const EVexarisXmlParseError& e) {
      EXPECT_EQ(c.Message, nullptr) << e.what();
    }
    EXPECT_EQ(system.Id(), "kept");
    EXPECT_EQ(system.Language(), 2);
    ASSERT_EQ(system.Dialogues()->Count(), 1);
    EXPECT_EQ(system.Dialogues()->Items(0), existing);
  }

  // A written empty system is exactly such a file.
  TVexarisDialogueSystem empty(nullptr);
  EXPECT_THROW(LoadText(SaveToText(empty)), EVexarisDialogueReaderException);
}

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
  EXPECT_EQ(Testing::ReadFileBytes(path), SaveToText(small));
  EXPECT_THROW(reader.LoadFromFile(dir.File("absent.xml")), EFOpenError);
}

}  // namespace
}  // namespace Vexaris
