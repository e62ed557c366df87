#pragma once
// The digits of FloatToStr's text, for writers that keep numbers as digits instead of text
// (the JSON arrays of mesh data): the same rounding, without making the text and scanning it.
#include <cstdint>

namespace Vexaris {

// A finite non-zero value's text as 0.Digits * 10^Exponent: Count (1..15) significant digits,
// without trailing zeros; Negative for a negative value. FloatToStr writes it fixed for
// Exponent -3..15, else as d.dddEx.
struct TFloatToStrDigits {
  std::uint64_t Digits = 0;
  int Count = 0;
  int Exponent = 0;
  bool Negative = false;
};

// False (ADigits untouched) for zero, NaN and the infinities, which have texts of their own.
bool FloatToStrDigits(double AValue, TFloatToStrDigits& ADigits);

}  // namespace Vexaris
