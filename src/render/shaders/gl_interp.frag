#version 330 core
// Temporal blend of two captured frames. In change-adaptive mode pixels that changed much jump at the
// half-way point instead of cross-fading, so moving edges do not ghost.
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 a = texture(u_prev, v_uv);
    vec4 b = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a.rgb - b.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = mix(a, b, alpha);
}
