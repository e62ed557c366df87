#pragma once
// The base of model writers and the registry of exporter instances by file extension. Keys are
// compared exactly; the registry owns its exporters.
#include <functional>
#include <memory>
#include <string>

#include "rtl/Object.h"

namespace Vexaris {

class TModelDef;
class TStream;
class TVexarisExporter;

using TVexarisExporterClass = std::function<std::unique_ptr<TVexarisExporter>()>;

class TVexarisExporter : public TObject {
public:
  TVexarisExporter() = default;
  ~TVexarisExporter() override = default;
  TVexarisExporter(const TVexarisExporter&) = delete;
  TVexarisExporter& operator=(const TVexarisExporter&) = delete;

  // The exporter registered under exactly AExt; nil when none.
  static TVexarisExporter* GetExporter(const std::string& AExt);
  // Adds AExporter, or replaces (and frees) the one registered under AExt.
  static void RegisterExporter(const std::string& AExt, std::unique_ptr<TVexarisExporter> AExporter);
  static void RegisterExporter(const std::string& AExt, const TVexarisExporterClass& AExporterClass);
  // Removes and frees the entry for AExt; the class is not used.
  static void UnregisterExporter(const std::string& AExt, const TVexarisExporterClass& AExporterClass = nullptr);

  // Saves replace AFileName as a whole: a failed save leaves the old file.
  virtual void SaveToFile(TModelDef* AModel, const std::string& AFileName) = 0;
  virtual void SaveToStream(TModelDef* AModel, TStream* AStream) = 0;
};

// The class value of an exporter type, for the class overloads of the registry.
template <class T>
TVexarisExporterClass ExporterClass() {
  return [] { return std::unique_ptr<TVexarisExporter>(new T()); };
}

}  // namespace Vexaris
