/*
 * Keeps two tables of function pointers and forwards netplay's calls through them. The slot table
 * has its null entries filled as it is stored, so its users call an entry without testing it. The
 * host table is stored as given, so each forwarder tests its entry on every call.
 */
#include "netplay/netplay_host.h"

#include <type_traits>

namespace {
NetplayHost s_host{};

// Arguments are ignored, outputs included: an unset read_slot answers 0 and leaves *out_data and
// *out_size as the caller had them.
template <typename R, typename... A>
R nothing(A...) {
    // R() would make a null pointer of a text; "" can be read without a test.
    if constexpr (std::is_same_v<R, const char*>)
        return "";
    else
        return R();
}

template <typename R, typename... A>
constexpr void or_nothing(R (*&f)(A...)) {
    if (!f) f = nothing<R, A...>;
}

// A field added to NetplaySlots needs its line here, or a null one stays null and calling it
// crashes.
constexpr NetplaySlots every_entry_set(NetplaySlots s) {
    or_nothing(s.configure);
    or_nothing(s.dir);
    or_nothing(s.root_dir);
    or_nothing(s.bios_token);
    or_nothing(s.openbios_wordsum);
    or_nothing(s.get_integrity);
    or_nothing(s.slot_exists);
    or_nothing(s.slot_compatible);
    or_nothing(s.read_slot);
    or_nothing(s.write_slot);
    or_nothing(s.request_save_protocol);
    or_nothing(s.request_load_protocol);
    or_nothing(s.request_load_blob_protocol);
    or_nothing(s.take_load_completed);
    or_nothing(s.take_load_failed);
    or_nothing(s.take_save_failed);
    or_nothing(s.last_save_pc);
    return s;
}

// Set before any start-up code runs, so that the front end's fill cannot be overwritten by it.
constinit NetplaySlots s_slots = every_entry_set({});
}  // namespace

void netplay_set_host(const NetplayHost& host) { s_host = host; }

// Replaces the whole table: an entry left null here does not keep its earlier function.
void netplay_set_slots(const NetplaySlots& slots) { s_slots = every_entry_set(slots); }

const NetplaySlots& netplay_slots() { return s_slots; }

void netplay_host_force_software_gpu() {
    if (s_host.force_software_gpu) s_host.force_software_gpu();
}

int netplay_host_savestate_pending() { return s_host.savestate_pending ? s_host.savestate_pending() : 0; }

int netplay_host_on_rb_snap_loaded() { return s_host.on_rb_snap_loaded ? s_host.on_rb_snap_loaded() : 0; }

void netplay_host_overlay_clear_lazy_miss() {
    if (s_host.overlay_clear_lazy_miss) s_host.overlay_clear_lazy_miss();
}

void netplay_host_overlay_set_load_freeze(int flag) {
    if (s_host.overlay_set_load_freeze) s_host.overlay_set_load_freeze(flag);
}

int netplay_host_overlay_load_frozen() { return s_host.overlay_load_frozen ? s_host.overlay_load_frozen() : 0; }

int netplay_host_overlay_registered_count() {
    return s_host.overlay_registered_count ? s_host.overlay_registered_count() : 0;
}
