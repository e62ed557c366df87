#pragma once
// A temporary folder with an assets manager and a chair model file whose material has a texture
// image beside it.
#include <memory>
#include <string>

#include "assets/AssetsTestSupport.h"
#include "models/ModelsTestSupport.h"

namespace Vexaris::Testing {

// The chair document as a model component can show it: its "Scale" key is a number where a
// scene node expects a point.
inline std::unique_ptr<TModelDef> LoadSceneChair() {
  std::unique_ptr<TModelDef> Doc = LoadChair();
  Doc->Properties().Remove("Scale");
  return Doc;
}

class TModelAssetsFixture : public TAssetsFixture {
public:
  static constexpr TAlphaColor Brown = 0xFF8B4513;

protected:

  // AName beside "wood.png": the chair document with a material whose texture names the image
  // as its asset, stored as zipped BSON.
  std::string WriteChairWithTexture(const std::string& AName = "chair.kmd") {
    WriteFile("wood.png", PngBytes(4, 2, Brown));
    std::unique_ptr<TModelDef> Doc = LoadSceneChair();
    auto* Material = new TMaterialDef(Doc.get(), "Textured");
    TTextureDef* T = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    auto Asset = std::make_unique<TJSONObject>();
    Asset->AddPair("Type", "Vexaris.AssetsManager.TVexarisTextureAsset");
    Asset->AddPair("Id", TextureId.ToString());
    Asset->AddPair("Filename", "wood.png");
    TJSONObject Texture;
    Texture.AddPair("Asset", std::move(Asset));
    T->FromJSON(Doc.get(), &Texture);
    const std::string Path = Dir.File(AName);
    TVexarisKMDExporter::SaveModelDefToFile(Doc.get(), Path, TVexarisKMDFormat::BSONFormat,
                                            {TVexarisKMDOption::Zipped});
    return Path;
  }
  TGUID TextureId = TGUID::NewGuid();
};

}  // namespace Vexaris::Testing
