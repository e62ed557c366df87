// Parsed values longer than a string's own buffer are kept in the document's pages and made a
// std::string when first read: every way of reading, changing and taking them out must give
// what the parse found, and one tree must be readable from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "XmlTestSupport.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

using namespace Vexaris;

namespace {

// Text of pLength characters that differ along the way, so a shifted or cut copy shows.
std::string Text(std::size_t pLength, char pFirst = 'a') {
  std::string text;
  for (std::size_t i = 0; i < pLength; ++i) text += static_cast<char>(pFirst + i % 23);
  return text;
}

// Every value of one kind of place, at lengths around the string's own buffer and the longest
// value kept in the pages.
struct TPagedDoc {
  TVexarisXmlDocument Doc;
  TVexarisXmlElement* R = nullptr;
  explicit TPagedDoc(const std::string& pText) {
    Doc.loadFromString(pText);
    R = Doc.root()->find("r");
  }
};

const std::size_t Lengths[] = {0, 1, 15, 16, 17, 100, 1023, 1024, 1025, 5000};

}  // namespace

TEST(XmlPagedValues, EveryPlaceAndLengthReadsAsParsed) {
  for (const std::size_t length : Lengths) {
    SCOPED_TRACE(length);
    const std::string v = Text(length);
    const std::string doctype = length ? " " + v : "";
    // The attribute value holds a reference: what is kept is the decoded text.
    const std::string attr = v.substr(0, length / 2) + "&amp;" + v.substr(length / 2);
    const std::string decoded = v.substr(0, length / 2) + "&" + v.substr(length / 2);
    TPagedDoc t("<?xml?><!DOCTYPE" + doctype + "><r xmlns:p=\"" + v + "\" a=\"" + attr + "\" p:b=\"" + v +
                "\"><t>" + v + "</t><![CDATA[" + v + "]]><!--" + v + "--></r>");
    const TVexarisXmlElement* r = t.R;
    ASSERT_NE(r, nullptr);
    const TVexarisXmlElement* docType = t.Doc.root()->find("DOCTYPE");
    struct TPlace {
      const char* Name;
      const TVexarisXmlNode* Node;
      std::string Expected;
    } places[] = {
        {"namespace", r->getNamespace("p"), v},
        {"attribute", r->findAttribute("a"), decoded},
        {"prefixed attribute", r->findAttribute("p:b"), v},
        {"text", r->find("t"), v},
        {"CDATA", r->find("CDATA"), v},
        {"comment", r->find("COMMENT"), v},
        {"DOCTYPE", docType, doctype},
    };
    for (const TPlace& p : places) {
      SCOPED_TRACE(p.Name);
      ASSERT_NE(p.Node, nullptr);
      // The view first: it must not depend on a string made before.
      EXPECT_EQ(p.Node->rawView(), p.Expected);
      const std::string& raw = p.Node->getRawValue();
      EXPECT_EQ(raw, p.Expected);
      EXPECT_EQ(&p.Node->getRawValue(), &raw) << "made once";
      EXPECT_EQ(p.Node->rawView(), p.Expected);
    }
    std::string out;
    EXPECT_TRUE(r->getAttribute("a", out));
    EXPECT_EQ(out, decoded);
    EXPECT_EQ(r->getAttribute("p:b"), v);
    EXPECT_EQ(r->getAttributeRaw("p:b"), v);
    // Written back (without the DOCTYPE, which is not written) and read again, the tree is the same.
    t.Doc.root()->remove(t.Doc.root()->find("DOCTYPE"));
    TPagedDoc again(t.Doc.saveToString(false));
    EXPECT_EQ(Testing::DumpXml(again.R), Testing::DumpXml(r));
  }
}

// The runs of text between an element's children are joined, references decoded, whichever
// run holds them; UTF-8 and decoded text (a creation handler makes the parser take that) agree.
TEST(XmlPagedValues, TextRunsJoinInOrder) {
  const std::string l = Text(20);
  const struct {
    std::string Content, Value;
  } cases[] = {
      {"one", "one"},
      {l, l},
      {"a&amp;b<x/>" + l, "a&b" + l},
      {l + "<x/>a&amp;b", l + "a&b"},
      {"head<x/>mid<y/>" + l, "headmid" + l},
      {l + "<x/>&lt;<y/>" + l, l + "<" + l},
      {"<x/>" + l + "<y/>" + l, l + l},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content);
    for (const bool decoded : {false, true}) {
      TVexarisXmlDocument doc;
      if (decoded)
        doc.setOnCreateNode([](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode*, std::string_view,
                               std::string_view, TVexarisXmlNodeKind, std::unique_ptr<TVexarisXmlNode>&) {});
      doc.loadFromString("<?xml?><t>" + c.Content + "</t>");
      EXPECT_EQ(doc.root()->find("t")->getRawValue(), c.Value);
    }
  }
}

TEST(XmlPagedValues, TypedReadsSeeTheParsedText) {
  // Long texts that still convert: padded numbers and words the typed forms read.
  const std::string number = "+000000000000000012", fraction = "0000000000000012.50";
  TPagedDoc t("<?xml?><r n=\"" + number + "\" f=\"" + fraction + "\" w=\"" + Text(40) + "\"><v>" + fraction +
              "</v></r>");
  std::int32_t n = 0;
  EXPECT_TRUE(t.R->getAttribute("n", n));
  EXPECT_EQ(n, 12);
  double f = 0;
  EXPECT_TRUE(t.R->getAttribute("f", f));
  EXPECT_DOUBLE_EQ(f, 12.5);
  EXPECT_EQ(t.R->find("v")->value().AsExtended(), 12.5);
  TValue w;
  EXPECT_TRUE(t.R->getAttribute("w", w));
  EXPECT_EQ(w.AsString(), Text(40));
}

// Before values were paged, getRawValue's reference stayed the node's value for good: it must
// follow a later change, before or after the first read, and a node taken out of its tree must
// keep its value beyond the document.
TEST(XmlPagedValues, ChangesAndNodesLeavingTheTreeKeepTheValue) {
  const std::string longer = Text(300, 'A');
  for (const bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "read first" : "not read first");
    std::unique_ptr<TVexarisXmlAttribute> taken, takenAndSet;
    {
      TPagedDoc t("<?xml?><r a=\"" + Text(100) + "\" b=\"" + Text(200) + "\" c=\"" + Text(50) + "\" d=\"" +
                  Text(60) + "\"><t>" + Text(70) + "</t></r>");
      TVexarisXmlAttribute* a = t.R->findAttribute("a");
      if (readFirst)
        for (const TVexarisXmlAttribute* attr : t.R->attributes()) (void)attr->getRawValue();
      const std::string& ref = a->getRawValue();
      a->setRawValue(longer);
      EXPECT_EQ(ref, longer);
      EXPECT_EQ(a->rawView(), longer);
      a->setRawValue("short");
      EXPECT_EQ(ref, "short");
      EXPECT_EQ(&a->getRawValue(), &ref);
      t.R->setAttributeRaw("d", longer);
      EXPECT_EQ(t.R->getAttributeRaw("d"), longer);
      t.R->find("t")->setValue(TValue::From(std::int32_t(7)));
      EXPECT_EQ(t.R->find("t")->getRawValue(), "7");
      taken = t.R->removeAttribute(t.R->findAttribute("b"));
      takenAndSet = t.R->removeAttribute(t.R->findAttribute("c"));
      takenAndSet->setRawValue(longer + "!");
      EXPECT_EQ(t.Doc.saveToString(false),
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r a=\"short\" d=\"" + longer +
                    "\"><t>7</t></r>");
    }
    // The document and its pages are gone (ASan sees a read of either).
    EXPECT_EQ(taken->rawView(), Text(200));
    EXPECT_EQ(taken->getRawValue(), Text(200));
    EXPECT_EQ(takenAndSet->getRawValue(), longer + "!");
    taken->setRawValue(longer);
    EXPECT_EQ(taken->rawView(), longer);
  }
}

// Users read one tree from several threads: the first read of a value makes its string once,
// and every thread gets that one.
TEST(XmlPagedValues, ThreadsReadingOneTreeShareEachString) {
  constexpr int Values = 3000, Threads = 6;
  std::string text = "<?xml?><r>";
  for (int i = 0; i < Values; ++i) text += "<i v=\"" + std::to_string(i) + Text(40) + "\"/>";
  TPagedDoc t(text + "</r>");
  std::vector<const TVexarisXmlAttribute*> attrs;
  for (const TVexarisXmlElement* i : t.R->nodes()) attrs.push_back(i->findAttribute("v"));
  std::vector<std::vector<const std::string*>> seen(Threads, std::vector<const std::string*>(Values));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int n = 0; n < Threads; ++n)
    threads.emplace_back([&, n] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < Values; ++i) seen[n][i] = &attrs[i]->getRawValue();
    });
  while (ready.load() < Threads) std::this_thread::yield();
  go = true;
  for (std::thread& thread : threads) thread.join();
  int differing = 0;
  for (int i = 0; i < Values; ++i) {
    ASSERT_EQ(*seen[0][i], std::to_string(i) + Text(40));
    for (int n = 1; n < Threads; ++n) differing += seen[n][i] != seen[0][i];
  }
  EXPECT_EQ(differing, 0);
}

// Names repeat, so the parser matches each against the last one seen in a short copy of its
// bytes: names of one length that differ in any single byte (and share a prefix or not) must
// each come out as written, in any order.
TEST(XmlNodeMaking, NamesDifferingInAnyOneByteStayApart) {
  std::vector<std::string> names;
  for (std::size_t length = 1; length <= 18; ++length) {
    const std::string base(length, 'n');
    for (std::size_t i = 0; i < length; ++i) {
      names.push_back(base);
      names.push_back(std::string(base).replace(i, 1, "q"));
    }
  }
  std::string text = "<?xml?><r xmlns:p=\"urn:p\">";
  std::vector<std::string> expected;
  for (const std::string& name : names)
    for (const std::string& tag : {name, "p:" + name}) {
      text += "<" + tag + " " + name + "=\"1\" p:" + name + "=\"2\"/>";
      expected.push_back(tag + "[" + name + "=1 p:" + name + "=2]");
    }
  // A table large enough for its index, with one prefixed attribute given twice (the later wins).
  text += "<m";
  std::string many = "m[";
  for (int i = 0; i < 20; ++i) {
    text += " p:a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    many += (i ? " p:a" : "p:a") + std::to_string(i) + "=" + (i == 3 ? "again" : std::to_string(i));
  }
  text += " p:a3=\"again\"/>";
  expected.push_back(many + "]");
  TPagedDoc t(text + "</r>");
  EXPECT_EQ(t.R->find("m")->getAttributeRaw("p:a17"), "17");
  std::vector<std::string> got;
  for (const TVexarisXmlElement* e : t.R->nodes()) got.push_back(Testing::DumpXml(e));
  EXPECT_EQ(got, expected);
}
