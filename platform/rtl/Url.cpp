/*
 * Converts text to and from form-style URL encoding byte by byte; decoding an encoded text gives
 * it back unchanged.
 */
#include "rtl/Url.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace Vexaris {

std::string URLEncode(const std::string& AText) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string LResult;
  LResult.reserve(AText.size());
  // Unsigned, because a negative char would make C >> 4 index before the table.
  for (unsigned char C : AText) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
        C == '.' || C == '~') {
      LResult += char(C);
    } else if (C == ' ') {
      LResult += '+';
    } else {
      LResult += '%';
      // High half first: byte 0xC3 becomes %C3.
      LResult += Hex[C >> 4];
      LResult += Hex[C & 15];
    }
  }
  return LResult;
}

std::string URLDecode(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '+') {
      LResult += ' ';
    } else if (C == '%') {
      // Both digits must exist before they are read; "%4" at the end fails.
      const bool LComplete = I + 2 < AText.size();
      const int H = LComplete ? HexDigitValue(AText[I + 1]) : -1;
      const int L = LComplete ? HexDigitValue(AText[I + 2]) : -1;
      // The reported position counts from 1: "a%zz" gives 2.
      if (H < 0 || L < 0)
        throw EConvertError("Error decoding URL style (%XX) encoded string at position " + std::to_string(I + 1));
      LResult += char(H << 4 | L);
      // Skips the two digits; the loop's own step passes the "%".
      I += 2;
    } else {
      LResult += C;
    }
  }
  return LResult;
}

}  // namespace Vexaris
