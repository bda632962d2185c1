// Debug commands: how the game talks to its pads and memory cards over SIO0. The port's registers and
// counters, its byte trace and interrupt ring, card transactions, the hand-off between card traffic and
// the interrupt mask, the I_MASK write trace, the monitors of card data and sector reads, the card images
// and the guest kernel's event control blocks. The card-manager trace, the SIO control-register writes, the
// event-block walks, the code positions of SIO bytes, the chain and card traces and the SIO bursts are not
// recorded by this build: their commands say so.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/frame_counter.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/cmd_control.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/freeze_exporters.h"
#include "debug/trace_ring.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "devices/sio_card.h"

namespace {

// Size of one card image, 128 KiB. cmd_card_buffer_dump uses it to reject offsets past the end and
// to cap the length of a read.
constexpr u32 kCardImageBytes = 131072;
constexpr u32 kEvcbEntries = 32;
// 28 bytes are seven 32-bit words, which is why the snapshot rows below hold seven values.
// Changing one means changing the other, and the word loop in cmd_evcb_snapshot as well.
constexpr u32 kEvcbEntryBytes = 28;

// A copy of the guest's event table with some registers and flags. cmd_evcb_snapshot fills it on
// its stack and hands it to send_evcb_snapshot, so nothing here outlives the command. Only the
// first entry_count rows of entries are meaningful; the rest stay zero.
struct EvcbSnapshot {
    u64 seq, fn_entry_seq;
    u32 tag;  // 0 entry, otherwise exit
    u32 evcb_base, evcb_total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
    u32 entries[kEvcbEntries][7];
};

const char* json_bool_of(int v) { return json_bool(v != 0); }

// The window around a sequence number: [around - before, around + after], before below 0 counting as 0
// and after below 0 as none.
struct SeqWindow {
    u64 lo, hi;
    bool holds(u64 v) const { return v >= lo && v <= hi; }
};
// Both ends are inclusive. Around 100 with 8 before and 16 after gives 92 to 116; around 5 with 8
// before gives 0 to 21. The comparison comes before the subtraction because the numbers are
// unsigned, and 5 - 8 would wrap to a huge lower bound that matches nothing.
SeqWindow seq_window(u64 around, s32 before, s32 after) {
    const u64 b = before < 0 ? 0 : static_cast<u64>(before);
    return {b >= around ? 0 : around - b, after < 0 ? around : around + static_cast<u64>(after)};
}

// Prints one exchange as a JSON object and leaves the separating comma to the caller. The bytes
// word packs four values, lowest first: sent, received, card state before, card state after. For
// example 0x02015A81 prints tx 0x81, rx 0x5A, mc_pre 1 and mc_post 2.
void add_sio_trace_entry(const SioTraceEntry& e) {
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,"
                          "\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.bytes & 0xFF, (e.bytes >> 8) & 0xFF, (e.bytes >> 16) & 0xFF, e.bytes >> 24,
                          e.device_before, e.device_after, e.ctrl, e.guest_func, e.card_abort, e.legacy_countdown,
                          e.in_exception, e.guest_byte_7514, e.sr, e.saved_state_slot0, e.saved_state_slot1);
}

// The numbers are also those the src filter of the two interrupt commands takes, so src=1 selects
// the entries printed as "card".
const char* irq_source_name(u8 src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

void add_sio_irq_entry(const SioIrqEntry& e) {
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.irq_seq, irq_source_name(e.source), e.slot, e.delay, e.exchange_seq, e.card_state, e.device,
                          e.ctrl, e.guest_func, e.guest_byte_7514, e.istat_before, e.istat_after);
}

// One entry before it: the comma as a piece of its own.
void comma_apart(bool first) {
    // Entries are sent one by one, so the comma must go out before every entry but the first.
    // Loops that filter pass out++ == 0 rather than i == 0, since the first entry printed need not
    // be the first one visited.
    if (!first) debug_server_send_line(",");
}

// The position in the table is the numeric close reason, so the order of the names must follow
// that numbering. Values of 7 and above fall outside the table and give "unknown".
const char* txn_end_reason(u8 reason) {
    static const char* const kNames[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "unknown";
}

// Sends one transaction in several pieces: the header fields, then the sent bytes, then the
// answered bytes. The live flag only labels the record; a live one is printed from the same fields
// while its transaction is still open.
void send_card_txn(const CardTxnRecord& t, bool live) {
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          t.txn_seq, t.slot, t.cmd, t.sector, t.byte_count, t.probes_answered, t.exchange_seq_open,
                          t.exchange_seq_last, t.func_open, t.func_close, txn_end_reason(t.close_reason),
                          t.state_at_close, json_bool(live));
    // byte_count can be larger than what the record stores, so both arrays stop at kCardTxnBytes
    // while the "bytes" field above still gives the full count. A reader should compare the two to
    // see whether the tail is absent.
    const u32 n = std::min<u32>(t.byte_count, kCardTxnBytes);
    for (u32 i = 0; i < n; ++i) {
        comma_apart(i == 0);
        debug_server_send_fmt("\"0x%02X\"", t.sent[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (u32 i = 0; i < n; ++i) {
        comma_apart(i == 0);
        debug_server_send_fmt("\"0x%02X\"", t.answered[i]);
    }
    debug_server_send_line("]}");
}

// Writes a complete JSON object without a line end, so that the caller can embed it as a value in
// its own reply.
void send_evcb_snapshot(const EvcbSnapshot& s) {
    debug_server_send_fmt("{\"seq\":%" PRIu64 ",\"fn_entry_seq\":%" PRIu64 ",\"tag\":\"%s\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":"
                          "\"0x%08X\",\"counter_7514\":\"0x%08X\",\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          s.seq, s.fn_entry_seq, s.tag == 0 ? "entry" : "exit", s.evcb_base, s.evcb_total_bytes,
                          s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
    // Keeps the index inside the fixed array whatever entry_count says; the "entry_count" field
    // already sent shows the unclamped number.
    const u32 n = std::min(s.entry_count, kEvcbEntries);
    for (u32 i = 0; i < n; ++i) {
        comma_apart(i == 0);
        const u32* e = s.entries[i];
        // Only the first five of the seven words in a row are printed. The last two are read into
        // the snapshot but do not appear in the reply.
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":"
                              "\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, e[0], e[1], e[2], e[3], e[4]);
    }
    debug_server_send_line("]}");
}

// Builds a little-endian word from four single-byte reads: the bytes 78 56 34 12 give 0x12345678.
// Working by bytes means the address needs no alignment. Each byte is widened to u32 before its
// shift, so a top byte of 0x80 or more does not shift into a sign bit.
u32 guest_word(u32 addr) {
    return static_cast<u32>(psx_read_byte(addr)) | static_cast<u32>(psx_read_byte(addr + 1)) << 8 |
           static_cast<u32>(psx_read_byte(addr + 2)) << 16 | static_cast<u32>(psx_read_byte(addr + 3)) << 24;
}

}  // namespace

// Gathers the pad state of both ports and the debug input override into one buffer and sends it
// once at the end, unlike the trace commands, which send their replies piece by piece.
void cmd_pad_status(int id, const char*) {
    s32 buttons = -1, reads = 0;
    u8 axes[4] = {};
    int axes_valid = 0;
    // Fills the four override values printed at the end of the reply. They are initialised above,
    // so the reply has defined values, buttons -1 and the rest zero, for whatever the call leaves
    // alone.
    debug_server_input_override_state(&buttons, &reads, axes, &axes_valid);
    DebugText t(1024);
    t.add("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id, sio_get_pad_buttons());
    for (int port = 0; port < 2; ++port) {
        u8 sticks[4] = {};
        sio_get_pad_sticks(port, sticks);
        // The mask limits the button word to 16 bits, so that a negative or wider return value
        // still prints as exactly four hex digits.
        t.add(",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}", port,
              static_cast<u32>(sio_get_pad_buttons_slot(port)) & 0xFFFF, json_bool_of(sio_get_pad_connected(port)),
              json_bool_of(sio_get_pad_analog(port)), sticks[0], sticks[1], sticks[2], sticks[3]);
    }
    t.add(",\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
          buttons, reads, axes[0], axes[1], axes[2], axes[3], json_bool_of(axes_valid));
    t.send();
}

// Each value comes from its own getter, in the order of the format string. Adding a field means
// inserting its key and its argument at the same position, with a conversion that fits: the two tx
// counters are 64-bit, unlike the card counters.
void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                          "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
                          "\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
                          "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%" PRIu64 ",\"tx_gated\":%" PRIu64
                          ",\"last_ctrl_on_tx\":\"0x%04X\"}",
                          id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
                          sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
                          sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_last_caller(),
                          sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
                          sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void cmd_mc_status(int id, const char*) {
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        char path[kMemcardPathChars] = {};
        u8 first2[2] = {};
        int present = 0, dirty = 0;
        // Fills path, the first two bytes of the image and both flags for one slot. All of them
        // start at zero, so a slot for which nothing is written shows an empty path and "present"
        // false.
        memcard_debug_info(slot, path, first2, &present, &dirty);
        char escaped[kJsonEscapeCapacity];
        json_escape_string(escaped, path);
        // Replaces bytes outside the printable ASCII range with a question mark, since the magic
        // is shown as text. The bytes 4D 00 print as "M?" in magic, while magic_hex still gives
        // the exact 4D00.
        auto shown = [](u8 c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '?'; };
        // The magic characters may be a quote or a backslash: they go through the escaping too.
        const char magic_raw[3] = {shown(first2[0]), shown(first2[1]), 0};
        char magic[kJsonEscapeCapacity];
        json_escape_string(magic, magic_raw);
        t.add(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
              slot, json_bool_of(present), json_bool_of(dirty), escaped, magic, first2[0], first2[1]);
    }
    t.add_raw("}");
    t.send();
}

// Returns part of a card image as lowercase hex. The arguments are checked before anything is
// allocated, and each failure sends one error reply and ends the command.
void cmd_card_buffer_dump(int id, const char* request) {
    const s32 slot = json_get_int(request, "slot", 0);
    // A negative offset turns into a very large unsigned number here, so the single upper-bound
    // check below rejects it too.
    const u32 offset = static_cast<u32>(json_get_int(request, "offset", 0));
    s32 len = json_get_int(request, "len", 256);
    if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
    // An offset equal to the image size passes this check. It leaves nothing to read, so want
    // becomes 0 and the command ends in the "slot empty or read failed" reply instead.
    if (offset > kCardImageBytes) return debug_reply_error(id, "bad offset");
    if (len <= 0) return debug_reply_error(id, "bad len");
    // The read is cut at the end of the image rather than refused: offset 131000 with len 256
    // gives 72 bytes. The subtraction cannot wrap because the offset was checked above.
    const u32 want = std::min({static_cast<u32>(len), kCardImageBytes, kCardImageBytes - offset});
    std::vector<u8> bytes;
    try {
        bytes.resize(want ? want : 1);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    // The count returned here, not the count requested, sizes the hex text and is reported as
    // "len", so a short read stays consistent in the reply.
    const u32 got = want ? memcard_debug_read_buffer(slot, offset, want, bytes.data()) : 0;
    if (got == 0) return debug_reply_error(id, "slot empty or read failed");
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(got * 2, '0');
    for (u32 i = 0; i < got; ++i) {
        // The high half of the byte goes first, so 0xA5 becomes "a5" and the text reads in memory
        // order.
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%u,\"len\":%u,\"hex\":\"%s\"}", id, slot, offset,
                          got, hex.c_str());
}

void cmd_sio_trace(int id, const char* request) {
    // The clamp is done while the number is still signed; a negative count becomes 1 instead of
    // turning into a huge unsigned value.
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 64), 1, static_cast<s32>(kSioTraceEntries)));
    const SioTraceEntry* ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_trace(&ring, &next);
    // total keeps counting after the ring is full, so it has to be limited to the ring's size as
    // well as to the requested count.
    const u32 n = std::min({total, kSioTraceEntries, count});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    for (u32 i = 0; i < n; ++i) {
        comma_apart(i == 0);
        // Prints the newest n entries, oldest first. next is the slot after the newest entry. In a
        // ring of 8 with next 2 and n 3, the slots are 7, 0 and 1. Adding the ring size before
        // subtracting n keeps the unsigned sum from wrapping below zero. The other ring dumps use
        // the same walk.
        add_sio_trace_entry(ring[(next + kSioTraceEntries - n + i) % kSioTraceEntries]);
    }
    debug_server_send_line("]}\n");
}

// Looks entries up by sequence number instead of by age. This relies on entry s being stored in
// slot s modulo the ring size, so recording and lookup must keep that rule together.
void cmd_sio_trace_window(int id, const char* request) {
    const s32 seq = json_get_int(request, "seq", -1);
    if (seq < 0) return debug_reply_error(id, "missing seq");
    const SioTraceEntry* ring = nullptr;
    u32 next = 0;
    const u64 total = sio_get_trace(&ring, &next);
    // The lowest number that can still be in the ring. With 8 slots and 10 entries recorded,
    // numbers 0 and 1 have been overwritten and the oldest left is 2.
    const u64 oldest = total >= kSioTraceEntries ? total - kSioTraceEntries : 0;
    const SeqWindow w = seq_window(static_cast<u64>(seq), json_get_int(request, "before", 8),
                                   json_get_int(request, "after", 16));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"seq\":%d,\"entries\":[",
                          id, total, oldest, seq);
    int out = 0;
    const u64 first = std::max(w.lo, oldest);
    for (u64 s = first; total > 0 && s <= w.hi && s < total; ++s) {
        const SioTraceEntry& e = ring[s % kSioTraceEntries];
        // Prints a slot only if it holds the number being looked for. Anything else is skipped
        // without a gap marker, so "emitted" can be smaller than the window.
        if (e.seq != static_cast<u32>(s)) continue;
        comma_apart(out++ == 0);
        add_sio_trace_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", out);
}

// The count is applied before the src filter: the command looks at the newest entries and then
// drops those from other sources. With count 64 and src 1, "shown" can be 64 while "emitted" is
// only a few.
void cmd_sio_irq_dump(int id, const char* request) {
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 64), 1, static_cast<s32>(kSioIrqRingEntries)));
    const s32 src = json_get_int(request, "src", -1);
    const SioIrqEntry* ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    const u32 shown = std::min({total, kSioIrqRingEntries, count});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
                          shown, src);
    int out = 0;
    for (u32 i = 0; i < shown; ++i) {
        const SioIrqEntry& e = ring[(next + kSioIrqRingEntries - shown + i) % kSioIrqRingEntries];
        // Any negative src, including the default -1, turns the filter off.
        if (src >= 0 && e.source != src) continue;
        comma_apart(out++ == 0);
        add_sio_irq_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", out);
}

// Finds the interrupts that belong to a stretch of the byte trace, so a number from cmd_sio_trace
// can be followed here. The window applies to exchange_seq, not to the interrupt's own number.
void cmd_sio_irq_window(int id, const char* request) {
    const s32 byte_seq = json_get_int(request, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    const s32 src = json_get_int(request, "src", -1);
    const SeqWindow w = seq_window(static_cast<u64>(byte_seq), json_get_int(request, "before", 8),
                                   json_get_int(request, "after", 16));
    const SioIrqEntry* ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    const u32 available = std::min(total, kSioIrqRingEntries);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, available, byte_seq, src);
    int out = 0;
    // The slot of an interrupt cannot be worked out from a byte number, so the whole filled part
    // of the ring is searched, oldest first.
    for (u32 i = 0; i < available; ++i) {
        const SioIrqEntry& e = ring[(next + kSioIrqRingEntries - available + i) % kSioIrqRingEntries];
        if (!w.holds(e.exchange_seq) || (src >= 0 && e.source != src)) continue;
        comma_apart(out++ == 0);
        add_sio_irq_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", out);
}

// Prints closed transactions from the ring, oldest first, and then the open one, if there is one.
// As in cmd_sio_irq_dump, the filter works on the newest count records, so it does not reach
// further back to make up for skipped ones.
void cmd_card_txn_dump(int id, const char* request) {
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 16), 1, static_cast<s32>(kCardTxnRingEntries)));
    const s32 slot = json_get_int(request, "slot", -1);
    const CardTxnRecord* ring = nullptr;
    u32 next = 0;
    int open = 0;
    const u32 closed = sio_get_card_txns(&ring, &next, &open);
    // The live record is asked for only when the port reports an open transaction. The pointer is
    // still tested afterwards, and "open" in the reply follows the pointer rather than the flag.
    const CardTxnRecord* live = open ? sio_get_card_txn_live() : nullptr;
    const u32 n = std::min({closed, kCardTxnRingEntries, count});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
                          "\"entries\":[",
                          id, closed, json_bool(live != nullptr), slot, n);
    int out = 0;
    for (u32 i = 0; i < n; ++i) {
        const CardTxnRecord& t = ring[(next + kCardTxnRingEntries - n + i) % kCardTxnRingEntries];
        if (slot >= 0 && t.slot != slot) continue;
        comma_apart(out++ == 0);
        send_card_txn(t, false);
    }
    // The open transaction comes last because it is the newest. It is not part of "count", so
    // without a filter "emitted" is one more than "count" when a transaction is open.
    if (live && (slot < 0 || live->slot == slot)) {
        comma_apart(out++ == 0);
        send_card_txn(*live, true);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", out);
}

// The table is indexed by the event number stored in each entry, so its order must match that
// numbering. Number 0 and numbers past the end print as "?".
void cmd_card_handoff(int id, const char* request) {
    static const char* const kKinds[] = {"?",           "probe_abort", "b7_set",
                                         "b7_clear",    "tx",          "card_ack",
                                         "unstick",     "select_flush_ack", "ack_deferred_istat7",
                                         "nest_irq_pulse", "b7_hold"};
    const s32 requested = json_get_int(request, "count", 64);
    u32 next = 0, total = 0;
    const CardHandoffEntry* ring = sio_get_card_handoff(&next, &total);
    const u32 cap = sio_card_handoff_cap();
    // A count of zero or below gives an empty list here, where the other ring dumps raise it to 1.
    // The ring's size is only known at run time; if it were 0, count would be 0 too and the modulo
    // in the loop would not be reached.
    const u32 count = requested > 0 ? std::min({static_cast<u32>(requested), cap, total}) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          sio_card_handoff_armed(), total, count);
    for (u32 i = 0; i < count; ++i) {
        const CardHandoffEntry& e = ring[(next + cap - count + i) % cap];
        comma_apart(i == 0);
        // The mask value is cut to its low eleven bits, the interrupt sources of I_MASK, which fit
        // the three hex digits.
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":"
                              "\"0x%08X\",\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\",\"cyc\":%" PRIu64
                              "}",
                              e.event < sizeof kKinds / sizeof kKinds[0] ? kKinds[e.event] : "?", e.arg,
                              e.imask & 0x7FF, e.last_store_pc, e.guest_func, e.status_word, e.waiting_word,
                              e.finished_word, e.cycle);
    }
    debug_server_send_line("]}\n");
}

// Prints one object per device, keyed by name. The array index is the device number, so the name
// table must keep the order card, pad, none.
void cmd_sio_arm_audit(int id, const char*) {
    SioArmAudit audit[3] = {};
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    static const char* const kDevices[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d) {
        comma_apart(d == 0);
        const SioArmAudit& a = audit[d];
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":"
                              "\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              kDevices[d], a.exchanges, a.acks_armed, a.no_ack, a.ack_without_enable, a.ctrl,
                              a.stat_before, a.stat_after);
    }
    debug_server_send_line("}}\n");
}

// The state arrives as a plain array of 64-bit numbers, and only the position in v gives a value
// its meaning. Reordering that array means changing this argument list with it.
void cmd_pace_state(int id, const char*) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    const s64* v = p.v;
    // Names for v[7]. The value is signed, so it is checked against zero as well as the table's
    // size before it is used as an index.
    static const char* const kOwners[] = {"none", "card", "pad"};
    // timing_active is not part of the array: it has its own getter, is a plain int, and sits
    // between v[1] and v[2]. Its %d must stay at that position among the 64-bit conversions, or
    // the arguments after it would be read wrongly.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%" PRId64 ",\"timing_active\":%d,"
        "\"shift_active\":%" PRId64 ",\"shift_remaining\":%" PRId64 ",\"tx_buffered\":%" PRId64 ",\"ack_active\":%" PRId64
        ",\"ack_remaining\":%" PRId64 ",\"bus_owner\":\"%s\",\"bus_byte_index\":%" PRId64 ",\"tx_writes_buffered\":%" PRId64
        ",\"tx_writes_dropped_busy\":%" PRId64 ",\"tx_writes_dropped_cross_device\":%" PRId64 ",\"tx_buffer_promoted\":%" PRId64
        ",\"tx_buffer_promoted_during_card\":%" PRId64 ",\"pad_byte_processed_in_card_data\":%" PRId64
        ",\"cross_device_pad_during_card\":%" PRId64 "}\n",
        id, v[0] ? "cycle_paced" : "access_legacy", v[1], sio_get_timing_active(), v[2], v[3], v[4], v[5], v[6],
        v[7] >= 0 && v[7] < 3 ? kOwners[v[7]] : "unknown", v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
}

// Lists the newest writes to the interrupt mask. Bit 7 is the controller and memory card
// interrupt, and its set and clear totals come from counters of their own, not from the entries
// listed.
void cmd_imask_trace(int id, const char* request) {
    const s32 requested = std::max(json_get_int(request, "count", 64), 1);
    const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
    u32 next = 0;
    u64 total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    // The minimum is taken in 64 bits because total is a u64. Narrowing it first would turn a
    // total of exactly 2^32 into 0 and list nothing.
    const u32 count = static_cast<u32>(std::min<u64>({static_cast<u64>(requested), total, kImaskTraceEntries}));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%" PRIu64 ",\"bit7_clears\":%" PRIu64 ",\"total\":%" PRIu64
                          ",\"count\":%u,\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, count);
    int out = 0;
    for (u32 i = 0; i < count; ++i) {
        const ImaskTraceEntry& e = ring[(next + kImaskTraceEntries - count + i) % kImaskTraceEntries];
        // Filtering happens after "count" has been sent, so with only_b7c the array may hold fewer
        // entries than "count" announces.
        if (only_b7c && !e.bit7_cleared) continue;
        comma_apart(out++ == 0);
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_set,
                              e.bit7_cleared, e.in_handler);
    }
    debug_server_send_line("]}\n");
}

// Builds the whole reply in one 64 KiB buffer, so a large count may not fit. Stopping at kStop
// leaves 512 bytes for the entry in progress and the closing text. A longer entry format has to
// stay within that reserve.
void cmd_card_data_writes(int id, const char* request) {
    constexpr size_t kStop = 65024;
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 256), 1, static_cast<s32>(kCardDataWriteEntries)));
    const CardDataWriteRecord* ring = nullptr;
    u64 total = 0;
    u32 next = 0;
    const u32 available = card_data_writes_get(&ring, &total, &next);
    const u32 n = std::min(available, count);
    DebugText t(65536);
    t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%" PRIu64 ",\"avail\":%u,\"count\":%u,\"entries\":[", id, total, available,
          n);
    u32 i = 0;
    // The size is tested before each entry is added. Entries go oldest first, so a reply that
    // stops early lacks the newest ones; asking for a smaller count brings them back into range.
    for (; i < n && t.size() < kStop; ++i) {
        const CardDataWriteRecord& e = ring[(next + kCardDataWriteEntries - n + i) % kCardDataWriteEntries];
        t.add("%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
              "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
              i ? "," : "", e.seq, e.cycle, e.ram_offset, e.value, e.width, e.card_state, e.data_idx, e.slot,
              e.last_store_pc, e.guest_func);
    }
    // i falls short of n only when the size limit ended the loop. "count" was written before the
    // loop and still gives the planned number.
    t.add("],\"truncated\":%s}", json_bool(i < n));
    t.send();
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_read_summary(int id, const char*) {
    // The loop below accepts sizes up to and including this value, which again leaves about 512
    // bytes of the 16 KiB buffer for one more entry and the tail.
    constexpr size_t kStop = 15871;
    u32 count = 0;
    const CardReadSummaryRecord* reads = card_read_summary_get(&count);
    count = std::min(count, kCardReadSummaryEntries);
    DebugText t(16384);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count, kCardReadSummaryEntries);
    // The records are read from index 0 upward, with no ring arithmetic. This reply has no
    // truncated flag: fewer entries than "count" means the size limit was reached.
    for (u32 i = 0; i < count && t.size() <= kStop; ++i) {
        const CardReadSummaryRecord& r = reads[i];
        // Sixteen bytes as two digits each, plus the terminator. Each snprintf also writes a
        // terminator, which the next pair overwrites and the last one leaves in place.
        char peek[33];
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.first_bytes[b]);
        t.add("%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":"
              "\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":"
              "\"0x%08X\",\"data_peek\":\"%s\"}",
              i ? "," : "", r.seq, r.cycle, r.slot, r.cmd, r.sector, r.checksum, r.data_idx, r.guest_func,
              r.last_store_pc, static_cast<u32>(r.dest), peek);
    }
    t.add_raw("]}");
    t.send();
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Takes a snapshot of the event table at the moment of the command, directly from guest memory and
// the CPU registers. It needs the debug CPU pointer and replies with an error while that is null.
void cmd_evcb_snapshot(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu ptr");
    EvcbSnapshot s{};
    // This snapshot has no sequence number of its own, so both fields are all ones. tag stays 0
    // from the initialisation and therefore prints as "entry".
    s.seq = s.fn_entry_seq = ~u64{0};
    s.evcb_base = guest_word(0x120);
    s.evcb_total_bytes = guest_word(0x124);
    // Turns the table's size in bytes into entries, at most 32. A size of 448 gives 16, and an
    // incomplete last entry is dropped by the division. Sizes from 896 bytes up give 32, which
    // keeps the reads inside the snapshot's array.
    s.entry_count = s.evcb_total_bytes > kEvcbEntries * kEvcbEntryBytes - 1 ? kEvcbEntries
                                                                             : s.evcb_total_bytes / kEvcbEntryBytes;
    s.counter_7514 = guest_word(0x7514);
    s.flag_75c0 = guest_word(0x75C0);
    // Only one byte is read for this flag, although it is printed with eight digits like the two
    // words beside it.
    s.flag_755a = psx_read_byte(0x755A) & 0xFF;
    // In the MIPS calling convention registers 4 and 5 are a0 and a1, the first two arguments, and
    // register 2 is v0, the return value.
    s.a0 = cpu->gpr[4];
    s.a1 = cpu->gpr[5];
    s.v0 = cpu->gpr[2];
    s.frame = static_cast<u32>(psx_frame_count());
    // Reduces the pointer to an offset within 2 MiB, so the segment bits do not disturb the bound
    // below: 0x8000E028 becomes 0xE028.
    const u32 base = s.evcb_base & 0x1FFFFF;
    u32 read = 0;
    // An entry is read only if all 28 bytes lie below the end of RAM. The first one that would
    // cross it ends the loop.
    for (; read < s.entry_count && base + (read + 1) * kEvcbEntryBytes <= kRamBytes; ++read)
        for (u32 w = 0; w < 7; ++w) s.entries[read][w] = guest_word(base + read * kEvcbEntryBytes + 4 * w);
    // Lowers the count to the rows actually filled, so send_evcb_snapshot does not print untouched
    // zero rows as if they were events.
    s.entry_count = read;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    send_evcb_snapshot(s);
    debug_server_send_line("}\n");
}

// The freeze report keeps its section of the SIO code positions, empty since nothing records them.
void debug_server_freeze_dump_sio_pc_json(SafeText& out, u32) { out.put("[]"); }
