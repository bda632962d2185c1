// LAN lobby datagrams and the lobby state file: every parser on the bytes as they come. What a parser
// accepts must keep the seat count in 2..8 and the host seat inside it, never hold a BIOS entry that can
// run nothing, and write back to a state file that reads again.
#include <cstdlib>
#include <string>

#include "net/lan_lobby_proto.h"

namespace {

void check_state(const AeLanLobbyState& st) {
    if (st.seat_count < kAeLanSeatsMin || st.seat_count > kAeLanSeatsMax) std::abort();
    if (st.host_seat < 0 || st.host_seat >= st.seat_count) std::abort();
}

void check_entry(const AeLanSeatBios& b) {
    if (b.present && !b.can_openbios && !b.can_scph1001) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view d = ae_np_lan_text_of(reinterpret_cast<const char*>(data), size);

    AeLanLobbyState file;
    const bool usable = ae_np_lan_parse_state_file(std::string_view(reinterpret_cast<const char*>(data), size), &file);
    check_state(file);
    std::string text;
    if (!ae_np_lan_format_state_file(file, &text)) std::abort();
    AeLanLobbyState again;
    if (ae_np_lan_parse_state_file(text, &again) != usable) std::abort();
    if (again.seat_count != file.seat_count) std::abort();

    AeLanLobbyState copy;
    AeLanSeatBios bios[kAeLanSeatsMax];
    if (ae_np_lan_parse_zeph4_update(d, &copy, bios)) check_state(copy);
    for (const AeLanSeatBios& b : bios) check_entry(b);
    if (ae_np_lan_parse_zeph3_update(d, &copy)) check_state(copy);
    if (ae_np_lan_parse_zeph2_update(d, &copy)) check_state(copy);
    if (ae_np_lan_parse_zeph1_update(d, &copy)) check_state(copy);
    // What a guest took must go out again as updates a guest takes.
    const std::string update = ae_np_lan_format_zeph4_update(copy, bios);
    if (update.size() < 1400 && !ae_np_lan_parse_zeph4_update(update, &again, bios)) std::abort();

    AeLanBeaconInfo beacon;
    if (ae_np_lan_parse_beacon(d, &beacon) &&
        (beacon.seat_count < kAeLanSeatsMin || beacon.seat_count > kAeLanSeatsMax || beacon.start_seq == 0))
        std::abort();
    AeLanJoinRequest join;
    if (ae_np_lan_parse_join(d, &join)) check_entry(join.bios);
    ae_np_lan_parse_legacy_join(d, &join);
    AeLanStartOrder start;
    ae_np_lan_parse_start(d, &start);
    ae_np_lan_parse_leave_argument(d);
    ae_np_lan_parse_err_reason(d);
    return 0;
}
