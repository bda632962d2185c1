// Internal state of the OpenGL renderer, shared by its gl_*.cpp files only: the entry points loaded at
// set-up, the GL objects, the two copies of VRAM and their coherence bookkeeping, the drawing state and
// batches, the present tile map and the diagnostic rings.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/frame_schedule.h"
#include "render/gl_backend_ops.h"
#include "render/gl_renderer.h"

namespace gl {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kMaxScale = 4;
constexpr int kUploadSlots = 16;
constexpr int kBatchVertices = 8190;   // 2730 triangles
constexpr int kBatchFlushAbove = 8187;  // one more triangle would not fit
constexpr int kWideSlots = 4;
constexpr int kPresentRingSize = 4096;
constexpr int kCoherenceRingSize = 65536;
constexpr int kTileRows = 32;  // 16 x 16 pixel tiles, 64 per row (one u64)
constexpr int kForcedPresents = 8;
constexpr int kInfoLogBytes = 1024;

// The entry points beyond OpenGL 1.1, looked up through SDL at set-up.
struct GlApi {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM1FPROC Uniform1f;
    PFNGLUNIFORM2IPROC Uniform2i;
    PFNGLUNIFORM4IPROC Uniform4i;
    PFNGLUNIFORM2FPROC Uniform2f;
    PFNGLUNIFORM4FPROC Uniform4f;
    PFNGLBLENDCOLORPROC BlendColor;
    PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate;
    PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
    PFNGLBINDFRAGDATALOCATIONINDEXEDPROC BindFragDataLocationIndexed;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
    // Looked up, never required (timer queries).
    PFNGLGENQUERIESPROC GenQueries;
    PFNGLDELETEQUERIESPROC DeleteQueries;
    PFNGLBEGINQUERYPROC BeginQuery;
    PFNGLENDQUERYPROC EndQuery;
    PFNGLGETQUERYOBJECTUI64VPROC GetQueryObjectui64v;
    PFNGLGETQUERYOBJECTIVPROC GetQueryObjectiv;
    PFNGLQUERYCOUNTERPROC QueryCounter;
};
extern GlApi api;

// Inclusive rectangle of VRAM pixels.
struct Rect {
    int32_t x0, y0, x1, y1;
    bool operator==(const Rect&) const = default;
};

// Vertex of the flat program (60 bytes): native VRAM position, colour with the mask bit in alpha. A Gouraud
// triangle at integer positions adds 2 to alpha and carries its corners sorted by y (stable, as the software
// rasteriser sorts them) with their 15-bit colours, for the fragment stage's walk.
struct FlatVertex {
    float x, y, r, g, b, a;
    float top_x, top_y, mid_x, mid_y;
    float bottom_x, bottom_y;
    float c_top, c_mid, c_bottom;
};
static_assert(sizeof(FlatVertex) == 60);
inline constexpr float kFlatWalk = 2.0f;  // added to alpha

// Vertex of the textured program (176 bytes); see the attribute table in gl_context.cpp. Alpha is 1, or 2
// for a triangle at integer positions, whose vertices then also carry its corners sorted by y (stable, as
// the software rasteriser sorts them) with their coordinates as given, 5-bit colours and perspective
// weights, for the fragment stage's walk.
struct TexVertex {
    float x, y, u, v;
    float r, g, b, a;
    float page_x, page_y, clut_x, clut_y;
    float depth, raw;
    float lim[4];  // u min, v min, u max, v max
    float semi;    // 0 opaque, else PS1 blend mode + 1
    float q;       // perspective weight, 0 = affine
    float top_x, top_y, mid_x, mid_y;
    float bottom_x, bottom_y, top_b, top_q;
    float top_u, top_v, top_r, top_g;
    float mid_u, mid_v, mid_r, mid_g;
    float bottom_u, bottom_v, bottom_r, bottom_g;
    float mid_b, mid_q, bottom_b, bottom_q;
};
static_assert(sizeof(TexVertex) == 176);
inline constexpr float kTexWalk = 2.0f;  // alpha of a walked triangle's vertices

struct TexWindow {
    int mask_x, mask_y, off_x, off_y;
    bool operator==(const TexWindow&) const = default;
};

// The VRAM pixels a batch may write: the union of its primitives' boxes clipped to the drawing area
// (empty while x1 < x0).
struct WriteBox {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
    void add(const WriteBox& b) {
        if (b.empty()) return;
        if (empty()) {
            *this = b;
            return;
        }
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
};

// An ended batch or a fill whose drawing is put off until something looks at the hi-res target, so that
// a fill which overwrites all of it first can drop it undrawn. The mask check of every pending batch is
// the current one: changing it draws what is pending first.
struct PendingDraw {
    enum Kind { kFlat, kTextured, kFill } kind = kFlat;
    size_t first = 0, count = 0;  // a batch's vertices in the pending vertex list of its kind
    int semi = -1, mask = 0, filter = 0, gate = 0;
    TexWindow twin{};
    WriteBox area{};     // the drawing area a batch was submitted under
    uint16_t color = 0;  // of a fill
    WriteBox box{};      // a fill's box is the part it fills
};

// The picture filters of the present program. Each has a program of its own, built from one source: a
// software OpenGL runs every branch of a shader for every pixel, so one program choosing its filter at run
// time paid the bicubic filter's nine fetches for every plain picture.
enum PresentFilter { kPresentPlain, kPresentSharp, kPresentBicubic, kPresentFilters };
struct PresentProgram {
    GLuint prog = 0;
    GLint tex = -1, uv_rect = -1, tex_size = -1, sharp_scale = -1;
};

// The textured program of each texture filter, built from one source: one program choosing its filter at
// run time made every nearest fragment pay the bilinear filter's four texels on a software OpenGL.
enum TexFilter { kTexNearest, kTexBilinear, kTexFilters };
struct TexProgram {
    GLuint prog = 0;
    GLint vram = -1, semipass = -1, semimode = -1, twin = -1, maskset = -1, shift = -1, xoff = -1, xhalf = -1,
          xscale = -1, xcenter = -1, scale = -1;
};

struct ProgramUniforms {
    // temporal blend
    GLint i_prev, i_curr, i_alpha, i_blend_mode, i_uv_rect;
    // flat
    GLint g_shift, g_xoff, g_xhalf, g_xscale, g_xcenter, g_scale;
    // blit
    GLint b_src, b_stp_pass, b_maskset, b_src_div, b_src_off, b_shift;
    // pack
    GLint k_hr, k_scale;
    // stencil
    GLint s_src;
};

struct WideSlot {
    GLuint fbo = 0, tex = 0, rb = 0;
    int base = -1;
};

// What a present drew into the window under the overlays. The held frame is drawn from it only when it is
// asked for, from a copy of the texels the picture sampled, instead of copying the whole window at every
// present: the same draw into a texture of the window's size gives the window's picture.
struct HeldPicture {
    int pending = 0;              // the hold texture is still to be drawn from this record
    int window_w = 0, window_h = 0;
    int bezel = 0;                // the bezel filled the window first
    int has_source = 0;           // 0: the window was only cleared
    int tex_w = 0, tex_h = 0;     // the source texture's size in texels
    int box[4] = {};              // the picture's window rectangle, top-left based
    float uv[4] = {};
    int linear = 0, filter = kPresentPlain;
    float tex_size[2] = {}, sharp_scale[2] = {};
};

struct GlState {
    // ---- Context and window ----
    SDL_Window* win = nullptr;
    SDL_GLContext ctx = nullptr;
    int raster_ok = 0;
    int req_scale = 1;
    int scale = 1;
    int swap_interval = 1;
    uint16_t* vram = nullptr;
    std::vector<uint8_t> conv;  // 2 MiB conversion buffer, allocated while set up
    GlProcLoader loader = nullptr;
    int (*netplay_active)() = nullptr;

    // ---- Programs, targets and buffers ----
    GLuint present_prog = 0, interp_prog = 0, geo_prog = 0, blit_prog = 0, pack_prog = 0, stencil_prog = 0;
    TexProgram tex[kTexFilters] = {};
    PresentProgram present[kPresentFilters] = {};  // present_prog is the plain filter's
    int present_filter = kPresentPlain;            // the filter the last picture was drawn with
    ProgramUniforms u{};
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0;
    GLuint raw_tex = 0, raw_fbo = 0;
    GLuint up_tex = 0, up_fbo = 0;
    GLuint scratch_tex = 0, scratch_fbo = 0;
    GLuint present_tex = 0;
    int present_w = 0, present_h = 0;
    GLuint interp_tex[3] = {};
    GLuint hold_tex = 0, hold_fbo = 0;
    GLuint held_src_tex = 0, held_read_fbo = 0;  // the copy of the held picture's source texels
    int held_src_w = 0, held_src_h = 0;
    GLuint osd_tex = 0;
    int osd_w = 0, osd_h = 0;
    GLuint bezel_tex = 0;
    GLuint geo_vao = 0, geo_vbo = 0, tex_vao = 0, tex_vbo = 0, blit_vao = 0, blit_vbo = 0, empty_vao = 0;

    // ---- VRAM authority ----
    int cpu_auth_dual = 0;
    int gpu_dirty = 0;
    Rect pack{};
    bool pack_valid = false;
    Rect up[kUploadSlots]{};
    int up_n = 0;
    int depth24_skip_up = 0;
    Rect d24_band{};
    bool d24_band_valid = false;
    uint64_t rt_up_diag[6] = {};
    int perf_diag = -1;  // PSX_RUNTIME_PERF_DIAG, read once

    // ---- Drawing state ----
    int area_x1 = 0, area_y1 = 0, area_x2 = kVramW - 1, area_y2 = kVramH - 1;
    int semi_en = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    TexWindow twin{};
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int tex_filter = 0;
    int pc_valid = 0;
    float pc_x[3] = {}, pc_y[3] = {};
    int pq_valid = 0;
    float pq[3] = {};
    int stencil_valid = 1;

    // ---- Batches ----
    std::vector<FlatVertex> fb;
    int fb_semi = -1, fb_mask = 0;
    WriteBox fb_box{};
    std::vector<TexVertex> tb;
    int tb_semi = -1, tb_mask = 0, tb_filter = 0, tb_gate = 0;
    TexWindow tb_twin{};
    WriteBox tb_box{};
    // Ended batches and fills not drawn yet, in order, and the vertices of the batches among them.
    std::vector<PendingDraw> pending;
    std::vector<FlatVertex> pending_flat;
    std::vector<TexVertex> pending_tex;

    // ---- Counters ----
    uint64_t scene_prims = 0, scene_prims_tex = 0;
    uint64_t batch_total = 0;
    uint64_t batch_reason[7] = {};
    uint64_t draw_calls = 0;

    // ---- Present bookkeeping ----
    uint64_t present_dirty[kTileRows] = {};
    int force_present_remaining = 0;
    int last_present_path = -1;
    int last_dx = 0, last_dy = 0, last_dw = 0, last_dh = 0;
    int last_window_w = 0, last_window_h = 0;  // the window the last present filled
    uint64_t probe_skip = 0, probe_swap = 0, probe_dirty_marks = 0;

    // ---- Widescreen targets ----
    WideSlot wide[kWideSlots];
    int wide_w = 0, wide_off = 0;
    GLuint wide_cur = 0;
    int wide_cur_base = 0;
    int wide_suppress = 0;  // the flat batch's flush draws no duplicate
    int wide_fast = 1;      // geometry inside the 4:3 area is not duplicated; the centre blit brings it over
    int ws_ablate = 0;      // diagnostic ablation mode 0..3
    int bdg_applied = 0, bdg_prims = 0;  // this frame's stretched duplicates and gated primitives
    uint64_t wide_duplicates = 0;        // duplicate draws since start

    // ---- Presentation ----
    int aspect_num = 4, aspect_den = 3;
    int fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
    int hold_kind = 0;   // 0 none, 1 window capture (rows bottom-up), 2 capture of a target (VRAM row order)
    int hold_w = 0, hold_h = 0, hold_force_4_3 = 0, hold_linear = 0;
    HeldPicture drawn{};  // the picture of the present under way
    HeldPicture held{};   // the picture of the last present, for a window capture not yet made
    int bezel_w = 0, bezel_h = 0;
    GlOverlaySource menu_source = nullptr;
    int capture_on = 0;  // keep what each swap shows, for the script's picture
    std::vector<uint32_t> capture;
    int capture_w = 0, capture_h = 0;

    // ---- Temporal blending ----
    int interp_enabled = 0, interp_suspended = 0, interp_blend_mode = 0, interp_diag = 0;
    double interp_host_hz = 0, interp_target_hz = 0, interp_source_hz = 0;
    FrameInterpolationSchedule interp_schedule{};
    int interp_valid = 0, interp_cur = 0, interp_prev = 0;
    int interp_w = 0, interp_h = 0, interp_linear = 0, interp_force_4_3 = 0, interp_source_path = -1;
    uint64_t interp_captures = 0, interp_swaps = 0;
    bool cadence_base_set = false;
    uint64_t cadence_base_ticks = 0, cadence_base_swaps = 0, cadence_base_captures = 0;

    // ---- Rings ----
    std::vector<GlCoherenceRecord> coh_ring;  // kCoherenceRingSize, allocated on first record
    uint64_t coh_seq = 0;
    std::vector<GlPresentRecord> pres_ring;   // kPresentRingSize, allocated on first record
    uint64_t pres_seq = 0;
    int present_probe = -1;  // PSX_GL_PRESENT_PROBE, read at the first record
};
extern GlState s_gl;

// The textured program of the pending textured batch's filter.
inline const TexProgram& batch_tex_program() { return s_gl.tex[s_gl.tb_filter ? kTexBilinear : kTexNearest]; }

// ---- gl_context.cpp ----
bool pipeline_ready();
int netplay_active();

// ---- gl_coherence.cpp ----
void queue_upload_rect(int x0, int y0, int x1, int y1);
void queue_upload_area(int x, int y, int w, int h);
void flush_uploads();
void add_pack_rect(int x0, int y0, int x1, int y1);
void pack_pending();
void read_back();
void depth24_policy_check();
void reset_coherence();
void mark_gpu_dirty();

// ---- gl_context.cpp (objects) ----
// A program of the two sources (null and a line printed when either fails to compile or they fail to link).
GLuint link_program(const char* vs_src, const char* fs_src, bool dual_source);
GLuint make_framebuffer(GLuint color_tex, GLuint depth_stencil_rb);
GLuint make_depth_stencil(int w, int h);
GLuint make_color_texture(int w, int h);
// Clears colour and stencil of the bound framebuffer to zero (inside the scissor box when it is on).
void clear_bound_target();

// ---- gl_draw.cpp ----
void bind_hires_for_drawing();
void set_blend(int semi);
void standard_stencil(int mask_set);
void draw_textured_passes();
void rebuild_all_stencils();
// Draws the open batches and everything pending, in order: before anything reads, copies, shows or
// writes the hi-res target by other means than batches and fills.
void flush_batches();
// Forgets the open batches and everything pending undrawn (the context is gone).
void drop_pending_drawing();
void reset_draw_state();
void restore_state();

// ---- gl_present.cpp ----
void drop_interp_history();

// ---- gl_diag.cpp ----
// Window rectangles are top-left based, in window pixels.
void pres_record(int kind, const int src[4], const int dst[4]);
void clear_tiles(int x0, int y0, int x1, int y1);
bool tiles_dirty(int x0, int y0, int x1, int y1);
void coh_record(int kind, int x0, int y0, int x1, int y1);
void mark_tiles(int x0, int y0, int x1, int y1);
void mark_all_tiles();
uint32_t host_frame();

}  // namespace gl
