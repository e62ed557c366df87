#pragma once
// The CPU copy of the std140 uniform block "ShaderData" of the default material's programs. The
// records reproduce the block's offsets byte for byte, so they are uploaded without translation;
// matrices are copied unchanged (a row of TMatrix3D becomes a column of the GLSL mat4).
#include <cstddef>
#include <cstdint>

#include "context/Vexaris.Context.Types.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"

namespace Vexaris {

// The Material struct of the block is the context's record (same layout, same defaults).
using TVexarisShaderTexture = TVexarisShaderMaterial::TTextureEntry;

struct TVexarisShaderPassData {
  TMatrix3D ShadowMapMatrix[8];
  TMatrix3D ReflectTextureMatrix;
  TMatrix3D RefractTextureMatrix;
  float ReflectionPower = 0;
  float RefractionPower = 0;
  float TranslucentDistance = 0;
  float NormalIntensity = 0;
  std::int32_t ParallaxLevels = 0;
  float PBRMetallic = 0;
  float PBRRoughness = 0;
  float PBRAO = 0;
};

struct TVexarisShaderData {
  TMatrix3D ModelViewProjectionMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjectionMatrix;
  TVector3D TimeInfo;
  TVector3D EyePos;
  TPoint3D ViewDir;
  std::int32_t ShadingModel = 0;
  TVexarisShaderMaterial Material;
  TVexarisShaderLight Lights[32];
  std::int32_t LightsCount = 0;
  std::int32_t Options = 0;
  float ShadingIntensity = 0;
  float Brightness = 0;
  std::int32_t FogMode = 0;
  float FogDensity = 0;
  float FogStart = 0;
  float FogEnd = 0;
  TAlphaColorF FogColor;
  TVector3D FrustumMin;
  TVector3D FrustumMax;
  TVector3D SceneMin;
  TVector3D SceneMax;
  TVector3D BoundaryMin;
  TVector3D BoundaryMax;
  TVector3D ViewSize;
  TVector3D ClippingPlane;
  TVexarisShaderPassData PassData;

  // The values before the first draw (the material adds its own on top).
  static TVexarisShaderData Create();
};

// The block's layout; the GLSL declaration of the same block must agree with it.
static_assert(sizeof(TVexarisShaderLight) == 144);
static_assert(sizeof(TVexarisShaderTexture) == 32);
static_assert(offsetof(TVexarisShaderTexture, _Tiling) == 16);
static_assert(sizeof(TVexarisShaderMaterial) == 656);
static_assert(sizeof(TVexarisShaderPassData) == 672);
static_assert(offsetof(TVexarisShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TVexarisShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TVexarisShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TVexarisShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TVexarisShaderPassData, PBRAO) == 668);
static_assert(sizeof(TVexarisShaderData) == 6352);
static_assert(offsetof(TVexarisShaderData, TimeInfo) == 192);
static_assert(offsetof(TVexarisShaderData, EyePos) == 208);
static_assert(offsetof(TVexarisShaderData, ViewDir) == 224);
static_assert(offsetof(TVexarisShaderData, ShadingModel) == 236);
static_assert(offsetof(TVexarisShaderData, Material) == 240);
static_assert(offsetof(TVexarisShaderData, Lights) == 896);
static_assert(offsetof(TVexarisShaderData, LightsCount) == 5504);
static_assert(offsetof(TVexarisShaderData, FogMode) == 5520);
static_assert(offsetof(TVexarisShaderData, FogColor) == 5536);
static_assert(offsetof(TVexarisShaderData, ViewSize) == 5648);
static_assert(offsetof(TVexarisShaderData, ClippingPlane) == 5664);
static_assert(offsetof(TVexarisShaderData, PassData) == 5680);

}  // namespace Vexaris
