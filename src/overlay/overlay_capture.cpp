/*
 * Turns guest RAM and its executed and entered word bitmaps into JSON captures and stores them.
 * Selected pages pass through capture_document to commit_document, which writes the history file,
 * then the latest file, then the addendum log. When a DMA is about to overwrite executed pages, a
 * copy is queued for the preserve writer thread, or written on the spot if that fails, and the
 * bitmap evidence of those pages is cleared afterwards. Sequence numbers taken at snapshot time
 * let delayed writes finish without setting the latest file back. The path must be set before the
 * history configuration, which derives the addendum's place from it.
 */
#include "overlay/overlay_capture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_loader.h"
#include "platform/process_maps.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCaptureRamBytes = 0x200000;
constexpr uint32_t kPageBytes = 4096;
// kCaptureRamBytes / kPageBytes: 0x200000 / 4096 = 512. The header's array sizes follow from the
// same figures, 16 words of 32 page bits and 65536 bytes of 8 word bits, so a change to one needs
// all of them changed.
constexpr uint32_t kPages = 512;
constexpr uint32_t kLowBandPages = 16;  // the first 64 KiB: kernel and BIOS work area
constexpr uint32_t kSegmentKseg0 = 0x80000000u;
constexpr uint32_t kPreserveRetries = 5;
// History files are named by the hash that starts here, so another basis would give every known
// capture a new name and store it a second time.
constexpr uint64_t kSignatureBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr const char* kDefaultCaptureName = "overlay_captures.json";
constexpr const char* kAddendumName = "overlay_captures.addendum.jsonl";
constexpr const char* kSchema = "tessaly overlay capture v2";
constexpr const char* kAddendumV1 = "tessaly overlay capture addendum v1";
constexpr const char* kAddendumV2 = "tessaly overlay capture addendum v2";

struct DmaBlock {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Replaced as a whole by overlay_capture_configure_history: numbering restarts, and the next
// capture is logged even if it equals the last one logged before.
struct History {
    bool enabled = false;
    std::string game_id = "UNKNOWN";
    std::string session;
    std::string persist_dir;
    std::string addendum_path;
    uint32_t sequence = 0;
    uint64_t last_signature = 0;
    // last_signature counts only while this is set, which takes a successful append to the
    // addendum.
    bool written = false;
};

struct PreserveNode {
    std::unique_ptr<CaptureSnapshot> snapshot;
    // Failed commits so far; sets the length of the writer's pause and, during shutdown, when the
    // snapshot is given up.
    uint32_t failures = 0;
};

struct PreserveQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PreserveNode> nodes;
    // Asks the writer to end once the queue is empty, not at once; guarded by the mutex, as are
    // the nodes.
    bool stop = false;
    std::thread thread;
    // A process that ends without the shutdown drain leaves the writer to the system.
    ~PreserveQueue() {
        if (thread.joinable()) thread.detach();
    }
};

struct CaptureStore {
    std::string path = kDefaultCaptureName;
    // Held while a history name is chosen and both capture files are written, so two commits in
    // this process cannot pick the same free name.
    std::mutex commit;
    // Sequence of the snapshot in the latest file. Numbers start at 1, so with 0 here the first
    // commit is accepted.
    uint64_t latest_sequence = 0;
    std::atomic<uint64_t> snapshot_counter{0};
    bool enabled = false;
    // Set by the first block recorded after the game has started; until then neither the DMA
    // preservation nor the manual capture does anything.
    bool active = false;
    History history;
    std::vector<DmaBlock> blocks;
    PreserveQueue preserve;
};

CaptureStore s_cap;

// Takes a byte offset into RAM, not a word index: one bitmap byte covers 32 bytes of RAM. Offset
// 0x1234 is bit (0x1234 >> 2) & 7 = 5 of byte 0x1234 >> 5 = 0x91.
bool bit(const uint8_t* bits, uint32_t offset) { return (bits[offset >> 5] >> ((offset >> 2) & 7)) & 1u; }

bool page_selected(const uint32_t* pages, uint32_t page) { return (pages[page >> 5] >> (page & 31)) & 1u; }

// A page owns 4096 / 32 = 128 whole bitmap bytes, so bytes can be tested without masking; page 3
// is bytes 384 to 511.
bool page_has_executed_words(const uint8_t* executed, uint32_t page) {
    const uint8_t* p = executed + page * (kPageBytes / 32);
    for (uint32_t i = 0; i < kPageBytes / 32; ++i)
        if (p[i]) return true;
    return false;
}

void append_hex_address(std::string& out, uint32_t offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", offset | kSegmentKseg0);
    out += buf;
}

// "[\"0x...\", \"0x...\"]" of the window's words whose bit is set.
void append_pc_list(std::string& out, const uint8_t* bits, uint32_t start, uint32_t length) {
    out += '[';
    bool first = true;
    for (uint32_t o = start; o < start + length; o += 4) {
        if (!bit(bits, o)) continue;
        if (!first) out += ", ";
        first = false;
        out += '"';
        append_hex_address(out, o);
        out += '"';
    }
    out += ']';
}

// A window without an executed or entered word is left out, and *first is cleared only after that
// test, so a skipped window leaves no stray comma in the array.
void append_window(std::string& out, bool* first, uint32_t start, uint32_t length, const uint8_t* dispatch,
                   const uint8_t* executed, const uint8_t* ram) {
    bool code = false;
    for (uint32_t o = start; o < start + length && !code; o += 4) code = bit(executed, o) || bit(dispatch, o);
    if (!code) return;
    if (!*first) out += ",\n";
    *first = false;
    out += "  {\n    \"schema\": \"";
    out += kSchema;
    out += "\",\n    \"load_addr\": \"";
    append_hex_address(out, start);
    out += "\",\n    \"size\": " + std::to_string(length) + ",\n    \"bytes_b64\": \"";
    out += capture_base64(ram + start, length);
    out += "\",\n    \"executed_pcs\": ";
    append_pc_list(out, executed, start, length);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_pc_list(out, dispatch, start, length);
    // The function entry list is always written empty; the seeds are the same entered addresses as
    // in dispatch_entry_pcs.
    out += ",\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_pc_list(out, dispatch, start, length);
    out += "\n  }";
}

std::string hex16(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

bool same_bytes(const fs::path& file, const std::string& bytes) {
    std::string have;
    // Asks for one byte more than expected, so that a longer file with the same beginning does not
    // count as equal.
    return platform_read_regular_file(file, bytes.size() + 1, &have, nullptr) && have == bytes;
}

// The history name of a capture: its signature, or the first numbered name that is free or holds the same
// bytes; *exists tells which.
fs::path history_name(const fs::path& dir, uint64_t sig, const std::string& doc, bool* exists) {
    // Tries SIG.json, SIG-1.json, SIG-2.json and so on. Different documents with the same
    // signature thus get separate files, while an identical one is found again and not rewritten.
    for (uint32_t n = 0;; ++n) {
        const fs::path name = dir / (hex16(sig) + (n ? "-" + std::to_string(n) : std::string()) + ".json");
        std::error_code ec;
        if (!fs::exists(name, ec)) {
            *exists = false;
            return name;
        }
        if (same_bytes(name, doc)) {
            *exists = true;
            return name;
        }
    }
}

std::string escape_snapshot_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The value is a file path in the durable form and is quoted and escaped; in the inline form it is
// already JSON and goes in raw. The caller must pass compact JSON there, since a line break would
// split the record.
std::string addendum_line(const History& h, const char* reason, uint64_t sig, bool durable, const std::string& value) {
    std::string line = "{\"schema\":\"";
    line += durable ? kAddendumV2 : kAddendumV1;
    line += "\",\"game\":\"" + h.game_id + "\",\"session\":\"" + h.session + "\",\"sequence\":" +
            std::to_string(h.sequence) + ",\"reason\":\"" + reason + "\",\"fnv64\":\"" + hex16(sig) + "\",";
    line += durable ? "\"snapshot\":\"" + escape_snapshot_path(value) + "\"" : "\"captures\":" + value;
    line += "}\n";
    return line;
}

bool append_history_line(const std::string& line) {
    std::string error;
    if (platform_append_user_file(s_cap.history.addendum_path, line, &error)) return true;
    std::fprintf(stderr, "tessaly: failed to append overlay capture history %s\n", s_cap.history.addendum_path.c_str());
    return false;
}

// Steps after the commit lock: one addendum line (and a durable copy) per distinct capture.
uint64_t log_history(const std::string& doc, uint64_t sig, const char* reason) {
    History& h = s_cap.history;
    // Compared with the last logged signature only: captures A, A, B, A give three lines, not two.
    if (!h.enabled || (h.written && h.last_signature == sig)) return sig;
    // Counted before the writes, so a failed attempt uses up a number and the log can show gaps.
    ++h.sequence;
    if (!h.persist_dir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "_%04u_", h.sequence);
        const fs::path copy = fs::path(h.persist_dir) / (h.game_id + "_" + h.session + name + hex16(sig) + ".json");
        if (platform_write_user_file(copy, doc, nullptr)) {
            if (append_history_line(addendum_line(h, reason, sig, true, copy.string()))) {
                h.last_signature = sig;
                h.written = true;
            }
            return sig;
        }
        std::fprintf(stderr, "tessaly: failed to persist overlay capture snapshot %s\n", copy.string().c_str());
        // The capture goes into the log inline; the next commit of it tries the durable copy again.
        append_history_line(addendum_line(h, reason, sig, false, capture_compact_json(doc)));
        return sig;
    }
    if (append_history_line(addendum_line(h, reason, sig, false, capture_compact_json(doc)))) {
        h.last_signature = sig;
        h.written = true;
    }
    // The signature is returned even when the append failed: the capture is already in the history
    // directory, and a 0 would make the preserve writer commit it again.
    return sig;
}

uint64_t commit_document(const std::string& doc, const char* reason, uint64_t sequence) {
    const uint64_t sig = capture_signature(doc);
    // Zero is the failure value for all callers, so it cannot also stand for a stored capture.
    if (sig == 0) return 0;
    bool history_failed = false;
    {
        std::lock_guard<std::mutex> lock(s_cap.commit);
        const fs::path dir = s_cap.path + ".d";
        std::error_code ec;
        fs::create_directories(dir, ec);
        bool exists = false;
        // Must stay under the commit lock together with the write below, because the name is only
        // free until another commit uses it.
        const fs::path name = history_name(dir, sig, doc, &exists);
        if (!exists && !platform_write_user_file(name, doc, nullptr)) {
            std::fprintf(stderr, "tessaly: ERROR: additive capture history write failed: %s\n", name.string().c_str());
            history_failed = true;
        }
        // An older snapshot never replaces a newer latest file; it still enters the history.
        if (sequence >= s_cap.latest_sequence) {
            if (platform_write_user_file(s_cap.path, doc, nullptr))
                s_cap.latest_sequence = sequence;
            else
                std::fprintf(stderr, "tessaly: ERROR: latest capture write failed: %s\n", s_cap.path.c_str());
        }
    }
    // Only a failed history write counts as failure; a failed latest file is reported, but the
    // capture itself is kept.
    if (history_failed) return 0;
    return log_history(doc, sig, reason);
}

// Taken when the state is captured, not when it is written, so the numbers follow the age of the
// contents. Atomic because it is drawn without the commit lock.
uint64_t next_sequence() { return s_cap.snapshot_counter.fetch_add(1) + 1; }

// Every page whose executed words are not all zero, without margin.
void all_executed_pages(uint32_t pages[kCapturePageWords]) {
    std::fill(pages, pages + kCapturePageWords, 0u);
    for (uint32_t p = 0; p < kPages; ++p)
        if (page_has_executed_words(g_dirty_ram_exec_pc_bitmap, p)) pages[p >> 5] |= 1u << (p & 31);
}

// Takes one snapshot at a time and commits it with the queue unlocked, so the emulation thread can
// enqueue during slow file writes. A failed snapshot goes to the back of the queue and is retried
// without limit until a stop is requested.
void preserve_write_main() {
    platform_set_thread_name("overlay-preserve-write");
    platform_lower_thread_priority();
    PreserveQueue& q = s_cap.preserve;
    for (;;) {
        PreserveNode node;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.wake.wait(lock, [&] { return !q.nodes.empty() || q.stop; });
            // The wait ended with nothing queued, so stop is set: the thread ends only after
            // draining the queue.
            if (q.nodes.empty()) return;
            node = std::move(q.nodes.front());
            q.nodes.pop_front();
        }
        if (capture_snapshot_commit(*node.snapshot, "preserve-outgoing") != 0) continue;
        const uint32_t failures = ++node.failures;
        std::unique_lock<std::mutex> lock(q.mutex);
        // Failures from before the stop count too: a snapshot that has already failed 9 times gets
        // one more try and is then dropped. Without this limit a full disk would keep the shutdown
        // waiting forever.
        if (q.stop && failures >= kPreserveRetries) {
            std::fputs("tessaly: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n",
                       stderr);
            continue;
        }
        q.nodes.push_back(std::move(node));
        // A stop wakes the writer early: what it holds then gets its last tries at once.
        const auto pause = std::chrono::milliseconds(failures >= 4 ? 1000 : 100 * failures);
        // Pauses are 100, 200 and 300 ms, then 1000 ms from the fourth failure on. New snapshots
        // do not cut the pause short, only a stop does; once stop is set the wait returns at once.
        q.wake.wait_for(lock, pause, [&] { return q.stop; });
    }
}

}  // namespace

// ---- formats ----

std::string capture_base64(const uint8_t* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over; they are padded with zero bits and the missing characters
    // become '='. The single byte 0x4D gives 19 and 16, that is "TQ==".
    if (size - i == 2) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    } else if (size - i == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    return out;
}

uint64_t capture_signature(const std::string& bytes) {
    uint64_t x = kSignatureBasis;
    // The bytes must be unsigned: a negative char would be sign-extended and change the upper bits
    // of the hash. The product wraps modulo 2^64 by design of FNV.
    for (unsigned char c : bytes) x = (x ^ c) * kFnvPrime;
    return x;
}

std::string capture_compact_json(const std::string& doc) {
    std::string out;
    out.reserve(doc.size());
    bool in_string = false;
    for (size_t i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        if (in_string) {
            out += c;
            // An escaped character is copied together with its backslash, so \" does not end the
            // string and the blanks after it are kept.
            if (c == '\\' && i + 1 < doc.size()) {
                out += doc[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            out += c;
        }
    }
    return out;
}

std::string capture_document(const uint32_t* pages, uint32_t word_count, const uint8_t* dispatch,
                             const uint8_t* executed, const uint8_t* ram) {
    // Never below 0x10000, so the middle band is empty at the lowest setting and never overlaps
    // the low band.
    const uint32_t floor = std::max<uint32_t>(g_overlay_region_floor, 0x10000u);
    const uint32_t floor_page = std::min<uint32_t>(floor >> 12, kPages);
    // Runs of pages are not joined across a band edge. With the floor at 0x10000 and pages 15 to
    // 17 selected, the result is a window at 0xF000 of 0x1004 bytes and one at 0x10000 of 0x2004
    // bytes; the word at 0x10000 is in both.
    const uint32_t bands[3][2] = {{0, kLowBandPages}, {kLowBandPages, floor_page}, {floor_page, kPages}};
    // Pages beyond the caller's bitmap words are ignored: a count of 8 limits the capture to pages
    // 0 to 255.
    const uint32_t page_limit = std::min<uint32_t>(word_count, kCapturePageWords) * 32;
    std::string out = "[\n";
    bool first = true;
    for (const auto& band : bands) {
        const uint32_t end = std::min(band[1], page_limit);
        for (uint32_t p = band[0]; p < end;) {
            if (!page_selected(pages, p)) {
                ++p;
                continue;
            }
            uint32_t e = p;
            while (e < end && page_selected(pages, e)) ++e;
            const uint32_t start = p * kPageBytes;
            // A window takes the first word of the next page along: the delay slot of a branch in its last word.
            const uint32_t length = (e - p) * kPageBytes + (e * kPageBytes <= kCaptureRamBytes - 4 ? 4 : 0);
            append_window(out, &first, start, length, dispatch, executed, ram);
            p = e;
        }
    }
    out += "\n]\n";
    return out;
}

// ---- configuration ----

int overlay_capture_set_path(const char* path) {
    const std::string p = path && *path ? path : kDefaultCaptureName;
    if (p.size() > kCapturePathMax) {
        std::fprintf(stderr, "tessaly: overlay capture path is too long (%zu bytes)\n", p.size());
        return 0;
    }
    {
        // commit_document reads the path under this lock, so a running commit uses either the old
        // or the new path for both its files. The lock is released before the writer is started.
        std::lock_guard<std::mutex> lock(s_cap.commit);
        s_cap.path = p;
    }
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_enabled(int flag) { s_cap.enabled = flag != 0; }

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    History& h = s_cap.history;
    // Clears everything first, so a setting left out of this call falls back to its default
    // instead of keeping its earlier value.
    h = History{};
    h.enabled = enabled != 0;
    if (game_id && *game_id) {
        // The id becomes part of file names and of unescaped JSON, hence the narrow character set:
        // "AB:01 x" becomes "AB_01_x". At most 63 characters are used.
        h.game_id.assign(game_id, strnlen(game_id, 63));
        for (char& c : h.game_id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    }
    if (persist_dir && *persist_dir) h.persist_dir.assign(persist_dir, strnlen(persist_dir, 599));
    // "caps/run.json" gives the directory "caps", and a bare file name gives ".".
    const size_t sep = s_cap.path.find_last_of("/\\");
    const std::string dir = sep == std::string::npos ? "." : s_cap.path.substr(0, std::min<size_t>(sep, 511));
    h.addendum_path = (dir + "/" + kAddendumName).substr(0, 599);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    char session[64];
    // The start time in UTC and the process id keep apart the durable copies of runs that share a
    // persist directory.
    std::snprintf(session, sizeof session, "%s-p%d", stamp, static_cast<int>(::getpid()));
    h.session = session;
    if (h.enabled)
        std::printf("tessaly: durable overlay capture history enabled (%s%s%s)\n", h.addendum_path.c_str(),
                    h.persist_dir.empty() ? "" : "; immutable dir=", h.persist_dir.c_str());
}

void overlay_capture_init(const char* dir) {
    const std::string d = dir ? dir : ".";
    overlay_capture_set_path((d + "/" + kDefaultCaptureName).c_str());
}

void overlay_capture_set_out_dir(const char* dir) { overlay_capture_init(dir); }

// ---- snapshots ----

void capture_executed_pages(uint32_t low, uint32_t high, uint32_t pages[kCapturePageWords]) {
    std::fill(pages, pages + kCapturePageWords, 0u);
    // An empty range selects nothing, not even its margin pages.
    if (low >= high) return;
    // The margin is one page on each side, clamped to RAM. For [0x10000, 0x12000) the pages tested
    // are 15 to 18: 16 and 17 hold the range, 15 and 18 are margin.
    const uint32_t first = (low >> 12) - (low >= kPageBytes ? 1 : 0);
    const uint32_t last = (high == 0 || high > 0x1FF000u) ? kPages - 1 : std::min(((high - 1) >> 12) + 1, kPages - 1);
    for (uint32_t p = first; p <= last; ++p)
        if (page_has_executed_words(g_dirty_ram_exec_pc_bitmap, p)) pages[p >> 5] |= 1u << (p & 31);
}

std::unique_ptr<CaptureSnapshot> capture_snapshot_create(uint32_t low, uint32_t high) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return nullptr;
    std::unique_ptr<CaptureSnapshot> s(new (std::nothrow) CaptureSnapshot);
    if (!s) return nullptr;
    try {
        // Full copies, about 2 MiB for each snapshot, so the writer thread sees the state of this
        // moment while the game goes on changing RAM and the bitmaps.
        s->ram.assign(ram, ram + kCaptureRamBytes);
        s->dispatch_bits.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kCaptureBitmapBytes);
        s->executed_bits.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kCaptureBitmapBytes);
    } catch (const std::bad_alloc&) {
        // The half-filled snapshot is freed here, and the DMA hook falls back to writing from live
        // memory.
        return nullptr;
    }
    capture_executed_pages(low, high, s->pages);
    s->word_count = dirty_ram_get_bitmap_word_count();
    s->sequence = next_sequence();
    return s;
}

uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* pages, const uint8_t* dispatch_bits,
                                   const uint8_t* executed_bits, const uint8_t* ram, const char* reason,
                                   uint64_t sequence) {
    std::string doc;
    try {
        // Running out of memory while building the text is reported as 0 like a failed write, so a
        // queued snapshot is kept and retried.
        doc = capture_document(pages, word_count, dispatch_bits, executed_bits, ram);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return commit_document(doc, reason, sequence);
}

uint64_t capture_snapshot_commit(const CaptureSnapshot& s, const char* reason) {
    return write_and_commit_snapshot(s.word_count, s.pages, s.dispatch_bits.data(), s.executed_bits.data(),
                                     s.ram.data(), reason, s.sequence);
}

int preserve_writer_start() {
    PreserveQueue& q = s_cap.preserve;
    std::lock_guard<std::mutex> lock(q.mutex);
    // Repeated calls are harmless: the lock and this test keep it to one writer. After a drain the
    // thread object is empty, so the next call clears stop and starts a new one.
    if (q.thread.joinable()) return 1;
    q.stop = false;
    try {
        q.thread = std::thread(preserve_write_main);
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

bool preserve_snapshot_enqueue_owned(std::unique_ptr<CaptureSnapshot>& snapshot) {
    if (!snapshot || !preserve_writer_start()) return false;
    PreserveQueue& q = s_cap.preserve;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        try {
            q.nodes.push_back(PreserveNode{std::move(snapshot), 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Notified after the mutex is released, so the woken writer does not have to wait for it
    // again.
    q.wake.notify_one();
    return true;
}

// ---- DMA hooks ----

void overlay_capture_before_dma(uint32_t ram_addr, uint32_t bytes) {
    if (!s_cap.enabled || !s_cap.active || bytes == 0) return;
    // Segment bits are dropped and the range is widened to whole pages. For 0x80011800 and 0x1000
    // bytes, a is 0x11800, lo is 0x11000, the last byte is 0x127FF and hi is 0x13000. The end is
    // computed in 64 bits, so a large count cannot wrap, and is clamped to the end of RAM.
    const uint32_t a = ram_addr & 0x1FFFFFu;
    const uint32_t lo = ram_addr & 0x1FF000u;
    const uint64_t last = static_cast<uint64_t>(a) + bytes - 1;
    const uint32_t hi = last >= kCaptureRamBytes ? kCaptureRamBytes : static_cast<uint32_t>((last | (kPageBytes - 1)) + 1);
    bool executed = false;
    // One bitmap byte stands for 32 bytes of RAM; lo and hi are page-aligned, so the scan covers
    // exactly the widened range. Pages that never ran code leave here without a snapshot.
    for (uint32_t o = lo >> 5; o < (hi >> 5) && !executed; ++o) executed = g_dirty_ram_exec_pc_bitmap[o] != 0;
    if (!executed) return;
    std::unique_ptr<CaptureSnapshot> snap;
    if (preserve_writer_start()) snap = capture_snapshot_create(lo, hi);
    if (!snap || !preserve_snapshot_enqueue_owned(snap)) {
        snap.reset();
        uint32_t pages[kCapturePageWords];
        // Reads RAM and the bitmaps directly, without a copy, so the commit has to finish on this
        // thread before the evidence is cleared below and the transfer changes RAM.
        capture_executed_pages(lo, hi, pages);
        if (write_and_commit_snapshot(dirty_ram_get_bitmap_word_count(), pages, g_dirty_ram_dispatch_pc_bitmap,
                                      g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "preserve-sync-fallback",
                                      next_sequence()) == 0)
            std::fputs("tessaly: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n", stderr);
    }
    // The code being overwritten is kept; the evidence of what runs there next starts a new epoch.
    std::memset(g_dirty_ram_exec_pc_bitmap + (lo >> 5), 0, (hi - lo) >> 5);
    // Entered addresses are cleared over the same whole pages as the executed ones, so no seed is
    // left pointing into code that has been replaced.
    std::memset(g_dirty_ram_dispatch_pc_bitmap + (lo >> 5), 0, (hi - lo) >> 5);
    for (uint32_t p = a >> 12; p <= (hi - 1) >> 12; ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

void overlay_capture_on_dma(uint32_t ram_offset, uint32_t bytes, const uint8_t* data) {
    if (!s_cap.enabled || bytes == 0 || !data) return;
    if (!s_cap.active) {
        // Blocks that arrive before the game has started are dropped, not kept for later.
        if (!fntrace_is_game_started()) return;
        s_cap.active = true;
    }
    auto it = std::find_if(s_cap.blocks.begin(), s_cap.blocks.end(),
                           [&](const DmaBlock& b) { return b.address == ram_offset; });
    try {
        if (it != s_cap.blocks.end()) {
            // An unchanged reload of the same block ends here and does not reach the loader's
            // cache check.
            if (it->bytes.size() == bytes && std::memcmp(it->bytes.data(), data, bytes) == 0) return;
            it->bytes.assign(data, data + bytes);
        } else {
            // A full table refuses new addresses only; blocks already in it are still updated.
            if (s_cap.blocks.size() >= kCaptureDmaBlockCap) return;
            s_cap.blocks.push_back(DmaBlock{ram_offset, std::vector<uint8_t>(data, data + bytes)});
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    overlay_loader_check_cache(ram_offset, bytes, 0);
}

// ---- reports and actions ----

void overlay_capture_write_json() {
    if (!s_cap.active) return;
    uint32_t pages[kCapturePageWords];
    // Takes all of RAM, so no margin is needed. The write runs on the calling thread, and its
    // result is not reported.
    all_executed_pages(pages);
    write_and_commit_snapshot(dirty_ram_get_bitmap_word_count(), pages, g_dirty_ram_dispatch_pc_bitmap,
                              g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "shutdown-or-manual", next_sequence());
}

int overlay_capture_count() { return static_cast<int>(s_cap.blocks.size()); }

// Parts that no recorded block covers count as zero bytes. Where blocks overlap, the later table
// entry wins, and a block updated in place keeps its old position. Returns 0 when the buffer
// cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaBlock& b : s_cap.blocks) {
        // A block that starts before the region is skipped even if it reaches into it; testing
        // that first keeps the unsigned subtraction from wrapping. A block that runs past the end
        // is cut: for region 0x10000 of 0x1000 bytes, a 0x1000-byte block at 0x10800 gives 0x800
        // bytes.
        if (b.address < address || b.address - address >= size) continue;
        const uint32_t at = b.address - address;
        const size_t n = std::min<size_t>(b.bytes.size(), size - at);
        std::memcpy(buf.data() + at, b.bytes.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

void overlay_capture_wait_pending() {
    if (std::unique_ptr<CaptureSnapshot> job = overlay_autocapture_take_held_job()) {
        // A job with a result is already committed and is simply released; queueing the others
        // starts the writer if needed, so this must come before the stop below.
        if (job->result == 0 && !preserve_snapshot_enqueue_owned(job))
            std::fputs("tessaly: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n", stderr);
    }
    PreserveQueue& q = s_cap.preserve;
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.thread.joinable()) return;
        q.stop = true;
        // The thread is moved out so that the join can happen without the mutex, which the writer
        // needs to drain its queue; joining under the lock would deadlock.
        writer = std::move(q.thread);
    }
    q.wake.notify_all();
    writer.join();
}

int overlay_capture_active() { return s_cap.active ? 1 : 0; }
int overlay_capture_enabled() { return s_cap.enabled ? 1 : 0; }
const char* overlay_capture_path() { return s_cap.path.c_str(); }

void overlay_capture_reset_for_testing() {
    // The writer has to be finished before the state is reset, or a late commit could still use
    // the old path and raise latest_sequence again.
    overlay_capture_wait_pending();
    std::lock_guard<std::mutex> lock(s_cap.commit);
    s_cap.path = kDefaultCaptureName;
    s_cap.latest_sequence = 0;
    s_cap.snapshot_counter = 0;
    s_cap.enabled = false;
    s_cap.active = false;
    s_cap.history = History{};
    s_cap.blocks.clear();
    // Taken inside the commit lock. The writer holds no queue lock while it commits; keep it so,
    // since the opposite nesting could deadlock.
    std::lock_guard<std::mutex> q(s_cap.preserve.mutex);
    s_cap.preserve.nodes.clear();
    s_cap.preserve.stop = false;
}
