/*
 * Finds fields directly in the request line and builds pieces of reply text in buffers the caller
 * owns, keeping no state between calls. The field readers share one key search; the unsigned ones
 * copy the value out as text and convert it in debug_parse_unsigned, while json_get_int converts
 * in place. A missing key shows in the return value or the fallback, but a number that does not
 * fit leaves as an exception. The trace-range parser stands apart, with its own number reader and
 * negative return codes.
 */
#include "debug/debug_protocol.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kWordArrayReserve = 16;
// Keeps the low 29 bits, so the mirrors 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysicalMask = 0x1FFFFFFF;
constexpr char kPathRefused[] = "path must be relative and stay inside the working directory";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first character after the quoted key and the blanks and colons that follow it; null when absent.
const char* value_after_key(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    const size_t key_len = std::strlen(key);
    for (const char* p = std::strchr(text, '"'); p; p = std::strchr(p + 1, '"')) {
        // The closing quote must follow at once, so "id" does not match inside "idle". It is read
        // only after the whole key matched, which keeps the read within the text.
        if (std::strncmp(p + 1, key, key_len) == 0 && p[1 + key_len] == '"') {
            const char* v = p + key_len + 2;
            while (*v == ' ' || *v == '\t' || *v == ':') ++v;
            return v;
        }
    }
    return nullptr;
}

bool only_decimal_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// One unsigned number with base detection and no sign; advances *p past it.
bool parse_unsigned(const char** p, u64* value) {
    // strtoull would itself accept leading blanks and a sign, so the first character has to be a
    // digit.
    if (!std::isdigit(static_cast<unsigned char>(**p))) return false;
    char* end = nullptr;
    *value = std::strtoull(*p, &end, 0);
    if (end == *p) return false;
    *p = end;
    return true;
}

void skip_blanks(const char** p) {
    while (**p == ' ' || **p == '\t') ++*p;
}

}  // namespace

const char* json_get_str(const char* text, const char* key, char* out, size_t capacity) {
    const char* v = value_after_key(text, key);
    if (!v || !out || capacity == 0) return nullptr;
    size_t n = 0;
    if (*v == '"') {
        // One byte stays free for the terminator; a longer value is cut there.
        for (++v; *v && *v != '"' && n + 1 < capacity; ++v) out[n++] = *v;
        out[n] = 0;
        return out;
    }
    for (; *v && *v != ',' && *v != '}' && !is_blank(*v) && n + 1 < capacity; ++v) out[n++] = *v;
    out[n] = 0;
    // Only bare values get here. A bare 16 becomes "0x10" and json_get_hex reads 16, while a
    // quoted "16" stays as it is and reads as 0x16, which is 22.
    if (only_decimal_digits(out)) {
        // A number past 64 bits stays as its digits, which no reader takes for a number that fits.
        errno = 0;
        const unsigned long long number = std::strtoull(out, nullptr, 10);
        if (errno != ERANGE) std::snprintf(out, capacity, "0x%llX", number);
    }
    return out;
}

u64 debug_parse_unsigned(const char* text, int base, u64 max, const char* field, const char** end) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // strtoull takes "-1" and wraps it to the largest 64-bit value, so a sign has to be caught
    // before the conversion.
    if (*p == '-' || *p == '+') throw DebugFieldOutOfRange{field};
    char* stop = nullptr;
    // strtoull sets errno only on failure, so an old ERANGE would otherwise look like an overflow
    // of this number.
    errno = 0;
    const unsigned long long v = std::strtoull(p, &stop, base);
    if (errno == ERANGE || v > max) throw DebugFieldOutOfRange{field};
    if (end) *end = stop;
    return v;
}

bool json_get_hex(const char* text, const char* key, u32* out) {
    char value[32];
    if (!json_get_str(text, key, value, sizeof value)) return false;
    *out = static_cast<u32>(debug_parse_unsigned(value, 16, UINT32_MAX, key));
    return true;
}

bool json_get_based(const char* text, const char* key, u64* out) {
    char value[32];
    if (!json_get_str(text, key, value, sizeof value)) return false;
    *out = debug_parse_unsigned(value, 0, UINT64_MAX, key);
    return true;
}

bool json_get_based32(const char* text, const char* key, u32* out) {
    char value[32];
    if (!json_get_str(text, key, value, sizeof value)) return false;
    *out = static_cast<u32>(debug_parse_unsigned(value, 0, UINT32_MAX, key));
    return true;
}

bool json_has_key(const char* text, const char* key) { return value_after_key(text, key) != nullptr; }

s32 json_get_int(const char* text, const char* key, s32 fallback) {
    const char* v = value_after_key(text, key);
    if (!v) return fallback;
    if (*v == '"') ++v;
    // A leading "+" or a blank after the opening quote also gives the fallback.
    if (!std::isdigit(static_cast<unsigned char>(*v)) && *v != '-') return fallback;
    errno = 0;
    const long long n = std::strtoll(v, nullptr, 0);
    if (errno == ERANGE || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) throw DebugFieldOutOfRange{key};
    // The upper half as the word a caller casts back: "0xFFFFFFFF" reads as -1.
    return static_cast<s32>(static_cast<u32>(n));
}

void json_escape_string(char* out, const char* text) {
    size_t n = 0;
    out[0] = 0;
    if (!text) return;
    // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[8];
        size_t len;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(*p);
            len = 2;
        } else if (*p < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u00%02X", *p);
            len = 6;
        } else {
            piece[0] = static_cast<char>(*p);
            len = 1;
        }
        // Counts the whole escape plus the terminator, so an escape is never split.
        if (n + len + 1 > kJsonEscapeCapacity) break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = 0;
}

void append_word_array(char* buffer, size_t size, size_t* position, const u32* words, int count) {
    size_t pos = *position;
    auto put = [&](const char* s, size_t len) {
        // A piece goes in whole or not at all, with room for its terminating zero.
        if (pos + len < size) {
            std::memcpy(buffer + pos, s, len);
            pos += len;
            buffer[pos] = 0;
        }
    };
    put("[", 1);
    // A word after the first takes 13 characters with its comma, so the 16 reserved bytes still
    // hold the closing bracket and the zero after it.
    for (int i = 0; i < count && pos + kWordArrayReserve < size; ++i) {
        char word[16];
        const int len = std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", words[i]);
        put(word, static_cast<size_t>(len));
    }
    put("]", 1);
    *position = pos;
}

int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int capacity) {
    if (!text) return 0;
    const char* p = text;
    skip_blanks(&p);
    if (!*p) return 0;
    int count = 0;
    for (;;) {
        u64 lo = 0, hi = 0;
        skip_blanks(&p);
        if (!parse_unsigned(&p, &lo)) return -1;
        skip_blanks(&p);
        if (*p++ != ',') return -1;
        skip_blanks(&p);
        if (!parse_unsigned(&p, &hi)) return -1;
        const u32 plo = static_cast<u32>(lo) & kPhysicalMask, phi = static_cast<u32>(hi) & kPhysicalMask;
        // Compared after masking, so "0x00010000,0x80010000" is refused as an empty range.
        if (plo >= phi) return -1;
        // Pairs stored before an error stay in out; only a non-negative return says how many
        // count.
        if (count >= capacity) return -2;
        out[count++] = {plo, phi};
        skip_blanks(&p);
        // The list may end only after a complete pair; after a ";" the loop demands another
        // number.
        if (!*p) return count;
        if (*p++ != ';') return -1;
    }
}

const char* debug_client_path_error(const char* path) {
    // The ".." test looks at the whole text, so a plain name such as "log..txt" is refused too.
    if (!path || !*path || path[0] == '/' || std::strstr(path, "..")) return kPathRefused;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return kPathRefused;
    return nullptr;
}
