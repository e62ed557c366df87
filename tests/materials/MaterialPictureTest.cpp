// Materials as a program's user sees them: small scenes drawn headless through the viewport, their
// pixels compared with what the test computes from the scene itself (the cosine law, highlight
// shares, attenuation by distance, spot falloff, emitted light, blending by opacity, the unlit
// colour, fog by distance, vertex colours, textures by their cells). A failing case leaves its
// frame as a PNG in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Texturing.h"
#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.POM.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "materials/Vexaris.Material.h"
#include "assets/Vexaris.AssetsManager.h"
#include "definitions/TextureAssetFakes.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Viewport.h"
#include "rtl/WorkCount.h"
#include "ui/Forms.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

constexpr int ViewSize = 64;
// The camera's distance to the cube's front face (the point light at the camera: 2.6 units).
constexpr float FaceDistance = 2.6f;

struct TRGB {
  double R = 0, G = 0, B = 0;
};

TRGB Scaled(std::uint32_t AColor, double AFactor) {
  return TRGB{((AColor >> 16) & 0xFF) * AFactor, ((AColor >> 8) & 0xFF) * AFactor, (AColor & 0xFF) * AFactor};
}

// A viewport of ViewSize square with a camera looking along +z at a cube whose front face is
// FaceDistance in front of it, and a light at the camera shining along its view.
class MaterialPicture : public GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(ViewSize, ViewSize);
    FView = new TVexarisViewport(FForm);
    FView->SetUseFixedFrameRate(false);
    FView->SetAlign(TAlignLayout::None);
    FView->SetSize(ViewSize, ViewSize);
    FView->SetColor(0xFF000000);
    FView->SetFXAA(0);
    FView->SetMultisample(TMultisample::None);
    FCamera = new TCamera(FForm);
    FCamera->Position().SetZ(-(FaceDistance + 0.5f));
    FCamera->SetParent(FView);
    FView->SetCamera(FCamera);
    FView->SetUsingDesignCamera(false);
    FLight = new TVexarisLight(FForm);
    FLight->SetParent(FCamera);
    FCube = new TVexarisCube(FForm);
    FCube->SetWidth(8);
    FCube->SetHeight(8);
    FCube->SetDepth(1);
    FCube->SetParent(FView);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }

  // A material source of class T on the cube: no ambient, specular or emitted light, unless the
  // case sets them.
  template <class T>
  T* Material() {
    auto* M = new T(FForm);
    M->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    M->SetSpecularF(TAlphaColorF::Create(0, 0, 0, 1));
    M->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 0));
    FCube->SetMaterialSource(M);
    return M;
  }

  // Paints twice (the first frame after a change may set up targets) and keeps the picture.
  void Paint() {
    FForm->PaintForm();
    FForm->PaintForm();
    FFrame.Assign(&FForm->Bitmap());
  }
  TRGB At(int AX, int AY) const {
    const std::uint8_t* P = FFrame.Bits() + std::size_t(AY) * FFrame.BytesPerLine() + std::size_t(AX) * 4;
    return TRGB{double(P[2]), double(P[1]), double(P[0])};
  }
  // The cosine between the view axis and the ray through the centre of pixel (AX, AY).
  double AxisCosine(int AX, int AY) const {
    const double T = std::tan(FCamera->AngleOfView() * std::numbers::pi / 360);
    const double X = ((AX + 0.5) / ViewSize * 2 - 1) * T, Y = ((AY + 0.5) / ViewSize * 2 - 1) * T;
    return 1 / std::sqrt(1 + X * X + Y * Y);
  }
  // Within 3 % of the expectation (and 3 levels, for dark values), or within ALevels when given; a
  // miss writes the frame.
  ::testing::AssertionResult Near(const TRGB& AGot, const TRGB& AWant, const std::string& AName,
                                  double ALevels = 0) const {
    const auto Off = [&](double A, double B) {
      return std::abs(A - B) > (ALevels > 0 ? ALevels : std::max(3.0, 0.03 * B));
    };
    if (!Off(AGot.R, AWant.R) && !Off(AGot.G, AWant.G) && !Off(AGot.B, AWant.B)) return ::testing::AssertionSuccess();
    std::string File = (std::filesystem::temp_directory_path() / ("material-picture-" + AName + ".png")).string();
    for (char& C : File)
      if (C == ' ') C = '-';
    FFrame.SaveToFile(File);
    return ::testing::AssertionFailure() << AName << ": got (" << AGot.R << ", " << AGot.G << ", " << AGot.B
                                         << "), want (" << AWant.R << ", " << AWant.G << ", " << AWant.B
                                         << "); frame in " << File;
  }

  // An unlit quad of AColor filling a 16 x 16 texture context cleared to AClear, counter-clockwise
  // on screen, drawn with AOpacity (alpha blending on if ABlend): the pixels at its centre and
  // near two corners, none when the scene does not begin.
  static std::vector<std::uint32_t> QuadInTextureContext(TAlphaColor AColor, float AOpacity, TAlphaColor AClear,
                                                         bool ABlend) {
    struct TVertex {
      float X, Y, Z;
    };
    const TVertex Vertices[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const std::uint16_t Indices[6] = {0, 1, 2, 0, 2, 3};
    TVexarisDefaultMaterialSource Source(nullptr);
    Source.SetUseLighting(false);
    Source.SetColor(AColor);
    constexpr int Size = 16;
    TTextureContext C(Size, Size);
    C->SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D::Create(0, 0, 2), TPoint3D::Create(0, 0, 0),
                                                 TPoint3D::Create(0, 1, 0)));
    C->SetMatrix(TMatrix3D::Identity());
    if (!C->BeginScene()) return {};
    C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, AClear, 1.0f, 0);
    if (ABlend) C->SetContextState(TContextState::csAlphaBlendOn);
    C->DrawPrimitives(TPrimitivesKind::Triangles, Vertices, Indices, TVertexDeclaration{{TVertexFormat::Vertex, 0}},
                      sizeof(TVertex), 4, 2, 6, Source.DefaultMaterial(), AOpacity);
    C->EndScene();
    const std::vector<std::uint8_t> Image = C.ReadBack();
    std::vector<std::uint32_t> Pixels;
    for (const auto& [X, Y] : {std::pair{Size / 2, Size / 2}, {2, 2}, {Size - 3, Size - 3}})
      Pixels.push_back(C.PixelAt(Image, X, Y));
    return Pixels;
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TVexarisViewport* FView = nullptr;
  TCamera* FCamera = nullptr;
  TVexarisLight* FLight = nullptr;
  TVexarisCube* FCube = nullptr;
  TBitmap FFrame;
};

// Light and colour formulas, each by its pixels: directional, point and spot lights, emitted
// light, the unlit colour and fog. The expectation is computed from the pixel's ray: a ray at
// angle a to the view axis meets the face 2.6 / cos a from the camera, where the light is.
TEST_F(MaterialPicture, LightAndColourFormulas) {
  const std::uint32_t C = 0xC08040;
  struct TCase {
    const char* Name;
    std::function<void(TVexarisDefaultMaterialSource*)> Setup;
    // The expected colour at a pixel whose ray has cosine ACos to the view axis.
    std::function<TRGB(double ACos)> Expected;
  };
  const auto Distance = [](double ACos) { return FaceDistance / ACos; };
  const TCase Cases[] = {
      {"directional straight on", [](auto*) {}, [&](double) { return Scaled(C, 1); }},
      {"directional at 60 degrees",
       [&](auto*) { FCube->RotationAngle().SetY(60); },
       [&](double) { return Scaled(C, 0.5); }},
      {"point light", [&](auto*) { FLight->SetLightType(TLightType::Point); },
       [&](double ACos) { return Scaled(C, ACos); }},
      {"point light, linear attenuation 0.5",
       [&](auto*) {
         FLight->SetLightType(TLightType::Point);
         FLight->SetLinearAttenuation(0.5f);
       },
       [&](double ACos) { return Scaled(C, ACos / (1 + 0.5 * Distance(ACos))); }},
      {"point light, constant 2 and quadratic 0.3",
       [&](auto*) {
         FLight->SetLightType(TLightType::Point);
         FLight->SetConstantAttenuation(2);
         FLight->SetQuadraticAttenuation(0.3f);
       },
       [&](double ACos) { return Scaled(C, ACos / (2 + 0.3 * Distance(ACos) * Distance(ACos))); }},
      {"spot light, cut-off 40 and exponent 20",
       [&](auto*) {
         FLight->SetLightType(TLightType::Spot);
         FLight->SetSpotCutOff(40);
         FLight->SetSpotExponent(20);
       },
       [&](double ACos) { return Scaled(C, ACos * std::pow(ACos, 20)); }},
      {"emitted light without light",
       [&](auto* M) {
         M->SetColor(0xFF000000);
         M->SetEmissive(0xFF204080);
         FLight->SetEnabled(false);
       },
       [&](double) { return Scaled(0x204080, 1); }},
      {"emitted light beside a lit colour",
       [&](auto* M) {
         M->SetColor(0xFF404040);
         M->SetEmissive(0xFF402010);
       },
       [&](double) { return Scaled(0x806050, 1); }},
      {"unlit colour", [&](auto* M) { M->SetUseLighting(false); }, [&](double) { return Scaled(C, 1); }},
      {"unlit grey", [&](auto* M) { M->SetUseLighting(false); M->SetColor(0xFF808080); },
       [&](double) { return Scaled(0x808080, 1); }},
      {"unlit dark", [&](auto* M) { M->SetUseLighting(false); M->SetColor(0xFF204060); },
       [&](double) { return Scaled(0x204060, 1); }},
      {"unlit, linear fog from 1 to 5",
       [&](auto* M) {
         M->SetUseLighting(false);
         FView->SetFog(true);
         FView->SetFogMode(2);
         FView->SetFogStart(1);
         FView->SetFogEnd(5);
         FView->SetFogColor(0xFF0000FF);
       },
       [&](double ACos) {
         const double F = std::clamp((5 - Distance(ACos)) / 4, 0.0, 1.0);
         const TRGB A = Scaled(C, F), B = Scaled(0x0000FF, 1 - F);
         return TRGB{A.R + B.R, A.G + B.G, A.B + B.B};
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto* M = Material<TVexarisDefaultMaterialSource>();
    M->SetUseLighting(true);
    M->SetColor(0xFF000000 | C);
    Case.Setup(M);
    Paint();
    // The centre and points 8, 16 and 24 pixels from it along a diagonal and an axis.
    for (const auto& [X, Y] : {std::pair{32, 32}, {24, 24}, {16, 16}, {56, 32}, {32, 8}})
      EXPECT_TRUE(Near(At(X, Y), Case.Expected(AxisCosine(X, Y)),
                       std::string(Case.Name) + " at " + std::to_string(X) + "," + std::to_string(Y)));
    // Back to the fixture's scene.
    FCube->SetMaterialSource(nullptr);
    delete M;
    FCube->RotationAngle().SetY(0);
    FView->SetFog(false);
    FLight->SetEnabled(true);
    FLight->SetLightType(TLightType::Directional);
    FLight->SetConstantAttenuation(1);
    FLight->SetLinearAttenuation(0);
    FLight->SetQuadraticAttenuation(0);
  }
}

// One channel of a lit physically based surface under a directional light of ALight straight
// from the camera, as a user of such a material expects it: Cook-Torrance with the GGX (Trowbridge-
// Reitz) distribution, the height-correlated Smith-GGX visibility (the material's masking term, so
// there is no Schlick k), Schlick's Fresnel from F0 = mix(0.04, albedo, metallic) and Lambert's
// diffuse scaled by (1 - F)(1 - metallic); no other light. The linear light leaves through
// pow(c, 1 / 2.2), in levels. Metallic and roughness below 0.002 count as 0.002.
double CookTorranceGGX(double AAlbedo, double AMetallic, double ARoughness, double ANdotL, double ANdotV,
                       double ANdotH, double AVdotH, double ALight) {
  const double M = std::max(AMetallic, 0.002), R = std::max(ARoughness, 0.002);
  const double A2 = std::pow(R * R, 2);
  const double F0 = 0.04 * (1 - M) + AAlbedo * M;
  const double F = F0 + (1 - F0) * std::pow(1 - AVdotH, 5);
  const double F2 = ANdotH * ANdotH * (A2 - 1) + 1;
  const double D = A2 / (std::numbers::pi * F2 * F2);
  const double Vis = 0.5 / (ANdotL * std::sqrt(ANdotV * ANdotV * (1 - A2) + A2) +
                            ANdotV * std::sqrt(ANdotL * ANdotL * (1 - A2) + A2));
  const double Diffuse = (1 - F) * AAlbedo * (1 - M) / std::numbers::pi;
  const double Linear = ALight * ANdotL * (Diffuse + F * Vis * D);
  return 255 * std::min(1.0, std::pow(Linear, 1 / 2.2));
}

// Lit physically based surfaces, coloured metals and dielectrics at several roughness values, turned
// to the light or away from it, show the light reflected in their base colour: the colour alone
// without a texture, the colour times the texel (in linear light) with one; no light comes from an
// environment the scene does not have. The same on a model's PBR material definition and on the
// default material switched to PBR shading, whose metallic and roughness biases count 2.25 times
// (the grey level of white).
TEST_F(MaterialPicture, PBRReflectsInTheBaseColour) {
  struct TSurface {
    const char* Name;
    std::uint32_t Colour;
    std::uint32_t Texel;  // the albedo texture's one colour, 0 for none
    double Metallic;
  };
  const TSurface Surfaces[] = {
      {"red metal", 0xC00000, 0, 1},
      {"gold metal", 0xFFC356, 0, 1},
      {"grey half-metal", 0x808080, 0, 0.5},
      {"white dielectric", 0xFFFFFF, 0, 0},
      {"orange colour on a pale blue texture, half-metal", 0xFF8040, 0xC0E0FF, 0.5},
      {"white colour on a green texture, dielectric", 0xFFFFFF, 0x40C080, 0},
  };
  const double T = std::tan(FCamera->AngleOfView() * std::numbers::pi / 360);
  enum TWay { wPBRSource, wDefinition, wDefaultSource };
  const char* const WayNames[] = {"", "definition, ", "default material, "};
  TModelDef Model;
  for (const TWay Way : {wPBRSource, wDefinition, wDefaultSource})
    for (const TSurface& Surface : Surfaces)
      for (const double Roughness : {0.2, 0.5, 0.9})
        for (const double Degrees : {0.0, 40.0}) {
          if (Way == wDefaultSource && Surface.Texel) continue;
          const std::string Name = WayNames[Way] + std::string(Surface.Name) + ", roughness " +
                                   std::to_string(Roughness).substr(0, 3) + ", turned " + std::to_string(int(Degrees));
          SCOPED_TRACE(Name);
          const double Bias = Way == wDefaultSource ? 2.25 : 1;
          TVexarisDefaultMaterialSource* M = nullptr;
          if (Way == wDefinition) {
            auto* D = new TMaterialDef(&Model, Name);
            D->Kind = mkPBR;
            D->UseLighting = true;
            D->Diffuse = TAlphaColorF::Create(0xFF000000 | Surface.Colour);
            D->Ambient = TAlphaColorF::Create(0, 0, 0, 1);
            D->Emissive = TAlphaColorF::Create(0, 0, 0, 0);
            D->Metallic = float(Surface.Metallic);
            D->Roughness = float(Roughness);
            if (Surface.Texel) {
              auto Asset = std::make_unique<Fakes::TFakeTexture>();
              auto B = TVexarisTextureBitmap::Create();
              B->SetSize(4, 4);
              B->Clear(0xFF000000 | Surface.Texel);
              Asset->ImportFromCachedBitmap(Name + ".png", B.release());
              Asset->SetIsStandalone(true);
              D->AddTexture(TColorChannelDef::Diffuse, Asset.release(), true);
            }
            M = dynamic_cast<TVexarisDefaultMaterialSource*>(TVexarisMaterial::CreateMaterial(FForm, D));
            ASSERT_NE(M, nullptr);
            FCube->SetMaterialSource(M);
          } else {
            if (Way == wDefaultSource) {
              M = Material<TVexarisDefaultMaterialSource>();
              M->SetUseLighting(true);
              M->SetShadingModel(smPBR);
            } else {
              M = Material<TVexarisPBRMaterialSource>();
            }
            M->SetColor(0xFF000000 | Surface.Colour);
            M->SetMetallicBias(float(Surface.Metallic / Bias));
            M->SetRoughnessBias(float(Roughness / Bias));
          }
          // The specular colour and shininess scale the specular term: white and 100 leave it as it is.
          M->SetSpecularF(TAlphaColorF::Create(1, 1, 1, 1));
          M->SetShininess(100);
          TBitmap Texture(4, 4);
          if (Surface.Texel && Way != wDefinition) {
            Texture.Clear(0xFF000000 | Surface.Texel);
            M->SetTexture(&Texture);
          }
          FCube->RotationAngle().SetY(float(Degrees));
          Paint();
          const double C = std::cos(Degrees * std::numbers::pi / 180);
          // Pixels down the middle column (half a pixel beside the axis, taken as on it): the eye's
          // ray (0, Y, 1) meets the face whose normal turns about the vertical axis. Each pixel is
          // taken with its mirror image across the centre row: the empty normal map's texel (0x80 is
          // not quite 0.5) tilts the normal by a fraction of a degree, which brightens one and dims the
          // other where a narrow highlight falls off steeply.
          for (const int Y : {32, 20, 6}) {
            const double Y1 = ((Y + 0.5) / ViewSize * 2 - 1) * T, Length = std::sqrt(1 + Y1 * Y1);
            const double NdotL = C, NdotV = C / Length;
            const double HalfLength = std::sqrt(2 + 2 / Length);
            const double NdotH = C * (1 + 1 / Length) / HalfLength, VdotH = (1 + 1 / Length) / HalfLength;
            double Want[3];
            for (int I = 0; I < 3; ++I) {
              const int Shift = 16 - 8 * I;
              double Albedo = ((Surface.Colour >> Shift) & 0xFF) / 255.0;
              if (Surface.Texel) Albedo *= std::pow(((Surface.Texel >> Shift) & 0xFF) / 255.0, 2.2);
              Want[I] = CookTorranceGGX(Albedo, Surface.Metallic, Roughness, NdotL, NdotV, NdotH, VdotH, 1);
            }
            const TRGB A = At(32, Y), B = At(32, ViewSize - 1 - Y);
            EXPECT_TRUE(Near(TRGB{(A.R + B.R) / 2, (A.G + B.G) / 2, (A.B + B.B) / 2}, TRGB{Want[0], Want[1], Want[2]},
                             Name + " at 32," + std::to_string(Y) + " and its mirror", 3));
          }
          FCube->SetMaterialSource(nullptr);
          delete M;
        }
}

// A 16 x 16 checker of four 8 x 8 cells: red at the top left and bottom right, yellow at the
// others (swapped: the other way round).
constexpr TAlphaColor Red = 0xFFFF0000, Yellow = 0xFFFFFF00;
void FillChecker(TBitmap& ABitmap, bool ASwapped, int ASize = 16) {
  ABitmap.SetSize(ASize, ASize);
  TBitmapData D;
  ASSERT_TRUE(ABitmap.Map(TMapAccess::Write, D));
  for (int Y = 0; Y < ASize; ++Y)
    for (int X = 0; X < ASize; ++X)
      D.SetPixel(X, Y, ((X < ASize / 2) == (Y < ASize / 2)) != ASwapped ? Red : Yellow);
  ABitmap.Unmap(D);
}

// Opacity, from the object or from the colour's alpha, blends the object over what lies behind
// it (the background or an opaque wall), lit or unlit, whether or not the object is marked Opaque.
TEST_F(MaterialPicture, OpacityBlendsOverWhatLiesBehind) {
  FView->SetTranslucentSaturation(0);  // the colours as they are
  FCube->SetDepth(0.01f);
  auto* Wall = new TVexarisCube(FForm);
  Wall->SetWidth(8);
  Wall->SetHeight(8);
  Wall->Position().SetZ(3);
  auto* WallColour = new TVexarisDefaultMaterialSource(FForm);
  WallColour->SetUseLighting(false);
  WallColour->SetColor(0xFF00C000);
  Wall->SetMaterialSource(WallColour);
  const std::uint32_t C = 0xFF8040;
  for (const bool Behind : {false, true})
    for (const bool ByAlpha : {false, true})
      for (const bool Opaque : {false, true})
        for (const bool Lit : {false, true}) {
          const std::string Name = std::string(Behind ? "over a wall" : "over the background") +
                                   (ByAlpha ? ", colour alpha 0.5" : ", opacity 0.5") +
                                   (Opaque ? ", marked opaque" : "") + (Lit ? ", lit" : ", unlit");
          SCOPED_TRACE(Name);
          Wall->SetParent(Behind ? FView : nullptr);
          auto* M = Material<TVexarisDefaultMaterialSource>();
          M->SetUseLighting(Lit);
          M->SetColor((ByAlpha ? 0x80000000 : 0xFF000000) | C);
          FCube->SetOpacity(ByAlpha ? 1.0f : 0.5f);
          FCube->SetOpaque(Opaque);
          Paint();
          const double A = ByAlpha ? 128.0 / 255 : 0.5;
          const TRGB Front = Scaled(C, A), Back = Scaled(Behind ? 0x00C000 : 0x000000, 1 - A);
          EXPECT_TRUE(Near(At(32, 32), TRGB{Front.R + Back.R, Front.G + Back.G, Front.B + Back.B}, Name));
          FCube->SetMaterialSource(nullptr);
          delete M;
        }
}

// A program that shows a viewport and then draws into a texture: every context draws through the
// one GL context of the process, and the viewport's frame leaves its states there (culling of
// clockwise back faces, blending, no depth writes). The texture context's scene starts from its own
// states, so its quad, wound the other way, shows in its colour whatever the viewport left.
TEST_F(MaterialPicture, ATextureContextDrawnAfterTheViewportStartsFromItsOwnStates) {
  auto* M = Material<TVexarisDefaultMaterialSource>();
  M->SetUseLighting(false);
  M->SetColor(0xFF8040C0);
  FView->SetTranslucentSaturation(0);
  FCube->SetOpacity(0.5f);
  Paint();
  ASSERT_TRUE(Near(At(32, 32), Scaled(0x8040C0, 0.5), "the viewport's translucent cube"));
  ASSERT_TRUE(IsEnabled(GL_CULL_FACE)) << "the viewport's frame must leave culling on for the case";
  ASSERT_EQ(GetInteger(GL_FRONT_FACE), GL_CW);

  // Counter-clockwise on screen: a back face where clockwise faces are the front.
  const std::vector<std::uint32_t> Pixels = QuadInTextureContext(0xFF20C060, 1, 0xFF000000, false);
  ASSERT_EQ(Pixels.size(), 3u);
  for (std::uint32_t P : Pixels) EXPECT_EQ(P & 0xFFFFFF, 0x20C060u);
}

// The cube's face is 2 x 2 for the checker: the centres of its four cells lie at these pixels.
constexpr int CellPixel[2] = {17, 46};

class MaterialTexture : public MaterialPicture {
protected:
  void SetUp() override {
    MaterialPicture::SetUp();
    FCube->SetWidth(2);
    FCube->SetHeight(2);
    // Lit cases are lit at half strength, so they differ from unlit ones.
    FLight->SetColor(0xFF808080);
  }
  // The source's colours for a textured face: white diffuse (the texture as it is), nothing else.
  void Neutral(TVexarisDefaultMaterialSource* AM, bool ALit) {
    AM->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    AM->SetSpecularF(TAlphaColorF::Create(0, 0, 0, 1));
    AM->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 0));
    AM->SetColor(0xFFFFFFFF);
    AM->SetUseLighting(ALit);
  }
  // The four cells show the checker (ASwapped: the other way round), at ALight of their colour.
  ::testing::AssertionResult ShowsChecker(bool ASwapped, double ALight, const std::string& AName) {
    Paint();
    const TRGB R = Scaled(Red & 0xFFFFFF, ALight), Y = Scaled(Yellow & 0xFFFFFF, ALight);
    // Which diagonal is red depends on how the face's coordinates run; the test fixes it from the
    // unswapped picture and asks the same of every case.
    if (FRedDiagonal < 0) FRedDiagonal = At(CellPixel[0], CellPixel[0]).G < At(CellPixel[1], CellPixel[0]).G ? 0 : 1;
    for (int I = 0; I < 2; ++I)
      for (int J = 0; J < 2; ++J) {
        const bool RedCell = ((I == J) == (FRedDiagonal == 0)) != ASwapped;
        auto Result = Near(At(CellPixel[I], CellPixel[J]), RedCell ? R : Y,
                           AName + " cell " + std::to_string(I) + "," + std::to_string(J));
        if (!Result) return Result;
      }
    return ::testing::AssertionSuccess();
  }
  int FRedDiagonal = -1;
};

// Every way a program gives a material its texture, each unlit and lit, and again after the
// bitmap was refilled (swapped cells) and given a new size after the first frame.
TEST_F(MaterialTexture, EveryWayOfGivingATextureReachesThePicture) {
  auto Manager = std::make_unique<TVexarisAssetsManager>(nullptr);
  TVexarisAssetsPackage* Package = Manager->AddEmptyPackage("pictures");
  // Each made material has definitions and files of its own names.
  int Made = 0;
  const auto Unique = [&](const std::string& AName) { return AName + std::to_string(Made); };
  const std::filesystem::path Folder = std::filesystem::temp_directory_path();
  std::vector<std::string> Files;
  TModelDef Model;
  using TMake = std::function<TVexarisDefaultMaterialSource*()>;
  struct TWay {
    const char* Name;
    TMake Make;
    bool AfterFirstFrame = false;
  };
  const auto Plain = [&] { return new TVexarisDefaultMaterialSource(FForm); };
  const TWay Ways[] = {
      {"SetTexture with a TBitmap",
       [&] {
         auto* M = Plain();
         M->SetUseTexture0(true);
         TBitmap B;
         FillChecker(B, false);
         M->SetTexture(&B);
         return M;
       }},
      {"SetTexture with a TVexarisTextureBitmap",
       [&] {
         auto* M = Plain();
         M->SetUseTexture0(true);
         auto B = TVexarisTextureBitmap::Create();
         FillChecker(*B, false);
         M->SetTexture(B.get());
         return M;
       }},
      {"SetTexture after the first frame",
       [&] {
         auto* M = Plain();
         M->SetUseTexture0(true);
         return M;
       },
       true},
      {"SetTexture on a Phong source",
       [&] {
         auto* M = new TVexarisPhongMaterialSource(FForm);
         TBitmap B;
         FillChecker(B, false);
         M->SetTexture(&B);
         return M;
       }},
      {"a definition whose diffuse texture's asset holds the image",
       [&] {
         auto* D = new TMaterialDef(&Model, Unique("held"));
         auto Asset = std::make_unique<Fakes::TFakeTexture>();
         auto B = TVexarisTextureBitmap::Create();
         FillChecker(*B, false);
         Asset->ImportFromCachedBitmap(Unique("held") + ".png", B.release());
         Asset->SetIsStandalone(true);
         D->AddTexture(TColorChannelDef::Diffuse, Asset.release(), true);
         return dynamic_cast<TVexarisDefaultMaterialSource*>(TVexarisMaterial::CreateMaterial(FForm, D));
       }},
      {"a PNG imported into a texture asset of a package",
       [&] {
         const std::string Png = (Folder / (Unique("material-texture-checker") + ".png")).string();
         TBitmap B;
         FillChecker(B, false);
         B.SaveToFile(Png);
         Files.push_back(Png);
         auto* Asset = dynamic_cast<TVexarisTextureAsset*>(Package->AddAssetFromFile(Png));
         EXPECT_NE(Asset, nullptr);
         auto* D = new TMaterialDef(&Model, Unique("imported"));
         D->AddTexture(TColorChannelDef::Diffuse, Asset, false);
         return dynamic_cast<TVexarisDefaultMaterialSource*>(TVexarisMaterial::CreateMaterial(FForm, D));
       }},
      {"stored into a definition and loaded back",
       [&] {
         TVexarisDefaultMaterialSource Stored(nullptr);
         Stored.SetUseTexture0(true);
         TBitmap B;
         FillChecker(B, false);
         Stored.SetTexture(&B);
         auto* D = new TMaterialDef(&Model, Unique("stored"));
         Stored.StoreToDefinition(D);
         auto* M = Plain();
         M->LoadFromDefinition(D);
         return M;
       }},
  };
  int Direct = -1;
  for (const TWay& Way : Ways) {
    for (const bool Lit : {false, true}) {
      const std::string Name = std::string(Way.Name) + (Lit ? ", lit" : ", unlit");
      SCOPED_TRACE(Name);
      ++Made;
      TVexarisDefaultMaterialSource* M = Way.Make();
      ASSERT_NE(M, nullptr);
      // A definition's images run bottom row first, as model files keep them.
      FRedDiagonal = -1;
      Neutral(M, Lit);
      FCube->SetMaterialSource(M);
      const double Light = Lit ? 128.0 / 255 : 1;
      if (Way.AfterFirstFrame) {
        Paint();
        TBitmap B;
        FillChecker(B, false);
        M->SetTexture(&B);
      }
      EXPECT_TRUE(ShowsChecker(false, Light, Name));
      // Pixels written into the material's bitmap after the first frame (top row first, as the
      // first way gave them).
      if (Direct < 0) Direct = FRedDiagonal;
      FRedDiagonal = Direct;
      ASSERT_NE(M->Texture(), nullptr);
      FillChecker(*M->Texture(), true);
      EXPECT_TRUE(ShowsChecker(true, Light, Name + ", refilled"));
      // A new size.
      FillChecker(*M->Texture(), false, 32);
      EXPECT_TRUE(ShowsChecker(false, Light, Name + ", resized"));
      FCube->SetMaterialSource(nullptr);
      delete M;
    }
  }
  for (const std::string& F : Files) std::filesystem::remove(F);
}

// Every material kind shows the checker, unlit and lit, and its colour when its texture slot
// holds no bitmap.
TEST_F(MaterialTexture, EveryKindShowsItsTextureAndWithoutOneItsColour) {
  struct TKind {
    const char* Name;
    std::function<TVexarisDefaultMaterialSource*()> Make;
    // Lit through linear light and tone mapping: compared unlit only.
    bool UnlitOnly = false;
  };
  const TKind Kinds[] = {
      {"default", [&] { auto* M = new TVexarisDefaultMaterialSource(FForm); M->SetUseTexture0(true); return M; }},
      {"Lambert", [&] { return new TVexarisLambertMaterialSource(FForm); }},
      {"Phong", [&] { return new TVexarisPhongMaterialSource(FForm); }},
      {"Blinn", [&] { return new TVexarisBlinnMaterialSource(FForm); }},
      {"PBR", [&] { return new TVexarisPBRMaterialSource(FForm); }, true},
      {"NormalMap", [&] { return new TVexarisNormalMapMaterialSource(FForm); }},
      {"BumpMap", [&] { return new TVexarisBumpMapMaterialSource(FForm); }},
      {"POM", [&] { return new TVexarisPOMMaterialSource(FForm); }},
  };
  for (const TKind& Kind : Kinds) {
    for (const bool Lit : {false, true}) {
      if (Lit && Kind.UnlitOnly) continue;
      const std::string Name = std::string(Kind.Name) + (Lit ? ", lit" : ", unlit");
      SCOPED_TRACE(Name);
      const double Light = Lit ? 128.0 / 255 : 1;
      TVexarisDefaultMaterialSource* M = Kind.Make();
      Neutral(M, Lit);
      M->SetColor(0xFF40C080);
      FCube->SetMaterialSource(M);
      Paint();
      EXPECT_TRUE(Near(At(32, 32), Scaled(0x40C080, Light), Name + " without a texture"));
      M->SetColor(0xFFFFFFFF);
      TBitmap B;
      FillChecker(B, false);
      M->SetTexture(&B);
      EXPECT_TRUE(ShowsChecker(false, Light, Name));
      FillChecker(*M->Texture(), true);
      EXPECT_TRUE(ShowsChecker(true, Light, Name + ", refilled"));
      FCube->SetMaterialSource(nullptr);
      delete M;
    }
  }
}

// A normal map tilted by an angle about the face's vertical axis turns the face away from the
// light straight on by that angle: the face is lit by the angle's cosine, for normal-mapped and
// bump-mapped kinds alike.
TEST_F(MaterialTexture, ATiltedNormalMapLightsByTheCosineOfItsTilt) {
  for (const bool Bump : {false, true})
    for (const double Degrees : {0.0, 30.0, 60.0}) {
      const std::string Name = std::string(Bump ? "bump map" : "normal map") + " tilted " + std::to_string(int(Degrees));
      SCOPED_TRACE(Name);
      TVexarisNormalMapMaterialSource* M = Bump ? new TVexarisBumpMapMaterialSource(FForm)
                                                : new TVexarisNormalMapMaterialSource(FForm);
      Neutral(M, true);
      M->SetColor(0xFFC0C0C0);
      FCube->SetMaterialSource(M);
      const double A = Degrees * std::numbers::pi / 180;
      // Tangent-space normal (sin a, 0, cos a) in red, green and blue.
      const auto Byte = [](double V) { return std::uint32_t(std::lround((V + 1) / 2 * 255)); };
      TBitmap Map(8, 8);
      Map.Clear(0xFF000000 | Byte(std::sin(A)) << 16 | Byte(0) << 8 | Byte(std::cos(A)));
      M->SetNormalMap(&Map);
      Paint();
      EXPECT_TRUE(Near(At(32, 32), Scaled(0xC0C0C0, 128.0 / 255 * std::cos(A)), Name));
      FCube->SetMaterialSource(nullptr);
      delete M;
    }
}

// A texture follows its bitmap without leaving GL objects behind, and a bitmap freed with its
// material frees its texture.
TEST_F(MaterialTexture, ChangesLeaveNoGLObjectsBehind) {
  auto* M = new TVexarisDefaultMaterialSource(FForm);
  Neutral(M, false);
  M->SetUseTexture0(true);
  FCube->SetMaterialSource(M);
  TBitmap B;
  FillChecker(B, false);
  M->SetTexture(&B);
  ASSERT_TRUE(ShowsChecker(false, 1, "first"));
  const TGLObjectCounts Before = CountGLObjects();
  for (int I = 0; I < 12; ++I) {
    FillChecker(*M->Texture(), I % 2 == 1, I % 3 == 0 ? 16 : 32);
    if (I % 4 == 0) {
      // A new format of the material's bitmap: its byte order changes, its colours do not.
      M->Texture()->SetFormat(I % 8 == 0 ? TPixelFormatEx::RGBA : TPixelFormatEx::BGRA);
      FillChecker(*M->Texture(), I % 2 == 1, 16);
    }
    ASSERT_TRUE(ShowsChecker(I % 2 == 1, 1, "change " + std::to_string(I)));
  }
  EXPECT_EQ(CountGLObjects(), Before);
  const TTexture* T = M->Texture()->CurrentTexture();
  ASSERT_NE(T, nullptr);
  ASSERT_NE(T->Handle(), 0u);
  const GLuint Name = GLuint(T->Handle());
  FCube->SetMaterialSource(nullptr);
  delete M;
  EXPECT_FALSE(gl.glIsTexture(Name)) << "freed with its bitmap";
}

// A run of frames of textured objects sends no sampler value: each program keeps the unit each
// of its samplers was given.
TEST_F(MaterialTexture, TexturedDrawsSendNoSamplerValueAgain) {
  for (int I = 0; I < 3; ++I) {
    auto* Cube = I == 0 ? FCube : new TVexarisCube(FForm);
    Cube->Position().SetX(float(I) * 0.5f);
    Cube->SetParent(FView);
    auto* M = new TVexarisDefaultMaterialSource(FForm);
    Neutral(M, true);
    M->SetUseTexture0(true);
    TBitmap B;
    FillChecker(B, I == 1);
    M->SetTexture(&B);
    Cube->SetMaterialSource(M);
  }
  Paint();
  TGLHookScope Hooks;
  TGLHooks::SetCounting(true);
  TGLHooks::ResetCalls();
  Paint();
  EXPECT_GT(TGLHooks::Calls(TGLFunc::glDrawElements) + TGLHooks::Calls(TGLFunc::glDrawArrays) +
                TGLHooks::Calls(TGLFunc::glDrawElementsInstanced),
            0u);
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glUniform1i), 0u);
}

// Alpha blending in a texture context blends a half-opaque red quad over white the same whatever the
// GL context of the process was left with: GL's own start (no blending at all) or a viewport's frame.
TEST_F(MaterialPicture, ATextureContextBlendsAsItsOwnSettingsSayAfterAnyOtherContext) {
  constexpr float Opacity = 0.5f;
  // Red premultiplied by its opacity, over white: the platform's default blending.
  const auto Over = [&](double ASource, double ADest) { return ASource * Opacity + ADest * (1 - Opacity); };
  const TRGB Expected{Over(255, 255), Over(0, 255), Over(0, 255)};
  const auto Draw = [&] {
    const std::vector<std::uint32_t> Pixels = QuadInTextureContext(0xFFFF0000, Opacity, 0xFFFFFFFF, true);
    const std::uint32_t P = Pixels.empty() ? 0 : Pixels[0];
    return TRGB{double((P >> 16) & 0xFF), double((P >> 8) & 0xFF), double(P & 0xFF)};
  };
  // As a fresh process has it.
  gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  EXPECT_TRUE(Near(Draw(), Expected, "after GL's own blend functions"));
  auto* M = Material<TVexarisDefaultMaterialSource>();
  M->SetUseLighting(false);
  FCube->SetOpacity(0.5f);
  Paint();
  EXPECT_TRUE(Near(Draw(), Expected, "after a viewport's frame"));
}

// Every kind of material source as a layer of a layered source on the cube, over a first layer
// of unlit blue: a layer adds its colour to what lies below times one minus its colour, so the
// face shows K + B (1 - K) per channel, K being the colour the kind shows alone (its colour,
// lit at half strength, or a texture's cell). A layer that is itself layered shows what its own
// layers make (itself among them counting for nothing); an empty one adds nothing. Each source is made as a program makes one and drawn
// as a layer before anything else asks for its material.
TEST_F(MaterialTexture, EveryKindDrawsAsALayer) {
  constexpr std::uint32_t Blue = 0x202080, Colour = 0x40C080;
  const double Half = 128.0 / 255;
  const auto Over = [&](const TRGB& AShown) {
    const TRGB B = Scaled(Blue, 1);
    const auto Mix = [](double K, double Below) { return K + Below * (1 - K / 255); };
    return TRGB{Mix(AShown.R, B.R), Mix(AShown.G, B.G), Mix(AShown.B, B.B)};
  };
  // The colours of a default source or of a variant, lit or not.
  const auto Colours = [&](bool ALit) {
    return [this, ALit](TMaterialSource* AM) {
      auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(AM);
      ASSERT_NE(M, nullptr);
      Neutral(M, ALit);
      M->SetColor(0xFF000000 | Colour);
    };
  };
  struct TCase {
    const char* Name;
    std::function<TMaterialSource*()> Make;
    std::function<void(TMaterialSource*)> Setup;
    TRGB Shown;
  };
  const auto Made = [&]<class T>() { return std::function<TMaterialSource*()>([this] { return new T(FForm); }); };
  // A layered source holding a Lambert layer of its own.
  TVexarisLambertMaterialSource* Inner = nullptr;
  const TCase Cases[] = {
      {"default, lit", Made.operator()<TVexarisDefaultMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"default, unlit", Made.operator()<TVexarisDefaultMaterialSource>(), Colours(false), Scaled(Colour, 1)},
      // Always lit, its colour times the vertex colour of the cube's front face (cyan).
      {"vertex colour", Made.operator()<TVexarisVertexColorMaterialSource>(), Colours(true),
       Scaled(Colour & 0x00FFFF, Half)},
      {"Lambert, lit", Made.operator()<TVexarisLambertMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"Lambert, unlit", Made.operator()<TVexarisLambertMaterialSource>(), Colours(false), Scaled(Colour, 1)},
      {"Phong, lit", Made.operator()<TVexarisPhongMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"Blinn, lit", Made.operator()<TVexarisBlinnMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"NormalMap, lit", Made.operator()<TVexarisNormalMapMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"BumpMap, lit", Made.operator()<TVexarisBumpMapMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"POM, lit", Made.operator()<TVexarisPOMMaterialSource>(), Colours(true), Scaled(Colour, Half)},
      {"PBR, unlit", Made.operator()<TVexarisPBRMaterialSource>(), Colours(false), Scaled(Colour, 1)},
      {"Lambert with a texture, lit", Made.operator()<TVexarisLambertMaterialSource>(),
       [&](TMaterialSource* AM) {
         Colours(true)(AM);
         auto* M = static_cast<TVexarisDefaultMaterialSource*>(AM);
         M->SetColor(0xFFFFFFFF);
         TBitmap B(8, 8);
         B.Clear(Red);
         M->SetTexture(&B);
       },
       Scaled(Red & 0xFFFFFF, Half)},
      {"layered holding a Lambert",
       [&] {
         auto* L = new TVexarisLayeredMaterialSource(FForm);
         Inner = new TVexarisLambertMaterialSource(FForm);
         L->AddLayer("inner", Inner);
         return L;
       },
       [&](TMaterialSource*) { Colours(true)(Inner); }, Scaled(Colour, Half)},
      {"layered holding a Lambert and itself",
       [&] {
         auto* L = new TVexarisLayeredMaterialSource(FForm);
         Inner = new TVexarisLambertMaterialSource(FForm);
         L->AddLayer("inner", Inner);
         L->AddLayer("itself", L);
         return L;
       },
       [&](TMaterialSource*) { Colours(true)(Inner); }, Scaled(Colour, Half)},
      {"layered without layers", Made.operator()<TVexarisLayeredMaterialSource>(), [](TMaterialSource*) {}, TRGB{}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto* Base = new TVexarisDefaultMaterialSource(FForm);
    Neutral(Base, false);
    Base->SetColor(0xFF000000 | Blue);
    auto* Layered = new TVexarisLayeredMaterialSource(FForm);
    Layered->AddLayer("base", Base);
    TMaterialSource* Layer = Case.Make();
    Layered->AddLayer("kind", Layer);
    FCube->SetMaterialSource(Layered);
    // As it was made: it draws.
    EXPECT_NO_THROW(Paint());
    Case.Setup(Layer);
    EXPECT_NO_THROW(Paint());
    EXPECT_TRUE(Near(At(32, 32), Over(Case.Shown), Case.Name));
    // Alone as the only layer, the kind shows its own colour.
    Layered->Materials()->Delete(0);
    EXPECT_NO_THROW(Paint());
    EXPECT_TRUE(Near(At(32, 32), Case.Shown, std::string(Case.Name) + " alone"));
    FCube->SetMaterialSource(nullptr);
    delete Layered;
  }
}

// Layered sources that hold layered sources, written as a small text: each layered source is a
// capital letter listing its layers, where a small letter is an unlit plain layer of that
// letter's colour, a capital another layered source and '-' a layer without a material; 'T' is
// on the cube. A plain layer of colour K adds K over what lies below as K + below (1 - K), so
// one minus the face is the product of one minus each layer drawn: what the face shows depends
// on how many times each plain layer draws, not on their order.
class LayeredSharing : public MaterialTexture {
protected:
  using TSources = std::vector<std::pair<char, std::string>>;

  // Colours whose sums of repeats stay apart.
  static std::uint32_t LeafColour(char AName) {
    switch (AName) {
      case 'a': return 0x402000;
      case 'b': return 0x004020;
      case 'c': return 0x200040;
      case 'o': return 0x050505;  // o, p, o rounds one level off o, o, p
      case 'p': return 0x818181;
      default: return 0x102810;
    }
  }
  // The face when the plain layers named in ADrawn draw over the base: per channel,
  // 255 (1 - product of (1 - K / 255)).
  static TRGB Shows(const std::string& ADrawn) {
    TRGB Left{1, 1, 1};
    for (char L : ADrawn) {
      const TRGB K = Scaled(LeafColour(L), 1.0 / 255);
      Left = TRGB{Left.R * (1 - K.R), Left.G * (1 - K.G), Left.B * (1 - K.B)};
    }
    return TRGB{255 * (1 - Left.R), 255 * (1 - Left.G), 255 * (1 - Left.B)};
  }
  // The plain list ASources stand for, read from 'T': each layered layer replaced by its own
  // list, a layer naming a source whose list is being read left out (the loops of the cases).
  static std::string Spelled(const TSources& ASources, char AName = 'T', std::string AOpen = "") {
    AOpen += AName;
    std::string Out;
    for (const auto& [Name, Layers] : ASources)
      if (Name == AName)
        for (char C : Layers) {
          if (std::islower(static_cast<unsigned char>(C))) Out += C;
          else if (std::isupper(static_cast<unsigned char>(C)) && AOpen.find(C) == std::string::npos)
            Out += Spelled(ASources, C, AOpen);
        }
    return Out;
  }
  // A plain layer of ALetter's colour, unlit.
  TMaterialSource* Plain(char ALetter) {
    auto* Plain = new TVexarisDefaultMaterialSource(FForm);
    Neutral(Plain, false);
    Plain->SetColor(0xFF000000 | LeafColour(ALetter));
    FMade.push_back(Plain);
    return Plain;
  }
  // Makes the sources of ASources, each layered one before any layer is added, and puts 'T' on
  // the cube.
  void Build(const TSources& ASources) {
    std::map<char, TMaterialSource*> Made;
    const auto Get = [&](char AName) -> TMaterialSource* {
      if (AName == '-') return nullptr;
      auto& M = Made[AName];
      if (!M) {
        if (std::isupper(static_cast<unsigned char>(AName))) {
          M = new TVexarisLayeredMaterialSource(FForm);
          FMade.push_back(M);
        } else {
          M = Plain(AName);
        }
      }
      return M;
    };
    for (const auto& [Name, Layers] : ASources) Get(Name);
    for (const auto& [Name, Layers] : ASources) {
      auto* L = static_cast<TVexarisLayeredMaterialSource*>(Get(Name));
      for (char Layer : Layers) L->AddLayer(std::string(1, Layer), Get(Layer));
    }
    FCube->SetMaterialSource(Get('T'));
  }
  // Freed last made first, as an owner frees what it owns.
  void Clear() {
    FCube->SetMaterialSource(nullptr);
    for (auto It = FMade.rbegin(); It != FMade.rend(); ++It) delete *It;
    FMade.clear();
  }
  // The draws of one paint of what is on the cube.
  std::int64_t Draws() {
    FForm->PaintForm();
    return DrawCallCount.load();
  }
  // The frame of the form's last paint, row by row.
  std::vector<std::uint8_t> Frame() const {
    const std::uint8_t* Bits = FFrame.Bits();
    return std::vector<std::uint8_t>(Bits, Bits + std::size_t(FFrame.Height()) * FFrame.BytesPerLine());
  }
  struct TShown {
    std::vector<std::uint8_t> Frame;
    TRGB Face;
    std::int64_t Draws;
  };
  // Builds ASources, paints, and frees them again.
  TShown Show(const TSources& ASources) {
    Build(ASources);
    Paint();
    const TShown S{Frame(), At(32, 32), Draws()};
    Clear();
    return S;
  }
  // ASources against the plain list they stand for: the same frame, byte for byte, and as many
  // draws; the face the colour the test computes for that list.
  void ExpectDrawsAsTheList(const TSources& ASources, const std::string& AName) {
    const std::string List = Spelled(ASources);
    SCOPED_TRACE(AName + ": like the list '" + List + "'");
    const TShown Shared = Show(ASources), Spelt = Show({{'T', List}});
    EXPECT_TRUE(Shared.Frame == Spelt.Frame) << "the frames differ";
    EXPECT_EQ(Shared.Draws, Spelt.Draws);
    EXPECT_TRUE(Near(Shared.Face, Shows(List), AName));
  }
  void TearDown() override {
    Clear();
    MaterialTexture::TearDown();
  }
  std::vector<TComponent*> FMade;
};

// Shared, wrapped, repeated and looping layered sources draw the plain list they stand for: a
// layered layer stands for its own layers, as many times as the lists reach it, and a layer
// naming a source whose list is being read adds nothing.
TEST_F(LayeredSharing, SharedAndWrappedSourcesDrawTheListTheyStandFor) {
  struct TCase {
    const char* Name;
    TSources Sources;
  };
  const TCase Cases[] = {
      {"plain layers", {{'T', "ab"}}},
      {"a wrapped layer listed twice", {{'T', "XX"}, {'X', "a"}}},
      {"a wrapped layer around another", {{'T', "XbX"}, {'X', "a"}}},
      {"a diamond", {{'T', "YZ"}, {'Y', "X"}, {'Z', "X"}, {'X', "a"}}},
      {"a source listing one that lists its layer twice", {{'T', "YY"}, {'Y', "XX"}, {'X', "c"}}},
      {"a layered layer stands for its layers", {{'T', "aX"}, {'X', "bc"}}},
      {"two layered sources listing one plain layer", {{'T', "XY"}, {'X', "a"}, {'Y', "ab"}}},
      {"one reached first inside another, then listed", {{'T', "YX"}, {'X', "a"}, {'Y', "Xc"}}},
      {"two sharing a third", {{'T', "XY"}, {'X', "Z"}, {'Y', "Zb"}, {'Z', "ab"}}},
      {"a chain of 8 each listing the one below twice",
       {{'T', "SS"}, {'S', "RR"}, {'R', "QQ"}, {'Q', "PP"}, {'P', "OO"}, {'O', "NN"}, {'N', "MM"}, {'M', "aa"}}},
      {"empty layered layers and layers without a material", {{'T', "-XaY-"}, {'X', ""}, {'Y', "-"}}},
      {"a source holding itself", {{'T', "aTb"}}},
      {"a loop through two sources", {{'T', "Xc"}, {'X', "aY"}, {'Y', "Xb"}}},
      {"a loop back to the source on the cube", {{'T', "Xc"}, {'X', "aT"}}},
      {"a looping source listed twice", {{'T', "XX"}, {'X', "aTb"}}},
  };
  for (const TCase& Case : Cases) ExpectDrawsAsTheList(Case.Sources, Case.Name);
}

// Random sources without loops (a source lists only those after it) sharing each other, plain
// layers and layers without a material, against the plain lists they stand for.
TEST_F(LayeredSharing, RandomSharedSourcesDrawTheListTheyStandFor) {
  const std::string Names = "TXYZ";
  std::mt19937 Random(96);
  for (int Round = 0; Round < 24; ++Round) {
    TSources Sources;
    std::string Text;
    for (std::size_t N = 0; N < Names.size(); ++N) {
      // Layered layers more likely than plain ones, so they are often shared.
      const std::string Layers = Names.substr(N + 1) + Names.substr(N + 1) + "abc-";
      std::string L;
      for (int I = int(Random() % 4); I > 0; --I) L += Layers[Random() % Layers.size()];
      Sources.push_back({Names[N], L});
      Text += std::string(1, Names[N]) + "=" + L + " ";
    }
    ExpectDrawsAsTheList(Sources, "random " + std::to_string(Round) + " " + Text);
  }
}

// A plain layer reached more times than it takes for the face to stop changing shows as the same
// number of distinct layers of its colour, each listed once: in 8-bit, a faint layer keeps
// raising the face for over a hundred draws.
TEST_F(LayeredSharing, ALayerReachedManyTimesShowsAsManyDistinctLayers) {
  const auto Layer = [&](std::uint32_t AColour) {
    auto* L = new TVexarisDefaultMaterialSource(FForm);
    Neutral(L, false);
    L->SetColor(0xFF000000 | AColour);
    FMade.push_back(L);
    return L;
  };
  const auto Layered = [&] {
    auto* L = new TVexarisLayeredMaterialSource(FForm);
    FMade.push_back(L);
    return L;
  };
  const auto Shown = [&] {
    Paint();
    const std::vector<std::uint8_t> F = Frame();
    Clear();
    return F;
  };
  // Reached 4 x 70 times: a source listing four times one that lists the layer 70 times.
  const std::uint32_t Faint = 0x010203;
  auto* Inner = Layered();
  auto* L = Layer(Faint);
  for (int I = 0; I < 70; ++I) Inner->AddLayer(std::string(), L);
  auto* Outer = Layered();
  for (int I = 0; I < 4; ++I) Outer->AddLayer(std::string(), Inner);
  FCube->SetMaterialSource(Outer);
  const std::vector<std::uint8_t> Shared = Shown();
  auto* Distinct = Layered();
  for (int I = 0; I < 280; ++I) Distinct->AddLayer(std::string(), Layer(Faint));
  FCube->SetMaterialSource(Distinct);
  EXPECT_TRUE(Shared == Shown()) << "the frames differ";
}

// A plain list draws in its own order, and a source standing for it draws in that order too:
// an 8-bit target rounds each draw, so o, p, o shows one level off o, o, p.
TEST_F(LayeredSharing, ListsDrawInTheirOwnOrder) {
  const auto Face = [&](const TSources& ASources) {
    const TShown S = Show(ASources);
    return std::make_pair(S.Frame, S.Face);
  };
  const auto Listed = Face({{'T', "opo"}});
  EXPECT_TRUE(Listed.first == Face({{'T', "XpX"}, {'X', "o"}}).first) << "a wrapped layer drew out of the list's order";
  EXPECT_TRUE(Listed.first == Face({{'T', "YX"}, {'Y', "Xp"}, {'X', "o"}}).first) << "a shared layer drew out of the list's order";
  const TRGB Grouped = Face({{'T', "oop"}}).second;
  EXPECT_NE(Listed.second.R, Grouped.R) << "the colours no longer show the order";
}

// Layered sources chained as deep as a program makes them: a paint's work (layers visited) grows
// with the sources and layers reached, the face shows the one plain layer at the bottom as many
// times as the chain reaches it, and no depth of nesting overflows the stack. Two shapes: each
// source listing the one below twice (2 to the depth less one times; past where the face stops
// changing a deeper chain draws no more) and each listing it once (20,000 and 200,000 deep).
// In a process of its own: the 200,000 nested sources are most of what the suite holds at once.
class LayeredNesting : public LayeredSharing {};

TEST_F(LayeredNesting, ChainedAndDeeplyNestedSourcesPaintInWorkLinearInTheirSources) {
  // Sources [0, ADepth), 0 holding the plain layer, each other one the one below ATimes times;
  // the last is on the cube.
  const auto Chain = [&](int ADepth, int ATimes) {
    TMaterialSource* Below = Plain('a');
    for (int I = 0; I < ADepth; ++I) {
      auto* L = new TVexarisLayeredMaterialSource(FForm);
      FMade.push_back(L);
      for (int J = 0; J < (I == 0 ? 1 : ATimes); ++J) L->AddLayer(std::string(), Below);
      Below = L;
    }
    FCube->SetMaterialSource(Below);
  };
  struct TPaint {
    std::uint64_t Work;
    std::int64_t Draws;
  };
  // The second paint of the chain: the first made the sources' materials.
  const auto Measure = [&](int ADepth, int ATimes) {
    Chain(ADepth, ATimes);
    FForm->PaintForm();
    WorkCount::Reset();
    const std::int64_t D = Draws();
    const TPaint P{WorkCount::Get(WorkCount::TWork::NodesVisited), D};
    FFrame.Assign(&FForm->Bitmap());
    Clear();
    return P;
  };
  struct TShape {
    const char* Name;
    int Times;
    std::vector<int> Depths;
  };
  const TShape Shapes[] = {{"each listing the one below twice", 2, {4, 8, 12, 16, 20}},
                           {"each listing the one below once", 1, {2000, 20000, 200000}}};
  // A shape that fails at one depth goes on to the next shape.
  const auto Run = [&](const TShape& AShape) {
    std::vector<TPaint> Paints;
    for (int Depth : AShape.Depths) {
      SCOPED_TRACE(Depth);
      Paints.push_back(Measure(Depth, AShape.Times));
      const double Reached = std::pow(double(AShape.Times), Depth - 1);
      EXPECT_TRUE(Near(At(32, 32), Shows(std::string(std::size_t(std::min(Reached, 1e4)), 'a')),
                       std::string(AShape.Name) + " " + std::to_string(Depth)));
    }
    for (std::size_t I = 3; I < Paints.size(); ++I)
      EXPECT_EQ(Paints[I].Draws, Paints[2].Draws) << "depth " << AShape.Depths[I];
    // The work a depth adds beyond the first, per source added, stays within half as much again
    // of what the second depth added per source.
    const double PerSource = double(Paints[1].Work - Paints[0].Work) / (AShape.Depths[1] - AShape.Depths[0]);
    EXPECT_GT(PerSource, 0) << "the layers walked are counted";
    for (std::size_t I = 2; I < Paints.size(); ++I)
      EXPECT_LE(double(Paints[I].Work - Paints[0].Work), 1.5 * PerSource * (AShape.Depths[I] - AShape.Depths[0]) + 8)
          << "depth " << AShape.Depths[I];
  };
  for (const TShape& Shape : Shapes) {
    SCOPED_TRACE(Shape.Name);
    Run(Shape);
  }
}

}  // namespace
}  // namespace VexarisTest
