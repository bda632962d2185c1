// Cue sheet reader and the disc image reader on a sheet: the input is the sheet; beside it lie a small
// raw data file and an ISO image under the names a sheet is likely to use.
#include <vector>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        std::vector<uint8_t> frames(2352 * 40, 0);
        fuzz::write_file("a.bin", frames.data(), frames.size());
        fuzz::write_file("b.bin", frames.data(), 2352 * 3 + 100);
        fuzz::write_file("c.iso", frames.data(), 2048 * 20);
        return true;
    }();
    (void)ready;
    const auto cue = fuzz::write_file("disc.cue", data, size);
    TessalyV4::CueSheet sheet = TessalyV4::parse_cue_sheet(cue);
    (void)sheet.usable();
    (void)sheet.data_file_index();
    (void)TessalyV4::resolve_disc_path(cue);
    PS1::ISOReader iso;
    if (iso.Open(cue.string())) {
        uint8_t sector[2352];
        bool valid = false;
        const uint32_t n = iso.GetSectorCount();
        for (uint32_t lba : {0u, 16u, n ? n - 1 : 0u, n, n + 1, 0xFFFFFFFFu}) {
            iso.ReadSector(lba, sector);
            iso.ReadRawSector(lba, sector);
            iso.ReadSubChannelQ(lba, sector, &valid);
        }
        for (int32_t t = -1; t <= static_cast<int32_t>(iso.TrackCount()) + 1; ++t) {
            (void)iso.TrackStartLBA(t);
            (void)iso.TrackPregapLBA(t);
            (void)iso.TrackIsAudio(t);
        }
    }
    return 0;
}
