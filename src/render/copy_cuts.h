// VRAM copies that cross the edge of VRAM wrap there, as the PS1's do. The hardware renderers copy such a
// rectangle in pieces in which neither the source nor the destination crosses an edge.
#pragma once

#include <algorithm>

// Offsets along one axis (0 first, n last) at which the source at src or the destination at dst of an
// n-long copy crosses the edge of an axis `size` long; returns the number of pieces (1 to 3).
inline int vram_copy_cuts(int src, int dst, int n, int size, int cuts[4]) {
    int k = 0;
    cuts[k++] = 0;
    const int a = size - src, b = size - dst;
    if (a > 0 && a < n) cuts[k++] = a;
    if (b > 0 && b < n && b != a) cuts[k++] = b;
    std::sort(cuts + 1, cuts + k);
    cuts[k] = n;
    return k;
}
