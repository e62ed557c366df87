#pragma once
// Stands in for the UI framework's easing kinds of property animations.
#include <cstdint>

namespace Vexaris {

// Ordinals 0 to 10 are stored in files; the order never changes.
enum class TInterpolationType : std::int32_t {
  Linear, Quadratic, Cubic, Quartic, Quintic, Sinusoidal, Exponential, Circular, Elastic, Back, Bounce
};

}  // namespace Vexaris
