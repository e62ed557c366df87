#include <gtest/gtest.h>

#include <cmath>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

void ExpectGeneratedPoint(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-5f) {
  EXPECT_NEAR(A.X, B.X, ATolerance);
  EXPECT_NEAR(A.Y, B.Y, ATolerance);
  EXPECT_NEAR(A.Z, B.Z, ATolerance);
}

bool IsFinite(const TPoint3D& P) { return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z); }

TEST(GeometryGenTest, SquareBecomesTwoTrianglesWithNormalsAndSphericalCoordinates) {
  TMeshDef mesh(nullptr);
  const T3DPolygon square = {TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 0, 0), TPoint3D::Create(1, 1, 0),
                             TPoint3D::Create(0, 1, 0)};
  mesh.AddPolygon(square);
  const TVertexBuffer& vertices = *mesh.VertexSource();
  ASSERT_EQ(vertices.Length(), 6);
  ASSERT_EQ(mesh.IndexSource()->Length(), 6);
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(mesh.IndexSource()->Indices(i), i);
    EXPECT_EQ(vertices.Vertices(i), square[std::size_t(order[i])]);
    EXPECT_EQ(vertices.Normals(i), TPoint3D::Create(0, 0, 1));
  }
  // The box is the one cached before the polygon (zero), so the centre is the origin.
  const TPointF uv = vertices.TexCoord(0, 2);
  EXPECT_NEAR(uv.X, std::asin(1 / std::sqrt(2.0)) / M_PI + 0.5, 1e-6);
  EXPECT_NEAR(uv.Y, std::asin(1 / std::sqrt(2.0)) / M_PI + 0.5, 1e-6);

  // Face normals agree in sign with the polygon normals.
  mesh.CalcFaceNormals(true, false);
  ASSERT_EQ(mesh.FaceNormals().size(), 2u);
  for (const TPoint3D& n : mesh.FaceNormals()) EXPECT_EQ(n, TPoint3D::Create(0, 0, 1));
  EXPECT_EQ(TMeshDef::GetNormalVectorFromPoints(square[0], square[1], square[3]), TPoint3D::Create(0, 0, 1));
}

TEST(GeometryGenTest, PolygonArgumentsAreCheckedBeforeAnythingChanges) {
  struct TCase {
    T3DPolygon Corners;
    TPolygon TexCoords;
    T3DPolygon Normals;
    const char* Message;
  } cases[] = {
      {{TPoint3D::Zero(), TPoint3D::Zero()}, {}, {}, "invalid polygon length - at least 3 vertices needed"},
      {{TPoint3D::Zero(), TPoint3D::Zero(), TPoint3D::Zero()},
       {TPointF(), TPointF()},
       {},
       "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices"},
      {{TPoint3D::Zero(), TPoint3D::Zero(), TPoint3D::Zero()},
       {},
       {TPoint3D::Zero()},
       "invalid polygon normals length - number of normals not equal to number of vertices"},
  };
  for (const TCase& c : cases) {
    TMeshDef mesh(nullptr);
    try {
      mesh.AddPolygon(c.Corners, c.TexCoords, c.Normals);
      ADD_FAILURE() << c.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), c.Message);
    }
    EXPECT_EQ(mesh.VertexSource(), nullptr);
  }
}

TEST(GeometryGenTest, SphericalCoordinatesOfCentreAndTop) {
  TVertexBuffer buffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 2);
  buffer.SetVertices(0, TPoint3D::Create(1, 1, 1));
  buffer.SetVertices(1, TPoint3D::Create(1, 5, 1));
  TMeshDef mesh(nullptr);
  mesh.CalcTextureCoordinates(&buffer, TBoundingBox::Create(0, 0, 0, 2, 2, 2), 0, 1);
  EXPECT_EQ(buffer.TexCoord(0, 0), TPointF(0.5f, 0.5f));
  EXPECT_EQ(buffer.TexCoord(0, 1), TPointF(0.5f, 1.0f));
}

TEST(GeometryGenTest, TangentsAccumulateOverSharedVerticesAndAreNormalised) {
  TMeshDef mesh(nullptr);
  // A quad of two triangles sharing vertices 0 and 2; u runs along X, v along Y, scaled by 2 and 3.
  std::vector<TVertexData> vertices(4);
  const TPoint3D positions[4] = {TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 0, 0), TPoint3D::Create(2, 3, 0),
                                 TPoint3D::Create(0, 3, 0)};
  const TPointF uvs[4] = {TPointF(0, 0), TPointF(1, 0), TPointF(1, 1), TPointF(0, 1)};
  for (int i = 0; i < 4; ++i) {
    vertices[std::size_t(i)].Position = positions[i];
    vertices[std::size_t(i)].TexCoords = {uvs[i]};
  }
  mesh.AddVertices(vertices, 0, 4);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
  mesh.CalcTangentBinormals(false);
  for (int i = 0; i < 4; ++i) {
    ExpectGeneratedPoint(mesh.VertexSource()->Tangents(i), TPoint3D::Create(1, 0, 0));
    ExpectGeneratedPoint(mesh.VertexSource()->BiNormals(i), TPoint3D::Create(0, 1, 0));
  }
  // A shared vertex of two triangles with different frames gets their normalised sum.
  TMeshDef bent(nullptr);
  std::vector<TVertexData> fan(4);
  fan[0].Position = TPoint3D::Create(0, 0, 0), fan[0].TexCoords = {TPointF(0, 0)};
  fan[1].Position = TPoint3D::Create(1, 0, 0), fan[1].TexCoords = {TPointF(1, 0)};
  fan[2].Position = TPoint3D::Create(0, 1, 0), fan[2].TexCoords = {TPointF(0, 1)};
  fan[3].Position = TPoint3D::Create(0, 0, 1), fan[3].TexCoords = {TPointF(1, 0)};
  bent.AddVertices(fan, 0, 4);
  bent.AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 3, 2}, 0, 6, 0);
  bent.CalcTangentBinormals(false);
  ExpectGeneratedPoint(bent.VertexSource()->Tangents(0), TPoint3D::Create(1, 0, 1).Normalize());
  ExpectGeneratedPoint(bent.VertexSource()->Tangents(1), TPoint3D::Create(1, 0, 0));
  ExpectGeneratedPoint(bent.VertexSource()->Tangents(3), TPoint3D::Create(0, 0, 1));
}

TEST(GeometryGenTest, DegenerateTrianglesGiveNoNaN) {
  TMeshDef mesh(nullptr);
  std::vector<TVertexData> vertices(3);
  vertices[1].Position = TPoint3D::Create(1, 0, 0);
  for (TVertexData& v : vertices) v.TexCoords = {TPointF(0.5f, 0.5f)};
  mesh.AddVertices(vertices, 0, 3);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  mesh.CalcTangentBinormals(false);
  mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0, false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mesh.VertexSource()->Tangents(i), TPoint3D::Zero());
    EXPECT_TRUE(IsFinite(mesh.VertexSource()->Normals(i)));
  }
  TVertexBuffer noTangent(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
  TIndexBuffer indices(3, TIndexFormat::UInt32);
  TMeshDef::CalcTangentBinormals(&noTangent, &indices);
}

// A cube of 8 shared corners and 12 triangles, outward-facing.
void FillCube(TMeshDef& AMesh) {
  std::vector<TVertexData> vertices(8);
  for (int i = 0; i < 8; ++i)
    vertices[std::size_t(i)].Position = TPoint3D::Create(float(i & 1) * 2 - 1, float((i >> 1) & 1) * 2 - 1, float((i >> 2) & 1) * 2 - 1);
  AMesh.AddVertices(vertices, 0, 8);
  const std::vector<TTriangleIndex> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  AMesh.AddIndices(triangles, 0, 12, 0);
}

TEST(GeometryGenTest, SmoothNormalsOfACube) {
  const float third = 1.0f / std::sqrt(3.0f);
  {
    // Grouping by direction: every corner gets the normalised sum of its three face directions.
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0, false);
    for (int i = 0; i < 8; ++i) {
      const TPoint3D p = mesh.VertexSource()->Vertices(i);
      ExpectGeneratedPoint(mesh.VertexSource()->Normals(i), TPoint3D::Create(p.X * third, p.Y * third, p.Z * third));
    }
  }
  // Index sharing and position welding count a face once per triangle at a corner. Corner 0 is
  // in {0,2,1} (-Z), {0,1,4} (-Y), {0,4,2} (-X); corner 1 in {0,2,1}, {1,2,3} (-Z twice),
  // {0,1,4}, {1,5,4} (-Y twice) and {1,3,5} (+X once).
  for (TMeshDefCalculateNormalMethod method :
       {TMeshDefCalculateNormalMethod::cnmFastest, TMeshDefCalculateNormalMethod::cnmDefault}) {
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.CalcSmoothNormals(method, 0.001f, false);
    ExpectGeneratedPoint(mesh.VertexSource()->Normals(0), TPoint3D::Create(-third, -third, -third));
    ExpectGeneratedPoint(mesh.VertexSource()->Normals(1), TPoint3D::Create(1, -2, -2).Normalize());
  }
}

TEST(GeometryGenTest, SmoothNormalsWeldSeparateVerticesAtOnePosition) {
  // Two faces meeting at a hinge along X, with separate vertices for each face.
  TMeshDef mesh(nullptr);
  const T3DPolygon floor = {TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 0, 0), TPoint3D::Create(1, 0, -1)};
  const T3DPolygon wall = {TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 1, 0), TPoint3D::Create(1, 0, 0)};
  mesh.AddPolygon(floor);
  mesh.AddPolygon(wall);
  mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.01f, false);
  const TPoint3D n0 = TMeshDef::GetNormalVectorFromPoints(floor[0], floor[1], floor[2]);
  const TPoint3D n1 = TMeshDef::GetNormalVectorFromPoints(wall[0], wall[1], wall[2]);
  const TPoint3D shared = (n0 + n1).Normalize();
  ExpectGeneratedPoint(mesh.VertexSource()->Normals(0), shared);
  ExpectGeneratedPoint(mesh.VertexSource()->Normals(3), shared);
  ExpectGeneratedPoint(mesh.VertexSource()->Normals(2), n0);
  ExpectGeneratedPoint(mesh.VertexSource()->Normals(4), n1);
}


// Many separate vertices at one point (a cone whose triangles each have their own apex, the same
// with each apex moved a little so no two are at one spot, and a mesh collapsed to a single
// point): welding them must cost about as much per vertex at any size, and every apex gets the
// same normal.
TEST(GeometryGenTest, SmoothNormalsOfVerticesAtOnePointGrowLinearly) {
  enum class TApex { OnePoint, NearOnePoint, Collapsed };
  struct TCase {
    const char* Name;
    TApex Apex;
  };
  for (const TCase& c : {TCase{"cone", TApex::OnePoint}, TCase{"cone, apexes near one point", TApex::NearOnePoint},
                         TCase{"one point", TApex::Collapsed}}) {
    SCOPED_TRACE(c.Name);
    std::uint64_t work[2] = {};
    const int sizes[2] = {500, 2000};
    for (int s = 0; s < 2; ++s) {
      TMeshDef mesh(nullptr);
      const int n = sizes[s];
      const bool collapsed = c.Apex == TApex::Collapsed;
      const auto rim = [&](int i) {
        if (collapsed) return TPoint3D::Zero();
        const double a = 2 * 3.14159265358979 * i / n;
        return TPoint3D::Create(float(std::cos(a)), float(std::sin(a)), -1);
      };
      // Within 0.0002 of the origin on each axis: every apex within the weld distance of all others.
      const auto apex = [&](int i) {
        if (c.Apex != TApex::NearOnePoint) return TPoint3D::Zero();
        const auto step = [&](int k) { return float((i * 7919 + k * 104729) % 2001 - 1000) * 1e-7f; };
        return TPoint3D::Create(step(1), step(2), step(3));
      };
      for (int i = 0; i < n; ++i) mesh.AddPolygon(T3DPolygon{apex(i), rim(i), rim(i + 1)});
      WorkCount::Reset();
      mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
      work[s] = WorkCount::Get(WorkCount::TWork::Comparisons) + WorkCount::Get(WorkCount::TWork::NodesVisited);
      const TVertexBuffer& v = *mesh.VertexSource();
      for (int i = 0; i < v.Length(); i += 3) {
        if (collapsed) ExpectGeneratedPoint(v.Normals(i), TPoint3D::Zero());
        else ExpectGeneratedPoint(v.Normals(i), TPoint3D::Create(0, 0, 1), 1e-3f);
      }
    }
    // Four times the vertices: about four times the work (sixteen if each apex met every other).
    ASSERT_GT(work[0], 0u);
    EXPECT_LE(double(work[1]) / double(work[0]), 5.0) << work[0] << " -> " << work[1];
  }
}

}  // namespace
}  // namespace Vexaris
