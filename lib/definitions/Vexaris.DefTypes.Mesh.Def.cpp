// Mesh definitions: sub-meshes, exchange with mesh data, transforms, boxes and ray casts.
#include <algorithm>
#include <cmath>
#include <unordered_map>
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

bool IsZeroVector(const TPoint3D& V) { return std::fabs(V.X) < 1e-7f && std::fabs(V.Y) < 1e-7f && std::fabs(V.Z) < 1e-7f; }

// A box counts as empty when it is inverted on an axis or has no extent on any axis (a mesh
// without vertices); a flat box still has an extent and counts.
bool IsEmptyBox(const TBoundingBox& B) {
  if (B.Right < B.Left || B.Bottom < B.Top || B.Far < B.Near) return true;
  return B.Right - B.Left <= 1e-4f && B.Bottom - B.Top <= 1e-4f && B.Far - B.Near <= 1e-4f;
}

TBoundingBox UnionBox(const TBoundingBox& A, const TBoundingBox& B) {
  return TBoundingBox::Create(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::min(A.Near, B.Near),
                              std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom), std::max(A.Far, B.Far));
}

TPoint3D TransformDirection(const TPoint3D& V, const TMatrix3D& M) {
  return TPoint3D::Create(float(double(V.X) * M.m11 + double(V.Y) * M.m21 + double(V.Z) * M.m31),
                          float(double(V.X) * M.m12 + double(V.Y) * M.m22 + double(V.Z) * M.m32),
                          float(double(V.X) * M.m13 + double(V.Y) * M.m23 + double(V.Z) * M.m33));
}

TPoint3D TransformPoint(const TPoint3D& P, const TMatrix3D& M, float AW) {
  return (TVector3D::Create(P, AW) * M).ToPoint3D();
}

bool IsAllZero(const TMatrix3D& M) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (M(r, c) != 0) return false;
  return true;
}

}  // namespace

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) {
  (void)GVertexGroupRegistered;
  FBoundingBoxUpdateNeeded = true;
}

TMeshDef::~TMeshDef() {
  if (FBVH) FreeBVHAccelerator(FBVH->Accelerator);
}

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

TMeshDef* TMeshDef::FindMeshById(const std::string& AName, bool AThrowException) {
  TTransformDef* node = FindChildById(AName, AThrowException);
  if (!node) return nullptr;
  auto* mesh = dynamic_cast<TMeshDef*>(node);
  if (!mesh && AThrowException)
    throw Exception(Format("transform with id \"%s\" found, but not a mesh node", {AName}));
  return mesh;
}

std::vector<TMeshDef*> TMeshDef::MeshTree(bool AChildrenFirst) {
  std::vector<TMeshDef*> result;
  std::vector<TMeshDef*> pending{this};
  while (!pending.empty()) {
    TMeshDef* mesh = pending.back();
    pending.pop_back();
    result.push_back(mesh);
    const auto* children = mesh->Children();
    if (!children) continue;
    // Children first is the mirror of the walk that takes the last child first, reversed.
    const auto push = [&](const std::unique_ptr<TTransformDef>& AChild) {
      if (auto* child = dynamic_cast<TMeshDef*>(AChild.get())) pending.push_back(child);
    };
    if (AChildrenFirst) std::for_each(children->begin(), children->end(), push);
    else std::for_each(children->rbegin(), children->rend(), push);
  }
  if (AChildrenFirst) std::reverse(result.begin(), result.end());
  return result;
}

void TMeshDef::SetIsStatic(bool AValue) {
  for (TMeshDef* mesh : MeshTree(false)) mesh->TCustomMeshDef::SetIsStatic(AValue);
}

std::int64_t TMeshDef::GetSize() const {
  // Meshes below are counted in the walk; other nodes give their own estimate.
  std::int64_t size = 0;
  for (const TMeshDef* mesh : const_cast<TMeshDef*>(this)->MeshTree(false)) {
    size += mesh->TCustomMeshDef::GetSize();
    if (const auto* children = mesh->Children())
      for (const auto& child : *children)
        size += std::int64_t(sizeof(TDefList<TTransformDef>)) +
                (dynamic_cast<const TMeshDef*>(child.get()) ? 0 : child->GetSize());
  }
  return size;
}

void TMeshDef::ApplyToMeshData(TMeshData* AData) {
  if (!AData || !FVertexSource) return;
  const TIndexBuffer* indices = FIndexSource && FIndexSource->Length() > 0 ? FIndexSource : nullptr;
  DirtyHackApplyMeshDataBuffers(AData, FVertexSource, indices);
  if (!FIndexSource || AData->VertexBuffer().Size() == 0) return;
  AData->IndexBuffer().Assign(*FIndexSource);
  const TVertexBuffer& vertices = AData->VertexBuffer();
  if (vertices.Length() == 0) return;
  const TVertexFormats format = vertices.Format();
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
  ADef->ReleaseBVH();
  if (ADef->FVertexIndexMap) ADef->FVertexIndexMap->Clear();
  ADef->SetVertices(VertexSource());
  ADef->SetIndices(IndexSource());
  // The target's positions change; this definition keeps its own.
  if (TVertexBuffer* target = ADef->FVertexSource; target && target->Format().Contains(TVertexFormat::Vertex)) {
    for (int i = 0; i < target->Length(); ++i) {
      TPoint3D p = target->Vertices(i);
      if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
      if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
      if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
      target->SetVertices(i, p);
    }
  }
  ADef->UpdateMeshBuffer();
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
  // Each mesh's box combined with its children's combined boxes, in child order.
  std::unordered_map<const TMeshDef*, TBoundingBox> combined;
  for (TMeshDef* mesh : MeshTree(true)) {
    TBoundingBox box = mesh->GetBoundingBox();
    if (const auto* children = mesh->Children()) {
      for (const auto& child : *children) {
        const auto found = combined.find(dynamic_cast<const TMeshDef*>(child.get()));
        if (found == combined.end()) continue;
        const TBoundingBox childBox = found->second;
        if (IsEmptyBox(box)) box = childBox;
        else if (!IsEmptyBox(childBox)) box = UnionBox(box, childBox);
      }
    }
    combined[mesh] = box;
  }
  return combined[this];
}

void TMeshDef::AcquireBVH() {
  for (TMeshDef* mesh : MeshTree(true)) {
    if (mesh->FBVH) continue;
    const TVertexBuffer* vertices = mesh->VertexSource();
    const TIndexBuffer* indices = mesh->IndexSource();
    if (!vertices || !indices || !vertices->Format().Contains(TVertexFormat::Vertex)) continue;
    auto geometry = std::make_unique<TBVHGeometry>(vertices, indices, TMatrix3D::Identity());
    BuildBVHAccelerator(geometry.get());
    mesh->FBVH = std::move(geometry);
  }
}

void TMeshDef::ReleaseBVH() {
  for (TMeshDef* mesh : MeshTree(true)) {
    if (mesh->FBVH) FreeBVHAccelerator(mesh->FBVH->Accelerator);
    mesh->FBVH.reset();
  }
}

void TMeshDef::UpdateBVH() {
  if (FBVH) FreeBVHAccelerator(FBVH->Accelerator);
  FBVH.reset();
  AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) {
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
    output(hit.Point, hit.Normal);
    return hit.Hit;
  }
  if (TAABB::FromBoundingBox(GetRayCastBounds()).Raycast(ray) < 0) return false;
  float best = 100000;
  bool result = false;
  const int count = vertices->Length();
  for (int t = 0; t < indices->Length() / 3; ++t) {
    const int i0 = indices->Indices(3 * t), i1 = indices->Indices(3 * t + 1), i2 = indices->Indices(3 * t + 2);
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= count || i1 >= count || i2 >= count) continue;
    const TTriangle triangle(vertices->Vertices(i2), vertices->Vertices(i1), vertices->Vertices(i0));
    TRaycastResult hit;
    if (triangle.Raycast(ray, &hit) && hit.T >= 0 && hit.T < best) {
      best = hit.T;
      output(hit.Point, hit.Normal);
      result = true;
    }
  }
  return result;
}

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) {
  if (IsAllZero(Transform)) Transform = TMatrix3D::Identity();
  const TMatrix3D m = Transform * ATransform;
  if (!AModfiyVertices) {
    Transform = m;
    return;
  }
  // Every mesh below takes its own transform times its parent's matrix, and is changed before
  // its parent (whose BVH, rebuilt below, covers them).
  std::unordered_map<const TMeshDef*, TMatrix3D> matrices{{this, m}};
  const std::vector<TMeshDef*> tree = MeshTree(false);
  for (TMeshDef* mesh : tree) {
    if (const auto* children = mesh->Children())
      for (const auto& child : *children)
        if (auto* below = dynamic_cast<TMeshDef*>(child.get())) {
          if (IsAllZero(below->Transform)) below->Transform = TMatrix3D::Identity();
          matrices.emplace(below, below->Transform * matrices.at(mesh));
        }
  }
  for (TMeshDef* mesh : MeshTree(true)) mesh->ApplyMatrixToOwnVertices(matrices.at(mesh));
}

void TMeshDef::ApplyMatrixToOwnVertices(const TMatrix3D& m) {
  if (FVertexSource && FVertexSource->Length() > 0) {
    TVertexBuffer& buffer = *FVertexSource;
    const TVertexFormats format = buffer.Format();
    // Normals stay perpendicular to their surfaces under non-uniform scaling only through the
    // inverse transpose; a singular matrix has none, and the matrix itself is used then.
    const TMatrix3D normalMatrix = std::fabs(m.Determinant()) < 1e-30 ? m : m.Inverse().Transpose();
    for (int i = 0; i < buffer.Length(); ++i) {
      if (format.Contains(TVertexFormat::Vertex)) buffer.SetVertices(i, buffer.Vertices(i) * m);
      if (format.Contains(TVertexFormat::Normal))
        buffer.SetNormals(i, TransformDirection(buffer.Normals(i), normalMatrix).Normalize());
      if (format.Contains(TVertexFormat::Tangent))
        buffer.SetTangents(i, TransformDirection(buffer.Tangents(i), m).Normalize());
      if (format.Contains(TVertexFormat::BiNormal))
        buffer.SetBiNormals(i, TransformDirection(buffer.BiNormals(i), m).Normalize());
    }
  }
  Transform = TMatrix3D::Identity();
  BoundingBoxChanged();
  if (!FFaceNormals.empty()) CalcFaceNormals(false, false);
  if (FBVH) {
    FreeBVHAccelerator(FBVH->Accelerator);
    FBVH.reset();
    AcquireBVH();
  }
}

void TMeshDef::MoveVerticesToPivot() {
  const TBoundingBox box = GetCombinedBoundingBox();
  const TPoint3D centre = TPoint3D::Create(float((double(box.Left) + box.Right) / 2), float((double(box.Top) + box.Bottom) / 2),
                                           float((double(box.Near) + box.Far) / 2));
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-centre), true);
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomMeshDef::FromJSON(AModel, AValue);
  if (const TJSONValue* meshes = AValue ? AValue->GetValue("Meshes") : nullptr) {
    const auto* array = dynamic_cast<const TJSONArray*>(meshes);
    if (!array) RaiseInvalidCast();
    for (const auto& element : *array) {
      const auto* object = dynamic_cast<const TJSONObject*>(element.get());
      if (!object) RaiseInvalidCast();
      const TNodeLevel level;
      std::unique_ptr<TTransformDef> child = CreateChild(ReadJSONString(object, "Type", std::string()), this);
      child->FromJSON(AModel, object);
      AppendNewChild(std::move(child));
    }
  }
  UpdateRenderByVertexGroups();
}

}  // namespace Vexaris
