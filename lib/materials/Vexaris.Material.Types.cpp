/*
 * Keeps texture settings in two kinds of pool entry: a bitmap entry owns an editable bitmap, a
 * texture entry merely points at a texture. The single-value format, wrap, filter and border
 * setters of a bitmap entry store the value in FSettings, pass it to the bitmap inside a setup
 * bracket and then call EntryChanged, which hands the entry to the pool's OnUpdate. The batch
 * setters for wrapping and filters leave out that last step. AssignTo carries settings and the
 * texture pointer from a bitmap entry to a texture entry. FSettings and the bitmap hold these
 * values side by side, so a new setter has to keep both in step.
 */
#include "materials/Vexaris.Material.Types.h"

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/TryFinally.h"
#include "rtl/Value.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

// Runs ABody between BeginSetup and EndSetup of the bitmap (EndSetup may raise).
template <class TBody>
void InSetup(TVexarisTextureBitmap& ABitmap, TBody&& ABody) {
  // Stands outside the guarded part: if BeginSetup itself raises, there is no open bracket to
  // close and EndSetup is not called.
  ABitmap.BeginSetup();
  // EndSetup runs on the exception path too, so a setter that raises inside ABody can't leave the
  // bitmap in its setup state.
  TryFinally(std::forward<TBody>(ABody), [&] { ABitmap.EndSetup(); });
}

// The R wrap only matters for textures with a third coordinate.
bool UsesWrapR(TVexarisTextureKind AKind, bool AArrayToo) {
  // The one-value SetTextureWrapping passes true for AArrayToo; the three-value one and
  // SetExtendedProperties pass false, so for them an Array2D bitmap keeps its R wrap.
  return AKind == TVexarisTextureKind::Texture3D || AKind == TVexarisTextureKind::ImageTexture3D ||
         (AArrayToo && AKind == TVexarisTextureKind::Array2D);
}

}  // namespace

// ---- texture pool ------------------------------------------------------------------------------

TVexarisTexturePoolEntry::TVexarisTexturePoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {}

TAlphaColor TVexarisTexturePoolEntry::GetBorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }

// The settings hold the colour as floats; the packed colour is converted on the way in and again
// on the way out.
void TVexarisTexturePoolEntry::SetBorderColor(TAlphaColor AValue) {
  FSettings.BorderColor = TAlphaColorF::Create(AValue);
}

// Only records the values: the referenced texture is not touched and nobody is told.
void TVexarisTexturePoolEntry::SetPixelFormat(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps,
                                              TPixelFormatEx AFormat, TVexarisTextureDataType ADataType) {
  FSettings.TextureKind = ATextureKind;
  FSettings.InternalFormat = AComps;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
}

// Copies the texture pointer, not the texture, so both entries refer to the same object
// afterwards. A destination of another class is left to the base method.
void TVexarisTexturePoolEntry::AssignTo(TPersistent* ADest) const {
  if (auto* D = dynamic_cast<TVexarisTexturePoolEntry*>(ADest)) {
    D->FSettings = FSettings;
    D->FTexture = FTexture;
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

void TVexarisTexturePoolEntry::DoSetDisplayName(const std::string& AValue) {
  // Stored before the base call, so GetDisplayName already returns the new name while the base
  // method runs.
  FSettings.Name = AValue;
  TCollectionItem::DoSetDisplayName(AValue);
}

TVexarisTexturePool::TVexarisTexturePool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisTexturePoolEntry>()) {}

// Entries start without a texture, so a null ATexture matches the first unfilled entry: with
// textures A, null, B the result for null is 1.
int TVexarisTexturePool::IndexOfTexture(const TTexture* ATexture) const {
  for (int I = 0; I < Count(); ++I)
    if (Entries(I)->Texture() == ATexture) return I;
  return -1;
}

// ---- bitmap pool -------------------------------------------------------------------------------

TVexarisBitmapPoolEntry::TVexarisBitmapPoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {
  // These replace the None and dtByte defaults of the settings struct, because the formats go to
  // the new bitmap a few lines below.
  FSettings.InternalFormat = TPixelFormatEx::RGBA8;
  FSettings.Format = TPixelFormatEx::BGRA;
  FSettings.DataType = dtUnsignedByte;
  FBitmap = TVexarisTextureBitmap::Create();
  ApplyFormatToBitmap();
  // Hooked up after the formats are applied, so setting up the new bitmap doesn't come back
  // through EntryChanged; the line below reports the new entry once.
  FBitmap->SetOnChange([this] { EntryChanged(); });
  if (auto* Pool = dynamic_cast<TVexarisBitmapPool*>(ACollection); Pool && Pool->OnUpdate()) Pool->OnUpdate()(this);
}

TVexarisBitmapPoolEntry::~TVexarisBitmapPoolEntry() {
  // The handler captures this, so it is taken off before the bitmap goes; a change raised during
  // its destruction would otherwise call into an entry that is being torn down.
  if (FBitmap) FBitmap->SetOnChange(nullptr);
  FBitmap.reset();
}

// An exception from the bracket passes through to the caller; ApplyFormats relies on that to
// notice refused formats.
void TVexarisBitmapPoolEntry::ApplyFormatToBitmap() {
  InSetup(*FBitmap, [&] {
    FBitmap->SetKind(FSettings.TextureKind);
    FBitmap->SetComponents(FSettings.InternalFormat);
    FBitmap->SetFormat(FSettings.Format);
    FBitmap->SetDataType(FSettings.DataType);
  });
}

// Tiling lives in the settings alone; the bitmap has no part in it, so reporting is all that is
// left to do.
void TVexarisBitmapPoolEntry::SetTiling(const TPointF& AValue) {
  FSettings.Tiling = AValue;
  EntryChanged();
}

// Makes no report of its own: new pixels reach the pool through the bitmap's change handler set in
// the constructor.
void TVexarisBitmapPoolEntry::SetBitmap(const TBitmap* AValue) { FBitmap->Assign(AValue); }

// Index 0 gives X and every other index gives Y; there is no range check.
float TVexarisBitmapPoolEntry::GetTiling(int AIndex) const {
  return AIndex == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y;
}

void TVexarisBitmapPoolEntry::SetTiling(int AIndex, float AValue) {
  (AIndex == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y) = AValue;
  EntryChanged();
}

// The format setters pass a copy of FSettings with their field changed, so the whole struct can be
// swapped and swapped back. EntryChanged is reached only when the bitmap took the formats.
void TVexarisBitmapPoolEntry::ApplyFormats(const TVexarisPoolEntrySettings& ANew) {
  const TVexarisPoolEntrySettings LOld = FSettings;
  FSettings = ANew;
  try {
    ApplyFormatToBitmap();
  } catch (...) {
    FSettings = LOld;
    // Puts the old formats back on the bitmap as well, since some of the new ones may already have
    // been set before the exception.
    ApplyFormatToBitmap();
    throw;
  }
  EntryChanged();
}

void TVexarisBitmapPoolEntry::SetTextureKind(TVexarisTextureKind AValue) {
  TVexarisPoolEntrySettings S = FSettings;
  S.TextureKind = AValue;
  ApplyFormats(S);
}

void TVexarisBitmapPoolEntry::SetFormat(TPixelFormatEx AValue) {
  TVexarisPoolEntrySettings S = FSettings;
  S.Format = AValue;
  ApplyFormats(S);
}

void TVexarisBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue) {
  TVexarisPoolEntrySettings S = FSettings;
  S.InternalFormat = AValue;
  // The present format goes in beside the new internal format, and both changes reach the bitmap
  // in one bracket, so it isn't asked to accept the new internal format with the old format.
  S.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
  ApplyFormats(S);
}

void TVexarisBitmapPoolEntry::SetDataType(TVexarisTextureDataType AValue) {
  TVexarisPoolEntrySettings S = FSettings;
  S.DataType = AValue;
  ApplyFormats(S);
}

void TVexarisBitmapPoolEntry::SetWrapS(TVexarisTextureWrap AValue) {
  FSettings.WrapS = AValue;
  InSetup(*FBitmap, [&] { FBitmap->SetWrapS(AValue); });
  EntryChanged();
}

void TVexarisBitmapPoolEntry::SetWrapT(TVexarisTextureWrap AValue) {
  FSettings.WrapT = AValue;
  InSetup(*FBitmap, [&] { FBitmap->SetWrapT(AValue); });
  EntryChanged();
}

// Sets R on the bitmap whatever the texture kind, unlike the batch setters, which ask UsesWrapR
// first.
void TVexarisBitmapPoolEntry::SetWrapR(TVexarisTextureWrap AValue) {
  FSettings.WrapR = AValue;
  InSetup(*FBitmap, [&] { FBitmap->SetWrapR(AValue); });
  EntryChanged();
}

void TVexarisBitmapPoolEntry::SetMinFilter(TTextureFilter AValue) {
  FSettings.MinFilter = AValue;
  InSetup(*FBitmap, [&] { FBitmap->SetMinFilter(AValue); });
  EntryChanged();
}

void TVexarisBitmapPoolEntry::SetMagFilter(TTextureFilter AValue) {
  FSettings.MagFilter = AValue;
  InSetup(*FBitmap, [&] { FBitmap->SetMagFilter(AValue); });
  EntryChanged();
}

TAlphaColor TVexarisBitmapPoolEntry::GetBorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }

void TVexarisBitmapPoolEntry::SetBorderColor(TAlphaColor AValue) {
  FSettings.BorderColor = TAlphaColorF::Create(AValue);
  InSetup(*FBitmap, [&] { FBitmap->SetBorderColor(FSettings.BorderColor); });
  EntryChanged();
}

// Runs the handler directly inside the setter, after the new value is stored, so the handler can
// read it from the entry; an exception it raises reaches the setter's caller.
void TVexarisBitmapPoolEntry::EntryChanged() {
  if (auto* Pool = dynamic_cast<TVexarisBitmapPool*>(Collection()); Pool && Pool->OnUpdate()) Pool->OnUpdate()(this);
}

void TVexarisBitmapPoolEntry::LoadFromDefinition(TCustomDef*) {}

void TVexarisBitmapPoolEntry::StoreToDefinition(TCustomDef* ADef) {
  auto* Def = dynamic_cast<TTextureDef*>(ADef);
  // A null ADef fails the cast too and ends here. RaiseInvalidCast must not return, as Def is used
  // on the next line.
  if (!Def) RaiseInvalidCast();
  Def->Tiling = FSettings.Tiling;
  Def->IsDynamic = FSettings.IsDynamic;
  Def->IgnoreInArray = FSettings.IgnoreInArray;
  Def->Destination = FSettings.ShaderKind;
  TSamplerDef& Sampler = *Def->Sampler();
  Sampler.TextureKind = FSettings.TextureKind;
  Sampler.InternalFormat = FSettings.InternalFormat;
  Sampler.Format = FSettings.Format;
  Sampler.DataType = FSettings.DataType;
  Sampler.WrapS = FSettings.WrapS;
  Sampler.WrapT = FSettings.WrapT;
  Sampler.WrapR = FSettings.WrapR;
  Sampler.MinFilter = FSettings.MinFilter;
  Sampler.MagFilter = FSettings.MagFilter;
  // Goes through the packed colour, so the definition gets the border as GetBorderColor returns
  // it, overrides included, rather than the stored floats.
  Sampler.BorderColor = TAlphaColorF::Create(GetBorderColor());
}

void TVexarisBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TVexarisTextureDataType& ADataType) const {
  AComps = FSettings.InternalFormat;
  AFormat = FSettings.Format;
  ADataType = FSettings.DataType;
}

// An empty bitmap never counts as the same format, so formats set before any pixels exist are
// still applied.
bool TVexarisBitmapPoolEntry::SameFormat(TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                         TVexarisTextureDataType ADataType) const {
  return FBitmap && !FBitmap->IsEmpty() && AComps == FSettings.InternalFormat && AFormat == FSettings.Format &&
         ADataType == FSettings.DataType;
}

void TVexarisBitmapPoolEntry::SetPixelFormat(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TVexarisTextureDataType ADataType,
                                             bool AProtectFormatSettings) {
  // An early return drops the kind and the protect flag too: a filled RGBA8/BGRA/dtUnsignedByte
  // entry asked for those formats as Texture3D keeps its old kind.
  if (SameFormat(AComps, AFormat, ADataType)) return;
  // Repeats the SameFormat test, which gives the same answer because nothing has changed since the
  // first one. The bitmap is then set from FSettings, so this call has to come first.
  SetPixelFormatNoUpdate(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
  InSetup(*FBitmap, [&] {
    FBitmap->SetKind(FSettings.TextureKind);
    FBitmap->SetProtectFormatSettings(FProtectFormatSettings);
    FBitmap->SetComponents(FSettings.InternalFormat);
    FBitmap->SetFormat(FSettings.Format);
    FBitmap->SetDataType(FSettings.DataType);
  });
  EntryChanged();
}

void TVexarisBitmapPoolEntry::SetPixelFormatNoUpdate(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps,
                                                     TPixelFormatEx AFormat, TVexarisTextureDataType ADataType,
                                                     bool AProtectFormatSettings) {
  if (SameFormat(AComps, AFormat, ADataType)) return;
  FSettings.TextureKind = ATextureKind;
  FSettings.InternalFormat = AComps;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
  FProtectFormatSettings = AProtectFormatSettings;
}

// All three wraps are stored, even where the bitmap doesn't get R, so a later change of kind still
// finds the value in the settings.
void TVexarisBitmapPoolEntry::SetTextureWrapping(TVexarisTextureWrap AWrap) {
  FSettings.WrapS = FSettings.WrapT = FSettings.WrapR = AWrap;
  InSetup(*FBitmap, [&] {
    FBitmap->SetWrapS(AWrap);
    FBitmap->SetWrapT(AWrap);
    if (UsesWrapR(FSettings.TextureKind, true)) FBitmap->SetWrapR(AWrap);
  });
}

void TVexarisBitmapPoolEntry::SetTextureWrapping(TVexarisTextureWrap AWrapS, TVexarisTextureWrap AWrapT,
                                                 TVexarisTextureWrap AWrapR) {
  FSettings.WrapS = AWrapS;
  FSettings.WrapT = AWrapT;
  FSettings.WrapR = AWrapR;
  InSetup(*FBitmap, [&] {
    FBitmap->SetWrapS(AWrapS);
    FBitmap->SetWrapT(AWrapT);
    if (UsesWrapR(FSettings.TextureKind, false)) FBitmap->SetWrapR(AWrapR);
  });
}

void TVexarisBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag) {
  FSettings.MinFilter = AMin;
  FSettings.MagFilter = AMag;
  InSetup(*FBitmap, [&] {
    FBitmap->SetMinFilter(AMin);
    FBitmap->SetMagFilter(AMag);
  });
}

void TVexarisBitmapPoolEntry::SetExtendedProperties(TVexarisTextureWrap AWrapS, TVexarisTextureWrap AWrapT,
                                                    TVexarisTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColor ABorder, TTextureStyles AStyles) {
  FSettings.WrapS = AWrapS;
  FSettings.WrapT = AWrapT;
  FSettings.WrapR = AWrapR;
  FSettings.MinFilter = AMin;
  FSettings.MagFilter = AMag;
  FSettings.BorderColor = TAlphaColorF::Create(ABorder);
  InSetup(*FBitmap, [&] {
    FBitmap->SetWrapS(AWrapS);
    FBitmap->SetWrapT(AWrapT);
    if (UsesWrapR(FSettings.TextureKind, false)) FBitmap->SetWrapR(AWrapR);
    FBitmap->SetMinFilter(AMin);
    FBitmap->SetMagFilter(AMag);
    FBitmap->SetBorderColor(FSettings.BorderColor);
    // The styles go to the bitmap only; the settings have no field for them, so a texture entry
    // filled from this one doesn't carry them.
    FBitmap->SetStyle(AStyles);
  });
}

// Filling a texture entry lends it this bitmap's texture, so it has to be filled again when that
// texture is replaced or this entry goes. Another bitmap entry keeps its own bitmap object and is
// given the content.
void TVexarisBitmapPoolEntry::AssignTo(TPersistent* ADest) const {
  if (auto* D = dynamic_cast<TVexarisTexturePoolEntry*>(ADest)) {
    D->FSettings = FSettings;
    // The bitmap's texture object itself, never a copy.
    D->FTexture = FBitmap->Texture();
    return;
  }
  if (auto* D = dynamic_cast<TVexarisBitmapPoolEntry*>(ADest)) {
    D->FBitmap->Assign(FBitmap.get());
    D->FSettings = FSettings;
    D->FProtectFormatSettings = FProtectFormatSettings;
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

void TVexarisBitmapPoolEntry::DoSetDisplayName(const std::string& AValue) {
  FSettings.Name = AValue;
  TCollectionItem::DoSetDisplayName(AValue);
  // A rename touches no bitmap, so the report is made here, after the name is stored.
  if (auto* Pool = dynamic_cast<TVexarisBitmapPool*>(Collection()); Pool && Pool->OnUpdate()) Pool->OnUpdate()(this);
}

TVexarisBitmapPool::TVexarisBitmapPool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisBitmapPoolEntry>()) {}

TVexarisBitmapPoolEntry* TVexarisBitmapPool::Add() {
  // Tested before the base creates anything, so a refused call leaves the pool as it was: with 23
  // entries the 24th is added, with 24 the next one raises.
  if (Count() >= MaxEntries)
    throw Exception("failed to add bitmap to pool - maximum number of textures in pool reached = " +
                    std::to_string(MaxEntries));
  return static_cast<TVexarisBitmapPoolEntry*>(TCollection::Add());
}

// Writing is offered only when the bitmap holds pixels, so an empty entry leaves no Bitmap
// property in the stream.
void TVexarisBitmapPoolEntry::DefineProperties(TFiler& AFiler) {
  TCollectionItem::DefineProperties(AFiler);
  AFiler.DefineBinaryProperty(
      "Bitmap",
      [this](TStream& S) {
        std::vector<std::uint8_t> LBytes(std::size_t(S.Size()));
        // An empty stream skips the read, and LoadFromBytes is handed an empty buffer.
        if (!LBytes.empty()) S.ReadBuffer(LBytes.data(), std::int64_t(LBytes.size()));
        TBitmap LImage;
        LImage.LoadFromBytes(LBytes);
        // The image is decoded into a temporary first and then copied into the owned bitmap, whose
        // object and change handler stay in place.
        SetBitmap(&LImage);
      },
      [this](TStream& S) {
        const std::vector<std::uint8_t> LBytes = FBitmap->SaveToBytes(".png");
        S.WriteBuffer(LBytes.data(), std::int64_t(LBytes.size()));
      },
      FBitmap && !FBitmap->IsEmpty());
}

}  // namespace Vexaris
