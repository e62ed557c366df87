#include "context/Vexaris.Context.Shader.h"

#include "context/Vexaris.Context.Texturing.h"
#include "context/Vexaris.Context.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

const TShaderProgramClass* ShaderProgramClass = nullptr;

TShaderProgram::~TShaderProgram() = default;

void TShaderProgram::DoBeforeDestruction() {
  if (Available()) Use();
  ClearUniformBuffers();
}

int TShaderProgram::UniformBufferCount() const {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  return FUniformBuffers ? int(FUniformBuffers->size()) : 0;
}

void TShaderProgram::ReleaseEntry(TUniformBufferStruct& AEntry) {
  ReleaseUniformBuffer(AEntry);
  // Whatever the platform left behind goes with the entry.
  AEntry.Buffer.reset();
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                           std::int64_t ASize) {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  if (PUniformBufferStruct Existing = GetUniformBufferByName(AName)) return Existing;
  if (!FUniformBuffers) FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
  const std::int64_t Count = std::int64_t(FUniformBuffers->size());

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
  TryFinally([&] { P->Buffer->Push(AData, ASize); }, [P] { P->Buffer->Unbind(); });
  return P;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  const int I = IndexOfUniformBuffer(AName);
  if (I >= 0) UnregisterUniformBufferByIdx(I);
}

void TShaderProgram::UnregisterUniformBufferByIdx(int AIdx) {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  if (!FUniformBuffers || AIdx < 0 || AIdx >= int(FUniformBuffers->size())) return;
  std::unique_ptr<TUniformBufferStruct> Entry = std::move((*FUniformBuffers)[std::size_t(AIdx)]);
  FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
  FUniformBuffersModified = true;
  ReleaseEntry(*Entry);
}

void TShaderProgram::ClearUniformBuffers() {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  if (!FUniformBuffers) return;
  // The list goes even when a release fails; the remaining buffers are freed with it.
  auto List = std::move(FUniformBuffers);
  FUniformBuffersModified = true;
  for (auto& Entry : *List) ReleaseEntry(*Entry);
}

int TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  if (!FUniformBuffers) return -1;
  for (std::size_t I = 0; I < FUniformBuffers->size(); ++I)
    if ((*FUniformBuffers)[I]->Name == AName) return int(I);
  return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  const int I = IndexOfUniformBuffer(AName);
  return I < 0 ? nullptr : (*FUniformBuffers)[std::size_t(I)].get();
}

void TShaderProgram::PushUniformBuffers() {
  std::lock_guard<std::recursive_mutex> G(FUniformBuffersLock);
  if (!FUniformBuffers) return;
  for (std::size_t I = 0; I < FUniformBuffers->size(); ++I) {
    TUniformBufferStruct& E = *(*FUniformBuffers)[I];
    if (!E.Buffer) continue;
    if (FUniformBuffersModified) E.Buffer->Unlink();
    E.Buffer->LinkWithBindingPoint(std::uint32_t(I), false);
    E.Buffer->LinkWithShaderProgram(this, E.Name, nullptr, 0, false);
    E.Buffer->Bind();
    TryFinally([&] { E.Buffer->Push(E.Data, E.Size); }, [&] { E.Buffer->Unbind(); });
  }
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
  TPlatformPtr<TShaderProgram> P(NewInstance(AContextClass));
  P->LinkStages(AVS, AGS, ATSE, ATSC, APS);
  return P;
}

}  // namespace Vexaris
