/*
 * Emulates the PlayStation CD-ROM drive and its controller. Guest writes reach cdrom_write, which
 * runs a command, or queues it while an interrupt is unacknowledged; a command answers at once and
 * may schedule a second response. cdrom_advance moves time on: it delivers due responses, steps
 * the read engine that fills the sector ring and plays CD audio into the SPU. One interrupt is
 * outstanding at a time, so acknowledge is what lets deferred responses, sectors and queued
 * commands go on. The drive state lives in s_cd with its deadlines in emulated cycles; s_diag
 * holds records that the emulation does not act on.
 */
#include "cdrom/cdrom.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/iso_reader_c.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/snapshot_io.h"
#include "core/host_hooks.h"
#include "devices/audio_trace.h"
#include "devices/dma.h"
#include "devices/spu.h"

// Divides the drive's delays: 1 is its own pace, 4 makes a delay a quarter as long, and 0 selects
// the instant mode, which g_instant_max_per_frame paces instead.
int g_disc_speed_divisor = 1;
// Kept aside until cdrom_notify_game_started copies it into g_disc_speed_divisor; a change made
// after that waits for the next notification.
int g_game_divisor = 1;
constexpr int kDefaultInstantMaxPerFrame = 32;
// Sectors per frame in instant mode. cdrom_set_instant_rate and the snapshot checks hold it to
// 1..4096, because it ends up as a divisor.
int g_instant_max_per_frame = kDefaultInstantMaxPerFrame;

namespace {

// Command opcodes.
enum : uint8_t {
    kCmdGetstat = 0x01,
    kCmdSetloc = 0x02,
    kCmdPlay = 0x03,
    kCmdReadN = 0x06,
    kCmdMotorOn = 0x07,
    kCmdStop = 0x08,
    kCmdPause = 0x09,
    kCmdInit = 0x0A,
    kCmdMute = 0x0B,
    kCmdDemute = 0x0C,
    kCmdSetfilter = 0x0D,
    kCmdSetmode = 0x0E,
    kCmdGetparam = 0x0F,
    kCmdGetlocL = 0x10,
    kCmdGetlocP = 0x11,
    kCmdGetTN = 0x13,
    kCmdGetTD = 0x14,
    kCmdSeekL = 0x15,
    kCmdSeekP = 0x16,
    kCmdTest = 0x19,
    kCmdGetID = 0x1A,
    kCmdReadS = 0x1B,
    kCmdReadTOC = 0x1E,
};

// Status byte bits.
constexpr uint8_t kStatError = 0x01;
constexpr uint8_t kStatMotor = 0x02;
constexpr uint8_t kStatShellOpen = 0x10;
constexpr uint8_t kStatRead = 0x20;
constexpr uint8_t kStatSeek = 0x40;
constexpr uint8_t kStatPlay = 0x80;

// Mode byte bits.
constexpr uint8_t kModeDoubleSpeed = 0x80;
constexpr uint8_t kModeXa = 0x40;
constexpr uint8_t kModeWholeSector = 0x20;
constexpr uint8_t kModeXaFilter = 0x08;
constexpr uint8_t kModeReport = 0x04;
constexpr uint8_t kModeAutoPause = 0x02;
// Any one of these bits keeps a read at the drive's own pace, whatever the speed settings say; see
// real_rate.
constexpr uint8_t kModeRealRate = kModeXa | kModeWholeSector | kModeXaFilter;

// Response codes.
constexpr uint8_t kInt1 = 1, kInt2 = 2, kInt3 = 3, kInt4 = 4, kInt5 = 5;

// Size of the parameter FIFO and of the response FIFO; a byte past the sixteenth is dropped.
constexpr int kFifoBytes = 16;
// Must stay a power of two, since current_slot masks its index with kRingSlots - 1. The name
// tables in SnapFields hold one entry for each slot and have to follow a change.
constexpr int kRingSlots = 8;
// A raw sector without its 12 sync bytes: 2352 - 12 = 2340.
constexpr int kSlotBytes = 2340;
constexpr int kUserBytes = 2048;
constexpr int kRawBytes = 2352;
// 12 header bytes made up here and 2048 bytes of user data, for a whole-sector read when no raw
// sector can be had.
constexpr int kSynthSectorBytes = 2060;
// 2352 bytes at 4 bytes for a stereo frame give 588.
constexpr int kCddaFramesPerSector = 588;
// Worst case of the resampler: 4032 mono frames at 18900 Hz become 4032 * 44100 / 18900 = 9408.
constexpr int kXaMaxOutFrames = 9408;
// Mono fills 18 groups * 8 units * 28 samples = 4032 frames; stereo pairs the units and gives
// 2016.
constexpr int kXaMaxInFrames = 4032;
// Floor of the scaled delays, so that no speed setting makes one of them zero.
constexpr uint32_t kMinDelayCycles = 500;
// Cycles between the guest's acknowledge and the INT1 of a sector that had to wait for it.
constexpr uint32_t kDeferredPresentCycles = 500;
// One millisecond of the 33.8688 MHz CPU clock, rounded down.
constexpr uint32_t kTicksPerMs = 33868;
// A longer gap than this between two delivered sectors starts a new burst.
constexpr int kBurstGapFrames = 30;
constexpr int kBurstRing = 128;
constexpr int kBoostVblanks = 180;
// Longest wait, in cycles, that the post-load boost leaves in place.
constexpr uint32_t kBoostDelayCap = 4096;
// Bounds the catch-up after a long step; what is still owed after it is dropped.
constexpr int kCddaMaxSectorsPerStep = 16;

// A command written while an interrupt is unacknowledged, with the parameters it came with. There
// is one such place, so a second command written before the first has run replaces it.
struct CdQueuedCommand {
    uint8_t cmd;
    uint8_t params[kFifoBytes];
    int32_t count;
    int32_t valid;
};

// The second response of a command such as Pause or GetID. due is an absolute cycle count and
// means something only while active is set.
struct CdPendingResponse {
    uint8_t cmd;
    int32_t active;
    int32_t issued;
    uint64_t due;
};

// One sector as the guest will read it. size 0 marks an empty slot, and pos is the next byte to
// hand out, so bytes are left while pos < size.
struct CdSectorSlot {
    uint8_t data[kSlotBytes];
    int32_t size;
    int32_t pos;
};

// A known sequence of seeks: a Setloc to arm_lba followed by one to lbas[0] starts it, and while
// it is followed sectors are delivered at rate sectors a frame.
struct CdWarmRoute {
    int32_t arm_lba;
    int32_t lbas[kCdWarmRouteLbaMax];
    int32_t count;
    int32_t rate;
};

// Mode byte and subheader of a raw sector. All five stay 0 when no raw sector could be read, and
// the last four also when the sector is not Mode 2.
struct SectorHeader {
    uint8_t mode, file, channel, submode, coding;
};

struct CdState {
    // Registers and controller.
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    uint8_t param_fifo[kFifoBytes];
    int32_t param_count;
    uint8_t response_fifo[kFifoBytes];
    int32_t response_count, response_read;
    uint8_t mode_reg;
    CdQueuedCommand queued_cmd;
    CdPendingResponse pending;
    // Absolute cycle from which the raised interrupt may reach the interrupt controller; 0 means
    // at once.
    uint64_t irq_present_due;
    // intc_request_latched is set once the current interrupt has been passed on, so it is not
    // passed on twice; the generation counts the interrupts raised.
    int32_t irq_generation, intc_request_latched, intc_latched_generation;
    // Plain binary numbers; Setloc decodes the BCD it receives before storing it.
    uint8_t seek_min, seek_sec, seek_sect;
    // setloc_lba is -1 until a Setloc comes. setloc_pending marks a position no read has used yet,
    // and setloc_seek_far picks the long seek delay.
    int32_t setloc_lba, setloc_pending, setloc_seek_far;
    // Guest writes collect in the pending set and reach the one in use together, when the apply
    // bit is written, so no mix of old and new volumes is heard.
    uint8_t cd_pending_vol[4], cd_decode_vol[4];
    uint8_t cd_muted, filter_file, filter_channel;
    // Handle of the open disc image, null without a disc. cdrom_init carries it over a restart and
    // closes it when another path is given.
    void* iso;

    // Read engine.
    int32_t reading;
    uint8_t read_cmd;
    // Position of the next sector to read, in binary minutes, seconds and frames with the
    // 150-sector offset included.
    int32_t read_min, read_sec, read_sect;
    // Cycles left until the next sector. This counts down with each step, unlike the absolute due
    // times, and may be negative inside a step.
    int32_t read_delay;
    // Cycles an accelerated read has already waited for the guest on the current sector.
    int32_t accel_block_accum;
    // A sector that arrived while an interrupt was unacknowledged: its INT1 is owed, with the
    // status of that moment and the slot that holds the data.
    uint8_t pending_dataready, pending_dataready_stat;
    int32_t pending_dataready_slot;
    // Absolute cycle before which the owed INT1 may not be raised. It is 0 until the guest
    // acknowledges, and again once the time has passed.
    uint64_t pending_present_due;
    CdSectorSlot ring[kRingSlots];
    // ring_write is the slot filled last and ring_read the one the guest drains; when they are
    // equal, no newer sector waits.
    int32_t ring_write, ring_read;
    // A copy apart from the ring, so that the debug functions can show the last sector after its
    // slot has been reused or when it was withheld from the guest.
    uint8_t last_sector_buffer[kSlotBytes];
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    uint64_t ring_dropped, ring_starved, int1_pended, int1_lost, dataready_fires;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    CdReadBurst bursts[kBurstRing];
    // Bursts begun so far, not the number held; the newest one sits at (burst_count - 1) %
    // kBurstRing.
    uint32_t burst_count;

    // XA and CD-DA.
    int32_t xa_stream_active;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    // The last two decoded samples of each side, from which the ADPCM filter predicts the next
    // one. They carry over from one sector to the next.
    int32_t xa_hist_l[2], xa_hist_r[2];
    // cdda_data_end_pending means that an INT4 for the end of the audio is owed and waits for the
    // guest's acknowledge.
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;

    // Warm routes.
    CdWarmRoute warm_routes[kCdWarmRouteMax];
    int32_t warm_routes_count;
    // configured and enabled gate the matching as a whole; armed means the arming seek was seen,
    // active that a route is being followed.
    int32_t warm_configured, warm_enabled, warm_armed, warm_armed_lba, warm_active, warm_active_index;
    int32_t warm_next, warm_last_lba;
    uint64_t warm_matches, warm_mismatches, warm_sectors, warm_consumer_waits, warm_consumer_wait_cycles;

    // Post-load boost.
    int32_t boost_vblanks;
};

CdState s_cd;

// Diagnostics rings (static, touched only where written).
struct CdDiag {
    CdTraceEntry trace[kCdTraceEntries];
    // Entries written so far; the remainder by the ring's size picks the slot, here and in the
    // other rings.
    uint64_t trace_seq;
    CdCommandHistoryEntry commands[kCdCommandHistoryEntries];
    uint64_t command_seq;
    CdSectorHistoryEntry sectors[kCdSectorHistoryEntries];
    uint64_t sector_seq;
    CdTimingRecord timing[kCdTimingRecords];
    uint64_t timing_total;
    // Cycle at which the next sector is expected, or 0 when none is known.
    uint64_t timing_next_due;
    // Timing records of the sector whose INT1 is owed and of the one whose INT1 was raised last;
    // -1 for none.
    int64_t timing_pending_seq;
    int64_t timing_irq_seq;
    // First record, and cycle, of the window that the timing statistics cover.
    uint64_t timing_reset_seq;
    uint64_t timing_reset_cycle;
    uint64_t stream_starts;
    // The probe pairs count how often a kind of delay was scheduled and add up its cycles.
    uint64_t probe_read_start_count, probe_read_start_cycles;
    uint64_t probe_pause_count, probe_pause_cycles;
    uint64_t probe_seek_count, probe_seek_cycles;
    uint64_t probe_motor_count, probe_motor_cycles;
    uint64_t probe_stop_count, probe_stop_cycles;
};
CdDiag s_diag;

inline uint64_t now() { return psx_cycle_count; }
// 0x59 gives 5 * 10 + 9 = 59. The digits are not checked: 0x1F gives 1 * 10 + 15 = 25.
inline uint8_t bcd_decode(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }
// Meant for 0..99: 59 gives 0x59, while 123 would give 0xC3, which is no BCD number.
inline uint8_t bcd_encode(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
// 75 sectors make a second, and LBA 0 lies at 00:02:00: (0 * 60 + 2) * 75 + 0 - 150 = 0.
inline int32_t msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
// The last minute of the read position whose sector number still fits 32 bits.
constexpr int32_t kMaxReadMinute = (INT32_MAX - 60 * 75) / (60 * 75);
// The LBAs a drive can hold: from 00:00:00 (LBA -150) to the last sector of the furthest read minute.
constexpr int32_t kMinDriveLba = -150;
// kMaxReadMinute comes to 477217 and this to 2147480849, which still leaves room in 32 bits for
// the 150 that the position reports add.
constexpr int32_t kMaxDriveLba = (kMaxReadMinute * 60 + 59) * 75 + 74 - 150;
inline bool has_disc() { return s_cd.iso != nullptr; }
// Status of an idle drive: motor running with a disc, shell open without one.
inline uint8_t stat_no_disc_default() { return has_disc() ? kStatMotor : kStatShellOpen; }

// Host time goes into the burst records alone; the drive itself runs on now().
uint64_t host_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool env_flag_once(const char* name, int& cache) {
    // A negative cache means not looked up yet, so the environment is read once for each flag.
    // Unset, empty or anything that begins with 0 is off.
    if (cache < 0) {
        const char* v = std::getenv(name);
        cache = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return cache != 0;
}
int s_env_bisect = -1;
int s_env_probe = -1;

CdSectorSlot& current_slot() { return s_cd.ring[s_cd.ring_read & (kRingSlots - 1)]; }
// The first test is what makes a cleared slot read as empty.
bool slot_has_unread(const CdSectorSlot& s) { return s.size > 0 && s.pos < s.size; }

// Turns an absolute deadline into a distance: 0 when it is unset or has passed, else at most
// 0x7FFFFFFF, so that the result also fits a signed 32-bit number.
uint32_t cycles_until(uint64_t due) {
    const uint64_t t = now();
    if (due == 0 || due <= t) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(due - t, 0x7FFFFFFF));
}

// ----- Diagnostics writers -----

void trace_cdrom(uint8_t kind, uint32_t argument, uint32_t value, uint8_t extra) {
    // The command and sector histories are kept all the time; this finer trace is written only
    // while the debug rings are armed.
    if (!host_armed(kHostArmedDebugRings)) return;
    CdTraceEntry& e = s_diag.trace[s_diag.trace_seq % kCdTraceEntries];
    const CdSectorSlot& slot = current_slot();
    e.seq = s_diag.trace_seq++;
    e.argument = argument;
    e.value = value;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = psx_frame_number();
    e.i_stat = i_stat;
    e.kind = kind;
    e.extra = extra;
    e.index_reg = s_cd.index_reg;
    e.stat_reg = s_cd.stat_reg;
    e.irq_enable = s_cd.irq_enable;
    e.irq_flag = s_cd.irq_flag;
    e.param_count = static_cast<uint8_t>(s_cd.param_count);
    e.response_read = static_cast<uint8_t>(s_cd.response_read);
    e.response_count = static_cast<uint8_t>(s_cd.response_count);
    e.slot_unread = slot_has_unread(slot) ? 1 : 0;
    e.request_reg = s_cd.request_reg;
    e.mode_reg = s_cd.mode_reg;
    e.pending_cmd = s_cd.pending.cmd;
    e.pending_active = static_cast<uint8_t>(s_cd.pending.active);
    e.reading = static_cast<uint8_t>(s_cd.reading);
    e.read_cmd = s_cd.read_cmd;
    e.slot_pos = static_cast<uint32_t>(slot.pos);
    e.slot_size = static_cast<uint32_t>(slot.size);
    e.cycles_to_pending = s_cd.pending.active ? cycles_until(s_cd.pending.due) : 0;
    e.read_delay = s_cd.read_delay;
}

// Called once the command has run or been queued, so the registers stored are those it left
// behind. The parameters come from the caller because the FIFO has been emptied by then.
void history_command(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    CdCommandHistoryEntry& e = s_diag.commands[s_diag.command_seq % kCdCommandHistoryEntries];
    e = CdCommandHistoryEntry{};
    e.seq = s_diag.command_seq++;
    e.cycle = now();
    e.frame = psx_frame_number();
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.i_stat = i_stat;
    e.kind = kind;
    e.cmd = cmd;
    e.param_count = static_cast<uint8_t>(std::clamp(count, 0, kFifoBytes));
    std::memcpy(e.params, params, e.param_count);
    e.stat_reg = s_cd.stat_reg;
    e.request_reg = s_cd.request_reg;
    e.irq_enable = s_cd.irq_enable;
    e.irq_flag = s_cd.irq_flag;
    e.mode_reg = s_cd.mode_reg;
    e.seek_min = s_cd.seek_min;
    e.seek_sec = s_cd.seek_sec;
    e.seek_sect = s_cd.seek_sect;
    e.read_min = static_cast<uint8_t>(s_cd.read_min);
    e.read_sec = static_cast<uint8_t>(s_cd.read_sec);
    e.read_sect = static_cast<uint8_t>(s_cd.read_sect);
    e.read_cmd = s_cd.read_cmd;
    e.reading = s_cd.reading ? 1 : 0;
    e.pending_cmd = s_cd.pending.cmd;
    e.pending_active = s_cd.pending.active ? 1 : 0;
    e.queued_cmd = s_cd.queued_cmd.cmd;
    e.queued_valid = s_cd.queued_cmd.valid ? 1 : 0;
}

void history_sector(int32_t lba, uint32_t size, bool have_raw, const SectorHeader& h, bool delivered, bool xa,
                    bool withheld, const uint8_t* bytes) {
    CdSectorHistoryEntry& e = s_diag.sectors[s_diag.sector_seq % kCdSectorHistoryEntries];
    e.seq = s_diag.sector_seq++;
    e.lba = lba;
    e.size = size;
    e.frame = psx_frame_number();
    e.mode_reg = s_cd.mode_reg;
    e.have_raw = have_raw;
    e.header_mode = h.mode;
    e.file = h.file;
    e.channel = h.channel;
    e.submode = h.submode;
    e.coding = h.coding;
    e.delivered = delivered;
    e.taken_by_xa = xa;
    e.withheld = withheld;
    // The callers pass last_sector_buffer, which is longer than the 128 bytes taken here.
    e.captured = 128;
    std::memcpy(e.bytes, bytes, 128);
}

// Opens the record of a sector that falls due in this step. Without a known due time the sector
// counts as exactly on time, so a fresh start does not show up as lateness.
CdTimingRecord* timing_open(int32_t lba) {
    CdTimingRecord& r = s_diag.timing[s_diag.timing_total % kCdTimingRecords];
    r = CdTimingRecord{};
    r.seq = s_diag.timing_total++;
    r.actual = now();
    r.scheduled = s_diag.timing_next_due ? s_diag.timing_next_due : r.actual;
    r.frame = psx_frame_number();
    r.lba = lba;
    return &r;
}

// Finds a record by its sequence number; null for a negative number, one not reached yet or one
// the ring has overwritten. Callers keep numbers rather than pointers because a slot is reused
// after kCdTimingRecords sectors.
CdTimingRecord* timing_lookup(int64_t seq) {
    if (seq < 0) return nullptr;
    const uint64_t s = static_cast<uint64_t>(seq);
    if (s >= s_diag.timing_total || s_diag.timing_total - s > kCdTimingRecords) return nullptr;
    CdTimingRecord& r = s_diag.timing[s % kCdTimingRecords];
    return r.seq == s ? &r : nullptr;
}

// Must follow each change of read_delay by the read engine, or the next record measures its
// lateness against a stale time.
void timing_note_due() { s_diag.timing_next_due = now() + static_cast<uint64_t>(std::max(0, s_cd.read_delay)); }

// ----- Netplay CD bisect lines -----

void hex_list(std::string& out, const uint8_t* bytes, int count) {
    // An empty list prints as a dash, so the field is never blank; three bytes print as 01,02,03.
    if (count <= 0) {
        out.assign(1, '-');
        return;
    }
    out.clear();
    for (int i = 0; i < std::min(count, kFifoBytes) && out.size() <= 48; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%s%02x", i ? "," : "", bytes[i]);
        out += b;
    }
}

void cd_bisect_cmd_log(const char* tag, uint8_t cmd, const uint8_t* params, int count) {
    // The hook decides whether lines are wanted; without it nothing is formatted and the disc is
    // not asked.
    if (!g_host.psx_netplay_cd_bisect_active()) return;
    std::string p, r;
    hex_list(p, params, count);
    hex_list(r, s_cd.response_fifo, s_cd.response_count);
    int tracks = 0, td_lba = -1;
    if (cmd == kCmdGetTN) tracks = has_disc() ? iso_track_count(s_cd.iso) : 0;
    if (cmd == kCmdGetTD && count > 0) {
        const uint8_t t = params[0];
        td_lba = (t == 0 || t == 0xAA) ? iso_sector_count(s_cd.iso) : iso_track_start_lba(s_cd.iso, bcd_decode(t));
    }
    std::fprintf(stderr,
                 "tessaly: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 tag, g_host.psx_netplay_sim_tick(), static_cast<unsigned long long>(now()),
                 interrupts_get_cycles_since_vblank(), cmd, count, p.c_str(), s_cd.stat_reg, s_cd.response_count,
                 r.c_str(), s_cd.irq_flag, s_cd.mode_reg, s_cd.reading, s_cd.pending.active,
                 s_cd.pending.active ? cycles_until(s_cd.pending.due) : 0, s_cd.pending.active ? s_cd.pending.cmd : 0,
                 s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect, s_cd.setloc_lba, s_cd.read_min, s_cd.read_sec,
                 s_cd.read_sect, tracks, td_lba, g_host.psx_netplay_is_resimulating());
}

// ----- Responses and interrupt presentation -----

void push_response(uint8_t b) {
    // A byte that finds the FIFO full is dropped.
    if (s_cd.response_count < kFifoBytes) s_cd.response_fifo[s_cd.response_count++] = b;
}

// Makes code the outstanding interrupt. The guest sees it in the flag register at once, while the
// interrupt controller hears of it only kCdIrqPresentDelayCycles later, through present. Clearing
// the latch is what lets a new interrupt be passed on after an earlier one. Any code still in
// irq_flag is overwritten, so callers that may find one outstanding test for it first.
void raise_int(uint8_t code) {
    s_cd.irq_flag = code;
    ++s_cd.irq_generation;
    s_cd.intc_request_latched = 0;
    s_cd.irq_present_due = now() + kCdIrqPresentDelayCycles;
    trace_cdrom('I', 0, code, 0);
    g_host.event_ring_record_aux(10, 19, code);
    if (code == kInt1) {
        // The caller sets timing_irq_seq before raising a data INT1. The flag keeps the first
        // stamp, so an INT1 that carries a CD-audio report does not move the time of the last data
        // sector.
        if (CdTimingRecord* r = timing_lookup(s_diag.timing_irq_seq)) {
            if (!(r->flags & kCdTimingRaised)) {
                r->flags |= kCdTimingRaised;
                r->int1_raised = now();
            }
        }
    }
}

// Adds to whatever the FIFO holds, so the response counters have to be reset before a new answer.
void respond(uint8_t code, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) push_response(b);
    raise_int(code);
}

// Hands the outstanding interrupt to the interrupt controller, once for each raise. It may be
// called at any time: with nothing raised, the interrupt masked, its time not come or the request
// already made, it changes no drive state.
void present(bool from_fire) {
    if (!s_cd.irq_flag) return;
    // The code is tested bit by bit against the mask: INT3 passes with enable 0x1F or 0x01 but not
    // with 0x04. A masked interrupt is not latched, so a later call presents it once the guest
    // enables it.
    if (!(s_cd.irq_flag & s_cd.irq_enable & 7)) {
        if (from_fire) trace_cdrom('f', 0, s_cd.irq_flag, 0);
        return;
    }
    if (s_cd.irq_present_due != 0 && now() < s_cd.irq_present_due) return;
    if (s_cd.intc_request_latched) return;
    psx_irq_raise(kIrqCdrom, s_cd.irq_flag);
    s_cd.intc_request_latched = 1;
    s_cd.intc_latched_generation = s_cd.irq_generation;
    g_host.event_ring_record(3, 2);
    trace_cdrom('F', 0, s_cd.irq_flag, 0);
    if (s_cd.irq_flag == kInt1) {
        if (CdTimingRecord* r = timing_lookup(s_diag.timing_irq_seq)) {
            if (!(r->flags & kCdTimingPresented)) {
                r->flags |= kCdTimingPresented;
                r->int1_presented = now();
            }
        }
    }
}
// The two entries differ only in the trace: an attempt right after raising records a masked
// interrupt, while the polling in cdrom_advance stays silent.
void fire_cdrom_irq() { present(true); }
void present_cdrom_irq() { present(false); }

// Replaces a second response that is still waiting, as there is room for one. The due time counts
// from the moment the command is carried out.
void schedule_second(uint8_t cmd, uint32_t delay) {
    s_cd.pending.cmd = cmd;
    s_cd.pending.active = 1;
    s_cd.pending.issued = 1;
    s_cd.pending.due = now() + delay;
}

// Delay scaled by the speed model.
uint32_t accelerated_delay(uint32_t base) {
    // With divisor 4 a delay of 30000 becomes 7500; with 100 it would be 300 and is raised to the
    // floor of 500.
    if (g_disc_speed_divisor != 0)
        return std::max<uint32_t>(kMinDelayCycles, base / static_cast<uint32_t>(g_disc_speed_divisor));
    // Instant mode ignores base: each delay is one frame's cycles shared among the allowed
    // sectors.
    return std::max<uint32_t>(kMinDelayCycles, kCdFrameCycles / static_cast<uint32_t>(std::max(1, g_instant_max_per_frame)));
}
// While XA audio plays, command delays keep their real length, so that they stay in step with the
// sound.
uint32_t speed_scaled(uint32_t base) { return s_cd.xa_stream_active ? base : accelerated_delay(base); }

uint32_t sector_period() {
    return (s_cd.mode_reg & kModeDoubleSpeed) ? kCdSectorPeriodDoubleCycles : kCdSectorPeriodCycles;
}

uint32_t warm_route_pace() {
    const int idx = s_cd.warm_active_index;
    // A fixed pace for an active route whose index does not name a registered one.
    if (idx < 0 || idx >= s_cd.warm_routes_count) return 17640;
    return std::max<uint32_t>(kMinDelayCycles, kCdFrameCycles / static_cast<uint32_t>(s_cd.warm_routes[idx].rate));
}

// Streams of sound and video are timed by the disc, so reads with these marks are never
// accelerated.
bool real_rate() { return s_cd.xa_stream_active || (s_cd.mode_reg & kModeRealRate); }

// ----- Read engine pieces -----

void reset_xa_stream() {
    s_cd.xa_stream_active = 0;
    // 0xFF stands for no stream; xa_stream_active decides, so a real stream with these values
    // would still be seen as new.
    s_cd.xa_stream_file = s_cd.xa_stream_channel = s_cd.xa_stream_coding = 0xFF;
    s_cd.xa_hist_l[0] = s_cd.xa_hist_l[1] = s_cd.xa_hist_r[0] = s_cd.xa_hist_r[1] = 0;
}

// Leaves stat_reg alone; the callers clear the play bit themselves. An INT4 that is still owed is
// dropped too.
void stop_cdda() {
    s_cd.cdda_playing = 0;
    s_cd.cdda_track = 0;
    s_cd.cdda_delay = 0;
    s_cd.cdda_data_end_pending = 0;
}

// Drops an owed INT1 along with the read, but keeps the ring, so a sector already delivered can
// still be taken. The status bits are the callers' to change.
void stop_reading() {
    s_cd.reading = 0;
    s_cd.read_delay = 0;
    s_cd.pending_dataready = 0;
    s_cd.pending_present_due = 0;
}

void clear_ring() {
    // Size 0 is enough to empty a slot; the old bytes stay but cannot be reached.
    for (CdSectorSlot& s : s_cd.ring) s.size = s.pos = 0;
    s_cd.ring_read = s_cd.ring_write = 0;
}

int32_t read_position_lba() { return msf_to_lba(s_cd.read_min, s_cd.read_sec, s_cd.read_sect); }
int32_t seek_position_lba() { return msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect); }

// Carries frames into seconds and seconds into minutes: 00:59:74 is followed by 01:00:00. The
// snapshot reader holds restored positions to the same ranges.
void advance_read_position() {
    if (++s_cd.read_sect >= 75) {
        s_cd.read_sect = 0;
        if (++s_cd.read_sec >= 60) {
            s_cd.read_sec = 0;
            ++s_cd.read_min;
        }
    }
}

void note_starved() {
    const CdSectorSlot& slot = current_slot();
    // Counts the times the guest asks for data, finds its slot drained and a newer sector is
    // already in the ring.
    if ((s_cd.request_reg & 0x80) && !slot_has_unread(slot) && s_cd.ring_read != s_cd.ring_write) ++s_cd.ring_starved;
}

void apply_volume(int16_t* frames, int count) {
    // The entries are left to left, left to right, right to left and right to right, with 0x80 as
    // full volume.
    const uint8_t* v = s_cd.cd_decode_vol;
    // Full volume straight through would change nothing, so the loop is skipped.
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; ++i) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // With v[0] = 0x40 and the others 0, a left sample of 10000 gives 10000 * 64 >> 7 = 5000.
        // Both products can add up past 16 bits, hence the clamp below.
        const int32_t nl = ((l * v[0]) >> 7) + ((r * v[2]) >> 7);
        const int32_t nr = ((l * v[1]) >> 7) + ((r * v[3]) >> 7);
        frames[2 * i] = static_cast<int16_t>(std::clamp(nl, -32768, 32767));
        frames[2 * i + 1] = static_cast<int16_t>(std::clamp(nr, -32768, 32767));
    }
}

// Reports runs of more than 63 silent frames to the audio trace.
void silence_watch(const int16_t* frames, int count, int32_t lba, uint32_t second_scan) {
    int run_start = -1;
    // Runs one step past the end, where silent is false, so that a run reaching the last frame is
    // reported too.
    for (int i = 0; i <= count; ++i) {
        const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent) {
            if (run_start < 0) run_start = i;
        } else if (run_start >= 0) {
            const int run = i - run_start;
            // The start is below 9408 and so fits the 14 bits above the length, which leaves bit
            // 28 free for second_scan.
            if (run > 63)
                audio_trace_event(9, lba,
                                  (static_cast<uint32_t>(run_start) << 14) | static_cast<uint32_t>(std::min(run, 0x3FFF)) |
                                      second_scan);
            run_start = -1;
        }
    }
}

// Prediction weights of the four ADPCM filters, in 64ths.
constexpr int kXaK0[4] = {0, 60, 115, 98};
constexpr int kXaK1[4] = {0, 0, -52, -55};

// Decodes one sound unit of 28 samples. The units of a group are interleaved: column picks one of
// four bytes in each row and high_nibble one of its halves. hist is both read and written, so
// units have to be decoded in playing order; stride 2 writes one side of an interleaved stereo
// buffer.
void xa_decode_unit(const uint8_t* group, int column, bool high_nibble, uint8_t param, int32_t* hist, int16_t* out,
                    int stride) {
    const int range = param & 0x0F;
    // A range above 12 has no meaningful shift and is decoded with none.
    const int shift = range <= 12 ? 12 - range : 0;
    const int f = (param >> 4) & 3;
    int32_t s1 = hist[0], s2 = hist[1];
    for (int i = 0; i < 28; ++i) {
        const uint8_t byte = group[16 + column + 4 * i];
        const int nibble = high_nibble ? (byte >> 4) : (byte & 0x0F);
        // Sign-extends the 4-bit value: nibble 9 becomes 0x90, that is -112, and then -7. With
        // range 2, filter 0 and no history the sample is -7 * 1024 = -7168.
        const int32_t n = static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4))) >> 4;
        // Multiplies rather than shifts, because n may be negative; the 32 rounds the division by
        // 64.
        int32_t s = (n * (1 << shift)) + ((s1 * kXaK0[f] + s2 * kXaK1[f] + 32) >> 6);
        // The clamped value goes into the history as well, so the prediction stays within 16 bits.
        s = std::clamp(s, -32768, 32767);
        s2 = s1;
        s1 = s;
        out[i * stride] = static_cast<int16_t>(s);
    }
    hist[0] = s1;
    hist[1] = s2;
}

// Offers a read sector to the XA decoder; 1 when it was taken as audio.
int maybe_deliver_xa_audio(const uint8_t* frame, int32_t lba, const SectorHeader& h) {
    // Only a Mode 2 sector marked as both audio (0x04) and real-time (0x40) counts. While the
    // drive is muted nothing is decoded, and without the filter bit read_sector_at then hands such
    // a sector to the guest as data.
    if (!(s_cd.mode_reg & kModeXa) || s_cd.cd_muted || h.mode != 2 || !(h.submode & 0x04) || !(h.submode & 0x40))
        return 0;
    const uint32_t ident = (static_cast<uint32_t>(h.file) << 16) | (static_cast<uint32_t>(h.channel) << 8) | h.coding;
    // Another stream interleaved on the disc. It is not played, and read_sector_at keeps it from
    // the guest as well, because the filter bit is set.
    if ((s_cd.mode_reg & kModeXaFilter) && (h.file != s_cd.filter_file || h.channel != s_cd.filter_channel)) {
        trace_cdrom('a', 0, ident, 0);
        return 0;
    }
    const int rate_field = (h.coding >> 2) & 3;
    const int bits_field = (h.coding >> 4) & 3;
    // Handles 4-bit samples at 37800 or 18900 Hz; sectors with other coding are not decoded.
    if (rate_field > 1 || bits_field != 0) {
        trace_cdrom('X', 0, ident, 0);
        return 0;
    }
    // A different file, channel or coding is a new stream: its first samples must not be predicted
    // from the old one's last.
    if (!(s_cd.xa_stream_active && s_cd.xa_stream_file == h.file && s_cd.xa_stream_channel == h.channel &&
          s_cd.xa_stream_coding == h.coding)) {
        s_cd.xa_hist_l[0] = s_cd.xa_hist_l[1] = s_cd.xa_hist_r[0] = s_cd.xa_hist_r[1] = 0;
        s_cd.xa_stream_file = h.file;
        s_cd.xa_stream_channel = h.channel;
        s_cd.xa_stream_coding = h.coding;
        s_cd.xa_stream_active = 1;
    }

    // Static because of their size, about 54 KB together; the function is therefore not reentrant.
    static int16_t decoded[kXaMaxInFrames * 2];
    static int16_t out[kXaMaxOutFrames * 2];
    const bool stereo = h.coding & 1;
    int in_frames = 0;
    for (int g = 0; g < 18; ++g) {
        // The sound groups follow 24 bytes of sync, header and subheader; each has 16 bytes of
        // parameters and 28 rows of 4 data bytes, 128 in all.
        const uint8_t* group = frame + 24 + g * 128;
        for (int c = 0; c < 4; ++c) {
            if (stereo) {
                int16_t* dst = decoded + 2 * in_frames;
                // Low halves carry the left side and high halves the right, each with its own
                // parameter byte and history.
                xa_decode_unit(group, c, false, group[4 + 2 * c], s_cd.xa_hist_l, dst, 2);
                xa_decode_unit(group, c, true, group[5 + 2 * c], s_cd.xa_hist_r, dst + 1, 2);
                in_frames += 28;
            } else {
                // In mono the two halves are consecutive stretches of the same signal, so both go
                // through the left history in turn and each sample is written to both sides.
                for (int half = 0; half < 2; ++half) {
                    int16_t mono[28];
                    xa_decode_unit(group, c, half == 1, group[4 + 2 * c + half], s_cd.xa_hist_l, mono, 1);
                    for (int i = 0; i < 28; ++i) decoded[2 * (in_frames + i)] = decoded[2 * (in_frames + i) + 1] = mono[i];
                    in_frames += 28;
                }
            }
        }
    }
    // Only the left history moved during a mono sector; the right one is kept equal to it.
    if (!stereo) {
        s_cd.xa_hist_r[0] = s_cd.xa_hist_l[0];
        s_cd.xa_hist_r[1] = s_cd.xa_hist_l[1];
    }
    silence_watch(decoded, in_frames, lba, 0);

    // Linear resampling to 44,100 Hz, restarted for every sector.
    const int source_rate = rate_field == 0 ? 37800 : 18900;
    int out_frames = 0;
    int phase = 0, j = 0;
    // phase counts in 1/44100 of a source frame. At 37800 Hz six source frames make seven output
    // frames, so 2016 become 2352; at 18900 Hz three make seven.
    while (out_frames < kXaMaxOutFrames && j < in_frames) {
        // The last source frame has no successor in this sector and is held instead.
        const int k = std::min(j + 1, in_frames - 1);
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t a = decoded[2 * j + ch], b = decoded[2 * k + ch];
            out[2 * out_frames + ch] = static_cast<int16_t>(a + (b - a) * phase / 44100);
        }
        ++out_frames;
        phase += source_rate;
        // One test is enough, as both source rates are below 44100 and a step never passes more
        // than one source frame.
        if (phase >= 44100) {
            phase -= 44100;
            ++j;
        }
    }
    // The volume comes after resampling and before the SPU; the second silence scan thus sees what
    // is really handed over.
    apply_volume(out, out_frames);
    silence_watch(out, out_frames, lba, 0x10000000u);
    spu_cd_audio_push(out, out_frames);
    trace_cdrom('A', 0,
                (static_cast<uint32_t>(h.file) << 24) | (static_cast<uint32_t>(h.channel) << 16) |
                    (static_cast<uint32_t>(h.coding) << 8) | ((static_cast<uint32_t>(out_frames) >> 5) & 0xFF),
                0);
    return 1;
}

// Groups delivered sectors into bursts, from which cdrom_load_in_progress and the burst list tell
// when the game is loading. Sectors withheld from the guest do not count.
void update_burst() {
    const uint32_t frame = psx_frame_number();
    const uint64_t tick = host_ms();
    CdReadBurst* newest = s_cd.burst_count ? &s_cd.bursts[(s_cd.burst_count - 1) % kBurstRing] : nullptr;
    // With the last sector in frame 100, one in frame 130 still joins the burst and one in frame
    // 131 starts another.
    if (!newest || newest->last_frame + kBurstGapFrames < frame) {
        newest = &s_cd.bursts[s_cd.burst_count % kBurstRing];
        *newest = CdReadBurst{};
        newest->first_frame = frame;
        newest->first_tick_ms = tick;
        ++s_cd.burst_count;
    }
    ++newest->sectors;
    newest->last_frame = frame;
    newest->last_tick_ms = tick;
    if (s_cd.warm_active) {
        const int idx = s_cd.warm_active_index;
        newest->rate = (idx >= 0 && idx < s_cd.warm_routes_count) ? s_cd.warm_routes[idx].rate : g_instant_max_per_frame;
        // 0 means that no divisor was used: a warm route paces by its rate.
        newest->divisor = 0;
    } else {
        newest->rate = g_instant_max_per_frame;
        newest->divisor = g_disc_speed_divisor;
    }
}

// Reads the sector at the read position; 1 when it was delivered into the ring.
int read_sector_at(int min, int sec, int sect, bool* delivered_during_dma = nullptr) {
    const int32_t lba = msf_to_lba(min, sec, sect);
    // Static scratch space for the raw sector; user holds the 2048 bytes taken from it, or from
    // the plain read when the raw one fails.
    static uint8_t frame[kRawBytes];
    uint8_t user[kUserBytes];
    SectorHeader h{};
    bool have_raw = false;
    if (has_disc() && iso_read_raw_sector(s_cd.iso, lba, frame, kRawBytes)) {
        have_raw = true;
        std::memcpy(user, frame + 24, kUserBytes);
        h.mode = frame[15];
        if (h.mode == 2) {
            h.file = frame[16];
            h.channel = frame[17];
            h.submode = frame[18];
            h.coding = frame[19];
        }
    } else if (!(has_disc() && iso_read_sector(s_cd.iso, lba, user))) {
        // A sector that cannot be read is delivered as zeros rather than as an error, so the
        // stream goes on.
        std::memset(user, 0, sizeof user);
    }

    const bool xa = have_raw && maybe_deliver_xa_audio(frame, lba, h);
    // With the filter bit on, real-time audio sectors are kept from the guest whether or not they
    // were played.
    const bool filtered = (s_cd.mode_reg & kModeXaFilter) && h.mode == 2 && (h.submode & 0x04) && (h.submode & 0x40);
    const bool withheld = xa || filtered;
    (void)delivered_during_dma;

    if (!withheld) {
        // The slot after the last written one, wrapping round. If the guest never drained it, its
        // data is lost and counted in ring_dropped.
        const int slot_index = (s_cd.ring_write + 1) % kRingSlots;
        CdSectorSlot& slot = s_cd.ring[slot_index];
        if (slot_has_unread(slot)) ++s_cd.ring_dropped;
        // Emptied first and given its size only after the copy, so the slot never claims bytes it
        // does not hold.
        slot.size = slot.pos = 0;
        int size;
        if (s_cd.mode_reg & kModeWholeSector) {
            if (have_raw) {
                // The guest asked for the whole sector: everything after the 12 sync bytes.
                std::memcpy(slot.data, frame + 12, kSlotBytes);
                size = kSlotBytes;
            } else {
                const int32_t abs = std::max(0, lba + 150);
                // Header in BCD, mode 2, then eight zero bytes where the subheader belongs. LBA 0
                // gives 150 sectors from the start, that is 00:02:00.
                const uint8_t head[12] = {bcd_encode(abs / 4500), bcd_encode((abs / 75) % 60), bcd_encode(abs % 75), 0x02};
                std::memcpy(slot.data, head, 12);
                std::memcpy(slot.data + 12, user, kUserBytes);
                size = kSynthSectorBytes;
            }
        } else {
            std::memcpy(slot.data, user, kUserBytes);
            size = kUserBytes;
        }
        slot.size = size;
        s_cd.ring_write = slot_index;
        std::memcpy(s_cd.last_sector_buffer, slot.data, static_cast<size_t>(size));
        s_cd.last_sector_size = size;
        update_burst();
        if (s_cd.warm_active) ++s_cd.warm_sectors;
    } else {
        // A withheld sector leaves the ring untouched; only its user data is kept, for the debug
        // view and the sector history.
        std::memset(s_cd.last_sector_buffer, 0, kSlotBytes);
        std::memcpy(s_cd.last_sector_buffer, user, kUserBytes);
        s_cd.last_sector_size = kUserBytes;
        trace_cdrom('s', 0,
                    (static_cast<uint32_t>(h.file) << 24) | (static_cast<uint32_t>(h.channel) << 16) |
                        (static_cast<uint32_t>(h.submode) << 8) | h.coding,
                    0);
    }
    // Noted for withheld sectors too, since GetlocL, Setloc and Pause go by the last sector read
    // and not by the last one delivered.
    s_cd.last_sector_lba = lba;
    s_cd.last_sector_frame = psx_frame_number();
    s_cd.last_sector_mode = s_cd.mode_reg;
    s_cd.last_sector_have_raw = have_raw;
    s_cd.last_sector_raw_mode = h.mode;
    s_cd.last_sector_xa_file = h.file;
    s_cd.last_sector_xa_channel = h.channel;
    s_cd.last_sector_xa_submode = h.submode;
    s_cd.last_sector_xa_coding = h.coding;
    history_sector(lba, static_cast<uint32_t>(s_cd.last_sector_size), have_raw, h, !withheld, xa, withheld,
                   s_cd.last_sector_buffer);
    trace_cdrom('S', 0, static_cast<uint32_t>(lba), 0);
    // The callers act on this: only a delivered sector moves ring_read and leads to an INT1.
    return withheld ? 0 : 1;
}

// Begins a new read at the seek position. Audio playback, the old ring and an owed INT1 all go
// first, so nothing of the earlier stream can reach the guest after this command.
void start_read_stream(uint8_t cmd) {
    // Drops the guest's data request: it has to set the bit again before the data port or DMA
    // yields bytes of the new stream.
    s_cd.request_reg &= 0x7F;
    stop_cdda();
    clear_ring();
    s_cd.pending_dataready = 0;
    s_cd.pending_present_due = 0;
    s_cd.stat_reg &= static_cast<uint8_t>(~kStatPlay);
    if (s_cd.mode_reg & kModeXa) {
        reset_xa_stream();
        spu_cd_audio_reset();
    }
    s_cd.read_cmd = cmd;
    // The position set by Setloc is now used up, so a repeated read command continues this stream
    // instead of starting again.
    s_cd.setloc_pending = 0;
    s_cd.read_min = s_cd.seek_min;
    s_cd.read_sec = s_cd.seek_sec;
    s_cd.read_sect = s_cd.seek_sect;
    // The first sector takes two sector periods, the later ones one each; warm routes and
    // acceleration shorten it.
    uint32_t d = 2 * sector_period();
    if (!real_rate()) d = s_cd.warm_active ? warm_route_pace() : accelerated_delay(d);
    s_cd.stat_reg |= kStatRead;
    // A full delay is armed here and read_engine_step counts it down; no sector is read inside the
    // command itself.
    s_cd.read_delay = static_cast<int32_t>(d);
    s_cd.reading = 1;
    ++s_diag.stream_starts;
    ++s_diag.probe_read_start_count;
    s_diag.probe_read_start_cycles += d;
    timing_note_due();
    g_host.event_ring_record_aux(9, 18, d);
    if (env_flag_once("PSX_RB_CD_BISECT", s_env_bisect)) {
        std::fprintf(stderr,
                     "tessaly: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), s_cd.read_delay,
                     s_cd.mode_reg, g_disc_speed_divisor, cmd, read_position_lba(), s_cd.seek_min, s_cd.seek_sec,
                     s_cd.seek_sect, s_cd.irq_flag, s_cd.irq_flag ? static_cast<int>(cycles_until(s_cd.irq_present_due)) : 0);
        std::fflush(stderr);
    }
}

bool read_continues_current_stream() {
    if (!s_cd.reading) return false;
    // A Setloc to exactly the sector that comes next changes nothing. Treating it as a new read
    // would empty the ring and pay the start delay again.
    return !s_cd.setloc_pending || s_cd.setloc_lba == read_position_lba();
}

// The guest has not taken the last sector yet.
bool guest_still_busy() {
    // Either an INT1 is already owed, or an interrupt stands unacknowledged with no DMA transfer
    // draining the sector. A running transfer shows that the guest is at work on the data.
    return s_cd.pending_dataready || (s_cd.irq_flag != 0 && !dma_cdrom_transfer_active());
}

// Moves the read stream on by n cycles and delivers at most one sector. The owed INT1 comes first,
// before the checks that may hold the read, because those checks wait for exactly that to be
// settled.
void read_engine_step(uint32_t n) {
    // 1. A deferred INT1 whose present time has come.
    if (s_cd.pending_present_due && now() >= s_cd.pending_present_due) s_cd.pending_present_due = 0;
    // Waits for both the acknowledge and the short gap after it, then answers with the status
    // saved when the sector arrived.
    if (s_cd.pending_dataready && !s_cd.pending_present_due && s_cd.irq_flag == 0) {
        s_cd.response_count = s_cd.response_read = 0;
        push_response(s_cd.pending_dataready_stat);
        // Has to be set before raise_int, which stamps the record that this number names.
        s_diag.timing_irq_seq = s_diag.timing_pending_seq;
        raise_int(kInt1);
        s_cd.ring_read = s_cd.pending_dataready_slot;
        s_cd.pending_dataready = 0;
        s_diag.timing_pending_seq = -1;
        fire_cdrom_irq();
        ++s_cd.dataready_fires;
    }
    // Tested only now, since an INT1 may still be owed when a step begins with no read running.
    if (!s_cd.reading) return;

    // 3. With a warm route the read waits for the guest as long as it takes.
    if (s_cd.warm_active && guest_still_busy()) {
        // read_delay is not counted down while waiting, so the full remainder still follows once
        // the guest is ready.
        ++s_cd.warm_consumer_waits;
        s_cd.warm_consumer_wait_cycles += n;
        return;
    }
    // 4. Accelerated reads wait for the guest for at most one real sector period.
    if (!s_cd.warm_active && !real_rate() && g_disc_speed_divisor != 1 && guest_still_busy() &&
        static_cast<uint32_t>(s_cd.accel_block_accum) < sector_period()) {
        // Adds up over the steps until a real sector period is reached; after that the read goes
        // on even if the guest is still busy, as the real drive would have by then.
        s_cd.accel_block_accum += static_cast<int32_t>(n);
        ++s_cd.accel_consumer_waits;
        s_cd.accel_consumer_wait_cycles += n;
        return;
    }
    // 5. Countdown.
    s_cd.read_delay -= static_cast<int32_t>(n);
    // Not due yet. When it is, read_delay holds zero or less, and the amount below zero is the
    // overshoot used further down.
    if (s_cd.read_delay > 0) return;

    // 6. The sector is due.
    CdTimingRecord* rec = timing_open(read_position_lba());
    const int64_t rec_seq = static_cast<int64_t>(rec->seq);
    // The last interrupt is unacknowledged but its data is being transferred: the new sector
    // becomes the current one without an INT1 of its own.
    if (s_cd.irq_flag != 0 && dma_cdrom_transfer_active()) {
        if (read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect)) {
            s_cd.ring_read = s_cd.ring_write;
            rec->flags |= kCdTimingDelivered | kCdTimingDuringDma;
        }
    } else if (s_cd.irq_flag != 0) {
        // The guest has not acknowledged the last interrupt, so the sector is read now and its
        // INT1 is owed.
        if (read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect)) {
            s_cd.ring_read = s_cd.ring_write;
            rec->flags |= kCdTimingDelivered | kCdTimingDeferred;
            // Only one INT1 can be owed. A second sector takes the place of the first, whose
            // interrupt is lost and counted.
            if (s_cd.pending_dataready) {
                ++s_cd.int1_lost;
                trace_cdrom('P', 0, static_cast<uint32_t>(s_cd.last_sector_lba), 0);
                if (CdTimingRecord* old = timing_lookup(s_diag.timing_pending_seq)) old->flags |= kCdTimingReplaced;
            }
            s_cd.pending_dataready = 1;
            // The status of this moment; the guest gets it even if a command changes stat_reg
            // before the INT1 is raised.
            s_cd.pending_dataready_stat = s_cd.stat_reg;
            s_cd.pending_dataready_slot = s_cd.ring_write;
            s_diag.timing_pending_seq = rec_seq;
            ++s_cd.int1_pended;
        }
    } else {
        const CdSectorSlot& cur = current_slot();
        if (slot_has_unread(cur)) trace_cdrom('O', 0, static_cast<uint32_t>(cur.pos), 0);
        if (read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect)) {
            rec->flags |= kCdTimingDelivered;
            // The response FIFO is reset only for a delivered sector, so a withheld audio sector
            // leaves unread response bytes in place.
            s_cd.response_count = s_cd.response_read = 0;
            push_response(s_cd.stat_reg);
            s_diag.timing_irq_seq = rec_seq;
            raise_int(kInt1);
            s_cd.ring_read = s_cd.ring_write;
            fire_cdrom_irq();
            ++s_cd.dataready_fires;
        }
    }
    // Withheld sectors move the position as well; otherwise the same audio sector would be read
    // for ever.
    advance_read_position();

    // 7. Next delay; the overshoot of this step is kept.
    s_cd.accel_block_accum = 0;
    uint32_t d;
    if (real_rate()) d = sector_period();
    else if (s_cd.warm_active) d = warm_route_pace();
    else d = accelerated_delay(sector_period());
    // With 400 cycles left, a step of 1000 leaves -600, and a period of 5000 then gives 4400: late
    // steps do not slow the stream down.
    s_cd.read_delay += static_cast<int32_t>(d);
    // An overshoot of a whole period or more is dropped, so the read does not rush to catch up.
    if (s_cd.read_delay <= 0) s_cd.read_delay = static_cast<int32_t>(d);
    timing_note_due();
}

// ----- CD-DA -----

void raise_int4_if_possible() {
    // Tried again on each step, because the guest may still have an interrupt to acknowledge when
    // the track ends.
    if (s_cd.cdda_data_end_pending && s_cd.irq_flag == 0) {
        s_cd.response_count = s_cd.response_read = 0;
        push_response(s_cd.stat_reg);
        raise_int(kInt4);
        fire_cdrom_irq();
        s_cd.cdda_data_end_pending = 0;
    }
}

// Plays the sectors due within n cycles, up to kCddaMaxSectorsPerStep. The order for each is
// decode, report, mute, volume, SPU, then the check for the end of the track.
void process_cdda_stream(uint32_t n) {
    if (s_cd.cdda_playing) {
        s_cd.cdda_delay -= static_cast<int32_t>(n);
        int played = 0;
        while (s_cd.cdda_delay <= 0 && played < kCddaMaxSectorsPerStep && s_cd.cdda_playing) {
            static uint8_t raw[kRawBytes];
            static int16_t frames[kCddaFramesPerSector * 2];
            // A sector that cannot be read plays as silence and keeps the timing intact.
            if (!iso_read_raw_sector(s_cd.iso, s_cd.cdda_lba, raw, kRawBytes)) std::memset(raw, 0, sizeof raw);
            int32_t peak = 0;
            for (int i = 0; i < kCddaFramesPerSector * 2; ++i) {
                // The disc stores 16-bit little-endian samples, left before right.
                frames[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
                // Even indexes are the left side, so the peak is that of the left channel.
                if (!(i & 1)) peak = std::max(peak, std::abs(static_cast<int32_t>(frames[i])));
            }
            // The absolute value of -32768 is 32768, one more than the 15 bits of the report can
            // hold.
            peak = std::min(peak, 0x7FFF);
            if (s_cd.mode_reg & kModeReport) {
                const int32_t a = std::max(0, s_cd.cdda_lba + 150);
                const int f = a % 75;
                // One report in ten sectors, and none while an interrupt is unacknowledged: that
                // report is skipped, not owed.
                if (f % 10 == 0 && s_cd.irq_flag == 0) {
                    const int32_t start = iso_track_start_lba(s_cd.iso, s_cd.cdda_track);
                    uint8_t m, s, sec;
                    // The reports alternate. At frame 30 the quotient 3 is odd and gives the time
                    // within the track, with 0x80 added to the seconds as its mark; at frame 40
                    // the quotient 4 gives the disc time.
                    if ((f / 10) & 1) {
                        const int32_t r = std::abs(s_cd.cdda_lba - start);
                        m = bcd_encode(r / 4500);
                        s = static_cast<uint8_t>(bcd_encode((r % 4500) / 75) | 0x80);
                        sec = bcd_encode(r % 75);
                    } else {
                        m = bcd_encode(a / 4500);
                        s = bcd_encode((a % 4500) / 75);
                        sec = bcd_encode(f);
                    }
                    s_cd.response_read = 0;
                    s_cd.response_count = 0;
                    const uint8_t bytes[8] = {s_cd.stat_reg, bcd_encode(s_cd.cdda_track),
                                              static_cast<uint8_t>(s_cd.cdda_lba >= start ? 1 : 0), m, s, sec,
                                              static_cast<uint8_t>(peak & 0xFF), static_cast<uint8_t>(peak >> 8)};
                    for (uint8_t b : bytes) push_response(b);
                    raise_int(kInt1);
                    fire_cdrom_irq();
                }
            }
            // Muting comes after the peak was taken, and the silent sector is still pushed, so the
            // SPU receives an unbroken stream.
            if (s_cd.cd_muted) std::memset(frames, 0, sizeof frames);
            apply_volume(frames, kCddaFramesPerSector);
            spu_cd_audio_push(frames, kCddaFramesPerSector);
            ++s_cd.cdda_sectors_played;
            trace_cdrom('a', 0, static_cast<uint32_t>(s_cd.cdda_lba), static_cast<uint8_t>(s_cd.cdda_track));
            // Audio is timed at single speed, whatever the double-speed bit or the speed settings
            // say. Adding keeps the overshoot.
            s_cd.cdda_delay += static_cast<int32_t>(kCdSectorPeriodCycles);
            ++s_cd.cdda_lba;
            ++played;

            const int tracks = iso_track_count(s_cd.iso);
            // A track ends where the pregap of the next one begins, the last track at the end of
            // the disc.
            const int32_t end = (s_cd.cdda_track >= 1 && s_cd.cdda_track <= tracks - 1)
                                    ? iso_track_pregap_lba(s_cd.iso, s_cd.cdda_track + 1)
                                    : iso_sector_count(s_cd.iso);
            // An end of 0 counts as reached, so that playback cannot run on without a limit.
            if (end != 0 && s_cd.cdda_lba < end) continue;
            const int next = s_cd.cdda_track + 1;
            // Playback stops with auto-pause on, after the last track and before a data track;
            // otherwise it runs on into the next track without a gap.
            if ((s_cd.mode_reg & kModeAutoPause) || next > tracks || !iso_track_is_audio(s_cd.iso, next)) {
                s_cd.cdda_playing = 0;
                s_cd.cdda_track = 0;
                s_cd.cdda_delay = 0;
                s_cd.stat_reg &= 0x7F;
                s_cd.cdda_data_end_pending = 1;
                raise_int4_if_possible();
            } else {
                s_cd.cdda_track = next;
            }
        }
        // Still behind after the cap: the backlog is dropped and the next sector is due one period
        // from now.
        if (s_cd.cdda_playing && s_cd.cdda_delay <= 0) s_cd.cdda_delay = static_cast<int32_t>(kCdSectorPeriodCycles);
    }
    raise_int4_if_possible();
}

// Starts audio at lba. A data read cannot go on beside it, so that is stopped first, and the SPU's
// queued CD audio is thrown away.
void start_cdda(int track, int32_t lba) {
    stop_reading();
    spu_cd_audio_reset();
    s_cd.cdda_playing = 1;
    s_cd.cdda_track = track;
    s_cd.cdda_lba = lba;
    s_cd.cdda_delay = static_cast<int32_t>(kCdSectorPeriodCycles);
    s_cd.cdda_data_end_pending = 0;
    // Clears the read, seek and play bits and then sets motor and play.
    s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x1D) | 0x82);
}

// ----- Warm routes -----

void warm_clear_match() {
    // Forgets only how far a match has got; the routes, their switches and the counters stay.
    s_cd.warm_armed = 0;
    s_cd.warm_armed_lba = -1;
    s_cd.warm_active = 0;
    s_cd.warm_active_index = -1;
    s_cd.warm_next = 0;
    s_cd.warm_last_lba = -1;
}

// Called with the target of each Setloc. Take a route armed by 100 with the entries 200 and 300: a
// seek to 100 arms it, 200 makes it active, 300 moves it on, and another 300 is accepted as a
// repeat. A seek to 400 then breaks the match and the usual pace returns.
void warm_route_match(int32_t target) {
    if (!s_cd.warm_configured || !s_cd.warm_enabled) return;
    for (int r = 0; r < s_cd.warm_routes_count; ++r) {
        // Looked at first, so an arming seek starts over even in the middle of an active route.
        if (s_cd.warm_routes[r].arm_lba == target) {
            s_cd.warm_armed = 1;
            s_cd.warm_armed_lba = target;
            s_cd.warm_active = 0;
            s_cd.warm_active_index = -1;
            s_cd.warm_next = 0;
            s_cd.warm_last_lba = target;
            return;
        }
    }
    if (s_cd.warm_active) {
        const int idx = s_cd.warm_active_index;
        bool broken;
        if (idx < 0 || idx >= s_cd.warm_routes_count) {
            // Without a valid route there is no next entry to compare, so only a repeat of the
            // last target keeps the match.
            broken = target != s_cd.warm_last_lba;
        } else if (target == s_cd.warm_last_lba) {
            broken = false;
        } else if (s_cd.warm_next < s_cd.warm_routes[idx].count && target == s_cd.warm_routes[idx].lbas[s_cd.warm_next]) {
            // The position moves only when the expected entry is hit; a repeated seek leaves it
            // where it is.
            s_cd.warm_last_lba = target;
            ++s_cd.warm_next;
            broken = false;
        } else {
            broken = true;
        }
        if (broken) {
            ++s_cd.warm_mismatches;
            warm_clear_match();
        }
        return;
    }
    if (s_cd.warm_armed) {
        for (int r = 0; r < s_cd.warm_routes_count; ++r) {
            const CdWarmRoute& route = s_cd.warm_routes[r];
            // Several routes may share an arming sector; the first one whose opening entry fits is
            // taken.
            if (route.arm_lba == s_cd.warm_armed_lba && route.lbas[0] == target) {
                s_cd.warm_active_index = r;
                ++s_cd.warm_matches;
                s_cd.warm_armed = 0;
                s_cd.warm_armed_lba = -1;
                s_cd.warm_active = 1;
                // Entry 0 has just been matched, so entry 1 is expected next.
                s_cd.warm_next = 1;
                s_cd.warm_last_lba = target;
                return;
            }
        }
        // The seek after the arming one led nowhere, so a later hit on a first entry needs a new
        // arming seek.
        ++s_cd.warm_mismatches;
        s_cd.warm_armed = 0;
        s_cd.warm_armed_lba = -1;
    }
}

// ----- Commands -----

uint32_t pause_delay() {
    int32_t lba;
    // Depends on the state before the stop, so Pause has to call this before stop_reading and
    // before it clears the status bits.
    if (s_cd.reading) lba = read_position_lba();
    else if (s_cd.stat_reg & (kStatRead | kStatPlay)) lba = s_cd.last_sector_lba;
    else return 5000;
    // Farther out on the disc the pause takes longer: at LBA 4500 it is 1124584 + 42596 = 1167180
    // cycles at double speed, and twice that at single speed.
    uint64_t p = 1124584 + static_cast<uint64_t>(std::max(0, lba)) * 42596 / 4500;
    if (!(s_cd.mode_reg & kModeDoubleSpeed)) p *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(p, 0x7FFFFFFF));
}

void cmd_play() {
    const uint8_t stat = s_cd.stat_reg;
    if (!has_disc()) {
        respond(kInt5, {static_cast<uint8_t>(stat | kStatError)});
        return;
    }
    // The parameter is read straight from the FIFO, which is why exec_command empties it only
    // after the command has run.
    const int track_param = s_cd.param_count > 0 ? bcd_decode(s_cd.param_fifo[0]) : 0;
    if (track_param != 0) {
        if (track_param > iso_track_count(s_cd.iso) || !iso_track_is_audio(s_cd.iso, track_param)) {
            respond(kInt5, {static_cast<uint8_t>(stat | kStatError), 0x10});
            return;
        }
        start_cdda(track_param, iso_track_start_lba(s_cd.iso, track_param));
    } else {
        // No track given: play from the last Setloc, or from the seek position if none ever came.
        int32_t pos = s_cd.setloc_lba >= 0 ? s_cd.setloc_lba : seek_position_lba();
        pos = std::max(0, pos);
        int track = 1;
        const int tracks = iso_track_count(s_cd.iso);
        // Keeps the last track whose pregap starts at or before pos, so a position inside a pregap
        // belongs to the track that follows it.
        for (int t = 1; t <= tracks; ++t)
            if (iso_track_pregap_lba(s_cd.iso, t) <= pos) track = t;
        if (iso_track_is_audio(s_cd.iso, track)) {
            start_cdda(track, pos);
        } else {
            stop_reading();
            s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x1D) | 0x82);
        }
    }
    respond(kInt3, {s_cd.stat_reg});
}

void cmd_getloc_l() {
    int32_t abs;
    // The header of the last sector read, in disc time. Before the first sector the read position
    // is used, which already includes the 150-sector offset.
    if (s_cd.last_sector_lba >= 0) abs = s_cd.last_sector_lba + 150;
    else abs = (s_cd.read_min * 60 + s_cd.read_sec) * 75 + s_cd.read_sect;
    abs = std::max(0, abs);
    respond(kInt3, {bcd_encode(abs / 4500), bcd_encode((abs / 75) % 60), bcd_encode(abs % 75),
                    static_cast<uint8_t>(s_cd.last_sector_raw_mode ? s_cd.last_sector_raw_mode : 2), s_cd.last_sector_xa_file,
                    s_cd.last_sector_xa_channel, s_cd.last_sector_xa_submode, s_cd.last_sector_xa_coding});
}

void cmd_getloc_p() {
    // While audio plays, the position is reported within the current track; otherwise the whole
    // disc is treated as track 1 starting at LBA 0.
    int track;
    int32_t pos, track_start;
    if (s_cd.cdda_playing) {
        pos = s_cd.cdda_lba;
        track = s_cd.cdda_track;
        track_start = iso_track_start_lba(s_cd.iso, track);
    } else {
        track = 1;
        track_start = 0;
        if (s_cd.reading) pos = read_position_lba();
        else if (s_cd.last_sector_lba >= 0) pos = s_cd.last_sector_lba;
        else pos = seek_position_lba();
    }
    // In a pregap pos can lie before the start of the track; the relative time is then held at 0.
    const int32_t rel = std::max(0, pos - track_start);
    const int32_t abs = std::max(0, pos + 150);
    respond(kInt3, {bcd_encode(track), 0x01, bcd_encode(rel / 4500), bcd_encode((rel / 75) % 60), bcd_encode(rel % 75),
                    bcd_encode(abs / 4500), bcd_encode((abs / 75) % 60), bcd_encode(abs % 75)});
}

// Carries out one command and gives its first response. The caller must have made sure that no
// interrupt is outstanding, since respond overwrites irq_flag. Commands with a second part leave
// it to schedule_second, and process_pending delivers it.
void exec_command(uint8_t cmd) {
    trace_cdrom('C', 0, cmd, 0);
    g_host.event_ring_record_aux(9, 17, cmd);
    if (s_cd.pending.active) {
        // A new command cancels the second response of the one before: after GetID followed at
        // once by Getstat, the INT2 of GetID never comes.
        s_cd.pending.active = 0;
        trace_cdrom('X', 0, s_cd.pending.cmd, 0);
    }
    uint8_t params[kFifoBytes];
    const int count = std::clamp(s_cd.param_count, 0, kFifoBytes);
    std::memcpy(params, s_cd.param_fifo, static_cast<size_t>(count));
    // Unread bytes of the previous answer are thrown away, or the new ones would be appended to
    // them.
    s_cd.response_count = s_cd.response_read = 0;

    const uint8_t stat = s_cd.stat_reg;
    // The error bit goes into the answer alone; stat_reg is not changed by a refused command.
    const uint8_t err = static_cast<uint8_t>(stat | kStatError);
    switch (cmd) {
        case kCmdGetstat:
            s_cd.stat_reg |= stat_no_disc_default();
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdSetloc:
            if (count >= 3) {
                // Taken before the seek position is overwritten, as that is the fallback when no
                // sector has been read yet.
                const int32_t reference = s_cd.last_sector_lba >= 0 ? s_cd.last_sector_lba : seek_position_lba();
                s_cd.seek_min = bcd_decode(params[0]);
                s_cd.seek_sec = bcd_decode(params[1]);
                s_cd.seek_sect = bcd_decode(params[2]);
                s_cd.setloc_lba = seek_position_lba();
                s_cd.setloc_pending = 1;
                // More than 16 sectors away counts as a far seek. The distance matters only to the
                // delay of a SeekL or SeekP that follows.
                s_cd.setloc_seek_far = std::abs(s_cd.setloc_lba - reference) > 16 ? 1 : 0;
                // Setloc is the one place where warm routes see a seek, so they follow the targets
                // even if no read comes after.
                warm_route_match(s_cd.setloc_lba);
            }
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdPlay: cmd_play(); break;
        case kCmdReadN:
        case kCmdReadS:
            if (!has_disc()) {
                respond(kInt5, {err});
            } else if (read_continues_current_stream()) {
                s_cd.setloc_pending = 0;
                respond(kInt3, {s_cd.stat_reg});
            } else {
                start_read_stream(cmd);
                respond(kInt3, {s_cd.stat_reg});
            }
            break;
        case kCmdMotorOn:
            // Refused when the motor already runs; only a stopped drive gets the second response.
            if (stat & kStatMotor) {
                respond(kInt5, {err, 0x20});
            } else {
                respond(kInt3, {s_cd.stat_reg});
                const uint32_t d = speed_scaled(30000);
                ++s_diag.probe_motor_count;
                s_diag.probe_motor_cycles += d;
                schedule_second(cmd, d);
            }
            break;
        case kCmdStop: {
            s_cd.stat_reg &= 0x7F;
            stop_reading();
            stop_cdda();
            reset_xa_stream();
            spu_cd_audio_reset();
            // Play, seek and read bits go now, while the motor bit drops only with the second
            // response.
            s_cd.stat_reg &= 0x1F;
            respond(kInt3, {s_cd.stat_reg});
            const uint32_t d = speed_scaled(30000);
            ++s_diag.probe_stop_count;
            s_diag.probe_stop_cycles += d;
            schedule_second(cmd, d);
            break;
        }
        case kCmdPause: {
            // Has to come first: the delay depends on the position and status that the next lines
            // clear.
            const uint32_t p = pause_delay();
            stop_reading();
            stop_cdda();
            s_cd.stat_reg &= 0x7F;
            reset_xa_stream();
            spu_cd_audio_reset();
            s_cd.stat_reg &= 0x5F;
            respond(kInt3, {s_cd.stat_reg});
            ++s_diag.probe_pause_count;
            s_diag.probe_pause_cycles += p;
            schedule_second(cmd, p);
            break;
        }
        case kCmdInit:
            s_cd.stat_reg &= 0x7F;
            stop_reading();
            stop_cdda();
            spu_cd_audio_reset();
            reset_xa_stream();
            s_cd.stat_reg = stat_no_disc_default();
            respond(kInt3, {s_cd.stat_reg});
            // Init, like GetID and ReadTOC, keeps its full delay whatever the speed settings are.
            schedule_second(cmd, 131072);
            break;
        case kCmdMute:
            s_cd.cd_muted = 1;
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdDemute:
            s_cd.cd_muted = 0;
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdSetfilter:
            if (count >= 2) {
                s_cd.filter_file = params[0];
                s_cd.filter_channel = params[1];
                // The decoder starts afresh, since the new filter may select another stream.
                reset_xa_stream();
            }
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdSetmode:
            if (count >= 1) {
                s_cd.mode_reg = params[0];
                // Switching XA off silences the stream at once: its history and the audio already
                // queued in the SPU are dropped.
                if (!(params[0] & kModeXa)) {
                    reset_xa_stream();
                    spu_cd_audio_reset();
                }
            }
            respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdGetparam:
            respond(kInt3, {s_cd.stat_reg, s_cd.mode_reg, 0x00, s_cd.filter_file, s_cd.filter_channel});
            break;
        case kCmdGetlocL: cmd_getloc_l(); break;
        case kCmdGetlocP: cmd_getloc_p(); break;
        case kCmdGetTN: {
            // The answer is at least track 1, without a disc as well.
            const int last = has_disc() ? std::max(1, iso_track_count(s_cd.iso)) : 1;
            respond(kInt3, {s_cd.stat_reg, 0x01, bcd_encode(last)});
            break;
        }
        case kCmdGetTD: {
            if (!has_disc()) {
                respond(kInt5, {err, 0x80});
                break;
            }
            int32_t lba;
            // No parameter, track 0 and track 0xAA all ask for the end of the disc.
            if (count == 0 || params[0] == 0x00 || params[0] == 0xAA) lba = iso_sector_count(s_cd.iso);
            else lba = iso_track_start_lba(s_cd.iso, bcd_decode(params[0]));
            // Minutes and seconds of disc time only; the frames are left out of this answer.
            const int32_t abs = std::max(0, lba + 150);
            respond(kInt3, {s_cd.stat_reg, bcd_encode(abs / 4500), bcd_encode((abs / 75) % 60)});
            break;
        }
        case kCmdSeekL:
        case kCmdSeekP: {
            if (!has_disc()) {
                respond(kInt5, {static_cast<uint8_t>(stat | 0x05)});
                break;
            }
            reset_xa_stream();
            spu_cd_audio_reset();
            stop_cdda();
            s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x7F) | kStatSeek);
            respond(kInt3, {s_cd.stat_reg});
            // The XA stream was reset above, so the delay is scaled here even if audio was playing
            // when the seek came.
            const uint32_t d = speed_scaled(s_cd.setloc_seek_far ? 1806336 : 2048);
            ++s_diag.probe_seek_count;
            s_diag.probe_seek_cycles += d;
            schedule_second(cmd, d);
            break;
        }
        case kCmdTest:
            if (count >= 1 && params[0] == 0x20) respond(kInt3, {0x94, 0x09, 0x19, 0xC0});
            else respond(kInt3, {s_cd.stat_reg});
            break;
        case kCmdGetID:
            respond(kInt3, {s_cd.stat_reg});
            schedule_second(cmd, 33868);
            break;
        case kCmdReadTOC:
            respond(kInt3, {s_cd.stat_reg});
            schedule_second(cmd, 30000000);
            break;
        default: respond(kInt5, {err}); break;
    }

    s_cd.param_count = 0;
    // Presents the response if its delay is already over; otherwise a later cdrom_advance does.
    fire_cdrom_irq();
    // Uses the copy made at the top, because the parameter FIFO has just been emptied.
    history_command('C', cmd, params, count);
    cd_bisect_cmd_log("ISSUE", cmd, params, count);
}

// Delivers the second response of a command. Callers check that it is due and that no interrupt is
// outstanding. The entry is closed first, so the response cannot come twice.
void process_pending() {
    const uint8_t cmd = s_cd.pending.cmd;
    s_cd.pending.active = 0;
    s_cd.pending.due = 0;
    s_cd.response_count = s_cd.response_read = 0;
    switch (cmd) {
        case kCmdMotorOn:
            s_cd.stat_reg |= kStatMotor;
            respond(kInt2, {s_cd.stat_reg});
            break;
        case kCmdStop:
            // Now the motor bit goes too, the one that Stop had left on in its first answer.
            s_cd.stat_reg &= 0x1D;
            respond(kInt2, {s_cd.stat_reg});
            break;
        case kCmdPause:
            s_cd.stat_reg &= 0xDF;
            respond(kInt2, {s_cd.stat_reg});
            break;
        case kCmdInit:
        case kCmdReadTOC: respond(kInt2, {s_cd.stat_reg}); break;
        case kCmdSeekL:
        case kCmdSeekP:
            s_cd.setloc_seek_far = 0;
            s_cd.setloc_pending = 0;
            s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & ~kStatSeek) | kStatRead);
            respond(kInt2, {s_cd.stat_reg});
            break;
        case kCmdGetID:
            if (has_disc()) respond(kInt2, {s_cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'});
            else respond(kInt5, {static_cast<uint8_t>(s_cd.stat_reg | 0x08), 0x80});
            break;
        case kCmdReadN:
        case kCmdReadS:
            if (s_cd.reading && read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect)) {
                s_cd.ring_read = s_cd.ring_write;
                respond(kInt1, {s_cd.stat_reg});
                ++s_cd.dataready_fires;
            }
            break;
        default: break;
    }
    fire_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

// Puts the saved parameters back into the FIFO, where exec_command looks for them, and frees the
// queue before the command runs. The caller has checked that no interrupt is outstanding.
void run_queued() {
    CdQueuedCommand q = s_cd.queued_cmd;
    std::memcpy(s_cd.param_fifo, q.params, sizeof q.params);
    s_cd.param_count = std::clamp(q.count, 0, kFifoBytes);
    s_cd.queued_cmd = CdQueuedCommand{};
    exec_command(q.cmd);
}

// The guest's write to the flag register. Each 1 bit clears that bit of the flag: INT3 is gone
// after writing 0x07, while writing 0x01 would leave 2 outstanding. Whatever was waiting for the
// acknowledge then goes on, an overdue second response before a queued command.
void acknowledge(uint8_t v) {
    const bool had = s_cd.irq_flag & 0x1F;
    s_cd.irq_flag &= static_cast<uint8_t>(~(v & 0x1F));
    // With the flag empty the next interrupt may make a new request.
    if (had && !(s_cd.irq_flag & 0x1F)) s_cd.intc_request_latched = 0;
    if (v & 0x40) s_cd.param_count = 0;
    // Starts the gap before an owed INT1. Another write does not restart it, as the time is then
    // already set.
    if (s_cd.pending_dataready && !s_cd.pending_present_due) s_cd.pending_present_due = now() + kDeferredPresentCycles;
    if (s_cd.pending.active && now() >= s_cd.pending.due && s_cd.irq_flag == 0) process_pending();
    // If process_pending has just raised an interrupt, the queued command waits for the next
    // acknowledge.
    if (s_cd.queued_cmd.valid && s_cd.irq_flag == 0) run_queued();
}

// Pulls waits longer than kBoostDelayCap in to that length and leaves shorter ones alone: a
// ReadTOC answer 30000000 cycles away becomes due in 4096.
void clamp_deadlines_for_boost(bool probe) {
    const uint64_t t = now();
    if (s_cd.pending.active && s_cd.pending.due > t + kBoostDelayCap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", s_cd.pending.cmd,
                         static_cast<int>(std::min<uint64_t>(s_cd.pending.due - t, 0x7FFFFFFF)), kBoostDelayCap);
        s_cd.pending.due = t + kBoostDelayCap;
    }
    // An XA stream is left at its own pace, or its sound would arrive too early.
    if (s_cd.reading && !s_cd.xa_stream_active && s_cd.read_delay > static_cast<int32_t>(kBoostDelayCap)) {
        if (probe) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", s_cd.read_delay, kBoostDelayCap);
        s_cd.read_delay = static_cast<int32_t>(kBoostDelayCap);
        // Keeps the timing records in step, so the shortened sector does not count as early.
        s_diag.timing_next_due = t + kBoostDelayCap;
    }
    if (s_cd.irq_flag && s_cd.irq_present_due > t + kBoostDelayCap) s_cd.irq_present_due = t + kBoostDelayCap;
}

// ----- Snapshot -----

// One field list drives the writer, the reader and the sizing pass. The integers are stored
// little-endian, which is also the host's order.
struct SnapFields {
    // The integers are read and written in place through this reference; what needs converting
    // goes through the members below and is moved over by live_fields or cdrom_snapshot_read.
    CdState& st;
    uint8_t slot_data[kSlotBytes];
    int32_t slot_pos, slot_unread, slot_size;
    uint8_t extension[16];
    // Deadlines are stored as distances from now, since the absolute cycle count may differ when
    // the snapshot is loaded.
    uint32_t present_delay, pending_delay, frame_zero;

    template <class Io>
    void walk(Io& io) {
        // The order and widths of these calls are the layout of the section; moving, adding or
        // resizing one makes existing snapshots unreadable.
        io.field("index_reg", st.index_reg);
        io.field("stat_reg", st.stat_reg);
        io.field("request_reg", st.request_reg);
        io.field("irq_enable", st.irq_enable);
        io.field("irq_flag", st.irq_flag);
        io.field("intc_request_latched", st.intc_request_latched);
        io.field("irq_generation", st.irq_generation);
        io.field("intc_latched_generation", st.intc_latched_generation);
        io.field("present_delay", present_delay);
        io.field("param_fifo", st.param_fifo);
        io.field("param_count", st.param_count);
        io.field("response_fifo", st.response_fifo);
        io.field("response_read", st.response_read);
        io.field("response_count", st.response_count);
        io.bytes(slot_data, sizeof slot_data);
        io.field("slot_pos", slot_pos);
        io.field("slot_unread", slot_unread);
        io.field("slot_size", slot_size);
        io.bytes(st.last_sector_buffer, sizeof st.last_sector_buffer);
        io.field("last_sector_lba", st.last_sector_lba);
        io.field("last_sector_size", st.last_sector_size);
        io.field("extension", extension);
        io.field("frame_zero", frame_zero);
        io.field("last_sector_mode", st.last_sector_mode);
        io.field("last_sector_have_raw", st.last_sector_have_raw);
        io.field("last_sector_raw_mode", st.last_sector_raw_mode);
        io.field("last_sector_xa_file", st.last_sector_xa_file);
        io.field("last_sector_xa_channel", st.last_sector_xa_channel);
        io.field("last_sector_xa_submode", st.last_sector_xa_submode);
        io.field("last_sector_xa_coding", st.last_sector_xa_coding);
        io.field("seek_min", st.seek_min);
        io.field("seek_sec", st.seek_sec);
        io.field("seek_sect", st.seek_sect);
        io.field("setloc_lba", st.setloc_lba);
        io.field("setloc_seek_far", st.setloc_seek_far);
        io.field("reading", st.reading);
        io.field("read_min", st.read_min);
        io.field("read_sec", st.read_sec);
        io.field("read_sect", st.read_sect);
        io.field("mode_reg", st.mode_reg);
        io.field("read_cmd", st.read_cmd);
        io.field("read_delay", st.read_delay);
        io.field("filter_file", st.filter_file);
        io.field("filter_channel", st.filter_channel);
        io.field("cd_muted", st.cd_muted);
        io.field("cdda_playing", st.cdda_playing);
        io.field("cdda_track", st.cdda_track);
        io.field("cdda_lba", st.cdda_lba);
        io.field("cdda_delay", st.cdda_delay);
        io.field("cdda_data_end_pending", st.cdda_data_end_pending);
        io.field("cdda_sectors_played", st.cdda_sectors_played);
        io.field("xa_hist_l_0", st.xa_hist_l[0]);
        io.field("xa_hist_l_1", st.xa_hist_l[1]);
        io.field("xa_hist_r_0", st.xa_hist_r[0]);
        io.field("xa_hist_r_1", st.xa_hist_r[1]);
        io.field("xa_stream_file", st.xa_stream_file);
        io.field("xa_stream_channel", st.xa_stream_channel);
        io.field("xa_stream_coding", st.xa_stream_coding);
        io.field("xa_stream_active", st.xa_stream_active);
        io.field("divisor", divisor);
        io.field("game_divisor", game_divisor);
        io.field("instant_rate", instant_rate);
        io.field("pending_cmd", st.pending.cmd);
        io.field("pending_active", st.pending.active);
        io.field("pending_delay", pending_delay);
        io.field("pending_issued", st.pending.issued);
        io.field("queued_cmd_cmd", st.queued_cmd.cmd);
        io.field("queued_cmd_params", st.queued_cmd.params);
        io.field("queued_cmd_count", st.queued_cmd.count);
        io.field("queued_cmd_valid", st.queued_cmd.valid);
        io.field("pending_dataready", st.pending_dataready);
        io.field("pending_dataready_stat", st.pending_dataready_stat);
        // The older form ends here, with nothing of the ring but the current slot.
        if (!whole_ring) return;
        // The whole sector ring: which slot the guest reads, which was written last and which a deferred INT1
        // hands over, then every slot with its own bytes (zeros past them).
        io.field("ring_read", st.ring_read);
        io.field("ring_write", st.ring_write);
        io.field("pending_dataready_slot", st.pending_dataready_slot);
        static constexpr const char* kSizeNames[kRingSlots] = {"ring0_size", "ring1_size", "ring2_size", "ring3_size",
                                                               "ring4_size", "ring5_size", "ring6_size", "ring7_size"};
        static constexpr const char* kPosNames[kRingSlots] = {"ring0_pos", "ring1_pos", "ring2_pos", "ring3_pos",
                                                              "ring4_pos", "ring5_pos", "ring6_pos", "ring7_pos"};
        for (int i = 0; i < kRingSlots; ++i) {
            CdSectorSlot& slot = st.ring[i];
            io.field(kSizeNames[i], slot.size);
            io.field(kPosNames[i], slot.pos);
            // Only the sector's own bytes: the rest of the slot is what an earlier, longer sector left there,
            // which nothing can read and a machine loaded from this snapshot does not have.
            const size_t own = static_cast<size_t>(std::clamp(slot.size, 0, kSlotBytes));
            // When reading, slot.size has just come from the section, so the clamp above keeps a
            // wrong one inside the slot until the checks after the walk refuse it.
            io.bytes(slot.data, own);
            // Together the two calls always cover kSlotBytes, so the section has the same length
            // whatever the slots hold.
            io.reserved(kSlotBytes - own);
        }
    }
    // Copies of the speed globals, so that a section which is refused does not change them.
    int32_t divisor, game_divisor, instant_rate;
    // The form with the whole ring; the older form holds the current slot alone (in the fields above).
    bool whole_ring = true;
};

// The reserved 16 bytes of the section carry the timing state that the layout leaves out (deferred-present
// time, the accelerated-wait accumulator and warm-route progress), so that a restored drive raises the same
// interrupts as the uninterrupted run. A section from a writer without them holds zeros there: marker 0, and
// the restore starts that state from rest.
constexpr uint8_t kSnapExtensionMarker = 0x01;

// Layout: marker in byte 0, the deferred-present distance in 1..4, the wait accumulator in 5..8,
// the last warm LBA in 9..12, the armed and active bits in 13, the route index in 14 with 0xFF for
// none, and the next entry in 15.
void pack_extension(uint8_t* e, const CdState& st) {
    std::memset(e, 0, 16);
    e[0] = kSnapExtensionMarker;
    // The 1 added keeps a deadline that is due right now (stored as 1) apart from no deadline (0);
    // the reader takes it off again.
    const uint32_t present = st.pending_present_due ? cycles_until(st.pending_present_due) + 1 : 0;  // 0 = unset
    std::memcpy(e + 1, &present, 4);
    std::memcpy(e + 5, &st.accel_block_accum, 4);
    std::memcpy(e + 9, &st.warm_last_lba, 4);
    e[13] = static_cast<uint8_t>((st.warm_armed ? 1 : 0) | (st.warm_active ? 2 : 0));
    e[14] = static_cast<uint8_t>(st.warm_active_index < 0 ? 0xFF : st.warm_active_index);
    e[15] = static_cast<uint8_t>(std::clamp(st.warm_next, 0, 255));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Controller

// Every start is a fresh drive: nothing of an earlier machine in this process (FIFO bytes past their count, a
// sector buffer, the volumes, the speed settings, the diagnostics) may reach this one's snapshots.
void cdrom_init(const char* path) {
    // Only the disc handle survives the reset. Registered warm routes are lost, so they have to be
    // registered after this call.
    void* const disc = s_cd.iso;
    // Static because of their size: a temporary of these types would take a large piece of the
    // stack.
    static const CdState kFreshDrive{};
    static const CdDiag kFreshDiag{};
    s_cd = kFreshDrive;
    s_diag = kFreshDiag;
    s_cd.iso = disc;
    // Full volume straight through: left to left and right to right.
    s_cd.cd_pending_vol[0] = s_cd.cd_decode_vol[0] = 0x80;
    s_cd.cd_pending_vol[3] = s_cd.cd_decode_vol[3] = 0x80;
    s_cd.irq_enable = 0x1F;
    s_cd.setloc_lba = -1;
    s_cd.last_sector_lba = -1;
    reset_xa_stream();
    warm_clear_match();
    spu_cd_audio_reset();
    s_diag.timing_pending_seq = s_diag.timing_irq_seq = -1;

    g_disc_speed_divisor = 1;
    g_game_divisor = 1;
    g_instant_max_per_frame = kDefaultInstantMaxPerFrame;
    // A null path restarts the drive with the disc it has; otherwise the old image is closed
    // before the new one is opened.
    if (path) {
        if (s_cd.iso) iso_close(s_cd.iso);
        s_cd.iso = iso_open(path);
    }
    // Depends on whether the image opened, so it comes after it. A failed open leaves the drive as
    // if the shell were open.
    s_cd.stat_reg = stat_no_disc_default();
    trace_cdrom('N', 0, has_disc() ? 1 : 0, 0);
}

int cdrom_has_disc() { return has_disc() ? 1 : 0; }

const char* cdrom_disc_error() { return has_disc() ? "" : iso_last_open_error(); }

// Only two address bits count, and port 3 also depends on the index. Ports 1 and 2 take a byte out
// with each read, so a debugger must not use this function to look at the drive.
uint8_t cdrom_read(uint32_t addr) {
    const uint32_t port = addr & 3;
    uint8_t value = 0;
    switch (port) {
        case 0: {
            // The index in the low bits, then 0x08 for an empty parameter FIFO, 0x10 for room in
            // it, 0x20 for response bytes left, 0x40 for requested sector bytes left and 0x80 for
            // a queued command.
            value = s_cd.index_reg & 3;
            if (s_cd.param_count == 0) value |= 0x08;
            if (s_cd.param_count <= 15) value |= 0x10;
            if (s_cd.response_read < s_cd.response_count) value |= 0x20;
            if ((s_cd.request_reg & 0x80) && slot_has_unread(current_slot())) value |= 0x40;
            if (s_cd.queued_cmd.valid) value |= 0x80;
            note_starved();
            break;
        }
        case 1:
            // Past the last response byte the port reads as 0.
            if (s_cd.response_read < s_cd.response_count) value = s_cd.response_fifo[s_cd.response_read++];
            break;
        case 2: {
            CdSectorSlot& slot = current_slot();
            note_starved();
            if ((s_cd.request_reg & 0x80) && slot_has_unread(slot)) value = slot.data[slot.pos++];
            break;
        }
        case 3:
            // The upper three bits of the flag read as ones: an outstanding INT3 gives 0xE3.
            value = (s_cd.index_reg & 1) ? static_cast<uint8_t>(s_cd.irq_flag | 0xE0) : s_cd.irq_enable;
            break;
    }
    trace_cdrom('R', addr, value, 1);
    return value;
}

void cdrom_write(uint32_t addr, uint32_t value32) {
    const uint8_t value = static_cast<uint8_t>(value32);
    const uint32_t port = addr & 3;
    // Traced before the write takes effect, so the entry shows the registers as the guest found
    // them; reads are traced afterwards.
    trace_cdrom('W', addr, value, 1);
    if (port == 0) {
        s_cd.index_reg = value & 3;
        return;
    }
    // Index and port make one key: index 1 with port 3 is (1 << 2) | 3 = 7, the acknowledge
    // register.
    switch ((s_cd.index_reg << 2) | port) {
        case (0 << 2) | 1:  // command
            if (s_cd.irq_flag == 0) {
                exec_command(value);
            } else {
                // An interrupt is unacknowledged, so the command waits together with its
                // parameters, and the FIFO is free for the next one. acknowledge or cdrom_advance
                // runs it.
                CdQueuedCommand& q = s_cd.queued_cmd;
                q.cmd = value;
                q.count = std::clamp(s_cd.param_count, 0, kFifoBytes);
                std::memcpy(q.params, s_cd.param_fifo, sizeof q.params);
                q.valid = 1;
                s_cd.param_count = 0;
                trace_cdrom('Q', 0, value, 0);
                history_command('Q', value, q.params, q.count);
                cd_bisect_cmd_log("QUEUE", value, q.params, q.count);
            }
            break;
        case (3 << 2) | 1: s_cd.cd_pending_vol[3] = value; break;
        case (0 << 2) | 2:
            if (s_cd.param_count < kFifoBytes) s_cd.param_fifo[s_cd.param_count++] = value;
            break;
        case (1 << 2) | 2: s_cd.irq_enable = value & 0x1F; break;
        case (2 << 2) | 2: s_cd.cd_pending_vol[0] = value; break;
        case (3 << 2) | 2: s_cd.cd_pending_vol[2] = value; break;
        case (0 << 2) | 3:
            s_cd.request_reg = value;
            // Withdrawing the data request rewinds the current sector, so the next request reads
            // it from its first byte again.
            if (!(value & 0x80)) current_slot().pos = 0;
            break;
        case (1 << 2) | 3: acknowledge(value); break;
        case (2 << 2) | 3: s_cd.cd_pending_vol[1] = value; break;
        case (3 << 2) | 3:
            // Until this bit is written, the new volumes have no effect.
            if (value & 0x20) std::memcpy(s_cd.cd_decode_vol, s_cd.cd_pending_vol, 4);
            break;
        default: break;
    }
}

// Tells the scheduler how many cycles may pass before the drive needs attention: 0 for at once,
// 0xFFFFFFFF for no known event. Each waiting event can only lower the bound.
uint32_t cdrom_cycles_to_irq(uint32_t imask) {
    if (!(imask & (1u << kIrqCdrom))) return 0xFFFFFFFFu;
    const uint64_t t = now();
    uint32_t bound = 0xFFFFFFFFu;
    const bool future_pending = s_cd.pending.active && s_cd.pending.due > t;
    if (s_cd.irq_flag & s_cd.irq_enable & 7) {
        // A response already passed to the interrupt controller has nothing left to present.
        if (!s_cd.intc_request_latched) bound = cycles_until(s_cd.irq_present_due);
        if (future_pending) bound = std::min(bound, cycles_until(s_cd.pending.due));
    } else if (s_cd.pending.active && !future_pending) {
        // The second response is overdue. It can come at once if the flag is clear, else only
        // after an acknowledge, which no count of cycles can predict.
        bound = s_cd.irq_flag == 0 ? 0 : 0xFFFFFFFFu;
    } else if (future_pending) {
        bound = cycles_until(s_cd.pending.due);
    }
    if (s_cd.pending_present_due) bound = std::min(bound, cycles_until(s_cd.pending_present_due));
    // A warm route that waits for the guest does not count down, so its delay says nothing about
    // when the sector comes.
    if (s_cd.reading && s_cd.read_delay > 0 && !(s_cd.warm_active && guest_still_busy()))
        bound = std::min(bound, static_cast<uint32_t>(s_cd.read_delay));
    return bound;
}

// Moves the drive on by cycles. The absolute deadlines compare with now(), so the cycle count must
// already include the step, while the read engine and CD audio subtract cycles from their
// countdowns. Interrupts are presented at both ends: first those whose delay ran out, then those
// this step has raised.
void cdrom_advance(uint32_t cycles) {
    present_cdrom_irq();
    bool blocked = false;
    if (s_cd.pending.active && now() >= s_cd.pending.due) {
        if (s_cd.irq_flag == 0) process_pending();
        else blocked = true;
    }
    // Runs after the second response, which may have raised an interrupt; the queued command then
    // has to wait for it.
    if (!blocked && s_cd.queued_cmd.valid && s_cd.irq_flag == 0) run_queued();
    read_engine_step(cycles);
    process_cdda_stream(cycles);
    present_cdrom_irq();
}

void cdrom_tick() { cdrom_advance(kTicksPerMs); }

int cdrom_status_read_is_plain() {
    // Answers 0 exactly when a status read would raise ring_starved; such a read has an effect
    // beyond its value.
    return (s_cd.request_reg & 0x80) && !slot_has_unread(current_slot()) && s_cd.ring_read != s_cd.ring_write ? 0 : 1;
}

int cdrom_is_quiet() {
    // A second response that is still scheduled does not count here; cdrom_cycles_to_irq reports
    // when it is due.
    return !s_cd.reading && !s_cd.cdda_playing && !s_cd.pending_dataready && !s_cd.cdda_data_end_pending &&
                   !s_cd.queued_cmd.valid
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Read engine

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = std::max(0, divisor); }
void cdrom_set_game_speed(int divisor) { g_game_divisor = std::max(0, divisor); }
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }
// The lower bound keeps the division in accelerated_delay valid, and cdrom_snapshot_read accepts
// the same range.
void cdrom_set_instant_rate(int rate) { g_instant_max_per_frame = std::clamp(rate, 1, 4096); }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }
int cdrom_get_setloc_lba() { return s_cd.setloc_lba; }
int cdrom_get_delivered_lba() { return s_cd.last_sector_lba; }

uint32_t cdrom_dma_read() {
    static int trace_env = -1;
    CdSectorSlot& slot = current_slot();
    note_starved();
    // Without the guest's request, or with fewer than four bytes left, the transfer reads zeros
    // and pos stays put.
    if (!(s_cd.request_reg & 0x80) || slot.size <= 0 || slot.size - slot.pos < 4) return 0;
    uint32_t word;
    std::memcpy(&word, slot.data + slot.pos, 4);
    slot.pos += 4;
    if (env_flag_once("PSX_CD_DMA_TRACE", trace_env)) trace_cdrom('D', 0, word, 4);
    return word;
}

int cdrom_dma_ready() {
    const CdSectorSlot& slot = current_slot();
    note_starved();
    // The same test as in cdrom_dma_read, so a ready answer means that the next word is real data.
    return (s_cd.request_reg & 0x80) && slot.size > 0 && slot.size - slot.pos >= 4 ? 1 : 0;
}

int cdrom_dma_sector_word_count() {
    const CdSectorSlot& slot = current_slot();
    // 2048 bytes make 512 words, 2340 make 585 and a made-up whole sector of 2060 makes 515.
    if (slot.size > 0) return (slot.size + 3) / 4;
    // Nothing in the slot yet: the count that the mode calls for.
    return (s_cd.mode_reg & kModeWholeSector) ? 585 : 512;
}

int cdrom_get_bursts(CdReadBurst* out, int max) {
    if (!out || max <= 0) return 0;
    const int n = static_cast<int>(std::min<uint32_t>({static_cast<uint32_t>(max), kBurstRing, s_cd.burst_count}));
    // Newest first: out[0] is the latest burst.
    for (int i = 0; i < n; ++i) out[i] = s_cd.bursts[(s_cd.burst_count - 1 - static_cast<uint32_t>(i)) % kBurstRing];
    return n;
}

uint32_t cdrom_get_burst_total() { return s_cd.burst_count; }

int cdrom_load_in_progress() {
    // A movie or music stream reads all the time without being a load.
    if (s_cd.xa_stream_active) return 0;
    if (s_cd.reading) return 1;
    if (!s_cd.burst_count) return 0;
    const CdReadBurst& b = s_cd.bursts[(s_cd.burst_count - 1) % kBurstRing];
    // Stays 1 for 30 frames after the last delivered sector, so the short gaps within a load do
    // not end it.
    return b.last_frame + kBurstGapFrames >= psx_frame_number() ? 1 : 0;
}

int cdrom_data_read_active() { return s_cd.reading && !s_cd.xa_stream_active ? 1 : 0; }
uint64_t cdrom_get_dataready_fires() { return s_cd.dataready_fires; }

int cdrom_xa_stream_active() { return s_cd.xa_stream_active; }
int cdrom_fmv_stream_pending() { return s_cd.xa_stream_active || (s_cd.reading && (s_cd.mode_reg & kModeRealRate)) ? 1 : 0; }

// ---------------------------------------------------------------------------------------------------------
// Snapshot

namespace {
SnapFields make_fields(CdState& st) {
    // whole_ring is left to its default, so the full form is used unless the reader turns it off.
    SnapFields f{st, {}, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0};
    return f;
}
}  // namespace

int cdrom_snapshot_bytes() {
    // The contents do not matter, as each slot takes the same room whether empty or full. Static
    // because a CdState is large.
    static CdState probe;
    SnapFields f = make_fields(probe);
    SnapshotIo io = SnapshotIo::measuring();
    f.walk(io);
    return static_cast<int>(io.count());
}

namespace {
// The section's view of the live drive.
SnapFields live_fields() {
    // Refers to s_cd itself, not to a copy; the writing and dumping walks only read through it.
    SnapFields f = make_fields(s_cd);
    const CdSectorSlot& slot = current_slot();
    // Only the sector's own bytes: the rest of the slot is what an earlier sector left there, which nothing
    // can read and a machine loaded from this snapshot does not have.
    const size_t held = static_cast<size_t>(std::clamp(slot.size, 0, kSlotBytes));
    std::memcpy(f.slot_data, slot.data, held);
    std::memset(f.slot_data + held, 0, kSlotBytes - held);
    f.slot_pos = slot.pos;
    f.slot_unread = slot_has_unread(slot) ? 1 : 0;
    f.slot_size = slot.size;
    // The parts that have no field of their own go into the reserved bytes.
    pack_extension(f.extension, s_cd);
    f.present_delay = cycles_until(s_cd.irq_present_due);
    f.pending_delay = s_cd.pending.active ? cycles_until(s_cd.pending.due) : 0;
    f.frame_zero = 0;
    f.divisor = g_disc_speed_divisor;
    f.game_divisor = g_game_divisor;
    f.instant_rate = g_instant_max_per_frame;
    return f;
}
}  // namespace

void cdrom_snapshot_write(uint8_t* out) {
    if (!out) return;
    SnapFields f = live_fields();
    // out must have room for kCdSnapshotBytes.
    SnapshotIo io = SnapshotIo::writing(out, kCdSnapshotBytes);
    f.walk(io);
}

void cdrom_snapshot_dump(char* text, size_t capacity) {
    SnapFields f = live_fields();
    SnapshotIo io = SnapshotIo::dumping(text, capacity);
    f.walk(io);
}

// Restores the drive from a section in either form and returns 1. Every refusal returns 0 before
// s_cd or the speed globals are touched, so a bad section leaves the running drive as it was.
int cdrom_snapshot_read(const uint8_t* data, size_t length) {
    if (!data || (length != kCdSnapshotBytes && length != kCdSnapshotBytesCurrentSlot)) return 0;
    // Read into a copy; the live drive changes only when the whole section is consistent.
    static CdState staged;
    // Begins with the live state, so that what the section does not carry stays: the open disc,
    // the registered routes, the volumes and the counters.
    staged = s_cd;
    SnapFields f = make_fields(staged);
    f.whole_ring = length == kCdSnapshotBytes;
    SnapshotIo io = SnapshotIo::reading(data, length);
    f.walk(io);
    if (!io.consumed_all()) return 0;

    // These values index arrays, limit copies or serve as divisors later, so each is held to the
    // range its users rely on. A divisor of 0 is valid and means instant mode.
    const bool counts_ok = staged.param_count >= 0 && staged.param_count <= kFifoBytes && staged.response_count >= 0 &&
                           staged.response_count <= kFifoBytes && staged.response_read >= 0 &&
                           staged.response_read <= kFifoBytes && f.slot_size >= 0 && f.slot_size <= kSlotBytes &&
                           f.slot_pos >= 0 && f.slot_pos <= f.slot_size && staged.last_sector_size >= 0 &&
                           staged.last_sector_size <= kSlotBytes && staged.queued_cmd.count >= 0 &&
                           staged.queued_cmd.count <= kFifoBytes && f.instant_rate >= 1 && f.instant_rate <= 4096 &&
                           f.divisor >= 0 && f.game_divisor >= 0 && staged.index_reg <= 3 && staged.read_sect >= 0 &&
                           staged.read_sect < 75 && staged.read_sec >= 0 && staged.read_sec < 60 && staged.read_min >= 0 &&
                           staged.read_min <= kMaxReadMinute && staged.read_delay >= 0;
    // Positions outside what the drive can reach would overflow the position reports (GetlocL/P, Setloc).
    auto drive_lba = [](int32_t lba) { return lba >= kMinDriveLba && lba <= kMaxDriveLba; };
    const bool lbas_ok = drive_lba(staged.last_sector_lba) && drive_lba(staged.setloc_lba) && staged.cdda_lba >= 0 &&
                         staged.cdda_lba <= kMaxDriveLba;
    const bool has_extension = f.extension[0] == kSnapExtensionMarker;
    int32_t ext_accum = 0, ext_last_lba = -1;
    uint32_t ext_present = 0;
    if (has_extension) {
        std::memcpy(&ext_present, f.extension + 1, 4);
        std::memcpy(&ext_accum, f.extension + 5, 4);
        std::memcpy(&ext_last_lba, f.extension + 9, 4);
    }
    // Only the two known flag bits may be set.
    const bool ext_ok = !has_extension || (ext_accum >= 0 && (f.extension[13] & ~3u) == 0);
    auto ring_index = [](int32_t i) { return i >= 0 && i < kRingSlots; };
    // The ring checks count only for the full form; the older one builds its ring below from the
    // slot already checked.
    bool ring_ok = ring_index(staged.ring_read) && ring_index(staged.ring_write) &&
                   ring_index(staged.pending_dataready_slot);
    for (const CdSectorSlot& slot : staged.ring)
        ring_ok = ring_ok && slot.size >= 0 && slot.size <= kSlotBytes && slot.pos >= 0 && slot.pos <= slot.size;
    if (!counts_ok || !lbas_ok || !ext_ok || (f.whole_ring && !ring_ok)) return 0;

    const uint64_t t = now();
    if (!f.whole_ring) {
        // The older form: the current slot alone, which becomes slot 0 of an otherwise empty ring.
        CdSectorSlot& slot0 = staged.ring[0];
        std::memcpy(slot0.data, f.slot_data, kSlotBytes);
        slot0.pos = f.slot_pos;
        slot0.size = f.slot_size;
        for (int i = 1; i < kRingSlots; ++i) staged.ring[i].size = staged.ring[i].pos = 0;
        staged.ring_read = staged.ring_write = 0;
        staged.pending_dataready_slot = 0;
    }
    staged.setloc_pending = 0;
    // Distances become deadlines again, counted from the present cycle.
    staged.irq_present_due = f.present_delay > 0 ? t + f.present_delay : 0;
    staged.pending.due = staged.pending.active ? t + f.pending_delay : 0;
    staged.pending_present_due = 0;
    staged.accel_block_accum = 0;
    if (has_extension) {
        // Takes off the 1 that pack_extension added: a stored 1 is due now, a stored 501 in 500
        // cycles.
        staged.pending_present_due = ext_present ? t + (ext_present - 1) : 0;
        staged.accel_block_accum = ext_accum;
        const bool warm_armed = f.extension[13] & 1, warm_active = f.extension[13] & 2;
        const int index = f.extension[14] == 0xFF ? -1 : f.extension[14];
        // The routes themselves are not in the section, so an active one has to be registered here
        // under the same index.
        if (warm_active && (index < 0 || index >= staged.warm_routes_count)) return 0;
        staged.warm_armed = warm_armed;
        // Arming sets the armed LBA and the last LBA to the same sector, so one stored value
        // serves for both.
        staged.warm_armed_lba = warm_armed ? ext_last_lba : -1;
        staged.warm_active = warm_active;
        staged.warm_active_index = warm_active ? index : -1;
        staged.warm_next = f.extension[15];
        staged.warm_last_lba = ext_last_lba;
    } else {
        // Without the timing extension every peer starts warm-route matching from rest.
        staged.warm_armed = staged.warm_active = 0;
        staged.warm_armed_lba = staged.warm_last_lba = staged.warm_active_index = -1;
        staged.warm_next = 0;
    }
    // Nothing after this line can fail.
    s_cd = staged;
    g_disc_speed_divisor = f.divisor;
    g_game_divisor = f.game_divisor;
    g_instant_max_per_frame = f.instant_rate;
    if (!s_cd.reading) s_diag.timing_next_due = 0;
    else if (s_cd.read_delay > 0) s_diag.timing_next_due = t + static_cast<uint64_t>(s_cd.read_delay);
    return 1;
}

// Works the expected time of the next sector out from now(), so it has to run once the cycle count
// has its restored value.
uint64_t cdrom_resync_deadlines_after_restore() {
    if (!s_cd.reading) {
        s_diag.timing_next_due = 0;
        return 0;
    }
    if (s_cd.read_delay > 0) {
        s_diag.timing_next_due = now() + static_cast<uint64_t>(s_cd.read_delay);
        return s_diag.timing_next_due;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(s_cd.read_delay));
}

void cdrom_accelerate_after_savestate() {
    const bool probe = [] {
        if (s_env_probe < 0) {
            const char* v = std::getenv("PSX_POST_LOAD_PROBE");
            s_env_probe = (v && v[0] == '1') ? 1 : 0;
        }
        return s_env_probe != 0;
    }();
    // The clamp below shortens what is waiting now; cdrom_savestate_boost_vblank repeats it at
    // each vblank, because the guest starts new waits while it catches up.
    s_cd.boost_vblanks = kBoostVblanks;
    clamp_deadlines_for_boost(probe);
    if (probe) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostDelayCap);
}

void cdrom_savestate_boost_vblank() {
    // The count never goes below 0, and at 0 the delays are left alone.
    if (s_cd.boost_vblanks <= 0) return;
    clamp_deadlines_for_boost(false);
    --s_cd.boost_vblanks;
}

int cdrom_savestate_cd_wait_active() {
    if (s_cd.boost_vblanks <= 0) return 0;
    // During the boost, a second response not yet due or a data read tells that the guest may be
    // waiting for the drive.
    return (s_cd.pending.active && s_cd.pending.due > now()) || (s_cd.reading && !s_cd.xa_stream_active) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_cd.boost_vblanks; }

void debug_force_cd_reinsert() {
    s_cd.stat_reg &= 0x7F;
    stop_reading();
    stop_cdda();
    reset_xa_stream();
    spu_cd_audio_reset();
    // The INT3 below thus comes with an empty response; the guest learns the new state from the
    // status byte when it asks.
    s_cd.response_count = s_cd.response_read = 0;
    s_cd.stat_reg = stat_no_disc_default();
    raise_int(kInt3);
    fire_cdrom_irq();
}

// ---------------------------------------------------------------------------------------------------------
// Warm routes

void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate) {
    // An unusable or surplus route is ignored without notice. At least one entry is required,
    // because matching looks at lbas[0].
    if (count < 1 || count > kCdWarmRouteLbaMax || !lbas || arm_lba < 0 || s_cd.warm_routes_count >= kCdWarmRouteMax) return;
    CdWarmRoute& r = s_cd.warm_routes[s_cd.warm_routes_count++];
    r = CdWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int) * static_cast<size_t>(count));
    r.count = count;
    // At least 1, since warm_route_pace divides by it.
    r.rate = std::clamp(rate, 1, 4096);
    s_cd.warm_configured = 1;
    s_cd.warm_enabled = 1;
    // Matching starts from rest, with the new route among the candidates.
    warm_clear_match();
}

int cdrom_warm_route_set_enabled(int flag) {
    s_cd.warm_enabled = flag != 0;
    // Switching off in the middle of a route returns the read to the usual pace from the next
    // delay on.
    if (!s_cd.warm_enabled) warm_clear_match();
    return s_cd.warm_enabled;
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return size;
    const bool active = s_cd.warm_active;
    // With no active route the figures of the first registered one are shown, and active_route is
    // -1.
    const int shown = active ? s_cd.warm_active_index : 0;
    const bool have = s_cd.warm_routes_count > 0 && shown >= 0 && shown < s_cd.warm_routes_count;
    const CdWarmRoute* r = have ? &s_cd.warm_routes[shown] : nullptr;
    // Writes members without the enclosing braces. The result is the full length, which exceeds
    // size - 1 when the text was cut.
    return std::snprintf(buffer, static_cast<size_t>(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                         "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                         "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                         s_cd.warm_configured, s_cd.warm_enabled, s_cd.warm_armed, s_cd.warm_active, s_cd.warm_routes_count,
                         active ? s_cd.warm_active_index : -1, r ? r->arm_lba : -1, r ? r->count : 0, s_cd.warm_next,
                         r ? r->rate : 0, static_cast<unsigned long long>(s_cd.warm_matches),
                         static_cast<unsigned long long>(s_cd.warm_mismatches),
                         static_cast<unsigned long long>(s_cd.warm_sectors),
                         static_cast<unsigned long long>(s_cd.warm_consumer_waits),
                         static_cast<unsigned long long>(s_cd.warm_consumer_wait_cycles));
}

// ---------------------------------------------------------------------------------------------------------
// Diagnostics

uint64_t cdrom_debug_get_trace(const CdTraceEntry** out) {
    // Hands out the ring itself rather than a copy. The returned total minus 1, modulo the ring's
    // size, is the newest entry.
    if (out) *out = s_diag.trace;
    return s_diag.trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdCommandHistoryEntry** out) {
    if (out) *out = s_diag.commands;
    return s_diag.command_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdSectorHistoryEntry** out) {
    if (out) *out = s_diag.sectors;
    return s_diag.sector_seq;
}
void cdrom_debug_clear_trace() {
    std::memset(s_diag.trace, 0, sizeof s_diag.trace);
    s_diag.trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
    std::memset(s_diag.commands, 0, sizeof s_diag.commands);
    s_diag.command_seq = 0;
}
void cdrom_debug_clear_sector_history() {
    std::memset(s_diag.sectors, 0, sizeof s_diag.sectors);
    s_diag.sector_seq = 0;
}

void cdrom_debug_snapshot(CdDebugSnapshot* out) {
    if (!out) return;
    // Clears the padding and the fields that are not filled below.
    std::memset(out, 0, sizeof *out);
    const CdSectorSlot& slot = current_slot();
    out->trace_seq = s_diag.trace_seq;
    out->index_reg = s_cd.index_reg;
    out->stat_reg = s_cd.stat_reg;
    out->request_reg = s_cd.request_reg;
    out->irq_enable = s_cd.irq_enable;
    out->irq_flag = s_cd.irq_flag;
    out->mode_reg = s_cd.mode_reg;
    out->seek_min = s_cd.seek_min;
    out->seek_sec = s_cd.seek_sec;
    out->seek_sect = s_cd.seek_sect;
    out->pending_cmd = s_cd.pending.cmd;
    out->queued_cmd = s_cd.queued_cmd.cmd;
    out->queued_valid = static_cast<uint8_t>(s_cd.queued_cmd.valid);
    out->queued_count = s_cd.queued_cmd.count;
    out->disc_mounted = has_disc();
    out->param_count = static_cast<uint32_t>(s_cd.param_count);
    out->response_read = static_cast<uint32_t>(s_cd.response_read);
    out->response_count = static_cast<uint32_t>(s_cd.response_count);
    out->slot_pos = static_cast<uint32_t>(slot.pos);
    out->slot_unread = slot_has_unread(slot);
    out->slot_size = static_cast<uint32_t>(slot.size);
    out->reading = static_cast<uint32_t>(s_cd.reading);
    out->read_min = s_cd.read_min;
    out->read_sec = s_cd.read_sec;
    out->read_sect = s_cd.read_sect;
    out->read_cmd = s_cd.read_cmd;
    out->filter_file = s_cd.filter_file;
    out->filter_channel = s_cd.filter_channel;
    out->cd_muted = s_cd.cd_muted;
    out->read_delay = s_cd.read_delay;
    // Deadlines are shown as cycles from now, 0 when unset or past.
    out->cycles_to_present = cycles_until(s_cd.irq_present_due);
    out->pending_active = static_cast<uint32_t>(s_cd.pending.active);
    out->cycles_to_pending = s_cd.pending.active ? cycles_until(s_cd.pending.due) : 0;
    out->pending_issued = static_cast<uint32_t>(s_cd.pending.issued);
    out->active_divisor = g_disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = s_cd.last_sector_lba;
    out->last_sector_size = static_cast<uint32_t>(s_cd.last_sector_size);
    out->last_sector_frame = s_cd.last_sector_frame;
    out->last_sector_mode = s_cd.last_sector_mode;
    out->last_sector_have_raw = s_cd.last_sector_have_raw;
    out->int1_pended = s_cd.int1_pended;
    out->ring_unread_slots = static_cast<uint32_t>(
        std::count_if(std::begin(s_cd.ring), std::end(s_cd.ring), [](const CdSectorSlot& s) { return slot_has_unread(s); }));
    out->int1_lost = s_cd.int1_lost;
    out->ring_starved = s_cd.ring_starved;
    out->ring_dropped = s_cd.ring_dropped;
    out->accel_consumer_waits = s_cd.accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_cd.accel_consumer_wait_cycles;
    out->pending_dataready = s_cd.pending_dataready;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, void* dest, CdLastSectorInfo* info) {
    // Filled in even if nothing is copied, so a caller may pass a null dest to ask for the sizes
    // alone.
    if (info) {
        const CdSectorSlot& slot = current_slot();
        info->slot_unread = slot_has_unread(slot);
        info->slot_pos = static_cast<uint32_t>(slot.pos);
        info->slot_size = static_cast<uint32_t>(slot.size);
        info->last_sector_lba = s_cd.last_sector_lba;
        info->last_sector_size = static_cast<uint32_t>(s_cd.last_sector_size);
        info->last_sector_frame = s_cd.last_sector_frame;
        info->last_sector_mode = s_cd.last_sector_mode;
        info->last_sector_have_raw = s_cd.last_sector_have_raw;
    }
    const uint32_t size = static_cast<uint32_t>(s_cd.last_sector_size);
    if (!dest || offset >= size) return 0;
    // Cut to what the sector has left: from offset 2000 of 2048 bytes, a request for 100 copies
    // 48.
    const uint32_t n = std::min(length, size - offset);
    std::memcpy(dest, s_cd.last_sector_buffer + offset, n);
    return n;
}

void cdrom_timing_reset() {
    s_diag.stream_starts = 0;
    s_diag.probe_read_start_count = s_diag.probe_read_start_cycles = 0;
    s_diag.probe_pause_count = s_diag.probe_pause_cycles = 0;
    s_diag.probe_seek_count = s_diag.probe_seek_cycles = 0;
    s_diag.probe_motor_count = s_diag.probe_motor_cycles = 0;
    s_diag.probe_stop_count = s_diag.probe_stop_cycles = 0;
    // Moves the start of the window instead of clearing the ring: record numbers must keep
    // growing, as timing_pending_seq and timing_irq_seq may still name one.
    s_diag.timing_reset_seq = s_diag.timing_total;
    s_diag.timing_reset_cycle = now();
}

uint64_t cdrom_timing_total() { return s_diag.timing_total; }

int cdrom_timing_record(uint64_t seq, CdTimingRecord* out) {
    // A number too large for the signed type turns negative and is refused like any unknown one.
    const CdTimingRecord* r = timing_lookup(static_cast<int64_t>(seq));
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

int cdrom_timing_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    using ull = unsigned long long;
    const uint64_t total = s_diag.timing_total;
    const uint64_t records = total - s_diag.timing_reset_seq;
    // Starts at the reset, or at the oldest record the ring still holds if that is later.
    const uint64_t first = std::max<uint64_t>(s_diag.timing_reset_seq, total > kCdTimingRecords ? total - kCdTimingRecords : 0);
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, newest_actual = 0, oldest_scheduled = 0;
    bool any = false;
    for (uint64_t s = first; s < total; ++s) {
        const CdTimingRecord* r = timing_lookup(static_cast<int64_t>(s));
        // Withheld sectors have a record too but are left out of the figures.
        if (!r || !(r->flags & kCdTimingDelivered)) continue;
        ++data;
        if (!any) oldest_scheduled = r->scheduled;
        any = true;
        newest_actual = r->actual;
        if (r->actual < r->scheduled) {
            ++early;
        } else {
            const uint64_t d = r->actual - r->scheduled;
            if (d == 0) ++exact;
            else ++late;
            late_sum += d;
            late_max = std::max(late_max, d);
            // Bins for on time, up to 64, up to 1024, up to 5000 cycles late and more: 300 cycles
            // late falls into the third.
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & kCdTimingRaised) {
            ++armed;
            // From reading the sector to raising its INT1; this grows when the guest is slow to
            // acknowledge.
            const uint64_t d = r->int1_raised - r->actual;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & kCdTimingPresented) {
            ++exposed;
            // From reading the sector to the request at the interrupt controller, so it includes
            // the presentation delay and any time the interrupt was masked.
            const uint64_t d = r->int1_presented - r->actual;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            if (d > kCdSectorPeriodCycles) ++exp_over;
        }
        if (r->flags & kCdTimingDeferred) ++pended;
        if (r->flags & kCdTimingReplaced) ++lost;
        if (r->flags & kCdTimingDuringDma) ++refills;
    }
    // The sum of the delays as scheduled. Commands cancelled before their second response are
    // included, so the time really waited may be less.
    const uint64_t upper = s_diag.probe_read_start_cycles + s_diag.probe_pause_cycles + s_diag.probe_seek_cycles +
                           s_diag.probe_motor_cycles + s_diag.probe_stop_cycles;
    return std::snprintf(
        buffer, static_cast<size_t>(size),
        "\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"stream_starts\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,\"exposure_over_1x_sector\":%llu,"
        "\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,\"data_span_cycles\":%llu,\"window_cycles\":%llu,"
        "\"read_start_count\":%llu,\"read_start_cycles\":%llu,\"pause_count\":%llu,\"pause_cycles\":%llu,"
        "\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,"
        "\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(records), ull(records > kCdTimingRecords ? records - kCdTimingRecords : 0), ull(data), ull(s_diag.stream_starts),
        ull(exact), ull(early), ull(late), ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]),
        ull(bins[2]), ull(bins[3]), ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
        ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(exp_over), ull(pended), ull(lost), ull(refills),
        ull(any && newest_actual >= oldest_scheduled ? newest_actual - oldest_scheduled : 0),
        ull(now() - s_diag.timing_reset_cycle), ull(s_diag.probe_read_start_count), ull(s_diag.probe_read_start_cycles),
        ull(s_diag.probe_pause_count), ull(s_diag.probe_pause_cycles), ull(s_diag.probe_seek_count),
        ull(s_diag.probe_seek_cycles), ull(s_diag.probe_motor_count), ull(s_diag.probe_motor_cycles),
        ull(s_diag.probe_stop_count), ull(s_diag.probe_stop_cycles), ull(upper));
}
