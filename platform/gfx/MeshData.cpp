/*
 * Keeps vertices and indices as raw bytes and computes bounds and normals from them. The vertex
 * buffer's constructor turns a format into byte offsets; typed reads and writes then go through
 * AttributePtr, which checks the attribute and the index before memcpy moves the value. Both
 * normal calculations walk the index buffer in threes and write their results back through
 * SetNormals. Mesh data may borrow another's vertex buffer, and the borrowed flag decides whether
 * assigning or clearing works in place or moves to a new buffer.
 */
#include "gfx/MeshData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "rtl/Exceptions.h"

namespace Vexaris {

namespace {

constexpr const char* SRangeError = "Argument out of range";

[[noreturn]] void RaiseMissingAttribute(TVertexFormat AFormat) {
  throw EInvalidOperation("Vertex format has no attribute " + std::to_string(int(AFormat)));
}

// The three helpers rely on the four members of a kind being consecutive in the enum. Callers run
// CheckSet first, because set 4 here would already land on ColorF0.
TVertexFormat ColorMember(int ASet) { return TVertexFormat(int(TVertexFormat::Color0) + ASet); }
TVertexFormat ColorFMember(int ASet) { return TVertexFormat(int(TVertexFormat::ColorF0) + ASet); }
TVertexFormat TexCoordMember(int ASet) { return TVertexFormat(int(TVertexFormat::TexCoord0) + ASet); }

void CheckSet(int ASet) {
  if (ASet < 0 || ASet > 3) throw EArgumentOutOfRangeException(SRangeError);
}

}  // namespace

// These sizes must match the types that Get and Set copy, since memcpy moves sizeof(T) bytes and a
// smaller size here would let a write spill into the next attribute.
int VertexFormatSize(TVertexFormat AFormat) {
  switch (AFormat) {
    case TVertexFormat::Color0: case TVertexFormat::Color1: case TVertexFormat::Color2: case TVertexFormat::Color3:
      return 4;
    case TVertexFormat::ColorF0: case TVertexFormat::ColorF1: case TVertexFormat::ColorF2: case TVertexFormat::ColorF3:
      return 16;
    case TVertexFormat::TexCoord0: case TVertexFormat::TexCoord1: case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
      return 8;
    default:
      return 12;
  }
}

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int ALength) : FFormat(AFormat) {
  for (int I = 0; I < VertexFormatCount; ++I) {
    const TVertexFormat F = TVertexFormat(I);
    if (FFormat.Contains(F)) {
      // FVertexSize serves as the running offset: positions, normals and TexCoord0 land at 0, 12
      // and 24, and the vertex ends up 32 bytes long.
      FOffsets[I] = FVertexSize;
      FVertexSize += VertexFormatSize(F);
    } else {
      FOffsets[I] = -1;
    }
  }
  // Has to follow the loop, because SetLength multiplies by the finished vertex size.
  SetLength(ALength);
}

void TVertexBuffer::SetLength(int ALength) {
  if (ALength < 0) throw EArgumentOutOfRangeException(SRangeError);
  FData.resize(std::size_t(ALength) * std::size_t(FVertexSize), 0);
  // Stored after the resize, so a failed allocation leaves the old length standing. It can't be
  // derived from the byte count, which stays zero for an empty format.
  FLength = ALength;
}

std::uint8_t* TVertexBuffer::VertexPtr(int AIndex) {
  return const_cast<std::uint8_t*>(std::as_const(*this).VertexPtr(AIndex));
}

const std::uint8_t* TVertexBuffer::VertexPtr(int AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) throw EArgumentOutOfRangeException(SRangeError);
  return FData.data() + std::size_t(AIndex) * std::size_t(FVertexSize);
}

const std::uint8_t* TVertexBuffer::AttributePtr(TVertexFormat AFormat, int AIndex) const {
  const int Offset = FOffsets[int(AFormat)];
  // Tested ahead of the index, so a missing attribute raises EInvalidOperation even on an empty
  // buffer. Adding the -1 instead would point into the preceding byte.
  if (Offset < 0) RaiseMissingAttribute(AFormat);
  return VertexPtr(AIndex) + Offset;
}

std::uint8_t* TVertexBuffer::AttributePtr(TVertexFormat AFormat, int AIndex) {
  return const_cast<std::uint8_t*>(std::as_const(*this).AttributePtr(AFormat, AIndex));
}

template <typename T> T TVertexBuffer::Get(TVertexFormat AFormat, int AIndex) const {
  T Value;
  // Copying bytes avoids any demand on the alignment of attributes within the interleaved data.
  std::memcpy(&Value, AttributePtr(AFormat, AIndex), sizeof(T));
  return Value;
}

template <typename T> void TVertexBuffer::Set(TVertexFormat AFormat, int AIndex, const T& AValue) {
  std::memcpy(AttributePtr(AFormat, AIndex), &AValue, sizeof(T));
}

// The position and direction accessors are inline in the header.
template TPoint3D TVertexBuffer::Get<TPoint3D>(TVertexFormat, int) const;
// The header's inline accessors need both instantiations to link from other source files, as the
// template bodies are visible only here.
template void TVertexBuffer::Set<TPoint3D>(TVertexFormat, int, const TPoint3D&);

TPointF TVertexBuffer::TexCoord(int ASet, int AIndex) const {
  CheckSet(ASet);
  return Get<TPointF>(TexCoordMember(ASet), AIndex);
}

void TVertexBuffer::SetTexCoord(int ASet, int AIndex, const TPointF& AValue) {
  CheckSet(ASet);
  Set(TexCoordMember(ASet), AIndex, AValue);
}

TAlphaColor TVertexBuffer::Color(int ASet, int AIndex) const {
  CheckSet(ASet);
  if (FFormat.Contains(ColorMember(ASet))) return Get<TAlphaColor>(ColorMember(ASet), AIndex);
  // With neither attribute in the format, this Get raises and names the float member, whereas
  // SetColor names the packed one.
  return Get<TAlphaColorF>(ColorFMember(ASet), AIndex).ToAlphaColor();
}

void TVertexBuffer::SetColor(int ASet, int AIndex, TAlphaColor AValue) {
  CheckSet(ASet);
  const bool Packed = FFormat.Contains(ColorMember(ASet));
  const bool Float = FFormat.Contains(ColorFMember(ASet));
  // Without this test a format lacking both attributes would drop the colour silently, since each
  // write below is conditional.
  if (!Packed && !Float) RaiseMissingAttribute(ColorMember(ASet));
  if (Packed) Set(ColorMember(ASet), AIndex, AValue);
  if (Float) Set(ColorFMember(ASet), AIndex, TAlphaColorF::Create(AValue));
}

TAlphaColorF TVertexBuffer::ColorF(int ASet, int AIndex) const {
  CheckSet(ASet);
  if (FFormat.Contains(ColorFMember(ASet))) return Get<TAlphaColorF>(ColorFMember(ASet), AIndex);
  return TAlphaColorF::Create(Get<TAlphaColor>(ColorMember(ASet), AIndex));
}

void TVertexBuffer::SetColorF(int ASet, int AIndex, const TAlphaColorF& AValue) {
  CheckSet(ASet);
  const bool Packed = FFormat.Contains(ColorMember(ASet));
  const bool Float = FFormat.Contains(ColorFMember(ASet));
  if (!Packed && !Float) RaiseMissingAttribute(ColorFMember(ASet));
  if (Float) Set(ColorFMember(ASet), AIndex, AValue);
  if (Packed) Set(ColorMember(ASet), AIndex, AValue.ToAlphaColor());
}

TIndexBuffer::TIndexBuffer(int ALength, TIndexFormat AFormat) : FFormat(AFormat) { SetLength(ALength); }

void TIndexBuffer::SetLength(int ALength) {
  if (ALength < 0) throw EArgumentOutOfRangeException(SRangeError);
  FData.resize(std::size_t(ALength) * std::size_t(IndexSize()), 0);
  FLength = ALength;
}

void TIndexBuffer::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) throw EArgumentOutOfRangeException(SRangeError);
}

int TIndexBuffer::Indices(int AIndex) const {
  CheckIndex(AIndex);
  if (FFormat == TIndexFormat::UInt16) {
    std::uint16_t V;
    std::memcpy(&V, FData.data() + std::size_t(AIndex) * 2, 2);
    return V;
  }
  std::uint32_t V;
  std::memcpy(&V, FData.data() + std::size_t(AIndex) * 4, 4);
  // A stored value of 2^31 or more comes out negative, 0xFFFFFFFF as -1, which is why the normal
  // calculations test the smallest index as well as the largest.
  return int(V);
}

void TIndexBuffer::SetIndices(int AIndex, int AValue) {
  CheckIndex(AIndex);
  if (FFormat == TIndexFormat::UInt16) {
    // Writing 65536 stores 0 and writing -1 stores 65535, without an error.
    const std::uint16_t V = std::uint16_t(AValue);
    std::memcpy(FData.data() + std::size_t(AIndex) * 2, &V, 2);
  } else {
    const std::uint32_t V = std::uint32_t(AValue);
    std::memcpy(FData.data() + std::size_t(AIndex) * 4, &V, 4);
  }
}

TMeshData::TMeshData()
    : FVertexBuffer(std::make_shared<TVertexBuffer>(
          TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 0)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt16)) {}

// Copies the vertices even when the source is borrowing them, so the new mesh data starts with
// FBorrowed false.
TMeshData::TMeshData(const TMeshData& ASource)
    : FVertexBuffer(std::make_shared<TVertexBuffer>(*ASource.FVertexBuffer)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(*ASource.FIndexBuffer)) {}

TMeshData& TMeshData::operator=(const TMeshData& ASource) {
  if (this != &ASource) {
    // A borrowed buffer is replaced rather than overwritten, which would change the lender's
    // vertices. An owned one is overwritten in place, so mesh data borrowing it see the new
    // contents.
    if (FBorrowed) {
      FVertexBuffer = std::make_shared<TVertexBuffer>(*ASource.FVertexBuffer);
      FBorrowed = false;
    } else
      *FVertexBuffer = *ASource.FVertexBuffer;
    *FIndexBuffer = *ASource.FIndexBuffer;
  }
  return *this;
}

void TMeshData::ShareVertexBuffer(const TMeshData& ASource) {
  // Sharing with itself would mark its own buffer as borrowed, and a later Clear would then detach
  // it from its borrowers.
  if (&ASource == this) return;
  FVertexBuffer = ASource.FVertexBuffer;
  FBorrowed = true;
}

void TMeshData::Clear() {
  if (FBorrowed) {
    // The format is read from the borrowed buffer before the pointer is replaced, so the layout
    // survives the clear.
    FVertexBuffer = std::make_shared<TVertexBuffer>(FVertexBuffer->Format(), 0);
    FBorrowed = false;
  } else
    FVertexBuffer->SetLength(0);
  FIndexBuffer->SetLength(0);
}

TBoundingBox TMeshData::GetBoundingBox() const {
  const TVertexBuffer& VB = *FVertexBuffer;
  // Without this test a format lacking positions would raise in Vertices. The box counts every
  // vertex, whether or not an index refers to it.
  if (VB.Length() == 0 || VB.GetOffset(TVertexFormat::Vertex) < 0) return TBoundingBox{};
  std::vector<TPoint3D> Points(std::size_t(VB.Length()));
  for (int I = 0; I < VB.Length(); ++I) Points[std::size_t(I)] = VB.Vertices(I);
  return TBoundingBox::Create(Points);
}

void TMeshData::CalcFaceNormals(bool APropagateFaceNormalsToVertices) {
  TVertexBuffer& VB = *FVertexBuffer;
  const TIndexBuffer& IB = *FIndexBuffer;
  if (VB.GetOffset(TVertexFormat::Normal) < 0 || VB.GetOffset(TVertexFormat::Vertex) < 0) return;
  std::vector<TPoint3D> Sums;
  if (APropagateFaceNormalsToVertices) Sums.resize(std::size_t(VB.Length()));
  // One or two leftover indices are ignored: with 7 indices, triangles start at 0 and 3 and the
  // last index is unused.
  for (int T = 0; T + 2 < IB.Length(); T += 3) {
    const int I0 = IB.Indices(T), I1 = IB.Indices(T + 1), I2 = IB.Indices(T + 2);
    // Skipping here keeps one bad triple from raising in Vertices and leaving the remaining
    // triangles undone.
    if (std::max({I0, I1, I2}) >= VB.Length() || std::min({I0, I1, I2}) < 0) continue;
    const TPoint3D A = VB.Vertices(I2), B = VB.Vertices(I1), C = VB.Vertices(I0);
    // For P0 (0,0,0), P1 (1,0,0) and P2 (0,1,0), B - A is (1,-1,0) and C - A is (0,-1,0), giving
    // the normal (0,0,-1).
    const TPoint3D N = (B - A).CrossProduct(C - A).Normalize();
    for (int I : {I0, I1, I2}) {
      if (APropagateFaceNormalsToVertices) {
        Sums[std::size_t(I)] += N;
      } else {
        // A vertex shared by several triangles ends up with the normal of the last one in index
        // order.
        VB.SetNormals(I, N);
      }
    }
  }
  if (APropagateFaceNormalsToVertices) {
    // This also overwrites the normals of vertices that no triangle uses; the other mode leaves
    // those alone.
    for (int I = 0; I < VB.Length(); ++I) VB.SetNormals(I, Sums[std::size_t(I)].Normalize());
  }
}

// Works in two stages: face normals are summed per vertex index, then those sums are added up
// across vertices lying close together. This smooths over seams where a position is stored more
// than once. Faces count equally whatever their area, but a triangle with two corners within reach
// counts twice.
void TMeshData::CalcSmoothNormals(float AWeldEpsilon) {
  TVertexBuffer& VB = *FVertexBuffer;
  const TIndexBuffer& IB = *FIndexBuffer;
  if (VB.GetOffset(TVertexFormat::Normal) < 0 || VB.GetOffset(TVertexFormat::Vertex) < 0) return;
  const int N = VB.Length();
  std::vector<TPoint3D> Sums(static_cast<std::size_t>(N));
  for (int T = 0; T + 2 < IB.Length(); T += 3) {
    const int I0 = IB.Indices(T), I1 = IB.Indices(T + 1), I2 = IB.Indices(T + 2);
    if (std::max({I0, I1, I2}) >= N || std::min({I0, I1, I2}) < 0) continue;
    const TPoint3D A = VB.Vertices(I2), B = VB.Vertices(I1), C = VB.Vertices(I0);
    const TPoint3D F = (B - A).CrossProduct(C - A).Normalize();
    for (int I : {I0, I1, I2}) Sums[std::size_t(I)] += F;
  }
  std::vector<TPoint3D> Positions(static_cast<std::size_t>(N));
  for (int I = 0; I < N; ++I) Positions[std::size_t(I)] = VB.Vertices(I);
  // Positions serve as both points and queries, so a vertex's own sum is included. Two vertices at
  // one spot with sums (1,0,0) and (0,1,0) both get (1,1,0), normalised to about (0.707,0.707,0).
  const std::vector<TPoint3D> Welded = SumWithinDistance(Positions, Sums, Positions, AWeldEpsilon);
  for (int I = 0; I < N; ++I) VB.SetNormals(I, Welded[std::size_t(I)].Normalize());
}

}  // namespace Vexaris
