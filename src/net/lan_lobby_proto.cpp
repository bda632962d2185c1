/*
 * Turns lobby state, join requests and start orders into text datagrams and back. Each message is
 * a tag followed by values on lines of their own; the formatters print them into a bounded length,
 * and the parsers match the tag, strip it and walk the rest with Lines. Numbers are read leniently
 * and then clamped or replaced by defaults, so a parser fails on a wrong tag or a missing required
 * line, not on an odd number. The update parsers leave the caller's lobby unchanged when they
 * return false. Apart from the lobby option globals read for the beacon, nothing is shared between
 * calls.
 */
#include "net/lan_lobby_proto.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBeaconBufferBytes = 768;
constexpr size_t kJoinBufferBytes = 448;
constexpr size_t kLeaveBufferBytes = 160;
constexpr size_t kStartBufferBytes = 128;
constexpr size_t kZeph3BufferBytes = 1536;
// Compared with the length before a seat is added, not after: at 1407 bytes one more seat is still
// appended whole, at 1408 none. The final cut then enforces the buffer size.
constexpr size_t kZeph3AppendLimit = 1407;
constexpr size_t kZeph4BufferBytes = 2048;
constexpr size_t kZeph4AppendLimit = 1887;

// The lines of a message body. A line is there when the one before it ended with LF (the first always
// is); the last line present may end with the datagram instead.
class Lines {
public:
    explicit Lines(std::string_view body) : body_(body) {}
    // The next line, whether or not it ended with LF; false when there is none.
    bool next(std::string_view* line, bool* ended_lf = nullptr) {
        // open_ falls only when a line without LF has been handed out. A body "a\n" therefore
        // yields "a", then one empty line not ended by LF, and only then false; callers that need
        // a real value must test for empty.
        if (!open_) return false;
        const size_t nl = body_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            *line = body_.substr(std::min(pos_, body_.size()));
            pos_ = body_.size();
            open_ = false;
        } else {
            *line = body_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
        }
        // open_ is still true exactly when an LF was found for this line.
        if (ended_lf) *ended_lf = open_;
        return true;
    }
    // The next line only when it ends with LF.
    bool ended(std::string_view* line) {
        // An unended last line is consumed even though the result is false.
        bool lf = false;
        return next(line, &lf) && lf;
    }
    // The next line, empty when there is none.
    std::string_view or_empty() {
        std::string_view line;
        return next(&line) ? line : std::string_view{};
    }

private:
    std::string_view body_;
    size_t pos_ = 0;
    bool open_ = true;
};

// Fields are told apart by LF alone, so a line break inside a value would shift every field after
// it; text goes through here when written and when read.
std::string text(std::string_view v) { return ae_np_lan_single_line(v); }

// Keeps one byte for a terminator, as format_in does: 1536 bytes or more become 1535.
std::string cut(const std::string& s, size_t buffer_bytes) {
    return s.size() < buffer_bytes ? s : s.substr(0, buffer_bytes - 1);
}

// snprintf into a buffer of the system's size: the text as the buffer holds it, empty on an error.
template <typename... Args>
std::string format_in(size_t buffer_bytes, const char* fmt, Args... args) {
    std::string out(buffer_bytes, '\0');
    // snprintf returns the length the full text would need, so 900 for a 768-byte buffer means cut
    // text, and the resize below keeps 767.
    const int n = std::snprintf(out.data(), buffer_bytes, fmt, args...);
    if (n <= 0) return {};
    out.resize(std::min(static_cast<size_t>(n), buffer_bytes - 1));
    return out;
}

struct UpdateHeader {
    int32_t seat_count;
    int32_t host_seat;
    uint8_t started;
    uint32_t start_seq;
};

// All four lines must end with LF, so a header cut off inside a number is rejected instead of
// giving a shorter number.
bool read_update_header(Lines& in, UpdateHeader* h) {
    std::string_view l1, l2, l3, l4;
    if (!in.ended(&l1) || !in.ended(&l2) || !in.ended(&l3) || !in.ended(&l4)) return false;
    // Clamped first, because the host seat is checked against this count and the update parsers
    // use it as the bound when they index the seat arrays.
    h->seat_count = std::clamp(ae_np_lan_read_int(l1), kAeLanSeatsMin, kAeLanSeatsMax);
    const int host = ae_np_lan_read_int(l2);
    // A host seat outside the table falls back to seat 0: with 4 seats, 3 is kept while 4 and -1
    // become 0.
    h->host_seat = host >= 0 && host < h->seat_count ? host : 0;
    h->started = ae_np_lan_read_int(l3) != 0 ? 1 : 0;
    const uint32_t seq = ae_np_lan_read_uint(l4);
    // Sequence 0 is never stored from an update; it reads as 1, just as the formatter writes 1 for
    // 0.
    h->start_seq = seq != 0 ? seq : 1;
    return true;
}

void apply_header(const UpdateHeader& h, AeLanLobbyState* st) {
    st->seat_count = h.seat_count;
    st->host_seat = h.host_seat;
    st->started = h.started;
    st->start_seq = h.start_seq;
    // Names and ids are emptied for all seats, so seats past the new count, or fields a message
    // form does not carry, keep nothing from the previous update.
    for (std::string& s : st->seat_names) s.clear();
    for (std::string& s : st->seat_ids) s.clear();
}

std::string update_header(const char* tag, const AeLanLobbyState& state) {
    AeLanLobbyState st = state;
    ae_np_lan_sync_legacy_names(st);
    return format_in(kZeph4BufferBytes, "%s%d\n%d\n%d\n%u\n", tag, st.seat_count, st.host_seat, st.started ? 1 : 0,
                     st.start_seq == 0 ? 1u : st.start_seq);
}

// Normalises one seat's entry. An absent seat gets the default entry whatever its other flags say,
// and a present seat that claims neither BIOS counts as able to use OpenBIOS, so at least one is
// always available.
AeLanSeatBios entry_of(bool present, bool prefer_openbios, bool can_openbios, bool can_scph1001) {
    if (!present) return AeLanSeatBios{};
    AeLanSeatBios b;
    b.present = 1;
    b.prefer_openbios = prefer_openbios ? 1 : 0;
    b.can_openbios = can_openbios || !can_scph1001 ? 1 : 0;
    b.can_scph1001 = can_scph1001 ? 1 : 0;
    return b;
}

int flag(int v) { return v != 0 ? 1 : 0; }

}  // namespace

// The view ends at the first NUL or at len, and it points into data, so the buffer must outlive
// it. Null data gives an empty view.
std::string_view ae_np_lan_text_of(const char* data, size_t len) {
    if (!data) return {};
    const void* nul = std::memchr(data, '\0', len);
    return std::string_view(data, nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : len);
}

// A prefix test over tag.compared bytes. The parsers strip the same number of bytes afterwards, so
// a match also guarantees that their substr stays in range.
bool ae_np_lan_has_tag(std::string_view datagram, const AeLanTag& tag) {
    return datagram.size() >= tag.compared && datagram.compare(0, tag.compared, tag.text, tag.compared) == 0;
}

// Skips leading white space, takes one sign and stops at the first non-digit: "12ab" gives 12, and
// an empty line gives 0.
int ae_np_lan_read_int(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long v = 0;
    // Holding the value at 2^32 keeps the multiplication from overflowing on long digit runs, yet
    // stays beyond the int range, so the clamp below still yields INT_MAX or INT_MIN.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (t[i] - '0'), 1LL << 32);
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Reads like ae_np_lan_read_int but saturates at UINT32_MAX: "5000000000" gives 4294967295, and
// "-1" gives the same value by wrapping.
uint32_t ae_np_lan_read_uint(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    uint64_t v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = std::min<uint64_t>(v * 10 + (t[i] - '0'), UINT32_MAX);
    // As the C library's unsigned reader: a minus sign negates in the unsigned range.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
}

// Empty names get defaults, and the options are clamped to the ranges ae_np_lan_parse_beacon
// applies. A beacon longer than 767 bytes loses its tail.
std::string ae_np_lan_format_beacon(const AeLanLobbyState& st) {
    const std::string name = text(st.name.empty() ? kAeLanDefaultLobbyName : st.name);
    const std::string game = text(st.game.empty() ? kAeLanDefaultGameName : st.game);
    const std::string endpoint = text(st.host_endpoint);
    const int occupied = ae_np_lan_occupied_seats(st);
    return format_in(kBeaconBufferBytes, "%s%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n", kAeLanBeacon.text, name.c_str(),
                     game.c_str(), endpoint.c_str(), occupied, std::max(st.seat_count, kAeLanSeatsMin),
                     st.password.empty() ? 0 : 1, st.start_seq == 0 ? 1u : st.start_seq,
                     std::clamp(g_lnch_lobby_input_delay, kAeLanInputDelayMin, kAeLanInputDelayMax),
                     std::clamp(g_lnch_lobby_input_prediction, kAeLanPredictionMin, kAeLanPredictionMax),
                     flag(g_lnch_rollback));
}

// The first six lines are required and must end with LF; the sequence number and the three options
// may be missing. The result is built locally, so *out is untouched on failure.
bool ae_np_lan_parse_beacon(std::string_view d, AeLanBeaconInfo* out) {
    if (!ae_np_lan_has_tag(d, kAeLanBeacon)) return false;
    Lines in(d.substr(kAeLanBeacon.compared));
    // Indexed from 1 to match the line's place in the message; element 0 stays unused.
    std::string_view l[11];
    for (int i = 1; i <= 6; ++i)
        if (!in.ended(&l[i])) return false;
    l[7] = in.or_empty();
    std::string_view delay, prediction, rollback;
    const bool has_delay = in.next(&delay);
    const bool has_prediction = in.next(&prediction);
    const bool has_rollback = in.next(&rollback);
    AeLanBeaconInfo b;
    b.name = text(l[1]);
    b.game = text(l[2]);
    b.endpoint = text(l[3]);
    b.occupied = ae_np_lan_read_int(l[4]);
    b.seat_count = std::clamp(ae_np_lan_read_int(l[5]), kAeLanSeatsMin, kAeLanSeatsMax);
    b.has_password = flag(ae_np_lan_read_int(l[6]));
    const uint32_t seq = ae_np_lan_read_uint(l[7]);
    b.start_seq = seq != 0 ? seq : 1;
    // The default stands in only for a line that is not there; a line that is present but empty
    // reads as 0 and is then clamped.
    b.input_delay = std::clamp(has_delay ? ae_np_lan_read_int(delay) : kAeLanDefaultInputDelay, kAeLanInputDelayMin,
                               kAeLanInputDelayMax);
    b.input_prediction = std::clamp(has_prediction ? ae_np_lan_read_int(prediction) : kAeLanDefaultPrediction,
                                    kAeLanPredictionMin, kAeLanPredictionMax);
    // A beacon without this line counts as having rollback on.
    b.rollback = has_rollback ? flag(ae_np_lan_read_int(rollback)) : 1;
    *out = std::move(b);
    return true;
}

// A null offer, or one not marked present, is sent as OpenBIOS preferred and available with the
// retail BIOS unavailable, so the three BIOS lines are always written.
std::string ae_np_lan_format_join(std::string_view player_id, std::string_view display_name,
                                  std::string_view password, const PsxLobbyBiosOffer* offer) {
    const bool valid = offer && offer->present;
    const char* prefer = !valid || offer->prefer_openbios ? kAeLanBiosOpen : kAeLanBiosRetail;
    const int can_open = valid ? flag(offer->can_openbios) : 1;
    const int can_retail = valid ? flag(offer->can_scph1001) : 0;
    const std::string id = text(player_id);
    const std::string name = text(display_name.empty() ? kAeLanDefaultPlayerName : display_name);
    const std::string pw = text(password);
    return format_in(kJoinBufferBytes, "%s%s\n%s\n%s\n%s\n%d\n%d\n", kAeLanJoin3.text, id.c_str(), name.c_str(),
                     pw.c_str(), prefer, can_open, can_retail);
}

bool ae_np_lan_parse_join(std::string_view d, AeLanJoinRequest* out) {
    if (!ae_np_lan_has_tag(d, kAeLanJoin3)) return false;
    Lines in(d.substr(kAeLanJoin3.compared));
    std::string_view id, name, password, prefer, can_open, can_retail;
    if (!in.ended(&id) || !in.ended(&name)) return false;
    password = in.or_empty();
    // The BIOS offer counts only as a whole: three non-empty lines and one of the two known
    // preference words. Otherwise the join is still accepted, with r.bios left at its default.
    const bool offered = in.next(&prefer) && in.next(&can_open) && in.next(&can_retail) && !prefer.empty() &&
                         !can_open.empty() && !can_retail.empty() &&
                         (prefer == kAeLanBiosOpen || prefer == kAeLanBiosRetail);
    AeLanJoinRequest r;
    r.player_id = text(id);
    r.display_name = text(name);
    r.password = text(password);
    if (offered)
        r.bios = entry_of(true, prefer == kAeLanBiosOpen, ae_np_lan_read_int(can_open) != 0,
                          ae_np_lan_read_int(can_retail) != 0);
    *out = std::move(r);
    return true;
}

// This older form carries only a name and an optional password, so player_id and bios keep their
// defaults.
bool ae_np_lan_parse_legacy_join(std::string_view d, AeLanJoinRequest* out) {
    if (!ae_np_lan_has_tag(d, kAeLanJoin1)) return false;
    Lines in(d.substr(kAeLanJoin1.compared));
    std::string_view name;
    if (!in.ended(&name)) return false;
    AeLanJoinRequest r;
    r.display_name = text(name);
    r.password = text(in.or_empty());
    *out = std::move(r);
    return true;
}

std::string ae_np_lan_format_leave(std::string_view player_id) {
    return format_in(kLeaveBufferBytes, "%s%s\n", kAeLanLeave3.text, text(player_id).c_str());
}

// Only the length is tested here, so matching the tag is up to the caller.
std::string ae_np_lan_parse_leave_argument(std::string_view d) {
    if (d.size() < kAeLanLeave3.compared) return {};
    Lines in(d.substr(kAeLanLeave3.compared));
    return text(in.or_empty());
}

std::string ae_np_lan_format_zeph3_update(const AeLanLobbyState& state) {
    AeLanLobbyState st = state;
    ae_np_lan_sync_legacy_names(st);
    std::string out = update_header(kAeLanUpdate3.text, st);
    for (int s = 0; s < st.seat_count; ++s) {
        // An empty header means formatting failed; no seats are added, and the empty string is
        // returned.
        if (out.empty() || out.size() > kZeph3AppendLimit) break;
        out += text(st.seat_ids[s]) + "\n" + text(st.seat_names[s]) + "\n";
    }
    return cut(out, kZeph3BufferBytes);
}

// Each seat takes six lines: id, name and four flags in the order present, prefer, can_openbios,
// can_scph1001. ae_np_lan_parse_zeph4_update reads them back in that order, so both must change
// together.
std::string ae_np_lan_format_zeph4_update(const AeLanLobbyState& state, const AeLanSeatBios bios[kAeLanSeatsMax]) {
    AeLanLobbyState st = state;
    ae_np_lan_sync_legacy_names(st);
    std::string out = update_header(kAeLanUpdate4.text, st);
    for (int s = 0; s < st.seat_count; ++s) {
        if (out.empty() || out.size() > kZeph4AppendLimit) break;
        const AeLanSeatBios& b = bios[s];
        // Each flag is 0 or 1, so the text is 8 characters and always fits.
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%d\n%d\n%d\n%d\n", flag(b.present), flag(b.prefer_openbios),
                      flag(b.can_openbios), flag(b.can_scph1001));
        out += text(st.seat_ids[s]) + "\n" + text(st.seat_names[s]) + "\n" + numbers;
    }
    return cut(out, kZeph4BufferBytes);
}

// Works on a copy of the lobby, so fields the message does not carry survive and a broken seat
// changes nothing in *copy.
bool ae_np_lan_parse_zeph4_update(std::string_view d, AeLanLobbyState* copy, AeLanSeatBios bios[kAeLanSeatsMax]) {
    if (!ae_np_lan_has_tag(d, kAeLanUpdate4)) return false;
    Lines in(d.substr(kAeLanUpdate4.compared));
    UpdateHeader h;
    if (!read_update_header(in, &h)) return false;
    // From here on a failure leaves bios empty: it is cleared once the header is valid and filled
    // only after every seat has parsed.
    for (int s = 0; s < kAeLanSeatsMax; ++s) bios[s] = AeLanSeatBios{};
    AeLanLobbyState st = *copy;
    apply_header(h, &st);
    AeLanSeatBios parsed[kAeLanSeatsMax];
    for (int s = 0; s < h.seat_count; ++s) {
        std::string_view id, name, n[4];
        if (!in.ended(&id) || !in.ended(&name)) return false;
        for (std::string_view& v : n)
            if (!in.ended(&v)) return false;
        st.seat_ids[s] = text(id);
        st.seat_names[s] = text(name);
        parsed[s] = entry_of(ae_np_lan_read_int(n[0]) != 0, ae_np_lan_read_int(n[1]) != 0,
                             ae_np_lan_read_int(n[2]) != 0, ae_np_lan_read_int(n[3]) != 0);
    }
    ae_np_lan_sync_legacy_names(st);
    *copy = std::move(st);
    // Copies the whole array, so seats past seat_count end up with default entries.
    std::copy(parsed, parsed + kAeLanSeatsMax, bios);
    return true;
}

// Each id must end with LF, but a name may be missing or end with the datagram, so the last seat's
// name needs no LF.
bool ae_np_lan_parse_zeph3_update(std::string_view d, AeLanLobbyState* copy) {
    if (!ae_np_lan_has_tag(d, kAeLanUpdate3)) return false;
    Lines in(d.substr(kAeLanUpdate3.compared));
    UpdateHeader h;
    if (!read_update_header(in, &h)) return false;
    AeLanLobbyState st = *copy;
    apply_header(h, &st);
    for (int s = 0; s < h.seat_count; ++s) {
        std::string_view id;
        if (!in.ended(&id)) return false;
        st.seat_ids[s] = text(id);
        st.seat_names[s] = text(in.or_empty());
    }
    ae_np_lan_sync_legacy_names(st);
    *copy = std::move(st);
    return true;
}

bool ae_np_lan_parse_zeph2_update(std::string_view d, AeLanLobbyState* copy) {
    if (!ae_np_lan_has_tag(d, kAeLanUpdate2)) return false;
    Lines in(d.substr(kAeLanUpdate2.compared));
    UpdateHeader h;
    if (!read_update_header(in, &h)) return false;
    AeLanLobbyState st = *copy;
    apply_header(h, &st);
    // Only names are sent in this form. Missing ones become empty, and the ids stay empty because
    // apply_header cleared them.
    for (int s = 0; s < h.seat_count; ++s) st.seat_names[s] = text(in.or_empty());
    ae_np_lan_sync_legacy_names(st);
    *copy = std::move(st);
    return true;
}

// The two-seat form. It writes straight into *st, but only after all the required lines have been
// read; the sequence number and seat ids are not in the message and keep their values.
bool ae_np_lan_parse_zeph1_update(std::string_view d, AeLanLobbyState* st) {
    if (!ae_np_lan_has_tag(d, kAeLanUpdate1)) return false;
    Lines in(d.substr(kAeLanUpdate1.compared));
    std::string_view host_name, guest_name, host_seat;
    if (!in.ended(&host_name) || !in.ended(&guest_name) || !in.ended(&host_seat)) return false;
    st->host_name = text(host_name);
    st->guest_name = text(guest_name);
    st->host_seat = ae_np_lan_read_int(host_seat) == 1 ? 1 : 0;
    st->seat_count = kAeLanSeatsMin;
    st->started = ae_np_lan_read_int(in.or_empty()) != 0 ? 1 : 0;
    for (std::string& s : st->seat_names) s.clear();
    st->seat_names[st->host_seat] = st->host_name;
    // With two seats, 1 - host_seat is the other one: a host in seat 1 puts the guest in seat 0.
    st->seat_names[1 - st->host_seat] = st->guest_name;
    return true;
}

// Unlike the beacon and the updates, start_seq is written as given, including 0.
std::string ae_np_lan_format_start(uint32_t start_seq, int input_delay, int input_prediction, int rollback,
                                   std::string_view bios_token) {
    const std::string token = text(bios_token.empty() ? kAeLanBiosOpen : bios_token);
    return format_in(kStartBufferBytes, "%s%u\n%d\n%d\n%d\n%s\n", kAeLanStart.text, start_seq,
                     std::clamp(input_delay, kAeLanInputDelayMin, kAeLanInputDelayMax),
                     std::clamp(input_prediction, kAeLanPredictionMin, kAeLanPredictionMax), flag(rollback),
                     token.c_str());
}

// Fails only on the tag. An empty sequence line gives 0, and values that were not sent keep the
// defaults of AeLanStartOrder, with the OpenBIOS token set here.
bool ae_np_lan_parse_start(std::string_view d, AeLanStartOrder* out) {
    if (!ae_np_lan_has_tag(d, kAeLanStart)) return false;
    Lines in(d.substr(kAeLanStart.compared));
    AeLanStartOrder o;
    std::string_view seq;
    bool lf = false;
    in.next(&seq, &lf);
    o.start_seq = seq.empty() ? 0 : ae_np_lan_read_uint(seq);
    // An LF after the sequence number marks a message with options; a bare number that ends with
    // the datagram has none.
    o.options = lf;
    o.bios_token = kAeLanBiosOpen;
    if (o.options) {
        // fields counts the leading non-empty lines, at most four, and stops at the first gap.
        // After the sequence line, "3\n\n1\n" gives fields = 1: the delay is 3 and the later 1 is
        // ignored.
        std::string_view f[4];
        while (o.fields < 4 && in.next(&f[o.fields]) && !f[o.fields].empty()) ++o.fields;
        if (o.fields > 0) o.input_delay = std::clamp(ae_np_lan_read_int(f[0]), kAeLanInputDelayMin, kAeLanInputDelayMax);
        if (o.fields > 1)
            o.input_prediction = std::clamp(ae_np_lan_read_int(f[1]), kAeLanPredictionMin, kAeLanPredictionMax);
        if (o.fields > 2) o.rollback = flag(ae_np_lan_read_int(f[2]));
        if (o.fields > 3) o.bios_token = text(f[3]);
    }
    *out = std::move(o);
    return true;
}

// An empty result means either another kind of message or an error without a reason; a caller that
// must tell them apart has to test the tag itself.
std::string ae_np_lan_parse_err_reason(std::string_view d) {
    if (!ae_np_lan_has_tag(d, kAeLanErr)) return {};
    Lines in(d.substr(kAeLanErr.compared));
    return text(in.or_empty());
}
