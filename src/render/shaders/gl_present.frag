#version 330 core
// PRESENT_FILTER (defined by the program's builder) 0: plain lookup; 1: sharp bilinear (texel interiors kept
// sharp, only the seams blended); 2: bicubic (Catmull-Rom from nine bilinear fetches).
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
in vec2 v_uv;
out vec4 frag;

vec2 sharp_uv(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * u_tex_size;
    vec2 tf = floor(texel);
    vec2 cd = texel - tf - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    vec2 r = (tf + f) / u_tex_size;
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(r, lo, hi);
}

vec4 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec4 r = vec4(0.0);
    r += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
    r += texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y;
    r += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
    r += texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y;
    r += texture(u_tex, vec2(t12.x, t12.y)) * w12.x * w12.y;
    r += texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y;
    r += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
    r += texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y;
    r += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
    return r;
}

void main() {
#if PRESENT_FILTER == 1
    frag = texture(u_tex, sharp_uv(v_uv));
#elif PRESENT_FILTER == 2
    frag = bicubic(v_uv);
#else
    frag = texture(u_tex, v_uv);
#endif
}
