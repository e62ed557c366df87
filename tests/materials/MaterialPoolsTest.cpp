// The bitmap pool of a material source and the texture pool of a material: entry defaults, change
// reports, pixel formats and wraps reaching the bitmap, copies between the entry kinds and
// storing an entry into a texture definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Types.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// A bitmap pool that records every entry its OnUpdate reports.
struct TRecordingPool {
  // Handed to the tests as a ready pool; nullptr is the constructor argument, so no other object
  // stands behind it here.
  TVexarisBitmapPool Pool{nullptr};
  // Holds plain pointers in the order the reports came in. They are compared by address only,
  // which stays valid even for an entry that has since been deleted.
  std::vector<TObject*> Reports;
  TRecordingPool() {
    // The callback captures this, so the struct has to stay where it was built: a copied callback
    // would go on writing into the first object's Reports.
    Pool.SetOnUpdate([this](TObject* ASender) { Reports.push_back(ASender); });
  }
};

TEST(BitmapPoolEntry, NewEntryHasTheDefaultFormatsOnItselfAndItsBitmap) {
  TRecordingPool P;
  TVexarisBitmapPoolEntry* E = P.Pool.Add();
  // Comparing whole vectors checks the sender and the number of reports at once; a second report
  // of the same entry would fail as well.
  ASSERT_EQ(P.Reports, std::vector<TObject*>{E}) << "a new entry reports itself once";
  TPixelFormatEx Comps{}, Format{};
  TVexarisTextureDataType Type{};
  E->GetPixelFormat(Comps, Format, Type);
  EXPECT_EQ(Comps, TPixelFormatEx::RGBA8);
  EXPECT_EQ(Format, TPixelFormatEx::BGRA);
  EXPECT_EQ(Type, dtUnsignedByte);
  EXPECT_EQ(E->Bitmap()->Components(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(E->Bitmap()->Format(), TPixelFormatEx::BGRA);
  EXPECT_EQ(E->Bitmap()->DataType(), dtUnsignedByte);
  EXPECT_EQ(E->Tiling().X, 1.0f);
  EXPECT_EQ(E->Tiling().Y, 1.0f);
  EXPECT_EQ(E->WrapS(), TVexarisTextureWrap::Clamp);
  EXPECT_EQ(E->ShaderKind(), TContextShaderKind::PixelShader);
}

// Each row writes through the entry and reads the result back. Most rows read from the bitmap,
// which shows that the entry passes the value on; tiling and name are read from the entry itself.
TEST(BitmapPoolEntry, PropertyWritesReachTheBitmapAndReportTheEntry) {
  struct TCase {
    const char* Name;
    // The lambdas in the table take auto&, so storing them in these std::function types is what
    // fixes their parameter to the entry type.
    std::function<void(TVexarisBitmapPoolEntry&)> Write;
    std::function<bool(TVexarisBitmapPoolEntry&)> Check;
  };
  const std::vector<TCase> Cases = {
      {"WrapS", [](auto& E) { E.SetWrapS(TVexarisTextureWrap::Repeated); },
       [](auto& E) { return E.Bitmap()->WrapS() == TVexarisTextureWrap::Repeated; }},
      {"WrapR", [](auto& E) { E.SetWrapR(TVexarisTextureWrap::MirroredRepeat); },
       [](auto& E) { return E.Bitmap()->WrapR() == TVexarisTextureWrap::MirroredRepeat; }},
      {"MinFilter", [](auto& E) { E.SetMinFilter(TTextureFilter::Nearest); },
       [](auto& E) { return E.Bitmap()->MinFilter() == TTextureFilter::Nearest; }},
      {"BorderColor", [](auto& E) { E.SetBorderColor(0xFF804020); },
       [](auto& E) { return E.Bitmap()->BorderColor().ToAlphaColor() == 0xFF804020; }},
      {"TextureKind", [](auto& E) { E.SetTextureKind(TVexarisTextureKind::CubeMap); },
       [](auto& E) { return E.Bitmap()->Kind() == TVexarisTextureKind::CubeMap; }},
      {"InternalFormat", [](auto& E) { E.SetInternalFormat(TPixelFormatEx::RGBA16F); },
       [](auto& E) {
         // BGRA follows to the base format compatible with the new internal format.
         return E.Bitmap()->Components() == TPixelFormatEx::RGBA16F && E.Format() == TPixelFormatEx::RGBA &&
                E.Bitmap()->Format() == TPixelFormatEx::RGBA;
       }},
      {"DataType", [](auto& E) { E.SetDataType(dtFloat); },
       [](auto& E) { return E.Bitmap()->DataType() == dtFloat; }},
      {"TilingY", [](auto& E) { E.SetTilingY(3.0f); }, [](auto& E) { return E.Tiling().Y == 3.0f; }},
      {"Name", [](auto& E) { E.SetName("Texture0"); }, [](auto& E) { return E.DisplayName() == "Texture0"; }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new pool for each row keeps the writes apart: the InternalFormat row, for instance, needs
    // an entry still at its default BGRA to see the format change to RGBA.
    TRecordingPool P;
    TVexarisBitmapPoolEntry* E = P.Pool.Add();
    // Add has already reported the entry, so without this the check for a non-empty list would
    // pass even if the write reported nothing.
    P.Reports.clear();
    C.Write(*E);
    EXPECT_TRUE(C.Check(*E));
    EXPECT_FALSE(P.Reports.empty()) << "the write reaches the pool's OnUpdate";
    // The number of reports is left open, but each must name the entry as sender, not its bitmap.
    for (TObject* R : P.Reports) EXPECT_EQ(R, E);
  }
}

TEST(BitmapPoolEntry, SetPixelFormatSkipsUnchangedFormatsOnlyWhenTheBitmapHoldsPixels) {
  TRecordingPool P;
  TVexarisBitmapPoolEntry* E = P.Pool.Add();
  // Empty bitmap: the same formats are applied again and reported.
  P.Reports.clear();
  // The three formats equal the defaults the entry already has; only the kind and the protect flag
  // are new. With no size set on the bitmap yet, the call still takes full effect.
  E->SetPixelFormat(TVexarisTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, true);
  EXPECT_FALSE(P.Reports.empty());
  EXPECT_EQ(E->TextureKind(), TVexarisTextureKind::CubeMap);
  EXPECT_TRUE(E->ProtectFormatSettings());
  EXPECT_TRUE(E->Bitmap()->ProtectFormatSettings());

  // With pixels: unchanged formats change nothing, not even the kind.
  E->SetPixelFormat(TVexarisTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte,
                    false);
  // The size has to be set before the reports are cleared, so that whatever the resize itself
  // reports is not counted against the skipped call below.
  E->Bitmap()->SetSize(4, 4);
  P.Reports.clear();
  // Only the kind and the protect flag differ from the stored state. Neither counts as a change of
  // format, so the whole call is dropped: the kind stays Texture2D and the flag stays false.
  E->SetPixelFormat(TVexarisTextureKind::Array2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, true);
  EXPECT_TRUE(P.Reports.empty());
  EXPECT_EQ(E->TextureKind(), TVexarisTextureKind::Texture2D);
  EXPECT_FALSE(E->ProtectFormatSettings());

  // A different data type applies, also to the bitmap.
  E->SetPixelFormat(TVexarisTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte,
                    false);
  // The skipped call left the list empty, so a report here can only come from the last call, where
  // the base format went from BGRA to RGBA.
  EXPECT_FALSE(P.Reports.empty());
  EXPECT_EQ(E->Bitmap()->Format(), TPixelFormatEx::RGBA);

  // NoUpdate stores without touching the bitmap or reporting.
  P.Reports.clear();
  E->SetPixelFormatNoUpdate(TVexarisTextureKind::Texture2D, TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA, dtHalfFloat,
                            false);
  EXPECT_TRUE(P.Reports.empty());
  EXPECT_EQ(E->InternalFormat(), TPixelFormatEx::RGBA16F);
  // Entry and bitmap now disagree on purpose: the entry says RGBA16F while the bitmap keeps RGBA8
  // from the earlier call.
  EXPECT_EQ(E->Bitmap()->Components(), TPixelFormatEx::RGBA8);
}

TEST(BitmapPoolEntry, TextureWrappingSetsTheRWrapOnlyForKindsWithAThirdCoordinate) {
  struct TCase {
    TVexarisTextureKind Kind;
    // Expected effect on the bitmap's R wrap of the overload with one argument; the next field is
    // for the overload with three. Array2D is the row where they differ: one wrap sets R, three
    // leave it alone.
    bool OneWrapSetsR;
    bool ThreeWrapsSetR;
  };
  const TCase Cases[] = {
      {TVexarisTextureKind::Array2D, true, false},
      {TVexarisTextureKind::CubeMap, false, false},
      {TVexarisTextureKind::Texture3D, true, true},
      {TVexarisTextureKind::ImageTexture3D, true, true},
      {TVexarisTextureKind::Texture2D, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(int(C.Kind));
    TRecordingPool P;
    TVexarisBitmapPoolEntry* E = P.Pool.Add();
    E->SetTextureKind(C.Kind);
    const TVexarisTextureWrap Before = E->Bitmap()->WrapR();
    // If the R wrap were Repeated from the start, a row expecting no change could not be told from
    // one where the call set it.
    ASSERT_NE(Before, TVexarisTextureWrap::Repeated);
    P.Reports.clear();
    E->SetTextureWrapping(TVexarisTextureWrap::Repeated);
    EXPECT_EQ(E->Bitmap()->WrapS(), TVexarisTextureWrap::Repeated);
    EXPECT_EQ(E->Bitmap()->WrapR(), C.OneWrapSetsR ? TVexarisTextureWrap::Repeated : Before);
    EXPECT_EQ(E->WrapR(), TVexarisTextureWrap::Repeated) << "the entry stores all three";
    EXPECT_TRUE(P.Reports.empty()) << "SetTextureWrapping reports nothing";

    // The second overload gets its own pool and entry, so its R wrap starts from the same value as
    // Before and not from the Repeated set above.
    TRecordingPool Q;
    TVexarisBitmapPoolEntry* F = Q.Pool.Add();
    F->SetTextureKind(C.Kind);
    F->SetTextureWrapping(TVexarisTextureWrap::MirroredRepeat, TVexarisTextureWrap::MirroredRepeat,
                          TVexarisTextureWrap::MirroredRepeat);
    EXPECT_EQ(F->Bitmap()->WrapT(), TVexarisTextureWrap::MirroredRepeat);
    EXPECT_EQ(F->Bitmap()->WrapR(), C.ThreeWrapsSetR ? TVexarisTextureWrap::MirroredRepeat : Before);
  }
}

TEST(BitmapPoolEntry, BitmapWriteCopiesIntoTheOwnedBitmapAndReports) {
  TRecordingPool P;
  TVexarisBitmapPoolEntry* E = P.Pool.Add();
  TVexarisTextureBitmap* Own = E->Bitmap();
  auto Source = TVexarisTextureBitmap::Create(2, 3);
  // The factor 7 is odd, so the bytes do not repeat within 256 steps. With 8 bytes per line, the
  // 24 bytes run from 1 to 162, and a swapped row or channel would show.
  for (std::size_t I = 0; I < Source->BytesPerLine() * 3; ++I) Source->Bits()[I] = std::uint8_t(I * 7 + 1);
  P.Reports.clear();
  E->SetBitmap(Source.get());
  EXPECT_EQ(E->Bitmap(), Own) << "the entry keeps its own bitmap object";
  EXPECT_EQ(Own->Width(), 2);
  EXPECT_EQ(Own->Height(), 3);
  // This must stop the test on failure, because the comparison below uses one line size to walk
  // both buffers.
  ASSERT_EQ(Own->BytesPerLine(), Source->BytesPerLine());
  EXPECT_TRUE(std::equal(Own->Bits(), Own->Bits() + Own->BytesPerLine() * 3, Source->Bits()));
  EXPECT_FALSE(P.Reports.empty()) << "the bitmap's change event reports the entry";
  // Deleting the entry unhooks the bitmap before freeing it; nothing reports a dead entry.
  P.Reports.clear();
  // The test deletes the entry directly and the pool drops it from its list, hence the count of 0.
  // E must not be dereferenced after this.
  delete E;
  EXPECT_TRUE(P.Reports.empty());
  EXPECT_EQ(P.Pool.Count(), 0);
}

TEST(PoolEntryCopies, BetweenEntryKinds) {
  TRecordingPool P;
  TVexarisBitmapPoolEntry* B = P.Pool.Add();
  B->SetName("NormalMapTexture");
  B->SetTiling(TPointF(2, 5));
  B->SetIsDynamic(true);
  B->SetShaderKind(TContextShaderKind::VertexShader);
  B->SetWrapT(TVexarisTextureWrap::MirroredRepeat);
  B->SetBorderColor(0x80FF0000);
  B->Bitmap()->SetSize(2, 2);

  TVexarisTexturePool Textures(nullptr);
  TVexarisTexturePoolEntry* T = Textures.Add();
  T->Assign(B);
  EXPECT_EQ(T->DisplayName(), "NormalMapTexture");
  EXPECT_EQ(T->Tiling().Y, 5.0f);
  EXPECT_TRUE(T->IsDynamic());
  EXPECT_EQ(T->ShaderKind(), TContextShaderKind::VertexShader);
  EXPECT_EQ(T->WrapT(), TVexarisTextureWrap::MirroredRepeat);
  EXPECT_EQ(T->BorderColor(), 0x80FF0000u);
  // Without this check the comparison below would also pass if both sides were null.
  ASSERT_NE(T->Texture(), nullptr);
  EXPECT_EQ(T->Texture(), B->Bitmap()->CurrentTexture()) << "the bitmap's texture object, not a copy";

  // Texture entry into texture entry copies the reference too.
  TVexarisTexturePoolEntry* T2 = Textures.Add();
  T2->Assign(T);
  EXPECT_EQ(T2->Texture(), T->Texture());
  EXPECT_EQ(T2->DisplayName(), "NormalMapTexture");

  // Bitmap entry into bitmap entry: settings, protect flag and a pixel copy in its own bitmap.
  B->SetPixelFormat(TVexarisTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, true);
  TVexarisBitmapPoolEntry* B2 = P.Pool.Add();
  B2->Assign(B);
  EXPECT_EQ(B2->DisplayName(), "NormalMapTexture");
  EXPECT_EQ(B2->Tiling().X, 2.0f);
  EXPECT_EQ(B2->Format(), TPixelFormatEx::RGBA);
  EXPECT_TRUE(B2->ProtectFormatSettings());
  EXPECT_NE(B2->Bitmap(), B->Bitmap());
  EXPECT_EQ(B2->Bitmap()->Width(), 2);

  // A texture entry cannot be copied into a bitmap entry.
  EXPECT_THROW(B2->Assign(T), EConvertError);
}

TEST(TexturePool, IndexOfTextureFindsTheFirstEntryWithThatObject) {
  TVexarisTexturePool Pool(nullptr);
  TTexture A, B;
  // The entries end up as A, null, B, null. Searching for nullptr therefore gives 1, the first of
  // two matches, and an object that was never added gives -1.
  Pool.Add()->SetTexture(&A);
  Pool.Add();
  Pool.Add()->SetTexture(&B);
  Pool.Add();
  EXPECT_EQ(Pool.IndexOfTexture(&A), 0);
  EXPECT_EQ(Pool.IndexOfTexture(&B), 2);
  EXPECT_EQ(Pool.IndexOfTexture(nullptr), 1);
  TTexture C;
  EXPECT_EQ(Pool.IndexOfTexture(&C), -1);
}

TEST(BitmapPoolEntry, StoreToDefinitionWritesSettingsWithAnEightBitBorderColor) {
  TRecordingPool P;
  TVexarisBitmapPoolEntry* E = P.Pool.Add();
  E->SetTiling(TPointF(3, 4));
  E->SetIgnoreInArray(true);
  E->SetShaderKind(TContextShaderKind::VertexShader);
  E->SetTextureKind(TVexarisTextureKind::CubeMap);
  // This also moves the entry's format from BGRA to RGBA, which is the value expected in the
  // sampler below.
  E->SetInternalFormat(TPixelFormatEx::RGBA16F);
  E->SetDataType(dtHalfFloat);
  E->SetWrapR(TVexarisTextureWrap::Repeated);
  E->SetMagFilter(TTextureFilter::Nearest);
  E->SetExtendedProperties(TVexarisTextureWrap::ClampToBorder, TVexarisTextureWrap::Repeated,
                           TVexarisTextureWrap::Repeated, TTextureFilter::Linear, TTextureFilter::Nearest, 0, {});
  TTextureDef Def(nullptr, TColorChannelDef::Normal, nullptr, false);
  // Colours pass through the packed form: 0.5 becomes 128/255.
  E->SetBorderColor(TAlphaColorF::Create(0.5f, 0.25f, 1.0f, 0.1f).ToAlphaColor());
  E->StoreToDefinition(&Def);
  EXPECT_EQ(Def.Tiling.X, 3.0f);
  EXPECT_EQ(Def.Tiling.Y, 4.0f);
  EXPECT_TRUE(Def.IgnoreInArray);
  EXPECT_FALSE(Def.IsDynamic);
  EXPECT_EQ(Def.Destination, TContextShaderKind::VertexShader);
  const TSamplerDef& S = *Def.Sampler();
  EXPECT_EQ(S.TextureKind, TVexarisTextureKind::CubeMap);
  EXPECT_EQ(S.InternalFormat, TPixelFormatEx::RGBA16F);
  EXPECT_EQ(S.Format, TPixelFormatEx::RGBA);
  EXPECT_EQ(S.DataType, dtHalfFloat);
  EXPECT_EQ(S.WrapS, TVexarisTextureWrap::ClampToBorder);
  EXPECT_EQ(S.WrapR, TVexarisTextureWrap::Repeated);
  EXPECT_EQ(S.MagFilter, TTextureFilter::Nearest);
  EXPECT_FLOAT_EQ(S.BorderColor.R, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(S.BorderColor.G, 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(S.BorderColor.A, 26.0f / 255.0f);

  TMaterialDef Other;
  // The parameter accepts other definition classes too, so a wrong one is caught at run time by
  // the cast, not by the compiler.
  EXPECT_THROW(E->StoreToDefinition(&Other), EInvalidCast);
}

}  // namespace
}  // namespace VexarisTest
