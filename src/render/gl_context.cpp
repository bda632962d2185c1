// OpenGL renderer set-up: the context on the game window, the entry points, the seven programs, the
// targets and textures, the vertex layouts, the scale setting and shutdown.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/host_hooks.h"
#include "gpu/sw_renderer.h"
#include "render/gl_internal.h"
#include "render/gl_shader_sources.h"

namespace gl {

GlApi api;
GlState s_gl;

// Both conditions matter: raster_ok is set near the end of a successful init, so a context that
// exists but has no targets yet does not count as ready.
bool pipeline_ready() { return s_gl.raster_ok && s_gl.ctx; }

// Whether a match runs, asked through the machine's hooks, which the front end points at netplay.
int netplay_active() { return s_gl.netplay_active ? s_gl.netplay_active() : g_host.psx_netplay_active(); }

namespace {

constexpr const char* kMsgContextFailed = "tessaly: GL context creation failed (%s)\n";
constexpr const char* kMsgMakeCurrentFailed = "tessaly: MakeCurrent failed (%s)\n";
constexpr const char* kMsgContextCreated = "tessaly: OpenGL context created (%s)\n";
constexpr const char* kMsgPipelineFailed = "tessaly: GL pipeline init failed \u2014 falling back to software renderer\n";
constexpr const char* kMsgShaderFailed = "tessaly: GL shader compile failed: %s\n";
constexpr const char* kMsgLinkFailed = "tessaly: GL program link failed: %s\n";
constexpr const char* kMsgFboIncomplete = "tessaly: GL FBO incomplete (0x%X)\n";
constexpr const char* kMsgReadyDual =
    "tessaly: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO readback)\n";
constexpr const char* kMsgReady =
    "tessaly: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU copy/upload)\n";

// One function to look up: slot is the address of its pointer inside api. A missing required
// function fails the set-up, while a missing optional one leaves a null pointer that must be
// tested before a call.
struct EntryPoint {
    const char* name;
    void** slot;
    bool required;
};

// GL_ENTRY(UseProgram, true) yields the name "glUseProgram" and the address of api.UseProgram, so
// a member of api has to carry the GL name without its prefix.
#define GL_ENTRY(fn, req) {"gl" #fn, reinterpret_cast<void**>(&api.fn), req}
const EntryPoint kEntryPoints[] = {
    GL_ENTRY(CreateShader, true), GL_ENTRY(ShaderSource, true), GL_ENTRY(CompileShader, true),
    GL_ENTRY(GetShaderiv, true), GL_ENTRY(GetShaderInfoLog, true), GL_ENTRY(DeleteShader, true),
    GL_ENTRY(CreateProgram, true), GL_ENTRY(AttachShader, true), GL_ENTRY(LinkProgram, true),
    GL_ENTRY(GetProgramiv, true), GL_ENTRY(GetProgramInfoLog, true), GL_ENTRY(UseProgram, true),
    GL_ENTRY(GetUniformLocation, true), GL_ENTRY(Uniform1i, true), GL_ENTRY(Uniform1f, true),
    GL_ENTRY(Uniform2i, true), GL_ENTRY(Uniform4i, true), GL_ENTRY(Uniform2f, true), GL_ENTRY(Uniform4f, true),
    GL_ENTRY(BlendColor, true), GL_ENTRY(BlendFuncSeparate, true), GL_ENTRY(BlendEquationSeparate, true),
    GL_ENTRY(GenVertexArrays, true), GL_ENTRY(BindVertexArray, true), GL_ENTRY(ActiveTexture, true),
    GL_ENTRY(GenBuffers, true), GL_ENTRY(BindBuffer, true), GL_ENTRY(BufferData, true),
    GL_ENTRY(VertexAttribPointer, true), GL_ENTRY(EnableVertexAttribArray, true),
    GL_ENTRY(BindFragDataLocationIndexed, true), GL_ENTRY(GenFramebuffers, true),
    GL_ENTRY(BindFramebuffer, true), GL_ENTRY(DeleteFramebuffers, true), GL_ENTRY(FramebufferTexture2D, true),
    GL_ENTRY(CheckFramebufferStatus, true), GL_ENTRY(BlitFramebuffer, true), GL_ENTRY(GenRenderbuffers, true),
    GL_ENTRY(DeleteRenderbuffers, true), GL_ENTRY(BindRenderbuffer, true), GL_ENTRY(RenderbufferStorage, true),
    GL_ENTRY(FramebufferRenderbuffer, true),
    GL_ENTRY(GenQueries, false), GL_ENTRY(DeleteQueries, false), GL_ENTRY(BeginQuery, false),
    GL_ENTRY(EndQuery, false), GL_ENTRY(GetQueryObjectui64v, false), GL_ENTRY(GetQueryObjectiv, false),
    GL_ENTRY(QueryCounter, false),
};
#undef GL_ENTRY

// Needs a current context, because on some platforms the addresses belong to it. The table is
// cleared first so that no pointer from an earlier context survives, and the loop goes on after a
// miss, so the optional entries are still filled.
bool load_entry_points() {
    api = GlApi{};
    bool ok = true;
    for (const EntryPoint& e : kEntryPoints) {
        *e.slot = s_gl.loader ? s_gl.loader(e.name) : SDL_GL_GetProcAddress(e.name);
        if (!*e.slot && e.required) ok = false;
    }
    return ok;
}

// Returns 0 after printing the log and deleting the shader, so the caller has nothing to release
// for a failed stage. A log longer than kInfoLogBytes - 1 characters is cut.
GLuint compile_shader(GLenum stage, const char* source) {
    const GLuint sh = api.CreateShader(stage);
    if (!sh) return 0;
    api.ShaderSource(sh, 1, &source, nullptr);
    api.CompileShader(sh);
    GLint status = 0;
    api.GetShaderiv(sh, GL_COMPILE_STATUS, &status);
    if (!status) {
        char log[kInfoLogBytes] = {};
        api.GetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::printf(kMsgShaderFailed, log);
        api.DeleteShader(sh);
        return 0;
    }
    return sh;
}

}  // namespace

// Builds a program from two sources, or returns 0. The fragment stage is not compiled when the
// vertex stage failed, so at most the vertex shader is left to delete on the early return.
GLuint link_program(const char* vs_src, const char* fs_src, bool dual_source) {
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vs_src);
    const GLuint fs = vs ? compile_shader(GL_FRAGMENT_SHADER, fs_src) : 0;
    if (!vs || !fs) {
        if (vs) api.DeleteShader(vs);
        return 0;
    }
    const GLuint prog = api.CreateProgram();
    api.AttachShader(prog, vs);
    api.AttachShader(prog, fs);
    // Output locations take effect at link time, so they are bound before LinkProgram. Both
    // outputs go to colour number 0: index 0 is the colour, index 1 the second source that the
    // blend function can use as a factor.
    if (dual_source) {
        api.BindFragDataLocationIndexed(prog, 0, 0, "frag");
        api.BindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    api.LinkProgram(prog);
    // The shaders stay attached, so GL only marks them here and frees them together with the
    // program.
    api.DeleteShader(vs);
    api.DeleteShader(fs);
    GLint status = 0;
    api.GetProgramiv(prog, GL_LINK_STATUS, &status);
    if (!status) {
        char log[kInfoLogBytes] = {};
        api.GetProgramInfoLog(prog, sizeof log, nullptr, log);
        std::printf(kMsgLinkFailed, log);
        return 0;
    }
    return prog;
}

namespace {

// With a width or height of 0 only the name and its sampling state are made; storage has to be
// given before the texture can be drawn from. The texture binding of the active unit is 0
// afterwards.
GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type, GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

GLint uniform(GLuint prog, const char* name) { return api.GetUniformLocation(prog, name); }

// Records the buffer now bound to GL_ARRAY_BUFFER in the vertex array now bound, so both must be
// bound before the call. The offset is in bytes from the start of a vertex.
void attrib(GLuint index, int components, int stride, int offset) {
    api.EnableVertexAttribArray(index);
    api.VertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

// A shader source with a macro defined after its version line.
std::string with_macro(const char* source, const char* macro, int value) {
    const std::string s = source;
    // GLSL wants the version line before anything else, so the define goes in after the first line
    // break: a source "#version X\nrest" with PRESENT_FILTER 2 becomes "#version X\n#define
    // PRESENT_FILTER 2\nrest".
    const size_t line_end = s.find('\n') + 1;
    return s.substr(0, line_end) + "#define " + macro + " " + std::to_string(value) + "\n" + s.substr(line_end);
}

// The present program of one filter: its source with PRESENT_FILTER defined.
bool link_present_program(int filter) {
    // The local string outlives the link_program call, which is the last use of its characters.
    const std::string fs = with_macro(kGlPresentFrag, "PRESENT_FILTER", filter);
    PresentProgram& p = s_gl.present[filter];
    p.prog = link_program(kGlPresentVert, fs.c_str(), false);
    if (!p.prog) return false;
    p.tex = uniform(p.prog, "u_tex");
    p.uv_rect = uniform(p.prog, "u_uv_rect");
    p.tex_size = uniform(p.prog, "u_tex_size");
    p.sharp_scale = uniform(p.prog, "u_sharp_scale");
    return true;
}

bool create_present_objects() {
    // A size of 0 x 0 matches the texture made next, which has no storage yet.
    s_gl.present_w = s_gl.present_h = 0;
    s_gl.present_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    for (int filter = 0; filter < kPresentFilters; ++filter)
        if (!link_present_program(filter)) return false;
    // This is a second name for the plain filter's program, not a program of its own, so it must
    // not be deleted separately.
    s_gl.present_prog = s_gl.present[kPresentPlain].prog;
    s_gl.interp_prog = link_program(kGlPresentVert, kGlInterpFrag, false);
    if (!s_gl.interp_prog) return false;
    // A core profile refuses to draw without a vertex array bound, even when the shader makes its
    // corners from the vertex number alone; this one has no attributes.
    api.GenVertexArrays(1, &s_gl.empty_vao);
    ProgramUniforms& u = s_gl.u;
    GLuint p = s_gl.interp_prog;
    u.i_prev = uniform(p, "u_prev");
    u.i_curr = uniform(p, "u_curr");
    u.i_alpha = uniform(p, "u_alpha");
    u.i_blend_mode = uniform(p, "u_blend_mode");
    u.i_uv_rect = uniform(p, "u_uv_rect");
    for (GLuint& t : s_gl.interp_tex) t = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    return true;
}

// Each link is tried only when the one before succeeded, and a failure passes 0 down the chain, so
// a non-zero stencil_prog proves that all the others exist. Only the textured programs use the
// second colour output.
bool link_drawing_programs() {
    s_gl.geo_prog = link_program(kGlGeoVert, kGlGeoFrag, false);
    bool textured = s_gl.geo_prog != 0;
    for (int filter = 0; filter < kTexFilters && textured; ++filter) {
        s_gl.tex[filter].prog = link_program(kGlTexVert, with_macro(kGlTexFrag, "TEX_FILTER", filter).c_str(), true);
        textured = s_gl.tex[filter].prog != 0;
    }
    s_gl.blit_prog = textured ? link_program(kGlBlitVert, kGlBlitFrag, false) : 0;
    s_gl.pack_prog = s_gl.blit_prog ? link_program(kGlFullscreenVert, kGlPackFrag, false) : 0;
    s_gl.stencil_prog = s_gl.pack_prog ? link_program(kGlFullscreenVert, kGlStencilFrag, false) : 0;
    return s_gl.stencil_prog != 0;
}

}  // namespace

// Passing 0 for depth_stencil_rb makes a colour-only framebuffer. The status is taken while the
// new framebuffer is still bound, and an incomplete one is deleted and reported as 0. Framebuffer
// 0 is bound on return in both cases, so callers must bind their own target again.
GLuint make_framebuffer(GLuint color_tex, GLuint depth_stencil_rb) {
    GLuint fbo = 0;
    api.GenFramebuffers(1, &fbo);
    api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_tex, 0);
    if (depth_stencil_rb)
        api.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil_rb);
    const GLenum status = api.CheckFramebufferStatus(GL_FRAMEBUFFER);
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf(kMsgFboIncomplete, unsigned(status));
        api.DeleteFramebuffers(1, &fbo);
        return 0;
    }
    return fbo;
}

// The size must match the colour texture it is paired with. The stencil half is the part in use:
// its bit 0 follows the mask bit of each VRAM word, as flush_uploads shows.
GLuint make_depth_stencil(int w, int h) {
    GLuint rb = 0;
    api.GenRenderbuffers(1, &rb);
    api.BindRenderbuffer(GL_RENDERBUFFER, rb);
    api.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    api.BindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

GLuint make_color_texture(int w, int h) { return make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST); }

// glClear obeys the scissor box and the write masks. The stencil mask is therefore opened to all
// eight bits here, while the scissor is left to the caller: depth24_policy_check clears just its
// band this way, and clear_hires_target turns the scissor off to clear everything. The colour mask
// must already be open.
void clear_bound_target() {
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

namespace {

// Allocates everything whose size depends on VRAM or the scale, so s_gl.scale must be final before
// the call. On failure the objects made so far are left for destroy_context.
bool create_targets() {
    const int S = s_gl.scale;
    try {
        // Four bytes for each VRAM word cover the largest use, the RGBA conversion of a full
        // upload. The read-back shares the buffer and needs only two bytes a word. Running out of
        // memory becomes an ordinary failure, so init can report it and return 0.
        s_gl.conv.assign(size_t(kVramW) * kVramH * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    s_gl.hr_tex = make_color_texture(kVramW * S, kVramH * S);
    s_gl.scratch_tex = make_color_texture(kVramW * S, kVramH * S);
    s_gl.up_tex = make_color_texture(kVramW, kVramH);
    // Holds the raw 16-bit words as integers, so no bit is lost to scaling to 0..1. Integer
    // textures cannot be filtered, which makes nearest sampling a requirement here.
    s_gl.raw_tex = make_texture(GL_R16UI, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
    const uint32_t zero_rgba = 0;
    const uint16_t zero_word = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
    glBindTexture(GL_TEXTURE_2D, s_gl.raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    s_gl.hr_rb = make_depth_stencil(kVramW * S, kVramH * S);
    // Only the hi-res target gets a stencil buffer. From here each framebuffer is made only if the
    // previous one was complete, so testing up_fbo at the end covers all four.
    s_gl.hr_fbo = make_framebuffer(s_gl.hr_tex, s_gl.hr_rb);
    s_gl.raw_fbo = s_gl.hr_fbo ? make_framebuffer(s_gl.raw_tex, 0) : 0;
    s_gl.scratch_fbo = s_gl.raw_fbo ? make_framebuffer(s_gl.scratch_tex, 0) : 0;
    s_gl.up_fbo = s_gl.scratch_fbo ? make_framebuffer(s_gl.up_tex, 0) : 0;  // read side of the upload blit
    return s_gl.up_fbo != 0;
}

// Fetches every location once after linking and then stores the values that depend only on the
// scale. A name that the linker dropped gives -1, which the Uniform calls ignore, so no location
// is checked.
void lookup_drawing_uniforms() {
    ProgramUniforms& u = s_gl.u;
    GLuint p = s_gl.geo_prog;
    u.g_shift = uniform(p, "u_shift");
    u.g_xoff = uniform(p, "u_xoff");
    u.g_xhalf = uniform(p, "u_xhalf");
    u.g_xscale = uniform(p, "u_xscale");
    u.g_xcenter = uniform(p, "u_xcenter");
    u.g_scale = uniform(p, "u_scale");
    for (TexProgram& t : s_gl.tex) {
        t.vram = uniform(t.prog, "u_vram");
        t.semipass = uniform(t.prog, "u_semipass");
        t.semimode = uniform(t.prog, "u_semimode");
        t.twin = uniform(t.prog, "u_twin");
        t.maskset = uniform(t.prog, "u_maskset");
        t.shift = uniform(t.prog, "u_shift");
        t.xoff = uniform(t.prog, "u_xoff");
        t.xhalf = uniform(t.prog, "u_xhalf");
        t.xscale = uniform(t.prog, "u_xscale");
        t.xcenter = uniform(t.prog, "u_xcenter");
        t.scale = uniform(t.prog, "u_scale");
    }
    p = s_gl.blit_prog;
    u.b_src = uniform(p, "u_src");
    u.b_stp_pass = uniform(p, "u_stp_pass");
    u.b_maskset = uniform(p, "u_maskset");
    u.b_src_div = uniform(p, "u_src_div");
    u.b_src_off = uniform(p, "u_src_off");
    u.b_shift = uniform(p, "u_shift");
    u.k_hr = uniform(s_gl.pack_prog, "u_hr");
    u.k_scale = uniform(s_gl.pack_prog, "u_scale");
    u.s_src = uniform(s_gl.stencil_prog, "u_src");

    // Pixel centres sample 1/64 native pixel past the PS1's integer grid at every scale.
    const float shift = 0.5f / float(s_gl.scale) - 0.015625f;
    // The drawing programs' plain x transform, sample shift and scale.
    auto place = [shift](GLuint prog, GLint xscale, GLint xcenter, GLint sample_shift, GLint xoff, GLint xhalf,
                         GLint scale) {
        // Uniform calls act on the program in use, so this has to come before them.
        api.UseProgram(prog);
        api.Uniform1f(xscale, 1.0f);
        api.Uniform1f(xcenter, 0.0f);
        // At scale 1 the shift is 0.5 - 0.015625 = 0.484375 native pixels; at scale 4 it is 0.125
        // - 0.015625 = 0.109375. It depends on the scale, so a new scale needs it set again in the
        // geometry, textured and blit programs.
        api.Uniform1f(sample_shift, shift);
        api.Uniform1f(xoff, 0.0f);
        api.Uniform1f(xhalf, 512.0f);
        api.Uniform1i(scale, s_gl.scale);
    };
    place(s_gl.geo_prog, u.g_xscale, u.g_xcenter, u.g_shift, u.g_xoff, u.g_xhalf, u.g_scale);
    for (const TexProgram& t : s_gl.tex) {
        place(t.prog, t.xscale, t.xcenter, t.shift, t.xoff, t.xhalf, t.scale);
        // Samplers hold a texture unit number, not a texture name. Unit 0 matches the GL_TEXTURE0
        // that the drawing code activates before it binds a source.
        api.Uniform1i(t.vram, 0);
    }
    api.UseProgram(s_gl.blit_prog);
    api.Uniform1f(u.b_shift, shift);
    api.Uniform1i(u.b_src, 0);
    api.UseProgram(s_gl.pack_prog);
    api.Uniform1i(u.k_hr, 0);
    api.UseProgram(s_gl.stencil_prog);
    api.Uniform1i(u.s_src, 0);
    api.UseProgram(0);
}

// Vertex arrays: flat (60-byte vertices), textured (176 bytes), blit (8 bytes) and the empty one of the
// full-screen triangles.
void create_vertex_arrays() {
    api.GenVertexArrays(1, &s_gl.geo_vao);
    api.GenBuffers(1, &s_gl.geo_vbo);
    api.BindVertexArray(s_gl.geo_vao);
    // The buffer is bound before the attrib calls because each of them captures it; binding it
    // later would not change the vertex array.
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
    // The offsets repeat the layout of FlatVertex by hand: 2, 4, 4, 2 and 3 floats start at bytes
    // 8 x 0, 8, 24, 40 and 48 and end at 60. A change to the struct must be made here and in the
    // shader inputs too.
    attrib(0, 2, sizeof(FlatVertex), 0);
    attrib(1, 4, sizeof(FlatVertex), 8);
    attrib(2, 4, sizeof(FlatVertex), 24);  // top and middle corner of a walked triangle
    attrib(3, 2, sizeof(FlatVertex), 40);  // its bottom corner
    attrib(4, 3, sizeof(FlatVertex), 48);  // the corners' 15-bit colours

    api.GenVertexArrays(1, &s_gl.tex_vao);
    api.GenBuffers(1, &s_gl.tex_vbo);
    api.BindVertexArray(s_gl.tex_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.tex_vbo);
    constexpr int kStride = sizeof(TexVertex);
    attrib(0, 2, kStride, 0);   // position
    attrib(1, 2, kStride, 8);   // u, v
    attrib(2, 4, kStride, 16);  // colour
    attrib(3, 2, kStride, 32);  // texture page base
    attrib(4, 2, kStride, 40);  // CLUT base
    attrib(5, 1, kStride, 48);  // colour depth
    attrib(6, 1, kStride, 52);  // raw flag
    attrib(7, 4, kStride, 56);  // sampling limits
    attrib(8, 1, kStride, 72);  // semi-transparency
    attrib(9, 1, kStride, 76);  // perspective weight
    // Six groups of four floats start at bytes 80, 96 and so on to 160, and end at 176, the size
    // of the vertex. They take locations 10 to 15, which uses up the 16 attributes that GL
    // guarantees.
    for (GLuint i = 0; i < 6; ++i) attrib(10 + i, 4, kStride, 80 + 16 * int(i));  // a walked triangle's corners

    api.GenVertexArrays(1, &s_gl.blit_vao);
    api.GenBuffers(1, &s_gl.blit_vbo);
    api.BindVertexArray(s_gl.blit_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
    // Matches blit_quad, which sends six corners of two floats each, 8 bytes apart, in native VRAM
    // pixels.
    attrib(0, 2, 8, 0);
    api.BindVertexArray(0);
    api.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// New texture and renderbuffer storage has undefined contents, so colour and stencil both start
// from zero here. The scissor is disabled because it would limit the clear.
void clear_hires_target() {
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glViewport(0, 0, kVramW * s_gl.scale, kVramH * s_gl.scale);
    glDisable(GL_SCISSOR_TEST);
    clear_bound_target();
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A negative interval asks for adaptive sync, which a driver may refuse. In that case plain sync
// is set and 1 is stored, so the stored value tells what was asked for last. A refused interval of
// 0 or more stays stored as it was.
void apply_swap_interval() {
    if (SDL_GL_SetSwapInterval(s_gl.swap_interval) != 0 && s_gl.swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_gl.swap_interval = 1;
    }
}

// Resets names without any GL delete call, because the objects go with the context that owned
// them. It belongs after the context's deletion. The scale, swap interval, loader and VRAM pointer
// are not touched, so a later init can use them again.
void forget_objects() {
    GlState& s = s_gl;
    s.present_prog = s.interp_prog = s.geo_prog = s.blit_prog = s.pack_prog = s.stencil_prog = 0;
    for (TexProgram& t : s.tex) t = TexProgram{};
    for (PresentProgram& p : s.present) p = PresentProgram{};
    s.hr_tex = s.hr_rb = s.hr_fbo = s.raw_tex = s.raw_fbo = s.up_tex = s.up_fbo = s.scratch_tex = s.scratch_fbo = 0;
    s.present_tex = 0;
    s.present_w = s.present_h = 0;
    for (GLuint& t : s.interp_tex) t = 0;
    // These names and the sizes that follow must go too: a stale non-zero name could match an
    // unrelated object in the next context.
    s.hold_tex = s.hold_fbo = 0;
    s.held_src_tex = s.held_read_fbo = 0;
    s.held_src_w = s.held_src_h = 0;
    s.drawn = s.held = HeldPicture{};
    s.hold_kind = 0;
    s.hold_w = s.hold_h = 0;
    s.interp_valid = 0;
    s.interp_w = s.interp_h = 0;
    s.interp_source_path = -1;
    s.bezel_w = s.bezel_h = 0;
    s.osd_tex = 0;
    s.osd_w = s.osd_h = 0;
    s.bezel_tex = 0;
    s.geo_vao = s.geo_vbo = s.tex_vao = s.tex_vbo = s.blit_vao = s.blit_vbo = s.empty_vao = 0;
    for (WideSlot& w : s.wide) w = WideSlot{};
    s.wide_cur = 0;
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back.
    s.conv.clear();
    s.conv.shrink_to_fit();
}

// Can be called with no context, and then only resets the state. The context is released from the
// window before it is deleted, and clearing raster_ok makes pipeline_ready false, so later
// back-end calls that test it do nothing on the GPU.
void destroy_context() {
    if (s_gl.ctx) {
        SDL_GL_MakeCurrent(s_gl.win, nullptr);
        SDL_GL_DeleteContext(s_gl.ctx);
    }
    s_gl.ctx = nullptr;
    s_gl.raster_ok = 0;
    forget_objects();
}

}  // namespace

}  // namespace gl

using namespace gl;

// Returns 1 with the pipeline ready, or 0 with no context left behind. A second call first shuts
// the old pipeline down, which can still save GPU drawing to the CPU copy.
int gl_renderer_init_context(SDL_Window* window) {
    if (s_gl.ctx) gl_renderer_shutdown();
    s_gl.present_w = s_gl.present_h = 0;
    s_gl.win = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_gl.ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!s_gl.ctx) {
        std::printf(kMsgContextFailed, window ? SDL_GetError() : "no window");
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, s_gl.ctx) != 0) {
        std::printf(kMsgMakeCurrentFailed, SDL_GetError());
        SDL_GL_DeleteContext(s_gl.ctx);
        s_gl.ctx = nullptr;
        return 0;
    }
    apply_swap_interval();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* version = glGetString(GL_VERSION);
    std::printf(kMsgContextCreated, version ? reinterpret_cast<const char*>(version) : "?");

    // The entry points come first because program and framebuffer creation calls through api,
    // whose pointers are null until then.
    bool ok = load_entry_points() && create_present_objects();
    if (ok) {
        // The requested scale becomes the working one before any target is sized by it, so
        // targets, viewport and sample shift agree.
        s_gl.scale = s_gl.req_scale;
        ok = link_drawing_programs() && create_targets();
    }
    if (!ok) {
        std::printf("%s", kMsgPipelineFailed);
        std::fflush(stdout);
        destroy_context();
        return 0;
    }
    lookup_drawing_uniforms();
    create_vertex_arrays();
    clear_hires_target();

    // Empties the upload queue and the pending pack rectangle, so it has to run before the whole
    // of VRAM is queued below.
    reset_coherence();
    // Nothing has been drawn on the GPU yet, so the CPU copy is the valid one. A flag left set
    // would let gl_renderer_sync_cpu read the freshly cleared textures back over it.
    s_gl.gpu_dirty = 0;
    s_gl.stencil_valid = 1;
    s_gl.last_present_path = -1;
    s_gl.wide_w = s_gl.wide_off = 0;
    s_gl.wide_cur = 0;
    s_gl.wide_cur_base = 0;
    for (WideSlot& w : s_gl.wide) w = WideSlot{};
    mark_all_tiles();
    s_gl.raster_ok = 1;
    // Only queues the rectangle; the next flush_uploads copies the CPU words to the raw and hi-res
    // textures and sets the stencil from their mask bits.
    queue_upload_rect(0, 0, kVramW - 1, kVramH - 1);
    // Both messages take exactly one integer, the scale, and must go on doing so because they
    // share this argument list.
    std::printf(s_gl.cpu_auth_dual ? kMsgReadyDual : kMsgReady, s_gl.scale);
    std::fflush(stdout);
    return 1;
}

// The order matters: the read-back needs the live context, so it precedes destroy_context. When
// the CPU copy has authority or a match runs, gl_renderer_sync_cpu just clears the flag and reads
// nothing.
void gl_renderer_shutdown() {
    if (s_gl.ctx && s_gl.raster_ok && s_gl.gpu_dirty) gl_renderer_sync_cpu();
    destroy_context();
    drop_pending_drawing();
    // Rectangles still queued are dropped without loss, since their words are already in the CPU
    // copy and the next init queues all of VRAM.
    s_gl.up_n = 0;
    s_gl.pack_valid = false;
    s_gl.depth24_skip_up = 0;
    s_gl.d24_band_valid = false;
}

// May be called before a context exists: the value is stored and gl_renderer_init_context applies
// it.
void gl_renderer_set_swap_interval(int interval) {
    s_gl.swap_interval = interval;
    if (s_gl.ctx) apply_swap_interval();
}

// Has to be set before gl_renderer_init_context, which is when the entry points are looked up.
// Null goes back to SDL's own lookup.
void gl_renderer_set_proc_loader(GlProcLoader loader) { s_gl.loader = loader; }
// Null goes back to asking the machine's hook.
void gl_renderer_set_netplay_query(int (*active)()) { s_gl.netplay_active = active; }

// ---- Back-end operations of set-up ----

void glb_init(uint16_t* vram) {
    // The pointer is kept, not copied, and the software renderer works on the same words, so the
    // memory must stay valid while either renderer is in use.
    s_gl.vram = vram;
    sw_renderer_init(vram);
    reset_draw_state();
}

void glb_set_scale(int scale) {
    // Stores a request, raised to 1 or cut to kMaxScale when out of range; existing targets are
    // not resized here.
    s_gl.req_scale = std::clamp(scale, 1, kMaxScale);
    // Under this renderer the software renderer keeps only native VRAM.
    sw_renderer_set_scale(1);
}

// Gives the working scale, which can differ from the request: with a pipeline running at 2, it
// still returns 2 right after glb_set_scale(4).
int glb_scale() { return s_gl.scale; }

void glb_set_texture_filter(int on) {
    // Any non-zero value is stored as 1, while the software renderer is handed the value as it
    // came.
    s_gl.tex_filter = on ? 1 : 0;
    sw_set_texture_filter(on);
}

int glb_texture_filter() { return s_gl.tex_filter; }
