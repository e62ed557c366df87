/*
 * Checks how vertex attributes are pulled out of a buffer, compressed with zlib and restored.
 * FullVertices builds the input, Expected computes the packed bytes independently through the
 * buffer's accessors, and Bytes turns a stream into a string for comparison. Streams must be
 * rewound between Compress and Decompress, because compression leaves the position at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "context/Vexaris.DefTypes.Cache.h"

namespace Vexaris::Testing {
namespace {

// Takes the whole stream from its start, whatever its position. The explicit length keeps zero
// bytes, which binary vertex data contains.
std::string Bytes(TMemoryStream& S) { return std::string(static_cast<const char*>(S.Memory()), std::size_t(S.Size())); }

// Every attribute of three vertices, with distinct values per attribute and vertex.
TVertexBuffer FullVertices() {
  TVertexFormats All;
  for (int I = 0; I < VertexFormatCount; ++I) All.Include(static_cast<TVertexFormat>(I));
  TVertexBuffer B(All, 3);
  for (int I = 0; I < 3; ++I) {
    const float F = float(I + 1);
    B.SetVertices(I, TPoint3D::Create(F, F * 2, F * 3));
    B.SetNormals(I, TPoint3D::Create(-F, 0, F));
    B.SetBiNormals(I, TPoint3D::Create(F / 2, 1, 0));
    B.SetTangents(I, TPoint3D::Create(0, F / 4, 1));
    for (int Set = 0; Set < 4; ++Set) {
      // Steps of 16 keep sets and vertices from colliding: set 2, vertex 1 gives 2 * 16 + 1 = 33,
      // so the colour is 0xFF000021.
      B.SetColor(Set, I, 0xFF000000u | std::uint32_t(Set * 16 + I));
      B.SetTexCoord(Set, I, TPointF(F * 10 + float(Set), F));
    }
  }
  return B;
}

// Builds the tightly packed form, one attribute for vertex after vertex with no padding: 12 bytes
// for a vector, 8 for a texture coordinate and 4 for a colour.
std::string Expected(const TVertexBuffer& B, TVertexFormat AFormat) {
  std::string Out;
  auto Put = [&](const void* P, std::size_t N) { Out.append(static_cast<const char*>(P), N); };
  for (int I = 0; I < B.Length(); ++I) {
    const int F = int(AFormat);
    if (AFormat == TVertexFormat::Vertex) { const auto V = B.Vertices(I); Put(&V, 12); }
    else if (AFormat == TVertexFormat::Normal) { const auto V = B.Normals(I); Put(&V, 12); }
    else if (AFormat == TVertexFormat::BiNormal) { const auto V = B.BiNormals(I); Put(&V, 12); }
    else if (AFormat == TVertexFormat::Tangent) { const auto V = B.Tangents(I); Put(&V, 12); }
    else if (F >= int(TVertexFormat::TexCoord0) && F <= int(TVertexFormat::TexCoord3)) {
      const auto T = B.TexCoord(F - int(TVertexFormat::TexCoord0), I);
      Put(&T.X, 4);
      Put(&T.Y, 4);
    } else {
      // Packed and float colour formats both end up here. The test relies on the ColorF values
      // following the Color values in the enumeration; ColorF1 and Color1 both give set 1.
      const int Set = F >= int(TVertexFormat::ColorF0) ? F - int(TVertexFormat::ColorF0) : F - int(TVertexFormat::Color0);
      const TAlphaColor C = B.Color(Set, I);
      Put(&C, 4);
    }
  }
  return Out;
}

TEST(FrameCompression, EveryVertexFormatExtractsAndRoundTrips) {
  const TVertexBuffer B = FullVertices();
  for (int I = 0; I < VertexFormatCount; ++I) {
    const auto F = static_cast<TVertexFormat>(I);
    SCOPED_TRACE(I);
    auto Source = TAnimationFrameCompression::GetSourceStream(F, &B);
    EXPECT_EQ(Source->Position(), 0);
    EXPECT_EQ(Bytes(*Source), Expected(B, F));
    auto Packed = TAnimationFrameCompression::Compress(F, &B);
    EXPECT_EQ(Packed->Position(), Packed->Size());
    // zlib header, level 9.
    ASSERT_GE(Packed->Size(), 2);
    EXPECT_EQ(static_cast<const std::uint8_t*>(Packed->Memory())[0], 0x78);
    EXPECT_EQ(static_cast<const std::uint8_t*>(Packed->Memory())[1], 0xDA);
    Packed->SetPosition(0);
    auto Back = TAnimationFrameCompression::Decompress(Packed.get());
    EXPECT_EQ(Back->Position(), 0);
    EXPECT_EQ(Bytes(*Back), Expected(B, F));
  }
  // The float colour of a set is written as the same 32-bit colour as the packed one.
  EXPECT_EQ(Bytes(*TAnimationFrameCompression::GetSourceStream(TVertexFormat::ColorF1, &B)),
            Bytes(*TAnimationFrameCompression::GetSourceStream(TVertexFormat::Color1, &B)));
  // Three vertices of 12 bytes each make 36.
  EXPECT_EQ(TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, &B)->Size(), 36);
}

TEST(FrameCompression, SingleAttributeBufferIsWrittenWhole) {
  TVertexBuffer Positions(TVertexFormats{TVertexFormat::Vertex}, 4);
  for (int I = 0; I < 4; ++I) Positions.SetVertices(I, TPoint3D::Create(float(I), 1, 2));
  // With position as the only attribute, the vertex size equals the attribute size, so the
  // extracted stream must match the buffer's memory byte for byte.
  ASSERT_EQ(Positions.VertexSize(), 12);
  auto S = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, &Positions);
  EXPECT_EQ(Bytes(*S), std::string(reinterpret_cast<const char*>(Positions.Buffer()), Positions.Size()));
  // A format outside the enumeration writes nothing.
  EXPECT_EQ(TAnimationFrameCompression::GetSourceStream(static_cast<TVertexFormat>(40), &Positions)->Size(), 0);
}

TEST(FrameCompression, RawDataEmptyDataAndCorruptInput) {
  const std::string Data = "frame data frame data frame data";
  auto Packed = TAnimationFrameCompression::Compress(Data.data(), std::int64_t(Data.size()));
  Packed->SetPosition(0);
  EXPECT_EQ(Bytes(*TAnimationFrameCompression::Decompress(Packed.get())), Data);

  auto Empty = TAnimationFrameCompression::Compress(nullptr, 0);
  // Even empty input yields a zlib header and trailer, which is why the result can be decompressed
  // back to zero bytes.
  EXPECT_GT(Empty->Size(), 0);
  Empty->SetPosition(0);
  EXPECT_EQ(TAnimationFrameCompression::Decompress(Empty.get())->Size(), 0);

  // Truncated and corrupt streams raise instead of returning partial data.
  TMemoryStream Truncated;
  // Copies from the start of the memory, so Packed's own position doesn't matter. The header
  // survives, and the failure comes from the missing end.
  Truncated.WriteBuffer(Packed->Memory(), Packed->Size() / 2);
  Truncated.SetPosition(0);
  EXPECT_THROW(TAnimationFrameCompression::Decompress(&Truncated), EZDecompressionError);
  TMemoryStream Garbage;
  // The text fails at the header already: the low four bits of 'n' (0x6E) are 14, while deflate
  // needs 8.
  Garbage.WriteBuffer("not zlib at all", 15);
  Garbage.SetPosition(0);
  EXPECT_THROW(TAnimationFrameCompression::Decompress(&Garbage), EZDecompressionError);
}

}  // namespace
}  // namespace Vexaris::Testing
