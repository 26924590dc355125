// The model of the rules, for the fuzz target.  It is built in a unit of
// its own, outside the fuzzer's coverage instrumentation: it is the oracle,
// not the code under test, and tracing its byte loops would halve the rate.
#pragma once

#include <cstddef>
#include <string>

// What the filter must write for the whole input, and where its
// terminating key starts and ends (npos for none).
void oracle(const std::string &in, std::string *out, size_t *stop_start, size_t *stop_end);
