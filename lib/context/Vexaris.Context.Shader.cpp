/*
 * Keeps a program's named uniform blocks in step with their GPU buffers. Registration creates a
 * buffer, fills it and remembers the bytes sent. PushUniformBuffers then ties each block to the
 * binding point equal to its list index and hands it to Upload, which compares the caller's CPU
 * copy with the remembered bytes and sends the span that differs. Removing a block shifts the
 * indices behind it, so FUniformBuffersModified makes the next push link everything again. Entries
 * store the caller's data pointer, not a copy, so that memory must outlive the entry.
 */
#include "context/Vexaris.Context.Shader.h"

#include <algorithm>
#include <utility>

#include "context/Vexaris.Context.Texturing.h"
#include "context/Vexaris.Context.h"
#include "rtl/TryFinally.h"

#include <atomic>
#include <cstring>

namespace Vexaris {

const TShaderProgramClass* ShaderProgramClass = nullptr;

TShaderProgram::~TShaderProgram() = default;

// The atomic pre-increment gives each caller a distinct number, on any thread. The first one is 1,
// so 0 can serve a holder as "no version seen yet".
std::uint64_t TShaderProgram::NextBlocksVersion() {
  static std::atomic<std::uint64_t> Counter{0};
  return ++Counter;
}

// ReleaseUniformBuffer is virtual, so the blocks have to go here: inside the base destructor the
// platform's override could no longer be reached.
void TShaderProgram::DoBeforeDestruction() {
  if (Available()) Use();
  ClearUniformBuffers();
}

int TShaderProgram::UniformBufferCount() const {
  return FUniformBuffers ? int(FUniformBuffers->size()) : 0;
}

void TShaderProgram::ReleaseEntry(TUniformBufferStruct& AEntry) {
  // The version moves before the release, so holders notice the removal even if the release
  // throws.
  FBlocksVersion = NextBlocksVersion();
  ReleaseUniformBuffer(AEntry);
  // Whatever the platform left behind goes with the entry.
  AEntry.Buffer.reset();
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                           std::int64_t ASize) {
  // A known name wins over the arguments: AData and ASize are ignored and the entry keeps its old
  // pointer and size. To change either, unregister the block first.
  if (PUniformBufferStruct Existing = GetUniformBufferByName(AName)) return Existing;
  if (!FUniformBuffers) FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
  const std::int64_t Count = std::int64_t(FUniformBuffers->size());

  // Count excludes the block being added, so with a limit of 12 the twelfth registration passes
  // (Count 11) and the thirteenth raises. A limit of 0 or 1 is treated as no support and gives
  // nullptr, which callers must expect.
  const int MaxVertex = TVexarisContext::MaxVertexShaderUniformBlocks();
  if (MaxVertex <= 1) return nullptr;
  if (Count >= MaxVertex)
    throw Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  const int MaxFragment = TVexarisContext::MaxFragmentShaderUniformBlocks();
  if (MaxFragment <= 1) return nullptr;
  if (Count >= MaxFragment)
    throw Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  if (std::int64_t(TVexarisContext::MaxUniformBlockSize()) < ASize)
    throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");
  if (!BufferObjectClass) RaiseAbstractError();

  auto Entry = std::make_unique<TUniformBufferStruct>();
  Entry->Name = AName;
  Entry->Data = AData;
  Entry->Size = ASize;
  Entry->Buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
  PUniformBufferStruct P = Entry.get();
  FUniformBuffers->push_back(std::move(Entry));
  P->Binding = int(FUniformBuffers->size()) - 1;
  FUniformBuffersModified = true;
  P->Buffer->Bind();
  TryFinally([&] {
    P->Buffer->Push(AData, ASize);
    const auto* Bytes = static_cast<const std::uint8_t*>(AData);
    // With null data Pushed stays empty. Once the entry has a data pointer, the size mismatch
    // makes Upload send the whole block.
    if (Bytes) P->Pushed.assign(Bytes, Bytes + ASize);
    ++FUniformUploadCount;
    FUniformUploadBytes += ASize;
  }, [P] { P->Buffer->Unbind(); });
  return P;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
  const int I = IndexOfUniformBuffer(AName);
  if (I >= 0) UnregisterUniformBufferByIdx(I);
}

void TShaderProgram::UnregisterUniformBufferByIdx(int AIdx) {
  if (!FUniformBuffers || AIdx < 0 || AIdx >= int(FUniformBuffers->size())) return;
  // The entry leaves the list before it is released, so a throwing release cannot leave a
  // half-released block behind in it.
  std::unique_ptr<TUniformBufferStruct> Entry = std::move((*FUniformBuffers)[std::size_t(AIdx)]);
  FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
  FUniformBuffersModified = true;
  ReleaseEntry(*Entry);
}

void TShaderProgram::ClearUniformBuffers() {
  if (!FUniformBuffers) return;
  // The list goes even when a release fails; the remaining buffers are freed with it.
  auto List = std::move(FUniformBuffers);
  FUniformBuffersModified = true;
  for (auto& Entry : *List) ReleaseEntry(*Entry);
}

int TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
  if (!FUniformBuffers) return -1;
  for (std::size_t I = 0; I < FUniformBuffers->size(); ++I)
    if ((*FUniformBuffers)[I]->Name == AName) return int(I);
  return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
  const int I = IndexOfUniformBuffer(AName);
  return I < 0 ? nullptr : (*FUniformBuffers)[std::size_t(I)].get();
}

namespace {

// Chunked scans (memcmp is vectorised): a block is a few kilobytes and usually a matrix or two
// differ.
constexpr std::size_t ScanChunk = 256;

// Copying into locals avoids misaligned reads; the comparison is for equality, so byte order does
// not matter.
bool SameWord(const std::uint8_t* A, const std::uint8_t* B) {
  std::uint64_t X, Y;
  std::memcpy(&X, A, 8);
  std::memcpy(&Y, B, 8);
  return X == Y;
}

// Narrows the search from chunks to words to bytes and returns ASize when both are equal. With 600
// bytes differing at byte 300, the chunk loop stops at 256, the word loop at 296 and the byte loop
// at 300.
std::size_t FirstDifference(const std::uint8_t* A, const std::uint8_t* B, std::size_t ASize) {
  std::size_t I = 0;
  while (I + ScanChunk <= ASize && std::memcmp(A + I, B + I, ScanChunk) == 0) I += ScanChunk;
  while (I + 8 <= ASize && SameWord(A + I, B + I)) I += 8;
  while (I < ASize && A[I] == B[I]) ++I;
  return I;
}

// The same search from the back, returning one past the last differing byte, or 0 when equal. For
// the 600 bytes differing at 300 it stops at 344, then 304, then 301.
std::size_t EndOfDifference(const std::uint8_t* A, const std::uint8_t* B, std::size_t ASize) {
  std::size_t I = ASize;
  while (I >= ScanChunk && std::memcmp(A + I - ScanChunk, B + I - ScanChunk, ScanChunk) == 0) I -= ScanChunk;
  while (I >= 8 && SameWord(A + I - 8, B + I - 8)) I -= 8;
  while (I > 0 && A[I - 1] == B[I - 1]) --I;
  return I;
}

}  // namespace

void TShaderProgram::Upload(TUniformBufferStruct& AEntry) {
  const auto* Data = static_cast<const std::uint8_t*>(AEntry.Data);
  const std::size_t Size = AEntry.Size > 0 ? std::size_t(AEntry.Size) : 0;
  if (!Data || Size == 0) return;
  std::size_t First = 0, Last = Size;
  // A size mismatch means nothing comparable was sent yet, so the full block goes up and any hint
  // is disregarded.
  const bool Whole = AEntry.Pushed.size() != Size;
  std::size_t From = 0, To = Size;
  // The exchange uses up the hint, even when the whole block is sent. Clamping keeps it inside the
  // block: with Size 256 a hint of [192, 400) becomes [192, 256), and an end before the start
  // becomes an empty span.
  if (std::exchange(AEntry.ChangedSpanKnown, false)) {
    From = std::min(AEntry.ChangedFirst, Size);
    To = std::max(From, std::min(AEntry.ChangedEnd, Size));
  }
  if (!Whole) {
    // Only the span between the first and the last changed byte goes up.
    const std::uint8_t* Old = AEntry.Pushed.data();
    // The scans return offsets relative to From. With a hint of [64, 128) and changes in bytes 80
    // to 83 they give 16 and 20, so First is 80, Last is 84 and four bytes are sent.
    First = From + FirstDifference(Old + From, Data + From, To - From);
    if (First == To) return;
    Last = From + EndOfDifference(Old + From, Data + From, To - From);
  }
  AEntry.Buffer->Bind();
  TryFinally([&] {
    if (Whole)
      AEntry.Buffer->Push(Data, std::int64_t(Size));
    else
      AEntry.Buffer->PushRange(std::int64_t(First), Data + First, std::int64_t(Last - First));
  }, [&] { AEntry.Buffer->Unbind(); });
  // The remembered bytes follow only after the push succeeded; after a throw they still show the
  // old state and the next push finds the difference again.
  if (Whole) AEntry.Pushed.assign(Data, Data + Size);
  else std::memcpy(AEntry.Pushed.data() + First, Data + First, Last - First);
  ++FUniformUploadCount;
  FUniformUploadBytes += std::int64_t(Last - First);
}

void TShaderProgram::PushUniformBuffers() {
  if (!FUniformBuffers) return;
  for (std::size_t I = 0; I < FUniformBuffers->size(); ++I) {
    TUniformBufferStruct& E = *(*FUniformBuffers)[I];
    if (!E.Buffer) continue;
    // Binding points are shared by all programs: each push asks for the buffer at its point again,
    // and the implementation's binding record sends nothing when the point still holds it. The
    // block's link to the point belongs to this program and is only made again after a removal
    // moved the indices.
    if (FUniformBuffersModified) E.Buffer->Unlink();
    E.Buffer->LinkWithBindingPoint(std::uint32_t(I), false);
    if (FUniformBuffersModified || !E.Buffer->Linked()) E.Buffer->LinkWithShaderProgram(this, E.Name, nullptr, 0, false);
    Upload(E);
  }
  // Cleared after the whole loop, so a throw halfway leaves the flag set and the next push links
  // every block again.
  FUniformBuffersModified = false;
}

void TShaderProgram::AppendShaderVariables(TContextShaderSource& ASource,
                                           const std::vector<TContextShaderVariable>& AVariables) {
  ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

TPlatformPtr<TShaderProgram> TShaderProgramClass::Create(const TVexarisContextClass* AContextClass,
                                                         TContextShader* AVS, TContextShader* AGS,
                                                         TContextShader* ATSE, TContextShader* ATSC,
                                                         TContextShader* APS) const {
  // Linking is a separate step because LinkStages is virtual and cannot reach the platform's
  // override from the base constructor.
  TPlatformPtr<TShaderProgram> P(NewInstance(AContextClass));
  P->LinkStages(AVS, AGS, ATSE, ATSC, APS);
  return P;
}

}  // namespace Vexaris
