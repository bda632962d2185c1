#version 450
// Packs the top-left sample of each hi-res pixel block back into a 16-bit VRAM word.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D hires;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;

layout(push_constant) uniform Push {
    layout(offset = 0) int scale;
    layout(offset = 4) int x0;
    layout(offset = 8) int y0;
} pc;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(hires, p * pc.scale, 0);
    uint r = uint(c.r * 255.0 + 0.5) >> 3;
    uint g = uint(c.g * 255.0 + 0.5) >> 3;
    uint b = uint(c.b * 255.0 + 0.5) >> 3;
    uint v = r | (g << 5) | (b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
    imageStore(raw_vram, p, uvec4(v, 0u, 0u, 0u));
}
