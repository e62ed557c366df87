#pragma once
// Shared body of the codec harnesses: load from memory, and push whatever loaded through the
// pixel pipeline and the encoder so that decoded headers reach every consumer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/Vexaris.Imaging.h"
#include "rtl/Streams.h"

template <class TCodec>
void FuzzCodec(const std::uint8_t* AData, std::size_t ASize) {
  using namespace Vexaris;
  TCodec Codec;
  std::vector<std::uint8_t> Copy(AData, AData + ASize);
  TDynImageDataArray Images;
  try {
    if (Codec.LoadFromMemory(Copy.data(), static_cast<std::int32_t>(Copy.size()), Images) && !Images.empty()) {
      TImageData& First = Images.front();
      // Small images only: the pixel pipeline is tested elsewhere; here it must simply hold.
      if (std::int64_t(First.Width) * First.Height <= 65536) {
        TMemoryStream Out;
        Codec.SaveToStream(&Out, Images);
        ConvertImageData(First, TImageDataFormat::A8R8G8B8);
      }
    }
  } catch (const Exception&) {
  }
  ReleaseImages(Images);
}
