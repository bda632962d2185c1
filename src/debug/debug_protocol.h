// What every debug command shares to read its request and build its reply: the request field readers,
// the one escaping function for text placed in a reply, word arrays, trace-range lists and the check of
// a file path a client names. Requests are not parsed as JSON: a field is the first occurrence of its
// quoted key anywhere in the line, and scripts rely on exactly that.
#pragma once

#include <cstddef>
#include <string>

#include "core/cpu_state.h"

// The string value of "key" copied into out (at most capacity - 1 characters); null when the key is
// absent. A quoted value runs to the next double quote (no escapes); a bare value runs to the next ",",
// "}", blank or the end, and a bare run of decimal digits is rewritten as "0x%llX" of its value, so a
// reader with base detection sees the same number either way.
const char* json_get_str(const char* text, const char* key, char* out, size_t capacity);

// A number of the request that does not fit the field it fills, read at its full width: the number readers
// below throw it, the command stops there, and its reply is the error "<field> out of range"
// (debug_run_command). Nothing of a number is ever cut to fit.
struct DebugFieldOutOfRange {
    std::string field;
};

// The number under "key" (decimal, "0x" hexadecimal or leading-zero octal; one opening quote skipped);
// fallback when the key is absent or holds no number. A 32-bit field: a number from -2^31 to 2^32 - 1,
// the upper half as the word a caller casts back ("0xFFFFFFFF" reads as -1).
s32 json_get_int(const char* text, const char* key, s32 fallback);

// Keys whose text the commands read as numbers. Each answers false, leaving out unchanged, when the key is
// absent. A bare decimal number arrives as its "0x" text (json_get_str), so it keeps its decimal value.
// They fill unsigned fields: a sign is out of range, and so is a number wider than the field.
// Address keys: hexadecimal with or without "0x".
bool json_get_hex(const char* text, const char* key, u32* out);
// Base-detected keys: "0x" hexadecimal, leading-zero octal, otherwise decimal.
bool json_get_based(const char* text, const char* key, u64* out);
bool json_get_based32(const char* text, const char* key, u32* out);
// A number held in text (a list item, a part of a value): base detected (base 0) or in the given base, at
// full width; throws DebugFieldOutOfRange{field} when it does not fit `max`. *end is set past the number.
u64 debug_parse_unsigned(const char* text, int base, u64 max, const char* field, const char** end = nullptr);
// Whether the quoted key occurs at all.
bool json_has_key(const char* text, const char* key);

// Size of json_escape_string's output buffer.
inline constexpr size_t kJsonEscapeCapacity = 1024;
// Copies text into out (kJsonEscapeCapacity bytes) as the inside of a JSON string: quotes and
// backslashes escaped, control characters as \u00XX. Stops before a character whose escape would not
// fit; always terminated; null gives "".
void json_escape_string(char* out, const char* text);

// Appends ["0x%08X",...] at *position, stopping the words when within 16 bytes of size.
void append_word_array(char* buffer, size_t size, size_t* position, const u32* words, int count);

struct DebugTraceRange {
    u32 lo;  // physical, inclusive
    u32 hi;  // physical, exclusive
};
// "lo,hi; lo,hi" with blanks around every item, numbers with base detection and no sign, each pair
// masked to physical addresses with lo < hi. Returns the pair count (0 for blank text), -2 when more
// pairs than capacity, -1 for any other error (a trailing ";" included).
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int capacity);

// A file a client asks a command to write must stay under the working directory: null when path is
// relative, holds no ".." and no control character; else the failure text to reply with.
const char* debug_client_path_error(const char* path);
