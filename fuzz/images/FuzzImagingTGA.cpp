// The TGA reader, and read-write-read: whatever loads is saved, loads again and has the pixels
// of the first image in the format the codec saved it in (a 16-bit grey image is saved as
// 8-bit grey, a 15-bit one as 16-bit with alpha), compared as 32-bit ARGB.
#include <cstring>

#include "FuzzImagingCodec.h"
#include "formats/Vexaris.Imaging.TGA.h"

namespace {

using namespace Vexaris;

bool SameArgb(const TImageData& A, const TImageData& B) {
  if (A.Width != B.Width || A.Height != B.Height) return false;
  TImageData CA;
  TImageData CB;
  if (!CloneImageData(A, CA) || !CloneImageData(B, CB)) __builtin_trap();
  const bool Converted = ConvertImageData(CA, B.Format) && ConvertImageData(CA, TImageDataFormat::A8R8G8B8) &&
                         ConvertImageData(CB, TImageDataFormat::A8R8G8B8);
  const bool Same = Converted && CA.Size == CB.Size && std::memcmp(CA.Bits, CB.Bits, std::size_t(CA.Size)) == 0;
  ReleaseImageData(CA);
  ReleaseImageData(CB);
  return Same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzCodec<TTargaFileFormat>(AData, ASize);
  for (bool RLE : {false, true}) {
    TTargaFileFormat Tga;
    Tga.SetUseRLE(RLE);
    std::vector<std::uint8_t> Copy(AData, AData + ASize);
    TDynImageDataArray First;
    TDynImageDataArray Again;
    try {
      if (Tga.LoadFromMemory(Copy.data(), static_cast<std::int32_t>(Copy.size()), First) && !First.empty() &&
          std::int64_t(First.front().Width) * First.front().Height <= 65536) {
        TMemoryStream Out;
        if (!Tga.SaveToStream(&Out, First)) __builtin_trap();
        if (!Tga.LoadFromMemory(Out.Memory(), static_cast<std::int32_t>(Out.Size()), Again) || Again.empty() ||
            !SameArgb(First.front(), Again.front()))
          __builtin_trap();
      }
    } catch (const Exception&) {
    }
    ReleaseImages(First);
    ReleaseImages(Again);
  }
  return 0;
}
