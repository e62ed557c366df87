#pragma once
// Stands in for the run-time library's collections: a TCollection owns its items, each item
// knows its collection, its index and a stable ID. Deleting an item removes it from its
// collection; deleting the collection deletes the items.
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/Components.h"

namespace Vexaris {

class TCollection;

class TCollectionItem : public TPersistent {
public:
  // Adds itself to ACollection (when given).
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (nullptr: to none; the caller then owns it).
  void SetCollection(TCollection* AValue);
  int ID() const { return FID; }
  int Index() const;
  virtual void SetIndex(int AValue);
  std::string DisplayName() const { return GetDisplayName(); }
  void SetDisplayName(const std::string& AValue) { DoSetDisplayName(AValue); }
  std::string GetNamePath() const override;

protected:
  // The class name unless overridden.
  virtual std::string GetDisplayName() const;
  virtual void DoSetDisplayName(const std::string& AValue);
  // Tells the collection (unless it is updating) that this item or all items changed.
  void Changed(bool AAllItems);
  TPersistent* GetOwner() const override;

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

enum TCollectionNotification : std::uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
public:
  // Makes a new item of the collection's item class inside the given collection, and charges
  // its size to a form read running on the thread (ChargeFormRead).
  struct TItemClass {
    std::function<TCollectionItem*(TCollection*)> Make;
    std::size_t Size = sizeof(TCollectionItem);
    TItemClass() = default;
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<TCollectionItem*, F&, TCollection*>>>
    TItemClass(F AMake, std::size_t ASize = sizeof(TCollectionItem)) : Make(std::move(AMake)), Size(ASize) {}
    explicit operator bool() const { return bool(Make); }
    TCollectionItem* operator()(TCollection* ACollection) const {
      ChargeFormRead(Size);
      return Make(ACollection);
    }
  };
  template <class T>
  static TItemClass ItemClassOf() {
    return TItemClass([](TCollection* ACollection) -> TCollectionItem* { return new T(ACollection); }, sizeof(T));
  }

  explicit TCollection(TItemClass AItemClass);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // Virtual so that a collection guarded by a lock (read by a worker thread) also guards the items
  // streaming adds through the base.
  virtual TCollectionItem* Add();
  // Raises EListError "List index out of bounds (<i>)" outside 0..Count.
  TCollectionItem* Insert(int AIndex);
  void Delete(int AIndex);
  void Clear();
  int Count() const { return int(FItems.size()); }
  // Raises EListError "List index out of bounds (<i>)" for a bad index.
  TCollectionItem* Items(int AIndex) const;
  // Assigns AValue to the item at AIndex.
  void SetItem(int AIndex, const TCollectionItem* AValue);
  TCollectionItem* FindItemID(int AID) const;
  const TItemClass& ItemClass() const { return FItemClass; }
  // The persistent the collection belongs to (nullptr for a free collection).
  TPersistent* Owner() const { return GetOwner(); }
  int NextID() const { return FNextID; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Replaces the items by copies of a collection's items (each made with this collection's item
  // class and assigned from the source item).
  void Assign(const TPersistent* ASource) override;
  std::string GetNamePath() const override;

  // Typed access for collections of one item class.
  template <class T>
  T* ItemAs(int AIndex) const { return static_cast<T*>(Items(AIndex)); }

protected:
  // Called after a change when no update is pending; AItem nullptr means all items.
  virtual void Update(TCollectionItem* AItem);
  virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction);
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  void MoveItem(TCollectionItem* AItem, int ANewIndex);

  TItemClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
  // Where a new item goes while Insert runs; -1 appends.
  int FInsertIndex = -1;
};

class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemClass AItemClass)
      : TCollection(std::move(AItemClass)), FOwner(AOwner) {}
protected:
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace Vexaris
