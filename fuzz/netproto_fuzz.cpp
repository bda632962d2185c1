// Peer datagrams: the decoder on the bytes as they come, and again with the magic and trailer made right
// so that every body check is reached. What it accepts must hold only counts that fit its datagram, and
// an accepted INPUT must encode back to a datagram the decoder accepts again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/rnet_protocol.h"

namespace {

void check(const RNetDatagram& m) {
    if (m.type == RNET_MSG_INPUT) {
        if (m.input.count < 1 || m.input.count > kRNetInputRecordsMax) std::abort();
        for (int i = 0; i < m.input.count; ++i)
            if (m.input.records[i].payload_len > kRNetInputPayloadMax) std::abort();
        static uint8_t again[kRNetDatagramMaxBytes];
        const int n = rnet_proto_encode_input(again, sizeof again, kRNetMagic, m.session_id, m.sender_slot,
                                              m.input.epoch, m.input.ack, m.input.records, m.input.count);
        static RNetDatagram back;
        if (n < 0 || rnet_proto_decode(again, static_cast<size_t>(n), kRNetMagic, &back) != 0) std::abort();
        if (back.input.count != m.input.count) std::abort();
    }
    if (m.type == RNET_MSG_STATE_CHUNK && (m.state.payload_len < 1 || m.state.payload_len > kRNetStateChunkMax))
        std::abort();
    if (m.type == RNET_MSG_RB_SEAL_ROWS && m.rb_seal.count > kRNetSealRowsMax) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RNetDatagram m;
    if (rnet_proto_decode(data, size, kRNetMagic, &m) == 0) check(m);
    if (size < kRNetHeaderBytes + kRNetTrailerBytes) return 0;
    // The same bytes with our magic and a matching trailer, in a buffer of exactly their size.
    std::vector<uint8_t> d(data, data + size);
    const uint32_t magic = kRNetMagic;
    std::memcpy(d.data(), &magic, 4);
    const uint32_t sum = rnet_proto_checksum(d.data(), size - kRNetTrailerBytes);
    std::memcpy(d.data() + size - kRNetTrailerBytes, &sum, 4);
    if (rnet_proto_decode(d.data(), size, kRNetMagic, &m) == 0) check(m);
    return 0;
}
