// The VRAM area rules both hardware renderers share: wrapping pieces of fills and transfers, the pieces of
// wrapping copies, the upload queue's merging and the 24-bit movie-frame rule.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "render/vram_areas.h"

namespace {

using namespace vram_areas;
using Corners = std::tuple<int, int, int, int>;

std::vector<Corners> pieces_of(int x, int y, int w, int h) {
    Box out[4];
    const int n = area_pieces(wrapped(x, y, w, h), out);
    std::vector<Corners> v;
    for (int i = 0; i < n; ++i) v.emplace_back(out[i].x0, out[i].y0, out[i].x1, out[i].y1);
    return v;
}

TEST(VramAreas, AreasSplitWhereTheyWrapAtTheRightAndBottomEdges) {
    struct Case {
        int x, y, w, h;
        std::vector<Corners> pieces;
    };
    const Case cases[] = {
        {10, 20, 30, 40, {{10, 20, 39, 59}}},
        {1020, 5, 10, 2, {{1020, 5, 1023, 6}, {0, 5, 5, 6}}},
        {3, 510, 4, 5, {{3, 510, 6, 511}, {3, 0, 6, 2}}},
        {1022, 511, 4, 3, {{1022, 511, 1023, 511}, {0, 511, 1, 511}, {1022, 0, 1023, 1}, {0, 0, 1, 1}}},
        // The corner wraps into VRAM first; the size is at most VRAM's.
        {1024 + 7, -1, 2, 2, {{7, 511, 8, 511}, {7, 0, 8, 0}}},
        {0, 0, 5000, 900, {{0, 0, 1023, 511}}},
        {512, 0, 2048, 1, {{512, 0, 1023, 0}, {0, 0, 511, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pieces_of(c.x, c.y, c.w, c.h), c.pieces) << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

// Every piece lies inside VRAM on both sides, the pieces cover the copy once each, and each moves its words
// by the copy's own offset (modulo VRAM).
TEST(VramAreas, CopyPiecesCrossNoEdgeAndCoverTheCopyOnce) {
    const Copy copies[] = {
        {0, 0, 100, 100, 64, 32},    {1000, 0, 0, 0, 40, 8},     {0, 0, 1000, 0, 40, 8},
        {1000, 500, 990, 505, 40, 20}, {1010, 508, 1020, 500, 30, 20}, {1023, 511, 1023, 511, 2, 2},
        {-5, -3, 2000, 600, 16, 16},  {0, 0, 0, 0, 4096, 4096},
    };
    for (const Copy& raw : copies) {
        const Copy c = wrapped_copy(raw.sx, raw.sy, raw.dx, raw.dy, raw.w, raw.h);
        Copy out[9];
        const int n = copy_pieces(c, out);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 9);
        std::set<std::pair<int, int>> dst_words;
        long covered = 0;
        for (int i = 0; i < n; ++i) {
            const Copy& p = out[i];
            EXPECT_GT(p.w, 0);
            EXPECT_GT(p.h, 0);
            EXPECT_LE(p.sx + p.w, kWidth);
            EXPECT_LE(p.dx + p.w, kWidth);
            EXPECT_LE(p.sy + p.h, kHeight);
            EXPECT_LE(p.dy + p.h, kHeight);
            EXPECT_EQ((p.dx - p.sx - (c.dx - c.sx)) & (kWidth - 1), 0);
            EXPECT_EQ((p.dy - p.sy - (c.dy - c.sy)) & (kHeight - 1), 0);
            covered += long(p.w) * p.h;
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) dst_words.emplace(p.dx + x, p.dy + y);
        }
        EXPECT_EQ(covered, long(c.w) * c.h);
        EXPECT_EQ(dst_words.size(), size_t(covered)) << "no destination word is written twice";
    }
}

TEST(VramAreas, TheQueueFoldsInBoxesThatAreHeldHoldOrContinueASide) {
    struct Queued {
        int x0, y0, x1, y1;
    };
    struct Case {
        Box added;
        bool absorbed;
        Corners first;
    };
    const Case cases[] = {
        {{12, 12, 15, 15}, true, {10, 10, 19, 19}},    // held
        {{5, 5, 25, 25}, true, {5, 5, 25, 25}},        // holds
        {{20, 10, 30, 19}, true, {10, 10, 30, 19}},    // beside, the same rows
        {{0, 10, 9, 19}, true, {0, 10, 19, 19}},       // beside on the left
        {{10, 20, 19, 22}, true, {10, 10, 19, 22}},    // below, the same columns
        {{21, 10, 30, 19}, false, {10, 10, 19, 19}},   // a gap of one column
        {{20, 10, 30, 18}, false, {10, 10, 19, 19}},   // beside but not the same rows
        {{10, 20, 18, 22}, false, {10, 10, 19, 19}},   // below but not the same columns
    };
    for (const Case& c : cases) {
        Queued queue[2] = {{10, 10, 19, 19}, {100, 100, 101, 101}};
        EXPECT_EQ(absorb_into_queue(queue, 2, c.added.x0, c.added.y0, c.added.x1, c.added.y1), c.absorbed);
        EXPECT_EQ(Corners(queue[0].x0, queue[0].y0, queue[0].x1, queue[0].y1), c.first);
        EXPECT_EQ(Corners(queue[1].x0, queue[1].y0, queue[1].x1, queue[1].y1), Corners(100, 100, 101, 101));
    }
    Queued none[1] = {{0, 0, 0, 0}};
    EXPECT_FALSE(absorb_into_queue(none, 0, 0, 0, 0, 0)) << "an empty queue folds in nothing";
}

TEST(VramAreas, TheTwentyFourBitPictureAndItsMovieFrames) {
    GpuDisplayInfo d{};
    d.display_x = 1024 + 100;
    d.display_y = 16;
    d.width = 320;
    d.height = 240;
    const Area scanned = depth24_scanned(d);
    EXPECT_EQ(scanned.x, 100);
    EXPECT_EQ(scanned.y, 16);
    EXPECT_EQ(scanned.w, 480);
    EXPECT_EQ(scanned.h, 240);
    d.width = 1;
    d.height = 0;
    EXPECT_EQ(depth24_scanned(d).w, 8);
    EXPECT_EQ(depth24_scanned(d).h, 1);

    const Area far_right{900, 300, 480, 240};
    const Box b = clipped(far_right);
    EXPECT_EQ(Corners(b.x0, b.y0, b.x1, b.y1), Corners(900, 300, 1023, 511));

    struct Case {
        int x, y, w, h;
        bool movie;
    };
    const Case cases[] = {
        {100, 16, 480, 240, true},    // the whole picture
        {100, 16, 360, 232, true},    // three quarters of the width, 8 lines less
        {100, 16, 360, 256, true},    // 16 lines more
        {100, 16, 359, 240, true},    // narrower, but half the area
        {100, 16, 256, 256, false},   // no larger than 256 either way
        {600, 16, 300, 240, false},   // beside the picture
        {100, 300, 480, 240, false},  // below it
        {100, 16, 257, 100, false},   // large but neither the picture's height nor half its area
        {100 + 1024, 16 + 512, 480, 240, true},  // the corner wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(depth24_movie_frame(scanned, c.x, c.y, c.w, c.h), c.movie)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

}  // namespace
