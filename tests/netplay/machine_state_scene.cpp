// The machine-state digests and the snapshot ring on the scene program's machine: digests repeat exactly
// from run to run, each part moves only with its own slice of the machine, a snapshot reloaded later
// reproduces the frames that followed it, and per-frame digests stop allocating once warm.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cdrom/crc32.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "e2e_fixture.h"
#include "frontend/machine_pass.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "scene_digests.h"
#include "state/boot_state.h"

// Allocations of this thread while counting is on. The sanitizers own malloc: there the count is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef COUNTS_ALLOCATIONS
#define COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local int t_counting = 0;
thread_local long t_allocations = 0;
}  // namespace

#if COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    t_allocations += t_counting;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    t_allocations += t_counting;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    t_allocations += t_counting;
    return __libc_realloc(p, n);
}
}
#endif

namespace {

constexpr uint16_t kPadRight = 0x0020;
constexpr uint16_t kPadCross = 0x4000;

// Right from frame 30 to 69, cross on every seventh frame from 40: enough input to move the scene.
uint16_t pad_script(uint32_t frame) {
    uint16_t pressed = 0;
    if (frame >= 30 && frame < 70) pressed |= kPadRight;
    if (frame >= 40 && frame % 7 == 0) pressed |= kPadCross;
    return static_cast<uint16_t>(~pressed);
}

using scene_digests::changed_parts;
using scene_digests::Digests;
Digests take_digests(const CPUState* cpu) { return scene_digests::take(cpu); }

// A machine's cards (and whatever else it writes beside them) go to a folder of the test's own.
headless::MachineConfig scene_config(const tessaly_test::TempDir& cards) {
    return e2e::machine_config(E2E_DISC_CUE, cards.path().string());
}
// The folder of the machines of this process, removed when it ends.
headless::MachineConfig scene_config() {
    static const tessaly_test::TempDir cards;
    return scene_config(cards);
}

// Digests at the safe point after every frame of a run with the pad script, on a machine built in this
// process (after any other run here).
std::vector<Digests> digest_run_here(uint32_t frames) {
    std::vector<Digests> out;
    headless::RunOptions options;
    options.vblanks = frames;
    options.pad1 = pad_script;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        out.push_back(take_digests(p.cpu));
        return std::nullopt;
    };
    EXPECT_TRUE(headless::run_machine(scene_config(), options).ok) << "the run failed";
    return out;
}

// The same on a machine of its own: the run happens in a child process (as on a second host), which hands
// the digests back through a pipe.
std::vector<Digests> digest_run_on_fresh_machine(uint32_t frames) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        headless::RunOptions options;
        options.vblanks = frames;
        options.pad1 = pad_script;
        options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
            for (const auto& [name, value] : take_digests(p.cpu)) text += name + " " + std::to_string(value) + "\n";
            text += "-\n";
            return std::nullopt;
        };
        bool ok = false;
        {
            const tessaly_test::TempDir cards;  // the second host's own, gone before the child ends
            ok = headless::run_machine(scene_config(cards), options).ok;
        }
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) _exit(2);
            at += static_cast<size_t>(n);
        }
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed";
    std::vector<Digests> out(1);
    std::istringstream in(text);
    for (std::string name; in >> name;) {
        if (name == "-") {
            out.emplace_back();
            continue;
        }
        in >> out.back()[name];
    }
    out.pop_back();
    return out;
}

TEST(MachineStateDigest, TwoRunsWithOnePadScriptAgreeOnEveryPartAtEveryFrame) {
    const std::vector<Digests> first = digest_run_on_fresh_machine(100);
    const std::vector<Digests> second = digest_run_on_fresh_machine(100);
    ASSERT_EQ(first.size(), second.size());
    ASSERT_GE(first.size(), 99u) << "the last frame ends the run before its safe point";
    for (size_t f = 0; f < first.size(); ++f)
        ASSERT_EQ(changed_parts(first[f], second[f]), std::set<std::string>{}) << "frame " << f + 1;
    // A machine rebuilt in one process keeps nothing of the one before it.
    digest_run_here(100);
    const std::vector<Digests> rebuilt = digest_run_here(100);
    ASSERT_EQ(rebuilt.size(), first.size());
    for (size_t f = 0; f < first.size(); ++f)
        ASSERT_EQ(changed_parts(first[f], rebuilt[f]), std::set<std::string>{}) << "rebuilt machine, frame " << f + 1;
    // The machine moved: the scene's RAM and picture are not the same at its start and its end.
    const std::set<std::string> moved = changed_parts(first[10], first.back());
    EXPECT_TRUE(moved.count("ram") && moved.count("av"));
}

// One slice of the machine changed, the digests taken again, the slice put back.
struct Perturbation {
    const char* what;
    void (*change)();
    std::set<std::string> parts;
};

// Written past the bus, as a snapshot load writes it: the page is noted as written.
void flip_spu_ram_byte() {
    spu_get_ram_ptr()[0x1234] ^= 0x5A;
    spu_ram_note_written(0x1234, 1);
}
void bump_cycle_count() { psx_cycle_count += 1; }
void bump_cycle_count_back() { psx_cycle_count -= 1; }

void flip_dirty_bit() {
    std::vector<u32> words(dirty_ram_get_bitmap_word_count());
    for (u32 i = 0; i < words.size(); ++i) words[i] = dirty_ram_get_bitmap_word(i);
    words.at(3) ^= 1u << 7;
    dirty_ram_set_bitmap_words(words.data(), static_cast<u32>(words.size()));
}

// The snapshot's last byte lies in the last part (protocol metadata with rumble).
void flip_last_sio_byte() {
    std::vector<uint8_t> snap(sio_snapshot_bytes());
    ASSERT_EQ(sio_snapshot_write(snap.data(), static_cast<uint32_t>(snap.size())), 1);
    snap.back() ^= 0x01;
    ASSERT_EQ(sio_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
}

TEST(MachineStateDigest, EachPartMovesOnlyWithItsOwnSliceOfTheMachine) {
    headless::RunOptions options;
    options.vblanks = 60;
    options.pad1 = pad_script;
    ASSERT_TRUE(headless::run_machine(scene_config(), options).ok);
    const CPUState* cpu = machine_pass_cpu();

    const Perturbation table[] = {
        {"one SPU RAM byte", flip_spu_ram_byte, {"spu", "aux", "ext"}},
        {"the cycle counter", bump_cycle_count, {"clk", "core", "dig_m"}},
        {"one dirty-RAM page bit", flip_dirty_bit, {"dirty", "core", "dig_m"}},
        {"the last SIO part", flip_last_sio_byte, {"sioP4"}},
    };
    for (const Perturbation& p : table) {
        const Digests before = take_digests(cpu);
        p.change();
        const Digests after = take_digests(cpu);
        EXPECT_EQ(changed_parts(before, after), p.parts) << p.what;
        if (p.change == bump_cycle_count) bump_cycle_count_back();
        else p.change();  // each other change is its own inverse
        EXPECT_TRUE(changed_parts(before, take_digests(cpu)).empty()) << p.what << " put back";
    }

    NetplayCoreDigestParts none;
    std::memset(&none, 0xAB, sizeof none);
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.cpu | none.clk | none.tim | none.ram | none.dirty | none.core, 0u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

// The parts of the large blocks (RAM, VRAM, SPU RAM) as one reading of their bytes gives them.
struct WholeReadings {
    uint32_t ram, av, spu;
};

WholeReadings read_whole() {
    std::vector<uint8_t> gpu(gpu_snapshot_bytes());
    gpu_snapshot_write(gpu.data());
    const uint32_t av = ~crc32_update(crc32_update(0xFFFFFFFFu, gpu.data(), gpu.size()), gpu_get_vram(), 1024 * 512 * 2);
    const uint32_t regs = netplay_spu_regs_digest();
    const uint32_t spu = ~crc32_update(crc32_update(0xFFFFFFFFu, &regs, 4), spu_get_ram_ptr(), spu_get_ram_bytes());
    return {crc32_compute(memory_get_ram_ptr(), kRamBytes), av, spu};
}

// Runs the scene for `frames` frames with VRAM rows tracked from frame 10 on, as a rollback match tracks
// them, handing every frame's safe point from then on to `at_frame`; at frame `rewind` (the first time) the
// ring's snapshot of `reload` is loaded and the run goes on from there. False when the run failed.
bool run_tracked_with_a_reload(RbeSnapRing* ring, uint32_t frames, uint32_t rewind, uint32_t reload,
                               const std::function<void(const headless::FrameSafePoint&, bool rewound)>& at_frame) {
    bool rewound = false;
    headless::RunOptions options;
    options.vblanks = frames;
    options.pad1 = pad_script;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        if (p.frame == 10) gpu_vram_dirty_set_tracking(1);
        if (p.frame < 10) return std::nullopt;
        at_frame(p, rewound);
        if (p.frame != rewind || rewound) return std::nullopt;
        rewound = true;
        EXPECT_EQ(netplay_snap_ring_load(ring, reload, p.cpu, memory_get_bios_checksum(), 0), 1);
        return reload;
    };
    const headless::RunResult r = headless::run_machine(scene_config(), options);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_TRUE(rewound);
    return r.ok;
}

// The digests read again only what was written since they last read it: at every frame of a run, with VRAM
// rows tracked and across the reload of a snapshot, they equal one reading of the whole bytes. Every other
// frame is skipped, so that the writes of two frames add up.
TEST(MachineStateDigest, DigestsOfTheWrittenPagesEqualAReadingOfTheWholeBlocks) {
    constexpr uint32_t kSave = 40, kRewind = 55;
    RbeSnapRing* ring = rbe_snap_ring_create(0);
    uint32_t compared = 0, moved = 0, last_ram = 0;
    const bool ran = run_tracked_with_a_reload(ring, 70, kRewind, kSave, [&](const headless::FrameSafePoint& p, bool rewound) {
        if (p.frame == kSave && !rewound) {
            CPUState at = *p.cpu;
            at.pc = p.resume_pc;
            EXPECT_EQ(netplay_snap_ring_save(ring, kSave, &at, memory_get_bios_checksum(), 0), 1);
        }
        if (p.frame % 2 != 0 && p.frame != kRewind) return;
        NetplayCoreDigestParts core;
        netplay_core_digest_parts(p.cpu, &core);
        const WholeReadings whole = read_whole();
        EXPECT_EQ(core.ram, whole.ram) << "frame " << p.frame;
        EXPECT_EQ(netplay_av_digest(), whole.av) << "frame " << p.frame;
        EXPECT_EQ(netplay_spu_digest(), whole.spu) << "frame " << p.frame;
        moved += core.ram != last_ram;
        last_ram = core.ram;
        ++compared;
    });
    rbe_snap_ring_destroy(ring);
    ASSERT_TRUE(ran);
    EXPECT_GE(compared, 30u);
    EXPECT_GE(moved, 20u) << "RAM moved from frame to frame";
}

// A snapshot written into a block the ring let go copies only what was written since that block's own
// snapshot; at every frame (with VRAM rows tracked and across a reload) it is the snapshot written whole.
TEST(SnapshotRing, ASnapshotWrittenIntoARecycledBlockIsTheWholeOne) {
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    uint32_t compared = 0;
    // The ring holds the last two frames; at 45 the frame before is reloaded from a snapshot of its own.
    const bool ran = run_tracked_with_a_reload(ring, 60, 45, 44, [&](const headless::FrameSafePoint& p, bool) {
        CPUState at = *p.cpu;
        at.pc = p.resume_pc;
        const uint32_t bios = memory_get_bios_checksum();
        EXPECT_EQ(netplay_snap_ring_save(ring, p.frame, &at, bios, 0), 1);
        size_t size = 0;
        const uint8_t* kept = rbe_snap_ring_peek(ring, p.frame, &size);
        uint8_t* whole = nullptr;
        size_t whole_size = 0;
        EXPECT_TRUE(boot_state_save_buffer_raw(&at, bios, 0, &whole, &whole_size));
        if (kept && whole) {
            EXPECT_EQ(size, whole_size) << "frame " << p.frame;
            EXPECT_TRUE(size == whole_size && std::memcmp(kept, whole, size) == 0) << "frame " << p.frame;
            ++compared;
        }
        std::free(whole);
    });
    rbe_snap_ring_destroy(ring);
    ASSERT_TRUE(ran);
    EXPECT_GE(compared, 45u);
}

TEST(MachineStateDigest, PerFrameDigestsAllocateNothingOnceWarm) {
    if (!COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns malloc";
    long allocations = 0;
    uint32_t counted = 0;
    headless::RunOptions options;
    options.vblanks = 40;
    options.pad1 = pad_script;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        NetplayCoreDigestParts core;
        NetplaySioDigestParts sio;
        const bool warm = p.frame > 5;
        t_allocations = 0;
        t_counting = warm;
        netplay_core_digest_parts(p.cpu, &core);
        volatile uint32_t sink = netplay_av_digest() ^ netplay_baseline_ext_digest() ^ netplay_master_digest(p.cpu) ^
                                 netplay_spu_regs_digest();
        netplay_sio_digest_parts(&sio);
        (void)sink;
        t_counting = 0;
        if (warm) allocations += t_allocations, ++counted;
        return std::nullopt;
    };
    ASSERT_TRUE(headless::run_machine(scene_config(), options).ok);
    EXPECT_GE(counted, 30u);
    EXPECT_EQ(allocations, 0);
    // The counter sees what the digests would allocate, through malloc or new.
    void* (*volatile allocate)(size_t) = std::malloc;
    t_allocations = 0;
    t_counting = 1;
    void* by_malloc = allocate(64);
    void* by_new = ::operator new(64);
    t_counting = 0;
    std::free(by_malloc);
    ::operator delete(by_new);
    EXPECT_EQ(t_allocations, 2);
}

TEST(SnapshotRing, EverySixtyFourthSaveReportsTheRunningFigures) {
    headless::RunOptions options;
    options.vblanks = 20;
    ASSERT_TRUE(headless::run_machine(scene_config(), options).ok);
    CPUState cpu = *machine_pass_cpu();
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    const tessaly_test::TempDir dir;
    const std::string path = (dir / "snap_tele.err").string();
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::fopen(path.c_str(), "w+");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    int stored = 0;
    for (uint32_t tick = 0; tick < 130; ++tick) stored += netplay_snap_ring_save(ring, tick, &cpu, memory_get_bios_checksum(), 0);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    std::string text;
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    EXPECT_EQ(stored, 130);
    EXPECT_EQ(rbe_snap_ring_count(ring), 2u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 128u);
    size_t lines = 0;
    for (size_t at = text.find("tessaly: rb snap tele n="); at != std::string::npos;
         at = text.find("tessaly: rb snap tele n=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
    EXPECT_NE(text.find("tessaly: rb snap tele n=64 last="), std::string::npos) << text;
    EXPECT_NE(text.find("tessaly: rb snap tele n=128 last="), std::string::npos) << text;
    EXPECT_NE(text.find(" incr%="), std::string::npos) << text;
    EXPECT_EQ(netplay_snap_ring_save(ring, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(netplay_snap_ring_save(nullptr, 1, &cpu, 0, 0), 0);
    rbe_snap_ring_destroy(ring);
}

// A snapshot taken at a frame's safe point and reloaded later: every replay continues exactly as the machine
// that never stopped, at every frame after the snapshot (both machines of a rollback reload it; the
// determinism check compares a recorded pass with its replays). The cases reload across the game's start
// (frame 29, which the snapshot of frame 25 is before) and across a change of the pad's buttons (frame 70).
TEST(SnapshotRing, AReloadedFrameReplaysTheFramesAfterItAsTheUninterruptedRun) {
    struct Case {
        uint32_t save, rewind;
        bool game_starts_between;
    };
    constexpr Case kCases[] = {{50, 70, false}, {25, 35, true}, {69, 75, false}};
    constexpr uint32_t kReplays = 2, kFramesAfter = 10;
    // The machine that never stops (a machine rebuilt in this process is one like any other).
    const std::vector<Digests> uninterrupted = digest_run_here(75 + kFramesAfter);
    for (const Case& c : kCases) {
        SCOPED_TRACE("snapshot of frame " + std::to_string(c.save) + " reloaded at " + std::to_string(c.rewind));
        RbeSnapRing* ring = rbe_snap_ring_create(0);
        ASSERT_NE(ring, nullptr);
        std::map<uint32_t, Digests> pass[kReplays + 1];
        std::map<uint32_t, int> started;
        uint32_t replays = 0;
        headless::RunOptions options;
        options.vblanks = c.rewind + kFramesAfter;
        options.pad1 = pad_script;
        options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
            pass[replays][p.frame] = take_digests(p.cpu);
            if (replays == 0) started[p.frame] = fntrace_is_game_started();
            if (p.frame == c.save && replays == 0) {
                CPUState at = *p.cpu;
                at.pc = p.resume_pc;
                EXPECT_EQ(netplay_snap_ring_save(ring, c.save, &at, memory_get_bios_checksum(), 0), 1);
            }
            if (p.frame == c.rewind && replays < kReplays) {
                ++replays;
                EXPECT_EQ(netplay_snap_ring_load(ring, c.save, p.cpu, memory_get_bios_checksum(), 0), 1);
                return c.save;
            }
            return std::nullopt;
        };
        const headless::RunResult r = headless::run_machine(scene_config(), options);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(replays, kReplays);
        EXPECT_EQ(rbe_snap_ring_count(ring), 1u) << "the blob stays in the ring";
        EXPECT_EQ(started.at(c.save) != started.at(c.rewind), c.game_starts_between);
        for (uint32_t f = c.save + 1; f < c.rewind + kFramesAfter; ++f) {
            for (uint32_t replay = 1; replay <= kReplays; ++replay) {
                // The last replay plays on to the end of the run.
                if (f > c.rewind && replay < kReplays) continue;
                ASSERT_TRUE(pass[replay].count(f)) << "frame " << f << " was not played again";
                ASSERT_LE(f, uninterrupted.size());
                EXPECT_EQ(changed_parts(uninterrupted[f - 1], pass[replay].at(f)), std::set<std::string>{})
                    << "frame " << f << " of replay " << replay;
            }
        }
        // A blob stamped for another BIOS is refused and the ring keeps it; an absent tick or no context
        // loads nothing.
        CPUState cpu = *machine_pass_cpu();
        EXPECT_EQ(netplay_snap_ring_load(ring, c.save, &cpu, memory_get_bios_checksum() ^ 1, 0), 0);
        EXPECT_EQ(netplay_snap_ring_load(ring, c.save + 1, &cpu, memory_get_bios_checksum(), 0), 0);
        EXPECT_EQ(netplay_snap_ring_load(ring, c.save, nullptr, memory_get_bios_checksum(), 0), 0);
        EXPECT_TRUE(rbe_snap_ring_has(ring, c.save));
        rbe_snap_ring_destroy(ring);
    }
}

// The rollback coordinator's own snapshot of a frame (taken with the resume PC it chooses) and its load:
// the frames played again from it are the uninterrupted run's.
TEST(RollbackSnapshot, TheCoordinatorsSnapshotOfAFrameReplaysTheFramesAfterItAsTheUninterruptedRun) {
    constexpr uint32_t kSave = 50, kRewind = 70, kFramesAfter = 10;
    const std::vector<Digests> uninterrupted = digest_run_here(kRewind + kFramesAfter);
    RNetSessionConfig sc{2, 0, 5, 3, 1, kRNetMagic, 0};
    RNetSessionCallbacks cb{[](uint32_t, RNetInputRecord* out, void*) { out->payload_len = 8; },
                            [](uint32_t, const RNetInputRecord*, uint8_t, void*) {}, nullptr, nullptr, nullptr};
    RNetSession* session = rnet_session_create(&sc, &cb);
    ASSERT_NE(session, nullptr);
    CPUState* cpu = nullptr;
    static RbeInputHistory hist;
    static RbeHashConfirm hc;
    uint32_t bios = 0, entry = 0;
    int32_t players = 2, local = 0, delay = 5;
    PsxNetplayRbBinding b{&session, &cpu, &hist, &hc, &bios, &entry, &players, &local, &delay, nullptr, nullptr};
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    std::map<uint32_t, Digests> replayed;
    bool rewound = false;
    uint32_t snap_pc = 0, resume_pc = 0;
    headless::RunOptions options;
    options.vblanks = kRewind + kFramesAfter;
    options.pad1 = pad_script;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        cpu = p.cpu;
        bios = memory_get_bios_checksum();
        if (rewound) replayed[p.frame] = take_digests(p.cpu);
        if (p.frame == kSave && !rewound) {
            rnet_session_set_sim_tick(session, kSave);
            psx_netplay_rb_request_snap(kSave);
            psx_netplay_rb_poll(p.cpu, p.resume_pc);
            resume_pc = p.resume_pc;
            snap_pc = psx_netplay_rb_sticky_bb_pc();
        }
        if (p.frame == kRewind && !rewound) {
            rewound = true;
            g_rbs.pending_load_tick = kSave;
            g_rbs.pending_load_valid = 1;
            psx_netplay_rb_try_admit();
            EXPECT_EQ(g_rbs.pending_load_valid, 0);
            g_rbs.pending_resume_valid = 0;  // the run resumes at the record's pc itself
            return kSave;
        }
        return std::nullopt;
    };
    const headless::RunResult r = headless::run_machine(scene_config(), options);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    rnet_session_destroy(session);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(rewound);
    EXPECT_EQ(snap_pc, resume_pc) << "the snapshot resumes where the safe point does";
    for (uint32_t f = kSave + 1; f < kRewind + kFramesAfter; ++f) {
        ASSERT_TRUE(replayed.count(f)) << "frame " << f << " was not played again";
        EXPECT_EQ(changed_parts(uninterrupted[f - 1], replayed.at(f)), std::set<std::string>{}) << "frame " << f;
    }
}

}  // namespace
