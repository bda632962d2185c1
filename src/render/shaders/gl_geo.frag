#version 330 core
// The colour is cut to the 5 bits per channel that VRAM keeps (to the nearest step, so that interpolated
// colours stay within two steps of the software rasteriser's twice-truncated ones); alpha carries the
// mask bit.
noperspective in vec4 v_col;
out vec4 frag;
void main() {
    vec3 c5 = min(floor(v_col.rgb * (255.0 / 8.0) + 0.5), vec3(31.0));
    frag = vec4(c5 * (8.0 / 255.0), v_col.a);
}
