// Debug commands: how the CD-ROM drive and the DMA controller feed the guest. The DMA registers and trace,
// the CD-ROM DMA history and read log, the drive's register trace, command and sector histories, its sector
// buffer, read timing and bursts, the load-acceleration switches, warm routes and data shards.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/datashard.h"
#include "core/fntrace.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "devices/dma.h"
#include "frontend/audio_out.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"

namespace {

// The three sizes below are what reply_members allocates and also the limit it passes to the
// exporter.
constexpr int kCdromStatsBytes = 2048;
constexpr int kWarmRouteBytes = 512;
constexpr int kDataShardBytes = 1024;
// Bounds the len of cmd_cdrom_sector_dump and sizes its stack buffer, so the clamp and the array
// cannot drift apart.
constexpr u32 kMaxSectorDump = 2340;

// Frame bounds of the ring windows: each applies only when it is 0 or more.
struct FrameBounds {
    s32 lo = -1, hi = -1;
    // The sign is tested before the cast, because -1 as a u32 is 4294967295 and as a low bound
    // would reject nearly every frame. With lo 100 and hi -1, frame 250 holds and frame 99 does
    // not.
    bool holds(u32 frame) const {
        return (lo < 0 || frame >= static_cast<u32>(lo)) && (hi < 0 || frame <= static_cast<u32>(hi));
    }
};
FrameBounds frame_bounds(const char* request) {
    return {json_get_int(request, "frame_lo", -1), json_get_int(request, "frame_hi", -1)};
}

// The first sequence number of a window of n over a ring of that capacity holding total records.
u64 window_start(u64 total, u64 n, u64 capacity) {
    // With 1000 records in a ring of 256, the oldest one still held is 744.
    const u64 oldest = total >= capacity ? total - capacity : 0;
    // In that ring n = 100 starts at 900, while n = 300 is held back to 744. The comparison also
    // keeps total - n from wrapping. Returning 0 for n >= total is right only while callers clamp
    // n to the capacity, since then nothing has been overwritten yet.
    return n < total ? std::max(oldest, total - n) : 0;
}
// Sequence numbers count from 0 and total is the next one to be given, so the result is 0 until
// the ring has been filled once and gone past its end.
u64 oldest_of(u64 total, u64 capacity) { return total >= capacity ? total - capacity : 0; }

const char* dma_kind_name(u32 kind) {
    switch (kind) {
        case 'S': return "start";
        case 'W': return "write";
        case 'C': return "complete";
        default: return "unknown";
    }
}

// Case matters in these codes: 'S' is a sector and 's' a skipped one, 'A' is XA audio and 'a'
// skipped XA. Folding the case would merge different events.
const char* cd_trace_kind_name(u8 kind) {
    switch (kind) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// Writes two digits for each byte, high half first, so 0x3F becomes "3f". With n = 0 it adds an
// empty string, which leaves the caller's quotes around nothing.
void hex_lower(DebugText& t, const u8* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    t.add_raw(hex.c_str());
}

// A neighbour's statistics members, placed after "ok".
void reply_members(int id, int (*exporter)(char*, int), int size, bool own_line_feed) {
    // Zero-filled, so an exporter that writes nothing leaves an empty string and not stray bytes.
    std::vector<char> text(static_cast<size_t>(size), 0);
    exporter(text.data(), size);
    // The exporter's text is bare members without braces. The comma is added only when there are
    // some, so an empty export still gives a valid {"id":1,"ok":true}.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}%s", id, text[0] ? "," : "", text.data(),
                          own_line_feed ? "\n" : "");
}

// A 0-or-1 switch key: other values only report.
bool switch_value(const char* request, const char* key, int* out) {
    const s32 v = json_get_int(request, key, -1);
    // An absent key reads as -1 and ends here with *out untouched, which is why callers can pass
    // the address of a live setting.
    if (v != 0 && v != 1) return false;
    *out = v;
    return true;
}

}  // namespace

void cmd_dma_state(int id, const char*) {
    DmaDebugState s{};
    dma_debug_get_state(&s);
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    for (u32 ch = 0; ch < kDmaChannels; ++ch) {
        // The channels that move in steps (MDEC in and out, CD-ROM) keep their transfer in progress; the
        // others only a completion still to be signalled.
        const DmaAsyncTransfer* async = ch == 0 ? &s.mdec_in : ch == 1 ? &s.mdec_out : ch == 3 ? &s.cdrom : nullptr;
        // A channel without a step-by-step transfer counts as active while its completion is
        // pending. Its remaining count is then the whole transfer, and its cycle count is 0.
        const int active = async ? async->active : s.delayed[ch].pending;
        const u32 remaining = async ? async->remaining : (s.delayed[ch].pending ? s.delayed[ch].total : 0);
        const u32 cycles = async ? async->credit : 0;
        t.add("%s{\"ch\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%d,"
              "\"remaining_words\":%u,\"cycles_accum\":%u}",
              ch ? "," : "", ch, s.madr[ch], s.bcr[ch], s.chcr[ch], active, remaining, cycles);
    }
    t.add_raw("]}");
    t.send();
}

void cmd_dma_trace_dump(int id, const char* request) {
    // At least 1, so the size arithmetic below cannot go under zero, and at most the ring size,
    // which window_start relies on.
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, static_cast<s32>(kDmaTraceEntries)));
    u64 total = 0;
    const DmaTraceRecord* ring = dma_debug_get_trace(&total);
    // An entry is started only while the text is shorter than this, which leaves 512 bytes of the
    // requested size for that entry and the closing part. For n = 1 the text gets 768 bytes and
    // the limit is 256, enough for the opening members to pass.
    const size_t stop = n * 512 - 256;
    DebugText t(n * 512 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
          oldest_of(total, kDmaTraceEntries));
    int out = 0;
    for (u64 seq = window_start(total, n, kDmaTraceEntries); seq < total && t.size() < stop; ++seq) {
        const DmaTraceRecord& r = ring[seq % kDmaTraceEntries];
        // A slot is shared by all sequence numbers equal modulo the ring size, so the stored
        // number must match before the record is believed. Skipped slots are why out is counted
        // apart from seq.
        if (r.seq != seq) continue;
        // The value field is reported as a word count only for start records; the other kinds
        // print 0.
        t.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":"
              "\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
              "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
              out++ ? "," : "", r.seq, r.frame, dma_kind_name(r.kind), r.channel, r.kind == 'S' ? r.value : 0, r.madr,
              r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc);
    }
    t.add("],\"emitted\":%d}", out);
    // The reply is built whole before anything is sent, so an error can still take its place.
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    debug_reply_ok(id);
}

// Without newest the scan starts at the oldest record and takes the first n that pass the frame
// bounds. With newest it looks only at the last n records and filters those, so it may return
// fewer: with a total of 1000 and count 10 it visits 990 to 999, and if four fall outside the
// bounds six are emitted.
void cmd_dma_cdrom_history(int id, const char* request) {
    const u64 n = static_cast<u64>(
        std::clamp(json_get_int(request, "count", 256), 1, static_cast<s32>(kDmaCdromHistoryEntries)));
    const FrameBounds frames = frame_bounds(request);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    u64 total = 0;
    const DmaCdromHistoryEntry* ring = dma_debug_get_cdrom_history(&total);
    const u64 oldest = oldest_of(total, kDmaCdromHistoryEntries);
    // The gap between the two is 1152 bytes, room kept for one more entry with its word lists and
    // the closing part. For n = 1 they are 1408 and 256.
    const size_t size = n * 1152 + 256, stop = n * 1152 - 896;
    DebugText t(size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
    u64 out = 0;
    for (u64 seq = newest ? window_start(total, n, kDmaCdromHistoryEntries) : oldest;
         seq < total && out < n && t.size() < stop; ++seq) {
        const DmaCdromHistoryEntry& e = ring[seq % kDmaCdromHistoryEntries];
        if (e.seq != seq || !frames.holds(e.frame)) continue;
        const CdDebugSnapshot& d = e.drive;
        // A record keeps one value for the frame, DICR, I_STAT and the drive's sector position, so
        // the start and end members of those pairs carry the same number. The start and final
        // addresses are stored separately.
        t.add("%s{\"seq\":%" PRIu64 ",\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":"
              "\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":"
              "\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":"
              "\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%u,\"sector_read_pos_start\":"
              "%d,\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
              "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
              out ? "," : "", e.seq, e.frame, e.frame, e.ram_start, e.ram_end, e.word_count, e.words_moved, e.bcr,
              e.chcr, e.dpcr, e.dicr, e.dicr, e.istat, e.istat, e.func, e.initiator_pc, d.last_sector_lba,
              d.last_sector_size, static_cast<s32>(d.slot_pos), static_cast<s32>(d.slot_pos), d.mode_reg,
              d.slot_unread, d.slot_unread, e.completed);
        // The list holds at most the first 15 words; a shorter transfer lists just the words it
        // moved, so unused elements are not shown.
        const u32 first = std::min<u32>(e.words_moved, 15);
        t.add_words(e.first_words, static_cast<int>(first));
        // The last words are kept by word index modulo 16: put them back in order.
        u32 last[16];
        const u32 kept = std::min<u32>(e.words_moved, 16);
        // After 20 words kept is 16, and k = 0 reads index (20 - 16 + 0) % 16 = 4, the oldest word
        // left; k = 15 reads index 3, the newest. After 5 words kept is 5 and the indexes are
        // simply 0 to 4.
        for (u32 k = 0; k < kept; ++k) last[k] = e.last_words[(e.words_moved - kept + k) % 16];
        t.add_raw(",\"last_words\":");
        t.add_words(last, static_cast<int>(kept));
        t.add_raw("}");
        ++out;
    }
    t.add("],\"emitted\":%" PRIu64 "}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_cd_read_log(int id, const char* request) {
    // A negative tail becomes a very large number here, and the minimum below turns it into
    // everything the log still holds.
    const u32 tail = static_cast<u32>(json_get_int(request, "tail", 256));
    const s32 lba_lo = json_get_int(request, "lba_lo", -1), lba_hi = json_get_int(request, "lba_hi", -1);
    const s32 max_entries = json_get_int(request, "max_entries", 65536);
    const u32 total = cd_dma_log_get_total();
    const u32 held = std::min(total, kCdDmaLogEntries);
    // Never more than total, so total - count in the loop cannot wrap.
    const u32 count = std::min(tail, held);
    // This reply goes out in pieces, so count is sent before the filters run. It is the number of
    // records looked at, and the entries listed may be fewer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
    s32 shown = 0;
    for (u32 i = total - count; i < total && shown < max_entries; ++i) {
        // Preset to -1, so an index for which the call stores nothing is dropped by the test
        // below, like a record with a negative address.
        s32 lba = -1;
        u32 dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", shown++ ? "," : "", lba, dest, size);
    }
    debug_server_send_line("]}\n");
}

// Reports one snapshot of the drive, so its members belong to the same moment. Format and
// arguments are matched by position alone, so a new member must go in at the same place in both.
// Some names differ from the fields: sector_available is slot_unread and read_hold_cycles is
// cycles_to_present, while read_hold_events is a constant 0.
void cmd_cdrom_state(int id, const char*) {
    CdDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%" PRIu64 ",\"has_disc\":%u,\"index\":%u,\"stat\":%u,\"request\":%u,"
        "\"irq_enable\":%u,\"irq_flag\":%u,\"mode\":\"0x%02X\",\"param_count\":%u,\"response_read\":%u,"
        "\"response_count\":%u,\"sector_available\":%u,\"sector_read_pos\":%u,\"sector_size\":%u,\"reading\":%u,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%u,"
        "\"read_hold_events\":0,\"int1_pended\":%" PRIu64 ",\"int1_lost\":%" PRIu64 ",\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%" PRIu64 ",\"accel_consumer_wait_cycles\":%" PRIu64 ",\"ring_starved\":%" PRIu64
        ",\"ring_dropped\":%" PRIu64 ",\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%u,\"delay\":%u,\"phase\":%u},\"last_sector\":{\"lba\":%d,\"size\":%u,"
        "\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, s.trace_seq, s.disc_mounted, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable, s.irq_flag, s.mode_reg,
        s.param_count, s.response_read, s.response_count, s.slot_unread, s.slot_pos, s.slot_size, s.reading,
        s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay, s.cycles_to_present, s.int1_pended,
        s.int1_lost, s.pending_dataready, s.accel_consumer_waits, s.accel_consumer_wait_cycles, s.ring_starved,
        s.ring_dropped, s.filter_file, s.filter_channel, s.cd_muted, s.seek_min, s.seek_sec, s.seek_sect,
        s.pending_cmd, s.pending_active, s.cycles_to_pending, s.pending_issued, s.last_sector_lba, s.last_sector_size,
        s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw, s.i_stat);
}

// Takes the last n trace records and then applies the frame bounds to them, so a narrow frame
// range can give fewer than n entries even when older records would match. Entries come out oldest
// first.
void cmd_cdrom_trace_dump(int id, const char* request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, static_cast<s32>(kCdTraceEntries)));
    const FrameBounds frames = frame_bounds(request);
    const CdTraceEntry* ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    // Leaves 400 bytes of the requested size for the last entry and the closing part: for n = 1
    // the limit is 216 of 616.
    const size_t stop = n * 360 - 144;
    DebugText t(n * 360 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
          oldest_of(total, kCdTraceEntries));
    int out = 0;
    // A null ring gives an empty entries list and not an error.
    for (u64 seq = window_start(total, n, kCdTraceEntries); ring && seq < total && t.size() < stop; ++seq) {
        const CdTraceEntry& r = ring[seq % kCdTraceEntries];
        if (r.seq != seq || !frames.holds(r.frame)) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
              "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":%u,\"request\":%u,"
              "\"irq_enable\":%u,\"irq_flag\":%u,\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,"
              "\"sector_avail\":%u,\"sector_pos\":%u,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
              "\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
              out++ ? "," : "", r.seq, cd_trace_kind_name(r.kind), r.argument, r.value, r.extra, r.func_addr,
              r.store_pc, r.frame, r.i_stat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag,
              r.mode_reg, r.param_count, r.response_read, r.response_count, r.slot_unread, r.slot_pos,
              static_cast<s32>(r.slot_size), r.pending_cmd, r.pending_active, static_cast<s32>(r.cycles_to_pending),
              r.reading, r.read_cmd, r.read_delay);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    debug_reply_ok(id);
}

// Walks back from the newest command until n have passed the frame bounds, so here the bounds are
// applied before counting. Entries come out newest first, the reverse of the trace dump.
void cmd_cdrom_command_history(int id, const char* request) {
    const u64 n = static_cast<u64>(
        std::clamp(json_get_int(request, "count", 128), 1, static_cast<s32>(kCdCommandHistoryEntries)));
    const FrameBounds frames = frame_bounds(request);
    const CdCommandHistoryEntry* ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    const u64 oldest = oldest_of(total, kCdCommandHistoryEntries);
    // Keeps 640 bytes back from the requested size for one more entry and the closing part.
    const size_t stop = n * 640 - 384;
    DebugText t(n * 640 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
    u64 out = 0;
    // The test comes before the decrement, so with a total of 5 the body sees 4, 3, 2, 1 and 0. An
    // empty ring fails the first test, and the wrap of seq below 0 happens only as the loop ends.
    for (u64 seq = total; ring && seq-- > oldest && out < n && t.size() < stop;) {
        const CdCommandHistoryEntry& e = ring[seq % kCdCommandHistoryEntries];
        if (e.seq != seq || !frames.holds(e.frame)) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":"
              "%u,\"params\":[",
              out ? "," : "", e.seq, e.cycle, e.frame, e.kind == 'C' ? "exec" : e.kind == 'Q' ? "queued" : "unknown",
              e.cmd, e.param_count);
        // The list stops at 16 parameters, while param_count is printed as stored.
        for (u32 i = 0; i < std::min<u32>(e.param_count, 16); ++i) t.add("%s\"0x%02X\"", i ? "," : "", e.params[i]);
        t.add("],\"stat\":%u,\"request\":%u,\"irq_enable\":%u,\"irq_flag\":%u,\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],"
              "\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
              "\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
              e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag, e.mode_reg, e.seek_min, e.seek_sec, e.seek_sect,
              e.read_min, e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_cmd, e.pending_active, e.queued_cmd,
              e.queued_valid, e.func_addr, e.store_pc, e.i_stat);
        ++out;
    }
    t.add("],\"emitted\":%" PRIu64 "}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    debug_reply_ok(id);
}

// Like the command history, walks back from the newest sector until n match. The lba key picks a
// single sector address; without it sectors from any address are listed.
void cmd_cdrom_sector_history(int id, const char* request) {
    const u64 n = static_cast<u64>(
        std::clamp(json_get_int(request, "count", 64), 1, static_cast<s32>(kCdSectorHistoryEntries)));
    u32 lba = 0;
    const bool by_lba = json_get_hex(request, "lba", &lba);
    const CdSectorHistoryEntry* ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    const u64 oldest = oldest_of(total, kCdSectorHistoryEntries);
    // Keeps 760 bytes back for one more entry. The captured bytes cost two characters each, so a
    // larger capture array would need a larger share per entry here and in the size below.
    const size_t stop = n * 760 - 504;
    DebugText t(n * 760 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
    u64 out = 0;
    for (u64 seq = total; ring && seq-- > oldest && out < n && t.size() < stop;) {
        const CdSectorHistoryEntry& e = ring[seq % kCdSectorHistoryEntries];
        if (e.seq != seq || (by_lba && static_cast<u32>(e.lba) != lba)) continue;
        // Bounded by the array itself. bytes_len reports this number, so the hex text is always
        // twice as long as it says, while size is the sector's own size.
        const u32 kept = std::min<u32>(e.captured, sizeof e.bytes);
        t.add("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,\"raw_mode\":"
              "\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":%u,\"xa_coding\":\"0x%02X\",\"data_delivered\":"
              "%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
              out ? "," : "", e.seq, e.lba, static_cast<s32>(e.size), e.frame, e.mode_reg, e.have_raw, e.header_mode,
              e.file, e.channel, e.submode, e.coding, e.delivered, e.taken_by_xa, e.withheld, kept);
        hex_lower(t, e.bytes, kept);
        t.add_raw("\"}");
        ++out;
    }
    t.add("],\"emitted\":%" PRIu64 "}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    debug_reply_ok(id);
}

void cmd_cdrom_sector_dump(int id, const char* request) {
    // A negative offset counts as 0 and is not refused.
    const u32 offset = static_cast<u32>(std::max(json_get_int(request, "offset", 0), 0));
    const u32 len = static_cast<u32>(std::clamp(json_get_int(request, "len", 128), 1, static_cast<s32>(kMaxSectorDump)));
    u8 bytes[kMaxSectorDump];
    CdLastSectorInfo info{};
    // Fewer bytes than asked may come back. The array is not cleared first, so only the first
    // copied bytes may be read, and len in the reply is that number.
    const u32 copied = cdrom_debug_copy_last_sector(offset, len, bytes, &info);
    // Two digits for each byte plus 512 for the members around them: 128 bytes ask for 768.
    DebugText t(2 * copied + 512);
    t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%u,\"size\":%u},\"last\":{\"lba\":%d,"
          "\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%u,\"len\":%u,\"hex\":\"",
          id, info.slot_unread, info.slot_pos, info.slot_size, info.last_sector_lba, info.last_sector_size,
          info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw, offset, copied);
    hex_lower(t, bytes, copied);
    t.add_raw("\"}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_cdrom_timing(int id, const char* request) {
    // The reset comes before the report, so the reply already shows the statistics after it.
    if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
    reply_members(id, cdrom_timing_stats_json, kCdromStatsBytes, true);
}

void cmd_cdrom_timing_dump(int id, const char* request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "tail", 1024), 1, static_cast<s32>(kCdTimingRecords)));
    const s32 lba_lo = json_get_int(request, "lba_lo", -1), lba_hi = json_get_int(request, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    int out = 0;
    // The comparison keeps the unsigned subtraction from wrapping when fewer than n records exist.
    for (u64 seq = n < total ? total - n : 0; seq < total; ++seq) {
        CdTimingRecord r{};
        // A false result means no record for this number; it is passed over without ending the
        // dump.
        if (!cdrom_timing_record(seq, &r)) continue;
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // Gives one flag as 0 or 1. Flags of 5 have bits 0 and 2 set, so data and pended print 1
        // and the other four 0.
        auto bit = [&](int b) { return (r.flags >> b) & 1; };
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"frame\":%u,\"due\":%" PRIu64 ",\"buffer\":%" PRIu64
                              ",\"irq_arm\":%" PRIu64 ",\"intc\":%" PRIu64 ",\"data\":%d,\"dma\":%d,\"pended\":%d,"
                              "\"lost\":%d,\"irq_armed\":%d,\"intc_seen\":%d}",
                              out++ ? "," : "", r.seq, r.lba, r.frame, r.scheduled, r.actual, r.int1_raised,
                              r.int1_presented, bit(0), bit(1), bit(2), bit(3), bit(4), bit(5));
    }
    debug_server_send_line("]}\n");
}

void cmd_cdrom_bursts(int id, const char* request) {
    constexpr int kMaxBursts = 128;
    // The upper limit is the length of the array below, so the number handed to cdrom_get_bursts
    // never exceeds what it can hold.
    const int n = std::clamp(json_get_int(request, "count", 32), 1, kMaxBursts);
    CdReadBurst bursts[kMaxBursts];
    const int got = cdrom_get_bursts(bursts, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < got; ++i) {
        const CdReadBurst& b = bursts[i];
        // Both end frames count: a burst from frame 100 to frame 103 reports 4 frames. The
        // milliseconds are the plain difference of the two ticks, so a burst that begins and ends
        // on one tick reports 0.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%" PRIu64
                              ",\"sectors\":%u,\"rate\":%d,\"divisor\":%d}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              b.last_tick_ms - b.first_tick_ms, b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}\n");
}

void cmd_cdrom_instant_rate(int id, const char* request) {
    // A missing key, 0 or a negative number leaves the rate alone. The reply reads the rate back
    // from the drive, so it shows what is in force and not what was asked.
    if (const s32 n = json_get_int(request, "n", 0); n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void cmd_turbo_loads(int id, const char* request) {
    // Writes straight into the live switch. Anything but 0 or 1 leaves it alone, so the command
    // without n is a plain query.
    switch_value(request, "n", &g_turbo_loads_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%" PRIu64 "}\n",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          g_turbo_loads_frames);
}

// Works as cmd_turbo_loads does: n sets the switch only when it is 0 or 1. The reply gives the
// switch and the sink's active state separately, as they are two variables.
void cmd_turbo_audio_sink(int id, const char* request) {
    switch_value(request, "n", &g_turbo_audio_sink_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%" PRIu64 "}\n",
                          id, g_turbo_audio_sink_enabled, g_turbo_audio_sink_active, g_turbo_audio_sink_frames);
}

void cmd_load_transitions(int id, const char* request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "count", 128), 1, static_cast<s32>(kLoadTransitionRingSize)));
    const u64 total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"edges\":[", id, total);
    int out = 0;
    // Visits the last n edges in order, starting at 0 when fewer exist. Numbers that
    // load_transition_get cannot supply are skipped, so the list may have gaps in seq.
    for (u64 seq = n < total ? total - n : 0; seq < total; ++seq) {
        LoadTransitionEntry e{};
        if (!load_transition_get(seq, &e)) continue;
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              out++ ? "," : "", seq, e.frame, e.host_ms, e.data_read, e.load, e.turbo, e.loading_vblanks);
    }
    debug_server_send_line("]}\n");
}

void cmd_warm_cd_route(int id, const char* request) {
    // The local value exists only to receive the switch. The drive is told only when the request
    // held 0 or 1, and the statistics below are read after that.
    if (int on = 0; switch_value(request, "enable", &on)) cdrom_warm_route_set_enabled(on);
    reply_members(id, cdrom_warm_route_stats_json, kWarmRouteBytes, true);
}

void cmd_data_shards(int id, const char* request) {
    if (int on = 0; switch_value(request, "enable", &on)) ds_set_enabled(on);
    // The false means reply_members adds no line feed, unlike the timing and warm route replies.
    reply_members(id, ds_stats_json, kDataShardBytes, false);
}
