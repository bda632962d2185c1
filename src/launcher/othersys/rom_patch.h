// The cartridge patch appliers: IPS, its IPS32 variant and BPS ("beat"). Each builds a new image from a
// source image and a patch, both whole in memory; the inputs are never modified. On any failure the
// output is emptied and false is returned, without a message (the callers report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest image a patch may produce. Patches can claim far larger targets than they carry (an
// IPS32 record offset near 4 GiB, a BPS target size in the exabytes): those are refused before any
// memory is reserved.
inline constexpr uint64_t kMaxPatchedImageBytes = 512ull << 20;

enum RomPatchFormat : int {
    kRomPatchUnknown = 0,
    kRomPatchIps = 1,
    kRomPatchIps32 = 2,
    kRomPatchBps = 3,
};

// Which applier rom_patch_apply would choose, by the patch's magic.
int ips_detect_format(const uint8_t* patch, size_t patch_len);

// IPS ("PATCH" ... "EOF", 3-byte offsets) and IPS32 ("IPS32" ... "EEOF", 4-byte offsets). A record past
// the end of the image grows it, the gap zero-filled; a patch that stops after a whole record without
// its terminator is complete.
bool ips_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
               std::vector<uint8_t>* out);
// BPS: source size, source, target and patch CRC-32s are all checked, and the patch must be used up
// exactly to its footer.
bool bps_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
               std::vector<uint8_t>* out);
// "BPS1" goes to bps_apply; everything else to ips_apply, which refuses what is not IPS or IPS32.
bool rom_patch_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
                     std::vector<uint8_t>* out);
