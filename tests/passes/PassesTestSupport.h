#pragma once
// A stand-in viewport for the passes' tests, and helpers to fill and read GL textures.
#include <array>
#include <vector>

#include "gl/GLTestSupport.h"
#include "passes/Vexaris.Controller.RenderPass.h"

namespace VexarisTest {

class TFakeViewport : public Vexaris::TComponent, public Vexaris::IRenderPassViewport {
public:
  TFakeViewport(float AWidth = 32, float AHeight = 16, float AScale = 1.0f)
      : TComponent(nullptr), Width(AWidth), Height(AHeight), Scale(AScale) {}
  ~TFakeViewport() override { DestroyComponents(); }

  Vexaris::TComponent* ViewportComponent() override { return this; }
  float ViewportWidth() const override { return Width; }
  float ViewportHeight() const override { return Height; }
  float ViewportScale() const override { return Scale; }
  Vexaris::TAlphaColor ViewportColor() const override { return Color; }
  Vexaris::TContext3D* ViewportContext() const override { return Context; }
  Vexaris::TRenderer* CurrentRenderer() const override { return Current; }
  void SetCurrentRenderer(Vexaris::TRenderer* ARenderer) override { Current = ARenderer; }
  Vexaris::TRenderer* MainPassRenderer() const override { return MainPass; }
  bool CurrentCamera(Vexaris::TMatrix3D&, float&) const override { return false; }
  void AddRenderPass(Vexaris::TVexarisRenderPassController* APass) override { Passes.push_back(APass); }
  void RemoveRenderPass(Vexaris::TVexarisRenderPassController* APass) override { std::erase(Passes, APass); }
  void UpdateRenderPasses() override { ++PassUpdates; }
  void ApplyLightSettings(Vexaris::TContext3D*) override {}

  float Width, Height, Scale;
  Vexaris::TAlphaColor Color = 0xFF000000;
  Vexaris::TContext3D* Context = nullptr;
  Vexaris::TRenderer* Current = nullptr;
  Vexaris::TRenderer* MainPass = nullptr;
  std::vector<Vexaris::TVexarisRenderPassController*> Passes;
  int PassUpdates = 0;
};

using TRGBA = std::array<float, 4>;

// Uploads AWidth x AHeight RGBA float pixels (top row first as stored, row 0 = texture row 0).
void UploadRGBA(Vexaris::TTexture* ATexture, int AWidth, int AHeight, const std::vector<TRGBA>& APixels);
// Reads level 0 as RGBA floats, row 0 = texture row 0.
std::vector<TRGBA> ReadRGBA(Vexaris::TTexture* ATexture);
// A render-target texture of the composite texture's kind (RGBA8), made on the GPU.
std::unique_ptr<Vexaris::TVexarisTexture> MakeRGBA8(int AWidth, int AHeight);
// A TRenderContext whose scene procedures draw nothing.
Vexaris::TRenderContext EmptyRenderContext();

}  // namespace VexarisTest
