// The vertex cache: source lists in, de-duplicated vertices and index triples out.
#include <algorithm>
#include <cmath>
#include <exception>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

[[noreturn]] void RaiseRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

// A longer span passes, and the callers then read just its first ACount values.
void Need(std::span<const float> ASource, std::size_t ACount) {
  if (ASource.size() < ACount) RaiseRange();
}

TPoint3D PointOf(std::span<const float> ASource) {
  Need(ASource, 3);
  return TPoint3D::Create(ASource[0], ASource[1], ASource[2]);
}


// Replaces the list. A tail shorter than three floats is dropped: 7 floats give two points, since
// at i = 6 the test 8 < 7 fails. Writing the test as i + 2 also keeps an empty span from wrapping
// below zero.
void SetPoints(std::vector<TPoint3D>& AList, std::span<const float> ASource) {
  AList.clear();
  AList.reserve(ASource.size() / 3);
  for (std::size_t i = 0; i + 2 < ASource.size(); i += 3) AList.push_back(TPoint3D::Create(ASource[i], ASource[i + 1], ASource[i + 2]));
}

}  // namespace

TVertexCache::TVertexCache(std::uint32_t ADefaultCapacity) : FDefaultCapacity(ADefaultCapacity) {
  // The 38 source lists are sized when they take their first entry (ReserveSource): reserved
  // here, the texture and colour sets a mesh does not use held 320 bytes per vertex of capacity.
  FIndexMap.Reserve(ADefaultCapacity);
  FVertexMap.reserve(ADefaultCapacity);
  // The table must stay at most half full, so it gets two slots per expected vertex, rounded up to
  // a power of two: a capacity of 100 asks for 200 and gets 256. With capacity 0 it stays empty
  // until AddUniqueVertex first grows it.
  if (ADefaultCapacity) GrowVertexSlots(2 * std::size_t(ADefaultCapacity));
  FVertices.reserve(ADefaultCapacity);
  FIndices.reserve(ADefaultCapacity);
  FPointIndices.reserve(ADefaultCapacity);
}

TVertexCache::~TVertexCache() { FDestroyed = true; }

// Empties the sources and the lookup maps but leaves FVertices and FIndices as they are;
// ClearVirtualData does the reverse and keeps the sources.
void TVertexCache::ClearBuffers() {
  NormalsAvailable = TangentsAvailable = BinormalsAvailable = TexCoordsAvailable = TexCoordsST = false;
  FPositionSource.clear();
  FNormalSource.clear();
  FBiNormalSource.clear();
  FTangentSource.clear();
  for (auto& list : FTextureSource) list.clear();
  for (auto& list : FColorSource) list.clear();
  ClearMaps();
}

void TVertexCache::ClearAll() {
  ClearBuffers();
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::ClearMaps() {
  FIndexMap.Clear();
  FVertexMap.clear();
  // Slots are reset in place, so the table keeps its size for the next mesh. They hold indices
  // into the vertex list and must go whenever that list is started anew. A default slot has to
  // have a negative Index, which is what the probe loops take as empty.
  std::fill(FVertexSlots.begin(), FVertexSlots.end(), TVertexSlot());
  // Goes together with the fill: the growth test in AddUniqueVertex reads this count, not the
  // slots.
  FVertexSlotsUsed = 0;
}

void TVertexCache::ClearVirtualData() {
  ClearMaps();
  NormalsAvailable = TangentsAvailable = BinormalsAvailable = TexCoordsAvailable = TexCoordsST = false;
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) {}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*) { return nullptr; }

// AMaterial merely decides whether there is a result; the reference returned is the mesh's own.
TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
  return AMesh && AMaterial ? AMesh->Material() : nullptr;
}

// The returned position in the list is the number a TVertexID must carry to pick this entry in
// FillVertex.
template <class T>
int TVertexCache::Append(std::vector<T>& AList, const T& AValue) {
  ReserveSource(AList);
  AList.push_back(AValue);
  return int(AList.size() - 1);
}

int TVertexCache::AddPositionSource(std::span<const float> ASource) { return Append(FPositionSource, PointOf(ASource)); }
int TVertexCache::AddPositionSource(const TPoint3D& ASource) { return Append(FPositionSource, ASource); }
int TVertexCache::AddNormalSource(std::span<const float> ASource) { return Append(FNormalSource, PointOf(ASource)); }
int TVertexCache::AddNormalSource(const TPoint3D& ASource) { return Append(FNormalSource, ASource); }
int TVertexCache::AddBinormalSource(std::span<const float> ASource) { return Append(FBiNormalSource, PointOf(ASource)); }
int TVertexCache::AddBinormalSource(const TPoint3D& ASource) { return Append(FBiNormalSource, ASource); }
int TVertexCache::AddTangentSource(std::span<const float> ASource) { return Append(FTangentSource, PointOf(ASource)); }
int TVertexCache::AddTangentSource(const TPoint3D& ASource) { return Append(FTangentSource, ASource); }

// Returns the index of the last tangent added, or -1 for an empty span, which adds nothing.
int TVertexCache::AddTangentSource(std::span<const TVector3D> ASource) {
  int result = -1;
  for (const TVector3D& v : ASource) result = Append(FTangentSource, TPoint3D::Create(v.X, v.Y, v.Z));
  return result;
}

int TVertexCache::AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV) {
  Need(ASource, 2);
  return AddTextureSource(AIndex, TPointF(ASource[0], ASource[1]), AConvertToUV);
}

int TVertexCache::AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV) {
  std::vector<TPointF>* list = GetTextureSourceArray(AIndex);
  if (!list) RaiseRange();
  // The conversion mirrors the second coordinate: 0.25 is stored as 0.75. It happens on the way
  // in, so vertices built later take the stored value unchanged.
  return Append(*list, TPointF(ASource.X, AConvertToUV ? 1.0f - ASource.Y : ASource.Y));
}

int TVertexCache::AddColorSource(int AIndex, std::span<const float> ASource) {
  Need(ASource, 4);
  return AddColorSource(AIndex, TAlphaColorF::Create(ASource[0], ASource[1], ASource[2], ASource[3]));
}

int TVertexCache::AddColorSource(int AIndex, const TAlphaColorF& ASource) {
  std::vector<TAlphaColorF>* list = GetColorSourceArray(AIndex);
  if (!list) RaiseRange();
  return Append(*list, ASource);
}

// Null marks a set number outside 0 to MaxTextureSets - 1; the adding and setting methods turn it
// into a range error.
std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int AIndex) {
  return AIndex >= 0 && AIndex < MaxTextureSets ? &FTextureSource[std::size_t(AIndex)] : nullptr;
}

std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int AIndex) {
  return AIndex >= 0 && AIndex < MaxColorSets ? &FColorSource[std::size_t(AIndex)] : nullptr;
}

void TVertexCache::SetPositionSource(std::span<const float> ASource) { SetPoints(FPositionSource, ASource); }
void TVertexCache::SetNormalSource(std::span<const float> ASource) { SetPoints(FNormalSource, ASource); }
void TVertexCache::SetBiNormalSource(std::span<const float> ASource) { SetPoints(FBiNormalSource, ASource); }
void TVertexCache::SetTangentSource(std::span<const float> ASource) { SetPoints(FTangentSource, ASource); }

// Treats the normals as row vectors times the upper 3x3 part of the matrix, so a translation has
// no effect on them. Sums run in double and are narrowed once per component.
void TVertexCache::SetNormalSource(std::span<const float> ASource, const TMatrix3D& ATransform) {
  SetPoints(FNormalSource, ASource);
  for (TPoint3D& n : FNormalSource) {
    const TPoint3D d = TPoint3D::Create(
        float(double(n.X) * ATransform.m11 + double(n.Y) * ATransform.m21 + double(n.Z) * ATransform.m31),
        float(double(n.X) * ATransform.m12 + double(n.Y) * ATransform.m22 + double(n.Z) * ATransform.m32),
        float(double(n.X) * ATransform.m13 + double(n.Y) * ATransform.m23 + double(n.Z) * ATransform.m33));
    // The matrix may scale, so the length is brought back after the transform.
    n = d.Normalize();
  }
}

void TVertexCache::SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV, int AStride) {
  std::vector<TPointF>* list = GetTextureSourceArray(AIndex);
  // A stride below 1 is refused, as 0 would read the same pair over and over.
  if (!list || AStride < 1) RaiseRange();
  list->clear();
  // Entries whose pair would lie past the array's end are not read.
  const std::size_t count = ASource.size() / 2;
  for (std::size_t a = 0; a < count; ++a) {
    // The stride counts floats from one pair to the next. With 12 floats and a stride of 3 the
    // pairs start at 0, 3, 6 and 9; the next would start at 12, so the loop ends with four pairs
    // although count is 6.
    const std::size_t at = std::size_t(AStride) * a;
    if (at + 1 >= ASource.size()) break;
    const float v = ASource[at + 1];
    list->push_back(TPointF(ASource[at], AConvertToUV ? 1.0f - v : v));
  }
}

void TVertexCache::SetColorSource(int AIndex, std::span<const float> ASource) {
  std::vector<TAlphaColorF>* list = GetColorSourceArray(AIndex);
  if (!list) RaiseRange();
  list->clear();
  for (std::size_t i = 0; i + 3 < ASource.size(); i += 4)
    list->push_back(TAlphaColorF::Create(ASource[i], ASource[i + 1], ASource[i + 2], ASource[i + 3]));
}

TVertexData TVertexCache::GetVertex(const TVertexID& AVertex) const {
  TVertexData v;
  FillVertex(AVertex, v);
  return v;
}

// Turns source indices into a full vertex. Missing data is handled by kind: a bad position throws,
// an absent normal, tangent or texture list sets a Calc flag, and an absent binormal is left zero
// without one. The flags take part in Equals and in the canonical record, so a flagged vertex does
// not merge with an unflagged one.
void TVertexCache::FillVertex(const TVertexID& AVertex, TVertexData& v) const {
  const int positions = int(FPositionSource.size());
  if (AVertex.Position < 0 || AVertex.Position >= positions)
    throw Exception(Format("invalid index for vertex position coordinate: %d < %d", {AVertex.Position, positions}));
  // Every field is set, and the lists keep their memory for the next vertex.
  v.Flags = TVertexDataFlags();
  v.Position = FPositionSource[std::size_t(AVertex.Position)];
  v.SmoothGroup = AVertex.SmoothGroup;
  // The upper limit keeps k inside FTextureSource; a negative count falls into the branch below
  // that sets the flag.
  const int textures = std::min<int>(AVertex.Textures.Count, MaxTextureSets);
  v.TexCoords.clear();
  if (textures < 1) {
    v.Flags.Include(TVertexDataFlag::CalcTexCoords);
  } else {
    // The list was just cleared, so resize makes new elements, and a set whose index is out of
    // range keeps that initial value instead of the previous vertex's coordinate.
    v.TexCoords.resize(std::size_t(textures));
    for (int k = 0; k < textures; ++k) {
      const std::int32_t index = AVertex.Textures.Indices[k];
      const auto& list = FTextureSource[std::size_t(k)];
      if (index >= 0 && std::size_t(index) < list.size()) v.TexCoords[std::size_t(k)] = list[std::size_t(index)];
    }
  }
  v.Normal = TPoint3D::Create(0, 0, 0);
  // Unlike binormals and tangents, a normal index past the end of its list does not throw; it
  // counts as absent.
  if (AVertex.Normal < 0 || std::size_t(AVertex.Normal) >= FNormalSource.size()) v.Flags.Include(TVertexDataFlag::CalcNormals);
  else v.Normal = FNormalSource[std::size_t(AVertex.Normal)];
  v.Binormal = TPoint3D::Create(0, 0, 0);
  // An empty list means the mesh has no binormals, so the index is ignored. Once the list has
  // entries, an index past its end is an error.
  if (AVertex.Binormal >= 0 && !FBiNormalSource.empty()) {
    if (std::size_t(AVertex.Binormal) >= FBiNormalSource.size()) RaiseRange();
    v.Binormal = FBiNormalSource[std::size_t(AVertex.Binormal)];
  }
  v.Tangent = TPoint3D::Create(0, 0, 0);
  if (AVertex.Tangent < 0 || FTangentSource.empty()) {
    v.Flags.Include(TVertexDataFlag::CalcTangents);
  } else {
    if (std::size_t(AVertex.Tangent) >= FTangentSource.size()) RaiseRange();
    v.Tangent = FTangentSource[std::size_t(AVertex.Tangent)];
  }
  const int colors = std::max(0, std::min<int>(AVertex.Colors.Count, MaxColorSets));
  // A colour set whose index is out of range keeps this default. Assigning overwrites all
  // elements, so nothing remains from the vertex built here before.
  v.Colors.assign(std::size_t(colors), TAlphaColorF::Create(0, 0, 0, 1));
  for (int k = 0; k < colors; ++k) {
    const std::int32_t index = AVertex.Colors.Indices[k];
    const auto& list = FColorSource[std::size_t(k)];
    if (index >= 0 && std::size_t(index) < list.size()) v.Colors[std::size_t(k)] = list[std::size_t(index)];
  }
}

namespace {

// AMask must be the table size minus one, with the size a power of two. The product's upper half
// is used because its bits depend on more of the hash than the low ones do.
std::size_t SlotOf(std::uint32_t AHash, std::size_t AMask) {
  return std::size_t((std::uint64_t(AHash) * 0x9E3779B97F4A7C15ull) >> 32) & AMask;
}

// A multiply-xor hash of the canonical record in two independent lanes. Equal vertices have
// equal records, so it groups them as the record's CRC does, at a fraction of the cost.
std::uint32_t RecordHash(const TVertexRecord& ARecord) {
  // Words 0 and 1 go to the first lane, 2 and 3 to the second, 4 and 5 to the first again. Two
  // words are read per step, so the record's length must be even.
  std::uint64_t lanes[2] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full};
  for (std::size_t i = 0; i < ARecord.size(); i += 2) {
    std::uint64_t& h = lanes[(i / 2) & 1];
    h = (h ^ (std::uint64_t(ARecord[i]) | std::uint64_t(ARecord[i + 1]) << 32)) * 0xFF51AFD7ED558CCDull;
    // A multiplication carries upwards only, so the high half is folded down for the next round to
    // spread it.
    h ^= h >> 32;
  }
  // The second lane is multiplied first, so that two lanes with equal contents do not cancel out
  // in the xor.
  std::uint64_t h = lanes[0] ^ (lanes[1] * 0xC4CEB9FE1A85EC53ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return std::uint32_t(h >> 32);
}

}  // namespace

// Doubles the table, or goes further until AMinimum fits. Starting at 64 and doubling keeps the
// size a power of two, as the masks require.
void TVertexCache::GrowVertexSlots(std::size_t AMinimum) {
  std::size_t size = std::max<std::size_t>(64, FVertexSlots.size() * 2);
  while (size < AMinimum) size *= 2;
  std::vector<TVertexSlot> old = std::move(FVertexSlots);
  FVertexSlots.assign(size, TVertexSlot());
  // Also covers the first call, when old has no slots and the search below would have nothing to
  // read.
  if (FVertexSlotsUsed == 0) return;
  // Walked from an empty slot on, every probe run is met in its order, so entries of one hash
  // keep the order in which they came (the first equal one still wins).
  const std::size_t n = old.size();
  // A run may wrap around the end, say over slots 62, 63 and 0; a walk from 0 would reinsert its
  // last entry first. The search ends because the table is never more than half full.
  std::size_t start = 0;
  while (old[start].Index >= 0) ++start;
  const std::size_t mask = size - 1;
  for (std::size_t k = 1; k <= n; ++k) {
    const TVertexSlot& s = old[(start + k) % n];
    if (s.Index < 0) continue;
    // The stored hash is enough to place the entry again, so no vertex is read. Entries are
    // already distinct, so they need no comparison either.
    std::size_t i = SlotOf(s.Hash, mask);
    while (FVertexSlots[i].Index >= 0) i = (i + 1) & mask;
    FVertexSlots[i] = s;
  }
}

// Overwrites the shared FRecord, so two corners cannot be built at once on one cache. The corner's
// lists are reused from triangle to triangle, which saves allocations.
void TVertexCache::BuildCorner(const TVertexID& AVertex, TBuiltCorner& ACorner) {
  FillVertex(AVertex, ACorner.Vertex);
  CanonicalVertexRecord(ACorner.Vertex, FRecord);
  ACorner.Hash = RecordHash(FRecord);
}

// The table is far larger than the caches and a hash lands anywhere in it: asking for the three
// slots of a triangle at once lets their misses overlap instead of coming one after another.
void TVertexCache::PrefetchSlot(std::uint32_t AHash) const {
  // An empty table has no valid mask. The prefetch is just a hint: if the table grows before the
  // lookup, the result is the same.
  if (!FVertexSlots.empty()) __builtin_prefetch(&FVertexSlots[SlotOf(AHash, FVertexSlots.size() - 1)]);
}

// Returns the index of an equal vertex in AVertices, or appends the corner and returns its new
// index. The slots refer to positions in that list, so calls between two clearings of the maps
// should pass the same one.
std::uint32_t TVertexCache::AddUniqueVertex(const TBuiltCorner& ACorner, std::vector<TVertexData>& AVertices) {
  const std::uint32_t hash = ACorner.Hash;
  // Keeps half the slots free, so each probe meets an empty one. With 64 slots the 33rd vertex
  // triggers growth, as 2 * 33 exceeds 64. This must come before the mask is taken, since growing
  // changes the size.
  if (2 * (FVertexSlotsUsed + 1) > FVertexSlots.size()) GrowVertexSlots(0);
  const std::size_t mask = FVertexSlots.size() - 1;
  std::size_t i = SlotOf(hash, mask);
  // A hash match alone merges nothing: the vertices must also be equal.
  for (; FVertexSlots[i].Index >= 0; i = (i + 1) & mask) {
    const std::int32_t index = FVertexSlots[i].Index;
    // The cheap hash test comes first. Equals is still needed: the canonical record covers two
    // texture and two colour sets, so vertices that differ in a third set share a hash.
    if (FVertexSlots[i].Hash == hash && std::size_t(index) < AVertices.size() &&
        AVertices[std::size_t(index)].Equals(ACorner.Vertex))
      return std::uint32_t(index);
  }
  AVertices.push_back(ACorner.Vertex);
  const auto index = std::uint32_t(AVertices.size() - 1);
  // The probe stopped at the first empty slot of the run, so an equal vertex met later finds this
  // entry before any gap.
  FVertexSlots[i] = TVertexSlot{hash, std::int32_t(index)};
  ++FVertexSlotsUsed;
  return index;
}

// Builds all three corners first and adds them afterwards, so that the slot prefetches have time
// to work.
void TVertexCache::AddBuiltTriangle(const TVertexID& A, const TVertexID& B, const TVertexID& C,
                                    std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices) {
  const TVertexID* corners[3] = {&A, &B, &C};
  // Corners before a bad one are still added, as when each was added as soon as it was built.
  int built = 0;
  std::exception_ptr failure;
  try {
    for (; built < 3; ++built) {
      BuildCorner(*corners[built], FCorners[std::size_t(built)]);
      PrefetchSlot(FCorners[std::size_t(built)].Hash);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  TTriangleIndex triangle;
  for (int c = 0; c < built; ++c) {
    triangle[std::size_t(c)] = AddUniqueVertex(FCorners[std::size_t(c)], AVertices);
    // Records which vertices came from a source position; one position gets several when its
    // corners differ in normal or texture, for example.
    FIndexMap.AddIndex(std::uint32_t(corners[c]->Position), triangle[std::size_t(c)]);
  }
  // Thrown late on purpose. If the second corner is bad, the first has its vertex and map entry by
  // now, but no triangle is stored.
  if (failure) std::rethrow_exception(failure);
  AIndices.push_back(triangle);
}

// CW keeps the cyclic order of the corners (1, 2, 0 is 0, 1, 2 rotated), and the other order
// reverses it (0, 2, 1). The offset is not used for storing, just advanced by three.
int TVertexCache::AddTriangle(int AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder) {
  if (AVertexOrder == TVertexOrder::CW) AddBuiltTriangle(ATriangle[1], ATriangle[2], ATriangle[0], AVertices, AIndices);
  else AddBuiltTriangle(ATriangle[0], ATriangle[2], ATriangle[1], AVertices, AIndices);
  return AIndexOffset + 3;
}

int TVertexCache::AddPolygon(int AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                             std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder) {
  const std::size_t n = APolygon.size();
  if (n < 3) return AIndexOffset;
  // A fan around corner 0. A CW quad gives 1, 2, 0 and 2, 3, 0, and the offset grows by 3 * (4 -
  // 2) = 6. Fewer than three corners add nothing.
  for (std::size_t j = 1; j + 1 < n; ++j) {
    if (AVertexOrder == TVertexOrder::CW) AddBuiltTriangle(APolygon[j], APolygon[j + 1], APolygon[0], AVertices, AIndices);
    else AddBuiltTriangle(APolygon[0], APolygon[j + 1], APolygon[j], AVertices, AIndices);
  }
  return AIndexOffset + 3 * int(n - 2);
}

// Adds one vertex per position from AIndexOffset on, without merging equal ones and without
// touching the maps. Returns the index of the last vertex added, or 0 if there was none.
int TVertexCache::AddPoints(int AIndexOffset, std::vector<TVertexData>& AVertices, std::vector<std::uint32_t>& AIndices) {
  TVertexData v;
  v.TexCoords.resize(1);
  v.Colors.resize(1);
  int result = 0;
  for (std::size_t p = std::size_t(std::max(AIndexOffset, 0)); p < FPositionSource.size(); ++p) {
    // Points share one index across the lists, so normals, texture set 0 and colour set 0 must
    // reach as far as the positions. Points added before a gap stay in the output.
    if (p >= FNormalSource.size() || p >= FTextureSource[0].size() || p >= FColorSource[0].size()) RaiseRange();
    v.Position = FPositionSource[p];
    v.Normal = FNormalSource[p];
    v.TexCoords[0] = FTextureSource[0][p];
    v.Colors[0] = FColorSource[0][p];
    AVertices.push_back(v);
    result = int(AVertices.size() - 1);
    AIndices.push_back(std::uint32_t(result));
  }
  return result;
}

}  // namespace Vexaris
