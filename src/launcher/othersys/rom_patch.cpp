// IPS, IPS32 and BPS patch appliers.
#include "launcher/othersys/rom_patch.h"

#include "launcher/othersys/recompui_hash.h"

#include <cstring>

namespace {

// Builds a patched image from a source and an IPS, IPS32 or BPS patch held in memory.
// rom_patch_apply looks at the magic and hands BPS to bps_apply and the rest to ips_apply. Both
// fill a local vector and move it into the caller's output as the last step, so a failure cannot
// leave a half-patched image there. The IPS path checks structure and size, while the BPS path
// also compares three CRC-32s. No state is kept between calls.
constexpr char kIpsMagic[] = "PATCH";
constexpr char kIps32Magic[] = "IPS32";
constexpr char kBpsMagic[] = "BPS1";
constexpr size_t kIpsMagicBytes = 5;
constexpr size_t kBpsMagicBytes = 4;
constexpr size_t kBpsFooterBytes = 12;        // source, target and patch CRC-32, little-endian
constexpr size_t kBpsMinPatchBytes = 19;      // magic, three one-byte numbers, footer
constexpr int kBpsMaxNumberBytes = 10;        // a 64-bit value needs at most ten 7-bit groups

enum BpsAction : uint64_t { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

// Bytes are widened to 32 bits before the shift: a plain uint8_t would promote to int, and a top
// byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Takes the most significant byte first: 00 01 02 gives 258. The callers pass at most 4 bytes, so
// a record size can be added to the 64-bit result without wrapping.
uint64_t load_be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The length is compared before memcmp, so data shorter than the magic is refused without reading
// past its end.
bool starts_with(const uint8_t* data, size_t len, const char* magic, size_t magic_len) {
    return data && len >= magic_len && std::memcmp(data, magic, magic_len) == 0;
}

// Shared failure exit of both appliers: drops what the output held on entry, so a caller cannot
// take old bytes for a result. A null output is accepted because the appliers' own argument checks
// end here too.
bool fail(std::vector<uint8_t>* out) {
    if (out) {
        out->clear();
        out->shrink_to_fit();
    }
    return false;
}

// Grows the image to `end` bytes, zero-filling the gap; never shrinks it.
bool grow_to(std::vector<uint8_t>& image, uint64_t end) {
    // The cap comes before the resize, so a huge offset is refused without an allocation and the
    // cast to size_t loses no bits.
    if (end > kMaxPatchedImageBytes) return false;
    if (end > image.size()) image.resize(static_cast<size_t>(end), 0);
    return true;
}

// The BPS number coding: 7 bits per byte, least significant group first, bit 7 marks the last byte,
// and every continuation adds the next power of 128 (so each value has exactly one spelling).
struct BpsReader {
    const uint8_t* data;
    size_t pos;
    size_t end;  // the footer's start: nothing past it is read

    // Example: 0x2C 0x81 gives 44, adds 128 for the continuation, then 1 * 128, so 300. Reaching
    // the footer, a sum beyond 64 bits or a tenth byte without bit 7 fails and leaves *value
    // untouched, though pos has moved.
    bool number(uint64_t* value) {
        uint64_t result = 0;
        uint64_t shift = 1;
        for (int i = 0; i < kBpsMaxNumberBytes; ++i) {
            if (pos >= end) return false;
            const uint8_t byte = data[pos++];
            uint64_t part;
            if (__builtin_mul_overflow(uint64_t{byte & 0x7Fu}, shift, &part) ||
                __builtin_add_overflow(result, part, &result)) {
                return false;
            }
            if (byte & 0x80) {
                *value = result;
                return true;
            }
            if (__builtin_mul_overflow(shift, uint64_t{128}, &shift) ||
                __builtin_add_overflow(result, shift, &result)) {
                return false;
            }
        }
        return false;
    }
};

// Moves a copy cursor by a signed BPS offset (bit 0 the sign, the rest the magnitude).
bool move_cursor(uint64_t* cursor, uint64_t coded) {
    // Coded 7 is magnitude 3 with the sign bit set, so the cursor goes back 3; coded 6 goes
    // forward 3. A move below zero is refused here, but the limit of the image is left to the
    // caller.
    const uint64_t magnitude = coded >> 1;
    if (coded & 1) {
        if (magnitude > *cursor) return false;
        *cursor -= magnitude;
        return true;
    }
    return !__builtin_add_overflow(*cursor, magnitude, cursor);
}

}  // namespace

int ips_detect_format(const uint8_t* patch, size_t patch_len) {
    if (patch_len > 4 && starts_with(patch, patch_len, kIpsMagic, kIpsMagicBytes)) return kRomPatchIps;
    if (patch_len > 4 && starts_with(patch, patch_len, kIps32Magic, kIpsMagicBytes)) return kRomPatchIps32;
    if (starts_with(patch, patch_len, kBpsMagic, kBpsMagicBytes)) return kRomPatchBps;
    return kRomPatchUnknown;
}

bool ips_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
               std::vector<uint8_t>* out) {
    if (!out || (!source && source_len) || !patch || patch_len <= 4) return fail(out);
    const bool ips32 = starts_with(patch, patch_len, kIps32Magic, kIpsMagicBytes);
    if (!ips32 && !starts_with(patch, patch_len, kIpsMagic, kIpsMagicBytes)) return fail(out);
    const size_t offset_bytes = ips32 ? 4 : 3;
    const char* terminator = ips32 ? "EEOF" : "EOF";
    const size_t terminator_bytes = ips32 ? 4 : 3;
    // The shortest patch accepted is 8 bytes for IPS and 9 for IPS32: magic and terminator alone,
    // which yields a plain copy of the source.
    if (patch_len < kIpsMagicBytes + offset_bytes) return fail(out);
    if (source_len > kMaxPatchedImageBytes) return fail(out);

    std::vector<uint8_t> image(source, source + source_len);
    size_t pos = kIpsMagicBytes;
    for (;;) {
        // Too little left for another offset: the patch ended after a whole record without its
        // terminator, which many tools write.
        if (patch_len - pos < offset_bytes) break;
        // Tested before the offset is decoded, since the terminator is as wide as an offset and
        // would otherwise be read as one. Bytes after it are not looked at.
        if (patch_len - pos >= terminator_bytes && std::memcmp(patch + pos, terminator, terminator_bytes) == 0) break;
        const uint64_t offset = load_be(patch + pos, offset_bytes);
        pos += offset_bytes;
        if (patch_len - pos < 2) return fail(out);
        const size_t size = static_cast<size_t>(load_be(patch + pos, 2));
        pos += 2;
        // A size of 0 marks a run record, so a literal record carries at least one byte.
        if (size) {
            if (patch_len - pos < size) return fail(out);
            // Growing may move the buffer, so image.data() is taken afterwards.
            if (!grow_to(image, offset + size)) return fail(out);
            std::memcpy(image.data() + offset, patch + pos, size);
            pos += size;
        } else {
            // A run: 2-byte length, then the fill byte.
            if (patch_len - pos < 3) return fail(out);
            const size_t run = static_cast<size_t>(load_be(patch + pos, 2));
            const uint8_t fill = patch[pos + 2];
            pos += 3;
            if (!grow_to(image, offset + run)) return fail(out);
            std::memset(image.data() + offset, fill, run);
        }
    }
    *out = std::move(image);
    return true;
}

bool bps_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
               std::vector<uint8_t>* out) {
    if (!out || (!source && source_len) || !patch || patch_len < kBpsMinPatchBytes ||
        !starts_with(patch, patch_len, kBpsMagic, kBpsMagicBytes)) {
        return fail(out);
    }
    // In a patch of the minimum 19 bytes the footer starts at 7, leaving bytes 4 to 6 for the
    // three header numbers.
    const size_t footer = patch_len - kBpsFooterBytes;
    const uint32_t want_source_crc = load_le32(patch + footer);
    const uint32_t want_target_crc = load_le32(patch + footer + 4);
    const uint32_t want_patch_crc = load_le32(patch + footer + 8);
    // The patch CRC covers everything but its own four bytes and is compared before a number is
    // parsed.
    if (recompui_crc32_compute(patch, patch_len - 4) != want_patch_crc) return fail(out);
    if (recompui_crc32_compute(source, source_len) != want_source_crc) return fail(out);

    BpsReader in{patch, kBpsMagicBytes, footer};
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!in.number(&source_size) || !in.number(&target_size) || !in.number(&metadata_size)) return fail(out);
    if (source_size != source_len) return fail(out);
    // in.pos is at most footer here, so the subtraction cannot wrap; the metadata is skipped
    // unread.
    if (metadata_size > footer - in.pos) return fail(out);
    in.pos += static_cast<size_t>(metadata_size);
    if (target_size > kMaxPatchedImageBytes) return fail(out);

    // An empty target still gets one byte, so data() has storage behind it; the resize after the
    // loop brings the size back to 0.
    std::vector<uint8_t> target(target_size ? static_cast<size_t>(target_size) : 1);
    uint64_t written = 0;
    // The two copy cursors keep their place between commands, since a coded offset is relative to
    // where the last copy of the same kind ended.
    uint64_t source_cursor = 0;
    uint64_t target_cursor = 0;
    while (written < target_size) {
        uint64_t command = 0;
        if (!in.number(&command)) return fail(out);
        // The low two bits pick the action and the rest is the length less one: 13 is kTargetRead
        // of 4 bytes.
        const uint64_t action = command & 3;
        const uint64_t length = (command >> 2) + 1;
        // Bounds the writes of all four actions at once and keeps written + length under the size
        // cap, so the sums below cannot wrap.
        if (length > target_size - written) return fail(out);
        switch (action) {
            case kSourceRead:
                // Reads the source at the output's own position and leaves source_cursor alone.
                if (written + length > source_len) return fail(out);
                std::memcpy(target.data() + written, source + written, static_cast<size_t>(length));
                break;
            case kTargetRead:
                if (length > in.end - in.pos) return fail(out);
                std::memcpy(target.data() + written, patch + in.pos, static_cast<size_t>(length));
                in.pos += static_cast<size_t>(length);
                break;
            case kSourceCopy: {
                uint64_t coded = 0;
                if (!in.number(&coded) || !move_cursor(&source_cursor, coded)) return fail(out);
                if (source_cursor > source_len || length > source_len - source_cursor) return fail(out);
                std::memcpy(target.data() + written, source + source_cursor, static_cast<size_t>(length));
                source_cursor += length;
                break;
            }
            case kTargetCopy: {
                uint64_t coded = 0;
                if (!in.number(&coded) || !move_cursor(&target_cursor, coded)) return fail(out);
                // Byte by byte: an overlapping copy repeats what it has just written.
                for (uint64_t i = 0; i < length; ++i) {
                    // The byte to copy must already be written. With the cursor one behind
                    // written, a length of 5 repeats the last byte five times.
                    if (target_cursor >= written + i) return fail(out);
                    target[static_cast<size_t>(written + i)] = target[static_cast<size_t>(target_cursor++)];
                }
                break;
            }
        }
        written += length;
    }
    if (in.pos != footer) return fail(out);
    target.resize(static_cast<size_t>(target_size));
    if (recompui_crc32_compute(target.data(), target.size()) != want_target_crc) return fail(out);
    *out = std::move(target);
    return true;
}

bool rom_patch_apply(const uint8_t* source, size_t source_len, const uint8_t* patch, size_t patch_len,
                     std::vector<uint8_t>* out) {
    if (ips_detect_format(patch, patch_len) == kRomPatchBps) return bps_apply(source, source_len, patch, patch_len, out);
    return ips_apply(source, source_len, patch, patch_len, out);
}
