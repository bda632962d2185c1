// The session pump of the front and the barrier it runs: both machines start from the host's memory
// cards, and a state saved or loaded in a match is the same state on both. The host drives every exchange
// with the session's state probes and transfers; the guest answers. Everything the guest receives comes
// from a peer nobody authenticated: a blob is checked whole before anything is written, and a probe or a
// transfer the barrier is not waiting for changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/memcard.h"
#include "netplay/netplay_host.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"
#include "state/boot_state.h"

namespace {

// These numbers travel with every probe and transfer, so both machines must agree on them. A
// probe's size field refines the operation: a save or load with a size carries a hash, one without
// a size coordinates the two machines.
enum : uint8_t { kOpSave = 0, kOpLoad = 1, kOpCards = 2, kOpMediaKeyFrame = 3 };

// Sent as the value of a load probe of size zero to ask whether the guest has applied its load.
// With a size, the same field is a hash, so the size has to be looked at first.
constexpr uint32_t kReadyProbeValue = 0x4C4F4144;  // "LOAD"
constexpr int kLastSlot = 11;
// Upper limit on the extra pumps in one np_pump_session call, so a long transfer moves faster
// without holding the caller until it ends.
constexpr int kBusyPumps = 12;
constexpr size_t kCardImageBytes = 0x20000;
// 4 header bytes and two images of 131072 bytes make 262148 bytes.
constexpr size_t kCardBlobBytes = 4 + 2 * kCardImageBytes;
static_assert(kCardImageBytes == kMemcardBytes, "a card image in the blob is a whole card");

void say(const char* fmt, auto... args) {
    std::printf(fmt, args...);
    std::fflush(stdout);
}

RNetSession* session() { return g_np.session; }
bool running() { return g_np.session && rnet_session_is_running(g_np.session); }
bool valid_slot(int slot) { return slot >= 0 && slot <= kLastSlot; }

// A slot file in a block of our own.
struct SlotFile {
    uint8_t* data = nullptr;
    size_t size = 0;
    SlotFile() = default;
    SlotFile(const SlotFile&) = delete;
    SlotFile& operator=(const SlotFile&) = delete;
    ~SlotFile() { std::free(data); }
    // Any block from an earlier read is freed first, so one object can be read into repeatedly. An
    // empty file counts as a failure; a block that came with it is still freed by the destructor.
    bool read(int slot) {
        std::free(data);
        data = nullptr;
        size = 0;
        return netplay_slots().read_slot(slot, &data, &size) == 1 && data && size > 0;
    }
    // Meant for use after a successful read, when data and size describe a real block.
    uint32_t hash() const { return rnet_checksum(data, size); }
};

// The size is compared first, so a file of another length is rejected without being hashed.
bool same_blob(const SlotFile& f, uint32_t size, uint32_t hash) { return f.size == size && f.hash() == hash; }

// Why a card blob from the host is refused; null when it may be imported.
const char* card_blob_refusal(const uint8_t* blob, uint32_t size) {
    if (g_np.sandbox_cards_failed) return "the netplay card folder could not be used";
    // The size check has to come before the presence bytes are read: it guarantees that blob[0]
    // and blob[1] exist and that both images lie inside the blob.
    if (size != kCardBlobBytes) return "wrong size";
    if (blob[0] > 1 || blob[1] > 1) return "bad presence byte";
    return nullptr;
}

// Why a state blob from the host may not become a slot or be loaded; null when it may. The header names
// this build and this BIOS, and every section is whole.
bool state_blob_acceptable(const uint8_t* blob, size_t size, char* reason, size_t reason_size) {
    u32 checksum = 0, entry = 0;
    netplay_slots().get_integrity(&checksum, &entry);
    if (!boot_state_check_buffer(blob, size, checksum, entry, reason, reason_size)) return false;
    // The parsed sections are thrown away. Only the fact that all of them could be read matters
    // here.
    std::vector<BootStateSectionData> sections;
    if (boot_state_read_sections(blob, size, &sections)) return true;
    std::snprintf(reason, reason_size, "sections damaged or cut short");
    return false;
}

// Only the state changes. barrier_slot keeps its value, and host_save_reply and host_load_reply
// still use it after going idle.
void go_idle() { g_np.barrier_state = kNpBarrierIdle; }

// With staged_valid at zero, commit_load_sync falls back to a neutral pad unless a new pad is
// staged in the meantime.
void clear_sample_flags() { g_np.admitted = g_np.tip_staged = g_np.staged_valid = g_np.live_valid = 0; }

void clear_movie_hold(const char* reason) {
    if (g_np.rollback_mode) psx_netplay_rb_clear_fmv_desync_hold(reason);
}

// Each transfer handler calls this after its last use of the blob, because the blob pointer comes
// from the session.
void finish_transfer() { rnet_session_state_finish(session(), 0); }

// Both machines take the coordinated load of the slot from here on.
void enter_load_applying() {
    np_starvation_reset();
    g_np.load_committed = g_np.load_applied = g_np.load_ready_acked = 0;
    clear_sample_flags();
    g_np.barrier_state = kNpBarrierLoadApplying;
}

// Both machines count ticks afresh from the loaded state, with the same first inputs.
void commit_load_sync() {
    // Runs once per load, however often the ready exchange is repeated. enter_load_ready clears
    // load_committed and so arms it again.
    if (g_np.load_committed || !g_np.session) return;
    // Sending stops before the tick count restarts. resume_inputs is the counterpart that lifts
    // this on the failure paths.
    rnet_session_set_input_send_suppress(session(), 1);
    rnet_session_hard_resync(session());
    // The pad is normalised before it is primed and stored, so the session's delayed inputs and
    // staged_pad hold the same bytes.
    PsxNetPad pad = g_np.staged_valid ? g_np.staged_pad : np_neutral_pad(1);
    psx_netplay_normalize_pad(&pad);
    rnet_session_prime_delay_inputs(session(), reinterpret_cast<const uint8_t*>(&pad), sizeof pad);
    g_np.staged_pad = pad;
    g_np.staged_valid = 1;
    // Digests of the old timeline are never compared with the loaded one.
    rbe_hc_reset(&g_np.hc);
    np_frame_tracking_reset();
    // A rewind put off earlier refers to ticks counted before the resync.
    np_rollback_clear_deferred_rewind();
    g_np.load_committed = 1;
    g_np.admitted = g_np.tip_staged = 0;
    clear_movie_hold("netplay load sync");
}

// A file left in the slot by an earlier save does not count until this barrier has staged its own
// request. A PC of zero also counts as not written.
bool slot_file_written_by_last_save() {
    return g_np.save_staged && netplay_slots().slot_exists(g_np.barrier_slot) && netplay_slots().last_save_pc() != 0;
}

// ---- The guest's answers ----

void guest_card_probe(uint32_t size, uint32_t hash) {
    std::vector<uint8_t> blob;
    const bool same = np_build_card_blob(&blob) && blob.size() == size && rnet_checksum(blob.data(), blob.size()) == hash;
    rnet_session_state_probe_reply(session(), same ? 1 : 0);
    if (same) g_np.mc_synced = 1;
}

// The first call arms the save and later calls poll it. The write itself is started by
// np_barrier_stage_save when the target tick is reached.
void guest_save_coordination(int slot, uint32_t target) {
    if (g_np.barrier_state != kNpBarrierSaveCoord) {
        g_np.barrier_state = kNpBarrierSaveCoord;
        g_np.barrier_slot = slot;
        g_np.save_target_tick = target;
        g_np.save_staged = g_np.guest_save_written = 0;
        say("tessaly: netplay guest save slot=%u — armed target sim=%u\n", unsigned(slot), target);
    }
    // The host's probe is answered once the local write is done (or failed).
    if (!netplay_host_savestate_pending() && netplay_slots().take_save_failed()) {
        rnet_session_state_probe_reply(session(), 0);
        say("tessaly: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
            unsigned(g_np.barrier_slot));
        go_idle();
        return;
    }
    // guest_save_written limits the answer to one per save, although the conditions after it stay
    // true on later pumps.
    if (!g_np.guest_save_written && slot_file_written_by_last_save()) {
        g_np.guest_save_written = 1;
        rnet_session_state_probe_reply(session(), 1);
        say("tessaly: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until hash probe)\n",
            unsigned(g_np.barrier_slot), netplay_slots().last_save_pc());
    }
}

// On a match the guest is finished and goes idle. On a miss it records the slot, so that
// transfer_expected lets through only a save transfer for that slot.
void guest_save_hash_probe(int slot, uint32_t size, uint32_t hash) {
    SlotFile own;
    if (own.read(slot) && same_blob(own, size, hash)) {
        rnet_session_state_probe_reply(session(), 1);
        go_idle();
        say("tessaly: netplay guest save slot=%u — hashes match, skip transfer\n", unsigned(slot));
        clear_movie_hold("netplay save complete");
        return;
    }
    rnet_session_state_probe_reply(session(), 0);
    g_np.barrier_slot = slot;
    g_np.barrier_state = kNpBarrierSaveXfer;
}

// A match needs equal bytes and a slot this build can load. Equal bytes that cannot be loaded fall
// through to the miss below, and the host then sends its copy.
void guest_load_hash_probe(int slot, uint32_t size, uint32_t hash) {
    SlotFile own;
    if (own.read(slot) && same_blob(own, size, hash)) {
        char reason[192] = {};
        if (netplay_slots().slot_compatible(slot, reason, sizeof reason)) {
            rnet_session_state_probe_reply(session(), 1);
            // A repeated probe during an ongoing load is answered again, but must not request a
            // second load or reset the load flags.
            if (g_np.barrier_state == kNpBarrierLoadApplying || g_np.barrier_state == kNpBarrierLoadReady) return;
            g_np.barrier_slot = slot;
            netplay_slots().request_load_protocol(slot);
            enter_load_applying();
            say("tessaly: netplay guest load slot=%u — hashes match, applying…\n", unsigned(slot));
            return;
        }
        say("tessaly: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer\n",
            unsigned(slot), reason[0] ? reason : "incompatible");
    }
    rnet_session_state_probe_reply(session(), 0);
    g_np.barrier_slot = slot;
    g_np.barrier_state = kNpBarrierLoadXfer;
    say("tessaly: netplay guest load slot=%u — hash miss, waiting for transfer…\n", unsigned(slot));
}

void enter_load_ready();

// Silence is the answer while the load is still being applied: the host stays in its ready state
// until a reply comes.
void guest_ready_probe() {
    // np_pump_session handles probes before apply_load_step, so a load that has just completed is
    // picked up here and can be acknowledged in the same pump.
    if (g_np.barrier_state == kNpBarrierLoadApplying && !netplay_host_savestate_pending() && netplay_slots().take_load_completed())
        enter_load_ready();
    if (g_np.barrier_state != kNpBarrierLoadReady && !g_np.load_applied) return;
    // The guest commits only after its reply was accepted. If sending fails, load_committed stays
    // zero and a later call tries again.
    if (rnet_session_state_probe_reply(session(), 1) != 0) return;
    commit_load_sync();
    if (!g_np.load_ready_acked) {
        g_np.load_ready_acked = 1;
        say("tessaly: netplay load slot=%u — ready acked, waiting lockstep…\n", unsigned(g_np.barrier_slot));
    }
}

// The size separates two meanings of the value. A save probe with size 0 and value 500 arms a save
// for tick 500; with size 4096, the value 500 would be the hash of a 4096-byte file.
void guest_handle_probe() {
    uint8_t op = 0, slot = 0;
    uint32_t size = 0, value = 0;
    if (!rnet_session_state_probe_pending(session(), &op, &slot, &size, &value)) return;
    if (op == kOpMediaKeyFrame && size) {
        const int match = psx_netplay_rb_media_kf_probe_match(size, value);
        rnet_session_state_probe_reply(session(), match);
        say("tessaly: netplay MEDIA-KF probe — %s (size=%u crc=%08x)\n", match ? "match" : "miss", size, value);
        return;
    }
    if (op == kOpCards && size) return guest_card_probe(size, value);
    // The slot service would refuse the slot: answered as a miss, nothing arms.
    if ((op != kOpSave && op != kOpLoad) || !valid_slot(slot)) {
        rnet_session_state_probe_reply(session(), 0);
        rnet_session_state_probe_finish(session());
        return;
    }
    if (size && op == kOpSave) return guest_save_hash_probe(slot, size, value);
    if (size) return guest_load_hash_probe(slot, size, value);
    // Tested after the sized probes, so a file hash that happens to equal the ready value is still
    // treated as a hash.
    if (op == kOpLoad && value == kReadyProbeValue) return guest_ready_probe();
    guest_save_coordination(slot, value);
}

// ---- Completed transfers ----

void guest_cards_arrived(const uint8_t* blob, uint32_t size) {
    if (const char* why = card_blob_refusal(blob, size)) {
        say("tessaly: netplay guest memory cards refused (%s, %u bytes) — cards unchanged\n", why, size);
        finish_transfer();
        go_idle();
        return;
    }
    for (int card = 0; card < 2; ++card) {
        // Card 0 starts at offset 4 and card 1 at 4 + 131072 = 131076. A card whose presence byte
        // is 0 is skipped, and the guest's own card in that position stays as it is.
        if (blob[card] == 1 && memcard_import_raw(card, blob + 4 + size_t(card) * kCardImageBytes) != 0) {
            say("tessaly: netplay guest memory card %d import failed\n", card + 1);
            finish_transfer();
            go_idle();
            return;
        }
    }
    g_np.mc_synced = 1;
    finish_transfer();
    go_idle();
    // A tick admitted before the cards changed has to be admitted again.
    g_np.admitted = 0;
    say("tessaly: netplay guest memory cards synced from host (%u bytes)\n", size);
}

// The blob is checked, written, then read back and compared with what arrived. Each outcome
// releases the transfer and ends the barrier, but only a verified file clears the movie hold.
void guest_save_arrived(int slot, const uint8_t* blob, uint32_t size) {
    char reason[192] = {};
    if (!state_blob_acceptable(blob, size, reason, sizeof reason)) {
        say("tessaly: netplay guest save slot=%u — blob refused (%s, %u bytes)\n", unsigned(slot), reason, size);
    } else if (!netplay_slots().write_slot(slot, blob, size)) {
        say("tessaly: netplay guest save slot=%u — write failed\n", unsigned(slot));
    } else {
        SlotFile back;
        if (back.read(slot) && same_blob(back, size, rnet_checksum(blob, size))) {
            say("tessaly: netplay guest save slot=%u — synced (%zu bytes)\n", unsigned(slot), size_t(size));
            clear_movie_hold("netplay save complete");
        } else {
            say("tessaly: netplay guest save slot=%u — post-CRC mismatch\n", unsigned(slot));
        }
    }
    finish_transfer();
    go_idle();
}

// The load is staged from the blob in memory, not from the slot file. That is why a failed write
// below is only logged and the load goes on.
void guest_load_arrived(int slot, const uint8_t* blob, uint32_t size) {
    char reason[192] = {};
    // The order matters: the blob reaches the load request only after it has passed the check.
    if (!state_blob_acceptable(blob, size, reason, sizeof reason) || !netplay_slots().request_load_blob_protocol(blob, size)) {
        say("tessaly: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n", unsigned(slot),
            size_t(size), netplay_slots().dir());
        finish_transfer();
        go_idle();
        return;
    }
    if (!netplay_slots().write_slot(slot, blob, size))
        say("tessaly: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n", unsigned(slot));
    finish_transfer();
    enter_load_applying();
    say("tessaly: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
}

// The transfer the barrier state waits for, by operation and slot.
bool transfer_expected(uint8_t op, uint8_t slot) {
    switch (g_np.barrier_state) {
        case kNpBarrierMcXfer: return op == kOpCards;
        case kNpBarrierSaveXfer: return op == kOpSave && slot == g_np.barrier_slot;
        case kNpBarrierLoadXfer: return op == kOpLoad && slot == g_np.barrier_slot;
        // The guest has no state of its own for the cards: it waits for them until they are synchronised.
        case kNpBarrierIdle: return op == kOpCards && !g_np.is_host && !g_np.mc_synced;
        default: return false;
    }
}

void handle_completed_transfer() {
    uint8_t op = 0, slot = 0;
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    if (!rnet_session_state_take_ready(session(), &op, &slot, &blob, &size)) return;
    if (op == kOpMediaKeyFrame) {
        psx_netplay_rb_media_kf_on_ready(blob, size);
        finish_transfer();
        go_idle();
        return;
    }
    // An unexpected transfer is still finished, or exchange_free would stay false and block new
    // requests. The barrier state is left alone.
    if (!transfer_expected(op, slot)) {
        finish_transfer();
        return;
    }
    // On the host, completion means its own blob has been sent. Cards and saves end here; a load
    // continues, with the host loading from its own slot file.
    if (g_np.is_host) {
        if (op == kOpCards) {
            g_np.mc_synced = 1;
            g_np.admitted = 0;
        } else if (op == kOpSave) {
            say("tessaly: netplay save slot=%u — transfer complete\n", unsigned(slot));
            clear_movie_hold("netplay save complete");
        }
        if (op != kOpLoad) {
            finish_transfer();
            go_idle();
            return;
        }
        netplay_slots().request_load_protocol(slot);
        finish_transfer();
        enter_load_applying();
        say("tessaly: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
        return;
    }
    if (op == kOpCards) return guest_cards_arrived(blob, size);
    if (op == kOpSave) return guest_save_arrived(slot, blob, size);
    guest_load_arrived(slot, blob, size);
}

// ---- Load application ----

void resume_inputs() { rnet_session_set_input_send_suppress(session(), 0); }

// Reached by both machines once their own load is done. The host then asks the guest with the
// ready probe, and the guest answers from guest_ready_probe. load_committed is cleared so that
// commit_load_sync runs for this load.
void enter_load_ready() {
    g_np.load_applied = 1;
    g_np.load_committed = 0;
    clear_sample_flags();
    g_np.barrier_state = kNpBarrierLoadReady;
    if (!g_np.is_host) {
        say("tessaly: netplay guest load slot=%d — applied, waiting for host…\n", g_np.barrier_slot);
        return;
    }
    if (rnet_session_state_probe(session(), kOpLoad, uint8_t(g_np.barrier_slot), 0, kReadyProbeValue) == 0) {
        say("tessaly: netplay load slot=%d — applied, waiting for guest…\n", g_np.barrier_slot);
        return;
    }
    // Without a probe no ready answer can come, so the host leaves the barrier and sends inputs
    // again.
    say("tessaly: netplay load slot=%d — ready probe failed\n", g_np.barrier_slot);
    go_idle();
    g_np.load_applied = 0;
    resume_inputs();
}

// Polls the slot service on both machines and does nothing while a savestate is still pending.
void apply_load_step() {
    if (g_np.barrier_state != kNpBarrierLoadApplying || netplay_host_savestate_pending()) return;
    if (netplay_slots().take_load_failed()) {
        say("tessaly: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier\n",
            g_np.barrier_slot);
        // Both the probe and the transfer are finished, so neither keeps the exchange occupied.
        // load_apply_failed then stays set until psx_netplay_consume_load_apply_failed collects
        // it.
        rnet_session_state_probe_finish(session());
        finish_transfer();
        go_idle();
        g_np.load_applied = g_np.load_ready_acked = g_np.load_committed = 0;
        g_np.load_apply_failed = 1;
        resume_inputs();
        return;
    }
    if (netplay_slots().take_load_completed() || g_np.load_applied) enter_load_ready();
}

// ---- The host's exchanges ----

void host_card_reply(int answer) {
    rnet_session_state_probe_finish(session());
    go_idle();
    if (answer) {
        g_np.mc_synced = 1;
        return;
    }
    std::vector<uint8_t> blob;
    if (np_build_card_blob(&blob) &&
        rnet_session_state_begin(session(), kOpCards, 0, blob.data(), uint32_t(blob.size())) == 0) {
        g_np.barrier_state = kNpBarrierMcXfer;
        say("tessaly: netplay memory cards differ — transferring %zu bytes to guest\n", blob.size());
        return;
    }
    // If the transfer cannot start, the cards count as settled anyway, because request_gate
    // ignores saves and loads until mc_synced is set.
    g_np.mc_synced = 1;
}

void host_save_written() {
    if (!netplay_host_savestate_pending() && netplay_slots().take_save_failed()) {
        say("tessaly: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n", g_np.barrier_slot);
        rnet_session_state_probe_finish(session());
        go_idle();
        return;
    }
    // The guest's answer says its own write is done; whether it matched is the hash probe's business.
    if (!slot_file_written_by_last_save() || !rnet_session_state_probe_take_reply(session(), nullptr)) return;
    rnet_session_state_probe_finish(session());
    SlotFile file;
    // The size limit is checked before the size is narrowed to 32 bits for the probe.
    if (!file.read(g_np.barrier_slot) || file.size > kRNetStateMaxBytes ||
        rnet_session_state_probe(session(), kOpSave, uint8_t(g_np.barrier_slot), uint32_t(file.size), file.hash()) != 0) {
        say("tessaly: netplay save slot=%d — hash probe failed\n", g_np.barrier_slot);
        go_idle();
        return;
    }
    say("tessaly: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", g_np.barrier_slot, unsigned(file.size),
        netplay_slots().last_save_pc());
    g_np.barrier_state = kNpBarrierSaveProbe;
}

// The barrier goes idle first, so each early return leaves it idle. Only a transfer that really
// began moves it on to kNpBarrierSaveXfer.
void host_save_reply(int answer) {
    rnet_session_state_probe_finish(session());
    go_idle();
    if (answer) {
        say("tessaly: netplay save slot=%d — hashes match, skip transfer\n", g_np.barrier_slot);
        clear_movie_hold("netplay save complete");
        return;
    }
    if (netplay_slots().last_save_pc() == 0) {
        say("tessaly: netplay save slot=%d — refusing null-PC transfer\n", g_np.barrier_slot);
        return;
    }
    SlotFile file;
    if (!file.read(g_np.barrier_slot) || file.size > kRNetStateMaxBytes ||
        rnet_session_state_begin(session(), kOpSave, uint8_t(g_np.barrier_slot), file.data, uint32_t(file.size)) != 0) {
        say("tessaly: netplay save slot=%d — transfer begin failed\n", g_np.barrier_slot);
        return;
    }
    say("tessaly: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)\n", g_np.barrier_slot, file.size,
        netplay_slots().last_save_pc());
    g_np.barrier_state = kNpBarrierSaveXfer;
}

// On a match the host loads its own file at once. Otherwise it sends the file and loads only after
// the transfer completes; a read or start failure leaves the barrier idle.
void host_load_reply(int answer) {
    rnet_session_state_probe_finish(session());
    go_idle();
    if (answer) {
        netplay_slots().request_load_protocol(g_np.barrier_slot);
        enter_load_applying();
        say("tessaly: netplay load slot=%d — hashes match, applying…\n", g_np.barrier_slot);
        return;
    }
    SlotFile file;
    if (!file.read(g_np.barrier_slot) || file.size > kRNetStateMaxBytes) return;
    g_np.load_applied = g_np.load_committed = 0;
    if (rnet_session_state_begin(session(), kOpLoad, uint8_t(g_np.barrier_slot), file.data, uint32_t(file.size)) != 0)
        return;
    say("tessaly: netplay load slot=%d — transferring %zu bytes\n", g_np.barrier_slot, file.size);
    g_np.barrier_state = kNpBarrierLoadXfer;
}

void host_step() {
    // Must come before the reply is taken below: taking it here would consume the guest's answer
    // before the host's own write is done.
    if (g_np.barrier_state == kNpBarrierSaveCoord) return host_save_written();
    int answer = 0;
    if (!rnet_session_state_probe_take_reply(session(), &answer)) return;
    switch (g_np.barrier_state) {
        case kNpBarrierMcProbe: return host_card_reply(answer);
        case kNpBarrierSaveProbe: return host_save_reply(answer);
        case kNpBarrierLoadProbe: return host_load_reply(answer);
        // The guest committed when it sent this reply and the host commits on receiving it, so
        // both restart their tick count around the same exchange.
        case kNpBarrierLoadReady:
            rnet_session_state_probe_finish(session());
            commit_load_sync();
            g_np.load_ready_acked = 1;
            say("tessaly: netplay load slot=%d — mutual ready, waiting lockstep…\n", g_np.barrier_slot);
            return;
        default: return;
    }
}

// Free means that nothing is in flight and no received blob is waiting to be handled.
bool exchange_free() {
    return !rnet_session_state_busy(session()) &&
           !rnet_session_state_take_ready(session(), nullptr, nullptr, nullptr, nullptr);
}

// Sent at most once while mc_probe_sent stays set, and only from idle, so it cannot displace
// another exchange.
void host_probe_cards() {
    if (g_np.mc_synced || g_np.mc_probe_sent || g_np.barrier_state != kNpBarrierIdle || !exchange_free()) return;
    std::vector<uint8_t> blob;
    if (!np_build_card_blob(&blob) || rnet_session_state_probe(session(), kOpCards, 0, uint32_t(blob.size()),
                                                               rnet_checksum(blob.data(), blob.size())) != 0) {
        g_np.mc_synced = 1;  // the match goes on with the cards each machine has
        return;
    }
    g_np.mc_probe_sent = 1;
    g_np.barrier_state = kNpBarrierMcProbe;
}

// The common gate of the host's requests: 0 without a running match, 1 when the request is ignored.
int request_gate() {
    if (!np_live() || !running()) return 0;
    if (!g_np.is_host || g_np.barrier_state != kNpBarrierIdle || !g_np.mc_synced || !exchange_free()) return 1;
    return -1;
}

}  // namespace

// A presence byte for each card, two zero bytes, then each card's image; an absent card's image stays zero.
bool np_build_card_blob(std::vector<uint8_t>* out) {
    // The zero fill makes the blob depend only on the cards, so machines with equal cards get
    // equal checksums. If an export fails, the output is partly filled and must not be used.
    out->assign(kCardBlobBytes, 0);
    for (int card = 0; card < 2; ++card) {
        if (!memcard_is_present(card)) continue;
        if (memcard_export_raw(card, out->data() + 4 + card * kCardImageBytes) != 0) return false;
        (*out)[size_t(card)] = 1;
    }
    return true;
}

// Must be called regularly, since each barrier step only polls and returns. Incoming probes and
// transfers are handled before the load step and the host's own moves, so those act on the newest
// state.
void np_pump_session() {
    np_pump_lobby_and_signals();
    if (!g_np.session) return;
    rnet_session_pump(session());
    for (int i = 0; i < kBusyPumps && rnet_session_state_busy(session()); ++i) rnet_session_pump(session());
    np_drain_peer_frame_commits();
    if (g_np.rollback_mode) {
        if (running()) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
    }
    if (!running()) return;
    if (!g_np.is_host) guest_handle_probe();
    // Follows the guest's probe handling, so a save armed in this pump can be staged at once if
    // its tick has already come.
    if (g_np.barrier_state == kNpBarrierSaveCoord) np_barrier_stage_save();
    handle_completed_transfer();
    apply_load_step();
    if (g_np.is_host) {
        host_step();
        host_probe_cards();
    }
}

// Both machines call this on each pump of a coordinated save. save_staged is set only when the
// request is accepted, so a refused request is tried again on the next pump.
void np_barrier_stage_save() {
    if (g_np.save_staged || !running()) return;
    const uint32_t tick = rnet_session_sim_tick(session());
    if (tick < g_np.save_target_tick || !netplay_slots().request_save_protocol(g_np.barrier_slot)) return;
    g_np.save_staged = 1;
    say("tessaly: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n", g_np.is_host ? "host" : "guest",
        g_np.barrier_slot, tick, g_np.save_target_tick);
}

int psx_netplay_request_save(int slot) {
    if (const int gate = request_gate(); gate >= 0) return gate;
    // Out-of-range slots are clamped: -3 becomes 0 and 40 becomes 11.
    slot = slot < 0 ? 0 : slot > kLastSlot ? kLastSlot : slot;
    const uint32_t now = rnet_session_sim_tick(session());
    // At tick 1000 with an input delay of 3 the target is 1005. Lying ahead, it gives the probe
    // time to reach the guest before the save is due.
    const uint32_t target = now + uint32_t(psx_netplay_input_delay()) + 2;
    if (rnet_session_state_probe(session(), kOpSave, uint8_t(slot), 0, target) != 0) return 1;
    // The barrier fields change only after the probe was accepted, so a failed request leaves the
    // barrier idle.
    g_np.barrier_slot = slot;
    g_np.save_target_tick = target;
    g_np.save_staged = g_np.guest_save_written = 0;
    g_np.barrier_state = kNpBarrierSaveCoord;
    say("tessaly: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot, target, now);
    return 1;
}

int psx_netplay_request_load(int slot) {
    if (const int gate = request_gate(); gate >= 0) return gate;
    slot = slot < 0 ? 0 : slot > kLastSlot ? kLastSlot : slot;
    char reason[192] = {};
    // Checked before the guest is asked, so a slot the host cannot load never starts a barrier.
    if (!netplay_slots().slot_compatible(slot, reason, sizeof reason)) {
        say("tessaly: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
            reason[0] ? reason : "incompatible", slot + 1);
        return 1;
    }
    SlotFile file;
    if (!file.read(slot) || file.size > kRNetStateMaxBytes) return 1;
    if (rnet_session_state_probe(session(), kOpLoad, uint8_t(slot), uint32_t(file.size), file.hash()) != 0) return 1;
    g_np.barrier_slot = slot;
    g_np.barrier_state = kNpBarrierLoadProbe;
    g_np.load_applied = g_np.load_apply_failed = 0;
    say("tessaly: netplay load slot=%d — hash probe (%u bytes)\n", slot, unsigned(file.size));
    return 1;
}

// Nonzero for card and save exchanges too, not only for loads.
int psx_netplay_in_load_barrier() { return np_live() && g_np.barrier_state != kNpBarrierIdle ? 1 : 0; }

// Reading clears the flag, so each failure is reported once.
int psx_netplay_consume_load_apply_failed() {
    const int failed = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return failed;
}
