#include "ui/BitmapCodecs.h"

#include <SDL.h>
#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace Vexaris::BitmapCodecs {

namespace {

constexpr const char* SizeOutOfRange = "image size out of range";
constexpr std::size_t MaxImageBytes = std::size_t(TBitmap::MaxSize) * std::size_t(TBitmap::MaxSize) * 4;
// Images beyond this many bytes are made only once their file has shown it can hold them.
constexpr std::size_t LargeImageBytes = std::size_t(64) << 20;

bool SidesInRange(std::int64_t AWidth, std::int64_t AHeight) {
  return AWidth > 0 && AHeight > 0 && AWidth <= TBitmap::MaxSize && AHeight <= TBitmap::MaxSize;
}

std::uint32_t ReadLE32(const std::uint8_t* AData) {
  return std::uint32_t(AData[0]) | std::uint32_t(AData[1]) << 8 | std::uint32_t(AData[2]) << 16 |
         std::uint32_t(AData[3]) << 24;
}

std::uint16_t ReadLE16(const std::uint8_t* AData) { return std::uint16_t(AData[0] | AData[1] << 8); }

void PutBgra(std::uint8_t* ADest, std::uint8_t AR, std::uint8_t AG, std::uint8_t AB, std::uint8_t AA) {
  ADest[0] = AB;
  ADest[1] = AG;
  ADest[2] = AR;
  ADest[3] = AA;
}

// AValue / 255 rounded to nearest, for AValue up to 255 * 255.
std::uint8_t RoundedDiv255(unsigned AValue) { return std::uint8_t((AValue + 128 + ((AValue + 128) >> 8)) >> 8); }

// ---- BMP: SDL's reader ----

// SDL keeps an error buffer per thread (made by the decoder's first SDL_ClearError or
// SDL_SetError) and frees it only on threads SDL made itself: a thread of the program's that
// decodes frees this thread's SDL state when it ends.
class TSDLThreadState {
public:
  TSDLThreadState() = default;
  ~TSDLThreadState() { SDL_TLSCleanup(); }
  TSDLThreadState(const TSDLThreadState&) = delete;
  TSDLThreadState& operator=(const TSDLThreadState&) = delete;
};

void FreeSDLThreadStateAtExit() {
  static thread_local TSDLThreadState State;
  (void)State;
}

struct TSurfaceFree {
  void operator()(SDL_Surface* ASurface) const { SDL_FreeSurface(ASurface); }
};

// The header as SDL's reader takes it. SDL sizes its surface from these sides and depth alone
// (1, 2 and 4 bits a pixel made one byte, 15 two) and clears it before it reads a pixel, so it is
// given only a header checked whole: no allocation of its may then pass the surface of sides
// within the read limit (at most four bytes a pixel), its palette (made for the depth, at most
// 256 colours, whatever count the header gives) and its own small records.
struct TBmpHeader {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  // Bytes the rows of a plainly stored image take from the data offset on; 0 for run-length rows.
  std::uint64_t PixelBytes = 0;
  std::uint32_t DataOffset = 0;
};

// Empty when SDL's reader takes the header as AHeader holds it; else why the file is refused.
std::string ReadBmpHeader(const std::uint8_t* AData, std::size_t ASize, TBmpHeader& AHeader) {
  // SDL reads a field the file ends in as the bytes it holds: a cut header is never handed on.
  const auto CutShort = [ASize](std::size_t ANeeded) {
    return "header cut short: the file holds " + std::to_string(ASize) + " of its " + std::to_string(ANeeded) +
           " bytes";
  };
  if (ASize < 18) return CutShort(18);
  AHeader.DataOffset = ReadLE32(AData + 10);
  const std::uint32_t InfoSize = ReadLE32(AData + 14);
  std::uint32_t Bits = 0, Compression = 0;
  if (InfoSize == 12) {  // the OS/2 core header: unsigned 16-bit sides, no compression
    if (ASize < 26) return CutShort(26);
    AHeader.Width = ReadLE16(AData + 18);
    AHeader.Height = ReadLE16(AData + 20);
    Bits = ReadLE16(AData + 24);
  } else if (InfoSize >= 40) {  // the info header and its later forms, bit-field masks after it
    if (ASize < 54) return CutShort(54);
    AHeader.Width = std::int32_t(ReadLE32(AData + 18));
    AHeader.Height = std::int32_t(ReadLE32(AData + 22));
    if (AHeader.Height < 0) AHeader.Height = -AHeader.Height;  // top-down rows
    Bits = ReadLE16(AData + 28);
    Compression = ReadLE32(AData + 30);
  } else {
    return "unsupported BMP header size (" + std::to_string(InfoSize) + " bytes)";
  }
  if (Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8 && Bits != 15 && Bits != 16 && Bits != 24 && Bits != 32)
    return std::to_string(Bits) + "-bpp BMP images are not supported";
  // Every compression but run-length (1 and 2) SDL reads as plain rows, each padded to four bytes
  // and read whole; where a pixel takes less than a byte the last row's padding may be missing.
  if (Compression == 1 || Compression == 2 || !SidesInRange(AHeader.Width, AHeader.Height)) return {};
  const std::uint64_t Width = std::uint64_t(AHeader.Width);
  const std::uint64_t RowBytes = Bits < 8 ? (Width * Bits + 7) / 8 : Width * ((Bits + 7) / 8);
  const std::uint64_t Stride = (RowBytes + 3) / 4 * 4;
  AHeader.PixelBytes = std::uint64_t(AHeader.Height - 1) * Stride + (Bits < 8 ? RowBytes : Stride);
  return {};
}

// ---- GIF: giflib ----

struct TMemoryInput {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position;
};

int ReadGifInput(GifFileType* AFile, GifByteType* ABuffer, int ALength) {
  auto* Input = static_cast<TMemoryInput*>(AFile->UserData);
  if (ALength <= 0) return 0;
  const std::size_t Count = std::min(std::size_t(ALength), Input->Size - Input->Position);
  std::memcpy(ABuffer, Input->Data + Input->Position, Count);
  Input->Position += Count;
  return int(Count);
}

struct TGifClose {
  void operator()(GifFileType* AFile) const {
    int Error = 0;
    DGifCloseFile(AFile, &Error);
  }
};

std::string GifReason(int AError) {
  const char* Text = GifErrorString(AError);
  return Text ? Text : "GIF error " + std::to_string(AError);
}

// ---- TIFF: libtiff ----

struct TTiffInput {
  const std::uint8_t* Data;
  toff_t Size;
  toff_t Position;
  std::string Error;  // the first error libtiff reported
};

tmsize_t ReadTiffInput(thandle_t AHandle, void* ABuffer, tmsize_t ALength) {
  auto* Input = static_cast<TTiffInput*>(AHandle);
  if (ALength <= 0 || Input->Position >= Input->Size) return 0;
  const toff_t Count = std::min<toff_t>(toff_t(ALength), Input->Size - Input->Position);
  std::memcpy(ABuffer, Input->Data + Input->Position, std::size_t(Count));
  Input->Position += Count;
  return tmsize_t(Count);
}

tmsize_t WriteTiffInput(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekTiffInput(thandle_t AHandle, toff_t AOffset, int AWhence) {
  auto* Input = static_cast<TTiffInput*>(AHandle);
  toff_t Base = 0;
  if (AWhence == SEEK_CUR) Base = Input->Position;
  else if (AWhence == SEEK_END) Base = Input->Size;
  else if (AWhence != SEEK_SET) return toff_t(-1);
  if (AOffset > std::numeric_limits<toff_t>::max() - Base) return toff_t(-1);
  Input->Position = Base + AOffset;
  return Input->Position;
}

int CloseTiffInput(thandle_t) { return 0; }

toff_t SizeOfTiffInput(thandle_t AHandle) { return static_cast<TTiffInput*>(AHandle)->Size; }

int MapTiffInput(thandle_t AHandle, void** ABase, toff_t* ASize) {
  auto* Input = static_cast<TTiffInput*>(AHandle);
  *ABase = const_cast<std::uint8_t*>(Input->Data);
  *ASize = Input->Size;
  return 1;
}

void UnmapTiffInput(thandle_t, void*, toff_t) {}

int KeepTiffError(TIFF*, void* AUser, const char* AModule, const char* AFormat, va_list AArgs) {
  auto* Input = static_cast<TTiffInput*>(AUser);
  if (Input->Error.empty()) {
    char Text[512];
    std::vsnprintf(Text, sizeof(Text), AFormat, AArgs);
    Input->Error = AModule && *AModule ? std::string(AModule) + ": " + Text : std::string(Text);
  }
  return 1;  // handled: nothing reaches the process-wide handler
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffClose {
  void operator()(TIFF* ATiff) const { TIFFClose(ATiff); }
};

struct TTiffOptionsFree {
  void operator()(TIFFOpenOptions* AOptions) const { TIFFOpenOptionsFree(AOptions); }
};

// Ends a begun RGBA read (its maps and buffers) on every way out.
struct TTiffRgbaEnd {
  void operator()(TIFFRGBAImage* AImage) const { TIFFRGBAImageEnd(AImage); }
};

}  // namespace

TImageKind ImageKindOf(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize >= 2 && AData[0] == 'B' && AData[1] == 'M') return TImageKind::Bmp;
  if (ASize >= 6 && (std::memcmp(AData, "GIF87a", 6) == 0 || std::memcmp(AData, "GIF89a", 6) == 0))
    return TImageKind::Gif;
  if (ASize >= 4 && (std::memcmp(AData, "II*\0", 4) == 0 || std::memcmp(AData, "MM\0*", 4) == 0))
    return TImageKind::Tiff;
  return TImageKind::None;
}

std::string DecodeBmp(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                      TDecodedImage& AImage) {
  TBmpHeader Header;
  if (std::string Refusal = ReadBmpHeader(AData, ASize, Header); !Refusal.empty()) return Refusal;
  if (!SidesInRange(Header.Width, Header.Height)) return SizeOutOfRange;
  if (std::string Refusal = ImageReadLimitRefusal(Header.Width, Header.Height, ALimits); !Refusal.empty())
    return Refusal;
  // Plain rows cannot be fewer bytes than the sides need; say so before room for them is made.
  const std::uint64_t Held = ASize > Header.DataOffset ? ASize - Header.DataOffset : 0;
  if (Held < Header.PixelBytes)
    return "pixel data cut short: the file holds " + std::to_string(Held) + " of the " +
           std::to_string(Header.PixelBytes) + " bytes its " + std::to_string(Header.Width) + " x " +
           std::to_string(Header.Height) + " pixels need";
  FreeSDLThreadStateAtExit();
  SDL_RWops* Rw = SDL_RWFromConstMem(AData, int(std::min<std::size_t>(ASize, std::size_t(INT32_MAX))));
  if (!Rw) return SDL_GetError();
  const std::unique_ptr<SDL_Surface, TSurfaceFree> Surface(SDL_LoadBMP_RW(Rw, 1));
  if (!Surface) return SDL_GetError();
  SDL_Surface* S = Surface.get();
  const int W = S->w, H = S->h;
  if (!SidesInRange(W, H)) return SizeOutOfRange;
  if (std::string Refusal = ImageReadLimitRefusal(W, H, ALimits); !Refusal.empty()) return Refusal;
  TPixelBytes Pixels(std::size_t(W) * std::size_t(H) * 4);
  if (SDL_LockSurface(S) != 0) return SDL_GetError();
  const SDL_Palette* Palette = S->format->palette;
  if (Palette) {
    // SDL gives 1-, 4- and 8-bit files one byte per pixel. A BMP palette's fourth byte is
    // reserved, not alpha.
    if (S->format->BytesPerPixel != 1) {
      SDL_UnlockSurface(S);
      return "unsupported pixel format";
    }
    std::uint32_t Colors[256];
    for (int I = 0; I < 256; ++I) {
      std::uint8_t Bgra[4];
      if (I < Palette->ncolors) PutBgra(Bgra, Palette->colors[I].r, Palette->colors[I].g, Palette->colors[I].b, 255);
      else PutBgra(Bgra, 0, 0, 0, 255);
      std::memcpy(&Colors[I], Bgra, 4);
    }
    for (int Y = 0; Y < H; ++Y) {
      const std::uint8_t* Row = static_cast<const std::uint8_t*>(S->pixels) + std::size_t(Y) * std::size_t(S->pitch);
      std::uint8_t* Dest = Pixels.data() + std::size_t(Y) * std::size_t(W) * 4;
      for (int X = 0; X < W; ++X) std::memcpy(Dest + std::size_t(X) * 4, &Colors[Row[X]], 4);
    }
  } else if (SDL_ConvertPixels(W, H, S->format->format, S->pixels, S->pitch, SDL_PIXELFORMAT_BGRA32, Pixels.data(),
                               W * 4) != 0) {
    SDL_UnlockSurface(S);
    return SDL_GetError();
  }
  SDL_UnlockSurface(S);
  AImage.Width = W;
  AImage.Height = H;
  AImage.Pixels = std::move(Pixels);
  return {};
}

std::string DecodeGif(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                      TDecodedImage& AImage) {
  TMemoryInput Input{AData, ASize, 0};
  int Error = 0;
  std::unique_ptr<GifFileType, TGifClose> File(DGifOpen(&Input, ReadGifInput, &Error));
  if (!File) return GifReason(Error);
  GifFileType* F = File.get();

  // Up to the first frame; only a graphic control block before it matters (its transparency).
  int Transparent = -1;
  for (;;) {
    GifRecordType Record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(F, &Record) == GIF_ERROR) return GifReason(F->Error);
    if (Record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(F) == GIF_ERROR) return GifReason(F->Error);
      break;
    }
    if (Record == TERMINATE_RECORD_TYPE) return "no image in the file";
    if (Record == EXTENSION_RECORD_TYPE) {
      int Code = 0;
      GifByteType* Block = nullptr;
      if (DGifGetExtension(F, &Code, &Block) == GIF_ERROR) return GifReason(F->Error);
      if (Code == GRAPHICS_EXT_FUNC_CODE && Block && Block[0] >= 4)
        Transparent = (Block[1] & 1) ? int(Block[4]) : -1;
      while (Block)
        if (DGifGetExtensionNext(F, &Block) == GIF_ERROR) return GifReason(F->Error);
    }
  }

  // The frame lies on a canvas as large as the logical screen, grown to hold the frame.
  const GifImageDesc& Frame = F->Image;
  const std::int64_t Left = Frame.Left, Top = Frame.Top, FrameW = Frame.Width, FrameH = Frame.Height;
  if (FrameW <= 0 || FrameH <= 0) return SizeOutOfRange;
  const std::int64_t CanvasW = std::max<std::int64_t>(F->SWidth, Left + FrameW);
  const std::int64_t CanvasH = std::max<std::int64_t>(F->SHeight, Top + FrameH);
  if (!SidesInRange(CanvasW, CanvasH)) return SizeOutOfRange;
  if (std::string Refusal = ImageReadLimitRefusal(CanvasW, CanvasH, ALimits); !Refusal.empty()) return Refusal;
  // Around its frame the canvas holds nothing the file decoded; a large one is made only when the
  // frame fills at least half of it (seven header bytes may declare a screen of a gigabyte).
  if (std::uint64_t(CanvasW) * std::uint64_t(CanvasH) * 4 > LargeImageBytes &&
      std::uint64_t(CanvasW) * std::uint64_t(CanvasH) > 2 * std::uint64_t(FrameW) * std::uint64_t(FrameH))
    return "logical screen (" + std::to_string(CanvasW) + " x " + std::to_string(CanvasH) +
           ") far larger than its first frame (" + std::to_string(FrameW) + " x " + std::to_string(FrameH) + ")";

  // Colours by index: the frame's map, else the file's, else grey levels; indices beyond the map
  // read as grey levels too.
  std::uint8_t Colors[256][4];
  for (int I = 0; I < 256; ++I) PutBgra(Colors[I], std::uint8_t(I), std::uint8_t(I), std::uint8_t(I), 255);
  if (const ColorMapObject* Map = Frame.ColorMap ? Frame.ColorMap : F->SColorMap) {
    const int Count = std::min(Map->ColorCount, 256);
    for (int I = 0; I < Count; ++I) PutBgra(Colors[I], Map->Colors[I].Red, Map->Colors[I].Green, Map->Colors[I].Blue, 255);
  }
  if (Transparent >= 0) Colors[Transparent][3] = 0;

  // The frame's colour indices in the order its rows arrive, kept until the last one decoded:
  // a few header bytes may declare a frame of any size, and nothing that large is made before
  // its data has turned up.
  std::vector<GifPixelType> Indices;
  for (std::int64_t Y = 0; Y < FrameH; ++Y) {
    Indices.resize(std::size_t(Y + 1) * std::size_t(FrameW));
    if (DGifGetLine(F, Indices.data() + std::size_t(Y) * std::size_t(FrameW), int(FrameW)) == GIF_ERROR)
      return GifReason(F->Error);
  }

  // Around the frame: the transparent colour where the frame has one, else colour 0.
  const std::size_t Pitch = std::size_t(CanvasW) * 4;
  TPixelBytes Pixels(Pitch * std::size_t(CanvasH));
  const std::uint8_t* Fill = Colors[Transparent >= 0 ? Transparent : 0];
  for (std::int64_t Y = 0; Y < CanvasH; ++Y) {
    std::uint8_t* Row = Pixels.data() + std::size_t(Y) * Pitch;
    const bool FrameRow = Y >= Top && Y < Top + FrameH;
    for (std::int64_t X = 0; X < CanvasW; ++X)
      if (!FrameRow || X < Left || X >= Left + FrameW) std::memcpy(Row + std::size_t(X) * 4, Fill, 4);
  }
  // Interlaced rows come every eighth from row 0, every eighth from 4, every fourth from 2, then
  // every second from 1.
  static const int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
  std::int64_t Arrived = 0;
  for (int Pass = 0; Pass < (Frame.Interlace ? 4 : 1); ++Pass)
    for (std::int64_t Y = Frame.Interlace ? Start[Pass] : 0; Y < FrameH; Y += Frame.Interlace ? Step[Pass] : 1) {
      const GifPixelType* Line = Indices.data() + std::size_t(Arrived++) * std::size_t(FrameW);
      std::uint8_t* Dest = Pixels.data() + std::size_t(Top + Y) * Pitch + std::size_t(Left) * 4;
      for (std::int64_t X = 0; X < FrameW; ++X) std::memcpy(Dest + std::size_t(X) * 4, Colors[Line[X]], 4);
    }
  AImage.Width = int(CanvasW);
  AImage.Height = int(CanvasH);
  AImage.Pixels = std::move(Pixels);
  return {};
}

std::string DecodeTiff(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                       TDecodedImage& AImage) {
  TTiffInput Input{AData, toff_t(ASize), 0, {}};
  std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> Options(TIFFOpenOptionsAlloc());
  if (!Options) return "out of memory";
  TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), KeepTiffError, &Input);
  TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), IgnoreTiffWarning, nullptr);
  // No buffer of libtiff's beyond what the largest bitmap holds.
  TIFFOpenOptionsSetMaxSingleMemAlloc(Options.get(), tmsize_t(MaxImageBytes));
  const auto Open = [&](const char* AMode) {
    Input.Position = 0;
    return std::unique_ptr<TIFF, TTiffClose>(TIFFClientOpenExt("TIFF", AMode, &Input, ReadTiffInput, WriteTiffInput,
                                                               SeekTiffInput, CloseTiffInput, SizeOfTiffInput,
                                                               MapTiffInput, UnmapTiffInput, Options.get()));
  };
  auto Reason = [&](const char* AFallback) { return Input.Error.empty() ? std::string(AFallback) : Input.Error; };
  // The sides are checked on a first reading of the directory that leaves a single strip whole:
  // cut into strips of a few rows (as the decoding reading does, to read a large strip in parts)
  // a strip declaring 2^31 rows would cost megabytes and milliseconds before the check.
  std::uint32_t Width = 0, Height = 0;
  {
    const std::unique_ptr<TIFF, TTiffClose> Header = Open("rc");
    if (!Header) return Reason("not a TIFF file");
    TIFFGetField(Header.get(), TIFFTAG_IMAGEWIDTH, &Width);
    TIFFGetField(Header.get(), TIFFTAG_IMAGELENGTH, &Height);
  }
  if (!SidesInRange(Width, Height)) return SizeOutOfRange;
  if (std::string Refusal = ImageReadLimitRefusal(Width, Height, ALimits); !Refusal.empty()) return Refusal;
  const std::unique_ptr<TIFF, TTiffClose> File = Open("r");
  if (!File) return Reason("not a TIFF file");
  TIFF* T = File.get();

  // libtiff's RGBA reader premultiplies unassociated alpha, and at eight bits that loses the
  // colour of every pixel that is not opaque. Declared associated, the samples pass unchanged.
  bool StraightAlpha = false;
  std::uint16_t ExtraCount = 0;
  std::uint16_t* ExtraKinds = nullptr;
  if (TIFFGetFieldDefaulted(T, TIFFTAG_EXTRASAMPLES, &ExtraCount, &ExtraKinds) && ExtraCount > 0 && ExtraKinds &&
      ExtraKinds[0] == EXTRASAMPLE_UNASSALPHA) {
    std::unique_ptr<std::uint16_t[]> Kinds(new std::uint16_t[ExtraCount]);
    std::copy(ExtraKinds, ExtraKinds + ExtraCount, Kinds.get());
    Kinds[0] = EXTRASAMPLE_ASSOCALPHA;
    if (!TIFFSetField(T, TIFFTAG_EXTRASAMPLES, ExtraCount, Kinds.get())) return Reason("cannot read its alpha");
    StraightAlpha = true;
  }

  // Inks are read as they are, four samples a pixel, and mixed here: libtiff's mix rounds down,
  // up to one step darker than the product of the inks' remainders, rounded.
  std::uint16_t Photometric = 0, InkSet = INKSET_CMYK, Samples = 1, Bits = 1;
  TIFFGetField(T, TIFFTAG_PHOTOMETRIC, &Photometric);
  TIFFGetFieldDefaulted(T, TIFFTAG_INKSET, &InkSet);
  TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLESPERPIXEL, &Samples);
  TIFFGetFieldDefaulted(T, TIFFTAG_BITSPERSAMPLE, &Bits);
  const bool Inks = Photometric == PHOTOMETRIC_SEPARATED && InkSet == INKSET_CMYK && Samples == 4 && Bits == 8;
  if (Inks) {
    std::uint16_t Black = EXTRASAMPLE_ASSOCALPHA;
    if (!TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) || !TIFFSetField(T, TIFFTAG_EXTRASAMPLES, 1, &Black))
      return Reason("cannot read its inks");
  }

  char Message[1024] = {0};
  if (!TIFFRGBAImageOK(T, Message)) return Message[0] ? Message : Reason("unsupported image");
  TIFFRGBAImage Image;
  std::memset(&Image, 0, sizeof(Image));
  if (!TIFFRGBAImageBegin(&Image, T, 1, Message)) return Message[0] ? Message : Reason("unsupported image");
  const std::unique_ptr<TIFFRGBAImage, TTiffRgbaEnd> Begun(&Image);
  Image.req_orientation = ORIENTATION_TOPLEFT;
  const bool Premultiplied = Image.alpha == EXTRASAMPLE_ASSOCALPHA && !StraightAlpha && !Inks;
  // A directory of a few bytes may declare an image of any size; before room for a large one is
  // made, every strip or tile of it has to lie in the file.
  if (std::uint64_t(Width) * Height * 4 > LargeImageBytes) {
    const bool Tiled = TIFFIsTiled(T);
    const std::uint32_t Parts = Tiled ? TIFFNumberOfTiles(T) : TIFFNumberOfStrips(T);
    for (std::uint32_t I = 0; I < Parts; ++I) {
      int Error = 0;
      const std::uint64_t Offset = TIFFGetStrileOffsetWithErr(T, I, &Error);
      const std::uint64_t Count = Error ? 0 : TIFFGetStrileByteCountWithErr(T, I, &Error);
      if (Error || Count > Input.Size || Offset > Input.Size - Count)
        return Reason(Tiled ? "a tile lies beyond the end of the file" : "a strip lies beyond the end of the file");
    }
  }
  // libtiff writes one 32-bit word per pixel: red in its lowest byte, alpha in its highest.
  TPixelBytes Pixels(std::size_t(Width) * std::size_t(Height) * 4);
  const int Ok = TIFFRGBAImageGet(&Image, reinterpret_cast<std::uint32_t*>(Pixels.data()), Width, Height);
  if (!Ok) return Reason("cannot read the image data");

  for (std::size_t I = 0; I < Pixels.size(); I += 4) {
    std::uint8_t* P = Pixels.data() + I;
    std::uint32_t Word;
    std::memcpy(&Word, P, 4);
    PutBgra(P, std::uint8_t(TIFFGetR(Word)), std::uint8_t(TIFFGetG(Word)), std::uint8_t(TIFFGetB(Word)),
            std::uint8_t(TIFFGetA(Word)));
    if (Inks) {
      // Cyan, magenta, yellow and black where red, green, blue and alpha would be.
      const unsigned White = 255u - TIFFGetA(Word);
      PutBgra(P, RoundedDiv255((255u - TIFFGetR(Word)) * White), RoundedDiv255((255u - TIFFGetG(Word)) * White),
              RoundedDiv255((255u - TIFFGetB(Word)) * White), 255);
      continue;
    }
    const unsigned A = P[3];
    // Back to straight alpha, truncating like the common readers; nothing shows through a pixel
    // without coverage.
    if (Premultiplied && A == 0) std::memset(P, 0, 4);
    else if (Premultiplied && A != 255)
      for (int C = 0; C < 3; ++C) P[C] = std::uint8_t(std::min(255u, unsigned(P[C]) * 255u / A));
  }
  AImage.Width = int(Width);
  AImage.Height = int(Height);
  AImage.Pixels = std::move(Pixels);
  return {};
}

}  // namespace Vexaris::BitmapCodecs
