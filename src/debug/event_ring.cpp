/*
 * Records hardware events in a fixed ring and turns them into JSON for the debug commands. A
 * record takes the next running number, lands in the slot of that number modulo the ring size, and
 * is stamped with the machine's state at that moment: cycle, interrupt registers, current function
 * and the kind of code running. Readers start from the total and walk the newest records still
 * held, oldest first. The tail command formats into a bounded buffer and the dump command into a
 * growing string, both through format_record, so their records look alike. No lock is taken.
 */
#include "debug/event_ring.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "overlay/overlay_loader.h"
#include "platform/user_file.h"

namespace {

constexpr int kDefaultJsonRecords = 256;
constexpr size_t kJsonRecordRoom = 600;  // a record (at most 511 characters) and the closing text
constexpr size_t kRecordTextMax = 512;
constexpr int kTailDefault = 64;
constexpr int kTailMax = 4000;
constexpr size_t kTailBytesPerRecord = 256;
constexpr size_t kPathCapacity = 256;
constexpr char kDefaultFile[] = "event_ring.json";

struct EventRingState {
    EventRingRecord ring[kEventRingSize];
    u64 seq;
};
EventRingState s_ring;  // zero-initialised: 3 MiB of bss
// Never null, because the setter turns a null probe back into the loader's function;
// event_ring_record_aux calls it unchecked.
u32 (*s_overlay_probe)() = overlay_loader_get_inprogress;

size_t format_record(char* out, const EventRingRecord& r) {
    const int n = std::snprintf(out, kRecordTextMax,
                                "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"kind\":\"%s\",\"mode\":\"%s\","
                                "\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\","
                                "\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                                r.seq, r.cycle, event_ring_kind_name(r.kind), event_ring_mode_name(r.mode), r.pc,
                                r.func, r.ovl, r.istat, r.imask, static_cast<unsigned>(r.detail), r.aux);
    // snprintf returns the length it wanted, so a cut record counts as the 511 characters really
    // in the buffer and a failed format as none.
    return n < 0 ? 0 : static_cast<size_t>(n) < kRecordTextMax ? static_cast<size_t>(n) : kRecordTextMax - 1;
}

u64 retained() { return s_ring.seq < kEventRingSize ? s_ring.seq : kEventRingSize; }

}  // namespace

void event_ring_record_aux(u32 kind, u32 detail, u32 aux) {
    const u64 n = s_ring.seq++;
    EventRingRecord& r = s_ring.ring[n % kEventRingSize];
    r.seq = n;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = s_overlay_probe();
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = aux;
    r.kind = static_cast<u16>(kind);
    // The overlay is asked first: with one in progress the mode is native overlay even while the
    // interpreter is active.
    r.mode = r.ovl ? kEventModeNativeOverlay : dirty_ram_interp_is_active() ? kEventModeInterp : kEventModeStatic;
    // Keeps the low 8 bits, so a detail of 0x1FF is stored as 0xFF.
    r.detail = static_cast<u8>(detail);
}

void event_ring_record(u32 kind, u32 detail) { event_ring_record_aux(kind, detail, 0); }

// Numbering starts again at 0, so a reader that remembers an earlier total must drop it.
void event_ring_clear() {
    s_ring.seq = 0;
    std::memset(s_ring.ring, 0, sizeof s_ring.ring);
}

u64 event_ring_total() { return s_ring.seq; }

// Refers into the ring itself: once n has been overwritten the slot holds a newer record, so the
// caller compares its seq with n.
const EventRingRecord& event_ring_slot(u64 n) { return s_ring.ring[n % kEventRingSize]; }

// Returns the length without the terminator. An n of 0 or less asks for 256 records, and a larger
// n than the ring holds is cut to what is there. It stops between records when space runs short,
// so from 600 bytes up the text stays complete JSON.
size_t event_ring_dump_json(char* buffer, size_t size, int n) {
    if (!buffer || size == 0) return 0;
    const u64 total = s_ring.seq;
    u64 count = n <= 0 ? kDefaultJsonRecords : static_cast<u64>(n);
    if (count > retained()) count = retained();
    int len = std::snprintf(buffer, size, "{\"total\":%" PRIu64 ",\"events\":[", total);
    // A tiny buffer still ends terminated: with size 10 the opening is cut to 9 characters, no
    // record is added, and the closing text finds room for its terminator alone.
    size_t pos = len < 0 ? 0 : static_cast<size_t>(len) < size ? static_cast<size_t>(len) : size - 1;
    char text[kRecordTextMax];
    for (u64 i = total - count, first = i; i < total; ++i) {
        // The size is tested first because the subtraction is unsigned and would wrap for a buffer
        // below 600 bytes.
        if (size < kJsonRecordRoom || pos >= size - kJsonRecordRoom) break;
        const size_t tl = format_record(text, event_ring_slot(i));
        if (i != first) buffer[pos++] = ',';
        std::memcpy(buffer + pos, text, tl);
        pos += tl;
    }
    len = std::snprintf(buffer + pos, size - pos, "]}");
    if (len > 0) pos += static_cast<size_t>(len) < size - pos ? static_cast<size_t>(len) : size - pos - 1;
    return pos;
}

int event_ring_file_text(std::string* text) {
    const u64 total = s_ring.seq, count = retained();
    try {
        text->clear();
        // 240 bytes a record is an estimate that saves regrowth; longer records still fit, as the
        // string grows.
        text->reserve(static_cast<size_t>(count) * 240 + 4);
        char record[kRecordTextMax];
        *text += "[";
        for (u64 i = total - count; i < total; ++i) {
            if (i != total - count) *text += ",\n";
            // The call fills record before append reads it, since arguments are evaluated before
            // the function runs.
            text->append(record, format_record(record, event_ring_slot(i)));
        }
        *text += "]\n";
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(count);
}

const char* event_ring_kind_name(u32 kind) {
    switch (kind) {
        case kEventIrqDeliver: return "IRQ_DELIVER";
        case kEventIrqGate: return "IRQ_GATE";
        case kEventIstatRaise: return "ISTAT_RAISE";
        case kEventIstatChange: return "ISTAT_CHANGE";
        case kEventDmaKick: return "DMA_KICK";
        case kEventDmaDone: return "DMA_DONE";
        case kEventKindMode: return "MODE";
        case kEventDmaSched: return "DMA_SCHED";
        case kEventEnq: return "ENQ";
        case kEventDeq: return "DEQ";
        default: return "NONE";
    }
}

const char* event_ring_mode_name(u32 mode) {
    switch (mode) {
        case kEventModeStatic: return "STATIC";
        case kEventModeNativeOverlay: return "NATIVE_OVERLAY";
        case kEventModeInterp: return "INTERP";
        default: return "UNKNOWN";
    }
}

void event_ring_set_overlay_probe_for_testing(u32 (*probe)()) {
    s_overlay_probe = probe ? probe : overlay_loader_get_inprogress;
}

// ---- commands ----

void cmd_event_ring_tail(int id, const char* request) {
    int n = json_get_int(request, "n", kTailDefault);
    // Without the lower bound, an n of 0 or less would make event_ring_dump_json switch to its own
    // default of 256, which this buffer is not sized for.
    n = n < 1 ? 1 : n > kTailMax ? kTailMax : n;
    // The two extra shares let n = 1 work: 768 bytes leave 168 before the 600 kept free for a
    // record, and the opening text is shorter than that.
    const size_t capacity = (static_cast<size_t>(n) + 2) * kTailBytesPerRecord;
    std::unique_ptr<char[]> text(new (std::nothrow) char[capacity]);
    if (!text) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    event_ring_dump_json(text.get(), capacity, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text.get());
}

void cmd_event_ring_dump(int id, const char* request) {
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", kDefaultFile, &file)) return;
    std::string text, error;
    const int entries = event_ring_file_text(&text);
    // An empty ring is no failure: it gives 0 entries and a file holding an empty array.
    if (entries < 0) return debug_reply_error(id, "alloc failed");
    if (!debug_file_write(file, text, &error)) return debug_reply_error(id, error.c_str());
    char shown[kJsonEscapeCapacity];
    // The path goes into a JSON string, where a bare quote or backslash would break the reply.
    json_escape_string(shown, file.shown.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, shown, entries);
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
