// vigenere.cpp: read whitespace-separated words from standard input in
// pairs, a key then a text, and write each text enciphered under its key as
// one line.  A key word that begins with "0" ends the run.
//
// Input is read and output written in large blocks with read(2) and
// write(2).  Words may cross block boundaries and be of any length: the
// reader is a small state machine that is resumed block after block.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#ifndef PROGRAM_NAME
#define PROGRAM_NAME "encipher"
#endif

namespace {

constexpr size_t kBlock = 128 * 1024; // one read, and the usual write
constexpr size_t kWide = 64;          // widest step of the kernels
// Room for a key of 1,004 bytes and its expansion, without allocating.
constexpr size_t kKeyFixed = 1005 + 2 * kWide;

// Where the reader stands; a block may end in any of these.
enum Phase { SKIP_TO_KEY, IN_KEY, SKIP_TO_TEXT, IN_TEXT, TEXT_TAIL, LAST_KEY, DONE };

struct State {
  Phase phase;
  // The key as shifts (key byte - 'A'), repeated to fill key_cycle bytes
  // plus kWide more, so that a wide load at any position below key_cycle
  // stays inside.  key_cycle is a whole number of the key's periods.
  unsigned char *key;
  size_t key_cap;
  size_t key_len;  // bytes of the key's period gathered so far
  bool key_closed; // a zero byte after the first has ended the period
  size_t key_cycle;
  size_t j;        // key position in the current text, below key_cycle
  size_t out_len;  // bytes held in out_buf
  size_t line_end; // out_buf[0, line_end) holds whole lines
};

unsigned char in_buf[kBlock + kWide];
// One block of input yields at most one block of output (every output
// byte stands for an input byte), so twice a block plus slack never fills.
unsigned char out_buf[2 * kBlock + kWide];
unsigned char key_fixed[kKeyFixed];

// The six whitespace bytes: space, and tab to carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

[[noreturn]] void die(const char *what, int err) {
  char msg[512];
  int len = snprintf(msg, sizeof msg, "%s: %s error: %s\n", PROGRAM_NAME, what, strerror(err));
  if (len > 0) {
    ssize_t ignored = write(STDERR_FILENO, msg, static_cast<size_t>(len) < sizeof msg ? len : sizeof msg - 1);
    (void)ignored;
  }
  _exit(1);
}

// Write all n bytes or end the program: a lost write is lost data.
void write_all(const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      die("write", errno);
    }
    if (w == 0)
      die("write", ENOSPC);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Write the whole lines held and keep an unfinished one for later.
void flush_lines(State *s) {
  write_all(out_buf, s->line_end);
  memmove(out_buf, out_buf + s->line_end, s->out_len - s->line_end);
  s->out_len -= s->line_end;
  s->line_end = 0;
}

void flush_all(State *s) {
  write_all(out_buf, s->out_len);
  s->out_len = 0;
  s->line_end = 0;
}

void end_line(State *s) {
  out_buf[s->out_len++] = '\n';
  s->line_end = s->out_len;
}

unsigned char encipher_byte(unsigned char c, unsigned char shift) {
  unsigned char r = static_cast<unsigned char>(c + shift);
  // Above 'Z' as a signed byte: 91 to 127.
  if (r >= 91 && r <= 127)
    r = static_cast<unsigned char>(r - 26);
  return r;
}

void encipher_span(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  const unsigned char *key = s->key;
  size_t j = s->j, cycle = s->key_cycle;
  for (size_t i = 0; i < n; i++) {
    out[i] = encipher_byte(in[i], key[j]);
    if (++j == cycle)
      j = 0;
  }
  s->j = j;
}

void grow_key(State *s, size_t need) {
  size_t cap = s->key_cap;
  while (cap < need)
    cap *= 2;
  auto *bigger = static_cast<unsigned char *>(malloc(cap));
  if (bigger == nullptr) {
    const char *msg = PROGRAM_NAME ": memory exhausted\n";
    ssize_t ignored = write(STDERR_FILENO, msg, strlen(msg));
    (void)ignored;
    _exit(1);
  }
  memcpy(bigger, s->key, s->key_len);
  if (s->key != key_fixed)
    free(s->key);
  s->key = bigger;
  s->key_cap = cap;
}

// Gather key bytes.  The key repeats at its first zero byte after the
// first byte (a zero first byte is an ordinary key byte of value zero), so
// nothing from that zero on is ever used and none of it is kept.
void add_key_bytes(State *s, const unsigned char *p, size_t n) {
  if (s->key_closed || n == 0)
    return;
  size_t from = s->key_len == 0 ? 1 : 0;
  if (from < n) {
    const void *zero = memchr(p + from, 0, n - from);
    if (zero != nullptr) {
      n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - p);
      s->key_closed = true;
    }
  }
  if (s->key_len + n + 2 * kWide > s->key_cap)
    grow_key(s, s->key_len + n + 2 * kWide);
  memcpy(s->key + s->key_len, p, n);
  s->key_len += n;
}

// Turn the gathered key into shifts repeated over a whole number of
// periods of at least kWide bytes, plus kWide bytes more.
void finish_key(State *s) {
  unsigned char *key = s->key;
  size_t period = s->key_len;
  for (size_t i = 0; i < period; i++)
    key[i] = static_cast<unsigned char>(key[i] - 'A');
  size_t cycle = period * ((kWide + period - 1) / period);
  for (size_t i = period; i < cycle + kWide; i++)
    key[i] = key[i - period];
  s->key_cycle = cycle;
}

size_t skip_space(const unsigned char *in, size_t i, size_t n) {
  while (i < n && is_space(in[i]))
    i++;
  return i;
}

size_t skip_word(const unsigned char *in, size_t i, size_t n) {
  while (i < n && !is_space(in[i]))
    i++;
  return i;
}

// Run the reader over one block of input.  Returns how much of the block
// it used: all of it, unless the terminating key ended within it.
size_t filter_block(State *s, const unsigned char *in, size_t n) {
  size_t i = 0;
  while (i < n) {
    switch (s->phase) {
    case SKIP_TO_KEY:
      i = skip_space(in, i, n);
      if (i < n) {
        s->phase = in[i] == '0' ? LAST_KEY : IN_KEY;
        s->key_len = 0;
        s->key_closed = false;
      }
      break;
    case IN_KEY: {
      size_t start = i;
      i = skip_word(in, i, n);
      add_key_bytes(s, in + start, i - start);
      if (i < n) {
        finish_key(s);
        s->phase = SKIP_TO_TEXT;
      }
      break;
    }
    case SKIP_TO_TEXT:
      i = skip_space(in, i, n);
      if (i < n) {
        s->phase = IN_TEXT;
        s->j = 0;
      }
      break;
    case IN_TEXT: {
      size_t start = i;
      while (i < n && in[i] != 0 && !is_space(in[i]))
        i++;
      encipher_span(out_buf + s->out_len, in + start, i - start, s);
      s->out_len += i - start;
      if (i < n) {
        // A zero byte ends what is enciphered; whitespace ends the word.
        if (in[i] == 0) {
          s->phase = TEXT_TAIL;
        } else {
          end_line(s);
          s->phase = SKIP_TO_KEY;
        }
      }
      break;
    }
    case TEXT_TAIL:
      i = skip_word(in, i, n);
      if (i < n) {
        end_line(s);
        s->phase = SKIP_TO_KEY;
      }
      break;
    case LAST_KEY:
      i = skip_word(in, i, n);
      if (i < n) {
        s->phase = DONE;
        return i;
      }
      break;
    case DONE:
      return i;
    }
  }
  return n;
}

ssize_t read_block() {
  ssize_t n;
  do
    n = read(STDIN_FILENO, in_buf, kBlock);
  while (n < 0 && errno == EINTR);
  return n;
}

} // namespace

int main() {
  State s = {SKIP_TO_KEY, key_fixed, sizeof key_fixed, 0, false, 0, 0, 0, 0};
  struct stat st;
  // Reading a regular file never waits, so output may gather into full
  // blocks; any other input may wait, and whole lines go out before that.
  bool regular = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  for (;;) {
    if (!regular)
      flush_lines(&s);
    if (s.out_len >= kBlock)
      flush_all(&s);
    ssize_t n = read_block();
    if (n < 0) {
      int err = errno;
      flush_lines(&s);
      die("read", err);
    }
    if (n == 0)
      break;
    size_t used = filter_block(&s, in_buf, static_cast<size_t>(n));
    if (s.phase == DONE) {
      flush_all(&s);
      // Leave the rest of a shared file to the next reader, as head(1) does.
      if (regular)
        lseek(STDIN_FILENO, static_cast<off_t>(used) - n, SEEK_CUR);
      return 0;
    }
  }
  // End of input ends a text word like whitespace; a key without a text
  // writes nothing.
  if (s.phase == IN_TEXT || s.phase == TEXT_TAIL)
    end_line(&s);
  flush_all(&s);
  return 0;
}
