/*
 * Reads a model file through assimp and rebuilds its scene as a TModelDef. TAssimpScene keeps the
 * importer, and with it the aiScene, alive, so the scene may be used only as long as that object
 * lives. ConvertWithAssimp works in a fixed order: materials, then the armature from the node
 * tree, then the meshes with their skins, because a mesh points at its material and a skin looks
 * up its joints in the armature by Id. Textures and the armature are filled through FromJSON from
 * small documents built here.
 */
#include "models/support/AssimpConverter.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "rtl/Format.h"
#include "rtl/Guid.h"
#include "rtl/Json.h"

namespace Vexaris::Testing {

// The importer owns the scene that FScene points at, so it has to live as long as the scene is
// read.
struct TAssimpScene::TImpl {
  Assimp::Importer Importer;
};

TAssimpScene::TAssimpScene(const std::string& APath) : FImpl(std::make_unique<TImpl>()) {
  // Has to be set before ReadFile, whose weight limiting step reads it; assimp's own default is 4
  // weights per vertex.
  FImpl->Importer.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 16);
  // Sorting by primitive type splits a mesh of mixed faces, so points and lines end up in meshes
  // apart from the triangles.
  FScene = FImpl->Importer.ReadFile(APath, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                               aiProcess_LimitBoneWeights | aiProcess_SortByPType);
  if (!FScene) throw std::runtime_error("assimp cannot read " + APath + ": " + FImpl->Importer.GetErrorString());
}

// Defined here, where TImpl is complete, as the deleter of FImpl needs the full type.
TAssimpScene::~TAssimpScene() = default;

namespace {

// Sixteen numbers with single blanks between them, row by row. Walking on from m11 relies on the
// matrix members lying one after another as floats.
std::string MatrixText(const aiMatrix4x4& M) {
  const TMatrix3D R = RowForm(M);
  const float* V = &R.m11;
  std::string S;
  for (int I = 0; I < 16; ++I) {
    if (I) S += ' ';
    S += TJSONNumber(double(V[I])).Value();
  }
  return S;
}

// Node names and bone names both pass through here; a bone finds its joint because the two are
// sanitized alike.
std::string JointId(const aiString& AName) { return SanitizeIdentifier(AName.C_Str()); }

// The joint tree of every node at or below ANode, as the armature's JSON form.
std::unique_ptr<TJSONObject> JointJSON(const aiNode* ANode) {
  auto J = std::make_unique<TJSONObject>();
  J->AddPair("Id", JointId(ANode->mName));
  J->AddPair("Transform", MatrixText(ANode->mTransformation));
  auto Children = std::make_unique<TJSONArray>();
  for (unsigned I = 0; I < ANode->mNumChildren; ++I) Children->Add(JointJSON(ANode->mChildren[I]));
  J->AddPair("Joints", std::move(Children));
  return J;
}

}  // namespace

TTextureDef* AddFileTexture(TModelDef& AModel, TMaterialDef& AMaterial, const std::string& AFile,
                            const std::vector<std::pair<std::string, std::string>>& AMembers) {
  TTextureDef* T = AMaterial.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  auto Asset = std::make_unique<TJSONObject>();
  Asset->AddPair("Type", "Vexaris.AssetsManager.TVexarisTextureAsset");
  // A new GUID on each call, so two materials that use one file still get assets with different
  // Ids.
  Asset->AddPair("Id", TGUID::NewGuid().ToString());
  Asset->AddPair("Filename", AFile);
  TJSONObject Texture;
  Texture.AddPair("Id", AMaterial.Id + "_Diffuse");
  for (const auto& [Name, Value] : AMembers) Texture.AddPair(Name, Value);
  Texture.AddPair("Asset", std::move(Asset));
  T->FromJSON(&AModel, &Texture);
  return T;
}

// Swaps rows and columns: a1, b1, c1, d1 become the first row, so the translation ends up in the
// last one.
TMatrix3D RowForm(const aiMatrix4x4& M) {
  // assimp keeps the translation in a4, b4, c4.
  return TMatrix3D::Create(M.a1, M.b1, M.c1, M.d1, M.a2, M.b2, M.c2, M.d2, M.a3, M.b3, M.c3, M.d3, M.a4, M.b4, M.c4,
                           M.d4);
}

std::unique_ptr<TModelDef> ConvertWithAssimp(const TAssimpScene& AScene, const std::string& APath,
                                             const TMatrix3D& APlacement) {
  const aiScene& S = AScene.Scene();
  // Unplaced, the file's values are kept exactly.
  const TMatrix3D Identity = TMatrix3D::Identity();
  // Compares bits, so a placement with -0 in place of 0 counts as placed and goes through the
  // multiplication.
  const bool Placed = std::memcmp(&APlacement.m11, &Identity.m11, 16 * sizeof(float)) != 0;
  auto Model = std::make_unique<TModelDef>();
  Model->Filename = APath;

  // One entry per assimp material, in assimp's order, so a mesh's mMaterialIndex is an index into
  // it.
  std::vector<TMaterialDef*> Materials;
  for (unsigned I = 0; I < S.mNumMaterials; ++I) {
    const aiMaterial* M = S.mMaterials[I];
    auto* Mat = new TMaterialDef(Model.get(), Format("Material%d", {int(I)}));
    aiColor4D Diffuse;
    if (aiGetMaterialColor(M, AI_MATKEY_COLOR_DIFFUSE, &Diffuse) == AI_SUCCESS)
      Mat->Diffuse = TAlphaColorF::Create(Diffuse.r, Diffuse.g, Diffuse.b, Diffuse.a);
    aiString File;
    // A name starting with '*', such as "*0", stands for a texture embedded in the scene and not
    // for a file, so it is passed over.
    if (M->GetTexture(aiTextureType_DIFFUSE, 0, &File) == AI_SUCCESS && File.length > 0 && File.C_Str()[0] != '*')
      // assimp's texture coordinates count v from the image's bottom row, as the files' own do:
      // the texture flips the image, which comes top row first.
      AddFileTexture(*Model, *Mat, File.C_Str(), {{"Flipping", "Vertical"}});
    Materials.push_back(Mat);
  }

  // The skeleton: the node tree under the scene root, when any mesh has bones.
  bool HasBones = false;
  for (unsigned I = 0; I < S.mNumMeshes; ++I) HasBones = HasBones || S.mMeshes[I]->HasBones();
  TArmatureDef* Armature = nullptr;
  if (HasBones) {
    Armature = new TArmatureDef(Model.get());
    Model->AddArmature(Armature);
    auto J = std::make_unique<TJSONObject>();
    J->AddPair("Id", "Armature");
    J->AddPair("Root", JointJSON(S.mRootNode));
    Armature->FromJSON(Model.get(), J.get());
  }

  for (unsigned I = 0; I < S.mNumMeshes; ++I) {
    const aiMesh* Src = S.mMeshes[I];
    auto* Mesh = new TMeshDef(Model.get());
    Mesh->Id = Format("Mesh%d", {int(I)});
    Model->AddMesh(Mesh);
    std::vector<TVertexData> Vertices(Src->mNumVertices);
    for (unsigned V = 0; V < Src->mNumVertices; ++V) {
      TVertexData& D = Vertices[V];
      D.Position = TPoint3D::Create(Src->mVertices[V].x, Src->mVertices[V].y, Src->mVertices[V].z);
      if (Src->HasNormals()) D.Normal = TPoint3D::Create(Src->mNormals[V].x, Src->mNormals[V].y, Src->mNormals[V].z);
      if (Placed) {
        D.Position = D.Position * APlacement;
        // Taking away the moved origin leaves the turn without the shift: under a move of (0, 5,
        // 0) the normal (0, 1, 0) becomes (0, 6, 0) - (0, 5, 0) = (0, 1, 0). Normalize then takes
        // out a scale.
        D.Normal = (D.Normal * APlacement - TPoint3D::Zero() * APlacement).Normalize();
      }
      if (Src->HasTextureCoords(0)) D.TexCoords.push_back(TPointF{Src->mTextureCoords[0][V].x, Src->mTextureCoords[0][V].y});
    }
    // The vertices go in from 0 in assimp's order, so face indices and the bones' vertex ids hold
    // unchanged.
    Mesh->AddVertices(Vertices, 0, int(Vertices.size()));
    std::vector<std::uint32_t> Indices;
    // Points and lines have one or two indices and are left out, yet their mesh is still added, so
    // the mesh numbers keep to assimp's.
    for (unsigned F = 0; F < Src->mNumFaces; ++F)
      if (Src->mFaces[F].mNumIndices == 3)
        Indices.insert(Indices.end(), Src->mFaces[F].mIndices, Src->mFaces[F].mIndices + 3);
    Mesh->AddIndices(std::span<const std::uint32_t>(Indices), 0, int(Indices.size()), 0);
    if (Src->mMaterialIndex < Materials.size()) {
      auto* Ref = new TMaterialRefDef();
      Ref->Id = Materials[Src->mMaterialIndex]->Id;
      Ref->Reference = Materials[Src->mMaterialIndex];
      Mesh->SetMaterial(Ref);
    }
    if (!Src->HasBones() || !Armature) continue;
    auto* Controller = new TControllerDef(Mesh);
    Controller->Id = Mesh->Id + "_Skin";
    Model->AddController(Controller);
    Armature->AddController(Controller);
    auto* Skin = new TSkinDef(Controller);
    Skin->Id = Controller->Id + "_Def";
    Controller->SetSkin(Skin);
    // The whole node tree hangs under the armature's root, so that is the skeleton.
    Skin->AddSkeleton(new TJointRefDef(Armature->Root(), Controller, true));
    for (unsigned B = 0; B < Src->mNumBones; ++B) {
      const aiBone* Bone = Src->mBones[B];
      TJointDef* Joint = Armature->FindJointById(JointId(Bone->mName));
      // Joints come from the node tree alone, so a bone whose name matches no node has nothing to
      // be linked to.
      if (!Joint) throw std::runtime_error(std::string("bone without node: ") + Bone->mName.C_Str());
      TJointRefDef* Ref = Skin->LinkJoint(Joint);
      Ref->SetInvBindMatrix(RowForm(Bone->mOffsetMatrix));
      for (unsigned W = 0; W < Bone->mNumWeights; ++W) {
        // Indices and Weights run in parallel: entry W of one belongs to entry W of the other.
        Ref->Indices.push_back(std::int32_t(Bone->mWeights[W].mVertexId));
        Ref->Weights.push_back(Bone->mWeights[W].mWeight);
      }
    }
  }
  return Model;
}

}  // namespace Vexaris::Testing
