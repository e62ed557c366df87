#include <string>

#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {

// ---- TVertexJoints ---------------------------------------------------------------------------------

TVertexJoints TVertexJoints::Create(int) { return TVertexJoints(); }

bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
  for (const TJointDef* joint : JointsArray)
    if (joint == AJoint) return true;
  return false;
}

void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
  if (JointExists(AJoint)) return;
  if (JointsCount >= MaxJoints) {
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  }
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

// ---- TVertexJointsList -----------------------------------------------------------------------------

TVertexJointsList::TVertexJointsList(TControllerDef* AController, int ACapacity)
    : FController(AController), FItems(ACapacity > 0 ? static_cast<std::size_t>(ACapacity) : 0) {}

TControllerDef* TVertexJointsList::Controller() const { return FController.Get(); }

std::size_t TVertexJointsList::CheckedIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return static_cast<std::size_t>(AIndex);
}

TVertexJoints TVertexJointsList::GetItem(int AIndex) const { return FItems[CheckedIndex(AIndex)]; }

PVertexJoints TVertexJointsList::GetItemPtr(int AIndex) { return &FItems[CheckedIndex(AIndex)]; }

void TVertexJointsList::SetItem(int AIndex, const TVertexJoints& AValue) { FItems[CheckedIndex(AIndex)] = AValue; }

}  // namespace Vexaris
