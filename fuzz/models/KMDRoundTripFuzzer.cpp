// Builds a model definition from the fuzzer's bytes (nodes of random vertex formats, keyed
// materials, lights, armatures with skins binding the meshes, animations with tracks of every
// class, properties of every value type over its whole domain, names with blanks at their ends),
// saves it in the variant and under the limit the bytes choose, and loads it back: the save is
// refused naming the place of what its file cannot hold, or with the exporter's message under a
// limit or for a reference its Id does not name alone, and what loads is what was saved, every
// reference on its own target. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../../tests/models/support/RandomModels.h"
#include "rtl/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace Vexaris;
  static const auto Silence = Log::SetSink([](const std::string&) {});
  (void)Silence;
  Testing::TByteChoices Choices(AData, ASize);
  const int Variant = int(Choices.Below(6));
  const bool Limited = Choices.Chance(50);
  const std::uint64_t Share = Choices.Below(200);
  std::unique_ptr<TModelDef> Def = Testing::RandomModel(Choices);
  std::int64_t Limit = 0;
  // A model its file cannot hold is refused whatever the limit.
  if (Limited && Testing::UnwritablePlaces(*Def).empty())
    Limit = std::max<std::int64_t>(1, KMDLoadCharge(*Def->ToJSON()) * std::int64_t(Share) / 100);
  const std::string Fault = Testing::RoundTripFault(*Def, Testing::KmdCaseOf(Variant, Limit));
  if (!Fault.empty()) {
    std::fprintf(stderr, "variant %d, limit %lld: %s\n", Variant, static_cast<long long>(Limit), Fault.c_str());
    std::abort();
  }
  return 0;
}
