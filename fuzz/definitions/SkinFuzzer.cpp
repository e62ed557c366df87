// Reads any bytes as a model document and then works its skins: vertex joints, weights,
// normalisation, the attachment check, weight drawing and the skeleton transformations.
// Malformed content may raise the framework's exceptions, nothing else; the controllers must
// write out as parseable JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "ui/Bitmap.h"

namespace {

void Exercise(Vexaris::TSkinDef& ASkin) {
  using namespace Vexaris;
  try {
    if (auto list = ASkin.GenerateVertexJoints(ASkin.BindShapeMatrix)) ASkin.ApplyVertexJointsRelation(list.get());
  } catch (const Exception&) {
  }
  ASkin.CheckMeshVerticesToBeAttachedCorrectly(0.01f);
  try {
    ASkin.NormalizeJointVertexWeights(0.01f);
  } catch (const Exception&) {
  }
  TBitmap bitmap(16, 16);
  for (const auto& ref : ASkin.LinkedJoints()) {
    ASkin.DrawJointWeights(ref.get(), &bitmap);
    ref->EvaluateGlobalTransformation();
  }
  ASkin.ApplyBindPoses();
  try {
    std::vector<TMatrix3D> transformations;
    ASkin.GetSkeletonJointTransformations(transformations, TMatrix3D::Identity());
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Vexaris::Log::SetSink([](const std::string&) {});
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  auto value = Vexaris::TJSONValue::ParseJSONValue(text);
  const auto* object = dynamic_cast<const Vexaris::TJSONObject*>(value.get());
  if (!object) return 0;
  Vexaris::TModelDef model;
  try {
    model.FromJSON(object);
  } catch (const Vexaris::Exception&) {
    // Refused content: the controllers read so far are still worked below.
  }
  if (const auto* armatures = model.Armatures())
    for (const auto& armature : *armatures)
      if (!Vexaris::TJSONValue::ParseJSONValue(armature->ToJSON()->ToJSON())) std::abort();
  if (const auto* controllers = model.Controllers())
    for (const auto& controller : *controllers) {
      if (controller->Skin()) Exercise(*controller->Skin());
      if (!Vexaris::TJSONValue::ParseJSONValue(controller->ToJSON()->ToJSON())) std::abort();
    }
  return 0;
}
