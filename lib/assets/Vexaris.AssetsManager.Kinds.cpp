// The asset kinds: textures (decoded on demand, stored as PNG), models (their folder and
// sub-groups) and raw data streams with the game components built from them.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "formats/Vexaris.Imaging.DDS.h"
#include "formats/Vexaris.Imaging.Formats.h"
#include "formats/Vexaris.Imaging.Import.h"
#include "formats/Vexaris.Imaging.TGA.h"
#include "formats/Vexaris.Imaging.h"
#include "assets/Vexaris.AssetsManager.Internal.h"
#include "context/Vexaris.Context.Texturing.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "ui/Bitmap.h"
#include "ui/TextureBitmap.h"

namespace Vexaris {
namespace {

// Reads from the current position to the end and leaves the stream there. A position at or past
// the end gives an empty vector, because the negative difference is clamped to 0.
std::vector<std::uint8_t> ReadRest(TStream& AStream) {
  const std::int64_t Left = AStream.Size() - AStream.Position();
  std::vector<std::uint8_t> Bytes(std::size_t(std::max<std::int64_t>(Left, 0)));
  if (!Bytes.empty()) AStream.ReadBuffer(Bytes.data(), std::int64_t(Bytes.size()));
  return Bytes;
}

// Replaces the bytes of ADest by the rest of ASource, read in pieces of at most 1 MiB straight
// into ADest's one block (no second copy). A failed read leaves ADest empty.
void ReplaceContent(TMemoryStream& ADest, TStream& ASource) {
  // With one stream on both sides, the Clear below would destroy the bytes before they could be
  // read.
  if (&ADest == &ASource) return;
  // The source counts from its current position, so a caller that wants the whole stream must
  // rewind it first.
  const std::int64_t Size = std::max<std::int64_t>(ASource.Size() - ASource.Position(), 0);
  ADest.Clear();
  try {
    ADest.SetSize(Size);
    auto* Bytes = static_cast<std::uint8_t*>(ADest.Memory());
    for (std::int64_t Done = 0; Done < Size;) {
      // With 2621440 bytes left the loop reads 1048576, 1048576 and then 524288. An empty source
      // never enters the loop.
      const std::int64_t N = std::min(Size - Done, CopyPiece);
      ASource.ReadBuffer(Bytes + Done, N);
      Done += N;
    }
  } catch (...) {
    ADest.Clear();
    throw;
  }
  // The next reader starts at the first byte. The copy above wrote through the memory pointer.
  ADest.SetPosition(0);
}

// A bitmap of the registered texture-bitmap class; the platform's own texture bitmap while no
// render context registered one (headless tools and tests).
std::unique_ptr<TBitmap> NewTextureBitmap() {
  if (TextureBitmapClass) return TVexarisTextureBitmap::Create();
  return std::make_unique<TTextureBitmap>();
}

// Decodes with the given format and keeps only the first image; further images in the file are
// dropped. A false return and an empty image list both raise an imaging error, before ABitmap is
// touched.
void DecodeWithImageLibrary(TImageFileFormat& AFormat, TStream& AStream, TBitmap& ABitmap) {
  TDynImageDataArray Images;
  // Frees the decoded images on every way out, including the raise below and an error while
  // converting to the bitmap.
  struct TRelease {
    TDynImageDataArray& Images;
    ~TRelease() { ReleaseImages(Images); }
  } Release{Images};
  if (!AFormat.LoadFromStream(&AStream, Images) || Images.empty())
    RaiseImagingError("Error while loading image - " + AFormat.Name());
  ABitmap.SetSize(Images[0].Width, Images[0].Height);
  ImageDataToBitmap(Images[0], ABitmap);
}

// Shared import of the stream kinds. The asset enters the group only after its import succeeded,
// so a failed import frees it and the group never sees it. The returned pointer does not own the
// asset. A missing group or stream gives nullptr, not an error.
template <class T>
TVexarisAsset* ImportKind(TVexarisAssetsGroup* AGroup, const std::string& AFilename, TStream* AStream,
                          TAssetImportFlags AFlags) {
  if (!AGroup || !AStream) return nullptr;
  auto A = std::make_unique<T>(AGroup);
  A->ImportFromStream(AFilename, AStream, AFlags);
  T* Result = A.get();
  AGroup->EnterAsset(A.release());
  return Result;
}

// Fills the class record of one stream kind. T is bound here at compile time: Create and
// ImportStream are plain functions for exactly that class, so a new kind needs only its name,
// group number, description and extensions.
template <class T>
TVexarisAssetClassInfo StreamKindInfo(const char* AName, int AGroupId, const char* ADescr,
                                      std::vector<std::string> AExtensions) {
  TVexarisAssetClassInfo I;
  I.QualifiedName = std::string("Vexaris.AssetsManager.") + AName;
  I.ClassName = AName;
  I.Parent = TVexarisStreamAsset::ClassInfo();
  I.GroupId = AGroupId;
  I.GroupDescr = ADescr;
  I.Extensions = std::move(AExtensions);
  I.Create = [](TVexarisAssetsGroup* AGroup) -> TVexarisAsset* { return new T(AGroup); };
  I.ImportStream = &ImportKind<T>;
  return I;
}

// Restores the state an interrupted save found, so a failed save can be tried again.
class TStoringState {
public:
  // FPrevious is read in the initializer list, before the body sets asStoring. While that state
  // lasts, a nested SaveToArchive on the same asset returns at once, which stops a save from
  // re-entering itself.
  explicit TStoringState(TVexarisAsset& AAsset) : FAsset(AAsset), FPrevious(AAsset.State()) { AAsset.SetState(asStoring); }
  // Done must be the last step of a save. If an exception skips it, the asset goes back to the
  // state it had before, not to asStored.
  ~TStoringState() { FAsset.SetState(FDone ? asStored : FPrevious); }
  void Done() { FDone = true; }

private:
  TVexarisAsset& FAsset;
  TAssetState FPrevious;
  bool FDone = false;
};

}  // namespace

// Both limits hold after the call: the width limit first, then the height limit on the result;
// each aspect ratio is taken in single precision.
bool LimitBitmapSize(TBitmap& ABitmap, TPoint ALimits) {
  // Shrinks the bitmap in place and returns true only when its size changed. A limit of 0 or less
  // means no limit on that side, and a bitmap within both limits is never enlarged.
  if (ABitmap.IsEmpty()) return false;
  int W = ABitmap.Width(), H = ABitmap.Height();
  // A 4000 x 1000 bitmap with limits 1024 x 200 has R = 0.25 and becomes 1024 x 256. The height
  // step then takes R = 4 and gives 800 x 200.
  if (ALimits.X > 0 && W > ALimits.X) {
    const float R = float(double(H) / double(W));
    W = ALimits.X;
    // A very flat image would round to no height at all: 4096 x 1 limited to width 1024 gives
    // 0.25, floored to 0, so at least one row is kept.
    H = std::max(1, int(std::floor(float(ALimits.X) * R)));
  }
  if (ALimits.Y > 0 && H > ALimits.Y) {
    const float R = float(double(W) / double(H));
    W = std::max(1, int(std::floor(float(ALimits.Y) * R)));
    H = ALimits.Y;
  }
  if (W == ABitmap.Width() && H == ABitmap.Height()) return false;
  TImageDataGuard Image;
  if (!CreateImageData(ABitmap.Width(), ABitmap.Height(), TImageDataFormat::A8R8G8B8, Image.Image))
    RaiseImagingError("texture limits: cannot copy the bitmap");
  // All rows are copied as one block, so the bitmap's lines must have the same 32-bit layout and
  // length as those of the new image.
  std::copy_n(ABitmap.Bits(), ABitmap.BytesPerLine() * std::size_t(ABitmap.Height()),
              static_cast<std::uint8_t*>(Image.Image.Bits));
  if (!ResizeImageData(Image.Image, W, H, TStretchFilter::Linear)) RaiseImagingError("texture limits: resize failed");
  // The bitmap is changed only from here on; a failed copy or resize above leaves it as it was.
  ABitmap.SetSize(W, H);
  ImageDataToBitmap(Image.Image, ABitmap);
  return true;
}

// ---- Texture assets -----------------------------------------------------------------------------

TVexarisAssetClass TVexarisTextureAsset::ClassInfo() {
  // Built once, on the first call, and kept for the life of the program, so the returned address
  // stays valid and is the same on each call.
  static const TVexarisAssetClassInfo Info = [] {
    TVexarisAssetClassInfo I;
    I.QualifiedName = "Vexaris.AssetsManager.TVexarisTextureAsset";
    I.ClassName = "TVexarisTextureAsset";
    I.Parent = TVexarisAsset::ClassInfo();
    I.GroupId = 1;
    I.GroupDescr = "TEXTURE";
    I.Extensions = {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"};
    I.Create = [](TVexarisAssetsGroup* AGroup) -> TVexarisAsset* { return new TVexarisTextureAsset(AGroup); };
    // Textures take the file over by name; the image is decoded when first asked for.
    I.ImportOpensFile = false;
    I.ImportStream = [](TVexarisAssetsGroup* AGroup, const std::string& AFilename, TStream* AStream,
                        TAssetImportFlags AFlags) -> TVexarisAsset* {
      // Unlike the stream kinds, a null AStream is accepted here: the import then only records the
      // name.
      if (!AGroup) return nullptr;
      auto A = std::make_unique<TVexarisTextureAsset>(AGroup);
      A->ImportFromStream(AFilename, AStream, AFlags);
      TVexarisAsset* Result = A.get();
      AGroup->EnterAsset(A.release());
      return Result;
    };
    return I;
  }();
  return &Info;
}

TVexarisTextureAsset::TVexarisTextureAsset(TVexarisAssetsGroup* AGroup) : TVexarisAsset(AGroup) {}

TVexarisTextureAsset::~TVexarisTextureAsset() = default;

// Gives the limits of the load running on this thread, or a default point when no loader is
// active. GetBitmap asks at decoding time, so a texture first decoded after its load has ended
// does not get that load's limits.
TPoint TVexarisTextureAsset::CurrentTextureLimits() {
  const TVexarisThreadLoad& Load = CurrentThreadLoad();
  return Load.Loader ? Load.Options.TextureLimits : TPoint();
}

// Works in two ways. With the Cached flag and a stream, the image is decoded now. Otherwise only
// the name is recorded and GetBitmap decodes later from the file; a stream passed without the flag
// is not read, but still marks the content as new.
void TVexarisTextureAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) {
  if (AFilename.empty()) throw EVexarisAssetsException("AssetsManager.TextureAsset - filename empty");
  const std::string Name = AssetExtractFileName(AFilename);
  // Checked before any field is changed, so a refused name leaves the asset as it was.
  if (!IsSafeAssetFilename(Name)) throw EVexarisAssetsException("invalid asset file name \"" + Name + "\"");
  FOriginalFilename = AFilename;
  // This is what allows GetBitmap to open the path. FromJSON clears it for names that come from a
  // descriptor.
  FOriginalFromUser = true;
  SetFilename(Name);
  // The stream is decoded by its content and reduced before it is stored, so the full-size image
  // is not kept.
  if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
    auto B = std::make_unique<TBitmap>();
    B->LoadFromBytes(ReadRest(*AStream));
    LimitBitmapSize(*B, CurrentTextureLimits());
    SetCachedBitmap(std::move(B));
    SetCached(true);
  } else {
    // A new file replaces what was decoded from the old one.
    SetCachedBitmap(nullptr);
    SetCached(false);
  }
  if (Group()) {
    // New content must reach the archive; a name alone is written only when the archive lacks the
    // asset, so a texture definition naming a packaged texture writes nothing (read-only packages).
    TVexarisArchiveReference* Archive = PackageArchive();
    // With nowhere to write yet, the flag stays set and a later SaveToArchive stores the image.
    if (!Archive) {
      FContentDirty = true;
      return;
    }
    InOneOperation(*Archive, [&] {
      // Both the descriptor and the image must be there. With only one of them the asset counts as
      // missing and is written again. The look-ups and the save share one opening of the archive.
      const bool Known = Archive->FileExists(GetArchiveJsonPath(GetArchivePath())) && Archive->FileExists(ContentEntry());
      FContentDirty = AStream || !Known;
      if (FContentDirty) SaveToArchive(Archive, Group()->GetArchivePath());
    });
    return;
  }
  FContentDirty = true;
  // Without a group, an extension that was set earlier is kept; the name supplies one only when
  // there is none.
  if (Extension().empty()) {
    SetExtension(AssetExtractFileExt(AFilename));
  }
}

// Looks for the image in a fixed order: the decoded bitmap, the archive, then the file the user
// imported. What it finds is kept for the next call. The asset owns the result, which is valid
// until the next SetCachedBitmap. No source gives nullptr; a bad or unsupported extension raises.
TBitmap* TVexarisTextureAsset::GetBitmap() {
  if (Extension().empty()) {
    const std::string Name = Filename();
    const std::size_t Dot = Name.rfind('.');
    // Taken from the last dot: "wall.old.png" gives ".png". A name without a dot gives an empty
    // text and raises below.
    SetExtension(Dot == std::string::npos ? std::string() : Name.substr(Dot));
    if (Extension().empty())
      throw EVexarisAssetsException(
          Format("AssetsManager.TextureAsset exception - missing file extension `%s`", {Extension()}));
    // A name that ends in a dot, such as "wall.", yields just "." and is refused here.
    if (Extension()[0] != '.' || Extension().size() < 2)
      throw EVexarisAssetsException(
          Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", {Extension()}));
  }
  // An empty bitmap does not count as decoded, so the other sources are tried again.
  if (Cached() && FCachedBitmap && !FCachedBitmap->IsEmpty()) return FCachedBitmap.get();

  // The archive holds the current image unless the asset was re-imported since.
  if (!FContentDirty && Group() && Group()->GetPackage()) {
    TVexarisArchiveReference* Archive = PackageArchive();
    if (Archive && Archive->FileExists(ContentEntry())) {
      if (std::unique_ptr<TBitmap> B = LoadBitmapFromArchive(Archive)) {
        SetCachedBitmap(std::move(B));
        SetCached(true);
        return FCachedBitmap.get();
      }
    }
  }

  // Only a file the user imported is read: names from a package never reach the file system.
  const std::string Line = Format("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, Filename(), Id().ToString()});
  if (!FOriginalFromUser || FOriginalFilename.empty()) {
    Log::d(Line);
    return nullptr;
  }
  std::string P = FOriginalFilename;
  // The recorded path is tried first. If that file is gone, the bare file name is looked up in the
  // working directory of the process.
  if (::access(P.c_str(), F_OK) != 0) {
    Log::d(Line);
    P = AssetExtractFileName(P);
    if (::access(P.c_str(), F_OK) != 0) {
      Log::d(Line);
      return nullptr;
    }
  }
  std::unique_ptr<TBitmap> B = NewTextureBitmap();
  TFileStream File(P, fmOpenRead | fmShareDenyNone);
  // Lower case is stored back so that ".PNG" matches the comparisons below.
  SetExtension(LowerCase(Extension()));
  const std::string& Ext = Extension();
  if (Ext == ".bmp" || Ext == ".gif" || Ext == ".jpg" || Ext == ".jpeg" || Ext == ".png" || Ext == ".tif" ||
      Ext == ".tiff") {
    B->LoadFromBytes(ReadRest(File));
  } else if (Ext == ".dds") {
    TDDSFileFormat Format;
    DecodeWithImageLibrary(Format, File, *B);
  } else if (Ext == ".tga") {
    TTargaFileFormat Format;
    DecodeWithImageLibrary(Format, File, *B);
  } else {
    throw EVexarisAssetsException(Vexaris::Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {Ext}));
  }
  // Reduced before it is kept, so the PNG that SaveToArchive makes from this bitmap has the
  // reduced size too.
  LimitBitmapSize(*B, CurrentTextureLimits());
  SetCachedBitmap(std::move(B));
  SetCached(true);
  return FCachedBitmap.get();
}

std::unique_ptr<TBitmap> TVexarisTextureAsset::LoadBitmapFromArchive(TVexarisArchiveReference* AArchive) {
  if (!AArchive || !AArchive->FileExists(ContentEntry())) return nullptr;
  TMemoryStream Data;
  TZipHeader Header;
  AArchive->ReadToStream(ContentEntry(), &Data, Header);
  std::unique_ptr<TBitmap> B = NewTextureBitmap();
  // SaveToArchive writes PNG bytes whatever the asset's extension is, so the entry of a .dds or
  // .tga texture is decoded from its content, without the image library.
  B->LoadFromBytes(ReadRest(Data));
  return B;
}

// Takes over a finished image. Nothing is decoded or saved here; GetBitmap hands the bitmap out
// directly as long as it is not empty.
void TVexarisTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<TBitmap> ABitmap) {
  if (AFilename.empty()) throw EVexarisAssetsException("AssetsManager.TextureAsset - filename empty");
  FOriginalFilename = AFilename;
  FOriginalFromUser = true;
  SetFilename(AssetExtractFileName(AFilename));
  SetExtension(AssetExtractFileExt(AFilename));
  SetCached(true);
  SetIsStandalone(true);
  SetCachedBitmap(std::move(ABitmap));
}

void TVexarisTextureAsset::SetCachedBitmap(std::unique_ptr<TBitmap> ABitmap) {
  // A new image starts unflipped, even where the allocator hands out the old one's address.
  AppliedFlips = {};
  FCachedBitmap = std::move(ABitmap);
}

void TVexarisTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) {
  // An empty name takes nothing: the caller still owns ABitmap.
  if (AFilename.empty()) throw EVexarisAssetsException("AssetsManager.TextureAsset - filename empty");
  // From here on the asset side owns ABitmap: it is freed even if the call below raises.
  ImportFromCachedBitmap(AFilename, std::unique_ptr<TBitmap>(ABitmap));
}

void TVexarisTextureAsset::SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) {
  // A save already running on this asset ends the nested call here.
  if (State() == asStoring) return;
  TStoringState Storing(*this);
  // An unchanged texture whose entry exists is not encoded again.
  if (AArchive && (FContentDirty || !AArchive->FileExists(ContentEntry()))) {
    TVexarisAsset::SaveToArchive(AArchive, AGroupPath);
    // May decode the image right now. FContentDirty is still set after a re-import, so GetBitmap
    // passes over the old image in the archive and reads the new file.
    if (TBitmap* B = GetBitmap()) {
      const std::vector<std::uint8_t> Png = B->SaveToBytes(".png");
      TMemoryStream Data;
      if (!Png.empty()) Data.WriteBuffer(Png.data(), std::int64_t(Png.size()));
      WriteEntry(*AArchive, ContentEntry(), Data);
    }
    // Cleared only after the entry was written; an error before this point leaves it set, so the
    // next save writes again.
    FContentDirty = false;
  }
  Storing.Done();
}

std::unique_ptr<TJSONObject> TVexarisTextureAsset::ToJSON() const {
  std::unique_ptr<TJSONObject> J = TVexarisAsset::ToJSON();
  // Stores the bare file name, not the path the user imported from, so folders of the user's
  // machine do not get into the descriptor.
  J->AddPair("OriginalFilename", AssetUrlEncode(Filename()));
  return J;
}

void TVexarisTextureAsset::FromJSON(const TJSONObject& AValue) {
  TVexarisAsset::FromJSON(AValue);
  // A descriptor without this value leaves the recorded name and its origin as they are.
  if (TJSONValue* Original = AValue.GetValue("OriginalFilename")) {
    const std::string Decoded = AssetUrlDecode(Original->Value());
    // Only a package descriptor is held to archive names; a model document may record where the
    // file came from. Either way the name is never opened (only a user import is).
    if (State() == asLoading && !IsSafeAssetFilename(Decoded))
      throw EVexarisAssetsException("invalid asset file name in package: \"" + Decoded + "\"");
    FOriginalFilename = Decoded;
    // With the origin cleared, GetBitmap has only the decoded bitmap and the archive as sources;
    // without either it returns nullptr.
    FOriginalFromUser = false;
  }
}

// ---- Model assets -------------------------------------------------------------------------------

namespace {

// A static inside the function exists from its first use, so a format may register itself during
// static initialization of another unit.
TVexarisModelAssetIO& ModelAssetIO() {
  static TVexarisModelAssetIO IO;
  return IO;
}

const TVexarisModelAssetIO& RequireModelAssetIO() {
  const TVexarisModelAssetIO& IO = ModelAssetIO();
  // Both functions are required even for a plain read, so a half-registered format is found at the
  // first use and not at the first save.
  if (!IO.Read || !IO.Write) throw EVexarisAssetsException("no model file format registered for model assets");
  return IO;
}

// AAsset: the asset that takes the definition; nullptr lets the loader find or make it in group 0.
TModelDef* ReadModel(TStream* AStream, TVexarisAssetsPackage* APackage, const std::string& AFilename,
                     TVexarisModelAsset* AAsset = nullptr) {
  // The extension is left empty in the options. The returned definition may already belong to an
  // asset, so callers must check that before they take or delete it.
  return RequireModelAssetIO().Read(AStream, TVexarisLoadOptions::Create(AFilename, "", APackage, AAsset));
}

}  // namespace

void SetModelAssetIO(TVexarisModelAssetIO AIO) { ModelAssetIO() = std::move(AIO); }

TVexarisAssetClass TVexarisModelAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info = [] {
    TVexarisAssetClassInfo I;
    I.QualifiedName = "Vexaris.AssetsManager.TVexarisModelAsset";
    I.ClassName = "TVexarisModelAsset";
    I.Parent = TVexarisAsset::ClassInfo();
    I.GroupId = 0;
    I.GroupDescr = "MODEL";
    I.Extensions = {".obj", ".kmd", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz",
                    ".fbx", ".gltf", ".glb", ".babylon", ".ply", ".skp"};
    I.Create = [](TVexarisAssetsGroup* AGroup) -> TVexarisAsset* { return new TVexarisModelAsset(AGroup); };
    // The loader creates the model asset itself, in group 0 of the package, and hands it the
    // definition; the import then finds it by file name.
    I.ImportStream = [](TVexarisAssetsGroup* AGroup, const std::string& AFilename, TStream* AStream,
                        TAssetImportFlags AFlags) -> TVexarisAsset* {
      if (!AGroup) return nullptr;
      TVexarisAssetsPackage* Package = AGroup->GetPackage();
      // Without a package no asset takes the definition: it is not kept.
      TModelDef* Def = ReadModel(AStream, Package, AFilename);
      // A definition with an asset is owned by that asset; deleting it here would leave the asset
      // with a dangling pointer.
      if (Def && !Def->Asset) delete Def;
      TVexarisAsset* A = AGroup->FindAssetByFilename(AssetExtractFileName(AFilename),
                                                     AFlags.Contains(TAssetImportFlag::StrictFileName));
      if (!A) throw Exception(Format("autocreated asset not found for %s", {AFilename}));
      // Saved through the asset that was found. Without a package there is no archive and the save
      // is skipped.
      if (Package) A->SaveToArchive(Package->GetArchive(), AGroup->GetArchivePath());
      return A;
    };
    return I;
  }();
  return &Info;
}

TVexarisModelAsset::TVexarisModelAsset(TVexarisAssetsGroup* AGroup) : TVexarisAsset(AGroup) {
  // The sub-groups exist from construction on, so an import or load can place assets in them
  // without making them first.
  for (TVexarisAssetClass C : DefaultAssetClasses()) AddSubGroup(C);
}

TVexarisModelAsset::~TVexarisModelAsset() {
  // The definition's texture look-ups point into the sub-groups: it goes first.
  FModel.reset();
}

void TVexarisModelAsset::SetModel(TModelDef* AValue) {
  // Takes ownership of AValue. Setting the same pointer again must not reset: that would delete
  // the definition while it stays in use. A different one, or nullptr, deletes the old definition.
  if (AValue != FModel.get()) FModel.reset(AValue);
  if (!AValue) return;
  AValue->Asset = this;
  // While the asset is being read from the archive, the loader may set the model here; writing
  // back then would store again what is just being read.
  if (ReadingFromArchive() <= 0) UpdateInArchive();
}

std::int64_t TVexarisModelAsset::GetSize() const {
  return TVexarisAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

TVexarisLoadOptions TVexarisModelAsset::LoadOptions() const {
  TVexarisAssetsPackage* Package = Group() ? Group()->GetPackage() : nullptr;
  if (Package && Package->UserLoadOptionsActive()) {
    // A copy is filled in, so the package's own options stay unchanged. Name and extension are
    // supplied only where the user left them empty, while package and asset are always those of
    // this model.
    TVexarisLoadOptions Options = Package->UserLoadOptions();
    if (Options.FileInfo.PathOrUID.empty()) Options.FileInfo.PathOrUID = Filename();
    if (Options.FileInfo.Ext.empty()) Options.FileInfo.Ext = Extension();
    Options.Package = Package;
    Options.Asset = const_cast<TVexarisModelAsset*>(this);
    return Options;
  }
  // The const is cast away because the loader attaches the definition to this asset.
  return TVexarisLoadOptions::Create(Filename(), Extension(), Package, const_cast<TVexarisModelAsset*>(this));
}

void TVexarisModelAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags) {
  if (AFilename.empty()) throw EVexarisAssetsException("AssetsManager.TextureAsset - filename empty");
  const std::string Name = AssetExtractFileName(AFilename);
  const std::string Ext = LowerCase(AssetExtractFileExt(AFilename));
  if (Ext.empty() || Ext[0] != '.' || Ext.size() < 2)
    throw EVexarisAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
  if (!IsSafeAssetFilename(Name)) throw EVexarisAssetsException("invalid asset file name \"" + Name + "\"");
  SetFilename(Name);
  SetExtension(Ext);
  TVexarisAssetsPackage* Package = Group() ? Group()->GetPackage() : nullptr;
  // This asset is not in its group yet: named as the load's asset, the loader neither makes a
  // second asset for the file nor hands back another asset's definition of the same name.
  TModelDef* Def = ReadModel(AStream, Package, AFilename, this);
  // The loader may already have attached the definition through SetModel. Resetting to the pointer
  // held already would delete it, so only a different one is taken over.
  if (Def != FModel.get()) {
    FModel.reset(Def);
    Def->Asset = this;
  }
  if (Package) SaveToArchive(Package->GetArchive(), Group()->GetArchivePath());
}

void TVexarisModelAsset::LoadFromArchive(TVexarisArchiveReference* AArchive, const std::string& AAssetPath) {
  if (!AArchive || Filename().empty()) return;
  // Dropped before the look-up, so an archive without a model file leaves the asset without a
  // model and not with the old one.
  FModel.reset();
  // An asset saved before it had a model has no model file.
  if (!AArchive->FileExists(ContentEntry(AAssetPath))) return;
  TMemoryStream Data;
  TZipHeader Header;
  AArchive->ReadToStream(ContentEntry(AAssetPath), &Data, Header);
  Data.SetPosition(0);
  const TVexarisModelAssetIO& IO = RequireModelAssetIO();
  TModelDef* Def = IO.Read(&Data, LoadOptions());
  // The loader normally attaches the definition itself; a definition it did not attach is still
  // this asset's.
  if (Def != FModel.get()) {
    FModel.reset(Def);
    if (Def) Def->Asset = this;
  }
  if (FModel && Group()) FModel->Package = Group()->GetPackage();
}

void TVexarisModelAsset::SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) {
  if (State() == asStoring) return;
  TStoringState Storing(*this);
  // The content is written by the registered model writer, so the asset takes this extension
  // whatever was imported: a model from an .obj file is .kmd after its first save.
  SetExtension(".kmd");
  TVexarisAsset::SaveToArchive(AArchive, AGroupPath);
  // Without a model nothing is written for the content, the case that LoadFromArchive accepts as a
  // missing file.
  if (AArchive && FModel) {
    TMemoryStream Data;
    // Written to memory first: if the writer fails, WriteEntry has not yet deleted the old entry.
    RequireModelAssetIO().Write(FModel.get(), &Data);
    Data.SetPosition(0);
    WriteEntry(*AArchive, ContentEntry(), Data);
  }
  Storing.Done();
}

// ---- Stream assets ------------------------------------------------------------------------------

TVexarisAssetClass TVexarisStreamAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info = [] {
    TVexarisAssetClassInfo I;
    I.QualifiedName = "Vexaris.AssetsManager.TVexarisStreamAsset";
    I.ClassName = "TVexarisStreamAsset";
    I.Parent = TVexarisAsset::ClassInfo();
    I.Abstract = true;
    I.Create = [](TVexarisAssetsGroup* AGroup) -> TVexarisAsset* { return new TVexarisStreamAsset(AGroup); };
    return I;
  }();
  return &Info;
}

TVexarisStreamAsset::TVexarisStreamAsset(TVexarisAssetsGroup* AGroup)
    : TVexarisAsset(AGroup), FStream(std::make_unique<TMemoryStream>()) {}

TVexarisStreamAsset::~TVexarisStreamAsset() = default;

// Keeps a copy of the bytes without decoding them. All checks come before the old content is
// replaced, so a refused name, extension or null stream leaves the asset unchanged.
void TVexarisStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags) {
  if (AFilename.empty()) throw EVexarisAssetsException("AssetsManager.AudioAsset - filename empty");
  const std::string Name = AssetExtractFileName(AFilename);
  std::string Ext = AssetExtractFileExt(AFilename);
  if (Ext.empty() || Ext[0] != '.' || Ext.size() < 2)
    throw EVexarisAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
  Ext = LowerCase(Ext);
  // Asks the asset's own kind, after lowering the case: "theme.MP3" is accepted by an audio asset
  // and refused by a video asset.
  if (!AssetClass()->IsExtensionSupported(Ext))
    throw EVexarisAssetsException(Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {Ext}));
  if (!IsSafeAssetFilename(Name)) throw EVexarisAssetsException("invalid asset file name \"" + Name + "\"");
  if (!AStream) throw EArgumentNilException("AStream");
  ReplaceContent(*FStream, *AStream);
  SetFilename(Name);
  SetExtension(Ext);
  SetCached(true);
  // Outside a package the bytes stay in memory only.
  if (Group() && Group()->GetPackage()) UpdateInArchive();
}

void TVexarisStreamAsset::LoadFromArchive(TVexarisArchiveReference* AArchive, const std::string& AAssetPath) {
  if (!AArchive || AssetExtractFileName(Filename()).empty()) return;
  // The entry is inflated straight into the asset's stream: the only copy of the content.
  FStream->Clear();
  TZipHeader Header;
  try {
    AArchive->ReadToStream(ContentEntry(AAssetPath), FStream.get(), Header);
  } catch (...) {
    // Drops a partly inflated entry, so the asset is left empty and not with cut-off content.
    FStream->Clear();
    throw;
  }
}

void TVexarisStreamAsset::SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) {
  if (State() == asStoring) return;
  TStoringState Storing(*this);
  TVexarisAsset::SaveToArchive(AArchive, AGroupPath);
  // The entry path is group path, asset id and file name, joined by "/". Without a file name there
  // is no such path and the bytes are not written.
  if (AArchive && !AssetExtractFileName(Filename()).empty()) {
    // Compressed into the archive piece by piece from the asset's own stream.
    WriteEntry(*AArchive, Format("%s/%s/%s", {AGroupPath, Id().ToString(), AssetExtractFileName(Filename())}), *FStream);
    // Writing the entry reads the shared stream; the rewind lets the next reader start at the
    // first byte.
    FStream->SetPosition(0);
  }
  Storing.Done();
}

std::int64_t TVexarisStreamAsset::GetSize() const { return TVexarisAsset::GetSize() + FStream->Size(); }

TVexarisAssetClass TVexarisAudioAsset::ClassInfo() {
  // The extensions are in lower case, as ImportFromStream lowers the case before it asks. Group
  // numbers are distinct across the kinds: 0 for models, 1 for textures, 2 to 9 for the stream
  // kinds.
  static const TVexarisAssetClassInfo Info = StreamKindInfo<TVexarisAudioAsset>(
      "TVexarisAudioAsset", 2, "AUDIO",
      {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg",
       ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm", ".xma"});
  return &Info;
}

TVexarisAssetClass TVexarisVideoAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisVideoAsset>("TVexarisVideoAsset", 3, "VIDEO", {".mp4", ".mpg", ".mpeg"});
  return &Info;
}

TVexarisAssetClass TVexarisMiscAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisMiscAsset>("TVexarisMiscAsset", 4, "MISC", {".txt", ".json", ".xml", ".pdf"});
  return &Info;
}

TVexarisAssetClass TVexarisDialogueAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisDialogueAsset>("TVexarisDialogueAsset", 5, "DIALOGUE", {".dlg", ".dia"});
  return &Info;
}

TVexarisAssetClass TVexarisInventoryAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisInventoryAsset>("TVexarisInventoryAsset", 6, "INVENTORY", {".iff"});
  return &Info;
}

TVexarisAssetClass TVexarisScriptAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisScriptAsset>("TVexarisScriptAsset", 7, "SCRIPT", {".pas"});
  return &Info;
}

TVexarisAssetClass TVexarisPrefabAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisPrefabAsset>("TVexarisPrefabAsset", 8, "PREFAB", {".prefab", ".prefabz"});
  return &Info;
}

TVexarisAssetClass TVexarisSkillsAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info =
      StreamKindInfo<TVexarisSkillsAsset>("TVexarisSkillsAsset", 9, "SKILLS", {".ssf"});
  return &Info;
}

// The component kinds build their component from the bytes on first request; a component that
// failed half-way stays with the asset.
TVexarisDialogueAsset::TVexarisDialogueAsset(TVexarisAssetsGroup* AGroup) : TVexarisStreamAsset(AGroup) {}
TVexarisDialogueAsset::~TVexarisDialogueAsset() = default;

TVexarisDialogueSystem* TVexarisDialogueAsset::DialogueSystem() {
  if (FDialogueSystem) return FDialogueSystem.get();
  // Nothing is kept for an empty stream, so a later call can still build the component once
  // content has been imported.
  if (!Stream() || Stream()->Size() == 0) return nullptr;
  FDialogueSystem = std::make_unique<TVexarisDialogueSystem>(nullptr);
  // An earlier reader may have left the shared stream at its end, where the component would find
  // no data.
  Stream()->SetPosition(0);
  FDialogueSystem->LoadFromStream(Stream());
  return FDialogueSystem.get();
}

TVexarisInventoryAsset::TVexarisInventoryAsset(TVexarisAssetsGroup* AGroup) : TVexarisStreamAsset(AGroup) {}
TVexarisInventoryAsset::~TVexarisInventoryAsset() = default;

// The component is built once and owned by the asset; callers must not delete it. Later calls
// return the same object without reading the stream again.
TVexarisInventory* TVexarisInventoryAsset::Inventory() {
  if (FInventory) return FInventory.get();
  if (!Stream() || Stream()->Size() == 0) return nullptr;
  FInventory = std::make_unique<TVexarisInventory>(nullptr);
  Stream()->SetPosition(0);
  FInventory->LoadFromStream(Stream());
  return FInventory.get();
}

TVexarisSkillsAsset::TVexarisSkillsAsset(TVexarisAssetsGroup* AGroup) : TVexarisStreamAsset(AGroup) {}
TVexarisSkillsAsset::~TVexarisSkillsAsset() = default;

// Returns nullptr when there are no bytes to build from. An error while loading reaches only the
// caller of that first request, because the next call finds the component already set.
TVexarisSkillSystem* TVexarisSkillsAsset::SkillSystem() {
  if (FSkillSystem) return FSkillSystem.get();
  if (!Stream() || Stream()->Size() == 0) return nullptr;
  FSkillSystem = std::make_unique<TVexarisSkillSystem>(nullptr);
  Stream()->SetPosition(0);
  FSkillSystem->LoadFromStream(Stream());
  return FSkillSystem.get();
}

}  // namespace Vexaris
