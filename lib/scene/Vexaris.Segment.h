#pragma once
// The scene node of a segment definition: a transform whose children (meshes, vertex groups and
// further segments) are built from the definition's children.
#include "scene/Vexaris.Transform.h"

namespace Vexaris {

class TVexarisSegment : public TVexarisTransform {
public:
  using TVexarisTransform::TVexarisTransform;

  void LoadFromDefinition(TCustomDef* ADef) override;
  // Raises "todo: %s type not supported yet in hierarchy" for a child of another class.
  void LoadHierarchyFromDefinition(TTransformDef* ADef) override;
};

}  // namespace Vexaris
