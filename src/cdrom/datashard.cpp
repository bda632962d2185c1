/*
 * Records what a guest routine reads, writes and leaves in registers, and replays the result when
 * the routine is entered again with the same arguments and the same input bytes.
 * psx_datashard_enter looks for a matching shard and either replays it or arms a capture; the
 * ds_note_ functions then mark the bytes touched, and psx_datashard_ret turns the marks into a
 * shard that is linked into memory and written to a file. Everything lives in s_ds, which holds
 * one capture at a time. Anything a shard cannot describe poisons the capture, which is then
 * dropped at its return. ds_init must name the folder before a key is first entered for its files
 * to be read.
 */
#include "cdrom/datashard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/dispatch_services.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "platform/user_file.h"

// Set to 1 when a capture is armed and back to 0 at its matching return or at a reset. It stays 1
// for a poisoned capture, which noting() filters out.
int g_ds_recording = 0;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSpaceBytes = 0x200400;        // 2 MiB RAM + 1 KiB scratchpad
// Capture offsets place the scratchpad directly after RAM, so one flat array covers both: RAM is 0
// to 0x1FFFFF, the scratchpad 0x200000 to 0x2003FF.
constexpr uint32_t kScratchOffset = 0x200000;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPages = (kSpaceBytes + kPageBytes - 1) / kPageBytes;  // 513
constexpr uint32_t kBuckets = 64;
// A byte counts at most twice, once as read and once as written, so the total can reach 2 *
// 0x200400 = 0x400800, just above this budget.
constexpr uint32_t kTouchBudgetBytes = 0x400000;
constexpr uint32_t kCycleCreditChunk = 2048;
// Most cycles a shard file may credit (over two minutes of guest time): a replay credits them chunk by chunk
// with an interrupt check after each, so a file claiming more would stall the program for hours.
constexpr uint64_t kMaxShardFileCycles = 0xFFFFFFFFu;
constexpr uint32_t kRegCount = 19;  // r1..r15, r24, r25, HI, LO
// Eight 32-bit words, 4 arguments and 19 registers: 32 + 16 + 76 = 124 bytes. It must change
// together with serialize() and the offsets in load_shard_file().
constexpr uint32_t kFileHeaderBytes = 124;
constexpr uint32_t kMagic = 0x31534450;  // "PDS1"
constexpr uint32_t kRamGuestBase = 0x80000000u;
constexpr uint32_t kScratchGuestBase = 0x1F800000u;

// A run of bytes given as a capture offset, not as a guest address.
struct Range {
    uint32_t offset;
    uint32_t length;
};

// One recorded call. in_bytes and out_bytes hold the contents of their ranges back to back in
// range order, so both are walked with a running position. The crc covers the input bytes and goes
// into the file name; matching compares the bytes themselves. A shard belongs to its bucket list
// and is freed in ds_reset().
struct Shard {
    Shard* next = nullptr;
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t crc = 0;
    std::vector<Range> in_ranges;
    std::vector<uint8_t> in_bytes;
    std::vector<Range> out_ranges;
    std::vector<uint8_t> out_bytes;
    uint32_t regs[kRegCount] = {};
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

struct Stats {
    uint64_t enters = 0, replays = 0, captures_armed = 0, captures_ok = 0, captures_poisoned = 0, verify_fail = 0;
    uint64_t bytes_replayed = 0, cyc_credited = 0;
    uint32_t shards = 0, poison_mmio = 0, poison_dma = 0, poison_thread = 0, poison_budget = 0, poison_stale = 0;
    uint32_t last_key = 0, last_poison_key = 0;
};

struct DataShardState {
    Shard* s_buckets[kBuckets] = {};
    // Keys whose files were read: each key's files are read once, however many routines are listed.
    std::vector<uint32_t> s_loaded_keys;
    std::string s_cache_dir;  // empty until ds_init
    int s_enabled = 0;
    // Capture buffers: allocated at the first capture, kept for the run.
    std::unique_ptr<uint8_t[]> s_rd_flag, s_wr_flag, s_rd_orig;
    // The pages holding any mark, in the order they were first touched, with s_page_touched
    // keeping a page from being listed twice. Clearing and collecting visit only these pages
    // instead of the whole space.
    uint32_t s_pages[kPages] = {};
    uint32_t s_npages = 0;
    uint8_t s_page_touched[kPages] = {};
    uint32_t s_bytes_touched = 0;
    // A poisoned capture stays armed, so that its own return still ends it, but it takes no more
    // notes and yields no shard.
    int s_poisoned = 0;
    bool armed = false;
    uint32_t s_arm_key = 0, s_arm_args[4] = {}, s_arm_ra = 0, s_arm_sp = 0;
    CPUState* s_arm_cpu = nullptr;
    uint64_t s_arm_cyc0 = 0;
    Stats s_st;
};

DataShardState s_ds;

// Indexes 0 to 14 give r1 to r15, and 15 and 16 give r24 and r25. Registers outside this list are
// not stored, so a replay leaves them as the caller had them. The order is part of the file
// format.
uint32_t regs_index_to_gpr(uint32_t i) { return i < 15 ? i + 1 : 24 + (i - 15); }

void read_context_regs(const CPUState* ctx, uint32_t out[kRegCount]) {
    for (uint32_t i = 0; i < 17; ++i) out[i] = ctx->gpr[regs_index_to_gpr(i)];
    out[17] = ctx->hi;
    out[18] = ctx->lo;
}

void write_context_regs(CPUState* ctx, const uint32_t in[kRegCount]) {
    for (uint32_t i = 0; i < 17; ++i) ctx->gpr[regs_index_to_gpr(i)] = in[i];
    ctx->hi = in[17];
    ctx->lo = in[18];
}

// The current byte at a capture offset, straight from memory (never through the bus, which would note it).
bool current_byte(uint32_t off, uint8_t* out) {
    if (off < kScratchOffset) {
        const uint8_t* ram = memory_get_ram_ptr();
        if (!ram) return false;
        *out = ram[off];
        return true;
    }
    const uint8_t* sp = memory_get_scratchpad_ptr();
    if (!sp || off >= kSpaceBytes) return false;
    *out = sp[off - kScratchOffset];
    return true;
}

uint32_t guest_address(uint32_t off) {
    return off < kScratchOffset ? kRamGuestBase + off : kScratchGuestBase + (off - kScratchOffset);
}

void poison(uint32_t* counter) {
    // The first reason wins: later ones are not counted, so the reason counters add up to
    // captures_poisoned.
    if (s_ds.s_poisoned) return;
    s_ds.s_poisoned = 1;
    s_ds.s_st.captures_poisoned++;
    (*counter)++;
    s_ds.s_st.last_poison_key = s_ds.s_arm_key;
}

bool noting() { return g_ds_recording && s_ds.armed && !s_ds.s_poisoned; }

void touch_page(uint32_t off) {
    const uint32_t page = off / kPageBytes;
    if (!s_ds.s_page_touched[page]) {
        s_ds.s_page_touched[page] = 1;
        s_ds.s_pages[s_ds.s_npages++] = page;
    }
}

// Capture offset of the first byte of an access; false for BIOS ROM (ignored) and device accesses (poison).
bool classify(uint32_t addr, uint32_t* off) {
    // The mask leaves bits 0 to 22 free, so the segment bits are ignored and the mirrors of the 2
    // MiB RAM fold together: 0x80200010 and 0x00000010 both give offset 0x10.
    if ((addr & 0x1F800000u) == 0) {
        *off = addr & 0x1FFFFFu;
        return true;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        *off = kScratchOffset + (phys - 0x1F800000u);
        return true;
    }
    if (phys < 0x1FC00000u) poison(&s_ds.s_st.poison_mmio);
    return false;
}

// Offset of byte i of an access that starts at `first`. RAM wraps from 0x1FFFFF to 0, while a
// scratchpad access that runs past 0x2003FF has its remaining bytes marked invalid, which keeps
// them out of the flag arrays.
uint32_t byte_offset(uint32_t first, uint32_t i, bool* valid) {
    if (first < kScratchOffset) {
        *valid = true;
        return (first + i) & 0x1FFFFFu;  // RAM mirrors fold
    }
    *valid = first + i < kSpaceBytes;
    return first + i;
}

void clear_capture_marks() {
    for (uint32_t i = 0; i < s_ds.s_npages; ++i) {
        const uint32_t page = s_ds.s_pages[i];
        const uint32_t start = page * kPageBytes;
        // The last page is short: page 512 starts at 0x200000, and only the 1,024 scratchpad bytes
        // remain.
        const uint32_t len = std::min(kPageBytes, kSpaceBytes - start);
        // The saved original bytes need no clearing, because they are read only where the read
        // flag is set.
        std::memset(s_ds.s_rd_flag.get() + start, 0, len);
        std::memset(s_ds.s_wr_flag.get() + start, 0, len);
        s_ds.s_page_touched[page] = 0;
    }
    s_ds.s_npages = 0;
    s_ds.s_bytes_touched = 0;
    s_ds.s_poisoned = 0;
}

void add_shard(Shard* s) {
    // The low two bits are dropped so that keys that are multiples of 4 use all the buckets:
    // 0x80010040 goes to bucket 16. psx_datashard_enter repeats this expression, and the two must
    // agree. New shards go to the front and are tried first.
    const uint32_t b = (s->key >> 2) & (kBuckets - 1);
    s->next = s_ds.s_buckets[b];
    s_ds.s_buckets[b] = s;
}

std::string shard_file_name(uint32_t key, uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof(name), "%08X_%08X.dss", key, crc);
    return s_ds.s_cache_dir + "/" + name;
}

// Writes the low byte first whatever the host's byte order; get32() reads it back the same way.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The layout is the header, the input ranges, the input bytes, the output ranges and the output
// bytes. load_shard_file() reads by fixed offsets, so a change of order must be made in both.
std::vector<uint8_t> serialize(const Shard& s) {
    std::vector<uint8_t> out;
    put32(out, kMagic);
    put32(out, s.key);
    put32(out, uint32_t(s.cycles));
    put32(out, uint32_t(s.cycles >> 32));
    put32(out, uint32_t(s.in_ranges.size()));
    put32(out, uint32_t(s.out_ranges.size()));
    put32(out, uint32_t(s.in_bytes.size()));
    put32(out, uint32_t(s.out_bytes.size()));
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t r : s.regs) put32(out, r);
    for (const auto& r : s.in_ranges) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.insert(out.end(), s.in_bytes.begin(), s.in_bytes.end());
    for (const auto& r : s.out_ranges) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.insert(out.end(), s.out_bytes.begin(), s.out_bytes.end());
    return out;
}

void persist(const Shard& s) {
    if (s_ds.s_cache_dir.empty()) return;
    const std::vector<uint8_t> bytes = serialize(s);
    std::string error;
    // A shard that cannot be kept is captured again next run; the line says why it was not kept.
    if (!platform_write_user_file(shard_file_name(s.key, s.crc),
                                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error))
        std::fprintf(stderr, "tessaly: data shard not kept: %s\n", error.c_str());
}

// Ranges must be ascending, inside the capture space, and their lengths must add up to `total`.
bool ranges_valid(const std::vector<Range>& ranges, uint64_t total) {
    uint64_t sum = 0, prev_end = 0;
    for (const auto& r : ranges) {
        // The sum is done in 64 bits because a 32-bit offset plus length could wrap and pass the
        // bound. Ranges may touch but not overlap: {0x10, 4} followed by {0x14, 2} is accepted for
        // a total of 6.
        if (r.length == 0 || r.offset < prev_end || uint64_t(r.offset) + r.length > kSpaceBytes) return false;
        prev_end = uint64_t(r.offset) + r.length;
        sum += r.length;
    }
    return sum == total;
}

// A shard file is outside input: every count and length is checked against the file before anything is
// allocated, and a bad file is refused with one line.
Shard* load_shard_file(const fs::path& path, uint32_t key, std::string* why) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        *why = "cannot read its size";
        return nullptr;
    }
    if (size < kFileHeaderBytes) {
        *why = "truncated header";
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot be opened";
        return nullptr;
    }
    uint8_t h[kFileHeaderBytes];
    const bool header_ok = std::fread(h, 1, sizeof(h), f) == sizeof(h);
    if (!header_ok || get32(h) != kMagic) {
        std::fclose(f);
        *why = "not a data shard";
        return nullptr;
    }
    if (get32(h + 4) != key) {
        std::fclose(f);
        *why = "its header names another routine";
        return nullptr;
    }
    // The 64-bit types keep the size computed below from wrapping, even with the largest counts a
    // header can hold.
    const uint64_t n_in = get32(h + 16), n_out = get32(h + 20), in_len = get32(h + 24), out_len = get32(h + 28);
    const uint64_t want = kFileHeaderBytes + 8 * n_in + in_len + 8 * n_out + out_len;
    // An exact match with the file size bounds the body, so the unchecked positions used below
    // stay inside it.
    if (in_len > kSpaceBytes || out_len > kSpaceBytes || n_in > kSpaceBytes || n_out > kSpaceBytes || want != size) {
        std::fclose(f);
        *why = "its counts do not match the file's size";
        return nullptr;
    }
    // The shard is held by a unique_ptr until release(), so the refusals below free it.
    auto s = std::make_unique<Shard>();
    s->key = key;
    s->cycles = uint64_t(get32(h + 8)) | (uint64_t(get32(h + 12)) << 32);
    if (s->cycles > kMaxShardFileCycles) {
        std::fclose(f);
        *why = "its cycle count is beyond any one call";
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) s->args[i] = get32(h + 32 + 4 * i);
    for (uint32_t i = 0; i < kRegCount; ++i) s->regs[i] = get32(h + 48 + 4 * i);
    std::vector<uint8_t> body(size_t(size - kFileHeaderBytes));
    const bool body_ok = body.empty() || std::fread(body.data(), 1, body.size(), f) == body.size();
    std::fclose(f);
    if (!body_ok) {
        *why = "short read";
        return nullptr;
    }
    size_t pos = 0;
    auto take_ranges = [&](uint64_t n, std::vector<Range>& out) {
        out.resize(size_t(n));
        for (auto& r : out) {
            r.offset = get32(&body[pos]);
            r.length = get32(&body[pos + 4]);
            pos += 8;
        }
    };
    take_ranges(n_in, s->in_ranges);
    s->in_bytes.assign(body.begin() + long(pos), body.begin() + long(pos + in_len));
    pos += size_t(in_len);
    take_ranges(n_out, s->out_ranges);
    s->out_bytes.assign(body.begin() + long(pos), body.begin() + long(pos + out_len));
    if (!ranges_valid(s->in_ranges, in_len) || !ranges_valid(s->out_ranges, out_len)) {
        *why = "its ranges lie outside RAM and scratchpad or do not add up";
        return nullptr;
    }
    // Computed from the bytes read; the value in the file's name is not compared with it.
    s->crc = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
    return s.release();
}

void ds_load_key(uint32_t key) {
    if (std::find(s_ds.s_loaded_keys.begin(), s_ds.s_loaded_keys.end(), key) != s_ds.s_loaded_keys.end()) return;
    // Noted before the folder is looked at, so a missing folder or a refused file is not tried
    // again for this key until ds_reset().
    s_ds.s_loaded_keys.push_back(key);
    if (s_ds.s_cache_dir.empty()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%08X_", key);
    std::error_code ec;
    fs::directory_iterator it(s_ds.s_cache_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix is 9 characters (8 hex digits and the underscore) and the extension 4, so 13
        // is the shortest name the two comparisons can tell apart.
        if (name.size() < 13 || name.compare(0, 9, prefix) != 0 || name.compare(name.size() - 4, 4, ".dss") != 0)
            continue;
        std::string why;
        Shard* s = load_shard_file(it->path(), key, &why);
        if (!s) {
            std::fprintf(stderr, "tessaly runtime: data shard %s refused: %s\n", it->path().c_str(), why.c_str());
            continue;
        }
        s_ds.s_st.shards++;
        add_shard(s);
    }
}

// Compares the recorded inputs with memory as it is now and stops at the first difference. A shard
// without input ranges matches on its key and arguments alone.
bool inputs_match(const Shard& s) {
    size_t pos = 0;
    for (const auto& r : s.in_ranges) {
        for (uint32_t i = 0; i < r.length; ++i) {
            uint8_t b = 0;
            if (!current_byte(r.offset + i, &b) || b != s.in_bytes[pos + i]) return false;
        }
        pos += r.length;
    }
    return true;
}

// Applies a shard in place of running the routine: memory first, then registers, then cycles. No
// capture is armed at this point, so the writes made here are not noted.
int replay(CPUState* ctx, Shard& s) {
    s.replays++;
    s_ds.s_st.replays++;
    size_t pos = 0;
    for (const auto& r : s.out_ranges) {
        for (uint32_t i = 0; i < r.length; ++i) psx_write_byte(guest_address(r.offset + i), s.out_bytes[pos + i]);
        // The bytes may be code, so the RAM range is reported as changed; scratchpad ranges are
        // not.
        if (r.offset < kScratchOffset) dirty_ram_mark_executable_range(r.offset, r.length);
        pos += r.length;
    }
    // The registers are in place before cycles are credited, so an interrupt check sees the state
    // after the call.
    write_context_regs(ctx, s.regs);
    s_ds.s_st.bytes_replayed += s.out_bytes.size();
    uint64_t left = s.cycles;
    while (left > 0) {
        // 5,000 cycles are credited as 2,048, 2,048 and 904, with an interrupt check after each,
        // so that interrupts can come up during the span and not only at its end.
        const uint32_t chunk = uint32_t(std::min<uint64_t>(left, kCycleCreditChunk));
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(ctx, ctx->gpr[kRegRa]);
        left -= chunk;
    }
    s_ds.s_st.cyc_credited += s.cycles;
    // Execution goes on at the return address, as if the routine had returned; the result 1 tells
    // the caller that the call is done.
    ctx->pc = ctx->gpr[kRegRa];
    return 1;
}

bool ensure_capture_buffers() {
    if (s_ds.s_rd_flag) return true;
    std::unique_ptr<uint8_t[]> rd(new (std::nothrow) uint8_t[kSpaceBytes]());
    std::unique_ptr<uint8_t[]> wr(new (std::nothrow) uint8_t[kSpaceBytes]());
    std::unique_ptr<uint8_t[]> orig(new (std::nothrow) uint8_t[kSpaceBytes]());
    // The three buffers are stored together or not at all, so a non-null s_rd_flag proves that the
    // others exist. When memory is short, the routine runs without a capture.
    if (!rd || !wr || !orig) return false;
    s_ds.s_rd_flag = std::move(rd);
    s_ds.s_wr_flag = std::move(wr);
    s_ds.s_rd_orig = std::move(orig);
    return true;
}

std::vector<Range> flagged_runs(const uint8_t* flags) {
    std::vector<uint32_t> pages(s_ds.s_pages, s_ds.s_pages + s_ds.s_npages);
    // Pages were listed in the order they were touched; sorting them gives the ascending ranges
    // that ranges_valid() demands when the file is read back.
    std::sort(pages.begin(), pages.end());
    std::vector<Range> runs;
    for (uint32_t page : pages) {
        const uint32_t start = page * kPageBytes, end = std::min(start + kPageBytes, kSpaceBytes);
        for (uint32_t off = start; off < end; ++off) {
            if (!flags[off]) continue;
            // Runs join across page borders: marks at 0x0FFF and 0x1000 give the single range
            // {0x0FFF, 2}.
            if (!runs.empty() && runs.back().offset + runs.back().length == off) {
                runs.back().length++;
            } else {
                runs.push_back({off, 1});
            }
        }
    }
    return runs;
}

}  // namespace

void ds_init(const char* cache_dir, const char* game_id) {
    if (!cache_dir || !game_id) return;
    s_ds.s_cache_dir = std::string(cache_dir) + "/" + game_id + "/datashards";
    std::error_code ec;
    // A failure is not reported here; it shows up as a message when a shard cannot be written.
    fs::create_directories(s_ds.s_cache_dir, ec);
}

void ds_set_enabled(int on) { s_ds.s_enabled = on; }

// Returns 1 when a shard was replayed and the routine must not run, and 0 when the caller has to
// run it, whether or not a capture was armed.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
    if (!s_ds.s_enabled || !ctx) return 0;
    s_ds.s_st.enters++;
    s_ds.s_st.last_key = key;
    if (s_ds.armed) {
        // A call of another routine inside the armed one belongs to the armed capture.
        if (key != s_ds.s_arm_key && ctx == s_ds.s_arm_cpu) return 0;
        // The armed routine was entered again before its return, or another CPU state came in, so
        // the notes can no longer be tied to one call.
        if (!s_ds.s_poisoned) poison(&s_ds.s_st.poison_stale);
        return 0;
    }
    ds_load_key(key);
    const uint32_t* a = &ctx->gpr[kRegA0];
    for (Shard* s = s_ds.s_buckets[(key >> 2) & (kBuckets - 1)]; s; s = s->next) {
        // The four argument registers are compared first because that is cheap; the walk over the
        // input bytes follows only for shards that pass.
        if (s->key != key || std::memcmp(s->args, a, sizeof(s->args)) != 0) continue;
        if (!inputs_match(*s)) {
            // Counts shards rejected on their input bytes, so one call can add several before
            // another shard matches or a capture is armed.
            s_ds.s_st.verify_fail++;
            continue;
        }
        return replay(ctx, *s);
    }
    if (!ensure_capture_buffers()) return 0;
    clear_capture_marks();
    s_ds.s_arm_key = key;
    std::memcpy(s_ds.s_arm_args, a, sizeof(s_ds.s_arm_args));
    // The return address and stack pointer identify the return that belongs to this call;
    // psx_datashard_ret compares both.
    s_ds.s_arm_ra = ctx->gpr[kRegRa];
    s_ds.s_arm_sp = ctx->gpr[kRegSp];
    s_ds.s_arm_cpu = ctx;
    s_ds.s_arm_cyc0 = psx_get_cycle_count();
    s_ds.s_poisoned = 0;
    s_ds.armed = true;
    s_ds.s_st.captures_armed++;
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(CPUState* ctx) {
    // Returns of routines called inside the captured one come through here too; they are passed
    // over unless the CPU state, stack pointer and return address all equal those at entry.
    if (!s_ds.armed || ctx != s_ds.s_arm_cpu || ctx->gpr[kRegSp] != s_ds.s_arm_sp || ctx->gpr[kRegRa] != s_ds.s_arm_ra)
        return;
    g_ds_recording = 0;
    s_ds.armed = false;
    if (!s_ds.s_poisoned) {
        auto* s = new Shard;
        s->key = s_ds.s_arm_key;
        std::memcpy(s->args, s_ds.s_arm_args, sizeof(s->args));
        // The inputs are the values saved when each byte was first read, not the present ones,
        // which the routine may have overwritten since.
        s->in_ranges = flagged_runs(s_ds.s_rd_flag.get());
        for (const auto& r : s->in_ranges)
            s->in_bytes.insert(s->in_bytes.end(), s_ds.s_rd_orig.get() + r.offset, s_ds.s_rd_orig.get() + r.offset + r.length);
        s->out_ranges = flagged_runs(s_ds.s_wr_flag.get());
        for (const auto& r : s->out_ranges) {
            for (uint32_t i = 0; i < r.length; ++i) {
                uint8_t b = 0;
                // Outputs are taken from memory at the return, so a byte written several times is
                // stored once, with its last value.
                current_byte(r.offset + i, &b);
                s->out_bytes.push_back(b);
            }
        }
        read_context_regs(ctx, s->regs);
        s->crc = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
        // The difference covers the whole call, including the routines called inside it.
        s->cycles = psx_get_cycle_count() - s_ds.s_arm_cyc0;
        s_ds.s_st.captures_ok++;
        s_ds.s_st.shards++;
        add_shard(s);
        persist(*s);
    }
    clear_capture_marks();
}

void ds_note_read(uint32_t addr, uint32_t size) {
    if (!noting()) return;
    uint32_t first = 0;
    if (!classify(addr, &first)) return;
    for (uint32_t i = 0; i < size; ++i) {
        bool valid = false;
        const uint32_t off = byte_offset(first, i, &valid);
        // A byte the routine has already written is its own result and no input. For a byte that
        // is read and then written, the read comes first, so it is both an input and an output.
        if (!valid || s_ds.s_wr_flag[off] || s_ds.s_rd_flag[off]) continue;
        s_ds.s_rd_flag[off] = 1;
        uint8_t b = 0;
        current_byte(off, &b);
        // Saved at the first read, while the byte still has the value it had on entry; later reads
        // skip it through the flag.
        s_ds.s_rd_orig[off] = b;
        touch_page(off);
        if (++s_ds.s_bytes_touched > kTouchBudgetBytes) {
            poison(&s_ds.s_st.poison_budget);
            return;
        }
    }
}

void ds_note_write(uint32_t addr, uint32_t size) {
    if (!noting()) return;
    uint32_t first = 0;
    if (!classify(addr, &first)) return;
    for (uint32_t i = 0; i < size; ++i) {
        bool valid = false;
        const uint32_t off = byte_offset(first, i, &valid);
        // An earlier read does not matter here: the byte then carries both flags and counts twice
        // toward the budget.
        if (!valid || s_ds.s_wr_flag[off]) continue;
        s_ds.s_wr_flag[off] = 1;
        touch_page(off);
        if (++s_ds.s_bytes_touched > kTouchBudgetBytes) {
            poison(&s_ds.s_st.poison_budget);
            return;
        }
    }
}

// Device state is not among the recorded inputs, so a result that depends on it could not be
// checked before a replay.
void ds_note_mmio() {
    if (noting()) poison(&s_ds.s_st.poison_mmio);
}

// The call carries no address, so the bytes changed cannot be listed as inputs or outputs and the
// whole capture is given up.
void ds_note_dma_write() {
    if (noting()) poison(&s_ds.s_st.poison_dma);
}

// After a switch, the notes could come from another thread's work and would be charged to the
// armed routine.
void ds_note_thread_switch() {
    if (noting()) poison(&s_ds.s_st.poison_thread);
}

// Writes the members without enclosing braces, for the caller to place in an object. The result is
// snprintf's: the length the full text needs, which is `size` or more when the text was cut. A
// negative size counts as 0.
int ds_stats_json(char* buffer, int size) {
    const Stats& st = s_ds.s_st;
    return std::snprintf(
        buffer, size_t(size > 0 ? size : 0),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_ds.s_enabled, (unsigned long long)st.enters, (unsigned long long)st.replays,
        (unsigned long long)st.captures_armed, (unsigned long long)st.captures_ok,
        (unsigned long long)st.captures_poisoned, (unsigned long long)st.verify_fail, st.shards,
        (unsigned long long)st.bytes_replayed, (unsigned long long)st.cyc_credited, g_ds_recording, st.last_key,
        st.last_poison_key, st.poison_mmio, st.poison_dma, st.poison_thread, st.poison_budget, st.poison_stale);
}

// Frees the shards and forgets the loaded keys, the folder and the counters; files on disk stay.
// The functions do nothing more until ds_set_enabled() is called again, and shards are kept in
// files only after another ds_init().
void ds_reset() {
    for (auto& head : s_ds.s_buckets) {
        while (head) {
            Shard* next = head->next;
            delete head;
            head = next;
        }
    }
    // The buffers stay allocated for the next capture, so the marks of an unfinished one must be
    // cleared.
    if (s_ds.s_rd_flag) clear_capture_marks();
    s_ds.s_loaded_keys.clear();
    s_ds.s_cache_dir.clear();
    s_ds.s_enabled = 0;
    s_ds.armed = false;
    s_ds.s_arm_cpu = nullptr;
    s_ds.s_st = Stats{};
    g_ds_recording = 0;
}
