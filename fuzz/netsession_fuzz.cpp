// The peer session receiving whatever a peer may send: the input is a seat layout and a series of
// datagrams (each a 2-byte length and its bytes, given our magic, session id and a right trailer so that
// they reach the session's handlers), delivered through a datagram pipe on a fake clock between pumps,
// admissions, transfer and probe answers. Nothing may crash, read out of bounds or run away.
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_util.h"
#include "net/rnet_session.h"

namespace {

constexpr uint32_t kSession = 0x5E55;

struct Pipe {
    std::deque<std::vector<uint8_t>> inbox;
    int64_t clock = 1000000;
};

int pipe_send(void*, const uint8_t*, size_t len) { return static_cast<int>(len); }

int pipe_recv(void* user, uint8_t* buf, size_t cap, size_t* out_len) {
    return fuzz::take_datagram(static_cast<Pipe*>(user)->inbox, buf, cap, out_len);
}

void sample(uint32_t tick, RNetInputRecord* out, void*) {
    out->payload_len = 8;
    out->payload[0] = static_cast<uint8_t>(tick);
}

void publish(uint32_t, const RNetInputRecord*, uint8_t, void*) {}

int64_t clock_of(void* user) { return static_cast<Pipe*>(user)->clock; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Pipe pipe;
    const uint8_t players = static_cast<uint8_t>(2 + data[0] % 7);
    const uint8_t slot = static_cast<uint8_t>(data[1] % players);
    RNetSessionConfig config{players, slot, 3, 3, kSession, kRNetMagic, 0};
    RNetSessionCallbacks cb{sample, publish, clock_of, nullptr, &pipe};
    RNetSession* s = rnet_session_create(&config, &cb);
    if (!s) return 0;
    rnet_session_start_pipe(s, pipe_send, pipe_recv, &pipe);
    static const uint8_t blob[3000] = {1, 2, 3};
    for (size_t pos = 2; pos + 2 <= size;) {
        const size_t len = static_cast<size_t>(data[pos] | (data[pos + 1] << 8)) % (kRNetDatagramMaxBytes + 1);
        pos += 2;
        const size_t n = len < size - pos ? len : size - pos;
        std::vector<uint8_t> d(data + pos, data + pos + n);
        pos += n;
        if (d.size() >= kRNetHeaderBytes + kRNetTrailerBytes) {
            const uint32_t magic = kRNetMagic, session = kSession;
            std::memcpy(d.data(), &magic, 4);
            std::memcpy(d.data() + 6, &session, 4);
            const uint32_t sum = rnet_proto_checksum(d.data(), d.size() - kRNetTrailerBytes);
            std::memcpy(d.data() + d.size() - kRNetTrailerBytes, &sum, 4);
        }
        pipe.inbox.push_back(std::move(d));
        pipe.clock += n % 97;
        rnet_session_pump(s);
        const uint32_t sim = rnet_session_sim_tick(s);
        if (rnet_session_try_admit(s, sim)) rnet_session_advance(s);
        if (rnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) rnet_session_state_finish(s, n & 1);
        if (rnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr)) rnet_session_state_probe_reply(s, n & 2);
        if (slot == 0 && (n & 7) == 5) rnet_session_state_begin(s, 1, 1, blob, sizeof blob);
        RbeInputFrame rows[24];
        rnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, rows, nullptr);
        rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        RNetSessionStats st;
        rnet_session_get_stats(s, &st);
    }
    rnet_session_destroy(s);
    return 0;
}
