// GP0 scenes drawn through a renderer back end and compared with the software rasteriser, the
// reference. Shared by the hardware renderers' tests: each runs every scene through the software table
// and through its own, reads VRAM back through the back end and compares the two.
//
// Agreement rule. The hardware renderers rasterise with the GPU's own sample grid and interpolators, so
// pixels next to a primitive's edge may land on the other side of it, and colours interpolated across a
// primitive may round one step differently. A scene therefore passes when at least 99.5% of its
// compared pixels agree and every pixel that does not lies on a primitive edge (within kEdgeBand
// pixels of one). Fills and copies move whole words and must agree exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render_compare {

constexpr double kMinAgreement = 0.995;
constexpr float kEdgeBand = 1.5f;

struct EdgeSegment {
    float x0, y0, x1, y1;  // VRAM pixels
};

struct Scene {
    std::string name;
    std::vector<uint32_t> gp0;  // run after a GPU reset
    int x0 = 0, y0 = 0, x1 = 1023, y1 = 511;  // compared area, inclusive
    bool exact = false;         // every compared pixel must be equal
    // Pixels agree when every 5-bit channel is within this many steps (interpolated colours round
    // differently on the two sides).
    int channel_tolerance = 0;
    // The software rasteriser writes textured pixels without the texel's bit 15, while the hardware
    // renderers keep it as the PS1 does; scenes with such texels compare bits 0-14 only.
    bool compare_mask_bit = true;
    std::vector<EdgeSegment> edges;
};

// The scenes: flat, Gouraud and textured triangles at 4, 8 and 15 bits with CLUTs, texture windows,
// the four semi-transparency modes, mask set and check, lines, rectangles, fills that wrap and copies
// that cross the VRAM edge.
const std::vector<Scene>& scenes();
const Scene* find_scene(const std::string& name);
// The scenes' names, in order, for the parameters of a test.
std::vector<std::string> scene_names();

// The end-to-end scene program's picture as a comparison scene: its display area (x, y, width, height in
// VRAM) and the edges of what it draws, the shaded triangle, the flat quad and the 32 x 32 textured quad
// with its top-left corner at (quad_x, quad_y).
Scene scene_program(int x, int y, int width, int height, float quad_x, float quad_y);

// Resets the GPU (gpu_init on the active back end), writes all of VRAM through the back end so that its
// GPU side starts equal to the CPU copy, runs the scene's words through the GP0 port and reads VRAM back
// through the back end (1024 x 512 words).
std::vector<uint16_t> run_scene(const Scene& scene);

struct Comparison {
    size_t compared = 0;
    size_t differing = 0;
    size_t ties = 0;        // differing pixels off the edges that are sampling ties (below)
    size_t off_edge = 0;    // differing pixels that are neither on an edge nor a sampling tie
    double agreement = 1.0;
    std::string detail;     // the first differing pixels off the edges, for the failure message
    bool passed = false;    // the scene's rule holds
};
Comparison compare(const Scene& scene, const std::vector<uint16_t>& reference, const std::vector<uint16_t>& other);

// Renders a comparison for a test's failure message.
std::string describe(const Scene& scene, const Comparison& c);

// A hardware renderer's check of a GP0 scene: drawn by the software rasteriser and then by renderer (left
// the active back end), the two agree by the strict form of the rule, with no colour tolerance and no
// sampling ties, since the renderers walk triangles as the software rasteriser walks them and what differs
// lies on an edge; the reference is not trivially empty VRAM. The comparison is printed.
void expect_strict_agreement(const Scene& scene, int renderer);

}  // namespace render_compare
