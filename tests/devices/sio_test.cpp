// SIO port: registers, byte timing, the acknowledge interrupt and the TX buffer.
#include "devices/sio.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio_test_driver.h"

using namespace sio_test;

namespace {

constexpr uint16_t kCtrlPadPort1 = kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq;
// Bit 7 is the SIO line in both I_STAT and I_MASK.
constexpr uint32_t kSioIrqBit = 1u << 7;

// sio_init also forgets pads connected by an earlier test, so a test connects its pad after this
// call. Cards are not set up here; tests that need one call memcard_init_slots themselves.
void fresh_machine() {
    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    sio_init();
}

// The tests read the pace values by index: 2 is shift active, 4 bytes buffered, 9 buffered writes,
// 10 dropped writes and 12 promotions.
SioPaceState pace() {
    SioPaceState p{};
    sio_get_pace_state(&p);
    return p;
}

}  // namespace

TEST(SioPort, ResetValuesAndRefusedTxWrite) {
    fresh_machine();
    // 0x0005 is TX ready (bit 0) plus TX done (bit 2), the idle state of the port.
    EXPECT_EQ(sio_read(kSioStatAddr), 0x0005u);
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0xFFu);
    sio_write(kSioCtrlAddr, kCtrlSelect);  // TX enable off
    sio_write(kSioTxRxAddr, 0x01);
    EXPECT_EQ(sio_peek_stat(), 0x0005u);
    // The refused write is counted twice, as a write and as a gated one, so the write counter
    // alone does not tell how many bytes went out.
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_tx_writes(), 1u);
    EXPECT_EQ(pace().v[2], 0);  // nothing entered the shifter

    sio_write(kSioModeAddr, 0x000D);
    sio_write(kSioBaudAddr, 0x0088);
    EXPECT_EQ(sio_read(kSioModeAddr), 0x000Du);
    EXPECT_EQ(sio_read(kSioBaudAddr), 0x0088u);
    EXPECT_EQ(sio_read(0x1F801050), 0u);  // SIO1 half
}

// Follows one byte along its timeline: the shift ends at cycle 1088 and the acknowledge comes 170
// cycles later, at 1258. Both edges are checked one cycle early and then on the cycle, so an
// off-by-one in either delay fails.
TEST(SioPort, PadByteShiftAcknowledgeAndInterrupt) {
    fresh_machine();
    sio_connect_pad(0);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0u) << "TX ready and TX done drop as the byte enters the shifter";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 1088u);

    advance(1087);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0u);
    advance(1);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7u);
    EXPECT_EQ(sio_peek_stat() & 0x80, 0u) << "the ACK level follows 170 cycles after the shift";
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0u) << "reading RX clears RX present";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 170u);

    advance(169);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
    advance(1);
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    EXPECT_NE(sio_peek_stat() & 0x200, 0u);
    // sio_read uses up one of the two reads that still show the level, while sio_peek_stat leaves
    // it alone. That is why the checks before this line peek.
    EXPECT_NE(sio_read(kSioStatAddr) & 0x80, 0u);
    EXPECT_NE(sio_read(kSioStatAddr) & 0x80, 0u);
    EXPECT_EQ(sio_read(kSioStatAddr) & 0x80, 0u) << "the ACK level stays visible for two STAT reads";

    const SioIrqEntry* ring = nullptr;
    EXPECT_EQ(sio_get_irq_ring(&ring, nullptr), 1u);
    EXPECT_EQ(ring[0].source, 2u);  // pad

    sio_write(kSioCtrlAddr, kCtrlPadPort1 | kCtrlAck);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0u);
}

TEST(SioPort, AcknowledgeWithoutInterruptEnableSetsOnlyTheLevel) {
    fresh_machine();
    sio_connect_pad(0);
    // Leaves kCtrlAckIrq out, so the device's answer raises STAT bit 7, but neither the interrupt
    // flag in bit 9 nor the line in I_STAT.
    sio_write(kSioCtrlAddr, kCtrlTxEnable | kCtrlSelect);
    sio_write(kSioTxRxAddr, 0x01);
    advance(1088);
    advance(170);
    EXPECT_NE(sio_peek_stat() & 0x80, 0u);
    EXPECT_EQ(sio_peek_stat() & 0x200, 0u);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
}

// The first write enters the shifter, the second waits in the buffer and the third finds both
// taken. The final sequence count of 2 confirms that the third byte was never exchanged.
TEST(SioPort, TxBufferHoldsOneByteAndDropsTheThird) {
    fresh_machine();
    sio_connect_pad(0);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    sio_write(kSioTxRxAddr, 0x42);
    sio_write(kSioTxRxAddr, 0x00);
    SioPaceState p = pace();
    EXPECT_EQ(p.v[2], 1);   // shift active
    EXPECT_EQ(p.v[4], 1);   // one byte buffered
    EXPECT_EQ(p.v[9], 1);   // buffered writes
    EXPECT_EQ(p.v[10], 1);  // dropped writes
    EXPECT_EQ(sio_peek_stat() & 0x4, 0u);

    advance(1088);  // first byte done, the buffered one moves into the shifter at once
    p = pace();
    EXPECT_EQ(p.v[2], 1);
    EXPECT_EQ(p.v[4], 0);
    EXPECT_EQ(p.v[12], 1);  // promotions
    EXPECT_EQ(sio_peek_stat() & 0x1, 0x1u) << "the buffer is free again";
    advance(170);  // the ACK of the first byte
    // The second shift started at cycle 1088, so the acknowledge of the first byte falls inside
    // it: 170 + 918 = 1088 completes it.
    advance(918);  // the rest of the second shift
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0x41u) << "the pad answered the buffered command byte";
    EXPECT_EQ(sio_get_seq(), 2u);
}

TEST(SioPort, CyclesToIrqIgnoresAMaskWithoutTheSioLine) {
    fresh_machine();
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    // 0xFFFFFFFF means that no SIO interrupt is to be expected. With the line in the mask, the
    // result is the distance to the port's next step, here the end of the shift at 1088, not the
    // acknowledge 170 cycles after it.
    EXPECT_EQ(sio_cycles_to_irq(~kSioIrqBit), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 1088u);
    advance(100);
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 988u);
}

TEST(SioPort, CtrlResetClearsRegistersInTheSameWrite) {
    fresh_machine();
    sio_write(kSioModeAddr, 0x000D);
    sio_write(kSioBaudAddr, 0x0088);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    // The reset bit is written together with TX enable, select and the ACK interrupt enable, yet
    // CTRL reads back 0: reset wins over the other bits of the same write.
    sio_write(kSioCtrlAddr, kCtrlPadPort1 | kCtrlReset);
    EXPECT_EQ(sio_read(kSioStatAddr), 0x0005u);
    EXPECT_EQ(sio_read(kSioModeAddr), 0u);
    EXPECT_EQ(sio_read(kSioBaudAddr), 0u);
    EXPECT_EQ(sio_read(kSioCtrlAddr), 0u);
    EXPECT_EQ(pace().v[2], 0) << "the shifter is emptied";
}

TEST(SioPort, UnclaimedSelectReadsAllOnesWithoutAcknowledge) {
    fresh_machine();  // no pad connected, no card
    SioDriver drv;
    auto ex = drv.transfer({0x01, 0x42});
    EXPECT_EQ(SioDriver::rx_of(ex), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(SioDriver::acks_of(ex), (std::vector<bool>{false, false}));
    ex = drv.transfer({0x81});
    EXPECT_EQ(ex[0].rx, 0xFF);
    EXPECT_FALSE(ex[0].ack);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
}

TEST(SioPort, TxEnableFallingWhileSelectedCancelsTheByte) {
    fresh_machine();
    sio_connect_pad(0);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    sio_write(kSioCtrlAddr, kCtrlSelect | kCtrlAckIrq);  // TX enable off, still selected
    EXPECT_EQ(pace().v[2], 0);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0x5u);
    // Longer than shift and acknowledge together (1258 cycles), so a byte that had survived the
    // cancel would have been counted by now.
    advance(2000);
    EXPECT_EQ(sio_get_seq(), 0u) << "no exchange happened";
}

// I_STAT keeps a single bit for the line, so an acknowledge raised while that bit is still set
// would merge with the old interrupt and the guest would miss one. The card's acknowledge
// therefore tries again every 16 cycles. Here five retries fail, the guest clears the bit, and the
// sixth gets through 96 cycles after the acknowledge was first due.
TEST(SioPort, CardAcknowledgeWaitsForTheGuestToClearIStat) {
    fresh_machine();
    tessaly_test::TempDir dir;
    memcard_init_slots(dir.path().string().c_str(), nullptr);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x81);
    advance(1088);
    i_stat |= kSioIrqBit;  // the previous SIO interrupt is still pending
    advance(170);
    EXPECT_EQ(sio_peek_stat() & 0x200, 0u);
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 16u);
    for (int i = 0; i < 5; ++i) {
        advance(16);
        EXPECT_EQ(sio_peek_stat() & 0x200, 0u) << "retry " << i;
    }
    const SioIrqEntry* ring = nullptr;
    EXPECT_EQ(sio_get_irq_ring(&ring, nullptr), 0u);
    i_stat &= ~kSioIrqBit;
    advance(16);
    EXPECT_NE(sio_peek_stat() & 0x200, 0u);
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    EXPECT_EQ(sio_get_irq_ring(&ring, nullptr), 1u);
    EXPECT_EQ(ring[0].source, 1u);  // card
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
}

TEST(SioPort, ExchangeTraceRecordsEveryByte) {
    fresh_machine();
    sio_connect_pad(0);
    SioDriver drv;
    drv.transfer({0x01, 0x42});
    const SioTraceEntry* trace = nullptr;
    uint32_t index = 0;
    EXPECT_EQ(sio_get_trace(&trace, &index), 2u);
    EXPECT_EQ(index, 2u);
    // The low byte is what was sent and the next byte what came back, so 0xFF01 is TX 01 with RX
    // FF. The device fields show the pad being picked by its address byte.
    EXPECT_EQ(trace[0].bytes & 0xFFFF, 0xFF01u);  // TX 01, RX FF
    EXPECT_EQ(trace[1].bytes & 0xFFFF, 0x4142u);
    EXPECT_EQ(trace[0].device_before, 0u);
    EXPECT_EQ(trace[0].device_after, 1u);
    EXPECT_GT(sio_get_advance_called(), 0u);
}

TEST(SioPort, PadSyncModeAnswersAtOnceAndDelaysOnlyTheAcknowledge) {
    // Set before fresh_machine so that sio_init runs with the variable in place, and removed at
    // the end so that later tests get the normal shift back.
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    fresh_machine();
    sio_connect_pad(0);
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x01);
    EXPECT_EQ(sio_get_seq(), 1u) << "exchanged without a shift";
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x85, 0u);
    // There is no shift to wait for in this mode, so the acknowledge is the next step and carries
    // the whole delay: 1088 + 170 = 1258.
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 1258u);
    advance(1257);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
    advance(1);
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    sio_write(kSioCtrlAddr, kCtrlPadPort1 | kCtrlAck);
    sio_write(kSioTxRxAddr, 0x42);
    EXPECT_EQ(sio_read(kSioTxRxAddr), 0x41u);
    SioArmAudit audit[3];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[kSioAuditPad].exchanges, 2u);
    EXPECT_EQ(audit[kSioAuditPad].acks_armed, 2u);
    unsetenv("PSX_SIO_PAD_SYNC_RX");
}

// Runs three cases on one machine, and the second needs what the first leaves behind: I_STAT is
// not cleared in between, so the line is still pending when the next deselect comes.
TEST(SioPort, DeselectFiresAPendingCardAcknowledgeEarly) {
    fresh_machine();
    tessaly_test::TempDir dir;
    memcard_init_slots(dir.path().string().c_str(), nullptr);
    // Keeps TX enable set while dropping select. The last case writes 0 instead, and that
    // difference decides whether the acknowledge is delivered or cancelled.
    constexpr uint16_t kDeselectKeepTx = kCtrlTxEnable | kCtrlAckIrq;
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x81);
    advance(1088);
    sio_write(kSioCtrlAddr, kDeselectKeepTx);  // deselect with the ACK still 170 cycles away
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 0xFFFFFFFFu);

    // Same again while the guest still has the previous SIO interrupt pending: the ACK survives.
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x81);
    advance(1088);
    sio_write(kSioCtrlAddr, kDeselectKeepTx);
    // The acknowledge has moved to the 16-cycle retry and outlives the card transfer, which the
    // next line shows as already closed.
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 16u);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    i_stat = 0;
    advance(16);
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    const SioIrqEntry* ring = nullptr;
    EXPECT_EQ(sio_get_irq_ring(&ring, nullptr), 2u);

    // Dropping TX enable together with the select cancels the pending ACK instead.
    i_stat = 0;
    sio_write(kSioCtrlAddr, kCtrlPadPort1);
    sio_write(kSioTxRxAddr, 0x81);
    advance(1088);
    sio_write(kSioCtrlAddr, 0);
    advance(170);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
}

// The countdown moves by register accesses, not by cycles: two reads and one tick make the three
// steps. sio_tick(0) passes no time and still counts as a step.
TEST(SioPort, LegacyCountdownFromAnOlderStateFiresOnRegisterAccesses) {
    fresh_machine();
    uint8_t section[kSioSnapshotBytes];
    ASSERT_EQ(sio_snapshot_write(section), 1);
    section[521] = 1;  // legacy countdown armed
    section[525] = 3;  // three steps
    ASSERT_EQ(sio_snapshot_read(section, kSioSnapshotBytes), 1);
    EXPECT_EQ(sio_cycles_to_irq(kSioIrqBit), 3u);
    sio_read(kSioModeAddr);
    sio_read(kSioModeAddr);
    EXPECT_EQ(i_stat & kSioIrqBit, 0u);
    sio_tick(0);
    EXPECT_NE(i_stat & kSioIrqBit, 0u);
    // 0x285 combines TX ready, TX done, the ACK level and the interrupt flag, so firing the
    // countdown sets the same bits as a normal acknowledge.
    EXPECT_EQ(sio_peek_stat() & 0x285, 0x285u);
    int armed = -1;
    sio_get_freeze_diag(&armed, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(armed, 0);
}
