/*
 * Turns benchmark runs into time ratios between our side and its peers. Run drives the whole pass:
 * the library calls ReportRuns as results arrive, which files seconds under a shortened name, and
 * later Finalize, which matches names sharing everything before the last slash and prints each
 * pair. The two maps outlive the pass, so Seconds and Ratio can still be asked once Run has
 * returned.
 */
#include "Vexaris.BenchSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Vexaris::Bench {

std::string MachineLoad() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(file >> one >> five >> fifteen)) return "?";
  return one + " " + five + " " + fifteen;
}

std::size_t PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // Linux reports kilobytes
}

namespace {

// Cuts the name at the first place a suffix occurs, dropping everything behind it:
// "parse/a/ours/min_time:2" becomes "parse/a/ours". Without this the side would not be the last
// part of the name, and Finalize would find no pair.
std::string WithoutArguments(std::string AName) {
  for (const char* suffix : {"/min_time", "/repeats", "/iterations", "/real_time", "/manual_time"}) {
    const auto at = AName.find(suffix);
    if (at != std::string::npos) AName.resize(at);
  }
  return AName;
}

bool IsOurs(const std::string& ASide) { return ASide == "ours" || ASide == "vexaris"; }

}  // namespace

// Colours only on a terminal, so that logs stay readable.
TPairReporter::TPairReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

void TPairReporter::ReportRuns(const std::vector<Run>& ARuns) {
  for (const auto& run : ARuns) {
    // A failed or empty run has no usable time and would skew the median. It still reaches the
    // console output below.
    if (run.iterations <= 0 || run.error_occurred) continue;
    const std::string name = WithoutArguments(run.run_name.function_name);
    // The adjusted time is in the run's own unit, so 2.5 ms divided by 1000 is stored as 0.0025.
    // This lets benchmarks with different units be compared.
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") FSeconds[name] = seconds;
    } else {
      FSamples[name].push_back(seconds);
    }
  }
  ConsoleReporter::ReportRuns(ARuns);
}

double TPairReporter::Seconds(const std::string& AName) const {
  const auto median = FSeconds.find(AName);
  if (median != FSeconds.end()) return median->second;
  // A single repetition reports no aggregate: take the median of the samples seen.
  const auto samples = FSamples.find(AName);
  if (samples == FSamples.end() || samples->second.empty()) return 0;
  std::vector<double> sorted = samples->second;
  // Works on a copy because the method is const. An even count gives the upper middle value: of 1,
  // 2, 3, 4 it takes index 2, which is 3.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return sorted[sorted.size() / 2];
}

double TPairReporter::Ratio(const std::string& AOurs, const std::string& APeer) const {
  const double ours = Seconds(AOurs), peer = Seconds(APeer);
  return ours > 0 && peer > 0 ? ours / peer : 0.0;
}

void TPairReporter::Finalize() {
  ConsoleReporter::Finalize();
  // Names come from the samples and from the medians: with aggregates only, no sample is reported.
  std::map<std::string, bool> names;
  for (const auto& [name, samples] : FSamples) names[name] = true;
  for (const auto& [name, seconds] : FSeconds) names[name] = true;
  const std::string load = MachineLoad();
  bool header = false;
  for (const auto& [name, unused] : names) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos || !IsOurs(name.substr(slash + 1))) continue;
    const std::string work = name.substr(0, slash);
    for (const auto& [other, unused2] : names) {
      // For the work "parse/a" this accepts "parse/a/pugixml" but not "parse/a/b/pugixml", whose
      // work is "parse/a/b". The slash in the prefix also keeps "parse/ab/pugixml" out.
      if (other == name || other.rfind(work + "/", 0) != 0 || other.find('/', work.size() + 1) != std::string::npos)
        continue;
      if (!header) {
        std::printf("\nMedian time ratios (ours / peer; above 1: we are slower), load %s:\n", load.c_str());
        header = true;
      }
      const std::string peer = other.substr(work.size() + 1);
      std::printf("  %-28s ours vs %-18s %7.2f\n", work.c_str(), peer.c_str(), Ratio(name, other));
      // One tab-separated line per pair for scripts/bench.sh to gather into its table.
      std::printf("@pair\t%s\t%s\t%.6g\t%.6g\t%.4f\t%s\n", work.c_str(), peer.c_str(), Seconds(name),
                  Seconds(other), Ratio(name, other), load.c_str());
    }
  }
  std::fflush(stdout);
}

void Run(int AArgc, char** AArgv, TPairReporter& AReporter) {
  bool repetitionsGiven = false;
  // Compares only the 23 characters of the flag's name, so a given value wins even when it is
  // below five.
  for (int i = 1; i < AArgc; ++i)
    if (std::strncmp(AArgv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  std::vector<char*> args(AArgv, AArgv + AArgc);
  static char repetitions[] = "--benchmark_repetitions=5";
  if (!repetitionsGiven) args.push_back(repetitions);
  // The count is taken before the closing null is added, so args keeps the shape of main's argv,
  // with a null just past the last argument.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  std::printf("machine load before: %s\n", MachineLoad().c_str());
  benchmark::RunSpecifiedBenchmarks(&AReporter);
  std::printf("machine load after: %s\n", MachineLoad().c_str());
  benchmark::Shutdown();
}

}  // namespace Vexaris::Bench
