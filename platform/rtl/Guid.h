#pragma once
// Stands in for the run-time library's GUID record and its text form "{8-4-4-4-12}" in upper-case
// hex. Parsing is strict: exactly that form (hex digits of either case), nothing around it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "rtl/Exceptions.h"

namespace Vexaris {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};

  // A random (version 4) GUID.
  static TGUID NewGuid();
  static TGUID Empty() { return TGUID(); }
  // Raises EConvertError "'<text>' is not a valid GUID value".
  static TGUID Create(const std::string& AText);
  static bool TryParse(const std::string& AText, TGUID& AResult);

  bool IsEmpty() const;
  std::string ToString() const;

  friend bool operator==(const TGUID&, const TGUID&) = default;
  friend auto operator<=>(const TGUID&, const TGUID&) = default;
};

inline std::string GUIDToString(const TGUID& AGuid) { return AGuid.ToString(); }
inline TGUID StringToGUID(const std::string& AText) { return TGUID::Create(AText); }
inline void CreateGUID(TGUID& AGuid) { AGuid = TGUID::NewGuid(); }

}  // namespace Vexaris

template <>
struct std::hash<Vexaris::TGUID> {
  std::size_t operator()(const Vexaris::TGUID& AGuid) const noexcept;
};
