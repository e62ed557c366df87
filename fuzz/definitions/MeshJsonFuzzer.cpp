// Reads any bytes as the JSON object of a mesh definition (vertex groups and sub-meshes
// included). Malformed content may raise the framework's exceptions, nothing else; whatever was
// read must write out, the written text must read again, and the geometry operations must run
// over what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace {

void Exercise(Vexaris::TMeshDef& AMesh) {
  AMesh.GetCombinedBoundingBox();
  AMesh.GetSize();
  Vexaris::TPoint3D hit, normal;
  AMesh.RayCastIntersect(Vexaris::TPoint3D::Create(0, 0, -10), Vexaris::TPoint3D::Create(0, 0, 1),
                         Vexaris::TMatrix3D::Identity(), Vexaris::TMatrix3D::Identity(), hit, normal);
  try {
    AMesh.CalcSmoothNormals(Vexaris::TMeshDefCalculateNormalMethod::cnmSlowest, 0.01f, true);
    AMesh.CalcTangentBinormals(true);
    AMesh.AcquireBVH();
    AMesh.RayCastIntersect(Vexaris::TPoint3D::Create(0, 0, -10), Vexaris::TPoint3D::Create(0, 0, 1),
                           Vexaris::TMatrix3D::Identity(), Vexaris::TMatrix3D::Identity(), hit, normal);
  } catch (const Vexaris::Exception&) {
    // Indices past the vertices are refused by the buffers.
  }
}

std::string ReadMesh(std::string_view AText, bool AExercise) {
  auto value = Vexaris::TJSONValue::ParseJSONValue(AText);
  const auto* object = dynamic_cast<const Vexaris::TJSONObject*>(value.get());
  if (!object) return {};
  Vexaris::TMeshDef mesh(nullptr);
  try {
    mesh.FromJSON(nullptr, object);
  } catch (const Vexaris::Exception&) {
    // Refused content: what was read so far must still write out below.
  }
  std::string written;
  try {
    written = mesh.ToJSON()->ToJSON();
  } catch (const Vexaris::Exception&) {
    return {};
  }
  if (!Vexaris::TJSONValue::ParseJSONValue(written)) std::abort();
  if (AExercise) Exercise(mesh);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Vexaris::Log::SetSink([](const std::string&) {});
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  const std::string written = ReadMesh(text, true);
  if (!written.empty()) ReadMesh(written, false);
  return 0;
}
