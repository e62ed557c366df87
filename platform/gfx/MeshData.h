#pragma once
// Stands in for the platform's mesh storage: an interleaved vertex buffer whose layout follows
// its vertex format, a 16- or 32-bit index buffer, and the mesh data that owns one of each.
//
// Element access is range-checked: a vertex or index position outside the buffer raises
// EArgumentOutOfRangeException, and an attribute the format lacks raises EInvalidOperation.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Types.h"

namespace Vexaris {

// In layout order: the attributes of a vertex lie in this order in the buffer.
enum class TVertexFormat : std::uint8_t {
  Vertex, Normal, Color0, Color1, Color2, Color3, ColorF0, ColorF1, ColorF2, ColorF3,
  TexCoord0, TexCoord1, TexCoord2, TexCoord3, BiNormal, Tangent
};
constexpr int VertexFormatCount = 16;

class TVertexFormats {
public:
  constexpr TVertexFormats() = default;
  constexpr TVertexFormats(std::initializer_list<TVertexFormat> AMembers) {
    for (TVertexFormat F : AMembers) FBits |= Bit(F);
  }
  constexpr bool Contains(TVertexFormat F) const { return (FBits & Bit(F)) != 0; }
  constexpr TVertexFormats& Include(TVertexFormat F) { FBits |= Bit(F); return *this; }
  constexpr TVertexFormats& Exclude(TVertexFormat F) { FBits &= std::uint16_t(~Bit(F)); return *this; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint16_t Bits() const { return FBits; }
  friend constexpr bool operator==(const TVertexFormats&, const TVertexFormats&) = default;

private:
  static constexpr std::uint16_t Bit(TVertexFormat F) { return std::uint16_t(1u << unsigned(F)); }
  std::uint16_t FBits = 0;
};

// Bytes one attribute takes in a vertex.
int VertexFormatSize(TVertexFormat AFormat);

class TVertexBuffer {
public:
  explicit TVertexBuffer(TVertexFormats AFormat, int ALength = 0);
  TVertexBuffer(const TVertexBuffer& ASource) = default;
  TVertexBuffer& operator=(const TVertexBuffer& ASource) = default;

  TVertexFormats Format() const { return FFormat; }
  int Length() const { return FLength; }
  // Keeps the vertices that still fit; new vertices are zero.
  void SetLength(int ALength);
  // Bytes per vertex and bytes of the whole buffer.
  int VertexSize() const { return FVertexSize; }
  std::size_t Size() const { return FData.size(); }
  // The raw interleaved memory (nullptr when empty).
  std::uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const std::uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
  // Byte offset of an attribute inside a vertex, or -1 when the format lacks it.
  int GetOffset(TVertexFormat AFormat) const { return FOffsets[int(AFormat)]; }
  // Start of vertex AIndex (checked).
  std::uint8_t* VertexPtr(int AIndex);
  const std::uint8_t* VertexPtr(int AIndex) const;

  // Takes over the format, length and contents of another buffer.
  void Assign(const TVertexBuffer& ASource) { *this = ASource; }

  TPoint3D Vertices(int AIndex) const { return Get<TPoint3D>(TVertexFormat::Vertex, AIndex); }
  void SetVertices(int AIndex, const TPoint3D& AValue) { Set(TVertexFormat::Vertex, AIndex, AValue); }
  TPoint3D Normals(int AIndex) const { return Get<TPoint3D>(TVertexFormat::Normal, AIndex); }
  void SetNormals(int AIndex, const TPoint3D& AValue) { Set(TVertexFormat::Normal, AIndex, AValue); }
  TPoint3D BiNormals(int AIndex) const { return Get<TPoint3D>(TVertexFormat::BiNormal, AIndex); }
  void SetBiNormals(int AIndex, const TPoint3D& AValue) { Set(TVertexFormat::BiNormal, AIndex, AValue); }
  TPoint3D Tangents(int AIndex) const { return Get<TPoint3D>(TVertexFormat::Tangent, AIndex); }
  void SetTangents(int AIndex, const TPoint3D& AValue) { Set(TVertexFormat::Tangent, AIndex, AValue); }

  // Texture coordinate set ASet (0..3).
  TPointF TexCoord(int ASet, int AIndex) const;
  void SetTexCoord(int ASet, int AIndex, const TPointF& AValue);
  TPointF TexCoord0(int AIndex) const { return TexCoord(0, AIndex); }
  void SetTexCoord0(int AIndex, const TPointF& AValue) { SetTexCoord(0, AIndex, AValue); }

  // Colour set ASet (0..3). The packed and the float attribute of a set stand for the same
  // colour: a read takes whichever the format has (the packed one first), a write fills both.
  TAlphaColor Color(int ASet, int AIndex) const;
  void SetColor(int ASet, int AIndex, TAlphaColor AValue);
  TAlphaColorF ColorF(int ASet, int AIndex) const;
  void SetColorF(int ASet, int AIndex, const TAlphaColorF& AValue);
  TAlphaColor Color0(int AIndex) const { return Color(0, AIndex); }
  void SetColor0(int AIndex, TAlphaColor AValue) { SetColor(0, AIndex, AValue); }
  TAlphaColorF ColorF0(int AIndex) const { return ColorF(0, AIndex); }
  void SetColorF0(int AIndex, const TAlphaColorF& AValue) { SetColorF(0, AIndex, AValue); }

private:
  std::uint8_t* AttributePtr(TVertexFormat AFormat, int AIndex);
  const std::uint8_t* AttributePtr(TVertexFormat AFormat, int AIndex) const;
  template <typename T> T Get(TVertexFormat AFormat, int AIndex) const;
  template <typename T> void Set(TVertexFormat AFormat, int AIndex, const T& AValue);

  TVertexFormats FFormat;
  int FLength = 0;
  int FVertexSize = 0;
  int FOffsets[VertexFormatCount];
  std::vector<std::uint8_t> FData;
};

enum class TIndexFormat : std::uint8_t { UInt16, UInt32 };

class TIndexBuffer {
public:
  explicit TIndexBuffer(int ALength = 0, TIndexFormat AFormat = TIndexFormat::UInt16);

  TIndexFormat Format() const { return FFormat; }
  int Length() const { return FLength; }
  // Keeps the indices that still fit; new ones are zero.
  void SetLength(int ALength);
  int IndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
  std::size_t Size() const { return FData.size(); }
  std::uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const std::uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
  void Assign(const TIndexBuffer& ASource) { *this = ASource; }

  // Checked access; a 16-bit buffer keeps the low 16 bits of what is written.
  int Indices(int AIndex) const;
  void SetIndices(int AIndex, int AValue);

private:
  void CheckIndex(int AIndex) const;

  TIndexFormat FFormat;
  int FLength = 0;
  std::vector<std::uint8_t> FData;
};

class TMeshData {
public:
  // An empty mesh with positions, normals and one texture coordinate set, 16-bit indices.
  TMeshData();
  TMeshData(const TMeshData& ASource);
  TMeshData& operator=(const TMeshData& ASource);

  TVertexBuffer& VertexBuffer() { return *FVertexBuffer; }
  const TVertexBuffer& VertexBuffer() const { return *FVertexBuffer; }
  // Draws from ASource's vertex buffer instead of one of its own: each sees the other's edits
  // and the vertices are kept once. The buffer lives while either mesh data uses it; ASource
  // keeps acting on it in place (Clear, Assign), this one lets go of it instead.
  void ShareVertexBuffer(const TMeshData& ASource);
  // True while this mesh data draws from another's vertex buffer.
  bool SharesVertexBuffer() const { return FBorrowed; }
  TIndexBuffer& IndexBuffer() { return *FIndexBuffer; }
  const TIndexBuffer& IndexBuffer() const { return *FIndexBuffer; }

  // Empties both buffers; a shared vertex buffer is left to the others, this one gets an empty
  // buffer of its own.
  void Clear();
  // Copies ASource's buffers into buffers of this mesh data's own (a shared vertex buffer is
  // let go first, so the copy never writes into another mesh data's vertices).
  void Assign(const TMeshData& ASource) { *this = ASource; }
  // The box around all vertex positions; all zero without vertices.
  TBoundingBox GetBoundingBox() const;
  // Per triangle (i0, i1, i2) the unit normal of (P[i2], P[i1], P[i0]), so the front face
  // agrees with the collision tests. With APropagateFaceNormalsToVertices each vertex gets
  // the normalised sum of the normals of its triangles, otherwise each triangle's vertices
  // take its normal in turn. Needs the Normal attribute; index triples outside the vertex
  // buffer are skipped.
  void CalcFaceNormals(bool APropagateFaceNormalsToVertices = true);
  // Smooth normals: each vertex gets the normalised sum of the face normals of every triangle
  // with a vertex within AWeldEpsilon of its position (|Q - P| <= AWeldEpsilon, see SumWithinDistance).
  void CalcSmoothNormals(float AWeldEpsilon);

private:
  // Shared with other mesh data only through ShareVertexBuffer.
  std::shared_ptr<TVertexBuffer> FVertexBuffer;
  std::unique_ptr<TIndexBuffer> FIndexBuffer;
  bool FBorrowed = false;
};

// The weld of positions within a distance: for each query Q, the sum of AValues[i] over every
// point APoints[i] with |APoints[i] - Q| <= ARadius. Each pair is measured on its own, so welds
// never chain through points in between. A radius that is not positive (or not a number) welds
// bit-equal positions only; points and queries with a non-finite coordinate weld nothing.
// Points lie in cells of the radius's size, each a small tree of boxes with the sum of its
// points: a box wholly within reach is taken at once, so many points close to one spot cost
// about as much per point as points spread apart. The result depends only on the input.
std::vector<TPoint3D> SumWithinDistance(const std::vector<TPoint3D>& APoints, const std::vector<TPoint3D>& AValues,
                                        const std::vector<TPoint3D>& AQueries, float ARadius);

}  // namespace Vexaris
