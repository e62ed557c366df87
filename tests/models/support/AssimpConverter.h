#pragma once
// Test-only: model files of other tools turned into model definitions through assimp, so that
// real models nobody here wrote can go through the model files and the model component.
#include <assimp/matrix4x4.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"

struct aiScene;

namespace Vexaris::Testing {

// The scene assimp reads from APath (triangulated, joined identical vertices, at most 16
// weights per vertex); raises std::runtime_error with assimp's message when it cannot.
class TAssimpScene {
public:
  explicit TAssimpScene(const std::string& APath);
  ~TAssimpScene();
  TAssimpScene(const TAssimpScene&) = delete;
  TAssimpScene& operator=(const TAssimpScene&) = delete;
  const aiScene& Scene() const { return *FScene; }

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  const aiScene* FScene = nullptr;
};

// One mesh definition per assimp mesh, named "Mesh<i>" and in assimp's order, with positions,
// normals, texture coordinates set 0 and triangle indices; one material per assimp material
// ("Material<i>") with its diffuse colour and, when it names a file, a diffuse texture flipped
// vertically whose stand-alone texture asset takes that file; for meshes with bones one armature "Armature" built
// from the node tree and one controller per mesh whose skin has the armature's root as its
// skeleton and links each bone's joint with its vertex indices, weights and inverse bind matrix
// (the bone's offset matrix), so the skin binds by itself. Filename is APath.
// APlacement (row-vector form) moves the positions and turns the normals; the file's axes stay
// otherwise (right-handed, Y up), which the framework's Y-down world shows upside down, so a
// picture of the model maps them with a half turn about X (a mirror would turn it inside out).
std::unique_ptr<TModelDef> ConvertWithAssimp(const TAssimpScene& AScene, const std::string& APath,
                                             const TMatrix3D& APlacement = TMatrix3D::Identity());

// A diffuse texture of AMaterial whose stand-alone asset takes AFile, read from a document as a
// model file gives it; AMembers are further members of the texture's document ("WrapS", ...).
TTextureDef* AddFileTexture(TModelDef& AModel, TMaterialDef& AMaterial, const std::string& AFile,
                            const std::vector<std::pair<std::string, std::string>>& AMembers = {});

// An assimp matrix (column vectors) in the definitions' row-vector form.
TMatrix3D RowForm(const aiMatrix4x4& M);

}  // namespace Vexaris::Testing
