#pragma once
// The text halves of custom streamed properties of the scene objects and the passes: one value
// per property, written "(" components ")" in en-US number form.
#include <string>

#include "context/Vexaris.Context.Types.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Types.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

// Text halves of custom streamed properties: "(" components ")" in en-US number form. A reader
// that meets a token it cannot convert (or too few tokens) raises EConvertError and leaves the
// value unchanged.
void ReadPointField(const std::string& AText, TPoint& AValue);
std::string WritePointField(const TPoint& AValue);
void ReadPointFField(const std::string& AText, TPointF& AValue);
std::string WritePointFField(const TPointF& AValue);
void ReadPoint3DField(const std::string& AText, TPoint3D& AValue);
std::string WritePoint3DField(const TPoint3D& AValue);
void ReadSize3DField(const std::string& AText, TSize3D& AValue);
std::string WriteSize3DField(const TSize3D& AValue);
void ReadVector3DField(const std::string& AText, TVector3D& AValue);
std::string WriteVector3DField(const TVector3D& AValue);
void ReadQuaternionField(const std::string& AText, TQuaternion3D& AValue);
std::string WriteQuaternionField(const TQuaternion3D& AValue);
void ReadAlphaColorFField(const std::string& AText, TAlphaColorF& AValue);
std::string WriteAlphaColorFField(const TAlphaColorF& AValue);
void ReadPlaneFField(const std::string& AText, TPlaneF& AValue);
std::string WritePlaneFField(const TPlaneF& AValue);

}  // namespace Vexaris
