#pragma once
// The line-per-field text datagrams of the LAN beacon and the two round-trip probes.

#include <cstdint>
#include <string_view>

// Line i (0-based) of a datagram, without trailing "\r" and "\n"; empty when missing.
inline std::string_view rnet_line_of(std::string_view text, int i) {
    for (int n = 0; n < i; ++n) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return {};
        text.remove_prefix(nl + 1);
    }
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// Whether the datagram has a line i at all (an empty last line does not count).
inline bool rnet_has_line(std::string_view text, int i) {
    for (int n = 0; n < i; ++n) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return false;
        text.remove_prefix(nl + 1);
    }
    return !text.empty();
}

// A stamp of decimal digits only that fits 64 bits.
inline bool rnet_parse_stamp(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != v) return false;
        v = next;
    }
    *out = v;
    return true;
}
