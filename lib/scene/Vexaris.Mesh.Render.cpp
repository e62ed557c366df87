// The mesh's render step and its wireframe and normal display.
#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Mesh.h"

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
      TMaterial* LMaterial = TMaterialSource::ValidMaterial(MaterialSource());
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

void TVexarisMesh::RenderWireframeAndNormals(TObject*, TContext3D* AContext) {
  if (!AContext) return;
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
  // The mesh of a model follows the model's display switches; the model side draws them.
  if (auto* LModel = dynamic_cast<TVexarisMesh*>(GetModel()); LModel && IsModelObject(LModel)) {
    LModel->RenderModelLines(AContext, *LVertices, *LIndices);
    return;
  }
  if (FShowNormals) DrawNormalLines(AContext, *LVertices, FNormalsColor);
}

void TVexarisMesh::DrawNormalLines(TContext3D* AContext, const TVertexBuffer& AVertices, TAlphaColor AColor) {
  if (!AContext || !AVertices.Format().Contains(TVertexFormat::Normal)) return;
  const TAlphaColorF LNormalF = TAlphaColorF::Create(AColor);
  const TAlphaColorF LTangentF = TAlphaColorF::Create(LNormalF.B, LNormalF.G, LNormalF.R, LNormalF.A);
  const bool LHasTangents = AVertices.Format().Contains(TVertexFormat::Tangent);
  // Two lines per vertex, drawn in one batch each colour.
  const int N = AVertices.Length();
  TVertexBuffer LLines(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::ColorF0}, 2 * N);
  TIndexBuffer LIdx(2 * N, TIndexFormat::UInt32);
  const auto DrawSet = [&](bool ATangents, const TAlphaColorF& AColorF) {
    for (int I = 0; I < N; ++I) {
      const TPoint3D P = AVertices.Vertices(I);
      const TPoint3D V = ATangents ? AVertices.Tangents(I) : AVertices.Normals(I);
      LLines.SetVertices(2 * I, P);
      LLines.SetVertices(2 * I + 1, P + V * 0.25);
      LLines.SetColorF0(2 * I, AColorF);
      LLines.SetColorF0(2 * I + 1, AColorF);
      LIdx.SetIndices(2 * I, 2 * I);
      LIdx.SetIndices(2 * I + 1, 2 * I + 1);
    }
    AContext->DrawLines(LLines, LIdx, nullptr, 1.0f);
  };
  DrawSet(false, LNormalF);
  if (LHasTangents) DrawSet(true, LTangentF);
}

}  // namespace Vexaris
