#pragma once
// Stands in for the run-time library's generic dictionary, with one deliberate difference:
// entries enumerate in insertion order (a replaced value keeps its place), so everything
// written from a dictionary comes out in a defined, reproducible order.
#include <cstddef>
#include <string>
#include <unordered_map>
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
    FIndex.reserve(ACount);
  }
  bool IsEmpty() const { return FItems.empty(); }

  // Raises EListError "Duplicates not allowed" when the key is present.
  void Add(const K& AKey, V AValue) {
    if (FIndex.count(AKey) != 0) throw EListError("Duplicates not allowed");
    FIndex.emplace(AKey, FItems.size());
    FItems.emplace_back(AKey, std::move(AValue));
  }
  void AddOrSetValue(const K& AKey, V AValue) {
    auto it = FIndex.find(AKey);
    if (it != FIndex.end()) {
      FItems[it->second].second = std::move(AValue);
    } else {
      FIndex.emplace(AKey, FItems.size());
      FItems.emplace_back(AKey, std::move(AValue));
    }
  }
  // The value of AKey, added default-made when absent, in one lookup; AAdded tells which.
  V& FindOrAdd(const K& AKey, bool& AAdded) {
    const auto [it, added] = FIndex.try_emplace(AKey, FItems.size());
    AAdded = added;
    if (added) {
      try {
        FItems.emplace_back(AKey, V());
      } catch (...) {
        FIndex.erase(it);
        throw;
      }
    }
    return FItems[it->second].second;
  }
  bool ContainsKey(const K& AKey) const { return FIndex.count(AKey) != 0; }
  bool TryGetValue(const K& AKey, V& AValue) const {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) return false;
    AValue = FItems[it->second].second;
    return true;
  }
  // nullptr when absent.
  const V* Find(const K& AKey) const {
    auto it = FIndex.find(AKey);
    return it == FIndex.end() ? nullptr : &FItems[it->second].second;
  }
  V* Find(const K& AKey) {
    auto it = FIndex.find(AKey);
    return it == FIndex.end() ? nullptr : &FItems[it->second].second;
  }
  void Remove(const K& AKey) {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) return;
    const std::size_t pos = it->second;
    FIndex.erase(it);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(pos));
    for (std::size_t i = pos; i < FItems.size(); ++i) FIndex[FItems[i].first] = i;
  }
  void Clear() {
    FItems.clear();
    FIndex.clear();
  }
  // Gives the entry at APos the key ANewKey in its place; false (and nothing changed) when another
  // entry has that key.
  bool Rekey(std::size_t APos, const K& ANewKey) {
    const auto [it, added] = FIndex.try_emplace(ANewKey, APos);
    if (!added) return it->second == APos;
    FIndex.erase(FItems[APos].first);
    FItems[APos].first = ANewKey;
    return true;
  }

  // The entries in insertion order.
  const std::vector<TPair>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<TPair> FItems;
  std::unordered_map<K, std::size_t, Hash> FIndex;
};

}  // namespace Vexaris
