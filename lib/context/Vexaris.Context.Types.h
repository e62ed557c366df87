#pragma once
// Enumerations, value records and error helpers shared by the render context and its helpers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gfx/Context3DTypes.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/EnumSet.h"
#include "rtl/Format.h"
#include "rtl/Object.h"

namespace Vexaris {

enum class TContextShaderKindEx : std::uint8_t { VertexShader, PixelShader, GeometryShader, TessEvalShader, TessCtrlShader };

enum class TVexarisPrimitivesKind : std::uint8_t {
  Points, Lines, Triangles, LineLoop, LineStrip, TriangleStrip, TriangleFan
};

enum TBlendFactor : std::uint8_t {
  bfZero, bfOne, bfSrcColor, bfOneMinusSrcColor, bfSrcAlpha, bfOneMinusSrcAlpha, bfDstAlpha, bfOneMinusDstAlpha,
  bfDstColor, bfOneMinusDstColor, bfSrcAlphaSaturate
};

enum TBlendEquationFunc : std::uint8_t { befAdd, befSubtract, befReverseSubtract, befMin, befMax };

enum TSmoothTarget : std::uint8_t { stPoints, stLines, stPolygons };
using TSmoothTargets = TEnumSet<TSmoothTarget, 3>;

enum class TStencilOpEx : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };

enum TPolygonOffsetFill : std::uint8_t { pofOffsetFillOn, pofOffsetFillOff };

enum class TMemoryBarrierFlag : std::uint8_t {
  VertexAttribArrayBarrierBit, ElementArrayBarrierBit, UniformBarrierBit, TextureFetchBarrierBit,
  ShaderImageAccessBarrierBit, CommandBarrierBit, PixelBufferBarrierBit, TextureUpdateBarrierBit,
  BufferUpdateBarrierBit, FrameBufferBarrierBit, TransformFeedbackBarrierBit, AtomicCounterBarrierBit,
  ShaderStorageBarrierBit
};
constexpr int MemoryBarrierFlagCount = 13;
using TMemoryBarrierFlags = TEnumSet<TMemoryBarrierFlag, MemoryBarrierFlagCount>;

// Viewport rectangle: x, y, width, height.
using TVexarisContextSize = std::array<std::int32_t, 4>;

// Laid out like the GLSL Light structure of the std140 uniform blocks (144 bytes).
struct TVexarisShaderLight {
  std::int32_t LightType = 0;
  std::uint8_t Reserved1[12] = {};
  TVector3D Position;
  TVector3D Direction;
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TVector3D Scattering;
  float SpotCutoff = 0;
  float SpotCosCutoff = 0;
  float SpotExponent = 0;
  float ConstantAttenuation = 0;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  float Intensity = 0;
  std::int32_t Enabled = 0;

  static TVexarisShaderLight Create(const TLightDescription& ALight);
  bool IsEnabled() const { return Enabled > 0; }
  TLightDescription ToLightDescription() const;
};

struct TBlendSetting {
  bool Enabled = false;
  TBlendEquationFunc Func = befAdd;
  TBlendEquationFunc AlphaFunc = befAdd;
  TBlendFactor ColorSource = bfZero;
  TBlendFactor ColorDest = bfZero;
  TBlendFactor AlphaSource = bfZero;
  TBlendFactor AlphaDest = bfZero;

  static TBlendSetting Create();
  static TBlendSetting CreateForFMX();
  static TBlendSetting Create(bool AEnabled);
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest);
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest);
  friend constexpr bool operator==(const TBlendSetting&, const TBlendSetting&) = default;
};
static_assert(sizeof(TBlendSetting) == 7);

constexpr int BlendSettingCount = 32;
using TBlendSettings = std::array<TBlendSetting, BlendSettingCount>;

struct TSmoothSetting {
  TSmoothTargets Targets;
  static TSmoothSetting Create() { return TSmoothSetting{TSmoothTargets{stPoints, stLines, stPolygons}}; }
};

struct TOrthographicData {
  float Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;
  static TOrthographicData Create(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) {
    return TOrthographicData{ALeft, ATop, ARight, ABottom, ANear, AFar};
  }
};

// A plane as normal and distance; the four Singles are contiguous and also read as an array.
struct TPlaneF {
  float NX = 0, NY = 0, NZ = 0, D = 0;

  static TPlaneF Create(const TPoint3D& ANormal, float ADistance) {
    return TPlaneF{ANormal.X, ANormal.Y, ANormal.Z, ADistance};
  }
  static TPlaneF Create(double ANX, double ANY, double ANZ, double ADistance) {
    return TPlaneF{float(ANX), float(ANY), float(ANZ), float(ADistance)};
  }
  TPoint3D Normal() const { return TPoint3D::Create(NX, NY, NZ); }
  float Distance() const { return D; }
  std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
  TVector3D AsVector3D() const { return TVector3D::Create(NX, NY, NZ, D); }
  const float* GetPointer() const { return &NX; }
  float* GetPointer() { return &NX; }
  friend constexpr bool operator==(const TPlaneF&, const TPlaneF&) = default;
};
static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
  bool Enabled = false;
  TPlaneF Plane;
};
using PClipPlaneF = TClipPlaneF*;

// The Material member of the default material's uniform block (std140, 656 bytes).
struct TVexarisShaderMaterial {
  struct TTextureEntry {
    TVector3D _Feature;
    float _Tiling[2] = {0, 0};
    float _Pad[2] = {0, 0};
  };
  TVector3D _Emissive;
  TVector3D _Ambient;
  TVector3D _Diffuse;
  TVector3D _Specular;
  TVector3D _Clipping;
  float _AlphaCutoff[2] = {0, 0};
  float _ToneMapExp = 0;
  float _Pad0 = 0;
  TVector3D _Displacement;
  TVector3D _Features;
  float _Shininess = 0;
  std::int32_t _Textures = 0;
  std::int32_t _PoolTexturesOffset = 0;
  std::int32_t _PoolTextures = 0;
  TTextureEntry _Texture[16];

  static TVexarisShaderMaterial Create();
};

// An object whose platform part must be released while the object is still whole (virtual
// calls are not possible in a destructor): owners delete it through TPlatformDeleter.
class TPlatformObject : public TObject {
public:
  // Runs DoBeforeDestruction once.
  void BeforeDestruction();

protected:
  virtual void DoBeforeDestruction() {}

private:
  bool FReleased = false;
};

struct TPlatformDeleter {
  void operator()(TPlatformObject* AObject) const;
};
template <class T>
using TPlatformPtr = std::unique_ptr<T, TPlatformDeleter>;

// Whether a failed shader compile raises (in the designer) or is only logged.
extern bool RaiseShaderCompileErrors;

// Error reporting: the formatted text is logged with the helper's prefix, then raised without it.
using TFormatArgs = std::vector<TFormatArg>;
[[noreturn]] void RaiseInitializationException(const TObject* AContext, const std::string& AResString,
                                               const TFormatArgs& AArgs = {});
[[noreturn]] void RaiseContextException(const TObject* AContext, const std::string& AResString,
                                        const TFormatArgs& AArgs = {});
// AArgs: [0] what failed, [1] the compiler's log, [2] the source. Raises only when ARaise and
// RaiseShaderCompileErrors are both true; otherwise the report is only logged.
void RaiseShaderCompileException(const TObject* AContext, bool ARaise, const std::string& AResString,
                                 const TFormatArgs& AArgs);
// The listing of a compile report: every log line, each followed by the source line it names.
std::string BuildShaderCompileListing(const std::string& ALog, const std::string& ASource);

}  // namespace Vexaris
