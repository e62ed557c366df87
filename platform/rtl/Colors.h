/*
 * Converts colours between a packed integer, separate bytes and floats, and does arithmetic on the
 * float form. A packed colour enters through Create, which maps 0..255 to 0..1, and goes back
 * through ToAlphaColor. The operators in between work channel by channel, alpha included, and do
 * not clamp, so intermediate results may leave 0..1 until Clamp or ToAlphaColor is called.
 */
#pragma once
// Stands in for the platform's colour types: the packed 32-bit ARGB colour, its byte view,
// the four-float colour and the named colour constants.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vexaris {

// 0xAARRGGBB.
using TAlphaColor = std::uint32_t;

// The bytes of a TAlphaColor; in memory (little-endian) they lie B, G, R, A.
struct TAlphaColorRec {
  std::uint8_t B = 0, G = 0, R = 0, A = 0;

  constexpr TAlphaColorRec() = default;
  // Each cast keeps the low eight bits: 0xFF6495ED gives B 0xED, G 0x95, R 0x64 and A 0xFF.
  constexpr explicit TAlphaColorRec(TAlphaColor AColor)
      : B(static_cast<std::uint8_t>(AColor)), G(static_cast<std::uint8_t>(AColor >> 8)),
        R(static_cast<std::uint8_t>(AColor >> 16)), A(static_cast<std::uint8_t>(AColor >> 24)) {}
  // Takes red first, although the fields start with blue.
  constexpr TAlphaColorRec(std::uint8_t AR, std::uint8_t AG, std::uint8_t AB, std::uint8_t AA)
      : B(AB), G(AG), R(AR), A(AA) {}

  constexpr TAlphaColor Color() const {
    // Widened before shifting, since a byte would be promoted to a signed int, which 0xFF << 24
    // does not fit. Shifts make the result independent of the machine's byte order.
    return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
  }
  constexpr operator TAlphaColor() const { return Color(); }
};
static_assert(sizeof(TAlphaColorRec) == 4);

struct TAlphaColorF {
  float R = 0, G = 0, B = 0, A = 0;

  static constexpr TAlphaColorF Create(float AR, float AG, float AB, float AA = 1.0f) {
    TAlphaColorF C;
    C.R = AR; C.G = AG; C.B = AB; C.A = AA;
    return C;
  }
  static constexpr TAlphaColorF Create(TAlphaColor AColor) {
    return Create(float((AColor >> 16) & 0xFF) / 255.0f, float((AColor >> 8) & 0xFF) / 255.0f,
                  float(AColor & 0xFF) / 255.0f, float((AColor >> 24) & 0xFF) / 255.0f);
  }

  // Each channel clamped to [0, 1] and rounded to the nearest byte.
  TAlphaColor ToAlphaColor() const {
    auto ToByte = [](float AValue) -> TAlphaColor {
      // Clamping comes first because 1.2 would give 306, which needs nine bits and would spill
      // into the next channel. Halves round up: 0.5 gives 127.5, stored as 128.
      return static_cast<TAlphaColor>(std::lround(std::clamp(AValue, 0.0f, 1.0f) * 255.0f));
    };
    return (ToByte(A) << 24) | (ToByte(R) << 16) | (ToByte(G) << 8) | ToByte(B);
  }

  TAlphaColorF Clamp() const {
    return Create(std::clamp(R, 0.0f, 1.0f), std::clamp(G, 0.0f, 1.0f), std::clamp(B, 0.0f, 1.0f),
                  std::clamp(A, 0.0f, 1.0f));
  }
  // Nothing records that this was done, and a second call darkens again: red 1 at alpha 0.5
  // becomes 0.5, then 0.25.
  TAlphaColorF PremultipliedAlpha() const { return Create(R * A, G * A, B * A, A); }

  // Alpha is summed too, so two opaque colours give alpha 2 until clamped.
  friend constexpr TAlphaColorF operator+(const TAlphaColorF& L, const TAlphaColorF& R_) {
    return Create(L.R + R_.R, L.G + R_.G, L.B + R_.B, L.A + R_.A);
  }
  friend constexpr TAlphaColorF operator-(const TAlphaColorF& L, const TAlphaColorF& R_) {
    return Create(L.R - R_.R, L.G - R_.G, L.B - R_.B, L.A - R_.A);
  }
  friend constexpr TAlphaColorF operator*(const TAlphaColorF& L, const TAlphaColorF& R_) {
    return Create(L.R * R_.R, L.G * R_.G, L.B * R_.B, L.A * R_.A);
  }
  // Scales alpha as well: opaque white times 0.5 is half transparent, not an opaque gray.
  friend constexpr TAlphaColorF operator*(const TAlphaColorF& L, float F) {
    return Create(L.R * F, L.G * F, L.B * F, L.A * F);
  }
  // Compares the floats exactly, so two colours that pack to the same bytes can still differ here.
  friend constexpr bool operator==(const TAlphaColorF&, const TAlphaColorF&) = default;
};
static_assert(sizeof(TAlphaColorF) == 16);

// Named colours (0xAARRGGBB).
namespace TAlphaColors {
// Fully transparent, unlike Black, which has the same colour channels but full alpha.
constexpr TAlphaColor Null = 0x00000000;
constexpr TAlphaColor Alpha = 0xFF000000;
constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Lime = 0xFF00FF00;
// Half-strength green; the full channel is Lime.
constexpr TAlphaColor Green = 0xFF008000;
constexpr TAlphaColor Blue = 0xFF0000FF;
constexpr TAlphaColor Yellow = 0xFFFFFF00;
// Same value as Aqua, so the two cannot both be case labels in one switch; the other pairs of
// equal constants behave alike.
constexpr TAlphaColor Cyan = 0xFF00FFFF;
constexpr TAlphaColor Aqua = 0xFF00FFFF;
constexpr TAlphaColor Magenta = 0xFFFF00FF;
constexpr TAlphaColor Fuchsia = 0xFFFF00FF;
constexpr TAlphaColor Gray = 0xFF808080;
constexpr TAlphaColor Grey = 0xFF808080;
constexpr TAlphaColor Silver = 0xFFC0C0C0;
constexpr TAlphaColor LightGray = 0xFFD3D3D3;
// Lighter than Gray despite the name: 0xA9 against 0x80 per channel.
constexpr TAlphaColor DarkGray = 0xFFA9A9A9;
constexpr TAlphaColor Orange = 0xFFFFA500;
constexpr TAlphaColor Purple = 0xFF800080;
constexpr TAlphaColor Navy = 0xFF000080;
constexpr TAlphaColor Maroon = 0xFF800000;
constexpr TAlphaColor Olive = 0xFF808000;
constexpr TAlphaColor Teal = 0xFF008080;
constexpr TAlphaColor Brown = 0xFFA52A2A;
constexpr TAlphaColor Pink = 0xFFFFC0CB;
constexpr TAlphaColor CornflowerBlue = 0xFF6495ED;
}  // namespace TAlphaColors

}  // namespace Vexaris
