// DMA controller: registers and DICR, the immediate channels (OTC, GPU, SPU, PIO), the ordering-table walk,
// the paced MDEC and CD-ROM channels, cancelling, the length check and the snapshot section. The far-side
// devices are small fakes, except the MDEC, which is the real one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kFromRam = 1;
constexpr uint32_t kStepBack = 2;
constexpr uint32_t kSyncBlock = 1u << 9;
constexpr uint32_t kSyncList = 2u << 9;
constexpr uint32_t kDmaIrqBit = 1u << 3;
constexpr uint32_t kAllChannelsEnabled = 0x0FEDCBA9;

struct Fakes {
    std::vector<uint32_t> gp0, gp0_src;
    std::vector<std::pair<uint32_t, uint32_t>> nodes;
    std::vector<std::string> ws_calls;
    uint32_t prepass_head = 0;
    uint32_t gpuread_next = 0xA0000000;
    std::vector<uint32_t> spu_in;
    uint32_t spu_next = 0x50000000;
    std::vector<uint32_t> sector;
    size_t sector_pos = 0;
    int32_t lba = -1;
    std::vector<std::pair<uint32_t, uint32_t>> capture_before, capture_after;
};
Fakes* f;

const DmaDevicePorts kFakePorts = {
    [](uint32_t a, uint32_t w) {
        f->gp0_src.push_back(a);
        f->gp0.push_back(w);
    },
    [] { return f->gpuread_next++; },
    [](uint32_t node, uint32_t k) { f->nodes.emplace_back(node, k); },
    [] { f->ws_calls.push_back("begin"); },
    [](uint32_t head) {
        f->ws_calls.push_back("prepass");
        f->prepass_head = head;
    },
    [] { f->ws_calls.push_back("end"); },
    [](uint32_t w) { f->spu_in.push_back(w); },
    [] { return f->spu_next++; },
    [] { return f->sector_pos < f->sector.size() ? 1 : 0; },
    [] { return f->sector_pos < f->sector.size() ? f->sector[f->sector_pos++] : 0u; },
    [] { return static_cast<int>(f->sector.size() - f->sector_pos); },
    [] { return f->lba; },
    [](uint32_t a, uint32_t n) { f->capture_before.emplace_back(a, n); },
    [](uint32_t a, uint32_t n, const uint8_t*) { f->capture_after.emplace_back(a, n); },
};

uint32_t reg(int ch, int r) { return kDmaBase + 16 * ch + 4 * r; }

class Dma : public ::testing::Test {
protected:
    Fakes fakes;
    void SetUp() override {
        f = &fakes;
        memory_reset();
        interrupts_init();
        dma_init();
        mdec_init();
        dma_set_device_ports(&kFakePorts);
        dma_write(kDmaDpcrAddr, kAllChannelsEnabled);
    }
    void TearDown() override { dma_set_device_ports(nullptr); }
    static void put(uint32_t addr, uint32_t v) { psx_write_word(addr, v); }
    static uint32_t get(uint32_t addr) { return psx_read_word(addr); }
    static void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        dma_write(reg(ch, 0), madr);
        dma_write(reg(ch, 1), bcr);
        dma_write(reg(ch, 2), chcr | kChcrStart);
    }
    static bool busy(int ch) { return dma_read(reg(ch, 2)) & kChcrStart; }
    static bool flag(int ch) { return dma_get_dicr() & (1u << (24 + ch)); }
    // Master enable and every channel's interrupt enable.
    static void enable_irqs() { dma_write(kDmaDicrAddr, 0x00FF0000); }
};

TEST_F(Dma, RegistersAfterInitAndStorage) {
    dma_init();
    EXPECT_EQ(dma_read(kDmaDpcrAddr), 0x07654321u);
    EXPECT_EQ(dma_read(kDmaDicrAddr), 0u);
    dma_write(reg(2, 0), 0xFFFFFFFF);
    dma_write(reg(2, 1), 0x12345678);
    dma_write(reg(2, 2), 0x00000601);  // no start bit: stored only
    EXPECT_EQ(dma_read(reg(2, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(dma_read(reg(2, 1)), 0x12345678u);
    EXPECT_EQ(dma_read(reg(2, 2)), 0x00000601u);
    EXPECT_EQ(dma_read(reg(2, 3)), 0u);
    const uint64_t open_reads = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    EXPECT_EQ(dma_read(0x1F8010FC), 0u);
    EXPECT_EQ(g_io_openbus_reads, open_reads + 2);
    // Byte lanes: each register becomes (old & ~mask) | (value & mask).
    dma_write_masked(reg(2, 1), 0x0000AB00, 0x0000FF00);
    EXPECT_EQ(dma_read(reg(2, 1)), 0x1234AB78u);
    dma_write_masked(kDmaDpcrAddr, 0x00000000, 0x000000FF);
    EXPECT_EQ(dma_get_dpcr(), 0x07654300u);
    // A CHCR lane write without bit 24 in the mask only stores, even with bit 24 already set. (The reset
    // DPCR enables no channel, so the start below stays pending.)
    put(0x1000, 0x01000000);
    dma_write(reg(6, 0), 0x1000);
    dma_write(reg(6, 1), 1);
    dma_write(reg(6, 2), kChcrStart);
    EXPECT_EQ(get(0x1000), 0x01000000u);
    dma_write(kDmaDpcrAddr, kAllChannelsEnabled);  // enabling starts nothing either
    EXPECT_EQ(get(0x1000), 0x01000000u);
    dma_write_masked(reg(6, 2), 0x000000FF, 0x000000FF);
    EXPECT_EQ(get(0x1000), 0x01000000u);
    dma_write_masked(reg(6, 2), 0x01000000, 0xFF000000);  // now it runs
    EXPECT_EQ(get(0x1000), 0x00FFFFFFu);
}

TEST_F(Dma, DicrForceFlagsAndMasterInterrupt) {
    dma_write(kDmaDicrAddr, 0x00008000);
    EXPECT_TRUE(i_stat & kDmaIrqBit);
    EXPECT_EQ(dma_get_dicr(), 0x80008000u);
    i_stat = 0;
    dma_write(kDmaDicrAddr, 0x00008000);
    EXPECT_FALSE(i_stat & kDmaIrqBit);  // no rising edge
    dma_write(kDmaDicrAddr, 0);
    EXPECT_EQ(dma_get_dicr(), 0u);

    // Completions set flags only with the master and the channel's enable; the first raises the line.
    dma_write(kDmaDicrAddr, 0x00400000);  // channel 6 enabled, master off
    start(6, 0x100, 1, 0);
    EXPECT_FALSE(flag(6));
    dma_write(kDmaDicrAddr, 0x00C00000);
    i_stat = 0;
    start(6, 0x100, 1, 0);
    EXPECT_TRUE(flag(6));
    EXPECT_TRUE(i_stat & kDmaIrqBit);
    EXPECT_EQ(dma_get_dicr() >> 31, 1u);
    dma_write(kDmaDicrAddr, 0x00C40000);
    start(2, 0x100, 1, kFromRam);
    i_stat = 0;
    dma_advance(1);
    EXPECT_TRUE(flag(2));
    EXPECT_FALSE(i_stat & kDmaIrqBit);  // a flag was already set: no new edge

    // Writing 1 to a flag clears it, writing 0 leaves it.
    dma_write(kDmaDicrAddr, 0x00C10000 | (1u << 26));
    EXPECT_TRUE(flag(6));
    EXPECT_FALSE(flag(2));
    // A byte store to the low lane acknowledges nothing.
    dma_write_masked(kDmaDicrAddr, 0x0000007F, 0x000000FF);
    EXPECT_TRUE(flag(6));
    EXPECT_EQ(dma_get_dicr() & 0x7F, 0x7Fu);
    dma_write_masked(kDmaDicrAddr, 0x40000000, 0xFF000000);
    EXPECT_FALSE(flag(6));
    EXPECT_EQ(dma_get_dicr(), 0x00C1007Fu);
    // Master off keeps the flags but drops the signal; master on again raises the line again.
    start(6, 0x100, 1, 0);
    dma_write(kDmaDicrAddr, 0x00400000);
    EXPECT_TRUE(flag(6));
    EXPECT_EQ(dma_get_dicr() >> 31, 0u);
    i_stat = 0;
    dma_write(kDmaDicrAddr, 0x00C00000);
    EXPECT_TRUE(i_stat & kDmaIrqBit);
}

TEST_F(Dma, OrderingTableClear) {
    dma_write(kDmaDicrAddr, 0x00C00000);
    start(6, 0x80100FFC, 4, kStepBack);
    EXPECT_EQ(get(0x100FFC), 0x100FF8u);
    EXPECT_EQ(get(0x100FF8), 0x100FF4u);
    EXPECT_EQ(get(0x100FF4), 0x100FF0u);
    EXPECT_EQ(get(0x100FF0), 0xFFFFFFu);
    EXPECT_EQ(get(0x100FEC), 0u);
    EXPECT_EQ(dma_read(reg(6, 0)), 0x80100FFCu);  // MADR unchanged
    EXPECT_FALSE(busy(6));
    EXPECT_TRUE(flag(6));
    EXPECT_TRUE(i_stat & kDmaIrqBit);
    // Channel disabled in DPCR: nothing happens.
    dma_write(kDmaDpcrAddr, 0);
    start(6, 0x2000, 2, 0);
    EXPECT_EQ(get(0x2000), 0u);
    EXPECT_TRUE(busy(6));
}

TEST_F(Dma, LinkedListWalkIntoGp0) {
    // head 0x1000 -> empty 0x2000 -> packet of 2 at 0x3000 -> packet of 1 at 0x4000 (end marker)
    put(0x1000, 0x00002000);
    put(0x2000, 0x00003000);
    put(0x3000, 0x02004000);
    put(0x3004, 0xE1000123);
    put(0x3008, 0x02345678);
    put(0x4000, 0x01FFFFFF);
    put(0x4004, 0xDEADBEEF);
    dma_write(kDmaDicrAddr, 0x00840000);
    start(2, 0x80001000, 0, kFromRam | kSyncList);
    EXPECT_EQ(fakes.gp0, (std::vector<uint32_t>{0xE1000123, 0x02345678, 0xDEADBEEF}));
    EXPECT_EQ(fakes.gp0_src, (std::vector<uint32_t>{0x3004, 0x3008, 0x4004}));
    using N = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(fakes.nodes, (std::vector<N>{{0x1000, 0}, {0x2000, 0}, {0x3000, 2}, {0x4000, 1}}));
    EXPECT_EQ(fakes.ws_calls, (std::vector<std::string>{"begin", "prepass", "end"}));
    EXPECT_EQ(fakes.prepass_head, 0x1000u);
    EXPECT_EQ(dma_read(reg(2, 0)), 0xFFFFFFu);
    // Completion after the words sent: (1 + 2) + (1 + 1).
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_cycles_to_irq(kDmaIrqBit), 5u);
    EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFF7u), 0xFFFFFFFFu);
    dma_advance(4);
    EXPECT_TRUE(busy(2));
    dma_advance(1);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(flag(2));

    // A list of empty nodes only completes at once.
    put(0x5000, 0x00FFFFFF);
    start(2, 0x5000, 0, kFromRam | kSyncList);
    EXPECT_FALSE(busy(2));
}

// With nothing recording or watching reads the walk reads RAM itself; through the bus (the read watch on,
// or the sibling game's switch) it must send the same words from the same addresses, mark the same nodes
// and take as long, and the watch sees every header and packet word in the order they are read.
TEST_F(Dma, LinkedListWalkAlikeStraightFromRamAndThroughTheBus) {
    // kseg0 head -> empty node -> a node reached through a RAM mirror -> a packet that wraps past the end
    // of RAM -> a node reached through an unaligned pointer -> a packet at the end marker.
    put(0x1000, 0x00002000);
    put(0x2000, 0x00203000);
    put(0x3000, 0x02FFFFF0);
    put(0x3004, 0xE1000123);
    put(0x3008, 0xE2000456);
    put(0x1FFFF0, 0x05004002);
    for (uint32_t i = 0; i < 5; ++i) put((0x1FFFF4 + 4 * i) & 0x1FFFFC, 0x02000000 + i);
    put(0x4000, 0x01FFFFFF);
    put(0x4004, 0xDEADBEEF);
    const std::vector<uint32_t> reads = {0x1000, 0x2000, 0x3000, 0x3004, 0x3008, 0x1FFFF0, 0x1FFFF4,
                                         0x1FFFF8, 0x1FFFFC, 0x0,    0x4,    0x4000, 0x4004};

    struct Walked {
        std::vector<uint32_t> gp0, gp0_src;
        std::vector<std::pair<uint32_t, uint32_t>> nodes;
        uint32_t madr, cycles;
    };
    auto walk = [&] {
        fakes = Fakes{};
        start(2, 0x80001000, 0, kFromRam | kSyncList);
        DmaDebugState st{};
        dma_debug_get_state(&st);
        dma_advance(st.delayed[2].cycles_left);
        EXPECT_FALSE(busy(2));
        return Walked{fakes.gp0, fakes.gp0_src, fakes.nodes, dma_read(reg(2, 0)), st.delayed[2].cycles_left};
    };

    s_kq_flap_last = 0;
    ASSERT_TRUE(psx_dma_reads_plain());
    const Walked plain = walk();
    EXPECT_EQ(plain.gp0_src, (std::vector<uint32_t>{0x3004, 0x3008, 0x1FFFF4, 0x1FFFF8, 0x1FFFFC, 0x0, 0x4, 0x4004}));
    EXPECT_EQ(plain.gp0.back(), 0xDEADBEEFu);
    EXPECT_EQ(plain.madr, 0xFFFFFFu);
    EXPECT_EQ(plain.cycles, 3u + 6u + 2u);

    static std::vector<uint32_t> watched;
    const auto saved_watch = g_host.debug_server_trace_ram_read_watch;
    g_host.debug_server_trace_ram_read_watch = [](uint32_t addr, uint32_t) { watched.push_back(addr); };
    struct Bus {
        const char* name;
        int read_watch, flap;
    };
    for (const Bus& bus : {Bus{"read watch", 1, 0}, Bus{"sibling switch", 0, 1}}) {
        SCOPED_TRACE(bus.name);
        watched.clear();
        g_ram_read_watch_active = bus.read_watch;
        s_kq_flap_last = bus.flap;
        if (bus.read_watch) {
            EXPECT_FALSE(psx_dma_reads_plain());
        }
        const Walked w = walk();
        g_ram_read_watch_active = 0;
        EXPECT_EQ(w.gp0, plain.gp0);
        EXPECT_EQ(w.gp0_src, plain.gp0_src);
        EXPECT_EQ(w.nodes, plain.nodes);
        EXPECT_EQ(w.madr, plain.madr);
        EXPECT_EQ(w.cycles, plain.cycles);
        if (bus.read_watch) {
            EXPECT_EQ(watched, reads);
        }
    }
    s_kq_flap_last = -1;
    g_host.debug_server_trace_ram_read_watch = saved_watch;
}

TEST_F(Dma, LinkedListWithoutEndMarkerStopsAtTheNodeLimit) {
    put(0x6000, 0x01006000);  // a node of one word pointing at itself
    put(0x6004, 0x00000000);
    start(2, 0x6000, 0, kFromRam | kSyncList);
    EXPECT_EQ(fakes.nodes.size(), 0x40001u);
    EXPECT_EQ(fakes.gp0.size(), 0x40001u);
    EXPECT_EQ(dma_read(reg(2, 0)), 0x6000u);
    DmaDebugState st{};
    dma_debug_get_state(&st);
    EXPECT_EQ(st.delayed[2].cycles_left, 2u * 0x40001u);
}

TEST_F(Dma, LinkedListNodesInModGpuMemory) {
    const uint32_t mod = psx_mod_gpu_dma_memory_alloc(16, 4);
    ASSERT_EQ(mod, 0x80F00000u);
    EXPECT_FALSE(psx_dma_reads_plain());  // the walk goes through the bus, which knows mod memory
    put(mod, 0x02FFFFFF);  // a packet of two words, the last node
    put(mod + 4, 0x11111111);
    put(mod + 8, 0x22222222);
    put(0x1000, 0x00F00000);  // the head in RAM points into mod memory
    start(2, 0x1000, 0, kFromRam | kSyncList);
    EXPECT_EQ(fakes.gp0, (std::vector<uint32_t>{0x11111111, 0x22222222}));
    EXPECT_EQ(fakes.gp0_src, (std::vector<uint32_t>{0xF00004, 0xF00008}));
    EXPECT_EQ(fakes.nodes.back(), (std::pair<uint32_t, uint32_t>{0xF00000, 2}));
}

// The sibling game's switch drops an opaque 36h packet reaching x >= 280 while nodes 1600-2099 of its
// ordering table are walked.
TEST_F(Dma, SiblingFlapSwitchSkipsFarRightPackets) {
    setenv("PSX_KQ_SIB_FLAP_LAST", "1", 1);
    s_kq_flap_last = -1;  // read again
    uint32_t a = 0x10000;
    auto packet = [&](uint32_t next, int16_t x) {
        put(a, 0x09000000 | next);
        put(a + 4, 0x36000000);
        for (uint32_t i = 1; i < 9; ++i) put(a + 4 + 4 * i, i % 2 ? static_cast<uint16_t>(x) : 0);
        a += 40;
    };
    // 1700 empty nodes, then a far-right packet (skipped), a packet at x = 279 (sent), more empty nodes,
    // then after node 2100 a far-right packet again (sent).
    for (int i = 0; i < 1700; ++i, a += 4) put(a, a + 4);
    packet(a + 40, 280);
    packet(a + 40, 279);
    for (int i = 0; i < 500; ++i, a += 4) put(a, a + 4);
    packet(0xFFFFFF, 300);
    testing::internal::CaptureStdout();
    start(2, 0x10000, 0, kFromRam | kSyncList);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessaly: PSX_KQ_SIB_FLAP_LAST enabled\n");
    EXPECT_EQ(fakes.gp0.size(), 18u);
    EXPECT_EQ(fakes.gp0[1], 279u);
    EXPECT_EQ(fakes.gp0[10], 300u);
    DmaDebugState st{};
    dma_debug_get_state(&st);
    EXPECT_EQ(st.delayed[2].cycles_left, 20u);
}

TEST_F(Dma, GpuBlockAndImmediateTransfers) {
    for (uint32_t i = 0; i < 32; ++i) put(0x8000 + 4 * i, 0x100 + i);
    start(2, 0x8000, (2u << 16) | 16, kFromRam | kSyncBlock);
    ASSERT_EQ(fakes.gp0.size(), 32u);
    EXPECT_EQ(fakes.gp0[31], 0x11Fu);
    EXPECT_EQ(fakes.gp0_src[31], 0x807Cu);
    EXPECT_EQ(dma_read(reg(2, 0)), 0x8080u);
    dma_advance(31);
    EXPECT_TRUE(busy(2));
    dma_advance(1);
    EXPECT_FALSE(busy(2));

    // Immediate mode with a descending address: BS words.
    fakes.gp0.clear();
    start(2, 0x8008, 3, kFromRam | kStepBack);
    EXPECT_EQ(fakes.gp0, (std::vector<uint32_t>{0x102, 0x101, 0x100}));
    EXPECT_EQ(dma_read(reg(2, 0)), 0x7FFCu);
    dma_advance(3);

    // GPUREAD into RAM in block mode; other sync modes to RAM move nothing and complete at once.
    start(2, 0x9000, (1u << 16) | 3, kSyncBlock);
    EXPECT_EQ(get(0x9000), 0xA0000000u);
    EXPECT_EQ(get(0x9008), 0xA0000002u);
    dma_advance(3);
    EXPECT_FALSE(busy(2));
    start(2, 0x9100, 3, 0);
    EXPECT_EQ(get(0x9100), 0u);
    EXPECT_FALSE(busy(2));
}

TEST_F(Dma, SpuAndPioTransfers) {
    for (uint32_t i = 0; i < 256; ++i) put(0xA000 + 4 * i, i);
    start(4, 0xA000, (16u << 16) | 16, kFromRam | kSyncBlock);
    ASSERT_EQ(fakes.spu_in.size(), 256u);
    EXPECT_EQ(fakes.spu_in[255], 255u);
    EXPECT_EQ(dma_cycles_to_irq(kDmaIrqBit), 12288u);
    dma_advance(12287);
    EXPECT_TRUE(busy(4));
    dma_advance(1);
    EXPECT_FALSE(busy(4));
    start(4, 0xB000, 2, 0);
    EXPECT_EQ(get(0xB000), 0x50000000u);
    EXPECT_EQ(get(0xB004), 0x50000001u);
    dma_advance(96);
    EXPECT_FALSE(busy(4));

    put(0xC000, 0x1234);
    start(5, 0xC000, 2, 0);
    EXPECT_EQ(get(0xC000), 0u);
    EXPECT_FALSE(busy(5));
    EXPECT_EQ(dma_read(reg(5, 0)), 0xC008u);
}

TEST_F(Dma, CdromTransferPacedByTheClock) {
    dma_write(kDmaDicrAddr, 0x00880000);
    for (uint32_t i = 0; i < 8; ++i) fakes.sector.push_back(0xCD000000 + i);
    fakes.lba = 1234;
    start(3, 0x10000, 0, 0);  // BS = 0: the drive's sector word count
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    EXPECT_EQ(dma_cycles_to_irq(kDmaIrqBit), 8u);
    dma_advance(3);
    EXPECT_EQ(get(0x10008), 0xCD000002u);
    EXPECT_EQ(get(0x1000C), 0u);
    EXPECT_EQ(fakes.capture_before, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 32}}));
    EXPECT_EQ(dma_cycles_to_irq(kDmaIrqBit), 5u);
    dma_advance(100);
    EXPECT_EQ(get(0x1001C), 0xCD000007u);
    EXPECT_FALSE(busy(3));
    EXPECT_TRUE(flag(3));
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    EXPECT_EQ(fakes.capture_after, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 32}}));
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba;
    uint32_t off, len;
    cd_dma_log_get_entry(0, &lba, &off, &len);
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(off, 0x10000u);
    EXPECT_EQ(len, 32u);
    cd_dma_log_get_entry(1, &lba, &off, &len);
    EXPECT_EQ(lba, -1);
    uint64_t count = 0;
    const DmaCdromHistoryEntry* h = dma_debug_get_cdrom_history(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(h[0].words_moved, 8u);
    EXPECT_EQ(h[0].first_words[7], 0xCD000007u);
    EXPECT_EQ(h[0].completed, 1);

    // From RAM: the start bits clear, nothing moves, no flag.
    dma_write(kDmaDicrAddr, 0x00880000 | (1u << 27));
    start(3, 0x10000, 4, kFromRam);
    EXPECT_FALSE(busy(3));
    EXPECT_FALSE(flag(3));
}

TEST_F(Dma, ClearingStartBitCancelsCdromTransfer) {
    dma_write(kDmaDicrAddr, 0x00880000);
    fakes.sector.assign(16, 0x77777777);
    start(3, 0x20000, 16, 0);
    dma_advance(4);
    i_stat = 0;
    dma_write(reg(3, 2), 0);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    dma_advance(100);
    EXPECT_EQ(get(0x20010), 0u);
    EXPECT_FALSE(flag(3));
    EXPECT_FALSE(i_stat & kDmaIrqBit);
    EXPECT_EQ(dma_cycles_to_irq(kDmaIrqBit), 0xFFFFFFFFu);
    uint64_t count = 0;
    EXPECT_EQ(dma_debug_get_cdrom_history(&count)[0].completed, 0);
    // A delayed GPU completion is cancelled the same way.
    dma_write(kDmaDicrAddr, 0x00FF0000);
    start(2, 0x100, 4, kFromRam);
    dma_write(reg(2, 2), kFromRam);
    dma_advance(100);
    EXPECT_FALSE(flag(2));
}

TEST_F(Dma, MdecChannelsMoveACommandAndItsPixels) {
    dma_write(kDmaDicrAddr, 0x00830000);
    // Scale table with U[0][*] = 2048, then a monochrome decode of one DC-only block (samples 4).
    uint32_t a = 0x30000;
    put(a, 0x60000000);
    for (int i = 0; i < 32; ++i) put(a + 4 + 4 * i, i < 4 ? 0x40004000u : 0u);
    put(a + 132, 0x28000001);  // decode, 8-bit, one word
    put(a + 136, 0xFE000040);
    put(a + 140, 0x28000001);  // a second decode that must wait for the output to be read
    put(a + 144, 0xFE000080);
    start(0, a, (1u << 16) | 37, kFromRam | kSyncBlock);
    dma_advance(10);
    EXPECT_EQ(dma_read(reg(0, 0)), a + 40);
    dma_advance(100);  // stops after the first decode: output pending
    EXPECT_EQ(dma_read(reg(0, 0)), a + 140);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    EXPECT_TRUE(busy(0));

    // 16 words out at 14 cycles a word.
    start(1, 0x40000, (1u << 16) | 16, kSyncBlock);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
    dma_advance(13);
    EXPECT_EQ(get(0x40000), 0u);
    dma_advance(1);
    EXPECT_EQ(get(0x40000), 0x84848484u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
    dma_advance(28 + 5);
    EXPECT_EQ(get(0x40008), 0x84848484u);
    EXPECT_EQ(get(0x4000C), 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 9u);
    dma_advance(1000);
    EXPECT_EQ(get(0x4003C), 0x84848484u);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(flag(1));

    // Channel 0 goes on with the second decode now the output was read.
    dma_advance(2);
    EXPECT_FALSE(busy(0));
    EXPECT_TRUE(flag(0));
    MdecDebugState st{};
    EXPECT_EQ(mdec_debug_get_state(&st)->dma_in_words, 37u);
    EXPECT_EQ(mdec_dma_read_word(), 0x88888888u);
}

TEST_F(Dma, MdecOutCreditOfHundredWords) {
    // 100 words of output from a decode of two blocks (128 bytes = 32 words) is more than there is: the
    // transfer stays open while the MDEC has nothing, and its credit does not grow then.
    mdec_write(kMdecDataPort, 0x60000000);
    for (int i = 0; i < 32; ++i) mdec_write(kMdecDataPort, i < 4 ? 0x40004000u : 0u);
    mdec_write(kMdecDataPort, 0x28000002);
    mdec_write(kMdecDataPort, 0xFE000040);
    mdec_write(kMdecDataPort, 0xFE000040);
    start(1, 0x50000, 100, 0);
    dma_advance(14 * 10);
    EXPECT_EQ(get(0x50024), 0x84848484u);
    EXPECT_EQ(get(0x50028), 0u);
    dma_advance(14 * 40);
    EXPECT_EQ(get(0x5007C), 0x84848484u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_TRUE(busy(1));
    DmaDebugState st{};
    dma_debug_get_state(&st);
    EXPECT_EQ(st.mdec_out.remaining, 68u);
    EXPECT_EQ(st.mdec_out.credit, 14u * 50 - 14u * 32);
    dma_advance(1000);
    dma_debug_get_state(&st);
    EXPECT_EQ(st.mdec_out.credit, 14u * 18);
}

// The guest's view: registers through the memory bus (word and halfword stores), completion through the
// cycle clock's device servicing.
TEST_F(Dma, ThroughTheBusAndTheClock) {
    psx_write_half(0x1F8010F6, 0x0084);  // DICR high half: master + channel 2 enable
    EXPECT_EQ(dma_get_dicr(), 0x00840000u);
    psx_write_word(0x1F8010A0, 0x80002000);
    psx_write_word(0x1F8010A4, 0x00010008);
    psx_write_word(0x1F8010A8, 0x01000201);
    EXPECT_EQ(fakes.gp0.size(), 8u);
    EXPECT_EQ(psx_read_word(0x1F8010A8) & kChcrStart, kChcrStart);
    EXPECT_EQ(psx_read_half(0x1F8010A6), 0x0001u);
    psx_clock_advance(0x5000);
    psx_devices_service_to_now();
    EXPECT_EQ(psx_read_word(0x1F8010A8), 0x00000201u);
    EXPECT_EQ(psx_read_word(0x1F8010F4), 0x84840000u);
    EXPECT_TRUE(i_stat & kDmaIrqBit);
    // A byte store into CHCR's top lane starts the channel again.
    psx_write_byte(0x1F8010AB, 0x01);
    EXPECT_EQ(fakes.gp0.size(), 16u);
}

// With the real GPU behind channel 2: a display list that uploads two pixels reaches VRAM.
TEST_F(Dma, DisplayListReachesTheRealGpu) {
    dma_set_device_ports(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
    put(0x1000, 0x00002000);  // an empty node, then the upload packet as the last node
    put(0x2000, 0x04FFFFFF);
    put(0x2004, 0xA0000000);  // CPU-to-VRAM copy
    put(0x2008, 0x00050010);  // to (16, 5)
    put(0x200C, 0x00010002);  // 2 x 1 pixels
    put(0x2010, 0x7FFF001F);
    start(2, 0x1000, 0, kFromRam | kSyncList);
    EXPECT_EQ(gpu_vram_peek(16, 5), 0x001Fu);
    EXPECT_EQ(gpu_vram_peek(17, 5), 0x7FFFu);
    EXPECT_EQ(gpu_get_gp0_count(), 4u);
}

TEST_F(Dma, InsaneLengthIsFatal) {
    EXPECT_EXIT(start(2, 0x1000, (9u << 16) | 0xFFFF, kFromRam | kSyncBlock), ::testing::ExitedWithCode(1),
                "tessaly runtime: FATAL: DMA ch2 insane transfer length 0x8FFF7 words \\(MADR=0x00001000 "
                "BCR=0x0009FFFF CHCR=0x01000201\\)");
}

TEST_F(Dma, SnapshotSectionRoundTrip) {
    dma_write(kDmaDpcrAddr, 0x0FEDCBA9);
    dma_write(kDmaDicrAddr, 0x00C4807F);
    fakes.sector.assign(16, 1);
    start(3, 0x20000, 16, 0);
    dma_advance(5);
    start(2, 0x100, 7, kFromRam);
    ASSERT_EQ(dma_snapshot_bytes(), 209u);
    std::vector<uint8_t> s(209, 0xEE);
    dma_snapshot_write(s.data());
    EXPECT_EQ(s[84], 0xA9);  // DPCR
    EXPECT_EQ(s[128], 1);    // CD-ROM record active
    EXPECT_EQ(s[146 + 2 * 9], 1);  // channel 2 delayed completion pending

    dma_init();
    EXPECT_EQ(dma_snapshot_read(s.data(), 208), 0);
    std::vector<uint8_t> longer = s;
    longer.push_back(0);
    EXPECT_EQ(dma_snapshot_read(longer.data(), 210), 0);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    ASSERT_EQ(dma_snapshot_read(s.data(), 209), 1);
    std::vector<uint8_t> again(209);
    dma_snapshot_write(again.data());
    EXPECT_EQ(again, s);
    EXPECT_EQ(dma_get_dicr(), 0x80C4807Fu);
    dma_advance(7);
    EXPECT_TRUE(flag(2));
    dma_advance(100);
    EXPECT_EQ(get(0x2003C), 1u);
}

// Records no channel can reach are refused and leave the live state alone.
TEST_F(Dma, SnapshotSectionWithImpossibleRecordsIsRefused) {
    fakes.sector.assign(16, 1);
    start(3, 0x20000, 16, 0);
    std::vector<uint8_t> s(209);
    dma_snapshot_write(s.data());
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // MDEC-in record at 92, CD-ROM record at 128 (active, started, total, remaining, credit, start);
    // delayed completions from 146, nine bytes each.
    struct Bad {
        size_t at;
        uint32_t value;
        int bytes;
        const char* what;
    } cases[] = {
        {92, 2, 1, "active flag 2"},
        {93, 1, 1, "inactive record marked started"},
        {106, 40, 4, "credit in an inactive record"},
        {130, 0x65656565, 4, "total beyond the longest transfer"},
        {134, 17, 4, "remaining above total"},
        {142, 0x20001, 4, "unaligned start"},
        {146, 3, 1, "delayed completion flag 3"},
        {151, 9, 4, "cycles left without a pending completion"},
    };
    for (const Bad& b : cases) {
        std::vector<uint8_t> bad = s;
        if (b.bytes == 1) bad[b.at] = uint8_t(b.value);
        else put32(bad, b.at, b.value);
        EXPECT_EQ(dma_snapshot_read(bad.data(), 209), 0) << b.what;
        std::vector<uint8_t> now(209);
        dma_snapshot_write(now.data());
        EXPECT_EQ(now, s) << b.what;
    }
    EXPECT_EQ(dma_snapshot_read(s.data(), 209), 1);
}

}  // namespace
