// Runs the fuzz target on each file given, or on each file in each folder
// given, as libFuzzer would run one input: so ctest replays the corpus
// without the fuzzer's runtime.  With --mutate=N it also runs N inputs
// made from them by random edits, where no libFuzzer runs (an aarch64
// build under qemu).
//   fuzz_filter [--mutate=N] FILE_OR_DIR...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static std::vector<std::vector<uint8_t>> inputs;

static void replay(const std::filesystem::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  inputs.push_back(bytes);
}

// A few random edits of one input: a byte changed to one that matters or
// to any, a run removed or repeated.
static std::vector<uint8_t> mutate(std::vector<uint8_t> in, std::mt19937_64 &rng) {
  static const uint8_t kBytes[] = {' ', '\t', '\n', '\v', '\f', '\r', 0, '0', 'A', 'Z', 91, 127, 128, 255};
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !in.empty(); edits--) {
    size_t at = rng() % in.size(), len = 1 + rng() % 64;
    if (len > in.size() - at)
      len = in.size() - at;
    switch (rng() % 4) {
    case 0:
      in[at] = kBytes[rng() % sizeof kBytes];
      break;
    case 1:
      in[at] = static_cast<uint8_t>(rng());
      break;
    case 2:
      in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + len));
      break;
    default:
      in.insert(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at),
                in.begin() + static_cast<long>(at + len));
      break;
    }
  }
  return in;
}

int main(int argc, char **argv) {
  size_t runs = 0, mutants = 0;
  for (int a = 1; a < argc; a++) {
    std::string arg = argv[a];
    if (arg.rfind("--mutate=", 0) == 0) {
      mutants = std::stoul(arg.substr(9));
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
  std::mt19937_64 rng(1);
  for (size_t m = 0; m < mutants && !inputs.empty(); m++) {
    std::vector<uint8_t> in = mutate(inputs[rng() % inputs.size()], rng);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    if (rng() % 8 == 0)
      inputs.push_back(in);
  }
  printf("fuzz_filter: %zu inputs replayed and %zu made from them, all agree with the model\n", runs,
         inputs.empty() ? 0 : mutants);
  return runs > 0 ? 0 : 1;
}
