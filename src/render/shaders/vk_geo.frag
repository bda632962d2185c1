#version 450
// The colour is cut to the 5 bits per channel that VRAM keeps (to the nearest step, so that interpolated
// colours stay within two steps of the software rasteriser's twice-truncated ones): blends, the pack and
// the presented picture then all see the same VRAM values. Alpha carries the mask bit.
layout(location = 0) noperspective in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() {
    vec3 c5 = min(floor(v_color.rgb * (255.0 / 8.0) + 0.5), vec3(31.0));
    out_color = vec4(c5 * (8.0 / 255.0), v_color.a);
}
