/*
 * Checks how vertex and index buffers lay out, guard, convert and copy their data, and how face
 * normals are derived from them. A vertex format list fixes the offsets, and the typed accessors
 * read and write through these offsets. TMeshData joins one vertex and one index buffer, and
 * CalcFaceNormals reads both to fill in the normals.
 */
#include <gtest/gtest.h>

#include "gfx/MeshData.h"
#include "rtl/Exceptions.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {
namespace {

TEST(MeshData, LayoutFollowsFormatOrder) {
  // The formats are listed out of order on purpose, as the list order must not affect the layout.
  // The sizes add up as 12 + 12 + 4 + 16 + 8 + 12 = 64 bytes a vertex, or 128 for two.
  const TVertexBuffer VB({TVertexFormat::Tangent, TVertexFormat::TexCoord0, TVertexFormat::Vertex,
                          TVertexFormat::Color0, TVertexFormat::ColorF1, TVertexFormat::Normal}, 2);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::Vertex), 0);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::Normal), 12);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::Color0), 24);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::ColorF1), 28);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::TexCoord0), 44);
  EXPECT_EQ(VB.GetOffset(TVertexFormat::Tangent), 52);
  // A format that is not in the buffer has offset -1, so a caller must test for it before using
  // the offset.
  EXPECT_EQ(VB.GetOffset(TVertexFormat::BiNormal), -1);
  EXPECT_EQ(VB.VertexSize(), 64);
  EXPECT_EQ(VB.Size(), 128u);
}

TEST(MeshData, ElementAccessIsChecked) {
  TVertexBuffer VB({TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  VB.SetVertices(2, TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(VB.Vertices(2), TPoint3D::Create(1, 2, 3));
  EXPECT_THROW(VB.Vertices(3), EArgumentOutOfRangeException);
  EXPECT_THROW(VB.SetVertices(-1, TPoint3D()), EArgumentOutOfRangeException);
  // Index 0 is valid here, so the missing format is what raises the error, and its exception type
  // differs from that of a bad index.
  EXPECT_THROW(VB.TexCoord0(0), EInvalidOperation);
  EXPECT_THROW(VB.Color0(0), EInvalidOperation);

  TIndexBuffer IB(2, TIndexFormat::UInt16);
  IB.SetIndices(0, 70000);  // 16 bits keep the low part
  // The 16-bit element keeps 70000 modulo 65536, which is 4464, and raises no error.
  EXPECT_EQ(IB.Indices(0), 70000 - 65536);
  EXPECT_THROW(IB.Indices(2), EArgumentOutOfRangeException);
  TIndexBuffer IB32(1, TIndexFormat::UInt32);
  IB32.SetIndices(0, 70000);
  EXPECT_EQ(IB32.Indices(0), 70000);
  EXPECT_EQ(IB32.Size(), 4u);
}

TEST(MeshData, PackedAndFloatColoursStandForTheSameColour) {
  TVertexBuffer Both({TVertexFormat::Color0, TVertexFormat::ColorF0}, 1);
  // The packed value holds alpha, red, green and blue from the highest byte down, so this is
  // opaque blue. The float view must then read (0, 0, 1, 1), although only the packed setter was
  // called.
  Both.SetColor0(0, 0xFF0000FFu);
  EXPECT_EQ(Both.ColorF0(0), TAlphaColorF::Create(0, 0, 1, 1));
  TVertexBuffer FloatOnly({TVertexFormat::ColorF0}, 1);
  FloatOnly.SetColorF0(0, TAlphaColorF::Create(1, 0, 0, 1));
  // With no packed element stored, the getter converts the float colour: opaque red becomes
  // 0xFFFF0000.
  EXPECT_EQ(FloatOnly.Color0(0), 0xFFFF0000u);
}

TEST(MeshData, CopiesOwnTheirMemory) {
  TMeshData A;
  A.VertexBuffer().SetLength(1);
  A.VertexBuffer().SetVertices(0, TPoint3D::Create(1, 1, 1));
  TMeshData B(A);
  B.VertexBuffer().SetVertices(0, TPoint3D::Create(2, 2, 2));
  EXPECT_EQ(A.VertexBuffer().Vertices(0), TPoint3D::Create(1, 1, 1));
  // Differing addresses show that the copy has its own block, beyond the values merely being
  // unequal.
  EXPECT_NE(A.VertexBuffer().Buffer(), B.VertexBuffer().Buffer());
}

TEST(MeshData, FaceNormalsFaceLikeCollisionTriangles) {
  TMeshData Data;
  Data.VertexBuffer().SetLength(4);
  Data.VertexBuffer().SetVertices(0, TPoint3D::Create(0, 0, 0));
  Data.VertexBuffer().SetVertices(1, TPoint3D::Create(1, 0, 0));
  Data.VertexBuffer().SetVertices(2, TPoint3D::Create(0, 1, 0));
  Data.IndexBuffer().SetLength(6);
  const int Indices[] = {0, 1, 2, 0, 1, 9};  // the second triangle reaches outside the buffer
  for (int I = 0; I < 6; ++I) Data.IndexBuffer().SetIndices(I, Indices[I]);
  Data.CalcFaceNormals(true);
  // The corners are passed in reverse index order. In index order the normal would be (1, 0, 0) x
  // (0, 1, 0) = (0, 0, 1); reversed, it points to -Z, which is the side CalcFaceNormals uses.
  const TTriangle T(Data.VertexBuffer().Vertices(2), Data.VertexBuffer().Vertices(1), Data.VertexBuffer().Vertices(0));
  EXPECT_EQ(Data.VertexBuffer().Normals(0), T.ToPlane().Normal);
  EXPECT_EQ(Data.VertexBuffer().Normals(0), TPoint3D::Create(0, 0, -1));
  // The triangle with index 9 gets no computed normal: the entry reads as zero.
  EXPECT_EQ(Data.VertexBuffer().Normals(3), TPoint3D());
  EXPECT_EQ(Data.GetBoundingBox(), TBoundingBox::Create(0, 0, 0, 1, 1, 0));
}

}  // namespace
}  // namespace Vexaris
