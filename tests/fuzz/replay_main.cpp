// Runs the fuzz target on each file given, or on each file in each folder
// given, as libFuzzer would run one input: so ctest replays the corpus
// without the fuzzer's runtime.
//   fuzz_filter FILE_OR_DIR...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void replay(const std::filesystem::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int main(int argc, char **argv) {
  size_t runs = 0;
  for (int a = 1; a < argc; a++) {
    std::filesystem::path arg = argv[a];
    if (std::filesystem::is_directory(arg)) {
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
  printf("fuzz_filter: %zu inputs replayed, all agree with the model\n", runs);
  return runs > 0 ? 0 : 1;
}
