// Reads any bytes as a material definition with textures, shaders and sub-materials, with and
// without an asset package. Malformed content may raise the framework's exceptions, nothing else;
// what was read must write out, parse and read again. Texture assets here only record names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace {

using namespace Vexaris;

// A texture asset without pixels: it keeps the names it is given and aborts the process when an
// imported name breaks the folder rule in Record.
class TNameAsset : public TObject, public IVexarisTextureAsset {
public:
  std::string GetOriginalFilename() const override { return Original; }
  std::string GetFilename() const override { return Filename; }
  bool GetIsStandalone() const override { return Standalone; }
  void SetIsStandalone(bool AValue) override { Standalone = AValue; }
  TBitmap* GetBitmap() override { return nullptr; }
  // The bitmap belongs to this call, so it is deleted here; otherwise each import would leak it.
  void ImportFromCachedBitmap(const std::string&, TBitmap* ABitmap) override { delete ABitmap; }
  std::unique_ptr<TJSONObject> ToJSON() const override {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", "TVexarisTextureAsset");
    json->AddPair("Id", Id.ToString());
    json->AddPair("Filename", Filename);
    json->AddPair("OriginalFilename", Original);
    return json;
  }
  // Only the Id is required. An absent file name leaves the earlier value in place.
  void FromJSON(const TJSONObject& AValue) override {
    const TJSONValue* id = AValue.GetValue("Id");
    if (!id) throw Exception("failed to load asset - id not set");
    Id = TGUID::Create(id->Value());
    if (const TJSONValue* name = AValue.GetValue("Filename")) Filename = name->Value();
    if (const TJSONValue* name = AValue.GetValue("OriginalFilename")) Original = name->Value();
  }
  // The reader must only ever hand over names inside the model folder.
  void ImportFromFile(const std::string& AFilename) override { Record(AFilename); }
  void ImportFromStream(const std::string& AFilename, TStream*) override {
    // Thrown before Record is reached, because an empty name fails the folder test there and would
    // count as a crash instead of refused content.
    if (AFilename.empty()) throw Exception("AssetsManager.TextureAsset - filename empty");
    Record(AFilename);
  }
  void Record(const std::string& AName) {
    // Folder followed by "tex/a.png" passes and gives the Filename "a.png"; Folder followed by
    // "../a.png" aborts, since the slash ending Folder completes "/../". That slash also means the
    // search for the last one below always succeeds.
    if (AName.rfind(Folder, 0) != 0 || AName.find("/../") != std::string::npos) std::abort();
    Original = AName;
    Filename = AName.substr(AName.find_last_of('/') + 1);
  }

  static inline const std::string Folder = "/nonexistent-vexaris-model/";
  TGUID Id;
  std::string Original;
  std::string Filename;
  bool Standalone = false;
};

class TNamePackage : public TObject, public IVexarisAssetsPackage {
public:
  // Returns the first asset with this id, whatever the owner and kind. The package keeps
  // ownership, and the pointer stays valid as the vector grows because the assets are held by
  // unique_ptr.
  TObject* GetOwnerAssetFromId(TObject*, int, const TGUID& AId) const override {
    for (const auto& asset : Assets)
      if (asset->Id == AId) return asset.get();
    return nullptr;
  }
  // Does not look for an existing id: a second asset with the same id is stored, but lookups keep
  // finding the first.
  TObject* AddEmptyAsset(TObject*, int, const TGUID& AId) override {
    Assets.push_back(std::make_unique<TNameAsset>());
    Assets.back()->Id = AId;
    return Assets.back().get();
  }
  std::vector<std::unique_ptr<TNameAsset>> Assets;
};

void ReadMaterial(const TJSONObject& AObject, bool AWithPackage, std::string* AWritten) {
  // The package is declared before the model that points to it, so it is destroyed after it.
  TNamePackage package;
  TModelDef model;
  // Puts the model inside the folder that Record checks imported names against.
  model.Filename = TNameAsset::Folder + "model.kmd";
  if (AWithPackage) model.Package = &package;
  auto material = std::make_unique<TMaterialDef>();
  try {
    material->FromJSON(&model, &AObject);
  } catch (const Exception&) {
    // Refused content: what was read so far must still write out below.
  }
  // Writing stands outside the try block on purpose: an exception here, even after a refused read,
  // escapes and fails the run.
  const std::string written = material->ToJSON()->ToJSON();
  if (!TJSONValue::ParseJSONValue(written)) std::abort();
  material->GetSize();
  if (AWritten) *AWritten = written;
  material.reset();
}

// Text that is not a JSON object leaves AWritten untouched, so the caller's string stays empty and
// the second read is skipped.
void ReadText(std::string_view AText, bool AWithPackage, std::string* AWritten) {
  auto value = TJSONValue::ParseJSONValue(AText);
  if (const auto* object = dynamic_cast<const TJSONObject*>(value.get())) ReadMaterial(*object, AWithPackage, AWritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Log::SetSink([](const std::string&) {});
  // The factory is set once per process, before the first material is read.
  static const bool Installed = [] {
    SetTextureAssetFactory([] { return std::make_unique<TNameAsset>(); });
    return true;
  }();
  (void)Installed;
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  for (bool withPackage : {false, true}) {
    std::string written;
    ReadText(text, withPackage, &written);
    // The second pass asks for no text back: it repeats the checks on our own output but does not
    // compare the two results.
    if (!written.empty()) ReadText(written, withPackage, nullptr);
  }
  return 0;
}
