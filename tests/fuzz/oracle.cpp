/*
 * Derives expected output and the terminating key's bounds separately from one input, overwriting
 * *out.
 */
#include "fuzz/oracle.h"

#include "model.h"

void oracle(const std::string &in, std::string *out, size_t *stop_start, size_t *stop_end) {
  *out = model_output(in);
  model_terminator(in, stop_start, stop_end);
}
