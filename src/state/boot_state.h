// The machine-state snapshot: the whole emulated machine written down as one byte sequence and read back.
// A 36-byte header (magic, version, the BIOS checksum and game entry the state belongs to, and the build's
// identity of its translated code) is followed by typed sections, one per row of the machine's device
// table, each with a 16-byte head (type, flags, stored length).
//
// Two forms share the layout. The file form (slot files, the boot capture, netplay state transfer)
// compresses every section of 256 bytes or more with zlib; the raw form (rollback ring, rollback
// baseline, determinism self-check) stores every section as it is and, while VRAM dirty-row tracking is
// on, takes VRAM from a mirror that only the rows changed since the previous raw snapshot refresh.
//
// A load checks the header, walks and inflates every section and validates every length before anything
// is applied; a section a device refuses puts back what was applied before it, so a refused load leaves
// the machine and the CPU record exactly as they were.
//
// Emulation thread only. Every function returns 1 on success and 0 on failure unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "devices/spu.h"
#include "gpu/vram_dirty.h"

inline constexpr u32 kBootStateMagic = 0x50535842;  // "BXSP" in file order
inline constexpr u32 kBootStateVersion = 5;
inline constexpr u32 kBootStateAbiTag = 21;
inline constexpr u32 kBootStateCodegenVersion = 10;
inline constexpr u32 kBootStateSectionCount = 17;
inline constexpr size_t kBootStateHeaderBytes = 36;
inline constexpr size_t kBootStateSectionHeadBytes = 16;
inline constexpr uint64_t kBootStateMaxBytes = 64ull << 20;  // the most any snapshot, section or payload may be
inline constexpr size_t kBootStateCompressMinBytes = 256;    // file form: shorter sections are stored as they are

struct BootStateHeader {
    u32 magic;
    u32 version;
    u32 bios_checksum;
    u32 entry_pc;
    u32 codegen_hash;
    u32 abi_tag;
    u32 codegen_version;
    u32 section_count;
    u32 reserved;
};
static_assert(sizeof(BootStateHeader) == kBootStateHeaderBytes, "the header is nine words");

// Where a save goes: a growing heap block (malloc'd; the caller frees it with free()).
// What a raw snapshot written into a block left there: where its RAM, VRAM and SPU RAM lie and the write
// counts of their pages (VRAM rows) when it was taken. Another raw snapshot written into the same block
// copies only the pages whose counts moved since, and leaves the rest, which holds the same bytes already.
struct BootStateRawMarks {
    uint64_t ram_at = 0, vram_at = 0, spu_ram_at = 0;  // payload offsets; 0 = not there
    uint32_t vram_epoch = 0;
    uint32_t ram[kDirtyPageCount] = {};
    uint32_t vram[kVramRows] = {};
    uint32_t spu_ram[kSpuRamPages] = {};
};

struct BootStateSink {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
    int raw = 0;  // 1 raw form, 0 file form
    const BootStateRawMarks* held = nullptr;  // raw form: what the buffer holds, if it is known
    BootStateRawMarks* wrote = nullptr;       // raw form: filled with what this snapshot leaves
};

// The build's 32-bit identity of its translated code, written into and required of every snapshot.
u32 boot_state_codegen_hash();

// Writes the file form to path through the writer of the player's files (a temporary beside it, synced
// and renamed): on failure an old file at path stays as it was.
int boot_state_save(CPUState* cpu, u32 bios_checksum, u32 entry_pc, const char* path);
// The file form in a heap block.
int boot_state_save_buffer(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out, size_t* out_size);
// The raw form in a heap block (starts at 5 MiB, which holds a whole machine without regrowth).
int boot_state_save_buffer_raw(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out, size_t* out_size);
// The same written into a heap block the caller hands over (of `capacity` bytes; none: a fresh one), which
// grows when the snapshot needs more: a block used before is written without fresh memory. The block is
// the caller's again in *out, or released on failure.
// `held` (may be null) tells what the block holds, `wrote` (may be null) receives what the snapshot leaves.
int boot_state_save_buffer_raw_into(CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t* block, size_t capacity,
                                    const BootStateRawMarks* held, BootStateRawMarks* wrote, uint8_t** out,
                                    size_t* out_size);
// The file form of a snapshot in the raw form (every section stored as it is), in a heap block: the same
// bytes the file form's saver writes of that machine. It reads nothing but the bytes given, so that it may
// run off the emulation thread. 0 for bytes that are not a raw snapshot.
int boot_state_pack_raw(const uint8_t* raw, size_t size, uint8_t** out, size_t* out_size);
// The writer behind the three above. On failure the sink's block is freed and the sink emptied.
int boot_state_save_to(BootStateSink* sink, CPUState* cpu, u32 bios_checksum, u32 entry_pc);

// One section with its head into a sink: compressed in the file form when it holds 256 bytes or more (and
// fits a u32), else stored as it is. The framing behind the savers, open to tests.
int boot_state_write_section(BootStateSink* sink, u32 type, const void* payload, uint64_t length);

// Copies the header when 36 <= size <= 64 MiB.
int boot_state_parse_header(const void* data, size_t size, BootStateHeader* out);
// Validates size and header against the expected BIOS checksum and entry; the reasons of a refusal, in
// header order and joined by ",", go to reason (may be null).
int boot_state_check_buffer(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc, char* reason,
                            size_t reason_size);
// Checks, then applies every section to the machine and cpu, then re-bases the machine on the restored
// state (the device table's resync steps).
int boot_state_load_buffer(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu);
// Reads the whole file (36 bytes to 64 MiB) and loads it.
int boot_state_load(const char* path, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu);

// One section as it was written: its type and its payload, inflated when it was stored compressed.
struct BootStateSectionData {
    u32 type = 0;
    std::vector<uint8_t> payload;
};
// Reads the sections of a snapshot in either form, in stored order, without touching the machine: for tools
// and tests that look into a state. Checks the magic and version (not the identity words) and every head,
// length and stream as a load does; 0 when anything is malformed, *out then empty.
int boot_state_read_sections(const void* data, size_t size, std::vector<BootStateSectionData>* out);

// The same loads with one more check before anything is applied: the snapshot's resume PC (the CPU record's
// pc word) must pass accept_resume_pc. kBootStateResumePcRefused leaves the machine untouched and puts the
// refused PC into *resume_pc.
// A refusal puts into *why (when given) the check that failed in the player's words, short enough for an
// on-screen notice: "state of another BIOS", "file cut short", "clock section damaged", "timers values out of
// range", "a folder is in its place".
enum BootStateLoadResult : int { kBootStateResumePcRefused = -1, kBootStateRefused = 0, kBootStateLoaded = 1 };
using BootStateResumePcCheck = bool (*)(u32 pc);
int boot_state_load_buffer_if(const void* data, size_t size, u32 expected_checksum, u32 expected_entry_pc,
                              CPUState* cpu, BootStateResumePcCheck accept_resume_pc, u32* resume_pc,
                              std::string* why = nullptr);
int boot_state_load_if(const char* path, u32 expected_checksum, u32 expected_entry_pc, CPUState* cpu,
                       BootStateResumePcCheck accept_resume_pc, u32* resume_pc, std::string* why = nullptr);

// The front end's sound output renders the SPU's frames as guest cycles pass: this is called before a state is
// taken, so that the SPU is rendered up to the clock (installed at start-up; null: nothing to catch up).
void boot_state_set_audio_catch_up(void (*fn)());

// The raw form's VRAM mirror: invalid after a reset (the next raw snapshot copies all of VRAM), and what the
// last raw snapshot did (dirty rows seen, 512 after a full copy; whether it copied row by row).
void boot_state_vram_mirror_reset();
u32 boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();

// The boot capture: armed once with a path (cut at 511 characters), written by the first trigger (the
// core's game-start detection), then disarmed whatever the outcome.
void boot_state_set_capture(const char* path, u32 bios_checksum, u32 entry_pc);
void boot_state_trigger_capture(CPUState* cpu);
