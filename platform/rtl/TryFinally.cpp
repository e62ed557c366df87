/*
 * Rethrows a cleanup exception to read its message for the log; one not derived from
 * std::exception is dropped without a line.
 */
#include "rtl/TryFinally.h"

#include "rtl/Log.h"

namespace Vexaris::Detail {

void LogSuppressedCleanupError(const std::exception_ptr& AError) noexcept {
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& E) {
    try {
      Log::d(std::string("cleanup failed after an earlier error: ") + E.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace Vexaris::Detail
