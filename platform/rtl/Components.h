#pragma once
// Stands in for the run-time library's persistent objects and components.
//
// Ownership: a component created with an owner is deleted by that owner; deleting a component
// removes it from its owner first. Whoever asked with FreeNotification is told (Notification
// with opRemove) before a component goes away, so it can drop its pointer.
// A derived class whose destructor needs the destroying state set early calls Destroying().
//
// What an owner is told it passes on to the owned components that can hear it: those whose class
// overrides Notification and those that own components (they pass it on), unless they say
// (HearsOwner) they have nothing to do with it for now. The others would do nothing with it, so an
// owner of many plain components is not slowed by telling each of them. A component that leaves
// its owner is announced also to the components linked to it (FreeNotification) among the owner's
// that did not hear it, so they drop what they hold of it without hearing every sibling come and
// go. What the leaving component owns is not told (it leaves with it).
//
// A link counts holds: each FreeNotification call is one hold, counted for the ordered pair it
// was made with (this component, AComponent), and RemoveFreeNotification made the same way takes
// one back. The link lives while any hold is left either way, wherever either side has moved
// meanwhile, so two components that hold each other (two cameras aiming at each other) are still
// told when either is freed after the other let go. When one is freed every linked component is
// told; a holder that lets go leaves no link behind to walk later.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"

namespace Vexaris {

class TFiler;

// ---- what a read of form text makes (ui/FormStreaming.h) -----------------------------------------

// The read of form text running on a thread; what the objects it makes take is charged to it.
class IFormReadCharge {
public:
  // Raises EReadError "Form text too large ..." beyond the read's bound.
  virtual void ChargeRead(std::uint64_t ABytes) = 0;

protected:
  ~IFormReadCharge() = default;
};

// Charges ABytes that an object is about to take (its constructor or a setter) to the form read
// running on the calling thread; nothing when none runs. Raises EReadError "Form text too large
// ..." beyond the read's bound. A class charges what it takes beyond its own size (the read
// charges that) and says so in FormReadCharge, so the writer refuses what a read would refuse.
void ChargeFormRead(std::uint64_t ABytes);
// What an allocator adds to each block it hands out (glibc's: a header of 8 bytes, the size rounded
// up to 16, 32 bytes at least): a class that charges the blocks it makes charges each its size and
// this, so the charge bounds the heap they take in every build, not only the sanitizers' count of
// the sizes asked for.
constexpr std::uint64_t FormBlockOverhead = 32;
// Makes AReading the calling thread's running read and returns the one it replaces (reads nest).
IFormReadCharge* SetRunningFormRead(IFormReadCharge* AReading);
// While it lives, nothing made on the calling thread is charged to the running read: for what a
// class declares in its FormReadCharge once though it makes it again on every change.
class TFormReadUncharged {
public:
  TFormReadUncharged() : FOuter(SetRunningFormRead(nullptr)) {}
  ~TFormReadUncharged() { SetRunningFormRead(FOuter); }
  TFormReadUncharged(const TFormReadUncharged&) = delete;
  TFormReadUncharged& operator=(const TFormReadUncharged&) = delete;

private:
  IFormReadCharge* FOuter;
};

class TPersistent : public TObject {
public:
  // Copies ASource into this object; raises EConvertError "Cannot assign a <src> to a <dst>"
  // when neither side knows the other.
  virtual void Assign(const TPersistent* ASource);
  virtual std::string GetNamePath() const;

  // Declares the streamed properties that are not published ones (ui/FormStreaming.h): called
  // by the writer to store them and by the reader for a name no published property has.
  virtual void DefineProperties(TFiler& AFiler) { (void)AFiler; }
  // What making this object and setting its stored properties charges to a form read
  // (ChargeFormRead) beyond its class's size.
  virtual std::uint64_t FormReadCharge() const { return 0; }

protected:
  virtual void AssignTo(TPersistent* ADest) const;
  virtual TPersistent* GetOwner() const { return nullptr; }
  [[noreturn]] void AssignError(const TPersistent* ASource) const;
};

enum TOperation : std::uint8_t { opInsert, opRemove };

enum TComponentStateItem : std::uint8_t {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
  csFreeNotification, csInline, csDesignInstance
};
using TComponentState = TEnumSet<TComponentStateItem, 11>;

class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return int(FComponents.size()); }
  // Raises EListError "List index out of bounds (<i>)" for a bad index.
  TComponent* Components(int AIndex) const;
  int ComponentIndex() const;
  void SetComponentIndex(int AIndex);
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& AName) const;

  const std::string& Name() const { return FName; }
  // Raises EComponentError "'<name>' is not a valid component name" for a name that is not an
  // identifier, and "A component named <name> already exists" for a name a sibling carries.
  virtual void SetName(const std::string& ANewName);
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t ATag) { FTag = ATag; }

  TComponentState ComponentState() const { return FComponentState; }
  // Marks this component and everything it owns as being designed (or not).
  void SetDesigning(bool AValue, bool ASetChildren = true);
  // Brackets reading a component and what it owns: sets csLoading and csReading, and at the end
  // calls Loaded on each (which clears csLoading).
  void BeginLoading();
  void EndLoading();

  // Raises EComponentError when AComponent is this component or one of its owners or parents.
  void InsertComponent(TComponent* AComponent);
  // Raises EComponentError "A component cannot own itself or one of its owners (...)" when
  // freeing AComponent would free AHolder (through owners and parents): making AHolder own AComponent
  // or be its parent would then free them twice.
  static void CheckNoOwnerLoop(const TComponent* AHolder, const TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first.
  void DestroyComponents();
  // Sets csDestroying here and in everything owned.
  void Destroying();

  // Records one hold between this component and AComponent (the usual call is
  // Target->FreeNotification(Holder)): while a hold is left either way, each is told
  // (Notification opRemove) when the other is freed.
  void FreeNotification(TComponent* AComponent);
  // Takes back one hold recorded by the same call with FreeNotification; none left, nothing.
  void RemoveFreeNotification(TComponent* AComponent);

  std::string GetNamePath() const override { return FName; }
  // The component this one is placed in (a control's parent), nullptr when none.
  virtual TComponent* GetParentComponent() const { return nullptr; }
  // A component its owner makes and frees as a part of itself (its timer, its own material):
  // never written as an object of the form; the owner makes it again when it is read.
  bool IsSubComponent() const { return FSubComponent; }
  void SetSubComponent(bool AValue) { FSubComponent = AValue; }

protected:
  // Told about components inserted into or removed from the owner, and about freed components
  // that asked for it. The base passes it on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  virtual void Loaded();
  virtual void ValidateRename(TComponent* AComponent, const std::string& ACurName,
                              const std::string& ANewName);
  TPersistent* GetOwner() const override { return FOwner; }
  // Tells everyone who asked that this component goes. The destructor does it; a destructor
  // that frees what those components may still use calls it first.
  void SendFreeNotifications();
  // A class whose Notification at times has nothing to do answers false while it has none; its
  // owner then stops telling it (after its current broadcast). It calls HearOwner as soon as it
  // has something to do again, and MayStopHearingOwner when it may have nothing left.
  virtual bool HearsOwner() const { return true; }
  void HearOwner() { Listen(); }
  // For a Notification opRemove of AComponent: when AField (held with AField->FreeNotification(this))
  // points at it, the hold is let go and the field cleared, so a target that only moved away
  // leaves no link behind. True when it did.
  template <class T>
  bool LetGo(T*& AField, const TComponent* AComponent) {
    if (!AField || static_cast<const TComponent*>(AField) != AComponent) return false;
    AField->RemoveFreeNotification(this);
    AField = nullptr;
    return true;
  }
  void MayStopHearingOwner();

private:
  friend class TReader;  // sets csLoading on what it creates and calls Loaded after the read
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  // AComponent's position in FComponents or FListeners of its owner, -1 when it is not there.
  static std::ptrdiff_t OwnedAt(const std::vector<TComponent*>& AList, const TComponent* AComponent);
  // This side's entry of the link with AComponent, -1 when there is none.
  std::ptrdiff_t FindLink(const TComponent* AComponent) const;
  // Drops the link to AComponent on this side only, whatever it holds.
  void RemoveNotification(TComponent* AComponent);
  // Drops the link between this and AComponent on both sides, whatever either holds.
  void Unlink(TComponent* AComponent);
  void TellLinkedWithin(TComponent* AComponent);
  void SetLoadingState(bool AStart);
  void IndexName(TComponent* AComponent);
  void UnindexName(TComponent* AComponent);
  // Whether this component must hear what its owner is told (see the top of the file).
  enum class TListening : std::uint8_t { Unknown, Always, Never };
  // From now on this component hears what its owner is told.
  void Listen();
  // This component and its owners above it are decided again when their owners next settle.
  void Undecide();
  // Back into the owner's FListeners (it was Never).
  void RejoinOwnersList();
  // Decides for the owned components not yet known; AInserted (an insertion being announced:
  // it may still be under construction, its class not final yet) stays undecided.
  void SettleListeners(const TComponent* AInserted);
  // FListeners again from FComponents, in its order (after a reorder).
  void RebuildListeners();

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  // Owned components by folded name, made once an owner holds many, so that name checks on
  // insert and rename cost the same for the ten-thousandth component as for the first.
  struct TNameIndex;
  std::unique_ptr<TNameIndex> FNameIndex;
  // The owned components that hear what this one is told (not Never), in the order of
  // FComponents; FOrder numbers them in that order. FUnknown counts those not yet decided.
  std::vector<TComponent*> FListeners;
  std::size_t FUnknown = 0;
  std::uint64_t FNextOrder = 0;
  std::uint64_t FOrder = 0;
  TListening FListening = TListening::Unknown;
  // Broadcasts of this owner running (a handler may cause another): the list is only thinned
  // outside them, so no walk over it skips an entry.
  int FBroadcasts = 0;
  // Counts components put back into FListeners (not at its end), so a running walk finds its place.
  std::uint64_t FListenersMoved = 0;
  // One entry per linked component, mirrored on its side: Holds counts this side's
  // FreeNotification calls with it (its entry counts its own).
  struct THold {
    TComponent* Other;
    std::uint32_t Holds;
    friend bool operator==(const THold& AHold, const TComponent* AComponent) { return AHold.Other == AComponent; }
  };
  std::vector<THold> FFreeNotifies;
  std::string FName;
  std::intptr_t FTag = 0;
  TComponentState FComponentState;
  bool FSubComponent = false;
};

using TComponentClass = TComponent* (*)(TComponent* AOwner);

// Tells whether a component was freed while it was watched: code that calls a handler which may
// free the component (its own or its owner's) checks Freed before it touches the component again.
class TComponentWatch : public TComponent {
public:
  explicit TComponentWatch(TComponent* AWatched);
  ~TComponentWatch() override;
  bool Freed() const { return FWatched == nullptr; }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TComponent* FWatched;
};

// Global components (the application's forms and data modules) by name. The UI layer registers
// its lookup; FindGlobalComponent asks each registered lookup and answers nullptr when none
// knows the name.
using TFindGlobalComponent = std::function<TComponent*(const std::string& AName)>;
// Returns an id for UnRegisterFindGlobalComponentProc.
int RegisterFindGlobalComponentProc(TFindGlobalComponent AProc);
void UnRegisterFindGlobalComponentProc(int AId);
TComponent* FindGlobalComponent(const std::string& AName);
// Set while objects are cloned: when assigned, it alone decides whether a name is free.
extern std::function<bool(const std::string& AName)> IsUniqueGlobalComponentNameProc;

// True for a non-empty ASCII identifier: a letter or "_" first, then letters, digits and "_".
bool IsValidIdent(const std::string& AIdent);

}  // namespace Vexaris
