#pragma once
// Writes model documents as KMD files.
#include <cstdint>
#include <string>
#include <vector>

#include "models/Vexaris.Exporter.h"
#include "models/Vexaris.KMD.Types.h"

namespace Vexaris {

// A growing byte buffer for encoded text: capacity grows in whole blocks of 4096 bytes by at
// least the whole need, so appends stay amortised linear.
class TLargeStringBuilder : public TObject {
public:
  TLargeStringBuilder() = default;
  ~TLargeStringBuilder() override { Clear(); }
  void Append(std::string_view AString);
  void Clear();
  std::string ToString() const override;
  const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
  std::int64_t Position() const { return FPosition; }
  std::int64_t Capacity() const { return FCapacity; }
  std::int32_t BlockSize() const { return FBlockSize; }

private:
  std::int32_t FBlockSize = 4096;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FPosition = 0;
  std::int64_t FCapacity = 0;
};

class TVexarisKMDExporter : public TVexarisExporter {
public:
  // Indented, uncompressed JSON, stamped with the time of construction.
  TVexarisKMDExporter();
  ~TVexarisKMDExporter() override;

  TVexarisKMDFormat Format() const { return FHeader.GetFormat(); }
  void SetFormat(TVexarisKMDFormat AValue) { FHeader.SetFormat(AValue); }
  TVexarisKMDOptions Options() const { return FHeader.GetOptions(); }
  void SetOptions(TVexarisKMDOptions AValue) { FHeader.SetOptions(AValue); }
  bool Zipped() const { return Options().Contains(TVexarisKMDOption::Zipped); }
  void SetZipped(bool AValue);
  bool Beautified() const { return Options().Contains(TVexarisKMDOption::Beautified); }
  void SetBeautified(bool AValue);
  const TVexarisKMDHeader& Header() const { return FHeader; }
  // The loader's limit the file must keep to (TVexarisLoadOptions::LoadLimit; 0 for its default):
  // a body that loader would refuse is not written.
  std::int64_t LoadLimit() const { return FLoadLimit; }
  void SetLoadLimit(std::int64_t AValue) { FLoadLimit = AValue; }

  // Through a temporary file renamed over AFileName.
  void SaveToFile(TModelDef* AModel, const std::string& AFileName) override;
  // A format other than JSON and BSON raises "invalid KMD format set" before anything is written.
  void SaveToStream(TModelDef* AModel, TStream* AStream) override;
  static void SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName, TVexarisKMDFormat AFormat,
                                 TVexarisKMDOptions AOptions);

private:
  TVexarisKMDHeader FHeader;
  std::int64_t FLoadLimit = 0;
};

// Registers the KMD exporter under ".kmd" (idempotent).
void InitializeKMDExporterUnit();

}  // namespace Vexaris
