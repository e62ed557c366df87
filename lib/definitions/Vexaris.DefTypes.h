#pragma once
// The definition model: a whole model held in memory as a tree of definitions, each of which
// writes itself to, and reads itself from, one JSON object.
//
// Ownership: a definition owns the definitions in its owning lists (children, the model's
// collections); references to other definitions (owner, reference, mesh, current animation)
// are not owned and read as nil once the definition they name is freed, so a stale reference can
// never be followed. Definitions are not guarded: one thread builds, reads or writes a document.
//
// JSON conventions: every object begins with "Type" (the unit-qualified class name) and "Id";
// each class level appends its own pairs after its parent's. Readers never fail on a missing
// pair or a value of another kind: each value has a default, normally the field's current value.
// A reference to another definition is written as that definition's Id and resolved at once or,
// while a model document is read, after the whole document (LateResolveFromJSON).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "definitions/Vexaris.DefTypes.Utils.h"
#include "gfx/Context3DTypes.h"
#include "gfx/Types3D.h"
#include "rtl/Collections.h"
#include "rtl/Colors.h"
#include "rtl/DateTime.h"
#include "rtl/Guid.h"
#include "rtl/Json.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "ui/Bitmap.h"

namespace Vexaris {

class TCustomDef;
class TTransformDef;
class TCustomMeshDef;
class TMeshDef;
class TModelDef;
class TMaterialDef;
class TBehaviourDef;
class TArmatureDef;
class TControllerDef;
class TAnimationDef;

// An owning list of definitions.
template <class T>
using TDefList = std::vector<std::unique_ptr<T>>;

// A reference to a definition that it does not own: it reads as nil once that definition is
// freed.
template <class T>
class TDefRef {
public:
  TDefRef() = default;
  TDefRef(T* ADef) { Set(ADef); }  // NOLINT: assigned like a plain pointer
  T* Get() const;
  void Set(T* ADef);
  TDefRef& operator=(T* ADef) {
    Set(ADef);
    return *this;
  }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

private:
  T* FDef = nullptr;
  std::weak_ptr<void> FAlive;
};

// The value of a JSON number (or any value's text) as a 32-bit integer: a text holding "." or ","
// is read as a double and rounded to the nearest integer, halves to even; any other text must be
// a decimal 32-bit integer. Raises EConvertError otherwise.
std::int32_t JSONValueToInt(const TJSONValue* AValue);

// ---- Property dictionaries and typed values ---------------------------------------------------

// A uniform of a uniform block, as material behaviours keep it in their properties.
struct TUBOUniformDef {
  std::string Name;
  std::int32_t DataType = 0;
  std::int32_t Layout = 0;
  std::int32_t ArrayLength = 0;
  std::string ValueAsString;
  friend bool operator==(const TUBOUniformDef&, const TUBOUniformDef&) = default;
};

// The JSON form of a typed value: numbers, true/false, strings, the record forms
// {"RecordType": …, "Value": […]} of TPoint, TPointF, TPoint3D, TVector3D, TMatrix, TMatrix3D and
// TAlphaColorF, the flat form of TUBOUniformDef, null for the empty value, and the value's text
// for anything else. Floating-point values are written with a fraction ("3.0") so they read back
// as floating point; non-finite ones have no JSON number and are written as null.
std::unique_ptr<TJSONValue> RttiValueToJSON(const TValue& AValue);
// Reads what RttiValueToJSON writes. Numbers without fraction or exponent read as a 32-bit
// integer, or as a 64-bit one beyond that range; null reads as the empty value. AClassName names
// the reader in messages.
TValue JSONToRttiValue(const std::string& AClassName, const TJSONValue* AJSON);

// A dictionary of named, typed values (names exact and case-sensitive).
class TProperties : public TObject {
public:
  std::int64_t GetSize() const;
  // Appends "Properties": [{"Name": …, "Value": …}, …] to AJSON (also when empty).
  void ToJSON(TJSONObject& AJSON) const;
  // Empties the dictionary and reads the "Properties" array of AValue. A name given twice raises
  // EListError "Duplicates not allowed"; entries read before stay.
  void FromJSON(const TJSONObject* AValue);

  std::size_t Count() const { return FItems.Count(); }
  bool TryGetValue(const std::string& AName, TValue& AValue) const { return FItems.TryGetValue(AName, AValue); }
  bool ContainsKey(const std::string& AName) const { return FItems.ContainsKey(AName); }
  // Raises EListError "Duplicates not allowed" when the name is present.
  void Add(const std::string& AName, const TValue& AValue) { FItems.Add(AName, AValue); }
  void AddOrSetValue(const std::string& AName, const TValue& AValue) { FItems.AddOrSetValue(AName, AValue); }
  void Remove(const std::string& AName) { FItems.Remove(AName); }
  void Clear() { FItems.Clear(); }
  const auto& Items() const { return FItems.Items(); }

private:
  TOrderedDictionary<std::string, TValue> FItems;
};

// ---- Definition base --------------------------------------------------------------------------

class TCustomDef : public TObject {
public:
  TCustomDef();
  ~TCustomDef() override = default;
  TCustomDef(const TCustomDef&) = delete;
  TCustomDef& operator=(const TCustomDef&) = delete;

  // Identifier inside the document; the key by which other definitions refer to this one.
  std::string Id;

  // Estimate of the memory the definition holds: the instance size plus 2 bytes per character
  // of every string, as each class adds.
  virtual std::int64_t GetSize() const;
  // The asset package the definition belongs to; raises unless a class provides it.
  virtual TObject* GetAssetsPackage() const;
  // A new object beginning with "Type" and "Id", owned by the caller.
  virtual std::unique_ptr<TJSONObject> ToJSON() const;
  // Reads "Id" (kept when absent). AModel is the document being read (may be nil outside one).
  virtual void FromJSON(TModelDef* AModel, const TJSONObject* AValue);
  // Called once after a whole document was read, for definitions registered with the model.
  // True when every reference the definition names is resolved.
  virtual bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue);

  // "Vexaris.DefTypes." and the class name, the "Type" every definition writes first.
  std::string DefTypeName() const;

  // The typed reads of every FromJSON: each returns ADefault for a missing pair or a value of
  // another JSON kind; the conversions behind them raise as documented.
  static std::string ReadJSONValueText(const TJSONObject* AValue, std::string_view AName,
                                       const std::string& ADefault);
  static std::string ReadJSONString(const TJSONObject* AValue, std::string_view AName, const std::string& ADefault);
  static double ReadJSONFloat(const TJSONObject* AValue, std::string_view AName, double ADefault);
  static std::int32_t ReadJSONInteger(const TJSONObject* AValue, std::string_view AName, std::int32_t ADefault);
  static bool ReadJSONBoolean(const TJSONObject* AValue, std::string_view AName, bool ADefault);
  static TPoint3D ReadJSONPoint3D(const TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault);
  static TMatrix3D ReadJSONMatrix3D(const TJSONObject* AValue, std::string_view AName, const TMatrix3D& ADefault);
  static TAlphaColorF ReadJSONColorF(const TJSONObject* AValue, std::string_view AName, const TAlphaColorF& ADefault);
  // Raises EConvertError for malformed GUID text.
  static TGUID ReadJSONGUID(const TJSONObject* AValue, std::string_view AName, const TGUID& ADefault);
  static bool JSONKeyExists(const TJSONObject* AValue, std::string_view AName);
  template <class T>
  static bool JSONKeyIsClass(const TJSONObject* AValue, std::string_view AName) {
    return AValue && dynamic_cast<const T*>(AValue->GetValue(AName)) != nullptr;
  }

protected:
  // sizeof of the dynamic class; every class that adds fields overrides it.
  virtual std::int64_t InstanceSize() const { return sizeof(*this); }

private:
  template <class T>
  friend class TDefRef;
  // Expires with the definition, which is how references notice it is gone.
  std::shared_ptr<void> FAlive;
};

#define VEXARIS_DEF_INSTANCE_SIZE \
 protected:                       \
  std::int64_t InstanceSize() const override { return sizeof(*this); }

template <class T>
T* TDefRef<T>::Get() const {
  return FAlive.expired() ? nullptr : FDef;
}

template <class T>
void TDefRef<T>::Set(T* ADef) {
  FDef = ADef;
  if (ADef) FAlive = static_cast<const TCustomDef*>(ADef)->FAlive;
  else FAlive.reset();
}

// ---- Transforms ---------------------------------------------------------------------------------

// Called for each child during Traverse: True to go on, False to end the walk of that level.
using TTransformTraverseProc = std::function<bool(TTransformDef* AParent, int AIndex, TTransformDef* AChild)>;

class TTransformDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // The node does not add itself to AOwner's children.
  explicit TTransformDef(TCustomDef* AOwner);
  ~TTransformDef() override;

  // Local transformation, row by row.
  TMatrix3D Transform = TMatrix3D::Identity();

  const std::string& OwnerId() const { return FOwnerId; }
  // The owner as a transform; nil for none; an owner of another class raises EInvalidCast.
  TTransformDef* GetOwner() const;
  void SetOwner(TTransformDef* AValue) { DoSetOwner(AValue); }
  TCustomDef* GetOwnerRef() const { return FOwner.Get(); }
  void SetOwnerRef(TCustomDef* AValue) { DoSetOwner(AValue); }
  // The model the node belongs to (following owners up); nil for none.
  TModelDef* GetModel() const;

  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }
  // The child list, nil until the first AddChild.
  const TDefList<TTransformDef>* Children() const { return FChildren.get(); }
  std::int32_t CopyCount() const { return FCopyCount; }
  void IncCopyCount() { ++FCopyCount; }

  // Takes ownership of ATransform and returns its index; -1 (and nothing changes) when it is
  // already a child or nil.
  int AddChild(TTransformDef* ATransform);
  // Frees the child; nothing when it is none.
  void RemoveChild(TTransformDef* ATransform);
  // Hands the child to the caller; nil when it is none.
  std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* ATransform);
  void ClearChildren();
  // The first node in a depth-first walk below this one whose Id, or "#" and its Id, equals AId
  // ignoring ASCII case. None: raises "transform with id \"%s\" not found" with
  // AThrowException, else nil.
  TTransformDef* FindChildById(const std::string& AId, bool AThrowException) const;
  virtual void AddMesh(TMeshDef* AMesh);
  // The owner's absolute matrix times Transform, up the owner chain.
  TMatrix3D GetAbsoluteTransformation() const;
  virtual TMatrix3D EvaluateGlobalTransformation() const { return Transform; }
  virtual std::string GetQualifiedComponentName() const;
  // Depth first, a node before its children; False from AProc ends only that level's walk.
  void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc);

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  // The classes of "Children" (and of the meshes' "Meshes") by their "Type"; a name without a
  // class reads as a mesh. Later units add their node classes here.
  using TChildFactory = std::function<TTransformDef*(TTransformDef* AParent)>;
  static void RegisterChildClass(const std::string& ATypeName, TChildFactory AFactory);
  // A new node of the class registered for ATypeName (a mesh for an unknown name), owned by the
  // caller, with AParent as owner.
  static std::unique_ptr<TTransformDef> CreateChild(const std::string& ATypeName, TTransformDef* AParent);

protected:
  virtual void DoSetOwner(TCustomDef* AOwner);
  // Sets the owner reference and its id apart, for readers that resolve the owner later.
  void SetUnresolvedOwner(const std::string& AOwnerId);
  // Reads "Children" into this node.
  void ReadChildren(TModelDef* AModel, const TJSONObject* AValue);

private:
  std::string FOwnerId;
  TDefRef<TCustomDef> FOwner;
  TProperties FProperties;
  std::unique_ptr<TDefList<TTransformDef>> FChildren;
  std::int32_t FCopyCount = 0;
};

// A node that refers to another node.
class TSegmentDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TSegmentDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}

  std::string ReferenceId;
  TDefRef<TTransformDef> Reference;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Resolves "Reference" in the whole model tree; a node that comes later in the document is
  // resolved after the document has been read.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// A node with descriptive data.
class TGroupDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  using TTransformDef::TTransformDef;

  std::string Author;
  // 0 when unset.
  TDateTime Timestamp = 0;
  std::string Version;
  std::string License;
  std::string Link;
  std::string Descr;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// The base of mesh definitions; its storage, materials and instances come with the mesh units.
class TCustomMeshDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  using TTransformDef::TTransformDef;
};

class TMeshDef : public TCustomMeshDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  using TCustomMeshDef::TCustomMeshDef;
};

// ---- Lights and cameras -------------------------------------------------------------------------

// Tag for the constructors that give a node its class defaults without registering it with the
// model (nodes read as children of another node, which the tree owns).
struct TAsChildNode {};

class TLightDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Under a model (AOwner the model or a node below it) the model's light list owns the light;
  // otherwise the caller does.
  explicit TLightDef(TTransformDef* AOwner);
  TLightDef(TCustomDef* AOwner, TAsChildNode);

  TLightType LightType = TLightType::Point;
  TPoint3D Direction = TPoint3D::Create(0, 1, 0);
  TAlphaColorF Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  TAlphaColorF Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  TAlphaColorF Specular = TAlphaColorF::Create(1, 1, 1, 1);
  float Intensity = 100;
  float ConstantAttenuation = 1;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  float ScatteringIntensity = 0.1f;
  float ScatteringExposure = 0.0034f;
  float ScatteringDecay = 1;
  float ScatteringDensity = 0.84f;
  float SpotCutOff = 180;
  float SpotExponent = 0;

  std::string GetQualifiedComponentName() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // An owner named by "Owner" other than the current one (the node that holds the light) is
  // resolved now or after the document.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

enum class TCameraType : std::uint8_t { PerspectiveCamera, OrthographicCamera };

class TCameraDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TCameraDef(TTransformDef* AOwner);
  TCameraDef(TCustomDef* AOwner, TAsChildNode);

  TCameraType Type = TCameraType::PerspectiveCamera;
  // Id of the node the camera looks at; empty for none.
  std::string Target;
  float FOV = 45;
  float AspectRatio = 1.777778f;
  float NearPlane = 1;
  float FarPlane = 1000;

  std::string GetQualifiedComponentName() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // The owner named by the first "Owner" (null for none) replaces the current one; it is
  // looked up at once and, for the model's cameras, again after the document.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// ---- Metadata, behaviours, extensions, references, mesh instances -------------------------------

// Typed tags: integers, floating point, Booleans, characters and strings.
class TMetaDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  void Clear() { FTags.Clear(); }
  // The empty value when there is no such tag.
  TValue GetTag(const std::string& AIndex) const;
  // Raises "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed"
  // for a value of another kind (the tags stay unchanged).
  void SetTag(const std::string& AIndex, const TValue& AValue);
  // Missing tags give "", 0, 0.0, False; a conversion the value does not allow raises EInvalidCast.
  std::string GetTagAsString(const std::string& AIndex) const;
  std::int64_t GetTagAsInt(const std::string& AIndex) const;
  double GetTagAsFloat(const std::string& AIndex) const;
  bool GetTagAsBool(const std::string& AIndex) const;
  void SetTagAsString(const std::string& AIndex, const std::string& AValue) { SetTag(AIndex, TValue(AValue)); }
  void SetTagAsInt(const std::string& AIndex, std::int64_t AValue) { SetTag(AIndex, TValue(AValue)); }
  void SetTagAsFloat(const std::string& AIndex, double AValue) { SetTag(AIndex, TValue(AValue)); }
  void SetTagAsBool(const std::string& AIndex, bool AValue) { SetTag(AIndex, TValue(AValue)); }
  const auto& Tags() const { return FTags.Items(); }

  // One pair per tag: integers with their full 64-bit value, floating point with a fraction.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Every pair of AValue becomes a tag, "Type" and "Id" included; null, arrays and objects are
  // skipped.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  TOrderedDictionary<std::string, TValue> FTags;
};

class TModelMetaDef : public TMetaDef {
public:
  std::string Title() const { return GetTagAsString("Title"); }
  void SetTitle(const std::string& AValue) { SetTagAsString("Title", AValue); }
  std::string Descr() const { return GetTagAsString("Descr"); }
  void SetDescr(const std::string& AValue) { SetTagAsString("Descr", AValue); }
  std::string Author() const { return GetTagAsString("Author"); }
  void SetAuthor(const std::string& AValue) { SetTagAsString("Author", AValue); }
  std::string License() const { return GetTagAsString("License"); }
  void SetLicense(const std::string& AValue) { SetTagAsString("License", AValue); }
  std::int64_t Polygons() const { return GetTagAsInt("Polygons"); }
  void SetPolygons(std::int64_t AValue) { SetTagAsInt("Polygons", AValue); }
  std::int64_t Vertices() const { return GetTagAsInt("Vertices"); }
  void SetVertices(std::int64_t AValue) { SetTagAsInt("Vertices", AValue); }
  bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
  void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

// A behaviour that a material or scene object carries; its Id is a new GUID text.
class TBehaviourDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  TBehaviourDef();

  // Class name of the object the behaviour is made from.
  std::string PrefabClass;
  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }

  // After the base pairs a second "Type": the class name without unit.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  TProperties FProperties;
};

class TMaterialBehaviourDef : public TBehaviourDef {};

// A named set of properties attached to texture and material definitions.
class TExtensionDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  TProperties FProperties;
};

class TExtensionDefList : public TDefList<TExtensionDef> {
public:
  // The first extension whose Id equals AId exactly; nil when none.
  TExtensionDef* FindExtensionById(const std::string& AId) const;
};

// Stands for another definition by that definition's Id.
template <class T>
class TRefDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Nil until resolved.
  TDefRef<T> Reference;
};

// Its Id is the Id of the behaviour it stands for.
class TBehaviourRefDef : public TRefDef<TBehaviourDef> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  std::string DisplayName;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// Its Id is the Id of the material it stands for.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
public:
  std::unique_ptr<TJSONObject> ToJSON() const override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// One more placement of a mesh.
class TMeshInstanceDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TMeshInstanceDef(TCustomMeshDef* AOwner) : MeshRef(AOwner) {}

  TDefRef<TCustomMeshDef> MeshRef;
  TPoint3D Position;
  // An instance placed without a scale keeps its mesh's size.
  TPoint3D Scale = TPoint3D::Create(1, 1, 1);
  TPoint3D RotationAngle;
  TPoint3D RotationCenter;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// ---- Classes of the model's collections whose contents come with later units --------------------

// A material definition; its fields, textures and JSON pairs come with the material unit.
class TMaterialDef : public TCustomDef {};

// A skeleton; its joints come with the skeleton unit.
class TArmatureDef : public TTransformDef {
public:
  explicit TArmatureDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}
};

// A skin controller binding a skin to its target node.
class TControllerDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TControllerDef(TTransformDef* ATarget) : Target(ATarget) {}
  // Position in the model's controller list.
  std::int32_t Index = 0;
  TDefRef<TTransformDef> Target;

  // Adds "Target", the target node's Id, by which the model reader finds the node again.
  std::unique_ptr<TJSONObject> ToJSON() const override;
};

// An animation; its stages and frame caches come with the animation units.
class TAnimationDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TAnimationDef(TModelDef* AModel);
  TDefRef<TModelDef> Model;
};

// ---- Load options, texture assets and bitmap cache ----------------------------------------------

enum class TAnimationCachingFlag : std::uint8_t { AllAttributes, Compressed, VertexPosition };
using TAnimationCachingFlags = TEnumSet<TAnimationCachingFlag, 3>;

enum class TVexarisFileOpenFormat : std::uint8_t { fofLocal, fofDownload };
enum class TVexarisOAuthMode : std::uint8_t { Default, AuthCode };

struct TVexarisFileInfo {
  // File path, or the id of a packaged file.
  std::string PathOrUID;
  bool StrictFilename = false;
  // Overrides the extension of PathOrUID when set.
  std::string Ext;
  TVexarisFileOpenFormat OpenFormat = TVexarisFileOpenFormat::fofLocal;
  TVexarisOAuthMode OAuthMode = TVexarisOAuthMode::Default;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string ClientId;
  std::string ClientSecret;
  std::string AuthorizationEndpoint;
  std::string AccessTokenEndpoint;
  std::string RedirectionEndpoint;
};

// A named stream handed to a loader (not owned).
struct TVexarisLoadStorage {
  std::string Name;
  TStream* Stream = nullptr;
};

// Progress callback of a loader.
using TVexarisLoadingStatus = std::function<void(TObject* ALoader)>;

class TVexarisBitmapCache;

// What every loader and LoadFromDefinition receives.
struct TVexarisLoadOptions {
  TVexarisFileInfo FileInfo;
  TObject* Package = nullptr;
  TObject* Asset = nullptr;
  bool ImportLights = true;
  bool ImportCameras = true;
  bool ImportAnimations = true;
  std::vector<std::string> AdditionalAnimations;
  TAnimationCachingFlags Caching;
  TVexarisLoadingStatus OnStatus;
  std::string ExtractDirectory;
  TVexarisBitmapCache* BitmapCache = nullptr;
  // Largest texture width (X) and height (Y); (0, 0) for no limit.
  TPoint TextureLimits;
  std::vector<TVexarisLoadStorage> Storage;

  static TVexarisLoadOptions Create(const std::string& APathOrUID, TObject* APackage = nullptr,
                                    TObject* AAsset = nullptr);
  static TVexarisLoadOptions Create(const std::string& APathOrUID, const std::string& AExt, TObject* APackage,
                                    TObject* AAsset);
  static TVexarisLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                    TObject* APackage, TObject* AAsset);
  static TVexarisLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                    TVexarisLoadingStatus AOnStatus, TObject* APackage, TObject* AAsset);

  // FileInfo.Ext when set, else the extension of FileInfo.PathOrUID with its dot ("" for none).
  std::string GetExtension() const;
  // -1 when no file AFilename exists; else appends it, switches ImportAnimations on and returns
  // its index.
  int AddAnimation(const std::string& AFilename);
  // -1 for a nil stream; else appends and returns the index.
  int AddStorage(const std::string& AName, TStream* AStream);
  // The first stream of that exact name; nil when none.
  TStream* GetStorage(const std::string& AName) const;
};

// What the definitions use of a texture asset of the asset packages, which implement it.
class IVexarisTextureAsset {
public:
  virtual ~IVexarisTextureAsset() = default;
  virtual std::string GetOriginalFilename() const = 0;
  // The file name without directory.
  virtual std::string GetFilename() const = 0;
  // True when the asset belongs to no package group and is freed by whoever registered it.
  virtual bool GetIsStandalone() const = 0;
  // The asset's own bitmap (decoded on demand); nil when no image is found.
  virtual TBitmap* GetBitmap() = 0;
  // Takes ABitmap as the asset's own image (freed with the asset) when it returns normally; an
  // empty AFilename raises "AssetsManager.TextureAsset - filename empty" and takes nothing.
  virtual void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) = 0;
};

// Makes a texture asset without group (a TObject that implements IVexarisTextureAsset). The asset
// packages install it when they are initialised; nil uninstalls.
using TTextureAssetFactory = std::function<std::unique_ptr<TObject>()>;
void SetTextureAssetFactory(TTextureAssetFactory AFactory);

class TVexarisBitmapCacheEntry : public TCollectionItem {
public:
  explicit TVexarisBitmapCacheEntry(TCollection* ACollection);
  ~TVexarisBitmapCacheEntry() override;

  std::string Filename;
  // True when Bitmap is only referenced (another object owns it).
  bool IsOnlyRef() const { return FIsOnlyRef; }
  TBitmap* Bitmap() const { return FBitmap; }
  // Copies AValue's content into the entry's own bitmap; nothing while it only references one.
  void SetBitmap(const TBitmap* AValue);
  // Frees the entry's own bitmap and references AReference instead.
  void SetBitmapReference(const std::string& AFilename, TBitmap* AReference);
  // The entry stops owning its bitmap (someone else has taken it over) and only references it.
  void HandOverBitmap() { FIsOnlyRef = true; }

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  bool FIsOnlyRef = false;
  TBitmap* FBitmap = nullptr;
};

class TVexarisBitmapCache : public TOwnedCollection {
public:
  explicit TVexarisBitmapCache(TPersistent* AOwner);
  TVexarisBitmapCacheEntry* Add() { return static_cast<TVexarisBitmapCacheEntry*>(TCollection::Add()); }
  TVexarisBitmapCacheEntry* Items(int AIndex) const { return ItemAs<TVexarisBitmapCacheEntry>(AIndex); }
  // By exact file name, else by the file name without directory; nil when none.
  TVexarisBitmapCacheEntry* FindBitmap(const std::string& AFilename) const;
};

// ---- The model --------------------------------------------------------------------------------

class TModelDef : public TMeshDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // AOwner nil for a root model. Its Id is "Model_" and a number unique to the object.
  explicit TModelDef(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TModelDef() override;

  TObject* Package = nullptr;
  TObject* Asset = nullptr;
  bool IsStandalone = false;
  std::string Filename;
  TAnimationDef* CurrentAnimation() const { return FCurrentAnimation.Get(); }
  void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }

  // Materials by exact id, in insertion order.
  const TOrderedDictionary<std::string, std::unique_ptr<TMaterialDef>>& Materials() const { return FMaterials; }
  const TDefList<TBehaviourDef>& Behaviours() const { return FBehaviours; }
  // Nil until the first add.
  const TDefList<TLightDef>* Lights() const { return FLights.get(); }
  const TDefList<TCameraDef>* Cameras() const { return FCameras.get(); }
  const TDefList<TArmatureDef>* Armatures() const { return FArmatures.get(); }
  const TDefList<TArmatureDef>* Humanoids() const { return FArmatures.get(); }
  const TDefList<TControllerDef>* Controllers() const { return FControllers.get(); }
  const TDefList<TAnimationDef>* Animations() const { return FAnimations.get(); }
  TModelMetaDef* MetaData() const { return FMetaData.get(); }

  // Takes ownership; an id already present raises EListError "Duplicates not allowed" (and the
  // material is freed).
  void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
  TMaterialDef* GetMaterial(const std::string& AId) const;
  TMaterialDef* FindMaterialById(const std::string& AId) const { return GetMaterial(AId); }

  void AddBehaviour(TBehaviourDef* ABehaviour);
  TMaterialBehaviourDef* AddNewMaterialBehaviour();
  TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ARef) const;
  TBehaviourDef* FindBehaviourById(const std::string& AUniqueId) const;
  int IndexOfBehaviourById(const std::string& AUniqueId) const;
  void RemoveBehaviour(const TBehaviourRefDef* ARef);
  void RemoveBehaviourById(const std::string& AUniqueId);
  void ClearBehaviours() { FBehaviours.clear(); }

  // The light and camera constructors call these: the lists own what is added.
  void AddLight(TLightDef* ALight);
  void AddCamera(TCameraDef* ACamera);
  TLightDef* GetLight(int AIndex) const;
  TCameraDef* GetCamera(int AIndex) const;
  TLightDef* FindLightById(const std::string& AId) const;
  TCameraDef* FindCameraById(const std::string& AId) const;

  // Take ownership unless the armature is already in the list.
  void AddArmature(TArmatureDef* AArmature);
  void AddHumanoid(TArmatureDef* AHumanoid) { AddArmature(AHumanoid); }
  TArmatureDef* FindArmatureById(const std::string& AId) const;
  TArmatureDef* FindHumanoidById(const std::string& AId) const { return FindArmatureById(AId); }
  // Takes ownership and stores the controller's position in its Index.
  void AddController(TControllerDef* AController);
  // Matches "#" and the Id, or the Id, ignoring ASCII case. None: raises
  // "controller with id \"%s\" not found" with AThrowException, else nil.
  TControllerDef* FindControllerById(const std::string& AName, bool AThrowException) const;
  TControllerDef* FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const;
  void AddAnimation(TAnimationDef* AAnimation);
  TAnimationDef* AddEmptyAnimation(const std::string& AId);
  TAnimationDef* FindAnimationById(const std::string& AName) const;
  // The model itself, a node of the tree, a light, camera, animation, controller or armature;
  // materials and behaviours are not searched.
  TCustomDef* FindDefById(const std::string& AId) const;

  // Texture assets (objects implementing IVexarisTextureAsset; standalone ones are owned here).
  // Nil after ClearTextureAssets until the next registration.
  const std::vector<TObject*>* TextureAssets() const { return FTextureAssets.get(); }
  // The listed asset that stands for the same texture: AAsset itself, else the same normalised
  // OriginalFilename, else the same normalised file name; nil for none or a non-texture object.
  TObject* TryGetTextureAsset(TObject* AAsset) const;
  bool TextureAssetExists(TObject* AAsset) const { return TryGetTextureAsset(AAsset) != nullptr; }
  // Appends AAsset unless it exists; nil is ignored, a non-texture object raises EInvalidCast.
  // The model owns a registered standalone asset.
  void RegisterTextureAsset(TObject* AAsset);
  // Frees the standalone assets and the list.
  void ClearTextureAssets();
  // Refills ACache with references to the bitmaps of the texture assets.
  void RequestBitmapCache(TVexarisBitmapCache* ACache);
  // A standalone texture asset per entry: an entry's own bitmap passes to the asset, a bitmap
  // the entry only references is copied, so no bitmap ever has two owners.
  void ApplyBitmapCache(TVexarisBitmapCache* ACache);

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Reads a whole document into this model, then resolves late references. References that stay
  // unresolved are listed in UnresolvedReferences and written to the log.
  void FromJSON(const TJSONObject* AValue);
  using TMeshDef::FromJSON;

  // Adds (ADef, AValue) to the late-resolve list; False when no document read runs. Registering
  // one definition twice raises EListError "Duplicates not allowed".
  bool RegisterLateResolve(TCustomDef* ADef, const TJSONObject* AValue);
  // Descriptions ("TCameraDef \"Cam\"") of the definitions whose references the last document
  // read could not resolve.
  const std::vector<std::string>& UnresolvedReferences() const { return FUnresolvedReferences; }

private:
  void ReadDocument(const TJSONObject* AValue);

  struct TLateResolveList {
    std::vector<std::pair<TCustomDef*, const TJSONObject*>> Items;
    std::unordered_set<const TCustomDef*> Registered;
  };
  std::unique_ptr<TLateResolveList> FLateResolveList;
  std::vector<std::string> FUnresolvedReferences;
  TDefRef<TAnimationDef> FCurrentAnimation;
  std::unique_ptr<std::vector<TObject*>> FTextureAssets;
  TOrderedDictionary<std::string, std::unique_ptr<TMaterialDef>> FMaterials;
  TDefList<TBehaviourDef> FBehaviours;
  std::unique_ptr<TDefList<TLightDef>> FLights;
  std::unique_ptr<TDefList<TCameraDef>> FCameras;
  std::unique_ptr<TDefList<TArmatureDef>> FArmatures;
  std::unique_ptr<TDefList<TControllerDef>> FControllers;
  std::unique_ptr<TDefList<TAnimationDef>> FAnimations;
  std::unique_ptr<TModelMetaDef> FMetaData;
};

}  // namespace Vexaris
