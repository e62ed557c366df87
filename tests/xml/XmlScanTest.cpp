// UTF-8 text is scanned as bytes, in blocks of 16 where the machine allows and byte by byte
// near the end of the text; text in another encoding (or read while a creation handler runs)
// goes through the decoded UTF-16 path. Every input must give the same tree, node count, error
// message and error position on all paths, wherever its bytes fall against the blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xml/XmlTestSupport.h"

using namespace Vexaris;
using Vexaris::Testing::DumpXml;

namespace {

// The same text as UTF-16 little-endian with its byte-order mark; none for malformed UTF-8.
std::optional<std::string> AsUtf16(const std::string& pUtf8) {
  std::string out = "\xFF\xFE";
  auto put = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < pUtf8.size();) {
    const auto b = static_cast<std::uint8_t>(pUtf8[i]);
    const int len = b < 0x80                ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (len == 0 || i + len > pUtf8.size()) return std::nullopt;
    std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(pUtf8[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The tree and node count, or the error, of one parse of pBytes.
std::string Outcome(const std::string& pBytes, bool pHandler) {
  TVexarisXmlDocument doc;
  if (pHandler)
    doc.setOnCreateNode([](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode*, std::string_view,
                           std::string_view, TVexarisXmlNodeKind, std::unique_ptr<TVexarisXmlNode>&) {});
  try {
    doc.loadFromBytes(TBytes(pBytes.begin(), pBytes.end()));
  } catch (const EVexarisXmlParseError& e) {
    return "error: " + e.Message();
  }
  return DumpXml(doc.root()) + " " + std::to_string(doc.node_count());
}

// Parses pText as UTF-8 bytes, through a handler and as UTF-16; returns the bytes' outcome
// after checking that the others agree.
std::string ExpectSameOnEveryPath(const std::string& pText) {
  const std::string bytes = Outcome(pText, false);
  EXPECT_EQ(bytes, Outcome(pText, true)) << "decoded through a handler";
  if (const auto wide = AsUtf16(pText)) {
    EXPECT_EQ(bytes, Outcome(*wide, false)) << "as UTF-16";
  }
  return bytes;
}

const std::string Emoji = "\xF0\x9F\x98\x80", Euro = "\xE2\x82\xAC", Umlaut = "\xC3\xA4";

// Blanks of every kind, CR LF included, so runs of them cross blocks too.
std::string Blanks(std::size_t pCount) {
  static const char kinds[] = {' ', '\t', '\r', '\n', '\b'};
  std::string s;
  for (std::size_t i = 0; i < pCount; ++i) s += kinds[i % 5];
  return s;
}

}  // namespace

// Each input with 0..31 blanks in front of it (the reader checks the text in blocks from its
// start) and behind it (the parser's scans run in blocks from where they start, the last
// bytes of the text byte by byte), so every byte of it is seen both ways.
TEST(XmlScan, EveryErrorAndEveryTreeAgreesWhereverItsBytesFall) {
  const std::string longName = "n.a-m_e9ABCDEFGHIJKLMNOPQRSTUVWXYZ" + Umlaut;
  struct TCase {
    std::string Text;
    bool Fails;
  };
  const TCase cases[] = {
      // Trees: names, values and text shorter and longer than a block, references, CR LF,
      // characters of two, three and four bytes, and a CDATA section split around "]]>".
      {"<?xml version=\"1.0\"?>\r\n<r a=\"1\" b='" + std::string(40, 'v') + "&amp;" + Euro + "'>\r\n\t<" + longName +
           " x=\"" + Emoji + Emoji + Emoji + Emoji + Emoji + "\"/>\r\n\t" + std::string(37, 't') + " &lt; " + Umlaut +
           " &#x1F600; &bogus; &\r\n<![CDATA[" + Emoji + "]]]]><![CDATA[>" + std::string(20, ']') + "]]><!--" + Euro +
           " - -->\r\n</r>\r\n",
       false},
      {"<?xml?><p:r xmlns:p=\"u\" p:a=\"1\"><p:" + longName + "/></p:r>", false},
      {"<?xml?><?xml-stylesheet href=\"s\"?><?pi " + std::string(30, 'x') + "?><r/>", false},
      {"<?xml?><!DOCTYPE r [<!ENTITY e \"" + Emoji + "\"><!-- ] > -->]><r>" + Emoji + "</r>", false},
      {"<?xml?><r><!" + Emoji + "x</r>", false},
      // Text with a reference before and after markup that starts with a four-byte character
      // (the parse then goes on in a copy of the text, which must not change where earlier
      // text is read from).
      {"<?xml?><r>&amp;<!" + Emoji + "x</r>", false},
      {"<?xml?><r>x&amp;y<!" + Emoji, true},
      {"<a/><?xml?><r/>", false},
      // Every error the parser reports.
      {"<?xml?><r " + Euro + "=\"1\"/>", false},
      {"<?xml?><r a=\"1\" b " + Umlaut + "/>", true},
      {"<?xml?><r><%/></r>", true},
      {"<?xml?><r a=1/>", true},
      {"<?xml?><r a" + std::string(1, '\0') + "/>", true},
      {"<?xml?><r a=\"1\"" + std::string(1, '\0') + "/>", true},
      {"<?xml?><r a=\"" + std::string(20, 'v') + std::string(1, '\0') + "\"/>", true},
      {"<?xml?><r a=\"1\" \xEF\xBF\xBF/>", true},
      {"<?xml?><r xmlns:p x/>", true},
      {"<?xml?><r p:a=\"1\"/>", true},
      {"<?xml?><r p:=\"1\"/>", true},
      {"<?xml? >", true},
      {"<?xml?><r ?>", true},
      {"<?xml?><r / >", true},
      {"<?xml:x?>", true},
      {"<?other?><?xml?>", false},
      {"<?XmL?>", true},
      {"<?xml?><?xml?>", true},
      {"<?xml?><r><![CDATA[" + std::string(30, 'c') + "]]x</r>", true},
      {"<?xml?><r><![CDATA[" + std::string(30, 'c') + "]]]]><![CDATA[", true},
      {"<?xml?><r><![CDATA[x]>", true},
      {"<?xml?><r><![CDATA[x" + std::string(1, '\0') + "]]></r>", true},
      {"<?xml?><r><![CDATX[x]]></r>", true},
      {"<?xml?><r><![CDATA x]]></r>", true},
      {"<?xml?><r><!-" + Emoji + "-></r>", true},
      {"<?xml?><r><!-- " + std::string(30, '-') + "x", true},
      {"<?xml?><r><!-- " + Euro + std::string(1, '\0') + " --></r>", true},
      {"<?xml?><r><!DOCTYP r></r>", true},
      {"<?xml?><r><!DOCTYPE r " + std::string(30, 'd'), true},
      {"<?xml?><r></" + longName + ">", true},
      {"<?xml?><r></r x>", true},
      {"</r>", true},
      {"<?xml?><p:r/>", true},
      {"<?xml?><r>" + std::string(40, 't') + "</r", true},
      {"<?xml?><r>" + Emoji + Umlaut + Euro + "<", true},
      {"<?xml?><p:/>", true},
      {"<?xml?><r>> x</r>", false},
      {">", true},
      {"text", true},
      {Euro + "<?xml?><r/>", true},
      {"<?xml?><r>" + std::string(20, 't') + std::string(1, '\0') + "</r>", true},
      {"<?xml?><r>" + Emoji + "\xC3(</r>", true},
      {"<?xml?><r>" + std::string(33, 'a') + "\x80</r>", true},
      {"<?xml?><r>" + std::string(33, 'a') + "\xEF\xBF\xBE</r>", true},
      {"<?xml?><" + std::string(40, 'r') + ">", true},
  };
  for (const TCase& c : cases) {
    for (std::size_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ": " << c.Text);
      const std::string outcome = ExpectSameOnEveryPath(Blanks(offset) + c.Text);
      EXPECT_EQ(outcome.starts_with("error: "), c.Fails) << outcome;
      ExpectSameOnEveryPath(c.Text + Blanks(offset));
    }
  }
}

// One document with one byte replaced, at every place by each byte that means something to
// the parser, and cut after every byte: names, values and text end on bytes of every class,
// mid-token and mid-character included.
TEST(XmlScan, EveryByteInEveryPlaceAgrees) {
  const std::string text = "<?xml a=\"1\"?>\r\n<r x='y&amp;z' xmlns:p=\"u\">\r\n\t<n.a-m_e9ABCDEFGHIJKL p:q=\"" +
                           Euro + "v\">text &lt; " + Umlaut + "more " + Emoji +
                           "</n.a-m_e9ABCDEFGHIJKL><![CDATA[c]]]]><![CDATA[>d]]><!-- c --><e/></r>\r\n";
  const char bytes[] = {'\0', '\b', '\t', '\n', '\r', ' ', '!', '"', '#', '&', '\'', '-', '.', '/', '0', '9', ':', ';',
                        '<', '=', '>', '?', '@', 'A', 'Z', '[', ']', '_', '`', 'a', 'z', '{', '\x7F', '\x80', '\xC3',
                        '\xEF', '\xF0', '\xFF'};
  for (std::size_t at = 0; at < text.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    ExpectSameOnEveryPath(text.substr(0, at));
    for (const char b : bytes) {
      std::string changed = text;
      changed[at] = b;
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(b)));
      ExpectSameOnEveryPath(changed);
    }
  }
}
