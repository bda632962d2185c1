// Peer datagrams: the decoder on any bytes, and what it accepted must be self-consistent and encode back
// to a datagram the decoder accepts again.
#include <cstdlib>
#include <cstring>

#include "net/rnet_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RNetDatagram m;
    if (rnet_proto_decode(data, size, kRNetMagic, &m) != 0) return 0;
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
    return 0;
}
