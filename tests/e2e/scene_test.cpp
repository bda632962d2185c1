// The scene program on the project's BIOS: boot from the reset vector, the program loaded from the disc
// through the CD-ROM drive and DMA, then drawing through DMA channel 2, pad 1, a looping SPU voice, a
// memory-card sector, DATA.BIN streamed from the disc, root-counter events and a second thread.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/fntrace.h"
#include "e2e_fixture.h"
#include "frontend/savestate.h"
#include "scene_report.h"

namespace {

constexpr uint32_t kVblanks = 200;
constexpr uint32_t kCardSector = SCENE_CARD_SECTOR;
constexpr uint16_t kPadRight = 0x0020, kPadDown = 0x0040;
// The displayed picture after kVblanks frames with the pad script below.
constexpr uint64_t kExpectedPictureHash = 0x87BFC5246592E36Aull;

// Right held from vblank 100 to 139, down from 150 to 159 (buttons are active low).
uint16_t pad_script(uint32_t frame) {
    uint16_t pressed = 0;
    if (frame >= 100 && frame < 140) pressed |= kPadRight;
    if (frame >= 150 && frame < 160) pressed |= kPadDown;
    return static_cast<uint16_t>(~pressed);
}

uint32_t data_file_checksum() {
    std::vector<uint8_t> data = tessaly_test::read_file(E2E_DATA_BIN);
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        uint32_t w = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
        h = (h ^ w) * 0x01000193u + (h >> 7);
    }
    return h;
}

struct EndState {
    uint64_t ram = 0, vram = 0, spu_ram = 0, picture = 0;
    bool operator==(const EndState&) const = default;
};

EndState end_state() {
    EndState s;
    s.ram = e2e::fnv64(headless::guest_ram(), 0x200000);
    s.vram = e2e::fnv64(reinterpret_cast<const uint8_t*>(headless::vram()), 1024 * 512 * 2);
    s.spu_ram = e2e::fnv64(headless::spu_ram(), 0x80000);
    s.picture = headless::display_picture_hash();
    return s;
}

headless::RunOptions scene_options() {
    headless::RunOptions o;
    o.vblanks = kVblanks;
    o.pad1 = pad_script;
    return o;
}

// Runs the scene from the disc and checks everything the program reports.
EndState run_and_check(const char* disc) {
    tessaly_test::TempDir cards;
    const uint64_t blocks_before = g_dirty_ram_blocks_run;
    headless::RunResult r = headless::run_machine(e2e::machine_config(disc, cards.path().string()), scene_options());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frames, kVblanks);
    EXPECT_TRUE(fntrace_is_game_started()) << "the program's entry was reached";
    const char* force = std::getenv("PSX_FORCE_INTERP");
    // Interpreted: every call and return of the program enters the interpreter (translated: almost never).
    if (force && force[0] == '1') EXPECT_GT(g_dirty_ram_blocks_run - blocks_before, 500u) << "interpreter entries";
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 4), 5u) << "the BIOS reached the program";
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 20), 0x80010000u) << "entry from the PS-X EXE header";

    e2e::ResultBlock b = e2e::read_result_block();
    EXPECT_TRUE(b.valid);
    if (b.values.size() != R_COUNT) {
        ADD_FAILURE() << "result block of " << b.values.size() << " values";
        return {};
    }
    const auto& v = b.values;
    EXPECT_EQ(v[R_MAGIC], SCENE_MAGIC);
    EXPECT_EQ(v[R_CARD_WRITE], 0u);
    EXPECT_EQ(v[R_CARD_READ], 0u);
    EXPECT_EQ(v[R_CARD_EQUAL], 1u);
    EXPECT_GT(v[R_DATA_LBA], 16u);
    EXPECT_EQ(v[R_DATA_SIZE], 163840u);
    EXPECT_EQ(v[R_DATA_SUM], data_file_checksum());
    EXPECT_EQ(v[R_DATA_RC], 0u);
    // The frame loop runs once per vblank event after boot; the second thread once per frame.
    EXPECT_GT(v[R_FRAMES], 100u);
    EXPECT_LT(v[R_FRAMES], kVblanks);
    EXPECT_EQ(v[R_WORKER_RUNS], v[R_FRAMES]);
    // Root counter 2 at a target of 0x4000 ticks of system clock / 8 fires every 131,072 cycles.
    EXPECT_GT(v[R_TIMER_EVENTS], v[R_FRAMES] * 4);
    EXPECT_LE(v[R_TIMER_EVENTS], kVblanks * 564480u / 131072u);
    EXPECT_EQ(v[R_PAD_LAST], 0xFFFFu);
    EXPECT_EQ(v[R_PAD_SEEN], uint32_t(kPadRight | kPadDown));
    EXPECT_EQ(v[R_QUAD_X], 140u + 2 * 40) << "right held for 40 frames";
    EXPECT_EQ(v[R_QUAD_Y], 100u + 2 * 10) << "down held for 10 frames";

    // The sample plays from its key-on to the end of the run.
    EXPECT_GT(r.audio.first_audible_vblank, 0u);
    EXPECT_GT(r.audio.peak, 4000);
    EXPECT_GE(r.audio.nonzero_frames, uint64_t(kVblanks - r.audio.first_audible_vblank) * 735 * 9 / 10);

    // The card file holds the written sector.
    std::vector<uint8_t> card = tessaly_test::read_file(cards / "card1.mcd");
    EXPECT_EQ(card.size(), 131072u);
    if (card.size() == 131072u)
        for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(card[kCardSector * 128 + i], uint8_t(i * 7 + 3)) << i;

    EndState s = end_state();
    EXPECT_EQ(s.picture, kExpectedPictureHash) << std::hex << s.picture;
    if (::testing::Test::HasFailure()) {
        // Outside the build tree, for looking at the failed frame.
        const std::string picture = ::testing::TempDir() + "tessaly_scene_failure.ppm";
        if (headless::write_display_ppm(picture)) std::fprintf(stderr, "the failed frame: %s\n", picture.c_str());
    }
    return s;
}

TEST(E2eScene, BootsFromCueAndChdAndReportsWhatItDid) {
    EndState cue = run_and_check(E2E_DISC_CUE);
    EndState chd = run_and_check(E2E_DISC_CHD);
    EXPECT_TRUE(cue == chd) << "the two images of one disc ran differently";
}

TEST(E2eScene, TwoRunsWithTheSameInputsEndEqual) {
    tessaly_test::TempDir a, b;
    headless::RunResult r1 = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, a.path().string()), scene_options());
    ASSERT_TRUE(r1.ok) << r1.error;
    EndState first = end_state();
    headless::RunResult r2 = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, b.path().string()), scene_options());
    ASSERT_TRUE(r2.ok) << r2.error;
    EndState second = end_state();
    EXPECT_EQ(first.ram, second.ram);
    EXPECT_EQ(first.vram, second.vram);
    EXPECT_EQ(first.spu_ram, second.spu_ram);
    EXPECT_EQ(r1.audio.nonzero_frames, r2.audio.nonzero_frames);
}

TEST(E2eScene, StateSavedAtFrameKAndRestoredInAFreshMachineEndsLikeTheUninterruptedRun) {
    tessaly_test::TempDir a, b;
    headless::RunOptions o = scene_options();
    o.save_at_frame = 120;
    headless::RunResult whole = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, a.path().string()), o);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_FALSE(whole.saved.empty());
    EXPECT_EQ(whole.saved.frame, 120u);
    EndState uninterrupted = end_state();

    headless::RunOptions resumed = scene_options();
    resumed.restore = &whole.saved;
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, b.path().string()), resumed);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frames, kVblanks);
    EndState restored = end_state();
    EXPECT_EQ(restored.ram, uninterrupted.ram);
    EXPECT_EQ(restored.vram, uninterrupted.vram);
    EXPECT_EQ(restored.spu_ram, uninterrupted.spu_ram);
}

// A slot saved at vblank k and loaded into two fresh runs: both present the same frames. (They need not be
// the saving run's: a load speeds up the drive's pending work for a while.)
TEST(E2eScene, ASlotLoadedIntoTwoRunsPresentsTheSameFrames) {
    constexpr uint32_t kSaveAt = 60, kAfter = 30;
    tessaly_test::TempDir saving;
    headless::RunOptions o;
    o.vblanks = kSaveAt + 1;
    o.on_vblank = [&](uint32_t f) {
        if (f == kSaveAt) EXPECT_TRUE(savestate_request_save(0));
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, saving.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(savestate_slot_exists(0));

    std::vector<uint64_t> frames[2];
    for (std::vector<uint64_t>& after_load : frames) {
        tessaly_test::TempDir loading;
        std::filesystem::copy(saving.path(), loading.path(), std::filesystem::copy_options::recursive |
                                                             std::filesystem::copy_options::overwrite_existing);
        headless::RunOptions l;
        l.vblanks = 1 + kAfter;
        l.on_vblank = [&](uint32_t f) {
            if (f == 1) EXPECT_TRUE(savestate_request_load(0));
            if (f > 1) after_load.push_back(headless::display_picture_hash());
        };
        headless::RunResult lr = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, loading.path().string()), l);
        ASSERT_TRUE(lr.ok) << lr.error;
        EXPECT_EQ(savestate_take_load_completed(), 1);
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_NE(frames[0].front(), frames[0].back()) << "the scene moves after the load";
}

// Saves and loads in one run, one after another: each is carried out at the next safe point.
TEST(E2eScene, SavesAndLoadsFollowOneAnotherInOneRun) {
    tessaly_test::TempDir dir;
    headless::RunOptions o;
    o.vblanks = 70;
    o.on_vblank = [&](uint32_t f) {
        if (f == 20 || f == 40 || f == 60) EXPECT_TRUE(savestate_request_save(f / 20 - 1));
        if (f == 30 || f == 50) EXPECT_TRUE(savestate_request_load(0));
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, dir.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    for (int slot = 0; slot < 3; ++slot) EXPECT_TRUE(savestate_slot_exists(slot)) << slot;
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_take_load_completed(), 1);
}

// Skipping the shell leaves out only the start-up screen: the program boots and runs as before, sooner.
TEST(E2eScene, BootSkipLeavesOutTheShellOnly) {
    constexpr uint32_t kShellFramesShown = e2e::kBootReportAddr + 0x18;
    tessaly_test::TempDir a, b;
    headless::RunResult full = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, a.path().string()), scene_options());
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(headless::guest_word(kShellFramesShown), 8u);
    const uint32_t frames_full = headless::guest_word(e2e::kResultAddr + 8 + 4 * R_FRAMES);

    headless::MachineConfig c = e2e::machine_config(E2E_DISC_CUE, b.path().string());
    c.boot_skip = true;
    headless::RunResult skipped = headless::run_machine(c, scene_options());
    ASSERT_TRUE(skipped.ok) << skipped.error;
    EXPECT_EQ(headless::guest_word(kShellFramesShown), 0u);
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 4), 5u);
    e2e::ResultBlock r = e2e::read_result_block();
    ASSERT_TRUE(r.valid);
    ASSERT_EQ(r.values.size(), size_t(R_COUNT));
    EXPECT_EQ(r.values[R_DATA_SUM], data_file_checksum());
    EXPECT_EQ(r.values[R_CARD_EQUAL], 1u);
    EXPECT_GE(r.values[R_FRAMES], frames_full + 7) << "the eight frames of the start-up screen";
    EXPECT_LE(r.values[R_FRAMES], frames_full + 9);
}

// The BIOS back end compiled in describes the ROM file it was translated from.
TEST(E2eScene, TheBundledBackEndDescribesItsRomImage) {
    const BiosBackend* b = psx_bios_bundled();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->image, nullptr);
    std::vector<uint8_t> rom = tessaly_test::read_file(E2E_BIOS_ROM);
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(b->image->rom_size, 524288u);
    EXPECT_EQ(b->image->crc32, crc32_compute(rom.data(), rom.size()));
    EXPECT_EQ(b->image->built_in, 1u);
    EXPECT_EQ(b->image->kernel_rom_offset, 0x1E4D4u);
    EXPECT_EQ(b->image->shell_entry, 0x30000u);
    ASSERT_EQ(memory_init(E2E_BIOS_ROM), 0);
    EXPECT_EQ(b->image->word_sum, memory_get_bios_checksum());
}

// Without a disc the BIOS shows its start-up screen and stops with the reason in its boot report.
TEST(E2eScene, WithoutADiscTheBiosStopsAndSaysWhy) {
    tessaly_test::TempDir cards;
    headless::RunOptions o;
    o.vblanks = 40;
    headless::RunResult r = headless::run_machine(e2e::machine_config("", cards.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr), 0x544F4F42u);
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 0x18), 8u) << "start-up screen frames";
    EXPECT_LT(headless::guest_word(e2e::kBootReportAddr + 4), 5u) << "no program was started";
    EXPECT_NE(headless::guest_word(e2e::kBootReportAddr + 8), 0u) << "the reason";
    EXPECT_FALSE(e2e::read_result_block().valid);
}

// SYSTEM.CNF names a program the disc does not hold: the BIOS stops after reading it (stage 4, error 5).
TEST(E2eScene, ABootLineNamingAMissingProgramStopsTheBios) {
    tessaly_test::TempDir cards;
    headless::RunOptions o;
    o.vblanks = 60;
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_NOBOOT_CUE, cards.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 4), 4u);
    EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 8), 5u);
    EXPECT_FALSE(e2e::read_result_block().valid);
}

TEST(E2eScene, RefusesAMissingBiosAndAnUnreadableDisc) {
    tessaly_test::TempDir dir;
    headless::MachineConfig c = e2e::machine_config(E2E_DISC_CUE, dir.path().string());
    c.bios_path = (dir / "missing.rom").string();
    headless::RunResult r = headless::run_machine(c, scene_options());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing.rom"), std::string::npos) << r.error;

    tessaly_test::write_text(dir / "broken.cue", std::string("FILE \"nothing.bin\" BINARY\n  TRACK 01 MODE2/2352\n"));
    c = e2e::machine_config((dir / "broken.cue").string(), dir.path().string());
    r = headless::run_machine(c, scene_options());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("broken.cue"), std::string::npos) << r.error;
}

}  // namespace
