// The admission scheduler on a fake clock, fake coordinator gates and a fake session: the remote-miss rules,
// the consumption mode and delay sync, timesync pacing, the automatic delay and the periodic lines. The
// scheduler keeps some state for the whole process (switches, grace state, the automatic delay's hysteresis),
// so every case runs in a child process of its own, forked from a process that ran no other test.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "netplay/rbe_sched.h"

namespace {

// Runs body in a child process; its expectations count through its exit status.
void isolated(const std::function<void()>& body, const std::vector<std::pair<const char*, const char*>>& env = {}) {
    // The child inherits a copy of stdout's buffer, so text still pending here would come out
    // twice without the flush.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The variables are set in the child alone, before the body makes its first scheduler
        // call. Switches are read once per process, so setting them later could have no effect,
        // and the parent's environment stays as it was for the next case.
        for (const auto& [name, value] : env) setenv(name, value, 1);
        body();
        std::fflush(stdout);
        // _exit runs no exit handlers or static destructors of the copied test program, and it
        // flushes no stdio either, hence the flush just before it. The status is the one thing
        // carried back: 1 if any expectation failed in the child, else 0.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has WIFEXITED false, so a crash or an abort counts as a failure
    // as well as a non-zero status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in its process (see above)";
}

// Standard error into a file for the lines to be read back.
class Lines {
public:
    // Text buffered before this point is flushed first, so it goes to the real standard error and
    // not into the captured file.
    Lines() {
        std::fflush(stderr);
        saved_ = dup(2);
        // A file in memory: nothing of it reaches a folder.
        file_ = fdopen(memfd_create("rbe_sched_lines", MFD_CLOEXEC), "w+");
        // Redirecting descriptor 2 itself catches everything written to standard error in this
        // process, whichever stream or call writes it.
        dup2(fileno(file_), 2);
    }
    // The order matters: pending text must be flushed while descriptor 2 still points at the file,
    // and only then is the saved descriptor put back. The fclose also closes the memory file's own
    // descriptor.
    ~Lines() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    // Returns everything captured since construction, not just what is new, so the counts built on
    // it are cumulative and grow through a case.
    std::string text() {
        std::fflush(stderr);
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        // Descriptor 2 is a duplicate of the file's descriptor and shares its offset. Reading
        // moved that offset, so it must go back to the end, or the next line logged could
        // overwrite earlier ones.
        std::fseek(file_, 0, SEEK_END);
        return out;
    }
    int count(const std::string& what) {
        const std::string t = text();
        int n = 0;
        // The search resumes one character after each match, so overlapping matches would count
        // too. A match may start anywhere in a line, unlike in with().
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    }
    // The lines that begin with what, in order.
    std::vector<std::string> with(const std::string& what) {
        std::vector<std::string> out;
        const std::string t = text();
        // Walks the text newline by newline. A last line with no newline yet is left out, and the
        // lines returned do not carry theirs.
        size_t begin = 0;
        for (size_t end; (end = t.find('\n', begin)) != std::string::npos; begin = end + 1)
            if (t.compare(begin, what.size(), what) == 0) out.push_back(t.substr(begin, end - begin));
        return out;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// The coordinator, the clock and the session, as the binding and the session operations reach them.
struct World {
    // Milliseconds. The clock moves only when a case or a helper adds to it; nothing sleeps, so
    // waits of seconds cost no real time and limits can be tested to the millisecond.
    uint64_t now = 100000;
    uint32_t rtt = 0;
    int episode = 0, tip_hold = 0, lockstep = 0, media = 0, desync = 0;
    uint32_t episodes = 0, replayed = 0;
    int committed = 4;
    // Each delay the scheduler asks for, in order. The fake records the request and leaves D
    // alone, so a case that needs the new delay in force must set D itself.
    std::vector<int> requests;
    int request_ok = 1;
    // Keyed by seat and wire tick. A pair in present is an input that has arrived; arrived gives
    // its age in milliseconds, and a pair missing there is reported as -1.
    std::set<std::pair<int, uint32_t>> present;
    std::map<std::pair<int, uint32_t>, int64_t> arrived;
    RbeSchedStats live{};

    // The binding holds the addresses of these fields, so a case can change them between calls,
    // and a delay sync shows up in D directly. The World must therefore outlive its use by the
    // scheduler.
    int D = 4, P = 8, seat = 0, floor = 0;
    void* session = this;
    RbeSchedBinding binding{};

    static World& of(void* user) { return *static_cast<World*>(user); }

    // Each call also begins a new match for the scheduler: lines printed once per match can appear
    // again, and a wait from before is forgotten. The binding is rebuilt from empty, so any hook a
    // case added by hand has to be set after this call.
    void bind(bool with_floor = false, intptr_t relayed = 0) {
        binding = RbeSchedBinding{};
        binding.session = &session;
        binding.delay = &D;
        binding.prediction = &P;
        binding.local_seat = &seat;
        binding.relayed = relayed;
        // A null pointer means there is no floor switch at all, which is a different case from a
        // bound switch whose value is 0. Both are covered by the delay sync test.
        binding.rollback_floor = with_floor ? &floor : nullptr;
        binding.user = this;
        binding.now_ms = [](void* u) { return of(u).now; };
        binding.rtt_ms = [](void* u) { return of(u).rtt; };
        binding.episode_active = [](void* u) { return of(u).episode; };
        binding.tip_holding = [](void* u) { return of(u).tip_hold; };
        binding.lockstep_no_invent = [](void* u) { return of(u).lockstep; };
        binding.media_active = [](void* u) { return of(u).media; };
        binding.desync_hold = [](void* u) { return of(u).desync; };
        binding.episode_count = [](void* u) { return of(u).episodes; };
        binding.replayed_ticks = [](void* u) { return of(u).replayed; };
        rbe_sched_bind(&binding);
        // The operations are plain function pointers, so their lambdas cannot capture and reach
        // the World through a static instead. The session argument is ignored: whichever World was
        // bound last answers, which matters where a case makes a second one.
        static RbeSchedSessionOps ops;
        static World* world;
        world = this;
        ops.committed_delay = [](void*) { return world->committed; };
        ops.request_delay_change = [](void*, int d) {
            world->requests.push_back(d);
            return world->request_ok;
        };
        ops.get_stats = [](void*, RbeSchedStats* out) {
            *out = world->live;
            return 1;
        };
        ops.remote_input_present = [](void*, int seat, uint32_t tick) {
            return static_cast<int>(world->present.count({seat, tick}));
        };
        ops.remote_arrival_age_ms = [](void*, int seat, uint32_t tick) -> int64_t {
            auto it = world->arrived.find({seat, tick});
            return it == world->arrived.end() ? -1 : it->second;
        };
        rbe_sched_set_session_ops(&ops);
    }

    // The third field is the tip's lead over the simulation as a signed number. The unsigned
    // subtraction wraps and the cast brings it back: sim 10 with tip 9 gives -1.
    static RbeSchedStats stats(uint32_t sim, uint32_t tip) {
        return RbeSchedStats{sim, tip, static_cast<int32_t>(tip - sim)};
    }
    // One remote-miss decision for seat 1; the reason comes back in why.
    int miss(uint32_t sim, uint32_t wire, uint32_t tip, std::string* why = nullptr, int prediction = 8) {
        const RbeSchedStats st = stats(sim, tip);
        const char* reason = nullptr;
        // A result of 1 means stall and ask again, 0 means invent an input now. The reason starts
        // as null and turns into an empty string if the scheduler sets none.
        const int r = rbe_sched_on_remote_miss(1, sim, wire, &st, prediction, &reason);
        if (why) *why = reason ? reason : "";
        return r;
    }
    int pre(uint32_t sim, uint32_t wire, uint32_t tip) {
        const RbeSchedStats st = stats(sim, tip);
        return rbe_sched_pre_admit(sim, wire, &st);
    }
    // Pre-admit as the front drives it: again every millisecond while it holds. The time held comes back.
    uint32_t admit(uint32_t sim, uint32_t wire, uint32_t tip) {
        // Counts the milliseconds until pre() lets the tick through, then reports the tick as
        // admitted. A hold that time alone cannot end would loop here for ever, so cases with a
        // constant hold call pre() directly.
        uint32_t held = 0;
        while (pre(sim, wire, tip)) ++now, ++held;
        rbe_sched_post_admit(0);
        return held;
    }
    // Misses of one wire tick until the scheduler invents; the time waited comes back.
    uint32_t wait_then_invent(uint32_t sim, uint32_t wire, uint32_t tip, std::string* why = nullptr, uint32_t limit = 1000) {
        // The first miss is asked at zero, so a result of 0 means invention at once and 9 means
        // nine stalled milliseconds. The limit ends the loop if a rule never invents; the result
        // is then the limit itself, and the comparison in the case fails.
        uint32_t waited = 0;
        while (miss(sim, wire, tip, why) && waited < limit) ++now, ++waited;
        return waited;
    }
};

// Wrapping the tag in a string makes the expectations compare its text and not its address.
std::string tag() { return rbe_sched_admit_stall_tag(); }

TEST_ALONE(AdmissionScheduler, BootTipWaitUntilThePeerPassesTheDelayPrefix) {
    isolated([] {
        Lines lines;
        World w;
        w.bind();
        std::string why;
        // Five misses of one wire tick over 12 ms all wait, yet the line is expected once. With D
        // 4, a tip of 4 is still inside the delay prefix and a tip of 5 is the first one past it.
        for (int i = 0; i < 5; ++i, w.now += 3) {
            EXPECT_EQ(w.miss(3, 5, 4, &why), 1);
            EXPECT_EQ(why, "boot_tip_wait");
            EXPECT_EQ(tag(), "boot_tip_wait");
        }
        EXPECT_EQ(lines.count("rbe: boot tip wait sim=3 wire=5 remote_tip=4 D=4 (no invent until peer past"), 1);
        EXPECT_EQ(w.miss(4, 6, 5, &why), 1);
        EXPECT_EQ(why, "gap1_grace") << "tip 5 is past the prefix: the gap rules decide";
        // Resetting the session re-arms the once-per-match line, so the same miss prints it a
        // second time.
        rbe_sched_reset_session();
        w.miss(3, 5, 4);
        EXPECT_EQ(lines.count("rbe: boot tip wait"), 2) << "once per match";
    });
}

TEST_ALONE(AdmissionScheduler, ThePredictionCapFreezesAndThreeFreezesRaiseTheHostsDelay) {
    struct Case {
        int seat, D, media;
        std::vector<int> requests;
    };
    // The host asks for one tick more, 4 to 5 or 15 to 16, and 16 is the ceiling. A guest (seat 1)
    // and a host with media active ask for nothing, though their freezes are counted and logged
    // the same way.
    const Case cases[] = {{0, 4, 0, {5}}, {0, 15, 0, {16}}, {0, 16, 0, {}}, {1, 4, 0, {}}, {0, 4, 1, {}}};
    for (const Case& c : cases) {
        isolated([&] {
            Lines lines;
            World w;
            w.D = c.D;
            w.seat = c.seat;
            w.media = c.media;
            w.bind();
            std::string why;
            // The furthest wire tick prediction may reach is tip + P = 100 + 8 = 108, so this miss
            // stalls for another reason and wire 109 below is the first to freeze.
            EXPECT_EQ(w.miss(90, 108, 100, &why), 1);
            EXPECT_NE(why, "pcap_freeze") << "P 8 + tip 100 reaches wire 108";
            // Each round is one freeze: the first miss enters it, the second finds it already
            // entered and logs nothing more, and post_admit ends it. The three begin at 0, 1000
            // and 2000 ms, close enough together to raise the delay.
            for (int freeze = 0; freeze < 3; ++freeze) {
                EXPECT_EQ(w.miss(90, 109, 100, &why), 1);
                EXPECT_EQ(why, "pcap_freeze");
                EXPECT_EQ(w.miss(90, 109, 100, &why), 1) << "still frozen";
                rbe_sched_post_admit(0);
                w.now += 1000;
            }
            EXPECT_EQ(w.requests, c.requests) << "seat " << c.seat << " D " << c.D << " media " << c.media;
            EXPECT_EQ(lines.count("rbe: pcap FREEZE enter wire=109 remote=100 P=8 gap=9"), 3);
            EXPECT_EQ(lines.count("rbe: pcap FREEZE exit (remote caught up / invent ok)"), 3);
            EXPECT_EQ(lines.count("rbe: adaptive delay bump"), c.requests.empty() ? 0 : 1);
        });
    }
}

TEST_ALONE(AdmissionScheduler, FreezesSpreadOverMoreThanFiveSecondsDoNotRaiseTheDelay) {
    isolated([] {
        World w;
        w.bind();
        // The freezes begin at 0, 2600, 5200 and 7800 ms. Any three in a row span 5200 ms, just
        // over the five-second window, so even four of them ask for nothing.
        for (int freeze = 0; freeze < 4; ++freeze) {
            w.miss(90, 109, 100);
            rbe_sched_post_admit(0);
            w.now += 2600;
        }
        EXPECT_TRUE(w.requests.empty());
    });
}

TEST_ALONE(AdmissionScheduler, AfterAnEpisodeTheCushionMustRebuildBeforeInventing) {
    isolated([] {
        Lines lines;
        World w;
        // The absurd-lead limit in the lines below is D + P = 6 + 8 = 14. A lead of 20 is over it,
        // and so does not count as a rebuilt cushion.
        w.D = 6;
        w.P = 8;
        w.bind();
        // A mean lead of 4 ticks over the first window gives a transit estimate of one tick.
        w.pre(0, 0, 4);
        // 300 ticks of 17 ms take 5.1 s, which completes the first measuring window. Without it
        // there would be no transit estimate for the achievable cushion checked at the end.
        for (uint32_t sim = 1; sim <= 300; ++sim) {
            w.now += 17;
            w.admit(sim, sim, sim + 4);
        }
        // The boundary empties the cushion. From here each miss stalls with cushion_rebuild until
        // pre-admit sees enough lead, so the pre() calls matter as much as the misses.
        rbe_sched_note_episode_boundary();
        std::string why;
        // Pre-admit runs at 0, 100, up to 2900 ms. With a limit of one line a second, the line
        // appears at 0, 1000 and 2000 ms.
        for (int i = 0; i < 30; ++i, w.now += 100) {
            w.pre(400, 400, 420);
            EXPECT_EQ(w.miss(400, 400, 420, &why), 1);
            EXPECT_EQ(why, "cushion_rebuild");
        }
        EXPECT_EQ(lines.count("rbe: cushion KEEP (absurd lead=20 > 14"), 3) << "at most once a second over 3 s";
        // The absurd catch-up lets invention through.
        rbe_sched_arm_absurd_invent_catchup();
        EXPECT_EQ(lines.count("rbe: absurd invent catchup armed 2500 ms"), 1);
        w.pre(400, 400, 420);
        EXPECT_EQ(lines.count("rbe: cushion CATCHUP (absurd lead=20 > 14"), 1);
        // The catch-up only removes the cushion's veto. The miss still stalls under another rule,
        // which is why the result stays 1 and just the reason is checked.
        EXPECT_EQ(w.miss(400, 400, 420, &why), 1);
        EXPECT_NE(why, "cushion_rebuild");
        // 2600 ms is past the 2500 ms the catch-up was armed for. The cushion was not rebuilt in
        // the meantime, so its stall comes back.
        w.now += 2600;
        EXPECT_EQ(w.miss(401, 401, 421, &why), 1);
        EXPECT_EQ(why, "cushion_rebuild") << "the catch-up expired";

        // A lead of 6 equals D, so the full cushion counts as rebuilt at once, with no holding
        // time.
        w.pre(400, 400, 406);
        EXPECT_EQ(lines.count("rbe: cushion rebuilt FULL remote_lead=6 D=6"), 1);

        rbe_sched_note_episode_boundary();
        // Second way to rebuild: a lead of 4 is short of D 6 but reaches what the transit estimate
        // says is achievable. It has to be held for 400 ms after the boundary, so 399 ms is still
        // too early and 400 ms is enough.
        const uint64_t start = w.now;
        w.now = start + 399;
        w.pre(500, 500, 504);
        EXPECT_EQ(lines.count("rbe: cushion rebuilt ACH"), 0);
        w.now = start + 400;
        w.pre(500, 500, 504);
        EXPECT_EQ(lines.count("rbe: cushion rebuilt ACH remote_lead=4 achievable=4 D=6 transit_est=1.00 held=400ms"), 1);
        EXPECT_EQ(w.miss(501, 502, 501, &why), 1);
        EXPECT_EQ(why, "gap1_grace") << "rebuilt: the gap rules decide again";
    });
}

// A tip that advances every 16 ms, seen by pre-admit.
void advancing_tip(World& w, uint32_t sim, uint32_t wire, uint32_t tip) {
    // Four tips, 16 ms apart, from tip - 3 up to tip, so the clock gains 64 ms. The tip must be at
    // least 3: below that the start wraps to a huge number and the loop does nothing.
    for (uint32_t t = tip - 3; t <= tip; ++t) {
        w.now += 16;
        w.pre(sim, wire, t);
    }
}

TEST_ALONE(AdmissionScheduler, GapOneWithAHealthyTipWaitsHalfTheRoundTripPlusFour) {
    isolated([] {
        Lines lines;
        World w;
        // Half of 10 plus 4 gives the 9 ms wait checked below. The line also prints an rtt of 17,
        // but the cap follows the raw value.
        w.rtt = 10;
        w.bind();
        advancing_tip(w, 100, 102, 101);
        std::string why;
        EXPECT_EQ(w.wait_then_invent(100, 102, 101, &why), 9u);
        EXPECT_EQ(why, "GAP1_PHASE");
        EXPECT_EQ(lines.count("rbe: invent grace budget=9 ms (floor=8 rtt=17 rtt_raw=10 tick_ema=0 delay_ms=68 cap=9) "
                              "slot=1 wire=102"),
                  1);
        EXPECT_EQ(lines.count("rbe: invent sim=100 wire=102 remote_tip=101 D=4 pred_depth=1 remote_lead=1 "
                              "reason=GAP1_PHASE\n"),
                  1);
        EXPECT_EQ(tag(), "") << "an invention clears the stall tag";
        // A stale tip (no advance for long) is the legacy case.
        w.now += 500;
        EXPECT_EQ(w.wait_then_invent(100, 103, 102, &why), 9u);
        EXPECT_EQ(why, "GAP1_LEGACY");
    });
}

// The switches are read once per process, but each match says how they were decided; and a wait of the last
// match, even at the same wire tick, is not one of the next match's.
TEST_ALONE(AdmissionScheduler, ARematchSaysTheOncePerMatchLinesAgainAndWaitsAfresh) {
    isolated([] {
        Lines lines;
        World w;
        w.rtt = 10;
        // With the floor switch on, a committed delay of 3 is raised to 5 in both matches, which
        // gives the delay floor line to count.
        w.floor = 1;
        for (int match = 1; match <= 2; ++match) {
            w.bind(true);
            w.committed = 3;
            rbe_sched_sync_delay_from_session();
            advancing_tip(w, 100, 102, 101);
            EXPECT_EQ(w.miss(100, 102, 101), 1) << match;
            // Only 2 of the 9 ms have passed since this match's first miss. If the second match
            // still carried the first one's wait for wire 102, that wait would be over a second
            // old and the miss would be invented.
            w.now += 2;
            EXPECT_EQ(w.miss(100, 102, 101), 1) << "within the wait's budget in match " << match;
            for (const char* line : {"rbe: consumption REAL-DELAY", "rbe: delay floor 3 \u2192 5", "rbe: gap1 invent ON",
                                     "rbe: gap1 invent grace: adaptive", "rbe: invent grace floor=8 ms",
                                     "rbe: invent grace budget="})
                EXPECT_EQ(lines.count(line), match) << line;
            // The pause makes the old wait long expired, so that a leftover could not go unnoticed
            // in the next round.
            w.now += 1000;
        }
    });
}

TEST_ALONE(AdmissionScheduler, TenGapOneExpiriesShrinkTheCapForOneSecond) {
    isolated([] {
        Lines lines;
        World w;
        w.rtt = 10;
        w.bind();
        uint32_t wire = 102;
        // Each round misses a new wire one past the tip, waits its full 9 ms and is invented. The
        // tenth expiry in a row triggers the shrink, so these ten still wait 9 ms and the next one
        // is the first to wait 6.
        for (int i = 0; i < 10; ++i, ++wire, w.now += 5) EXPECT_EQ(w.wait_then_invent(100, wire, wire - 1), 9u);
        EXPECT_EQ(lines.count("rbe: gap1 invent grace SHRINK 6ms for 1000ms"), 1);
        EXPECT_EQ(w.wait_then_invent(100, wire, wire - 1), 6u);
        ++wire;
        w.now += 1000;
        EXPECT_EQ(w.wait_then_invent(100, wire, wire - 1), 9u) << "the shrink is over";
        // With a round trip of 3 ms or less the streak never builds.
        World quick;
        quick.rtt = 3;
        quick.bind();
        for (int i = 0; i < 12; ++i, ++wire, quick.now += 5) quick.wait_then_invent(100, wire, wire - 1);
        EXPECT_EQ(lines.count("SHRINK"), 1);
    });
}

TEST_ALONE(AdmissionScheduler, FifteenRunwayExpiriesSwitchTheGraceOffForFiveSeconds) {
    isolated([] {
        Lines lines;
        World w;
        w.bind();
        std::string why;
        uint32_t wire = 200;
        // Gap 3, 40 ms after the miss: the runway grace (12 ms) then RUNWAY_EMPTY.
        auto runway = [&](uint32_t wait_before = 40) {
            // The first miss starts the wait for this wire. The stale-depth rule takes the first
            // 40 ms, and the grace is counted after it, so the time returned is the grace alone.
            w.miss(190, wire, wire - 3, &why);
            EXPECT_EQ(why, "depth_stale_wait");
            w.now += wait_before;
            const uint32_t waited = w.wait_then_invent(190, wire, wire - 3, &why);
            ++wire;
            w.now += 3;
            return waited;
        };
        for (int i = 0; i < 14; ++i) EXPECT_EQ(runway(), 12u);
        // An input that arrives within grace: the wait simply ends, the next wire starts afresh.
        w.miss(190, wire, wire - 3);
        w.now += 40;
        EXPECT_EQ(w.miss(190, wire, wire - 3, &why), 1);
        EXPECT_EQ(why, "runway_grace");
        ++wire;
        for (int i = 0; i < 14; ++i) EXPECT_EQ(runway(), 12u);
        EXPECT_EQ(lines.count("rbe: invent grace OFF 5s"), 0) << "the arrival reset the streak";
        // The fifteenth expiry in a row since the arrival. It still waits its full 12 ms, and the
        // switch-off takes effect from the next wire.
        EXPECT_EQ(runway(), 12u);
        EXPECT_EQ(lines.count("rbe: invent grace OFF 5s (remote input consistently later than 12 ms)"), 1);
        // Only the grace is gone. The helper still expects depth_stale_wait first, so the 40 ms
        // for a stale depth apply while the grace is off.
        EXPECT_EQ(runway(), 0u) << "no grace while it is off";
        EXPECT_EQ(why, "RUNWAY_EMPTY");
        w.now += 5000;
        EXPECT_EQ(runway(), 12u);
    });
}

TEST_ALONE(AdmissionScheduler, AGapOfThreeWaitsForAStaleDepthFirst) {
    isolated([] {
        World w;
        w.rtt = 20;
        w.bind();
        std::string why;
        EXPECT_EQ(w.miss(300, 310, 307, &why), 1);
        EXPECT_EQ(why, "depth_stale_wait");
        // The boundary is exact: 39 ms after the first miss the depth rule still holds, and at 40
        // ms the runway grace takes over. Both stall, so only the reason tells them apart.
        w.now += 39;
        EXPECT_EQ(w.miss(300, 310, 307, &why), 1);
        EXPECT_EQ(why, "depth_stale_wait");
        w.now += 1;
        EXPECT_EQ(w.miss(300, 310, 307, &why), 1);
        EXPECT_EQ(why, "runway_grace");
    });
}

TEST_ALONE(AdmissionScheduler, InventionsInABurstPrintOneLineInSixteen) {
    isolated([] {
        Lines lines;
        World w;
        w.media = 1;  // gap 1 under media invents at once
        w.bind();
        std::string why;
        // Inventions 0, 16 and 32 are the ones printed. The first is an ordinary line and the
        // other two carry the burst mark; number 16 is sim 516, the line compared below.
        for (uint32_t i = 0; i < 40; ++i, w.now += 10) EXPECT_EQ(w.miss(500 + i, 502 + i, 501 + i, &why), 0);
        EXPECT_EQ(lines.count("rbe: invent sim="), 3);
        EXPECT_EQ(lines.count(" (burst)\n"), 2);
        EXPECT_EQ(lines.with("rbe: invent sim=")[1],
                  "rbe: invent sim=516 wire=518 remote_tip=517 D=4 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY (burst)");
        // The last invention was at 390 ms and the loop left the clock at 400 ms, so this one
        // comes 70 ms after it and prints as an ordinary line again.
        w.now += 60;
        w.miss(600, 602, 601);
        EXPECT_EQ(lines.count("rbe: invent sim=600 wire=602 remote_tip=601 D=4 pred_depth=1 remote_lead=1 "
                              "reason=GAP1_LEGACY\n"),
                  1)
            << "50 ms after the last printed one the burst is over";
    });
}

TEST_ALONE(AdmissionScheduler, LockstepAndHoldsStallWithTheirTags) {
    isolated([] {
        World w;
        w.bind();
        std::string why;
        // Lockstep stays on through the next three misses, which shows the order of precedence:
        // media and the desync hold each name the stall ahead of lockstep, and lockstep names it
        // when both are off.
        w.lockstep = 1;
        w.media = 1;
        EXPECT_EQ(w.miss(50, 51, 50, &why), 1);
        EXPECT_EQ(why, "media");
        w.media = 0;
        w.desync = 1;
        w.miss(50, 51, 50, &why);
        EXPECT_EQ(why, "desync_hold");
        w.desync = 0;
        w.miss(50, 51, 50, &why);
        EXPECT_EQ(why, "lockstep_no_invent");
        // Below the tip the stall becomes a wire hole, reported once per second for one wire and tip.
        Lines lines;
        // Wire 53 is there while 51 and 52 are not, so under a tip of 55 the hole runs from 51 to
        // 52 and its span is 2. The miss keeps its reason, but the stall tag becomes wire_hole.
        w.present.insert({1, 53});
        w.miss(50, 51, 55, &why);
        EXPECT_EQ(why, "lockstep_no_invent");
        EXPECT_EQ(tag(), "wire_hole");
        // The same wire and tip within the same second add no second line; after the 1000 ms below
        // they do.
        w.miss(50, 51, 55, &why);
        EXPECT_EQ(lines.count("rbe: WIRE_HOLE slot=1 sim=50 need=51 tip=55 hole_end=52 hole_span=2 first_present=53 "
                              "lead=5 red_win_lo\u224851 need_in_red_win=1 stall=lockstep_no_invent"),
                  1);
        w.now += 1000;
        w.miss(50, 51, 55, &why);
        EXPECT_EQ(lines.count("rbe: WIRE_HOLE"), 2);
        w.lockstep = 0;

        EXPECT_EQ(w.miss(50, 51, 50, nullptr), 1);
        // A caller can set the tag itself, replacing the scheduler's own, and an empty string
        // clears it.
        rbe_sched_set_admit_stall("front_wait");
        EXPECT_EQ(tag(), "front_wait");
        rbe_sched_set_admit_stall("");
        EXPECT_EQ(tag(), "");
        // Without statistics the two calls answer differently: a miss stalls, since nothing shows
        // that inventing is allowed, while pre-admit does not hold. A null reason pointer is
        // accepted here.
        EXPECT_EQ(rbe_sched_on_remote_miss(1, 1, 2, nullptr, 8, nullptr), 1) << "no statistics: stall";
        EXPECT_EQ(rbe_sched_pre_admit(1, 1, nullptr), 0);
    });
}

TEST_ALONE(AdmissionScheduler, ThePreAdmitHoldHookHoldsWithItsTag) {
    isolated([] {
        World w;
        w.bind();
        // Static because the hook is a plain function pointer and its lambda cannot capture. While
        // it is null the hook holds without naming a tag, and the scheduler falls back to
        // pre_admit_hold.
        static const char* hook_tag = nullptr;
        w.binding.pre_admit_hold = [](void*, uint32_t, uint32_t, const char** t) {
            *t = hook_tag;
            return 1;
        };
        // The hook was added after bind() had rebuilt and handed over the binding, so it is handed
        // over again. This hook holds without end, hence pre() here and not admit().
        rbe_sched_bind(&w.binding);
        EXPECT_EQ(w.pre(10, 10, 12), 1);
        EXPECT_EQ(tag(), "pre_admit_hold");
        hook_tag = "snap_pending";
        EXPECT_EQ(w.pre(10, 10, 12), 1);
        EXPECT_EQ(tag(), "snap_pending");
        rbe_sched_post_admit(0);
        EXPECT_EQ(tag(), "");
    });
}

TEST_ALONE(AdmissionScheduler, ConsumptionModeAndDelaySync) {
    isolated([] {
        Lines lines;
        World w;
        w.D = 3;
        w.bind();
        EXPECT_EQ(rbe_sched_real_delay_enabled(), 1);
        // In this mode the delay is not added at consumption: with D 3, guest tick 100 still plays
        // wire 100. The zero-delay case further down gives 103 for the same tick.
        EXPECT_EQ(rbe_sched_wire_for_sim(100), 100u);
        EXPECT_EQ(lines.count("rbe: consumption REAL-DELAY (\u00a744: guest tick T plays wire T"), 1);
        // The committed delay is followed; the rollback floor applies only with a floor switch bound.
        w.committed = 3;
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(w.D, 3);
        // A committed delay of 0 or 1 is not taken as a real one, so D keeps its last value of 3.
        w.committed = 1;
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(w.D, 3) << "0 and 1 change nothing";
        w.committed = 7;
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(w.D, 7);
        EXPECT_EQ(lines.count("rbe: delay committed 7"), 0);
        EXPECT_EQ(lines.count("rbe: delay committed 3 \u2192 7 (session)"), 1);
        // A second match, now with the floor switch bound and on: the committed 3 is raised to 5.
        // Syncing again finds D already at 5 and does not repeat the line.
        w.floor = 1;
        w.bind(true);
        w.committed = 3;
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(w.D, 5);
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(lines.count("rbe: delay floor 3 \u2192 5 (rollback min D; lobby seed was undersized)"), 1);
        // The switch is read again at each sync, so turning it off in mid-match lets D fall back
        // to the committed 3.
        w.floor = 0;
        w.committed = 3;
        rbe_sched_sync_delay_from_session();
        EXPECT_EQ(w.D, 3) << "a floor switch that is off";
        rbe_sched_real_delay_enabled();
        EXPECT_EQ(lines.count("rbe: consumption"), 2) << "decided once, said once in each match";
    });
    isolated(
        [] {
            Lines lines;
            World w;
            w.D = 3;
            w.bind(true);
            w.floor = 1;
            EXPECT_EQ(rbe_sched_real_delay_enabled(), 0);
            EXPECT_EQ(rbe_sched_wire_for_sim(100), 103u);
            // The delay added to the tick is limited to 0 to 255: 300 gives 100 + 255 = 355, and
            // -1 gives 100 + 0.
            w.D = 300;
            EXPECT_EQ(rbe_sched_wire_for_sim(100), 355u);
            w.D = -1;
            EXPECT_EQ(rbe_sched_wire_for_sim(100), 100u);
            EXPECT_EQ(lines.count("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D"), 1);
            w.committed = 3;
            rbe_sched_sync_delay_from_session();
            EXPECT_EQ(w.D, 3) << "no floor in zero-delay consumption";
            // With nothing bound there is no delay to add, so the tick maps to itself even though
            // the zero-delay switch is still on.
            rbe_sched_bind(nullptr);
            EXPECT_EQ(rbe_sched_wire_for_sim(100), 100u) << "unbound";
        },
        {{"RBE_RB_ZERO_DELAY", "1"}, {"PSX_RB_ZERO_DELAY", "0"}});
    // The RBE_ name wins when set and non-empty; numbers are decimal.
    isolated([] { EXPECT_EQ(rbe_sched_real_delay_enabled(), 0); }, {{"RBE_RB_ZERO_DELAY", ""}, {"PSX_RB_ZERO_DELAY", "010"}});
    // The RBE_ value of 0 decides and the PSX_ value of 1 is not considered, so the real-delay
    // mode stays on.
    isolated([] { EXPECT_EQ(rbe_sched_real_delay_enabled(), 1); }, {{"RBE_RB_ZERO_DELAY", "0"}, {"PSX_RB_ZERO_DELAY", "1"}});
}

// Wire ticks 16 ms apart until the timesync tick EMA is 16.
void steady_ticks(World& w, uint32_t& wire, int n = 4) {
    // The lead stays at 2, so these ticks add no debt for running ahead. The wire goes back to the
    // caller by reference, and later ticks carry on from it.
    for (int i = 0; i < n; ++i, ++wire) {
        w.now += 16;
        w.admit(wire, wire, wire + 2);
    }
}

uint32_t pacing_debt(Lines& lines) {
    const std::vector<std::string> l = lines.with("rbe: timesync pacing (debt=");
    // Reads the debt from the newest pacing line; stoul stops at the first character that is not a
    // digit. A result of 0 can also mean that no such line was printed.
    return l.empty() ? 0 : static_cast<uint32_t>(std::stoul(l.back().substr(l.back().find("debt=") + 5)));
}

TEST_ALONE(Timesync, DebtFromMispredictionsIsPaidSixMillisecondsPerTick) {
    struct Case {
        const char* what;
        std::vector<uint32_t> ages;
        uint32_t debt;
    };
    // At 16 ms a tick, a misprediction of age 2 adds 20 ms and one of age 8 adds 40 ms. Three of
    // age 2 would make 60 ms, but the debt is capped at 3 x 16 = 48 ms.
    const Case cases[] = {
        {"age 2 with D 4", {2}, 20},
        {"age 8 with D 4", {8}, 40},
        {"capped at three ticks", {2, 2, 2}, 48},
    };
    for (const Case& c : cases) {
        isolated([&] {
            Lines lines;
            World w;
            w.bind();
            uint32_t wire = 10;
            steady_ticks(w, wire);
            for (uint32_t age : c.ages) rbe_sched_note_mispredict(age);
            w.now += 16;
            EXPECT_EQ(w.pre(wire, wire, wire + 2), 1) << c.what;
            EXPECT_EQ(tag(), "timesync_pace");
            EXPECT_EQ(pacing_debt(lines), c.debt) << c.what;
            EXPECT_EQ(lines.count("tick=16 ms \u2014 shaving <=6 ms/tick)"), 1) << c.what;
        });
    }
    isolated([] {
        Lines lines;
        World w;
        w.bind();
        uint32_t wire = 10;
        steady_ticks(w, wire);
        rbe_sched_note_mispredict(2);  // 20 ms
        std::vector<uint32_t> held;
        // The 20 ms are paid as holds of 6, 6, 6 and 2 ms, and the fifth tick passes freely.
        for (int i = 0; i < 5; ++i, ++wire) {
            w.now += 16;
            held.push_back(w.admit(wire, wire, wire + 2));
        }
        EXPECT_EQ(held, (std::vector<uint32_t>{6, 6, 6, 2, 0}));
        EXPECT_EQ(lines.count("rbe: timesync pacing"), 2) << "the first shave and the one that pays the debt off";
        // Media wipes the debt.
        rbe_sched_note_mispredict(2);
        // Media cancels the debt and does not just postpone it: the tick under media is not held,
        // and neither is the one after media ends.
        w.media = 1;
        w.now += 16;
        EXPECT_EQ(w.admit(wire, wire, wire + 2), 0u);
        ++wire;
        w.media = 0;
        w.now += 16;
        EXPECT_EQ(w.admit(wire, wire, wire + 2), 0u);
    });
}

TEST_ALONE(Timesync, MispredictionsPeggedAtTheCapSwitchPacingOffForTenSeconds) {
    isolated([] {
        Lines lines;
        World w;
        w.bind();
        uint32_t wire = 10;
        steady_ticks(w, wire);
        // The debt goes 20, 40 and then 48, where 60 is cut to the cap. Of those that follow, 17
        // change nothing and the eighteenth switches pacing off.
        for (int i = 0; i < 3; ++i) rbe_sched_note_mispredict(2);  // at the cap of 48
        for (int i = 0; i < 17; ++i) rbe_sched_note_mispredict(2);
        EXPECT_EQ(lines.count("rbe: timesync OFF 10s"), 0);
        rbe_sched_note_mispredict(2);
        EXPECT_EQ(lines.count("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap"), 1);
        w.now += 16;
        EXPECT_EQ(w.admit(wire, wire, wire + 2), 0u) << "the debt was cleared";
        // Two mispredictions while pacing is off count as suppressed_off. The third comes during
        // an episode and counts as suppressed_rb, although pacing is off then too. All of them
        // still enter the total: 3 + 17 + 1 + 2 + 1 = 24.
        rbe_sched_note_mispredict(2);
        rbe_sched_note_mispredict(2);
        w.episode = 1;
        rbe_sched_note_mispredict(2);
        w.episode = 0;
        w.now += 2000;
        w.pre(wire, wire, wire + 2);
        EXPECT_EQ(lines.with("rbe: phase ctrl").size(), 2u);
        const std::string phase = lines.with("rbe: phase ctrl").back();
        EXPECT_NE(phase.find(" debt_ms=0 "), std::string::npos) << phase;
        EXPECT_NE(phase.find(" mispredict=24 "), std::string::npos) << phase;
        EXPECT_NE(phase.find(" suppressed_rb=1 suppressed_off=2 "), std::string::npos) << phase;
        // Together with the 2 s above this is well past the ten seconds, so the next misprediction
        // adds debt again and the next tick is held.
        w.now += 10000;
        rbe_sched_note_mispredict(2);
        ++wire;
        w.now += 16;
        EXPECT_GT(w.admit(wire, wire, wire + 2), 0u) << "pacing again after the off period";
    });
}

TEST_ALONE(Timesync, RunningAheadAddsDebtAtTheEighthTwelfthAndSixteenthTick) {
    isolated([] {
        Lines lines;
        World w;
        w.bind();
        uint32_t wire = 10;
        steady_ticks(w, wire);
        // A second's pause makes the next pre-admit print a phase line, so the counters of the
        // line checked at the end cover just the 16 ticks that follow and the closing one.
        w.now += 1000;
        w.pre(wire, wire, wire + 2);  // a phase line to count from
        ++wire;
        // The tip is one behind the wire, a lead of -1. Debt of 8 ms is added at the eighth,
        // twelfth and sixteenth such tick in a row, 24 ms in all.
        for (int i = 0; i < 16; ++i, ++wire) {
            w.now += 16;
            w.admit(wire, wire, wire - 1);
        }
        w.now += 1000;
        w.admit(wire, wire, wire + 2);
        const std::string phase = lines.with("rbe: phase ctrl").back();
        EXPECT_NE(phase.find(" debt_added=24 "), std::string::npos) << "three times 8 ms: " << phase;
        EXPECT_NE(phase.find(" lead_min=-1 lead_max=2 "), std::string::npos) << phase;
    });
}

// One window of the automatic delay: 300 ticks 16 ms apart at the given lead, with misses whose inputs
// arrive late_ms later (or never, when invented), ending with the evaluation 5 s after the previous one.
void arrival_window(World& w, uint32_t& sim, int32_t lead, int late_misses, uint32_t late_ms, int invented_misses = 0) {
    const uint64_t window_start = w.now;
    for (int i = 0; i < 300; ++i, ++sim) {
        w.now += 16;
        w.admit(sim, sim, sim + lead);
        if (i < late_misses) {
            // Stalls on a wire one past the tip, lets late_ms go by and then reports the input as
            // arrived. That pair of calls is what the scheduler measures as one late arrival.
            w.miss(sim, sim, sim - 1);
            w.now += late_ms;
            rbe_sched_note_remote_hit();
        } else if (i < late_misses + invented_misses) {
            w.media = 1;  // gap 1 under media invents at once
            w.miss(sim, sim, sim - 1);
            w.media = 0;
        }
    }
    // 300 ticks take 4800 ms, and 9 late inputs of 20 ms make it 4980, still short of the 5 s at
    // which the window is evaluated. Longer lateness can already be past that point, and the max
    // keeps the clock from going back.
    w.now = std::max<uint64_t>(w.now, window_start + 5000);
    // The evaluation happens in this extra admit, which is why a window counts 301 ticks. The sim
    // is not advanced here, so the next window begins at the same tick.
    w.admit(sim, sim, sim + lead);
}

TEST_ALONE(AutomaticDelay, LateArrivalsRaiseTheHostsDelay) {
    isolated([] {
        Lines lines;
        World w;
        w.D = 5;
        w.bind();
        uint32_t sim = 1;
        // Starts the evaluation interval at a known moment, so the 5 s of the next window are
        // counted from here.
        w.admit(0, 0, 0);  // the first evaluation: an empty window
        // 9 late misses in 301 ticks are 29 per thousand, and the delay goes from 5 to 7. The 20
        // invented misses never see an arrival and would spoil the rate if they were counted.
        arrival_window(w, sim, 0, 9, 20, 20);
        EXPECT_EQ(w.requests, std::vector<int>{7}) << "the first raise of a process is made at once";
        EXPECT_EQ(lines.count("rbe: auto delay ON"), 1);
        ASSERT_EQ(lines.with("rbe: auto delay 5").size(), 1u);
        EXPECT_NE(lines.with("rbe: auto delay 5")[0].find("rbe: auto delay 5 \u2192 7 (arrival: miss=9/301 (29\u2030) late "
                                                         "avg=20ms max=20ms n=9"),
                  std::string::npos)
            << "invented misses do not count: " << lines.with("rbe: auto delay 5")[0];
        // The fake session does not apply the request, so the case puts the new delay in force by
        // hand.
        w.D = 7;
        arrival_window(w, sim, 0, 9, 40);
        EXPECT_EQ(w.requests.size(), 1u) << "a later raise is remembered first";
        arrival_window(w, sim, 0, 9, 40);
        EXPECT_EQ(w.requests.size(), 1u) << "agreeing, but the last change is not 30 s old";
        // These windows last about 5.2 s each (4800 ms of ticks plus 9 x 40 ms late). Five more on
        // top of the two above pass 30 s since the first change, which lets the remembered raise
        // from 7 to 9 go out. The new change then starts the 30 s again, so just one request is
        // added.
        for (int i = 0; i < 5; ++i) arrival_window(w, sim, 0, 9, 40);
        EXPECT_EQ(w.requests, (std::vector<int>{7, 9}));
    });
}

TEST_ALONE(AutomaticDelay, AComfortableLeadLowersTheDelayOnlyAfterThreeAgreeingWindows) {
    for (const intptr_t relayed : {0, 1}) {
        isolated([relayed] {
            World w;
            w.D = 6;
            w.bind(false, relayed);
            uint32_t sim = 1;
            // Empty first evaluation, as in the raising case; the three windows that must agree
            // are counted from here.
            w.admit(0, 0, 3);
            // Two windows with a lead of 3 and no misses agree on lowering but ask for nothing;
            // the third one makes the request, one tick down from 6 to 5.
            for (int i = 0; i < 2; ++i) arrival_window(w, sim, 3, 0, 0);
            EXPECT_TRUE(w.requests.empty());
            arrival_window(w, sim, 3, 0, 0);
            if (relayed) {
                EXPECT_TRUE(w.requests.empty()) << "a relayed match never goes below 6";
            } else {
                EXPECT_EQ(w.requests, std::vector<int>{5});
            }
        });
    }
    isolated([] {
        World w;
        w.D = 6;
        w.bind();
        uint32_t sim = 1;
        w.admit(0, 0, 3);
        arrival_window(w, sim, 3, 0, 0);
        // Wire sim + 20 lies beyond tip + P = sim + 3 + 8 = sim + 11, so this miss freezes at the
        // prediction cap and post_admit ends the freeze at once. One such stall is enough to block
        // lowering for 30 s.
        w.miss(sim, sim + 20, sim + 3);  // a prediction-cap stall
        rbe_sched_post_admit(0);
        arrival_window(w, sim, 3, 0, 0);
        arrival_window(w, sim, 3, 0, 0);
        EXPECT_TRUE(w.requests.empty()) << "a prediction-cap stall less than 30 s ago";
        // The stall is 10 s old at this point and each window adds 5 s, so these five pass the 30
        // s limit and the lowering goes through once.
        for (int i = 0; i < 5; ++i) arrival_window(w, sim, 3, 0, 0);
        EXPECT_EQ(w.requests, std::vector<int>{5});
    });
}

TEST_ALONE(AutomaticDelay, AGuestNeverProposesAndLateMeansWithinTwoSeconds) {
    // D 5 with 9 misses in 301 ticks whose inputs came late_ms later: the host's first raise, unless...
    struct Case {
        const char* what;
        int seat;
        uint32_t late_ms;
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<int> requests;
    };
    // Each row differs from the first in one thing: the seat, the lateness or the switch. The
    // variables of a row are handed to isolated(), so they are set before the scheduler starts in
    // that child.
    const Case cases[] = {
        {"the host", 0, 20, {}, {7}},
        {"a guest", 1, 20, {}, {}},
        {"arrivals 2.5 s after their miss are not late", 0, 2500, {}, {}},
        {"switched off", 0, 20, {{"RBE_RB_AUTO_DELAY", "0"}}, {}},
    };
    for (const Case& c : cases) {
        isolated(
            [&] {
                World w;
                w.D = 5;
                w.seat = c.seat;
                w.bind();
                uint32_t sim = 1;
                w.admit(0, 0, 0);
                arrival_window(w, sim, 0, 9, c.late_ms);
                EXPECT_EQ(w.requests, c.requests) << c.what;
            },
            c.env);
    }
}

TEST_ALONE(SchedulerLines, PeriodicLinesComeAtTheirIntervalsWithTheirFields) {
    isolated(
        [] {
            Lines lines;
            World w;
            w.rtt = 5;
            w.episodes = 2;
            w.replayed = 10;
            w.bind();
            // Ages of 7 and 11 ms for wire ticks 1 and 2 are the only ones known, which gives the
            // scorecard its slack average of 9 with n=2. Ticks with an age of -1 are left out.
            w.arrived[{1, 1}] = 7;
            w.arrived[{1, 2}] = 11;
            for (uint32_t sim = 1; sim <= 2000; ++sim) {
                w.now += 16;
                w.admit(sim, sim, sim + 2);
                // The scorecard reports changes over its interval: episodes go from 2 to 5, hence
                // +3, and the 30 more replayed ticks over 3 episodes give a mean depth of 10.0.
                if (sim == 100) w.episodes = 5, w.replayed = 40;
            }
            // 32 s of ticks: lines once a second, the scorecard once in 30 s.
            const size_t runway = lines.with("rbe: runway").size(), phase = lines.with("rbe: phase ctrl").size(),
                         cross = lines.with("rbe: cross_os_pacing").size();
            EXPECT_GE(runway, 31u);
            EXPECT_LE(runway, 33u);
            EXPECT_EQ(phase, runway);
            EXPECT_EQ(cross, runway) << "pre-admit and post-admit share the one-second limit";
            EXPECT_EQ(lines.with("rbe: runway")[0],
                      "rbe: runway sim=1 wire=1 remote_tip=3 D=4 P=8 pred_depth=0 remote_lead=2 runway_rem=2 "
                      "cushion=0 rtt=17 rtt_raw=5");
            // The first phase line comes at sim 1. Sim 64 is 63 ticks or 1008 ms later, the first
            // tick at least one second on.
            EXPECT_EQ(lines.with("rbe: phase ctrl")[1].substr(0, 70),
                      "rbe: phase ctrl slot=0 sim=64 lead=2 lead_avg=2 lead_min=2 lead_max=2 ");
            ASSERT_EQ(lines.with("rbe: scorecard").size(), 1u);
            EXPECT_NE(lines.with("rbe: scorecard")[0].find("rbe: scorecard dt=30.0s ep=+3 depth_avg=10.0 gap1=+0 "
                                                         "tip_stale=+0 miss_need=0 lead avg=2.00 min=2 max=2 slack "
                                                         "avg=9ms min=7 max=11 n=2 transit_est=1.00 D=4 cushion=0"),
                      std::string::npos)
                << lines.with("rbe: scorecard")[0];
            EXPECT_EQ(lines.with("rbe: cross_os_pacing")[0].substr(0, 54), "rbe: cross_os_pacing platform=linux slot=0 sim=1 hr=3 ");
            // The admit statistics from the miss rules come at most every 5 s.
            for (int i = 0; i < 200; ++i) {
                w.now += 100;
                w.miss(3000, 3010, 3000);
                rbe_sched_post_admit(1);
            }
            EXPECT_GE(lines.count("rbe: admit stats invent_gap1="), 4);
            EXPECT_LE(lines.count("rbe: admit stats invent_gap1="), 5);
            EXPECT_NE(lines.with("rbe: admit stats")[0].find(" pcap_stalls=1 pcap_enters=1 freeze=1 D=4 P=8 cushion=0 "),
                      std::string::npos)
                << lines.with("rbe: admit stats")[0];
        },
        {{"RBE_CROSS_OS_PACING_DIAG", ""}, {"PSX_NETPLAY_CROSS_OS_PACING_DIAG", "1"}});
    // The cross-platform line only for exactly "1".
    isolated(
        [] {
            Lines lines;
            World w;
            w.bind();
            // 100 ticks last 1.6 s, long enough for a line to be due. The value has a trailing
            // space, so it is not exactly 1 and the line stays off.
            for (uint32_t sim = 1; sim <= 100; ++sim, w.now += 16) w.admit(sim, sim, sim + 2);
            EXPECT_EQ(lines.count("rbe: cross_os_pacing"), 0);
        },
        {{"RBE_CROSS_OS_PACING_DIAG", "1 "}});
}

TEST_ALONE(AdmissionScheduler, TheGapOneSwitchesAndTheTipStaleRule) {
    // Off, with a positive lead: wait for the stale tip (4 x 17 ms for D 4, at least 150 ms), then invent.
    isolated(
        [] {
            Lines lines;
            World w;
            w.bind();
            std::string why;
            // The tip wait would be 4 x 17 = 68 ms, so the minimum of 150 ms applies: the miss
            // still waits after 149 ms and is invented at 150.
            EXPECT_EQ(w.miss(100, 102, 101, &why), 1);
            EXPECT_EQ(why, "tip_stale_wait");
            EXPECT_EQ(lines.count("rbe: gap1 invent OFF (short grace then invent while remote_lead healthy; "
                                  "RBE_RB_GAP1_INVENT=0)"),
                      1);
            w.now += 149;
            EXPECT_EQ(w.miss(100, 102, 101, &why), 1);
            w.now += 1;
            EXPECT_EQ(w.miss(100, 102, 101, &why), 0);
            EXPECT_EQ(why, "TIP_STALE");
        },
        {{"PSX_RB_GAP1_INVENT", "0"}});
    // A flat cap of 0 invents at once.
    isolated(
        [] {
            Lines lines;
            World w;
            w.bind();
            std::string why;
            // With no time to wait, the very first miss is invented, where the default setting
            // would stall for its grace first.
            EXPECT_EQ(w.miss(100, 102, 101, &why), 0);
            EXPECT_EQ(why, "GAP1_LEGACY");
            EXPECT_EQ(lines.count("rbe: gap1 invent grace cap=0 ms (RBE_RB_GAP1_GRACE_MS override"), 1);
        },
        {{"RBE_RB_GAP1_GRACE_MS", "0"}});
    // A grace floor of 0: no runway grace at all.
    isolated(
        [] {
            World w;
            w.bind();
            std::string why;
            // The missing wire 100 is below the tip of 104, so neither the gap-one rule nor the
            // stale-depth wait applies. With no grace either, the first miss is invented.
            EXPECT_EQ(w.miss(100, 100, 104, &why), 0);
            EXPECT_EQ(why, "RUNWAY_EMPTY");
        },
        {{"RBE_RB_INVENT_GRACE_MS", "0"}});
}

}  // namespace
