// Image operations, the option registry and the library's error reporting.
#include "Vexaris.Imaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Vexaris.Imaging.FormatsInternal.h"
#include "Vexaris.Imaging.Library.h"
#include "rtl/Text.h"

namespace Vexaris {

// These four globals are the storage behind the built-in options. The library keeps only their
// addresses, so a change made to a variable directly shows up at once in GetImageOption.
std::int32_t ColorReductionMask = 255;
std::int32_t LoadOverrideFormat = 0;
std::int32_t SaveOverrideFormat = 0;
std::int32_t MipMapFilter = 1;
// What the format value Default resolves to in CreateImageData and ConvertImageData. It must be an
// uncompressed format: FlipImageData and SwapImageChannels convert compressed images to it before
// touching pixels, and the recursive call in SwapImageChannels would never end on a compressed
// one.
TImageDataFormat DefaultImageFormat = TImageDataFormat::A8R8G8B8;

namespace {

const void* AsAddress(const void* P) { return P; }

// Throws instead of returning null, so callers use the result unchecked. A size of 0 is refused as
// well. The block comes from calloc because ReleaseImageData and ResizeImageData give it back with
// std::free.
void* ZeroAlloc(std::int64_t ASize) {
  if (ASize <= 0 || ASize > MaxImageDataSize) throw EImagingError("Image data size out of range");
  void* P = std::calloc(static_cast<std::size_t>(ASize), 1);
  if (!P) throw EOutOfMemory("Out of memory");
  return P;
}

// The message of the exception being handled, if any.
std::string HandledMessage() {
  // Null when no exception is being handled, which gives the empty string that RaiseImagingError
  // takes as "nothing to append".
  auto Current = std::current_exception();
  if (!Current) return {};
  try {
    // An exception_ptr does not expose its message, so the exception is thrown again here and
    // caught by type to reach what().
    std::rethrow_exception(Current);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// The lookup result is dereferenced unchecked, so the image must already have passed
// IsImageDataValid.
const TImageDataFormatInfo& InfoOf(const TImageData& AImage) { return *FindFormatInfo(AImage.Format); }

}  // namespace

// ---- library state ----

TImagingLibrary::TImagingLibrary() {
  // The slots are filled directly rather than through RegisterImageOption, which would call
  // ImagingLibrary() again while its static instance is still being constructed. Each variable
  // also goes into Registrations, so that it is there to fall back to when a later registration of
  // the same id is removed.
  Options.assign(256, nullptr);
  Options[ImagingColorReductionMask] = &ColorReductionMask;
  Options[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
  Options[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
  Options[ImagingMipMapFilter] = &MipMapFilter;
  for (std::int32_t Id : {ImagingColorReductionMask, ImagingLoadOverrideFormat, ImagingSaveOverrideFormat, ImagingMipMapFilter})
    Registrations[Id].push_back(Options[static_cast<std::size_t>(Id)]);
}

TImagingLibrary::~TImagingLibrary() {
  // Codecs unregister their options while the option array still exists.
  FileFormats.clear();
  Options.clear();
}

// The instance is built on the first call, so code that runs during static initialisation can
// register options without depending on the order in which source files are initialised.
TImagingLibrary& ImagingLibrary() {
  static TImagingLibrary Instance;
  return Instance;
}

// ---- options ----

bool RegisterImageOption(std::int32_t AOptionId, std::int32_t* AVariable) {
  // A null variable is a broken precondition and throws, while a negative id is merely refused
  // with false.
  ImagingAssert(AVariable != nullptr, "RegisterImageOption needs a variable");
  if (AOptionId < 0) return false;
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  auto& Options = Library.Options;
  // Grows with 256 slots to spare: id 300 in a table of 256 gives 556 slots, the new ones null.
  // The comparison is >= because an id equal to the size is already out of range.
  if (static_cast<std::size_t>(AOptionId) >= Options.size()) Options.resize(static_cast<std::size_t>(AOptionId) + 256);
  Options[static_cast<std::size_t>(AOptionId)] = AVariable;
  auto& Earlier = Library.Registrations[AOptionId];
  // Removing the variable first keeps it in the list only once and moves it to the back, where
  // UnregisterImageOption looks for the latest registration.
  std::erase(Earlier, AVariable);
  Earlier.push_back(AVariable);
  return true;
}

// With A and then B registered under one id, removing A leaves the slot on B, and removing B
// instead puts it back on A. An unknown id or variable changes nothing. The library keeps raw
// pointers, so a variable has to be unregistered before it goes away.
void UnregisterImageOption(std::int32_t AOptionId, const std::int32_t* AVariable) {
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  auto Found = Library.Registrations.find(AOptionId);
  if (Found == Library.Registrations.end()) return;
  std::erase(Found->second, AVariable);
  // The option falls back to the latest registration that still exists.
  auto& Options = Library.Options;
  if (static_cast<std::size_t>(AOptionId) < Options.size() && Options[static_cast<std::size_t>(AOptionId)] == AVariable)
    Options[static_cast<std::size_t>(AOptionId)] = Found->second.empty() ? nullptr : Found->second.back();
}

// Yields InvalidOption for a negative id, an id past the table and a slot without a variable. The
// value is read under the lock, so the variable cannot be unregistered between the check and the
// read.
std::int32_t GetImageOption(std::int32_t AOptionId) {
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  auto& Options = Library.Options;
  if (AOptionId < 0 || static_cast<std::size_t>(AOptionId) >= Options.size() ||
      !Options[static_cast<std::size_t>(AOptionId)])
    return InvalidOption;
  return LoadImageOption(*Options[static_cast<std::size_t>(AOptionId)]);
}

// Counts the slots of the table, including those that have no variable.
std::size_t ImageOptionCount() {
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  return Library.Options.size();
}

bool TOptionStack::Push() {
  // FPosition is the index of the newest saved set, so the last push that succeeds fills index 7.
  // A refused push saves nothing and must not be paired with a Pop.
  if (FPosition > 6) return false;
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  ++FPosition;
  auto& Options = Library.Options;
  auto& Set = FStack[FPosition];
  // One value per slot, so that index and option id stay the same; slots without a variable keep
  // 0.
  Set.assign(Options.size(), 0);
  for (std::size_t I = 0; I < Options.size(); ++I)
    if (Options[I]) Set[I] = LoadImageOption(*Options[I]);
  return true;
}

bool TOptionStack::Pop() {
  // A negative position means no set is saved.
  if (FPosition < 0) return false;
  auto& Library = ImagingLibrary();
  std::lock_guard Guard(Library.OptionsLock);
  auto& Options = Library.Options;
  auto& Set = FStack[FPosition];
  Options.resize(Set.size(), nullptr);
  // Values are written to the variable that holds the slot now, which need not be the one they
  // were read from. A slot that has been emptied since Push is skipped.
  for (std::size_t I = 0; I < Set.size(); ++I)
    if (Options[I]) StoreImageOption(*Options[I], Set[I]);
  --FPosition;
  return true;
}

// ---- errors ----

void RaiseImagingError(const std::string& AMessage) {
  // Called from a catch block, this picks up the exception being handled, so the new error reads
  // like "Error while creating image data ... Exception Message: Image is too large". Whatever the
  // type of the first exception, what leaves here is an EImagingError.
  std::string Inner = HandledMessage();
  if (!Inner.empty()) throw EImagingError(AMessage + " Exception Message: " + Inner);
  throw EImagingError(AMessage);
}

void RaiseImagingError(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs) {
  RaiseImagingError(Format(AFormat, AArgs));
}

// The operations below that have a try block check their arguments before it, so a broken
// precondition reaches the direct caller as EImagingAssertion and is not rewrapped as
// EImagingError.
void ImagingAssert(bool ACondition, const char* AWhat) {
  if (!ACondition) throw EImagingAssertion(std::string("Assertion failed: ") + AWhat);
}

// ---- image operations ----

void ClearImageData(TImageData& AImage) { AImage = TImageData{}; }

// The stored size must equal exactly what the format computes for the current sides. Changing
// Width, Height or Format alone can therefore make an image invalid, and ReleaseImageData then no
// longer frees its memory.
bool IsImageDataValid(const TImageData& AImage) {
  auto Info = FindFormatInfo(AImage.Format);
  if (!Info || !Info->DataSizeFunc) return false;
  if (AImage.Width < 1 || AImage.Height < 1 || !AImage.Bits) return false;
  if (Info->PaletteSize > 0 && !AImage.Palette) return false;
  return AImage.Size == Info->DataSizeFunc(AImage.Format, AImage.Width, AImage.Height);
}

bool CreateImageData(std::int32_t AWidth, std::int32_t AHeight, TImageDataFormat AFormat, TImageData& AImage) {
  ImagingAssert(AWidth >= 1 && AHeight >= 1, "CreateImageData needs a width and height of at least 1");
  ImagingAssert(IsFormatValid(AFormat), "CreateImageData needs a valid format");
  // The record is read before it is filled, so it must be initialised; a valid image in it is
  // freed here.
  ReleaseImageData(AImage);
  try {
    AImage.Width = AWidth;
    AImage.Height = AHeight;
    AImage.Format = AFormat == TImageDataFormat::Default ? DefaultImageFormat : AFormat;
    auto Info = FindFormatInfo(AImage.Format);
    if (!Info) {
      ClearImageData(AImage);
      return false;
    }
    // May change the sides for the format, so the size is computed from the adjusted fields, and
    // the caller should read Width and Height back instead of relying on what it asked for.
    Info->AdjustSizeFunc(AImage.Format, AImage.Width, AImage.Height);
    std::int64_t Size = Info->DataSizeFunc(AImage.Format, AImage.Width, AImage.Height);
    if (Size == 0) {
      ClearImageData(AImage);
      return false;
    }
    // Caught by the handler below, which adds the requested width, height and format to the
    // message.
    if (Size < 0 || Size > MaxImageDataSize) throw EImagingError("Image is too large");
    AImage.Size = static_cast<std::int32_t>(Size);
    AImage.Bits = ZeroAlloc(Size);
    // Four bytes per TColor32Rec: 256 entries take 1024 bytes.
    if (Info->PaletteSize > 0) AImage.Palette = static_cast<TColor32Rec*>(ZeroAlloc(Info->PaletteSize * 4));
    return IsImageDataValid(AImage);
  } catch (...) {
    ReleaseImageData(AImage);
    RaiseImagingError("Error while creating image data with params: Width=%d Height=%d Format=%s.",
                      {AWidth, AHeight, GetFormatName(AFormat)});
  }
}

void ReleaseImageData(TImageData& AImage) {
  // Only a record that passes the check has its memory freed; any other is just zeroed. As copies
  // of a record share the memory, only one of them may be released.
  if (IsImageDataValid(AImage)) {
    std::free(AImage.Bits);
    std::free(AImage.Palette);
  }
  ClearImageData(AImage);
}

void ReleaseImages(TDynImageDataArray& AImages) {
  for (auto& Image : AImages) ReleaseImageData(Image);
  AImages.clear();
}

bool AreImagesValid(const TDynImageDataArray& AImages) {
  // The explicit test is needed because all_of is true for an empty range.
  if (AImages.empty()) return false;
  return std::all_of(AImages.begin(), AImages.end(), [](const TImageData& I) { return IsImageDataValid(I); });
}

bool CloneImageData(const TImageData& ASource, TImageData& ATarget) {
  if (!IsImageDataValid(ASource)) return false;
  try {
    // A target that shares the source's pixels is only cleared, since releasing it would free the
    // memory about to be copied.
    if (IsImageDataValid(ATarget) && ATarget.Bits != ASource.Bits)
      ReleaseImageData(ATarget);
    else
      ClearImageData(ATarget);
    TImageDataGuard Copy;
    Copy.Image.Width = ASource.Width;
    Copy.Image.Height = ASource.Height;
    Copy.Image.Format = ASource.Format;
    Copy.Image.Size = ASource.Size;
    const auto& Info = InfoOf(ASource);
    if (Info.PaletteSize > 0) {
      Copy.Image.Palette = static_cast<TColor32Rec*>(ZeroAlloc(Info.PaletteSize * 4));
      std::memcpy(Copy.Image.Palette, ASource.Palette, static_cast<std::size_t>(Info.PaletteSize) * 4);
    }
    Copy.Image.Bits = ZeroAlloc(ASource.Size);
    std::memcpy(Copy.Image.Bits, ASource.Bits, static_cast<std::size_t>(ASource.Size));
    ATarget = Copy.Release();
    return true;
  } catch (...) {
    RaiseImagingError("Error while cloning image. %s", {DescribeImage(ASource)});
  }
}

bool ConvertImageData(TImageData& AImage, TImageDataFormat AFormat) {
  ImagingAssert(IsFormatValid(AFormat), "ConvertImageData needs a valid format");
  if (!IsImageDataValid(AImage)) return false;
  if (AFormat == TImageDataFormat::Default) AFormat = DefaultImageFormat;
  const TImageDataFormatInfo* Src = FindFormatInfo(AImage.Format);
  const TImageDataFormatInfo* Dst = FindFormatInfo(AFormat);
  if (Src == Dst || Src->Format == Dst->Format) return true;
  try {
    // Formats that are each other's red/blue twin are converted in place, without a second buffer.
    // The format changes only after the swap, because SwapImageChannels reads the pixels by the
    // layout of the current one.
    if (Src->SwappedRBFormat == Dst->Format && Dst->SwappedRBFormat == Src->Format) {
      bool Result = SwapImageChannels(AImage, 2, 0);
      AImage.Format = Dst->Format;
      return Result;
    }
    if (Src->IsCompressed || Dst->IsCompressed) {
      ConvertCompressed(AImage, Src, Dst);
      return true;
    }
    // Multiplied in 64 bits, so that ZeroAlloc sees the true size and can refuse one beyond the
    // 32-bit Size field.
    std::int64_t Size = std::int64_t(AImage.Width) * AImage.Height * Dst->BytesPerPixel;
    TImageDataGuard Target;
    Target.Image.Bits = ZeroAlloc(Size);
    if (Dst->PaletteSize > 0) Target.Image.Palette = static_cast<TColor32Rec*>(ZeroAlloc(Dst->PaletteSize * 4));
    Target.Image.Width = AImage.Width;
    Target.Image.Height = AImage.Height;
    Target.Image.Format = Dst->Format;
    Target.Image.Size = static_cast<std::int32_t>(Size);
    ChooseConverter(Src, Dst)(AImage.Width * AImage.Height, static_cast<const std::uint8_t*>(AImage.Bits),
                              static_cast<std::uint8_t*>(Target.Image.Bits), Src, Dst, AImage.Palette,
                              Target.Image.Palette);
    // Released only after the converter has read the old pixels and palette. If an earlier step
    // throws, the image is still whole and DescribeImage can report it.
    ReleaseImageData(AImage);
    AImage = Target.Release();
    return true;
  } catch (...) {
    RaiseImagingError("Error while converting image to format \"%s\". %s", {GetFormatName(AFormat), DescribeImage(AImage)});
  }
}

bool FlipImageData(TImageData& AImage) {
  if (!IsImageDataValid(AImage)) return false;
  try {
    TImageDataFormat Old = AImage.Format;
    bool Compressed = FindFormatInfo(Old)->IsCompressed;
    // Rows of a compressed image cannot be exchanged as plain byte runs, so it is flipped in the
    // default format and converted back. The row size is taken afterwards, from the new format.
    if (Compressed) ConvertImageData(AImage, TImageDataFormat::Default);
    const std::size_t Row = static_cast<std::size_t>(AImage.Width) * static_cast<std::size_t>(InfoOf(AImage).BytesPerPixel);
    std::vector<std::uint8_t> Temp(Row);
    auto Bits = static_cast<std::uint8_t*>(AImage.Bits);
    // Half the height is enough, as each step moves two rows. With height 5, rows 0 and 4, then 1
    // and 3 are exchanged and row 2 stays.
    for (std::int32_t I = 0; I < AImage.Height / 2; ++I) {
      std::uint8_t* A = Bits + Row * static_cast<std::size_t>(I);
      std::uint8_t* B = Bits + Row * static_cast<std::size_t>(AImage.Height - 1 - I);
      std::memcpy(Temp.data(), A, Row);
      std::memcpy(A, B, Row);
      std::memcpy(B, Temp.data(), Row);
    }
    if (Compressed) ConvertImageData(AImage, Old);
    return true;
  } catch (...) {
    RaiseImagingError("Error while flipping image. %s", {DescribeImage(AImage)});
  }
}

bool ResizeImageData(TImageData& AImage, std::int32_t ANewWidth, std::int32_t ANewHeight, TStretchFilter AFilter) {
  ImagingAssert(ANewWidth >= 1 && ANewHeight >= 1, "ResizeImageData needs a width and height of at least 1");
  // An image that already has the requested size also gives false, so false does not always mean
  // failure.
  if (!IsImageDataValid(AImage) || (AImage.Width == ANewWidth && AImage.Height == ANewHeight)) return false;
  try {
    TImageDataGuard Target;
    CreateImageData(ANewWidth, ANewHeight, AImage.Format, Target.Image);
    StretchImageRect(AImage, 0, 0, AImage.Width, AImage.Height, Target.Image, 0, 0, Target.Image.Width,
                     Target.Image.Height, AFilter);
    TImageData New = Target.Release();
    // From here on nothing throws, so the old memory can go. The old palette moves to the new
    // image in place of the blank one made by CreateImageData.
    std::free(AImage.Bits);
    if (AImage.Palette) {
      std::free(New.Palette);
      New.Palette = AImage.Palette;
    }
    AImage = New;
    return true;
  } catch (...) {
    RaiseImagingError("Error while resizing image.  %s", {DescribeImage(AImage)});
  }
}

// Channels are numbered in memory order: 0 is blue, 1 green, 2 red and 3 alpha.
bool SwapImageChannels(TImageData& AImage, std::int32_t ASrcChannel, std::int32_t ADstChannel) {
  ImagingAssert(ASrcChannel >= 0 && ASrcChannel <= 3 && ADstChannel >= 0 && ADstChannel <= 3,
                "SwapImageChannels needs channels 0 to 3");
  if (!IsImageDataValid(AImage) || ASrcChannel == ADstChannel) return false;
  try {
    const TImageDataFormatInfo* Info = FindFormatInfo(AImage.Format);
    const std::int32_t Count = AImage.Width * AImage.Height;
    const std::int32_t Bpp = Info->BytesPerPixel;
    auto Bits = static_cast<std::uint8_t*>(AImage.Bits);
    // Here a channel number is also a byte offset within the pixel. Channel 3 is kept out because
    // R8G8B8 has three bytes, and offset 3 would be the blue of the next pixel.
    if ((Info->Format == TImageDataFormat::R8G8B8 || Info->Format == TImageDataFormat::A8R8G8B8) && ASrcChannel != 3 &&
        ADstChannel != 3) {
      for (std::int32_t I = 0; I < Count; ++I) std::swap(Bits[I * Bpp + ASrcChannel], Bits[I * Bpp + ADstChannel]);
    } else if (Info->IsIndexed) {
      // Changing the palette recolours every pixel, so the indices stay as they are.
      SwapPaletteChannels(AImage.Palette, Info->PaletteSize, ASrcChannel, ADstChannel);
    } else if (Info->IsCompressed) {
      TImageDataFormat Old = AImage.Format;
      ConvertImageData(AImage, TImageDataFormat::Default);
      SwapImageChannels(AImage, ASrcChannel, ADstChannel);
      ConvertImageData(AImage, Old);
    } else if (Info->IsFloat) {
      for (std::int32_t I = 0; I < Count; ++I) {
        TColorFPRec C = ReadFloatPixel(Bits + I * Bpp, Info);
        std::swap(C.Channels[ASrcChannel], C.Channels[ADstChannel]);
        WriteFloatPixel(Bits + I * Bpp, Info, C);
      }
    } else if (Info->IsGray) {
      // Only gray and alpha of a gray format with alpha can be exchanged.
      if (Info->HasAlpha && (ASrcChannel == 3 || ADstChannel == 3)) {
        // Gray travels in the top 16 bits of a 64-bit value, hence the shifts by 48: an alpha of
        // 0xFFFF becomes gray 0xFFFF000000000000. The lower 48 bits of the old gray are dropped
        // when it becomes alpha.
        for (std::int32_t I = 0; I < Count; ++I) {
          std::uint64_t G;
          std::uint16_t A;
          ReadGray64(Bits + I * Bpp, Info, G, A);
          WriteGray64(Bits + I * Bpp, Info, std::uint64_t(A) << 48, static_cast<std::uint16_t>(G >> 48));
        }
      }
    } else {
      for (std::int32_t I = 0; I < Count; ++I) {
        TColor64Rec C = ReadColor64(Bits + I * Bpp, Info);
        // TColor64Rec has no channel array, so this table maps channel numbers to its fields.
        std::uint16_t* Ch[4] = {&C.B, &C.G, &C.R, &C.A};
        std::swap(*Ch[ASrcChannel], *Ch[ADstChannel]);
        WriteColor64(Bits + I * Bpp, Info, C);
      }
    }
    return true;
  } catch (...) {
    RaiseImagingError("Error while swapping channels of image. %s", {DescribeImage(AImage)});
  }
}

std::string DescribeImage(const TImageData& AImage) {
  // An invalid image yields this text rather than an exception, so the catch blocks above can call
  // it whatever state the image is in.
  if (!IsImageDataValid(AImage))
    return Format("Access violation encountered when getting info on image at address %p.", {AsAddress(&AImage)});
  // Above 8192 bytes the size is shown in whole KiB, rounded down: 10000 bytes read as 9 KiB, 8192
  // still as 8192 B.
  bool Kib = AImage.Size > 8192;
  double Size = Kib ? double(AImage.Size / 1024) : double(AImage.Size);
  return Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                {AsAddress(&AImage), AImage.Width, AImage.Height, GetFormatName(AImage.Format), Size,
                 std::string(Kib ? "KiB" : "B"), AsAddress(AImage.Bits), AsAddress(AImage.Palette)});
}

// Unlike with the ?: operator, both values are evaluated before the choice is made.
std::int32_t ChooseInt(bool ACondition, std::int32_t ATrue, std::int32_t AFalse) { return ACondition ? ATrue : AFalse; }

std::int32_t CountMipLevels(std::int32_t AWidth, std::int32_t AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return 0;
  std::int32_t Count = 1;
  // Each side halves, rounding down, but stops at 1, until both are 1. 8x2 goes through 4x1 and
  // 2x1 to 1x1, which makes 4 levels.
  while (AWidth > 1 || AHeight > 1) {
    AWidth = std::max(AWidth / 2, 1);
    AHeight = std::max(AHeight / 2, 1);
    ++Count;
  }
  return Count;
}

std::int32_t CountVolumeLevels(std::int32_t ADepth, std::int32_t AMipCount) {
  std::int64_t Result = ADepth;
  // Adds up the slices of all levels, each with at least one: depth 5 with 3 levels gives 5 + 2 +
  // 1 = 8. The test on K avoids shifting a 32-bit value by its full width or more, and the 64-bit
  // sum is capped on return.
  for (std::int32_t K = 1; K < AMipCount; ++K) Result += std::max(K < 31 ? ADepth >> K : 0, 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>(Result, 0x7FFFFFFF));
}

void CopyPitchedRows(const void* ASource, void* ATarget, std::int32_t ABytesPerPixel, std::int32_t ARowCount,
                     std::int32_t AWidth, std::int32_t ASourcePitch) {
  // Target rows are packed without gaps while source rows start ASourcePitch bytes apart. Width 3
  // at 4 bytes per pixel with a pitch of 16 copies 12 bytes and skips 4 per row.
  const std::size_t Row = static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(ABytesPerPixel);
  for (std::int32_t K = 0; K < ARowCount; ++K)
    std::memcpy(static_cast<std::uint8_t*>(ATarget) + Row * static_cast<std::size_t>(K),
                static_cast<const std::uint8_t*>(ASource) + static_cast<std::size_t>(ASourcePitch) * static_cast<std::size_t>(K),
                Row);
}

bool AnyTopBitSet(std::int32_t ACount, const std::uint16_t* AValues) {
  for (std::int32_t I = 0; I < ACount; ++I)
    if (AValues[I] & 0x8000) return true;
  return false;
}

// ---- palettes ----

std::int32_t FindPaletteColor(const TColor32Rec* APal, std::int32_t AEntries, std::uint32_t AColor) {
  ImagingAssert(APal != nullptr, "FindPaletteColor needs a palette");
  try {
    TColor32Rec C;
    C.Color = AColor;
    // An exact match wins at once, at its lowest index; only without one are distances compared.
    for (std::int32_t I = 0; I < AEntries; ++I)
      if (APal[I].Color == AColor) return I;
    // 1020 is 4 * 255, the largest possible sum of channel differences. As only a smaller distance
    // counts, ties go to the lower index, and the result is -1 for an empty palette or when every
    // entry is 1020 away.
    std::int32_t Best = 1020, Result = -1;
    for (std::int32_t I = 0; I < AEntries; ++I) {
      std::int32_t D = std::abs(APal[I].R - C.R) + std::abs(APal[I].G - C.G) + std::abs(APal[I].B - C.B) +
                       std::abs(APal[I].A - C.A);
      if (D < Best) {
        Best = D;
        Result = I;
      }
    }
    return Result;
  } catch (...) {
    RaiseImagingError("Error while finding color in palette @%p with %d entries.", {AsAddress(APal), AEntries});
  }
}

void FillGrayPalette(TColor32Rec* APal, std::int32_t AEntries) {
  ImagingAssert(APal != nullptr, "FillGrayPalette needs a palette");
  for (std::int32_t I = 0; I < AEntries; ++I) {
    // The index is cut to a byte, so the ramp starts again at 0 from entry 256.
    APal[I].B = APal[I].G = APal[I].R = static_cast<std::uint8_t>(I);
    APal[I].A = 255;
  }
}

void SwapPaletteChannels(TColor32Rec* APal, std::int32_t AEntries, std::int32_t AChannel0, std::int32_t AChannel1) {
  ImagingAssert(APal != nullptr, "SwapPaletteChannels needs a palette");
  ImagingAssert(AChannel0 >= 0 && AChannel0 <= 3 && AChannel1 >= 0 && AChannel1 <= 3,
                "SwapPaletteChannels needs channels 0 to 3");
  for (std::int32_t I = 0; I < AEntries; ++I) std::swap(APal[I].Channels[AChannel0], APal[I].Channels[AChannel1]);
}

// ---- file names ----

std::string GetFileExtension(const std::string& AFileName) {
  auto Dot = AFileName.rfind('.');
  // Only the part after the last dot counts, without the dot: "a.tar.gz" gives "gz". A name
  // without a dot, or ending in one, gives an empty string.
  return Dot == std::string::npos ? std::string() : AFileName.substr(Dot + 1);
}

namespace {

bool SameChar(char A, char B, bool ACaseSensitive) {
  if (ACaseSensitive) return A == B;
  return LowerChar(A) == LowerChar(B);
}

bool MatchFrom(const std::string& S, std::size_t J, const std::string& M, std::size_t I, bool ACaseSensitive) {
  while (I < M.size() && J < S.size()) {
    if (M[I] == '*') {
      while (I < M.size() && M[I] == '*') ++I;
      // A star at the end of the mask accepts whatever is left of the subject.
      if (I >= M.size()) return true;
      // Tries the rest of the mask at each remaining position. For "*.tga" and "a.tga", position 0
      // fails on the dot and position 1 matches to the end.
      for (; J < S.size(); ++J)
        if (MatchFrom(S, J, M, I, ACaseSensitive)) return true;
      return false;
    }
    if (M[I] != '?' && !SameChar(M[I], S[J], ACaseSensitive)) return false;
    ++I;
    ++J;
  }
  while (I < M.size() && (M[I] == '*' || M[I] == '?')) ++I;
  return I >= M.size() && J >= S.size();
}

}  // namespace

bool MatchFileMask(const std::string& ASubject, const std::string& AMask, bool ACaseSensitive) {
  // MatchFrom would accept an empty mask only for an empty subject; here it means no filter.
  if (AMask.empty()) return true;
  return MatchFrom(ASubject, 0, AMask, 0, ACaseSensitive);
}

}  // namespace Vexaris
