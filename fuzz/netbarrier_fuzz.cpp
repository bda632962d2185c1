// The guest's barrier facing whatever a host may send: probes of any operation, slot, size and value, and
// transfers of any bytes, between two peer sessions joined by an in-memory pipe on a fake clock. The
// snapshot checker and the memory cards are the program's own. Nothing may crash or read out of bounds, and
// a card blob the barrier must refuse leaves both cards as they were.
//
// Input: commands, each a byte c and its operands. c & 3: 0 probe (op (c >> 2) & 3, then the slot byte, a
// 4-byte size and a 4-byte value); 1 transfer (op (c >> 2) & 3, the slot byte, a 2-byte length and that
// many bytes; with bit 4 set the blob is a card blob's length, 0x40004 bytes, starting with those bytes);
// 2 pump rounds (the next byte); 3 the clock jumps by the next byte in seconds.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "frontend/savestate.h"
#include "net/rnet_session.h"
#include "netplay/psx_netplay_internal.h"

namespace {

constexpr uint32_t kSession = 0xBA77;
constexpr size_t kCardBlob = 0x40004;

struct Link {
    std::deque<std::vector<uint8_t>> to_host, to_guest;
    int64_t clock = 1000000;
};

struct End {
    Link* link;
    bool host;
};

int end_send(void* user, const uint8_t* data, size_t len) {
    auto* e = static_cast<End*>(user);
    (e->host ? e->link->to_guest : e->link->to_host).emplace_back(data, data + len);
    return static_cast<int>(len);
}

int end_recv(void* user, uint8_t* buf, size_t cap, size_t* out_len) {
    auto* e = static_cast<End*>(user);
    auto& box = e->host ? e->link->to_host : e->link->to_guest;
    if (box.empty()) return -1;
    const std::vector<uint8_t> d = std::move(box.front());
    box.pop_front();
    *out_len = d.size() < cap ? d.size() : cap;
    if (*out_len) std::memcpy(buf, d.data(), *out_len);
    return 0;
}

void sample(uint32_t tick, RNetInputRecord* out, void*) {
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->payload_len = 8;
    out->valid = 1;
}
void publish(uint32_t, const RNetInputRecord*, uint8_t, void*) {}
int64_t clock_of(void* user) { return static_cast<Link*>(user)->clock; }

struct Reader {
    const uint8_t* data;
    size_t size, pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

bool cards(std::vector<uint8_t>* out) {
    out->assign(2 * kMemcardBytes, 0);
    for (int c = 0; c < 2; ++c)
        if (memcard_is_present(c)) memcard_export_raw(c, out->data() + c * kMemcardBytes);
    return true;
}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "/tmp/fuzz_netbarrier_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    memcard_init(dir);
    savestate_configure(std::string(dir) + "/states", 0x1234, 0x80010000, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    Link link;
    End host_end{&link, true}, guest_end{&link, false};
    RNetSessionCallbacks cb{sample, publish, clock_of, nullptr, &link};
    RNetSessionConfig hc{2, 0, 2, 3, kSession, kRNetMagic, 0}, gc{2, 1, 2, 3, kSession, kRNetMagic, 0};
    RNetSession* host = rnet_session_create(&hc, &cb);
    RNetSession* guest = rnet_session_create(&gc, &cb);
    if (!host || !guest) std::abort();
    rnet_session_start_pipe(host, end_send, end_recv, &host_end);
    rnet_session_start_pipe(guest, end_send, end_recv, &guest_end);
    for (int i = 0; i < 200 && !(rnet_session_is_running(host) && rnet_session_is_running(guest)); ++i) {
        rnet_session_pump(host);
        rnet_session_pump(guest);
        link.clock += 5;
    }
    std::memset(&g_np, 0, sizeof g_np);
    g_np.started = 1;
    g_np.session = guest;
    g_np.players = 2;
    g_np.local_slot = 1;
    g_np.input_delay = 2;

    auto rounds = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rnet_session_pump(host);
            np_pump_session();
            if (rnet_session_state_probe_take_reply(host, nullptr)) rnet_session_state_probe_finish(host);
            if (rnet_session_state_take_ready(host, nullptr, nullptr, nullptr, nullptr)) rnet_session_state_finish(host, 0);
            link.clock += 3;
        }
    };
    Reader in{data, size};
    while (in.more()) {
        const uint8_t c = in.byte();
        const auto op = uint8_t((c >> 2) & 3);
        switch (c & 3) {
            case 0: {
                const uint8_t slot = in.byte();
                const uint32_t probe_size = in.word() % (kRNetStateMaxBytes + 2);
                rnet_session_state_probe(host, op, slot, probe_size, in.word());
                rounds(8);
                break;
            }
            case 1: {
                const uint8_t slot = in.byte();
                size_t len = in.byte();
                len |= size_t(in.byte()) << 8;
                len = len < in.size - in.pos ? len : in.size - in.pos;
                std::vector<uint8_t> blob(data + in.pos, data + in.pos + len);
                in.pos += len;
                if (c & 0x10) blob.resize(kCardBlob);
                if (blob.empty()) break;
                std::vector<uint8_t> before, after;
                cards(&before);
                if (rnet_session_state_begin(host, op, slot, blob.data(), uint32_t(blob.size())) == 0) rounds(400);
                const bool refusable = blob.size() != kCardBlob || blob[0] > 1 || blob[1] > 1;
                if (op == 2 && refusable) {
                    cards(&after);
                    if (before != after) std::abort();  // a refused card blob changed a card
                }
                break;
            }
            case 2: rounds(in.byte() % 32); break;
            default: link.clock += int64_t(in.byte()) * 1000; rounds(2); break;
        }
    }
    g_np.session = nullptr;
    std::memset(&g_np, 0, sizeof g_np);
    rnet_session_destroy(host);
    rnet_session_destroy(guest);
    return 0;
}
