#version 450
// Textured primitives. Texture page, CLUT, depth and clamp rectangle travel as flat integers; u, v go
// both linearly and perspective-corrected so that the fragment stage can pick per triangle.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_clamp;
layout(location = 8) in float in_weight;

layout(location = 0) noperspective out vec2 v_uv_linear;
layout(location = 1) smooth out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_color;
layout(location = 3) flat out int v_persp;
layout(location = 4) flat out ivec2 v_page;
layout(location = 5) flat out ivec2 v_clut;
layout(location = 6) flat out int v_depth;
layout(location = 7) flat out int v_raw;
layout(location = 8) flat out ivec4 v_clamp;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int mask_set;
    layout(offset = 20) int filter_on;
    layout(offset = 32) ivec4 window;
} pc;

void main() {
    float cx = (in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0;
    float cy = (in_pos.y + pc.bias) / 256.0 - 1.0;
    float k = in_weight > 0.0 ? 1.0 / in_weight : 1.0;
    gl_Position = vec4(cx * k, cy * k, 0.0, k);
    v_uv_linear = in_uv;
    v_uv_persp = in_uv;
    // Modulation works on the top five bits of each 8-bit vertex colour, as the GPU's does.
    v_color = vec4(floor(floor(in_color.rgb * 255.0 + 0.5) / 8.0), 1.0);
    v_persp = in_weight > 0.0 ? 1 : 0;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_clamp = ivec4(floor(in_clamp + 0.5));
}
