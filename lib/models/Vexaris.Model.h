#pragma once
// The scene component that shows a loaded model: the mesh hierarchy of its definition, cameras,
// lights, one armature per skeleton and one animation per animation definition under its
// animation manager. It keeps its key-frame tracks by name and decides who frees the definition.
#include <memory>
#include <string>
#include <typeinfo>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/Material.h"
#include "materials/Vexaris.Material.Default.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Streams.h"
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

class TModelDef;
class TModelMetaDef;
class TPropertyKeyAnimation;
class TVexarisAnimation;
class TVexarisAnimationManager;
class TVexarisArmature;
class TVexarisAssetsManager;
class TVexarisAssetsPackage;
class TReader;
class TWriter;

void RegisterModelClasses();
// What a duplicate of a model, its joints, armatures and animations copies (done once).
void RegisterModelDuplication();
struct TModelDuplication;

class TVexarisModel : public TVexarisMesh {
public:
  explicit TVexarisModel(TComponent* AOwner);
  ~TVexarisModel() override;
  // What a new model holds beyond its own size (its interpolators, animation manager and
  // wireframe material: about 132 KiB measured), charged to a form read that makes one.
  static constexpr std::uint64_t ConstructionBytes = std::uint64_t(16) << 10;
  // With the wireframe material it makes, which charges itself.
  std::uint64_t FormReadCharge() const override {
    return ConstructionBytes + TVexarisDefaultMaterialSource::MaterialBytes + TVexarisMesh::FormReadCharge();
  }

  bool Wireframe() const { return FWireframe; }
  void SetWireframe(bool AValue) { FWireframe = AValue; }
  TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
  void SetWireframeMaterial(TMaterialSource* AValue);
  const TOrderedDictionary<std::string, TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
  TVexarisAnimationManager* AnimationManager() const { return FAnimationManager; }
  TModelMetaDef* MetaData() const;
  TModelDef* ModelDef() const;
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  TAlphaColor JointsColor() const;
  void SetJointsColor(TAlphaColor AValue);

  virtual void DetachWireframeMaterial() { FWireframeMat = nullptr; }
  virtual void DetachInterpolators() { FInterpolators.Clear(); }
  virtual void DetachAnimationManager() { FAnimationManager = nullptr; }
  virtual void FreeAnimationManager();
  virtual void FreeInterpolators() { FInterpolators.Clear(); }
  virtual void FreeWireframeMaterial();
  virtual void InitAnimationManager();
  virtual void InitInterpolators() { FInterpolators.Clear(); }
  virtual void InitWireframeMaterial();
  virtual void InitModelObjects();
  // Back to the empty state; a definition owned elsewhere (an assets package, or marked
  // stand-alone) is never freed.
  virtual void Clear();
  // A model that holds a definition already is cleared first and, when the new one fails to
  // build, rebuilt from the one it held.
  void LoadFromDefinition(TCustomDef* ADef) override;
  // Counts the model as a user of a model definition.
  void SetDef(TCustomDef* AValue) override;
  // Drops the definition links of the model and its nodes without freeing the definition.
  void DetachDefinition();

  // Raises "interpolator %s already exists in %s" for a taken name.
  void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
  TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
  TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
  TComponent* FindControlByDeepSearch(const std::string& AName) const override;
  TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const override;
  void FindControlsByDeepSearch(const std::string& AName, TComponentFoundDictionary* AResult) const override;

  // Moves the content of a placeholder segment "<AId>_Seg" onto AObj.
  void ResolvingSegment(const std::string& AId, TVexarisTransform* AObj);
  TComponent* GetFirstArmature() const;
  std::string GetCurrentAnimation() const;
  void SetCurrentAnimation(const std::string& AId);
  void DebugOut(bool ACompHierarchy) const;

  void Render() override;
  // A mesh of this model draws the baked frame of the current animation (nil: its own data).
  bool SelectModelFrameCache(const TMeshDef* AMeshDef, TMeshBufferObject*& ACache) override;
  // Wireframe in WireframeMaterial and the normal display, by the model's switches, on the pose
  // the mesh draws: a baked frame's when it draws one.
  void RenderModelLines(TVexarisContext* AContext, const TMeshDef* AMeshDef, const TVertexBuffer& AVertices,
                        const TIndexBuffer& AIndices, TAlphaColor ATangentColor) override;
  // Every model class, derived ones included.
  bool IsModel() const final { return true; }
  // A bake of one of its animations is under way: the bake poses the model's nodes and skins
  // into copies of its own, and renders in between show the model's own pose.
  bool Baking() const { return FBakes > 0; }
  // The wireframe's colour: the wireframe material's colour, yellow without one of ours.
  TAlphaColor WireframeColor() const;

  // ---- Where the model comes from; stored with the form ----
  TVexarisAssetsManager* AssetsManager() const { return GetAssetsManager(); }
  virtual TVexarisAssetsManager* GetAssetsManager() const { return FAssetsManager; }
  // Nil forgets the package and clears the model; another manager looks the package up again and
  // reloads from it. A model that holds its binary copy and names no package keeps what it shows.
  virtual void SetAssetsManager(TVexarisAssetsManager* AValue);
  TVexarisAssetsPackage* Package() { return GetPackage(); }
  // The definition's package, else the assets manager's package of PackageName.
  virtual TVexarisAssetsPackage* GetPackage();
  std::string PackageName() const { return GetPackageName(); }
  virtual std::string GetPackageName() const { return FPackageName; }
  virtual void SetPackageName(const std::string& AValue);
  std::string Source() const { return GetSource(); }
  virtual std::string GetSource() const { return FSource; }
  // Clears the model and loads Source: from the binary copy when it holds one for that name,
  // else from the package or the file (a file load then keeps a new binary copy). Failures reach
  // the caller with "Failed to load model data: " or "Failed to store model data in binary
  // storage: " before the message; after a store failure the model stays loaded. Where a display
  // exists a file loads under the progress window, at design time after the load-options dialog.
  virtual void SetSource(const std::string& AValue);
  // The zipped binary copy of the model (nil when it has none).
  virtual TMemoryStream* GetBinaryData() const { return FBinaryData.get(); }
  // Copies AStream's bytes (its position is kept) and loads them when Source is set.
  virtual void SetBinaryData(TStream* AStream);
  virtual void LoadFromBinaryData();
  // Bitmaps of the model's textures, owned by the cache (never references into a definition).
  TVexarisBitmapCache* TextureCache() const { return FTextureCache.get(); }
  // Stores the loaded definition as the binary copy and its texture bitmaps in the cache.
  void UpdateBinaryData();

  // ---- Loading through the loader registry; these add to the model without clearing it ----
  virtual void LoadFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename,
                            TAnimationCachingFlags ACaching);
  virtual void LoadFromFile(const TVexarisLoadOptions& AOptions);
  virtual void LoadFromStream(TVexarisAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                              TAnimationCachingFlags ACaching);
  virtual void LoadFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions);
  static TVexarisModel* LoadNewModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                             const std::string& AFilename, TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadNewModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions);
  static TVexarisModel* LoadNewModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                               TStream* AStream, const std::string& APath,
                                               TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                               const TVexarisLoadOptions& AOptions);
  static TVexarisModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVexarisLoadOptions& AOptions);
  // Nil when the loader gives no animation; a model without a model definition raises
  // "model definition not assigned - cannot add animation".
  virtual TVexarisAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching);
  virtual TVexarisAnimation* AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                    TAnimationCachingFlags ACaching);

  // ---- The model's keys in its definition ----
  void StoreToDefinition(TCustomDef* ADef) override;
  void LoadPropertiesFromDefinition(TTransformDef* ADef) override;
  void DefineProperties(TFiler& AFiler) override;
  void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) override;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // What it adds to the mesh's Notification is linked (its wireframe material, interpolators and
  // assets manager) or owned (its animation manager); a class of a program's own hears.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisModel) || MeshHearsOwner(); }

private:
  friend struct TModelDuplication;
  friend class TAnimationCaching;
  TVexarisAnimation* AddAnimationDef(TAnimationDef* ADef, TAnimationCachingFlags ACaching);
  // Builds the model's content from ADef (steps of a load into an empty model).
  void BuildFromDefinition(TModelDef* ADef);
  // Step 3 of setting the manager or the package name: reload from the package, or clear.
  void ReloadFromPackage();
  bool HasBinaryData() const { return FBinaryData && FBinaryData->Size() > 0; }
  void ReadTextureCache(TReader& AReader);
  void WriteTextureCache(TWriter& AWriter) const;

  // Drops the definition links of the model and its meshes; frees the definition when the
  // model owns it and no other model uses it.
  void ReleaseModelDef(bool ASpareStandalone);
  static void FreeUnusedDefinition(TModelDef* ADef, bool ASpareStandalone);
  // Every model that holds a definition counts: copies and models loaded from one definition
  // share it, and the last of them frees it.
  static void CountDefinitionUser(const TModelDef* ADef, int ADelta);
  static bool DefinitionUsed(const TModelDef* ADef);

  int FBakes = 0;
  bool FWireframe = false;
  TMaterialSource* FWireframeMat = nullptr;
  TOrderedDictionary<std::string, TPropertyKeyAnimation*> FInterpolators;
  TVexarisAnimationManager* FAnimationManager = nullptr;
  TVexarisAssetsManager* FAssetsManager = nullptr;
  TVexarisAssetsPackage* FPackage = nullptr;
  std::string FPackageName;
  std::string FSource;
  std::unique_ptr<TMemoryStream> FBinaryData;
  std::unique_ptr<TVexarisBitmapCache> FTextureCache;
};

}  // namespace Vexaris
