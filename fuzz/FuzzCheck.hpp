// How a fuzz target reports a broken promise: a message and abort(), which
// libFuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kestrava::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "kestrava-fuzz: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds)
        fail(what);
}

} // namespace kestrava::fuzz
