// Decompression of cached animation frames: any input inflates or fails with a zlib error.
#include <cstddef>
#include <cstdint>

#include "context/Vexaris.DefTypes.Cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Vexaris::TMemoryStream S;
  if (ASize > 0) S.WriteBuffer(AData, std::int64_t(ASize));
  S.SetPosition(0);
  try {
    auto R = Vexaris::TAnimationFrameCompression::Decompress(&S);
  } catch (const Vexaris::Exception&) {
  }
  return 0;
}
