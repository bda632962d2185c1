// Debug commands: the native overlay machinery, steered and inspected at run time. The loader's status,
// candidates, native-call ring, shadow comparison and fingerprints; the switches for native execution,
// interrupt suppression and event granularity; the block list and the interior-entry probe; a rescan; a
// manual capture; a dump of the changed RAM regions to files; autocompile's state and a manual run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/crc32.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"

namespace {

// Sizes of the text buffers lent to the loader's dump functions. Each is passed along with its
// buffer as the limit for the dump.
constexpr size_t kCandidatesBytes = 64 * 1024;
constexpr size_t kNativeRingBytes = 2 * 1024 * 1024;
constexpr size_t kShadowBytes = 256 * 1024;
constexpr size_t kShadowDetailBytes = 8 * 1024;
constexpr u32 kPageBytes = 4096;
// 0x98000 / 4096 = 152, the page where cmd_overlay_dump starts when the request names no address.
constexpr u32 kDefaultDumpPage = 0x98000 / kPageBytes;
// Thirty seconds in milliseconds. cmd_autocompile_status compares it with the time since the last
// sample.
constexpr u64 kWedgedAfterMs = 30000;

// A loader dump placed under key, followed by its own line feed.
void reply_dump(int id, const char* key, size_t size, int (*dump)(char*, size_t)) {
    // Kept between calls and shared by both shadow dumps, so two calls must not overlap.
    static std::vector<char> s_text;
    // Zeroing also removes the text of the previous dump. If the dump writes nothing, the first
    // byte stays 0 and the reply says null.
    s_text.assign(size, 0);
    dump(s_text.data(), s_text.size());
    // The dump goes in without quotes or escaping, so it has to be a complete JSON value itself.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, s_text[0] ? s_text.data() : "null");
}

// Echoes the value the caller passes. It is not read back from the loader, so it shows the request
// and not the state.
void reply_flag(int id, const char* key, int value) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}\n", id, key, value);
}

}  // namespace

// Gathers the loader's state from several getters and the interrupt counters, then writes it as
// one flat object over four stretches of text. The keys are what clients see and often differ from
// the locals behind them: "loads" carries owners, "unregistered_funcs" carries no_manifest, and
// "r0_fn_lo" and "r0_fn_hi" carry r_candidates and r_owners.
void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, valid = 0, checked = 0, copied = 0, file_found = 0;
    char root[768] = {}, game[256] = {};
    u32 regions[8] = {};
    u32 last_crc = 0;
    overlay_loader_get_status(&active, &valid, &checked, root, sizeof root, game, sizeof game, regions, 8, &copied,
                              &last_crc, &file_found);
    int owners = 0, owners_again = 0;
    u32 invalidations = 0, no_manifest = 0, last_pc = 0, last_addr = 0, last_size = 0, revalidations = 0;
    u64 native = 0, interpreted = 0, stale = 0;
    overlay_loader_get_counters(&owners, &invalidations, &no_manifest, &native, &interpreted, &stale, &last_pc,
                                &last_addr, &last_size, &owners_again, &revalidations);
    int r_valid = 0, r_candidates = 0, r_owners = 0;
    u32 r_selfmod = 0, r_crc = 0, r_crc_again = 0;
    u64 rehashes = 0, rehash_misses = 0;
    overlay_loader_get_reload_debug(&r_valid, &r_selfmod, &r_candidates, &r_owners, &r_crc, &rehashes, &rehash_misses,
                                    &r_crc_again);
    u64 need_defer = 0, need_irq = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nested = 0;
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    char cache_dir[kJsonEscapeCapacity], game_id[kJsonEscapeCapacity], last_msg[kJsonEscapeCapacity];
    // The folder, the game id and the message are free text, so they are escaped before they go
    // between quotes.
    json_escape_string(cache_dir, root);
    json_escape_string(game_id, game);
    json_escape_string(last_msg, overlay_loader_last_msg());
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, valid, checked, last_crc, file_found, cache_dir, game_id, last_msg);
    // The key is left out when no region was checked. The list length comes from copied, not
    // checked, and is held to the 8 elements of the array.
    if (checked > 0) {
        t.add_raw(",\"checked\":");
        t.add_words(regions, std::min(copied, 8));
    }
    t.add(",\"regions\":%d,\"loads\":%d,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
          "\"dispatch_native\":%" PRIu64 ",\"dispatch_interp_fallback\":%" PRIu64 ",\"stale_blocked\":%" PRIu64
          ",\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
          checked, owners, invalidations, revalidations, no_manifest, native, interpreted, stale, last_pc, last_addr,
          last_size);
    t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":%d,\"r0_fn_hi\":%d,\"r0_crc_live\":\"0x%08X\","
          "\"reval_attempts\":%" PRIu64 ",\"reval_crc_miss\":%" PRIu64 ",\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%" PRIu64
          ",\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
          "\"candidate_overflow\":%" PRIu64 ",\"pair_aliases\":%u",
          r_valid, r_selfmod, r_candidates, r_owners, r_crc, rehashes, rehash_misses, r_crc_again,
          overlay_loader_gen_fastpath(), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
          overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
          overlay_loader_candidate_overflow(), overlay_loader_pair_aliases());
    // Starts with a comma like the stretches before it, and carries the closing brace of the whole
    // object. The two warm-up counters are loaded one after the other, so they may belong to
    // slightly different moments.
    t.add(",\"irq_need_defer\":%" PRIu64 ",\"irq_need_delivery\":%" PRIu64 ",\"irq_skip_none\":%" PRIu64
          ",\"irq_skip_sr\":%" PRIu64 ",\"irq_skip_cooldown\":%" PRIu64 ",\"irq_skip_nested\":%" PRIu64
          ",\"image_warm_loaded\":%d,\"image_warm_pending\":%d}\n",
          need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested, overlay_detail::g_overlay_image_warm_loaded.load(),
          overlay_detail::g_overlay_image_warm_pending.load());
    t.send();
}

void cmd_overlay_candidates(int id, const char* request) {
    static std::vector<char> s_text(kCandidatesBytes);
    // The buffer outlives the call, so it is cleared to keep an earlier answer from showing up
    // when a dump writes nothing.
    std::fill(s_text.begin(), s_text.end(), 0);
    u32 pc = 0;
    // Without a pc the whole candidate table is dumped and "lazy" has no effect. With a pc, a
    // nonzero "lazy" picks the lazy entries at that address and otherwise the candidates there are
    // listed.
    if (!json_get_hex(request, "pc", &pc)) overlay_loader_dump_candidates(s_text.data(), s_text.size());
    else if (json_get_int(request, "lazy", 0) != 0) overlay_loader_dump_lazy_at(pc, s_text.data(), s_text.size());
    else overlay_loader_dump_candidates_at(pc, s_text.data(), s_text.size());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, s_text[0] ? s_text.data() : "null");
}

void cmd_overlay_native_ring(int id, const char*) {
    // Allocated once, on the first call, and kept for later ones, so the 2 MiB are not requested
    // anew each time.
    static std::vector<char> s_text(kNativeRingBytes);
    std::fill(s_text.begin(), s_text.end(), 0);
    overlay_loader_dump_native_ring(s_text.data(), s_text.size());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, s_text[0] ? s_text.data() : "null");
}

void cmd_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    reply_flag(id, "native_exec", 1);
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    reply_flag(id, "native_exec", 0);
}

void cmd_overlay_native_block(int id, const char* request) {
    // Clearing comes before adding, so a request with both "clear" and "addr" ends with just the
    // new address blocked. A request with neither only lists.
    if (json_get_int(request, "clear", 0) != 0) overlay_loader_native_block_clear();
    if (u32 addr = 0; json_get_hex(request, "addr", &addr)) overlay_loader_native_block_add(addr);
    u32 blocked[64] = {};
    // The returned number is held to the array's 64 elements, so add_words below gets neither a
    // negative count nor one beyond the array.
    const int n = std::clamp(overlay_loader_native_block_list(blocked, 64), 0, 64);
    DebugText t(1200);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%" PRIu64 ",\"blocked\":", id, n, overlay_loader_native_block_hits());
    t.add_words(blocked, n);
    t.add_raw("}\n");
    t.send();
}

void cmd_overlay_cps_probe(int id, const char* request) {
    // The probe is set only when the request has an address. Without one, the command reads the
    // results of the probe already in place and does not disturb it.
    if (u32 addr = 0; json_get_hex(request, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    u32 pc = 0, count = 0, found = 0, in_range = 0;
    s32 candidate = 0, nranges = 0, matched = 0, outcome = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &candidate, &nranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%u,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%u,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, count, found, candidate, nranges, in_range, matched, outcome);
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    // The second argument is the rate. It is 0 here, while cmd_overlay_irq_ratelimit passes at
    // least 1.
    overlay_loader_set_irq_suppress(1, 0);
    reply_flag(id, "irq_suppress", 1);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int flag = 0;
    u32 rate = 0;
    u64 suppressed = 0;
    // The count is fetched before the switch-off, so the reply gives the figure from the time
    // suppression was in force, whatever the setter does with it.
    overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%" PRIu64 "}\n", id, suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* request) {
    // Anything below 1 is raised to 1, so that a request for 0 or -5 does not turn into the rate
    // of 0 that cmd_overlay_irq_suppress_on uses.
    const s32 n = std::max(json_get_int(request, "n", 1), 1);
    overlay_loader_set_irq_suppress(1, static_cast<u32>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char* request) {
    char mode[32];
    if (!json_get_str(request, "mode", mode, sizeof mode))
        return debug_reply_error(id, "missing mode (conservative|normal)");
    // Only the exact word "conservative" turns the flag on. Any other text, a misspelling
    // included, selects normal, and the reply names the mode that resulted.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    // Has to follow the assignment, so that the update runs with the new flag and not the old one.
    psx_cyc_batch_barred_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_diff_on(int id, const char*) {
    overlay_loader_set_diff_mode(1);
    reply_flag(id, "diff_mode", 1);
}

void cmd_overlay_diff_off(int id, const char*) {
    overlay_loader_set_diff_mode(0);
    reply_flag(id, "diff_mode", 0);
}

// Uses the larger of the two shadow buffers, 256 KiB. cmd_overlay_shadow_detail sends its dump the
// same way with 8 KiB.
void cmd_overlay_shadow_dump(int id, const char*) { reply_dump(id, "shadow", kShadowBytes, overlay_loader_dump_shadow); }

void cmd_overlay_shadow_detail(int id, const char*) {
    reply_dump(id, "detail", kShadowDetailBytes, overlay_loader_dump_shadow_detail);
}

void cmd_overlay_fp_dump(int id, const char* request) {
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", "overlay_fp.json", &file)) return;
    std::string text, error;
    // The whole text is built in memory before the file is touched. The reply then carries just
    // the file's name and the number of entries, not the fingerprints.
    const int entries = overlay_loader_fp_json(&text);
    if (!debug_file_write(file, text, &error)) return debug_reply_error(id, error.c_str());
    char echoed[kJsonEscapeCapacity];
    json_escape_string(echoed, file.shown.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, echoed, entries);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_overlay_capture_dump(int id, const char*) {
    // The write comes first, so the count in the reply is the one that holds after it.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

// Walks the dirty-page bitmap from a start page, joins neighbouring dirty pages into regions, and
// writes each region to a file named after its CRC. The reply lists the regions in rising address
// order.
void cmd_overlay_dump(int id, const char* request) {
    DebugFile folder;
    if (!debug_file_from_request(id, request, "dir", "overlays", &folder)) return;
    u32 start_page = kDefaultDumpPage;
    // A missing or empty "lo" keeps the default. Otherwise the shift by 12 turns the address into
    // its page and rounds down: 0x9A345 gives page 0x9A, so the dump can begin below the address
    // asked for.
    if (char lo[32]; json_get_str(request, "lo", lo, sizeof lo) && lo[0])
        start_page = static_cast<u32>(debug_parse_unsigned(lo, 0, UINT32_MAX, "lo") >> 12);
    // A folder that cannot be made is no error: its files are then skipped. One reached through a link is.
    if (std::string error; !debug_file_make_folder(folder, &error) && error == debug_path_refusal())
        return debug_reply_error(id, error.c_str());
    // One bit stands for one page, 32 to a word.
    const u32 pages = dirty_ram_get_bitmap_word_count() * 32;
    const u8* ram = memory_get_ram_ptr();
    DebugText t(65536);
    t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int listed = 0;
    // Without a RAM pointer the loop is skipped and the list is empty. There is no step in the
    // header, because a clean page and a dirty run advance the page by different amounts.
    for (u32 page = start_page; ram && page < pages;) {
        // Page 152 is bit 24 of word 4, since 152 = 4 * 32 + 24.
        auto dirty = [](u32 p) { return (dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1; };
        if (!dirty(page)) {
            ++page;
            continue;
        }
        // The first page of the run. The inner loop moves page to the first clean one, or to the
        // end of the bitmap, and the outer loop goes on from there.
        const u32 first = page;
        while (page < pages && dirty(page)) ++page;
        // Pages 152 to 154 give offset 0x98000 and size 0x3000. The offset counts from the start
        // of RAM, and the reply uses it as the address.
        const u32 offset = first * kPageBytes, size = (page - first) * kPageBytes;
        const u32 crc = crc32_compute(ram + offset, size);
        // Eight hex digits, ".bin" and the terminator take 13 bytes. Two regions with the same
        // contents get the same name, and the address in the reply tells them apart.
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // A copy is extended for each region, so the folder's own path stays as it was for the
        // next one.
        DebugFile file = folder;
        file.relative += std::string("/") + name;
        // The result is ignored and no error text is requested, so a region appears in the reply
        // even if its file could not be written.
        debug_file_write(file, std::string_view(reinterpret_cast<const char*>(ram + offset), size), nullptr);
        t.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", listed++ ? "," : "", offset,
              size, crc, name);
    }
    t.add_raw("]}\n");
    t.send();
}

void cmd_autocompile_status(int id, const char*) {
    int enabled = 0;
    u32 triggers = 0, backoff = 1, futile = 0, job_attempts = 0, pending_attempts = 0;
    u64 last_delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&backoff, &futile);
    const u64 since = overlay_autocapture_ms_since_sample();
    int store_active = 0, write_state = 0, job_held = 0, pending = 0;
    overlay_autocapture_get_gates(&store_active, &write_state, &job_held, &job_attempts, &pending, &pending_attempts);
    char gate[kJsonEscapeCapacity];
    json_escape_string(gate, overlay_autocapture_gate_name());
    // The status object is cut to the buffer it is given: a longer one gets a buffer of its full length, so the
    // reply never carries half an object.
    std::string compile(4096, '\0');
    // The return value is the length of the complete text, even when the buffer held less of it.
    const int full = autocompile_status_json(compile.data(), compile.size());
    // Equality already means a cut text, because the terminator needs a byte too: a length of 4096
    // does not fit 4096 bytes. The second try therefore gets 4097.
    if (full >= static_cast<int>(compile.size())) {
        compile.assign(static_cast<size_t>(full) + 1, '\0');
        autocompile_status_json(compile.data(), compile.size());
    }
    // Drops the zero padding after the text. If nothing was written the string becomes empty, and
    // the reply uses {} in its place.
    compile.resize(std::strlen(compile.c_str()));
    // "wedged" is 1 only when autocapture is enabled and more than 30000 ms have passed since the
    // last sample. Exactly 30000 still gives 0, and so does any wait while autocapture is off.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%" PRIu64 ",\"last_insns_pressure\":%" PRIu64
                          ",\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%" PRIu64
                          ",\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                          "\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
                          id, enabled, triggers, futile, backoff, last_delta, overlay_autocapture_last_insns_delta(),
                          enabled && since > kWedgedAfterMs ? 1 : 0, gate, since, store_active, write_state, job_held,
                          job_attempts, pending, pending_attempts, compile.empty() ? "{}" : compile.c_str());
}

void cmd_autocompile_run(int id, const char*) {
    const CodeProvider* provider = code_provider_active();
    // With no active provider, or one without a request function, nothing is started. The reply is
    // still ok and says so with started 0.
    const int started = provider && provider->request ? provider->request() : 0;
    char backend[kJsonEscapeCapacity];
    // A missing provider or a null name is reported as an empty backend, since a null pointer must
    // not reach the escaping.
    json_escape_string(backend, provider && provider->name ? provider->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, backend);
}
