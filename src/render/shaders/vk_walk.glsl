// The software rasteriser's walk of a triangle, shared by the geometry and textured fragment stages: the
// triangle's corners sorted by y (top, middle, bottom) in target pixels give, for the pixel's row, the
// columns of the long edge and of the short edge, the fractions along both edges and the fraction along
// the row's span, computed in the same integer and single-precision steps.
struct Walk {
    bool upper;      // the row lies above the middle corner
    bool long_left;  // the long edge (top to bottom) is the span's left end
    float tl, ts;    // fraction along the long edge and along the short edge of this half
    float f;         // fraction along the span
};

// Column of an edge from a to b on row r: a.x + ceil((r - a.y)(b.x - a.x) / (b.y - a.y)), the top-left
// rule's fixed-point walk in exact integers; a flat edge stays at a.x.
int walk_edge_x(ivec2 a, ivec2 b, int r) {
    const int dy = b.y - a.y;
    if (dy <= 0) return a.x;
    const int p = (r - a.y) * (b.x - a.x);
    return p >= 0 ? a.x + (p + dy - 1) / dy : a.x - (-p) / dy;
}

Walk walk_at(ivec2 T, ivec2 M, ivec2 B, int x, int r) {
    Walk w;
    w.upper = r < M.y;
    const int xl = walk_edge_x(T, B, r);
    const int xs = w.upper ? walk_edge_x(T, M, r) : walk_edge_x(M, B, r);
    const int left = min(xl, xs), right = max(xl, xs);
    w.long_left = xl < xs;
    w.tl = float(r - T.y) / float(B.y - T.y);
    w.ts = 0.0;
    if (w.upper) w.ts = float(r - T.y) / float(M.y - T.y);
    else if (B.y > M.y) w.ts = float(r - M.y) / float(B.y - M.y);
    w.f = right > left ? float(x - left) / float(right - left) : 0.0;
    return w;
}
