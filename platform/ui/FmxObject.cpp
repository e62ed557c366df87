#include "ui/FmxObject.h"

#include <algorithm>

#include "rtl/ListSearch.h"

namespace Vexaris {

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject() {
  Destroying();
  DeleteChildren();
  // A derived class that must react to leaving its parent as itself calls SetParent(nullptr)
  // in its own destructor; here only the list entry goes.
  if (FParent) FParent->RemoveObject(this);
}

void TFmxObject::SetParent(TFmxObject* AParent) {
  if (AParent == FParent) return;
  if (AParent) AParent->AddObject(this);
  else FParent->RemoveObject(this);
}

TFmxObject* TFmxObject::Children(int AIndex) const {
  if (AIndex < 0 || AIndex >= ChildrenCount()) ListIndexError(AIndex);
  return FChildren[std::size_t(AIndex)];
}

int TFmxObject::Index() const {
  if (!FParent) return -1;
  return FParent->ChildIndex(this);
}

int TFmxObject::ChildIndex(const TFmxObject* AObject) const { return int(FindFromBothEnds(FChildren, AObject)); }

void TFmxObject::SetIndex(int AIndex) {
  if (!FParent) return;
  auto& L = FParent->FChildren;
  const int LOld = Index();
  const int LNew = std::clamp(AIndex, 0, int(L.size()) - 1);
  if (LOld == LNew) return;
  L.erase(L.begin() + LOld);
  L.insert(L.begin() + LNew, this);
  FParent->ChangeChildren({this, LOld, LNew});
}

bool TFmxObject::IsChild(const TFmxObject* AObject) const {
  return AObject && AObject->FParent == this;
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject) {
  if (!AObject || AObject == this) return;
  if (AObject->FParent == this) {
    AObject->SetIndex(AIndex);
    return;
  }
  for (const TFmxObject* P = this; P; P = P->FParent)
    if (P == AObject) throw EInvalidOperation("Cannot make an object its own parent or descendant");
  LoopCheck(AObject);
  if (AObject->FParent) AObject->FParent->RemoveObject(AObject);
  DoInsertObject(std::clamp(AIndex, 0, ChildrenCount()), AObject);
}

void TFmxObject::LoopCheck(const TFmxObject* AObject) const {
  // One that owns nothing and has no children frees only itself (not this one): nothing to walk.
  if (AObject->ComponentCount() > 0 || !AObject->FChildren.empty()) CheckNoOwnerLoop(this, AObject);
}

void TFmxObject::AddObject(TFmxObject* AObject) {
  if (!AObject || AObject == this || AObject->FParent == this) return;
  for (const TFmxObject* P = this; P; P = P->FParent)
    if (P == AObject) throw EInvalidOperation("Cannot make an object its own parent or descendant");
  LoopCheck(AObject);
  if (AObject->FParent) AObject->FParent->RemoveObject(AObject);
  DoAddObject(AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
  if (AObject && AObject->FParent == this) DoRemoveObject(AObject);
}

void TFmxObject::RemoveObject(int AIndex) { RemoveObject(Children(AIndex)); }

// Not through DoInsertObject: a class overriding both hooks would react twice.
void TFmxObject::DoAddObject(TFmxObject* AObject) { InsertChild(ChildrenCount(), AObject); }

void TFmxObject::DoInsertObject(int AIndex, TFmxObject* AObject) { InsertChild(AIndex, AObject); }

void TFmxObject::InsertChild(int AIndex, TFmxObject* AObject) {
  AIndex = std::clamp(AIndex, 0, ChildrenCount());
  FChildren.insert(FChildren.begin() + AIndex, AObject);
  AObject->FParent = this;
  AObject->ParentChanged();
  ChangeChildren({AObject, -1, AIndex});
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject) {
  const int LIndex = ChildIndex(AObject);
  if (LIndex < 0) return;
  FChildren.erase(FChildren.begin() + LIndex);
  AObject->FParent = nullptr;
  AObject->ParentChanged();
  ChangeChildren({AObject, LIndex, -1});
}

void TFmxObject::DeleteChildren() {
  // Each child takes itself out of the list as it goes, so the list is re-read every time.
  while (!FChildren.empty()) {
    TFmxObject* LChild = FChildren.back();
    delete LChild;
    // A child whose removal was swallowed by an override must not be deleted twice.
    if (!FChildren.empty() && FChildren.back() == LChild) FChildren.pop_back();
  }
}

}  // namespace Vexaris
