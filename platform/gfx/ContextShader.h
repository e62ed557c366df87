#pragma once
// Stands in for the platform's shader objects: one stage's code per shader architecture with the
// variables it declares, and the stage object a context compiles into a platform handle.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Value.h"

namespace Vexaris {

enum class TContextShaderArch : std::uint8_t { Undefined, DX9, DX10, DX11_level_9, DX11, GLSL, Mac, IOS, Android, Metal };

enum class TContextShaderKind : std::uint8_t { VertexShader, PixelShader };
VEXARIS_ENUM_NAMES(TContextShaderKind, "VertexShader", "PixelShader");

// Exactly these six kinds; the framework stores its own kinds under the raw values 6 and up
// (static_cast), so the underlying type must keep such values intact.
enum class TContextShaderVariableKind : std::uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

using TContextShaderCode = std::vector<std::uint8_t>;

struct TContextShaderVariable {
  std::string Name;
  TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
  int Index = 0;
  int Size = 0;
  // Texture unit (textures) or location, filled by the platform when the program links.
  int TextureUnit = -1;
  // The integer the program holds for the variable as far as the platform knows (-1: unknown);
  // a sampler keeps its unit, so binding a texture sends it only when it differs.
  int HeldValue = -1;

  TContextShaderVariable() = default;
  TContextShaderVariable(std::string AName, TContextShaderVariableKind AKind, int AIndex, int ASize)
      : Name(std::move(AName)), Kind(AKind), Index(AIndex), Size(ASize) {}
  static TContextShaderVariable Create(std::string AName, TContextShaderVariableKind AKind, int AIndex, int ASize) {
    return TContextShaderVariable(std::move(AName), AKind, AIndex, ASize);
  }
};

using TContextShaderVariables = std::vector<TContextShaderVariable>;

struct TContextShaderSource {
  TContextShaderArch Arch = TContextShaderArch::Undefined;
  TContextShaderCode Code;
  TContextShaderVariables Variables;

  TContextShaderSource() = default;
  TContextShaderSource(TContextShaderArch AArch, TContextShaderCode ACode, TContextShaderVariables AVariables)
      : Arch(AArch), Code(std::move(ACode)), Variables(std::move(AVariables)) {}
  static TContextShaderSource Create(TContextShaderArch AArch, TContextShaderCode ACode,
                                     TContextShaderVariables AVariables) {
    return TContextShaderSource(AArch, std::move(ACode), std::move(AVariables));
  }
  bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
  // The code as text (GLSL sources are stored as their bytes).
  std::string CodeText() const { return std::string(Code.begin(), Code.end()); }
  static TContextShaderCode CodeFromText(const std::string& AText) { return TContextShaderCode(AText.begin(), AText.end()); }
};

using THandle = std::uintptr_t;

// The platform's name of a GPU object, with the opening of the platform context that made it
// (0: not recorded), so that a name that outlived its context is never taken for a new object
// that the reopened context gave the same name.
class TPlatformHandle {
public:
  THandle Handle() const { return FHandle; }
  std::uint64_t Owner() const { return FOwner; }
  void Set(THandle AValue, std::uint64_t AOwner) {
    FHandle = AValue;
    FOwner = AValue ? AOwner : 0;
  }

private:
  THandle FHandle = 0;
  std::uint64_t FOwner = 0;
};

// One stage with its sources for every architecture. The platform compiles it on first use
// (TContextManager::InitializeShader) and stores its handle; a context class finalises it.
class TContextShader {
public:
  TContextShader() = default;
  TContextShader(std::string AName, TContextShaderKind AKind) : FName(std::move(AName)), FKind(AKind) {}
  ~TContextShader();
  TContextShader(const TContextShader&) = delete;
  TContextShader& operator=(const TContextShader&) = delete;

  void LoadFromData(const std::string& AName, TContextShaderKind AKind, const std::string& AOriginalSource,
                    std::vector<TContextShaderSource> ASources);
  // The source of an architecture; an undefined source when there is none.
  TContextShaderSource GetSourceByArch(TContextShaderArch AArch) const;
  const std::vector<TContextShaderSource>& Sources() const { return FSources; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TContextShaderKind Kind() const { return FKind; }
  void SetKind(TContextShaderKind AValue) { FKind = AValue; }
  const std::string& OriginalSource() const { return FOriginalSource; }
  THandle Handle() const { return FHandle.Handle(); }
  void SetHandle(THandle AValue) { FHandle.Set(AValue, 0); }
  // AOwner tells which opening of the platform context made the handle.
  void SetHandle(THandle AValue, std::uint64_t AOwner) { FHandle.Set(AValue, AOwner); }
  std::uint64_t HandleOwner() const { return FHandle.Owner(); }

private:
  std::string FName;
  TContextShaderKind FKind = TContextShaderKind::VertexShader;
  std::string FOriginalSource;
  std::vector<TContextShaderSource> FSources;
  TPlatformHandle FHandle;
};

}  // namespace Vexaris
