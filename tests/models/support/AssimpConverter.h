#pragma once
// Test-only: model files of other tools turned into model definitions through assimp, so that
// real models nobody here wrote can go through the model files and the model component.
#include <assimp/matrix4x4.h>

#include <memory>
#include <string>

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
// ("Material<i>") with its diffuse colour and, when it names a file, a diffuse texture whose
// stand-alone texture asset takes that file; for meshes with bones one armature "Armature" built
// from the node tree and one controller per mesh whose skin has the armature's root as its
// skeleton and links each bone's joint with its vertex indices, weights and inverse bind matrix
// (the bone's offset matrix), so the skin binds by itself. Filename is APath.
std::unique_ptr<TModelDef> ConvertWithAssimp(const TAssimpScene& AScene, const std::string& APath);

// An assimp matrix (column vectors) in the definitions' row-vector form.
TMatrix3D RowForm(const aiMatrix4x4& M);

}  // namespace Vexaris::Testing
