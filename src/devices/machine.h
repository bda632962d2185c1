// The machine's one list of its parts: every device (and every other piece of machine state that a
// snapshot holds) in start-up order, with its start-up step, its section of the machine-state snapshot
// (type, name, size, writer, reader) and what it re-bases after a restore. Machine construction, the
// headless harness, save states, rewind and netplay iterate this table; nothing else lists the devices.
// It sits at the top of the machine, beside the GPU and the CD-ROM drive, where every part is in sight;
// core below it names none of the devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/cpu_state.h"

// Section types of the machine-state snapshot.
enum MachineSection : uint32_t {
    kSectionNone = 0,
    kSectionCpu = 1,
    kSectionRam = 2,
    kSectionScratchpad = 3,
    kSectionInterrupts = 4,
    kSectionTimers = 5,
    kSectionClock = 6,
    kSectionGpu = 7,
    kSectionVram = 8,
    kSectionSpu = 9,
    kSectionSpuRam = 10,
    kSectionCdrom = 11,
    kSectionDma = 12,
    kSectionSio = 13,
    kSectionDirtyRam = 14,
    kSectionMdec = 15,
    kSectionIcache = 16,
    kSectionProgram = 17,
};

// What the devices need to start. The CPU record lives with whoever builds the machine.
struct MachineSetup {
    std::string bios_path;   // 512 KiB BIOS image
    std::string disc_path;   // empty: an empty drive
    int renderer = 0;        // gr_set_backend's number (0 software, 1 OpenGL, 2 Vulkan)
    int render_scale = 1;
    int texture_filter = 0;
    int spu_high_quality = 0;
    CPUState* cpu = nullptr;
};

struct MachineDevice {
    const char* name;
    uint32_t section;  // its section type, kSectionNone when it has none
    // Its start-up step (null: none); false, with the reason in *error, when the machine cannot start.
    bool (*start)(const MachineSetup& setup, std::string* error);
    // The section: its size now, the writer (false when capacity is short) and the reader, which checks
    // the whole section first and changes nothing when it refuses it.
    size_t (*snapshot_bytes)(CPUState* cpu);
    bool (*snapshot_write)(CPUState* cpu, uint8_t* out, size_t capacity);
    bool (*snapshot_read)(CPUState* cpu, const uint8_t* data, size_t length);
    // After all sections were read, in table order: re-bases what follows from the restored state.
    void (*resync_after_restore)(CPUState* cpu);
    // The section's fields as text (" name value" items), or null when it is a plain byte block.
    void (*snapshot_dump)(char* text, size_t capacity);
};

// The table, in start-up order.
std::span<const MachineDevice> machine_devices();
// The row of a section type, or null.
const MachineDevice* machine_device_for_section(uint32_t type);
// Section types in the order a machine-state snapshot writes them (1 to 13, 15, 16, 14).
std::span<const uint32_t> machine_snapshot_order();

// Runs every start-up step in table order; false with the first failure's reason.
bool machine_start(const MachineSetup& setup, std::string* error);
// Runs every re-base step in table order (after a whole snapshot was read).
void machine_resync_after_restore(CPUState* cpu);
