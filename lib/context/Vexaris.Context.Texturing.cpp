/*
 * Carries texture settings between bitmaps and textures and turns them into platform numbers. The
 * conversions go through helper objects held in global pointers, which a platform has to install
 * before use. A bitmap collects kind, formats and data type, ideally between BeginSetup and
 * EndSetup, and the last EndSetup sizes an extra pixel buffer for layouts the bitmap cannot store
 * itself. Assign then hands the settings and that buffer to a texture, whose GetFormatAndType
 * gives the matching triple of platform values. Textures replaced during a scene are set aside
 * until resources may be dropped.
 */
#include "context/Vexaris.Context.Texturing.h"

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "rtl/Format.h"
#include "rtl/Locks.h"
#include "rtl/Log.h"
#include "rtl/Text.h"
#include "rtl/Value.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

// These pointers start null and are reached through RequireClass, so the platform's objects must
// be stored here before the first conversion or Create.
const TPixelFormatExHelper* PixelFormatExHelperClass = nullptr;
const TVexarisTextureWrapHelper* TextureWrapHelperClass = nullptr;
const TVexarisTextureDataTypeHelper* TextureDataTypeHelperClass = nullptr;
const TVexarisTextureClass* TextureClass = nullptr;
const TVexarisTextureBitmapClass* TextureBitmapClass = nullptr;

// Has to throw on every path: the platform methods below that return a value end with this call
// and have no return statement.
void RaiseAbstractError() { throw EAbstractError("Abstract Error"); }

namespace {

using F = TPixelFormatEx;

// Relies on the declaration order of the enum. A format inserted between two bounds silently joins
// that range wherever it is tested.
bool InRange(F AValue, F AFirst, F ALast) {
  const int V = int(AValue);
  return V >= int(AFirst) && V <= int(ALast);
}

bool OneOf(F AValue, std::initializer_list<F> AList) {
  return std::find(AList.begin(), AList.end(), AValue) != AList.end();
}

// Bytes of one element of a data type.
std::int64_t DataTypeSize(TVexarisTextureDataType AType) {
  // There is no default case, so a number cast to the enum from outside its values drops out of
  // the switch and reaches the throw.
  switch (AType) {
    case dtByte:
    case dtUnsignedByte: return 1;
    case dtShort:
    case dtUnsignedShort:
    case dtHalfFloat:
    case dt2Bytes: return 2;
    case dt3Bytes: return 3;
    case dtInt:
    case dtUnsignedInt:
    case dtFloat:
    case dt4Bytes: return 4;
    case dtDouble: return 8;
  }
  throw Exception("failed to retrieve datatype size - unknown datatype");
}

}  // namespace

// Indexed by the ordinal of TPixelFormatEx, so a new format needs its entry at the same position
// as in the enum, and everything behind it shifts along.
const int PixelFormatExBytes[PixelFormatExCount] = {
    0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16,  // the first 24
    1, 1, 1, 1, 1, 1, 2, 2, 4, 4,                                             // R .. R32I
    2, 2, 2, 2, 2, 2, 4, 4, 8, 8,                                             // RG .. RG32I
    3, 3, 2, 3, 4, 4, 6, 12,                                                  // RGB8 .. RGB32F
    3, 3, 3, 6, 6, 12, 12,                                                    // RGBInteger .. RGB32I
    4, 4, 4, 2, 2,                                                            // RGBA8 .. RGBA4
    4, 4, 4, 4, 8, 8, 16, 16,                                                 // RGBAInteger .. RGBA32UI
    4, 1, 2, 3, 4, 4, 5, 1};                                                  // StencilIndex .. DepthStencil

// ---- helpers --------------------------------------------------------------------------------------

int TPixelFormatExHelper::PlatformToValue(TPixelFormatEx) const { RaiseAbstractError(); }
bool TPixelFormatExHelper::PlatformIsIntegerTexture(std::intptr_t) const { RaiseAbstractError(); }

int TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) { return RequireClass(PixelFormatExHelperClass).PlatformToValue(AFormat); }

// Works because the TPixelFormat values share their ordinals with the start of TPixelFormatEx;
// ToPixelFormat below depends on the same layout.
int TPixelFormatExHelper::ToValue(TPixelFormat AFormat) { return ToValue(static_cast<TPixelFormatEx>(AFormat)); }

TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
  if (int(AFormat) < PixelFormatCount) return static_cast<TPixelFormat>(AFormat);
  throw Exception(Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx", {ToString(AFormat)}));
}

// Folds a sized storage format into the base format that describes its channels: RGBA16F gives
// RGBA and R16UI gives RedInteger. A value that no test matches gives None.
TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AComp) {
  if (AComp == F::None) return F::None;
  if (AComp == F::RGB || InRange(AComp, F::SRGB8, F::RGB32F)) return F::RGB;
  if (OneOf(AComp, {F::RGBA, F::RGBA16, F::RGB10_A2, F::RGBA16F, F::RGBA32F, F::SRGB8_ALPHA8, F::RGBA8_SNORM, F::RGB5_A1,
                    F::RGBA4}))
    return F::RGBA;
  // RGB8 belongs to BGR here and RGBA8 to BGRA in the next line, not to RGB and RGBA. The fallback
  // in the bitmap's GetFormatAndType uses the same pairing.
  if (OneOf(AComp, {F::BGR, F::BGR_565, F::BGR4, F::BGR5, F::RGB8})) return F::BGR;
  if (OneOf(AComp, {F::BGRA, F::BGRA4, F::BGR5_A1, F::BGR10_A2, F::RGBA8})) return F::BGRA;
  if (OneOf(AComp, {F::L, F::LA, F::LA4, F::L16, F::Alpha})) return AComp;
  if (OneOf(AComp, {F::R16F, F::R32F, F::R, F::R8, F::R8_SNORM})) return F::R;
  if (OneOf(AComp, {F::RG16F, F::RG32F, F::RG, F::RG8, F::RG8_SNORM})) return F::RG;
  if (InRange(AComp, F::RedInteger, F::R32I)) return F::RedInteger;
  if (InRange(AComp, F::RGInteger, F::RG32I)) return F::RGInteger;
  if (InRange(AComp, F::RGBInteger, F::RGB32I)) return F::RGBInteger;
  if (InRange(AComp, F::RGBAInteger, F::RGBA32UI)) return F::RGBAInteger;
  if (AComp == F::StencilIndex) return F::StencilIndex;
  if (InRange(AComp, F::Depth, F::Depth32)) return F::Depth;
  if (OneOf(AComp, {F::Depth24Stencil8, F::Depth32Stencil8, F::DepthStencil})) return F::DepthStencil;
  return F::None;
}

// The lists name the exceptions and unsigned bytes are the fallback: RGBA16F gives dtHalfFloat and
// RGBA32F dtFloat, while RGBA8 and BGRA are in no list and end at dtUnsignedByte. A new format
// with wider elements must therefore be added to a list.
TVexarisTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AComp) {
  if (OneOf(AComp, {F::RGBA16, F::L16, F::R16UI, F::RG16UI, F::RGB16UI, F::RGBA16UI, F::Depth16})) return dtUnsignedShort;
  if (OneOf(AComp, {F::BGR10_A2, F::RGB10_A2, F::R32UI, F::RG32UI, F::RGB32UI, F::RGB10_A2UI, F::RGBA32I, F::Depth24,
                    F::Depth24Stencil8, F::DepthStencil}))
    return dtUnsignedInt;
  if (OneOf(AComp, {F::R16F, F::RG16F, F::RGBA16F, F::R11F_G11F_B10F, F::RGB16F})) return dtHalfFloat;
  if (OneOf(AComp, {F::R32F, F::RG32F, F::RGBA32F, F::RGB9_E5, F::RGB32F, F::Depth32, F::Depth32Stencil8})) return dtFloat;
  if (OneOf(AComp, {F::R8_SNORM, F::R8I, F::RG8_SNORM, F::RG8I, F::RGB8_SNORM, F::RGB8I, F::RGBA8_SNORM, F::RGBA8I}))
    return dtByte;
  if (OneOf(AComp, {F::RedInteger, F::R32I, F::RGInteger, F::RG32I, F::RGBInteger, F::RGB32I, F::RGBAInteger, F::RGBA32UI}))
    return dtInt;
  if (OneOf(AComp, {F::R16I, F::RG16I, F::RGB16I, F::RGBA16I})) return dtShort;
  return dtUnsignedByte;
}

TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
  // Only BGR and BGRA can be swapped for another format; any other choice of the caller is
  // returned untouched.
  if (AFormat != F::BGRA && AFormat != F::BGR) return AFormat;
  if (OneOf(AComp, {F::RGB, F::RGBA, F::RGBA16, F::RGB10_A2, F::RGBA16F, F::RGBA32F}) ||
      InRange(AComp, F::RGB8, F::RGB32I) || InRange(AComp, F::RGBA8, F::RGBA32UI))
    return GetCorrespondingFormat(AComp);
  // For the remaining storage formats a mismatch is logged but the caller's format is kept.
  // RGBA16F with BGRA was already answered with RGBA above; R8 with BGRA expects R, logs that and
  // still returns BGRA.
  const TPixelFormatEx Expected = GetCorrespondingFormat(AComp);
  if (Expected != AFormat)
    Log::d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) "
                  "(expected basis formats is different)",
                  {ToString(AFormat), ToString(Expected)}));
  return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
  const int I = int(AFormat);
  // The name list is built once, on the first call, and must hold a name for every ordinal below
  // PixelFormatExCount.
  static const std::vector<std::string> LNames = TEnumTypeNames<TPixelFormatEx>::Names();
  return I >= 0 && I < PixelFormatExCount ? LNames[std::size_t(I)] : "?";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
  // These four ranges repeat the integer ranges of GetCorrespondingFormat, so a new integer format
  // has to fit both places.
  return InRange(AFormat, F::RedInteger, F::R32I) || InRange(AFormat, F::RGInteger, F::RG32I) ||
         InRange(AFormat, F::RGBInteger, F::RGB32I) || InRange(AFormat, F::RGBAInteger, F::RGBA32UI);
}

// This overload takes the platform's own format number, not an ordinal of TPixelFormatEx, which is
// why the answer is left to the platform helper.
bool TPixelFormatExHelper::IsIntegerTexture(std::intptr_t AFormat) {
  return RequireClass(PixelFormatExHelperClass).PlatformIsIntegerTexture(AFormat);
}

int TVexarisTextureWrapHelper::PlatformToValue(TVexarisTextureWrap) const { RaiseAbstractError(); }
int TVexarisTextureWrapHelper::ToValue(TVexarisTextureWrap AType) { return RequireClass(TextureWrapHelperClass).PlatformToValue(AType); }

int TVexarisTextureDataTypeHelper::PlatformToValue(TVexarisTextureDataType) const { RaiseAbstractError(); }
int TVexarisTextureDataTypeHelper::ToValue(TVexarisTextureDataType AType) {
  return RequireClass(TextureDataTypeHelperClass).PlatformToValue(AType);
}

std::string TVexarisTextureDataTypeHelper::ToString(TVexarisTextureDataType AType) {
  // The names stand in enum order. A new data type needs a name at its position and a higher bound
  // in the check below.
  static const char* Names[] = {"Byte", "UnsignedByte", "Short", "UnsignedShort", "Int", "UnsignedInt",
                                "Float", "HalfFloat", "2Bytes", "3Bytes", "4Bytes", "Double"};
  const int I = int(AType);
  return I >= 0 && I < 12 ? Names[I] : "?";
}

// Surrounding blanks and letter case do not matter, so "  Repeat " gives Repeated. An empty or
// unknown name gives ClampToEdge and no error.
TVexarisTextureWrap TextureWrapFromName(const std::string& AName) {
  std::string N = AName;
  // The parameter is unsigned so that bytes of 128 and above do not turn negative and get trimmed
  // like blanks.
  const auto NotSpace = [](unsigned char C) { return C > ' '; };
  N.erase(N.begin(), std::find_if(N.begin(), N.end(), NotSpace));
  // base() of the reverse iterator points just behind the last character to keep, so the erase
  // takes the trailing blanks only. A text of blanks alone is already empty by now.
  N.erase(std::find_if(N.rbegin(), N.rend(), NotSpace).base(), N.end());
  N = LowerCase(N);
  if (N == "clamp") return TVexarisTextureWrap::Clamp;
  if (N == "clamp_to_edge") return TVexarisTextureWrap::ClampToEdge;
  if (N == "clamp_to_border") return TVexarisTextureWrap::ClampToBorder;
  if (N == "repeat") return TVexarisTextureWrap::Repeated;
  if (N == "mirrored_repeat") return TVexarisTextureWrap::MirroredRepeat;
  return TVexarisTextureWrap::ClampToEdge;
}

// ---- TVexarisTexture ------------------------------------------------------------------------------

TVexarisTexture::TVexarisTexture() = default;

std::unique_ptr<TVexarisTexture> TVexarisTexture::Create() { return RequireClass(TextureClass).CreateInstance(); }

void TVexarisTexture::GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& ADataType) const {
  AComps = std::uint32_t(TPixelFormatExHelper::ToValue(FComponents));
  // The stored format is not passed on directly: CompatibleFormat first fits it to the components,
  // so RGBA16F stored with BGRA is reported as RGBA.
  AFormat = std::uint32_t(TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat)));
  ADataType = std::uint32_t(TVexarisTextureDataTypeHelper::ToValue(FDataType));
}

bool TVexarisTexture::ShowsSourcePixels(TBitmap* ASource) const {
  if (FStyleEx.Contains(TTextureStyle::RenderTarget)) return false;
  // A source of another class, or a null one, makes the cast give null and counts as showing its
  // pixels. A TVexarisTextureBitmap does so only as a Texture2D that is no render target.
  const auto* B = dynamic_cast<const TVexarisTextureBitmap*>(ASource);
  return !B || (B->Kind() == TVexarisTextureKind::Texture2D && !B->Style().Contains(TTextureStyle::RenderTarget));
}

void TVexarisTexture::Assign(const TPersistent* ASource) {
  if (!ASource || ASource == this) return;
  if (const auto* T = dynamic_cast<const TVexarisTexture*>(ASource)) {
    FKind = T->FKind;
    FTextureUnit = T->FTextureUnit;
    FComponents = T->FComponents;
    FFormat = T->FFormat;
    FWrapS = T->FWrapS;
    FWrapT = T->FWrapT;
    FWrapR = T->FWrapR;
    FDataType = T->FDataType;
    FBorderColor = T->FBorderColor;
    FDepth = T->FDepth;
    FAttachedCubeMapFace = T->FAttachedCubeMapFace;
    FMipMapLevels = T->FMipMapLevels;
    FStyleEx = T->Style();
    // Both textures now refer to the same pixel buffer; its contents are not duplicated.
    FBuffer = T->FBuffer;
    FBufferSize = T->FBufferSize;
    // Size, format, style and filters follow below.
  } else if (const auto* B = dynamic_cast<const TVexarisTextureBitmap*>(ASource)) {
    FKind = B->Kind();
    FComponents = B->Components();
    FFormat = B->Format();
    FWrapS = B->WrapS();
    FWrapT = B->WrapT();
    FWrapR = B->WrapR();
    FDataType = B->DataType();
    FBorderColor = B->BorderColor();
    FDepth = B->Depth();
    FAttachedCubeMapFace = B->AttachedCubeMapFace();
    FMipMapLevels = B->MipMapLevels();
    FStyleEx = B->Style();
    // The bitmap keeps this memory in a unique_ptr, so the texture merely borrows it. Resizing or
    // freeing the bitmap's buffer ends the validity of the pointer, and the texture needs a new
    // Assign.
    FBuffer = B->Buffer();
    FBufferSize = B->BufferSize();
    TTexture::Assign(ASource);
    // Style and filters are set after the base Assign so that the bitmap's values stand, whatever
    // the base stored. This is also why the branch returns instead of running on to the Assign at
    // the end.
    SetStyle(B->Style());
    SetMinFilter(B->MinFilter());
    SetMagFilter(B->MagFilter());
    return;
  }
  TTexture::Assign(ASource);
}

// ---- TVexarisTextureBitmap ------------------------------------------------------------------------

TVexarisTextureBitmap::TVexarisTextureBitmap() {
  FBitmapStates.Include(bsCreating);
  FBitmapStates.Exclude(bsCreating);
}

TVexarisTextureBitmap::~TVexarisTextureBitmap() {
  // DestroyResources tests this state: once it is set, resources are dropped even while a scene is
  // active.
  FBitmapStates.Include(bsDestroying);
  FDestroying = true;
  FIsCompressed = false;
  FCompressedData.reset();
  FreeBuffer();
}

std::unique_ptr<TVexarisTextureBitmap> TVexarisTextureBitmap::Create() { return RequireClass(TextureBitmapClass).CreateInstance(); }

std::unique_ptr<TVexarisTextureBitmap> TVexarisTextureBitmap::Create(int AWidth, int AHeight) {
  auto B = Create();
  B->SetSize(AWidth, AHeight);
  return B;
}

void TVexarisTextureBitmap::SetKind(TVexarisTextureKind AValue) {
  FKind = AValue;
  MarkChanged();
}

void TVexarisTextureBitmap::SetFormat(TPixelFormatEx AValue) {
  static const F Base[] = {F::RGB, F::RGBA, F::BGR, F::BGRA, F::L, F::LA, F::Alpha, F::R, F::RedInteger, F::RG,
                           F::RGInteger, F::RGBInteger, F::RGBAInteger, F::StencilIndex, F::Depth, F::DepthStencil};
  // Checked before anything is changed, so a refused format leaves the bitmap as it was. Sized
  // formats such as RGBA16F are refused here and belong in SetComponents, which does not restrict
  // its value.
  if (std::find(std::begin(Base), std::end(Base), AValue) == std::end(Base)) throw Exception("invalid texture format");
  FFormat = AValue;
  // Goes through FinalizeImage and InitializeImage, so setting the format sets up the image again
  // even when the value is the same.
  SetPixelFormat(static_cast<TPixelFormat>(AValue));
  MarkChanged();
}

void TVexarisTextureBitmap::SetComponents(TPixelFormatEx AValue) {
  // The value and the change mark are set under one lock, so a thread that takes the same monitor
  // does not see one without the other.
  TMonitorLock L(this);
  FComponents = AValue;
  MarkChanged();
}

void TVexarisTextureBitmap::SetDataType(TVexarisTextureDataType AValue) {
  TMonitorLock L(this);
  FDataType = AValue;
  MarkChanged();
}

void TVexarisTextureBitmap::SetAttachedCubeMapFace(TVexarisCubeMapFace AValue) {
  TMonitorLock L(this);
  FAttachedCubeMapFace = AValue;
  // The face is passed to the texture at once, so bitmap and texture agree without another Assign.
  GetVexarisTexture()->SetAttachedCubeMapFace(AValue);
}

TVexarisTexture* TVexarisTextureBitmap::GetVexarisTexture() {
  TTexture* T = Texture();
  auto* V = dynamic_cast<TVexarisTexture*>(T);
  // No texture gives nullptr, but a texture of a different class raises, so the two cases cannot
  // be confused.
  if (T && !V) RaiseInvalidCast();
  return V;
}

void TVexarisTextureBitmap::BeginSetup() {
  // Calls may nest; each BeginSetup needs its own EndSetup for the count to return to zero.
  ++FSettingUp;
  FBitmapStates.Include(bsUpdating);
}

void TVexarisTextureBitmap::EndSetup() {
  if (FSettingUp > 0) {
    --FSettingUp;
    // Sized only when the outermost setup ends, so passing combinations of format, data type and
    // size do not allocate. After two BeginSetup calls the first EndSetup lowers the count to 1
    // and skips this. An EndSetup without a BeginSetup leaves the count at 0 and the buffer alone,
    // but still marks the change.
    if (FSettingUp == 0) CalculateBufferSize();
  }
  MarkChanged();
  FBitmapStates.Exclude(bsUpdating);
}

void TVexarisTextureBitmap::SetPixelFormat(TPixelFormat AValue) {
  // The old image is finished before the new format is set up; the order must stay.
  FinalizeImage();
  InitializeImage(AValue);
}

void TVexarisTextureBitmap::Set3DSize(int AWidth, int AHeight, int ADepth) {
  {
    // The lock covers the depth alone and is released before SetSize. Setting the depth first lets
    // anything the resize triggers see the new value.
    TMonitorLock L(this);
    FDepth = ADepth;
  }
  MarkChanged();
  SetSize(AWidth, AHeight);
}

void TVexarisTextureBitmap::InitializeImage(TPixelFormat APixelFormat) { TBitmap::InitializeImage(APixelFormat); }

void TVexarisTextureBitmap::FinalizeImage() { TBitmap::FinalizeImage(); }

void TVexarisTextureBitmap::CalculateBufferSize() {
  // Read before the kind is tested, so an unknown data type throws for every kind of texture.
  const std::int64_t ElementSize = DataTypeSize(FDataType);
  // These kinds keep no extra buffer, and one left from an earlier kind is freed.
  if (FKind == TVexarisTextureKind::Texture3D || FKind == TVexarisTextureKind::Array2D) {
    FreeBuffer();
    return;
  }
  const int FormatIndex = int(FFormat);
  // A format beyond the table counts as 0 bytes, which makes the size 0 and leaves the bitmap
  // without a buffer.
  const std::int64_t FormatBytes = FormatIndex < PixelFormatExCount ? PixelFormatExBytes[FormatIndex] : 0;
  // Computed in 64 bits so large images do not overflow an int. A 512 x 256 bitmap with 4 format
  // bytes and dtFloat needs 512 * 4 * 256 * 4 = 2097152 bytes.
  const std::int64_t Size = std::int64_t(Width()) * FormatBytes * std::int64_t(Height()) * ElementSize;
  // Four one-byte components are what the bitmap stores itself; any other layout (R as floats
  // is four bytes a pixel too) needs the extra buffer.
  if (ElementSize == 1 && FormatBytes == 4) return;
  // An unchanged size keeps the buffer and its contents. A new buffer starts zeroed, and the old
  // pixels are not carried over.
  if (Size != FBufferSize) {
    FreeBuffer();
    if (Size > 0) FBuffer = std::make_unique<std::uint8_t[]>(std::size_t(Size));
    FBufferSize = Size;
  }
}

void TVexarisTextureBitmap::FreeBuffer() {
  // Both fields are reset, so a freed buffer can never be reached again.
  FBuffer.reset();
  FBufferSize = 0;
}

void TVexarisTextureBitmap::GetFormatAndType(TTexture* ATexture, std::uint32_t& AComps, std::uint32_t& AFormat,
                                             std::uint32_t& ADataType) {
  if (auto* V = dynamic_cast<TVexarisTexture*>(ATexture)) {
    V->GetFormatAndType(AComps, AFormat, ADataType);
    return;
  }
  // A null texture or one of another class is described as plain 8-bit BGRA data stored as RGBA8.
  AComps = std::uint32_t(TPixelFormatExHelper::ToValue(F::RGBA8));
  AFormat = std::uint32_t(TPixelFormatExHelper::ToValue(F::BGRA));
  ADataType = std::uint32_t(TVexarisTextureDataTypeHelper::ToValue(dtUnsignedByte));
}

void TVexarisTextureBitmap::UpdateCubeMapFace(TVexarisCubeMapFace ASide, TBitmap* ABitmap) {
  // Only a cube map has faces to fill; for other kinds, and for sources that are no
  // TTextureBitmap, the call does nothing.
  if (FKind != TVexarisTextureKind::CubeMap) return;
  auto* Source = dynamic_cast<TTextureBitmap*>(ABitmap);
  if (!Source) return;
  if (auto* V = dynamic_cast<TVexarisTextureBitmap*>(Source); V && V->Buffer()) {
    // A source with its own buffer is passed on by its texture, with null data and pitch 0, so it
    // is not mapped at all.
    UpdateCubeMapFace(ASide, V->GetVexarisTexture(), nullptr, 0);
    return;
  }
  TBitmapData Data;
  if (!Source->Map(TMapAccess::Read, Data)) return;
  // The unmap runs even when the update throws, so the source does not stay mapped.
  TryFinally([&] { UpdateCubeMapFace(ASide, Source->Texture(), Data.Data, Data.Pitch); },
             [&] { Source->Unmap(Data); });
}

TTexture* TVexarisTextureBitmap::TextureReference() const {
  TTexture* T = CurrentTexture();
  // A texture whose handle is still 0 is reported as none, so a caller that gets a texture also
  // gets a handle other than 0.
  return (!T || T->Handle() != 0) ? T : nullptr;
}

void TVexarisTextureBitmap::SetTextureReference(TTexture* AValue) {
  TMonitorLock L(this);
  DestroyResources();
  // Inside a scene DestroyResources keeps the owned texture, which may still be drawn with: it is
  // set aside until resources can be dropped, instead of being lost when the reference replaces it.
  if (OwnsTexture() && CurrentTexture() != AValue) FRetiredTextures.emplace_back(CurrentTexture());
  StoreTexture(AValue, false);
}

void TVexarisTextureBitmap::DestroyResources() {
  // Inside a scene this does nothing, so callers cannot count on the texture being gone
  // afterwards. The textures set aside wait for a later call outside a scene or during
  // destruction.
  if (FBitmapStates.Contains(bsDestroying) || !IsSceneActive()) {
    FRetiredTextures.clear();
    TTextureBitmap::DestroyResources();
  }
}

void TVexarisTextureBitmap::Assign(const TPersistent* ASource) {
  if (!ASource || ASource == this) return;
  FBitmapStates.Include(bsUpdating);
  // Clears the updating state on every way out, including a throw from the base Assign or SetSize.
  struct TDone {
    TVexarisTextureBitmap* B;
    ~TDone() { B->FBitmapStates.Exclude(bsUpdating); }
  } Done{this};
  if (const auto* B = dynamic_cast<const TVexarisTextureBitmap*>(ASource)) {
    // The fields are written directly, bypassing the setters with their locks, change marks and
    // format check. The extra buffer is not among them: this bitmap keeps its own.
    FKind = B->FKind;
    // A protected bitmap keeps its components, format and data type and takes over the remaining
    // settings. The texture branch below follows the same rule, so both must be changed together.
    if (!FProtectFormatSettings) {
      FComponents = B->FComponents;
      FFormat = B->FFormat;
      FDataType = B->FDataType;
    }
    FMinFilter = B->FMinFilter;
    FMagFilter = B->FMagFilter;
    FWrapS = B->FWrapS;
    FWrapT = B->FWrapT;
    FWrapR = B->FWrapR;
    FBorderColor = B->FBorderColor;
    FDepth = B->FDepth;
    FAttachedCubeMapFace = B->FAttachedCubeMapFace;
    FStyle = B->FStyle;
    FMipMapLevels = B->FMipMapLevels;
  } else if (const auto* T = dynamic_cast<const TVexarisTexture*>(ASource)) {
    FKind = T->Kind();
    if (!FProtectFormatSettings) {
      FComponents = T->Components();
      FFormat = T->Format();
      FDataType = T->DataType();
    }
    FMinFilter = T->MinFilter();
    FMagFilter = T->MagFilter();
    FWrapS = T->WrapS();
    FWrapT = T->WrapT();
    FWrapR = T->WrapR();
    FBorderColor = T->BorderColor();
    FDepth = T->Depth();
    FAttachedCubeMapFace = T->AttachedCubeMapFace();
    FStyle = T->Style();
    FMipMapLevels = T->MipMapLevels();
  } else if (const auto* T = dynamic_cast<const TTexture*>(ASource)) {
    // Reached by textures that are no TVexarisTexture. That more specific class has to be tested
    // first, since it is a TTexture as well and would otherwise lose all settings but its style.
    FStyle = T->Style();
  }
  if (dynamic_cast<const TBitmap*>(ASource)) {
    // Runs after the settings are copied, so the base class works with the new kind and formats
    // already in place.
    TTextureBitmap::Assign(ASource);
  } else if (const auto* T = dynamic_cast<const TTexture*>(ASource)) {
    // A texture gives its size and pixel format.
    SetSize(T->Width(), T->Height());
  }
}

void TVexarisTextureBitmap::Recompress() { TMonitorLock L(this); }

void TVexarisTextureBitmap::Decompress() { TMonitorLock L(this); }

// The answer comes from a static method of the context, so it is not tied to this bitmap's own
// upload.
bool TVexarisTextureBitmap::HasUploadErrors() const { return TVexarisContext::HasAnyErrors(); }

}  // namespace Vexaris
