#pragma once
// Stands in for the platform's 3D context vocabulary: render states, clear targets, stencil and
// primitive kinds, multisampling, texture styles, lights and vertex declarations, and the
// exception a 3D context raises.
#include <cstdint>
#include <vector>

#include "rtl/Value.h"
#include "gfx/MeshData.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(EContext3DException, Exception);

// The 17 render states, in the order a batch of states is applied.
enum class TContextState : std::uint8_t {
  cs2DScene, cs3DScene, csZTestOn, csZTestOff, csZWriteOn, csZWriteOff, csAlphaBlendOn, csAlphaBlendOff,
  csStencilOn, csStencilOff, csColorWriteOn, csColorWriteOff, csScissorOn, csScissorOff, csFrontFace, csBackFace,
  csAllFace
};
constexpr int ContextStateCount = 17;
using TContextStates = TEnumSet<TContextState, ContextStateCount>;

enum class TClearTarget : std::uint8_t { Color, Depth, Stencil };
using TClearTargets = TEnumSet<TClearTarget, 3>;

enum class TStencilOp : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : std::uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TPrimitivesKind : std::uint8_t { Points, Lines, Triangles };

enum class TMultisample : std::uint8_t { None, TwoSamples, FourSamples };
VEXARIS_ENUM_NAMES(TMultisample, "None", "TwoSamples", "FourSamples");

enum class TTextureStyle : std::uint8_t { MipMaps, Dynamic, RenderTarget, Volatile };
using TTextureStyles = TEnumSet<TTextureStyle, 4>;
enum class TTextureFilter : std::uint8_t { Nearest, Linear };
VEXARIS_ENUM_NAMES(TTextureFilter, "Nearest", "Linear");

enum class TContextStyle : std::uint8_t { RenderTargetFlipped, Fragile };
using TContextStyles = TEnumSet<TContextStyle, 2>;

enum class TIndexBufferSupport : std::uint8_t { Unknown, Int16, Int32 };

enum class TProjection : std::uint8_t { Camera, Screen };
VEXARIS_ENUM_NAMES(TProjection, "Camera", "Screen");

enum class TLightType : std::uint8_t { Directional, Point, Spot };
VEXARIS_ENUM_NAMES(TLightType, "Directional", "Point", "Spot");

struct TLightDescription {
  bool Enabled = false;
  TAlphaColor Color = 0;
  TLightType LightType = TLightType::Directional;
  float SpotCutOff = 0;
  float SpotExponent = 0;
  TPoint3D Position;
  TPoint3D Direction;

  static TLightDescription Create(bool AEnabled, TAlphaColor AColor, TLightType ALightType, float ASpotCutOff,
                                  float ASpotExponent, const TPoint3D& APosition, const TPoint3D& ADirection) {
    TLightDescription L;
    L.Enabled = AEnabled;
    L.Color = AColor;
    L.LightType = ALightType;
    L.SpotCutOff = ASpotCutOff;
    L.SpotExponent = ASpotExponent;
    L.Position = APosition;
    L.Direction = ADirection;
    return L;
  }
};

// One attribute of a vertex layout: what it is and where it lies inside the vertex.
struct TVertexElement {
  TVertexFormat Format = TVertexFormat::Vertex;
  int Offset = 0;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// The declaration of a vertex buffer's interleaved layout.
TVertexDeclaration GetVertexDeclaration(const TVertexBuffer& ABuffer);

// The opaque handle of the window a context draws for (nullptr for offscreen contexts).
using TWindowHandle = void*;

}  // namespace Vexaris
