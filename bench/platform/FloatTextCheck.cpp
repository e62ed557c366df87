// Every one of the 2^32 singles, three ways, which must agree byte for byte:
//   - FloatToStr of the widened value (the text the mesh writer's numbers have always had);
//   - FloatToStrF at 15 general digits, which rounds from the 17-digit text by its own code;
//   - the text a JSON array writes for the single after AddSingles (packed from the value).
// NaN and the infinities have no JSON text: AddSingles must refuse them.
// Usage: vexaris_check_float_text [threads] [first-bits-hex last-bits-hex]. Prints the first
// disagreements and a count; exits non-zero when any value disagrees.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Format.h"
#include "rtl/Json.h"

namespace {

using namespace Vexaris;

std::atomic<std::uint64_t> GBad{0};
std::atomic<std::uint64_t> GDone{0};
std::mutex GPrint;

void Report(std::uint32_t ABits, const std::string& AWhat, const std::string& AGot, const std::string& AExpected) {
  if (GBad++ >= 20) return;
  const std::lock_guard<std::mutex> lock(GPrint);
  std::printf("bits %08X (%.9g): %s: \"%s\", expected \"%s\"\n", ABits, double(std::bit_cast<float>(ABits)), AWhat.c_str(),
              AGot.c_str(), AExpected.c_str());
}

// Bits AFirst..ALast (inclusive), in batches written as one array.
void CheckRange(std::uint64_t AFirst, std::uint64_t ALast) {
  constexpr std::size_t Batch = 1 << 16;
  std::vector<float> values;
  std::vector<std::uint32_t> bits;
  std::string expected;
  char text[FloatToStrBufferSize];
  for (std::uint64_t start = AFirst; start <= ALast; start += Batch) {
    const std::uint64_t end = std::min<std::uint64_t>(start + Batch - 1, ALast);
    values.clear();
    bits.clear();
    expected = "[";
    for (std::uint64_t b = start; b <= end; ++b) {
      const auto single = std::bit_cast<float>(std::uint32_t(b));
      if (!std::isfinite(single)) {
        TJSONArray refused;
        if (refused.AddSingles(&single, 1) != 0 || refused.Count() != 0) Report(std::uint32_t(b), "AddSingles took", "", "");
        continue;
      }
      const std::string_view mine(text, FloatToStrBuffer(double(single), text));
      const std::string general = FloatToStrF(double(single), ffGeneral, 15, 0);
      if (mine != general) Report(std::uint32_t(b), "FloatToStr", std::string(mine), general);
      values.push_back(single);
      bits.push_back(std::uint32_t(b));
      expected += mine;
      expected += ',';
    }
    if (values.empty()) continue;
    expected.back() = ']';
    TJSONArray array;
    if (array.AddSingles(values.data(), values.size()) != values.size()) {
      Report(bits.front(), "AddSingles stopped in batch", "", "");
      continue;
    }
    const std::string written = array.ToJSON();
    if (written != expected) {
      // Find the first number that differs, for the report.
      for (std::size_t i = 0; i < values.size(); ++i) {
        TJSONArray single;
        single.AddSingles(&values[i], 1);
        const std::string got = single.ToJSON();
        const std::string want = "[" + FloatToStr(double(values[i])) + "]";
        if (got != want) {
          Report(bits[i], "array text", got, want);
          break;
        }
      }
      if (GBad == 0) Report(bits.front(), "batch text differs", "", "");
    }
    GDone += end - start + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 3;
  const std::uint64_t first = argc > 3 ? std::strtoull(argv[2], nullptr, 16) : 0;
  const std::uint64_t last = argc > 3 ? std::strtoull(argv[3], nullptr, 16) : 0xFFFFFFFFull;
  const std::uint64_t total = last - first + 1;
  std::vector<std::thread> workers;
  // Interleaved slices, so every thread meets every exponent range.
  constexpr std::uint64_t Slice = 1 << 22;
  std::atomic<std::uint64_t> next{first};
  for (unsigned t = 0; t < std::max(threads, 1u); ++t) {
    workers.emplace_back([&] {
      for (;;) {
        const std::uint64_t start = next.fetch_add(Slice);
        if (start > last) return;
        CheckRange(start, std::min(start + Slice - 1, last));
      }
    });
  }
  std::thread progress([&] {
    while (GDone < total && GBad < 1000) {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      const std::lock_guard<std::mutex> lock(GPrint);
      std::printf("%.1f%% done, %llu disagreements\n", 100.0 * double(GDone) / double(total), (unsigned long long)GBad.load());
      std::fflush(stdout);
    }
  });
  for (auto& w : workers) w.join();
  GDone = total;
  progress.join();
  std::printf("checked %llu bit patterns from %08llX to %08llX: %llu disagreements\n", (unsigned long long)total,
              (unsigned long long)first, (unsigned long long)last, (unsigned long long)GBad.load());
  return GBad == 0 ? 0 : 1;
}
