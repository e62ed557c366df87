/*
 * Lets texture definitions run against in-memory assets, without real image files. A package owns
 * its textures and finds them by id; a texture takes its names from an import or from JSON and
 * keeps them in public fields, where a test can set up state beforehand and read back what was
 * asked for. Import calls only record names and never read file or stream contents.
 */
#pragma once
// Stand-ins for the texture assets and packages the asset library provides, recording what the
// texture definitions ask of them.
#include <memory>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris::Fakes {

inline std::unique_ptr<TJSONObject> ParseJSONObject(const std::string& AText) {
  std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText, true);
  auto* object = dynamic_cast<TJSONObject*>(value.get());
  if (!object) throw Exception("not a JSON object");
  // Ownership moves only after the type check, so a value that is not an object is still freed
  // when the exception leaves. A null parse result fails the same check.
  value.release();
  return std::unique_ptr<TJSONObject>(object);
}

class TFakeTexture : public TObject, public IVexarisTextureAsset {
public:
  TFakeTexture() { ++Alive; }
  ~TFakeTexture() override { --Alive; }

  std::string GetOriginalFilename() const override { return Original; }
  std::string GetFilename() const override { return Filename; }
  bool GetIsStandalone() const override { return Standalone; }
  void SetIsStandalone(bool AValue) override { Standalone = AValue; }
  bool GetCached() const override { return Cached; }
  TBitmap* GetBitmap() override { return Bitmap.get(); }
  // Takes ownership of the bitmap, which is freed with this object or replaced by a later import,
  // so the caller must not delete it.
  void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) override {
    Bitmap.reset(ABitmap);
    SetNames(AFilename);
  }
  std::unique_ptr<TJSONObject> ToJSON() const override {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", "Vexaris.AssetsManager.TVexarisTextureAsset");
    json->AddPair("Id", Id.ToString());
    json->AddPair("Filename", Filename);
    json->AddPair("OriginalFilename", Original);
    return json;
  }
  // The id is required and handled first, so a missing one throws before any field changes. Absent
  // names keep their current values.
  void FromJSON(const TJSONObject& AValue) override {
    const TJSONValue* id = AValue.GetValue("Id");
    if (!id) throw Exception("failed to load asset - id not set");
    Id = TGUID::Create(id->Value());
    if (const TJSONValue* name = AValue.GetValue("Filename")) Filename = name->Value();
    if (const TJSONValue* name = AValue.GetValue("OriginalFilename")) Original = name->Value();
  }
  void ImportFromFile(const std::string& AFilename) override {
    ImportedFile = AFilename;
    SetNames(AFilename);
  }
  // The stream is ignored. An empty name throws before anything is recorded.
  void ImportFromStream(const std::string& AFilename, TStream*) override {
    if (AFilename.empty()) throw Exception("AssetsManager.TextureAsset - filename empty");
    RecordedName = AFilename;
    SetNames(AFilename);
  }

  // Splits at the last slash of either kind: "maps/skin.png" keeps the full text in Original and
  // gives "skin.png" as Filename.
  void SetNames(const std::string& AFilename) {
    Original = AFilename;
    const std::size_t slash = AFilename.find_last_of("/\\");
    Filename = slash == std::string::npos ? AFilename : AFilename.substr(slash + 1);
  }

  TGUID Id = TGUID::NewGuid();
  std::string Original;
  std::string Filename;
  bool Standalone = false;
  bool Cached = false;
  std::unique_ptr<TBitmap> Bitmap;
  std::string ImportedFile;
  std::string RecordedName;
  // One counter for the whole test program, so a leak check should compare it with the value taken
  // beforehand.
  static inline int Alive = 0;
};

// A package whose texture group owns its assets; an owner asset's sub-group is the same list.
class TFakePackage : public TObject, public IVexarisAssetsPackage {
public:
  // Searches by id alone; owner and group are only recorded, in mutable fields because the method
  // is const. Returns null when no asset matches.
  TObject* GetOwnerAssetFromId(TObject* AOwner, int AGroup, const TGUID& AId) const override {
    LastOwner = AOwner;
    LastGroup = AGroup;
    for (const auto& asset : Assets)
      if (asset->Id == AId) return asset.get();
    return nullptr;
  }
  // Does not check whether the id is already used; a lookup returns the earliest match.
  TObject* AddEmptyAsset(TObject*, int, const TGUID& AId) override {
    Assets.push_back(std::make_unique<TFakeTexture>());
    Assets.back()->Id = AId;
    return Assets.back().get();
  }

  // Held by pointer so that assets already handed out stay valid when the vector grows.
  std::vector<std::unique_ptr<TFakeTexture>> Assets;
  mutable TObject* LastOwner = nullptr;
  mutable int LastGroup = -1;
};

}  // namespace Vexaris::Fakes
