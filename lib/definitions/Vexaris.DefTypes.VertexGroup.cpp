// Vertex groups: index sets of their own over the owner mesh's vertices.
#include <algorithm>

#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {
  const auto* mesh = dynamic_cast<const TMeshDef*>(AOwner);
  // The group's indices point into the owner mesh's vertices, so they take that mesh's index
  // format; under any other owner they are 32-bit.
  CreateIndexSource(mesh ? mesh->IndexFormat() : TIndexFormat::UInt32);
}

TVertexGroupDef::~TVertexGroupDef() = default;

// Looked up through the owner on each call, so a group follows its mesh's current buffer. Null
// when the owner is no mesh.
TVertexBuffer* TVertexGroupDef::GetVertexSource() const {
  const auto* mesh = dynamic_cast<const TMeshDef*>(GetOwnerRef());
  return mesh ? mesh->VertexSource() : nullptr;
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData) {
  if (!AData || !FIndexSource || FIndexSource->Length() == 0) return;
  // The null stands for the vertex buffer: a group supplies indices alone.
  DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource);
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TMeshDef::FromJSON(AModel, AValue);
  if (AValue) ReadIndicesFromJSON(AValue);
}

// Bounds just the vertices the group's indices name, not the whole mesh; indices outside the
// buffer are skipped.
TBoundingBox TVertexGroupDef::GetRayCastBounds() {
  const TVertexBuffer* vertices = GetVertexSource();
  if (!vertices || !FIndexSource || !vertices->Format().Contains(TVertexFormat::Vertex)) return TBoundingBox{};
  bool any = false;
  TPoint3D lo, hi;
  for (int i = 0; i < FIndexSource->Length(); ++i) {
    const int index = FIndexSource->Indices(i);
    if (index < 0 || index >= vertices->Length()) continue;
    const TPoint3D p = vertices->Vertices(index) * Transform;
    if (!any) {
      // The box starts at the first usable point; starting from zero would pull the origin into
      // it.
      lo = hi = p;
      any = true;
      continue;
    }
    lo = TPoint3D::Create(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
    hi = TPoint3D::Create(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
  }
  return any ? TBoundingBox::Create(lo, hi) : TBoundingBox{};
}

}  // namespace Vexaris
