#include "cdrom/cdrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "devices/spu.h"

using tessaly_test::TempDir;

namespace {

constexpr uint32_t kStatus = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kFlags = 0x1F801803;

uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// A raw 2,352-byte Mode 2 frame for the LBA with the given subheader; user data bytes are (lba + i) & 0xFF.
std::vector<uint8_t> mode2_frame(int lba, uint8_t file = 0, uint8_t channel = 0, uint8_t submode = 0x08,
                                 uint8_t coding = 0) {
    std::vector<uint8_t> f(2352, 0);
    f[0] = 0x00;
    for (int i = 1; i <= 10; ++i) f[i] = 0xFF;
    const int abs = lba + 150;
    f[12] = bcd(abs / 4500);
    f[13] = bcd((abs / 75) % 60);
    f[14] = bcd(abs % 75);
    f[15] = 2;
    for (int k = 0; k < 2; ++k) {
        f[16 + 4 * k] = file;
        f[17 + 4 * k] = channel;
        f[18 + 4 * k] = submode;
        f[19 + 4 * k] = coding;
    }
    for (int i = 0; i < 2048; ++i) f[24 + i] = static_cast<uint8_t>(lba + i);
    return f;
}

// Builds a disc: `data` Mode 2 sectors in track 1, then an audio track of `audio` sectors (2-sector pregap).
std::string make_disc(const TempDir& dir, int data, int audio, const std::vector<std::vector<uint8_t>>& extra = {}) {
    std::vector<uint8_t> bin;
    for (int lba = 0; lba < data; ++lba) {
        auto f = lba < static_cast<int>(extra.size()) && !extra[lba].empty() ? extra[lba] : mode2_frame(lba);
        bin.insert(bin.end(), f.begin(), f.end());
    }
    for (int i = 0; i < audio; ++i) {
        for (int s = 0; s < 588; ++s) {
            const int16_t l = static_cast<int16_t>(1000 + i), r = static_cast<int16_t>(-1000 - i);
            bin.push_back(static_cast<uint8_t>(l));
            bin.push_back(static_cast<uint8_t>(l >> 8));
            bin.push_back(static_cast<uint8_t>(r));
            bin.push_back(static_cast<uint8_t>(r >> 8));
        }
    }
    tessaly_test::write_file(dir / "disc.bin", bin);
    std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (audio) {
        auto msf = [](int lba) {
            char b[16];
            std::snprintf(b, sizeof b, "%02d:%02d:%02d", lba / 4500, (lba / 75) % 60, lba % 75);
            return std::string(b);
        };
        cue += "  TRACK 02 AUDIO\n    INDEX 00 " + msf(data) + "\n    INDEX 01 " + msf(data + 2) + "\n";
    }
    tessaly_test::write_text(dir / "disc.cue", cue);
    return (dir / "disc.cue").string();
}

class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        i_stat = 0;
        i_mask = 0;
        spu_init();
    }

    void mount(const std::string& path) {
        cdrom_init(path.c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    // Steps the drive like the core's service pass: never past its next event.
    void run(uint64_t cycles) {
        while (cycles) {
            uint32_t bound = cdrom_cycles_to_irq(0xFF);
            uint32_t step = static_cast<uint32_t>(std::min<uint64_t>({cycles, bound ? bound : 1, 0x4000}));
            psx_cycle_count += step;
            cdrom_advance(step);
            cycles -= step;
        }
    }

    // Runs until the drive passes an interrupt to line 2; returns the cycle (or 0 after the limit).
    uint64_t run_to_irq(uint64_t limit = 100000000) {
        const uint64_t end = psx_cycle_count + limit;
        while (psx_cycle_count < end) {
            if (i_stat & 4) {
                i_stat &= ~4u;
                return psx_cycle_count;
            }
            const uint32_t bound = cdrom_cycles_to_irq(0xFF);
            const uint32_t step =
                static_cast<uint32_t>(std::min<uint64_t>({bound ? bound : 1, 0x4000, end - psx_cycle_count}));
            psx_cycle_count += step;
            cdrom_advance(step);
        }
        if (i_stat & 4) {
            i_stat &= ~4u;
            return psx_cycle_count;
        }
        return 0;
    }

    void command(uint8_t cmd, std::vector<uint8_t> params = {}) {
        cdrom_write(kStatus, 0);
        for (uint8_t p : params) cdrom_write(kParam, p);
        cdrom_write(kCmd, cmd);
    }

    uint8_t flag() {
        cdrom_write(kStatus, 1);
        uint8_t f = cdrom_read(kFlags) & 7;
        cdrom_write(kStatus, 0);
        return f;
    }

    std::vector<uint8_t> response() {
        std::vector<uint8_t> out;
        while (cdrom_read(kStatus) & 0x20) out.push_back(cdrom_read(kCmd));
        return out;
    }

    void ack(uint8_t v = 0x1F) {
        cdrom_write(kStatus, 1);
        cdrom_write(kFlags, v);
        cdrom_write(kStatus, 0);
    }

    // Command, its first response and acknowledge.
    std::vector<uint8_t> exchange(uint8_t cmd, std::vector<uint8_t> params = {}) {
        command(cmd, params);
        EXPECT_NE(run_to_irq(), 0u);
        auto r = response();
        ack();
        return r;
    }

    TempDir dir;
};

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST_F(Drive, StatusPortFollowsTheParameterFifo) {
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_read(kStatus), 0x18);
    cdrom_write(kParam, 1);
    EXPECT_EQ(cdrom_read(kStatus), 0x10);
    for (int i = 1; i < 16; ++i) cdrom_write(kParam, 1);
    EXPECT_EQ(cdrom_read(kStatus), 0x00);
    cdrom_write(kParam, 1);  // a seventeenth byte is dropped
    EXPECT_EQ(cdrom_read(kStatus), 0x00);
}

TEST_F(Drive, CommandRepliesWithADisc) {
    mount(make_disc(dir, 300, 150));
    struct Case {
        uint8_t cmd;
        Bytes params;
        Bytes reply;
    };
    const Case cases[] = {
        {0x01, {}, {0x02}},
        {0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}},
        {0x19, {0x99}, {0x02}},
        {0x13, {}, {0x02, 0x01, 0x02}},
        // Lead-out: the image holds 450 sectors, + 150 = 600 = 00:08; track 2 starts at LBA 302 (00:06).
        {0x14, {0xAA}, {0x02, 0x00, 0x08}},
        {0x14, {0x00}, {0x02, 0x00, 0x08}},
        {0x14, {0x01}, {0x02, 0x00, 0x02}},
        {0x14, {0x02}, {0x02, 0x00, 0x06}},
        {0x0E, {0x80}, {0x02}},
        {0x0F, {}, {0x02, 0x80, 0x00, 0x00, 0x00}},
        {0x0D, {0x01, 0x02}, {0x02}},
        {0x0F, {}, {0x02, 0x80, 0x00, 0x01, 0x02}},
        {0x02, {0x00, 0x02, 0x10}, {0x02}},
        {0x11, {}, {0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10}},  // the Setloc target, LBA 10
        {0x07, {}, {0x03, 0x20}},  // motor already on: error
        {0x00, {}, {0x03}},
        {0x1F, {}, {0x03}},
    };
    for (const Case& c : cases) {
        command(c.cmd, c.params);
        ASSERT_NE(run_to_irq(), 0u) << std::hex << int(c.cmd);
        EXPECT_EQ(response(), c.reply) << "command 0x" << std::hex << int(c.cmd);
        ack();
    }
}

TEST_F(Drive, RepliesWithoutADisc) {
    cdrom_init(nullptr);
    EXPECT_EQ(exchange(0x01), (Bytes{0x10}));
    EXPECT_EQ(exchange(0x06), (Bytes{0x11}));
    EXPECT_EQ(exchange(0x15), (Bytes{0x15}));
    EXPECT_EQ(exchange(0x14, {0x01}), (Bytes{0x11, 0x80}));
    EXPECT_EQ(exchange(0x13), (Bytes{0x10, 0x01, 0x01}));
    EXPECT_EQ(exchange(0x1A), (Bytes{0x10}));
    ASSERT_NE(run_to_irq(), 0u);
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x18, 0x80}));
}

TEST_F(Drive, ResponsesArePresentedFiveThousandCyclesLater) {
    mount(make_disc(dir, 100, 0));
    command(0x0A);  // Init: INT3 now, INT2 after 131,072 cycles
    EXPECT_EQ(run_to_irq(), 5000u);
    EXPECT_EQ(flag(), 3);
    const uint64_t acked = psx_cycle_count;
    ack();
    const uint64_t second = run_to_irq();
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(second, std::max<uint64_t>(131072, acked) + 5000);
}

TEST_F(Drive, AcknowledgingLetsADueSecondResponseAppearAtOnce) {
    mount(make_disc(dir, 100, 0));
    command(0x1A);  // GetID: second response after 33,868
    run_to_irq();
    run(40000);  // past the due time while INT3 is unacknowledged
    EXPECT_EQ(flag(), 3);
    ack(0x01);  // only some bits: INT3 = 0b011 keeps bit 1
    EXPECT_EQ(flag(), 2 & 3);
    ack(0x07);
    EXPECT_EQ(flag(), 2) << "the due GetID response appears within the acknowledging write";
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

TEST_F(Drive, CommandsQueueWhileAnInterruptIsUnacknowledged) {
    mount(make_disc(dir, 100, 0));
    command(0x01);
    command(0x19, {0x20});  // queued
    EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0x80);
    command(0x0F);  // replaces the queued Test
    run_to_irq();
    response();
    ack();
    EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0);
    run_to_irq();
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00})) << "the second queued command ran";
    ack();
    EXPECT_EQ(run_to_irq(1000000), 0u) << "nothing else was queued";
}

TEST_F(Drive, ANewCommandCancelsAPendingSecondResponse) {
    mount(make_disc(dir, 100, 0));
    exchange(0x0A);          // Init, INT2 owed after 131,072
    exchange(0x01);          // Getstat before it is due
    EXPECT_EQ(run_to_irq(2000000), 0u) << "no INT2 follows";
}

TEST_F(Drive, MaskedInterruptIsPresentedOnceEnabled) {
    mount(make_disc(dir, 100, 0));
    cdrom_write(kStatus, 1);
    cdrom_write(kParam, 0x00);  // irq_enable = 0
    cdrom_write(kStatus, 0);
    command(0x01);
    EXPECT_EQ(run_to_irq(100000), 0u);
    cdrom_write(kStatus, 1);
    cdrom_write(kParam, 0x1F);
    cdrom_write(kStatus, 0);
    EXPECT_NE(run_to_irq(100000), 0u);
}

TEST_F(Drive, SectorTimingAtEachSpeed) {
    mount(make_disc(dir, 400, 0));
    struct Case {
        uint8_t mode;
        int divisor;
        int rate;
        uint32_t first;
        uint32_t period;
    };
    // An accelerated read also waits while the guest has not acknowledged the last interrupt: the 5,000
    // cycles until each response is presented (and acknowledged at once here) add to its pace.
    const Case cases[] = {
        {0x00, 1, 32, 903168, 451584},
        {0x80, 1, 32, 451584, 225792},
        {0x80, 4, 32, 112896 + 5000, 56448 + 5000},
        {0xC0, 4, 32, 451584, 225792},  // XA mode runs at the real rate
        {0x00, 0, 32, 17640 + 5000, 17640 + 5000},
        {0x00, 0, 4096, 500 + 5000, 500 + 5000},
    };
    for (const Case& c : cases) {
        cdrom_init(nullptr);
        psx_cycle_count = 1000000;
        i_stat = 0;
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        exchange(0x0E, {c.mode});
        exchange(0x02, {0x00, 0x02, 0x00});
        command(0x06);
        const uint64_t issued = psx_cycle_count;
        run_to_irq();
        EXPECT_EQ(response(), (Bytes{0x22}));
        ack();
        const uint64_t first = run_to_irq();
        EXPECT_EQ(first - issued, c.first + 5000) << "mode " << int(c.mode) << " divisor " << c.divisor;
        EXPECT_EQ(flag(), 1);
        response();
        ack();
        const uint64_t second = run_to_irq();
        EXPECT_EQ(second - first, c.period) << "mode " << int(c.mode) << " divisor " << c.divisor;
        ack();
        exchange(0x09);  // pause
        ack();
    }
}

TEST_F(Drive, SectorsReachDmaInBothSizes) {
    mount(make_disc(dir, 100, 0));
    for (uint8_t mode : {uint8_t{0x00}, uint8_t{0x20}}) {
        exchange(0x0E, {mode});
        exchange(0x02, {0x00, 0x02, 0x05});  // LBA 5
        exchange(0x06);
        run_to_irq();
        ack();
        cdrom_write(kFlags, 0x80);  // request data
        const int words = cdrom_dma_sector_word_count();
        EXPECT_EQ(words, mode ? 585 : 512);
        EXPECT_EQ(cdrom_dma_ready(), 1);
        std::vector<uint8_t> got;
        for (int i = 0; i < words; ++i) {
            uint32_t w = cdrom_dma_read();
            for (int b = 0; b < 4; ++b) got.push_back(static_cast<uint8_t>(w >> (8 * b)));
        }
        const auto frame = mode2_frame(5);
        if (mode) EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2340, frame.begin() + 12));
        else EXPECT_TRUE(std::equal(got.begin(), got.end(), frame.begin() + 24));
        EXPECT_EQ(cdrom_dma_read(), 0u) << "an exhausted slot gives nothing";
        cdrom_write(kFlags, 0x00);
        exchange(0x09);
        run_to_irq();
        ack();
    }
}

TEST_F(Drive, WholeSectorModeOnACookedImageSynthesisesTheHeader) {
    std::vector<uint8_t> iso(20 * 2048);
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = static_cast<uint8_t>(i / 2048 + 7);
    tessaly_test::write_file(dir / "game.iso", iso);
    mount((dir / "game.iso").string());
    exchange(0x0E, {0x20});
    exchange(0x02, {0x00, 0x02, 0x03});
    exchange(0x06);
    run_to_irq();
    ack();
    cdrom_write(kFlags, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515);
    uint32_t w0 = cdrom_dma_read();
    EXPECT_EQ(w0 & 0xFFFFFF, 0x030200u) << "BCD 00:02:03";
    EXPECT_EQ((w0 >> 24) & 0xFF, 2u);
    cdrom_dma_read();
    cdrom_dma_read();
    EXPECT_EQ(cdrom_dma_read() & 0xFF, 10u) << "user data of LBA 3 follows the 12-byte head";
}

TEST_F(Drive, PauseDelayDependsOnPositionAndSpeed) {
    mount(make_disc(dir, 100, 0));
    for (uint8_t mode : {uint8_t{0x00}, uint8_t{0x80}}) {
        exchange(0x0E, {mode});
        exchange(0x02, {0x00, 0x02, 0x00});
        command(0x06);
        run(1000);  // reading, no sector yet: next read position LBA 0
        run_to_irq();
        ack();
        command(0x09);
        const uint64_t issued = psx_cycle_count;
        run_to_irq();
        ack();
        const uint64_t done = run_to_irq();
        EXPECT_EQ(done - issued, (mode ? 1124584u : 2249168u) + 5000u) << "mode " << int(mode);
        ack();
    }
}

TEST_F(Drive, XaSectorsDecodeIntoTheSpu) {
    struct Case {
        uint8_t coding;
        uint32_t frames;
    };
    const Case cases[] = {{0x01, 2352}, {0x05, 4704}, {0x00, 4704}, {0x04, 9408}};
    std::vector<std::vector<uint8_t>> extra(20);
    for (int i = 0; i < 4; ++i) {
        auto f = mode2_frame(10 + i, 1, 0, 0x64, cases[i].coding);
        for (int g = 0; g < 18; ++g)
            for (int b = 0; b < 128; ++b) f[24 + g * 128 + b] = static_cast<uint8_t>(b < 16 ? 0x00 : 0x11 * (b & 7));
        extra[10 + i] = f;
    }
    mount(make_disc(dir, 20, 0, extra));
    exchange(0x0E, {0xC0});
    exchange(0x02, {0x00, 0x02, 0x0A});
    exchange(0x06);
    SpuDebugInfo info;
    uint64_t pushed = 0;
    run(225792);  // the first sector comes after two sector periods
    for (const Case& c : cases) {
        run(225792);
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_pushed - pushed, c.frames) << "coding " << int(c.coding);
        pushed = info.cd_pushed;
        if (flag()) ack();
    }
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "XA playback is not a load";
}

TEST_F(Drive, CddaPlayReportsAndAutoPauses) {
    mount(make_disc(dir, 30, 40));
    exchange(0x0E, {0x06});  // report + auto-pause
    command(0x03, {0x02});
    run_to_irq();
    EXPECT_EQ(response(), (Bytes{0x82}));
    ack();
    int reports = 0, relative = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        if (!run_to_irq(20000000)) break;
        uint8_t f = flag();
        auto r = response();
        if (f == 1) {
            ++reports;
            ASSERT_EQ(r.size(), 8u);
            EXPECT_EQ(r[1], 0x02);
            if (r[4] & 0x80) ++relative;
        } else if (f == 4) {
            ended = true;
        }
        ack();
    }
    EXPECT_TRUE(ended) << "auto-pause ends play with INT4";
    EXPECT_GE(reports, 3);
    EXPECT_GE(relative, 1);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_pushed, 38u * 588u) << "track 2 plays from its index 01 (LBA 32) to the end of the image";
}

TEST_F(Drive, SnapshotRoundTripsAndRebasesDeadlines) {
    mount(make_disc(dir, 100, 0));
    EXPECT_EQ(cdrom_snapshot_bytes(), static_cast<int>(kCdSnapshotBytes));
    exchange(0x0A);  // Init: INT2 owed
    CdDebugSnapshot before;
    cdrom_debug_snapshot(&before);
    std::vector<uint8_t> snap(kCdSnapshotBytes);
    cdrom_snapshot_write(snap.data());
    EXPECT_EQ(snap[4765], 0x01) << "timing extension marker";
    for (size_t len : {size_t{4930}, size_t{4932}, size_t{kCdSnapshotBytes - 1}, size_t{kCdSnapshotBytes + 1}, size_t{0}})
        EXPECT_EQ(cdrom_snapshot_read(snap.data(), len), 0);

    psx_cycle_count += 10000000;  // another machine's now
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
    CdDebugSnapshot after;
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(after.cycles_to_pending, before.cycles_to_pending);
    std::vector<uint8_t> again(kCdSnapshotBytes);
    cdrom_snapshot_write(again.data());
    EXPECT_EQ(again, snap);
    const uint64_t restored_at = psx_cycle_count;
    EXPECT_EQ(run_to_irq() - restored_at, before.cycles_to_pending + 5000u);
}

TEST_F(Drive, SnapshotWithBadCountsIsRefused) {
    mount(make_disc(dir, 100, 0));
    std::vector<uint8_t> snap(kCdSnapshotBytes);
    cdrom_snapshot_write(snap.data());
    constexpr size_t kRing = kCdSnapshotBytesCurrentSlot, kSlot0 = kRing + 12, kSlot7 = kSlot0 + 7 * 2348;
    struct Bad {
        size_t offset;
        int32_t value;
    };
    for (Bad b : {Bad{37, 17}, Bad{61, 99}, Bad{2413, 2341}, Bad{2405, 3000}, Bad{4887, 0}, Bad{4921, -1},
                  Bad{4807, 0x06000000} /* a read minute whose sector number overflows */,
                  Bad{4821, INT32_MIN} /* a read delay no countdown leaves */,
                  // Positions no drive reaches, whose position reports overflowed (found by the fuzz target):
                  Bad{4757, INT32_MAX} /* last sector */, Bad{4757, -151}, Bad{4795, INT32_MIN} /* Setloc */,
                  Bad{4836, INT32_MAX} /* CD-DA */, Bad{4836, -1},
                  // The ring: positions outside its eight slots, a slot longer than a sector, a read past its end.
                  Bad{kRing, 8} /* read */, Bad{kRing + 4, -1} /* written */, Bad{kRing + 8, 8} /* deferred INT1 */,
                  Bad{kSlot0, 2341}, Bad{kSlot7, -1}, Bad{kSlot7 + 4, 1} /* pos past an empty slot */}) {
        auto bad = snap;
        std::memcpy(bad.data() + b.offset, &b.value, 4);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), bad.size()), 0) << "offset " << b.offset;
    }
    // The same fields at the edges a drive reaches are taken.
    const int32_t furthest = ((INT32_MAX - 4500) / 4500 * 60 + 59) * 75 + 74 - 150;
    for (Bad b : {Bad{4757, -150}, Bad{4757, furthest}, Bad{4795, -1}, Bad{4795, 4500}, Bad{4836, 0},
                  Bad{4836, furthest}}) {
        auto edge = snap;
        std::memcpy(edge.data() + b.offset, &b.value, 4);
        EXPECT_EQ(cdrom_snapshot_read(edge.data(), edge.size()), 1) << "offset " << b.offset;
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
    }
    EXPECT_EQ(cdrom_get_instant_rate(), 32) << "a refused section changes nothing";
}

TEST_F(Drive, SnapshotMidReadGivesTheSameInterrupts) {
    mount(make_disc(dir, 200, 0));
    cdrom_set_speed(0);
    cdrom_set_instant_rate(32);
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    run_to_irq();  // first sector; leave it unacknowledged: the next is deferred
    run(20000);
    std::vector<uint8_t> snap(kCdSnapshotBytes);
    cdrom_snapshot_write(snap.data());
    const uint64_t t0 = psx_cycle_count;
    std::vector<uint64_t> reference;
    ack();
    for (int i = 0; i < 5; ++i) {
        reference.push_back(run_to_irq() - t0);
        ack();
    }
    psx_cycle_count = t0;
    i_stat = 0;
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
    ack();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run_to_irq() - t0, reference[i]) << "interrupt " << i;
        ack();
    }
}

TEST_F(Drive, PostLoadBoostCapsTheReadDelay) {
    mount(make_disc(dir, 100, 0));
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    run_to_irq();
    ack();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t t = psx_cycle_count;
    EXPECT_LE(run_to_irq() - t, 4096u + 5000u);
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

TEST_F(Drive, WarmRouteMatchingAndPace) {
    mount(make_disc(dir, 400, 0));
    const int route[] = {20, 30, 40};
    cdrom_register_warm_route(10, route, 3, 2000);
    auto setloc = [&](int lba) {
        const int abs = lba + 150;
        exchange(0x02, {bcd(abs / 4500), bcd((abs / 75) % 60), bcd(abs % 75)});
    };
    setloc(10);
    setloc(20);
    setloc(20);
    setloc(30);
    char json[512];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":1"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"next_entry\":2"), std::string::npos) << json;
    exchange(0x06);
    const uint64_t first = run_to_irq();
    ack();
    const uint64_t second = run_to_irq();
    // Rate 2,000 gives the 500-cycle floor; the route also waits until the guest took the sector (its
    // INT1 is presented 5,000 cycles after it is raised and acknowledged at once here).
    EXPECT_EQ(second - first, 500u + 5000u);
    ack();
    setloc(99);
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"mismatches\":1"), std::string::npos) << json;
}

TEST_F(Drive, DiagnosticsRingsAndLastSectorCopy) {
    mount(make_disc(dir, 100, 0));
    // The register trace records only while the debug server listens, the one reader of it.
    const uint64_t unread = cdrom_debug_get_trace(nullptr);
    for (int i = 0; i < 1000; ++i) cdrom_read(kStatus);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), unread);
    host_arm(kHostArmedDebugRings, true);
    for (int i = 0; i < 70000; ++i) cdrom_read(kStatus);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), unread + 70000u);
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    run_to_irq();
    uint8_t buf[100];
    CdLastSectorInfo info;
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, buf, &info), 48u);
    EXPECT_EQ(info.last_sector_lba, 0);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(2000));
    char json[2048];
    int n = cdrom_timing_stats_json(json, sizeof json);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(json).rfind("\"records\":", 0), 0u);
    host_arm(kHostArmedDebugRings, false);
}

TEST_F(Drive, SeekTimesAndGetlocL) {
    mount(make_disc(dir, 200, 0));
    // A far Setloc (more than 16 sectors from the seek position) takes the long seek.
    // A near seek is due before its INT3 is acknowledged: INT2 comes with the acknowledge and is presented
    // 5,000 cycles later.
    struct Case {
        uint8_t target;
        uint8_t first_stat;
        uint64_t cycles;
    };
    for (Case c : {Case{0x50, 0x42, 1806336 + 5000}, Case{0x55, 0x62, 5000 + 5000}}) {
        exchange(0x02, {0x00, 0x03, c.target});
        command(0x15);
        const uint64_t issued = psx_cycle_count;
        run_to_irq();
        EXPECT_EQ(response(), (Bytes{c.first_stat}));
        ack();
        const uint64_t done = run_to_irq();
        EXPECT_EQ(done - issued, c.cycles) << "target " << int(c.target);
        EXPECT_EQ(response(), (Bytes{0x22}));
        ack();
    }
    // GetlocL after reading LBA 5: its header and subheader.
    exchange(0x02, {0x00, 0x02, 0x05});
    exchange(0x06);
    run_to_irq();
    ack();
    exchange(0x09);
    run_to_irq();
    ack();
    EXPECT_EQ(exchange(0x10), (Bytes{0x00, 0x02, 0x05, 0x02, 0x00, 0x00, 0x08, 0x00}));
}

TEST_F(Drive, VolumeMatrixAppliesToCdAudio) {
    mount(make_disc(dir, 10, 20));
    struct Case {
        uint8_t ll, lr, rl, rr;
        int16_t left, right;  // first frame of track 2's index 01 (1002, -1002 on the disc)
    };
    for (Case c : {Case{0x80, 0, 0, 0x80, 1002, -1002}, Case{0x40, 0, 0, 0x40, 501, -501},
                   Case{0, 0x80, 0x80, 0, -1002, 1002}}) {
        spu_init();
        cdrom_write(kStatus, 2);
        cdrom_write(kParam, c.ll);
        cdrom_write(kFlags, c.lr);
        cdrom_write(kStatus, 3);
        cdrom_write(kCmd, c.rr);
        cdrom_write(kParam, c.rl);
        cdrom_write(kFlags, 0x20);  // apply
        cdrom_write(kStatus, 0);
        exchange(0x03, {0x02});
        run(451584);
        std::vector<int16_t> out(2);
        spu_write(0x1F801DAA, 0x8001);
        spu_write(0x1F801DB0, 0x7FFF);
        spu_write(0x1F801DB2, 0x7FFF);
        spu_write(0x1F801D80, 0x3FFF);
        spu_write(0x1F801D82, 0x3FFF);
        spu_render(out.data(), 1);
        // SPU: x * 0x7FFF >> 15, then * 0x7FFE >> 15.
        auto through = [](int32_t x) { return static_cast<int16_t>((((x * 0x7FFF) >> 15) * 0x7FFE) >> 15); };
        EXPECT_EQ(out[0], through(c.left));
        EXPECT_EQ(out[1], through(c.right));
        exchange(0x09);
        run_to_irq();
        ack();
    }
}

namespace {

class DriveReads : public Drive {
protected:
    // Reads `sectors` sectors from LBA `from` in `mode`, acknowledging each, and pauses.
    void read_sectors(uint8_t mode, int from, int sectors) {
        exchange(0x0E, {mode});
        exchange(0x02, {0x00, bcd(2 + from / 75), bcd(from % 75)});
        exchange(0x06);
        for (int i = 0; i < sectors; ++i) {
            ASSERT_NE(run_to_irq(), 0u);
            ack();
        }
        exchange(0x09);
        run_to_irq();
        ack();
    }

    std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> s(static_cast<size_t>(cdrom_snapshot_bytes()));
        cdrom_snapshot_write(s.data());
        return s;
    }
};

}  // namespace

// A machine started again in the same process starts with a drive like the first one's: nothing of the
// machine before (FIFO bytes past their count, sectors, the volumes, the speed settings) reaches it.
TEST_F(DriveReads, ADriveStartedAgainKeepsNothingOfTheOneBefore) {
    const std::string disc = make_disc(dir, 100, 0);
    mount(disc);
    const std::vector<uint8_t> fresh = snapshot();
    cdrom_set_speed(0);
    cdrom_set_game_speed(4);
    cdrom_set_instant_rate(100);
    read_sectors(0x20, 0, 3);
    command(0x19, {0x20, 0x05, 0x07});  // parameters left behind by a test command
    run_to_irq();
    ack();
    cdrom_write(kStatus, 2);
    cdrom_write(kParam, 0x40);  // a volume
    cdrom_write(kStatus, 0);
    cdrom_write(kParam, 0x11);  // a parameter without its command
    ASSERT_NE(snapshot(), fresh);
    mount(disc);
    EXPECT_EQ(snapshot(), fresh);
    EXPECT_EQ(cdrom_get_instant_rate(), 32);
}

// The snapshot holds the bytes of the slot the guest reads, not what earlier, longer sectors left past its
// end: a drive loaded from it reads on into the same snapshots as the drive that never stopped.
TEST_F(DriveReads, ADriveLoadedMidReadContinuesIntoTheSameSnapshots) {
    mount(make_disc(dir, 100, 0));
    cdrom_set_speed(0);
    read_sectors(0x20, 0, 10);  // every slot holds a whole sector
    read_sectors(0x00, 20, 2);
    const std::vector<uint8_t> taken = snapshot();
    read_sectors(0x00, 30, 3);
    const std::vector<uint8_t> uninterrupted = snapshot();
    read_sectors(0x20, 50, 5);  // the loading drive's slots hold other sectors
    ASSERT_EQ(cdrom_snapshot_read(taken.data(), taken.size()), 1);
    read_sectors(0x00, 30, 3);
    EXPECT_EQ(snapshot(), uninterrupted);
}

// Sectors that arrived while the guest held its INT1 unacknowledged lie unread in the ring, one of them owed a
// deferred INT1: the snapshot holds every slot and both ring positions, so a drive loaded from it goes on into
// the same snapshots as the drive that never stopped. The older form, the first 4,931 bytes, still loads: the
// slot the guest reads becomes the only slot.
TEST_F(DriveReads, AStateWithUnreadSectorsHoldsTheWholeRing) {
    mount(make_disc(dir, 100, 0));
    cdrom_set_speed(0);
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    ASSERT_NE(run_to_irq(), 0u);   // the first sector's INT1, left unacknowledged
    run(2 * (451584 + 17640) + 100000);  // the next two wait a sector period each, then come with INT1 deferred
    CdDebugSnapshot held;
    cdrom_debug_snapshot(&held);
    ASSERT_EQ(held.int1_pended, 2u);
    const std::vector<uint8_t> taken = snapshot();
    auto go_on = [&] {
        cdrom_write(kStatus, 0);
        cdrom_write(kFlags, 0x80);  // the guest takes bytes of the current slot
        for (int i = 0; i < 100; ++i) (void)cdrom_read(kParam);
        for (int i = 0; i < 3; ++i) {
            ack();
            ASSERT_NE(run_to_irq(), 0u);
        }
        ack();
    };
    go_on();
    const std::vector<uint8_t> uninterrupted = snapshot();
    read_sectors(0x20, 50, 5);  // the loading drive's slots hold other sectors
    ASSERT_EQ(cdrom_snapshot_read(taken.data(), taken.size()), 1);
    go_on();
    EXPECT_EQ(snapshot(), uninterrupted);

    ASSERT_EQ(cdrom_snapshot_read(taken.data(), kCdSnapshotBytesCurrentSlot), 1);
    const std::vector<uint8_t> older = snapshot();
    EXPECT_TRUE(std::equal(older.begin() + 65, older.begin() + 2417, taken.begin() + 65)) << "the current slot";
    const size_t ring = kCdSnapshotBytesCurrentSlot;
    for (size_t at = ring; at < ring + 12; ++at) EXPECT_EQ(older[at], 0) << "ring positions at slot 0, offset " << at;
    EXPECT_TRUE(std::all_of(older.begin() + ring + 12 + 2348, older.end(), [](uint8_t b) { return b == 0; }))
        << "slots 1 to 7 empty";
}
