/*
 * Extends the common codec base with what a DDS surface needs beyond a list of images: whether it
 * is a cube map or a volume, and how many mip levels and depth slices it has. One set of fields
 * describes the loaded file and a second, with setters, the file to be saved. The base class
 * drives both directions through the overridden steps.
 */
#pragma once
// The DirectDraw Surface codec: 2D images with mip-map chains, cube maps and volumes, plain
// and block-compressed.
#include <cstdint>

#include "Vexaris.Imaging.h"

namespace Vexaris {

class TDDSFileFormat : public TImageFileFormat {
public:
  TDDSFileFormat();

  bool TestFormat(TImageIOHandle AHandle) override;
  void CheckOptionsValidity() override;

  // 32-bit Booleans as the option registry stores them (-1 for true).
  bool LoadedCubeMap() const { return FLoadedCubeMap != 0; }
  bool LoadedVolume() const { return FLoadedVolume != 0; }
  std::int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
  std::int32_t LoadedDepth() const { return FLoadedDepth; }
  bool SaveCubeMap() const { return FSaveCubeMap != 0; }
  bool SaveVolume() const { return FSaveVolume != 0; }
  std::int32_t SaveMipMapCount() const { return FSaveMipMapCount; }
  std::int32_t SaveDepth() const { return FSaveDepth; }
  void SetSaveCubeMap(bool AValue) { FSaveCubeMap = AValue ? -1 : 0; }
  void SetSaveVolume(bool AValue) { FSaveVolume = AValue ? -1 : 0; }
  // Takes the count unchecked; PrepareSave in the base class calls CheckOptionsValidity before
  // encoding.
  void SetSaveMipMapCount(std::int32_t AValue) { FSaveMipMapCount = AValue; }
  void SetSaveDepth(std::int32_t AValue) { FSaveDepth = AValue; }

protected:
  bool DecodeImages(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
  bool EncodeImages(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex) override;
  void ConvertToCodecFormat(TImageData& AImage, const TImageDataFormatInfo& AInfo) override;

private:
  std::int32_t FLoadedCubeMap = 0;
  std::int32_t FLoadedVolume = 0;
  std::int32_t FLoadedMipMapCount = 1;
  std::int32_t FLoadedDepth = 1;
  std::int32_t FSaveCubeMap = 0;
  std::int32_t FSaveVolume = 0;
  std::int32_t FSaveMipMapCount = 1;
  std::int32_t FSaveDepth = 1;
};

}  // namespace Vexaris
