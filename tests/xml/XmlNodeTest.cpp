#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <locale>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/HeapCount.h"
#include "support/TestSupport.h"
#include "XmlTestSupport.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

using namespace Vexaris;
using Vexaris::Testing::DumpXml;

namespace {

// A document whose root is a declaration holding one element "e".
struct TTree {
  TVexarisXmlDocument Doc;
  TVexarisXmlElement* E = nullptr;
  TTree() {
    auto root = TVexarisXmlElement::CreateDetached(&Doc, nullptr, "", "xml");
    root->setKind(xkDocument);
    E = TVexarisXmlElement::Create(&Doc, root.get(), "", "e");
    Doc.setRoot(std::move(root));
  }
};

TEST(XmlValues, TextToValue) {
  struct TCase {
    const char* Text;
    TTypeKind Kind;
    const char* Shown;
  };
  const TCase cases[] = {
      {"12", tkInteger, "12"},        {"-7", tkInteger, "-7"},         {"+5", tkInteger, "5"},
      {"12.50", tkFloat, "12.5"},     {".5", tkFloat, "0.5"},          {"-0.25", tkFloat, "-0.25"},
      {"1e3", tkUString, "1e3"},      {"12,5", tkUString, "12,5"},     {"3000000000", tkUString, "3000000000"},
      {"0x10", tkUString, "0x10"},    {"1.2.3", tkUString, "1.2.3"},   {"-", tkUString, "-"},
      {"TRUE", tkEnumeration, "True"}, {"false", tkEnumeration, "False"}, {"tree", tkUString, "tree"},
      {"abc", tkUString, "abc"},      {"", tkUnknown, "(empty)"},
  };
  TVexarisXmlDocument doc;
  for (const auto& c : cases) {
    const TValue v = doc.StringToValue(c.Text);
    EXPECT_EQ(v.Kind(), c.Kind) << c.Text;
    EXPECT_EQ(v.ToString(), c.Shown) << c.Text;
  }
}

TEST(XmlValues, TypedWritesStoreTheValuesTextForm) {
  TTree t;
  t.E->addAttribute("i", std::int32_t(42));
  t.E->addAttribute("b", true);
  t.E->addAttribute("d", 12.5);
  t.E->addAttribute("one", 1.0);
  t.E->addAttribute("s", 0.1f);
  t.E->addAttribute("text", "1.0");
  t.E->addAttribute("v", TValue::From(std::int64_t(-9000000000)));
  EXPECT_EQ(t.E->getAttributeRaw("i"), "42");
  EXPECT_EQ(t.E->getAttributeRaw("b"), "True");
  EXPECT_EQ(t.E->getAttributeRaw("d"), "12.5");
  EXPECT_EQ(t.E->getAttributeRaw("one"), "1");
  EXPECT_EQ(t.E->getAttributeRaw("s"), "0.1");  // the single's own shortest text
  EXPECT_EQ(t.E->getAttributeRaw("text"), "1.0");
  EXPECT_EQ(t.E->getAttributeRaw("v"), "-9000000000");
  // Writing again replaces the value in place.
  t.E->addAttribute("i", std::int32_t(7));
  EXPECT_EQ(t.E->getAttributeRaw("i"), "7");
  EXPECT_EQ(t.E->attributes().Count(), 7u);
  // The node's own value goes through the same rules.
  t.E->setValue(TValue::From(2.5));
  EXPECT_EQ(t.E->getRawValue(), "2.5");
  EXPECT_EQ(t.E->value().Kind(), tkFloat);
}

TEST(XmlValues, TextAccessKeepsTheTextExactly) {
  TTree t;
  const char* texts[] = {"007", "1.0", "true", "", " padded ", "12,5"};
  for (const char* text : texts) {
    t.E->setAttribute("x", text);
    EXPECT_EQ(t.E->getAttributeRaw("x"), text);
    EXPECT_EQ(t.E->getAttribute("x"), text);
    std::string out = "?";
    EXPECT_TRUE(t.E->getAttribute("x", out));
    EXPECT_EQ(out, text);
  }
  std::string out = "?";
  EXPECT_FALSE(t.E->getAttribute("absent", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(t.E->getAttribute("absent"), "");
}

TEST(XmlValues, TypedReads) {
  TTree t;
  t.E->setAttribute("int", "12");
  t.E->setAttribute("float", "12.5");
  t.E->setAttribute("comma", "12,5");
  t.E->setAttribute("word", "abc");
  t.E->setAttribute("bool", "TRUE");
  t.E->setAttribute("empty", "");
  t.E->setAttribute("exp", "1e3");

  std::int32_t i = -1;
  EXPECT_TRUE(t.E->getAttribute("int", i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(t.E->getAttribute("empty", i));
  EXPECT_EQ(i, 0);
  i = -1;
  EXPECT_FALSE(t.E->getAttribute("absent", i));
  EXPECT_EQ(i, 0);
  for (const char* bad : {"float", "word", "bool"}) EXPECT_THROW(t.E->getAttribute(bad, i), EInvalidCast) << bad;

  bool b = false;
  EXPECT_TRUE(t.E->getAttribute("bool", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(t.E->getAttribute("empty", b));
  EXPECT_FALSE(b);
  EXPECT_THROW(t.E->getAttribute("int", b), EInvalidCast);

  double d = -1;
  EXPECT_TRUE(t.E->getAttribute("int", d));
  EXPECT_EQ(d, 12.0);
  EXPECT_TRUE(t.E->getAttribute("float", d));
  EXPECT_EQ(d, 12.5);
  EXPECT_TRUE(t.E->getAttribute("comma", d));  // retried with '.'
  EXPECT_EQ(d, 12.5);
  EXPECT_TRUE(t.E->getAttribute("exp", d));
  EXPECT_EQ(d, 1000.0);
  d = -1;
  EXPECT_FALSE(t.E->getAttribute("word", d));
  EXPECT_FALSE(t.E->getAttribute("bool", d));
  EXPECT_FALSE(t.E->getAttribute("empty", d));
  EXPECT_EQ(d, -1);  // unchanged
  EXPECT_FALSE(t.E->getAttribute("absent", d));
  EXPECT_EQ(d, 0);

  float f = -1;
  EXPECT_TRUE(t.E->getAttribute("float", f));
  EXPECT_EQ(f, 12.5f);
  EXPECT_TRUE(t.E->getAttribute("int", f));
  EXPECT_EQ(f, 12.0f);
  EXPECT_TRUE(t.E->getAttribute("empty", f));
  EXPECT_EQ(f, 0.0f);
  for (const char* bad : {"comma", "word", "bool"}) EXPECT_THROW(t.E->getAttribute(bad, f), EInvalidCast) << bad;

  TValue v;
  EXPECT_TRUE(t.E->getAttribute("float", v));
  EXPECT_EQ(v.Kind(), tkFloat);
  EXPECT_FALSE(t.E->getAttribute("absent", v));
  EXPECT_TRUE(v.IsEmpty());
}

TEST(XmlValues, NumbersFollowTheDocumentFormat) {
  TTree t;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  t.Doc.setFormat(comma);
  t.E->addAttribute("d", 0.5);
  EXPECT_EQ(t.E->getAttributeRaw("d"), "0,5");
  // A fresh document always starts with the fixed en-US format.
  TVexarisXmlDocument other;
  EXPECT_EQ(other.format().DecimalSeparator, '.');
}

TEST(XmlElement, SetAttributeSplitsQualifiedNames) {
  TTree t;
  t.E->setAttribute("a:b:c", "1");
  t.E->setAttribute("p:", "2");
  t.E->setAttribute("plain", "3");
  ASSERT_EQ(t.E->attributes().Count(), 3u);
  auto it = t.E->attributes().begin();
  EXPECT_EQ((*it)->namespace_(), "a");
  EXPECT_EQ((*it)->name(), "b");
  ++it;
  EXPECT_EQ((*it)->namespace_(), "p");
  EXPECT_EQ((*it)->name(), "");
  ++it;
  EXPECT_EQ((*it)->namespace_(), "");
  EXPECT_EQ((*it)->getQualifiedName(), "plain");
  // Found again under the qualified name it was stored with.
  t.E->setAttribute("a:b", "9");
  EXPECT_EQ(t.E->getAttributeRaw("a:b"), "9");
  EXPECT_EQ(t.E->attributes().Count(), 3u);
}

TEST(XmlElement, ChildrenFindRemoveAndSearchUpwards) {
  TTree t;
  TVexarisXmlElement* a = TVexarisXmlElement::Create(&t.Doc, t.E, "", "a");
  TVexarisXmlElement* b = TVexarisXmlElement::Create(&t.Doc, a, "p", "b");
  TVexarisXmlElement* a2 = TVexarisXmlElement::Create(&t.Doc, t.E, "", "a");
  EXPECT_EQ(t.E->find("a"), a);
  EXPECT_EQ(a->find("b"), b);  // the prefix is not compared
  EXPECT_EQ(t.E->find<TVexarisXmlElement>(), a);
  EXPECT_EQ(b->searchUpwardsForNode("e"), t.E);
  EXPECT_EQ(b->searchUpwardsForNode("xml"), t.Doc.root());
  EXPECT_EQ(b->searchUpwardsForNode("none"), nullptr);
  EXPECT_EQ(b->searchUpwardsForNode<TVexarisXmlElement>(), a);

  TTree other;
  t.E->remove(other.E);  // not a child: left alone
  EXPECT_EQ(DumpXml(other.Doc.root()), "?xml{e}");
  t.E->remove(a);
  EXPECT_EQ(t.E->nodes().Count(), 1u);
  EXPECT_EQ(t.E->find("a"), a2);
  t.E->clear();
  EXPECT_TRUE(t.E->nodes().IsEmpty());
  EXPECT_FALSE(t.E->hasNodeList());
}

TEST(XmlElement, AddReparentsTheNode) {
  TTree t;
  auto loose = TVexarisXmlElement::CreateDetached(&t.Doc, nullptr, "", "n");
  TVexarisXmlElement* n = t.E->add(std::move(loose));
  EXPECT_EQ(n->parent(), t.E);
}

// Handing an owned node to add, addAttribute, addNamespace or setRoot again must neither free
// it nor list it twice (which would free it twice with its owner).
TEST(XmlElement, ReAddingAnOwnedNodeChangesNothing) {
  TTree t;
  TVexarisXmlElement* child = TVexarisXmlElement::Create(&t.Doc, t.E, "", "c");
  TVexarisXmlAttribute* attr = TVexarisXmlAttribute::Create(&t.Doc, t.E, "", "x");
  attr->setRawValue("1");
  TVexarisXmlNamespace* decl = TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "p");
  decl->setRawValue("u");
  TTree other;
  TVexarisXmlElement* elsewhere = TVexarisXmlElement::Create(&other.Doc, other.E, "", "o");
  const std::string before = DumpXml(t.Doc.root());

  EXPECT_EQ(t.E->add(std::unique_ptr<TVexarisXmlElement>(child)), child);
  EXPECT_EQ(t.E->add(std::unique_ptr<TVexarisXmlElement>(elsewhere)), elsewhere);
  EXPECT_EQ(t.E->addAttribute(std::unique_ptr<TVexarisXmlAttribute>(attr)), attr);
  EXPECT_EQ(t.E->addAttribute(std::unique_ptr<TVexarisXmlAttribute>(decl)), decl);
  EXPECT_EQ(t.E->addNamespace(std::unique_ptr<TVexarisXmlNamespace>(decl)), decl);
  t.Doc.setRoot(std::unique_ptr<TVexarisXmlElement>(t.Doc.root()));
  t.Doc.setRoot(std::unique_ptr<TVexarisXmlElement>(other.Doc.root()));
  t.E->add(std::unique_ptr<TVexarisXmlElement>(t.Doc.root()));

  EXPECT_EQ(DumpXml(t.Doc.root()), before);
  EXPECT_EQ(DumpXml(other.Doc.root()), "?xml{e{o}}");
  EXPECT_EQ(attr->getRawValue(), "1");
  EXPECT_EQ(t.E->getNamespace("p"), decl);
  EXPECT_EQ(elsewhere->parent(), other.E);

  // A node taken out may be registered again.
  std::unique_ptr<TVexarisXmlAttribute> taken = t.E->removeAttribute(attr);
  EXPECT_FALSE(taken->attached());
  EXPECT_EQ(t.E->addAttribute(std::move(taken)), attr);
  EXPECT_EQ(t.E->getAttributeRaw("x"), "1");
}

TEST(XmlNamespaces, ScopeAndPredeclaredXml) {
  TTree t;
  TVexarisXmlElement* inner = TVexarisXmlElement::Create(&t.Doc, t.E, "", "inner");
  EXPECT_FALSE(t.E->defined("p"));
  EXPECT_TRUE(t.E->defined("xml"));
  TVexarisXmlNamespace* decl = TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "p");
  decl->setRawValue("urn:p");
  EXPECT_TRUE(t.E->defined("p"));
  EXPECT_TRUE(inner->defined("p"));
  EXPECT_TRUE(decl->defined("p"));
  EXPECT_FALSE(decl->defined("q"));
  EXPECT_EQ(t.E->getNamespace("p"), decl);
  EXPECT_EQ(inner->getNamespace("p"), nullptr);
  auto* attr = TVexarisXmlAttribute::Create(&t.Doc, inner, "p", "x");
  EXPECT_TRUE(attr->defined("p"));
}

TEST(XmlNamespaces, DeclarationIsOwnedOnce) {
  TTree t;
  auto* first = TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "p");
  first->setRawValue("1");
  // An attribute named like the prefix is a different entry.
  t.E->setAttribute("p", "attr");
  // Redeclaring the prefix replaces (and frees) the first declaration in both tables.
  auto* second = TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "p");
  second->setRawValue("2");
  EXPECT_EQ(t.E->getNamespace("p"), second);
  EXPECT_EQ(t.E->attributes().Count(), 2u);
  EXPECT_EQ(t.E->getAttributeRaw("p"), "attr");
  EXPECT_EQ(t.Doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><e xmlns:p=\"2\" p=\"attr\" />");

  // Taking the declaration out of the attributes ends its scope too.
  std::unique_ptr<TVexarisXmlAttribute> taken = t.E->removeAttribute(second);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(t.E->getNamespace("p"), nullptr);
  EXPECT_FALSE(t.E->defined("p"));
  // An object that is not the one registered under its name is not taken.
  auto stranger = TVexarisXmlAttribute::CreateDetached(&t.Doc, t.E, "", "p");
  EXPECT_EQ(t.E->removeAttribute(stranger.get()), nullptr);
  EXPECT_EQ(t.E->getAttributeRaw("p"), "attr");

  TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "q");
  TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "r");
  t.E->clearNamespaces();
  EXPECT_EQ(DumpXml(t.E), "e[p=attr]");
  TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "s");
  t.E->clearAttributes();
  EXPECT_EQ(t.E->getNamespace("s"), nullptr);
  EXPECT_TRUE(t.E->attributes().IsEmpty());
}

TEST(XmlNamespaces, RemoveNamespaceKeepsTheDeclarationWritten) {
  TTree t;
  auto* decl = TVexarisXmlNamespace::Create(&t.Doc, t.E, "", "p");
  t.E->removeNamespace(decl);
  EXPECT_FALSE(t.E->defined("p"));
  EXPECT_EQ(t.E->attributes().Count(), 1u);
}

TEST(XmlElement, ManyAttributesStayAddressable) {
  TTree t;
  for (int i = 0; i < 100; ++i) t.E->setAttribute("a" + std::to_string(i), std::to_string(i));
  t.E->removeAttribute(t.E->findAttribute("a3"));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(t.E->getAttributeRaw("a" + std::to_string(i)), i == 3 ? "" : std::to_string(i));
  // Enumeration keeps the order of insertion.
  auto it = t.E->attributes().begin();
  EXPECT_EQ((*it)->name(), "a0");
  ++it;
  ++it;
  ++it;
  EXPECT_EQ((*it)->name(), "a4");
}

// An attribute or declaration that is renamed is keyed by its new name from then on, and the
// answers are the same for a table of a few entries as for one large enough to be indexed:
// found under the new name only, replaced by a set under that name, taken out by removal, and
// written once. Two entries given one name answer with the first, as a small table does.
TEST(XmlElement, RenamedAttributesAreKeyedByTheirNewName) {
  for (int count : {3, 16, 17, 40, 200})
    for (bool parsed : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (parsed ? " parsed" : " built"));
      TVexarisXmlDocument doc;
      TVexarisXmlElement* e;
      if (parsed) {
        std::string text = "<?xml version=\"1.0\"?><e";
        for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        for (int i = 0; i < count; ++i) text += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
        doc.loadFromString(text + "/>");
        e = doc.root()->find("e");
      } else {
        auto root = TVexarisXmlElement::CreateDetached(&doc, nullptr, "", "xml");
        root->setKind(xkDocument);
        e = TVexarisXmlElement::Create(&doc, root.get(), "", "e");
        doc.setRoot(std::move(root));
        for (int i = 0; i < count; ++i) e->setAttributeRaw("a" + std::to_string(i), std::to_string(i));
        for (int i = 0; i < count; ++i)
          TVexarisXmlNamespace::Create(&doc, e, "", "p" + std::to_string(i))->setRawValue("u" + std::to_string(i));
      }
      const std::size_t entries = e->attributes().Count();
      ASSERT_EQ(entries, std::size_t(2 * count));

      TVexarisXmlAttribute* a2 = e->findAttribute("a2");
      a2->setName("renamed");
      EXPECT_EQ(e->findAttribute("renamed"), a2);
      EXPECT_EQ(e->findAttribute("a2"), nullptr);
      e->setAttributeRaw("renamed", "set");
      EXPECT_EQ(a2->getRawValue(), "set");
      EXPECT_EQ(e->attributes().Count(), entries);
      a2->setNamespace("p1");
      EXPECT_EQ(e->findAttribute("p1:renamed"), a2);
      EXPECT_EQ(e->findAttribute("renamed"), nullptr);
      a2->setNamespace("");

      // The saved text holds the new name once and reads back to the same entries.
      const std::string saved = doc.saveToString(false);
      EXPECT_EQ(saved.find(" renamed=\"set\""), saved.rfind(" renamed=\""));
      EXPECT_EQ(saved.find(" a2="), std::string::npos);
      TVexarisXmlDocument again;
      again.loadFromString(saved);
      EXPECT_EQ(again.root()->find("e")->attributes().Count(), entries);

      // A declaration renamed moves its scope to the new prefix.
      TVexarisXmlNamespace* p2 = e->getNamespace("p2");
      p2->setName("q");
      EXPECT_EQ(e->getNamespace("q"), p2);
      EXPECT_EQ(e->getNamespace("p2"), nullptr);
      EXPECT_TRUE(e->defined("q"));
      EXPECT_FALSE(e->defined("p2"));
      EXPECT_EQ(e->findAttribute("xmlns:q"), p2);
      EXPECT_EQ(e->findAttribute("xmlns:p2"), nullptr);

      // Two entries of one name: the earlier one answers, whichever of them was renamed.
      TVexarisXmlAttribute* a0 = e->findAttribute("a0");
      TVexarisXmlAttribute* a1 = e->findAttribute("a1");
      a2->setName("a1");
      EXPECT_EQ(e->findAttribute("a1"), a1);
      a0->setName("a1");
      EXPECT_EQ(e->findAttribute("a1"), a0);
      e->setAttributeRaw("a1", "first");
      EXPECT_EQ(a0->getRawValue(), "first");
      EXPECT_EQ(a1->getRawValue(), "1");
      // Each is taken out by removal, the later ones too.
      EXPECT_EQ(e->removeAttribute(a2).get(), a2);
      EXPECT_EQ(e->removeAttribute(a0).get(), a0);
      EXPECT_EQ(e->findAttribute("a1"), a1);
      EXPECT_EQ(e->removeAttribute(p2).get(), p2);
      EXPECT_EQ(e->getNamespace("q"), nullptr);
      EXPECT_EQ(e->attributes().Count(), entries - 3);
      for (int i = 3; i < count; ++i) {
        EXPECT_EQ(e->getAttributeRaw("a" + std::to_string(i)), std::to_string(i));
        EXPECT_EQ(e->getNamespace("p" + std::to_string(i))->getRawValue(), "u" + std::to_string(i));
      }
    }
}

// Nodes share their document's memory pages, but each is still owned on its own: it may leave
// its document, outlive it and move to another one (the sanitizer reports a page freed too
// early), and every byte goes back once the last node is gone.
TEST(XmlElement, NodesOutliveTheirDocumentAndMemoryReturns) {
  auto items = [](int pCount) {
    std::string text = "<?xml?><r>";
    for (int i = 0; i < pCount; ++i) text += "<item id=\"" + std::to_string(i) + "\" note=\"n\"><sub/></item>";
    return text + "</r>";
  };
  const auto use = Vexaris::Testing::HeapUseOf([&] {
    TTree target;
    std::unique_ptr<TVexarisXmlAttribute> taken;
    {
      TVexarisXmlDocument source;
      source.loadFromString(items(50));
      TVexarisXmlElement* item = source.root()->find("r")->nodes()[20];
      taken = item->removeAttribute(item->findAttribute("id"));
      target.E->add(TVexarisXmlElement::CreateDetached(&source, nullptr, "", "moved"))->setRawValue("kept");
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->getRawValue(), "20");
    target.E->find("moved")->addAttribute(std::move(taken));
    EXPECT_EQ(DumpXml(target.Doc.root()), "?xml{e{moved[id=20]=\"kept\"}}");
  });
#ifdef VEXARIS_TEST_HEAP_HOOKS
  // At most the one page that objects made without a document share stays open.
  EXPECT_LE(use.Held, 4096);

  // Pages go back while the document lives, as soon as their nodes are freed (the parse takes
  // new ones, not those a document freed as a whole left for the next).
  TVexarisXmlNodePool::Trim();
  TVexarisXmlDocument doc;
  const auto parsed = Vexaris::Testing::HeapUseOf([&] { doc.loadFromString(items(2000)); });
  const auto cleared = Vexaris::Testing::HeapUseOf([&] { doc.root()->find("r")->clear(); });
  EXPECT_LE(-cleared.Held, parsed.Held);
  EXPECT_GE(-cleared.Held, parsed.Held * 9 / 10) << "held " << parsed.Held << ", returned " << -cleared.Held;
#else
  (void)use;
#endif
}

// A node that outlives its document no longer names it: it reads and writes numbers in the
// default format and makes its new attributes as nodes without a document, instead of reaching
// into the freed one. Nodes still in the document's tree name it to the end.
TEST(XmlElement, NodesOutlivingTheirDocumentForgetIt) {
  for (const bool parsedOnly : {true, false}) {
    SCOPED_TRACE(parsedOnly ? "a document only its parser built" : "a document changed after the parse");
    std::unique_ptr<TVexarisXmlAttribute> taken;
    std::unique_ptr<TVexarisXmlElement> detached;
    TTree target;
    {
      TVexarisXmlDocument doc;
      TFormatSettings comma;
      comma.DecimalSeparator = ',';
      doc.setFormat(comma);
      doc.loadFromString("<?xml?><r a=\"1\" long=\"a value longer than sixteen bytes\"><b c=\"2\"/></r>");
      TVexarisXmlElement* r = doc.root()->find("r");
      if (!parsedOnly) r->find("b")->addAttribute("d", 0.5);
      taken = r->removeAttribute(r->findAttribute("a"));
      detached = TVexarisXmlElement::CreateDetached(&doc, nullptr, "", "d");
      target.E->add(TVexarisXmlElement::CreateDetached(&doc, nullptr, "", "moved"));
      EXPECT_EQ(taken->document(), &doc);
      taken->setValue(TValue::From(1.5));
      EXPECT_EQ(taken->getRawValue(), "1,5");
      EXPECT_EQ(r->findAttribute("long")->document(), &doc);
    }
    EXPECT_EQ(taken->document(), nullptr);
    EXPECT_EQ(detached->document(), nullptr);
    EXPECT_EQ(target.E->find("moved")->document(), nullptr);
    EXPECT_EQ(taken->getRawValue(), "1,5");
    taken->setValue(TValue::From(2.5));
    EXPECT_EQ(taken->getRawValue(), "2.5");
    detached->setAttribute("x", "1");
    detached->addAttribute("y", 0.25);
    detached->addAttribute(std::move(taken));
    TVexarisXmlElement::Create(detached->document(), detached.get(), "", "child")->setValue(TValue::From(1.5));
    EXPECT_EQ(DumpXml(detached.get()), "d[x=1 y=0.25 a=2.5]{child=\"1.5\"}");
    target.E->find("moved")->addAttribute("z", 0.75);
    EXPECT_EQ(DumpXml(target.Doc.root()), "?xml{e{moved[z=0.75]}}");
  }
}

// A subclass made with plain "new" gets what "new" promises, even with over-aligned members.
class TAlignedElement : public TVexarisXmlElement {
public:
  TAlignedElement() : TVexarisXmlElement(nullptr, nullptr, "", "aligned") {}
  alignas(16) long double fWide = 1.5L;
};

TEST(XmlElement, SubclassesMadeWithNewAreAlignedAsNewPromises) {
  std::vector<std::unique_ptr<TVexarisXmlAttribute>> between;
  std::vector<std::unique_ptr<TAlignedElement>> made;
  for (int i = 0; i < 8; ++i) {
    // Blocks of other sizes in between, so a pool that only aligned to 8 would be caught.
    between.push_back(TVexarisXmlAttribute::CreateDetached(nullptr, nullptr, "", "a"));
    made.push_back(std::make_unique<TAlignedElement>());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.back().get()) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    EXPECT_EQ(made.back()->fWide, 1.5L);
  }
}

TEST(XmlElement, DeepTreesAreFreedWithoutRecursion) {
  TTree t;
  TVexarisXmlElement* at = t.E;
  for (int i = 0; i < 100000; ++i) at = TVexarisXmlElement::Create(&t.Doc, at, "", "n");
  // Destroying the document frees the chain; a recursive teardown would overflow the stack.
}

}  // namespace

namespace {

// A process locale with a decimal comma must not reach the text of numbers.
using Vexaris::Testing::TCommaDecimalLocale;

TEST(XmlValues, NumbersIgnoreTheProcessLocale) {
  TTree t;
  double d = 0;
  bool read = false;
  {
    TCommaDecimalLocale German;
    t.E->addAttribute("d", 1234.5);
    t.E->setAttribute("p", "0.25");
    read = t.E->getAttribute("p", d);
  }
  EXPECT_EQ(t.E->getAttributeRaw("d"), "1234.5");
  EXPECT_TRUE(read);
  EXPECT_EQ(d, 0.25);
}

}  // namespace

// Prefixes are shared between nodes or owned by one; either way a reference a caller holds to a
// node's prefix stays readable while the node lives, whatever prefixes are set after it.
TEST(XmlElement, APrefixReferenceOutlivesLaterPrefixChanges) {
  TTree t;
  t.E->setNamespace("a");
  const std::string& prefix = t.E->namespace_();
  for (const char* next : {"xml", "", "bb", "xml", "a-much-longer-prefix-than-any-small-string"}) {
    t.E->setNamespace(next);
    EXPECT_EQ(t.E->namespace_(), next);
    EXPECT_EQ(prefix, next);
  }
}

// The nodes of a document share one name per distinct name: renaming one node, or giving it a
// prefix, leaves every other node of that name as it was, and a name a caller read before stays
// readable after the node changed and its document is gone.
TEST(XmlElement, RenamingOneOfManyNodesOfANameLeavesTheOthers) {
  std::unique_ptr<TVexarisXmlElement> kept;
  {
    TVexarisXmlDocument doc;
    doc.loadFromString("<?xml?><r xmlns:p=\"u\"><a k=\"1\"/><a k=\"2\"/><p:a k=\"3\"/></r>");
    TVexarisXmlElement* r = doc.root()->find("r");
    TVexarisXmlElement* first = r->nodes()[0];
    const std::string& before = first->name();
    first->setName("b");
    first->findAttribute("k")->setName("j");
    r->nodes()[1]->setNamespace("p");
    EXPECT_EQ(before, "a");
    EXPECT_EQ(DumpXml(r), "r[xmlns:p=u]{b[j=1] p:a[k=2] p:a[k=3]}");
    // A node made for this document afterwards still gets the name as parsed.
    EXPECT_EQ(TVexarisXmlElement::Create(&doc, r, "", "a")->getQualifiedName(), "a");
    // Nodes made for the document outlive it with their names; once a node owns its name, a
    // reference to it follows later renames.
    r->remove(r->nodes()[1]);
    kept = TVexarisXmlElement::CreateDetached(&doc, nullptr, "p", "a");
    kept->add(TVexarisXmlElement::CreateDetached(&doc, nullptr, "", "a"));
    r->nodes()[1]->setName("c");
    const std::string& own = first->name();
    first->setName("bb");
    EXPECT_EQ(own, "bb");
    EXPECT_EQ(DumpXml(r), "r[xmlns:p=u]{bb[j=1] p:c[k=3] a}");
  }
  EXPECT_EQ(DumpXml(kept.get()), "p:a{a}");
  kept->setNamespace("");
  EXPECT_EQ(DumpXml(kept.get()), "a{a}");
}

// A parsed document knows the names its text used lately by that text ("p:x" with the prefix
// "p"). A node whose local name holds the same text without a prefix has another name, whether
// it is made before the parse meets the prefixed one or after.
TEST(XmlNames, PrefixedTextIsNotTakenForALocalNameHoldingAColon) {
  for (const std::string name : {"p:x", "p:longer-than-sixteen"}) {
    SCOPED_TRACE(name);
    TVexarisXmlDocument doc;
    auto before = TVexarisXmlElement::CreateDetached(&doc, nullptr, "", name);
    doc.loadFromString("<?xml?><r xmlns:p=\"u\" " + name + "=\"1\"><" + name + " " + name + "=\"2\"/></r>");
    TVexarisXmlElement* r = doc.root()->find("r");
    TVexarisXmlElement* after = TVexarisXmlElement::Create(&doc, r, "", name);
    TVexarisXmlAttribute* attr = TVexarisXmlAttribute::Create(&doc, after, "", name);
    for (const TVexarisXmlNode* made : std::initializer_list<const TVexarisXmlNode*>{before.get(), after, attr}) {
      EXPECT_EQ(made->namespace_(), "");
      EXPECT_EQ(made->name(), name);
    }
    const TVexarisXmlElement* parsed = r->nodes()[0];
    for (const TVexarisXmlNode* node :
         std::initializer_list<const TVexarisXmlNode*>{r->findAttribute(name), parsed, parsed->findAttribute(name)}) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->namespace_(), "p");
      EXPECT_EQ(node->name(), name.substr(2));
    }
  }
}

// The names of a file pick their slots in the document's name table. With a fixed hash, names
// found by trying (as a crafted file would hold them) share one probe run and every lookup walks
// all of them; the table's seeded hash spreads them out, and the document still reads them all.
TEST(XmlNames, NamesSharingTheSlotOfAFixedHashSpreadOut) {
  const auto fixedHash = [](std::string_view pLocal) {
    std::uint64_t h = 14695981039346656037ull;
    h = (h ^ 0xFFu) * 1099511628211ull;
    for (const char c : pLocal) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return std::size_t(h ^ (h >> 29));
  };
  constexpr std::size_t Mask = 4095;
  const std::size_t slot = fixedHash("n0") & Mask;
  std::vector<std::string> names;
  for (int i = 0; names.size() < 400; ++i) {
    std::string name = "n" + std::to_string(i);
    if ((fixedHash(name) & Mask) == slot) names.push_back(std::move(name));
  }
  std::set<std::size_t> slots;
  for (const std::string& name : names) slots.insert(TVexarisXmlNameTable::Hash("", name) & Mask);
  EXPECT_GE(slots.size(), names.size() / 2);

  std::string text = "<?xml?><r>";
  for (const std::string& name : names) text += "<" + name + "/>";
  TVexarisXmlDocument doc;
  doc.loadFromString(text + "</r>");
  const TVexarisXmlElement* r = doc.root()->find("r");
  ASSERT_EQ(r->nodes().Count(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(r->nodes()[i]->name(), names[i]);
}

// An attribute that counts how often a table compares a key with it.
class TCountingAttribute : public TVexarisXmlAttribute {
public:
  TCountingAttribute(TVexarisXmlDocument* pDocument, std::string_view pName, std::size_t& pCompared)
      : TVexarisXmlAttribute(pDocument, nullptr, "", pName), fCompared(pCompared) {}
  bool hasTableKey(std::string_view pKey) const override {
    ++fCompared;
    return TVexarisXmlAttribute::hasTableKey(pKey);
  }

private:
  std::size_t& fCompared;
};

// An attribute that counts how often its table asks for its key (which a rebuilt index does
// for every attribute).
class TKeyCountingAttribute : public TVexarisXmlAttribute {
public:
  TKeyCountingAttribute(TVexarisXmlDocument* pDocument, std::string_view pName, std::size_t& pKeys)
      : TVexarisXmlAttribute(pDocument, nullptr, "", pName), fKeys(pKeys) {}
  std::string tableKey() const override {
    ++fKeys;
    return TVexarisXmlAttribute::tableKey();
  }

private:
  std::size_t& fKeys;
};

// Taking the attributes of a large element out one by one keeps the others findable and in
// order, and asks for keys a constant number of times per removal, not once per attribute left.
TEST(XmlNames, RemovingManyAttributesAsksForKeysLinearly) {
  std::size_t asked[2] = {};
  const std::size_t sizes[2] = {200, 800};
  for (int s = 0; s < 2; ++s) {
    TTree t;
    const std::size_t n = sizes[s];
    for (std::size_t i = 0; i < n; ++i)
      t.E->addAttribute(std::make_unique<TKeyCountingAttribute>(&t.Doc, "a" + std::to_string(i), asked[s]));
    asked[s] = 0;
    // Every odd one from the front, then the even ones from the back.
    for (std::size_t i = 1; i < n; i += 2) {
      auto taken = t.E->removeAttribute(t.E->findAttribute("a" + std::to_string(i)));
      ASSERT_TRUE(taken);
      ASSERT_EQ(t.E->findAttribute("a" + std::to_string(i)), nullptr);
      if (i + 1 < n) {
        ASSERT_EQ(t.E->findAttribute("a" + std::to_string(i + 1))->name(), "a" + std::to_string(i + 1));
      }
    }
    std::vector<std::string> left;
    for (const TVexarisXmlAttribute* a : t.E->attributes()) left.push_back(a->name());
    ASSERT_EQ(left.size(), n / 2);
    for (std::size_t k = 0; k < left.size(); ++k) ASSERT_EQ(left[k], "a" + std::to_string(2 * k));
    for (std::size_t i = n; i >= 2; i -= 2) {
      ASSERT_TRUE(t.E->removeAttribute(t.E->findAttribute("a" + std::to_string(i - 2))));
      if (i >= 4) {
        ASSERT_EQ(t.E->findAttribute("a" + std::to_string(i - 4))->name(), "a" + std::to_string(i - 4));
      }
    }
    EXPECT_TRUE(t.E->attributes().IsEmpty());
  }
  // A rebuild per removal asks (n - 1) + (n - 2) + ... times: 16 times as often at 4 times the size.
  EXPECT_LE(asked[1], asked[0] * 5) << asked[0] << " keys asked for 200 removals, " << asked[1] << " for 800";
  EXPECT_LE(asked[1], 8 * sizes[1]);
}

// The attributes of one element are indexed by name once there are many. Names that share a
// slot under the standard string hash (as a crafted file would hold them) must not make every
// look-up compare with all of them: adding and finding each stays a few comparisons.
TEST(XmlNames, AttributeNamesSharingTheSlotOfTheStandardHashSpreadOut) {
  constexpr std::size_t Mask = 4095;  // any index of up to 4096 slots puts them in one
  const std::size_t slot = std::hash<std::string_view>{}("a0") & Mask;
  std::vector<std::string> names;
  for (int i = 0; names.size() < 300; ++i) {
    std::string name = "a" + std::to_string(i);
    if ((std::hash<std::string_view>{}(name) & Mask) == slot) names.push_back(std::move(name));
  }
  TTree t;
  std::size_t compared = 0;
  for (const std::string& name : names) t.E->addAttribute(std::make_unique<TCountingAttribute>(&t.Doc, name, compared));
  for (const std::string& name : names) ASSERT_EQ(t.E->findAttribute(name)->name(), name);
  EXPECT_EQ(t.E->attributes().Count(), names.size());
  // Below the index's size only the first few are searched linearly (16 * 17 / 2 when adding).
  EXPECT_LE(compared, 200 + 6 * names.size()) << "comparisons per name: " << compared / names.size();
}

namespace {

// An element with memory of its own, which only its destructor gives back.
class TOwningElement : public TVexarisXmlElement {
public:
  TOwningElement(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                 std::string_view pName)
      : TVexarisXmlElement(pDocument, pParent, pNamespace, pName), fOwn(std::string(64, 'o')) {
    ++Alive;
  }
  ~TOwningElement() override { --Alive; }
  static inline int Alive = 0;

private:
  std::string fOwn;
};

// Makes the string of every value of the tree.
void ReadEveryValue(const TVexarisXmlElement* pNode) {
  (void)pNode->getRawValue();
  for (const TVexarisXmlAttribute* a : pNode->attributes()) (void)a->getRawValue();
  for (const TVexarisXmlElement* c : pNode->nodes()) ReadEveryValue(c);
}

struct TFreeCase {
  const char* Name;
  std::function<void(TVexarisXmlDocument&)> Before;  // before parsing (null: nothing)
  std::string Text;                                  // what is parsed (empty: the common text)
  std::function<void(TVexarisXmlDocument&)> After;   // on the parsed document (null: nothing)
};

}  // namespace

// A parsed document is freed as a whole when nothing of it was taken out or changed, and node
// by node otherwise. Every way of building, changing and dropping it must give back each byte
// (long values, own names, attribute indexes, nodes of other classes) and free nothing twice.
TEST(XmlDocument, EveryUseOfAParsedDocumentGivesBackItsMemory) {
  const std::string longText(300, 'v');
  std::string common = "<?xml?><r xmlns:p=\"urn:long-namespace-name\"><p:a k=\"" + longText + "\">" + longText +
                       "<![CDATA[" + longText + "]]><!--" + longText + "--></p:a><many";
  for (int i = 0; i < 40; ++i) common += " a" + std::to_string(i) + "=\"" + longText + "\"";
  common += "/></r>";
  auto r = [](TVexarisXmlDocument& pDoc) { return pDoc.root()->find("r"); };
  const auto handler = [](TVexarisXmlDocument* pSender, TVexarisXmlStreamReader*, TVexarisXmlNode* pCurrent,
                          std::string_view pNamespace, std::string_view pName, TVexarisXmlNodeKind pKind,
                          std::unique_ptr<TVexarisXmlNode>& pNode) {
    if (pKind != xkAttribute) pNode = std::make_unique<TOwningElement>(pSender, pCurrent, pNamespace, pName);
  };
  const TFreeCase cases[] = {
      {"untouched", nullptr, "", nullptr},
      {"a long value set afterwards", nullptr, "",
       [&](TVexarisXmlDocument& d) { r(d)->find("many")->setRawValue(std::string(5000, 'x')); }},
      {"an attribute value set afterwards", nullptr, "",
       [&](TVexarisXmlDocument& d) { r(d)->find("many")->setAttributeRaw("a3", std::string(5000, 'x')); }},
      {"renamed", nullptr, "", [&](TVexarisXmlDocument& d) { r(d)->find("many")->setName(std::string(5000, 'n')); }},
      {"an attribute added", nullptr, "", [&](TVexarisXmlDocument& d) { r(d)->setAttribute("added", longText); }},
      {"a child removed", nullptr, "", [&](TVexarisXmlDocument& d) { r(d)->remove(r(d)->find("many")); }},
      {"an attribute taken out and dropped", nullptr, "",
       [&](TVexarisXmlDocument& d) { r(d)->find("many")->removeAttribute(r(d)->find("many")->findAttribute("a7")); }},
      {"a node made for it and dropped", nullptr, "",
       [&](TVexarisXmlDocument& d) { TVexarisXmlElement::CreateDetached(&d, nullptr, "", std::string(5000, 'd')); }},
      {"a node of another class added", nullptr, "",
       [&](TVexarisXmlDocument& d) { r(d)->add(std::make_unique<TOwningElement>(nullptr, nullptr, "", "own")); }},
      {"nodes from a handler", [&](TVexarisXmlDocument& d) { d.setOnCreateNode(handler); }, "", nullptr},
      {"nodes of another node class",
       [&](TVexarisXmlDocument&) {
         XmlNodeClass = [](TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                           std::string_view pName) -> std::unique_ptr<TVexarisXmlElement> {
           return std::make_unique<TOwningElement>(pDocument, pParent, pNamespace, pName);
         };
       },
       "", nullptr},
      {"an attribute given twice", nullptr, "<?xml?><r k=\"" + longText + "\" k=\"" + longText + "2\"/>", nullptr},
      {"nodes before the declaration", nullptr, "<a>" + longText + "</a><?xml?><r>" + longText + "</r>", nullptr},
      {"no declaration", nullptr, "<a k=\"" + longText + "\">" + longText + "</a><b/>", nullptr},
      {"a parse error", nullptr, "<a>" + longText + "</a><?xml?><r>" + longText + "<b k=\"" + longText + "\">",
       nullptr},
      // Long parsed values stay in the pages until read.
      {"values read", nullptr, "", [&](TVexarisXmlDocument& d) { ReadEveryValue(d.root()); }},
      {"values read, then changed", nullptr, "",
       [&](TVexarisXmlDocument& d) {
         ReadEveryValue(d.root());
         r(d)->find("a")->setRawValue(longText + "x");
         r(d)->find("many")->setAttributeRaw("a3", "short");
         r(d)->find("many")->setAttributeRaw("a4", std::string(2000, 'y'));
       }},
      {"values changed without a read", nullptr, "",
       [&](TVexarisXmlDocument& d) {
         r(d)->find("a")->setRawValue(longText + "x");
         r(d)->find("many")->setAttributeRaw("a4", std::string(2000, 'y'));
       }},
      {"values read, then a child removed", nullptr, "",
       [&](TVexarisXmlDocument& d) {
         ReadEveryValue(d.root());
         r(d)->find("many")->setAttributeRaw("a4", std::string(2000, 'y'));
         r(d)->remove(r(d)->find("a"));
       }},
      {"values read, then an attribute taken out and dropped", nullptr, "",
       [&](TVexarisXmlDocument& d) {
         ReadEveryValue(d.root());
         r(d)->find("many")->removeAttribute(r(d)->find("many")->findAttribute("a7"));
       }},
      {"an attribute taken out, read and dropped", nullptr, "",
       [&](TVexarisXmlDocument& d) {
         auto taken = r(d)->find("many")->removeAttribute(r(d)->find("many")->findAttribute("a7"));
         EXPECT_EQ(taken->getRawValue(), longText);
       }},
      {"a second load", nullptr, "",
       [&](TVexarisXmlDocument& d) { EXPECT_THROW(d.loadFromString(common), EVexarisXmlParseError); }},
  };
  // Objects without a document share a pool that, once made, lives for the process.
  TVexarisXmlAttribute::CreateDetached(nullptr, nullptr, "", "warm");
  // The first exception of a process makes a few bytes that it keeps.
  EXPECT_THROW(TVexarisXmlDocument().loadFromString("<?xml?><r>"), EVexarisXmlParseError);
  for (const TFreeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Repeated, so a small block left on the page that objects without a document share adds
    // up to more than that page.
    const auto use = Vexaris::Testing::HeapUseOf([&] {
      for (int i = 0; i < 300; ++i) {
        TVexarisXmlDocument doc;
        if (c.Before) c.Before(doc);
        try {
          doc.loadFromString(c.Text.empty() ? common : c.Text);
        } catch (const EVexarisXmlParseError&) {
        }
        if (c.After) c.After(doc);
      }
    });
    // A document freed as a whole leaves its pages for the next one: they go back here.
    const auto cached = Vexaris::Testing::HeapUseOf([] { TVexarisXmlNodePool::Trim(); });
    XmlNodeClass = &TVexarisXmlElement::CreateDetached;
    EXPECT_EQ(TOwningElement::Alive, 0);
#ifdef VEXARIS_TEST_HEAP_HOOKS
    // At most the page that objects made without a document share stays open.
    // Values and names are longer than that: one left behind shows.
    EXPECT_LE(use.Held + cached.Held, 4096);
#else
    (void)use;
    (void)cached;
#endif
  }
}
