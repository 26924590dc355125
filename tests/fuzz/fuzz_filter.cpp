// In-process fuzz target: the program's own reader and kernels, fed the
// input in reads cut as the input itself says, on every kernel this
// processor runs, each checked against the model of the rules.
//
// Input: a flags byte, then as many cut bytes as it says, then the stream.
//   flags bit 0     standard input is a regular file (else a pipe)
//   flags bits 1-4  how many cut bytes follow; the first reads take their
//                   lengths from them in turn, and the rest of the stream
//                   comes in whole blocks, as from a file
//   flags bits 5-6  the byte that fills the buffer past each read: 0, ' ',
//                   'A' or 0xff, which no kernel may let into its answer
//   flags bit 7     the cuts repeat to the end of the stream, as a pipe
//                   that trickles

// Without its main, what only main calls goes unused here.
#pragma GCC diagnostic ignored "-Wunused-function"
#define ENCIPHER_NO_MAIN
// (tests/CMakeLists.txt scales the key store down, see there.)
#include "../../src/vigenere.cpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/oracle.h"

namespace {

// A read of c + 1 bytes for c below 128 (a pipe that trickles), of
// (c - 127) * 67 below 192 (no multiple of 64), of (c - 191) * 4099
// below 255, and of a whole block for 255.
size_t read_length(unsigned char c) {
  if (c < 128)
    return c + size_t{1};
  if (c < 192)
    return (c - size_t{127}) * 67;
  if (c < 255)
    return (c - size_t{191}) * 4099;
  return kBlock;
}

struct Feed {
  const unsigned char *stream;
  size_t size;
  const unsigned char *cuts;
  size_t cut_count;
  bool cuts_repeat;
  bool input_is_file;
  unsigned char fill;
};

// A run's output is checked against the model's as it is taken.
struct Outcome {
  const std::string *want; // the model's output
  size_t written;          // bytes taken so far, all as the model has them
  size_t stopped;          // input offset where the run ended at a terminating key, or npos
};

[[noreturn]] void fail(const Kernel *k, const Feed &f, const char *what, size_t at, size_t want, size_t got) {
  fprintf(stderr, "kernel %s (%s, %zu cuts%s): %s at %zu: want %zu, got %zu\n", k->name,
          f.input_is_file ? "file" : "pipe", f.cut_count, f.cuts_repeat ? " repeated" : "", what, at, want, got);
  abort();
}

// Takes the first n bytes held, as main would write them.
void take(const Kernel *k, const Feed &f, State *s, Outcome *r, size_t n) {
  if (n == 0)
    return;
  const std::string &want = *r->want;
  if (r->written + n > want.size() || memcmp(out_buf, want.data() + r->written, n) != 0) {
    size_t i = 0;
    while (r->written + i < want.size() && static_cast<unsigned char>(want[r->written + i]) == out_buf[i])
      i++;
    if (r->written + i == want.size())
      fail(k, f, "output longer than the model's, first extra byte", r->written + i, want.size(), r->written + n);
    fail(k, f, "output byte differs from the model's", r->written + i, static_cast<unsigned char>(want[r->written + i]),
         out_buf[i]);
  }
  r->written += n;
  memmove(out_buf, out_buf + n, s->out_len - n);
  s->out_len -= n;
  s->line_end = s->line_end > n ? s->line_end - n : 0;
}

void run(const Kernel *k, const Feed &f, Outcome *r) {
  static State s;
  kernel = k;
  start_state(&s, f.input_is_file);
  r->written = 0;
  r->stopped = std::string::npos;
  for (size_t at = 0, cut = 0; at < f.size; cut++) {
    size_t n = kBlock;
    if (cut < f.cut_count || (f.cuts_repeat && f.cut_count != 0))
      n = read_length(f.cuts[cut % f.cut_count]);
    if (n > f.size - at)
      n = f.size - at;
    memcpy(in_buf, f.stream + at, n);
    memset(in_buf + n, f.fill, kWide);
    size_t before = s.out_len;
    size_t used = filter_block(&s, in_buf, n);
    // Every byte out stands for a byte in: the bound out_buf is sized by.
    if (s.out_len - before > n)
      fail(k, f, "output longer than its read", at, n, s.out_len - before);
    if (s.phase == DONE) {
      r->stopped = at + used;
      take(k, f, &s, r, s.out_len);
      break;
    }
    if (used != n)
      fail(k, f, "read not used whole", at, n, used);
    at += n;
    take(k, f, &s, r, due_before_read(&s));
  }
  if (s.phase != DONE) {
    end_input(&s);
    take(k, f, &s, r, s.out_len);
  }
  release_key(&s);
}

void check_end(const Kernel *k, const Feed &f, const Outcome &got, size_t stop_start, size_t stop_end) {
  if (got.written != got.want->size())
    fail(k, f, "output shorter than the model's", got.written, got.want->size(), got.written);
  // A pipe's run ends at the first byte of a terminating key, since no
  // more input can change it; a file's at the word's end, where the next
  // reader is to go on (the end of input, if the word runs to it).
  size_t want_stop = f.input_is_file && stop_end == f.size ? std::string::npos
                     : f.input_is_file                     ? stop_end
                                                           : stop_start;
  if (got.stopped != want_stop)
    fail(k, f, "run ended elsewhere than at the terminating key", 0, want_stop, got.stopped);
}

} // namespace

// Says once which kernels the inputs go through, so that a run shows it
// covers the kernels meant for this processor (libFuzzer calls it first).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fprintf(stderr, "fuzz_filter: kernels this processor runs:");
  for (const Kernel &k : kKernels)
    if (k.runs_here())
      fprintf(stderr, " %s", k.name);
  fprintf(stderr, "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  Feed f{};
  f.input_is_file = (data[0] & 1) != 0;
  f.cut_count = (data[0] >> 1) & 15;
  static const unsigned char fills[4] = {0, ' ', 'A', 0xff};
  f.fill = fills[(data[0] >> 5) & 3];
  f.cuts_repeat = (data[0] & 0x80) != 0;
  if (size < 1 + f.cut_count)
    return 0;
  f.cuts = data + 1;
  f.stream = data + 1 + f.cut_count;
  f.size = size - 1 - f.cut_count;

  static std::string want;
  size_t stop_start, stop_end;
  oracle(std::string(reinterpret_cast<const char *>(f.stream), f.size), &want, &stop_start, &stop_end);
  Outcome got{&want, 0, 0};
  for (const Kernel &k : kKernels) {
    if (!k.runs_here())
      continue;
    run(&k, f, &got);
    check_end(&k, f, got, stop_start, stop_end);
  }
  return 0;
}
