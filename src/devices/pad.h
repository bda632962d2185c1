// Game pads on the two SIO ports: digital pad, analog pad and the configuration commands of an analog
// pad with two rumble motors. The SIO port hands over every byte of a select period that the pad claimed;
// the host and netplay feed buttons and sticks through the setters and read back the rumble levels.
#pragma once

#include <cstdint>

// The pad sample that the host and netplay hand over; SIO takes the button word and the stick bytes.
struct PsxNetPad {
    uint16_t buttons;  // active low, the guest's standard bit layout
    uint8_t lx, ly, rx, ry;  // 0x80 = centre
    uint8_t analog;  // the pad presents itself as analog
    uint8_t valid;   // a real sample (not a placeholder)
};

constexpr uint8_t kPadIdDigital = 0x41;
constexpr uint8_t kPadIdAnalog = 0x73;
constexpr uint8_t kPadIdConfig = 0xF3;

// Protocol (called by the SIO port): consumes one host byte and answers through the port's RX and STAT.
void pad_process_byte(uint8_t byte);
void pad_reset_protocol();  // back to idle; pad settings untouched
void pad_init();            // power-on defaults of both ports (part of sio_init)

// Host and netplay.
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int on);
void sio_set_pad_config_capable(int port, int on);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int analog);
uint16_t sio_get_pad_buttons();
int32_t sio_get_pad_buttons_slot(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
uint8_t sio_get_pad_rumble(int port, uint8_t* out_small, uint8_t* out_large);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg();
void sio_netplay_canonicalize_session_pads();

// Applies one netplay/host sample to a port: buttons and sticks.
inline void sio_apply_pad_sample(int port, const PsxNetPad& pad) {
    sio_set_pad_state_slot(port, pad.buttons);
    sio_set_pad_sticks(port, pad.lx, pad.ly, pad.rx, pad.ry);
}

// The multitap is not emulated: these switches are inert.
void sio_set_multitap(int value);
void sio_set_multitap_port(int value);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int player);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog();
