// Areas of VRAM as both hardware renderers treat them. Fills, transfers and copies that cross the edge of
// VRAM wrap there, as the PS1's do: the renderers work on them in pieces that cross no edge. CPU-written
// boxes wait in an upload queue that merges them, and a large transfer over a 24-bit display's picture is
// a movie frame.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu/gpu.h"

namespace vram_areas {

constexpr int kWidth = int(kGpuVramWidth);
constexpr int kHeight = int(kGpuVramHeight);

// An area by its corner and size; an inclusive box by its corners.
struct Area {
    int x, y, w, h;
};
struct Box {
    int x0, y0, x1, y1;
};
// A copy by its source and destination corners and its size.
struct Copy {
    int sx, sy, dx, dy, w, h;
};

// The area the GPU works on: the corner wrapped into VRAM, the size at most VRAM's.
inline Area wrapped(int x, int y, int w, int h) {
    return {x & (kWidth - 1), y & (kHeight - 1), std::min(w, kWidth), std::min(h, kHeight)};
}
inline Copy wrapped_copy(int sx, int sy, int dx, int dy, int w, int h) {
    return {sx & (kWidth - 1), sy & (kHeight - 1), dx & (kWidth - 1), dy & (kHeight - 1), std::min(w, kWidth),
            std::min(h, kHeight)};
}

// The pieces of a wrapped area that lie inside VRAM: the part at its corner, then what wraps past the
// right edge, past the bottom edge and past both. Returns their number (1 to 4).
inline int area_pieces(const Area& a, Box out[4]) {
    const int wa = std::min(a.w, kWidth - a.x), ha = std::min(a.h, kHeight - a.y);
    int n = 0;
    out[n++] = {a.x, a.y, a.x + wa - 1, a.y + ha - 1};
    if (a.w > wa) out[n++] = {0, a.y, a.w - wa - 1, a.y + ha - 1};
    if (a.h > ha) out[n++] = {a.x, 0, a.x + wa - 1, a.h - ha - 1};
    if (a.w > wa && a.h > ha) out[n++] = {0, 0, a.w - wa - 1, a.h - ha - 1};
    return n;
}

// Offsets along one axis (0 first, n last) at which the source at src or the destination at dst of an
// n-long copy crosses the edge of an axis `size` long; returns the number of pieces (1 to 3).
inline int copy_cuts(int src, int dst, int n, int size, int cuts[4]) {
    int k = 0;
    cuts[k++] = 0;
    const int a = size - src, b = size - dst;
    if (a > 0 && a < n) cuts[k++] = a;
    if (b > 0 && b < n && b != a) cuts[k++] = b;
    std::sort(cuts + 1, cuts + k);
    cuts[k] = n;
    return k;
}

// The pieces of a wrapped copy in which neither the source nor the destination crosses an edge of VRAM,
// row by row. Returns their number (1 to 9).
inline int copy_pieces(const Copy& c, Copy out[9]) {
    int xc[4], yc[4];
    const int nx = copy_cuts(c.sx, c.dx, c.w, kWidth, xc), ny = copy_cuts(c.sy, c.dy, c.h, kHeight, yc);
    int n = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            out[n++] = {(c.sx + xc[i]) & (kWidth - 1), (c.sy + yc[j]) & (kHeight - 1), (c.dx + xc[i]) & (kWidth - 1),
                        (c.dy + yc[j]) & (kHeight - 1), xc[i + 1] - xc[i], yc[j + 1] - yc[j]};
    return n;
}

// Folds the box (x0, y0)-(x1, y1) into one of the n queued boxes (any type with the fields x0, y0, x1 and
// y1): one that holds it, one that it holds, or one that it continues along a whole side. False when it
// must be queued as a box of its own.
template <typename QueuedBox>
bool absorb_into_queue(QueuedBox* queue, int n, int x0, int y0, int x1, int y1) {
    for (int i = 0; i < n; ++i) {
        QueuedBox& e = queue[i];
        if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return true;
        const bool holds = x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1;
        const bool beside = y0 == e.y0 && y1 == e.y1 && x0 <= e.x1 + 1 && x1 >= e.x0 - 1;
        const bool above_or_below = x0 == e.x0 && x1 == e.x1 && y0 <= e.y1 + 1 && y1 >= e.y0 - 1;
        if (holds || beside || above_or_below) {
            e.x0 = std::min(e.x0, x0);
            e.y0 = std::min(e.y0, y0);
            e.x1 = std::max(e.x1, x1);
            e.y1 = std::max(e.y1, y1);
            return true;
        }
    }
    return false;
}

// The VRAM words a 24-bit display scans out: from its corner, one and a half words a pixel (8 at the
// least) on each of its lines (1 at the least). Its corner lies in VRAM; the area may reach past the edge.
inline Area depth24_scanned(const GpuDisplayInfo& d) {
    return {int(d.display_x) & (kWidth - 1), int(d.display_y) & (kHeight - 1),
            std::max((int(d.width) * 3 + 1) / 2, 8), std::max(int(d.height), 1)};
}

// The part of an area inside VRAM, as a box, without wrapping.
inline Box clipped(const Area& a) {
    return {a.x, a.y, std::min(a.x + a.w - 1, kWidth - 1), std::min(a.y + a.h - 1, kHeight - 1)};
}

// A transfer of w x h words at (x, y) that looks like a movie frame of the 24-bit display that scans out
// `scanned`: larger than 256 in one direction, over the picture, and of its height (8 lines less to 16
// more) and three quarters of its width at the least, or of half its area.
inline bool depth24_movie_frame(const Area& scanned, int x, int y, int w, int h) {
    if (w <= 256 && h <= 256) return false;
    const int tx = x & (kWidth - 1), ty = y & (kHeight - 1);
    const Area& d = scanned;
    const bool overlaps = tx < d.x + d.w && tx + w > d.x && ty < d.y + d.h && ty + h > d.y;
    if (!overlaps) return false;
    return (h >= d.h - 8 && h <= d.h + 16 && w >= (d.w * 3) / 4) || int64_t(w) * h >= int64_t(d.w) * d.h / 2;
}

}  // namespace vram_areas
