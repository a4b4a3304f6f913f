// How a fuzz target reports a broken invariant: one line on stderr, then a trap the fuzzer records as a crash
// with its input.
#pragma once

#include <cstdio>

[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

inline void require(bool condition, const char *what)
{
    if (!condition)
        fault(what);
}
