// What the default material's programs show, drawn through the material on the GL context and
// checked against references computed here: environment reflection and refraction of a cube map
// whose faces have distinct colours, normals under a non-uniform scale, and PBR light intensity
// and emissive light acting on linear light.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.PassInput.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

constexpr int ShadingSize = 32;

// An environment pass whose output is a cube map.
class TEnvironmentPass : public TComponent, public IVexarisMaterialPass {
public:
  TEnvironmentPass() : TComponent(nullptr) {}
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::Environment; }
  bool MaterialPassEnabled() const override { return true; }
  TTexture* MaterialPassOutputTexture() override { return Output; }
  TMatrix3D MaterialPassTextureMatrix(TContext3D*, bool) override { return TMatrix3D(); }
  IVexarisMaterialPass* MaterialPassInput() const override { return nullptr; }
  TTexture* Output = nullptr;
};

// Face colours in face order +X, -X, +Y, -Y, +Z, -Z (0xRRGGBB).
const std::uint32_t FaceColours[6] = {0xFF0000, 0x00FFFF, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFFFF00};

// The cube face a direction looks at.
int FaceOf(const TPoint3D& D) {
  const float A[3] = {std::fabs(D.X), std::fabs(D.Y), std::fabs(D.Z)};
  if (A[0] >= A[1] && A[0] >= A[2]) return D.X > 0 ? 0 : 1;
  if (A[1] >= A[2]) return D.Y > 0 ? 2 : 3;
  return D.Z > 0 ? 4 : 5;
}

// GLSL's reflect and refract.
TPoint3D Reflect(const TPoint3D& I, const TPoint3D& N) { return I - N * (2 * N.DotProduct(I)); }
TPoint3D Refract(const TPoint3D& I, const TPoint3D& N, float AEta) {
  const float D = float(N.DotProduct(I));
  const float K = 1 - AEta * AEta * (1 - D * D);
  return K < 0 ? TPoint3D::Create(0, 0, 0) : I * AEta - N * (AEta * D + std::sqrt(K));
}

struct TCubeMap {
  TCubeMap() {
    Bitmap.SetKind(TVexarisTextureKind::CubeMap);
    Bitmap.SetComponents(TPixelFormatEx::RGBA8);
    Bitmap.SetDataType(dtUnsignedByte);
    Bitmap.SetSize(4, 4);
    TVexarisTexture* Cube = Bitmap.GetVexarisTexture();
    Cube->SetFormat(TPixelFormatEx::RGBA);
    Cube->SetPixelFormat(TPixelFormat::RGBA);
    Cube->SetStyle(TTextureStyles{});
    Cube->Initialize();
    Face = TVexarisTexture::Create();
    Face->SetKind(TVexarisTextureKind::Texture2D);
    Face->SetComponents(TPixelFormatEx::RGBA8);
    Face->SetFormat(TPixelFormatEx::RGBA);
    Face->SetDataType(dtUnsignedByte);
    Face->SetPixelFormat(TPixelFormat::RGBA);
    Face->SetStyle(TTextureStyles{});
    Face->SetSize(4, 4);
    for (int F = 0; F < 6; ++F) {
      std::vector<std::uint8_t> Texels;
      for (int P = 0; P < 16; ++P)
        for (int Shift : {16, 8, 0, -1}) Texels.push_back(Shift < 0 ? 0xFF : std::uint8_t(FaceColours[F] >> Shift));
      Bitmap.UpdateCubeMapFace(static_cast<TVexarisCubeMapFace>(F), Face.get(), Texels.data(), 0);
    }
  }
  TTexture* Texture() { return Bitmap.GetVexarisTexture(); }
  TOpenGLVexarisTextureBitmap Bitmap;
  std::unique_ptr<TVexarisTexture> Face;
};

TVexarisShaderLight Directional(const TPoint3D& ADirection, float AIntensity = 1) {
  TVexarisShaderLight L;
  L.LightType = 0;
  L.Direction = TVector3D::Create(ADirection.X, ADirection.Y, ADirection.Z, 0);
  L.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  L.Specular = TAlphaColorF::Create(0, 0, 0, 1);
  L.Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  L.Intensity = AIntensity;
  L.ConstantAttenuation = 1;
  L.Enabled = 1;
  return L;
}

// A unit quad in the xy plane facing +z, drawn with AModel and the camera at AEye looking at the
// origin; the centre pixel as 0xRRGGBB.
std::uint32_t DrawQuad(TVexarisDefaultMaterialSource& ASource, const TMatrix3D& AModel, const TPoint3D& AEye,
                       const std::vector<TVexarisShaderLight>& ALights = {}) {
  struct TVertex {
    float X, Y, Z, NX, NY, NZ, TX, TY, TZ, U, V;
  };
  const TVertex Vertices[4] = {{-1, -1, 0, 0, 0, 1, 1, 0, 0, 0, 0},
                               {1, -1, 0, 0, 0, 1, 1, 0, 0, 1, 0},
                               {1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1},
                               {-1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1}};
  const std::uint16_t Indices[6] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0},
                                       {TVertexFormat::Normal, 12},
                                       {TVertexFormat::Tangent, 24},
                                       {TVertexFormat::TexCoord0, 36}};
  TTextureContext C(ShadingSize, ShadingSize);
  for (const auto& L : ALights) C->AddLight(L);
  const TPoint3D Up = std::fabs(AEye.Y) > std::fabs(AEye.X) + std::fabs(AEye.Z) ? TPoint3D::Create(0, 0, 1)
                                                                                 : TPoint3D::Create(0, 1, 0);
  C->SetCameraMatrix(TMatrix3D::CreateLookAtRH(AEye, TPoint3D::Create(0, 0, 0), Up));
  C->SetMatrix(AModel);
  EXPECT_TRUE(C->BeginScene());
  C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
  C->DrawPrimitives(TPrimitivesKind::Triangles, Vertices, Indices, Declaration, sizeof(TVertex), 4, 2, 6,
                    ASource.DefaultMaterial(), 1.0f);
  C->EndScene();
  C->ClearLights();
  return C.PixelAt(C.ReadBack(), ShadingSize / 2, ShadingSize / 2) & 0xFFFFFF;
}

int Channel(std::uint32_t AColour, int AShift) { return int((AColour >> AShift) & 0xFF); }

int Distance(std::uint32_t A, std::uint32_t B) {
  int D = 0;
  for (int S : {16, 8, 0}) D += std::abs(Channel(A, S) - Channel(B, S));
  return D;
}

using MaterialShading = GLMaterialTest;

// The surface mirrors (or lets through) the face of the cube the eye's ray goes on to; the view
// vector pointing back to the eye would give the opposite face.
TEST_F(MaterialShading, EnvironmentReflectsAndRefractsTheIncidentRay) {
  TCubeMap Cube;
  TEnvironmentPass Pass;
  Pass.Output = Cube.Texture();
  const TPoint3D Eye = TPoint3D::Create(0, 0, 6);
  struct TCase {
    const char* Name;
    bool PBR;
    bool Refraction;
    double Angle;  // about y, degrees
  } Cases[] = {{"mirror seen straight on", false, false, 0},  {"mirror turned 45 degrees", false, false, 45},
               {"mirror turned -45 degrees", false, false, -45}, {"glass turned 45 degrees", false, true, 45},
               {"PBR mirror turned 45 degrees", true, false, 45}, {"PBR mirror seen straight on", true, false, 0}};
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Name);
    TVexarisDefaultMaterialSource S(nullptr);
    S.SetEnvironment(true);
    S.SetEnvironmentPass(&Pass);
    S.SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    S.SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 1));
    std::vector<TVexarisShaderLight> Lights;
    if (K.PBR) {
      // Only the environment's specular share is left: a white metal (no diffuse share, the whole
      // environment reflected), full specular.
      S.SetUseLighting(true);
      S.SetShadingModel(smPBR);
      S.SetDiffuseF(TAlphaColorF::Create(1, 1, 1, 1));
      S.SetMetallicBias(1);
      S.SetSpecularF(TAlphaColorF::Create(1, 1, 1, 1));
      S.SetShininess(100);
      S.SetRoughnessBias(0.1f);
      // A light across the view, so no highlight covers the mirrored colour.
      Lights.push_back(Directional(TPoint3D::Create(1, 0, 0)));
    } else {
      S.SetDiffuseF(TAlphaColorF::Create(1, 1, 1, 1));
      S.SetSpecularF(TAlphaColorF::Create(0, 0, 0, 1));
    }
    if (K.Refraction) S.SetRefractionPower(1);
    else S.SetReflectionPower(1);
    const TMatrix3D Model = TMatrix3D::CreateRotationY(K.Angle * std::numbers::pi / 180);
    // The world normal of the quad and the ray from the eye to its centre.
    const TPoint3D N = (TPoint3D::Create(0, 0, 1) * Model).Normalize();
    const TPoint3D I = TPoint3D::Create(0, 0, -1);
    const TPoint3D Bent = K.Refraction ? Refract(I, N, 1 / 1.52f) : Reflect(I, N);
    const TPoint3D Wrong = K.Refraction ? Refract(I * -1.0f, N, 1 / 1.52f) : Reflect(I * -1.0f, N);
    const int Expected = FaceOf(Bent), Opposite = FaceOf(Wrong);
    ASSERT_NE(Expected, Opposite) << "the case must tell the two apart";
    const std::uint32_t Pixel = DrawQuad(S, Model, Eye, Lights);
    if (K.PBR) {
      EXPECT_LT(Distance(Pixel, FaceColours[Expected]) + 40, Distance(Pixel, FaceColours[Opposite]))
          << std::hex << Pixel << " face " << Expected;
    } else {
      EXPECT_LE(Distance(Pixel, FaceColours[Expected]), 6) << std::hex << Pixel << " face " << Expected;
    }
  }
}

// Under a non-uniform scale the lit normal is the inverse transpose of the model matrix applied to
// the normal, on the plain path and on the parallax path alike.
TEST_F(MaterialShading, NormalsFollowTheNormalMatrixUnderNonUniformScale) {
  const TMatrix3D Model = TMatrix3D::CreateRotationY(std::numbers::pi / 4) * TMatrix3D::CreateScaling(TPoint3D::Create(1, 1, 4));
  const TPoint3D N0 = TPoint3D::Create(0, 0, 1);
  const TMatrix3D NormalMatrix = Model.Inverse().Transpose();
  const TPoint3D Right = (TVector3D::Create(0, 0, 1, 0) * NormalMatrix).ToPoint3D().Normalize();
  const TPoint3D Tilted = (TVector3D::Create(N0.X, N0.Y, N0.Z, 0) * Model).ToPoint3D().Normalize();
  // The light shines along the right normal, so the right Lambert term is 1; the eye looks along it.
  const TPoint3D ToLight = TPoint3D::Create(std::copysign(1.0f, Right.X), 0, 0);
  const double Lambert = std::max(0.0, Right.DotProduct(ToLight));
  const double Wrong = std::max(0.0, Tilted.DotProduct(ToLight));
  ASSERT_GT(Lambert - Wrong, 0.3) << "the case must tell the two apart";
  for (bool Parallax : {false, true}) {
    SCOPED_TRACE(Parallax ? "parallax" : "plain");
    TVexarisDefaultMaterialSource S(nullptr);
    S.SetUseLighting(true);
    S.SetShadingModel(smLambert);
    S.SetUseParallaxOcclusion(Parallax);
    S.SetDiffuseF(TAlphaColorF::Create(1, 1, 1, 1));
    S.SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    S.SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 1));
    const std::uint32_t Pixel =
        DrawQuad(S, Model, ToLight * 6.0f, {Directional(ToLight * -1.0f)});
    EXPECT_NEAR(Channel(Pixel, 8), Lambert * 255, 4) << std::hex << Pixel;
  }
}

// The PBR colour leaves in sRGB: half the light intensity is half the linear light (not half the
// encoded value), and emissive light adds to the linear light before the encode.
TEST_F(MaterialShading, PBRIntensityAndEmissiveActOnLinearLight) {
  const TPoint3D Eye = TPoint3D::Create(0, 0, 6);
  auto Draw = [&](float AIntensity, bool ALight, float AEmissive) {
    TVexarisDefaultMaterialSource S(nullptr);
    S.SetUseLighting(true);
    S.SetShadingModel(smPBR);
    S.SetDiffuseF(TAlphaColorF::Create(0.6f, 0.6f, 0.6f, 1));
    S.SetSpecularF(TAlphaColorF::Create(0, 0, 0, 1));
    S.SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    S.SetEmissiveF(TAlphaColorF::Create(AEmissive, AEmissive, AEmissive, 1));
    std::vector<TVexarisShaderLight> Lights;
    if (ALight) Lights.push_back(Directional(TPoint3D::Create(0, 0, -1), AIntensity));
    return Channel(DrawQuad(S, TMatrix3D::Identity(), Eye, Lights), 8) / 255.0;
  };
  const double Full = Draw(1, true, 0), Half = Draw(0.5f, true, 0);
  ASSERT_GT(Full, 0.2);
  ASSERT_LT(Full, 0.9);
  EXPECT_NEAR(Half / Full, std::pow(0.5, 1 / 2.2), 0.03) << Full << " " << Half;

  const double Emissive = Draw(1, false, 1);  // no light: the emissive colour alone, as it was
  ASSERT_GT(Emissive, 0.1);
  const double Both = Draw(1, true, 1);
  EXPECT_NEAR(Both, std::pow(std::pow(Full, 2.2) + std::pow(Emissive, 2.2), 1 / 2.2), 0.03)
      << Full << " " << Emissive << " " << Both;
}

}  // namespace
}  // namespace VexarisTest
