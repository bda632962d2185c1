#include "netplay/netplay_state_digest.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cdrom/cdrom.h"
#include "cdrom/crc32.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"

// Integers enter a chain as they lie in memory, which the peers agree is little-endian: the arrays of the
// CPU record and the cache tags are fed as they are.
static_assert(std::endian::native == std::endian::little, "digests feed integers in host order");

namespace {

constexpr size_t kVramBytes = 1024 * 512 * 2;
constexpr size_t kVramRowBytes = kVramBytes / kVramRows;
constexpr size_t kRamPageBytes = size_t{1} << kDirtyPageShift;

// A CRC-32 fed piece by piece: started at all ones, complemented at the end.
class Chain {
public:
    Chain& bytes(const void* data, size_t n) {
        if (data && n) crc_ = crc32_update(crc_, data, n);
        return *this;
    }
    template <class T>
    Chain& value(T v) {
        return bytes(&v, sizeof v);
    }
    Chain& digest(NetplayStateDigest d) { return value<uint32_t>(d); }
    NetplayStateDigest done() const { return ~crc_; }

private:
    uint32_t crc_ = 0xFFFFFFFFu;
};

// A heap buffer kept between calls that grows to the size asked and never shrinks, so that digests taken
// every frame allocate nothing once each buffer has reached its module's snapshot size.
struct Scratch {
    uint8_t* data = nullptr;
    size_t capacity = 0;

    uint8_t* reserve(size_t n) {
        if (n > capacity) {
            void* grown = std::realloc(data, n);
            if (!grown) return nullptr;
            data = static_cast<uint8_t*>(grown);
            capacity = n;
        }
        return data;
    }
};

// The CRC-32 of a block of N pages kept from the raw register of each page (fed from 0): a page is read
// again only when its write count moved since it was last read. The register is linear in what it is fed,
// so the register of the whole block is the XOR of each page's register advanced over the pages after it;
// a changed page changes that sum by its old register XOR its new one, advanced likewise. The value is the
// block's CRC-32, the same as one pass over its bytes gives.
template <size_t N>
class PagedCrc {
public:
    explicit PagedCrc(size_t page_bytes) : page_bytes_(page_bytes) {}

    // counts: the write count of every page; trusted false when they may have missed writes since the last
    // call, so that every page is read again.
    NetplayStateDigest crc(const uint8_t* data, const uint32_t* counts, bool trusted) {
        if (data != data_) {
            start(data);
            trusted = false;
        }
        for (size_t p = 0; p < N; ++p) {
            if (trusted && counts[p] == seen_[p]) continue;
            seen_[p] = counts[p];
            const uint32_t now = crc32_update(0, data + p * page_bytes_, page_bytes_);
            if (now != page_[p]) sum_ ^= crc32_apply_advance(now ^ page_[p], after_[p]);
            page_[p] = now;
        }
        return ~(crc32_apply_advance(0xFFFFFFFFu, whole_) ^ sum_);
    }

private:
    // A block of zero bytes: every page's register and their sum are 0, which the first reading corrects.
    void start(const uint8_t* data) {
        if (!ops_ready_) {
            for (size_t p = 0; p < N; ++p) after_[p] = crc32_advance_op(uint64_t(N - 1 - p) * page_bytes_);
            whole_ = crc32_advance_op(uint64_t(N) * page_bytes_);
            ops_ready_ = true;
        }
        std::fill(std::begin(page_), std::end(page_), 0u);
        sum_ = 0;
        data_ = data;
    }

    size_t page_bytes_;
    bool ops_ready_ = false;
    uint32_t after_[N] = {};  // advance over the pages after page p
    uint32_t whole_ = 0;      // advance over the whole block
    uint32_t page_[N] = {};   // raw register of each page, fed from 0
    uint32_t seen_[N] = {};   // write count at its last reading
    uint32_t sum_ = 0;
    const uint8_t* data_ = nullptr;
};

struct DigestState {
    Scratch cd;         // cd, ext and dig_m
    Scratch gpu;        // av
    Scratch sio;        // sio
    Scratch sio_parts;  // sioP
    Scratch shared;     // spu, mdec, dma and the sio fallback
    int spu_regs_only = -1;  // not read yet
    PagedCrc<kDirtyPageCount> ram{kRamPageBytes};
    PagedCrc<kVramRows> vram{kVramRowBytes};
    uint32_t vram_epoch = 0;
    PagedCrc<kSpuRamPages> spu_ram{kSpuRamPageBytes};
};
DigestState s_dig;

// The CRC-32 of a module's snapshot written into a scratch buffer; 0 when the snapshot is empty or the
// buffer cannot grow.
template <class Write>
NetplayStateDigest snapshot_crc(Scratch& scratch, size_t size, Write write) {
    if (size == 0) return 0;
    uint8_t* buf = scratch.reserve(size);
    if (!buf) return 0;
    write(buf);
    return crc32_compute(buf, size);
}

bool spu_ram_left_out() {
    if (s_dig.spu_regs_only < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_dig.spu_regs_only = v && std::strcmp(v, "1") == 0;
        if (s_dig.spu_regs_only) {
            std::fprintf(stderr,
                         "tessaly: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \u2014 skip SPU RAM in spu/aux)\n");
            std::fflush(stderr);
        }
    }
    return s_dig.spu_regs_only != 0;
}

NetplayStateDigest cpu_digest(const CPUState& c) {
    return Chain()
        .bytes(c.gpr, sizeof c.gpr)
        .value(c.pc)
        .value(c.hi)
        .value(c.lo)
        .value(c.cop0[kCop0Sr])
        .value(c.cop0[kCop0Cause])
        .value(c.cop0[kCop0Epc])
        .bytes(c.gte_data, sizeof c.gte_data)
        .bytes(c.gte_ctrl, sizeof c.gte_ctrl)
        .done();
}

// The interrupt controller with what the last delivery left for the checks after it (the hold-back and a
// deferred thread switch), as its snapshot section holds them.
NetplayStateDigest clk_digest() {
    u32 switch_from = 0, switch_to = 0;
    const int switch_pending = psx_irq_deferred_switch_pending(&switch_from, &switch_to);
    return Chain()
        .value<uint64_t>(psx_cycle_count)
        .value<uint32_t>(i_stat)
        .value<uint32_t>(i_mask)
        .value<uint32_t>(interrupts_get_cycles_since_vblank())
        .value<uint64_t>(psx_post_exception_cooldown_until())
        .value<uint32_t>(static_cast<uint32_t>(switch_pending))
        .value<uint32_t>(switch_pending ? switch_from : 0)
        .value<uint32_t>(switch_pending ? switch_to : 0)
        .bytes(g_psx_icache_tv, kIcacheSnapshotBytes)
        .done();
}

// Counts and targets are 16-bit registers: they enter at that width.
NetplayStateDigest tim_digest() {
    u32 counts[3], modes[3], targets[3], toggles[3], fractions[3];
    timers_get_snapshot(counts, modes, targets, toggles, fractions);
    Chain c;
    for (u32 v : counts) c.value(static_cast<uint16_t>(v));
    for (u32 v : modes) c.value(v);
    for (u32 v : targets) c.value(static_cast<uint16_t>(v));
    for (u32 v : toggles) c.value(v);
    for (u32 v : fractions) c.value(v);
    return c.done();
}

NetplayStateDigest ram_digest() {
    const u8* ram = memory_get_ram_ptr();
    return ram ? s_dig.ram.crc(ram, g_ram_page_write_count, true) : 0;
}

// VRAM's rows are counted only while dirty-row tracking is on, and only counts of one epoch compare.
NetplayStateDigest vram_crc(const uint16_t* vram) {
    const bool trusted = gpu_vram_dirty_tracking() && gpu_vram_dirty_epoch() == s_dig.vram_epoch;
    s_dig.vram_epoch = gpu_vram_dirty_epoch();
    return s_dig.vram.crc(reinterpret_cast<const uint8_t*>(vram), gpu_vram_row_write_counts(), trusted);
}

NetplayStateDigest dirty_digest() {
    const u32 words = dirty_ram_get_bitmap_word_count();
    if (words == 0) return 0;
    Chain c;
    for (u32 i = 0; i < words; ++i) c.value<uint32_t>(dirty_ram_get_bitmap_word(i));
    return c.done();
}

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    if (!out) return;
    *out = NetplayCoreDigestParts{};
    if (!cpu) return;
    out->cpu = cpu_digest(*cpu);
    out->clk = clk_digest();
    out->tim = tim_digest();
    out->ram = ram_digest();
    out->dirty = dirty_digest();
    out->core = Chain().digest(out->cpu).digest(out->clk).digest(out->tim).digest(out->ram).digest(out->dirty).done();
}

NetplayStateDigest netplay_core_digest(const CPUState* cpu) {
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

NetplayStateDigest netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    return Chain().digest(netplay_core_digest(cpu)).digest(netplay_cdrom_digest()).done();
}

// A chain over A and then a block whose CRC-32 is known: the block's bytes need not be fed again.
NetplayStateDigest chain_then_block(const Chain& a, NetplayStateDigest block, size_t block_bytes) {
    return crc32_apply_advance(a.done(), crc32_advance_op(block_bytes)) ^ block;
}

NetplayStateDigest netplay_av_digest() {
    Chain c;
    if (const size_t size = gpu_snapshot_bytes()) {
        uint8_t* buf = s_dig.gpu.reserve(size);
        if (!buf) return 0;
        gpu_snapshot_write(buf);
        c.bytes(buf, size);
    }
    const uint16_t* vram = gpu_get_vram();
    if (!vram) return c.done();
    return chain_then_block(c, vram_crc(vram), kVramBytes);
}

NetplayStateDigest netplay_cdrom_digest() {
    const int size = cdrom_snapshot_bytes();
    return snapshot_crc(s_dig.cd, size > 0 ? static_cast<size_t>(size) : 0, [](uint8_t* b) { cdrom_snapshot_write(b); });
}

NetplayStateDigest netplay_spu_regs_digest() {
    return snapshot_crc(s_dig.shared, spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); });
}

NetplayStateDigest netplay_spu_digest() {
    const bool regs_only = spu_ram_left_out();
    Chain c;
    c.digest(netplay_spu_regs_digest());
    const uint8_t* ram = spu_get_ram_ptr();
    if (regs_only || !ram) return c.done();
    if (spu_get_ram_bytes() != kSpuRamBytes) return c.bytes(ram, spu_get_ram_bytes()).done();
    return chain_then_block(c, s_dig.spu_ram.crc(ram, spu_ram_page_write_counts(), true), kSpuRamBytes);
}

NetplayStateDigest netplay_mdec_digest() {
    const uint64_t size = mdec_snapshot_bytes();
    return snapshot_crc(s_dig.shared, static_cast<size_t>(size), [](uint8_t* b) { mdec_snapshot_write(b); });
}

NetplayStateDigest netplay_aux_digest() {
    return Chain().digest(netplay_spu_digest()).digest(netplay_mdec_digest()).done();
}

NetplayStateDigest netplay_spad_digest() {
    const u8* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, kScratchpadBytes) : 0;
}

NetplayStateDigest netplay_dma_digest() {
    return snapshot_crc(s_dig.shared, dma_snapshot_bytes(), [](uint8_t* b) { dma_snapshot_write(b); });
}

NetplayStateDigest netplay_sio_digest() {
    const uint32_t size = sio_snapshot_bytes();
    if (size == 0) return 0;
    uint8_t* buf = s_dig.sio.reserve(size);
    if (!buf) return 0;
    sio_snapshot_write(buf, size);
    uint32_t ends[kNetplaySioParts];
    sio_snapshot_section_ends(ends);
    if (ends[4] == size && ends[3] <= size) return ~crc32_update(0xFFFFFFFFu, buf, ends[3]);
    // A layout the ends do not describe: the whole snapshot, written afresh.
    return snapshot_crc(s_dig.shared, size, [size](uint8_t* b) { sio_snapshot_write(b, size); });
}

void netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    if (!out) return;
    *out = NetplaySioDigestParts{};
    const uint32_t size = sio_snapshot_bytes();
    if (size == 0) return;
    uint8_t* buf = s_dig.sio_parts.reserve(size);
    if (!buf) return;
    sio_snapshot_write(buf, size);
    uint32_t e[kNetplaySioParts];
    sio_snapshot_section_ends(e);
    if (e[4] != size || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= size)) return;
    uint32_t begin = 0;
    for (int i = 0; i < kNetplaySioParts; ++i) {
        out->part[i] = crc32_compute(buf + begin, e[i] - begin);
        begin = e[i];
    }
}

NetplayStateDigest netplay_baseline_ext_digest() {
    return Chain()
        .digest(netplay_aux_digest())
        .digest(netplay_cdrom_digest())
        .digest(netplay_spad_digest())
        .digest(netplay_dma_digest())
        .digest(netplay_sio_digest())
        .done();
}
