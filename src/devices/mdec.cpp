// MDEC as the guest sees it: the command/data and status/control ports, parameter collection, the DMA
// word paths, activity queries, diagnostics and the snapshot section.
#include "devices/mdec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/snapshot_io.h"
#include "devices/mdec_internal.h"

// Turns the guest's port and DMA writes into MDEC commands, runs each one once its last parameter
// is in, and hands the decoded bytes back as words. A first word becomes the command and fixes how
// many 16-bit parameters follow; execute_command then loads a table or calls the decoder, which
// fills out_buf for the read side to drain. All of it works on the one global mdec record, so
// ports, DMA, diagnostics and snapshots see the same state. The DMA side takes no input while
// output is unread, because the next decode starts its output from zero.
MdecState mdec;
uint32_t g_mdec_decode_count;
uint64_t mdec_last_color_decode_cycle = kMdecNeverDecodedCycle;

namespace {

// mdec_dma_write_words copies whole words into the halfword buffer, and only on a little-endian
// host does the low half land first, as write_data stores it.
static_assert(std::endian::native == std::endian::little, "parameter words are copied as halfword pairs");

constexpr uint32_t kCmdDecode = 1;
constexpr uint32_t kCmdSetQuant = 2;
constexpr uint32_t kCmdSetScale = 3;
constexpr uint32_t kMaxParamHalfwords = 0xFFFF * 2;  // the largest a decode command word can ask for
constexpr uint32_t kSnapshotMaxParams = 0x400000;
constexpr uint32_t kSnapshotMaxOutput = 0x800000;
// Longer ages are cut to this on restore; 2^40 cycles are about nine hours of guest time.
constexpr uint64_t kSnapshotMaxAge = 1ull << 40;
constexpr uint64_t kNeverDecodedAge = 1000;
// 10 ms of the 33,868,800 Hz CPU clock; the next constant is half of it.
constexpr uint64_t kCyclesPer10Ms = 338688;
constexpr uint64_t kCyclesPer5Ms = 169344;

constexpr uint32_t kStatusOutputEmpty = 1u << 31;
constexpr uint32_t kStatusInFull = 1u << 30;
constexpr uint32_t kStatusBusy = 1u << 29;
constexpr uint32_t kStatusDataInRequest = 1u << 28;
constexpr uint32_t kStatusDataOutRequest = 1u << 27;
constexpr uint32_t kControlReset = 1u << 31;
constexpr uint32_t kControlDmaIn = 1u << 30;
constexpr uint32_t kControlDmaOut = 1u << 29;

struct {
    MdecTraceEvent ring[kMdecTraceEntries];
    uint64_t seq;
} s_mdec_trace;

inline bool output_pending() { return mdec.out_pos < mdec.out_len; }
// The count is tested besides the flag because a restored record may still be receiving with all
// its parameters in.
inline bool collecting() { return mdec.receiving && mdec.param_received < mdec.param_expected; }

// Clears the record but keeps the owned buffers (they live for the whole process).
void clear_record_keeping_buffers() {
    MdecState& m = mdec;
    uint16_t* in_buf = m.in_buf;
    uint8_t* out_buf = m.out_buf;
    const uint32_t in_capacity = m.in_capacity, out_capacity = m.out_capacity;
    // This wipes the buffer pointers and capacities too, so they are saved before it and put back
    // after it; otherwise the buffers would be lost.
    std::memset(&m, 0, sizeof(m));
    m.in_buf = in_buf;
    m.in_capacity = in_capacity;
    m.out_buf = out_buf;
    m.out_capacity = out_capacity;
}

// Back to idle, so the next word is read as a command. Output and format bits stay, since the
// guest still has to read what a decode produced.
void end_command() {
    mdec.param_expected = mdec.param_received = 0;
    mdec.receiving = 0;
    mdec.flag_reserved = 0;
}

void execute_command() {
    MdecState& m = mdec;
    switch (m.command_word >> 29) {
    case kCmdSetQuant:
        // Each halfword carries two table bytes, low byte first: 0x1234 in in_buf[0] gives
        // quant_luma[0] = 0x34 and quant_luma[1] = 0x12.
        for (int k = 0; k < 32; ++k) {
            m.quant_luma[2 * k] = static_cast<uint8_t>(m.in_buf[k]);
            m.quant_luma[2 * k + 1] = static_cast<uint8_t>(m.in_buf[k] >> 8);
        }
        // Bit 0 says that a chroma table follows in halfwords 32 to 63; start_command asked for 64
        // halfwords instead of 32 by the same bit. Without it both planes share the luma table.
        if (m.command_word & 1) {
            for (int k = 0; k < 32; ++k) {
                m.quant_chroma[2 * k] = static_cast<uint8_t>(m.in_buf[32 + k]);
                m.quant_chroma[2 * k + 1] = static_cast<uint8_t>(m.in_buf[32 + k] >> 8);
            }
        } else {
            std::memcpy(m.quant_chroma, m.quant_luma, sizeof(m.quant_chroma));
        }
        break;
    case kCmdSetScale:
        // Stored transposed, the layout the IDCT routines index: parameter 1 goes to entry 8 and
        // parameter 8 to entry 1. The shift drops three fraction bits, so 0x5A82 (23170) becomes
        // 2896.
        for (int i = 0; i < 64; ++i)
            m.idct_table[(i % 8) * 8 + i / 8] = static_cast<int16_t>(static_cast<int16_t>(m.in_buf[i]) >> 3);
        break;
    case kCmdDecode:
        execute_decode();
        break;
    default:
        break;
    }
    // Must come after the switch, because execute_decode takes its input length from
    // param_received, which this clears.
    end_command();
}

// Latches the command word and works out how many halfwords must follow. The output format bits
// are taken from every command word, table loads included, and the status word shows them two bits
// lower.
void start_command(uint32_t value) {
    MdecState& m = mdec;
    m.command_word = value;
    m.flag_reserved = 0;
    m.current_block = 4;
    m.receiving = 1;
    m.param_received = 0;
    m.out_bit15 = (value >> 25) & 1;
    m.out_signed = (value >> 26) & 1;
    m.out_depth = (value >> 27) & 3;
    switch (value >> 29) {
    case kCmdDecode: m.param_expected = (value & 0xFFFF) * 2; break;
    case kCmdSetQuant: m.param_expected = (value & 1) ? 64 : 32; break;
    case kCmdSetScale: m.param_expected = 64; break;
    default: m.param_expected = 0; break;
    }
    // The buffer is sized for the whole command here, so that write_data and the DMA copy can
    // store without checking capacity. With no parameters, or when the buffer cannot grow, the
    // command ends at once and the next word counts as a new command.
    if (m.param_expected == 0 || !mdec_grow_buffer(m.in_buf, m.in_capacity, m.param_expected, kMdecInInitialHalfwords))
        end_command();
}

void write_data(uint32_t value) {
    MdecState& m = mdec;
    if (collecting()) {
        m.in_buf[m.param_received++] = static_cast<uint16_t>(value);
        // With an odd number of halfwords left, the upper half of the last word is dropped instead
        // of being stored past param_expected.
        if (m.param_received < m.param_expected) m.in_buf[m.param_received++] = static_cast<uint16_t>(value >> 16);
        if (m.param_received >= m.param_expected) execute_command();
        return;
    }
    start_command(value);
}

void write_control(uint32_t value) {
    MdecState& m = mdec;
    if (value & kControlReset) {
        // Pending output and parameters go; the buffers and the tables stay.
        MdecState kept = m;
        clear_record_keeping_buffers();
        std::memcpy(m.quant_luma, kept.quant_luma, sizeof(m.quant_luma));
        std::memcpy(m.quant_chroma, kept.quant_chroma, sizeof(m.quant_chroma));
        std::memcpy(m.idct_table, kept.idct_table, sizeof(m.idct_table));
        m.out_depth = kMdecDepth15;
        m.current_block = 4;
    }
    // Read from the same word even when it also resets, so 0xE0000000 clears the decoder and then
    // enables DMA both ways.
    m.dma_in_enable = (value & kControlDmaIn) ? 1 : 0;
    m.dma_out_enable = (value & kControlDmaOut) ? 1 : 0;
}

uint32_t status_word() {
    const MdecState& m = mdec;
    // Low 16 bits: parameter words still to come, less one, with a lone halfword rounded up to a
    // word. 64 halfwords with none received give ((64 + 1) >> 1) - 1 = 31; with nothing being
    // collected the field reads 0xFFFF.
    uint32_t s = collecting() ? ((((m.param_expected - m.param_received + 1) >> 1) - 1) & 0xFFFF) : 0xFFFF;
    s |= static_cast<uint32_t>(m.current_block & 7) << 16;
    s |= static_cast<uint32_t>(m.out_bit15 & 1) << 23;
    s |= static_cast<uint32_t>(m.out_signed & 1) << 24;
    s |= static_cast<uint32_t>(m.out_depth & 3) << 25;
    // Unread output takes precedence: the input then reads as full and no input request is raised,
    // whatever dma_in_enable says. This agrees with mdec_dma_write_ready.
    if (output_pending()) {
        s |= kStatusInFull;
        if (m.receiving) s |= kStatusBusy;
        if (m.dma_out_enable) s |= kStatusDataOutRequest;
    } else {
        s |= kStatusOutputEmpty;
        if (!m.receiving) {
            if (m.dma_in_enable) s |= kStatusDataInRequest;
        } else if (m.param_received < m.param_expected) {
            s |= kStatusBusy;
            if (m.dma_in_enable) s |= kStatusDataInRequest;
        } else {
            s |= kStatusInFull | kStatusBusy;
        }
    }
    return s;
}

// ---- snapshot section ----

// The section's fixed part, walked in layout order by both the writer and the reader.
struct SnapshotHeader {
    // n is param_received and l is out_len. They travel here and not in the register walk because
    // they also give the lengths of the two payloads after the fixed part.
    uint32_t version, n, l;
    uint64_t age;
};

// The order and width of these fields are the stored format, so a change here needs a new
// kMdecSnapshotVersion. The sizes add up to kMdecSnapshotHeaderBytes: 52 bytes of words, 8
// reserved, 8 single-byte registers, 256 of tables, then 4 + 4 + 8 make 340.
template <class Io>
void snapshot_fields(Io& io, MdecState& m, SnapshotHeader& h) {
    io.field("version", h.version);
    io.field("command_word", m.command_word);
    io.field("param_expected", m.param_expected);
    io.field("last_status", m.last_status);
    io.field("decode_units", m.decode_units);
    io.field("decode_blocks", m.decode_blocks);
    io.field("decode_end", m.decode_end);
    io.field("decode_consumed", m.decode_consumed);
    io.field("decode_input", m.decode_input);
    io.field("dma_in_words", m.dma_in_words);
    io.field("out_words_read", m.out_words_read);
    io.field("out_underruns", m.out_underruns);
    io.field("out_pos", m.out_pos);
    io.reserved(8);
    io.field("out_bit15", m.out_bit15);
    io.field("out_signed", m.out_signed);
    io.field("out_depth", m.out_depth);
    io.field("current_block", m.current_block);
    io.field("receiving", m.receiving);
    io.field("flag_reserved", m.flag_reserved);
    io.field("dma_in_enable", m.dma_in_enable);
    io.field("dma_out_enable", m.dma_out_enable);
    io.field("quant_luma", m.quant_luma);
    io.field("quant_chroma", m.quant_chroma);
    io.field("idct_table", m.idct_table);
    io.field("params", h.n);
    io.field("output_bytes", h.l);
    io.field("decode_age", h.age);
}

// The fixed part of the section (the header record and the decoder's registers) as the cursor sees it.
struct SnapshotImage {
    MdecState m;
    SnapshotHeader h;
};
constexpr auto kSnapshotWalk = [](auto& io, SnapshotImage& s) { snapshot_fields(io, s.m, s.h); };

// The last decode is stored as an age instead of a cycle number, so it can be placed relative to
// the clock at restore. A decode cycle ahead of the clock counts as never decoded.
SnapshotHeader live_header() {
    const uint64_t now = psx_cycle_count;
    return SnapshotHeader{kMdecSnapshotVersion, mdec.param_received, mdec.out_len,
                          mdec_last_color_decode_cycle > now ? kNeverDecodedAge : now - mdec_last_color_decode_cycle};
}

// Every count and index of a restored record must fit what the code that runs next relies on.
bool snapshot_record_valid(const MdecState& m, const SnapshotHeader& h) {
    // out_pos beyond the output length would put the read index outside the stored bytes.
    if (h.n > kSnapshotMaxParams || h.l > kSnapshotMaxOutput || h.l < m.out_pos) return false;
    // Parameters received may equal those expected but not exceed them, or the subtraction that
    // gives the remaining room would wrap.
    if (m.param_expected > kMaxParamHalfwords || h.n > m.param_expected) return false;
    const uint8_t flags[] = {m.out_bit15, m.out_signed, m.receiving, m.flag_reserved, m.dma_in_enable,
                             m.dma_out_enable};
    for (uint8_t f : flags)
        if (f > 1) return false;
    return m.out_depth <= 3 && m.current_block <= 7;
}

}  // namespace

// Start-up order matters: the self-test overwrites the quantiser and IDCT tables and the format
// bits, so it has to run before the guest loads any of them. It leaves the quantisers at 1 and the
// IDCT table at zero.
void mdec_init() {
    clear_record_keeping_buffers();
    mdec_debug_clear();
    g_mdec_decode_count = 0;
    mdec_last_color_decode_cycle = kMdecNeverDecodedCycle;
    std::memset(mdec.quant_luma, 1, sizeof(mdec.quant_luma));
    std::memset(mdec.quant_chroma, 1, sizeof(mdec.quant_chroma));
    mdec.out_depth = kMdecDepth15;
    mdec.current_block = 4;
    if (const char* failure = mdec_self_test()) psx_fatal_halt(failure);
}

// Only the low three address bits decide: 0x1F801820 gives 0, the data port, and 0x1F801824 gives
// 4, the control port.
void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0) write_data(value);
    else write_control(value);
}

uint32_t mdec_read(uint32_t address) {
    if ((address & 7) == 0) return mdec_dma_read_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

void mdec_dma_write_word(uint32_t word) { write_data(word); }

// Returns how many words were taken, which may be fewer than count: a command that produces output
// stops the loop, and the caller keeps the rest until that output is read. Gives the same result
// as feeding words singly through write_data, but copies parameters in bulk.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    MdecState& m = mdec;
    uint32_t i = 0;
    while (i < count) {
        if (output_pending()) break;
        if (!m.receiving) {
            write_data(words[i++]);
            continue;
        }
        // Without this stop the room would be 0 and write_data would take the word for a new
        // command.
        if (m.param_received >= m.param_expected) break;
        const uint32_t room = m.param_expected - m.param_received;
        const uint32_t take = std::min(count - i, room / 2);
        // Only one halfword is missing, which a whole-word copy would overrun; write_data stores
        // the low half and runs the command.
        if (take == 0) {
            write_data(words[i++]);
            continue;
        }
        std::memcpy(m.in_buf + m.param_received, words + i, static_cast<size_t>(take) * 4);
        m.param_received += take * 2;
        i += take;
        if (m.param_received >= m.param_expected) execute_command();
    }
    return i;
}

// Reading with nothing pending returns 0 and counts as an underrun; out_words_read counts such
// reads too.
uint32_t mdec_dma_read_word() {
    MdecState& m = mdec;
    ++m.out_words_read;
    if (!output_pending()) {
        ++m.out_underruns;
        return 0;
    }
    // A tail shorter than four bytes fills the low bytes and leaves the upper ones zero.
    const uint32_t take = std::min<uint32_t>(4, m.out_len - m.out_pos);
    uint32_t word = 0;
    for (uint32_t i = 0; i < take; ++i) word |= static_cast<uint32_t>(m.out_buf[m.out_pos + i]) << (8 * i);
    m.out_pos += take;
    // Draining the last byte resets both indexes, which lets the DMA side accept input again.
    if (m.out_pos >= m.out_len) m.out_len = m.out_pos = 0;
    return word;
}

uint32_t mdec_dma_read_words(uint32_t* destination, uint32_t count) {
    uint32_t copied = 0;
    while (copied < count && output_pending()) destination[copied++] = mdec_dma_read_word();
    return copied;
}

int mdec_dma_write_ready() {
    if (output_pending()) return 0;
    if (!mdec.receiving) return 1;
    return mdec.param_received < mdec.param_expected ? 1 : 0;
}

int mdec_dma_read_ready() { return output_pending() ? 1 : 0; }

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end() {}

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t n) {
    const uint64_t now = psx_cycle_count;
    // The clock can be behind the stored cycle, as when nothing was decoded yet; the unsigned
    // subtraction below would then wrap. For n = 3 the limit is 3 * 338688 + 169344 = 1185408
    // cycles.
    if (now < mdec_last_color_decode_cycle) return 0;
    return now - mdec_last_color_decode_cycle <= n * kCyclesPer10Ms + kCyclesPer5Ms ? 1 : 0;
}

int64_t mdec_color_age_cycles() {
    const uint64_t now = psx_cycle_count;
    if (mdec_last_color_decode_cycle == kMdecNeverDecodedCycle || now < mdec_last_color_decode_cycle) return -1;
    return static_cast<int64_t>(now - mdec_last_color_decode_cycle);
}

// Filled by position, so this list must keep the exact order of MdecDebugState; swapped fields
// would still compile.
MdecDebugState* mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return nullptr;
    const MdecState& m = mdec;
    *out = {m.command_word,   m.param_expected,  m.param_received,  m.out_len,       m.out_pos,
            m.out_depth,      m.out_signed,      m.out_bit15,       m.receiving,     m.flag_reserved,
            m.dma_in_enable,  m.dma_out_enable,  m.last_status,     m.decode_units,  m.decode_blocks,
            m.decode_end,     m.decode_consumed, m.decode_input,    m.dma_in_words,  m.out_words_read,
            m.out_underruns};
    return out;
}

uint64_t mdec_debug_get_event_total() { return s_mdec_trace.seq; }

uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecTraceEvent* destination, uint32_t max) {
    const uint64_t total = s_mdec_trace.seq;
    uint64_t first = std::max(from, total > kMdecTraceEntries ? total - kMdecTraceEntries : 0);
    const uint64_t end = std::min(to, total);
    uint32_t count = 0;
    for (uint64_t s = first; s < end && count < max; ++s) destination[count++] = s_mdec_trace.ring[s % kMdecTraceEntries];
    return count;
}

void mdec_debug_clear() { std::memset(&s_mdec_trace, 0, sizeof(s_mdec_trace)); }

uint64_t mdec_snapshot_bytes() {
    const uint64_t bytes = kMdecSnapshotHeaderBytes + 2ull * mdec.param_received + mdec.out_len;
    return bytes > 0xFFFFFFFFull ? 0 : bytes;
}

// The buffer must hold mdec_snapshot_bytes() bytes, taken with no MDEC activity in between. Behind
// the fixed part come the received parameters, then the whole output including bytes already read,
// since out_pos counts from its start.
void mdec_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    SnapshotImage image{mdec, live_header()};
    const SnapshotHeader& h = image.h;
    SnapshotIo io = SnapshotIo::writing(buffer, kMdecSnapshotHeaderBytes + 2ull * h.n + h.l);
    kSnapshotWalk(io, image);
    io.bytes(mdec.in_buf, 2ull * h.n);
    io.bytes(mdec.out_buf, h.l);
}

void mdec_snapshot_dump(char* text, size_t capacity) {
    SnapshotImage image{mdec, live_header()};
    snapshot_dump(kSnapshotWalk, image, text, capacity);
}

int mdec_snapshot_read(const uint8_t* buffer, uint64_t length) {
    if (!buffer || length < kMdecSnapshotHeaderBytes) return 0;
    // Works on a copy, so a refusal further down leaves the live registers as they were.
    SnapshotImage image{mdec, {}};
    MdecState& next = image.m;
    const SnapshotHeader& h = image.h;
    SnapshotIo io = SnapshotIo::reading(buffer, kMdecSnapshotHeaderBytes);
    kSnapshotWalk(io, image);
    if (!io.consumed_all()) return 0;
    if (h.version != kMdecSnapshotVersion || !snapshot_record_valid(next, h)) return 0;
    // The subtraction cannot wrap after the length check at the top, and the sum is 64-bit with
    // both counts already bounded.
    if (length - kMdecSnapshotHeaderBytes < 2ull * h.n + h.l) return 0;
    // Later parameter words land up to param_expected, so the input buffer must hold that many.
    const uint32_t in_need = std::max({next.param_expected, h.n, 1u});
    if (!mdec_grow_buffer(mdec.in_buf, mdec.in_capacity, in_need, kMdecInInitialHalfwords)) return 0;
    if (!mdec_grow_buffer(mdec.out_buf, mdec.out_capacity, std::max(h.l, 1u), kMdecOutInitialBytes)) return 0;
    // The copy still holds the pointers from before the two calls above, which may have replaced
    // the buffers.
    next.in_buf = mdec.in_buf;
    next.in_capacity = mdec.in_capacity;
    next.out_buf = mdec.out_buf;
    next.out_capacity = mdec.out_capacity;
    next.param_received = h.n;
    next.out_len = h.l;
    const uint8_t* payload = buffer + kMdecSnapshotHeaderBytes;
    if (h.n) std::memcpy(next.in_buf, payload, 2ull * h.n);
    if (h.l) std::memcpy(next.out_buf, payload + 2ull * h.n, h.l);
    // The commit: nothing after this point can fail.
    mdec = next;
    // The stored age is counted back from the current clock, so psx_cycle_count must already hold
    // the restored time. At cycle 5000 an age of 2000 gives 3000; an age past the start of time
    // gives cycle 0.
    const uint64_t now = psx_cycle_count;
    // The writer stores a machine that never decoded as this age: it stays one that never decoded, so that a
    // load does not make it look as if a movie had just played.
    const uint64_t age = std::min(h.age, kSnapshotMaxAge);
    if (h.age == kNeverDecodedAge) mdec_last_color_decode_cycle = kMdecNeverDecodedCycle;
    else mdec_last_color_decode_cycle = age < now ? now - age : 0;
    return 1;
}
