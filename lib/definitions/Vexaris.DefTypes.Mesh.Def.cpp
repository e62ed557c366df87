// Mesh definitions: sub-meshes, exchange with mesh data, transforms, boxes and ray casts.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Value.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {

namespace {

// Groups read from "Children" and "Meshes" by their type name; this unit is always linked with
// the mesh class, so the registration is in place before any document is read.
const bool GVertexGroupRegistered = [] {
  TTransformDef::RegisterChildClass("Vexaris.DefTypes.TVertexGroupDef",
                                    [](TTransformDef* P) -> TTransformDef* { return new TVertexGroupDef(P); });
  return true;
}();

// Tests each component against 1e-7, so it picks out vectors left at zero, not merely short ones:
// (0, 0, 1e-6) is not zero.
bool IsZeroVector(const TPoint3D& V) { return std::fabs(V.X) < 1e-7f && std::fabs(V.Y) < 1e-7f && std::fabs(V.Z) < 1e-7f; }

// A box counts as empty when it is inverted on an axis or has no extent on any axis (a mesh
// without vertices); a flat box still has an extent and counts.
bool IsEmptyBox(const TBoundingBox& B) {
  if (B.Right < B.Left || B.Bottom < B.Top || B.Far < B.Near) return true;
  // All three extents must be tiny at once: a box of 5 x 0 x 0 is kept, while a single point
  // counts as empty.
  return B.Right - B.Left <= 1e-4f && B.Bottom - B.Top <= 1e-4f && B.Far - B.Near <= 1e-4f;
}

// Expects two boxes that are not empty. A zero box at the origin would stretch the result to the
// origin, so callers test with IsEmptyBox first.
TBoundingBox UnionBox(const TBoundingBox& A, const TBoundingBox& B) {
  return TBoundingBox::Create(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::min(A.Near, B.Near),
                              std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom), std::max(A.Far, B.Far));
}

// Multiplies the row vector by the upper 3x3 part, so the translation row has no effect. The
// result is not normalized.
TPoint3D TransformDirection(const TPoint3D& V, const TMatrix3D& M) {
  return TPoint3D::Create(float(double(V.X) * M.m11 + double(V.Y) * M.m21 + double(V.Z) * M.m31),
                          float(double(V.X) * M.m12 + double(V.Y) * M.m22 + double(V.Z) * M.m32),
                          float(double(V.X) * M.m13 + double(V.Y) * M.m23 + double(V.Z) * M.m33));
}

// AW is 1 for positions, which lets the translation row act, and 0 for directions, which leaves it
// out.
TPoint3D TransformPoint(const TPoint3D& P, const TMatrix3D& M, float AW) {
  return (TVector3D::Create(P, AW) * M).ToPoint3D();
}

bool IsAllZero(const TMatrix3D& M) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (M(r, c) != 0) return false;
  return true;
}

// A transform of all zeros (never set) counts as the identity.
TMatrix3D EffectiveTransform(const TMatrix3D& M) { return IsAllZero(M) ? TMatrix3D::Identity() : M; }

// The accelerator is freed while the geometry that holds it still exists. The pointer ends up
// null, which is what lets AcquireBVH build again.
void FreeBVH(std::unique_ptr<TBVHGeometry>& ABVH) {
  if (ABVH) FreeBVHAccelerator(ABVH->Accelerator);
  ABVH.reset();
}

}  // namespace

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) {
  (void)GVertexGroupRegistered;
  FBoundingBoxUpdateNeeded = true;
}

TMeshDef::~TMeshDef() { FreeBVH(FBVH); }

// Looks at direct children alone and recomputes the flag from nothing, so it must run after each
// change to the child list.
void TMeshDef::UpdateRenderByVertexGroups() {
  bool groups = false;
  if (const auto* children = Children())
    for (const auto& child : *children)
      if (dynamic_cast<const TVertexGroupDef*>(child.get())) groups = true;
  FRenderByVertexGroups = groups;
}

void TMeshDef::AddMesh(TMeshDef* AMesh) {
  AddChild(AMesh);
  UpdateRenderByVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh) {
  RemoveChild(AMesh);
  UpdateRenderByVertexGroups();
}

// Without AThrowException, a missing id and a node that is not a mesh both give null. With it, the
// wrong node type raises here, and a missing id is left to FindChildById.
TMeshDef* TMeshDef::FindMeshById(const std::string& AName, bool AThrowException) {
  TTransformDef* node = FindChildById(AName, AThrowException);
  if (!node) return nullptr;
  auto* mesh = dynamic_cast<TMeshDef*>(node);
  if (!mesh && AThrowException)
    throw Exception(Format("transform with id \"%s\" found, but not a mesh node", {AName}));
  return mesh;
}

// One mark per thread, telling a method that a tree walk is calling it for a given mesh and
// operation. Walks on different threads do not see each other's marks.
TMeshDef::TTreeVisitMark& TMeshDef::CurrentTreeVisit() {
  thread_local TTreeVisitMark visit;
  return visit;
}

TMeshDef::TTreeVisit::TTreeVisit(const TMeshDef* AMesh, TTreeOperation AOperation, const void* AState)
    : FPrevious(CurrentTreeVisit()) {
  CurrentTreeVisit() = {AMesh, AOperation, AState};
}

// Restores the earlier mark even when the call throws, so an outer walk's mark survives nested
// ones.
TMeshDef::TTreeVisit::~TTreeVisit() { CurrentTreeVisit() = FPrevious; }

// True means a walk is already covering the tree and the caller handles just its own mesh; false
// means the caller must start the walk itself.
bool TMeshDef::TakeTreeVisit(TTreeOperation AOperation, const void** AState) const {
  TTreeVisitMark& visit = CurrentTreeVisit();
  if (visit.Mesh != this || visit.Operation != AOperation) return false;
  if (AState) *AState = visit.State;
  // The mark is spent once taken: a further call of the same method on this mesh, made from
  // inside, counts as a call from outside and walks the meshes below.
  visit = {};
  return true;
}

// Depth-first walk on an explicit stack, so deep trees do not use up the call stack. AEnter runs
// before a mesh's children, ALeave after them. Neither is called for the starting mesh, and a
// child that is not a mesh is skipped with everything below it.
void TMeshDef::WalkMeshesBelow(const std::function<void(TMeshDef*)>& AEnter,
                               const std::function<void(TMeshDef*)>& ALeave) const {
  struct TFrame {
    TMeshDef* Mesh;
    std::size_t Next;
  };
  // The path from this mesh down; each level walks the children its mesh has at each step.
  std::vector<TFrame> path{{const_cast<TMeshDef*>(this), 0}};
  while (!path.empty()) {
    TFrame& top = path.back();
    const auto* children = top.Mesh->Children();
    if (children && top.Next < children->size()) {
      // Next moves on before the descent, so the walk resumes at the following sibling when it
      // returns to this frame.
      auto* child = dynamic_cast<TMeshDef*>((*children)[top.Next++].get());
      if (!child) continue;
      if (AEnter) AEnter(child);
      path.push_back({child, 0});
      continue;
    }
    // Copied out first, because pop_back destroys the frame that top refers to.
    TMeshDef* done = top.Mesh;
    path.pop_back();
    // An empty path means the starting mesh itself is done, and its caller does its part.
    if (ALeave && !path.empty()) ALeave(done);
  }
}

void TMeshDef::VisitMeshesBelow(TTreeOperation AOperation, bool AChildrenFirst,
                                const std::function<void(TMeshDef*)>& ACall) const {
  const std::function<void(TMeshDef*)> visit = [&](TMeshDef* AMesh) {
    // Without the mark each called method would walk its own subtree again: in a chain A > B > C,
    // C would be reached from A's walk and once more from B's.
    const TTreeVisit visiting(AMesh, AOperation);
    ACall(AMesh);
  };
  if (AChildrenFirst) WalkMeshesBelow(nullptr, visit);
  else WalkMeshesBelow(visit, nullptr);
}

void TMeshDef::SetIsStatic(bool AValue) {
  const bool visited = TakeTreeVisit(TTreeOperation::SetIsStatic);
  TCustomMeshDef::SetIsStatic(AValue);
  if (!visited)
    VisitMeshesBelow(TTreeOperation::SetIsStatic, false, [&](TMeshDef* AMesh) { AMesh->SetIsStatic(AValue); });
}

std::int64_t TMeshDef::GetSize() const {
  const bool visited = TakeTreeVisit(TTreeOperation::GetSize);
  // Meshes below give their own estimates through the walk, other nodes here.
  std::int64_t size = TCustomMeshDef::GetSize();
  // Each direct child adds the fixed list amount, but a mesh child adds 0 for its contents, since
  // the walk below adds them; counting both would double them.
  if (const auto* children = Children())
    for (const auto& child : *children)
      size += std::int64_t(sizeof(TDefList<TTransformDef>)) +
              (dynamic_cast<const TMeshDef*>(child.get()) ? 0 : child->GetSize());
  if (!visited) VisitMeshesBelow(TTreeOperation::GetSize, false, [&](TMeshDef* AMesh) { size += AMesh->GetSize(); });
  return size;
}

void TMeshDef::ApplyToMeshData(TMeshData* AData) {
  if (!AData || !FVertexSource) return;
  // An index buffer of length 0 is passed on as null, like a missing one.
  const TIndexBuffer* indices = FIndexSource && FIndexSource->Length() > 0 ? FIndexSource : nullptr;
  DirtyHackApplyMeshDataBuffers(AData, FVertexSource, indices);
  if (!FIndexSource || AData->VertexBuffer().Size() == 0) return;
  AData->IndexBuffer().Assign(*FIndexSource);
  const TVertexBuffer& vertices = AData->VertexBuffer();
  if (vertices.Length() == 0) return;
  const TVertexFormats format = vertices.Format();
  // The first vertex stands for the whole buffer: a zero normal there is taken to mean that
  // normals were not supplied, and all are calculated. Zero normals at later vertices alone do not
  // trigger this. Tangents are probed the same way.
  if (format.Contains(TVertexFormat::Normal) && IsZeroVector(vertices.Normals(0))) AData->CalcFaceNormals(true);
  if (format.Contains(TVertexFormat::Tangent) && IsZeroVector(AData->VertexBuffer().Tangents(0)))
    CalcTangentBinormals(AData);
}

void TMeshDef::ApplyFromMeshData(const TMeshData* AData) {
  if (!AData) return;
  SetVertices(&AData->VertexBuffer());
  SetIndices(&AData->IndexBuffer());
  BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) {
  if (!ADef) return;
  // The target's hierarchy was built over its old vertex and index buffers, so it goes before they
  // are replaced. The index map is cleared for the same reason: its entries refer to the old
  // vertices.
  ADef->ReleaseBVH();
  if (ADef->FVertexIndexMap) ADef->FVertexIndexMap->Clear();
  ADef->SetVertices(VertexSource());
  ADef->SetIndices(IndexSource());
  // The target's positions change; this definition keeps its own.
  if (TVertexBuffer* target = ADef->FVertexSource; target && target->Format().Contains(TVertexFormat::Vertex)) {
    for (int i = 0; i < target->Length(); ++i) {
      TPoint3D p = target->Vertices(i);
      // The swaps run one after another on the same point, so options combine: with ExchangeYZ and
      // ExchangeYX, (1, 2, 3) becomes (1, 3, 2) and then (3, 1, 2).
      if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
      if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
      if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
      target->SetVertices(i, p);
    }
  }
  ADef->UpdateMeshBuffer();
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
  // The combined boxes of the mesh children in child order: from the walk that calls this mesh,
  // else from a walk of the meshes below, one list per mesh on its path.
  const void* below = nullptr;
  // The first list belongs to this mesh. Entering a mesh adds a list and leaving it removes that
  // list, so the last one collects for the mesh now being finished.
  std::vector<std::vector<TBoundingBox>> levels(1);
  if (!TakeTreeVisit(TTreeOperation::CombinedBox, &below)) {
    WalkMeshesBelow([&](TMeshDef*) { levels.emplace_back(); },
                    [&](TMeshDef* AMesh) {
                      TBoundingBox box;
                      {
                        // Hands the mesh the finished boxes of its children through the mark's
                        // state. The pointer stays valid because levels does not change during the
                        // call.
                        const TTreeVisit visiting(AMesh, TTreeOperation::CombinedBox, &levels.back());
                        box = AMesh->GetCombinedBoundingBox();
                      }
                      levels.pop_back();
                      // With the mesh's own list gone, the last list is its parent's.
                      levels.back().push_back(box);
                    });
    below = &levels.back();
  }
  TBoundingBox box = GetBoundingBox();
  for (const TBoundingBox& childBox : *static_cast<const std::vector<TBoundingBox>*>(below)) {
    // An empty box is replaced instead of merged: with no vertices here and a child spanning 10 to
    // 12, the result is 10 to 12, not 0 to 12.
    if (IsEmptyBox(box)) box = childBox;
    else if (!IsEmptyBox(childBox)) box = UnionBox(box, childBox);
  }
  return box;
}

void TMeshDef::AcquireBVH() {
  if (!TakeTreeVisit(TTreeOperation::AcquireBVH))
    VisitMeshesBelow(TTreeOperation::AcquireBVH, true, [](TMeshDef* AMesh) { AMesh->AcquireBVH(); });
  // An existing hierarchy is kept as it is, even if the vertices have changed since; UpdateBVH is
  // the call that replaces it.
  if (FBVH) return;
  const TVertexBuffer* vertices = VertexSource();
  const TIndexBuffer* indices = IndexSource();
  // FBVH stays null here, and RayCastIntersect then tests the triangles one by one.
  if (!vertices || !indices || !vertices->Format().Contains(TVertexFormat::Vertex)) return;
  // Built with the identity, thus in the mesh's local space, which is where RayCastIntersect
  // brings its ray.
  auto geometry = std::make_unique<TBVHGeometry>(vertices, indices, TMatrix3D::Identity());
  BuildBVHAccelerator(geometry.get());
  // Stored after the build has succeeded, so an exception leaves no half-built hierarchy in FBVH.
  FBVH = std::move(geometry);
}

void TMeshDef::ReleaseBVH() {
  if (!TakeTreeVisit(TTreeOperation::ReleaseBVH))
    VisitMeshesBelow(TTreeOperation::ReleaseBVH, true, [](TMeshDef* AMesh) { AMesh->ReleaseBVH(); });
  FreeBVH(FBVH);
}

// Replaces this mesh's hierarchy. Meshes below that already have one keep it, and those without
// get one.
void TMeshDef::UpdateBVH() {
  FreeBVH(FBVH);
  AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) {
  // The ray arrives in the space AMeshMatrix maps to and is taken back to local space. Hits go out
  // through AMeshMatrix and then AAbsoluteMatrix.
  const TMatrix3D inverse = AMeshMatrix.Inverse();
  const TPoint3D origin = TransformPoint(ARayPos, inverse, 1);
  const TPoint3D direction = TransformPoint(ARayDir, inverse, 0).Normalize();
  AIntersection = TPoint3D::Zero();
  ANormal = TPoint3D::Zero();
  const TVertexBuffer* vertices = VertexSource();
  const TIndexBuffer* indices = IndexSource();
  if (!vertices || !indices || vertices->Size() == 0 || indices->Size() == 0) return false;
  if (!vertices->Format().Contains(TVertexFormat::Vertex)) return false;
  TRaycastData ray;
  ray._Set(origin, direction, 1000);
  const auto output = [&](const TPoint3D& APoint, const TPoint3D& ANormalIn) {
    AIntersection = TransformPoint(TransformPoint(APoint, AMeshMatrix, 1), AAbsoluteMatrix, 1);
    ANormal = TransformPoint(TransformPoint(ANormalIn, AMeshMatrix, 0), AAbsoluteMatrix, 0).Normalize();
  };
  if (FBVH) {
    TRaycastResult hit;
    FBVH->Raycast(ray, hit);
    // Written on a miss too, so callers must go by the returned value and not by the point.
    output(hit.Point, hit.Normal);
    return hit.Hit;
  }
  // A negative result means the ray misses the bounds, which spares the loop over all triangles.
  if (TAABB::FromBoundingBox(GetRayCastBounds()).Raycast(ray) < 0) return false;
  float best = 100000;
  bool result = false;
  const int count = vertices->Length();
  // The division drops an incomplete last triangle: 8 indices give 2 triangles.
  for (int t = 0; t < indices->Length() / 3; ++t) {
    const int i0 = indices->Indices(3 * t), i1 = indices->Indices(3 * t + 1), i2 = indices->Indices(3 * t + 2);
    // Indices outside the vertex buffer would read past its end, so their triangle is skipped and
    // the rest still count.
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= count || i1 >= count || i2 >= count) continue;
    // The corners go in from last to first, which reverses the winding the triangle is tested
    // with.
    const TTriangle triangle(vertices->Vertices(i2), vertices->Vertices(i1), vertices->Vertices(i0));
    TRaycastResult hit;
    // Keeps the nearest hit in front of the origin: distances 5, 3, 4 leave 3. On equal distances
    // the earlier triangle stays.
    if (triangle.Raycast(ray, &hit) && hit.T >= 0 && hit.T < best) {
      best = hit.T;
      output(hit.Point, hit.Normal);
      result = true;
    }
  }
  return result;
}

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) {
  const bool visited = TakeTreeVisit(TTreeOperation::BakeVertices);
  // Vectors are rows, so the mesh's own transform acts first: with a move by 1 and an ATransform
  // scaling by 2, x = 3 becomes (3 + 1) * 2 = 8.
  const TMatrix3D m = EffectiveTransform(Transform) * ATransform;
  // Without baking, the matrix is just stored. Vertices and the meshes below stay untouched.
  if (!AModfiyVertices) {
    Transform = m;
    return;
  }
  if (!visited) {
    // Each mesh below bakes its own transform times the matrix its parent bakes, after the meshes
    // below it; the matrices are worked out on the way down without changing any transform, so a
    // bake that fails changes only the meshes it reached.
    std::vector<TMatrix3D> matrices{m};
    WalkMeshesBelow(
        [&](TMeshDef* AMesh) { matrices.push_back(EffectiveTransform(AMesh->Transform) * matrices.back()); },
        [&](TMeshDef* AMesh) {
          // After the pop, the last matrix is the parent's; the called mesh multiplies its own
          // transform in again at its start.
          matrices.pop_back();
          const TTreeVisit visiting(AMesh, TTreeOperation::BakeVertices);
          AMesh->ApplyTransformationMatrixToVertices(matrices.back(), true);
        });
  }
  ApplyMatrixToOwnVertices(m);
}

void TMeshDef::ApplyMatrixToOwnVertices(const TMatrix3D& m) {
  TVertexBuffer* moved = FVertexSource;
  if (moved && moved->Length() > 0) {
    TVertexBuffer& buffer = *moved;
    const TVertexFormats format = buffer.Format();
    // Normals stay perpendicular to their surfaces under non-uniform scaling only through the
    // inverse transpose; a singular matrix has none, and the matrix itself is used then.
    const TMatrix3D normalMatrix = std::fabs(m.Determinant()) < 1e-30 ? m : m.Inverse().Transpose();
    for (int i = 0; i < buffer.Length(); ++i) {
      if (format.Contains(TVertexFormat::Vertex)) buffer.SetVertices(i, buffer.Vertices(i) * m);
      // Example: scaling by (2, 1, 1) turns the tangent (1, -1, 0) into (2, -1, 0). The inverse
      // transpose turns the normal (1, 1, 0) into (0.5, 1, 0), and their dot product is still 0.
      if (format.Contains(TVertexFormat::Normal))
        buffer.SetNormals(i, TransformDirection(buffer.Normals(i), normalMatrix).Normalize());
      if (format.Contains(TVertexFormat::Tangent))
        buffer.SetTangents(i, TransformDirection(buffer.Tangents(i), m).Normalize());
      if (format.Contains(TVertexFormat::BiNormal))
        buffer.SetBiNormals(i, TransformDirection(buffer.BiNormals(i), m).Normalize());
    }
  }
  // The vertices now contain the transform; keeping it would apply it twice.
  Transform = TMatrix3D::Identity();
  BoundingBoxChanged();
  // Face normals are recalculated just where they had been calculated before, from the moved
  // vertices.
  if (!FFaceNormals.empty()) CalcFaceNormals(false, false);
  if (!moved) return;
  // The hierarchies over the vertices just moved are built again: this mesh's and those of the
  // meshes below that draw these vertices (vertex groups, whose own bake ran before this one).
  std::vector<TMeshDef*> over{this};
  // The list grows while it is walked, which an index survives and iterators or references into it
  // would not.
  for (std::size_t i = 0; i < over.size(); ++i) {
    TMeshDef* mesh = over[i];
    if (mesh->FBVH && mesh->VertexSource() == moved) {
      FreeBVH(mesh->FBVH);
      // The mark confines AcquireBVH to this mesh; without it, meshes below that had no hierarchy
      // would get one.
      const TTreeVisit visiting(mesh, TTreeOperation::AcquireBVH);
      mesh->AcquireBVH();
    }
    if (const auto* children = mesh->Children())
      for (const auto& child : *children)
        if (auto* below = dynamic_cast<TMeshDef*>(child.get()); below && below->VertexSource() == moved)
          over.push_back(below);
  }
}

void TMeshDef::MoveVerticesToPivot() {
  const TBoundingBox box = GetCombinedBoundingBox();
  // The sums are made in double, so two large float bounds cannot overflow. Bounds of 2 and 6 give
  // a centre of 4, and the translation of -4 moves them to -2 and 2.
  const TPoint3D centre = TPoint3D::Create(float((double(box.Left) + box.Right) / 2), float((double(box.Top) + box.Bottom) / 2),
                                           float((double(box.Near) + box.Far) / 2));
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-centre), true);
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomMeshDef::FromJSON(AModel, AValue);
  if (const TJSONValue* meshes = AValue ? AValue->GetValue("Meshes") : nullptr) {
    const auto* array = dynamic_cast<const TJSONArray*>(meshes);
    // A missing "Meshes" is accepted, but one that is not an array is refused, as is an element
    // that is not an object.
    if (!array) RaiseInvalidCast();
    for (const auto& element : *array) {
      const auto* object = dynamic_cast<const TJSONObject*>(element.get());
      if (!object) RaiseInvalidCast();
      const TNodeLevel level(*object);
      std::unique_ptr<TTransformDef> child = CreateChild(ReadJSONString(object, "Type", std::string()), this);
      // The child is read before it joins the tree, so if reading throws, the unique_ptr frees it
      // and no partly read node remains among the children.
      child->FromJSON(AModel, object);
      AppendNewChild(std::move(child));
    }
  }
  // Runs after both the base class's reading and the loop above, so the flag reflects the complete
  // child list.
  UpdateRenderByVertexGroups();
}

}  // namespace Vexaris
