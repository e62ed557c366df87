/*
 * Holds an image as one tightly packed block of pixels and converts it to and from image file
 * formats. Loading funnels files and byte arrays into Decode, which picks a decoder by the leading
 * bytes and ends with BGRA storage; saving runs the other way through SaveToBytes, which brings
 * the pixels to BGRA before encoding. Size, pixel format and storage must agree, so code that
 * replaces the storage sets the size, drops the old bytes and then allocates or adopts new ones.
 * Direct access is bracketed by Map and Unmap, and a completed change is announced through
 * NotifyChanged.
 */
#include "ui/Bitmap.h"

#include <png.h>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rtl/AtomicFile.h"
#include "rtl/Exceptions.h"
#include "rtl/Text.h"
#include "ui/BitmapCodecs.h"
#include "ui/ImageReadLimits.h"

namespace Vexaris {

namespace {

// 1 GiB; LoadFromFile compares the file's length with it before allocating the read buffer.
constexpr std::size_t MaxFileSize = std::size_t(1) << 30;

// Accepts a file name, a dotted extension or a bare one: "a.PNG", ".png" and "png" all give
// ".png". The path library sees ".png" as a name without an extension, which is why the last
// fallback takes AName itself.
std::string LowerExtension(const std::string& AName) {
  std::string Ext = std::filesystem::path(AName).extension().string();
  if (Ext.empty() && !AName.empty() && AName[0] != '.') Ext = "." + AName;  // a bare "png"
  if (Ext.empty()) Ext = AName;
  return LowerCase(Ext);
}

bool IsPng(const std::uint8_t* AData, std::size_t ASize) {
  static const std::uint8_t Sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return ASize >= 8 && std::memcmp(AData, Sig, 8) == 0;
}

bool IsJpeg(const std::uint8_t* AData, std::size_t ASize) {
  return ASize >= 3 && AData[0] == 0xFF && AData[1] == 0xD8 && AData[2] == 0xFF;
}

// libjpeg reports fatal errors through longjmp; only plain data lives between setjmp and the jump.
struct TJpegError {
  // Must stay the first member: JpegErrorExit gets a pointer to Mgr and casts it to the whole
  // TJpegError.
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so this leaves by longjmp. The text is formatted
// first, while the failing call's details are still in AInfo.
void JpegErrorExit(j_common_ptr AInfo) {
  auto* Err = reinterpret_cast<TJpegError*>(AInfo->err);
  Err->Mgr.format_message(AInfo, Err->Message);
  std::longjmp(Err->Jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// Errors jump back to the caller's setjmp with the message kept; warnings stay quiet.
jpeg_error_mgr* InstallJpegError(TJpegError& AErr) {
  // Fills in the default handlers, so the two overrides below have to come after it.
  jpeg_error_mgr* LMgr = jpeg_std_error(&AErr.Mgr);
  AErr.Mgr.error_exit = JpegErrorExit;
  AErr.Mgr.emit_message = JpegSilence;
  AErr.Message[0] = 0;
  return LMgr;
}

// Decodes into ADest (BGRA); returns false with AError filled on failure.
bool DecodeJpeg(const std::uint8_t* AData, std::size_t ASize, const TImageReadLimits& ALimits,
                std::uint8_t* (*AAlloc)(void*, int, int), void* AUser, char* AError) {
  jpeg_decompress_struct Info;
  std::memset(&Info, 0, sizeof(Info));  // destroying a decoder never made is then a no-op
  TJpegError Err;
  // Set before the decoder is created, because creation itself may report an error through it;
  // libjpeg keeps this pointer when it resets the struct.
  Info.err = InstallJpegError(Err);
  // Made before the jump target, so a jump back skips no destructor; it frees the decoder on
  // every way out, an exception from AAlloc included.
  struct TDestroy {
    jpeg_decompress_struct& Info;
    ~TDestroy() { jpeg_destroy_decompress(&Info); }
  } Destroy{Info};
  // Returns 0 when first called and 1 when JpegErrorExit jumps back. It has to precede the first
  // libjpeg call that can fail, or the jump would have no target.
  if (setjmp(Err.Jump)) {
    std::memcpy(AError, Err.Message, JMSG_LENGTH_MAX);
    return false;
  }
  jpeg_create_decompress(&Info);
  // libjpeg reads straight from AData without copying it, so the bytes must stay alive until
  // decoding ends.
  jpeg_mem_src(&Info, AData, static_cast<unsigned long>(ASize));
  jpeg_read_header(&Info, TRUE);
  // Goes between reading the header, which sets a default output format, and starting
  // decompression, which fixes it. JPEG has no alpha, so libjpeg fills that byte with 255.
  Info.out_color_space = JCS_EXT_BGRA;
  if (Info.image_width == 0 || Info.image_height == 0 || Info.image_width > unsigned(TBitmap::MaxSize) ||
      Info.image_height > unsigned(TBitmap::MaxSize)) {
    std::strcpy(AError, "image size out of range");
    return false;
  }
  // Before libjpeg makes its buffers for the image.
  if (const std::string Refusal = ImageReadLimitRefusal(Info.image_width, Info.image_height, ALimits);
      !Refusal.empty()) {
    // Refusal goes out of scope before the next libjpeg call, so an error jump cannot skip its
    // destructor. Text longer than the buffer is cut.
    std::snprintf(AError, JMSG_LENGTH_MAX, "%s", Refusal.c_str());
    return false;
  }
  jpeg_start_decompress(&Info);
  // AAlloc must return room for width * 4 * height bytes with no row padding, since rows are
  // written at exactly that pitch.
  std::uint8_t* Dest = AAlloc(AUser, int(Info.output_width), int(Info.output_height));
  const std::size_t Pitch = std::size_t(Info.output_width) * 4;
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row: at width 100 the pitch is 400, so row 3 starts at byte 1200.
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = Dest + Pitch * Info.output_scanline;
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  return true;
}

// On success AOut and AOutSize describe a buffer libjpeg allocated with malloc, which the caller
// frees.
bool EncodeJpeg(const std::uint8_t* ABits, int AWidth, int AHeight, unsigned char** AOut, unsigned long* AOutSize,
                char* AError) {
  jpeg_compress_struct Info;
  TJpegError Err;
  Info.err = InstallJpegError(Err);
  if (setjmp(Err.Jump)) {
    std::memcpy(AError, Err.Message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&Info);
    return false;
  }
  jpeg_create_compress(&Info);
  jpeg_mem_dest(&Info, AOut, AOutSize);
  Info.image_width = JDIMENSION(AWidth);
  Info.image_height = JDIMENSION(AHeight);
  Info.input_components = 4;
  // Has to be set before jpeg_set_defaults, which chooses the file's colour space from it. The
  // alpha byte is not stored.
  Info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, 90, TRUE);
  jpeg_start_compress(&Info, TRUE);
  const std::size_t Pitch = std::size_t(AWidth) * 4;
  while (Info.next_scanline < Info.image_height) {
    // The cast only satisfies libjpeg's non-const row type; the compressor does not write to its
    // input.
    JSAMPROW Row = const_cast<std::uint8_t*>(ABits) + Pitch * Info.next_scanline;
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  return true;
}

void PutLE16(std::vector<std::uint8_t>& AOut, std::uint16_t AValue) {
  AOut.push_back(std::uint8_t(AValue));
  AOut.push_back(std::uint8_t(AValue >> 8));
}

// Shifts out the low byte first, so the result does not depend on the host's byte order: 54
// becomes 36 00 00 00 in hex.
void PutLE32(std::vector<std::uint8_t>& AOut, std::uint32_t AValue) {
  for (int I = 0; I < 4; ++I) AOut.push_back(std::uint8_t(AValue >> (8 * I)));
}

}  // namespace

// Returns 0 for coordinates outside the bitmap too, which a caller cannot tell from a transparent
// black pixel. In BGRA order the bytes 10 20 30 FF (hex) read as red 30, green 20, blue 10.
TAlphaColor TBitmapData::GetPixel(int AX, int AY) const {
  if (!Data || AX < 0 || AY < 0 || AX >= Width || AY >= Height || BytesPerPixel() != 4) return 0;
  const std::uint8_t* P = GetScanline(AY) + std::size_t(AX) * 4;
  if (PixelFormat == TPixelFormat::RGBA) return TAlphaColorRec(P[0], P[1], P[2], P[3]).Color();
  return TAlphaColorRec(P[2], P[1], P[0], P[3]).Color();
}

// Writes outside the bitmap are dropped. Nothing is announced here; the change is reported when
// the mapping is released by Unmap.
void TBitmapData::SetPixel(int AX, int AY, TAlphaColor AColor) {
  if (!Data || AX < 0 || AY < 0 || AX >= Width || AY >= Height || BytesPerPixel() != 4) return;
  std::uint8_t* P = GetScanline(AY) + std::size_t(AX) * 4;
  const TAlphaColorRec C(AColor);
  if (PixelFormat == TPixelFormat::RGBA) {
    P[0] = C.R; P[1] = C.G; P[2] = C.B; P[3] = C.A;
  } else {
    P[0] = C.B; P[1] = C.G; P[2] = C.R; P[3] = C.A;
  }
}

TBitmap::TBitmap() = default;

// During construction the virtual calls made by SetSize reach TBitmap's own versions, not a
// descendant's overrides.
TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int AWidth, int AHeight) {
  // Checked before any field changes, so a refused size leaves the bitmap as it was.
  if (AWidth < 0 || AHeight < 0 || AWidth > MaxSize || AHeight > MaxSize)
    throw EBitmapSizeTooBig("Bitmap size too big.");
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  // An empty bitmap has a single form: a request for 100 x 0 is stored as 0 x 0.
  if (FWidth == 0 || FHeight == 0) {
    FWidth = FHeight = 0;
  }
  // The old storage goes first, so both blocks are not held at once; InitializeImage then sizes
  // the new one from the fields set above.
  FinalizeImage();
  InitializeImage(FPixelFormat);
  NotifyChanged();
}

void TBitmap::InitializeImage(TPixelFormat APixelFormat) {
  FPixelFormat = APixelFormat;
  // Passing an explicit 0 matters: the allocator leaves bytes uninitialised when no value is
  // given.
  FBits.assign(std::size_t(FWidth) * std::size_t(FHeight) * std::size_t(Vexaris::BytesPerPixel(APixelFormat)), 0);
}

// Swapping with an empty temporary releases the memory, where clear() would keep the capacity.
void TBitmap::FinalizeImage() { TPixelBytes().swap(FBits); }

// AData points into FBits itself, so the bitmap must not be resized, assigned or reloaded while
// mapped. Size and format are filled in even when False is returned; Data then stays null, which
// turns a later Unmap into a no-op.
bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
  AData = TBitmapData();
  AData.Width = FWidth;
  AData.Height = FHeight;
  AData.PixelFormat = FPixelFormat;
  AData.Access = AAccess;
  if (IsEmpty() || FBits.empty()) return false;
  AData.Data = FBits.data();
  AData.Pitch = int(BytesPerLine());
  ++FMapCount;
  return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
  if (!AData.Data) return;
  if (FMapCount > 0) --FMapCount;
  // Read before AData is reset below. Write access counts as a change even if no pixel was
  // touched, and the reset makes a second Unmap of the same data do nothing.
  const bool Changed = AData.Access != TMapAccess::Read;
  AData = TBitmapData();
  if (Changed) NotifyChanged();
}

void TBitmap::Assign(const TPersistent* ASource) {
  if (!ASource || ASource == this) return;
  const auto* Source = dynamic_cast<const TBitmap*>(ASource);
  if (!Source) {
    TPersistent::Assign(ASource);
    return;
  }
  AssignBitmap(Source);
}

// The change handler, change count and map count are not copied; they belong to this object. The
// size is set first because InitializeImage allocates from it.
void TBitmap::AssignBitmap(const TBitmap* ASource) {
  FWidth = ASource->FWidth;
  FHeight = ASource->FHeight;
  FBitmapScale = ASource->FBitmapScale;
  FinalizeImage();
  InitializeImage(ASource->FPixelFormat);
  FBits = ASource->FBits;
  NotifyChanged();
}

void TBitmap::Clear(TAlphaColor AColor) {
  if (FBits.empty()) return;
  TBitmapData D;
  if (!Map(TMapAccess::Write, D)) return;
  if (D.BytesPerPixel() == 4) {
    for (int Y = 0; Y < FHeight; ++Y)
      for (int X = 0; X < FWidth; ++X) D.SetPixel(X, Y, AColor);
  } else {
    // Formats that are not four bytes a pixel ignore AColor and are zeroed.
    std::fill(FBits.begin(), FBits.end(), std::uint8_t(0));
  }
  Unmap(D);
}

void TBitmap::FlipVertical() {
  const std::size_t Pitch = BytesPerLine();
  if (FBits.empty() || Pitch == 0) return;
  // Swaps rows from the outside in; with 5 rows, 0 and 4 then 1 and 3 change places and row 2
  // stays.
  for (int Top = 0, Bottom = FHeight - 1; Top < Bottom; ++Top, --Bottom)
    std::swap_ranges(FBits.begin() + std::ptrdiff_t(Pitch * Top), FBits.begin() + std::ptrdiff_t(Pitch * (Top + 1)),
                     FBits.begin() + std::ptrdiff_t(Pitch * Bottom));
  NotifyChanged();
}

void TBitmap::FlipHorizontal() {
  const std::size_t Bpp = std::size_t(Vexaris::BytesPerPixel(FPixelFormat));
  if (FBits.empty() || Bpp == 0) return;
  for (int Y = 0; Y < FHeight; ++Y) {
    std::uint8_t* Row = FBits.data() + BytesPerLine() * std::size_t(Y);
    // Moves whole pixels, so the channel order inside each one is kept.
    for (int L = 0, R = FWidth - 1; L < R; ++L, --R)
      std::swap_ranges(Row + Bpp * std::size_t(L), Row + Bpp * std::size_t(L + 1), Row + Bpp * std::size_t(R));
  }
  NotifyChanged();
}

// The PNG, BMP, GIF and TIFF paths decode into a separate buffer and touch the bitmap only after
// success. JPEG decodes straight into the bitmap's storage, so a failure there leaves it empty.
void TBitmap::Decode(const std::uint8_t* AData, std::size_t ASize, const std::string& AWhat) {
  const TImageReadLimits Limits = ImageReadLimits();
  if (IsPng(AData, ASize)) {
    png_image Image;
    std::memset(&Image, 0, sizeof(Image));
    Image.version = PNG_IMAGE_VERSION;
    // libpng's reader goes on every way out, an exception while making the pixels included.
    struct TFree {
      png_image& Image;
      ~TFree() { png_image_free(&Image); }
    } Free{Image};
    if (!png_image_begin_read_from_memory(&Image, AData, ASize))
      throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): " + Image.message);
    if (Image.width == 0 || Image.height == 0 || Image.width > unsigned(MaxSize) || Image.height > unsigned(MaxSize))
      throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): image size out of range");
    if (const std::string Refusal = ImageReadLimitRefusal(Image.width, Image.height, Limits); !Refusal.empty())
      throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): " + Refusal);
    // Set after the header is read, which stores the file's own format here. It makes libpng
    // convert, and PNG_IMAGE_SIZE below depends on it.
    Image.format = PNG_FORMAT_BGRA;
    TPixelBytes Pixels(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr))
      throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): " + Image.message);
    FWidth = int(Image.width);
    FHeight = int(Image.height);
    FinalizeImage();
    // The format is set directly rather than through InitializeImage, which would allocate and
    // clear a block that the move then discards.
    FPixelFormat = TPixelFormat::BGRA;
    FBits = std::move(Pixels);
    NotifyChanged();
    return;
  }
  if (IsJpeg(AData, ASize)) {
    char Error[JMSG_LENGTH_MAX] = {0};
    // Captures nothing so that it converts to a plain function pointer; the bitmap arrives through
    // AUser instead. DecodeJpeg calls it once the size has passed its checks.
    auto Alloc = [](void* AUser, int AW, int AH) -> std::uint8_t* {
      auto* Self = static_cast<TBitmap*>(AUser);
      Self->FWidth = AW;
      Self->FHeight = AH;
      Self->FinalizeImage();
      Self->InitializeImage(TPixelFormat::BGRA);
      return Self->FBits.data();
    };
    if (!DecodeJpeg(AData, ASize, Limits, Alloc, this, Error)) {
      FWidth = FHeight = 0;
      FinalizeImage();
      InitializeImage(FPixelFormat);
      throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): " + Error);
    }
    NotifyChanged();
    return;
  }
  using namespace BitmapCodecs;
  if (const TImageKind Kind = ImageKindOf(AData, ASize); Kind != TImageKind::None) {
    TDecodedImage Image;
    // An empty Reason means success. None was excluded above, so the final alternative is TIFF.
    const std::string Reason = Kind == TImageKind::Bmp   ? DecodeBmp(AData, ASize, Limits, Image)
                               : Kind == TImageKind::Gif ? DecodeGif(AData, ASize, Limits, Image)
                                                         : DecodeTiff(AData, ASize, Limits, Image);
    if (!Reason.empty()) throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): " + Reason);
    FWidth = Image.Width;
    FHeight = Image.Height;
    FinalizeImage();
    FPixelFormat = TPixelFormat::BGRA;
    FBits = std::move(Image.Pixels);
    NotifyChanged();
    return;
  }
  throw EBitmapLoadingFailed("Loading bitmap failed (" + AWhat + "): unsupported image format");
}

void TBitmap::LoadFromBytes(const std::vector<std::uint8_t>& ABytes) { Decode(ABytes.data(), ABytes.size(), "memory"); }

void TBitmap::LoadFromFile(const std::string& AFileName) {
  std::ifstream In(AFileName, std::ios::binary);
  if (!In) throw EBitmapLoadingFailed("Loading bitmap failed (" + AFileName + "): cannot open file");
  In.seekg(0, std::ios::end);
  const auto Size = In.tellg();
  if (Size < 0 || std::size_t(Size) > MaxFileSize)
    throw EBitmapLoadingFailed("Loading bitmap failed (" + AFileName + "): file too large");
  In.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Size));
  // A short read sets the stream's fail state, caught on the next line. An empty file skips the
  // read and ends in Decode as an unsupported format.
  if (!Bytes.empty()) In.read(reinterpret_cast<char*>(Bytes.data()), Size);
  if (!In) throw EBitmapLoadingFailed("Loading bitmap failed (" + AFileName + "): read error");
  Decode(Bytes.data(), Bytes.size(), AFileName);
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(const std::string& AExtension) const {
  const std::string Ext = LowerExtension(AExtension);
  if (IsEmpty()) throw EBitmapSavingFailed("Saving bitmap failed: bitmap is empty");
  if (FPixelFormat != TPixelFormat::BGRA && FPixelFormat != TPixelFormat::RGBA)
    throw EBitmapSavingFailed("Saving bitmap failed: pixel format cannot be encoded");
  // The encoders take BGRA.
  std::vector<std::uint8_t> Bgra(FBits.begin(), FBits.end());
  // Swaps red and blue in the copy, leaving FBits untouched: R G B A becomes B G R A.
  if (FPixelFormat == TPixelFormat::RGBA)
    for (std::size_t I = 0; I + 3 < Bgra.size(); I += 4) std::swap(Bgra[I], Bgra[I + 2]);

  std::vector<std::uint8_t> Out;
  if (Ext == ".png") {
    png_image Image;
    std::memset(&Image, 0, sizeof(Image));
    Image.version = PNG_IMAGE_VERSION;
    Image.width = png_uint_32(FWidth);
    Image.height = png_uint_32(FHeight);
    Image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t Size = 0;
    // With no output buffer this call only reports the size needed; the second one writes the
    // data.
    if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Bgra.data(), 0, nullptr))
      throw EBitmapSavingFailed(std::string("Saving bitmap failed: ") + Image.message);
    Out.resize(Size);
    if (!png_image_write_to_memory(&Image, Out.data(), &Size, 0, Bgra.data(), 0, nullptr))
      throw EBitmapSavingFailed(std::string("Saving bitmap failed: ") + Image.message);
    Out.resize(Size);
  } else if (Ext == ".jpg" || Ext == ".jpeg") {
    unsigned char* Mem = nullptr;
    unsigned long MemSize = 0;
    char Error[JMSG_LENGTH_MAX] = {0};
    const bool Ok = EncodeJpeg(Bgra.data(), FWidth, FHeight, &Mem, &MemSize, Error);
    if (Ok && Mem) Out.assign(Mem, Mem + MemSize);
    // Frees the malloc buffer before a possible throw below, so the failure path does not leak it.
    std::free(Mem);
    if (!Ok) throw EBitmapSavingFailed(std::string("Saving bitmap failed: ") + Error);
  } else if (Ext == ".bmp") {
    // 32-bit top-down bitmap with alpha.
    const std::uint32_t ImageSize = std::uint32_t(Bgra.size());
    // 54 is the 14-byte file header plus the 40-byte info header, so a 2 x 2 image takes 54 + 16 =
    // 70 bytes. At MaxSize the pixels take 2^30 bytes, which still fits the 32-bit size fields.
    Out.reserve(54 + ImageSize);
    Out.push_back('B');
    Out.push_back('M');
    PutLE32(Out, 54 + ImageSize);
    PutLE32(Out, 0);
    PutLE32(Out, 54);
    PutLE32(Out, 40);
    PutLE32(Out, std::uint32_t(FWidth));
    // A negative height marks rows stored top to bottom, the order FBits already has. Four-byte
    // pixels also need no row padding.
    PutLE32(Out, std::uint32_t(-FHeight));
    PutLE16(Out, 1);
    PutLE16(Out, 32);
    PutLE32(Out, 0);
    PutLE32(Out, ImageSize);
    PutLE32(Out, 2835);
    PutLE32(Out, 2835);
    PutLE32(Out, 0);
    PutLE32(Out, 0);
    Out.insert(Out.end(), Bgra.begin(), Bgra.end());
  } else {
    throw EBitmapSavingFailed("Saving bitmap failed: no encoder for \"" + Ext + "\"");
  }
  return Out;
}

void TBitmap::SaveToFile(const std::string& AFileName) const {
  // Encoding finishes before the file is touched, and its exceptions pass through unchanged; just
  // the file errors below are rewrapped.
  const std::vector<std::uint8_t> Bytes = SaveToBytes(AFileName);
  try {
    SaveFileAtomically(AFileName, std::string(Bytes.begin(), Bytes.end()));
  } catch (const EFileStreamError& E) {
    throw EBitmapSavingFailed("Saving bitmap failed (" + AFileName + "): " + E.what());
  }
}

void TBitmap::NotifyChanged() {
  // Counted first, so BitmapChanged and the handler already see the new ChangeCount.
  MarkChanged();
  BitmapChanged();
  if (FOnChange) FOnChange();
}

}  // namespace Vexaris
