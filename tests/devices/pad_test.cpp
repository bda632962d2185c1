// Game pads through the SIO port: digital, analog and configuration-mode exchanges and rumble.
#include "devices/pad.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/sio.h"
#include "devices/sio_test_driver.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;
using Acks = std::vector<bool>;

namespace {

// The two bytes differ, so a reply that sends them in the wrong order fails; the pad sends the low
// byte first, 7F then BE.
constexpr uint16_t kButtons = 0xBE7F;  // low 7F, high BE

// The SIO, interrupt and cycle state is global and outlives a test, so each test calls this first.
// It leaves port 0 with a pad whose four stick values all differ, which makes a swapped axis
// visible in a reply.
void fresh_pads() {
    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, kButtons);
    sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);  // left X, left Y, right X, right Y
}

Bytes rx(SioDriver& d, const Bytes& bytes) { return SioDriver::rx_of(d.transfer(bytes)); }

// Reads the pending host mode request out of a full snapshot, as a little-endian halfword: bytes
// 34-35 for port 0, 36-37 for port 1. The signed cast turns FF FF into -1, the value for no
// request. The offset is tied to the snapshot layout and must move with it.
int16_t mode_request_in_snapshot(int port) {
    uint8_t buf[kSioSnapshotBytes];
    EXPECT_EQ(sio_snapshot_write(buf), 1);
    const int off = 34 + 2 * port;
    return static_cast<int16_t>(buf[off] | buf[off + 1] << 8);
}

}  // namespace

TEST(Pad, DigitalPollAnswersButtonsAndAcknowledgesFourBytes) {
    fresh_pads();
    SioDriver d;
    // The last byte gets no acknowledge because the pad has nothing more to send; the four before
    // it do.
    auto ex = d.transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(SioDriver::rx_of(ex), (Bytes{0xFF, 0x41, 0x5A, 0x7F, 0xBE}));
    EXPECT_EQ(SioDriver::acks_of(ex), (Acks{true, true, true, true, false}));
}

TEST(Pad, AnalogPollSendsSticksRightThenLeft) {
    fresh_pads();
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    SioDriver d;
    auto ex = d.transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(SioDriver::rx_of(ex), (Bytes{0xFF, 0x73, 0x5A, 0x7F, 0xBE, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(SioDriver::acks_of(ex), (Acks{true, true, true, true, true, true, true, true, false}));
}

TEST(Pad, SecondPortAnswersOnlyWhenSelected) {
    fresh_pads();
    // Port 0 is emptied so that the pad on port 1 would be noticed if it answered a transfer
    // addressed to the other port.
    sio_set_pad_connected(0, 0);
    sio_connect_pad(1);
    sio_set_pad_state_slot(1, 0x1234);
    SioDriver port1(0), port2(1);
    EXPECT_FALSE(port1.transfer({0x01})[0].ack);
    EXPECT_EQ(rx(port2, {0x01, 0x42, 0, 0, 0}), (Bytes{0xFF, 0x41, 0x5A, 0x34, 0x12}));
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
}

TEST(Pad, ConfigurationModeEnterPollAndLeave) {
    fresh_pads();
    SioDriver d;
    // The command that enters configuration mode is itself still answered like a digital poll,
    // with ID 0x41 and the buttons. The new mode shows only from the next transfer.
    EXPECT_EQ(rx(d, {0x01, 0x43, 0x00, 0x01, 0x00}), (Bytes{0xFF, 0x41, 0x5A, 0x7F, 0xBE}));
    // In configuration mode even a digital pad answers the long form: ID 0xF3, buttons and sticks,
    // nine bytes in all.
    auto ex = d.transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(SioDriver::rx_of(ex), (Bytes{0xFF, 0xF3, 0x5A, 0x7F, 0xBE, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(ex.back().ack, false);
    // The pad is still in configuration mode while it receives the leave command, so the ID is
    // 0xF3 once more, here with zeros for data.
    EXPECT_EQ(rx(d, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rx(d, {0x01, 0x42, 0, 0, 0}), (Bytes{0xFF, 0x41, 0x5A, 0x7F, 0xBE}));
}

TEST(Pad, ConfigurationCommandRepliesAreFixed) {
    fresh_pads();
    SioDriver d;
    d.transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    struct Case {
        uint8_t cmd;
        Bytes reply;
    } cases[] = {
        {0x45, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
        {0x46, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {0x47, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {0x4C, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {0x4D, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x4F, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    // None of these commands leaves configuration mode, so entering it once before the loop is
    // enough. The comparison skips the first received byte, which answers the address byte, and
    // starts at the ID.
    for (const Case& c : cases) {
        // Parameters the guest sends (here 0x01 bytes) do not change the reply.
        auto ex = d.transfer({0x01, c.cmd, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        Bytes got = SioDriver::rx_of(ex);
        EXPECT_EQ(Bytes(got.begin() + 1, got.end()), c.reply) << std::hex << int(c.cmd);
    }
    EXPECT_FALSE(d.transfer({0x01, 0x40, 0x00})[1].ack) << "unknown command";
}

TEST(Pad, SetModeLocksAgainstHostRequests) {
    fresh_pads();
    SioDriver d;
    d.transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    // The first parameter, 0x01, selects analog mode and the second, 0x03, locks it. This has to
    // come between entering and leaving configuration mode.
    d.transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    d.transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    auto st = rx(d, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(st[1], 0xFF) << "0x45 outside configuration mode is not answered";
    sio_request_pad_type(0, 0);
    // A host request waits for a transfer, so without this poll the mode check below would pass
    // even on an unlocked pad.
    d.transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "a locked pad ignores the host's mode request";
    EXPECT_EQ(rx(d, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})[1], 0x73);
}

TEST(Pad, HostModeRequestAppliesAtTheNextIdleByte) {
    fresh_pads();
    sio_request_pad_type(0, 0);
    EXPECT_EQ(mode_request_in_snapshot(0), -1) << "a request for the current mode is no request";
    sio_request_pad_type(0, 1);
    EXPECT_EQ(mode_request_in_snapshot(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    SioDriver d;
    // The request takes effect before the pad answers, so this first poll already returns the
    // analog ID, and the pending value then goes back to -1.
    EXPECT_EQ(rx(d, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})[1], 0x73);
    EXPECT_EQ(mode_request_in_snapshot(0), -1);
}

TEST(Pad, RumbleMapRoutesPollBytesToTheMotors) {
    fresh_pads();
    SioDriver d;
    d.transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    // Each parameter assigns one poll byte: 0x00 is the small motor, 0x01 the large one, 0xFF
    // none. The fourth byte of the later poll, 0x40, therefore drives the small motor and the
    // fifth, 0xC0, the large one.
    d.transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    d.transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    d.transfer({0x01, 0x42, 0x00, 0x40, 0xC0});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xC0);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0xC0);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(small, 0);
    sio_set_pad_connected(0, 1);
    EXPECT_EQ(sio_get_pad_rumble(0, nullptr, nullptr), 0) << "disconnecting stopped the motors";
}

TEST(Pad, PadWithoutConfigurationAnswersOnlyPolls) {
    fresh_pads();
    sio_set_pad_config_capable(0, 0);
    SioDriver d;
    // The address byte is still acknowledged; the refusal comes at the command byte, and the rest
    // of the transfer reads 0xFF.
    auto ex = d.transfer({0x01, 0x43, 0x00, 0x00});
    EXPECT_EQ(SioDriver::acks_of(ex), (Acks{true, false, false, false}));
    EXPECT_EQ(SioDriver::rx_of(ex), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(rx(d, {0x01, 0x42, 0, 0, 0})[1], 0x41);
}

TEST(Pad, LegacyConfigurationAnswerNeverEntersConfigurationMode) {
    fresh_pads();
    sio_set_legacy_cfg(1);
    SioDriver d;
    EXPECT_EQ(rx(d, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rx(d, {0x01, 0x42, 0, 0, 0}), (Bytes{0xFF, 0x41, 0x5A, 0x7F, 0xBE}));
    // The fifth byte tells the cases apart: an answered 0x45 gives 0x00 there, an unanswered one
    // 0xFF.
    EXPECT_EQ(rx(d, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})[4], 0x00) << "0x45 answered without configuration mode";
    EXPECT_EQ(rx(d, {0x01, 0x44, 0, 0, 0})[1], 0xFF) << "0x44 is not part of the legacy answer";
}

TEST(Pad, CanonicalSessionPadsAreIdenticalForEveryPeer) {
    fresh_pads();
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_set_pad_config_capable(1, 0);
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    uint8_t a[kSioSnapshotBytes], b[kSioSnapshotBytes];
    sio_snapshot_write(a);
    fresh_pads();
    sio_set_pad_state_slot(1, 0x0000);
    sio_netplay_canonicalize_session_pads();
    sio_snapshot_write(b);
    // The range is bytes 10 to 37, ending with both ports' mode requests. The two snapshots start
    // from different pad settings, so equality shows that none of those differences survives.
    EXPECT_EQ(0, std::memcmp(a + 10, b + 10, 28)) << "the pad part of the state matches";
}

TEST(Pad, SampleHandoverAndOutOfRangePorts) {
    fresh_pads();
    PsxNetPad sample{0x0F0F, 1, 2, 3, 4, 0, 1};
    sio_apply_pad_sample(1, sample);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x0F0F);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[3], 4);
    // The buffer still holds port 1's values, so reading 0x80 afterwards proves that an invalid
    // port writes centred sticks instead of leaving the buffer alone.
    sio_get_pad_sticks(7, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    sio_connect_pad(-1);
    EXPECT_EQ(sio_get_pad_connected(-1), 0);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_pad_on_multitap(2), 0);
}
