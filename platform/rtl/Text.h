#pragma once
// Text helpers shared by every unit: case folding and comparison that ignore the process locale,
// UTF-8 forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vexaris {

constexpr char LowerChar(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }
constexpr char UpperChar(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

std::string LowerCase(std::string_view AText);
std::string UpperCase(std::string_view AText);
// Equal when equal after ASCII lower-casing.
bool SameText(std::string_view A, std::string_view B);
bool StartsText(std::string_view APrefix, std::string_view AText);
// AText without the characters up to and including the blank (controls too) at both ends.
std::string_view Trim(std::string_view AText);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& AText, std::uint32_t ACode);
// The length of the well-formed UTF-8 sequence of two to four bytes at AText (shortest form, no
// surrogates, at most U+10FFFF), or 0; AEnd ends the text.
std::size_t Utf8SequenceLength(const char* AText, const char* AEnd);
// Whether AText is well-formed UTF-8 (zero bytes included), as the JSON and BSON readers take it.
bool IsValidUtf8(std::string_view AText);

}  // namespace Vexaris
