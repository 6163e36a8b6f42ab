// Nanoseconds per sentence for the check, the identification and the app's whole sentence path
// (identify, parse RMC or GGA, convert), on the bundled recordings and on the two example lines.
// Each iteration handles one line; the recordings are cycled through line by line.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/nmea_path.hpp"
#include "nmea/nmea.hpp"

namespace {

std::vector<std::string> recordings() {
  std::vector<std::string> lines;
  for (const char* name : {"bt451.log", "jl-micro-jlt.log", "nl2008u.log", "quectel-L70.log",
                           "ublox-lea-5q.log"}) {
    // Binary mode plus getline strips just the line feed, so a carriage return before it stays
    // part of the line.
    std::ifstream in(std::string(GPS_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

template <class Step>
void run(benchmark::State& state, const std::vector<std::string>& lines, Step step) {
  // An empty list has no lines[0] to read, so the benchmark ends with an error before the timed
  // loop.
  if (lines.empty()) {
    state.SkipWithError("no lines (samples/ missing?)");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    // Keeps the step's result alive, so the optimiser cannot drop the call being timed.
    benchmark::DoNotOptimize(step(lines[next].c_str()));
    // Wraps by comparison, which keeps a division out of the timed loop: with 3 lines next runs 0,
    // 1, 2, 0, and with a single line it stays 0.
    next = next + 1 == lines.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

bool check(const char* line) { return nmea_check(line, false); }
int identify(const char* line) { return nmea_sentence_id(line, false); }
// The fix is left uninitialised because the path only writes to it, and just the result is
// returned.
bool path(const char* line) {
  nmea_path_fix fix;
  return nmea_path_line(line, &fix);
}

// The initialiser runs before main, so the nine benchmarks (three inputs by three steps) are
// registered by the time BENCHMARK_MAIN runs them.
const bool registered = [] {
  // Static because the registered lambdas hold references into this array and run long after this
  // initialiser has returned.
  static const std::vector<std::string> inputs[] = {
      recordings(),
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A"},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"},
  };
  const char* const input_names[] = {"recordings", "rmc_example", "gga_example"};
  for (int k = 0; k < 3; ++k) {
    const std::vector<std::string>& lines = inputs[k];
    const std::string suffix = std::string("/") + input_names[k];
    benchmark::RegisterBenchmark(("nmea_check" + suffix).c_str(),
                                 [&lines](benchmark::State& s) { run(s, lines, check); });
    benchmark::RegisterBenchmark(("nmea_sentence_id" + suffix).c_str(),
                                 [&lines](benchmark::State& s) { run(s, lines, identify); });
    benchmark::RegisterBenchmark(("sentence_path" + suffix).c_str(),
                                 [&lines](benchmark::State& s) { run(s, lines, path); });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
