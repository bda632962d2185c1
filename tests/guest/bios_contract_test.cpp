// The contract BIOS translated by the stand-in translator: the back end record describes the image it
// was made from, the table holds ROM code in its ROM form and kernel code in its RAM form, and the
// BIOS runs from the reset vector through the kernel and shell copies it makes. (The contract cases
// shared with the hand-written units are in tests/contract.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cdrom/crc32.h"
#include "cdrom/psx_sha256.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/psx_generated.h"

namespace {

constexpr u32 kStop = 0x80007F00u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kResult = 0x80180000u;

class BiosContract : public ::testing::Test {
protected:
    void SetUp() override {
        rom_ = tessaly_test::read_file(GUEST_ROM_PATH);
        ASSERT_EQ(rom_.size(), kBiosRomBytes);
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        dirty_ram_reset_for_boot();
        std::memcpy(memory_get_bios_ptr(), rom_.data(), rom_.size());
        cpu_state_init(&cpu_);
        psx_icache_reset();
        backend_ = psx_bios_find("OPENBIOS");
        ASSERT_NE(backend_, nullptr);
        ASSERT_EQ(psx_bios_activate(backend_), 1);
        cpu_.gpr[kRegSp] = kStack;
        cpu_.gpr[kRegRa] = kStop;
    }

    const BiosDispatchEntry* entry(u32 key) const {
        for (u32 i = 0; i < backend_->dispatch_count; ++i)
            if (backend_->dispatch_table[i].address == key) return &backend_->dispatch_table[i];
        return nullptr;
    }

    std::vector<u8> rom_;
    CPUState cpu_{};
    const BiosBackend* backend_ = nullptr;
};

TEST_F(BiosContract, BackEndRecordDescribesTheImage) {
    EXPECT_EQ(psx_bios_bundled(), backend_);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(g_psx_cps_mode, 1);
    const BiosImageInfo& img = psx_bios_image;
    EXPECT_EQ(img.kernel_start, 0x500u);
    EXPECT_EQ(img.kernel_end, 0x4BA0u);
    EXPECT_EQ(img.kernel_rom_offset, 0x1E4D4u);
    EXPECT_EQ(img.shell_entry, 0x30000u);
    EXPECT_EQ(img.deliver_event_ret, 0u);
    EXPECT_EQ(img.rom_size, 0x80000u);
    EXPECT_EQ(img.built_in, 1u);
    EXPECT_STREQ(img.id, "OPENBIOS");
    EXPECT_EQ(img.crc32, crc32_compute(rom_.data(), rom_.size()));
    u32 sum = 0;
    for (size_t i = 0; i < rom_.size(); i += 4)
        sum += u32(rom_[i]) | (u32(rom_[i + 1]) << 8) | (u32(rom_[i + 2]) << 16) | (u32(rom_[i + 3]) << 24);
    EXPECT_EQ(img.word_sum, sum);
    u8 digest[32];
    psx_sha256_compute(rom_.data(), rom_.size(), digest);
    EXPECT_EQ(std::string(img.sha256), psx_sha256_hex(digest));
    EXPECT_EQ(img.sha256, backend_->sha256);
    EXPECT_EQ(img.id, backend_->id);
}

TEST_F(BiosContract, TableHoldsRomCodeInRomFormAndKernelCodeInRamForm) {
    const BiosDispatchEntry* t = backend_->dispatch_table;
    u32 n = backend_->dispatch_count;
    ASSERT_GT(n, 0u);
    EXPECT_EQ(t[n].address, 0u);
    EXPECT_EQ(t[n].fn, nullptr);
    for (u32 i = 1; i < n; ++i) EXPECT_LT(t[i - 1].address, t[i].address);
    // Reset vector, the shell (ROM form only) and the kernel (RAM form only).
    EXPECT_NE(entry(0x1FC00000u), nullptr);
    EXPECT_NE(entry(0x1FC0A500u), nullptr);
    EXPECT_NE(entry(0x1FC0A518u), nullptr);  // the shell's return point
    EXPECT_EQ(entry(0x00030000u), nullptr);
    EXPECT_NE(entry(0x00000500u), nullptr);
    EXPECT_NE(entry(0x0000052Cu), nullptr);  // the kernel's return point
    EXPECT_EQ(entry(0x1FC1E4D4u), nullptr);

    // One kernel body per kernel entry, each holding its entry; bodies are shared by resume points.
    u32 kernel_entries = 0;
    for (u32 i = 0; i < n; ++i)
        if (t[i].address >= kKernelRamStart && t[i].address < kKernelRamEnd) ++kernel_entries;
    ASSERT_EQ(backend_->kernel_body_count, kernel_entries);
    EXPECT_EQ(psx_bios_kernel_bodies, backend_->kernel_bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, kernel_entries);
    const KernelBody* kb = backend_->kernel_bodies;
    for (u32 i = 0; i < kernel_entries; ++i) {
        EXPECT_LE(kb[i].body_start, kb[i].entry);
        EXPECT_LT(kb[i].entry, kb[i].body_end);
        if (i) {
            EXPECT_LT(kb[i - 1].entry, kb[i].entry);
        }
    }
    EXPECT_EQ(kb[kernel_entries].entry, 0u);
    auto body_of = [&](u32 e) {
        return *std::find_if(kb, kb + kernel_entries, [&](const KernelBody& b) { return b.entry == e; });
    };
    EXPECT_EQ(body_of(0x52C).body_start, 0x508u);
    EXPECT_EQ(body_of(0x508).body_start, 0x508u);
}

TEST_F(BiosContract, RunsFromTheResetVectorThroughKernelAndShell) {
    psx_dispatch_call(&cpu_, 0xBFC00000u, kStop);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(cpu_.gpr[kRegSp], kStack);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    ASSERT_EQ(psx_read_word(kResult), 0x544C5352u);
    ASSERT_EQ(psx_read_word(kResult + 4), 2u);
    EXPECT_EQ(psx_read_word(kResult + 8), 17u);   // 1 + 2 + 3 + 4 + 7
    EXPECT_EQ(psx_read_word(kResult + 12), 53u);  // (1 + 2 + 3 + 7) * 4 + 1
    EXPECT_EQ(psx_read_word(kResult + 16), 0x454E4F44u);
    // The kernel and the shell now sit in RAM as copied from the ROM.
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x500, rom_.data() + 0x1E4D4, 0x3C), 0);
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x30000, rom_.data() + 0xA500, 0x34), 0);
    EXPECT_GT(g_dispatch_static_hits, 0u);
}

}  // namespace
