// Text for reports written where nothing may allocate, lock or use stdio (signal handlers, a watchdog over
// a wedged run): a builder over a caller's static buffer that takes a piece only when it fits whole, and
// number and string formatting of its own. With a file attached, a full buffer is written out instead of
// dropping the piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/user_file.h"

// How a text from outside the report is made safe inside a JSON string.
enum class SafeEscape {
    kDropControls,   // quotes and backslashes escaped, control characters left out
    kBlankControls,  // quotes and backslashes escaped, control characters become blanks
    kUnderscore,     // quotes, backslashes and control characters become "_"
};

// A short text built in place, then added to a SafeText whole. Too long a piece marks itself overflowed
// and is not added.
class SafePiece {
public:
    static constexpr size_t kCapacity = 2048;
    SafePiece& s(const char* text);
    SafePiece& s(const char* text, size_t n);
    SafePiece& c(char ch);
    SafePiece& u(uint64_t v);                  // decimal
    SafePiece& i(int64_t v);                   // decimal, signed
    SafePiece& x8(uint32_t v);                 // "0x%08X"
    SafePiece& x4(uint32_t v);                 // "0x%04X"
    SafePiece& xn(uint64_t v);                 // "0x%llX"
    SafePiece& x16(uint64_t v);                // "%016llX"
    SafePiece& hex_plain(uint64_t v, int digits, bool upper);
    // Escaped text cut so that the escaped form stays below max_bytes (with its terminating zero).
    SafePiece& esc(const char* text, SafeEscape rule, size_t max_bytes);
    SafePiece& q(const char* text) { return c('"').s(text).c('"'); }
    const char* data() const { return buf_; }
    size_t size() const { return n_; }
    bool overflowed() const { return over_; }

private:
    char buf_[kCapacity];
    size_t n_ = 0;
    bool over_ = false;
};

class SafeText {
public:
    SafeText(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) { buf_[0] = 0; }
    // Full buffers go to the file (open) instead of dropping pieces.
    void attach(PlatformRawFile* file) { file_ = file; }
    bool put(const char* text, size_t n);
    bool put(const char* text);
    bool put(const SafePiece& p) { return !p.overflowed() && put(p.data(), p.size()); }
    // Bytes of the buffer the next piece may use (its terminating zero excluded).
    size_t room() const { return cap_ - n_ - 1; }
    size_t size() const { return n_; }
    const char* data() const { return buf_; }
    void truncate(size_t n);
    // Lowercase hex of the bytes straight into the buffer, as far as it reaches.
    void put_hex_bytes(const uint8_t* bytes, size_t n);
    // Writes what the buffer holds to the attached file and empties it.
    bool flush();

private:
    char* buf_;
    size_t cap_;
    size_t n_ = 0;
    PlatformRawFile* file_ = nullptr;
};

// The seconds since the epoch as "%Y-%m-%dT%H:%M:%SZ" (UTC), without the C library's time zone code.
void safe_utc_timestamp(int64_t seconds, char out[24]);
