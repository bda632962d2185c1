#version 330 core
// The colour is cut to the 5 bits per channel that VRAM keeps, rounded the way the software rasteriser's
// spans and edges round it: each span truncates towards its left end's colour and each edge towards its
// top vertex's, so a colour falling to the right is rounded up and one rising is rounded down, with half
// that weight along y. Alpha carries the mask bit.
noperspective in vec4 v_col;
out vec4 frag;
void main() {
    vec3 c = v_col.rgb * (255.0 / 8.0);
    vec3 bias = 0.5 - 0.5 * sign(dFdx(c)) - 0.25 * sign(dFdy(c));
    vec3 c5 = clamp(floor(c + bias), vec3(0.0), vec3(31.0));
    frag = vec4(c5 * (8.0 / 255.0), v_col.a);
}
