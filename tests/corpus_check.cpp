// Checks each program on every input file in a folder against the model:
// the bytes written, nothing on standard error and exit status 0.
// Used on what the fuzzer kept, so a wrong byte is found, not only a crash.
//   corpus_check DIR PROGRAM...

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "model.h"
#include "run.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DIR PROGRAM...\n", argv[0]);
    return 2;
  }
  // A test build pinned to a kernel this processor lacks exits 77: skip it.
  std::vector<std::string> programs;
  for (int p = 2; p < argc; p++) {
    g_program = argv[p];
    if (!exited_with(run_program("0"), 77))
      programs.push_back(argv[p]);
  }
  int checked = 0, failed = 0;
  for (const auto &entry : std::filesystem::directory_iterator(argv[1])) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string input = ss.str(), want = model_output(input);
    for (const std::string &program : programs) {
      g_program = program;
      RunResult r = run_program(input, {Feed::File});
      if (r.out != want || !r.err.empty() || !exited_with(r, 0)) {
        fprintf(stderr, "%s differs from the model on %s\n", program.c_str(), entry.path().c_str());
        failed++;
      }
      checked++;
    }
  }
  printf("corpus_check: %d passed, %d failed\n", checked - failed, failed);
  return failed == 0 && checked > 0 ? 0 : 1;
}
