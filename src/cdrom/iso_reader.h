// Disc image reader: cue sheets with BINARY files, raw images (.bin/.img/.iso/.car and anything else) and
// CHD images, read sector by sector, with the track list, generated Q subchannel records and the ISO9660
// primary volume descriptor and file access. Never logs: failures are false, zero or empty results; the
// last reason for a failed Open is kept for the caller's messages.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct chd_file;

namespace PS1 {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserDataBytes = 2048;
constexpr uint32_t kChdFrameBytes = 2448;  // raw frame + 96 bytes of subcode
constexpr uint32_t kRawUserDataOffset = 24;  // Mode 2 Form 1 position, used for every raw image file
constexpr uint32_t kMode1UserDataOffset = 16;
constexpr uint32_t kQRecordBytes = 12;
constexpr uint32_t kLeadInFrames = 150;  // absolute time = LBA + 2 seconds

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba when there is none
};

struct BinSegment {
    std::string path;
    std::ifstream stream;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2,352-byte frames; false: 2,048-byte sectors
};

enum class CHDTrackMode : uint32_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame = 0;
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool has_data = false;  // false: a pregap the CHD does not store; reads as zeros
};

struct CHDState {
    chd_file* chd = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;
    // The last hunk whose read failed, and why (CHDERR_NONE: none since it was taken).
    uint32_t failed_hunk = 0;
    int failed_error = 0;
    ~CHDState();
};

struct ISOFileEntry {
    std::string name;  // without the ";1" version suffix
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }

    bool ReadSector(uint32_t lba, uint8_t* out);     // 2,048 user-data bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);  // 2,352-byte frame; false for 2,048-byte images
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const;

    uint32_t GetSectorCount() const;
    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int32_t track) const;
    uint32_t TrackPregapLBA(int32_t track) const;
    bool TrackIsAudio(int32_t track) const;

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba, root_size}; }
    BinSegment* SegmentForLBA(uint32_t lba);
    bool ParseVolumeDescriptor();

    // Why the last Open failed (empty after a successful one).
    std::string GetLastError() const { return last_error; }
    // After a failed read: true, with a sentence naming the image, the LBA and the reason in *text, when
    // the read met damage not told before (a CHD hunk that does not decompress or fails its checksum).
    // Each damaged hunk is told once, and only the first few of an image.
    bool TakeReadProblem(uint32_t lba, std::string* text);

    // ISO9660 file access: the root directory and one level below it.
    bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) const;
    uint32_t Read733(const uint8_t* field) const;
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& out);
    uint64_t ReadFile(const std::string& path, uint8_t* out, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string& path);

private:
    bool OpenChd(const std::string& path);
    bool Fail(std::string reason);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::unique_ptr<CHDState> chd;
    std::string last_error;
    std::vector<uint32_t> told_hunks;  // damaged hunks already told
};

}  // namespace PS1
