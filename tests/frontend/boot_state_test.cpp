// The machine-state snapshot: both forms round-trip the whole machine, the header check gives its reasons in
// header order, the loader walks and checks every section before it applies one, a refused load leaves the
// machine byte for byte as it was, and the raw form's VRAM mirror copies only what changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/machine.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "platform/user_file.h"
#include "state/boot_state.h"
#include "test_machine.h"

namespace {

constexpr u32 kChecksum = 0x1234ABCD;
constexpr u32 kEntry = 0x80010000;

u32 le32(const uint8_t* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void put32(std::vector<uint8_t>& out, u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Section {
    u32 type;
    u32 flags;
    std::vector<uint8_t> payload;  // as stored
};

struct Image {
    std::vector<u32> header;  // nine words
    std::vector<Section> sections;
};

Image parse(const std::vector<uint8_t>& blob) {
    Image im;
    for (int i = 0; i < 9; ++i) im.header.push_back(le32(blob.data() + 4 * i));
    size_t pos = kBootStateHeaderBytes;
    while (pos + kBootStateSectionHeadBytes <= blob.size()) {
        Section s;
        s.type = le32(&blob[pos]);
        s.flags = le32(&blob[pos + 4]);
        const uint64_t n = le32(&blob[pos + 8]) | uint64_t(le32(&blob[pos + 12])) << 32;
        pos += kBootStateSectionHeadBytes;
        s.payload.assign(blob.begin() + pos, blob.begin() + pos + n);
        pos += n;
        im.sections.push_back(std::move(s));
    }
    return im;
}

// The image as bytes; the header's section count follows the sections unless count_override is set.
std::vector<uint8_t> build(Image im, int count_override = -1) {
    im.header[7] = count_override >= 0 ? static_cast<u32>(count_override) : static_cast<u32>(im.sections.size());
    std::vector<uint8_t> out;
    for (u32 w : im.header) put32(out, w);
    for (const Section& s : im.sections) {
        put32(out, s.type);
        put32(out, s.flags);
        put32(out, static_cast<u32>(s.payload.size()));
        put32(out, 0);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

Section* find(Image& im, u32 type) {
    for (Section& s : im.sections)
        if (s.type == type) return &s;
    return nullptr;
}

void remove_type(Image& im, u32 type) {
    std::erase_if(im.sections, [&](const Section& s) { return s.type == type; });
}

class BootState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_test_machine(dir_, &cpu_));
        boot_state_vram_mirror_reset();
        stamp(1);
        // Readers settle what a state derives; from here on a round trip changes nothing.
        std::vector<uint8_t> settled = save(true);
        ASSERT_TRUE(boot_state_load_buffer(settled.data(), settled.size(), kChecksum, kEntry, &cpu_));
    }

    // Puts recognisable contents into RAM, the scratchpad, VRAM, SPU RAM and the CPU record.
    void stamp(uint8_t seed) {
        uint8_t* ram = memory_get_ram_ptr();
        for (u32 i = 0; i < 4096; ++i) ram[0x10000 + i] = static_cast<uint8_t>(seed + i * 7);
        memory_get_scratchpad_ptr()[17] = seed;
        std::vector<uint16_t> rect(64 * 32);
        for (size_t i = 0; i < rect.size(); ++i) rect[i] = static_cast<uint16_t>(seed * 31 + i);
        gr_vram_transfer_in(100, 200, 64, 32, rect.data());
        spu_get_ram_ptr()[0x4000] = seed;
        for (int r = 1; r < 32; ++r) cpu_.gpr[r] = seed * 0x01010101u + r;
        cpu_.pc = 0x80010000 + seed * 4;
        cpu_.hi = seed;
    }

    std::vector<uint8_t> save(bool raw) {
        uint8_t* block = nullptr;
        size_t size = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&cpu_, kChecksum, kEntry, &block, &size)
                           : boot_state_save_buffer(&cpu_, kChecksum, kEntry, &block, &size);
        EXPECT_TRUE(ok);
        std::vector<uint8_t> out(block, block + size);
        std::free(block);
        return out;
    }

    // Everything a snapshot holds, as the devices write it, and the CPU record's 131 words.
    std::vector<std::vector<uint8_t>> machine() {
        std::vector<std::vector<uint8_t>> all;
        for (const MachineDevice& d : machine_devices()) {
            std::vector<uint8_t> b(d.snapshot_bytes(&cpu_));
            EXPECT_TRUE(d.snapshot_write(&cpu_, b.data(), b.size())) << d.name;
            all.push_back(std::move(b));
        }
        const uint8_t* words = reinterpret_cast<const uint8_t*>(&cpu_);
        all.emplace_back(words, words + kCpuSnapshotBytes);
        return all;
    }

    bool load(const std::vector<uint8_t>& blob) {
        return boot_state_load_buffer(blob.data(), blob.size(), kChecksum, kEntry, &cpu_) != 0;
    }

    tessaly_test::TempDir dir_;
    CPUState cpu_{};
};

TEST_F(BootState, BothFormsRestoreWhatWasSaved) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "file");
        stamp(raw ? 5 : 9);
        const auto saved = machine();
        const std::vector<uint8_t> blob = save(raw);
        stamp(77);
        ASSERT_NE(machine(), saved);
        ASSERT_TRUE(load(blob));
        EXPECT_EQ(machine(), saved);
    }
}

TEST_F(BootState, TheHeaderNamesTheStateAndTheBuild) {
    const Image im = parse(save(false));
    const std::vector<u32> want = {kBootStateMagic, 5, kChecksum, kEntry, boot_state_codegen_hash(), 21, 10, 17, 0};
    EXPECT_EQ(im.header, want);
    std::vector<u32> order;
    for (const Section& s : im.sections) order.push_back(s.type);
    EXPECT_EQ(order, (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 17}));
}

TEST_F(BootState, TheCheckGivesItsReasonsInHeaderOrder) {
    char reason[256];
    const std::vector<uint8_t> short_buffer(35);
    EXPECT_EQ(boot_state_check_buffer(short_buffer.data(), short_buffer.size(), kChecksum, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    const std::vector<uint8_t> huge(kBootStateMaxBytes + 1);
    EXPECT_EQ(boot_state_check_buffer(huge.data(), huge.size(), kChecksum, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "too_large");

    std::vector<uint8_t> blob = save(true);
    ASSERT_EQ(boot_state_check_buffer(blob.data(), blob.size(), kChecksum, kEntry, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");
    blob[0] ^= 0xFF;  // magic
    EXPECT_EQ(boot_state_check_buffer(blob.data(), blob.size(), kChecksum + 1, kEntry, reason, sizeof reason), 0);
    char want[128];
    std::snprintf(want, sizeof want, "magic=%08X(want 50535842),bios=%08X(want %08X)", kBootStateMagic ^ 0xFF,
                  kChecksum, kChecksum + 1);
    EXPECT_STREQ(reason, want);
    EXPECT_EQ(boot_state_check_buffer(blob.data(), blob.size(), kChecksum + 1, kEntry, nullptr, 0), 0);
    // A short buffer keeps what fits and stays terminated.
    char small[12];
    EXPECT_EQ(boot_state_check_buffer(blob.data(), blob.size(), kChecksum + 1, kEntry, small, sizeof small), 0);
    EXPECT_STREQ(small, "magic=50535");
    // A refused header changes nothing.
    const auto before = machine();
    EXPECT_FALSE(load(blob));
    EXPECT_EQ(machine(), before);
}

TEST_F(BootState, TheFileFormCompressesFrom256BytesAndTheRawFormNever) {
    const std::vector<uint8_t> payload(300, 0xAB);
    for (uint64_t n : {255u, 256u}) {
        BootStateSink sink;
        ASSERT_TRUE(boot_state_write_section(&sink, 7, payload.data(), n));
        EXPECT_EQ(le32(sink.buffer + 4), n >= 256 ? 1u : 0u) << n;
        if (n >= 256) {
            EXPECT_EQ(le32(sink.buffer + 16), 256u) << "the uncompressed length leads the stream";
        }
        std::free(sink.buffer);
    }
    const Image file = parse(save(false));
    for (const Section& s : file.sections) {
        const uint32_t raw_length = s.flags ? le32(s.payload.data()) : static_cast<u32>(s.payload.size());
        EXPECT_EQ(s.flags, raw_length >= 256 ? 1u : 0u) << "type " << s.type;
    }
    for (const Section& s : parse(save(true)).sections) EXPECT_EQ(s.flags, 0u) << "type " << s.type;
}

// The file form's streams are deflated in pieces around runs of zeros. Whatever lies where, a stream is one
// zlib stream that zlib's own inflater (the reader, in this build and before it) turns into the payload;
// a payload without long zero runs gets the very stream zlib's one-call compressor makes of it.
TEST(BootStateStreams, InflateToTheirPayloadWhereverItsZerosLie) {
    uint32_t noise = 12345;
    auto bytes = [&](size_t n) {  // incompressible
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 23);
        return v;
    };
    auto zeros = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    const std::vector<uint8_t> same = bytes(3000);
    auto zeros_in = [](const std::vector<uint8_t>& v) { return size_t(std::count(v.begin(), v.end(), uint8_t{0})); };
    using Parts = std::vector<std::vector<uint8_t>>;
    const struct Case {
        const char* what;
        Parts parts;
        bool zlib_stream;  // the one-call compressor's stream, byte for byte
    } cases[] = {
        {"no zeros", {bytes(10000)}, true},
        {"a zero run just short of a break", {bytes(700), zeros(4095), bytes(300)}, true},
        {"only zeros, more than the largest piece", {zeros((2u << 20) + 512)}, false},
        {"zeros of no whole block", {zeros(4096 + 100)}, false},
        {"zeros first, then data", {zeros(8192), bytes(1000)}, false},
        {"data, then zeros to the end", {bytes(513), zeros(70000)}, false},
        {"data and runs by turns",
         {bytes(1), zeros(5000), bytes(4096), zeros(4096), bytes(3), zeros(9000), bytes(2)},
         false},
        {"a run of every piece size", {bytes(10), zeros((1u << 20) - 512), bytes(10)}, false},
        // Nothing after a run may be a match for what came before it: the run's length is not in the window.
        {"the same data either side of a run", {same, zeros(8192), same, zeros(512), same}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> payload;
        for (const auto& part : c.parts) payload.insert(payload.end(), part.begin(), part.end());
        BootStateSink sink;
        ASSERT_TRUE(boot_state_write_section(&sink, kSectionRam, payload.data(), payload.size()));
        ASSERT_EQ(le32(sink.buffer + 4), 1u) << "compressed";
        ASSERT_EQ(le32(sink.buffer + 16), payload.size());
        const std::vector<uint8_t> stream(sink.buffer + 20, sink.buffer + sink.size);
        std::free(sink.buffer);
        std::vector<uint8_t> out(payload.size() + 1);
        uLongf got = static_cast<uLongf>(out.size());
        ASSERT_EQ(uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
        out.resize(got);
        EXPECT_TRUE(out == payload) << "inflated to other bytes";
        std::vector<uint8_t> one_call(compressBound(static_cast<uLong>(payload.size())));
        uLongf n = static_cast<uLongf>(one_call.size());
        ASSERT_EQ(compress2(one_call.data(), &n, payload.data(), static_cast<uLong>(payload.size()), 1), Z_OK);
        one_call.resize(n);
        if (c.zlib_stream) {
            EXPECT_TRUE(stream == one_call) << "not the one-call compressor's stream";
        } else {
            EXPECT_LT(stream.size(), payload.size() - zeros_in(payload) / 2);
        }
    }
}

// The raw form packed later (off the emulation thread) is the file form of the same machine, byte for byte;
// bytes that are no raw snapshot are refused.
TEST_F(BootState, ARawSnapshotPacksIntoTheFileFormOfItsMachine) {
    const std::vector<uint8_t> raw = save(true), file = save(false);
    uint8_t* packed = nullptr;
    size_t size = 0;
    ASSERT_TRUE(boot_state_pack_raw(raw.data(), raw.size(), &packed, &size));
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + size), file);
    std::free(packed);
    EXPECT_FALSE(boot_state_pack_raw(file.data(), file.size(), &packed, &size)) << "compressed sections";
    EXPECT_EQ(packed, nullptr);
    EXPECT_FALSE(boot_state_pack_raw(raw.data(), raw.size() - 100, &packed, &size)) << "cut short";
    std::vector<uint8_t> other = raw;
    other[0] ^= 1;
    EXPECT_FALSE(boot_state_pack_raw(other.data(), other.size(), &packed, &size)) << "not a snapshot";
}

TEST_F(BootState, SectionRulesOfTheLoader) {
    const Image good = parse(save(true));
    struct Case {
        const char* what;
        void (*edit)(Image&);
        bool loads;
    } cases[] = {
        {"an 8-byte interrupt section", [](Image& im) { find(im, kSectionInterrupts)->payload.resize(8); }, true},
        {"a 12-byte interrupt section", [](Image& im) { find(im, kSectionInterrupts)->payload.resize(12); }, true},
        {"a 16-byte interrupt section", [](Image& im) { find(im, kSectionInterrupts)->payload.resize(16); }, false},
        {"no I-cache section", [](Image& im) { remove_type(im, kSectionIcache); }, true},
        {"no root-counter section", [](Image& im) { remove_type(im, kSectionTimers); }, false},
        {"unknown types 20 and 40",
         [](Image& im) {
             im.sections.push_back({20, 0, {1, 2, 3}});
             im.sections.push_back({40, 0, {4}});
         },
         true},
        {"type 20 in place of the scratchpad",
         [](Image& im) {
             remove_type(im, kSectionScratchpad);
             im.sections.push_back({20, 0, std::vector<uint8_t>(1024)});
         },
         false},
        {"RAM one byte short", [](Image& im) { find(im, kSectionRam)->payload.pop_back(); }, false},
        {"flags 2", [](Image& im) { find(im, kSectionClock)->flags = 2; }, false},
        {"a dirty bitmap of 63 bytes", [](Image& im) { find(im, kSectionDirtyRam)->payload.resize(63); }, false},
        {"no program section", [](Image& im) { remove_type(im, kSectionProgram); }, true},
        {"a program section of 2 bytes", [](Image& im) { find(im, kSectionProgram)->payload.resize(2); }, false},
        {"a started flag of 2", [](Image& im) { find(im, kSectionProgram)->payload[0] = 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im = good;
        c.edit(im);
        EXPECT_EQ(load(build(im)), c.loads);
    }
    // The 8-byte form starts the vblank count again.
    Image im = good;
    find(im, kSectionInterrupts)->payload.resize(8);
    ASSERT_TRUE(load(build(im)));
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    // More sections announced than present fail at the first missing head; bytes after the counted ones are
    // ignored.
    EXPECT_FALSE(load(build(good, kBootStateSectionCount + 1)));
    std::vector<uint8_t> trailing = build(good);
    trailing.insert(trailing.end(), {9, 9, 9});
    EXPECT_TRUE(load(trailing));
}

// Whether the game's own code has started (the BIOS boots before it) is part of the machine: a state taken
// during the boot and loaded into a machine already in the game boots on, and the other way round. A state
// of an earlier build, without the section, leaves the flag as it is.
TEST_F(BootState, TheGamesStartIsPartOfTheState) {
    for (int started : {0, 1}) {
        SCOPED_TRACE(started ? "saved in the game" : "saved during the boot");
        fntrace_restore_game_started(started);
        const std::vector<uint8_t> blob = save(true);
        fntrace_restore_game_started(!started);
        ASSERT_TRUE(load(blob));
        EXPECT_EQ(fntrace_is_game_started(), started);
        Image earlier = parse(blob);
        remove_type(earlier, kSectionProgram);
        fntrace_restore_game_started(!started);
        ASSERT_TRUE(load(build(earlier)));
        EXPECT_EQ(fntrace_is_game_started(), !started);
    }
}

TEST_F(BootState, AnInflatedLengthOtherThanItsPrefixFails) {
    Image im = parse(save(false));
    Section* ram = find(im, kSectionRam);
    ASSERT_EQ(ram->flags, 1u);
    const u32 claimed = le32(ram->payload.data()) - 2;
    std::memcpy(ram->payload.data(), &claimed, 4);
    EXPECT_FALSE(load(build(im)));
    // A claim beyond what zlib can expand to is refused before anything is allocated for it.
    Image other = parse(save(false));
    Section* gpu = find(other, kSectionGpu);
    ASSERT_EQ(gpu->flags, 1u);
    const u32 absurd = static_cast<u32>(kBootStateMaxBytes);
    std::memcpy(gpu->payload.data(), &absurd, 4);
    EXPECT_FALSE(load(build(other)));
}

// The reader hands out each section's payload as its device wrote it, from either form, and touches nothing.
TEST_F(BootState, TheReaderGivesEverySectionAsWrittenWithoutApplyingIt) {
    stamp(23);
    const auto written = machine();
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "file");
        const std::vector<uint8_t> blob = save(raw);
        stamp(24);
        const auto before = machine();
        std::vector<BootStateSectionData> sections;
        ASSERT_TRUE(boot_state_read_sections(blob.data(), blob.size(), &sections));
        EXPECT_EQ(machine(), before);
        ASSERT_EQ(sections.size(), size_t(kBootStateSectionCount));
        for (const BootStateSectionData& s : sections) {
            const MachineDevice* d = machine_device_for_section(s.type);
            ASSERT_NE(d, nullptr) << s.type;
            const size_t row = size_t(d - machine_devices().data());
            EXPECT_EQ(s.payload, written[row]) << d->name;
        }
        stamp(23);
    }
}

TEST_F(BootState, TheReaderRefusesWhatALoadRefuses) {
    const std::vector<uint8_t> good = save(false);
    std::vector<BootStateSectionData> sections;
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
    } cases[] = {
        {"another magic", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
        {"another version", [](std::vector<uint8_t>& b) { b[4] = 4; }},
        {"cut inside a section", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        {"one section more announced", [](std::vector<uint8_t>& b) { b[28] += 1; }},
        {"a header only", [](std::vector<uint8_t>& b) { b.resize(kBootStateHeaderBytes - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> blob = good;
        c.edit(blob);
        sections.assign(1, {});
        EXPECT_FALSE(boot_state_read_sections(blob.data(), blob.size(), &sections));
        EXPECT_TRUE(sections.empty());
    }
    // A compressed section whose stream does not inflate, and one that claims more than zlib can give.
    Image im = parse(good);
    Section* ram = find(im, kSectionRam);
    ASSERT_EQ(ram->flags, 1u);
    ram->payload[ram->payload.size() / 2] ^= 0xFF;
    std::vector<uint8_t> bad = build(im);
    EXPECT_FALSE(boot_state_read_sections(bad.data(), bad.size(), &sections));
    im = parse(good);
    const u32 absurd = static_cast<u32>(kBootStateMaxBytes);
    std::memcpy(find(im, kSectionGpu)->payload.data(), &absurd, 4);
    bad = build(im);
    EXPECT_FALSE(boot_state_read_sections(bad.data(), bad.size(), &sections));
}

TEST_F(BootState, ARefusedLoadLeavesTheMachineAsItWas) {
    stamp(40);
    const Image other = parse(save(true));
    stamp(41);
    const auto before = machine();
    struct Case {
        const char* what;
        void (*edit)(Image&);
    } cases[] = {
        // The last section the file holds is damaged: found before anything is applied.
        {"a corrupt last section", [](Image& im) { im.sections.back().payload.resize(61); }},
        // The DMA controller refuses its section after the GPU, SPU, clock, counters and interrupt controller
        // took theirs: those are put back.
        {"a section a device refuses", [](Image& im) { find(im, kSectionDma)->payload.push_back(0); }},
        {"a missing mandatory section", [](Image& im) { remove_type(im, kSectionMdec); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im = other;
        c.edit(im);
        EXPECT_FALSE(load(build(im)));
        EXPECT_EQ(machine(), before);
    }
    // A compressed last section that does not inflate.
    Image file = parse(save(false));
    stamp(41);
    Section& last = file.sections.back();
    last = {kSectionDirtyRam, 1, {64, 0, 0, 0, 1, 2, 3, 4, 5, 6}};
    EXPECT_FALSE(load(build(file)));
    EXPECT_EQ(machine(), before);
}

// The devices are stepped only at their deadlines and at port accesses, so a save usually finds them some
// cycles behind the clock. The state holds them at the clock's count: after a load the root counters and the
// vblank schedule go on exactly as they would have without the save and the load.
TEST_F(BootState, ALoadedMachineKeepsItsCountersOnTheScheduleTheSaveFound) {
    // Half the way from a service pass to the next deadline: the clock has moved on, the devices have not.
    psx_devices_service_to_now();
    const u64 until_deadline = psx_next_service_cycle - psx_cycle_count;
    ASSERT_GE(until_deadline, 4u);
    psx_clock_advance(static_cast<u32>(until_deadline / 2));
    ASSERT_LT(psx_clock_devices_synced_cycle(), psx_get_cycle_count()) << "the devices lag the clock";

    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "file");
        const std::vector<uint8_t> blob = save(raw);
        struct Schedule {
            u32 counts[3], modes[3], targets[3], toggles[3], fractions[3];
            u32 since_vblank;
            u64 clock;
            bool operator==(const Schedule&) const = default;
        };
        auto run_on = [&] {
            constexpr u32 kStep = 3000;  // a few service passes with a lag left at the end again
            for (int i = 0; i < 20; ++i) psx_clock_advance(kStep);
            psx_devices_service_to_now();
            Schedule s{};
            timers_get_snapshot(s.counts, s.modes, s.targets, s.toggles, s.fractions);
            s.since_vblank = interrupts_get_cycles_since_vblank();
            s.clock = psx_get_cycle_count();
            return s;
        };
        const Schedule without_load = run_on();
        ASSERT_TRUE(load(blob));
        const Schedule after_load = run_on();
        EXPECT_EQ(after_load.clock, without_load.clock);
        EXPECT_EQ(after_load.since_vblank, without_load.since_vblank);
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(after_load.counts[t], without_load.counts[t]) << "counter " << t;
            EXPECT_EQ(after_load.fractions[t], without_load.fractions[t]) << "counter " << t;
        }
        EXPECT_TRUE(after_load == without_load);
    }
}

TEST_F(BootState, AResumePcTheCallerRefusesAppliesNothing) {
    stamp(3);
    const std::vector<uint8_t> blob = save(false);
    stamp(4);
    const auto before = machine();
    u32 pc = 0;
    EXPECT_EQ(boot_state_load_buffer_if(blob.data(), blob.size(), kChecksum, kEntry, &cpu_, [](u32) { return false; }, &pc),
              kBootStateResumePcRefused);
    EXPECT_EQ(pc, 0x80010000u + 3 * 4);
    EXPECT_EQ(machine(), before);
}

TEST_F(BootState, TheVramMirrorCopiesOnlyChangedRows) {
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    save(true);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0) << "the first raw snapshot after a reset is full";
    save(true);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    const uint16_t rows[2 * 16] = {0x7FFF};
    gr_vram_transfer_in(0, 300, 16, 2, rows);
    const Image im = parse(save(true));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 2u);
    EXPECT_EQ(std::memcmp(find(const_cast<Image&>(im), kSectionVram)->payload.data(), gpu_get_vram(), kGpuVramBytes), 0);
    // The file form reads VRAM whole and leaves the mirror's statistics at a full copy.
    save(false);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(BootState, TheVerifySwitchCatchesARowChangedBehindTheTracking) {
    // The switch is read once per process: an earlier snapshot may have read it unset.
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "1", 1);
    gpu_vram_dirty_reread_verify();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    save(true);
    gpu_get_vram()[1024 * 5 + 3] ^= 0x1234;  // no dirty mark
    testing::internal::CaptureStderr();
    const Image im = parse(save(true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tessaly: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1"), std::string::npos) << err;
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(std::memcmp(find(const_cast<Image&>(im), kSectionVram)->payload.data(), gpu_get_vram(), kGpuVramBytes), 0);
    gpu_vram_dirty_set_tracking(0);
    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    gpu_vram_dirty_reread_verify();
}

TEST_F(BootState, FilesAndTheBootCapture) {
    const std::string path = (dir_ / "a.pst").string();
    stamp(12);
    const auto saved = machine();
    ASSERT_TRUE(boot_state_save(&cpu_, kChecksum, kEntry, path.c_str()));
    stamp(13);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(boot_state_load(path.c_str(), kChecksum, kEntry, &cpu_));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: load_timing read=0.0 inflate="), std::string::npos);
    EXPECT_EQ(machine(), saved);

    // Each refused file says why, on standard error and to the caller.
    tessaly_test::write_file(dir_ / "tiny.pst", std::vector<uint8_t>(20));
    std::filesystem::create_directory(dir_ / "folder.pst");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.pst").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* why;
    } refused[] = {{"none.pst", "there is no such file"},
                   {"tiny.pst", "file cut short"},
                   {"folder.pst", "a folder is in its place"},
                   {"fifo.pst", "something else than a file is in its place"}};
    testing::internal::CaptureStderr();
    for (const auto& r : refused) {
        std::string why;
        EXPECT_EQ(boot_state_load_if((dir_ / r.name).string().c_str(), kChecksum, kEntry, &cpu_, nullptr, nullptr, &why),
                  kBootStateRefused)
            << r.name;
        EXPECT_EQ(why, r.why) << r.name;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject — cannot read " + (dir_ / "none.pst").string() + ": No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("boot_state: reject — bad size 20 for"), std::string::npos) << err;

    // A failed write keeps the old file.
    const std::vector<uint8_t> old = tessaly_test::read_file(path);
    platform_user_file_inject_write_failure(ENOSPC, 1);
    EXPECT_FALSE(boot_state_save(&cpu_, kChecksum, kEntry, path.c_str()));
    EXPECT_EQ(tessaly_test::read_file(path), old);

    const std::string capture = (dir_ / "boot.pst").string();
    boot_state_trigger_capture(&cpu_);  // not armed
    boot_state_set_capture(capture.c_str(), kChecksum, kEntry);
    boot_state_trigger_capture(&cpu_);
    ASSERT_TRUE(std::filesystem::exists(capture));
    std::filesystem::remove(capture);
    boot_state_trigger_capture(&cpu_);  // disarmed by the first
    EXPECT_FALSE(std::filesystem::exists(capture));
}

}  // namespace
