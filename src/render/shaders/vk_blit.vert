#version 450
// A rectangle of VRAM units drawn as two triangles, without vertex input.
layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) int pass;
    layout(offset = 8) int mask_set;
    layout(offset = 12) int divisor;
    layout(offset = 16) ivec2 src_offset;
    layout(offset = 32) ivec4 dst;
} pc;

const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));

void main() {
    vec2 p = mix(vec2(pc.dst.xy), vec2(pc.dst.zw), kCorners[gl_VertexIndex]);
    gl_Position = vec4((p.x + pc.bias) / 512.0 - 1.0, (p.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
