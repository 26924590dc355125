/* A QEMU TCG plugin that counts the guest instructions a program executes
 * and writes the total, as a 64-bit count, when the program exits.  Debian's
 * qemu-user ships neither plugins nor their header, so the few declarations
 * of QEMU's plugin API (version 1, as in QEMU 7.2) that it needs are written
 * out here.  Each translated block adds its length to the count inline, so
 * the count costs no call per block.  With blocks=FILE it also writes, for
 * each block, its guest address, its instructions and how many times it
 * ran, for bench/insn_profile.py to share out among the program's symbols.
 *   qemu-ARCH -plugin ./insn_count.so,out=FILE[,blocks=FILE] PROGRAM
 *   (the total to stderr without out=) */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t, void *);
extern void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
extern void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *, enum qemu_plugin_op, void *, uint64_t);
extern size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
extern uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *);
extern void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, qemu_plugin_udata_cb_t, void *);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t count;
static const char *out_path, *blocks_path;

/* One for each translation of a block (a block translated again gets
 * another; the script adds them up by address). */
struct block {
  uint64_t vaddr, insns, runs;
  struct block *next;
};
static struct block *blocks;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &count, qemu_plugin_tb_n_insns(tb));
  if (blocks_path) {
    struct block *b = calloc(1, sizeof *b);
    if (!b)
      return;
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->insns = qemu_plugin_tb_n_insns(tb);
    b->next = blocks;
    blocks = b;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
  }
}

static void at_exit(qemu_plugin_id_t id, void *unused) {
  (void)id;
  (void)unused;
  FILE *f = out_path ? fopen(out_path, "w") : NULL;
  fprintf(f ? f : stderr, "%" PRIu64 "\n", count);
  if (f)
    fclose(f);
  FILE *bf = blocks_path ? fopen(blocks_path, "w") : NULL;
  for (struct block *b = blocks; bf && b; b = b->next)
    if (b->runs)
      fprintf(bf, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", b->vaddr, b->insns, b->runs);
  if (bf)
    fclose(bf);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                                               char **argv) {
  (void)info;
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "out=", 4) == 0)
      out_path = argv[i] + 4;
    else if (strncmp(argv[i], "blocks=", 7) == 0)
      blocks_path = argv[i] + 7;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_exit, NULL);
  return 0;
}
