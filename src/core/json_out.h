// Bounded formatted append for the diagnostic JSON reports: the text stays terminated inside the caller's
// buffer, and `len` counts what would have been written, so a caller can tell the report was cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct JsonOut {
    char* buf;
    std::size_t size;
    std::size_t len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        char* at = len < size ? buf + len : nullptr;
        std::size_t room = len < size ? size - len : 0;
        int n = std::vsnprintf(at, room, fmt, ap);
        va_end(ap);
        if (n > 0) len += static_cast<std::size_t>(n);
    }
    std::size_t room() const { return len < size ? size - len : 0; }
};
