// A user's program with an allocator of its own, built and linked as a user builds it (no
// sanitizer under it). It replaces only operator new(size_t) and operator delete(void*), as the
// language allows (every other form reaches them), and aborts on a block it did not make. It
// streams bytes and reads forms: an ordinary large one, and the hostile one whose 9 bytes of text
// per item make 16 KiB each, on the main thread and on another. It prints the most bytes it held
// during each read and exits non-zero on a failed check.
// The sized delete is left to the standard library, which forwards it to ours: exactly the case
// tried here, which GCC warns about (and, inlining ours, takes a constructor's unwinding for a
// mismatch).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wsized-deallocation"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"
#include "rtl/Reflection.h"
#include "rtl/Streams.h"
#include "ui/FmxObject.h"
#include "ui/FormStreaming.h"

namespace {

constexpr std::uint64_t OurTag = 0x4F574E414C4C4F43;  // any block without it is not ours

struct alignas(16) THeader {
  std::uint64_t Tag;
  std::uint64_t Size;
};

std::atomic<std::int64_t> GHeld{0};
std::atomic<std::int64_t> GPeak{0};

}  // namespace

void* operator new(std::size_t ASize) {
  auto* H = static_cast<THeader*>(std::malloc(sizeof(THeader) + ASize));
  if (!H) throw std::bad_alloc();
  H->Tag = OurTag;
  H->Size = ASize;
  const std::int64_t Now = GHeld += std::int64_t(ASize);
  for (std::int64_t Seen = GPeak; Now > Seen && !GPeak.compare_exchange_weak(Seen, Now);) {
  }
  return H + 1;
}

void operator delete(void* APtr) noexcept {
  if (!APtr) return;
  THeader* H = static_cast<THeader*>(APtr) - 1;
  if (H->Tag != OurTag) {
    std::fputs("operator delete: a block this allocator did not make\n", stderr);
    std::abort();
  }
  H->Tag = 0;
  GHeld -= std::int64_t(H->Size);
  std::free(H);
}

namespace Vexaris {
namespace {

std::atomic<int> GFailures{0};

void Check(bool AOk, const std::string& AWhat) {
  if (AOk) return;
  ++GFailures;
  std::fprintf(stderr, "FAILED: %s\n", AWhat.c_str());
}

// The most bytes held at once while AWork ran, above what was held when it began.
template <class F>
std::int64_t PeakOf(F&& AWork) {
  const std::int64_t Base = GHeld;
  GPeak = Base;
  AWork();
  return GPeak - Base;
}

// It charges what its constructor takes to the read.
class TBulkyItem : public TCollectionItem {
public:
  explicit TBulkyItem(TCollection* ACollection)
      : TCollectionItem((ChargeFormRead(16384), ACollection)), Payload(16384, 'x') {}
  std::uint64_t FormReadCharge() const override { return 16384; }
  std::vector<char> Payload;
};

class TLineItem : public TCollectionItem {
public:
  explicit TLineItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  std::string Caption() const { return FCaption; }
  void SetCaption(const std::string& A) { FCaption = A; }

private:
  std::string FCaption;
};

class TBag : public TFmxObject {
public:
  explicit TBag(TComponent* AOwner)
      : TFmxObject(AOwner),
        FBulky(this, TCollection::ItemClassOf<TBulkyItem>()),
        FLines(this, TCollection::ItemClassOf<TLineItem>()) {}
  TCollection& Bulky() { return FBulky; }
  TCollection& Lines() { return FLines; }
  std::string Note() const { return FNote; }
  void SetNote(const std::string& A) { FNote = A; }

private:
  TOwnedCollection FBulky;
  TOwnedCollection FLines;
  std::string FNote;
};

void Register() {
  TReflection::RegisterClass<TBulkyItem>();
  TReflection::RegisterClass<TLineItem>().Published("Caption", &TLineItem::SetCaption, &TLineItem::Caption);
  TReflection::RegisterClass<TBag>()
      .Published("Note", &TBag::SetNote, &TBag::Note)
      .Default(std::string())
      .PublishedObject<TBag>("Bulky", [](TBag& B) { return &B.Bulky(); })
      .PublishedObject<TBag>("Lines", [](TBag& B) { return &B.Lines(); });
  TClassRegistry::RegisterClass<TBag>("Vexaris.OwnAllocator.TBag");
}

void Streams() {
  TMemoryStream S;
  std::vector<std::uint8_t> Bytes(100000);
  for (std::size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = std::uint8_t(I * 7);
  S.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
  S.SetPosition(0);
  TMemoryStream Copy;
  Copy.CopyFrom(&S);
  Copy.SetPosition(0);
  std::vector<std::uint8_t> Back(Bytes.size());
  Copy.ReadBuffer(Back.data(), std::int64_t(Back.size()));
  Check(Back == Bytes, "a memory stream gives back what was written");
  auto* Obj = new TObject();
  delete Obj;
}

std::string HostileText(int AItems) {
  std::string Text = "object Bag: TBag\n  Bulky = <";
  for (int I = 0; I < AItems; ++I) Text += " item end";
  return Text + " >\nend\n";
}

// The error reading the hostile form of AItems items gives.
std::string HostileError(int AItems) {
  try {
    std::unique_ptr<TComponent> Read(CreateComponentFromText(HostileText(AItems), nullptr));
    return "read whole";
  } catch (const EReadError& E) {
    // The refusal without the numbers it names.
    const std::string Message = E.what();
    return Message.substr(0, Message.find(':', Message.find("too large")));
  }
}

const char* const Refusal = "Error reading Bag.Bulky: Form text too large";

void Forms() {
  Register();
  // A large ordinary form: 15,000 items with captions and 1,000 bulky ones, written and read.
  std::string Text;
  {
    TBag Bag(nullptr);
    Bag.SetName("Bag");
    Bag.SetNote("many lines");
    for (int I = 0; I < 15000; ++I)
      static_cast<TLineItem*>(Bag.Lines().Add())->SetCaption("line " + std::to_string(I));
    for (int I = 0; I < 1000; ++I) Bag.Bulky().Add();
    Text = WriteComponentText(&Bag);
  }
  std::unique_ptr<TComponent> Read;
  const std::int64_t OrdinaryPeak = PeakOf([&] {
    try {
      Read.reset(CreateComponentFromText(Text, nullptr));
    } catch (const Exception& E) {
      Check(false, std::string("ordinary form: ") + E.what());
    }
  });
  if (auto* Bag = dynamic_cast<TBag*>(Read.get())) {
    Check(Bag->Lines().Count() == 15000 && Bag->Bulky().Count() == 1000, "the ordinary form read whole");
    Check(static_cast<TLineItem*>(Bag->Lines().Items(14999))->Caption() == "line 14999", "its last caption");
  }
  Read.reset();
  std::printf("ordinary form: %zu bytes of text, 16,000 items, peak %.1f MB\n", Text.size(), double(OrdinaryPeak) / 1e6);

  // The hostile form is refused, holding at most what its read may charge and its tree.
  const std::string Hostile = HostileText(40000);
  std::string Error;
  const std::int64_t HostilePeak = PeakOf([&] { Error = HostileError(40000); });
  Check(Error == Refusal, "hostile form: " + Error);
  const std::uint64_t Bound =
      TFormReadLimits().Bound(Hostile.size()) + Hostile.size() * FormMemoryPerTextByte + FormMemoryAllowance;
  Check(std::uint64_t(HostilePeak) <= Bound,
        "hostile form held " + std::to_string(HostilePeak) + " bytes, bound " + std::to_string(Bound));
  std::printf("hostile form: %zu bytes of text, 40,000 items of 16 KiB, %s, peak %.1f MB (bound %.1f MB)\n",
              Hostile.size(), Error.c_str(), double(HostilePeak) / 1e6, double(Bound) / 1e6);
  // The same on another thread, while this one takes and frees far more than the bound.
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    const std::string Again = HostileError(40000);
    Check(Again == Refusal, "hostile form on a thread: " + Again);
    Check(HostileError(1000) == "read whole", "1,000 bulky items read on a thread");
    Done = true;
  });
  while (!Done) {
    std::unique_ptr<char[]> Block(new char[std::size_t(64) << 20]);
    std::memset(Block.get(), 1, 4096);
  }
  Worker.join();
}

}  // namespace
}  // namespace Vexaris

int main() {
  Vexaris::Streams();
  Vexaris::Forms();
  if (Vexaris::GFailures) return 1;
  std::puts("own allocator: every check passed");
  return 0;
}
