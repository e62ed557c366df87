#pragma once
// The generic blur pass: one screen quad drawn with a blur material into the pass's output
// texture. Radial (256 samples on 32 spokes, tone-mapped), a 19-tap separable "fast" blur and a
// 35-tap separable Gaussian; in ping-pong mode the separable kinds run horizontal then vertical.
#include "passes/Vexaris.Controller.RenderPass.h"

namespace Vexaris {

class TBlurMaterialSource;
class TVexarisRenderPassBlur;

enum class TPassBlurType : std::uint8_t { RadialBlur, FastBlur, GaussianBlur };
enum class TPassBlurMode : std::uint8_t { Horizontal, Vertical };

class TBlurMaterial : public TVexarisRenderPassMaterial {
public:
  explicit TBlurMaterial(TBlurMaterialSource* ASource);

  TPassBlurType BlurType() const { return FBlurType; }
  virtual void SetBlurType(TPassBlurType Value) { FBlurType = Value; }
  TPassBlurMode BlurMode() const { return FBlurMode; }
  void SetBlurMode(TPassBlurMode Value) { FBlurMode = Value; }
  float BlurAmount() const { return FBlurAmount; }
  // Kept within 0 .. 15.
  virtual void SetBlurAmount(float Value);
  TTexture* InputTexture() const { return FInputTexture; }
  void SetInputTexture(TTexture* Value);
  float Exposure() const { return FExposure; }
  void SetExposure(float Value) { FExposure = Value; }
  // The texture to blur: the source's input pass output, else what AContext renders into.
  virtual TTexture* GetInputTexture(TContext3D* AContext);

  // The program texts, as registered.
  static std::string VertexProgram();
  static std::string RadialProgram();
  static std::string FastProgram(bool AVertical);
  static std::string GaussProgram(bool AVertical);

protected:
  void DoInitialize() override { PrepareShaders(); }
  void DoApply(TContext3D* AContext) override { ApplyShaders(AContext); }
  void PrepareShaders();
  void ApplyShaders(TContext3D* AContext);
  TVexarisRenderPassBlur* BlurPass() const;

  TPassBlurType FBlurType = TPassBlurType::RadialBlur;
  TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
  TContextShader* FFastBlurH = nullptr;
  TContextShader* FFastBlurV = nullptr;
  TContextShader* FGaussBlurH = nullptr;
  TContextShader* FGaussBlurV = nullptr;
  float FBlurAmount = 3.0f;
  TTexture* FInputTexture = nullptr;
  float FExposure = 1.0f;
};

class TBlurMaterialSource : public TVexarisRenderPassMaterialSource {
public:
  explicit TBlurMaterialSource(TVexarisRenderPassController* AOwnerPass);
  ~TBlurMaterialSource() override;
  TBlurMaterial* BlurMaterial() { return static_cast<TBlurMaterial*>(Material()); }
  TPassBlurType BlurType() { return BlurMaterial()->BlurType(); }
  void SetBlurType(TPassBlurType Value) { BlurMaterial()->SetBlurType(Value); }
  int Iteration() const { return FIteration; }
  void SetIteration(int Value) { FIteration = Value; }
  float Exposure() { return BlurMaterial()->Exposure(); }
  void SetExposure(float Value) { BlurMaterial()->SetExposure(Value); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void ApplyInputPass() override;

  int FIteration = 0;
};

class TVexarisRenderPassBlur : public TVexarisRenderPassController {
public:
  TVexarisRenderPassBlur(TComponent* AOwner, const std::string& AId) : TVexarisRenderPassController(AOwner, AId) {}
  ~TVexarisRenderPassBlur() override;

  TBlurMaterial* Material() const;
  TPassBlurType BlurType() const;
  void SetBlurType(TPassBlurType Value);
  TPassBlurMode BlurMode() const;
  void SetBlurMode(TPassBlurMode Value);
  float BlurAmount() const;
  void SetBlurAmount(float Value);
  bool PingPongMode() const { return FPingPongMode; }
  void SetPingPongMode(bool Value) { FPingPongMode = Value; }
  float Exposure() const;
  void SetExposure(float Value);
  // Radial blurs always run once.
  void SetIterations(int Value) override;
  virtual TTexture* GetFinalOutputTexture();

protected:
  // A freed input pass takes its texture along: neither the input nor the base keeps it.
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetupDefaults() override;
  void CreateRenderer() override;
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override;
  void DoOnRenderPass(int ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(int ACount, TRenderPass* APass) override;

  std::unique_ptr<TBlurMaterialSource> FSource;
  bool FPingPongMode = true;
  TTexture* FBaseTexture = nullptr;
};

}  // namespace Vexaris
