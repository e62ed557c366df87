#pragma once
// The Truevision Targa codec: colour-mapped, true-colour and grey images, raw or run-length
// encoded; one image per file.
#include <cstdint>

#include "Vexaris.Imaging.h"

namespace Vexaris {

class TTargaFileFormat : public TImageFileFormat {
public:
  TTargaFileFormat();

  bool TestFormat(TImageIOHandle AHandle) override;

  bool UseRLE() const { return FUseRLE != 0; }
  void SetUseRLE(bool AValue) { FUseRLE = AValue ? -1 : 0; }

protected:
  bool DecodeImages(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
  bool EncodeImages(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex) override;
  void ConvertToCodecFormat(TImageData& AImage, const TImageDataFormatInfo& AInfo) override;

private:
  std::int32_t FUseRLE = 0;  // a 32-bit Boolean, -1 for true
};

}  // namespace Vexaris
