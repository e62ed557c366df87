// A lit cube drawn through the context API with a hand-written program into a 640x480 texture
// context and read back: the background and every visible face against the Lambert formula.
#include <cmath>
#include <numbers>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gl/GLTestSupport.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

// The w of 0.0 keeps any translation out of the normal. Its length still follows the model's
// scale, so the pixel stage normalizes it.
const char* const CubeVS = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
uniform mat4 _MVP;
uniform mat4 _Model;
out vec3 vNormal;
void main() {
  gl_Position = _MVP * vec4(a_Position, 1.0);
  vNormal = (_Model * vec4(a_Normal, 0.0)).xyz;
}
)";

// _LightDir points the way the light travels, hence the minus sign. Faces turned away clamp to
// black, and alpha is 1 whatever _Diffuse holds.
const char* const CubePS = R"(#version 430
in vec3 vNormal;
uniform vec4 _Diffuse;
uniform vec3 _LightDir;
out vec4 FragColor;
void main() {
  float lambert = max(dot(normalize(vNormal), -_LightDir), 0.0);
  FragColor = vec4(_Diffuse.rgb * lambert, 1.0);
}
)";

// Six packed floats give a stride of 24 bytes with the normal at offset 12, which the vertex
// declaration in the test relies on.
struct TVertex {
  float X, Y, Z, NX, NY, NZ;
};

// Four vertices per face so every face has its own normal.
void BuildCube(std::vector<TVertex>& AVertices, std::vector<std::uint16_t>& AIndices) {
  // For a cube from -1 to 1 each normal is also the centre of its face.
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const float nx = n[f][0], ny = n[f][1], nz = n[f][2];
    // Two axes spanning the face.
    const float ux = ny != 0 || nz != 0 ? 1.0f : 0.0f, uy = nx != 0 ? 1.0f : 0.0f, uz = 0.0f;
    // v is the cross product of n and u. For n = (0, 0, 1), u is (1, 0, 0) and v is (0, 1, 0).
    const float vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
    // Taken before the face's corners are added, so the faces start at 0, 4, 8 and so on up to 20.
    const auto base = static_cast<std::uint16_t>(AVertices.size());
    for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
      AVertices.push_back({nx + a * ux + b * vx, ny + a * uy + b * vy, nz + a * uz + b * vz, nx, ny, nz});
    // Two triangles share the diagonal 0-2; the second face gets 4, 5, 6, 4, 6, 7.
    for (std::uint16_t i : {0, 1, 2, 0, 2, 3}) AIndices.push_back(static_cast<std::uint16_t>(base + i));
  }
}

TContextShaderSource Source(const char* ACode, TContextShaderVariables AVariables) {
  return TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ACode), std::move(AVariables));
}

using GLCube = GLTest;

TEST_F(GLCube, LitCubeMatchesLambertPerFaceAndKeepsTheBackground) {
  constexpr int W = 640, H = 480;
  constexpr TAlphaColor Background = 0xFF102030;
  TTextureContext c(W, H);

  TContextShader vs("cube.fvs", TContextShaderKind::VertexShader);
  vs.LoadFromData("cube.fvs", TContextShaderKind::VertexShader, CubeVS,
                  {Source(CubeVS, {TContextShaderVariable("MVP", TContextShaderVariableKind::Matrix, 0, 1),
                                   TContextShaderVariable("Model", TContextShaderVariableKind::Matrix, 0, 1)})});
  TContextShader ps("cube.fps", TContextShaderKind::PixelShader);
  ps.LoadFromData("cube.fps", TContextShaderKind::PixelShader, CubePS,
                  {Source(CubePS, {TContextShaderVariable("Diffuse", TContextShaderVariableKind::Vector, 0, 1),
                                   TContextShaderVariable("LightDir", TContextShaderVariableKind::Float3, 0, 1)})});

  std::vector<TVertex> vertices;
  std::vector<std::uint16_t> indices;
  BuildCube(vertices, indices);
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}};

  const double angle = std::numbers::pi / 6;
  // Points multiply from the left, so scaling applies first, then Y, then X. Halved, the corners
  // lie about 0.87 from the origin, inside the clip volume at any rotation.
  const TMatrix3D model = TMatrix3D::CreateScaling(TPoint3D::Create(0.5f, 0.5f, 0.5f)) *
                          TMatrix3D::CreateRotationY(angle) * TMatrix3D::CreateRotationX(angle);
  const float diffuse[3] = {1.0f, 0.8f, 0.6f};

  ASSERT_TRUE(c->BeginScene());
  c->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, Background, 1.0f, 0);
  // Depth testing lets the near faces win whatever order BuildCube emitted them in.
  c->SetContextState(TContextState::csZTestOn);
  c->SetContextState(TContextState::csZWriteOn);
  c->SetShaders(&vs, nullptr, nullptr, nullptr, &ps);
  // With no camera or projection, the model matrix also serves as MVP, so the test can compute
  // clip positions from it alone.
  c->SetShaderVariable("MVP", model, true);
  c->SetShaderVariable("Model", model, true);
  c->SetShaderVariable("Diffuse", {TVector3D::Create(diffuse[0], diffuse[1], diffuse[2], 1.0f)});
  // The light travels along +z, away from the viewer, which reduces the Lambert term to -normal.Z.
  c->SetShaderVariable("LightDir", {TVector3D::Create(0, 0, 1, 0)});
  c->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices.data(), indices.data(), declaration,
                          static_cast<int>(sizeof(TVertex)), static_cast<int>(vertices.size()), 2,
                          static_cast<int>(indices.size()));
  c->EndScene();
  const auto image = c.ReadBack();

  EXPECT_EQ(c.PixelAt(image, 2, 2), Background);
  EXPECT_EQ(c.PixelAt(image, W - 3, H - 3), Background);

  int visible = 0;
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& face : n) {
    const TPoint3D centre = TPoint3D::Create(face[0], face[1], face[2]) * model;
    // The model only rotates and scales evenly, so transforming the normal as a point and
    // normalizing it is enough.
    const TPoint3D normal = (TPoint3D::Create(face[0], face[1], face[2]) * model).Normalize();
    // Towards the viewer means towards -z in clip space.
    if (normal.Z >= -0.05f) continue;
    ++visible;
    const float lambert = -normal.Z;
    const int x = static_cast<int>((centre.X * 0.5f + 0.5f) * W);
    // Clip y grows upwards while image rows count down, so the row is flipped: a centre at y = 0
    // gives 479 - 240 = 239.
    const int y = H - 1 - static_cast<int>((centre.Y * 0.5f + 0.5f) * H);
    const std::uint32_t pixel = c.PixelAt(image, x, y);
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    // The tolerance of 2 absorbs rounding to 8 bits. The -z face has lambert 0.75, so red is
    // expected near 191.
    EXPECT_NEAR(r, diffuse[0] * lambert * 255, 2) << "face " << face[0] << face[1] << face[2];
    EXPECT_NEAR(g, diffuse[1] * lambert * 255, 2);
    EXPECT_NEAR(b, diffuse[2] * lambert * 255, 2);
    EXPECT_EQ(pixel >> 24, 0xFFu);
  }
  // One face of each opposite pair looks at the viewer. Without this count, a loop that skipped
  // every face would pass.
  EXPECT_EQ(visible, 3);
  EXPECT_EQ(DrawCallCount.load() > 0, true);
}

}  // namespace
