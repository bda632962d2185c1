// A state saved while the CD-ROM drive holds sectors the guest has not read and while a thread switch a
// handler made waits for the next safe point: a machine that loads it plays on as the machine that never
// stopped. The program is the scene whose vblank callback makes its worker thread current, with DATA.BIN
// streaming a sector a frame; switches wait for the next safe point (PSX_DEFER_SWITCH=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "e2e_fixture.h"
#include "frontend/headless_machine.h"
#include "scene_digests.h"
#include "state/boot_state.h"

namespace {

using scene_digests::Digests;

headless::MachineConfig scene_config() { return e2e::machine_config(E2E_DISC_CUE, testing::TempDir()); }

// The raw snapshot of the machine at a safe point, resuming where the point says.
headless::MachineSnapshot snapshot_at(const headless::FrameSafePoint& p) {
    CPUState at = *p.cpu;
    at.pc = p.resume_pc;
    uint8_t* blob = nullptr;
    size_t size = 0;
    headless::MachineSnapshot s;
    if (!boot_state_save_buffer_raw(&at, memory_get_bios_checksum(), 0, &blob, &size)) return s;
    s.frame = p.frame;
    s.blob.assign(blob, blob + size);
    std::free(blob);
    return s;
}

TEST(HandlerSwitchScene, AStateWithUnreadSectorsAndAWaitingSwitchPlaysOnAsTheUninterruptedRun) {
    setenv("PSX_DEFER_SWITCH", "1", 1);
    constexpr uint32_t kFramesAfter = 300, kLatestSave = 200;
    headless::MachineSnapshot saved;
    uint32_t unread_slots = 0;
    std::map<uint32_t, Digests> uninterrupted;
    headless::RunOptions options;
    options.vblanks = kLatestSave + kFramesAfter + 2;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        if (!saved.empty()) {
            if (p.frame <= saved.frame + kFramesAfter) uninterrupted[p.frame] = scene_digests::take(p.cpu);
            return std::nullopt;
        }
        CdDebugSnapshot cd;
        cdrom_debug_snapshot(&cd);
        // More than the current slot unread: what a state of the current slot alone loses.
        if (psx_irq_deferred_switch_pending(nullptr, nullptr) && cd.ring_unread_slots >= 2 && p.frame > 1) {
            unread_slots = cd.ring_unread_slots;
            saved = snapshot_at(p);
            EXPECT_FALSE(saved.empty());
        }
        return std::nullopt;
    };
    const headless::RunResult first = headless::run_machine(scene_config(), options);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_FALSE(saved.empty()) << "no safe point had unread sectors and a waiting switch";
    ASSERT_LE(saved.frame, kLatestSave);
    ASSERT_EQ(uninterrupted.size(), kFramesAfter);

    // A machine built afresh loads the state and plays the same 300 frames.
    std::map<uint32_t, Digests> loaded;
    headless::RunOptions replay;
    replay.vblanks = saved.frame + kFramesAfter + 1;
    replay.restore = &saved;
    replay.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        if (p.frame > saved.frame && p.frame <= saved.frame + kFramesAfter) loaded[p.frame] = scene_digests::take(p.cpu);
        return std::nullopt;
    };
    const headless::RunResult second = headless::run_machine(scene_config(), replay);
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_EQ(loaded.size(), kFramesAfter);
    for (const auto& [frame, digests] : uninterrupted)
        ASSERT_EQ(scene_digests::changed_parts(digests, loaded.at(frame)), std::set<std::string>{})
            << "frame " << frame << " (state of frame " << saved.frame << ", " << unread_slots << " slots unread)";
}

}  // namespace
