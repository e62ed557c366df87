#pragma once
// The two texture pools of a default material: the bitmap pool of the material source owns
// editable texture bitmaps; the texture pool of the material only refers to their textures and
// is refilled from the bitmap pool after every change.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "context/Vexaris.Context.Texturing.h"
#include "gfx/ContextShader.h"
#include "rtl/Collections.h"
#include "rtl/Colors.h"
#include "rtl/Types.h"

namespace Vexaris {

class TCustomDef;

enum class TVexarisShadowMethod : std::uint8_t { ShadowMapping, VarianceShadowMapping };
VEXARIS_ENUM_NAMES(TVexarisShadowMethod, "ShadowMapping", "VarianceShadowMapping");

// The settings both entry kinds carry.
struct TVexarisPoolEntrySettings {
  std::string Name;
  TPointF Tiling = TPointF(1, 1);
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  TVexarisTextureKind TextureKind = TVexarisTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::None;
  TPixelFormatEx Format = TPixelFormatEx::None;
  TVexarisTextureDataType DataType = dtByte;
  TVexarisTextureWrap WrapS = TVexarisTextureWrap::Clamp;
  TVexarisTextureWrap WrapT = TVexarisTextureWrap::Clamp;
  TVexarisTextureWrap WrapR = TVexarisTextureWrap::Clamp;
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;
  TAlphaColorF BorderColor = TAlphaColorF::Create(0, 0, 0, 0);
};

class TVexarisTexturePoolEntry : public TCollectionItem {
public:
  explicit TVexarisTexturePoolEntry(TCollection* ACollection);

  const TVexarisPoolEntrySettings& Settings() const { return FSettings; }
  TPointF Tiling() const { return FSettings.Tiling; }
  void SetTiling(const TPointF& AValue) { FSettings.Tiling = AValue; }
  // Referenced, not owned.
  TTexture* Texture() const { return FTexture; }
  void SetTexture(TTexture* AValue) { FTexture = AValue; }
  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
  TVexarisTextureKind TextureKind() const { return FSettings.TextureKind; }
  TPixelFormatEx InternalFormat() const { return FSettings.InternalFormat; }
  TPixelFormatEx Format() const { return FSettings.Format; }
  TVexarisTextureDataType DataType() const { return FSettings.DataType; }
  TVexarisTextureWrap WrapS() const { return FSettings.WrapS; }
  TVexarisTextureWrap WrapT() const { return FSettings.WrapT; }
  TVexarisTextureWrap WrapR() const { return FSettings.WrapR; }
  TTextureFilter MinFilter() const { return FSettings.MinFilter; }
  TTextureFilter MagFilter() const { return FSettings.MagFilter; }
  TAlphaColorF BorderColorF() const { return FSettings.BorderColor; }

  virtual TAlphaColor GetBorderColor() const;
  virtual void SetBorderColor(TAlphaColor AValue);
  TAlphaColor BorderColor() const { return GetBorderColor(); }
  // AComps is the internal format.
  virtual void SetPixelFormat(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                              TVexarisTextureDataType ADataType);

protected:
  void AssignTo(TPersistent* ADest) const override;
  std::string GetDisplayName() const override { return FSettings.Name; }
  void DoSetDisplayName(const std::string& AValue) override;

private:
  friend class TVexarisBitmapPoolEntry;
  TVexarisPoolEntrySettings FSettings;
  TTexture* FTexture = nullptr;
};

class TVexarisTexturePool : public TOwnedCollection {
public:
  explicit TVexarisTexturePool(TPersistent* AOwner);
  bool DeclareAsArray() const { return FDeclareAsArray; }
  void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
  TVexarisTexturePoolEntry* Entries(int AIndex) const { return ItemAs<TVexarisTexturePoolEntry>(AIndex); }
  TVexarisTexturePoolEntry* Add() { return static_cast<TVexarisTexturePoolEntry*>(TCollection::Add()); }
  // Index of the first entry referring to ATexture (the same object); -1 when none.
  int IndexOfTexture(const TTexture* ATexture) const;

private:
  bool FDeclareAsArray = false;
};

class TVexarisBitmapPoolEntry : public TCollectionItem {
public:
  explicit TVexarisBitmapPoolEntry(TCollection* ACollection);
  ~TVexarisBitmapPoolEntry() override;

  const TVexarisPoolEntrySettings& Settings() const { return FSettings; }
  std::string Name() const { return FSettings.Name; }
  void SetName(const std::string& AValue) { SetDisplayName(AValue); }
  TPointF Tiling() const { return FSettings.Tiling; }
  virtual void SetTiling(const TPointF& AValue);
  // Owned by the entry; writing copies the given bitmap into it.
  TVexarisTextureBitmap* Bitmap() const { return FBitmap.get(); }
  virtual void SetBitmap(const TBitmap* AValue);
  // Index 0 is X, 1 is Y.
  virtual float GetTiling(int AIndex) const;
  virtual void SetTiling(int AIndex, float AValue);
  float TilingX() const { return GetTiling(0); }
  void SetTilingX(float AValue) { SetTiling(0, AValue); }
  float TilingY() const { return GetTiling(1); }
  void SetTilingY(float AValue) { SetTiling(1, AValue); }

  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }

  virtual TVexarisTextureKind GetTextureKind() const { return FSettings.TextureKind; }
  virtual void SetTextureKind(TVexarisTextureKind AValue);
  virtual TPixelFormatEx GetFormat() const { return FSettings.Format; }
  virtual void SetFormat(TPixelFormatEx AValue);
  virtual TPixelFormatEx GetInternalFormat() const { return FSettings.InternalFormat; }
  // Also replaces Format by the base format compatible with the new internal format.
  virtual void SetInternalFormat(TPixelFormatEx AValue);
  virtual TVexarisTextureDataType GetDataType() const { return FSettings.DataType; }
  virtual void SetDataType(TVexarisTextureDataType AValue);
  virtual TVexarisTextureWrap GetWrapS() const { return FSettings.WrapS; }
  virtual void SetWrapS(TVexarisTextureWrap AValue);
  virtual TVexarisTextureWrap GetWrapT() const { return FSettings.WrapT; }
  virtual void SetWrapT(TVexarisTextureWrap AValue);
  virtual TVexarisTextureWrap GetWrapR() const { return FSettings.WrapR; }
  virtual void SetWrapR(TVexarisTextureWrap AValue);
  virtual TTextureFilter GetMinFilter() const { return FSettings.MinFilter; }
  virtual void SetMinFilter(TTextureFilter AValue);
  virtual TTextureFilter GetMagFilter() const { return FSettings.MagFilter; }
  virtual void SetMagFilter(TTextureFilter AValue);
  virtual TAlphaColor GetBorderColor() const;
  virtual void SetBorderColor(TAlphaColor AValue);
  TVexarisTextureKind TextureKind() const { return GetTextureKind(); }
  TPixelFormatEx Format() const { return GetFormat(); }
  TPixelFormatEx InternalFormat() const { return GetInternalFormat(); }
  TVexarisTextureDataType DataType() const { return GetDataType(); }
  TVexarisTextureWrap WrapS() const { return GetWrapS(); }
  TVexarisTextureWrap WrapT() const { return GetWrapT(); }
  TVexarisTextureWrap WrapR() const { return GetWrapR(); }
  TTextureFilter MinFilter() const { return GetMinFilter(); }
  TTextureFilter MagFilter() const { return GetMagFilter(); }
  TAlphaColor BorderColor() const { return GetBorderColor(); }
  TAlphaColorF BorderColorF() const { return FSettings.BorderColor; }
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }

  // Tells the pool's OnUpdate (when the entry is in a bitmap pool that has one).
  virtual void EntryChanged();
  // Does nothing: the material source reads texture definitions itself.
  virtual void LoadFromDefinition(TCustomDef* ADef);
  // ADef must be a texture definition (else EInvalidCast); the name and pixels are not written.
  virtual void StoreToDefinition(TCustomDef* ADef);
  virtual void GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TVexarisTextureDataType& ADataType) const;
  // Nothing when the bitmap holds pixels and the three formats are unchanged (the kind is not
  // compared); otherwise stores all five, applies them to the bitmap and reports the change.
  virtual void SetPixelFormat(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                              TVexarisTextureDataType ADataType, bool AProtectFormatSettings);
  // The same test and stores, leaving the bitmap alone and reporting nothing.
  virtual void SetPixelFormatNoUpdate(TVexarisTextureKind ATextureKind, TPixelFormatEx AComps,
                                      TPixelFormatEx AFormat, TVexarisTextureDataType ADataType,
                                      bool AProtectFormatSettings);

  // These four report nothing.
  void SetTextureWrapping(TVexarisTextureWrap AWrap);
  void SetTextureWrapping(TVexarisTextureWrap AWrapS, TVexarisTextureWrap AWrapT, TVexarisTextureWrap AWrapR);
  void SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag);
  // The bitmap's pixels: streamed as PNG bytes.
  void DefineProperties(TFiler& AFiler) override;
  void SetExtendedProperties(TVexarisTextureWrap AWrapS, TVexarisTextureWrap AWrapT, TVexarisTextureWrap AWrapR,
                             TTextureFilter AMin, TTextureFilter AMag, TAlphaColor ABorder, TTextureStyles AStyles);

protected:
  void AssignTo(TPersistent* ADest) const override;
  std::string GetDisplayName() const override { return FSettings.Name; }
  void DoSetDisplayName(const std::string& AValue) override;

private:
  // Applies kind, components, format and data type to the bitmap in one setup bracket.
  void ApplyFormatToBitmap();
  // Stores ANew's formats and applies them; when the bitmap refuses them the entry keeps the ones
  // it had (so it never holds formats a form could not give it back).
  void ApplyFormats(const TVexarisPoolEntrySettings& ANew);
  bool SameFormat(TPixelFormatEx AComps, TPixelFormatEx AFormat, TVexarisTextureDataType ADataType) const;

  TVexarisPoolEntrySettings FSettings;
  std::unique_ptr<TVexarisTextureBitmap> FBitmap;
  bool FProtectFormatSettings = false;
};

class TVexarisBitmapPool : public TOwnedCollection {
public:
  using TUpdateEvent = std::function<void(TObject* ASender)>;

  explicit TVexarisBitmapPool(TPersistent* AOwner);
  bool DeclareAsArray() const { return FDeclareAsArray; }
  void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
  // The sender is the entry that changed.
  const TUpdateEvent& OnUpdate() const { return FOnUpdate; }
  void SetOnUpdate(TUpdateEvent AValue) { FOnUpdate = std::move(AValue); }
  TVexarisBitmapPoolEntry* Entries(int AIndex) const { return ItemAs<TVexarisBitmapPoolEntry>(AIndex); }
  // The most entries a pool holds: what the system's own sources declare at most (20: three maps,
  // depth, reflection and refraction, eight shadow maps, the parallax map and five PBR maps) with
  // room for a few images of the user's own.
  static constexpr int MaxEntries = 24;
  // A full pool refuses another entry: "failed to add bitmap to pool - maximum number of textures
  // in pool reached = 24" (so a form's text never holds more than a pool can take).
  TVexarisBitmapPoolEntry* Add() override;

private:
  bool FDeclareAsArray = false;
  TUpdateEvent FOnUpdate;
};

}  // namespace Vexaris
