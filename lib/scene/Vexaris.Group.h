#pragma once
// The scene node of a group definition: a transform with descriptive data about a reusable
// group of objects (author, time stamp, version, licence, link, description).
#include <functional>
#include <string>

#include "rtl/DateTime.h"
#include "scene/Vexaris.Transform.h"

namespace Vexaris {

using TOnPrefabGroupEvent = std::function<void(TObject* ASender, TObject* APrefab)>;

class TVexarisGroup : public TVexarisTransform {
public:
  using TVexarisTransform::TVexarisTransform;

  const std::string& Author() const { return FAuthor; }
  void SetAuthor(const std::string& AValue) { FAuthor = AValue; }
  // "yyyy-mm-dd hh:nn:ss" with the en-US separators.
  std::string Timestamp() const;
  // Raises EConvertError "'<text>' is not a valid date and time" for text of another form.
  void SetTimestamp(const std::string& AValue);
  TDateTime TimestampValue() const { return FTimestamp; }
  void SetTimestampValue(TDateTime AValue) { FTimestamp = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& License() const { return FLicense; }
  void SetLicense(const std::string& AValue) { FLicense = AValue; }
  const std::string& Link() const { return FLink; }
  void SetLink(const std::string& AValue) { FLink = AValue; }
  const std::string& Descr() const { return FDescr; }
  void SetDescr(const std::string& AValue) { FDescr = AValue; }
  const TOnPrefabGroupEvent& OnPrefabLoaded() const { return FOnPrefabLoaded; }
  void SetOnPrefabLoaded(TOnPrefabGroupEvent AValue) { FOnPrefabLoaded = std::move(AValue); }
  const TOnPrefabGroupEvent& OnPrefabStored() const { return FOnPrefabStored; }
  void SetOnPrefabStored(TOnPrefabGroupEvent AValue) { FOnPrefabStored = std::move(AValue); }

  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;
  // A group's child definitions make no scene nodes.
  void LoadHierarchyFromDefinition(TTransformDef*) override {}

private:
  friend void RegisterDuplicationFields();
  std::string FAuthor;
  TDateTime FTimestamp = 0;
  std::string FVersion;
  std::string FLicense;
  std::string FLink;
  std::string FDescr;
  TOnPrefabGroupEvent FOnPrefabLoaded;
  TOnPrefabGroupEvent FOnPrefabStored;
};

}  // namespace Vexaris
