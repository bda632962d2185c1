// CHD images: the raw CHD calls (header, metadata, every hunk) and the disc image reader on the file.
#include <vector>

#include "cdrom/chd_file.h"
#include "cdrom/iso_reader.h"
#include "fuzz_util.h"

// Writes the input to a scratch file and reads it twice: first through libchdr on a handle of its
// own, then, with that handle closed, through the disc image reader. The second reading runs even
// when the first open is refused, and what the calls return is not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::write_file("disc.chd", data, size);
    chd_file* chd = nullptr;
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
        const chd_header* h = chd_get_header(chd);
        char meta[256];
        uint32_t len = 0, tag = 0;
        uint8_t flags = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            chd_get_metadata(chd, kChdCdTrackMetadata2Tag, i, meta, sizeof meta, &len, &tag, &flags);
            chd_get_metadata(chd, kChdCdTrackMetadataTag, i, meta, sizeof meta, &len, &tag, &flags);
        }
        std::vector<uint8_t> hunk(h->hunkbytes);
        for (uint32_t i = 0; i < h->hunkcount && i < 64; ++i) chd_read(chd, i, hunk.data());
        // Hunks count from 0, so hunkcount is the first index past the end.
        chd_read(chd, h->hunkcount, hunk.data());
        chd_close(chd);
    }
    PS1::ISOReader iso;
    if (iso.Open(path.string())) {
        uint8_t sector[2352];
        bool valid = false;
        const uint32_t n = iso.GetSectorCount();
        for (uint32_t lba = 0; lba < n && lba < 64; ++lba) {
            iso.ReadRawSector(lba, sector);
            iso.ReadSubChannelQ(lba, sector, &valid);
        }
        // Likewise one past the last sector: with n = 10 the valid addresses are 0 to 9.
        iso.ReadSector(n, sector);
        (void)iso.ListFiles("");
    }
    return 0;
}
