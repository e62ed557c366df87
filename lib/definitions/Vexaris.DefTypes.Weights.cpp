/*
 * Turns the (vertex index, weight) pairs held by a skin's linked joint references into per-vertex
 * data, and rescales, checks and paints those weights. GenerateVertexJoints makes one empty record
 * per mesh vertex and ApplyVertexJointsRelation then copies joints and weights into these records.
 * NormalizeJointVertexWeights rewrites the references themselves, so it has to run before the
 * copying for the records to hold scaled weights. When the mesh has a non-empty vertex index map,
 * the copying, scaling and checking take a pair's index as a key of that map; otherwise it is the
 * vertex number.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

namespace {

// |A - B| <= ATolerance; a tolerance of 0 stands for a relative 1E-12.
bool SameWeight(double A, double B, double ATolerance) {
  // The floor of 1E-12 keeps the tolerance above zero near 0. Both callers compare with 1, where
  // neighbouring single values lie about 6E-8 or more apart, so a tolerance of 0 accepts only a
  // sum of exactly 1.
  if (ATolerance == 0) ATolerance = std::max(1E-12, 1E-12 * std::min(std::fabs(A), std::fabs(B)));
  return std::fabs(A - B) <= ATolerance;
}

// Each addition in double precision, rounded to single like the stored weights.
float AddWeight(float ASum, float AWeight) { return static_cast<float>(static_cast<double>(ASum) + AWeight); }

// How many (index, weight) pairs a reference holds: positions present in both arrays.
std::size_t PairCount(const TJointRefDef& ARef) { return std::min(ARef.Indices.size(), ARef.Weights.size()); }

// Vertex index -> the (reference, position) pairs naming it, references in link order.
using TVertexWeights = std::unordered_map<std::int64_t, std::vector<std::pair<TJointRefDef*, std::size_t>>>;

// Keys are 64-bit so that signed indices and unsigned map keys share one range: index -1 stays -1
// and cannot meet key 4294967295. The pairs hold raw references and positions, valid only while
// FLinkedJoints and the weight arrays keep their elements.
TVertexWeights CollectVertexWeights(const TDefList<TJointRefDef>& ALinked) {
  TVertexWeights result;
  for (const auto& ref : ALinked)
    for (std::size_t n = 0, count = PairCount(*ref); n < count; ++n) result[ref->Indices[n]].emplace_back(ref.get(), n);
  return result;
}

// A texture coordinate times the image size as a pixel index: rounded half to even, kept inside.
int PixelIndex(double AValue, int ASize) {
  // NaN passes through clamp unchanged, and converting it to int is undefined.
  if (std::isnan(AValue)) return 0;
  // With a size of 256, a coordinate of 1.0 arrives as 256 and becomes 255, the last pixel; 0.25
  // gives 64.
  const double rounded = std::nearbyint(std::clamp(AValue, 0.0, static_cast<double>(ASize - 1)));
  return static_cast<int>(rounded);
}

// Floor(AWeight x 255) as a channel increment, within 0..255.
int WeightIncrement(float AWeight) {
  const double value = std::floor(static_cast<double>(AWeight) * 255.0);
  // Written as a negation so that NaN, like zero and negative weights, adds nothing. A weight of
  // 0.5 gives floor(127.5) = 127.
  if (!(value > 0)) return 0;
  return value >= 255 ? 255 : static_cast<int>(value);
}

}  // namespace

TMeshDef* TSkinDef::TargetMesh() const { return dynamic_cast<TMeshDef*>(Target()); }

std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* AMeshDef) const {
  TMeshDef* mesh = AMeshDef;
  if (!mesh) {
    TTransformDef* target = Target();
    // A skin without any target is an error, while a target that is no mesh merely yields nil
    // below.
    if (!target) throw Exception(Format("missing target definition in skin `%s`", {Id}));
    mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) return nullptr;
  }
  const TVertexBuffer* vertices = mesh->VertexSource();
  if (!vertices || !mesh->IndexSource()) return nullptr;
  auto list = std::make_unique<TVertexJointsList>(ControllerOrNil(), vertices->Length());
  // Without positions in the vertex format the records keep their zero Position.
  if (vertices->GetOffset(TVertexFormat::Vertex) >= 0) {
    for (int i = 0; i < list->Count(); ++i) list->GetItemPtr(i)->Position = vertices->Vertices(i);
  }
  return list;
}

// Each reference is resolved through its own controller, not through this skin's. A missing target
// ends the whole pass, and a throw stops it part-way; records filled before either keep their
// joints.
void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const {
  if (!ControllerOrNil() || !AVertices) return;
  const int count = AVertices->Count();
  for (const auto& ref : FLinkedJoints) {
    const TControllerDef* controller = ref->Controller();
    TTransformDef* target = controller ? controller->Target.Get() : nullptr;
    if (!target) {
      const TJointDef* joint = ref->Joint();
      Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s", {joint ? joint->Id : ref->Id});
      return;
    }
    const auto* mesh = dynamic_cast<const TMeshDef*>(target);
    if (!mesh) continue;
    const TVertexIndexMap* map = mesh->VertexIndexMap();
    for (std::size_t n = 0, pairs = PairCount(*ref); n < pairs; ++n) {
      const std::int32_t v = ref->Indices[n];
      const float w = ref->Weights[n];
      if (!map || map->IsEmpty()) {
        // Without a map the index addresses a record directly, so one outside the list raises. The
        // first number in the message is the position n in Indices, not the vertex.
        if (v < 0 || v >= count) {
          throw Exception(Format("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                 {static_cast<int>(n), count}));
        }
        AVertices->GetItemPtr(v)->Add(ref->Joint(), w);
      } else if (v >= 0) {
        const std::vector<std::uint32_t>* targets = map->Find(static_cast<std::uint32_t>(v));
        if (!targets) continue;
        for (std::uint32_t m : *targets)
          if (m < static_cast<std::uint32_t>(count)) AVertices->GetItemPtr(static_cast<int>(m))->Add(ref->Joint(), w);
      }
    }
  }
}

void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance) {
  const TMeshDef* mesh = TargetMesh();
  const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
  if (!vertices || vertices->Length() < 1 || FSkeletons.empty() || FLinkedJoints.empty()) return;

  TVertexWeights weights = CollectVertexWeights(FLinkedJoints);
  // Scales one vertex in place. Vertices are handled one after another, so a failure leaves those
  // already done scaled.
  const auto normalize = [&](std::int64_t AVertex) {
    const auto failed = [AVertex] {
      return Exception(Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d",
                              {AVertex}));
    };
    const auto found = weights.find(AVertex);
    if (found == weights.end()) throw failed();
    auto& pairs = found->second;
    // A vertex carries at most as many joints as TVertexJoints holds.
    if (pairs.size() > static_cast<std::size_t>(TVertexJoints::MaxJoints)) throw failed();
    const auto sum = [&pairs] {
      float total = 0;
      for (const auto& [ref, n] : pairs) total = AddWeight(total, ref->Weights[n]);
      return std::fabs(total);
    };
    const float total = sum();
    if (SameWeight(total, 1, AWeightTolerance)) return;
    // The negated test also catches NaN; an infinite total would turn finite weights into 0.
    if (!(total > 0) || !std::isfinite(total)) throw failed();
    // Weights 0.5, 0.5 and 1 have the total 2 and become 0.25, 0.25 and 0.5.
    for (const auto& [ref, n] : pairs) ref->Weights[n] /= total;
    // Division rounds each weight to single, so the new sum is tested again instead of being
    // assumed to be 1.
    if (!SameWeight(sum(), 1, AWeightTolerance)) throw failed();
  };

  const TVertexIndexMap* map = mesh->VertexIndexMap();
  if (map && !map->IsEmpty()) {
    for (const auto& [key, indices] : *map) normalize(key);
  } else {
    for (int v = 0; v < vertices->Length(); ++v) normalize(v);
  }
}

int TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const {
  try {
    TTransformDef* target = Target();
    if (!target) return 0;
    const auto* mesh = dynamic_cast<const TMeshDef*>(target);
    const TVertexBuffer* vertices = mesh ? mesh->VertexSource() : nullptr;
    if (!vertices || vertices->Length() == 0) return 4;
    if (FSkeletons.empty()) return 5;
    if (FLinkedJoints.empty()) return 6;

    // Summed in the same order and with the same rounding as in NormalizeJointVertexWeights, so
    // both judge identical weights alike.
    std::unordered_map<std::int64_t, float> sums;
    for (const auto& ref : FLinkedJoints)
      for (std::size_t n = 0, count = PairCount(*ref); n < count; ++n) {
        float& sum = sums[ref->Indices[n]];
        sum = AddWeight(sum, ref->Weights[n]);
      }

    int firstError = 0;
    const auto report = [&firstError](std::int64_t AVertex, int ACode, float ASum) {
      if (ACode == 0) return;
      if (firstError == 0) firstError = ACode;
      if (ACode == 1) Log::d("vertex #%d - not attached to any joint (error = %d)", {AVertex, ACode});
      else if (ACode == 2) Log::d("vertex #%d - invalid weight = %n (error = %d)", {AVertex, double(ASum), ACode});
      else Log::d("vertex #%d - unknown error (error = %d)", {AVertex, ACode});
    };
    const auto check = [&](std::int64_t AVertex) {
      const auto found = sums.find(AVertex);
      // A vertex that no pair names counts as sum 0 and is reported with code 2, not 1.
      const float sum = found == sums.end() ? 0.0f : std::fabs(found->second);
      report(AVertex, SameWeight(sum, 1, AWeightTolerance) ? 0 : 2, sum);
    };

    const int count = vertices->Length();
    const TVertexIndexMap* map = mesh->VertexIndexMap();
    if (map && !map->IsEmpty()) {
      // Code 1 arises only with a map, for vertices that no entry lists. Keys are checked first,
      // so a bad sum found there decides the returned code.
      std::vector<bool> attached(static_cast<std::size_t>(count), false);
      for (const auto& [key, indices] : *map) {
        // Indices outside the vertex source flag nothing.
        for (std::uint32_t m : indices)
          if (m < static_cast<std::uint32_t>(count)) attached[m] = true;
        check(key);
      }
      for (int v = 0; v < count; ++v)
        if (!attached[static_cast<std::size_t>(v)]) report(v, 1, 0);
    } else {
      for (int v = 0; v < count; ++v) check(v);
    }
    return firstError;
  } catch (const std::exception& e) {
    Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s", {e.what()});
    return -1;
  }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const {
  if (!AJointRef || !ABitmap) return;
  const TMeshDef* mesh = TargetMesh();
  if (!mesh) return;
  // Cleared before the texture coordinates are looked for, so a mesh without them still gives a
  // black image.
  ABitmap->Clear(0xFF000000);
  const TVertexBuffer* vertices = mesh->VertexSource();
  if (!vertices || vertices->GetOffset(TVertexFormat::TexCoord0) < 0) return;
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::ReadWrite, data)) return;
  TryFinally(
      [&] {
        for (std::size_t n = 0, pairs = PairCount(*AJointRef); n < pairs; ++n) {
          const std::int32_t v = AJointRef->Indices[n];
          if (v < 0 || v >= vertices->Length()) continue;
          const TPointF uv = vertices->TexCoord0(v);
          const int x = PixelIndex(static_cast<double>(uv.X) * data.Width, data.Width);
          const int y = PixelIndex(static_cast<double>(uv.Y) * data.Height, data.Height);
          // The pixel is read back so that vertices sharing it add up: two weights of 0.5 give 127
          // + 127 = 254.
          TAlphaColorRec pixel(data.GetPixel(x, y));
          // Saturates: many weights on one pixel stay at full red instead of wrapping to dark.
          pixel.R = static_cast<std::uint8_t>(std::min(255, pixel.R + WeightIncrement(AJointRef->Weights[n])));
          data.SetPixel(x, y, pixel.Color());
        }
      },
      [&] { ABitmap->Unmap(data); });
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, int ASize) const {
  static constexpr int Sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
  const int size = std::find(std::begin(Sizes), std::end(Sizes), ASize) != std::end(Sizes) ? ASize : 256;
  // One bitmap serves all references, which works because DrawJointWeights clears it before
  // painting each one.
  TBitmap bitmap(size, size);
  for (const auto& ref : FLinkedJoints) {
    // The Id comes from the document: only its file-name part names a file, inside APath.
    const std::string fileName = ConfinedFileName(APath, ref->Id + ".jpg", false);
    DrawJointWeights(ref.get(), &bitmap);
    bitmap.SaveToFile(fileName);
  }
}

}  // namespace Vexaris
