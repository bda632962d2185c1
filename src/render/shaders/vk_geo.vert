#version 450
// Untextured primitives: positions in VRAM units, colour with the mask bit in alpha.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_color;
layout(location = 0) noperspective out vec4 v_color;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
} pc;

void main() {
    gl_Position = vec4((in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0,
                       (in_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    v_color = in_color;
}
