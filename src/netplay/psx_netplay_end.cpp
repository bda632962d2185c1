// What the two machines of a match must share (the disc and the build's translation of the game, carried by
// the handshake), what the match waits for and what keeps it from starting, and why a match ends, in words:
// the other player left, the connection was lost, the two machines went apart, or the handshake refused the
// match. The barrier of the front end asks, prints the words once and ends the match; the goodbye then tells
// the other machine the reason.
#include <cstdio>
#include <cstring>

#include "base/host_clock.h"
#include "netplay/psx_netplay_internal.h"

namespace {

// The identity bytes a READY carries: the TOC fingerprint and the boot program's digest (SHA-256 each), the
// translation's identity, the disc's name.
constexpr size_t kTocBytes = 32;
constexpr size_t kProgramAt = kTocBytes;
constexpr size_t kTranslationAt = kProgramAt + 32;
constexpr size_t kNameAt = kTranslationAt + 4;
constexpr size_t kNameChars = kRNetIdentityBytes - kNameAt;
static_assert(kNameChars + 1 == sizeof(PsxNetplayIdentity::disc), "the name fills the rest of the identity");

struct Identity {
    bool set = false;
    uint8_t bytes[kRNetIdentityBytes] = {};
};
Identity s_identity;

// How long a refusal that came before the other machine's READY waits for it.
constexpr uint64_t kNpRefusalNamesWaitMs = 500;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An identity as the words name it: the disc's name, the start of its fingerprint and the translation.
void describe(const uint8_t* bytes, char* out, size_t size) {
    char name[kNameChars + 1] = {};
    std::memcpy(name, bytes + kNameAt, kNameChars);
    for (char& c : name)
        if (c && (c < ' ' || c > '~')) c = '?';
    const uint32_t translation = uint32_t(bytes[kTranslationAt]) | uint32_t(bytes[kTranslationAt + 1]) << 8 |
                                 uint32_t(bytes[kTranslationAt + 2]) << 16 | uint32_t(bytes[kTranslationAt + 3]) << 24;
    std::snprintf(out, size, "\"%s\" (TOC %02x%02x%02x%02x, program %02x%02x%02x%02x, translation %08x)",
                  name[0] ? name : "unnamed disc", bytes[0], bytes[1], bytes[2], bytes[3], bytes[kProgramAt],
                  bytes[kProgramAt + 1], bytes[kProgramAt + 2], bytes[kProgramAt + 3], translation);
}

int refused(const uint8_t* theirs, int they_sent, char* words, size_t words_size, char* notice, size_t notice_size) {
    g_np.bye_reason = RNET_BYE_REFUSED;
    char mine[128], other[128];
    describe(s_identity.bytes, mine, sizeof mine);
    if (!they_sent) {
        std::snprintf(words, words_size,
                      "the match is refused: this machine plays disc %s, and the other machine named no disc (it runs "
                      "another build of this program)",
                      mine);
        std::snprintf(notice, notice_size, "Match refused: the other machine runs another build");
        return kNpEndRefused;
    }
    describe(theirs, other, sizeof other);
    std::snprintf(words, words_size, "the match is refused: this machine plays disc %s, the other machine disc %s",
                  mine, other);
    const bool same_disc = std::memcmp(theirs, s_identity.bytes, kTranslationAt) == 0 &&
                           std::memcmp(theirs + kNameAt, s_identity.bytes + kNameAt, kNameChars) == 0;
    std::snprintf(notice, notice_size, "Match refused: the other machine plays another %s", same_disc ? "build" : "disc");
    return kNpEndRefused;
}

enum LinkNote : uint32_t { kNoteSeatClash = 1, kNoteStranger = 2 };

// What the session still waits for: a peer never heard, its handshake, an exchange of the barrier, or inputs.
const char* awaited(const RNetSessionStats& st) {
    if (!st.running) return st.datagrams_received > 0 ? "its handshake" : "nothing heard from it yet";
    switch (g_np.barrier_state) {
        case kNpBarrierIdle: return "its inputs";
        case kNpBarrierMcProbe:
        case kNpBarrierMcXfer: return "the memory-card exchange";
        case kNpBarrierSaveCoord:
        case kNpBarrierSaveProbe:
        case kNpBarrierSaveXfer: return "the coordinated save";
        default: return "the coordinated load";
    }
}

}  // namespace

void psx_netplay_wait_words(char* out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    if (!np_live()) return;
    RNetSessionStats st{};
    rnet_session_get_stats(g_np.session, &st);
    std::snprintf(out, size, "the other player at %s (this machine is seat %d, the %s): %s",
                  g_np.peer[0] ? g_np.peer : "(any address)", g_np.local_slot, g_np.local_slot == 0 ? "host" : "guest",
                  awaited(st));
}

int psx_netplay_take_link_note(char* out, size_t size) {
    if (!out || !size || !np_live()) return 0;
    RNetLinkTrouble trouble{};
    rnet_session_link_trouble(g_np.session, &trouble);
    if (trouble.seat_clash && !(g_np.link_notes_told & kNoteSeatClash)) {
        g_np.link_notes_told |= kNoteSeatClash;
        std::snprintf(out, size, "both machines chose seat %d", g_np.local_slot);
        return 1;
    }
    if (trouble.stranger && !(g_np.link_notes_told & kNoteStranger)) {
        g_np.link_notes_told |= kNoteStranger;
        std::snprintf(out, size, "datagrams arrive from %s, expected %s", trouble.stranger_address, g_np.peer);
        return 1;
    }
    return 0;
}

void psx_netplay_set_identity(const PsxNetplayIdentity* identity) {
    s_identity = Identity{};
    if (!identity) return;
    s_identity.set = true;
    for (size_t i = 0; i < kTocBytes; ++i) {
        const int hi = hex_digit(identity->toc_fingerprint[2 * i]);
        const int lo = hi < 0 ? -1 : hex_digit(identity->toc_fingerprint[2 * i + 1]);
        if (lo < 0) break;
        s_identity.bytes[i] = uint8_t(hi << 4 | lo);
    }
    std::memcpy(s_identity.bytes + kProgramAt, identity->program_sha256, sizeof identity->program_sha256);
    for (int i = 0; i < 4; ++i) s_identity.bytes[kTranslationAt + i] = uint8_t(identity->translation >> (8 * i));
    std::memcpy(s_identity.bytes + kNameAt, identity->disc, strnlen(identity->disc, kNameChars));
}

void np_apply_identity(RNetSession* session) {
    if (s_identity.set) rnet_session_set_identity(session, s_identity.bytes);
}

int psx_netplay_match_end(u32 silence_limit_ms, char* words, size_t words_size, char* notice, size_t notice_size) {
    char scratch_words[8], scratch_notice[8];
    if (!words || !words_size) words = scratch_words, words_size = sizeof scratch_words;
    if (!notice || !notice_size) notice = scratch_notice, notice_size = sizeof scratch_notice;
    words[0] = notice[0] = '\0';
    if (!np_live()) return kNpEndNone;
    uint8_t theirs[kRNetIdentityBytes] = {};
    int they_sent = 0;
    if (rnet_session_refused(g_np.session, theirs, &they_sent))
        return refused(theirs, they_sent, words, words_size, notice, notice_size);
    if (g_np.apart) {
        g_np.bye_reason = RNET_BYE_APART;
        g_np.bye_tick = g_np.apart_tick;
        std::snprintf(words, words_size,
                      "the two machines went apart at tick %u: their states differ and have not agreed again for %u s",
                      g_np.apart_tick, unsigned(kNpApartLimitMs / 1000));
        std::snprintf(notice, notice_size, "The two machines went apart at tick %u", g_np.apart_tick);
        return kNpEndApart;
    }
    RNetSessionStats st{};
    rnet_session_get_stats(g_np.session, &st);
    if (st.bye_seen) {
        uint32_t tick = 0;
        switch (rnet_session_bye_reason(g_np.session, &tick)) {
            case RNET_BYE_APART:
                std::snprintf(words, words_size, "the two machines went apart at tick %u (the other machine saw it first)",
                              tick);
                std::snprintf(notice, notice_size, "The two machines went apart at tick %u", tick);
                return kNpEndApart;
            case RNET_BYE_REFUSED:
                // In the handshake its READY, which names its disc, may still be on the way behind the goodbye:
                // the end waits a moment for it, so that the words can name both discs.
                if (!rnet_session_is_running(g_np.session)) {
                    if (!g_np.refused_bye_ms) g_np.refused_bye_ms = psx_host_mono_ms() | 1;
                    if (psx_host_mono_ms() - g_np.refused_bye_ms < kNpRefusalNamesWaitMs) return kNpEndNone;
                }
                std::snprintf(words, words_size, "the other machine refused the match: it plays another disc or build");
                std::snprintf(notice, notice_size, "Match refused: the other machine plays another disc");
                return kNpEndRefused;
            default:
                std::snprintf(words, words_size, "the other player left");
                std::snprintf(notice, notice_size, "The other player left");
                return kNpEndPeerLeft;
        }
    }
    if (!rnet_session_peer_disconnected(g_np.session, silence_limit_ms)) return kNpEndNone;
    if (st.datagrams_received > 0) {
        std::snprintf(words, words_size, "the connection to the other player was lost (nothing heard for %.1f s)",
                      silence_limit_ms / 1000.0);
        std::snprintf(notice, notice_size, "Connection lost: nothing heard for %.1f s", silence_limit_ms / 1000.0);
    } else {
        std::snprintf(words, words_size, "the other player at %s never answered", g_np.peer[0] ? g_np.peer : "(any)");
        std::snprintf(notice, notice_size, "The other player never answered");
    }
    return kNpEndPeerLost;
}
