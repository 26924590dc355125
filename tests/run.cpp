/*
 * Launches the program under test in a child process and records what it did. The command is built
 * from the environment and the options, then run_program picks a source for standard input, forks,
 * and wires descriptors 0, 1 and 2 in the child. The parent then runs one poll loop that feeds
 * input and collects both outputs until each reaches its end or the deadline passes, and finally
 * reaps the child. g_program must be set before a command is built. Failed setup calls throw with
 * the errno text.
 */
#include "run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

std::string g_program;
std::string g_name;

namespace {

constexpr int kTimeoutSeconds = 120;

// Reads errno, so call it directly after the system call it tests.
void check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

void set_nonblocking(int fd) { check(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0, "fcntl"); }

} // namespace

// mkstemp rewrites the X's in place, hence the writable, zero-terminated copy. The empty file it
// creates stays on disk, and removing it is up to the caller.
std::string temp_path(const std::string &stem) {
  const char *dir = getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  check(fd >= 0, "mkstemp");
  close(fd);
  return buf.data();
}

std::vector<std::string> program_command() {
  // TEST_WRAPPER runs every program under an emulator, as
  // "qemu-aarch64 -L /usr/aarch64-linux-gnu" for a cross build.
  std::vector<std::string> argv;
  if (const char *w = getenv("TEST_WRAPPER")) {
    // Splits on whitespace only; quotes have no special meaning.
    std::istringstream words(w);
    for (std::string word; words >> word;)
      argv.push_back(word);
  }
  argv.push_back(g_program);
  return argv;
}

void exec_program() {
  std::vector<std::string> command = program_command();
  std::vector<char *> argv;
  // These pointers lead into command's strings, so command must stay unchanged until execvp.
  for (auto &a : command)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only if execvp fails. _exit skips the exit handlers and stdio flushing inherited from
  // the parent.
  _exit(127);
}

bool emulated() { return getenv("TEST_WRAPPER") != nullptr; }

RunResult run_program(const std::string &input, const RunOptions &opt) {
  RunResult r;
  int in_fd = -1, feed_fd = -1;
  std::string file;
  if (!opt.input_path.empty()) {
    in_fd = open(opt.input_path.c_str(), O_RDONLY);
    check(in_fd >= 0, "open input");
  } else if (opt.feed == Feed::File) {
    file = temp_path("encipher-in");
    int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
    check(fd >= 0, "open temp");
    for (size_t done = 0; done < input.size();) {
      ssize_t w = write(fd, input.data() + done, input.size() - done);
      check(w > 0, "write temp");
      done += static_cast<size_t>(w);
    }
    close(fd);
    in_fd = open(file.c_str(), O_RDONLY);
    check(in_fd >= 0, "open temp");
    // The open descriptor keeps the data alive, so nothing is left to clean up later.
    unlink(file.c_str());
  } else {
    int p[2];
    check(pipe(p) == 0, "pipe");
    in_fd = p[0];
    feed_fd = p[1];
  }
  int out_p[2], err_p[2];
  check(pipe(out_p) == 0 && pipe(err_p) == 0, "pipe");

  // A wrapper of the test's own (strace, time) runs the emulator, if any,
  // which runs the program.
  std::vector<std::string> argv_s = opt.wrapper, command = program_command();
  // With wrapper "strace" and TEST_WRAPPER "qemu-aarch64", the order is strace, qemu-aarch64,
  // program, then args.
  argv_s.insert(argv_s.end(), command.begin(), command.end());
  argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
  std::vector<char *> argv;
  for (auto &a : argv_s)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // An ignored SIGPIPE stays ignored across exec, so both cases are set explicitly rather than
    // inherited.
    signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    dup2(in_fd, 0);
    dup2(err_p[1], 2);
    switch (opt.sink) {
    case Sink::Pipe:
    case Sink::BrokenPipe:
      dup2(out_p[1], 1);
      break;
    case Sink::DevFull: {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
      break;
    }
    case Sink::Closed:
      close(1);
      break;
    }
    // Drops the child's spare pipe ends. If it kept the write end of its own input, it would never
    // see end of file.
    for (int fd = 3; fd < 256; fd++)
      close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads could never reach end of file.
  close(out_p[1]);
  close(err_p[1]);
  if (opt.sink == Sink::BrokenPipe) {
    close(out_p[0]);
    out_p[0] = -1;
  }

  // Feed the input and drain both outputs at once, so neither side blocks.
  size_t fed = 0;
  if (feed_fd >= 0) {
    set_nonblocking(feed_fd);
    // The loop polls feed_fd only while bytes remain, so an empty input has to be closed here.
    if (input.empty() && !opt.keep_input_open) {
      close(feed_fd);
      feed_fd = -1;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  int out_fd = out_p[0], err_fd = err_p[0];
  std::vector<char> buf(1 << 16);
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int nfds = 0;
    int out_i = -1, err_i = -1, feed_i = -1;
    // Slots are packed: with only errors and input active, err_i is 0, feed_i is 1 and out_i stays
    // -1.
    if (out_fd >= 0)
      fds[out_i = nfds++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0)
      fds[err_i = nfds++] = {err_fd, POLLIN, 0};
    if (feed_fd >= 0 && fed < input.size())
      fds[feed_i = nfds++] = {feed_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Output gathered so far is kept, and the waitpid below still collects the killed child.
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int ready = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    check(ready >= 0, "poll");
    if (feed_i >= 0 && (fds[feed_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      size_t want = input.size() - fed;
      // With feed_chunk 3, an 8-byte input is offered as 3, 3 and 2 bytes.
      if (opt.feed_chunk != 0 && want > opt.feed_chunk)
        want = opt.feed_chunk;
      ssize_t w = write(feed_fd, input.data() + fed, want);
      if (w > 0)
        fed += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN) // the program stopped reading
        fed = input.size();
      if (fed == input.size() && !opt.keep_input_open) {
        close(feed_fd);
        feed_fd = -1;
      }
    }
    int *fdp[2] = {&out_fd, &err_fd};
    int idx[2] = {out_i, err_i};
    std::string *dst[2] = {&r.out, &r.err};
    for (int k = 0; k < 2; k++) {
      // A closed pipe may report POLLHUP without POLLIN, and the read is what turns that into end
      // of file.
      if (idx[k] < 0 || !(fds[idx[k]].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = read(*fdp[k], buf.data(), buf.size());
      if (n > 0) {
        dst[k]->append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*fdp[k]);
        *fdp[k] = -1;
      }
    }
  }
  if (out_fd >= 0)
    close(out_fd);
  if (err_fd >= 0)
    close(err_fd);
  if (feed_fd >= 0)
    close(feed_fd);
  while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  // The child's descriptor 0 shares its file offset with in_fd, so this shows how far a file was
  // consumed: 10 if it read 10 bytes from the start. A pipe cannot seek and gives -1.
  r.input_offset = lseek(in_fd, 0, SEEK_CUR);
  close(in_fd);
  return r;
}

// The exit code has meaning only after a normal exit, so a run ended by a signal matches no code.
bool exited_with(const RunResult &r, int code) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code; }

bool killed_by(const RunResult &r, int sig) { return WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig; }
