/*
 * Makes, parses, prints and hashes GUIDs. Random bytes and parsed text both become sixteen bytes
 * in printed order, which are packed high byte first into D1, D2 and D3 and copied into D4.
 * ToString prints the fields in that order, so its text parses back to an equal value.
 */
#include "rtl/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace Vexaris {
namespace {

void FillRandom(std::uint8_t* ABytes, std::size_t ACount) {
  std::size_t LDone = 0;
  while (LDone < ACount) {
    const ssize_t N = ::getrandom(ABytes + LDone, ACount - LDone, 0);
    // A signal may interrupt the call before any byte arrives; retrying keeps that from triggering
    // the fallback below.
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    LDone += std::size_t(N);
  }
  if (LDone < ACount) {
    // The kernel source failed (very old kernel or seccomp): fall back to the library's device.
    std::random_device LDevice;
    for (; LDone < ACount; ++LDone) ABytes[LDone] = std::uint8_t(LDevice());
  }
}

}  // namespace

TGUID TGUID::NewGuid() {
  std::uint8_t B[16];
  FillRandom(B, sizeof(B));
  TGUID G;
  G.D1 = std::uint32_t(B[0]) << 24 | std::uint32_t(B[1]) << 16 | std::uint32_t(B[2]) << 8 | B[3];
  G.D2 = std::uint16_t(B[4] << 8 | B[5]);
  // Keeps twelve random bits and sets the top digit to 4, the version for random GUIDs: bytes AB
  // CD give 4BCD.
  G.D3 = std::uint16_t(((B[6] << 8 | B[7]) & 0x0FFF) | 0x4000);
  for (int I = 0; I < 8; ++I) G.D4[I] = B[8 + I];
  // The top two bits become 10, the RFC variant, so FF turns into BF.
  G.D4[0] = std::uint8_t((G.D4[0] & 0x3F) | 0x80);
  return G;
}

bool TGUID::TryParse(const std::string& AText, TGUID& AResult) {
  if (AText.size() != 38 || AText[0] != '{' || AText[37] != '}') return false;
  std::uint8_t LBytes[16];
  int LByte = 0;
  // Dashes sit only between whole bytes, so the 36 inner characters yield exactly 16 pairs and I +
  // 1 stops at 36, before the brace.
  for (std::size_t I = 1; I < 37;) {
    if (I == 9 || I == 14 || I == 19 || I == 24) {
      if (AText[I] != '-') return false;
      ++I;
      continue;
    }
    const int H = HexDigitValue(AText[I]);
    const int L = HexDigitValue(AText[I + 1]);
    if (H < 0 || L < 0) return false;
    LBytes[LByte++] = std::uint8_t(H << 4 | L);
    I += 2;
  }
  TGUID G;
  G.D1 = std::uint32_t(LBytes[0]) << 24 | std::uint32_t(LBytes[1]) << 16 | std::uint32_t(LBytes[2]) << 8 | LBytes[3];
  G.D2 = std::uint16_t(LBytes[4] << 8 | LBytes[5]);
  G.D3 = std::uint16_t(LBytes[6] << 8 | LBytes[7]);
  for (int I = 0; I < 8; ++I) G.D4[I] = LBytes[8 + I];
  // Assigned only after every check, so a failed parse leaves AResult untouched.
  AResult = G;
  return true;
}

TGUID TGUID::Create(const std::string& AText) {
  TGUID G;
  if (!TryParse(AText, G)) throw EConvertError("'" + AText + "' is not a valid GUID value");
  return G;
}

bool TGUID::IsEmpty() const { return *this == TGUID(); }

std::string TGUID::ToString() const {
  char LText[40];
  std::snprintf(LText, sizeof(LText), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(D1),
                unsigned(D2), unsigned(D3), D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return LText;
}

}  // namespace Vexaris

std::size_t std::hash<Vexaris::TGUID>::operator()(const Vexaris::TGUID& G) const noexcept {
  std::uint64_t H = (std::uint64_t(G.D1) << 32) ^ (std::uint64_t(G.D2) << 16) ^ G.D3;
  // Multiplying before each XOR makes the order of the D4 bytes count.
  for (int I = 0; I < 8; ++I) H = H * 1099511628211ull ^ G.D4[I];
  return std::size_t(H);
}
