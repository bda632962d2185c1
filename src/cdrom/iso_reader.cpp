/*
 * Presents a disc image as one run of sectors numbered by LBA, whether it is a CHD, a cue sheet
 * with its files or a single image file. Open builds either a list of file segments or a CHD state
 * with spans, plus the track table; the sector reads then choose their path by whether `chd` is
 * set. The ISO9660 functions sit on top of ReadSector and so work alike for all of them. Reads
 * share file positions and one cached hunk, so they change the reader's state. Close empties all
 * of this except the last error text.
 */
#include "cdrom/iso_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "cdrom/cd_ecc.h"
#include "cdrom/chd_file.h"
#include "cdrom/cue_sheet.h"
#include "platform/user_file.h"

namespace PS1 {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kVolumeDescriptorLba = 16;
// 60 seconds of 75 frames each.
constexpr uint32_t kFramesPerMinute = 4500;
constexpr uint32_t kFramesPerSecond = 75;
constexpr int kMaxChdTracks = 99;
// A CHD rounds each track's stored frames up to a multiple of four, so frame numbers in the CHD
// and LBAs drift apart.
constexpr uint32_t kChdTrackPadFrames = 4;
constexpr uint32_t kChdMetadataTextBytes = 256;
// Directories of real discs span a few sectors; a larger extent comes only from a damaged image.
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;
// Damaged CHD hunks told per image; a badly damaged image would otherwise fill the log.
constexpr size_t kMaxToldHunks = 8;

// Builds the path from UTF-8 explicitly, because a plain char string would be read in the system's
// code page on Windows.
fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string path_utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equals_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Two decimal digits in one byte: 42 becomes 4 * 16 + 2 = 0x42. The value must be below 100, which
// the callers ensure with a remainder.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Bitwise CRC-16 with polynomial 0x1021, highest bit first, starting from 0. ReadSubChannelQ
// inverts the result, as the Q channel requires.
uint16_t crc16_xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Put together byte by byte, so neither the alignment of the field nor the byte order of the host
// matters.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The word must match exactly, letter case included. On an unknown word *mode is left unset, so
// the caller must test the result before using it.
bool chd_mode_from_word(const char* word, CHDTrackMode* mode) {
    static const struct {
        const char* word;
        CHDTrackMode mode;
    } kModes[] = {{"MODE1", CHDTrackMode::MODE1},           {"MODE1_RAW", CHDTrackMode::MODE1_RAW},
                  {"MODE2", CHDTrackMode::MODE2},           {"MODE2_FORM1", CHDTrackMode::MODE2_FORM1},
                  {"MODE2_FORM2", CHDTrackMode::MODE2_FORM2}, {"MODE2_FORM_MIX", CHDTrackMode::MODE2_FORM_MIX},
                  {"MODE2_RAW", CHDTrackMode::MODE2_RAW},   {"AUDIO", CHDTrackMode::AUDIO}};
    for (const auto& m : kModes) {
        if (std::strcmp(word, m.word) == 0) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

// A CHD stores a cooked track's sector as the track's own bytes from the start of the frame: a MODE1 or
// MODE2_FORM1 sector is just its 2,048 bytes, a MODE2 or MODE2_FORM_MIX sector begins with the 8-byte
// subheader. Raw tracks hold the whole frame.
uint32_t chd_user_data_offset(CHDTrackMode mode) {
    switch (mode) {
        case CHDTrackMode::MODE1:
        case CHDTrackMode::MODE2_FORM1:
        case CHDTrackMode::MODE2_FORM2: return 0;
        case CHDTrackMode::MODE2:
        case CHDTrackMode::MODE2_FORM_MIX: return 8;
        case CHDTrackMode::MODE1_RAW: return kMode1UserDataOffset;
        // Covers MODE2_RAW, and audio, where the offset has no meaning of its own.
        default: return kRawUserDataOffset;
    }
}

// Whether the track's frames are whole 2,352-byte frames (sync, header and all).
bool chd_mode_is_raw(CHDTrackMode mode) {
    return mode == CHDTrackMode::MODE1_RAW || mode == CHDTrackMode::MODE2_RAW || mode == CHDTrackMode::AUDIO;
}

// Leaves the stream cleared but its position moved; read_segment seeks before each read, so that
// does no harm. A file shorter than the pattern counts as having none.
bool starts_with_sync(std::ifstream& in) {
    uint8_t head[kCdSyncBytes] = {};
    in.clear();
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const bool sync = in.gcount() == std::streamsize(sizeof head) && std::memcmp(head, kCdSyncPattern, sizeof head) == 0;
    in.clear();
    return sync;
}

}  // namespace

// The state owns the CHD handle, so every early return from OpenChd closes it through the
// unique_ptr.
CHDState::~CHDState() {
    if (chd) chd_close(chd);
}

// Subtracting before comparing avoids the overflow that start plus count could have. The pointer
// refers into st.spans and holds as long as that list is unchanged.
static const CHDSpan* chd_span_for(const CHDState& st, uint32_t lba) {
    for (const auto& s : st.spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.frame_count) return &s;
    return nullptr;
}

// The one function behind every CHD sector read: the frame as the CHD stores it.
static bool read_chd_raw(CHDState& st, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out) {
    const CHDSpan* span = chd_span_for(st, lba);
    if (!span) return false;
    // Set before the read, and for spans without stored frames as well, because ReadSector needs
    // it to find the user data.
    if (mode_out) *mode_out = span->mode;
    // A pregap the CHD does not store still occupies LBAs; it reads as zeros.
    if (!span->has_data) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    // Turns the LBA into a frame of the CHD and then into a hunk and a place in it. With 8 frames
    // to a hunk, frame 21 lies in hunk 2 at place 5, which is byte 5 * 2,448 = 12,240 of the
    // buffer.
    const uint64_t frame = span->chd_frame + (lba - span->start_lba);
    const uint64_t hunk = frame / st.frames_per_hunk;
    const uint64_t in_hunk = frame % st.frames_per_hunk;
    // cached_hunk is a signed 32-bit number with -1 for "none", so a greater hunk number could not
    // be remembered.
    if (hunk > uint64_t(std::numeric_limits<int32_t>::max())) return false;
    if (st.hunk_buffer.size() < in_hunk * kChdFrameBytes + kRawSectorBytes) return false;
    // Sequential reads stay in one hunk for several sectors; decompressing it once serves them
    // all.
    if (int32_t(hunk) != st.cached_hunk) {
        const chd_error err = chd_read(st.chd, uint32_t(hunk), st.hunk_buffer.data());
        if (err != CHDERR_NONE) {
            // The failed read may have overwritten part of the buffer, so the hunk held before
            // must not be taken as cached any more. The hunk and error are kept for
            // TakeReadProblem.
            st.cached_hunk = -1;
            st.failed_hunk = uint32_t(hunk);
            st.failed_error = err;
            return false;
        }
        st.cached_hunk = int32_t(hunk);
    }
    // Copies just the 2,352 sector bytes of the 2,448-byte frame; the subchannel bytes behind them
    // are left out.
    std::memcpy(out, st.hunk_buffer.data() + in_hunk * kChdFrameBytes, kRawSectorBytes);
    // CHD keeps CD audio big-endian; the drive and the SPU want little-endian samples.
    if (span->mode == CHDTrackMode::AUDIO) {
        // The swap is done in the caller's copy. Done in the hunk buffer, it would be undone by
        // the next read of the same cached frame.
        for (uint32_t i = 0; i + 1 < kRawSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Closes first, so a failed open leaves no half-built segments or tracks, then stores the reason,
// and returns false so that callers can write `return Fail(...)`.
bool ISOReader::Fail(std::string reason) {
    Close();
    last_error = std::move(reason);
    return false;
}

void ISOReader::Close() {
    // Dropping the state closes the CHD handle through its destructor.
    chd.reset();
    told_hunks.clear();
    for (auto& s : segments) s.stream.close();
    segments.clear();
    tracks.clear();
    bin_path.clear();
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
    // The sector reads and file functions test this flag, so they fail cleanly after a close.
    is_open = false;
}

// Opens an image in place of the one held before, which is closed even if the new one fails. On
// false, the reason is in last_error. True means sectors can be read; it does not promise an
// ISO9660 volume.
bool ISOReader::Open(const std::string& path) {
    Close();
    last_error.clear();
    const fs::path p = utf8_path(path);
    // A status that cannot be read (a parent folder without access, for instance) is a disc that
    // cannot be opened, never an exception out of the drive's facade.
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return Fail("The disc image \"" + path + "\" does not exist.");

    if (TessalyV4::path_has_extension_ci(p, ".chd")) {
        // A FIFO or device would block the reader or never end; only regular files are disc images.
        if (!fs::is_regular_file(st))
            return Fail("The image file \"" + path + "\" is " + platform_file_kind(p) + ", not a file.");
        if (!OpenChd(path)) return false;
    } else {
        std::vector<std::string> files;
        // Stays empty for a plain image, so the track loop below adds nothing and the default
        // track is used.
        TessalyV4::CueSheet sheet;
        const bool is_cue = TessalyV4::path_has_extension_ci(p, ".cue");
        if (is_cue) {
            sheet = TessalyV4::parse_cue_sheet(p);
            if (!sheet.read_ok) return Fail("The cue sheet could not be read: " + sheet.read_error + ".");
            if (sheet.files.empty()) return Fail("The cue sheet \"" + path + "\" names no FILE.");
            // All files are checked before one is opened, since a WAVE or MP3 file has no sectors
            // at fixed offsets.
            for (const auto& f : sheet.files) {
                if (!f.binary)
                    return Fail("The cue sheet \"" + path + "\" names \"" + f.name + "\" as a " +
                                (f.type.empty() ? std::string("FILE without a type") : f.type + " file") +
                                "; only BINARY files can be read.");
            }
            for (const auto& f : sheet.files) files.push_back(path_utf8(f.path));
        } else {
            files.push_back(path);
        }

        // The files are laid end to end in the order of the sheet: if the first holds 1,000
        // sectors, the second begins at LBA 1,000. Kept in 64 bits so the size check below can see
        // an overflow.
        uint64_t next_lba = 0;
        for (size_t fi = 0; fi < files.size(); ++fi) {
            const std::string& file = files[fi];
            const fs::path fp = utf8_path(file);
            // A FIFO or device would block the reader or never end; only regular files are disc images.
            if (!fs::is_regular_file(fp, ec)) {
                // Tells a missing file from one that is there but is no regular file. The link
                // itself is examined, so a dangling link gets the second message.
                if (is_cue && !fs::exists(fs::symlink_status(fp, ec)))
                    return Fail("The cue sheet \"" + path + "\" names \"" + sheet.files[fi].name +
                                "\", which does not exist (looked for \"" + file + "\").");
                return Fail("The image file \"" + file + "\" is " + platform_file_kind(fp) + ", not a file.");
            }
            BinSegment seg;
            seg.path = file;
            seg.stream.open(fp, std::ios::binary);
            if (!seg.stream) return Fail("The image file \"" + file + "\" could not be opened.");
            seg.stream.seekg(0, std::ios::end);
            const std::streamoff size = seg.stream.tellg();
            if (size <= 0) return Fail("The image file \"" + file + "\" is empty or its size is unknown.");
            seg.raw = uint64_t(size) % kRawSectorBytes == 0;
            // The size alone gives the geometry, but a file of whole frames (its cue sheet says so, or it
            // begins with a frame's sync pattern) whose size is no whole number of them was cut short, by
            // an interrupted copy say: read as 2,048-byte sectors it would give only garbage.
            if (!seg.raw && ((is_cue && sheet.file_has_raw_tracks(fi)) || starts_with_sync(seg.stream)))
                return Fail("The image file \"" + file + "\" is " + std::to_string(size) +
                            " bytes, which is no whole number of its 2,352-byte sectors: the file is truncated or "
                            "damaged.");
            const uint64_t count = uint64_t(size) / (seg.raw ? kRawSectorBytes : kUserDataBytes);
            if (next_lba + count > std::numeric_limits<uint32_t>::max())
                return Fail("The image file \"" + file + "\" is too large for a disc.");
            seg.start_lba = uint32_t(next_lba);
            seg.sector_count = uint32_t(count);
            next_lba += count;
            // The segment owns its open stream and must be moved, as streams cannot be copied.
            segments.push_back(std::move(seg));
        }

        for (const auto& t : sheet.tracks) {
            if (t.file_index >= segments.size()) continue;
            // The sheet counts its indexes from the start of the file, the disc from LBA 0. For a
            // file that begins at 1,000 with INDEX 00 at 0 and INDEX 01 at 150, the pregap is at
            // 1,000 and the start at 1,150.
            const uint32_t s = segments[t.file_index].start_lba;
            CDTrack track;
            track.number = t.number;
            track.audio = t.audio;
            track.start_lba = s + uint32_t(t.index1);
            // Without an INDEX 00 the track has no pregap in the file, and both positions are the
            // same.
            track.pregap_lba = t.has_index0 ? s + uint32_t(t.index0) : track.start_lba;
            tracks.push_back(track);
        }
        // An image without a sheet, or a sheet without tracks, counts as one data track from LBA
        // 0.
        if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
        bin_path = segments.front().path;
        is_open = true;
    }

    // An audio disc has no descriptor and is still a good disc, so Open succeeds; with the root at
    // 0, directory listings come back empty. is_open must be set by now, because the descriptor is
    // read through ReadSector.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
    }
    return true;
}

// Builds the whole state in locals and hands it to the reader only at the end, so a failure
// half-way leaves nothing behind. The track list comes from the CHD's metadata, one entry per
// track.
bool ISOReader::OpenChd(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    std::string why;
    chd_error err = chd_open_explained(path.c_str(), &state->chd, &why);
    if (err != CHDERR_NONE) {
        // Without this the destructor would close a handle that was never opened.
        state->chd = nullptr;
        return Fail("The CHD image \"" + path + "\" could not be opened: " + why + ".");
    }
    const chd_header* header = chd_get_header(state->chd);
    // The hunk must divide evenly into frames; read_chd_raw relies on it, and a zero here would
    // make it divide by zero.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kChdFrameBytes != 0)
        return Fail("The CHD image does not hold CD frames (its hunk size is not a multiple of 2448).");
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kChdFrameBytes;
    state->hunk_buffer.assign(header->hunkbytes, 0);

    // Two counters run side by side: next_lba counts disc positions including pregaps that are not
    // stored, next_frame counts frames stored in the CHD including the padding.
    uint64_t next_lba = 0;
    uint64_t next_frame = 0;
    std::vector<CDTrack> chd_tracks;
    for (int i = 0; i < kMaxChdTracks; ++i) {
        char text[kChdMetadataTextBytes] = {};
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        // The newer entry with pregap fields is tried first, then the older one. One byte less
        // than the buffer is offered, so the zeroed last byte ends the text for sscanf.
        err = chd_get_metadata(state->chd, kChdCdTrackMetadata2Tag, uint32_t(i), text, sizeof(text) - 1, nullptr,
                               nullptr, nullptr);
        if (err == CHDERR_NONE) {
            // The widths of 63 leave room for the terminator in the 64-byte words. All eight
            // fields must parse; a partial match is refused.
            if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return Fail("The CHD image has a track description that does not parse.");
        } else {
            std::memset(text, 0, sizeof(text));
            err = chd_get_metadata(state->chd, kChdCdTrackMetadataTag, uint32_t(i), text, sizeof(text) - 1, nullptr,
                                   nullptr, nullptr);
            // The regular end of the list. On the first pass it leaves no tracks, which is refused
            // after the loop.
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE)
                return Fail(std::string("The CHD image's track list could not be read: ") + chd_error_string(err));
            if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4)
                return Fail("The CHD image has a track description that does not parse.");
            pregap = 0;
        }
        // Entries are fetched by position, so track numbers have to run 1, 2, 3 without gaps.
        if (number != i + 1) return Fail("The CHD image's tracks are out of sequence.");
        if (frames < 1) return Fail("The CHD image has a track without frames.");
        CHDTrackMode mode;
        if (!chd_mode_from_word(type, &mode)) return Fail(std::string("The CHD image has an unknown track type ") + type + ".");

        CDTrack track;
        track.number = number;
        track.audio = mode == CHDTrackMode::AUDIO;
        track.pregap_lba = uint32_t(next_lba);
        // The span as it stands when no unstored pregap comes first; the last branch below moves
        // its start.
        CHDSpan data{uint32_t(next_lba), uint32_t(frames), next_frame, mode, true};
        if (pregap <= 0) {
            track.start_lba = uint32_t(next_lba);
        } else if (pgtype[0] == 'V' || pgtype[0] == 'v') {
            // A "V" type means the pregap is part of the stored frames. With next_lba 1,000, 500
            // frames and a pregap of 150, the track starts at 1,150 and the next begins at 1,500.
            // The minimum keeps the start from passing the track's end.
            track.start_lba = uint32_t(next_lba + std::min(pregap, frames));
        } else {
            // Here the pregap is not stored, so it gets a span of its own that reads as zeros.
            // With the same numbers the data covers 1,150 to 1,649 and the next track begins at
            // 1,650.
            state->spans.push_back(CHDSpan{uint32_t(next_lba), uint32_t(pregap), 0, mode, false});
            data.start_lba = uint32_t(next_lba + uint64_t(pregap));
            track.start_lba = data.start_lba;
        }
        state->spans.push_back(data);
        chd_tracks.push_back(track);
        next_lba = uint64_t(data.start_lba) + uint64_t(frames);
        // Rounds up to the next multiple of four: 501 frames take up 504 in the CHD. Without it,
        // later tracks would be read from the wrong frames.
        next_frame += (uint64_t(frames) + kChdTrackPadFrames - 1) / kChdTrackPadFrames * kChdTrackPadFrames;
        // Half the range leaves room for the next track's pregap, itself below 2^31, so the 32-bit
        // positions computed from next_lba cannot wrap.
        if (next_lba > std::numeric_limits<uint32_t>::max() / 2)
            return Fail("The CHD image's track list describes more frames than a disc can hold.");
    }
    if (chd_tracks.empty()) return Fail("The CHD image holds no CD track.");
    state->total_frames = uint32_t(next_lba);
    tracks = std::move(chd_tracks);
    bin_path = path;
    chd = std::move(state);
    is_open = true;
    return true;
}

// Reports the last CHD read failure once and forgets it. The failure is kept until it is asked
// for, even if later reads succeed, so call this straight after the failed read: `lba` is used for
// the wording alone.
bool ISOReader::TakeReadProblem(uint32_t lba, std::string* text) {
    if (!chd || chd->failed_error == CHDERR_NONE) return false;
    const uint32_t hunk = chd->failed_hunk;
    const chd_error err = chd_error(chd->failed_error);
    chd->failed_error = CHDERR_NONE;
    // A hunk spans several sectors, so reading on through a damaged one would otherwise tell the
    // same damage again and again.
    if (std::find(told_hunks.begin(), told_hunks.end(), hunk) != told_hunks.end()) return false;
    if (told_hunks.size() > kMaxToldHunks) return false;
    // Recorded even when `text` is null; the hunk then counts as told.
    told_hunks.push_back(hunk);
    if (text) {
        *text = "the disc image \"" + bin_path + "\" is damaged at LBA " + std::to_string(lba) + " (CHD hunk " +
                std::to_string(hunk) + ": " + chd_error_string(err) + "); the drive reads the sector as zeros";
        if (told_hunks.size() > kMaxToldHunks) *text += "; further damage of this image is not told";
    }
    return true;
}

// Not const, because reading moves the segment's stream. Null means the LBA lies past the last
// file.
BinSegment* ISOReader::SegmentForLBA(uint32_t lba) {
    for (auto& s : segments)
        if (lba >= s.start_lba && lba - s.start_lba < s.sector_count) return &s;
    return nullptr;
}

// Clears the stream on both sides, so one read past the end does not make later reads fail. On
// false, `out` may hold part of the data.
static bool read_segment(BinSegment& seg, uint64_t offset, uint8_t* out, uint32_t bytes) {
    seg.stream.clear();
    seg.stream.seekg(std::streamoff(offset), std::ios::beg);
    bool ok = bool(seg.stream);
    if (ok) {
        seg.stream.read(reinterpret_cast<char*>(out), bytes);
        ok = seg.stream.gcount() == std::streamsize(bytes);
    }
    seg.stream.clear();
    return ok;
}

// Gives the 2,048 user bytes of a sector; `out` must have room for them. False for a closed
// reader, a null buffer, an LBA off the disc or a failed read.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) {
        // The frame is read whole into a local buffer, since where its user data begins depends on
        // the track's mode.
        uint8_t frame[kRawSectorBytes];
        CHDTrackMode mode = CHDTrackMode::MODE1;
        if (!read_chd_raw(*chd, lba, frame, &mode)) return false;
        std::memcpy(out, frame + chd_user_data_offset(mode), kUserDataBytes);
        return true;
    }
    BinSegment* seg = SegmentForLBA(lba);
    if (!seg) return false;
    const uint64_t index = lba - seg->start_lba;
    const uint64_t offset = seg->raw ? index * kRawSectorBytes + kRawUserDataOffset : index * kUserDataBytes;
    return read_segment(*seg, offset, out, kUserDataBytes);
}

// Gives a whole 2,352-byte frame, and fails where the image holds only user data: sync, header and
// error correction bytes are not made up. The CHD CRC in identify_disc depends on this.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) {
        // A cooked track has no whole frame to give, like a 2,048-byte image file.
        const CHDSpan* span = chd_span_for(*chd, lba);
        if (!span || !chd_mode_is_raw(span->mode)) return false;
        return read_chd_raw(*chd, lba, out, nullptr);
    }
    BinSegment* seg = SegmentForLBA(lba);
    if (!seg || !seg->raw) return false;
    return read_segment(*seg, uint64_t(lba - seg->start_lba) * kRawSectorBytes, out, kRawSectorBytes);
}

// Builds the 12 bytes of Q position data from the track table; the image itself is not read. `out`
// and *valid are written only when it returns true.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const {
    if (!out || !valid || !is_open) return false;
    int32_t t = 1;
    for (const auto& rec : tracks) {
        // Stopping at the first later start is right only while the tracks are in ascending order.
        // An LBA before the first start keeps track 1.
        if (lba < rec.start_lba) break;
        t = rec.number;
    }
    const CDTrack* track = nullptr;
    for (const auto& rec : tracks) {
        if (rec.number == t) {
            track = &rec;
            break;
        }
    }
    uint32_t rel = lba;
    if (track) rel = lba >= track->start_lba ? lba - track->start_lba : 0;
    // The absolute time counts from before LBA 0, so it is ahead of the LBA by the lead-in frames.
    const uint32_t abs = lba + kLeadInFrames;
    // The upper four bits mark a data track with 4, the lower four say that this Q frame carries a
    // position.
    out[0] = (track && track->audio) ? 0x01 : 0x41;
    out[1] = bcd(uint32_t(t) % 100);
    out[2] = 0x01;
    // Relative time as minutes, seconds and frames in BCD: 5,000 frames into the track give 1
    // minute, 66 % 60 = 6 seconds and 50 frames, so 01:06:50.
    out[3] = bcd((rel / kFramesPerMinute) % 100);
    out[4] = bcd((rel / kFramesPerSecond) % 60);
    out[5] = bcd(rel % kFramesPerSecond);
    out[6] = bcd((abs / kFramesPerMinute) % 100);
    out[7] = bcd((abs / kFramesPerSecond) % 60);
    out[8] = bcd(abs % kFramesPerSecond);
    out[9] = 0;
    // Covers the ten bytes before it, so it has to be computed after they are all set.
    const uint16_t crc = uint16_t(~crc16_xmodem(out, 10));
    out[10] = uint8_t(crc & 0xFF);
    out[11] = uint8_t(crc >> 8);
    *valid = true;
    return true;
}

// One past the last sector, which is also what identify_disc takes as the lead-out. In a CHD it
// includes pregaps that are not stored.
uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    if (chd) return chd->total_frames;
    if (segments.empty()) return 0;
    return segments.back().start_lba + segments.back().sector_count;
}

// An unknown track number gives 0, the same as a track that really starts at LBA 0; check the
// number against the track count where that matters.
uint32_t ISOReader::TrackStartLBA(int32_t track) const {
    for (const auto& t : tracks)
        if (t.number == track) return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t track) const {
    for (const auto& t : tracks)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int32_t track) const {
    for (const auto& t : tracks)
        if (t.number == track) return t.audio;
    return false;
}

// Changes the volume fields only after the descriptor has been recognised, and returns false for a
// disc without one.
bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kUserDataBytes];
    if (!ReadSector(kVolumeDescriptorLba, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    // Blanks are dropped everywhere in the 32-byte field, not just at its end: "MY DISC" is kept
    // as "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id.push_back(char(pvd[i]));
    // The root's directory record is embedded at byte 156, so its extent and size are at +2 and
    // +10, as in ParseDirectoryRecord.
    root_lba = read_le32(pvd + 158);
    root_size = read_le32(pvd + 166);
    return true;
}

// ---- ISO9660 file access -------------------------------------------------------------------------------

uint32_t ISOReader::Read733(const uint8_t* field) const { return read_le32(field); }

// Reads one directory entry. The caller must have made sure that record[0] bytes are in the
// buffer. False means the entry is too short or has no name, and `out` may then be partly filled.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) const {
    const uint8_t length = record[0];
    if (length <= 32) return false;
    out.lba = Read733(record + 2);
    out.size = Read733(record + 10);
    out.is_directory = (record[25] & 0x02) != 0;
    const uint8_t id_len = record[32];
    if (id_len == 0) return false;
    // The identifier may not run past the record's own length.
    const uint32_t usable = std::min<uint32_t>(id_len, length - 33u);
    const uint8_t* id = record + 33;
    // The one-byte names 0x00 and 0x01 stand for the folder itself and its parent; ListFilesByLBA
    // filters them out by the names given here.
    if (id_len == 1 && id[0] == 0x00) {
        out.name = ".";
        return true;
    }
    if (id_len == 1 && id[0] == 0x01) {
        out.name = "..";
        return true;
    }
    out.name.clear();
    // Cuts the version number: "SLUS_005.94;1" is listed as "SLUS_005.94".
    for (uint32_t i = 0; i < usable && id[i] != ';'; ++i) out.name.push_back(char(id[i]));
    return true;
}

// Lists one directory extent. Bad arguments or an unreadable sector give an empty list; a damaged
// entry ends the listing with what was found before it.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> list;
    if (!is_open || lba == 0 || size == 0 || size > kMaxDirectoryBytes) return list;
    const uint32_t sectors = (size + kUserDataBytes - 1) / kUserDataBytes;
    // Added in 64 bits, so a damaged LBA near the top of the range cannot wrap and pass the test.
    if (uint64_t(lba) + sectors > GetSectorCount()) return list;
    std::vector<uint8_t> buf(size_t(sectors) * kUserDataBytes, 0);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buf.data() + size_t(i) * kUserDataBytes)) return list;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t len = buf[pos];
        if (len == 0) {
            // Entries do not cross sector borders, so a zero length means the rest of the sector
            // is unused. At position 3,000 the walk goes on at 4,096; a sector that starts with
            // zero ends the directory. Without the jump the loop would not advance.
            if (pos % kUserDataBytes == 0) break;
            pos = (pos / kUserDataBytes + 1) * kUserDataBytes;
            continue;
        }
        if (pos + len > buf.size()) break;
        ISOFileEntry e;
        if (ParseDirectoryRecord(buf.data() + pos, e) && e.name != "." && e.name != "..") list.push_back(e);
        pos += len;
    }
    return list;
}

// Goes one level deep: an empty name lists the root, another name is sought among the root's
// folders in any letter case. A folder not found and an empty one both give an empty list.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!is_open) return {};
    if (directory.empty()) return ListFilesByLBA(root_lba, root_size);
    for (const auto& e : ListFilesByLBA(root_lba, root_size)) {
        if (e.is_directory && equals_ci(e.name, directory))
            return ListFilesByLBA(e.lba, e.size == 0 ? kUserDataBytes : e.size);
    }
    return {};
}

// Splits at the first "/", or at the first "\" if there is none, so one folder level is supported.
// A leading separator gives an empty folder name and thus the root. `out` is written only on
// success.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& out) {
    if (!is_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    for (const auto& e : ListFiles(dir)) {
        if (equals_ci(e.name, name)) {
            out = e;
            return true;
        }
    }
    return false;
}

// Copies up to max_bytes and returns the number copied. That is less than the file's size when the
// limit is smaller or a sector cannot be read; 0 also stands for a file not found.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* out, uint64_t max_bytes) {
    if (!out) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    const uint64_t sectors = (n + kUserDataBytes - 1) / kUserDataBytes;
    uint64_t copied = 0;
    // Sectors pass through this buffer because the last one is usually needed only in part. A
    // 5,000-byte file takes three reads and copies 2,048, 2,048 and 904 bytes, so `out` is not
    // written past the limit.
    uint8_t sector[kUserDataBytes];
    for (uint64_t i = 0; i < sectors && is_open; ++i) {
        if (uint64_t(e.lba) + i > std::numeric_limits<uint32_t>::max()) break;
        if (!ReadSector(uint32_t(e.lba + i), sector)) break;
        const uint64_t take = std::min<uint64_t>(kUserDataBytes, n - copied);
        std::memcpy(out + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

// Gives 0 for a missing file as well as an empty one; use FindFile to tell them apart.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
