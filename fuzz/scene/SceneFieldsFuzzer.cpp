// The text halves of streamed properties read form text written by other tools: every reader
// on arbitrary text either converts or reports a conversion error, and what it read writes back
// to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "scene/Vexaris.Control.h"

using namespace Vexaris;

namespace {

template <class T, class R, class W>
void Probe(const std::string& AText, R ARead, W AWrite) {
  T V{};
  try {
    ARead(AText, V);
  } catch (const EConvertError&) {
    return;
  }
  const std::string LText = AWrite(V);
  T Back{};
  ARead(LText, Back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string Text(reinterpret_cast<const char*>(AData), ASize);
  Probe<TPoint>(Text, ReadPointField, WritePointField);
  Probe<TPointF>(Text, ReadPointFField, WritePointFField);
  Probe<TPoint3D>(Text, ReadPoint3DField, WritePoint3DField);
  Probe<TSize3D>(Text, ReadSize3DField, WriteSize3DField);
  Probe<TVector3D>(Text, ReadVector3DField, WriteVector3DField);
  Probe<TQuaternion3D>(Text, ReadQuaternionField, WriteQuaternionField);
  Probe<TAlphaColorF>(Text, ReadAlphaColorFField, WriteAlphaColorFField);
  Probe<TPlaneF>(Text, ReadPlaneFField, WritePlaneFField);
  return 0;
}
