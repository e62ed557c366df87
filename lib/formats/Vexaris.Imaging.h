#pragma once
// The image library's operations on TImageData records, its option registry, rectangles and
// palettes, and TImageFileFormat, the base of the file codecs with their registry.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.IO.h"
#include "Vexaris.Imaging.Types.h"
#include "rtl/Format.h"

namespace Vexaris {

class TStream;

// ---- options ----
constexpr std::int32_t ImagingColorReductionMask = 128;
constexpr std::int32_t ImagingLoadOverrideFormat = 129;
constexpr std::int32_t ImagingSaveOverrideFormat = 130;
constexpr std::int32_t ImagingMipMapFilter = 131;
constexpr std::int32_t ImagingTargaRLE = 13;
constexpr std::int32_t ImagingDDSLoadedCubeMap = 14;
constexpr std::int32_t ImagingDDSLoadedVolume = 15;
constexpr std::int32_t ImagingDDSLoadedMipMapCount = 16;
constexpr std::int32_t ImagingDDSLoadedDepth = 17;
constexpr std::int32_t ImagingDDSSaveCubeMap = 18;
constexpr std::int32_t ImagingDDSSaveVolume = 19;
constexpr std::int32_t ImagingDDSSaveMipMapCount = 20;
constexpr std::int32_t ImagingDDSSaveDepth = 21;
constexpr std::int32_t InvalidOption = -2147483647;  // 0x80000001

// The library's own option variables (options are changed by writing the variable).
extern std::int32_t ColorReductionMask;
extern std::int32_t LoadOverrideFormat;
extern std::int32_t SaveOverrideFormat;
extern std::int32_t MipMapFilter;
// Format value 1 stands for this format.
extern TImageDataFormat DefaultImageFormat;

bool RegisterImageOption(std::int32_t AOptionId, std::int32_t* AVariable);
// Drops the registration when it still points at AVariable (an object going away).
void UnregisterImageOption(std::int32_t AOptionId, const std::int32_t* AVariable);
// The value of the variable registered last for the option (the process's own options, or the
// newest codec object of that format still alive: on several threads, possibly another thread's
// codec; a thread reads what its own codec loaded from that codec object).
std::int32_t GetImageOption(std::int32_t AOptionId);
std::size_t ImageOptionCount();
// Reads and sets a variable registered as an option, which GetImageOption and TOptionStack may
// read or set on another thread meanwhile.
inline std::int32_t LoadImageOption(const std::int32_t& AVariable) {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(AVariable)).load(std::memory_order_relaxed);
}
inline void StoreImageOption(std::int32_t& AVariable, std::int32_t AValue) {
  std::atomic_ref<std::int32_t>(AVariable).store(AValue, std::memory_order_relaxed);
}

// Saves and restores the values of all registered options, up to eight sets deep.
class TOptionStack {
public:
  bool Push();
  bool Pop();

private:
  std::vector<std::int32_t> FStack[8];
  std::int32_t FPosition = -1;
};

// ---- errors ----
// Raises EImagingError; inside a handler the handled exception's message is appended after
// "Exception Message: ".
[[noreturn]] void RaiseImagingError(const std::string& AMessage);
[[noreturn]] void RaiseImagingError(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs);
// Precondition of an operation (checked in every build).
void ImagingAssert(bool ACondition, const char* AWhat);

// ---- image operations ----
void ClearImageData(TImageData& AImage);
bool IsImageDataValid(const TImageData& AImage);
bool CreateImageData(std::int32_t AWidth, std::int32_t AHeight, TImageDataFormat AFormat, TImageData& AImage);
void ReleaseImageData(TImageData& AImage);
void ReleaseImages(TDynImageDataArray& AImages);
bool AreImagesValid(const TDynImageDataArray& AImages);
bool CloneImageData(const TImageData& ASource, TImageData& ATarget);
bool ConvertImageData(TImageData& AImage, TImageDataFormat AFormat);
bool FlipImageData(TImageData& AImage);
bool ResizeImageData(TImageData& AImage, std::int32_t ANewWidth, std::int32_t ANewHeight, TStretchFilter AFilter);
bool SwapImageChannels(TImageData& AImage, std::int32_t ASrcChannel, std::int32_t ADstChannel);
std::string DescribeImage(const TImageData& AImage);

std::int32_t ChooseInt(bool ACondition, std::int32_t ATrue, std::int32_t AFalse);
std::int32_t CountMipLevels(std::int32_t AWidth, std::int32_t AHeight);
std::int32_t CountVolumeLevels(std::int32_t ADepth, std::int32_t AMipCount);
void CopyPitchedRows(const void* ASource, void* ATarget, std::int32_t ABytesPerPixel, std::int32_t ARowCount,
                     std::int32_t AWidth, std::int32_t ASourcePitch);
bool AnyTopBitSet(std::int32_t ACount, const std::uint16_t* AValues);

// Owns one image for the length of a scope (exception safety inside the library and codecs).
struct TImageDataGuard {
  TImageData Image;
  TImageDataGuard() = default;
  ~TImageDataGuard() { ReleaseImageData(Image); }
  TImageDataGuard(const TImageDataGuard&) = delete;
  TImageDataGuard& operator=(const TImageDataGuard&) = delete;
  // Hands the image over; the guard is empty afterwards.
  TImageData Release() {
    TImageData R = Image;
    ClearImageData(Image);
    return R;
  }
};

// ---- rectangles ----
struct TClipRect {
  std::int32_t Left, Top, Right, Bottom;
};
bool CopyImageRect(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t AWidth,
                   std::int32_t AHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY);
bool StretchImageRect(const TImageData& ASrc, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                      std::int32_t SrcHeight, TImageData& ADst, std::int32_t DstX, std::int32_t DstY,
                      std::int32_t DstWidth, std::int32_t DstHeight, TStretchFilter AFilter);
void ClipCopyBounds(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t& AWidth, std::int32_t& AHeight,
                    std::int32_t& DstX, std::int32_t& DstY, std::int32_t SrcImageWidth, std::int32_t SrcImageHeight,
                    const TClipRect& ADstClip);
void ClipStretchBounds(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t& SrcWidth, std::int32_t& SrcHeight,
                       std::int32_t& DstX, std::int32_t& DstY, std::int32_t& DstWidth, std::int32_t& DstHeight,
                       std::int32_t SrcImageWidth, std::int32_t SrcImageHeight, const TClipRect& ADstClip);

// ---- palettes ----
std::int32_t FindPaletteColor(const TColor32Rec* APal, std::int32_t AEntries, std::uint32_t AColor);
void FillGrayPalette(TColor32Rec* APal, std::int32_t AEntries);
void SwapPaletteChannels(TColor32Rec* APal, std::int32_t AEntries, std::int32_t AChannel0, std::int32_t AChannel1);

// ---- file names ----
std::string GetFileExtension(const std::string& AFileName);
bool MatchFileMask(const std::string& ASubject, const std::string& AMask, bool ACaseSensitive);

// ---- file formats ----
// A codec object serves one load or save at a time (it keeps the range of the last save and its
// option values); threads that load or save at once use codec objects of their own.
class TImageFileFormat {
public:
  TImageFileFormat();
  virtual ~TImageFileFormat();
  TImageFileFormat(const TImageFileFormat&) = delete;
  TImageFileFormat& operator=(const TImageFileFormat&) = delete;

  bool LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool LoadFromMemory(void* AData, std::int32_t ASize, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToMemory(void* AData, std::int32_t& ASize, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed);
  bool TestFileName(const std::string& AFileName) const;

  virtual TImageFormats GetSupportedFormats() const { return FSupportedFormats; }
  virtual bool IsFormatSupported(const TImageData& AImage) const;
  virtual bool TestFormat(TImageIOHandle AHandle);
  virtual void CheckOptionsValidity() {}

  const std::vector<std::string>& Extensions() const { return FExtensions; }
  const std::vector<std::string>& Masks() const { return FMasks; }
  const std::string& Name() const { return FName; }
  bool CanLoad() const { return FCanLoad; }
  bool CanSave() const { return FCanSave; }
  bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
  TImageFormats SupportedFormats() const { return GetSupportedFormats(); }

protected:
  virtual bool DecodeImages(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
  virtual bool EncodeImages(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex);
  virtual void ConvertToCodecFormat(TImageData&, const TImageDataFormatInfo&) {}

  bool PrepareLoad(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
  bool PostLoadCheck(TDynImageDataArray& AImages, bool ALoadResult);
  bool PrepareSave(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t& AIndex);
  void AddMasks(const std::string& AMasks);
  // Registers one of this codec's option fields; the registration ends with the object.
  void RegisterOption(std::int32_t AOptionId, std::int32_t* AVariable);

  std::vector<std::string> FExtensions;
  std::vector<std::string> FMasks;
  std::string FName = "Unknown and unsupported format";
  bool FCanLoad = false;
  bool FCanSave = false;
  bool FIsMultiImageFormat = false;
  TImageFormats FSupportedFormats;
  std::int32_t FFirstIdx = 0;
  std::int32_t FLastIdx = 0;

private:
  std::string FirstExtension() const { return FExtensions.empty() ? std::string() : FExtensions.front(); }
  bool DoLoad(const void* ASource, TDynImageDataArray& AImages, bool AOnlyFirstLevel, const std::string& ANotValid,
              const std::string& AError);
  bool SaveOne(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex);
  bool SaveAllTo(TImageIOHandle AHandle, const TDynImageDataArray& AImages, bool AOnlyFirstLevel);
  bool SaveFileReplacing(const std::string& AFileName, const TDynImageDataArray& AImages, std::int32_t AIndex);
  std::vector<std::pair<std::int32_t, std::int32_t*>> FOptions;
};

using TImageFileFormatClass = std::unique_ptr<TImageFileFormat> (*)();
template <class T>
std::unique_ptr<TImageFileFormat> CreateImageFileFormat() {
  return std::make_unique<T>();
}
void RegisterImageFileFormat(TImageFileFormatClass AClass);
void FreeImageFileFormats();
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats();

}  // namespace Vexaris
