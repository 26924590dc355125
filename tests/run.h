// Runs the program under test as a child process, feeds it input through a
// pipe or a file, and collects its output, errors and wait status.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// Path of the program under test and the name it reports itself by.
extern std::string g_program;
extern std::string g_name;

enum class Feed { Pipe, File };
enum class Sink { Pipe, DevFull, Closed, BrokenPipe };

struct RunOptions {
  RunOptions(Feed f = Feed::Pipe, Sink s = Sink::Pipe, bool ignore = false, bool keep = false)
      : feed(f), sink(s), ignore_sigpipe(ignore), keep_input_open(keep) {}
  Feed feed = Feed::Pipe;
  Sink sink = Sink::Pipe;
  bool ignore_sigpipe = false;
  bool keep_input_open = false;     // do not close a piped input after writing it
  size_t feed_chunk = 0;            // write a piped input this much at a time (0: all it takes)
  std::string input_path;           // open this as standard input instead
  std::vector<std::string> wrapper; // run the program under this command
  std::vector<std::string> args;    // arguments for the program
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // as from waitpid
  off_t input_offset = -1; // offset of a file input after the run
  bool timed_out = false;
};

// The program under test as a command: under TEST_WRAPPER, if set.
std::vector<std::string> program_command();
// Replaces this (forked) process with the program under test.
[[noreturn]] void exec_program();
// Whether the program runs under an emulator, where its memory and
// system calls are the emulator's too.
bool emulated();

RunResult run_program(const std::string &input, const RunOptions &opt = {});

bool exited_with(const RunResult &r, int code);
bool killed_by(const RunResult &r, int sig);
std::string temp_path(const std::string &stem);
