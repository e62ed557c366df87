// The input controller's published properties: how a form stores a controller, its hot keys
// and its sequences.
#include <mutex>
#include <utility>

#include "input/Vexaris.Controller.Input.h"
#include "rtl/Reflection.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

void RegisterVexarisControllerInputProperties() {
  static std::once_flag Once;
  // Repeated calls register nothing twice, and a concurrent caller waits until the first
  // registration has finished.
  std::call_once(Once, [] {
    // Enabled has no default: it is always written. The input controller applies it when its
    // read ends, after Supported has replaced the handlers.
    TReflection::RegisterClass<TVexarisController>().Published("Enabled", &TVexarisController::SetEnabled,
                                                               &TVexarisController::Enabled);
    // Naming TVexarisController as the parent lets the input controller take over the Enabled
    // property registered above. HotKeys and Sequences are published with a getter only, so a form
    // can fill these collections but not replace them.
    TReflection::RegisterClass<TVexarisInputController, TVexarisController>()
        .Published("Supported", &TVexarisInputController::SetSupported, &TVexarisInputController::Supported)
        .PublishedObject<TVexarisInputController>("HotKeys", [](TVexarisInputController& C) { return C.HotKeys(); })
        .PublishedObject<TVexarisInputController>("Sequences", [](TVexarisInputController& C) { return C.Sequences(); })
        .Published("OnMouseDown", &TVexarisInputController::SetOnMouseDown, &TVexarisInputController::OnMouseDown)
        .Published("OnMouseUp", &TVexarisInputController::SetOnMouseUp, &TVexarisInputController::OnMouseUp)
        .Published("OnMouseDblClick", &TVexarisInputController::SetOnMouseDblClick,
                   &TVexarisInputController::OnMouseDblClick)
        .Published("OnMouseMove", &TVexarisInputController::SetOnMouseMove, &TVexarisInputController::OnMouseMove)
        .Published("OnMouseWheel", &TVexarisInputController::SetOnMouseWheel, &TVexarisInputController::OnMouseWheel)
        .Published("OnKeyDown", &TVexarisInputController::SetOnKeyDown, &TVexarisInputController::OnKeyDown)
        .Published("OnKeyUp", &TVexarisInputController::SetOnKeyUp, &TVexarisInputController::OnKeyUp)
        .Published("OnGamePadConnect", &TVexarisInputController::SetOnGamePadConnect,
                   &TVexarisInputController::OnGamePadConnect)
        .Published("OnGamePadDisconnect", &TVexarisInputController::SetOnGamePadDisconnect,
                   &TVexarisInputController::OnGamePadDisconnect)
        .Published("OnGamePadButtonDown", &TVexarisInputController::SetOnGamePadButtonDown,
                   &TVexarisInputController::OnGamePadButtonDown)
        .Published("OnGamePadButtonUp", &TVexarisInputController::SetOnGamePadButtonUp,
                   &TVexarisInputController::OnGamePadButtonUp)
        .Published("OnGamePadTrigger", &TVexarisInputController::SetOnGamePadTrigger,
                   &TVexarisInputController::OnGamePadTrigger)
        .Published("OnGamePadFeedback", &TVexarisInputController::SetOnGamePadFeedback,
                   &TVexarisInputController::OnGamePadFeedback);

    TReflection::RegisterClass<TVexarisHotKeyInputItem>()
        .PublishedBy<TVexarisHotKeyInputItem>(
            "DisplayName", [](TVexarisHotKeyInputItem& I, const std::string& V) { I.SetDisplayName(V); },
            [](const TVexarisHotKeyInputItem& I) { return I.DisplayName(); })
        .Published("Kind", &TVexarisHotKeyInputItem::SetKind, &TVexarisHotKeyInputItem::Kind)
        .Published("Code", &TVexarisHotKeyInputItem::SetCode, &TVexarisHotKeyInputItem::Code);
    // With a default of true, Enabled needs writing only when it is false. A newly created item
    // therefore has to start enabled, or a stored form would come back different.
    TReflection::RegisterClass<TVexarisHotKeyItem>()
        .Published("Name", &TVexarisHotKeyItem::SetName, &TVexarisHotKeyItem::Name)
        .Published("Enabled", &TVexarisHotKeyItem::SetEnabled, &TVexarisHotKeyItem::Enabled).Default(true)
        .Published("TriggerOnActivate", &TVexarisHotKeyItem::SetTriggerOnActivate,
                   &TVexarisHotKeyItem::TriggerOnActivate)
        .Published("TriggerOnDeactivate", &TVexarisHotKeyItem::SetTriggerOnDeactivate,
                   &TVexarisHotKeyItem::TriggerOnDeactivate)
        .PublishedObject<TVexarisHotKeyItem>("Combinations", [](TVexarisHotKeyItem& I) { return I.Combinations(); })
        .Published("Action", &TVexarisHotKeyItem::SetAction, &TVexarisHotKeyItem::Action)
        .Published("LockTime", &TVexarisHotKeyItem::SetLockTime, &TVexarisHotKeyItem::LockTime)
        .Published("OnTriggered", &TVexarisHotKeyItem::SetOnTriggered, &TVexarisHotKeyItem::OnTriggered);
    // Nothing is published here: an entry stores its hot key reference through DefineProperties,
    // as HotKey and, where the name is not enough, HotKeyIndex.
    TReflection::RegisterClass<TVexarisInputSequenceHotKeyItem>();
    TReflection::RegisterClass<TVexarisInputSequenceItem>()
        .PublishedBy<TVexarisInputSequenceItem>(
            "DisplayName", [](TVexarisInputSequenceItem& I, const std::string& V) { I.SetDisplayName(V); },
            [](const TVexarisInputSequenceItem& I) { return I.DisplayName(); })
        .Published("Enabled", &TVexarisInputSequenceItem::SetEnabled, &TVexarisInputSequenceItem::Enabled)
        .Default(true)
        .Published("Sensitivity", &TVexarisInputSequenceItem::SetSensitivity, &TVexarisInputSequenceItem::Sensitivity)
        .PublishedObject<TVexarisInputSequenceItem>("HotKeys",
                                                    [](TVexarisInputSequenceItem& I) { return I.HotKeys(); })
        .Published("Action", &TVexarisInputSequenceItem::SetAction, &TVexarisInputSequenceItem::Action)
        .Published("OnTriggered", &TVexarisInputSequenceItem::SetOnTriggered, &TVexarisInputSequenceItem::OnTriggered);
  });
}

namespace {
// The controller a sequence entry belongs to (entry -> its collection -> sequence -> controller).
TVexarisInputController* ControllerOf(const TVexarisInputSequenceHotKeyItem& AItem) {
  // A missing link at either step gives null, for instance for an entry whose sequence is not in a
  // controller yet.
  auto* LCollection = dynamic_cast<TOwnedCollection*>(AItem.Collection());
  auto* LSequence = LCollection ? dynamic_cast<TVexarisInputSequenceItem*>(LCollection->Owner()) : nullptr;
  return LSequence ? LSequence->Controller() : nullptr;
}
}  // namespace

void TVexarisInputSequenceHotKeyItem::DefineProperties(TFiler& AFiler) {
  TVexarisInputCollectionItem::DefineProperties(AFiler);
  // The hot key is stored by name. The writer dereferences FHotKey, which the last argument
  // permits only when one is set.
  AFiler.DefineProperty(
      "HotKey",
      [this](TReader& AReader) {
        FPendingHotKey = AReader.ReadString();
        FPending = true;
        ResolvePendingHotKey();
      },
      [this](TWriter& AWriter) { AWriter.WriteString(FHotKey->Name()); }, FHotKey != nullptr);
  const TVexarisInputController* LController = ControllerOf(*this);
  // Stays -1 without a hot key or a controller, and then no index is written.
  const int LIndex = FHotKey && LController ? LController->IndexOfHotKey(FHotKey) : -1;
  // The index is needed when the name is empty or leads to another item. With two hot keys named
  // "Fire" at 0 and 2, an entry for the second looks up the name, gets 0 instead of 2, and so
  // stores index 2 as well.
  const bool LNameFails = LIndex >= 0 && (FHotKey->Name().empty() || LController->IndexOfHotKey(FHotKey->Name()) != LIndex);
  AFiler.DefineProperty(
      "HotKeyIndex",
      [this](TReader& AReader) {
        // Reading sets FPending again, although the name alone may have resolved already. In the
        // "Fire" example the name first selects item 0, then index 2 corrects the choice to item
        // 2.
        FPendingIndex = AReader.ReadInteger();
        FPending = true;
        ResolvePendingHotKey();
      },
      [LIndex](TWriter& AWriter) { AWriter.WriteInteger(LIndex); }, LNameFails);
}

// Tries to turn the name and index read so far into a hot key. It runs after each of the two
// properties is read and once more, with AFinal, from Loaded, because the hot key may come into
// the controller later than the entry that refers to it.
void TVexarisInputSequenceHotKeyItem::ResolvePendingHotKey(bool AFinal) {
  if (!FPending) {
    // An earlier attempt succeeded but kept the name and index; the final call drops them.
    if (AFinal) {
      FPendingHotKey.clear();
      FPendingIndex = -1;
    }
    return;
  }
  TVexarisInputController* LController = ControllerOf(*this);
  // Without a controller there is nothing to search, so the entry stays pending, even in a final
  // call.
  if (!LController) return;
  TVexarisHotKeyCollection* LKeys = LController->HotKeys();
  // Without an index the name is looked up at once. With an index that does not fit, the lookup by
  // name waits for the final call, since the right item may still be on its way.
  TVexarisHotKeyItem* LKey = nullptr;
  // The index holds only while it points at a hot key of the name read with it.
  if (FPendingIndex >= 0 && FPendingIndex < LKeys->Count() && LKeys->Items(FPendingIndex)->Name() == FPendingHotKey)
    LKey = LKeys->Items(FPendingIndex);
  else if (FPendingIndex < 0 || AFinal)
    if (const int LIndex = LController->IndexOfHotKey(FPendingHotKey); LIndex >= 0) LKey = LKeys->Items(LIndex);
  if (!LKey && !AFinal) return;  // not read yet: the controller's Loaded tries again
  // A final attempt that finds nothing leaves FHotKey as it was.
  if (LKey) SetHotKey(LKey);
  FPending = false;
  // Before the final call the name has to survive a success, because an index read afterwards is
  // checked against it.
  if (AFinal) {
    FPendingHotKey.clear();
    FPendingIndex = -1;
  }
}

// Completes the read: references are resolved first, then the stored Enabled value is applied. The
// exchange empties FEnabledRead, so a value is applied once and a later call without a new one
// leaves Enabled alone.
void TVexarisInputController::Loaded() {
  TVexarisController::Loaded();
  {
    // The inner block ends this guard before SetEnabled is called below.
    std::lock_guard guard(FCS);
    for (int i = 0; i < FSequences->Count(); ++i) {
      TVexarisInputSequenceHotKeyCollection* LKeys = FSequences->Items(i)->HotKeys();
      for (int j = 0; j < LKeys->Count(); ++j) LKeys->Items(j)->ResolvePendingHotKey(true);
    }
  }
  // What the form asked for, now that the handlers are the ones it names.
  if (const std::optional<bool> LEnabled = std::exchange(FEnabledRead, std::nullopt)) SetEnabled(*LEnabled);
}

}  // namespace Vexaris
