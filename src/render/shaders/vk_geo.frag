#version 450
// The colour is cut to the 5 bits per channel that VRAM keeps: blends, the pack and the presented picture
// then all see the same VRAM values. A Gouraud triangle takes its colour as the software rasteriser
// computes it: truncated along the edges to the row, then along the row's span; everything else is cut to
// the nearest step. Alpha carries the mask bit.
layout(location = 0) noperspective in vec4 v_color;
layout(location = 1) flat in int v_walk;
layout(location = 2) flat in ivec2 v_top;
layout(location = 3) flat in ivec2 v_mid;
layout(location = 4) flat in ivec2 v_bottom;
layout(location = 5) flat in ivec3 v_c_top;
layout(location = 6) flat in ivec3 v_c_mid;
layout(location = 7) flat in ivec3 v_c_bottom;
layout(location = 0) out vec4 out_color;

// Column of an edge from a to b on row r: a.x + ceil((r - a.y)(b.x - a.x) / (b.y - a.y)), the top-left
// rule's fixed-point walk in exact integers; a flat edge stays at a.x.
int edge_x(ivec2 a, ivec2 b, int r) {
    const int dy = b.y - a.y;
    if (dy <= 0) return a.x;
    const int p = (r - a.y) * (b.x - a.x);
    return p >= 0 ? a.x + (p + dy - 1) / dy : a.x - (-p) / dy;
}

ivec3 walked_colour() {
    const ivec2 T = v_top, M = v_mid, B = v_bottom;
    const int r = int(gl_FragCoord.y), x = int(gl_FragCoord.x);
    const bool upper = r < M.y;
    const int xl = edge_x(T, B, r);
    const int xs = upper ? edge_x(T, M, r) : edge_x(M, B, r);
    const int left = min(xl, xs), right = max(xl, xs);
    const float tl = float(r - T.y) / float(B.y - T.y);
    float ts = 0.0;
    if (upper) ts = float(r - T.y) / float(M.y - T.y);
    else if (B.y > M.y) ts = float(r - M.y) / float(B.y - M.y);
    const ivec3 s0 = upper ? v_c_top : v_c_mid, s1 = upper ? v_c_mid : v_c_bottom;
    const ivec3 cl = v_c_top + ivec3(vec3(v_c_bottom - v_c_top) * tl);
    const ivec3 cs = s0 + ivec3(vec3(s1 - s0) * ts);
    const bool long_left = xl < xs;
    const ivec3 lc = long_left ? cl : cs, rc = long_left ? cs : cl;
    const float f = right > left ? float(x - left) / float(right - left) : 0.0;
    return clamp(lc + ivec3(vec3(rc - lc) * f), ivec3(0), ivec3(31));
}

void main() {
    vec3 c5;
    if (v_walk != 0 && v_bottom.y > v_top.y) c5 = vec3(walked_colour());
    else c5 = min(floor(v_color.rgb * (255.0 / 8.0) + 0.5), vec3(31.0));
    out_color = vec4(c5 * (8.0 / 255.0), v_color.a);
}
