// vigenere.cpp: read whitespace-separated words from standard input in
// pairs, a key then a text, and write each text enciphered under its key as
// one line.  A key word that begins with "0" ends the run.
//
// Input is read and output written in large blocks with read(2) and
// write(2).  Words may cross block boundaries and be of any length: the
// reader is a small state machine that is resumed block after block.
//
// The sections, in order:
//   instruction sets
//                which vector layers this build has (LAYER_...), each
//                decided once, and what each set needs of the compiler;
//                then the word layer's facts: the word, its loads, and
//                each architecture's WordTarget for the portable kernel
//   I/O          the buffers, errors, the full write and the line flush
//   key          the key store: gathering, shifts, repeating, lining up
//   pair walker  whole pairs of a window straight from the input, with the
//                boundary finder; each kernel brings its steps to both
//   portable     the kernel of any processor, a register's width of bytes at a time
//   wide kernels AVX-512 (and VBMI2) and AVX2 on x86-64
//   16-byte      one kernel over a thin layer each, with what the layers
//                share (Layer16): SSE4.1 (Sse41); NEON on aarch64 (Neon64)
//                and armhf (Neon32); VSX on ppc64el (Vsx); the vector
//                facility on s390x (Vx) and the vector extension on
//                riscv64 (Rvv), each compiled apart
//   kernel table the layers' rows (KERNELS_...), and the pick at run time
//   reader       filter_block: the rules, a block at a time, around the walker
//   main         the read, filter, write loop

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// ---- Instruction sets
//
// Each vector instruction set's layer is decided here, once: its macro is
// 1 where this build has the layer and 0 where not.  The layer, its
// runs_here and its rows of the kernel table (KERNELS_..., which the table
// lists; empty where the layer is absent) sit under that one macro:
//   LAYER_SSE41   SSE4.1 with SSSE3 on x86-64 and i686: Sse41
//   LAYER_AVX     AVX2, AVX-512 and VBMI2 on x86-64: Avx2, Avx512, Vbmi2,
//                 the layers of the wide kernel
//   LAYER_NEON64  NEON on aarch64: Neon64
//   LAYER_NEON32  NEON on 32-bit ARM: Neon32
//   LAYER_VSX     VSX on little-endian POWER8, ppc64el's baseline: Vsx
//   LAYER_VX      the vector facility of IBM Z on s390x: Vx, in a part of
//                 the program of its own (VX_PART)
//   LAYER_RVV     RISC-V's vector extension on riscv64: Rvv, in a part of
//                 the program of its own (RVV_PART)
// A layer in a part of its own names itself by KERNEL_APART and its
// unit's bit in the processor's capabilities by APART_HWCAP; its row is
// KERNELS_APART.
// All but Neon64 and Vsx are asked for at run time.  VECTOR_LAYERS is 1
// where any 16-byte layer is: the 16-byte kernel's generic part, and the
// steps the wide kernels share with it, are built then.  Each set gives
// what the layers' shared members (Layer16) and the generic part need:
//   VECTOR_REG     the asm constraint of its vector registers;
//   VECTOR_TARGET  what its layer is built for, where the baseline lacks
//                  the set.  splat is built for it too: on i686, whose
//                  baseline has no SSE, GCC makes a vector constant byte by
//                  byte, sixteen inserts, unless the function that writes
//                  it is built for SSE itself;
//   VECTOR_EQUAL, VECTOR_ABOVE  the 16-byte kernel's compares: AltiVec's
//                  on POWER, as clang takes a compare of vectors, where
//                  AltiVec is on, for one of AltiVec's own, whose type it
//                  is changing; the vector extension's elsewhere.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define LAYER_SSE41 1
#define VECTOR_REG "x"
#define VECTOR_TARGET __attribute__((target("sse4.1")))
// Where the baseline has no SSE (i686), GCC warns that a function taking or
// returning a vector passes it otherwise than an SSE build would.
// Every such function is this file's own, so no call crosses between the
// two.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define LAYER_SSE41 0
#define KERNELS_SSE41
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define LAYER_AVX 1
#else
#define LAYER_AVX 0
#define KERNELS_AVX
#endif

#if defined(__aarch64__) && defined(__GNUC__)
#include <arm_neon.h>
#define LAYER_NEON64 1
#define VECTOR_REG "w"
#define VECTOR_TARGET
#else
#define LAYER_NEON64 0
#define KERNELS_NEON64
#endif

// Clang's arm_neon.h needs NEON in the baseline, which Debian's armhf
// lacks: a clang build there has the layer only where it is told to
// assume NEON.
#if defined(__arm__) && defined(__ARM_FP) && defined(__GNUC__) && (defined(__ARM_NEON) || !defined(__clang__))
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define LAYER_NEON32 1
#define VECTOR_REG "w"
#ifdef __ARM_NEON
#define VECTOR_TARGET
#else
#define VECTOR_TARGET __attribute__((target("fpu=neon")))
#endif
#else
#define LAYER_NEON32 0
#define KERNELS_NEON32
#endif

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__) && defined(__POWER8_VECTOR__) && defined(__GNUC__)
#include <altivec.h>
#define LAYER_VSX 1
#define VECTOR_REG "v"
#define VECTOR_TARGET
#define VECTOR_EQUAL(a, b)                                                                                             \
  vec_cmpeq(reinterpret_cast<__vector unsigned char>(a), reinterpret_cast<__vector unsigned char>(b))
#define VECTOR_ABOVE(a, b)                                                                                             \
  vec_cmpgt(reinterpret_cast<__vector signed char>(a), reinterpret_cast<__vector signed char>(b))
#else
#define LAYER_VSX 0
#define KERNELS_VSX
#define VECTOR_EQUAL(a, b) ((a) == (b))
#define VECTOR_ABOVE(a, b) (reinterpret_cast<SignedBytes>(a) > reinterpret_cast<SignedBytes>(b))
#endif

// A layer that the compiler builds only for more than the baseline is a
// part of the program of its own, which KERNEL_APART names: the build
// compiles this file once more with the layer's flags and ENCIPHER_PART
// (see encipher_add_part in CMakeLists.txt), and that part holds the
// 16-byte kernel over the layer, whose entry points the program's kernel
// table calls where the processor has the unit.  Of what both parts hold,
// the output buffer and the fixed key store are shared; the rest is each
// part's own.  ENCIPHER_PART is 1 in a part (its file defines it), and
// elsewhere undefined, which #if reads as 0.

// Debian's s390x baseline is z196, without the vector facility.  GCC will
// not inline code built without the facility into code built with it
// ("target specific option mismatch": the vector ABI must match), and the
// kernel's shared steps are such code, so the layer is a part of its own,
// built for z13.  There the walker is the only caller of the key's code,
// which GCC then inlines into it, at a cost to texts under long keys: it
// stays a call, as where the program is one part.
#if defined(__s390x__) && defined(__GNUC__) && defined(ENCIPHER_VX)
#include <sys/auxv.h>
#define LAYER_VX 1
#define VX_PART ENCIPHER_PART
#define KERNEL_APART vx
#define APART_HWCAP HWCAP_S390_VX
#define VECTOR_REG "v"
#define VECTOR_TARGET
#define KEY_OUT_OF_LINE __attribute__((noinline))
#else
#define LAYER_VX 0
#define VX_PART 0
#define KEY_OUT_OF_LINE
#endif

// Debian's riscv64 baseline is rv64gc.  GCC (14) builds a function for
// the vector extension beside the baseline only by the target attribute,
// and under that attribute it takes a 16-byte vector for one of the least
// length the extensions allow (32 bits) and moves it to and from memory
// whole, as many bytes as four registers hold: at any real length, past
// its 16 bytes.  So the layer is a part of its own, built for rv64gcv.
#if defined(__riscv) && __riscv_xlen == 64 && defined(ENCIPHER_RVV)
#include <sys/auxv.h>
#define LAYER_RVV 1
#define RVV_PART ENCIPHER_PART
#define KERNEL_APART rvv
// The kernel's bit for an extension is its letter's place in the alphabet.
#define APART_HWCAP (1UL << ('V' - 'A'))
#else
#define LAYER_RVV 0
#define RVV_PART 0
#endif
#if RVV_PART
#include <riscv_vector.h>
#define VECTOR_REG "vr"
#define VECTOR_TARGET
#endif
#if ENCIPHER_PART
#define ENCIPHER_NO_MAIN
// What only main calls goes unused in the part.
#pragma GCC diagnostic ignored "-Wunused-function"
// The buffers that a part shares with the rest: defined there, declared
// here (see namespace shared).
#define SHARED extern
#else
#define SHARED
#endif

#define VECTOR_LAYERS (LAYER_SSE41 || LAYER_NEON64 || LAYER_NEON32 || LAYER_VSX || VX_PART || RVV_PART)

// The word layer's facts: what the portable kernel's word steps need to
// know of the processor, each decided here once.  The kernel reads them as
// constants and members of WordTarget (chosen by if constexpr), so that no
// step of it asks for an architecture.
//
// Whether words come from aligned loads only.  Where the processor does
// not promise that a load from any address is as fast as an aligned one
// (RISC-V unless the compiler says so, ARM before v6, MIPS, SPARC, ...),
// the compiler makes every word it cannot prove aligned out of single
// bytes, a load and a shift and an or each; the kernel puts it together
// from the two aligned words it lies across instead.  Building with
// -DENCIPHER_ALIGNED_WORDS=1 does so anywhere (for the fuzz target).
#if defined(ENCIPHER_ALIGNED_WORDS)
constexpr bool kAlignedWords = ENCIPHER_ALIGNED_WORDS;
#elif (defined(__riscv) && !defined(__riscv_misaligned_fast)) ||                                                       \
    (defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)) || defined(__mips__) || defined(__sparc__) ||              \
    defined(__hppa__) || defined(__sh__)
constexpr bool kAlignedWords = true;
#else
constexpr bool kAlignedWords = false;
#endif

// Whether the portable kernel takes its words 16 bytes at a time, in one
// vector, where every processor of the architecture has such vectors
// (SSE2 on every x86-64, NEON, VSX), or one at a time, as a vector the
// compiler must split costs more.  Building with -DENCIPHER_SCALAR_WORDS=1
// takes them one at a time anyway, to weigh what the vectors save.
#if !defined(ENCIPHER_SCALAR_WORDS) && (defined(__SSE2__) || defined(__ARM_NEON) || defined(__VSX__))
constexpr bool kVectorWords = true;
#else
constexpr bool kVectorWords = false;
#endif

namespace {

// Words of the register's width: eight bytes where registers hold 64
// bits, four where they hold 32 (i686, armhf, armel), as a 64-bit
// operation costs those two instructions or more.
typedef std::conditional_t<(UINTPTR_MAX > 0xffffffffu), uint64_t, uint32_t> Word;
constexpr size_t kWordBytes = sizeof(Word);
constexpr unsigned kWordBits = 8 * kWordBytes;
constexpr Word kOnes = ~Word{0} / 255, kLow7 = kOnes * 0x7f, kHigh = kOnes * 0x80, kBit6 = kOnes * 0x40;
constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// Two words side by side, for the high half of a product and for a short
// key's 16 bytes.
#ifdef __SIZEOF_INT128__
typedef unsigned __int128 TwoWords;
#else
typedef uint64_t TwoWords;
#endif
// Two words in a vector, and what the long-text loop and the chunk masks
// take at a time (see kVectorWords).
typedef Word VectorWords __attribute__((vector_size(16)));
typedef std::conditional_t<kVectorWords, VectorWords, Word> Words;

// What holds on a processor unless its layer below says otherwise.  The
// steps declared at the end are the layers' own instructions: each is
// defined by the layers whose constant calls for it, and called only
// there.  (A template, so that a default that a layer replaces does not
// count as unused.)
template <typename = void> struct WordDefaults {
  // A chunk's masks hold the bit of its byte k at 1 << k (see
  // kFirstByteHigh).
  static constexpr bool first_byte_high = false;
  // The word loops hide their constants from the compiler, so that it
  // keeps them in registers instead of making them anew at every turn.
  static constexpr bool hide_loop_constants = true;
  // And the chunk masks theirs, with 64-bit words: where the compiler sees
  // the multiplier, it may make the multiply of shifts and adds, which
  // costs more.
  static constexpr bool hide_mask_constants = true;
  // The long-text loop's step, in Words: four of them, with one test,
  // where the loop's own instructions would cost about what one of them
  // does; eight where they are single 32-bit words.
  static constexpr size_t step_words = sizeof(Words) == 4 ? 8 : 4;
  // The step stores each word as it goes, where its sums and its test
  // would want more registers than there are.  A step that fails the test
  // is done again by the word loop, which writes the same bytes over.
  static constexpr bool store_as_tested = false;
  // The step moves the text's pointer alone and reaches the shifts and
  // the output from it by offsets, where a base and an index add for free;
  // hidden from the compiler where it else steps all three again.
  static constexpr bool step_by_offsets = false;
  static constexpr bool hide_step_offsets = false;
  // The step's test term by less_33_by_lea (see encipher_stretch_words).
  static constexpr bool step_test_by_lea = false;
  // 26 in each marked byte by the high half of one multiply, where a
  // multiply of two words gives it in one register, or by mull
  // (mull_twenty_sixes).
  static constexpr bool twenty_sixes_by_multiply = sizeof(Word) == 8 && sizeof(TwoWords) == 16;
  static constexpr bool twenty_sixes_by_mull = false;
  // Byte-wise adds and selects (add_bytes_bytewise and
  // less_26_where_at_least).
  static constexpr bool bytewise = false;
  // The high bits of a vector's bytes in one instruction (movemask_of).
  static constexpr bool movemask = false;
  // The chunk masks take the words again from memory, as operands: held
  // from the chunk's first test, they are spilled.
  static constexpr bool mask_words_again = false;
  // The 32-bit chunk masks' table gives the zero bytes too.
  static constexpr bool space_table_with_zeros = false;
  // Plain runs are looked at 16 bytes a load (plain_count_by_ldm).
  static constexpr bool plain_by_ldm = false;
  // The boundaries' places by add_places_by_flogr, or by a table where the
  // processor counts no trailing zeros.
  static constexpr bool places_by_flogr = false;
  static constexpr bool lowest_place_by_table = false;
  // The short pairs' loop is a function of its own (see
  // short_pairs_portable), as each layer's SHORT_PAIRS_LINKAGE says too.
  static constexpr bool short_pairs_out_of_line = false;
  // The short pairs hold 'A' in a register where the processor would
  // build it anew for every pair.
  static constexpr bool hide_letter_a = false;

  template <typename W> static W less_33_by_lea(W v);
  static Word mull_twenty_sixes(Word past_z);
  static Word add_bytes_bytewise(Word a, Word b);
  static Word less_26_where_at_least(Word sum, Word x, Word bound);
  static uint64_t movemask_of(VectorWords v);
  static size_t plain_count_by_ldm(const unsigned char *p);
  static uint32_t *add_places_by_flogr(uint32_t *d, uint64_t edges, size_t base);
};

// The layers.  Besides WordTarget, each gives two attributes that no
// constant can choose: SHORT_PAIRS_LINKAGE, the short pairs' loop out of
// line or inlined (short_pairs_out_of_line), and TEXT_WORDS_UNROLLED, the
// unrolling of a short pair's text words: two a turn on i686, where a
// pair is cheapest so; all of them in a row on the 32-bit ARM, POWER,
// IBM Z and RISC-V (there in the letters' pass alone), as -O3 has them
// but -O2 would not; as the compiler sees fit on x86-64 and 64-bit ARM,
// where either choice costs more.
#if defined(__x86_64__)
#include <immintrin.h>
// x86, short of registers, does better with the loops' constants as
// immediates.
struct WordTarget : WordDefaults<> {
  static constexpr bool hide_loop_constants = false, hide_mask_constants = false, step_by_offsets = true;
  // SSE2, which every x86-64 processor has.
  static constexpr bool movemask = kVectorWords;
  static uint64_t movemask_of(VectorWords v) {
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<__v16qi>(v)));
  }
  // With the registers to itself.
  static constexpr bool short_pairs_out_of_line = true;
};
#define SHORT_PAIRS_LINKAGE __attribute__((noinline))
#define TEXT_WORDS_UNROLLED
#elif defined(__i386__)
#include <immintrin.h>
struct WordTarget : WordDefaults<> {
  static constexpr bool hide_loop_constants = false, store_as_tested = true, step_by_offsets = true,
                        hide_step_offsets = true, step_test_by_lea = !kVectorWords, twenty_sixes_by_mull = true,
                        space_table_with_zeros = true;
  // SSE2 in the baseline (-march=pentium4) makes the words vectors.
  static constexpr bool movemask = kVectorWords;
  static uint64_t movemask_of(VectorWords v) {
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<__v16qi>(v)));
  }
  // By lea, which keeps the word: else GCC copies it to subtract from,
  // and loads the shifts apart for the add.
  template <typename W> static W less_33_by_lea(W v) {
    W low;
    __asm__("lea %c2(%1), %0" : "=r"(low) : "r"(v), "i"(-33 * 0x01010101));
    return low;
  }
  // By mul, which leaves the high half in a register of its own.  The
  // factor from memory (a stack slot): else the compiler moves it into a
  // register for every word, having none to keep it in.
  static Word mull_twenty_sixes(Word past_z) {
    const Word by = Word{26} << 25;
    Word high, low = past_z;
    __asm__("mull %2" : "=d"(high), "+a"(low) : "m"(by) : "cc");
    return high;
  }
};
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 2")
#elif defined(__aarch64__)
struct WordTarget : WordDefaults<> {};
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED
#elif defined(__arm__)
#include <arm_acle.h>
// The next 16 bytes at %1 and-ed into %0, and %1 moved past them.
#define AND_NEXT_16                                                                                                    \
  "ldm %1!, {r4, r5, r6, r8}\n\t"                                                                                      \
  "and %0, %0, r4\n\t"                                                                                                 \
  "and %0, %0, r5\n\t"                                                                                                 \
  "and %0, %0, r6\n\t"                                                                                                 \
  "and %0, %0, r8\n\t"
struct ArmWords : WordDefaults<> {
  static constexpr bool store_as_tested = true, plain_by_ldm = !kAlignedWords;
  // The next 64 bytes at *p, 4-aligned, and-ed, and *p moved past them:
  // ARM loads four words to four registers in one instruction (ldm),
  // which no compiler makes of a loop of loads.
  static uint32_t and_of_64(const unsigned char **p) {
    uint32_t all;
    __asm__("ldm %1!, {r4, r5, r6, r8}\n\t"
            "and %0, r4, r5\n\t"
            "and %0, %0, r6\n\t"
            "and %0, %0, r8\n\t" AND_NEXT_16 AND_NEXT_16 AND_NEXT_16
            : "=&r"(all), "+r"(*p)
            : "m"(*reinterpret_cast<const unsigned char(*)[64]>(*p))
            : "r4", "r5", "r6", "r8");
    return all;
  }
  // plain_portable's count from 4-aligned words, 16 bytes a load.
  static size_t plain_count_by_ldm(const unsigned char *p) {
    size_t got = 0;
    // Unrolled whole, as UNROLLED (defined further on) has it.
    // clang-format off
    _Pragma("GCC unroll 8")
    for (; got < 256; got += 64)
      if ((and_of_64(&p) & kBit6) != kBit6)
        break;
    // clang-format on
    return got;
  }
};
// ARM's words, with ARMv6's byte-wise steps where the processor has them,
// and with Thumb-2's immediates where the build is Thumb-2.
#ifdef __ARM_FEATURE_SIMD32
struct ArmWordsBytewise : ArmWords {
  // ARMv6's byte-wise adds and subtracts (all of armhf, none of armel),
  // one instruction each where the word forms take several, and its
  // select of bytes by the flags that a subtract leaves.
  static constexpr bool bytewise = true;
  static Word add_bytes_bytewise(Word a, Word b) { return __uadd8(a, b); }
  // Takes 26 from the bytes of sum where the byte of x is at least the
  // same byte of bound: the subtract of bound leaves no borrow there,
  // which marks those bytes for the select.
  static Word less_26_where_at_least(Word sum, Word x, Word bound) {
    Word less = __usub8(sum, 26 * kOnes);
    __usub8(x, bound);
    return __sel(less, sum);
  }
};
#else
struct ArmWordsBytewise : ArmWords {};
#endif
#ifdef __thumb2__
struct WordTarget : ArmWordsBytewise {
  // Thumb-2's immediates hold a byte repeated.
  static constexpr bool hide_loop_constants = false;
};
#else
struct WordTarget : ArmWordsBytewise {};
#endif
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 8")
#elif defined(__powerpc64__)
struct WordTarget : WordDefaults<> {
  static constexpr bool hide_letter_a = true;
};
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 8")
#elif defined(__s390x__)
struct WordTarget : WordDefaults<> {
  // Big-endian words give their bytes' bits in the order loaded (see
  // kFirstByteHigh).  Two words a long-text step, short of registers for
  // four; the high half of a product takes a pair of registers, and costs
  // more.
  static constexpr bool first_byte_high = true, mask_words_again = true, places_by_flogr = true,
                        twenty_sixes_by_multiply = false;
  static constexpr size_t step_words = 2;
  // The first byte's bit is the top one: the count of leading zeros is
  // the first place.  flogr leaves the count in the even register of a
  // pair (r0) and the word without that bit in the odd one (r1), which
  // ltgr moves back and tests: a place, with the branch, costs less than
  // in the compiler's own loop.
  static uint32_t *add_places_by_flogr(uint32_t *d, uint64_t edges, size_t base) {
    if (edges != 0)
      __asm__("0: flogr %%r0, %1\n\t"
              "ar %%r0, %2\n\t"
              "st %%r0, 0(%0)\n\t"
              "la %0, 4(%0)\n\t"
              "ltgr %1, %%r1\n\t"
              "jne 0b"
              : "+a"(d), "+d"(edges)
              : "d"(static_cast<uint32_t>(base))
              : "r0", "r1", "cc", "memory");
    return d;
  }
};
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 8")
#elif defined(__riscv)
struct RiscvWords : WordDefaults<> {
  // Its exits within a branch's reach, where from the walker's far end
  // each would take a branch and a jump.
  static constexpr bool short_pairs_out_of_line = true;
};
#ifdef __riscv_zbb
struct WordTarget : RiscvWords {};
#else
struct WordTarget : RiscvWords {
  // Without the bit-manipulation extension there is no count of trailing
  // zeros (the compiler calls a library function, which costs many
  // instructions).
  static constexpr bool lowest_place_by_table = true;
};
#endif
#define SHORT_PAIRS_LINKAGE __attribute__((noinline))
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 8")
#else
struct WordTarget : WordDefaults<> {};
#define SHORT_PAIRS_LINKAGE ALWAYS_INLINE
#define TEXT_WORDS_UNROLLED _Pragma("GCC unroll 8")
#endif

} // namespace

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PROGRAM_NAME
#define PROGRAM_NAME "encipher"
#endif

// GCC's first scheduling pass for RISC-V, left to itself, interleaves the
// words of a chunk or of a long-text step until they no longer fit in the
// registers, and spills them; minding the pressure, it keeps them.
#if defined(__riscv) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("sched-pressure")
#endif

namespace {

constexpr size_t kBlock = size_t{256} * 1024; // one read
// Output goes out once this much has gathered: writes stay large, and what
// was just written is still in cache when write(2) copies it.
constexpr size_t kFlushAt = kBlock / 2;
// An unfinished line shorter than this stays back for its end when output
// goes out; a longer one goes out as it streams, so that holding it never
// costs a copy of much of what is written.
constexpr size_t kHoldLine = size_t{16} * 1024;
constexpr size_t kWide = 64;    // widest load or store of the kernels
constexpr size_t kKeyRun = 256; // most key bytes one kernel step reads
// The fuzz target builds with a smaller key store and an earlier line-up,
// so that inputs of a few KiB reach what otherwise takes tens of KiB.
#ifndef ENCIPHER_SCALE_DOWN
#define ENCIPHER_SCALE_DOWN 1
#endif
// Room for a key of 1,004 bytes, expanded and lined up (see line_up_key),
// without allocating.
constexpr size_t kKeyFixed = size_t{16} * 1024 / ENCIPHER_SCALE_DOWN;
// A text that runs on this far is long enough to line the key up for.
constexpr size_t kLineUpAfter = size_t{16} * 1024 / ENCIPHER_SCALE_DOWN;
// The longest cycle a key is lined up with; longer keys stay as they are.
constexpr size_t kLineUpMax = size_t{64} * 1024;

// Where the reader stands; a block may end in any of these.
enum Phase { SKIP_TO_KEY, IN_KEY, SKIP_TO_TEXT, IN_TEXT, TEXT_TAIL, LAST_KEY, DONE };

struct State {
  Phase phase;
  // The key as shifts (key byte - 'A'), its period repeated over the first
  // key_ready bytes.  key_cycle is a whole number of periods and at least
  // kKeyRun bytes; a text that wraps round it has the shifts ready over
  // key_cycle bytes plus kKeyRun more, so that a kernel step at any
  // position below key_cycle stays inside, and a text that does not, only
  // as far as it reaches.  The key lies within the first 64 bytes of
  // key_store, which is 64-aligned and holds key_cap bytes: at least
  // key_cycle plus kKeyRun, so a step may read past key_ready, for bytes
  // past the text's end.
  unsigned char *key;
  unsigned char *key_store;
  size_t key_cap;
  size_t key_len;  // bytes of the key's period gathered so far
  bool key_closed; // a zero byte after the first has ended the period
  size_t key_cycle;
  size_t key_ready;
  bool small_shifts; // every shift below 96, as for a key of letters
  size_t j;          // key position in the current text, below key_cycle
  size_t out_len;    // bytes held in out_buf
  size_t line_end;   // out_buf[0, line_end) holds whole lines
  // Input that never waits (a regular file): output may gather into full
  // blocks, and the word of a terminating key is read to its end so that
  // the offset left to a next reader is just after it.
  bool input_is_file;
};

// On a page boundary, like the page-cache pages read(2) copies from; a
// text that fills whole blocks then stays on cache-line boundaries.
alignas(4096) unsigned char in_buf[kBlock + kWide];

} // namespace

// The buffers that a part of the program of its own shares with the rest
// (see ENCIPHER_PART): defined here, declared there (SHARED).
namespace shared {
// One block of input yields at most one block of output (every output
// byte stands for an input byte), so twice a block plus slack never fills.
alignas(64) SHARED __attribute__((visibility("hidden"))) unsigned char out_buf[2 * kBlock + kWide];
alignas(64) SHARED __attribute__((visibility("hidden"))) unsigned char key_fixed[kKeyFixed];
} // namespace shared

namespace {

using shared::key_fixed;
using shared::out_buf;

// The six whitespace bytes: space, and tab to carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- I/O

// Ends the program with a message on standard error (where a failure to
// write it can be reported nowhere).
[[noreturn]] void quit(const char *msg, int status) {
  ssize_t ignored = write(STDERR_FILENO, msg, strlen(msg));
  (void)ignored;
  _exit(status);
}

// "encipher: write error: No space left on device", and status 1.
[[noreturn]] void die(const char *what, int err) {
  char msg[512];
  (void)snprintf(msg, sizeof msg, "%s: %s error: %s\n", PROGRAM_NAME, what, strerror(err));
  quit(msg, 1);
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

// Write the first n bytes held (the whole lines, or all) and keep the rest.
void write_front(State *s, size_t n) {
  if (n == 0)
    return;
  write_all(out_buf, n);
  memmove(out_buf, out_buf + n, s->out_len - n);
  s->out_len -= n;
  s->line_end = s->line_end > n ? s->line_end - n : 0;
}

// Write the whole lines held and keep an unfinished one for later.
void flush_lines(State *s) { write_front(s, s->line_end); }

void flush_all(State *s) { write_front(s, s->out_len); }

// How much of what is held goes out before the next read: the whole lines
// before a read that may wait, and once output has gathered to kFlushAt.
// A short unfinished line waits for its end, so that a failure leaves only
// whole lines; a long text streams as it goes (from a pipe, once its
// unfinished line alone has reached kFlushAt).
size_t due_before_read(const State *s) {
  size_t unfinished = s->out_len - s->line_end;
  if (!s->input_is_file)
    return unfinished >= kFlushAt ? s->out_len : s->line_end;
  if (s->out_len < kFlushAt)
    return 0;
  return unfinished < kHoldLine ? s->line_end : s->out_len;
}

void end_line(State *s) {
  out_buf[s->out_len++] = '\n';
  s->line_end = s->out_len;
}

// ---- The key

// Makes room for need bytes from the start of key_store, keeping the
// key_len bytes gathered so far (moved to the start).  Says whether it
// could; where it could not, the key is as it was.  The store doubles, so
// a key of N bytes is held in less than 2 (N + 2 kKeyRun) bytes.
bool grow_key(State *s, size_t need) {
  size_t cap = s->key_cap; // a multiple of 64, as aligned_alloc wants
  while (cap < need)
    cap *= 2;
  unsigned char *bigger;
#if defined(__linux__) && defined(MREMAP_MAYMOVE)
  // Pages, which the kernel moves to a larger place without a copy: the
  // old store and the new are never held at once.
  size_t at = static_cast<size_t>(s->key - s->key_store);
  void *p = s->key_store == key_fixed ? mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                      : mremap(s->key_store, s->key_cap, cap, MREMAP_MAYMOVE);
  if (p == MAP_FAILED)
    return false;
  bigger = static_cast<unsigned char *>(p);
  memmove(bigger, s->key_store == key_fixed ? s->key : bigger + at, s->key_len);
#else
  bigger = static_cast<unsigned char *>(aligned_alloc(64, cap));
  if (bigger == nullptr)
    return false;
  memcpy(bigger, s->key, s->key_len);
  if (s->key_store != key_fixed)
    free(s->key_store);
#endif
  s->key = s->key_store = bigger;
  s->key_cap = cap;
  return true;
}

// Gives back a store that grow_key made, for runs in process (the
// programs never give it back).
[[maybe_unused]] void release_key(State *s) {
  if (s->key_store == key_fixed)
    return;
#if defined(__linux__) && defined(MREMAP_MAYMOVE)
  munmap(s->key_store, s->key_cap);
#else
  free(s->key_store);
#endif
  s->key = s->key_store = key_fixed;
  s->key_cap = sizeof key_fixed;
}

// Gather key bytes.  The key repeats at its first zero byte after the
// first byte (a zero first byte is an ordinary key byte of value zero), so
// nothing from that zero on is ever used and none of it is kept.
KEY_OUT_OF_LINE void add_key_bytes(State *s, const unsigned char *p, size_t n) {
  if (s->key_closed || n == 0)
    return;
  if (s->key_len == 0)
    s->key = s->key_store;
  size_t from = s->key_len == 0 ? 1 : 0;
  if (from < n) {
    const void *zero = memchr(p + from, 0, n - from);
    if (zero != nullptr) {
      n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - p);
      s->key_closed = true;
    }
  }
  if (s->key_len + n + 2 * kKeyRun > s->key_cap && !grow_key(s, s->key_len + n + 2 * kKeyRun)) {
    // A key too long to hold: the lines already complete still go out.
    flush_lines(s);
    quit(PROGRAM_NAME ": memory exhausted\n", 1);
  }
  memcpy(s->key + s->key_len, p, n);
  s->key_len += n;
}

// Repeat the key's period of shifts over its first need bytes.
void repeat_key(State *s, size_t need) {
  unsigned char *key = s->key;
  // Copies from the start, doubling, each onto a whole number of periods.
  for (size_t have = s->key_ready - s->key_ready % s->key_len; have < need; have *= 2)
    memcpy(key + have, key, have < need - have ? have : need - have);
  s->key_ready = need;
}

// The least whole number of periods that is a multiple of unit and at
// least kKeyRun bytes.  Never zero: a key word has a first byte, and that
// byte is kept.
size_t key_cycle_for(size_t period, size_t unit) {
  size_t cycle = period;
  while (cycle % unit != 0)
    cycle += period;
  return cycle * ((kKeyRun + cycle - 1) / cycle); // NOLINT(clang-analyzer-core.DivideZero)
}

// One byte of a key made its shift, and the note of whether it is 96 or
// more (see finish_key).
uintptr_t shift_of_key_byte(unsigned char *c) {
  *c = static_cast<unsigned char>(*c - 'A');
  return ((*c & 0x7fu) + 32) | *c;
}

// Turn the gathered key into shifts.  They are repeated only as far as a
// text needs them (see ready_key): a text no longer than its key never
// pays for it.
KEY_OUT_OF_LINE void finish_key(State *s) {
  // A register's width of bytes at a time, on words that lie aligned (a
  // -O2 build vectorizes no byte loop whose length it does not know), each
  // byte less 'A' with the top bits apart so that none borrows from the
  // next.  A shift is from 96 up where its low seven bits plus 32, or it
  // itself, has the top bit set.  In locals: the stores through key may be
  // to s, for all the compiler knows.
  typedef uintptr_t KeyWord;
  constexpr KeyWord ones = ~KeyWord{0} / 255, high = ones * 0x80, low7 = ones * 0x7f;
  unsigned char *key = s->key;
  size_t len = s->key_len, i = 0;
  KeyWord big = 0;
  for (; i < len && reinterpret_cast<uintptr_t>(key + i) % sizeof(KeyWord) != 0; i++)
    big |= shift_of_key_byte(key + i);
  for (; len - i >= sizeof(KeyWord); i += sizeof(KeyWord)) {
    KeyWord w;
    memcpy(&w, __builtin_assume_aligned(key + i, sizeof w), sizeof w);
    w = ((w | high) - 'A' * ones) ^ (~w & high);
    memcpy(__builtin_assume_aligned(key + i, sizeof w), &w, sizeof w);
    big |= ((w & low7) + 32 * ones) | w;
  }
  for (; i < len; i++)
    big |= shift_of_key_byte(key + i);
  s->small_shifts = (big & high) == 0;
  s->key_cycle = key_cycle_for(s->key_len, 1);
  s->key_ready = s->key_len;
}

// Have the shifts ready for up to n text bytes from key position j on: as
// far as they reach, or over the whole cycle and kKeyRun more where they
// wrap round it.
void ready_key(State *s, size_t j, size_t n) {
  size_t need = n <= s->key_cycle - j ? j + n : s->key_cycle + kKeyRun;
  if (s->key_ready < need)
    repeat_key(s, need);
}

// A 64-byte key load that straddles two cache lines slows a long text.
// Lay the key out again so that key + j falls where at does within a
// cache line, over a cycle that is a multiple of 64 bytes: once a kernel
// has brought its input loads onto line boundaries, its key loads are
// there too, to the end of the text.  Not worth it for a key whose
// cycle is longer than the input at hand.  Done only where the cycle fits
// the store as it is (key_fixed, or what grow_key made for the key), so
// that a key of N bytes never takes more than grow_key's bound.
void line_up_key(State *s, const unsigned char *at, size_t ahead) {
  size_t offset = (reinterpret_cast<uintptr_t>(at) - s->j) % 64;
  if (s->key_ready >= s->key_cycle + kKeyRun && s->key_cycle % 64 == 0 &&
      reinterpret_cast<uintptr_t>(s->key) % 64 == offset)
    return;
  size_t cycle = key_cycle_for(s->key_len, 64);
  if (cycle > kLineUpMax || cycle > ahead)
    return;
  if (offset + cycle + kKeyRun > s->key_cap)
    return;
  memmove(s->key_store + offset, s->key, s->key_len);
  s->key = s->key_store + offset;
  // Both cycles are whole numbers of periods and the new one is no
  // shorter, so j stands at the same key byte as before.
  s->key_cycle = cycle;
  s->key_ready = s->key_len;
  repeat_key(s, cycle + kKeyRun);
}

// ---- The pair walker

// The pair walker: the boundaries of a window's words first, then its pairs
// one after another, with no look at a byte in between.  Each kernel brings
// its own steps; the portable ones follow.

// Sets the key from one whole word that holds no zero byte.
void set_key(State *s, const unsigned char *p, size_t n) {
  s->key_len = 0;
  s->key_closed = false;
  add_key_bytes(s, p, n);
  finish_key(s);
}

constexpr size_t kShortKey = 16;  // longest key of a short pair
constexpr size_t kShortText = 64; // longest text of a short pair
// Boundaries are found a window at a time, so that a long word costs the
// pair walker at most two windows before the byte loops take it over.
constexpr size_t kWindow = 4096;

// Word boundaries of a window, with up to three carried from the window
// before: the start of each word and the whitespace byte after it, in
// turn.  A window holds at most one boundary a byte.
uint32_t bounds[kWindow + 3 + 64];

#define ALWAYS_INLINE __attribute__((always_inline)) inline
// A loop of a fixed few turns is unrolled whole at any optimization level,
// not at -O3 alone, so that its arrays live in registers.
#define UNROLLED _Pragma("GCC unroll 8")

// bench/mca.py builds the assembly with ENCIPHER_MCA and hands the marked
// loop bodies to llvm-mca, a model of a processor's pipeline; in the
// programs the marks are nothing.
#ifdef ENCIPHER_MCA
#define MCA_BEGIN(name) __asm__ volatile("# LLVM-MCA-BEGIN " name)
#define MCA_END(name) __asm__ volatile("# LLVM-MCA-END " name)
#else
#define MCA_BEGIN(name)
#define MCA_END(name)
#endif

// A pair that a kernel enciphers in one go (a single step for the wide
// ones): a key of at most 16 bytes that does not end the run, and a text of
// at most 64; from its places already read, or from b (key start and end,
// text start and end).
ALWAYS_INLINE bool is_short_pair(const unsigned char *in, size_t key_at, size_t key_len, size_t text_len) {
  return in[key_at] != '0' && key_len <= kShortKey && text_len <= kShortText;
}

ALWAYS_INLINE bool is_short_pair(const unsigned char *in, const uint32_t *b) {
  return is_short_pair(in, b[0], b[1] - b[0], b[3] - b[2]);
}

// Walks the whole pairs of in[i, n) that come before any zero byte and any
// terminating key, and writes their lines straight into out_buf.  Returns
// where it stopped: the start of a key it leaves to the byte loops, or
// where the words ran out.  The vector steps come from the kernel:
//   find(in, at, &limit, dst, &before) records the boundaries of
//     in[at, limit) at dst and returns their number; it lowers limit to the
//     first 64 bytes that hold a zero byte;
//   short_pairs(in, b, end, &o) enciphers the short pairs from b on (see
//     is_short_pair) and returns where they end;
//   keyed(out, text, key, len) enciphers len bytes of text under the key
//     word's own bytes, where it stands in the input;
//   scan(out, text, len, s) enciphers under the key set in s.
template <size_t (*find)(const unsigned char *, size_t, size_t *, uint32_t *, uint64_t *),
          const uint32_t *(*short_pairs)(const unsigned char *, const uint32_t *, const uint32_t *, unsigned char **),
          void (*keyed)(unsigned char *, const unsigned char *, const unsigned char *, size_t),
          size_t (*scan)(unsigned char *, const unsigned char *, size_t, State *)>
ALWAYS_INLINE size_t walk_pairs(State *s, const unsigned char *in, size_t i, size_t n) {
  unsigned char *o = out_buf + s->out_len;
  size_t kept = 0, at = i, stop = n;
  uint64_t before = 1; // the byte before i is whitespace, or nothing
  while (at < n) {
    // A window ends on a 64-byte line, where the next one's chunks start.
    size_t limit = at + kWindow < n ? at + kWindow - reinterpret_cast<uintptr_t>(in + at + kWindow) % 64 : n,
           window_end = limit;
    const uint32_t *b = bounds, *end = bounds + kept + find(in, at, &limit, bounds + kept, &before);
    for (;;) {
      b = short_pairs(in, b, end, &o);
      if (end - b < 4 || in[b[0]] == '0')
        break;
      size_t key_len = b[1] - b[0], text_len = b[3] - b[2];
      if (text_len <= key_len) {
        // The window holds no zero byte, so the key's period is its whole
        // word, and a text no longer than that takes the key where it
        // stands: a long key costs no pass but the one that found its end.
        keyed(o, in + b[2], in + b[0], text_len);
      } else {
        set_key(s, in + b[0], key_len);
        s->j = 0;
        scan(o, in + b[2], text_len, s);
      }
      o[text_len] = '\n';
      o += text_len + 1;
      b += 4;
    }
    kept = static_cast<size_t>(end - b);
    // Stop at a terminating key, a zero byte, a pair longer than a window,
    // or a text already longer than a short one, which the byte loops
    // stream faster; carry an unfinished pair to the next window.
    if (kept >= 4 || limit < window_end || (kept > 0 && b[0] < at) || (kept == 3 && limit - b[2] > kShortText)) {
      stop = kept > 0 ? b[0] : limit;
      break;
    }
    memmove(bounds, b, kept * sizeof *b);
    at = limit;
    stop = kept > 0 ? bounds[0] : n;
  }
  s->out_len = static_cast<size_t>(o - out_buf);
  s->line_end = s->out_len;
  return stop;
}

// A chunk's masks hold the bit of its byte k at 1 << k, or on IBM Z at
// 1 << 63 >> k: there big-endian words give their bytes' bits in that
// order as loaded, and a count of leading zeros (flogr) gives the place
// of the first set bit and clears it with no more to do.
constexpr bool kFirstByteHigh = WordTarget::first_byte_high;

// The bit of a chunk's byte k.
uint64_t byte_bit(size_t k) { return kFirstByteHigh ? uint64_t{1} << 63 >> k : uint64_t{1} << k; }
// The bits of its first m bytes, m from 1 to 63.
uint64_t first_bytes(size_t m) { return kFirstByteHigh ? ~(~uint64_t{0} >> m) : (uint64_t{1} << m) - 1; }
// Each byte's bit at the byte after it, and prev (0 or 1, the byte before
// the chunk) at the first.
uint64_t each_at_next(uint64_t ws, uint64_t prev) { return kFirstByteHigh ? ws >> 1 | prev << 63 : ws << 1 | prev; }
// The last byte's bit, as 0 or 1.
uint64_t last_byte(uint64_t ws) { return kFirstByteHigh ? ws & 1 : ws >> 63; }

// Records the boundaries of in[at, limit) for walk_pairs (which see), 64
// bytes a chunk, with the kernel's steps:
//   masks(p, &space) gives the zero bytes of the 64 bytes at p, and their
//     whitespace at space, a bit a byte in the order above;
//   add_bounds(d, edges, base) appends the places of the set bits of edges
//     (a chunk at base) at d, and returns the new end;
//   plain(p) says whether the 256 bytes at p hold no whitespace and no
//     zero byte (it may say no when unsure), or, for a kernel whose look
//     at them costs about what its masks of their chunks do, how many of
//     them do, in whole chunks from p on (it may say fewer): the finder
//     then takes up its chunks at the first that is not plain.
template <uint64_t (*masks)(const unsigned char *, uint64_t *), uint32_t *(*add_bounds)(uint32_t *, uint64_t, size_t),
          auto plain>
ALWAYS_INLINE size_t find_bounds(const unsigned char *in, size_t at, size_t *limit, uint32_t *dst, uint64_t *before) {
  uint32_t *d = dst;
  uint64_t prev = *before, ws;
  size_t base = at, n = *limit;
  // The chunks lie on the input's 64-byte lines, so that no load of one
  // lies across two lines and every word of the portable kernel's is
  // whole: the first starts before at, and its bytes before at count as
  // the byte before at.
  size_t head = reinterpret_cast<uintptr_t>(in + at) % 64;
  if (head != 0 && head <= at && n - at >= 64 - head) {
    base = at - head;
    uint64_t before_at = first_bytes(head);
    if ((masks(in + base, &ws) & ~before_at) != 0) {
      *limit = at;
      return 0;
    }
    ws = (ws & ~before_at) | (before_at & (0 - prev));
    uint64_t edges = ws ^ each_at_next(ws, prev);
    prev = last_byte(ws);
    if (edges != 0)
      d = add_bounds(d, edges, base);
    base += 64;
  }
  for (;;) {
    for (; base + 64 <= n; base += 64) {
      MCA_BEGIN("masks");
      if (masks(in + base, &ws) != 0) {
        *limit = base;
        *before = prev;
        return static_cast<size_t>(d - dst);
      }
      uint64_t edges = ws ^ each_at_next(ws, prev);
      prev = last_byte(ws);
      MCA_END("masks");
      // Inside a long word there is nothing to add.
      if (edges != 0) {
        MCA_BEGIN("edges");
        d = add_bounds(d, edges, base);
        MCA_END("edges");
      } else if (ws == 0) {
        break;
      }
    }
    if (base + 64 > n)
      break;
    // Inside a long word, as a long key: most of it goes by in plain runs,
    // one cheap look each.  (Out of the loop above, whose chunk place then
    // stays a plain count.)
    base += 64;
    if constexpr (std::is_same_v<decltype(plain(in)), bool>) {
      while (n - base >= 256 && plain(in + base))
        base += 256;
    } else {
      while (n - base >= 256) {
        size_t got = plain(in + base);
        base += got;
        if (got < 256)
          break;
      }
    }
  }
  if (base < n) {
    // The last, partial chunk: what lies past n is no part of it.
    uint64_t valid = first_bytes(n - base);
    if ((masks(in + base, &ws) & valid) != 0)
      *limit = base;
    else {
      d = add_bounds(d, (ws ^ each_at_next(ws, prev)) & valid, base);
      prev = (ws & byte_bit(n - base - 1)) != 0;
    }
  }
  *before = prev;
  return static_cast<size_t>(d - dst);
}

// ---- The portable kernel: a register's width of bytes in a word

unsigned char encipher_byte(unsigned char c, unsigned char shift) {
  unsigned char r = static_cast<unsigned char>(c + shift);
  // Above 'Z' as a signed byte: 91 to 127.
  if (r >= 91 && r <= 127)
    r = static_cast<unsigned char>(r - 26);
  return r;
}

// The words, their constants and what differs between processors are at
// the top of the file (the word layer's facts).
//
// A loop over the words of a chunk (16 of them on 32-bit processors) is
// unrolled whole, so that they live in registers.
#define UNROLLED_WORDS _Pragma("GCC unroll 64")

// The steps on aligned words (kAlignedWords).  A word's bytes moved toward
// lower addresses (down) or higher ones (up) by bits / 8 places, bits
// below the width.
[[maybe_unused]] Word bytes_down(Word w, unsigned bits) { return kBigEndian ? w << bits : w >> bits; }
[[maybe_unused]] Word bytes_up(Word w, unsigned bits) { return kBigEndian ? w >> bits : w << bits; }
// The same by the width less bits, which leaves nothing where bits is 0
// (where one shift by the whole width would be undefined).
[[maybe_unused]] Word rest_down(Word w, unsigned bits) { return bytes_down(bytes_down(w, (kWordBits - 1) ^ bits), 1); }
[[maybe_unused]] Word rest_up(Word w, unsigned bits) { return bytes_up(bytes_up(w, (kWordBits - 1) ^ bits), 1); }

[[maybe_unused]] Word load_aligned(const unsigned char *p) {
  Word w;
  memcpy(&w, __builtin_assume_aligned(p, kWordBytes), kWordBytes);
  return w;
}

[[maybe_unused]] void store_aligned(unsigned char *p, Word w) {
  memcpy(__builtin_assume_aligned(p, kWordBytes), &w, kWordBytes);
}

[[maybe_unused]] size_t misalign(const void *p) { return reinterpret_cast<uintptr_t>(p) % kWordBytes; }

// Whether the short pairs make a key's shifts in registers (see
// short_pairs_portable), where words come from aligned loads only.
constexpr bool kKeyInRegisters = kAlignedWords && sizeof(TwoWords) == 16 && !kBigEndian;

// The word at p.  From aligned words, the one or two it lies across (the
// same one twice where p is aligned): each holds a byte of the word, so
// neither reaches a page the word does not.
[[maybe_unused]] ALWAYS_INLINE Word load_word(const unsigned char *p) {
  Word w;
  if constexpr (kAlignedWords) {
    size_t off = misalign(p);
    const unsigned char *lo = p - off, *hi = lo + (off != 0 ? kWordBytes : 0);
    w = bytes_down(load_aligned(lo), 8 * off) | rest_up(load_aligned(hi), 8 * off);
  } else
    memcpy(&w, p, kWordBytes);
  return w;
}

// Words read one after another from p on.  From aligned words, each word
// from the aligned one it starts in and the next, which is then kept for
// the word after: one load a word, not two.  Reads the aligned word
// after the last word, which the buffers' slack allows.
struct WordLoads {
  const unsigned char *at;
  Word lo;
  unsigned bits;
};

ALWAYS_INLINE WordLoads start_loads(const unsigned char *p) {
  if constexpr (kAlignedWords) {
    size_t off = misalign(p);
    return {p - off, load_aligned(p - off), static_cast<unsigned>(8 * off)};
  } else
    return {p, 0, 0};
}

ALWAYS_INLINE Word next_word(WordLoads *l) {
  Word w;
  if constexpr (kAlignedWords) {
    Word hi = load_aligned(l->at + kWordBytes);
    w = bytes_down(l->lo, l->bits) | rest_up(hi, l->bits);
    l->lo = hi;
  } else
    memcpy(&w, l->at, kWordBytes);
  l->at += kWordBytes;
  return w;
}

// Words stored one after another from out on.  To aligned words, each
// aligned word taking the end of one word and the start of the next: the
// bytes before out in its aligned word stay as they were, and up to a
// word past the last one's end is written over (as every kernel may).
struct WordStores {
  unsigned char *at;
  Word carry;
  unsigned bits;
};

ALWAYS_INLINE WordStores start_stores(unsigned char *out) {
  if constexpr (kAlignedWords) {
    size_t off = misalign(out);
    unsigned bits = static_cast<unsigned>(8 * off);
    return {out - off, load_aligned(out - off) & rest_down(~Word{0}, bits), bits};
  } else
    return {out, 0, 0};
}

ALWAYS_INLINE void put_word(WordStores *s, Word w) {
  if constexpr (kAlignedWords) {
    store_aligned(s->at, s->carry | bytes_up(w, s->bits));
    s->carry = rest_down(w, s->bits);
  } else
    memcpy(s->at, &w, kWordBytes);
  s->at += kWordBytes;
}

ALWAYS_INLINE void finish_stores(WordStores *s) {
  if constexpr (kAlignedWords)
    store_aligned(s->at, s->carry);
  else
    (void)s;
}

// A word at a time: per byte, the high bit is set where the byte equals
// c.  Exact for every byte, as no carry crosses from one byte into the
// next.
Word bytes_equal(Word w, unsigned char c) {
  Word x = w ^ (c * kOnes);
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// The high bit is set in some byte where any byte is below n (1 to 128).
// A borrow can only mark bytes above one that is, so whether any is set
// is exact, if not which.
Word some_below(Word w, unsigned n) { return (w - n * kOnes) & ~w & kHigh; }

// The high bit of each byte that is not whitespace.  Per byte of the low
// seven bits, the top bit says: at least 9; at least 14; not 32.  A byte
// with its own top bit set is none of them.
// (The scalar chunk masks pass their own copies of the constants.)
template <typename W = Word>
W word_bytes(W w, Word low7 = kLow7, Word to_tab = (128 - '\t') * kOnes, Word to_cr = (128 - '\r' - 1) * kOnes,
             Word spaces = ' ' * kOnes, Word high = kHigh) {
  W low = w & low7;
  W from_tab = low + to_tab, past_cr = low + to_cr;
  W not_32 = (low ^ spaces) + low7;
  // Tab to carriage return is at least 9 and not at least 14: the two
  // tops differ.  That range and "not 32" never both fail, so a byte is
  // whitespace where the two tests agree, and its own top bit is clear.
  return ((from_tab ^ past_cr ^ not_32) | w) & high;
}

// The high bit of each whitespace byte: no and-not, which many processors
// lack.
template <typename W = Word> W space_bytes(W w) { return word_bytes<W>(w) ^ kHigh; }

// The sums of a's and b's bytes, each modulo 256.
Word add_bytes(Word a, Word b, Word low7 = kLow7, Word high = kHigh) {
  if constexpr (WordTarget::bytewise) {
    (void)low7, (void)high;
    return WordTarget::add_bytes_bytewise(a, b);
  } else
    return ((a & low7) + (b & low7)) ^ ((a ^ b) & high);
}

// Takes 26 from the bytes of sum whose high bit is set in past_z.
// Vectors take the 26s as a mask, where a multiply of their 64-bit lanes
// is missing (NEON) or costs several instructions.
template <typename W, typename L = WordTarget> W less_26_where(W sum, W past_z) {
  if (sizeof(W) > sizeof(Word))
    return sum - ((past_z - (past_z >> 7)) & (26 * kOnes));
  if constexpr (L::twenty_sixes_by_multiply && sizeof(W) == 8) {
    // The high half of one multiply shifts and multiplies at once: past_z
    // times 26 << 57 puts each byte's 26 in the same byte of the word
    // above.  The factor hidden, so that the compiler does not make the
    // two of it again.
    Word by = Word{26} << (kWordBits - 7);
    __asm__("" : "+r"(by));
    return sum - static_cast<Word>((static_cast<TwoWords>(past_z) * by) >> kWordBits);
  }
  if constexpr (L::twenty_sixes_by_mull && sizeof(W) == 4)
    return sum - L::mull_twenty_sixes(past_z);
  return sum - (past_z >> 7) * 26;
}

// The bytes of sum from 91 to 127 (past 'Z': top bit clear, and the low
// seven bits at least 91) lose 26, as in encipher_byte.  (The loop that
// matters passes its own copies of the constants, and words in vectors.)
template <typename W = Word, typename L = WordTarget>
W wrap_past_z(W sum, W low7 = W{} + kLow7, W to_128 = W{} + (128 - 91) * kOnes, W high = W{} + kHigh) {
  if constexpr (L::bytewise && std::is_same_v<W, Word>) {
    // The bytes from 91 to 127 are those from 219 up with the top bit
    // turned over.
    (void)low7, (void)to_128, (void)high;
    return L::less_26_where_at_least(sum, sum ^ kHigh, 219 * kOnes);
  }
  return less_26_where(sum, ((sum & low7) + to_128) & ~sum & high);
}

// The same where every byte of sum is below 128, as for letters under
// letters: no byte has a top bit to leave out, and none carries.
template <typename W, typename L = WordTarget> W wrap_small_sum(W sum, W to_128, W high) {
  if constexpr (L::bytewise && std::is_same_v<W, Word>) {
    (void)to_128, (void)high;
    return L::less_26_where_at_least(sum, sum, 91 * kOnes);
  }
  return less_26_where(sum, (sum + to_128) & high);
}

// Enciphers a word of bytes under as many shifts at once.
Word encipher_word(Word text, Word shift, Word low7 = kLow7, Word to_128 = (128 - 91) * kOnes, Word high = kHigh) {
  return wrap_past_z(add_bytes(text, shift, low7, high), low7, to_128, high);
}

// Whether a word of text goes on: no whitespace and no zero byte in it.
// Most words have no byte below 33 at all, which one test tells.
bool word_goes_on(Word w) { return some_below(w, 33) == 0 || (space_bytes(w) | bytes_equal(w, 0)) == 0; }

// Whether any bit is set in a pair of words (kVectorWords) or in one.
[[maybe_unused]] bool any_set(VectorWords w) {
  Word r = 0;
  for (size_t k = 0; k < sizeof w / kWordBytes; k++)
    r |= w[k];
  return r != 0;
}
[[maybe_unused]] bool any_set(Word w) { return w != 0; }

// The long-text loop's step, in bytes (see WordDefaults::step_words).
constexpr size_t kStep = WordTarget::step_words * sizeof(Words);

// Enciphers text bytes up to the first whitespace or zero byte, or n bytes,
// under the shifts at shift, and returns how many.  kStep bytes a step while
// the text is plain letters, else single words, shifts loaded the same
// way; the byte loop finishes the word where the text ends.  On its own,
// so that the hot loop has the registers to itself.  Where every shift is
// below 96 (small_shifts), two terms of the test do: a text byte from 128
// to 160 has a sum of 128 or more, one above 160 is 128 or more less 33,
// and only a sum over such a byte carries out of its byte.
// With words from any address; encipher_stretch_aligned below is the same
// from aligned words.
template <bool small_shifts>
__attribute__((noinline)) size_t encipher_stretch_words(unsigned char *out, const unsigned char *text,
                                                        const unsigned char *shift, size_t n) {
  size_t t = 0;
  // The constants as values the compiler cannot see (hide_loop_constants).
  Word below_33 = 33 * kOnes, to_128 = (128 - 91) * kOnes, high = kHigh;
  if constexpr (WordTarget::hide_loop_constants)
    __asm__("" : "+r"(below_33), "+r"(to_128), "+r"(high));
  const Words below_33s = Words{} + below_33, to_128s = Words{} + to_128, highs = Words{} + high;
  for (Word w;; t += kWordBytes) {
    // kStep bytes a step while every text byte is from 33 to 127, every
    // shift below 128 and every sum below 128, as for letters under
    // letters: one test for both (a byte below 33 borrows into the top
    // bit), and a plain add, as no sum then carries out of its byte.
    // Pointers, not one index: 32-bit ARM adds an index to each base.
    const unsigned char *p = text + t, *q = shift + t;
    unsigned char *o = out + t;
    ptrdiff_t to_q = q - p, to_o = o - p;
    for (size_t left = n - t; left >= kStep; left -= kStep, p += kStep, q += WordTarget::step_by_offsets ? 0 : kStep,
                o += WordTarget::step_by_offsets ? 0 : kStep) {
      if (WordTarget::step_by_offsets) {
        if constexpr (WordTarget::hide_step_offsets)
          __asm__("" : "+r"(to_q), "+r"(to_o));
        q = p + to_q, o = const_cast<unsigned char *>(p) + to_o;
      }
      Words v[kStep / sizeof(Words)], sum[kStep / sizeof(Words)], any = Words{};
      UNROLLED
      for (size_t m = 0; m < kStep / sizeof(Words); m++) {
        Words k;
        memcpy(&v[m], p + m * sizeof(Words), sizeof(Words));
        memcpy(&k, q + m * sizeof(Words), sizeof(Words));
        // The test's term comes before the sum by lea and after it
        // elsewhere: each order is the one that takes fewer instructions
        // on its targets (i686 there, s390x among the others).
        Words low;
        if constexpr (WordTarget::step_test_by_lea) {
          low = WordTarget::less_33_by_lea(v[m]);
          (void)below_33s;
          sum[m] = v[m] + k;
        } else {
          sum[m] = v[m] + k;
          low = v[m] - below_33s;
        }
        any |= small_shifts ? low | sum[m] : low | v[m] | k | sum[m];
        if constexpr (WordTarget::step_test_by_lea) {
          // Else GCC leaves the test's ors to the end of the step and holds
          // every word for them, in registers that i686 lacks.
          __asm__("" : "+r"(any));
        }
        if (WordTarget::store_as_tested) {
          Words r = wrap_small_sum<Words>(sum[m], to_128s, highs);
          memcpy(o + m * sizeof(Words), &r, sizeof r);
        }
      }
      if (any_set(any & highs))
        break;
      if (!WordTarget::store_as_tested) {
        UNROLLED
        for (size_t m = 0; m < kStep / sizeof(Words); m++) {
          Words r = wrap_small_sum<Words>(sum[m], to_128s, highs);
          memcpy(o + m * sizeof(Words), &r, sizeof r);
        }
      }
    }
    t = static_cast<size_t>(p - text);
    // Any other word, unless it holds whitespace or a zero byte.
    if (n - t < kWordBytes || (memcpy(&w, text + t, kWordBytes), !word_goes_on(w)))
      break;
    Word k, r;
    memcpy(&k, shift + t, kWordBytes);
    r = encipher_word(w, k);
    memcpy(out + t, &r, kWordBytes);
  }
  for (; t < n && text[t] != 0 && !is_space(text[t]); t++)
    out[t] = encipher_byte(text[t], shift[t]);
  return t;
}

// As above, from aligned words (kAlignedWords): the text's words are
// aligned by a few bytes first; the shifts, aligned like the text once the key is lined up
// (see line_up_key), and the output, which is where it falls, are put
// together from aligned words (WordLoads, WordStores).
template <bool small_shifts, bool shift_aligned>
__attribute__((noinline)) size_t encipher_aligned_words(unsigned char *out, const unsigned char *text,
                                                        const unsigned char *shift, size_t t, size_t n) {
  Word below_33 = 33 * kOnes, to_128 = (128 - 91) * kOnes, high = kHigh;
  // As in encipher_stretch_words.
  __asm__("" : "+r"(below_33), "+r"(to_128), "+r"(high));
  // Pointers, not one index: RISC-V adds each index to its base.
  const unsigned char *p = text + t, *end = text + n, *q = shift + t;
  WordLoads k = start_loads(q);
  WordStores o = start_stores(out + t);
  for (;;) {
    // kRun words a step while every text byte is from 33 to 127 and every
    // shift and sum below 128 (see encipher_stretch_words): eight, as RISC-V's
    // loop costs about what a word does.
    constexpr size_t kRun = 8;
    for (; end - p >= static_cast<ptrdiff_t>(kRun * kWordBytes); p += kRun * kWordBytes, q += kRun * kWordBytes) {
      Word sum[kRun], any = 0;
      WordLoads ahead = k;
      UNROLLED
      for (size_t m = 0; m < kRun; m++) {
        Word v = load_aligned(p + m * kWordBytes);
        Word shifts = shift_aligned ? load_aligned(q + m * kWordBytes) : next_word(&ahead);
        sum[m] = v + shifts;
        any |= small_shifts ? (v - below_33) | sum[m] : (v - below_33) | v | shifts | sum[m];
      }
      if ((any & high) != 0)
        break;
      k = ahead;
      UNROLLED
      for (size_t m = 0; m < kRun; m++)
        put_word(&o, wrap_small_sum(sum[m], to_128, high));
    }
    Word w;
    if (end - p < static_cast<ptrdiff_t>(kWordBytes) || (w = load_aligned(p), !word_goes_on(w)))
      break;
    Word shifts = shift_aligned ? load_aligned(q) : next_word(&k);
    put_word(&o, encipher_word(w, shifts));
    p += kWordBytes;
    q += kWordBytes;
  }
  finish_stores(&o);
  return static_cast<size_t>(p - text);
}

template <bool small_shifts>
__attribute__((noinline)) size_t encipher_stretch_aligned(unsigned char *out, const unsigned char *text,
                                                          const unsigned char *shift, size_t n) {
  size_t t = 0;
  // A few bytes bring the text onto a word boundary.
  for (; misalign(text + t) != 0; t++) {
    if (t == n || text[t] == 0 || is_space(text[t]))
      return t;
    out[t] = encipher_byte(text[t], shift[t]);
  }
  t = misalign(shift + t) == 0 ? encipher_aligned_words<small_shifts, true>(out, text, shift, t, n)
                               : encipher_aligned_words<small_shifts, false>(out, text, shift, t, n);
  for (; t < n && text[t] != 0 && !is_space(text[t]); t++)
    out[t] = encipher_byte(text[t], shift[t]);
  return t;
}

// Encipher text bytes up to the first whitespace or zero byte, or n bytes;
// return how many.  The key position carries on from s->j, a stretch at a
// time up to the end of the key's cycle.
size_t scan_text_portable(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  ready_key(s, s->j, n);
  size_t i = 0, j = s->j;
  for (;;) {
    size_t run = n - i < s->key_cycle - j ? n - i : s->key_cycle - j;
    size_t t;
    if constexpr (kAlignedWords)
      t = s->small_shifts ? encipher_stretch_aligned<true>(out + i, in + i, s->key + j, run)
                          : encipher_stretch_aligned<false>(out + i, in + i, s->key + j, run);
    else
      t = s->small_shifts ? encipher_stretch_words<true>(out + i, in + i, s->key + j, run)
                          : encipher_stretch_words<false>(out + i, in + i, s->key + j, run);
    i += t;
    j += t;
    if (j == s->key_cycle)
      j = 0;
    if (t < run || i == n)
      break;
  }
  s->j = j;
  return i;
}

// Multiplied by this, a word that has only the high bits of its bytes
// gathers them in its top byte (top four bits for 32-bit words): the bit
// of byte i, at 8i + 7, times the one at 7j lands at 8 * 7 + i where j is
// 7 - i, and no other product reaches the top byte or carries into it.
constexpr Word kGather = static_cast<Word>(kWordBytes == 8 ? 0x0002040810204081 : 0x00204081);

// The high bits of x's bytes (x has no other), in the order of the bytes
// in memory on a little-endian processor, as the low bits of the result.
Word high_bits(Word x, Word gather = kGather) { return (x * gather) >> (kWordBits - kWordBytes); }

// The n words at p, each as a little-endian processor holds it, so that
// masks of their bytes come out in the bytes' order (or as they are,
// where the first byte's bit is the top one: kFirstByteHigh).
template <size_t n> ALWAYS_INLINE void load_words(const unsigned char *p, Word *w) {
  if constexpr (kAlignedWords) {
    size_t off = misalign(p);
    if (off != 0) {
      const unsigned char *a = p - off;
      unsigned bits = static_cast<unsigned>(8 * off);
      Word lo = load_aligned(a);
      UNROLLED_WORDS
      for (size_t k = 0; k < n; k++) {
        Word hi = load_aligned(a + kWordBytes * (k + 1));
        w[k] = bytes_down(lo, bits) | bytes_up(hi, kWordBits - bits);
        lo = hi;
      }
    } else {
      UNROLLED_WORDS
      for (size_t k = 0; k < n; k++)
        w[k] = load_aligned(p + kWordBytes * k);
    }
  } else {
    UNROLLED_WORDS
    for (size_t k = 0; k < n; k++)
      memcpy(&w[k], p + kWordBytes * k, kWordBytes);
  }
  if constexpr (kBigEndian) {
    UNROLLED_WORDS
    for (size_t k = 0; k < n && !kFirstByteHigh; k++)
      w[k] = kWordBytes == 8 ? static_cast<Word>(__builtin_bswap64(w[k])) : static_cast<Word>(__builtin_bswap32(w[k]));
  }
}

// Whether the chunk masks take their words 16 bytes at a time
// (chunk_masks_vector_words) or one at a time (chunk_masks_words).
constexpr bool kVectorMasks = !kAlignedWords && kVectorWords && !kBigEndian;

// The high bits of v's sixteen bytes, in their order, as 16 bits: one
// instruction where the layer has it (movemask_of), the multiply of
// high_bits a lane elsewhere.
[[maybe_unused]] uint64_t vector_high_bits(VectorWords v, Word gather) {
  if constexpr (WordTarget::movemask) {
    (void)gather;
    return WordTarget::movemask_of(v);
  } else {
    uint64_t bits = 0;
    for (size_t k = 0; k < sizeof v / kWordBytes; k++)
      bits |= uint64_t{high_bits(v[k], gather)} << (kWordBytes * k);
    return bits;
  }
}

// The zero bytes of the 64 bytes at p, and their whitespace at space, as
// chunk_masks_words below (which see for the bytes below 9), sixteen
// bytes in a vector where there are vectors: half the operations.
ALWAYS_INLINE uint64_t chunk_masks_vector_words(const unsigned char *p, uint64_t *space) {
  constexpr size_t n = 64 / sizeof(VectorWords);
  VectorWords v[n], all = VectorWords{} + ~Word{0}, from_tab = all;
  UNROLLED_WORDS
  for (size_t k = 0; k < n; k++) {
    memcpy(&v[k], p + sizeof(VectorWords) * k, sizeof(VectorWords));
    all &= v[k];
  }
  *space = 0;
  // As below: inside a long word of letters, one test for the chunk.
  if (!any_set((all & kBit6) ^ kBit6))
    return 0;
  Word gather = kGather;
  if constexpr (WordTarget::hide_mask_constants)
    __asm__("" : "+r"(gather));
  uint64_t ws = 0;
  UNROLLED_WORDS
  for (size_t k = 0; k < n; k++) {
    // The bytes that are not whitespace, turned over once for the chunk.
    ws |= vector_high_bits(word_bytes<VectorWords>(v[k]), gather) << (sizeof(VectorWords) * k);
    from_tab &= (v[k] & kLow7) + (128 - '\t') * kOnes;
  }
  *space = ~ws;
  if (!any_set(~(from_tab | all) & kHigh))
    return 0;
  uint64_t zero = 0;
  UNROLLED_WORDS
  for (size_t k = 0; k < 64 / kWordBytes; k++) {
    Word w;
    memcpy(&w, p + kWordBytes * k, kWordBytes);
    zero |= uint64_t{high_bits(bytes_equal(w, 0))} << (kWordBytes * k);
  }
  return zero;
}

// The 32-bit chunk masks' table (space_table_with_zeros): row k gives for
// a whitespace byte 1 << k, for a zero byte 1 << (8 + k); x86 ors the
// entry of row k into a register straight from memory, and eight bytes
// give a byte of each mask.  Else one row: one for a whitespace byte, zero
// for any other (ARM's or shifts it into place for nothing).
constexpr bool kTableZeros = WordTarget::space_table_with_zeros;
struct SpaceTable {
  std::conditional_t<kTableZeros, uint16_t, unsigned char> bit[kTableZeros ? 8 : 1][256];
};

constexpr SpaceTable make_space_table() {
  SpaceTable t{};
  if constexpr (kTableZeros) {
    for (unsigned k = 0; k < 8; k++)
      for (unsigned c = 0; c < 256; c++)
        t.bit[k][c] = static_cast<uint16_t>((c == ' ' || (c >= '\t' && c <= '\r')) << k | (c == 0) << (8 + k));
  } else {
    for (unsigned c = 0; c < 256; c++)
      t.bit[0][c] = c == ' ' || (c >= '\t' && c <= '\r');
  }
  return t;
}

constexpr SpaceTable kIsSpace = make_space_table();

// Where word k of a chunk's masks goes in them.
constexpr unsigned word_shift(size_t k) {
  return static_cast<unsigned>(kWordBytes * (kFirstByteHigh ? 64 / kWordBytes - 1 - k : k));
}

// The zero bytes of the 64 bytes at p, and their whitespace at space.
ALWAYS_INLINE uint64_t chunk_masks_words(const unsigned char *p, uint64_t *space) {
  constexpr size_t n = 64 / kWordBytes;
  Word w[n], all = ~Word{0}, any_zero = 0;
  load_words<n>(p, w);
  UNROLLED_WORDS
  for (size_t k = 0; k < n; k++)
    all &= w[k];
  *space = 0;
  // Inside a long word of letters every byte has its 64 bit set, and so is
  // neither whitespace nor zero: one test for the chunk, and nothing more
  // to make.
  if ((all & kBit6) == kBit6)
    return 0;
  // The constants as values the compiler cannot see, as in
  // encipher_stretch_words (not with 32-bit registers, too few).
  Word gather = kGather, low7 = kLow7, to_tab = (128 - '\t') * kOnes, to_cr = (128 - '\r' - 1) * kOnes,
       spaces = ' ' * kOnes, high = kHigh, ones = kOnes;
  if constexpr (WordTarget::hide_mask_constants && kWordBytes == 8)
    __asm__("" : "+r"(gather), "+r"(low7), "+r"(to_tab), "+r"(to_cr), "+r"(spaces), "+r"(high));
  if constexpr (WordTarget::mask_words_again) {
    const unsigned char *again = p;
    __asm__("" : "+r"(again));
    load_words<n>(again, w);
  }
  uint64_t ws = 0;
  if (kWordBytes < 8) {
    // With 32-bit registers, a table of the whitespace bytes is cheaper
    // than the word operations: two loads and an or (with its shift, on
    // ARM).
    uint32_t half[2] = {0, 0};
    if constexpr (kTableZeros) {
      // And the zero bytes with them.
      uint32_t zeros[2] = {0, 0};
      UNROLLED_WORDS
      for (size_t g = 0; g < 8; g++) {
        uint32_t bits = 0;
        UNROLLED_WORDS
        for (size_t k = 0; k < 8; k++)
          bits |= kIsSpace.bit[k][p[8 * g + k]];
        half[g / 4] |= (bits & 0xff) << (8 * (g % 4));
        zeros[g / 4] |= (bits >> 8) << (8 * (g % 4));
      }
      *space = half[0] | uint64_t{half[1]} << 32;
      return zeros[0] | uint64_t{zeros[1]} << 32;
    } else {
      // The table's place in a register of its own: reached from an
      // anchor shared with other data (as on ARM, where the NEON kernel's
      // tables join it), each lookup would add the table's offset again.
      const auto *is_space = kIsSpace.bit[0];
      __asm__("" : "+r"(is_space));
      UNROLLED_WORDS
      for (size_t i = 0; i < 64; i++)
        half[i / 32] |= uint32_t{is_space[p[i]]} << (i % 32);
    }
    ws = half[0] | uint64_t{half[1]} << 32;
  }
  // A byte below 9 has neither its own top bit nor that of its low seven
  // bits past the tab (as word_bytes makes it), and the zero bytes are
  // among them: those sums and-ed, or-ed with the words and-ed, are
  // clear where a word may have one, and most chunks have none.  (Clear
  // too, seldom, where one word has a byte from 128 to 136 and another one
  // below 128 at the same place: the zero mask then comes out empty.)
  Word from_tab = ~Word{0};
  UNROLLED_WORDS
  for (size_t k = 0; k < n; k++) {
    if (kWordBytes == 8) {
      // The bytes that are not whitespace, turned over once for the chunk.
      ws |= uint64_t{high_bits(word_bytes(w[k], low7, to_tab, to_cr, spaces, high), gather)} << word_shift(k);
      from_tab &= (w[k] & low7) + to_tab;
    } else {
      // Set in a byte that is zero (and maybe in some after it): enough
      // to tell whether any is.
      any_zero |= (w[k] - ones) & ~w[k];
    }
  }
  *space = kWordBytes == 8 ? ~ws : ws;
  if (((any_zero | ~(from_tab | all)) & kHigh) == 0)
    return 0;
  uint64_t zero = 0;
  UNROLLED_WORDS
  for (size_t k = 0; k < n; k++)
    zero |= uint64_t{high_bits(bytes_equal(w[k], 0))} << word_shift(k);
  return zero;
}

// The chunk masks of the kernel: two words in a vector where there are
// vectors (kVectorMasks), else one word at a time.
constexpr auto chunk_masks_portable = kVectorMasks ? chunk_masks_vector_words : chunk_masks_words;

// As in chunk_masks_portable: a byte with its 64 bit set is neither
// whitespace nor zero.  How many of the 256 bytes at p are plain, in whole
// chunks from p on (see find_bounds): the finder then takes up its chunks
// at the first that is not, with no chunk before it looked at again.  Out
// of line, so that the boundary finder's chunk loop keeps its registers.
// From aligned words, those the 256 bytes lie across, with the bytes of
// them outside the 256 taken as plain; a word that lies across two chunks
// counts for the first, which is what the chunks from p on need.
__attribute__((noinline)) size_t plain_portable(const unsigned char *p) {
  if constexpr (WordTarget::plain_by_ldm) {
    if (reinterpret_cast<uintptr_t>(p) % 4 == 0)
      return WordTarget::plain_count_by_ldm(p);
  }
  constexpr size_t per_chunk = 64 / kWordBytes;
  Word all[4] = {~Word{0}, ~Word{0}, ~Word{0}, ~Word{0}};
  if constexpr (kAlignedWords) {
    size_t off = misalign(p);
    Word before = rest_down(~Word{0}, static_cast<unsigned>(8 * off));
    const unsigned char *a = p - off;
    all[0] = load_aligned(a) | before;
    UNROLLED_WORDS
    for (size_t k = 1; k < 4 * per_chunk; k++)
      all[(k - 1) / per_chunk] &= load_aligned(a + kWordBytes * k);
    if (off != 0)
      all[3] &= load_aligned(a + 256) | ~before;
  } else {
    UNROLLED_WORDS
    for (size_t k = 0; k < 4 * per_chunk; k++) {
      Word w;
      memcpy(&w, p + kWordBytes * k, kWordBytes);
      all[k / per_chunk] &= w;
    }
  }
  size_t got = 0;
  while (got < 256 && (all[got / 64] & kBit6) == kBit6)
    got += 64;
  return got;
}

// Where the processor counts no trailing zeros (lowest_place_by_table),
// the lowest set bit times a de Bruijn sequence gives its place by a table.
constexpr uint64_t kDeBruijn = 0x03f79d71b4cb0a89;

struct BitPlace {
  unsigned char of[64];
};

constexpr BitPlace make_bit_place() {
  BitPlace t{};
  for (unsigned i = 0; i < 64; i++)
    t.of[((uint64_t{1} << i) * kDeBruijn) >> 58] = static_cast<unsigned char>(i);
  return t;
}

constexpr BitPlace kBitPlace = make_bit_place();

// The place of the lowest bit, alone in x.  The multiplier and the table
// come in registers of the caller's (see add_bounds_portable).
[[maybe_unused]] unsigned place_of_bit(uint64_t bit, uint64_t de_bruijn, const unsigned char *place) {
  return place[(bit * de_bruijn) >> 58];
}

[[maybe_unused]] unsigned lowest_place(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }

uint32_t *add_bounds_portable(uint32_t *d, uint64_t edges, size_t base) {
  if (kWordBytes < 8) {
    // Each half on its own, where a 64-bit count and clear take several.
    for (uint32_t half = static_cast<uint32_t>(edges); half != 0; half &= half - 1)
      *d++ = static_cast<uint32_t>(base) + static_cast<uint32_t>(__builtin_ctz(half));
    for (uint32_t half = static_cast<uint32_t>(edges >> 32); half != 0; half &= half - 1)
      *d++ = static_cast<uint32_t>(base) + 32 + static_cast<uint32_t>(__builtin_ctz(half));
    return d;
  }
  if constexpr (WordTarget::places_by_flogr)
    d = WordTarget::add_places_by_flogr(d, edges, base);
  else if constexpr (WordTarget::lowest_place_by_table) {
    // Held in registers for the loop, which the compiler would otherwise
    // make anew at each turn (most of the loop's instructions on RISC-V).
    uint64_t de_bruijn = kDeBruijn;
    const unsigned char *place = kBitPlace.of;
    __asm__("" : "+r"(de_bruijn), "+r"(place));
    // The lowest bit alone, which clears it as well (hidden, else the
    // compiler clears it again by edges & (edges - 1) for the loop's test).
    while (edges != 0) {
      uint64_t bit = edges & (0 - edges);
      *d++ = static_cast<uint32_t>(base) + place_of_bit(bit, de_bruijn, place);
      edges ^= bit;
      __asm__("" : "+r"(edges));
    }
  } else {
    for (; edges != 0; edges &= edges - 1)
      *d++ = static_cast<uint32_t>(base) + lowest_place(edges);
  }
  return d;
}

// For a key of p bytes (1 to 16) and a place j below p in it, the place a
// word on: (j + kWordBytes) % p.
struct WordOn {
  unsigned char at[kShortKey + 1][kShortKey];
};

constexpr WordOn make_word_on() {
  WordOn t{};
  for (size_t p = 1; p <= kShortKey; p++)
    for (size_t j = 0; j < p; j++)
      t.at[p][j] = static_cast<unsigned char>((j + kWordBytes) % p);
  return t;
}

constexpr WordOn kWordOn = make_word_on();

// Where words come from aligned loads only, a short key's shifts are made
// in registers (kKeyInRegisters), not stored and put together again from
// aligned words for each word of text: the key repeated over 16 bytes,
// two words, and each word after those from the two before it.  A key of
// p bytes repeats every p bytes, so every 16 - 16 % p, and the word 16
// bytes on is the word 16 % p bytes on.  The 16 bytes are the key's p
// bytes times a number with a one every p bytes, whose products lie side
// by side and carry into none: no loop whose turns differ from key to key.
struct KeyRepeat {
  // For a key of p bytes: its own bytes of the 16, a one in every p-th
  // byte, and 8 * (16 % p).
  TwoWords keep[kShortKey + 1], ones[kShortKey + 1];
  unsigned char bits[kShortKey + 1];
};

// (As far as TwoWords reaches: all of the 16 bytes where it is used.)
constexpr KeyRepeat make_key_repeat() {
  constexpr size_t width = 8 * sizeof(TwoWords);
  KeyRepeat t{};
  for (size_t p = 1; p <= kShortKey; p++) {
    t.keep[p] = 8 * p >= width ? ~TwoWords{0} : (TwoWords{1} << (8 * p)) - 1;
    for (size_t at = 0; at < kShortKey && 8 * at < width; at += p)
      t.ones[p] |= TwoWords{1} << (8 * at);
    t.bits[p] = static_cast<unsigned char>(8 * (kShortKey % p));
  }
  return t;
}

constexpr KeyRepeat kKeyRepeat = make_key_repeat();

// The word of a and b together that starts bits / 8 bytes into a.
[[maybe_unused]] Word word_within(Word a, Word b, unsigned bits) { return bytes_down(a, bits) | rest_up(b, bits); }

SHORT_PAIRS_LINKAGE const uint32_t *short_pairs_run(const unsigned char *in, const uint32_t *b, const uint32_t *end,
                                                    unsigned char **out) {
  unsigned char *o = *out;
  // The constants in registers for all the pairs (see
  // encipher_stretch_words): where the key is made in registers, those of
  // the letters' pass (the general pass, seldom taken, makes its own,
  // which held as well would crowd the letters' registers), and where the
  // layer says so (hide_letter_a) the one that takes 'A' off the sums.
  // (Not on ARM or IBM Z, where a pair then costs more: IBM Z takes each
  // as an operand from memory.)
  Word low7 = kLow7, to_128 = (128 - 91) * kOnes, high = kHigh, less_a = (256 - 'A') * kOnes, letter_a = 'A' * kOnes;
  if constexpr (kKeyInRegisters)
    __asm__("" : "+r"(to_128), "+r"(high), "+r"(letter_a));
  else if constexpr (WordTarget::hide_letter_a)
    __asm__("" : "+r"(letter_a));
  for (; end - b >= 4; b += 4) {
    // The places made as wide as pointers as they are loaded, and as
    // signed words (all are below 2^31): RISC-V widens a signed 32-bit
    // word for nothing and an unsigned one or a 32-bit difference only
    // at a cost.
    const int32_t *places = reinterpret_cast<const int32_t *>(b);
    size_t key_at = static_cast<size_t>(places[0]), text_at = static_cast<size_t>(places[2]),
           key_len = static_cast<size_t>(places[1]) - key_at, text_len = static_cast<size_t>(places[3]) - text_at;
    if (!is_short_pair(in, key_at, key_len, text_len))
      break;
    MCA_BEGIN("pairs");
    const unsigned char *text = in + text_at;
    // The key's words (adding 256 - 'A' to each byte makes its shifts).
    WordLoads key = start_loads(in + key_at);
    // The key's bytes, where they are stored (see below).
    alignas(kWordBytes) unsigned char keys[(kWordBytes - 1) * kShortKey + kWordBytes];
    // The key's first word, where it is stored, and the letters' test.
    [[maybe_unused]] Word first;
    Word any;
    // Two ways to the key's shifts, each where it takes fewer instructions
    // a pair: in registers from aligned words (kKeyInRegisters), or stored.
    if constexpr (kKeyInRegisters) {
      // The key's 16 bytes, and those past its end the key again.
      TwoWords repeated = next_word(&key);
      repeated |= TwoWords{next_word(&key)} << kWordBits;
      repeated = (repeated & kKeyRepeat.keep[key_len]) * kKeyRepeat.ones[key_len];
      Word k = static_cast<Word>(repeated), after = static_cast<Word>(repeated >> kWordBits);
      unsigned step = kKeyRepeat.bits[key_len];
      // Letters under letters first, as below: the key's bytes as they
      // stand.  Else the pair again, any bytes, under the shifts.
      any = k | after;
      {
        WordLoads words = start_loads(text);
        WordStores enciphered = start_stores(o);
        // Each word of shifts made when its word of text comes, not before
        // (the loop is unrolled whole, so that m is known in each copy).
        Word older = k, old = after;
        TEXT_WORDS_UNROLLED
        for (size_t t = 0, m = 0; t < text_len; t += kWordBytes, m++) {
          Word shift = m == 0 ? k : after;
          if (m >= 2) {
            shift = word_within(older, old, step);
            older = old;
            old = shift;
          }
          Word w = next_word(&words), sum = w + shift - letter_a;
          any |= w | sum;
          put_word(&enciphered, wrap_small_sum(sum, to_128, high));
        }
        finish_stores(&enciphered);
      }
      if ((any & high) != 0) {
        WordLoads words = start_loads(text);
        WordStores enciphered = start_stores(o);
        k = add_bytes(k, less_a, low7, high);
        after = add_bytes(after, less_a, low7, high);
        for (size_t t = 0; t < text_len; t += kWordBytes) {
          put_word(&enciphered, encipher_word(next_word(&words), k, low7, to_128, high));
          Word next = word_within(k, after, step);
          k = after;
          after = next;
        }
        finish_stores(&enciphered);
      }
    } else {
      // The key's bytes at their places, then repeated far enough that the
      // word from any place in the key is whole: as they stand, for the
      // letters' pass below, which takes 'A' from each sum, or as shifts on
      // 32-bit ARM, whose one pass takes them so.  Their top bits, and
      // those of the bytes after the key in its words, go to the letters'
      // test once (a byte after it from 128 up only sends the pair the
      // general way).
      first = next_word(&key), any = first;
      if (WordTarget::bytewise)
        first = add_bytes(first, less_a, low7, high);
      UNROLLED_WORDS
      for (size_t n = 1; n < kShortKey / kWordBytes; n++) {
        // Four-byte words: only those the key reaches.
        if (kWordBytes < 8 && key_len <= n * kWordBytes)
          break;
        Word w = next_word(&key);
        any |= w;
        if (WordTarget::bytewise)
          w = add_bytes(w, less_a, low7, high);
        memcpy(keys + n * kWordBytes, &w, kWordBytes);
      }
      if constexpr (!kAlignedWords) {
        // By a fixed run of stores whatever its length: a loop would end at a
        // different turn for each pair, and mispredict.  For a key of up to a
        // word, the first word at every key_len gives kWordBytes * key_len
        // bytes; for a longer one, the first again at key_len gives key_len
        // and a word.
        UNROLLED_WORDS
        for (size_t n = 0; n < kWordBytes; n++)
          memcpy(keys + n * key_len, &first, kWordBytes);
      } else {
        // The first word once more at key_len, which for a key shorter than a
        // word is the key repeated over the word first.
        store_aligned(keys, first);
        if (key_len < kWordBytes) {
          first &= rest_down(~Word{0}, static_cast<unsigned>(8 * key_len));
          for (size_t have = key_len; have < kWordBytes; have *= 2)
            first |= bytes_up(first, static_cast<unsigned>(8 * have));
        }
        WordStores again = start_stores(keys + key_len);
        put_word(&again, first);
        finish_stores(&again);
      }
      // Letters under letters first, as in keyed_text_portable (which see),
      // so that the short wrap serves.  Not where the general word step is
      // as cheap (32-bit ARM's byte-wise add and select).
      if (WordTarget::bytewise)
        any = kHigh;
      else {
        WordLoads words = start_loads(text);
        WordStores enciphered = start_stores(o);
        size_t j = 0;
        TEXT_WORDS_UNROLLED
        for (size_t t = 0; t < text_len; t += kWordBytes) {
          if (t != 0)
            j = kWordOn.at[key_len][j];
          Word k = load_word(keys + j), w = next_word(&words), sum = w + k - letter_a;
          any |= w | sum;
          put_word(&enciphered, wrap_small_sum(sum, to_128, high));
        }
        finish_stores(&enciphered);
      }
      if ((any & high) != 0) {
        WordLoads words = start_loads(text);
        WordStores enciphered = start_stores(o);
        size_t j = 0;
        TEXT_WORDS_UNROLLED
        for (size_t t = 0; t < text_len; t += kWordBytes) {
          Word k = load_word(keys + j);
          j = kWordOn.at[key_len][j];
          if (!WordTarget::bytewise)
            k = add_bytes(k, less_a, low7, high);
          put_word(&enciphered, encipher_word(next_word(&words), k, low7, to_128, high));
        }
        finish_stores(&enciphered);
      }
    }
    o[text_len] = '\n';
    o += text_len + 1;
    MCA_END("pairs");
  }
  *out = o;
  return b;
}

// The short pairs from b on, as short_pairs_run.  Out of line, it is
// called only when the first pair is short, so that a run of long pairs
// (many short texts under one long key) pays no call for each.
ALWAYS_INLINE const uint32_t *short_pairs_portable(const unsigned char *in, const uint32_t *b, const uint32_t *end,
                                                   unsigned char **out) {
  if (WordTarget::short_pairs_out_of_line && (end - b < 4 || !is_short_pair(in, b)))
    return b;
  return short_pairs_run(in, b, end, out);
}

void keyed_text_portable(unsigned char *out, const unsigned char *text, const unsigned char *key, size_t len) {
  WordLoads words = start_loads(text), keys = start_loads(key);
  WordStores enciphered = start_stores(out);
  size_t i = 0;
  // As in encipher_stretch_words.
  Word letter_a = 'A' * kOnes, to_128 = (128 - 91) * kOnes, high = kHigh;
  if constexpr (WordTarget::hide_loop_constants)
    __asm__("" : "+r"(letter_a), "+r"(to_128), "+r"(high));
  // Letters under letters: text and key below 128, so that their sums
  // carry out of no byte, and each sum less 'A' from 0 to 127, where a
  // sum below 'A' borrows into its own top bit.  Then one plain add and
  // subtract make every byte's sum.
  for (; i < len; i += kWordBytes) {
    WordLoads text_ahead = words, key_ahead = keys;
    Word t = next_word(&text_ahead), k = next_word(&key_ahead), sum = t + k - letter_a;
    if (((t | k | sum) & high) != 0)
      break;
    words = text_ahead;
    keys = key_ahead;
    put_word(&enciphered, wrap_small_sum(sum, to_128, high));
  }
  for (; i < len; i += kWordBytes)
    put_word(&enciphered, encipher_word(next_word(&words), add_bytes(next_word(&keys), (256 - 'A') * kOnes)));
  finish_stores(&enciphered);
}

size_t whole_pairs_portable(State *s, const unsigned char *in, size_t i, size_t n) {
  return walk_pairs<find_bounds<chunk_masks_portable, add_bounds_portable, plain_portable>, short_pairs_portable,
                    keyed_text_portable, scan_text_portable>(s, in, i, n);
}

size_t find_space_portable(const unsigned char *in, size_t i, size_t n) {
  if constexpr (kAlignedWords) {
    for (; i < n && misalign(in + i) != 0; i++)
      if (is_space(in[i]))
        return i;
  }
  for (Word w; n - i >= kWordBytes; i += kWordBytes) {
    if constexpr (kAlignedWords)
      w = load_aligned(in + i);
    else
      memcpy(&w, in + i, kWordBytes);
    if (some_below(w, 33) != 0 && space_bytes(w) != 0)
      break;
  }
  while (i < n && !is_space(in[i]))
    i++;
  return i;
}

// ---- The wide kernels

// The wide kernels.  Each does in one pass what the byte loops do, 16, 32
// or 64 bytes a step, and returns how far it got; the byte loops finish
// whatever is left.  On x86-64 they are built for their own instruction
// sets and chosen at run time, so one binary runs on any x86-64 processor;
// every aarch64 processor has NEON.  Elsewhere the 16-byte kernel is the
// one (SSE4.1 on i686), chosen at run time where the baseline lacks its
// unit.  (The block runs on to the end of the 16-byte kernel's shared
// part.)
#if VECTOR_LAYERS

// Each wide step ends on one of these bytes, by a table looked up by the
// low four bits: 32 at 0 and 9 to 13 at their own places; any other slot
// holds 0, which no byte with that low nibble can equal.
constexpr unsigned char kSpaceByNibble[16] = {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0};

// For a key of p bytes (1 to 16) held in a 16-byte lane, the byte indexes
// that repeat it across 64 bytes: row p holds i % p.
struct RepeatTable {
  alignas(64) unsigned char row[17][64];
};

constexpr RepeatTable make_repeat_table() {
  RepeatTable t{};
  for (size_t p = 1; p <= 16; p++)
    for (size_t i = 0; i < 64; i++)
      t.row[p][i] = static_cast<unsigned char>(i % p);
  return t;
}

constexpr RepeatTable kRepeat = make_repeat_table();

// For each byte value, the places of its set bits in order, then zeros,
// and how many there are.  For byte k of a 64-bit mask, first4 holds the
// first four again and all8 all eight, k * 8 on, so that a step needs no
// add of its own to place them; list_bytes holds 4 * count, the bytes of
// the list they take.
struct BitPlaces {
  unsigned char place[256][8];
  unsigned char count[256];
  unsigned char first4[8][256][4];
  alignas(64) unsigned char all8[8][256][8];
  unsigned char list_bytes[256];
};

constexpr BitPlaces make_bit_places() {
  BitPlaces t{};
  for (size_t v = 0; v < 256; v++) {
    for (size_t bit = 0; bit < 8; bit++)
      if (v >> bit & 1)
        t.place[v][t.count[v]++] = static_cast<unsigned char>(bit);
    t.list_bytes[v] = static_cast<unsigned char>(4 * t.count[v]);
  }
  UNROLLED
  for (size_t k = 0; k < 8; k++)
    for (size_t v = 0; v < 256; v++)
      for (size_t i = 0; i < 8; i++) {
        auto at = static_cast<unsigned char>(8 * k + t.place[v][i]);
        t.all8[k][v][i] = at;
        if (i < 4)
          t.first4[k][v][i] = at;
      }
  return t;
}

// Only the x86-64 kernels place bits by table.
[[maybe_unused]] constexpr BitPlaces kBitPlaces = make_bit_places();

// The key position by more bytes on, within its cycle.
inline size_t key_after(size_t j, size_t by, size_t cycle) { return j + by >= cycle ? j + by - cycle : j + by; }

// Enciphers text as scan_text_portable does, with a kernel's steps of
// width bytes:
//   step(out, in, key, limit) enciphers up to width bytes and at most limit,
//     and returns how many came before a whitespace or zero byte or limit;
//   run(out, in, key) enciphers run_width bytes (four widths, unless the
//     kernel says more), unless a word end may be among them, and says
//     whether it did.
template <size_t width, size_t (*step)(unsigned char *, const unsigned char *, const unsigned char *, size_t),
          bool (*run)(unsigned char *, const unsigned char *, const unsigned char *), size_t run_width = 4 * width>
ALWAYS_INLINE size_t scan_text_wide(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  ready_key(s, s->j, n);
  const unsigned char *key = s->key;
  size_t j = s->j, cycle = s->key_cycle, i = 0;
  // A first short step brings the input loads onto a boundary of width
  // bytes, and the key loads too once the key is lined up.
  size_t head = (0 - reinterpret_cast<uintptr_t>(in)) % width;
  if (head != 0) {
    i = step(out, in, key + j, head < n ? head : n);
    j = key_after(j, i, cycle);
    if (i < head) {
      s->j = j;
      return i;
    }
  }
  static_assert(run_width <= kKeyRun, "a run reads no further than the key store allows");
  for (; n - i >= run_width && run(out + i, in + i, key + j); i += run_width)
    j = key_after(j, run_width, cycle);
  for (;;) {
    size_t taken = step(out + i, in + i, key + j, n - i);
    i += taken;
    j = key_after(j, taken, cycle);
    if (taken < width)
      break;
  }
  s->j = j;
  return i;
}

// The first whitespace byte of in[i, n), or n, width bytes a step;
// spaces_at(p) gives the whitespace bytes of the width bytes at p, a bit
// a byte.
template <size_t width, uint64_t (*spaces_at)(const unsigned char *)>
ALWAYS_INLINE size_t find_space_wide(const unsigned char *in, size_t i, size_t n) {
  for (; i < n; i += width) {
    uint64_t ws = spaces_at(in + i);
    if (ws) {
      size_t at = i + static_cast<size_t>(__builtin_ctzll(ws));
      return at < n ? at : n;
    }
  }
  return n;
}

#if LAYER_AVX
#define AVX512 __attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt")))
#define AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

// One kernel of wide steps, written once over a layer W for AVX2 (Avx2)
// and AVX-512 (Avx512, and Vbmi2 over it): a register of W::kWidth bytes
// (W::Reg, wrapped, of no alignment of its own: the steps, built for the
// baseline, pass it about, which clang refuses and GCC notes for a bare
// vector wider than the baseline's), and of it
//   load(p), load_aligned(p) (p on a register's boundary), store(p, v);
//   splat(c), minus(a, b), least(a, b) (bytewise, unsigned);
//   keep(a, b, c): hides the three from the compiler, so that they stay
//     in registers;
//   encipher(text, shift, letter_z, wrap): text + shift, less wrap past Z;
//   spaces(v), zeros(v): a bit a byte, byte 0 lowest, of its whitespace
//     and its zero bytes;
//   at_most_space(v): whether some byte of v is at most ' ';
//   key_lanes(p): a key of at most 16 bytes at p, in every 16-byte lane,
//     and lookup(lanes, idx): lanes' bytes at idx (below 16) in each lane;
//   add_bounds, as add_bounds_portable does.
// The 16-byte kernel below is its counterpart for the 16-byte sets: there
// a compare stays a vector until a step needs a place from it, as NEON,
// IBM Z and RISC-V have no one instruction for a bit a byte.

// The constants of the cipher step.  Made from immediates, GCC builds
// them anew inside the hottest loops; hidden behind an empty asm, they are
// built once and stay in registers.
#define CIPHER_CONSTANTS(W)                                                                                            \
  auto letter_a = W::splat('A'), letter_z = W::splat('Z'), wrap = W::splat(26);                                        \
  W::keep(letter_a, letter_z, wrap)

// One step of at most kWidth bytes and at most limit; returns how many it
// enciphered before a whitespace or zero byte or the limit.
template <class W>
ALWAYS_INLINE size_t text_step_w(unsigned char *out, const unsigned char *in, const unsigned char *key, size_t limit) {
  CIPHER_CONSTANTS(W);
  (void)letter_a;
  auto v = W::load(in);
  uint64_t stop = W::spaces(v) | W::zeros(v);
  if (limit < W::kWidth)
    stop |= ~0ULL << limit;
  W::store(out, W::encipher(v, W::load(key), letter_z, wrap));
  return stop ? static_cast<size_t>(__builtin_ctzll(stop)) : W::kWidth;
}

// Four steps at once, unless a word end may be in sight: whitespace and
// zero bytes are all below 33, so one look at the least of four bytes
// rules them out.  Says whether it took them.
template <class W>
ALWAYS_INLINE bool text_run_w(unsigned char *out, const unsigned char *in, const unsigned char *key) {
  CIPHER_CONSTANTS(W);
  (void)letter_a;
  typename W::Reg v[4];
  UNROLLED
  for (size_t k = 0; k < 4; k++)
    v[k] = W::load(in + W::kWidth * k);
  if (W::at_most_space(W::least(W::least(v[0], v[1]), W::least(v[2], v[3]))))
    return false;
  UNROLLED
  for (size_t k = 0; k < 4; k++)
    W::store(out + W::kWidth * k, W::encipher(v[k], W::load(key + W::kWidth * k), letter_z, wrap));
  return true;
}

template <class W> ALWAYS_INLINE size_t scan_text_w(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  return scan_text_wide<W::kWidth, text_step_w<W>, text_run_w<W>>(out, in, n, s);
}

template <class W> ALWAYS_INLINE uint64_t spaces_at_w(const unsigned char *p) { return W::spaces(W::load(p)); }

template <class W> ALWAYS_INLINE size_t find_space_w(const unsigned char *in, size_t i, size_t n) {
  return find_space_wide<W::kWidth, spaces_at_w<W>>(in, i, n);
}

template <class W> ALWAYS_INLINE uint64_t chunk_masks_w(const unsigned char *p, uint64_t *space) {
  constexpr size_t regs = 64 / W::kWidth;
  typename W::Reg v[regs];
  uint64_t spaces = 0, zeros = 0;
  UNROLLED
  for (size_t k = 0; k < regs; k++)
    v[k] = W::load(p + W::kWidth * k);
  UNROLLED
  for (size_t k = 0; k < regs; k++)
    spaces |= W::spaces(v[k]) << W::kWidth * k;
  UNROLLED
  for (size_t k = 0; k < regs; k++)
    zeros |= W::zeros(v[k]) << W::kWidth * k;
  *space = spaces;
  return zeros;
}

// Whitespace and zero bytes are all below 33.
template <class W> ALWAYS_INLINE bool plain256_w(const unsigned char *p) {
  auto least = W::load(p);
  UNROLLED
  for (size_t k = 1; k < 256 / W::kWidth; k++)
    least = W::least(least, W::load(p + W::kWidth * k));
  return !W::at_most_space(least);
}

template <class W>
ALWAYS_INLINE const uint32_t *short_pairs_w(const unsigned char *in, const uint32_t *b, const uint32_t *end,
                                            unsigned char **out) {
  CIPHER_CONSTANTS(W);
  // The table's address in a register, as the constants are: GCC would
  // make it anew each turn.
  const unsigned char *rows = kRepeat.row[0];
  __asm__("" : "+r"(rows));
  unsigned char *o = *out;
  // The end of the whole pairs, one compare a turn.
  for (const uint32_t *last = b + (end - b) / 4 * 4; b != last; b += 4) {
    // The places read once: a byte stored through o may be one of them, as
    // far as the compiler knows, and it would read them again after it.
    // The text's length as wide as o, which it moves.
    uint32_t key_at = b[0], key_len = b[1] - b[0], text_at = b[2];
    size_t text_len = b[3] - text_at;
    if (!is_short_pair(in, key_at, key_len, text_len))
      break;
    MCA_BEGIN("pairs");
    // The key less 'A' once, before it is repeated across the lanes.
    auto key = W::minus(W::key_lanes(in + key_at), letter_a);
    // Its row of the table, as wide as key_len, which is at most 16.
    uint32_t row_at = 64 * key_len;
    UNROLLED
    for (size_t k = 0; k < 64 / W::kWidth; k++) {
      auto shift = W::lookup(key, W::load_aligned(rows + row_at + W::kWidth * k));
      W::store(o + W::kWidth * k, W::encipher(W::load(in + text_at + W::kWidth * k), shift, letter_z, wrap));
    }
    o[text_len] = '\n';
    o += text_len + 1;
    MCA_END("pairs");
  }
  *out = o;
  return b;
}

template <class W>
ALWAYS_INLINE void keyed_text_w(unsigned char *out, const unsigned char *text, const unsigned char *key, size_t len) {
  // Immediates: a step taken once a pair is better off with them (see
  // Constants).
  auto letter_a = W::splat('A'), letter_z = W::splat('Z'), wrap = W::splat(26);
  for (size_t i = 0; i < len; i += W::kWidth)
    W::store(out + i, W::encipher(W::load(text + i), W::minus(W::load(key + i), letter_a), letter_z, wrap));
}

template <class W, size_t (*scan)(unsigned char *, const unsigned char *, size_t, State *)>
ALWAYS_INLINE size_t whole_pairs_w(State *s, const unsigned char *in, size_t i, size_t n) {
  return walk_pairs<find_bounds<chunk_masks_w<W>, W::add_bounds, plain256_w<W>>, short_pairs_w<W>, keyed_text_w<W>,
                    scan>(s, in, i, n);
}

struct Avx512 {
  struct Reg {
    __m512i_u r;
  };
  static constexpr size_t kWidth = 64;
  AVX512 static Reg load(const unsigned char *p) { return {_mm512_loadu_si512(p)}; }
  AVX512 static Reg load_aligned(const unsigned char *p) { return {_mm512_load_si512(p)}; }
  AVX512 static void store(unsigned char *p, Reg v) { _mm512_storeu_si512(p, v.r); }
  AVX512 static Reg splat(char c) { return {_mm512_set1_epi8(c)}; }
  AVX512 static void keep(Reg &a, Reg &b, Reg &c) { __asm__("" : "+v"(a.r), "+v"(b.r), "+v"(c.r)); }
  AVX512 static Reg minus(Reg a, Reg b) { return {_mm512_sub_epi8(a.r, b.r)}; }
  AVX512 static Reg least(Reg a, Reg b) { return {_mm512_min_epu8(a.r, b.r)}; }
  AVX512 static Reg encipher(Reg text, Reg shift, Reg letter_z, Reg wrap) {
    __m512i r = _mm512_add_epi8(text.r, shift.r);
    return {_mm512_mask_sub_epi8(r, _mm512_cmpgt_epi8_mask(r, letter_z.r), r, wrap.r)};
  }
  // Four copies of 16 bytes.  (The masked form, as the plain one draws a
  // false uninitialized warning from GCC 12.)
  AVX512 static Reg key_lanes(const unsigned char *p) {
    return {_mm512_mask_broadcast_i32x4(_mm512_setzero_si512(), 0xffff,
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))};
  }
  AVX512 static Reg lookup(Reg lanes, Reg idx) { return {_mm512_shuffle_epi8(lanes.r, idx.r)}; }
  AVX512 static uint64_t spaces(Reg v) { return _mm512_cmpeq_epi8_mask(v.r, lookup(key_lanes(kSpaceByNibble), v).r); }
  AVX512 static uint64_t zeros(Reg v) { return _mm512_testn_epi8_mask(v.r, v.r); }
  AVX512 static bool at_most_space(Reg v) { return _mm512_cmple_epu8_mask(v.r, _mm512_set1_epi8(' ')) != 0; }
  // Sixteen places a quarter, from a 32-bit compress of each.
  AVX512 static uint32_t *add_bounds(uint32_t *d, uint64_t edges, size_t base) {
    __m512i pos = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                   _mm512_set1_epi32(static_cast<int>(base)));
    UNROLLED
    for (size_t part = 0; part < 4; part++) {
      auto m = static_cast<__mmask16>(edges >> (16 * part));
      _mm512_storeu_si512(d, _mm512_maskz_compress_epi32(m, pos));
      d += _mm_popcnt_u32(m);
      pos = _mm512_add_epi32(pos, _mm512_set1_epi32(16));
    }
    return d;
  }
};

AVX512 size_t scan_text_avx512(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  return scan_text_w<Avx512>(out, in, n, s);
}

AVX512 size_t find_space_avx512(const unsigned char *in, size_t i, size_t n) { return find_space_w<Avx512>(in, i, n); }

AVX512 size_t whole_pairs_avx512(State *s, const unsigned char *in, size_t i, size_t n) {
  return whole_pairs_w<Avx512, scan_text_avx512>(s, in, i, n);
}

// With AVX512-VBMI2 the boundaries of a chunk come out of one byte
// compress instead of four of 32-bit words, the walker's largest cost.
#define VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// Sixteen places, quarter q of places (an immediate), at at on.
#define widen_places(places, q, at)                                                                                    \
  _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xffff, _mm512_maskz_extracti32x4_epi32(0xf, places, q)), at)

struct Vbmi2 : Avx512 {
  VBMI2 static uint32_t *add_bounds(uint32_t *d, uint64_t edges, size_t base) {
    const __m512i index =
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i places = _mm512_maskz_compress_epi8(edges, index);
    __m512i at = _mm512_set1_epi32(static_cast<int>(base));
    auto count = static_cast<size_t>(_mm_popcnt_u64(edges));
    // Sixteen places a store; more than sixteen in 64 bytes is rare.
    _mm512_storeu_si512(d, widen_places(places, 0, at));
    if (count > 16) {
      _mm512_storeu_si512(d + 16, widen_places(places, 1, at));
      _mm512_storeu_si512(d + 32, widen_places(places, 2, at));
      _mm512_storeu_si512(d + 48, widen_places(places, 3, at));
    }
    return d + count;
  }
};

// Its text steps are AVX-512's, which its row of kKernels names.
VBMI2 size_t whole_pairs_vbmi2(State *s, const unsigned char *in, size_t i, size_t n) {
  return whole_pairs_w<Vbmi2, scan_text_avx512>(s, in, i, n);
}

struct Avx2 {
  struct Reg {
    __m256i_u r;
  };
  static constexpr size_t kWidth = 32;
  AVX2 static Reg load(const unsigned char *p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))}; }
  AVX2 static Reg load_aligned(const unsigned char *p) {
    return {_mm256_load_si256(reinterpret_cast<const __m256i *>(p))};
  }
  AVX2 static void store(unsigned char *p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v.r); }
  AVX2 static Reg splat(char c) { return {_mm256_set1_epi8(c)}; }
  AVX2 static void keep(Reg &a, Reg &b, Reg &c) { __asm__("" : "+v"(a.r), "+v"(b.r), "+v"(c.r)); }
  AVX2 static Reg minus(Reg a, Reg b) { return {_mm256_sub_epi8(a.r, b.r)}; }
  AVX2 static Reg least(Reg a, Reg b) { return {_mm256_min_epu8(a.r, b.r)}; }
  AVX2 static Reg encipher(Reg text, Reg shift, Reg letter_z, Reg wrap) {
    __m256i r = _mm256_add_epi8(text.r, shift.r);
    return {_mm256_sub_epi8(r, _mm256_and_si256(_mm256_cmpgt_epi8(r, letter_z.r), wrap.r))};
  }
  AVX2 static Reg key_lanes(const unsigned char *p) {
    return {_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))};
  }
  AVX2 static Reg lookup(Reg lanes, Reg idx) { return {_mm256_shuffle_epi8(lanes.r, idx.r)}; }
  AVX2 static uint64_t bits(__m256i mask) { return static_cast<uint32_t>(_mm256_movemask_epi8(mask)); }
  AVX2 static uint64_t spaces(Reg v) { return bits(_mm256_cmpeq_epi8(v.r, lookup(key_lanes(kSpaceByNibble), v).r)); }
  AVX2 static uint64_t zeros(Reg v) { return bits(_mm256_cmpeq_epi8(v.r, _mm256_setzero_si256())); }
  AVX2 static bool at_most_space(Reg v) {
    __m256i space = _mm256_set1_epi8(' ');
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v.r, space), space)) != 0;
  }
  // Appends the places of the set bits of edges (a 64-byte chunk at base)
  // at d, and returns the new end.  A byte of edges at a time, eight places
  // from the table are written whether or not eight are real: no branch to
  // guess.  The byte's offset and the room its places take come from the
  // table too: a vector add and a popcnt each less a byte, on the ports
  // that also widen the places on Intel cores.  The bytes are taken from
  // the mask by shifts: a store of the mask and a byte load of it for each
  // cost a short pair more on Intel cores.
  AVX2 static uint32_t *add_bounds(uint32_t *d, uint64_t edges, size_t base) {
    __m256i at = _mm256_set1_epi32(static_cast<int>(base));
    auto *end = reinterpret_cast<unsigned char *>(d);
    UNROLLED
    for (size_t k = 0; k < 8; k++) {
      size_t byte = edges >> (8 * k) & 0xff;
      const auto *places = reinterpret_cast<const __m128i *>(kBitPlaces.all8[k][byte]);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(end),
                          _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(places)), at));
      end += kBitPlaces.list_bytes[byte];
    }
    return reinterpret_cast<uint32_t *>(end);
  }
};

AVX2 size_t scan_text_avx2(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  return scan_text_w<Avx2>(out, in, n, s);
}

AVX2 size_t find_space_avx2(const unsigned char *in, size_t i, size_t n) { return find_space_w<Avx2>(in, i, n); }

AVX2 size_t whole_pairs_avx2(State *s, const unsigned char *in, size_t i, size_t n) {
  return whole_pairs_w<Avx2, scan_text_avx2>(s, in, i, n);
}

bool runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

bool runs_avx512() { return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

bool runs_vbmi2() { return runs_avx512() && __builtin_cpu_supports("avx512vbmi2"); }

#define KERNELS_AVX                                                                                                    \
  {"vbmi2", runs_vbmi2, whole_pairs_vbmi2, scan_text_avx512, find_space_avx512},                                       \
      {"avx512", runs_avx512, whole_pairs_avx512, scan_text_avx512, find_space_avx512},                                \
      {"avx2", runs_avx2, whole_pairs_avx2, scan_text_avx2, find_space_avx2},
#endif

// ---- The 16-byte kernel

// One kernel of 16-byte steps, written once over a thin layer L that each
// instruction set brings (SSE4.1, NEON, VSX, the IBM Z vector facility).
// The plain arithmetic is GCC's vector extension; the layer supplies what
// the sets really do differently:
//   load(p), load_aligned(p) (p on a 16-byte boundary), store(p, v);
//     load4(p, v) for 64 bytes at once, in order; and for kGroup vectors
//     at once (one instruction, where the set has it), load_group(p, v),
//     load_group_aligned(p, v), store_group(p, v), in an order of the
//     layer's choosing, the same for each: they serve where only bytes at
//     the same place meet;
//   least(a, b), bytewise, unsigned;
//   lookup(table, idx): table[idx] for each idx below 16;
//     by_nibble(table, v): table[v & 15], or 0 where v's top bit is set;
//   minus_where(v, mask, n): v less n where mask is set;
//   first_set(mask): the place of a compare's first set byte, or 16;
//     any_set(mask); bits64(m): a bit a byte for four compares;
//   at_most<c>(v): whether some byte of v is at most c;
//   keep<here>(v): hides a constant, so that it stays in a register; with
//     here, also where it is made (a volatile asm), rather than lifted
//     out of the walker to be spilled;
//   add_bounds, as add_bounds_portable does;
//   kRunSteps: steps in a text run; kGroup: vectors in a group (1, 2 or
//     4), which the short-pair step takes or leaves as a whole; kLoadsFold:
//     aligned loads fold into the arithmetic, so key alignment is worth a
//     test; kLookFirst: a chunk's masks cost enough (NEON folds them, VSX
//     and IBM Z gather them) that the least byte is looked at first, to
//     pass over chunks inside words.
// The short pairs and the text runs are the costs that steer these.  Each
// set's layer is followed by its three entry points, which kKernels lists.
typedef unsigned char Bytes __attribute__((vector_size(16)));
typedef signed char SignedBytes __attribute__((vector_size(16)));

VECTOR_TARGET inline Bytes splat(unsigned char c) {
  Bytes v = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
  return v;
}

// Compares, 0xff where true (see VECTOR_EQUAL).
inline Bytes equal(Bytes a, Bytes b) { return reinterpret_cast<Bytes>(VECTOR_EQUAL(a, b)); }
// As signed bytes.
inline Bytes above(Bytes a, Bytes b) { return reinterpret_cast<Bytes>(VECTOR_ABOVE(a, b)); }

struct Cipher16 {
  Bytes letter_a, letter_z, wrap;
};

// The constants hidden from the compiler, for the reason CIPHER_CONSTANTS
// gives.  The walker's pair loop has them made where it starts (here),
// the text loops wherever the compiler likes; a step taken once a pair,
// as for a text under a long key, is better off with immediates.
enum Constants { kImmediate, kHidden, kHiddenHere };

template <class L, Constants how = kHidden> ALWAYS_INLINE Cipher16 cipher_constants() {
  Bytes letter_a = splat('A'), letter_z = splat('Z'), wrap = splat(26);
  if (how != kImmediate) {
    L::template keep<how == kHiddenHere>(letter_a);
    L::template keep<how == kHiddenHere>(letter_z);
    L::template keep<how == kHiddenHere>(wrap);
  }
  return Cipher16{letter_a, letter_z, wrap};
}

// 64 bytes in order, a vector at a time: load4 for a layer whose set has
// no load of them all in one.
template <class L> ALWAYS_INLINE void load4_each(const unsigned char *p, Bytes *v) {
  UNROLLED
  for (size_t q = 0; q < 4; q++)
    v[q] = L::load(p + 16 * q);
}

// Four vectors of 64 bytes, in the layer's order.
template <class L, bool aligned = false> ALWAYS_INLINE void load4_any(const unsigned char *p, Bytes *v) {
  UNROLLED
  for (size_t g = 0; g < 4; g += L::kGroup, p += 16 * L::kGroup)
    if (aligned)
      L::load_group_aligned(p, v + g);
    else
      L::load_group(p, v + g);
}

template <class L> ALWAYS_INLINE void store4_any(unsigned char *p, const Bytes *v) {
  UNROLLED
  for (size_t g = 0; g < 4; g += L::kGroup)
    L::store_group(p + 16 * g, v + g);
}

template <class L> ALWAYS_INLINE Bytes encipher_16(Bytes text, Bytes shift, Cipher16 c) {
  Bytes r = text + shift;
  return L::minus_where(r, above(r, c.letter_z), c.wrap);
}

template <class L> ALWAYS_INLINE Bytes spaces_16(Bytes v) { return equal(v, L::by_nibble(L::load(kSpaceByNibble), v)); }

template <class L> ALWAYS_INLINE Bytes stops_16(Bytes v) { return spaces_16<L>(v) | equal(v, Bytes{}); }

template <class L>
ALWAYS_INLINE size_t text_step_16(unsigned char *out, const unsigned char *in, const unsigned char *key, size_t limit) {
  Cipher16 c = cipher_constants<L>();
  Bytes v = L::load(in);
  size_t at = L::first_set(stops_16<L>(v));
  L::store(out, encipher_16<L>(v, L::load(key), c));
  return at < limit ? at : limit;
}

// kRunSteps steps at once, unless a word end may be in sight: whitespace
// and zero bytes are all below 33, so one look at the least of the bytes
// rules them out.  The least comes straight from memory, the text is
// loaded again for the cipher: no register copies to keep.
template <class L, bool key_aligned>
ALWAYS_INLINE bool text_run_16(unsigned char *out, const unsigned char *in, const unsigned char *key) {
  Cipher16 c = cipher_constants<L>();
  constexpr size_t groups = L::kRunSteps / 4;
  Bytes least;
  UNROLLED
  for (size_t g = 0; g < groups; g++) {
    Bytes v[4];
    load4_any<L, true>(in + 64 * g, v);
    UNROLLED
    for (size_t q = 0; q < 4; q++)
      least = g + q == 0 ? v[0] : L::least(least, v[q]);
  }
  if (L::template at_most<' '>(least))
    return false;
  UNROLLED
  for (size_t g = 0; g < groups; g++) {
    Bytes v[4], k[4];
    load4_any<L, true>(in + 64 * g, v);
    if (key_aligned)
      load4_any<L, true>(key + 64 * g, k);
    else
      load4_any<L>(key + 64 * g, k);
    UNROLLED
    for (size_t q = 0; q < 4; q++)
      v[q] = encipher_16<L>(v[q], k[q], c);
    store4_any<L>(out + 64 * g, v);
  }
  return true;
}

// Where the key is lined up with the input (which the first step has
// aligned), its loads are aligned too.
template <class L>
ALWAYS_INLINE bool text_run_any_16(unsigned char *out, const unsigned char *in, const unsigned char *key) {
  if (L::kLoadsFold && reinterpret_cast<uintptr_t>(key) % 16 == 0)
    return text_run_16<L, true>(out, in, key);
  return text_run_16<L, false>(out, in, key);
}

template <class L> ALWAYS_INLINE size_t scan_text_16(unsigned char *out, const unsigned char *in, size_t n, State *s) {
  return scan_text_wide<16, text_step_16<L>, text_run_any_16<L>, 16 * L::kRunSteps>(out, in, n, s);
}

template <class L> ALWAYS_INLINE size_t find_space_16(const unsigned char *in, size_t i, size_t n) {
  for (; i < n; i += 16) {
    Bytes ws = spaces_16<L>(L::load(in + i));
    if (L::any_set(ws)) {
      size_t at = i + L::first_set(ws);
      return at < n ? at : n;
    }
  }
  return n;
}

template <class L> ALWAYS_INLINE uint64_t chunk_masks_16(const unsigned char *p, uint64_t *space) {
  // The least byte needs no order: where a group of vectors loads in one
  // instruction, it comes from those (the same loads, where they are in
  // order).
  Bytes v[4], least;
  if (L::kGroup > 1) {
    Bytes any[4];
    load4_any<L>(p, any);
    least = L::least(L::least(any[0], any[1]), L::least(any[2], any[3]));
  } else {
    L::load4(p, v);
    least = L::least(L::least(v[0], v[1]), L::least(v[2], v[3]));
  }
  // Inside a long word no byte is below 33: nothing more to make.
  if (L::kLookFirst && __builtin_expect(!L::template at_most<' '>(least), 0)) {
    *space = 0;
    return 0;
  }
  if (L::kGroup > 1)
    L::load4(p, v);
  *space = L::bits64(spaces_16<L>(v[0]), spaces_16<L>(v[1]), spaces_16<L>(v[2]), spaces_16<L>(v[3]));
  // Zero bytes are rare: their mask is made only where there are some.
  if (!L::template at_most<0>(least))
    return 0;
  return L::bits64(equal(v[0], Bytes{}), equal(v[1], Bytes{}), equal(v[2], Bytes{}), equal(v[3], Bytes{}));
}

// Two chains of minima, each of a length that UNROLLED unrolls whole.
template <class L> ALWAYS_INLINE bool plain256_16(const unsigned char *p) {
  Bytes a, b;
  UNROLLED
  for (size_t g = 0; g < 4; g++, p += 64) {
    Bytes v[4];
    load4_any<L>(p, v);
    a = g == 0 ? v[0] : L::least(a, v[0]);
    b = g == 0 ? v[1] : L::least(b, v[1]);
    a = L::least(a, v[2]);
    b = L::least(b, v[3]);
  }
  return !L::template at_most<' '>(L::least(a, b));
}

template <class L>
ALWAYS_INLINE const uint32_t *short_pairs_16(const unsigned char *in, const uint32_t *b, const uint32_t *end,
                                             unsigned char **out) {
  Cipher16 c = cipher_constants<L, kHiddenHere>();
  unsigned char *o = *out;
  for (; end - b >= 4 && is_short_pair(in, b); b += 4) {
    MCA_BEGIN("pairs");
    Bytes k = L::load(in + b[0]) - c.letter_a;
    const unsigned char *row = kRepeat.row[b[1] - b[0]], *text = in + b[2];
    // Most short texts end before the last group of steps, which is taken
    // only when needed.
    constexpr size_t groups = 4 / L::kGroup;
    UNROLLED
    for (size_t g = 0; g < groups; g++) {
      if (groups > 1 && g == groups - 1 && b[3] - b[2] <= 16 * L::kGroup * g)
        break;
      Bytes t[L::kGroup], at[L::kGroup];
      L::load_group(text + 16 * L::kGroup * g, t);
      L::load_group_aligned(row + 16 * L::kGroup * g, at);
      UNROLLED
      for (size_t q = 0; q < L::kGroup; q++)
        t[q] = encipher_16<L>(t[q], L::lookup(k, at[q]), c);
      L::store_group(o + 16 * L::kGroup * g, t);
    }
    o[b[3] - b[2]] = '\n';
    o += b[3] - b[2] + 1;
    MCA_END("pairs");
  }
  *out = o;
  return b;
}

template <class L>
ALWAYS_INLINE void keyed_text_16(unsigned char *out, const unsigned char *text, const unsigned char *key, size_t len) {
  Cipher16 c = cipher_constants<L, kImmediate>();
  for (size_t i = 0; i < len; i += 16)
    L::store(out + i, encipher_16<L>(L::load(text + i), L::load(key + i) - c.letter_a, c));
}

// scan is the layer's scan_text_16, out of line: the walker keeps its
// registers for the pairs.
template <class L, size_t (*scan)(unsigned char *, const unsigned char *, size_t, State *)>
ALWAYS_INLINE size_t whole_pairs_16(State *s, const unsigned char *in, size_t i, size_t n) {
  return walk_pairs<find_bounds<chunk_masks_16<L>, L::add_bounds, plain256_16<L>>, short_pairs_16<L>, keyed_text_16<L>,
                    scan>(s, in, i, n);
}

// A layer's three entry points, which its row of kKernels names: the
// kernel's steps over layer L, named for it (name), each built for the
// layer's set (target; nothing where the set is the build's own).
#define ENTRY_POINTS_16(name, L, target)                                                                               \
  target size_t scan_text_##name(unsigned char *out, const unsigned char *in, size_t n, State *s) {                    \
    return scan_text_16<L>(out, in, n, s);                                                                             \
  }                                                                                                                    \
  target size_t whole_pairs_##name(State *s, const unsigned char *in, size_t i, size_t n) {                            \
    return whole_pairs_16<L, scan_text_##name>(s, in, i, n);                                                           \
  }                                                                                                                    \
  target size_t find_space_##name(const unsigned char *in, size_t i, size_t n) { return find_space_16<L>(in, i, n); }

// What the layers write alike, each layer L deriving from Layer16<L>:
// keep, in a register of the set's (VECTOR_REG); and, for a layer whose
// L::bits(mask) gives a compare's top bits as 16 bits, byte 0 lowest,
// first_set, any_set and bits64 from them.
template <class L> struct Layer16 {
  template <bool here> VECTOR_TARGET static void keep(Bytes &v) {
    if (here)
      __asm__ volatile("" : "+" VECTOR_REG(v));
    else
      __asm__("" : "+" VECTOR_REG(v));
  }
  // Bit 16 stands for no byte set, so the count never looks at zero.
  VECTOR_TARGET static size_t first_set(Bytes mask) {
    return static_cast<size_t>(__builtin_ctz(L::bits(mask) | 1U << 16));
  }
  VECTOR_TARGET static bool any_set(Bytes mask) { return L::bits(mask) != 0; }
  VECTOR_TARGET static uint64_t bits64(Bytes m0, Bytes m1, Bytes m2, Bytes m3) {
    return L::bits(m0) | uint64_t{L::bits(m1)} << 16 | uint64_t{L::bits(m2)} << 32 | uint64_t{L::bits(m3)} << 48;
  }
};

// Loads and stores in GCC's vector extension, for a set whose compiler
// needs no word of the set's own for them (IBM Z, RISC-V): a copy of 16
// bytes, which may be anywhere.
template <class L> struct PlainLoads16 : Layer16<L> {
  static Bytes load(const unsigned char *p) {
    Bytes v;
    __builtin_memcpy(&v, p, 16);
    return v;
  }
  static Bytes load_aligned(const unsigned char *p) { return load(p); }
  static void store(unsigned char *p, Bytes v) { __builtin_memcpy(p, &v, 16); }
  static void load4(const unsigned char *p, Bytes *v) { load4_each<L>(p, v); }
};
#endif // VECTOR_LAYERS

#if LAYER_SSE41
// SSE4.1 (with SSSE3's byte shuffle).  Processors this old may lack
// popcnt and tzcnt, so counts come from a table and from bsf.
#define SSE41 __attribute__((target("sse4.1")))

// Four places from the table, widened to 32 bits on the way in.
SSE41 inline __m128i four_places(const unsigned char *place) {
  int four;
  memcpy(&four, place, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
}

struct Sse41 : Layer16<Sse41> {
  static constexpr size_t kRunSteps = 8; // with two-operand instructions, the look and the loop cost a cipher at four
  static constexpr size_t kGroup = 1;
  static constexpr bool kLoadsFold = true, kLookFirst = false;
  SSE41 static Bytes load(const unsigned char *p) {
    return reinterpret_cast<Bytes>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  SSE41 static Bytes load_aligned(const unsigned char *p) {
    return reinterpret_cast<Bytes>(_mm_load_si128(reinterpret_cast<const __m128i *>(p)));
  }
  SSE41 static void store(unsigned char *p, Bytes v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), reinterpret_cast<__m128i>(v));
  }
  SSE41 static void load4(const unsigned char *p, Bytes *v) { load4_each<Sse41>(p, v); }
  SSE41 static void load_group(const unsigned char *p, Bytes *v) { v[0] = load(p); }
  SSE41 static void load_group_aligned(const unsigned char *p, Bytes *v) { v[0] = load_aligned(p); }
  SSE41 static void store_group(unsigned char *p, const Bytes *v) { store(p, v[0]); }
  SSE41 static Bytes least(Bytes a, Bytes b) {
    return reinterpret_cast<Bytes>(_mm_min_epu8(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
  }
  SSE41 static Bytes lookup(Bytes table, Bytes idx) {
    return reinterpret_cast<Bytes>(_mm_shuffle_epi8(reinterpret_cast<__m128i>(table), reinterpret_cast<__m128i>(idx)));
  }
  SSE41 static Bytes by_nibble(Bytes table, Bytes v) { return lookup(table, v); }
  SSE41 static Bytes minus_where(Bytes v, Bytes mask, Bytes n) { return v - (mask & n); }
  SSE41 static unsigned bits(Bytes mask) {
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(mask)));
  }
  template <unsigned char c> SSE41 static bool at_most(Bytes v) {
    if (c == 0)
      return any_set(equal(v, Bytes{}));
    Bytes top = splat(c);
    return any_set(equal(
        reinterpret_cast<Bytes>(_mm_max_epu8(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(top))), top));
  }
  // As add_bounds_avx2, four places a store, each from the table that has
  // its byte's offset in the chunk built in: the vector adds are what this
  // walk runs short of.  More than four word edges in eight bytes (words
  // of one byte) is rare: the second store is made only for them.
  SSE41 static uint32_t *add_bounds(uint32_t *d, uint64_t edges, size_t base) {
    __m128i at = _mm_set1_epi32(static_cast<int>(base));
    UNROLLED
    for (size_t k = 0; k < 8; k++) {
      auto byte = static_cast<unsigned>(edges >> (8 * k)) & 0xffU;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_add_epi32(four_places(kBitPlaces.first4[k][byte]), at));
      if (kBitPlaces.count[byte] > 4) {
        __m128i rest = four_places(kBitPlaces.place[byte] + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4),
                         _mm_add_epi32(rest, _mm_add_epi32(at, _mm_set1_epi32(static_cast<int>(8 * k)))));
      }
      d += kBitPlaces.count[byte];
    }
    return d;
  }
};

// Its shared members built here, beside the layer, as its own would be,
// rather than at the end of the file: GCC's choice of registers for the
// walker depends on the order in which it takes the functions.
template struct Layer16<Sse41>;

ENTRY_POINTS_16(sse41, Sse41, SSE41)

bool runs_sse41() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

#define KERNELS_SSE41 {"sse41", runs_sse41, whole_pairs_sse41, scan_text_sse41, find_space_sse41},
#endif

#if LAYER_NEON64 || LAYER_NEON32
// NEON, on aarch64 (Neon64) and on 32-bit ARM (Neon32).  It has no byte
// movemask: a step narrows its compare to four bits a byte, and a chunk of
// 64 bytes folds its four compares into a bit a byte with pairwise adds.
// What the two layers share is here; each brings its own group of loads,
// its lookup, its masks and its look at the least byte.  The members that
// call the layer's own are always inlined, as the generic steps are: a
// template's members are compiled after the rest of the file, and GCC
// otherwise chooses the walker's registers differently.
template <class L> struct Neon : Layer16<L> {
  static constexpr size_t kRunSteps = 4;
  static constexpr bool kLoadsFold = false, kLookFirst = true;
  VECTOR_TARGET static Bytes load(const unsigned char *p) { return reinterpret_cast<Bytes>(vld1q_u8(p)); }
  VECTOR_TARGET static Bytes load_aligned(const unsigned char *p) { return load(p); }
  VECTOR_TARGET static void store(unsigned char *p, Bytes v) { vst1q_u8(p, reinterpret_cast<uint8x16_t>(v)); }
  ALWAYS_INLINE static void load_group_aligned(const unsigned char *p, Bytes *v) { L::load_group(p, v); }
  VECTOR_TARGET static Bytes least(Bytes a, Bytes b) {
    return reinterpret_cast<Bytes>(vminq_u8(reinterpret_cast<uint8x16_t>(a), reinterpret_cast<uint8x16_t>(b)));
  }
  // A NEON table lookup gives zero for an index of 16 and above instead
  // of looking at its low four bits.
  ALWAYS_INLINE static Bytes by_nibble(Bytes table, Bytes v) { return L::lookup(table, v & splat(0x0f)); }
  // mask is 0xff where set: adding 0xff * n takes n off.
  VECTOR_TARGET static Bytes minus_where(Bytes v, Bytes mask, Bytes n) {
    return reinterpret_cast<Bytes>(
        vmlaq_u8(reinterpret_cast<uint8x16_t>(v), reinterpret_cast<uint8x16_t>(mask), reinterpret_cast<uint8x16_t>(n)));
  }
  // Four bits a byte, in order.
  VECTOR_TARGET static uint64_t nibbles(Bytes mask) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(reinterpret_cast<uint16x8_t>(mask), 4)), 0);
  }
  VECTOR_TARGET static bool any_set(Bytes mask) { return nibbles(mask) != 0; }
  // The bit of each byte's place among eight, for bits64.
  VECTOR_TARGET static Bytes place_bits(Bytes mask) {
    const Bytes bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    return mask & bit;
  }
};

#if LAYER_NEON64
struct Neon64 : Neon<Neon64> {
  static constexpr size_t kGroup = 4;
  static void load4(const unsigned char *p, Bytes *v) {
    uint8x16x4_t x = vld1q_u8_x4(p);
    UNROLLED
    for (size_t q = 0; q < 4; q++)
      v[q] = reinterpret_cast<Bytes>(x.val[q]);
  }
  static void load_group(const unsigned char *p, Bytes *v) { load4(p, v); }
  static void store_group(unsigned char *p, const Bytes *v) {
    uint8x16x4_t x;
    UNROLLED
    for (size_t q = 0; q < 4; q++)
      x.val[q] = reinterpret_cast<uint8x16_t>(v[q]);
    vst1q_u8_x4(p, x);
  }
  static Bytes lookup(Bytes table, Bytes idx) {
    return reinterpret_cast<Bytes>(vqtbl1q_u8(reinterpret_cast<uint8x16_t>(table), reinterpret_cast<uint8x16_t>(idx)));
  }
  static size_t first_set(Bytes mask) {
    uint64_t n = nibbles(mask);
    return n ? static_cast<size_t>(__builtin_ctzll(n)) / 4 : 16;
  }
  static uint64_t bits64(Bytes m0, Bytes m1, Bytes m2, Bytes m3) {
    uint8x16_t ab =
        vpaddq_u8(reinterpret_cast<uint8x16_t>(place_bits(m0)), reinterpret_cast<uint8x16_t>(place_bits(m1)));
    uint8x16_t cd =
        vpaddq_u8(reinterpret_cast<uint8x16_t>(place_bits(m2)), reinterpret_cast<uint8x16_t>(place_bits(m3)));
    uint8x16_t abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
  }
  template <unsigned char c> static bool at_most(Bytes v) { return vminvq_u8(reinterpret_cast<uint8x16_t>(v)) <= c; }
  static constexpr uint32_t *(*add_bounds)(uint32_t *, uint64_t, size_t) = add_bounds_portable;
};

ENTRY_POINTS_16(neon64, Neon64, )

#define KERNELS_NEON64 {"neon", runs_anywhere, whole_pairs_neon64, scan_text_neon64, find_space_neon64},
#else // LAYER_NEON32
// 32-bit ARM lacks the 16-byte table lookup, the pairwise adds and the
// least across a vector of aarch64; they are made of 8-byte halves here.
// Debian's armhf baseline has no NEON, so the functions are built for it
// (VECTOR_TARGET) and the processor is asked at run time.
struct Neon32 : Neon<Neon32> {
  static constexpr size_t kGroup = 2;
  VECTOR_TARGET static void load4(const unsigned char *p, Bytes *v) { load4_each<Neon32>(p, v); }
  // No load of 64 bytes in order, but one of 32 that deals them out to two
  // vectors by turns, and the store that undoes it.
  VECTOR_TARGET static void load_group(const unsigned char *p, Bytes *v) {
    uint8x16x2_t x = vld2q_u8(p);
    v[0] = reinterpret_cast<Bytes>(x.val[0]);
    v[1] = reinterpret_cast<Bytes>(x.val[1]);
  }
  VECTOR_TARGET static void store_group(unsigned char *p, const Bytes *v) {
    uint8x16x2_t x = {{reinterpret_cast<uint8x16_t>(v[0]), reinterpret_cast<uint8x16_t>(v[1])}};
    vst2q_u8(p, x);
  }
  // Two lookups of 8 bytes in the table's two halves, which a Q register
  // holds as the pair of D registers that vtbl takes.  (Written with
  // vtbl2_u8, the pair is built in memory for each lookup.)
  VECTOR_TARGET static Bytes lookup(Bytes table, Bytes idx) {
    uint8x16_t r;
    __asm__("vtbl.8 %e0, {%e1, %f1}, %e2\n\tvtbl.8 %f0, {%e1, %f1}, %f2" : "=&w"(r) : "w"(table), "w"(idx));
    return reinterpret_cast<Bytes>(r);
  }
  // A 64-bit count is a library call on 32-bit ARM.
  VECTOR_TARGET static size_t first_set(Bytes mask) {
    uint64_t n = nibbles(mask);
    auto low = static_cast<uint32_t>(n), high = static_cast<uint32_t>(n >> 32);
    if (low != 0)
      return static_cast<size_t>(__builtin_ctz(low)) / 4;
    return high ? 8 + static_cast<size_t>(__builtin_ctz(high)) / 4 : 16;
  }
  VECTOR_TARGET static uint8x8_t pair_sums(Bytes m) {
    uint8x16_t x = reinterpret_cast<uint8x16_t>(place_bits(m));
    return vpadd_u8(vget_low_u8(x), vget_high_u8(x));
  }
  VECTOR_TARGET static uint64_t bits64(Bytes m0, Bytes m1, Bytes m2, Bytes m3) {
    uint8x8_t ab = vpadd_u8(pair_sums(m0), pair_sums(m1)), cd = vpadd_u8(pair_sums(m2), pair_sums(m3));
    return vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(ab, cd)), 0);
  }
  // No least across a vector: c + 1 less each byte, saturating, leaves
  // some byte set where one is at most c.  The two halves of the 8 bytes
  // left go to core registers in one move.  (GCC moves a 64-bit lane
  // through memory.)
  template <unsigned char c> VECTOR_TARGET static bool at_most(Bytes v) {
    uint32x4_t x = vreinterpretq_u32_u8(vqsubq_u8(vdupq_n_u8(c + 1), reinterpret_cast<uint8x16_t>(v)));
    uint32x2_t any = vorr_u32(vget_low_u32(x), vget_high_u32(x));
    uint32_t low, high;
    __asm__("vmov %0, %1, %P2" : "=r"(low), "=r"(high) : "w"(any));
    return (low | high) != 0;
  }
  static constexpr uint32_t *(*add_bounds)(uint32_t *, uint64_t, size_t) = add_bounds_portable;
};

ENTRY_POINTS_16(neon32, Neon32, VECTOR_TARGET)

bool runs_neon32() { return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0; }

#define KERNELS_NEON32 {"neon", runs_neon32, whole_pairs_neon32, scan_text_neon32, find_space_neon32},
#endif
#endif

#if LAYER_VSX
// VSX on little-endian POWER8, Debian's ppc64el baseline.  A compare's
// bits come out of vbpermq, which gathers sixteen chosen bits of a vector;
// a vector's least byte is told by the compares that set a condition.
typedef __vector unsigned char VsxBytes;

struct Vsx : Layer16<Vsx> {
  static constexpr size_t kRunSteps = 4, kGroup = 1;
  static constexpr bool kLoadsFold = false, kLookFirst = true;
  static Bytes load(const unsigned char *p) { return reinterpret_cast<Bytes>(vec_xl(0, p)); }
  static Bytes load_aligned(const unsigned char *p) { return load(p); }
  static void store(unsigned char *p, Bytes v) { vec_xst(reinterpret_cast<VsxBytes>(v), 0, p); }
  static void load4(const unsigned char *p, Bytes *v) { load4_each<Vsx>(p, v); }
  // A little-endian vector load on POWER8 is a load of two doublewords
  // and a swap of them, and the store the same.  Where bytes meet only
  // bytes at the same place, the two are left swapped.
  static void load_group(const unsigned char *p, Bytes *v) {
    __asm__("lxvd2x %x0, %y1" : "=wa"(v[0]) : "Z"(*reinterpret_cast<const VsxBytes *>(p)));
  }
  static void load_group_aligned(const unsigned char *p, Bytes *v) { load_group(p, v); }
  static void store_group(unsigned char *p, const Bytes *v) {
    __asm__("stxvd2x %x1, %y0" : "=Z"(*reinterpret_cast<VsxBytes *>(p)) : "wa"(v[0]));
  }
  static Bytes least(Bytes a, Bytes b) {
    return reinterpret_cast<Bytes>(vec_min(reinterpret_cast<VsxBytes>(a), reinterpret_cast<VsxBytes>(b)));
  }
  // vperm looks at the low five bits over two tables: the same one twice
  // makes it look at the low four.
  static Bytes lookup(Bytes table, Bytes idx) {
    VsxBytes t = reinterpret_cast<VsxBytes>(table);
    return reinterpret_cast<Bytes>(vec_perm(t, t, reinterpret_cast<VsxBytes>(idx)));
  }
  static Bytes by_nibble(Bytes table, Bytes v) { return lookup(table, v); }
  static Bytes minus_where(Bytes v, Bytes mask, Bytes n) { return v - (mask & n); }
  // The top bit of each byte, byte 0 lowest: vbpermq numbers the bits
  // from the big end of the register, where a little-endian load puts
  // the last byte.
  static unsigned bits(Bytes mask) {
    const VsxBytes top_bits = {120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0};
    return static_cast<unsigned>(vec_extract(vec_vbpermq(reinterpret_cast<VsxBytes>(mask), top_bits), 1));
  }
  template <unsigned char c> static bool at_most(Bytes v) {
    return !vec_all_gt(reinterpret_cast<VsxBytes>(v), vec_splats(static_cast<unsigned char>(c)));
  }
  static constexpr uint32_t *(*add_bounds)(uint32_t *, uint64_t, size_t) = add_bounds_portable;
};

ENTRY_POINTS_16(vsx, Vsx, )

#define KERNELS_VSX {"vsx", runs_anywhere, whole_pairs_vsx, scan_text_vsx, find_space_vsx},
#endif

#ifdef KERNEL_APART
// The entry points of the kernel in a part of its own (see
// ENCIPHER_PART), as scan_text_rvv for KERNEL_APART rvv: by their C
// names, which that part defines and the rest calls.
#define APART_NAME(step, layer) step##_##layer
#define APART(step, layer) APART_NAME(step, layer)
extern "C" {
size_t APART(scan_text, KERNEL_APART)(unsigned char *out, const unsigned char *in, size_t n, State *s);
size_t APART(whole_pairs, KERNEL_APART)(State *s, const unsigned char *in, size_t i, size_t n);
size_t APART(find_space, KERNEL_APART)(const unsigned char *in, size_t i, size_t n);
}

// Whether the processor has the unit, by the bit the kernel gives it.
bool runs_apart() { return (getauxval(AT_HWCAP) & APART_HWCAP) != 0; }

#define APART_STRING_OF(layer) #layer
#define APART_STRING(layer) APART_STRING_OF(layer)
#define KERNELS_APART                                                                                                  \
  {APART_STRING(KERNEL_APART), runs_apart, APART(whole_pairs, KERNEL_APART), APART(scan_text, KERNEL_APART),           \
   APART(find_space, KERNEL_APART)},
#else
#define KERNELS_APART
#endif

#if VX_PART
// The vector facility of IBM Z, in its part of the program (see
// LAYER_VX).  The facility's builtins serve where GCC's vector
// extension has no word: the first of a compare's bytes comes from its
// find instruction, the bits of compares from sums across the vector.
typedef unsigned int VxWords __attribute__((vector_size(16)));
typedef unsigned long long VxDoublewords __attribute__((vector_size(16)));

struct Vx : PlainLoads16<Vx> {
  // With 32 vector registers, eight steps a run cost no spills.
  static constexpr size_t kRunSteps = 8, kGroup = 1;
  static constexpr bool kLoadsFold = false, kLookFirst = true;
  static void load_group(const unsigned char *p, Bytes *v) { v[0] = load(p); }
  static void load_group_aligned(const unsigned char *p, Bytes *v) { v[0] = load(p); }
  static void store_group(unsigned char *p, const Bytes *v) { store(p, v[0]); }
  static Bytes least(Bytes a, Bytes b) { return a < b ? a : b; }
  // The same table twice, as in Vsx::lookup.
  static Bytes lookup(Bytes table, Bytes idx) { return __builtin_s390_vperm(table, table, idx); }
  static Bytes by_nibble(Bytes table, Bytes v) { return lookup(table, v); }
  static Bytes minus_where(Bytes v, Bytes mask, Bytes n) { return v - (mask & n); }
  // The place of the first byte equal to 0xff, or 16: the find leaves it
  // in byte 7, the rest of the doubleword zero.
  static size_t first_set(Bytes mask) {
    return reinterpret_cast<VxDoublewords>(__builtin_s390_vfeeb(mask, splat(0xff)))[0];
  }
  static bool any_set(Bytes mask) { return first_set(mask) != 16; }
  // Each byte of a compare weighs a bit of its eight (byte 0 the top one,
  // as kFirstByteHigh has it), and the sums of each eight land in the low
  // byte of a doubleword; a permute gathers the eight sums, first from the
  // left.
  static Bytes eights(Bytes mask) {
    const Bytes weight = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
    return reinterpret_cast<Bytes>(__builtin_s390_vsumgf(__builtin_s390_vsumb(mask & weight, Bytes{}), VxWords{}));
  }
  static uint64_t bits64(Bytes m0, Bytes m1, Bytes m2, Bytes m3) {
    // Byte 0 of either vector is zero (a sum is below 256).
    const Bytes low = {7, 15, 23, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes high = {0, 0, 0, 0, 7, 15, 23, 31, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes all = __builtin_s390_vperm(eights(m0), eights(m1), low) | __builtin_s390_vperm(eights(m2), eights(m3), high);
    return reinterpret_cast<VxDoublewords>(all)[0];
  }
  // Whether some byte is below c + 1: the test under mask sets condition
  // code 0 where no bit is set, and a branch takes it from there.  (The
  // compare that sets one hands it over in memory; and the builtin keeps
  // the operands in order, where GCC would turn the compare round and
  // negate it.)
  template <unsigned char c> static bool at_most(Bytes v) {
#ifdef __clang__
    Bytes below = reinterpret_cast<Bytes>(splat(c + 1) > v);
#else
    Bytes below = reinterpret_cast<Bytes>(__builtin_s390_vchlb(splat(c + 1), v));
#endif
    return __builtin_s390_vtm(below, below) != 0;
  }
  static constexpr uint32_t *(*add_bounds)(uint32_t *, uint64_t, size_t) = add_bounds_portable;
};

ENTRY_POINTS_16(vx, Vx, )
#endif

#if RVV_PART
// RISC-V's vector extension (RVV 1.0).  A vector is at least 16 bytes
// wherever the extension is, and what GCC makes of the vector extension
// and every instruction here take 16 bytes (vl 16), so the layer is the
// same at any vector length.  GCC has no word for what looks across a
// vector: the place of a compare's first set byte comes from vfirst, the
// bits of four compares from their masks slid together, and a chunk's
// boundaries from a compress of the byte places.  A load or store has no
// offset, so each costs an add for its address, but a group of four is
// one segment load or store (vlseg4e8, vsseg4e8), which deals 64 bytes
// out to four registers a byte each in turn: an order of the layer's own,
// as a group's may be.  GCC has no word for a group of registers that it
// takes as four of its vectors: the group is four named registers, which
// GCC copies out of where it needs them longer.  An instruction here sets
// the length and type it needs, and GCC sets its own again after it.
struct Rvv : PlainLoads16<Rvv> {
  // With 32 vector registers, sixteen steps a run cost no spills.
  static constexpr size_t kRunSteps = 16, kGroup = 4;
  static constexpr bool kLoadsFold = false, kLookFirst = true;
  static void load_group(const unsigned char *p, Bytes *v) {
    register Bytes a __asm__("v8"), b __asm__("v9"), c __asm__("v10"), d __asm__("v11");
    __asm__("vsetivli zero, 16, e8, m1, ta, ma\n\tvlseg4e8.v %0, (%4)"
            : "=vr"(a), "=vr"(b), "=vr"(c), "=vr"(d)
            : "r"(p), "m"(*reinterpret_cast<const unsigned char(*)[64]>(p))
            : "vl", "vtype");
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
  }
  static void load_group_aligned(const unsigned char *p, Bytes *v) { load_group(p, v); }
  static void store_group(unsigned char *p, const Bytes *v) {
    register Bytes a __asm__("v12") = v[0], b __asm__("v13") = v[1], c __asm__("v14") = v[2], d __asm__("v15") = v[3];
    __asm__("vsetivli zero, 16, e8, m1, ta, ma\n\tvsseg4e8.v %1, (%5)"
            : "=m"(*reinterpret_cast<unsigned char(*)[64]>(p))
            : "vr"(a), "vr"(b), "vr"(c), "vr"(d), "r"(p)
            : "vl", "vtype");
  }
  static Bytes least(Bytes a, Bytes b) { return a < b ? a : b; }
  static Bytes lookup(Bytes table, Bytes idx) { return __builtin_shuffle(table, idx); }
  static Bytes by_nibble(Bytes table, Bytes v) { return lookup(table, v & splat(0x0f)); }
  // A subtract under the mask, where v - (mask & n) is a select and a
  // subtract.
  static Bytes minus_where(Bytes v, Bytes mask, Bytes n) { return mask != 0 ? v - n : v; }
  // The place of the first set byte, or -1.
  static long first_or_none(Bytes mask) {
    long at;
    Bytes set;
    __asm__("vsetivli zero, 16, e8, m1, ta, ma\n\tvmsne.vi %1, %2, 0\n\tvfirst.m %0, %1"
            : "=r"(at), "=&vr"(set)
            : "vr"(mask)
            : "vl", "vtype");
    return at;
  }
  static size_t first_set(Bytes mask) {
    long at = first_or_none(mask);
    return at < 0 ? 16 : static_cast<size_t>(at);
  }
  static bool any_set(Bytes mask) { return first_or_none(mask) >= 0; }
  // Each compare's 16 bits of mask as a 16-bit element, the four slid
  // into one register, and read as one 64-bit element.
  static uint64_t bits64(Bytes m0, Bytes m1, Bytes m2, Bytes m3) {
    uint64_t bits;
    Bytes all, b1, b2, b3;
    __asm__("vsetivli zero, 16, e8, m1, ta, ma\n\t"
            "vmsne.vi %[all], %[m0], 0\n\t"
            "vmsne.vi %[b1], %[m1], 0\n\t"
            "vmsne.vi %[b2], %[m2], 0\n\t"
            "vmsne.vi %[b3], %[m3], 0\n\t"
            "vsetivli zero, 4, e16, m1, tu, ma\n\t"
            "vslideup.vi %[all], %[b1], 1\n\t"
            "vslideup.vi %[all], %[b2], 2\n\t"
            "vslideup.vi %[all], %[b3], 3\n\t"
            "vsetivli zero, 1, e64, m1, ta, ma\n\t"
            "vmv.x.s %[bits], %[all]"
            : [bits] "=r"(bits), [all] "=&vr"(all), [b1] "=&vr"(b1), [b2] "=&vr"(b2), [b3] "=&vr"(b3)
            : [m0] "vr"(m0), [m1] "vr"(m1), [m2] "vr"(m2), [m3] "vr"(m3)
            : "vl", "vtype");
    return bits;
  }
  template <unsigned char c> static bool at_most(Bytes v) {
    long at;
    Bytes set;
    __asm__("vsetivli zero, 16, e8, m1, ta, ma\n\tvmsleu.vx %1, %2, %z3\n\tvfirst.m %0, %1"
            : "=r"(at), "=&vr"(set)
            : "vr"(v), "rJ"(c)
            : "vl", "vtype");
    return at >= 0;
  }
  // A quarter of the chunk at a time: its 16 places, as 32-bit words,
  // compressed by its 16 bits of edges and all stored (the bounds have
  // room past any end for those beyond it), and the end moved on by their
  // count.
  static uint32_t *add_bounds(uint32_t *d, uint64_t edges, size_t base) {
    vuint32m4_t places = __riscv_vadd_vx_u32m4(__riscv_vid_v_u32m4(16), static_cast<uint32_t>(base), 16);
    UNROLLED
    for (size_t q = 0; q < 4; q++) {
      vuint32m1_t quarter = __riscv_vmv_s_x_u32m1(static_cast<uint32_t>(edges >> (16 * q)), 1);
      vbool8_t at = __riscv_vreinterpret_v_u8m1_b8(__riscv_vreinterpret_v_u32m1_u8m1(quarter));
      __riscv_vse32_v_u32m4(d, __riscv_vcompress_vm_u32m4(places, at, 16), 16);
      d += __riscv_vcpop_m_b8(at, 16);
      places = __riscv_vadd_vx_u32m4(places, 16, 16);
    }
    return d;
  }
};

ENTRY_POINTS_16(rvv, Rvv, )
#endif

// ---- The kernel table

// A kernel: its name, whether this processor runs it, and its steps.
struct Kernel {
  const char *name;
  bool (*runs_here)();
  // Whole pairs at once; see filter_block.
  size_t (*whole_pairs)(State *, const unsigned char *, size_t, size_t);
  size_t (*scan_text)(unsigned char *, const unsigned char *, size_t, State *);
  size_t (*find_space)(const unsigned char *, size_t, size_t);
};

bool runs_anywhere() { return true; }

// Widest first: a run takes the first row this processor runs.
// clang-format off
const Kernel kKernels[] = {
    KERNELS_AVX
    KERNELS_SSE41
    KERNELS_NEON64
    KERNELS_NEON32
    KERNELS_VSX
    KERNELS_APART
    {"portable", runs_anywhere, whole_pairs_portable, scan_text_portable, find_space_portable},
};
// clang-format on

const Kernel *kernel = &kKernels[sizeof kKernels / sizeof kKernels[0] - 1];

// The kernel named (or, for "best", the first this processor runs), or
// null where this processor does not run it.
const Kernel *find_kernel(const char *name) {
  bool best = strcmp(name, "best") == 0;
  for (const Kernel &k : kKernels)
    if ((best || strcmp(name, k.name) == 0) && k.runs_here())
      return &k;
  return nullptr;
}

// ---- The reader

size_t skip_space(const unsigned char *in, size_t i, size_t n) {
  while (i < n && is_space(in[i]))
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
      // The wide kernel takes every whole pair it can; the loops below
      // take the pair it stopped at.
      i = kernel->whole_pairs(s, in, i, n);
      i = skip_space(in, i, n);
      if (i < n) {
        if (in[i] == '0' && !s->input_is_file) {
          // Nothing more can matter, and the rest of the word may be long
          // in coming: the run ends here.
          s->phase = DONE;
          return i;
        }
        s->phase = in[i] == '0' ? LAST_KEY : IN_KEY;
        s->key_len = 0;
        s->key_closed = false;
      }
      break;
    case IN_KEY: {
      size_t start = i;
      i = kernel->find_space(in, i, n);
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
      // A text still going after its first kLineUpAfter bytes is long:
      // the rest goes under a lined-up key.
      size_t len = kernel->scan_text(out_buf + s->out_len, in + i, n - i < kLineUpAfter ? n - i : kLineUpAfter, s);
      if (len == kLineUpAfter) {
        line_up_key(s, in + i + len, n - i - len);
        len += kernel->scan_text(out_buf + s->out_len + len, in + i + len, n - i - len, s);
      }
      s->out_len += len;
      i += len;
      if (i < n) {
        // Whitespace ends the word; a zero byte ends what is enciphered,
        // and the line is whole then, whatever the rest of the word.
        end_line(s);
        s->phase = in[i] == 0 ? TEXT_TAIL : SKIP_TO_KEY;
      }
      break;
    }
    case TEXT_TAIL:
      i = kernel->find_space(in, i, n);
      if (i < n)
        s->phase = SKIP_TO_KEY;
      break;
    case LAST_KEY:
      i = kernel->find_space(in, i, n);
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

// A pipe of the default 64 KiB makes each side wait on the other at every
// block; with room for several blocks, both sides keep working.  Where the
// system refuses, the pipe stays as it is.  Anything but a pipe fails
// F_GETPIPE_SZ and is left alone.
void widen_pipe(int fd) {
  constexpr int kPipeSize = 1 << 20;
  int size = fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeSize)
    fcntl(fd, F_SETPIPE_SZ, kPipeSize);
}

ssize_t read_block() {
  ssize_t n;
  do
    n = read(STDIN_FILENO, in_buf, kBlock);
  while (n < 0 && errno == EINTR);
  return n;
}

// End of input ends a text word like whitespace; a key without a text
// writes nothing.
void end_input(State *s) {
  if (s->phase == IN_TEXT)
    end_line(s);
}

#ifndef KERNEL
#define KERNEL "best" // a test build may pin one kernel by its name
#endif

// A fresh reader, before any input.
void start_state(State *s, bool input_is_file) {
  memset(s, 0, sizeof *s);
  s->phase = SKIP_TO_KEY;
  s->key = s->key_store = key_fixed;
  s->key_cap = sizeof key_fixed;
  s->input_is_file = input_is_file;
}

} // namespace

// ---- main

#ifndef ENCIPHER_NO_MAIN // the in-process fuzz target brings its own
int main() {
  kernel = find_kernel(KERNEL);
  // A test build pinned to a kernel this processor lacks: ctest skips it.
  if (kernel == nullptr)
    quit(PROGRAM_NAME ": this processor lacks the " KERNEL " kernel\n", 77);
  widen_pipe(STDIN_FILENO);
  widen_pipe(STDOUT_FILENO);
  static State s;
  struct stat st;
  // Reading a regular file never waits, so output may gather into full
  // blocks; any other input may wait, and whole lines go out before that.
  start_state(&s, fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode));
  for (;;) {
    write_front(&s, due_before_read(&s));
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
      if (s.input_is_file)
        lseek(STDIN_FILENO, static_cast<off_t>(used) - n, SEEK_CUR);
      return 0;
    }
  }
  end_input(&s);
  flush_all(&s);
  return 0;
}
#endif
