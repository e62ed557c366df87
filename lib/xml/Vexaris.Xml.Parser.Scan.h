#pragma once
// Byte scanners of the parser's UTF-8 path and the checks the writer shares with it (internal to
// the XML library). Each looks at 16
// bytes at a time where SSE2 is there (every x86-64), and never reads past pSize: the last
// bytes that do not fill a block go through the plain loop, which is the whole scan elsewhere
// (and here too when VEXARIS_XML_PLAIN is defined, so that path can be built and tested).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(VEXARIS_XML_PLAIN)
#include <emmintrin.h>
#define VEXARIS_XML_SSE2 1
#endif

namespace Vexaris::XmlScan {

// ASCII name characters; every byte from 0x80 on belongs to a name.
inline constexpr std::array<bool, 256> NameBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[c] = c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
  return bytes;
}();

// Bytes a UTF-8 sequence announces by its lead byte; 0 for a byte that cannot lead.
inline int Utf8Length(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Bytes of the well-formed UTF-8 sequence at pData (pLeft bytes there), or 0 for a malformed one.
inline int SequenceAt(const std::uint8_t* pData, std::size_t pLeft) {
  const std::uint8_t b = pData[0];
  if (b < 0x80) return 1;
  const int len = Utf8Length(b);
  if (len == 0 || pLeft < static_cast<std::size_t>(len)) return 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  const std::uint8_t b1 = pData[1];
  const std::uint8_t lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  const std::uint8_t hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  if (b1 < lo || b1 > hi) return 0;
  if (len >= 3 && (pData[2] & 0xC0) != 0x80) return 0;
  if (len == 4 && (pData[3] & 0xC0) != 0x80) return 0;
  return len;
}

// Whether the sequence of pLength bytes at pData is U+FFFE or U+FFFF, which no document holds.
inline bool IsNonCharacter(const std::uint8_t* pData, int pLength) {
  return pLength == 3 && pData[0] == 0xEF && pData[1] == 0xBF && pData[2] >= 0xBE;
}

inline bool IsBlankByte(std::uint8_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

#ifdef VEXARIS_XML_SSE2
inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned Mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline unsigned Equal(__m128i v, char c) { return Mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))); }
inline unsigned First(unsigned pMask) { return static_cast<unsigned>(__builtin_ctz(pMask)); }
#endif

// Offset of the first pA or pB in pData[0, pSize), or pSize. pAmpersand is set when a '&'
// comes before it, so text without references can be copied as it stands.
inline std::size_t FirstOf(const std::uint8_t* pData, std::size_t pSize, std::uint8_t pA, std::uint8_t pB,
                           bool& pAmpersand) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 16 <= pSize; i += 16) {
    const __m128i v = Load(pData + i);
    const unsigned hit = Equal(v, static_cast<char>(pA)) | Equal(v, static_cast<char>(pB));
    const unsigned ampersands = Equal(v, '&');
    if (hit) {
      pAmpersand |= (ampersands & ((hit & (0u - hit)) - 1)) != 0;
      return i + First(hit);
    }
    pAmpersand |= ampersands != 0;
  }
#endif
  for (; i < pSize; ++i) {
    const std::uint8_t c = pData[i];
    if (c == pA || c == pB) break;
    pAmpersand |= c == '&';
  }
  return i;
}

// Offset of the first NUL or whole pMarker (pLength bytes, the first not NUL) in pData[0, pSize),
// or pSize.
inline std::size_t MarkerOrNul(const std::uint8_t* pData, std::size_t pSize, const std::uint8_t* pMarker,
                               std::size_t pLength) {
  auto stops = [&](std::size_t i) {
    if (pData[i] == 0) return true;
    if (pData[i] != pMarker[0] || pSize - i < pLength) return false;
    for (std::size_t k = 1; k < pLength; ++k)
      if (pData[i + k] != pMarker[k]) return false;
    return true;
  };
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 16 <= pSize; i += 16) {
    const __m128i v = Load(pData + i);
    for (unsigned hit = Equal(v, static_cast<char>(pMarker[0])) | Equal(v, 0); hit != 0; hit &= hit - 1)
      if (stops(i + First(hit))) return i + First(hit);
  }
#endif
  for (; i < pSize; ++i)
    if (stops(i)) return i;
  return pSize;
}

// Offset of the first pChar in pData[0, pSize), or pSize. pReadable bytes from pData on may be
// read (0 or at least pSize): blocks may look past pSize into them, never past pReadable.
inline std::size_t Find(const std::uint8_t* pData, std::size_t pSize, [[maybe_unused]] std::size_t pReadable,
                        std::uint8_t pChar) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i < pSize && i + 16 <= pReadable; i += 16)
    if (const unsigned hit = Equal(Load(pData + i), static_cast<char>(pChar))) return std::min(i + First(hit), pSize);
#endif
  while (i < pSize && pData[i] != pChar) ++i;
  return std::min(i, pSize);
}

// Offset of the first byte in pData[0, pSize) that cannot stand in a name, or pSize.
inline std::size_t NameRun(const std::uint8_t* pData, std::size_t pSize) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 16 <= pSize; i += 16) {
    const __m128i v = Load(pData + i);
    // Letters in either case fold onto 'a'..'z'; '-', '.' and the digits are 0x2D..0x39 but '/';
    // bytes from 0x80 on are negative as signed bytes.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digitish = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('-' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
    const __m128i name = _mm_or_si128(_mm_or_si128(letter, digitish),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                                   _mm_cmplt_epi8(v, _mm_setzero_si128())));
    if (const unsigned other = ~Mask(name) & 0xFFFFu) return i + First(other);
  }
#endif
  while (i < pSize && NameBytes[pData[i]]) ++i;
  return i;
}

// Offset of the first byte in pData[0, pSize) that is not a blank, or pSize.
inline std::size_t BlankRun(const std::uint8_t* pData, std::size_t pSize) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 16 <= pSize; i += 16) {
    const __m128i v = Load(pData + i);
    const __m128i controls =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(7)), _mm_cmplt_epi8(v, _mm_set1_epi8(11)));  // 8, 9, 10
    const unsigned blank = Mask(controls) | Equal(v, 13) | Equal(v, 32);
    if (const unsigned other = ~blank & 0xFFFFu) return i + First(other);
  }
#endif
  while (i < pSize && IsBlankByte(pData[i])) ++i;
  return i;
}

// Offset of the first byte from 0x80 on in pData[0, pSize), or pSize.
inline std::size_t AsciiRun(const std::uint8_t* pData, std::size_t pSize) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 32 <= pSize; i += 32) {
    const unsigned high = Mask(_mm_or_si128(Load(pData + i), Load(pData + i + 16)));
    if (high) break;
  }
  for (; i + 16 <= pSize; i += 16)
    if (const unsigned high = Mask(Load(pData + i))) return i + First(high);
#endif
  while (i < pSize && pData[i] < 0x80) ++i;
  return i;
}

// Bytes before the first NUL or byte from 0x80 on in pData[0, pSize): the plain ASCII a writer
// copies without looking further.
inline std::size_t PlainAsciiRun(const std::uint8_t* pData, std::size_t pSize) {
  std::size_t i = 0;
#ifdef VEXARIS_XML_SSE2
  for (; i + 16 <= pSize; i += 16) {
    const __m128i v = Load(pData + i);
    if (const unsigned stop = Mask(v) | Equal(v, 0)) return i + First(stop);
  }
#endif
  while (i < pSize && pData[i] != 0 && pData[i] < 0x80) ++i;
  return i;
}

}  // namespace Vexaris::XmlScan
