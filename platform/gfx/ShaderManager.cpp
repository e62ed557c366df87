#include "gfx/ShaderManager.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Vexaris {

namespace {

struct TShaderRegistry {
  std::mutex Lock;
  std::map<std::string, std::unique_ptr<TContextShader>> Shaders;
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
    auto& Slot = R.Shaders[AShader->Name()];
    Replaced = std::move(Slot);
    Slot = std::move(AShader);
  }
  // Freed outside the lock: releasing the platform handle may log.
  Replaced.reset();
  return Result;
}

std::unique_ptr<TContextShader> TShaderManager::ExtractShader(TContextShader* AShader) {
  if (!AShader) return nullptr;
  TShaderRegistry& R = ShaderRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  const auto It =
      std::find_if(R.Shaders.begin(), R.Shaders.end(), [&](const auto& P) { return P.second.get() == AShader; });
  if (It == R.Shaders.end()) return nullptr;
  std::unique_ptr<TContextShader> Result = std::move(It->second);
  R.Shaders.erase(It);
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
