// The SIO snapshot section: layout, round trip, the older layout without rumble, and refused sections.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_test_driver.h"

using namespace sio_test;
using Section = std::vector<uint8_t>;

namespace {

// The 0xEE fill makes a byte the writer skipped stand out in the offset checks. Those bytes would
// otherwise read as plausible zeros.
Section write_section() {
    Section s(kSioSnapshotBytes, 0xEE);
    EXPECT_EQ(sio_snapshot_write(s.data(), static_cast<uint32_t>(s.size())), 1);
    return s;
}

// Little-endian. The top byte is widened to unsigned before the shift, because a value of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t u32_at(const Section& s, size_t off) {
    return s[off] | s[off + 1] << 8 | s[off + 2] << 16 | static_cast<uint32_t>(s[off + 3]) << 24;
}

void put_u32(Section& s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A machine caught in the middle of things: a pad in analog mode with a rumble map, a card read under
// way on port 1 and a byte in the shifter.
class SnapshotTest : public testing::Test {
protected:
    // The order matters. 0x43 with 0x01 opens the pad's configuration mode, in which 0x4D sets the
    // rumble map and 0x44 selects analog; 0x43 with 0x00 leaves it again. The 0x42 poll then
    // carries the motor values: map entries 00 and 01 route its first byte, 0x21, to the small
    // motor and the second, 0x43, to the large one.
    void SetUp() override {
        psx_cycle_count = 0;
        i_stat = 0;
        i_mask = 0;
        sio_init();
        memcard_init_slots(dir_.path().string().c_str(), nullptr);
        sio_connect_pad(0);
        SioDriver d;
        d.transfer({0x01, 0x43, 0x00, 0x01, 0x00});
        d.transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        d.transfer({0x01, 0x44, 0x00, 0x01, 0x00, 0, 0, 0, 0});
        d.transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
        d.transfer({0x01, 0x42, 0x00, 0x21, 0x43, 0, 0, 0, 0});
        // Left pending on purpose: the section then holds a digital request for port 0 while the
        // pad itself is still analog, so the two fields can be told apart.
        sio_request_pad_type(0, 0);
        d.select();
        // Thirteen bytes: ten up to the sector echo, then three data bytes, which puts the data
        // index at 3. The byte written next is stopped 500 cycles into its 1088-cycle shift.
        for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0}) d.xfer(b);
        sio_write(kSioTxRxAddr, 0x00);
        advance(500);
    }
    tessaly_test::TempDir dir_;
};

}  // namespace

TEST(SioSnapshotLayout, SizesAndPartEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 557u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // Each value is the end offset of a part, so the parts take 10, 28, 437, 58 and 24 bytes.
    // Changing a field's size moves every later end and the offsets used in the tests below.
    EXPECT_EQ((std::vector<uint32_t>(ends, ends + 5)), (std::vector<uint32_t>{10, 38, 475, 533, 557}));
    sio_init();
    Section s(556);
    EXPECT_EQ(sio_snapshot_write(s.data(), 556), 0) << "the buffer would run out";
}

TEST_F(SnapshotTest, FieldsSitAtTheirOffsets) {
    Section s = write_section();
    EXPECT_EQ(s[0], 0x00);                   // TX data
    EXPECT_EQ(s[10], 1);                     // port 0 analog
    EXPECT_EQ(s[12], 0x01);                  // connected mask
    EXPECT_EQ(s[34], 0x00);                  // mode request of port 0: digital
    EXPECT_EQ(s[36], 0xFF);                  // port 1: none, sign-extended
    EXPECT_EQ(s[37], 0xFF);
    EXPECT_EQ(u32_at(s, 38), 10u);           // card protocol in the data phase of a read
    EXPECT_EQ(s[46], 0x52);                  // command
    EXPECT_EQ(s[50], 0x3F);                  // sector LSB
    EXPECT_EQ(u32_at(s, 179), 3u);           // data index
    EXPECT_EQ(u32_at(s, 471), 2u);           // active device: card
    EXPECT_EQ(u32_at(s, 479), 1u);           // a byte in the shifter
    EXPECT_EQ(u32_at(s, 484), 1088u - 500u); // its remaining cycles
    EXPECT_EQ(s[541], 0x00);                 // rumble map of port 0
    EXPECT_EQ(s[542], 0x01);
    EXPECT_EQ(s[543], 0xFF);
    EXPECT_EQ(s[553], 0x21);                 // small motor of port 0
    EXPECT_EQ(s[555], 0x43);                 // large motor
}

TEST_F(SnapshotTest, RoundTripRestoresAnIdenticalSection) {
    const Section a = write_section();
    sio_init();
    // Shows that the reset really changed the state. Without this check, the comparison after the
    // load could pass even if the load did nothing.
    EXPECT_NE(write_section(), a);
    ASSERT_EQ(sio_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
    EXPECT_EQ(write_section(), a);
    EXPECT_EQ(sio_get_seq(), u32_at(a, 537)) << "the exchange sequence comes from the bookkeeping";

    // The restored transfer carries on where it stopped.
    advance(1088 - 500);
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0x00) << "fourth data byte of sector 0x3F of a formatted card";
    uint8_t small = 0;
    sio_get_pad_rumble(0, &small, nullptr);
    EXPECT_EQ(small, 0x21);
}

TEST_F(SnapshotTest, OlderLayoutWithoutRumbleGetsTheDefaultMap) {
    Section a = write_section();
    sio_init();
    sio_connect_pad(0);
    // Passes the same buffer with the shorter length. The rumble bytes 0x21 and 0x43 are still in
    // memory behind it, so the zeros expected below also show that nothing past the given length
    // is used.
    ASSERT_EQ(sio_snapshot_read(a.data(), kSioSnapshotBytesNoRumble), 1);
    Section b = write_section();
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), kSioSnapshotBytesNoRumble));
    const uint8_t default_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&b[541], default_map, 6));
    EXPECT_EQ(0, std::memcmp(&b[547], default_map, 6));
    EXPECT_EQ((Section(b.begin() + 553, b.end())), (Section{0, 0, 0, 0}));
}

TEST_F(SnapshotTest, ReplyLengthAboveEightLoadsWithThePadIdle) {
    Section a = write_section();
    put_u32(a, 13, 2);  // sending reply
    // One more than the eight bytes a reply can have. The section is still accepted, but the pad
    // drops to idle with its reply fields cleared, unlike the values in the next test, which
    // refuse the whole section.
    a[29] = 9;
    ASSERT_EQ(sio_snapshot_read(a.data(), kSioSnapshotBytes), 1);
    Section b = write_section();
    EXPECT_EQ(u32_at(b, 13), 0u);
    EXPECT_EQ(b[29], 0);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
}

// A refused section must not be half applied, so the live state is written out and compared after
// each attempt. A new check in the loader has to run before the first field is stored.
TEST_F(SnapshotTest, RefusedSectionsLeaveTheLiveStateUntouched) {
    const Section live = write_section();
    struct Case {
        const char* what;
        size_t off;
        uint32_t value;
        int width;
    } cases[] = {
        {"card slot", 42, 2, 4},
        {"live data index", 179, 129, 4},
        {"saved data index of slot 0", 185 + 137, 0x10000, 4},
        {"saved data index of slot 1", 328 + 137, 200, 4},
        {"reply index", 30, 9, 1},
    };
    for (const Case& c : cases) {
        Section bad = live;
        if (c.width == 4) put_u32(bad, c.off, c.value);
        else bad[c.off] = static_cast<uint8_t>(c.value);
        EXPECT_EQ(sio_snapshot_read(bad.data(), kSioSnapshotBytes), 0) << c.what;
        EXPECT_EQ(write_section(), live) << c.what;
    }
    // These lengths sit around the two accepted ones, 541 without rumble and 557 with it.
    for (uint32_t len : {0u, 540u, 542u, 556u, 558u}) {
        // The extra byte keeps data() from being null at length 0, so that case tests the length
        // and not the null pointer, which has its own check below.
        Section any(len + 1, 0);
        EXPECT_EQ(sio_snapshot_read(any.data(), len), 0) << len;
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, kSioSnapshotBytes), 0);
    EXPECT_EQ(write_section(), live);
}

TEST_F(SnapshotTest, SelectedPortOutsideRangeLeavesNoServedPort) {
    Section a = write_section();
    // Port 7 does not exist. The load still succeeds, and the field reads back as 0.
    put_u32(a, 17, 7);
    ASSERT_EQ(sio_snapshot_read(a.data(), kSioSnapshotBytes), 1);
    EXPECT_EQ(u32_at(write_section(), 17), 0u);
}
