/*
 * Stores and loads through the guest bus and compares the results with the values read back, with
 * the bytes behind the host pointers, and with the global access counters. Bus, clock, timers and
 * interrupt controller are process-wide state, so the shared fixture puts them back to their start
 * before each test. The counters are compared as differences from a value taken just before the
 * accesses, so they need no known start. The last groups load BIOS images from temporary files,
 * checking return codes and exact messages, and switch an environment setting that is cached after
 * its first use.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/debug_server.h"

namespace {

class MemoryBus : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        // The bus keeps a pointer to the status word, and one test hands it the address of a local
        // variable. Clearing it here keeps later tests from reading through a dead stack address.
        memory_set_sr_ptr(nullptr);
    }
};

TEST_F(MemoryBus, RamMirrorsAndUnmappedRegions) {
    psx_write_word(0x80000000, 0x11223344);
    EXPECT_EQ(psx_read_word(0x80200000), 0x11223344u);  // 2 MiB repeats within the first 8 MiB
    EXPECT_EQ(psx_read_word(0xA0600000), 0x11223344u);
    EXPECT_EQ(psx_read_word(0x00000000), 0x11223344u);
    EXPECT_EQ(psx_read_word(0x00800000), 0u);  // beyond the mirrors
    // The bus is little-endian: 0x11223344 lies in memory as 44 33 22 11, so the halfword at
    // offset 2 is 0x1122 and the byte at offset 1 is 0x33.
    EXPECT_EQ(psx_read_half(0x80000002), 0x1122u);
    EXPECT_EQ(psx_read_byte(0x80000001), 0x33u);
    psx_write_byte(0x80000003, 0xAB);
    EXPECT_EQ(psx_read_word(0x80000000), 0xAB223344u);
    // The upper half 0xAB22 left by the byte store must survive, and 0x1234 must not spill into
    // it: 0xAB223344 becomes 0xAB225678.
    psx_write_half(0x80000000, 0x12345678);  // only the low 16 bits land
    EXPECT_EQ(psx_read_word(0x80000000), 0xAB225678u);
}

TEST_F(MemoryBus, ScratchpadBiosAndKseg2) {
    psx_write_word(0x1F800010, 0xCAFEBABE);
    // 0x9F800010 is the cached-segment alias of 0x1F800010, so both reach scratchpad offset 0x10,
    // whose first byte is the low one, 0xBE.
    EXPECT_EQ(psx_read_word(0x9F800010), 0xCAFEBABEu);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x10], 0xBE);

    // The ROM bytes are set through the host pointer because a bus store to this area is dropped,
    // as the write of 0 below shows.
    u8* rom = memory_get_bios_ptr();
    rom[0] = 0x78; rom[1] = 0x56; rom[2] = 0x34; rom[3] = 0x12;
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x12345678u);
    psx_write_word(0xBFC00000, 0);  // ROM is read-only
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x12345678u);

    // The ignored accesses leave no value to look at, so the counters are the evidence that each
    // was seen: one read at 0xFFFE0000, one write at 0xC0000000.
    u64 reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
    EXPECT_EQ(psx_read_word(0xFFFE0000), 0u);
    psx_write_word(0xC0000000, 1);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 1);

    // Cache control is the exception in this upper segment: it holds what was written instead of
    // being ignored.
    psx_write_word(kCacheCtrlAddr, 0x1E988);
    EXPECT_EQ(psx_read_word(kCacheCtrlAddr), 0x1E988u);
}

TEST_F(MemoryBus, AccessesAtTheEndOfRamAndScratchpadStayInside) {
    // A misaligned access that reaches the decoder wraps inside its region instead of leaving it.
    u8* ram = memory_get_ram_ptr();
    ram[kRamBytes - 1] = 0xAA;
    ram[0] = 0xBB;
    // The low byte comes from the last byte of RAM (0xAA) and the high byte from the wrapped
    // address 0 (0xBB), which gives 0xBBAA.
    EXPECT_EQ(psx_read_half(0x801FFFFF), 0xBBAAu);
    // The bytes 11 22 33 44 go out from offset 0x1FFFFE: two fit at the end of RAM and the other
    // two land at offsets 0 and 1.
    psx_write_word(0x801FFFFE, 0x44332211);
    EXPECT_EQ(ram[kRamBytes - 2], 0x11);
    EXPECT_EQ(ram[kRamBytes - 1], 0x22);
    EXPECT_EQ(ram[0], 0x33);
    EXPECT_EQ(ram[1], 0x44);
    u8* sp = memory_get_scratchpad_ptr();
    // The scratchpad is 1 KiB, so byte 2 of this word falls on 0x400 and wraps to 0: AA and BB
    // stay at 0x3FE and 0x3FF, CC and DD go to 0 and 1. The read must wrap the same way to rebuild
    // the word.
    psx_write_word(0x1F8003FE, 0xDDCCBBAA);
    EXPECT_EQ(sp[0x3FE], 0xAA);
    EXPECT_EQ(sp[0], 0xCC);
    EXPECT_EQ(psx_read_word(0x1F8003FE), 0xDDCCBBAAu);
}

TEST_F(MemoryBus, ModMemoryAllocatorAndMapping) {
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);  // expansion region 1 reads all ones
    EXPECT_EQ(psx_read_byte(0x1F000000), 0xFFu);
    // A refused request returns 0 and must take no space: after these three the first good request
    // still gets the very start of the region.
    EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);   // alignment not a power of two
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);   // nothing asked
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);  // alignment above 4 KiB
    EXPECT_EQ(psx_mod_memory_alloc(8, 4), 0x9F000000u);
    // Handing out the bytes changes what the bus reads there, from all ones to zeroed memory.
    EXPECT_EQ(psx_read_word(0x1F000000), 0u);
    psx_write_word(0x9F000004, 0x55AA55AA);
    EXPECT_EQ(psx_read_word(0x1F000004), 0x55AA55AAu);
    EXPECT_EQ(psx_read_word(0x1F000008), 0xFFFFFFFFu);  // beyond the used part
    // Eight bytes are in use, so the single byte goes to offset 8 and leaves 9 in use. The next
    // request rounds 9 up to its alignment of 16 and starts at 0x10.
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000008u);  // align 0 counts as 1
    EXPECT_EQ(psx_mod_memory_alloc(0x10, 16), 0x9F000010u);
}

TEST_F(MemoryBus, ModMemoryRunsOut) {
    // Two blocks of 0x80000 fill the region's 1 MiB exactly. After that even one byte is refused,
    // so the limit is on the total and not on the size of a request.
    EXPECT_EQ(psx_mod_memory_alloc(0x80000, 4), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(0x80000, 4), 0x9F080000u);
    EXPECT_EQ(psx_mod_memory_alloc(0x80000, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
}

TEST_F(MemoryBus, GpuDmaMemoryAndResolve) {
    EXPECT_EQ(psx_read_word(0x80F00000), 0u);
    // With nothing allocated the address folds into the 2 MiB of RAM: 0xF00000 & 0x1FFFFF is
    // 0x100000.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00000), 0x100000u);  // plain RAM masking
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(16, 4), 0x80F00000u);
    psx_write_word(0x80F00004, 0x01020304);
    EXPECT_EQ(psx_read_word(0x80F00004), 0x01020304u);
    // Once 16 bytes are handed out, offsets 0 to 0xF keep their own address. Offset 0x10 is the
    // first one past them and folds back into RAM as 0x100010.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00000), 0xF00000u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F0000C), 0xF0000Cu);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00010), 0x100010u);  // past the used part
}

TEST_F(MemoryBus, CacheIsolationDropsStoresButCountsThem) {
    // The bus reads this variable through the pointer at each access, so setting it to 0 further
    // down ends the isolation without another call.
    u32 sr = kSrIsolateCache;
    memory_set_sr_ptr(&sr);
    EXPECT_EQ(memory_get_sr(), kSrIsolateCache);
    u64 before = g_guest_store_count;
    psx_write_word(0x80001000, 0xDEADBEEF);
    // The store is counted although RAM keeps its 0, so the counter follows stores issued and not
    // stores that landed.
    EXPECT_EQ(g_guest_store_count, before + 1);
    EXPECT_EQ(psx_read_word(0x80001000), 0u);
    // Isolation must not catch cache control itself: this write goes through while the bit is
    // still set.
    psx_write_word(kCacheCtrlAddr, 0x804);
    EXPECT_EQ(psx_read_word(kCacheCtrlAddr), 0x804u);
    sr = 0;
    psx_write_word(0x80001000, 0xDEADBEEF);
    EXPECT_EQ(psx_read_word(0x80001000), 0xDEADBEEFu);
}

TEST_F(MemoryBus, IoRegistersAndOpenBus) {
    psx_write_word(0x1F801010, 0x0013243F);  // memory control: stored, read back
    EXPECT_EQ(psx_read_word(0x1F801010), 0x0013243Fu);
    // Byte 1 of 0x0013243F is 0x24. Replacing that lane alone gives 0x0013AA3F, so a narrow store
    // has to merge with the register's old value.
    psx_write_byte(0x1F801011, 0xAA);
    EXPECT_EQ(psx_read_word(0x1F801010), 0x0013AA3Fu);
    EXPECT_EQ(psx_read_half(0x1F801012), 0x0013u);
    psx_write_word(0x1F801060, 0xB88);
    EXPECT_EQ(psx_read_word(0x1F801060), 0xB88u);

    // The four accesses that follow are two reads and two writes that no port takes. They raise
    // the open-bus counters by two each and the total of port accesses by four.
    u64 r = g_io_openbus_reads, w = g_io_openbus_writes, mmio = g_mmio_access_count;
    EXPECT_EQ(psx_read_word(0x1F801064), 0u);   // unassigned port
    psx_write_byte(0x1F801810, 0x12);            // GP0 takes words only
    psx_write_half(0x1F801800, 0x12);            // CD-ROM takes no halfwords
    EXPECT_EQ(psx_read_byte(0x1F801100), 0u);    // root counters give no bytes
    EXPECT_EQ(g_io_openbus_reads, r + 2);
    EXPECT_EQ(g_io_openbus_writes, w + 2);
    EXPECT_EQ(g_mmio_access_count, mmio + 4);
    EXPECT_EQ(psx_read_word(0x1F802000), 0u);    // expansion 2: zero, not counted
    EXPECT_EQ(g_io_openbus_reads, r + 2);
}

TEST_F(MemoryBus, ByteStoreToRootCounterChangesOnlyItsLane) {
    // Byte reads of a root counter give nothing, so the result of the byte store is read back as a
    // word: the high byte 0x12 becomes 0xAB and the low byte 0x34 stays.
    psx_write_word(0x1F801108, 0x1234);  // counter 0 target
    psx_write_byte(0x1F801109, 0xAB);
    EXPECT_EQ(psx_read_word(0x1F801108), 0xAB34u);
    psx_write_half(0x1F801118, 0x7777);
    EXPECT_EQ(psx_read_half(0x1F801118), 0x7777u);
}

TEST_F(MemoryBus, InterruptRegistersThroughTheBus) {
    psx_irq_raise(0, 0);
    psx_irq_raise(2, 0);
    psx_irq_raise(9, 0);
    // Raising 0, 2 and 9 sets 0x205. A store to the status register keeps the bits written as 1
    // and clears those written as 0, so 0xFFFFFFFE leaves 0x204.
    psx_write_word(0x1F801070, 0xFFFFFFFE);  // acknowledge bit 0 only
    EXPECT_EQ(psx_read_word(0x1F801070), 0x204u);
    // A byte store must not act as a word with zeroes in the other lanes, or bit 2 would be
    // acknowledged too and its interrupt lost.
    psx_write_byte(0x1F801071, 0);           // acknowledges bits 8..10 only
    EXPECT_EQ(psx_read_word(0x1F801070), 0x004u);
    psx_write_half(0x1F801074, 0xFFFF);
    EXPECT_EQ(psx_read_word(0x1F801074), 0x7FFu);  // kept to bits 0..10
    // The mask register is plainly stored, not acknowledged: clearing its high byte turns 0x7FF
    // into 0xFF.
    psx_write_byte(0x1F801075, 0);
    EXPECT_EQ(psx_read_word(0x1F801074), 0xFFu);
    EXPECT_EQ(psx_read_byte(0x1F801070), 0x04u);
}

TEST_F(MemoryBus, BootWordGuardsAfterGameStart) {
    // The guard looks at three things together: whether the game has started, the address of the
    // storing instruction, and the word's offset. The test changes them one after another to show
    // that a store is dropped when all of them match.
    g_debug_last_store_pc = 0xBFC10A00;
    psx_write_word(0x80000008, 1);
    EXPECT_EQ(psx_read_word(0x80000008), 1u);  // before the game started: stored
    fntrace_mark_game_started();  // the game start zeroes RAM bytes 0 to 15
    EXPECT_EQ(psx_read_word(0x80000008), 0u);
    psx_write_word(0x80000008, 2);
    EXPECT_EQ(psx_read_word(0x80000008), 0u);
    g_debug_last_store_pc = 0x80012434;
    psx_write_word(0x80000000, 7);
    EXPECT_EQ(psx_read_word(0x80000000), 0u);
    psx_write_word(0x80000004, 7);  // only offset 0 is guarded for this store
    EXPECT_EQ(psx_read_word(0x80000004), 7u);
    // From another store address the same word at offset 0 is writable again, so the guard does
    // not lock the word for good.
    g_debug_last_store_pc = 0;
    psx_write_word(0x80000000, 9);
    EXPECT_EQ(psx_read_word(0x80000000), 9u);
    memory_clear_low_boot_scratch();
    EXPECT_EQ(psx_read_word(0x80000008), 0u);
}

TEST_F(MemoryBus, StoresToWatchedWordAreKeptInTheRing) {
    u64 seq = g_d44_seq;
    psx_write_word(0x80079D44, 5);
    psx_write_word(0x80079D44, 6);
    ASSERT_EQ(g_d44_seq, seq + 2);
    // The first store took sequence number seq and the second seq + 1. The mask turns that number
    // into a ring index, which needs a power-of-two ring size. This entry holds the step from 5 to
    // 6.
    const D44RingEntry& e = g_d44_ring[(seq + 1) & (kD44RingEntries - 1)];
    EXPECT_EQ(e.old_value, 5u);
    EXPECT_EQ(e.new_value, 6u);
}

// Stores that one step makes for a loop's credited iterations leave what the stores made one by one leave:
// the word, the store count, the page's write count and the text image's mark and change count, whatever the
// values make of the image's word (passed once, never, every other time, always) and wherever the word is.
TEST_F(MemoryBus, RepeatedWordStoresLeaveWhatTheStoresOneByOneLeave) {
    constexpr u32 kImageAt = 0x1F0000;
    static u32 image[8] = {7, 0, 0x11, 0x11, 1203};  // registered once for the process: it must outlive the test
    dirty_ram_register_text_image(kImageAt, reinterpret_cast<const u8*>(image), sizeof image);
    struct Case {
        const char* what;
        u32 offset;
        u32 first, step;
        u64 n;
    };
    // Store k writes first + k * step, modulo 2^32. Against the image's words, 0 + k meets 7 once,
    // at k = 7; even values never meet 7; a step of 0x80000000 from 0 alternates between 0 and
    // 0x80000000; and 3 + 12k meets 1203 at k = 100.
    const Case cases[] = {
        {"a count outside the text", 0x100000, 0, 1, 1000},
        {"a count passing the image's word", kImageAt, 0, 1, 20},
        {"a count of even steps from an odd gap", kImageAt, 0, 2, 50},
        {"a count that meets the image's word every other store", kImageAt + 4, 0, 0x80000000u, 5},
        {"the image's value each time", kImageAt + 8, 0x11, 0, 10},
        {"another value each time", kImageAt + 12, 0x12, 0, 10},
        {"a step whose odd part is inverted", kImageAt + 16, 3, 12, 300},
        {"one store", kImageAt + 16, 5, 3, 1},
        {"a word in the kernel area", 0x8000, 1, 1, 10},
    };
    // What a run leaves behind. The counters are kept as growth during the run, since they go on
    // rising from one run to the next, while the word and the bitmap are taken as they stand.
    struct After {
        u32 word;
        u64 stores, page_writes, text_changes, changed_at;
        u32 modified;
        bool operator==(const After&) const = default;
    };
    auto run = [](const Case& c, bool one_step) {
        memory_reset();
        g_debug_last_store_pc = 0x80010000u;
        const u32 page = c.offset >> kDirtyPageShift;
        const u64 stores = g_guest_store_count, writes = g_ram_page_write_count[page], changes = g_text_change_count;
        if (one_step) {
            psx_write_word_repeated(0x80000000u | c.offset, c.first, c.step, c.n);
        } else {
            // The product wraps in 32 bits as the guest's own additions would: with step
            // 0x80000000 the third store, k = 2, writes 0 again.
            for (u64 k = 0; k < c.n; ++k) psx_write_word(0x80000000u | c.offset, c.first + static_cast<u32>(k) * c.step);
        }
        // The page's stamp comes from the running change count. One not above the count at the
        // start belongs to an earlier run and is turned into 0, so two runs without a change
        // compare equal. The bitmap has 32 pages to a word, hence page >> 5.
        const u64 at = g_text_page_changed_at[page];
        return After{psx_read_word(0x80000000u | c.offset), g_guest_store_count - stores,
                     g_ram_page_write_count[page] - writes, g_text_change_count - changes,
                     at > changes ? at - changes : 0, dirty_ram_text_modified_bitmap_word(page >> 5)};
    };
    for (const Case& c : cases) {
        const After one_by_one = run(c, false);
        // Checks the reference run itself, since two runs that both counted wrongly would still be
        // equal.
        EXPECT_EQ(one_by_one.stores, c.n) << c.what;
        EXPECT_TRUE(run(c, true) == one_by_one) << c.what;
    }
    // The cases above reach the image's word as often as they say.
    EXPECT_EQ(run(cases[1], false).text_changes, 19u);
    // The five values are 0, 0x80000000, 0, 0x80000000, 0 against an image word of 0, so two of
    // them differ.
    EXPECT_EQ(run(cases[3], false).text_changes, 2u);
    EXPECT_EQ(run(cases[4], false).text_changes, 0u);
    EXPECT_EQ(run(cases[6], false).text_changes, 299u);
}

class BiosLoading : public MemoryBus {};

TEST_F(BiosLoading, LoadsTheImageAndItsChecksum) {
    tessaly_test::TempDir dir;
    std::vector<uint8_t> image(kBiosRomBytes, 0);
    image[0] = 1;
    image[4] = 2;
    image[kBiosRomBytes - 1] = 0x80;  // the last word is 0x80000000
    tessaly_test::write_file(dir / "bios.bin", image);
    ASSERT_EQ(memory_init((dir / "bios.bin").c_str()), 0);
    // The checksum adds the image's little-endian words: 1 + 2 + 0x80000000 is 0x80000003. The
    // byte at the very end shows that the last word is included.
    EXPECT_EQ(memory_get_bios_checksum(), 0x80000003u);
    EXPECT_EQ(psx_read_word(0xBFC00004), 2u);
}

TEST_F(BiosLoading, WrongSizesAndMissingFilesAreRefusedWithTheirMessages) {
    tessaly_test::TempDir dir;
    struct Case { size_t size; };
    for (Case c : {Case{kBiosRomBytes - 1}, Case{kBiosRomBytes + 1}, Case{0}}) {
        std::string path = (dir / "bios.bin").string();
        // The filler is not zero, so bytes left over from a refused file would show up in the ROM
        // read below.
        tessaly_test::write_file(path, std::vector<uint8_t>(c.size, 0x11));
        testing::internal::CaptureStderr();
        EXPECT_EQ(memory_init(path.c_str()), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "FATAL: BIOS file " + path + " is " + std::to_string(c.size) + " bytes (expected 524288)\n");
        EXPECT_EQ(psx_read_word(0xBFC00000), 0u);  // nothing of a refused image stays
    }
    std::string missing = (dir / "none.bin").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_init(missing.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FATAL: cannot open BIOS file: " + missing + " (No such file or directory)\n");
}

TEST_F(BiosLoading, WhatIsNoFileIsRefusedAtOnceAndNamed) {
    // Opening a FIFO for reading waits until a writer opens it, and none ever does here. The
    // reader therefore has to find out what the path is before it opens or reads it.
    tessaly_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    const struct {
        std::string path, kind;
    } cases[] = {
        {(dir / "fifo").string(), "a FIFO (named pipe)"},
        {"/dev/zero", "a character device"},  // read without a bound, it never ends
        {(dir / "folder").string(), "a directory"},
    };
    for (const auto& c : cases) {
        // The call runs under a deadline so that a blocked reader fails the test instead of
        // hanging the whole run. Return code and message travel in one string, because a missing
        // result already means that time ran out.
        const auto told = tessaly_test::run_with_deadline(
            [&] {
                testing::internal::CaptureStderr();
                const int r = memory_init(c.path.c_str());
                return std::to_string(r) + " " + testing::internal::GetCapturedStderr();
            },
            1);
        ASSERT_TRUE(told.has_value()) << c.path << ": the BIOS reader blocked";
        EXPECT_EQ(*told, "-1 FATAL: cannot open BIOS file: " + c.path + " is " + c.kind + ", not a file\n");
    }
}

TEST_F(MemoryBus, LoadDelaySwitch) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    // -1 marks the setting as not read yet. The next query reads the environment and keeps the
    // answer, so each change of the variable needs this reset to be seen; with the variable unset
    // the answer is 1.
    g_psx_load_delay = -1;
    EXPECT_EQ(psx_load_delay_enabled(), 0);
    setenv("PSX_LOAD_DELAY", "1", 1);
    EXPECT_EQ(psx_load_delay_enabled(), 0);  // cached for the run
    g_psx_load_delay = -1;
    unsetenv("PSX_LOAD_DELAY");
    EXPECT_EQ(psx_load_delay_enabled(), 1);
}

}  // namespace
