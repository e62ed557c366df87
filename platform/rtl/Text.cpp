/*
 * Folds ASCII case, compares and trims text, and encodes and checks UTF-8. Nothing here keeps
 * state, and case changes touch only A to Z and a to z, so bytes of multi-byte characters pass
 * through unchanged. IsValidUtf8 walks the text and leaves each non-ASCII sequence to
 * Utf8SequenceLength.
 */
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

// The result is a view into the caller's storage and must not outlive it. The casts matter where
// char is signed: bytes from 0x80 up would be negative there and be trimmed as blanks.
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
    // U+20AC, for example, gives 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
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

std::size_t Utf8SequenceLength(const char* AText, const char* AEnd) {
  const auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  const auto tail = [&](std::size_t AIndex) { return (byte(AIndex) & 0xC0) == 0x80; };
  const std::size_t left = std::size_t(AEnd - AText);
  if (left == 0) return 0;
  const unsigned char lead = byte(0);
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !tail(1) || !tail(2)) return 0;
    // After 0xE0 a second byte under 0xA0 would encode a value below U+0800, which fits two bytes;
    // after 0xED one above 0x9F would give a surrogate, U+D800 to U+DFFF.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    if (lead == 0xED && byte(1) > 0x9F) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
    // The same idea for four bytes: F0 80 would start a value below U+10000, and F4 90 one past
    // U+10FFFF.
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view AText) {
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (p != end) {
    // ASCII must be taken here, since Utf8SequenceLength returns 0 for it, which below means
    // malformed.
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace Vexaris
