/*
 * Checks GUID and URL text conversion in both directions, pairing each round trip with malformed
 * input that must be refused. GUIDs go from generation to text and back, with IsVersionFourText
 * judging the layout independently of the parser. Refusals are checked down to the exact
 * EConvertError message, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "rtl/Guid.h"
#include "rtl/Url.h"

namespace Vexaris {
namespace {

// "{8-4-4-4-12}" in upper-case hex, version 4, variant 10xx.
bool IsVersionFourText(const std::string& AText) {
  const std::string LPattern = "{XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX}";
  if (AText.size() != LPattern.size()) return false;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    const bool LHex = (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F');
    // X takes an upper-case hex digit and V one of 8, 9, A or B; everything else, including the
    // version digit 4, must match literally.
    if (LPattern[I] == 'X' ? !LHex : LPattern[I] == 'V' ? std::string("89AB").find(C) == std::string::npos
                                                          : C != LPattern[I])
      return false;
  }
  return true;
}

TEST(Guid, NewGuidsAreRandomVersionFourInUpperCaseText) {
  std::unordered_set<TGUID> LSeen;
  for (int I = 0; I < 100; ++I) {
    const TGUID G = TGUID::NewGuid();
    EXPECT_TRUE(IsVersionFourText(G.ToString())) << G.ToString();
    EXPECT_EQ(TGUID::Create(G.ToString()), G);
    LSeen.insert(G);
  }
  // A repeated GUID would collapse in the set and leave fewer than 100 entries.
  EXPECT_EQ(LSeen.size(), 100u);
  EXPECT_TRUE(TGUID::Empty().IsEmpty());
  EXPECT_EQ(TGUID::Empty().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsingIsStrict) {
  const TGUID G = StringToGUID("{01234567-89ab-CDEF-0123-456789abcdef}");
  EXPECT_EQ(G.D1, 0x01234567u);
  EXPECT_EQ(G.D2, 0x89ABu);
  EXPECT_EQ(G.D3, 0xCDEFu);
  EXPECT_EQ(G.D4[0], 0x01);
  EXPECT_EQ(G.D4[7], 0xEF);
  EXPECT_EQ(GUIDToString(G), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_LT(TGUID::Empty(), G);

  // The fourth text has the right length and dash count, so only checking dash positions rejects
  // it.
  for (const char* Bad : {"", "01234567-89AB-CDEF-0123-456789ABCDEF", "{01234567-89AB-CDEF-0123-456789ABCDEF",
                          "{0123456789AB-CDEF-0123-456789ABCDEF-}", "{01234567-89AB-CDEF-0123-456789ABCDEG}",
                          " {01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}x",
                          "{01234567-89AB-CDEF-0123+456789ABCDEF}"}) {
    TGUID LOut;
    EXPECT_FALSE(TGUID::TryParse(Bad, LOut)) << Bad;
    try {
      TGUID::Create(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Bad + "' is not a valid GUID value");
    }
  }
}

TEST(Url, EncodesFormStyleAndDecodesStrictly) {
  const std::vector<std::pair<const char*, const char*>> Cases = {
      {"a b", "a+b"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"\xC3\xA4/\xC3\xBC?&=+%", "%C3%A4%2F%C3%BC%3F%26%3D%2B%25"},
      {"C:\\dir\\file name.png", "C%3A%5Cdir%5Cfile+name.png"},
      {"", ""},
  };
  for (const auto& [Plain, Encoded] : Cases) {
    EXPECT_EQ(URLEncode(Plain), Encoded);
    EXPECT_EQ(TNetEncoding::URL().Decode(Encoded), Plain);
  }
  // Starts at byte 0, so an embedded NUL must survive both directions.
  std::string LAllBytes;
  for (int I = 0; I < 256; ++I) LAllBytes += char(I);
  EXPECT_EQ(URLDecode(URLEncode(LAllBytes)), LAllBytes);
  // Lower-case hex digits decode too, and an escaped plus stays a plus while a bare one becomes a
  // space.
  EXPECT_EQ(URLDecode("%41%2b+%7e"), "A+ ~");

  // Positions count from one and point at the percent sign: in "ab%GZ" it is the third character.
  const std::vector<std::pair<const char*, int>> Bad = {{"%", 1}, {"%4", 1}, {"ab%GZ", 3}, {"abc%2", 4}};
  for (const auto& [Text, Position] : Bad) {
    try {
      URLDecode(Text);
      ADD_FAILURE() << Text;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Error decoding URL style (%XX) encoded string at position " + std::to_string(Position));
    }
  }
}

}  // namespace
}  // namespace Vexaris
