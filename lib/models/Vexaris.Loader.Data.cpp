// Helpers of format readers: mesh definitions from a vertex cache and texture size limits.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "assets/Vexaris.AssetsManager.h"
#include "models/Vexaris.Loader.h"
#include "rtl/Format.h"
#include "rtl/Text.h"
#include "ui/Bitmap.h"

namespace Vexaris {
namespace {

// Gives ADef the vertices and indices of one mesh, whole or spread over sub-meshes that ADef owns.
// AIndicesPerItem says how many vertex indices one entry of AList stands for: 3 for a
// TTriangleIndex, 1 for a plain number. A null argument or an empty vertex list leaves ADef as it
// was, without any callback to ACache.
template <class TIndex>
void LoadDefFromLists(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                      const std::vector<TIndex>& AList, int AIndicesPerItem) {
  if (!ADef || !ACache || AVertices.empty()) return;
  const std::int64_t V = std::int64_t(AVertices.size());
  const std::int64_t C = std::int64_t(AList.size());
  // The counts are 64-bit before they are multiplied, so a long triangle list cannot overflow
  // here.
  const std::int64_t I = C * AIndicesPerItem;
  const std::int64_t Limit = TVexarisLoader::SplitMeshLimit;
  // A limit of zero or below cannot split: the mesh stays whole.
  if (!TVexarisLoader::SplitMeshes || Limit <= 0 || C <= Limit) {
    ADef->AddVertices(AVertices, 0, int(V));
    ADef->AddIndices(std::span<const TIndex>(AList), 0, int(C), 0);
    TMaterialDef* Mat = ACache->DoOnCreateDefaultMaterial(ADef);
    ACache->DoOnCreateMaterialRef(ADef, Mat);
  } else {
    try {
      // One material definition is made on ADef and each sub-mesh gets a reference to that same
      // one.
      TMaterialDef* Mat = ACache->DoOnCreateDefaultMaterial(ADef);
      // Rounds up so that a last, partly filled piece is counted: 40,000 triangles are 120,000
      // indices, and a limit of 50,000 gives 3 pieces.
      const std::int64_t N = (I + Limit - 1) / Limit;
      std::int64_t Offset = 0;
      for (std::int64_t K = 0; K < N; ++K) {
        auto Sub = std::make_unique<TMeshDef>(ADef);
        Sub->Id = Format("%s_%d", {ADef->Id, int(K)});
        // The plain pointer is taken before release() hands the sub-mesh to ADef, because Sub is
        // empty from then on.
        TMeshDef* SubMesh = Sub.get();
        ADef->AddMesh(Sub.release());
        ACache->DoOnCreateSubMesh(ADef, SubMesh);
        // The lower bound of 0 keeps the count from going negative once Offset has passed the last
        // vertex.
        const std::int64_t VCount = std::max<std::int64_t>(0, std::min(Limit, V - Offset));
        const std::int64_t ICount = std::max<std::int64_t>(0, std::min(Limit, I - Offset));
        if (VCount > 0) SubMesh->AddVertices(AVertices, int(Offset), int(VCount));
        if (ICount > 0)
          SubMesh->AddIndices(std::span<const TIndex>(AList), int(Offset / AIndicesPerItem),
                              int(ICount / AIndicesPerItem), int(Offset));
        Offset += Limit;
        ACache->DoOnCreateMaterialRef(SubMesh, Mat);
      }
    } catch (const Exception& E) {
      // The cause survives only as text, since the new exception has the base type. Sub-meshes
      // added before the failure stay in ADef.
      throw Exception("failed to split up mesh into multiple meshes - " + E.Message());
    } catch (const std::exception& E) {
      throw Exception(std::string("failed to split up mesh into multiple meshes - ") + E.what());
    }
  }
  TVexarisLoader::AutoCalculateVertexData(ADef, ACache);
}

}  // namespace

// Computes just the attributes that ACache reports as not supplied, so data read from the model
// file is kept. A mesh without a vertex source, or with an empty one, is left alone.
void TVexarisLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache) return;
  TVertexBuffer* Source = ADef->GetVertexSource();
  if (!Source || Source->Length() == 0) return;
  if (!ACache->NormalsAvailable) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
  if (!ACache->TangentsAvailable) ADef->CalcTangentBinormals(false);
  if (!ACache->TexCoordsAvailable) ADef->CalcTextureCoordinates();
}

// The two lists differ in element type, and that type selects the overload and with it the number
// of indices per entry.
void TVexarisLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache) return;
  if (ACache->IndexKind == TCacheIndexKind::ikPointIndex)
    LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->PointIndices());
  else
    LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

void TVexarisLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices) {
  LoadDefFromLists(ADef, ACache, AVertices, AIndices, 3);
}

void TVexarisLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<std::uint32_t>& AIndices) {
  LoadDefFromLists(ADef, ACache, AVertices, AIndices, 1);
}

bool TVexarisLoader::LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) {
  return ABitmap && LimitBitmapSize(*ABitmap, ALimits);
}

// The file is written back only when the bitmap was really resized, so an image within the limits
// is not encoded again.
bool TVexarisLoader::LimitTextureSize(const std::string& AFileName, TPoint ALimits) {
  TBitmap Bitmap;
  Bitmap.LoadFromFile(AFileName);
  if (!LimitTextureSize(&Bitmap, ALimits)) return false;
  Bitmap.SaveToFile(AFileName);
  return true;
}

void TVexarisLoader::LimitTextureSizes(const std::string& ADir, TPoint ALimits) {
  namespace fs = std::filesystem;
  // The paths are gathered before any image is saved, because rewriting files while the directory
  // iterator runs could change what it visits. An exception from one image ends the run, with the
  // earlier ones already resized.
  std::vector<std::string> Files;
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(ADir)) {
    if (!E.is_regular_file()) continue;
    const std::string Ext = LowerCase(E.path().extension().string());
    if (Ext == ".jpg" || Ext == ".jpeg" || Ext == ".png") Files.push_back(E.path().string());
  }
  for (const std::string& F : Files) LimitTextureSize(F, ALimits);
}

}  // namespace Vexaris
