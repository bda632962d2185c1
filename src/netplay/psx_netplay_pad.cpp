// Pads under netplay: the front end offers the local pad once per vblank, the front latches the first
// sample of each simulation tick for the session to send, and the agreed inputs of both seats go into the
// emulated pads just before the guest frame runs. The guest never reads the host's controllers itself.
#include <cstring>

#include "devices/pad.h"
#include "netplay/netplay_input_hist.h"
#include "netplay/psx_netplay_internal.h"

namespace {

constexpr uint16_t kPadRecordBytes = sizeof(PsxNetPad);

void write_record(RNetInputRecord* out, uint32_t tick, const PsxNetPad& pad) {
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->payload_len = kPadRecordBytes;
    std::memcpy(out->payload, &pad, sizeof pad);
    out->valid = 1;
}

}  // namespace

PsxNetPad np_neutral_pad(int analog) {
    return PsxNetPad{kNpButtonsNone, kNpStickCentre, kNpStickCentre, kNpStickCentre, kNpStickCentre,
                     static_cast<uint8_t>(analog ? 1 : 0), 1};
}

PsxNetPad np_pad_from_record(const RNetInputRecord* r) {
    if (!r || !r->valid || r->payload_len < kPadRecordBytes) return np_neutral_pad(1);
    PsxNetPad pad;
    std::memcpy(&pad, r->payload, sizeof pad);
    pad.analog = pad.analog ? 1 : 0;
    psx_netplay_normalize_pad(&pad);
    return pad;
}

void np_apply_pad(int seat, uint32_t tick, const PsxNetPad& pad) {
    np_trace_sio_apply(seat, tick, pad.buttons);
    sio_set_pad_connected(seat, 1);
    sio_set_pad_config_capable(seat, 1);
    sio_apply_pad_sample(seat, pad);
    sio_request_pad_type(seat, pad.analog ? 1 : 0);
}

void np_reset_pad_ports() {
    sio_set_multitap(0);
    for (int port = 0; port < 2; ++port) {
        sio_set_pad_connected(port, 1);
        sio_set_pad_config_capable(port, 1);
    }
}

void np_clear_staging() {
    g_np.staged_valid = g_np.live_valid = g_np.tip_staged = 0;
    g_np.staged_tick = 0;
}

void psx_netplay_stage_local(const PsxNetPad* pad) {
    if (!pad) {
        g_np.staged_valid = g_np.live_valid = 0;
        return;
    }
    g_np.live_pad = *pad;
    psx_netplay_normalize_pad(&g_np.live_pad);
    g_np.live_valid = 1;
    if (!np_running()) {
        g_np.staged_pad = g_np.live_pad;
        g_np.staged_valid = 1;
        return;
    }
    // The first sample offered for a tick is its input, on every path that reads it; later ones of the same
    // tick only refresh the live pad.
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    if (g_np.tip_staged && g_np.staged_tick == tick) return np_trace_local_sample(tick, g_np.live_pad.buttons, false);
    g_np.staged_pad = g_np.live_pad;
    g_np.staged_valid = 1;
    g_np.tip_staged = 1;
    g_np.staged_tick = tick;
    np_trace_local_sample(tick, g_np.staged_pad.buttons, true);
}

int psx_netplay_needs_local_sample() {
    if (!np_live()) return 0;
    if (!rnet_session_is_running(g_np.session)) return 1;
    return !(g_np.tip_staged && g_np.staged_tick == rnet_session_sim_tick(g_np.session));
}

int psx_netplay_live_pad_buttons(uint16_t* buttons) {
    const bool have = g_np.live_valid != 0;
    if (buttons) *buttons = have ? g_np.live_pad.buttons : kNpButtonsNone;
    return have ? 1 : 0;
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }

void host_sample_local(uint32_t tick, RNetInputRecord* out, void*) {
    if (!out) return;
    PsxNetPad pad = np_neutral_pad(1);
    if (g_np.staged_valid) {
        pad = g_np.staged_pad;
        psx_netplay_normalize_pad(&pad);
    }
    write_record(out, tick, pad);
}

void host_publish(uint32_t tick, const RNetInputRecord* row, uint8_t count, void*) {
    if (!row) return;
    np_reset_pad_ports();
    for (int seat = 0; seat < 2 && seat < count && seat < g_np.players; ++seat)
        np_apply_pad(seat, tick, np_pad_from_record(&row[seat]));
}

void np_publish_hist_sio(uint32_t tick) {
    np_reset_pad_ports();
    for (int seat = 0; seat < 2 && seat < g_np.players; ++seat) {
        RbeInputFrame frame;
        if (!rbe_ih_get(&g_np.hist, seat, tick, &frame)) continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&frame, &pad);
        np_apply_pad(seat, tick, pad);
    }
}

void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, int analog) {
    if (seat < 0 || seat > 1 || seat >= g_np.players) return;
    const RbeInputFrame frame{tick, buttons, stick_x, stick_y, 0, 1, static_cast<uint8_t>(analog ? 1 : 0), 0};
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&frame, &pad);
    np_reset_pad_ports();
    np_apply_pad(seat, tick, pad);
}
