#pragma once
// Seeded random values at their edges for the round trips of the file formats: texts of every
// class of character a document holds, and numbers at their limits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace Vexaris::Testing {

class TEdgeValues {
public:
  explicit TEdgeValues(std::uint32_t ASeed) : FRandom(ASeed) {}

  std::mt19937& Random() { return FRandom; }
  int Below(int AEnd) { return AEnd <= 0 ? 0 : int(FRandom() % std::uint32_t(AEnd)); }
  bool Chance(int APercent) { return Below(100) < APercent; }

  // A text of up to AMaxPieces pieces, each of one class: plain words, blanks (also at the
  // edges), markup characters, line ends, control characters, and multi-byte characters up to
  // emoji. Now and then it is empty or very long. NUL, bytes that are not UTF-8 and the
  // non-characters U+FFFE and U+FFFF are left out: no document holds them.
  std::string Text(int AMaxPieces = 6) {
    if (Chance(8)) return {};
    if (Chance(2)) return std::string(std::size_t(50000 + Below(150000)), char('a' + Below(26)));
    std::string LText;
    const int LPieces = 1 + Below(AMaxPieces);
    for (int i = 0; i < LPieces; ++i) LText += Piece();
    return LText;
  }

  // Texts that read back as text whatever the reader makes of them: a letter first.
  std::string Word() { return "w" + Text(3); }

  std::int32_t Int32() {
    static const std::int32_t Edges[] = {0, 1, -1, 2, std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max() - 1,
                                         std::numeric_limits<std::int32_t>::min() + 1, 1000, -1000};
    if (Chance(60)) return Edges[Below(int(std::size(Edges)))];
    return std::int32_t(FRandom());
  }

  // Singles at their edges: NaN, both infinities, the largest, the smallest normal and
  // subnormal, and ordinary values.
  float Single(bool ANonFinite = true) {
    using L = std::numeric_limits<float>;
    static const float Edges[] = {0.0f,          1.0f,           -1.0f,          0.5f,           1.0f / 3.0f,
                                  L::max(),      -L::max(),      L::min(),       -L::min(),      L::denorm_min(),
                                  -L::denorm_min(), 16777216.0f, 123.456f,       -2.5e-30f,      3.0e30f};
    if (ANonFinite && Chance(15)) {
      static const float NonFinite[] = {L::quiet_NaN(), L::infinity(), -L::infinity()};
      return NonFinite[Below(3)];
    }
    if (Chance(60)) return Edges[Below(int(std::size(Edges)))];
    std::uniform_real_distribution<float> LExp(-40.0f, 38.0f);
    return (Chance(50) ? -1.0f : 1.0f) * std::pow(10.0f, LExp(FRandom)) * float(1 + Below(9));
  }

private:
  std::string Piece() {
    static const char* const Markup[] = {"&", "<", ">", "\"", "'", "]]>", "--", "&amp;", "<![CDATA[", "?>", "=", ";"};
    static const char* const Breaks[] = {"\r", "\n", "\r\n", "\t", "\n\n", "\r\r"};
    static const char* const Wide[] = {"\xC3\xA9",          "\xC2\x85" /* NEL */,   "\xE2\x80\xA8" /* U+2028 */,
                                       "\xEF\xBB\xBF" /* BOM */, "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80" /* emoji */,
                                       "\xEF\xBF\xBD",      "\xF4\x8F\xBF\xBD" /* U+10FFFD */};
    switch (Below(7)) {
      case 0: {
        std::string LWord;
        for (int i = 1 + Below(8); i > 0; --i) LWord += char('a' + Below(26));
        return LWord;
      }
      case 1: return std::string(std::size_t(1 + Below(3)), Chance(50) ? ' ' : '\t');
      case 2: return Markup[Below(int(std::size(Markup)))];
      case 3: return Breaks[Below(int(std::size(Breaks)))];
      case 4: return std::string(1, char(1 + Below(31)));
      case 5: return Wide[Below(int(std::size(Wide)))];
      default: return std::to_string(Int32());
    }
  }

  std::mt19937 FRandom;
};

}  // namespace Vexaris::Testing
