// RAM code guard: dirty pages and fixed regions, the game-text reference image with its modified and
// diverged marks, the kernel bless against the ROM's kernel copy, the overlay page watch and the
// executed-address bitmaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"

namespace {

constexpr u32 kTextLo = 0x20000;
constexpr u32 kTextSize = 0x3000;

class CodeGuard : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_dispatch_reset();
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
        ram = memory_get_ram_ptr();
    }
    // Loads a text image at kTextLo (RAM and reference equal) and registers it.
    void register_text() {
        image.resize(kTextSize);
        for (u32 i = 0; i < kTextSize; ++i) image[i] = static_cast<u8>(i * 7 + 3);
        std::memcpy(ram + kTextLo, image.data(), kTextSize);
        dirty_ram_register_text_image(kTextLo, image.data(), kTextSize);
    }
    u8* ram = nullptr;
    std::vector<u8> image;
};

TEST_F(CodeGuard, FixedRegionsAndStoresMakePagesDirty) {
    EXPECT_EQ(dirty_ram_is_dirty(0x98000), 1);     // at the region floor
    EXPECT_EQ(dirty_ram_is_dirty(0x0FFFF0), 1);    // above the game text
    EXPECT_EQ(dirty_ram_is_dirty(0x200000), 0);    // beyond RAM
    EXPECT_EQ(dirty_ram_is_dirty(0x8000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 0);

    u32 gen = g_dirty_ram_code_gen;
    psx_write_word(0x80008004, 0x1234);  // a store into the kernel area
    EXPECT_EQ(dirty_ram_is_dirty(0x8000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8FFC), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x9000), 0);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80008008, 1);  // already dirty: the generation stays
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);

    psx_write_word(0x80020000, 0x1234);  // game text: stores alone never mark it
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 0);
    dirty_ram_mark_executable_range(0x20FF0, 0x20);  // DMA of code across a page edge
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x21000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x22000), 0);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);

    // Text start above 0x10000: the gap below it is dirty.
    g_text_image_lo = 0x30000;
    EXPECT_EQ(dirty_ram_is_dirty(0x2F000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 0);
}

TEST_F(CodeGuard, GameStartBaselineCleansOnlyTheTextPages) {
    dirty_ram_mark_executable_range(0x10000, 0x80000);  // the boot-time load of the executable
    psx_write_word(0x80008000, 1);
    u32 gen = g_dirty_ram_code_gen;
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x10000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x97FFC), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x8000), 1);  // kernel marks stay
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
}

TEST_F(CodeGuard, RangeMarkingClampsAndIgnoresEmptyRanges) {
    u32 gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x30000, 0);
    dirty_ram_mark_executable_range(0x200000, 16);
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    dirty_ram_mark_executable_range(0x1FF000, 0xFFFFFFFFu);  // wraps: ends at the last page
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
}

TEST_F(CodeGuard, ModifiedPageComparesFromTheTestedOffsetOnly) {
    register_text();
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x100), 1);
    // The same value as the image: no mark.
    u32 same = static_cast<u32>(image[0x800]) | (static_cast<u32>(image[0x801]) << 8) |
               (static_cast<u32>(image[0x802]) << 16) | (static_cast<u32>(image[0x803]) << 24);
    psx_write_word(0x80000000u | (kTextLo + 0x800), same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    // Another value at +0x800: the page is modified, and a native test compares 256 bytes from the
    // tested offset, so +0x100 still runs natively while +0x780 sees the change.
    psx_write_word(0x80000000u | (kTextLo + 0x800), same ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 0);  // page 0x20
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x100), 1);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x780), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 1u << 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 1u);
}

TEST_F(CodeGuard, DivergedPageStaysRefusedUntilTheTextBless) {
    register_text();
    ram[kTextLo + 0x10] ^= 0x55;
    psx_write_byte(0x80000000u | (kTextLo + 0x10), ram[kTextLo + 0x10]);  // modified mark
    ASSERT_EQ(dirty_ram_text_native_ok(kTextLo), 0);
    // The guest writes the original bytes back: still refused.
    psx_write_byte(0x80000000u | (kTextLo + 0x10), image[0x10]);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x400), 0);  // the whole page
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000), 1);  // the next page is fine
    // Blessing bytes the image already holds changes nothing.
    dirty_ram_text_bless(kTextLo + 0x10, ram + kTextLo + 0x10, 1);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 0);
    // The runtime writes new text and blesses it: native again.
    const u8 patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(ram + kTextLo + 0x20, patch, 4);
    dirty_ram_text_bless(kTextLo + 0x20, patch, 4);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo), 1);
    EXPECT_EQ(std::memcmp(image.data() + 0x20, patch, 4), 0);
    // A new registration also clears the marks.
    ram[kTextLo + 0x2000] ^= 1;
    psx_write_byte(0x80000000u | (kTextLo + 0x2000), ram[kTextLo + 0x2000]);
    ASSERT_EQ(dirty_ram_text_native_ok(kTextLo + 0x2000), 0);
    std::memcpy(image.data(), ram + kTextLo, kTextSize);
    dirty_ram_register_text_image(kTextLo, image.data(), kTextSize);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x2000), 1);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 0u);
}

TEST_F(CodeGuard, ExactRangeTests) {
    register_text();
    const GameCodeRange two[] = {{0x80000000u | kTextLo, 0x40}, {0x80000000u | (kTextLo + 0x100), 0x40}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(two, 2), 1);
    // Every range ends before from: nothing compared, a refusal.
    u64 blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(two, 2, 0x80000000u | (kTextLo + 0x200)), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
    // A change before from does not matter; one after it does and is recorded.
    ram[kTextLo + 0x8] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(two, 2, 0x80000000u | (kTextLo + 0x100)), 1);
    ram[kTextLo + 0x120] = static_cast<u8>(image[0x120] + 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(two, 2, 0x80000000u | (kTextLo + 0x110)), 0);
    u64 count = 0;
    u32 rec[5] = {};
    dirty_ram_text_exact_mismatch_stats(&count, rec);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rec[0], kTextLo + 0x110);
    EXPECT_EQ(rec[1], 0x30u);
    EXPECT_EQ(rec[2], kTextLo + 0x120);
    EXPECT_EQ(rec[3], static_cast<u32>(static_cast<u8>(image[0x120] + 1)));
    EXPECT_EQ(rec[4], static_cast<u32>(image[0x120]));
    // Ranges outside the image, zero lengths and no ranges fail.
    const GameCodeRange outside[] = {{0x80000000u | (kTextLo + kTextSize - 4), 8}};
    const GameCodeRange empty[] = {{0x80000000u | kTextLo, 0}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(two, 0), 0);
}

TEST_F(CodeGuard, WithoutAnImageRangeTestsFailAndNativeTestFollowsTheDirtyTest) {
    const GameCodeRange r[] = {{0x80020000u, 0x40}};
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(r, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x98000), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x300000), 1);
}

TEST_F(CodeGuard, SnapshotBitmapWords) {
    u32 words[20];
    for (u32 i = 0; i < 20; ++i) words[i] = 0x1000u + i;
    u32 gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 20);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x100Fu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0x1000u);
    u32 two[2] = {7, 9};
    dirty_ram_set_bitmap_words(two, 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 9u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0x1002u);  // the rest is left
}

TEST_F(CodeGuard, StoresClearTheExecutedBitsOfTheirPage) {
    g_dirty_ram_exec_page_bitmap[0] = 1u << 3;  // page 3: 0x3000
    g_dirty_ram_exec_pc_bitmap[3 * 128 + 5] = 0xFF;
    g_dirty_ram_dispatch_pc_bitmap[3 * 128] = 0x01;
    g_dirty_ram_exec_pc_bitmap[4 * 128] = 0x01;  // page 4 is not marked as executed
    psx_write_half(0x80003002, 1);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[3 * 128 + 5], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[3 * 128], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[4 * 128], 1u);
}

TEST_F(CodeGuard, OverlayWatchCountsStoresPerWatchedPage) {
    overlay_watch_set_range(0xA0000, 0x1800);  // pages 0xA0 and 0xA1
    psx_write_word(0x800A0010, 1);
    psx_write_byte(0x800A1FFF, 1);
    psx_write_word(0x800A2000, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x3000), 2u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA1000, 4), 1u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0), 0u);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x2000), 4u);
    overlay_watch_clear_range(0xA0000, 0x1000);
    psx_write_word(0x800A0010, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x1000), 2u);
}

// ---- Kernel bless ----------------------------------------------------------------------------------

constexpr u32 kKernelLo = 0x500;
constexpr u32 kKernelHi = 0x900;
constexpr u32 kKernelRom = 0x10000;
const KernelBody kBodies[] = {
    {0x500, 0x500, 0x600},
    {0x580, 0x500, 0x600},  // a second entry into the same body
    {0x600, 0x600, 0x700},
    {0x700, 0x700, 0x900},
};

class KernelBlessTest : public CodeGuard {
protected:
    void SetUp() override {
        CodeGuard::SetUp();
        psx_bios_image.kernel_start = kKernelLo;
        psx_bios_image.kernel_end = kKernelHi;
        psx_bios_image.kernel_rom_offset = kKernelRom;
        psx_bios_kernel_bodies = kBodies;
        psx_bios_kernel_body_count = 4;
        u8* rom = memory_get_bios_ptr();
        for (u32 i = 0; i < kKernelHi - kKernelLo; ++i) rom[kKernelRom + i] = static_cast<u8>(i ^ 0x5A);
        std::memcpy(ram + kKernelLo, rom + kKernelRom, kKernelHi - kKernelLo);  // the BIOS's copy
    }
    u64 stat(int i) {
        u64 rec[6] = {};
        psx_kernel_bless_stats(rec);
        return rec[i];
    }
};

TEST_F(KernelBlessTest, RoutinesAreVerifiedAgainstTheRomOnce) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(stat(4), 1u);  // one comparison
    EXPECT_EQ(stat(3), 2u);  // two permissions
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504), 0);       // not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500), 0);  // a segment address, not an offset
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x900), 0);       // outside the window
}

TEST_F(KernelBlessTest, PatchedRoutineIsRefusedAndStoresResetOnlyTheirRoutine) {
    ram[0x640] ^= 1;  // the game patched routine 0x600 (directly, as DMA would)
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 1);
    EXPECT_EQ(stat(2), 1u);
    // A store inside routine 0x700 resets only it (and the patched one stays refused).
    psx_write_word(0x80000800, psx_read_word(0x80000800));
    EXPECT_EQ(stat(5), 1u);
    EXPECT_EQ(stat(1), 1u);  // 0x500 still verified
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    // A store into the shared body resets both entries that use it.
    psx_write_byte(0x80000510, ram[0x510]);
    EXPECT_EQ(stat(1), 0u);
    // A range over the window resets every routine, and the patched one is compared again.
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ram[0x640] ^= 1;
    dirty_ram_mark_executable_range(0x0, 0x10000);
    EXPECT_EQ(stat(1) + stat(2), 0u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
}

TEST_F(KernelBlessTest, SnapshotLoadResetsEveryRoutine) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x700), 1);
    psx_kernel_bless_note_range(0, 0x200000);
    EXPECT_EQ(stat(5), 2u);
    EXPECT_EQ(stat(1), 0u);
}

TEST_F(KernelBlessTest, SwitchedOffByTheEnvironment) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(stat(4), 0u);
    setenv("PSX_KERNEL_BLESS", "1", 1);
    psx_kernel_bless_reset_for_boot();  // the memory reset lets the bless decide again
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
}

TEST_F(KernelBlessTest, EmptyWindowSwitchesTheBlessOff) {
    psx_bios_image.kernel_end = psx_bios_image.kernel_start;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

TEST_F(KernelBlessTest, WindowBeyondTheRomIsFatal) {
    psx_bios_image.kernel_rom_offset = 0x7FF00;
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FF00,\\+0x400\\) exceeds the 524288-byte ROM");
}

}  // namespace
