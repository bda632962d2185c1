// The drive's view of the disc image: plain C functions over an opaque reader handle. Every sector read
// through here passes the mod runtime's disc patching; nothing else applies disc patches.
#pragma once

#include <cstdint>

extern "C" {

// A reader for the image at `path` (UTF-8), or null when it cannot be opened.
void* iso_open(const char* path);
// Why the last iso_open failed, as a sentence naming the file (empty after one that succeeded).
const char* iso_last_open_error();
void iso_close(void* handle);
int iso_read_sector(void* handle, int lba, uint8_t* buffer);  // 2,048 bytes; 1 or 0
int iso_read_raw_sector(void* handle, int lba, uint8_t* buffer, int buffer_len);  // 2,352 bytes; 1 or 0
int iso_read_subq(void* handle, int lba, uint8_t* q, int q_len, int* valid);      // 12 bytes; 1 or 0
int iso_sector_count(void* handle);
int iso_track_count(void* handle);  // 1 without a handle
int iso_track_start_lba(void* handle, int track);
int iso_track_pregap_lba(void* handle, int track);
int iso_track_is_audio(void* handle, int track);
}
