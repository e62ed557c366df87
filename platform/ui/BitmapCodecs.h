#pragma once
// The bitmap's readers of BMP, GIF and TIFF files, each through its library; only Bitmap.cpp
// includes this.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/Bitmap.h"
#include "ui/ImageReadLimits.h"

namespace Vexaris::BitmapCodecs {

// A decoded image: Width x Height pixels, top row first, B, G, R, A bytes with straight alpha.
struct TDecodedImage {
  int Width = 0;
  int Height = 0;
  TPixelBytes Pixels;
};

enum class TImageKind : std::uint8_t { None, Bmp, Gif, Tiff };

// The kind by the file's first bytes.
TImageKind ImageKindOf(const std::uint8_t* AData, std::size_t ASize);

// Each fills AImage and returns an empty string, or returns the reason the file cannot be read
// (the library's own words where it gives any, or ALimits' refusal of the sides its header
// declares) and leaves AImage as it was.
std::string DecodeBmp(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                      TDecodedImage& AImage);
std::string DecodeGif(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                      TDecodedImage& AImage);
std::string DecodeTiff(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                       TDecodedImage& AImage);

}  // namespace Vexaris::BitmapCodecs
