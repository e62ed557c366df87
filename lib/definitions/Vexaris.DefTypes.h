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
#include <array>
#include <compare>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "context/Vexaris.Context.Texturing.h"
#include "context/Vexaris.Context.Types.h"
#include "definitions/Vexaris.DefTypes.Utils.h"
#include "gfx/ContextShader.h"
#include "context/Vexaris.Context.Types.h"
#include "gfx/Context3DTypes.h"
#include "gfx/Types3D.h"
#include "rtl/Collections.h"
#include "rtl/Colors.h"
#include "rtl/DateTime.h"
#include "rtl/EnumSet.h"
#include "rtl/Guid.h"
#include "rtl/Json.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "rtl/WorkCount.h"
#include "ui/Bitmap.h"
#include "ui/InterpolationType.h"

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
  // Set to a definition that has been freed since (not merely nil from the start).
  bool Lost() const { return FDef && FAlive.expired(); }

private:
  T* FDef = nullptr;
  std::weak_ptr<void> FAlive;
};

// The value of a JSON number (or any value's text) as a 32-bit integer: a text holding "." or ","
// is read as a double and rounded to the nearest integer, halves to even; any other text must be
// a decimal 32-bit integer. Raises EConvertError otherwise.
std::int32_t JSONValueToInt(const TJSONValue* AValue);
// A JSON number's value as a Single. Raises EConvertError, as for any text that is no number,
// when it lies beyond the Single range: a field must never hold an infinity.
float JSONNumberToSingle(const TJSONNumber& ANumber);
// The definition whose JSON object AObject is, for messages: its class and Id ("TGroupDef \"Arm\"").
std::string DefinitionPlace(const TJSONObject& AObject);
// Adds AName with a Single's value as a JSON number. NaN and the infinities, which no JSON number
// holds, raise EConvertError "Invalid floating point value for JSON: <AName> of <definition> is nan".
void AddFloat(TJSONObject& AObject, const char* AName, float AValue);
// Adds AName with a text of fixed-decimal numbers. Readers take a piece that is no number (what
// NaN and the infinities are written as) for 0, so such a text raises EConvertError, naming
// AName and the definition of AObject. CheckFixedText checks one text so, for a member AMember.
void AddFixedText(TJSONObject& AObject, const char* AName, std::string AText);
void CheckFixedText(const TJSONObject& AObject, const std::string& AMember, std::string_view AText);
// An element that must be a JSON object; raises EInvalidCast otherwise.
const TJSONObject& ObjectElement(const TJSONElement& AElement);

// ---- Vertex data and vertex identity ------------------------------------------------------------

enum class TVertexDataFlag : std::uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = TEnumSet<TVertexDataFlag, 3>;

// One complete vertex as importers build it.
//
// Identity: GetHash and Equals look at the same canonical form of the vertex, in which every
// coordinate is snapped to its tolerance grid (1e-4 for position, normal, binormal and tangent,
// 1e-6 for texture coordinates, 1/65535 for colour channels) and -0 reads as 0. Vertices that
// compare equal therefore always hash equal, and equality is transitive, so de-duplication never
// depends on the order in which vertices arrive.
struct TVertexData {
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  // Set 0 first; a mesh buffer takes at most 4.
  std::vector<TPointF> TexCoords;
  std::vector<TAlphaColorF> Colors;
  std::int32_t SmoothGroup = 0;
  TVertexDataFlags Flags;

  static TVertexData Create() { return TVertexData(); }
  // Owned by the caller.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Raises "failed to load vertexdata from json - … not found" for a missing required key.
  void FromJSON(const TJSONObject* AValue);
  // zlib CRC-32 of the canonical 104-byte record, zero-extended. Texture and colour sets beyond
  // the second do not enter it.
  std::uint64_t GetHash() const;
  bool Equals(const TVertexData& V) const;
};
using PVertexData = TVertexData*;

// The canonical 104-byte record of a vertex as 26 little-endian words: the snapped floats of
// position, normal, binormal, tangent, the first two texture coordinates and colours, then the
// smoothing group and the flags; the rest zero. Equal vertices have equal records, so any hash of
// it may stand in for GetHash where only the grouping matters.
using TVertexRecord = std::array<std::uint32_t, 26>;
void CanonicalVertexRecord(const TVertexData& AVertex, TVertexRecord& ARecord);

struct TVertexIDTextures {
  std::int8_t Count = 0;
  std::int32_t Indices[32] = {};
};

struct TVertexIDColors {
  std::int8_t Count = 0;
  std::int32_t Indices[4] = {};
};

// A vertex named by the indices of its parts in an importer's source lists (negative = none).
struct TVertexID {
  std::int32_t Position = 0;
  std::int32_t Normal = -1;
  TVertexIDTextures Textures;
  std::int32_t Binormal = -1;
  std::int32_t Tangent = -1;
  TVertexIDColors Colors;
  std::int32_t SmoothGroup = 0;

  // The index tuple as the text "%d;%d;%d;%d;%d;%s%s" hashed by HashVertexKey.
  std::uint64_t GetHash() const;
  std::string GetKey() const;
};

// Case-insensitive shift-xor hash of a key text, taken over its UTF-16 code units.
std::uint64_t HashVertexKey(std::string_view AKey);

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;
using TTriangleIndex = std::array<std::uint32_t, 3>;
using T3DPolygon = std::vector<TPoint3D>;
using TPolygon = std::vector<TPointF>;
enum class TVertexOrder : std::uint8_t { CW, CCW };

// Source position index -> the distinct indices of the vertices built from it, in the order first
// recorded.
class TVertexIndexMap : public TOrderedDictionary<std::uint32_t, std::vector<std::uint32_t>> {
public:
  void AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent);
  // Adds every entry of AList to the entry of AOriginal (created when missing), each index once.
  void MergeIndices(std::uint32_t AOriginal, const std::vector<std::uint32_t>& AList, std::uint32_t AOffset = 0);
  // A copy of AMap (nil leaves this map empty).
  void Assign(const TVertexIndexMap* AMap);
};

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
// for anything else. Unsigned 32-bit values (colours) take the record form of TAlphaColor, which
// keeps their type; other integers of 32 bits or fewer are plain numbers. Floating-point values are written with a fraction ("3.0") so they read back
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
  // Calls AApply with the value of AName when present. A value of a type AApply does not take
  // (EInvalidCast) is skipped with a log line naming the property and its type, so that the
  // rest of a definition still loads.
  void Apply(const std::string& AName, const std::function<void(const TValue&)>& AApply) const;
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

// The places, in one indexed list, of the definitions whose Ids changed since the list's index
// last looked. The index holds it; each definition it indexed holds it weakly, so either may go
// first.
struct TIdChanges {
  std::mutex Lock;
  std::vector<std::size_t> Places;
};

// A definition's Id: a value that tells the indexes holding the definition when it changes, so
// that a look-up by Id always sees the Ids definitions have now. It gives its text out read-only
// and changes only through assignment; nothing can reach the text to change it in place.
class TDefId {
public:
  TDefId() = default;
  // The text only: the indexes watching AOther do not watch the copy.
  TDefId(const TDefId& AOther) : FText(AOther.FText) {}
  TDefId& operator=(const TDefId& AOther) { return *this = AOther.FText; }
  TDefId& operator=(const std::string& AValue);
  TDefId& operator=(std::string&& AValue);
  TDefId& operator=(const char* AValue) { return *this = std::string(AValue); }
  TDefId& operator=(std::string_view AValue) { return *this = std::string(AValue); }

  const std::string& Text() const noexcept { return FText; }
  operator const std::string&() const noexcept { return FText; }  // NOLINT: reads as its text
  operator std::string_view() const noexcept { return FText; }    // NOLINT

  bool empty() const noexcept { return FText.empty(); }
  std::size_t size() const noexcept { return FText.size(); }
  std::size_t length() const noexcept { return FText.size(); }
  const char* c_str() const noexcept { return FText.c_str(); }
  const char* data() const noexcept { return FText.data(); }
  char operator[](std::size_t AIndex) const { return FText[AIndex]; }
  std::string::const_iterator begin() const noexcept { return FText.cbegin(); }
  std::string::const_iterator end() const noexcept { return FText.cend(); }

  friend bool operator==(const TDefId& A, const TDefId& B) noexcept { return A.FText == B.FText; }
  friend bool operator==(const TDefId& A, const std::string& B) noexcept { return A.FText == B; }
  friend bool operator==(const TDefId& A, std::string_view B) noexcept { return A.FText == B; }
  friend bool operator==(const TDefId& A, const char* B) noexcept { return A.FText == B; }
  friend std::strong_ordering operator<=>(const TDefId& A, const TDefId& B) noexcept { return A.FText <=> B.FText; }
  friend std::strong_ordering operator<=>(const TDefId& A, const std::string& B) noexcept { return A.FText <=> B; }
  friend std::strong_ordering operator<=>(const TDefId& A, std::string_view B) noexcept {
    return std::string_view(A.FText) <=> B;
  }
  friend std::strong_ordering operator<=>(const TDefId& A, const char* B) noexcept {
    return std::string_view(A.FText) <=> std::string_view(B);
  }
  friend std::string operator+(const TDefId& A, const TDefId& B) { return A.FText + B.FText; }
  friend std::string operator+(const TDefId& A, std::string_view B) { return std::string(A.FText).append(B); }
  friend std::string operator+(std::string_view A, const TDefId& B) { return std::string(A).append(B.FText); }
  friend std::string operator+(const TDefId& A, const std::string& B) { return A.FText + B; }
  friend std::string operator+(const std::string& A, const TDefId& B) { return A + B.FText; }
  friend std::string operator+(const TDefId& A, const char* B) { return A.FText + B; }
  friend std::string operator+(const char* A, const TDefId& B) { return A + B.FText; }
  friend std::string operator+(const TDefId& A, char B) { return A.FText + B; }
  friend std::string operator+(char A, const TDefId& B) { return A + B.FText; }
  friend std::ostream& operator<<(std::ostream& AStream, const TDefId& AId) { return AStream << AId.FText; }

  // Every later change is reported to AChanges as one at APlace (one report per list).
  void Watch(const std::shared_ptr<TIdChanges>& AChanges, std::size_t APlace) const;

private:
  void Changed() const;

  std::string FText;
  mutable std::vector<std::pair<std::weak_ptr<TIdChanges>, std::size_t>> FWatches;
};

// An Id is text to a TValue (Format("%s", {Def->Id})).
template <>
inline TValue TValue::From<TDefId>(const TDefId& AValue) {
  return From(AValue.Text());
}

class TCustomDef : public TObject {
public:
  TCustomDef();
  ~TCustomDef() override = default;
  TCustomDef(const TCustomDef&) = delete;
  TCustomDef& operator=(const TCustomDef&) = delete;

  // Identifier inside the document; the key by which other definitions refer to this one.
  TDefId Id;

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
  // ReadJSONFloat for Single fields, through JSONNumberToSingle.
  static float ReadJSONSingle(const TJSONObject* AValue, std::string_view AName, float ADefault);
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

// Key -> the place of the first item with it, for a list that grows at its end, so that a look-up
// answers as a scan from the front would without walking the list. Keys are definitions (an item
// or what it points at; Ids go through TIdPlaceIndex, which follows renames) and may change under
// it (a definition freed, a reference pointed elsewhere): a hit is checked against the item's key
// now, and a stale one makes the owner index the list again (Update) or scan it (Find). A miss is
// trusted for the items indexed, so owners leave the item added last out until the next add and
// look-ups scan what is not indexed yet. Whoever removes or reorders items calls Reset.
template <class TKey, class THash = std::hash<TKey>>
class TFirstPlaceIndex {
public:
  static constexpr std::size_t None = std::size_t(-1);

  // For the list's owner: takes in the items up to ACount (AKeyOf(i) is the key item i has now),
  // then answers; a stale hit indexes the whole list again.
  template <class TKeyOf>
  std::size_t Update(const TKey& AKey, std::size_t ACount, const TKeyOf& AKeyOf) {
    TakeIn(ACount, AKeyOf);
    std::size_t place = Lookup(AKey);
    if (place != None && !(AKeyOf(place) == AKey)) {
      Reset();
      TakeIn(ACount, AKeyOf);
      place = Lookup(AKey);
    }
    return place;
  }
  // The same without changing the index (const look-ups may run on several threads): the items
  // not indexed yet are scanned, and so is the whole list for a stale hit.
  template <class TKeyOf>
  std::size_t Find(const TKey& AKey, std::size_t ACount, const TKeyOf& AKeyOf) const {
    std::size_t from = 0;
    if (FIndexed <= ACount) {
      const std::size_t place = Lookup(AKey);
      if (place != None && AKeyOf(place) == AKey) return place;
      if (place == None) from = FIndexed;
    }
    for (std::size_t i = from; i < ACount; ++i) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      if (AKeyOf(i) == AKey) return i;
    }
    return None;
  }
  // Indexes the items up to ACount not indexed yet.
  template <class TKeyOf>
  void TakeIn(std::size_t ACount, const TKeyOf& AKeyOf) {
    if (ACount < FIndexed) Reset();
    if (FIndexed == ACount) return;
    if (!FPlaces) FPlaces = std::make_unique<std::unordered_map<TKey, std::size_t, THash>>();
    for (; FIndexed < ACount; ++FIndexed) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      FPlaces->try_emplace(AKeyOf(FIndexed), FIndexed);
    }
  }
  void Reset() {
    FPlaces.reset();
    FIndexed = 0;
  }

private:
  std::size_t Lookup(const TKey& AKey) const {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (!FPlaces) return None;
    const auto it = FPlaces->find(AKey);
    return it == FPlaces->end() ? None : it->second;
  }

  std::unique_ptr<std::unordered_map<TKey, std::size_t, THash>> FPlaces;
  std::size_t FIndexed = 0;
};

// Id (or lower-case Id) -> the places of the items with it, for a list of definitions that grows
// at its end. Every item indexed reports the changes of its Id, so a look-up answers as a scan
// from the front would, whenever and however items were named or renamed. Whoever removes or
// reorders items calls Reset. Look-ups are const and may run on several threads.
class TIdPlaceIndex {
public:
  static constexpr std::size_t None = std::size_t(-1);

  explicit TIdPlaceIndex(bool AIgnoreCase = false) : FIgnoreCase(AIgnoreCase) {}
  TIdPlaceIndex(const TIdPlaceIndex&) = delete;
  TIdPlaceIndex& operator=(const TIdPlaceIndex&) = delete;

  // The place of the first of the ACount items whose Id is AId now (SameText when the index
  // ignores case), or None; AIdAt(i) is the Id of item i.
  template <class TIdAt>
  std::size_t Find(const std::string& AId, std::size_t ACount, const TIdAt& AIdAt) const {
    std::lock_guard<std::mutex> lock(FLock);
    if (ACount < FKeys.size()) ResetLocked();
    if (!FChanges) FChanges = std::make_shared<TIdChanges>();
    for (std::size_t i = FKeys.size(); i < ACount; ++i) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      const TDefId& id = AIdAt(i);
      FKeys.push_back(KeyOf(id));
      FPlaces[FKeys.back()].insert(i);
      id.Watch(FChanges, i);
    }
    std::vector<std::size_t> changed;
    {
      std::lock_guard<std::mutex> changesLock(FChanges->Lock);
      changed.swap(FChanges->Places);
    }
    for (const std::size_t place : changed) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
      if (place < FKeys.size()) Move(place, KeyOf(AIdAt(place)));
    }
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    const auto it = FPlaces.find(KeyOf(AId));
    return it == FPlaces.end() ? None : *it->second.begin();
  }
  // The same over a list of definitions: the place, and the definition or nil.
  template <class T>
  std::size_t PlaceIn(const TDefList<T>& AList, const std::string& AId) const {
    return Find(AId, AList.size(), [&AList](std::size_t AIndex) -> const TDefId& { return AList[AIndex]->Id; });
  }
  template <class T>
  T* FindIn(const TDefList<T>& AList, const std::string& AId) const {
    const std::size_t place = PlaceIn(AList, AId);
    return place == None ? nullptr : AList[place].get();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    ResetLocked();
  }

private:
  std::string KeyOf(const std::string& AId) const;
  void Move(std::size_t APlace, std::string AKey) const;
  void ResetLocked() const;

  const bool FIgnoreCase;
  mutable std::mutex FLock;
  // The key of each place as last seen, and the places of each key in order.
  mutable std::vector<std::string> FKeys;
  mutable std::unordered_map<std::string, std::set<std::size_t>> FPlaces;
  mutable std::shared_ptr<TIdChanges> FChanges;
};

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
  // An owner read by an Id that named nothing: the Id is kept and written back as "Owner".
  bool OwnerUnresolved() const { return !FOwner.Get() && !FOwner.Lost() && !FOwnerId.empty(); }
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

  // Deepest nesting of nodes (children, sub-meshes, joints, an armature's root) below the node
  // written or read. A level costs at most two JSON levels, so every tree within it is text the
  // JSON reader takes; beyond it writing and reading raise "node tree too deep: more than 250
  // levels at TMeshDef \"Id\"", naming the first node too deep (and no walk of the writer or
  // reader runs out of stack).
  static constexpr int MaxNodeDepth = 250;

  // The classes of "Children" (and of the meshes' "Meshes") by their "Type"; a name without a
  // class reads as a mesh. Later units add their node classes here.
  using TChildFactory = std::function<TTransformDef*(TTransformDef* AParent)>;
  static void RegisterChildClass(const std::string& ATypeName, TChildFactory AFactory);
  // A new node of the class registered for ATypeName (a mesh for an unknown name), owned by the
  // caller, with AParent as owner.
  static std::unique_ptr<TTransformDef> CreateChild(const std::string& ATypeName, TTransformDef* AParent);

protected:
  // One level of node nesting, held while a nested node is written (ANode) or read (its object)
  // on this thread; raises beyond MaxNodeDepth, naming that node.
  class TNodeLevel {
  public:
    explicit TNodeLevel(const TCustomDef& ANode);
    explicit TNodeLevel(const TJSONObject& AObject);
    ~TNodeLevel();
    TNodeLevel(const TNodeLevel&) = delete;
    TNodeLevel& operator=(const TNodeLevel&) = delete;
  };
  // Frees the tree below ARoot leaf first, without recursion (a tree built in code may be deeper
  // than the stack): ALast(node) is the node's last child or nil, ADropLast(node) frees that
  // child once it has none. Out of memory for the path it stops; the owners free what is left.
  template <class TNode, class TLast, class TDropLast>
  static void FreeLeafFirst(TNode* ARoot, TLast&& ALast, TDropLast&& ADropLast) noexcept {
    try {
      std::vector<TNode*> path{ARoot};
      while (!path.empty()) {
        if (TNode* last = ALast(path.back())) {
          path.push_back(last);
          continue;
        }
        path.pop_back();
        if (!path.empty()) ADropLast(path.back());
      }
    } catch (...) {
    }
  }

  virtual void DoSetOwner(TCustomDef* AOwner);
  // Sets the owner reference and its id apart, for readers that resolve the owner later.
  void SetUnresolvedOwner(const std::string& AOwnerId);
  // Reads "Children" into this node.
  void ReadChildren(TModelDef* AModel, const TJSONObject* AValue);
  // Appends a node the caller has just made (so it cannot be a child yet) without looking for it.
  void AppendNewChild(std::unique_ptr<TTransformDef> AChild);

private:
  std::string FOwnerId;
  TDefRef<TCustomDef> FOwner;
  TProperties FProperties;
  std::unique_ptr<TDefList<TTransformDef>> FChildren;
  TFirstPlaceIndex<const TTransformDef*> FChildPlaces;
  std::int32_t FCopyCount = 0;
};

// A node that refers to another node.
class TSegmentDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TSegmentDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}

  std::string ReferenceId;
  TDefRef<TTransformDef> Reference;
  // The Id the node has now, which is what is written; ReferenceId while unresolved.
  const std::string& TargetId() const;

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

// ---- Mesh definitions -----------------------------------------------------------------------------

enum class TFaceOrientation : std::uint8_t { FrontFace, BackFace, TwoFace };
enum class TCopyVertexOption : std::uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = TEnumSet<TCopyVertexOption, 3>;
enum class TMeshDefCalculateNormalMethod : std::uint8_t { cnmDefault, cnmFastest, cnmSlowest };

// Key of the direction-grouped smooth normals: a vertex and its face normal quantised.
struct TMeshDefVertexSmoothNormalInfo {
  std::int32_t VertexId = 0;
  std::int32_t ScaledRoundedX = 0;
  std::int32_t ScaledRoundedY = 0;
  std::int32_t ScaledRoundedZ = 0;
  friend bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

class TMeshInstanceDef;
class TMaterialRefDef;
class TMeshBufferObject;
struct TBVHGeometry;

// The geometry part of a mesh definition: vertex and index buffers with their formats, the
// material reference, instances, the source index map, a cached box and face normals, and for a
// static mesh a GPU copy of the buffers.
//
// The GPU copy is created and uploaded on the main thread only: at once when the caller is the
// main thread, else through the main-thread queue. A definition destroyed while its upload is
// queued cancels the upload, and a queued upload reads the buffers current when it runs.
// Borrowed buffers (LinkMeshBuffer) are never freed by the borrower.
class TCustomMeshDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TCustomMeshDef(TCustomDef* AOwner);
  ~TCustomMeshDef() override;

  // The bytes FromJSON allocates for the buffers AValue declares (VertexCount times the size of
  // a vertex of the format it reads them in, IndexCount indices, the vertex index map), so that a
  // reader can refuse a document before they are made; 0 where FromJSON refuses it first.
  static std::int64_t JSONBuffersSize(const TJSONObject& AValue);

  TVertexFormats VertexFormat() const { return FVertexFormat; }
  void SetVertexFormat(TVertexFormats AValue) { FVertexFormat = AValue; }
  TIndexFormat IndexFormat() const { return FIndexFormat; }
  TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
  void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
  bool IsStatic() const { return FIsStatic; }
  virtual void SetIsStatic(bool AValue);
  TMeshBufferObject* BufferObject() const { return FBufferObject.get(); }
  TVertexBuffer* VertexSource() const { return GetVertexSource(); }
  TIndexBuffer* IndexSource() const { return GetIndexSource(); }
  TVertexIndexMap* VertexIndexMap() const { return FVertexIndexMap.get(); }
  TMaterialRefDef* Material() const { return FMaterial.get(); }
  // Takes ownership of AValue and frees the current reference.
  virtual void SetMaterial(TMaterialRefDef* AValue);
  TDefList<TMeshInstanceDef>& Instances() { return *FInstances; }
  const TDefList<TMeshInstanceDef>& Instances() const { return *FInstances; }
  // One normal per triangle, as CalcFaceNormals left them.
  const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }

  virtual TIndexBuffer* GetIndexSource() const { return FIndexSource; }
  virtual TVertexBuffer* GetVertexSource() const { return FVertexSource; }
  // Marks the box and recomputes it at once.
  virtual void BoundingBoxChanged();
  // The cached box (positions times Transform), recomputed first when marked.
  virtual TBoundingBox GetBoundingBox();

  // Vertex, Normal, BiNormal, Tangent, and TexCoordN / ColorFN for the vertex's sets (up to 4).
  void SetVertexFormatByVertexData(const TVertexData* AVertex);
  void CreateVertexSource(TVertexFormats AFormat);
  void CreateIndexSource(TIndexFormat AFormat);
  // A copy of AVertices in its own format; nil gives an empty buffer in VertexFormat.
  virtual void SetVertices(const TVertexBuffer* AVertices);
  virtual void SetIndices(const TIndexBuffer* AIndices);
  // The range AIndex .. AIndex + ACount - 1 must lie inside the array, else
  // EArgumentOutOfRangeException is raised before anything changes.
  virtual void AddVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount);
  // Vertices with other texture or colour sets than the buffer are converted to its format: sets
  // the buffer lacks are dropped, sets a vertex lacks are left zero.
  virtual void AppendVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount);
  virtual void AddIndices(std::span<const std::uint32_t> AIndices, int AIndex, int ACount, int AOffset);
  virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, int AIndex, int ACount, int AOffset);
  virtual void AppendIndices(std::span<const std::uint32_t> AIndices, int AIndex, int ACount, int AOffset);
  virtual void AppendIndices(std::span<const TTriangleIndex> ATriangles, int AIndex, int ACount, int AOffset);
  virtual std::vector<TPoint3D> GetVertexPositions() const;
  // Keys already present merge their indices (sub-meshes may share source positions).
  virtual void AddVertexIndexMap(const TVertexIndexMap* AMap, int AOffset);
  virtual void AppendVertexIndexMap(const TVertexIndexMap* AMap, int AOffset);
  // Transform := Transform x AMatrix.
  virtual void ApplyTransformation(const TMatrix3D& AMatrix);
  virtual void SetMaterialReference(TMaterialDef* AMaterial);

  // Uploads both buffers into the existing GPU copy (queued when ASync).
  void RefreshMeshBuffer(bool ASync);
  // Replaces the GPU copy by a new one.
  void UpdateMeshBuffer();
  // Borrows another mesh's GPU copy and buffers.
  void LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices);
  // Ends a borrow: the borrowed buffers are forgotten, and buffers made later are owned again.
  void UnlinkMeshBuffer();
  bool BuffersLinked() const { return FBuffersLinked; }

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

protected:
  void FreeVertexSource();
  void FreeIndexSource();
  void TakeVertexSource(std::unique_ptr<TVertexBuffer> ABuffer);
  void TakeIndexSource(std::unique_ptr<TIndexBuffer> ABuffer);
  // Writes AVertices[AIndex + i] to vertex AStart + i of the vertex buffer.
  void WriteVertices(std::span<const TVertexData> AVertices, int AIndex, int ACount, int AStart);
  bool BuffersHoldData() const;
  // Reads "IndexFormat", "IndexCount" and "Indices" into a new index buffer. Declared sizes must
  // match the data; ordinals outside the formats raise.
  void ReadIndicesFromJSON(const TJSONObject* AValue);
  void QueueGPUCopy(TVexarisPrimitivesKind AKind);
  void CreateGPUCopy(TVexarisPrimitivesKind AKind);
  void UploadGPUCopy(TMeshBufferObject* ABufferObject);

  TVertexFormats FVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                               TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  TIndexFormat FIndexFormat = TIndexFormat::UInt32;
  TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
  bool FIsStatic = false;
  bool FBuffersLinked = false;
  std::unique_ptr<TMeshBufferObject> FBufferObject;
  bool FBoundingBoxUpdateNeeded = false;
  TBoundingBox FBoundingBox;
  std::vector<TPoint3D> FFaceNormals;
  TVertexBuffer* FVertexSource = nullptr;
  TIndexBuffer* FIndexSource = nullptr;
  bool FOwnsVertexSource = true;
  bool FOwnsIndexSource = true;
  std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
  std::unique_ptr<TMaterialRefDef> FMaterial;
  std::unique_ptr<TDefList<TMeshInstanceDef>> FInstances;
};

// The operations that reach the meshes below (SetIsStatic, GetSize, GetCombinedBoundingBox,
// AcquireBVH, ReleaseBVH, ApplyTransformationMatrixToVertices with AModfiyVertices, the normals and
// tangents with ASubMeshes) walk the tree without recursion, as a tree built in code may be deeper
// than the stack, and call each mesh's own override once, with the arguments a recursive call
// would pass: SetIsStatic and GetSize before the meshes below, the others after them. An override
// a walk calls does only its mesh's part when it calls the inherited operation.
class TMeshDef : public TCustomMeshDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TMeshDef(TCustomDef* AOwner);
  ~TMeshDef() override;

  TModelDef* Model() const { return GetModel(); }
  // The child list; nil until the first child is added.
  const TDefList<TTransformDef>* Meshes() const { return Children(); }
  TBVHGeometry* BVH() const { return FBVH.get(); }
  bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
  void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }

  void AddMesh(TMeshDef* AMesh) override;
  virtual void RemoveMesh(TMeshDef* AMesh);
  // Raises "transform with id \"%s\" found, but not a mesh node" with AThrowException when the
  // node found is no mesh.
  virtual TMeshDef* FindMeshById(const std::string& AName, bool AThrowException);
  // Also on every mesh child, down the tree.
  void SetIsStatic(bool AValue) override;

  virtual void ApplyToMeshData(TMeshData* AData);
  virtual void ApplyFromMeshData(const TMeshData* AData);
  // ADef receives copies of the buffers; the axis exchanges act on ADef's positions.
  virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);

  // Geometry generation.
  static TPoint3D GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C);
  virtual void CalcTextureCoordinates();
  virtual void CalcTextureCoordinates(int AStartIdx, int AStopIdx);
  virtual void CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                      int AStartIdx, int AStopIdx);
  virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes);
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes);
  // Per vertex the normalised sums of the tangents and binormals of its triangles; triangles
  // without texture-space area add nothing.
  static void CalcTangentBinormals(TVertexBuffer* AVertexBuffer, const TIndexBuffer* AIndexBuffer);
  virtual void CalcTangentBinormals(bool ASubMeshes);
  virtual void CalcTangentBinormals(TMeshData* AData);
  virtual void AddPolygon(const TPolygon& APoly);
  virtual void AddPolygon(const T3DPolygon& APoly);
  virtual void AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
  virtual void AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);

  // This mesh's box united with those of all mesh descendants; boxes without extent on every
  // axis do not count.
  virtual TBoundingBox GetCombinedBoundingBox();
  virtual void AcquireBVH();
  virtual void UpdateBVH();
  virtual void ReleaseBVH();
  // Nearest hit on this mesh's own triangles (sub-meshes are not tested).
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal);
  // With AModfiyVertices the tree's vertices are baked (normals through the inverse transpose)
  // and box, face normals and the hierarchies over moved vertices (a vertex group's included)
  // refreshed; else only Transform changes. A mesh's transform changes only when the bake
  // reaches it, so one that fails part-way leaves the meshes it did not reach as they were.
  virtual void ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices);
  virtual void MoveVerticesToPivot();

  std::int64_t GetSize() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

protected:
  // The box the ray cast tests before its triangles.
  virtual TBoundingBox GetRayCastBounds() { return GetBoundingBox(); }
  void UpdateRenderByVertexGroups();

private:
  // The operations whose walks reach the meshes below (see the class).
  enum class TTreeOperation : std::uint8_t {
    SetIsStatic, GetSize, CombinedBox, AcquireBVH, ReleaseBVH, BakeVertices, FaceNormals, SmoothNormals, Tangents
  };
  struct TTreeVisitMark {
    const TMeshDef* Mesh = nullptr;
    TTreeOperation Operation{};
    const void* State = nullptr;
  };
  // Held while a walk calls one mesh's override (on this thread), with what the walk has for it.
  class TTreeVisit {
  public:
    TTreeVisit(const TMeshDef* AMesh, TTreeOperation AOperation, const void* AState = nullptr);
    ~TTreeVisit();
    TTreeVisit(const TTreeVisit&) = delete;
    TTreeVisit& operator=(const TTreeVisit&) = delete;

  private:
    TTreeVisitMark FPrevious;
  };
  // The visit this thread's walks are making.
  static TTreeVisitMark& CurrentTreeVisit();
  // True, once, when a walk of AOperation is calling this mesh's override: the operation then
  // does this mesh's part only. AState receives the walk's state for the mesh.
  bool TakeTreeVisit(TTreeOperation AOperation, const void** AState = nullptr) const;
  // The meshes below this one through mesh children, in child order: AEnter(mesh) before the
  // meshes below it, ALeave(mesh) after them (either may be empty).
  void WalkMeshesBelow(const std::function<void(TMeshDef*)>& AEnter,
                       const std::function<void(TMeshDef*)>& ALeave) const;
  // Calls ACall(mesh) for every mesh below as the visit of AOperation's walk: after the meshes
  // below it with AChildrenFirst, else before them.
  void VisitMeshesBelow(TTreeOperation AOperation, bool AChildrenFirst,
                        const std::function<void(TMeshDef*)>& ACall) const;
  // Bakes m into this mesh's own vertices, makes its transform the identity and refreshes what
  // was derived from the vertices moved.
  void ApplyMatrixToOwnVertices(const TMatrix3D& m);

  std::unique_ptr<TBVHGeometry> FBVH;
  bool FRenderByVertexGroups = false;
};

// A sub-mesh with indices of its own over its owner mesh's vertices.
class TVertexGroupDef : public TMeshDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // The index buffer takes the owner mesh's index format (UInt32 without a mesh owner).
  explicit TVertexGroupDef(TCustomDef* AOwner);
  ~TVertexGroupDef() override;

  // The owner mesh's vertices; nil without a mesh owner.
  TVertexBuffer* GetVertexSource() const override;
  // Only the group's indices, and only when it has some.
  void ApplyToMeshData(TMeshData* AData) override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

protected:
  // The box of the owner's vertices that the group's triangles use.
  TBoundingBox GetRayCastBounds() override;
};


// ---- Vertex cache -------------------------------------------------------------------------------

enum class TCacheIndexKind : std::uint8_t { ikTriangleIndex, ikPointIndex };

// The geometry builder of importers: source lists in, de-duplicated vertices, triangles and
// points out, with the origin of every vertex in the index map. Not guarded: one importer thread.
class TVertexCache : public TObject {
public:
  explicit TVertexCache(std::uint32_t ADefaultCapacity = 0);
  ~TVertexCache() override;
  TVertexCache(const TVertexCache&) = delete;
  TVertexCache& operator=(const TVertexCache&) = delete;

  static constexpr int MaxTextureSets = 32;
  static constexpr int MaxColorSets = 4;

  bool Destroyed() const { return FDestroyed; }
  bool UseBuffersAsArray = false;
  TCacheIndexKind IndexKind = TCacheIndexKind::ikTriangleIndex;
  bool NormalsAvailable = false;
  bool TangentsAvailable = false;
  bool BinormalsAvailable = false;
  bool TexCoordsAvailable = false;
  bool TexCoordsST = false;

  std::vector<TPoint3D>& PositionSource() { return FPositionSource; }
  std::vector<TPoint3D>& NormalSource() { return FNormalSource; }
  std::vector<TPoint3D>& BinormalSource() { return FBiNormalSource; }
  std::vector<TPoint3D>& TangentSource() { return FTangentSource; }
  TVertexIndexMap& IndexMap() { return FIndexMap; }
  // For importers: vertex identity hash -> vertex index; the cache only clears it.
  std::unordered_map<std::uint64_t, std::uint32_t>& VertexMap() { return FVertexMap; }
  std::vector<TVertexData>& Vertices() { return FVertices; }
  std::vector<TTriangleIndex>& Indices() { return FIndices; }
  std::vector<std::uint32_t>& PointIndices() { return FPointIndices; }

  virtual void ClearBuffers();
  virtual void ClearAll();
  virtual void ClearMaps();
  virtual void ClearVirtualData();

  // Hooks of importers that derive from the cache.
  virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
  virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
  virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

  // Each returns the index of the entry added. Arrays must hold the values read, and set
  // indices must lie in range, else EArgumentOutOfRangeException.
  int AddPositionSource(std::span<const float> ASource);
  int AddPositionSource(const TPoint3D& ASource);
  int AddNormalSource(std::span<const float> ASource);
  int AddNormalSource(const TPoint3D& ASource);
  int AddBinormalSource(std::span<const float> ASource);
  int AddBinormalSource(const TPoint3D& ASource);
  int AddTangentSource(std::span<const float> ASource);
  int AddTangentSource(const TPoint3D& ASource);
  // -1 for an empty array.
  int AddTangentSource(std::span<const TVector3D> ASource);
  int AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV);
  int AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV);
  int AddColorSource(int AIndex, std::span<const float> ASource);
  int AddColorSource(int AIndex, const TAlphaColorF& ASource);
  // Nil outside the sets.
  std::vector<TPointF>* GetTextureSourceArray(int AIndex);
  std::vector<TAlphaColorF>* GetColorSourceArray(int AIndex);
  void SetPositionSource(std::span<const float> ASource);
  void SetNormalSource(std::span<const float> ASource);
  void SetNormalSource(std::span<const float> ASource, const TMatrix3D& ATransform);
  void SetBiNormalSource(std::span<const float> ASource);
  void SetTangentSource(std::span<const float> ASource);
  void SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV, int AStride);
  void SetColorSource(int AIndex, std::span<const float> ASource);

  // Raises "invalid index for vertex position coordinate: %d < %d" for a bad position index.
  TVertexData GetVertex(const TVertexID& AVertex) const;
  int AddTriangle(int AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                  std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
  int AddPolygon(int AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                 std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
  int AddPoints(int AIndexOffset, std::vector<TVertexData>& AVertices, std::vector<std::uint32_t>& AIndices);

private:
  // One entry of the table of vertices made so far: 32 bits of the hash of the vertex's canonical
  // record and its index (-1: empty). Open addressing, so no allocation per vertex.
  struct TVertexSlot {
    std::uint32_t Hash = 0;
    std::int32_t Index = -1;
  };

  // A triangle's corner, built and hashed before any of the three is looked up.
  struct TBuiltCorner {
    TVertexData Vertex;
    std::uint32_t Hash = 0;
  };

  // GetVertex into AOut, whose lists keep their memory for the next vertex.
  void FillVertex(const TVertexID& AVertex, TVertexData& AOut) const;
  void BuildCorner(const TVertexID& AVertex, TBuiltCorner& ACorner);
  void PrefetchSlot(std::uint32_t AHash) const;
  std::uint32_t AddUniqueVertex(const TBuiltCorner& ACorner, std::vector<TVertexData>& AVertices);
  // Doubles the table (at least AMinimum slots), keeping entries of one hash in their order.
  void GrowVertexSlots(std::size_t AMinimum);
  void AddBuiltTriangle(const TVertexID& A, const TVertexID& B, const TVertexID& C,
                        std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices);
  // A source list gets the constructor's capacity when it takes its first entry, so the sets an
  // importer never fills cost nothing.
  template <class T>
  void ReserveSource(std::vector<T>& AList) const {
    if (AList.capacity() < FDefaultCapacity) AList.reserve(FDefaultCapacity);
  }
  template <class T>
  int Append(std::vector<T>& AList, const T& AValue);

  bool FDestroyed = false;
  std::uint32_t FDefaultCapacity = 0;
  std::vector<TPoint3D> FPositionSource;
  std::vector<TPoint3D> FNormalSource;
  std::vector<TPoint3D> FBiNormalSource;
  std::vector<TPoint3D> FTangentSource;
  std::array<std::vector<TPointF>, MaxTextureSets> FTextureSource;
  std::array<std::vector<TAlphaColorF>, MaxColorSets> FColorSource;
  TVertexIndexMap FIndexMap;
  std::unordered_map<std::uint64_t, std::uint32_t> FVertexMap;
  std::vector<TVertexSlot> FVertexSlots;
  std::size_t FVertexSlotsUsed = 0;
  std::array<TBuiltCorner, 3> FCorners;
  TVertexRecord FRecord;
  std::vector<TVertexData> FVertices;
  std::vector<TTriangleIndex> FIndices;
  std::vector<std::uint32_t> FPointIndices;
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
  // The Id the resolved definition has now, so that renaming it never breaks or retargets the
  // reference; the reference's own Id while unresolved. This is what is written and matched.
  const std::string& TargetId() const {
    const T* target = Reference.Get();
    return target ? target->Id.Text() : Id.Text();
  }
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

// ---- Vertex joints -------------------------------------------------------------------------------

class TJointDef;

// The joints that move one vertex, in the order added, with their weights (joints not owned).
struct TVertexJoints {
  static constexpr int MaxJoints = 16;

  TPoint3D Position;
  std::uint8_t JointsCount = 0;
  TJointDef* JointsArray[MaxJoints] = {};
  float WeightsArray[MaxJoints] = {};

  // All zero; AIndex is not stored.
  static TVertexJoints Create(int AIndex);
  void Free() { *this = TVertexJoints(); }
  // Compares all 16 slots, so nil counts as present while a slot is free.
  bool JointExists(const TJointDef* AJoint) const;
  // Nothing when the joint is there (it keeps its first weight); a 17th joint raises
  // "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a
  // single vertex".
  void Add(TJointDef* AJoint, float AWeight);
};
using PVertexJoints = TVertexJoints*;

// One TVertexJoints per vertex of a skin controller's target.
class TVertexJointsList : public TObject {
public:
  // ACapacity zeroed records (none for a negative capacity).
  TVertexJointsList(TControllerDef* AController, int ACapacity);
  ~TVertexJointsList() override { Clear(); }

  TControllerDef* Controller() const;
  int Count() const { return static_cast<int>(FItems.size()); }
  // These raise EListError "List index out of bounds (<i>)" outside 0..Count-1.
  TVertexJoints GetItem(int AIndex) const;
  // The record in place, valid until the list is cleared.
  PVertexJoints GetItemPtr(int AIndex);
  void SetItem(int AIndex, const TVertexJoints& AValue);
  void Clear();
  // The records as they are, read-only.
  const std::vector<TVertexJoints>& Items() const { return FItems; }
  // Changes with every write access (GetItemPtr, SetItem, Clear) to a value no list had before:
  // what was computed from the records is current while it stays the same.
  std::uint64_t Version() const { return FVersion; }

private:
  std::size_t CheckedIndex(int AIndex) const;
  void Touch();

  TDefRef<TControllerDef> FController;
  std::vector<TVertexJoints> FItems;
  std::uint64_t FVersion = 0;
};

// ---- Classes of the model's collections whose contents come with later units --------------------

// ---- Samplers, textures, shaders and materials ---------------------------------------------------

// The texture channels of a material (stored in JSON as ordinals).
enum class TColorChannelDef : std::uint8_t {
  Diffuse, Ambient, Emissive, Specular, Normal, Opacity, Reflection, Refraction, Environment, Lightmap,
  Displacement, Metalness, Roughness, AO, HeightMap, POM, Depth, UserSpecific
};
constexpr int ColorChannelDefCount = 18;

enum class TShaderLanguage : std::uint8_t { GLSL, HLSL, MSL };

// GPU sampling settings of a texture.
class TSamplerDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  TVexarisTextureKind TextureKind = TVexarisTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::RGBA8;
  TPixelFormatEx Format = TPixelFormatEx::BGRA;
  TVexarisTextureDataType DataType = dtUnsignedByte;
  TAlphaColorF BorderColor = TAlphaColorF::Create(0, 0, 0, 0);
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;
  TVexarisTextureWrap WrapS = TVexarisTextureWrap::ClampToEdge;
  TVexarisTextureWrap WrapT = TVexarisTextureWrap::ClampToEdge;
  TVexarisTextureWrap WrapR = TVexarisTextureWrap::ClampToEdge;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Unrecognised names select the defaults; an ordinal outside its enumeration keeps the field.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};

// The image of a texture: either the asset's own bitmap (Copy empty) or a copy the caller owns.
struct TTextureBitmapInstance {
  TBitmap* Bitmap = nullptr;
  std::unique_ptr<TBitmap> Copy;
};

// One texture channel of a material and the texture asset that holds its image.
class TTextureDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // AAsset (a texture asset or nil) is assigned through SetAssetRef before AIsAssetOwner is
  // stored, so construction never marks it standalone.
  TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner);
  ~TTextureDef() override;

  TColorChannelDef Channel = TColorChannelDef::Diffuse;
  // Whether the texture brought its asset into the model.
  bool IsAssetOwner = false;
  TTextureFlippings Flipping = TTextureFlippings{TTextureFlipping::Vertical};
  TPointF Tiling = TPointF(1, 1);
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind Destination = TContextShaderKind::PixelShader;

  TMaterialDef* Material() const { return FMaterial.Get(); }
  void SetMaterial(TMaterialDef* AValue) { FMaterial = AValue; }
  TSamplerDef* Sampler() const { return FSampler.get(); }
  TObject* AssetRef() const { return FAssetRef; }
  // Stores AValue (not owned); under a model it marks the asset standalone when the texture is
  // its owner and registers it with the model. A non-texture object raises EInvalidCast.
  void SetAssetRef(TObject* AValue);
  // The flips applied to the asset's shared bitmap. They are kept with the asset, so textures
  // sharing one asset flip its bitmap once.
  TTextureFlippings FlipState() const;
  TVexarisTextureWrap WrapS() const { return FSampler->WrapS; }
  void SetWrapS(TVexarisTextureWrap AValue) { FSampler->WrapS = AValue; }
  TVexarisTextureWrap WrapT() const { return FSampler->WrapT; }
  void SetWrapT(TVexarisTextureWrap AValue) { FSampler->WrapT = AValue; }
  TVexarisTextureWrap WrapR() const { return FSampler->WrapR; }
  void SetWrapR(TVexarisTextureWrap AValue) { FSampler->WrapR = AValue; }

  // The asset's image; nil without asset. With ADoClone (always for a cached standalone asset)
  // a new texture bitmap copy without wraps and flips; otherwise the asset's own bitmap with the
  // sampler's wraps and Flipping applied. No image raises "failed to request bitmap instance of
  // texture asset - texture was not loaded physically yet".
  TTextureBitmapInstance GetAssetBitmapInstance(bool ADoClone);
  // The package of the material's model; nil without model. Raises "failed to get package -
  // material of TTextureDef not assigned" without material.
  TObject* GetAssetsPackage() const override;

  const TExtensionDefList* Extensions() const { return FExtensions.get(); }
  TExtensionDef* AddExtension(const std::string& AId);
  // The first extension with exactly that Id; nil when none.
  TExtensionDef* GetExtension(const std::string& AId) const;
  void RemoveExtension(const std::string& AId);
  void ClearExtensions();

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // File names from the document are confined to the model's folder: an absolute name or one
  // that climbs with ".." is reduced to its file-name part.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  void ReadAsset(const TJSONObject& AAsset);

  TDefRef<TMaterialDef> FMaterial;
  std::unique_ptr<TSamplerDef> FSampler;
  TObject* FAssetRef = nullptr;
  // An asset read without a model to own it belongs to the texture.
  std::unique_ptr<TObject> FOwnedAsset;
  TTextureFlippings FFlipState;
  std::unique_ptr<TExtensionDefList> FExtensions;
};

// A shader source a material carries.
class TShaderDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  TContextShaderKindEx Kind = TContextShaderKindEx::VertexShader;
  TShaderLanguage Language = TShaderLanguage::GLSL;

  const std::vector<std::string>& SourceCode() const { return FSourceCode; }
  void SetSourceCode(const std::vector<std::string>& ALines) { FSourceCode = ALines; }
  // The lines of AText, split at line breaks.
  void SetSourceText(std::string_view AText);
  // The lines, each ended by a line break.
  std::string SourceText() const;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  std::vector<std::string> FSourceCode;
};

enum TMaterialDefKind : std::uint8_t {
  mkDefault, mkColor, mkLambert, mkPhong, mkBlinnPhong, mkNormalMap, mkBumpMap, mkLayered, mkVertexColor, mkCustom,
  mkPBR
};
enum TVexarisShadingModel : std::uint8_t { smLambert, smPhong, smBlinnPhong, smPBR };
enum TVexarisTonemapping : std::uint8_t {
  tmNone, tmExposure, tmNarkowicz, tmHill, tmHillBoost, tmReinhard, tmLumaBasedReinhard,
  tmWhitePreservingLumaBasedReinhard, tmRomBinDaHouse, tmFilmic, tmUncharted2
};
VEXARIS_ENUM_NAMES(TVexarisShadingModel, "smLambert", "smPhong", "smBlinnPhong", "smPBR");
VEXARIS_ENUM_NAMES(TVexarisTonemapping, "tmNone", "tmExposure", "tmNarkowicz", "tmHill", "tmHillBoost", "tmReinhard",
                   "tmLumaBasedReinhard", "tmWhitePreservingLumaBasedReinhard", "tmRomBinDaHouse", "tmFilmic",
                   "tmUncharted2");

// One material of a model.
//
// Ownership: a material made with a model and an Id, or one made with a model that reads an Id,
// is registered in (and owned by) the model's material dictionary. A sub-material is owned by its
// layered material unless the model holds it, and the layered material then only refers to it,
// so every material has exactly one owner. Sub-materials read from a document belong to their
// layered material alone and are found by Id through the model's GetMaterial.
class TMaterialDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Without model: owned by the caller.
  TMaterialDef() : TMaterialDef(nullptr, std::string()) {}
  // With AModel and a non-empty AId the model takes the material; an Id already registered
  // raises EListError "Duplicates not allowed" (and the caller keeps nothing to free).
  TMaterialDef(TModelDef* AModel, const std::string& AId);
  ~TMaterialDef() override;

  std::string TypeName;
  TMaterialDefKind Kind = mkDefault;
  TVexarisShadingModel ShadingModel = smLambert;
  bool UseTexturing = true;
  bool UseTexture0 = true;
  bool UseLighting = true;
  bool UseVertexColor = false;
  bool UseSpecular = false;
  TAlphaColorF Diffuse = TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1);
  TAlphaColorF Ambient = TAlphaColorF::Create(0.35f, 0.35f, 0.35f, 1);
  TAlphaColorF Emissive = TAlphaColorF::Create(0, 0, 0, 1);
  TAlphaColorF Specular = TAlphaColorF::Create(0.15f, 0.15f, 0.15f, 1);
  float SpecPow = 0.5f;
  float Brightness = 1;
  TAlphaColorF ReflectionColor = TAlphaColorF::Create(1, 1, 1, 1);
  float ReflectionPower = 0;
  bool UseReflection = false;
  TAlphaColorF RefractionColor = TAlphaColorF::Create(1, 1, 1, 1);
  float RefractionPower = 0;
  bool UseRefraction = false;
  float Metallic = 1;
  float Roughness = 1;
  float AO = 1;
  bool UseClipping = false;
  // The four coefficients of a clip plane.
  TAlphaColorF Clipping = TAlphaColorF::Create(0, 0, 0, 0);
  bool UseAlphaCutoff = false;
  float AlphaCutoff = 0;
  bool ParallaxOcclusionMapping = false;
  std::int32_t ParallaxLevels = 0;
  float NormalIntensity = 0;
  TVexarisTonemapping Tonemapping = tmNone;
  float TonemappingExposure = 0;
  bool UseOpacity = false;
  float Opacity = 1;
  bool DoubleSided = false;

  TModelDef* Model() const { return FModel.Get(); }
  // Nil until first use.
  const TDefList<TTextureDef>* Textures() const { return FTextures.get(); }
  const TDefList<TShaderDef>* Shaders() const { return FShaders.get(); }
  const TDefList<TBehaviourRefDef>* BehaviourRefs() const { return FBehaviourRefs.get(); }
  const TExtensionDefList* Extensions() const { return FExtensions.get(); }
  // The sub-materials in order; an entry reads nil once the model has freed it.
  std::vector<TMaterialDef*> Materials() const;

  // Takes ownership.
  TTextureDef* AddTexture(TTextureDef* ATexDef);
  TTextureDef* AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner);
  TTextureDef* GetTexture(TColorChannelDef AChannel) const;
  bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }
  void ClearTextures();

  TShaderDef* AddShader(const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                        TShaderLanguage ALanguage);
  TShaderDef* GetShader(const std::string& AId) const;
  TShaderDef* GetShader(TContextShaderKindEx AKind) const;
  void RemoveShader(const std::string& AId);
  void RemoveShaders(TContextShaderKindEx AKind);
  void ClearShaders();

  // Nil for an empty display name or no behaviour.
  TBehaviourRefDef* AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour);
  // These search from the last entry back.
  // By Id: the Id of the behaviour a reference points at now (TargetId).
  TBehaviourRefDef* GetMaterialBehaviourRef(const std::string& AUniqueID) const;
  TBehaviourRefDef* GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const;
  TBehaviourRefDef* GetMaterialBehaviourRefByDisplayName(const std::string& ADisplayName) const;
  void RemoveMaterialBehaviourRef(const std::string& AId);
  void RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour);
  void ClearMaterialBehaviourRefs();

  TExtensionDef* AddExtension(const std::string& AId);
  // The last extension with exactly that Id; nil when none.
  TExtensionDef* GetExtension(const std::string& AId) const;
  void RemoveExtension(const std::string& AId);
  void ClearExtensions();

  // Takes ownership unless the model holds AMaterial. These three raise unless Kind is mkLayered
  // (and then AMaterial stays the caller's).
  virtual void AddLayeredMaterial(TMaterialDef* AMaterial);
  virtual TMaterialDef* GetLayeredMaterial(const std::string& AId) const;
  virtual TMaterialDef* GetLayeredMaterialByIndex(int AIdx) const;
  virtual void ClearLayeredMaterials();
  // Depth first through the sub-materials this material owns, whatever its kind; nil when none.
  TMaterialDef* FindOwnedLayerById(const std::string& AId) const;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // A material made without a model takes AModel as its model; whoever made it registers it. A
  // material made with a model registers itself under the Id it reads (nothing when the model
  // already holds it). "Materials" become sub-materials owned by this one, not registered.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  friend class TModelDef;
  void RegisterInModel();
  bool IsHeldByModel() const;

  struct TLayer {
    TDefRef<TMaterialDef> Ref;
    std::unique_ptr<TMaterialDef> Owned;
  };
  TDefRef<TModelDef> FModel;
  // Made with a model: registers itself when it reads an Id.
  bool FSelfRegistering = false;
  // Registered itself in the model, which owns it from then on.
  bool FRegistered = false;
  std::unique_ptr<TDefList<TTextureDef>> FTextures;
  std::unique_ptr<TDefList<TShaderDef>> FShaders;
  std::unique_ptr<TDefList<TBehaviourRefDef>> FBehaviourRefs;
  std::unique_ptr<TExtensionDefList> FExtensions;
  std::unique_ptr<std::vector<TLayer>> FMaterials;
};

// ---- Joints, armatures, skins and skin controllers ----------------------------------------------

class TJointRefDef;
class TSkinDef;

// A joint of a skeleton. Its owner is its armature, also deep in the tree; the joint owns its
// child joints, kept in the order they were added, no two with one Id when added.
class TJointDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  using TJointList = TDefList<TJointDef>;

  // Takes the armature's next ArmatureIndex (from 1); nil gives index 0.
  explicit TJointDef(TArmatureDef* AArmature);
  // A joint read as a child of another node: owner AOwner, index 0, and its reader reads no
  // child joints (they belong to armature trees only).
  TJointDef(TCustomDef* AOwner, TAsChildNode);
  ~TJointDef() override;

  TJointDef* Parent() const { return FParent.Get(); }
  void SetParent(TJointDef* AValue) { FParent = AValue; }
  // Nil until the first AddJoint.
  const TJointList* Joints() const { return FJoints.get(); }
  std::int32_t ArmatureIndex() const { return FArmatureIndex; }
  void SetArmatureIndex(std::int32_t AValue) { FArmatureIndex = AValue; }
  std::int32_t HumanoidIndex() const { return FArmatureIndex; }
  // The owner as an armature: nil without owner; an owner of another class raises EInvalidCast.
  TArmatureDef* Armature() const;
  void SetArmature(TArmatureDef* AValue);
  TArmatureDef* Humanoid() const { return Armature(); }
  // The armature's model; nil without armature.
  TModelDef* Model() const;

  // Takes AJoint. A child that has AJoint's Id now keeps its place: AJoint is then freed, the
  // clash is logged and nil returned.
  TJointDef* AddJoint(std::unique_ptr<TJointDef> AJoint);
  // Depth first through the descendants (not this joint); exact Id.
  TJointDef* FindJointById(const std::string& AId) const;
  // The first child joint whose Id is AId now, as AddJoint looks for it; nil when none.
  TJointDef* FindChildJoint(const std::string& AId) const;
  // All descendants.
  int JointsCount() const;
  // Transform x the parent's global transformation, up to the root.
  TMatrix3D EvaluateGlobalTransformation() const override;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // A joint of an armature reads its "Joints" tree too, each new joint taking the armature's
  // next index (depth first, in document order).
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  TDefRef<TJointDef> FParent;
  std::unique_ptr<TJointList> FJoints;
  TIdPlaceIndex FJointIndex;
  std::int32_t FArmatureIndex = 0;
  bool FReadsJoints = true;
};

// A skeleton: a tree of joints under one root. Its owner is its model.
class TArmatureDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Owned by the caller (normally handed to AModel.AddArmature); its Id is "default".
  explicit TArmatureDef(TModelDef* AModel);
  // An armature read as a child of another node: owner AOwner, empty Id.
  explicit TArmatureDef(TTransformDef* AOwner);
  ~TArmatureDef() override;

  TJointDef* Root() const { return FRoot.get(); }
  // Takes ownership and frees the previous root.
  void SetRoot(TJointDef* AValue);
  // The controllers that use this skeleton (the model owns them); freed ones read nil.
  std::vector<TControllerDef*> Controllers() const;
  // The owner as a model: nil without owner; an owner of another class raises EInvalidCast.
  TModelDef* Model() const;
  void SetModel(TModelDef* AValue);
  // Joints created for this armature so far; the source of ArmatureIndex.
  std::int32_t CreatedJointsCount() const { return FJointsCount; }

  // The root when its Id equals AId, else the root's FindJointById; nil without root.
  TJointDef* FindJointById(const std::string& AId) const;
  void AddController(TControllerDef* ACtrl);
  TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // Adds the controllers named by "Controllers"; an unknown Id raises the model's error.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  friend class TJointDef;
  std::unique_ptr<TJointDef> FRoot;
  std::vector<TDefRef<TControllerDef>> FControllers;
  TFirstPlaceIndex<const TControllerDef*> FControllerPlaces;
  std::int32_t FJointsCount = 0;
};

// A skin controller: names its target mesh and owns the skin that binds it to joints.
class TControllerDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TControllerDef(TTransformDef* ATarget);
  ~TControllerDef() override;

  // Position in the model's controller list (set by TModelDef.AddController); -1 before.
  std::int32_t Index = -1;
  TDefRef<TTransformDef> Target;

  TSkinDef* Skin() const { return FSkin.get(); }
  // Takes ownership and frees the previous skin.
  void SetSkin(TSkinDef* AValue);
  // The skin's references; nil without skin.
  TJointRefDef* GetJointRef(const std::string& AId) const;
  TJointRefDef* GetJointRef(const TJointDef* AJoint) const;

  std::int64_t GetSize() const override;
  // "Target" (the target's Id, empty without target) and "Skin" (null without skin).
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Reads "Skin" and hands this controller to the armatures of the skin's skeletons.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  std::unique_ptr<TSkinDef> FSkin;
};

// A skin's link to one joint: the vertices the joint moves with their weights, its limits and
// its inverse bind matrix.
class TJointRefDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Its Id is the joint's. AJoint nil raises EArgumentNilException.
  TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

  // Weights[n] is the weight of the joint on vertex Indices[n]; operations that pair them use
  // only the positions both arrays have.
  std::vector<float> Weights;
  std::vector<std::int32_t> Indices;
  std::vector<float> LowerLimit;
  std::vector<float> UpperLimit;

  // Position in the skin's LinkedJoints; -1 until linked.
  std::int32_t LinkIndex() const { return FLinkIndex; }
  bool IsStandalone() const { return FIsStandalone; }
  TJointDef* Joint() const { return FJoint.Get(); }
  // The Id the joint has now, which is what is written; the reference's own Id without joint.
  const std::string& TargetId() const;
  TControllerDef* Controller() const { return FController.Get(); }
  // The controller's target; nil without controller.
  TTransformDef* Target() const;
  const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
  // Also marks the matrix available.
  void SetInvBindMatrix(const TMatrix3D& AValue);
  bool InvBindMatAvail() const { return FInvBindMatAvail; }
  bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

  // Whether one of ASkin's skeleton references has this joint; nil raises "armature parameter
  // expected - parameter is empty".
  bool IsSkeletonRoot(const TSkinDef* ASkin) const;
  // The joint's global transformation; the identity once the joint is gone.
  TMatrix3D EvaluateGlobalTransformation() const;
  // Weights and Indices become ALength zeros; the limits become empty.
  void ClearWeightsAndIndices(int ALength);
  // Weights and Indices keep their leading entries; new ones are 0.
  void AdjustLengthOfWeightsAndIndices(int ALength);
  // Takes the bind pose at this reference's position among ASkin's linked joints. A reference
  // ASkin does not link, or a position without bind pose, is logged and changes nothing. Nil
  // resets to the identity, not available.
  virtual void ApplyBindPose(const TSkinDef* ASkin);
  // What a reader checks of a reference it reads for a skin of ATarget: as many weights as
  // indices, each index a vertex of the mesh (any with a vertex index map); raises otherwise.
  void CheckVertexReferences(const TTransformDef* ATarget) const;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  friend class TSkinDef;
  std::int32_t FLinkIndex = -1;
  bool FIsStandalone = false;
  TDefRef<TJointDef> FJoint;
  TDefRef<TControllerDef> FController;
  TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
  bool FInvBindMatAvail = false;
};

// Binds the target mesh of its controller (its owner) to the joints of an armature: one
// reference per joint that moves vertices, the skeleton roots, the bind shape matrix and one
// bind pose per linked joint.
class TSkinDef : public TTransformDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // Makes a reference of a class derived from TJointRefDef.
  using TJointRefFactory =
      std::function<std::unique_ptr<TJointRefDef>(TJointDef* AJoint, TControllerDef* AController)>;

  explicit TSkinDef(TControllerDef* AController);
  // A skin read as a child of another node: it has no controller.
  TSkinDef(TCustomDef* AOwner, TAsChildNode);
  ~TSkinDef() override;

  TMatrix3D BindShapeMatrix = TMatrix3D::Identity();

  const TDefList<TJointRefDef>& LinkedJoints() const { return FLinkedJoints; }
  // The skeleton references; entries another owner freed read nil.
  std::vector<TJointRefDef*> Skeletons() const;
  // The skin owns a stand-alone reference; any other stays its maker's.
  void AddSkeleton(TJointRefDef* ARef);
  const std::vector<TMatrix3D>& BindPoses() const { return FBindPoses; }
  // Grows the bind poses to AIndex + 1 when needed, then stores AValue there.
  void SetBindPose(int AIndex, const TMatrix3D& AValue);
  // The owner as a controller: nil without owner; an owner of another class raises EInvalidCast.
  TControllerDef* Controller() const;
  void SetController(TControllerDef* AValue) { SetOwnerRef(AValue); }
  // The controller's target; nil without controller.
  TTransformDef* Target() const;
  void SetTarget(TTransformDef* AValue);

  // Takes AJointRef (once), stores its position as LinkIndex and returns it; nil gives nil.
  TJointRefDef* LinkJoint(TJointRefDef* AJointRef);
  // The existing reference of AJoint, else a new one (TJointRefDef without AFactory) for it and
  // the skin's controller, linked.
  TJointRefDef* LinkJoint(TJointDef* AJoint, const TJointRefFactory& AFactory = nullptr);
  // The first linked reference whose joint has that Id / is that joint; nil when none.
  TJointRefDef* GetJointRef(const std::string& AId) const;
  TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
  // The position of the first linked reference whose own Id is AId / whose joint is AJoint; -1.
  int GetJointIndex(const std::string& AId) const;
  int GetJointIndex(const TJointDef* AJoint) const;
  // The linked references' Ids joined by ", ".
  std::string LinkedJointsToString() const;
  // Grows the bind poses to AIndex + 1 zero matrices when shorter.
  void AdjustBindPosesArrayLength(int AIndex);
  void SetBindPosesArrayLength(int ACount);
  bool BindShapeMatrixIsIdentity() const;
  // Entry i := ATransform x (joint i's Transform x inverse of BindPoses[i]) for every linked
  // reference; AJointTransfArr grows to the number of references when shorter. A missing bind
  // pose or a freed joint raises.
  void GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr, const TMatrix3D& ATransform) const;
  void ApplyBindPoses();
  // Not provided: raises "TODO: not working yet!".
  void CalculateInverseBindTransformMatrix(const TMatrix3D& ABindShapeMatrix);

  // Vertex weights. The target (AMeshDef or the controller's target) must be a mesh.
  // One record per vertex of the mesh's vertex source with its untransformed position; nil for
  // a target that is no mesh or a mesh without vertex or index source. No mesh and no target
  // raises "missing target definition in skin `%s`".
  std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix,
                                                          TMeshDef* AMeshDef = nullptr) const;
  // Adds every linked joint with its weights to the records of its vertices (through the
  // target's vertex index map when it has one).
  void ApplyVertexJointsRelation(TVertexJointsList* AVertices) const;
  // Scales each vertex's weights to sum 1; a vertex that cannot be (no weight, sum 0, more than
  // 16 weights) raises.
  void NormalizeJointVertexWeights(float AWeightTolerance);
  // Logs every vertex whose weights do not sum to 1 (code 2) or that no joint moves (code 1) and
  // returns the code of the first such vertex, 0 when all are fine; 4 for no mesh, 5 for no
  // skeleton, 6 for no linked joint, 0 without target, -1 on an unexpected failure.
  int CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const;
  // Paints AJointRef's weights into ABitmap's red channel at the vertices' first texture
  // coordinates, on opaque black; a channel saturates at 255.
  void DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const;
  // One JPEG per linked reference in APath, named by the reference's Id (confined to APath) and
  // ".jpg"; ASize 16, 32, 128 ... 4096, any other gives 256.
  void SaveJointWeightMaps(const std::string& APath, int ASize) const;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Joints are looked up in AModel's armatures; any failure raises "failed to load skin
  // definition %s - %s".
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  TControllerDef* ControllerOrNil() const;
  TMeshDef* TargetMesh() const;
  // The joint of the reference linked at AIndex.
  const TJointDef* LinkedJointAt(std::size_t AIndex) const;

  struct TSkeletonEntry {
    TDefRef<TJointRefDef> Ref;
    std::unique_ptr<TJointRefDef> Owned;
  };
  TDefList<TJointRefDef> FLinkedJoints;
  // The first linked reference of each joint and of each Id; the place of each skeleton.
  TFirstPlaceIndex<const TJointDef*> FLinkByJoint;
  TIdPlaceIndex FLinkById;
  TFirstPlaceIndex<const TJointRefDef*> FSkeletonPlaces;
  std::vector<TSkeletonEntry> FSkeletons;
  std::vector<TMatrix3D> FBindPoses;
};

// An animation; its stages and frame caches come with the animation units.

// ---- Load options, texture assets and bitmap cache ----------------------------------------------

enum class TAnimationCachingFlag : std::uint8_t { AllAttributes, Compressed, VertexPosition };
using TAnimationCachingFlags = TEnumSet<TAnimationCachingFlag, 3>;

// ---- Interpolators, animation stages and animations --------------------------------------------

class TAnimationStageDef;

template <class T>
using TKeyDefValueSerializeFunc = std::function<std::unique_ptr<TJSONValue>(const T& AValue)>;
template <class T>
using TKeyDefValueUnserializeFunc = std::function<T(const TJSONValue* AValue)>;
using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

// One key of a track: a time, the easing towards the next key and the value.
template <class T>
class TInterpolatorKeyDef : public TObject {
public:
  TInterpolatorKeyDef() = default;
  TInterpolatorKeyDef(float AKey, const T& AValue, TInterpolationType AInterpolation)
      : Key(AKey), Interpolation(AInterpolation), Value(AValue) {}

  // Seconds, or a fraction of the track's Duration once the track is normalised.
  float Key = 0;
  TInterpolationType Interpolation = TInterpolationType::Linear;
  T Value{};

  // The key object alone (a point list's points are not counted).
  std::int64_t GetSize() const { return sizeof(*this); }
  std::unique_ptr<TJSONObject> ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const;
  // "Key" and "Interpolation" are required; so is "Value" (a missing one raises instead of
  // reading nothing).
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue, const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc);
};

// The key-frame track of one animated property. Keys stay in the order they were added.
template <class T>
class TInterpolatorDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  using TKey = TInterpolatorKeyDef<T>;

  explicit TInterpolatorDef(TAnimationStageDef* AStage);
  ~TInterpolatorDef() override;

  TAnimationStageDef* Stage() const;
  float Duration = 1.0f;
  bool Loop = true;
  // The animated property, relative to the stage's reference ("Position.Point").
  std::string Path;
  const TDefList<TKey>& Keys() const { return FKeys; }

  TKey* AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation);
  TKey* AddEmptyKey();
  // One key per time; missing interpolations are Linear and missing values repeat the last one.
  // Raises "failed to add multiple interpolator keys - array length differs" without values.
  virtual void AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                       const TAnimationKeyInterpolationDynArray& AIntVals);
  // Turns key times in seconds into fractions of Duration (the last key's time). Idempotent.
  void NormalizeKeyTimeValues();
  // The first pair of neighbouring keys with AKeyStart.Key <= ADelta <= AKeyStop.Key.
  bool FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const;
  // The track's value at ADelta; False (outputs untouched) outside the keys or when the two keys
  // found share one time.
  virtual bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, T& AValue) = 0;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

protected:
  // The blend factor between the keys around ADelta; False when there is none.
  bool FindBlend(float ADelta, TKey*& AStart, TKey*& AStop, double& AFactor) const;

  TKeyDefValueSerializeFunc<T> Serialize;
  TKeyDefValueUnserializeFunc<T> Unserialize;

private:
  TDefRef<TCustomDef> FStage;
  TDefList<TKey> FKeys;
};

class TPoint3DInterpolatorDef : public TInterpolatorDef<TPoint3D> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TPoint3DInterpolatorDef(TAnimationStageDef* AStage);
  // Linear.
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, TPoint3D& AValue) override;
};

// Rotation quaternions held as (X, Y, Z vector part, W scalar part).
class TVector3DInterpolatorDef : public TInterpolatorDef<TVector3D> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TVector3DInterpolatorDef(TAnimationStageDef* AStage);
  // Spherical, not normalised.
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, TVector3D& AValue) override;
};

class TQuaternion3DInterpolatorDef : public TInterpolatorDef<TQuaternion3D> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage);
  // Spherical; yields the rotation of the keys (not its inverse).
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                              TQuaternion3D& AValue) override;
};

class TTransformationInterpolatorDef : public TInterpolatorDef<TMatrix3D> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TTransformationInterpolatorDef(TAnimationStageDef* AStage);
  // Translation and scale linear, rotation spherical: Scaling × Rotation × Translation.
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, TMatrix3D& AValue) override;
};

// The positions of all vertices of a mesh per key.
class TMeshInterpolatorDef : public TInterpolatorDef<std::vector<TPoint3D>> {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TMeshInterpolatorDef(TAnimationStageDef* AStage);
  // Unsupported: raises "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet".
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                              std::vector<TPoint3D>& AValue) override;
};

enum class TKeyUnifyFlag : std::uint8_t {
  AbsoluteKeyTransform, EqualBaseTransformCheck, InverseTransform, InverseBaseTransform, EvaluateGlobalTransform
};
using TKeyUnifyFlags = TEnumSet<TKeyUnifyFlag, 5>;

// The tracks that move one transform or joint.
class TAnimationStageDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TAnimationStageDef(TAnimationDef* AAnimation);
  ~TAnimationStageDef() override;

  TAnimationDef* Animation() const;
  TCustomDef* Reference() const { return FReference.Get(); }
  virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
  const TDefList<TCustomDef>& Interpolators() const { return FInterpolators; }
  TKeyUnifyFlags KeyUnifyFlags;

  // Takes ownership (nil is ignored).
  void AddInterpolator(TCustomDef* AInter);
  // Frees the track; nothing when it is none.
  void RemoveInterpolator(TCustomDef* AInter);
  TCustomDef* FindInterpolatorById(const std::string& AName) const;
  // The length of the longest track (a negative duration plays backwards over its length).
  float GetDurationInSeconds() const;

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // "Reference": null (or absent) reads as no reference.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // What a stage read from AModel's document takes its "Reference" AId for: a joint of the
  // armatures (each armature's joints, then its nodes, in list order), else a node of the tree;
  // none raises "transform with id \"%s\" not found" with AThrowException, else gives nil.
  static TCustomDef* FindReference(TModelDef* AModel, const std::string& AId, bool AThrowException);

private:
  friend class TAnimationDef;
  TDefRef<TCustomDef> FAnimation;
  TDefRef<TCustomDef> FReference;
  TDefList<TCustomDef> FInterpolators;
  TIdPlaceIndex FTrackIndex;
  // Its place in the stages of the animation that holds it.
  std::size_t FPlace = std::size_t(-1);
};

enum class TAnimationBufferingState : std::uint8_t { None, Started, Caching, Cached, Ready };

// What an animation needs of the baker that fills its frame cache (the animation system's
// caching component implements it).
class IAnimationCaching {
public:
  virtual ~IAnimationCaching() = default;
  virtual TAnimationCachingFlags Flags() const = 0;
  // Bakes one animation; called while the animation's monitor is held.
  virtual void Execute(TAnimationDef* AAnimDef) = 0;
};

// Bounds of a bake: a document names rate and duration, so what a bake may hold is bounded
// before anything is allocated.
constexpr std::int32_t MaxAnimationFrameRate = 1000;
constexpr std::int32_t MaxAnimationFrameCount = 1 << 16;
constexpr std::int64_t MaxAnimationCacheBytes = std::int64_t(1) << 30;

// The baked frames of one mesh for one animation; index = frame number.
class TAnimationBuffer : public TObject {
public:
  // Makes the mesh static, so that frames can share its GPU copy.
  TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim);
  ~TAnimationBuffer() override;
  TAnimationBuffer(const TAnimationBuffer&) = delete;
  TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

  TMeshDef* Mesh() const;
  TAnimationDef* Animation() const;
  bool IsBuffered = false;
  const std::vector<std::unique_ptr<TMeshBufferObject>>& Frames() const { return FFrames; }
  std::int32_t BufferedFrames() const { return FBufferedFrames; }
  // A changed count drops every stored frame and makes AFrameCount empty ones. More than
  // MaxAnimationFrameCount frames, or frames of the mesh's vertex size beyond
  // MaxAnimationCacheBytes, raise before anything changes.
  void SetFrameCount(std::int32_t AFrameCount);

private:
  friend class TAnimationDef;
  TDefRef<TCustomDef> FMesh;
  TDefRef<TCustomDef> FAnimation;
  std::vector<std::unique_ptr<TMeshBufferObject>> FFrames;
  std::int32_t FBufferedFrames = 0;
};

enum class TUnifyInterpolatorOption : std::uint8_t { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = TEnumSet<TUnifyInterpolatorOption, 6>;
using TUnifyInterpolatorTransformationProc =
    std::function<void(TAnimationStageDef* AStage, float& ATime, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

class TAnimationDef : public TCustomDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  explicit TAnimationDef(TModelDef* AModel);
  ~TAnimationDef() override;

  TDefRef<TModelDef> Model;

  const TDefList<TAnimationStageDef>& Stages() const { return FStages; }
  TAnimationBufferingState BufferingState() const;
  bool IsCached() const { return BufferingState() != TAnimationBufferingState::None; }
  TAnimationCachingFlags CachingFlags() const { return FCachingFlags; }
  bool IsCacheable() const { return !FCachingFlags.Empty(); }
  std::int32_t FrameRate() const { return FFrameRate; }
  // A changed rate recomputes Duration and FrameCount. A rate outside 1..MaxAnimationFrameRate
  // raises EArgumentOutOfRangeException.
  void SetFrameRate(std::int32_t AValue);
  std::int32_t FrameCount() const { return FFrameCount; }
  double Duration() const { return FDuration; }

  // Takes ownership. Raises "TAnimationDef: Stage with id %s already exists" for a taken Id (the
  // stage is then freed).
  void AddStage(TAnimationStageDef* AStage);
  TAnimationStageDef* FindStageById(const std::string& AId) const;
  double GetDurationInSeconds() const;
  // ⌈seconds × 1000⌉, at most the largest int64.
  std::int64_t GetDurationInMilliseconds() const;
  // ⌈duration × FrameRate⌉, at most the largest int32.
  std::int32_t ComputeFrameCount(double ADurationInSeconds) const;
  std::int32_t ComputeFrameCount(std::int64_t ADurationInMS) const;
  std::int32_t ComputeFrameCount() const;
  // Stores Duration and FrameCount from the stages.
  void PrepareAnimationData();

  // The frame cache. Every operation takes this animation's monitor (re-entrant), Cache for the
  // whole bake, so readers on other threads wait until it is finished.
  using TBufferMap = std::unordered_map<const TMeshDef*, std::unique_ptr<TAnimationBuffer>>;
  const TBufferMap* Buffers() const { return FBuffers.get(); }
  // ACache must implement IAnimationCaching (EInvalidCast otherwise).
  void Cache(TObject* ACache);
  // A buffer for AMesh (unless it is the model itself) and for every mesh reached through mesh
  // children; raises EListError "Duplicates not allowed" for a mesh that has one.
  void InitializeCaching(TMeshDef* AMesh);
  // Nil once the cache is ready or for a mesh without buffer.
  TAnimationBuffer* StartCaching(TMeshDef* AMesh);
  // Stores the next frame of ABuffer (positions only with VertexPosition, zlib data with
  // Compressed, else uploaded); the index buffer is only checked for nil.
  void CacheFrame(TAnimationBuffer* ABuffer, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices,
                  TAnimationCachingFlags AFlags);
  void StopCaching(TAnimationBuffer* ABuffer);
  // Ready when frames were stored; a bake that stored nothing leaves the animation uncached.
  void FinalizeCaching();
  // Frame AFrame of AMesh once the cache is ready (frame 0 for a number out of range); nil otherwise.
  TMeshBufferObject* GetNextCacheFrame(const TMeshDef* AMesh, std::int32_t AFrame);

  // Merges every stage's position, scale and rotation tracks into one transformation track. A
  // stage that fails keeps its tracks as they were.
  virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback);

  std::int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

private:
  void ResetCache();

  TDefList<TAnimationStageDef> FStages;
  TIdPlaceIndex FStageIndex;
  std::unique_ptr<TBufferMap> FBuffers;
  TAnimationCachingFlags FCachingFlags;
  TAnimationBufferingState FBufferingState = TAnimationBufferingState::None;
  std::int32_t FFrameRate = 60;
  std::int32_t FFrameCount = 0;
  double FDuration = 0;
};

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
  // The most bytes a model file's loader may make of it: its document's values and the mesh
  // buffers they declare (and the text it keeps of the file); 0 for the loader's default, which
  // grows with the file (see the KMD loader).
  std::int64_t LoadLimit = 0;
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

// The load running on the calling thread: the loader (nil when none) and the options it runs
// with. The loader registry sets and clears it; objects made while a document is read (texture
// assets) take their options, such as the texture limits, from it.
struct TVexarisThreadLoad {
  TObject* Loader = nullptr;
  TVexarisLoadOptions Options;
};
TVexarisThreadLoad& CurrentThreadLoad();

// JSONBuffersSize of every mesh of a document: of each object that states a "VertexCount".
std::int64_t JSONMeshBuffersSize(const TJSONValue& AValue);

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

  // What texture definitions use besides; an asset class that does not provide one raises
  // EAbstractError when it is called.
  // True when the image is held decoded in memory.
  virtual bool GetCached() const { return false; }
  virtual void SetIsStandalone(bool AValue);
  // "Type", "Id", "Version", "Filename", "Extension", "OriginalFilename".
  virtual std::unique_ptr<TJSONObject> ToJSON() const;
  // Raises "failed to load asset - id not set" without "Id".
  virtual void FromJSON(const TJSONObject& AValue);
  // Opens AFilename and imports it without flags; file errors pass through.
  virtual void ImportFromFile(const std::string& AFilename);
  // Without a stream only records the names (the image is decoded on demand). An empty
  // AFilename raises "AssetsManager.TextureAsset - filename empty".
  virtual void ImportFromStream(const std::string& AFilename, TStream* AStream);

  // The flips texture definitions have applied to the asset's shared bitmap, and the bitmap they
  // were applied to (a new image starts unflipped). Kept here so that textures sharing the asset
  // flip it once.
  struct TAppliedFlips {
    const TBitmap* Bitmap = nullptr;
    TTextureFlippings Flips;
  };
  TAppliedFlips AppliedFlips;
  // The flips applied to ABitmap (none when the record is of another image).
  TTextureFlippings FlipsOf(const TBitmap* ABitmap) const {
    return ABitmap && AppliedFlips.Bitmap == ABitmap ? AppliedFlips.Flips : TTextureFlippings();
  }
  // ABitmap as its file holds it: itself when no flip was applied to it, else a copy in AKeep with
  // the flips undone. What is stored or handed on must never carry a texture's flips.
  const TBitmap* FileImage(const TBitmap* ABitmap, std::unique_ptr<TBitmap>& AKeep) const;
};

// What texture definitions use of an asset package, which implements it. Groups are numbered as
// in the package (1 is the texture group).
class IVexarisAssetsPackage {
public:
  virtual ~IVexarisAssetsPackage() = default;
  // With AOwner (an asset) the asset AId of AOwner's sub-group AGroup, else of the package's group
  // AGroup; nil when none. A missing sub-group raises the package's error.
  virtual TObject* GetOwnerAssetFromId(TObject* AOwner, int AGroup, const TGUID& AId) const = 0;
  // A new empty asset with Id AId in AOwner's sub-group AGroup, or the package's group AGroup
  // without owner; the group owns it. Nil when the group makes no assets.
  virtual TObject* AddEmptyAsset(TObject* AOwner, int AGroup, const TGUID& AId) = 0;
};

// Makes a texture asset without group (a TObject that implements IVexarisTextureAsset). The asset
// packages install it when they are initialised; nil uninstalls.
using TTextureAssetFactory = std::function<std::unique_ptr<TObject>()>;
void SetTextureAssetFactory(TTextureAssetFactory AFactory);
// A new texture asset without group from the installed factory; raises "no texture asset class
// registered" without one.
std::unique_ptr<TObject> CreateTextureAsset();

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

class TComponent;

// Makes the baker of a model's animations (an object implementing IAnimationCaching) for
// CacheAnimations: the animation system installs it; nil uninstalls. The baker keeps ADef and
// AFlags; AModel is the model component to play the animations on (nil: the baker makes its own).
using TAnimationCachingFactory =
    std::function<std::unique_ptr<TObject>(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel)>;
void SetAnimationCachingFactory(TAnimationCachingFactory AFactory);

class TModelDef : public TMeshDef {
  VEXARIS_DEF_INSTANCE_SIZE
public:
  // AOwner nil for a root model. Its Id is "Model_" and a number no other model of the process
  // has had (addresses are reused once a model is freed, so they would repeat).
  explicit TModelDef(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TModelDef() override;

  TObject* Package = nullptr;
  TObject* Asset = nullptr;
  bool IsStandalone = false;
  // The file the model was loaded from, set by whoever loads it (LoadFromFile, LoadFromStream, a
  // loader) before the document is read. File names inside the document are confined to its
  // folder, so the document's own "Filename" pair never replaces it (see StoredFilename).
  std::string Filename;
  // The "Filename" pair of the last document read. It only goes back out with ToJSON while the
  // model has no Filename of its own; nothing is looked up by it.
  const std::string& StoredFilename() const { return FStoredFilename; }
  TAnimationDef* CurrentAnimation() const { return FCurrentAnimation.Get(); }
  void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }

  // The materials in the order added. The model keys them by the Ids they have now: GetMaterial
  // answers as a scan of this list would, however materials were renamed.
  const TDefList<TMaterialDef>& Materials() const { return FMaterials; }
  const TDefList<TBehaviourDef>& Behaviours() const { return FBehaviours; }
  // Nil until the first add.
  const TDefList<TLightDef>* Lights() const { return FLights.get(); }
  const TDefList<TCameraDef>* Cameras() const { return FCameras.get(); }
  const TDefList<TArmatureDef>* Armatures() const { return FArmatures.get(); }
  const TDefList<TArmatureDef>* Humanoids() const { return FArmatures.get(); }
  const TDefList<TControllerDef>* Controllers() const { return FControllers.get(); }
  const TDefList<TAnimationDef>* Animations() const { return FAnimations.get(); }
  TModelMetaDef* MetaData() const { return FMetaData.get(); }

  // Takes ownership and gives the material the Id AId; an Id a material has already raises
  // EListError "Duplicates not allowed" (and the material is freed).
  void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
  // The first material (in the order added) whose Id is AId now; else the first sub-material a
  // listed material owns with it; nil when none.
  TMaterialDef* GetMaterial(const std::string& AId) const;
  TMaterialDef* FindMaterialById(const std::string& AId) const { return GetMaterial(AId); }

  void AddBehaviour(TBehaviourDef* ABehaviour);
  TMaterialBehaviourDef* AddNewMaterialBehaviour();
  TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ARef) const;
  TBehaviourDef* FindBehaviourById(const std::string& AUniqueId) const;
  int IndexOfBehaviourById(const std::string& AUniqueId) const;
  void RemoveBehaviour(const TBehaviourRefDef* ARef);
  void RemoveBehaviourById(const std::string& AUniqueId);
  void ClearBehaviours() {
    FBehaviours.clear();
    FBehaviourIndex.Reset();
  }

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
  // The joint's own armature, else the first armature whose root it is; nil for none or nil.
  TArmatureDef* GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const;
  TArmatureDef* GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const {
    return GetArmatureBySkeleton(ASkeletonJoint);
  }
  // Takes ownership and stores the controller's position in its Index.
  void AddController(TControllerDef* AController);
  // Matches "#" and the Id, or the Id, ignoring ASCII case. None: raises
  // "controller with id \"%s\" not found" with AThrowException, else nil.
  TControllerDef* FindControllerById(const std::string& AName, bool AThrowException) const;
  TControllerDef* FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const;
  void AddAnimation(TAnimationDef* AAnimation);
  TAnimationDef* AddEmptyAnimation(const std::string& AId);
  TAnimationDef* FindAnimationById(const std::string& AName) const;
  // The first joint that an armature, asked in list order, finds; nil when none.
  TJointDef* FindJointById(const std::string& AName) const;
  // What an animation stage names: armature by armature, its joint with exactly this Id, else
  // the first node below the armature with it; nil when none.
  TCustomDef* FindArmatureNodeById(const std::string& AId) const;
  // The model itself, a node of the tree, a light, camera, animation, controller, armature or
  // joint; materials and behaviours are not searched.
  TCustomDef* FindDefById(const std::string& AId) const;

  // On each direct child that is a mesh (not on the model's own mesh data), sub-meshes included.
  virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices);
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon);
  virtual void CalcTangentBinormals();
  using TMeshDef::CalcFaceNormals;
  using TMeshDef::CalcSmoothNormals;
  using TMeshDef::CalcTangentBinormals;

  // Bakes, with one baker from the installed factory, every animation still uncached whose Id
  // equals one of the string entries of ASelected (every one for an empty selection), then logs
  // the count and the time taken. Raises "no animation caching class registered" without a
  // factory (only when there are animations).
  void CacheAnimations(const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags, TComponent* AModel);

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
  // A model read as a node of another (AModel not this one) reads its whole document, as above.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // As for any node; while a document is read, answered from an index of the nodes read so far,
  // so resolving N references costs N look-ups instead of N walks of the tree.
  TTransformDef* FindChildById(const std::string& AId, bool AThrowException) const;

  // Reads the JSON document in AFilename (EJSONParseException for malformed text, EInvalidCast
  // when it is no object) with Filename set to AFilename first.
  void LoadFromFile(const std::string& AFilename);
  // The same for the rest of AStream; AFilename is the file the stream came from (empty for
  // none: the document's file names then stay relative names without "..").
  void LoadFromStream(TStream* AStream, const std::string& AFilename);
  // Writes the document (ToJSON, beautified); a failed save keeps the old file. A reference a
  // reader would not give back (FirstReferenceNotReadBack) raises "failed to write model file: "
  // and the fault, and nothing is written.
  void SaveToFile(const std::string& AFilename) const;
  void SaveToStream(TStream* AStream) const;

  // The first reference that a reader of this model's document would take for another
  // definition or none (a controller's mesh, a skin's joints and skeletons, an armature's
  // controllers, a light's or camera's owner, an animation stage's reference, a mesh's material,
  // a segment's node, a material's behaviours), one whose definition was freed, or a stage or
  // material sharing an earlier one's Id, or a joint an earlier child of its parent's, which a
  // reader refuses or drops, described for a message; empty when every one comes back as itself.
  // A reference never resolved (set by Id, or read under an Id that named nothing) is written
  // under its Id and passes. Every save checks this first.
  std::string FirstReferenceNotReadBack() const;

  // Adds (ADef, AValue) to the late-resolve list; False when no document read runs. Registering
  // one definition twice raises EListError "Duplicates not allowed".
  bool RegisterLateResolve(TCustomDef* ADef, const TJSONObject* AValue);
  // The definitions whose references the last document read could not resolve, each with the
  // Id it looked for ("TCameraDef \"Cam\" refers to \"Ghost\"").
  const std::vector<std::string>& UnresolvedReferences() const { return FUnresolvedReferences; }

private:
  void ReadDocument(const TJSONObject* AValue);

  // Weak: a definition freed while the document is read (a dropped duplicate and its subtree)
  // is skipped; its address may then be taken by a new definition.
  struct TLateResolveList {
    std::vector<std::pair<TDefRef<TCustomDef>, const TJSONObject*>> Items;
    std::unordered_map<const TCustomDef*, std::size_t> Registered;
    // Lower-case Id -> the first node with it in a depth-first walk (its place in the walk and
    // the node), for the model's top-level children up to IndexedChildren.
    std::unordered_map<std::string, std::pair<std::size_t, TDefRef<TTransformDef>>> FirstById;
    std::size_t IndexedChildren = 0;
    std::size_t IndexedNodes = 0;
    // Exact Id -> the first joint with it as FindJointById finds it, and the first node below an
    // armature with it in armature order (each with its armature's place), for the armatures up
    // to IndexedArmatures.
    std::unordered_map<std::string, std::pair<std::size_t, TDefRef<TJointDef>>> JointById;
    std::unordered_map<std::string, std::pair<std::size_t, TDefRef<TTransformDef>>> NodeBelowById;
    std::size_t IndexedArmatures = 0;
    // Id -> the first sub-material a listed material owns with it (depth first, in list order),
    // for the listed materials up to IndexedMaterials.
    std::unordered_map<std::string, TDefRef<TMaterialDef>> LayerById;
    std::size_t IndexedMaterials = 0;
  };
  // During a read: the first joint and the first node below an armature with exactly AId, and their
  // armatures' places, through the index (nil and SIZE_MAX for none). False when there is no read
  // or the index is stale.
  struct TArmatureLookUp {
    TJointDef* Joint = nullptr;
    std::size_t JointArmature = SIZE_MAX;
    TTransformDef* Node = nullptr;
    std::size_t NodeArmature = SIZE_MAX;
  };
  bool LookUpInArmatures(const std::string& AId, TArmatureLookUp& AFound) const;
  // During a read: the first sub-material of a listed material with exactly AId through the index
  // (nil for none). False when there is no read or the index is stale.
  bool LookUpLayer(const std::string& AId, TMaterialDef*& AFound) const;
  // Also built for the look-ups of a save's checks, which change nothing else.
  mutable std::unique_ptr<TLateResolveList> FLateResolveList;
  std::vector<std::string> FUnresolvedReferences;
  std::string FStoredFilename;
  TDefRef<TAnimationDef> FCurrentAnimation;
  std::unique_ptr<std::vector<TObject*>> FTextureAssets;
  TDefList<TMaterialDef> FMaterials;
  TIdPlaceIndex FMaterialIndex;
  TDefList<TBehaviourDef> FBehaviours;
  TIdPlaceIndex FBehaviourIndex;
  std::unique_ptr<TDefList<TLightDef>> FLights;
  TIdPlaceIndex FLightIndex;
  std::unique_ptr<TDefList<TCameraDef>> FCameras;
  TIdPlaceIndex FCameraIndex;
  std::unique_ptr<TDefList<TArmatureDef>> FArmatures;
  TFirstPlaceIndex<const TArmatureDef*> FArmaturePlaces;
  TIdPlaceIndex FArmatureIndex;
  std::unique_ptr<TDefList<TControllerDef>> FControllers;
  // By the Id in lower case.
  TIdPlaceIndex FControllerIndex{true};
  std::unique_ptr<TDefList<TAnimationDef>> FAnimations;
  TIdPlaceIndex FAnimationIndex;
  std::unique_ptr<TModelMetaDef> FMetaData;
};

}  // namespace Vexaris

template <>
struct std::hash<Vexaris::TDefId> {
  std::size_t operator()(const Vexaris::TDefId& AId) const noexcept { return std::hash<std::string>()(AId.Text()); }
};
