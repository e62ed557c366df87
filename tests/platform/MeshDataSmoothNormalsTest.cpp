// Smooth normals of mesh data: vertices at one position (within the weld tolerance) share the sum
// of their triangles' normals; vertices farther apart keep their own.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/MeshData.h"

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

}  // namespace
}  // namespace Vexaris
