#pragma once
// OpenGL side of the framework's textures: the format, wrap and data-type maps, the texture class
// (clear, mipmaps, read-back) and the texture-bitmap class (uploads into 2D, cube, 3D and array
// textures).
#include <cstdint>
#include <vector>

#include "context/Vexaris.Context.Texturing.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"

namespace Vexaris {

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper {
public:
  int PlatformToValue(TPixelFormatEx AFormat) const override;
  bool PlatformIsIntegerTexture(std::intptr_t AFormat) const override;
};

class TOpenGLVexarisTextureWrapHelper : public TVexarisTextureWrapHelper {
public:
  int PlatformToValue(TVexarisTextureWrap AType) const override;
};

class TOpenGLVexarisTextureDataTypeHelper : public TVexarisTextureDataTypeHelper {
public:
  int PlatformToValue(TVexarisTextureDataType AType) const override;
};

class TOpenGLVexarisTexture : public TVexarisTexture {
public:
  void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) override;
  void Clear() override;
  void GenerateMipMap() override;
  // A cube map reads the face it is attached at. True after a successful read.
  bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, int ALevel) override;
};

class TOpenGLVexarisTextureBitmap : public TVexarisTextureBitmap {
public:
  using TVexarisTextureBitmap::UpdateCubeMapFace;
  void UpdateCubeMapFace(TVexarisCubeMapFace ASide, TTexture* ATexture, const void* ABits, int APitch) override;
  // ASize must cover the whole texture (a shorter buffer is rejected, never over-read).
  void UpdateBuffer(const void* ABuffer, std::int64_t ASize) override;
  // Uploads layers 0 .. ASlice - 1 from ABuffer, which must hold that many layers.
  void Update3DSlice(int ASlice, const void* ABuffer, std::int64_t ASize) override;
};

// Unit initialisation and finalisation: set and reset the texture class variables.
void InitializeContextTexturingOpenGL();
void FinalizeContextTexturingOpenGL();

}  // namespace Vexaris
