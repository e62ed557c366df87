// Feeds arbitrary text to every parser and pattern formatter of the run-time library. The first
// byte picks the routine; the rest is the text. Invariants that must hold trap.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "rtl/DateTime.h"
#include "rtl/Format.h"
#include "rtl/Guid.h"
#include "rtl/Url.h"

using namespace Vexaris;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Widths and precisions come from the program, not from outside; keep them small here.
bool HasLongDigitRun(const std::string& AText) {
  int LRun = 0;
  for (char C : AText) {
    LRun = (C >= '0' && C <= '9') ? LRun + 1 : 0;
    if (LRun > 3) return true;
  }
  return false;
}

double DoubleFrom(const std::string& AText) {
  double V = 0;
  std::memcpy(&V, AText.data(), std::min(AText.size(), sizeof(V)));
  return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::string Text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  try {
    switch (AData[0] % 8) {
      case 0: {
        double D = 0;
        std::int64_t I = 0;
        std::int32_t I32 = 0;
        bool B = false;
        if (TryStrToFloat(Text, D)) Check(!std::isnan(D) && !std::isinf(D));
        TryStrToInt64(Text, I);
        TryStrToInt(Text, I32);
        TryStrToBool(Text, B);
        break;
      }
      case 1: {
        TDateTime D = 0;
        if (TryISO8601ToDate(Text, D)) Check(std::isfinite(D));
        TryISO8601ToDate(Text, D, false);
        break;
      }
      case 2: {
        TGUID G;
        if (TGUID::TryParse(Text, G)) Check(TGUID::Create(G.ToString()) == G);
        break;
      }
      case 3: {
        Check(URLDecode(URLEncode(Text)) == Text);
        (void)URLDecode(Text);
        break;
      }
      case 4:
        if (!HasLongDigitRun(Text)) (void)FormatFloat(Text, DoubleFrom(Text));
        break;
      case 5:
        if (!HasLongDigitRun(Text))
          (void)Format(Text, {7, "text", 1.5, std::int64_t(-3), static_cast<const void*>(AData), 'c'});
        break;
      case 6:
        (void)FormatDateTime(Text, DoubleFrom(Text));
        break;
      default: {
        // Every finite double's text reads back, and to the same 15 digits (except within the
        // rounding of the largest doubles, whose 15-digit text lies beyond the range).
        const double V = DoubleFrom(Text);
        if (!std::isfinite(V) || std::fabs(V) > 1.797693134862e308) break;
        double Back = 0;
        Check(TryStrToFloat(FloatToStr(V), Back));
        Check(FloatToStr(Back) == FloatToStr(V));
        break;
      }
    }
  } catch (const Exception&) {
    // Errors for bad text are expected; crashes and hangs are not.
  }
  return 0;
}
