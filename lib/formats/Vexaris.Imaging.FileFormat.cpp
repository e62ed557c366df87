// TImageFileFormat: everything the codecs share (sources and targets, checks, messages) and
// the registry of codec instances.
#include <algorithm>

#include "Vexaris.Imaging.Library.h"
#include "Vexaris.Imaging.h"
#include "Vexaris.Imaging.CodecIO.h"
#include "rtl/Streams.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

const void* Ptr(const void* P) { return P; }

// Runs ABody on the handle and closes it on every exit. Closing writes the last buffered bytes
// and can fail: that failure is the save's error when the body succeeded.
template <class TBody>
bool WithHandle(TImageIOHandle AHandle, TBody&& ABody) {
  return TryFinally([&] { return ABody(AHandle); }, [&] {
    if (AHandle) ActiveCallbacks.Close(AHandle);
  });
}

std::string Trim(const std::string& S) {
  auto B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  auto E = S.find_last_not_of(" \t\r\n");
  return S.substr(B, E - B + 1);
}

// Comma text: items separated by commas or blanks; double quotes keep an item together.
std::vector<std::string> SplitCommaText(const std::string& AText) {
  // For example, *.dds, "a b",c gives the three items *.dds, a b and c.
  std::vector<std::string> Items;
  std::size_t I = 0;
  while (I < AText.size()) {
    while (I < AText.size() && (AText[I] == ',' || static_cast<unsigned char>(AText[I]) <= ' ')) ++I;
    if (I >= AText.size()) break;
    std::string Item;
    if (AText[I] == '"') {
      ++I;
      while (I < AText.size() && AText[I] != '"') Item += AText[I++];
      ++I;
    } else {
      while (I < AText.size() && AText[I] != ',' && static_cast<unsigned char>(AText[I]) > ' ') Item += AText[I++];
    }
    Items.push_back(Item);
  }
  return Items;
}

}  // namespace

TImageFileFormat::TImageFileFormat() = default;

TImageFileFormat::~TImageFileFormat() {
  // Withdraws the id and variable pairs noted by RegisterOption, so the option registry is not
  // left with variables of a destroyed codec.
  for (auto& [Id, Variable] : FOptions) UnregisterImageOption(Id, Variable);
}

void TImageFileFormat::RegisterOption(std::int32_t AOptionId, std::int32_t* AVariable) {
  RegisterImageOption(AOptionId, AVariable);
  FOptions.emplace_back(AOptionId, AVariable);
}

bool TImageFileFormat::IsFormatSupported(const TImageData& AImage) const {
  return GetSupportedFormats().Contains(AImage.Format);
}

bool TImageFileFormat::TestFormat(TImageIOHandle) { return false; }

bool TImageFileFormat::DecodeImages(TImageIOHandle, TDynImageDataArray&, bool) {
  RaiseImagingError("Image Format \"%s\" does not support loading images.", {FName});
}

bool TImageFileFormat::EncodeImages(TImageIOHandle, const TDynImageDataArray&, std::int32_t) {
  RaiseImagingError("Image Format \"%s\" does not support saving images.", {FName});
}

// Empties AImages before decoding, so images the caller passed in do not survive a load. A null
// handle gives false, which makes DoLoad skip DecodeImages.
bool TImageFileFormat::PrepareLoad(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool) {
  ReleaseImages(AImages);
  return AHandle != nullptr;
}

bool TImageFileFormat::PostLoadCheck(TDynImageDataArray& AImages, bool ALoadResult) {
  if (!ALoadResult) {
    ReleaseImages(AImages);
    return false;
  }
  bool Result = AreImagesValid(AImages);
  // Zero means no override. A number that is no valid format is ignored, and the images keep the
  // format they were decoded to.
  if (Result && LoadOverrideFormat != 0) {
    auto Format = static_cast<TImageDataFormat>(LoadOverrideFormat);
    if (IsFormatValid(Format))
      for (auto& Image : AImages) ConvertImageData(Image, Format);
  }
  return Result;
}

// Turns AIndex into a usable index and, for multi-image formats, sets the range FFirstIdx to
// FLastIdx that is to be saved. With five images, -1 gives the range 0 to 4 and AIndex 0, 2 gives
// 2 to 2, and 7 gives 0 to 0.
bool TImageFileFormat::PrepareSave(TImageIOHandle, const TDynImageDataArray& AImages, std::int32_t& AIndex) {
  CheckOptionsValidity();
  if (!FCanSave) return false;
  ImagingAssert(!AImages.empty(), "Saving needs at least one image");
  const auto N = static_cast<std::int32_t>(AImages.size());
  // Single-image formats check just the chosen image and leave FFirstIdx and FLastIdx as they
  // were, so their encoders must go by AIndex.
  if (!FIsMultiImageFormat) {
    if (AIndex < 0 || AIndex >= N) AIndex = 0;
    return IsImageDataValid(AImages[static_cast<std::size_t>(AIndex)]);
  }
  if (AIndex >= N) AIndex = 0;
  if (AIndex < 0) {
    AIndex = 0;
    FFirstIdx = 0;
    FLastIdx = N - 1;
  } else {
    FFirstIdx = FLastIdx = AIndex;
  }
  for (std::int32_t I = FFirstIdx; I <= FLastIdx; ++I)
    if (!IsImageDataValid(AImages[static_cast<std::size_t>(I)])) return false;
  return true;
}

// Replaces the earlier masks and extensions rather than adding to them.
void TImageFileFormat::AddMasks(const std::string& AMasks) {
  FExtensions.clear();
  FMasks.clear();
  for (const auto& Item : SplitCommaText(AMasks)) {
    std::string Mask = Trim(Item);
    FMasks.push_back(Mask);
    std::string Ext = GetFileExtension(Mask);
    // A mask with no extension, or with * as its extension, still matches file names but adds no
    // extension.
    if (!Ext.empty() && Ext != "*") FExtensions.push_back(Ext);
  }
}

// Matches the part after the last slash, so dir.dds/readme is tested as readme. A codec without
// masks matches nothing.
bool TImageFileFormat::TestFileName(const std::string& AFileName) const {
  auto Slash = AFileName.rfind('/');
  std::string Name = Slash == std::string::npos ? AFileName : AFileName.substr(Slash + 1);
  return std::any_of(FMasks.begin(), FMasks.end(), [&](const std::string& M) { return MatchFileMask(Name, M, false); });
}

// Gives the encoder an image the codec can write, without changing AImage: a clone converted to
// SaveOverrideFormat, AImage itself when its format is supported, or a clone passed through
// ConvertToCodecFormat. The result tells whether the format reached is supported.
bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed) {
  ClearImageData(ACompatible);
  bool Result;
  if (SaveOverrideFormat != 0 && IsFormatValid(static_cast<TImageDataFormat>(SaveOverrideFormat))) {
    CloneImageData(AImage, ACompatible);
    ConvertImageData(ACompatible, static_cast<TImageDataFormat>(SaveOverrideFormat));
    Result = IsFormatSupported(ACompatible);
    // The override format may be one this codec cannot store. ConvertToCodecFormat then picks the
    // final format, so the override is a wish and not a guarantee.
    if (!Result) {
      ConvertToCodecFormat(ACompatible, *FindFormatInfo(ACompatible.Format));
      Result = IsFormatSupported(ACompatible);
    }
  } else if (IsFormatSupported(AImage)) {
    // Copies the record but not the pixels: both images now share Bits, and the caller must not
    // free ACompatible.
    ACompatible = AImage;
    Result = true;
  } else {
    CloneImageData(AImage, ACompatible);
    if (auto Info = FindFormatInfo(ACompatible.Format)) ConvertToCodecFormat(ACompatible, *Info);
    Result = IsFormatSupported(ACompatible);
  }
  // Differing Bits pointers mean a clone was made. The caller must then release ACompatible, also
  // when the result is false.
  AMustBeFreed = ACompatible.Bits != AImage.Bits;
  return Result;
}

// ---- loading ----

bool TImageFileFormat::DoLoad(const void* ASource, TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                              const std::string& ANotValid, const std::string& AError) {
  // Covers opening, testing, decoding and closing. Whatever is thrown there, the ANotValid error
  // and a failed close included, empties AImages and comes out as AError.
  try {
    return WithHandle(ActiveCallbacks.OpenRead(ASource), [&](TImageIOHandle H) {
      if (!TestFormat(H)) RaiseImagingError(ANotValid);
      bool Ok = PrepareLoad(H, AImages, AOnlyFirstLevel) && DecodeImages(H, AImages, AOnlyFirstLevel);
      Ok = PostLoadCheck(AImages, Ok);
      // A false result leaves no half-loaded images behind.
      if (!Ok) ReleaseImages(AImages);
      return Ok;
    });
  } catch (...) {
    ReleaseImages(AImages);
    RaiseImagingError(AError);
  }
}

bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  // Selects the callback table behind ActiveCallbacks, so it must come before DoLoad opens the
  // source. The pointer passed has to suit the table: a string for files, a TStream for streams, a
  // TMemoryIORec for memory.
  UseFileIO();
  return DoLoad(&AFileName, AImages, AOnlyFirstLevel,
                Format("File \"%s\" is not valid image in \"%s\" format.", {AFileName, FName}),
                Format("Error while loading images from file \"%s\" (file format: %s).", {AFileName, FirstExtension()}));
}

bool TImageFileFormat::LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  ImagingAssert(AStream != nullptr, "LoadFromStream needs a stream");
  // On a false result or an exception the stream goes back here, so the caller can try another
  // codec on the same data. After a good load it stays where reading ended.
  std::int64_t Start = AStream->Position();
  UseStreamIO();
  try {
    bool Ok = DoLoad(AStream, AImages, AOnlyFirstLevel,
                     Format("Stream %p does not contain valid image in \"%s\" format.", {Ptr(AStream), FName}),
                     Format("Error while loading images from stream %p (file format: %s).",
                            {Ptr(AStream), FirstExtension()}));
    if (!Ok) AStream->SetPosition(Start);
    return Ok;
  } catch (...) {
    AStream->SetPosition(Start);
    throw;
  }
}

bool TImageFileFormat::LoadFromMemory(void* AData, std::int32_t ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  // Null data is treated as zero bytes long. Rec can be a local because DoLoad closes the handle
  // before it returns.
  TMemoryIORec Rec = MakeMemoryIORec(AData, AData ? ASize : 0);
  UseMemoryIO();
  return DoLoad(&Rec, AImages, AOnlyFirstLevel,
                Format("Memory %p (%d Bytes) does not contain valid image in \"%s\" format.", {Ptr(AData), ASize, FName}),
                Format("Error while loading images from memory %p (%d Bytes) (file format: %s).",
                       {Ptr(AData), ASize, FirstExtension()}));
}

// ---- saving ----

bool TImageFileFormat::SaveOne(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex) {
  // PrepareSave corrects this function's own copy of AIndex, so it has to run before EncodeImages
  // receives the index.
  return PrepareSave(AHandle, AImages, AIndex) && EncodeImages(AHandle, AImages, AIndex);
}

bool TImageFileFormat::SaveAllTo(TImageIOHandle AHandle, const TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  // Index -1 asks PrepareSave for the whole array; 0 limits the save to the first image.
  if (AOnlyFirstLevel || FIsMultiImageFormat) return SaveOne(AHandle, AImages, AOnlyFirstLevel ? 0 : -1);
  for (std::size_t I = 0; I < AImages.size(); ++I)
    if (!SaveOne(AHandle, AImages, static_cast<std::int32_t>(I))) return false;
  return true;
}

// The file table gets the target's name. The library's own table writes beside the target and
// renames over it when the handle closes after a successful save, so a failed save keeps the old
// file.
bool TImageFileFormat::SaveFileReplacing(const std::string& AFileName, const TDynImageDataArray& AImages,
                                         std::int32_t AIndex) {
  TFileSaveScope Save;
  return WithHandle(ActiveCallbacks.OpenWrite(&AFileName), [&](TImageIOHandle H) {
    bool Ok = SaveOne(H, AImages, AIndex);
    // Has to be set inside the body: WithHandle closes the handle right after it, and by then the
    // outcome must be known.
    if (Ok) Save.Succeeded();
    return Ok;
  });
}

bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel) {
  if (!FCanSave || !AreImagesValid(AImages)) return false;
  UseFileIO();
  try {
    if (FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1)
      return SaveFileReplacing(AFileName, AImages, AOnlyFirstLevel ? 0 : -1);
    auto Slash = AFileName.rfind('/');
    auto Dot = AFileName.rfind('.');
    // A dot counts as the start of an extension only after the last slash, so a.b/img has none.
    bool HasExt = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
    std::string Stem = HasExt ? AFileName.substr(0, Dot) : AFileName;
    std::string Ext = HasExt ? AFileName.substr(Dot) : std::string();
    for (std::size_t I = 0; I < AImages.size(); ++I) {
      // Several images of a single-image format become numbered files: shots/img.png gives
      // shots/img000.png, shots/img001.png and so on.
      std::string Name = Stem + Format("%.3d", {static_cast<std::int32_t>(I)}) + Ext;
      if (!SaveFileReplacing(Name, AImages, static_cast<std::int32_t>(I))) return false;
    }
    return true;
  } catch (...) {
    RaiseImagingError("Error while saving images to file \"%s\" (file format: %s).", {AFileName, FirstExtension()});
  }
}

bool TImageFileFormat::SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  if (!FCanSave || !AreImagesValid(AImages)) return false;
  ImagingAssert(AStream != nullptr, "SaveToStream needs a stream");
  std::int64_t Start = AStream->Position();
  UseStreamIO();
  try {
    bool Ok = WithHandle(ActiveCallbacks.OpenWrite(AStream),
                         [&](TImageIOHandle H) { return SaveAllTo(H, AImages, AOnlyFirstLevel); });
    // Moves the position back but does not cut off bytes already written.
    if (!Ok) AStream->SetPosition(Start);
    return Ok;
  } catch (...) {
    AStream->SetPosition(Start);
    RaiseImagingError("Error while saving images to stream %p (file format: %s).", {Ptr(AStream), FirstExtension()});
  }
}

bool TImageFileFormat::SaveToMemory(void* AData, std::int32_t& ASize, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  if (!FCanSave || !AreImagesValid(AImages)) return false;
  const std::int32_t Room = ASize;
  TMemoryIORec Rec = MakeMemoryIORec(AData, AData ? ASize : 0);
  UseMemoryIO();
  try {
    bool Ok = WithHandle(ActiveCallbacks.OpenWrite(&Rec),
                         [&](TImageIOHandle H) { return SaveAllTo(H, AImages, AOnlyFirstLevel); });
    // Read after WithHandle, because closing can still write buffered bytes. It is set for a false
    // result too, but not after an exception.
    ASize = Rec.Position;
    return Ok;
  } catch (...) {
    RaiseImagingError("Error while saving images to memory %p (%d Bytes) (file format: %s).",
                      {Ptr(AData), Room, FirstExtension()});
  }
}

// ---- registry ----

void RegisterImageFileFormat(TImageFileFormatClass AClass) {
  ImagingAssert(AClass != nullptr, "RegisterImageFileFormat needs a class");
  auto& Library = ImagingLibrary();
  // AClass is a function that creates the codec. The library takes ownership and keeps codecs in
  // the order of registration; the same class registered twice is listed twice.
  auto Format = AClass();
  Library.FileFormats.push_back(std::move(Format));
}

void FreeImageFileFormats() { ImagingLibrary().FileFormats.clear(); }

// Returns the live list, not a copy, so codecs must not be registered or freed while a caller
// iterates over it.
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats() { return ImagingLibrary().FileFormats; }

}  // namespace Vexaris
