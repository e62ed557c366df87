#pragma once
// JSON helpers of the model files.
#include <string>

#include "rtl/Json.h"

namespace Vexaris {

// AJsonObject as indented text: four blanks per level, one member or element per line.
std::string BeautifyJSON(const TJSONObject* AJsonObject);

}  // namespace Vexaris
