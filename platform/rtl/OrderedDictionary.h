#pragma once
// Stands in for the run-time library's generic dictionary, with one deliberate difference:
// entries enumerate in insertion order (a replaced value keeps its place), so everything
// written from a dictionary comes out in a defined, reproducible order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"

namespace Vexaris {

template <class K, class V, class Hash = std::hash<K>>
class TOrderedDictionary {
public:
  using TPair = std::pair<K, V>;

  virtual ~TOrderedDictionary() = default;
  TOrderedDictionary() = default;
  TOrderedDictionary(const TOrderedDictionary&) = default;
  TOrderedDictionary& operator=(const TOrderedDictionary&) = default;

  std::size_t Count() const { return FItems.size(); }
  // Room for ACount entries without growing.
  void Reserve(std::size_t ACount) {
    FItems.reserve(ACount);
    if (SlotsFor(ACount) > FSlots.size()) Rehash(SlotsFor(ACount));
  }
  bool IsEmpty() const { return FItems.empty(); }

  // Raises EListError "Duplicates not allowed" when the key is present.
  void Add(const K& AKey, V AValue) {
    const std::size_t hash = Hash{}(AKey);
    if (Lookup(AKey, hash) != NotFound) throw EListError("Duplicates not allowed");
    Insert(hash, [&] { FItems.emplace_back(AKey, std::move(AValue)); });
  }
  void AddOrSetValue(const K& AKey, V AValue) {
    const std::size_t hash = Hash{}(AKey);
    const std::size_t at = Lookup(AKey, hash);
    if (at != NotFound) FItems[at].second = std::move(AValue);
    else Insert(hash, [&] { FItems.emplace_back(AKey, std::move(AValue)); });
  }
  // The value of AKey, added default-made when absent, in one lookup; AAdded tells which.
  V& FindOrAdd(const K& AKey, bool& AAdded) {
    const std::size_t hash = Hash{}(AKey);
    const std::size_t at = Lookup(AKey, hash);
    AAdded = at == NotFound;
    if (!AAdded) return FItems[at].second;
    Insert(hash, [&] { FItems.emplace_back(AKey, V()); });
    return FItems.back().second;
  }
  bool ContainsKey(const K& AKey) const { return Lookup(AKey, Hash{}(AKey)) != NotFound; }
  bool TryGetValue(const K& AKey, V& AValue) const {
    const std::size_t at = Lookup(AKey, Hash{}(AKey));
    if (at == NotFound) return false;
    AValue = FItems[at].second;
    return true;
  }
  // nullptr when absent.
  const V* Find(const K& AKey) const {
    const std::size_t at = Lookup(AKey, Hash{}(AKey));
    return at == NotFound ? nullptr : &FItems[at].second;
  }
  V* Find(const K& AKey) {
    const std::size_t at = Lookup(AKey, Hash{}(AKey));
    return at == NotFound ? nullptr : &FItems[at].second;
  }
  void Remove(const K& AKey) {
    const std::size_t at = Lookup(AKey, Hash{}(AKey));
    if (at == NotFound) return;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
    // The entries behind it moved down one place: index them afresh.
    Rehash(FSlots.size());
  }
  void Clear() {
    FItems.clear();
    std::fill(FSlots.begin(), FSlots.end(), TSlot());
  }

  // The entries in insertion order.
  const std::vector<TPair>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  // The key index: open addressing over the positions of the entries, so an entry costs no heap
  // block of its own and a lookup follows no chain of nodes. A slot keeps some bits of the key's
  // hash, so most probes that miss never read the entry.
  struct TSlot {
    std::uint32_t Tag = 0;
    std::uint32_t Position = 0;  // the entry's position + 1; 0: empty
  };
  static constexpr std::size_t NotFound = std::size_t(-1);

  // At most half the slots are used.
  static std::size_t SlotsFor(std::size_t ACount) {
    std::size_t size = 16;
    while (size < 2 * ACount) size *= 2;
    return size;
  }
  // Many hashes of integers are the integer itself. Runs of eight such hashes share one block of
  // eight slots (one cache line), so dense integer keys looked up in order stay near each other,
  // while the blocks are spread by the mixed hash of the rest, so strides do not pile up.
  static std::uint64_t Mix(std::size_t AHash) { return std::uint64_t(AHash >> 3) * 0x9E3779B97F4A7C15ull; }
  static std::size_t Home(std::size_t AHash, std::size_t AMask) {
    return (std::size_t(Mix(AHash) >> 32) * 8 + (AHash & 7)) & AMask;
  }
  static std::uint32_t Tag(std::size_t AHash) { return std::uint32_t(AHash ^ (AHash >> 32)); }

  std::size_t Lookup(const K& AKey, std::size_t AHash) const {
    if (FSlots.empty()) return NotFound;
    const std::uint32_t tag = Tag(AHash);
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = Home(AHash, mask);; i = (i + 1) & mask) {
      const TSlot& slot = FSlots[i];
      if (slot.Position == 0) return NotFound;
      if (slot.Tag == tag && FItems[slot.Position - 1].first == AKey) return slot.Position - 1;
    }
  }
  void Place(std::size_t AHash, std::size_t APosition) {
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = Home(AHash, mask);
    while (FSlots[i].Position != 0) i = (i + 1) & mask;
    FSlots[i] = TSlot{Tag(AHash), std::uint32_t(APosition + 1)};
  }
  void Rehash(std::size_t ASize) {
    std::vector<TSlot> slots(ASize);
    FSlots.swap(slots);
    for (std::size_t i = 0; i < FItems.size(); ++i) Place(Hash{}(FItems[i].first), i);
  }
  // Grows the index first and appends the entry next, so a failure in either leaves the
  // dictionary as it was.
  template <class TAppend>
  void Insert(std::size_t AHash, TAppend AAppend) {
    if (FItems.size() >= std::size_t(UINT32_MAX) - 1) throw std::length_error("dictionary too large");
    if (SlotsFor(FItems.size() + 1) > FSlots.size()) Rehash(SlotsFor(FItems.size() + 1));
    AAppend();
    Place(AHash, FItems.size() - 1);
  }

  std::vector<TPair> FItems;
  std::vector<TSlot> FSlots;
};

}  // namespace Vexaris
