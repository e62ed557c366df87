// Smooth normals of mesh data: vertices at one position (within the weld tolerance) share the sum
// of their triangles' normals; vertices farther apart keep their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gfx/MeshData.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

// Two triangles folded along the edge from (0,0,0) to (0,1,0), each with vertices of its own; the
// second triangle's edge is moved by AGap along x.
TMeshData Fold(float AGap) {
  TMeshData D;
  TVertexBuffer& V = D.VertexBuffer();
  V = TVertexBuffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 6);
  const TPoint3D P[6] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {AGap, 0, 0}, {AGap, 1, 0}, {0, 0, 1}};
  for (int I = 0; I < 6; ++I) V.SetVertices(I, P[I]);
  TIndexBuffer& X = D.IndexBuffer();
  X.SetLength(6);
  for (int I = 0; I < 6; ++I) X.SetIndices(I, I);
  return D;
}

TEST(MeshDataSmoothNormals, WeldsPositionsWithinTheToleranceOnly) {
  struct {
    float Gap, Weld;
    bool Shared;
  } const Cases[] = {{0, 0.001f, true}, {0.0005f, 0.001f, true}, {0.01f, 0.001f, false}, {0, 0, true}};
  for (const auto& C : Cases) {
    TMeshData D = Fold(C.Gap);
    D.CalcSmoothNormals(C.Weld);
    const TVertexBuffer& V = D.VertexBuffer();
    // Face normals of the two triangles: along +-z and +-x; welded, the edge takes their mean.
    const TPoint3D A = V.Normals(0), B = V.Normals(3), Far = V.Normals(2);
    EXPECT_NEAR(std::fabs(Far.Z), 1, 1e-5) << C.Gap;
    if (C.Shared) {
      EXPECT_NEAR(A.X, B.X, 1e-5) << C.Gap;
      EXPECT_NEAR(A.Z, B.Z, 1e-5) << C.Gap;
      EXPECT_NEAR(std::fabs(A.X), std::sqrt(0.5), 1e-3) << C.Gap;
      EXPECT_NEAR(std::fabs(A.Z), std::sqrt(0.5), 1e-3) << C.Gap;
    } else {
      EXPECT_NEAR(std::fabs(A.Z), 1, 1e-5) << C.Gap;
      EXPECT_NEAR(std::fabs(B.X), 1, 1e-3) << C.Gap;
    }
  }
}

// Triangle K has its apex at AApexes[K] and two far corners of its own (K + 1 units away, along
// two axes that differ per triangle), so its face normal differs from its neighbours' and only
// the apexes can weld.
TMeshData TrianglesAt(const std::vector<TPoint3D>& AApexes) {
  TMeshData D;
  const int N = int(AApexes.size());
  D.VertexBuffer() = TVertexBuffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 3 * N);
  D.IndexBuffer() = TIndexBuffer(3 * N, TIndexFormat::UInt32);
  const TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int K = 0; K < N; ++K) {
    const float Far = float(K + 1);
    D.VertexBuffer().SetVertices(3 * K, AApexes[std::size_t(K)]);
    D.VertexBuffer().SetVertices(3 * K + 1, AApexes[std::size_t(K)] + Axes[K % 3] * Far);
    D.VertexBuffer().SetVertices(3 * K + 2, AApexes[std::size_t(K)] + Axes[(K + 1) % 3] * Far);
    for (int C = 0; C < 3; ++C) D.IndexBuffer().SetIndices(3 * K + C, 3 * K + C);
  }
  return D;
}

// The weld is the distance between two positions (not each axis on its own), and it never chains:
// a vertex takes the triangles of the vertices within reach of itself only.
TEST(MeshDataSmoothNormals, WeldsByTrueDistanceWithoutChaining) {
  struct {
    const char* Name;
    std::vector<TPoint3D> Apexes;
    std::vector<std::vector<int>> Welded;  // per apex, the triangles whose normals it sums
  } const Cases[] = {
      {"0.0008 on each axis, 0.00139 apart", {{0, 0, 0}, {0.0008f, 0.0008f, 0.0008f}}, {{0}, {1}}},
      {"0.0005 on each axis, 0.00087 apart", {{0, 0, 0}, {0.0005f, 0.0005f, 0.0005f}}, {{0, 1}, {0, 1}}},
      {"a row 0.0008 apart", {{0, 0, 0}, {0.0008f, 0, 0}, {0.0016f, 0, 0}}, {{0, 1}, {0, 1, 2}, {1, 2}}},
      {"exactly the weld distance", {{0, 0, 0}, {0, 0.0009765625f, 0}}, {{0, 1}, {0, 1}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMeshData D = TrianglesAt(C.Apexes);
    D.CalcFaceNormals(false);
    std::vector<TPoint3D> Faces;
    for (std::size_t K = 0; K < C.Apexes.size(); ++K) Faces.push_back(D.VertexBuffer().Normals(int(3 * K)));
    D.CalcSmoothNormals(0.0009765625f);
    for (std::size_t K = 0; K < C.Apexes.size(); ++K) {
      TPoint3D Sum = TPoint3D::Zero();
      for (int F : C.Welded[K]) Sum += Faces[std::size_t(F)];
      const TPoint3D Expected = Sum.Normalize(), Got = D.VertexBuffer().Normals(int(3 * K));
      EXPECT_NEAR(Got.X, Expected.X, 1e-5) << K;
      EXPECT_NEAR(Got.Y, Expected.Y, 1e-5) << K;
      EXPECT_NEAR(Got.Z, Expected.Z, 1e-5) << K;
      // The far corners weld with nothing: they keep their own triangle's normal.
      EXPECT_NEAR(D.VertexBuffer().Normals(int(3 * K + 1)).DotProduct(Faces[K]), 1, 1e-5) << K;
    }
  }
}

// Apexes that all lie within the weld distance of one point, but no two at the same spot: the work
// per vertex stays the same at four times the size, as for triangles spread apart.
TEST(MeshDataSmoothNormals, ApexesNearOnePointCostTheSamePerVertexAtAnySize) {
  auto Work = [](int ACount, bool ANear) {
    std::vector<TPoint3D> Apexes;
    std::uint32_t Seed = 12345;
    auto Jitter = [&] {
      Seed = Seed * 1664525u + 1013904223u;
      return (float(Seed >> 8) / float(1u << 24) - 0.5f) * 0.0002f;
    };
    for (int K = 0; K < ACount; ++K)
      Apexes.push_back(ANear ? TPoint3D::Create(Jitter(), Jitter(), Jitter())
                             : TPoint3D::Create(float(K % 64) * 10, float(K / 64) * 10, 0));
    TMeshData D = TrianglesAt(Apexes);
    D.CalcFaceNormals(false);
    TPoint3D All = TPoint3D::Zero();
    for (int K = 0; K < ACount; ++K) All += D.VertexBuffer().Normals(3 * K);
    WorkCount::Reset();
    D.CalcSmoothNormals(0.001f);
    const std::uint64_t Done =
        WorkCount::Get(WorkCount::TWork::Comparisons) + WorkCount::Get(WorkCount::TWork::NodesVisited);
    // Near one point every apex welds with every other.
    if (ANear)
      for (int K = 0; K < ACount; K += 97) {
        const TPoint3D Got = D.VertexBuffer().Normals(3 * K), Expected = All.Normalize();
        EXPECT_NEAR(Got.DotProduct(Expected), 1, 1e-4) << K;
      }
    return Done;
  };
  for (const bool Near : {true, false}) {
    SCOPED_TRACE(Near ? "near one point" : "spread apart");
    const std::uint64_t Small = Work(1000, Near), Large = Work(4000, Near);
    ASSERT_GT(Small, 0u);
    // Four times the vertices: about four times the work (sixteen if each apex met every other).
    EXPECT_LE(double(Large) / double(Small), 5.0) << Small << " -> " << Large;
  }
}

}  // namespace
}  // namespace Vexaris
