// Fixed-size text fields of the launcher's records: every copy truncates to the capacity minus one and
// always terminates, and a null source is the empty text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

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

// Whether a path fits a field of `capacity` bytes whole. A chosen path is never cut to fit: the cut path
// would name another file.
inline bool launcher_path_fits(const char* path, size_t capacity) { return path && std::strlen(path) < capacity; }

// The refusal of a chosen path that does not fit its field of `capacity` bytes.
inline std::string launcher_path_too_long_message(size_t length, size_t capacity) {
    return "The path is too long (" + std::to_string(length) + " characters; at most " +
           std::to_string(capacity > 0 ? capacity - 1 : 0) + ")";
}

// The model's own check of a path handed to it: one that does not fit its field is refused (true) with
// the message on stderr, and the field keeps what it had. Null and the empty path always fit.
inline bool launcher_path_refused(const char* path, size_t capacity) {
    if (!path || launcher_path_fits(path, capacity)) return false;
    std::fprintf(stderr, "[launcher] %s\n", launcher_path_too_long_message(std::strlen(path), capacity).c_str());
    return true;
}
