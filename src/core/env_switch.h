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
