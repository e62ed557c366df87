// Feeds arbitrary bytes to the inventory reader; whatever loads must write, read back without
// an error to the same file, and survive collecting, manufacturing and dropping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/Threads.h"
#include "GameFuzzing.h"
#include "game/Vexaris.Utils.Inventory.h"

using namespace Vexaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  Fuzzing::InitGameHarness();
  TStringStream LStream(std::string(reinterpret_cast<const char*>(AData), ASize));
  TVexarisInventory LInventory(nullptr);
  try {
    LInventory.LoadFromStream(&LStream);
  } catch (const Exception&) {
    return 0;
  }
  // Read, write, read: what was read is written in a form that reads back as written, or the
  // write refuses it; the second load never fails and writes the same text.
  TStringStream LSaved;
  try {
    LInventory.SaveToStream(&LSaved);
  } catch (const Exception&) {
    return 0;
  }
  TVexarisInventory LAgain(nullptr);
  LSaved.SetPosition(0);
  try {
    LAgain.LoadFromStream(&LSaved);
  } catch (const Exception&) {
    __builtin_trap();
  }
  TStringStream LResaved;
  LAgain.SaveToStream(&LResaved);
  if (LResaved.DataString() != LSaved.DataString()) __builtin_trap();

  // Exercise the rules on what was read, with the manufacturers' processes run synchronously.
  // A collectable whose id starts with "x" empties the inventory from its notification, which
  // the operation that sent it must survive.
  LInventory.SetOnItemNotify([](TVexarisInventory* AInventory, TVexarisInventoryCollectable* AItem, TListNotification) {
    if (StartsText("x", AItem->Id())) AInventory->Clear();
  });
  for (int i = 0; i < LInventory.Manufacturers()->Count(); ++i) LInventory.Manufacturers()->Items(i)->SetTimeNeeded(0);
  for (int i = 0; i < LInventory.ItemTemplates()->Count() && i < 50; ++i) {
    TVexarisInventoryCollectState LState;
    LInventory.Collect(LInventory.ItemTemplates()->Items(i), std::uint32_t(i + 1), LState);
  }
  LInventory.Manufacture(LInventory.CollectedItems()->ToArray());
  // By index: a notification may have emptied the collection since.
  for (int i = 0; i < LInventory.CollectedItems()->Count() && i < 100; ++i) {
    LInventory.Upgrade(LInventory.CollectedItems()->Items(i));
    if (i < LInventory.CollectedItems()->Count()) LInventory.DropCollectedItem(LInventory.CollectedItems()->Items(i), 1);
  }
  while (LInventory.ItemTemplates()->Count() > 0) LInventory.RemoveItemTemplate(LInventory.ItemTemplates()->Items(0));
  return 0;
}
