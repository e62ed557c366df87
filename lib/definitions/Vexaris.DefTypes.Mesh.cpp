// Mesh definition storage: buffers, formats, index map, material, box and the static GPU copy.
#include <algorithm>
#include <cmath>

#include "context/Vexaris.Context.Buffers.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Threads.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {

namespace {

// A packed channel: out-of-range values clamp instead of wrapping around.
std::uint32_t ColorChannel(float AValue) {
  // The product is taken in double and rounded to the nearest integer, ties to even in the default
  // rounding mode, so 0.5 gives 127.5 and then 128.
  const double scaled = std::nearbyint(double(AValue) * 255.0);
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0
  // along with negatives.
  if (!(scaled > 0)) return 0;
  // The upper clamp comes before the cast because converting a double that doesn't fit the integer
  // type is undefined.
  return scaled >= 255 ? 255u : static_cast<std::uint32_t>(scaled);
}

TAlphaColor ToAlphaColor(const TAlphaColorF& AColor) {
  // Packs alpha in the top byte, then red, green and blue: opaque pure red becomes 0xFFFF0000.
  return (ColorChannel(AColor.A) << 24) | (ColorChannel(AColor.R) << 16) | (ColorChannel(AColor.G) << 8) |
         ColorChannel(AColor.B);
}

void CheckRange(std::size_t ALength, int AIndex, int ACount) {
  // Negative values are rejected before the casts, which would turn them into huge sizes. With a
  // length of 10, index 8 and count 3 reach 11 and throw, while index 10 with count 0 passes.
  if (AIndex < 0 || ACount < 0 || std::size_t(AIndex) + std::size_t(ACount) > ALength)
    throw EArgumentOutOfRangeException("Argument out of range");
}

// These three helpers add the set number to the first enumerator, so they rely on the sets of each
// kind having consecutive values. Callers keep ASet within 0 to 3.
constexpr TVertexFormat TexCoordFormat(int ASet) { return TVertexFormat(int(TVertexFormat::TexCoord0) + ASet); }
constexpr TVertexFormat ColorFormat(int ASet) { return TVertexFormat(int(TVertexFormat::Color0) + ASet); }
constexpr TVertexFormat ColorFFormat(int ASet) { return TVertexFormat(int(TVertexFormat::ColorF0) + ASet); }

}  // namespace

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner),
      FVertexIndexMap(std::make_unique<TVertexIndexMap>()),
      FInstances(std::make_unique<TDefList<TMeshInstanceDef>>()) {}

TCustomMeshDef::~TCustomMeshDef() {
  // A queued upload must never run against a freed definition.
  TThread::RemoveQueuedEvents(this);
  // Unlinking comes first: it drops borrowed buffer pointers and restores the ownership flags, so
  // the two Free calls below delete only buffers this mesh owns.
  UnlinkMeshBuffer();
  FBufferObject.reset();
  FMaterial.reset();
  FInstances.reset();
  FreeIndexSource();
  FreeVertexSource();
}

void TCustomMeshDef::FreeVertexSource() {
  if (FOwnsVertexSource) delete FVertexSource;
  FVertexSource = nullptr;
  // With no buffer held, ownership returns to the default, so whatever TakeVertexSource stores
  // next will be deleted by this mesh. LinkMeshBuffer has to clear the flag again afterwards.
  FOwnsVertexSource = true;
}

void TCustomMeshDef::FreeIndexSource() {
  if (FOwnsIndexSource) delete FIndexSource;
  FIndexSource = nullptr;
  FOwnsIndexSource = true;
}

void TCustomMeshDef::TakeVertexSource(std::unique_ptr<TVertexBuffer> ABuffer) {
  FreeVertexSource();
  // The raw pointer takes over from the unique_ptr here. FreeVertexSource has just set the owning
  // flag, so the buffer has exactly one owner.
  FVertexSource = ABuffer.release();
}

void TCustomMeshDef::TakeIndexSource(std::unique_ptr<TIndexBuffer> ABuffer) {
  FreeIndexSource();
  FIndexSource = ABuffer.release();
}

void TCustomMeshDef::SetMaterial(TMaterialRefDef* AValue) {
  // Resetting to the pointer already held would delete the object and keep a dangling pointer to
  // it. For any other value the mesh takes ownership.
  if (AValue == FMaterial.get()) return;
  FMaterial.reset(AValue);
}

void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial) {
  if (!AMaterial) return;
  if (!FMaterial) FMaterial = std::make_unique<TMaterialRefDef>();
  FMaterial->Id = AMaterial->Id;
  FMaterial->Reference = AMaterial;
}

// Derives the format from one sample vertex. Position, normal, binormal and tangent are always
// included; a vertex with two texture coordinates and one color adds TexCoord0, TexCoord1 and
// ColorF0. Sets beyond the fourth are ignored.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex) {
  if (!AVertex) return;
  TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  const int textures = int(std::min<std::size_t>(AVertex->TexCoords.size(), 4));
  for (int i = 0; i < textures; ++i) format.Include(TexCoordFormat(i));
  const int colors = int(std::min<std::size_t>(AVertex->Colors.size(), 4));
  for (int i = 0; i < colors; ++i) format.Include(ColorFFormat(i));
  FVertexFormat = format;
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat) {
  FVertexFormat = AFormat;
  TakeVertexSource(std::make_unique<TVertexBuffer>(AFormat, 0));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
  FIndexFormat = AFormat;
  TakeIndexSource(std::make_unique<TIndexBuffer>(0, AFormat));
}

// The new buffer is constructed before TakeVertexSource frees the old one, so passing the mesh's
// current buffer works. Null yields an empty buffer in the current format.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices) {
  TakeVertexSource(AVertices ? std::make_unique<TVertexBuffer>(*AVertices)
                             : std::make_unique<TVertexBuffer>(FVertexFormat, 0));
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices) {
  TakeIndexSource(AIndices ? std::make_unique<TIndexBuffer>(*AIndices) : std::make_unique<TIndexBuffer>(0, FIndexFormat));
}

// Copies ACount vertices starting at AIndex into the buffer from position AStart. Callers must
// have checked the source range, created the buffer and given it room for AStart + ACount
// vertices.
void TCustomMeshDef::WriteVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount, int AStart) {
  TVertexBuffer& buffer = *FVertexSource;
  // The buffer's own format decides what is written, not FVertexFormat, because AppendVertices may
  // have just changed the latter while keeping an existing buffer.
  const TVertexFormats format = buffer.Format();
  const bool positions = format.Contains(TVertexFormat::Vertex);
  const bool normals = format.Contains(TVertexFormat::Normal);
  const bool binormals = format.Contains(TVertexFormat::BiNormal);
  const bool tangents = format.Contains(TVertexFormat::Tangent);
  bool textures[4], colors[4];
  for (int k = 0; k < 4; ++k) {
    textures[k] = format.Contains(TexCoordFormat(k));
    // Either color layout enables the channel, since both are written through SetColor with a
    // packed color.
    colors[k] = format.Contains(ColorFormat(k)) || format.Contains(ColorFFormat(k));
  }
  for (int i = 0; i < ACount; ++i) {
    const TVertexData& v = AVertices[std::size_t(AIndex + i)];
    const int at = AStart + i;
    if (positions) buffer.SetVertices(at, v.Position);
    if (normals) buffer.SetNormals(at, v.Normal);
    if (binormals) buffer.SetBiNormals(at, v.Binormal);
    if (tangents) buffer.SetTangents(at, v.Tangent);
    // Counted per vertex, because the format came from a single sample and other vertices may
    // carry fewer sets. Sets a vertex lacks are not written.
    const int texCount = int(std::min<std::size_t>(v.TexCoords.size(), 4));
    for (int k = 0; k < texCount; ++k)
      if (textures[k]) buffer.SetTexCoord(k, at, v.TexCoords[std::size_t(k)]);
    const int colorCount = int(std::min<std::size_t>(v.Colors.size(), 4));
    for (int k = 0; k < colorCount; ++k)
      if (colors[k]) buffer.SetColor(k, at, ToAlphaColor(v.Colors[std::size_t(k)]));
  }
}

void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount) {
  // The range is checked before the old buffer is freed, so a bad range throws with the existing
  // vertices intact. An empty span skips the check and leaves the mesh without a vertex buffer.
  if (!AVertices.empty()) CheckRange(AVertices.size(), AIndex, ACount);
  FreeVertexSource();
  if (AVertices.empty()) return;
  SetVertexFormatByVertexData(&AVertices[0]);
  TakeVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, ACount));
  WriteVertices(AVertices, AIndex, ACount, 0);
}

void TCustomMeshDef::AppendVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount) {
  if (AVertices.empty()) return;
  CheckRange(AVertices.size(), AIndex, ACount);
  SetVertexFormatByVertexData(&AVertices[0]);
  int start = 0;
  if (FVertexSource) {
    // The old length is read before growing because it is where the new vertices begin: 100
    // existing plus 20 new gives length 120, written at 100 to 119.
    start = FVertexSource->Length();
    FVertexSource->SetLength(start + ACount);
  } else {
    TakeVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, ACount));
  }
  WriteVertices(AVertices, AIndex, ACount, start);
}

void TCustomMeshDef::AddIndices(std::span<const std::uint32_t> AIndices, int AIndex, int ACount, int AOffset) {
  CheckRange(AIndices.size(), AIndex, ACount);
  FreeIndexSource();
  // Starting from an empty buffer makes the append below begin at position 0, which turns it into
  // a replacement.
  TakeIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  AppendIndices(AIndices, AIndex, ACount, AOffset);
}

void TCustomMeshDef::AddIndices(std::span<const TTriangleIndex> ATriangles, int AIndex, int ACount, int AOffset) {
  CheckRange(ATriangles.size(), AIndex, ACount);
  TakeIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  AppendIndices(ATriangles, AIndex, ACount, AOffset);
}

// AOffset is subtracted from each index, so 105 with offset 100 is stored as 5. The subtraction is
// unsigned and wraps, which lets a negative offset raise the indices instead.
void TCustomMeshDef::AppendIndices(std::span<const std::uint32_t> AIndices, int AIndex, int ACount, int AOffset) {
  CheckRange(AIndices.size(), AIndex, ACount);
  if (!FIndexSource) TakeIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  const int start = FIndexSource->Length();
  FIndexSource->SetLength(start + ACount);
  for (int k = 0; k < ACount; ++k)
    FIndexSource->SetIndices(start + k, int(AIndices[std::size_t(AIndex + k)] - std::uint32_t(AOffset)));
}

void TCustomMeshDef::AppendIndices(std::span<const TTriangleIndex> ATriangles, int AIndex, int ACount, int AOffset) {
  CheckRange(ATriangles.size(), AIndex, ACount);
  if (!FIndexSource) TakeIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  const int start = FIndexSource->Length();
  // AIndex and ACount count triangles, while the buffer counts single indices. With start 6,
  // corner 2 of the second triangle lands at 6 + 3 + 2 = 11.
  FIndexSource->SetLength(start + 3 * ACount);
  for (int t = 0; t < ACount; ++t)
    for (int c = 0; c < 3; ++c)
      FIndexSource->SetIndices(start + 3 * t + c,
                               int(ATriangles[std::size_t(AIndex + t)][std::size_t(c)] - std::uint32_t(AOffset)));
}

// Returns the stored positions without applying Transform, unlike GetBoundingBox.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const {
  std::vector<TPoint3D> result;
  if (!FVertexSource || FVertexSource->Length() == 0) return result;
  result.reserve(std::size_t(FVertexSource->Length()));
  for (int i = 0; i < FVertexSource->Length(); ++i) result.push_back(FVertexSource->Vertices(i));
  return result;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* AMap, int AOffset) {
  if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  // A zero offset replaces the whole map, while any other offset merges into what is already
  // there.
  if (AOffset == 0) {
    FVertexIndexMap->Assign(AMap);
    return;
  }
  AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap* AMap, int AOffset) {
  if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  // Merging the map into itself would modify it while the loop is iterating over it.
  if (!AMap || AMap == FVertexIndexMap.get()) return;
  for (const auto& [key, list] : *AMap) FVertexIndexMap->MergeIndices(key, list, std::uint32_t(AOffset));
}

// Points are multiplied from the left, as in GetBoundingBox, so AMatrix takes effect after the
// existing transform.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) { Transform = Transform * AMatrix; }

void TCustomMeshDef::BoundingBoxChanged() {
  FBoundingBoxUpdateNeeded = true;
  GetBoundingBox();
}

// Returns the cached box until BoundingBoxChanged raises the flag, then rescans the vertices. Each
// vertex is transformed before comparison, so the box is aligned to the axes of the transformed
// space.
TBoundingBox TCustomMeshDef::GetBoundingBox() {
  if (!FBoundingBoxUpdateNeeded) return FBoundingBox;
  FBoundingBoxUpdateNeeded = false;
  if (!FVertexSource || FVertexSource->Length() == 0 || !FVertexSource->Format().Contains(TVertexFormat::Vertex)) {
    FBoundingBox = TBoundingBox{};
    return FBoundingBox;
  }
  // Seeding from the first vertex keeps the origin out of the box: x values 5 and 8 give 5 to 8,
  // not 0 to 8.
  TPoint3D lo = FVertexSource->Vertices(0) * Transform;
  TPoint3D hi = lo;
  for (int i = 1; i < FVertexSource->Length(); ++i) {
    const TPoint3D p = FVertexSource->Vertices(i) * Transform;
    lo = TPoint3D::Create(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
    hi = TPoint3D::Create(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
  }
  FBoundingBox = TBoundingBox::Create(lo, hi);
  return FBoundingBox;
}

// Adds object sizes and buffer contents in bytes. Linked buffers count too, but for the GPU copy
// only the object itself is included.
std::int64_t TCustomMeshDef::GetSize() const {
  std::int64_t size = TTransformDef::GetSize();
  if (FBufferObject) size += std::int64_t(sizeof(TMeshBufferObject));
  if (FVertexSource) size += std::int64_t(sizeof(TVertexBuffer)) + std::int64_t(FVertexSource->Size());
  if (FIndexSource) size += std::int64_t(sizeof(TIndexBuffer)) + std::int64_t(FIndexSource->Size());
  if (FMaterial) size += std::int64_t(sizeof(TMaterialRefDef));
  return size;
}

// ---- static GPU copy ------------------------------------------------------------------------------

bool TCustomMeshDef::BuffersHoldData() const {
  return FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0;
}

// Turning static off drops the GPU copy at once. Turning it on needs both vertices and indices,
// otherwise the call changes nothing; the copy itself is made by the queued CreateGPUCopy, so
// FBufferObject may still be null on return.
void TCustomMeshDef::SetIsStatic(bool AValue) {
  if (!AValue) {
    FBufferObject.reset();
    FIsStatic = false;
    return;
  }
  if (FIsStatic && FBufferObject) return;
  const TVexarisPrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : TVexarisPrimitivesKind::Triangles;
  if (!BuffersHoldData()) return;
  FIsStatic = true;
  QueueGPUCopy(kind);
}

void TCustomMeshDef::QueueGPUCopy(TVexarisPrimitivesKind AKind) {
  // Queuing under this lets the destructor remove the pending call. The kind is captured by value
  // because UpdateMeshBuffer discards the object it was read from.
  TThread::Queue(this, [this, AKind] { CreateGPUCopy(AKind); });
}

// Both sources are used without a null check, so callers test BuffersHoldData first.
void TCustomMeshDef::UploadGPUCopy(TMeshBufferObject* ABufferObject) {
  const TVertexBuffer* vertices = FVertexSource;
  ABufferObject->PushData(TMeshBufferComponent::All, vertices);
  ABufferObject->PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(), std::int64_t(FIndexSource->Size()));
}

void TCustomMeshDef::CreateGPUCopy(TVexarisPrimitivesKind AKind) {
  // The mesh may have stopped being static, or lost its data, while the call was queued.
  if (!FIsStatic || !BuffersHoldData()) return;
  // The copy is filled while held locally and moved into FBufferObject last, so an exception
  // during the upload leaves the previous object in place.
  auto copy = std::make_unique<TMeshBufferObject>();
  copy->SetKind(AKind);
  UploadGPUCopy(copy.get());
  copy->SetStaticBuffer(copy.get());
  FBufferObject = std::move(copy);
}

void TCustomMeshDef::UpdateMeshBuffer() {
  // The primitive kind must be read before the reset, or a rebuilt mesh would fall back to
  // triangles.
  const TVexarisPrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : TVexarisPrimitivesKind::Triangles;
  FBufferObject.reset();
  if (FIsStatic && BuffersHoldData()) QueueGPUCopy(kind);
}

// Uploads the current data again into the existing buffer object, whereas UpdateMeshBuffer
// discards it and queues a new one.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync) {
  if (!FIsStatic || !FBufferObject || !BuffersHoldData()) return;
  const auto upload = [this] {
    // Checked again because a queued upload runs later, when the copy or the data may be gone.
    if (FBufferObject && BuffersHoldData()) UploadGPUCopy(FBufferObject.get());
  };
  if (ASync) TThread::Queue(this, upload);
  else upload();
}

// Makes the mesh use buffers owned by someone else. The caller must keep both alive until
// UnlinkMeshBuffer runs or the mesh replaces them.
void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices,
                                    TIndexBuffer* AIndices) {
  UnlinkMeshBuffer();
  FBuffersLinked = true;
  auto copy = std::make_unique<TMeshBufferObject>();
  if (ABufferObject) copy->AssignBufferObject(ABufferObject);
  FBufferObject = std::move(copy);
  FreeVertexSource();
  FreeIndexSource();
  FVertexSource = AVertices;
  // Must follow FreeVertexSource, which sets this flag to true; left that way, the mesh would
  // delete the caller's buffer.
  FOwnsVertexSource = false;
  FIndexSource = AIndices;
  FOwnsIndexSource = false;
  FIsStatic = true;
}

void TCustomMeshDef::UnlinkMeshBuffer() {
  if (!FBuffersLinked) return;
  if (FBufferObject) FBufferObject->ClearAssignedBufferObject();
  FBufferObject.reset();
  // Only pointers that are still borrowed are cleared. A buffer the mesh has created for itself
  // since linking is owned and stays.
  if (!FOwnsVertexSource) FVertexSource = nullptr;
  if (!FOwnsIndexSource) FIndexSource = nullptr;
  FOwnsVertexSource = FOwnsIndexSource = true;
  FBuffersLinked = false;
}

}  // namespace Vexaris
