// Memory-card protocol through the SIO port: get ID, read and write with checksums and end bytes, the
// per-slot FLAG, interleaved pad polls and the card job workarounds.
#include "devices/sio_card.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_test_driver.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;
using tessaly_test::read_file;
using tessaly_test::TempDir;

namespace {

// SetUp brings the clock, the interrupt registers, main RAM, the port and both cards back to a
// known state. The tests change these globals directly and do not restore them, so anything a new
// test relies on has to be reset here too.
class CardTest : public testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        i_stat = 0;
        i_mask = 0;
        // Clears all 2 MB because the workaround tests plant job flags in RAM and leave them
        // there. A leftover waiting or finished flag would change what the next test sees.
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        sio_init();
        memcard_init_slots(dir_.path().string().c_str(), nullptr);
    }

    // Sends a full 140-byte read: 6 header bytes, 4 bytes for the card's 5C 5D and sector echo,
    // 128 data bytes, then checksum and end byte. In the reply, data therefore starts at index 10,
    // the checksum is at 138 and the end byte at 139. Pass `out` when the test also needs the ACK
    // of each exchange.
    Bytes read_command(int port, uint16_t sector, std::vector<Exchange>* out = nullptr) {
        SioDriver d(port);
        // The sector goes out high byte first: 0x0123 is sent as 0x01, 0x23.
        Bytes cmd = {0x81, 0x52, 0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
        cmd.resize(cmd.size() + 4 + 128 + 2, 0x00);
        auto ex = d.transfer(cmd);
        if (out) *out = ex;
        return SioDriver::rx_of(ex);
    }

    // Sends a full 138-byte write: 6 header bytes, 128 data bytes, the checksum at index 134 and
    // three filler bytes that clock out the card's closing answer. `data` must hold 128 bytes. The
    // checksum is the XOR of both sector bytes and the data; a nonzero `checksum_fix` flips bits
    // in it, so the card receives good data with a wrong sum.
    Bytes write_command(int port, uint16_t sector, const uint8_t* data, uint8_t checksum_fix = 0) {
        SioDriver d(port);
        const uint8_t msb = static_cast<uint8_t>(sector >> 8), lsb = static_cast<uint8_t>(sector);
        Bytes cmd = {0x81, 0x57, 0x00, 0x00, msb, lsb};
        uint8_t sum = msb ^ lsb;
        for (int i = 0; i < 128; ++i) {
            cmd.push_back(data[i]);
            sum ^= data[i];
        }
        cmd.push_back(static_cast<uint8_t>(sum ^ checksum_fix));
        cmd.insert(cmd.end(), {0x00, 0x00, 0x00});
        return SioDriver::rx_of(d.transfer(cmd));
    }

    // File names count from 1 while slots count from 0, so slot 0 is card1.mcd.
    std::string card_file(int slot) const { return (dir_.path() / ("card" + std::to_string(slot + 1) + ".mcd")).string(); }

    TempDir dir_;
};

// Since 7 is odd, the 128 values are all different modulo 256, so a frame stored shifted by a byte
// cannot compare equal. It starts 3, 10, 17; other tests rely on byte 0 being 3 and on byte 1 not
// being zero.
void fill_pattern(uint8_t* data) {
    for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
}

}  // namespace

TEST_F(CardTest, GetIdAnswersTheCardGeometry) {
    SioDriver d;
    auto ex = d.transfer({0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The last four bytes read as 0x0400 and 0x0080: 1024 sectors of 128 bytes, the same limits
    // the sector tests below use.
    EXPECT_EQ(SioDriver::rx_of(ex), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    // The eighth byte ends the command, so the card has nothing more to ask for and withholds the
    // acknowledge; the byte before it is still acknowledged.
    EXPECT_FALSE(ex.back().ack);
    EXPECT_TRUE(ex[6].ack);
    const CardTxnRecord* ring = nullptr;
    EXPECT_EQ(sio_get_card_txns(&ring, nullptr, nullptr), 1u);
    EXPECT_EQ(ring[0].close_reason, 1);
    EXPECT_EQ(ring[0].byte_count, 8);
}

TEST_F(CardTest, ReadSectorZeroOfAFormattedCard) {
    std::vector<Exchange> ex;
    Bytes rx = read_command(0, 0, &ex);
    ASSERT_EQ(rx.size(), 140u);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 10), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    EXPECT_EQ(rx[10], 'M');
    EXPECT_EQ(rx[11], 'C');
    // The last byte of the frame is the XOR of the ones before it: 'M' ^ 'C' is 0x4D ^ 0x43 =
    // 0x0E, with the rest zero. XORing the whole frame then gives 0, and sector 0 adds nothing,
    // hence the zero checksum at index 138.
    EXPECT_EQ(rx[10 + 127], 0x0E);
    EXPECT_EQ(rx[138], 0x00) << "checksum: MSB ^ LSB ^ data, and frame 0 carries its own XOR";
    EXPECT_EQ(rx[139], 0x47);
    // A missing ACK tells the host that the device is finished, so a gap anywhere before the end
    // byte would cut the read short.
    for (size_t i = 0; i + 1 < ex.size(); ++i) EXPECT_TRUE(ex[i].ack) << i;
    EXPECT_FALSE(ex.back().ack);
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
    uint32_t n = 0;
    const CardReadSummaryRecord* rec = card_read_summary_get(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(rec[0].first_bytes[0], 'M');
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(CardTest, WriteStoresTheFrameAndClearsFlagOfThatSlotOnly) {
    uint8_t data[128];
    fill_pattern(data);
    Bytes rx = write_command(0, 0x0123, data);
    ASSERT_EQ(rx.size(), 138u);
    // The card echoes the sector one exchange late: 0x01 is sent at index 4 and comes back at 5,
    // 0x23 is sent at 5 and comes back at 6. The 0x08 at index 1 is the FLAG, still set because
    // nothing has been written to this slot yet.
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 7), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23}));
    EXPECT_EQ(rx[134], 0x00);
    EXPECT_EQ(Bytes(rx.end() - 3, rx.end()), (Bytes{0x5C, 0x5D, 0x47}));
    std::vector<uint8_t> file = read_file(card_file(0));
    EXPECT_NE(0, std::memcmp(file.data() + 0x123 * 128, data, 128)) << "the file waits until the card is idle";
    memcard_flush_idle();  // the vblank the frame was written in
    memcard_flush_idle();  // a quiet one
    file = read_file(card_file(0));
    EXPECT_EQ(0, std::memcmp(file.data() + 0x123 * 128, data, 128)) << "written to the file once idle";

    EXPECT_EQ(read_command(0, 0x0123)[1], 0x00) << "FLAG cleared on slot 0";
    EXPECT_EQ(read_command(1, 0)[1], 0x08) << "slot 1 keeps its FLAG";
    Bytes back = read_command(0, 0x0123);
    EXPECT_EQ(0, std::memcmp(back.data() + 10, data, 128));
}

// The file alone would prove little here, since accepted frames reach it late as well. The dirty
// count of 0 shows that no frame is waiting to be flushed.
TEST_F(CardTest, BadChecksumChangesNothingAndEndsWithN) {
    uint8_t data[128];
    fill_pattern(data);
    Bytes rx = write_command(0, 40, data, 0x01);
    EXPECT_EQ(rx.back(), 0x4E);
    EXPECT_EQ(read_file(card_file(0))[40 * 128 + 1], 0x00);
    int dirty = -1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
}

TEST_F(CardTest, SectorsPastTheCardNeverTouchTheImage) {
    const std::vector<uint8_t> before = read_file(card_file(0));
    uint8_t data[128];
    fill_pattern(data);
    // 1024 is the first sector past the end, as valid ones run from 0 to 1023. The checksum sent
    // is correct, so the 0xFF differs from both the 0x47 of a good write and the 0x4E of a bad
    // sum.
    EXPECT_EQ(write_command(0, 1024, data).back(), 0xFF);
    EXPECT_EQ(read_file(card_file(0)), before);
    Bytes rx = read_command(0, 0x0400);
    EXPECT_EQ(rx[10], 0xFF);
    EXPECT_EQ(rx.back(), 0xFF);
}

TEST_F(CardTest, EmptySlotGetsNoAcknowledge) {
    // The first member switches a slot on or off: slot 0 stays in, slot 1 is taken out.
    MemcardSlotConfig cfg[2] = {{1, nullptr}, {0, nullptr}};
    memcard_init_slots(dir_.path().string().c_str(), cfg);
    SioDriver d(1);
    auto ex = d.transfer({0x81, 0x52});
    EXPECT_FALSE(ex[0].ack);
    EXPECT_EQ(ex[1].rx, 0xFF);
    EXPECT_EQ(sio_get_mc_probe_count(), 1u);
    EXPECT_EQ(sio_get_mc_ack_count(), 0u);
    const CardTxnRecord* ring = nullptr;
    EXPECT_EQ(sio_get_card_txns(&ring, nullptr, nullptr), 0u) << "an unanswered probe opens no transaction";
}

// Address byte 0x81 is answered, so a transaction is open by the time 0x99 is refused. That is why
// a record exists here, with its own close reason, while the empty slot above leaves none.
TEST_F(CardTest, UnknownCommandEndsTheTransaction) {
    SioDriver d;
    auto ex = d.transfer({0x81, 0x99, 0x00});
    EXPECT_TRUE(ex[0].ack);
    EXPECT_FALSE(ex[1].ack);
    const CardTxnRecord* ring = nullptr;
    ASSERT_EQ(sio_get_card_txns(&ring, nullptr, nullptr), 1u);
    EXPECT_EQ(ring[0].close_reason, 5);
}

TEST_F(CardTest, PadPollBetweenTwoSectorsLeavesTheCardTransferIntact) {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0x1234);
    uint8_t data[128];
    fill_pattern(data);
    write_command(0, 70, data);
    SioDriver d;
    // The pad reports its buttons low byte first, so 0x1234 arrives as 0x34, 0x12.
    EXPECT_EQ(SioDriver::rx_of(d.transfer({0x01, 0x42, 0, 0, 0})), (Bytes{0xFF, 0x41, 0x5A, 0x34, 0x12}));
    // Makes the second frame differ from the first in byte 0 (0x03 becomes 0xFC), so a mix-up of
    // sectors 70 and 71 would show in the file.
    data[0] ^= 0xFF;
    EXPECT_EQ(write_command(0, 71, data).back(), 0x47);
    memcard_flush_all();
    std::vector<uint8_t> file = read_file(card_file(0));
    EXPECT_EQ(file[70 * 128], static_cast<uint8_t>(3));
    EXPECT_EQ(file[71 * 128], static_cast<uint8_t>(3 ^ 0xFF));
}

TEST_F(CardTest, PadAndCardShareOneSelectPeriod) {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xA55A);
    SioDriver d;
    // Eight bytes complete the card command, then 0x01 addresses the pad with no deselect in
    // between. A finished card transfer has to release the bus so that the next byte counts as a
    // new address.
    auto ex = d.transfer({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0x01, 0x42, 0, 0, 0});
    Bytes rx = SioDriver::rx_of(ex);
    EXPECT_EQ(rx[7], 0x80);
    EXPECT_EQ(Bytes(rx.begin() + 8, rx.end()), (Bytes{0xFF, 0x41, 0x5A, 0x5A, 0xA5}));
}

TEST_F(CardTest, DeselectInMidTransferClosesTheTransaction) {
    SioDriver d;
    d.transfer({0x81, 0x52, 0x00});
    EXPECT_EQ(sio_card_protocol_active(), 0) << "a deselect ends the card transfer";
    const CardTxnRecord* ring = nullptr;
    ASSERT_EQ(sio_get_card_txns(&ring, nullptr, nullptr), 1u);
    EXPECT_EQ(ring[0].close_reason, 6);
    EXPECT_EQ(sio_card_handoff_armed(), 1) << "a torn read arms the hand-off log";
    uint32_t count = 0;
    const CardHandoffEntry* h = sio_get_card_handoff(nullptr, &count);
    bool torn = false;
    // Scans the whole log for the torn event, so the test does not depend on how many other
    // entries are recorded around it.
    for (uint32_t i = 0; i < count; ++i) torn |= h[i].event == 1;
    EXPECT_TRUE(torn);
}

TEST_F(CardTest, UnstickPulsesWhileTheGameJobWaits) {
    uint8_t* ram = memory_get_ram_ptr();
    // The mask strips the segment bits of the guest address and leaves an offset into the 2 MB of
    // RAM.
    ram[kCardJobWaitingAddr & 0x1FFFFF] = 1;
    i_mask = 0;
    SioDriver d;
    d.transfer({0x81, 0x53, 0, 0, 0, 0, 0, 0});  // a completed transaction makes the step pending
    EXPECT_NE(i_mask & 0x80, 0u) << "the SIO line is unmasked again";
    EXPECT_NE(i_stat & 0x80, 0u);
    i_stat = 0;
    sio_orv_card_unstick_pump();
    EXPECT_EQ(i_stat & 0x80, 0u) << "cool-down";
    psx_cycle_count += kCardUnstickCooldownCycles;
    sio_orv_card_unstick_pump();
    EXPECT_NE(i_stat & 0x80, 0u);
    // The cool-down is allowed to run out again before the last pump, so the finished flag is what
    // keeps the line quiet, not the timer.
    ram[kCardJobFinishedAddr & 0x1FFFFF] = 1;
    i_stat = 0;
    psx_cycle_count += kCardUnstickCooldownCycles;
    sio_orv_card_unstick_pump();
    EXPECT_EQ(i_stat & 0x80, 0u) << "a finished job needs no pulse";
}

TEST_F(CardTest, ImaskHoldBackLastsAtMost32Calls) {
    sio_write(kSioCtrlAddr, kCtrlTxEnable | kCtrlSelect);
    sio_write(kSioTxRxAddr, 0x81);  // arms the hand-off log
    int held = 0;
    // Each held call returns 1, so the sum counts them: 32 of the 40 calls hold the bit back and
    // the other 8 let it through.
    for (int i = 0; i < 40; ++i) held += sio_card_should_hold_imask_bit7();
    EXPECT_EQ(held, 32);
    // Offset 3 is the top byte of a little-endian word, so 0x80 there sets bit 31 of the job
    // status.
    memory_get_ram_ptr()[(kCardJobStatusAddr & 0x1FFFFF) + 3] = 0x80;  // the job failed
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
}

// Does its own set-up instead of using CardTest, whose SetUp would call sio_init before the body
// could set the variable. The waiting flag is planted as in the pulse test, so the lack of pulses
// comes with a job that is waiting.
TEST(CardWorkaroundSwitch, OffMeansNoHoldBackAndNoPulses) {
    setenv("PSX_ORV_CARD_UNSTICK", "0", 1);
    TempDir dir;
    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    sio_init();
    memcard_init_slots(dir.path().string().c_str(), nullptr);
    memory_get_ram_ptr()[kCardJobWaitingAddr & 0x1FFFFF] = 1;
    SioDriver d;
    d.transfer({0x81, 0x52, 0x00});  // torn read
    EXPECT_EQ(i_mask & 0x80, 0u);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
    EXPECT_EQ(sio_card_handoff_armed(), 1) << "the logs still record";
}

TEST_F(CardTest, PresentHoldEndsWhenTheCardStopsMakingProgress) {
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    sio_write(kSioCtrlAddr, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq);
    sio_write(kSioTxRxAddr, 0x81);
    advance(1088);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // The clock is moved by hand with no further byte sent, so the card makes no progress. The
    // hold covers kCardPresentHoldCycles - 1 cycles and is gone at exactly kCardPresentHoldCycles.
    psx_cycle_count += kCardPresentHoldCycles - 1;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

TEST_F(CardTest, DataWriteWatchRecordsTheStoreOfTheByteJustRead) {
    SioDriver d;
    d.select();
    // These ten bytes get the read of sector 0 as far as the sector echo; the exchange after them
    // returns data byte 0.
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) d.xfer(b);
    const uint8_t first = d.xfer(0x00).rx;  // 'M' read from RX arms the watch
    EXPECT_EQ(first, 'M');
    // A store of a different value is ignored and leaves the watch armed, which is why the
    // matching store on the next line is still recorded.
    EXPECT_EQ(card_data_writes_check(0x1000, 0x00, 1), 0);
    EXPECT_EQ(card_data_writes_check(0x1000, 'M', 1), 1);
    EXPECT_EQ(card_data_writes_check(0x1001, 'M', 1), 0) << "disarmed after one record";
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    EXPECT_EQ(card_data_writes_get(&ring, &total, nullptr), 1u);
    EXPECT_EQ(ring[0].ram_offset, 0x1000u);
    d.deselect();
}
