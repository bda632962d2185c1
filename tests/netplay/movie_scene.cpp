// The movie program on the headless machine, interpreted, with the rollback coordinator taking its
// snapshots at every frame: its 24-bit stretch of MDEC-decoded frames is movie media between scene frames,
// and without media key frames rollback waits the movie out: rewinds are deferred, no episode begins into
// it and only every fourth tick of it is snapshotted.
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "devices/mdec.h"
#include "e2e_fixture.h"
#include "gpu/gpu.h"
#include "netplay/netplay_front.h"
#include "netplay/rb_fixture.h"

namespace {

using namespace rb_test;

constexpr uint32_t kMovieMagic = 0x45564F4Du;
constexpr uint32_t kSceneFrames = 400, kMovieFrames = 120;

TEST(MovieProgram, ItsMovieIsMediaAndWithoutKeyFramesRollbackWaitsItOut) {
    setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
    tessaly_test::TempDir cards;
    Coordinator c;
    c.bios = 0x5EED0001u;
    c.entry = 0x80010000u;
    c.start();

    std::map<uint32_t, int> media, depth24, mdec, defer;
    std::set<uint32_t> snapped_in_media;
    std::string refusals;
    uint32_t first_media = 0, tries = 0;
    headless::RunOptions o;
    o.vblanks = 620;
    o.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        const uint32_t t = p.frame;
        c.cpu_slot = p.cpu;
        c.sim(t);
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(p.cpu, p.resume_pc);
        media[t] = psx_netplay_rb_fmv_media_active();
        depth24[t] = gpu_display_is_depth24();
        mdec[t] = mdec_recently_active(8);
        defer[t] = psx_netplay_rb_fmv_defer_rewind();
        if (media[t] && !first_media) first_media = t;
        if (media[t] && rbe_snap_ring_has(g_rbs.snaps, t)) snapped_in_media.insert(t);
        if (media[t] && first_media && t == first_media + 20 && tries++ == 0) {
            refusals += stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(t - 4, 1), 0); });
            g_rbs.ownership_chain = 1;  // past the lockstep rule the movie's range still refuses
            refusals += stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(t - 4, 1), 0); });
            g_rbs.ownership_chain = 0;
        }
        return std::nullopt;
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, cards.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    const e2e::ResultBlock b = e2e::read_result_block();
    ASSERT_TRUE(b.valid);
    ASSERT_EQ(b.values.size(), 7u);
    EXPECT_EQ(b.values[0], kMovieMagic);
    ASSERT_GT(b.values[2], 0u) << "no movie frame was shown";
    EXPECT_EQ(b.values[3], b.values[2] * 40) << "forty macroblocks a movie frame";
    EXPECT_NE(b.values[4], 0u);

    // The program's frames: scene, movie, scene. The machine's tick runs ahead of the program's frame by
    // the boot, so the stretch is found by its signal: the 24-bit display, with the MDEC's recent decodes
    // keeping the media on for a few frames after it.
    ASSERT_NE(first_media, 0u);
    EXPECT_GT(first_media, kSceneFrames);
    uint32_t last_24 = first_media;
    while (depth24[last_24 + 1]) ++last_24;
    EXPECT_EQ(last_24 - first_media + 1, kMovieFrames);
    uint32_t last_media = last_24;
    while (media[last_media + 1]) ++last_media;
    EXPECT_LE(last_media - last_24, 6u) << "85 ms of recent decodes";
    ASSERT_TRUE(media.count(last_media + 5));
    EXPECT_EQ(media[last_media + 5], 0) << "scene frames follow the movie";
    for (uint32_t t = first_media; t <= last_24; ++t) {
        EXPECT_EQ(mdec[t], 1) << t;
        EXPECT_EQ(defer[t], 1) << "rewinds wait during the movie, tick " << t;
    }
    EXPECT_EQ(defer[last_media + 5], 1) << "and through its settle tail";

    EXPECT_EQ(fmv_media_snap_interval(), 4u);
    ASSERT_FALSE(snapped_in_media.empty());
    for (uint32_t t : snapped_in_media) EXPECT_EQ(t % 4, 0u) << "snapshot of movie tick " << t;
    EXPECT_NE(refusals.find("FMV lockstep (no tip episode"), std::string::npos) << refusals;
    EXPECT_NE(refusals.find("FMV media-range (lo="), std::string::npos) << refusals;
}

}  // namespace
