// Sequential raw-frame read speed of the CHD reader. Without an argument it builds a 10,000-frame disc
// (Mode 2 data and CD audio) with chdman in a temporary folder; with one it reads the CHD given.
#include <chrono>
#include <cstdio>

#include "cdrom/iso_reader.h"
#include "disc_fixture.h"

using namespace disc_fixture;

int main(int argc, char** argv) {
    std::string path;
    // Declared outside the branch because the reads further down still need the folder's files; it
    // stays null when a path is given.
    std::unique_ptr<tessaly_test::TempDir> dir;
    if (argc > 1) {
        path = argv[1];
    } else {
        dir = std::make_unique<tessaly_test::TempDir>();
        Bytes data, audio;
        for (uint32_t i = 0; i < 7000; ++i) append(data, mode2_form1_frame(i, text_pattern(kUser, i).data()));
        for (uint32_t i = 0; i < 3000; ++i) append(audio, audio_frame(i));
        tessaly_test::write_file(*dir / "d.bin", data);
        tessaly_test::write_file(*dir / "a.bin", audio);
        // Index times count from the start of each FILE, so track 2 also begins at 00:00:00
        // although 7,000 data frames precede it on the disc.
        tessaly_test::write_text(*dir / "b.cue",
                                 "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                 "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
        if (!make_chd(*dir / "b.cue", *dir / "b.chd")) {
            std::fprintf(stderr, "bench_chd_read: chdman failed\n");
            return 1;
        }
        path = (*dir / "b.chd").string();
    }
    PS1::ISOReader reader;
    if (!reader.Open(path)) {
        std::fprintf(stderr, "bench_chd_read: %s\n", reader.GetLastError().c_str());
        return 1;
    }
    uint8_t frame[kRaw];
    const uint32_t count = reader.GetSectorCount();
    // Started after the disc is built and opened, so only the reads are timed.
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t failed = 0;
    // A failed read does not stop the run; a frame that fails in every pass counts three times.
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t lba = 0; lba < count; ++lba) failed += reader.ReadRawSector(lba, frame) ? 0 : 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The 3.0 must match the pass count, and being first it keeps the product in floating point,
    // clear of 32-bit overflow. With 10,000 frames of 2,352 bytes this gives 70.56 decimal
    // megabytes, failed reads included.
    const double mb = 3.0 * count * kRaw / 1e6;
    std::printf("bench_chd_read: %u frames x 3 passes, %.1f MB in %.3f s: %.1f MB/s (%u failed reads)\n", count, mb,
                seconds, mb / seconds, failed);
    return failed ? 1 : 0;
}
