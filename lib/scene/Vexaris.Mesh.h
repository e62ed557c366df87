#pragma once
// The scene object that draws a triangle mesh with a material source. Its geometry lives in a
// CPU-side mesh data or, for a static mesh definition, in the definition's GPU buffers. A mesh
// holds child meshes, draws itself once per instance, places its geometry in its size box by its
// wrap mode, can show its normals and tangents, answers ray casts and reports bounding boxes.
// Also the vertex group (a subset of the parent's triangles over the parent's vertices), the
// mesh instances and the read-only collections the designer lists.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gfx/Material.h"
#include "gfx/MeshData.h"
#include "rtl/Collections.h"
#include "rtl/Value.h"
#include "scene/Vexaris.Transform.h"

namespace Vexaris {

class TMeshDef;
class TModelDef;
class TMaterialRefDef;
class TControllerDef;
class TVertexJointsList;
class TMeshBufferObject;
class TVexarisContext;
class TVexarisMesh;
class TVexarisMaterialBehaviour;
struct TVertexData;

enum class TMeshWrapMode : std::uint8_t { Original, Fit, Stretch, Resize };
VEXARIS_ENUM_NAMES(TMeshWrapMode, "Original", "Fit", "Stretch", "Resize");

// ---- instances --------------------------------------------------------------------------------

class TVexarisMeshInstance : public TCollectionItem {
public:
  explicit TVexarisMeshInstance(TCollection* ACollection);
  ~TVexarisMeshInstance() override;

  const TMatrix3D& Transform() const { return FTransform; }
  // Position, scale, quaternion and angles taken from the matrix; the rotation centre reset.
  void SetTransform(const TMatrix3D& ATransform);
  TPosition3D& Position() { return *FPosition; }
  TPosition3D& Scale() { return *FScale; }
  TPosition3D& RotationAngle() { return *FRotationAngle; }
  TPosition3D& RotationCenter() { return *FRotationCenter; }
  const TQuaternion3D& Quaternion() const { return FQuaternion; }
  const TPoint3D& SavedRotationAngle() const { return FSavedRotationAngle; }

  virtual void RotationChanged(TObject* Sender);
  virtual void RotationXChanged(TObject* Sender);
  virtual void RotationYChanged(TObject* Sender);
  virtual void RotationZChanged(TObject* Sender);
  virtual void ResetRotationAngle();
  virtual void MatrixChanged(TObject* Sender);

  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override { return FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }
  void AssignTo(TPersistent* ADest) const override;

private:
  void RotateAxis(int AAxis);
  void NotifyCollection();

  std::string FName;
  TMatrix3D FTransform = TMatrix3D::Identity();
  std::unique_ptr<TPosition3D> FPosition;
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  std::unique_ptr<TPosition3D> FRotationAngle;
  TPoint3D FSavedRotationAngle;
  std::unique_ptr<TPosition3D> FScale;
  std::unique_ptr<TPosition3D> FRotationCenter;
  int FUpdating = 0;
};

class TVexarisMeshInstances : public TOwnedCollection {
public:
  explicit TVexarisMeshInstances(TPersistent* AOwner);

  bool CacheUpdated() const { return FCacheUpdated; }
  // Never empty when read: an empty cache first becomes one identity matrix.
  const TMatrix3D* CachedInstancesPtr();
  int CachedInstancesCount();

  // Marks the cache stale and rebuilds it.
  void Changed();
  void UpdateInstanceCache();
  // Every entry becomes AInstances[i] x ABaseTransform.
  void UpdateInstanceCache(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);
  std::vector<TMatrix3D> ToArray();
  // Raise "failed to get/set instance transformation - invalid instance index".
  TMatrix3D GetInstance(int AIndex);
  void SetInstance(int AIndex, const TMatrix3D& AValue);
  int AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
  bool DeleteInstance(int AIndex);
  void ClearInstances();

  TVexarisMeshInstance* Items(int AIndex) const { return ItemAs<TVexarisMeshInstance>(AIndex); }

protected:
  void Update(TCollectionItem* AItem) override;

private:
  void EnsureCache();

  std::vector<TMatrix3D> FCachedInstances;
  bool FCacheUpdated = false;
};

// ---- read-only collections of the designer ----------------------------------------------------

// An item of a read-only collection: a weak reference to one component.
class TVexarisReadOnlyItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  ~TVexarisReadOnlyItem() override;
  TComponent* Ref() const { return FRef; }

protected:
  void SetRef(TComponent* AValue);
  void DoSetDisplayName(const std::string&) override {}
  void SetIndex(int AValue) override;

private:
  friend class TVexarisReadOnlyCollection;
  TComponent* FRef = nullptr;
};

class TVexarisReadOnlyCollection : public TOwnedCollection {
public:
  using TOwnedCollection::TOwnedCollection;
  // Clears the items' references to a component being removed.
  void NotifyRemoval(TComponent* AComponent);
  // Whether an item refers to AComponent.
  bool Refers(const TComponent* AComponent) const { return FRefs.count(AComponent) > 0; }
  // Makes the items refer to ATarget in order. The first AKnownSame items are known to match
  // still (unless the items were changed from outside since the last call): only the rest are
  // compared, and only what differs is made again.
  void SyncTo(std::size_t ACount, const std::function<TComponent*(std::size_t)>& AAt, std::size_t AKnownSame);

protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

private:
  friend class TVexarisReadOnlyItem;
  void Referred(const TComponent* AComponent, int ADelta);
  // An item changed by someone else than SyncTo: the leading items from AIndex on are unknown.
  void Touched(std::size_t AIndex);

  // Referenced components with their item counts, so a removal of anything else costs nothing.
  std::unordered_map<const TComponent*, int> FRefs;
  // Leading items that still hold what the last SyncTo left there.
  std::size_t FSynced = 0;
  // Trailing items NotifyRemoval has emptied since the items last changed: the next removal
  // starts before them (a parent told of its children freed last first).
  std::size_t FEmptyTail = 0;
  bool FSyncing = false;
};

class TVexarisMeshMaterialCollectionItem : public TVexarisReadOnlyItem {
public:
  using TVexarisReadOnlyItem::TVexarisReadOnlyItem;
  TMaterialSource* Material() const { return static_cast<TMaterialSource*>(Ref()); }
  void SetMaterial(TMaterialSource* AValue) { SetRef(AValue); }
  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override;
};

class TVexarisMeshMaterialCollection : public TVexarisReadOnlyCollection {
public:
  explicit TVexarisMeshMaterialCollection(TPersistent* AOwner);
  static void Update(TVexarisMeshMaterialCollection* ACollection, TVexarisMesh* AMesh);
  bool MaterialExists(TMaterialSource* AMaterial) const;
  // False (and nothing counted) when an update of this collection is already under way.
  bool BeginUpdate();
  void EndUpdate();
  TVexarisMeshMaterialCollectionItem* Items(int AIndex) const {
    return ItemAs<TVexarisMeshMaterialCollectionItem>(AIndex);
  }

private:
  int FUpdating = 0;
};

class TVexarisMeshCollectionItem : public TVexarisReadOnlyItem {
public:
  using TVexarisReadOnlyItem::TVexarisReadOnlyItem;
  TVexarisMesh* Mesh() const;
  void SetMesh(TVexarisMesh* AValue);
  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override;
};

class TVexarisMeshCollection : public TVexarisReadOnlyCollection {
public:
  explicit TVexarisMeshCollection(TPersistent* AOwner);
  static void Update(TVexarisMeshCollection* ACollection, TVexarisMesh* AMesh);
  bool MeshExists(TVexarisMesh* AMesh) const;
  void BeginUpdate();
  void EndUpdate();
  TVexarisMeshCollectionItem* Items(int AIndex) const { return ItemAs<TVexarisMeshCollectionItem>(AIndex); }
  int Updating() const { return FUpdating; }

private:
  int FUpdating = 0;
};

class TVexarisMeshBehaviourCollectionItem : public TVexarisReadOnlyItem {
public:
  using TVexarisReadOnlyItem::TVexarisReadOnlyItem;
  TVexarisMaterialBehaviour* Behaviour() const;
  // Detaches the previous behaviour from the owning mesh and attaches the new one.
  void SetBehaviour(TVexarisMaterialBehaviour* AValue);
  // Stores the reference only (used when the collection is refilled).
  void StoreBehaviour(TVexarisMaterialBehaviour* AValue);
  void Assign(const TPersistent* ASource) override;

protected:
  std::string GetDisplayName() const override;
};

class TVexarisMeshBehaviourCollection : public TVexarisReadOnlyCollection {
public:
  explicit TVexarisMeshBehaviourCollection(TPersistent* AOwner);
  static void Update(TVexarisMeshBehaviourCollection* ACollection, TVexarisMesh* AMesh);
  bool BehaviourExists(TVexarisMaterialBehaviour* ABehaviour) const;
  bool BeginUpdate();
  void EndUpdate();
  TVexarisMeshBehaviourCollectionItem* Items(int AIndex) const {
    return ItemAs<TVexarisMeshBehaviourCollectionItem>(AIndex);
  }

private:
  int FUpdating = 0;
};

// ---- the mesh ---------------------------------------------------------------------------------

// The mesh's own OnRender handler (its wireframe and normal display), recognisable as such.
struct TMeshRenderHandler {
  TVexarisMesh* Mesh;
  void operator()(TObject* Sender, TContext3D* AContext) const;
};

// Vertex index to vertex data; only the position is used.
using TVexarisMeshVertices = std::map<std::uint32_t, TVertexData>;

class TVexarisMesh : public TVexarisTransform {
public:
  // Raises "TVexarisMesh.Create(): %s" around any failure.
  explicit TVexarisMesh(TComponent* AOwner);
  ~TVexarisMesh() override;
  // What a new mesh makes beyond its own size: its mesh data with the two buffers and its four
  // lists, each block as the allocator takes it (FormBlockOverhead). A form read pays for it.
  static std::uint64_t MeshBytes();
  std::uint64_t FormReadCharge() const override { return MeshBytes(); }

  // A definition that belongs to no model and no owner is owned by the meshes that use it: the
  // last of them frees it.
  void SetDef(TCustomDef* AValue) override;

  // True for a model: the model class of the model side (it lives above this library) and every
  // class derived from it, which answer IsModel.
  static bool IsModelObject(const TVexarisControl* AObject);
  virtual bool IsModel() const { return false; }

  // ---- properties ----
  TVexarisControl* Model() { return GetModel(); }
  void SetModel(TVexarisControl* AValue);
  const std::string& ReferencedName() const { return FReferencedName; }
  void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
  TMeshData* MeshData() const { return GetMeshData(); }
  TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
  const std::vector<TVexarisMesh*>& Meshes() const { return FMeshes; }
  bool IsStatic() const { return GetIsStatic(); }
  bool ShowNormals() const { return FShowNormals; }
  void SetShowNormals(bool AValue) { FShowNormals = AValue; }
  TAlphaColor NormalsColor() const { return FNormalsColor; }
  void SetNormalsColor(TAlphaColor AValue) { FNormalsColor = AValue; }
  bool FlatShading() const { return FFlatShading; }
  virtual void SetFlatShading(bool AValue);
  TMeshWrapMode WrapMode() const { return FWrapMode; }
  TVexarisMeshInstances* Instances() const { return FInstances.get(); }
  void SetInstances(const TVexarisMeshInstances* AValue);
  TMaterialSource* MaterialSource() const { return GetMaterialSource(); }
  TVexarisMeshMaterialCollection* Materials() const { return FMaterials.get(); }
  TVexarisMeshBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
  TVexarisMeshCollection* MeshCollection() const { return FMeshCollection.get(); }
  std::vector<TPoint3D> Coordinates() const { return GetCoordinates(); }

  // ---- virtual operations ----
  virtual void SetWrapMode(TMeshWrapMode AValue);
  virtual bool GetIsStatic() const;
  virtual void SetIsStatic(bool AValue);
  virtual std::vector<TPoint3D> GetCoordinates() const;
  // Checks every target vertex first: a failure changes nothing.
  virtual void SetCoordinates(const std::vector<TPoint3D>& AValue);
  virtual const TVexarisMeshVertices* GetVertices() const { return nullptr; }
  // Raises "failed to set vertices in mesh - invalid index" (nothing written then).
  virtual void SetVertices(const TVexarisMeshVertices& AValue);
  virtual TVexarisControl* GetModel();
  virtual TMeshData* GetMeshData() const { return FData.get(); }
  virtual TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
  virtual void SetMaterialSource(TMaterialSource* AValue);
  virtual void UpdateChildInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);
  virtual std::unique_ptr<TVertexBuffer> CreateVertexBuffer();
  virtual void RenderWireframeAndNormals(TObject* Sender, TContext3D* AContext);
  // The model side (a model is a mesh, its class lives above this library) answers these for
  // the meshes of a model. SelectModelFrameCache: true when the model decides which cached
  // geometry AMeshDef draws (ACache, nil for the mesh's own data). RenderModelLines: the model's
  // wireframe and normal display over one of its meshes' buffers (those of AMeshDef, which may
  // draw a cached frame instead), in the context's matrix; the tangents in ATangentColor (the
  // drawing mesh's).
  virtual bool SelectModelFrameCache(const TMeshDef* AMeshDef, TMeshBufferObject*& ACache) {
    (void)AMeshDef;
    (void)ACache;
    return false;
  }
  virtual void RenderModelLines(TVexarisContext* AContext, const TMeshDef* AMeshDef, const TVertexBuffer& AVertices,
                                const TIndexBuffer& AIndices, TAlphaColor ATangentColor) {
    (void)AContext;
    (void)AMeshDef;
    (void)AVertices;
    (void)AIndices;
    (void)ATangentColor;
  }
  virtual void RegisterAtParentMesh();
  virtual void UnregisterFromParentMesh();
  virtual void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData);
  virtual void GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
  virtual bool VertexJointsExist() const { return FVertexJoints != nullptr; }
  virtual void ClearVertexJoints();
  virtual TMatrix3D GetMeshMatrix() const;
  virtual TBoundingBox GetUnwrappedBoundingBox() const;
  // A world-space ray; the nearest hit of the mesh and its child meshes with its normal.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                TPoint3D& ANormal) const;
  virtual void SetTwoSide(bool AValue);
  // At 1 and above the mesh is opaque with opacity 1, below it translucent.
  virtual void SetOpacityValue(float AValue);
  virtual void SetVisibility(bool AValue);
  virtual void SetHitTestValue(bool AValue);

  void SetFrustumCullingCheck(bool AValue) override;
  void SetWidth(float AValue) override;
  void SetHeight(float AValue) override;
  void SetDepth(float AValue) override;
  TBoundingBox GetBoundingBox() const override;

  // ---- material sources of the subtree ----
  void ApplyMaterialSource(TMaterialSource* ASource);
  void ApplyMaterialToAll(TMaterialSource* AMaterial);
  void ComputeTangentsAndBinormals();
  void ComputeAllNormalsAndTangents();
  static void SolveTangents(TMeshData* AData);
  void SetEnvironmentMapping(TComponent* ARenderPass, float AReflections, float ARefractions);
  void UnsetEnvironmentMapping(TComponent* ARenderPass);
  void UnsetAllEnvironmentMappings();
  void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
  void AttachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour);
  void DetachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour);
  bool MaterialBehaviourAttached(TVexarisMaterialBehaviour* ABehaviour) const;

  // ---- definitions ----
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;
  void LoadHierarchyFromDefinition(TTransformDef* ADef) override;
  void LoadPropertiesFromDefinition(TTransformDef* ADef) override;
  void UpdateMaterialCollection();
  void UpdateBehaviourCollection();
  void UpdateMeshCollection();
  void DoDuplicate(TVexarisControl* ASource, TVexarisDuplicator* ADuplicator) override;

  // ---- instances ----
  int AddInstance(const TMatrix3D& ATransform);
  int AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform);
  TVexarisMeshInstance* AddInstanceItem(const std::string& AName);
  bool DeleteInstance(int AIndex);
  void ClearInstances();
  TMatrix3D GetInstance(int AIndex);
  void SetInstance(int AIndex, const TMatrix3D& AValue);

  // The first object up the parent chain that passes AFilter, nullptr at the top.
  TFmxObject* FindParentOfClass(const TComponentSearchFunc& AFilter) const;
  TFmxObject* FindParentViewport() const;

  void Render() override;
  // Known only for the triangles a plain mesh draws from its definition's own GPU copy with a
  // program that moves no vertex: the box of the positions that copy holds (so a refresh still
  // queued draws, and is bounded by, the old ones), placed by the matrix the draw used.
  bool DrawnBounds(TBoundingBox& AWorld) override;
  void Loaded() override;

protected:
  // Lines from each vertex along its normal and, when the buffer has them, its tangent, 0.25 long
  // in the current matrix's space.
  static void DrawNormalLines(TVexarisContext* AContext, const TVertexBuffer& AVertices, TAlphaColor ANormalColor,
                              TAlphaColor ATangentColor);
  // The edges of the triangles AIndices make of AVertices, in one colour; triangles naming a
  // vertex the buffer lacks are left out.
  static void DrawWireframeLines(TVexarisContext* AContext, const TVertexBuffer& AVertices,
                                 const TIndexBuffer& AIndices, TAlphaColor AColor);
  // A colour with its red and blue channels exchanged: the tangents' colour for a normals colour.
  static TAlphaColor TangentColorOf(TAlphaColor ANormalColor);

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  bool LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const override;
  // The mesh definition, or nullptr.
  TMeshDef* MeshDef() const;
  // The mesh owns a definition that belongs to no model: it frees it.
  bool OwnsDefinition() const;
  // Creates a child node for a child definition (mesh, vertex group, segment, group).
  virtual TVexarisTransform* CreateHierarchyNode(TTransformDef* AChildDef);

  // The box of the geometry before the mesh matrix: the definition's or the mesh data's.
  TBoundingBox GeometryBox() const;
  void ChildrenChanged(const char* AOperation);
  // Whether what the owner is told still has something to do here (see Notification).
  bool HearsOwner() const override;
  // Whether the mesh's own part of Notification has something to do: a class whose additions to
  // it are all linked hears when this says so.
  bool MeshHearsOwner() const { return FSubtreeDirty || !FMeshes.empty(); }

private:
  friend class TVexarisVertexGroup;
  friend void RegisterDuplicationFields();
  void ReleaseDef();
  // SetFlatShading and ComputeAllNormalsAndTangents down the tree; ADone is the vertex buffer
  // whose normals the caller already recomputed (a vertex group's shared one), nullptr for none.
  void ApplyFlatShading(bool AValue, const TVertexBuffer* ADone);
  void ComputeAllNormalsAndTangents(const TVertexBuffer* ADone);
  // Normals of the vertex buffer this mesh draws from, over every triangle drawn from it: a vertex
  // group shares its parent's vertices, so its own triangles alone would zero all the others.
  void CalcDataNormals(bool AFlat);
  // FMeshes with its look-up map: a mesh is asked for on every child added.
  void HoldMesh(TVexarisMesh* AMesh);
  void DropMesh(const TFmxObject* AObject);
  // Something the designer's collections show changed in this mesh's subtree (a material source,
  // a child list). Told to every mesh whose child list holds this one, up the tree.
  // AInWalkedPart: the change lies in what FSources already covers (not in a child added since).
  void SubtreeChanged(bool AInWalkedPart);
  // Brings FSources up to the subtree as it is now.
  void CatchUpSources();
  void SettleHearing();

  TCustomDef* FCountedDef = nullptr;
  TVexarisControl* FModel = nullptr;
  std::unique_ptr<TMeshData> FData;
  std::unique_ptr<TVexarisMeshInstances> FInstances;
  TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
  bool FShowNormals = false;
  TAlphaColor FNormalsColor = TAlphaColor(0xFFFF0000);
  TMaterialSource* FMaterialSource = nullptr;
  std::string FReferencedName;
  std::unique_ptr<TVertexJointsList> FVertexJoints;
  std::vector<TVexarisMesh*> FMeshes;
  // Each child mesh with the FSources epoch it joined in.
  std::unordered_map<const TFmxObject*, std::uint64_t> FMeshSet;
  // The meshes whose child lists hold this one (its parent; a clone's owner).
  std::vector<TVexarisMesh*> FHolders;
  // The collections follow each change instead of being refilled on every notification:
  // FSources: the distinct material sources of the subtree in walk order, as last caught up;
  // FSourcesEpoch counts the catch-ups; FKeptMeshes: leading FMeshes entries already walked;
  // FSubtreeDirty: something changed since; FSourcesBroken: in the part already walked.
  std::vector<TComponent*> FSources;
  std::unordered_set<const TComponent*> FSourceSet;
  std::uint64_t FSourcesEpoch = 0;
  std::size_t FKeptMeshes = 0;
  bool FSubtreeDirty = false;
  bool FSourcesBroken = false;
  // Leading entries of FMeshes / FSources unchanged since the mesh / material collection last
  // followed them.
  std::size_t FMeshesSame = 0;
  std::size_t FSourcesSame = 0;
  // The last change walk that reached this mesh, and whether it marked the walked part.
  std::uint64_t FWalkStamp = 0;
  bool FFlatShading = false;
  std::unique_ptr<TVexarisMeshMaterialCollection> FMaterials;
  std::unique_ptr<TVexarisMeshBehaviourCollection> FBehaviours;
  std::unique_ptr<TVexarisMeshCollection> FMeshCollection;
};

// A mesh that draws a subset of its parent mesh's triangles with the parent's vertices.
class TVexarisVertexGroup : public TVexarisMesh {
public:
  explicit TVexarisVertexGroup(TComponent* AOwner);
  ~TVexarisVertexGroup() override;

  // The parent must be a mesh: its vertex buffer is drawn with the group's indices.
  void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) override;
};

}  // namespace Vexaris
