// Blur, FXAA and VSM blur passes run on the GPU over small synthetic images.
#include <gtest/gtest.h>

#include <cmath>

#include "context/Vexaris.Context.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.EmissiveBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.VSMBlur.h"
#include "ui/Messaging.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using BlurTest = GLTest;

using TImage = std::vector<TRGBA>;

TImage Filled(int AW, int AH, const std::function<float(int X, int Y)>& AValue) {
  TImage I;
  for (int Y = 0; Y < AH; ++Y)
    for (int X = 0; X < AW; ++X) {
      const float V = AValue(X, Y);
      I.push_back({V, V, V, 1});
    }
  return I;
}

std::unique_ptr<TVexarisTexture> Upload(int AW, int AH, const TImage& AImage) {
  auto T = MakeRGBA8(AW, AH);
  UploadRGBA(T.get(), AW, AH, AImage);
  return T;
}

// Runs the pass once, as the context runs every render pass.
void Execute(TVexarisRenderPassController* APass) {
  auto Instance = APass->CreateRenderPassInstance(nullptr);
  ASSERT_NE(Instance, nullptr);
  TRenderContext RC = EmptyRenderContext();
  APass->Renderer()->VexarisContext()->ExecuteRenderPass(Instance.get(), &RC);
}

// The red channel of AImage at (X, Y); 0 outside.
float At(const TImage& AImage, int AW, int AH, int X, int Y) {
  if (X < 0 || Y < 0 || X >= AW || Y >= AH) return 0;
  return AImage[std::size_t(Y) * AW + X][0];
}

// An impulse blurred along one axis: the response lies on that axis only, is centred on the
// impulse, keeps the impulse's energy and reaches as far as the kernel's taps (BlurAmount 1 puts
// them one texel apart along the axis the pass blurs, whatever the image's other side).
TEST_F(BlurTest, SeparableKernelsAreCentredNormalisedAndFollowTheirAxis) {
  constexpr int W = 64, H = 40, CX = 32, CY = 20;
  struct {
    const char* Name;
    TPassBlurType Type;
    TPassBlurMode Mode;
    int Reaches, Beyond;
  } const Cases[] = {
      {"fast horizontal", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, 9, 10},
      {"fast vertical", TPassBlurType::FastBlur, TPassBlurMode::Vertical, 9, 10},
      {"gaussian horizontal", TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal, 12, 18},
      {"gaussian vertical", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical, 12, 18},
  };
  for (const auto& Case : Cases) {
    TFakeViewport V(W, H);
    auto* P = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "blur");
    auto Input = Upload(W, H, Filled(W, H, [&](int X, int Y) { return X == CX && Y == CY ? 1.0f : 0.0f; }));
    P->SetBlurType(Case.Type);
    P->SetPingPongMode(false);
    P->SetIterations(1);
    P->SetBlurMode(Case.Mode);
    P->SetBlurAmount(1);
    P->SetEmissiveTexture(Input.get());
    Execute(P);
    const TImage Out = ReadRGBA(P->GetFinalOutputTexture());
    const bool Vertical = Case.Mode == TPassBlurMode::Vertical;
    auto Along = [&](int K) { return Vertical ? At(Out, W, H, CX, CY + K) : At(Out, W, H, CX + K, CY); };
    double Sum = 0, Moment = 0, OffAxis = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        const float R = At(Out, W, H, X, Y);
        Sum += R;
        Moment += R * (Vertical ? Y - CY : X - CX);
        if ((Vertical ? X != CX : Y != CY)) OffAxis += R;
      }
    EXPECT_NEAR(Sum, 1.0, 0.04) << Case.Name;
    EXPECT_NEAR(Moment / Sum, 0.0, 0.05) << Case.Name << ": the kernel is not centred";
    EXPECT_EQ(OffAxis, 0.0) << Case.Name;
    for (int K = 1; K <= Case.Reaches; ++K)
      EXPECT_NEAR(Along(-K), Along(K), 1.0f / 255) << Case.Name << " at " << K;
    EXPECT_GT(Along(Case.Reaches), 0.0f) << Case.Name;
    EXPECT_GT(Along(-Case.Reaches), 0.0f) << Case.Name;
    EXPECT_EQ(Along(Case.Beyond), 0.0f) << Case.Name;
    EXPECT_EQ(Along(-Case.Beyond), 0.0f) << Case.Name;
  }
}

// A flat image stays flat under the radial blur up to its tone mapping: the samples' weights sum
// to one, so the colour is not brightened before the curve is applied.
TEST_F(BlurTest, RadialBlurOfAFlatImageIsOnlyToneMapped) {
  constexpr int W = 16, H = 16;
  auto ToneMap = [](float C, float AExposure) {
    C *= AExposure;
    const float N = std::clamp(C * (2.51f * C + 0.03f) / (C * (2.43f * C + 0.59f) + 0.14f), 0.0f, 1.0f);
    return std::pow(N, 1.0f / 2.2f);
  };
  struct {
    float Value, Amount, Exposure;
  } const Cases[] = {{0.5f, 3, 1}, {0.5f, 0, 1}, {0.2f, 2, 1.5f}};
  for (const auto& Case : Cases) {
    TFakeViewport V(W, H);
    auto* P = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "blur");
    auto Input = Upload(W, H, Filled(W, H, [&](int, int) { return Case.Value; }));
    P->SetBlurType(TPassBlurType::RadialBlur);
    P->SetBlurAmount(Case.Amount);
    P->SetExposure(Case.Exposure);
    P->SetEmissiveTexture(Input.get());
    Execute(P);
    const TImage Out = ReadRGBA(P->GetFinalOutputTexture());
    // The input holds the value as 8 bits.
    const float Expected = ToneMap(std::round(Case.Value * 255) / 255, Case.Exposure);
    for (int Y = 4; Y < H - 4; ++Y)
      for (int X = 4; X < W - 4; ++X)
        ASSERT_NEAR(At(Out, W, H, X, Y), Expected, 1.5f / 255)
            << "value " << Case.Value << " amount " << Case.Amount << " at " << X << "," << Y;
  }
}

// In ping-pong mode the vertical iteration blurs the horizontal one's result, and further pairs
// blur on: a block spreads diagonally, and four iterations reach twice as far as two. The
// generic material has an input pass, which it must not re-read after the first iteration.
TEST_F(BlurTest, PingPongFeedsEachIterationThePreviousResult) {
  constexpr int W = 64, H = 64;
  struct {
    int Iterations;
    bool ReachesTwelve;
  } const Cases[] = {{2, false}, {4, true}};
  for (const auto& Case : Cases) {
    TFakeViewport V(W, H);
    auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
    UploadRGBA(Store->GetOutputTexture(), W, H,
               Filled(W, H, [](int X, int Y) { return X >= 24 && X < 40 && Y >= 24 && Y < 40 ? 1.0f : 0.0f; }));
    auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
    P->SetBlurType(TPassBlurType::FastBlur);
    P->SetIterations(Case.Iterations);
    P->SetBlurAmount(1);
    P->SetInputPass(Store);
    Execute(P);
    const TImage Out = ReadRGBA(P->GetFinalOutputTexture());
    EXPECT_GT(At(Out, W, H, 21, 21), 2.0f / 255) << Case.Iterations << ": the corner must spread diagonally";
    EXPECT_EQ(At(Out, W, H, 12, 32) > 1.5f / 255, Case.ReachesTwelve) << Case.Iterations << " iterations";
  }
}

// FXAA keeps a flat image and softens a staircase edge next to the edge only; further iterations
// smooth the previous result again.
TEST_F(BlurTest, FXAAKeepsFlatImagesAndSoftensEdges) {
  constexpr int W = 24, H = 24;
  TFakeViewport V(W, H);
  auto Run = [&](const TImage& AInput, int AIterations) {
    auto* P = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa");
    auto Input = Upload(W, H, AInput);
    P->SetIterations(AIterations);
    P->SetCompositeInputTexture(Input.get());
    Execute(P);
    TImage Out = ReadRGBA(P->GetFinalOutputTexture());
    delete P;
    return Out;
  };
  const TImage Flat = Filled(W, H, [](int, int) { return 0.6f; });
  const TImage FlatOut = Run(Flat, 1);
  for (std::size_t I = 0; I < Flat.size(); ++I)
    ASSERT_NEAR(FlatOut[I][0], std::round(0.6f * 255) / 255, 1.0f / 255) << "pixel " << I;

  // A steep staircase: white right of x = y / 2 + 6.
  auto Edge = [](int X, int Y) { return X >= Y / 2 + 6 ? 1.0f : 0.0f; };
  const TImage Stairs = Filled(W, H, Edge);
  const TImage Once = Run(Stairs, 1);
  int Softened = 0;
  for (int Y = 2; Y < H - 2; ++Y)
    for (int X = 2; X < W - 2; ++X) {
      const float R = At(Once, W, H, X, Y);
      const bool NearEdge = std::abs(X - (Y / 2 + 6)) <= 2;
      if (!NearEdge) {
        EXPECT_EQ(R, Edge(X, Y)) << X << "," << Y << " lies away from the edge";
      } else if (R > 0.05f && R < 0.95f) {
        ++Softened;
      }
    }
  EXPECT_GT(Softened, H / 2) << "the edge keeps its hard steps";
  const TImage Thrice = Run(Stairs, 3);
  double Change = 0;
  for (std::size_t I = 0; I < Once.size(); ++I) Change += std::abs(Thrice[I][0] - Once[I][0]);
  EXPECT_GT(Change, 0.1) << "later iterations must smooth the previous result";
}

// The filters read their input as clamped to its edges whatever the texture's own wrap (here
// REPEAT): bright top rows and left columns never reach the flat bottom row or right column.
TEST_F(BlurTest, FiltersNeverPullInTheOppositeBorder) {
  constexpr int W = 32, H = 32;
  constexpr float Dim = 0.1f;
  const TImage Image = Filled(W, H, [](int X, int Y) { return X < 3 || Y < 3 ? 1.0f : Dim; });
  struct {
    const char* Name;
    TPassBlurType Type;
    TPassBlurMode Mode;
    bool FXAA;
  } const Cases[] = {
      {"fast horizontal", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, false},
      {"fast vertical", TPassBlurType::FastBlur, TPassBlurMode::Vertical, false},
      {"gaussian horizontal", TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal, false},
      {"gaussian vertical", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical, false},
      {"fxaa", TPassBlurType::FastBlur, TPassBlurMode::Horizontal, true},
  };
  for (const auto& Case : Cases) {
    TFakeViewport V(W, H);
    auto Input = Upload(W, H, Image);
    TVexarisRenderPassController* P = nullptr;
    if (Case.FXAA) {
      auto* F = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa");
      F->SetCompositeInputTexture(Input.get());
      P = F;
    } else {
      auto* B = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "blur");
      B->SetBlurType(Case.Type);
      B->SetPingPongMode(false);
      B->SetIterations(1);
      B->SetBlurMode(Case.Mode);
      B->SetBlurAmount(1);
      B->SetEmissiveTexture(Input.get());
      P = B;
    }
    Execute(P);
    TTexture* Output = Case.FXAA ? static_cast<TVexarisRenderPassFXAA*>(P)->GetFinalOutputTexture()
                                 : static_cast<TVexarisRenderPassBlur*>(P)->GetFinalOutputTexture();
    const TImage Out = ReadRGBA(Output);
    const float Expected = std::round(Dim * 255) / 255;
    for (int K = 20; K < W; ++K) {
      EXPECT_NEAR(At(Out, W, H, K, H - 1), Expected, 1.5f / 255) << Case.Name << ": bottom row at x " << K;
      EXPECT_NEAR(At(Out, W, H, W - 1, K), Expected, 1.5f / 255) << Case.Name << ": right column at y " << K;
    }
  }
}

// A context reset makes the blur and FXAA sources take their input pass's output again; a freed
// source no longer listens.
TEST_F(BlurTest, AContextResetRebindsTheInputPassOutput) {
  TFakeViewport V(8, 8);
  auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
  auto Other = MakeRGBA8(8, 8);
  struct {
    const char* Name;
    std::function<TVexarisRenderPassController*()> Make;
    std::function<TTexture*(TVexarisRenderPassController*)> Input;
    std::function<void(TVexarisRenderPassController*, TTexture*)> SetInput;
  } const Cases[] = {
      {"blur", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur"); },
       [](TVexarisRenderPassController* P) { return static_cast<TVexarisRenderPassBlur*>(P)->Material()->InputTexture(); },
       [](TVexarisRenderPassController* P, TTexture* T) {
         static_cast<TVexarisRenderPassBlur*>(P)->Material()->SetInputTexture(T);
       }},
      {"vsm blur", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm"); },
       [](TVexarisRenderPassController* P) { return static_cast<TVexarisRenderPassBlur*>(P)->Material()->InputTexture(); },
       [](TVexarisRenderPassController* P, TTexture* T) {
         static_cast<TVexarisRenderPassBlur*>(P)->Material()->SetInputTexture(T);
       }},
      {"fxaa", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa"); },
       [](TVexarisRenderPassController* P) { return static_cast<TVexarisRenderPassFXAA*>(P)->Material()->InputTexture(); },
       [](TVexarisRenderPassController* P, TTexture* T) { static_cast<TVexarisRenderPassFXAA*>(P)->SetCompositeInputTexture(T); }},
  };
  for (const auto& Case : Cases) {
    TVexarisRenderPassController* P = Case.Make();
    P->SetInputPass(Store);
    Case.SetInput(P, Other.get());
    ASSERT_EQ(Case.Input(P), Other.get()) << Case.Name;
    TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(Case.Input(P), Store->GetOutputTexture()) << Case.Name;
    delete P;
    TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  }
}

// A pass keeps no texture of an input pass that was freed: the next execution neither binds nor
// smooths it.
TEST_F(BlurTest, AFreedInputPassLeavesNoTextureBehind) {
  TFakeViewport V(8, 8);
  struct {
    const char* Name;
    std::function<TVexarisRenderPassController*()> Make;
  } const Cases[] = {
      {"blur", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur"); }},
      {"vsm blur",
       [&] {
         auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
         P->SetViewportSize(TPoint(8, 8));
         return P;
       }},
      {"fxaa", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa"); }},
  };
  for (const auto& Case : Cases) {
    auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
    std::unique_ptr<TVexarisRenderPassController> P(Case.Make());
    P->SetInputPass(Store);
    if (auto* F = dynamic_cast<TVexarisRenderPassFXAA*>(P.get())) F->SetCompositeInputTexture(Store->GetOutputTexture());
    Execute(P.get());
    delete Store;
    EXPECT_EQ(P->GetInputPass(), nullptr) << Case.Name;
    Execute(P.get());  // under the address sanitizer a kept texture is a use after free
  }
}

TEST_F(BlurTest, VSMBlurStartsAsATwoIterationPrePassOnItsOwnTarget) {
  TFakeViewport V(40, 20);
  auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
  EXPECT_EQ(P->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(P->Method(), TRenderPassMethod::RectToFBO);
  EXPECT_EQ(P->ViewportSize(), TPoint(1024, 1024));
  EXPECT_TRUE(P->OverwriteViewportSize());
  EXPECT_EQ(P->BlurType(), TPassBlurType::RadialBlur);
  EXPECT_EQ(P->Iterations(), 2) << "two iterations also for the radial blur";
  EXPECT_TRUE(P->PingPongMode());
  EXPECT_EQ(P->BlurAmount(), 5.0f);
  EXPECT_FALSE(P->IsInternalRenderPass());
  ASSERT_NE(P->Renderer(), nullptr);
  EXPECT_EQ(P->Renderer()->Size(), TPoint(1024, 1024));
  P->SetVSMStoreDepth(Store);
  EXPECT_EQ(P->VSMStoreDepth(), Store);
  EXPECT_EQ(P->GetInputPass(), Store);
  delete Store;
  EXPECT_EQ(P->VSMStoreDepth(), nullptr) << "a freed store pass is forgotten";
}

// The VSM blur's two radial iterations: the second blurs the first one's result, so an impulse
// spreads twice as far as one radial blur reaches.
TEST_F(BlurTest, VSMBlurSecondIterationBlursTheFirst) {
  constexpr int W = 64, H = 64;
  TFakeViewport V(W, H);
  auto* Store = TVexarisRenderPassController::New<TVexarisRenderPassEmissiveBlur>(&V, "store");
  UploadRGBA(Store->GetOutputTexture(), W, H,
             Filled(W, H, [](int X, int Y) { return std::abs(X - 32) < 3 && std::abs(Y - 32) < 3 ? 1.0f : 0.0f; }));
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
  P->SetViewportSize(TPoint(W, H));
  P->SetBlurAmount(2);  // spokes reach 8 texels
  P->SetVSMStoreDepth(Store);
  Execute(P);
  const TImage Out = ReadRGBA(P->GetFinalOutputTexture());
  // One radial blur reaches 2 + 8 texels from the centre; two reach 2 + 16.
  EXPECT_GT(At(Out, W, H, 32 + 13, 32), 0.0f);
  EXPECT_EQ(At(Out, W, H, 32 + 20, 32), 0.0f);
}

}  // namespace
}  // namespace VexarisTest
