// Debug commands: the sound path and the movie decoder. SPU registers, voices, sound RAM and its voice
// events; the audio trace's taps (written out as WAV files on request) and events; the host output; the
// MDEC's state and event trace; and the movie-skip settings.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "devices/audio_trace.h"
#include "devices/mdec.h"
#include "devices/pad.h"
#include "devices/spu.h"
#include "frontend/audio_out.h"

namespace {

// Both the cap on a requested length and the size of the stack buffer in cmd_spu_ram. Using one
// constant for both keeps the clamp and the buffer in step.
constexpr int kSpuRamPeekMax = 4096;

// Used by the commands that collect their reply in a DebugText and find it not ok at the end. It
// can stand in for the whole reply because none of the collected text has been sent by then.
void reply_alloc_failed(int id) { debug_reply_error(id, "alloc"); }

// The event's type number is the index, so the names must keep its order. Numbers past the table
// give "?", the same as type 0.
const char* spu_event_name(u8 kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Works like spu_event_name, but for the audio trace's own numbering; the two tables are not
// interchangeable.
const char* audio_event_name(u16 kind) {
    static const char* const kNames[] = {"?",   "REG", "RENDER", "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// A text number with base detection; fallback when absent.
s64 based_key(const char* request, const char* key, s64 fallback) {
    char text[32];
    if (!json_get_str(request, key, text, sizeof text)) return fallback;
    // The parser handles unsigned text only, so a minus sign is taken off first and the result
    // negated: "-0x10" gives -16. Limiting the magnitude to INT64_MAX means neither the cast nor
    // the negation can overflow.
    if (text[0] != '-') return static_cast<s64>(debug_parse_unsigned(text, 0, INT64_MAX, key));
    return -static_cast<s64>(debug_parse_unsigned(text + 1, 0, INT64_MAX, key));
}

}  // namespace

// Joins two snapshots into one reply: d for volumes, frame counters and the CD queue, g for the
// voice masks, the interrupt, reverb and noise. They are taken one after the other, by separate
// calls.
void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // sweep_main packs two flags: bit 0 is the left main volume and bit 1 the right, so 3 means
    // both. pmon, non and eon are printed in decimal here but in hex by cmd_spu_voices, which
    // matters when comparing the replies.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%" PRIu64 ",\"nonzero_frames\":%" PRIu64 ",\"last_peak\":%d,"
        "\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%" PRIu64 ",\"cd_overflow_frames\":%" PRIu64
        ",\"cd_underflow_frames\":%" PRIu64 ",\"pmon\":%u,\"non\":%u,\"eon\":%u,\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":"
        "\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":%u,\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.spucnt, d.active_mask, d.main_vol_left, d.main_vol_right, d.cd_vol_left, d.cd_vol_right, d.key_on_count,
        d.rendered_frames, d.nonsilent_frames, d.last_peak, d.overall_peak, d.cd_fifo_frames, d.cd_pushed,
        d.cd_overflow, d.cd_underflow, g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_address_bytes, g.reverb_enabled,
        g.reverb_base_bytes, g.reverb_current_address, g.capture_position, g.noise_level, g.sweep_left_mask,
        g.sweep_right_mask, static_cast<u32>(g.main_sweep_left) | static_cast<u32>(g.main_sweep_right) << 1);
}

// Prints the global registers once and then one object for each of the 24 voices, fetched voice by
// voice. The reply goes out only after all of them have been added.
void cmd_spu_voices(int id, const char*) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    DebugText t(16384);
    t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.spucnt, g.main_vol_left_reg, g.main_vol_right_reg, g.kon_latch, g.koff_latch, g.pmon, g.non, g.eon,
          g.endx, g.active_mask);
    for (u32 v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The start and repeat registers count in units of 8 bytes, so they are multiplied to give
        // byte addresses: 0x0200 prints as 0x01000. The loop and current addresses are printed as
        // they are held.
        t.add("%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":"
              "\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
              "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":%u,\"env\":\"0x%04X\","
              "\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, s.active, s.vol_left_reg, s.vol_right_reg, s.pitch_reg, s.start_reg * 8u,
              s.loop_address, s.adsr_low_reg, s.adsr_high_reg, s.current_address, s.repeat_reg * 8u, s.block_flags,
              s.sample_index, s.pitch_counter, s.envelope_level, s.phase, s.current_vol_left, s.current_vol_right);
    }
    t.add_raw("]}");
    // Tested after the last piece of text is added, so a problem at any point leads to a short
    // error reply instead of broken JSON.
    if (!t.ok()) return reply_alloc_failed(id);
    t.send();
}

// Returns a stretch of sound RAM as uppercase hex. An address out of range is not an error here:
// the reply is still ok, with "len" 0 and an empty hex string.
void cmd_spu_ram(int id, const char* request) {
    const u32 addr = static_cast<u32>(json_get_int(request, "addr", 0));
    const int len = std::clamp(json_get_int(request, "len", 16), 1, kSpuRamPeekMax);
    u8 bytes[kSpuRamPeekMax];
    // A negative addr has become a large unsigned number by now and fails the same comparison as
    // one past the end. "len" in the reply is the number of bytes copied, not the number
    // requested.
    const size_t copied = addr < kSpuRamBytes ? spu_ram_peek(addr, bytes, static_cast<size_t>(len)) : 0;
    std::string hex;
    // Two hex digits and the terminator.
    char pair[3];
    for (size_t i = 0; i < copied; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        hex += pair;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%zu,\"hex\":\"%s\"}", id, addr, copied,
                          hex.c_str());
}

// Copies the events into a vector of the requested size, then prints as many as were delivered.
// "total" comes from a separate counter and can be larger than "count".
void cmd_spu_events(int id, const char* request) {
    const size_t count = static_cast<size_t>(std::clamp(json_get_int(request, "count", 256), 1, 4096));
    std::vector<SpuEvent> events(count);
    const size_t copied = spu_event_get(events.data(), count);
    // Allows 256 characters for each event and one more share for the opening and closing text. A
    // longer event format needs a larger share, or the ok test below may refuse the reply.
    DebugText t((copied + 1) * 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%zu,\"events\":[", id, spu_event_total(), copied);
    for (size_t i = 0; i < copied; ++i) {
        const SpuEvent& e = events[i];
        // adsr holds two 16-bit registers in one word, the low one in the low half: 0x1FC080FF
        // prints adsr_lo 0x80FF and adsr_hi 0x1FC0.
        t.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", e.seq, e.frame, spu_event_name(e.type), e.voice, e.pitch, e.value, e.adsr & 0xFFFF,
              e.adsr >> 16, e.vol_left, e.vol_right);
    }
    t.add_raw("]}");
    if (!t.ok()) return reply_alloc_failed(id);
    t.send();
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Combines the audio trace's counters with the state of the host output. "underruns" occurs twice:
// the outer one is the trace's count, the one inside "out" is the host output's.
void cmd_audio_stats(int id, const char*) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    u64 underruns = 0, overflows = 0;
    s32 legacy = 0, rate = 0;
    const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows, &correction, &legacy, &rate);
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    // The index is the tap number, the same number that cmd_audio_wav takes as "tap": 0 is
    // spu_out, 1 is cd_in and 2 is host.
    static const char* const kTapNames[3] = {"spu_out", "cd_in", "host"};
    for (int tap = 0; tap < 3; ++tap) {
        const AudioTapStats& a = s.taps[tap];
        t.add("%s{\"name\":\"%s\",\"frames\":%" PRIu64 ",\"nonzero\":%" PRIu64 ",\"audible\":%" PRIu64
              ",\"peak\":%d,\"rate\":%u}",
              tap ? "," : "", kTapNames[tap], a.frames, a.nonsilent_frames, a.loud_frames, a.peak,
              audio_trace_tap_rate(tap));
    }
    t.add("],\"pump_calls\":%" PRIu64 ",\"pump_skips\":%" PRIu64 ",\"underruns\":%" PRIu64 ",\"queue_hiwater\":%u,"
          "\"queue_lowater\":%u,\"mutes\":%" PRIu64 ",\"unmutes\":%" PRIu64 ",\"events_total\":%" PRIu64
          ",\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
          "\"underruns\":%" PRIu64 ",\"overflow_drops\":%" PRIu64 ",\"correction\":%.5f}}",
          s.pump_calls, s.pump_skips, s.underruns, s.queue_high_water, s.queue_low_water, s.mute_events,
          s.unmute_events, s.events, active, legacy ? "legacy-push" : "bridge-pull", rate, fill_ms, target_ms,
          underruns, overflows, correction);
    t.send();
}

// Follows the pattern of cmd_spu_events for the audio trace, with a higher limit of 8192 events.
void cmd_audio_events(int id, const char* request) {
    const size_t count = static_cast<size_t>(std::clamp(json_get_int(request, "count", 256), 1, 8192));
    std::vector<AudioEvent> events(count);
    const size_t copied = audio_trace_events_get(events.data(), count);
    // Room for 192 characters per event plus 256 for the rest: one event gets 448, and the full
    // 8192 need about 1.5 MiB.
    DebugText t(copied * 192 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%zu,\"events\":[", id, audio_trace_events_total(),
          copied);
    for (size_t i = 0; i < copied; ++i) {
        const AudioEvent& e = events[i];
        // smp is the frame count of tap 0, the spu_out tap, and so places an event against the
        // sound output; "frame" is a separate counter.
        t.add("%s{\"seq\":%" PRIu64 ",\"smp\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
              i ? "," : "", e.seq, e.tap0_frames, e.frame, audio_event_name(e.type), static_cast<u32>(e.value),
              e.argument);
    }
    t.add_raw("]}");
    if (!t.ok()) return reply_alloc_failed(id);
    t.send();
}

// Works in three steps: settle the target file, build the complete WAV in memory, then write it.
// Since building comes before writing, a bad tap or an empty ring ends the command before
// debug_file_write is called.
void cmd_audio_wav(int id, const char* request) {
    DebugFile file;
    // The helper receives the request's id, and on failure the command ends here without a reply
    // of its own.
    if (!debug_file_from_request(id, request, "path", nullptr, &file)) return;
    const int tap = json_get_int(request, "tap", 0);
    const s64 start = based_key(request, "start", -1);
    const s64 count = static_cast<s64>(static_cast<u64>(based_key(request, "count", 0)));
    std::string wav, error;
    // The tap number is checked first, so an invalid one does not reach audio_trace_wav. It
    // becomes -1, the same as a failed dump, and both share one error message.
    const s64 frames = tap >= 0 && tap < kAudioTapCount ? audio_trace_wav(tap, start, count, &wav) : -1;
    if (frames < 0) return debug_reply_error(id, "dump failed (bad tap or empty ring)");
    if (!debug_file_write(file, wav, &error)) return debug_reply_error(id, error.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%" PRId64 ",\"rate\":%u,\"tap_total\":%" PRIu64 "}",
                          id, tap, frames, audio_trace_tap_rate(tap), audio_trace_tap_total(tap));
}

// Prints one snapshot of the decoder, plus the event total from its own counter. Some keys differ
// from the fields behind them: "busy" is receiving, "expected_halfwords" is param_expected and
// "dma_out_words" is out_words_read.
void cmd_mdec_state(int id, const char*) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%" PRIu64 "}",
        id, s.command_word, s.param_expected, s.param_received, s.out_len, s.out_pos, s.out_depth, s.out_signed,
        s.out_bit15, s.receiving, s.flag_reserved, s.dma_in_enable, s.dma_out_enable, s.last_status, s.decode_units,
        s.decode_blocks, s.decode_end, s.decode_consumed, s.decode_input, s.dma_in_words, s.out_words_read,
        s.out_underruns, mdec_debug_get_event_total());
}

// Puts the movie-skip settings next to live signs of a movie playing, such as decoder progress,
// the XA stream and CD interrupts, so one reply shows both. The decoder figures are the same
// fields that cmd_mdec_state prints.
void cmd_fmv_state(int id, const char*) {
    int auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
    const char* config_path = nullptr;
    debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &config_path);
    char path[kJsonEscapeCapacity];
    // A null path is shown as the text "(null)". The escaping is needed because a host path may
    // contain backslashes, which would break the JSON string.
    json_escape_string(path, config_path ? config_path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // The table and movie numbers are signed settings printed as unsigned hex, so -1 appears as
    // 0xFFFFFFFF.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%" PRIu64 ",\"cd_irq_delivered\":%" PRIu64 ",\"pad1\":\"0x%04X\"}",
                          id, path, auto_skip, no_xa_hold, static_cast<u32>(total_table), static_cast<u32>(movie_id),
                          mdec_get_decode_count(), m.decode_units, m.out_words_read, cdrom_xa_stream_active(),
                          cdrom_get_dataready_fires(), psx_cdrom_deliver_count(), sio_get_pad_buttons());
}
