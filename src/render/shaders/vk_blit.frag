#version 450
// Copies source texels one to one (or one source texel per divisor x divisor block); the two passes split
// texels by their mask bit so that the stencil can follow it.
layout(set = 0, binding = 0) uniform sampler2D src;
layout(location = 0) out vec4 out_color;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) int pass;
    layout(offset = 8) int mask_set;
    layout(offset = 12) int divisor;
    layout(offset = 16) ivec2 src_offset;
    layout(offset = 32) ivec4 dst;
} pc;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_offset;
    vec4 s = texelFetch(src, p, 0);
    bool m = s.a >= 0.5;
    if (pc.pass == 1 && m) discard;
    if (pc.pass == 2 && !m) discard;
    out_color = vec4(s.rgb, (m || pc.mask_set != 0) ? 1.0 : 0.0);
}
