#include "state/boot_state.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/machine.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "platform/user_file.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

constexpr u32 kFlagStored = 0;
constexpr u32 kFlagCompressed = 1;
constexpr u32 kHighestKnownType = 31;        // types up to this are counted as seen; higher ones are skipped
constexpr u32 kLastMandatoryType = 15;       // 1..15 must be present; 16 (the I-cache) and 17 (the program) may be missing
constexpr uint64_t kRawInitialCapacity = 5ull << 20;
constexpr uint64_t kFileInitialCapacity = 2ull << 20;
constexpr uint64_t kSinkFirstCapacity = 256ull << 10;
// zlib cannot expand a stream by more than about 1032 to 1: a larger declared length is a lie that must
// not be allocated.
constexpr uint64_t kZlibMaxExpansion = 1032;
constexpr size_t kVramWords = size_t(kGpuVramWidth) * kGpuVramHeight;
constexpr size_t kVramRowBytes = size_t(kGpuVramWidth) * 2;
constexpr size_t kCapturePathChars = 511;
constexpr size_t kRejectReasonBytes = 256;

struct BootStateModule {
    // The raw form's VRAM mirror: VRAM as of the last raw snapshot or load.
    std::vector<uint16_t> vram_mirror;
    bool vram_mirror_valid = false;
    u32 last_vram_dirty_rows = kVramRows;
    int last_vram_incremental = 0;
    char capture_path[kCapturePathChars + 1] = {};
    u32 capture_checksum = 0;
    u32 capture_entry_pc = 0;
};
BootStateModule s_bs;
// Apart from the module state: installed before main, it must not wait for that state's initialisation.
void (*s_audio_catch_up)() = nullptr;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

u32 le32(const uint8_t* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
void put32(uint8_t* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<u32>(v));
    put32(p + 4, static_cast<u32>(v >> 32));
}

// ---- The sink ----

// Grows the sink by n bytes and returns where they go (null when the block cannot grow; it is kept).
uint8_t* bs_extend(BootStateSink* sink, uint64_t n) {
    if (n > UINT64_MAX - sink->size) return nullptr;
    const uint64_t need = sink->size + n;
    if (need > sink->capacity) {
        uint64_t cap = sink->capacity ? sink->capacity * 2 : kSinkFirstCapacity;
        while (cap < need) {
            if (cap > (UINT64_MAX >> 2)) return nullptr;
            cap *= 2;
        }
        if (cap > SIZE_MAX) return nullptr;
        void* grown = std::realloc(sink->buffer, static_cast<size_t>(cap));
        if (!grown) return nullptr;
        sink->buffer = static_cast<uint8_t*>(grown);
        sink->capacity = cap;
    }
    uint8_t* at = sink->buffer + sink->size;
    sink->size = need;
    return at;
}

bool bs_write(BootStateSink* sink, const void* data, uint64_t n) {
    uint8_t* at = bs_extend(sink, n);
    if (!at) return false;
    if (n) std::memcpy(at, data, static_cast<size_t>(n));
    return true;
}

void put_head(uint8_t* at, u32 type, u32 flags, uint64_t length) {
    put32(at, type & 0xFF);
    put32(at + 4, flags);
    put64(at + 8, length);
}

// ---- The file form's compressor ----
//
// A machine's memory is mostly cleared: deflating it spends most of its time matching runs of zeros and
// summing them into the stream's Adler-32. So a section's stream is deflated in pieces: the bytes between
// runs of zeros go through zlib at its fastest level, each span ending on a full flush (byte-aligned, no
// match reaching back past it), and a run of zeros is spliced in as pieces zlib deflated once from zeros,
// its checksum combined in by length. Pieces joined so make one valid zlib stream that any inflater reads;
// a payload without such runs comes out as the one-call compressor's stream, byte for byte.

// Zeros are looked for in aligned blocks of this size; a run shorter than kZeroRunMinBytes stays in the
// span around it, where a break would cost more than it saves.
constexpr size_t kZeroBlockBytes = 512;
constexpr size_t kZeroRunMinBytes = 4096;
// Pieces of 512 B to 512 KiB of zeros: any run of whole blocks is a sum of them, and so long a run takes
// few pieces, each of which an inflater starts as a block of its own.
constexpr int kZeroPieceCount = 11;
constexpr int kPackLevel = 1;
constexpr int kPackWindowBits = 15;
constexpr int kPackMemLevel = 8;
// RFC 1950's two header bytes for a 32 KiB window at the fastest level, as zlib writes them; the stream
// ends with the Adler-32 of the payload, most significant byte first.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr size_t kZlibTrailerBytes = 4;

struct ZeroPiece {
    std::vector<uint8_t> stream;  // raw deflate blocks, none final, ending on a byte boundary
    size_t zeros = 0;
    uLong adler = 0;  // of its zeros
};

struct ZeroPieces {
    std::array<ZeroPiece, kZeroPieceCount> piece;  // piece[k] stands for kZeroBlockBytes << k zeros
    bool ok = false;
};

bool begin_raw_deflate(z_stream* z) {
    *z = z_stream{};
    return deflateInit2(z, kPackLevel, Z_DEFLATED, -kPackWindowBits, kPackMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Made once, on the first save of the process (either thread may be first): one stream of zeros with a
// full flush after each piece, so that each piece's blocks reach back to nothing before them.
const ZeroPieces& zero_pieces() {
    static const ZeroPieces pieces = [] {
        ZeroPieces made;
        const std::vector<uint8_t> zeros(kZeroBlockBytes << (kZeroPieceCount - 1), 0);
        z_stream z;
        if (!begin_raw_deflate(&z)) return made;
        bool ok = true;
        for (int k = 0; ok && k < kZeroPieceCount; ++k) {
            ZeroPiece& p = made.piece[k];
            p.zeros = kZeroBlockBytes << k;
            p.adler = k == 0 ? adler32_z(adler32(0, nullptr, 0), zeros.data(), p.zeros)
                             : adler32_combine(made.piece[k - 1].adler, made.piece[k - 1].adler,
                                               static_cast<z_off_t>(made.piece[k - 1].zeros));
            p.stream.resize(compressBound(static_cast<uLong>(p.zeros)));
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(p.zeros);
            z.next_out = p.stream.data();
            z.avail_out = static_cast<uInt>(p.stream.size());
            ok = deflate(&z, Z_FULL_FLUSH) == Z_OK && z.avail_in == 0 && z.avail_out > 0;
            p.stream.resize(p.stream.size() - z.avail_out);
        }
        deflateEnd(&z);
        made.ok = ok;
        return made;
    }();
    return pieces;
}

bool zero_block(const uint8_t* p) {
    uint64_t any = 0;
    for (size_t i = 0; i < kZeroBlockBytes; i += sizeof any) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        any |= w;
    }
    return any == 0;
}

// The end of the run of zero blocks from `block` on (== block when that block is not zero).
size_t zero_run_end(const uint8_t* data, size_t block, size_t blocks) {
    while (block < blocks && zero_block(data + block * kZeroBlockBytes)) ++block;
    return block;
}

// Deflates `length` bytes into a zlib stream in out[0, room); answers the stream's length, or 0 when it
// does not fit (or zlib fails), and the payload is then stored as it is.
size_t pack_payload(const uint8_t* data, size_t length, uint8_t* out, size_t room) {
    if (room < sizeof kZlibHeader + kZlibTrailerBytes) return 0;
    z_stream z;
    if (!begin_raw_deflate(&z)) return 0;
    std::memcpy(out, kZlibHeader, sizeof kZlibHeader);
    z.next_out = out + sizeof kZlibHeader;
    z.avail_out = static_cast<uInt>(std::min<size_t>(room - sizeof kZlibHeader - kZlibTrailerBytes, UINT32_MAX));
    uLong adler = adler32(0, nullptr, 0);
    // The bytes from `from` to `to` through zlib, ending on a full flush or the stream's end.
    auto deflate_span = [&](size_t from, size_t to, int flush) {
        z.next_in = const_cast<Bytef*>(data + from);
        z.avail_in = static_cast<uInt>(to - from);
        adler = adler32_z(adler, data + from, to - from);
        const int rc = deflate(&z, flush);
        return flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out > 0;
    };
    const ZeroPieces& pieces = zero_pieces();
    const size_t blocks = pieces.ok ? length / kZeroBlockBytes : 0;
    bool ok = true;
    size_t span = 0;  // where the bytes not yet given to zlib begin
    for (size_t b = 0; ok && b < blocks;) {
        const size_t end = zero_run_end(data, b, blocks);
        if ((end - b) * kZeroBlockBytes < kZeroRunMinBytes) {
            b = end + 1;
            continue;
        }
        // The stream stands on a byte boundary at its start and after a flush.
        if (b * kZeroBlockBytes > span) ok = deflate_span(span, b * kZeroBlockBytes, Z_FULL_FLUSH);
        for (size_t zeros = (end - b) * kZeroBlockBytes; ok && zeros > 0;) {
            int k = kZeroPieceCount - 1;
            while (pieces.piece[k].zeros > zeros) --k;
            const ZeroPiece& p = pieces.piece[k];
            if (p.stream.size() >= z.avail_out) {
                ok = false;
                break;
            }
            std::memcpy(z.next_out, p.stream.data(), p.stream.size());
            z.next_out += p.stream.size();
            z.avail_out -= static_cast<uInt>(p.stream.size());
            adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.zeros));
            zeros -= p.zeros;
        }
        span = end * kZeroBlockBytes;
        b = end;
    }
    ok = ok && deflate_span(span, length, Z_FINISH);
    uint8_t* tail = z.next_out;
    deflateEnd(&z);
    if (!ok) return 0;
    for (size_t i = 0; i < kZlibTrailerBytes; ++i)
        tail[i] = static_cast<uint8_t>(adler >> (8 * (kZlibTrailerBytes - 1 - i)));
    return static_cast<size_t>(tail + kZlibTrailerBytes - out);
}

// One section: compressed in the file form when it is long enough, else stored as it is.
bool write_section(BootStateSink* sink, u32 type, const uint8_t* payload, uint64_t length) {
    if (!sink->raw && length >= kBootStateCompressMinBytes && length <= 0xFFFFFFFFull) {
        const uLong bound = compressBound(static_cast<uLong>(length));
        const uint64_t head_at = sink->size;
        if (uint8_t* at = bs_extend(sink, kBootStateSectionHeadBytes + 4 + bound)) {
            uint8_t* stream = at + kBootStateSectionHeadBytes + 4;
            if (const size_t packed = pack_payload(payload, static_cast<size_t>(length), stream, bound)) {
                put_head(at, type, kFlagCompressed, uint64_t(packed) + 4);
                put32(at + kBootStateSectionHeadBytes, static_cast<u32>(length));
                sink->size = head_at + kBootStateSectionHeadBytes + 4 + packed;
                return true;
            }
            sink->size = head_at;  // stored as it is after all
        }
    }
    uint8_t* at = bs_extend(sink, kBootStateSectionHeadBytes);
    if (!at) return false;
    put_head(at, type, kFlagStored, length);
    return length == 0 || bs_write(sink, payload, length);
}

// A device's section from its row of the machine's table. The raw form lets the device write straight into
// the sink; the file form stages it for the compressor.
bool write_device_section(BootStateSink* sink, const MachineDevice& d, CPUState* cpu) {
    const size_t n = d.snapshot_bytes(cpu);
    if (sink->raw || n < kBootStateCompressMinBytes) {
        const uint64_t head_at = sink->size;
        uint8_t* at = bs_extend(sink, kBootStateSectionHeadBytes + n);
        if (!at) return false;
        put_head(at, d.section, kFlagStored, n);
        if (d.snapshot_write(cpu, at + kBootStateSectionHeadBytes, n)) return true;
        sink->size = head_at;
        return false;
    }
    std::vector<uint8_t> staged(n);
    return d.snapshot_write(cpu, staged.data(), n) && write_section(sink, d.section, staged.data(), n);
}

// A block of `pages` pages of `page` bytes in the raw form, copied whole, or, when the sink's buffer holds
// the block of an earlier snapshot at this very place (held_at), only where a page's write count moved
// since (held counts). What it leaves is noted in wrote_at and wrote_counts when given.
bool write_counted_block(BootStateSink* sink, u32 type, const uint8_t* data, size_t page, size_t pages,
                         const uint32_t* counts, uint64_t held_at, const uint32_t* held_counts, uint64_t* wrote_at,
                         uint32_t* wrote_counts) {
    const size_t n = page * pages;
    const uint64_t head_at = sink->size;
    uint8_t* at = bs_extend(sink, kBootStateSectionHeadBytes + n);
    if (!at) return false;
    put_head(at, type, kFlagStored, n);
    uint8_t* payload = at + kBootStateSectionHeadBytes;
    const uint64_t payload_at = head_at + kBootStateSectionHeadBytes;
    if (held_counts && held_at == payload_at) {
        for (size_t p = 0; p < pages; ++p)
            if (counts[p] != held_counts[p]) std::memcpy(payload + p * page, data + p * page, page);
    } else {
        std::memcpy(payload, data, n);
    }
    if (wrote_at) *wrote_at = payload_at;
    if (wrote_counts) std::memcpy(wrote_counts, counts, pages * sizeof *counts);
    return true;
}

// A hardware renderer may hold drawing the CPU copy of VRAM lacks; the raw form reads that copy directly.
// (Under netplay or dual raster the CPU copy is authoritative and the call only drops a flag.)
void sync_cpu_vram_with_backend() {
    switch (gr_backend()) {
        case kRendererOpenGl: gl_renderer_sync_cpu(); break;
        case kRendererVulkan: vk_renderer_sync_cpu(); break;
        default: break;
    }
}

// The memory blocks the file form deflates where they lie (null for any other section, or a block that is
// not there): their devices would only copy them out whole. VRAM is the CPU copy once a hardware renderer
// has put its drawing there, which is what the device copies out.
const uint8_t* memory_block_in_place(u32 type) {
    switch (type) {
        case kSectionRam: return memory_get_ram_ptr();
        case kSectionSpuRam: return spu_get_ram_ptr();
        case kSectionVram:
            sync_cpu_vram_with_backend();
            return reinterpret_cast<const uint8_t*>(gpu_get_vram());
        default: return nullptr;
    }
}

bool ensure_mirror() {
    if (s_bs.vram_mirror.size() == kVramWords) return true;
    try {
        s_bs.vram_mirror.assign(kVramWords, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The raw form's VRAM while dirty-row tracking is on: the mirror gets the rows changed since the previous
// raw snapshot (all of VRAM when it is not valid) and is written whole.
bool write_vram_from_mirror(BootStateSink* sink) {
    sync_cpu_vram_with_backend();
    if (!ensure_mirror()) return false;
    uint16_t* mirror = s_bs.vram_mirror.data();
    const int n = gpu_vram_dirty_row_count();
    s_bs.last_vram_dirty_rows = static_cast<u32>(n);
    if (const uint16_t* vram = gpu_get_vram()) {
        if (!s_bs.vram_mirror_valid || n >= kVramRows) {
            std::memcpy(mirror, vram, kGpuVramBytes);
            s_bs.vram_mirror_valid = true;
            s_bs.last_vram_incremental = 0;
        } else {
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (int r = 0; r < kVramRows; ++r)
                if (mask[r / 64] >> (r % 64) & 1)
                    std::memcpy(mirror + size_t(r) * kGpuVramWidth, vram + size_t(r) * kGpuVramWidth, kVramRowBytes);
            s_bs.last_vram_incremental = 1;
        }
        if (gpu_vram_dirty_verify_enabled()) {
            std::vector<uint16_t> check;
            try {
                check.resize(kVramWords);
            } catch (const std::bad_alloc&) {
                check.clear();
            }
            if (!check.empty()) {
                gr_vram_transfer_out(0, 0, kGpuVramWidth, kGpuVramHeight, check.data());
                if (std::memcmp(check.data(), mirror, kGpuVramBytes) != 0) {
                    std::fprintf(stderr, "tessaly: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                                 static_cast<u32>(n), s_bs.last_vram_incremental);
                    std::fflush(stderr);
                    std::memcpy(mirror, check.data(), kGpuVramBytes);
                    s_bs.last_vram_dirty_rows = kVramRows;
                    s_bs.last_vram_incremental = 0;
                }
            }
        }
    } else {
        gr_vram_transfer_out(0, 0, kGpuVramWidth, kGpuVramHeight, mirror);
        s_bs.vram_mirror_valid = true;
        s_bs.last_vram_dirty_rows = kVramRows;
        s_bs.last_vram_incremental = 0;
    }
    gpu_vram_dirty_clear();
    // Rows count their writes only in the CPU copy the mirror follows, and a verify that replaced the mirror
    // may have changed rows behind the counts.
    const bool counted = gpu_get_vram() && !gpu_vram_dirty_verify_enabled();
    BootStateRawMarks* wrote = counted ? sink->wrote : nullptr;
    const BootStateRawMarks* held =
        counted && sink->held && sink->held->vram_epoch == gpu_vram_dirty_epoch() ? sink->held : nullptr;
    if (wrote) wrote->vram_epoch = gpu_vram_dirty_epoch();
    return write_counted_block(sink, kSectionVram, reinterpret_cast<const uint8_t*>(mirror), kVramRowBytes, kVramRows,
                               gpu_vram_row_write_counts(), held ? held->vram_at : 0, held ? held->vram : nullptr,
                               wrote ? &wrote->vram_at : nullptr, wrote ? wrote->vram : nullptr);
}

void fail_sink(BootStateSink* sink) {
    std::free(sink->buffer);
    *sink = BootStateSink{nullptr, 0, 0, sink->raw};
}

int save_in_block(CPUState* cpu, u32 checksum, u32 entry_pc, uint8_t** out, size_t* out_size, int raw,
                  uint8_t* block = nullptr, size_t capacity = 0, const BootStateRawMarks* held = nullptr,
                  BootStateRawMarks* wrote = nullptr) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!out || !out_size) {
        std::free(block);
        return 0;
    }
    BootStateSink sink;
    sink.raw = raw;
    sink.wrote = wrote;
    if (block && capacity) {
        sink.buffer = block;
        sink.capacity = capacity;
        sink.held = held;
    } else {
        std::free(block);
        const uint64_t first = raw ? kRawInitialCapacity : kFileInitialCapacity;
        sink.buffer = static_cast<uint8_t*>(std::malloc(first));
        sink.capacity = sink.buffer ? first : 0;
    }
    if (!boot_state_save_to(&sink, cpu, checksum, entry_pc)) return 0;
    *out = sink.buffer;
    *out_size = static_cast<size_t>(sink.size);
    return 1;
}

// ---- Checking ----

void add_reason(char* reason, size_t size, const char* text) {
    if (!reason || size == 0) return;
    size_t len = std::strlen(reason);
    if (len + 1 >= size) return;
    if (len > 0) reason[len++] = ',';
    const size_t room = size - 1 - len;
    const size_t n = std::min(room, std::strlen(text));
    std::memcpy(reason + len, text, n);
    reason[len + n] = '\0';
}

// The first header check a refused file fails, in the player's words.
std::string header_refusal(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc) {
    if (!data || size < kBootStateHeaderBytes) return "file cut short";
    if (size > kBootStateMaxBytes) return "file too large";
    BootStateHeader h{};
    boot_state_parse_header(data, size, &h);
    if (h.magic != kBootStateMagic) return "not a save state";
    if (h.version != kBootStateVersion) return "state of another version";
    if (h.bios_checksum != expected_checksum) return "state of another BIOS";
    if (h.entry_pc != expected_entry_pc) return "state of another game";
    return "state of another build";
}

// ---- Loading ----

// Which lengths a section may have before anything is read of it. The plain blocks and fixed records have
// the size their writer gives now; the devices' own sections are checked by their readers.
bool section_length_ok(u32 type, uint64_t length, CPUState* cpu) {
    const MachineDevice* d = machine_device_for_section(type);
    if (!d) return false;
    switch (type) {
        case kSectionInterrupts:
            return length == d->snapshot_bytes(cpu) || length == kInterruptsSnapshotBytesNoDelivery ||
                   length == kInterruptsSnapshotBytesNoChecks || length == kInterruptsSnapshotBytesNoVblank;
        case kSectionDirtyRam:
        case kSectionCpu:
        case kSectionRam:
        case kSectionScratchpad:
        case kSectionTimers:
        case kSectionClock:
        case kSectionVram:
        case kSectionSpuRam:
        case kSectionIcache:
        case kSectionProgram: return length == d->snapshot_bytes(cpu);
        default: return true;
    }
}

// The plain blocks: once their lengths are right nothing can refuse them. They are applied last, after every
// section whose reader may refuse its contents.
bool is_plain_block(u32 type) {
    return type == kSectionCpu || type == kSectionRam || type == kSectionScratchpad || type == kSectionVram ||
           type == kSectionSpuRam;
}

struct SectionView {
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool present = false;
};

struct LoadTimes {
    double inflate = 0, ram = 0, vram = 0, spu_ram = 0, other = 0;
};

// A compressed payload: its inflated length (a u32) and the zlib stream. The length must be one zlib can
// reach from a stream that long, so that a lie is never allocated.
bool compressed_length_plausible(const uint8_t* payload, uint64_t stored) {
    if (stored < 4) return false;
    const uint64_t length = le32(payload);
    return length != 0 && length <= kBootStateMaxBytes && length <= (stored - 4) * kZlibMaxExpansion + 64;
}

// Inflates a payload that passed compressed_length_plausible; it must come out exactly that long.
bool inflate_payload(const uint8_t* payload, uint64_t stored, std::vector<uint8_t>* out) {
    const uint64_t length = le32(payload);
    out->assign(static_cast<size_t>(length), 0);
    uLongf got = static_cast<uLongf>(length);
    return uncompress(out->data(), &got, payload + 4, static_cast<uLong>(stored - 4)) == Z_OK && got == length;
}

// A section's name for the player: the device table's name with spaces for underscores.
std::string section_name(u32 type) {
    const MachineDevice* d = machine_device_for_section(type);
    std::string name = d ? d->name : "section " + std::to_string(type);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

bool refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Walks every section, inflating the compressed ones into `inflated`, and checks every length. Nothing of
// the machine is touched.
bool gather_sections(const uint8_t* data, size_t size, u32 count, CPUState* cpu,
                     std::array<SectionView, kHighestKnownType + 1>& sections,
                     std::vector<std::vector<uint8_t>>& inflated, double* inflate_ms, std::string* why) {
    std::array<bool, kHighestKnownType + 1> seen{};
    size_t pos = kBootStateHeaderBytes;
    for (u32 i = 0; i < count; ++i) {
        if (size - pos < kBootStateSectionHeadBytes) return refuse(why, "file cut short");
        const u32 type = le32(data + pos);
        const u32 flags = le32(data + pos + 4);
        const uint64_t stored = le64(data + pos + 8);
        pos += kBootStateSectionHeadBytes;
        const bool known = type <= kHighestKnownType && type != kSectionNone && machine_device_for_section(type);
        if (stored > kBootStateMaxBytes || stored > size - pos)
            return refuse(why, known ? section_name(type) + " section cut short" : "file cut short");
        const uint8_t* payload = data + pos;
        pos += static_cast<size_t>(stored);
        if (type > kHighestKnownType) continue;
        seen[type] = true;
        if (!known) continue;  // a type this build does not have
        SectionView view;
        if (flags == kFlagCompressed) {
            if (!compressed_length_plausible(payload, stored)) return refuse(why, section_name(type) + " section damaged");
            const uint64_t length = le32(payload);
            if (!section_length_ok(type, length, cpu)) return refuse(why, section_name(type) + " section of wrong size");
            const Clock::time_point t = Clock::now();
            std::vector<uint8_t> out;
            if (!inflate_payload(payload, stored, &out)) return refuse(why, section_name(type) + " section damaged");
            *inflate_ms += ms_since(t);
            inflated.push_back(std::move(out));
            view = {inflated.back().data(), inflated.back().size(), true};
        } else if (flags == kFlagStored) {
            if (!section_length_ok(type, stored, cpu)) return refuse(why, section_name(type) + " section of wrong size");
            view = {payload, static_cast<size_t>(stored), true};
        } else {
            return refuse(why, section_name(type) + " section damaged");
        }
        sections[type] = view;  // a type given twice: the later one holds, as if both were applied in turn
    }
    for (u32 t = 1; t <= kLastMandatoryType; ++t)
        if (!seen[t]) return refuse(why, section_name(t) + " section missing");
    return true;
}

void note_apply_time(u32 type, double ms, LoadTimes* times) {
    switch (type) {
        case kSectionRam: times->ram += ms; break;
        case kSectionVram: times->vram += ms; break;
        case kSectionSpuRam: times->spu_ram += ms; break;
        default: times->other += ms; break;
    }
}

// Applies the gathered sections. The sections whose readers may refuse go first, each after a copy of the
// state it replaces was taken; a refusal reads those copies back and restores the CPU record, so nothing of
// the machine changed. The plain blocks follow and cannot fail.
bool apply_sections(const std::array<SectionView, kHighestKnownType + 1>& sections, CPUState* cpu, LoadTimes* times,
                    std::string* why) {
    const CPUState cpu_before = *cpu;
    std::vector<uint8_t> undo;
    struct Applied {
        const MachineDevice* device;
        size_t at, length;
    };
    std::vector<Applied> applied;
    auto roll_back = [&] {
        for (auto it = applied.rbegin(); it != applied.rend(); ++it) it->device->snapshot_read(cpu, undo.data() + it->at, it->length);
        *cpu = cpu_before;
    };
    for (u32 type : machine_snapshot_order()) {
        const SectionView& s = sections[type];
        if (!s.present || is_plain_block(type)) continue;
        const MachineDevice* d = machine_device_for_section(type);
        const size_t n = d->snapshot_bytes(cpu);
        const size_t at = undo.size();
        undo.resize(at + n);
        if (!d->snapshot_write(cpu, undo.data() + at, n)) {
            roll_back();
            return false;
        }
        const Clock::time_point t = Clock::now();
        if (!d->snapshot_read(cpu, s.data, s.length)) {
            roll_back();
            return refuse(why, section_name(type) + " values out of range");
        }
        note_apply_time(type, ms_since(t), times);
        applied.push_back({d, at, n});
    }
    for (u32 type : machine_snapshot_order()) {
        const SectionView& s = sections[type];
        if (!s.present || !is_plain_block(type)) continue;
        const Clock::time_point t = Clock::now();
        if (!machine_device_for_section(type)->snapshot_read(cpu, s.data, s.length)) {
            // Only a machine without its memory gets here, which the caller rules out first.
            roll_back();
            return refuse(why, section_name(type) + " values out of range");
        }
        note_apply_time(type, ms_since(t), times);
    }
    return true;
}

}  // namespace

u32 boot_state_codegen_hash() { return psx_translation_codegen_hash(); }

int boot_state_write_section(BootStateSink* sink, u32 type, const void* payload, uint64_t length) {
    if (!sink || (!payload && length)) return 0;
    return write_section(sink, type, static_cast<const uint8_t*>(payload), length) ? 1 : 0;
}

// ---- Saving ----

int boot_state_save_to(BootStateSink* sink, CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    if (!sink) return 0;
    if (!cpu) {
        fail_sink(sink);
        return 0;
    }
    // The devices are stepped lazily and may lag the clock. A state holds them at the clock's count: a load
    // takes every device as synced to the saved clock, so a lag left in the state would be lost there and the
    // loaded machine would run its vblanks and counters that many cycles late. Committing the charged cycles
    // and stepping the devices may raise interrupts, so it happens before any section is taken. The SPU is
    // rendered up to the clock likewise: a loaded state goes on rendering from its own count.
    psx_devices_mmio_sync();
    if (s_audio_catch_up) s_audio_catch_up();
    const BootStateHeader h{kBootStateMagic,  kBootStateVersion,        bios_checksum,
                            entry_pc,         boot_state_codegen_hash(), kBootStateAbiTag,
                            kBootStateCodegenVersion, kBootStateSectionCount, 0};
    uint8_t head[kBootStateHeaderBytes];
    const u32 words[9] = {h.magic,        h.version,         h.bios_checksum, h.entry_pc, h.codegen_hash,
                          h.abi_tag,      h.codegen_version, h.section_count, h.reserved};
    for (int i = 0; i < 9; ++i) put32(head + 4 * i, words[i]);
    bool ok = bs_write(sink, head, sizeof head);
    const bool mirrored = sink->raw && gpu_vram_dirty_tracking();
    if (sink->wrote) *sink->wrote = BootStateRawMarks{};
    const BootStateRawMarks* held = sink->raw ? sink->held : nullptr;
    BootStateRawMarks* wrote = sink->raw ? sink->wrote : nullptr;
    for (u32 type : machine_snapshot_order()) {
        if (!ok) break;
        if (type == kSectionVram && mirrored) {
            ok = write_vram_from_mirror(sink);
            continue;
        }
        if (sink->raw && type == kSectionRam && memory_get_ram_ptr()) {
            ok = write_counted_block(sink, type, memory_get_ram_ptr(), size_t{1} << kDirtyPageShift, kDirtyPageCount,
                                     g_ram_page_write_count, held ? held->ram_at : 0, held ? held->ram : nullptr,
                                     wrote ? &wrote->ram_at : nullptr, wrote ? wrote->ram : nullptr);
            continue;
        }
        if (sink->raw && type == kSectionSpuRam && spu_get_ram_ptr() && spu_get_ram_bytes() == kSpuRamBytes) {
            ok = write_counted_block(sink, type, spu_get_ram_ptr(), kSpuRamPageBytes, kSpuRamPages,
                                     spu_ram_page_write_counts(), held ? held->spu_ram_at : 0,
                                     held ? held->spu_ram : nullptr, wrote ? &wrote->spu_ram_at : nullptr,
                                     wrote ? wrote->spu_ram : nullptr);
            continue;
        }
        const MachineDevice* d = machine_device_for_section(type);
        const uint8_t* in_place = sink->raw || !d ? nullptr : memory_block_in_place(type);
        ok = d && (in_place ? write_section(sink, type, in_place, d->snapshot_bytes(cpu))
                            : write_device_section(sink, *d, cpu));
        if (ok && type == kSectionVram) {
            s_bs.last_vram_dirty_rows = kVramRows;
            s_bs.last_vram_incremental = 0;
        }
    }
    if (!ok) fail_sink(sink);
    return ok ? 1 : 0;
}

int boot_state_save_buffer(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out, size_t* out_size) {
    return save_in_block(cpu, bios_checksum, entry_pc, out, out_size, 0);
}

int boot_state_save_buffer_raw(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out, size_t* out_size) {
    return save_in_block(cpu, bios_checksum, entry_pc, out, out_size, 1);
}

int boot_state_save_buffer_raw_into(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t* block, size_t capacity,
                                    const BootStateRawMarks* held, BootStateRawMarks* wrote, uint8_t** out,
                                    size_t* out_size) {
    return save_in_block(cpu, bios_checksum, entry_pc, out, out_size, 1, block, capacity, held, wrote);
}

int boot_state_pack_raw(const uint8_t* raw, size_t size, uint8_t** out, size_t* out_size) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    BootStateHeader h{};
    if (!out || !out_size || !boot_state_parse_header(raw, size, &h) || h.magic != kBootStateMagic) return 0;
    BootStateSink sink;
    sink.buffer = static_cast<uint8_t*>(std::malloc(kFileInitialCapacity));
    sink.capacity = sink.buffer ? kFileInitialCapacity : 0;
    bool ok = bs_write(&sink, raw, kBootStateHeaderBytes);
    size_t pos = kBootStateHeaderBytes;
    for (u32 i = 0; ok && i < h.section_count; ++i) {
        if (size - pos < kBootStateSectionHeadBytes) {
            ok = false;
            break;
        }
        const u32 type = le32(raw + pos);
        const u32 flags = le32(raw + pos + 4);
        const uint64_t length = le64(raw + pos + 8);
        pos += kBootStateSectionHeadBytes;
        if (flags != kFlagStored || length > size - pos) {
            ok = false;
            break;
        }
        ok = write_section(&sink, type, raw + pos, length);
        pos += static_cast<size_t>(length);
    }
    if (!ok) {
        fail_sink(&sink);
        return 0;
    }
    *out = sink.buffer;
    *out_size = static_cast<size_t>(sink.size);
    return 1;
}

int boot_state_save(CPUState* cpu, u32 bios_checksum, u32 entry_pc, const char* path) {
    if (!path || !*path) return 0;
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &block, &size)) return 0;
    std::string error;
    const bool ok = platform_write_user_file(path, std::string_view(reinterpret_cast<const char*>(block), size), &error);
    std::free(block);
    if (!ok) std::fprintf(stderr, "boot_state: %s\n", error.c_str());
    return ok ? 1 : 0;
}

// ---- Checking ----

int boot_state_parse_header(const void* data, size_t size, BootStateHeader* out) {
    if (!data || !out || size < kBootStateHeaderBytes || size > kBootStateMaxBytes) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    u32* words[9] = {&out->magic,        &out->version,         &out->bios_checksum, &out->entry_pc, &out->codegen_hash,
                     &out->abi_tag,      &out->codegen_version, &out->section_count, &out->reserved};
    for (int i = 0; i < 9; ++i) *words[i] = le32(p + 4 * i);
    return 1;
}

int boot_state_check_buffer(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc, char* reason,
                            size_t reason_size) {
    if (reason && reason_size > 0) reason[0] = '\0';
    if (!data || size < kBootStateHeaderBytes) {
        add_reason(reason, reason_size, "missing_or_truncated");
        return 0;
    }
    if (size > kBootStateMaxBytes) {
        add_reason(reason, reason_size, "too_large");
        return 0;
    }
    BootStateHeader h{};
    if (!boot_state_parse_header(data, size, &h)) {
        add_reason(reason, reason_size, "header_parse");
        return 0;
    }
    bool ok = true;
    char text[96];
    auto mismatch = [&](bool bad, auto... args) {
        if (!bad) return;
        ok = false;
        std::snprintf(text, sizeof text, args...);
        add_reason(reason, reason_size, text);
    };
    mismatch(h.magic != kBootStateMagic, "magic=%08X(want %08X)", h.magic, kBootStateMagic);
    mismatch(h.version != kBootStateVersion, "version=%u(want %u..%u)", h.version, kBootStateVersion, kBootStateVersion);
    mismatch(h.bios_checksum != expected_checksum, "bios=%08X(want %08X)", h.bios_checksum, expected_checksum);
    mismatch(h.entry_pc != expected_entry_pc, "entry=%08X(want %08X)", h.entry_pc, expected_entry_pc);
    mismatch(h.codegen_hash != boot_state_codegen_hash(), "codegen_hash=%08X(want %08X)", h.codegen_hash,
             boot_state_codegen_hash());
    mismatch(h.abi_tag != kBootStateAbiTag, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag),
             static_cast<int>(kBootStateAbiTag));
    mismatch(h.codegen_version != kBootStateCodegenVersion, "codegen_ver=%u(want %u)", h.codegen_version,
             kBootStateCodegenVersion);
    return ok ? 1 : 0;
}

// ---- Reading without applying ----

int boot_state_read_sections(const void* data, size_t size, std::vector<BootStateSectionData>* out) {
    if (!out) return 0;
    out->clear();
    BootStateHeader h{};
    if (!boot_state_parse_header(data, size, &h) || h.magic != kBootStateMagic || h.version != kBootStateVersion)
        return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::vector<BootStateSectionData> sections;
    size_t pos = kBootStateHeaderBytes;
    for (u32 i = 0; i < h.section_count; ++i) {
        if (size - pos < kBootStateSectionHeadBytes) return 0;
        BootStateSectionData s;
        s.type = le32(bytes + pos);
        const u32 flags = le32(bytes + pos + 4);
        const uint64_t stored = le64(bytes + pos + 8);
        pos += kBootStateSectionHeadBytes;
        if (stored > kBootStateMaxBytes || stored > size - pos) return 0;
        const uint8_t* payload = bytes + pos;
        pos += static_cast<size_t>(stored);
        if (flags == kFlagCompressed) {
            if (!compressed_length_plausible(payload, stored) || !inflate_payload(payload, stored, &s.payload)) return 0;
        } else if (flags == kFlagStored) {
            s.payload.assign(payload, payload + stored);
        } else {
            return 0;
        }
        sections.push_back(std::move(s));
    }
    *out = std::move(sections);
    return 1;
}

// ---- Loading ----

int boot_state_load_buffer_if(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc,
                              CPUState* cpu, BootStateResumePcCheck accept_resume_pc, u32* resume_pc,
                              std::string* why) {
    const Clock::time_point t0 = Clock::now();
    char reason[kRejectReasonBytes];
    if (!boot_state_check_buffer(data, size, expected_checksum, expected_entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return refuse(why, header_refusal(data, size, expected_checksum, expected_entry_pc));
    }
    if (!cpu || !memory_get_ram_ptr() || !memory_get_scratchpad_ptr() || (spu_get_ram_bytes() && !spu_get_ram_ptr()))
        return refuse(why, "no machine to load it into");
    BootStateHeader h{};
    boot_state_parse_header(data, size, &h);
    std::array<SectionView, kHighestKnownType + 1> sections{};
    std::vector<std::vector<uint8_t>> inflated;
    LoadTimes times;
    if (!gather_sections(static_cast<const uint8_t*>(data), size, h.section_count, cpu, sections, inflated,
                         &times.inflate, why))
        return 0;
    if (accept_resume_pc && sections[kSectionCpu].present) {
        const u32 pc = le32(sections[kSectionCpu].data + offsetof(CPUState, pc));
        if (resume_pc) *resume_pc = pc;
        if (!accept_resume_pc(pc)) {
            if (why) *why = "it resumes where no code is";
            return kBootStateResumePcRefused;
        }
    }
    psx_clock_batch_flush();
    if (!apply_sections(sections, cpu, &times, why)) return 0;

    if (sections[kSectionVram].present) {
        if (gpu_vram_dirty_tracking() && ensure_mirror()) {
            std::memcpy(s_bs.vram_mirror.data(), sections[kSectionVram].data, kGpuVramBytes);
            s_bs.vram_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_bs.vram_mirror_valid = false;
        }
    }
    machine_resync_after_restore(cpu);
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 times.inflate, times.ram, times.vram, times.spu_ram, times.other, ms_since(t0), size);
    return 1;
}

int boot_state_load_buffer(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu) {
    return boot_state_load_buffer_if(data, size, expected_checksum, expected_entry_pc, cpu, nullptr, nullptr) ==
                   kBootStateLoaded
               ? 1
               : 0;
}

int boot_state_load(const char* path, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu) {
    return boot_state_load_if(path, expected_checksum, expected_entry_pc, cpu, nullptr, nullptr) == kBootStateLoaded ? 1
                                                                                                                    : 0;
}

int boot_state_load_if(const char* path, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu,
                       BootStateResumePcCheck accept_resume_pc, u32* resume_pc, std::string* why) {
    std::string error;
    int error_number = 0;
    std::FILE* f = path ? platform_open_regular_file(path, &error, &error_number) : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — %s\n", path ? error.c_str() : "no file named");
        return refuse(why, error_number == ENOENT   ? "there is no such file"
                           : error_number == EISDIR ? "a folder is in its place"
                           : error_number == EINVAL ? "something else than a file is in its place"
                                                    : "it cannot be read (" + std::string(std::strerror(error_number)) + ")");
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return refuse(why, "it cannot be read");
    }
    if (size < static_cast<long>(kBootStateHeaderBytes) || static_cast<uint64_t>(size) > kBootStateMaxBytes) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        std::fclose(f);
        return refuse(why, size < static_cast<long>(kBootStateHeaderBytes) ? "file cut short" : "file too large");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read) return refuse(why, "it cannot be read");
    return boot_state_load_buffer_if(bytes.data(), bytes.size(), expected_checksum, expected_entry_pc, cpu,
                                     accept_resume_pc, resume_pc, why);
}

// ---- The VRAM mirror ----

void boot_state_set_audio_catch_up(void (*fn)()) { s_audio_catch_up = fn; }

void boot_state_vram_mirror_reset() {
    s_bs.vram_mirror_valid = false;
    s_bs.last_vram_dirty_rows = kVramRows;
    s_bs.last_vram_incremental = 0;
}

u32 boot_state_last_vram_dirty_rows() { return s_bs.last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_bs.last_vram_incremental; }

// ---- Boot capture ----

void boot_state_set_capture(const char* path, u32 bios_checksum, u32 entry_pc) {
    const size_t n = path ? std::min(std::strlen(path), kCapturePathChars) : 0;
    if (n) std::memcpy(s_bs.capture_path, path, n);
    s_bs.capture_path[n] = '\0';
    s_bs.capture_checksum = bios_checksum;
    s_bs.capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_bs.capture_path[0]) return;
    char path[kCapturePathChars + 1];
    std::memcpy(path, s_bs.capture_path, sizeof path);
    s_bs.capture_path[0] = '\0';
    boot_state_save(cpu, s_bs.capture_checksum, s_bs.capture_entry_pc, path);
}
