/*
 * Runs the crafting side of an inventory: a manufacturer describes what is needed, what must be
 * held and what comes out, and a process carries out one run of it. The inventory picks a
 * manufacturer, whose Start verifies the offered items, adds a process and starts it. The process
 * verifies again, consumes the ingredients, counts down on a timer and finally collects the
 * products into the inventory. Handlers called on the way may change or free nearly everything, so
 * work runs inside a TInventoryCall, removed processes are buried instead of deleted, and Alive is
 * checked again after notifications.
 */
#include "game/Vexaris.Utils.Inventory.h"

// Manufacturers, their timed processes, and the inventory's manufacturing operations.
#include <algorithm>
#include <limits>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "ui/Timer.h"
#include "game/Vexaris.Utils.Inventory.Internal.h"

namespace Vexaris {

using Detail::Distinct;
using Detail::TInventoryCall;
using Detail::TTotals;

namespace {

// Serves both as the timer's interval and as the amount taken off the remaining time per tick. The
// two must stay equal for TimeNeeded to be measured in the timer's unit.
constexpr std::int32_t TickInterval = 100;

// Adds up the quantities per template id, so two entries of 2 and 3 for one template become a need
// of 5. Entries without a template are left out, and the 64-bit sums cannot overflow from adding a
// few 32-bit quantities.
TTotals IngredientTotals(const TVexarisInventoryIngredientList& AList) {
  TTotals LTotals;
  for (const auto& LEntry : AList)
    if (LEntry->Template()) LTotals[LEntry->Template()->Id()] += LEntry->Quantity();
  return LTotals;
}

}  // namespace

// --- Manufacturers -------------------------------------------------------------------------

TVexarisInventoryManufacturer::TVexarisInventoryManufacturer(TCollection* ACollection)
    : TVexarisInventoryCustomItem(ACollection) {}

TVexarisInventoryManufacturer::~TVexarisInventoryManufacturer() {
  // The processes go with their manufacturer, which they report to while they go. Each is taken
  // out first so the list stays sound while it notifies.
  while (!FProcesses.empty()) {
    std::unique_ptr<TVexarisInventoryManufacturingProcess> LProcess = std::move(FProcesses.back());
    FProcesses.pop_back();
    // The call holds its own share of the state, so the lock outlives the process it was copied
    // from. An unfinished process reports its abort during the reset below, with the lock held.
    TInventoryCall LCall(LProcess->FState);
    LProcess.reset();
  }
}

void TVexarisInventoryManufacturer::ClearProcesses() {
  // The manufacturer stays: its processes are destroyed once no call is on the stack any more.
  while (!FProcesses.empty()) {
    std::unique_ptr<TVexarisInventoryManufacturingProcess> LProcess = std::move(FProcesses.back());
    FProcesses.pop_back();
    // A buried process may live on for a while, and without this its timer could still tick
    // although it is no longer in the list.
    LProcess->StopTimer();
    // Copied first, because LProcess is given away in the Bury call and the state is needed there
    // and by the guard.
    const std::shared_ptr<Detail::TInventoryState> LState = LProcess->FState;
    TInventoryCall LCall(LState);
    TInventoryCall::Bury(LState.get(), std::move(LProcess));
  }
}

// The processes stay in the list; only their timers are silenced.
void TVexarisInventoryManufacturer::StopProcessTimers() {
  for (const auto& LProcess : FProcesses) LProcess->StopTimer();
}

// Like the other setters and list edits here, this holds the inventory's lock, so the list does
// not change under another call.
void TVexarisInventoryManufacturer::SetIngredients(const TVexarisInventoryIngredientList* AValue) {
  TInventoryCall LCall(Inventory());
  FIngredients.Assign(AValue);
}

void TVexarisInventoryManufacturer::SetDependency(const TVexarisInventoryDependencyList* AValue) {
  TInventoryCall LCall(Inventory());
  FDependency.Assign(AValue);
}

void TVexarisInventoryManufacturer::SetResultItems(const TVexarisInventoryResultItemList* AValue) {
  TInventoryCall LCall(Inventory());
  FResultItems.Assign(AValue);
}

void TVexarisInventoryManufacturer::RemoveProcess(TVexarisInventoryManufacturingProcess* AProcess) {
  auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == AProcess; });
  // An unknown process is ignored, which makes a second removal harmless: a completion handler may
  // abort and remove the process, and Tick then asks for its removal again.
  if (it == FProcesses.end()) return;
  std::unique_ptr<TVexarisInventoryManufacturingProcess> LProcess = std::move(*it);
  FProcesses.erase(it);
  // Called from the process's own tick or from a notification, the process is still running
  // code: it goes once the outermost call has returned.
  const std::shared_ptr<Detail::TInventoryState> LState = LProcess->FState;
  TInventoryCall LCall(LState);
  TInventoryCall::Bury(LState.get(), std::move(LProcess));
}

// Dependencies must be held but are not used up. Entries are tested one by one, so 2 and 3 of the
// same template are met by 3 held, unlike ingredients, which are added up. An empty list passes;
// an entry with a positive quantity fails without an inventory or a template.
bool TVexarisInventoryManufacturer::CheckDependency() const {
  TVexarisInventory* LInventory = Inventory();
  TInventoryCall LCall(LInventory);
  for (const auto& LEntry : FDependency) {
    std::int64_t LHeld = 0;
    if (LInventory && LEntry->Template())
      for (TVexarisInventoryCollectable* LItem : LInventory->FindCollectedItems(LEntry->Template()))
        LHeld += LItem->Quantity();
    if (LHeld < LEntry->Quantity()) return false;
  }
  return true;
}

// Tells whether the offered items cover the ingredients, without changing anything. For a need of
// 5, two stacks of 2 and 3 are enough, while a single stack of 4 is not. Offered items that are
// not ingredients do no harm.
bool TVexarisInventoryManufacturer::Verify(const TVexarisInventoryCollectableArray& AItemList) const {
  if (!CheckDependency()) return false;
  TVexarisInventory* LInventory = Inventory();
  TInventoryCall LCall(LInventory);
  const TTotals LNeeds = IngredientTotals(FIngredients);
  // A manufacturer without ingredients can never start, even when its dependencies are met.
  if (LNeeds.empty()) return false;
  // Only what this inventory holds counts, and each collectable once.
  TTotals LHave;
  for (TVexarisInventoryCollectable* LItem : Distinct(AItemList)) {
    // Membership is tested against the inventory's own collection, so an item that was already
    // consumed or belongs elsewhere adds nothing.
    if (!LItem->Template() || !LInventory || LItem->Collection() != LInventory->CollectedItems()) continue;
    LHave[LItem->Template()->Id()] += LItem->Quantity();
  }
  if (LHave.empty()) return false;
  for (const auto& [LId, LNeed] : LNeeds) {
    auto it = LHave.find(LId);
    if (it == LHave.end() || LNeed > it->second) return false;
  }
  return true;
}

void TVexarisInventoryManufacturer::AddIngredient(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  // An unknown id, or a manufacturer outside an inventory, gives a null template, which the
  // overload ignores.
  AddIngredient(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddIngredient(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TInventoryCall LCall(Inventory());
  // Zero and negative quantities are dropped silently, so entries added this way always ask for
  // something.
  if (ATemplate && AQuantity > 0) FIngredients.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  // Ids are resolved through the inventory's templates, so nothing can be removed by id once the
  // template or the inventory is no longer there; the overload below takes the template itself.
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveIngredient(LTemplate);
}

void TVexarisInventoryManufacturer::RemoveIngredient(const TVexarisInventoryItemTemplate* ATemplate) {
  TInventoryCall LCall(Inventory());
  FIngredients.RemoveTemplate(ATemplate);
}

void TVexarisInventoryManufacturer::AddDependency(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  AddDependency(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddDependency(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TInventoryCall LCall(Inventory());
  if (ATemplate && AQuantity > 0) FDependency.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveDependency(LTemplate);
}

void TVexarisInventoryManufacturer::RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate) {
  TInventoryCall LCall(Inventory());
  FDependency.RemoveTemplate(ATemplate);
}

void TVexarisInventoryManufacturer::AddResultItem(const std::string& ATemplateId, std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  AddResultItem(LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr, AQuantity);
}

void TVexarisInventoryManufacturer::AddResultItem(TVexarisInventoryItemTemplate* ATemplate, std::int32_t AQuantity) {
  TInventoryCall LCall(Inventory());
  if (ATemplate && AQuantity > 0) FResultItems.Add(ATemplate, AQuantity);
}

void TVexarisInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (auto* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr) RemoveResultItem(LTemplate);
}

void TVexarisInventoryManufacturer::RemoveResultItem(const TVexarisInventoryItemTemplate* ATemplate) {
  TInventoryCall LCall(Inventory());
  FResultItems.RemoveTemplate(ATemplate);
}

// With an empty list Verify refuses every offer, so no process starts until an ingredient has been
// added again.
void TVexarisInventoryManufacturer::ClearIngredients() {
  TInventoryCall LCall(Inventory());
  FIngredients.Clear();
}

void TVexarisInventoryManufacturer::ClearDependencies() {
  TInventoryCall LCall(Inventory());
  FDependency.Clear();
}

// Processes can still run without result items: they use up the ingredients and report completion,
// but produce nothing.
void TVexarisInventoryManufacturer::ClearResultItems() {
  TInventoryCall LCall(Inventory());
  FResultItems.Clear();
}

TVexarisInventoryCollectableArray TVexarisInventoryManufacturer::Produce() { return ProduceInto(Inventory()); }

// Collects the result items into AInventory and returns those that were really collected. The list
// can be shorter than the result list, or empty, when limits are reached or a handler interferes.
TVexarisInventoryCollectableArray TVexarisInventoryManufacturer::ProduceInto(TVexarisInventory* AInventory) {
  TVexarisInventoryCollectableArray LProducts;
  if (!AInventory) return LProducts;
  TInventoryCall LCall(AInventory);
  // A copy: the products' notifications may edit the result list.
  std::vector<std::pair<TVexarisInventoryItemTemplate*, std::int32_t>> LEntries;
  for (const auto& LEntry : FResultItems)
    if (LEntry->Template() && LEntry->Quantity() > 0) LEntries.emplace_back(LEntry->Template(), LEntry->Quantity());
  for (const auto& [LTemplate, LQuantity] : LEntries) {
    // Collecting runs handlers, and one of them may have freed the inventory; the products
    // gathered so far are still returned.
    if (!LCall.Alive()) break;
    // A template taken out of the inventory meanwhile produces nothing.
    if (LTemplate->Inventory() != AInventory) continue;
    // As much as fits under the template's limit; a product never passes it.
    const std::int64_t LCount = std::min<std::int64_t>(LQuantity, AInventory->CollectRoom(LTemplate));
    // With 5 to produce and room for 3, three are collected; with no room the entry is skipped and
    // the next one is tried.
    if (LCount <= 0) continue;
    TVexarisInventoryCollectState LState;
    TVexarisInventoryCollectable* LItem = AInventory->Collect(LTemplate, std::uint32_t(LCount), LState);
    if (LItem && LState == TVexarisInventoryCollectState::Collected) LProducts.push_back(LItem);
  }
  return LProducts;
}

TVexarisInventoryManufacturingProcess* TVexarisInventoryManufacturer::Start(
    const TVexarisInventoryCollectableArray& AItemList) {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return nullptr;
  TInventoryCall LCall(LInventory);
  // Tested before a process is created, so a refused offer leaves no entry in the list and calls
  // no handler.
  if (!Verify(AItemList)) return nullptr;
  FProcesses.push_back(std::make_unique<TVexarisInventoryManufacturingProcess>(this, FKind));
  // The list holds pointers to the processes, so this address stays valid when a handler starts
  // another process and the list grows.
  TVexarisInventoryManufacturingProcess* LProcess = FProcesses.back().get();
  if (const TOnInventoryAddManufacturing LHandler = LInventory->OnAddManufacturing()) LHandler(LInventory, LProcess);
  // The handler above runs before anything is consumed and may have removed the process. It is
  // then buried but still alive until this call returns, so it can be called here.
  if (LCall.Alive()) LProcess->Start(AItemList);
  // A handler may have freed the inventory or removed the process: it is gone once this returns.
  const bool LKept = LCall.Alive() && std::any_of(FProcesses.begin(), FProcesses.end(),
                                                  [&](const auto& AProcess) { return AProcess.get() == LProcess; });
  return LKept ? LProcess : nullptr;
}

// Gives a text such as "Forge: Iron(2) + Coal(1) => (Sword(1))". An entry without a template shows
// only its quantity. Dependencies are not part of it.
std::string TVexarisInventoryManufacturer::GetDescriptionString() const {
  TInventoryCall LCall(Inventory());
  auto LJoin = [](const TVexarisInventoryCustomIngredientList& AList) {
    std::string LText;
    for (const auto& LEntry : AList) {
      if (!LText.empty()) LText += " + ";
      LText += (LEntry->Template() ? LEntry->Template()->Id() : std::string()) + "(" + IntToStr(LEntry->Quantity()) + ")";
    }
    return LText;
  };
  return Id() + ": " + LJoin(FIngredients) + " => (" + LJoin(FResultItems) + ")";
}

void TVexarisInventoryManufacturer::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryManufacturer*>(ASource);
  // Only an object of exactly the same class is copied; a derived or unrelated source goes to the
  // base implementation.
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  FIngredients.Assign(&LSource->FIngredients);
  FDependency.Assign(&LSource->FDependency);
  FResultItems.Assign(&LSource->FResultItems);
  FKind = LSource->FKind;
  FTimeNeeded = LSource->FTimeNeeded;
  // Processes are not copied, and those of the old recipe are dropped. This comes before the
  // handlers are replaced, so when no outer call delays the destruction, their aborts reach the
  // old handler.
  ClearProcesses();
  FOnNotify = LSource->FOnNotify;
  FOnProduced = LSource->FOnProduced;
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- Manufacturing processes ---------------------------------------------------------------

TVexarisInventoryManufacturingProcess::TVexarisInventoryManufacturingProcess(
    TVexarisInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer),
      FInventory(AManufacturer->Inventory()),
      FKind(AKind),
      FState(TInventoryCall::StateOf(FInventory)),
      FCollectables(std::make_unique<TVexarisInventoryCollectablesCollection>(
          FInventory, TCollection::ItemClassOf<TVexarisInventoryCollectable>())) {}

TVexarisInventoryManufacturingProcess::~TVexarisInventoryManufacturingProcess() {
  // A process that completed or was aborted already said so. A handler's error cannot leave a
  // destructor: it is logged.
  if (!FFinished && !FAborted) RunCleanupAfterError([this] { Abort(false); });
  StopTimer();
  // The collectables that Consume moved here go with the process.
  FCollectables.reset();
}

// FManufacturingProgress holds the time that remains, so the elapsed time is the difference: 1000
// needed with 700 left gives 300. Before a start and after completion or abort the result is 0.
std::int32_t TVexarisInventoryManufacturingProcess::Progress() const {
  TInventoryCall LCall(FState);
  if (FManufacturingProgress <= 0) return 0;
  return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

// A paused process does not count as running, since pausing disables the timer.
bool TVexarisInventoryManufacturingProcess::IsRunning() const {
  return FManufacturingTimer && FManufacturingTimer->Enabled();
}

void TVexarisInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
  // A copy: the handler may replace it while it runs.
  if (const TOnManufacturingNotify LHandler = FManufacturer->OnNotify()) LHandler(FManufacturer, this, AType);
}

void TVexarisInventoryManufacturingProcess::StopTimer() {
  // The timer is only disabled here; it goes with the process, never inside its own tick.
  if (FManufacturingTimer) {
    FManufacturingTimer->SetEnabled(false);
    // The handler captures this process, so it is dropped as well; Start sets it again for a new
    // run.
    FManufacturingTimer->SetOnTimer(nullptr);
  }
}

void TVexarisInventoryManufacturingProcess::Start(const TVexarisInventoryCollectableArray& AItemList) {
  TInventoryCall LCall(FState);
  if (!LCall.Alive() || IsRunning()) return;
  // Checked again although the manufacturer did so, because the handler called in between may have
  // changed the inventory.
  if (!FManufacturer->Verify(AItemList)) return;
  // Resetting both flags allows a process that has ended to be started once more.
  FFinished = false;
  FAborted = false;
  // Without a needed time everything happens inside this call: no timer is created and no
  // mntStarted is sent, only what Complete reports.
  if (FManufacturer->TimeNeeded() <= 0) {
    Consume(AItemList);
    if (LCall.Alive() && !FAborted) Complete();
    return;
  }
  FManufacturingProgress = FManufacturer->TimeNeeded();
  if (!FManufacturingTimer) {
    FManufacturingTimer = std::make_unique<TTimer>(nullptr);
    // The timer stays off until the ingredients have been consumed, so no tick can fall into the
    // middle of Consume.
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer->SetInterval(TickInterval);
  }
  FManufacturingTimer->SetOnTimer([this](TObject*) { Tick(); });
  Consume(AItemList);
  // A consumption handler may have freed the inventory, or aborted the process.
  if (!LCall.Alive() || FAborted) return;
  FManufacturingTimer->SetEnabled(true);
  Notify(TManufacturingNotificationType::mntStarted);
}

// Takes the needed amounts from the offered items in their order. With a need of 5 and stacks of 3
// and 4, the first goes whole and leaves a need of 2, and the second is cut down to 2. Items
// offered beyond the need are not touched.
void TVexarisInventoryManufacturingProcess::Consume(const TVexarisInventoryCollectableArray& AItemList) {
  TTotals LNeeds = IngredientTotals(FManufacturer->Ingredients());
  for (TVexarisInventoryCollectable* LItem : Distinct(AItemList)) {
    // Everything a handler takes out stays alive until the outermost call returns; only the
    // inventory itself may be gone.
    if (!FState->Alive) return;
    if (!LItem->Template() || LItem->Collection() != FInventory->CollectedItems()) continue;
    auto it = LNeeds.find(LItem->Template()->Id());
    if (it == LNeeds.end() || it->second <= 0) continue;
    // Quantities are what Verify counted, so they are what is consumed.
    const std::int64_t LHave = LItem->Quantity();
    // A larger stack stays in the inventory with the rest and is reported as cnExtracted. A stack
    // that is used up, also one of exactly the needed size, is reported as cnRemoved.
    if (it->second < LHave) {
      LItem->SetQuantity(std::int32_t(LHave - it->second));
      it->second = 0;
      FInventory->NotifyItem(LItem, TListNotification::cnExtracted);
    } else {
      it->second -= LHave;
      FInventory->NotifyItem(LItem, TListNotification::cnRemoved);
      // The handler may have moved the item or freed the inventory, so both are tested again
      // before the process takes the item over.
      if (FState->Alive && LItem->Collection() == FInventory->CollectedItems()) LItem->SetCollection(FCollectables.get());
    }
  }
}

void TVexarisInventoryManufacturingProcess::Tick() {
  // A handler that lets timers run, for example by opening a dialog, could bring in another tick
  // before this one has ended.
  if (FIsInTimer) return;
  TInventoryCall LCall(FState);
  bool LFinished = false;
  FIsInTimer = true;
  TryFinally(
      [&] {
        // The end is noticed on the tick after the time has run out. With 250 needed, three ticks
        // leave 150, 50 and -50, and the fourth completes; with 200 it is the third.
        if (FManufacturingProgress <= 0) {
          Complete();
          // Set only after Complete has returned, so an error thrown by a handler skips the
          // removal below.
          LFinished = true;
        } else {
          Notify(TManufacturingNotificationType::mntProcessing);
        }
        FManufacturingProgress -= TickInterval;
      },
      [&] { FIsInTimer = false; });
  // The process goes once this tick's call has returned.
  if (LFinished) FManufacturer->RemoveProcess(this);
}

// Switches between paused and running. The remaining time is left alone, so the countdown goes on
// where it stopped. A process that has no timer yet, or that has ended, is ignored.
void TVexarisInventoryManufacturingProcess::Pause() {
  TInventoryCall LCall(FState);
  if (!FManufacturingTimer || FFinished || FAborted) return;
  const bool LResume = !FManufacturingTimer->Enabled();
  FManufacturingTimer->SetEnabled(LResume);
  // Resuming is reported as mntStarted, the same as a first start, so a handler that counts starts
  // will see both.
  Notify(LResume ? TManufacturingNotificationType::mntStarted : TManufacturingNotificationType::mntPaused);
}

// Ends the process without products, and the consumed ingredients are not put back into the
// inventory. The destructor passes false, because by then the process has already left its
// manufacturer's list.
void TVexarisInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
  TInventoryCall LCall(FState);
  StopTimer();
  FManufacturingProgress = 0;
  // Set before the notification, so Start can see that a consumption handler aborted it, and the
  // destructor does not report the abort a second time.
  FAborted = true;
  Notify(TManufacturingNotificationType::mntAborted);
  if (ADestroyOnFinish) FManufacturer->RemoveProcess(this);
}

void TVexarisInventoryManufacturingProcess::Complete() {
  TInventoryCall LCall(FState);
  // Stopped before any handler runs, so no further tick can complete the process twice.
  StopTimer();
  FManufacturingProgress = 0;
  // Set before producing: if a handler throws, the destructor will not report a finished process
  // as aborted.
  FFinished = true;
  // Into the inventory the process was started in, also when its manufacturer has been taken
  // out of it since; nothing when that inventory is gone.
  const TVexarisInventoryCollectableArray LProducts =
      LCall.Alive() ? FManufacturer->ProduceInto(FInventory) : TVexarisInventoryCollectableArray();
  // By now the products are already in the inventory. The completion is announced first, then
  // OnProduced is called once per product.
  Notify(TManufacturingNotificationType::mntCompleted);
  for (TVexarisInventoryCollectable* LItem : LProducts) {
    // The handler is fetched anew for each product, so one that replaces itself takes effect from
    // the next product on.
    if (const TOnManufacturingProduced LHandler = FManufacturer->OnProduced()) LHandler(FManufacturer, this, LItem);
  }
}

// --- Manufacturing -------------------------------------------------------------------------

TVexarisInventoryManufacturer* TVexarisInventory::GetSuitableManufacturer(
    const TVexarisInventoryCollectableArray& AItemList) const {
  TInventoryCall LCall(this);
  // The first match in collection order wins, so the order of the manufacturers decides between
  // several that suit the same items.
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    if (LMan->Enabled() && LMan->Verify(AItemList)) return LMan;
  }
  return nullptr;
}

// Gives all enabled manufacturers that accept the items, in collection order, so a caller can
// offer a choice. Nothing is started or reserved, and each is judged as if it had the items to
// itself.
std::vector<TVexarisInventoryManufacturer*> TVexarisInventory::GetSuitableManufacturers(
    const TVexarisInventoryCollectableArray& AItemList) const {
  TInventoryCall LCall(this);
  std::vector<TVexarisInventoryManufacturer*> LResult;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    if (LMan->Enabled() && LMan->Verify(AItemList)) LResult.push_back(LMan);
  }
  return LResult;
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Manufacture(
    const TVexarisInventoryCollectableArray& AItemList) {
  TVexarisInventoryManufacturer* LMan = GetSuitableManufacturer(AItemList);
  return LMan ? DoManufacture(LMan, AItemList) : nullptr;
}

// For a manufacturer chosen by the caller. Being enabled is tested here because Start does not
// look at it; whether the items suffice is left to Start, which returns null if they do not.
TVexarisInventoryManufacturingProcess* TVexarisInventory::Manufacture(
    TVexarisInventoryManufacturer* AManufacturer, const TVexarisInventoryCollectableArray& AItemList) {
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled()) return nullptr;
  return AManufacturer->Start(AItemList);
}

// Leaves out the test for being enabled, which GetSuitableManufacturer has already made for its
// caller.
TVexarisInventoryManufacturingProcess* TVexarisInventory::DoManufacture(
    TVexarisInventoryManufacturer* AManufacturer, const TVexarisInventoryCollectableArray& AItemList) {
  if (!AManufacturer || AItemList.empty()) return nullptr;
  return AManufacturer->Start(AItemList);
}

// Treats an upgrade or downgrade as ordinary manufacturing, with one unit of the item as
// ingredient and one of the target template as result. From a stack of 3, one unit is converted
// and 2 stay behind.
TVexarisInventoryManufacturingProcess* TVexarisInventory::Convert(TVexarisInventoryCollectable* AItem, bool AUpgrade) {
  if (!AItem || !(AUpgrade ? AItem->IsUpgradable() : AItem->IsDowngradable())) return nullptr;
  TInventoryCall LCall(this);
  TVexarisInventoryItemTemplate* LTemplate = AItem->Template();
  // The id ties the manufacturer to the template and the direction, as in "Sword-Upgrade". It is
  // created on first use and found under that id afterwards, so a manufacturer prepared under the
  // same id is used as it stands.
  const std::string LId = LTemplate->Id() + (AUpgrade ? "-Upgrade" : "-Downgrade");
  TVexarisInventoryManufacturer* LMan = FindManufacturer(LId);
  if (!LMan) {
    LMan = AddManufacturer(LId);
    LMan->SetKind(AUpgrade ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
    LMan->AddIngredient(LTemplate, 1);
    LMan->AddResultItem(AUpgrade ? LTemplate->UpgradeItem() : LTemplate->DowngradeItem(), 1);
  }
  // Start verifies as usual, so the result is null when the item is not held by this inventory.
  return LMan->Start({AItem});
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Upgrade(TVexarisInventoryCollectable* AItem) {
  return Convert(AItem, true);
}

TVexarisInventoryManufacturingProcess* TVexarisInventory::Downgrade(TVexarisInventoryCollectable* AItem) {
  return Convert(AItem, false);
}


}  // namespace Vexaris
