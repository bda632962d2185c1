// Rollback around movies on a fake clock: the windows after a movie and their release, the rules without
// media key frames, the key-frame probe and transfer between host and follower, the integrity check of a
// received key frame, and the stream of key frames that finally accepts a platform fork.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "common/test_util.h"
#include "gpu/gpu.h"
#include "net/rnet_protocol.h"
#include "netplay/netplay_front.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/rb_fixture.h"
#include "state/boot_state.h"

namespace {

using namespace rb_test;

constexpr uint32_t kBios = 0x5EED0001u, kEntry = 0x80010000u;

// The display's colour depth is the movie signal the tests switch.
void movie(bool on) { gpu_write_gp1(on ? 0x08000010u : 0x08000000u); }

struct MovieOff {
    ~MovieOff() { movie(false); }
};

const uint8_t* ring_blob(uint32_t tick, size_t* size) { return rbe_snap_ring_peek(g_rbs.snaps, tick, size); }

// A whole snapshot of a machine that differs from the coordinator's in one register.
std::vector<uint8_t> other_machine(const CPUState& base, uint32_t bios) {
    CPUState cpu = base;
    cpu.gpr[5] = 0x00C0FFEEu;
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_TRUE(boot_state_save_buffer_raw(&cpu, bios, kEntry, &blob, &size));
    std::vector<uint8_t> out(blob, blob + size);
    std::free(blob);
    return out;
}

// One frame of the front as the movie rules see it: the tick, its snapshot and a window query.
void frame(Coordinator& c, uint32_t s) {
    c.live_snapshot(s);
    psx_netplay_rb_lockstep_no_invent();
}

TEST(FmvPolicy, AMovieIsReleasedOnceTheCoresMatchOrHeldUnmatchedUntilTheHoldExpires) {
    struct Case {
        const char* name;
        bool match;
        uint32_t lag;         // the peer's digest of a tick arrives this many ticks later
        bool platform;        // platform nondeterminism entered while the hold is on
        uint32_t rematch_at;  // from this tick on (the confirmation primed there, as a load does) they match
    };
    // The machine ahead of its peer sees the peer's digests late; its cores match all the same.
    for (const Case& k : {Case{"match", true, 1, false, 0}, Case{"match seen late", true, 4, false, 0},
                          Case{"never match", false, 1, false, 0}, Case{"platform", false, 1, true, 0},
                          Case{"rematch", false, 1, false, 1400}}) {
        SCOPED_TRACE(k.name);
        MovieOff off;
        Coordinator c;
        c.start();
        std::map<uint32_t, int> lockstep, settle, grace, defer, hold;
        std::string err = stderr_of([&] {
            for (uint32_t s = 990; s <= 1950; ++s) {
                c.sim(s);
                movie(s < 1000);
                const bool match = k.match || (k.rematch_at && s >= k.rematch_at);
                if (s >= 1001 + k.lag) {
                    rbe_hc_note_local(&c.hc, s - k.lag, 7);
                    rbe_hc_note_peer(&c.hc, s - k.lag, match ? 7 : 8);
                }
                if (s == k.rematch_at) rbe_hc_prime_after(&c.hc, s - 1);
                if (k.platform && s == 1350) rb_post_fmv_platform_nondet_enter(0, 0, s, "test");
                lockstep[s] = psx_netplay_rb_lockstep_no_invent();
                settle[s] = psx_netplay_rb_fmv_settle_active();
                grace[s] = psx_netplay_rb_fmv_unlock_grace_active();
                defer[s] = psx_netplay_rb_fmv_defer_rewind();
                hold[s] = psx_netplay_rb_fmv_desync_hold();
            }
        });
        EXPECT_EQ(lockstep[995], 1);
        EXPECT_EQ(defer[995], 0) << "with media key frames rewinds go on during the movie";
        EXPECT_EQ(g_rbs.fmv_media_lo, 990u);
        EXPECT_EQ(g_rbs.fmv_media_end_sim, 1000u);
        EXPECT_EQ(settle[1023], 1);
        EXPECT_EQ(settle[1024], 0);
        EXPECT_EQ(defer[1023], 1);
        EXPECT_EQ(lockstep[1179], 1);
        EXPECT_EQ(grace[1179], 0);
        if (k.match) {
            EXPECT_NE(err.find("FMV lockstep RELEASE sim=1180 "), std::string::npos) << err;
            EXPECT_NE(err.find("cap=1300 dense_until=1244 (unlock_grace=64; promote_sweep; cores matched"),
                      std::string::npos)
                << err;
            EXPECT_EQ(grace[1180], 1);
            EXPECT_EQ(lockstep[1243], 1);
            EXPECT_EQ(lockstep[1244], 0);
            EXPECT_EQ(grace[1244], 0);
            EXPECT_EQ(hold[1500], 0);
            continue;
        }
        EXPECT_NE(err.find("FMV lockstep EXTEND until=1181 sim=1180 streak=0"), std::string::npos) << err;
        EXPECT_EQ(lockstep[1299], 1);
        EXPECT_EQ(hold[1299], 0);
        EXPECT_NE(err.find("rewind cooldown until sim=1900 (FMV lockstep MAX unmatched (cores never confirmed))"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("FMV lockstep RELEASE sim=1300 streak=0 cap=1300 dense_until=1428"), std::string::npos) << err;
        EXPECT_EQ(hold[1300], 1);
        if (k.rematch_at) {
            // Sixteen ticks of matching digests end the hold (not the jump of the priming).
            EXPECT_EQ(hold[1414], 1);
            EXPECT_EQ(hold[1415], 0);
            EXPECT_NE(err.find("FMV DESYNC invent-hold cleared (cores rematched streak=16 sim=1415)"), std::string::npos)
                << err;
            continue;
        }
        EXPECT_EQ(lockstep[1500], 1) << "the hold keeps invention off";
        EXPECT_EQ(hold[1899], 1);
        EXPECT_EQ(hold[1900], k.platform ? 1 : 0);
        EXPECT_EQ(count_of(err, "FMV DESYNC invent-hold cleared (invent-hold expired (no rematch))"), k.platform ? 0u : 1u);
    }
}

TEST_ALONE(FmvPolicy, WithoutMediaKeyFramesRewindsWaitAndNoEpisodeEntersTheMovie) {
    setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
    MovieOff off;
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 20, 16));
    EXPECT_EQ(fmv_media_snap_interval(), 4u);
    std::string err = stderr_of([&] {
        movie(true);
        for (uint32_t s = 21; s <= 30; ++s) frame(m.c, s);
    });
    EXPECT_NE(err.find("FMV rewind-defer ON"), std::string::npos) << err;
    const std::vector<uint32_t> ring = m.c.ring();
    for (uint32_t t = 21; t <= 30; ++t)
        EXPECT_EQ(std::count(ring.begin(), ring.end(), t), t % 4 == 0 ? 1 : 0) << "movie tick " << t;
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(24), 1);

    err = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(29, 1), 0); });
    EXPECT_NE(err.find("begin REFUSED mismatch=29 \xE2\x80\x94 FMV lockstep"), std::string::npos) << err;
    g_rbs.ownership_chain = 1;  // past the lockstep rule, the movie's range still refuses
    err = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(29, 1), 0); });
    EXPECT_NE(err.find("begin REFUSED mismatch=29 \xE2\x80\x94 FMV media-range (lo=21 hi=30"), std::string::npos) << err;
    g_rbs.ownership_chain = 0;

    m.begin(9, 25, 24, 28, 0x04);
    err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("follow REFUSED epoch=9 load=24 \xE2\x80\x94 FMV lockstep"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_GE(m.in.count(kRbSyncNack), 1u);
}

// A host after a short movie (ticks 10..14), with snapshots through 20 and a heal key-frame episode begun.
struct HostAfterMovie : EpisodeMatch {
    uint32_t load = 0;
    std::string err;
    explicit HostAfterMovie(bool heal = true) {
        c.bios = kBios;
        c.entry = kEntry;
        EXPECT_TRUE(open(0, 8, 8));
        err = stderr_of([&] {
            for (uint32_t s = 9; s <= 20; ++s) {
                movie(s >= 10 && s < 15);
                frame(c, s);
            }
            c.sim(21);
            if (!heal) return;
            psx_netplay_rb_request_post_fmv_heal_kf();
            EXPECT_EQ(psx_netplay_rb_begin_rewind(19, 1), 1);
        });
        load = psx_netplay_rb_active() ? rnet_rb_get_load_tick(g_rbs.rb) : 0;
    }
};

TEST(MediaKeyFrames, TheHostSendsItsKeyFrameOnlyWhenTheFollowersSnapshotDiffers) {
    for (int follower_has_it : {1, 0}) {
        SCOPED_TRACE(follower_has_it ? "probe match" : "probe miss");
        MovieOff off;
        HostAfterMovie m;
        ASSERT_NE(m.err.find("post-FMV heal KF requested"), std::string::npos) << m.err;
        ASSERT_NE(m.err.find("begin post-FMV heal KF"), std::string::npos) << m.err;
        ASSERT_EQ(psx_netplay_rb_active(), 1) << m.err;
        m.pump();
        ASSERT_FALSE(m.in.syncs.empty());
        EXPECT_EQ(m.in.syncs.front().flags & 0x04, 0x04) << "the BEGIN names a media key-frame episode";
        EXPECT_EQ(rnet_rb_get_target_tick(g_rbs.rb), m.load) << "a heal applies the key frame only";
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);

        size_t size = 0;
        const uint8_t* blob = ring_blob(m.load, &size);
        ASSERT_NE(blob, nullptr);
        const std::vector<uint8_t> host(blob, blob + size);
        uint8_t op = 0, slot = 0;
        uint32_t probed = 0, crc = 0;
        ASSERT_TRUE(session_test::pump_until(m.pair.host, m.pair.guest, [&] {
            return rnet_session_state_probe_pending(m.peer, &op, &slot, &probed, &crc) != 0;
        }));
        EXPECT_EQ(op, 3);
        EXPECT_EQ(probed, size);
        EXPECT_EQ(crc, rnet_checksum(host.data(), host.size()));

        rnet_session_state_probe_reply(m.peer, follower_has_it);
        std::string err = stderr_of([&] {
            for (int i = 0; i < 40 && !g_rbs.wire.media_kf_ready; ++i) m.pump();
        });
        EXPECT_EQ(g_rbs.wire.media_kf_ready, 1) << err;
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
        if (follower_has_it) {
            EXPECT_NE(err.find("MEDIA-KF hash match load="), std::string::npos) << err;
            EXPECT_EQ(g_rbs.media_crc_peer_match_through, m.load);
            EXPECT_EQ(rnet_session_state_busy(m.c.session), 0) << "no blob goes out";
            continue;
        }
        EXPECT_NE(err.find("MEDIA-KF transfer start load="), std::string::npos) << err;
        const uint8_t* got = nullptr;
        uint32_t got_size = 0;
        ASSERT_TRUE(session_test::pump_until(m.pair.host, m.pair.guest, [&] {
            return rnet_session_state_take_ready(m.peer, &op, &slot, &got, &got_size) != 0;
        }));
        EXPECT_EQ(op, 3);
        ASSERT_EQ(got_size, host.size());
        EXPECT_EQ(std::memcmp(got, host.data(), host.size()), 0);
        EXPECT_TRUE(g_rbs.pin_valid && g_rbs.pin_tick == m.load) << "the host loads its own key frame";
    }
}

// Whether an episode loads the host's key frame is the initiator's to say, in every copy of its BEGIN: a
// follower in a movie that chose a key frame on its own waited for one the host never sent while the host
// waited for the follower's baseline, until the match ended. The follower's episode is the one it was
// offered, with or without the key frame.
TEST(MediaKeyFrames, AKeyFrameEpisodeIsTheInitiatorsToNameInEveryCopyOfItsBegin) {
    {
        MovieOff off;
        HostAfterMovie m;
        ASSERT_EQ(psx_netplay_rb_active(), 1) << m.err;
        const std::string err = stderr_of([&] {
            for (int i = 0; i < 4; ++i) s_now += 50, m.pump();
        });
        ASSERT_GE(m.in.count(kRbSyncBegin), 2u) << "the BEGIN went again" << err;
        for (const Inbox::Sync& b : m.in.syncs) {
            if (b.kind != kRbSyncBegin) continue;
            EXPECT_EQ(b.flags & 0x04, 0x04) << "a copy without the key frame";
        }
    }
    for (const uint8_t flags : {uint8_t{0}, uint8_t{0x04}}) {
        SCOPED_TRACE(flags ? "key frame offered" : "no key frame offered");
        MovieOff off;
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 20, 16));
        const std::string err = stderr_of([&] {
            movie(true);
            for (uint32_t s = 21; s <= 30; ++s) frame(m.c, s);
            m.begin(9, 25, 24, 28, flags);
            m.pump();
        });
        EXPECT_NE(err.find(flags ? "follow epoch=9 mismatch=25 load=24 target=28 media_kf=1"
                                 : "follow epoch=9 mismatch=25 load=24 target=28 media_kf=0"),
                  std::string::npos)
            << err;
        EXPECT_EQ(g_rbs.wire.media_kf_episode, flags ? 1 : 0);
    }
}

// The ticks admitted up to a movie's first one may have been predicted, and the real input of one can arrive
// once the movie plays: its episode is begun in the lockstep, loads the host's key frame and replays into the
// movie. A later tick of the movie, or one run while a lockstep was already on, waits as before.
TEST(FmvPolicy, AMispredictionOfATickBeforeTheMoviesLockstepIsRewoundIntoTheMovie) {
    struct Case {
        const char* name;
        uint32_t mismatch;
        bool lockstep_before;  // the grace after an earlier movie still runs when this one starts
        bool opens;
    };
    for (const Case& k : {Case{"before the movie", 19, false, true}, Case{"the movie's first tick", 21, false, true},
                          Case{"in the movie", 25, false, false},
                          Case{"before the movie, in an earlier lockstep", 19, true, false}}) {
        SCOPED_TRACE(k.name);
        MovieOff off;
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 20, 16));
        if (k.lockstep_before) g_rbs.fmv_lockstep_until = 40;
        int opened = 0;
        std::string err = stderr_of([&] {
            movie(true);
            for (uint32_t s = 21; s <= 30; ++s) frame(m.c, s);
            opened = psx_netplay_rb_begin_rewind(k.mismatch, 1);
            m.pump();
        });
        EXPECT_EQ(opened, k.opens ? 1 : 0) << err;
        if (!k.opens) {
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            EXPECT_TRUE(m.in.syncs.empty());
            continue;
        }
        EXPECT_NE(err.find("begin epoch="), std::string::npos) << err;
        EXPECT_NE(err.find("media_kf=1"), std::string::npos) << err;
        ASSERT_FALSE(m.in.syncs.empty());
        EXPECT_EQ(m.in.syncs.front().flags & 0x04, 0x04) << "the BEGIN names a media key-frame episode";
        const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb);
        EXPECT_LT(load, k.mismatch);
        // The episode's state is from before the movie, with none on the display: at the live tick once the
        // load is applied, then at the ticks it replays. Neither is the movie's end.
        err = stderr_of([&] {
            movie(false);
            for (const uint32_t s : {30u, load + 1}) {
                m.c.sim(s);
                psx_netplay_rb_lockstep_no_invent();
            }
        });
        EXPECT_EQ(err.find("FMV settle until"), std::string::npos) << err;
        EXPECT_EQ(g_rbs.was_in_fmv, 1);
        EXPECT_EQ(g_rbs.fmv_media_end_sim, 0u);
    }
}

// After a movie both machines keep invention off for a grace after its lockstep is released, each up to the
// same tick of its own; the one ahead leaves it first, may mispredict there and open an episode while the
// other, some ticks behind, is still in it. That follower follows a copy of the BEGIN once its grace is
// over: a refusal ended the episode at the initiator, whose reopens at the same load were refused too, and
// the two machines stayed apart until the next movie. For a tick within the grace the follower refuses as
// before.
TEST(FmvPolicy, AFollowerInTheGraceAfterAMovieFollowsTheBeginOfATickPastItOnceItsGraceEnds) {
    struct Case {
        const char* name;
        int32_t mismatch;  // relative to the end of the follower's grace
        bool follows;
    };
    constexpr uint32_t kId = 8;  // the peer's (seat 0) first episode
    for (const Case& k : {Case{"at the grace's end", 0, true}, Case{"past the grace", 12, true},
                          Case{"within the grace", -2, false}}) {
        SCOPED_TRACE(k.name);
        MovieOff off;
        EpisodeMatch m;
        ASSERT_TRUE(m.open(1, 20, 16));
        uint32_t s = 21;
        // Frames of a movie through tick 29, both machines' digests matching after it.
        auto play = [&](bool movie_on) {
            movie(movie_on);
            if (s > 30) rbe_hc_note_local(&m.c.hc, s - 1, 7), rbe_hc_note_peer(&m.c.hc, s - 1, 7);
            frame(m.c, s++);
        };
        std::string err = stderr_of([&] {
            while (s < 400 && (!g_rbs.fmv_lockstep_released || s + 12 < g_rbs.fmv_lockstep_until)) {
                play(s < 30);
                m.pump();
            }
        });
        ASSERT_EQ(g_rbs.fmv_lockstep_released, 1) << err;
        const uint32_t until = g_rbs.fmv_lockstep_until;
        const uint32_t mismatch = until + k.mismatch, load = (s - 1) & ~15u;
        m.begin(kId, mismatch, load, mismatch + 3);
        err = stderr_of([&] { m.pump(); });
        if (!k.follows) {
            EXPECT_NE(err.find("follow REFUSED epoch=8"), std::string::npos) << err;
            EXPECT_GE(m.in.count(kRbSyncNack), 1u);
            continue;
        }
        EXPECT_NE(err.find("follow WAIT epoch=8"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        // The initiator's copies come while the follower plays on to the end of its grace.
        err = stderr_of([&] {
            while (s <= until && !psx_netplay_rb_active()) {
                play(false);
                m.begin(kId, mismatch, load, mismatch + 3);
                m.pump();
            }
        });
        EXPECT_EQ(m.in.count(kRbSyncNack), 0u) << err;
        EXPECT_EQ(count_of(err, "follow WAIT epoch="), 0u) << "once an episode: " << err;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
        EXPECT_EQ(s - 1, until) << "followed at the grace's end";
        EXPECT_NE(err.find("follow epoch=8 mismatch=" + std::to_string(mismatch)), std::string::npos) << err;
    }
}

TEST(MediaKeyFrames, AHostSnapshotFailingItsIntegrityCheckAbortsTheEpisode) {
    MovieOff off;
    HostAfterMovie m;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << m.err;
    m.c.bios = kBios + 1;  // the snapshot names another BIOS than the one now bound
    std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("MEDIA-KF host \xE2\x80\x94 snap reject load="), std::string::npos) << err;
    EXPECT_NE(err.find("episode ABORT \xE2\x80\x94 MEDIA-KF snap integrity reject"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// A follower in a movie that the host asked to join a media key-frame episode loading tick 16.
struct FollowerInMovie : EpisodeMatch {
    FollowerInMovie() {
        c.bios = kBios;
        c.entry = kEntry;
        EXPECT_TRUE(open(1, 20, 16));
        movie(true);
        begin(8, 19, 16, 20, 0x04);
        pump();
    }
};

// A follower whose snapshot of the load differs from the host's installs the host's key frame; an ownership
// chain's leave to continue from its pinned tip without a load (left over from an episode whose next one
// never came) does not make it load its own pin of that tick instead: it sent the baseline of its own
// machine, which could only mismatch the host's.
TEST(MediaKeyFrames, AFollowerTakesItsOwnMatchingSnapshotOrInstallsTheHostsKeyFrame) {
    enum Kind { kOwnMatches, kHostDiffers, kHostDiffersAfterAChain, kFailsIntegrity };
    for (Kind kind : {kOwnMatches, kHostDiffers, kHostDiffersAfterAChain, kFailsIntegrity}) {
        SCOPED_TRACE(kind);
        MovieOff off;
        FollowerInMovie m;
        if (kind == kHostDiffersAfterAChain) {
            g_rbs.ownership_skip_snap = 1;
            g_rbs.agreed_valid = 1;
            g_rbs.agreed_through = g_rbs.agreed_span_lo = 16;
            m.rows(8, 16, 20);
            const std::string early = stderr_of([&] {
                for (int i = 0; i < 4; ++i) {
                    m.pump();
                    psx_netplay_rb_try_admit();
                }
            });
            EXPECT_EQ(g_rbs.episode_snap_applied, 0) << early;
            EXPECT_TRUE(m.in.baselines.empty()) << "no baseline before the key frame: " << early;
        }
        ASSERT_EQ(psx_netplay_rb_active(), 1);
        ASSERT_EQ(g_rbs.wire.media_kf_episode, 1);
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
        size_t size = 0;
        const uint8_t* own = ring_blob(16, &size);
        ASSERT_NE(own, nullptr);
        const uint32_t own_crc = rnet_checksum(own, size);
        if (kind == kOwnMatches) {
            EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(static_cast<uint32_t>(size), own_crc), 1);
            EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
            EXPECT_EQ(g_rbs.media_crc_peer_match_through, 16u);
            EXPECT_EQ(rb_media_crc_has(16), 1);
            continue;
        }
        CPUState host_cpu = m.c.cpu;
        host_cpu.gpr[5] = 0x00C0FFEEu;
        const uint32_t host_digest = netplay_core_digest(&host_cpu);
        const std::vector<uint8_t> host = other_machine(m.c.cpu, kind == kFailsIntegrity ? kBios + 1 : kBios);
        EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(static_cast<uint32_t>(host.size()),
                                                      rnet_checksum(host.data(), host.size())),
                  0);
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
        std::string err = stderr_of([&] {
            EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(host.data(), static_cast<uint32_t>(host.size())), 1);
        });
        if (kind == kFailsIntegrity) {
            EXPECT_NE(err.find("MEDIA-KF install reject load=16"), std::string::npos) << err;
            EXPECT_NE(err.find("bios="), std::string::npos) << err;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            EXPECT_FALSE(g_rbs.pin_valid && g_rbs.pin_tick == 16 && g_rbs.pin_size == host.size() &&
                         std::memcmp(g_rbs.pin_data, host.data(), host.size()) == 0);
            continue;
        }
        EXPECT_NE(err.find("MEDIA-KF installed load=16"), std::string::npos) << err;
        ASSERT_EQ(psx_netplay_rb_media_kf_busy(), 0);
        // The episode's load then restores the host's machine.
        m.rows(8, 16, 20);
        err = stderr_of([&] {
            for (int i = 0; i < 20 && !g_rbs.episode_snap_applied; ++i) {
                m.pump();
                psx_netplay_rb_try_admit();
            }
        });
        EXPECT_NE(err.find("snap applied tick=16"), std::string::npos) << err;
        EXPECT_EQ(m.c.cpu.gpr[5], 0x00C0FFEEu);
        EXPECT_EQ(netplay_core_digest(&m.c.cpu), host_digest);
    }
}

// A heal key-frame episode verified at tick 38 goes live; the heal then either enters platform
// nondeterminism keeping that tick, or, when platform nondeterminism already kept an earlier tick, accepts
// the fork as the platform's.
TEST(PostFmvHeal, AVerifiedHealGoesLiveIntoPlatformNondeterminismOrAcceptsTheFork) {
    for (bool kept_before : {false, true}) {
        SCOPED_TRACE(kept_before ? "platform kept 30" : "first heal");
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        m.c.confirm(0, 32, 38);
        m.c.confirm(1, 32, 38);
        m.c.episode(32, 38, kRbVerify);
        if (kept_before) rb_post_fmv_platform_nondet_enter(30, 31, 36, "earlier heal");
        g_rbs.post_fmv_heal_kf = 1;
        g_rbs.wire.media_kf_episode = 1;
        g_rbs.last_begin_mismatch = 33;
        const std::string err = stderr_of([] { ownership_on_post_match(38); });
        EXPECT_NE(err.find("post-FMV heal KF tip=38 frontier="), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(g_rbs.post_fmv_heal_kf, 0);
        if (!kept_before) {
            EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 1);
            EXPECT_EQ(g_rbs.post_fmv_platform_keep_tick, 38u);
            EXPECT_EQ(g_rbs.post_fmv_heal_fork_tick, 33u);
            EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
            EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 1);
            EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(33), 0);
            continue;
        }
        EXPECT_NE(err.find("platform fork accepted through=38 fork=33 (heal Live past platform keep)"), std::string::npos)
            << err;
        EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 0);
        EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
        EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 0);
        EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(33), 1);
    }
}

TEST(PostFmvHeal, TheFourthHealOfOneForkInARowIsAStormIntoPlatformNondeterminism) {
    MovieOff off;
    HostAfterMovie m;  // the first heal of fork 19
    ASSERT_NE(m.err.find("loop=1)"), std::string::npos) << m.err;
    std::string err;
    for (int heal = 2; heal <= 4; ++heal) {
        abort_episode("test: the heal ends");
        int begun = 0;
        err = stderr_of([&] {
            psx_netplay_rb_request_post_fmv_heal_kf();
            begun = psx_netplay_rb_begin_rewind(19, 1);
        });
        EXPECT_EQ(begun, heal < 4 ? 1 : 0) << err;
        if (heal < 4) {
            EXPECT_NE(err.find("loop=" + std::to_string(heal) + ")"), std::string::npos) << err;
        }
    }
    EXPECT_NE(err.find("DESYNC \xE2\x80\x94 post-FMV heal loop storm fork=19 (4\xC3\x97)"), std::string::npos) << err;
    EXPECT_NE(err.find("rewind cooldown until sim=621 (DESYNC post-FMV heal loop storm)"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 1);
    EXPECT_EQ(g_rbs.request_post_fmv_heal, 0);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
}

TEST(PostFmvHeal, AReplayDivergingSoonAfterAMovieEscalatesToAHealEpisode) {
    MovieOff off;
    HostAfterMovie m(false);
    m.c.confirm(1, 16, 20);
    m.c.episode(16, 20, kRbReplay);
    const std::string err =
        stderr_of([] { abort_episode_realign("resim core diverge sim=18 local=00000001 peer=00000002"); });
    EXPECT_NE(err.find("post-FMV heal escalate (resim diverge sim=18 load=16"), std::string::npos) << err;
    EXPECT_NE(err.find("begin post-FMV heal KF"), std::string::npos) << err;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
    EXPECT_EQ(rnet_rb_get_mismatch_tick(g_rbs.rb), 18u);
    EXPECT_EQ(g_rbs.post_fmv_heal_kf, 1);
    EXPECT_EQ(g_rbs.wire.media_kf_episode, 1);
    EXPECT_EQ(g_rbs.post_fmv_heal_loop_count, 1u);
}

TEST_ALONE(MediaKeyFrames, TheSeventhStreamedEpisodeAtOneStaleForkAcceptsItAsThePlatforms) {
    EpisodeMatch m;
    m.c.bios = kBios;
    m.c.entry = kEntry;
    ASSERT_TRUE(m.open(0, 40, 32));
    m.c.sim(41);
    rb_post_fmv_platform_nondet_enter(32, 33, 40, "test");
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    EXPECT_EQ(g_rbs.platform_kf_next_sim, 56u);
    rbe_hc_note_local(&m.c.hc, 33, 1);  // the fork right after the kept tick persists
    rbe_hc_note_peer(&m.c.hc, 33, 2);
    std::string err = stderr_of([&] {
        for (uint32_t s = 41; s <= 41 + 16 * 8 && !g_rbs.platform_accepted_fork; ++s) {
            m.c.sim(s);
            m.pump();
            if (psx_netplay_rb_active()) abort_episode("test: the streamed episode ends");
        }
    });
    EXPECT_EQ(count_of(err, "KF stream begin fork=33"), 6u) << err;
    EXPECT_NE(err.find("KF stream ride host tip fork=33\xE2\x86\x92" "56 sim=56 (stale tip+1)"), std::string::npos) << err;
    EXPECT_NE(err.find("KF stream CAP fork=33 count=7 sim=152"), std::string::npos) << err;
    EXPECT_NE(err.find("platform fork accepted through=151 fork=33 (KF stream limit at stale tip+1)"), std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(33), 1);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(34), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 0);
    EXPECT_EQ(rbe_hc_resolved_through(&m.c.hc), 151u) << "the digests start over past the accepted fork";

    err = stderr_of([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(33, 1), 0); });
    EXPECT_NE(err.find("begin REFUSED mismatch=33 \xE2\x80\x94 \xC2\xA7" "115 platform fork already accepted"), std::string::npos)
        << err;
}

}  // namespace
