#pragma once

// A fuzzer's own check: a failure prints what failed and aborts, which
// libFuzzer records as a finding with its input. Needs only the C library,
// so the fuzzers that load a built bundle can use it without JUCE.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                 \
    do                                                                                        \
    {                                                                                         \
        if (! (condition))                                                                    \
        {                                                                                     \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)
