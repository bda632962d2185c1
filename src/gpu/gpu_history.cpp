// GPU command history: the GP0 packet ring, the transfer histories, the shaded-quad capture and the
// split-screen trace.
#include "gpu/gpu_history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/host_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

namespace {

#ifdef TESSALY_SMALL_DIAG_RINGS
constexpr uint32_t kGp0RingRecords = 4096;
#else
// At 104 bytes a record the full ring takes about 104 MiB and the small one 416 KiB, which is why
// it is allocated on the first recorded packet and not statically.
constexpr uint32_t kGp0RingRecords = 1u << 20;
#endif
constexpr uint8_t kOpVramCopy = 0x80;
constexpr uint32_t kStackScanWords = 256;
// Must stay a power of two: ram_word turns it into an address mask.
constexpr uint32_t kHistRamBytes = 0x200000;
constexpr uint32_t kReturnLo = 0x80010000u, kReturnHi = 0x8011FFFFu;
constexpr uint32_t kOpJal = 3, kFunctJalr = 9;
// Doubles as the ceiling of the age counters, so a half left undrawn long enough reads the same as
// one never drawn.
constexpr uint8_t kAgeUnseen = 255;

// A transfer between the CPU and VRAM (A0 to VRAM, C0 from it): its rectangle, the function and the
// registers that started it, and its first words.
struct TransferEntry {
    uint16_t x, y, w, h;
    uint32_t first[4];
    // Counts each word reported, so it can exceed the four kept in first.
    uint32_t words;
    uint32_t function;
    uint32_t sp, s1;
};

struct A0Entry : TransferEntry {
    uint32_t ra, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[kA0StackWords];
};

using C0Entry = TransferEntry;

// What one frame's draw areas showed. A display_w of 0 means no usable area was noted in the
// frame.
struct SplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t display_w, display_h;
};

// All recording state, in a single static instance. A slot of -1 means no transfer is open. The
// counts stop at the array size, so the histories keep the first transfers and not the latest.
struct History {
    Gp0RingRecord* ring = nullptr;
    uint32_t head = 0;
    uint64_t seq = 0;
    A0Entry a0[kA0HistoryEntries] = {};
    int a0_count = 0, a0_slot = -1;
    C0Entry c0[kC0HistoryEntries] = {};
    int c0_count = 0, c0_slot = -1;
    int sq_armed = 0, sq_count = 0;
    GpuShadedQuad sq[kShadedQuadCapture] = {};
    SplitTrace split_this = {}, split_last = {};
    uint16_t recent_w = 0, recent_h = 0;
    uint8_t left_age = kAgeUnseen, right_age = kAgeUnseen;
};
History s_hist;

uint32_t ram_word(uint32_t offset) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return 0;
    uint32_t v;
    // The mask both wraps the offset into RAM and aligns it to a word: 0x200006 reads at 0x4.
    std::memcpy(&v, ram + (offset & (kHistRamBytes - 4)), 4);
    return v;
}

bool is_call_return(uint32_t value) {
    if ((value & 3) || value < kReturnLo || value > kReturnHi) return false;
    // A MIPS call returns past its delay slot, so the call sits 8 bytes before the return address:
    // for 0x80010008 the word at 0x80010000 must be a jal or jalr.
    const uint32_t call = ram_word((value - 8) & 0x1FFFFFFFu);
    return (call >> 26) == kOpJal || ((call >> 26) == 0 && (call & 0x3F) == kFunctJalr);
}

// Return addresses on the guest stack of a VRAM-to-VRAM copy's caller.
void scan_stack(Gp0RingRecord& r) {
    const uint32_t sp = g_host.debug_guest_sp();
    r.sp = sp;
    // Skips a stack outside main RAM, such as one in the scratchpad at 0x1F800000; 0x801FFF00
    // passes. The record still holds sp, and its stack_returns stay 0.
    if (sp & 0x1F800000u) return;
    const uint32_t base = sp & 0x1FFFFCu;
    int found = 0;
    for (uint32_t i = 0; i < kStackScanWords && found < kGp0RingStackReturns; ++i) {
        const uint32_t v = ram_word(base + 4 * i);
        if (is_call_return(v)) r.stack_returns[found++] = v;
    }
    // Second pass, only when no word was preceded by a call: any aligned value in the code range
    // is taken, so these entries are weaker evidence than those of the first pass.
    if (found) return;
    for (uint32_t i = 0; i < kStackScanWords && found < kGp0RingStackReturns; ++i) {
        const uint32_t v = ram_word(base + 4 * i);
        if (!(v & 3) && v >= kReturnLo && v <= kReturnHi) r.stack_returns[found++] = v;
    }
}

// Until the ring has filled, the oldest record is in slot 0; after that it is the one head will
// overwrite next. With 4096 records and seq 5000, head and the oldest are both slot 904.
uint32_t oldest_slot() { return s_hist.seq < kGp0RingRecords ? 0 : s_hist.head; }

uint32_t cpu_reg(int reg) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[reg] : 0; }

constexpr int kRegS1 = 17, kRegS2 = 18;

// Opens the next entry of a transfer history, cleared but for the rectangle, function and registers; null,
// with no entry open, once the history is full.
template <class Entry, size_t N>
Entry* open_transfer(Entry (&entries)[N], int& count, int& slot, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (count >= static_cast<int>(N)) {
        // Without this, the words of a transfer that found no room would be added to the last
        // entry stored.
        slot = -1;
        return nullptr;
    }
    Entry& e = entries[count];
    e = Entry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.function = g_debug_current_func_addr;
    e.sp = cpu_reg(kRegSp);
    e.s1 = cpu_reg(kRegS1);
    slot = count++;
    return &e;
}

// One word of a history's open transfer (none while slot is -1): the first four are kept, all counted.
template <class Entry>
void transfer_word(Entry* entries, int slot, uint32_t word) {
    if (slot < 0) return;
    TransferEntry& e = entries[slot];
    // The count is tested before the store because it keeps growing past the end of first.
    if (e.words < 4) e.first[e.words] = word;
    ++e.words;
}

// Each output pointer may be null, and the getters pass theirs straight through.
void copy_transfer(const TransferEntry& e, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                   uint32_t* word1, uint32_t* words) {
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (word0) *word0 = e.first[0];
    if (word1) *word1 = e.first[1];
    if (words) *words = e.words;
}

// Uncapped display width from the horizontal range and resolution bits.
uint32_t raw_display_width() {
    static constexpr uint32_t kWidths[4] = {256, 320, 512, 640};
    static constexpr uint32_t kClocks[4] = {10, 8, 5, 4};
    uint32_t x1, x2, hres1, hres2;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, &hres1, &hres2);
    uint32_t w;
    // Dots are the clock range divided by the clocks per dot; adding 2 and clearing the low two
    // bits rounds to the nearest multiple of 4. A range of 2560 clocks at 8 per dot gives 320,
    // then 322, then 320. An empty or reversed range takes the nominal width, which also keeps the
    // unsigned subtraction from wrapping.
    if (hres2) w = x1 < x2 ? ((x2 - x1) / 7 + 2) & ~3u : 368;
    else w = x1 < x2 ? ((x2 - x1) / kClocks[hres1 & 3] + 2) & ~3u : kWidths[hres1 & 3];
    // A very short range can round down to 0: 8 clocks at 8 per dot give 1 + 2 = 3, masked to 0.
    return w == 0 ? 4 : w;
}

}  // namespace

// ---- GP0 ring ----

void gp0_ring_record(const uint32_t* words, uint32_t count) {
    // Nothing is recorded or allocated until the debug rings are armed.
    if (!host_armed(kHostArmedDebugRings)) return;
    History& h = s_hist;
    if (!h.ring) {
        h.ring = static_cast<Gp0RingRecord*>(std::calloc(kGp0RingRecords, sizeof(Gp0RingRecord)));
        // A failed allocation drops this packet only; the next one tries again.
        if (!h.ring) return;
    }
    Gp0RingRecord& r = h.ring[h.head];
    // The slot may hold an older packet, whose words and stack returns would otherwise show
    // through wherever this one writes none.
    r = Gp0RingRecord{};
    r.frame = psx_frame_number();
    r.seq = uint32_t(h.seq);
    r.source_addr = gpu::s_gpu.gp0_cmd_source_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.current_func = g_debug_current_func_addr;
    r.return_addr = g_host.debug_guest_ra();
    r.opcode = uint8_t(words ? words[0] >> 24 : 0);
    // The length saturates at 255, while at most kGp0RingMaxWords words are stored: a 300-word
    // packet has word_count 255 and 12 words.
    r.word_count = uint8_t(std::min<uint32_t>(count, 255));
    r.ot_rank = gpu_gp0_ot_rank();
    const uint32_t n = words ? std::min<uint32_t>(count, kGp0RingMaxWords) : 0;
    if (n) std::memcpy(r.words, words, sizeof(uint32_t) * size_t(n));
    if (r.opcode == kOpVramCopy) scan_stack(r);
    // Head moves only after the record is filled, so it points at the next slot to write, and the
    // newest record is the one before it.
    h.head = (h.head + 1) % kGp0RingRecords;
    ++h.seq;
}

uint64_t gpu_gp0_ring_total() { return s_hist.seq; }
int gpu_gp0_ring_capacity() { return int(kGp0RingRecords); }
int gpu_gp0_ring_max_words() { return kGp0RingMaxWords; }

// Walks the held records from oldest to newest, so when max is too small the latest packets of the
// frame are the ones left out. Returns 0 for an empty ring, a null buffer or a max of 0 or less.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingRecord* out, int max) {
    if (max <= 0 || !out || !s_hist.ring || s_hist.seq == 0) return 0;
    const uint32_t held = uint32_t(std::min<uint64_t>(s_hist.seq, kGp0RingRecords));
    const uint32_t start = oldest_slot();
    int copied = 0;
    for (uint32_t i = 0; i < held && copied < max; ++i) {
        const Gp0RingRecord& r = s_hist.ring[(start + i) % kGp0RingRecords];
        if (r.frame == frame) out[copied++] = r;
    }
    return copied;
}

// Gives the frames of the oldest and newest records held, or 0 for both when the ring is empty.
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    uint32_t f = 0, l = 0;
    if (s_hist.ring && s_hist.seq) {
        f = s_hist.ring[oldest_slot()].frame;
        // Adding the capacity before subtracting 1 keeps the index valid when head is 0, where the
        // newest record is in the last slot.
        l = s_hist.ring[(s_hist.head + kGp0RingRecords - 1) % kGp0RingRecords].frame;
    }
    if (first) *first = f;
    if (last) *last = l;
}

// ---- Transfer histories ----

void gpu_history_a0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    History& s = s_hist;
    A0Entry* e = open_transfer(s.a0, s.a0_count, s.a0_slot, x, y, w, h);
    if (!e) return;
    e->ra = cpu_reg(kRegRa);
    e->s2 = cpu_reg(kRegS2);
    e->a0 = cpu_reg(kRegA0);
    e->a1 = cpu_reg(kRegA1);
    e->frame = psx_frame_number();
    // Without a CPU pointer the registers read as 0, and the stack words would then come from
    // address 0.
    if (debug_cpu_ptr && !(e->sp & 0x1F800000u)) {
        const uint32_t base = e->sp & 0x1FFFFCu;
        // Stops at the end of RAM, where ram_word would wrap to the start. A base of 0x1FFFF0
        // yields 4 words, and the rest keep the 0 set when the entry was opened.
        for (int i = 0; i < kA0StackWords && base + 4u * uint32_t(i) + 4 <= kHistRamBytes; ++i)
            e->stack[i] = ram_word(base + 4u * uint32_t(i));
    }
}

void gpu_history_a0_word(uint32_t word) { transfer_word(s_hist.a0, s_hist.a0_slot, word); }

void gpu_history_c0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    open_transfer(s_hist.c0, s_hist.c0_count, s_hist.c0_slot, x, y, w, h);
}

void gpu_history_c0_word(uint32_t word) { transfer_word(s_hist.c0, s_hist.c0_slot, word); }

// Words reported after the end are ignored until another transfer opens; the entry itself stays in
// the history.
void gpu_history_c0_close() { s_hist.c0_slot = -1; }

int gpu_get_a0_count() { return s_hist.a0_count; }
int gpu_get_c0_count() { return s_hist.c0_count; }

int gpu_get_a0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* words) {
    // Index 0 is the earliest transfer. For an index outside the history the outputs are left
    // untouched.
    if (i < 0 || i >= s_hist.a0_count) return 0;
    copy_transfer(s_hist.a0[i], x, y, w, h, word0, word1, words);
    return 1;
}

int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[kA0StackWords]) {
    if (i < 0 || i >= s_hist.a0_count) return 0;
    const A0Entry& e = s_hist.a0[i];
    if (function) *function = e.function;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    if (stack) std::memcpy(stack, e.stack, sizeof e.stack);
    return 1;
}

int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (i < 0 || i >= s_hist.a0_count) return 0;
    const A0Entry& e = s_hist.a0[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

int gpu_get_c0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* function,
                       uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words) {
    if (i < 0 || i >= s_hist.c0_count) return 0;
    const C0Entry& e = s_hist.c0[i];
    copy_transfer(e, x, y, w, h, word0, word1, words);
    if (function) *function = e.function;
    if (sp) *sp = e.sp;
    if (s1) *s1 = e.s1;
    return 1;
}

// ---- Shaded-quad capture ----

void gpu_arm_shaded_quad_capture() {
    s_hist.sq_armed = 1;
    s_hist.sq_count = 0;
}

void gpu_history_shaded_quad(const int x4[4], const int y4[4], const uint32_t rgb4[4]) {
    // A full capture keeps its first 32 quads and ignores the rest.
    if (!s_hist.sq_armed || s_hist.sq_count >= kShadedQuadCapture) return;
    GpuShadedQuad& q = s_hist.sq[s_hist.sq_count++];
    for (int i = 0; i < 4; ++i) {
        q.x[i] = x4[i];
        q.y[i] = y4[i];
        q.rgb[i] = rgb4[i] & 0xFFFFFF;
    }
}

int gpu_get_shaded_quad_capture(const GpuShadedQuad** out) {
    s_hist.sq_armed = 0;
    // The caller gets the live buffer and not a copy, so its contents hold only until quads are
    // captured after the next arming.
    if (out) *out = s_hist.sq;
    return s_hist.sq_count;
}

// ---- Split-screen trace ----

void split_trace_note_draw_area() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t raw_w = raw_display_width();
    const uint32_t dw = d.width, dh = d.height;  // the height is already limited to 512
    int32_t area[6];
    gpu_get_draw_area(area);
    const int left = area[0], top = area[1], right = area[2], bottom = area[3];
    // Only a plain 16-bit picture of reasonable size is judged. An odd width has no exact centre,
    // so it is left out too.
    if (dh < 128 || raw_w < 256 || d.depth24 || d.disabled || (dw & 1)) return;
    if (d.display_x + dw > 1024 || d.display_y + dh > 512) return;
    if (!(left < right && top < bottom)) return;
    SplitTrace& t = s_hist.split_this;
    // Halves seen at another display size say nothing about this one, so a change of size within a
    // frame starts the trace over.
    if (t.display_w != 0 && (t.display_w != dw || t.display_h != dh)) t.left_seen = t.right_seen = 0;
    t.display_w = uint16_t(dw);
    t.display_h = uint16_t(dh);
    // The edges may be off by 1/32 of the width, 10 pixels at 320, or by 8 pixels on narrow
    // displays.
    const int tol = raw_w >= 288 ? int(dw / 32) : 8;
    const int dx = int(d.display_x), c = dx + int(dw / 2);
    // The right edge is inclusive, hence the extra 1. For a 320-wide display at x 0, the centre is
    // 160: a left half starts at 10 or less and ends in 149 to 169, a right half starts in 150 to
    // 170 and ends at 309 or more. A full-width area of 0 to 319 matches neither. Only x positions
    // are compared, so the area may lie above or below the displayed picture.
    if (left <= dx + tol && right >= c - tol - 1 && right <= c + tol - 1) t.left_seen = 1;
    if (left >= c - tol && left <= c + tol && right >= dx + int(dw) - tol - 1) t.right_seen = 1;
}

void split_trace_vblank_roll() {
    History& h = s_hist;
    h.split_last = h.split_this;
    const SplitTrace& t = h.split_this;
    // A new display size makes both ages unseen before this frame is counted, so a half drawn at
    // the new size still ends at 0. A frame with no usable area has width 0 and only ages the
    // halves.
    if (t.display_w != 0 && (t.display_w != h.recent_w || t.display_h != h.recent_h)) {
        h.left_age = h.right_age = kAgeUnseen;
        h.recent_w = t.display_w;
        h.recent_h = t.display_h;
    }
    auto age = [](uint8_t& a, bool seen) {
        if (seen) a = 0;
        else if (a != kAgeUnseen) ++a;
    };
    age(h.left_age, t.left_seen);
    age(h.right_age, t.right_seen);
    // Cleared last, because t refers to this same object.
    h.split_this = SplitTrace{};
}

// The recent display size is kept; with both ages already unseen, a later change of size has
// nothing more to undo.
void split_trace_reset() {
    s_hist.split_this = s_hist.split_last = SplitTrace{};
    s_hist.left_age = s_hist.right_age = kAgeUnseen;
}

void split_trace_ages(uint8_t* left_age, uint8_t* right_age) {
    if (left_age) *left_age = s_hist.left_age;
    if (right_age) *right_age = s_hist.right_age;
}
