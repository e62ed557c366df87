#pragma once
// How many pixels one read of an image file may make, for every decoder: the bitmap's (PNG, JPEG,
// BMP, GIF, TIFF) and the image library's codecs. A header of a few bytes may declare an image of
// any size; each decoder compares what the header declares (every mip level, face, slice and the
// canvas a frame lies on) with the limit before it makes room for the pixels.
#include <cstdint>
#include <string>

namespace Vexaris {

struct TImageReadLimits {
  // Pixels one read may make, all its images together (192 Mi, 768 MiB as 32-bit pixels): 16384 x
  // 12288, 8192 x 8192 with its mip levels, a cube map of 4096 x 4096 faces with theirs, block
  // compressed or not; not 16000 x 16000 or 16384 x 16384, which a program may allow.
  std::uint64_t Pixels = std::uint64_t(3) << 26;
};

// The limits of the reads that start from now on: the program's to set, on any thread; a read
// keeps the limits it started with.
TImageReadLimits ImageReadLimits();
void SetImageReadLimits(const TImageReadLimits& ALimits);

// Empty when a read that makes AMade pixels for an image of AWidth x AHeight (its largest image)
// in ACount images is within ALimits; else the refusal, which names the sides and the limit.
std::string ImageReadLimitRefusal(std::uint64_t AWidth, std::uint64_t AHeight, std::uint64_t AMade,
                                  std::uint64_t ACount, const TImageReadLimits& ALimits);
inline std::string ImageReadLimitRefusal(std::uint64_t AWidth, std::uint64_t AHeight,
                                         const TImageReadLimits& ALimits) {
  return ImageReadLimitRefusal(AWidth, AHeight, AWidth * AHeight, 1, ALimits);
}

}  // namespace Vexaris
