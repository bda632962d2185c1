// Save-state slots: twelve per game and BIOS kind, each a snapshot file (boot_state.h, file form) with a
// 128 x 96 thumbnail beside it, in a folder of the save-state root named after the BIOS kind. Requests from
// the menu, the debug server, start-up and netplay only queue; the interrupt check's safe-point poll carries
// them out between two blocks of translated code: it picks a PC the guest can resume at, writes or reads
// the snapshot, and after a load resumes the guest there through the scheduler (the poll then does not
// return). Slots are numbered 0..11 here; the player sees 1..12.
//
// Emulation thread only. Functions returning int give 1 on success and 0 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "core/cpu_state.h"

inline constexpr int kSaveStateSlotCount = 12;
inline constexpr int kThumbWidth = 128;
inline constexpr int kThumbHeight = 96;
inline constexpr u32 kThumbMagic = 0x48545350;  // "PSTH"
inline constexpr size_t kThumbFileBytes = 12 + size_t(kThumbWidth) * kThumbHeight * 4;
// A thumbnail written with its state ends in a stamp of that state ("PSTS" and a CRC-32 of the state file's
// size and first 64 KiB): a picture whose stamp is not its state's is never shown beside it. Thumbnails
// without the stamp (older ones, or taken without a state) are shown as they are.
inline constexpr u32 kThumbStampMagic = 0x53545350;  // "PSTS"
inline constexpr size_t kThumbStampedFileBytes = kThumbFileBytes + 8;
inline constexpr uint64_t kSlotFileMaxBytes = 8ull << 20;
inline constexpr double kSaveDeferLimitMs = 2000.0;

// The safe-point poll: carries out a queued save (before a queued load). resume_pc is the resume PC the
// interrupt check holds for the interrupted code (0 when it has none).
void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

// A second poll run after the slots' own at every safe point (the headless harness keeps its snapshots in
// memory with it); null removes it.
using SavestatePollHook = void (*)(CPUState* cpu, u32 resume_pc);
void savestate_set_poll_hook(SavestatePollHook hook);

// The save-state root, the identity every snapshot is written and checked with, and the BIOS token
// ("openbios" or "scph1001") that names the slot folder under the root. "\" in root counts as "/". With a
// token the one-time move of older flat slot files into their BIOS folder runs; without one (netplay's
// sandbox) the root itself holds the slots. An empty root means the working directory.
void savestate_configure(const std::filesystem::path& root, u32 bios_checksum, u32 entry_pc, const char* bios_token,
                         u32 openbios_word_sum);
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
u32 savestate_openbios_wordsum();
void savestate_get_integrity(u32* bios_checksum, u32* entry_pc);

int savestate_slot_path(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);
// Something stands at the slot's file name, whatever it is (an empty file, a folder, a FIFO): a load of it
// is tried and refused with its reason rather than called empty.
int savestate_slot_taken(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
// The whole slot file (1 byte to 8 MiB) in a malloc'd block the caller frees.
int savestate_read_slot(int slot, uint8_t** out_data, size_t* out_size);
int savestate_write_slot(int slot, const uint8_t* data, size_t length);
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t size);
// 1 while a request waits or a save's files are being written.
int savestate_pending();
// A save's files are written off the emulation thread; this waits until they are on disk and the save is
// finished (its line printed, its result given). Every function here that reads or writes slot files, or
// a load, waits for that first.
void savestate_finish_writes();
// The status members "generation", "pending", "last_ok", "last_op", "last_slot" (no braces).
void savestate_status_json(char* buffer, size_t size);
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
u32 savestate_last_save_pc();

// What the slots ask of netplay. Defaults: the netplay front.
struct SavestateNetplay {
    int (*active)();
    int (*is_host)();
    u32 (*sticky_bb_pc)();
    int (*request_save)(int slot);
    int (*request_load)(int slot);
};
const SavestateNetplay& savestate_netplay();

// ---- Test seams ----
void savestate_set_netplay_for_testing(const SavestateNetplay* netplay);  // null: the defaults
void savestate_set_clock_for_testing(double (*now_ms)());                 // null: the host clock
// What a successful load ends with (default psx_scheduler_resume_at, which does not return).
void savestate_set_resume_for_testing(void (*resume_at)(u32 pc));
// Forgets the configuration, the queue, the results and the status.
void savestate_reset_for_testing();

// Rewind is inert in this program: every call does nothing, and the queries answer "off".
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
void psx_rewind_shutdown();
