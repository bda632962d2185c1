#version 330 core
// The colour is cut to the 5 bits per channel that VRAM keeps. A walked Gouraud triangle takes its colour
// as the software rasteriser computes it: the row's columns on the long and the short edge in exact
// integers, the colours truncated along both edges to the row, then along the row's span, all in single
// precision. Other primitives round the way the software rasteriser's spans and edges round: each span
// truncates towards its left end's colour and each edge towards its top vertex's, so a colour falling to
// the right is rounded up and one rising is rounded down, with half that weight along y. Alpha carries
// the mask bit.
noperspective in vec4 v_col;
flat in int v_walk;
flat in ivec2 v_top;
flat in ivec2 v_mid;
flat in ivec2 v_bottom;
flat in ivec3 v_c_top;
flat in ivec3 v_c_mid;
flat in ivec3 v_c_bottom;
out vec4 frag;

// n / d rounded down, for 0 <= n < 2^23 and d > 0, without an integer division (which a software GL does
// lane by lane, for every fragment, as it runs both sides of a branch): the single-precision quotient is
// within three of the exact one, and three steps either way make it exact. A walked edge's product stays
// below 2^23: a primitive is at most 1023 x 511 pixels, times the internal scale of at most 4 each way.
int exact_div(int n, int d) {
    int q = int(float(n) / float(d));
    for (int i = 0; i < 3; ++i) q -= int(q * d > n);
    for (int i = 0; i < 3; ++i) q += int((q + 1) * d <= n);
    return q;
}

// Column of the edge from a to b on row r: a.x + ceil((r - a.y)(b.x - a.x) / (b.y - a.y)), the top-left
// rule's fixed-point walk in exact integers; a flat edge stays at a.x. The ceiling of a negative quotient
// is minus the floor of its negation: one division serves both signs (a software GL computes both arms of
// a choice).
int edge_x(ivec2 a, ivec2 b, int r) {
    int dy = b.y - a.y;
    if (dy <= 0) return a.x;
    int p = (r - a.y) * (b.x - a.x);
    int q = exact_div(p >= 0 ? p + dy - 1 : -p, dy);
    return p >= 0 ? a.x + q : a.x - q;
}

ivec3 walked_colour() {
    int x = int(gl_FragCoord.x), r = int(gl_FragCoord.y);
    bool upper = r < v_mid.y;
    // The short edge of the row: top to middle above the middle corner, middle to bottom from it on.
    ivec2 sa = upper ? v_top : v_mid, sb = upper ? v_mid : v_bottom;
    int xl = edge_x(v_top, v_bottom, r);
    int xs = edge_x(sa, sb, r);
    int left = min(xl, xs), right = max(xl, xs);
    float tl = float(r - v_top.y) / float(v_bottom.y - v_top.y);
    float ts = upper || sb.y > sa.y ? float(r - sa.y) / float(sb.y - sa.y) : 0.0;
    float f = right > left ? float(x - left) / float(right - left) : 0.0;
    ivec3 s0 = upper ? v_c_top : v_c_mid, s1 = upper ? v_c_mid : v_c_bottom;
    ivec3 cl = v_c_top + ivec3(vec3(v_c_bottom - v_c_top) * tl);
    ivec3 cs = s0 + ivec3(vec3(s1 - s0) * ts);
    ivec3 lc = xl < xs ? cl : cs, rc = xl < xs ? cs : cl;
    return clamp(lc + ivec3(vec3(rc - lc) * f), ivec3(0), ivec3(31));
}

void main() {
    // The derivatives are taken where every fragment of the quad takes them.
    vec3 c = v_col.rgb * (255.0 / 8.0);
    vec3 bias = 0.5 - 0.5 * sign(dFdx(c)) - 0.25 * sign(dFdy(c));
    vec3 c5 = clamp(floor(c + bias), vec3(0.0), vec3(31.0));
    if (v_walk != 0 && v_bottom.y > v_top.y) c5 = vec3(walked_colour());
    frag = vec4(c5 * (8.0 / 255.0), v_col.a);
}
