// The capture store: guest code that the game loaded into RAM and ran in the interpreter, written as capture
// files (JSON documents holding each stretch of executed RAM code with its bytes and its executed and
// entered addresses) for the external tool chain that compiles them into native overlays.
//
// Files, all named after the capture path P: the latest capture P itself, which each commit replaces; the
// history "P.d/<signature>.json" of every distinct capture, never rewritten; with history on, the addendum
// log "overlay_captures.addendum.jsonl" beside P, one line per distinct capture; with a persist directory,
// copies "<game>_<session>_<seq>_<signature>.json" there. Snapshots are taken on the emulation thread and
// written on writer threads; commits are serialised by one mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t kCapturePathMax = 767;
inline constexpr uint32_t kCaptureBitmapBytes = 65536;  // one bit per RAM word
inline constexpr uint32_t kCapturePageWords = 16;       // one bit per 4 KiB page
inline constexpr uint32_t kCaptureDmaBlockCap = 4096;

// ---- configuration (the overlay set-up worker) ----

// Sets the capture path (null or empty: "overlay_captures.json") and starts the preserve writer. A path of
// 768 characters or more is refused with a message, the previous one kept, and 0 returned.
int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int flag);
// History state from scratch: the flag, the sanitised game id, the persist directory (null or empty: no
// durable copies), the addendum path beside the capture path and a new session tag. After the path.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// Both set the capture path to DIR/overlay_captures.json ("." when null).
void overlay_capture_init(const char* dir);
void overlay_capture_set_out_dir(const char* dir);

// ---- the DMA controller's hooks (CD-ROM DMA into RAM below 0x1C0000, emulation thread) ----

// At the start of a transfer: executed code about to be overwritten is captured first.
void overlay_capture_before_dma(uint32_t ram_addr, uint32_t bytes);
// At its completion: the block is recorded (the first one after the game started makes the store active).
void overlay_capture_on_dma(uint32_t ram_offset, uint32_t bytes, const uint8_t* data);

// ---- reports and actions ----

// A capture of all executed RAM code now ("shutdown-or-manual"); nothing before the store is active.
void overlay_capture_write_json();
// Entries of the DMA block table.
int overlay_capture_count();
// CRC-32 of the region with every recorded block that starts inside it copied in at its offset.
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
// The shutdown drain: a held periodic snapshot goes to the preserve writer, which then ends after writing
// what it holds.
void overlay_capture_wait_pending();
int overlay_capture_active();
int overlay_capture_enabled();
const char* overlay_capture_path();

// ---- snapshots, shared with autocapture ----

struct CaptureSnapshot {
    std::vector<uint8_t> ram;
    std::vector<uint8_t> dispatch_bits;
    std::vector<uint8_t> executed_bits;
    uint32_t pages[kCapturePageWords] = {};
    uint32_t word_count = 0;
    uint64_t result = 0;       // signature once committed
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;  // a failed periodic write is not retried before this vblank
    uint32_t attempts = 0;     // failed periodic writes
};

// Copies RAM and the two word bitmaps and selects the executed pages of [low, high) with a one-page margin;
// null when memory runs out.
std::unique_ptr<CaptureSnapshot> capture_snapshot_create(uint32_t low, uint32_t high);
// The page selection of [low, high) with margin: a page is selected when any executed word lies in it.
void capture_executed_pages(uint32_t low, uint32_t high, uint32_t pages[kCapturePageWords]);
// Writes the capture document of the selected pages and commits it; the signature, or 0 when nothing was
// committed.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* pages, const uint8_t* dispatch_bits,
                                   const uint8_t* executed_bits, const uint8_t* ram, const char* reason,
                                   uint64_t sequence);
uint64_t capture_snapshot_commit(const CaptureSnapshot& s, const char* reason);
int preserve_writer_start();
// Takes the snapshot for the preserve writer; false (snapshot left with the caller) when it cannot.
bool preserve_snapshot_enqueue_owned(std::unique_ptr<CaptureSnapshot>& snapshot);

// ---- the file formats, for the tests and the tool chain's tests ----

// The capture document of the selected pages, byte for byte as the file holds it.
std::string capture_document(const uint32_t* pages, uint32_t word_count, const uint8_t* dispatch_bits,
                             const uint8_t* executed_bits, const uint8_t* ram);
// 64-bit FNV-1a from the store's own offset basis: the signature of a capture file.
uint64_t capture_signature(const std::string& bytes);
std::string capture_base64(const uint8_t* data, size_t size);
// The document with every white-space character outside strings removed (the addendum's inline form).
std::string capture_compact_json(const std::string& doc);
// Tests: forgets the configuration, the history, the DMA block table and the active flag (stops the writer).
void overlay_capture_reset_for_testing();
