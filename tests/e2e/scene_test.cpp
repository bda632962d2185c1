// The scene program on the project's BIOS: boot from the reset vector, the program loaded from the disc
// through the CD-ROM drive and DMA, then drawing through DMA channel 2, pad 1, a looping SPU voice, a
// memory-card sector, DATA.BIN streamed from the disc, root-counter events and a second thread.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/fntrace.h"
#include "devices/machine.h"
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
    if (force && force[0] == '1') {
        EXPECT_GT(g_dirty_ram_blocks_run - blocks_before, 500u) << "interpreter entries";
    } else {
        // The disc's program is the one translated: none of its functions is refused, and it runs translated.
        EXPECT_EQ(psx_game_refused_range_count(), 0u);
        EXPECT_LT(g_dirty_ram_blocks_run - blocks_before, 100u) << "interpreter entries";
    }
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
    if (card.size() == 131072u) {
        for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(card[kCardSector * 128 + i], uint8_t(i * 7 + 3)) << i;
    }

    EndState s = end_state();
    EXPECT_EQ(s.picture, kExpectedPictureHash) << std::hex << s.picture;
    if (::testing::Test::HasFailure()) {
        // Kept in the test's working folder, named after the test, for looking at the failed frame.
        const std::string picture =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".failure.ppm";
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

// Plays the scene into slot 0 of the cards folder `dir`, saved at vblank `at`.
void save_slot_0_at(uint32_t at, const std::filesystem::path& dir) {
    headless::RunOptions o;
    o.vblanks = at + 1;
    o.on_vblank = [&](uint32_t f) {
        if (f == at) { EXPECT_TRUE(savestate_request_save(0)); }
    };
    const headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, dir.string()), o);
    ASSERT_TRUE(r.ok) << r.error;
}

// A slot saved at vblank k and loaded into two fresh runs: both present the same frames. (They need not be
// the saving run's: a load speeds up the drive's pending work for a while.)
TEST(E2eScene, ASlotLoadedIntoTwoRunsPresentsTheSameFrames) {
    constexpr uint32_t kSaveAt = 60, kAfter = 30;
    tessaly_test::TempDir saving;
    ASSERT_NO_FATAL_FAILURE(save_slot_0_at(kSaveAt, saving.path()));
    ASSERT_TRUE(savestate_slot_exists(0));

    std::vector<uint64_t> frames[2];
    for (std::vector<uint64_t>& after_load : frames) {
        tessaly_test::TempDir loading;
        std::filesystem::copy(saving.path(), loading.path(), std::filesystem::copy_options::recursive |
                                                             std::filesystem::copy_options::overwrite_existing);
        headless::RunOptions l;
        l.vblanks = 1 + kAfter;
        l.on_vblank = [&](uint32_t f) {
            if (f == 1) { EXPECT_TRUE(savestate_request_load(0)); }
            if (f > 1) after_load.push_back(headless::display_picture_hash());
        };
        headless::RunResult lr = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, loading.path().string()), l);
        ASSERT_TRUE(lr.ok) << lr.error;
        EXPECT_EQ(savestate_take_load_completed(), 1);
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_NE(frames[0].front(), frames[0].back()) << "the scene moves after the load";
}

// Pad 2 moves a quad of its own, drawn only once pad 2 was pressed: pad 1 and the rest of the scene are
// untouched by it.
TEST(E2eScene, PadTwoMovesItsOwnQuadOnceItWasPressed) {
    tessaly_test::TempDir cards;
    constexpr uint16_t kPadUp = 0x0010;
    constexpr uint32_t kQuad2Colour = 0xFFF0A000u;  // GP0 0x00A0F0
    headless::RunOptions o = scene_options();
    o.pad2 = [](uint32_t frame) {
        uint16_t pressed = 0;
        if (frame >= 110 && frame < 130) pressed |= kPadRight;
        if (frame >= 170 && frame < 175) pressed |= kPadUp;
        return static_cast<uint16_t>(~pressed);
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, cards.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    const e2e::ResultBlock b = e2e::read_result_block();
    ASSERT_EQ(b.values.size(), size_t(R_COUNT));
    EXPECT_EQ(b.values[R_QUAD_X], 140u + 2 * 40) << "pad 1 as without pad 2";
    EXPECT_EQ(b.values[R_QUAD_Y], 100u + 2 * 10);
    EXPECT_EQ(b.values[R_PAD2_SEEN], uint32_t(kPadRight | kPadUp));
    EXPECT_EQ(b.values[R_QUAD2_X], 40u + 2 * 20) << "right held on pad 2 for 20 frames";
    EXPECT_EQ(b.values[R_QUAD2_Y], 180u - 2 * 5) << "up held on pad 2 for 5 frames";
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> picture = headless::display_picture(&w, &h);
    ASSERT_EQ(size_t(w) * h, picture.size());
    ASSERT_GT(w, 100u);
    ASSERT_GT(h, 190u);
    EXPECT_EQ(picture[size_t(180) * w + 90], kQuad2Colour) << std::hex << picture[size_t(180) * w + 90];
    EXPECT_NE(headless::display_picture_hash(), kExpectedPictureHash);
}

// Saves and loads in one run, one after another: each is carried out at the next safe point.
TEST(E2eScene, SavesAndLoadsFollowOneAnotherInOneRun) {
    tessaly_test::TempDir dir;
    headless::RunOptions o;
    o.vblanks = 70;
    o.on_vblank = [&](uint32_t f) {
        if (f == 20 || f == 40 || f == 60) { EXPECT_TRUE(savestate_request_save(f / 20 - 1)); }
        if (f == 30 || f == 50) { EXPECT_TRUE(savestate_request_load(0)); }
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, dir.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    for (int slot = 0; slot < 3; ++slot) EXPECT_TRUE(savestate_slot_exists(slot)) << slot;
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_take_load_completed(), 1);
}

// A slot file damaged in each way a disk, a copy or a hand can damage it, loaded at the start of a run: it
// is refused with the check that failed named, and the run goes on as it was; or it loads and the run
// reaches its end. Each run is a child process with a deadline, so that a load that stops the machine shows
// as a failure instead of a hang.
TEST(E2eScene, ADamagedStateIsRefusedWithItsReasonOrLoadsAndTheRunGoesOn) {
    constexpr uint32_t kSaveAt = 60, kAfter = 40;
    tessaly_test::TempDir saving;
    ASSERT_NO_FATAL_FAILURE(save_slot_0_at(kSaveAt, saving.path()));
    char slot_path[1024];
    ASSERT_TRUE(savestate_slot_path(0, slot_path, sizeof slot_path));
    const std::filesystem::path slot_file = std::filesystem::relative(slot_path, saving.path());
    const std::vector<uint8_t> good = tessaly_test::read_file(slot_path);

    // Where each section's payload lies in the file: 36 header bytes, then per section its type, its form
    // and its stored length (16 bytes) and the payload.
    struct Place {
        size_t head = 0, at = 0, length = 0;
        bool compressed = false;
    };
    std::map<uint32_t, Place> places;
    auto le32 = [&](size_t at) { return uint32_t(good[at]) | uint32_t(good[at + 1]) << 8 | uint32_t(good[at + 2]) << 16 | uint32_t(good[at + 3]) << 24; };
    for (size_t at = 36, n = 0; n < le32(28) && at + 16 <= good.size(); ++n) {
        const size_t length = size_t(le32(at + 8)) | size_t(le32(at + 12)) << 32;
        places[le32(at)] = {at, at + 16, length, le32(at + 4) == 1};
        at += 16 + length;
    }
    ASSERT_EQ(places.size(), 17u);
    for (uint32_t stored : {kSectionInterrupts, kSectionTimers, kSectionClock, kSectionDma, kSectionDirtyRam,
                            kSectionProgram})
        ASSERT_FALSE(places[stored].compressed) << "section " << stored << " is stored as it is";

    using Bytes = std::vector<uint8_t>;
    auto filled = [&](uint32_t type, uint8_t value) {
        Bytes b = good;
        std::fill_n(b.begin() + ptrdiff_t(places[type].at), places[type].length, value);
        return b;
    };
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + ptrdiff_t(n)); };
    // The stream's last byte, in its checksum: a flip inside a long run of zeros may decode to the same bytes.
    auto flipped = [&](uint32_t type) {
        Bytes b = good;
        b[places[type].at + places[type].length - 1] ^= 0x5A;
        return b;
    };
    auto word = [&](size_t at, uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
        return b;
    };
    Bytes junk = good;
    junk.insert(junk.end(), 4096, 0xA5);
    const struct Case {
        const char* what;
        Bytes file;
        const char* refusal;  // null: it loads
    } cases[] = {
        {"interrupts all ones", filled(kSectionInterrupts, 0xFF), "interrupts values out of range"},
        {"interrupts all zero", filled(kSectionInterrupts, 0x00), nullptr},
        {"timers all ones", filled(kSectionTimers, 0xFF), "timers values out of range"},
        {"timers all zero", filled(kSectionTimers, 0x00), nullptr},
        {"clock all ones", filled(kSectionClock, 0xFF), "clock values out of range"},
        {"clock at 2^63", filled(kSectionClock, 0x80), "clock values out of range"},
        {"clock all zero", filled(kSectionClock, 0x00), nullptr},
        {"DMA all ones", filled(kSectionDma, 0xFF), "dma values out of range"},
        {"DMA all zero", filled(kSectionDma, 0x00), nullptr},
        {"dirty RAM all ones", filled(kSectionDirtyRam, 0xFF), nullptr},
        {"dirty RAM all zero", filled(kSectionDirtyRam, 0x00), nullptr},
        {"cut inside the header", cut(20), "file cut short"},
        {"cut after the header", cut(40), "file cut short"},
        {"cut inside the RAM", cut(places[kSectionRam].at + 100), "ram section cut short"},
        {"cut inside the clock", cut(places[kSectionClock].at + 3), "clock section cut short"},
        {"cut before the last byte", cut(good.size() - 1), "program section cut short"},
        {"the program section all ones", filled(kSectionProgram, 0xFF), "program values out of range"},
        {"a RAM byte flipped", flipped(kSectionRam), "ram section damaged"},
        {"a VRAM byte flipped", flipped(kSectionVram), "vram section damaged"},
        {"a CD-ROM byte flipped", flipped(kSectionCdrom), "cdrom section damaged"},
        {"the clock's length too long", word(places[kSectionClock].head + 8, 4096), "clock section of wrong size"},
        {"the clock's length past the end", word(places[kSectionClock].head + 12, 1), "clock section cut short"},
        {"the timers' length one short", word(places[kSectionTimers].head + 8, uint32_t(places[kSectionTimers].length - 1)),
         "timers section of wrong size"},
        {"another BIOS", word(8, le32(8) ^ 1), "state of another BIOS"},
        {"another game", word(12, le32(12) + 4), "state of another game"},
        {"not a state", word(0, 0x12345678), "not a save state"},
        {"junk appended", junk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tessaly_test::TempDir loading;
        std::filesystem::copy(saving.path(), loading.path(), std::filesystem::copy_options::recursive |
                                                             std::filesystem::copy_options::overwrite_existing);
        tessaly_test::write_file(loading / slot_file.string(), c.file);
        const std::optional<std::string> outcome = tessaly_test::run_with_deadline(
            [&] {
                testing::internal::CaptureStderr();
                headless::RunOptions l;
                l.vblanks = 1 + kAfter;
                l.on_vblank = [&](uint32_t f) {
                    if (f == 1) savestate_request_load(0);
                };
                const headless::RunResult r =
                    headless::run_machine(e2e::machine_config(E2E_DISC_CUE, loading.path().string()), l);
                const std::string err = testing::internal::GetCapturedStderr();
                const size_t failed = err.find("savestate: LOAD FAILED slot 1 ");
                std::string said = failed == std::string::npos ? "" : err.substr(failed, err.find('\n', failed) - failed);
                return std::string(r.ok && r.frames == 1 + kAfter ? "ended" : "stopped") + " loaded=" +
                       std::to_string(savestate_take_load_completed()) + " " + said;
            },
            60);
        ASSERT_TRUE(outcome.has_value()) << "the run did not end";
        EXPECT_EQ(outcome->rfind("ended ", 0), 0u) << *outcome;
        if (c.refusal) {
            EXPECT_NE(outcome->find("loaded=0"), std::string::npos) << *outcome;
            EXPECT_NE(outcome->find(std::string(": ") + c.refusal), std::string::npos) << *outcome;
        } else {
            EXPECT_NE(outcome->find("loaded=1"), std::string::npos) << *outcome;
        }
    }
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
