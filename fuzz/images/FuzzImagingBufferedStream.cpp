// Runs a script of reads, writes and seeks through TBufferedStream and through a plain byte
// array with the same rules, and aborts when they disagree.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/Vexaris.Imaging.IO.h"
#include "rtl/Streams.h"

namespace {

struct TScript {
  const std::uint8_t* P;
  std::size_t N;
  std::size_t Pos = 0;
  bool More() const { return Pos < N; }
  std::uint32_t Take(int ABytes) {
    std::uint32_t V = 0;
    for (int I = 0; I < ABytes; ++I) V = (V << 8) | (Pos < N ? P[Pos++] : 0);
    return V;
  }
};

void CheckAt(bool ACondition, int ALine) {
  if (!ACondition) {
    std::fprintf(stderr, "buffered stream and model disagree (line %d)\n", ALine);
    std::abort();
  }
}
#define Check(C) CheckAt((C), __LINE__)

// The buffer of one read or write, made once per process (an operation moves at most 49,999
// bytes): its last ACount bytes, so that a stream touching more than it was given runs off the
// end of the block, where the address sanitizer sees it.
std::uint8_t* Scratch(std::int32_t ACount) {
  static std::vector<std::uint8_t> Buffer(50000);
  return Buffer.data() + Buffer.size() - static_cast<std::size_t>(ACount);
}

const bool Trace = std::getenv("FUZZ_TRACE") != nullptr;

// Sizes are mostly a few hundred bytes, a quarter of the time up to three windows: what the
// stream does depends on where a transfer starts and ends against its 16 KiB window (seeks put
// it anywhere), not on the bytes in between, and moving fewer bytes runs more scripts.
std::int32_t TakeCount(TScript& AScript) {
  const std::uint32_t V = AScript.Take(2);
  return static_cast<std::int32_t>(V < 0xC000 ? V % 600 : V % 50000);
}

// Every script keeps within this many bytes: at most 40,000 to start with, and each of its 64
// steps moves the end or the position by under 50,000.
constexpr std::int64_t MaxScriptBytes = 40000 + 64 * 50000;

// The memory stream under the buffered stream, its block made once per process. A memory stream
// grows by reallocating, which under the address sanitizer always copies into fresh pages and
// hands the old block back to the system (a flush of every core's address cache each time): that
// was most of a run. Writes, reads, seeks and the zeros of a gap are still the memory stream's.
class TProcessBlockStream : public Vexaris::TMemoryStream {
public:
  ~TProcessBlockStream() override { SetCapacity(0); }

protected:
  void* Realloc(std::int64_t ANewCapacity) override {
    // The stream asks for half as much again as it holds when it grows.
    constexpr std::int64_t MaxCapacity = MaxScriptBytes + MaxScriptBytes / 2 + 256;
    static std::vector<std::uint8_t> Block(static_cast<std::size_t>(MaxCapacity));
    if (ANewCapacity > MaxCapacity) std::abort();  // a script never gets there
    return ANewCapacity > 0 ? Block.data() : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace Vexaris;
  TScript S{AData, ASize};
  const std::uint32_t Initial = static_cast<std::uint32_t>(TakeCount(S)) % 40000;
  // The model's block lives as long as the process too.
  static std::vector<std::uint8_t> Model;
  Model.reserve(MaxScriptBytes);
  Model.resize(Initial);
  for (std::size_t I = 0; I < Model.size(); ++I) Model[I] = static_cast<std::uint8_t>(I * 31);
  TProcessBlockStream Stream;
  if (!Model.empty()) Stream.Write(Model.data(), static_cast<std::int64_t>(Model.size()));
  std::int64_t Position = 0;
  {
    TBufferedStream B(&Stream);
    for (int Step = 0; Step < 64 && S.More(); ++Step) {
      const std::uint32_t Op = S.Take(1) % 3;
      const std::int32_t Count = TakeCount(S);
      // An empty read or write still gets a real pointer (one past the end of the block).
      if (Op == 0) {  // read
        std::uint8_t* Got = Scratch(Count);
        std::int32_t N = B.Read(Got, Count);
        std::int64_t Expected = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, std::int64_t(Model.size()) - Position));
        Check(N == Expected);
        if (N > 0) Check(std::memcmp(Got, Model.data() + Position, static_cast<std::size_t>(N)) == 0);
        Position += N;
      } else if (Op == 1) {  // write
        std::uint8_t* Put = Scratch(Count);
        std::memset(Put, Step + 1, static_cast<std::size_t>(Count));
        Check(B.Write(Put, Count) == Count);
        if (Count > 0) {
          if (Position + Count > std::int64_t(Model.size())) Model.resize(static_cast<std::size_t>(Position + Count), 0);
          std::memset(Model.data() + Position, Step + 1, static_cast<std::size_t>(Count));
        }
        Position += Count;
      } else {  // seek from the start, the position or the end
        const std::uint32_t Origin = S.Take(1) % 3;
        const std::int32_t Offset = static_cast<std::int32_t>(S.Take(2) % 70000) - 20000;
        std::int64_t Target = Offset + (Origin == 1 ? Position : (Origin == 2 ? std::int64_t(Model.size()) : 0));
        std::int32_t R = B.Seek(Offset, static_cast<std::uint16_t>(Origin));
        if (Target < 0) {
          Check(R == -1);
        } else {
          Check(R == Target);
          Position = Target;
        }
      }
      if (Trace) std::fprintf(stderr, "op %u count %d pos %lld/%d size %zu/%d\n", Op, Count, (long long)Position, B.Position(), Model.size(), B.Size());
      Check(B.Position() == Position);
      Check(B.Size() == std::int64_t(Model.size()) || Position > std::int64_t(Model.size()));
    }
  }
  // Whatever was written past the old end and never filled reads back as zeros.
  Check(Stream.Size() == std::int64_t(Model.size()));
  if (!Model.empty()) Check(std::memcmp(Stream.Memory(), Model.data(), Model.size()) == 0);
  return 0;
}
