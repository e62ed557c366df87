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

std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

void AppendUtf8(std::string& AText, std::uint32_t ACode) {
  if (ACode < 0x80) {
    AText += char(ACode);
  } else if (ACode < 0x800) {
    AText += char(0xC0 | (ACode >> 6));
    AText += char(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AText += char(0xE0 | (ACode >> 12));
    AText += char(0x80 | ((ACode >> 6) & 0x3F));
    AText += char(0x80 | (ACode & 0x3F));
  } else {
    AText += char(0xF0 | ((ACode >> 18) & 0x07));
    AText += char(0x80 | ((ACode >> 12) & 0x3F));
    AText += char(0x80 | ((ACode >> 6) & 0x3F));
    AText += char(0x80 | (ACode & 0x3F));
  }
}

}  // namespace Vexaris
