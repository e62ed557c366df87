// The node tree: ownership of children, attributes and namespace declarations, and scope.
#include "xml/Vexaris.Xml.Node.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include <sys/mman.h>

#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {

namespace {

const TVexarisXmlNodes EmptyNodes;
const TVexarisXmlAttributes EmptyAttributes;
const TVexarisXmlNamespaces EmptyNamespaces;
const std::string EmptyText;

#ifdef VEXARIS_XML_POISON
void Poison(const void* pAddress, std::size_t pSize) { __asan_poison_memory_region(pAddress, pSize); }
#else
void Poison(const void*, std::size_t) {}
#endif
void Unpoison(const void* pAddress, std::size_t pSize) { TVexarisXmlNodePool::Unpoison(pAddress, pSize); }

// Pages are made of aligned chunks; each chunk starts with its page's address, so a block finds
// its page from its own address and needs no header. A block never spans two chunks.
constexpr std::size_t ChunkSize = TVexarisXmlNodePool::ChunkBytes;
constexpr std::size_t LargestPage = 64 * ChunkSize;
// Pages from this size on are mapped in one call instead of one fault per 4 KB: on a virtual
// machine each fault costs microseconds, and the heap hands freed pages back to the system.
constexpr std::size_t PopulatedPage = 8 * ChunkSize;
// The count a pool holds on its current page instead of counting every block it hands out.
constexpr std::uint32_t PoolHold = 1u << 30;

std::size_t BlockSize(std::size_t pSize) { return (pSize + 7) & ~std::size_t(7); }
char* AlignUp(char* pAddress, std::size_t pAlign) {
  const auto at = reinterpret_cast<std::uintptr_t>(pAddress);
  return reinterpret_cast<char*>((at + pAlign - 1) & ~(pAlign - 1));
}
char* ChunkOf(const void* pAddress) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(pAddress) & ~(ChunkSize - 1));
}

}  // namespace

// --- TVexarisXmlNodePool -------------------------------------------------------------------

// A document's pool serves only these, all aligned to 8 (its default).
static_assert(alignof(TVexarisXmlElement) <= 8 && alignof(TVexarisXmlNamespace) <= 8 &&
              alignof(TVexarisXmlNodes) <= 8 && alignof(TVexarisXmlAttributes) <= 8);

struct alignas(16) TVexarisXmlNodePool::TPage {
  TPage* Self;  // where every later chunk's first word points as well
  std::atomic<std::uint32_t> Live;
  bool Single;  // a page of one block too big for a chunk
  std::size_t Size;
};

namespace {
// Pages of documents freed as a whole, for the next document: a parse then writes to memory
// it already has instead of taking fresh pages from the system, which costs a fault per 4 KB
// (the heap hands freed pages of this size straight back). Bounded, and only pages of swept
// documents come here: pages freed node by node go back to the heap as before.
class TPageCache {
public:
  static constexpr std::size_t Limit = 32u << 20;
  void* Take(std::size_t pSize) {
    if (pSize > LargestPage) return nullptr;
    std::lock_guard<std::mutex> guard(fLock);
    auto& list = fLists[pSize / ChunkSize];
    if (list.empty()) return nullptr;
    void* page = list.back();
    list.pop_back();
    fBytes -= pSize;
    return page;
  }
  bool Put(void* pPage, std::size_t pSize) noexcept {
    if (pSize > LargestPage) return false;
    std::lock_guard<std::mutex> guard(fLock);
    if (fBytes + pSize > Limit) return false;
    try {
      fLists[pSize / ChunkSize].push_back(pPage);
    } catch (...) {
      return false;  // the page just goes back
    }
    fBytes += pSize;
    return true;
  }
  void Trim() noexcept {
    std::lock_guard<std::mutex> guard(fLock);
    for (std::size_t i = 0; i < fLists.size(); ++i) {
      auto& list = fLists[i];
      for (void* page : list) {
        Unpoison(page, i * ChunkSize);
        std::free(page);
      }
      list.clear();
      list.shrink_to_fit();
    }
    fBytes = 0;
  }

private:
  std::mutex fLock;
  std::array<std::vector<void*>, LargestPage / ChunkSize + 1> fLists;
  std::size_t fBytes = 0;
};

// Never destroyed: a document may be freed by another object's static destructor at exit.
TPageCache& PageCache() {
  static TPageCache& cache = *new TPageCache;
  return cache;
}

void* TakePage(std::size_t pSize) {
  if (void* cached = PageCache().Take(pSize)) {
    Unpoison(cached, pSize);
    return cached;
  }
  void* memory = std::aligned_alloc(ChunkSize, pSize);
  if (!memory) throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
  // A hint only: an older kernel refuses it and the pages fault in as they are used.
  if (pSize >= PopulatedPage) madvise(memory, pSize, MADV_POPULATE_WRITE);
#endif
  return memory;
}

void ReleasePage(void* pPage, std::size_t pSize) {
  Unpoison(pPage, pSize);
  std::free(pPage);
}
}  // namespace

TVexarisXmlNodePool::~TVexarisXmlNodePool() {
  DropHolds();
  Retire();
}

void TVexarisXmlNodePool::Retire() noexcept {
  if (!fPage) return;
  TPage* page = fPage;
  fPage = nullptr;
  fNext = fEnd = nullptr;
  if (fKeep)
    fKept.emplace_back(page, fGiven);
  else if (page->Live.fetch_sub(PoolHold - fGiven, std::memory_order_acq_rel) == PoolHold - fGiven)
    ReleasePage(page, page->Size);
}

void TVexarisXmlNodePool::DropHolds() noexcept {
  if (!fKeep) return;
  fKeep = false;
  for (const auto& [page, given] : fKept)
    if (page->Live.fetch_sub(PoolHold - given, std::memory_order_acq_rel) == PoolHold - given)
      ReleasePage(page, page->Size);
  fKept.clear();
  fKept.shrink_to_fit();
  for (TPage* page : fKeptSingle)
    if (page->Live.fetch_sub(PoolHold - 1, std::memory_order_acq_rel) == PoolHold - 1) ReleasePage(page, page->Size);
  fKeptSingle.clear();
  fKeptSingle.shrink_to_fit();
}

void TVexarisXmlNodePool::Trim() noexcept { PageCache().Trim(); }

void TVexarisXmlNodePool::ReleaseAll() noexcept {
  auto keep = [](TPage* pPage) {
    const std::size_t size = pPage->Size;
    Poison(pPage, size);
    if (!PageCache().Put(pPage, size)) ReleasePage(pPage, size);
  };
  for (const auto& kept : fKept) keep(kept.first);
  fKept.clear();
  for (TPage* page : fKeptSingle) keep(page);
  fKeptSingle.clear();
  if (fPage) keep(fPage);
  fPage = nullptr;
  fNext = fEnd = nullptr;
}

void* TVexarisXmlNodePool::AllocateSlow(std::size_t pSize, std::size_t pAlign) {
  const std::size_t need = BlockSize(pSize);
  if (need > ChunkSize - sizeof(TPage)) {
    // Too big for a chunk: a page of its own, which the block alone keeps alive.
    const std::size_t size = (sizeof(TPage) + need + ChunkSize - 1) & ~(ChunkSize - 1);
    void* memory = TakePage(size);
    auto* page = new (memory) TPage{nullptr, {fKeep ? PoolHold : 1}, true, size};
    page->Self = page;
    if (fKeep) fKeptSingle.push_back(page);
    return static_cast<char*>(memory) + sizeof(TPage);
  }
  if (fPage) {
    fNext = AlignUp(fNext, pAlign);
    if (ChunkOf(fNext) == fNext) EnterChunk();
    fNext = AlignUp(fNext, pAlign);
    if (static_cast<std::size_t>(ChunkOf(fNext) + ChunkSize - fNext) < need) {
      fNext = ChunkOf(fNext) + ChunkSize;
      EnterChunk();
      fNext = AlignUp(fNext, pAlign);
    }
  }
  if (!fPage || fNext >= fEnd) {
    // Pages grow with the document, a 32nd of what it holds, so the unused tail of the last
    // page stays a small part of it.
    const std::size_t size = fSmallPages ? ChunkSize : std::clamp(fTotal / 32 & ~(ChunkSize - 1), ChunkSize, LargestPage);
    void* memory = TakePage(size);
    Retire();
    fPage = new (memory) TPage{nullptr, {PoolHold}, false, size};
    fPage->Self = fPage;
    fNext = static_cast<char*>(memory) + sizeof(TPage);
    fEnd = static_cast<char*>(memory) + size;
    fGiven = 0;
    fTotal += size;
    Poison(fNext, static_cast<std::size_t>(fEnd - fNext));
  }
  char* block = fNext;
  fNext += need;
  ++fGiven;
  Unpoison(block, need);
  if (ChunkOf(fNext) == fNext) EnterChunk();
  return block;
}

void TVexarisXmlNodePool::EnterChunk() {
  // fNext stands at the start of a chunk: its first word names the page.
  if (fNext >= fEnd) return;
  Unpoison(fNext, sizeof(TPage*));
  *reinterpret_cast<TPage**>(fNext) = fPage;
  fNext += sizeof(TPage*);
}

void* TVexarisXmlNodePool::AllocateAlone(std::size_t pSize) {
  // Objects made without a document share one pool. It is never destroyed: a node may be made
  // or freed by another object's static destructor at exit.
  static std::mutex& lock = *new std::mutex;
  static TVexarisXmlNodePool& shared = *new TVexarisXmlNodePool(true);
  std::lock_guard<std::mutex> guard(lock);
  // What plain "new" promises, whatever the subclass holds.
  return shared.Allocate(pSize, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}

namespace {
thread_local TVexarisXmlNodePool* ItemsPool = nullptr;
}  // namespace

void TVexarisXmlNodePool::Free(void* pBlock, std::size_t pSize) noexcept {
  if (!pBlock) return;
  TPage* page = *reinterpret_cast<TPage**>(ChunkOf(pBlock));
  if (pSize) Poison(pBlock, BlockSize(pSize));
  // An item array the parse outgrew: its page goes now, not with the document (a long list
  // would otherwise keep every size it passed through).
  if (page->Single && ItemsPool && ItemsPool->ForgetSingle(page)) return ReleasePage(page, page->Size);
  if (page->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) ReleasePage(page, page->Size);
}

bool TVexarisXmlNodePool::ForgetSingle(TPage* pPage) noexcept {
  const auto at = std::find(fKeptSingle.begin(), fKeptSingle.end(), pPage);
  if (at == fKeptSingle.end()) return false;
  *at = fKeptSingle.back();
  fKeptSingle.pop_back();
  return true;
}

TVexarisXmlNodePool::TItemsScope::TItemsScope(TVexarisXmlNodePool* pPool) : fFormer(ItemsPool) { ItemsPool = pPool; }
TVexarisXmlNodePool::TItemsScope::~TItemsScope() { ItemsPool = fFormer; }

TVexarisXmlNodePool* TVexarisXmlNodePool::Items() { return ItemsPool; }

void* TVexarisXmlNodePool::AllocateItems(std::size_t pSize) {
  return ItemsPool ? ItemsPool->Allocate(pSize) : AllocateAlone(pSize);
}

TVexarisXmlNodePool* TVexarisXmlNodePool::Of(const TVexarisXmlDocument* pDocument) {
  return pDocument ? const_cast<TVexarisXmlNodePool*>(&pDocument->fPool) : nullptr;
}

// --- TVexarisXmlName, TVexarisXmlNameTable ------------------------------------------------

TVexarisXmlName* TVexarisXmlName::MakeOwn(std::string_view pPrefix, std::string_view pLocal) {
  auto* name = new TVexarisXmlName{std::string(pPrefix), std::string(pLocal)};
  name->Own = true;
  return name;
}

namespace {
constexpr std::uint64_t TableHold = std::uint64_t(1) << 62;
}  // namespace

void TVexarisXmlName::Release(TVexarisXmlName* pName, std::uint64_t pCount) noexcept {
  while (pName && pName->Refs.fetch_sub(pCount, std::memory_order_acq_rel) == pCount) {
    TVexarisXmlName* former = pName->Former;
    delete pName;
    pName = former;
    pCount = 1;
  }
}

TVexarisXmlNameTable::~TVexarisXmlNameTable() {
  // Trade the table's hold for the users it handed the name to; those still alive keep it.
  for (TVexarisXmlName* name : fSlots)
    if (name) TVexarisXmlName::Release(name, TableHold - name->Given);
}

void TVexarisXmlNameTable::ReleaseAll() noexcept {
  for (TVexarisXmlName*& name : fSlots) {
    delete name;
    name = nullptr;
  }
  fRecent.fill(nullptr);
  fRecentShort.fill({});
  fCount = 0;
}

std::uint64_t TVexarisXmlHash::Seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t(device()) << 32) ^ device();
  }();
  return seed;
}

std::size_t TVexarisXmlNameTable::Hash(std::string_view pPrefix, std::string_view pLocal) {
  // Most names have no prefix: they hash their local name alone. The separator is a byte no
  // name holds.
  if (pPrefix.empty()) return TVexarisXmlHash().Add(pLocal).Value();
  return TVexarisXmlHash().Add(pPrefix).Add(static_cast<unsigned char>(0xFF)).Add(pLocal).Value();
}

namespace {
// Names are short: compared in words instead of through a call.
bool SameName(const std::string& pName, std::string_view pText) {
  const std::size_t size = pText.size();
  if (pName.size() != size) return false;
  const char* a = pName.data();
  const char* b = pText.data();
  if (size >= 8 && size <= 16) {
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + size - 8, 8);
    std::memcpy(&b1, b + size - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, size) == 0;
}
}  // namespace

TVexarisXmlName* TVexarisXmlNameTable::AcquireTextSlow(std::string_view pText, std::size_t pPrefixSize) {
  const std::string_view prefix = pText.substr(0, pPrefixSize);
  const std::string_view local = pPrefixSize ? pText.substr(pPrefixSize + 1) : pText;
  if (pText.size() - 1 >= 16) return AcquireSlow(prefix, local);
  // Not among the recent short names (AcquireText looked): the newer name goes first, and the
  // one it pushes out was used less lately.
  const TShortKey key = ShortKey(pText, pPrefixSize);
  TRecentShort* ways = &fRecentShort[ShortSlot(key)];
  ways[1] = ways[0];
  ways[0] = {key, AcquireFromTable(prefix, local)};
  return ways[0].Name;
}

TVexarisXmlName* TVexarisXmlNameTable::AcquireSlow(std::string_view pPrefix, std::string_view pLocal) {
  TVexarisXmlName*& recent = fRecent[RecentSlot(pLocal)];
  if (recent && SameName(recent->Local, pLocal) && SameName(recent->Prefix, pPrefix)) {
    ++recent->Given;
    return recent;
  }
  recent = AcquireFromTable(pPrefix, pLocal);
  return recent;
}

TVexarisXmlName* TVexarisXmlNameTable::AcquireFromTable(std::string_view pPrefix, std::string_view pLocal) {
  if (fCount * 2 >= fSlots.size()) Grow();
  const std::size_t mask = fSlots.size() - 1;
  for (std::size_t i = Hash(pPrefix, pLocal) & mask;; i = (i + 1) & mask) {
    TVexarisXmlName*& slot = fSlots[i];
    if (!slot) {
      slot = new TVexarisXmlName{std::string(pPrefix), std::string(pLocal), TableHold};
      ++fCount;
    } else if (!SameName(slot->Local, pLocal) || !SameName(slot->Prefix, pPrefix)) {
      continue;
    }
    ++slot->Given;
    return slot;
  }
}

void TVexarisXmlNameTable::Grow() {
  std::vector<TVexarisXmlName*> old(std::max<std::size_t>(64, fSlots.size() * 2), nullptr);
  old.swap(fSlots);
  const std::size_t mask = fSlots.size() - 1;
  for (TVexarisXmlName* name : old) {
    if (!name) continue;
    std::size_t i = Hash(name->Prefix, name->Local) & mask;
    while (fSlots[i]) i = (i + 1) & mask;
    fSlots[i] = name;
  }
}

TVexarisXmlNameTable* TVexarisXmlNameTable::Of(const TVexarisXmlDocument* pDocument) {
  return pDocument ? const_cast<TVexarisXmlNameTable*>(&pDocument->fNames) : nullptr;
}

// --- TVexarisXmlNode -----------------------------------------------------------------------

TVexarisXmlNode::TVexarisXmlNode(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                 std::string_view pNamespace, std::string_view pName)
    : fLink(pDocument ? pDocument->fLink->Acquire() : nullptr), fParent(pParent), fValue() {
  TVexarisXmlNameTable* table = TVexarisXmlNameTable::Of(pDocument);
  fNames = table ? table->Acquire(pNamespace, pName) : TVexarisXmlName::MakeOwn(pNamespace, pName);
}

TVexarisXmlNode::~TVexarisXmlNode() {
  // Freed before its document: the document can no longer be swept as a whole.
  if (fPlain) fLink->Document->Unsweepable();
  TVexarisXmlName::Release(fNames);
  // Not swept (fPlain ended it above, and an escaped node has its own string): the node frees
  // what it holds.
  if (fPaged)
    dropPaged();
  else
    std::destroy_at(&fValue);
  TVexarisXmlDocumentLink::Release(fLink);
}

void TVexarisXmlNode::Touch() {
  if (fPlain) fLink->Document->Changed();
}

void TVexarisXmlNode::Escape() {
  if (!fPlain) return;
  fLink->Document->Unsweepable();
  // The node may outlive the document, whose lock guards making the string.
  if (fPaged) pagedValue();
  fPlain = false;
}

void TVexarisXmlNode::Made(TVexarisXmlDocument* pDocument) {
  if (pDocument) fPlain = pDocument->Made();
}

void TVexarisXmlNode::setRawValue(std::string pValue) {
  if (fPaged) {
    // The string getRawValue gave holds the value from now on, so a reference taken to it
    // follows every change, as it does for any other node.
    auto& text = const_cast<std::string&>(pagedValue());
    text = std::move(pValue);
    if (fPaged == PagedInPages) TVexarisXmlNodePool::Free(const_cast<char*>(fPage.Data), fPage.Size);
    fPaged = PagedInText;
    fPage.Data = text.data();
    fPage.Size = text.size();
    return;
  }
  fValue = std::move(pValue);
  if (fPlain) fLink->Document->ValueSet(this);
}

namespace {
// Longer values gain little (their copy outweighs a heap block) and would leave much of a
// page's chunk unused.
constexpr std::size_t LongestPagedValue = 1024;
}  // namespace

bool TVexarisXmlNode::pageValue(std::string_view pValue) {
  const std::size_t size = pValue.size();
  if (!fPlain || fListed || fPaged || size <= std::string().capacity() || size > LongestPagedValue) return false;
  char* data = static_cast<char*>(fLink->Document->fPool.Allocate(size));
  std::memcpy(data, pValue.data(), size);
  std::destroy_at(&fValue);
  new (&fPage) TPagedValue{data, size, {nullptr}};
  fPaged = PagedInPages;
  return true;
}

void TVexarisXmlNode::setParsedValue(std::string pValue) {
  if (!pageValue(pValue)) setRawValue(std::move(pValue));
}

void TVexarisXmlNode::setParsedValue(std::string_view pValue) {
  if (pageValue(pValue)) return;
  if (!fPlain || fPaged) return setRawValue(std::string(pValue));
  // Our own class: setRawValue without the string made for its argument.
  fValue.assign(pValue);
  fLink->Document->ValueSet(this);
}

const std::string& TVexarisXmlNode::pagedValue() const {
  if (const std::string* text = fPage.Text.load(std::memory_order_acquire)) return *text;
  // Only a plain node's text stays in the pages: its document is alive.
  TVexarisXmlDocument* document = fLink->Document;
  std::lock_guard<std::mutex> guard(document->fValueLock);
  if (const std::string* text = fPage.Text.load(std::memory_order_relaxed)) return *text;
  void* block = document->fPool.Allocate(sizeof(std::string));
  std::string* text = nullptr;
  try {
    text = new (block) std::string(fPage.Data, fPage.Size);
    // A document freed as a whole frees it with the values it lists.
    if (document->fSweep) document->fHeapValues.push_back(text);
  } catch (...) {
    if (text) std::destroy_at(text);
    TVexarisXmlNodePool::Free(block, sizeof(std::string));
    throw;
  }
  fPage.Text.store(text, std::memory_order_release);
  return *text;
}

void TVexarisXmlNode::dropPaged() noexcept {
  if (std::string* text = fPage.Text.load(std::memory_order_relaxed)) {
    std::destroy_at(text);
    TVexarisXmlNodePool::Free(text, sizeof(std::string));
  }
  if (fPaged == PagedInPages) TVexarisXmlNodePool::Free(const_cast<char*>(fPage.Data), fPage.Size);
  std::destroy_at(&fPage);
  fPaged = NotPaged;
}

TVexarisXmlName* TVexarisXmlNode::OwnName() {
  // Once a node owns its name it keeps that one for its whole life, so a reference a caller
  // took from name() or namespace_() follows every later change and never dangles.
  if (!fNames->Own) {
    TVexarisXmlName* own = TVexarisXmlName::MakeOwn(fNames->Prefix, fNames->Local);
    own->Former = fNames;
    fNames = own;
  }
  return fNames;
}

void TVexarisXmlNode::setNamespace(std::string pNamespace) { rename(&TVexarisXmlName::Prefix, std::move(pNamespace)); }

void TVexarisXmlNode::setName(std::string pName) { rename(&TVexarisXmlName::Local, std::move(pName)); }

void TVexarisXmlNode::rename(std::string TVexarisXmlName::*pPart, std::string pText) {
  Touch();
  // An attribute is keyed by its name in its element's tables, which must find it under the
  // new one (and no longer under the old).
  auto* attr = fAttached ? dynamic_cast<TVexarisXmlAttribute*>(this) : nullptr;
  auto* owner = attr ? dynamic_cast<TVexarisXmlElement*>(fParent) : nullptr;
  if (!owner) {
    OwnName()->*pPart = std::move(pText);
    fNames->Checks.store(0, std::memory_order_relaxed);
    return;
  }
  const std::string oldKey = attr->tableKey();
  const std::string oldName = name();
  OwnName()->*pPart = std::move(pText);
  fNames->Checks.store(0, std::memory_order_relaxed);
  owner->rekeyAttribute(attr, oldKey, oldName);
}

std::string TVexarisXmlNode::getQualifiedName() const {
  const std::string& prefix = fNames->Prefix;
  if (prefix.empty()) return fNames->Local;
  std::string result;
  result.reserve(prefix.size() + 1 + fNames->Local.size());
  result += prefix;
  result += ':';
  result += fNames->Local;
  return result;
}

bool TVexarisXmlNode::defined(std::string_view pNamespace) const {
  // The "xml" prefix is bound by definition and needs no declaration.
  if (pNamespace == "xml") return true;
  for (const TVexarisXmlNode* n = fParent; n; n = n->fParent) {
    if (auto* e = dynamic_cast<const TVexarisXmlElement*>(n)) {
      if (e->namespaces().Find(pNamespace)) return true;
    } else if (auto* d = dynamic_cast<const TVexarisXmlNamespace*>(n)) {
      return d->name() == pNamespace;
    }
  }
  return false;
}

// --- TVexarisXmlElement --------------------------------------------------------------------

TVexarisXmlElement::TVexarisXmlElement(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                       std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlNode(pDocument, pParent, pNamespace, pName) {}

TVexarisXmlElement* TVexarisXmlElement::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                               std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->add(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlElement> TVexarisXmlElement::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                       TVexarisXmlNode* pParent,
                                                                       std::string_view pNamespace,
                                                                       std::string_view pName) {
  std::unique_ptr<TVexarisXmlElement> node(new (TVexarisXmlNodePool::Of(pDocument)) TVexarisXmlElement(pDocument, pParent, pNamespace, pName));
  node->Made(pDocument);
  return node;
}

TVexarisXmlElement::~TVexarisXmlElement() { freeChildren(); }

const TVexarisXmlNodes& TVexarisXmlElement::nodes() const { return fNodes ? *fNodes : EmptyNodes; }
const TVexarisXmlAttributes& TVexarisXmlElement::attributes() const {
  return fAttributes ? *fAttributes : EmptyAttributes;
}
const TVexarisXmlNamespaces& TVexarisXmlElement::namespaces() const {
  return fNamespaces ? *fNamespaces : EmptyNamespaces;
}

bool TVexarisXmlElement::defined(std::string_view pNamespace) const {
  if (fNamespaces && fNamespaces->Find(pNamespace)) return true;
  return TVexarisXmlNode::defined(pNamespace);
}

TVexarisXmlElement* TVexarisXmlElement::add(std::unique_ptr<TVexarisXmlElement> pNode) {
  if (!pNode) return nullptr;
  // Its owner already holds it: a second owner would free it twice.
  if (pNode->fAttached) return pNode.release();
  Touch();
  // A node belongs to the element that holds it, so scope look-ups never reach a former owner.
  pNode->fParent = this;
  // While a parse runs, from its document's pages like everything it makes.
  prepareNodes(TVexarisXmlNodePool::Items());
  fNodes->fItems.push_back(std::move(pNode));
  TVexarisXmlElement* added = fNodes->fItems.back().get();
  added->fAttached = true;
  return added;
}

TVexarisXmlElement* TVexarisXmlElement::addParsed(TVexarisXmlName* pName, TVexarisXmlNodeKind pKind) {
  TVexarisXmlDocument* document = fLink->Document;
  TVexarisXmlElement* element;
  try {
    element = new (&document->fPool) TVexarisXmlElement(document->fLink, this, pName);
  } catch (...) {
    TVexarisXmlName::Release(pName);
    throw;
  }
  std::unique_ptr<TVexarisXmlElement> node(element);
  element->fPlain = document->Made();
  element->fKind = pKind;
  prepareNodes(&document->fPool);
  fNodes->fItems.push_back(std::move(node));
  element->fAttached = true;
  return element;
}

TVexarisXmlAttribute* TVexarisXmlElement::addParsedAttribute(TVexarisXmlName* pName, std::string_view pValue) {
  TVexarisXmlDocument* document = fLink->Document;
  // A value that fits the string's own buffer is made with the node.
  const bool inline_ = pValue.size() <= std::string().capacity();
  TVexarisXmlAttribute* attr;
  try {
    attr = new (&document->fPool) TVexarisXmlAttribute(document->fLink, this, pName, inline_ ? pValue : std::string_view());
  } catch (...) {
    TVexarisXmlName::Release(pName);
    throw;
  }
  std::unique_ptr<TVexarisXmlAttribute> node(attr);
  attr->fPlain = document->Made();
  if (!inline_) attr->setParsedValue(pValue);
  prepareAttributes(&document->fPool);
  auto& items = fAttributes->fItems;
  if (fAttributes->fIndex || items.size() >= TVexarisXmlAttributes::IndexThreshold)
    return putAttribute(std::move(node), attr->tableKey());
  // The parser's attributes in a small table: two with the same key share their name (the
  // document's table holds one per text), and only declarations are keyed otherwise.
  attr->fAttached = true;
  for (auto& held : items)
    if (held->fNames == pName && held->fKind == xkAttribute) {
      std::swap(held, node);
      node->fAttached = false;
      return attr;  // the one replaced goes with node
    }
  if (items.empty()) items.reserve(3);
  items.push_back(std::move(node));
  return attr;
}

void TVexarisXmlElement::remove(TVexarisXmlElement* pNode) {
  if (!fNodes || !pNode) return;
  Touch();
  auto& items = fNodes->fItems;
  auto it = std::find_if(items.begin(), items.end(), [pNode](const auto& p) { return p.get() == pNode; });
  if (it == items.end()) return;
  std::unique_ptr<TVexarisXmlElement> doomed = std::move(*it);
  items.erase(it);
}

void TVexarisXmlElement::clear() {
  Touch();
  freeChildren();
}

void TVexarisXmlElement::freeChildren() {
  if (!fNodes) return;
  // Tear the subtree down without recursion, so a deep tree cannot exhaust the stack.
  auto pending = std::move(fNodes->fItems);
  fNodes.reset();
  while (!pending.empty()) {
    std::unique_ptr<TVexarisXmlElement> node = std::move(pending.back());
    pending.pop_back();
    if (node->fNodes) {
      for (auto& child : node->fNodes->fItems) pending.push_back(std::move(child));
      node->fNodes.reset();
    }
  }
}

TVexarisXmlElement* TVexarisXmlElement::find(std::string_view pTagname) const {
  if (fNodes)
    for (TVexarisXmlElement* n : *fNodes)
      if (n->name() == pTagname) return n;
  return nullptr;
}

void TVexarisXmlElement::dropFromNamespaces(TVexarisXmlAttribute* pAttr) {
  auto* decl = dynamic_cast<TVexarisXmlNamespace*>(pAttr);
  if (decl && fNamespaces) fNamespaces->Take(decl, decl->name());
}

void TVexarisXmlElement::rekeyAttribute(TVexarisXmlAttribute* pAttr, std::string_view pOldKey,
                                        std::string_view pOldName) {
  if (fAttributes) fAttributes->Rekey(pAttr, pOldKey);
  auto* decl = dynamic_cast<TVexarisXmlNamespace*>(pAttr);
  if (decl && fNamespaces) fNamespaces->Rekey(decl, pOldName);
}

TVexarisXmlAttribute* TVexarisXmlElement::addAttribute(std::unique_ptr<TVexarisXmlAttribute> pAttr) {
  if (!pAttr) return nullptr;
  // Registered already (here or elsewhere): replacing it by itself would free it.
  if (pAttr->fAttached) return pAttr.release();
  const std::string key = pAttr->tableKey();
  return putAttribute(std::move(pAttr), key);
}

TVexarisXmlAttribute* TVexarisXmlElement::putAttribute(std::unique_ptr<TVexarisXmlAttribute> pAttr,
                                                      std::string_view pKey) {
  Touch();
  pAttr->fParent = this;
  pAttr->fAttached = true;
  prepareAttributes(TVexarisXmlNodePool::Items());
  TVexarisXmlAttribute* result = pAttr.get();
  std::unique_ptr<TVexarisXmlAttribute> replaced = fAttributes->Put(pKey, std::move(pAttr));
  // A replaced declaration must leave the scope table before it is freed.
  if (replaced) dropFromNamespaces(replaced.get());
  return result;
}

TVexarisXmlAttribute* TVexarisXmlElement::findAttribute(std::string_view pIndex) const {
  return fAttributes ? fAttributes->Find(pIndex) : nullptr;
}

const std::string& TVexarisXmlElement::getAttributeRaw(std::string_view pIndex) const {
  const TVexarisXmlAttribute* attr = findAttribute(pIndex);
  return attr ? attr->getRawValue() : EmptyText;
}

void TVexarisXmlElement::setAttribute(std::string_view pIndex, std::string_view pValue) {
  setAttributeRaw(pIndex, pValue);
}

void TVexarisXmlElement::setAttributeRaw(std::string_view pIndex, std::string_view pValue) {
  TVexarisXmlAttribute* attr = findAttribute(pIndex);
  if (!attr) {
    std::string_view prefix, name = pIndex;
    if (auto colon = pIndex.find(':'); colon != std::string_view::npos) {
      prefix = pIndex.substr(0, colon);
      name = pIndex.substr(colon + 1);
      name = name.substr(0, name.find(':'));
    }
    attr = TVexarisXmlAttribute::Create(document(), this, prefix, name);
  }
  attr->setRawValue(std::string(pValue));
}

std::unique_ptr<TVexarisXmlAttribute> TVexarisXmlElement::removeAttribute(TVexarisXmlAttribute* pAttr) {
  if (!pAttr || !fAttributes) return nullptr;
  const std::string key = pAttr->tableKey();
  if (fAttributes->PositionOf(pAttr, key) < 0) return nullptr;
  Touch();
  dropFromNamespaces(pAttr);
  std::unique_ptr<TVexarisXmlAttribute> taken = fAttributes->Take(pAttr, key);
  taken->fAttached = false;
  // It leaves the tree (and may outlive the document), so it is an ordinary node from now on.
  taken->Escape();
  return taken;
}

void TVexarisXmlElement::clearAttributes() {
  Touch();
  fNamespaces.reset();
  fAttributes.reset();
}

TVexarisXmlNamespace* TVexarisXmlElement::addNamespace(std::unique_ptr<TVexarisXmlNamespace> pNamespace) {
  if (!pNamespace) return nullptr;
  TVexarisXmlNamespace* decl = pNamespace.get();
  Touch();
  addAttribute(std::unique_ptr<TVexarisXmlAttribute>(std::move(pNamespace)));
  // Where item arrays come from: the parsing document's pages, which its nodes live in.
  if (!fNamespaces) fNamespaces.reset(new (TVexarisXmlNodePool::Items()) TVexarisXmlNamespaces);
  fNamespaces->Put(decl->name(), decl);
  return decl;
}

void TVexarisXmlElement::removeNamespace(TVexarisXmlNamespace* pNamespace) {
  Touch();
  if (pNamespace && fNamespaces) fNamespaces->Take(pNamespace, pNamespace->name());
}

void TVexarisXmlElement::clearNamespaces() {
  Touch();
  if (!fNamespaces) return;
  std::unique_ptr<TVexarisXmlNamespaces> table = std::move(fNamespaces);
  if (fAttributes)
    for (TVexarisXmlNamespace* decl : *table)
      fAttributes->Take(decl, decl->tableKey());
}

TVexarisXmlNamespace* TVexarisXmlElement::getNamespace(std::string_view pIndex) const {
  return fNamespaces ? fNamespaces->Find(pIndex) : nullptr;
}

TVexarisXmlElement* TVexarisXmlElement::searchUpwardsForNode(std::string_view pTagName) const {
  for (TVexarisXmlNode* p = parent(); p; p = p->parent()) {
    auto* e = dynamic_cast<TVexarisXmlElement*>(p);
    if (!e) return nullptr;
    if (e->name() == pTagName) return e;
  }
  return nullptr;
}

// --- TVexarisXmlAttribute ------------------------------------------------------------------

TVexarisXmlAttribute::TVexarisXmlAttribute(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlNode(pDocument, pParent, pNamespace, pName) {
  setKind(xkAttribute);
}

TVexarisXmlAttribute* TVexarisXmlAttribute::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                                   std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->addAttribute(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlAttribute> TVexarisXmlAttribute::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                           TVexarisXmlElement* pParent,
                                                                           std::string_view pNamespace,
                                                                           std::string_view pName) {
  std::unique_ptr<TVexarisXmlAttribute> node(new (TVexarisXmlNodePool::Of(pDocument)) TVexarisXmlAttribute(pDocument, pParent, pNamespace, pName));
  node->Made(pDocument);
  return node;
}

bool TVexarisXmlAttribute::hasTableKey(std::string_view pKey) const {
  const std::string& prefix = namespace_();
  if (prefix.empty()) return pKey == name();
  return pKey.size() == prefix.size() + 1 + name().size() && pKey.starts_with(prefix) && pKey[prefix.size()] == ':' &&
         pKey.ends_with(name());
}

// --- TVexarisXmlNamespace ------------------------------------------------------------------

TVexarisXmlNamespace::TVexarisXmlNamespace(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlAttribute(pDocument, pParent, pNamespace, pName) {
  setKind(xkNamespace);
}

TVexarisXmlNamespace* TVexarisXmlNamespace::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                                   std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->addNamespace(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlNamespace> TVexarisXmlNamespace::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                           TVexarisXmlElement* pParent,
                                                                           std::string_view pNamespace,
                                                                           std::string_view pName) {
  std::unique_ptr<TVexarisXmlNamespace> node(new (TVexarisXmlNodePool::Of(pDocument)) TVexarisXmlNamespace(pDocument, pParent, pNamespace, pName));
  node->Made(pDocument);
  return node;
}

bool TVexarisXmlNamespace::hasTableKey(std::string_view pKey) const {
  if (!pKey.starts_with("xmlns")) return false;
  pKey.remove_prefix(5);
  if (name().empty()) return pKey.empty();
  return pKey.size() == name().size() + 1 && pKey[0] == ':' && pKey.ends_with(name());
}

}  // namespace Vexaris
