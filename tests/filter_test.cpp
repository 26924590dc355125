// Black-box tests of one build of the filter, named on the command line.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "model.h"
#include "run.h"

using namespace std::string_literals;

namespace {

constexpr size_t kBlock = 256 * 1024; // the program's read size

std::string message(const std::string &what, const std::string &reason) {
  return g_name + ": " + what + " error: " + reason + "\n";
}

// ---------------------------------------------------------------------------
// The rules' edge cases, with the exact bytes expected.

struct Case {
  const char *name;
  std::string input;
  std::string expected;
};

const Case kCases[] = {
    {"classic", "LEMON ATTACKATDAWN 0", "LXFOPVEFRNHR\n"},
    {"terminator first", "0 A B", ""},
    {"terminator with more in the word", "0ABC XYZ Q R", ""},
    {"terminator after pairs", "B A C A 0 D A", "B\nC\n"},
    {"zero later in a key is a key byte", "A0 ZZ 0", "ZI\n"},
    {"text that begins with zero", "B 0 0", "1\n"},
    {"empty input", "", ""},
    {"only whitespace", " \t\n\v\f\r ", ""},
    {"one word a line", "AB\nCD\nEF\nGH\n0\n", "CE\nKM\n"},
    {"all on one line", "AB CD EF GH 0", "CE\nKM\n"},
    {"all six whitespace bytes", "\t\v\f\r AB\t\v\f\r\n CD \r\n\f\v\tEF\n\n\nGH\v0", "CE\nKM\n"},
    {"short key repeats", "ABC AAAAAAA 0", "ABCABCA\n"},
    {"long key is cut", "ABCDEF AAA 0", "ABC\n"},
    {"each text starts the key again", "ABC AAAA ABC AA 0", "ABCA\nAB\n"},
    {"key A keeps capitals", "A HELLO 0", "HELLO\n"},
    {"past Z wraps to A", "Z B ZZZ ZYX 0", "A\nYXW\n"},
    {"lower case goes by the byte rule", "B z A a 0", "a\nG\n"},
    {"below A is kept", "A 5 0", "5\n"},
    {"128 and above is kept", "A \xC8 z P 0", "\xC8\n\x89\n"},
    {"key bytes below A", "\x01 A \xFF Z 0", "\x01\n\x18\n"},
    // A sum past 255 carries into no other byte.
    {"long key over a shorter text", "\310BBBBBBBBBBBBBBBB zAAAAAAA 0", "\001BBBBBBB\n"},
    {"enciphered zero byte is written", "B \xFF\x41\x42 0", "\0BC\n"s},
    {"zero byte ends a text", "B AB\0CD 0"s, "BC\n"},
    {"text that begins with a zero byte", "B \0CD 0"s, "\n"},
    {"zero byte repeats the key", "A\0Z ZZZ 0"s, "ZZZ\n"},
    {"key that begins with a zero byte", "\0B AAAA 0"s, "\0B\0B\n"s},
    {"key that is a zero byte", "\0 AB 0"s, "\0\x01\n"s},
    {"key with two zero bytes", "B\0\0C AA 0"s, "BB\n"},
    {"end of input ends a text", "A B", "B\n"},
    {"key without a text", "A B C", "B\n"},
    {"key without a text and newline", "A B C\n", "B\n"},
    {"trailing whitespace", "A B \n\n", "B\n"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Rules : public testing::TestWithParam<Case> {};

TEST_P(Rules, ExactBytes) {
  const Case &c = GetParam();
  for (Feed feed : {Feed::Pipe, Feed::File}) {
    RunResult r = run_program(c.input, {feed});
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_with(r, 0)) << r.status;
    // The hand-written expectation and the model must agree too.
    EXPECT_EQ(model_output(c.input), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Filter, Rules, testing::ValuesIn(kCases), [](const auto &info) {
  std::string name;
  for (char ch : std::string(info.param.name))
    name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(Filter, ArgumentsAreIgnored) {
  RunOptions opt;
  opt.args = {"--help", "-x", "0"};
  RunResult r = run_program("LEMON ATTACKATDAWN 0", opt);
  EXPECT_EQ(r.out, "LXFOPVEFRNHR\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exited_with(r, 0));
}

// ---------------------------------------------------------------------------
// Random streams against the model.

const char kSpaces[] = " \t\n\v\f\r";

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}

  size_t below(size_t n) { return static_cast<size_t>(rng() % n); }

  std::string spaces() {
    std::string s;
    size_t n = 1 + (below(4) == 0 ? below(20) : below(3));
    for (size_t i = 0; i < n; i++)
      s += kSpaces[below(6)];
    return s;
  }

  char word_byte(int style) {
    for (;;) {
      unsigned char c;
      switch (style) {
      case 0: // capitals
        c = static_cast<unsigned char>('A' + below(26));
        break;
      case 1: // capitals with a rare zero byte
        c = below(40) == 0 ? 0 : static_cast<unsigned char>('A' + below(26));
        break;
      default: // any byte at all
        c = static_cast<unsigned char>(below(256));
        break;
      }
      if (!model_is_space(c))
        return static_cast<char>(c);
    }
  }

  size_t length() {
    size_t pick = below(400);
    if (pick == 0)
      return 1000 + below(300000); // past both buffers, now and then
    if (pick < 40)
      return 60 + below(200);
    return 1 + below(40);
  }

  std::string word(size_t len) {
    int style = static_cast<int>(below(3));
    std::string w;
    for (size_t i = 0; i < len; i++)
      w += word_byte(style);
    return w;
  }

  // A key never begins with "0" unless it is meant to end the run.
  std::string key(size_t len) {
    std::string k = word(len);
    if (k[0] == '0')
      k[0] = 'K';
    return k;
  }

  std::string stream(size_t target) {
    std::string s = below(2) ? spaces() : "";
    while (s.size() < target) {
      s += key(length()) + spaces() + word(length()) + spaces();
    }
    switch (below(4)) {
    case 0: // a terminating key, maybe with more after it
      s += "0" + word(below(3)) + spaces() + key(5) + " " + word(5);
      break;
    case 1: // a key without a text
      s += key(length());
      break;
    case 2: // the end of input right after a text
      s.pop_back();
      break;
    default: // the end of input after whitespace
      break;
    }
    return s;
  }
};

void expect_model(const std::string &input, const RunOptions &opt, const std::string &what) {
  RunResult r = run_program(input, opt);
  std::string want = model_output(input);
  ASSERT_EQ(r.out.size(), want.size()) << what;
  if (r.out != want) {
    size_t at = 0;
    while (r.out[at] == want[at])
      at++;
    FAIL() << what << ": first difference at output byte " << at;
  }
  EXPECT_EQ(r.err, "") << what;
  EXPECT_TRUE(exited_with(r, 0)) << what;
}

TEST(Differential, RandomStreams) {
  size_t pairs = 0, bytes = 0;
  for (uint64_t seed = 1; seed <= 40; seed++) {
    Gen g(seed);
    std::string input = g.stream(seed % 5 == 0 ? 3 * kBlock : 20000 + g.below(200000));
    expect_model(input, seed % 2 ? Feed::Pipe : Feed::File, "seed " + std::to_string(seed));
    pairs += model_words(input).size() / 2;
    bytes += input.size();
  }
  RecordProperty("pairs", static_cast<int>(pairs));
  RecordProperty("bytes", static_cast<int>(bytes));
  std::cout << "random streams: " << pairs << " pairs, " << bytes << " bytes\n";
}

// Every text byte under every key byte (eight of it, a word or two, and
// an A after them), in texts long enough for the kernels' long steps, each
// a run of one byte: a byte whose sum passes 255 must not carry into the
// next, whatever the bytes around it.
TEST(Differential, EveryByteUnderEveryKeyByte) {
  std::string input;
  for (int k = 1; k < 256; k++) {
    if (model_is_space(static_cast<unsigned char>(k)) || k == '0')
      continue;
    for (int c = 1; c < 256; c++)
      if (!model_is_space(static_cast<unsigned char>(c)))
        input += std::string(8, static_cast<char>(k)) + "A " + std::string(80, static_cast<char>(c)) + "\n";
  }
  expect_model(input, Feed::File, "every byte under every key byte");
}

// Words that start and end at every offset around the read-block boundary:
// a file is read in whole blocks, so around the k-th boundary the k-th
// chosen word starts at a different distance from it.
TEST(Differential, WordsAcrossBlockBoundaries) {
  Gen g(99);
  std::string input;
  bool key_next = true;
  auto add_word = [&](size_t len) {
    input += key_next ? g.key(len) : g.word(len);
    key_next = !key_next;
  };
  for (int d = -70, k = 1; d <= 70; d++, k++) {
    size_t start = k * kBlock + d;
    // Fill with short pairs, then whitespace up to the word's start.
    while (input.size() + 40 < start - 100) {
      add_word(1 + g.below(12));
      input += g.spaces();
    }
    input.append(start - input.size(), kSpaces[k % 6]);
    size_t len = d < 0 && k % 2 ? static_cast<size_t>(-d) : 1 + g.below(140);
    add_word(len);
    input += g.spaces();
  }
  expect_model(input, Feed::File, "block boundaries, file");
  expect_model(input, Feed::Pipe, "block boundaries, pipe");
}

// Every key length around the widths that a wide step can repeat, every
// text length up to two wide steps, and whitespace runs that move each word
// to every offset of a 64-byte window; a zero byte now and then.
TEST(Differential, WordsAtEveryWindowOffset) {
  Gen g(5);
  std::string input;
  for (size_t key_len : {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 1004}) {
    for (size_t text_len = 1; text_len <= 130; text_len++) {
      std::string key = g.key(key_len), text = g.word(text_len);
      if (g.below(50) == 0)
        text[g.below(text_len)] = '\0';
      input += key + std::string(1 + g.below(3), kSpaces[g.below(6)]) + text + g.spaces();
    }
  }
  expect_model(input, Feed::File, "window offsets, file");
  expect_model(input, Feed::Pipe, "window offsets, pipe");
}

TEST(Differential, LongWords) {
  Gen g(7);
  struct Sizes {
    size_t key, text;
  } sizes[] = {{1004, 100005}, {1005, 100006}, {5000, 300000}, {200000, 300000}, {1, 3 * kBlock + 17}};
  for (const Sizes &sz : sizes) {
    std::string input = g.key(sz.key) + "\n" + g.word(sz.text) + " AB CD 0";
    std::string what = std::to_string(sz.key) + "-byte key, " + std::to_string(sz.text) + "-byte text";
    expect_model(input, Feed::File, what);
    expect_model(input, Feed::Pipe, what);
    // Reads whose lengths are no multiple of 64 move the key position
    // against the buffer from one block to the next.
    RunOptions pieces(Feed::Pipe);
    pieces.feed_chunk = 70001;
    expect_model(input, pieces, what + ", pipe fed in pieces");
  }
}

// A zero byte deep inside a long key ends its period, and a text no longer
// than the key word but longer than that period wraps round to the key's
// start.  The boundary finder passes the inside of a long word in runs of
// 256 bytes, one look each for a byte below 33: a zero byte there (at each
// offset in a run, from the key's start or not) must still stop it.
TEST(Differential, ZeroDeepInsideLongKey) {
  Gen g(11);
  std::string input;
  for (size_t zero_at : {130, 200, 255, 256, 383, 384, 447, 500, 639, 700, 811}) {
    size_t key_len = zero_at + 1 + 64 + g.below(200), text_len = zero_at + 1 + g.below(key_len - zero_at);
    std::string key = g.key(zero_at) + '\0' + g.key(key_len - zero_at - 1);
    for (char &c : key)
      if (model_is_space(static_cast<unsigned char>(c)) || (c == '\0' && &c != &key[zero_at]))
        c = 'Q';
    input += key + g.spaces() + std::string(text_len, 'A' + static_cast<char>(g.below(26))) + g.spaces();
  }
  expect_model(input, Feed::File, "zero byte in a long key, file");
  expect_model(input, Feed::Pipe, "zero byte in a long key, pipe");
}

// A text far longer than any buffer streams through in bounded memory.
// The peak is taken by time(1): a child forked from this large test
// process would inherit its peak.
TEST(Filter, LongTextInBoundedMemory) {
  if (system("/usr/bin/time -f %M true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/time is not installed";
  std::string peak = temp_path("encipher-peak");
  RunOptions opt;
  opt.wrapper = {"/usr/bin/time", "-f", "%M", "-o", peak};
  RunResult r = run_program("LEMON " + std::string(64 << 20, 'A') + " 0", opt);
  FILE *f = fopen(peak.c_str(), "r");
  ASSERT_NE(f, nullptr);
  long kib = -1;
  EXPECT_EQ(fscanf(f, "%ld", &kib), 1);
  fclose(f);
  unlink(peak.c_str());
  ASSERT_TRUE(exited_with(r, 0));
  ASSERT_EQ(r.out.size(), (64u << 20) + 1);
  EXPECT_EQ(r.out.substr(0, 10), "LEMONLEMON");
  EXPECT_EQ(r.out.find_first_not_of("LEMON"), r.out.size() - 1);
  // The sanitizers' shadow memory is no part of the program, nor is an
  // emulator's memory.
#ifndef ENCIPHER_SANITIZED
  if (!emulated()) {
    EXPECT_LT(kib, 8 * 1024);
  }
#endif
}

// ---------------------------------------------------------------------------
// The file offset left for the next reader of a shared file.

TEST(Filter, LeavesFileOffsetAfterTerminatingKey) {
  struct {
    std::string head, tail;
  } cases[] = {
      {"A B 0X", " rest of the file"},
      {"0", "\nrest"},
      {std::string(3 * kBlock, 'A') + " B\n0", " C D"},
      {"A B 0" + std::string(kBlock, 'Z'), "\nC D"},
  };
  for (const auto &c : cases) {
    RunResult r = run_program(c.head + c.tail, {Feed::File});
    EXPECT_TRUE(exited_with(r, 0));
    EXPECT_EQ(r.input_offset, static_cast<off_t>(c.head.size()));
    EXPECT_EQ(r.out, model_output(c.head));
  }
}

// ---------------------------------------------------------------------------
// Failures, each with its message and status.

TEST(Failures, WriteAndReadErrors) {
  struct {
    const char *name;
    RunOptions opt;
    std::string input;
    std::string err;
    int code;
  } cases[] = {
      {"full disk", {Feed::Pipe, Sink::DevFull}, "A B 0", message("write", "No space left on device"), 1},
      {"full disk, input never ends",
       {Feed::Pipe, Sink::DevFull, false, true},
       "A B\n",
       message("write", "No space left on device"),
       1},
      {"closed output", {Feed::Pipe, Sink::Closed}, "A B 0", message("write", "Bad file descriptor"), 1},
      {"broken pipe, signal ignored",
       {Feed::Pipe, Sink::BrokenPipe, true},
       "A B 0",
       message("write", "Broken pipe"),
       1},
      {"no output, no write", {Feed::Pipe, Sink::DevFull}, "A", "", 0},
  };
  for (const auto &c : cases) {
    RunResult r = run_program(c.input, c.opt);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(exited_with(r, c.code)) << c.name << ": status " << r.status;
  }
}

// A key too long for the memory at hand ends the run, but only after the
// lines already complete are out.
TEST(Failures, MemoryExhaustedAfterCompleteLines) {
#ifdef ENCIPHER_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a small address space";
#endif
  if (emulated())
    GTEST_SKIP() << "an emulator does not fit a small address space";
  std::string input = "K T\n" + std::string(16 << 20, 'A');
  for (Feed feed : {Feed::File, Feed::Pipe}) {
    RunOptions opt(feed);
    opt.wrapper = {"sh", "-c", "ulimit -v 20000 && exec \"$@\"", "sh"};
    RunResult r = run_program(input, opt);
    EXPECT_EQ(r.out, "D\n");
    EXPECT_EQ(r.err, g_name + ": memory exhausted\n");
    EXPECT_TRUE(exited_with(r, 1)) << r.status;
  }
}

// A long key is held once as it grows, not twice: 12 MiB of key fits in
// 25,000 KiB of address space, where an old and a new copy side by side
// would not.
TEST(Failures, LongKeyGrowsWithoutASecondCopy) {
#ifdef ENCIPHER_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a small address space";
#endif
  if (emulated())
    GTEST_SKIP() << "an emulator does not fit a small address space";
  std::string input = "K T\n" + std::string(12 << 20, 'B') + " HELLO\n0\n";
  for (Feed feed : {Feed::File, Feed::Pipe}) {
    RunOptions opt(feed);
    opt.wrapper = {"sh", "-c", "ulimit -v 25000 && exec \"$@\"", "sh"};
    RunResult r = run_program(input, opt);
    EXPECT_EQ(r.out, model_output(input));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_with(r, 0)) << r.status;
  }
}

TEST(Failures, DirectoryAsInput) {
  RunOptions opt;
  opt.input_path = "/";
  RunResult r = run_program("", opt);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("read", "Is a directory"));
  EXPECT_TRUE(exited_with(r, 1));
}

TEST(Failures, BrokenPipeEndsQuietly) {
  RunResult r = run_program("A B 0", {Feed::Pipe, Sink::BrokenPipe});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(killed_by(r, SIGPIPE)) << r.status;
}

bool have_strace() { return system("strace -V >/dev/null 2>&1") == 0; }

// Faults injected with strace: an interrupted call is retried, and a
// failed read still lets the complete pairs out.  Reads are matched by the
// input file's path, so the loader's own reads are left alone.
TEST(Failures, InjectedFaults) {
  if (!have_strace())
    GTEST_SKIP() << "strace is not installed";
  // A first block whose last pair is cut short, after enough output to be
  // written; and one whose last text is cut kHeld bytes in, one short of
  // the 16 KiB from which a text streams as it goes: either way only the
  // whole lines before it come out.
  constexpr size_t kHeld = 16 * 1024 - 1;
  std::string lines;
  while (lines.size() + 12 <= kBlock)
    lines += "AB CDEFGHIJ\n";
  size_t text_at = kBlock - kHeld;
  std::string before = lines.substr(0, (text_at - 2) / 12 * 12);
  std::string cut_text = before + std::string(text_at - 2 - before.size(), ' ') + "K " + std::string(kHeld + 10, 'T');
  struct {
    const char *inject;
    std::string input, out, err;
    int code;
  } cases[] = {
      {"read:error=EIO:when=2", lines + "AB CDEFGHIJ\n", model_output(lines), message("read", "Input/output error"), 1},
      {"read:error=EIO:when=2", cut_text, model_output(before), message("read", "Input/output error"), 1},
      {"read:error=EINTR:when=1", "A B C D 0", "B\nF\n", "", 0},
      {"write:error=EINTR:when=1", "A B C D 0", "B\nF\n", "", 0},
      {"read:error=EIO:when=2", "A B C DE", "B\n", message("read", "Input/output error"), 1},
      // A zero byte has ended the text: its line is whole, whatever the
      // rest of the word.
      {"read:error=EIO:when=2", "K T\0junk"s, "D\n", message("read", "Input/output error"), 1},
  };
  for (const auto &c : cases) {
    RunOptions opt;
    opt.input_path = temp_path("encipher-in");
    FILE *f = fopen(opt.input_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(c.input.data(), 1, c.input.size(), f);
    fclose(f);
    std::string syscall = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    // (The leak checker of a sanitized build cannot run under strace.)
    opt.wrapper = {"strace", "-qq",
                   "-o",     "/dev/null",
                   "-E",     "ASAN_OPTIONS=detect_leaks=0",
                   "-e",     "trace=" + syscall,
                   "-e",     std::string("inject=") + c.inject};
    if (syscall == "read")
      opt.wrapper.insert(opt.wrapper.begin() + 1, {"-P", opt.input_path});
    RunResult r = run_program("", opt);
    unlink(opt.input_path.c_str());
    EXPECT_EQ(r.out.size(), c.out.size()) << c.inject;
    if (c.out.size() < 1000) {
      EXPECT_EQ(r.out, c.out) << c.inject;
    } else {
      EXPECT_TRUE(r.out == c.out) << c.inject;
    }
    EXPECT_EQ(r.err, c.err) << c.inject;
    EXPECT_TRUE(exited_with(r, c.code)) << c.inject << ": status " << r.status;
  }
}

// A key of N bytes takes less than 2 (N + 512) bytes of address space, as
// the manual page says, also where it is lined up for a long text: each
// mapping the program makes once it reads its input, as strace sees them.
// (1,004 bytes fit the program's own store; a cycle of 1,023 bytes that
// is a multiple of 64 bytes would take 64 KiB, one of 20,000 bytes twice
// its store; 40,960 bytes line up where they are.)
TEST(Filter, KeyTakesLessThanTwiceItsLength) {
#ifdef ENCIPHER_SANITIZED
  GTEST_SKIP() << "the sanitizers map memory of their own";
#endif
  if (emulated())
    GTEST_SKIP() << "an emulator maps memory of its own";
  if (!have_strace())
    GTEST_SKIP() << "strace is not installed";
  std::string trace = temp_path("encipher-trace");
  for (size_t key_len : {1004, 1023, 20000, 40960}) {
    std::string key;
    for (size_t i = 0; i < key_len; i++)
      key += static_cast<char>('A' + i * 7 % 26);
    std::string input = key + " " + std::string(200000, 'T') + " AB CD 0";
    for (Feed feed : {Feed::File, Feed::Pipe}) {
      RunOptions opt(feed);
      opt.wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=read,mmap,mremap"};
      std::string what = std::to_string(key_len) + "-byte key" + (feed == Feed::File ? ", file" : ", pipe");
      RunResult r = run_program(input, opt);
      EXPECT_EQ(r.out, model_output(input)) << what;
      EXPECT_TRUE(exited_with(r, 0)) << what;
      FILE *f = fopen(trace.c_str(), "r");
      ASSERT_NE(f, nullptr);
      bool reading = false;
      size_t maps = 0;
      for (char line[512]; fgets(line, sizeof line, f) != nullptr;) {
        unsigned long size = 0, old_size = 0;
        reading = reading || strncmp(line, "read(0,", 7) == 0;
        if (reading && (sscanf(line, "mmap(NULL, %lu,", &size) == 1 ||
                        sscanf(line, "mremap(%*x, %lu, %lu,", &old_size, &size) == 2)) {
          maps++;
          EXPECT_LT(size, 2 * (key_len + 512)) << what << ": " << line;
        }
      }
      fclose(f);
      if (key_len < 16000) {
        EXPECT_EQ(maps, 0u) << what;
      }
    }
  }
  unlink(trace.c_str());
}

// ---------------------------------------------------------------------------
// Interaction: each line is out before the program waits for more input.

// Reads until `want` bytes have arrived or five seconds pass.
std::string read_for(int fd, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void write_str(int fd, const std::string &s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

int finish(pid_t pid) {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts the program with pipes on both sides: *to_child is its input,
// *from_child its output.
pid_t start_piped(int *to_child, int *from_child) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd = 3; fd < 256; fd++)
      close(fd);
    exec_program();
  }
  close(in[0]);
  close(out[1]);
  *to_child = in[1];
  *from_child = out[0];
  return pid;
}

// Whether the child exits within five seconds, and how.
bool exits_soon(pid_t pid, int *status) {
  for (int tries = 0; tries < 500; tries++) {
    if (waitpid(pid, status, WNOHANG) == pid)
      return true;
    usleep(10000);
  }
  return false;
}

// Once the input at hand decides a line, or the end of the run, the
// program answers without waiting for more input, which could not change
// the answer (and whose failure must not lose it).
TEST(Interaction, AnswerDoesNotWaitForInputThatCannotChangeIt) {
  struct {
    const char *name;
    std::string input, answer;
    bool ends;
  } cases[] = {
      {"zero byte ends the text", "K T\0"s, "D\n", false},
      {"zero byte in a long text", "K " + std::string(70000, 'T') + "\0TTT"s, std::string(70000, 'D') + "\n", false},
      {"terminating key", "K T\n0", "D\n", true},
      {"terminating key as the first word", "0AB", "", true},
  };
  for (const auto &c : cases) {
    int in = -1, out = -1;
    pid_t pid = start_piped(&in, &out);
    ASSERT_GE(pid, 0);
    write_str(in, c.input);
    EXPECT_EQ(read_for(out, c.answer.size()), c.answer) << c.name;
    int status = -1;
    if (c.ends) {
      EXPECT_TRUE(exits_soon(pid, &status)) << c.name << ": still waiting for input";
    } else {
      write_str(in, "MORE\n0\n");
      EXPECT_TRUE(exits_soon(pid, &status)) << c.name;
    }
    if (status == -1) {
      kill(pid, SIGKILL);
      finish(pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
    EXPECT_EQ(read_for(out, 1), "") << c.name;
    close(in);
    close(out);
  }
}

TEST(Interaction, LineArrivesThroughPipeBeforeInputEnds) {
  int in = -1, out = -1;
  pid_t pid = start_piped(&in, &out);
  ASSERT_GE(pid, 0);
  write_str(in, "LEMON ATTACKATDAWN\n");
  EXPECT_EQ(read_for(out, 13), "LXFOPVEFRNHR\n");
  // Half a pair: nothing may come, and the next whole pair comes alone.
  write_str(in, "B ");
  write_str(in, "A C\tA\n");
  EXPECT_EQ(read_for(out, 4), "B\nC\n");
  write_str(in, "0\n");
  EXPECT_EQ(read_for(out, 1), "");
  int status = finish(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(in);
  close(out);
}

TEST(Interaction, LineArrivesAtTerminal) {
  int master = -1, slave = -1;
  // A chroot or a container without /dev/pts has no terminal to give.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    int error = errno;
    GTEST_SKIP() << "no pseudo-terminal can be opened here (openpty: " << strerror(error) << ", errno " << error
                 << "; mount /dev/pts to run this case)";
  }
  // A terminal as a user has it, without echo and output processing, so
  // what the program writes is read back unchanged.
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    for (int fd = 3; fd < 256; fd++)
      close(fd);
    exec_program();
  }
  close(slave);
  write_str(master, "LEMON ATTACKATDAWN\n");
  EXPECT_EQ(read_for(master, 13), "LXFOPVEFRNHR\n");
  write_str(master, "ABC\n");
  write_str(master, "AAAA\n");
  EXPECT_EQ(read_for(master, 5), "ABCA\n");
  write_str(master, "0\n");
  int status = finish(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(master);
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS(); // ctest asks for the cases, with no program
  if (argc != 2) {
    fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
    return 2;
  }
  g_program = argv[1];
  g_name = g_program.substr(g_program.rfind('/') + 1);
  signal(SIGPIPE, SIG_IGN); // a child that stops reading is not our death
  RunResult probe = run_program("0");
  if (exited_with(probe, 77)) {
    fprintf(stderr, "%s", probe.err.c_str());
    return 77; // this processor lacks the kernel the build is pinned to
  }
  return RUN_ALL_TESTS();
}
