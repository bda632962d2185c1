/*
 * Turns pad samples into input-history frames and back, normalising in both directions.
 * Normalising twice changes nothing more, since a centred axis stays at 128.
 */
#include "netplay/netplay_input_hist.h"

#include "netplay/netplay_front.h"

namespace {

constexpr uint8_t kStickCentre = 128;
// A dead zone of +-23 around the centre.
constexpr uint8_t kDeadZoneLow = 105, kDeadZoneHigh = 151;

uint8_t dead_zone(uint8_t axis) { return axis >= kDeadZoneLow && axis <= kDeadZoneHigh ? kStickCentre : axis; }

}  // namespace

void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    uint8_t* axes[] = {&pad->lx, &pad->ly, &pad->rx, &pad->ry};
    // On an analog pad 110 becomes 128 while 104 and 152 pass unchanged; a digital pad's axes are
    // overwritten whatever they held.
    for (uint8_t* a : axes) *a = pad->analog ? dead_zone(*a) : kStickCentre;
}

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, RbeInputFrame* out) {
    if (!out) return;
    *out = RbeInputFrame{tick, kRbeButtonsNone, 0, 0, static_cast<uint8_t>(invented != 0), 1, 0, 0};
    if (!pad) return;
    // Works on a copy, so the caller's sample keeps its raw axes.
    PsxNetPad p = *pad;
    psx_netplay_normalize_pad(&p);
    out->buttons = p.buttons;
    // Offsets from the centre fit a signed byte exactly: 0 gives -128, 255 gives 127.
    out->stick_x = static_cast<int8_t>(p.lx - kStickCentre);
    out->stick_y = static_cast<int8_t>(p.ly - kStickCentre);
    out->analog = p.analog != 0;
}

void netplay_ih_frame_to_pad(const RbeInputFrame* frame, PsxNetPad* out) {
    if (!out) return;
    *out = PsxNetPad{kRbeButtonsNone, kStickCentre, kStickCentre, kStickCentre, kStickCentre, 0, 1};
    if (!frame || !frame->valid) return;
    out->buttons = frame->buttons;
    out->lx = static_cast<uint8_t>(frame->stick_x + kStickCentre);
    out->ly = static_cast<uint8_t>(frame->stick_y + kStickCentre);
    out->analog = frame->analog != 0;
    psx_netplay_normalize_pad(out);
}
