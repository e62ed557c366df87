// The mesh's render step and its wireframe and normal display.
#include <algorithm>
#include <vector>

#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Mesh.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {

namespace {

// The product of the opacities up the 3D parent chain.
float AbsoluteOpacityOf(const TControl3D* AControl) {
  float R = 1;
  for (const TFmxObject* P = AControl; P; P = P->Parent())
    if (const auto* C = dynamic_cast<const TControl3D*>(P)) R *= C->Opacity();
  return R;
}

}  // namespace

void TVexarisMesh::Render() {
  TContext3D* LContext = Context();
  if (!LContext) return;
  auto* C = dynamic_cast<TVexarisContext*>(LContext);
  if (!C || !TVexarisContext::Valid()) return;
  // While designing, every mesh that is not part of a model shows its box (a model shows one
  // box for all its meshes). 3D controls take no focus here, so the box has the unfocused colour.
  if (ComponentState().Contains(csDesigning) && (IsModelObject(this) || !FModel)) {
    const TBoundingBox B = GetBoundingBox();
    C->DrawCube(B.CenterPoint(), TPoint3D::Create(B.Width(), B.Height(), B.Depth()), 1.0f, 0xFF6495ED);
  }
  TMeshDef* D = MeshDef();
  if (!D || D->RenderByVertexGroups()) return;
  try {
    // A model's mesh may draw a baked frame of the model's current animation; static geometry
    // is drawn from the definition's GPU copy; the CPU sources give the counts.
    TMeshBufferObject* LCache = nullptr;
    auto* LModel = dynamic_cast<TVexarisMesh*>(GetModel());
    if (LModel && IsModelObject(LModel) && LModel->SelectModelFrameCache(D, LCache)) C->SetCurrentCache(LCache);
    else if (D->IsStatic()) C->SetCurrentCache(D->BufferObject());
    TVexarisTransform::Render();
    if (IsModelObject(this)) return;
    switch (D->FaceOrientation()) {
      case TFaceOrientation::FrontFace: C->SetContextState(TContextState::csFrontFace); break;
      case TFaceOrientation::BackFace: C->SetContextState(TContextState::csBackFace); break;
      case TFaceOrientation::TwoFace: C->SetContextState(TContextState::csAllFace); break;
    }
    const auto LDraw = [&] {
      C->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
      TMaterial* LMaterial = C->MaterialForDraw(TMaterialSource::ValidMaterial(MaterialSource()));
      try {
        FInstances->SetInstance(0, C->CurrentMatrix());
        C->SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
        const TVertexBuffer* LVertices = &FData->VertexBuffer();
        const TIndexBuffer* LIndices = &FData->IndexBuffer();
        if (D->IsStatic() && D->VertexSource() && D->IndexSource()) {
          LVertices = D->VertexSource();
          LIndices = D->IndexSource();
        }
        C->DrawTriangles(*LVertices, *LIndices, LMaterial, AbsoluteOpacityOf(this));
      } catch (const std::exception& E) {
        throw Exception(Format("failed to render object \"%s\" : %s", {Name(), std::string(E.what())}));
      }
    };
    if (FFlatShading) {
      C->SetFlatShading();
      TryFinally(LDraw, [&] { C->SetSmoothShading(); });
    } else {
      LDraw();
    }
  } catch (const std::exception& E) {
    // The cache is only for this draw.
    C->SetCurrentCache(nullptr);
    throw Exception(Format("TVexarisMesh.Render(): %s", {std::string(E.what())}));
  }
  C->SetCurrentCache(nullptr);
}

bool TVexarisMesh::DrawnBounds(TBoundingBox& AWorld) {
  // Designing adds the box display; a model's meshes may draw posed or baked frames.
  if (ComponentState().Contains(csDesigning) || IsModelObject(this) || GetModel()) return false;
  // The mesh's own handler draws lines only for its normal display; another one may draw anything.
  const auto* Handler = OnRender.target<TMeshRenderHandler>();
  if (OnRender && (!Handler || Handler->Mesh != this || FShowNormals)) return false;
  TMeshDef* D = MeshDef();
  if (!D || D->RenderByVertexGroups() || !D->IsStatic() || FInstances->CachedInstancesCount() != 1) return false;
  TMeshBufferObject* B = D->BufferObject();
  TBoundingBox Local;
  if (!B || B->StaticBuffer() != B || B->Kind() != TVexarisPrimitivesKind::Triangles || !B->PositionBounds(Local))
    return false;
  const TMaterial* M = TMaterialSource::ValidMaterial(MaterialSource());
  if (!M || !M->KeepsVerticesInPlace()) return false;
  AWorld = TransformBoundingBox(Local, GetMeshMatrix() * AbsoluteMatrix());
  return true;
}

void TVexarisMesh::RenderWireframeAndNormals(TObject*, TContext3D* AContext) {
  auto* C = dynamic_cast<TVexarisContext*>(AContext);
  if (!C) return;
  const TVertexBuffer* LVertices = nullptr;
  const TIndexBuffer* LIndices = nullptr;
  TMeshDef* D = MeshDef();
  if (D && D->IsStatic()) {
    LVertices = D->VertexSource();
    LIndices = D->IndexSource();
  } else if (FData) {
    LVertices = &FData->VertexBuffer();
    LIndices = &FData->IndexBuffer();
  }
  if (!LVertices || !LIndices || LVertices->Length() == 0) return;
  // The lines share the triangles' space, whatever the render step left in the matrix (it stops
  // early for a mesh without definition).
  C->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
  const TAlphaColor LTangentColor = TangentColorOf(FNormalsColor);
  // The mesh of a model follows the model's display switches; the model side draws them.
  if (auto* LModel = dynamic_cast<TVexarisMesh*>(GetModel()); LModel && IsModelObject(LModel)) {
    LModel->RenderModelLines(C, D, *LVertices, *LIndices, LTangentColor);
    return;
  }
  if (FShowNormals) DrawNormalLines(C, *LVertices, FNormalsColor, LTangentColor);
}

namespace {

// Lines on the mesh's own surface would lose the depth test to it at random: they are drawn a
// little nearer, each point moved towards the eye by a small part of its distance, which leaves
// where it shows on screen unchanged.
void DrawLinesOverSurface(TVexarisContext* AContext, const std::vector<TPoint3D>& APoints,
                          const std::vector<std::uint32_t>& AIndices, TAlphaColor AColor) {
  const TMatrix3D LSaved = AContext->CurrentMatrix();
  const TMatrix3D LNearer = TMatrix3D::CreateScaling(TPoint3D::Create(0.998f, 0.998f, 0.998f));
  AContext->SetMatrix(LSaved * AContext->CurrentCameraMatrix() * LNearer * AContext->CurrentCameraInvMatrix());
  TryFinally([&] { AContext->DrawColoredLines(APoints, AIndices, 1.0f, AColor); },
             [&] { AContext->SetMatrix(LSaved); });
}

}  // namespace

TAlphaColor TVexarisMesh::TangentColorOf(TAlphaColor ANormalColor) {
  const TAlphaColorF F = TAlphaColorF::Create(ANormalColor);
  return TAlphaColorF::Create(F.B, F.G, F.R, F.A).ToAlphaColor();
}

void TVexarisMesh::DrawNormalLines(TVexarisContext* AContext, const TVertexBuffer& AVertices, TAlphaColor ANormalColor,
                                   TAlphaColor ATangentColor) {
  if (!AContext || !AVertices.Format().Contains(TVertexFormat::Vertex) ||
      !AVertices.Format().Contains(TVertexFormat::Normal))
    return;
  // Each colour's lines in one draw: point 2i is vertex i, point 2i + 1 the end of its line.
  const int N = AVertices.Length();
  std::vector<TPoint3D> LPoints(std::size_t(2 * N));
  std::vector<std::uint32_t> LIdx(std::size_t(2 * N));
  for (std::uint32_t I = 0; I < LIdx.size(); ++I) LIdx[I] = I;
  const auto DrawSet = [&](bool ATangents, TAlphaColor AColor) {
    for (int I = 0; I < N; ++I) {
      const TPoint3D P = AVertices.Vertices(I);
      const TPoint3D V = ATangents ? AVertices.Tangents(I) : AVertices.Normals(I);
      LPoints[std::size_t(2 * I)] = P;
      LPoints[std::size_t(2 * I + 1)] = P + V * 0.25;
    }
    DrawLinesOverSurface(AContext, LPoints, LIdx, AColor);
  };
  DrawSet(false, ANormalColor);
  if (AVertices.Format().Contains(TVertexFormat::Tangent)) DrawSet(true, ATangentColor);
}

void TVexarisMesh::DrawWireframeLines(TVexarisContext* AContext, const TVertexBuffer& AVertices,
                                      const TIndexBuffer& AIndices, TAlphaColor AColor) {
  if (!AContext || !AVertices.Format().Contains(TVertexFormat::Vertex)) return;
  const int N = AVertices.Length();
  std::vector<TPoint3D> LPoints(std::size_t(std::max(N, 0)));
  for (int I = 0; I < N; ++I) LPoints[std::size_t(I)] = AVertices.Vertices(I);
  std::vector<std::uint32_t> LEdges;
  LEdges.reserve(std::size_t(AIndices.Length() / 3) * 6);
  for (int T = 0; T + 2 < AIndices.Length(); T += 3) {
    const std::int64_t A = AIndices.Indices(T), B = AIndices.Indices(T + 1), C = AIndices.Indices(T + 2);
    if (A < 0 || B < 0 || C < 0 || A >= N || B >= N || C >= N) continue;
    LEdges.insert(LEdges.end(), {std::uint32_t(A), std::uint32_t(B), std::uint32_t(B), std::uint32_t(C),
                                 std::uint32_t(C), std::uint32_t(A)});
  }
  if (!LEdges.empty()) DrawLinesOverSurface(AContext, LPoints, LEdges, AColor);
}

}  // namespace Vexaris
