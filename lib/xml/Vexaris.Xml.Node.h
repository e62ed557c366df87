#pragma once
// The XML node tree: elements (which also carry the declaration, stylesheet instruction,
// DOCTYPE, CDATA sections and comments), attributes and namespace declarations.
//
// Ownership: an element owns its children and its attributes; a namespace declaration is
// owned by its element's attribute list and only referenced from the namespace list.
// Nodes are created through the static Create functions, which attach the new node to its
// parent element; CreateDetached returns a node nobody owns yet (a document root).
// Handing a node that already belongs to an element (or is a document's root) to add,
// addAttribute, addNamespace or setRoot again changes nothing: it stays where it is.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/Components.h"
#include "rtl/Value.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEXARIS_XML_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARIS_XML_POISON 1
#endif
#endif
#ifdef VEXARIS_XML_POISON
extern "C" void __asan_poison_memory_region(void const volatile* pAddress, std::size_t pSize);
extern "C" void __asan_unpoison_memory_region(void const volatile* pAddress, std::size_t pSize);
#endif

namespace Vexaris {

class TVexarisXmlDocument;
class TVexarisXmlStreamWriter;
class TVexarisXmlElement;
class TVexarisXmlAttribute;
class TVexarisXmlNamespace;

enum class TVexarisXmlNodeKind : std::uint8_t {
  xkDefault,
  xkDocument,
  xkDocType,
  xkStylesheet,
  xkData,
  xkComment,
  xkAttribute,
  xkNamespace
};
using enum TVexarisXmlNodeKind;

// Where the tree's objects live: the nodes of a document come from pages it takes from the heap
// in bulk, which is most of what makes parsing cheap. A node may still be freed alone or outlive
// its document (it may move to another one), so every page counts its live blocks and goes back
// to the heap with the last of them; nothing waits for the document.
class TVexarisXmlNodePool {
public:
  // A document's pool: it keeps every page until DropHolds or ReleaseAll.
  TVexarisXmlNodePool() = default;
  // pSmallPages: pages stay at 4 KB (the pool of objects without a document, whose blocks
  // live for very different times, so one long-lived block keeps little else alive).
  explicit TVexarisXmlNodePool(bool pSmallPages) : fSmallPages(pSmallPages), fKeep(false) {}
  ~TVexarisXmlNodePool();

  // From now on a page goes back to the heap with its last block.
  void DropHolds() noexcept;
  // Gives every page back at once, whatever it holds: only when no block of the pool is
  // still used (a document swept as a whole). The pages wait, up to a bound, for the next
  // document's pool.
  void ReleaseAll() noexcept;
  // Hands the pages that wait for another document back to the heap.
  static void Trim() noexcept;
  TVexarisXmlNodePool(const TVexarisXmlNodePool&) = delete;
  TVexarisXmlNodePool& operator=(const TVexarisXmlNodePool&) = delete;

  void* Allocate(std::size_t pSize, std::size_t pAlign = 8) {
    // Most blocks fit in the current chunk behind the last one: a bump, inline.
    const std::size_t need = (pSize + 7) & ~std::size_t(7);
    const auto offset = reinterpret_cast<std::uintptr_t>(fNext) & (ChunkBytes - 1);
    if (pAlign <= 8 && offset != 0 && offset + need < ChunkBytes) {
      char* block = fNext;
      fNext += need;
      ++fGiven;
      Unpoison(block, need);
      return block;
    }
    return AllocateSlow(pSize, pAlign);
  }
  // Pages are made of chunks of this size (see Node.cpp).
  static constexpr std::size_t ChunkBytes = 4096;
  // Free and unused parts of a page stay poisoned, so the sanitizer still sees a use after free.
  static void Unpoison([[maybe_unused]] const void* pAddress, [[maybe_unused]] std::size_t pSize) {
#ifdef VEXARIS_XML_POISON
    __asan_unpoison_memory_region(pAddress, pSize);
#endif
  }
  // A block for an object made without a document (from a pool all such objects share).
  static void* AllocateAlone(std::size_t pSize);
  // Any block of any pool; pSize (0 when unknown) only bounds what the sanitizer marks freed.
  static void Free(void* pBlock, std::size_t pSize) noexcept;
  // The pool of pDocument, or null without one.
  static TVexarisXmlNodePool* Of(const TVexarisXmlDocument* pDocument);
  // A block for the item array of a child list or attribute table: from the pool of the
  // document this thread is parsing, else as AllocateAlone.
  static void* AllocateItems(std::size_t pSize);
  // The pool item arrays come from on this thread (null: the shared one).
  static TVexarisXmlNodePool* Items();

  // While it lives, item arrays on this thread come from pPool (the parser's document is alive
  // that long; the blocks outlive it like any other).
  class TItemsScope {
  public:
    explicit TItemsScope(TVexarisXmlNodePool* pPool);
    ~TItemsScope();
    TItemsScope(const TItemsScope&) = delete;
    TItemsScope& operator=(const TItemsScope&) = delete;

  private:
    TVexarisXmlNodePool* fFormer;
  };

private:
  struct TPage;
  void Retire() noexcept;
  // Takes a kept page of one block off the list; false when it is not on it.
  bool ForgetSingle(TPage* pPage) noexcept;
  void EnterChunk();
  void* AllocateSlow(std::size_t pSize, std::size_t pAlign);

  TPage* fPage = nullptr;
  char* fNext = nullptr;
  char* fEnd = nullptr;
  std::uint32_t fGiven = 0;  // blocks handed out from fPage
  std::size_t fTotal = 0;    // bytes of all pages taken so far
  bool fSmallPages = false;
  bool fKeep = true;
  // Pages done with while kept, with the blocks each handed out, and kept pages of one block.
  std::vector<std::pair<TPage*, std::uint32_t>> fKept;
  std::vector<TPage*> fKeptSingle;
};

// The hash of text from the document being parsed (names, attribute keys): seeded once per
// process and fully mixed, because with a fixed hash a crafted file could put every name of a
// table in one slot and make each look-up walk all of them.
class TVexarisXmlHash {
public:
  TVexarisXmlHash() : fState(14695981039346656037ull ^ Seed()) {}
  // Eight bytes a step; the same text always gives the same state, whatever its alignment.
  TVexarisXmlHash& Add(std::string_view pText) {
    const char* at = pText.data();
    std::size_t left = pText.size();
    for (; left >= 8; at += 8, left -= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      Step(word);
    }
    // The last bytes in the low end of a word, built in registers (a short copy to memory and
    // a word read back would stall); text of eight bytes or more reads its last eight at once.
    std::uint64_t tail = 0;
    if (left && pText.size() >= 8) {
      std::memcpy(&tail, at + left - 8, 8);
      tail >>= 8 * (8 - left);
    } else {
      for (std::size_t i = 0; i < left; ++i) tail |= std::uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    Step(tail | std::uint64_t(left) << 56);
    return *this;
  }
  TVexarisXmlHash& Add(unsigned char pByte) {
    fState = (fState ^ pByte) * 1099511628211ull;
    return *this;
  }
  // The slot bits depend on every bit of the state.
  std::size_t Value() const {
    std::uint64_t h = fState;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

private:
  static std::uint64_t Seed();
  void Step(std::uint64_t pWord) {
    fState = (fState ^ pWord) * 0x9E3779B97F4A7C15ull;
    fState ^= fState >> 29;
  }
  std::uint64_t fState;
};

// A node's prefix and local name. The nodes of a document share one per distinct pair (a
// document uses a few dozen names for thousands of nodes); a node whose name or prefix is set
// afterwards gets one of its own and changes it in place from then on.
struct TVexarisXmlName {
  std::string Prefix;
  std::string Local;
  // Users of the name. A table holds a large count instead of counting every node it hands
  // the name to (Given), so only a release is atomic; it settles the difference when it goes.
  std::atomic<std::uint64_t> Refs{1};
  std::uint64_t Given = 0;
  bool Own = false;
  // The shared name an own one replaced: a reference taken to it earlier stays readable.
  TVexarisXmlName* Former = nullptr;
  // What the writer found of the name (its own flags; 0: not looked at since it last changed).
  mutable std::atomic<std::uint8_t> Checks{0};

  static TVexarisXmlName* MakeOwn(std::string_view pPrefix, std::string_view pLocal);
  static void Release(TVexarisXmlName* pName, std::uint64_t pCount = 1) noexcept;
};

// What a node knows of the document it was made for. The document and every node made for it
// share one, so a node that outlives its document finds that out (Document is null then)
// instead of reading freed memory.
struct TVexarisXmlDocumentLink {
  TVexarisXmlDocument* Document;
  // Users. The document holds a large count instead of counting every node it hands the link
  // to (Given), as the name table does, so only a release is atomic.
  std::atomic<std::uint64_t> Refs;
  std::uint64_t Given = 0;

  TVexarisXmlDocumentLink* Acquire() {
    ++Given;
    return this;
  }
  static void Release(TVexarisXmlDocumentLink* pLink, std::uint64_t pCount = 1) noexcept {
    if (pLink && pLink->Refs.fetch_sub(pCount, std::memory_order_acq_rel) == pCount) delete pLink;
  }
};

// The shared names of one document. Every name counts its users, so a node that outlives its
// document, or moves to another one, keeps its name.
class TVexarisXmlNameTable {
public:
  TVexarisXmlNameTable() = default;
  ~TVexarisXmlNameTable();
  TVexarisXmlNameTable(const TVexarisXmlNameTable&) = delete;
  TVexarisXmlNameTable& operator=(const TVexarisXmlNameTable&) = delete;

  // The name for the pair, acquired for the caller.
  TVexarisXmlName* Acquire(std::string_view pPrefix, std::string_view pLocal) {
    return pPrefix.empty() ? AcquireText(pLocal, 0) : AcquireSlow(pPrefix, pLocal);
  }
  // The same for a name as a document's text holds it: "local" (pPrefixSize 0) or
  // "prefix:local". A short name the document used lately is found here, inline: that is
  // most of a parse's names.
  TVexarisXmlName* AcquireText(std::string_view pText, std::size_t pPrefixSize) {
    if (pText.size() - 1 < 16) {
      const TShortKey key = ShortKey(pText, pPrefixSize);
      // A used way's size is never 0, so an unused one never matches.
      for (TRecentShort* way = &fRecentShort[ShortSlot(key)], *end = way + 2; way != end; ++way)
        if (way->Key == key) {
          ++way->Name->Given;
          return way->Name;
        }
    }
    return AcquireTextSlow(pText, pPrefixSize);
  }
  // Frees every name at once: only when none of the nodes it handed them to is left.
  void ReleaseAll() noexcept;
  // The table of pDocument, or null without one.
  static TVexarisXmlNameTable* Of(const TVexarisXmlDocument* pDocument);
  // The slot hash of a pair (TVexarisXmlHash over the prefix, a separator and the local name).
  static std::size_t Hash(std::string_view pPrefix, std::string_view pLocal);

private:
  TVexarisXmlName* AcquireSlow(std::string_view pPrefix, std::string_view pLocal);
  TVexarisXmlName* AcquireTextSlow(std::string_view pText, std::size_t pPrefixSize);
  TVexarisXmlName* AcquireFromTable(std::string_view pPrefix, std::string_view pLocal);
  void Grow();
  // A name of up to 16 bytes of text (most of them) as two words, its size and where its
  // prefix ends (so "a:b" without a prefix is not taken for prefix "a" and local name "b"):
  // compared with the recent names' copies, so a hit never reads the name itself.
  struct TShortKey {
    std::uint64_t Head = 0, Tail = 0;
    std::size_t Size = 0;
    bool operator==(const TShortKey&) const = default;
  };
  static TShortKey ShortKey(std::string_view pText, std::size_t pPrefixSize) {
    const char* at = pText.data();
    const std::size_t size = pText.size();
    TShortKey key;
    key.Size = size | pPrefixSize << 8;
    if (size >= 8) {
      std::memcpy(&key.Head, at, 8);
      std::memcpy(&key.Tail, at + size - 8, 8);
    } else if (size >= 4) {
      std::uint32_t low, high;
      std::memcpy(&low, at, 4);
      std::memcpy(&high, at + size - 4, 4);
      key.Head = low | std::uint64_t(high) << 32;
    } else {
      key.Head = std::uint64_t(static_cast<unsigned char>(at[0])) |
                 std::uint64_t(static_cast<unsigned char>(at[size / 2])) << 8 |
                 std::uint64_t(static_cast<unsigned char>(at[size - 1])) << 16;
    }
    return key;
  }
  struct TRecentShort {
    TShortKey Key;
    TVexarisXmlName* Name = nullptr;
  };
  // Two ways a slot, chosen by all bytes of the key, so two names a document repeats rarely
  // push each other out.
  static std::size_t ShortSlot(const TShortKey& pKey) {
    return static_cast<std::size_t>(((pKey.Head ^ pKey.Tail * 0xC2B2AE3D27D4EB4Full) + pKey.Size) *
                                    0x9E3779B97F4A7C15ull >> 58) * 2;
  }
  // A document repeats a few names over and over: the last name seen for a cheap key of the
  // text is tried before the table, which saves the full hash and probe. Outside text only
  // decides what is tried first; a miss still goes through the seeded table.
  static std::size_t RecentSlot(std::string_view pLocal) {
    if (pLocal.empty()) return 0;
    const auto first = static_cast<unsigned char>(pLocal.front()), last = static_cast<unsigned char>(pLocal.back());
    return (pLocal.size() * 31 + first * 7 + last * 13) & 63;
  }

  std::vector<TVexarisXmlName*> fSlots;  // open addressing; a power of two long
  std::array<TVexarisXmlName*, 64> fRecent{};
  std::array<TRecentShort, 128> fRecentShort{};  // 64 slots of two
  std::size_t fCount = 0;
};

// Objects of the tree are made through their document's pool ("new (pool) T"); a plain "new"
// (a subclass made elsewhere) gets a block from the pool shared by objects without a document. Either way "delete" and std::unique_ptr
// free them as usual.
class TVexarisXmlPooled {
public:
  static void* operator new(std::size_t pSize) { return TVexarisXmlNodePool::AllocateAlone(pSize); }
  static void* operator new(std::size_t pSize, TVexarisXmlNodePool* pPool) {
    return pPool ? pPool->Allocate(pSize) : TVexarisXmlNodePool::AllocateAlone(pSize);
  }
  static void operator delete(void* pBlock, std::size_t pSize) noexcept { TVexarisXmlNodePool::Free(pBlock, pSize); }
  static void operator delete(void* pBlock, TVexarisXmlNodePool*) noexcept { TVexarisXmlNodePool::Free(pBlock, 0); }
};

// Item arrays of child lists and attribute tables come from node pages as well.
template <class T>
struct TVexarisXmlItemAllocator {
  using value_type = T;
  TVexarisXmlItemAllocator() = default;
  template <class U>
  TVexarisXmlItemAllocator(const TVexarisXmlItemAllocator<U>&) {}
  T* allocate(std::size_t pCount) { return static_cast<T*>(TVexarisXmlNodePool::AllocateItems(pCount * sizeof(T))); }
  void deallocate(T* pItems, std::size_t pCount) noexcept { TVexarisXmlNodePool::Free(pItems, pCount * sizeof(T)); }
  template <class U>
  bool operator==(const TVexarisXmlItemAllocator<U>&) const { return true; }
};

// Deepest nesting of elements the parser accepts and the writer and every walk handle.
inline constexpr int VexarisXmlMaxDepth = 256;

class TVexarisXmlNode : public TPersistent, public TVexarisXmlPooled {
public:
  ~TVexarisXmlNode() override;
  TVexarisXmlNode(const TVexarisXmlNode&) = delete;
  TVexarisXmlNode& operator=(const TVexarisXmlNode&) = delete;

  // The document the node was made for; null without one, and once that document is gone.
  TVexarisXmlDocument* document() const { return fLink ? fLink->Document : nullptr; }
  TVexarisXmlNode* parent() const { return fParent; }
  TVexarisXmlNodeKind kind() const { return fKind; }
  void setKind(TVexarisXmlNodeKind pKind) { fKind = pKind; }
  const std::string& namespace_() const { return fNames->Prefix; }
  void setNamespace(std::string pNamespace);
  const std::string& name() const { return fNames->Local; }
  void setName(std::string pName);
  bool closed() const { return fClosed; }
  void setClosed(bool pClosed) { fClosed = pClosed; }

  // The value converted by the document's rules; writing stores the value's text form.
  virtual TValue value() const;
  virtual void setValue(const TValue& pValue);

  // A value the parser kept in the document's pages becomes a std::string on the first call
  // (once, also when several threads read the tree at the same time).
  virtual const std::string& getRawValue() const { return fPaged ? pagedValue() : fValue; }
  virtual void setRawValue(std::string pValue);
  // The raw value without making a std::string of it; valid until the value is changed.
  std::string_view rawView() const { return fPaged ? std::string_view(fPage.Data, fPage.Size) : getRawValue(); }
  virtual std::string getQualifiedName() const;
  bool equals(std::string_view pNamespace, std::string_view pName) const {
    return fNames->Prefix == pNamespace && fNames->Local == pName;
  }
  // Whether the prefix is declared in scope of this node.
  virtual bool defined(std::string_view pNamespace) const;
  virtual void toStream(TVexarisXmlStreamWriter& pStream) const = 0;
  // Whether an element's list or table, or a document, owns this node.
  bool attached() const { return fAttached; }

protected:
  TVexarisXmlNode(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                  std::string_view pName);
  // The parser's own nodes: pName is acquired for the node, pValue is its whole value.
  TVexarisXmlNode(TVexarisXmlDocumentLink* pLink, TVexarisXmlNode* pParent, TVexarisXmlName* pName)
      : fLink(pLink->Acquire()), fParent(pParent), fNames(pName), fValue() {}
  TVexarisXmlNode(TVexarisXmlDocumentLink* pLink, TVexarisXmlNode* pParent, TVexarisXmlName* pName,
                  std::string_view pValue)
      : fLink(pLink->Acquire()), fParent(pParent), fNames(pName), fValue(pValue) {}

private:
  friend class TVexarisXmlElement;
  friend class TVexarisXmlAttribute;
  friend class TVexarisXmlNamespace;
  friend class TVexarisXmlDocument;
  friend class TVexarisXmlParser;
  TVexarisXmlName* OwnName();
  // Sets the prefix or the local name; a table that keys this node by its name keys it anew.
  void rename(std::string TVexarisXmlName::*pPart, std::string pText);
  // A parsed value: one too long for the string's own buffer is copied into the document's
  // pages (no heap block of its own, nothing to free one by one) when this node is one of the
  // parser's own that stay in its tree.
  void setParsedValue(std::string pValue);
  void setParsedValue(std::string_view pValue);
  // Copies pValue into the pages when it belongs there; false when it does not.
  bool pageValue(std::string_view pValue);
  const std::string& pagedValue() const;
  void dropPaged() noexcept;
  // A change to a node of a document that may still be swept as a whole (TVexarisXmlDocument).
  void Touch();
  // Called by the factories: whether the new node may be swept with pDocument's tree.
  void Made(TVexarisXmlDocument* pDocument);
  // The node leaves its tree alive (it may outlive the document).
  void Escape();

  TVexarisXmlDocumentLink* fLink;  // null without a document
  TVexarisXmlNode* fParent;
  TVexarisXmlNodeKind fKind = xkDefault;
  bool fClosed = false;
  bool fAttached = false;
  // Made by the parser of its document, of exactly our class, and never taken out of its tree:
  // the document is alive while this node is.
  bool fPlain = false;
  // fValue is in the document's list of values to free when it is swept.
  bool fListed = false;
  // Where the value is: fValue, or fPage with its text in the document's pages, or fPage
  // with its text in fPage.Text (set since, or the node left its tree). Only a plain node's
  // text stays in the pages, so its document, whose lock guards making the string, is alive.
  enum : std::uint8_t { NotPaged, PagedInPages, PagedInText };
  std::uint8_t fPaged = NotPaged;
  TVexarisXmlName* fNames;
  struct TPagedValue {
    const char* Data;
    std::size_t Size;
    // The std::string getRawValue made of it (from the document's pages as well); Data and
    // Size view it once it holds the value.
    mutable std::atomic<std::string*> Text;
  };
  union {
    std::string fValue;
    TPagedValue fPage;
  };
};

// The children of an element, in document order.
class TVexarisXmlNodes : public TVexarisXmlPooled {
  using TList = std::vector<std::unique_ptr<TVexarisXmlElement>, TVexarisXmlItemAllocator<std::unique_ptr<TVexarisXmlElement>>>;

public:
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TVexarisXmlElement*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TVexarisXmlElement*;
    const_iterator() = default;
    explicit const_iterator(TList::const_iterator pIt) : fIt(pIt) {}
    TVexarisXmlElement* operator*() const { return fIt->get(); }
    const_iterator& operator++() {
      ++fIt;
      return *this;
    }
    const_iterator operator++(int) {
      auto r = *this;
      ++fIt;
      return r;
    }
    bool operator==(const const_iterator&) const = default;

  private:
    TList::const_iterator fIt;
  };

  std::size_t Count() const { return fItems.size(); }
  bool IsEmpty() const { return fItems.empty(); }
  TVexarisXmlElement* operator[](std::size_t pIndex) const { return fItems.at(pIndex).get(); }
  TVexarisXmlElement* First() const { return fItems.empty() ? nullptr : fItems.front().get(); }
  TVexarisXmlElement* Last() const { return fItems.empty() ? nullptr : fItems.back().get(); }
  const_iterator begin() const { return const_iterator(fItems.begin()); }
  const_iterator end() const { return const_iterator(fItems.end()); }

private:
  friend class TVexarisXmlElement;
  TList fItems;
};

// How the two tables of an element key their nodes (defined below the node classes).
struct TVexarisXmlAttributeKey {
  static bool Matches(const TVexarisXmlAttribute* pNode, std::string_view pKey);
  static std::string Of(const TVexarisXmlAttribute* pNode);
};
struct TVexarisXmlPrefixKey {
  static bool Matches(const TVexarisXmlNamespace* pNode, std::string_view pKey);
  static std::string Of(const TVexarisXmlNamespace* pNode);
};

// A table of nodes keyed by text, enumerated in insertion order. The key is the node's own
// name, so nothing is stored twice. Small tables are searched linearly; large ones get a
// hash index (open addressing over item positions, TVexarisXmlHash), so outside data cannot
// make look-ups quadratic.
template <class T, bool Owning, class TKey>
class TVexarisXmlNodeTable : public TVexarisXmlPooled {
  using THolder = std::conditional_t<Owning, std::unique_ptr<T>, T*>;
  using TList = std::vector<THolder, TVexarisXmlItemAllocator<THolder>>;

public:
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T*;
    const_iterator() = default;
    explicit const_iterator(typename TList::const_iterator pIt) : fIt(pIt) {}
    T* operator*() const { return Get(*fIt); }
    const_iterator& operator++() {
      ++fIt;
      return *this;
    }
    bool operator==(const const_iterator&) const = default;

  private:
    typename TList::const_iterator fIt;
  };

  TVexarisXmlNodeTable() = default;
  ~TVexarisXmlNodeTable() { DropIndex(); }
  TVexarisXmlNodeTable(const TVexarisXmlNodeTable&) = delete;
  TVexarisXmlNodeTable& operator=(const TVexarisXmlNodeTable&) = delete;

  std::size_t Count() const { return fItems.size(); }
  bool IsEmpty() const { return fItems.empty(); }
  const_iterator begin() const { return const_iterator(fItems.begin()); }
  const_iterator end() const { return const_iterator(fItems.end()); }

  T* Find(std::string_view pKey) const {
    auto i = IndexOf(pKey);
    return i < 0 ? nullptr : Get(fItems[static_cast<std::size_t>(i)]);
  }

private:
  friend class TVexarisXmlElement;
  static constexpr std::size_t IndexThreshold = 16;
  using TSlotAllocator = TVexarisXmlItemAllocator<std::uint32_t>;

  static T* Get(const THolder& pHolder) {
    if constexpr (Owning)
      return pHolder.get();
    else
      return pHolder;
  }
  static std::size_t HashOf(std::string_view pKey) { return TVexarisXmlHash().Add(pKey).Value(); }

  // fIndex[0] is the slot mask, fIndex[1] the count of slots left Removed; slot i is
  // fIndex[2 + i]: an item's position + 1, 0 when free, or Removed.
  static constexpr std::uint32_t Removed = 0xFFFFFFFFu;
  std::uint32_t* Slots() const { return fIndex + 2; }

  std::ptrdiff_t IndexOf(std::string_view pKey) const {
    if (fIndex) {
      const std::uint32_t mask = fIndex[0];
      for (std::size_t i = HashOf(pKey) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = Slots()[i];
        if (slot == 0) return -1;
        if (slot == Removed) continue;
        if (TKey::Matches(Get(fItems[slot - 1]), pKey)) return static_cast<std::ptrdiff_t>(slot - 1);
      }
    }
    for (std::size_t i = 0; i < fItems.size(); ++i)
      if (TKey::Matches(Get(fItems[i]), pKey)) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }

  void Enter(std::string_view pKey, std::size_t pPosition) {
    const std::uint32_t mask = fIndex[0];
    std::size_t i = HashOf(pKey) & mask;
    while (Slots()[i] != 0 && Slots()[i] != Removed) i = (i + 1) & mask;
    if (Slots()[i] == Removed) --fIndex[1];
    Slots()[i] = static_cast<std::uint32_t>(pPosition + 1);
  }

  // Stores pNode under pKey (its own key); returns what held the key before, for the caller
  // to dispose of.
  THolder Put(std::string_view pKey, THolder pNode) {
    auto i = IndexOf(pKey);
    if (i >= 0) {
      std::swap(fItems[static_cast<std::size_t>(i)], pNode);
      return pNode;
    }
    // Three slots cost the heap what one does: most tables never grow again.
    if (fItems.empty()) fItems.reserve(3);
    fItems.push_back(std::move(pNode));
    if (fIndex && (fItems.size() + fIndex[1]) * 2 <= std::size_t(fIndex[0]) + 1)
      Enter(pKey, fItems.size() - 1);
    else if (fItems.size() > IndexThreshold)
      Reindex();
    return THolder{};
  }

  // Takes pNode out (held under pKey), also when an earlier item shares its key.
  THolder Take(const T* pNode, std::string_view pKey) { return TakeAt(PositionOf(pNode, pKey), pKey); }

  // Where pNode, held under pKey, stands; -1 when it is not held here.
  std::ptrdiff_t PositionOf(const T* pNode, std::string_view pKey) const {
    if (fIndex) {
      const std::uint32_t mask = fIndex[0];
      for (std::size_t i = HashOf(pKey) & mask; Slots()[i] != 0; i = (i + 1) & mask)
        if (Slots()[i] != Removed && Get(fItems[Slots()[i] - 1]) == pNode) return std::ptrdiff_t(Slots()[i] - 1);
      return -1;
    }
    for (std::size_t i = 0; i < fItems.size(); ++i)
      if (Get(fItems[i]) == pNode) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }

  // pNode, held under pOldKey, was renamed: the index holds it under its new key from now on,
  // at the same position.
  void Rekey(const T* pNode, std::string_view pOldKey) {
    if (!fIndex) return;
    const std::string key = TKey::Of(pNode);
    if (key == pOldKey) return;
    const std::uint32_t mask = fIndex[0];
    std::size_t i = HashOf(pOldKey) & mask;
    for (; Slots()[i] != 0; i = (i + 1) & mask)
      if (Slots()[i] != Removed && Get(fItems[Slots()[i] - 1]) == pNode) break;
    if (Slots()[i] == 0) return;
    const std::size_t position = Slots()[i] - 1;
    Slots()[i] = Removed;
    ++fIndex[1];
    // Items of one key probe in the order they were entered; a rebuild enters them by position,
    // so the first of them answers, as it does without an index.
    if (IndexOf(key) >= 0) return Reindex();
    Enter(key, position);
    if (std::size_t(fIndex[1]) * 4 > std::size_t(mask) + 1) Reindex();
  }

  THolder TakeAt(std::ptrdiff_t i, std::string_view pKey) {
    if (i < 0) return THolder{};
    THolder result = std::move(fItems[static_cast<std::size_t>(i)]);
    fItems.erase(fItems.begin() + i);
    // A table of more than IndexThreshold items always has its index.
    if (fItems.size() <= IndexThreshold)
      DropIndex();
    else
      Unindex(pKey, static_cast<std::size_t>(i));
    return result;
  }

  // Takes the item that stood at pPosition under pKey out of the index, and moves the later
  // ones down a place, without hashing any other key: removing every item one by one costs
  // the index a pass over its slots each, not a rebuild.
  void Unindex(std::string_view pKey, std::size_t pPosition) {
    const std::uint32_t mask = fIndex[0];
    const auto held = static_cast<std::uint32_t>(pPosition + 1);
    for (std::size_t i = HashOf(pKey) & mask; Slots()[i] != 0; i = (i + 1) & mask)
      if (Slots()[i] == held) {
        Slots()[i] = Removed;
        ++fIndex[1];
        break;
      }
    for (std::size_t i = 0; i <= mask; ++i)
      if (Slots()[i] != Removed && Slots()[i] > held) --Slots()[i];
    // Removed slots lengthen the probes: past a quarter of them the index is made anew (after at
    // least half as many removals as it has items, so that costs each removal a constant).
    if (std::size_t(fIndex[1]) * 4 > std::size_t(mask) + 1) Reindex();
  }

  void Reindex() {
    // At most half the slots are used, so probe runs stay short.
    std::size_t slots = 64;
    while (slots < fItems.size() * 2) slots *= 2;
    // Allocated before the old index goes, so a failure leaves that one in place.
    std::uint32_t* index = TSlotAllocator().allocate(slots + 2);
    DropIndex();
    fIndex = index;
    std::fill(fIndex, fIndex + slots + 2, 0u);
    fIndex[0] = static_cast<std::uint32_t>(slots - 1);
    for (std::size_t i = 0; i < fItems.size(); ++i) Enter(TKey::Of(Get(fItems[i])), i);
  }

  void DropIndex() noexcept {
    if (!fIndex) return;
    TSlotAllocator().deallocate(fIndex, std::size_t(fIndex[0]) + 3);
    fIndex = nullptr;
  }

  TList fItems;
  std::uint32_t* fIndex = nullptr;
};
using TVexarisXmlAttributes = TVexarisXmlNodeTable<TVexarisXmlAttribute, true, TVexarisXmlAttributeKey>;
using TVexarisXmlNamespaces = TVexarisXmlNodeTable<TVexarisXmlNamespace, false, TVexarisXmlPrefixKey>;

class TVexarisXmlElement : public TVexarisXmlNode {
public:
  // A new element appended to pParent's children; pParent owns it.
  static TVexarisXmlElement* Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                    std::string_view pNamespace, std::string_view pName);
  // A new element that nobody owns yet (a root, or a node to add later).
  static std::unique_ptr<TVexarisXmlElement> CreateDetached(TVexarisXmlDocument* pDocument,
                                                            TVexarisXmlNode* pParent,
                                                            std::string_view pNamespace,
                                                            std::string_view pName);
  ~TVexarisXmlElement() override;

  const TVexarisXmlNodes& nodes() const;
  const TVexarisXmlAttributes& attributes() const;
  const TVexarisXmlNamespaces& namespaces() const;
  // Whether the child list exists (it may exist and be empty; the writer tells them apart).
  bool hasNodeList() const { return fNodes != nullptr; }

  bool defined(std::string_view pNamespace) const override;
  void toStream(TVexarisXmlStreamWriter& pStream) const override;

  // Appends pNode to the children; this element becomes its parent. A node that already
  // belongs somewhere is left there.
  virtual TVexarisXmlElement* add(std::unique_ptr<TVexarisXmlElement> pNode);
  // Frees pNode when it is a child; anything else is left alone.
  virtual void remove(TVexarisXmlElement* pNode);
  virtual void clear();
  virtual TVexarisXmlElement* find(std::string_view pTagname) const;
  template <class T>
  T* find() const {
    if (fNodes)
      for (TVexarisXmlElement* n : *fNodes)
        if (auto* m = dynamic_cast<T*>(n)) return m;
    return nullptr;
  }

  // Registers the attribute under its key; a different attribute already there is freed, and
  // an attribute that already belongs somewhere is left there.
  virtual TVexarisXmlAttribute* addAttribute(std::unique_ptr<TVexarisXmlAttribute> pAttr);
  virtual void addAttribute(std::string_view pAttr, const TValue& pValue);
  void addAttribute(std::string_view pAttr, std::string_view pValue);
  void addAttribute(std::string_view pAttr, const std::string& pValue) { addAttribute(pAttr, std::string_view(pValue)); }
  void addAttribute(std::string_view pAttr, const char* pValue) { addAttribute(pAttr, std::string_view(pValue)); }
  void addAttribute(std::string_view pAttr, std::int32_t pValue);
  void addAttribute(std::string_view pAttr, bool pValue);
  void addAttribute(std::string_view pAttr, double pValue);
  void addAttribute(std::string_view pAttr, float pValue);

  virtual bool getAttribute(std::string_view pAttr, TValue& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, std::string& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, std::int32_t& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, bool& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, double& pValue) const;
  virtual bool getAttribute(std::string_view pAttr, float& pValue) const;
  // The attribute's text, or "" when there is none.
  std::string getAttribute(std::string_view pIndex) const;
  void setAttribute(std::string_view pIndex, std::string_view pValue);
  const std::string& getAttributeRaw(std::string_view pIndex) const;
  void setAttributeRaw(std::string_view pIndex, std::string_view pValue);
  TVexarisXmlAttribute* findAttribute(std::string_view pIndex) const;

  // Takes the attribute out of the table; the caller owns it from then on.
  virtual std::unique_ptr<TVexarisXmlAttribute> removeAttribute(TVexarisXmlAttribute* pAttr);
  virtual void clearAttributes();

  virtual TVexarisXmlNamespace* addNamespace(std::unique_ptr<TVexarisXmlNamespace> pNamespace);
  // Ends the declaration's scope; it stays in the attribute list (and is written).
  virtual void removeNamespace(TVexarisXmlNamespace* pNamespace);
  virtual void clearNamespaces();
  TVexarisXmlNamespace* getNamespace(std::string_view pIndex) const;

  TVexarisXmlElement* searchUpwardsForNode(std::string_view pTagName) const;
  template <class T>
  T* searchUpwardsForNode() const {
    for (TVexarisXmlNode* p = parent(); p; p = p->parent()) {
      auto* e = dynamic_cast<TVexarisXmlElement*>(p);
      if (!e) return nullptr;
      if (auto* m = dynamic_cast<T*>(e)) return m;
    }
    return nullptr;
  }

protected:
  TVexarisXmlElement(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                     std::string_view pName);

private:
  TVexarisXmlElement(TVexarisXmlDocumentLink* pLink, TVexarisXmlNode* pParent, TVexarisXmlName* pName)
      : TVexarisXmlNode(pLink, pParent, pName) {}
  // The parser's own nodes when no handler or other class makes them: made straight into this
  // element's list or table, as add and addAttribute would. pName is acquired for the new node
  // (released here should making it fail).
  TVexarisXmlElement* addParsed(TVexarisXmlName* pName, TVexarisXmlNodeKind pKind);
  TVexarisXmlAttribute* addParsedAttribute(TVexarisXmlName* pName, std::string_view pValue);
  friend class TVexarisXmlNode;
  friend class TVexarisXmlAttribute;
  friend class TVexarisXmlNamespace;
  friend class TVexarisXmlParser;
  // The child list and attribute table come from pPool when made here. A node may outlive its
  // document, so only a parse, whose document is alive, names one (TItemsScope); otherwise
  // they come from the pool shared by objects without a document.
  void prepareNodes(TVexarisXmlNodePool* pPool) {
    if (fNodes) return;
    fNodes.reset(new (pPool) TVexarisXmlNodes);
    fNodes->fItems.reserve(3);  // three slots cost the heap what one does
  }
  void prepareAttributes(TVexarisXmlNodePool* pPool) {
    if (!fAttributes) fAttributes.reset(new (pPool) TVexarisXmlAttributes);
  }
  // addAttribute with the key given (pAttr's own, unattached).
  TVexarisXmlAttribute* putAttribute(std::unique_ptr<TVexarisXmlAttribute> pAttr, std::string_view pKey);
  void writeElement(TVexarisXmlStreamWriter& pStream) const;
  void writeChildren(TVexarisXmlStreamWriter& pStream) const;
  void writeAttributes(TVexarisXmlStreamWriter& pStream) const;
  void dropFromNamespaces(TVexarisXmlAttribute* pAttr);
  // pAttr, one of this element's attributes, was renamed from pOldKey (its key in the attribute
  // table) and pOldName (a declaration's key in the scope table).
  void rekeyAttribute(TVexarisXmlAttribute* pAttr, std::string_view pOldKey, std::string_view pOldName);
  void freeChildren();

  std::unique_ptr<TVexarisXmlNodes> fNodes;
  std::unique_ptr<TVexarisXmlAttributes> fAttributes;
  std::unique_ptr<TVexarisXmlNamespaces> fNamespaces;
};

class TVexarisXmlAttribute : public TVexarisXmlNode {
public:
  // A new attribute registered with pParent, which owns it.
  static TVexarisXmlAttribute* Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                      std::string_view pNamespace, std::string_view pName);
  static std::unique_ptr<TVexarisXmlAttribute> CreateDetached(TVexarisXmlDocument* pDocument,
                                                              TVexarisXmlElement* pParent,
                                                              std::string_view pNamespace,
                                                              std::string_view pName);
  void toStream(TVexarisXmlStreamWriter& pStream) const override;
  // The key under which the element's attribute list holds this node.
  virtual std::string tableKey() const { return getQualifiedName(); }
  virtual bool hasTableKey(std::string_view pKey) const;

protected:
  TVexarisXmlAttribute(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                       std::string_view pName);

private:
  friend class TVexarisXmlElement;
  TVexarisXmlAttribute(TVexarisXmlDocumentLink* pLink, TVexarisXmlNode* pParent, TVexarisXmlName* pName,
                       std::string_view pValue)
      : TVexarisXmlNode(pLink, pParent, pName, pValue) {
    setKind(xkAttribute);
  }
};

// A namespace declaration: name is the declared prefix, the raw value the namespace name.
// It is written (and keyed in the attribute list) as "xmlns:" and the prefix, so it never
// collides with an ordinary attribute named like the prefix and reads back as a declaration.
class TVexarisXmlNamespace : public TVexarisXmlAttribute {
public:
  static TVexarisXmlNamespace* Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                      std::string_view pNamespace, std::string_view pName);
  static std::unique_ptr<TVexarisXmlNamespace> CreateDetached(TVexarisXmlDocument* pDocument,
                                                              TVexarisXmlElement* pParent,
                                                              std::string_view pNamespace,
                                                              std::string_view pName);
  bool defined(std::string_view pNamespace) const override { return name() == pNamespace; }
  void toStream(TVexarisXmlStreamWriter& pStream) const override;
  std::string tableKey() const override { return name().empty() ? "xmlns" : "xmlns:" + name(); }
  bool hasTableKey(std::string_view pKey) const override;

protected:
  TVexarisXmlNamespace(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent, std::string_view pNamespace,
                       std::string_view pName);
};

inline bool TVexarisXmlAttributeKey::Matches(const TVexarisXmlAttribute* pNode, std::string_view pKey) {
  return pNode->hasTableKey(pKey);
}
inline std::string TVexarisXmlAttributeKey::Of(const TVexarisXmlAttribute* pNode) { return pNode->tableKey(); }
inline bool TVexarisXmlPrefixKey::Matches(const TVexarisXmlNamespace* pNode, std::string_view pKey) {
  return pNode->name() == pKey;
}
inline std::string TVexarisXmlPrefixKey::Of(const TVexarisXmlNamespace* pNode) { return pNode->name(); }

// Builds the elements the parser creates itself (a subclass may be substituted).
using TVexarisXmlNodeClass = std::unique_ptr<TVexarisXmlElement> (*)(TVexarisXmlDocument* pDocument,
                                                                     TVexarisXmlNode* pParent,
                                                                     std::string_view pNamespace,
                                                                     std::string_view pName);

}  // namespace Vexaris
