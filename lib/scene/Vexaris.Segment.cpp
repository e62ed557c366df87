/*
 * Turns a segment definition into a scene subtree. The node takes its names from the definition,
 * then creates a node per child definition and has it load itself, so nested segments recurse
 * downwards.
 */
#include "scene/Vexaris.Segment.h"

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

void TVexarisSegment::LoadFromDefinition(TCustomDef* ADef) {
  TVexarisTransform::LoadFromDefinition(ADef);
  auto* D = dynamic_cast<TSegmentDef*>(ADef);
  if (!D) throw Exception("unexpected definition - no segmentdef submitted");
  SetDef(D);
  // A qualified name set before loading wins; the Id fills in for an empty one.
  if (QualifiedName().empty()) SetQualifiedName(D->Id);
  SetName(D->GetQualifiedComponentName());
  LoadHierarchyFromDefinition(D);
}

void TVexarisSegment::LoadHierarchyFromDefinition(TTransformDef* ADef) {
  if (!ADef || !ADef->Children()) return;
  for (const auto& Child : *ADef->Children()) {
    TVexarisTransform* N = nullptr;
    // The first matching cast decides, so a derived definition class must be tested before its
    // base.
    if (dynamic_cast<TVertexGroupDef*>(Child.get())) N = new TVexarisVertexGroup(this);
    else if (dynamic_cast<TMeshDef*>(Child.get())) N = new TVexarisMesh(this);
    else if (dynamic_cast<TSegmentDef*>(Child.get())) N = new TVexarisSegment(this);
    else throw Exception(Format("todo: %s type not supported yet in hierarchy", {Child->ClassName()}));
    N->SetStored(false);
    N->SetParent(this);
    N->LoadFromDefinition(Child.get());
  }
}

}  // namespace Vexaris
