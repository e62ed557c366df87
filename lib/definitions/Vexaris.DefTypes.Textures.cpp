/*
 * Converts texture, sampler and shader definitions to and from JSON and connects a texture to the
 * image asset behind it. Reading a texture document runs TTextureDef::FromJSON, which fills the
 * sampler and passes the asset object to ReadAsset; that either finds or adds the asset in the
 * model's package, or creates a standalone one owned by the model or the texture. SetAssetRef is
 * the usual way to attach an asset, since it checks the type and registers it with the model.
 * Textures sharing an asset also share its AppliedFlips record, which GetAssetBitmapInstance
 * compares with the wanted flips before handing out the image or a copy. Shader source is held as
 * separate lines and joined again for output.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

// ReadAsset accepts either spelling as the "Type" of an asset, compared exactly and with case.
const char* const TextureAssetQualifiedName = "Vexaris.AssetsManager.TVexarisTextureAsset";
const char* const TextureAssetClassName = "TVexarisTextureAsset";
// Lookup and creation in the package must use the same group, or an asset added once would not be
// found by the next texture that names its Id.
constexpr int TextureGroup = 1;

// Gives null both for a null object and for one that does not implement the texture asset
// interface, so callers that can go on without an asset use this form.
IVexarisTextureAsset* AsTextureAsset(TObject* AObject) { return dynamic_cast<IVexarisTextureAsset*>(AObject); }

// For callers that cannot go on without a texture asset: null and foreign objects both end in
// RaiseInvalidCast, which must not return because the pointer is dereferenced next.
IVexarisTextureAsset& TextureAssetOf(TObject* AObject) {
  IVexarisTextureAsset* asset = AsTextureAsset(AObject);
  if (!asset) RaiseInvalidCast();
  return *asset;
}

// An ordinal read from a document, or ACurrent when it names no member.
template <class E>
E ReadOrdinal(const TJSONObject* AValue, std::string_view AName, std::int32_t ADefault, int ACount, E ACurrent) {
  // ADefault stands in for a missing value and then passes the same range test as a stored one.
  // With ACount 3, ordinals 0 to 2 are taken, while 3 or -1 gives ACurrent.
  const std::int32_t ordinal = TCustomDef::ReadJSONInteger(AValue, AName, ADefault);
  return ordinal >= 0 && ordinal < ACount ? static_cast<E>(ordinal) : ACurrent;
}

// The names must stay in step with TextureKindFromText, which compares them in lower case; a kind
// added to one side only would come back as Texture2D.
const char* TextureKindName(TVexarisTextureKind AKind) {
  switch (AKind) {
    case TVexarisTextureKind::Texture3D: return "Texture3D";
    case TVexarisTextureKind::CubeMap: return "CubeMap";
    case TVexarisTextureKind::ImageTexture3D: return "ImageTexture3D";
    case TVexarisTextureKind::Array2D: return "Array2D";
    default: return "Texture2D";
  }
}

// Case does not matter, and unknown or empty text becomes Texture2D, the same fallback
// TextureKindName uses.
TVexarisTextureKind TextureKindFromText(const std::string& AText) {
  const std::string text = LowerCase(AText);
  if (text == "texture3d") return TVexarisTextureKind::Texture3D;
  if (text == "cubemap") return TVexarisTextureKind::CubeMap;
  if (text == "imagetexture3d") return TVexarisTextureKind::ImageTexture3D;
  if (text == "array2d") return TVexarisTextureKind::Array2D;
  return TVexarisTextureKind::Texture2D;
}

const char* WrapName(TVexarisTextureWrap AWrap) {
  switch (AWrap) {
    case TVexarisTextureWrap::Clamp: return "Clamp";
    case TVexarisTextureWrap::ClampToBorder: return "ClampToBorder";
    case TVexarisTextureWrap::Repeated: return "Repeated";
    case TVexarisTextureWrap::MirroredRepeat: return "MirroredRepeat";
    default: return "ClampToEdge";
  }
}

// Unknown text becomes ClampToEdge. Callers in this unit that want to keep the current wrap test
// for empty text before calling.
TVexarisTextureWrap WrapFromText(const std::string& AText) {
  const std::string text = LowerCase(AText);
  if (text == "clamp") return TVexarisTextureWrap::Clamp;
  if (text == "clamptoborder") return TVexarisTextureWrap::ClampToBorder;
  if (text == "repeated") return TVexarisTextureWrap::Repeated;
  if (text == "mirroredrepeat") return TVexarisTextureWrap::MirroredRepeat;
  return TVexarisTextureWrap::ClampToEdge;
}

const char* FilterName(TTextureFilter AFilter) { return AFilter == TTextureFilter::Nearest ? "Nearest" : "Linear"; }

// The folder of the material's model file; empty without model or file name.
std::string ModelDirectory(const TMaterialDef* AMaterial) {
  const TModelDef* model = AMaterial ? AMaterial->Model() : nullptr;
  if (!model || model->Filename.empty()) return {};
  const std::vector<std::string> pieces = PathPieces(model->Filename);
  if (pieces.size() < 2) return {};
  // Cuts off the last piece and the separator before it. For "models/car.x" with the last piece
  // "car.x", end is 12 - 5 - 1 = 6, leaving "models". An end of 0 means the file sits directly
  // under the root, so "/" is returned instead of an empty string, which would read as no folder.
  const std::size_t end = model->Filename.size() - pieces.back().size() - 1;
  return end == 0 ? std::string("/") : model->Filename.substr(0, end);
}

// Flips ABitmap by each flip in AFlips.
void Flip(TBitmap& ABitmap, TTextureFlippings AFlips) {
  // The two flips are independent, so their order does not matter, and applying the same set twice
  // restores the image. FileImage and FlipsBetween both rely on that.
  if (AFlips.Contains(TTextureFlipping::Vertical)) ABitmap.FlipVertical();
  if (AFlips.Contains(TTextureFlipping::Horizontal)) ABitmap.FlipHorizontal();
}

// The flips in exactly one of A and B: what turns an image flipped by A into one flipped by B.
TTextureFlippings FlipsBetween(TTextureFlippings A, TTextureFlippings B) { return (A - B) + (B - A); }

bool IsRegularFile(const std::string& AName) {
  // The overload taking an error code reports a missing or unreachable path as false instead of
  // throwing.
  std::error_code error;
  return !AName.empty() && std::filesystem::is_regular_file(AName, error);
}

}  // namespace

// ---- Texture assets: what an asset class may leave out ---------------------------------------------

void IVexarisTextureAsset::SetIsStandalone(bool) { RaiseAbstractError(); }
// There is no return statement, so RaiseAbstractError must not come back to the caller.
std::unique_ptr<TJSONObject> IVexarisTextureAsset::ToJSON() const { RaiseAbstractError(); }
void IVexarisTextureAsset::FromJSON(const TJSONObject&) { RaiseAbstractError(); }
void IVexarisTextureAsset::ImportFromFile(const std::string&) { RaiseAbstractError(); }
void IVexarisTextureAsset::ImportFromStream(const std::string&, TStream*) { RaiseAbstractError(); }

// Gives the image without the flips applied in memory, by flipping a copy a second time. With no
// flips the result is ABitmap itself and AKeep is untouched; otherwise AKeep owns the result, so
// the pointer is good only as long as AKeep lives.
const TBitmap* IVexarisTextureAsset::FileImage(const TBitmap* ABitmap, std::unique_ptr<TBitmap>& AKeep) const {
  const TTextureFlippings flips = FlipsOf(ABitmap);
  if (flips.Empty()) return ABitmap;
  AKeep = TVexarisTextureBitmap::Create();
  AKeep->Assign(ABitmap);
  Flip(*AKeep, flips);
  return AKeep.get();
}

// ---- TSamplerDef -----------------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TSamplerDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  result->AddPair("Kind", TextureKindName(TextureKind));
  // The formats and the data type are stored as enum ordinals, so reordering or inserting
  // enumerators changes the meaning of existing documents. Kind, filters and wraps are stored by
  // name and do not have this dependency.
  result->AddPair("InternalFormat", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(InternalFormat)));
  result->AddPair("Format", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(Format)));
  result->AddPair("DataType", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(DataType)));
  AddFixedText(*result, "BorderColor", AlphaColorFToString(BorderColor, true, ' '));
  result->AddPair("MinFilter", FilterName(MinFilter));
  result->AddPair("MagFilter", FilterName(MagFilter));
  result->AddPair("WrapS", WrapName(WrapS));
  result->AddPair("WrapT", WrapName(WrapT));
  result->AddPair("WrapR", WrapName(WrapR));
  return result;
}

void TSamplerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  TextureKind = TextureKindFromText(ReadJSONString(AValue, "Kind", "Texture2D"));
  // A missing number selects the given default ordinal, whereas a number outside the enum leaves
  // the field as it was. The same holds for Format and DataType.
  InternalFormat = ReadOrdinal(AValue, "InternalFormat", 59, PixelFormatExCount, InternalFormat);
  Format = ReadOrdinal(AValue, "Format", 4, PixelFormatExCount, Format);
  // The count is one past dtDouble, which makes dtDouble the highest ordinal accepted.
  DataType = ReadOrdinal(AValue, "DataType", 1, dtDouble + 1, DataType);
  BorderColor = ReadJSONColorF(AValue, "BorderColor", BorderColor);
  // Missing or empty text keeps the current filter. Other text is Nearest only when it matches
  // that name in any case, and Linear otherwise.
  const auto readFilter = [&](const char* AName, TTextureFilter& AField) {
    const std::string text = ReadJSONString(AValue, AName, std::string());
    if (!text.empty()) AField = SameText(text, "nearest") ? TTextureFilter::Nearest : TTextureFilter::Linear;
  };
  readFilter("MinFilter", MinFilter);
  readFilter("MagFilter", MagFilter);
  // Empty text is caught here because WrapFromText would turn it into ClampToEdge and overwrite
  // the current wrap.
  const auto readWrap = [&](const char* AName, TVexarisTextureWrap& AField) {
    const std::string text = ReadJSONString(AValue, AName, std::string());
    if (!text.empty()) AField = WrapFromText(text);
  };
  readWrap("WrapS", WrapS);
  readWrap("WrapT", WrapT);
  readWrap("WrapR", WrapR);
}

// ---- TTextureDef -----------------------------------------------------------------------------------

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner)
    : Channel(AChannel), FMaterial(AMaterial), FSampler(std::make_unique<TSamplerDef>()) {
  // FMaterial is set in the initialiser list because SetAssetRef reaches the model through it in
  // order to register the asset.
  SetAssetRef(AAsset);
  IsAssetOwner = AIsAssetOwner;
}

// Drops only the borrowed pointer. An asset kept in FOwnedAsset is released with that member, and
// one owned by the model or package is left alone.
TTextureDef::~TTextureDef() { FAssetRef = nullptr; }

void TTextureDef::SetAssetRef(TObject* AValue) {
  // Called just for its check: a wrong type raises before FAssetRef changes, so the previous
  // reference survives.
  if (AValue) TextureAssetOf(AValue);
  FAssetRef = AValue;
  if (!AValue) return;
  const TMaterialDef* material = FMaterial.Get();
  TModelDef* model = material ? material->Model() : nullptr;
  if (!model) return;
  // IsAssetOwner has to be settled before this method is called, since it decides whether the
  // asset is marked standalone ahead of its registration with the model.
  if (IsAssetOwner) TextureAssetOf(AValue).SetIsStandalone(true);
  model->RegisterTextureAsset(AValue);
}

// With an asset attached, the answer is the flips recorded on that asset, so it can change when
// another texture sharing the asset requests its image. FFlipState counts only without a texture
// asset.
TTextureFlippings TTextureDef::FlipState() const {
  const IVexarisTextureAsset* asset = AsTextureAsset(FAssetRef);
  return asset ? asset->AppliedFlips.Flips : FFlipState;
}

// Returns the asset's image with this texture's flips and wraps, either changed in place or as a
// copy. In the result, Bitmap is the image to use and Copy is set only when the result owns it; an
// in-place image still belongs to the asset. Without an asset the result is empty, while an asset
// whose image is missing or empty throws.
TTextureBitmapInstance TTextureDef::GetAssetBitmapInstance(bool ADoClone) {
  TTextureBitmapInstance result;
  if (!FAssetRef) return result;
  IVexarisTextureAsset& asset = TextureAssetOf(FAssetRef);
  TBitmap* bitmap = asset.GetBitmap();
  if (!bitmap || bitmap->IsEmpty()) {
    throw Exception("failed to request bitmap instance of texture asset - texture was not loaded physically yet");
  }
  IVexarisTextureAsset::TAppliedFlips& applied = asset.AppliedFlips;
  // The flip record is valid for one bitmap only. If the asset now holds a different one, for
  // example after a reload, the old flips say nothing about it and the record starts again from
  // none.
  if (applied.Bitmap != bitmap) applied = {bitmap, TTextureFlippings()};
  // Wraps can be set only on a TVexarisTextureBitmap; a plain TBitmap passes through unchanged.
  const auto samplerWraps = [&](TBitmap* ABitmap) {
    if (auto* texture = dynamic_cast<TVexarisTextureBitmap*>(ABitmap)) {
      texture->SetWrapS(FSampler->WrapS);
      texture->SetWrapT(FSampler->WrapT);
      texture->SetWrapR(FSampler->WrapR);
    }
  };
  // A cached standalone image may be handed to several consumers; none may change it.
  if (asset.GetCached() && asset.GetIsStandalone()) ADoClone = true;
  // Only the difference is applied. If Vertical is already applied and Horizontal is wanted, both
  // flips are made: one undoes the old state, the other makes the new one. If the sets are equal,
  // nothing is flipped.
  const TTextureFlippings missing = FlipsBetween(applied.Flips, Flipping);
  if (ADoClone) {
    // The copy shows what the texture asks for, as the shared image would: its flips and wraps.
    std::unique_ptr<TVexarisTextureBitmap> copy = TVexarisTextureBitmap::Create();
    copy->Assign(bitmap);
    Flip(*copy, missing);
    samplerWraps(copy.get());
    // The raw pointer is taken before the move, which empties copy; the bitmap itself stays where
    // it is. AppliedFlips is not updated on this path because the shared image was not altered.
    result.Bitmap = copy.get();
    result.Copy = std::move(copy);
    return result;
  }
  samplerWraps(bitmap);
  Flip(*bitmap, missing);
  // Must record what was just done to the shared image, or the next request would flip it again.
  applied.Flips = Flipping;
  result.Bitmap = bitmap;
  return result;
}

// Throws without a material, but returns null when the material has no model or the model no
// package. ReadAsset takes null as the sign to create a standalone asset.
TObject* TTextureDef::GetAssetsPackage() const {
  const TMaterialDef* material = FMaterial.Get();
  if (!material) throw Exception("failed to get package - material of TTextureDef not assigned");
  const TModelDef* model = material->Model();
  return model ? model->Package : nullptr;
}

// Creates the list on first use and does not look for an extension with the same id. The returned
// pointer is borrowed: the list owns the extension, and the pointer stays good while the list
// grows, until that entry is removed or cleared.
TExtensionDef* TTextureDef::AddExtension(const std::string& AId) {
  if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
  auto extension = std::make_unique<TExtensionDef>();
  extension->Id = AId;
  FExtensions->push_back(std::move(extension));
  return FExtensions->back().get();
}

TExtensionDef* TTextureDef::GetExtension(const std::string& AId) const {
  return FExtensions ? FExtensions->FindExtensionById(AId) : nullptr;
}

// Removes just the entry that GetExtension finds, so another one with the same id would remain.
// The loop compares pointers and leaves right after erase, which invalidates the iterator.
void TTextureDef::RemoveExtension(const std::string& AId) {
  const TExtensionDef* extension = GetExtension(AId);
  if (!extension) return;
  for (auto it = FExtensions->begin(); it != FExtensions->end(); ++it) {
    if (it->get() == extension) {
      FExtensions->erase(it);
      return;
    }
  }
}

void TTextureDef::ClearExtensions() {
  // The list object itself stays, so ToJSON then writes an empty "Extensions" array rather than
  // leaving the pair out.
  if (FExtensions) FExtensions->clear();
}

// Adds the extension list and its entries to the inherited size; the sampler and the asset are not
// added here.
std::int64_t TTextureDef::GetSize() const {
  std::int64_t size = TCustomDef::GetSize();
  if (FExtensions) {
    size += static_cast<std::int64_t>(sizeof(*FExtensions));
    for (const auto& extension : *FExtensions) size += extension->GetSize();
  }
  return size;
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  result->AddPair("Channel", std::make_unique<TJSONNumber>(static_cast<std::int32_t>(Channel)));
  result->AddPair("Flipping", TextureFlippingsToString(Flipping));
  AddFixedText(*result, "Tiling", PointFToString(Tiling, ' '));
  result->AddPair("IsDynamic", std::make_unique<TJSONBool>(IsDynamic));
  result->AddPair("IgnoreInArray", std::make_unique<TJSONBool>(IgnoreInArray));
  result->AddPair("Destination", Destination == TContextShaderKind::PixelShader ? "PixelShader" : "VertexShader");
  result->AddPair("Sampler", FSampler->ToJSON());
  if (FAssetRef) result->AddPair("Asset", TextureAssetOf(FAssetRef).ToJSON());
  else result->AddPair("Asset", std::make_unique<TJSONNull>());
  if (FExtensions) {
    // The array is handed to result first and filled through the returned pointer, so result owns
    // it throughout.
    auto* extensions = static_cast<TJSONArray*>(result->AddPair("Extensions", std::make_unique<TJSONArray>()));
    for (const auto& extension : *FExtensions) extensions->Add(extension->ToJSON());
  }
  return result;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // Without "Channel" the texture keeps the channel it was made for: a normal map read from a
  // document that leaves it out must not turn into a diffuse texture.
  Channel = ReadOrdinal(AValue, "Channel", static_cast<std::int32_t>(Channel), ColorChannelDefCount, Channel);
  const std::string flipping = ReadJSONString(AValue, "Flipping", std::string());
  // Unlike Tiling, a missing "Flipping" does not keep the current value but resets it to no flips.
  Flipping = flipping.empty() ? TTextureFlippings() : StringToTextureFlippings(flipping);
  const auto readWrap = [&](const char* AName, TVexarisTextureWrap& AField) {
    const std::string text = ReadJSONString(AValue, AName, std::string());
    if (!text.empty()) AField = TextureWrapFromName(text);
  };
  // Wraps given directly on the texture are read before the "Sampler" object, so a wrap named
  // inside the sampler overrides them. ToJSON writes wraps only inside the sampler.
  readWrap("WrapS", FSampler->WrapS);
  readWrap("WrapT", FSampler->WrapT);
  const std::string tiling = ReadJSONString(AValue, "Tiling", std::string());
  if (!tiling.empty()) Tiling = StringToPointF(tiling);
  IsDynamic = ReadJSONBoolean(AValue, "IsDynamic", false);
  IgnoreInArray = ReadJSONBoolean(AValue, "IgnoreInArray", false);
  Destination = SameText(ReadJSONString(AValue, "Destination", "PixelShader"), "vertexshader")
                    ? TContextShaderKind::VertexShader
                    : TContextShaderKind::PixelShader;
  if (const auto* sampler = AValue ? AValue->Get<TJSONObject>("Sampler") : nullptr)
    FSampler->FromJSON(AModel, sampler);
  if (const auto* asset = AValue ? AValue->Get<TJSONObject>("Asset") : nullptr) ReadAsset(*asset);
  if (const auto* extensions = AValue ? AValue->Get<TJSONArray>("Extensions") : nullptr) {
    // Extensions from the document are appended to those already present. An element that is not
    // an object raises, leaving the earlier ones in the list.
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    for (const auto& element : *extensions) {
      const auto* object = dynamic_cast<const TJSONObject*>(element.get());
      if (!object) RaiseInvalidCast();
      auto extension = std::make_unique<TExtensionDef>();
      extension->FromJSON(AModel, object);
      FExtensions->push_back(std::move(extension));
    }
  }
}

// Attaches the asset described by AAsset. With a package, the asset is looked up by Id and added
// if absent; without one, a new asset is created and dropped again if the model already lists its
// match.
void TTextureDef::ReadAsset(const TJSONObject& AAsset) {
  const auto* typeValue = AAsset.GetValue("Type");
  if (!typeValue) throw Exception("failed to load asset - type not set");
  const std::string type = typeValue->Value();
  if (type != TextureAssetQualifiedName && type != TextureAssetClassName)
    throw Exception(Format("TextureDef contains a not compatible asset: %s", {type}));
  const TGUID id = ReadJSONGUID(&AAsset, "Id", TGUID());
  // Has to come before the material is used: it throws when there is none, which is why material
  // is dereferenced below without a test.
  TObject* packageObject = GetAssetsPackage();
  TMaterialDef* material = FMaterial.Get();
  TModelDef* model = material->Model();
  const std::string directory = ModelDirectory(material);

  if (packageObject) {
    auto* package = dynamic_cast<IVexarisAssetsPackage*>(packageObject);
    if (!package) RaiseInvalidCast();
    TObject* owner = model ? model->Asset : nullptr;
    // A package asset belongs to its group; marking it standalone would give it a second owner.
    IsAssetOwner = false;
    // An asset already in the package is only referenced. The document's fields are not applied to
    // it, so other textures using it see no change.
    TObject* found = package->GetOwnerAssetFromId(owner, TextureGroup, id);
    if (found) {
      SetAssetRef(found);
      return;
    }
    TObject* added = package->AddEmptyAsset(owner, TextureGroup, id);
    if (!added) return;
    SetAssetRef(added);
    IVexarisTextureAsset& asset = TextureAssetOf(added);
    // The asset must read its fields first, because the file name used below comes from them.
    asset.FromJSON(AAsset);
    // Only the file-name part counts, looked up beside the model file.
    const std::string name = ConfinedFileName(directory, asset.GetFilename(), false);
    // When no such file exists, the import still runs with the name and a null stream, leaving the
    // asset to deal with the absent data.
    if (IsRegularFile(name)) asset.ImportFromFile(name);
    else asset.ImportFromStream(name, nullptr);
    return;
  }

  // Until the end of this path created owns the asset, so an early return or an exception during
  // its import frees it.
  std::unique_ptr<TObject> created = CreateTextureAsset();
  IVexarisTextureAsset& asset = TextureAssetOf(created.get());
  // The fields are read before TryGetTextureAsset because the new asset itself serves as the
  // search key.
  asset.FromJSON(AAsset);
  if (model) {
    if (TObject* existing = model->TryGetTextureAsset(created.get())) {
      // Set directly rather than through SetAssetRef, since the model already lists this asset.
      // The freshly created one is deleted on return.
      FAssetRef = existing;
      IsAssetOwner = false;
      return;
    }
  }
  // Set before SetAssetRef, which marks the asset standalone only if this is already true.
  IsAssetOwner = true;
  const std::string original = asset.GetOriginalFilename();
  // The original file name takes precedence; the current one is used only when that is empty.
  const std::string name = ConfinedFileName(directory, original.empty() ? asset.GetFilename() : original, true);
  asset.ImportFromStream(name, nullptr);
  TObject* raw = created.get();
  SetAssetRef(raw);
  // The model owns the standalone assets it lists; one it did not list (its new name matches a
  // listed asset) stays with the texture.
  const std::vector<TObject*>* listed = model ? model->TextureAssets() : nullptr;
  // Exactly one side may delete the asset. If the model lists it, release gives it up without
  // deleting; otherwise, including when there is no model, FOwnedAsset takes it.
  if (listed && std::find(listed->begin(), listed->end(), raw) != listed->end()) created.release();
  else FOwnedAsset = std::move(created);
}

}  // namespace Vexaris

namespace Vexaris {

// ---- TShaderDef ------------------------------------------------------------------------------------

namespace {

// Tessellation kinds are written too, so that every kind survives a round trip.
const char* ShaderKindName(TContextShaderKindEx AKind) {
  switch (AKind) {
    case TContextShaderKindEx::PixelShader: return "PixelShader";
    case TContextShaderKindEx::GeometryShader: return "GeometryShader";
    case TContextShaderKindEx::TessEvalShader: return "TessEvalShader";
    case TContextShaderKindEx::TessCtrlShader: return "TessCtrlShader";
    default: return "VertexShader";
  }
}

const char* ShaderLanguageName(TShaderLanguage ALanguage) {
  switch (ALanguage) {
    case TShaderLanguage::HLSL: return "HLSL";
    case TShaderLanguage::MSL: return "MSL";
    default: return "GLSL";
  }
}

}  // namespace

// Splits at CR, LF or CR LF, with the pair counted as one break. "a\r\n\nb" gives "a", "" and "b";
// a final break adds no empty line, and empty text gives no lines. AText must not point into
// FSourceCode, which is cleared before the text is read.
void TShaderDef::SetSourceText(std::string_view AText) {
  FSourceCode.clear();
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    FSourceCode.emplace_back(AText.substr(start, end - start));
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

// Ends each line with LF, the last one too, so line breaks are normalised: text set as "a\r\nb"
// comes back as "a\nb\n". The first loop counts that extra character per line, here 2 + 2 = 4, so
// the string is allocated once.
std::string TShaderDef::SourceText() const {
  std::size_t length = 0;
  for (const std::string& line : FSourceCode) length += line.size() + 1;
  std::string text;
  text.reserve(length);
  for (const std::string& line : FSourceCode) {
    text += line;
    text += '\n';
  }
  return text;
}

std::unique_ptr<TJSONObject> TShaderDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TCustomDef::ToJSON();
  result->AddPair("Kind", ShaderKindName(Kind));
  result->AddPair("Language", ShaderLanguageName(Language));
  result->AddPair("SourceCode", SourceText());
  return result;
}

void TShaderDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // Case is ignored, and a missing or unknown kind leaves Kind as it was.
  const std::string kind = UpperCase(ReadJSONString(AValue, "Kind", std::string()));
  if (kind == "VERTEXSHADER") Kind = TContextShaderKindEx::VertexShader;
  else if (kind == "PIXELSHADER") Kind = TContextShaderKindEx::PixelShader;
  else if (kind == "GEOMETRYSHADER") Kind = TContextShaderKindEx::GeometryShader;
  else if (kind == "TESSEVALSHADER") Kind = TContextShaderKindEx::TessEvalShader;
  else if (kind == "TESSCTRLSHADER") Kind = TContextShaderKindEx::TessCtrlShader;
  // A missing language means GLSL, but an unrecognised one matches no branch and keeps the current
  // value.
  const std::string language = UpperCase(ReadJSONString(AValue, "Language", "GLSL"));
  if (language == "GLSL") Language = TShaderLanguage::GLSL;
  else if (language == "HLSL") Language = TShaderLanguage::HLSL;
  else if (language == "MSL") Language = TShaderLanguage::MSL;
  // A document without "SourceCode" empties the source, because SetSourceText clears the old lines
  // first.
  SetSourceText(ReadJSONString(AValue, "SourceCode", std::string()));
}

}  // namespace Vexaris
