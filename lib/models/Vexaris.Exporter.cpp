// The exporter registry: exact keys, owned exporters.
#include "models/Vexaris.Exporter.h"

#include <map>

#include "models/Vexaris.KMD.Exporter.h"

namespace Vexaris {
namespace {

std::map<std::string, std::unique_ptr<TVexarisExporter>>& ExporterRegistry() {
  static std::map<std::string, std::unique_ptr<TVexarisExporter>> Items;
  return Items;
}

// The built-in exporter registers itself with its unit; the registry makes sure it did even when
// nothing else of its unit was linked in. Registration may call back in here: a flag, no lock.
void EnsureBuiltIns() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  InitializeKMDExporterUnit();
}

}  // namespace

TVexarisExporter* TVexarisExporter::GetExporter(const std::string& AExt) {
  EnsureBuiltIns();
  const auto It = ExporterRegistry().find(AExt);
  return It == ExporterRegistry().end() ? nullptr : It->second.get();
}

void TVexarisExporter::RegisterExporter(const std::string& AExt, std::unique_ptr<TVexarisExporter> AExporter) {
  EnsureBuiltIns();
  ExporterRegistry()[AExt] = std::move(AExporter);
}

void TVexarisExporter::RegisterExporter(const std::string& AExt, const TVexarisExporterClass& AExporterClass) {
  if (!AExporterClass) return;
  RegisterExporter(AExt, AExporterClass());
}

void TVexarisExporter::UnregisterExporter(const std::string& AExt, const TVexarisExporterClass&) {
  EnsureBuiltIns();
  ExporterRegistry().erase(AExt);
}

}  // namespace Vexaris
