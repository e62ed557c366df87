/*
 * Loads any bytes as DDS, then saves and converts small images.
 */
#include "FuzzImagingCodec.h"
#include "formats/Vexaris.Imaging.DDS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzCodec<Vexaris::TDDSFileFormat>(AData, ASize);
  return 0;
}
