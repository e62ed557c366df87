#include "rtl/Text.h"

namespace Vexaris {

std::string LowerCase(std::string_view AText) {
  std::string Result(AText);
  for (char& C : Result) C = LowerChar(C);
  return Result;
}

std::string UpperCase(std::string_view AText) {
  std::string Result(AText);
  for (char& C : Result) C = UpperChar(C);
  return Result;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (LowerChar(A[I]) != LowerChar(B[I])) return false;
  return true;
}

bool StartsText(std::string_view APrefix, std::string_view AText) {
  return AText.size() >= APrefix.size() && SameText(APrefix, AText.substr(0, APrefix.size()));
}

}  // namespace Vexaris
