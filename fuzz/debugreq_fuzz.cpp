// A debug-server request line as a local script sends it: the field readers with every buffer size the
// commands use, the trace-range list, the client path check and the reply escaping of what they read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debug/debug_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
    const char* text = line.c_str();
    static const char* const kKeys[] = {"cmd", "id", "n", "path", "count", "ranges", "addr", "", "\""};
    static const size_t kCaps[] = {1, 16, 32, 40, 64, 256, 512};
    char value[512];
    char escaped[kJsonEscapeCapacity];
    for (const char* key : kKeys) {
        try {
            (void)json_get_int(text, key, -1);
            u32 word = 0;
            u64 wide = 0;
            (void)json_get_hex(text, key, &word);
            (void)json_get_based(text, key, &wide);
        } catch (const DebugFieldOutOfRange& refused) {
            if (refused.field != key) std::abort();  // a refusal names the field that was read
        }
        for (size_t cap : kCaps) {
            if (json_get_str(text, key, value, cap)) {
                json_escape_string(escaped, value);
                (void)debug_client_path_error(value);
                DebugTraceRange ranges[8];
                (void)psx_debug_parse_trace_ranges(value, ranges, 8);
            }
        }
    }
    DebugTraceRange ranges[4];
    (void)psx_debug_parse_trace_ranges(text, ranges, 4);
    json_escape_string(escaped, text);
    return 0;
}
