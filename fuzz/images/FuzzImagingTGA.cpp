#include "FuzzImagingCodec.h"
#include "formats/Vexaris.Imaging.TGA.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzCodec<Vexaris::TTargaFileFormat>(AData, ASize);
  return 0;
}
