// Reads any bytes as a model file loaded from a fixed path. Malformed content may raise the
// framework's exceptions, nothing else. Whatever the document says, the model names the file it
// was loaded from, and every texture file it asks for lies inside that file's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"

namespace {

const std::string Folder = "/nonexistent-vexaris-fuzz/models";
const std::string Path = Folder + "/model.kmd";

// A texture asset that only checks the names it is asked to import.
class TCheckedTexture : public Vexaris::TObject, public Vexaris::IVexarisTextureAsset {
public:
  std::string GetOriginalFilename() const override { return FOriginal; }
  std::string GetFilename() const override { return FFilename; }
  bool GetIsStandalone() const override { return FStandalone; }
  void SetIsStandalone(bool AValue) override { FStandalone = AValue; }
  Vexaris::TBitmap* GetBitmap() override { return nullptr; }
  void ImportFromCachedBitmap(const std::string& AFilename, Vexaris::TBitmap* ABitmap) override {
    Check(AFilename);
    delete ABitmap;
  }
  std::unique_ptr<Vexaris::TJSONObject> ToJSON() const override {
    auto json = std::make_unique<Vexaris::TJSONObject>();
    json->AddPair("Type", "Vexaris.AssetsManager.TVexarisTextureAsset");
    json->AddPair("Id", "{00000000-0000-0000-0000-000000000001}");
    json->AddPair("Filename", FFilename);
    json->AddPair("OriginalFilename", FOriginal);
    return json;
  }
  void FromJSON(const Vexaris::TJSONObject& AValue) override {
    if (const Vexaris::TJSONValue* name = AValue.GetValue("Filename")) FFilename = name->Value();
    if (const Vexaris::TJSONValue* name = AValue.GetValue("OriginalFilename")) FOriginal = name->Value();
  }
  void ImportFromFile(const std::string& AFilename) override { Check(AFilename); }
  void ImportFromStream(const std::string& AFilename, Vexaris::TStream*) override {
    if (AFilename.empty()) throw Vexaris::Exception("AssetsManager.TextureAsset - filename empty");
    Check(AFilename);
    FOriginal = AFilename;
  }

private:
  static void Check(const std::string& AName) {
    if (AName.rfind(Folder + "/", 0) != 0) std::abort();
    const std::string rest = AName.substr(Folder.size());
    if (rest.find("/../") != std::string::npos || rest.ends_with("/..") || rest.find('\\') != std::string::npos)
      std::abort();
  }

  std::string FOriginal;
  std::string FFilename;
  bool FStandalone = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const auto Silence = Vexaris::Log::SetSink([](const std::string&) {});
  static const bool Installed = [] {
    Vexaris::SetTextureAssetFactory([] { return std::make_unique<TCheckedTexture>(); });
    return true;
  }();
  (void)Installed;
  Vexaris::TStringStream stream(std::string(reinterpret_cast<const char*>(AData), ASize));
  Vexaris::TModelDef model;
  try {
    model.LoadFromStream(&stream, Path);
  } catch (const Vexaris::Exception&) {
    // Refused content; what was read so far must still write out below.
  }
  if (!model.Filename.empty() && model.Filename != Path) std::abort();
  Vexaris::TStringStream written(std::string{});
  try {
    model.SaveToStream(&written);
  } catch (const Vexaris::EConvertError&) {
    // A number read beyond the range of its single-precision field has become infinite, which
    // JSON cannot hold: the writer refuses it with a clear error.
    return 0;
  }
  if (!Vexaris::TJSONValue::ParseJSONValue(written.DataString())) std::abort();
  return 0;
}
