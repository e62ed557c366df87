#pragma once
// Deep copy of a component and of everything it owns, then repair of the references between the
// copies: a reference to a copied object points at its copy, a reference outside the copied tree
// keeps pointing at the source's object. Which fields a class copies is declared once per class
// (TDuplicationFields), base classes first; a copy that implements IDuplicatable finishes its own
// bookkeeping in DoDuplicate once it is complete.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "rtl/Components.h"
#include "rtl/EnumSet.h"
#include "rtl/OrderedDictionary.h"

namespace Vexaris {

class TVexarisDuplicator;

enum class TDuplicationFlag : std::uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TEnumSet<TDuplicationFlag, 2>;

using TOnVexarisDuplicate =
    std::function<void(TComponent* ASource, TComponent* AClone, TVexarisDuplicator* ADuplicator)>;

// A reference to set once the referenced source object has a clone.
struct TVexarisLateResolveEntry {
  TObject* Source = nullptr;         // the referenced source object
  std::string Field;                 // the field's name, for diagnostics
  std::function<void(TObject*)> Set; // points Ref's field at the clone of Source
  TObject* Ref = nullptr;            // the clone whose field is set
};

// The per-class copy tables.
class TDuplicationFields {
public:
  using TCopy = std::function<void(TComponent* AClone, TComponent* ASource, TVexarisDuplicator& ADuplicator)>;
  // Sub-components a class's constructor makes for itself (an owned timer, say): the source's
  // and the clone's of the same slot, so the source's is mapped onto the clone's own.
  using TSubComponent = std::function<TComponent*(TComponent* AObject)>;

  // Declares what class T (with registered base TParent, void for none) copies.
  template <class T, class TParent = void>
  static void Register(std::function<void(T* AClone, T* ASource, TVexarisDuplicator& ADuplicator)> ACopy,
                       std::vector<std::function<TComponent*(T*)>> ASubComponents = {});

  // Runs the copies of every registered class AClone is an instance of, bases first.
  static void CopyFields(TComponent* AClone, TComponent* ASource, TVexarisDuplicator& ADuplicator);
  // The (source, clone) pairs of the constructor-made sub-components of AClone's classes.
  static std::vector<std::pair<TComponent*, TComponent*>> SubComponents(TComponent* AClone, TComponent* ASource);

  // A new instance of the exact class of AObject owned by AOwner; nullptr when no class
  // registered here makes one.
  static TComponent* CreateLike(const TComponent* AObject, TComponent* AOwner);

private:
  struct TEntry {
    std::type_index Type = typeid(void);
    std::function<TComponent*(TComponent*)> Create;
    int Depth = 0;
    std::function<bool(const TComponent*)> IsInstance;
    TCopy Copy;
    std::vector<TSubComponent> Subs;
  };
  static void Add(TEntry AEntry, std::type_index AParent);
  static std::vector<TEntry>& Entries();
};

class TVexarisDuplicator : public TObject {
public:
  TVexarisDuplicator();
  ~TVexarisDuplicator() override;
  TVexarisDuplicator(const TVexarisDuplicator&) = delete;
  TVexarisDuplicator& operator=(const TVexarisDuplicator&) = delete;

  // Classes whose instances are shared, not copied (as class tests, see IsClass).
  std::vector<std::pair<std::type_index, std::function<bool(const TObject*)>>>& IgnoreClasses() {
    return FIgnoreClasses;
  }
  template <class T>
  void AddIgnoreClass() {
    if (!IgnoresType(typeid(T)))
      FIgnoreClasses.emplace_back(typeid(T), [](const TObject* O) { return dynamic_cast<const T*>(O) != nullptr; });
  }
  bool ClassIgnored(const TObject* AObject) const;

  const TOrderedDictionary<TObject*, TObject*>& ObjectMap() const { return FObjectMap; }
  const TOrderedDictionary<TComponent*, TComponent*>& ResolveParent() const { return FResolveParent; }
  const std::vector<TVexarisLateResolveEntry>& LateResolve() const { return FLateResolve; }
  const TOnVexarisDuplicate& OnDuplicate() const { return FOnDuplicate; }
  void SetOnDuplicate(TOnVexarisDuplicate AValue) { FOnDuplicate = std::move(AValue); }

  // The clone of ASource, nullptr when it has none yet (an ignored object maps to itself).
  TObject* CloneOf(TObject* ASource) const;
  // Raises EListError "Duplicates not allowed" for a source mapped before; then sets the
  // references waiting for ASource.
  void AddObjectMap(TObject* ASource, TObject* AClone);
  void AddLateResolve(TObject* ASource, const std::string& AField, std::function<void(TObject*)> ASet, TObject* AClone);
  void RunLateResolve();

  // Copies a reference field: the clone of ASourceValue when it has one (an ignored object is its
  // own clone), else the field is set once ASourceValue gets a clone and keeps what the clone's
  // constructor put there until then.
  template <class T>
  void CopyReference(TObject* AClone, const std::string& AField, T* ASourceValue, std::function<void(T*)> ASet) {
    if (!ASourceValue) {
      ASet(nullptr);
      return;
    }
    if (TObject* C = CloneOf(ASourceValue)) {
      ASet(dynamic_cast<T*>(C));
      return;
    }
    AddLateResolve(ASourceValue, AField, [ASet](TObject* C) { ASet(dynamic_cast<T*>(C)); }, AClone);
  }

  // Copies AObj and what it owns into AOwner; the top clone is returned without parent.
  TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags);

private:
  TComponent* RawDuplicate(TComponent* ASource, TComponent* AOwner);
  void DuplicateChildren(TComponent* ASource, TComponent* AClone);
  bool IgnoresType(std::type_index AType) const;

  std::vector<std::pair<std::type_index, std::function<bool(const TObject*)>>> FIgnoreClasses;
  TOrderedDictionary<TObject*, TObject*> FObjectMap;
  TOrderedDictionary<TComponent*, TComponent*> FResolveParent;
  std::vector<TVexarisLateResolveEntry> FLateResolve;
  TOnVexarisDuplicate FOnDuplicate;
};

// AComponent itself when its class is exactly T's, else the first such component depth first
// through the owned components; nullptr when none.
TComponent* FindComponentByExactClass(TComponent* AComponent, const std::type_info& AClass);

// Declares the copy tables of the platform classes and of the scene classes (done once, by the
// first duplicator).
void RegisterDuplicationFields();

// ----------------------------------------------------------------------------------------------

template <class T, class TParent>
void TDuplicationFields::Register(std::function<void(T*, T*, TVexarisDuplicator&)> ACopy,
                                  std::vector<std::function<TComponent*(T*)>> ASubComponents) {
  TEntry E;
  E.Type = typeid(T);
  E.IsInstance = [](const TComponent* C) { return dynamic_cast<const T*>(C) != nullptr; };
  if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, TComponent*>)
    E.Create = [](TComponent* AOwner) -> TComponent* { return new T(AOwner); };
  if (ACopy)
    E.Copy = [ACopy](TComponent* AClone, TComponent* ASource, TVexarisDuplicator& D) {
      ACopy(dynamic_cast<T*>(AClone), dynamic_cast<T*>(ASource), D);
    };
  for (auto& S : ASubComponents)
    E.Subs.push_back([S](TComponent* O) { return S(dynamic_cast<T*>(O)); });
  Add(std::move(E), typeid(TParent));
}

}  // namespace Vexaris
