// Shared by the benchmark programs: every program runs our side and its peer in one process,
// repeats each at least five times, prints the machine load beside its figures and ends with
// the median ratio of each pair.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Vexaris::Bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them ("?" when unreadable).
std::string MachineLoad();

// Peak resident size of this process so far, in bytes (0 when unknown).
std::size_t PeakResidentBytes();

// Collects the median real time of every benchmark named "<work>/<side>" and, at the end, prints
// the ratio of our side (the side named "ours" or "vexaris") to each other side of the same work.
class TPairReporter : public benchmark::ConsoleReporter {
public:
  TPairReporter();
  void ReportRuns(const std::vector<Run>& ARuns) override;
  void Finalize() override;

  // Median seconds per iteration of a benchmark by its name without arguments, 0 when it did not run.
  double Seconds(const std::string& AName) const;
  // Ours / peer's median time, 0 when either did not run.
  double Ratio(const std::string& AOurs, const std::string& APeer) const;

private:
  std::map<std::string, double> FSeconds;
  std::map<std::string, std::vector<double>> FSamples;
};

// Initialises Google Benchmark with at least five repetitions (unless the command line names its
// own), prints the load, runs everything into the reporter and prints the load again.
void Run(int AArgc, char** AArgv, TPairReporter& AReporter);

}  // namespace Vexaris::Bench
