/*
 * Holds the LAN lobby's shared globals and stores the lobby state, either in a line-based file in
 * the working directory or, for a guest of a remote host, in memory. g_lnch_remote_lan switches
 * reads, writes and locking between the two. Changes follow one path: take AeLanFileLock, read the
 * state, edit it, write it back. The legacy host and guest names are rebuilt from the seats on the
 * way in and out. Passwords reach the file only as a salted SHA-256 verifier, and a file whose
 * host process is gone counts as no lobby.
 */
#include "net/lan_lobby_state.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cdrom/psx_sha256.h"
#include "platform/process.h"
#include "platform/user_file.h"

std::string g_lnch_lan_endpoint;
bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
// While set, g_lnch_remote_lan_state is the lobby and neither the file nor its lock is touched by
// the ordinary read and write calls.
bool g_lnch_remote_lan = false;
// Zero makes the next guest pass send a join at once.
uint64_t g_lnch_lan_join_pulse_ms = 0;

AeLanLobbyState g_lnch_remote_lan_state;
int32_t g_lnch_lan_my_slot = -1;
RNetSocket g_lnch_lan_udp = kRNetInvalidSocket;
// An entry means something only while g_lnch_lan_peer_ok is set for the same seat.
RNetSockAddr g_lnch_lan_peers[kAeLanSeatsMax] = {};
uint8_t g_lnch_lan_peer_ok[kAeLanSeatsMax] = {};
AeLanSeatBios g_lnch_lan_slot_bios[kAeLanSeatsMax];
std::string g_lnch_lan_player_id;
uint64_t g_lnch_lan_beacon_announce_ms = 0;
int32_t g_lnch_lobby_input_delay = 2;
int32_t g_lnch_lobby_input_prediction = 4;
int32_t g_lnch_rollback = 1;

namespace {

// The file holds at most sixteen seat texts and a few short lines; anything far larger is not ours.
constexpr uint64_t kStateFileMaxBytes = 256 * 1024;
constexpr int kLockWaitMs = 1000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kSaltHexChars = kSaltBytes * 2;
constexpr size_t kDigestHexChars = 64;
constexpr int kUniqueSuffixFirst = 2;
constexpr int kUniqueSuffixLast = 64;
constexpr size_t kUniqueNameBufferBytes = 96;
constexpr size_t kIdPrefixChars = 8;
constexpr const char* kLockSuffix = ".lock";

// The lock handle is shared by all nested AeLanFileLock objects of this process; lock_depth counts
// them, and the handle is valid only while it is above 0.
struct LanStateModule {
    uint64_t (*clock)() = nullptr;
    int lock_depth = 0;
    int lock_handle = -1;
};
LanStateModule s_lan_state;

// For states that have not been through ae_np_lan_sync_legacy_names, whose seat_count may still
// lie outside the arrays.
int seats_in(const AeLanLobbyState& st) { return std::clamp(st.seat_count, 0, kAeLanSeatsMax); }

// True for empty text, so callers must check the length themselves.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hex_of(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Expects digits that is_lower_hex accepted and room for half as many bytes. "7f" becomes 7 << 4 |
// 15 = 127.
void bytes_of_hex(std::string_view hex, uint8_t* out) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out[i / 2] = static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    }
}

std::string digest_hex(const uint8_t* salt, std::string_view password) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, salt, kSaltBytes);
    psx_sha256_update(&ctx, password.data(), password.size());
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return psx_sha256_hex(digest);
}

// Compares without stopping at the first difference, so the answer's timing says nothing of the text.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The lines of a text file as a text-mode reader sees them: split at LF, a CR before the LF dropped.
template <typename T>
bool parse_decimal(std::string_view text, T* out) {
    // The whole text must be a number: "", "+5" and "5x" fail. With "5x" the 5 has already been
    // stored by then, so after a failure the caller must reset the target.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string* line) {
        // A last line without LF still counts, while a final LF adds no empty line: "a\n" gives
        // one line. At the end *line is left untouched.
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view l = text_.substr(pos_, end - pos_);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line->assign(l);
        pos_ = end + 1;
        return true;
    }
    // Makes a missing line look like an empty one, which lets shorter files of earlier layouts be
    // read by the same code.
    std::string next_or_empty() {
        std::string line;
        next(&line);
        return line;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

std::string random_player_id() {
    uint8_t b[16];
    if (rnet_os_random_bytes(b, sizeof b) != 0) {
        // No system randomness: a generator seeded from the clock and this process's address layout.
        uint64_t x = static_cast<uint64_t>(rnet_os_monotonic_ms()) ^
                     (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_lnch_lan_player_id)) << 32) ^
                     (rnet_os_wall_ms() << 17);
        for (uint8_t& byte : b) {
            // A linear congruential step modulo 2^64. Its low bits repeat after short periods, so
            // the top byte is the one used.
            x = x * 6364136223846793005ULL + 1;
            byte = static_cast<uint8_t>(x >> 56);
        }
    }
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::filesystem::path lock_file() {
    std::filesystem::path p = ae_np_lan_file();
    // Appends to the file name itself; the / operator would make the suffix a child of the state
    // file's path.
    p += kLockSuffix;
    return p;
}

}  // namespace

uint64_t ae_np_lan_now_ms() {
    return s_lan_state.clock ? s_lan_state.clock() : static_cast<uint64_t>(rnet_os_monotonic_ms());
}

void ae_np_lan_set_clock_for_test(uint64_t (*now_ms)()) { s_lan_state.clock = now_ms; }

// Resolved on each call, so a change of working directory moves the lobby to another file. If the
// directory cannot be read, the bare name is used, relative to it.
std::filesystem::path ae_np_lan_file() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(kAeLanStateFileName) : cwd / kAeLanStateFileName;
}

// Callers must test held() before they read and write. For a remote lobby there is no file to
// guard, so the lock counts as held without being taken. Otherwise the outermost object takes the
// file lock and nested ones only raise the depth, so a function that locks can be called by one
// that already did.
AeLanFileLock::AeLanFileLock() {
    if (g_lnch_remote_lan) {
        held_ = true;
        return;
    }
    if (s_lan_state.lock_depth == 0) {
        s_lan_state.lock_handle = platform_lock_user_file(lock_file(), kLockWaitMs);
        if (s_lan_state.lock_handle < 0) return;
    }
    ++s_lan_state.lock_depth;
    counted_ = held_ = true;
}

AeLanFileLock::~AeLanFileLock() {
    // Goes by counted_ and not by g_lnch_remote_lan, which may have changed since construction.
    // With two nested locks the inner one lowers the depth from 2 to 1 and keeps the file locked;
    // the outer one reaches 0 and releases it.
    if (!counted_ || --s_lan_state.lock_depth > 0) return;
    platform_unlock_user_file(s_lan_state.lock_handle);
    s_lan_state.lock_handle = -1;
}

std::string ae_np_lan_single_line(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, compare
    // below 0x20 and turn into spaces.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

bool ae_np_lan_is_password_verifier(std::string_view text) {
    // The form is 32 hex digits, ':' and 64 more, 97 characters. The size test comes first because
    // it makes the index and both substrings valid.
    return text.size() == kSaltHexChars + 1 + kDigestHexChars && text[kSaltHexChars] == ':' &&
           is_lower_hex(text.substr(0, kSaltHexChars)) && is_lower_hex(text.substr(kSaltHexChars + 1));
}

// An empty result means either no password or no random bytes for the salt, so a caller with a
// non-empty password must treat it as a failure. The salt is new each time, so equal passwords
// give different verifiers.
std::string ae_np_lan_make_password_verifier(std::string_view password) {
    if (password.empty()) return {};
    uint8_t salt[kSaltBytes];
    if (rnet_os_random_bytes(salt, sizeof salt) != 0) return {};
    return hex_of(salt, sizeof salt) + ":" + digest_hex(salt, password);
}

bool ae_np_lan_password_matches(std::string_view stored, std::string_view typed) {
    // A lobby without a password accepts only an empty one; a guest that typed something is
    // refused.
    if (stored.empty()) return typed.empty();
    if (!ae_np_lan_is_password_verifier(stored)) return same_text(stored, typed);
    uint8_t salt[kSaltBytes];
    bytes_of_hex(stored.substr(0, kSaltHexChars), salt);
    return same_text(digest_hex(salt, typed), stored.substr(kSaltHexChars + 1));
}

// A seat is taken when it has a name; its id is not looked at. Names past seat_count are ignored.
int ae_np_lan_occupied_seats(const AeLanLobbyState& state) {
    int n = 0;
    for (int s = 0; s < seats_in(state); ++s) n += state.seat_names[s].empty() ? 0 : 1;
    return n;
}

void ae_np_lan_reset_slot_bios() {
    for (AeLanSeatBios& b : g_lnch_lan_slot_bios) b = AeLanSeatBios{};
}

// Brings count, host seat and the two mirrored names into agreement. The clamps come first because
// the rest indexes the seats with them. The host's seat name wins over host_name and is filled
// from it only when empty; guest_name becomes the first named guest seat. Running it again changes
// nothing, so readers and writers can each call it.
void ae_np_lan_sync_legacy_names(AeLanLobbyState& st) {
    st.seat_count = std::clamp(st.seat_count, kAeLanSeatsMin, kAeLanSeatsMax);
    if (st.host_seat < 0 || st.host_seat >= st.seat_count) st.host_seat = 0;
    std::string& host_seat_name = st.seat_names[st.host_seat];
    if (!host_seat_name.empty())
        st.host_name = host_seat_name;
    else if (!st.host_name.empty())
        host_seat_name = st.host_name;
    st.guest_name.clear();
    for (int s = 0; s < st.seat_count; ++s) {
        if (s != st.host_seat && !st.seat_names[s].empty()) {
            st.guest_name = st.seat_names[s];
            break;
        }
    }
}

// The skipped seat is the player's own. If another seat is "Player" and this one "Player (2)", a
// repeated join gets "Player (2)" again; without the skip its own name would count as taken and
// the suffix would change to 3.
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& st, const char* display_name, int skip) {
    const std::string base = display_name && *display_name ? display_name : kAeLanDefaultPlayerName;
    const int n = seats_in(st);
    auto is_free = [&](const std::string& candidate) {
        for (int s = 0; s < n; ++s)
            if (s != skip && st.seat_names[s] == candidate) return false;
        return true;
    };
    if (is_free(base)) return base;
    for (int k = kUniqueSuffixFirst; k <= kUniqueSuffixLast; ++k) {
        char buf[kUniqueNameBufferBytes];
        std::snprintf(buf, sizeof buf, "%s (%d)", base.c_str(), k);
        if (is_free(buf)) return buf;
    }
    return base + " (" + ae_np_lan_local_player_id().substr(0, kIdPrefixChars) + ")";
}

// Changes only the given state; the caller writes it. Returns the seat, or -1 for an empty id, the
// host's id or a full lobby. All seats are searched for the id before a free one is taken, so a
// repeated join cannot occupy a second seat.
int ae_np_lan_seat_guest(AeLanLobbyState& st, const char* player_id, const char* display_name) {
    if (!player_id || !*player_id || st.seat_count <= 0) return -1;
    const std::string id = ae_np_lan_single_line(player_id);
    const std::string name = ae_np_lan_single_line(display_name ? display_name : "");
    const int n = seats_in(st);
    for (int s = 0; s < n; ++s) {
        if (st.seat_ids[s] != id) continue;
        if (s == st.host_seat) return -1;
        st.seat_names[s] = ae_np_lan_unique_display_name(st, name.c_str(), s);
        return s;
    }
    for (int s = 0; s < n; ++s) {
        if (s == st.host_seat || !st.seat_names[s].empty()) continue;
        st.seat_ids[s] = id;
        // The result is never empty, since an empty name is replaced by the default. That matters
        // because a seat with an empty name counts as free.
        st.seat_names[s] = ae_np_lan_unique_display_name(st, name.c_str(), -1);
        return s;
    }
    return -1;
}

const std::string& ae_np_lan_local_player_id() {
    // Chosen once and then kept, even if the lobby's player id appears or changes later, so the
    // seat held under it can still be found.
    if (g_lnch_lan_player_id.empty()) {
        const char* lobby_id = psx_lobby_player_id();
        g_lnch_lan_player_id = lobby_id && *lobby_id ? ae_np_lan_single_line(lobby_id) : random_player_id();
    }
    return g_lnch_lan_player_id;
}

// Only the hosting process removes the files. The error_code overloads keep a missing file from
// throwing, and clearing the flag makes a second call do nothing.
void ae_np_lan_atexit_cleanup() {
    if (!g_lnch_hosting_lan) return;
    std::error_code ec;
    std::filesystem::remove(ae_np_lan_file(), ec);
    std::filesystem::remove(lock_file(), ec);
    g_lnch_hosting_lan = false;
}

bool ae_np_lan_host_is_gone(const AeLanLobbyState& state) {
    // Without a recorded pid nothing can be checked, so the host is presumed alive, as it is when
    // the system gives no answer. A running process with a different start stamp means the pid was
    // reused and the host is gone.
    if (state.host_pid <= 0) return false;
    const std::optional<uint64_t> started = platform_process_start_stamp(state.host_pid);
    // A stamp of 0 was written where the system could not say; only the process id then counts.
    return started && (*started == 0 || (state.host_started != 0 && *started != state.host_started));
}

// Reads the lines in the order ae_np_lan_format_state_file writes them, so both must change
// together and new lines belong at the end. *out is replaced even when the result is false, which
// happens when the endpoint line is empty.
bool ae_np_lan_parse_state_file(std::string_view text, AeLanLobbyState* out) {
    AeLanLobbyState st;
    LineReader in(text);
    st.name = in.next_or_empty();
    st.game = in.next_or_empty();
    st.host_endpoint = in.next_or_empty();
    st.host_name = in.next_or_empty();
    st.guest_name = in.next_or_empty();
    st.started = in.next_or_empty() == "1" ? 1 : 0;
    st.host_seat = std::max(0, std::atoi(in.next_or_empty().c_str()));
    st.password = in.next_or_empty();
    if (!st.password.empty() && !ae_np_lan_is_password_verifier(st.password)) {
        // A file of an earlier writer kept the password in clear; from here on only its verifier lives.
        std::string verifier = ae_np_lan_make_password_verifier(st.password);
        // This changes the state in memory only; the file keeps its text until the next write.
        // Without randomness the clear password stays here, so that joins can still be checked
        // against it.
        if (!verifier.empty()) st.password = std::move(verifier);
    }
    const std::string seq = in.next_or_empty();
    const unsigned long seq_value = seq.empty() ? 0 : std::strtoul(seq.c_str(), nullptr, 10);
    // A missing or zero generation becomes 1, because 0 in a start order means "leave it as it
    // is".
    st.start_seq = seq_value != 0 ? static_cast<uint32_t>(seq_value) : 1;
    st.seat_count = kAeLanSeatsMin;
    std::string count_line;
    if (!in.next(&count_line)) {
        // The two-seat layout of earlier writers: only the mirrored names.
        const int host = st.host_seat == 1 ? 1 : 0;
        st.seat_names[host] = st.host_name;
        st.seat_names[1 - host] = st.guest_name;
    } else {
        const int count = std::atoi(count_line.c_str());
        if (count >= kAeLanSeatsMin && count <= kAeLanSeatsMax) st.seat_count = count;
        for (int s = 0; s < st.seat_count; ++s) st.seat_names[s] = in.next_or_empty();
        for (int s = 0; s < st.seat_count; ++s) st.seat_ids[s] = in.next_or_empty();
        // Added after the seats, so earlier readers stop before them and earlier files simply lack them.
        const std::string pid = in.next_or_empty(), started = in.next_or_empty();
        // Either both values are good or neither is kept; a half-read pid could make a live host
        // look gone.
        if (!parse_decimal(pid, &st.host_pid) || !parse_decimal(started, &st.host_started) || st.host_pid <= 0) {
            st.host_pid = 0;
            st.host_started = 0;
        }
    }
    ae_np_lan_sync_legacy_names(st);
    *out = std::move(st);
    return !out->host_endpoint.empty();
}

bool ae_np_lan_format_state_file(const AeLanLobbyState& state, std::string* out) {
    AeLanLobbyState st = state;
    ae_np_lan_sync_legacy_names(st);
    std::string password = ae_np_lan_single_line(st.password);
    if (!password.empty() && !ae_np_lan_is_password_verifier(password)) {
        password = ae_np_lan_make_password_verifier(password);
        // Leaves *out untouched, so the caller must not write anything.
        if (password.empty()) return false;  // never in clear
    }
    std::string text;
    // Each value is made single-line, so a line break inside a name cannot shift the lines after
    // it.
    auto line = [&text](std::string_view v) {
        text += ae_np_lan_single_line(v);
        text += '\n';
    };
    line(st.name);
    line(st.game);
    line(st.host_endpoint);
    line(st.host_name);
    line(st.guest_name);
    line(st.started ? "1" : "0");
    line(std::to_string(st.host_seat));
    line(password);
    line(std::to_string(st.start_seq == 0 ? 1 : st.start_seq));
    line(std::to_string(st.seat_count));
    for (int s = 0; s < st.seat_count; ++s) line(st.seat_names[s]);
    for (int s = 0; s < st.seat_count; ++s) line(st.seat_ids[s]);
    if (st.host_pid > 0) {
        line(std::to_string(st.host_pid));
        line(std::to_string(st.host_started));
    }
    *out = std::move(text);
    return true;
}

// False means no usable lobby. *state is untouched if the file could not be read, but may be
// overwritten if its content was refused. The file is not locked here; a caller that will write
// the state back holds AeLanFileLock around both calls.
bool ae_np_read_lan_state(AeLanLobbyState* state) {
    if (!state) return false;
    if (g_lnch_remote_lan) {
        *state = g_lnch_remote_lan_state;
        ae_np_lan_sync_legacy_names(*state);
        return !state->host_endpoint.empty();
    }
    std::string text;
    if (!platform_read_regular_file(ae_np_lan_file(), kStateFileMaxBytes, &text, nullptr)) return false;
    if (!ae_np_lan_parse_state_file(text, state)) return false;
    if (ae_np_lan_host_is_gone(*state)) {
        // Its host crashed or was killed before it could remove the file: no lobby, whoever reads it.
        state->host_endpoint.clear();
        return false;
    }
    return true;
}

// Reads the file even while a remote lobby is joined by switching the flag off for one call. It
// has to be restored before returning, or later writes would go to the file.
bool ae_np_read_lan_state_file(AeLanLobbyState* state) {
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    const bool usable = ae_np_read_lan_state(state);
    g_lnch_remote_lan = remote;
    return usable;
}

bool ae_np_write_lan_state(const AeLanLobbyState& state) {
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = state;
        ae_np_lan_sync_legacy_names(g_lnch_remote_lan_state);
        return true;
    }
    std::string text;
    AeLanLobbyState stamped = state;
    if (g_lnch_hosting_lan) {
        // A writer that does not host keeps the host's stamp it read.
        stamped.host_pid = ::getpid();
        stamped.host_started = platform_process_start_stamp(stamped.host_pid).value_or(0);
    }
    // A password that cannot be turned into a verifier stops the write here, and the file keeps
    // its earlier content.
    if (!ae_np_lan_format_state_file(stamped, &text)) return false;
    return platform_write_user_file(ae_np_lan_file(), text, nullptr);
}

bool ae_np_lan_clear_started() {
    // Declared before the read so that it lasts until the write has returned. With a remote lobby
    // only the copy in memory is changed.
    AeLanFileLock lock;
    AeLanLobbyState st;
    if (!lock.held() || !ae_np_read_lan_state(&st)) return false;
    st.started = 0;
    return ae_np_write_lan_state(st);
}
