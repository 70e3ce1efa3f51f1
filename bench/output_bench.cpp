// Screen output: the color-code layer hands each call's text to the device
// in one write. This measures that against writing every byte with a call of
// its own, on the census frame (eight lines of colored box text), and prints
// the ratio of the two from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "platform/file.h"
#include "platform/output.h"

namespace {

const char* const frame[] = {
    "`6\xC9\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xCB\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBB",
    "`6\xB3`$ Total # of Records :      `6\xB3                                                 \xB3",
    "`6\xB3`$ Total # of Players :      `6\xB3                                                 \xB3",
    "`6\xB3`$ Total # of Kids    :      `6\xB3                                                 \xB3",
    "`6\xB3`$ Total # of NPC's   :      `6\xB3                                                 \xB3",
    "`6\xB3`$ Total # of Unused  :      `6\xB3                                                 \xB3",
};

pf::file& devnull() {
  static pf::file f = *pf::open_file("/dev/null", pf::open_mode::write);
  return f;
}

// The layer as built: one device write per output call.
void BM_frame_one_write_per_call(benchmark::State& state) {
  orph::color_out.program_variant = orph::variant::setup;  // no page counter
  long writes = 0;
  pf::set_out_sink([&](std::string_view b) {
    ++writes;
    devnull().append(b.data(), b.size());
  });
  for (auto _ : state)
    for (const char* line : frame) orph::pl(line);
  pf::set_out_sink(nullptr);
  state.counters["writes/frame"] = benchmark::Counter(static_cast<double>(writes) / state.iterations());
}
BENCHMARK(BM_frame_one_write_per_call);

// The same bytes with one device write per byte.
void BM_frame_one_write_per_byte(benchmark::State& state) {
  orph::color_out.program_variant = orph::variant::setup;
  long writes = 0;
  pf::set_out_sink([&](std::string_view b) {
    for (char c : b) {
      ++writes;
      devnull().append(&c, 1);
    }
  });
  for (auto _ : state)
    for (const char* line : frame) orph::pl(line);
  pf::set_out_sink(nullptr);
  state.counters["writes/frame"] = benchmark::Counter(static_cast<double>(writes) / state.iterations());
}
BENCHMARK(BM_frame_one_write_per_byte);

// Collects the times of this run and prints their ratio at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto a = times_.find("BM_frame_one_write_per_call");
    auto b = times_.find("BM_frame_one_write_per_byte");
    if (a != times_.end() && b != times_.end() && a->second > 0)
      std::printf("per-byte writes take %.1fx the time of one write per call\n", b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
