#pragma once
// What the geometry sources share beyond the public header.
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris::GeometryDetail {

// Start + Dir * T, per component in double.
inline TPoint3D PointOnRay(const TRaycastData& ARay, float T) {
  return TPoint3D::Create(float(ARay.Start.X + double(ARay.Dir.X) * T), float(ARay.Start.Y + double(ARay.Dir.Y) * T),
                          float(ARay.Start.Z + double(ARay.Dir.Z) * T));
}

}  // namespace Vexaris::GeometryDetail
