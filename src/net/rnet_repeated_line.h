#pragma once
// A failure line that may come again and again (a server that keeps refusing the same request): the first
// is told at once, the repeats only as a count, at most once a minute.

#include <cstdint>

inline constexpr uint64_t kRNetRepeatReportMs = 60000;

struct RNetRepeatedLine {
    uint64_t told_ms = 0;  // when a line was last told
    uint32_t unsaid = 0;   // occurrences since then, not told yet
    bool told = false;     // the first line was told
};

// One occurrence at now_ms: false to stay quiet; true to tell a line now, with *repeats 0 for the first
// line or the number of occurrences (this one among them) since the last line told.
inline bool rnet_repeated_line_due(RNetRepeatedLine& r, uint64_t now_ms, uint32_t* repeats) {
    if (!r.told) {
        r = {now_ms, 0, true};
        if (repeats) *repeats = 0;
        return true;
    }
    ++r.unsaid;
    if (now_ms - r.told_ms < kRNetRepeatReportMs) return false;
    if (repeats) *repeats = r.unsaid;
    r.told_ms = now_ms;
    r.unsaid = 0;
    return true;
}
