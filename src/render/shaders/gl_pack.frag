#version 330 core
// Hi-res target to raw 16-bit VRAM words: each word takes the top-left sample of its scale x scale block.
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    o_pix = q.r | (q.g << 5u) | (q.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
