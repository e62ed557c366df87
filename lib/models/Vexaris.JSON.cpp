#include "models/Vexaris.JSON.h"

namespace Vexaris {

std::string BeautifyJSON(const TJSONObject* AJsonObject) {
  if (!AJsonObject) return "{}";
  return AJsonObject->Format(4);
}

}  // namespace Vexaris
