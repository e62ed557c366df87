/*
 * Checks that a dictionary returns its entries in the order they were added and still finds each
 * by key as it grows, loses entries, is copied or is cleared. Integer keys in several patterns
 * test growth; string keys test removal, replacement and copying.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/OrderedDictionary.h"

namespace Vexaris {
namespace {

std::vector<std::uint64_t> KeysOf(const TOrderedDictionary<std::uint64_t, int>& ADictionary) {
  std::vector<std::uint64_t> keys;
  for (const auto& [key, value] : ADictionary) keys.push_back(key);
  return keys;
}

// Dense runs, strides that share their low bits (as aligned pointers do) and keys beyond 32 bits
// all stay findable through growth, in the order they were added.
TEST(OrderedDictionary, KeysOfAnyPatternStayFindableThroughGrowth) {
  const struct {
    const char* Name;
    // The distance between neighbouring keys: key i is i * Stride + 7, so a stride of 4096 leaves
    // the low 12 bits equal in every key.
    std::uint64_t Stride;
  } cases[] = {{"dense", 1}, {"stride 8", 8}, {"stride 4096", 4096}, {"stride 2^33", std::uint64_t(1) << 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderedDictionary<std::uint64_t, int> dictionary;
    std::vector<std::uint64_t> added;
    for (int i = 0; i < 3000; ++i) {
      bool fresh = false;
      // Writes through the returned reference; the flag must report a new entry because no key
      // repeats.
      dictionary.FindOrAdd(std::uint64_t(i) * c.Stride + 7, fresh) = i;
      ASSERT_TRUE(fresh);
      added.push_back(std::uint64_t(i) * c.Stride + 7);
    }
    EXPECT_EQ(KeysOf(dictionary), added);
    for (int i = 0; i < 3000; ++i) {
      const int* value = dictionary.Find(std::uint64_t(i) * c.Stride + 7);
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(*value, i);
    }
    // One step past the last key, then one below the smallest, 7: near misses must not be found.
    EXPECT_EQ(dictionary.Find(3000 * c.Stride + 7), nullptr);
    EXPECT_FALSE(dictionary.ContainsKey(6));
  }
}

TEST(OrderedDictionary, RemovalAndReplacingKeepTheOthersFindableInOrder) {
  TOrderedDictionary<std::string, int> dictionary;
  for (int i = 0; i < 40; ++i) dictionary.Add("key" + std::to_string(i), i);
  EXPECT_THROW(dictionary.Add("key3", 0), EListError);
  dictionary.AddOrSetValue("key5", 500);  // keeps its place
  dictionary.Remove("key0");
  dictionary.Remove("key17");
  dictionary.Remove("absent");
  ASSERT_EQ(dictionary.Count(), 38u);
  // With key0 gone, key1 to key4 fill places 0 to 3, so key5 is at 4.
  EXPECT_EQ(dictionary.Items()[4], (std::pair<std::string, int>("key5", 500)));
  for (int i = 1; i < 40; ++i) {
    int value = -1;
    EXPECT_EQ(dictionary.TryGetValue("key" + std::to_string(i), value), i != 17) << i;
    if (i != 17) {
      EXPECT_EQ(value, i == 5 ? 500 : i);
    }
  }
  // Adding after a removal appends and finds the new entry, not a moved one.
  dictionary.Add("key0", 1000);
  // A key that was removed and added again goes to the end, not back to its old place.
  EXPECT_EQ(dictionary.Items().back().first, "key0");
  EXPECT_EQ(*dictionary.Find("key0"), 1000);
  EXPECT_EQ(*dictionary.Find("key39"), 39);

  // The copy must have entries and lookup of its own: clearing and refilling the source leaves its
  // 38 + 1 entries as they were.
  TOrderedDictionary<std::string, int> copy = dictionary;
  dictionary.Clear();
  EXPECT_EQ(dictionary.Find("key39"), nullptr);
  dictionary.Add("key39", 1);
  EXPECT_EQ(*dictionary.Find("key39"), 1);
  EXPECT_EQ(*copy.Find("key39"), 39);
  EXPECT_EQ(copy.Count(), 39u);
}

}  // namespace
}  // namespace Vexaris
