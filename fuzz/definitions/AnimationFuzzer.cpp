// Reads any bytes as a model document and then works its animations: key lookup, merging of
// stage tracks, timing and normalisation. Malformed content may raise the framework's
// exceptions, nothing else; the merged animations must write out as parseable JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace {

void Exercise(Vexaris::TAnimationDef& AAnimation) {
  using namespace Vexaris;
  for (const auto& stage : AAnimation.Stages()) {
    for (const auto& def : stage->Interpolators()) {
      if (auto* points = dynamic_cast<TPoint3DInterpolatorDef*>(def.get())) {
        float key = 0;
        TInterpolationType interpolation;
        TPoint3D value;
        for (float delta : {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f}) points->ComputeInterpolatedKey(delta, key, interpolation, value);
        points->NormalizeKeyTimeValues();
      } else if (auto* matrices = dynamic_cast<TTransformationInterpolatorDef*>(def.get())) {
        float key = 0;
        TInterpolationType interpolation;
        TMatrix3D value;
        matrices->ComputeInterpolatedKey(0.5f, key, interpolation, value);
      }
    }
  }
  AAnimation.UnifyInterpolators({}, nullptr);
  AAnimation.PrepareAnimationData();
  AAnimation.GetDurationInMilliseconds();
  if (!TJSONValue::ParseJSONValue(AAnimation.ToJSON()->ToJSON())) std::abort();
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
    // Refused content: the animations read so far are still worked below.
  }
  if (const auto* animations = model.Animations())
    for (const auto& animation : *animations) {
      try {
        Exercise(*animation);
      } catch (const Vexaris::Exception&) {
      }
    }
  return 0;
}
