// A headless machine for tests and benchmarks: builds the emulated PS1 in the start-up order of the
// program (BIOS back end, memory, renderer and GPU, DMA, MDEC, root counters, interrupts, SIO, SPU,
// CD-ROM drive, memory cards, pads, vblank callback, CPU record at the reset vector) and runs the guest
// scheduler for a number of vblanks with scripted pad input, the software renderer and no window.
//
// One machine exists per process (the emulated devices are module state). Every run starts a new pass:
// the machine is built from scratch and boots from 0xBFC00000.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace headless {

struct MachineConfig {
    std::string bios_path;  // 512 KiB ROM image
    std::string disc_path;  // cue/bin, iso, chd ...; empty = no disc
    std::string card_dir;   // memory-card directory (card1.mcd, card2.mcd); empty = no cards
    int disc_speed_divisor = 1;  // 1 real speed, n > 1 n times faster, 0 accelerated
    bool boot_skip = false;      // return at once from the BIOS shell (no start-up screen)
    // Do not register the program's text as the reference of its translation: the code guard then
    // never runs the translation, and the program runs in the interpreter.
    bool interpret_game = false;
    // Renderer back end (a gr_set_backend number). A hardware renderer draws only when its context was
    // set up before the run; otherwise it behaves as the software renderer.
    int renderer = 0;
    // The debug server's port as --debug-port gives it (0: it does not listen).
    int debug_port = 0;
    // Runs the freeze watchdog as the program does (its thread is started once per process and watches
    // every run made with this set).
    bool freeze_heartbeat = false;
};

// One section of a machine snapshot: a type number and the bytes its owner wrote.
struct SnapshotSection {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

// The machine state at one safe point of the interrupt check, in the raw form of the machine-state snapshot
// (its CPU record's PC is where execution resumes), and the frame it was taken at.
struct MachineSnapshot {
    uint32_t frame = 0;
    std::vector<uint8_t> blob;
    bool empty() const { return blob.empty(); }
    // The blob's sections in the order they are stored (the raw form keeps every payload as it is).
    std::vector<SnapshotSection> sections() const;
};

// Pad 1 buttons for a frame: the 16 button bits active low (0xFFFF = nothing pressed).
using PadScript = std::function<uint16_t(uint32_t frame)>;

// The first safe point of the interrupt check after a present: the frame presented, the live CPU record and
// the PC at which the guest resumes from this point (what a snapshot taken here records).
struct FrameSafePoint {
    uint32_t frame;
    CPUState* cpu;
    uint32_t resume_pc;
};

struct RunOptions {
    uint32_t vblanks = 60;          // stop at the vblank that presents this many frames
    PadScript pad1;                 // none: nothing pressed
    PadScript pad2;                 // none: no pad in port 2
    uint32_t save_at_frame = 0;     // 0 = no snapshot; else taken at the first safe point after that frame
    const MachineSnapshot* restore = nullptr;  // loaded at the first safe point of the run
    // Called at every vblank's present with the frame it presents (after pad input was set).
    std::function<void(uint32_t frame)> on_vblank;
    // Asked at every vblank after on_vblank; true ends the run at that vblank.
    std::function<bool(uint32_t frame)> stop_at;
    // Called at the first safe point after every present. A hook that loaded a machine state into the CPU
    // record returns the frame that state was taken at: the run goes on from there, at the record's pc.
    std::function<std::optional<uint32_t>(const FrameSafePoint& point)> on_frame;
};

struct AudioStats {
    uint64_t frames = 0;           // stereo frames rendered
    uint64_t nonzero_frames = 0;   // frames with a nonzero sample
    int32_t peak = 0;              // largest absolute sample
    uint32_t first_audible_vblank = 0;  // 0 = never
};

struct RunResult {
    bool ok = false;
    std::string error;
    uint32_t frames = 0;      // presented frames at the stop
    AudioStats audio;
    MachineSnapshot saved;    // when save_at_frame was set
};

// Builds a fresh machine and runs it. Fails (ok false, error set) when the BIOS or the disc cannot be used.
RunResult run_machine(const MachineConfig& config, const RunOptions& options);

// Reads of the machine as the last run left it.
uint32_t guest_word(uint32_t addr);
const uint8_t* guest_ram();                 // 2 MiB
const uint16_t* vram();                     // 1024 x 512
const uint8_t* spu_ram();                   // 512 KiB
// The displayed picture as 0xFFRRGGBB rows (width x height), and its FNV-1a 64-bit hash.
std::vector<uint32_t> display_picture(uint32_t* width, uint32_t* height);
uint64_t display_picture_hash();
// Writes the displayed picture as a binary PPM file; false with the reason in *error (may be null).
bool write_display_ppm(const std::string& path, std::string* error = nullptr);

// Flushes the memory cards to their files (the run does it at its end too).
void flush_cards();

}  // namespace headless
