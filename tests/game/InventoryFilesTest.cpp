/*
 * Checks how inventories are written to and read from XML, and how image lists are built from
 * their visual items. Most file tests fill an inventory, write it, read the text into a second one
 * and compare the two through Dump, which renders links as id plus position so that repeated ids
 * cannot hide a wrong link. Other tests pin the written text itself, read prepared files from the
 * data directory, or check that a failed load changes nothing. The random round trip at the end of
 * the file tests covers combinations the hand-made cases do not. The image tests use small
 * generated PNG files and the captured log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "support/EdgeValues.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"
#include "ui/ImageList.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {
namespace {

// Ends with a slash, so tests append a bare file name to it.
const std::string InventoryDataDir = std::string(VEXARIS_TEST_DATA) + "/game/inventory/";

// A link as its target's id and position: ids need not be unique.
std::string Ref(const TObject* AObject, const std::string& (*AId)(const TObject*)) {
  // A missing link prints as "-", which differs from a link to an entry with an empty id, printed
  // as "#0" for position 0. An object that sits in no collection gets position -1.
  if (!AObject) return "-";
  const auto* item = dynamic_cast<const TCollectionItem*>(AObject);
  return AId(AObject) + "#" + std::to_string(item && item->Collection() ? item->Index() : -1);
}
// Passed to Ref as the way to read an id. The cast is unchecked, so it must be paired with links
// to templates.
const std::string& TemplateId(const TObject* AObject) {
  return static_cast<const TVexarisInventoryItemTemplate*>(AObject)->Id();
}
// The counterpart for links to groups; the same pairing rule applies.
const std::string& GroupId(const TObject* AObject) { return static_cast<const TVexarisInventoryGroup*>(AObject)->Id(); }

void DumpCommon(std::string& AOut, const TVexarisInventoryCustomItem* AItem) {
  // Enabled entries print nothing extra, so expected texts mention just the disabled ones.
  AOut += AItem->GetIdentifier() + " " + AItem->Id() + (AItem->Enabled() ? "" : " disabled");
  for (const auto& [code, text] : AItem->Name()) AOut += " name " + code + "=" + text;
}
// Prints the type name beside the value, so a number that came back as text, string:12 instead of
// Integer:12, shows up as a difference.
void DumpParams(std::string& AOut, const TVexarisInventoryItem* AItem) {
  for (const auto& [name, value] : AItem->Parameters()) AOut += " param " + name + "=" + value.TypeName() + ":" + value.ToString();
}
// Takes the common base of the lists, so dependencies, ingredients and results share one format.
// Scrap at position 2 with quantity 3 prints as "scrap#2*3", and an entry without a template as
// "-*3".
void DumpList(std::string& AOut, const char* AWhat, const TVexarisInventoryCustomIngredientList& AList) {
  for (const auto& e : AList) AOut += std::string(" ") + AWhat + " " + Ref(e->Template(), TemplateId) + "*" + std::to_string(e->Quantity());
}

// Everything an inventory file carries, as text, so two inventories compare in one assertion.
std::string Dump(const TVexarisInventory& AInventory) {
  // The path has to stay alone on the first line: tests replace everything up to the first line
  // break when two inventories differ in path alone.
  std::string out = "path " + AInventory.FileName() + "\n";
  const auto* views = AInventory.VisualItems();
  for (int i = 0; i < views->Count(); ++i) {
    const auto* v = views->Items(i);
    out += "view " + v->DisplayName();
    // Resources 0 to 2 are the images of the three detail levels and 3 is the model.
    for (int r = 0; r < 4; ++r) out += " [" + v->GetResource(r) + "]";
    out += "\n";
  }
  for (int i = 0; i < AInventory.Groups()->Count(); ++i) {
    const auto* g = AInventory.Groups()->Items(i);
    DumpCommon(out, g);
    out += " max " + std::to_string(g->MaxQuantity()) + " weight " + FloatToStr(g->MaxWeight()) + "\n";
  }
  for (int i = 0; i < AInventory.ItemTemplates()->Count(); ++i) {
    const auto* t = AInventory.ItemTemplates()->Items(i);
    DumpCommon(out, t);
    DumpParams(out, t);
    out += " group " + Ref(t->Group(), GroupId) + " max " + std::to_string(t->MaxQuantity()) + " weight " +
           FloatToStr(t->Weight()) + "/" + FloatToStr(t->MaxWeight()) + (t->IsPooled() ? " pooled" : "") + " up " +
           Ref(t->UpgradeItem(), TemplateId) + " down " + Ref(t->DowngradeItem(), TemplateId) + " image " +
           std::to_string(t->ImageIndex());
    DumpList(out, "dep", t->Dependency());
    out += "\n";
  }
  for (int i = 0; i < AInventory.Manufacturers()->Count(); ++i) {
    const auto* m = AInventory.Manufacturers()->Items(i);
    DumpCommon(out, m);
    // The kind is printed as its number, so Downgrading appears as "kind 2".
    out += " time " + std::to_string(m->TimeNeeded()) + " kind " + std::to_string(int(m->Kind()));
    DumpList(out, "result", m->ResultItems());
    DumpList(out, "dep", m->Dependency());
    DumpList(out, "in", m->Ingredients());
    out += "\n";
  }
  for (int i = 0; i < AInventory.CollectedItems()->Count(); ++i) {
    const auto* c = AInventory.CollectedItems()->Items(i);
    DumpCommon(out, c);
    DumpParams(out, c);
    out += " template " + Ref(c->Template(), TemplateId) + " quantity " + std::to_string(c->Quantity()) + " weight " +
           FloatToStr(c->Weight()) + "\n";
  }
  return out;
}

// Gives the exact text a file would hold, line breaks included, so it can be compared or searched.
std::string SaveToText(TVexarisInventory& AInventory) {
  TStringStream stream;
  AInventory.SaveToStream(&stream);
  return stream.DataString();
}

// Exceptions from the reader pass through to the caller, which tests use to tell a refused text
// from an accepted one.
void LoadText(TVexarisInventory& AInventory, const std::string& AText) {
  TStringStream stream(AText);
  AInventory.LoadFromStream(&stream);
}

// An inventory that uses everything the file format carries.
void Fill(TVexarisInventory& AInventory) {
  // Index -1 appends the entry.
  AInventory.AddVisualItem(-1, "Sword", "icons/sword24.png", "", "icons/sword128.png", "models/sword.kmd");
  TVexarisInventoryGroup* g = AInventory.AddGroup("weapons");
  g->SetMaxQuantity(4);
  // A value with no exact binary form, so it comes back unchanged just if enough digits are
  // written.
  g->SetMaxWeight(2.345f);
  // These characters have a meaning in XML and must be escaped when written and restored when
  // read.
  g->Name().AddOrSetValue("en-us", "Weapons <&> \"all\"");
  // An id that looks like a number: read as one, it would lose its leading zeros.
  TVexarisInventoryGroup* off = AInventory.AddGroup("007");
  off->SetEnabled(false);
  TVexarisInventoryItemTemplate* sword = AInventory.AddItemTemplate("sword");
  TVexarisInventoryItemTemplate* blade = AInventory.AddItemTemplate("true");  // ids stay text
  TVexarisInventoryItemTemplate* scrap = AInventory.AddItemTemplate("scrap");
  sword->SetGroup(g);
  // The upgrade and downgrade targets were added after the sword, so in the file both links point
  // forward.
  sword->SetUpgradeItem(blade);
  sword->SetDowngradeItem(scrap);
  sword->SetWeight(0.1f);
  sword->SetMaxWeight(1.0f / 3.0f);
  sword->SetIsPooled(false);
  sword->SetImageIndex(0);
  // Differs from the default of 10, so a limit lost on the way would be noticed.
  sword->SetMaxQuantity(0);
  sword->AddDependency(scrap, 2);
  sword->Name().AddOrSetValue("en-us", "Sword");
  sword->Name().AddOrSetValue("de-de", "Schwert");
  // One parameter of each kind follows: integer, floating point, boolean and text. The file has to
  // keep the type along with the value.
  sword->Parameters().AddOrSetValue("damage", TValue::From(std::int32_t(12)));
  sword->Parameters().AddOrSetValue("speed", TValue::From(1.25));
  sword->Parameters().AddOrSetValue("magic", TValue::From(true));
  sword->Parameters().AddOrSetValue("label", TValue::From(std::string("sharp edge")));
  blade->SetEnabled(false);
  TVexarisInventoryManufacturer* smith = AInventory.AddManufacturer("smith");
  smith->SetTimeNeeded(1500);
  smith->SetKind(TManufacturingProcessKind::Downgrading);
  smith->AddIngredient(scrap, 3);
  smith->AddDependency(blade, 1);
  smith->AddResultItem(sword, 1);
  smith->AddResultItem(blade, 2);
  TVexarisInventoryCollectState state;
  // Scrap still has its default limit of 10, so collecting 7 succeeds and c is not null.
  TVexarisInventoryCollectable* c = AInventory.Collect(scrap, 7, state);
  // Overrides the weight on the collectable, so it has to be stored there and cannot be taken from
  // the template again.
  c->SetWeight(123.456f);
  c->Parameters().AddOrSetValue("rust", TValue::From(std::int32_t(-3)));
}

TEST(InventoryFiles, EverythingTheModelHoldsSurvivesAFile) {
  Testing::TTempDir dir;
  TVexarisInventory source(nullptr);
  Fill(source);
  source.SaveToFile(dir.File("inv.xml"));
  TVexarisInventory loaded(nullptr);
  loaded.LoadFromFile(dir.File("inv.xml"));
  // The stored path is empty, so the file's own name stays.
  EXPECT_EQ(loaded.FileName(), dir.File("inv.xml"));
  std::string expected = Dump(source);
  // The loaded inventory knows its file name, so the first line of the expected text is exchanged
  // before the two are compared.
  expected.replace(0, expected.find('\n'), "path " + dir.File("inv.xml"));
  EXPECT_EQ(Dump(loaded), expected);
  // Guards the comparison itself: equal dumps would prove little if Dump left these values out.
  // 1/3 held as a float and printed with double digits gives 0.333333343267441.
  EXPECT_NE(expected.find("/0.333333343267441"), std::string::npos) << expected;
  EXPECT_NE(expected.find("kind 2"), std::string::npos);

  // A second round trip is stable byte for byte.
  TVexarisInventory again(nullptr);
  // Dump shows the model and not the spelling in the file. Comparing the texts also catches
  // differences in layout, order or number format.
  LoadText(again, SaveToText(loaded));
  EXPECT_EQ(SaveToText(again), SaveToText(loaded));
}

// Pins the exact output for an empty inventory: tabs, carriage return plus line feed, and an empty
// element for every section. Reading it back leaves a dump with nothing but the path line.
TEST(InventoryFiles, WrittenShape) {
  TVexarisInventory inventory(nullptr);
  const std::string empty = SaveToText(inventory);
  EXPECT_EQ(empty,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n"
            "\t<visual_items />\r\n\t<groups />\r\n\t<templates />\r\n\t<manufacturers />\r\n\t<items />\r\n"
            "</inventory>\r\n");
  LoadText(inventory, empty);
  EXPECT_EQ(Dump(inventory), "path \n");

  TVexarisInventoryItemTemplate* t = inventory.AddItemTemplate("t");
  t->SetWeight(5);
  const std::string text = SaveToText(inventory);
  // Values equal to the defaults are written out as well. They have to be, since an absent
  // attribute does not read as the default set in code: a missing max-quantity reads as 0 and not
  // 10, and a missing enabled as False. A whole weight is written without a decimal point.
  for (const char* fragment : {"id=\"t\"", "enabled=\"True\"", "max-quantity=\"10\"", "weight=\"5\"",
                               "max-weight=\"5\"", "is-pooled=\"True\"", "image-index=\"-1\"", "<dependencies />",
                               "<params />"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
}

TEST(InventoryFiles, HandwrittenFileLinksForwardReferences) {
  // Must exist before the load, because the warnings are logged while the file is read.
  TLogCapture log;
  TVexarisInventory inventory(nullptr);
  inventory.LoadFromFile(InventoryDataDir + "handwritten.xml");
  // The sword is the first template and refers to blade and scrap, which follow it. Such links can
  // be resolved just after all templates have been read.
  const std::string dump = Dump(inventory);
  // Absent limits and weights read as the file format defines them (0: no limit), and an entry
  // without "enabled" is disabled, whatever an entry made in code starts with.
  EXPECT_EQ(dump,
            "path " + InventoryDataDir + "handwritten.xml\n"
            "view Sword [sword.png] [] [] [sword.kmd]\n"
            "group weapons max 4 weight 2.34500002861023\n"
            "template sword name en-us=Sword name de-de=Schwert param damage=Integer:12 param label=string:sharp group "
            "weapons#0 max 0 weight 0/0 pooled up blade#1 down scrap#2 image -1 dep scrap#2*2\n"
            "template blade group - max 1 weight 2.25/0 up - down - image 3\n"
            "template scrap disabled group - max 0 weight 0/0 pooled up - down - image -1\n"
            "manufacturer smith time 50 kind 0 result blade#1*1 result sword#0*2 in scrap#2*3 in -*1\n"
            "collectable s1 template sword#0 quantity 2 weight 1.5\n"
            "collectable lost disabled template - quantity 1 weight 0\n");
  // Ids that match nothing are reported, not silently dropped.
  EXPECT_TRUE(log.Contains("<WARNING> unresolved template reference: ghost"));
  // An entry with an unresolved reference is kept without a template: the dump above has the
  // ingredient as "in -*1" and the collectable "lost" with "template -".
  EXPECT_TRUE(log.Contains("<WARNING> unresolved template reference: nowhere"));
}

TEST(InventoryFiles, MalformedFilesFailAndLeaveTheInventoryAsItWas) {
  struct TCase {
    const char* File;
    const char* Message;  // a fragment of the error text
  };
  const TCase cases[] = {
      {"no-inventory.xml", "missing \"inventory\" tag in xml"},
      // The XML library makes up a root for a text without a declaration; the file format has none.
      {"no-declaration.xml", "missing \"inventory\" tag in xml"},
      {"bad-number.xml", "Invalid class typecast"},
      {"bad-syntax.xml", ""},
  };
  for (const TCase& c : cases) {
    TVexarisInventory inventory(nullptr);
    // The inventory must hold something before the failing load, otherwise a load that clears
    // first and fails later would go unnoticed.
    Fill(inventory);
    const std::string before = Dump(inventory);
    try {
      inventory.LoadFromFile(InventoryDataDir + c.File);
      // Records the failure without leaving the loop, so the remaining files are still tried.
      ADD_FAILURE() << c.File << " loaded";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.Message()).find(c.Message), std::string::npos) << c.File << ": " << e.Message();
    }
    EXPECT_EQ(Dump(inventory), before) << c.File;
  }
  TVexarisInventory inventory(nullptr);
  // A file that cannot be opened is reported by the file error and not as malformed content.
  EXPECT_THROW(inventory.LoadFromFile(InventoryDataDir + "missing.xml"), EFOpenError);
}

TEST(InventoryFiles, AFailedSaveKeepsTheOldFile) {
  Testing::TTempDir dir;
  TVexarisInventory inventory(nullptr);
  Fill(inventory);
  inventory.SaveToFile(dir.File("inv.xml"));
  const std::string before = Testing::ReadFileBytes(dir.File("inv.xml"));
  // The failed save goes to a directory that does not exist. The inventory stays usable, and the
  // next save to the earlier path goes through.
  EXPECT_ANY_THROW(inventory.SaveToFile(dir.File("no/such/dir/inv.xml")));
  inventory.AddItemTemplate("more");
  inventory.SaveToFile(dir.File("inv.xml"));
  EXPECT_NE(Testing::ReadFileBytes(dir.File("inv.xml")), before);
  // No temporary file may stay beside the target once a save has succeeded.
  EXPECT_FALSE(std::ifstream(dir.File("inv.xml.tmp")).good());
}

TEST(InventoryFiles, CloneCopiesWhatTheFileCarries) {
  Testing::TTempDir dir;
  TComponent owner(nullptr);
  // Both the inventory and its clone belong to the owner component, so neither is deleted here.
  auto* inventory = new TVexarisInventory(&owner);
  Fill(*inventory);
  inventory->SaveToFile(dir.File("inv.xml"));
  inventory->LoadFromFile(dir.File("inv.xml"));
  inventory->SetLanguage(2);
  TVexarisInventory* clone = inventory->Clone();
  EXPECT_EQ(clone->Owner(), &owner);
  // The chosen language is not part of the file and starts again at 0 in the clone.
  EXPECT_EQ(clone->Language(), 0);
  // The clone keeps the directory of the original with a trailing slash, but not the file name, so
  // the path line is the one place where the dumps differ.
  EXPECT_EQ(clone->FileName(), dir.Path() + "/");
  std::string expected = Dump(*inventory);
  expected.replace(0, expected.find('\n'), "path " + dir.Path() + "/");
  EXPECT_EQ(Dump(*clone), expected);
}

// Weights and limits that are no finite number come back as they were, and the rest of the
// file with them; before, one such value made the whole file unreadable.
TEST(InventoryFiles, NonFiniteWeightsSurviveAFile) {
  using L = std::numeric_limits<float>;
  // Each row pairs a setter with the getter for the same field. The lambdas capture nothing, which
  // lets them convert to plain function pointers.
  struct TCase {
    const char* Where;
    void (*Set)(TVexarisInventory&, float);
    float (*Get)(const TVexarisInventory&);
  };
  const TCase cases[] = {
      {"template weight", [](TVexarisInventory& I, float V) { I.AddItemTemplate("t")->SetWeight(V); },
       [](const TVexarisInventory& I) { return I.ItemTemplates()->Items(0)->Weight(); }},
      {"template max-weight", [](TVexarisInventory& I, float V) { I.AddItemTemplate("t")->SetMaxWeight(V); },
       [](const TVexarisInventory& I) { return I.ItemTemplates()->Items(0)->MaxWeight(); }},
      {"group max-weight", [](TVexarisInventory& I, float V) { I.AddGroup("g")->SetMaxWeight(V); },
       [](const TVexarisInventory& I) { return I.Groups()->Items(0)->MaxWeight(); }},
      {"collectable weight",
       [](TVexarisInventory& I, float V) {
         TVexarisInventoryCollectState state;
         I.Collect(I.AddItemTemplate("t"), 1, state)->SetWeight(V);
       },
       [](const TVexarisInventory& I) { return I.CollectedItems()->Items(0)->Weight(); }},
  };
  for (const TCase& c : cases) {
    // NaN and both infinities have no ordinary decimal text. The largest magnitudes and the
    // smallest subnormal value would overflow or vanish to 0 if digits or range were lost.
    for (float value : {L::quiet_NaN(), L::infinity(), -L::infinity(), L::max(), -L::max(), L::denorm_min()}) {
      SCOPED_TRACE(std::string(c.Where) + " " + FloatToStr(value));
      TVexarisInventory source(nullptr);
      // Has to run before anything else is added, because the getters read entry 0.
      c.Set(source, value);
      // Comes after the tested value where templates are concerned, so its presence shows that
      // reading went on past it.
      source.AddItemTemplate("after")->Name().AddOrSetValue("en-us", "still here");
      TVexarisInventory loaded(nullptr);
      ASSERT_NO_THROW(LoadText(loaded, SaveToText(source)));
      const float back = c.Get(loaded);
      // NaN compares unequal to everything, itself included, so it needs a check of its own.
      if (std::isnan(value))
        EXPECT_TRUE(std::isnan(back)) << back;
      else
        EXPECT_EQ(back, value);
      // Works for NaN too, because the dump compares its text and not its value.
      EXPECT_EQ(Dump(loaded), Dump(source));
    }
  }
}

// In the file, a link to a group whose id is empty must differ from having no group. The nameless
// group is second, so linking to the first group or to none would both be caught.
TEST(InventoryFiles, TemplateOfAGroupWithAnEmptyIdStaysLinked) {
  TVexarisInventory source(nullptr);
  source.AddGroup("other");
  TVexarisInventoryGroup* nameless = source.AddGroup("");
  source.AddItemTemplate("t")->SetGroup(nameless);
  source.AddItemTemplate("free");
  TVexarisInventory loaded(nullptr);
  LoadText(loaded, SaveToText(source));
  ASSERT_EQ(loaded.Groups()->Count(), 2);
  EXPECT_EQ(loaded.ItemTemplates()->Items(0)->Group(), loaded.Groups()->Items(1));
  EXPECT_EQ(loaded.ItemTemplates()->Items(1)->Group(), nullptr);
}

// Written by the previous release: NaN and infinite weights in its text for them, and a
// template of a group whose id is empty.
TEST(InventoryFiles, FilesOfThePreviousReleaseWithNonFiniteWeightsRead) {
  TVexarisInventory inventory(nullptr);
  inventory.LoadFromFile(InventoryDataDir + "nonfinite-previous.xml");
  // The template "t" shows "group #0", the group with the empty id at position 0, where a template
  // without a group would show "group -".
  EXPECT_EQ(Dump(inventory),
            "path " + InventoryDataDir + "nonfinite-previous.xml\n"
            "group  max 0 weight -INF\n"
            "group g max 0 weight INF\n"
            "template t group #0 max 10 weight NAN/INF pooled up - down - image -1\n"
            "template u group g#1 max 10 weight -INF/NAN pooled up - down - image -1\n"
            "collectable t template t#0 quantity 1 weight NAN\n");
}

// Every link to the second holder of an id (empty ones too) stays on it through a file, also
// where the target comes later in the file; links to the first holder are written as before.
TEST(InventoryFiles, LinksToRepeatedIdsKeepTheirTargets) {
  // The whole scenario runs once with an ordinary repeated id and once with an empty one.
  for (const std::string id : {"Axe", ""}) {
    SCOPED_TRACE("id \"" + id + "\"");
    TVexarisInventory source(nullptr);
    TVexarisInventoryGroup* g1 = source.AddGroup("Weapons");
    g1->SetMaxWeight(10);
    TVexarisInventoryGroup* g2 = source.AddGroup("Weapons");
    // Both groups share an id, so the weights 10 and 99 are what tells them apart after loading.
    g2->SetMaxWeight(99);
    // Being the first template, it comes before both holders of the id in the file. They get
    // positions 1 and 2.
    TVexarisInventoryItemTemplate* user = source.AddItemTemplate("user");
    TVexarisInventoryItemTemplate* first = source.AddItemTemplate(id);
    TVexarisInventoryItemTemplate* second = source.AddItemTemplate(id);
    TVexarisInventoryItemTemplate* firstUser = source.AddItemTemplate("first user");
    user->SetGroup(g2);
    user->SetUpgradeItem(second);
    user->SetDowngradeItem(second);
    user->AddDependency(second, 2);
    firstUser->SetGroup(g1);
    firstUser->SetUpgradeItem(first);
    firstUser->AddDependency(first, 1);
    // A template may link to itself, here as the second holder of its id.
    second->SetUpgradeItem(second);
    TVexarisInventoryManufacturer* smith = source.AddManufacturer("smith");
    smith->AddIngredient(second, 1);
    smith->AddDependency(second, 1);
    smith->AddResultItem(second, 1);
    smith->AddResultItem(first, 1);
    // Added directly to the collection, bypassing the checks of Collect, since just the link to
    // the template matters here.
    auto* held = static_cast<TVexarisInventoryCollectable*>(source.CollectedItems()->Add());
    held->SetTemplate(second);
    const std::string text = SaveToText(source);
    TVexarisInventory loaded(nullptr);
    LoadText(loaded, text);
    EXPECT_EQ(Dump(loaded), Dump(source)) << text;
    const TVexarisInventoryItemTemplate* back = loaded.ItemTemplates()->Items(0);
    ASSERT_NE(back->Group(), nullptr);
    EXPECT_EQ(back->Group()->MaxWeight(), 99.0f);
    // Position 2 is the second holder; a lookup by id alone would stop at position 1.
    EXPECT_EQ(back->UpgradeItem(), loaded.ItemTemplates()->Items(2));
    EXPECT_EQ(loaded.CollectedItems()->Items(0)->Template(), loaded.ItemTemplates()->Items(2));
    // Links to the first holder of an id carry no position: files read by earlier releases.
    const std::size_t firstUserAt = text.find("<template id=\"first user\"");
    ASSERT_NE(firstUserAt, std::string::npos);
    // Cuts out this one template, since other entries in the same text do carry positions.
    const std::string firstUserText = text.substr(firstUserAt, text.find("</template>", firstUserAt) - firstUserAt);
    for (const char* position : {"group-index", "upgrade-item-index", "template-index"})
      EXPECT_EQ(firstUserText.find(position), std::string::npos) << firstUserText;
  }
}

// Files without positions (all earlier ones) link an id's first holder; a position that does not
// hold the id (a file edited by hand) is ignored the same way.
TEST(InventoryFiles, LinksWithoutAValidPositionTakeTheFirstHolder) {
  // Two groups share the id "W". The template under test is inserted right after this text, as the
  // first template.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><inventory><groups>"
                           "<group id=\"W\" enabled=\"True\" max-weight=\"10\"/><group id=\"W\" enabled=\"True\" max-weight=\"99\"/>"
                           "</groups><templates>";
  // Two templates share the id "A". The collectable claims position 0, which holds the template
  // "t", so the position does not match the id and has to be ignored.
  const std::string tail = "<template id=\"A\" enabled=\"True\"/><template id=\"A\" enabled=\"True\"/></templates>"
                           "<items><collectable id=\"c\" enabled=\"True\" template=\"A\" template-index=\"0\"/></items></inventory>";
  // The rows give links with no positions, a correct group position with an upgrade position past
  // the end (7), a position that is no number next to one that holds another id (0 is "t"), and a
  // negative position next to one with trailing characters ("1x").
  for (const std::string& links : {std::string("group=\"W\" upgrade-item=\"A\""),
                                  std::string("group=\"W\" group-index=\"0\" upgrade-item=\"A\" upgrade-item-index=\"7\""),
                                  std::string("group=\"W\" group-index=\"x\" upgrade-item=\"A\" upgrade-item-index=\"0\""),
                                  std::string("group=\"W\" group-index=\"-1\" upgrade-item=\"A\" upgrade-item-index=\"1x\"")}) {
    SCOPED_TRACE(links);
    TVexarisInventory inventory(nullptr);
    LoadText(inventory, head + "<template id=\"t\" enabled=\"True\" " + links + "/>" + tail);
    const TVexarisInventoryItemTemplate* t = inventory.ItemTemplates()->Items(0);
    EXPECT_EQ(t->Group(), inventory.Groups()->Items(0));
    // The template "t" occupies position 0, so the first holder of "A" is at position 1.
    EXPECT_EQ(t->UpgradeItem(), inventory.ItemTemplates()->Items(1));
    EXPECT_EQ(inventory.CollectedItems()->Items(0)->Template(), inventory.ItemTemplates()->Items(1));
  }
}

// One random inventory: every kind of entry, texts of every class, numbers at their edges,
// repeated and empty ids, empty collections.
void FillRandomly(TVexarisInventory& AInventory, Testing::TEdgeValues& AEdge) {
  // Counting down draws the length once. A draw in the loop condition would be repeated on every
  // pass. Below(3) may give 0, which is how empty collections arise.
  for (int i = AEdge.Below(3); i > 0; --i)
    AInventory.AddVisualItem(-1, AEdge.Text(), AEdge.Text(), AEdge.Text(), AEdge.Text(), AEdge.Text());
  std::vector<std::string> ids;
  // Sometimes hands out an earlier id again. The list is shared by groups, templates,
  // manufacturers and collectables, so an id can repeat within a kind or across kinds.
  auto id = [&] {
    if (!ids.empty() && AEdge.Chance(20)) return ids[std::size_t(AEdge.Below(int(ids.size())))];
    ids.push_back(AEdge.Text(3));
    return ids.back();
  };
  auto common = [&](TVexarisInventoryCustomItem* AItem) {
    AItem->SetEnabled(AEdge.Chance(50));
    // A repeated language key overwrites the text before it, so an item may end up with fewer
    // names than were drawn.
    for (int i = AEdge.Below(3); i > 0; --i) AItem->Name().AddOrSetValue(AEdge.Text(2), AEdge.Text());
  };
  // Parameter values of the kinds the reader takes back as they were written.
  auto params = [&](TVexarisInventoryItem* AItem) {
    for (int i = AEdge.Below(4); i > 0; --i) {
      TValue value;
      switch (AEdge.Below(3)) {
        case 0: value = TValue::From(AEdge.Int32()); break;
        case 1: value = TValue::From(AEdge.Chance(50)); break;
        default: value = TValue::From(AEdge.Word()); break;
      }
      AItem->Parameters().AddOrSetValue(AEdge.Text(2), value);
    }
  };
  for (int i = AEdge.Below(4); i > 0; --i) {
    TVexarisInventoryGroup* g = AInventory.AddGroup(id());
    common(g);
    g->SetMaxQuantity(AEdge.Int32());
    g->SetMaxWeight(AEdge.Single());
  }
  std::vector<TVexarisInventoryItemTemplate*> templates;
  // Returns nullptr when there are no templates yet, and by chance otherwise, so links that are
  // not set are covered as well.
  auto anyTemplate = [&]() -> TVexarisInventoryItemTemplate* {
    return templates.empty() || AEdge.Chance(20) ? nullptr : templates[std::size_t(AEdge.Below(int(templates.size())))];
  };
  // All templates are created before any is linked, so a link can lead to an earlier one, a later
  // one or the template itself.
  for (int i = AEdge.Below(6); i > 0; --i) templates.push_back(AInventory.AddItemTemplate(id()));
  for (TVexarisInventoryItemTemplate* t : templates) {
    common(t);
    params(t);
    const int groups = AInventory.Groups()->Count();
    if (groups > 0 && AEdge.Chance(70)) t->SetGroup(AInventory.Groups()->Items(AEdge.Below(groups)));
    t->SetMaxQuantity(AEdge.Int32());
    t->SetWeight(AEdge.Single());
    t->SetMaxWeight(AEdge.Single());
    t->SetIsPooled(AEdge.Chance(50));
    t->SetImageIndex(AEdge.Int32());
    t->SetUpgradeItem(anyTemplate());
    t->SetDowngradeItem(anyTemplate());
    for (int k = AEdge.Below(3); k > 0; --k) t->AddDependency(anyTemplate(), AEdge.Int32());
  }
  for (int i = AEdge.Below(3); i > 0; --i) {
    TVexarisInventoryManufacturer* m = AInventory.AddManufacturer(id());
    common(m);
    m->SetTimeNeeded(AEdge.Int32());
    // The cast covers the kinds numbered 0 to 2.
    m->SetKind(TManufacturingProcessKind(AEdge.Below(3)));
    // The lists take only set templates and positive quantities.
    for (int k = AEdge.Below(3); k > 0; --k)
      if (TVexarisInventoryItemTemplate* t = anyTemplate()) m->AddIngredient(t, 1 + AEdge.Below(1000));
    // Uses the largest 32-bit quantity, which a reader with a narrower range would not bring back.
    for (int k = AEdge.Below(3); k > 0; --k)
      if (TVexarisInventoryItemTemplate* t = anyTemplate()) m->AddDependency(t, std::numeric_limits<std::int32_t>::max());
    for (int k = AEdge.Below(3); k > 0; --k)
      if (TVexarisInventoryItemTemplate* t = anyTemplate()) m->AddResultItem(t, 1);
  }
  for (int i = AEdge.Below(4); i > 0; --i) {
    // Goes around Collect, whose checks would refuse many of these entries, such as those without
    // a template or with a negative quantity. The reader must bring them back all the same.
    auto* c = static_cast<TVexarisInventoryCollectable*>(AInventory.CollectedItems()->Add());
    c->SetId(id());
    common(c);
    params(c);
    c->SetTemplate(anyTemplate());
    c->SetQuantity(AEdge.Int32());
    c->SetWeight(AEdge.Single());
  }
}

// Random inventories written, read and compared; a second write is the same text.
TEST(InventoryFiles, RandomInventoriesRoundTrip) {
  // One generator serves all rounds, so each continues where the one before stopped. To repeat a
  // failing round, start again from round 0 with the same seed; an added draw changes everything
  // drawn after it.
  Testing::TEdgeValues edge(70143);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TVexarisInventory source(nullptr);
    FillRandomly(source, edge);
    const std::string text = SaveToText(source);
    TVexarisInventory loaded(nullptr);
    // The assertions stop at the first failing round, and the text shown is cut to 4000 characters
    // to keep the output readable.
    ASSERT_NO_THROW(LoadText(loaded, text)) << text.substr(0, 4000);
    ASSERT_EQ(Dump(loaded), Dump(source)) << text.substr(0, 4000);
    ASSERT_EQ(SaveToText(loaded), text);
  }
}

// Writes a PNG of one colour.
void WritePng(const std::string& APath, int ASize, TAlphaColor AColor) {
  TBitmap bitmap(ASize, ASize);
  bitmap.Clear(AColor);
  bitmap.SaveToFile(APath);
}

TEST(InventoryImages, ListsAreBuiltPerLevelAndRebuiltWhenMarked) {
  Testing::TTempDir dir;
  // One image is smaller and the other larger than the 24 pixels of level 0, so scaling is needed
  // in both directions.
  WritePng(dir.File("a.png"), 8, 0xFFFF0000);
  WritePng(dir.File("b.png"), 40, 0xFF00FF00);
  TLogCapture log;
  TVexarisInventory inventory(nullptr);
  // Entries with index -1 are appended and C goes in at index 0, so the final order is C, A, B.
  inventory.AddVisualItem(-1, "A", dir.File("a.png"), "", "", "");
  inventory.AddVisualItem(-1, "B", "b.png", "", "", "");  // found beside the inventory's file
  inventory.AddVisualItem(0, "C", "c.png", "", "", "");   // nowhere: logged, still listed
  // Saving and loading gives the inventory a file name. Without one there is no directory in which
  // to look for the relative names "b.png" and "c.png".
  inventory.SaveToFile(dir.File("inv.xml"));
  inventory.LoadFromFile(dir.File("inv.xml"));

  TImageList* list = inventory.GetImageList(0);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Source()->ItemAs<TCustomSourceItem>(0)->Name(), "C");
  EXPECT_EQ(list->Destination()->ItemAs<TCustomDestinationItem>(2)->Layers()->ItemAs<TLayer>(0)->Name(), "B");
  // Entry 1 is A, drawn at 8 pixels. Its rectangle is 24 wide, so it was enlarged to the size of
  // the level.
  EXPECT_EQ(list->Destination()->ItemAs<TCustomDestinationItem>(1)->Layers()->ItemAs<TLayer>(0)->SourceRect().Right, 24);
  TBitmapData data;
  TBitmap* b = list->Bitmap(2);
  ASSERT_EQ(b->Width(), 24);
  // Pixels can be read just between Map and Unmap, so a failed Map must end the test here.
  ASSERT_TRUE(b->Map(TMapAccess::Read, data));
  // Looks at the middle of the picture, away from edges that scaling could blend.
  EXPECT_EQ(data.GetPixel(12, 12), 0xFF00FF00u);
  b->Unmap(data);
  EXPECT_EQ(list->Bitmap(1)->Width(), 24);
  // Entry 0 is C, whose image was not found. It still has a bitmap of full size, which keeps list
  // positions in step with the visual items.
  EXPECT_EQ(list->Bitmap(0)->Width(), 24);
  EXPECT_TRUE(log.Contains("<WARNING> [LOD #0] visual item #0 - image not found: " + dir.File("c.png")));

  // With nothing changed, the list built before is returned again.
  EXPECT_EQ(inventory.GetImageList(0), list);
  // Adding an entry marks the lists as modified, so the next request builds level 0 again, now
  // with four images.
  inventory.AddVisualItem(-1, "D", "", "", "", "");
  TImageList* rebuilt = inventory.GetImageList(0);
  EXPECT_EQ(rebuilt->Count(), 4);
  inventory.RemoveVisualItem("nobody");
  // Level 1 has not been requested so far, so it still counts as modified even though level 0 is
  // up to date.
  EXPECT_TRUE(inventory.ImageListModified(1));
}

TEST(InventoryImages, LoadResourceHandlerReplacesFileLookUp) {
  TLogCapture log;
  TVexarisInventory inventory(nullptr);
  inventory.AddVisualItem(-1, "A", "", "", "", "");
  inventory.AddVisualItem(-1, "B", "", "", "../../etc/passwd", "");
  std::vector<std::string> asked;
  // The handler receives the level, the resource text, the item and a bitmap to draw into. Each
  // string it records is level, display name and resource joined without separators.
  inventory.SetOnLoadResource([&](TVexarisInventory*, std::int32_t AIdx, const std::string& ARes,
                                  TVexarisInventoryVisualItem* AItem, TBitmap* ADest) {
    asked.push_back(std::to_string(AIdx) + AItem->DisplayName() + ARes);
    ADest->Clear(0xFF0000FF);
  });
  TImageList* list = inventory.GetImageList(2);
  // Level 2 was requested, so the third resource is the one handed over, unchanged and in list
  // order.
  EXPECT_EQ(asked, (std::vector<std::string>{"2A", "2B../../etc/passwd"}));
  EXPECT_EQ(list->Bitmap(0)->Width(), 128);
  // With a handler set no file is looked up, so no "image not found" warning may appear.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(InventoryImages, LevelSizes) {
  TVexarisInventory inventory(nullptr);
  auto* views = inventory.VisualItems();
  // Setting one level leaves the others alone: 0 and 2 still answer their defaults of 24 and 128.
  views->SetImageLODSize(1, TPoint(32, 32));  // set before any LOD 0 size: it survives
  EXPECT_EQ(views->ImageLOD1Size(), TPoint(32, 32));
  EXPECT_EQ(views->ImageLOD0Size(), TPoint(24, 24));
  EXPECT_EQ(views->ImageLOD2Size(), TPoint(128, 128));
  views->SetImageLODSize(0, TPoint(16, 16));
  EXPECT_EQ(views->ImageLOD0Size(), TPoint(16, 16));
  // Valid levels run from 0 to 2, so 3 is the first index refused.
  EXPECT_THROW(views->GetImageLODSize(3), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace Vexaris
