// Memory-card images: the launcher's summary of a card file, and a card bound to the file and read.
#include <cstring>

#include "devices/memcard.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::write_file("cards/card1.mcd", data, size);
    MemcardSummary summary{};
    memcard_summary_path(path.c_str(), &summary);
    const MemcardSlotConfig slots[2] = {{1, path.c_str()}, {0, nullptr}};
    memcard_init_slots(fuzz::scratch_dir().c_str(), slots);
    uint8_t frame[kMemcardFrameBytes];
    for (uint32_t s : {0u, 1u, 63u, 1023u, 1024u, 0xFFFFFFFFu}) memcard_read_sector(0, s, frame);
    static uint8_t image[kMemcardBytes];
    memcard_export_raw(0, image);
    return 0;
}
