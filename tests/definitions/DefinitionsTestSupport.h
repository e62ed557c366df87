#pragma once
// Helpers shared by the definition tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtl/Json.h"

namespace Vexaris::Testing {

// The JSON object of AText; a test failure (and nullptr) when the text is no object.
inline std::unique_ptr<TJSONObject> ParseObject(const std::string& AText) {
  std::unique_ptr<TJSONValue> Value = TJSONValue::ParseJSONValue(AText, true);
  auto* Object = dynamic_cast<TJSONObject*>(Value.get());
  EXPECT_NE(Object, nullptr) << AText;
  if (Object) Value.release();
  return std::unique_ptr<TJSONObject>(Object);
}

}  // namespace Vexaris::Testing
