/*
 * Loads and saves DDS surfaces by turning the 128-byte header into a pixel format and an ordered
 * list of subimages: mip levels, cube faces or volume slices. On load, the header is decoded,
 * PixelFormatOf picks the format and says whether red and blue must be exchanged, the counts go
 * into the FLoaded options, and the declared sizes are checked against limits and file length
 * before pixels are allocated. On save, the FSave options and the first image decide the header,
 * and later images are fitted to it. Both directions take each subimage's size from SubImageSize,
 * so the order it assumes is the order in the file.
 */
#include "Vexaris.Imaging.DDS.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "Vexaris.Imaging.CodecIO.h"
#include "ui/ImageReadLimits.h"

namespace Vexaris {

namespace {

using F = TImageDataFormat;

constexpr std::uint32_t DDSMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t DDSD_PITCH = 0x8, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr std::uint32_t DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000, DDSCAPS2_FACES = 0xFC00;

// Puts the first character in the lowest byte, as Decode does with file bytes, so "DXT1" gives
// 0x31545844 and compares directly with a header word. The casts to uint8_t keep a char above 0x7F
// from sign-extending into the higher bytes.
constexpr std::uint32_t FourCC(const char (&S)[5]) {
  return std::uint32_t(std::uint8_t(S[0])) | (std::uint32_t(std::uint8_t(S[1])) << 8) |
         (std::uint32_t(std::uint8_t(S[2])) << 16) | (std::uint32_t(std::uint8_t(S[3])) << 24);
}

// The header as 32 little-endian words (word 0 is the magic).
struct TDDSHeader {
  // Starts as zeros, so words that EncodeImages does not set are written as 0.
  std::uint32_t W[32] = {};
  std::uint32_t& Magic() { return W[0]; }
  std::uint32_t& Flags() { return W[2]; }
  std::uint32_t& Height() { return W[3]; }
  std::uint32_t& Width() { return W[4]; }
  std::uint32_t& PitchOrLinearSize() { return W[5]; }
  std::uint32_t& Depth() { return W[6]; }
  std::uint32_t& MipMapCount() { return W[7]; }
  std::uint32_t& PFFlags() { return W[20]; }
  std::uint32_t& PFFourCC() { return W[21]; }
  std::uint32_t& BitCount() { return W[22]; }
  std::uint32_t& RMask() { return W[23]; }
  std::uint32_t& GMask() { return W[24]; }
  std::uint32_t& BMask() { return W[25]; }
  std::uint32_t& AMask() { return W[26]; }
  std::uint32_t& Caps1() { return W[27]; }
  std::uint32_t& Caps2() { return W[28]; }

  // Needs 128 readable bytes. Building each word by shifts gives the same result whatever the byte
  // order of the machine.
  void Decode(const std::uint8_t* ABytes) {
    for (int I = 0; I < 32; ++I)
      W[I] = std::uint32_t(ABytes[4 * I]) | (std::uint32_t(ABytes[4 * I + 1]) << 8) |
             (std::uint32_t(ABytes[4 * I + 2]) << 16) | (std::uint32_t(ABytes[4 * I + 3]) << 24);
  }
  void Encode(std::uint8_t* ABytes) const {
    for (int I = 0; I < 32; ++I)
      for (int K = 0; K < 4; ++K) ABytes[4 * I + K] = static_cast<std::uint8_t>(W[I] >> (8 * K));
  }
};

// One header code and the library format it stands for. The code is the whole 32-bit word, either
// a plain number or four characters.
struct TFourCCFormat {
  std::uint32_t Code;
  F Format;
};
// Searched by code on load and by format on save. Each code and each format appears once, so a
// saved format is read back as itself.
const TFourCCFormat FourCCFormats[] = {
    {36, F::A16B16G16R16},        {111, F::R16F},          {113, F::A16B16G16R16F}, {114, F::R32F},
    {116, F::A32B32G32R32F},      {FourCC("DXT1"), F::DXT1}, {FourCC("DXT3"), F::DXT3}, {FourCC("DXT5"), F::DXT5},
    {FourCC("ATI1"), F::ATI1N}, {FourCC("ATI2"), F::ATI2N},
};

// All four masks must be equal, the alpha mask included. A format without a packed layout never
// matches, and AFormat must be one FindFormatInfo knows, because its result is used at once.
bool MasksMatch(TDDSHeader& H, F AFormat) {
  const TPackedPixelLayout* L = FindFormatInfo(AFormat)->Layout;
  return L && L->AMask == H.AMask() && L->RMask == H.RMask() && L->GMask == H.GMask() && L->BMask == H.BMask();
}

// Tries every candidate and lets a later match replace an earlier one, so the order of the list
// decides if two layouts fit. Gives Unknown when none does.
F LastMatch(TDDSHeader& H, std::initializer_list<F> ACandidates) {
  F Result = F::Unknown;
  for (F C : ACandidates)
    if (MasksMatch(H, C)) Result = C;
  return Result;
}

// 8-bit channels in the usual (0xFF0000 red) or exchanged (0xFF red) order; anything else, such
// as 10-bit channels, is another format.
bool ByteMasks(TDDSHeader& H, bool& ASwapped) {
  // The alpha mask is not examined here; callers that care test it themselves. ASwapped is written
  // only on success, so it keeps the caller's value otherwise.
  if (H.RMask() == 0xFF0000 && H.GMask() == 0xFF00 && H.BMask() == 0xFF) {
    ASwapped = false;
    return true;
  }
  if (H.RMask() == 0xFF && H.GMask() == 0xFF00 && H.BMask() == 0xFF0000) {
    ASwapped = true;
    return true;
  }
  return false;
}

// What an unrecognised pixel format is, for the error: the FourCC as text where it is printable.
std::string DescribePixelFormat(TDDSHeader& H) {
  if (H.PFFlags() & DDPF_FOURCC) {
    // These four characters are printable and would pass the loop below, so this case has to come
    // first to get its own wording.
    if (H.PFFourCC() == FourCC("DX10")) return "DX10 extended header";
    std::string Code;
    for (int K = 0; K < 4; ++K) {
      const auto C = static_cast<char>(H.PFFourCC() >> (8 * K));
      // One unprintable byte abandons the text and reports the whole word as a number: 112 is 'p'
      // followed by zero bytes, so it becomes "FourCC 112". Bytes from 0x80 up fail the test
      // whether char is signed or not.
      if (C < 0x20 || C > 0x7E) return Format("FourCC %d", {static_cast<std::int32_t>(H.PFFourCC())});
      Code += C;
    }
    return "FourCC \"" + Code + "\"";
  }
  return Format("flags 0x%x, %d bits, masks R 0x%x G 0x%x B 0x%x A 0x%x",
                {H.PFFlags(), H.BitCount(), H.RMask(), H.GMask(), H.BMask(), H.AMask()});
}

// Tests the kind flags in a fixed order, and the first one set decides: a FourCC that is not in
// the table gives Unknown even if usable masks are present. ASwapRB tells DecodeImages to exchange
// red and blue after reading, since the chosen format stores them the other way round.
F PixelFormatOf(TDDSHeader& H, bool& ASwapRB) {
  ASwapRB = false;
  const std::uint32_t Flags = H.PFFlags(), Bits = H.BitCount();
  const bool Alpha = Flags & DDPF_ALPHAPIXELS;
  if (Flags & DDPF_FOURCC) {
    for (const auto& E : FourCCFormats)
      if (E.Code == H.PFFourCC()) return E.Format;
    return F::Unknown;
  }
  if (Flags & DDPF_RGB) {
    if (Alpha) {
      if (Bits == 16) return LastMatch(H, {F::A4R4G4B4, F::A1R5G5B5});
      if (Bits == 32) return H.AMask() == 0xFF000000u && ByteMasks(H, ASwapRB) ? F::A8R8G8B8 : F::Unknown;
      return F::Unknown;
    }
    switch (Bits) {
      case 8: return MasksMatch(H, F::R3G3B2) ? F::R3G3B2 : F::Unknown;
      // The alpha mask is compared here too, although the header does not flag alpha.
      case 16: return LastMatch(H, {F::X4R4G4B4, F::X1R5G5B5, F::R5G6B5});
      // Masks of 0 (some writers leave them out) mean the usual order.
      case 24:
        if (H.RMask() == 0 && H.GMask() == 0 && H.BMask() == 0) return F::R8G8B8;
        return ByteMasks(H, ASwapRB) ? F::R8G8B8 : F::Unknown;
      // Without the alpha flag the fourth byte is treated as unused, whatever the alpha mask says.
      case 32: return ByteMasks(H, ASwapRB) ? F::X8R8G8B8 : F::Unknown;
      default: return F::Unknown;
    }
  }
  // Luminance is chosen by bit count and alpha flag alone; the masks are ignored.
  if (Flags & DDPF_LUMINANCE) {
    if (Alpha) return Bits == 16 ? F::A8Gray8 : F::Unknown;
    return Bits == 8 ? F::Gray8 : (Bits == 16 ? F::Gray16 : F::Unknown);
  }
  // Bump-map data has no format of its own here, so it is loaded into a colour or grey format with
  // the same bytes per pixel. The 32-bit forms are marked for a red and blue exchange.
  if (Flags & DDPF_BUMPLUMINANCE) {
    if (Bits == 32 && H.BMask() == 0x00FF0000) {
      ASwapRB = true;
      return F::X8R8G8B8;
    }
    return F::Unknown;
  }
  if (Flags & DDPF_BUMPDUDV) {
    if (Bits == 16) return F::A8Gray8;
    if (Bits == 32 && H.AMask() == 0xFF000000u) {
      ASwapRB = true;
      return F::A8R8G8B8;
    }
    if (Bits == 64) return F::A16B16G16R16;
  }
  return F::Unknown;
}

// Dimensions of subimage I (see the layout of cube maps and volumes).
void SubImageSize(std::int32_t I, std::int32_t W, std::int32_t H, std::int32_t AMipCount, bool AVolume,
                  bool ACube, std::int32_t ADepth, std::int32_t& AWidth, std::int32_t& AHeight) {
  // With a single level, every face or slice has the full size. Otherwise the size is halved once
  // per level and never drops below 1.
  AWidth = W;
  AHeight = H;
  if (AMipCount <= 1) return;
  if (AVolume) {
    // A volume stores all slices of one level before the next, and each level has half as many
    // slices, at least one. With depth 4 the levels hold 4, 2 and 1 slices, so I = 5 leaves index
    // 1 after level 0 and is a slice of level 1, halved once.
    std::int64_t Index = I;
    for (std::int32_t Level = 0;; ++Level) {
      // The test on Level keeps the shift below the width of the 32-bit depth, where a larger
      // shift would be undefined.
      std::int64_t Slices = std::max<std::int64_t>(Level < 31 ? ADepth >> Level : 0, 1);
      if (Index < Slices) return;
      Index -= Slices;
      AWidth = std::max(AWidth / 2, 1);
      AHeight = std::max(AHeight / 2, 1);
      // Further levels cannot change the size, so the walk ends here instead of passing over a
      // huge slice count one level at a time.
      if (AWidth == 1 && AHeight == 1) return;
    }
  }
  // A cube map stores one face's whole chain before the next face. With 3 levels, I = 4 is level 1
  // of the second face.
  std::int32_t Level = ACube ? I % AMipCount : I;
  for (std::int32_t K = 0; K < Level; ++K) {
    AWidth = std::max(AWidth / 2, 1);
    AHeight = std::max(AHeight / 2, 1);
  }
}

// The pixels the first ACount subimages make, sized as SubImageSize sizes them and as the format
// stores them (block formats round sides up to whole blocks), in runs of equal size: a header
// may declare billions of slices. Saturates at OversizedImage.
std::int64_t SubImagePixels(std::int64_t ACount, std::int32_t W, std::int32_t H, std::int32_t AMipCount, bool AVolume,
                            bool ACube, std::int32_t ADepth, const TImageDataFormatInfo& AInfo) {
  // Takes the sides by value, because AdjustSizeFunc changes them. Halving must go on from the
  // unrounded sides, as it does in SubImageSize.
  auto Made = [&](std::int32_t AWidth, std::int32_t AHeight) {
    AInfo.AdjustSizeFunc(AInfo.Format, AWidth, AHeight);
    return CheckedSizeProduct(AWidth, AHeight);
  };
  auto Halve = [](std::int32_t& AWidth, std::int32_t& AHeight) {
    AWidth = std::max(AWidth / 2, 1);
    AHeight = std::max(AHeight / 2, 1);
  };
  if (AMipCount <= 1) return CheckedSizeProduct(ACount, Made(W, H));
  std::int64_t Total = 0;
  if (AVolume) {
    // Level after level, each of its slices; once the sides are 1 x 1 every further one is too.
    std::int64_t Left = ACount;
    for (std::int32_t Level = 0; Left > 0; ++Level) {
      // The last level may be cut short by ACount, hence the minimum with Left.
      const std::int64_t Slices = std::min<std::int64_t>(Left, std::max<std::int64_t>(Level < 31 ? ADepth >> Level : 0, 1));
      Total = CheckedSizeSum(Total, CheckedSizeProduct(Slices, Made(W, H)));
      Left -= Slices;
      Halve(W, H);
      // Adds everything left in one product, so the loop runs for the number of halvings and not
      // for the number of slices.
      if (W == 1 && H == 1) return CheckedSizeSum(Total, CheckedSizeProduct(Left, Made(1, 1)));
    }
    return Total;
  }
  // Level I, or I modulo the levels of a cube map's face: how many subimages each level has.
  const std::int64_t Cycle = ACube ? AMipCount : ACount;
  for (std::int64_t Level = 0; Level < std::min<std::int64_t>(Cycle, ACount); ++Level) {
    // For a cube map, whole cycles give each level an equal share and the remainder goes to the
    // first levels. With 7 subimages and 3 levels, level 0 counts three times and levels 1 and 2
    // twice each.
    const std::int64_t Times = ACube ? ACount / Cycle + (Level < ACount % Cycle ? 1 : 0) : 1;
    Total = CheckedSizeSum(Total, CheckedSizeProduct(Times, Made(W, H)));
    Halve(W, H);
  }
  return Total;
}

// Returns 0 for a format without an entry, so a supported format that is written by FourCC must
// also be in the table.
std::uint32_t WriteFourCC(F AFormat) {
  for (const auto& E : FourCCFormats)
    if (E.Format == AFormat) return E.Code;
  return 0;
}

}  // namespace

TDDSFileFormat::TDDSFileFormat() {
  FName = "DirectDraw Surface";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = true;
  FSupportedFormats = {F::Gray8,     F::A8Gray8,  F::Gray16,   F::R3G3B2,       F::R5G6B5,      F::A1R5G5B5,
                       F::A4R4G4B4,  F::X1R5G5B5, F::X4R4G4B4, F::R8G8B8,       F::A8R8G8B8,    F::X8R8G8B8,
                       F::A16B16G16R16, F::R32F,  F::A32B32G32R32F, F::R16F,    F::A16B16G16R16F, F::DXT1,
                       F::DXT3,      F::DXT5,     F::ATI1N,    F::ATI2N};
  AddMasks("*.dds");
  // Options are tied to the fields by address. The Loaded ones report what the latest DecodeImages
  // found, and the Save ones steer EncodeImages.
  RegisterOption(ImagingDDSLoadedCubeMap, &FLoadedCubeMap);
  RegisterOption(ImagingDDSLoadedVolume, &FLoadedVolume);
  RegisterOption(ImagingDDSLoadedMipMapCount, &FLoadedMipMapCount);
  RegisterOption(ImagingDDSLoadedDepth, &FLoadedDepth);
  RegisterOption(ImagingDDSSaveCubeMap, &FSaveCubeMap);
  RegisterOption(ImagingDDSSaveVolume, &FSaveVolume);
  RegisterOption(ImagingDDSSaveMipMapCount, &FSaveMipMapCount);
  RegisterOption(ImagingDDSSaveDepth, &FSaveDepth);
}

bool TDDSFileFormat::TestFormat(TImageIOHandle AHandle) {
  if (!AHandle) return false;
  TCodecIO IO(AHandle);
  std::uint8_t Bytes[128];
  std::int32_t N = IO.Read(Bytes, 128);
  // Steps back by what was really read, so the position is restored after a short read as well,
  // and the next format test or the loader starts at the same place.
  if (N > 0) IO.Seek(-N, 1);
  if (N != 128) return false;
  TDDSHeader H;
  H.Decode(Bytes);
  return H.Magic() == DDSMagic && (H.Caps1() & DDSCAPS_TEXTURE);
}

// A cube map wins when both kinds are requested: the first line clears the volume option, so the
// second no longer fires. Depth and level count are raised to at least 1, which keeps the subimage
// counts in EncodeImages above zero.
void TDDSFileFormat::CheckOptionsValidity() {
  if (FSaveCubeMap) StoreImageOption(FSaveVolume, 0);
  if (FSaveVolume) StoreImageOption(FSaveCubeMap, 0);
  if (FSaveDepth < 1) StoreImageOption(FSaveDepth, 1);
  if (FSaveMipMapCount < 1) StoreImageOption(FSaveMipMapCount, 1);
}

// Checks run from cheap to costly: header, format, dimensions, counts, read limits, file length,
// and then each subimage's own size just before it is allocated. Failures are thrown as
// EImagingError.
bool TDDSFileFormat::DecodeImages(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool) {
  TCodecIO IO(AHandle);
  std::uint8_t Bytes[128];
  IO.ReadExact(Bytes, 128);
  TDDSHeader H;
  H.Decode(Bytes);

  bool SwapRB = false;
  F Format = PixelFormatOf(H, SwapRB);
  if (Format == F::Unknown) throw EImagingError("Unsupported DDS pixel format: " + DescribePixelFormat(H));
  const TImageDataFormatInfo* Info = FindFormatInfo(Format);

  // 0x7FFFFFFC is the largest 32-bit signed multiple of 4, so rounding a side up to a multiple of
  // 4 still fits an int32.
  if (H.Width() < 1 || H.Height() < 1 || H.Width() > 0x7FFFFFFC || H.Height() > 0x7FFFFFFC)
    throw EImagingError("Invalid image dimensions");
  const auto Width = static_cast<std::int32_t>(H.Width());
  const auto Height = static_cast<std::int32_t>(H.Height());

  // Clears what an earlier load left, since the branches below set only the options that apply to
  // this file.
  StoreImageOption(FLoadedMipMapCount, 1);
  StoreImageOption(FLoadedDepth, 1);
  StoreImageOption(FLoadedCubeMap, 0);
  StoreImageOption(FLoadedVolume, 0);
  std::int64_t Count = 1;
  // Counts of 0 and 1 both mean a single image.
  if (H.MipMapCount() > 1) {
    // A chain never has more levels than halvings of the largest side (a volume's depth
    // included) allow.
    const bool VolumeFile = (H.Caps2() & DDSCAPS2_VOLUME) && (H.Flags() & DDSD_DEPTH);
    const std::int32_t Side = std::max({Width, Height, VolumeFile ? static_cast<std::int32_t>(std::min<std::uint32_t>(H.Depth(), 0x7FFFFFFF)) : 1});
    if (H.MipMapCount() > static_cast<std::uint32_t>(CountMipLevels(Side, 1)))
      throw EImagingError("Invalid mip-map count");
    StoreImageOption(FLoadedMipMapCount, static_cast<std::int32_t>(H.MipMapCount()));
    Count = FLoadedMipMapCount;
  }
  // Both the volume bit and the depth flag are needed; with only one of them the depth word is
  // ignored. The count must follow the same slices per level that SubImageSize walks.
  if ((H.Caps2() & DDSCAPS2_VOLUME) && (H.Flags() & DDSD_DEPTH)) {
    if (H.Depth() < 1 || H.Depth() > 0x7FFFFFFF) throw EImagingError("Invalid volume depth");
    StoreImageOption(FLoadedVolume, -1);
    StoreImageOption(FLoadedDepth, static_cast<std::int32_t>(H.Depth()));
    Count = CountVolumeLevels(FLoadedDepth, FLoadedMipMapCount);
  }
  if (H.Caps2() & DDSCAPS2_CUBEMAP) {
    StoreImageOption(FLoadedCubeMap, -1);
    // For a cube map the depth option holds the number of faces present, one per face bit. Three
    // faces with 4 levels each make 12 subimages.
    StoreImageOption(FLoadedDepth, std::popcount(H.Caps2() & DDSCAPS2_FACES));
    if (FLoadedDepth == 0) throw EImagingError("Unsupported DDS cube map: no faces");
    Count *= FLoadedDepth;
  }
  // Before the file's size is looked at: a header alone is refused when what it declares, every
  // level, face and slice together, passes the read limit.
  const std::int64_t Made = SubImagePixels(Count, Width, Height, FLoadedMipMapCount, FLoadedVolume != 0,
                                           FLoadedCubeMap != 0, FLoadedDepth, *Info);
  if (std::string Refusal = ImageReadLimitRefusal(H.Width(), H.Height(), std::uint64_t(Made), std::uint64_t(Count),
                                                  ImageReadLimits());
      !Refusal.empty())
    throw EImagingError(Refusal);
  // Every subimage holds at least one byte, so the file bounds the count.
  const std::int64_t Available = IO.Remaining();
  // The file length comes from 32-bit positions, so this also keeps the count within the int32
  // that SizeOf casts to, and bounds the reserve below.
  if (Count > Available) throw EImagingError("Unexpected end of image data");

  // Block-compressed data has no rows to pitch.
  const bool Linear = Info->IsCompressed || (H.Flags() & DDSD_LINEARSIZE) || !(H.Flags() & (DDSD_PITCH | DDSD_LINEARSIZE));
  const std::int32_t Bpp = Info->BytesPerPixel;
  auto SizeOf = [&](std::int64_t I, std::int32_t& W, std::int32_t& Hgt) {
    SubImageSize(static_cast<std::int32_t>(I), Width, Height, FLoadedMipMapCount, FLoadedVolume != 0,
                 FLoadedCubeMap != 0, FLoadedDepth, W, Hgt);
  };
  // The header gives a pitch for the first subimage only; the others are computed. A row of 5
  // pixels at 3 bytes is 15 bytes packed and 16 padded.
  auto PitchOf = [&](std::int64_t I, std::int32_t W, bool APacked) {
    const std::int64_t RowBytes = std::int64_t(W) * Bpp;
    if (I == 0 && H.PitchOrLinearSize() != 0) return std::int64_t(H.PitchOrLinearSize());
    return APacked ? RowBytes : (RowBytes + 3) / 4 * 4;
  };
  // Other writers store the rows of every level tightly packed instead of padded to 4 bytes. A
  // first level pitched to its bare row says so; otherwise the layout the file's size holds wins,
  // the padded one first.
  bool PackedRows = false;
  if (!Linear && Count > 1) {
    const std::int64_t FirstRow = std::int64_t(Width) * Bpp;
    // A row that is already a multiple of 4 has the same pitch in both layouts and proves nothing,
    // so it goes on to the size comparison.
    if (H.PitchOrLinearSize() == FirstRow && FirstRow % 4 != 0) {
      PackedRows = true;
    } else {
      // A 5 x 5 image at 3 bytes per pixel with 3 levels and no stated pitch needs 80 + 16 + 4 =
      // 100 bytes padded but 75 + 12 + 3 = 90 packed, so 95 available bytes mean packed rows.
      std::int64_t Padded = 0, Packed = 0;
      // Stops as soon as the padded layout cannot fit. Packed may then cover only part of the
      // levels, and a file too short for either layout is caught by Require in the loop below.
      for (std::int64_t I = 0; I < Count && Padded <= Available; ++I) {
        std::int32_t W, Hgt;
        SizeOf(I, W, Hgt);
        Padded = CheckedSizeSum(Padded, CheckedSizeProduct(PitchOf(I, W, false), Hgt));
        Packed = CheckedSizeSum(Packed, CheckedSizeProduct(PitchOf(I, W, true), Hgt));
      }
      PackedRows = Padded > Available && Packed <= Available;
    }
  }

  AImages.reserve(static_cast<std::size_t>(Count));
  for (std::int64_t I = 0; I < Count; ++I) {
    std::int32_t W, Hgt;
    SizeOf(I, W, Hgt);
    std::int64_t RowBytes = std::int64_t(W) * Bpp;
    std::int64_t Needed = Linear ? Info->DataSizeFunc(Format, W, Hgt) : 0;
    std::int64_t Pitch = 0;
    if (!Linear) {
      Pitch = PitchOf(I, W, PackedRows);
      // A pitch shorter than the row would make rows overlap and let the copy run past the end of
      // the buffer.
      if (Pitch < RowBytes) throw EImagingError("Invalid row pitch");
      Needed = CheckedSizeProduct(Pitch, Hgt);
    }
    if (Needed > MaxImageDataSize) throw EImagingError("Image is too large");
    // Has to come before CreateImageData, so that memory is allocated only for bytes the file
    // really holds.
    IO.Require(Needed);

    AImages.emplace_back();
    TImageData& Image = AImages.back();
    CreateImageData(W, Hgt, Format, Image);
    // Equal sizes mean that the rows carry no padding and can go straight into the image.
    // Otherwise they pass through a buffer, and CopyPitchedRows drops the padding.
    if (Linear || Needed == Image.Size) {
      IO.ReadExact(Image.Bits, Image.Size);
    } else {
      std::vector<std::uint8_t> Rows(static_cast<std::size_t>(Needed));
      IO.ReadExact(Rows.data(), Needed);
      CopyPitchedRows(Rows.data(), Image.Bits, Bpp, Hgt, W, static_cast<std::int32_t>(Pitch));
    }
    if (SwapRB) SwapImageChannels(Image, 2, 0);
  }
  return true;
}

// Writes the images from FFirstIdx to FLastIdx. When there are too few for the requested cube map
// or volume, it falls back to a plain mip chain instead of failing.
bool TDDSFileFormat::EncodeImages(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t) {
  TCodecIO IO(AHandle);
  const std::int32_t N = FLastIdx - FFirstIdx + 1;
  const std::int32_t Mips = FSaveMipMapCount, Depth = FSaveDepth;
  // A cube map has at most six faces.
  const bool Cube = FSaveCubeMap && Depth <= 6 && std::int64_t(N) >= std::int64_t(Mips) * Depth;
  const bool Volume = !Cube && FSaveVolume && N >= CountVolumeLevels(Depth, Mips);

  TImageData Compatible;
  bool MustBeFreed = false;
  const TImageData& First = AImages[static_cast<std::size_t>(FFirstIdx)];
  const bool Ok = MakeCompatible(First, Compatible, MustBeFreed);
  TImageDataGuard Converted;  // owns the image only when it is a converted copy
  // Set before the check of Ok, so a converted copy is released on the failure path too.
  // Compatible keeps pointing at the same pixels, so the guard must outlive its last use.
  if (MustBeFreed) Converted.Image = Compatible;
  if (!Ok) return false;

  std::int32_t Levels, Count;
  if (Cube) {
    Levels = Mips;
    Count = Depth * Mips;
  } else if (Volume) {
    Levels = Mips;
    Count = CountVolumeLevels(Depth, Mips);
  } else {
    // A plain chain stops at the number of levels the first image's size allows; images beyond
    // that are not written.
    Levels = std::min(N, CountMipLevels(Compatible.Width, Compatible.Height));
    Count = Levels;
  }

  const TImageDataFormatInfo* Info = FindFormatInfo(Compatible.Format);
  TDDSHeader H;
  H.Magic() = DDSMagic;
  H.W[1] = 124;
  // Both values contain DDSD_LINEARSIZE and not DDSD_PITCH, in keeping with the size word, which
  // holds the first image's byte count. DecodeImages therefore reads the rows back as unpadded.
  H.Flags() = Levels > 1 ? 0xA1007 : 0x81007;
  // DecodeImages recognises a volume only when this flag accompanies the volume bit set in Caps2
  // below.
  if (Volume) H.Flags() |= DDSD_DEPTH;
  H.Height() = static_cast<std::uint32_t>(Compatible.Height);
  H.Width() = static_cast<std::uint32_t>(Compatible.Width);
  H.PitchOrLinearSize() = static_cast<std::uint32_t>(Compatible.Size);
  H.Depth() = Volume ? static_cast<std::uint32_t>(Depth) : 0;
  H.MipMapCount() = Levels > 1 ? static_cast<std::uint32_t>(Levels) : 0;
  H.W[19] = 32;
  // These formats are named by code and not by masks.
  if (Info->IsCompressed || Info->IsFloat || Info->BytesPerPixel > 4) {
    H.PFFlags() = DDPF_FOURCC;
    H.PFFourCC() = WriteFourCC(Compatible.Format);
  } else if (Info->IsGray) {
    H.PFFlags() = DDPF_LUMINANCE;
    H.BitCount() = static_cast<std::uint32_t>(Info->BytesPerPixel * 8);
    if (Compatible.Format == F::Gray16) H.RMask() = 0xFFFF;
    if (Compatible.Format == F::Gray8) H.RMask() = 0xFF;
    if (Compatible.Format == F::A8Gray8) {
      H.PFFlags() = DDPF_LUMINANCE | DDPF_ALPHAPIXELS;
      H.RMask() = 0xFF;
      H.AMask() = 0xFF00;
    }
  } else {
    H.PFFlags() = DDPF_RGB;
    H.BitCount() = static_cast<std::uint32_t>(Info->BytesPerPixel * 8);
    if (Info->HasAlpha) {
      H.PFFlags() = DDPF_RGB | DDPF_ALPHAPIXELS;
      H.AMask() = 0xFF000000u;
    }
    // Small packed formats need their exact masks, because loading compares all four with the
    // layout. This also replaces the 32-bit alpha mask set just above.
    if (Info->BytesPerPixel <= 2 && Info->Layout) {
      H.AMask() = Info->Layout->AMask;
      H.RMask() = Info->Layout->RMask;
      H.GMask() = Info->Layout->GMask;
      H.BMask() = Info->Layout->BMask;
    } else {
      H.RMask() = 0xFF0000;
      H.GMask() = 0xFF00;
      H.BMask() = 0xFF;
    }
  }
  // TestFormat refuses a file without this bit.
  H.Caps1() = DDSCAPS_TEXTURE;
  if (Levels > 1) H.Caps1() |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
  if (Cube || Volume) H.Caps1() |= DDSCAPS_COMPLEX;
  if (Cube) {
    H.Caps2() = DDSCAPS2_CUBEMAP;
    // Marks the first Depth faces as present. Six faces set 0x400 to 0x8000, which together are
    // DDSCAPS2_FACES, and loading counts these bits to get the depth back.
    for (std::int32_t K = 0; K < Depth; ++K) H.Caps2() |= 0x400u << K;
  } else if (Volume) {
    H.Caps2() = DDSCAPS2_VOLUME;
  }

  std::uint8_t Bytes[128];
  H.Encode(Bytes);
  IO.WriteExact(Bytes, 128);
  IO.WriteExact(Compatible.Bits, Compatible.Size);

  // Starts at 1 because the first image has just been written. Sizes derive from that image, so
  // the rest must follow in SubImageSize's order: slices level by level, or each face with its
  // whole chain.
  for (std::int32_t I = 1; I < Count; ++I) {
    std::int32_t W, Hgt;
    SubImageSize(I, Compatible.Width, Compatible.Height, Levels, Volume, Cube, Depth, W, Hgt);
    // The expected size as a reader computes it (compressed formats round up to blocks).
    Info->AdjustSizeFunc(Compatible.Format, W, Hgt);
    const TImageData& Image = AImages[static_cast<std::size_t>(FFirstIdx + I)];
    if (Image.Width != W || Image.Height != Hgt || Image.Format != Compatible.Format) {
      // Every image is written in the first image's format and at its level's size.
      TImageDataGuard Copy;
      // The caller's images are const, so conversion and resizing work on a clone that is freed at
      // the end of each round.
      CloneImageData(Image, Copy.Image);
      ConvertImageData(Copy.Image, Compatible.Format);
      ResizeImageData(Copy.Image, W, Hgt, TStretchFilter::Linear);
      IO.WriteExact(Copy.Image.Bits, Copy.Image.Size);
    } else {
      IO.WriteExact(Image.Bits, Image.Size);
    }
  }
  return true;
}

// Picks a target that keeps alpha, greyness and depth where it can, and each target is in
// FSupportedFormats. The order of the tests matters: indexed and compressed images are expanded
// first, and floats are taken out before the grey and byte-size tests could send them to an
// integer format.
void TDDSFileFormat::ConvertToCodecFormat(TImageData& AImage, const TImageDataFormatInfo& AInfo) {
  F Target;
  if (AInfo.IsIndexed || AInfo.IsCompressed)
    Target = F::A8R8G8B8;
  else if (AInfo.IsFloat)
    Target = AInfo.Format == F::A16R16G16B16F ? F::A16B16G16R16F : F::A32B32G32R32F;
  else if (AInfo.IsGray && AInfo.HasAlpha)
    Target = F::A8Gray8;
  else if (AInfo.IsGray)
    Target = AInfo.BytesPerPixel == 1 ? F::Gray8 : F::Gray16;
  else if (AInfo.BytesPerPixel > 4)
    Target = F::A16B16G16R16;
  else if (AInfo.HasAlpha)
    Target = F::A8R8G8B8;
  else
    Target = F::X8R8G8B8;
  ConvertImageData(AImage, Target);
}

namespace {
// The library's list of codecs holds one DDS codec.
[[maybe_unused]] const bool DDSRegistered = (RegisterImageFileFormat(CreateImageFileFormat<TDDSFileFormat>), true);
}  // namespace

}  // namespace Vexaris
