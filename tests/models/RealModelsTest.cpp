// Models of other tools (assimp's test models) converted into definitions, written as KMD in every
// variant, read back and compared with what assimp read from the source file.
#include <gtest/gtest.h>

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdlib>

#include "assets/Vexaris.AssetsManager.h"
#include "models/ModelsTestSupport.h"
#include "models/support/AssimpConverter.h"

namespace Vexaris {
namespace {

// The tolerance is absolute up to magnitude 1 and relative to the expected value B beyond that: B
// = 200 allows a difference of 0.002, B = 0.5 allows 0.00001. B sets the scale, so the expected
// value goes second.
bool Near(float A, float B) { return std::fabs(A - B) <= 1e-5f * std::max(1.0f, std::fabs(B)); }

// Finds a mesh by its id ("Mesh0" for index 0) among the direct children only. The result is null
// when no child has the id or the child is no mesh. ADef.Children() is dereferenced unchecked, so
// callers test it first.
TMeshDef* MeshOf(const TModelDef& ADef, unsigned AIndex) {
  const std::string Id = "Mesh" + std::to_string(AIndex);
  for (const auto& C : *ADef.Children())
    if (C->Id == Id) return dynamic_cast<TMeshDef*>(C.get());
  return nullptr;
}

// The read-back document against the scene assimp read.
void CompareWithScene(const TModelDef& ADef, const aiScene& AScene) {
  // A failed ASSERT leaves only this function; the test that called it carries on with its next
  // step.
  ASSERT_NE(ADef.Children(), nullptr);
  for (unsigned M = 0; M < AScene.mNumMeshes; ++M) {
    SCOPED_TRACE(testing::Message() << "mesh " << M);
    const aiMesh* Src = AScene.mMeshes[M];
    TMeshDef* Mesh = MeshOf(ADef, M);
    ASSERT_NE(Mesh, nullptr);
    const TVertexBuffer* V = Mesh->GetVertexSource();
    ASSERT_NE(V, nullptr);
    // Equal lengths keep the loop below, which runs over the source's count, inside the buffer
    // read back.
    ASSERT_EQ(V->Length(), int(Src->mNumVertices));
    // Limits the output for a badly broken mesh. The comma expression counts a failure while
    // streaming an empty string. The limit is tested once per vertex, and one vertex can add three
    // failures, so up to seven may be reported.
    int Bad = 0;
    for (unsigned I = 0; I < Src->mNumVertices && Bad < 5; ++I) {
      const TPoint3D P = V->Vertices(int(I));
      const aiVector3D& Q = Src->mVertices[I];
      if (!Near(P.X, Q.x) || !Near(P.Y, Q.y) || !Near(P.Z, Q.z)) ADD_FAILURE() << "position " << I << (++Bad, "");
      if (Src->HasNormals()) {
        const TPoint3D N = V->Normals(int(I));
        if (!Near(N.X, Src->mNormals[I].x) || !Near(N.Y, Src->mNormals[I].y) || !Near(N.Z, Src->mNormals[I].z))
          ADD_FAILURE() << "normal " << I << (++Bad, "");
      }
      if (Src->HasTextureCoords(0)) {
        const TPointF T = V->TexCoord0(int(I));
        if (!Near(T.X, Src->mTextureCoords[0][I].x) || !Near(T.Y, Src->mTextureCoords[0][I].y))
          ADD_FAILURE() << "uv " << I << (++Bad, "");
      }
    }
    const TIndexBuffer* Idx = Mesh->GetIndexSource();
    ASSERT_NE(Idx, nullptr);
    // Only triangles count: faces (0,1,2), (4,5), (2,1,3) give 0,1,2,2,1,3. Points and lines in
    // the source must therefore be absent from the index buffer.
    std::vector<int> Want;
    for (unsigned F = 0; F < Src->mNumFaces; ++F)
      if (Src->mFaces[F].mNumIndices == 3)
        for (int K = 0; K < 3; ++K) Want.push_back(int(Src->mFaces[F].mIndices[K]));
    // Copied into a vector so that a single comparison covers both the length and the order of the
    // indices.
    std::vector<int> Got(std::size_t(Idx->Length()));
    for (int I = 0; I < Idx->Length(); ++I) Got[std::size_t(I)] = Idx->Indices(I);
    EXPECT_EQ(Got, Want);
    if (Src->mMaterialIndex < AScene.mNumMaterials) {
      ASSERT_NE(Mesh->Material(), nullptr);
      EXPECT_EQ(Mesh->Material()->Id, "Material" + std::to_string(Src->mMaterialIndex));
    }
    // Joints and weights: every bone's weights on its joint's reference in the mesh's skin.
    if (!Src->HasBones()) continue;
    TControllerDef* Ctrl = ADef.FindControllerById(Mesh->Id + "_Skin", false);
    ASSERT_NE(Ctrl, nullptr);
    ASSERT_NE(Ctrl->Skin(), nullptr);
    for (unsigned B = 0; B < Src->mNumBones; ++B) {
      const aiBone* Bone = Src->mBones[B];
      // Joints are looked up by the sanitised bone name, while the failure messages print the name
      // as the source has it.
      TJointRefDef* Ref = Ctrl->Skin()->GetJointRef(ADef.FindJointById(SanitizeIdentifier(Bone->mName.C_Str())));
      ASSERT_NE(Ref, nullptr) << Bone->mName.C_Str();
      // Indices and weights are compared position by position, so the reference must keep the
      // bone's own order; the size check keeps the loop in range.
      ASSERT_EQ(Ref->Indices.size(), std::size_t(Bone->mNumWeights));
      for (unsigned W = 0; W < Bone->mNumWeights; ++W) {
        EXPECT_EQ(Ref->Indices[W], int(Bone->mWeights[W].mVertexId));
        EXPECT_TRUE(Near(Ref->Weights[W], Bone->mWeights[W].mWeight));
      }
      // The bind pose: the bone's offset matrix as the joint's inverse bind matrix.
      ASSERT_TRUE(Ref->IsInvBindMatrixAvailable()) << Bone->mName.C_Str();
      const TMatrix3D Want = Testing::RowForm(Bone->mOffsetMatrix);
      // Reads the matrix as sixteen consecutive floats from m11 on, which relies on its elements
      // being stored without gaps. The K printed on failure is the offset from m11.
      for (int K = 0; K < 16; ++K)
        EXPECT_TRUE(Near((&Ref->InvBindMatrix().m11)[K], (&Want.m11)[K])) << Bone->mName.C_Str() << " " << K;
    }
    // The skin's skeleton is the armature's root.
    const std::vector<TJointRefDef*> Skeletons = Ctrl->Skin()->Skeletons();
    ASSERT_EQ(Skeletons.size(), 1u);
    EXPECT_EQ(Skeletons[0]->Joint(), (*ADef.Armatures())[0]->Root());
  }
  // Materials with their textures.
  for (unsigned M = 0; M < AScene.mNumMaterials; ++M) {
    TMaterialDef* Mat = ADef.GetMaterial("Material" + std::to_string(M));
    ASSERT_NE(Mat, nullptr);
    aiString File;
    // GetTexture fills File, so it has to run first, and the length is tested before the first
    // character is read. assimp marks a texture embedded in the model with a leading '*'; such a
    // material is expected to have no texture.
    const bool HasFile = AScene.mMaterials[M]->GetTexture(aiTextureType_DIFFUSE, 0, &File) == AI_SUCCESS &&
                         File.length > 0 && File.C_Str()[0] != '*';
    const std::size_t Textures = Mat->Textures() ? Mat->Textures()->size() : 0;
    EXPECT_EQ(Textures, HasFile ? 1u : 0u) << "material " << M;
    // The diffuse colour the file gives, or the definitions' default where it gives none; colours
    // are stored with four decimals.
    aiColor4D Want(0.75f, 0.75f, 0.75f, 1);
    // The result is ignored on purpose: when the material has no diffuse colour, Want keeps the
    // default set above.
    aiGetMaterialColor(AScene.mMaterials[M], AI_MATKEY_COLOR_DIFFUSE, &Want);
    // Rounding to four decimals moves a value by at most 0.00005 (0.12346 becomes 0.1235, off by
    // 0.00004); the rest of the tolerance absorbs float error.
    const auto NearColor = [](float A, float B) { return std::fabs(A - B) <= 0.6e-4f; };
    EXPECT_TRUE(NearColor(Mat->Diffuse.R, Want.r) && NearColor(Mat->Diffuse.G, Want.g) &&
                NearColor(Mat->Diffuse.B, Want.b) && NearColor(Mat->Diffuse.A, Want.a))
        << "material " << M << ": " << Mat->Diffuse.R << " " << Mat->Diffuse.G << " " << Mat->Diffuse.B << " "
        << Mat->Diffuse.A << ", want " << Want.r << " " << Want.g << " " << Want.b << " " << Want.a;
    if (!HasFile) continue;
    TTextureDef* Texture = Mat->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(Texture, nullptr) << "material " << M;
    const auto* Asset = dynamic_cast<const TVexarisAsset*>(Texture->AssetRef());
    ASSERT_NE(Asset, nullptr) << "material " << M;
    // The asset keeps the file-name part of what the file names (".\\jeep1.jpg" in some).
    std::string Name = File.C_Str();
    // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which keeps the
    // whole name.
    Name = Name.substr(Name.find_last_of("/\\") + 1);
    EXPECT_EQ(Asset->Filename(), Name) << "material " << M;
  }
}

class RealModels : public testing::TestWithParam<const char*> {};

// The converted definition is checked against the scene first, so a conversion error shows up
// before any KMD variant is involved.
TEST_P(RealModels, EveryKmdVariantKeepsTheModel) {
  const std::string Path = std::string(VEXARIS_ASSIMP_MODELS) + "/" + GetParam();
  Testing::TAssimpScene Scene(Path);
  std::unique_ptr<TModelDef> Def = Testing::ConvertWithAssimp(Scene, Path);
  // Without this a scene with no meshes would skip the mesh checks and pass them.
  ASSERT_GT(Scene.Scene().mNumMeshes, 0u);
  CompareWithScene(*Def, Scene.Scene());
  const std::vector<std::string> Want = Testing::Pairs(*Def);
  const std::vector<std::string> WantValues = Testing::ValuePairs(*Def);
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    const std::string Bytes = Testing::KmdBytes(*Def, V.Format, V.Options);
    // The document is read from Bytes in memory; Path only goes into the load options.
    std::unique_ptr<TModelDef> Back = Testing::ReadKmd(Bytes, Path);
    // The fuzz harness's seeds are these files: VEXARIS_KMD_SEED_DIR names where to write them.
    if (const char* SeedDir = std::getenv("VEXARIS_KMD_SEED_DIR"))
      Testing::WriteFileBytes(std::string(SeedDir) + "/" + Path.substr(Path.rfind('/') + 1) + "_" +
                                  std::to_string(&V - Testing::KmdVariants().data()) + ".kmd",
                              Bytes);
    // Diffing against an empty list makes a failure print just the differing lines. Lines are
    // matched by position, so one missing line also shows those after it as different.
    if (V.Format == TVexarisKMDFormat::JSONFormat)
      EXPECT_EQ(Testing::PairsDiff(Want, Testing::Pairs(*Back)), std::vector<std::string>());
    else
      EXPECT_EQ(Testing::PairsDiff(WantValues, Testing::ValuePairs(*Back)), std::vector<std::string>());
    // Checks the read-back buffers, skins and materials through their accessors, which comparing
    // the flattened text does not exercise.
    CompareWithScene(*Back, Scene.Scene());
  }
}

INSTANTIATE_TEST_SUITE_P(AssimpTestModels, RealModels,
                         testing::Values("glTF2/BoxTextured-glTF/BoxTextured.gltf", "glTF2/simple_skin/simple_skin.gltf",
                                         "OBJ/spider.obj", "PLY/cube_uv.ply", "STL/Spider_ascii.stl",
                                         "MS3D/jeep1.ms3d", "B3D/WusonBlitz.b3d", "SMD/WusonSMD.smd"),
                         [](const testing::TestParamInfo<const char*>& AInfo) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique: "PLY/cube_uv.ply" becomes "cube_uv_ply". The folder is
                           // dropped, so two models with the same file name would clash.
                           std::string N = AInfo.param;
                           N = N.substr(N.rfind('/') + 1);
                           for (char& C : N)
                             if (!std::isalnum(std::uint8_t(C))) C = '_';
                           return N;
                         });

}  // namespace
}  // namespace Vexaris
