#pragma once
// Arithmetic shared by the pixel routines and converters. Kept in one place because the
// results must match bit for bit everywhere.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Vexaris.Imaging.Types.h"

namespace Vexaris {

enum class TFormatClass { Color, Gray, Float, Indexed };

inline TFormatClass ClassOf(const TImageDataFormatInfo* AInfo) {
  if (AInfo->IsIndexed) return TFormatClass::Indexed;
  if (AInfo->IsGray) return TFormatClass::Gray;
  if (AInfo->IsFloat) return TFormatClass::Float;
  return TFormatClass::Color;
}

// 16- and 32-bit units at any address, in the machine's (little-endian) order like the colour records.
inline std::uint16_t Load16(const void* P) {
  std::uint16_t V;
  std::memcpy(&V, P, 2);
  return V;
}
inline void Store16(void* P, std::uint16_t V) { std::memcpy(P, &V, 2); }
inline std::uint32_t Load32(const void* P) {
  std::uint32_t V;
  std::memcpy(&V, P, 4);
  return V;
}
inline void Store32(void* P, std::uint32_t V) { std::memcpy(P, &V, 4); }

// Ties to even; NaN becomes 0 so that no float-to-integer conversion is out of range.
inline double RoundEven(double AValue) { return AValue == AValue ? std::nearbyint(AValue) : 0.0; }

inline std::uint8_t ClampRoundByte(double AValue) {
  double R = RoundEven(AValue);
  if (!(R > 0.0)) return 0;
  if (R >= 255.0) return 255;
  return static_cast<std::uint8_t>(R);
}

inline std::uint16_t ClampRoundWord(double AValue) {
  double R = RoundEven(AValue);
  if (!(R > 0.0)) return 0;
  if (R >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(R);
}

// An 8-bit channel in 16 bits: 255 becomes 65535, so full intensity and opaque alpha stay full
// through the 16-bit working colour (x 256 would read white back as 254).
inline std::uint16_t Widen8To16(std::uint32_t AByte) { return static_cast<std::uint16_t>(AByte * 257u); }

// Channel clamp to [0, 1] before scaling (NaN becomes 0).
inline float Clamp01(float AValue) {
  if (!(AValue > 0.0f)) return 0.0f;
  return AValue > 1.0f ? 1.0f : AValue;
}

// Scaling by the single-precision fractions 1/255 and 1/65535, computed in double precision.
inline float MulInv255(std::uint32_t AValue) { return static_cast<float>(double(AValue) * double(1.0f / 255.0f)); }
inline float MulInv65535(std::uint32_t AValue) {
  return static_cast<float>(double(AValue) * double(1.0f / 65535.0f));
}

// Luminance with the single-precision weights, summed in double precision.
inline double GrayWeight(double R, double G, double B) {
  return double(0.299f) * R + double(0.587f) * G + double(0.114f) * B;
}

}  // namespace Vexaris
