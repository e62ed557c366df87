#pragma once
// The base of every object placed in the visual tree (2D controls, 3D controls, animations,
// behaviours). Two independent relations: the component owner (who deletes it, TComponent) and
// the parent (where it sits in the tree). Deleting a parent deletes its children; deleting a
// child takes it out of its parent's list first.
//
// Children are changed only through AddObject/InsertObject/RemoveObject (SetParent calls them);
// descendants react in the DoAddObject/DoInsertObject/DoRemoveObject hooks, calling the
// inherited hook to do the actual list change.
#include <string>
#include <vector>

#include "rtl/Components.h"

namespace Vexaris {

class TFmxObject;

// One change of a child list: Object came in at NewIndex (OldIndex -1), left from OldIndex
// (NewIndex -1), or moved from OldIndex to NewIndex.
struct TChildrenChange {
  TFmxObject* Object = nullptr;
  int OldIndex = -1;
  int NewIndex = -1;
};

class TFmxObject : public TComponent {
public:
  explicit TFmxObject(TComponent* AOwner);
  ~TFmxObject() override;

  TFmxObject* Parent() const { return FParent; }
  // Moves this object under AParent (appended last); nullptr takes it out of the tree.
  // Raises EInvalidOperation "Cannot make an object its own parent or descendant" for a cycle,
  // and EComponentError "A component cannot own itself or one of its owners (...)" where AParent
  // would be freed with this object through owners and parents (each would free the other).
  virtual void SetParent(TFmxObject* AParent);

  int ChildrenCount() const { return int(FChildren.size()); }
  // Raises EListError "List index out of bounds (<i>)" for a bad index.
  TFmxObject* Children(int AIndex) const;
  const std::vector<TFmxObject*>& ChildrenList() const { return FChildren; }
  // The position in the parent's list, -1 when there is no parent.
  int Index() const;
  void SetIndex(int AIndex);

  // A child that already has another parent leaves it first; adding an object already here,
  // nullptr or this object itself does nothing. Loops raise as SetParent says.
  void AddObject(TFmxObject* AObject);
  // AIndex is clamped into 0..ChildrenCount.
  void InsertObject(int AIndex, TFmxObject* AObject);
  void RemoveObject(TFmxObject* AObject);
  void RemoveObject(int AIndex);
  // Deletes every child, last first.
  void DeleteChildren();
  bool IsChild(const TFmxObject* AObject) const;

  // Free slots for the application's own data; TagObject is not owned.
  TObject* TagObject() const { return FTagObject; }
  void SetTagObject(TObject* AValue) { FTagObject = AValue; }
  float TagFloat() const { return FTagFloat; }
  void SetTagFloat(float AValue) { FTagFloat = AValue; }
  const std::string& TagString() const { return FTagString; }
  void SetTagString(const std::string& AValue) { FTagString = AValue; }

  // The style the object takes its look from; the animation timer steps "caret" animations
  // more slowly.
  const std::string& StyleName() const { return FStyleName; }
  void SetStyleName(const std::string& AValue) { FStyleName = AValue; }

  // False keeps the object out of form streaming (objects made at run time for a parent).
  bool Stored() const { return FStored; }
  void SetStored(bool AValue) { FStored = AValue; }

  TComponent* GetParentComponent() const override { return FParent; }

protected:
  // The list changes; the inherited hook does the change and must be called.
  virtual void DoAddObject(TFmxObject* AObject);
  virtual void DoInsertObject(int AIndex, TFmxObject* AObject);
  virtual void DoRemoveObject(TFmxObject* AObject);
  // Told on the child after its parent changed.
  virtual void ParentChanged() {}
  // Told on the parent after its list changed (add, insert, remove, reorder), with the one
  // change made, so a list that follows the children can follow it without a rebuild.
  virtual void ChangeChildren(const TChildrenChange& AChange) { (void)AChange; }

private:
  void InsertChild(int AIndex, TFmxObject* AObject);
  // Refuses placing AObject here when freeing it would free this object (CheckNoOwnerLoop).
  void LoopCheck(const TFmxObject* AObject) const;
  // AObject's position in the child list, -1 when it is not a child.
  int ChildIndex(const TFmxObject* AObject) const;

  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FChildren;
  TObject* FTagObject = nullptr;
  float FTagFloat = 0.0f;
  std::string FTagString;
  std::string FStyleName;
  bool FStored = true;
};

}  // namespace Vexaris
