// The cube's generated geometry, and a cube drawn through the mesh's render path into a
// texture context with a vertex-colour program, read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "gl/GLTestSupport.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "ui/FormStreaming.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

struct TCubeOwner {
  TComponent Owner{nullptr};
  ~TCubeOwner() { Owner.DestroyComponents(); }
};

TEST(SceneCube, GeometryCountsFollowTheSubdivisions) {
  struct TCase {
    int W, H, D, Quads;
  };
  const TCase Cases[] = {{1, 1, 1, 6}, {2, 3, 4, 52}, {3, 1, 1, 14}};
  for (const TCase& C : Cases) {
    TCubeOwner O;
    auto* Cube = new TVexarisCube(&O.Owner);
    Cube->SetSubdivisionsWidth(C.W);
    Cube->SetSubdivisionsHeight(C.H);
    Cube->SetSubdivisionsDepth(C.D);
    auto* Def = dynamic_cast<TMeshDef*>(Cube->Def());
    ASSERT_NE(Def, nullptr);
    EXPECT_EQ(Def->VertexSource()->Length(), 4 * C.Quads);
    EXPECT_EQ(Def->IndexSource()->Length(), 6 * C.Quads);
    EXPECT_TRUE(Def->IsStatic());
    // The CPU side keeps nothing but the box.
    EXPECT_EQ(Cube->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(Cube->MeshData()->IndexBuffer().Length(), 0);
    EXPECT_EQ(Cube->GetBoundingBox(), TBoundingBox::Create(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
  }
}

TEST(SceneCube, FirstQuadIsTheBottomFace) {
  TCubeOwner O;
  auto* Cube = new TVexarisCube(&O.Owner);
  const TVertexBuffer& V = *dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource();
  const TIndexBuffer& I = *dynamic_cast<TMeshDef*>(Cube->Def())->IndexSource();
  const TPoint3D Expected[4] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}};
  for (int K = 0; K < 4; ++K) {
    EXPECT_EQ(V.Vertices(K), Expected[K]);
    EXPECT_EQ(V.Normals(K), TPoint3D::Create(0, -1, 0));
    EXPECT_EQ(V.Color0(K), TAlphaColor(0xFFFF0000));
  }
  const int Indices[6] = {0, 2, 1, 0, 3, 2};
  for (int K = 0; K < 6; ++K) EXPECT_EQ(I.Indices(K), Indices[K]);
  // Face colours in face order: -Y, +Y, +Z, -Z, +X, -X.
  const TAlphaColor Colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  for (int F = 0; F < 6; ++F) EXPECT_EQ(V.Color0(4 * F), Colours[F]) << F;
  EXPECT_EQ(V.Normals(4 * 2), TPoint3D::Create(0, 0, 1));
  EXPECT_EQ(V.Normals(4 * 5), TPoint3D::Create(-1, 0, 0));
}

TEST(SceneCube, SubdivisionsBelowOneStoreOne) {
  TCubeOwner O;
  auto* Cube = new TVexarisCube(&O.Owner);
  Cube->SetSubdivisionsWidth(3);
  Cube->SetSubdivisionsWidth(0);
  EXPECT_EQ(Cube->SubdivisionsWidth(), 1);
  Cube->SetSubdivisionsHeight(-4);
  EXPECT_EQ(Cube->SubdivisionsHeight(), 1);
  EXPECT_EQ(dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource()->Length(), 24);
  // The size scales the unit geometry in the default wrap mode.
  Cube->SetWidth(2);
  Cube->SetDepth(4);
  EXPECT_EQ(Cube->GetBoundingBox(), TBoundingBox::Create(-1, -0.5f, -2, 1, 0.5f, 2));
}

// Large subdivisions: every quad is a real one and the faces end at the cube's side; a count that
// would overflow the buffers is refused, from a setter and from form text, and the old value and
// geometry stay.
TEST(SceneCube, SubdivisionsAreCountedExactlyAndBounded) {
  for (const int W : {3, 10000, 20000}) {
    SCOPED_TRACE(W);
    TCubeOwner O;
    auto* Cube = new TVexarisCube(&O.Owner);
    Cube->SetSubdivisionsWidth(W);
    const TVertexBuffer& V = *dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource();
    const int Quads = 2 * (W + 1 + W);
    ASSERT_EQ(V.Length(), 4 * Quads);
    float MaxX = -1;
    int Empty = 0;
    for (int Q = 0; Q < Quads; ++Q) {
      if (V.Vertices(4 * Q) == V.Vertices(4 * Q + 2)) ++Empty;
      for (int K = 0; K < 4; ++K) MaxX = std::max(MaxX, V.Vertices(4 * Q + K).X);
    }
    EXPECT_EQ(Empty, 0);
    EXPECT_FLOAT_EQ(MaxX, 0.5f);
  }

  RegisterSceneClasses();
  TCubeOwner O;
  auto* Cube = new TVexarisCube(&O.Owner);
  Cube->SetSubdivisionsWidth(2);
  const int Vertices = dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource()->Length();
  try {
    Cube->SetSubdivisionsDepth(1073741824);
    ADD_FAILURE() << "no error";
  } catch (const EArgumentOutOfRangeException& E) {
    EXPECT_STREQ(E.what(), "Subdivisions 2 x 1 x 1073741824 give more than 1048576 quads");
  }
  EXPECT_EQ(Cube->SubdivisionsDepth(), 1);
  EXPECT_EQ(dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource()->Length(), Vertices);
  Cube->SetSubdivisionsHeight(600);
  EXPECT_THROW(Cube->SetSubdivisionsDepth(1000), EArgumentOutOfRangeException);  // each fits, not all three
  EXPECT_EQ(Cube->SubdivisionsDepth(), 1);

  try {
    std::unique_ptr<TComponent> Read(CreateComponentFromText(
        "object Cube1: TVexarisCube\n  SubdivisionsWidth = 1073741824\nend\n", nullptr));
    ADD_FAILURE() << "no error";
  } catch (const EArgumentOutOfRangeException& E) {
    EXPECT_STREQ(E.what(),
                 "Error reading Cube1.SubdivisionsWidth: Subdivisions 1073741824 x 1 x 1 give more than 1048576 quads");
  }
}

// Subdivisions multiply a cube's geometry from a few bytes of text: a form read pays for what they
// add, so a short text of fine cubes stops once they pass the read's allowance, with nothing left.
TEST(SceneCube, FineCubesInAFormAreChargedToTheRead) {
  RegisterSceneClasses();
  const int W = 250, H = 250;
  const std::uint64_t Quads = 2 * (W + H + std::uint64_t(W) * H);
  std::uint64_t PerQuad = 0, Made = 0, Root = 0;
  {
    TCubeOwner O;
    auto* Cube = new TVexarisCube(&O.Owner);
    PerQuad = 4 * std::uint64_t(dynamic_cast<TMeshDef*>(Cube->Def())->VertexSource()->VertexSize()) + 6 * 4;
    // What making a cube charges: its size, what the read keeps for it, its constructor's share.
    Made = sizeof(TVexarisCube) + FormObjectOverhead + Cube->FormReadCharge();
    TVexarisGroup Group(nullptr);
    Root = sizeof(TVexarisGroup) + FormObjectOverhead + Group.FormReadCharge();
  }
  const std::uint64_t PerCube = (Quads - 6) * PerQuad + Made;  // beyond the unit cube each starts as
  const std::uint64_t FormObjectAllowance = TFormReadLimits().Floor - Root;
  const std::uint64_t Fits = FormObjectAllowance / PerCube;
  ASSERT_GE(Fits, 1u);
  const auto Text = [&](std::uint64_t ACount) {
    std::string Result = "object Root: TVexarisGroup\n";
    for (std::uint64_t I = 0; I < ACount; ++I)
      Result += "  object TVexarisCube\n    SubdivisionsWidth = " + std::to_string(W) +
                "\n    SubdivisionsHeight = " + std::to_string(H) + "\n  end\n";
    return Result + "end\n";
  };
  ASSERT_GT((Fits + 1) * PerCube, FormObjectAllowance + Text(Fits + 1).size() * TFormReadLimits().PerTextByte);

  std::unique_ptr<TComponent> Read(CreateComponentFromText(Text(Fits), nullptr));
  EXPECT_EQ(std::uint64_t(Read->ComponentCount()), Fits);
  // What the writer writes of it reads back; one cube more is refused by the writer, as the
  // reader refuses its text. (Each read alone: two of them at once would hold twice the allowance.)
  const std::string Written = WriteComponentText(Read.get());
  auto* Extra = new TVexarisCube(Read.get());
  Extra->SetSubdivisionsWidth(W);
  Extra->SetSubdivisionsHeight(H);
  try {
    WriteComponentText(Read.get());
    ADD_FAILURE() << "written";
  } catch (const EWriteError& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Form text too large: ", 0), 0u) << E.what();
  }
  Read.reset();
  EXPECT_EQ(std::unique_ptr<TComponent>(CreateComponentFromText(Written, nullptr))->ComponentCount(), int(Fits));
  TComponent Owner(nullptr);
  try {
    CreateComponentFromText(Text(Fits + 1), &Owner);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& E) {
    const std::string Message = E.what();
    EXPECT_NE(Message.find("Form text too large: "), std::string::npos) << Message;
  }
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

// A cube flattened by a zero scale has no inverse matrix: a ray through where the unit cube would
// be finds nothing, as it would not find a thin cube's empty space either.
TEST(SceneCube, FlattenedCubeIsNotHit) {
  struct TCase {
    TPoint3D Scale;
    float Y;
    bool Hit;
  };
  const TCase Cases[] = {
      {{1, 1, 1}, 0.3f, true},  {{1, 0.5f, 1}, 0.2f, true}, {{1, 0.5f, 1}, 0.3f, false},
      {{1, 0, 1}, 0.3f, false}, {{0, 1, 1}, 0.3f, false},   {{0, 0, 0}, 0.0f, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Scale.Y);
    TCubeOwner O;
    auto* Cube = new TVexarisCube(&O.Owner);
    Cube->Scale().SetPoint(C.Scale);
    TPoint3D Hit;
    EXPECT_EQ(static_cast<TControl3D*>(Cube)->RayCastIntersect(TPoint3D::Create(0, C.Y, 5), TPoint3D::Create(0, 0, -1), Hit), C.Hit);
    if (C.Hit) {
      EXPECT_NEAR(Hit.Z, 0.5f, 1e-4);
    }
  }
}

// ---- drawing ----------------------------------------------------------------------------------

const char* const ColourVS = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform vec4 _MVP[4];
out vec4 vColor;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
  vColor = a_Color;
}
)";

const char* const ColourPS = R"(#version 430
in vec4 vColor;
out vec4 FragColor;
void main() { FragColor = vColor; }
)";

// Draws with each vertex's own colour.
class TVertexColourMaterial : public TCustomMaterial {
public:
  TVertexColourMaterial() {
    FVS.LoadFromData("scenecube.fvs", TContextShaderKind::VertexShader, ColourVS,
                     {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ColourVS),
                                           {TContextShaderVariable("MVP", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPS.LoadFromData("scenecube.fps", TContextShaderKind::PixelShader, ColourPS,
                     {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ColourPS), {})});
    FVertexShader = &FVS;
    FPixelShader = &FPS;
  }

protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    AContext->SetShaderVariable("MVP", AContext->CurrentModelViewProjectionMatrix());
  }

private:
  TContextShader FVS{"scenecube.fvs", TContextShaderKind::VertexShader};
  TContextShader FPS{"scenecube.fps", TContextShaderKind::PixelShader};
};

class TVertexColourSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TVertexColourMaterial>(); }
};

// Hosts a scene on a texture context.
class TTextureViewport : public TFmxObject, public IViewport3D {
public:
  explicit TTextureViewport(TContext3D* AContext) : TFmxObject(nullptr), FContext(AContext) {}
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override { ++Requests; }
  int Requests = 0;

private:
  TContext3D* FContext;
};

using SceneCubeDrawing = GLTest;

std::set<TAlphaColor> FaceColoursIn(const TTextureContext& C, const std::vector<std::uint8_t>& AImage) {
  const std::set<TAlphaColor> Faces = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  std::set<TAlphaColor> R;
  for (int Y = 0; Y < C.Height; Y += 2)
    for (int X = 0; X < C.Width; X += 2)
      if (const TAlphaColor P = C.PixelAt(AImage, X, Y); Faces.count(P)) R.insert(P);
  return R;
}

TEST_F(SceneCubeDrawing, CubeRendersThroughTheMeshPath) {
  constexpr int W = 128, H = 128;
  constexpr TAlphaColor Background = 0xFF202020;
  TTextureContext C(W, H);
  TTextureViewport Host(C.Context);
  TCubeOwner O;
  auto* Source = new TVertexColourSource(&O.Owner);
  auto* Cube = new TVexarisCube(&O.Owner);
  Cube->SetParent(&Host);
  Cube->SetMaterialSource(Source);
  Cube->Position().SetPoint(TPoint3D::Create(0, 0, -4));

  const auto Draw = [&] {
    EXPECT_TRUE(C->BeginScene());
    C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, Background, 1.0f, 0);
    C->SetContextState(TContextState::csZTestOn);
    C->SetContextState(TContextState::csZWriteOn);
    Cube->RenderInternal();
    C->EndScene();
    return C.ReadBack();
  };

  // Face on: the front (+Z, blue) face fills the centre; culling keeps the back face hidden.
  auto Image = Draw();
  EXPECT_EQ(C.PixelAt(Image, W / 2, H / 2), TAlphaColor(0xFF0000FF));
  EXPECT_EQ(C.PixelAt(Image, 1, 1), Background);
  EXPECT_EQ(C.PixelAt(Image, W - 2, H - 2), Background);
  EXPECT_EQ(FaceColoursIn(C, Image), (std::set<TAlphaColor>{0xFF0000FF}));

  // Turned: seen from a corner three faces show, and only the three facing the viewer.
  Cube->RotationAngle().SetPoint(TPoint3D::Create(30, 45, 0));
  Image = Draw();
  const std::set<TAlphaColor> Seen = FaceColoursIn(C, Image);
  EXPECT_EQ(Seen.size(), 3u);
  EXPECT_TRUE(Seen.count(0xFF0000FF));  // +Z still faces the viewer
  EXPECT_FALSE(Seen.count(0xFF00FFFF)); // -Z never does

  // Twice as wide: the size box scales the geometry, so the picture is wider than before.
  Cube->RotationAngle().SetPoint(TPoint3D::Create(0, 0, 0));
  Cube->SetWidth(2);
  Image = Draw();
  int Blue = 0;
  for (int X = 0; X < W; ++X)
    if (C.PixelAt(Image, X, H / 2) == TAlphaColor(0xFF0000FF)) ++Blue;
  const auto Narrow = Draw;
  Cube->SetWidth(1);
  Image = Narrow();
  int BlueNarrow = 0;
  for (int X = 0; X < W; ++X)
    if (C.PixelAt(Image, X, H / 2) == TAlphaColor(0xFF0000FF)) ++BlueNarrow;
  EXPECT_GT(BlueNarrow, 10);
  EXPECT_NEAR(double(Blue) / BlueNarrow, 2.0, 0.15);
  Cube->SetParent(nullptr);
}

}  // namespace
