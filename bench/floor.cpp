// floor.cpp: the least work that any filter of whitespace-separated pairs
// does, as a yardstick for bench/run.py --floors.  It reads blocks as the
// program does, and for each step's worth of bytes: loads them once, finds
// their whitespace, enciphers them all under a key taken from the step's
// own bytes by one shuffle, stores them and moves on by the number of
// bytes that are not whitespace.  Nothing finds the pairs, lines up a key,
// drops the key words or ends a line, so its output is not the cipher's;
// a kernel that does all of that costs at least its floor.
//
// floor KERNEL < input > output, KERNEL one of avx512, avx2, sse41 or
// portable; exits 77 where the processor lacks the instructions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kBlock = size_t{256} * 1024;
constexpr size_t kFlushAt = kBlock / 2;
alignas(4096) unsigned char in_buf[kBlock + 64];
alignas(4096) unsigned char out_buf[2 * kBlock + 64];

// The whitespace byte with each low nibble, or 0 where none has it.
constexpr unsigned char kSpaceByNibble[16] = {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0};

void write_all(const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w <= 0) {
      perror("floor: write error");
      _exit(1);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Steps over in_buf[0, n) at out + o; returns the new o.
typedef size_t (*Steps)(size_t n, size_t o);

constexpr uint64_t kOnes = 0x0101010101010101, kLow7 = 0x7f7f7f7f7f7f7f7f, kHigh = 0x8080808080808080;

size_t steps_portable(size_t n, size_t o) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w, low;
    memcpy(&w, in_buf + i, 8);
    low = w & kLow7;
    uint64_t from_tab = low + (128 - '\t') * kOnes, past_cr = low + (128 - '\r' - 1) * kOnes;
    uint64_t space = ((from_tab & ~past_cr) | ~((low ^ ' ' * kOnes) + kLow7)) & ~w & kHigh;
    uint64_t shift = (w >> 8 | w << 56) - 'A' * kOnes; // one step gathers the key
    uint64_t sum = ((w & kLow7) + (shift & kLow7)) ^ ((w ^ shift) & kHigh);
    uint64_t past_z = ((sum & kLow7) + (128 - 91) * kOnes) & ~sum & kHigh;
    sum -= (past_z >> 7) * 26;
    memcpy(out_buf + o, &sum, 8);
    // How many bytes are whitespace, by a multiply (a plain -O2 build for
    // x86-64 has no popcnt instruction).
    o += 8 - static_cast<size_t>((space >> 7) * kOnes >> 56);
  }
  return o;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define AVX512 __attribute__((target("avx512f,avx512bw,popcnt")))
#define AVX2 __attribute__((target("avx2,popcnt")))
#define SSE41 __attribute__((target("sse4.1,popcnt")))

AVX512 size_t steps_avx512(size_t n, size_t o) {
  // (The masked broadcast, as the plain one draws a false warning from GCC 12.)
  const __m512i nibbles = _mm512_mask_broadcast_i32x4(
      _mm512_setzero_si512(), 0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSpaceByNibble)));
  const __m512i rotate = _mm512_set1_epi8(1), letter_a = _mm512_set1_epi8('A'), letter_z = _mm512_set1_epi8('Z'),
                wrap = _mm512_set1_epi8(26);
  for (size_t i = 0; i < n; i += 64) {
    __m512i v = _mm512_loadu_si512(in_buf + i);
    uint64_t space = _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(nibbles, v));
    __m512i r = _mm512_add_epi8(v, _mm512_sub_epi8(_mm512_shuffle_epi8(v, rotate), letter_a));
    r = _mm512_mask_sub_epi8(r, _mm512_cmpgt_epi8_mask(r, letter_z), r, wrap);
    _mm512_storeu_si512(out_buf + o, r);
    o += 64 - static_cast<size_t>(_mm_popcnt_u64(space));
  }
  return o;
}

AVX2 size_t steps_avx2(size_t n, size_t o) {
  const __m256i nibbles =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kSpaceByNibble)));
  const __m256i low4 = _mm256_set1_epi8(15), rotate = _mm256_set1_epi8(1), letter_a = _mm256_set1_epi8('A'),
                letter_z = _mm256_set1_epi8('Z'), wrap = _mm256_set1_epi8(26);
  for (size_t i = 0; i < n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in_buf + i));
    __m256i is_space = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(nibbles, _mm256_and_si256(v, low4)));
    auto space = static_cast<uint32_t>(_mm256_movemask_epi8(is_space));
    __m256i r = _mm256_add_epi8(v, _mm256_sub_epi8(_mm256_shuffle_epi8(v, rotate), letter_a));
    r = _mm256_sub_epi8(r, _mm256_and_si256(_mm256_cmpgt_epi8(r, letter_z), wrap));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out_buf + o), r);
    o += 32 - static_cast<size_t>(_mm_popcnt_u32(space));
  }
  return o;
}

SSE41 size_t steps_sse41(size_t n, size_t o) {
  const __m128i nibbles = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSpaceByNibble));
  const __m128i low4 = _mm_set1_epi8(15), rotate = _mm_set1_epi8(1), letter_a = _mm_set1_epi8('A'),
                letter_z = _mm_set1_epi8('Z'), wrap = _mm_set1_epi8(26);
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in_buf + i));
    __m128i is_space = _mm_cmpeq_epi8(v, _mm_shuffle_epi8(nibbles, _mm_and_si128(v, low4)));
    auto space = static_cast<uint32_t>(_mm_movemask_epi8(is_space));
    __m128i r = _mm_add_epi8(v, _mm_sub_epi8(_mm_shuffle_epi8(v, rotate), letter_a));
    r = _mm_sub_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(r, letter_z), wrap));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out_buf + o), r);
    o += 16 - static_cast<size_t>(_mm_popcnt_u32(space));
  }
  return o;
}
#endif

struct Kernel {
  const char *name;
  Steps steps;
  bool (*runs_here)();
};

bool always() { return true; }
#if defined(__x86_64__) && defined(__GNUC__)
bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_sse41() { return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt"); }
#endif

const Kernel kKernels[] = {
#if defined(__x86_64__) && defined(__GNUC__)
    {"avx512", steps_avx512, has_avx512},
    {"avx2", steps_avx2, has_avx2},
    {"sse41", steps_sse41, has_sse41},
#endif
    {"portable", steps_portable, always},
};

} // namespace

int main(int argc, char **argv) {
  const Kernel *k = nullptr;
  for (const Kernel &row : kKernels)
    if (argc == 2 && strcmp(argv[1], row.name) == 0)
      k = &row;
  if (k == nullptr) {
    fprintf(stderr, "usage: floor KERNEL < input, KERNEL one of:");
    for (const Kernel &row : kKernels)
      fprintf(stderr, " %s", row.name);
    fprintf(stderr, "\n");
    return 2;
  }
  if (!k->runs_here())
    return 77;
  size_t o = 0;
  for (;;) {
    ssize_t got = read(0, in_buf, kBlock);
    if (got < 0) {
      perror("floor: read error");
      return 1;
    }
    if (got == 0)
      break;
    o = k->steps(static_cast<size_t>(got), o);
    if (o >= kFlushAt) {
      write_all(out_buf, o);
      o = 0;
    }
  }
  write_all(out_buf, o);
  return 0;
}
