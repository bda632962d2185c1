// Tuning and diagnostic switches read from the environment once, on first use. Each switch is cached in
// an int that starts at -1 (not read yet) and then holds 0 or 1.
#pragma once

#include <cstdlib>

// On unless the variable is set and its first character is '0'.
inline bool psx_env_on_unless_0(const char* name, int& cache) {
    if (cache < 0) {
        const char* v = std::getenv(name);
        cache = (v && v[0] == '0') ? 0 : 1;
    }
    return cache != 0;
}

// Off unless the variable is set and its first character is '1'.
inline bool psx_env_off_unless_1(const char* name, int& cache) {
    if (cache < 0) {
        const char* v = std::getenv(name);
        cache = (v && v[0] == '1') ? 1 : 0;
    }
    return cache != 0;
}

// Set to any value (even empty) counts as on.
inline bool psx_env_present(const char* name, int& cache) {
    if (cache < 0) cache = std::getenv(name) ? 1 : 0;
    return cache != 0;
}

// Integer value of the variable, or fallback when unset or not a number.
inline long psx_env_long(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 0);
    return (end && *end == '\0') ? n : fallback;
}

// The value of a switch that has a preferred name and an older one: the preferred name when it is set and
// non-empty, else the older name's value (null when neither is set).
inline const char* psx_env_pair(const char* preferred, const char* fallback) {
    const char* v = std::getenv(preferred);
    if (v && *v) return v;
    return fallback ? std::getenv(fallback) : nullptr;
}

// A decimal number (no octal or hex prefixes: "010" is ten) of a switch pair, or fallback when it is unset,
// empty or not a whole number.
inline long psx_env_pair_decimal(const char* preferred, const char* fallback, long dflt) {
    const char* v = psx_env_pair(preferred, fallback);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end && *end == '\0') ? n : dflt;
}
