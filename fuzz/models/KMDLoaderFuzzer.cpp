// Reads any bytes as a KMD file: the header picks JSON or BSON, zipped or not. Malformed files may
// raise the framework's exceptions, nothing else; a definition read is complete and freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "models/Vexaris.KMD.Loader.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace Vexaris;
  static const auto Silence = Log::SetSink([](const std::string&) {});
  (void)Silence;
  TMemoryStream Stream;
  if (ASize) Stream.WriteBuffer(AData, std::int64_t(ASize));
  Stream.SetPosition(0);
  TVexarisLoaderKMD Loader;
  try {
    std::unique_ptr<TModelDef> Def(Loader.LoadModelDefFromStream(&Stream, TVexarisLoadOptions::Create("fuzz.kmd")));
    if (!Def) std::abort();  // a read either fails or yields a document
  } catch (const Exception&) {
  }
  // Nothing of a load stays on the thread.
  if (TVexarisLoader::GetCurrentLoaderThreadInfo().Loader) std::abort();
  return 0;
}
