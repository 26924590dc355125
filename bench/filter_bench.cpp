// In-process benchmark: each workload, held in memory, goes through the
// program's own reader a block at a time as main feeds it, once for each
// kernel this processor runs, beside a yardstick that only copies the same
// bytes in the same blocks (what a read of them costs).  Repetitions of all
// of them are interleaved at random, so a slow moment of the machine falls
// on each alike.  After Google Benchmark's own lines comes a table: for
// each workload and kernel, the median ns a byte and a pair, the median
// and the least time over the yardstick's, and the spread of the
// repetitions.
//   filter_bench [--benchmark_...] [--max-bytes=N] FILE...
// Each FILE is a workload, named by its file name (bench/run.py makes them
// in build/bench-data); at most N bytes of each are taken (default 200 MB).

// Without its main, what only main calls goes unused here.
#pragma GCC diagnostic ignored "-Wunused-function"
#define ENCIPHER_NO_MAIN
#include "../src/vigenere.cpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Workload {
  std::string name;
  std::string bytes;
  size_t pairs;
};

// Whole pairs up to a terminating key, as the rules count them.
size_t count_pairs(const std::string &in) {
  size_t words = 0;
  for (size_t i = 0; i < in.size();) {
    while (i < in.size() && is_space(static_cast<unsigned char>(in[i])))
      i++;
    if (i == in.size() || (words % 2 == 0 && in[i] == '0'))
      break;
    while (i < in.size() && !is_space(static_cast<unsigned char>(in[i])))
      i++;
    words++;
  }
  return words / 2;
}

// The reader over the whole workload, as main runs it on a file: a read
// into in_buf, the block through the kernel, and output dropped where
// main would write it.
void feed(const Kernel *k, const std::string &data) {
  static State s;
  kernel = k;
  start_state(&s, true);
  for (size_t at = 0; at < data.size() && s.phase != DONE; at += kBlock) {
    size_t n = std::min(kBlock, data.size() - at);
    memcpy(in_buf, data.data() + at, n);
    filter_block(&s, in_buf, n);
    if (s.out_len >= kFlushAt) {
      benchmark::DoNotOptimize(out_buf);
      s.out_len = s.line_end = 0;
    }
  }
  end_input(&s);
  benchmark::DoNotOptimize(out_buf);
  release_key(&s);
}

// The yardstick: the same bytes copied into in_buf in the same blocks.
void copy_blocks(const std::string &data) {
  for (size_t at = 0; at < data.size(); at += kBlock) {
    memcpy(in_buf, data.data() + at, std::min(kBlock, data.size() - at));
    benchmark::ClobberMemory();
  }
}

// Google Benchmark's console lines, and each repetition's time kept for
// the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, std::vector<double>> seconds; // by benchmark name

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    ConsoleReporter::ReportRuns(runs);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Noise only ever adds time: the least of the repetitions is the steadiest
// figure on a busy machine.
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Standard deviation over mean, in percent.
double spread(const std::vector<double> &v) {
  double mean = 0, var = 0;
  for (double x : v)
    mean += x / static_cast<double>(v.size());
  for (double x : v)
    var += (x - mean) * (x - mean) / static_cast<double>(v.size());
  return 100 * std::sqrt(var) / mean;
}

void print_table(const std::vector<Workload> &workloads, const TableReporter &rep) {
  printf("\n| workload | kernel | ns / byte | ns / pair | time / memcpy | least time / memcpy | spread %% |\n");
  printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (const Workload &w : workloads) {
    auto yard = rep.seconds.find(w.name + "/memcpy");
    if (yard == rep.seconds.end())
      continue;
    double base = median(yard->second), least_base = least(yard->second);
    for (const Kernel &k : kKernels) {
      auto it = rep.seconds.find(w.name + "/" + k.name);
      if (it == rep.seconds.end())
        continue;
      double t = median(it->second);
      printf("| %s | %s | %.3f | %.1f | %.2f | %.2f | %.1f |\n", w.name.c_str(), k.name,
             1e9 * t / static_cast<double>(w.bytes.size()), w.pairs ? 1e9 * t / static_cast<double>(w.pairs) : 0.0,
             t / base, least(it->second) / least_base, spread(it->second));
    }
    printf("| %s | memcpy | %.3f | | 1.00 | 1.00 | %.1f |\n", w.name.c_str(),
           1e9 * base / static_cast<double>(w.bytes.size()), spread(yard->second));
  }
}

// Repetitions, interleaved, unless the command line says otherwise.
std::vector<char *> with_defaults(int argc, char **argv) {
  static char reps[] = "--benchmark_repetitions=10", interleave[] = "--benchmark_enable_random_interleaving=true",
              unit[] = "--benchmark_min_time=0.2";
  std::vector<char *> args(argv, argv + argc);
  auto given = [&](const char *flag) {
    return std::any_of(args.begin(), args.end(), [&](const char *a) { return strncmp(a, flag, strlen(flag)) == 0; });
  };
  for (char *flag : {reps, interleave, unit})
    if (!given(std::string(flag, strchr(flag, '=')).c_str()))
      args.insert(args.begin() + 1, flag);
  return args;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> args = with_defaults(argc, argv);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  size_t max_bytes = 200'000'000;
  std::vector<Workload> workloads;
  for (int i = 1; i < n; i++) {
    std::string arg = args[static_cast<size_t>(i)];
    if (arg.rfind("--max-bytes=", 0) == 0) {
      max_bytes = std::stoul(arg.substr(12));
      continue;
    }
    std::ifstream f(arg, std::ios::binary);
    if (!f) {
      fprintf(stderr, "filter_bench: cannot read %s\n", arg.c_str());
      return 1;
    }
    Workload w;
    w.bytes.resize(max_bytes);
    f.read(w.bytes.data(), static_cast<std::streamsize>(max_bytes));
    w.bytes.resize(static_cast<size_t>(f.gcount()));
    std::string base = arg.substr(arg.find_last_of('/') + 1);
    base = base.substr(0, base.find('.'));
    for (char c : base)
      w.name += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    w.pairs = count_pairs(w.bytes);
    workloads.push_back(std::move(w));
  }
  if (workloads.empty()) {
    fprintf(stderr, "usage: filter_bench [--benchmark_...] [--max-bytes=N] FILE...\n");
    return 2;
  }
  for (const Workload &w : workloads) {
    auto bytes = static_cast<int64_t>(w.bytes.size());
    benchmark::RegisterBenchmark((w.name + "/memcpy").c_str(),
                                 [&w, bytes](benchmark::State &st) {
                                   for (auto _ : st)
                                     copy_blocks(w.bytes);
                                   st.SetBytesProcessed(bytes * st.iterations());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const Kernel &k : kKernels)
      if (k.runs_here())
        benchmark::RegisterBenchmark((w.name + "/" + k.name).c_str(),
                                     [&w, &k, bytes](benchmark::State &st) {
                                       for (auto _ : st)
                                         feed(&k, w.bytes);
                                       st.SetBytesProcessed(bytes * st.iterations());
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  }
  TableReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::cout.flush();
  print_table(workloads, rep);
  benchmark::Shutdown();
  return 0;
}
