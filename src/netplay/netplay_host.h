// What netplay asks of the front end and the overlay loader above it: the front end fills the records at
// start-up, as it does the machine's hooks. A null entry does nothing and answers 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct NetplayHost {
    void (*force_software_gpu)();  // a match runs on the software GPU
    int (*savestate_pending)();    // a save or load of the player's slots waits to run
    int (*on_rb_snap_loaded)();    // after a rollback snapshot was loaded: the front end's fix-ups, then netplay's
    // The overlay loader: a loaded state forgets its lazy misses; the self-check freezes its loads.
    void (*overlay_clear_lazy_miss)();
    void (*overlay_set_load_freeze)(int flag);
    int (*overlay_load_frozen)();
    int (*overlay_registered_count)();
};
void netplay_set_host(const NetplayHost& host);

void netplay_host_force_software_gpu();
int netplay_host_savestate_pending();
int netplay_host_on_rb_snap_loaded();
void netplay_host_overlay_clear_lazy_miss();
void netplay_host_overlay_set_load_freeze(int flag);
int netplay_host_overlay_load_frozen();
int netplay_host_overlay_registered_count();

// The player's save-state slots, which a coordinated save or load of a match goes through: the host saves
// and loads its own slot, the guest's copy of it lives in a sandbox folder that netplay points the slots at
// for the match and back afterwards. Functions returning int give 1 on success and 0 otherwise.
struct NetplaySlots {
    // Points the slots at a root (with a BIOS token: its BIOS folder under it) and the identity they check.
    void (*configure)(const std::filesystem::path& root, uint32_t bios_checksum, uint32_t entry_pc,
                      const char* bios_token, uint32_t openbios_word_sum);
    const char* (*dir)();
    const char* (*root_dir)();
    const char* (*bios_token)();
    uint32_t (*openbios_wordsum)();
    void (*get_integrity)(uint32_t* bios_checksum, uint32_t* entry_pc);
    int (*slot_exists)(int slot);
    int (*slot_compatible)(int slot, char* reason, size_t reason_size);
    // The whole slot file in a malloc'd block the caller frees.
    int (*read_slot)(int slot, uint8_t** out_data, size_t* out_size);
    int (*write_slot)(int slot, const uint8_t* data, size_t length);
    // The match's own requests, which the slots carry out at the next safe point as they do the player's.
    int (*request_save_protocol)(int slot);
    int (*request_load_protocol)(int slot);
    int (*request_load_blob_protocol)(const uint8_t* data, size_t size);
    // The outcome of the last request, each taken once.
    int (*take_load_completed)();
    int (*take_load_failed)();
    int (*take_save_failed)();
    uint32_t (*last_save_pc)();  // the resume PC the last save was taken at; 0 when none
};
// Null entries become ones that do nothing and answer 0 (a text: "").
void netplay_set_slots(const NetplaySlots& slots);
// The record in use, every entry set.
const NetplaySlots& netplay_slots();
