// Digital and analog game pads with the configuration command set and two rumble motors.
#include "devices/pad.h"

#include <cstring>
#include <initializer_list>

#include "devices/sio_internal.h"

namespace {

// Answers the guest one byte at a time through a three-state machine: an address byte selects a
// port, a command byte builds the whole reply, and later bytes clock that reply out while their
// values are applied as parameters. The host's setters and getters work on the same pad state, so
// new buttons or sticks show up in the next reply built, not in one already being sent. pad_init
// has to run before a pad is connected, because it clears the connection bits and gives both ports
// their idle values.
constexpr uint8_t kCmdPoll = 0x42;
constexpr uint8_t kCmdConfig = 0x43;
constexpr uint8_t kCmdSetMode = 0x44;
constexpr uint8_t kCmdStatus = 0x45;
constexpr uint8_t kCmdConst46 = 0x46;
constexpr uint8_t kCmdConst47 = 0x47;
constexpr uint8_t kCmdConst4C = 0x4C;
constexpr uint8_t kCmdRumbleMap = 0x4D;
constexpr uint8_t kCmdConfig4F = 0x4F;
constexpr uint8_t kAddressByte = 0x01;
constexpr uint8_t kReplyMarker = 0x5A;
constexpr uint8_t kRumbleToSmall = 0x00;
constexpr uint8_t kRumbleToLarge = 0x01;
constexpr int8_t kNoRequest = -1;

// Zero-initialised, and all-zero buttons would read as everything pressed; pad_init supplies the
// released state. legacy_cfg and multitap_analog are not reset there, so they survive a re-init.
PadState s_pad;

bool valid_port(int port) { return port == 0 || port == 1; }
// The range test comes first so that a port of -1, the value of served before any exchange, never
// reaches the shift.
bool port_connected(int port) { return valid_port(port) && (s_pad.connected >> port) & 1u; }

// A released, centred digital pad. Rumble map entries of 0xFF match neither motor route, so poll
// bytes drive no motor until the guest maps them with command 0x4D.
PadPort default_port() {
    PadPort p{};
    p.buttons = 0xFFFF;
    std::memset(p.stick, 0x80, sizeof(p.stick));
    p.type_req = kNoRequest;
    p.supports_config = 1;
    std::memset(p.rumble_map, 0xFF, sizeof(p.rumble_map));
    return p;
}

uint8_t pad_id(const PadPort& p) {
    if (p.in_config) return kPadIdConfig;
    return p.analog ? kPadIdAnalog : kPadIdDigital;
}

// Replaces the whole reply and takes its length from the list. There is no bounds check, so a list
// must fit the reply array; the longest used here has 8 bytes.
void set_reply(std::initializer_list<uint8_t> bytes) {
    std::memset(s_pad.reply, 0, sizeof(s_pad.reply));
    uint8_t n = 0;
    for (uint8_t b : bytes) s_pad.reply[n++] = b;
    s_pad.reply_len = n;
}

void set_reply_config_zeros() { set_reply({kPadIdConfig, kReplyMarker, 0, 0, 0, 0, 0, 0}); }

// Sticks are stored as left x, left y, right x, right y but sent right stick first, hence the
// index order 2, 3, 0, 1.
void set_reply_full(const PadPort& p, uint8_t id) {
    set_reply({id, kReplyMarker, static_cast<uint8_t>(p.buttons), static_cast<uint8_t>(p.buttons >> 8),
               p.stick[2], p.stick[3], p.stick[0], p.stick[1]});
}

// Replies that do not depend on the parameters the guest sends.
bool set_fixed_reply(uint8_t cmd, const PadPort& p) {
    switch (cmd) {
        case kCmdStatus: set_reply({kPadIdConfig, kReplyMarker, 0x03, p.analog ? uint8_t{1} : uint8_t{0}, 0x01, 0x02, 0x01, 0x00}); return true;
        case kCmdConst46: set_reply({kPadIdConfig, kReplyMarker, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return true;
        case kCmdConst47: set_reply({kPadIdConfig, kReplyMarker, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
        case kCmdConst4C: set_reply({kPadIdConfig, kReplyMarker, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return true;
        default: return false;
    }
}

// Builds the reply to a command byte; false when the pad does not answer it.
bool build_reply(uint8_t cmd, PadPort& p) {
    if (cmd == kCmdPoll) {
        // A digital pad outside configuration mode sends 4 bytes. In configuration mode even a
        // digital pad sends the 8-byte form, under the configuration id.
        if (!p.analog && !p.in_config)
            set_reply({kPadIdDigital, kReplyMarker, static_cast<uint8_t>(p.buttons), static_cast<uint8_t>(p.buttons >> 8)});
        else
            set_reply_full(p, pad_id(p));
        return true;
    }
    // A pad without configuration support answers polls and nothing else; the refusal makes the
    // caller drop the exchange without an acknowledge.
    if (!p.supports_config) return false;
    if (cmd == kCmdConfig) {
        // In legacy mode the command always gets the configuration id and zeros, while
        // interpret_host_byte never sets in_config.
        if (s_pad.legacy_cfg) {
            set_reply_config_zeros();
        } else if (p.in_config) {
            set_reply({pad_id(p), kReplyMarker, 0, 0, 0, 0, 0, 0});
        } else if (p.analog) {
            set_reply_full(p, pad_id(p));
        } else {
            set_reply({pad_id(p), kReplyMarker, static_cast<uint8_t>(p.buttons), static_cast<uint8_t>(p.buttons >> 8)});
        }
        return true;
    }
    // Legacy mode never enters configuration mode, so these commands are answered without checking
    // for it. Mode setting (0x44) and 0x4F are refused.
    if (s_pad.legacy_cfg) {
        if (set_fixed_reply(cmd, p)) return true;
        if (cmd == kCmdRumbleMap) {
            set_reply_config_zeros();
            return true;
        }
        return false;
    }
    if (!p.in_config) return false;
    if (set_fixed_reply(cmd, p)) return true;
    switch (cmd) {
        case kCmdSetMode:
        case kCmdConfig4F: set_reply_config_zeros(); return true;
        case kCmdRumbleMap:
            // The reply is a copy of the map as it was before this command; the guest's new bytes
            // are stored later, as each reply byte goes out.
            set_reply({kPadIdConfig, kReplyMarker, p.rumble_map[0], p.rumble_map[1], p.rumble_map[2],
                       p.rumble_map[3], p.rumble_map[4], p.rumble_map[5]});
            return true;
        default: return false;
    }
}

void go_idle_no_ack() {
    pad_reset_protocol();
    sio_device_reply(0xFF, false);
}

// Runs only between exchanges, so a pad never changes type in the middle of a reply. A request
// blocked by configuration mode or the guest's lock stays pending and is tried again at the next
// idle byte.
void apply_mode_requests() {
    for (PadPort& p : s_pad.port) {
        if ((p.type_req == 0 || p.type_req == 1) && !p.in_config && !p.mode_locked) {
            p.analog = static_cast<uint8_t>(p.type_req);
            p.type_req = kNoRequest;
        }
    }
}

// The host byte that arrives while reply byte i is about to be sent.
void interpret_host_byte(PadPort& p, uint32_t i, uint8_t byte) {
    // Index 0 is the id, sent with the command byte, and index 1 the marker, so parameters start
    // at 2. For the host bytes 01 43 00 01, the 00 arrives at index 1 and is ignored, and the last
    // 01 arrives at index 2 and enters configuration mode.
    const uint8_t cmd = s_pad.cmd;
    if (cmd == kCmdPoll && i >= 2 && i <= 7) {
        // With a map starting 00 01, the byte at index 2 sets the small motor and the one at index
        // 3 the large motor. Other map values leave both levels unchanged.
        uint8_t route = p.rumble_map[i - 2];
        if (route == kRumbleToSmall) p.rumble_small = byte;
        else if (route == kRumbleToLarge) p.rumble_large = byte;
    } else if (cmd == kCmdRumbleMap && i >= 2 && i <= 7) {
        p.rumble_map[i - 2] = byte;
    }
    // Placed after the rumble handling, so motor levels and the rumble map still work in legacy
    // mode.
    if (s_pad.legacy_cfg) return;
    if (cmd == kCmdConfig && i == 2) {
        p.in_config = byte == 0x01 ? 1 : 0;
    } else if (cmd == kCmdSetMode && i == 2) {
        // The guest's choice also cancels a host request that is still waiting.
        p.analog = byte == 0x01 ? 1 : 0;
        p.type_req = kNoRequest;
    } else if (cmd == kCmdSetMode && i == 3) {
        // Values other than 2 and 3 leave the lock as it was. The lock holds back only queued
        // requests; sio_set_pad_analog ignores it.
        if (byte == 0x03) p.mode_locked = 1;
        else if (byte == 0x02) p.mode_locked = 0;
    }
}

}  // namespace

PadState& pad_state() { return s_pad; }

void pad_reset_protocol() {
    s_pad.state = kPadIdle;
    s_pad.cmd = 0;
    s_pad.reply_len = 0;
    s_pad.reply_idx = 0;
}

void pad_init() {
    s_pad.port[0] = default_port();
    s_pad.port[1] = default_port();
    s_pad.connected = 0;
    s_pad.served = -1;
    std::memset(s_pad.reply, 0, sizeof(s_pad.reply));
    pad_reset_protocol();
}

void pad_process_byte(uint8_t byte) {
    switch (s_pad.state) {
        case kPadIdle:
        default: {
            apply_mode_requests();
            const int sel = static_cast<int>(sio_port_state().selected_slot);
            if (byte == kAddressByte && port_connected(sel)) {
                // The port is latched here, so the rest of the exchange stays with this pad even
                // if the selected slot changes.
                s_pad.served = sel;
                s_pad.state = kPadAwaitCommand;
                sio_device_reply(0xFF, true);
            } else {
                s_pad.state = kPadIdle;
                sio_device_reply(0xFF, false);
            }
            return;
        }
        case kPadAwaitCommand: {
            s_pad.cmd = byte;
            s_pad.reply_idx = 1;
            // The connection is checked again because the host can unplug the pad between the
            // address and command bytes.
            if (!port_connected(s_pad.served) || !build_reply(byte, s_pad.port[s_pad.served])) {
                go_idle_no_ack();
                return;
            }
            s_pad.state = kPadSendReply;
            sio_device_reply(s_pad.reply[0], true);
            return;
        }
        case kPadSendReply: {
            if (!valid_port(s_pad.served)) {
                go_idle_no_ack();
                return;
            }
            const uint32_t i = s_pad.reply_idx;
            // Has to run before the reset below, which clears the command that gives this byte its
            // meaning; the last byte of a reply can still carry a parameter.
            interpret_host_byte(s_pad.port[s_pad.served], i, byte);
            if (i < s_pad.reply_len && i < kPadReplyBytes) {
                const uint8_t rx = s_pad.reply[i];
                s_pad.reply_idx = static_cast<uint8_t>(i + 1);
                // Worked out before the reset zeroes both counters. The final byte goes out
                // without an acknowledge: a digital poll acknowledges the address, id, marker and
                // low buttons, but not the high buttons.
                const bool last = s_pad.reply_idx >= s_pad.reply_len;
                if (last) pad_reset_protocol();
                sio_device_reply(rx, !last);
            } else {
                go_idle_no_ack();
            }
            return;
        }
    }
}

void sio_connect_pad(int port) {
    if (valid_port(port)) s_pad.connected |= static_cast<uint8_t>(1u << port);
}

void sio_set_pad_connected(int port, int on) {
    if (!valid_port(port)) return;
    if (on) {
        s_pad.connected |= static_cast<uint8_t>(1u << port);
    } else {
        s_pad.connected &= static_cast<uint8_t>(~(1u << port));
        // The motors are stopped, while buttons, mode and rumble map are kept for a reconnect.
        s_pad.port[port].rumble_small = 0;
        s_pad.port[port].rumble_large = 0;
    }
}

void sio_set_pad_config_capable(int port, int on) {
    if (!valid_port(port)) return;
    PadPort& p = s_pad.port[port];
    p.supports_config = on ? 1 : 0;
    if (!on) {
        p.in_config = 0;
        p.rumble_small = 0;
        p.rumble_large = 0;
    }
}

void sio_set_pad_state(uint16_t buttons) { s_pad.port[0].buttons = buttons; }

void sio_set_pad_state_slot(int port, uint16_t buttons) {
    if (valid_port(port)) s_pad.port[port].buttons = buttons;
}

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    uint8_t* s = s_pad.port[port].stick;
    s[0] = lx;
    s[1] = ly;
    s[2] = rx;
    s[3] = ry;
}

// Takes effect at once, even in configuration mode or under the guest's lock, and drops any
// pending request. sio_request_pad_type is the route that waits for both.
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    s_pad.port[port].analog = on ? 1 : 0;
    s_pad.port[port].type_req = kNoRequest;
    sio_set_pad_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int analog) {
    if (!valid_port(port)) return;
    PadPort& p = s_pad.port[port];
    const uint8_t want = analog ? 1 : 0;
    // Asking for the current type cancels a pending change: on a digital pad, a request for analog
    // followed by one for digital leaves nothing queued.
    p.type_req = (p.analog == want) ? kNoRequest : static_cast<int8_t>(want);
}

uint16_t sio_get_pad_buttons() { return s_pad.port[0].buttons; }

// -1 cannot be mistaken for a button word, which lies in 0..0xFFFF.
int32_t sio_get_pad_buttons_slot(int port) { return valid_port(port) ? s_pad.port[port].buttons : -1; }

int sio_get_pad_connected(int port) { return port_connected(port) ? 1 : 0; }

int sio_get_pad_analog(int port) { return valid_port(port) ? s_pad.port[port].analog : 0; }

void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (valid_port(port)) std::memcpy(out, s_pad.port[port].stick, 4);
    else std::memset(out, 0x80, 4);
}

uint8_t sio_get_pad_rumble(int port, uint8_t* out_small, uint8_t* out_large) {
    uint8_t small = 0, large = 0;
    if (port_connected(port)) {
        small = s_pad.port[port].rumble_small;
        large = s_pad.port[port].rumble_large;
    }
    if (out_small) *out_small = small;
    if (out_large) *out_large = large;
    return large;
}

void sio_set_legacy_cfg(int on) {
    s_pad.legacy_cfg = on ? 1 : 0;
    // Both pads leave configuration mode on any call, since a flag carried into legacy mode could
    // not be cleared by the guest.
    s_pad.port[0].in_config = 0;
    s_pad.port[1].in_config = 0;
}

int sio_get_legacy_cfg() { return s_pad.legacy_cfg; }

// Puts pads and port selection into one fixed state whatever came before: no exchange running,
// port 0 selected, both pads connected with default settings. Buttons and sticks are reset too, so
// samples must be applied afterwards. The legacy setting is left alone.
void sio_netplay_canonicalize_session_pads() {
    pad_reset_protocol();
    std::memset(s_pad.reply, 0, sizeof(s_pad.reply));
    SioPortState& sio = sio_port_state();
    sio.selected_slot = 0;
    s_pad.served = 0;
    if (sio.active_device == kSioDevicePad) sio.active_device = kSioDeviceNone;
    for (PadPort& p : s_pad.port) p = default_port();
    s_pad.connected = 0x3;
}

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
// The value is only stored for the getter; no protocol step reads it.
void sio_set_multitap_analog(int on) { s_pad.multitap_analog = on ? 1 : 0; }
int sio_get_multitap_analog() { return s_pad.multitap_analog; }
