// Read-only CHD (compressed hunks of data) access for CD images: version 5 files with a compressed or raw
// hunk map and the CD codecs (LZMA, deflate, zstd and FLAC for the sector data, deflate or zstd for the
// subcode), regenerating the sync and ECC bytes the compressor left out; version 3 and 4 files, stored
// or deflated hunk by hunk, each with its CRC-32. The calls have the shape of the
// usual CHD library, so the disc image reader does not depend on which one is behind them.
// Every damaged file is answered with an error code; nothing is allocated because the file says so
// beyond fixed bounds of a CD image.
#pragma once

#include <cstdint>
#include <string>

struct chd_file;

enum chd_error : int {
    CHDERR_NONE = 0,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_READ_ERROR = 9,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_UNSUPPORTED_FORMAT = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_UNSUPPORTED_VERSION = 21,
};

constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t kChdCdTrackMetadataTag = 0x43485452;   // "CHTR"
constexpr uint32_t kChdCdTrackMetadata2Tag = 0x43485432;  // "CHT2"

struct chd_header {
    uint32_t length = 0;
    uint32_t version = 0;
    uint32_t compression[4] = {};
    uint64_t logicalbytes = 0;
    uint64_t mapoffset = 0;
    uint64_t metaoffset = 0;
    uint32_t hunkbytes = 0;
    uint32_t unitbytes = 0;
    uint32_t hunkcount = 0;
};

// Opens `filename` read-only. Parents are not supported (an image that needs one fails to open).
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** out);
// The same, with the reason of a refusal in words in *why (when not null): the version or the compressor
// that is not read is named, a file that is no regular file is said to be what it is.
chd_error chd_open_explained(const char* filename, chd_file** out, std::string* why);
void chd_close(chd_file* chd);
const chd_header* chd_get_header(const chd_file* chd);
// Copies at most `outputlen` bytes of the `searchindex`-th metadata item with tag `searchtag`.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);
// Decompresses hunk `hunknum` into `buffer` (hunkbytes long).
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);
// Frames whose sync and ECC bytes were rebuilt by reads so far (a diagnostic counter).
uint64_t chd_ecc_regenerated_frames(const chd_file* chd);
// A sentence for an error code, for messages of the program's own.
const char* chd_error_string(chd_error err);
