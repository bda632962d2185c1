// The lobby's WebSocket input: the upgrade answer check on the bytes as text, and the frame cutter on a
// 4096-byte receive buffer filled with them. Each cut must shrink the buffer (or empty it) and never
// hand out a text longer than the buffer could hold.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/rnet_ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t body = 0;
    if (rnet_ws_check_upgrade_response(text.c_str(), text.size(), "dGhlIHNhbXBsZSBub25jZQ==", &body) == 1 &&
        body > text.size())
        std::abort();

    static uint8_t buf[kRNetWsLobbyBufferBytes];
    static char message[kRNetWsLobbyBufferBytes];
    uint64_t fill = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, fill);
    for (;;) {
        const uint64_t before = fill;
        const int r = rnet_ws_take_frame(buf, &fill, message, sizeof message);
        if (r == RNET_WS_FRAME_NEED_MORE) break;
        if (fill >= before && before != 0) std::abort();
        if (r == RNET_WS_FRAME_TEXT && std::strlen(message) > kRNetWsLobbyBufferBytes - 4) std::abort();
        if (r == RNET_WS_FRAME_CLOSE || r == RNET_WS_FRAME_DISCARDED) break;
    }
    return 0;
}
