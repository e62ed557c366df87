#pragma once
// What a default material reads from the render passes connected to its source. The pass
// controllers live in a layer above the materials, so they are reached through this interface:
// a controller that feeds materials implements it, anything else connected is ignored.
#include <cstdint>

#include "gfx/Types3D.h"

namespace Vexaris {

class TContext3D;
class TTexture;

// The kinds of pass whose outputs the material treats specially.
enum class TVexarisMaterialPassKind : std::uint8_t {
  Other,
  CustomDepth,
  ShadowMap,
  VarianceShadowMap,
  VarianceShadowMapBlur,
  Reflection,
  Refraction,
  Environment
};

class IVexarisMaterialPass {
public:
  virtual ~IVexarisMaterialPass() = default;
  virtual TVexarisMaterialPassKind MaterialPassKind() const = 0;
  virtual bool MaterialPassEnabled() const = 0;
  virtual TTexture* MaterialPassOutputTexture() = 0;
  virtual TMatrix3D MaterialPassTextureMatrix(TContext3D* AContext, bool AUseBias) = 0;
  // The pass this one reads from (a blur's source); nullptr when none or not a material pass.
  virtual IVexarisMaterialPass* MaterialPassInput() const = 0;
  // The world point the pass's output was taken around (an environment map's centre).
  virtual TPoint3D MaterialPassCentre() const { return TPoint3D::Zero(); }
};

}  // namespace Vexaris
