#pragma once
// try/finally for cleanup that can raise. A scope guard runs its cleanup in a destructor, which is
// noexcept: a cleanup that raises there ends the process. TryFinally runs the cleanup on every exit
// and lets its exception propagate when the body succeeded; when the body raised, the body's
// exception wins and the cleanup's is logged.
#include <exception>
#include <type_traits>
#include <utility>

namespace Vexaris {

namespace Detail {
void LogSuppressedCleanupError(const std::exception_ptr& AError) noexcept;
}

template <class TCleanup>
void RunCleanupAfterError(TCleanup&& ACleanup) noexcept {
  try {
    std::forward<TCleanup>(ACleanup)();
  } catch (...) {
    Detail::LogSuppressedCleanupError(std::current_exception());
  }
}

template <class TBody, class TCleanup>
decltype(auto) TryFinally(TBody&& ABody, TCleanup&& ACleanup) {
  using TResult = std::invoke_result_t<TBody>;
  if constexpr (std::is_void_v<TResult>) {
    try {
      std::forward<TBody>(ABody)();
    } catch (...) {
      RunCleanupAfterError(ACleanup);
      throw;
    }
    std::forward<TCleanup>(ACleanup)();
  } else {
    TResult Result = [&]() -> TResult {
      try {
        return std::forward<TBody>(ABody)();
      } catch (...) {
        RunCleanupAfterError(ACleanup);
        throw;
      }
    }();
    std::forward<TCleanup>(ACleanup)();
    return Result;
  }
}

}  // namespace Vexaris
