// Fixed-size text fields of the launcher's records: every copy truncates to the capacity minus one and
// always terminates, and a null source is the empty text.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most capacity - 1 bytes of text (null: none) and terminates; returns the bytes copied.
inline size_t safe_copy(char* buffer, size_t capacity, const char* text) {
    if (!buffer || capacity == 0) return 0;
    size_t n = 0;
    if (text) {
        while (n + 1 < capacity && text[n]) ++n;
        std::memcpy(buffer, text, n);
    }
    buffer[n] = '\0';
    return n;
}

template <size_t N>
inline size_t safe_copy(char (&buffer)[N], const char* text) {
    return safe_copy(buffer, N, text);
}

// Copies a field of another fixed-size record that the other side may have left unterminated.
template <size_t N, size_t M>
inline size_t safe_copy_field(char (&buffer)[N], const char (&field)[M]) {
    size_t n = 0;
    while (n < M && n + 1 < N && field[n]) ++n;
    std::memcpy(buffer, field, n);
    buffer[n] = '\0';
    return n;
}
