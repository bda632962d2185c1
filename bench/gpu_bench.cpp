// Software rasteriser fill rate: textured and gouraud triangles at internal scale 1 and 4, in pixels and
// triangles per host second. At scale 4 every triangle is drawn into VRAM and into the 16 times larger
// hi-res buffer; the pixel figure counts both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"

namespace {

struct Tri {
    int x[3], y[3];
};

// Triangles of a given leg length spread over the drawing area, both orientations.
std::vector<Tri> make_triangles(int leg, int count) {
    std::vector<Tri> tris;
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < count; ++i) {
        const int x = next(640 - leg), y = next(480 - leg);
        if (i & 1) tris.push_back({{x, x + leg, x}, {y, y + 1, y + leg}});
        else tris.push_back({{x + leg, x + leg, x}, {y, y + leg, y + leg / 2}});
    }
    return tris;
}

// VRAM pixels a set of triangles covers, counted by drawing them once on a cleared VRAM.
long long covered_pixels(const std::vector<Tri>& tris) {
    long long total = 0;
    uint16_t* vram = gpu_get_vram();
    std::memset(vram, 0, kGpuVramBytes);
    for (const Tri& t : tris) {
        sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x7FFF);
        const int x0 = std::min({t.x[0], t.x[1], t.x[2]}), x1 = std::max({t.x[0], t.x[1], t.x[2]});
        const int y0 = std::min({t.y[0], t.y[1], t.y[2]}), y1 = std::max({t.y[0], t.y[1], t.y[2]});
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                total += vram[y * 1024 + x] != 0;
                vram[y * 1024 + x] = 0;
            }
    }
    return total;
}

enum class Kind { Gouraud, Textured4, Textured8, Textured15, ShadedTextured8 };
const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Gouraud: return "gouraud";
        case Kind::Textured4: return "textured 4-bit";
        case Kind::Textured8: return "textured 8-bit";
        case Kind::Textured15: return "textured 15-bit";
        default: return "shaded textured 8-bit";
    }
}

void draw(Kind k, const Tri& t) {
    const int u[3] = {0, 63, 0}, v[3] = {0, 0, 63};
    switch (k) {
        case Kind::Gouraud:
            sw_draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2], t.y[2], 0x7C00);
            break;
        case Kind::Textured4:
        case Kind::Textured8:
        case Kind::Textured15: {
            const int mode = k == Kind::Textured4 ? 0 : (k == Kind::Textured8 ? 1 : 2);
            sw_draw_textured_triangle(t.x[0], t.y[0], u[0], v[0], t.x[1], t.y[1], u[1], v[1], t.x[2], t.y[2], u[2],
                                      v[2], 0, 480, uint16_t(10 | 1 << 4 | mode << 7));
            break;
        }
        default:
            sw_draw_shaded_textured_triangle(t.x[0], t.y[0], u[0], v[0], 0x8040C0, t.x[1], t.y[1], u[1], v[1],
                                             0x40C080, t.x[2], t.y[2], u[2], v[2], 0xC08040, 0, 480,
                                             uint16_t(10 | 1 << 4 | 1 << 7), 0);
            break;
    }
}

void fill_texture() {
    uint16_t* vram = gpu_get_vram();
    for (int y = 256; y < 512; ++y)
        for (int x = 640; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) | 1);
    for (int i = 0; i < 256; ++i) vram[480 * 1024 + i] = uint16_t(0x0421 * (i & 31) | 1);
}

// Best of three timed rounds, so that a busy machine disturbs the figures less.
template <class Round>
double best_rate(Round round) {
    double best = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto t0 = std::chrono::steady_clock::now();
        double work = 0, s = 0;
        do {
            work += round();
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (s < 0.25);
        best = std::max(best, work / s);
    }
    return best;
}

void run(Kind k, int scale, int leg, const std::vector<Tri>& tris, long long vram_pixels) {
    sw_renderer_set_scale(scale);
    sw_set_color_modulation(0x90, 0x80, 0x70, 0);
    const double passes = best_rate([&] {
        for (const Tri& t : tris) draw(k, t);
        return 1.0;
    });
    const int s2 = scale > 1 ? scale * scale : 0;
    std::printf("gpu: %-22s scale %d, leg %3d: %8.1f Mpixels/s, %9.0f triangles/s\n", kind_name(k), scale, leg,
                double(vram_pixels) * (1 + s2) * passes / 1e6, double(tris.size()) * passes);
}

}  // namespace

// 16 x 16 textured sprites (8-bit CLUT, modulated) at a scale, in pixels and sprites per second.
void run_sprites(int scale) {
    sw_renderer_set_scale(scale);
    sw_set_color_modulation(0x90, 0x80, 0x70, 0);
    const double sprites = best_rate([] {
        for (int i = 0; i < 1000; ++i)
            sw_draw_textured_rect((i * 37) % 600, (i * 53) % 440, 16, 16, 0, 0, 0, 480, uint16_t(10 | 1 << 4 | 1 << 7));
        return 1000.0;
    });
    const double pixels = sprites * 256 * (1 + (scale > 1 ? scale * scale : 0));
    std::printf("gpu: %-22s scale %d, 16x16   : %8.1f Mpixels/s, %9.0f sprites/s\n", "sprite 8-bit", scale,
                pixels / 1e6, sprites);
}

// Whole GP0 packets through the port: small gouraud triangles and 8-bit CLUT textured quads, as a game's
// display list sends them (decoder bookkeeping, history, cull and rasteriser together).
void run_packets() {
    sw_renderer_set_scale(1);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 479u << 10 | 639u);
    gpu_write_gp0(0xE1000000 | 10 | 1 << 4 | 1 << 7);
    const double packets = best_rate([] {
        for (int i = 0; i < 1000; ++i) {
            const uint32_t x = uint32_t((i * 37) % 600), y = uint32_t((i * 53) % 440);
            const uint32_t tri[] = {0x30102030u, y << 16 | x, 0x00302010u, y << 16 | (x + 16), 0x00203010u, (y + 16) << 16 | x};
            for (uint32_t w : tri) gpu_write_gp0(w);
            const uint32_t clut = 480u << 6;
            const uint32_t page = 10 | 1 << 4 | 1 << 7;
            const uint32_t quad[] = {0x2C808080u, y << 16 | x, clut << 16, y << 16 | (x + 16), page << 16 | 15,
                                     (y + 16) << 16 | x, 15 << 8, (y + 16) << 16 | (x + 17), 15 << 8 | 15};
            for (uint32_t w : quad) gpu_write_gp0(w);
        }
        return 2000.0;
    });
    std::printf("gpu: GP0 packets (gouraud triangle + textured quad, ~16x16): %.0f packets/s\n", packets);
}

// Display readout of a 640 x 480 picture at scale 4, in output pixels per second.
void run_readout() {
    sw_renderer_set_scale(4);
    std::vector<uint32_t> out(size_t(640 * 4) * (480 * 4));
    const double frames = best_rate([&] {
        sw_render_display_hires(out.data(), 640 * 4 * 4, 0, 0, 640, 480);
        return 1.0;
    });
    std::printf("gpu: display readout 640x480 at scale 4: %.1f Mpixels/s (%.2f ms a frame)\n",
                double(out.size()) * frames / 1e6, 1000.0 / frames);
}

int main() {
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(1);
    for (int leg : {16, 64}) {
        const std::vector<Tri> tris = make_triangles(leg, leg == 16 ? 4000 : 1000);
        const long long pixels = covered_pixels(tris);
        fill_texture();
        for (int scale : {1, 4})
            for (Kind k : {Kind::Gouraud, Kind::Textured4, Kind::Textured8, Kind::Textured15, Kind::ShadedTextured8})
                run(k, scale, leg, tris, pixels);
    }
    for (int scale : {1, 4}) run_sprites(scale);
    run_packets();
    run_readout();
    return 0;
}
