/*
 * Connects image formats to the functions that read, size, stretch and convert their pixels. A
 * lookup gives a descriptor, and the function pointers in it lead to the sizing and pixel routines
 * declared here, so other code can handle a format without knowing its layout. For filtered
 * stretching, a kernel becomes a function and a radius, these become clusters of weighted source
 * positions, and the stretchers apply the clusters to rows and columns. Pixel and block data
 * travel as raw pointers without a buffer length, so the caller must provide buffers that are
 * large enough.
 */
#pragma once
// The format table with its pixel routines, the converters between format classes, colour
// reduction, the resampling kernels and stretchers, and the block codecs.
#include <cstdint>
#include <vector>

#include "Vexaris.Imaging.Types.h"

namespace Vexaris {

// ---- format table ----
bool IsFormatValid(TImageDataFormat AFormat);
// Hands out a copy that the caller may change freely, though its Layout pointer still refers to
// the shared table. The return value tells whether the format was found.
bool GetFormatInfo(TImageDataFormat AFormat, TImageDataFormatInfo& AInfo);
// An unknown format gives a fixed message rather than an empty string, so the result cannot be
// used to test validity.
std::string GetFormatName(TImageDataFormat AFormat);
// Read-only descriptor of a format with a table entry, else nullptr.
const TImageDataFormatInfo* FindFormatInfo(TImageDataFormat AFormat);
// Arguments run from the highest field to the lowest. With 0, 5, 6, 5 blue starts at bit 0, green
// at bit 5 and red at bit 11.
TPackedPixelLayout MakePackedLayout(std::uint8_t ABits, std::uint8_t RBits, std::uint8_t GBits, std::uint8_t BBits);

// Sizing routines of the descriptors.
std::int64_t PlainDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight);
// Counts whole 4x4 blocks, so partly filled blocks at the right and bottom edges take full space.
std::int64_t BlockDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight);
// The format argument is ignored and exists only so that the function fits the same pointer type
// as the other sizing routines.
std::int64_t BTCDataSize(TImageDataFormat AFormat, std::int32_t AWidth, std::int32_t AHeight);
void KeepDimensions(TImageDataFormat AFormat, std::int32_t& AWidth, std::int32_t& AHeight);
// Changes the caller's variables in place: 10 by 5 becomes 12 by 8.
void RoundDimensionsTo4(TImageDataFormat AFormat, std::int32_t& AWidth, std::int32_t& AHeight);

// ---- pixel primitives ----
void CopyPixel(const void* ASrc, void* ADest, std::int32_t ABytes);
TColor64Rec ReadColor64(const void* APixel, const TImageDataFormatInfo* AInfo);
void WriteColor64(void* APixel, const TImageDataFormatInfo* AInfo, TColor64Rec AColor);
// The gray sample: a 64-bit value whose top 16 bits are the 16-bit gray.
void ReadGray64(const void* APixel, const TImageDataFormatInfo* AInfo, std::uint64_t& AGray, std::uint16_t& AAlpha);
void WriteGray64(void* APixel, const TImageDataFormatInfo* AInfo, std::uint64_t AGray, std::uint16_t AAlpha);
TColorFPRec ReadFloatPixel(const void* APixel, const TImageDataFormatInfo* AInfo);
void WriteFloatPixel(void* APixel, const TImageDataFormatInfo* AInfo, TColorFPRec AColor);
std::uint32_t ReadIndex(const void* APixel, const TImageDataFormatInfo* AInfo);
void WriteIndex(void* APixel, const TImageDataFormatInfo* AInfo, std::int32_t AIndex);
float HalfToFloat(std::uint16_t AHalf);
std::uint16_t FloatToHalf(float AFloat);

// These four share the signatures of the descriptor's function pointers. The format table installs
// all four for most non-block formats, and only the 32-bit pair for the 32-bit float formats.
std::uint32_t GenericReadPixel32(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette);
TColorFPRec GenericReadPixelFP(const void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette);
void GenericWritePixel32(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette, std::uint32_t AColor);
void GenericWritePixelFP(void* APixel, const TImageDataFormatInfo* AInfo, const TColor32Rec* APalette, const TColorFPRec& AColor);

// ---- converters (one per pair of format classes) ----
using TConvertFunc = void (*)(std::int32_t ANumPixels, const std::uint8_t* ASrc, std::uint8_t* ADest,
                              const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo,
                              const TColor32Rec* ASrcPal, TColor32Rec* ADstPal);
// The choice takes only the two descriptors; pixel count, buffers and palettes are passed later to
// the function it returns.
TConvertFunc ChooseConverter(const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo);

// ---- colour reduction and palettes ----
constexpr std::uint32_t raCreateHistogram = 1, raUpdateHistogram = 2, raMakeColorMap = 4, raMapImage = 8;
// The actions are separate bits joined with a bitwise or, and the default asks for all four (1 + 2
// + 4 + 8 = 15).
void ReduceColors(std::int32_t ANumPixels, const std::uint8_t* ASrc, std::uint8_t* ADest,
                  const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo,
                  std::int32_t AMaxColors, std::uint8_t AChannelMask, TColor32Rec* ADstPal,
                  std::uint32_t AActions = raCreateHistogram | raUpdateHistogram | raMakeColorMap | raMapImage);
std::int32_t FindPaletteColorRaw(const TColor32Rec* APal, std::int32_t AEntries, std::uint32_t AColor);

// ---- resampling ----
enum class TStretchFilter : std::int32_t { Nearest = 0, Linear = 1, CatmullRom = 2 };

// The values are positions in the kernel table, from 0 for Box to 9 for CatmullRom. A new kernel
// needs the same position in both places.
enum class TResampleKernel : std::int32_t {
  Box = 0, Linear, Cosine, Hermite, Quadratic, Gaussian, BSpline, Lanczos3, Mitchell, CatmullRom
};
using TFilterFunction = float (*)(float AValue);
TFilterFunction KernelFunction(TResampleKernel AKernel);
// Measured in source pixels for enlarging or same-size stretching. When shrinking,
// BuildMappingTable divides it by the scale, so a radius of 2 at half size reaches 4 pixels to
// each side.
float KernelRadius(TResampleKernel AKernel);

// One source pixel and its share in a destination pixel. Pos is a coordinate in the whole image,
// not an offset into the source rectangle, and Weight can be negative with kernels such as
// Lanczos3.
struct TPointRec {
  std::int32_t Pos;
  float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

TMappingTable BuildMappingTable(std::int32_t DstLow, std::int32_t DstHigh, std::int32_t SrcLow, std::int32_t SrcHigh,
                                std::int32_t SrcImageWidth, TFilterFunction AFilter, float ARadius, bool AWrapEdges);
// A mapping without entries leaves the minimum above the maximum, so test for an empty table
// before computing a length from the two.
void GetMappingRange(const TMappingTable& AMapping, std::int32_t& AMinPos, std::int32_t& AMaxPos);

// Both images must have the same non-compressed format, or EImagingAssertion is thrown. The
// destination must already have its pixel storage, and both rectangles must lie inside their
// images, since neither is clipped. An empty destination rectangle does nothing.
void StretchNearest(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                    std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                    std::int32_t DstWidth, std::int32_t DstHeight);
// Source rows are read again for later destination rows, so the two images should not share
// pixels: a row already written would be blended in as source. Indexed formats and a null filter
// raise EImagingAssertion.
void StretchResample(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                     std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                     std::int32_t DstWidth, std::int32_t DstHeight, TFilterFunction AFilter, float ARadius,
                     bool AWrapEdges);
// AWrapEdges has an effect only on an axis that is not being shrunk; a shrinking axis repeats the
// edge pixels instead.
void StretchResampleKernel(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                           std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                           std::int32_t DstWidth, std::int32_t DstHeight, TResampleKernel AKernel, bool AWrapEdges);

// ---- block compression ----
void ConvertCompressed(TImageData& AImage, const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo);
void DecompressImage(const TImageData& AImage, void* ADestBits, TImageDataFormat AFormat);
void CompressImage(const void* ASrcBits, TImageData& AImage, TImageDataFormat AFormat);
void FitDimensions(TImageData& AImage, const TImageDataFormatInfo* ADstInfo);

void DecodeDXT1(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
void DecodeDXT3(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
void DecodeDXT5(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
void DecodeBTC(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
void DecodeATI1N(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
void DecodeATI2N(const std::uint8_t* ABlocks, std::uint8_t* APixels, std::int32_t AWidth, std::int32_t AHeight);
// Encoders take pixels first and blocks second, the reverse of the decoders. Both are byte
// pointers, so mixing them up may still compile.
void EncodeDXT1(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
void EncodeDXT3(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
void EncodeDXT5(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
void EncodeBTC(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
void EncodeATI1N(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
void EncodeATI2N(const std::uint8_t* APixels, std::uint8_t* ABlocks, std::int32_t AWidth, std::int32_t AHeight);
// The array size in the parameter is not enforced by the language, because it is passed as a plain
// pointer. The caller must supply room for eight levels.
void MakeAlphaLevels(std::uint8_t AValue0, std::uint8_t AValue1, std::uint8_t ALevels[8]);

}  // namespace Vexaris
