// Vertex records, their identity, and the source index map.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Value.h"

namespace Vexaris {

namespace {

// Each tolerance grid with its step's reciprocal, for the fast path of Snap.
struct TGrid {
  double Step;
  double Scale;
};
constexpr TGrid PositionGrid{1e-4, 1.0 / 1e-4};
constexpr TGrid TexCoordGrid{1e-6, 1.0 / 1e-6};
constexpr TGrid ColorGrid{1.0 / 65535.0, 65535.0};

// The canonical value of a coordinate: snapped to its tolerance grid, -0 as 0, one NaN.
// The value is nearbyint(x / step) * step. Multiplying by the reciprocal lands within a few
// units in the last place of the quotient, so it rounds the same way except next to a half-way
// point; only there the division runs. Every vertex is snapped many times, and the division
// was the larger part of hashing and comparing it.
float Snap(float AValue, const TGrid& AGrid) {
  if (!std::isfinite(AValue)) return std::isnan(AValue) ? std::numeric_limits<float>::quiet_NaN() : AValue;
  const double scaled = double(AValue) * AGrid.Scale;
  const double magnitude = std::fabs(scaled);
  double rounded;
  constexpr double Shifter = 0x1.8p52;  // adding and taking it away rounds to an integer, ties to even
  if (magnitude < 0x1p51 && std::fabs(std::fabs(scaled - ((scaled + Shifter) - Shifter)) - 0.5) > magnitude * 0x1p-48)
    rounded = (scaled + Shifter) - Shifter;
  else
    rounded = std::nearbyint(double(AValue) / AGrid.Step);
  const auto result = static_cast<float>(rounded * AGrid.Step);
  return result + 0.0f;
}

std::uint32_t Bits(float AValue) {
  std::uint32_t bits;
  std::memcpy(&bits, &AValue, sizeof(bits));
  return bits;
}

// Equal bits snap alike, so the common case of a vertex built from the same sources skips the snap.
bool SameSnapped(float A, float B, const TGrid& AGrid) {
  return Bits(A) == Bits(B) || Bits(Snap(A, AGrid)) == Bits(Snap(B, AGrid));
}

bool SamePoint(const TPoint3D& A, const TPoint3D& B) {
  return SameSnapped(A.X, B.X, PositionGrid) && SameSnapped(A.Y, B.Y, PositionGrid) &&
         SameSnapped(A.Z, B.Z, PositionGrid);
}

[[noreturn]] void RaiseVertexJSON(const char* AWhat) {
  throw Exception(std::string("failed to load vertexdata from json - ") + AWhat);
}

TPoint3D ReadRequiredPoint(const TJSONObject* AValue, const char* AKey, const char* AMissing) {
  const TJSONValue* value = AValue ? AValue->GetValue(AKey) : nullptr;
  if (!value) RaiseVertexJSON(AMissing);
  return StringToPoint3D(value->Value());
}

// Absent: nil; present but no array: the invalid-type-cast error.
const TJSONArray* OptionalArray(const TJSONObject* AValue, const char* AKey) {
  const TJSONValue* value = AValue ? AValue->GetValue(AKey) : nullptr;
  if (!value) return nullptr;
  const auto* array = dynamic_cast<const TJSONArray*>(value);
  if (!array) RaiseInvalidCast();
  return array;
}

}  // namespace

// ---- TVertexData ----------------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TVertexData::ToJSON() const {
  auto result = std::make_unique<TJSONObject>();
  result->AddPair("Position", Point3DToString(Position));
  result->AddPair("Normal", Point3DToString(Normal));
  result->AddPair("Binormal", Point3DToString(Binormal));
  result->AddPair("Tangent", Point3DToString(Tangent));
  if (!TexCoords.empty()) {
    auto array = std::make_unique<TJSONArray>();
    for (const TPointF& uv : TexCoords) array->Add(std::make_unique<TJSONString>(PointFToString(uv)));
    result->AddPair("TexCoords", std::move(array));
  }
  if (!Colors.empty()) {
    auto array = std::make_unique<TJSONArray>();
    for (const TAlphaColorF& color : Colors)
      array->Add(std::make_unique<TJSONString>(AlphaColorFToString(color, true)));
    result->AddPair("Colors", std::move(array));
  }
  result->AddPair("SmoothGroup", std::make_unique<TJSONNumber>(SmoothGroup));
  return result;
}

void TVertexData::FromJSON(const TJSONObject* AValue) {
  Position = ReadRequiredPoint(AValue, "Position", "position not found");
  Normal = ReadRequiredPoint(AValue, "Normal", "normal not found");
  Binormal = ReadRequiredPoint(AValue, "Binormal", "binormal not found");
  Tangent = ReadRequiredPoint(AValue, "Tangent", "tangent not found");
  TexCoords.clear();
  if (const TJSONArray* array = OptionalArray(AValue, "TexCoords")) {
    TexCoords.reserve(array->Count());
    for (const auto& element : *array) TexCoords.push_back(StringToPointF(element->Value()));
  }
  Colors.clear();
  if (const TJSONArray* array = OptionalArray(AValue, "Colors")) {
    Colors.reserve(array->Count());
    for (const auto& element : *array) Colors.push_back(StringToAlphaColorF(element->Value()));
  }
  const TJSONValue* smooth = AValue ? AValue->GetValue("SmoothGroup") : nullptr;
  if (!smooth) RaiseVertexJSON("smoothgroup not found");
  if (!dynamic_cast<const TJSONNumber*>(smooth)) RaiseVertexJSON("smoothgroup contains invalid value");
  SmoothGroup = JSONValueToInt(smooth);
}

namespace {

// Snap's common path over a run of values, written without branches so that the compiler does
// several at once. False when a value needs Snap's other paths (not finite, too large, or next to
// a half-way point); AOut then holds nothing useful.
bool SnapRun(const float* AValues, std::size_t ACount, const TGrid& AGrid, std::uint32_t* AOut) {
  constexpr double Shifter = 0x1.8p52;
  bool common = true;
  for (std::size_t i = 0; i < ACount; ++i) {
    const double scaled = double(AValues[i]) * AGrid.Scale;
    const double magnitude = std::fabs(scaled);
    const double rounded = (scaled + Shifter) - Shifter;
    common &= (magnitude < 0x1p51) & (std::fabs(std::fabs(scaled - rounded) - 0.5) > magnitude * 0x1p-48);
    AOut[i] = Bits(static_cast<float>(rounded * AGrid.Step) + 0.0f);
  }
  return common;
}

void SnapRunInto(const float* AValues, std::size_t ACount, const TGrid& AGrid, std::uint32_t* AOut) {
  if (SnapRun(AValues, ACount, AGrid, AOut)) return;
  for (std::size_t i = 0; i < ACount; ++i) AOut[i] = Bits(Snap(AValues[i], AGrid));
}

}  // namespace

void CanonicalVertexRecord(const TVertexData& AVertex, TVertexRecord& ARecord) {
  ARecord.fill(0);
  float values[12];
  std::size_t n = 0;
  for (const TPoint3D* p : {&AVertex.Position, &AVertex.Normal, &AVertex.Binormal, &AVertex.Tangent}) {
    values[n++] = p->X;
    values[n++] = p->Y;
    values[n++] = p->Z;
  }
  std::size_t at = 0;
  SnapRunInto(values, 12, PositionGrid, &ARecord[at]);
  at += 12;
  n = 0;
  for (std::size_t i = 0; i < AVertex.TexCoords.size() && i < 2; ++i) {
    values[n++] = AVertex.TexCoords[i].X;
    values[n++] = AVertex.TexCoords[i].Y;
  }
  SnapRunInto(values, n, TexCoordGrid, &ARecord[at]);
  at += n;
  n = 0;
  for (std::size_t i = 0; i < AVertex.Colors.size() && i < 2; ++i) {
    const TAlphaColorF& c = AVertex.Colors[i];
    for (float channel : {c.R, c.G, c.B, c.A}) values[n++] = channel;
  }
  SnapRunInto(values, n, ColorGrid, &ARecord[at]);
  at += n;
  ARecord[at++] = static_cast<std::uint32_t>(AVertex.SmoothGroup);
  ARecord[at] = AVertex.Flags.Bits();
}

std::uint64_t TVertexData::GetHash() const {
  TVertexRecord record;
  CanonicalVertexRecord(*this, record);
  std::uint8_t buffer[sizeof(record)];
  for (std::size_t i = 0; i < record.size(); ++i)
    for (int b = 0; b < 4; ++b) buffer[4 * i + std::size_t(b)] = static_cast<std::uint8_t>(record[i] >> (8 * b));
  return crc32(0, buffer, sizeof(buffer));
}

namespace {

// Bit-for-bit the same vertex: the common case when de-duplicating corners built from the same
// sources, and equal bits always snap alike.
static_assert(sizeof(TPoint3D) == 12 && sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16, "no padding to compare");

// Element by element with a fixed size, so the comparison is inlined: the lists are short.
template <class T>
bool SameBits(const T& A, const T& B) {
  return std::memcmp(&A, &B, sizeof(T)) == 0;
}

template <class T>
bool SameBits(const std::vector<T>& A, const std::vector<T>& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (!SameBits(A[i], B[i])) return false;
  return true;
}

bool SameBits(const TVertexData& A, const TVertexData& B) {
  return SameBits(A.Position, B.Position) && SameBits(A.Normal, B.Normal) && SameBits(A.Binormal, B.Binormal) &&
         SameBits(A.Tangent, B.Tangent) && A.SmoothGroup == B.SmoothGroup && A.Flags == B.Flags &&
         SameBits(A.TexCoords, B.TexCoords) && SameBits(A.Colors, B.Colors);
}

}  // namespace

bool TVertexData::Equals(const TVertexData& V) const {
  if (SameBits(*this, V)) return true;
  if (!SamePoint(Position, V.Position) || !SamePoint(Normal, V.Normal) || !SamePoint(Binormal, V.Binormal) ||
      !SamePoint(Tangent, V.Tangent))
    return false;
  if (SmoothGroup != V.SmoothGroup || Flags != V.Flags) return false;
  if (TexCoords.size() != V.TexCoords.size() || Colors.size() != V.Colors.size()) return false;
  for (std::size_t i = 0; i < TexCoords.size(); ++i)
    if (!SameSnapped(TexCoords[i].X, V.TexCoords[i].X, TexCoordGrid) ||
        !SameSnapped(TexCoords[i].Y, V.TexCoords[i].Y, TexCoordGrid))
      return false;
  for (std::size_t i = 0; i < Colors.size(); ++i) {
    const TAlphaColorF& a = Colors[i];
    const TAlphaColorF& b = V.Colors[i];
    if (!SameSnapped(a.R, b.R, ColorGrid) || !SameSnapped(a.G, b.G, ColorGrid) ||
        !SameSnapped(a.B, b.B, ColorGrid) || !SameSnapped(a.A, b.A, ColorGrid))
      return false;
  }
  return true;
}

// ---- TVertexID ------------------------------------------------------------------------------------

std::string TVertexID::GetKey() const {
  std::string parts;
  const int textures = std::min<int>(std::max<int>(Textures.Count, 0), 32);
  for (int i = 0; i < textures; ++i) parts += std::to_string(Textures.Indices[i]) + ";";
  const int colors = std::min<int>(std::max<int>(Colors.Count, 0), 4);
  for (int i = 0; i < colors; ++i) parts += std::to_string(Colors.Indices[i]) + ";";
  return std::to_string(Position) + ";" + std::to_string(Normal) + ";" + std::to_string(Binormal) + ";" +
         std::to_string(Tangent) + ";" + std::to_string(SmoothGroup) + ";" + parts;
}

std::uint64_t TVertexID::GetHash() const { return HashVertexKey(GetKey()); }

std::uint64_t HashVertexKey(std::string_view AKey) {
  std::uint64_t h = 0;
  const auto step = [&h](std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') c |= 0x20;
    h ^= c;
    h = (h >> 27) | (h << 5);
  };
  // UTF-8 to UTF-16 code units; a malformed byte counts as itself.
  for (std::size_t i = 0; i < AKey.size();) {
    const auto b = static_cast<unsigned char>(AKey[i]);
    std::uint32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xF0) n = 4, cp = b & 0x07;
    else if (b >= 0xE0) n = 3, cp = b & 0x0F;
    else if (b >= 0xC0) n = 2, cp = b & 0x1F;
    if (n > 1 && i + n <= AKey.size()) {
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(AKey[i + k]) & 0x3F);
    } else {
      n = 1;
      cp = b;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      step(0xD800 + (cp >> 10));
      step(0xDC00 + (cp & 0x3FF));
    } else {
      step(cp);
    }
  }
  return h;
}

// ---- TVertexIndexMap ------------------------------------------------------------------------------

void TVertexIndexMap::AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent) {
  // One lookup: every corner of a mesh passes here.
  bool added = false;
  std::vector<std::uint32_t>& list = FindOrAdd(AOriginal, added);
  if (!added) {
    if (std::find(list.begin(), list.end(), ACurrent) == list.end()) list.push_back(ACurrent);
    return;
  }
  try {
    list.push_back(ACurrent);
  } catch (...) {
    Remove(AOriginal);  // no entry without its index
    throw;
  }
}

void TVertexIndexMap::MergeIndices(std::uint32_t AOriginal, const std::vector<std::uint32_t>& AList,
                                   std::uint32_t AOffset) {
  // One lookup per entry: a large mesh's map has a million of them.
  bool added = false;
  std::vector<std::uint32_t>& list = FindOrAdd(AOriginal, added);
  if (added) list.reserve(AList.size());
  // Short lists (nearly every entry holds one to a few vertices) are searched; a long one is
  // checked against a set of what it holds, so merging takes time linear in its length.
  constexpr std::size_t Searched = 16;
  if (list.size() + AList.size() <= Searched) {
    for (std::uint32_t index : AList)
      if (std::find(list.begin(), list.end(), index + AOffset) == list.end()) list.push_back(index + AOffset);
    return;
  }
  std::unordered_set<std::uint32_t> held(list.begin(), list.end());
  held.reserve(list.size() + AList.size());
  for (std::uint32_t index : AList)
    if (held.insert(index + AOffset).second) list.push_back(index + AOffset);
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
  if (AMap == this) return;
  Clear();
  if (!AMap) return;
  for (const auto& [key, list] : *AMap) Add(key, list);
}

}  // namespace Vexaris
