#pragma once
// Stands in for the platform's pixel formats of bitmaps and textures (their order is relied on:
// the framework's extended formats begin with these 24).
#include <cstdint>

namespace Vexaris {

enum class TPixelFormat : std::uint8_t {
  None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2,
  L, LA, LA4, L16, Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F
};

constexpr int PixelFormatCount = 24;

// Bytes of one pixel of each format, indexed by ordinal.
constexpr int PixelFormatBytes[PixelFormatCount] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4,
                                                    1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};

inline int BytesPerPixel(TPixelFormat AFormat) {
  const auto I = static_cast<int>(AFormat);
  return (I >= 0 && I < PixelFormatCount) ? PixelFormatBytes[I] : 0;
}

}  // namespace Vexaris
