#include "Vexaris.Imaging.TGA.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Vexaris.Imaging.CodecIO.h"
#include "ui/ImageReadLimits.h"

namespace Vexaris {

namespace {

using F = TImageDataFormat;

struct TTargaHeader {
  std::uint8_t IDLength = 0;
  std::uint8_t ColorMapType = 0;
  std::uint8_t ImageType = 0;
  std::uint16_t ColorMapOff = 0;
  std::uint16_t ColorMapLength = 0;
  std::uint8_t ColorEntrySize = 0;
  std::uint16_t XOrg = 0, YOrg = 0, Width = 0, Height = 0;
  std::uint8_t PixelSize = 0;
  std::uint8_t Desc = 0;

  void Decode(const std::uint8_t* B) {
    auto W = [B](int O) { return static_cast<std::uint16_t>(B[O] | (B[O + 1] << 8)); };
    IDLength = B[0];
    ColorMapType = B[1];
    ImageType = B[2];
    ColorMapOff = W(3);
    ColorMapLength = W(5);
    ColorEntrySize = B[7];
    XOrg = W(8);
    YOrg = W(10);
    Width = W(12);
    Height = W(14);
    PixelSize = B[16];
    Desc = B[17];
  }
  void Encode(std::uint8_t* B) const {
    auto W = [B](int O, std::uint16_t V) {
      B[O] = static_cast<std::uint8_t>(V);
      B[O + 1] = static_cast<std::uint8_t>(V >> 8);
    };
    B[0] = IDLength;
    B[1] = ColorMapType;
    B[2] = ImageType;
    W(3, ColorMapOff);
    W(5, ColorMapLength);
    B[7] = ColorEntrySize;
    W(8, XOrg);
    W(10, YOrg);
    W(12, Width);
    W(14, Height);
    B[16] = PixelSize;
    B[17] = Desc;
  }
};

constexpr std::uint8_t TopToBottom = 0x20;
constexpr std::uint8_t RightToLeft = 0x10;
constexpr std::uint8_t AlphaBits = 0x0F;
constexpr int MaxTrailerPasses = 4;

F ChooseFormat(const TTargaHeader& H) {
  switch (H.ImageType) {
    case 1:
    case 9:
      return H.PixelSize == 8 ? F::Index8 : F::Unknown;
    case 2:
    case 10:
      switch (H.PixelSize) {
        case 15: return F::X1R5G5B5;
        // Bit 15 is alpha only when the descriptor counts an attribute bit.
        case 16: return (H.Desc & AlphaBits) ? F::A1R5G5B5 : F::X1R5G5B5;
        case 24: return F::R8G8B8;
        case 32: return F::A8R8G8B8;
        case 8: return F::Gray8;  // no true-colour format of this depth: by depth alone
        default: return F::Unknown;
      }
    case 3:
    case 11:
      if (H.PixelSize == 8) return F::Gray8;
      // Sixteen bits with eight attribute bits are grey plus alpha, as other writers store it.
      if (H.PixelSize == 16) return (H.Desc & AlphaBits) == 8 ? F::A8Gray8 : F::Gray16;
      return F::Unknown;
    default:
      switch (H.PixelSize) {
        case 8: return F::Gray8;
        case 15: return F::X1R5G5B5;
        case 16: return (H.Desc & AlphaBits) ? F::A1R5G5B5 : F::X1R5G5B5;
        case 24: return F::R8G8B8;
        case 32: return F::A8R8G8B8;
        default: return F::Unknown;
      }
  }
}

void ReadColorMap(TCodecIO& IO, const TTargaHeader& H, TImageData& AImage) {
  const std::int32_t EntryBytes = H.ColorEntrySize / 8;
  const std::int64_t MapBytes = std::int64_t(H.ColorMapLength) * EntryBytes;
  const bool Mapped = H.ImageType == 1 || H.ImageType == 9;
  if (!Mapped || !AImage.Palette || MapBytes == 0) {
    IO.Skip(MapBytes);
    return;
  }
  std::vector<std::uint8_t> Map(static_cast<std::size_t>(MapBytes));
  IO.ReadExact(Map.data(), MapBytes);
  // The map holds the entries from its first-entry index on: pixel value First + I is map entry I.
  const std::int32_t First = H.ColorMapOff;
  const std::int32_t Entries =
      std::max(0, std::min<std::int32_t>(H.ColorMapLength, FindFormatInfo(AImage.Format)->PaletteSize - First));
  // Without attribute bits in the descriptor bit 15 of a 16-bit entry is not alpha.
  const bool MapAlpha = (H.Desc & AlphaBits) != 0;
  for (std::int32_t I = 0; I < Entries; ++I) {
    const std::uint8_t* E = &Map[static_cast<std::size_t>(I * EntryBytes)];
    TColor32Rec& C = AImage.Palette[First + I];
    switch (EntryBytes) {
      case 2: {
        std::uint16_t V = static_cast<std::uint16_t>(E[0] | (E[1] << 8));
        C.B = static_cast<std::uint8_t>((V & 0x1F) << 3);
        C.G = static_cast<std::uint8_t>(((V >> 5) & 0x1F) << 3);
        C.R = static_cast<std::uint8_t>(((V >> 10) & 0x1F) << 3);
        C.A = !MapAlpha || (V & 0x8000) ? 255 : 0;
        break;
      }
      case 3:
        C.B = E[0];
        C.G = E[1];
        C.R = E[2];
        C.A = 255;
        break;
      case 4:
        C.B = E[0];
        C.G = E[1];
        C.R = E[2];
        C.A = E[3];
        break;
      default: break;
    }
  }
}

// ACount copies of the pixel at ADst: the copied span doubles with each step.
void FillPixels(std::uint8_t* ADst, std::int64_t ACount, std::int32_t ABpp) {
  const std::int64_t Total = ACount * ABpp;
  std::int64_t Done = ABpp;
  while (Done < Total) {
    const std::int64_t N = std::min(Done, Total - Done);
    std::memcpy(ADst + Done, ADst, static_cast<std::size_t>(N));
    Done += N;
  }
}

// Whether every value of the layout's colour channels survives A1R5G5B5's 5-bit fields: those
// of 5 and 1 bits do (X1R5G5B5, X5R1G1B1); R5G6B5's green or 4-bit channels would lose bits, so
// such images are saved with 24 bits.
bool Fits5BitFields(const TPackedPixelLayout& L) {
  auto Fits = [](std::uint8_t Bits) { return Bits == 5 || Bits == 1; };
  return Fits(L.RBits) && Fits(L.GBits) && Fits(L.BBits);
}

// Rows stored right to left become left to right.
void MirrorRows(TImageData& AImage, std::int32_t ABpp) {
  auto Bits = static_cast<std::uint8_t*>(AImage.Bits);
  for (std::int32_t Y = 0; Y < AImage.Height; ++Y) {
    std::uint8_t* Row = Bits + std::int64_t(Y) * AImage.Width * ABpp;
    for (std::int32_t L = 0, R = AImage.Width - 1; L < R; ++L, --R)
      std::swap_ranges(Row + std::int64_t(L) * ABpp, Row + std::int64_t(L + 1) * ABpp, Row + std::int64_t(R) * ABpp);
  }
}

// Reads the packets ahead in one block, stops at the last pixel and gives back what it did not
// use. A packet longer than the image is cut at the image's end.
void DecodeRLE(TCodecIO& IO, TImageData& AImage, std::int32_t ABpp) {
  const std::int64_t Pixels = std::int64_t(AImage.Width) * AImage.Height;
  const std::int64_t Block = std::min(IO.Remaining(), Pixels * (ABpp + 1));
  std::vector<std::uint8_t> Data(static_cast<std::size_t>(Block));
  IO.ReadExact(Data.data(), Block);
  auto Dst = static_cast<std::uint8_t*>(AImage.Bits);
  std::int64_t Pos = 0, Done = 0;
  auto Need = [&](std::int64_t N) {
    if (Pos + N > Block) throw EImagingError("Unexpected end of image data");
  };
  while (Done < Pixels) {
    Need(1);
    std::uint8_t Packet = Data[static_cast<std::size_t>(Pos++)];
    std::int64_t Count = std::min<std::int64_t>((Packet & 0x7F) + 1, Pixels - Done);
    if (Packet & 0x80) {
      Need(ABpp);
      std::memcpy(Dst + Done * ABpp, &Data[static_cast<std::size_t>(Pos)], static_cast<std::size_t>(ABpp));
      FillPixels(Dst + Done * ABpp, Count, ABpp);
      Pos += ABpp;
    } else {
      Need(Count * ABpp);
      std::memcpy(Dst + Done * ABpp, &Data[static_cast<std::size_t>(Pos)], static_cast<std::size_t>(Count * ABpp));
      Pos += Count * ABpp;
    }
    Done += Count;
  }
  if (Block > Pos) IO.Seek(-static_cast<std::int32_t>(Block - Pos), 1);
}

// The attributes type of an extension area: what the attribute bits of the pixels hold.
constexpr int NoAttributesType = -1;
constexpr int UsefulAlpha = 3;

// Steps over an extension area and a footer behind the pixel data (a bounded number of them).
// Returns the attributes type of the first extension area, or NoAttributesType.
int SkipTrailer(TCodecIO& IO) {
  static const char Signature[] = "TRUEVISION-XFILE";
  int Attributes = NoAttributesType;
  for (int Pass = 0; Pass < MaxTrailerPasses; ++Pass) {
    bool Found = false;
    std::uint8_t Size[2];
    std::int32_t N = IO.Read(Size, 2);
    if (N == 2 && (Size[0] | (Size[1] << 8)) == 495 && IO.Remaining() >= 493) {
      // The attributes type is the area's last byte.
      IO.Seek(492, 1);
      std::uint8_t Type = 0;
      IO.ReadExact(&Type, 1);
      if (Attributes == NoAttributesType) Attributes = Type;
      Found = true;
    } else if (N > 0) {
      IO.Seek(-N, 1);
    }
    std::uint8_t Footer[26];
    N = IO.Read(Footer, 26);
    if (N == 26 && std::memcmp(Footer + 8, Signature, 16) == 0) {
      Found = true;
    } else if (N > 0) {
      IO.Seek(-N, 1);
    }
    if (!Found) return Attributes;
  }
  return Attributes;
}

}  // namespace

TTargaFileFormat::TTargaFileFormat() {
  FName = "Truevision Targa Image";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = false;
  FSupportedFormats = {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8};
  AddMasks("*.tga");
  RegisterOption(ImagingTargaRLE, &FUseRLE);
}

bool TTargaFileFormat::TestFormat(TImageIOHandle AHandle) {
  if (!AHandle) return false;
  TCodecIO IO(AHandle);
  std::uint8_t Bytes[18];
  std::int32_t N = IO.Read(Bytes, 18);
  if (N > 0) IO.Seek(-N, 1);
  if (N != 18) return false;
  TTargaHeader H;
  H.Decode(Bytes);
  auto OneOf = [](std::uint8_t V, std::initializer_list<std::uint8_t> L) {
    for (auto X : L)
      if (V == X) return true;
    return false;
  };
  return OneOf(H.ImageType, {0, 1, 2, 3, 9, 10, 11}) && OneOf(H.PixelSize, {1, 8, 15, 16, 24, 32}) &&
         OneOf(H.ColorEntrySize, {0, 16, 24, 32});
}

bool TTargaFileFormat::DecodeImages(TImageIOHandle AHandle, TDynImageDataArray& AImages, bool) {
  TCodecIO IO(AHandle);
  std::uint8_t Bytes[18];
  IO.ReadExact(Bytes, 18);
  TTargaHeader H;
  H.Decode(Bytes);
  IO.Skip(H.IDLength);

  F Format = ChooseFormat(H);
  if (Format == F::Unknown) throw EImagingError("Unsupported image type or pixel depth");
  if (H.Width == 0 || H.Height == 0) throw EImagingError("Invalid image dimensions");
  const std::int32_t Bpp = FindFormatInfo(Format)->BytesPerPixel;
  const bool RLE = H.ImageType >= 9 && H.ImageType <= 11;
  const std::int64_t Pixels = CheckedSizeProduct(H.Width, H.Height);
  if (std::string Refusal = ImageReadLimitRefusal(H.Width, H.Height, ImageReadLimits()); !Refusal.empty())
    throw EImagingError(Refusal);
  // Check what the file holds before allocating: the map and the pixels (for run-length data
  // the smallest encoding, one packet of 128 pixels per 1 + Bpp bytes).
  const std::int64_t MapBytes = H.ColorMapType == 1 ? CheckedSizeProduct(H.ColorMapLength, H.ColorEntrySize / 8) : 0;
  const std::int64_t MinPixelBytes =
      RLE ? CheckedSizeProduct((Pixels + 127) / 128, 1 + Bpp) : (H.ImageType <= 3 ? CheckedSizeProduct(Pixels, Bpp) : 0);
  IO.Require(CheckedSizeSum(MapBytes, MinPixelBytes));

  AImages.emplace_back();
  TImageData& Image = AImages.back();
  CreateImageData(H.Width, H.Height, Format, Image);
  if (H.ColorMapType == 1) ReadColorMap(IO, H, Image);

  if (H.ImageType <= 3)
    IO.ReadExact(Image.Bits, Image.Size);
  else if (RLE)
    DecodeRLE(IO, Image, Bpp);

  // Bit 15 is alpha as the descriptor says (ChooseFormat), also where every pixel has it clear
  // (a transparent image), unless an extension area calls the attribute bits no alpha (types 0
  // to 2: none, undefined, undefined but kept).
  const int Attributes = SkipTrailer(IO);
  if (Image.Format == F::A1R5G5B5 && Attributes != NoAttributesType && Attributes < UsefulAlpha)
    Image.Format = F::X1R5G5B5;

  if (!(H.Desc & TopToBottom)) FlipImageData(Image);
  if (H.Desc & RightToLeft) MirrorRows(Image, Bpp);
  return true;
}

bool TTargaFileFormat::EncodeImages(TImageIOHandle AHandle, const TDynImageDataArray& AImages, std::int32_t AIndex) {
  TCodecIO IO(AHandle);
  TImageData Image;
  bool MustBeFreed = false;
  bool Ok = MakeCompatible(AImages[static_cast<std::size_t>(AIndex)], Image, MustBeFreed);
  TImageDataGuard Converted;  // owns the image only when it is a converted copy
  if (MustBeFreed) Converted.Image = Image;
  // The header holds 16-bit dimensions.
  if (!Ok || Image.Width > 0xFFFF || Image.Height > 0xFFFF) return false;

  const TImageDataFormatInfo* Info = FindFormatInfo(Image.Format);
  const std::int32_t Bpp = Info->BytesPerPixel;
  TTargaHeader H;
  const bool HasPalette = Info->PaletteSize > 0;
  H.ColorMapType = HasPalette ? 1 : 0;
  std::uint8_t Type = Info->IsIndexed ? 1 : (Info->IsGray ? 3 : 2);
  H.ImageType = static_cast<std::uint8_t>(FUseRLE ? Type + 8 : Type);
  H.ColorMapLength = static_cast<std::uint16_t>(HasPalette ? Info->PaletteSize : 0);
  // A palette with any translucent entry is written with 32-bit entries, which keep alpha;
  // opaque palettes keep the 24-bit entries every reader takes.
  bool PaletteAlpha = false;
  for (std::int32_t I = 0; HasPalette && I < Info->PaletteSize; ++I) PaletteAlpha |= Image.Palette[I].A != 255;
  const std::int32_t EntryBytes = PaletteAlpha ? 4 : 3;
  H.ColorEntrySize = static_cast<std::uint8_t>(HasPalette ? EntryBytes * 8 : 0);
  H.Width = static_cast<std::uint16_t>(Image.Width);
  H.Height = static_cast<std::uint16_t>(Image.Height);
  H.PixelSize = static_cast<std::uint8_t>(Bpp * 8);
  H.Desc = TopToBottom;
  if (Image.Format == F::A8R8G8B8) H.Desc |= 8;
  if (Image.Format == F::A1R5G5B5) H.Desc |= 1;
  std::uint8_t Bytes[18];
  H.Encode(Bytes);
  IO.WriteExact(Bytes, 18);

  if (HasPalette) {
    std::vector<std::uint8_t> Map(static_cast<std::size_t>(Info->PaletteSize) * EntryBytes);
    for (std::int32_t I = 0; I < Info->PaletteSize; ++I) {
      std::uint8_t* E = &Map[static_cast<std::size_t>(I) * EntryBytes];
      E[0] = Image.Palette[I].B;
      E[1] = Image.Palette[I].G;
      E[2] = Image.Palette[I].R;
      if (PaletteAlpha) E[3] = Image.Palette[I].A;
    }
    IO.WriteExact(Map.data(), static_cast<std::int64_t>(Map.size()));
  }

  if (!FUseRLE) {
    IO.WriteExact(Image.Bits, Image.Size);
    return true;
  }
  // Worst case: one header byte per pixel plus the pixels.
  std::vector<std::uint8_t> Out;
  Out.reserve(static_cast<std::size_t>(std::int64_t(Image.Width) * Image.Height * (Bpp + 1)));
  auto Src = static_cast<const std::uint8_t*>(Image.Bits);
  for (std::int32_t Y = 0; Y < Image.Height; ++Y) {
    const std::uint8_t* Row = Src + std::int64_t(Y) * Image.Width * Bpp;
    auto Same = [&](std::int32_t A, std::int32_t B) { return std::memcmp(Row + A * Bpp, Row + B * Bpp, Bpp) == 0; };
    std::int32_t X = 0;
    while (X < Image.Width) {
      const std::int32_t Rest = Image.Width - X;
      std::int32_t Raw = Rest - 1;
      if (Rest == 1) {
        Raw = 1;
      } else {
        // Packets hold at most 128 pixels, so the search never needs to look further.
        for (std::int32_t K = X; K + 1 < Image.Width && K <= X + 128; ++K)
          if (Same(K, K + 1)) {
            Raw = K - X;
            break;
          }
      }
      std::int32_t Run = 1;
      while (X + Run < Image.Width && Same(X, X + Run)) ++Run;
      Raw = std::min(Raw, 128);
      Run = std::min(Run, 128);
      if (Raw > 0) {
        Out.push_back(static_cast<std::uint8_t>(Raw - 1));
        Out.insert(Out.end(), Row + X * Bpp, Row + (X + Raw) * Bpp);
        X += Raw;
      }
      if (Run >= 2) {
        Out.push_back(static_cast<std::uint8_t>((Run - 1) | 0x80));
        Out.insert(Out.end(), Row + X * Bpp, Row + (X + 1) * Bpp);
        X += Run;
      }
    }
  }
  IO.WriteExact(Out.data(), static_cast<std::int64_t>(Out.size()));
  return true;
}

void TTargaFileFormat::ConvertToCodecFormat(TImageData& AImage, const TImageDataFormatInfo& AInfo) {
  F Target;
  if (AInfo.IsGray)
    Target = AInfo.HasAlpha ? F::A8R8G8B8 : F::Gray8;
  else if (AInfo.IsIndexed)
    Target = F::Index8;
  else if (AInfo.HasAlpha)
    Target = F::A8R8G8B8;
  else if (AInfo.IsPacked && AInfo.Layout && Fits5BitFields(*AInfo.Layout))
    Target = F::A1R5G5B5;
  else
    Target = F::R8G8B8;
  ConvertImageData(AImage, Target);
}

namespace {
// The library's list of codecs holds one TGA codec.
[[maybe_unused]] const bool TargaRegistered = (RegisterImageFileFormat(CreateImageFileFormat<TTargaFileFormat>), true);
}  // namespace

}  // namespace Vexaris
