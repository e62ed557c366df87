#pragma once
// Textures with the framework's extended formats: sized, integer, floating-point, depth and
// stencil formats, 3D and array textures, cube maps, wraps and explicit data types. Everything
// that touches the graphics API is provided by the platform classes set in the class variables.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Types.h"
#include "gfx/Texture.h"
#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "rtl/Value.h"
#include "ui/TextureBitmap.h"

namespace Vexaris {

// Raised when an operation only a platform class provides is called on a base class.
VEXARIS_DECLARE_EXCEPTION(EAbstractError, Exception);
[[noreturn]] void RaiseAbstractError();
// The object a class variable points at; EAbstractError while the platform unit has not set it.
template <class T>
const T& RequireClass(const T* AClass) {
  if (!AClass) RaiseAbstractError();
  return *AClass;
}

// The first 24 members have the ordinals and names of TPixelFormat.
enum class TPixelFormatEx : std::uint8_t {
  None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2, L, LA, LA4, L16,
  Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F, R, R8, R8_SNORM, RedInteger, R8UI, R8I, R16UI, R16I, R32UI,
  R32I, RG, RG8, RG8_SNORM, RGInteger, RG8UI, RG8I, RG16UI, RG16I, RG32UI, RG32I, RGB8, SRGB8, RGB565, RGB8_SNORM,
  R11F_G11F_B10F, RGB9_E5, RGB16F, RGB32F, RGBInteger, RGB8UI, RGB8I, RGB16UI, RGB16I, RGB32UI, RGB32I, RGBA8,
  SRGB8_ALPHA8, RGBA8_SNORM, RGB5_A1, RGBA4, RGBAInteger, RGBA8UI, RGBA8I, RGB10_A2UI, RGBA16UI, RGBA16I, RGBA32I,
  RGBA32UI, StencilIndex, Depth, Depth16, Depth24, Depth32, Depth24Stencil8, Depth32Stencil8, DepthStencil
};
constexpr int PixelFormatExCount = 80;
VEXARIS_ENUM_NAMES(TPixelFormatEx,
    "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4", "BGR5_A1", "BGR5", "BGR10_A2",
    "RGB10_A2", "L", "LA", "LA4", "L16", "Alpha", "R16F", "RG16F", "RGBA16F", "R32F", "RG32F", "RGBA32F", "R", "R8",
    "R8_SNORM", "RedInteger", "R8UI", "R8I", "R16UI", "R16I", "R32UI", "R32I", "RG", "RG8", "RG8_SNORM", "RGInteger",
    "RG8UI", "RG8I", "RG16UI", "RG16I", "RG32UI", "RG32I", "RGB8", "SRGB8", "RGB565", "RGB8_SNORM", "R11F_G11F_B10F",
    "RGB9_E5", "RGB16F", "RGB32F", "RGBInteger", "RGB8UI", "RGB8I", "RGB16UI", "RGB16I", "RGB32UI", "RGB32I", "RGBA8",
    "SRGB8_ALPHA8", "RGBA8_SNORM", "RGB5_A1", "RGBA4", "RGBAInteger", "RGBA8UI", "RGBA8I", "RGB10_A2UI", "RGBA16UI",
    "RGBA16I", "RGBA32I", "RGBA32UI", "StencilIndex", "Depth", "Depth16", "Depth24", "Depth32", "Depth24Stencil8",
    "Depth32Stencil8", "DepthStencil");

enum class TVexarisTextureKind : std::uint8_t { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };
VEXARIS_ENUM_NAMES(TVexarisTextureKind, "Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D");
enum class TVexarisTextureWrap : std::uint8_t { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };
VEXARIS_ENUM_NAMES(TVexarisTextureWrap, "Clamp", "ClampToEdge", "ClampToBorder", "Repeated", "MirroredRepeat");
enum TVexarisTextureDataType : std::uint8_t {
  dtByte, dtUnsignedByte, dtShort, dtUnsignedShort, dtInt, dtUnsignedInt, dtFloat, dtHalfFloat, dt2Bytes, dt3Bytes,
  dt4Bytes, dtDouble
};
VEXARIS_ENUM_NAMES(TVexarisTextureDataType, "dtByte", "dtUnsignedByte", "dtShort", "dtUnsignedShort", "dtInt",
                   "dtUnsignedInt", "dtFloat", "dtHalfFloat", "dt2Bytes", "dt3Bytes", "dt4Bytes", "dtDouble");
enum class TVexarisCubeMapFace : std::uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
enum TVexarisTextureBitmapState : std::uint8_t { bsCreating, bsDestroying, bsUpdating };
using TVexarisTextureBitmapStates = TEnumSet<TVexarisTextureBitmapState, 3>;

// Bytes of one pixel (for base formats: the number of components), by TPixelFormatEx.
extern const int PixelFormatExBytes[PixelFormatExCount];

// ---- format helpers (class objects; the platform derives and fills the Platform operations) ----

class TPixelFormatExHelper {
public:
  virtual ~TPixelFormatExHelper() = default;
  virtual int PlatformToValue(TPixelFormatEx AFormat) const;
  virtual bool PlatformIsIntegerTexture(std::intptr_t AFormat) const;

  static int ToValue(TPixelFormatEx AFormat);
  static int ToValue(TPixelFormat AFormat);
  // Raises for the formats beyond TPixelFormat.
  static TPixelFormat ToPixelFormat(TPixelFormatEx AFormat);
  static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AComp);
  static TVexarisTextureDataType GetCorrespondingDataType(TPixelFormatEx AComp);
  static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat);
  static std::string ToString(TPixelFormatEx AFormat);
  static bool IsIntegerTexture(TPixelFormatEx AFormat);
  // For a platform format value.
  static bool IsIntegerTexture(std::intptr_t AFormat);
};

class TVexarisTextureWrapHelper {
public:
  virtual ~TVexarisTextureWrapHelper() = default;
  virtual int PlatformToValue(TVexarisTextureWrap AType) const;
  static int ToValue(TVexarisTextureWrap AType);
};

class TVexarisTextureDataTypeHelper {
public:
  virtual ~TVexarisTextureDataTypeHelper() = default;
  virtual int PlatformToValue(TVexarisTextureDataType AType) const;
  static int ToValue(TVexarisTextureDataType AType);
  static std::string ToString(TVexarisTextureDataType AType);
};

TVexarisTextureWrap TextureWrapFromName(const std::string& AName);

// ---- textures ----------------------------------------------------------------------------------

class TVexarisTextureBitmap;

// The highest mip level a cube map is made with: it keeps levels 0 .. CubeMapMaxLevel.
constexpr int CubeMapMaxLevel = 9;

class TVexarisTexture : public TTexture {
public:
  // The defaults of a new texture (the instance constructor; make textures with Create).
  TVexarisTexture();
  // A new texture of the platform class.
  static std::unique_ptr<TVexarisTexture> Create();

  TVexarisTextureKind Kind() const { return FKind; }
  void SetKind(TVexarisTextureKind AValue) { FKind = AValue; }
  int TextureUnit() const { return FTextureUnit; }
  void SetTextureUnit(int AValue) { FTextureUnit = AValue; }
  TPixelFormatEx Components() const { return FComponents; }
  void SetComponents(TPixelFormatEx AValue) { FComponents = AValue; }
  TPixelFormatEx Format() const { return FFormat; }
  void SetFormat(TPixelFormatEx AValue) { FFormat = AValue; }
  TVexarisTextureDataType DataType() const { return FDataType; }
  void SetDataType(TVexarisTextureDataType AValue) { FDataType = AValue; }
  TVexarisTextureWrap WrapS() const { return FWrapS; }
  void SetWrapS(TVexarisTextureWrap AValue) { FWrapS = AValue; }
  TVexarisTextureWrap WrapT() const { return FWrapT; }
  void SetWrapT(TVexarisTextureWrap AValue) { FWrapT = AValue; }
  TVexarisTextureWrap WrapR() const { return FWrapR; }
  void SetWrapR(TVexarisTextureWrap AValue) { FWrapR = AValue; }
  TAlphaColorF BorderColor() const { return FBorderColor; }
  void SetBorderColor(const TAlphaColorF& AValue) { FBorderColor = AValue; }
  int Depth() const { return FDepth; }
  void SetDepth(int AValue) { FDepth = AValue; }
  TTextureStyles StyleEx() const { return FStyleEx; }
  void SetStyleEx(TTextureStyles AValue) { FStyleEx = AValue; }
  TVexarisCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
  void SetAttachedCubeMapFace(TVexarisCubeMapFace AValue) { FAttachedCubeMapFace = AValue; }
  int MipMapLevels() const { return FMipMapLevels; }
  void SetMipMapLevels(int AValue) { FMipMapLevels = AValue; }
  int CurrentMipMapLevel() const { return FCurrentMipMapLevel; }
  void SetCurrentMipMapLevel(int AValue) { FCurrentMipMapLevel = AValue; }
  bool IsCompressed() const { return FIsCompressed; }
  void SetIsCompressed(bool AValue) { FIsCompressed = AValue; }
  // Pixel data shared from a texture bitmap (not owned; valid while that bitmap keeps it).
  void* Buffer() const { return FBuffer; }
  void SetBuffer(void* AValue) { FBuffer = AValue; }
  std::int64_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(std::int64_t AValue) { FBufferSize = AValue; }
  bool ImageAccessable() const { return FImageAccessable; }
  void SetImageAccessable(bool AValue) { FImageAccessable = AValue; }

  // Platform values of Components, of the format compatible with it, and of DataType.
  void GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& ADataType) const;

  void Assign(const TPersistent* ASource) override;

  virtual void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) = 0;
  virtual void Clear() = 0;
  virtual void GenerateMipMap() = 0;
  // Reads level ALevel back into ABytes (sized by the platform); False when nothing was read.
  virtual bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, int ALevel) = 0;

protected:
  // A cube map's faces and a volume's slices are uploaded by the program, not from the bitmap;
  // a render target holds what is drawn into it.
  bool ShowsSourcePixels(TBitmap* ASource) const override;

  TVexarisTextureKind FKind = TVexarisTextureKind::Texture2D;
  int FTextureUnit = -1;
  TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
  TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
  TVexarisTextureDataType FDataType = dtUnsignedByte;
  TVexarisTextureWrap FWrapS = TVexarisTextureWrap::Repeated;
  TVexarisTextureWrap FWrapT = TVexarisTextureWrap::Repeated;
  TVexarisTextureWrap FWrapR = TVexarisTextureWrap::Repeated;
  TAlphaColorF FBorderColor;
  int FDepth = 0;
  TTextureStyles FStyleEx;
  bool FImageAccessable = false;
  int FMipMapLevels = 0;
  int FCurrentMipMapLevel = 0;
  TVexarisCubeMapFace FAttachedCubeMapFace = TVexarisCubeMapFace::PositiveX;
  bool FIsCompressed = false;
  void* FBuffer = nullptr;
  std::int64_t FBufferSize = 0;
};

class TVexarisTextureBitmap : public TTextureBitmap {
public:
  TVexarisTextureBitmap();
  ~TVexarisTextureBitmap() override;
  // A new bitmap of the platform class, optionally with a size.
  static std::unique_ptr<TVexarisTextureBitmap> Create();
  static std::unique_ptr<TVexarisTextureBitmap> Create(int AWidth, int AHeight);

  TVexarisTextureBitmapStates BitmapStates() const { return FBitmapStates; }
  TVexarisTextureKind Kind() const { return FKind; }
  virtual void SetKind(TVexarisTextureKind AValue);
  TPixelFormatEx Format() const { return FFormat; }
  // Only base formats; anything else raises "invalid texture format".
  virtual void SetFormat(TPixelFormatEx AValue);
  TPixelFormatEx Components() const { return FComponents; }
  virtual void SetComponents(TPixelFormatEx AValue);
  TVexarisTextureDataType DataType() const { return FDataType; }
  virtual void SetDataType(TVexarisTextureDataType AValue);
  TVexarisCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
  virtual void SetAttachedCubeMapFace(TVexarisCubeMapFace AValue);
  TTextureFilter MinFilter() const { return FMinFilter; }
  // These settings reach the bitmap's texture at its next use.
  void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; MarkChanged(); }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; MarkChanged(); }
  TVexarisTextureWrap WrapS() const { return FWrapS; }
  void SetWrapS(TVexarisTextureWrap AValue) { FWrapS = AValue; MarkChanged(); }
  TVexarisTextureWrap WrapT() const { return FWrapT; }
  void SetWrapT(TVexarisTextureWrap AValue) { FWrapT = AValue; MarkChanged(); }
  TVexarisTextureWrap WrapR() const { return FWrapR; }
  void SetWrapR(TVexarisTextureWrap AValue) { FWrapR = AValue; MarkChanged(); }
  TAlphaColorF BorderColor() const { return FBorderColor; }
  void SetBorderColor(const TAlphaColorF& AValue) { FBorderColor = AValue; MarkChanged(); }
  int Depth() const { return FDepth; }
  void SetDepth(int AValue) { FDepth = AValue; MarkChanged(); }
  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles AValue) { FStyle = AValue; MarkChanged(); }
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
  int MipMapLevels() const { return FMipMapLevels; }
  void SetMipMapLevels(int AValue) { FMipMapLevels = AValue; MarkChanged(); }
  bool IsCompressed() const { return FIsCompressed; }
  void SetIsCompressed(bool) {}
  TMemoryStream* CompressedData() const { return FCompressedData.get(); }
  // The extra pixel buffer for formats other than 32-bit colour (owned).
  std::uint8_t* Buffer() const { return FBuffer.get(); }
  std::int64_t BufferSize() const { return FBufferSize; }

  // The bitmap's texture as a framework texture; raises EInvalidCast for another texture class.
  virtual TVexarisTexture* GetVexarisTexture();
  TVexarisTexture* VexarisTexture() { return GetVexarisTexture(); }

  // Changes between these recalculate the buffer once, at the outermost EndSetup.
  void BeginSetup();
  void EndSetup();
  void ValidateBuffer() { CalculateBufferSize(); }
  void SetPixelFormat(TPixelFormat AValue);
  void Set3DSize(int AWidth, int AHeight, int ADepth);

  static void GetFormatAndType(TTexture* ATexture, std::uint32_t& AComps, std::uint32_t& AFormat,
                               std::uint32_t& ADataType);
  // Uploads one face from another texture bitmap (cube maps only).
  void UpdateCubeMapFace(TVexarisCubeMapFace ASide, TBitmap* ABitmap);

  // The texture when it has a GPU object (or none at all); writing stores a texture the bitmap
  // refers to without owning it, after dropping its own resources.
  TTexture* TextureReference() const;
  void SetTextureReference(TTexture* AValue);
  void UnsetTextureReference() { SetTextureReference(nullptr); }

  void Assign(const TPersistent* ASource) override;

  void ClearAfterCompression() {}
  void Recompress();
  void Decompress();
  bool HasUploadErrors() const;

  // Platform uploads: one cube face, the whole extra buffer, or one slice of a 3D texture.
  virtual void UpdateCubeMapFace(TVexarisCubeMapFace ASide, TTexture* ATexture, const void* ABits, int APitch) = 0;
  virtual void UpdateBuffer(const void* ABuffer, std::int64_t ASize) = 0;
  virtual void Update3DSlice(int ASlice, const void* ABuffer, std::int64_t ASize) = 0;

protected:
  // Empty hook kept for descendants.
  virtual void DoChanged() {}
  virtual void CalculateBufferSize();
  virtual void FreeBuffer();
  void InitializeImage(TPixelFormat APixelFormat) override;
  void FinalizeImage() override;
  // Kept while a scene draws with the bitmap's canvas, so a texture in use is not released.
  void DestroyResources() override;

  TVexarisTextureBitmapStates FBitmapStates;
  TVexarisTextureKind FKind = TVexarisTextureKind::Texture2D;
  TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
  TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  TVexarisTextureWrap FWrapS = TVexarisTextureWrap::ClampToEdge;
  TVexarisTextureWrap FWrapT = TVexarisTextureWrap::ClampToEdge;
  TVexarisTextureWrap FWrapR = TVexarisTextureWrap::ClampToEdge;
  TVexarisTextureDataType FDataType = dtUnsignedByte;
  TTextureStyles FStyle;
  TAlphaColorF FBorderColor;
  int FDepth = 0;
  TVexarisCubeMapFace FAttachedCubeMapFace = TVexarisCubeMapFace::PositiveX;
  bool FProtectFormatSettings = false;
  int FSettingUp = 0;
  bool FIsCompressed = false;
  std::unique_ptr<TMemoryStream> FCompressedData;
  int FIsDecompressing = 0;
  int FMipMapLevels = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::int64_t FBufferSize = 0;
  // Owned textures replaced by a reference while a scene could still draw with them; freed when
  // resources are next dropped outside a scene, or with the bitmap.
  std::vector<std::unique_ptr<TTexture>> FRetiredTextures;
};

// ---- class variables ---------------------------------------------------------------------------

class TVexarisTextureClass {
public:
  virtual ~TVexarisTextureClass() = default;
  virtual std::unique_ptr<TVexarisTexture> CreateInstance() const = 0;
};
class TVexarisTextureBitmapClass {
public:
  virtual ~TVexarisTextureBitmapClass() = default;
  virtual std::unique_ptr<TVexarisTextureBitmap> CreateInstance() const = 0;
};
template <class T>
class TVexarisTextureClassOf : public TVexarisTextureClass {
public:
  std::unique_ptr<TVexarisTexture> CreateInstance() const override { return std::make_unique<T>(); }
};
template <class T>
class TVexarisTextureBitmapClassOf : public TVexarisTextureBitmapClass {
public:
  std::unique_ptr<TVexarisTextureBitmap> CreateInstance() const override { return std::make_unique<T>(); }
};

// Set by the platform texture unit at its initialisation; unset (nullptr) before, which makes
// every use raise EAbstractError.
extern const TPixelFormatExHelper* PixelFormatExHelperClass;
extern const TVexarisTextureWrapHelper* TextureWrapHelperClass;
extern const TVexarisTextureDataTypeHelper* TextureDataTypeHelperClass;
extern const TVexarisTextureClass* TextureClass;
extern const TVexarisTextureBitmapClass* TextureBitmapClass;

}  // namespace Vexaris
