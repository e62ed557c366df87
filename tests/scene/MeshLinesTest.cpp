// A mesh's normal display through a headless viewport: lines from each vertex along its normal and
// its tangent, placed as the mesh's triangles are.
#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "definitions/Vexaris.DefTypes.h"
#include "gl/GLTestSupport.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"
#include "support/PictureLines.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

using namespace Testing;

class MeshLinesTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  // A 128 x 128 viewport, camera at AEye looking along +Z, with a mesh of a unit square in the
  // plane z = 0 around the origin, turned so its normals (towards the camera) show as lines.
  TVexarisMesh* MakeScene(const TPoint3D& AEye) {
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(128, 128);
    FView = new TVexarisViewport(FForm);
    FView->SetUseFixedFrameRate(false);
    FView->SetSize(128, 128);
    FView->SetColor(0xFF000000);
    auto* Camera = new TCamera(FForm);
    Camera->SetParent(FView);
    Camera->Position().SetPoint(AEye);
    FView->SetCamera(Camera);
    FView->SetUsingDesignCamera(false);
    auto* D = new TMeshDef(nullptr);
    D->Id = "Quad";
    std::vector<TVertexData> V(4);
    const float XY[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int I = 0; I < 4; ++I) {
      V[std::size_t(I)].Position = TPoint3D::Create(XY[I][0], XY[I][1], 0);
      V[std::size_t(I)].Normal = TPoint3D::Create(0, 0, -1);
      V[std::size_t(I)].Tangent = TPoint3D::Create(1, 0, 0);
      V[std::size_t(I)].Binormal = TPoint3D::Create(0, 1, 0);
    }
    const std::vector<std::uint32_t> Idx = {0, 1, 2, 0, 2, 3};
    D->AddVertices(V, 0, 4);
    D->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);
    auto* M = new TVexarisMesh(FForm);
    M->SetParent(FView);
    M->LoadFromDefinition(D);
    M->RotationAngle().SetY(50);
    return M;
  }
  const TBitmap& Paint() {
    FForm->PaintForm();
    return FForm->Bitmap();
  }
  // The screen segments from each vertex of AMesh along its normal or tangent, 0.25 long in the
  // mesh's geometry space.
  std::vector<TScreenSegment> Expected(TVexarisMesh* AMesh, bool ATangents) {
    const TMatrix3D W = AMesh->GetMeshMatrix() * AMesh->AbsoluteMatrix();
    const TVertexBuffer& B = AMesh->MeshData()->VertexBuffer();
    std::vector<TScreenSegment> R;
    for (int I = 0; I < B.Length(); ++I) {
      const TPoint3D P = B.Vertices(I);
      const TPoint3D D = ATangents ? B.Tangents(I) : B.Normals(I);
      R.push_back({FView->WorldToScreen(P * W), FView->WorldToScreen((P + D * 0.25) * W)});
    }
    return R;
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TVexarisViewport* FView = nullptr;
};

// Wherever the mesh and the camera stand and whatever size the mesh has, the normals show in the
// mesh's normals colour and the tangents in that colour with red and blue exchanged.
TEST_F(MeshLinesTest, NormalLinesFollowTheMeshAndTheCamera) {
  struct TCase {
    const char* Name;
    TPoint3D MeshAt;
    TPoint3D Size;
    TPoint3D CameraAt;
  };
  const TCase Cases[] = {
      {"in front of the camera", TPoint3D::Create(0, 0, 2), TPoint3D::Create(1, 1, 1), TPoint3D::Zero()},
      {"mesh moved and sized", TPoint3D::Create(-0.2f, 0.15f, 2.6f), TPoint3D::Create(1.3f, 1, 1), TPoint3D::Zero()},
      {"camera moved", TPoint3D::Create(0, 0, 2), TPoint3D::Create(1, 1, 1), TPoint3D::Create(0.3f, 0.3f, -0.5f)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVexarisMesh* M = MakeScene(C.CameraAt);
    M->Position().SetPoint(C.MeshAt);
    M->SetWidth(C.Size.X);
    M->SetHeight(C.Size.Y);
    M->SetDepth(C.Size.Z);
    M->SetNormalsColor(0xFF00FF40);
    const TAlphaColor TangentColor = 0xFF40FF00;
    EXPECT_EQ(PixelsOfColor(Paint(), 0xFF00FF40).size(), 0u) << "nothing while the switch is off";

    M->SetShowNormals(true);
    const TBitmap& B = Paint();
    const TLineMatch N = MatchLines(B, 0xFF00FF40, Expected(M, false));
    EXPECT_EQ(N.Stray, 0) << N.Pixels << " normal pixels";
    EXPECT_GE(N.LeastCovered(), 0.6f);
    const TLineMatch T = MatchLines(B, TangentColor, Expected(M, true));
    EXPECT_EQ(T.Stray, 0) << T.Pixels << " tangent pixels";
    EXPECT_GE(T.LeastCovered(), 0.6f);
  }
}

}  // namespace
}  // namespace Vexaris
