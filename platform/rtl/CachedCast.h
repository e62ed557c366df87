// A dynamic_cast for the per-draw paths: the same few objects are cast every frame, and walking
// the class hierarchy (with its type-name compares) costs more than the draw's own bookkeeping.
#pragma once

#include <cstddef>
#include <type_traits>
#include <typeinfo>

namespace Vexaris {

// The result of dynamic_cast<To*>(AObject). Each thread remembers, per pair of types, the last
// dynamic type seen and where its To part sits, so a repeat costs one type compare. From must
// occur once in the dynamic type's bases (no repeated base), as for every cast made with it.
template <class To, class From>
To* CachedCast(From* AObject) {
  if (!AObject) return nullptr;
  struct TEntry {
    const std::type_info* Type = nullptr;
    std::ptrdiff_t Offset = 0;
    bool Cast = false;
  };
  thread_local TEntry Last;
  const std::type_info& Type = typeid(*AObject);
  if (Last.Type != &Type) {
    To* Result = dynamic_cast<To*>(AObject);
    Last.Type = &Type;
    Last.Cast = Result != nullptr;
    Last.Offset = Result ? reinterpret_cast<const char*>(Result) - reinterpret_cast<const char*>(AObject) : 0;
    return Result;
  }
  if (!Last.Cast) return nullptr;
  using TByte = std::conditional_t<std::is_const_v<From>, const char, char>;
  return reinterpret_cast<To*>(reinterpret_cast<TByte*>(AObject) + Last.Offset);
}

}  // namespace Vexaris
