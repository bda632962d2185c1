/*
 * SafePiece assembles one short text in its own array, and its formatters all end in s(text, n),
 * the one place that checks the capacity. SafeText then takes the finished piece whole or refuses
 * it, flushing to an attached file first when the buffer is full. Both keep a zero after their
 * text, so a piece of n bytes needs n + 1. safe_utc_timestamp stands apart and writes to the
 * caller's array.
 */
#include "debug/safe_text.h"

#include <cstring>

namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
}  // namespace

// Once a piece has overflowed, later additions are refused too, even short ones that would fit, so
// the text never has a gap in its middle. At most 2047 characters fit.
SafePiece& SafePiece::s(const char* text, size_t n) {
    if (over_ || n_ + n >= kCapacity) {
        over_ = true;
        return *this;
    }
    std::memcpy(buf_ + n_, text, n);
    n_ += n;
    buf_[n_] = 0;
    return *this;
}

SafePiece& SafePiece::s(const char* text) { return s(text ? text : "", text ? std::strlen(text) : 0); }

SafePiece& SafePiece::c(char ch) { return s(&ch, 1); }

SafePiece& SafePiece::u(uint64_t v) {
    char digits[24];
    int n = 0;
    // The loop runs at least once so that 0 prints as "0"; the digits come out lowest first and
    // are reversed below.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    char out[24];
    for (int k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
    return s(out, static_cast<size_t>(n));
}

SafePiece& SafePiece::i(int64_t v) {
    // Negating INT64_MIN directly would overflow. Adding 1 before the negation and again after it,
    // now unsigned, gives 9223372036854775808.
    if (v < 0) return c('-').u(static_cast<uint64_t>(-(v + 1)) + 1);
    return u(static_cast<uint64_t>(v));
}

// With digits above 0 the width is fixed, at most 16. With 0, leading zeros are dropped but one
// digit always stays: 0x1F0 gives "1F0" and 0 gives "0".
SafePiece& SafePiece::hex_plain(uint64_t v, int digits, bool upper) {
    const char* set = upper ? kHexUpper : kHexLower;
    char out[16];
    int n = 0;
    if (digits > 0) {
        for (int k = digits - 1; k >= 0; --k) out[n++] = set[(v >> (4 * k)) & 15];
    } else {
        int top = 15;
        while (top > 0 && ((v >> (4 * top)) & 15) == 0) --top;
        for (int k = top; k >= 0; --k) out[n++] = set[(v >> (4 * k)) & 15];
    }
    return s(out, static_cast<size_t>(n));
}

SafePiece& SafePiece::x8(uint32_t v) { return s("0x", 2).hex_plain(v, 8, true); }
SafePiece& SafePiece::x4(uint32_t v) { return s("0x", 2).hex_plain(v, 4, true); }
SafePiece& SafePiece::xn(uint64_t v) { return s("0x", 2).hex_plain(v, 0, true); }
SafePiece& SafePiece::x16(uint64_t v) { return hex_plain(v, 16, true); }

SafePiece& SafePiece::esc(const char* text, SafeEscape rule, size_t max_bytes) {
    if (!text) return *this;
    size_t used = 0;
    // Read as unsigned so that bytes from 0x80 up are not taken for control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[2];
        size_t len = 1;
        if (*p < 0x20) {
            if (rule == SafeEscape::kDropControls) continue;
            piece[0] = rule == SafeEscape::kBlankControls ? ' ' : '_';
        } else if (*p == '"' || *p == '\\') {
            if (rule == SafeEscape::kUnderscore) {
                piece[0] = '_';
            } else {
                piece[0] = '\\';
                piece[1] = static_cast<char>(*p);
                len = 2;
            }
        } else {
            piece[0] = static_cast<char>(*p);
        }
        // Stops before a piece that would not fit, so an escape pair is never split. With
        // max_bytes 4, a"b becomes a\" and the b is left out.
        if (used + len + 1 > max_bytes) break;
        s(piece, len);
        used += len;
    }
    return *this;
}

bool SafeText::put(const char* text, size_t n) {
    if (n_ + n + 1 > cap_) {
        if (!file_ || !flush() || n + 1 > cap_) return false;
    }
    std::memcpy(buf_ + n_, text, n);
    n_ += n;
    buf_[n_] = 0;
    return true;
}

bool SafeText::put(const char* text) { return put(text, std::strlen(text)); }

// Only shortens. Text already flushed to the file cannot be taken back this way.
void SafeText::truncate(size_t n) {
    if (n < n_) {
        n_ = n;
        buf_[n_] = 0;
    }
}

void SafeText::put_hex_bytes(const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        // Each byte needs three places, two digits and the final zero, so its digits stay together
        // across a flush.
        if (n_ + 3 > cap_ && !(file_ && flush())) return;
        buf_[n_++] = kHexLower[bytes[k] >> 4];
        buf_[n_++] = kHexLower[bytes[k] & 15];
    }
    buf_[n_] = 0;
}

bool SafeText::flush() {
    if (!file_) return false;
    const bool ok = platform_raw_file_write(file_, buf_, n_);
    // Emptied even when the write failed, so later pieces find room again.
    n_ = 0;
    buf_[0] = 0;
    return ok;
}

void safe_utc_timestamp(int64_t seconds, char out[24]) {
    // Days to a civil date (proleptic Gregorian), as in the well-known era-based conversion.
    int64_t days = seconds / 86400;
    // Division rounds toward zero, so times before 1970 need a correction: -1 second becomes day
    // -1, second 86399, which is 1969-12-31T23:59:59Z.
    int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Moves day 0 to 0000-03-01. Years then begin in March and the leap day falls last: day 11016
    // becomes 730484, which gives era 4, year of era 399, day of year 365, hence 29 February and,
    // after the January/February step, year 2000.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    const int64_t fields[6] = {year, month, day, rem / 3600, rem / 60 % 60, rem % 60};
    const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    int n = 0;
    for (int f = 0; f < 6; ++f) {
        const int width = f == 0 ? 4 : 2;
        int64_t v = fields[f];
        for (int k = width - 1; k >= 0; --k) {
            out[n + k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += width;
        out[n++] = seps[f];
    }
    // The text takes 20 characters and this zero; the year field has four digits, so years 0 to
    // 9999 fit.
    out[n] = 0;
}
