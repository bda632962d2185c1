/*
 * Emulates the PlayStation sound unit: register access, sound RAM transfers and the mixing of
 * stereo frames. spu_write stores each register and acts on it at once, for example by starting a
 * voice. spu_render then builds every frame from decoded and enveloped voices, queued CD audio and
 * a half-rate reverb. Nearly all of this shares s_spu, and accesses to sound RAM go through
 * irq_check, which can raise the interrupt. The CD queue, the event ring and the page write counts
 * live outside s_spu, so clearing or restoring it does not touch them. A snapshot is checked in a
 * staged copy before it reaches s_spu.
 */
#include "devices/spu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/crc32.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/snapshot_io.h"
#include "core/host_hooks.h"
#include "devices/audio_trace.h"
#include "devices/spu_shadow.h"

// The weights of the four-point interpolation at each of 256 phases, as the console holds them. The four
// weights of a phase (i, 255 - i, 256 + i, 511 - i) add up to 0x7F80 within one, 255/256 of unity, so an
// interpolated sample never leaves the 16-bit range.
const int16_t spu_gauss_table[512] = {
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
     0x0000,  0x0000,  0x0000,  0x0000,  0x0000,  0x0000,  0x0000,  0x0001,
     0x0001,  0x0001,  0x0001,  0x0002,  0x0002,  0x0002,  0x0003,  0x0003,
     0x0003,  0x0004,  0x0004,  0x0005,  0x0005,  0x0006,  0x0007,  0x0007,
     0x0008,  0x0009,  0x0009,  0x000A,  0x000B,  0x000C,  0x000D,  0x000E,
     0x000F,  0x0010,  0x0011,  0x0012,  0x0013,  0x0015,  0x0016,  0x0018,
     0x0019,  0x001B,  0x001C,  0x001E,  0x0020,  0x0021,  0x0023,  0x0025,
     0x0027,  0x0029,  0x002C,  0x002E,  0x0030,  0x0033,  0x0035,  0x0038,
     0x003A,  0x003D,  0x0040,  0x0043,  0x0046,  0x0049,  0x004D,  0x0050,
     0x0054,  0x0057,  0x005B,  0x005F,  0x0063,  0x0067,  0x006B,  0x006F,
     0x0074,  0x0078,  0x007D,  0x0082,  0x0087,  0x008C,  0x0091,  0x0096,
     0x009C,  0x00A1,  0x00A7,  0x00AD,  0x00B3,  0x00BA,  0x00C0,  0x00C7,
     0x00CD,  0x00D4,  0x00DB,  0x00E3,  0x00EA,  0x00F2,  0x00FA,  0x0101,
     0x010A,  0x0112,  0x011B,  0x0123,  0x012C,  0x0135,  0x013F,  0x0148,
     0x0152,  0x015C,  0x0166,  0x0171,  0x017B,  0x0186,  0x0191,  0x019C,
     0x01A8,  0x01B4,  0x01C0,  0x01CC,  0x01D9,  0x01E5,  0x01F2,  0x0200,
     0x020D,  0x021B,  0x0229,  0x0237,  0x0246,  0x0255,  0x0264,  0x0273,
     0x0283,  0x0293,  0x02A3,  0x02B4,  0x02C4,  0x02D6,  0x02E7,  0x02F9,
     0x030B,  0x031D,  0x0330,  0x0343,  0x0356,  0x036A,  0x037E,  0x0392,
     0x03A7,  0x03BC,  0x03D1,  0x03E7,  0x03FC,  0x0413,  0x042A,  0x0441,
     0x0458,  0x0470,  0x0488,  0x04A0,  0x04B9,  0x04D2,  0x04EC,  0x0506,
     0x0520,  0x053B,  0x0556,  0x0572,  0x058E,  0x05AA,  0x05C7,  0x05E4,
     0x0601,  0x061F,  0x063E,  0x065C,  0x067C,  0x069B,  0x06BB,  0x06DC,
     0x06FD,  0x071E,  0x0740,  0x0762,  0x0784,  0x07A7,  0x07CB,  0x07EF,
     0x0813,  0x0838,  0x085D,  0x0883,  0x08A9,  0x08D0,  0x08F7,  0x091E,
     0x0946,  0x096F,  0x0998,  0x09C1,  0x09EB,  0x0A16,  0x0A40,  0x0A6C,
     0x0A98,  0x0AC4,  0x0AF1,  0x0B1E,  0x0B4C,  0x0B7A,  0x0BA9,  0x0BD8,
     0x0C07,  0x0C38,  0x0C68,  0x0C99,  0x0CCB,  0x0CFD,  0x0D30,  0x0D63,
     0x0D97,  0x0DCB,  0x0E00,  0x0E35,  0x0E6B,  0x0EA1,  0x0ED7,  0x0F0F,
     0x0F46,  0x0F7F,  0x0FB7,  0x0FF1,  0x102A,  0x1065,  0x109F,  0x10DB,
     0x1116,  0x1153,  0x118F,  0x11CD,  0x120B,  0x1249,  0x1288,  0x12C7,
     0x1307,  0x1347,  0x1388,  0x13C9,  0x140B,  0x144D,  0x1490,  0x14D4,
     0x1517,  0x155C,  0x15A0,  0x15E6,  0x162C,  0x1672,  0x16B9,  0x1700,
     0x1747,  0x1790,  0x17D8,  0x1821,  0x186B,  0x18B5,  0x1900,  0x194B,
     0x1996,  0x19E2,  0x1A2E,  0x1A7B,  0x1AC8,  0x1B16,  0x1B64,  0x1BB3,
     0x1C02,  0x1C51,  0x1CA1,  0x1CF1,  0x1D42,  0x1D93,  0x1DE5,  0x1E37,
     0x1E89,  0x1EDC,  0x1F2F,  0x1F82,  0x1FD6,  0x202A,  0x207F,  0x20D4,
     0x2129,  0x217F,  0x21D5,  0x222C,  0x2282,  0x22DA,  0x2331,  0x2389,
     0x23E1,  0x2439,  0x2492,  0x24EB,  0x2545,  0x259E,  0x25F8,  0x2653,
     0x26AD,  0x2708,  0x2763,  0x27BE,  0x281A,  0x2876,  0x28D2,  0x292E,
     0x298B,  0x29E7,  0x2A44,  0x2AA1,  0x2AFF,  0x2B5C,  0x2BBA,  0x2C18,
     0x2C76,  0x2CD4,  0x2D33,  0x2D91,  0x2DF0,  0x2E4F,  0x2EAE,  0x2F0D,
     0x2F6C,  0x2FCC,  0x302B,  0x308B,  0x30EA,  0x314A,  0x31AA,  0x3209,
     0x3269,  0x32C9,  0x3329,  0x3389,  0x33E9,  0x3449,  0x34A9,  0x3509,
     0x3569,  0x35C9,  0x3629,  0x3689,  0x36E8,  0x3748,  0x37A8,  0x3807,
     0x3867,  0x38C6,  0x3926,  0x3985,  0x39E4,  0x3A43,  0x3AA2,  0x3B00,
     0x3B5F,  0x3BBD,  0x3C1B,  0x3C79,  0x3CD7,  0x3D35,  0x3D92,  0x3DEF,
     0x3E4C,  0x3EA9,  0x3F05,  0x3F62,  0x3FBD,  0x4019,  0x4074,  0x40D0,
     0x412A,  0x4185,  0x41DF,  0x4239,  0x4292,  0x42EB,  0x4344,  0x439C,
     0x43F4,  0x444C,  0x44A3,  0x44FA,  0x4550,  0x45A6,  0x45FC,  0x4651,
     0x46A6,  0x46FA,  0x474E,  0x47A1,  0x47F4,  0x4846,  0x4898,  0x48E9,
     0x493A,  0x498A,  0x49D9,  0x4A29,  0x4A77,  0x4AC5,  0x4B13,  0x4B5F,
     0x4BAC,  0x4BF7,  0x4C42,  0x4C8D,  0x4CD7,  0x4D20,  0x4D68,  0x4DB0,
     0x4DF7,  0x4E3E,  0x4E84,  0x4EC9,  0x4F0E,  0x4F52,  0x4F95,  0x4FD7,
     0x5019,  0x505A,  0x509A,  0x50DA,  0x5118,  0x5156,  0x5194,  0x51D0,
     0x520C,  0x5247,  0x5281,  0x52BA,  0x52F3,  0x532A,  0x5361,  0x5397,
     0x53CC,  0x5401,  0x5434,  0x5467,  0x5499,  0x54CA,  0x54FA,  0x5529,
     0x5558,  0x5585,  0x55B2,  0x55DE,  0x5609,  0x5632,  0x565B,  0x5684,
     0x56AB,  0x56D1,  0x56F6,  0x571B,  0x573E,  0x5761,  0x5782,  0x57A3,
     0x57C3,  0x57E2,  0x57FF,  0x581C,  0x5838,  0x5853,  0x586D,  0x5886,
     0x589E,  0x58B5,  0x58CB,  0x58E0,  0x58F4,  0x5907,  0x5919,  0x592A,
     0x593A,  0x5949,  0x5958,  0x5965,  0x5971,  0x597C,  0x5986,  0x598F,
     0x5997,  0x599E,  0x59A4,  0x59A9,  0x59AD,  0x59B0,  0x59B2,  0x59B3,
};

namespace {

// Kept apart from the SPU's state, which a reset clears: the counts must move then, not start again.
uint32_t s_ram_page_writes[kSpuRamPages];

// The pages of [a, a + n) count as written (n > 0, within RAM).
inline void note_ram_write(uint32_t a, uint32_t n) {
    // Counts only the first and the last page, so n must be too short to cover a whole page
    // between them. Longer ranges belong to spu_ram_note_written, which loops over the pages.
    ++s_ram_page_writes[a / kSpuRamPageBytes];
    const uint32_t last = (a + n - 1) / kSpuRamPageBytes;
    if (last != a / kSpuRamPageBytes) ++s_ram_page_writes[last];
}

// Register file addresses (guest physical).
constexpr uint32_t kRegBase = 0x1F801C00;
// The file spans 0x200 bytes, which are the 256 halfwords of Spu::regs.
constexpr uint32_t kRegEnd = 0x1F801E00;           // end of the register file
// Four bytes a voice, left then right. The values are computed on reading and have no place in
// regs; spu_write ignores this window.
constexpr uint32_t kCurrentVolBase = 0x1F801E00;   // current-volume window
constexpr uint32_t kCurrentVolEnd = 0x1F801E60;
// kMainVolL also marks the end of the voice registers: 24 voices of 16 bytes take 0x180 bytes from
// kRegBase. spu_read and spu_write rely on this to tell a voice register from a global one.
constexpr uint32_t kMainVolL = 0x1F801D80, kMainVolR = 0x1F801D82;
constexpr uint32_t kReverbOutL = 0x1F801D84, kReverbOutR = 0x1F801D86;
constexpr uint32_t kKonLo = 0x1F801D88, kKonHi = 0x1F801D8A, kKoffLo = 0x1F801D8C, kKoffHi = 0x1F801D8E;
// Each of these is the low half of a mask with one bit per voice. reg24 takes voices 16 to 23 from
// the halfword that follows.
constexpr uint32_t kPmonLo = 0x1F801D90, kNonLo = 0x1F801D94, kEonLo = 0x1F801D98;
constexpr uint32_t kEndxLo = 0x1F801D9C, kEndxHi = 0x1F801D9E;
// All three registers hold addresses in units of 8 bytes, so 0x0200 means byte 0x1000.
constexpr uint32_t kReverbBase = 0x1F801DA2, kIrqAddress = 0x1F801DA4, kTransferAddress = 0x1F801DA6;
constexpr uint32_t kTransferFifo = 0x1F801DA8, kSpucnt = 0x1F801DAA, kSpustat = 0x1F801DAE;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
constexpr uint32_t kCurMainVolL = 0x1F801DB8, kCurMainVolR = 0x1F801DBA;

// Voice register offsets.
constexpr uint32_t kVoiceVolL = 0x0, kVoiceVolR = 0x2, kVoicePitch = 0x4, kVoiceStart = 0x6;
constexpr uint32_t kVoiceAdsrLo = 0x8, kVoiceAdsrHi = 0xA, kVoiceAdsrVol = 0xC, kVoiceRepeat = 0xE;

// SPUCNT bits.
constexpr uint16_t kCntEnable = 1u << 15;
constexpr uint16_t kCntReverbEnable = 1u << 7;
constexpr uint16_t kCntIrqEnable = 1u << 6;
constexpr uint16_t kCntCdReverb = 1u << 2;
constexpr uint16_t kCntCdEnable = 1u << 0;

// Wraps a byte address to the 512 KiB of sound RAM.
constexpr uint32_t kAddrMask = 0x7FFFF;
// Also clears the low four bits, because sample blocks are 16 bytes long. A start register of
// 0x0203 gives 0x1018, which becomes 0x1010.
constexpr uint32_t kBlockAddrMask = 0x7FFF0;
// A block is two header bytes and 14 data bytes, each of which holds two 4-bit samples.
constexpr int kBlockSamples = 28;

// The values are stored in snapshots, and the validity check takes kRelease as the largest, so
// neither the numbers nor the order may change freely.
enum Phase : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

// Playback state of one voice, separate from its registers. key_on clears it as a whole,
// decode_block refills it every 28 samples, and adsr_step ends it by clearing active.
struct Voice {
    int32_t active;
    // Address of the next block to decode, not of the one being played; decode_block has moved it
    // on already.
    uint32_t current_address;
    // Where playback goes after a block with the end flag. It is set by key_on, by a write to the
    // repeat register and by a block with flag 4; the latest one counts.
    uint32_t loop_address;
    int16_t decoded[kBlockSamples];
    // The last three samples of the block before, oldest first. The interpolation needs them for
    // the first three positions of a new block.
    int16_t previous_tail[3];
    // Position in decoded, 0 to 27. The value 28 means that the block is used up and must be
    // replaced before the next sample is taken.
    int32_t sample_index;
    // Fraction of a sample in 1/4096 steps. It can hold whole samples too, but only just after a
    // block ran out.
    uint32_t pitch_counter;
    // The last two decoded samples, which the prediction filter uses. They carry over from block
    // to block.
    int16_t history_new;
    int16_t history_old;
    // Header flags of the decoded block: 1 ends the sample, 2 makes the end repeat, 4 marks the
    // loop start.
    uint8_t block_flags;
    uint16_t envelope_level;
    int32_t envelope_counter;
    uint8_t phase;
};

// Live level of one volume side. It holds the signed volume at the mixer's scale, twice the
// register value, and counter paces the steps as in the voice envelope.
struct Sweep {
    int16_t level;
    int32_t counter;
};

// Queue of CD frames with read, write and count in frames; the samples are interleaved, hence the
// factor 2 on each index. write always equals read + count modulo the capacity.
struct CdFifo {
    std::vector<int16_t> ring;  // kSpuCdFifoFrames stereo frames, allocated once
    uint32_t read = 0, write = 0, count = 0;
    uint64_t pushed = 0, overflow = 0, underflow = 0;
};

// Kept free of members that own memory, because spu_init clears it with memset. That is why the CD
// queue and the event ring are separate objects.
struct Spu {
    // The values as last written. Registers that show live state, such as ENDX or a sweeping
    // volume, are replaced in spu_read.
    uint16_t regs[256];
    uint8_t ram[kSpuRamBytes];
    uint32_t transfer_address;
    Voice voices[kSpuVoiceCount];
    Sweep voice_sweep[kSpuVoiceCount][2];
    Sweep main_sweep[2];
    uint16_t noise_level;
    int32_t noise_timer;
    uint32_t reverb_current;
    uint8_t reverb_phase;
    // Reverb input of the even frame, kept until the odd frame averages it with its own.
    int32_t reverb_held_in[2];
    int32_t reverb_out[2];
    // Byte offset shared by the four 1 KiB capture buffers, even and at most 0x3FE.
    uint32_t capture_position;
    // Stays set after an interrupt and blocks further ones until SPUCNT is written with its
    // interrupt bit clear.
    uint8_t irq_flag;
    // One bit per voice. endx is live state, while kon and koff only remember the last masks
    // written; the voices themselves act on the write.
    uint32_t endx, kon, koff;
    uint32_t key_on_count;
    uint64_t rendered_frames, nonsilent_frames;
    int32_t last_peak, overall_peak;
};

Spu s_spu;
CdFifo s_cd;

// count is the number of events since the last reset and also selects the slot, so the ring size
// must be a power of two for the masking to work.
struct EventRing {
    std::vector<SpuEvent> ring;  // allocated on first use
    uint64_t count = 0;
};
EventRing s_events;

// Per-call scratch for the diagnostic taps (first 2048 frames of a call).
SpuShadowFrameTap s_voice_tap[kSpuShadowTapFrames];
int s_voice_tap_count = 0;
int16_t s_dry_tap[kSpuShadowTapFrames * 2];

// Predictor weights in 64ths for the last sample and the one before. The filter field has four
// bits, so the tables have 16 entries; those past the fifth are zero and predict nothing.
constexpr int kFilterPos[16] = {0, 60, 115, 98, 122};
constexpr int kFilterNeg[16] = {0, 0, -52, -55, -60};

inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -0x8000, 0x7FFF)); }
// The reverb's all-pass and reflection terms can exceed 16 bits before they are clamped: the product is
// taken in 64 bits so that full-scale volumes cannot overflow it.
inline int32_t mul15(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }

// Turns a register address into an index: 0x1F801D80 is 0x180 bytes in, so entry 192. The mask
// keeps the index inside regs, but range checks are up to the caller.
inline uint16_t& reg(uint32_t address) { return s_spu.regs[((address - kRegBase) >> 1) & 0xFF]; }
// A voice has eight halfword registers. The pitch of voice 2 is at (32 + 4) >> 1, entry 18.
inline uint16_t voice_reg(uint32_t voice, uint32_t offset) { return s_spu.regs[(voice * 16 + offset) >> 1]; }
inline void set_voice_reg(uint32_t voice, uint32_t offset, uint16_t v) { s_spu.regs[(voice * 16 + offset) >> 1] = v; }
inline uint32_t reg24(uint32_t lo_address) {
    return static_cast<uint32_t>(reg(lo_address)) | (static_cast<uint32_t>(reg(lo_address + 2) & 0xFF) << 16);
}

void record_event(uint8_t type, uint8_t voice, uint32_t value) {
    // The memory is allocated with the first event, so spu_event_get has to cope with an empty
    // ring.
    if (s_events.ring.empty()) s_events.ring.resize(kSpuEventRingSize);
    SpuEvent& e = s_events.ring[s_events.count & (kSpuEventRingSize - 1)];
    e.seq = s_events.count++;
    e.frame = psx_frame_number();
    e.type = type;
    e.voice = voice;
    e.value = value;
    // Events that belong to no voice pass 0xFF and get zeros here, so that a reused slot does not
    // show an older voice's settings.
    if (voice < kSpuVoiceCount) {
        e.pitch = voice_reg(voice, kVoicePitch);
        e.adsr = voice_reg(voice, kVoiceAdsrLo) | (static_cast<uint32_t>(voice_reg(voice, kVoiceAdsrHi)) << 16);
        e.vol_left = voice_reg(voice, kVoiceVolL);
        e.vol_right = voice_reg(voice, kVoiceVolR);
    } else {
        e.pitch = 0;
        e.adsr = 0;
        e.vol_left = e.vol_right = 0;
    }
}

// The SPU interrupt: an access to [address, address + length) touching the 8-byte unit of the IRQ address.
void irq_check(uint32_t address, uint32_t length) {
    // A set flag holds back further interrupts, so a loop that keeps touching the address raises
    // only one until the guest clears it.
    if (!(reg(kSpucnt) & kCntIrqEnable) || s_spu.irq_flag) return;
    const uint32_t unit = static_cast<uint32_t>(reg(kIrqAddress)) * 8;
    // Overlap of two half-open ranges. With the IRQ register at 0x0200 the unit is 0x1000 to
    // 0x1007: a 16-byte block at 0x1000 touches it, while one at 0x0FF0 ends at 0x1000 and does
    // not.
    if (address < unit + 8 && unit < address + length) {
        s_spu.irq_flag = 1;
        psx_irq_raise(kSpuIrqLine, unit);
        record_event(kSpuEventIrq, 0xFF, unit);
    }
}

// Shared envelope step of the ADSR phases and the volume sweeps. level 0..0x7FFF.
void envelope_step(uint32_t rate, bool decrease, bool exponential, int32_t& level, int32_t& counter) {
    // The upper five bits of the rate select the speed and the lower two the step size. Rate 0x2D
    // is shift 11 and step 1, which raises the level by 6 on every call.
    rate &= 0x7F;
    const int shift = static_cast<int>(rate >> 2);
    const int step = static_cast<int>(rate & 3);
    int32_t delta;
    int32_t increment;
    if (!decrease) {
        // Slow rates keep a small delta and make the counter wait. At shift 13 the increment is
        // 0x2000, so only every fourth call reaches bit 15 and moves the level.
        if (shift >= 11) {
            delta = 7 - step;
            increment = 0x8000 >> (shift - 11);
            // An exponential rise runs at a quarter of its speed from 0x6000 up, here by making
            // the counter take four times as long.
            if (exponential && level >= 0x6000) increment = shift == 11 ? 0x2000 : increment >> 2;
        } else {
            // Fast rates move on every call with a larger delta. Rate 0 adds 7 << 11 = 14336, so
            // the level goes 0, 14336, 28672 and is then held at 0x7FFF.
            delta = (7 - step) << (11 - shift);
            increment = 0x8000;
            if (exponential && level >= 0x6000) {
                // At this shift the delta is a multiple of 2 only, so a division by 4 would lose
                // part of it. Half the delta at half the pace gives the same quarter speed: 14
                // becomes 7 on every second call.
                if (shift == 10) {
                    delta >>= 1;
                    increment = 0x4000;
                } else {
                    delta >>= 2;
                }
            }
        }
    } else {
        if (shift >= 11) {
            delta = step - 8;
            increment = 0x8000 >> (shift - 11);
        } else {
            // Multiplies because the left operand is negative, and shifting a negative value left
            // is undefined before C++20.
            delta = (step - 8) * (1 << (11 - shift));
            increment = 0x8000;
        }
        // Makes the fall proportional to the level. The right shift rounds down, so any level
        // above 0 still loses at least 1 and the fall reaches 0.
        if (exponential) delta = (delta * level) >> 15;
    }
    // The slowest rates shift the increment out entirely. Except for 0x7F they count by 1 instead
    // and step once in 0x8000 calls.
    if (increment == 0) {
        if (rate == 0x7F) return;  // the largest rate stands still
        increment = 1;
    }
    // The counter stays below 0x8000 between calls, so bit 15 of the sum means that a step is due.
    // The snapshot check relies on the same bound.
    if ((counter + increment) & 0x8000) {
        counter = 0;
        level = std::clamp(level + delta, 0, 0x7FFF);
    } else {
        counter += increment;
    }
}

// One step of a volume sweep configured by a volume register in sweep mode (bit 15).
void sweep_step(uint16_t config, Sweep& sweep) {
    // The register doubles as a sweep description: bit 14 exponential, bit 13 falling, bit 12
    // negative sign, low seven bits the rate.
    const bool exponential = config & (1u << 14);
    const bool decrease = config & (1u << 13);
    const bool negative = config & (1u << 12);
    // envelope_step works on 0 to 0x7FFF, so the sign is taken off here and set again from bit 12.
    // The limit is needed for a level of -0x8000, which a fixed volume of 0x4000 leaves behind.
    int32_t magnitude = std::abs(static_cast<int32_t>(sweep.level));
    magnitude = std::min(magnitude, 0x7FFF);
    int32_t counter = sweep.counter;
    envelope_step(config & 0x7F, decrease, exponential, magnitude, counter);
    sweep.level = static_cast<int16_t>(negative ? -magnitude : magnitude);
    sweep.counter = counter;
}

// In fixed mode the low 15 bits are a signed volume, doubled to full scale: 0x3FFF gives 0x7FFE
// and 0x4000 gives -0x8000. In sweep mode the register holds no volume, so the live level is used.
inline int16_t side_volume(uint16_t reg_value, const Sweep& sweep) {
    return (reg_value & 0x8000) ? sweep.level : static_cast<int16_t>(reg_value << 1);
}

// Restarts every voice in the mask, including one that is still sounding.
void key_on(uint32_t mask) {
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
        if (!(mask & (1u << v))) continue;
        Voice& voice = s_spu.voices[v];
        // Drops the old filter history, tail and block flags. Left in place, they would colour the
        // first block or send it to the old loop address.
        voice = Voice{};
        voice.active = 1;
        // Marks the block as used up, so the next rendered frame decodes the first block before it
        // takes a sample.
        voice.sample_index = kBlockSamples;
        voice.phase = kAttack;
        voice.current_address = (static_cast<uint32_t>(voice_reg(v, kVoiceStart)) * 8) & kBlockAddrMask;
        voice.loop_address = (static_cast<uint32_t>(voice_reg(v, kVoiceRepeat)) * 8) & kBlockAddrMask;
        // The guest polls ENDX for the end of a sample, so a restart withdraws the old report.
        s_spu.endx &= ~(1u << v);
        ++s_spu.key_on_count;
        record_event(kSpuEventKeyOn, static_cast<uint8_t>(v), voice.current_address);
    }
}

// Release starts from the present level, and the voice stays active until the level reaches 0. The
// counter restarts so that no wait left over from the former phase carries on.
void key_off(uint32_t mask) {
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
        Voice& voice = s_spu.voices[v];
        if (!(mask & (1u << v)) || !voice.active) continue;
        record_event(kSpuEventKeyOff, static_cast<uint8_t>(v), voice.current_address);
        voice.phase = kRelease;
        voice.envelope_counter = 0;
    }
}

// Follows the end flag of the finished block, then decodes the next 28 samples and moves the
// address on. The caller invokes it only when sample_index has reached the block size.
void decode_block(uint32_t v, Voice& voice, uint16_t spucnt) {
    // The flags are those of the block just played. The jump thus comes after its last sample, not
    // when the block was loaded.
    if (voice.block_flags & 1) {
        voice.current_address = voice.loop_address & kAddrMask;
        if (voice.block_flags & 2) {
            record_event(kSpuEventLoop, static_cast<uint8_t>(v), voice.loop_address);
        } else {
            record_event(kSpuEventLoopEndNoRepeat, static_cast<uint8_t>(v), voice.loop_address);
            // An end without repeat silences the voice at once. The block at the loop address is
            // still decoded, but at level 0 it cannot be heard, and adsr_step turns the voice off
            // in the same frame.
            voice.phase = kRelease;
            voice.envelope_level = 0;
            voice.envelope_counter = 0;
        }
    }
    uint32_t block = voice.current_address & kAddrMask;
    uint32_t next;
    // From 0x7FFF1 on, fewer than 16 bytes remain before the end of RAM, so reading the block
    // there would run past the buffer.
    if (block > 0x7FFF0) {
        block = 0;
        next = 16;
    } else {
        // The block at 0x7FFF0 is followed by the one at 0.
        next = (block + 16) & kAddrMask;
    }
    if (spucnt & kCntIrqEnable) irq_check(block, 16);

    const uint8_t* p = &s_spu.ram[block];
    int shift = p[0] & 0x0F;
    // Shift 12 already brings the sample down to the bare nibble, -8 to 7; larger values are
    // treated the same.
    if (shift > 12) shift = 12;
    const int filter = (p[0] >> 4) & 0x0F;
    const uint8_t flags = p[1];
    // Must run before the loop below overwrites decoded.
    std::memcpy(voice.previous_tail, &voice.decoded[kBlockSamples - 3], sizeof voice.previous_tail);
    const int pos = kFilterPos[filter], neg = kFilterNeg[filter];
    for (int i = 0; i < kBlockSamples; ++i) {
        // The low nibble of a byte comes first.
        int nibble = (p[2 + i / 2] >> ((i & 1) * 4)) & 0x0F;
        // Placing the nibble in the top four bits gives it its sign. Nibble 9 becomes 0x9000, or
        // -28672, and a shift of 4 makes it -1792.
        int32_t sample = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
        // Adding 32 rounds the division by 64. With filter 1 and a last sample of 1000, the
        // prediction is (60000 + 32) >> 6 = 938.
        sample += (voice.history_new * pos + voice.history_old * neg + 32) >> 6;
        // The limited value goes into the history, so an overflow does not build up in later
        // predictions.
        int16_t s = clamp16(sample);
        voice.decoded[i] = s;
        voice.history_old = voice.history_new;
        voice.history_new = s;
    }
    voice.block_flags = flags;
    voice.current_address = next;
    if (flags & 4) {
        // A loop mark in the data replaces whatever the guest wrote, and the repeat register is
        // updated so that it reads back the new address.
        voice.loop_address = block;
        set_voice_reg(v, kVoiceRepeat, static_cast<uint16_t>(block / 8));
    }
    voice.sample_index = 0;
    // ENDX is reported when the last block is decoded, up to 28 samples before it has been played.
    if (flags & 1) s_spu.endx |= 1u << v;
}

// Accepts -3 to 27. Index -1 is the newest sample of the block before, previous_tail[2], and -3
// the oldest.
inline int16_t sample_at(const Voice& voice, int index) {
    return index >= 0 ? voice.decoded[index] : voice.previous_tail[3 + index];
}

// Moves the envelope by one frame. lo holds the attack, decay and sustain level settings, hi those
// of sustain and release.
void adsr_step(Voice& voice, uint16_t lo, uint16_t hi) {
    int32_t level = voice.envelope_level;
    int32_t counter = voice.envelope_counter;
    // An attack that starts the frame at full level hands over to decay, which steps in the same frame.
    if (voice.phase == kAttack && level == 0x7FFF) voice.phase = kDecay;
    switch (voice.phase) {
        case kAttack:
            envelope_step((lo >> 8) & 0x7F, false, lo & 0x8000, level, counter);
            break;
        case kDecay:
            // Decay has only a four-bit rate, placed in the speed field with step 0, and it always
            // falls exponentially.
            envelope_step(((lo >> 4) & 0x0F) << 2, true, true, level, counter);
            // A setting of 7 gives a threshold of 8 * 0x800 = 0x4000. Setting 15 gives 0x8000,
            // above any level, so decay lasts a single step.
            if (level < static_cast<int32_t>(((lo & 0x0F) + 1) * 0x800)) voice.phase = kSustain;
            break;
        case kSustain:
            // Sustain does not hold by itself: it can rise or fall at its own rate, and it lasts
            // until key-off or the end of the sample.
            envelope_step((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, level, counter);
            break;
        case kRelease:
            envelope_step((hi & 0x1F) << 2, true, hi & 0x20, level, counter);
            break;
    }
    voice.envelope_level = static_cast<uint16_t>(level);
    voice.envelope_counter = counter;
    // Tested in release only, because a voice in attack starts from level 0 and must not be
    // dropped there.
    if (voice.phase == kRelease && level == 0) voice.active = 0;
}

// Reverb work-area access.
uint32_t reverb_address(uint32_t reg_value, int32_t offset) {
    // The work area runs from this base to the end of RAM. The largest base is 0x7FFF8, so size is
    // at least 8 and the remainder below never divides by zero.
    const uint32_t base = static_cast<uint32_t>(reg(kReverbBase)) * 8;
    const int64_t size = static_cast<int64_t>(kSpuRamBytes) - base;
    // Position relative to the base. With base 0x70000, current address 0x7FF00 and register 0x40,
    // it is 0xFF00 + 0x200 = 0x10100, which wraps to 0x100 and gives address 0x70100.
    int64_t rel = static_cast<int64_t>(reg_value) * 8 + s_spu.reverb_current - base + offset;
    // The offset is a small step around the current address: the wrap is nearly always at most one
    // work-area size either way, which spares the division at 22 accesses a reverb step.
    if (rel >= size) rel -= size;
    else if (rel < 0) rel += size;
    // A small work area can be shorter than the register's offset several times over, and one
    // correction is then not enough.
    if (rel < 0 || rel >= size) {
        rel %= size;
        if (rel < 0) rel += size;
    }
    // An even address ensures that the second byte of the sample also lies within RAM.
    return (base + static_cast<uint32_t>(rel)) & ~1u;
}

int16_t reverb_read(uint32_t reg_value, int32_t offset = 0) {
    uint32_t a = reverb_address(reg_value, offset);
    // Reads count for the interrupt too. This is why reverb_step may skip its work only while no
    // interrupt can fire.
    irq_check(a, 2);
    return static_cast<int16_t>(s_spu.ram[a] | (s_spu.ram[a + 1] << 8));
}

void reverb_write(uint32_t reg_value, int32_t value) {
    uint32_t a = reverb_address(reg_value, 0);
    irq_check(a, 2);
    uint16_t v = static_cast<uint16_t>(clamp16(value));
    note_ram_write(a, 2);
    s_spu.ram[a] = static_cast<uint8_t>(v);
    s_spu.ram[a + 1] = static_cast<uint8_t>(v >> 8);
}

// One step of the reverb unit over one input pair; returns the output pair.
void reverb_step(int32_t in_l, int32_t in_r, bool enabled, int32_t& out_l, int32_t& out_r) {
    // With the unit off (nothing written back), the IRQ address unable to fire and both output volumes
    // zero, the taps reach nothing: the output is zero whatever the work area holds.
    if (!enabled && (!(reg(kSpucnt) & kCntIrqEnable) || s_spu.irq_flag) && reg(kReverbOutL) == 0 &&
        reg(kReverbOutR) == 0) {
        out_l = out_r = 0;
        const uint32_t base = static_cast<uint32_t>(reg(kReverbBase)) * 8;
        // Advances just as the full path does, so the work area position is right when the unit is
        // switched on later.
        s_spu.reverb_current = std::max(base, (s_spu.reverb_current + 2) & 0x7FFFE);
        return;
    }
    // Two views of the registers: r reads signed volumes, u reads unsigned addresses and
    // distances.
    auto r = [](uint32_t address) { return static_cast<int32_t>(static_cast<int16_t>(reg(address))); };
    auto u = [](uint32_t address) { return static_cast<uint32_t>(reg(address)); };
    const int32_t dAPF1 = u(0x1F801DC0), dAPF2 = u(0x1F801DC2);
    const int32_t vIIR = r(0x1F801DC4), vCOMB1 = r(0x1F801DC6), vCOMB2 = r(0x1F801DC8), vCOMB3 = r(0x1F801DCA),
                  vCOMB4 = r(0x1F801DCC), vWALL = r(0x1F801DCE), vAPF1 = r(0x1F801DD0), vAPF2 = r(0x1F801DD2);
    const uint32_t mLSAME = u(0x1F801DD4), mRSAME = u(0x1F801DD6), mLCOMB1 = u(0x1F801DD8), mRCOMB1 = u(0x1F801DDA),
                   mLCOMB2 = u(0x1F801DDC), mRCOMB2 = u(0x1F801DDE), dLSAME = u(0x1F801DE0), dRSAME = u(0x1F801DE2),
                   mLDIFF = u(0x1F801DE4), mRDIFF = u(0x1F801DE6), mLCOMB3 = u(0x1F801DE8), mRCOMB3 = u(0x1F801DEA),
                   mLCOMB4 = u(0x1F801DEC), mRCOMB4 = u(0x1F801DEE), dLDIFF = u(0x1F801DF0), dRDIFF = u(0x1F801DF2),
                   mLAPF1 = u(0x1F801DF4), mRAPF1 = u(0x1F801DF6), mLAPF2 = u(0x1F801DF8), mRAPF2 = u(0x1F801DFA);
    const int32_t vLIN = r(0x1F801DFC), vRIN = r(0x1F801DFE);

    const int32_t lin = mul15(in_l, vLIN);
    const int32_t rin = mul15(in_r, vRIN);

    // Moves the previous sample at dst towards the input plus the damped reflection from src; vIIR
    // sets how far. With writing off it still reads, so the interrupt can fire.
    auto reflect = [&](uint32_t dst, uint32_t src, int32_t input) {
        const int32_t prev = reverb_read(dst, -2);
        const int32_t value = prev + mul15(vIIR, input + mul15(reverb_read(src), vWALL) - prev);
        if (enabled) reverb_write(dst, value);
    };
    reflect(mLSAME, dLSAME, lin);
    reflect(mRSAME, dRSAME, rin);
    // The two sides are crossed here: the left reflection is fed from the right source and the
    // right one from the left.
    reflect(mLDIFF, dRDIFF, lin);
    reflect(mRDIFF, dLDIFF, rin);

    // Sums four echoes a side in 32 bits without limiting; the result is clamped only after both
    // all-pass stages.
    int32_t lout = mul15(vCOMB1, reverb_read(mLCOMB1)) + mul15(vCOMB2, reverb_read(mLCOMB2)) +
                   mul15(vCOMB3, reverb_read(mLCOMB3)) + mul15(vCOMB4, reverb_read(mLCOMB4));
    int32_t rout = mul15(vCOMB1, reverb_read(mRCOMB1)) + mul15(vCOMB2, reverb_read(mRCOMB2)) +
                   mul15(vCOMB3, reverb_read(mRCOMB3)) + mul15(vCOMB4, reverb_read(mRCOMB4));

    auto all_pass = [&](int32_t& x, uint32_t m, int32_t d, int32_t vol) {
        // The distance is taken in register units and wraps at 16 bits, as the address registers
        // do.
        const uint32_t delayed = (m - static_cast<uint32_t>(d)) & 0xFFFF;
        const int32_t tap = reverb_read(delayed);
        // The delayed sample is read before the new one is stored, which matters when the distance
        // is 0 and both are the same address. x then carries this stage's output to the next one.
        x -= mul15(vol, tap);
        if (enabled) reverb_write(m, x);
        x = mul15(vol, x) + tap;
    };
    all_pass(lout, mLAPF1, dAPF1, vAPF1);
    all_pass(rout, mRAPF1, dAPF1, vAPF1);
    all_pass(lout, mLAPF2, dAPF2, vAPF2);
    all_pass(rout, mRAPF2, dAPF2, vAPF2);

    out_l = mul15(clamp16(lout), r(kReverbOutL));
    out_r = mul15(clamp16(rout), r(kReverbOutR));

    const uint32_t base = static_cast<uint32_t>(reg(kReverbBase)) * 8;
    // Past the last halfword of RAM the sum masks to 0, and the maximum brings it back to the
    // base.
    s_spu.reverb_current = std::max(base, (s_spu.reverb_current + 2) & 0x7FFFE);
}

// The buffers fill the first 4 KiB of RAM. At position 0x3FE, the second one is written at 0x7FE.
void capture_write(uint32_t buffer, int16_t value) {
    const uint32_t a = buffer + s_spu.capture_position;
    irq_check(a, 2);
    note_ram_write(a, 2);
    s_spu.ram[a] = static_cast<uint8_t>(value);
    s_spu.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Tests the transfer pointer even when no data moves, so setting the address, the IRQ address or
// the enable bit can itself raise the interrupt.
void transfer_irq_check2() {
    if (reg(kSpucnt) & kCntIrqEnable) irq_check(s_spu.transfer_address, 2);
}

// Clearing pushed as well stops the underflow count until CD audio arrives again.
void cd_fifo_clear() {
    s_cd.read = s_cd.write = s_cd.count = 0;
    s_cd.pushed = s_cd.overflow = s_cd.underflow = 0;
}

// Leaves l and r alone when the queue is empty, so the caller's zeros stand for silence.
bool cd_fifo_pop(int16_t& l, int16_t& r) {
    if (s_cd.count == 0) return false;
    l = s_cd.ring[2 * s_cd.read];
    r = s_cd.ring[2 * s_cd.read + 1];
    s_cd.read = (s_cd.read + 1) % kSpuCdFifoFrames;
    --s_cd.count;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Mixer

void spu_init() {
    std::memset(&s_spu, 0, sizeof s_spu);
    // The memset bypassed the write counts, so every page is reported as changed.
    spu_ram_note_written(0, kSpuRamBytes);
    // Allocated once and kept through later resets; only the positions are cleared.
    if (s_cd.ring.empty()) s_cd.ring.resize(static_cast<size_t>(kSpuCdFifoFrames) * 2);
    cd_fifo_clear();
    spu_event_reset();
    s_voice_tap_count = 0;
    spu_shadow_reset();
}

// Renders frames stereo pairs into out, which must hold twice that many samples. The numbered
// steps depend on their order: voices and CD fill the dry and reverb sums before the reverb and
// the output use them.
void spu_render(int16_t* out, int frames) {
    if (!out || frames <= 0) return;
    audio_trace_event(kAudioEventSpuRender, frames, 0);

    // Control, CD volume and reverb routing are read once, so they hold for the whole call.
    const uint16_t spucnt = reg(kSpucnt);
    const int32_t cd_vol_l = static_cast<int16_t>(reg(kCdVolL));
    const int32_t cd_vol_r = static_cast<int16_t>(reg(kCdVolR));
    const uint32_t eon = reg24(kEonLo);
    const bool enabled = spucnt & kCntEnable;
    const bool shadow_on = spu_shadow_enabled() != 0;

    // Decided once per call. Nothing in the frame loop starts a voice; voices can only stop there.
    bool any_active = false;
    for (const Voice& v : s_spu.voices) any_active = any_active || v.active;

    int32_t call_peak = 0;
    s_voice_tap_count = 0;

    for (int f = 0; f < frames; ++f) {
        int16_t* frame_out = out + 2 * f;
        // 1. Main volume: a sweeping side uses its level from before this frame's step.
        int32_t main_vol[2];
        for (int side = 0; side < 2; ++side) {
            const uint16_t mv = reg(side ? kMainVolR : kMainVolL);
            if (mv & 0x8000) {
                main_vol[side] = s_spu.main_sweep[side].level;
                sweep_step(mv, s_spu.main_sweep[side]);
            } else {
                main_vol[side] = static_cast<int16_t>(mv << 1);
            }
        }
        // 2. A disabled SPU is silent and stands still.
        if (!enabled) {
            // The CD queue is not drained and the voices, noise and reverb do not advance. Only
            // the main volume sweeps above have already taken their step.
            frame_out[0] = frame_out[1] = 0;
            continue;
        }
        SpuShadowFrameTap* tap = (shadow_on && f < kSpuShadowTapFrames) ? &s_voice_tap[f] : nullptr;
        if (tap) {
            std::memset(tap, 0, sizeof *tap);
            // The taps use the register's scale, half of what the mixer works with.
            tap->main_left_half = static_cast<int16_t>(main_vol[0] / 2);
            tap->main_right_half = static_cast<int16_t>(main_vol[1] / 2);
            tap->enabled = 1;
            s_voice_tap_count = f + 1;
        }

        // 32 bits leave ample room: 24 voices and the CD reach at most 25 * 0x8000 = 819200.
        int32_t dry[2] = {0, 0};
        int32_t reverb_in[2] = {0, 0};
        int16_t capture_voice[2] = {0, 0};  // enveloped samples of voices 1 and 3

        if (any_active) {
            // 3. Voice volume sweeps.
            for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
                for (int side = 0; side < 2; ++side) {
                    const uint16_t vr = voice_reg(v, side ? kVoiceVolR : kVoiceVolL);
                    // Sweeps step for all 24 voices once any was active at the start of the call,
                    // including voices that are silent themselves.
                    if (vr & 0x8000) sweep_step(vr, s_spu.voice_sweep[v][side]);
                }
            }
            // 4. Voices.
            const uint32_t non = reg24(kNonLo);
            for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
                Voice& voice = s_spu.voices[v];
                if (!voice.active) continue;
                if (voice.sample_index > kBlockSamples - 1) decode_block(v, voice, spucnt);

                int32_t sample;
                if (non & (1u << v)) {
                    // Noise replaces only the sample. The block decoding and the pitch still run,
                    // so loops, ENDX and interrupts come as usual.
                    sample = static_cast<int16_t>(s_spu.noise_level);
                } else {
                    // The top eight bits of the fraction select the phase: a counter of 0x800
                    // gives 128. The mask also drops whole samples still held in the counter after
                    // a block change.
                    const int i = static_cast<int>((voice.pitch_counter >> 4) & 0xFF);
                    const int idx = voice.sample_index;
                    const int16_t* g = spu_gauss_table;
                    // Weights the samples from the oldest, idx - 3, to the newest, idx. At phase 0
                    // the newest one has almost no weight, so the output runs a little behind the
                    // position.
                    sample = (g[255 - i] * sample_at(voice, idx - 3) + g[511 - i] * sample_at(voice, idx - 2) +
                              g[256 + i] * sample_at(voice, idx - 1) + g[i] * sample_at(voice, idx)) >>
                             15;
                }
                const int32_t product = sample * static_cast<int32_t>(voice.envelope_level);
                const int32_t enveloped = product < -0x40000000 ? -0x8000 : std::min(product >> 15, 0x7FFF);

                // Unlike the main volume, a sweeping voice uses its level from after this frame's
                // step.
                const int16_t vol_l = side_volume(voice_reg(v, kVoiceVolL), s_spu.voice_sweep[v][0]);
                const int16_t vol_r = side_volume(voice_reg(v, kVoiceVolR), s_spu.voice_sweep[v][1]);
                if (tap) {
                    SpuShadowVoiceTap& vt = tap->voices[v];
                    const int idx = voice.sample_index;
                    vt.samples[0] = idx > 0 ? voice.decoded[idx - 1] : voice.decoded[0];
                    vt.samples[1] = voice.decoded[idx];
                    vt.samples[2] = voice.decoded[std::min(idx + 1, kBlockSamples - 1)];
                    // The taps stay inside the decoded block: from index 26 on, the last sample is
                    // repeated.
                    vt.samples[3] = voice.decoded[idx >= 26 ? kBlockSamples - 1 : idx + 2];
                    vt.position = static_cast<float>(voice.pitch_counter) / 4096.0f;
                    vt.envelope = static_cast<int16_t>(voice.envelope_level);
                    vt.vol_left_half = static_cast<int16_t>(vol_l / 2);
                    vt.vol_right_half = static_cast<int16_t>(vol_r / 2);
                    vt.active = 1;
                }
                if (v == 1) capture_voice[0] = static_cast<int16_t>(enveloped);
                if (v == 3) capture_voice[1] = static_cast<int16_t>(enveloped);

                // Runs after the sample has used the level, so the first frame of a new voice has
                // level 0 and is silent.
                adsr_step(voice, voice_reg(v, kVoiceAdsrLo), voice_reg(v, kVoiceAdsrHi));

                // Pitch: only the low 14 bits count; stop once the block is used up.
                voice.pitch_counter += voice_reg(v, kVoicePitch) & 0x3FFF;
                // A fast pitch may run past the block. At index 27 with counter 0x3800, one step
                // reaches 28 and 0x2800 stays in the counter for the next block.
                while (voice.pitch_counter >= 4096 && voice.sample_index <= kBlockSamples - 1) {
                    voice.pitch_counter -= 4096;
                    ++voice.sample_index;
                }

                const int32_t l = mul15(enveloped, vol_l);
                const int32_t r = mul15(enveloped, vol_r);
                dry[0] += l;
                dry[1] += r;
                // The reverb is fed after the voice volumes, so a voice faded out by its volume
                // also leaves the reverb.
                if (eon & (1u << v)) {
                    reverb_in[0] += l;
                    reverb_in[1] += r;
                }
            }
        }
        // Filled even without the shadow, because the audio trace at the end uses it. It is taken
        // here, before the CD is added, and holds voices only.
        if (f < kSpuShadowTapFrames) {
            s_dry_tap[2 * f] = clamp16(dry[0]);
            s_dry_tap[2 * f + 1] = clamp16(dry[1]);
        }

        // 5. CD audio.
        int16_t cd_l = 0, cd_r = 0;
        // A frame is taken even when CD audio is disabled, so the queue keeps pace with the
        // output. The capture buffers get it before any volume.
        if (cd_fifo_pop(cd_l, cd_r)) {
            if (spucnt & kCntCdEnable) {
                const int32_t l = mul15(cd_l, cd_vol_l), r = mul15(cd_r, cd_vol_r);
                dry[0] += l;
                dry[1] += r;
                if (spucnt & kCntCdReverb) {
                    reverb_in[0] += l;
                    reverb_in[1] += r;
                }
            }
        } else if ((spucnt & kCntCdEnable) && s_cd.pushed > 0) {
            // Counted only after something was pushed since the last clear, so a machine that
            // plays no CD audio reports no underflow.
            ++s_cd.underflow;
        }

        // 6. Capture buffers.
        capture_write(0x000, cd_l);
        capture_write(0x400, cd_r);
        capture_write(0x800, capture_voice[0]);
        capture_write(0xC00, capture_voice[1]);
        // Moves once, after all four writes, so that they share a position; 0x3FE is followed by
        // 0.
        s_spu.capture_position = (s_spu.capture_position + 2) & 0x3FF;

        // 7. Noise.
        s_spu.noise_timer -= 4 + ((spucnt >> 8) & 3);
        if (s_spu.noise_timer < 0) {
            const uint16_t n = s_spu.noise_level;
            // The inverted parity lets the generator leave 0, its state after a reset: all four
            // bits are 0, so a 1 is shifted in.
            const uint16_t bit = static_cast<uint16_t>(~((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10)) & 1);
            s_spu.noise_level = static_cast<uint16_t>((n << 1) | bit);
            // The shift field sets the pace, from a reload of 0x20000 down to 4 at shift 15.
            const int32_t reload = 0x20000 >> ((spucnt >> 10) & 0x0F);
            s_spu.noise_timer += reload;
            // A frame takes off up to 7 while the shortest reload is 4. From 0 the timer goes to
            // -7, then -3, then 1, so two reloads always suffice.
            if (s_spu.noise_timer < 0) s_spu.noise_timer += reload;
        }

        // 8. Reverb at half rate.
        int32_t reverb_used[2];
        if (s_spu.reverb_phase) {
            int32_t in[2];
            for (int side = 0; side < 2; ++side) {
                const int32_t sum = s_spu.reverb_held_in[side] + reverb_in[side];
                // Averages the two frames of the pair. The lower test stops sums below -0x10000,
                // whose half would not fit 16 bits.
                in[side] = sum < -0x10000 ? -0x8000 : std::min(sum >> 1, 0x7FFF);
            }
            int32_t new_out[2];
            reverb_step(in[0], in[1], spucnt & kCntReverbEnable, new_out[0], new_out[1]);
            for (int side = 0; side < 2; ++side) {
                // Fills the frame between two reverb results with their midpoint. With 100 before
                // and 300 now, this frame gets 200 and the next one 300.
                reverb_used[side] = (s_spu.reverb_out[side] + new_out[side]) >> 1;
                s_spu.reverb_out[side] = new_out[side];
            }
        } else {
            s_spu.reverb_held_in[0] = reverb_in[0];
            s_spu.reverb_held_in[1] = reverb_in[1];
            reverb_used[0] = s_spu.reverb_out[0];
            reverb_used[1] = s_spu.reverb_out[1];
        }
        s_spu.reverb_phase ^= 1;

        // 9. Output.
        bool nonsilent = false;
        for (int side = 0; side < 2; ++side) {
            // Limited before the main volume is applied, so turning that down does not bring back
            // clipped peaks.
            const int32_t mixed = clamp16(dry[side] + reverb_used[side]);
            const int32_t product = mixed * main_vol[side];
            // Full negative signal times full negative volume is 0x40000000, which would shift to
            // 0x8000 and turn negative in 16 bits.
            const int16_t o = product > 0x3FFFFFFF ? 0x7FFF : static_cast<int16_t>(product >> 15);
            frame_out[side] = o;
            if (o != 0) nonsilent = true;
            call_peak = std::max(call_peak, std::abs(static_cast<int32_t>(o)));
        }
        if (nonsilent) ++s_spu.nonsilent_frames;
    }

    s_spu.rendered_frames += static_cast<uint64_t>(frames);
    s_spu.last_peak = call_peak;
    s_spu.overall_peak = std::max(s_spu.overall_peak, call_peak);
    // Runs before the trace, which thus records the buffer as this call leaves it.
    spu_shadow_process(out, frames);
    audio_trace_pcm(0, out, frames);
    if (enabled) {
        const int dry_frames = std::min(frames, kSpuShadowTapFrames);
        if (!any_active) std::memset(s_dry_tap, 0, sizeof s_dry_tap);
        audio_trace_pcm(3, s_dry_tap, dry_frames);
        static const int16_t kZeros[512 * 2] = {};
        // The tap covers only the first frames of a call; zeros fill the rest so that this trace
        // stream stays as long as the output stream.
        for (int done = dry_frames; done < frames; done += 512) audio_trace_pcm(3, kZeros, std::min(512, frames - done));
    }
}

// Queues CD frames and never refuses any: when space runs out, the oldest queued frames give way
// to the new ones.
void spu_cd_audio_push(const int16_t* frames_lr, int frames) {
    if (!frames_lr || frames <= 0) return;
    if (s_cd.ring.empty()) s_cd.ring.resize(static_cast<size_t>(kSpuCdFifoFrames) * 2);
    audio_trace_pcm(1, frames_lr, frames);
    uint32_t n = static_cast<uint32_t>(frames);
    if (n > kSpuCdFifoFrames) {
        s_cd.overflow += n - kSpuCdFifoFrames;
        // A push larger than the whole queue keeps only its last frames, since the earlier ones
        // would be pushed out anyway.
        frames_lr += static_cast<size_t>(n - kSpuCdFifoFrames) * 2;
        n = kSpuCdFifoFrames;
    }
    const uint32_t room = kSpuCdFifoFrames - s_cd.count;
    if (n > room) {
        // With room for 100 frames, a push of 300 discards the 200 oldest, after which the new
        // ones fit exactly.
        const uint32_t drop = n - room;
        s_cd.read = (s_cd.read + drop) % kSpuCdFifoFrames;
        s_cd.count -= drop;
        s_cd.overflow += drop;
    }
    for (uint32_t i = 0; i < n; ++i) {
        s_cd.ring[2 * s_cd.write] = frames_lr[2 * i];
        s_cd.ring[2 * s_cd.write + 1] = frames_lr[2 * i + 1];
        s_cd.write = (s_cd.write + 1) % kSpuCdFifoFrames;
    }
    s_cd.count += n;
    // Counts the frames queued, without those cut from an oversized push, which appear in overflow
    // alone.
    s_cd.pushed += n;
    audio_trace_event(kAudioEventCdPush, static_cast<int32_t>(psx_get_cycle_count()), s_cd.count);
}

void spu_cd_audio_reset() { cd_fifo_clear(); }

uint64_t spu_event_total() { return s_events.count; }

size_t spu_event_get(SpuEvent* out, size_t count) {
    if (!out || s_events.ring.empty()) return 0;
    // Returns the newest events, oldest first. The number is limited by the request, by what was
    // recorded and by what the ring still holds.
    const uint64_t n = std::min<uint64_t>({count, s_events.count, kSpuEventRingSize});
    for (uint64_t i = 0; i < n; ++i) out[i] = s_events.ring[(s_events.count - n + i) & (kSpuEventRingSize - 1)];
    return static_cast<size_t>(n);
}

// Old entries stay in memory but cannot be reached, and sequence numbers start again at 0.
void spu_event_reset() { s_events.count = 0; }

// Only the first spu_shadow_tap_count() entries belong to the last render, and the next spu_render
// overwrites them.
const SpuShadowFrameTap* spu_shadow_tap_buffer() { return s_voice_tap; }
int spu_shadow_tap_count() { return s_voice_tap_count; }

// ---------------------------------------------------------------------------------------------------------
// Registers and transfers

uint16_t spu_read(uint32_t address) {
    // Drops the segment bits, so 0xBF801DAA and 0x1F801DAA reach the same register.
    address &= 0x1FFFFFFF;
    if (address >= kCurrentVolBase && address < kCurrentVolEnd) {
        // 0x1F801E0A is 10 bytes in: voice 2, and bit 1 selects the right side.
        const uint32_t v = (address - kCurrentVolBase) / 4;
        const int side = (address >> 1) & 1;
        return static_cast<uint16_t>(side_volume(voice_reg(v, side ? kVoiceVolR : kVoiceVolL), s_spu.voice_sweep[v][side]));
    }
    if (address < kRegBase || address >= kRegEnd) return 0;
    const uint16_t stored = reg(address);
    switch (address) {
        case kSpustat: {
            const uint16_t cnt = reg(kSpucnt);
            // The low six control bits are mirrored into the status, which is put together on each
            // read instead of being stored.
            uint16_t stat = cnt & 0x3F;
            if (s_spu.irq_flag) stat |= 1u << 6;
            if (cnt & (1u << 5)) stat |= 1u << 7;
            // Tells the guest which half of the capture buffers is being written, so that it can
            // read the other one.
            if (s_spu.capture_position >= 0x200) stat |= 1u << 11;
            return stat;
        }
        case kCurMainVolL: return static_cast<uint16_t>(side_volume(reg(kMainVolL), s_spu.main_sweep[0]));
        case kCurMainVolR: return static_cast<uint16_t>(side_volume(reg(kMainVolR), s_spu.main_sweep[1]));
        // A fixed volume reads back as written, while the current-volume registers give it at the
        // doubled scale. In sweep mode both return the live level.
        case kMainVolL: return (stored & 0x8000) ? static_cast<uint16_t>(s_spu.main_sweep[0].level) : stored;
        case kMainVolR: return (stored & 0x8000) ? static_cast<uint16_t>(s_spu.main_sweep[1].level) : stored;
        case kEndxLo: return static_cast<uint16_t>(s_spu.endx);
        case kEndxHi: return static_cast<uint16_t>((s_spu.endx >> 16) & 0xFF);
        default: break;
    }
    if (address < kMainVolL) {
        const uint32_t v = (address - kRegBase) / 16;
        const uint32_t offset = (address - kRegBase) & 0x0F;
        if (offset == kVoiceVolL || offset == kVoiceVolR) {
            const int side = offset == kVoiceVolR;
            return (stored & 0x8000) ? static_cast<uint16_t>(s_spu.voice_sweep[v][side].level) : stored;
        }
        if (offset == kVoiceAdsrVol) return s_spu.voices[v].envelope_level;
    }
    return stored;
}

void spu_write(uint32_t address, uint16_t value) {
    address &= 0x1FFFFFFF;
    if (address < kRegBase || address >= kRegEnd) return;
    audio_trace_event(kAudioEventSpuWrite, static_cast<int32_t>(address), value);
    // Stored before the switch, because the handlers read registers back: the interrupt test, for
    // one, uses the new IRQ address and control value.
    reg(address) = value;

    if (address < kMainVolL) {
        const uint32_t v = (address - kRegBase) / 16;
        const uint32_t offset = (address - kRegBase) & 0x0F;
        if (offset == kVoiceRepeat) {
            s_spu.voices[v].loop_address = (static_cast<uint32_t>(value) * 8) & kBlockAddrMask;
        } else if (offset == kVoiceVolL || offset == kVoiceVolR) {
            Sweep& sweep = s_spu.voice_sweep[v][offset == kVoiceVolR];
            // A fixed volume also sets the sweep level, so a sweep started later begins from it.
            // Entering sweep mode leaves the level as it is.
            if (!(value & 0x8000)) sweep.level = static_cast<int16_t>(value << 1);
            sweep.counter = 0;
        }
        return;
    }
    switch (address) {
        case kMainVolL:
        case kMainVolR: {
            Sweep& sweep = s_spu.main_sweep[address == kMainVolR];
            if (!(value & 0x8000)) sweep.level = static_cast<int16_t>(value << 1);
            sweep.counter = 0;
            break;
        }
        case kKonLo:
            s_spu.kon = (s_spu.kon & 0xFF0000) | value;
            // Acts on the voices in this half only. In the high half bit 1 means voice 17.
            key_on(value);
            break;
        case kKonHi:
            s_spu.kon = (s_spu.kon & 0xFFFF) | ((static_cast<uint32_t>(value) & 0xFF) << 16);
            key_on((static_cast<uint32_t>(value) & 0xFF) << 16);
            break;
        case kKoffLo:
            s_spu.koff = (s_spu.koff & 0xFF0000) | value;
            key_off(value);
            break;
        case kKoffHi:
            s_spu.koff = (s_spu.koff & 0xFFFF) | ((static_cast<uint32_t>(value) & 0xFF) << 16);
            key_off((static_cast<uint32_t>(value) & 0xFF) << 16);
            break;
        // Setting the base also restarts the reverb position at the start of the new work area.
        case kReverbBase: s_spu.reverb_current = static_cast<uint32_t>(value) * 8; break;
        case kIrqAddress: transfer_irq_check2(); break;
        case kTransferAddress:
            s_spu.transfer_address = static_cast<uint32_t>(value) * 8;
            transfer_irq_check2();
            break;
        case kTransferFifo:
            // Tested before the write and before the pointer moves on, so the interrupt refers to
            // the halfword about to be filled.
            transfer_irq_check2();
            if (s_spu.transfer_address + 2 <= kSpuRamBytes) {
                note_ram_write(s_spu.transfer_address, 2);
                s_spu.ram[s_spu.transfer_address] = static_cast<uint8_t>(value);
                s_spu.ram[s_spu.transfer_address + 1] = static_cast<uint8_t>(value >> 8);
            }
            s_spu.transfer_address = (s_spu.transfer_address + 2) % kSpuRamBytes;
            break;
        case kSpucnt:
            // Clearing the enable bit is how the guest acknowledges the interrupt and allows the
            // next one.
            if (!(value & kCntIrqEnable)) s_spu.irq_flag = 0;
            else transfer_irq_check2();
            break;
        default: break;
    }
}

void spu_dma_write(uint32_t word) {
    const uint32_t a = s_spu.transfer_address;
    irq_check(a, 4);
    // The pointer is even but need not be a multiple of four. At 0x7FFFE a word does not fit and
    // is not stored, yet the pointer still moves on, to 2.
    if (a + 4 <= kSpuRamBytes) {
        note_ram_write(a, 4);
        for (int i = 0; i < 4; ++i) s_spu.ram[a + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    s_spu.transfer_address = (a + 4) % kSpuRamBytes;
}

// Mirrors spu_dma_write, with the lowest byte first. A word that does not fit before the end of
// RAM reads as 0.
uint32_t spu_dma_read() {
    const uint32_t a = s_spu.transfer_address;
    irq_check(a, 4);
    uint32_t word = 0;
    if (a + 4 <= kSpuRamBytes) {
        for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(s_spu.ram[a + i]) << (8 * i);
    }
    s_spu.transfer_address = (a + 4) % kSpuRamBytes;
    return word;
}

// Transfers finish within the call that makes them, so there is never anything to wait for.
int spu_dma_ready() { return 1; }
// Gives direct access to RAM, past the interrupt test and the write counts. Whoever writes through
// it has to call spu_ram_note_written.
uint8_t* spu_get_ram() { return s_spu.ram; }
uint8_t* spu_get_ram_ptr() { return s_spu.ram; }
uint32_t spu_get_ram_bytes() { return kSpuRamBytes; }

// A caller finds changed pages by comparing these counts with ones it saved; the values carry no
// other meaning.
const uint32_t* spu_ram_page_write_counts() { return s_ram_page_writes; }

void spu_ram_note_written(uint32_t offset, size_t length) {
    if (length == 0 || offset >= kSpuRamBytes) return;
    // Cuts the range at the end of RAM, which keeps the last page index inside the table.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, kSpuRamBytes - offset));
    for (uint32_t p = offset / kSpuRamPageBytes; p <= (offset + n - 1) / kSpuRamPageBytes; ++p) ++s_ram_page_writes[p];
}

// Copies without side effects: no interrupt test and no move of the transfer pointer. It returns
// the bytes copied, fewer than asked for near the end of RAM.
size_t spu_ram_peek(uint32_t position, void* out, size_t length) {
    if (!out || position > kSpuRamBytes) return 0;
    const size_t n = std::min<size_t>(length, kSpuRamBytes - position);
    std::memcpy(out, s_spu.ram + position, n);
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// Snapshot: one field list drives the writer and the reader.

namespace {

// The snapshot's view of the SPU: everything the section stores, in the order it is stored.
template <class Io>
void snapshot_fields(Io& io, Spu& spu) {
    // Order and member types define the format: 512 bytes of registers, 106 for each voice and 64
    // of global state. The digest function relies on these sizes. Sound RAM, the CD queue and the
    // frame statistics are left out.
    io.field("regs", spu.regs);
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
        Voice& voice = spu.voices[v];
        io.field("voice_active", voice.active);
        io.field("voice_current_address", voice.current_address);
        io.field("voice_loop_address", voice.loop_address);
        io.field("voice_decoded", voice.decoded);
        io.field("voice_previous_tail", voice.previous_tail);
        io.field("voice_sample_index", voice.sample_index);
        io.field("voice_pitch_counter", voice.pitch_counter);
        io.field("voice_history_new", voice.history_new);
        io.field("voice_history_old", voice.history_old);
        io.field("voice_block_flags", voice.block_flags);
        io.field("voice_envelope_level", voice.envelope_level);
        io.field("voice_envelope_counter", voice.envelope_counter);
        io.field("voice_phase", voice.phase);
        io.field("voice_sweep0_level", spu.voice_sweep[v][0].level);
        io.field("voice_sweep0_counter", spu.voice_sweep[v][0].counter);
        io.field("voice_sweep1_level", spu.voice_sweep[v][1].level);
        io.field("voice_sweep1_counter", spu.voice_sweep[v][1].counter);
    }
    io.field("transfer_address", spu.transfer_address);
    io.field("key_on_count", spu.key_on_count);
    io.field("endx", spu.endx);
    io.field("kon", spu.kon);
    io.field("koff", spu.koff);
    io.field("irq_flag", spu.irq_flag);
    io.field("noise_level", spu.noise_level);
    io.field("noise_timer", spu.noise_timer);
    io.field("reverb_current", spu.reverb_current);
    io.field("reverb_phase", spu.reverb_phase);
    io.field("reverb_held_in_0", spu.reverb_held_in[0]);
    io.field("reverb_held_in_1", spu.reverb_held_in[1]);
    io.field("reverb_out_0", spu.reverb_out[0]);
    io.field("reverb_out_1", spu.reverb_out[1]);
    io.field("capture_position", spu.capture_position);
    io.field("main_sweep0_level", spu.main_sweep[0].level);
    io.field("main_sweep0_counter", spu.main_sweep[0].counter);
    io.field("main_sweep1_level", spu.main_sweep[1].level);
    io.field("main_sweep1_counter", spu.main_sweep[1].counter);
}

// Wraps the template in an object, so that the measure, write, read and dump helpers can each call
// it with their own cursor type.
constexpr auto kSnapshotWalk = [](auto& io, Spu& spu) { snapshot_fields(io, spu); };

// Bounds of the state a run can reach, which the mixer relies on.
constexpr int32_t kEnvelopeCounterMax = 0x7FFF;  // an envelope or sweep step resets the counter at bit 15
constexpr int32_t kEnvelopeLevelMax = 0x7FFF;
constexpr uint32_t kPitchCounterStep = 0x1000;  // one sample
// A frame adds at most 0x3FFF to a counter below one sample and takes a sample off before the block can
// run out; a counter of a sample or more is left only with the block used up.
constexpr uint32_t kPitchCounterMax = 0x3FFF;
constexpr int32_t kNoiseTimerMax = 0x20000;          // the longest reload
constexpr int32_t kMixTermMax = 0x8000;              // a 16-bit sample times a 16-bit volume, >> 15
// The held reverb input is an unclamped sum, so its bound is the number of sources times the
// largest single term.
constexpr int32_t kReverbInputMax = 25 * kMixTermMax;  // 24 voices and CD audio
constexpr uint32_t kVoiceMask = (1u << kSpuVoiceCount) - 1;

bool envelope_counter_valid(int32_t counter) { return counter >= 0 && counter <= kEnvelopeCounterMax; }

// The one check of a staged section before it becomes the SPU's state: every counter, level, index and
// flag must be one a run can leave, or the next frame could read outside its buffers or overflow a step.
bool snapshot_state_valid(const Spu& spu) {
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
        const Voice& voice = spu.voices[v];
        if (voice.active != 0 && voice.active != 1) return false;
        if (voice.current_address >= kSpuRamBytes || voice.loop_address >= kSpuRamBytes) return false;
        // 28 is a legal index: it marks a used-up block, which is decoded before any sample is
        // read.
        if (voice.sample_index < 0 || voice.sample_index > kBlockSamples) return false;
        if (voice.pitch_counter > kPitchCounterMax) return false;
        if (voice.sample_index < kBlockSamples && voice.pitch_counter >= kPitchCounterStep) return false;
        if (voice.phase > kRelease || voice.envelope_level > kEnvelopeLevelMax) return false;
        if (!envelope_counter_valid(voice.envelope_counter)) return false;
        for (const Sweep& sweep : spu.voice_sweep[v])
            if (!envelope_counter_valid(sweep.counter)) return false;
    }
    for (const Sweep& sweep : spu.main_sweep)
        if (!envelope_counter_valid(sweep.counter)) return false;
    // Transfers and the reverb move in 2-byte steps inside SPU RAM; capture in 2-byte steps inside 1 KiB.
    if (spu.transfer_address >= kSpuRamBytes || (spu.transfer_address & 1)) return false;
    // An odd address would put the second byte of a sample outside RAM at the very end.
    if (spu.reverb_current >= kSpuRamBytes || (spu.reverb_current & 1)) return false;
    if (spu.capture_position > 0x3FE || (spu.capture_position & 1)) return false;
    if (spu.reverb_phase > 1 || spu.irq_flag > 1) return false;
    for (int side = 0; side < 2; ++side) {
        if (spu.reverb_held_in[side] < -kReverbInputMax || spu.reverb_held_in[side] > kReverbInputMax) return false;
        // The positive limit is 0x8000 and not 0x7FFF, because -0x8000 times -0x8000 shifted down
        // by 15 gives exactly that.
        if (spu.reverb_out[side] < -kMixTermMax || spu.reverb_out[side] > kMixTermMax) return false;
    }
    if (spu.noise_timer < 0 || spu.noise_timer > kNoiseTimerMax) return false;
    // Bits above voice 23 cannot be set by a run, since the high register halves are cut to eight
    // bits.
    if ((spu.endx | spu.kon | spu.koff) & ~kVoiceMask) return false;
    return true;
}

std::vector<uint8_t> s_digest_scratch;

}  // namespace

uint32_t spu_snapshot_bytes() { return static_cast<uint32_t>(snapshot_measure(kSnapshotWalk, s_spu)); }

// The caller's buffer must hold kSpuSnapshotBytes; a null pointer is ignored.
void spu_snapshot_write(uint8_t* out) {
    if (out) snapshot_write(kSnapshotWalk, s_spu, out, kSpuSnapshotBytes);
}

int spu_snapshot_read(const uint8_t* data, size_t length) {
    // Restore into a copy and apply only a consistent section: a refused section leaves the SPU as it was.
    // The copy is static: it carries the 512 KiB SPU RAM, which the section does not hold.
    static Spu staged;
    // Starts from the live state, so members outside the section have current values too. Being
    // static, the copy is shared by all calls, which therefore must not overlap.
    staged = s_spu;
    if (!snapshot_read(kSnapshotWalk, staged, data, length)) return 0;
    if (!snapshot_state_valid(staged)) return 0;
    // Copies only the fields of the section. Sound RAM and the frame statistics in s_spu stay as
    // they are.
    snapshot_assign_fields(kSnapshotWalk, s_spu, staged);
    return 1;
}

void spu_snapshot_dump(char* text, size_t capacity) { snapshot_dump(kSnapshotWalk, s_spu, text, capacity); }

void spu_snapshot_part_digests(uint32_t out[3]) {
    if (!out) return;
    if (s_digest_scratch.empty()) s_digest_scratch.resize(kSpuSnapshotBytes);
    spu_snapshot_write(s_digest_scratch.data());
    const uint8_t* p = s_digest_scratch.data();
    // Separate sums for registers, voices and global state show which part of two snapshots
    // differs. The voices take 24 * 106 = 2544 bytes, so the last part starts at byte 3056.
    out[0] = crc32_compute(p, 512);
    out[1] = crc32_compute(p + 512, 24 * 106);
    out[2] = crc32_compute(p + 512 + 24 * 106, 64);
}

// ---------------------------------------------------------------------------------------------------------
// Diagnostics

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // A voice number out of range yields a cleared structure, not stale data.
    if (voice >= kSpuVoiceCount) return;
    const Voice& v = s_spu.voices[voice];
    out->vol_left_reg = voice_reg(voice, kVoiceVolL);
    out->vol_right_reg = voice_reg(voice, kVoiceVolR);
    out->pitch_reg = voice_reg(voice, kVoicePitch);
    out->start_reg = voice_reg(voice, kVoiceStart);
    out->adsr_low_reg = voice_reg(voice, kVoiceAdsrLo);
    out->adsr_high_reg = voice_reg(voice, kVoiceAdsrHi);
    out->repeat_reg = voice_reg(voice, kVoiceRepeat);
    out->current_address = v.current_address;
    out->loop_address = v.loop_address;
    out->block_flags = v.block_flags;
    out->sample_index = v.sample_index;
    out->envelope_level = v.envelope_level;
    out->pitch_counter = v.pitch_counter;
    out->phase = v.phase;
    // Given at the mixer's doubled scale, next to the raw register values above.
    out->current_vol_left = side_volume(out->vol_left_reg, s_spu.voice_sweep[voice][0]);
    out->current_vol_right = side_volume(out->vol_right_reg, s_spu.voice_sweep[voice][1]);
    out->active = v.active;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = reg(kSpucnt);
    out->main_vol_left_reg = reg(kMainVolL);
    out->main_vol_right_reg = reg(kMainVolR);
    // These are the last masks written, so a set bit does not mean that the voice is still
    // playing; active_mask tells that.
    out->kon_latch = s_spu.kon;
    out->koff_latch = s_spu.koff;
    out->pmon = reg24(kPmonLo);
    out->non = reg24(kNonLo);
    out->eon = reg24(kEonLo);
    out->endx = s_spu.endx;
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v) {
        if (s_spu.voices[v].active) out->active_mask |= 1u << v;
        if (voice_reg(v, kVoiceVolL) & 0x8000) out->sweep_left_mask |= 1u << v;
        if (voice_reg(v, kVoiceVolR) & 0x8000) out->sweep_right_mask |= 1u << v;
    }
    out->irq_flag = s_spu.irq_flag;
    out->reverb_enabled = (reg(kSpucnt) & kCntReverbEnable) ? 1 : 0;
    out->irq_address_bytes = static_cast<uint32_t>(reg(kIrqAddress)) * 8;
    out->reverb_base_bytes = static_cast<uint32_t>(reg(kReverbBase)) * 8;
    out->reverb_current_address = s_spu.reverb_current;
    out->capture_position = s_spu.capture_position;
    out->noise_level = s_spu.noise_level;
    out->main_sweep_left = (reg(kMainVolL) & 0x8000) ? 1 : 0;
    out->main_sweep_right = (reg(kMainVolR) & 0x8000) ? 1 : 0;
}

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = reg(kSpucnt);
    for (uint32_t v = 0; v < kSpuVoiceCount; ++v)
        if (s_spu.voices[v].active) out->active_mask |= 1u << v;
    for (int side = 0; side < 2; ++side) {
        const uint16_t mv = reg(side ? kMainVolR : kMainVolL);
        // Both cases use the register's scale: a sweep level of 0x7FFF is shown as 0x3FFF.
        const int32_t vol = (mv & 0x8000) ? s_spu.main_sweep[side].level / 2 : (mv & 0x7FFF);
        (side ? out->main_vol_right : out->main_vol_left) = vol;
    }
    out->cd_vol_left = static_cast<int16_t>(reg(kCdVolL));
    out->cd_vol_right = static_cast<int16_t>(reg(kCdVolR));
    out->key_on_count = s_spu.key_on_count;
    // Frames rendered while the unit is disabled count here too, but never as non-silent. A
    // snapshot restore leaves these totals alone; spu_init clears them.
    out->rendered_frames = s_spu.rendered_frames;
    out->nonsilent_frames = s_spu.nonsilent_frames;
    out->last_peak = s_spu.last_peak;
    out->overall_peak = s_spu.overall_peak;
    // The CD figures start again with spu_init and also with spu_cd_audio_reset.
    out->cd_fifo_frames = s_cd.count;
    out->cd_pushed = s_cd.pushed;
    out->cd_overflow = s_cd.overflow;
    out->cd_underflow = s_cd.underflow;
}
