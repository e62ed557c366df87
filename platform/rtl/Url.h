#pragma once
// Stands in for the run-time library's URL encoding of text (form style): letters, digits and
// "-", "_", ".", "~" stay, a blank becomes "+", every other byte of the UTF-8 text becomes %XX.
#include <string>

#include "rtl/Exceptions.h"

namespace Vexaris {

std::string URLEncode(const std::string& AText);
// "+" becomes a blank and %XX the byte XX. A "%" not followed by two hex digits raises
// EConvertError "Error decoding URL style (%XX) encoded string at position <n>".
std::string URLDecode(const std::string& AText);

// The original's access path: TNetEncoding::URL().Encode(...).
class TURLEncoding {
public:
  std::string Encode(const std::string& AText) const { return URLEncode(AText); }
  std::string Decode(const std::string& AText) const { return URLDecode(AText); }
};

class TNetEncoding {
public:
  static const TURLEncoding& URL() {
    static const TURLEncoding Instance;
    return Instance;
  }
};

}  // namespace Vexaris
