/*
 * Feeds byte strings through TStringStream into TVexarisXmlStreamReader and checks the UTF-16
 * units, positions, encodings and errors that come out. Apart from the last test, which opens a
 * file by path, each reader works on a stream the test holds, so the stream is declared first and
 * outlives the reader. ReadAll drains a reader from its current position, so its result depends on
 * where earlier calls left that position.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/Streams.h"
#include "support/TestSupport.h"
#include "xml/Vexaris.Xml.Parser.h"

using namespace Vexaris;

namespace {

// Read returns one UTF-16 unit, or a negative value at the end, so the result is kept in a signed
// 32-bit integer; as char16_t, -1 would look like the unit 0xFFFF. A character above U+FFFF
// arrives as two units.
std::u16string ReadAll(TVexarisXmlStreamReader& pReader) {
  std::u16string out;
  for (std::int32_t c = pReader.Read(); c >= 0; c = pReader.Read()) out.push_back(static_cast<char16_t>(c));
  return out;
}

TEST(XmlReader, DetectsTheEncoding) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::u16string Text;
    TVexarisXmlTextEncoding Encoding;
  };
  // The UTF-16 inputs pass their length because they hold NUL bytes that would end a C string
  // early. In the last one, 3D D8 00 DE is little-endian for the pair D83D DE00, which is U+1F600.
  const TCase cases[] = {
      {"UTF-8 mark is skipped", "\xEF\xBB\xBF" "a\xC3\xA4", u"a\u00E4", TVexarisXmlTextEncoding::UTF8},
      {"no mark is UTF-8", "a\xE2\x82\xAC", u"a\u20AC", TVexarisXmlTextEncoding::UTF8},
      {"UTF-16 little-endian", std::string("\xFF\xFE" "a\0\xAC\x20", 6), u"a\u20AC", TVexarisXmlTextEncoding::Unicode},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0a\x20\xAC", 6), u"a\u20AC", TVexarisXmlTextEncoding::BigEndianUnicode},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), u"\U0001F600", TVexarisXmlTextEncoding::Unicode},
  };
  for (const auto& c : cases) {
    TStringStream stream(c.Bytes);
    TVexarisXmlStreamReader reader(&stream);
    EXPECT_EQ(ReadAll(reader), c.Text) << c.Name;
    EXPECT_EQ(reader.CurrentEncoding(), c.Encoding) << c.Name;
  }
}

TEST(XmlReader, WithoutDetectionOnlyTheEncodingsOwnMarkIsSkipped) {
  TStringStream utf8("\xEF\xBB\xBFx");
  TVexarisXmlStreamReader plain(&utf8, TVexarisXmlTextEncoding::UTF8, false, 16);
  EXPECT_EQ(ReadAll(plain), u"x");

  TStringStream wide(std::string("\xFF\xFEx\0", 4));
  TVexarisXmlStreamReader utf16(&wide, TVexarisXmlTextEncoding::Unicode, false, 16);
  EXPECT_EQ(ReadAll(utf16), u"x");
}

TEST(XmlReader, CharactersCutByTheBlockEndAreDecodedWhole) {
  // One filler byte moves every multi-byte character across a block boundary once.
  for (int shift = 0; shift < 4; ++shift) {
    std::string bytes(4096 - 2 + shift, 'a');
    const std::string tail = "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA4z";
    bytes += tail;
    TStringStream stream(bytes);
    TVexarisXmlStreamReader reader(&stream);
    const std::u16string text = ReadAll(reader);
    // The tail is 10 bytes but 5 units: one for the euro sign, two for the surrogate pair, one for
    // the a-umlaut and one for z.
    EXPECT_EQ(text.substr(text.size() - 5), u"\u20AC\U0001F600\u00E4z") << shift;
    EXPECT_EQ(text.size(), bytes.size() - tail.size() + 5) << shift;
  }
  // The smallest block size with UTF-16 and an odd cut.
  std::string wide = "\xFF\xFE";
  for (int i = 0; i < 200; ++i) wide += std::string("\x3D\xD8\x00\xDE", 4);
  TStringStream stream(wide);
  TVexarisXmlStreamReader reader(&stream, TVexarisXmlTextEncoding::UTF8, true, 1);
  std::u16string expected;
  for (int i = 0; i < 200; ++i) expected += u"\U0001F600";
  EXPECT_EQ(ReadAll(reader), expected);
}

TEST(XmlReader, MalformedDataRaisesWithTheCharacterIndex) {
  // Each input starts with two good letters, so the error index is 2 whatever follows: a lone
  // continuation byte, a sequence cut off by the end, a lead byte above the Unicode range, and an
  // overlong form.
  const std::string cases[] = {"ab\x80", "ab\xC3", "ab\xF5\x80\x80\x80", "ab\xE0\x80\x80"};
  for (const auto& bytes : cases) {
    TStringStream stream(bytes);
    TVexarisXmlStreamReader reader(&stream);
    try {
      reader.BufferAll();
      FAIL() << testing::PrintToString(bytes);
    } catch (const EVexarisXmlEncodingError& e) {
      EXPECT_EQ(e.Message(), "invalid UTF-8 data");
      EXPECT_EQ(e.Index(), 2);
    }
  }
  TStringStream odd(std::string("\xFF\xFEx\0y", 5));
  TVexarisXmlStreamReader reader(&odd);
  EXPECT_THROW(reader.BufferAll(), EVexarisXmlEncodingError);
}

TEST(XmlReader, PositionCurrentPeekRevertForward) {
  TStringStream stream("abc");
  TVexarisXmlStreamReader reader(&stream);
  EXPECT_EQ(reader.Current(), -1);  // nothing read from the stream yet
  // Peek looks one past the current position, so at position 0 it gives b. It also fills the
  // buffer, which is why Current has a value afterwards.
  EXPECT_EQ(reader.Peek(), 'b');
  EXPECT_EQ(reader.Current(), 'a');
  EXPECT_EQ(reader.Read(), 'a');
  EXPECT_EQ(reader.Peek(), 'c');
  reader.forward(1);
  EXPECT_EQ(reader.Current(), 'c');
  EXPECT_EQ(reader.Peek(), -1);  // at the last character
  reader.revert(2);
  EXPECT_EQ(reader.position(), 0);
  try {
    reader.revert(1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid internal index revert");
  }
  EXPECT_EQ(reader.position(), 0);

  EXPECT_EQ(ReadAll(reader), u"abc");
  // Past the end every read gives -1 and still moves on.
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_TRUE(reader.eod());
  // Everything stays buffered: reading again from 0 needs no stream.
  reader.setPosition(0);
  stream.SetSize(0);
  EXPECT_EQ(ReadAll(reader), u"abc");
}

TEST(XmlReader, EmptyStream) {
  TStringStream stream("");
  TVexarisXmlStreamReader reader(&stream);
  EXPECT_TRUE(reader.EndOfStream());
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.Peek(), -1);
  EXPECT_EQ(reader.ReadToEnd(), u"");
  std::u16string buffer;
  EXPECT_EQ(reader.ReadBlock(buffer, 4), -1);
}

TEST(XmlReader, BlocksLinesAndRest) {
  TStringStream stream("one\r\ntwo\rthree\nfour");
  TVexarisXmlStreamReader reader(&stream);
  std::u16string buffer = u"XY";
  EXPECT_EQ(reader.ReadBlock(buffer, 2, 3), 3);
  EXPECT_EQ(buffer, u"XYone");
  // CR LF counts as one line break; taken as two, it would give another empty line before "two".
  EXPECT_EQ(reader.ReadLine(), u"");  // the rest of line one
  EXPECT_EQ(reader.ReadLine(), u"two");
  EXPECT_EQ(reader.ReadLine(), u"three");
  EXPECT_EQ(reader.ReadToEnd(), u"four");
  EXPECT_TRUE(reader.eod());
  // Units 0 to 14 are the first three lines with their breaks (5 + 4 + 6), so 15 is the f of
  // "four".
  reader.setPosition(15);
  buffer.clear();
  EXPECT_EQ(reader.ReadBlock(buffer, 10), 4);  // limited to what is there
  EXPECT_EQ(buffer.substr(0, 4), u"four");
}

TEST(XmlReader, CloseAndDiscard) {
  TStringStream stream("abc");
  TVexarisXmlStreamReader reader(&stream);
  EXPECT_EQ(reader.Read(), 'a');
  reader.DiscardBufferedData();
  EXPECT_EQ(reader.position(), 0);
  // The stream's own position is kept: the next fill continues where it stands.
  stream.SetPosition(1);
  EXPECT_EQ(ReadAll(reader), u"bc");
  reader.Close();
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.Current(), -1);
  EXPECT_EQ(reader.BaseStream(), nullptr);
}

TEST(XmlReader, OpensAndOwnsFiles) {
  Testing::TTempDir dir;
  Testing::WriteFileBytes(dir.File("t.txt"), "\xEF\xBB\xBFhi");
  // Declared after dir, so the reader is destroyed first, before the directory object that its
  // file belongs to.
  TVexarisXmlStreamReader reader(dir.File("t.txt"));
  EXPECT_EQ(reader.ReadToEnd(), u"hi");
  EXPECT_THROW(TVexarisXmlStreamReader(dir.File("missing.txt")), EFOpenError);
  EXPECT_THROW(TVexarisXmlStreamReader(static_cast<TStream*>(nullptr)), EArgumentNilException);
}

}  // namespace
