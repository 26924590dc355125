// Runs the fuzz target on each file given, or on each file in each folder
// given, as libFuzzer would run one input: so ctest replays the corpus
// without the fuzzer's runtime.  Where no libFuzzer runs (ppc64el, whose
// compiler-rt has none, and the cross builds of tests/cross.sh) it also
// runs inputs made from them by random edits: N of them with --mutate=N,
// the same N on every run, or as many as S seconds allow with --seconds=S,
// from a seed it prints (--seed=N runs the same ones again).  A made input
// that fails is written as PREFIXcrash-HASH (--artifact_prefix=PREFIX, as
// libFuzzer's option) before the run stops.
//   fuzz_filter [--mutate=N | --seconds=S [--seed=N]] [--artifact_prefix=PREFIX] FILE_OR_DIR...

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Present in a build with the sanitizers, which call it before they exit.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// Made inputs stay below libFuzzer's -max_len in tests/fuzz.sh, and the
// pool of inputs to edit stays small enough to pick from evenly.
constexpr size_t kMaxLen = 65536;
constexpr size_t kMaxPool = 4096;

std::vector<std::vector<uint8_t>> inputs;
const std::vector<uint8_t> *made_input; // the made input running, if any
char artifact_prefix[1024] = "";

// Writes the made input that is running as PREFIXcrash-HASH: called from a
// signal handler or the sanitizers' exit, so with write(2) alone.
void save_failing_input() {
  if (made_input == nullptr)
    return;                              // a file given: it is on disk already
  uint64_t hash = 14695981039346656037u; // FNV-1a
  for (uint8_t b : *made_input)
    hash = (hash ^ b) * 1099511628211u;
  char name[sizeof artifact_prefix + 32];
  size_t len = strlen(artifact_prefix);
  memcpy(name, artifact_prefix, len);
  memcpy(name + len, "crash-", 6);
  len += 6;
  for (int shift = 60; shift >= 0; shift -= 4)
    name[len++] = "0123456789abcdef"[(hash >> shift) & 15];
  name[len] = 0;
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return;
  for (size_t at = 0; at < made_input->size();) {
    ssize_t n = write(fd, made_input->data() + at, made_input->size() - at);
    if (n <= 0)
      break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  static const char kSaid[] = "fuzz_filter: the failing input is in ";
  if (write(STDERR_FILENO, kSaid, sizeof kSaid - 1) < 0 || write(STDERR_FILENO, name, len) < 0 ||
      write(STDERR_FILENO, "\n", 1) < 0)
    return;
  made_input = nullptr;
}

// The target stops at a difference with abort().
void on_abort(int sig) {
  save_failing_input();
  signal(sig, SIG_DFL);
  raise(sig);
}

void replay(const std::filesystem::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  inputs.push_back(bytes);
}

// A few random edits of one input: a byte changed to one that matters or
// to any, a run removed or repeated, a run of another input or of random
// letters (a word long enough for a kernel's steps) put in.
std::vector<uint8_t> mutate(std::vector<uint8_t> in, std::mt19937_64 &rng) {
  static const uint8_t kBytes[] = {' ', '\t', '\n', '\v', '\f', '\r', 0, '0', 'A', 'Z', 91, 127, 128, 255};
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !in.empty(); edits--) {
    size_t at = rng() % in.size(), len = 1 + rng() % 64;
    if (len > in.size() - at)
      len = in.size() - at;
    switch (rng() % 6) {
    case 0:
      in[at] = kBytes[rng() % sizeof kBytes];
      break;
    case 1:
      in[at] = static_cast<uint8_t>(rng());
      break;
    case 2:
      in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + len));
      break;
    case 3:
      in.insert(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at),
                in.begin() + static_cast<long>(at + len));
      break;
    case 4: {
      size_t letters = 1 + rng() % 256;
      in.reserve(in.size() + letters);
      for (size_t l = 0; l < letters; l++)
        in.insert(in.begin() + static_cast<long>(at), static_cast<uint8_t>('A' + rng() % 26));
      break;
    }
    default: {
      const std::vector<uint8_t> &other = inputs[rng() % inputs.size()];
      if (other.empty())
        break;
      size_t from = rng() % other.size(), n = 1 + rng() % 256;
      if (n > other.size() - from)
        n = other.size() - from;
      in.insert(in.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                other.begin() + static_cast<long>(from + n));
      break;
    }
    }
  }
  if (in.size() > kMaxLen)
    in.resize(kMaxLen);
  return in;
}

} // namespace

int main(int argc, char **argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  size_t runs = 0, mutants = 0;
  double seconds = 0;
  uint64_t seed = 1;
  bool seeded = false;
  for (int a = 1; a < argc; a++) {
    std::string arg = argv[a];
    if (arg.rfind("--mutate=", 0) == 0) {
      mutants = std::stoul(arg.substr(9));
    } else if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
      seeded = true;
    } else if (arg.rfind("--artifact_prefix=", 0) == 0) {
      snprintf(artifact_prefix, sizeof artifact_prefix, "%s", arg.c_str() + 18);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto &entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) {
          replay(entry.path());
          runs++;
        }
    } else {
      replay(arg);
      runs++;
    }
  }
  if (seconds > 0 && !seeded)
    seed = std::random_device{}();
  signal(SIGABRT, on_abort);
  if (__sanitizer_set_death_callback != nullptr)
    __sanitizer_set_death_callback(save_failing_input);
  std::mt19937_64 rng(seed);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  size_t made = 0;
  while (!inputs.empty() && (seconds > 0 ? elapsed() < seconds : made < mutants)) {
    std::vector<uint8_t> in = mutate(inputs[rng() % inputs.size()], rng);
    made_input = &in;
    LLVMFuzzerTestOneInput(in.data(), in.size());
    made_input = nullptr;
    made++;
    // Keep some to edit further; past the cap, in place of an earlier
    // made one, so the files given stay in the pool.
    if (rng() % 8 == 0) {
      if (inputs.size() < kMaxPool)
        inputs.push_back(std::move(in));
      else if (inputs.size() > runs)
        inputs[runs + rng() % (inputs.size() - runs)] = std::move(in);
    }
  }
  if (seconds > 0)
    printf("fuzz_filter: %zu inputs replayed and %zu made from them in %.0f s (--seed=%llu), all agree with the "
           "model\n",
           runs, made, elapsed(), static_cast<unsigned long long>(seed));
  else
    printf("fuzz_filter: %zu inputs replayed and %zu made from them, all agree with the model\n", runs, made);
  return runs > 0 ? 0 : 1;
}
