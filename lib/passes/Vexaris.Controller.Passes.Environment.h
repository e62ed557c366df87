#pragma once
// The environment pass: renders the scene around a point into the six faces of a cube map, one
// face per iteration, before the main pass. A dynamic map renders every frame, a static one once
// and again only after it was invalidated. A point light of its own can light the scene while
// the pass renders.
#include <array>

#include "gfx/Controls3D.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

// The face iteration ACount (0 .. 5) renders, where the camera looks and its up vector: the
// standard cube-map orientations, in the order NegativeZ, PositiveZ, NegativeX, PositiveX,
// NegativeY, PositiveY.
struct TEnvironmentFace {
  TVexarisCubeMapFace Face;
  TPoint3D Direction;
  TPoint3D Up;
};
TEnvironmentFace EnvironmentFace(int ACount);
// The mip levels a cube map of edge ASize has: down to 1 x 1, but no more than the context
// makes a cube map with.
int CubeMapMipLevels(int ASize);
// AValue raised to the next power of two (values below 1 give 1).
int NextPowerOfTwo(int AValue);

class TVexarisRenderPassEnvironment : public TVexarisRenderPassController {
public:
  TVexarisRenderPassEnvironment(TComponent* AOwner, const std::string& AId);
  ~TVexarisRenderPassEnvironment() override;
  void AfterConstruction() override;

  TCamera* Camera() const { return FCamera; }
  TLight* EmbeddedLight() const { return FLight; }
  TVexarisTextureBitmap* CubeMap() const { return FCubeMap; }
  int MapSize() const { return FViewportSize.X; }
  void SetMapSize(int Value);
  TPoint3D Position() const;
  void SetPosition(const TPoint3D& Value);
  bool IsDynamic() const { return FIsDynamic; }
  void SetIsDynamic(bool Value) { FIsDynamic = Value; }
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* Value);
  bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
  void SetUseEmbeddedLight(bool Value) { FUseEmbeddedLight = Value; }
  int LightIndex() const { return FLightIndex; }
  float CenterOffset(int AIndex) const { return FCenterOffset.at(std::size_t(AIndex)); }
  void SetCenterOffset(int AIndex, float Value) { FCenterOffset.at(std::size_t(AIndex)) = Value; }
  void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
  void SetCenterOffsets(float AOffset) { SetCenterOffsets(AOffset, AOffset, AOffset, AOffset, AOffset, AOffset); }
  // Renders a static map once more.
  void InvalidateEnvironment();
  // Where the camera of face iteration ACount sits.
  TPoint3D FaceEye(int ACount) const;

  void SetViewportSize(const TPoint& Value) override;
  void SetViewportWidth(int Value) { SetViewportSize(TPoint(Value, Value)); }
  void SetViewportHeight(int Value) { SetViewportSize(TPoint(Value, Value)); }
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override {
    return TVexarisRenderPassController::GetTextureMatrix(AContext, AUseBias);
  }
  TTexture* GetOutputTexture() override;
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::Environment; }
  // The centre of the six views of the last execution: materials look the map up from there.
  TPoint3D MaterialPassCentre() const override { return FStoredTargetPos; }
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth, std::uint32_t AStencil) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  using TVexarisRenderPassController::GetViewMatrix;
  TMatrix3D GetViewMatrix(TContext3D*) override { return FViewMatrix; }
  using TVexarisRenderPassController::GetProjectionMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;

  virtual void SetupMatrices(TContext3D* AContext);

protected:
  void SetupDefaults() override;
  void CreateRenderer() override;
  void ResizeRenderer(const TPoint& ASize, float AScale) override;
  void DoOnCreateCompositeTexture(TObject* ASender, const TPoint& ASize, float AScale,
                                  std::unique_ptr<TVexarisTextureBitmap>& ATexture) override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // "PositionPoint": the position, read and written with a form.
  void DefineProperties(TFiler& AFiler) override;

private:
  TCamera* FCamera = nullptr;
  TLight* FLight = nullptr;
  int FLightIndex = -1;
  bool FUseEmbeddedLight = true;
  int FMapSize = 128;
  TVexarisTextureBitmap* FCubeMap = nullptr;
  bool FIsDynamic = true;
  TPoint3D FStoredCameraPos;
  TPoint3D FStoredTargetPos;
  std::array<float, 6> FCenterOffset{};
  TControl3D* FTarget = nullptr;
};

}  // namespace Vexaris
