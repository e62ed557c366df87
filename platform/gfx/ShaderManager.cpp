#include "gfx/ShaderManager.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {

using TShaderMap = std::map<std::string, std::unique_ptr<TContextShader>>;

// Stages by name, and each stage's entry, so that taking one out costs the same among the
// hundred thousand a form of sky boxes registers as among a few (and a pointer that is not a
// registered stage is never read).
struct TShaderRegistry {
  std::mutex Lock;
  TShaderMap Shaders;
  std::unordered_map<const TContextShader*, TShaderMap::iterator> Entries;
  long long Registrations = 0;
};

TShaderRegistry& ShaderRegistry() {
  static TShaderRegistry R;
  return R;
}

}  // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                       const std::string& AOriginalSource,
                                                       std::vector<TContextShaderSource> ASources) {
  auto Shader = std::make_unique<TContextShader>();
  Shader->LoadFromData(AName, AKind, AOriginalSource, std::move(ASources));
  TContextShader* Result = RegisterShader(std::move(Shader));
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  ++R.Registrations;
  return Result;
}

TContextShader* TShaderManager::RegisterShader(std::unique_ptr<TContextShader> AShader) {
  if (!AShader) return nullptr;
  std::unique_ptr<TContextShader> Replaced;
  TContextShader* Result = AShader.get();
  {
    TShaderRegistry& R = ShaderRegistry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    const auto It = R.Shaders.try_emplace(AShader->Name()).first;
    Replaced = std::move(It->second);
    if (Replaced) R.Entries.erase(Replaced.get());
    It->second = std::move(AShader);
    R.Entries[Result] = It;
  }
  // Freed outside the lock: releasing the platform handle may log.
  Replaced.reset();
  return Result;
}

std::unique_ptr<TContextShader> TShaderManager::ExtractShader(TContextShader* AShader) {
  if (!AShader) return nullptr;
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  WorkCount::Add(WorkCount::TWork::Comparisons);
  const auto Entry = R.Entries.find(AShader);
  if (Entry == R.Entries.end()) return nullptr;
  std::unique_ptr<TContextShader> Result = std::move(Entry->second->second);
  R.Shaders.erase(Entry->second);
  R.Entries.erase(Entry);
  return Result;
}

void TShaderManager::UnregisterShader(TContextShader* AShader) {
  // Freed outside the lock.
  std::unique_ptr<TContextShader> Doomed = ExtractShader(AShader);
}

TContextShader* TShaderManager::FindShader(const std::string& AName) {
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  const auto It = R.Shaders.find(AName);
  return It == R.Shaders.end() ? nullptr : It->second.get();
}

int TShaderManager::ShaderCount() {
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  return static_cast<int>(R.Shaders.size());
}

long long TShaderManager::RegistrationCount() {
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  return R.Registrations;
}

}  // namespace Vexaris
