#include "devices/spu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/crc32.h"

namespace {

constexpr uint32_t kSpucnt = 0x1F801DAA;
constexpr uint32_t kSpustat = 0x1F801DAE;
constexpr uint32_t kTransferAddr = 0x1F801DA6;
constexpr uint32_t kFifo = 0x1F801DA8;
constexpr uint32_t kIrqAddr = 0x1F801DA4;
constexpr uint32_t kKonLo = 0x1F801D88;
constexpr uint32_t kKoffLo = 0x1F801D8C;
constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82;

uint32_t voice_reg(int v, int offset) { return 0x1F801C00u + static_cast<uint32_t>(v) * 16 + offset; }

// A 16-byte ADPCM block: every sample nibble the same.
std::array<uint8_t, 16> block(uint8_t shift_filter, uint8_t flags, uint8_t nibble) {
    std::array<uint8_t, 16> b{};
    b[0] = shift_filter;
    b[1] = flags;
    for (int i = 2; i < 16; ++i) b[i] = static_cast<uint8_t>(nibble | (nibble << 4));
    return b;
}

void upload(uint32_t address, const uint8_t* bytes, size_t n) {
    spu_write(kTransferAddr, static_cast<uint16_t>(address / 8));
    for (size_t i = 0; i < n; i += 2) spu_write(kFifo, static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
}

template <size_t N>
void upload(uint32_t address, const std::array<uint8_t, N>& b) {
    upload(address, b.data(), N);
}

// Voice fields read back through the snapshot layout.
struct VoiceView {
    int32_t active;
    uint32_t current, loop;
    int16_t decoded[28];
    int32_t sample_index;
    uint32_t pitch_counter;
    uint16_t level;
    uint8_t phase;
};

VoiceView voice_view(int v) {
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    const uint8_t* p = snap.data() + 512 + v * 106;
    VoiceView out{};
    std::memcpy(&out.active, p + 0, 4);
    std::memcpy(&out.current, p + 4, 4);
    std::memcpy(&out.loop, p + 8, 4);
    std::memcpy(out.decoded, p + 12, 56);
    std::memcpy(&out.sample_index, p + 74, 4);
    std::memcpy(&out.pitch_counter, p + 78, 4);
    std::memcpy(&out.level, p + 87, 2);
    out.phase = p[93];
    return out;
}

std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    spu_render(out.data(), frames);
    return out;
}

void enable_spu(uint16_t extra = 0) { spu_write(kSpucnt, static_cast<uint16_t>(0x8000 | extra)); }

void key_on_voice(int v, uint32_t start, uint16_t pitch, uint16_t adsr_lo = 0x000F, uint16_t adsr_hi = 0x0000) {
    spu_write(voice_reg(v, 0x6), static_cast<uint16_t>(start / 8));
    spu_write(voice_reg(v, 0x4), pitch);
    spu_write(voice_reg(v, 0x8), adsr_lo);
    spu_write(voice_reg(v, 0xA), adsr_hi);
    spu_write(voice_reg(v, 0x0), 0x3FFF);
    spu_write(voice_reg(v, 0x2), 0x3FFF);
    spu_write(kKonLo + (v >= 16 ? 2 : 0), static_cast<uint16_t>(1u << (v & 15)));
}

std::vector<SpuEvent> events() {
    std::vector<SpuEvent> e(spu_event_total());
    e.resize(spu_event_get(e.data(), e.size()));
    return e;
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_init();
    }
};

}  // namespace

TEST_F(SpuTest, LoopEndWithoutRepeatPlaysTheBlockThenDies) {
    enable_spu();
    upload(0x1000, block(0x0C, 0x01, 0x1));  // loop end, no repeat
    key_on_voice(0, 0x1000, 0x1000);
    render(1);
    // The block's ENDX bit is set when the block starts, not when it ends.
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 1);
    VoiceView v = voice_view(0);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.decoded[0], 1);
    render(27);
    EXPECT_EQ(voice_view(0).active, 1);
    render(1);  // the next decode finds the loop end without repeat
    EXPECT_EQ(voice_view(0).active, 0);
    auto ev = events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front().type, kSpuEventKeyOn);
    EXPECT_EQ(ev.front().value, 0x1000u);
    EXPECT_EQ(ev.back().type, kSpuEventLoopEndNoRepeat);
}

TEST_F(SpuTest, LoopStartAndRepeatKeepTheVoiceLooping) {
    enable_spu();
    upload(0x2000, block(0x0C, 0x04, 0x2));  // loop start
    upload(0x2010, block(0x0C, 0x03, 0x3));  // loop end + repeat
    key_on_voice(2, 0x2000, 0x1000);
    render(1);
    EXPECT_EQ(spu_read(voice_reg(2, 0xE)), 0x2000 / 8) << "loop start sets the repeat address register";
    render(28 * 4);
    VoiceView v = voice_view(2);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.loop, 0x2000u);
    int loops = 0;
    for (const SpuEvent& e : events()) loops += e.type == kSpuEventLoop;
    EXPECT_EQ(loops, 2);
}

TEST_F(SpuTest, ShiftNibbleAboveTwelveDecodesLikeTwelve) {
    enable_spu();
    struct Case {
        uint8_t shift;
        int16_t expected;
    };
    // Nibble 7 with filter 0: (7 << 12) >> shift.
    for (Case c : {Case{0, 0x7000}, Case{4, 0x700}, Case{12, 7}, Case{13, 7}, Case{14, 7}, Case{15, 7}}) {
        spu_init();
        enable_spu();
        upload(0x3000, block(c.shift, 0x00, 0x7));
        key_on_voice(0, 0x3000, 0x1000);
        render(1);
        EXPECT_EQ(voice_view(0).decoded[0], c.expected) << "shift " << int(c.shift);
    }
}

TEST_F(SpuTest, AdpcmFilterUsesHistory) {
    enable_spu();
    // Filter 1 (60/64 of the previous sample), shift 12, nibble 1: s = 1 + (prev * 60 + 32) >> 6.
    upload(0x3000, block(0x1C, 0x00, 0x1));
    key_on_voice(0, 0x3000, 0x1000);
    render(1);
    VoiceView v = voice_view(0);
    int32_t prev = 0;
    for (int i = 0; i < 28; ++i) {
        int32_t s = 1 + ((prev * 60 + 32) >> 6);
        EXPECT_EQ(v.decoded[i], s) << i;
        prev = s;
    }
}

TEST_F(SpuTest, PitchUsesOnlyItsLowFourteenBits) {
    enable_spu();
    upload(0x4000, block(0x0C, 0x00, 0x1));
    upload(0x4010, block(0x0C, 0x00, 0x1));
    key_on_voice(0, 0x4000, 0x4000);  // low 14 bits zero: never advances
    key_on_voice(1, 0x4000, 0x1800);  // 1.5 samples a frame
    render(10);
    VoiceView still = voice_view(0);
    EXPECT_EQ(still.sample_index, 0);
    EXPECT_EQ(still.pitch_counter, 0u);
    VoiceView moving = voice_view(1);
    EXPECT_EQ(moving.sample_index, 15);
    EXPECT_EQ(moving.pitch_counter, 0u);
}

TEST_F(SpuTest, AdsrAttackDecaySustainRelease) {
    enable_spu();
    upload(0x5000, block(0x0C, 0x04, 0x1));
    upload(0x5010, block(0x0C, 0x03, 0x1));
    // Attack rate 0 (linear): +7 << 11 each frame. Decay shift 0: -8 << 11 scaled by the level. Sustain
    // level (3 + 1) * 0x800 = 0x2000. Sustain rate 0x7F stands still. Release shift 0, linear.
    key_on_voice(0, 0x5000, 0x1000, 0x0003, 0x1FC0);
    render(1);
    EXPECT_EQ(voice_view(0).level, 0x3800);
    render(1);
    EXPECT_EQ(voice_view(0).level, 0x7000);
    render(1);
    EXPECT_EQ(voice_view(0).level, 0x7FFF);
    EXPECT_EQ(voice_view(0).phase, 0);
    render(1);  // starts at full level: decay begins and steps in this frame
    VoiceView v = voice_view(0);
    EXPECT_EQ(v.phase, 1);
    // delta = (0 - 8) << 11 = -16384, exponential: -16384 * 0x7FFF >> 15 = -16384 (floor).
    EXPECT_EQ(v.level, 0x7FFF - 16384);
    render(1);
    v = voice_view(0);
    // -16384 * 0x3FFF >> 15 = -8192: 0x1FFF is below the sustain level.
    EXPECT_EQ(v.level, 0x1FFF);
    EXPECT_EQ(v.phase, 2);
    const uint16_t sustain_level = v.level;
    render(100);
    EXPECT_EQ(voice_view(0).level, sustain_level) << "the largest rate never moves";
    spu_write(kKoffLo, 1);
    render(1);
    EXPECT_EQ(voice_view(0).phase, 3);
    render(10);
    EXPECT_EQ(voice_view(0).active, 0) << "release reaching 0 ends the voice";
}

TEST_F(SpuTest, ReleaseAtTheSlowestShiftKeepsGoing) {
    enable_spu();
    upload(0x5000, block(0x0C, 0x06, 0x1));
    key_on_voice(0, 0x5000, 0x1000, 0x0000, 0x001F);  // release shift 31, linear
    render(5);
    spu_write(kKoffLo, 1);
    render(2000);
    VoiceView v = voice_view(0);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.phase, 3);
    EXPECT_GT(v.level, 0);
}

TEST_F(SpuTest, NoiseShiftRegisterSequence) {
    enable_spu(0x3F00);  // noise shift 15, step 3: timer falls by 7 and reloads with 0x20000 >> 15 = 4
    upload(0x6000, block(0x0C, 0x06, 0x0));
    spu_write(0x1F801D94, 1);  // voice 0 plays noise
    key_on_voice(0, 0x6000, 0x1000);
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    uint16_t expected = 0;
    int32_t timer = 0;
    for (int f = 0; f < 40; ++f) {
        render(1);
        timer -= 7;
        if (timer < 0) {
            uint16_t n = expected;
            uint16_t bit = static_cast<uint16_t>(~((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10)) & 1);
            expected = static_cast<uint16_t>((n << 1) | bit);
            timer += 4;
            if (timer < 0) timer += 4;
        }
        spu_snapshot_write(snap.data());
        uint16_t level;
        std::memcpy(&level, snap.data() + 3056 + 21, 2);
        ASSERT_EQ(level, expected) << "frame " << f;
    }
    EXPECT_NE(expected, 0);
}

TEST_F(SpuTest, InterruptFiresOnceUntilAcknowledged) {
    enable_spu(0x0040);
    spu_write(kIrqAddr, 0x7000 / 8);
    upload(0x7000, block(0x0C, 0x00, 0x1));  // the transfer touches the IRQ address
    EXPECT_EQ(spu_read(kSpustat) & 0x40, 0x40);
    upload(0x7000, block(0x0C, 0x00, 0x1));
    int irq_events = 0;
    for (const SpuEvent& e : events()) irq_events += e.type == kSpuEventIrq;
    EXPECT_EQ(irq_events, 1);
    spu_write(kSpucnt, 0x8000);  // bit 6 clear acknowledges
    EXPECT_EQ(spu_read(kSpustat) & 0x40, 0);
    spu_write(kTransferAddr, 0x7000 / 8);
    spu_write(kSpucnt, 0x8040);  // re-armed: the transfer address names the IRQ unit
    EXPECT_EQ(spu_read(kSpustat) & 0x40, 0x40);
}

TEST_F(SpuTest, SpustatFollowsSpucnt) {
    spu_write(kSpucnt, 0xC02F);
    EXPECT_EQ(spu_read(kSpustat), 0x002F | 0x0080);
    render(0x100);  // capture position reaches the second half of its buffer
    EXPECT_EQ(spu_read(kSpustat), 0x002F | 0x0080 | 0x0800);
}

TEST_F(SpuTest, TransferFifoAndDmaAddresses) {
    spu_write(kTransferAddr, 0x1000);
    spu_write(kFifo, 0x2211);
    spu_write(kFifo, 0x4433);
    uint8_t b[4];
    ASSERT_EQ(spu_ram_peek(0x8000, b, 4), 4u);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[3], 0x44);
    spu_write(kTransferAddr, 0x7FFFE / 8);  // register holds /8: 0xFFFF -> 0x7FFF8
    for (int i = 0; i < 3; ++i) spu_write(kFifo, 0xAAAA);  // 0x7FFF8, 0x7FFFA, 0x7FFFC
    spu_write(kFifo, 0xBEEF);                               // 0x7FFFE stores, then wraps
    ASSERT_EQ(spu_ram_peek(0x7FFFE, b, 4), 2u);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(b[1], 0xBE);
    spu_dma_write(0x11223344);  // at 0
    spu_write(kTransferAddr, 0xFFFF);
    for (int i = 0; i < 3; ++i) spu_write(kFifo, 0);
    spu_dma_write(0xDEADBEEF);  // at 0x7FFFE: crosses the end, not stored
    EXPECT_EQ(spu_get_ram()[0x7FFFE], 0xEF) << "a word crossing the end is not stored";
    spu_dma_write(0x55667788);  // the address wrapped to 2
    ASSERT_EQ(spu_ram_peek(0, b, 4), 4u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[1], 0x33);
    EXPECT_EQ(b[2], 0x88);
    EXPECT_EQ(b[3], 0x77);
    EXPECT_EQ(spu_ram_peek(0x80001, b, 4), 0u);
}

TEST_F(SpuTest, EnvelopeRegisterReadsTheLevel) {
    enable_spu();
    upload(0x1000, block(0x0C, 0x06, 0x1));
    key_on_voice(0, 0x1000, 0x1000, 0x0007, 0x1FC0);
    spu_write(voice_reg(0, 0xC), 0x1234);
    render(1);
    EXPECT_EQ(spu_read(0x1F801C0C), 0x3800);
    // Fixed volumes read their stored value; the current-volume window reads twice that.
    EXPECT_EQ(spu_read(voice_reg(0, 0x0)), 0x3FFF);
    EXPECT_EQ(spu_read(0x1F801E00), 0x7FFE);
}

TEST_F(SpuTest, DisabledSpuIsSilentAndKeepsCdAudio) {
    std::vector<int16_t> cd(200, 1000);
    spu_cd_audio_push(cd.data(), 100);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    spu_write(kSpucnt, 0x0001);  // CD audio on, SPU off
    auto out = render(50);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fifo_frames, 100u);
    spu_write(kSpucnt, 0x8001);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    out = render(50);
    // 1000 * 0x7FFF >> 15 = 999, then the main volume 0x7FFE: 999 * 0x7FFE >> 15 = 998.
    EXPECT_EQ(out[0], 998);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fifo_frames, 50u);
}

TEST_F(SpuTest, CdFifoKeepsTheNewestFrames) {
    std::vector<int16_t> cd(400000 * 2);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>(i / 2);
    spu_cd_audio_push(cd.data(), 400000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fifo_frames, 352800u);
    EXPECT_EQ(info.cd_overflow, 47200u);
    EXPECT_EQ(info.cd_pushed, 352800u);
    spu_cd_audio_push(cd.data(), 10);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow, 47210u);
    spu_cd_audio_reset();
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fifo_frames, 0u);
    EXPECT_EQ(info.cd_overflow, 0u);
}

TEST_F(SpuTest, SnapshotRoundTripsWithEqualDigests) {
    enable_spu(0x0080);
    upload(0x1000, block(0x2C, 0x04, 0x5));
    upload(0x1010, block(0x3C, 0x03, 0x9));
    key_on_voice(3, 0x1000, 0x0F00, 0x1234, 0x5678);
    spu_write(0x1F801DA2, 0xE000);
    render(300);
    ASSERT_EQ(spu_snapshot_bytes(), 3120u);
    std::vector<uint8_t> snap(3120);
    spu_snapshot_write(snap.data());
    uint32_t before[3];
    spu_snapshot_part_digests(before);
    EXPECT_EQ(before[0], crc32_compute(snap.data(), 512));

    spu_init();
    ASSERT_EQ(spu_snapshot_read(snap.data(), snap.size()), 1);
    uint32_t after[3];
    spu_snapshot_part_digests(after);
    EXPECT_EQ(std::vector<uint32_t>(before, before + 3), std::vector<uint32_t>(after, after + 3));
}

TEST_F(SpuTest, SnapshotOfWrongLengthOrBadIndexIsRefused) {
    std::vector<uint8_t> snap(3120);
    spu_snapshot_write(snap.data());
    spu_write(kTransferAddr, 0x0100);
    uint32_t live[3];
    spu_snapshot_part_digests(live);
    std::vector<uint8_t> longer(3136);
    EXPECT_EQ(spu_snapshot_read(snap.data(), 3104), 0);
    EXPECT_EQ(spu_snapshot_read(longer.data(), longer.size()), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    struct Bad {
        size_t offset;
        uint32_t value;
    };
    for (Bad b : {Bad{512 + 74, 29}, Bad{512 + 5 * 106 + 74, 0xFFFFFFFFu}, Bad{3056 + 48, 0x400},
                  Bad{3056 + 0, 0x80000}, Bad{512 + 4, 0x90000}, Bad{3056 + 23, 0x80000000u} /* noise timer */,
                  Bad{3056 + 23, 0x20001}}) {
        std::vector<uint8_t> bad = snap;
        std::memcpy(bad.data() + b.offset, &b.value, 4);
        EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << "offset " << b.offset;
        uint32_t now[3];
        spu_snapshot_part_digests(now);
        EXPECT_EQ(std::vector<uint32_t>(live, live + 3), std::vector<uint32_t>(now, now + 3))
            << "a refused section changes nothing";
    }
}

namespace {

// Offsets in the section: voices from 512 (106 bytes each), the mixer's state from 3056.
constexpr size_t kVoice5 = 512 + 5 * 106;
constexpr size_t kGlobals = 3056;

struct FieldValue {
    const char* what;
    size_t offset;
    size_t width;
    int64_t value;
};

std::vector<uint8_t> section_with(const std::vector<uint8_t>& base, const FieldValue& f) {
    std::vector<uint8_t> s = base;
    std::memcpy(s.data() + f.offset, &f.value, f.width);  // little-endian: the low bytes
    return s;
}

}  // namespace

TEST_F(SpuTest, SnapshotWithCountersOrLevelsNoRunReachesIsRefused) {
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    uint32_t live[3];
    spu_snapshot_part_digests(live);
    const FieldValue unreachable[] = {
        {"voice active", kVoice5 + 0, 4, 2},
        {"pitch counter above a frame's advance", kVoice5 + 78, 4, 0x4000},
        {"a whole sample left in the counter mid-block", kVoice5 + 78, 4, 0x1000},
        {"envelope counter at bit 15", kVoice5 + 89, 4, 0x8000},
        {"negative envelope counter", kVoice5 + 89, 4, -1},
        {"left sweep counter", kVoice5 + 96, 4, 0x7FFFFF00},
        {"right sweep counter", kVoice5 + 102, 4, -0x8000},
        {"left main sweep counter", kGlobals + 54, 4, 0x8000},
        {"right main sweep counter", kGlobals + 60, 4, 0x7FFFFF00},
        {"odd transfer address", kGlobals + 0, 4, 0x1001},
        {"odd reverb address", kGlobals + 27, 4, 0x1001},
        {"reverb phase", kGlobals + 31, 1, 2},
        {"IRQ flag", kGlobals + 20, 1, 2},
        {"held reverb input", kGlobals + 32, 4, 25 * 0x8000 + 1},
        {"held reverb input, negative", kGlobals + 36, 4, -0x7FFFFFFF},
        {"reverb output", kGlobals + 40, 4, 0x8001},
        {"reverb output, negative", kGlobals + 44, 4, -0x8001},
        {"ENDX beyond 24 voices", kGlobals + 8, 4, 0x1000000},
        {"KON latch beyond 24 voices", kGlobals + 12, 4, 0x80000000},
        {"KOFF latch beyond 24 voices", kGlobals + 16, 4, 0x2000000},
    };
    for (const FieldValue& f : unreachable) {
        std::vector<uint8_t> bad = section_with(snap, f);
        EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << f.what;
        uint32_t now[3];
        spu_snapshot_part_digests(now);
        EXPECT_EQ(std::vector<uint32_t>(live, live + 3), std::vector<uint32_t>(now, now + 3)) << f.what;
    }
    // The edges a run does reach are kept.
    const FieldValue reachable[] = {
        {"envelope counter just below bit 15", kVoice5 + 89, 4, 0x7FFF},
        {"right main sweep counter", kGlobals + 60, 4, 0x7FFF},
        {"held reverb input of 24 voices and CD audio", kGlobals + 32, 4, 25 * 0x8000},
        {"reverb output", kGlobals + 44, 4, -0x8000},
        {"all 24 voices ended", kGlobals + 8, 4, 0xFFFFFF},
    };
    for (const FieldValue& f : reachable) {
        std::vector<uint8_t> good = section_with(snap, f);
        EXPECT_EQ(spu_snapshot_read(good.data(), good.size()), 1) << f.what;
    }
    // A voice whose block is used up keeps the rest of its counter for the next block.
    std::vector<uint8_t> used_up = section_with(snap, {"", kVoice5 + 74, 4, 28});
    std::memcpy(used_up.data() + kVoice5 + 78, "\xFE\x3F\x00\x00", 4);
    EXPECT_EQ(spu_snapshot_read(used_up.data(), used_up.size()), 1);
}

TEST_F(SpuTest, SnapshotThatOverflowedTheMainVolumeSweepIsRefused) {
    // Found by the snapshot fuzz target: the SPU on, the right main volume in sweep mode and a sweep counter
    // near the top of 32 bits; the next frame's sweep step overflowed adding its increment.
    enable_spu();
    spu_write(kMainR, 0xCE00);
    render(1);
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    const int32_t counter = 0x7FFFFF00;
    std::memcpy(snap.data() + kGlobals + 60, &counter, 4);
    uint32_t live[3];
    spu_snapshot_part_digests(live);
    EXPECT_EQ(spu_snapshot_read(snap.data(), snap.size()), 0);
    uint32_t now[3];
    spu_snapshot_part_digests(now);
    EXPECT_EQ(std::vector<uint32_t>(live, live + 3), std::vector<uint32_t>(now, now + 3));
    render(4);
}

TEST_F(SpuTest, SnapshotRestoresPlayback) {
    enable_spu(0x0080);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(0x1F801D84, 0x4000);
    spu_write(0x1F801D86, 0x4000);
    spu_write(0x1F801D98, 0x8);
    spu_write(0x1F801DA2, 0xF000);
    upload(0x1000, block(0x2C, 0x04, 0x5));
    upload(0x1010, block(0x3C, 0x03, 0x9));
    key_on_voice(3, 0x1000, 0x0F00, 0x1234, 0x5678);
    render(300);
    std::vector<uint8_t> snap(3120), ram(spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
    spu_snapshot_write(snap.data());
    auto reference = render(500);
    spu_init();
    std::memcpy(spu_get_ram(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(snap.data(), snap.size()), 1);
    EXPECT_EQ(render(500), reference);
}

TEST_F(SpuTest, VoicesMixThroughVolumesAndEnvelope) {
    enable_spu();
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x1FFF);
    upload(0x1000, block(0x00, 0x06, 0x4));  // constant 0x4000
    key_on_voice(0, 0x1000, 0x1000, 0x000F, 0x1FC0);  // attack +0x3800 a frame, then sustain
    render(6);
    auto out = render(1);
    EXPECT_GT(out[0], 0);
    EXPECT_NEAR(out[1] * 2, out[0], 4) << "the right main volume is half the left";
}

TEST_F(SpuTest, FullScaleReverbKeepsItsSign) {
    // Every reverb tap reads full scale, the comb volumes add four of them and the all-pass volumes are at
    // their extremes: the all-pass products go far past 32 bits before the output clamp.
    std::vector<uint8_t> ram(512 * 1024);
    for (size_t i = 0; i < ram.size(); i += 2) {
        ram[i] = 0xFF;
        ram[i + 1] = 0x7F;
    }
    upload(0, ram.data(), ram.size());
    for (uint32_t a = 0x1F801DC0; a < 0x1F801E00; a += 2) spu_write(a, 0);
    for (uint32_t a : {0x1F801DC6u, 0x1F801DC8u, 0x1F801DCAu, 0x1F801DCCu}) spu_write(a, 0x7FFF);  // vCOMB1..4
    spu_write(0x1F801DD0, 0x8000);  // vAPF1
    spu_write(0x1F801DD2, 0x7FFF);  // vAPF2
    spu_write(0x1F801D84, 0x7FFF);  // reverb output volumes
    spu_write(0x1F801D86, 0x7FFF);
    spu_write(0x1F801DA2, 0x1000);  // work area base
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    enable_spu();  // reverb writes off: the work area keeps its contents
    render(8);
    auto out = render(1);
    EXPECT_LT(out[0], -32000);
    EXPECT_LT(out[1], -32000);
}

TEST_F(SpuTest, GaussTableHoldsTheConsolesWeights) {
    struct Entry {
        int index;
        int16_t value;
    };
    for (Entry e : {Entry{0, -1}, Entry{15, -1}, Entry{16, 0}, Entry{23, 1}, Entry{100, 0x00B3}, Entry{128, 0x01A8},
                    Entry{255, 0x12C7}, Entry{256, 0x1307}, Entry{300, 0x1FD6}, Entry{384, 0x3E4C},
                    Entry{448, 0x520C}, Entry{510, 0x59B2}, Entry{511, 0x59B3}})
        EXPECT_EQ(spu_gauss_table[e.index], e.value) << "entry " << e.index;
    // The four weights the interpolation takes at a phase sum to 255/256 of unity, give or take rounding.
    for (int i = 0; i < 256; ++i) {
        int sum = spu_gauss_table[i] + spu_gauss_table[255 - i] + spu_gauss_table[256 + i] + spu_gauss_table[511 - i];
        EXPECT_GE(sum, 0x7F7F) << "phase " << i;
        EXPECT_LE(sum, 0x7F81) << "phase " << i;
    }
}

TEST_F(SpuTest, InterpolatedVoiceMatchesTheConsolesTable) {
    // Filter 0, shift 0: the samples are the nibbles << 12, 7, 0, -8, 3, 5, -2, 1, -7, 6, 2, -4, 4, 0, -1, 7,
    // -8, 2, 3, -5, 6, -3, 1, 4, -6, 5, 0, -2, 7. Pitch 0x0C35 steps the phase through uneven values.
    std::array<uint8_t, 16> b = {0x00, 0x00, 0x07, 0x38, 0xE5, 0x91, 0x26, 0x4C,
                                 0xF0, 0x87, 0x32, 0x6B, 0x1D, 0xA4, 0x05, 0x7E};
    enable_spu();
    upload(0x2000, b);
    // Attack +0x3800 a frame to full level, then a sustain that never moves; voice 1's enveloped sample goes
    // to the capture buffer at 0x800 every frame.
    key_on_voice(1, 0x2000, 0x0C35, 0x00FF, 0x1FC0);
    render(24);
    // Worked out from the console's table with the voice pipeline: interpolation, then level 0, 0x3800,
    // 0x7000 and from the fourth frame 0x7FFF.
    const int16_t expected[24] = {0,     723,    12632, 17764,  -2227,  -20946, -7002,  13651,
                                  13702, -643,   -1572, -9411,  -13272, 12502,  12853,  -2366,
                                  -5782, 8800,   4904,  -1402,  6174,   14319,  -12979, -9992};
    const uint8_t* capture = spu_get_ram() + 0x800;
    for (int f = 0; f < 24; ++f) {
        int16_t got;
        std::memcpy(&got, capture + 2 * f, 2);
        EXPECT_EQ(got, expected[f]) << "frame " << f;
    }
}
