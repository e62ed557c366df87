// Geometry generation of mesh definitions: polygons, texture coordinates, normals, tangents.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/MeshData.h"

namespace Vexaris {

namespace {

// Gives a vector of length 1, or the zero vector where no direction exists: (3, 0, 4) has length 5
// and becomes (0.6, 0, 0.8). The negated comparison catches NaN as well as zero, so degenerate
// input does not spread NaN into the vertex buffers.
TPoint3D SafeNormalize(const TPoint3D& V) {
  const double length = std::sqrt(V.DotProduct(V));
  if (!(length > 0) || !std::isfinite(length)) return TPoint3D::Zero();
  return TPoint3D::Create(float(V.X / length), float(V.Y / length), float(V.Z / length));
}

// The products are formed in double, because the difference of two nearly equal float products
// would lose most of its digits. The X axis crossed with the Y axis gives (0, 0, 1).
TPoint3D Cross(const TPoint3D& A, const TPoint3D& B) {
  return TPoint3D::Create(float(double(A.Y) * B.Z - double(A.Z) * B.Y), float(double(A.Z) * B.X - double(A.X) * B.Z),
                          float(double(A.X) * B.Y - double(A.Y) * B.X));
}

template <class... T>
std::size_t HashInts(T... AValues) {
  // The values are folded in one after another, so their order matters. The shift after the
  // multiplication brings high bits down, since a product carries only upwards.
  std::size_t h = 1469598103934665603ull;
  ((h = (h ^ std::size_t(std::uint64_t(AValues))) * 1099511628211ull, h ^= h >> 29), ...);
  return h;
}

// Rounds and clamps to the 32-bit range, as casting a larger double is undefined. NaN fails the
// first comparison and becomes INT32_MIN.
std::int32_t RoundComponent(double AValue) {
  const double rounded = std::nearbyint(AValue);
  if (!(rounded > INT32_MIN)) return INT32_MIN;
  if (!(rounded < INT32_MAX)) return INT32_MAX;
  return std::int32_t(rounded);
}

}  // namespace

// Hashes the vertex index and the three rounded components that CalcSmoothNormals builds its keys
// from, so equal keys give equal hashes.
struct TMeshDefVertexSmoothNormalInfoHash {
  std::size_t operator()(const TMeshDefVertexSmoothNormalInfo& K) const {
    return HashInts(K.VertexId, K.ScaledRoundedX, K.ScaledRoundedY, K.ScaledRoundedZ);
  }
};

// The order of the points sets the side the normal points to: (0,0,0), (1,0,0), (0,1,0) gives (0,
// 0, 1), and swapping B and C turns it round. Points on one line give the zero vector.
TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C) {
  return SafeNormalize(Cross(B - A, C - A));
}

// ---- polygons ---------------------------------------------------------------------------------------

void TMeshDef::AddPolygon(const TPolygon& APoly) { AddPolygon(APoly, TPolygon(), T3DPolygon()); }

// Empty lists ask the full overload to work out texture coordinates and normals itself.
void TMeshDef::AddPolygon(const T3DPolygon& APoly) { AddPolygon(APoly, TPolygon(), T3DPolygon()); }

// A flat polygon is placed at Z = 0, so corners running counter-clockwise in X and Y get a
// computed normal of +Z.
void TMeshDef::AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
  T3DPolygon corners;
  corners.reserve(APoly.size());
  for (const TPointF& p : APoly) corners.push_back(TPoint3D::Create(p.X, p.Y, 0));
  AddPolygon(corners, ATexCoords, ANormals);
}

// Appends the polygon as a fan of triangles around corner 0, which suits convex shapes. The
// triangles share no vertices, so each can carry its own flat normal: a quad becomes 0-1-2 and
// 0-2-3, with 6 vertices and 6 indices.
void TMeshDef::AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
  const std::size_t n = APoly.size();
  // The three length checks run before any buffer is created or grown, so a refused polygon leaves
  // the mesh unchanged.
  if (n < 3) throw Exception("invalid polygon length - at least 3 vertices needed");
  if (!ATexCoords.empty() && ATexCoords.size() != n)
    throw Exception("invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices");
  if (!ANormals.empty() && ANormals.size() != n)
    throw Exception("invalid polygon normals length - number of normals not equal to number of vertices");
  if (!FVertexSource) TakeVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, 0));
  if (!FIndexSource) TakeIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  TVertexBuffer& vertices = *FVertexSource;
  TIndexBuffer& indices = *FIndexSource;
  // A polygon of n corners has n - 2 triangles, so 5 corners add 9 vertices and 9 indices. The
  // count is 64-bit so that the limit test below cannot itself overflow, and passing it makes the
  // int casts exact.
  const std::int64_t added = 3 * std::int64_t(n - 2);
  if (vertices.Length() + added > INT32_MAX || indices.Length() + added > INT32_MAX)
    throw EArgumentOutOfRangeException("Argument out of range");
  int l = vertices.Length();
  int k = indices.Length();
  // Remembers where the new vertices begin, as l moves on in the loop and the texture mapping at
  // the end needs the start.
  const int start = l;
  vertices.SetLength(l + int(added));
  indices.SetLength(k + int(added));
  // Components missing from the vertex format are skipped, even if the caller supplied values for
  // them.
  const TVertexFormats format = vertices.Format();
  const bool positions = format.Contains(TVertexFormat::Vertex);
  const bool normals = format.Contains(TVertexFormat::Normal);
  const bool textures = format.Contains(TVertexFormat::TexCoord0);
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const std::size_t corner[3] = {0, j, j + 1};
    for (int c = 0; c < 3; ++c) {
      if (positions) vertices.SetVertices(l + c, APoly[corner[c]]);
      if (textures && !ATexCoords.empty()) vertices.SetTexCoord(0, l + c, ATexCoords[corner[c]]);
      if (normals && !ANormals.empty()) vertices.SetNormals(l + c, ANormals[corner[c]]);
      // Indices are absolute positions in the vertex buffer. A second quad added after a first
      // gets indices 6 to 11, and the first one's stay valid.
      indices.SetIndices(k + c, l + c);
    }
    // The normal is taken per triangle, not per polygon, so the parts of a bent polygon are shaded
    // by their own planes.
    if (normals && ANormals.empty()) {
      const TPoint3D normal = GetNormalVectorFromPoints(APoly[0], APoly[j], APoly[j + 1]);
      for (int c = 0; c < 3; ++c) vertices.SetNormals(l + c, normal);
    }
    l += 3;
    k += 3;
  }
  // Runs after the loop because the mapping reads the positions written there. The range begins at
  // start, so vertices from earlier polygons keep their coordinates.
  if (ATexCoords.empty() && textures) CalcTextureCoordinates(start, vertices.Length() - 1);
}

// ---- texture coordinates ----------------------------------------------------------------------------

void TMeshDef::CalcTextureCoordinates() {
  if (FVertexSource) CalcTextureCoordinates(0, FVertexSource->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(int AStartIdx, int AStopIdx) {
  if (FVertexSource) CalcTextureCoordinates(FVertexSource, GetBoundingBox(), AStartIdx, AStopIdx);
}

// Maps vertices by their direction from the box centre: X sets u and Y sets v, both from 0 to 1.
// Direction (1, 0, 0) gives u = 1 and v = 0.5, and a vertex at the centre itself has the zero
// direction and gets (0.5, 0.5).
void TMeshDef::CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox, int AStartIdx,
                                      int AStopIdx) {
  // An empty range is no error; an empty buffer arrives here as 0 to -1.
  if (!AVertexBuffer || AStopIdx < AStartIdx) return;
  if (AStartIdx < 0 || AStopIdx >= AVertexBuffer->Length()) throw EArgumentOutOfRangeException("Argument out of range");
  // The sides are added in double, so large float bounds do not overflow before they are halved.
  const TPoint3D centre = TPoint3D::Create(float((double(ABoundingBox.Left) + ABoundingBox.Right) / 2),
                                           float((double(ABoundingBox.Top) + ABoundingBox.Bottom) / 2),
                                           float((double(ABoundingBox.Near) + ABoundingBox.Far) / 2));
  for (int i = AStartIdx; i <= AStopIdx; ++i) {
    const TPoint3D d = SafeNormalize(AVertexBuffer->Vertices(i) - centre);
    // A normalised component may come out slightly above 1, where asin gives NaN, hence the clamp.
    // A component of 0.5 has asin pi/6 and so maps to about 0.667.
    const double u = std::asin(std::clamp(double(d.X), -1.0, 1.0)) / std::numbers::pi + 0.5;
    const double v = std::asin(std::clamp(double(d.Y), -1.0, 1.0)) / std::numbers::pi + 0.5;
    AVertexBuffer->SetTexCoord(0, i, TPointF(float(u), float(v)));
  }
}

// ---- normals ----------------------------------------------------------------------------------------

void TMeshDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes) {
  // The walk starts only if TakeTreeVisit returns false. Visited meshes are called with ASubMeshes
  // true as well, so their calls meet the same test before any further walk.
  if (ASubMeshes && !TakeTreeVisit(TTreeOperation::FaceNormals))
    VisitMeshesBelow(TTreeOperation::FaceNormals, true,
                     [&](TMeshDef* AMesh) { AMesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
  // Comes after the walk, so a mesh without buffers of its own still has the meshes below it
  // processed.
  if (!FIndexSource || !FVertexSource) return;
  const TIndexBuffer& indices = *FIndexSource;
  TVertexBuffer& vertices = *FVertexSource;
  const bool propagate = PropagateFaceNormalsToVertices && vertices.Format().Contains(TVertexFormat::Normal);
  FFaceNormals.assign(std::size_t(indices.Length() / 3), TPoint3D::Zero());
  // An incomplete last triangle is ignored: 8 indices give 2 faces, the same count that
  // FFaceNormals was sized for.
  for (int t = 0; 3 * t + 2 < indices.Length(); ++t) {
    const int i0 = indices.Indices(3 * t), i1 = indices.Indices(3 * t + 1), i2 = indices.Indices(3 * t + 2);
    // The same orientation as the polygon normals of AddPolygon.
    const TPoint3D normal = GetNormalVectorFromPoints(vertices.Vertices(i0), vertices.Vertices(i1), vertices.Vertices(i2));
    FFaceNormals[std::size_t(t)] = normal;
    // A vertex shared by several faces ends up with the normal of the last of them, since later
    // faces overwrite earlier ones.
    if (propagate) {
      vertices.SetNormals(i0, normal);
      vertices.SetNormals(i2, normal);
      vertices.SetNormals(i1, normal);
    }
  }
}

// Refreshes the face normals, sums them per vertex in the way Method selects, and normalises the
// sums. WeldEpsilon is a distance for cnmDefault, a rounding step for normals in the last method,
// and unused by cnmFastest.
void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes) {
  if (ASubMeshes && !TakeTreeVisit(TTreeOperation::SmoothNormals))
    VisitMeshesBelow(TTreeOperation::SmoothNormals, true,
                     [&](TMeshDef* AMesh) { AMesh->CalcSmoothNormals(Method, WeldEpsilon, true); });
  if (!FIndexSource || !FVertexSource) return;
  // Recomputed here so that changed positions and indices are taken in. The first False keeps the
  // flat normals out of the vertices, which receive the smooth ones below.
  CalcFaceNormals(false, true);
  TVertexBuffer& vertices = *FVertexSource;
  const TIndexBuffer& indices = *FIndexSource;
  if (!vertices.Format().Contains(TVertexFormat::Normal)) return;
  const int vertexCount = vertices.Length();
  // Counting faces by the normals just computed keeps 3 * f + c within the index buffer.
  const int faceCount = int(FFaceNormals.size());
  std::vector<TPoint3D> sums(std::size_t(vertexCount), TPoint3D::Zero());
  switch (Method) {
    case TMeshDefCalculateNormalMethod::cnmDefault: {
      // Each face counts once per corner within the weld distance: the corners of a vertex carry
      // their faces' normals, and every vertex sums those of the vertices within reach.
      std::vector<TPoint3D> corners(std::size_t(vertexCount), TPoint3D::Zero());
      for (int f = 0; f < faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
          const int index = indices.Indices(3 * f + c);
          if (index < 0 || index >= vertexCount) throw EArgumentOutOfRangeException("Argument out of range");
          corners[std::size_t(index)] += FFaceNormals[std::size_t(f)];
        }
      std::vector<TPoint3D> positions(static_cast<std::size_t>(vertexCount));
      for (int v = 0; v < vertexCount; ++v) positions[std::size_t(v)] = vertices.Vertices(v);
      // The positions serve both as the places of the normals and as the points to sum for, which
      // smooths seams between duplicated vertices. Two vertices in one place with (1,0,0) and
      // (0,1,0) both sum to (1,1,0) and end as about (0.707, 0.707, 0).
      sums = SumWithinDistance(positions, corners, positions, WeldEpsilon);
      break;
    }
    // Sums by vertex index alone, so separate vertices at the same position are not joined.
    // Triangles made by AddPolygon share no vertices and therefore stay flat with this method.
    case TMeshDefCalculateNormalMethod::cnmFastest:
      for (int f = 0; f < faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
          const int index = indices.Indices(3 * f + c);
          if (index < 0 || index >= vertexCount) throw EArgumentOutOfRangeException("Argument out of range");
          sums[std::size_t(index)] += FFaceNormals[std::size_t(f)];
        }
      break;
    default: {
      // A WeldEpsilon of 0.01 gives a scale of 100, so a component of 0.7071 becomes the key 71.
      // Zero or a negative value falls back to 10000.
      const double scale = WeldEpsilon > 0 ? 1.0 / double(WeldEpsilon) : 10000.0;
      std::unordered_map<TMeshDefVertexSmoothNormalInfo, std::size_t, TMeshDefVertexSmoothNormalInfoHash> keys;
      std::vector<std::pair<std::int32_t, TPoint3D>> groups;
      for (int f = 0; f < faceCount; ++f) {
        const TPoint3D n = FFaceNormals[std::size_t(f)];
        const std::int32_t rx = RoundComponent(n.X * scale), ry = RoundComponent(n.Y * scale),
                           rz = RoundComponent(n.Z * scale);
        for (int c = 0; c < 3; ++c) {
          const int index = indices.Indices(3 * f + c);
          if (index < 0 || index >= vertexCount) throw EArgumentOutOfRangeException("Argument out of range");
          const TMeshDefVertexSmoothNormalInfo key{index, rx, ry, rz};
          // The group number is the size before the new group is appended, so it is right just
          // when the key is new. Groups are kept in order of first appearance, which keeps the
          // float sums independent of the map's order.
          auto [it, added] = keys.try_emplace(key, groups.size());
          if (added) groups.emplace_back(index, n);
          else groups[it->second].second += n;
        }
      }
      // Normalising each group first lets a direction count once per vertex. A cube corner touched
      // by both triangles of one side gets that side's normal once, not twice.
      for (const auto& [index, sum] : groups) sums[std::size_t(index)] += SafeNormalize(sum);
      break;
    }
  }
  // Each vertex is written, so one that received no face normal ends with a zero normal.
  for (int v = 0; v < vertexCount; ++v) vertices.SetNormals(v, SafeNormalize(sums[std::size_t(v)]));
}

// ---- tangents ---------------------------------------------------------------------------------------

void TMeshDef::CalcTangentBinormals(TVertexBuffer* AVertexBuffer, const TIndexBuffer* AIndexBuffer) {
  if (!AVertexBuffer || !AIndexBuffer) return;
  const TVertexFormats format = AVertexBuffer->Format();
  // Does nothing unless the format has all five components: three are read and checked, and the
  // tangent and binormal are written.
  if (!format.Contains(TVertexFormat::Normal) || !format.Contains(TVertexFormat::Tangent) ||
      !format.Contains(TVertexFormat::BiNormal) || !format.Contains(TVertexFormat::TexCoord0) ||
      !format.Contains(TVertexFormat::Vertex))
    return;
  TVertexBuffer& vertices = *AVertexBuffer;
  const int vertexCount = vertices.Length();
  // Shared vertices sum the frames of all their triangles.
  const auto size = static_cast<std::size_t>(vertexCount);
  std::vector<TPoint3D> tangents(size), binormals(size);
  std::vector<bool> used(std::size_t(vertexCount), false);
  for (int t = 0; t < AIndexBuffer->Length() / 3; ++t) {
    const int i[3] = {AIndexBuffer->Indices(3 * t), AIndexBuffer->Indices(3 * t + 1), AIndexBuffer->Indices(3 * t + 2)};
    // All three indices are checked before the first is used to read a vertex.
    for (int c : i)
      if (c < 0 || c >= vertexCount) throw EArgumentOutOfRangeException("Argument out of range");
    const TPoint3D p0 = vertices.Vertices(i[0]), p1 = vertices.Vertices(i[1]), p2 = vertices.Vertices(i[2]);
    const TPointF uv0 = vertices.TexCoord(0, i[0]), uv1 = vertices.TexCoord(0, i[1]), uv2 = vertices.TexCoord(0, i[2]);
    const TPoint3D e1 = p1 - p0, e2 = p2 - p0;
    const double d1x = double(uv1.X) - uv0.X, d1y = double(uv1.Y) - uv0.Y;
    const double d2x = double(uv2.X) - uv0.X, d2y = double(uv2.Y) - uv0.Y;
    // The texture-space determinant of the two edges. The frame solves e1 = d1x * T + d1y * B and
    // e2 = d2x * T + d2y * B. With e1 = (2,0,0), e2 = (0,2,0) and texture steps (1,0) and (0,1),
    // det is 1, T is (2,0,0) and B is (0,2,0).
    const double det = d1x * d2y - d1y * d2x;
    // Marked before the triangle can be skipped, so vertices used just by degenerate triangles get
    // zero vectors, while vertices no triangle uses keep what they had.
    for (int c : i) used[std::size_t(c)] = true;
    // A triangle without texture-space area has no tangent frame and adds nothing.
    if (det == 0 || !std::isfinite(det)) continue;
    const double r = 1.0 / det;
    const TPoint3D tangent = (e1 * d2y - e2 * d1y) * r;
    const TPoint3D binormal = (e2 * d1x - e1 * d2x) * r;
    // A tiny determinant can blow the frame up to infinity, and adding it would spoil the sums of
    // the shared vertices for good.
    if (!std::isfinite(tangent.DotProduct(tangent)) || !std::isfinite(binormal.DotProduct(binormal))) continue;
    for (int c : i) {
      tangents[std::size_t(c)] += tangent;
      binormals[std::size_t(c)] += binormal;
    }
  }
  for (int v = 0; v < vertexCount; ++v) {
    if (!used[std::size_t(v)]) continue;
    vertices.SetTangents(v, SafeNormalize(tangents[std::size_t(v)]));
    vertices.SetBiNormals(v, SafeNormalize(binormals[std::size_t(v)]));
  }
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes) {
  if (ASubMeshes && !TakeTreeVisit(TTreeOperation::Tangents))
    VisitMeshesBelow(TTreeOperation::Tangents, true, [](TMeshDef* AMesh) { AMesh->CalcTangentBinormals(true); });
  // The buffer overload accepts null, so a mesh without buffers needs no test here.
  CalcTangentBinormals(FVertexSource, FIndexSource);
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData) {
  // Changes the vertex buffer of the mesh data in place.
  if (AData) CalcTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

}  // namespace Vexaris
