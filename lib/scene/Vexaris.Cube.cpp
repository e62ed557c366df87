/*
 * Builds a cube as a grid of quads and hands the result to the mesh definition it is drawn from.
 * The constructor installs that definition and builds the unit cube; later the subdivision setters
 * go through SetSubdivision, which checks the quad count, charges a form read and calls
 * RebuildMesh. RebuildMesh sizes the mesh data's buffers, lets a TQuadWriter fill them, and for a
 * static build ends in MoveMeshDataToDefinition, which empties them again. Limit, charge and
 * buffer lengths all come from CubeQuads, so it must agree with the loops in RebuildMesh.
 */
#include "scene/Vexaris.Cube.h"

#include <string>
#include <utility>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/TryFinally.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

TVexarisCube::TVexarisCube(TComponent* AOwner) : TVexarisMesh(AOwner) {
  SetHitTest(true);
  // The cube's own definition; it belongs to no model, so the mesh frees it.
  SetDef(new TMeshDef(nullptr));
  ChargeFormRead(ConstructionBytes);
  // Needs the definition set above, since a static build moves its geometry there. Inside a
  // constructor the virtual call reaches this class's RebuildMesh, even if a derived class
  // overrides it.
  RebuildMesh(true);
}

namespace {

// Four vertices and six indices a quad: the count stays far inside the buffers' int range.
constexpr std::int64_t MaxCubeQuads = std::int64_t(1) << 20;

// Two faces for each pair of axes: 1 x 1 x 1 gives 6 quads, 2 x 3 x 4 gives 2 * (8 + 12 + 6) = 52.
// The 64-bit parameters keep the products from overflowing when a setter is given a huge int.
std::int64_t CubeQuads(std::int64_t W, std::int64_t H, std::int64_t D) { return 2 * (W * D + D * H + W * H); }

// The CPU geometry of a quad: four vertices and six 32-bit indices.
std::uint64_t QuadBytes(const TMeshData& AData) { return std::uint64_t(4 * AData.VertexBuffer().VertexSize() + 6 * 4); }

}  // namespace

// AField is one of the three subdivision fields, passed by reference, so storing the new value
// there lets CubeQuads count the whole cube before and after the change.
void TVexarisCube::SetSubdivision(int& AField, int AValue) {
  const int LValue = AValue < 1 ? 1 : AValue;
  if (LValue == AField) return;
  const std::int64_t LBefore = CubeQuads(FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth);
  const int LOld = std::exchange(AField, LValue);
  const std::int64_t LQuads = CubeQuads(FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth);
  if (LQuads > MaxCubeQuads) {
    // The text is made before the old value returns, so it names the subdivisions that were
    // refused.
    const std::string LMessage = Format("Subdivisions %d x %d x %d give more than %d quads",
                                        {FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth, MaxCubeQuads});
    AField = LOld;
    throw EArgumentOutOfRangeException(LMessage);
  }
  try {
    // A few bytes of form text multiply the geometry: a form read pays for what it adds.
    if (LQuads > LBefore && MeshData())
      ChargeFormRead(std::uint64_t(LQuads - LBefore) * QuadBytes(*MeshData()));
    RebuildMesh(true);
  } catch (...) {
    // The old subdivisions and their geometry come back.
    AField = LOld;
    // A second failure is swallowed here, so that the rethrow below passes on the first one.
    try {
      RebuildMesh(true);
    } catch (...) {
    }
    throw;
  }
}

std::uint64_t TVexarisCube::FormReadCharge() const {
  // The six quads of the unit cube are taken off because ConstructionBytes already pays for them:
  // 2 x 1 x 1 has 10 quads, so 4 are added.
  const std::int64_t LAdded = CubeQuads(FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth) - CubeQuads(1, 1, 1);
  return ConstructionBytes + TVexarisMesh::FormReadCharge() +
         (LAdded > 0 && MeshData() ? std::uint64_t(LAdded) * QuadBytes(*MeshData()) : 0);
}

void TVexarisCube::SetSubdivisionsWidth(int AValue) { SetSubdivision(FSubdivisionsWidth, AValue); }
void TVexarisCube::SetSubdivisionsHeight(int AValue) { SetSubdivision(FSubdivisionsHeight, AValue); }
void TVexarisCube::SetSubdivisionsDepth(int AValue) { SetSubdivision(FSubdivisionsDepth, AValue); }

// The vertices never depend on the size, so a resize needs no RebuildMesh here.
void TVexarisCube::SizeChanged3D() {
  RecalcAbsolute();
  TVexarisMesh::SizeChanged3D();
}

namespace {

enum class TFace { NegY, PosY, PosZ, NegZ, PosX, NegX };

// Appends quads to buffers that must already have their full length. K counts the quads written so
// far: quad K owns vertices 4 * K to 4 * K + 3 and indices 6 * K to 6 * K + 5.
struct TQuadWriter {
  TVertexBuffer& V;
  TIndexBuffer& I;
  int K = 0;

  // Takes the low corner of a grid cell and its extents. The coordinate along the face's normal is
  // ignored, because the face itself fixes it at -0.5 or 0.5.
  void Quad(TFace F, float x, float y, float z, float dx, float dy, float dz) {
    TPoint3D P[4];
    TPoint3D N;
    TAlphaColor C = 0;
    // On each face the corners are ordered so that (P1 - P0) x (P2 - P0) points along N. That lets
    // one index pattern give all six faces the same winding; reordering the corners of one face
    // would turn it inside out.
    switch (F) {
      case TFace::NegY:
        N = TPoint3D::Create(0, -1, 0); C = 0xFFFF0000;
        P[0] = {x, -0.5f, z}; P[1] = {x + dx, -0.5f, z}; P[2] = {x + dx, -0.5f, z + dz}; P[3] = {x, -0.5f, z + dz};
        break;
      case TFace::PosY:
        N = TPoint3D::Create(0, 1, 0); C = 0xFF00FF00;
        P[0] = {x + dx, 0.5f, z + dz}; P[1] = {x + dx, 0.5f, z}; P[2] = {x, 0.5f, z}; P[3] = {x, 0.5f, z + dz};
        break;
      case TFace::PosZ:
        N = TPoint3D::Create(0, 0, 1); C = 0xFF0000FF;
        P[0] = {x, y, 0.5f}; P[1] = {x + dx, y, 0.5f}; P[2] = {x + dx, y + dy, 0.5f}; P[3] = {x, y + dy, 0.5f};
        break;
      case TFace::NegZ:
        N = TPoint3D::Create(0, 0, -1); C = 0xFF00FFFF;
        P[0] = {x + dx, y + dy, -0.5f}; P[1] = {x + dx, y, -0.5f}; P[2] = {x, y, -0.5f}; P[3] = {x, y + dy, -0.5f};
        break;
      case TFace::PosX:
        N = TPoint3D::Create(1, 0, 0); C = 0xFFFF00FF;
        P[0] = {0.5f, y, z}; P[1] = {0.5f, y + dy, z}; P[2] = {0.5f, y + dy, z + dz}; P[3] = {0.5f, y, z + dz};
        break;
      case TFace::NegX:
        N = TPoint3D::Create(-1, 0, 0); C = 0xFFFFFF00;
        P[0] = {-0.5f, y, z}; P[1] = {-0.5f, y, z + dz}; P[2] = {-0.5f, y + dy, z + dz}; P[3] = {-0.5f, y + dy, z};
        break;
    }
    TPointF T[4];
    // Texture coordinates come from the position on the whole face, not from the quad, so one
    // texture spans the face at any subdivision. On NegZ with two columns, the second runs from x
    // = 0 to 0.5 and gets U from 0.5 to 1.
    for (int J = 0; J < 4; ++J) {
      const TPoint3D& p = P[J];
      switch (F) {
        case TFace::NegY: T[J] = {p.X + 0.5f, 0.5f - p.Z}; break;
        case TFace::PosY: T[J] = {p.X + 0.5f, p.Z + 0.5f}; break;
        case TFace::PosZ: T[J] = {0.5f - p.X, p.Y + 0.5f}; break;
        case TFace::NegZ: T[J] = {p.X + 0.5f, p.Y + 0.5f}; break;
        case TFace::PosX: T[J] = {p.Z + 0.5f, p.Y + 0.5f}; break;
        case TFace::NegX: T[J] = {0.5f - p.Z, p.Y + 0.5f}; break;
      }
    }
    const int q = 4 * K;
    for (int J = 0; J < 4; ++J) {
      V.SetVertices(q + J, P[J]);
      V.SetNormals(q + J, N);
      V.SetColor0(q + J, C);
      V.SetTexCoord0(q + J, T[J]);
    }
    // Per-quad tangent frame from the first triangle.
    const TPoint3D e1 = P[1] - P[0], e2 = P[2] - P[0];
    const float d1u = T[1].X - T[0].X, d1v = T[1].Y - T[0].Y, d2u = T[2].X - T[0].X, d2v = T[2].Y - T[0].Y;
    const float LDet = d1u * d2v - d1v * d2u;
    // A triangle without area in texture space gives zero vectors instead of a division by zero.
    const float r = LDet != 0 ? 1.0f / LDet : 0.0f;
    const TPoint3D LTangent = (e1 * d2v - e2 * d1v) * r;
    const TPoint3D LBinormal = (e2 * d1u - e1 * d2u) * r;
    for (int J = 0; J < 4; ++J) {
      V.SetTangents(q + J, LTangent);
      V.SetBiNormals(q + J, LBinormal);
    }
    // Two triangles sharing the diagonal from corner 0 to corner 2; the second quad gets 4, 6, 5
    // and 4, 7, 6.
    const int LIdx[6] = {q, q + 2, q + 1, q, q + 3, q + 2};
    for (int J = 0; J < 6; ++J) I.SetIndices(6 * K + J, LIdx[J]);
    ++K;
  }
};

}  // namespace

void TVexarisCube::RebuildMesh(bool AIsStatic) {
  TMeshData* LData = MeshData();
  if (!LData) return;
  const int W = FSubdivisionsWidth, H = FSubdivisionsHeight, D = FSubdivisionsDepth;
  const float dx = 1.0f / float(W), dy = 1.0f / float(H), dz = 1.0f / float(D);
  // Fits an int even after the factors 4 and 6 below, since SetSubdivision refuses more than
  // MaxCubeQuads.
  const int Q = int(CubeQuads(W, H, D));
  TVertexBuffer& V = LData->VertexBuffer();
  TIndexBuffer& I = LData->IndexBuffer();
  // The length is set on every build, because a static build leaves both buffers empty.
  V.SetLength(4 * Q);
  // 16-bit indices hold 65536 vertices; finer cubes need 32-bit ones.
  if (4 * Q > 65535 && I.Format() != TIndexFormat::UInt32) I = TIndexBuffer(0, TIndexFormat::UInt32);
  I.SetLength(6 * Q);
  TQuadWriter LWriter{V, I};
  // Counted in integers: stepping a float by 1/W does not run exactly W times.
  const auto At = [](int AIndex, int ACount) { return float(-0.5 + double(AIndex) / double(ACount)); };
  // The three loops write 2 * D * W, 2 * H * W and 2 * H * D quads, together exactly Q, so no
  // vertex or index is left unwritten.
  for (int iz = 0; iz < D; ++iz) {
    for (int ix = 0; ix < W; ++ix) LWriter.Quad(TFace::NegY, At(ix, W), 0, At(iz, D), dx, dy, dz);
    for (int ix = 0; ix < W; ++ix) LWriter.Quad(TFace::PosY, At(ix, W), 0, At(iz, D), dx, dy, dz);
  }
  for (int iy = 0; iy < H; ++iy) {
    for (int ix = 0; ix < W; ++ix) LWriter.Quad(TFace::PosZ, At(ix, W), At(iy, H), 0, dx, dy, dz);
    for (int ix = 0; ix < W; ++ix) LWriter.Quad(TFace::NegZ, At(ix, W), At(iy, H), 0, dx, dy, dz);
  }
  for (int iy = 0; iy < H; ++iy) {
    for (int iz = 0; iz < D; ++iz) LWriter.Quad(TFace::PosX, 0, At(iy, H), At(iz, D), dx, dy, dz);
    for (int iz = 0; iz < D; ++iz) LWriter.Quad(TFace::NegX, 0, At(iy, H), At(iz, D), dx, dy, dz);
  }
  TMeshDef::CalcTangentBinormals(&V, &I);
  if (AIsStatic) MoveMeshDataToDefinition();
}

void TVexarisCube::MoveMeshDataToDefinition() {
  TMeshDef* D = MeshDef();
  if (!D) return;
  // Static is switched off for the transfer and comes back even if it throws. The buffers are
  // emptied only after the definition has taken the geometry.
  D->SetIsStatic(false);
  TryFinally(
      [&] {
        NotifyParent(Parent());
        D->ApplyFromMeshData(MeshData());
        MeshData()->VertexBuffer().SetLength(0);
        MeshData()->IndexBuffer().SetLength(0);
      },
      [&] { D->SetIsStatic(true); });
}

}  // namespace Vexaris
